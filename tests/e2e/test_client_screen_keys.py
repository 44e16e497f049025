"""The client's screen, keys and console with the real engine and the stub
renderer: the frame's drawing order while disconnected and while active at
4:3 and 16:9, the key commands on every engine (a dedicated one too, and a
second start that reads the bindings back), and a key bound to +forward
that moves the player on our own server, replayed from a journal (key events
without a display)."""
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import client_harness  # noqa: E402
from client_harness import Client  # noqa: E402
from harness import require  # noqa: E402
from renderer_harness import SHIPPED_LIB, Xvfb, near, read_tga, until_shown  # noqa: E402
from server_harness import Server  # noqa: E402

SE_NONE, SE_KEY, SE_CHAR, SE_CONSOLE = 0, 1, 2, 5
KEY_W, KEY_ENTER, KEY_CONSOLE = ord("w"), 13, 361


def record(t, type_, value=0, value2=0, payload=b""):
    return struct.pack("<6i", t, type_, value, value2, len(payload), 0) + payload


def shader_handle(lines, name):
    for l in lines:
        m = re.match(r'RegisterShader name="%s" handle=(\d+)' % re.escape(name), l)
        if m:
            return int(m.group(1))
    raise AssertionError("no RegisterShader %s in:\n%s" % (name, "\n".join(lines[:40])))


def pics(frame):
    out = []
    for l in frame:
        m = re.match(r"DrawStretchPic x=(\S+) y=(\S+) w=(\S+) h=(\S+) s1=\S+ t1=\S+ s2=\S+ t2=\S+ shader=(\d+)", l)
        if m:
            out.append(tuple(float(v) for v in m.groups()[:4]) + (int(m.group(5)),))
    return out


class ScreenFrames(unittest.TestCase):
    def check_size(self, w, h):
        with Client(vidsize=(w, h)) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            cl.stub_wait(r"^EndFrame$", count=3)
            cl.send("map box")
            cl.stub_wait(r"^RenderScene ", timeout=40)
            lines = cl.stub_wait(r"^RenderScene ", count=10)
            white = shader_handle(lines, "white")
            chars = shader_handle(lines, "gfx/2d/bigchars")
            frames = Client.frames(lines)
            self.assertTrue(frames)
            black = (0.0, 0.0, float(w), float(h), white)
            # every frame is one BeginFrame .. EndFrame: nothing is drawn outside a frame
            outside = [l for l in lines if l.startswith("DrawStretchPic")]
            self.assertEqual(len(outside), sum(len(pics(f)) for f in frames))

            drawing = [f for f in frames if not any(l.startswith("RenderScene") for l in f)]
            active = [f for f in frames if any(l.startswith("RenderScene") for l in f)]
            self.assertTrue(drawing and active)
            # before the game: the console fills the screen (its banner in the character set),
            # behind it black borders on a screen wider than 4:3
            first = pics(drawing[0])
            self.assertTrue(any(p[4] == chars and p[2] == 8 and p[3] == 16 for p in first), drawing[0][:20])
            self.assertEqual(first[0] == black, w * 3 > h * 4, first[:3])
            # between them the connection screen, then the loading screen over the game
            out = cl.output
            self.assertIn("tui_connectscreen overlay=0", out)
            self.assertIn("tui_connectscreen overlay=1", out)
            self.assertLess(out.index("tui_connectscreen overlay=0"), out.index("tui_connectscreen overlay=1"))
            # in the game: the cgame draws the whole screen, no borders (the loading
            # screen's frames before it still have them)
            for f in active[-3:]:
                self.assertNotIn(black, pics(f))
                self.assertEqual(f[0], "BeginFrame stereo=0")
                self.assertEqual(f[-1], "EndFrame")
            self.assertEqual(cl.quit(), 0)

    def test_frames_at_640x480(self):
        self.check_size(640, 480)

    def test_frames_at_1280x720(self):
        self.check_size(1280, 720)


class KeyCommands(unittest.TestCase):
    def test_bindings_written_to_a_configuration_read_back(self):
        with Client() as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            cl.send('bind 0x22 "say quoted"')
            cl.send("bind F1 +forward")
            cl.send("writeconfig keys.cfg")
            start = len(cl.output)
            cl.send("bindlist")
            cl.wait_for(r"^F1 = \+forward$", start=start)
            self.assertIn('0x22 = say quoted\n', cl.output[start:])
            cl.send("unbindall")
            cl.send("exec keys.cfg")
            start = len(cl.output)
            cl.send("bind F1")
            cl.wait_for(r'^"F1" = \+forward$', start=start)
            self.assertNotIn('Unknown command "unbindall"', cl.output)
            self.assertNotIn('Unknown command "bind"', cl.output)
            self.assertEqual(cl.quit(), 0)
            with open(os.path.join(cl.home, "main", "keys.cfg")) as f:
                text = f.read()
            self.assertIn("unbindall\n", text)
            self.assertIn('bind 0x22 "say quoted"\n', text)
            self.assertIn("bind F1 +forward\n", text)

    def test_a_dedicated_server_knows_the_key_commands(self):
        with Server(map="box", sets={"dedicated": "1"}) as srv:
            srv.wait_spawn()
            srv.send("bind x say hi")
            srv.send("writeconfig keys.cfg")
            srv.send("unbindall")
            srv.send("exec keys.cfg")
            start = len(srv.output)
            srv.send("bindlist")
            srv.wait_for(r"^x = say hi$", start=start)
            self.assertNotIn("Unknown command", srv.output)
            srv.send("quit")
            self.assertEqual(srv.wait(), 0)


