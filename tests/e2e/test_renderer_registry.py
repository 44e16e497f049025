"""The GLSL program registry on the software GL under Xvfb: which lighting
set each start builds (summary lines per object), what a program restart,
a map change and a video restart do to the programs, a changed
deferred-shading choice followed at the next renderer start, failures
while building ending the host with the failing step's text, and two
starts in a row with the driver's shader cache off and GL errors fatal;
and in the client engine with the shipped library: a setting that asks for
a rebuild from source, and a broken program file ending the engine at the
next program restart."""
import os
import re
import unittest

import client_harness
from harness import require
import renderer_harness as h

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register"]
SUMMARY = re.compile(r"^\.\.\.compiled (\d+) (\w+) shader permutations in ", re.M)
DEFERRED = {"geometricFill", "deferredLighting_omniXYZ", "deferredLighting_projXYZ",
            "deferredLighting_directionalSun"}
FORWARD = {"forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting_directionalSun"}


def sections(out):
    """The output split by step: a list of (step, text printed while it ran)."""
    parts = re.split(r"^== (.*)\n", out, flags=re.M)
    return [(parts[i], parts[i + 1]) for i in range(1, len(parts) - 1, 2)]


def built(text):
    """The programs whose summary line the text holds, in order."""
    return [m.group(2) for m in SUMMARY.finditer(text)]


class Registry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def run_host(self, steps, ok=True, **kw):
        res = h.run_host(steps, display=self.x.display, **kw)
        self.addCleanup(h.cleanup, res)
        if ok:
            self.assertEqual(res.status, 0, res.out[-3000:])
            for bad in ("DROP:", "FATAL"):
                self.assertNotIn(bad, res.out, res.out[-3000:])
        return res

    def assert_set(self, text, deferred):
        names = built(text)
        self.assertEqual(len(names), 22 if deferred else 21, names)
        self.assertEqual(len(set(names)), len(names), names)
        self.assertTrue((DEFERRED if deferred else FORWARD) <= set(names), names)
        self.assertFalse((FORWARD if deferred else DEFERRED) & set(names), names)
        self.assertEqual(text.count("------- GLSL_InitGPUShaders -------\n"), 1)
        self.assertEqual(len(re.findall(r"^GLSL shaders load time = +\d+\.\d\d seconds$", text, re.M)), 1)

    def test_sets_and_their_lifetime_across_restarts(self):
        steps = (["set r_glForceDriver icd", "set r_deferredShading 1"] + START +
                 ["cmd glsl_restart", "cmd glsl_restart",
                  "shutdown 0", "register",                                # map change
                  "set r_deferredShading 2", "shutdown 0", "register",     # map change, choice changed
                  "shutdown 1", "register"])                               # video restart
        res = self.run_host(steps)
        got = sections(res.out)
        registers = [t for s, t in got if s == "register"]
        restarts = [t for s, t in got if s == "cmd glsl_restart"]
        shutdowns = [t for s, t in got if s.startswith("shutdown")]
        self.assertEqual((len(registers), len(restarts), len(shutdowns)), (4, 2, 3))
        self.assert_set(registers[0], True)
        for text in restarts:
            self.assertEqual(text.count("------- GLSL_ShutdownGPUShaders -------\n"), 1)
            self.assert_set(text, True)
        # the map change keeps every program
        self.assertNotIn("GLSL_", shutdowns[0] + registers[1])
        # the next start finds the choice changed and builds the forward set
        self.assertNotIn("GLSL_", shutdowns[1])
        self.assertEqual(registers[2].count("------- GLSL_ShutdownGPUShaders -------\n"), 1)
        self.assert_set(registers[2], False)
        # the video restart deletes them with the window and builds them again
        self.assertEqual(shutdowns[2].count("------- GLSL_ShutdownGPUShaders -------\n"), 1)
        self.assert_set(registers[3], False)

    def test_failures_while_building_end_the_host(self):
        cases = [
            ("glsl/generic_fp.glsl", "void main() { this is not GLSL }\n",
             "FATAL: Couldn't compile fragment shader generic\n"),
            ("glsl/reliefMapping_fp.glsl", None, "FATAL: Couldn't load glsl/reliefMapping_fp.glsl\n"),
        ]
        for qpath, text, fatal in cases:
            with self.subTest(qpath):
                home = h.tempfile.mkdtemp(prefix="refhost-")
                h.seed_startup_images(home)
                path = os.path.join(home, qpath)
                if text is None:
                    os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(text)
                res = self.run_host(["set r_recompileShaders 1"] + START, ok=False, home=home)
                self.assertNotEqual(res.status, 0, res.out[-2000:])
                self.assertIn(fatal, res.out, res.out[-2000:])
                self.assertNotIn("DROP:", res.out)
                self.assertNotIn("GLSL shaders load time", res.out)

    def test_two_starts_without_the_driver_cache(self):
        env = {"MESA_SHADER_CACHE_DISABLE": "true"}
        first = self.run_host(["set r_deferredShading 1"] + START + ["print r_recompileShaders"], env=env)
        # llvmpipe is of the Mesa class: the forward set even when deferred shading is asked for
        self.assert_set(first.step_output("register"), False)
        again = self.run_host(["set r_deferredShading 1"] + START, env=env, home=first.home)
        self.assert_set(again.step_output("register"), False)


class EngineRegistry(unittest.TestCase):
    """The client engine with the shipped renderer library under Xvfb."""

    def test_rebuild_request_and_a_broken_file_at_restart(self):
        if os.environ.get("BR_SANITIZED"):
            # design: the sanitizer pass runs the renderer host's scripts; the engine's own start
            # of the sanitized library is the shipped map's and the cinematics scripts' part
            self.skipTest("the sanitizer pass covers the renderer host's runs only")
        require("Xvfb", h.SHIPPED_LIB)
        original = client_harness.stub_path
        client_harness.stub_path = lambda v: h.SHIPPED_LIB if v == "real" else original(v)
        try:
            with h.Xvfb() as x:
                env = {"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1"}
                with client_harness.Client(renderers={"GL3": "real"}, env=env,
                                           sets={"r_mode": "3", "r_fullscreen": "0", "cl_renderer": "GL3"}) as cl:
                    cl.wait_for(r"^GLSL shaders load time = ", timeout=90)
                    # the core's registration and the renderer's agree on the default (developer 1 says so when not)
                    self.assertNotIn('cvar "r_uiFullScreen" given initial values', cl.output)
                    self.assertIn('"r_uiFullScreen" is:"1^7" default:"0^7"',
                                  cl.command("r_uiFullScreen", r'"r_uiFullScreen" is:.*$').group(0))
                    cl.command("set cg_shadows 2", r"^cg_shadows will be changed upon recompiling shaders\.$")
                    cl.command("r_recompileShaders", r'"r_recompileShaders" is:"1')
                    cl.command("glsl_restart", r"^GLSL shaders load time = ", timeout=90)
                    cl.command("r_recompileShaders", r'"r_recompileShaders" is:"0')
                    # a broken copy in the home game folder comes first in the search path
                    path = os.path.join(cl.home, "main", "glsl", "generic_fp.glsl")
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "w") as f:
                        f.write("void main() { this is not GLSL }\n")
                    # the engine ends (its fatal path may hold a message window open: the
                    # harness ends the process by its id when the block closes)
                    cl.command("glsl_restart", r"^----- CL_Shutdown -----$", timeout=90)
                    cl.wait_for(r"^Couldn't compile fragment shader generic$", timeout=30)
        finally:
            client_harness.stub_path = original


if __name__ == "__main__":
    unittest.main()
