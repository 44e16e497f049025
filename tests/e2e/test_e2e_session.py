"""The client and our dedicated server as a user meets them, whole processes
on 127.0.0.1:
- a session of about a minute (delta snapshots, moves, a door on its timer,
  entities the game moves, a map_restart) that ends with the client's last
  snapshot equal to the server's entity states at that snapshot's time, read
  through the test game's and the test cgame's probes (both hash the whole
  networked state the same way);
- a pure server whose bytecode test modules and map live in a pack the client
  lacks: the client fetches it, the copy is byte-identical, and the modules of
  the pack run;
- a connection through an honest SOCKS5 proxy (tests/e2e/socks5_proxy.py):
  every datagram between the engines passes the relay.
"""
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import shutil
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import TESTCLIENT, Client  # noqa: E402
from harness import SOURCE_DIR  # noqa: E402
from server_harness import vec  # noqa: E402
from test_downloads import MKPACK, canned_map  # noqa: E402

PROXY = os.path.join(os.path.abspath(SOURCE_DIR), "tests", "e2e", "socks5_proxy.py")
SPAWN = "-256,-160,25"
DOOR = 100


def snapshot_entities(cl):
    """The test cgame's newest snapshot: (closing answer, {number: answer of the entity})."""
    mark = len(cl.output)
    cl.send("tcg_snapents")
    end = cl.wait_for(r"tcg_result snapents .*$", start=mark)
    ents = {}
    for m in re.finditer(r"tcg_result snapent (.*)$", cl.output[mark:end.start()], re.M):
        pairs = dict(p.split("=", 1) for p in m.group(1).split())
        ents[int(pairs["number"])] = pairs
    head = dict(p.split("=", 1) for p in end.group(0).split()[2:])
    return head, ents


SHOWN = re.compile(r"^\s+snapshot:(\d+)\s+delta:(-?\d+)", re.M)


def delta_snapshots(cl, count=20, timeout=60):
    """Counts the snapshots parsed while cl_shownet 3 is on until `count` of them were shown:
    (all, delta-compressed)."""
    mark = len(cl.output)
    cl.send("cl_shownet 3")
    deadline = time.time() + timeout
    while len(SHOWN.findall(cl.output, mark)) < count:
        if time.time() > deadline or cl.proc.poll() is not None:
            break  # the caller's count check tells
        time.sleep(0.05)
    cl.send("cl_shownet 0")
    cl.command("echo shownet-off", r"^shownet-off$")
    snaps = SHOWN.findall(cl.output, mark)
    return len(snaps), sum(1 for _, d in snaps if int(d) >= 0)


