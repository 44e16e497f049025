"""The client's cgame host against our own dedicated server on 127.0.0.1.

A client engine (stub renderer, native test ui and cgame, no sound) joins a
server running the test game module: it becomes active, the game module
sees its moves, a long configuration string travels in pieces and reaches
the cgame whole, the clock the cgame draws never runs backwards, the
identity proof completes, "vid_restart" restarts the cgame and tells the
server, and a recorded demo plays back as a time demo the same way twice.
"""
import os
import re
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client, parse_answer  # noqa: E402

CA_ACTIVE = 7
SNAP_RE = r"^tcg_snap num=(\d+) ok=1 time=(\d+)"


def client_state(cl):
    start = len(cl.output)
    cl.send("clientinfo")
    m = cl.wait_for(r"state: (\d+)", start=start)
    return int(m.group(1))


def long_text(n):
    """The test game's t_cslong text with escapes: every other byte a backslash or a double quote."""
    return "".join(('"' if i & 2 else "\\") if i & 1 else chr(ord("a") + i % 26) for i in range(n))


def shown(text):
    """A text as the test modules show it: control bytes and backslashes as \\xNN."""
    return "".join("\\x%02x" % ord(c) if c == "\\" or ord(c) < 32 else c for c in text)


def join(cl, srv):
    srv.wait_spawn()
    cl.connect(srv)
    cl.wait_for(SNAP_RE, timeout=20)


class ActiveClient(unittest.TestCase):
    def test_active_client_moves_receives_strings_proves_identity_and_restarts(self):
        with Client() as cl:
            srv = cl.start_server(map="box", sets={"developer": "1"})  # the server shows each client command
            join(cl, srv)
            self.assertEqual(client_state(cl), CA_ACTIVE)

            # the moves reach the game module: times rise, and a held key moves forward
            first = srv.probe("t_usercmd 0")
            cl.send("+forward")
            # until the game module holds a move made with the key down (at most 20 s)
            deadline = time.time() + 20
            second = srv.probe("t_usercmd 0")
            while int(second["forwardmove"]) != 127 and time.time() < deadline:
                time.sleep(0.05)
                second = srv.probe("t_usercmd 0")
            cl.send("-forward")
            self.assertGreater(int(second["serverTime"]), int(first["serverTime"]))
            self.assertEqual(int(second["forwardmove"]), 127, second)

            # 3000 characters with quotes and backslashes travel as "bcs0/1/2" and arrive whole
            srv.probe("t_cslong 700 3000 1")
            deadline = time.time() + 20
            while time.time() < deadline:
                r = cl.cg_probe("tcg_cs 700")
                if r.get("len") == "3000":
                    break
                time.sleep(0.2)
            self.assertEqual(r.get("len"), "3000", r)
            line = cl.wait_for(r"^tcg_result cs index=700 len=3000 text=.*$", start=0).group(0)
            self.assertEqual(line.split(" text=", 1)[1], shown(long_text(3000)[:1500]))
            self.assertRegex(cl.output, r"tcg_scmd num=\d+ act=1 len=\d+ text=cs 700 ")

            # the clock the cgame draws with never goes backwards
            start = len(cl.output)
            cl.send("set tcg_framelog 1")
            for i in range(11):  # eleven frames drawn, each one after the one before
                cl.wait_for(r"^tcg_frame time=", timeout=30, start=None if i else start)
            cl.send("set tcg_framelog 0")
            times = [int(t) for t in re.findall(r"^tcg_frame time=(-?\d+)", cl.output, re.M)]
            self.assertGreater(len(times), 10)
            self.assertEqual(times, sorted(times))

            # the identity proof: the game module's challenge comes back decrypted
            srv.probe("t_rsa 0")
            m = srv.wait_for(r"^tg_identify client=0 ok=(\d)$", timeout=20)
            self.assertEqual(m.group(1), "1")

            # vid_restart: the server hears "vdr" and the checksums; the cgame starts again
            start = len(cl.output)
            srv_start = len(srv.output)
            cl.send("vid_restart")
            cl.wait_for(r"^tcg_shutdown$", start=start)
            cl.wait_for(r"^tcg_init ", start=start)
            cl.wait_for(r"^tcg_ready$", start=start)
            cl.wait_for(SNAP_RE, start=start)
            self.assertEqual(client_state(cl), CA_ACTIVE)
            vdr = srv.wait_for(r"^clientCommand: \S+ : (\d+) : vdr$", start=srv_start)
            cp = srv.wait_for(r"^clientCommand: \S+ : (\d+) : cp -?\d+ ", start=srv_start)
            self.assertEqual(int(cp.group(1)), int(vdr.group(1)) + 1, "the checksums follow the reset")
            self.assertEqual(cl.quit(), 0)


