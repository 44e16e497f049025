"""The built-in mixer on the real SDL audio device, through SDL's disk driver.

tools/sndhost runs the sound system without the client: it starts the
built-in back end, plays a generated DC-level loop, DC-level music or
nothing for a while, and shuts down. SDL's disk driver writes what the
audio callback copied out of the mixer's ring into a file at real-time
pace; the test reads it as 16-bit (or 8-bit) samples and looks for the
exact level the mixer's level rule gives, over windows rather than at fixed
positions, since the start offset depends on timing. One more run does the
same through the engine itself: its client starts sound, and "play" plays a
generated sound.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, require  # noqa: E402

HOST = os.path.abspath(os.path.join(BUILD_DIR, "tools", "sndhost"))
ENGINE = os.path.abspath(os.path.join(BUILD_DIR, "engine"))
STUB = os.path.abspath(os.path.join(BUILD_DIR, "libzarnNULLi386.so"))
TEST_MODULES = [os.path.abspath(os.path.join(BUILD_DIR, "testclient", m)) for m in ("ui.mp.i386.so", "cgame.mp.i386.so")]
RATE = 22050


def wav(channels, rate, frames, value):
    pcm = struct.pack("<%dh" % (frames * channels), *([value] * (frames * channels)))
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * 2, channels * 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(pcm)) + pcm
    return b"RIFF" + struct.pack("<I", len(body)) + body


def longest_run(values, wanted):
    best = run = 0
    for v in values:
        run = run + 1 if v == wanted else 0
        best = max(best, run)
    return best


class SoundOnDisk(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="br-snd-")
        main = os.path.join(self.root, "main")
        os.makedirs(os.path.join(main, "sound"))
        os.makedirs(os.path.join(main, "music"))
        with open(os.path.join(main, "default.cfg"), "w") as f:
            f.write("// defaults\n")
        with open(os.path.join(main, "sound", "dc.wav"), "wb") as f:
            f.write(wav(1, RATE, 3000, 10000))
        with open(os.path.join(main, "music", "dc.wav"), "wb") as f:
            f.write(wav(2, RATE, 30000, 8000))
        self.out = os.path.join(self.root, "out.raw")

    def tearDown(self):
        shutil.rmtree(self.root, ignore_errors=True)

    def run_host(self, mode, msec=1500, driver="disk", sets=()):
        env = dict(os.environ, SDL_AUDIODRIVER=driver, SDL_DISKAUDIOFILE=self.out, SDL_DISKAUDIODELAY="23")
        argv = [HOST, self.root, str(msec), mode, "s_usemodule=0"] + list(sets)
        p = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertIn("sndhost: done", p.stdout)
        return p.stdout

    def samples16(self):
        with open(self.out, "rb") as f:
            data = f.read()
        return struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])

    def test_loop_plays_at_the_level_rule(self):
        out = self.run_host("loop")
        self.assertIn("Using builtin sound backend\n", out)
        self.assertIn("SDL audio driver is \"disk\".", out)
        left = self.samples16()[0::2]
        self.assertGreater(len(left), RATE // 2, "the device played at real-time pace")
        # 10000 x (90 x 0.5 at the listener) x (0.8 x 255) / 65536, in two shifts
        level = ((10000 * 45 * 204) >> 8) >> 8
        self.assertEqual(level, 1400)
        self.assertGreater(longest_run(left, level), RATE // 3, sorted(set(left))[:10])

    def test_music_plays_at_its_own_volume(self):
        self.run_host("music", sets=["s_musicvolume=0.5", "s_volume=0.1"])
        right = self.samples16()[1::2]
        self.assertGreater(longest_run(right, 4000), RATE // 3, sorted(set(right))[:10])

    def test_eight_bit_silence_is_0x80(self):
        self.run_host("silent", sets=["s_sdlBits=8", "s_sdlChannels=1"])
        with open(self.out, "rb") as f:
            data = f.read()
        self.assertGreater(len(data), RATE // 2)
        self.assertEqual(set(data), {0x80})

    def test_without_a_device_sound_runs_on_silently(self):
        out = self.run_host("loop", msec=300, driver="no-such-driver")
        self.assertIn("Using builtin sound backend\n", out)
        self.assertIn("----- Sound Info -----\nsound system not started\n----------------------\n", out)

    def test_the_engine_plays_a_sound_through_its_client(self):
        # The client starts sound with its hunk users; "play" appends ".wav". The
        # menus cover the screen: a disconnected screen behind menus that do not
        # stops every sound each frame.
        require(ENGINE, STUB, *TEST_MODULES)
        main = os.path.join(self.root, "main")
        for m in TEST_MODULES:
            shutil.copy(m, main)
        with open(os.path.join(main, "sound", "half.wav"), "wb") as f:
            f.write(wav(1, RATE, 11025, 16383))
        cwd = os.path.join(self.root, "cwd")
        os.makedirs(cwd)
        shutil.copy(STUB, cwd)
        home = os.path.join(self.root, "home")
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=self.out, SDL_DISKAUDIODELAY="23")
        argv = [ENGINE, "+set", "fs_basepath", self.root, "+set", "fs_homepath", home, "+set", "cl_renderer", "NULL",
                "+set", "s_usemodule", "0", "+set", "com_watchdog", "0", "+set", "cl_motd", "0",
                "+set", "net_enabled", "0", "+set", "tui_fullscreen", "1", "+nocurses", "+wait", "50",
                "+play", "sound/half", "+wait", "200", "+s_info", "+quit"]
        p = subprocess.run(argv, env=env, cwd=cwd, capture_output=True, text=True, timeout=60)
        self.assertEqual(p.returncode, 0, p.stdout[-3000:] + p.stderr[-3000:])
        printed = p.stdout + p.stderr  # the terminal console may write either
        self.assertIn("Using builtin sound backend\n", printed)
        self.assertIn("22050 speed\n", printed)
        left = self.samples16()[0::2]
        # 16383 x 127 x (0.8 x 255) / 65536, in two shifts
        level = ((16383 * 127 * 204) >> 8) >> 8
        self.assertGreater(longest_run(left, level), RATE // 4, sorted(set(left))[-5:])


if __name__ == "__main__":
    unittest.main()
