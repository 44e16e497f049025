"""The server browser and the ui host in a real client: a fake master on 127.0.0.1 fills the internet
list (old and extended replies, duplicates, a changed count, 300 entries in one packet, IPv6 entries,
labels) while a host that was not asked is ignored; our own dedicated server answers "ping" and
"serverstatus"; the message of the day is taken only from its server with the right challenge (the
built-in name resolved through a private /etc/hosts in a namespace of its own); "localservers" sends
exactly its 16 datagrams on a dummy interface of a private network namespace; the ui's INIT flag and
the server cache through the ui's calls."""
import json
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client, make_servercache, server_record  # noqa: E402

READY = r"^tui_init ingame=0$"
FF = b"\xff\xff\xff\xff"
MOTD_HOST = "master.korvath.invalid"  # the engine's built-in master name (BR_MASTER_SERVER)


def v4(a, b, c, d, port):
    return b"\\" + bytes([a, b, c, d]) + struct.pack(">H", port)


def v6(last, port):
    return b"/" + b"\xfd" + b"\0" * 14 + bytes([last]) + struct.pack(">H", port)


def seq(index, count, label=b""):
    return b"\0" + str(index).encode() + b"\0" + str(count).encode() + b"\0" + label


EOT = b"\\EOT\0\0\0"


def can_unshare():
    try:
        return subprocess.run(["unshare", "-n", "-m", "true"], timeout=10).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


# A private network namespace with a virtual ethernet pair carrying IPv4 and IPv6: where the local
# scan's broadcast and multicast datagrams go out (and never leave the namespace).
LAN_SETUP = ("ip link set lo up && ip link add br0 type veth peer name br1 && ip link set br1 up && "
             "ip addr add 10.77.0.1/24 dev br0 && ip -6 addr add fd77::1/64 dev br0 nodad && ip link set br0 up")


