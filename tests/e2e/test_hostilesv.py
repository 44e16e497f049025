"""The scripted hostile server hostilesv against the scripted client svclient,
both on 127.0.0.1: the handshake completes, a well-formed gamestate and
snapshots reach the client as written, the client's reliable commands and
user commands are decoded as the client sent them, and every crafted
malformed message goes out as asked (the client reports what it found)."""
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, main  # noqa: E402

TOOLS = os.path.join(os.path.abspath(BUILD_DIR), "tools")
HOSTILESV = os.path.join(TOOLS, "hostilesv", "hostilesv")
SVCLIENT = os.path.join(TOOLS, "svclient", "svclient")
PUBKEY = "00c0ffee"  # a given identity: no key generation in every run
RUN_LIMIT = 30       # seconds any one process may take, whatever its own --timeout

# A map as the client needs it: the server identity in the system info.
HOSTILE_PRELUDE = """\
accept
expect-client
configstring 0 "\\\\mapname\\\\hostile"
configstring 1 "\\\\sv_serverid\\\\4242\\\\sv_pure\\\\0"
gamestate clientnum=2 feed=777
snapshot time=1000
"""
CLIENT_PRELUDE = """\
challenge
connect name=tester
expect-oob ^connectResponse
wait-gamestate
expect-snapshot serverTime == 1000
"""


def parse_log(data):
    return [json.loads(line) for line in data.decode("ascii").splitlines() if line.strip()]


