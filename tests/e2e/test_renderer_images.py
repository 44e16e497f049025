"""Images on a real GL context: the renderer host loads the probe build of
the library under a private Xvfb with Mesa's software GL, makes textures
from fixture files of the project's image tool and reads single texels back
through glGetTexImage. Every script runs twice: as shipped, and with
r_ignoreGLErrors 0, so that any GL error the image code causes is fatal."""
import os
import subprocess
import tempfile
import unittest

from renderer_harness import BUILD, Xvfb, cleanup, run_host

MKIMAGE = os.path.join(BUILD, "tools", "mkimage")
RED, GREEN, BLUE, WHITE = (255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 255)
START = ["set r_gamma 1", "set r_mode -1", "set r_customwidth 1280", "set r_customheight 720", "api 10", "register"]
STRICT = ["set r_ignoreGLErrors 0"]


def setUpModule():
    global XVFB
    XVFB = Xvfb(screen="1280x1024x24").__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


def mkimage(*args):
    subprocess.run([MKIMAGE] + [str(a) for a in args], check=True, timeout=30)


def texel(out, name, face, level, x, y):
    marker = "texel %s %d %d %d %d = " % (name, face, level, x, y)
    start = out.find(marker)
    if start < 0:
        return None
    value = out[start + len(marker):out.find("\n", start)]
    return None if value == "none" else tuple(int(v) for v in value.split(","))


class ImageRun:
    """One host run on a home directory prepared by `prepare(home)`, in both
    error-check configurations."""

    def run_both(self, prepare, steps, before=()):
        runs = []
        for extra in ([], STRICT):
            home = tempfile.mkdtemp(prefix="refimages-")
            prepare(home)
            res = run_host(extra + list(before) + START + steps + ["shutdown 1", "leakcheck"], display=XVFB.display,
                           home=home)
            runs.append(res)
        return runs


