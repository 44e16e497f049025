"""Vertex-animated models in a renderer started on the shipped base folder,
through the host program under a private Xvfb: a box with three coarser
detail levels lists four levels, and its tag blended half way between its
two frames sits at the mean origin with unit axes."""
import math
import os
import subprocess
import tempfile
import unittest

from renderer_harness import BUILD, Xvfb, cleanup, run_host

MKMODEL = os.path.join(BUILD, "tools", "mkmodel")
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"]


class Models(unittest.TestCase):
    def test_detail_levels_and_tags(self):
        home = tempfile.mkdtemp(prefix="refhost-")
        for name in ("box.md3", "box_1.md3", "box_2.md3", "box_3.md3"):
            subprocess.run([MKMODEL, "md3", os.path.join(home, "models", name)], check=True, timeout=60)
        with Xvfb() as x:
            run = run_host(START + ["model models/box.md3", "cmd modellist", "lerptag 1 tag_weapon 0 1 0.5",
                                    "lerptag 1 tag_weapon 0 1 0.5 -1", "lerptag 1 tag_weapon 0 1 0.5 1",
                                    "model models/box.md3", "model models/none.md3", "shutdown 1", "leakcheck"],
                           display=x.display, home=home)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        self.assertIn("model models/box.md3 1\n", run.out)
        self.assertEqual(run.out.count("model models/box.md3 1\n"), 2, run.out)
        self.assertIn("model models/none.md3 0\n", run.out)
        listing = run.step_output("cmd modellist")
        levels = [l for l in listing.splitlines() if " 'models/box.md3' LOD = " in l]
        self.assertEqual([l.split("LOD = ")[1] for l in levels], ["0", "1", "2", "3"], listing)
        self.assertEqual(listing.count("\t\t\ttagName = 'tag_weapon'\n"), 4, listing)
        self.assertIn(" 4 total models\n", listing)

        words = run.step_output("lerptag 1 tag_weapon 0 1 0.5").split()
        self.assertEqual(words[:2], ["lerptag", "0"], words)
        values = [float(w) for w in words if w[0] in "-0123456789" and "." in w]
        origin, axes = values[:3], [values[3:6], values[6:9], values[9:12]]
        self.assertAlmostEqual(origin[0], 4.0, places=3)  # frames at x 0 and 8
        self.assertAlmostEqual(origin[2], 4.0, places=3)
        for axis in axes:
            self.assertAlmostEqual(math.sqrt(sum(c * c for c in axis)), 1.0, places=3)
        h = math.sqrt(0.5)
        self.assertAlmostEqual(axes[0][0], h, places=3)
        self.assertAlmostEqual(axes[0][1], h, places=3)
        for step in ("lerptag 1 tag_weapon 0 1 0.5 -1", "lerptag 1 tag_weapon 0 1 0.5 1"):
            self.assertIn("lerptag -1 origin 0.0000 0.0000 0.0000 axis0 1.0000 0.0000 0.0000 axis1 0.0000 1.0000 "
                          "0.0000 axis2 0.0000 0.0000 1.0000\n", run.step_output(step), step)


if __name__ == "__main__":
    unittest.main()
