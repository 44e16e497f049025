"""The query flood guard of a dedicated server under a real flood.

The server runs in a network namespace of its own with 203.0.113.1/32; a
flooding namespace, joined to it by a veth pair, holds one address in each
of 64 /24 networks of 198.18.0.0/15 (outside every network of the server, so
none of them counts as LAN). A sender there floods getinfo/getstatus at a
few thousand packets a second for a few seconds: first from one network
alone, then spread over all of them while that one network keeps being
hammered. The answers it counts must stay within the guard's bounds (48 a
window globally, 3 a window per /24 network), the server must say so in its
warnings, keep its memory flat, still answer challenges (they are not
limited) and still let a client connect.

Nothing leaves the two namespaces: there is no default route, and both are
deleted at the end. Needs root (CI runs as root); skipped otherwise.
"""
import json
import os
import random
import re
import select
import shutil
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, main  # noqa: E402
from server_harness import Server  # noqa: E402

OOB = b"\xff\xff\xff\xff"
SERVER_IP = "203.0.113.1"
SERVER_PORT = 27960
NETWORKS = 64                        # /24 networks the flood comes from: 198.18.<n>.1 (n < 64)
PROBE_IP = "198.19.255.1"            # warm-up queries, a network of its own
WINDOW = 2.0                         # seconds of the guard's window
GLOBAL_LIMIT = 48                    # answered queries per window, all senders
NETWORK_LIMIT = 3                    # answered queries per window and /24 network
EDGE = 0.25                          # seconds lost to frame steps and scheduling at a window's edge
FLOOD_SECONDS = 5.0
CLIENT_AT = 1.0  # seconds into the flood when the real client starts: it may need a few retries
FLOOD_RATE = 3500                    # queries a second
HAMMER_ALONE = 0.6                   # seconds the hammered network floods alone first
RSS_MARGIN_KB = 1024                 # growth of VmRSS the flood may cause (the client's own is left out)
SO_TIMESTAMP = getattr(socket, "SO_TIMESTAMP", 29)  # Linux's value; not every Python names it
SVCLIENT = os.path.join(os.path.abspath(BUILD_DIR), "tools", "svclient", "svclient")


def source_ip(n):
    return "198.18.%d.1" % n


def have_namespaces():
    if os.geteuid() != 0 or not shutil.which("ip"):
        return False
    return subprocess.run(["ip", "netns", "list"], capture_output=True).returncode == 0


def ip(*args, check=True):
    return subprocess.run(["ip"] + list(args), capture_output=True, timeout=30, check=check)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS for %d" % pid)


def max_in_window(times, width):
    """The largest number of the sorted times that fit in one window [t, t + width)."""
    best, lo = 0, 0
    for hi, t in enumerate(times):
        while times[lo] <= t - width:
            lo += 1
        best = max(best, hi - lo + 1)
    return best


# ---- the sender, run in the flooding namespace ("--flood CONFIG")

