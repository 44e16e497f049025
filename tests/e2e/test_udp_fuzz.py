"""A bounded UDP fuzz run against a running dedicated server on 127.0.0.1.

Random and mutated datagrams: mutations of valid getinfo, getstatus,
getchallenge, rcon and connect packets (the connect one as the scripted
client codes it, with a challenge the server really handed out), "connect"
with random bytes where the coded tail begins, random bytes of any length
up to 1400, and sequenced garbage, some of it aimed at the channel of a
connected client. The server must live through all of it with its map
running, and still answer "getinfo" at the end.

The run is bounded in packets and seconds and repeatable: FUZZ_SEED picks
the seed (default 1; 0 takes one at random and prints it). With
BR_ASAN_BUILD_DIR naming a sanitizer build, the same run goes against its
engine and game module as well, and any sanitizer report fails it.
"""
import os
import random
import select
import socket
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, SOURCE_DIR, main  # noqa: E402
from server_harness import ENGINE, TESTGAME, Server  # noqa: E402

OOB = b"\xff\xff\xff\xff"
PACKETS = 20000
SECONDS = 30.0                # for the whole flight of packets
RATE = 2500                   # packets a second
MAX_LEN = 1400
CONNECT_TAIL = 12             # the server Huffman-decodes a connect from this byte on
RCON_PASSWORD = "fuzzpw"
SVCLIENT = os.path.join(os.path.abspath(BUILD_DIR), "tools", "svclient", "svclient")
ASAN_BUILD = os.environ.get("BR_ASAN_BUILD_DIR")
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "runtime error:", "ERROR: LeakSanitizer")
# leaks are checked at the engine's exit, with the suite's one list of what may stay
SANITIZER_ENV = {"ASAN_OPTIONS": "detect_leaks=1:abort_on_error=1",
                 "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1",
                 "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0"
                                 % os.path.abspath(os.path.join(SOURCE_DIR, "tests", "lsan.supp"))}

# bytes that matter to the parsers: line ends, quotes, info-string separators, format characters
TOKENS = [b"\n", b"\r", b"\0", b"\"", b"\\", b"%s", b"%n", b"%%", b" ", b"\t", b"//", b"/*", b";", b"\xff",
          b"\\protocol\\86", b"\\challenge\\", b"\\brport\\", b"\\name\\", b"\\pubkey\\", b"\\rate\\",
          b"-2147483648", b"4294967295", b"99999999999", b"\x7f", b"\x80"]


def seed():
    value = int(os.environ.get("FUZZ_SEED", "1"))
    if value == 0:
        value = random.SystemRandom().randrange(1, 2 ** 31)
    return value


# ---- a real coded connect, captured from the scripted client through a relay

class Relay:
    """Carries datagrams between svclient and the server, keeping what svclient sent. Its server-side
    socket is the client's address to the server afterwards, so the fuzzer can send as that client."""

    def __init__(self, server_port):
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.bind(("127.0.0.1", 0))
        self.server = ("127.0.0.1", server_port)
        self.sent = []
        self.stop = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        peer = None
        deadline = time.time() + 30
        while not self.stop and time.time() < deadline:
            ready, _, _ = select.select([self.front, self.back], [], [], 0.05)
            for s in ready:
                data, addr = s.recvfrom(65536)
                if s is self.front:
                    peer = addr
                    self.sent.append(data)
                    self.back.sendto(data, self.server)
                elif peer:
                    self.front.sendto(data, peer)

    def close(self):
        self.stop = True
        self.thread.join(5)
        self.front.close()


def capture_connect(port):
    """Connects svclient through a relay; answers (the relay's server-side socket, the connect datagram,
    the client's channel port) or None when svclient did not connect."""
    relay = Relay(port)
    brport = 4321
    try:
        p = subprocess.run([SVCLIENT, "--server", "127.0.0.1:%d" % relay.front.getsockname()[1], "--timeout", "10",
                            "--brport", str(brport)],
                           input=b"challenge\nconnect name=fuzzer\nexpect-oob ^connectResponse$\n",
                           capture_output=True, timeout=30)
    finally:
        relay.close()
    connects = [d for d in relay.sent if d.startswith(OOB + b"connect")]
    if p.returncode != 0 or not connects:
        relay.back.close()
        return None
    return relay.back, connects[0], brport


