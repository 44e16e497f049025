"""The engine's sockets as a peer meets them, each test in a network
namespace of its own: start-up through hostile SOCKS5 proxies."""
import os
import time
import unittest

from harness import READY, SOURCE_DIR, Engine, main

PROXY = os.path.abspath(os.path.join(SOURCE_DIR, "tests", "e2e", "socks5_proxy.py"))


def with_proxy(mode, extra=""):
    """Wraps the engine: a fresh namespace, loopback up, the scripted proxy at
    127.0.0.1:1080 (ready before the engine starts: up to a minute on a loaded machine), then the engine."""
    def wrap(argv):
        return ["unshare", "-n", "sh", "-c", 'ip link set lo up && log=$(mktemp) && '
                '{ python3 %s --mode %s --port 1080 --lifetime 20 %s > "$log" 2>&1 < /dev/null & } && '
                'for i in $(seq 1200); do grep -q port "$log" && break; sleep 0.05; done; '
                'exec "$@"' % (PROXY, mode, extra), "sh"] + list(argv)
    return wrap


SOCKS = ["+set", "net_enabled", "1", "+set", "net_socksEnabled", "1", "+set", "net_socksServer", "127.0.0.1"]


class HostileProxies(unittest.TestCase):
    def run_mode(self, mode, expect, args=()):
        started = time.time()
        with Engine(SOCKS + list(args), wrap=with_proxy(mode)) as e:
            e.wait_for("Opening connection to SOCKS server.\n")
            e.wait_for(expect, timeout=15)
            # the engine runs on without the proxy
            e.command("echo still-running", "still-running")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            tail = e.output.split("Opening connection to SOCKS server.\n", 1)[1]
            self.assertNotIn("secret", e.output)
        return time.time() - started, tail

    def test_hostile_answers_end_with_their_message(self):
        cases = [
            ("short", "NET_OpenSocks: bad response\n", ()),
            ("huge", "NET_OpenSocks: bad response\n", ()),
            ("version", "NET_OpenSocks: bad response\n", ()),
            ("shortudp", "NET_OpenSocks: bad response\n", ()),
            ("denied", "NET_OpenSocks: request denied: 2\n", ()),
            ("atyp3", "NET_OpenSocks: relay address is not IPV4: 3\n", ()),
            ("authfail", "NET_OpenSocks: authentication failed\n",
             ("+set", "net_socksUsername", "user", "+set", "net_socksPassword", "secret")),
        ]
        for mode, expect, args in cases:
            with self.subTest(mode=mode):
                self.run_mode(mode, expect, args)

    def test_silent_proxy_times_out(self):
        took, tail = self.run_mode("silent", "NET_OpenSocks: recv: ")
        self.assertLess(took, 14)

    def test_no_proxy_listening(self):
        with Engine(SOCKS + ["+set", "net_socksPort", "1081"], wrap=with_proxy("relay")) as e:
            e.wait_for("NET_OpenSocks: connect: Connection refused\n")
            e.send("quit")
            self.assertEqual(e.wait(), 0)

    def test_honest_proxy_grants_the_relay(self):
        with Engine(SOCKS, wrap=with_proxy("relay")) as e:
            e.wait_for("Opening connection to SOCKS server.\n")
            e.command("echo handshake-done", "handshake-done")
            e.send("quit")
            self.assertEqual(e.wait(), 0)
            tail = e.output.split("Opening connection to SOCKS server.\n", 1)[1]
            self.assertNotIn("NET_OpenSocks", tail)


if __name__ == "__main__":
    main()
