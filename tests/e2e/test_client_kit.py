"""The client's test kit in a real client: the stub renderer found in the working directory, the
test ui started from the private root, its probes answered, each faulty build failing the engine's
way, and the renderer's prints at every level."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402

READY = r"^tui_init ingame=0$"


class ClientKit(unittest.TestCase):
    def test_client_starts_on_the_stub_and_the_test_ui(self):
        with Client(vidsize=(1280, 720)) as cl:
            cl.wait_for(READY, timeout=30)
            r = cl.trap("ui", 263, "s:name", "b:32", 32)
            self.assertEqual(r["a2"], "tester")
            self.assertEqual(cl.quit(), 0)
            lines = cl.stub_lines()
            self.assertEqual(lines[:2], ["GetRefAPI version=10 variant=default",
                                         "BeginRegistration ok=1 width=1280 height=720 stereo=0"])
            self.assertEqual(lines[-1], "Shutdown destroyWindow=1")
            self.assertIn("tui_shutdown", cl.output)

    def test_the_ui_sees_the_client_state_and_the_screen_the_stub_describes(self):
        with Client(vidsize=(1280, 720)) as cl:
            cl.wait_for(READY, timeout=30)
            r = cl.ui_probe("tui_clientstate")
            self.assertEqual(r["conn"], "1", "disconnected")
            r = cl.ui_probe("tui_glconfig")
            self.assertEqual((r["width"], r["height"]), ("1280", "720"))
            self.assertEqual(r["renderer"], "NULL stub renderer")
            self.assertEqual(cl.quit(), 0)

    def test_a_renderer_that_does_not_start_gives_way_to_the_next_name(self):
        with Client(renderers={"BAD": "noregister", "NULL": "default"}) as cl:
            cl.wait_for(READY, timeout=30)
            self.assertEqual(cl.quit(), 0)
            lines = cl.stub_lines()
            self.assertEqual(lines[:5], ["GetRefAPI version=10 variant=noregister", "BeginRegistration ok=0",
                                         "Shutdown destroyWindow=1", "GetRefAPI version=10 variant=default",
                                         "BeginRegistration ok=1 width=640 height=480 stereo=0"])

    def test_each_faulty_build_stops_the_engine_with_its_message(self):
        cases = [({"renderers": {"NULL": "nosymbol"}}, "Can't load symbol GetRefAPI: '"),
                 ({"renderers": {"NULL": "noapi"}}, "Couldn't initialize refresh"),
                 ({"ui_variant": "version3"}, "User Interface is version 3, expected 4")]
        for kw, message in cases:
            with self.subTest(message=message), Client(**kw) as cl:
                code = cl.wait_exit(30)
                self.assertNotEqual(code, 0)
                self.assertIn(message, cl.output)

    def test_renderer_prints_reach_the_console_by_level(self):
        for developer in (True, False):
            with self.subTest(developer=developer), Client(renderers={"NULL": "printlevels"},
                                                           developer=developer) as cl:
                cl.wait_for(READY, timeout=30)
                self.assertEqual(cl.quit(), 0)
                out = cl.output
                self.assertIn("stub_print level=0\n", out)
                self.assertIn("^3stub_print level=2\n", out)
                self.assertEqual("^1stub_print level=1\n" in out, developer)
                self.assertNotIn("stub_print level=3", out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
