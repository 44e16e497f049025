"""Bytecode modules that fail on every entry, in each of the three hosts.

A module whose every call fails (a refused version handshake, a frame its
stack cannot hold, a file from a damaged pack member) must cost the map or
the connection, never the process: the error's own unwinding frees the
module without calling it again (its shutdown entry would only fail once
more while the first error is handled). Each case runs as the dedicated
server's game module, as a client's cgame and as a ui the client takes
from a pure server's pack; afterwards the server spawns a map with a sound
module and the client reconnects to a sound server, and both quit with 0.
The modules are written with tools/brvmasm, the packs with tools/mkpack.
"""
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402
from harness import BUILD_DIR, main  # noqa: E402
from server_harness import Server  # noqa: E402
from test_client_stream import OPENING, Hostile, client_state  # noqa: E402

TOOLS = os.path.join(os.path.abspath(BUILD_DIR), "tools")
BRVMASM = os.path.join(TOOLS, "brvmasm", "brvmasm")
MKPACK = os.path.join(TOOLS, "mkpack")

ABI_MISMATCH = "Syscall ABI mismatch"
DAMAGED = "And it's a good night from vm."
# the compiled code checks the frame where the call enters it
BAD_FRAME = "VM programStack out of range in OP_CALL"


def handshake(major, minor):
    """vmMain asks for the interface version (major, minor) on every entry."""
    return (".proc vmMain 64\n  CONST %d\n  ARG 8\n  CONST %d\n  ARG 12\n  .syscall 255\n  POP\n"
            "  CONST 0\n  LEAVE 64\n" % (major, minor))


def frame(size):
    """vmMain's OP_ENTER asks for a frame of `size` bytes."""
    return ".proc vmMain %d\n  .version\n  CONST 0\n  LEAVE %d\n" % (size, size)


# A sound handshake, made often: read from a damaged pack member, one of them
# draws a guard byte other than the first, and that call fails (at 32 calls
# the chance that none does is 16 ** -32).
SOUND = ".proc vmMain 64\n" + "  .version\n" * 32 + "  CONST 0\n  LEAVE 64\n"

# (name, module source, from a damaged pack member, drop text)
CASES = [
    ("handshake 2.1", handshake(2, 1), False, ABI_MISMATCH),
    ("handshake 3.0", handshake(3, 0), False, ABI_MISMATCH),
    ("frame 0x7fffffff", frame(0x7fffffff), False, BAD_FRAME),
    ("frame -64", frame(-64), False, BAD_FRAME),
    ("damaged pack member", SOUND, True, DAMAGED),
]


def assemble(source):
    """The bytes of a bytecode module assembled from `source`."""
    with tempfile.TemporaryDirectory() as tmp:
        src, out = os.path.join(tmp, "m.s"), os.path.join(tmp, "m.brvm")
        with open(src, "w") as f:
            f.write(source)
        subprocess.run([BRVMASM, src, "-o", out], check=True, capture_output=True, timeout=60)
        with open(out, "rb") as f:
            return f.read()


def write_pack(path, member, data, damaged):
    """A pack holding one module member; `damaged` records a wrong CRC-32 for it."""
    with tempfile.TemporaryDirectory() as tmp:
        body = os.path.join(tmp, "m.brvm")
        with open(body, "wb") as f:
            f.write(data)
        args = [MKPACK, path] + (["--badcrc"] if damaged else []) + ["%s@%s" % (member, body)]
        subprocess.run(args, check=True, capture_output=True, timeout=60)


def install(base, module, case, pack_name):
    """Puts the case's module under base/main: a loose vm/<module>.brvm, or a pack for a damaged member.
    Answers the path written."""
    _, source, damaged, _ = case
    data = assemble(source)
    if damaged:
        path = os.path.join(base, "main", pack_name)
        write_pack(path, "vm/%s.brvm" % module, data, True)
        return path
    path = os.path.join(base, "main", "vm", "%s.brvm" % module)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


# ---- the pure list a server publishes: each pack's checksum over its members' CRC-32s

