"""The client's own console commands in a real client: what each prints when it is used wrongly or
cannot act (disconnected, no password, no destination), the environment commands, the identity made
at the first start, and the remote console through a real server once connected."""
import os
import re
import stat
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402

READY = r"^tui_init ingame=0$"
CA_CONNECTED, CA_ACTIVE = 4, 7

NOT_CONNECTED = "Not connected to a server.\n"
NO_PASSWORD = "You must set 'rconPassword' before\nissuing an rcon command.\n"
NO_ADDRESS = "You must either be connected,\nor set the 'rconAddress' cvar\nto issue rcon commands\n"

# (console lines, what they print together) for a client that is not connected.
DISCONNECTED_CASES = [
    (["cmd say hi"], NOT_CONNECTED),
    (["configstrings"], NOT_CONNECTED),
    (["reconnect"], "Can't reconnect to localhost.\n"),
    (["openurl"], "Usage: openurl <url>\n"),
    (["openurl http://a.test/ http://b.test/"], "Usage: openurl <url>\n"),
    (["connect"], "usage: connect [-4|-6] server\n"),
    (["connect -4 a b"], "usage: connect [-4|-6] server\n"),
    (["rcon status"], NO_PASSWORD),
    (["set rconPassword pw", "rcon status"], NO_ADDRESS),
    (["setenv BR_E2E_VAR one two", "setenv BR_E2E_VAR"], "BR_E2E_VAR=one two \n"),
    (["setenv BR_E2E_NONE"], "BR_E2E_NONE undefined\n"),
    (["setenv"], ""),
    (["snd_reload"], ""),
    (["disconnect"], ""),
    (["say hello"], "Unknown command \"say\"\n"),
    (["-nothing"], ""),
]


class ClientCommands(unittest.TestCase):
    def output_of(self, cl, lines, n):
        """What the lines printed, up to an end marker echoed after them."""
        marker = "__end_%d__" % n
        start = len(cl.output)
        cl.send(*(list(lines) + ["echo " + marker]))
        m = cl.wait_for(r"^%s$" % marker, timeout=20, start=start)
        # The test modules log what the client asks of them at any moment: not the commands' text.
        return "".join(line for line in cl.output[start:m.start()].splitlines(True)
                       if not line.startswith(("tui_", "tcg_")))

    def settle(self, cl):
        """Waits out the start-up: the ui module is up before the first frames have printed the
        network and console lines, which must not land in the first command's window."""
        cl.wait_for(READY, timeout=30)
        self.output_of(cl, [], 999)

    def test_usage_and_refusal_texts_while_disconnected(self):
        with Client(developer=False) as cl:
            self.settle(cl)
            for n, (lines, expected) in enumerate(DISCONNECTED_CASES):
                with self.subTest(lines=lines):
                    self.assertEqual(self.output_of(cl, lines, n), expected)

            info = self.output_of(cl, ["clientinfo"], 100)
            self.assertRegex(info, r"\A--------- Client Information ---------\nstate: 1\nServer: \n"
                                   r"User info settings:\n")
            self.assertIn("name                tester\n", info)
            self.assertTrue(info.endswith("--------------------------------------\n"), info)

            self.assertRegex(self.output_of(cl, ["fs_openedList"], 101), r"\AOpened PK3 Names: .*\n\Z")
            self.assertRegex(self.output_of(cl, ["fs_referencedList"], 102), r"\AReferenced PK3 Names: .*\n\Z")
            self.assertIn("IP: 127.0.0.1\n", self.output_of(cl, ["showip"], 103))
            self.assertEqual(cl.quit(), 0)

    def test_first_start_makes_an_owner_only_identity(self):
        with Client(developer=False) as cl:
            cl.wait_for(READY, timeout=30)
            self.assertIn("Halvex RSA public-key file not found, regenerating\nHalvex RSA public-key generated\n",
                          cl.output)
            key = os.path.join(cl.home, "main", "pubkey")
            self.assertEqual(stat.S_IMODE(os.stat(key).st_mode), 0o600)
            with open(key, "rb") as f:
                self.assertTrue(f.read().startswith(b"(11:private-key"))
            self.assertEqual(cl.quit(), 0)

    def test_rcon_reaches_the_server_named_by_rcon_address(self):
        with Client(developer=False) as cl:
            cl.wait_for(READY, timeout=30)
            srv = cl.start_server(map="box", sets={"rconPassword": "sesame"})
            srv.wait_spawn()
            # The server answers with a print packet, which the client shows.
            cl.send("set rconPassword wrong", "set rconAddress 127.0.0.1:%d" % srv.port, "rcon echo unseen_text")
            cl.wait_for(r"^Bad rconpassword\.$", timeout=20)
            time.sleep(0.6)  # the server takes one remote-console request per half second
            cl.send("set rconPassword sesame", "rcon echo rcon_reached_the_server")
            cl.wait_for(r"^rcon_reached_the_server$", timeout=20)
            self.assertTrue(cl.absent(r"^unseen_text$"))
            self.assertEqual(cl.quit(), 0)

    def test_rcon_reaches_the_connected_server(self):
        with Client(developer=False) as cl:
            cl.wait_for(READY, timeout=30)
            srv = cl.start_server(map="box", sets={"rconPassword": "sesame"})
            srv.wait_spawn()
            cl.send("connect 127.0.0.1:%d" % srv.port)
            self.wait_connected(cl)
            # Connected: the channel's server is the destination, rconAddress is not needed.
            cl.send("set rconPassword sesame", "rcon echo rcon_reached_the_server")
            cl.wait_for(r"^rcon_reached_the_server$", timeout=20)
            self.assertTrue(cl.absent(re.escape(NO_ADDRESS.splitlines()[0])))
            self.assertEqual(cl.quit(), 0)

    def test_updatescreen_draws_one_frame_at_once_and_stays_on_the_client(self):
        with Client(args=["+map", "box"]) as cl:
            cl.wait_for(READY, timeout=30)
            self.wait_connected(cl, state=CA_ACTIVE, timeout=30)
            self.assertIn("updatescreen\n1 commands\n", self.output_of(cl, ["cmdlist updatescreen"], 1))
            # One frame a second: no frame of the loop falls between the two markers.
            cl.send("set com_maxfps 1")
            self.output_of(cl, [], 2)
            cl.send("stub_echo before; updatescreen; stub_echo after")
            lines = cl.stub_wait(r"^Echo text=after$")
            between = lines[lines.index("Echo text=before") + 1:lines.index("Echo text=after")]
            self.assertEqual([l for l in between if l.startswith(("BeginFrame", "EndFrame"))],
                             ["BeginFrame stereo=0", "EndFrame"], between)
            # A command of the client itself never goes to the server.
            cl.send("updatescreen", "cmd after-updatescreen")
            cl.wait_for(r"^tg_clientcmd client=0 argc=1 text=after-updatescreen$", timeout=30)
            self.assertTrue(cl.absent(r"tg_clientcmd .*text=updatescreen"), cl.output[-3000:])
            self.assertEqual(cl.quit(), 0)

    def wait_connected(self, cl, state=CA_CONNECTED, timeout=60):
        """Polls "clientinfo" until the client reaches `state` (default: the channel to the server is open)."""
        deadline = time.time() + timeout
        n = 200
        while time.time() < deadline:
            n += 1
            m = re.search(r"^state: (\d+)$", self.output_of(cl, ["clientinfo"], n), re.M)
            if m and int(m.group(1)) >= state:
                return
            time.sleep(0.1)
        self.fail("the client never reached state %d" % state)

if __name__ == "__main__":
    unittest.main(verbosity=2)
