"""The connectionless side of a dedicated server over real UDP on
127.0.0.1: info and status queries, challenges, refusals of "connect" that
need no Huffman coding of our own, and the remote console."""
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import main  # noqa: E402
from server_harness import Server  # noqa: E402

OOB = b"\xff\xff\xff\xff"


class Peer:
    """One UDP socket on 127.0.0.1 talking to the server: a fixed source port."""

    def __init__(self, port):
        self.port = port
        self.s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.s.bind(("127.0.0.1", 0))

    def ask(self, text, timeout=10.0):
        self.s.settimeout(timeout)
        self.s.sendto(OOB + (text.encode() if isinstance(text, str) else text), ("127.0.0.1", self.port))
        try:
            reply, _ = self.s.recvfrom(65536)
        except socket.timeout:
            return None
        self.assert_oob(reply)
        return reply[4:].decode("latin-1")

    @staticmethod
    def assert_oob(reply):
        if not reply.startswith(OOB):
            raise AssertionError("reply without the connectionless marker: %r" % reply[:16])

    def close(self):
        self.s.close()


def info_pairs(text):
    parts = text.split("\\")[1:]
    return list(zip(parts[0::2], parts[1::2]))


class Queries(unittest.TestCase):
    def test_getinfo_answers_its_keys_in_order(self):
        with Server(map="box", sets={"sv_hostname": "Query Test", "sv_maxclients": 8, "sv_privateClients": 2,
                                     "sv_minPing": 30}) as srv:
            srv.wait_spawn("box")
            srv.probe("t_addbot 5")  # a public slot in use
            peer = Peer(srv.read_port())
            try:
                reply = peer.ask("getinfo abc123")
                self.assertTrue(reply.startswith("infoResponse\n"), reply)
                pairs = info_pairs(reply[len("infoResponse\n"):])
                keys = [k for k, _ in pairs]
                self.assertEqual(keys, ["challenge", "protocol", "hostname", "serverload", "mapname", "clients",
                                        "sv_maxclients", "pure", "voip", "minPing", "gamename"])
                values = dict(pairs)
                self.assertEqual(values["challenge"], "abc123")
                self.assertEqual(values["protocol"], "86")
                self.assertEqual(values["hostname"], "Query Test")
                self.assertEqual(values["mapname"], "box")
                self.assertEqual(values["clients"], "1")
                self.assertEqual(values["sv_maxclients"], "6")
                self.assertEqual(values["minPing"], "30")
                self.assertEqual(values["gamename"], "krv")
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)

    def test_getstatus_lists_players_and_keeps_names_on_their_line(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            r = srv.probe("t_addbot 0")
            bot = int(r["client"])
            # A name with a quote must not forge a player line of its own.
            # (In a quoted console argument "\\" is one backslash and "\"" a quote.)
            srv.probe('t_setuserinfo %d "\\\\name\\\\Ev\\"il"' % bot)
            self.assertEqual(srv.probe("t_userinfo %d" % bot)["info"], '\\name\\Ev"il')
            peer = Peer(srv.read_port())
            try:
                reply = peer.ask("getstatus xyz")
                self.assertTrue(reply.startswith("statusResponse\n"), reply)
                info, players = reply[len("statusResponse\n"):].split("\n", 1)
                self.assertIn("\\challenge\\xyz", info)
                self.assertIn("\\mapname\\box", info)
                lines = [l for l in players.split("\n") if l]
                self.assertEqual(lines, ['0 0 "Evil"'])
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)

    def test_malformed_query_challenges_get_no_reply(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            peer = Peer(srv.read_port())
            try:
                for bad in ("a" * 65, "semi;colon", "per%cent", "sl/ash", '"qu\\"ote"', "hi\x7f", "hi\xe9"):
                    self.assertIsNone(peer.ask("getinfo " + bad, timeout=0.3), bad)
                    self.assertIsNone(peer.ask("getstatus " + bad, timeout=0.3), bad)
                self.assertTrue(peer.ask("getinfo " + "a" * 64).startswith("infoResponse"))
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)

    def test_challenges_are_stable_per_address_and_port(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            port = srv.read_port()
            a, b = Peer(port), Peer(port)
            try:
                first = a.ask("getchallenge")
                self.assertRegex(first, r"^challengeResponse -?\d+$")
                self.assertEqual(a.ask("getchallenge"), first)
                other = b.ask("getchallenge")
                self.assertRegex(other, r"^challengeResponse -?\d+$")
                self.assertNotEqual(other, first)
            finally:
                a.close()
                b.close()
            self.assertEqual(srv.quit(), 0)

    def test_connect_refusals(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            peer = Peer(srv.read_port())
            try:
                # Without a tail there is no user info: its protocol reads as 0.
                self.assertEqual(peer.ask("connect"), "print\nServer uses protocol version 86 (yours is 0).")
                # Bytes from 12 on are decoded as Huffman code: garbage there is refused, never fatal.
                # either answer will do; the wait is long enough that a late one cannot pass for the next
                reply = peer.ask("connect " + "\xff" * 1400, timeout=5)
                self.assertTrue(reply is None or reply.startswith("print\n"), reply)
                self.assertTrue(peer.ask("getinfo x").startswith("infoResponse"))
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)

    def test_sequenced_packet_from_a_stranger_is_told_disconnect(self):
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            peer = Peer(srv.read_port())
            try:
                peer.s.settimeout(2)
                peer.s.sendto(b"\x01\x00\x00\x00\x39\x30" + b"\x00" * 8, ("127.0.0.1", peer.port))
                reply, _ = peer.s.recvfrom(65536)
                self.assertEqual(reply, OOB + b"disconnect")
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)

    def test_a_strangers_print_reaches_no_console_while_no_client_runs(self):
        # A dedicated engine without a map runs neither server nor client: no one may take the datagram.
        with Server(map=None, sets={"logfile": 1}) as srv:
            srv.wait_for(r"--- Common Initialization Complete ---")
            port = srv.read_port()
            for _ in range(3):
                srv.udp("print\nstranger was here\n", port=port, expect_reply=False)
            # On the loopback the datagrams wait in the engine's socket once sent. The first echo may
            # share a frame with them; the second runs in a later frame, so one whole frame, with its
            # network read, has run after them.
            srv.command("echo datagrams sent", r"^datagrams sent$")
            srv.command("echo after the datagrams", r"^after the datagrams$")
            self.assertEqual(srv.quit(), 0)
            self.assertNotIn("stranger was here", srv.output)
            with open(os.path.join(srv.home, "main", "dornconsole.log"), errors="replace") as f:
                log = f.read()
            self.assertIn("after the datagrams", log)
            self.assertNotIn("stranger was here", log)


