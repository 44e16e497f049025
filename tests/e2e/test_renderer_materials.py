"""The registered materials of a renderer started on the shipped base
folder, through the host program under a private Xvfb: the three default
light materials come from their script with a falloff stage added, the
client's "white" registers, and a name with neither text nor image answers
0 every time."""
import unittest

from renderer_harness import Xvfb, cleanup, run_host

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"]


class ShippedMaterials(unittest.TestCase):
    def test_start_up_materials(self):
        with Xvfb() as x:
            run = run_host(START + ["cmd shaderlist lights/", "shader white", "shader console",
                                    "shader nothing/here", "shader nothing/here", "shutdown 1", "leakcheck"],
                           display=x.display)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        listing = run.step_output("cmd shaderlist lights/")
        for name in ("defaultPointLight", "defaultProjectedLight", "defaultDynamicLight"):
            line = [l for l in listing.splitlines() if l.endswith(": lights/" + name)]
            self.assertEqual(len(line), 1, listing)
            self.assertTrue(line[0].startswith("2 ATTN "), line[0])
            self.assertIn(" E ", line[0])
        self.assertNotIn("(DEFAULTED)", listing)
        white = run.step_output("shader white")
        self.assertRegex(white, r"shader white [1-9][0-9]*\n")
        self.assertRegex(run.step_output("shader console"), r"shader console [1-9][0-9]*\n")
        self.assertIn("shader nothing/here 0\n", run.out)
        self.assertEqual(run.out.count("shader nothing/here 0\n"), 2, run.out)


if __name__ == "__main__":
    unittest.main()
