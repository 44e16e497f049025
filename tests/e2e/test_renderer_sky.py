"""The sky and the special stages drawn through the real renderer on the
software GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0), 320x240,
on maps written by tools/bspgen and images and material scripts written
here:
- a room whose six sides are all sky: the sky's box has six faces of six
  colours and one additive cloud stage. Looking along each axis from the
  centre, the middle of the screen shows the box face of that axis, the
  cloud layer's colour added on every side but the one below;
- the same room with r_fastsky 1 shows the clear colour on every axis, or
  the global fog's colour when the map has one;
- a room of coloured walls: a wall inside a brush fog volume shows a colour
  between its own and the fog's; a heat-haze quad in front of a wall adds
  the wall's picture (its flat normal map shifts nothing); a screen stage
  and a portal stage show their images. The GL log markers name every
  renderer that ran.
Each host run is one long-lived process of several frames."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as rr

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
TOL = 3
CENTRE = (150, 110, 170, 130)

# The box faces in cube map order (+x, -x, +y, -y, +z, -z), and the views
# that look along those axes: yaw, pitch (pitch 90 looks down).
FACES = [(200, 40, 40), (40, 200, 40), (40, 40, 200), (200, 200, 40), (40, 200, 200), (200, 40, 200)]
FACE_SUFFIXES = ["px", "nx", "py", "ny", "pz", "nz"]
AXES = [(0, 0), (180, 0), (90, 0), (270, 0), (0, -90), (0, 90)]
CLOUD = 0.1           # the cloud stage's constant colour, added over the box
FASTSKY = (13, 13, 13)  # the clear colour 0.05 of every channel
GLOBAL_FOG = (0.2, 0.4, 0.6)

# The wall room: +x, -x, +y, -y, +z, -z walls of six colours.
WALLS = [(204, 41, 41), (41, 204, 41), (41, 41, 204), (204, 204, 41), (41, 204, 204), (204, 41, 204)]
FOG_COLOUR = (0.1, 0.2, 0.9)
SCREEN_IMAGE = (230, 230, 20)
PORTAL_IMAGE = (20, 120, 240)
FLAT_NORMAL = (128, 128, 255)
# From (-384, 0, 256) looking along +x (screen x grows to -y, screen y to -z).
STAGE_EYE = (-384, 0, 256)
STAGE_REGIONS = {"haze": (85, 100, 140, 140), "screen": (180, 100, 235, 140), "portal": (130, 165, 190, 182),
                 "wall": (155, 95, 165, 105)}
FOG_EYE = (0, 0, 256)  # looking along -x at the fogged wall


def byte(v):
    return int(v * 255 + 0.5)


def sky_materials():
    c = " ".join("%g" % CLOUD for _ in range(3))
    return ("map/sky\n{\n\tcull none\n\tsurfaceparm sky\n\tskyParms env/sky 512 -\n"
            "\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ONE GL_ONE\n\t\trgbGen const ( %s )\n\t}\n}\n"
            "map/globalfog\n{\n\tsurfaceparm fog\n\tfogParms ( %s ) 1024\n}\n" %
            (c, " ".join("%g" % v for v in GLOBAL_FOG)))


def wall_material(i, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "map/wall%d\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (i, c)


STAGE_MATERIALS = "".join(wall_material(i, c) for i, c in enumerate(WALLS)) + (
    "map/fog\n{\n\tsurfaceparm fog\n\tfogParms ( %s ) 2048\n}\n" % " ".join("%g" % v for v in FOG_COLOUR) +
    "map/haze\n{\n\tcull none\n\tsort nearest\n\t{\n\t\tstage heathazeMap\n\t\tmap images/flatnormal.tga\n"
    "\t\tblendFunc GL_ONE GL_ONE\n\t}\n}\n"
    "map/screen\n{\n\tcull none\n\t{\n\t\tstage screenMap\n\t\tmap images/screen.tga\n\t}\n}\n"
    "map/portal\n{\n\tcull none\n\t{\n\t\tstage portalMap\n\t\tmap images/portal.tga\n\t}\n}\n")


def quad(material, corners, fog=None):
    s = "face 0 %d 4 %s 6 0 1 2 0 2 3\n" % (material, " ".join("%g %g %g" % c for c in corners))
    return s + ("fognum %d\n" % fog if fog is not None else "")


def room(materials, fogged_wall=None):
    """Six wall brushes and faces of the room -512..512 x -512..512 x 0..512;
    materials[k] is wall k's material index."""
    lines = rr.room_brushes(materials)
    lines += [quad(materials[k], w, 0 if k == fogged_wall else None) for k, w in enumerate(rr.ROOM_WALLS)]
    return lines


