"""2D drawing of the renderer library through the host program under a
private Xvfb with Mesa's software GL: a two-colour picture (red for s below
0.5, green above, nearest filtering) stretched, turned and clipped, a
gradient, a raw frame, and a picture queued before a raw frame. Checks
probe pixels well inside each area, never whole images."""
import os
import shutil
import struct
import tempfile
import unittest

from renderer_harness import Xvfb, cleanup, read_tga, run_host, seed_startup_images

RED, GREEN, BLUE, BLACK = (255, 0, 0), (0, 255, 0), (0, 0, 255), (0, 0, 0)

SPLIT_SHADER = ("gfx/split\n{\n  nopicmip\n  {\n    map gfx/split.tga\n    nearest\n"
                "    rgbGen vertex\n    alphaGen vertex\n  }\n}\n")


def write_split_tga(path, w=8, h=8):
    """An uncompressed 24-bit TGA, top row first: red left half, green right half."""
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0x20)
    rows = b""
    for _ in range(h):
        for x in range(w):
            rows += bytes((0, 0, 255)) if x < w // 2 else bytes((0, 255, 0))  # BGR
    with open(path, "wb") as f:
        f.write(header + rows)


def close(a, b, tol=2):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class TwoDimensional(unittest.TestCase):
    # (name, steps after a black full-window picture, probes: (x, y) -> colour)
    CASES = [
        ("stretched", ["color 1 1 1 1", "pic 100 100 200 100 0 0 1 1 gfx/split"],
         {(110, 150): RED, (190, 150): RED, (210, 150): GREEN, (290, 150): GREEN, (90, 150): BLACK}),
        # turned by 90 degrees: s runs from the bottom edge to the top edge
        ("rotated", ["color 1 1 1 1", "rotpic 200 100 100 100 90 gfx/split"],
         {(250, 190): RED, (250, 160): RED, (250, 140): GREEN, (250, 110): GREEN}),
        # the clip region cuts the left 50 pixels off: the split stays in place
        ("clipped", ["color 1 1 1 1", "clip 150 0 640 480", "pic 100 100 200 100 0 0 1 1 gfx/split",
                     "clip none"],
         {(140, 150): BLACK, (160, 150): RED, (190, 150): RED, (210, 150): GREEN}),
        # white material: the top edge takes the colour, the bottom the gradient
        ("gradient", ["color 0 0 1 1", "gradpic 100 100 200 200 1 0 0 1"],
         {(200, 101): BLUE, (200, 299): RED, (200, 200): (128, 0, 128)}),
        ("raw", ["raw 300 300 256 128 256 128"],
         {(310, 310): RED, (420, 420): RED, (436, 310): BLUE, (550, 420): BLUE, (290, 350): BLACK}),
        # a picture queued before a raw frame is drawn, not overwritten
        ("before_raw", ["color 0 1 0 1", "pic 20 300 100 100", "raw 300 300 256 128 256 128"],
         {(70, 350): GREEN, (310, 310): RED, (550, 420): BLUE}),
    ]

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="ref2d-")
        seed_startup_images(cls.home)
        write_split_tga(os.path.join(cls.home, "gfx", "split.tga"))
        with open(os.path.join(cls.home, "scripts", "split2d.shader"), "w") as f:
            f.write(SPLIT_SHADER)
        steps = ["set r_mode 3", "set r_overBrightBits 0", "set r_ignoreGLErrors 0", "api 10", "register"]
        for name, case_steps, _ in cls.CASES:
            steps += ["begin", "color 0 0 0 1", "pic 0 0 640 480"] + case_steps + ["cmd screenshot " + name, "end"]
        steps += ["raw 0 0 64 64 320 240", "shutdown 1"]
        with Xvfb() as x:
            cls.host = run_host(steps, display=x.display, home=cls.home)
        cls.shots = {}
        for name, _, _ in cls.CASES:
            path = cls.host.path("screenshots/korvath-%s.tga" % name)
            cls.shots[name] = read_tga(path) if os.path.exists(path) else None

    @classmethod
    def tearDownClass(cls):
        cleanup(cls.host)
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_host_ran_to_the_end(self):
        self.assertEqual(self.host.status, 0, self.host.out[-3000:])
        self.assertIn("refhost: done", self.host.out)
        self.assertNotIn("FATAL", self.host.out)

    def test_each_picture_shows_where_it_should(self):
        for name, _, probes in self.CASES:
            shot = self.shots[name]
            self.assertIsNotNone(shot, name)
            w, h, px = shot
            for p, colour in probes.items():
                self.assertTrue(close(px(*p), colour), "%s at %s: %s, want %s" % (name, p, px(*p), colour))

    def test_a_raw_frame_of_no_power_of_two_is_refused(self):
        out = self.host.step_output("raw 0 0 64 64 320 240")
        self.assertIn("Draw_StretchRaw: size not a power of 2: 320 by 240", out)


if __name__ == "__main__":
    unittest.main()
