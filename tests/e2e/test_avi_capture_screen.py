"""Video capture with the real renderer library under a private Xvfb (Mesa's
software GL). A demo recorded with our own server and test game plays back
in a 320 x 240 window with "video":
- uncompressed (cl_aviMotionJpeg 0): the checker accepts the file, and the
  last frame's rows (bottom-up blue, green, red) equal a TGA screenshot of
  the same static scene (a generated room whose far wall has two colours)
  at probe points;
- motion JPEG (cl_aviMotionJpeg 1): the checker accepts the file, and every
  frame decodes (djpeg) to a picture of the window's size.
The script runs against the plain build (CTest) and the sanitizer build
(tools/run-tests.sh, BR_BUILD_DIR=build-asan)."""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import avi_harness as ah  # noqa: E402
import client_harness  # noqa: E402
from harness import require  # noqa: E402
from client_harness import Client  # noqa: E402
from renderer_harness import SHIPPED_LIB, Xvfb, near, read_tga  # noqa: E402

SCREEN = (320, 240)  # r_mode 0
PROBES = [(80, 60), (80, 180), (240, 60), (240, 180), (2, 2), (2, 237), (317, 2), (317, 237), (150, 110)]
TOL = 2
DEMO_SECONDS = 3.0


def quad(material, corners):
    return "face 0 %d 4 %s 6 0 1 2 0 2 3\n" % (material, " ".join("%g %g %g" % c for c in corners))


def room():
    """A closed box of 1024 units around the origin. The test cgame looks from the origin along +x
    (left is +y) with a 90 degree field of view, so the wall at x = 512 fills the view: its left half
    carries one constant colour above (material 0) and another below (2), its right half a third (1),
    so that a frame mirrored either way or with its colours swapped differs at the probes."""
    lines = ["material cap/left 0 1\n", "material cap/right 0 1\n", "material cap/low 0 1\n"]
    lines += ["brush 0 1 512 -512 -512 576 512 512\n", "brush 0 1 -576 -512 -512 -512 512 512\n",
              "brush 0 1 -576 512 -512 576 576 512\n", "brush 0 1 -576 -576 -512 576 -512 512\n",
              "brush 0 1 -512 -512 512 512 512 576\n", "brush 0 1 -512 -512 -576 512 512 -512\n"]
    lines += ["region -512 -512 -512 512 512 512 0 0\n", "region -1e6 -1e6 -1e6 1e6 1e6 1e6 -1 -1\n"]
    a = 511.5
    lines += [quad(0, [(a, 0, 0), (a, 512, 0), (a, 512, 512), (a, 0, 512)]),
              quad(2, [(a, 0, -512), (a, 512, -512), (a, 512, 0), (a, 0, 0)]),
              quad(1, [(a, -512, -512), (a, 0, -512), (a, 0, 512), (a, -512, 512)])]
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', "entity }\n"]
    return "".join(lines)


MATERIALS = ("cap/left\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.8 0.2 0.1 )\n\t}\n}\n"
             "cap/right\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.1 0.3 0.9 )\n\t}\n}\n"
             "cap/low\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.2 0.9 0.3 )\n\t}\n}\n")


def ppm_size(data):
    """Width and height from the header of a binary PPM (or PGM) as djpeg writes it."""
    m = re.match(rb"P[56]\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    if not m:
        raise ValueError("djpeg wrote no PNM header")
    return int(m.group(1)), int(m.group(2))


class CaptureOnScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require("Xvfb", SHIPPED_LIB, ah.AVIDUMP)
        cls.demo = ah.record_demo(DEMO_SECONDS, map="caproom", maps={"caproom": room()})

    def setUp(self):
        self.original = client_harness.stub_path
        client_harness.stub_path = lambda v: SHIPPED_LIB if v == "real" else self.original(v)
        self.x = Xvfb().__enter__()

    def tearDown(self):
        self.x.__exit__(None, None, None)
        client_harness.stub_path = self.original

    def play(self, mjpeg):
        # Under the sanitizer the 32-bit address space is tight: the smallest client hunk and
        # few rasteriser threads leave room for the GL driver.
        env = {"DISPLAY": self.x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
               "MESA_SHADER_CACHE_DISABLE": "true", "LP_NUM_THREADS": "2"}
        sets = {"r_mode": "0", "r_fullscreen": "0", "cl_renderer": "GL3", "r_ignoreGLErrors": "0",
                "com_hunkMegs": "256", "con_notifytime": "0", "cl_aviMotionJpeg": mjpeg, "nextdemo": "quit",
                "tcg_view": "0 0 0 0 0"}  # the room's centre, not the player's eye
        return Client(renderers={"GL3": "real"}, env=env, sets=sets, args=["+demo", "unit"],
                      maps={"caproom": room()},
                      files={"demos/unit.dm_86": self.demo, "scripts/cap.shader": MATERIALS})

    def screenshot(self, cl, name):
        w, h, px = read_tga(cl.screenshot(name))
        self.assertEqual((w, h), SCREEN)
        return px

    def capture(self, cl, mjpeg, want_screenshot):
        cl.wait_for(ah.SNAP_RE, timeout=60)
        shot = self.screenshot(cl, "scene") if want_screenshot else None
        cl.send("video cap")
        # the end of the demo closes the capture, then "nextdemo" quits
        self.assertEqual(cl.wait_exit(60), 0, cl.output[-3000:])
        m = re.search(r"Wrote (\d+):0 frames to videos/cap\.avi", cl.output)
        self.assertTrue(m, cl.output[-3000:])
        for bad in ("DROP", "FATAL", "GL_INVALID", "ERROR"):
            self.assertNotIn(bad, cl.output, cl.output[-3000:])
        path = os.path.join(cl.home, "main", "videos", "cap.avi")
        code, report = ah.avidump(path, "--width", "320", "--height", "240", "--rate", "25", "--frames", m.group(1),
                                  "--mjpeg" if mjpeg == "1" else "--raw")
        self.assertEqual(code, 0, report)
        frames, size = ah.avi_frames(path)
        self.assertEqual(size, SCREEN)
        self.assertEqual(len(frames), int(m.group(1)))
        self.assertGreater(len(frames), 2)
        return frames, shot

    def test_uncompressed_frames_equal_a_screenshot_of_the_same_scene(self):
        w, h = SCREEN
        row = (w * 3 + 3) & ~3
        with self.play("0") as cl:
            frames, shot = self.capture(cl, "0", True)
        last = frames[-1]
        self.assertEqual(len(last), row * h)
        for x, y in PROBES:
            o = (h - 1 - y) * row + x * 3  # bottom row first, blue, green, red
            got = (last[o + 2], last[o + 1], last[o])
            self.assertTrue(near(got, shot(x, y), TOL), ((x, y), got, shot(x, y)))
        # the wall's three parts differ, or the probes would prove little
        parts = [shot(80, 60), shot(80, 180), shot(240, 120)]
        for i in range(3):
            self.assertFalse(near(parts[i], parts[i - 1], 40), parts)

    def test_every_motion_jpeg_frame_decodes_to_the_window_size(self):
        require("djpeg")
        with self.play("1") as cl:
            frames, _ = self.capture(cl, "1", False)
        for i, f in enumerate(frames):
            r = subprocess.run(["djpeg", "-pnm"], input=f, capture_output=True, timeout=30)
            self.assertEqual(r.returncode, 0, "frame %d: %s" % (i, r.stderr[-500:]))
            self.assertEqual(ppm_size(r.stdout), SCREEN, "frame %d" % i)


if __name__ == "__main__":
    unittest.main()