def sky_description(global_fog):
    lines = ["material map/sky 4 0\n", "material map/globalfog 0 64\n"] + room([0] * 6)
    if global_fog:
        lines.append("fog map/globalfog -1 -1\n")
    return "".join(lines)


def stage_description():
    lines = ["material map/wall%d 0 1\n" % i for i in range(6)]
    lines += ["material map/fog 0 64\n", "material map/haze 0 0\n", "material map/screen 0 0\n",
              "material map/portal 0 0\n"]
    lines += room(list(range(6)), fogged_wall=1)
    # the fog brush (number 6) fills the room's -x part; no side bounds it visibly
    lines += ["brush 0 6 -512 -512 0 -128 512 512\n", "fog map/fog 6 -1\n"]
    x = 0
    lines += [quad(7, [(x, 204, 160), (x, 24, 160), (x, 24, 352), (x, 204, 352)]),
              quad(8, [(x, -24, 160), (x, -204, 160), (x, -204, 352), (x, -24, 352)]),
              quad(9, [(x, 96, 40), (x, -96, 40), (x, -96, 130), (x, 96, 130)])]
    return "".join(lines)


def frame(name, eye, yaw=0, pitch=0):
    return ["begin", "view %g %g %g %g %g" % (eye + (yaw, pitch)), "scene 0", "cmd screenshot " + name, "end"]


