"""The client's connection state machine against real peers on 127.0.0.1.

A client engine (stub renderer, test ui module, no sound) connects to a
dedicated server of ours through the challenge handshake, to an in-process
listen server that skips it, and to scripted Python peers that stay silent,
answer from the wrong host, time out, or end the connection with tagged
prints and "disconnect" packets. The client's state is read back with
"clientinfo" ("state: N"); the connect packet is decoded by tools/oobdecode.
"""
import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from harness import BUILD_DIR  # noqa: E402

OOBDECODE = os.path.join(BUILD_DIR, "tools", "oobdecode")
OOB = b"\xff\xff\xff\xff"

# The sanitized engine runs several times slower: every bound on a step it takes is that much longer.
SLOW = 3 if os.environ.get("BR_SANITIZED") else 1

CA_DISCONNECTED, CA_CONNECTING, CA_CHALLENGING, CA_CONNECTED, CA_LOADING, CA_PRIMED, CA_ACTIVE = 1, 2, 3, 4, 5, 6, 7


def see(client, text, start=None, timeout=20 * SLOW):
    """Waits for a plain text (not a pattern) in the client's output."""
    return client.wait_for(re.escape(text), timeout=timeout, start=start)


def client_state(client):
    start = len(client.output)
    client.send("clientinfo")
    end = see(client, "--------------------------------------\n", start=start).end()
    m = re.findall(r"state: (\d+)", client.output[start:end])
    return int(m[-1])


def wait_state(client, state, timeout=15 * SLOW):
    deadline = time.time() + timeout
    seen = None
    while time.time() < deadline:
        seen = client_state(client)
        if seen == state:
            return
        time.sleep(0.1)
    raise AssertionError("client state %s, wanted %s; output:\n%s" % (seen, state, client.output))


def decode(datagram):
    with tempfile.NamedTemporaryFile() as f:
        f.write(datagram)
        f.flush()
        return subprocess.run([OOBDECODE, f.name], capture_output=True, check=True).stdout.decode("latin-1").rstrip("\n")


def unquote(text):
    """Undoes the command-line quoting of the connect text: a backslash escapes the next character."""
    return re.sub(r"\\(.)", r"\1", text)


def info_pairs(text):
    """The key/value pairs of a quoted info string (leading backslash, pairs separated by backslashes)."""
    parts = unquote(text).split("\\")[1:]
    return dict(zip(parts[0::2], parts[1::2]))


class Peer:
    """A UDP socket on a loopback address that records what reaches it."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.addr = self.sock.getsockname()
        self.client = None  # the client's address, from its first datagram

    def recv(self, timeout=10 * SLOW):
        self.sock.settimeout(timeout)
        data, src = self.sock.recvfrom(65536)
        self.client = src
        return data, time.time()

    def recv_text(self, prefix, timeout=10 * SLOW):
        """Waits for a connectionless datagram whose decoded text starts with prefix."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            data, _ = self.recv(max(0.1, deadline - time.time()))
            if data.startswith(OOB):
                text = decode(data)
                if text.startswith(prefix):
                    return text
        raise AssertionError("no %r reached the peer" % prefix)

    def send(self, payload, to=None):
        self.sock.sendto(payload, to or self.client)

    def oob(self, text, to=None):
        self.send(OOB + text.encode("latin-1"), to)

    def close(self):
        self.sock.close()


def handshake(client, peer, challenge=4242):
    """Takes the client through the handshake with a scripted peer; answers the connect text."""
    client.send("connect %s:%d" % peer.addr)
    peer.recv_text("getchallenge")
    peer.oob("challengeResponse %d" % challenge)
    text = peer.recv_text("connect ")
    peer.oob("connectResponse")
    wait_state(client, CA_CONNECTED)
    return text


