"""The client reading a hostile server's stream, end to end.

tools/hostilesv completes the handshake with a real client engine (stub
renderer, test ui) on 127.0.0.1 and then plays a script of crafted messages.
Each malformed message must end the connection with its drop error, leave
the client running and disconnected, and make it say "disconnect" to the
server; messages that are merely odd (old, repeated or far-ahead command
numbers, a stale delta base, voice the client cannot use) must not. A
server that stops acknowledging the client's commands costs the connection,
never the process. The server's decoding of the client's packets shows what
the client sent.
"""
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from harness import BUILD_DIR  # noqa: E402

HOSTILESV = os.path.join(BUILD_DIR, "tools", "hostilesv", "hostilesv")



def opening(systeminfo=""):
    """The handshake and the tables of a plain map; `systeminfo` adds key/value pairs."""
    info = "\\sv_serverid\\4242\\sv_pure\\0\\sv_cheats\\1" + systeminfo
    return ('accept\nconfigstring 0 "%s"\nconfigstring 1 "%s"\nbaseline 5 modelindex=3\n'
            % ("\\mapname\\box".replace("\\", "\\\\"), info.replace("\\", "\\\\")))


OPENING = opening()
GAMESTATE = OPENING + "gamestate clientnum=0\nexpect-cmd ^cp \n"