class DdsLevels(unittest.TestCase, ImageRun):
    """Odd-width 24-bit and luminance levels come out unskewed."""

    @classmethod
    def setUpClass(cls):
        def prepare(home):
            mkimage("dds", os.path.join(home, "odd24.dds"), "rgb24", 5, 3, 3)
            mkimage("dds", os.path.join(home, "lum.dds"), "lum", 7, 5, 3)

        steps = ["dds odd24.dds", "texel odd24.dds 0 0 4 2", "texel odd24.dds 0 1 1 0", "texel odd24.dds 0 2 0 0",
                 "dds lum.dds", "texel lum.dds 0 0 6 4", "texel lum.dds 0 1 2 1"]
        cls.runs = cls().run_both(prepare, steps)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_runs_end_cleanly(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            self.assertNotIn("FATAL", r.out)
            self.assertIn("leakcheck zone=0 temp=0", r.out)

    def test_rgb24_levels_by_pattern(self):
        # the pattern of a level of w x h: red x*7+3, green y*11+5, blue (x+y)*3
        for r in self.runs:
            self.assertIn("dds odd24.dds: 5x3 upload 5x3 format 0x8051", r.out)
            self.assertEqual(texel(r.out, "odd24.dds", 0, 0, 4, 2), (31, 27, 18, 255))
            self.assertEqual(texel(r.out, "odd24.dds", 0, 1, 1, 0), (10, 5, 3, 255))
            self.assertEqual(texel(r.out, "odd24.dds", 0, 2, 0, 0), (3, 5, 0, 255))

    def test_luminance_levels_by_pattern(self):
        # read back as RGBA, a luminance texel comes as (L, 0, 0, 1)
        for r in self.runs:
            self.assertEqual(texel(r.out, "lum.dds", 0, 0, 6, 4), (45, 0, 0, 255))
            self.assertEqual(texel(r.out, "lum.dds", 0, 1, 2, 1), (17, 0, 0, 255))


class CompressedDds(unittest.TestCase, ImageRun):
    """With compression on, a DDS beside the asked name is the texture."""

    def test_dxt1_levels_on_the_driver(self):
        def prepare(home):
            mkimage("dds", os.path.join(home, "c.dds"), "dxt1", 16, 16, 5)
            mkimage("tga", os.path.join(home, "c.tga"), 4, 4)

        runs = self.run_both(prepare, ["image c.tga", "texel c.dds 0 0 3 3", "texel c.dds 0 1 0 0"],
                             before=["set r_ext_compressed_textures 1"])
        try:
            for r in runs:
                self.assertEqual(r.status, 0, r.out)
                self.assertIn("found custom .dds 'c.dds'\n", r.out)
                self.assertIn("image c.dds: 16x16 upload 16x16 format 0x83f1", r.out)
                self.assertEqual(texel(r.out, "c.dds", 0, 0, 3, 3), RED)
                # level 1's colour is 0x07C0: green 62 widened to 251
                self.assertEqual(texel(r.out, "c.dds", 0, 1, 0, 0), (0, 251, 0, 255))
        finally:
            for r in runs:
                cleanup(r)


class CubeFaces(unittest.TestCase, ImageRun):
    """Corner-marked faces of the three naming schemes on the GL faces."""

    TOP_LEFT = {1: [RED] * 6, 2: [RED, WHITE, BLUE, GREEN, RED, RED], 3: [RED, WHITE, BLUE, GREEN, RED, RED]}
    TOP_RIGHT = {1: [GREEN] * 6, 2: [BLUE, GREEN, WHITE, RED, BLUE, BLUE], 3: [BLUE, GREEN, WHITE, RED, BLUE, BLUE]}

    @classmethod
    def setUpClass(cls):
        def prepare(home):
            os.makedirs(os.path.join(home, "env"))
            for s in (1, 2, 3):
                mkimage("cubefaces", os.path.join(home, "env", "s%d" % s), s, 8)
            mkimage("cubefaces", os.path.join(home, "env", "sizes"), 1, 8, 4)

        steps = []
        for s in (1, 2, 3):
            steps.append("cube env/s%d 2 1 2" % s)
            for f in range(6):
                steps += ["texel env/s%d %d 0 0 0" % (s, f), "texel env/s%d %d 0 7 0" % (s, f),
                          "texel env/s%d %d 0 3 4" % (s, f)]
        steps.append("cube env/sizes 2 1 2")
        cls.runs = cls().run_both(prepare, steps)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_faces_turn_as_their_scheme_says(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            for s in (1, 2, 3):
                self.assertIn("cube env/s%d: 8x8 upload 8x8" % s, r.out)
                for f in range(6):
                    self.assertEqual(texel(r.out, "env/s%d" % s, f, 0, 0, 0), self.TOP_LEFT[s][f], (s, f))
                    self.assertEqual(texel(r.out, "env/s%d" % s, f, 0, 7, 0), self.TOP_RIGHT[s][f], (s, f))
                    grey = 40 + 30 * f
                    self.assertEqual(texel(r.out, "env/s%d" % s, f, 0, 3, 4), (grey, grey, grey, 255), (s, f))

    def test_faces_of_two_sizes_fail(self):
        for r in self.runs:
            self.assertIn("cube env/sizes: none\n", r.out)


class Targets(unittest.TestCase):
    def test_render_targets_of_a_1280x720_window(self):
        res = run_host(START + ["image _currentRender", "image _contrastRenderFBO", "image _downScaleFBOImage_quarter",
                                "image _depthRender"], display=XVFB.display)
        try:
            self.assertEqual(res.status, 0, res.out)
            self.assertIn("image _currentRender: 1280x720 upload 1280x720", res.out)
            self.assertIn("image _contrastRenderFBO: 320x180 upload 320x180", res.out)
            self.assertIn("image _downScaleFBOImage_quarter: 320x180", res.out)
            self.assertIn("image _depthRender: 1280x720 upload 1280x720 format 0x81a6", res.out)
        finally:
            cleanup(res)


class ShadowMaps(unittest.TestCase):
    def test_every_shadow_mode_uploads_its_maps_without_a_gl_error(self):
        # the float, luminance-alpha and alpha formats of the shadow maps and
        # the HDR targets, on the driver, with GL errors fatal
        for mode in ("2", "3", "4", "5", "6"):
            res = run_host(STRICT + ["set cg_shadows " + mode, "set r_hdrRendering 1", "set r_evsmPostProcess 1"] +
                           START + ["image _shadowMapFBO4", "image _sunShadowMapFBO4", "image _shadowCubeFBO4",
                                    "shutdown 1"], display=XVFB.display)
            try:
                self.assertEqual(res.status, 0, res.out)
                # index 4 is the smallest of the point-light sizes; the sun maps keep 1024
                self.assertIn("image _shadowMapFBO4: 64x64 upload 64x64", res.out)
                self.assertIn("image _sunShadowMapFBO4: 1024x1024 upload 1024x1024", res.out)
                self.assertIn("image _shadowCubeFBO4: 64x64 upload 64x64", res.out)
            finally:
                cleanup(res)


class StartUpImages(unittest.TestCase):
    def test_a_missing_start_up_image_ends_the_start(self):
        from renderer_harness import seed_startup_images
        home = tempfile.mkdtemp(prefix="refimages-")
        seed_startup_images(home)
        os.remove(os.path.join(home, "gfx", "2d", "camera", "grain.png"))
        res = run_host(START, display=XVFB.display, home=home)
        try:
            self.assertEqual(res.status, 3, res.out)
            self.assertIn("FATAL: R_InitImages: could not load 'gfx/2d/camera/grain.png'\n", res.out)
        finally:
            cleanup(res)

    def test_the_shipped_images_start_the_renderer(self):
        res = run_host(START + ["cmd imagelist"], display=XVFB.display)
        try:
            self.assertEqual(res.status, 0, res.out)
            self.assertRegex(res.out, r"2D   RGBA8    clmp   gfx/2d/consolechars\n")
            self.assertRegex(res.out, r"2D   RGB8     rept   gfx/2d/camera/grain.png\n")
            self.assertRegex(res.out, r"CUBE RGB8     eclmp  _whiteCube\n")
        finally:
            cleanup(res)


if __name__ == "__main__":
    unittest.main()
