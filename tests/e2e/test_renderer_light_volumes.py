"""The static light volume meshes through the real renderer on the software
GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0):
- on bspgen's canned room (an omni, a projected and a directional light,
  none kept from precomputed lighting) with r_precomputedLighting 0,
  "vbolist" lists "staticLightFrustum_VBO" and "staticLightFrustum_IBO" once
  per light, and the GL log shows the light debug view (r_showLightTransforms)
  and the light occlusion queries (on a driver class where they work) draw
  from them; with r_precomputedLighting 1 the precaching skips every light
  and none is listed;
- on the sunlit map of sun_scene.py (one "noradiosity" sun, kept under the
  default r_precomputedLighting 1), one pair is listed, and the sun-shadow
  split view (r_showShadowMaps 1) binds the pair in yellow over every
  split's square and draws it: yellow lines inside the squares only.
One host process per run, side by side."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import sun_scene as scene
import test_renderer_sun_shadows as sun

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")
ROOM_START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register", "world maps/room.bsp", "endreg",
              "cmd vbolist"]
ROOM_LIGHTS = 3
SPLITS = 2
NAMES = ("staticLightFrustum_VBO", "staticLightFrustum_IBO")
YELLOW_MARKER = "--- GLSL_SetUniform_Color( program = generic, color = ( 1.000, 1.000, 0.000, 1.000 ) ) ---\n"
BOUND = ("--- R_BindVBO( staticLightFrustum_VBO ) ---\n--- R_BindIBO( staticLightFrustum_IBO ) ---\n"
         "--- GL_VertexAttribPointers( staticLightFrustum_VBO ) ---\n")


def room_frame():
    return ["begin", "view -256 0 200 0", "scene 0", "end"]


class LightVolumes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="volumes-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        canned = os.path.join(cls.tmp, "canned")
        subprocess.run([BSPGEN, "--canned", canned], check=True, timeout=60, capture_output=True)
        cls.room = os.path.join(canned, "render", "room.bsp")
        cls.sun = os.path.join(cls.tmp, "sun.bsp")
        desc = os.path.join(cls.tmp, "sun.txt")
        with open(desc, "w") as f:
            f.write(scene.description())
        subprocess.run([BSPGEN, desc, cls.sun], check=True, timeout=60)
        lit = ["set r_precomputedLighting 0", "set r_glForceDriver icd", "set r_dynamicLightOcclusionCulling 1"]
        jobs = {
            "lit": (cls.room, lit + ROOM_START + ["set r_logFile 1", "set r_showLightTransforms 1"] + room_frame()),
            "precomputed": (cls.room, ["set r_precomputedLighting 1"] + ROOM_START + room_frame()),
            "sun": (cls.sun, ["set cg_shadows 3", "set r_parallelShadowSplits %d" % SPLITS] + sun.START +
                    ["api 10", "register", "world maps/sun.bsp", "endreg", "cmd vbolist", "set r_logFile 1",
                     "set r_showShadowMaps 1"] + sun.frames("maps", scene.NEAR_VIEW, 1)),
        }
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(cls.run_map, name, *job) for name, job in jobs.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, name, bsp, steps):
        home = tempfile.mkdtemp(dir=cls.tmp)
        h.seed_startup_images(home)
        os.makedirs(os.path.join(home, "maps"))
        shutil.copy(bsp, os.path.join(home, "maps", os.path.basename(bsp)))
        h.write_flat_tga(os.path.join(home, "images", "sungrey.tga"), 8, 8, scene.DIFFUSE)
        with open(os.path.join(home, "scripts", "sun.shader"), "w") as f:
            f.write(scene.MATERIALS)
        res = h.run_host_marked(steps + ["shutdown 1"], os.path.join(cls.tmp, "markers-%s.txt" % name),
                                display=cls.x.display, env=cls.env, home=home)
        return res, res.markers

    def run_of(self, name):
        res, markers = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        return res, markers

    def listed(self, res):
        vbos = res.step_output("cmd vbolist")
        self.assertIn("tessVertexArray_VBO\n", vbos)
        return [sum(1 for line in vbos.splitlines() if line.endswith(" MB " + n)) for n in NAMES]

    def test_one_pair_per_light_the_precaching_keeps(self):
        self.assertEqual(self.listed(self.run_of("lit")[0]), [ROOM_LIGHTS, ROOM_LIGHTS])
        self.assertEqual(self.listed(self.run_of("precomputed")[0]), [0, 0])
        self.assertEqual(self.listed(self.run_of("sun")[0]), [1, 1])

    def test_debug_view_and_occlusion_queries_draw_from_the_static_buffers(self):
        _, markers = self.run_of("lit")
        frame = markers[markers.rfind("--- RB_DrawView ---"):]
        debug = frame[frame.find("--- RB_RenderDebugUtils ---\n"):]
        self.assertGreaterEqual(frame.find("--- RB_RenderDebugUtils ---\n"), 0, frame[-3000:])
        # every light of the view with interactions, each from its buffers:
        # no volume is built in the batch
        self.assertGreaterEqual(debug.count(BOUND), 1, debug[:3000])
        self.assertNotIn("--- Tess_AddQuadStampExt2 ---\n", debug)
        queries = frame[frame.find("--- RB_RenderLightOcclusionQueries ---\n"):frame.find("--- RB_RenderDebugUtils ---\n")]
        self.assertIn("--- RB_RenderLightOcclusionQueries ---\n", queries)
        self.assertIn(BOUND, queries, queries[:3000])

    def test_split_view_binds_the_static_buffers_in_yellow_and_draws_them(self):
        res, markers = self.run_of("sun")
        frame = markers[markers.rfind("--- RB_DrawView ---"):]
        self.assertEqual(frame.count(YELLOW_MARKER + BOUND), SPLITS + 1, frame[-3000:])
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-maps.tga"))
        yellow = [0] * (SPLITS + 1)
        outside = 0
        for y in range(hgt):
            above = hgt - 1 - y
            for x in range(w):
                r, g, b = pixel(x, y)
                if r < 200 or g < 200 or b > 80:
                    continue
                k = x // sun.MAP_STEP
                inside = sun.MAP_BOTTOM <= above < sun.MAP_BOTTOM + sun.MAP_SIDE and x - k * sun.MAP_STEP < sun.MAP_SIDE
                if inside and k <= SPLITS:
                    yellow[k] += 1
                else:
                    outside += 1
        # the volume's edges show where they fall inside a split's
        # projection (here the last split's), and nowhere but the squares
        self.assertEqual(outside, 0)
        self.assertGreater(sum(yellow), 20, yellow)


if __name__ == "__main__":
    unittest.main()