class Session(unittest.TestCase):
    def test_a_minute_of_play_ends_with_the_servers_entity_states(self):
        with Client(sets={"com_maxfps": 30}) as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            srv = cl.start_server(map="tworooms", sets={"tg_door": 1, "tg_doorperiod": 2500})
            srv.wait_spawn("tworooms")
            srv.port = srv.read_port()
            cl.connect(srv)
            srv.wait_for(r"^tg_begin client=0 ", start=0)

            def moves(key, seconds):
                cl.send("+" + key)
                time.sleep(seconds)  # timed: the key held for a while
                cl.send("-" + key)

            def phase(layout, seconds):
                """Links the entities of the layout {number: origin}, then for a while moves them on,
                moves the player and puts it back where it began."""
                for n, o in layout.items():
                    srv.probe("t_link %d origin=%s mins=-8,-8,-8 maxs=8,8,8 contents=1 etype=%d" % (n, o, n % 3))
                end = time.time() + seconds
                step, moved = 0, 0
                while time.time() < end:
                    step += 1
                    n = sorted(layout)[step % len(layout)]
                    x, y, z = (float(v) for v in layout[n].split(","))
                    srv.probe("t_link %d origin=%g,%g,%g" % (n, x + 4 * step, y - 2 * step, z))
                    moves(("forward", "moveright", "back", "moveleft")[step % 4], 0.15)
                    # the moves made while the key was down reach the game a moment later
                    deadline = time.time() + 10
                    while True:
                        away = vec(srv.probe("t_ps 0")["origin"]) != vec(SPAWN)
                        if away or time.time() > deadline:
                            break
                        time.sleep(0.05)
                    moved += away
                    srv.probe("t_link 0 origin=%s" % SPAWN)
                    time.sleep(0.8)  # the session's pace: snapshots go on between the steps
                self.assertGreater(moved, step // 2, "the client's moves reach the game")

            phase({5: "-200,-100,40", 6: "-150,0,40", 7: "-100,100,40"}, 24)
            total, deltas = delta_snapshots(cl)
            self.assertGreaterEqual(total, 20, cl.output[-3000:])
            self.assertGreater(deltas, total - 2, "snapshots are delta-compressed")
            srv.wait_for(r"^tg_door open=1 ", start=0)

            # a restart: the game forgets its entities and the client goes on on the same connection
            mark, srv_mark = len(cl.output), len(srv.output)
            restart_time = int(srv.probe("t_frame")["time"])
            srv.send("map_restart 0")
            srv.wait_for(r"^tg_init time=\d+ restart=1 ", start=srv_mark)
            srv.wait_for(r"^tg_begin client=0 ", start=srv_mark)
            deadline = time.time() + 60
            while True:
                head, ents = snapshot_entities(cl)
                if int(head["time"]) > restart_time and not set(ents) & {5, 6, 7}:
                    break
                self.assertLess(time.time(), deadline, cl.output[-3000:])
                time.sleep(0.3)
            self.assertTrue(cl.absent(r"^tcg_init ", start=mark), "the restart keeps the cgame")

            phase({8: "-220,-60,40", 9: "-120,60,40", 5: "-180,120,40"}, 24)
            total, deltas = delta_snapshots(cl)
            self.assertGreaterEqual(total, 20, cl.output[-3000:])
            self.assertGreater(deltas, total - 2, "snapshots after the restart are delta-compressed")

            # the world stops: the door stays where it is, nothing moves
            srv.send("set tg_doorperiod 0")
            srv.probe("t_link 0 origin=%s" % SPAWN)
            still = int(srv.probe("t_frame")["time"])
            # the client's newest snapshot is one from well after the world stopped (in game time)
            deadline = time.time() + 60
            while True:
                head, ents = snapshot_entities(cl)
                if head["ok"] == "1" and int(head["time"]) >= still + 1500:
                    break
                self.assertLess(time.time(), deadline, (head, still, cl.output[-3000:]))
                time.sleep(0.1)
            self.assertEqual(head["ok"], "1")
            self.assertGreater(int(head["time"]), still)
            server = {}
            for n in list(range(0, 12)) + [DOOR]:
                e = srv.probe("t_ent %d" % n)
                if e["inuse"] == "1" and e["linked"] == "1":
                    server[n] = e
            self.assertIn(DOOR, server)
            self.assertEqual(sorted(ents), sorted(set(server) - {0}), "the snapshot holds every entity but the player")
            for n, e in ents.items():
                with self.subTest(entity=n):
                    self.assertEqual(e["hash"], server[n]["hash"], (e, server[n]))
                    self.assertEqual(e["trbase"], server[n]["trbase"])
                    self.assertEqual(e["etype"], server[n]["etype"])
            ps = srv.probe("t_ps 0")
            self.assertEqual(vec(head["origin"]), vec(ps["origin"]))
            self.assertEqual(vec(ps["origin"]), vec(SPAWN))
            self.assertTrue(srv.absent(r"Delta request from out of date|out of date entities"), srv.output[-3000:])
            self.assertTrue(cl.absent(r"Delta from invalid frame|Delta frame too old|Illegible server message"),
                            cl.output[-3000:])
            self.assertEqual(cl.quit(), 0)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class PureDownload(unittest.TestCase):
    def test_a_pure_servers_pack_with_bytecode_modules_arrives_whole_and_its_modules_run(self):
        work = tempfile.mkdtemp(prefix="br-puredl-")
        self.addCleanup(shutil.rmtree, work, True)
        bsp = os.path.join(work, "map.bsp")
        with open(bsp, "wb") as f:
            f.write(canned_map())
        pack = os.path.join(work, "purevm.pk3")
        members = ["maps/purevm.bsp@" + bsp]
        for m in ("cgame", "ui"):
            members.append("vm/%s.brvm@%s" % (m, os.path.join(TESTCLIENT, "vm", m + ".brvm")))
        subprocess.run([MKPACK, pack] + members, check=True, timeout=120, capture_output=True)
        with open(pack, "rb") as f:
            data = f.read()
        # the client starts with the bytecode ui as a loose file and no cgame at all: the one that runs
        # can only be the pack's
        with Client(modules="bytecode") as cl:
            cl.wait_for(r"^tui_init ingame=0$")
            os.remove(os.path.join(cl.base, "main", "vm", "cgame.brvm"))
            srv = cl.start_server(map="purevm", files={"purevm.pk3": data}, sets={"sv_allowDownload": 1})
            srv.wait_spawn("purevm", timeout=60)
            srv.port = srv.read_port()
            # set after the spawn: a pure server loads no native game module, and the test game is one
            srv.command("sv_pure 1", r"")
            srv.command("sv_pure", r'"sv_pure" is:"1')
            cl.send("connect 127.0.0.1:%d" % srv.port)
            # the bytecode cgame says only this much
            cl.wait_for(r"^tcg_init client=\d+", timeout=60)
            mine = os.path.join(cl.home, "main", "purevm.pk3")
            self.assertEqual(digest(mine), digest(os.path.join(srv.base, "main", "purevm.pk3")))
            srv.wait_for(r'clientDownload: \d+ : file "main/purevm\.pk3" completed', start=0)
            self.assertEqual(cl.command("sv_pure", r'"sv_pure" is:"(\d)').group(1), "1")
            self.assertTrue(cl.absent(r"Unpure client detected"), cl.output[-3000:])
            self.assertTrue(srv.absent(r"Unpure client detected|cannot validate pure client"), srv.output[-3000:])
            self.assertEqual(cl.quit(), 0)


class Proxy(unittest.TestCase):
    def test_a_client_behind_an_honest_socks5_proxy_plays_on_our_server(self):
        proxy = subprocess.Popen([sys.executable, PROXY, "--mode", "relay", "--lifetime", "60"],
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: proxy.poll() is None and proxy.kill())
        port = int(proxy.stdout.readline().split()[1])
        log = []
        reader = threading.Thread(target=lambda: log.extend(proxy.stdout), daemon=True)
        reader.start()
        with Client(sets={"net_socksEnabled": 1, "net_socksServer": "127.0.0.1", "net_socksPort": port}) as cl:
            cl.wait_for(r"Opening connection to SOCKS server\.", start=0)
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            srv.port = srv.read_port()
            cl.connect(srv)
            cl.wait_for(r"^tcg_snap num=\d+ ok=1 ", timeout=60)
            deadline = time.time() + 60
            while True:
                snaps = int(cl.cg_probe("tcg_counts")["snaps"])
                if snaps > 10 or time.time() > deadline:
                    break
                time.sleep(0.2)
            self.assertGreater(snaps, 10)
            self.assertTrue(cl.absent(r"NET_OpenSocks"), cl.output[-3000:])
            self.assertEqual(cl.quit(), 0)
        proxy.kill()
        proxy.wait(10)
        reader.join(10)
        text = "".join(log)
        self.assertRegex(text, r"(?m)^relay \d+$")
        # the connection's datagrams both ways went through the relay: at least one per snapshot seen
        out = re.findall(r"^out 127\.0\.0\.1:%d (\d+)$" % srv.port, text, re.M)
        came = re.findall(r"^in 127\.0\.0\.1:%d (\d+)$" % srv.port, text, re.M)
        self.assertGreater(len(out), 10, text[-2000:])
        self.assertGreaterEqual(len(came), snaps, text[-2000:])
        self.assertEqual(re.findall(r"^bad frame$", text, re.M), [])


if __name__ == "__main__":
    unittest.main()