def run_pair(hostile, client, timeout=10, hostile_args=()):
    """Starts hostilesv, reads its port from the first line, runs svclient against it.
    Returns (hostile status, hostile events, client status, client events)."""
    # The tool's own watchdog bounds its run, so reading its log to the end cannot hang.
    h = subprocess.Popen([HOSTILESV, "--timeout", str(timeout)] + list(hostile_args),
                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        listen = json.loads(h.stdout.readline())
        h.stdin.write(hostile.encode())
        h.stdin.close()
        c = subprocess.run([SVCLIENT, "--server", "127.0.0.1:%d" % listen["port"], "--pubkey", PUBKEY,
                            "--timeout", str(timeout)], input=client.encode(), capture_output=True,
                           timeout=RUN_LIMIT)
        out = h.stdout.read()
        h.wait(RUN_LIMIT)
        return h.returncode, [listen] + parse_log(out), c.returncode, parse_log(c.stdout)
    finally:
        if h.poll() is None:
            h.kill()
            h.wait(5)
        h.stdout.close()


def events(log, name):
    return [e for e in log if e["event"] == name]


class WellFormed(unittest.TestCase):
    def test_handshake_gamestate_and_snapshots_reach_the_client(self):
        hostile = """\
accept
expect-client
configstring 0 "\\\\mapname\\\\hostile"
configstring 1 "\\\\sv_serverid\\\\4242\\\\sv_pure\\\\0"
configstring 20 "x"*2000
baseline 5 modelindex=3 origin[0]=10
gamestate clientnum=2 feed=777
entity 5 origin[0]=12.5
entity 7 modelindex=9 pos.trBase[1]=-3.25
ps commandTime=900 origin[0]=1 viewheight=-20
snapshot time=1000 areabytes=2 area=ff01
expect-client ack=last
entity 7 modelindex=11
remove 5
snapshot time=1050 delta=ack
configstring 3 "abc"
configstring 4 "y"*2000
wait 500
"""
        client = """\
challenge
connect name=tester
expect-oob ^connectResponse
wait-gamestate
expect-cs 0 "\\\\mapname\\\\hostile"
expect-snapshot serverTime == 1000
expect-snapshot areabytes == 2
expect-snapshot ps.commandTime == 900
expect-snapshot ps.viewheight == -20
expect-entity 5 origin[0]=12.5
expect-entity 7 pos.trBase[1]=-3.25
sleep 100
expect-snapshot serverTime == 1050
expect-entity 5 absent
expect-entity 7 modelindex=11
expect-snapshot ps.origin[0] == 1
expect-cs 3 "abc"
expect-cs 4 "y"*2000
"""
        # svclient's expect-cs takes one plain text: spell the long one out
        client = client.replace('"y"*2000', '"' + "y" * 2000 + '"')
        hs, hlog, cs, clog = run_pair(hostile, client)
        self.assertEqual((hs, cs), (0, 0), (hlog[-3:], clog[-3:]))

        listen = hlog[0]
        connect = events(hlog, "connect")[0]
        self.assertEqual(connect["protocol"], "86")
        self.assertEqual(connect["challenge"], str(listen["challenge"]))
        self.assertEqual(connect["brport"], str(events(clog, "open")[0]["brport"]))
        self.assertEqual(connect["name"], "tester")
        self.assertEqual(connect["keys"], "protocol,brport,challenge,pubkey,name")
        self.assertEqual(connect["pubkeyLength"], len(PUBKEY))

        gamestate = events(clog, "gamestate")[0]
        self.assertEqual((gamestate["clientNum"], gamestate["checksumFeed"], gamestate["serverId"]), (2, 777, 4242))
        self.assertEqual(gamestate["baselines"], "5")
        self.assertEqual(gamestate["configstrings"], 3)
        self.assertTrue(gamestate["ascending"])
        big = [e for e in events(clog, "cs") if e["index"] == 20]
        self.assertEqual([(e["via"], e["length"]) for e in big], [("gamestate", 2000)])
        pieces = [e for e in events(clog, "cs") if e["index"] == 4]
        self.assertEqual([(e["via"], e["length"]) for e in pieces], [("bcs", 2000)])

        snaps = events(clog, "snapshot")
        self.assertEqual([(s["deltaNum"], s["valid"], s["numbers"]) for s in snaps], [(0, True, "5,7"), (1, True, "7")])
        self.assertEqual(events(clog, "malformed"), [])
        sent = events(hlog, "snapshot")
        self.assertEqual([(s["base"], s["haveBase"], s["removed"]) for s in sent], [("none", False, 0), ("ack", True, 1)])

    def test_client_commands_and_moves_are_decoded(self):
        hostile = HOSTILE_PRELUDE + """\
expect-cmd ^first$
expect-cmd ^second third$
expect-move serverTime=5002 forwardmove=100 rightmove=-20 upmove=5 buttons0=5 buttons1=1 weapon=3 angles1=1234 doubleTap=2
servercmd "print \\"keyed\\""
expect-move serverTime=6001 forwardmove=-7
expect-cmd ^after
wait 300
"""
        client = CLIENT_PRELUDE + """\
cmd "first"
cmd "second third"
move 3 serverTime=5000 forwardmove=100 rightmove=-20 upmove=5 buttons0=5 buttons1=1 weapon=3 angles1=1234 doubleTap=2
expect-servercmd ^print
move 2 serverTime=6000 forwardmove=-7
cmd "after the server command"
cmd-raw 9 "skips ahead"
sleep 300
"""
        hs, hlog, cs, clog = run_pair(hostile, client)
        self.assertEqual((hs, cs), (0, 0), (hlog[-3:], clog[-3:]))
        self.assertEqual([(e["seq"], e["text"]) for e in events(hlog, "client-cmd")],
                         [(1, "first"), (2, "second third"), (3, "after the server command")])
        self.assertEqual([(e["expected"], e["seq"]) for e in events(hlog, "client-cmd-lost")], [(4, 9)])

        moves = [e for e in events(hlog, "client-move") if e["new"]]
        self.assertEqual([m["serverTime"] for m in moves], [5000, 5001, 5002, 6000, 6001])
        want = {"forwardmove": 100, "rightmove": -20, "upmove": 5, "buttons0": 5, "buttons1": 1, "weapon": 3,
                "angles1": 1234, "doubleTap": 2, "angles0": 0, "flags": 0}
        for m in moves[:3]:
            self.assertEqual({k: m[k] for k in want}, want)
        self.assertEqual([m["forwardmove"] for m in moves[3:]], [-7, -7])
        # Each packet's key as the client computed it: the feed, the message
        # acknowledged and the server command acknowledged all go in.
        client_keys = [m["key"] for m in events(clog, "move")]
        self.assertEqual(sorted({m["key"] for m in moves}), sorted(set(client_keys)))
        self.assertEqual(len(set(client_keys)), 2)

        msgs = events(hlog, "client-msg")
        self.assertTrue(msgs)
        self.assertEqual({m["end"] for m in msgs}, {"eof"})
        self.assertEqual(events(hlog, "client-bad"), [])
        self.assertIn(1, {m["reliableAck"] for m in msgs})  # the server command came back acknowledged

    def test_stream_keeps_snapshots_flowing_and_quiet_logs_only_news(self):
        hostile = HOSTILE_PRELUDE + """\
entity 3 modelindex=2
log quiet
stream 1000 interval=50
expect-cmd ^during
log full
wait 200
"""
        client = CLIENT_PRELUDE + "move-for 1 interval=50 forwardmove=3\ncmd during\nsleep 300\n"
        hs, hlog, cs, clog = run_pair(hostile, client)
        self.assertEqual((hs, cs), (0, 0), (hlog[-3:], clog[-3:]))
        stream = events(hlog, "stream")[0]
        # One a 50 ms, never a burst to catch up: a loaded machine may send fewer, never more.
        self.assertGreaterEqual(stream["snapshots"], 5)
        self.assertLessEqual(stream["snapshots"], 21)
        # Every one reached the client, and each was one it could use.
        snaps = [e for e in events(clog, "snapshot") if e["serverTime"] > 1000]
        self.assertEqual(len(snaps), stream["snapshots"])
        self.assertTrue(all(e["valid"] for e in snaps))
        self.assertTrue(any(e["deltaNum"] > 0 for e in snaps))
        self.assertEqual(max(e["serverTime"] for e in snaps), stream["lastServerTime"])
        # Quiet: during the stream only the message with the new command is logged.
        i, j = (next(k for k, e in enumerate(hlog) if e.get("text") == t)
                for t in ("stream 1000 interval=50", "log full"))
        quiet = [e for e in hlog[i:j] if e["event"] == "client-msg"]
        self.assertEqual([e["newCommands"] for e in quiet], [1])
        self.assertFalse([e for e in hlog[i:j] if e["event"] == "client-move" and not e["new"]])


def sends(n, line="snapshot"):
    return "\n".join([line] * n) + "\n"


def malformed(reason):
    return lambda t, clog: t.assertIn(reason, [e["reason"] for e in events(clog, "malformed")])


def any_malformed(t, clog):
    # The last byte's spare bits are scrambled too: what the reader makes of
    # them before it runs out varies, that it runs out does not.
    t.assertTrue(events(clog, "malformed"))


def snapshot_seen(delta, valid):
    return lambda t, clog: t.assertIn((delta, valid), [(e["deltaNum"], e["valid"]) for e in events(clog, "snapshot")])


def event_with(name, **fields):
    def check(t, clog):
        found = [{k: e.get(k) for k in fields} for e in events(clog, name)]
        t.assertIn(fields, found)
    return check


def big_gamestate(t, clog):
    cs = [(e["index"], e["length"]) for e in events(clog, "cs") if e["via"] == "gamestate"]
    t.assertIn((10, 8000), cs)
    t.assertIn((11, 8001), cs)
    t.assertEqual(len(events(clog, "gamestate")), 2)


def far_ahead(t, clog):
    t.assertIn({"expected": 1, "got": 1000}, [{"expected": e["expected"], "got": e["got"]}
                                               for e in events(clog, "servercmd-gap")])
    t.assertEqual([e["text"] for e in events(clog, "servercmd")], ["print far"])


def old_repeat(t, clog):
    t.assertEqual([(e["sequence"], e["text"]) for e in events(clog, "servercmd")], [(1, "print one")])


def one_message(t, clog):
    names = [e["event"] for e in clog]
    snap = [i for i, e in enumerate(clog) if e["event"] == "snapshot" and e["serverTime"] == 2000]
    t.assertEqual(len(snap), 1)
    t.assertEqual(names[snap[0] + 1:snap[0] + 3], ["download-block", "message"])


# (name, hostile lines after the prelude, check on the client's log)
MALFORMED = [
    ("configuration string index 1024", 'configstring 1024 "past the table"\ngamestate\n',
     malformed("configuration string index 1024")),
    ("gamestate with a bad command byte", "gamestate inject=63\n",
     malformed("bad command byte 99 in the gamestate")),
    ("gamestate over 16000 characters", 'configstring 10 "x"*8000\nconfigstring 11 "y"*8001\ngamestate\n',
     big_gamestate),
    ("area mask of 33 bytes", "snapshot areabytes=33\n", malformed("area byte count 33")),
    ("bad top-level command byte", "raw 63\n", malformed("bad command byte 99")),
    ("configuration string at the top level", "raw 03\n", malformed("bad command byte 3")),
    ("message without its end", "raw eof=0 01\n", any_malformed),
    ("delta from an overwritten slot", sends(34) + "snapshot from=3\n", snapshot_seen(34, False)),
    ("delta from before message 0", "snapshot delta=200\n", snapshot_seen(200, False)),
    ("server command far ahead", 'servercmd seq=1000 "print far"\nservercmd "print next"\n', far_ahead),
    ("server command repeated", 'servercmd "print one"\nservercmd seq=1 "print again"\n', old_repeat),
    ("download block past 32767", "download block=40000 fill=10\n", event_with("download-block", block=40000, size=10)),
    ("redirect to a file URL", 'download-redirect url="file:///etc/passwd" flags=3 size=5\n',
     event_with("download-redirect", address="file:///etc/passwd", flags=3, size=5)),
    ("download error", 'download-error text="no such pack"\n', event_with("download-error", text="no such pack")),
    ("voice with negative fields", "voip sender=-5 sequence=-7 fill=12\n",
     event_with("voip", sender=-5, sequence=-7, size=12)),
    ("voice size past the payload", "voip size=2000 fill=10\n", malformed("voice packet past the end")),
    ("voice behind the extension marker", "voip ext=1 fill=3 flags=1\n", event_with("voip", size=3, flags=1)),
    ("acknowledgement far below the client's commands", 'ack-client -500\nservercmd "print low"\n',
     malformed("acknowledges client command -500 of 0")),
    ("snapshot and download in one message", "begin\nsnapshot time=2000\ndownload block=0 fill=4\nend\n",
     one_message),
]


class Malformed(unittest.TestCase):
    def test_malformed_messages_are_sent_as_asked(self):
        for name, lines, check in MALFORMED:
            with self.subTest(case=name):
                hs, hlog, cs, clog = run_pair(HOSTILE_PRELUDE + lines + "wait 300\n", CLIENT_PRELUDE + "sleep 800\n")
                self.assertEqual((hs, cs), (0, 0), (name, hlog[-3:], clog[-3:]))
                check(self, clog)
                # What the client sent back still decoded: the rings stayed in step.
                self.assertEqual(events(hlog, "client-bad"), [])

    def test_connectionless_packets_from_either_socket(self):
        hostile = HOSTILE_PRELUDE + 'print "tagged text"\ndisconnect via=other "gone"\nexpect-oob ^getchallenge\n'
        hs, hlog, cs, clog = run_pair(hostile, CLIENT_PRELUDE + "sleep 600\nchallenge\n")
        self.assertEqual((hs, cs), (0, 0), (hlog[-3:], clog[-3:]))
        self.assertIn("print\ntagged text", [e["text"] for e in events(clog, "recv-oob")])
        strangers = events(clog, "recv-stranger")
        self.assertEqual([e["from"] for e in strangers], ["127.0.0.1:%d" % hlog[0]["otherPort"]])
        # The handshake's own request was answered: expect-oob waited for the second one.
        asked = [i for i, e in enumerate(hlog) if e["event"] == "client-oob" and e["text"] == "getchallenge"]
        matched = [i for i, e in enumerate(hlog) if e.get("verb") == "expect-oob" and e["ok"]]
        self.assertEqual(len(asked), 2)
        self.assertGreater(matched[0], asked[1])


class Handshake(unittest.TestCase):
    def test_refusals_of_a_bad_connect(self):
        cases = [("wrong challenge", "challenge=5", r"^print\n\[err_dialog\]No or bad challenge for address\.$"),
                 ("old protocol", "protocol=85", r"^print\nServer uses protocol version 86 \(yours is 85\)\.$")]
        for name, pair, reply in cases:
            with self.subTest(case=name):
                # The server answers the connect before its step sees it: done then, however late the client.
                hs, hlog, cs, clog = run_pair("expect-oob ^connect\n",
                                              "challenge\nconnect %s\nexpect-oob %s\n" % (pair, reply), timeout=5)
                self.assertEqual((hs, cs), (0, 0), (hlog[-3:], clog[-3:]))
                self.assertEqual(events(hlog, "netchan"), [])

    def test_deadline_ends_a_run_without_a_client(self):
        started = time.time()
        p = subprocess.run([HOSTILESV, "--timeout", "1"], input=b"accept\n", capture_output=True, timeout=RUN_LIMIT)
        self.assertEqual(p.returncode, 1)
        self.assertLess(time.time() - started, 5)
        log = parse_log(p.stdout)
        self.assertEqual(log[0]["event"], "listen")
        self.assertEqual(log[-1], {"event": "done", "ok": False, "line": 1})

    def test_bad_scripts_and_flags_are_refused(self):
        scripts = ["frobnicate\n", "snapshot areabytes=300\n", "entity 1023 modelindex=1\n", "entity 4 nosuch=1\n",
                   "ps stats[16]=1\n", "begin\nsnapshot\n", "end\n", "configstring 40000 x\n",
                   "servercmd seq=x text\n", "voip flags=4\n", "raw 0\n", 'configstring 1 "open\n',
                   "download-redirect url=x colour=red\n", "begin\nstream 100\nend\n"]
        for script in scripts:
            with self.subTest(script=script):
                p = subprocess.run([HOSTILESV, "--timeout", "5"], input=script.encode(), capture_output=True,
                                   timeout=RUN_LIMIT)
                self.assertEqual(p.returncode, 2, p.stdout)
                log = parse_log(p.stdout)
                self.assertEqual(log[-2]["event"], "error")
                self.assertEqual(events(log, "step"), [])
        for argv in (["--port", "70000"], ["--timeout", "0"], ["--challenge", "x"], ["--loud"], ["a", "b"]):
            with self.subTest(argv=argv):
                p = subprocess.run([HOSTILESV] + argv, input=b"", capture_output=True, timeout=RUN_LIMIT)
                self.assertEqual(p.returncode, 2, p.stdout)


if __name__ == "__main__":
    main()