def meminfo(cl):
    """Hunk bytes in use and zone bytes in blocks, as "meminfo" prints them."""
    start = len(cl.output)
    cl.send("meminfo")
    zone = cl.wait_for(r"^\s*(\d+) bytes \(.*\) in (\d+) zone blocks$", start=start)
    hunk = re.search(r"^\s*(\d+) bytes \(.*\) total hunk in use$", cl.output[start:], re.M)
    return int(hunk.group(1)), int(zone.group(1)), int(zone.group(2))


class Restarts(unittest.TestCase):
    def test_twenty_video_restarts_leave_memory_use_as_it_was(self):
        with Client() as cl:
            srv = cl.start_server(map="box")
            join(cl, srv)
            cl.send("vid_restart")  # the first restart settles what a restart keeps
            cl.wait_for(SNAP_RE, start=len(cl.output))
            before = meminfo(cl)
            for _ in range(20):
                start = len(cl.output)
                cl.send("vid_restart")
                cl.wait_for(r"^tcg_ready$", start=start)
                cl.wait_for(SNAP_RE, start=start)
            self.assertEqual(meminfo(cl), before)
            self.assertEqual(client_state(cl), CA_ACTIVE)
            self.assertEqual(cl.quit(), 0)


    def test_restarts_while_disconnected_leave_the_cgame_out(self):
        with Client() as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            for cmd in ("vid_restart", "snd_restart"):
                start = len(cl.output)
                stub_start = len(cl.stub_lines())
                cl.send(cmd)
                cl.wait_for(r"^tui_shutdown$", start=start)
                cl.wait_for(r"^tui_init ingame=0$", start=start)
                lines = cl.stub_wait(r"^BeginRegistration ok=1", start=stub_start)
                self.assertIn("Shutdown destroyWindow=1", lines[stub_start:])
            start = len(cl.output)
            cl.send("ui_restart")
            cl.wait_for(r"^tui_shutdown$", start=start)
            cl.wait_for(r"^tui_init ingame=0$", start=start)
            self.assertEqual(client_state(cl), 1)
            self.assertNotIn("tcg_init", cl.output)
            self.assertEqual(cl.quit(), 0)


class BytecodeCgame(unittest.TestCase):
    def test_a_buffer_outside_the_module_ends_the_connection_with_the_range_error(self):
        with Client(modules="bytecode") as cl:
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            cl.send("connect 127.0.0.1:%d" % srv.port)
            cl.wait_for(r"^tcg_init client=\d+$", timeout=30)
            start = len(cl.output)
            cl.send("tcg_range")
            cl.wait_for(r"ARGV out of range! \[[0-9a-f]+, 100000, [0-9a-f]+\]", start=start)
            self.assertEqual(client_state(cl), 1)
            self.assertEqual(cl.quit(), 0)


def traced(log):
    """Runs the engine under strace, logging every datagram it sends. The leak check cannot run
    under ptrace: a sanitized engine traced here goes without it (its other runs keep it)."""
    strace = ["strace", "-f", "-qq", "-e", "trace=sendto,sendmsg,sendmmsg", "-o", log]
    if os.environ.get("BR_SANITIZED"):
        strace = ["env", "LSAN_OPTIONS=detect_leaks=0", "ASAN_OPTIONS=%s:detect_leaks=0:verify_asan_link_order=0"
                  % os.environ.get("ASAN_OPTIONS", "")] + strace
    return lambda argv: strace + argv


