"""Renderer behaviour the unit tests check piece by piece, shown whole
through the real renderer on the software GL under Xvfb, with GL errors
fatal (r_ignoreGLErrors 0), 320x240, on maps written by tools/bspgen:
- heat haze: a haze quad in front of three coloured stripes A | B | C, its
  normal map shifting every sample 0.02 of the width (6.4 pixels) to the
  right. Inside the haze a pixel shows the stripe 6 pixels to its right,
  so the last pixels before the A/B edge show B. The haze ends where C
  begins: without the mask pass its last pixels show C; with the mask
  pass (r_heatHazeFix under the integrated class) a shift that leaves the
  haze is dropped and they show B, and the GL log holds the mask pass's
  markers. The Mesa class, which llvmpipe is classed by, draws no mask
  pass whatever r_heatHazeFix says.
Each case is one host process of its own."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as rr

TOOLS = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools")
W, H = 320, 240
TOL = 4
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
BAD = ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError")
WALL = (90, 90, 90)
EYE = (-384, 0, 256)  # looking along +x


def to_px(x, y):
    """Screen column of a world point at depth x, for the eye at EYE."""
    return W / 2 - y / (x - EYE[0]) * W / 2


def to_y(x, px):
    """The world y at depth x seen at screen column px."""
    return (W / 2 - px) * (x - EYE[0]) / (W / 2)


def material(name, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "%s\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (name, c)


def upright(material_index, x, y_left, y_right, z0, z1):
    return rr.face(material_index, [(x, y_left, z0), (x, y_right, z0), (x, y_right, z1), (x, y_left, z1)])


def room_lines(names):
    """The room of material 0 and the material lines of names (1..)."""
    lines = ["material %s 0 1\n" % n for n in ["map/wall"] + list(names)]
    return lines + rr.room_brushes([0] * 6) + [rr.face(0, w) for w in rr.ROOM_WALLS]


# ---- heat haze

STRIPES = {"A": (200, 40, 40), "B": (40, 200, 40), "C": (40, 40, 200)}
HAZE_X, HAZE_Y, HAZE_Z = -100, 100, (160, 352)
STRIPE_X = 0
HAZE_RIGHT = to_px(HAZE_X, -HAZE_Y)  # 216.3: where C begins
AB_EDGE = 140
SHIFT_PX = 0.02 * W
# rows well inside the haze
ROWS = (100, 140)
HAZE_MATERIALS = material("map/wall", WALL) + "".join(material("map/stripe" + k, c) for k, c in STRIPES.items()) + (
    "map/haze\n{\n\tcull none\n\tsort nearest\n\t{\n\t\tstage heathazeMap\n\t\tmap images/shiftnormal.tga\n"
    "\t\tdeformMagnitude 50\n\t}\n}\n")
# the normal map's x at 255 moves a sample +1 * the clamped 0.02, its y at
# 128 by a hundredth of a pixel
SHIFT_NORMAL = (255, 128, 255)


def haze_description():
    ab, bc = to_y(STRIPE_X, AB_EDGE), to_y(STRIPE_X, HAZE_RIGHT)
    lines = room_lines(["map/stripeA", "map/stripeB", "map/stripeC", "map/haze"])
    lines += [upright(1, STRIPE_X, 300, ab, 60, 460), upright(2, STRIPE_X, ab, bc, 60, 460),
              upright(3, STRIPE_X, bc, -300, 60, 460),
              upright(4, HAZE_X, HAZE_Y, -HAZE_Y, HAZE_Z[0], HAZE_Z[1])]
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', 'entity }\n']
    return "".join(lines)


HAZE_FRAMES = ["set r_logFile 1", "begin", "view %g %g %g 0 0" % EYE, "scene 0", "cmd screenshot haze", "end",
               "set r_logFile 0", "shutdown 1"]
HAZE_CASES = {
    "icd-fix": ["set r_glForceDriver icd", "set r_heatHazeFix 1"],
    "icd-nofix": ["set r_glForceDriver icd", "set r_heatHazeFix 0"],
    "mesa-fix": ["set r_heatHazeFix 1"],
}


class Shown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="shown-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        for name, text in (("haze", haze_description()),):
            desc = os.path.join(cls.tmp, name + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            subprocess.run([os.path.join(TOOLS, "bspgen"), desc, os.path.join(cls.files, "maps", name + ".bsp")],
                           check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "shiftnormal.tga"), 8, 8, SHIFT_NORMAL)
        jobs = {"haze-" + k: (settings + START + ["world maps/haze.bsp", "endreg"] + HAZE_FRAMES, HAZE_MATERIALS)
                for k, settings in HAZE_CASES.items()}
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(cls.run_case, name, steps, text) for name, (steps, text) in jobs.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_case(cls, name, steps, materials):
        home = tempfile.mkdtemp(dir=cls.tmp)
        h.seed_startup_images(home)
        shutil.copytree(cls.files, home, dirs_exist_ok=True)
        with open(os.path.join(home, "scripts", "shown.shader"), "w") as f:
            f.write(materials)
        marker_file = os.path.join(cls.tmp, "markers-%s.txt" % name)
        e = dict(cls.env, **h.glmarker_env(marker_file))
        res = h.run_host(steps, display=cls.x.display, env=e, home=home)
        res.markers = ""
        if os.path.exists(marker_file):
            with open(marker_file) as f:
                res.markers = f.read()
        return res

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in BAD:
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn(" loaded\n", res.out)
        return res

    def shot(self, name, shot):
        w, hgt, pixel = h.read_tga(self.run_of(name).path("screenshots/korvath-%s.tga" % shot))
        self.assertEqual((w, hgt), (W, H))
        return pixel

    def assert_band(self, pixel, x0, x1, want, what):
        got = h.region_mean(pixel, (x0, ROWS[0], x1, ROWS[1]))
        self.assertTrue(h.near(got, want, TOL), "%s: columns %d..%d show %s, expected %s" % (what, x0, x1 - 1, got,
                                                                                            want))

    # ---- heat haze

    def test_heat_haze_shifts_its_samples_and_the_mask_keeps_them_inside(self):
        right = int(HAZE_RIGHT)  # the first column of C
        last = int(SHIFT_PX)     # columns before an edge that sample past it
        for case, edge_shows in (("haze-icd-fix", "B"), ("haze-icd-nofix", "C"), ("haze-mesa-fix", "C")):
            pixel = self.shot(case, "haze")
            # unshifted stripes outside the haze
            self.assert_band(pixel, 60, 90, STRIPES["A"], case)
            self.assert_band(pixel, 225, 260, STRIPES["C"], case)
            # inside: A, then B from 6 columns before the A/B edge
            self.assert_band(pixel, 112, AB_EDGE - last - 1, STRIPES["A"], case)
            self.assert_band(pixel, AB_EDGE - last + 1, AB_EDGE - 1, STRIPES["B"], case)
            self.assert_band(pixel, 150, right - last - 1, STRIPES["B"], case)
            # the haze's last columns: C shifted in, or B where the mask drops the shift
            self.assert_band(pixel, right - last + 1, right - 1, STRIPES[edge_shows], case)

    def test_the_mask_pass_is_logged_only_under_the_integrated_class_with_the_fix(self):
        for case, masked in (("haze-icd-fix", True), ("haze-icd-nofix", False), ("haze-mesa-fix", False)):
            markers = self.run_of(case).markers
            self.assertIn("--- Render_heatHaze ---\n", markers, case)
            for m in ("--- HEATHAZE FIX BEGIN ---\n", "--- HEATHAZE FIX END ---\n"):
                self.assertEqual(m in markers, masked, "%s: %s" % (case, m))
            if masked:
                begin = markers.index("--- HEATHAZE FIX BEGIN ---\n")
                self.assertLess(markers.index("--- Render_heatHaze ---\n"), begin)
                self.assertLess(begin, markers.index("--- HEATHAZE FIX END ---\n"))


if __name__ == "__main__":
    unittest.main()
