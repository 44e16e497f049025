"""Screenshots and video frames of the renderer library, through the host
program under a private Xvfb with Mesa's software GL. Pictures are solid
rectangles drawn by the real 2D path; checks probe pixels at fixed points
(centres and just inside edges), never whole images."""
import os
import shutil
import tempfile
import unittest

from renderer_harness import Xvfb, cleanup, near, probe_jpeg, read_png, read_tga, run_host

RED, BLUE, GREEN, WHITE, BLACK = (255, 0, 0), (0, 0, 255), (0, 255, 0), (255, 255, 255), (0, 0, 0)
SHOT_TIME = "2026-01-02_030405"  # the host's fixed clock

# A 640x480 window: red top half, blue bottom half.
HALVES = ["set r_mode 3", "set r_ignoreGLErrors 0", "api 10", "register", "begin",
          "color 1 0 0 1", "pic 0 0 640 240", "color 0 0 1 1", "pic 0 240 640 240"]
HALF_PROBES = [((320, 120), RED), ((0, 0), RED), ((639, 239), RED), ((0, 240), BLUE), ((639, 479), BLUE),
               ((320, 360), BLUE)]


def setUpModule():
    global XVFB, XVFB_HOME
    XVFB = Xvfb().__enter__()
    XVFB_HOME = tempfile.mkdtemp(prefix="refshots-")


def tearDownModule():
    XVFB.__exit__(None, None, None)
    shutil.rmtree(XVFB_HOME, ignore_errors=True)