def datagrams(log):
    """The sends of an strace log that went to an IP address (the X and log pipes are not network)."""
    with open(log) as f:
        return [line for line in f if "AF_INET" in line]


class TimeDemo(unittest.TestCase):
    def snapshots(self, demo, wrap=None):
        with Client(args=["+set", "timedemo", "1", "+set", "nextdemo", "quit", "+demo", "unit"],
                    files={"demos/unit.dm_86": demo}, wrap=wrap) as cl:
            code = cl.wait_exit(60)
            self.assertEqual(code, 0, cl.output[-3000:])
            m = re.search(r"(\d+) frames, (\d+\.\d)s: (\d+\.\d) fps", cl.output)
            self.assertTrue(m, cl.output[-2000:])
            self.assertIn("tcg_init msg=", cl.output)
            # the ping of a played-back snapshot comes from this run's clock: left out
            return re.findall(r"^(tcg_snap num=\d+ ok=\d time=\d+ ents=\d+ cmdseq=\d+ flags=\d+) ping=",
                              cl.output, re.M)

    def test_recorded_demo_plays_back_as_a_time_demo_the_same_way_twice(self):
        with Client() as cl:
            srv = cl.start_server(map="box")
            join(cl, srv)
            start = len(cl.output)
            cl.send("record unit")
            cl.wait_for(r"recording to demos/unit\.dm_86\.", start=start)
            recording = cl.mark
            time.sleep(2)  # timed: a recording of a while
            # and of enough snapshots for the play-back checks below, however slow the machine
            snap = re.compile(r"^tcg_snap num=\d+ ok=1 ", re.M)
            deadline = time.time() + 60
            while len(snap.findall(cl.output, recording)) < 20:
                self.assertLess(time.time(), deadline, cl.output[-3000:])
                time.sleep(0.1)
            cl.send("stoprecord")
            cl.wait_for(r"Stopped demo\.", start=start)
            path = os.path.join(cl.home, "main", "demos", "unit.dm_86")
            with open(path, "rb") as f:
                demo = f.read()
            self.assertEqual(cl.quit(), 0)
        self.assertEqual(demo[-8:], b"\xff" * 8)

        first = self.snapshots(demo)
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "sends.log")
            second = self.snapshots(demo, wrap=traced(log))
            # a played-back demo is the whole connection: nothing goes to the network
            self.assertEqual(datagrams(log), [])
        self.assertGreater(len(first), 10)
        self.assertEqual(first, second)

    def test_the_send_watch_sees_a_live_client_send(self):
        # the check above means something only if the watch sees the sends of a client that does send
        with tempfile.TemporaryDirectory() as tmp:
            log = os.path.join(tmp, "sends.log")
            with Client(wrap=traced(log)) as cl:
                srv = cl.start_server(map="box")
                join(cl, srv)
                self.assertEqual(cl.quit(), 0)
            self.assertTrue(any("127.0.0.1" in line for line in datagrams(log)))


class RealRenderer(unittest.TestCase):
    def test_the_client_reaches_the_game_with_the_shipped_renderer(self):
        from harness import require
        from renderer_harness import SHIPPED_LIB, Xvfb
        require("Xvfb", SHIPPED_LIB)
        with Xvfb() as x:
            with Client(renderers={"GL3": "shipped"},
                        env={"DISPLAY": x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1"},
                        # no world scene: the library loads no map yet, and a world view without one is a drop
                        sets={"r_fullscreen": "0", "r_mode": "3", "tcg_nodraw": "1"}) as cl:
                cl.wait_for(r"^tui_init ingame=0$", timeout=60)
                srv = cl.start_server(map="box")
                srv.wait_spawn()
                cl.connect(srv, timeout=60)
                cl.wait_for(SNAP_RE, timeout=30)
                self.assertEqual(client_state(cl), CA_ACTIVE, cl.output[-3000:])
                self.assertIn("GL_RENDERER", cl.output)
                self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