def flood(cfg):
    """Floods as configured; prints "warm" after the warm-up, waits for a line on stdin, floods, and
    prints one JSON line: every reply with its time, source network and first word."""
    server = (cfg["server"], cfg["port"])
    socks = []
    for n in range(cfg["networks"]):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((source_ip(n), 0))
        s.setblocking(False)
        # the kernel's arrival time: the sender's own scheduling must not move replies between windows
        s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMP, 1)
        socks.append(s)
    probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    probe.bind((PROBE_IP, 0))
    probe.settimeout(2)
    # challenges and short connects come from the hammered network: they must be answered anyway
    side = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    side.bind((source_ip(0), 0))
    side.setblocking(False)

    warm = []
    for q in (b"getinfo warm", b"getstatus warm", b"getchallenge"):
        probe.sendto(OOB + q, server)
        try:
            warm.append(probe.recvfrom(65536)[0][4:].split(b"\n")[0].split(b" ")[0].decode("latin-1"))
        except socket.timeout:
            warm.append(None)
    print(json.dumps({"warm": warm}), flush=True)
    sys.stdin.readline()

    index = {s.fileno(): n for n, s in enumerate(socks)}
    index[side.fileno()] = "side"
    fds = list(index)
    replies, side_replies = [], []
    sent = [0] * len(socks)
    side_sent = {"challenge": 0, "connect": 0}
    start = time.monotonic()
    start_wall = time.time()
    end = start + cfg["seconds"]
    next_side = start + 0.1
    spread = 0
    i = 0
    while True:
        now = time.monotonic()
        if now >= end + 0.5:
            break
        if now < end:
            due = int((now - start) * cfg["rate"])
            burst = 0
            while i < due and burst < 200:
                if now - start < cfg["hammer_alone"] or i % 4 == 0:
                    n = 0
                else:
                    n = spread % len(socks)
                    spread += 1
                query = b"getinfo q%d" % i if i % 2 else b"getstatus q%d" % i
                try:
                    socks[n].sendto(OOB + query, server)
                    sent[n] += 1
                except BlockingIOError:
                    pass
                i += 1
                burst += 1
            if now >= next_side:
                next_side += 0.25
                kind = "connect" if sum(side_sent.values()) % 4 == 3 else "challenge"
                # "connect" without arguments is short of the coded tail: plain text suffices
                side.sendto(OOB + (b"connect" if kind == "connect" else b"getchallenge"), server)
                side_sent[kind] += 1
        ready, _, _ = select.select(fds, [], [], 0.001)
        t = time.monotonic() - start
        for fd in ready:
            n = index[fd]
            s = side if n == "side" else socks[n]
            while True:
                try:
                    data, anc, _, _ = s.recvmsg(65536, socket.CMSG_SPACE(16))
                except BlockingIOError:
                    break
                arrived = t
                for level, ctype, cdata in anc:
                    if level == socket.SOL_SOCKET and ctype == SO_TIMESTAMP:
                        wide = len(cdata) >= 16
                        sec, usec = struct.unpack("qq" if wide else "ii", cdata[:16 if wide else 8])
                        arrived = sec + usec / 1e6 - start_wall
                word = data[4:].split(b"\n")[0].split(b" ")[0].decode("latin-1")
                (side_replies if n == "side" else replies).append([round(arrived, 4), n, word])
    print(json.dumps({"replies": replies, "side": side_replies, "sent": sent, "side_sent": side_sent,
                      "elapsed": time.monotonic() - start}), flush=True)


# ---- the test

