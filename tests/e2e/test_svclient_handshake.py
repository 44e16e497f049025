"""The scripted test client svclient on the wire: against a small UDP peer
written here (the datagrams it sends, its exit status and time bound, its
survival of hostile replies) and against a real dedicated server (the
challenge handshake, "connectResponse" and the server's refusals)."""
import json
import os
import re
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, main  # noqa: E402
from server_harness import Server  # noqa: E402

SVCLIENT = os.path.join(os.path.abspath(BUILD_DIR), "tools", "svclient", "svclient")
OOB = b"\xff\xff\xff\xff"
RUN_LIMIT = 30  # seconds any one svclient run may take, whatever its own --timeout


def run_svclient(port, script, timeout=5, extra=()):
    """Runs svclient with the script on stdin; returns (exit status, log events, seconds taken)."""
    started = time.time()
    p = subprocess.run([SVCLIENT, "--server", "127.0.0.1:%d" % port, "--timeout", str(timeout)] + list(extra),
                       input=script.encode(), capture_output=True, timeout=RUN_LIMIT)
    events = [json.loads(line) for line in p.stdout.decode("ascii").splitlines()]
    return p.returncode, events, time.time() - started


def quoted_length(text):
    """Length of the text once quoted for a command line (the escapes the engine adds)."""
    return len(text) + sum(text.count(c) for c in '"$\\') + 2


class Peer:
    """A UDP peer on 127.0.0.1 that answers each datagram with whatever reply(data) returns
    (a list of datagrams). Runs until closed; every datagram it got is kept."""

    def __init__(self, reply):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.reply = reply
        self.received = []
        self.stop = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        deadline = time.time() + RUN_LIMIT * 2
        while not self.stop and time.time() < deadline:
            try:
                data, addr = self.sock.recvfrom(65536)
            except socket.timeout:
                continue
            self.received.append(data)
            for answer in self.reply(data):
                self.sock.sendto(answer, addr)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop = True
        self.thread.join(5)
        self.sock.close()


def handshake_peer(challenge_text=b"challengeResponse -12345", connect_reply=OOB + b"connectResponse"):
    def reply(data):
        if data == OOB + b"getchallenge":
            return [OOB + challenge_text]
        if data.startswith(OOB + b"connect "):
            return [connect_reply]
        return []
    return reply


def event(events, name):
    return [e for e in events if e["event"] == name]


