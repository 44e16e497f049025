"""Ogg/Theora cinematics played by the real engine with the stub renderer:
the "cinematic" command on videos of tools/mkogm draws their frames full
screen in their colours, and their tone reaches the device through the
built-in mixer on SDL's disk audio driver.

The stub logs each raw frame with its first pixel and the CRC-32 of its
cols x rows x 4 bytes. A solid grey of Y = U = V = 128 decodes to exactly
129, 128, 129 in every pixel; colour bars are lossy at their edges, so only
the first pixel (the white bar) is compared, within a margin.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from test_cinematics import (CA_CINEMATIC, CA_DISCONNECTED, GREY, conn_state, crc, frames_ended,  # noqa: E402
                             pixel_text, raw_draws, solid_frame, wait_state)
from test_cinematics_sound import crossings_per_second, wait_played_out  # noqa: E402

BUILD = os.environ.get("BR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
MKOGM = os.path.join(BUILD, "tools", "mkogm")


def ogm(*args):
    """The bytes of one file of the fixture writer."""
    with tempfile.TemporaryDirectory(prefix="br-ogm-") as d:
        path = os.path.join(d, "v.ogm")
        p = subprocess.run([MKOGM, path] + list(args), capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("mkogm failed: %s" % p.stderr)
        with open(path, "rb") as f:
            return f.read()


class FullScreen(unittest.TestCase):
    def test_ogg_videos_draw_their_colours_to_their_end(self):
        # (file, writer options, check of a new frame)
        def grey(d):
            self.assertEqual((d["pixel"], d["crc"]), (pixel_text(GREY), crc(solid_frame(GREY, 64, 64))), d)

        def bars(d):
            px = [int(v) for v in d["pixel"].split(",")]
            for got, want in zip(px, (255, 255, 255, 255)):
                self.assertLess(abs(got - want), 24, d)

        cases = [("grey.ogm", ["--solid", "128,128,128", "--frames", "25"], grey),
                 ("bars.ogm", ["--bars", "--frames", "25", "--channels", "1"], bars)]
        files = {"video/" + name: ogm(*opts) for name, opts, _ in cases}
        with Client(files=files, vidsize=(1280, 960)) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            for name, _, check in cases:
                with self.subTest(video=name):
                    start = len(cl.stub_lines())
                    cl.send('set nextmap "echo after-%s"' % name)
                    cl.send("cinematic %s" % name)
                    cl.wait_for(r"^finished cinematic$", timeout=60)
                    cl.wait_for(r"^after-%s$" % name, timeout=60)
                    wait_state(cl, CA_DISCONNECTED)
                    draws = raw_draws(frames_ended(cl)[start:])
                    self.assertGreater(len(draws), 5)
                    new = [d for d in draws if d["dirty"]]
                    self.assertGreater(len(new), 5, "the frames of a second of video")
                    for d in draws:
                        self.assertEqual((d["x"], d["y"], d["w"], d["h"], d["cols"], d["rows"]),
                                         (0, 0, 1280, 960, 64, 64), d)
                    for d in new:
                        check(d)
            self.assertNotIn("failed to start OGM playback", cl.output)
            self.assertEqual(cl.quit(), 0)


class Sound(unittest.TestCase):
    def test_the_tone_reaches_the_device_at_its_pitch(self):
        out_dir = tempfile.mkdtemp(prefix="br-ogmsnd-")
        try:
            out = os.path.join(out_dir, "audio.raw")
            video = ogm("--frames", "50", "--channels", "2", "--rate", "22050")
            env = {"SDL_AUDIODRIVER": "disk", "SDL_DISKAUDIOFILE": out, "SDL_DISKAUDIODELAY": "23"}
            with Client(files={"video/tone.ogm": video}, env=env,
                        sets={"s_initsound": "1", "s_usemodule": "0", "tui_fullscreen": "1"}) as cl:
                cl.wait_for(r"^tui_init ingame=0$", timeout=30)
                rate = int(cl.command("s_info", r"(?m)^(\d+) speed$").group(1))
                # the probe runs after the command that starts the video, in the order sent
                cl.send("cinematic tone.ogm")
                self.assertEqual(conn_state(cl), CA_CINEMATIC)
                cl.wait_for(r"^finished cinematic$", timeout=60)
                wait_played_out(out, rate)
                self.assertEqual(cl.quit(), 0)
            with open(out, "rb") as f:
                data = f.read()
            pcm = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
            for channel in (pcm[0::2], pcm[1::2]):
                per_second, length = crossings_per_second(channel, rate)
                self.assertGreater(length, rate // 2, "over half a second of sound")
                self.assertAlmostEqual(per_second, 2 * 440, delta=2 * 440 * 0.05)
        finally:
            shutil.rmtree(out_dir, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
