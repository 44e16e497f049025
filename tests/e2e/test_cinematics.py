"""Cinematics played by the real engine with the stub renderer (no X):
full-screen cinematics of the "cinematic" command, the ui's and cgame's
cinematic system calls and names that try to leave the game folders (the
sound is in test_cinematics_sound.py).

Every video comes from tools/mkroq.py. The stub logs each raw frame it is
handed with its first pixel and the CRC-32 of exactly cols x rows x 4 bytes,
so the expected frames are built here from the fixture's colours: an 8 x 8
checker of two colours, sampled down to 256 x 256 the way the client
reduces frames that are not 256 x 256.
"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402

SOURCE = os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MKROQ = os.path.join(SOURCE, "tools", "mkroq.py")

CA_DISCONNECTED, CA_ACTIVE, CA_CINEMATIC = 1, 7, 8
FMV_IDLE, FMV_PLAY, FMV_EOF = 0, 1, 2
CIN_SILENT = 8
QUIET = 0.3  # seconds of a window in which nothing may be drawn (on purpose: a check of an absence)
# the decoded colours of the fixture writer's cells (Y, U, V -> R, G, B, A)
GREY = (129, 128, 129, 255)          # Y = U = V = 128
DARK = (17, 16, 17, 255)             # the checker's first colour, Y 16
LIGHT = (237, 235, 237, 255)         # its second, Y 235
RAW_RE = re.compile(r"^DrawStretchRaw x=(-?\d+) y=(-?\d+) w=(-?\d+) h=(-?\d+) cols=(-?\d+) rows=(-?\d+) "
                    r"client=(-?\d+) dirty=(\d) pixel=(\S+) crc=(\S+)$")


def roq(*args):
    """The bytes of one file of the fixture writer."""
    with tempfile.TemporaryDirectory(prefix="br-roq-") as d:
        path = os.path.join(d, "v.roq")
        p = subprocess.run([sys.executable, MKROQ, path] + list(args), capture_output=True, text=True, timeout=60)
        if p.returncode != 0:
            raise RuntimeError("mkroq.py failed: %s" % p.stderr)
        with open(path, "rb") as f:
            return f.read()


def solid_frame(rgba, w=256, h=256):
    return bytes(rgba) * (w * h)


def checker_frame(w, h, cols=None, rows=None):
    """The checker (8 x 8 squares, DARK where (x / 8 + y / 8) is even) of a w x h video as the client
    hands it over: whole when it is cols x rows, else sampled at column c * w / cols, row r * h / rows."""
    cols, rows = cols or w, rows or h
    out = bytearray()
    for r in range(rows):
        y = r * h // rows
        for c in range(cols):
            x = c * w // cols
            out += bytes(DARK if ((x // 8) + (y // 8)) % 2 == 0 else LIGHT)
    return bytes(out)


def crc(frame):
    return "%08x" % zlib.crc32(frame)


def raw_draws(lines):
    """The DrawStretchRaw lines of the stub log as dicts."""
    out = []
    for line in lines:
        m = RAW_RE.match(line)
        if m:
            keys = ("x", "y", "w", "h", "cols", "rows", "client", "dirty")
            d = {k: int(v) for k, v in zip(keys, m.groups()[:8])}
            d["pixel"], d["crc"] = m.group(9), m.group(10)
            out.append(d)
    return out


def pixel_text(rgba):
    return ",".join(str(v) for v in rgba)


def conn_state(cl):
    return int(cl.ui_probe("tui_clientstate")["conn"])


def wait_state(cl, state, timeout=60):
    deadline = time.time() + timeout
    while True:
        got = conn_state(cl)
        if got == state:
            return
        if time.time() > deadline:
            raise AssertionError("connection state %d, expected %d" % (got, state))
        time.sleep(0.1)


def frames_ended(cl, count=2, timeout=60):
    """Waits until `count` more frames have ended in the stub's log and answers its lines: whatever
    the engine handed the stub before the call is in them (the stub writes its log out at each
    frame's end, and the second frame began after the call)."""
    return cl.stub_wait(r"^EndFrame$", start=len(cl.stub_lines()), count=count, timeout=timeout)


def quiet_window(cl):
    """A window on purpose, for a check that nothing more is drawn: QUIET seconds, and at least two
    whole frames after them, whatever the machine's pace; answers the stub's lines then."""
    time.sleep(QUIET)
    return frames_ended(cl)


class FullScreen(unittest.TestCase):
    """The "cinematic" command: CA_CINEMATIC while it plays, every frame drawn full screen, then
    CA_DISCONNECTED and the "nextmap" setting run."""

    def test_videos_play_to_their_end_and_run_nextmap(self):
        # (file, writer options, the frame the stub is handed: cols, rows, bytes)
        cases = [
            ("checker.roq", ["--video", "checker", "--frames", "12"], (256, 256, checker_frame(256, 256))),
            ("grey.roq", ["--frames", "12"], (256, 256, solid_frame(GREY))),
            # not powers of two: reduced to 256 x 256, never handed over at their own size
            ("wide.roq", ["--size", "320x240", "--video", "checker", "--frames", "12"],
             (256, 256, checker_frame(320, 240, 256, 256))),
            ("short.roq", ["--size", "256x240", "--video", "checker", "--frames", "12"],
             (256, 256, checker_frame(256, 240, 256, 256))),
            # powers of two are handed over at their own size
            ("double.roq", ["--size", "512x256", "--video", "checker", "--frames", "12"],
             (512, 256, checker_frame(512, 256))),
        ]
        files = {"video/" + name: roq(*opts) for name, opts, _ in cases}
        with Client(files=files, vidsize=(1280, 960)) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            start = len(cl.stub_lines())
            for name, _, (cols, rows, frame) in cases:
                with self.subTest(video=name):
                    cl.send('set nextmap "echo after-%s"' % name)
                    cl.command("cinematic %s" % name, r"trFMV::play\(\), playing .*%s" % re.escape(name))
                    self.assertEqual(conn_state(cl), CA_CINEMATIC)
                    cl.wait_for(r"^finished cinematic$", timeout=60)
                    cl.wait_for(r"^after-%s$" % re.escape(name), timeout=60)
                    wait_state(cl, CA_DISCONNECTED)
                    self.assertNotIn("Draw_StretchRaw", cl.output)
                    lines = frames_ended(cl)
                    draws = raw_draws(lines[start:])
                    # over: nothing more is drawn
                    later = quiet_window(cl)
                    start = len(later)
                    self.assertEqual(raw_draws(later[len(lines):]), [])
                    self.assertGreater(len(draws), 0)
                    for d in draws:
                        # the whole 640 x 480 screen of the menus, scaled to the window
                        self.assertEqual((d["x"], d["y"], d["w"], d["h"]), (0, 0, 1280, 960), d)
                        self.assertEqual((d["cols"], d["rows"]), (cols, rows), d)
                        # a frame that is not new is not read by the renderer: only new ones count
                        if d["dirty"]:
                            self.assertEqual((d["pixel"], d["crc"]), (pixel_text(frame[:4]), crc(frame)), d)
                    self.assertEqual(draws[0]["dirty"], 1, "the first frame is new")
                    self.assertEqual(len({d["client"] for d in draws}), 1)
            self.assertEqual(cl.quit(), 0)

    def test_every_frame_is_decoded_and_drawn_in_turn(self):
        # a moving checker: every frame differs from the one before
        frames = 20
        with Client(files={"video/moving.roq": roq("--video", "motion", "--motion", "1,0", "--frames",
                                                    str(frames))}) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            start = len(cl.stub_lines())
            cl.command("cinematic moving.roq", r"trFMV::play\(\), playing")
            cl.wait_for(r"^finished cinematic$", timeout=60)
            draws = raw_draws(frames_ended(cl)[start:])
            new = [d["crc"] for d in draws if d["dirty"]]
            self.assertEqual(new[0], crc(checker_frame(256, 256)), "frame 0 is the checker")
            # at 30 frames a second and a faster client frame, no frame is left out
            self.assertGreaterEqual(len(set(new)), frames - 2, new)
            for a, b in zip(draws, draws[1:]):
                if not b["dirty"]:
                    self.assertEqual(a["crc"], b["crc"], "a frame not new is the same frame")
            self.assertEqual(cl.quit(), 0)

    def test_end_videos_hold_their_last_frame(self):
        # (name played, second argument)
        cases = [("end.roq", ""), ("demoend.roq", ""), ("hold.roq", " 1")]
        video = roq("--video", "motion", "--motion", "2,1", "--frames", "5")
        with Client(files={"video/" + name: video for name, _ in cases}) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            for name, arg in cases:
                with self.subTest(video=name + arg):
                    start = len(cl.stub_lines())
                    cl.command("cinematic %s%s" % (name, arg), r"trFMV::play\(\), playing")
                    # The wall clock paces the video: its five frames are due within a sixth of
                    # a second of the first (itself at most a quarter of a second in), so a
                    # second later it is past its end on any machine. The frames drawn after
                    # that show what the end left on the screen.
                    time.sleep(1.0)
                    frames_ended(cl)
                    self.assertEqual(conn_state(cl), CA_CINEMATIC)
                    lines = cl.stub_wait(r"^DrawStretchRaw .* dirty=0 ", start=start, count=10)
                    draws = raw_draws(lines[start:])
                    new = [d["crc"] for d in draws if d["dirty"]]
                    self.assertNotEqual(new[0], new[-1], "the video moved")
                    last = draws[-1]
                    self.assertEqual(last["dirty"], 0)
                    self.assertEqual(last["crc"], new[-1], "the last frame stays on the screen")
                    self.assertNotRegex(cl.output[cl.mark:], r"(?m)^finished cinematic$")
                    # "disconnect" ends it
                    cl.send("disconnect")
                    wait_state(cl, CA_DISCONNECTED)
                    settled = len(raw_draws(frames_ended(cl)))
                    self.assertEqual(len(raw_draws(quiet_window(cl))), settled)
            self.assertEqual(cl.quit(), 0)

    def test_a_looping_video_starts_over(self):
        with Client(files={"video/loop.roq": roq("--video", "motion", "--motion", "2,1", "--frames", "5")}) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            start = len(cl.stub_lines())
            cl.command("cinematic loop.roq 2", r"trFMV::play\(\), playing")
            # until the first frame has come back at three turns (at most 60 s: a slow client draws fewer
            # frames a second, never fewer turns)
            checker = crc(checker_frame(256, 256))
            deadline = time.time() + 60
            while True:
                new = [d["crc"] for d in raw_draws(cl.stub_lines()[start:]) if d["dirty"]]
                if new.count(checker) >= 3 or time.time() > deadline:
                    break
                time.sleep(0.05)
            self.assertEqual(conn_state(cl), CA_CINEMATIC)
            first = new[0]
            self.assertEqual(first, crc(checker_frame(256, 256)))
            self.assertGreaterEqual(new.count(first), 3, "the first frame comes back at every turn")
            self.assertGreater(len(set(new)), 2, "and the others between")
            self.assertNotRegex(cl.output, r"(?m)^finished cinematic$")
            cl.send("disconnect")
            wait_state(cl, CA_DISCONNECTED)
            self.assertEqual(cl.quit(), 0)

    def test_names_leaving_the_game_folders_open_nothing(self):
        video = roq("--frames", "3")
        with Client() as cl:
            # a valid video where each name would lead outside the game folder
            for where in ("x", os.path.join("base", "x"), os.path.join("home", "x"), os.path.join("base", "y.roq")):
                with open(os.path.join(cl.root, where), "wb") as f:
                    f.write(video)
            cl.wait_for(r"^tui_init ingame=0$")
            for name in ("../../x", "../x", "video/../../x", "..\\..\\x", "../y.roq", "/x"):
                with self.subTest(name=name):
                    cl.command("cinematic %s" % name, r"play\(.*\), ROQSize<=0")
                    self.assertEqual(conn_state(cl), CA_DISCONNECTED)
            self.assertNotIn("trFMV::play(), playing", cl.output)
            self.assertEqual(raw_draws(cl.stub_lines()), [])
            self.assertEqual(cl.quit(), 0)


class ModuleCalls(unittest.TestCase):
    """The ui's and the cgame's cinematic system calls: play, run, move, draw and stop a
    cinematic in a rectangle of their own."""

    CALLS = {"ui": 353, "cgame": 373}  # play; stop, run, draw and set extents follow

    @staticmethod
    def videos():
        return {"video/checker.roq": roq("--video", "checker", "--frames", "30"),
                "video/grey.roq": roq("--frames", "30")}

    def exercise(self, cl, module):
        play = self.CALLS[module]
        stop, run, draw, extents = play + 1, play + 2, play + 3, play + 4
        handle = int(cl.trap(module, play, "s:checker.roq", 10, 20, 100, 50, 0)["ret"])
        self.assertIn(handle, range(16))
        again = int(cl.trap(module, play, "s:checker.roq", 0, 0, 640, 480, 0)["ret"])
        self.assertEqual(again, handle, "an open name gives its handle back")
        # a module runs its cinematic every frame: the first frame is due a 30th of a second in by
        # the wall clock, which the pauses let pass (the video's own pace, not the engine's)
        for _ in range(3):
            self.assertEqual(int(cl.trap(module, run, handle)["ret"]), FMV_PLAY)
            time.sleep(0.05)
        frame = checker_frame(256, 256)
        # (set extents first, or not; the rectangle drawn at 1280 x 960)
        for rect, drawn in ((None, (20, 40, 200, 100)), ((100, 120, 320, 240), (200, 240, 640, 480))):
            if rect:
                self.assertEqual(int(cl.trap(module, extents, handle, *rect)["ret"]), 0)
            start = len(cl.stub_lines())
            cl.trap(module, draw, handle)
            cl.trap(module, draw, handle)
            lines = cl.stub_wait(r"^DrawStretchRaw ", start=start, count=2)
            d = raw_draws(lines[start:])
            self.assertEqual(len(d), 2)
            self.assertEqual((d[0]["x"], d[0]["y"], d[0]["w"], d[0]["h"]), drawn)
            self.assertEqual((d[0]["cols"], d[0]["rows"], d[0]["client"]), (256, 256, handle))
            self.assertEqual((d[0]["crc"], d[1]["crc"]), (crc(frame), crc(frame)))
            self.assertEqual(d[1]["dirty"], 0, "a frame drawn once is no longer new")
        self.assertEqual(int(cl.trap(module, stop, handle)["ret"]), FMV_EOF)
        self.assertEqual(int(cl.trap(module, run, handle)["ret"]), FMV_IDLE, "released, it plays no more")
        # the freed handle is taken by the next video, which shows nothing of the one before
        self.assertEqual(int(cl.trap(module, play, "s:grey.roq", 0, 0, 640, 480, 0)["ret"]), handle)
        start = len(cl.stub_lines())
        cl.trap(module, draw, handle)
        cl.send("echo drawn-before-its-first-frame")
        cl.wait_for(r"^drawn-before-its-first-frame$")
        # the draw call came before the echo: written out with the frames that end after it
        self.assertEqual(raw_draws(frames_ended(cl)[start:]), [], "no frame decoded yet, none drawn")
        for _ in range(3):  # the first frame due by the wall clock, as above
            cl.trap(module, run, handle)
            time.sleep(0.05)
        start = len(cl.stub_lines())
        cl.trap(module, draw, handle)
        d = raw_draws(cl.stub_wait(r"^DrawStretchRaw ", start=start)[start:])
        self.assertEqual(d[0]["crc"], crc(solid_frame(GREY)))
        self.assertEqual(int(cl.trap(module, stop, handle)["ret"]), FMV_EOF)

    def test_the_ui_plays_moves_draws_and_stops_a_cinematic(self):
        with Client(files=self.videos(), vidsize=(1280, 960)) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            self.exercise(cl, "ui")
            self.assertEqual(conn_state(cl), CA_DISCONNECTED, "a module's cinematic leaves the state alone")
            self.assertEqual(cl.quit(), 0)

    def test_the_cgame_plays_moves_draws_and_stops_a_cinematic(self):
        with Client(files=self.videos(), vidsize=(1280, 960)) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            cl.connect(srv)
            self.exercise(cl, "cgame")
            self.assertEqual(conn_state(cl), CA_ACTIVE)
            self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
