"""The game module's two sound calls (register a sound, ask its length) on a
listen server, whose client runs sound, and on a dedicated server, which
never starts it.

The test game's probe "t_sound <name>" makes both calls and prints
"tg_result t_sound handle=<h> length=<l>". The base folder holds the
default sound sound/feedback/hit.wav and a one-second tone, both made by
tools/mkwav. OpenAL runs on OpenAL Soft's null back end and reports whole
seconds; the built-in mixer plays through SDL's disk driver and reports
milliseconds. Without sound the answers are the default sound (0) and no
length (0).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from harness import BUILD_DIR  # noqa: E402
from server_harness import Server  # noqa: E402

MKWAV = os.path.join(BUILD_DIR, "tools", "mkwav")
RATE = 22050
TONE = "sound/one.wav"


def sound_files():
    """{path under main/: bytes} of the default sound and the one-second tone."""
    tmp = tempfile.mkdtemp(prefix="br-gsnd-")
    try:
        hit, tone = os.path.join(tmp, "hit.wav"), os.path.join(tmp, "one.wav")
        subprocess.run([MKWAV, "hit", hit], check=True, timeout=30)
        subprocess.run([MKWAV, "tone", tone, str(RATE), "1", "16", str(RATE)], check=True, timeout=30)
        with open(hit, "rb") as f, open(tone, "rb") as g:
            return {"sound/feedback/hit.wav": f.read(), TONE: g.read()}
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


class GameSoundCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.files = sound_files()

    def listen_server(self, sets, env):
        sets = dict({"s_initsound": "1"}, **sets)
        with Client(args=["+map", "box"], sets=sets, env=env, files=self.files) as cl:
            cl.wait_for(r"^tg_init time=", timeout=30)
            answer = cl.probe("t_sound " + TONE)
            missing = cl.probe("t_sound sound/none.wav")
            self.assertEqual(cl.quit(), 0)
            return cl.output, answer, missing

    def test_openal_answers_a_handle_and_whole_seconds(self):
        out, answer, missing = self.listen_server({"s_usemodule": "1"}, {"ALSOFT_DRIVERS": "null"})
        self.assertIn("Using OpenAL sound backend\n", out)
        self.assertNotEqual(int(answer["handle"]), 0, answer)
        self.assertEqual(answer["length"], "1", answer)
        self.assertEqual(missing["handle"], "0", missing)  # the default sound stands in

    def test_the_mixer_answers_a_handle_and_milliseconds(self):
        tmp = tempfile.mkdtemp(prefix="br-gsnd-")
        try:
            out, answer, missing = self.listen_server(
                {"s_usemodule": "0"},
                {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": os.path.join(tmp, "out.raw"),
                 "SDL_DISKAUDIODELAY": "23"})
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        self.assertIn("Using builtin sound backend\n", out)
        self.assertNotEqual(int(answer["handle"]), 0, answer)
        self.assertEqual(answer["length"], "1000", answer)
        self.assertEqual(missing["handle"], "0", missing)

    def test_a_dedicated_server_answers_without_sound(self):
        with Server(map="box", files=self.files) as srv:
            srv.wait_spawn()
            answer = srv.probe("t_sound " + TONE)
            self.assertEqual((answer["handle"], answer["length"]), ("0", "0"), answer)
            self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    unittest.main()