def can_make_veth():
    try:
        return subprocess.run(["unshare", "-n", "sh", "-c", LAN_SETUP], timeout=10, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0
    except (OSError, subprocess.SubprocessError):
        return False


class FakeMaster:
    """A UDP socket on 127.0.0.1 (or another loopback address) that records what it receives."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.sock.settimeout(10)
        self.port = self.sock.getsockname()[1]

    def receive(self):
        data, peer = self.sock.recvfrom(65536)
        return data, peer

    def send(self, peer, body):
        self.sock.sendto(FF + body, peer)

    def close(self):
        self.sock.close()


class Browser(unittest.TestCase):
    def count(self, cl, source):
        return int(cl.trap("ui", 324, source)["ret"])

    def address(self, cl, source, n):
        return cl.trap("ui", 325, source, n, "b:64", 64)["a3"]

    def wait_count(self, cl, source, want, timeout=30):
        deadline = time.time() + timeout
        while True:
            got = self.count(cl, source)
            if got == want or time.time() > deadline:
                return got
            time.sleep(0.1)

    def test_master_replies_fill_the_internet_list_and_strangers_are_ignored(self):
        master, stranger = FakeMaster(), FakeMaster("127.0.0.2")
        try:
            with Client(sets={"sv_master1": "127.0.0.1:%d" % master.port}) as cl:
                cl.wait_for(READY, timeout=30)
                cl.send("globalservers 0 86 full empty")
                data, peer = master.receive()
                self.assertEqual(data, FF + b"getserversExt KORVATH 86 full empty")

                # packet 1 of 2: a label, IPv4 and IPv6 entries; its copy is ignored
                master.send(peer, b"getserversExtResponse" + seq(1, 2, b"Featured") + v4(10, 0, 0, 1, 27960)
                            + v6(7, 27961) + EOT)
                self.assertEqual(self.wait_count(cl, 1, 2), 2)
                master.send(peer, b"getserversExtResponse" + seq(1, 2) + v4(10, 0, 0, 9, 1) + EOT)
                cl.wait_for(r"received packet 1 again, ignoring")
                # a host that was not asked can neither fill nor wipe the list
                stranger.send(peer, b"getserversExtResponse" + seq(1, 3) + v4(6, 6, 6, 6, 6) + EOT)
                cl.wait_for(r"reply from 127\.0\.0\.2:\d+, which was not asked\. Ignored\.")
                self.assertEqual(self.count(cl, 1), 2)
                info = cl.trap("ui", 326, 1, 0, "b:1024", 1024)["a3"]
                self.assertIn(r"\x5clabel\x5cFeatured\x5c", info)
                self.assertEqual(self.address(cl, 1, 0), "10.0.0.1:27960")
                self.assertEqual(self.address(cl, 1, 1), "[fd00::7]:27961")

                # packet 2 of 2 with 300 entries: the first 256 are taken
                body = b"".join(v4(10, 1, i // 256, i % 256, 27960) for i in range(300))
                master.send(peer, b"getserversExtResponse" + seq(2, 2) + body + EOT)
                self.assertEqual(self.wait_count(cl, 1, 258), 258)
                self.assertEqual(self.address(cl, 1, 257), "10.1.0.255:27960")

                # a changed count starts the list again
                master.send(peer, b"getserversExtResponse" + seq(1, 3) + v4(10, 2, 0, 1, 27960) + EOT)
                cl.wait_for(r"Master changed its mind about packet count!")
                self.assertEqual(self.wait_count(cl, 1, 1), 1)
                self.assertEqual(self.address(cl, 1, 0), "10.2.0.1:27960")

                # an old reply
                cl.send("globalservers 0")
                data, peer = master.receive()
                self.assertEqual(data, FF + b"getserversExt KORVATH 0")
                master.send(peer, b"getserversResponse" + v4(10, 3, 0, 1, 27960) + v4(10, 3, 0, 2, 27961) + EOT)
                self.assertEqual(self.wait_count(cl, 1, 2), 2)
                self.assertEqual(cl.quit(), 0)
        finally:
            master.close()
            stranger.close()

    def test_our_dedicated_server_answers_ping_and_serverstatus(self):
        with Client() as cl:
            cl.wait_for(READY, timeout=30)
            srv = cl.start_server(map="box", sets={"sv_hostname": "BrowserTest"})
            srv.wait_spawn()
            where = "127.0.0.1:%d" % srv.port
            cl.send("ping " + where)
            deadline = time.time() + 30
            while True:
                r = cl.trap("ui", 322, 0, "b:64", 64, "i:1")
                if r["a4"] != "0" or time.time() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(r["a2"], where)
            self.assertGreater(int(r["a4"]), 0)
            info = cl.trap("ui", 323, 0, "b:1024", 1024)["a2"]
            self.assertIn(r"\x5chostname\x5cBrowserTest", info)
            self.assertIn(r"\x5cnettype\x5c1", info)
            self.assertEqual(cl.trap("ui", 320)["ret"], "1")
            cl.trap("ui", 321, 0)
            self.assertEqual(cl.trap("ui", 320)["ret"], "0")

            cl.send("serverstatus " + where)
            cl.wait_for(r"^Server settings:$")
            cl.wait_for(r"^sv_hostname\s+BrowserTest$")
            cl.wait_for(r"^num: score: ping: name:$")

            # the ui's status: asked, then collected as info, "\\", players, "\\"
            deadline = time.time() + 30
            while True:
                r = cl.trap("ui", 332, "s:" + where, "b:8192", 8192)
                if r["ret"] == "1" or time.time() > deadline:
                    break
                time.sleep(0.2)
            self.assertEqual(r["ret"], "1")
            self.assertIn(r"sv_hostname\x5cBrowserTest", r["a2"])
            self.assertTrue(r["a2"].endswith(r"\x5c\x5c"), r["a2"])

            # in a game the restarted menus start as out of one: the flag is for connecting and loading
            cl.connect(srv)
            deadline = time.time() + 60
            while cl.ui_probe("tui_clientstate")["conn"] != "7" and time.time() < deadline:  # CA_ACTIVE
                time.sleep(0.1)
            m = cl.command("ui_restart", r"^tui_init ingame=(\d)$")
            self.assertEqual(m.group(1), "0")
            self.assertEqual(cl.quit(), 0)

    def test_ui_init_flag_follows_the_connection_state(self):
        silent = FakeMaster()  # a peer that never answers: the client stays connecting
        try:
            with Client() as cl:
                cl.wait_for(READY, timeout=30)
                cl.command("ui_restart", r"^tui_init ingame=0$")
                cl.send("connect 127.0.0.1:%d" % silent.port)
                silent.receive()  # getchallenge: the client is connecting
                cl.command("ui_restart", r"^tui_init ingame=1$")
                cl.send("disconnect")
                cl.wait_for(r"^tui_init ingame=0$")
                self.assertEqual(cl.quit(), 0)
        finally:
            silent.close()

    def test_server_cache_round_trip_and_a_damaged_cache(self):
        with Client() as cl:
            cl.wait_for(READY, timeout=30)
            path = os.path.join(cl.home, "main", "servercache.dat")
            recs = [server_record("10.0.0.%d" % i, 27960 + i, hostname="h%d" % i, label="L") for i in range(3)]
            with open(path, "wb") as f:
                f.write(make_servercache(recs, [server_record("10.9.0.1", 27960)], global_count=5000))
            cl.trap("ui", 316)
            self.assertEqual(self.count(cl, 1), 4096)
            self.assertEqual(self.count(cl, 2), 1)
            self.assertEqual(self.address(cl, 1, 2), "10.0.0.2:27962")
            # unterminated texts and a foreign address type load cut and as no address
            bad = server_record("10.0.0.1", 1, hostname="x", terminate=False, adr_type=9)
            with open(path, "wb") as f:
                f.write(make_servercache([bad], [], global_count=1))
            cl.trap("ui", 316)
            info = cl.trap("ui", 326, 1, 0, "b:1024", 1024)["a3"]
            self.assertIn(r"\x5chostname\x5c" + "x" * 35 + r"\x5c", info)
            self.assertEqual(self.address(cl, 1, 0), "bad")
            # the wrong size check: both lists empty
            with open(path, "wb") as f:
                f.write(make_servercache(recs, recs, size_check=1047551))
            cl.trap("ui", 316)
            self.assertEqual((self.count(cl, 1), self.count(cl, 2)), (0, 0))
            # favourites added through the ui are saved whole
            self.assertEqual(cl.trap("ui", 318, 2, "s:mine", "s:127.0.0.1:27999")["ret"], "1")
            self.assertEqual(cl.trap("ui", 318, 2, "s:mine", "s:127.0.0.1:27999")["ret"], "0")
            cl.trap("ui", 317)
            with open(path, "rb") as f:
                data = f.read()
            self.assertEqual(len(data), 1047564)
            self.assertEqual(struct.unpack("<3i", data[:12]), (0, 1, 1047552))
            self.assertEqual(cl.quit(), 0)


RESPONDER = textwrap.dedent(r"""
    import json, socket, sys
    main = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    main.bind(("127.0.0.1", 27950))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 27951))
    main.settimeout(20)
    print("ready", flush=True)
    data, peer = main.recvfrom(4096)
    text = data[4:].decode("latin-1")
    info = text[len("getmotd"):]
    parts = info.split("\\")
    keys = dict(zip(parts[1::2], parts[2::2]))
    ff = b"\xff\xff\xff\xff"
    ch = keys.get("challenge", "")
    other.sendto(ff + ("motd \\challenge\\%s\\motd\\spoofed port" % ch).encode(), peer)
    main.sendto(ff + ("motd \\challenge\\%s0\\motd\\wrong challenge" % ch).encode(), peer)
    main.sendto(ff + b"motd no info at all", peer)
    main.sendto(ff + ("motd \\challenge\\%s\\motd\\Hello|World" % ch).encode(), peer)
    print(json.dumps({"request": text, "keys": keys}), flush=True)