class Hostile:
    """One hostilesv run: started first, its script given once the port is known."""

    def __init__(self, script, timeout=25, args=()):
        self.proc = subprocess.Popen([HOSTILESV, "--timeout", str(timeout)] + list(args), stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.proc.stdin.write(script.encode())
        self.proc.stdin.close()
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            try:
                self.lines.append(json.loads(line))
            except ValueError:
                pass

    def finish(self, timeout=40):
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.reader.join(5)
        self.proc.stdout.close()
        return self.proc.returncode

    def events(self, name):
        return [e for e in self.lines if e.get("event") == name]

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.proc.stdout.close()


def client_state(cl):
    start = len(cl.output)
    cl.send("clientinfo")
    m = cl.wait_for(r"state: (\d+)", start=start)
    return int(m.group(1))


def run(script, client=None):
    """Plays a script against a fresh client (or the given one); answers (hostile, client)."""
    h = Hostile(script)
    cl = client or Client()
    try:
        cl.wait_for(r"^tui_init ingame=0$", start=0)
        cl.send("connect 127.0.0.1:%d" % h.port)
        code = h.finish()
    except BaseException:
        h.close()
        if client is None:
            cl.close()
        raise
    return h, cl, code


class MalformedMessages(unittest.TestCase):
    CASES = [
        ("configstring index 1024",
         OPENING + "configstring 1024 x\ngamestate\n", "configstring > MAX_CONFIGSTRINGS"),
        ("gamestate over 16000 characters",
         OPENING + 'configstring 10 "a"*8000\nconfigstring 11 "b"*8000\ngamestate\n', "MAX_GAMESTATE_CHARS exceeded"),
        ("a bad byte inside the gamestate",
         OPENING + "gamestate inject=07\n", "CL_ParseGamestate: bad command byte"),
        ("an area mask of 33 bytes",
         GAMESTATE + "snapshot areabytes=33\n", "CL_ParseSnapshot: Invalid size 33 for areamask."),
        ("an unknown command byte",
         GAMESTATE + "raw 0b\n", "CL_ParseServerMessage: Illegible server message 11"),
        ("a game folder outside the tree",
         opening("\\fs_game\\../x") + "gamestate\n",
         "Invalid game folder from server: ../x"),
    ]

    def test_each_ends_the_connection_with_its_drop_error(self):
        with Client() as cl:
            for what, script, error in self.CASES:
                with self.subTest(what):
                    start = len(cl.output)
                    h, _, code = run(script + "expect-cmd ^disconnect$\n", client=cl)
                    self.assertEqual(code, 0, "%s: %s" % (what, h.lines[-5:]))
                    cl.wait_for(re.escape(error), start=start)
                    self.assertEqual(client_state(cl), 1)
                    s = len(cl.output)
                    cl.send("com_errorMessage")
                    cl.wait_for(re.escape(error), start=s)
            self.assertEqual(cl.quit(), 0)


class OddButValidMessages(unittest.TestCase):
    def test_command_numbers_stale_bases_and_unusable_voice_keep_the_connection(self):
        script = GAMESTATE + """servercmd "print one"
servercmd seq=1 "print old"
servercmd seq=100000 "print far ahead"
snapshot
snapshot delta=200
voip sender=-1 sequence=-7 fill=12
voip ext=1 size=4 data=01020304
download block=3 size=4 data=01020304
expect-client ack=last
wait 1500
quit
"""
        # The bytecode cgame fetches no server commands: a module that asks for
        # the ones the far-ahead number cycled out ends the connection, by rule.
        with Client(sets={"developer": "1"}, modules="bytecode") as cl:
            h, _, code = run(script, client=cl)
            self.assertEqual(code, 0, h.lines[-5:])
            self.assertGreaterEqual(client_state(cl), 4, cl.output[-3000:])
            # the far-ahead number became the one the client acknowledges
            acks = [e["reliableAck"] for e in h.events("client-msg")]
            self.assertIn(100000, acks, acks)
            out = cl.output
            self.assertIn("Server sending download, but no download was requested", out)
            self.assertNotIn("Illegible", out)
            cmds = [e["text"] for e in h.events("client-cmd")]
            self.assertTrue(cmds[0].startswith("userinfo "), cmds)
            self.assertTrue(any(c.startswith("cp 4242 ") for c in cmds), cmds)
            self.assertIn("stopdl", cmds)
            self.assertEqual(cl.quit(), 0)

    def test_client_packets_carry_the_header_and_commands_oldest_first(self):
        script = GAMESTATE + """servercmd "print hello"
expect-client ack=last
wait 2500
quit
"""
        with Client() as cl:
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            h = Hostile(script)
            cl.send("connect 127.0.0.1:%d" % h.port)
            code = h.finish()
            self.assertEqual(code, 0, h.lines[-5:])
            msgs = h.events("client-msg")
            self.assertTrue(msgs)
            self.assertTrue(all(m["serverId"] in (0, 4242) for m in msgs), msgs)
            self.assertTrue(all(m["end"] == "eof" for m in msgs), msgs)
            self.assertEqual(msgs[-1]["serverId"], 4242)
            seqs = [e["seq"] for e in h.events("client-cmd")]
            self.assertEqual(seqs, sorted(seqs))
            self.assertEqual(h.events("client-cmd-lost"), [])
            self.assertEqual(cl.quit(), 0)

    def test_a_backlog_larger_than_a_packet_arrives_whole_and_in_order(self):
        # 60 commands of 900 characters: more than one message can hold
        lines = "".join("forwardme%02d %s\n" % (i, "x" * 900) for i in range(60))
        script = GAMESTATE + """log quiet
stream 6000 interval=100
quit
"""
        with Client(files={"backlog.cfg": lines}) as cl:
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            h = Hostile(script)
            cl.send("connect 127.0.0.1:%d" % h.port)
            deadline = time.time() + 60
            while client_state(cl) < 4 and time.time() < deadline:
                time.sleep(0.1)
            cl.send("exec backlog.cfg")
            code = h.finish()
            self.assertEqual(code, 0, h.lines[-5:])
            self.assertEqual(h.events("client-bad"), [])
            self.assertEqual(h.events("client-cmd-lost"), [])
            got = [e["text"].split()[0] for e in h.events("client-cmd") if e["text"].startswith("forwardme")]
            self.assertEqual(got, ["forwardme%02d" % i for i in range(60)])
            self.assertTrue(all(m["end"] == "eof" for m in h.events("client-msg")))
            self.assertEqual(cl.quit(), 0)


class HeldAcknowledgements(unittest.TestCase):
    """A server that stops acknowledging the client's commands costs the player the connection, never
    the process: the disconnect after the drop error finds the ring full and leaves without its own
    "disconnect". The client queues "userinfo" and "cp" itself: with 254 more the ring of 256 is full."""

    # (what, commands queued by the test, hostile lines once the last one arrived, the drop text)
    CASES = [
        ("258 commands", 258, "", "Client command overflow"),
        ("a misparse with 254 queued", 254, "snapshot areabytes=137\n",
         "CL_ParseSnapshot: Invalid size 137 for areamask."),
    ]

    def test_a_drop_error_with_a_full_ring_ends_only_the_connection(self):
        files = {"held%d.cfg" % n: "".join("held%03d\n" % i for i in range(n)) for _, n, _, _ in self.CASES}
        with Client(files=files) as cl:
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            for what, count, lines, error in self.CASES:
                with self.subTest(what):
                    # held253 is the last command that fits: the hostile lines follow it
                    script = (OPENING + "ack-client 0\ngamestate clientnum=0\nexpect-cmd ^cp \nsnapshot\n"
                              + "expect-cmd ^held253$\n" + lines + "wait 1000\nquit\n")
                    h = Hostile(script)
                    try:
                        start = len(cl.output)
                        cl.send("connect 127.0.0.1:%d" % h.port)
                        deadline = time.time() + 60
                        while client_state(cl) < 4 and time.time() < deadline:
                            time.sleep(0.1)
                        cl.send("exec held%d.cfg" % count)
                        cl.wait_for(re.escape(error), start=start)
                        self.assertEqual(client_state(cl), 1)
                        self.assertEqual(h.finish(), 0, h.lines[-5:])
                    finally:
                        h.close()
                    self.assertNotIn("recursive error", cl.output)
                    if count < 256:
                        self.assertNotIn("Client command overflow", cl.output[start:])
            cl.connect(srv)
            self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
