"""A red pixel probe can be judged from its output alone: a script whose
probe misses prints the probe's found and expected values and the point it
read, and keeps the screenshot it read in the failure folder; a script whose
probes pass keeps nothing."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = textwrap.dedent("""
    import sys, unittest
    sys.path.insert(0, %(here)r)
    import renderer_harness as h

    class Probe(unittest.TestCase):
        def test_probe(self):
            h.write_flat_tga(%(tga)r, 4, 3, (10, 200, 30))
            w, hgt, pixel = h.read_tga(%(tga)r)
            self.assertTrue(h.near(pixel(2, 1), %(want)r, 4))

    unittest.main()
""")


class ProbeReport(unittest.TestCase):
    def run_probe(self, want):
        tmp = tempfile.mkdtemp(prefix="probe-report-")
        self.addCleanup(shutil.rmtree, tmp, True)
        tga = os.path.join(tmp, "shots", "korvath-flat.tga")
        script = os.path.join(tmp, "probe.py")
        with open(script, "w") as f:
            f.write(SCRIPT % {"here": HERE, "tga": tga, "want": want})
        failures = os.path.join(tmp, "failures")
        env = dict(os.environ, BR_FAILURE_DIR=failures)
        p = subprocess.run([sys.executable, script], capture_output=True, text=True, env=env, timeout=60)
        kept = sorted(os.listdir(failures)) if os.path.isdir(failures) else []
        return p, tga, failures, kept

    def test_a_missed_probe_prints_its_values_and_keeps_its_screenshot(self):
        p, tga, failures, kept = self.run_probe((10, 100, 30))
        self.assertNotEqual(p.returncode, 0, p.stderr)
        self.assertIn("missed: found (10, 200, 30), expected (10, 100, 30), tolerance 4 (image %s, last point (2, 1))"
                      % tga, p.stderr)
        self.assertIn("last pixel read: (10, 200, 30) at (2, 1) of %s" % tga, p.stderr)
        self.assertEqual(len(kept), 1, kept)
        self.assertTrue(kept[0].endswith("korvath-flat.tga"), kept)
        self.assertIn("screenshot %s kept as %s" % (tga, os.path.join(failures, kept[0])), p.stderr)
        with open(tga, "rb") as a, open(os.path.join(failures, kept[0]), "rb") as b:
            self.assertEqual(a.read(), b.read())

    def test_a_probe_that_passes_keeps_nothing(self):
        p, _, _, kept = self.run_probe((12, 198, 28))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertNotIn("pixel probes of", p.stderr)
        self.assertEqual(kept, [])


if __name__ == "__main__":
    unittest.main()