class SkyAndSpecialStages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="sky-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        for name, text in (("sky", sky_description(False)), ("skyfog", sky_description(True)),
                           ("stages", stage_description())):
            desc = os.path.join(cls.tmp, name + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", name + ".bsp")], check=True, timeout=60)
        for suffix, rgb in zip(FACE_SUFFIXES, FACES):
            h.write_flat_tga(os.path.join(cls.files, "env", "sky_%s.tga" % suffix), 8, 8, rgb)
        h.write_flat_tga(os.path.join(cls.files, "images", "flatnormal.tga"), 8, 8, FLAT_NORMAL)
        h.write_flat_tga(os.path.join(cls.files, "images", "screen.tga"), 8, 8, SCREEN_IMAGE)
        h.write_flat_tga(os.path.join(cls.files, "images", "portal.tga"), 8, 8, PORTAL_IMAGE)
        axes = []
        for k, (yaw, pitch) in enumerate(AXES):
            axes += frame("axis%d" % k, (0, 0, 256), yaw, pitch)
        logged_sky = ["set r_logFile 1"] + frame("logged", (0, 0, 256)) + ["set r_logFile 0"]
        cls.runs = {}
        cls.runs["sky"], cls.sky_markers = cls.run_map("sky", axes + logged_sky, markers="sky")
        cls.runs["fastsky"], cls.fastsky_markers = cls.run_map("sky", axes + logged_sky, settings=["set r_fastsky 1"],
                                                               markers="fastsky")
        cls.runs["fastsky-fog"], _ = cls.run_map("skyfog", axes, settings=["set r_fastsky 1"])
        cls.runs["stages"], cls.markers = cls.run_map(
            "stages", frame("stages", STAGE_EYE) + frame("fog", FOG_EYE, 180) + ["set r_logFile 1"] +
            frame("logged", STAGE_EYE) + frame("loggedfog", FOG_EYE, 180) + ["set r_logFile 0"], markers="stages")

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, name, frames, settings=(), markers=None):
        """One host run over the map; with markers, also the GL log markers it wrote."""
        home = tempfile.mkdtemp(dir=cls.tmp)
        h.seed_startup_images(home)
        shutil.copytree(cls.files, home, dirs_exist_ok=True)
        with open(os.path.join(home, "scripts", "sky.shader"), "w") as f:
            f.write(sky_materials() + STAGE_MATERIALS)
        e = dict(cls.env)
        marker_file = os.path.join(cls.tmp, "markers-%s.txt" % markers)
        if markers:
            e.update(h.glmarker_env(marker_file))
        steps = list(settings) + START + ["world maps/%s.bsp" % name, "endreg"] + list(frames) + ["shutdown 1"]
        res = h.run_host(steps, display=cls.x.display, env=e, home=home)
        text = ""
        if markers and os.path.exists(marker_file):
            with open(marker_file) as f:
                text = f.read()
        return res, text

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn(" loaded\n", res.out)
        return res

    def mean(self, res, shot, box):
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-%s.tga" % shot))
        self.assertEqual((w, hgt), (320, 240))
        return h.region_mean(pixel, box)

    def assert_near(self, got, want, what):
        self.assertTrue(h.near(got, want, TOL), "%s is %s, expected %s" % (what, got, want))

    def test_each_axis_shows_its_box_face_with_clouds_on_all_but_the_side_below(self):
        res = self.run_of("sky")
        cloud = byte(CLOUD)
        seen = []
        for k, face in enumerate(FACES):
            add = cloud if k != 5 else 0
            want = tuple(min(255, c + add) for c in face)
            got = self.mean(res, "axis%d" % k, CENTRE)
            self.assert_near(got, want, "axis %d (%s)" % (k, FACE_SUFFIXES[k]))
            seen.append(tuple(round(c) for c in got))
        self.assertEqual(len(set(seen)), 6, seen)

    def test_fast_sky_shows_the_clear_colour_or_the_global_fog(self):
        fog = tuple(byte(v) for v in GLOBAL_FOG)
        for run, want in (("fastsky", FASTSKY), ("fastsky-fog", fog)):
            res = self.run_of(run)
            for k in range(6):
                self.assert_near(self.mean(res, "axis%d" % k, CENTRE), want, "%s axis %d" % (run, k))

    def test_a_fogged_wall_lies_between_its_colour_and_the_fog(self):
        res = self.run_of("stages")
        got = self.mean(res, "fog", CENTRE)
        wall, fog = WALLS[1], tuple(byte(v) for v in FOG_COLOUR)
        for c in range(3):
            lo, hi = min(wall[c], fog[c]), max(wall[c], fog[c])
            self.assertTrue(lo - TOL <= got[c] <= hi + TOL, "channel %d of %s outside %s..%s" % (c, got, wall, fog))
        # well inside the span: neither the bare wall nor the fog alone
        self.assertGreater(max(abs(got[c] - wall[c]) for c in range(3)), 20, got)
        self.assertGreater(max(abs(got[c] - fog[c]) for c in range(3)), 20, got)

    def test_heat_haze_screen_and_portal_stages(self):
        res = self.run_of("stages")
        wall = WALLS[0]
        want = {"haze": tuple(min(255, 2 * c) for c in wall), "screen": SCREEN_IMAGE, "portal": PORTAL_IMAGE,
                "wall": wall}
        for shot in ("stages", "logged"):
            for name, box in STAGE_REGIONS.items():
                self.assert_near(self.mean(res, shot, box), want[name], "%s in %s" % (name, shot))

    def test_markers_name_the_renderers_that_ran(self):
        self.run_of("stages")
        for marker in ("--- Render_heatHaze ---\n", "--- Render_screen ---\n", "--- Render_portal ---\n",
                       "--- Render_fog( fogNum = 1, originalBrushNumber = 6 ) ---\n"):
            self.assertIn(marker, self.markers, self.markers[-3000:])

    def test_sky_batches_go_through_the_sky_iterator(self):
        self.run_of("sky")
        self.assertIn("--- Tess_StageIteratorSky( map/sky, ", self.sky_markers, self.sky_markers[-3000:])
        self.assertIn("--- Tess_StageIteratorSky( map/sky, ", self.fastsky_markers, self.fastsky_markers[-3000:])

if __name__ == "__main__":
    unittest.main()
