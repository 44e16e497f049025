"""The renderer's window and GL context under a private Xvfb with Mesa's
software GL: modes and their fallback, keeping the window across a map
change, the driver classes (detected and forced, the configuration the
Mesa class would otherwise switch off), a 3.2 core profile, and the
console commands of the window."""
import re
import unittest

from renderer_harness import Xvfb, cleanup, read_tga, run_host

RED = (255, 0, 0)


def setUpModule():
    global XVFB
    XVFB = Xvfb("1024x768x24").__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


def host(steps, **kw):
    res = run_host(steps, display=XVFB.display, **kw)
    cleanup(res)
    return res


class Modes(unittest.TestCase):
    CASES = [
        # settings, expected size and aspect, expected fallback text
        (["set r_mode 3"], "640x480 aspect 1.333", None),
        (["set r_mode 20"], "640x480 aspect 1.333", "Setting r_mode 20 failed, falling back on r_mode 3"),
        (["set r_mode -3"], "640x480 aspect 1.333", "Setting r_mode -3 failed, falling back on r_mode 3"),
        (["set r_mode -2"], "1024x768 aspect 1.333", None),  # the desktop: the Xvfb screen
        (["set r_mode -1", "set r_customwidth 1600", "set r_customheight 1024", "set r_customaspect 1"],
         "1600x1024 aspect 1.000", None),
        (["set r_mode 8"], "1280x720 aspect 1.778", None),
    ]

    def test_mode_cases(self):
        for sets, size, fallback in self.CASES:
            with self.subTest(sets=sets):
                res = host(sets + ["api 10", "register", "shutdown 1"])
                self.assertEqual(res.status, 0, res.out)
                self.assertIn("registration: ok " + size, res.out)
                if fallback:
                    self.assertIn(" invalid mode\n", res.out)
                    self.assertIn(fallback + "\n", res.out)
                else:
                    self.assertNotIn("falling back", res.out)

    def test_a_crashed_last_run_starts_small_and_windowed(self):
        res = host(["set com_abnormalExit 1", "set r_mode 6", "set r_fullscreen 1", "api 10", "register",
                    "print com_abnormalExit", "print r_fullscreen"])
        self.assertIn("registration: ok 640x480", res.out)
        self.assertIn('cvar com_abnormalExit = "0"', res.out)
        self.assertIn('cvar r_fullscreen = "0"', res.out)

    def test_fullscreen_refused_without_grab(self):
        res = host(["set in_nograb 1", "set r_fullscreen 1", "set r_mode 3", "api 10", "register",
                    "print r_fullscreen"])
        self.assertIn("Fullscreen not allowed with in_nograb 1\n", res.out)
        self.assertIn('cvar r_fullscreen = "0"', res.out)
        self.assertIn("registration: ok 640x480", res.out)

    def test_modelist(self):
        res = host(["api 10", "set r_mode 3", "register", "cmd modelist"])
        out = res.step_output("cmd modelist")
        self.assertIn("Mode 0 :  320x240\n", out)
        self.assertIn("Mode 19: 2560x1600 (16:10)\n", out)
        self.assertEqual(len(re.findall(r"^Mode ", out, re.M)), 20)


class Commands(unittest.TestCase):
    def test_reports_print_at_developer_level_only(self):
        res = host(["api 10", "set r_mode 3", "register", "set developer 0", "cmd gfxinfo", "cmd modelist",
                    "set developer 1", "cmd gfxinfo"])
        self.assertEqual(res.step_output("cmd gfxinfo"), "")
        self.assertEqual(res.step_output("cmd modelist"), "\n")
        self.assertEqual(res.out.count("\nGL_VENDOR: Mesa"), 2)  # start-up and the second command

    def test_glsl_restart_runs(self):
        res = host(["api 10", "set r_mode 3", "register", "cmd glsl_restart", "begin", "pic 0 0 1 1", "end"])
        self.assertEqual(res.status, 0, res.out)
        self.assertNotIn("Unknown command", res.out)


