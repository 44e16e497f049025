"""Entity and light occlusion queries through the real renderer on the
software GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0), 320x240,
on a room written by tools/bspgen with an occluder wall across it at x = 0:
two box models and one light stand in front of the wall, ten boxes and one
light behind it (boxes from tools/mkmodel). The eye looks along +x at the
wall from (-384, 0, 256).
- With a non-Mesa driver class (r_glForceDriver icd, where the queries
  work) and r_dynamicEntityOcclusionCulling 1, r_dynamicLightOcclusionCulling
  1: "r_speeds 8" prints the occlusion line with the ten boxes and the light
  behind the wall culled and one query saved, and the picture equals that
  of the same frame without culling;
- r_showOcclusionQueries 1 adds the volumes in front of the wall onto the
  picture and leaves the rest alone;
- as the driver is (the Mesa class), and with r_ext_occlusion_query 0, no
  query is made (the GL log markers show the passes and no query issue)
  and the picture is unchanged.
Each host run is one process of a few frames."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as room

BUILD = os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD)
BSPGEN = os.path.join(BUILD, "tools", "bspgen")
MKMODEL = os.path.join(BUILD, "tools", "mkmodel")

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
ICD = ["set r_glForceDriver icd"]
CULLING = ["set r_dynamicEntityOcclusionCulling 1", "set r_dynamicLightOcclusionCulling 1"]
EYE = (-384, 0, 256)
WALL = (90, 90, 90)
ROOM = (40, 40, 40)
BOX = (200, 160, 40)
FRONT_BOXES = [(-200, 100, 256), (-200, -100, 256)]
BEHIND_BOXES = [(100 + 60 * (k % 5), -120 + 240 * (k // 5), 200 + 20 * k) for k in range(10)]
FRONT_LIGHT = (-150, 0, 256, 100)  # reaches the front boxes
BEHIND_LIGHT = (250, 120, 340, 64)  # reaches two boxes behind the wall
CORNER = (2, 2, 14, 14)        # screen region no volume covers
CENTRE = (150, 110, 170, 130)  # inside the front light's volume
TOL = 2
SPEEDS = re.compile(r"occlusion queries:(\d+) multi:(\d+) saved:(\d+) culled lights:(\d+) culled entities:(\d+) "
                    r"culled leafs:(\d+) response time:(-?\d+) fetch time:(-?\d+)\n")


def flat(name, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "%s\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (name, c)


MATERIALS = flat("e2e/room", ROOM) + flat("e2e/wall", WALL) + flat("models/box", BOX)


def description():
    """The closed room of renderer_room's shape (material 0) and the
    occluder wall across it at x = 0 (material 1)."""
    lines = ["material e2e/room 0 1\n", "material e2e/wall 0 1\n"]
    lines += room.room_brushes([0] * 6) + [room.face(0, w) for w in room.ROOM_WALLS]
    occluder = [(0, -512, 0), (0, 512, 0), (0, 512, 512), (0, -512, 512)]
    lines.append(room.face(1, occluder))
    return "".join(lines)


def scene_frame(shot=None):
    steps = ["begin", "view %g %g %g 0" % EYE]
    steps += ["place 2 %g %g %g" % p for p in FRONT_BOXES + BEHIND_BOXES]
    steps += ["lightat %g %g %g %g" % FRONT_LIGHT, "lightat %g %g %g %g" % BEHIND_LIGHT, "scene 0"]
    if shot:
        steps.append("cmd screenshot " + shot)
    return steps + ["end"]


class OcclusionQueries(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="occlusion-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "map.txt")
        with open(desc, "w") as f:
            f.write(description())
        subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", "occluder.bsp")], check=True, timeout=60)
        subprocess.run([MKMODEL, "md3", os.path.join(cls.files, "models", "box.md3")], check=True, timeout=60)
        frames = scene_frame() + scene_frame() + ["set r_speeds 8"] + scene_frame() + scene_frame("plain") + \
            scene_frame() + ["set r_speeds 0", "set r_logFile 1"] + scene_frame() + ["set r_logFile 0"]
        shown = ["set r_showOcclusionQueries 1"] + scene_frame() + scene_frame("shown")
        cls.runs = {
            "icd": cls.run_map(ICD + CULLING, frames + shown, "icd"),
            "icd-off": cls.run_map(ICD, frames, "icd-off"),
            "mesa": cls.run_map(CULLING, frames, "mesa"),
            "no-queries": cls.run_map(ICD + CULLING + ["set r_ext_occlusion_query 0"], frames, "no-queries"),
            "nodes": cls.run_map(ICD + ["set r_dynamicBspOcclusionCulling 1"], frames, "nodes"),
        }

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, settings, frames, name):
        home = h.scene_home(cls.tmp, cls.files, "occlusion.shader", MATERIALS)
        steps = list(settings) + START + ["world maps/occluder.bsp", "model models/box.md3", "endreg"] + \
            list(frames) + ["shutdown 1"]
        return h.run_host_marked(steps, os.path.join(cls.tmp, "markers-%s.txt" % name),
                                 display=cls.x.display, env=cls.env, home=home)

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("world maps/occluder.bsp loaded\n", res.out)
        self.assertIn("model models/box.md3 2\n", res.out)  # after the world
        return res

    def speeds(self, res):
        lines = SPEEDS.findall(res.out)
        self.assertGreaterEqual(len(lines), 2, res.out[-3000:])
        # the last full frame with r_speeds 8 (each line reports the frame before it)
        q, multi, saved, lights, entities, leafs, response, fetch = (int(v) for v in lines[-1])
        return {"queries": q, "multi": multi, "saved": saved, "lights": lights, "entities": entities}

    def picture(self, res, shot):
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-%s.tga" % shot))
        self.assertEqual((w, hgt), (320, 240))
        return pixel

    def assert_same_picture(self, a, b, what):
        worst = 0
        for y in range(0, 240, 2):
            for x in range(0, 320, 2):
                pa, pb = a(x, y), b(x, y)
                worst = max(worst, max(abs(pa[c] - pb[c]) for c in range(3)))
        self.assertLessEqual(worst, TOL, what)

    def test_speeds_line_counts_what_the_wall_hides(self):
        got = self.speeds(self.run_of("icd"))
        # boxes sort near to far: the two in front lead a batch of ten, which
        # is visible and tested box by box (eight hidden); the last two
        # behind share a hidden batch that spares one query; the light
        # behind the wall is hidden
        self.assertEqual(got["entities"], 10, got)
        self.assertEqual(got["lights"], 1, got)
        self.assertEqual(got["saved"], 1, got)
        self.assertEqual(got["multi"], 3, got)
        self.assertEqual(got["queries"], 3 + 10 + 2, got)

    def test_culling_leaves_the_picture_unchanged(self):
        culled, plain = self.run_of("icd"), self.run_of("icd-off")
        self.assertEqual(self.speeds(plain)["queries"], 0)
        a, b = self.picture(culled, "plain"), self.picture(plain, "plain")
        self.assert_same_picture(a, b, "culled against unculled")
        # the front boxes are there
        x, y = 160 - 100 / 184.0 * 160, 120
        self.assertTrue(h.near(a(int(x), int(y)), BOX, 12), a(int(x), int(y)))

    def test_shown_volumes_are_added_in_front_of_the_wall(self):
        res = self.run_of("icd")
        plain, shown = self.picture(res, "plain"), self.picture(res, "shown")
        self.assertTrue(h.near(h.region_mean(shown, CORNER), h.region_mean(plain, CORNER), TOL))
        before, after = h.region_mean(plain, CENTRE), h.region_mean(shown, CENTRE)
        self.assertGreater(sum(after) - sum(before), 90, (before, after))

    def test_markers_show_the_passes_and_their_queries(self):
        res = self.run_of("icd")
        for marker in ("--- RB_RenderEntityOcclusionQueries ---\n", "--- IssueEntityMultiOcclusionQueries ---\n",
                       "--- IssueEntityOcclusionQuery ---\n", "--- GetEntityOcclusionQueryResult ---\n",
                       "--- RB_RenderLightOcclusionQueries ---\n", "--- IssueLightMultiOcclusionQueries ---\n",
                       "--- IssueLightOcclusionQuery ---\n", "--- GetLightOcclusionQueryResult ---\n"):
            self.assertIn(marker, res.markers, res.markers[-2000:])

    def test_without_usable_queries_none_is_made_and_the_picture_is_the_same(self):
        # the Mesa class as the driver is, and a non-Mesa class told to ignore the queries
        plain = self.run_of("icd-off")
        for name in ("mesa", "no-queries"):
            res = self.run_of(name)
            got = self.speeds(res)
            self.assertEqual((got["queries"], got["entities"], got["lights"]), (0, 0, 0), (name, got))
            self.assertIn("--- RB_RenderEntityOcclusionQueries ---\n", res.markers, res.markers[-2000:])
            self.assertIn("--- RB_RenderLightOcclusionQueries ---\n", res.markers)
            self.assertNotIn("OcclusionQuery ---", res.markers, name)
            self.assertNotIn("MultiOcclusionQueries ---", res.markers, name)
            self.assert_same_picture(self.picture(res, "plain"), self.picture(plain, "plain"), name)


    def test_world_node_culling_draws_the_boxes_and_leaves_the_picture_unchanged(self):
        # the world walk tests node boxes in queries of their own (a fresh
        # query name is a query object only once begun): a box that drew
        # nothing would hide its node, and the room would vanish
        nodes, plain = self.run_of("nodes"), self.run_of("icd-off")
        self.assertIn("--- R_CoherentHierachicalCulling ---", nodes.markers)
        self.assert_same_picture(self.picture(nodes, "plain"), self.picture(plain, "plain"),
                                 "world node culling against none")


if __name__ == "__main__":
    unittest.main()