""")

CAPTURE = textwrap.dedent(r"""
    import json, socket, struct, sys, time
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    s.bind(("br0", 0))
    s.settimeout(0.2)
    print("ready", flush=True)
    sys.stdin.readline()  # the test says when the command went in
    seen = []
    # until the sixteen scan datagrams came (a loaded machine may take a while), then a window on
    # purpose for any more
    end = time.time() + 30.0
    while time.time() < end:
        try:
            frame = s.recv(65536)
        except socket.timeout:
            continue
        eth = struct.unpack("!H", frame[12:14])[0]
        if eth == 0x0800:
            ihl = (frame[14] & 15) * 4
            if frame[23] != 17:
                continue
            udp = frame[14 + ihl:]
            dst = socket.inet_ntoa(frame[30:34])
        elif eth == 0x86DD:
            if frame[20] != 17:
                continue
            udp = frame[54:]
            dst = socket.inet_ntop(socket.AF_INET6, frame[38:54])
        else:
            continue
        port = struct.unpack("!H", udp[2:4])[0]
        seen.append({"dst": dst, "port": port, "payload": udp[8:].decode("latin-1")})
        if len([p for p in seen if 27960 <= p["port"] <= 27963]) == 16 and end > time.time() + 2.0:
            end = time.time() + 2.0
    print(json.dumps(seen), flush=True)
