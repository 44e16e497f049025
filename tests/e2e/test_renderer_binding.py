"""The renderer library's binding and start-up through the host program,
without a display: interface versions, the settings' range checks, the
wave tables, and a window that cannot be made (SDL's dummy video driver),
which must end in a refused registration instead of a fatal error."""
import re
import unittest

from renderer_harness import SHIPPED_LIB, cleanup, run_host

DUMMY = {"SDL_VIDEODRIVER": "dummy"}


class Binding(unittest.TestCase):
    def test_only_version_10_binds(self):
        run = run_host(["api 9", "api 11", "api 10"], lib=SHIPPED_LIB)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        for v in (9, 11):
            out = run.step_output("api %d" % v)
            # the refusal prints through the engine's table, so the table was taken first
            self.assertIn("GetRefAPI()\n", out)
            self.assertIn("Mismatched REF_API_VERSION: expected 10, got %d\n" % v, out)
            self.assertIn("api %d: none" % v, out)
        self.assertIn("api 10: table, 66 of 66 slots set", run.step_output("api 10"))

    def test_nothing_starts_before_registration(self):
        run = run_host(["api 10", "begin", "pic 0 0 10 10", "end", "commands screenshot", "shutdown 1",
                        "leakcheck"], env=DUMMY)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out)
        self.assertIn("command screenshot absent", run.out)
        self.assertNotIn("SDL_Init", run.out)
        self.assertIn("leakcheck zone=0 temp=0", run.out)


class WindowFailure(unittest.TestCase):
    """SDL's dummy driver has no OpenGL: every attempt fails."""

    @classmethod
    def setUpClass(cls):
        cls.res = run_host(["api 10", "register", "counts", "commands screenshot", "tables", "shutdown 1",
                            "leakcheck"], env=DUMMY)
        cleanup(cls.res)

    def test_registration_is_refused_not_fatal(self):
        self.assertEqual(self.res.status, 0, self.res.out)
        self.assertNotIn("FATAL", self.res.out)
        self.assertIn("registration: refused, outputs untouched", self.res.out)

    def test_attempts_retry_and_mode_3_fallback(self):
        out = self.res.step_output("register")
        # three rounds (first try, after the safe init, mode 3) of 16 attempts each
        self.assertEqual(out.count("SDL_SetVideoMode failed: "), 48, out)
        self.assertEqual(out.count("Couldn't get a visual\n"), 3)
        self.assertIn("...WARNING: could not set the given mode (6)\n", out)
        self.assertIn("...WARNING: could not set the given mode (3)\n", out)
        self.assertIn("Setting r_mode 6 failed, falling back on r_mode 3\n", out)
        self.assertLess(out.index("Setting r_mode 6 failed"), out.rindex("...setting mode 3: 640 480"))
        self.assertIn("SDL using driver \"dummy\"", out)
        self.assertNotIn("GLW_StartOpenGL", out)
        self.assertIn("counts safeinit=1 ininit=0", self.res.out)

    def test_a_refused_start_leaves_no_command_behind(self):
        # the engine may unload the library now: nothing may point into it
        self.assertIn("command screenshot absent", self.res.out)

    def test_wave_tables(self):
        m = re.search(r"tables sin\[0\]=(\S+) sin\[1023\]=(\S+) square\[511\]=(\S+) square\[512\]=(\S+) "
                      r"triangle\[255\]=(\S+) triangle\[256\]=(\S+) triangle\[768\]=(\S+) sawtooth\[1023\]=(\S+) "
                      r"inverse\[0\]=(\S+)", self.res.out)
        self.assertTrue(m, self.res.out)
        v = [float(x) for x in m.groups()]
        self.assertEqual(v[0], 0.0)
        self.assertLess(abs(v[1]), 1e-5)
        self.assertEqual((v[2], v[3]), (1.0, -1.0))
        self.assertAlmostEqual(v[4], 255 / 256, places=7)
        self.assertEqual((v[5], v[6]), (1.0, -1.0))
        self.assertAlmostEqual(v[7], 1023 / 1024, places=7)
        self.assertEqual(v[8], 1.0)

    def test_full_shutdown_frees_every_zone_block(self):
        self.assertIn("leakcheck zone=0 temp=0", self.res.out)


class SettingRanges(unittest.TestCase):
    """Range checks at registration, each a (settings, variable, expected text, warnings) case."""

    CASES = [
        (["set r_maxpolys 100"], "r_maxpolys", "600.000000",
         ["WARNING: cvar 'r_maxpolys' out of range (100.000000 < 600.000000)"]),
        # the integer reading of "1e3" is 1: it becomes "1", then the minimum
        (["set r_maxpolys 1e3"], "r_maxpolys", "600.000000",
         ["WARNING: cvar 'r_maxpolys' must be integral (1000.000000)",
          "WARNING: cvar 'r_maxpolys' out of range (1.000000 < 600.000000)"]),
        (["set r_maxpolyverts 999999"], "r_maxpolyverts", "200000.000000",
         ["WARNING: cvar 'r_maxpolyverts' out of range (999999.000000 > 200000.000000)"]),
        # a fraction keeps its text: truncated, it agrees with the integer reading
        (["set r_picmip 2.5"], "r_picmip", "2.5", []),
        (["set r_picmip 7"], "r_picmip", "3.000000", ["WARNING: cvar 'r_picmip' out of range (7.000000 > 3.000000)"]),
        (["set r_deferredShading 1", "set r_hdrRendering 1"], "r_hdrRendering", "0.000000",
         ["WARNING: cvar 'r_hdrRendering' out of range (1.000000 > 0.000000)"]),
        (["set r_shadowMapSizeSunLow 100"], "r_shadowMapSizeSunLow", "512.000000",
         ["WARNING: cvar 'r_shadowMapSizeSunLow' out of range (100.000000 < 512.000000)"]),
        (["set r_shadowMapSizeLow 100"], "r_shadowMapSizeLow", "100", []),
    ]

    def test_range_cases(self):
        for sets, name, text, warnings in self.CASES:
            with self.subTest(sets=sets):
                run = run_host(sets + ["api 10", "register", "print " + name], env=DUMMY)
                cleanup(run)
                self.assertIn('cvar %s = "%s"' % (name, text), run.out)
                for w in warnings:
                    self.assertIn(w + "\n", run.out)
                if not warnings:
                    self.assertNotIn("WARNING: cvar '%s'" % name, run.out)

    def test_every_variable_is_created_with_its_flags(self):
        cases = [("r_mode", "6", 2081), ("cg_shadows", "1", 2049), ("r_ignoreGLErrors", "1", 1),
                 ("r_glMajorVersion", "", 32), ("r_showImages", "0", 256), ("r_maxpolyverts", "100000", 0),
                 ("r_ext_occlusion_query", "1", 544), ("r_heatHazeFix", "0", 2560),
                 ("r_textureMode", "GL_LINEAR_MIPMAP_NEAREST", 1), ("r_drawBuffer", "GL_BACK", 512),
                 ("r_sdlDriver", "dummy", 64), ("r_minimize", "0", 1), ("r_glForceDriver", "", 32)]
        run = run_host(["api 10", "register"] + ["print " + c[0] for c in cases], env=DUMMY)
        cleanup(run)
        for name, value, flags in cases:
            self.assertIn('cvar %s = "%s" flags %d' % (name, value, flags), run.out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