# ---- packets

class Packets:
    def __init__(self, rng, connect=None, brport=0):
        self.rng = rng
        self.brport = brport
        self.valid = [OOB + b"getinfo xxx", OOB + b"getstatus abc", OOB + b"getchallenge", OOB + b"disconnect",
                      OOB + b"rcon " + RCON_PASSWORD.encode() + b" echo fuzz", OOB + b"rcon wrong echo fuzz",
                      OOB + b'connect "\\protocol\\86\\challenge\\1\\brport\\1\\name\\x"']
        self.connect = connect

    def mutate(self, data, keep=0):
        r = self.rng
        data = bytearray(data)
        for _ in range(r.randint(1, 6)):
            op = r.randrange(7)
            pos = r.randint(keep, max(keep, len(data)))
            if op == 0 and len(data) > keep:
                i = r.randrange(keep, len(data))
                data[i] ^= 1 << r.randrange(8)
            elif op == 1 and len(data) > keep:
                data[r.randrange(keep, len(data))] = r.choice([0, 0xff, 10, 34, 92, 37, 32, 0x7f, r.randrange(256)])
            elif op == 2:
                data[pos:pos] = r.choice(TOKENS)
            elif op == 3:
                data[pos:pos] = bytes(r.randrange(256) for _ in range(r.randint(1, 16)))
            elif op == 4 and len(data) > keep:
                del data[pos:pos + r.randint(1, 16)]
            elif op == 5:
                del data[pos:]
            elif op == 6 and len(data) > keep:
                a = r.randrange(keep, len(data))
                data[pos:pos] = data[a:a + r.randint(1, 64)] * r.randint(1, 8)
        return bytes(data[:MAX_LEN])

    def random_bytes(self, n):
        return bytes(self.rng.getrandbits(8) for _ in range(n))

    def next(self, as_client):
        """One datagram; as_client: it goes out from the connected client's address."""
        r = self.rng
        kind = r.random()
        if as_client and kind < 0.5:
            if self.connect and kind < 0.25:
                # the coded tail mutated, its challenge still the right one for this address
                return self.mutate(self.connect, keep=CONNECT_TAIL)
            # sequenced garbage with the client's channel port, for its channel
            seq = r.choice([0, 1, 2, 0x7fffffff, 0x80000000, r.getrandbits(31)])
            return (seq.to_bytes(4, "little") + self.brport.to_bytes(2, "little")
                    + self.random_bytes(r.randint(0, 200)))
        if kind < 0.05:
            return r.choice(self.valid)
        if kind < 0.45:
            return self.mutate(r.choice(self.valid), keep=4 if r.random() < 0.8 else 0)
        if kind < 0.6:
            return OOB + b"connect" + self.random_bytes(r.randint(0, MAX_LEN - 11))
        if kind < 0.7:
            return self.random_bytes(r.randint(0, MAX_LEN))
        if kind < 0.8:
            return OOB + self.random_bytes(r.randint(0, MAX_LEN - 4))
        if kind < 0.9:
            first = r.getrandbits(32)
            if first == 0xffffffff:
                first = 0
            return first.to_bytes(4, "little") + self.random_bytes(r.randint(0, MAX_LEN - 4))
        word = r.choice([b"getinfo ", b"getstatus ", b"rcon ", b"getchallenge ", b"connect "])
        return OOB + word + bytes(r.randrange(32, 127) for _ in range(r.randint(50, MAX_LEN - 20)))


# ---- the run