class Formats(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.res = run_host(HALVES + ["cmd screenshot halves", "cmd screenshotPNG halves", "cmd screenshotJPEG halves",
                                     "end", "counts", "leakcheck"], display=XVFB.display)

    @classmethod
    def tearDownClass(cls):
        cleanup(cls.res)

    def test_queued_with_its_name(self):
        self.assertEqual(self.res.status, 0, self.res.out)
        for ext in ("tga", "png", "jpg"):
            self.assertIn("Wrote screenshots/korvath-halves.%s\n" % ext, self.res.out)

    def test_temporary_memory_is_given_back_in_order(self):
        self.assertIn("tempfaults=0", self.res.out)
        self.assertIn("leakcheck zone=0 temp=0", self.res.out)

    def test_tga_header_rows_and_colour_order(self):
        w, h, px = read_tga(self.res.path("screenshots/korvath-halves.tga"))
        self.assertEqual((w, h), (640, 480))
        for p, colour in HALF_PROBES:
            self.assertEqual(px(*p), colour, p)

    def test_png_is_upright_rgb(self):
        w, h, px = read_png(self.res.path("screenshots/korvath-halves.png"))
        self.assertEqual((w, h), (640, 480))
        for p, colour in HALF_PROBES:
            self.assertEqual(px(*p), colour, p)

    def test_jpeg_decodes_upright(self):
        points = [(320, 120), (320, 360), (10, 10), (630, 470)]
        w, h, found = probe_jpeg(self.res.path("screenshots/korvath-halves.jpg"), points)
        self.assertEqual((w, h), (640, 480))
        for p, colour in zip(points, [RED, BLUE, RED, BLUE]):
            self.assertTrue(near(found[p], colour, 24), (p, found[p]))


class Naming(unittest.TestCase):
    def test_two_screenshots_in_one_frame_write_two_files(self):
        res = run_host(HALVES + ["cmd screenshot", "cmd screenshot", "cmd screenshot a", "cmd screenshotJPEG a",
                                 "end"], display=XVFB.display)
        try:
            first = "screenshots/korvath_%s_000.tga" % SHOT_TIME
            second = "screenshots/korvath_%s_001.tga" % SHOT_TIME
            for name in (first, second):
                self.assertIn("Wrote %s\n" % name, res.out)
                w, h, px = read_tga(res.path(name))
                self.assertEqual(px(320, 120), RED)
            # the same argument in two formats: each file in its own format
            w, h, px = read_tga(res.path("screenshots/korvath-a.tga"))
            self.assertEqual(px(320, 360), BLUE)
            self.assertTrue(open(res.path("screenshots/korvath-a.jpg"), "rb").read(2) == b"\xff\xd8")
        finally:
            cleanup(res)

    def test_counter_skips_existing_files(self):
        res = run_host(HALVES + ["cmd screenshot", "end", "begin", "cmd screenshot", "end"], display=XVFB.display)
        cleanup(res)
        self.assertIn("Wrote screenshots/korvath_%s_000.tga" % SHOT_TIME, res.out)
        self.assertIn("Wrote screenshots/korvath_%s_001.tga" % SHOT_TIME, res.out)

    def test_names_run_out_after_999(self):
        home = tempfile.mkdtemp(prefix="refshots-full-")
        os.makedirs(os.path.join(home, "screenshots"))
        for i in range(1000):
            open(os.path.join(home, "screenshots", "korvath_%s_%03d.png" % (SHOT_TIME, i)), "wb").close()
        res = run_host(HALVES + ["cmd screenshotPNG", "probe", "end"], display=XVFB.display, home=home)
        cleanup(res)
        self.assertIn("ScreenShot: Couldn't create a file\n", res.out)
        self.assertNotIn("Wrote", res.out)

    def test_tga_of_a_1x1_window_is_21_bytes(self):
        res = run_host(["set r_mode -1", "set r_customwidth 1", "set r_customheight 1", "set r_ignoreGLErrors 0",
                        "api 10", "register", "begin", "color 0 1 0 1", "pic 0 0 1 1", "cmd screenshot one", "end"],
                       display=XVFB.display)
        try:
            data = open(res.path("screenshots/korvath-one.tga"), "rb").read()
            self.assertEqual(len(data), 21)
            self.assertEqual(data[18:], bytes([0, 255, 0]))
        finally:
            cleanup(res)


class ClipRegions(unittest.TestCase):
    """Pictures on a black ground against the clip region (100, 100)-(300, 200)."""

    CASES = [
        # picture x y w h, probes inside (green) and outside (black)
        ("half outside left", "pic 50 120 100 40", [(100, 130), (149, 159)], [(99, 130), (150, 130)]),
        ("half outside bottom right", "pic 250 180 100 100", [(250, 180), (299, 199)], [(300, 190), (260, 200)]),
        ("entirely outside", "pic 400 300 50 50", [], [(420, 320)]),
        ("touching the right edge only", "pic 300 120 20 20", [], [(305, 125)]),
    ]

    def test_cases(self):
        steps = ["set r_mode 3", "set r_ignoreGLErrors 0", "api 10", "register"]
        for i, (_, pic, _, _) in enumerate(self.CASES):
            steps += ["begin", "clip none", "color 0 0 0 1", "pic 0 0 640 480", "clip 100 100 300 200",
                      "color 0 1 0 1", pic, "cmd screenshot clip%d" % i, "end"]
        res = run_host(steps, display=XVFB.display)
        try:
            for i, (name, _, inside, outside) in enumerate(self.CASES):
                w, h, px = read_tga(res.path("screenshots/korvath-clip%d.tga" % i))
                for p in inside:
                    self.assertEqual(px(*p), GREEN, (name, p))
                for p in outside:
                    self.assertEqual(px(*p), BLACK, (name, p))
        finally:
            cleanup(res)

    def test_an_empty_region_disables_clipping(self):
        res = run_host(["set r_mode 3", "set r_ignoreGLErrors 0", "api 10", "register", "begin", "color 0 0 0 1",
                        "pic 0 0 640 480",
                        "clip 300 100 100 200", "color 1 1 1 1", "pic 10 10 50 50", "cmd screenshot noclip", "end",
                        "probe"], display=XVFB.display)
        try:
            w, h, px = read_tga(res.path("screenshots/korvath-noclip.tga"))
            self.assertEqual(px(10, 10), WHITE)
            self.assertEqual(px(59, 59), WHITE)
            self.assertEqual(px(60, 60), BLACK)
        finally:
            cleanup(res)


class VideoFrames(unittest.TestCase):
    """A 3x2 window: red top row, blue bottom row."""

    PATTERN = ["set r_mode -1", "set r_customwidth 3", "set r_customheight 2", "set r_ignoreGLErrors 0", "api 10",
               "register", "begin", "color 1 0 0 1", "pic 0 0 3 1", "color 0 0 1 1", "pic 0 1 3 1"]

    def capture(self, steps):
        res = run_host(self.PATTERN + steps + ["end", "videosave " + os.path.join(XVFB_HOME, "frame.bin")],
                       display=XVFB.display)
        cleanup(res)
        data = open(os.path.join(XVFB_HOME, "frame.bin"), "rb").read()
        return res, data

    def test_no_capture_running_writes_nothing(self):
        res, data = self.capture(["videoframe 3 2 0"])
        self.assertIn("video frames 0, last 0 bytes", res.out)

    def test_uncompressed_frames_are_bgr_rows_padded_to_4(self):
        res, data = self.capture(["video on", "videoframe 3 2 0"])
        self.assertIn("video frames 1, last 24 bytes", res.out)
        # bottom row first, BGR, 9 bytes padded with zeros to 12
        self.assertEqual(data, bytes([255, 0, 0] * 3 + [0] * 3 + [0, 0, 255] * 3 + [0] * 3))

    def test_motion_jpeg_frames_decode(self):
        # big enough that the JPEG fits the raw frame's size
        res = run_host(["set r_mode -1", "set r_customwidth 64", "set r_customheight 64", "set r_ignoreGLErrors 0",
                        "api 10", "register", "video on", "begin", "color 1 0 0 1", "pic 0 0 64 32", "color 0 0 1 1",
                        "pic 0 32 64 32",
                        "videoframe 64 64 1", "end", "videosave " + os.path.join(XVFB_HOME, "frame.jpg")],
                       display=XVFB.display)
        cleanup(res)
        self.assertIn("video frames 1", res.out)
        w, h, found = probe_jpeg(os.path.join(XVFB_HOME, "frame.jpg"), [(32, 8), (32, 56)])
        self.assertEqual((w, h), (64, 64))
        self.assertTrue(near(found[(32, 8)], RED, 24), found)
        self.assertTrue(near(found[(32, 56)], BLUE, 24), found)


if __name__ == "__main__":
    unittest.main(verbosity=2)
