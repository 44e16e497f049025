"""Skeletal animations through the renderer's interface on a real GL
context: the host program registers the project's canonical MD5 mesh and
its ten-frame animation, asks for the frame count and rate and builds
skeletons of the first and last frames, checked against the mesh."""
import os
import re
import subprocess
import tempfile
import unittest

from renderer_harness import BUILD, Xvfb, cleanup, run_host

MKSKEL = os.path.join(BUILD, "tools", "mkskel")
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"]


class Md5Animation(unittest.TestCase):
    def test_frames_rate_and_skeletons(self):
        home = tempfile.mkdtemp(prefix="refskel-")
        os.makedirs(os.path.join(home, "models", "md5"))
        for kind, name in (("md5mesh", "models/md5/body.md5mesh"), ("md5anim", "models/md5/walk.md5anim")):
            subprocess.run([MKSKEL, kind, os.path.join(home, name)], check=True, timeout=30)
        with Xvfb() as x:
            run = run_host(START + ["model models/md5/body.md5mesh", "anim models/md5/walk.md5anim",
                                    "anim models/md5/walk.md5anim", "shutdown 1", "leakcheck"],
                           display=x.display, home=home)
            self.assertEqual(run.status, 0, run.out)
            anim = run.step_output("anim models/md5/walk.md5anim")
            self.assertRegex(anim, r"anim models/md5/walk.md5anim [1-9][0-9]* frames 10 rate 24\n")
            handle = int(anim.split()[2])
            self.assertEqual(run.out.count("anim models/md5/walk.md5anim %d frames 10 rate 24\n" % handle), 2)
            found = re.search(r"^model models/md5/body\.md5mesh (-?\d+)$", run.step_output("model models/md5/body.md5mesh"),
                              re.M)
            self.assertTrue(found, run.out)
            model = int(found.group(1))
            self.assertGreater(model, 0, run.out)
            steps = ["skeleton %d 0 0 0" % handle, "skeleton %d 9 9 0" % handle, "skeleton %d -5 1000 1" % handle,
                     "skeleton %d 0 9 0.5 %d" % (handle, model)]
            run2 = run_host(START + ["model models/md5/body.md5mesh", "anim models/md5/walk.md5anim"] + steps +
                            ["shutdown 1", "leakcheck"], display=x.display, home=home)
        cleanup(run2)
        self.assertEqual(run2.status, 0, run2.out)
        self.assertIn("skeleton %d 0 0 built 1 bones 2\n" % handle, run2.out)
        self.assertIn("skeleton %d 9 9 built 1 bones 2\n" % handle, run2.out)
        self.assertIn("skeleton %d -5 1000 built 1 bones 2\n" % handle, run2.out)
        self.assertIn("skeleton %d 0 9 built 1 bones 2 check 1\n" % handle, run2.out)


if __name__ == "__main__":
    unittest.main()