class UdpFuzz(unittest.TestCase):
    def run_fuzz(self, engine, testgame, env=None):
        value = seed()
        rng = random.Random(value)
        with Server(map="box", engine=engine, testgame=testgame, env=env,
                    sets={"rconPassword": RCON_PASSWORD, "sv_reconnectlimit": 0}) as srv:
            def check(cond, message):
                if not cond:
                    raise AssertionError("%s (FUZZ_SEED=%d)\nengine output (last part):\n%s"
                                         % (message, value, srv.output[-6000:]))

            srv.wait_spawn("box", timeout=60)
            port = srv.read_port()
            serverid = srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)').group(1)
            # without a coded connect the channel's packets would go unfuzzed: a missing or failing
            # svclient fails the run
            check(os.path.exists(SVCLIENT), "svclient not built: %s" % SVCLIENT)
            captured = capture_connect(port)
            check(captured, "svclient did not connect through the relay")
            client_sock, connect, brport = captured
            packets = Packets(rng, connect, brport)

            socks = []
            for _ in range(8):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                s.bind(("127.0.0.1", 0))
                socks.append(s)
            if client_sock:
                socks.append(client_sock)
            for s in socks:
                s.setblocking(False)
            sent = 0
            start = time.monotonic()
            try:
                while sent < PACKETS and time.monotonic() - start < SECONDS:
                    due = min(PACKETS, int((time.monotonic() - start) * RATE) + 1)
                    while sent < due:
                        s = rng.choice(socks)
                        data = packets.next(as_client=s is client_sock)
                        try:
                            s.sendto(data, ("127.0.0.1", port))
                        except (BlockingIOError, OSError):
                            pass
                        sent += 1
                    # replies are read and dropped: a full receive queue would only hide the server's answers
                    ready, _, _ = select.select(socks, [], [], 0.002)
                    for s in ready:
                        for _ in range(64):
                            try:
                                s.recv(65536)
                            except (BlockingIOError, OSError):
                                break
                    if sent % 1000 == 0:
                        check(srv.proc.poll() is None, "server exited (%s) after %d packets"
                              % (srv.proc.returncode, sent))
            finally:
                for s in socks:
                    s.close()
            took = time.monotonic() - start
            sys.stderr.write("\nfuzz: seed %d, %d packets in %.1fs%s\n"
                             % (value, sent, took, ", as a connected client too" if client_sock else ""))

            check(srv.proc.poll() is None, "server exited (%s) during the fuzz run" % srv.proc.returncode)
            reply = None
            for _ in range(10):
                reply = srv.udp("getinfo end", timeout=1.0)
                if reply:
                    break
            check(reply is not None and reply.startswith(b"infoResponse\n") and b"\\challenge\\end" in reply,
                  "no answer to getinfo after the run: %r" % reply)
            now = srv.command("sv_serverid", r'"sv_serverid" is:"(-?\d+)').group(1)
            check(now == serverid, "the map was restarted: sv_serverid %s, then %s" % (serverid, now))
            for report in SANITIZER_REPORTS:
                check(report not in srv.output, "sanitizer report: %s" % report)
            check(srv.quit() == 0, "server did not quit cleanly")
            for report in SANITIZER_REPORTS:
                check(report not in srv.output, "sanitizer report at exit: %s" % report)

    def test_server_survives_fuzzed_datagrams(self):
        self.run_fuzz(ENGINE, TESTGAME)

    @unittest.skipUnless(ASAN_BUILD, "BR_ASAN_BUILD_DIR names no sanitizer build")
    def test_sanitizer_engine_survives_fuzzed_datagrams(self):
        engine = os.path.join(os.path.abspath(ASAN_BUILD), "engine")
        testgame = os.path.join(os.path.abspath(ASAN_BUILD), "testgame", "bragame.mp.i386.so")
        for path in (engine, testgame):
            self.assertTrue(os.path.exists(path), "sanitizer build lacks %s" % path)
        self.run_fuzz(engine, testgame, SANITIZER_ENV)


if __name__ == "__main__":
    main()
