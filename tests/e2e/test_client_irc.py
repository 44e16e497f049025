"""The client's IRC chat against a scripted IRC server on 127.0.0.1.

The peer (IrcPeer) accepts the client's TCP connections one at a time,
records every byte the client sends and sends what the test tells it. The
client's lines end in LF CR LF (its formats end in a line feed, the sender
adds CR LF), so the peer matches on the bytes, never on line splitting.
The ticks of the IRC thread are 250 ms: the JOIN comes 4 ticks after the
welcome, a NICK retry 8 ticks after a collision.
"""
import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402

READY = r"^tui_init ingame=0$"
CHANNEL = "krv-lobby"
DISCONNECTED = "…IRC: disconnected from server"


class IrcPeer:
    """A one-connection-at-a-time IRC server that records what it receives."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.conns = []      # accepted sockets, in order
        self.received = []   # bytes received per connection
        self.closed = []     # per connection: the client closed it
        self.stop = False
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def _accept(self):
        self.listener.settimeout(0.2)
        while not self.stop:
            try:
                c, _ = self.listener.accept()
            except (socket.timeout, OSError):
                continue
            with self.lock:
                index = len(self.conns)
                self.conns.append(c)
                self.received.append(b"")
                self.closed.append(False)
            threading.Thread(target=self._read, args=(c, index), daemon=True).start()

    def _read(self, c, index):
        c.settimeout(0.2)
        while not self.stop:
            try:
                data = c.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            with self.lock:
                self.received[index] += data
        with self.lock:
            self.closed[index] = True

    def data(self, index=-1):
        with self.lock:
            return self.received[index] if self.received else b""

    def wait_bytes(self, needle, timeout=30, index=-1, count=1):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.data(index).count(needle) >= count:
                return
            time.sleep(0.02)
        raise AssertionError("peer never received %r (x%d); got %r" % (needle, count, self.data(index)[-600:]))

    def wait_connections(self, n, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if len(self.conns) >= n:
                    return
            time.sleep(0.02)
        raise AssertionError("only %d connections" % len(self.conns))

    def wait_closed(self, index=-1, timeout=30):
        deadline = time.time() + timeout
        while time.time() < deadline:
            with self.lock:
                if self.closed and self.closed[index]:
                    return
            time.sleep(0.02)
        raise AssertionError("the client kept connection %d open" % index)

    def send(self, data, index=-1):
        with self.lock:
            c = self.conns[index]
        c.sendall(data if isinstance(data, bytes) else data.encode("latin-1"))

    def close(self):
        self.stop = True
        self.thread.join(2)
        with self.lock:
            for c in self.conns:
                try:
                    c.close()
                except OSError:
                    pass
        self.listener.close()


def irc_client(peer, name="tester", sets=None):
    s = {"cl_IRC_server": "127.0.0.1", "cl_IRC_port": str(peer.port), "cl_IRC_reconnect_delay": "5"}
    s.update(sets or {})
    cl = Client(name=name, sets=s)
    cl.wait_for(READY)
    return cl


def register(cl, peer, nick="tester"):
    """Starts the client, answers its registration and its JOIN; waits for the own join."""
    cl.send("irc_connect")
    peer.wait_bytes(b"NICK %s\n\r\n" % nick.encode())
    peer.send(":irc.test 001 %s :Welcome\r\n" % nick)
    peer.wait_bytes(b"JOIN #%s\n\r\n" % CHANNEL.encode())
    peer.send(":%s!u@h JOIN #%s\r\n" % (nick, CHANNEL))
    cl.wait_for(r"IRC: \^2Joined IRC chat\.")


class IrcSession(unittest.TestCase):
    def setUp(self):
        self.peer = IrcPeer()

    def tearDown(self):
        self.peer.close()

    def test_registration_ping_channel_and_private_messages(self):
        with irc_client(self.peer) as cl:
            register(cl, self.peer)
            got = self.peer.data()
            self.assertTrue(got.startswith(b"USER tester krv@localhost 127.0.0.1 :tester\n\r\nNICK tester\n\r\n"), got)

            self.peer.send("PING :abc123\r\n")
            self.peer.wait_bytes(b"PONG :abc123\n\r\n")

            # A channel line is shown cleaned: a control byte becomes a space, a caret is doubled.
            self.peer.send(":bob!b@h PRIVMSG #%s :hi ^1there\x07now\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^1<\^7bob\^1> hi \^\^1there now")
            # The own nick in a line marks it.
            self.peer.send(":bob!b@h PRIVMSG #%s :hello tester\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^3<\^7bob\^3> hello tester")
            # Another channel shows nothing.
            self.peer.send(":eve!e@h PRIVMSG #elsewhere :secret words\r\n")
            self.peer.send(":bob!b@h PRIVMSG #%s :* ACTION waves\x01\r\n" % CHANNEL)
            self.peer.send(":bob!b@h PRIVMSG #%s :\x01ACTION waves back\x01\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^1\* \^7bob\^1 waves back")
            self.assertTrue(cl.absent("secret words"))

            # Speaking: a message and an action go to the channel and are shown as own lines.
            cl.send("irc_say hello there")
            self.peer.wait_bytes(b"PRIVMSG #krv-lobby :hello there\n\r\n")
            cl.wait_for(r"IRC: \^2<\^7tester\^2> hello there")
            cl.send("irc_say /ME dances")
            self.peer.wait_bytes(b"PRIVMSG #krv-lobby :\x01ACTION dances\x01\n\r\n")
            cl.wait_for(r"IRC: \^2\* \^7tester\^2 dances")

            # CTCP: nothing answers a channel query; a private burst gets three replies, then one per second.
            self.peer.send(":bob!b@h PRIVMSG #%s :\x01VERSION\x01\r\n" % CHANNEL)
            for i in range(5):
                self.peer.send(":bob!b@h PRIVMSG tester :\x01VERSION\x01\r\n")
            for i in range(5):
                self.peer.send(":bob!b@h PRIVMSG tester :\x01PING t%d\x01\r\n" % i)
            self.peer.wait_bytes(b"NOTICE bob :\x01PING t2\x01\n\r\n")
            # Refused queries are dropped, not put off: the answer to a server ping sent after the burst
            # comes after every reply the burst got.
            self.peer.send("PING :after-burst\r\n")
            self.peer.wait_bytes(b"PONG :after-burst\n\r\n")
            got = self.peer.data()
            self.assertEqual(got.count(b"NOTICE bob :\x01VERSION Halvex IRC client \xe2\x80\x93 v\nKorvath 0.6.0\x01\r\n"),
                             3, got[-800:])
            self.assertEqual(got.count(b"NOTICE bob :\x01PING t"), 3)
            # A plain private message is refused, within the same kind of limit.
            self.peer.send(":bob!b@h PRIVMSG tester :psst\r\n")
            self.peer.wait_bytes(b"PRIVMSG bob :Sorry, Halvex's IRC client does not support private messages\n\r\n")

            # Others joining, leaving, quitting, renaming.
            self.peer.send(":amy!a@h JOIN #%s\r\n:amy!a@h PART #%s :bye now\r\n" % (CHANNEL, CHANNEL))
            cl.wait_for(r"IRC: \^5-> \^7amy\^5 has entered the channel\.")
            cl.wait_for(r"IRC: \^5<- \^7amy\^5 has left the channel: bye now\.")
            self.peer.send(":bob!b@h NICK robert\r\n:robert!b@h QUIT :gone\r\n")
            cl.wait_for(r"IRC: \^5\*\* \^7bob\^5 is now known as \^7robert\^5\.")
            cl.wait_for(r"IRC: \^5<- \^7robert\^5 has quit: gone\.")
            self.assertEqual(cl.quit(), 0)

    def test_hostile_lines_run_no_handler(self):
        with irc_client(self.peer) as cl:
            register(cl, self.peer)
            hostile = [
                "PING " + " ".join("a%d" % i for i in range(15)) + " :x16\r\n",  # a 16th argument
                "PING x1\nPING :x2\r\n",                                        # no CR LF: skipped to the next CR
                ":b\x01ob!b@h PRIVMSG #%s :x3\r\n" % CHANNEL,                   # control byte in the prefix
                ":bob!b\x02@h PRIVMSG #%s :x4\r\n" % CHANNEL,
                "PI\x03NG :x5\r\n",                                             # ... in the command
                ":bob!b@h PRIVMSG #krv\x04-lobby :x6\r\n",                      # ... in a middle argument
                "PING :" + "y" * 600 + "\r\n",                                  # over-long trailing argument
                ":" + "n" * 80 + "!b@h PRIVMSG #%s :x7\r\n" % CHANNEL,          # over-long prefix
                "PINGPINGPINGPINGPINGPINGPINGPINGPING :x8\r\n",                 # over-long command
                "\xff\xfe\r\n",
                "PING :x9\rX\r\n",                                              # CR without LF
            ]
            for line in hostile:
                self.peer.send(line)
            self.peer.send("PING :alive\r\n")
            self.peer.wait_bytes(b"PONG :alive\n\r\n")
            got = self.peer.data()
            self.assertEqual(re.findall(rb"PONG [^\n]*", got), [b"PONG :alive"])
            for tag in ("x3", "x4", "x6", "x7"):
                self.assertTrue(cl.absent(r"> %s$" % tag), tag)
            # Fifteen arguments are still a line; a trailing argument keeps high bytes as "?".
            self.peer.send("PING " + " ".join("b%d" % i for i in range(14)) + " :ok15\r\n")
            self.peer.send(":bob!b@h PRIVMSG #%s :caf\xe9\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^1<\^7bob\^1> caf\?")
            self.assertEqual(cl.quit(), 0)


class IrcNicks(unittest.TestCase):
    def setUp(self):
        self.peer = IrcPeer()

    def tearDown(self):
        self.peer.close()

    def test_nick_rules(self):
        # (player name, override nickname or None, the nick registered or None when refused, refusal text)
        cases = [
            ("player", None, None, "…IRC: rejected due to unset player name"),
            ("PlAyEr", None, None, "…IRC: rejected due to unset player name"),
            ("x", None, None, "…IRC: rejected due to mostly unusable player name"),
            ("a#b$", None, None, "…IRC: rejected due to mostly unusable player name"),
            ("tester", "bad nick", None, "…IRC: rejected due to mostly unusable player name"),
            ("^1Gr^2ee^7n", None, "Green", None),
            ("9lives^^x", None, "_lives^x", None),
            ("a#bcd", None, "a_bcd", None),
            ("abcdefghijklmnopqrst", None, "abcdefghijklmno", None),
            ("tester", "Over[ride]", "Over[ride]", None),
        ]
        with irc_client(self.peer) as cl:
            done = 0
            for name, override, nick, refusal in cases:
                cl.send("set name \"%s\"" % name,
                        "set cl_IRC_override_nickname %d" % (1 if override else 0),
                        "set cl_IRC_nickname \"%s\"" % (override or ""))
                cl.send("irc_connect")
                if refusal:
                    cl.wait_for(re.escape(refusal))
                    cl.wait_for(re.escape(DISCONNECTED))
                    continue
                done += 1
                self.peer.wait_connections(done)
                self.peer.wait_bytes(b"NICK %s\n\r\n" % nick.encode())
                self.assertIn(b"USER %s krv@localhost" % nick.encode(), self.peer.data())
                cl.send("irc_quit")
                self.peer.wait_bytes(b"QUIT :Halvex IRC Korvath 0.6.0\n\r\n")
                self.peer.conns[-1].close()
                cl.wait_for(re.escape(DISCONNECTED))
            self.assertEqual(cl.quit(), 0)

    def test_three_collisions_give_up(self):
        with irc_client(self.peer) as cl:
            cl.send("irc_connect")
            self.peer.wait_bytes(b"NICK tester\n\r\n")
            self.peer.send(":irc.test 433 * tester :Nickname is already in use\r\n")
            self.peer.wait_bytes(b"NICK tester", count=2)
            got = self.peer.data()
            self.assertRegex(got, rb"NICK tester[0-9]\n\r\n$")
            self.peer.send(":irc.test 433 * tester :Nickname is already in use\r\n")
            self.peer.wait_bytes(b"NICK tester", count=3)
            self.assertRegex(self.peer.data(), rb"NICK tester[0-9]{2}\n\r\n$")
            self.peer.send(":irc.test 433 * tester :Nickname is already in use\r\n")
            self.peer.wait_bytes(b"QUIT :Could not set nickname\n\r\n")
            cl.wait_for(re.escape(DISCONNECTED))
            # The thread ended by itself; a new irc_connect starts a new one.
            cl.send("irc_connect")
            self.peer.wait_connections(2)
            self.peer.wait_bytes(b"NICK tester\n\r\n")
            cl.send("irc_connect")
            cl.wait_for(re.escape("…IRC thread is already running"))
            self.assertEqual(cl.quit(), 0)

    def test_bad_port_warns(self):
        with irc_client(self.peer, sets={"cl_IRC_port": "0"}) as cl:
            cl.send("irc_connect")
            cl.wait_for(re.escape("IRC: invalid port number, defaulting to 6667"))
            t0 = time.time()
            self.assertEqual(cl.quit(), 0)
            self.assertLess(time.time() - t0, 10)


class IrcKicksAndQuitting(unittest.TestCase):
    def setUp(self):
        self.peer = IrcPeer()

    def tearDown(self):
        self.peer.close()

    def test_kicks_bans_and_rejoin(self):
        with irc_client(self.peer, sets={"cl_IRC_kick_rejoin": "1"}) as cl:
            register(cl, self.peer)
            self.peer.send(":op!o@h KICK #%s bob :spam\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^5<- \^7bob\^5 has been kicked: spam\.")
            self.peer.send(":op!o@h KICK #%s tester :behave\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^2Kicked by \^7op\^2: behave\.")
            # Rejoined after cl_IRC_kick_rejoin seconds.
            self.peer.wait_bytes(b"JOIN #%s\n\r\n" % CHANNEL.encode(), count=2)
            self.peer.send(":tester!u@h JOIN #%s\r\n" % CHANNEL)
            cl.wait_for(r"IRC: \^2Joined IRC chat\.")
            cl.send("set cl_IRC_kick_rejoin 0")
            # The main thread copies the settings once a frame: the second echo runs in a later frame
            # than the set, after the copy. The IRC thread takes the copy on an idle tick, just before it
            # sends a queued line: that line reaching the peer proves the thread has the new value.
            cl.command("echo set-done", r"^set-done$")
            cl.command("echo frame-after-set", r"^frame-after-set$")
            cl.send("irc_say settings-synced")
            self.peer.wait_bytes(b"PRIVMSG #krv-lobby :settings-synced\n\r\n")
            self.peer.send(":op!o@h KICK #%s tester :out\r\n" % CHANNEL)
            self.peer.wait_bytes(b"QUIT :b&!\n\r\n")
            cl.wait_for(re.escape(DISCONNECTED))
            # A ban ends the client too.
            cl.send("irc_connect")
            self.peer.wait_connections(2)
            register(cl, self.peer)
            self.peer.send(":irc.test 474 tester #%s :Cannot join channel (+b)\r\n" % CHANNEL)
            self.peer.wait_bytes(b"QUIT :b&!\n\r\n")
            cl.wait_for(re.escape(DISCONNECTED))
            self.assertEqual(cl.quit(), 0)

    def test_quit_is_bounded_when_the_server_never_closes(self):
        with irc_client(self.peer) as cl:
            register(cl, self.peer)
            cl.send("irc_say first")
            self.peer.wait_bytes(b"PRIVMSG #krv-lobby :first\n\r\n")
            t0 = time.time()
            code = cl.quit(timeout=15)
            took = time.time() - t0
            self.assertEqual(code, 0)
            self.assertIn(b"QUIT :Halvex IRC Korvath 0.6.0\n\r\n", self.peer.data())
            self.assertLess(took, 6, "the IRC thread waits at most 2 s for the server to close")

    def test_commands_without_connection(self):
        with irc_client(self.peer) as cl:
            cl.command("irc_say", r"usage: irc_say <text>")
            cl.command("irc_say hi", r"IRC: Not connected")
            self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
