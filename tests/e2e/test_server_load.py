"""The server under load: 64 svclient sessions on one dedicated server, all
in the world and moving at once for a bounded time (BR_LOAD_SECONDS, 60 by
default). No client is dropped, every snapshot decodes against its delta
base and enough of them come, the server's zone, hunk and resident memory
stay flat, the map (sv_serverid) stays the same and nothing crashes. Each
session is also a long single session whose every snapshot decodes.
Every svclient has its own channel port, its own deadline above the
session's length, and is killed by its own PID past RUN_LIMIT."""
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, main  # noqa: E402
from server_harness import Server  # noqa: E402

SVCLIENT = os.path.join(os.path.abspath(BUILD_DIR), "tools", "svclient", "svclient")
SECONDS = int(os.environ.get("BR_LOAD_SECONDS", "60"))  # how long every client moves
CLIENTS = 64
SNAPS = 20            # the "snaps" every client asks for
SV_FPS = 20           # server frames per second: LAN clients get a snapshot every frame
SNAPSHOT_MSEC = 1000 // min(SNAPS, SV_FPS)
MIN_SNAPSHOTS = SECONDS * 1000 // SNAPSHOT_MSEC // 2  # half of what is due: a generous floor
JOIN_LIMIT = 60       # seconds for all clients to come into the world
CLIENT_TIMEOUT = SECONDS + JOIN_LIMIT + 30            # svclient's own deadline
RUN_LIMIT = CLIENT_TIMEOUT + 15                       # seconds any svclient may live, from its start
END_WORD = "tg_load_end"
# Memory may grow this much between the reading with everyone in and the one after the moves.
ZONE_MARGIN = 64 * 1024
SMALL_ZONE_MARGIN = 16 * 1024
RSS_MARGIN_KB = 8 * 1024

STEP_UNITS = 2        # a player's step per command: every snapshot carries every player's delta
WAITING = b'"text":"expect-servercmd ^print'  # the log line of the step after the moves

JOIN = """challenge
connect name=load%(n)02d snaps=%(snaps)d
expect-oob ^connectResponse$
wait-gamestate
move 2
expect-snapshot ps.commandTime >= 2
"""
# A second forth and a second back: the players stay near their spawn points.
MOVE = "move-for 1 %(axis)s=%(step)d\n"
LEAVE = """expect-servercmd ^print "?%(end)s
cmd "disconnect"
expect-servercmd ^disconnect
"""


def script_text(n):
    axis = "rightmove" if n & 1 else "forwardmove"
    moves = "".join(MOVE % {"axis": axis, "step": STEP_UNITS if i & 1 == 0 else -STEP_UNITS} for i in range(SECONDS))
    return JOIN % {"n": n, "snaps": SNAPS} + moves + LEAVE % {"end": END_WORD}


# meminfo lines: "<bytes> bytes (<MB> MB) <what>"
MEMINFO = {
    "hunk": r"^\s*(\d+) bytes \(\s*[\d.]+ MB\) total hunk in use$",
    "zone": r"^\s*(\d+) bytes \(\s*[\d.]+ MB\) in \d+ zone blocks$",
    "smallZone": r"^\s*(\d+) bytes \(\s*[\d.]+ MB\) in small Zone memory$",
}


def memory(srv):
    """Zone, small zone and hunk bytes in use (from meminfo) and VmRSS in kB (from /proc)."""
    srv.send("meminfo")
    start = srv.mark
    out = {}
    for key in ("hunk", "zone", "smallZone"):
        out[key] = int(srv.wait_for(MEMINFO[key], start=start).group(1))
    with open("/proc/%d/status" % srv.proc.pid) as f:
        out["rssKb"] = int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))
    return out


def read_log(path):
    """The events of one svclient log; a line that is not JSON fails the test."""
    events = []
    with open(path, "rb") as f:
        for line in f:
            events.append(json.loads(line.decode("ascii")))
    return events


class LoadClient:
    """One svclient process on its script, its log in a file (a pipe unread for a while would stall it)."""

    def __init__(self, port, n, brport, folder):
        self.n = n
        self.log = os.path.join(folder, "client%02d.log" % n)
        script = os.path.join(folder, "client%02d.txt" % n)
        with open(script, "w") as f:
            f.write(script_text(n))
        self.read = 0        # bytes of the log looked at by moved()
        self.done_moving = False
        self.started = time.time()
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen([SVCLIENT, "--server", "127.0.0.1:%d" % port, "--timeout", str(CLIENT_TIMEOUT),
                                          "--brport", str(brport), script],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)

    def moved(self):
        """Whether the run is past its moves (or over); reads only what the log grew by since the last call."""
        if self.done_moving or self.proc.poll() is not None:
            return True
        start = max(self.read - len(WAITING), 0)  # a line cut by the last read is read again whole
        with open(self.log, "rb") as f:
            f.seek(start)
            chunk = f.read()
        self.read = start + len(chunk)
        self.done_moving = WAITING in chunk
        return self.done_moving

    def finish(self):
        """The exit status; kills the process by its PID past its limit."""
        left = self.started + RUN_LIMIT - time.time()
        try:
            return self.proc.wait(max(left, 1))
        except subprocess.TimeoutExpired:
            self.kill()
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(10)


def failure(events):
    return "\n".join(json.dumps(e) for e in events[-25:])