class ClientAgainstOurServer(unittest.TestCase):
    def test_connects_disconnects_reconnects_and_quits(self):
        with Client() as cl:
            srv = cl.start_server(map="box")
            srv.wait_spawn("box")
            port = srv.read_port()
            cl.send("connect 127.0.0.1:%d" % port)
            srv.wait_for(r"Going from CS_FREE to CS_CONNECTED", timeout=20 * SLOW)
            # the gamestate arrives at once: the map loads and the first snapshot makes the client active
            wait_state(cl, CA_ACTIVE)
            start = len(cl.output)
            cl.send("clientinfo")
            see(cl, "Server: 127.0.0.1:%d" % port, start=start)

            cl.send("disconnect")
            wait_state(cl, CA_DISCONNECTED)
            srv.wait_for(r"disconnected", timeout=20 * SLOW)

            cl.send("reconnect")
            wait_state(cl, CA_ACTIVE)
            self.assertEqual(cl.quit(), 0)

    def test_listen_server_skips_the_challenge(self):
        with Client(args=["+map", "box"]) as cl:
            wait_state(cl, CA_ACTIVE, timeout=30 * SLOW)
            out = cl.output
            self.assertIn("Server: localhost", out)
            self.assertNotIn("getchallenge", out)
            start = len(cl.output)
            cl.send("reconnect")
            see(cl, "Can't reconnect to localhost.", start=start)
            self.assertEqual(cl.quit(), 0)