class Masters(unittest.TestCase):
    def test_heartbeats_at_spawn_on_request_and_at_shutdown(self):
        master = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        master.bind(("127.0.0.1", 0))
        master.settimeout(10)
        mport = master.getsockname()[1]

        def beat():
            data, _ = master.recvfrom(65536)
            return data

        try:
            with Server(map="box", sets={"dedicated": 2, "sv_master1": "127.0.0.1:%d" % mport}) as srv:
                srv.wait_spawn("box")
                self.assertEqual(beat(), OOB + b"heartbeat Vexmarch-1\n")
                srv.wait_for(r"Sending heartbeat to 127\.0\.0\.1:%d" % mport)
                srv.send("heartbeat")
                self.assertEqual(beat(), OOB + b"heartbeat Vexmarch-1\n")
                self.assertEqual(srv.quit(), 0)
                self.assertEqual(beat(), OOB + b"heartbeat DornFlatline-1\n")
        finally:
            master.close()


class RemoteConsole(unittest.TestCase):
    def test_rcon_passwords_and_pacing(self):
        secret = "s3cret-word"
        with Server(map="box") as srv:
            srv.wait_spawn("box")
            peer = Peer(srv.read_port())
            try:
                self.assertEqual(peer.ask("rcon whatever status"), "print\nNo rconpassword set on the server.\n")
                srv.send("set rconPassword %s" % secret)
                srv.command("echo password-set", r"^password-set$")
                time.sleep(0.6)  # the server takes one remote-console request per half second
                self.assertEqual(peer.ask("rcon wrong status"), "print\nBad rconpassword.\n")
                # A second request within 500 ms of the last is ignored.
                self.assertIsNone(peer.ask("rcon %s echo too-soon" % secret, timeout=0.3))
                time.sleep(0.6)  # the half second again
                reply = peer.ask("rcon %s echo remote-hello" % secret)
                self.assertEqual(reply, "print\nremote-hello\n")
                srv.wait_for(r"Rcon from 127\.0\.0\.1:\necho")
                self.assertIn("Bad rcon from 127.0.0.1:\nstatus", srv.output)
            finally:
                peer.close()
            self.assertEqual(srv.quit(), 0)
            self.assertNotIn(secret, srv.output.replace("set rconPassword %s" % secret, ""))


if __name__ == "__main__":
    main()