class KeyMovesThePlayer(unittest.TestCase):
    def test_a_key_bound_to_forward_moves_the_player_on_our_own_server(self):
        t = [1000]
        events = []

        def frames(seconds):
            for _ in range(int(seconds * 1000 / 16)):
                t[0] += 16
                events.append(record(t[0], SE_NONE))

        def console(line):
            events.append(record(t[0], SE_CONSOLE, payload=line.encode() + b"\0"))

        frames(6)  # the listen server spawns, the client becomes active
        console("echo journal-held")
        events.append(record(t[0], SE_KEY, KEY_W, 1))
        frames(1)
        console("t_usercmd 0")
        events.append(record(t[0], SE_KEY, KEY_W, 0))
        frames(0.5)
        console("t_usercmd 0")
        # the console key opens the console; a typed command runs, a typed chat line
        # reaches the server as one "say" and runs nothing here
        events.append(record(t[0], SE_KEY, KEY_CONSOLE, 1))
        events.append(record(t[0], SE_KEY, KEY_CONSOLE, 0))

        def typed(text):
            for c in text:
                events.append(record(t[0], SE_CHAR, payload=c.encode() + b"\0"))
            events.append(record(t[0], SE_KEY, KEY_ENTER, 1))
            events.append(record(t[0], SE_KEY, KEY_ENTER, 0))
            frames(0.3)

        typed("/echo typed-in-console")
        typed("gg; echo chat-ran")
        frames(0.5)
        console("quit")
        cfg = "// test client defaults\nset com_watchdog 0\nbind w +forward\n"
        # The configuration files a start reads come from the journal's data
        # file in replay: a recorded start of the same setup provides them.
        with Client(args=["+set", "journal", "1", "+map", "box"], default_cfg=cfg) as rec:
            rec.wait_for(r"^tcg_ready$", timeout=40)
            self.assertEqual(rec.quit(), 0)
            with open(os.path.join(rec.home, "main", "journal_data_0000.dat"), "rb") as f:
                data = f.read()
        files = {"journal_keys.dat": b"".join(events), "journal_data_keys.dat": data}
        with Client(args=["+set", "journal", "_keys", "+map", "box"], files=files, default_cfg=cfg) as cl:
            code = cl.wait(timeout=120)
            out = cl.output
            self.assertEqual(code, 0, out[-3000:])
            self.assertIn("Replaying journaled events", out)
            moves = re.findall(r"t_usercmd client=0 .*forwardmove=(-?\d+)", out)
            self.assertEqual(moves, ["127", "0"], out[-3000:])
            self.assertIn("]/echo typed-in-console\n", out)
            self.assertRegex(out, r"(?m)^typed-in-console$")
            self.assertRegex(out, r"tg_clientcmd client=0 argc=\d+ text=say .*gg;.*chat-ran")
            self.assertNotRegex(out, r"(?m)^chat-ran$")


class RealRendererConsole(unittest.TestCase):
    """The client with the real renderer library under a private Xvfb: the
    console that fills the screen while disconnected shows in a screenshot."""

    def test_a_screenshot_shows_the_console(self):
        require("Xvfb", SHIPPED_LIB)
        original = client_harness.stub_path
        client_harness.stub_path = lambda v: SHIPPED_LIB if v == "real" else original(v)
        try:
            with Xvfb() as x:
                env = {"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1"}
                with Client(renderers={"GL3": "real"}, env=env,
                            sets={"r_mode": "3", "r_fullscreen": "0", "cl_renderer": "GL3"}) as cl:
                    cl.wait_for(r"^tui_init ingame=0$", timeout=60)
                    # the framed panel (10..630 x 10..240 at 640x480): its background colour at
                    # full strength over black (0, 0.23, 0.3 at alpha 0.5 x 2) right of the
                    # text and below the banner; its one-unit border; black beside it
                    panel = (0, round(0.23 * 255), round(0.3 * 255))
                    ground = [(628, 100), (628, 200), (628, 235)]
                    black = [(636, 100), (636, 300), (5, 5)]

                    def shows_console(px):
                        return (all(near(px(*p), panel, 12) for p in ground) and all(c >= 150 for c in px(630, 150))
                                and all(near(px(*p), (0, 0, 0), 8) for p in black))

                    # the console comes on screen with the frames after the ui's start: until a
                    # screenshot shows it (the client's screenshot reads the file once written whole)
                    w, h, px = until_shown(
                        lambda n: read_tga(cl.screenshot("console" if n == 0 else "console%d" % n)),
                        lambda shot: shot[:2] == (640, 480) and shows_console(shot[2]))
                    self.assertEqual((w, h), (640, 480))
                    for p in ground:
                        self.assertTrue(near(px(*p), panel, 12), (p, px(*p)))
                    self.assertTrue(all(c >= 150 for c in px(630, 150)), px(630, 150))  # the bar colour, white
                    for p in black:
                        self.assertTrue(near(px(*p), (0, 0, 0), 8), (p, px(*p)))
                    self.assertEqual(cl.quit(), 0)
        finally:
            client_harness.stub_path = original


if __name__ == "__main__":
    unittest.main()