class ClientAgainstScriptedPeers(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.stranger = Peer("127.0.0.2")  # another host: its answers must not count
        self.cl = Client()
        self.cl.wait_for(r"^tui_init ingame=0$", timeout=20 * SLOW)

    def tearDown(self):
        # A clean quit after each peer: the sanitized engine's leak check runs at this exit.
        try:
            code = self.cl.quit()
        finally:
            self.cl.close()
            self.peer.close()
            self.stranger.close()
        self.assertEqual(code, 0, self.cl.errors)

    def test_silent_peer_gets_getchallenge_every_three_seconds(self):
        self.cl.send("connect %s:%d" % self.peer.addr)
        times = []
        while len(times) < 3:
            data, t = self.peer.recv()
            self.assertEqual(decode(data), "getchallenge")
            times.append(t)
        gaps = [b - a for a, b in zip(times, times[1:])]
        for g in gaps:
            self.assertGreater(g, 2.7, gaps)
            self.assertLess(g, 3.6, gaps)
        self.assertEqual(client_state(self.cl), CA_CONNECTING)

    def test_connect_packet_and_answers_from_the_wrong_host(self):
        self.cl.send("connect %s:%d" % self.peer.addr)
        self.peer.recv_text("getchallenge")
        # A stranger's challenge must not take the handshake (the connect text carries the password).
        start = len(self.cl.output)
        self.stranger.oob("challengeResponse 999", to=self.peer.client)
        see(self.cl, "challengeResponse from 127.0.0.2:%d instead of 127.0.0.1:%d. Ignored."
            % (self.stranger.addr[1], self.peer.addr[1]), start=start)
        self.assertEqual(client_state(self.cl), CA_CONNECTING)
        self.peer.oob("challengeResponse 4242")
        text = self.peer.recv_text("connect ")
        self.assertEqual(client_state(self.cl), CA_CHALLENGING)
        m = re.match(r'connect "(.*)"$', text, re.S)
        self.assertTrue(m, text)
        info = info_pairs(m.group(1))
        self.assertEqual(info["protocol"], "86")
        self.assertEqual(info["challenge"], "4242")
        self.assertTrue(info["brport"].isdigit(), info)
        self.assertIn("name", info)
        self.assertRegex(info.get("pubkey", ""), r"^[0-9a-f]{512}$")

        start = len(self.cl.output)
        self.stranger.oob("connectResponse", to=self.peer.client)
        see(self.cl, "connectResponse from a different address. Ignored.", start=start)
        see(self.cl, "should have been 127.0.0.1:%d" % self.peer.addr[1], start=start)
        self.assertEqual(client_state(self.cl), CA_CHALLENGING)
        self.peer.oob("connectResponse")
        wait_state(self.cl, CA_CONNECTED)
        start = len(self.cl.output)
        self.peer.oob("connectResponse")
        see(self.cl, "Dup connect received. Ignored.", start=start)

    def test_silent_server_times_out(self):
        self.cl.send("set cl_timeout 1")
        handshake(self.cl, self.peer)
        # a stranger's datagrams to the client's port must not keep the dead connection alive
        deadline = time.time() + 20 * SLOW
        while client_state(self.cl) != CA_DISCONNECTED:
            self.assertLess(time.time(), deadline, "no time-out while a stranger sends junk")
            self.stranger.send(b"\x05\x00\x00\x00junk", to=self.peer.client)
            time.sleep(0.1)
        start = len(self.cl.output)
        self.cl.send("com_errorMessage")
        see(self.cl, "Server connection timed out.", start=start)

    def test_tagged_print_only_from_the_server(self):
        handshake(self.cl, self.peer)
        start = len(self.cl.output)
        self.stranger.oob("print\n[err_dialog]stranger says go", to=self.peer.client)
        see(self.cl, "[err_dialog]stranger says go", start=start)
        self.assertEqual(client_state(self.cl), CA_CONNECTED)
        self.peer.oob("print\n[err_dialog]server says go")
        wait_state(self.cl, CA_DISCONNECTED)
        start = len(self.cl.output)
        self.cl.send("com_errorMessage")
        see(self.cl, "server says go", start=start)

    def test_disconnect_packet_needs_the_server_and_a_quiet_channel(self):
        handshake(self.cl, self.peer)
        # the client names each connectionless packet as it handles it (developer)
        start = len(self.cl.output)
        self.stranger.oob("disconnect", to=self.peer.client)
        see(self.cl, "CL packet 127.0.0.2:%d: disconnect" % self.stranger.addr[1], start=start)
        self.assertEqual(client_state(self.cl), CA_CONNECTED)
        # A sequenced packet from the server shields the channel for 3 s, even one the channel refuses.
        start = len(self.cl.output)
        self.peer.send(b"\x00\x00\x00\x00garbage")
        self.peer.oob("disconnect")
        see(self.cl, "CL packet 127.0.0.1:%d: disconnect" % self.peer.addr[1], start=start)
        self.assertEqual(client_state(self.cl), CA_CONNECTED)
        # The shield runs from when the client read the packet, before it named the disconnect: the
        # 3 s are the system's own rule.
        time.sleep(3.0)
        start = len(self.cl.output)
        self.peer.oob("disconnect")
        see(self.cl, "Server disconnected for unknown reason", start=start)
        wait_state(self.cl, CA_DISCONNECTED)

    def test_connect_argument_forms(self):
        cases = [
            ("connect", "usage: connect [-4|-6] server"),
            ("connect -4 a b c", "usage: connect [-4|-6] server"),
            ("connect -x 127.0.0.1:1", "warning: only -4 or -6 as address type understood."),
            ("connect -6 127.0.0.1", "Bad server address"),  # -6 finds no IPv6 address in an IPv4 text
        ]
        for line, expect in cases:
            with self.subTest(line=line):
                start = len(self.cl.output)
                self.cl.send(line)
                see(self.cl, expect, start=start)
        self.assertEqual(client_state(self.cl), CA_DISCONNECTED)

        # scheme, password, host with port and a path
        self.cl.send("connect KRV://secret@127.0.0.1:%d/some/path" % self.peer.addr[1])
        self.assertEqual(decode(self.peer.recv()[0]), "getchallenge")
        self.peer.oob("challengeResponse 7")
        text = self.peer.recv_text("connect ")
        self.assertEqual(info_pairs(re.match(r'connect "(.*)"$', text, re.S).group(1))["password"], "secret")


if __name__ == "__main__":
    unittest.main()
