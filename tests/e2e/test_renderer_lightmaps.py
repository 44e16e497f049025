"""World lightmaps on a real GL context: the renderer host loads the probe
build of the library under a private Xvfb with Mesa's software GL, loads a
lightmap lump into the atlas and folders of floating-point lightmaps on the
half-float path, reads single texels back through glGetTexImage, and runs
"buildcubemaps" without a world. Each lightmap
script runs twice: as shipped, and with r_ignoreGLErrors 0, so that any GL
error the lightmap code causes is fatal."""
import os
import re
import struct
import tempfile
import unittest

from renderer_harness import Xvfb, cleanup, run_host

START = ["set r_gamma 1", "set r_mode -1", "set r_customwidth 640", "set r_customheight 480", "api 10", "register"]
STRICT = ["set r_ignoreGLErrors 0"]
CELL = 128


def lump_pixel(i, x, y):
    # small values, so that the colour shift never clips
    return (x % 61, y % 53, (i * 7 + 1) % 50)


def write_lump(path, count):
    out = bytearray()
    for i in range(count):
        for y in range(CELL):
            for x in range(CELL):
                out += bytes(lump_pixel(i, x, y))
    with open(path, "wb") as f:
        f.write(out)


def write_rgbe(path, width, height, values):
    # floats stored as 255 times themselves; the number after "Y" is the width
    head = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y %d +X %d\n" % (width, height)
    with open(path, "wb") as f:
        f.write(head.encode() + b"".join(struct.pack("<f", v * 255.0) for v in values))


def texel(out, name, x, y):
    marker = "texel %s 0 0 %d %d = " % (name, x, y)
    start = out.find(marker)
    if start < 0:
        return None
    value = out[start + len(marker):out.find("\n", start)]
    return None if value == "none" else tuple(int(v) for v in value.split(","))


def shifted(out, rgb):
    m = re.search(r"lightshift %d %d %d = (\d+),(\d+),(\d+)\n" % rgb, out)
    return tuple(int(v) for v in m.groups()) if m else None


def setUpModule():
    global XVFB
    XVFB = Xvfb(screen="1280x1024x24").__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


def run_both(prepare, steps):
    runs = []
    for extra in ([], STRICT):
        home = tempfile.mkdtemp(prefix="reflightmaps-")
        prepare(home)
        runs.append(run_host(extra + START + steps + ["shutdown 1", "leakcheck"], display=XVFB.display, home=home))
    return runs


