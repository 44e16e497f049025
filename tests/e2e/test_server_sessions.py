"""Client sessions against a real dedicated server, driven by svclient: the
gamestate (with a baseline) and the way to the active state, the drop notice
other players get, configuration strings of every length and content while a
client is in the world, entities in snapshots and their deltas, the pure
check, and a client that misbehaves on the channel (lost and repeated
commands, a full server command ring, too many moves, a bad command byte,
acknowledgements from the past and the future). Whatever a client does, the
map keeps running and the other players stay. Every svclient run is bounded
by its own deadline and killed by its PID past RUN_LIMIT."""
import io
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, main  # noqa: E402
from server_harness import Server  # noqa: E402

SVCLIENT = os.path.join(os.path.abspath(BUILD_DIR), "tools", "svclient", "svclient")
RUN_LIMIT = 45       # seconds any one svclient process may live, whatever its own --timeout
CLIENT_TIMEOUT = 20  # svclient's own deadline
BIG_PIECE = 959      # characters of one "bcs" piece of a string that needs no escaping
COMMAND_MAX = 1022   # the longest server command the server sends

HANDSHAKE = "challenge\nconnect name=%s\nexpect-oob ^connectResponse$\nwait-gamestate\n"
# Two moves: the first enters the world, the second is the first one run.
ENTER = HANDSHAKE + "move 2\nexpect-snapshot ps.commandTime >= 2\n"


def cslong(n, escapes):
    """The string the test module's t_cslong makes."""
    out = []
    for i in range(n):
        if escapes and i & 1:
            out.append('"' if i & 2 else "\\")
        else:
            out.append(chr(ord("a") + i % 26))
    return "".join(out)