class QueryFlood(unittest.TestCase):
    def setUp(self):
        # the tests run as root with iproute2 (tools/setup.sh): named namespaces are part of the set-up
        self.assertTrue(have_namespaces(), "needs root and iproute2 for network namespaces")
        tag = "%d-%04x" % (os.getpid() % 100000, random.getrandbits(16))
        self.sv_ns, self.fl_ns = "brsv-" + tag, "brfl-" + tag
        self.procs = []
        self.srv = None
        ip("netns", "add", self.sv_ns)
        self.addCleanup(ip, "netns", "del", self.sv_ns, check=False)
        ip("netns", "add", self.fl_ns)
        self.addCleanup(ip, "netns", "del", self.fl_ns, check=False)
        # the pair is made inside the namespaces: no interface of it ever exists outside them
        ip("-n", self.sv_ns, "link", "add", "vsv", "type", "veth", "peer", "name", "vfl", "netns", self.fl_ns)
        batch_sv = ["link set lo up", "addr add %s/32 dev vsv" % SERVER_IP, "link set vsv up",
                    "route add 198.18.0.0/15 dev vsv"]
        batch_fl = ["link set lo up", "link set vfl up", "addr add %s/32 dev vfl" % PROBE_IP,
                    "route add %s/32 dev vfl" % SERVER_IP]
        batch_fl += ["addr add %s/32 dev vfl" % source_ip(n) for n in range(NETWORKS)]
        for ns, batch in ((self.sv_ns, batch_sv), (self.fl_ns, batch_fl)):
            p = subprocess.run(["ip", "-n", ns, "-batch", "-"], input="\n".join(batch) + "\n",
                               capture_output=True, text=True, timeout=30)
            self.assertEqual(p.returncode, 0, p.stderr)
        for ns in (self.sv_ns, self.fl_ns):
            routes = ip("-n", ns, "route", "show", "default").stdout.strip()
            self.assertEqual(routes, b"", "a default route in %s" % ns)
        self.addCleanup(self._kill_procs)

    def _kill_procs(self):
        for p in self.procs:
            if p.poll() is None:
                p.kill()
                p.wait(10)
        if self.srv:
            try:
                self.srv.quit(15)
            except AssertionError:
                pass
            self.srv.close()

    def in_ns(self, ns):
        return lambda argv: ["ip", "netns", "exec", ns] + list(argv)

    def fail_with_output(self, message):
        raise AssertionError("%s\nengine output (last part):\n%s" % (message, self.srv.output[-6000:]))

    def check(self, cond, message):
        if not cond:
            self.fail_with_output(message)

    def test_flood_is_held_to_the_guards_bounds_and_clients_still_connect(self):
        self.srv = srv = Server(map="box", port=SERVER_PORT, wrap=self.in_ns(self.sv_ns),
                                sets={"net_ip": SERVER_IP})
        srv.wait_spawn("box")
        self.assertEqual(srv.read_port(), SERVER_PORT)
        # "ip netns exec" execs the engine in place: the PID read below is the engine's own
        self.assertEqual(os.path.realpath("/proc/%d/exe" % srv.proc.pid), os.path.realpath(srv.proc.args[4]))
        m = srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)')
        serverid = m.group(1)

        cfg = {"server": SERVER_IP, "port": SERVER_PORT, "networks": NETWORKS, "seconds": FLOOD_SECONDS,
               "rate": FLOOD_RATE, "hammer_alone": HAMMER_ALONE}
        sender = subprocess.Popen(["ip", "netns", "exec", self.fl_ns, sys.executable, os.path.abspath(__file__),
                                   "--flood", json.dumps(cfg)],
                                  stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.procs.append(sender)
        warm = json.loads(sender.stdout.readline() or "{}").get("warm")
        self.check(warm == ["infoResponse", "statusResponse", "challengeResponse"],
                   "warm-up queries before the flood: %r (sender: %s)" % (warm, sender.stderr.read()
                                                                      if sender.poll() is not None else ""))
        rss_before = rss_kb(srv.proc.pid)
        flood_mark = len(srv.output)
        sender.stdin.write("go\n")
        sender.stdin.flush()
        flood_started = time.time()

        # a real client connects in the middle of the flood; the memory a new client takes is not the flood's.
        # svclient talks from the hammered network itself, outside the server's LAN
        client = None
        time.sleep(CLIENT_AT)  # timed: the client comes in the middle of the flood
        rss_mid = rss_client = rss_kb(srv.proc.pid)
        if os.path.exists(SVCLIENT):
            client = subprocess.run(["ip", "netns", "exec", self.fl_ns, SVCLIENT, "--server",
                                     "%s:%d" % (SERVER_IP, SERVER_PORT), "--bind", source_ip(0), "--timeout", "8"],
                                    input="challenge\nconnect name=flooded\nexpect-oob ^connectResponse$\n",
                                    capture_output=True, text=True, timeout=30)
            client_took = time.time() - flood_started - CLIENT_AT
            rss_client = rss_kb(srv.proc.pid)

        try:
            out, err = sender.communicate(timeout=FLOOD_SECONDS + 30)
        except subprocess.TimeoutExpired:
            sender.kill()
            out, err = sender.communicate()
        self.check(sender.returncode == 0, "sender failed (%s): %s" % (sender.returncode, err))
        result = json.loads(out.strip().splitlines()[-1])
        # the last queries wait in the server's socket: two console barriers make a whole frame, with
        # its network read, run after them before the memory is read
        srv.command("echo flood-over", r"^flood-over$")
        srv.command("echo frame-after-flood", r"^frame-after-flood$")
        rss_after = rss_kb(srv.proc.pid)
        grown = (rss_mid - rss_before) + (rss_after - rss_client)
        flood_output = srv.output[flood_mark:]

        replies = result["replies"]
        answered = [t for t, _, w in replies if w in ("infoResponse", "statusResponse")]
        self.check(len(answered) == len(replies), "unexpected replies: %r"
                   % sorted({w for _, _, w in replies} - {"infoResponse", "statusResponse"}))
        sent = sum(result["sent"])
        summary = "sent %d queries in %.1fs, %d answered" % (sent, result["elapsed"], len(answered))
        self.check(sent >= FLOOD_RATE * FLOOD_SECONDS * 0.8, "the sender fell behind: " + summary)

        # globally: never more than a window's worth in a window
        busiest = max_in_window(sorted(answered), WINDOW - EDGE)
        self.check(busiest <= GLOBAL_LIMIT, "%d answers within %.1fs (limit %d): %s"
                   % (busiest, WINDOW - EDGE, GLOBAL_LIMIT, summary))
        # the guard answers, it does not shut everything out: a full window at the start
        first_window = sum(1 for t in answered if t < WINDOW + EDGE)
        self.check(first_window >= GLOBAL_LIMIT - NETWORK_LIMIT,
                   "only %d answers in the first window: %s" % (first_window, summary))
        whole = (FLOOD_SECONDS + 0.5) / WINDOW + 1
        self.check(len(answered) <= GLOBAL_LIMIT * whole, "too many answers overall: " + summary)

        # per /24 network, the hammered one included
        per_net = {}
        for t, n, _ in replies:
            per_net.setdefault(n, []).append(t)
        worst = {n: max_in_window(sorted(ts), WINDOW - EDGE) for n, ts in per_net.items()}
        over = {n: c for n, c in worst.items() if c > NETWORK_LIMIT}
        self.check(not over, "networks answered more than %d times in a window: %r" % (NETWORK_LIMIT, over))
        hammered_alone = [t for t, n, _ in replies if n == 0 and t < HAMMER_ALONE]
        self.check(len(hammered_alone) == NETWORK_LIMIT,
                   "the network flooding alone got %d answers, not %d" % (len(hammered_alone), NETWORK_LIMIT))
        self.check(len(per_net) >= GLOBAL_LIMIT // NETWORK_LIMIT,
                   "answers reached only %d networks" % len(per_net))

        # the warnings, each at most once a second
        drdos = [l for l in flood_output.splitlines() if l.startswith("Possible DRDoS attack to address ")]
        floods = [l for l in flood_output.splitlines()
                  if l == "Detected flood of getinfo/getstatus connectionless packets"]
        self.check(drdos and floods, "warnings missing: %d DRDoS, %d flood" % (len(drdos), len(floods)))
        self.check(("Possible DRDoS attack to address %s, ignoring getinfo/getstatus connectionless packet"
                    % source_ip(0)) in drdos, "no warning names the hammered network's sender")
        for l in drdos:
            a = l.split()[5].rstrip(",")
            self.check(a.startswith("198.18.") and a.endswith(".1"), "warning names %r" % l)
        limit = int(FLOOD_SECONDS + 0.5) + 2
        self.check(len(drdos) <= limit and len(floods) <= limit,
                   "warnings more often than once a second: %d DRDoS, %d flood in %.1fs"
                   % (len(drdos), len(floods), FLOOD_SECONDS))

        # challenges and connects are not limited: every one answered from the hammered network
        side = result["side"]
        challenges = [r for r in side if r[2] == "challengeResponse"]
        refusals = [r for r in side if r[2] == "print"]
        self.check(len(challenges) >= result["side_sent"]["challenge"] - 1 and len(challenges) > 0,
                   "challenges answered during the flood: %d of %d" % (len(challenges),
                                                                       result["side_sent"]["challenge"]))
        self.check(len(refusals) >= result["side_sent"]["connect"] - 1 and len(refusals) > 0,
                   "connects answered during the flood: %d of %d" % (len(refusals), result["side_sent"]["connect"]))

        sys.stderr.write("\n%s; busiest window %d; %d networks answered, at most %d each; %d DRDoS and %d flood "
                         "warnings; %d/%d challenges and %d/%d connects answered; VmRSS %d -> %d kB, %d kB of it "
                         "the flood's\n"
                         % (summary, busiest, len(per_net), max(worst.values()), len(drdos), len(floods),
                            len(challenges), result["side_sent"]["challenge"], len(refusals),
                            result["side_sent"]["connect"], rss_before, rss_after, grown))

        # memory stays flat
        self.check(grown <= RSS_MARGIN_KB, "VmRSS grew by %d kB during the flood (%d, %d, %d, %d kB)"
                   % (grown, rss_before, rss_mid, rss_client, rss_after))

        # a real client connected during the flood
        if client is not None:
            self.check(client.returncode == 0, "svclient did not connect during the flood (%d, %.1fs): %s %s"
                       % (client.returncode, client_took, client.stdout[-2000:], client.stderr[-2000:]))
            # during the flood: the server took the connect before the flood's last query (a wall-clock
            # bound would measure the load of the machine running the test, not the server)
            connected = srv.wait_for(r"Going from CS_FREE to CS_CONNECTED for flooded", start=flood_mark)
            queries = [m.start() for m in re.finditer(r"^SV packet 198\.18\.\S+ : get(info|status)", srv.output, re.M)]
            self.check(queries and connected.start() < queries[-1],
                       "svclient connected only after the flood (%.1fs)" % client_took)
        else:
            sys.stderr.write("note: %s not built; the connect was checked up to the server's refusal\n" % SVCLIENT)

        # the map runs on and the server answers once the flood is over
        m = srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)')
        self.check(m.group(1) == serverid, "the map was restarted")
        self.check(srv.quit() == 0, "server did not quit cleanly")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--flood":
        flood(json.loads(sys.argv[2]))
    else:
        main()
