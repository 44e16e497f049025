"""The registered materials of a renderer started on the shipped base
folder, through the host program under a private Xvfb: the three default
light materials come from their script with a falloff stage added, the
flare and sun materials the start asks for come from theirs, the client's
"white" registers, and a name with neither text nor image answers 0 every
time. A script statement made by a template of the shipped guide file
expands into a material with the named images."""
import os
import tempfile
import unittest

from renderer_harness import Xvfb, cleanup, run_host, write_flat_tga

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"]


class ShippedMaterials(unittest.TestCase):
    def test_start_up_materials(self):
        with Xvfb() as x:
            run = run_host(START + ["cmd shaderlist lights/", "cmd shaderlist", "shader white", "shader console",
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
        # the start's own requests, each a one-stage material of its script
        for name in ("flareShader", "sun"):
            line = [l for l in run.out.splitlines() if l.endswith(": " + name)]
            self.assertEqual(len(line), 1, run.step_output("cmd shaderlist"))
            self.assertTrue(line[0].startswith("1 3D_D "), line[0])
        for missing in ("Couldn't find image file for shader flareShader", "Couldn't find image file for shader sun",
                        "no shader guide files found", "(DEFAULTED)"):
            self.assertNotIn(missing, run.out)
        white = run.step_output("shader white")
        self.assertRegex(white, r"shader white [1-9][0-9]*\n")
        self.assertRegex(run.step_output("shader console"), r"shader console [1-9][0-9]*\n")
        self.assertIn("shader nothing/here 0\n", run.out)
        self.assertEqual(run.out.count("shader nothing/here 0\n"), 2, run.out)

    def test_a_template_of_the_shipped_guide_makes_a_material(self):
        home = tempfile.mkdtemp(prefix="refhost-")
        for name in ("stone.tga", "stone_n.tga"):
            write_flat_tga(os.path.join(home, "textures", "guided", name), 8, 8, (100, 120, 140))
        os.makedirs(os.path.join(home, "scripts"))
        with open(os.path.join(home, "scripts", "guided.shader"), "w") as f:
            f.write("guide textures/guided/stone diffuseNormal ( textures/guided/stone )\n")
        with Xvfb() as x:
            run = run_host(START + ["shader textures/guided/stone", "cmd shaderlist textures/", "shutdown 1"],
                           display=x.display, home=home)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        self.assertIn("----- 'textures/guided/stone' -----", run.out)
        self.assertIn("diffuseMap textures/guided/stone.tga", run.out)
        self.assertIn("normalMap textures/guided/stone_n.tga", run.out)
        self.assertRegex(run.out, r"shader textures/guided/stone [1-9][0-9]*\n")
        listing = run.step_output("cmd shaderlist textures/")
        line = [l for l in listing.splitlines() if l.endswith(": textures/guided/stone")]
        self.assertEqual(len(line), 1, listing)
        self.assertIn("lighting_DB", line[0])


if __name__ == "__main__":
    unittest.main()