def script_text(text):
    """A text argument for a script line: quoted, with svclient's escapes."""
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Client:
    """One svclient process on the script; its log is read as it comes."""

    def __init__(self, port, script, timeout=CLIENT_TIMEOUT):
        self.proc = subprocess.Popen([SVCLIENT, "--server", "127.0.0.1:%d" % port, "--timeout", str(timeout)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.events = []
        self.cond = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.proc.stdin.write(script.encode())
        self.proc.stdin.close()

    def _read(self):
        for line in self.proc.stdout:
            with self.cond:
                self.events.append(json.loads(line.decode("ascii")))
                self.cond.notify_all()

    def wait_event(self, match, timeout=CLIENT_TIMEOUT):
        """The first event for which match(event) holds; fails on time-out or when the run ends first."""
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for e in self.events:
                    if match(e):
                        return e
                if not self.reader.is_alive() or time.time() > deadline:
                    raise AssertionError("svclient event not seen; last events:\n%s"
                                         % "\n".join(json.dumps(e) for e in self.events[-15:]))
                self.cond.wait(0.1)

    def finish(self):
        """Waits for the end of the run (killing it by its PID past the limit); answers the exit status."""
        try:
            rc = self.proc.wait(RUN_LIMIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(10)
            raise AssertionError("svclient outlived its limit")
        self.reader.join(10)
        self.proc.stdout.close()
        return rc

    def of(self, kind):
        with self.cond:
            return [e for e in self.events if e["event"] == kind]


def run(port, script, timeout=CLIENT_TIMEOUT):
    c = Client(port, script, timeout)
    rc = c.finish()
    return rc, c


def failure(c):
    return "\n".join(json.dumps(e) for e in c.events[-25:])


class SessionTest:
    """One server per class; a witness client stays in the world throughout and must still hear a
    broadcast at the end, and the map must be the same one."""

    @classmethod
    def setUpClass(cls):
        cls.srv = Server(map="box")
        try:
            cls.srv.wait_spawn()
            cls.port = cls.srv.read_port()
            cls.serverid = cls.server_id()
            cls.witness = Client(cls.port, ENTER % "witness" + "expect-servercmd ^print \"?tg_witness_end\n",
                                 timeout=300)
            cls.srv.wait_for(r"Going from CS_PRIMED to CS_ACTIVE for witness", start=0)
        except BaseException:
            cls.srv.close()
            raise

    @classmethod
    def server_id(cls):
        return int(cls.srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)').group(1))

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.witness.proc.poll() is None:
                cls.witness.proc.kill()
                cls.witness.proc.wait(10)
            cls.witness.reader.join(10)
            cls.witness.proc.stdout.close()
            cls.srv.quit()
        finally:
            cls.srv.close()

    def test_zz_map_and_other_players_survive(self):
        # Named to run last in its class: everything before it misbehaved.
        self.assertEqual(self.server_id(), self.serverid)
        self.srv.probe("t_say tg_witness_end")
        self.assertEqual(self.witness.finish(), 0, failure(self.witness))
        self.assertTrue(self.srv.absent(r"Server crashed|Server fatal crashed|ERROR:"), self.srv.output[-3000:])
        self.assertEqual(self.witness.of("malformed"), [])


class GamestateAndActive(SessionTest, unittest.TestCase):
    def test_gamestate_then_moves_make_the_client_active(self):
        mark = len(self.srv.output)
        rc, c = run(self.port, ENTER % "alpha" + "move 2\nexpect-snapshot ps.commandTime >= 3\n")
        self.assertEqual(rc, 0, failure(c))
        (gs,) = c.of("gamestate")
        self.assertTrue(gs["ascending"])
        self.assertFalse(gs["emptyString"])
        numbers = [int(n) for n in gs["baselines"].split(",") if n]
        self.assertEqual(numbers, sorted(set(numbers)))
        self.assertEqual(gs["serverId"], self.serverid)
        self.assertGreaterEqual(gs["clientNum"], 0)
        self.assertIsInstance(gs["checksumFeed"], int)
        strings = {e["index"]: e["text"] for e in c.of("cs") if e["via"] == "gamestate"}
        self.assertIn("\\mapname\\box", strings[0])
        self.assertIn("\\sv_serverid\\%d" % self.serverid, strings[1])
        # the moves went out with the id the gamestate gave
        moves = [e for e in c.of("send-chan") if e["what"] == "move"]
        self.assertTrue(moves and all(e["serverId"] == self.serverid for e in moves))
        slot = gs["clientNum"]
        self.srv.wait_for(r"Client %d connecting with \d+ challenge ping" % slot, start=mark)
        self.srv.wait_for(r"^SV_SendClientGameState\(\) for alpha$", start=mark)
        self.srv.wait_for(r"^Going from CS_CONNECTED to CS_PRIMED for alpha$", start=mark)
        self.srv.wait_for(r"^Going from CS_PRIMED to CS_ACTIVE for alpha$", start=mark)
        snaps = c.of("snapshot")
        self.assertTrue(snaps)
        # a client is never in its own snapshot
        self.assertTrue(all(str(slot) not in e["numbers"].split(",") for e in snaps))
        self.assertEqual(c.of("malformed"), [])

    def test_other_players_hear_a_drop_with_name_and_reason(self):
        listener = Client(self.port, ENTER % "listener" + "expect-servercmd ^print .*leaver\n")
        try:
            self.srv.wait_for(r"Going from CS_PRIMED to CS_ACTIVE for listener", start=0)
            rc, leaver = run(self.port, ENTER % "leaver" + 'cmd "disconnect"\nexpect-servercmd ^disconnect\n')
            self.assertEqual(rc, 0, failure(leaver))
        finally:
            self.assertEqual(listener.finish(), 0, failure(listener))
        notices = [e for e in listener.of("servercmd") if e["text"].startswith("print") and "leaver" in e["text"]]
        self.assertEqual(len(notices), 1, notices)
        # one argument holding both the name and the reason
        self.assertEqual(notices[0]["argc"], 2)
        self.assertRegex(notices[0]["arg1"], r"^leaver\^7 disconnected\n$")
        self.srv.wait_for(r"^Going to CS_ZOMBIE for leaver$", start=0)


class ConfigStrings(SessionTest, unittest.TestCase):
    # index, length, escapes, the command words the string travels in (None: whatever fits 1022)
    CASES = [
        (700, 959, 0, ["cs"]),
        (701, 960, 0, ["bcs0", "bcs2"]),
        (702, 2000, 0, ["bcs0", "bcs1", "bcs2"]),
        (703, 200, 1, ["cs"]),
        (704, 959, 1, None),
        (705, 2000, 1, None),
    ]

    def test_long_and_escaped_strings_arrive_whole(self):
        lines = "".join("expect-cs %d %s\n" % (i, script_text(cslong(n, e))) for i, n, e, _ in self.CASES)
        c = Client(self.port, ENTER % "reader" + "ack-msg auto\n" + lines)
        try:
            c.wait_event(lambda e: e["event"] == "step" and e["text"].startswith("ack-msg"))
            for i, n, e, _ in self.CASES:
                self.srv.probe("t_cslong %d %d %d" % (i, n, e))
        finally:
            rc = c.finish()
        self.assertEqual(rc, 0, failure(c))
        commands = c.of("servercmd")
        for i, n, e, words in self.CASES:
            with self.subTest(index=i, length=n, escapes=e):
                mine = [x["text"] for x in commands if re.match(r"^b?cs\d? %d " % i, x["text"])]
                self.assertTrue(mine)
                self.assertTrue(all(len(t) <= COMMAND_MAX for t in mine), [len(t) for t in mine])
                if words is not None:
                    self.assertEqual([t.split(" ", 1)[0] for t in mine], words)
                if not e and n > BIG_PIECE:
                    # unescaped pieces: 959 characters each, the rest in the last one
                    pieces = [x["arg2length"] for x in commands if re.match(r"^b?cs\d? %d " % i, x["text"])]
                    self.assertEqual(pieces[:-1], [BIG_PIECE] * (len(pieces) - 1))
                    self.assertEqual(sum(pieces), n)
        self.assertEqual(c.of("malformed"), [])


class Snapshots(SessionTest, unittest.TestCase):
    SVF_HIDDEN = 0x1
    SVF_ALWAYS_SENT = 0x20

    def test_linked_entities_come_and_go_in_snapshots(self):
        c = Client(self.port, ENTER % "viewer" +
                   "expect-entity 80 eType=7\nexpect-entity 80 origin[2]=50\nexpect-entity 81 absent\n"
                   "expect-snapshot entities >= 1\nexpect-entity 80 absent\n"
                   # a move asks for a delta against the snapshot it acknowledges; a base more than 28
                   # messages back (asked for, or grown stale while no move came) gives a full snapshot
                   "move 1 delta=1\nexpect-snapshot deltaNum > 0\n"
                   "ack-msg last-29\nmove 1 delta=1\nack-msg auto\nsleep 300\n")
        try:
            self.srv.wait_for(r"Going from CS_PRIMED to CS_ACTIVE for viewer", start=0)
            self.srv.probe("t_link 80 origin=0,0,50 flags=0x%x etype=7" % self.SVF_ALWAYS_SENT)
            self.srv.probe("t_link 81 origin=0,0,50 flags=0x%x etype=7" % (self.SVF_ALWAYS_SENT | self.SVF_HIDDEN))
            c.wait_event(lambda e: e["event"] == "step" and e["text"].startswith("expect-snapshot entities"))
            self.srv.probe("t_unlink 80")
        finally:
            rc = c.finish()
        self.srv.probe("t_unlink 81")
        self.assertEqual(rc, 0, failure(c))
        self.srv.wait_for(r"^viewer: Delta request from out of date packet\.$", start=0)
        snaps = c.of("snapshot")
        # every delta came against a snapshot the client holds
        self.assertTrue(snaps and all(e["valid"] for e in snaps))
        self.assertTrue(any(e["deltaNum"] > 0 for e in snaps))
        self.assertLessEqual(max(e["deltaNum"] for e in snaps), 28)
        self.assertEqual(c.of("malformed"), [])


class Misbehaviour(SessionTest, unittest.TestCase):
    def test_bad_moves_bytes_and_acknowledgements(self):
        # Each case: script lines, the server's words that must follow (or None), and the move time that
        # must (True) or must not (False) reach the player state.
        cases = [
            ("33 moves", "move 33 serverTime=100000\n", r"cmdCount > MAX_PACKET_USERCMDS", 100032, False),
            ("bad command byte", "cmd-byte 7\n", r"WARNING: bad command byte for client %(slot)d", None, None),
            ("negative message ack", "ack-msg -5\nmove 2 serverTime=200000\nack-msg auto\n", None, 200001, False),
            ("future message ack", "ack-msg last+1000\nmove 2 serverTime=300000 delta=1\nack-msg auto\n",
             None, 300001, True),
            ("negative command ack", "ack-cmd -100\nmove 2 serverTime=400000\nack-cmd auto\n", None, 400001, False),
            ("future command ack", "ack-cmd 100000\nmove 2 serverTime=500000\nack-cmd auto\n", None, 500001, False),
        ]
        script = ENTER % "rogue"
        for i, (_, lines, _, _, _) in enumerate(cases):
            script += "sleep 300\n" + lines + "sleep 300\n"
        # a good move after all of them still runs
        script += "move 2 serverTime=900000\nexpect-snapshot ps.commandTime == 900001\n"
        mark = len(self.srv.output)
        rc, c = run(self.port, script)
        self.assertEqual(rc, 0, failure(c))
        slot = c.of("gamestate")[0]["clientNum"]
        times = [e["commandTime"] for e in c.of("snapshot")]
        for name, _, words, when, runs in cases:
            with self.subTest(name):
                if words:
                    self.srv.wait_for(words % {"slot": slot}, start=mark)
                if when is not None:
                    self.assertEqual(when in times, runs, sorted(set(times)))
        self.assertTrue(self.srv.absent(r"Going to CS_ZOMBIE for rogue", mark))
        self.assertEqual(c.of("malformed"), [])

    def test_lost_and_repeated_client_commands(self):
        mark = len(self.srv.output)
        rc, c = run(self.port, ENTER % "repeater" +
                    'cmd "t_tokens first"\nexpect-servercmd ^tg_result t_tokens\n'
                    'cmd-raw 1 "t_tokens again"\nsleep 1000\n'
                    'cmd "t_tokens second"\nexpect-servercmd ^tg_result t_tokens\n')
        self.assertEqual(rc, 0, failure(c))
        self.srv.wait_for(r"clientCommand: repeater : 1 : t_tokens first", start=mark)
        self.srv.wait_for(r"clientCommand: repeater : 2 : t_tokens second", start=mark)
        self.assertTrue(self.srv.absent(r"t_tokens again", mark))

        mark = len(self.srv.output)
        rc, c = run(self.port, ENTER % "skipper" + 'cmd-raw 5 "t_tokens early"\n'
                    'expect-servercmd ^disconnect .*Lost reliable commands\n')
        self.assertEqual(rc, 0, failure(c))
        self.srv.wait_for(r"Client skipper lost 4 clientCommands", start=mark)
        self.assertTrue(self.srv.absent(r"EXCL: t_tokens early", mark))

    def test_server_command_ring_of_256(self):
        for count, dropped in ((256, False), (257, True)):
            with self.subTest(count=count):
                name = "frozen%d" % count
                end = "^disconnect .*Server command overflow" if dropped else "^print \"?tg_spam %d\n" % (count - 1)
                mark = len(self.srv.output)
                c = Client(self.port, ENTER % name + "sleep 300\nack-freeze\nexpect-servercmd %s\n" % end)
                try:
                    c.wait_event(lambda e: e["event"] == "ack-freeze")
                    slot = c.of("gamestate")[0]["clientNum"]
                    self.srv.probe("t_spam %d %d" % (slot, count))
                finally:
                    rc = c.finish()
                self.assertEqual(rc, 0, failure(c))
                spam = [e for e in c.of("servercmd") if "tg_spam" in e["text"]]
                if dropped:
                    # the drop's own commands went in behind the 256 in the ring
                    self.srv.wait_for(r"===== pending server commands =====", start=mark)
                    self.srv.wait_for(r"cmd +\d+: print \"tg_spam 256", start=mark)
                    self.srv.wait_for(r"Going to CS_ZOMBIE for %s" % name, start=mark)
                else:
                    self.assertEqual([e["text"] for e in spam], ['print "tg_spam %d\n"' % i for i in range(count)])
                    self.assertTrue(self.srv.absent(r"pending server commands", mark))
                    self.assertTrue(self.srv.absent(r"Going to CS_ZOMBIE for %s" % name, mark))
                self.assertEqual(c.of("malformed"), [])


class Baselines(unittest.TestCase):
    DOOR = 100  # the test module's door entity, linked before the map's first frames

    def test_an_entity_linked_at_spawn_has_a_baseline_in_the_gamestate(self):
        with Server(map="tworooms", sets={"tg_door": 1}) as srv:
            srv.wait_spawn()
            rc, c = run(srv.read_port(), HANDSHAKE % "base")
            srv.quit()
        self.assertEqual(rc, 0, failure(c))
        (gs,) = c.of("gamestate")
        self.assertEqual(gs["baselines"], str(self.DOOR))
        self.assertEqual(c.of("malformed"), [])


def module_pack():
    """A pack holding the client's two modules; answers its bytes and its members' CRC-32s."""
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w") as z:
        z.writestr("vm/cgame.brvm", b"cgame module stand-in")
        z.writestr("vm/ui.brvm", b"ui module stand-in")
    with zipfile.ZipFile(io.BytesIO(buf.getvalue())) as z:
        crcs = [i.CRC for i in z.infolist() if i.file_size > 0]
    return buf.getvalue(), ",".join("0x%08x" % c for c in crcs)


class PureCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        data, cls.crcs = module_pack()
        cls.srv = Server(map="box", files={"zz_modules.pk3": data})
        try:
            cls.srv.wait_spawn()
            cls.port = cls.srv.read_port()
            # set after the spawn: the native test module cannot be loaded on a pure server
            cls.srv.command("sv_pure 1", r"")
            cls.srv.command("sv_pure", r'"sv_pure" is:"1')
        except BaseException:
            cls.srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            cls.srv.quit()
        finally:
            cls.srv.close()

    def test_cp_decides_whether_a_client_enters(self):
        good = "cp pack=%s\nmove 2\nexpect-snapshot ps.commandTime >= 2\n" % self.crcs
        cases = [
            ("pureok", good, True, None),
            ("purebad", "cp pack=%s skew=1\nexpect-servercmd ^disconnect .*This is a pure server\n"
                        "expect-servercmd Unpure client detected\nmove 2\nsleep 500\n" % self.crcs,
             False, r"Going to CS_ZOMBIE for purebad"),
            ("purenone", "move 2\nsleep 700\nmove 2\nsleep 300\n", False, None),
        ]
        for name, lines, enters, words in cases:
            with self.subTest(name):
                mark = len(self.srv.output)
                rc, c = run(self.port, HANDSHAKE % name + lines)
                self.assertEqual(rc, 0, failure(c))
                self.srv.wait_for(r"Going from CS_CONNECTED to CS_PRIMED for %s" % name, start=mark)
                if enters:
                    self.srv.wait_for(r"Going from CS_PRIMED to CS_ACTIVE for %s" % name, start=mark)
                    self.assertTrue(self.srv.absent(r"Going to CS_ZOMBIE for %s" % name, mark))
                elif name == "purenone":
                    self.assertTrue(self.srv.absent(r"CS_ACTIVE for %s" % name, mark))
                if words:
                    self.srv.wait_for(words, start=mark)
                self.assertEqual(c.of("malformed"), [])
        self.assertTrue(self.srv.absent(r"Server crashed|ERROR:"))


if __name__ == "__main__":
    main()
