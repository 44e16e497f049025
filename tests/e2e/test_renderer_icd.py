"""The renderer's screenshot, scene, world, batch and sky tests once more with the driver class
forced to "integrated" (`+set r_glForceDriver icd`): llvmpipe is classed
Mesa, which switches off occlusion queries, packed depth-stencil and other
paths; forced, those paths run on the same software GL."""
import unittest

import renderer_harness

# the hook replaces the harness's own steps: GL errors stay fatal here as in every renderer script
renderer_harness.EXTRA_STEPS = ["set r_glForceDriver icd", "set r_ignoreGLErrors 0"]

import test_renderer_batches  # noqa: E402
import test_renderer_scene  # noqa: E402
import test_renderer_screenshots  # noqa: E402
import test_renderer_sky  # noqa: E402
import test_renderer_world  # noqa: E402


def load_tests(loader, tests, pattern):
    # unittest runs each module's own set-up (its Xvfb) around its tests
    suite = unittest.TestSuite()
    for module in (test_renderer_screenshots, test_renderer_scene, test_renderer_world, test_renderer_batches,
                   test_renderer_sky):
        suite.addTests(loader.loadTestsFromModule(module))
    suite.addTests(loader.loadTestsFromTestCase(ForcedClass))
    return suite


class ForcedClass(unittest.TestCase):
    def test_the_class_is_forced(self):
        with renderer_harness.Xvfb() as x:
            res = renderer_harness.run_host(["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"],
                                            display=x.display)
            renderer_harness.cleanup(res)
        self.assertIn("User has forced graphics driver class 'integrated'\n", res.out)
        self.assertRegex(res.out, r"registration: ok .* driver 0 ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
