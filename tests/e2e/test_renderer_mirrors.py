"""Mirrors drawn through the real renderer on the software GL under Xvfb, with
GL errors fatal (r_ignoreGLErrors 0), 320x240, on the map of mirror_room.py
(written by tools/bspgen) and a mirror model (tools/mkmodel md3quad). A view
renders at most one nested mirror view: the first portal-sorted surface that
its off-screen test keeps. A mirror's pixels show the nested view's picture
there (black before any nested view), so each probe reads which view was
rendered. One host process per case, so that no view image is left over:
- face: the eye looks at the face mirror; the grid mirror, sorted first,
  faces away: the face mirror's view is rendered (the -x wall in it);
- grid: from the other side the grid mirror takes the view (the +x wall),
  though the back mirror, sorted after it, is in sight too;
- model: a mirror model turned to face the eye at 45 degrees (its material
  sorts before the map's), tessellated on the processor, and the same model
  drawn from its own buffers: each takes the view, which shows the -y wall
  where the face mirror's view would show the -x wall;
- portal: the eye before the portal surface, its entity's camera behind the
  eye: the portal's view is rendered (the +x wall in it);
- model away: two processor-tessellated mirror models, one facing away
  from the eye, one facing it but beside the view (its bounds reach into
  the view, its square does not): neither takes the view, the face mirror
  after them in the order does.
The back mirror behind the eye never reaches the test: the world walk
culls it."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest
import math

import renderer_harness as h
import mirror_room as mr

BUILD_TOOLS = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools")
W, H = 320, 240
TOL = 4
EYE_WEST = (-384, 0, 256)   # looking +x at the face mirror
EYE_EAST = (384, -364, 256)  # looking -x at the grid mirror
# The mirror model in sight, turned to face the eye at 45 degrees; facing
# away; beside the view: each where no other mirror stands in the nested
# view its probe looks into.
MODEL_AT, MODEL_YAW = (-100, -96, 256), 225
MODEL_AWAY_AT = (-100, -96, 256)
# beside the view: its bounds reach into the view, its square lies wholly
# beyond the left edge (facing the eye)
MODEL_BESIDE_AT = (-100, 340, 256)
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_gamma 1", "api 10", "register",
         "model models/mirrorquad.md3", "world maps/mirrors.bsp", "endreg"]


def screen_point(eye, yaw, p):
    """Window pixel (from the top left) of a world point seen from eye along
    yaw (no pitch), 90 degrees both ways."""
    a = math.radians(yaw)
    f, l = (math.cos(a), math.sin(a)), (-math.sin(a), math.cos(a))
    d = [q - e for q, e in zip(p, eye)]
    depth = d[0] * f[0] + d[1] * f[1]
    return (W / 2 - (d[0] * l[0] + d[1] * l[1]) / depth * W / 2, H / 2 - d[2] / depth * H / 2)


def inner_box(eye, yaw, corners, margin=6):
    """The screen box of the points, shrunk by margin pixels."""
    pts = [screen_point(eye, yaw, c) for c in corners]
    x0, x1 = min(p[0] for p in pts), max(p[0] for p in pts)
    y0, y1 = min(p[1] for p in pts), max(p[1] for p in pts)
    return (int(x0) + margin, int(y0) + margin, int(x1) - margin, int(y1) - margin)


def upright(x, ys, zs):
    return [(x, y, z) for y in ys for z in zs]


def model_corners(at, yaw, half=32):
    a = math.radians(yaw)
    left = (-math.sin(a), math.cos(a))
    return [(at[0] + s * half * left[0], at[1] + s * half * left[1], at[2] + t * half) for s in (-1, 1) for t in (-1, 1)]


FACE_BOX = inner_box(EYE_WEST, 0, upright(mr.FACE_X, mr.FACE_Y, (mr.Z0, mr.Z1)))
GRID_BOX = inner_box(EYE_EAST, 180, upright(mr.GRID_X, mr.GRID_Y, (mr.Z0, mr.Z1)))
MODEL_BOX = inner_box(EYE_WEST, 0, model_corners(MODEL_AT, MODEL_YAW), margin=5)
# a part of the portal's screen box where its view shows the +x wall
PORTAL_PROBE = (100, 90, 138, 104)
WEST_WALL, EAST_WALL, SOUTH_WALL = mr.WALLS[1], mr.WALLS[0], mr.WALLS[3]


def scene(eye, yaw, extra=()):
    return ["begin", "view %g %g %g %g" % (eye + (yaw,))] + mr.MIRROR_ENTITIES + list(extra) + [
        "scene 0", "cmd screenshot shot", "end", "shutdown 1"]


MODEL_PORTAL = "portal %g %g %g %g %g %g" % (MODEL_AT + MODEL_AT)
MODEL_AWAY_PORTAL = "portal %g %g %g %g %g %g" % (MODEL_AWAY_AT + MODEL_AWAY_AT)
MODEL_BESIDE_PORTAL = "portal %g %g %g %g %g %g" % (MODEL_BESIDE_AT + MODEL_BESIDE_AT)
CASES = {
    "face": ([], scene(EYE_WEST, 0)),
    "grid": ([], scene(EYE_EAST, 180)),
    "model": (["set r_vboModels 0"], scene(EYE_WEST, 0, [MODEL_PORTAL, "place 1 %g %g %g yaw %g" % (MODEL_AT + (MODEL_YAW,))])),
    "model-buffers": (["set r_vboModels 1"], scene(EYE_WEST, 0, [MODEL_PORTAL,
                                                                "place 1 %g %g %g yaw %g" % (MODEL_AT + (MODEL_YAW,))])),
    "portal": ([], ["begin", "view 100 0 256 0", "portal %g %g %g -256 0 256 0" % mr.PORTAL_ORIGIN, "scene 0", "cmd screenshot shot",
                    "end", "shutdown 1"]),
    "model-away": (["set r_vboModels 0"], scene(EYE_WEST, 0, [
        MODEL_AWAY_PORTAL, "place 1 %g %g %g yaw 0" % MODEL_AWAY_AT,
        MODEL_BESIDE_PORTAL, "place 1 %g %g %g yaw 270" % MODEL_BESIDE_AT])),
}


class Mirrors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="mirrors-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "mirrors.txt")
        with open(desc, "w") as f:
            f.write(mr.description())
        subprocess.run([os.path.join(BUILD_TOOLS, "bspgen"), desc, os.path.join(cls.files, "maps", "mirrors.bsp")],
                       check=True, timeout=60)
        subprocess.run([os.path.join(BUILD_TOOLS, "mkmodel"), "md3quad",
                        os.path.join(cls.files, "models", "mirrorquad.md3"), mr.MODEL_MATERIAL], check=True, timeout=60)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(cls.run_case, settings, steps) for name, (settings, steps) in CASES.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_case(cls, settings, steps):
        home = h.scene_home(cls.tmp, cls.files, "mirrors.shader", mr.MATERIALS)
        return h.run_host(list(settings) + START + steps, display=cls.x.display, env=cls.env, home=home)

    def mean(self, case, box):
        res = self.runs[case]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("world maps/mirrors.bsp loaded\n", res.out)
        self.assertIn("model models/mirrorquad.md3 1\n", res.out)
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-shot.tga"))
        self.assertEqual((w, hgt), (W, H))
        return h.region_mean(pixel, box)

    def assert_shows(self, case, box, want):
        got = self.mean(case, box)
        self.assertTrue(h.near(got, want, TOL), "%s: %s shows %s, expected %s" % (case, box, got, want))

    def test_the_visible_face_mirror_takes_the_view_past_an_off_screen_one(self):
        self.assert_shows("face", FACE_BOX, WEST_WALL)

    def test_a_visible_grid_mirror_takes_the_view(self):
        self.assert_shows("grid", GRID_BOX, EAST_WALL)

    def test_a_visible_model_mirror_takes_the_view_either_way_it_is_drawn(self):
        for case in ("model", "model-buffers"):
            self.assert_shows(case, MODEL_BOX, SOUTH_WALL)

    def test_a_visible_portal_looks_from_its_camera(self):
        # the camera behind the eye looks back along +x at the +x wall;
        # the portal itself fills the middle of the screen
        self.assert_shows("portal", PORTAL_PROBE, EAST_WALL)

    def test_a_model_mirror_facing_away_leaves_the_view_to_the_face_mirror(self):
        self.assert_shows("model-away", FACE_BOX, WEST_WALL)


if __name__ == "__main__":
    unittest.main()
