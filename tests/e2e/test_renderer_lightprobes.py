"""The light passes' probe GLSL texts (tests/refhost/glsl-probe forwardLighting
and shadowFill, packed by tools/mkpack and searched before the shipped files)
on the software GL under Xvfb, with GL errors fatal: every permutation of the
forward light programs and the shadow fill builds in both prologues and with
every shadow technique, and the host's shadow pictures show what the probes
promise: the light colour (white) beside the caster and a quarter of it
behind it for the projected light and the +z face of an omni light, and the
sun's third split coded blue, a quarter bright in the caster's shadow. The
shipped texts likewise build and darken the receiver behind the caster under
the GL3 prologue with the techniques the programs' own script checks only
under "#version 120"."""
import os
import re
import shutil
import tempfile
import unittest

import renderer_harness as h

START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
PROLOGUES = {"120": [], "GL3": ["set r_glForceDriver opengl3"]}
COUNTS = {"forwardLighting_omniXYZ": 72, "forwardLighting_projXYZ": 72, "forwardLighting_directionalSun": 72,
          "shadowFill": 24}
TOL = 3
LIT, SHADOWED = 255, 64  # u_LightColor white, and a quarter of it
# the scene of the host's shadow pictures: a caster between the light and a
# receiver seen straight on; points in its shadow and beside it
NEAR_LIGHT = ([(160, 150), (190, 170), (140, 130)], [(160, 90), (220, 150), (100, 150), (160, 200), (40, 120)])
SUN = ([(160, 135), (170, 145), (145, 125)], [(160, 105), (200, 135), (190, 170), (40, 120)])
SUN_SPLIT = (0, 0, 1)  # the receiver's view depth lies in the third split: blue


def counts_of(out):
    return dict((m.group(2), int(m.group(1)))
                for m in re.finditer(r"^\.\.\.compiled (\d+) (\S+) shader permutations in ", out, re.M))


def picture_of(out, name, x, y):
    line = [l for l in out.splitlines() if l.startswith("glsl picture %s %d %d " % (name, x, y))]
    assert line, (name, x, y)
    w = line[0].split()
    assert w[5] == "ok", line
    return tuple(int(v) for v in w[6:9])


class LightProbes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="lightprobes-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"), h.LIGHT_PROBED_PROGRAMS)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_host(self, steps, probe_pack=True):
        home = tempfile.mkdtemp(dir=self.tmp)
        h.seed_startup_images(home)
        if probe_pack:
            shutil.copy(self.pack, os.path.join(home, "zz-probe.pk3"))
        res = h.run_host(steps, display=self.x.display, env=self.env, home=home)
        self.addCleanup(h.cleanup, res)
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to"):
            self.assertNotIn(bad, res.out, res.out[max(0, res.out.find(bad) - 1500):res.out.find(bad) + 200])
        return res

    def test_probes_build_every_permutation_and_show_light_shadow_and_split(self):
        cases = {"shadow": NEAR_LIGHT, "shadowOmni": NEAR_LIGHT, "sun": SUN}
        runs = [("none", "120", 1), ("ESM", "120", 3), ("VSM", "120", 5), ("EVSM", "120", 6),
                ("none", "GL3", 1), ("ESM", "GL3", 2), ("VSM", "GL3", 4), ("EVSM", "GL3", 6)]
        for technique, prologue, shadows in runs:
            with self.subTest(technique=technique, prologue=prologue):
                pictures = [] if shadows == 1 else ["glsl picture %s %d %d" % ((case,) + p)
                                                    for case, (behind, beside) in cases.items()
                                                    for p in behind + beside]
                out = self.run_host(PROLOGUES[prologue] + ["set cg_shadows %d" % shadows] + START + pictures).out
                counts = counts_of(out)
                self.assertEqual({n: counts.get(n) for n in COUNTS}, COUNTS)
                if not pictures:
                    continue
                for case, (behind, beside) in cases.items():
                    colour = SUN_SPLIT if case == "sun" else (1, 1, 1)
                    for points, level in ((behind, SHADOWED), (beside, LIT)):
                        for x, y in points:
                            got = picture_of(out, case, x, y)
                            want = tuple(c * level for c in colour)
                            for a, b in zip(got, want):
                                self.assertLessEqual(abs(a - b), TOL, (case, x, y, got, want))

    def test_shipped_texts_darken_behind_the_caster_under_the_gl3_prologue(self):
        cases = {"shadow": NEAR_LIGHT, "shadowOmni": NEAR_LIGHT, "sun": SUN}
        pictures = ["glsl picture %s %d %d" % ((case,) + p) for case, (behind, beside) in cases.items()
                    for p in behind + beside]
        for technique, shadows in (("ESM", 2), ("VSM", 4)):
            with self.subTest(technique=technique):
                out = self.run_host(PROLOGUES["GL3"] + ["set cg_shadows %d" % shadows] + START + pictures,
                                    probe_pack=False).out
                counts = counts_of(out)
                self.assertEqual({n: counts.get(n) for n in COUNTS}, COUNTS)
                for case, (behind, beside) in cases.items():
                    for x, y in behind:
                        self.assertLessEqual(max(picture_of(out, case, x, y)), 8, (case, x, y))
                    for x, y in beside:
                        self.assertGreaterEqual(min(picture_of(out, case, x, y)), 150, (case, x, y))


if __name__ == "__main__":
    unittest.main(verbosity=2)