class ServerUnderLoad(unittest.TestCase):
    def test_many_moving_clients_keep_their_snapshots_and_the_server_its_memory(self):
        folder = tempfile.mkdtemp(prefix="br-load-")
        clients = []
        srv = Server(map="tworooms", sets={"sv_maxclients": CLIENTS, "sv_fps": SV_FPS})
        try:
            srv.wait_spawn()
            port = srv.read_port()
            serverid = int(srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)').group(1))
            begin = len(srv.output)
            base = random.randrange(1000, 65000 - CLIENTS)
            t0 = time.time()
            for n in range(CLIENTS):
                clients.append(LoadClient(port, n, base + n, folder))

            active = re.compile(r"^Going from CS_PRIMED to CS_ACTIVE for load\d\d$", re.M)
            deadline = time.time() + JOIN_LIMIT
            while len(active.findall(srv.output, begin)) < CLIENTS:
                ended = [c.n for c in clients if c.proc.poll() is not None]
                if ended:
                    self.fail("clients ended before all came in: %s\n%s"
                              % (ended, failure(read_log(clients[ended[0]].log))))
                self.assertLess(time.time(), deadline, "only %d of %d clients came in"
                                % (len(active.findall(srv.output, begin)), CLIENTS))
                time.sleep(0.2)
            joined = time.time() - t0
            before = memory(srv)

            deadline = time.time() + SECONDS + JOIN_LIMIT
            while not all(c.moved() for c in clients):
                self.assertLess(time.time(), deadline, "clients still moving past their time")
                time.sleep(0.5)
            after = memory(srv)
            # everyone is still in the world: nobody was dropped while moving
            self.assertTrue(srv.absent(r"^Going to CS_ZOMBIE for ", start=begin), srv.output[-3000:])
            self.assertEqual([c.n for c in clients if c.proc.poll() is not None], [])
            self.assertEqual(int(srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)').group(1)), serverid)

            srv.probe("t_say " + END_WORD)
            statuses = [c.finish() for c in clients]
            elapsed = time.time() - t0
            logs = [read_log(c.log) for c in clients]

            counts, gaps, lost = [], [], 0
            for c, rc, events in zip(clients, statuses, logs):
                with self.subTest(client=c.n):
                    self.assertEqual(rc, 0, failure(events))
                    self.assertEqual([e for e in events if e["event"] == "malformed"], [])
                    # a resent first packet may bring a second gamestate: all of this map
                    gamestates = [e for e in events if e["event"] == "gamestate"]
                    self.assertTrue(gamestates)
                    self.assertEqual({e["serverId"] for e in gamestates}, {serverid})
                    gs = gamestates[-1]
                    snaps = [e for e in events if e["event"] == "snapshot"]
                    # every snapshot found its delta base, and time never went back
                    self.assertEqual([e["message"] for e in snaps if not e["valid"]], [])
                    times = [e["serverTime"] for e in snaps]
                    self.assertEqual(times, sorted(times))
                    moves = [e for e in events if e.get("verb") == "move-for"]
                    self.assertEqual(len(moves), SECONDS)
                    self.assertTrue(all(e["ok"] and e["malformed"] == 0 for e in moves), moves)
                    received = sum(e["snapshots"] for e in moves)
                    self.assertGreaterEqual(received, MIN_SNAPSHOTS, moves)
                    # the only disconnect is the one asked for at the end
                    commands = [e for e in events if e["event"] == "servercmd"]
                    drops = [e for e in commands if e["text"].startswith("disconnect")]
                    end_print = [e for e in commands if END_WORD in e["text"]][0]
                    self.assertEqual(len(drops), 1, drops)
                    self.assertLess(events.index(end_print), events.index(drops[0]))
                    counts.append(received)
                    # with everyone in, the last snapshot before the end holds every other player
                    last = [e for e in events[:events.index(end_print)] if e["event"] == "snapshot"][-1]
                    others = set(range(CLIENTS)) - {gs["clientNum"]}
                    self.assertEqual(set(int(x) for x in last["numbers"].split(",") if x), others, last)
                    gaps.append(max(e["maxGapMsec"] for e in moves))
                    lost += sum(e.get("dropped", 0) for e in events if e["event"] == "recv-seq")

            srv.wait_for(r"^Going to CS_ZOMBIE for load\d\d$", start=begin)
            self.assertTrue(srv.absent(r"Server crashed|Server fatal crashed|ERROR:"), srv.output[-3000:])
            self.assertEqual(after["hunk"], before["hunk"], (before, after))
            self.assertLessEqual(after["zone"], before["zone"] + ZONE_MARGIN, (before, after))
            self.assertLessEqual(after["smallZone"], before["smallZone"] + SMALL_ZONE_MARGIN, (before, after))
            self.assertLessEqual(after["rssKb"], before["rssKb"] + RSS_MARGIN_KB, (before, after))
            sys.stderr.write("load: %d clients in %.1fs, moved %ds, %.1fs in all; snapshots per client %d..%d "
                             "(floor %d); largest gap %d ms; datagrams lost %d; "
                             "memory before %s after %s\n"
                             % (CLIENTS, joined, SECONDS, elapsed, min(counts or [0]), max(counts or [0]), MIN_SNAPSHOTS,
                                max(gaps or [0]), lost, before, after))
            srv.quit()
        finally:
            for c in clients:
                c.kill()
            srv.close()
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