class Lifecycle(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.res = host(["set r_mode 3", "api 10", "register", "commands screenshot", "shutdown 0",
                        "commands screenshot", "register", "shutdown 1", "leakcheck", "register", "shutdown 1",
                        "leakcheck", "counts"])

    def test_map_change_keeps_the_window(self):
        out = self.res.out
        self.assertEqual(self.res.status, 0, out)
        self.assertEqual(out.count("registration: ok 640x480"), 3)
        # one window per full start: the first, and the one after Shutdown(true)
        self.assertEqual(out.count("Initializing OpenGL display\n"), 2)
        self.assertEqual(out.count("SDL_Init( SDL_INIT_VIDEO )... "), 2)
        # gfxinfo is part of every start-up
        self.assertEqual(out.count("\nGL_VENDOR: "), 3)
        self.assertIn("RE_Shutdown( destroyWindow = 0 )\n", out)

    def test_commands_live_while_registered(self):
        self.assertIn("command screenshot present", self.res.step_output("commands screenshot"))
        self.assertEqual(self.res.out.count("command screenshot absent"), 1)

    def test_input_follows_the_window(self):
        self.assertIn("counts safeinit=0 ininit=2 inshutdown=2 inrestart=0 ininit-without-window=0", self.res.out)

    def test_full_shutdown_frees_every_zone_block(self):
        self.assertEqual(self.res.out.count("leakcheck zone=0 temp=0"), 2)


class DriverClasses(unittest.TestCase):
    def test_llvmpipe_is_mesa_class(self):
        res = host(["set r_mode 3", "api 10", "register"])
        self.assertIn("Detected graphics driver class 'Mesa'\n", res.out)
        self.assertRegex(res.out, r"registration: ok .* driver 4 hardware 0")
        self.assertIn("...GL_EXT_packed_depth_stencil not found\n", res.out)
        # presence comes from GLEW's flags: the copy handed to modules stays
        # empty for a 3.2 or newer context, and would be cut at 4095 characters
        self.assertIn("GL_EXTENSIONS: \n", res.out)
        self.assertIn("...using GL_ARB_vertex_buffer_object\n", res.out)
        self.assertIn("...using GL_ARB_get_program_binary\n", res.out)

    def test_forced_icd_class(self):
        res = host(["set r_glForceDriver icd", "set r_mode 3", "api 10", "register", "begin",
                    "color 1 0 0 1", "pic 0 0 640 480", "cmd screenshot icd", "end", "shutdown 1", "leakcheck"])
        self.assertEqual(res.status, 0, res.out)
        self.assertIn("User has forced graphics driver class 'integrated'\n", res.out)
        self.assertRegex(res.out, r"registration: ok .* driver 0 hardware 0")
        self.assertIn("...using GL_EXT_packed_depth_stencil\n", res.out)
        self.assertIn("leakcheck zone=0 temp=0", res.out)

    def test_forced_radeon_hd_on_mesa_loses_skinning(self):
        res = host(["set r_glForceHardware radeonhd", "set r_mode 3", "api 10", "register"])
        self.assertIn("User has forced graphics hardware class 'AMD Radeon DX10-class'\n", res.out)
        self.assertIn("Using ATI DirectX 10 hardware features\n", res.out)
        self.assertIn("^3NOT using GPU vertex skinning – known to be broken with Radeon HD and Mesa\n", res.out)
        self.assertIn("skinning 0", res.out)

    def test_gl_errors_not_ignored_start_clean(self):
        res = host(["set r_ignoreGLErrors 0", "set r_mode 3", "api 10", "register", "begin", "pic 0 0 10 10", "end",
                    "begin", "end"])
        self.assertEqual(res.status, 0, res.out)
        self.assertNotIn("FATAL", res.out)


class GLErrors(unittest.TestCase):
    """An error left in the GL (the host makes one) against r_ignoreGLErrors 0."""

    def test_frame_start_names_the_error(self):
        res = host(["set r_ignoreGLErrors 0", "set r_mode 3", "api 10", "register", "glerror", "begin"])
        self.assertEqual(res.status, 3)
        self.assertIn("FATAL: RE_BeginFrame() - glGetError() failed (GL_INVALID_ENUM)!\n", res.out)

    def test_start_up_check_names_file_and_line(self):
        res = host(["set r_ignoreGLErrors 0", "set r_mode 3", "api 10", "register", "shutdown 0", "glerror",
                    "register"])
        self.assertEqual(res.status, 3)
        self.assertRegex(res.out, r"FATAL: caught OpenGL error: GL_INVALID_ENUM in file \S*tr_init\.cpp line \d+\n")

    def test_ignored_by_default(self):
        res = host(["set r_mode 3", "api 10", "register", "glerror", "begin", "end"])
        self.assertEqual(res.status, 0, res.out)


class Gamma(unittest.TestCase):
    def test_hardware_gamma_when_not_ignored(self):
        res = run_host(["set r_ignorehwgamma 0", "set r_mode 3", "api 10", "register", "begin", "color 1 0 0 1",
                        "pic 0 0 640 480", "cmd screenshot gamma", "end", "cmd gfxinfo"], display=XVFB.display)
        try:
            # the start-up report comes before the images set the colour mappings
            self.assertIn("GAMMA: hardware w/ 0 overbright bits\n", res.step_output("register"))
            # a window (not full screen) takes no overbright bits, hardware gamma or not
            self.assertIn("GAMMA: hardware w/ 0 overbright bits\n", res.step_output("cmd gfxinfo"))
            # the file keeps its colours
            w, h, px = read_tga(res.path("screenshots/korvath-gamma.tga"))
            self.assertEqual(px(320, 240), RED)
        finally:
            cleanup(res)

    def test_software_gamma_by_default(self):
        res = host(["set r_mode 3", "api 10", "register"])
        self.assertIn("GAMMA: software w/ 0 overbright bits\n", res.out)


class CoreProfile(unittest.TestCase):
    def test_core_context_draws_with_a_vertex_array_object(self):
        res = run_host(["set r_glCoreProfile 1", "set r_glMajorVersion 3", "set r_glMinorVersion 2", "set r_mode 3",
                        "api 10", "register", "context", "begin", "color 1 0 0 1", "pic 0 0 640 480",
                        "cmd screenshot core", "end", "shutdown 1", "leakcheck"], display=XVFB.display)
        try:
            self.assertEqual(res.status, 0, res.out)
            self.assertIn("...initializing new OpenGL context ", res.out)
            self.assertIn(" done\n", res.out)
            self.assertIn("Using enhanced (GL3) Renderer in GL 3.x mode...\n", res.out)
            m = re.search(r"context version (\d+)", res.out)
            self.assertGreaterEqual(int(m.group(1)), 302)
            w, h, px = read_tga(res.path("screenshots/korvath-core.tga"))
            self.assertEqual(px(320, 240), RED)
            self.assertIn("leakcheck zone=0 temp=0", res.out)
        finally:
            cleanup(res)

    def test_refused_profile_keeps_the_first_context(self):
        # a version no driver makes: the X error must not end the process
        res = host(["set r_glCoreProfile 1", "set r_glMajorVersion 9", "set r_glMinorVersion 9", "set r_mode 3",
                    "api 10", "register", "begin", "pic 0 0 10 10", "end"])
        self.assertEqual(res.status, 0, res.out)
        self.assertIn("Could not initialize requested OpenGL profile\n", res.out)
        self.assertIn("registration: ok 640x480", res.out)


class FrameErrors(unittest.TestCase):
    def test_stereo_frame_without_stereo_is_fatal(self):
        res = host(["set r_mode 3", "api 10", "register", "begin 1"])
        self.assertEqual(res.status, 3)
        self.assertIn("FATAL: RE_BeginFrame: Stereo is disabled, but stereoFrame was 1\n", res.out)

    def test_minimize_is_done_once(self):
        res = host(["set r_mode 3", "api 10", "register", "set r_minimize 1", "begin", "end", "print r_minimize"])
        self.assertIn('cvar r_minimize = "0"', res.out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