class Atlas(unittest.TestCase):
    """One lightmap fills the top-left cell with shifted colours; the rest of
    the atlas stays grey. (The atlas is uploaded without alpha.)"""

    TEXELS = [(0, 0), (127, 0), (60, 52), (127, 127), (128, 0), (0, 128), (1023, 1023), (500, 300)]

    @classmethod
    def setUpClass(cls):
        def prepare(home):
            os.makedirs(os.path.join(home, "maps"), exist_ok=True)
            write_lump(os.path.join(home, "maps", "one.lump"), 1)

        steps = ["lightmaps maps/one.lump maps/one.bsp"]
        steps += ["texel _fatlightmap0 0 0 %d %d" % t for t in cls.TEXELS]
        steps += ["lightshift %d %d %d" % lump_pixel(0, x, y) for x, y in cls.TEXELS if x < CELL and y < CELL]
        cls.runs = run_both(prepare, steps)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_runs_end_cleanly(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            self.assertIn("lightmaps atlas 1024 step 8 count 1 deluxe 0\n", r.out)
            self.assertIn("lightmap 0 _fatlightmap0\n", r.out)
            self.assertIn("leakcheck zone=", r.out)

    def test_cells_hold_shifted_colours_or_grey(self):
        for r in self.runs:
            for x, y in self.TEXELS:
                got = texel(r.out, "_fatlightmap0", x, y)
                self.assertIsNotNone(got, r.out)
                if x < CELL and y < CELL:
                    want = shifted(r.out, lump_pixel(0, x, y))
                    self.assertIsNotNone(want, r.out)
                    self.assertEqual(got[:3], want, (x, y))
                else:
                    self.assertEqual(got[:3], (128, 128, 128), (x, y))


def cell_colour(i):
    return (i % 50, (i * 3) % 47, 20 + i % 30)


def write_flat_lump(path, count):
    # lightmap i all one colour
    with open(path, "wb") as f:
        for i in range(count):
            f.write(bytes(cell_colour(i)) * (CELL * CELL))


class AtlasSizes(unittest.TestCase):
    """65 lightmaps need the 2048 atlas with 16 cells a row; 300 are cut to
    256 with a warning."""

    @classmethod
    def setUpClass(cls):
        def prepare(home):
            os.makedirs(os.path.join(home, "maps"), exist_ok=True)
            write_flat_lump(os.path.join(home, "maps", "65.lump"), 65)
            write_flat_lump(os.path.join(home, "maps", "300.lump"), 300)

        # lightmap 64 sits at column 0 of row 4; 255 at column 15 of row 15
        steps = ["lightmaps maps/65.lump maps/65.bsp", "texel _fatlightmap0 0 0 5 517",
                 "texel _fatlightmap0 0 0 200 517", "lightshift %d %d %d" % cell_colour(64),
                 "lightmaps maps/300.lump maps/300.bsp", "texel _fatlightmap0 0 0 2047 2047",
                 "lightshift %d %d %d" % cell_colour(255)]
        cls.runs = run_both(prepare, steps)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_sizes_steps_and_cells(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            first, second = r.out.split("== lightmaps maps/300.lump")
            self.assertIn("lightmaps atlas 2048 step 16 count", first)
            self.assertNotIn("MAX_LIGHTMAPS", first)
            self.assertEqual(texel(first, "_fatlightmap0", 5, 517)[:3], shifted(first, cell_colour(64)), r.out)
            self.assertEqual(texel(first, "_fatlightmap0", 200, 517)[:3], (128, 128, 128))
            self.assertIn("WARNING: number of lightmaps > MAX_LIGHTMAPS\n", second)
            self.assertIn("lightmaps atlas 2048 step 16 count", second)
            self.assertEqual(texel(second, "_fatlightmap0", 2047, 2047)[:3], shifted(second, cell_colour(255)), r.out)


class HalfFloatLightmaps(unittest.TestCase):
    """Floating-point lightmaps on the half-float path: files in text order,
    and an odd width uploads unskewed."""

    WIDTH, HEIGHT = 3, 2

    @classmethod
    def value(cls, x, y, c):
        return 0.05 + 0.15 * (y * cls.WIDTH + x) + 0.02 * c

    @classmethod
    def setUpClass(cls):
        def prepare(home):
            folder = os.path.join(home, "maps", "hdr")
            os.makedirs(folder, exist_ok=True)
            values = [cls.value(x, y, c) for y in range(cls.HEIGHT) for x in range(cls.WIDTH) for c in range(3)]
            write_rgbe(os.path.join(folder, "lm_2.hdr"), cls.WIDTH, cls.HEIGHT, values)
            write_rgbe(os.path.join(folder, "lm_10.hdr"), cls.WIDTH, cls.HEIGHT, values)

        steps = ["set r_hdrRendering 1", "lightmaps - maps/hdr.bsp hdr"]
        steps += ["texel maps/hdr/lm_2.hdr 0 0 %d %d" % (x, y) for y in range(cls.HEIGHT) for x in range(cls.WIDTH)]
        cls.runs = run_both(prepare, steps)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_files_in_text_order_on_the_half_float_path(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            if "RGB 16 bit half HDR" not in r.out:
                self.skipTest("the GL offers no half-float lightmaps")
            self.assertIn("lightmaps atlas 0 step", r.out)
            self.assertLess(r.out.index("lightmap 0 maps/hdr/lm_10.hdr\n"), r.out.index("lightmap 1 maps/hdr/lm_2.hdr\n"))

    def test_odd_width_rows_are_unskewed(self):
        # the half-float reader applies the lightmap gamma of 1.7
        for r in self.runs:
            if "RGB 16 bit half HDR" not in r.out:
                self.skipTest("the GL offers no half-float lightmaps")
            for y in range(self.HEIGHT):
                for x in range(self.WIDTH):
                    got = texel(r.out, "maps/hdr/lm_2.hdr", x, y)
                    self.assertIsNotNone(got, r.out)
                    for c in range(3):
                        want = round(255 * self.value(x, y, c) ** (1 / 1.7))
                        self.assertAlmostEqual(got[c], want, delta=3, msg=(x, y, c, got))


class CubeMapsWithoutAWorld(unittest.TestCase):
    """"buildcubemaps" typed before any map is loaded says so and returns."""

    def test_the_command_reports_and_leaves_no_blocks(self):
        res = run_host(START + ["leakcheck", "cmd buildcubemaps", "cmd buildcubemaps", "leakcheck", "shutdown 1"],
                       display=XVFB.display)
        try:
            self.assertEqual(res.status, 0, res.out)
            self.assertEqual(res.out.count("buildcubemaps: no world map is loaded\n"), 2, res.out)
            self.assertNotIn("pre-rendering", res.out)
            checks = re.findall(r"leakcheck zone=(\d+) temp=(\d+)", res.out)
            self.assertEqual(len(checks), 2, res.out)
            self.assertEqual(checks[0], checks[1])
        finally:
            cleanup(res)


if __name__ == "__main__":
    unittest.main()