class AgainstAPeer(unittest.TestCase):
    def test_handshake_sends_the_connect_datagram_of_the_engine(self):
        with Peer(handshake_peer()) as peer:
            rc, events, _ = run_svclient(peer.port, "challenge\nconnect name=peer\nexpect-oob ^connectResponse$\n",
                                         timeout=20)
        self.assertEqual(rc, 0, events)
        self.assertEqual(events[-1], {"event": "done", "ok": True})
        self.assertEqual(event(events, "expect")[0]["challenge"], -12345)
        brport = event(events, "open")[0]["brport"]
        self.assertEqual(event(events, "netchan")[0]["brport"], brport)

        info = event(events, "send-connect")[0]["userinfo"]
        pairs = info.split("\\")[1:]
        kv = dict(zip(pairs[0::2], pairs[1::2]))
        self.assertEqual(kv["protocol"], "86")
        self.assertEqual(kv["challenge"], "-12345")
        self.assertEqual(kv["brport"], str(brport))
        self.assertEqual(kv["name"], "peer")
        self.assertRegex(kv["pubkey"], r"^[0-9a-f]{512}$")
        self.assertIn(kv["pubkey"][0], "89abcdef")  # a full 2048-bit modulus

        connect = [d for d in peer.received if d.startswith(OOB + b"connect ")]
        self.assertEqual(len(connect), 1)
        d = connect[0]
        # plain up to byte 12, then the coded tail with its declared length, high byte first
        self.assertEqual(d[4:12], b"connect ")
        self.assertEqual(d[12] << 8 | d[13], quoted_length(info))
        self.assertLess(len(d) - 14, quoted_length(info))  # the code does shrink a hex-heavy text
        self.assertEqual(event(events, "send-connect")[0]["bytes"], len(d))

    def test_flags_replace_the_generated_identity(self):
        with Peer(handshake_peer()) as peer:
            rc, events, _ = run_svclient(peer.port, "challenge\nconnect\nexpect-oob ^connectResponse$\n",
                                         extra=["--pubkey", "00c0ffee", "--brport", "513"])
        self.assertEqual(rc, 0, events)
        self.assertEqual(event(events, "rsa"), [])
        info = event(events, "send-connect")[0]["userinfo"]
        self.assertIn("\\pubkey\\00c0ffee", info)
        self.assertIn("\\brport\\513", info)
        self.assertEqual(event(events, "netchan")[0]["brport"], 513)

    def test_bad_flags_are_refused_before_anything_is_sent(self):
        with Peer(lambda d: []) as peer:
            good = ["--server", "127.0.0.1:%d" % peer.port]
            cases = [[], ["--server", "localhost:%d" % peer.port], ["--server", "127.0.0.1"],
                     ["--server", "127.0.0.1:0"], good + ["--timeout", "0"], good + ["--timeout", "x"],
                     good + ["--pubkey", "ABCD"], good + ["--pubkey", "a" * 513], good + ["--brport", "65536"],
                     good + ["--verbose"], good + ["one.txt", "two.txt"], good + ["/nonexistent/script"]]
            for argv in cases:
                with self.subTest(argv=argv):
                    p = subprocess.run([SVCLIENT] + argv, input=b"challenge\n", capture_output=True,
                                       timeout=RUN_LIMIT)
                    self.assertEqual(p.returncode, 2, p.stdout)
                    self.assertEqual(json.loads(p.stdout.decode().splitlines()[-1])["event"], "error")
            self.assertEqual(peer.received, [])

    def test_exit_status_and_time_bound(self):
        cases = [
            # (name, peer reply, script, timeout, status)
            ("silent server", lambda d: [], "challenge\n", 1, 1),
            ("refusal instead of the expected reply", handshake_peer(connect_reply=OOB + b"print\nno room"),
             "challenge\nconnect\nexpect-oob ^connectResponse\n", 2, 1),
            ("refusal expected", handshake_peer(connect_reply=OOB + b"print\nno room"),
             "challenge\nconnect\nexpect-oob ^print\\nno room$\n", 5, 0),
            ("connect without a challenge", lambda d: [], "connect\n", 5, 1),
            ("silence held", lambda d: [], "oob getinfo x\nexpect-silence 300\n", 5, 0),
            ("silence broken", lambda d: [OOB + b"infoResponse\n"], "oob getinfo x\nexpect-silence 1000\n", 5, 1),
            ("a sleep longer than the run", lambda d: [], "sleep 5000\n", 1, 1),
            ("script that does not parse", lambda d: [], "challenge\nconnect name=\"open\n", 5, 2),
        ]
        for name, reply, script, timeout, status in cases:
            with self.subTest(name), Peer(reply) as peer:
                # a given key: no key generation eats into the short time-outs
                rc, events, took = run_svclient(peer.port, script, timeout=timeout, extra=["--pubkey", "abcd"])
                self.assertEqual(rc, status, events)
                self.assertLess(took, timeout + 3)
                if status != 2:
                    self.assertEqual(events[-1]["event"], "done")
                    self.assertEqual(events[-1]["ok"], status == 0)

    def test_help_lists_every_verb_of_the_script(self):
        p = subprocess.run([SVCLIENT, "--help"], capture_output=True, timeout=RUN_LIMIT)
        self.assertEqual(p.returncode, 0)
        text = p.stdout.decode()
        self.assertTrue(text.startswith("usage: svclient --server 127.0.0.1:PORT"), text)
        verbs = re.findall(r"^  ([a-z][a-z-]*)", text, re.M)
        for verb in ("challenge", "connect", "connect-sized", "expect-oob", "move-for", "cp"):
            self.assertIn(verb, verbs)
        # Each listed word is a verb the script takes: a line that is no verb stops the parse at
        # line 2, one that needs arguments at line 1 for them; nothing is sent either way.
        for verb in verbs + ["no-such-verb"]:
            with self.subTest(verb=verb):
                p = subprocess.run([SVCLIENT, "--server", "127.0.0.1:9"], input=(verb + "\nno-such-verb\n").encode(),
                                   capture_output=True, timeout=RUN_LIMIT)
                self.assertEqual(p.returncode, 2)
                message = json.loads(p.stdout.decode().splitlines()[-1])["message"]
                self.assertEqual(message.startswith('line 1: unknown verb'), verb == "no-such-verb", message)

    def test_a_script_pipe_left_open_cannot_hold_the_run(self):
        started = time.time()
        p = subprocess.Popen([SVCLIENT, "--server", "127.0.0.1:9", "--timeout", "0.5"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE)
        try:
            # stdin stays open and unwritten; the log is two short lines, so the pipe never fills
            status = p.wait(RUN_LIMIT)
            out = p.stdout.read()
        finally:
            if p.poll() is None:
                p.kill()
                p.wait(5)
            p.stdin.close()
            p.stdout.close()
        self.assertEqual(status, 1)
        self.assertLess(time.time() - started, 5)
        self.assertEqual(json.loads(out.decode().splitlines()[-1]), {"event": "done", "ok": False})

    def test_hostile_replies_are_logged_and_survived(self):
        garbage = [b"", b"\xff\xff", OOB, OOB + b"challengeResponse", OOB + b"challengeResponse 99999999999",
                   OOB + b"challengeresponse 7 trailing\n", OOB + b"\x00\x01\x80\xfe\"\\" * 100,
                   OOB + b"x" * 60000, b"\x01\x00\x00\x80" + b"\xaa" * 1500, OOB + b"connectResponse",
                   OOB + b"connectResponse", b"\x05\x00\x00\x00\x01"]

        def reply(data):
            return garbage if data == OOB + b"getchallenge" else []
        with Peer(reply) as peer:
            rc, events, _ = run_svclient(peer.port, "challenge\nexpect-oob ^connectResponse\nsleep 300\n", timeout=10)
        self.assertEqual(rc, 0, events[-5:])
        # the case-insensitive word with a good number is the one taken
        self.assertEqual(event(events, "expect")[0]["challenge"], 7)
        self.assertEqual(len(event(events, "netchan")), 1)  # set up once
        texts = [e["text"] for e in event(events, "recv-oob")]
        self.assertIn("\x00\x01\x80\xfe\"\\" * 100, texts)  # every byte survives the log
        self.assertEqual(len(event(events, "recv-runt")), 2)
        # a fragment before the channel exists is only logged; a packet after it goes through the channel
        seq = event(events, "recv-seq")
        self.assertEqual([(e["sequence"], e["fragment"], e.get("connected"), e.get("accepted")) for e in seq],
                         [(1, True, False, None), (5, False, None, True)])


class AgainstTheServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(map="box")
        cls.srv.wait_spawn()
        cls.port = cls.srv.read_port()

    @classmethod
    def tearDownClass(cls):
        try:
            cls.srv.quit()
        finally:
            cls.srv.close()

    def test_challenge_then_connect_is_answered_with_connect_response(self):
        rc, events, _ = run_svclient(self.port, "challenge\nconnect name=e2e\nexpect-oob ^connectResponse$\n",
                                     timeout=20, extra=["--brport", "1001"])
        self.assertEqual(rc, 0, events)
        self.srv.wait_for(r"Client \d+ connecting with \d+ challenge ping", start=0)
        self.srv.wait_for(r"Going from CS_FREE to CS_CONNECTED for ", start=0)
        self.assertEqual(len(event(events, "netchan")), 1)

    def test_refusals_in_the_servers_words(self):
        cases = [
            ("an old protocol", "challenge\nconnect protocol=85\n"
             "expect-oob ^print\\nServer uses protocol version 86 \\(yours is 85\\)\\.$\n"),
            ("no challenge asked", "connect challenge=12345\n"
             "expect-oob ^print\\n\\[err_dialog\\]No or bad challenge for address\\.$\n"),
            ("a reconnect too soon gets no answer", "challenge\nconnect\nexpect-oob ^connectResponse$\n"
             "connect\nexpect-silence 1500\n"),
        ]
        # Each run its own channel port: a port the server already holds would make it a reconnect.
        for i, (name, script) in enumerate(cases):
            with self.subTest(name):
                rc, events, _ = run_svclient(self.port, script, timeout=20, extra=["--brport", str(2001 + i)])
                self.assertEqual(rc, 0, events)
        self.srv.wait_for(r"reconnect rejected : too soon", start=0)


class ServerRefusals(unittest.TestCase):
    def test_full_server_and_the_game_modules_refusal(self):
        with Server(map="box", sets={"sv_maxclients": 2, "tg_refuse": "Mallory",
                                     "sv_fullmsg": "No room at the inn."}) as srv:
            srv.wait_spawn("box")
            port = srv.read_port()
            cases = [
                ("the game module refuses", "challenge\nconnect name=Mallory\n"
                 "expect-oob ^print\\n\\[err_dialog\\]Banned by testgame$\n"),
                ("first player", "challenge\nconnect name=one\nexpect-oob ^connectResponse$\n"),
                ("second player", "challenge\nconnect name=two\nexpect-oob ^connectResponse$\n"),
                ("the server is full", "challenge\nconnect name=three\n"
                 "expect-oob ^print\\nNo room at the inn\\.$\n"),
            ]
            for i, (name, script) in enumerate(cases):
                with self.subTest(name):
                    rc, events, _ = run_svclient(port, script, timeout=20, extra=["--brport", str(3001 + i)])
                    self.assertEqual(rc, 0, events)
            srv.wait_for(r"Game rejected a connection: Banned by testgame\.", start=0)
            srv.wait_for(r"Rejected a connection\.", start=0)
            self.assertEqual(srv.quit(), 0)

    def test_every_user_info_over_the_limit_is_refused_and_none_is_cut(self):
        # With the address text "127.0.0.1" the limit is 1010 characters (9 + 1010 + 4 = 1023). The
        # connect line's quoting doubles every backslash, so these lines pass 1023 characters.
        refusal = "^print\\nUserinfo string length exceeded\\.  Try removing setu cvars from your config\\.$"
        cases = [(1000, True), (1010, True), (1011, False), (1014, False)]
        with Server(map="box", sets={"sv_maxclients": 4}) as srv:
            srv.wait_spawn("box")
            port = srv.read_port()
            slot = 0
            for i, (length, accepted) in enumerate(cases):
                with self.subTest(length=length):
                    script = "challenge\nconnect-sized %d name=n\nexpect-oob %s\n" % (
                        length, "^connectResponse$" if accepted else refusal)
                    rc, events, _ = run_svclient(port, script, timeout=20,
                                                 extra=["--pubkey", "abcd", "--brport", str(4001 + i)])
                    self.assertEqual(rc, 0, [e for e in events if e["event"] in ("recv-oob", "expect", "error")])
                    sent = event(events, "send-connect")[0]["userinfo"]
                    self.assertEqual(len(sent), length)
                    if accepted:
                        # stored: the pubkey taken out, the address put in, nothing else lost
                        stored = srv.probe("t_userinfo %d" % slot)
                        slot += 1
                        self.assertEqual(int(stored["len"]), length - len("\\pubkey\\abcd") + len("\\ip\\127.0.0.1"))
            self.assertEqual(srv.quit(), 0)


if __name__ == "__main__":
    main()