""")


class BrowserInNamespace(unittest.TestCase):
    def setUp(self):
        # the tests run as root with util-linux and iproute2 (tools/setup.sh)
        self.assertTrue(can_unshare(), "network and mount namespaces are unavailable")

    def nsenter(self, pid, script):
        return subprocess.Popen(["nsenter", "-t", str(pid), "-n", sys.executable, "-c", script],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def stop(self, proc):
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()  # our own child, by its PID
            proc.wait()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()

    def test_the_message_of_the_day_needs_its_server_and_its_challenge(self):
        hosts = tempfile.NamedTemporaryFile("w", suffix=".hosts", delete=False)
        hosts.write("127.0.0.1 localhost %s\n" % MOTD_HOST)
        hosts.close()
        script = 'ip link set lo up && mount --bind "$0" /etc/hosts && exec "$@"'
        wrap = lambda argv: ["unshare", "-n", "-m", "sh", "-c", script, hosts.name] + list(argv)  # noqa: E731
        try:
            with Client(wrap=wrap, port=27960) as cl:
                cl.wait_for(READY, timeout=30)
                peer = self.nsenter(cl.proc.pid, RESPONDER)
                try:
                    self.assertEqual(peer.stdout.readline().strip(), "ready")
                    cl.send("set cl_motd 1")
                    r = cl.trap("ui", 334, 1)  # GetNews(begin): asks and shows "Retrieving…"
                    self.assertEqual(r["ret"], "0")
                    report = json.loads(peer.stdout.readline())
                    self.assertTrue(report["request"].startswith("getmotd\\"), report)
                    self.assertEqual(report["keys"]["renderer"], "NULL stub renderer")
                    self.assertRegex(report["keys"]["challenge"], r"^\d+$")
                    cl.wait_for(r"MOTD packet from unexpected source")
                    cl.wait_for(r"MOTD packet mismatched challenge: '\d+0' != '\d+'")
                    cl.wait_for(r"MOTD packet mismatched challenge: '' != '\d+'")
                    deadline = time.time() + 30
                    while cl.trap("ui", 334, 0)["ret"] != "1" and time.time() < deadline:
                        time.sleep(0.1)
                    news = cl.trap("ui", 263, "s:cl_newsString", "b:64", 64)["a2"]
                    self.assertEqual(news, r"Hello\x0aWorld")
                    state = cl.ui_probe("tui_clientstate")
                    self.assertNotEqual(state["update.len"], "0")
                finally:
                    self.stop(peer)
                self.assertEqual(cl.quit(), 0)
        finally:
            os.unlink(hosts.name)

    def test_localservers_sends_sixteen_datagrams_of_fifteen_bytes(self):
        self.assertTrue(can_make_veth(), "no virtual ethernet pairs in a private network namespace")
        script = LAN_SETUP + ' && exec "$@"'
        wrap = lambda argv: ["unshare", "-n", "sh", "-c", script, "sh"] + list(argv)  # noqa: E731
        sets = {"net_ip": "10.77.0.1", "net_enabled": "3", "net_ip6": "fd77::1", "net_mcast6iface": "br0"}
        with Client(wrap=wrap, port=27960, sets=sets) as cl:
            cl.wait_for(READY, timeout=30)
            cap = self.nsenter(cl.proc.pid, CAPTURE)
            try:
                self.assertEqual(cap.stdout.readline().strip(), "ready")
                cl.send("localservers")
                cap.stdin.write("go\n")
                cap.stdin.flush()
                seen = json.loads(cap.stdout.readline())
            finally:
                self.stop(cap)
            scan = [p for p in seen if 27960 <= p["port"] <= 27963]
            self.assertEqual(len(scan), 16, seen)
            self.assertTrue(all(p["payload"] == "\xff\xff\xff\xffgetinfo xxx" for p in scan), scan)
            self.assertEqual(sorted(p["dst"] for p in scan if ":" not in p["dst"]), ["255.255.255.255"] * 8)
            v6 = [p for p in scan if ":" in p["dst"]]
            self.assertEqual(len(v6), 8)
            self.assertTrue(all(p["dst"].startswith("ff") for p in v6), v6)
            ports = [p["port"] for p in scan]
            self.assertEqual(sorted(ports), sorted([27960, 27961, 27962, 27963] * 4))
            self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