def md4(data):
    """The MD4 digest (RFC 1320) of bytes."""
    mask = 0xffffffff

    def rol(v, s):
        v &= mask
        return ((v << s) | (v >> (32 - s))) & mask

    msg = bytearray(data) + b"\x80"
    while len(msg) % 64 != 56:
        msg.append(0)
    msg += struct.pack("<Q", 8 * len(data))
    h = [0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476]
    rounds = [
        (lambda x, y, z: (x & y) | (~x & z), 0, (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
         (3, 7, 11, 19)),
        (lambda x, y, z: (x & y) | (x & z) | (y & z), 0x5a827999,
         (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15), (3, 5, 9, 13)),
        (lambda x, y, z: x ^ y ^ z, 0x6ed9eba1, (0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15),
         (3, 9, 11, 15)),
    ]
    for off in range(0, len(msg), 64):
        x = struct.unpack("<16I", bytes(msg[off:off + 64]))
        a, b, c, d = h
        for f, k, order, shifts in rounds:
            for i, word in enumerate(order):
                a = rol(a + f(b, c, d) + x[word] + k, shifts[i % 4])
                a, b, c, d = d, a, b, c
        h = [(v + w) & mask for v, w in zip(h, (a, b, c, d))]
    return struct.pack("<4I", *h)


def pack_checksum(path):
    """The checksum a server lists in sv_paks for a pack: its members' CRC-32s (those with data) as
    little-endian words, through MD4, the digest's four words XORed, as a signed number."""
    with zipfile.ZipFile(path) as z:
        crcs = b"".join(struct.pack("<I", i.CRC) for i in z.infolist() if i.file_size > 0)
    words = struct.unpack("<4I", md4(crcs))
    value = words[0] ^ words[1] ^ words[2] ^ words[3]
    return value - (1 << 32) if value >= 1 << 31 else value


class Md4(unittest.TestCase):
    def test_known_digests(self):
        self.assertEqual(md4(b"").hex(), "31d6cfe0d16ae931b73c59d7e0c089c0")
        self.assertEqual(md4(b"abc").hex(), "a448017aaf21d8525fc10ae87aa6729d")
        self.assertEqual(md4(b"1234567890" * 8).hex(), "e33b4ddc9c38f2199c3e7b164fcc0536")


class FailingModules(unittest.TestCase):
    def assert_no_recursive_error(self, engine):
        self.assertNotIn("recursive error", engine.output)

    def test_game_module_ends_the_map_and_the_server_runs_on(self):
        with Server(map=None, sets={"vm_game": "1"}) as srv:
            for n, case in enumerate(CASES):
                name, _, _, text = case
                with self.subTest(name):
                    path = install(srv.base, "bragame", case, "zz_game%d.pk3" % n)
                    # errors less than 100 ms apart count as a run, and the fifth of a run is fatal
                    time.sleep(0.15)
                    try:
                        srv.command("map tworooms", r"^Server crashed: %s$" % re.escape(text), timeout=30)
                        srv.command("echo alive-%d" % n, r"^alive-%d$" % n)
                    finally:
                        os.remove(path)
                    self.assert_no_recursive_error(srv)
            srv.send("set vm_game 0", "map box")
            srv.wait_spawn("box")
            self.assertEqual(srv.quit(), 0)
            self.assert_no_recursive_error(srv)

    def test_cgame_ends_the_connection_and_the_client_reconnects(self):
        with Client(sets={"vm_cgame": "1"}) as cl:
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            port = srv.read_port()
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            for n, case in enumerate(CASES):
                name, _, _, text = case
                with self.subTest(name):
                    path = install(cl.base, "cgame", case, "zz_cgame%d.pk3" % n)
                    try:
                        # A fresh spawn is a fresh checksum feed: the client's file system
                        # starts again at the gamestate and finds the new pack.
                        srv.send("map box")
                        srv.wait_spawn("box")
                        start = len(cl.output)
                        cl.send("connect 127.0.0.1:%d" % port)
                        cl.wait_for(r"\^8%s$" % re.escape(text), start=start, timeout=30)
                        self.assertEqual(client_state(cl), 1)
                    finally:
                        os.remove(path)
                    self.assert_no_recursive_error(cl)
            cl.send("set vm_cgame 0")
            srv.send("map box")
            srv.wait_spawn("box")
            cl.connect(srv)
            self.assertEqual(cl.quit(), 0)
            self.assert_no_recursive_error(cl)

    def test_ui_from_a_pure_servers_pack_ends_the_connection_and_the_client_reconnects(self):
        with Client() as cl:
            srv = cl.start_server(map="box")
            srv.wait_spawn()
            cl.wait_for(r"^tui_init ingame=0$", start=0)
            for n, case in enumerate(CASES):
                name, source, damaged, text = case
                with self.subTest(name):
                    pack = os.path.join(cl.base, "main", "zz_ui%d.pk3" % n)
                    write_pack(pack, "vm/ui.brvm", assemble(source), damaged)
                    info = "\\sv_pure\\1\\sv_paks\\%d\\sv_pakNames\\zz_ui%d" % (pack_checksum(pack), n)
                    script = (OPENING.replace("\\\\sv_pure\\\\0", info.replace("\\", "\\\\"))
                              + "gamestate clientnum=0\nwait 1500\nquit\n")
                    # its own checksum feed: the client's file system starts again and finds the pack
                    h = Hostile(script, args=["--feed", str(1000 + n)])
                    try:
                        start = len(cl.output)
                        cl.send("connect 127.0.0.1:%d" % h.port)
                        cl.wait_for(r"\^8%s$" % re.escape(text), start=start, timeout=30)
                        self.assertEqual(client_state(cl), 1)
                        # the menus came back: the client's own ui started again
                        cl.wait_for(r"^tui_init ingame=0$", start=start)
                        h.finish()
                    finally:
                        h.close()
                        os.remove(pack)
                    self.assert_no_recursive_error(cl)
            cl.connect(srv)
            self.assertEqual(cl.quit(), 0)
            self.assert_no_recursive_error(cl)


if __name__ == "__main__":
    main()
