"""Vertex, index and frame buffer objects on a real GL context (Mesa's
software rasteriser under a private Xvfb) with GL errors fatal
(r_ignoreGLErrors 0): the forward start-up set, the same set with shadow
maps after a restart that keeps the window, and the deferred set when the
driver class is forced; every frame buffer complete; "vbolist" shows the
streaming buffers and the unit cube. Two host runs, three renderer starts."""
import re
import unittest

from renderer_harness import Xvfb, cleanup, run_host

START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
SHADOW_MAPS = ["_shadowMap%d" % i for i in range(5)] + ["_sunShadowMap%d" % i for i in range(5)]
START_BUFFERS = ("tessVertexArray_VBO", "unitCube_VBO", "tessVertexArray_IBO", "unitCube_IBO")


def frame_buffers(listing):
    """(index, width, height, name) of every line of an "fbolist"."""
    return [(int(m.group(1)), int(m.group(2)), int(m.group(3)), m.group(4))
            for m in re.finditer(r"^ +(\d+): +(\d+) +(\d+) (\S+)$", listing, re.M)]


class Buffers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Xvfb()
        cls.x.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def run_steps(self, steps):
        res = run_host(steps, display=self.x.display)
        cleanup(res)
        self.assertEqual(res.status, 0, res.out[-3000:])
        self.assertNotIn("R_CheckFBO:", res.out)
        self.assertNotIn("FATAL", res.out)
        return res

    def test_forward_set_then_shadow_maps_after_a_restart(self):
        res = self.run_steps(START + ["cmd fbolist", "cmd vbolist", "shutdown 0", "set cg_shadows 2", "register",
                                      "cmd fbolist", "cmd vbolist", "shutdown 1"])
        self.assertNotIn("Deferred Shading enabled", res.out)
        first = frame_buffers(res.step_output("cmd fbolist"))
        names = [f[3] for f in first]
        self.assertIn("_deferredRender", names)
        self.assertNotIn("_geometricRender", names)
        for name in SHADOW_MAPS:
            self.assertNotIn(name, names)
        self.assertEqual([f[0] for f in first], list(range(len(first))))
        self.assertIn(" %d FBOs\n" % len(first), res.step_output("cmd fbolist"))
        # the 320 x 240 window: the HDR target at window size, the quarter targets at 80 x 60
        sizes = {f[3]: (f[1], f[2]) for f in first}
        self.assertEqual(sizes["_deferredRender"], (320, 240))
        self.assertEqual(sizes["_downScale_quarter"], (80, 60))
        self.assertEqual(sizes["_downScale_64x64"], (64, 64))

        vbos = res.step_output("cmd vbolist")
        for name in START_BUFFERS:
            self.assertRegex(vbos, r"\n\d+\.\d\d MB %s\n" % name)
        self.assertIn("1.67 MB tessVertexArray_VBO\n", vbos)
        self.assertIn("0.22 MB tessVertexArray_IBO\n", vbos)
        self.assertIn(" 2 total VBOs\n", vbos)
        self.assertIn(" 2 total IBOs\n", vbos)

        # after the restart: the shadow maps between the occlusion and the portal targets
        second_listing = res.out[res.out.rfind("== cmd fbolist"):]
        second = [f[3] for f in frame_buffers(second_listing[:second_listing.find("== cmd vbolist")])]
        self.assertEqual(second[2:2 + len(SHADOW_MAPS)], SHADOW_MAPS)
        self.assertEqual(second[0], "_deferredRender")
        self.assertEqual(len(second), len(names) + len(SHADOW_MAPS))
        second_vbos = res.out[res.out.rfind("== cmd vbolist"):]
        self.assertIn(" 2 total VBOs\n", second_vbos)

    def test_deferred_set_on_a_forced_driver_class(self):
        res = self.run_steps(["set r_glForceDriver icd", "set r_deferredShading 1", "set cg_shadows 2"] + START +
                             ["cmd fbolist", "shutdown 1"])
        self.assertIn("Deferred Shading enabled\n", res.out)
        names = [f[3] for f in frame_buffers(res.step_output("cmd fbolist"))]
        self.assertEqual(names[0], "_geometricRender")
        self.assertNotIn("_deferredRender", names)
        for name in SHADOW_MAPS:
            self.assertEqual(names.count(name), 1, name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
