"""The renderer's GL log markers, read through the GL marker recorder
preloaded into the renderer host: with r_logFile set for exactly one frame,
that frame's markers reach the GL command stream from the back end's start
over the view to the buffer swap, and nothing is marked while the setting
is 0 (start-up and the frames before and after). The markers go to GL
only: the renderer writes none of them to a file or to its console."""
import os
import shutil
import tempfile
import unittest

from renderer_harness import GLMARKER_LIB, Xvfb, cleanup, glmarker_env, run_host

FRAME = ["begin", "scene 1", "end"]
BACK_END = "--- RB_ExecuteRenderCommands ---\n"
DRAW_VIEW = "--- RB_DrawView ---\n"
SWAP = "***************** RB_SwapBuffers *****************\n\n\n"
FRONT_END = "--- RE_BeginFrame ---\n"


def setUpModule():
    global XVFB
    XVFB = Xvfb().__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


class OneLoggedFrame(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib_built = os.path.exists(GLMARKER_LIB)
        cls.tmp = tempfile.mkdtemp(prefix="markers-")
        cls.marker_file = os.path.join(cls.tmp, "markers.txt")
        steps = (["set r_mode 0", "set r_logFile 0", "set r_ignoreGLErrors 0", "api 10", "register"] + FRAME +
                 ["set r_logFile 1"] + FRAME + ["set r_logFile 0"] + FRAME + ["shutdown 1"])
        cls.host = run_host(steps, display=XVFB.display, env=glmarker_env(cls.marker_file))
        cls.text = ""
        if os.path.exists(cls.marker_file):
            with open(cls.marker_file) as f:
                cls.text = f.read()
        cls.home_files = {}
        for root, _, names in os.walk(cls.host.home):
            for n in names:
                p = os.path.join(root, n)
                with open(p, "rb") as f:
                    cls.home_files[os.path.relpath(p, cls.host.home)] = f.read()

    @classmethod
    def tearDownClass(cls):
        cleanup(cls.host)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_the_frame_runs_from_the_back_end_over_the_view_to_the_swap(self):
        self.assertTrue(self.lib_built, GLMARKER_LIB)
        self.assertEqual(self.host.status, 0, self.host.out)
        text = self.text
        # GL errors are fatal here: the frame start flushes the command list before it reads GL's
        # error, so the back end runs once right after the frame start and once for the frame
        self.assertEqual(text.count(BACK_END), 2, text)
        self.assertTrue(text.startswith(FRONT_END + BACK_END), text[:200])
        start = text.index(BACK_END, len(FRONT_END) + len(BACK_END))
        view = text.index(DRAW_VIEW, start)
        swap = text.index(SWAP, view)
        self.assertEqual(swap + len(SWAP), len(text), "nothing after the logged frame's swap")

    def test_nothing_is_marked_while_the_setting_is_0(self):
        # the start-up's markers and the frames around the logged one are absent
        self.assertNotIn("--- GL_SetDefaultState ---\n", self.text)
        self.assertTrue(self.text.startswith(FRONT_END), self.text[:200])
        self.assertEqual(self.text.count(FRONT_END), 1)
        self.assertEqual(self.text.count(SWAP), 1)

    def test_markers_reach_no_file_and_no_console(self):
        for name, data in self.home_files.items():
            with self.subTest(file=name):
                self.assertNotIn(BACK_END.encode(), data)
                self.assertNotIn(DRAW_VIEW.encode(), data)
        self.assertNotIn(BACK_END, self.host.out)
        self.assertNotIn(DRAW_VIEW, self.host.out)


if __name__ == "__main__":
    unittest.main()
