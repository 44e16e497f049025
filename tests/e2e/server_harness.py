"""A dedicated server with the native test game module, for end-to-end tests.

A Server makes a private root T for one run:
  T/base/main/default.cfg       (never empty: start-up needs it)
  T/base/main/maps/*.bsp        (every canned map of bspgen, and any described ones)
  T/lib/main/bragame.mp.i386.so (the test game module, from <build>/testgame)
  T/home                        (HOME and the home path)
then starts the engine as a dedicated server on 127.0.0.1 with stdin a pipe,
optionally with "+map <name>". It owns that one process and T; it kills the
process by its own PID and removes T when closed. Console lines are written
one at a time, each only after the engine has read everything before it, so
no read of the console ever holds more than one line.

Use:
    with Server(map="box") as srv:
        srv.wait_spawn()
        r = srv.probe("t_contents 0 0 -32")     # {'contents': '1', ...}
        srv.quit()

Probe answers of the test game module are lines
"tg_result <cmd> key=value key=value ..."; vectors are "x,y,z" and string
values come last (they may hold spaces).
"""
import errno
import fcntl
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import time

from harness import BUILD_DIR, ENGINE, Engine, in_network_namespace, make_base  # noqa: F401

BUILD_DIR = os.path.abspath(BUILD_DIR)
ENGINE = os.path.abspath(ENGINE)
BSPGEN = os.path.join(BUILD_DIR, "tools", "bspgen")
TESTGAME = os.path.join(BUILD_DIR, "testgame", "bragame.mp.i386.so")
MODULE_NAME = "bragame.mp.i386.so"
SERVER_CFG = "// test server defaults\nset com_watchdog 0\n"
SPAWN_BANNER = "-----------------------------------"
CONSOLE_LINE_MAX = 255      # the console reads 256 bytes at a time, the last one becomes the terminator
PORT_SPAN = 10              # the server binds the first free port of net_port .. net_port + 9
PORT_READ_TIMEOUT = 60      # a sanitized engine takes a while to reach its console
OOB = b"\xff\xff\xff\xff"   # connectionless packet prefix
STRING_KEYS = {"text", "info", "value", "usage"}  # answer values that run to the end of the line


def free_port_base(span=PORT_SPAN, tries=200):
    """A UDP port p on 127.0.0.1 such that p .. p+span-1 are all free right now."""
    for _ in range(tries):
        base = random.randrange(20000, 60000 - span)
        socks = []
        try:
            for p in range(base, base + span):
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind(("127.0.0.1", p))
            return base
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise RuntimeError("no free UDP port range on 127.0.0.1")


def generate_map(description, out_path, extra_args=()):
    """Writes out_path from a bspgen text description."""
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(description)
        desc = f.name
    try:
        subprocess.run([BSPGEN] + list(extra_args) + [desc, out_path], check=True, timeout=60,
                       capture_output=True)
    finally:
        os.unlink(desc)


def answer_pairs(rest, string_keys, key=r"[A-Za-z_][A-Za-z0-9_]*"):
    """The key=value pairs of the text after a probe answer's command, into a dict in order.

    Keys match the regular expression `key` followed by '='; a value runs up to the next " key=",
    and the value of the first key in string_keys runs to the end of the line.
    """
    out = {}
    keys = list(re.finditer(r"(?:^| )(%s)=" % key, rest))
    for i, k in enumerate(keys):
        if k.group(1) in string_keys:
            out[k.group(1)] = rest[k.end():]
            break
        end = keys[i + 1].start() if i + 1 < len(keys) else len(rest)
        out[k.group(1)] = rest[k.end():end]
    return out


def parse_result(line):
    """The key=value pairs of one "tg_result <cmd> ..." line; the last string value keeps its spaces."""
    m = re.match(r"tg_result (\S+)(.*)$", line.rstrip("\r\n"))
    if not m:
        raise ValueError("not a probe answer: %r" % line)
    out = {"cmd": m.group(1)}
    out.update(answer_pairs(m.group(2), STRING_KEYS))
    return out


def vec(text):
    """"x,y,z" -> [x, y, z] floats."""
    return [float(v) for v in text.split(",")]


class Server(Engine):
    """One dedicated server process with the test game module (see the module docstring).

    map:      map to start with "+map" (None: no map).
    sets:     extra settings {name: value} given as "+set name value" before the map.
    args:     further raw command-line arguments, after the sets and before "+map".
    env:      extra environment, e.g. {"TG_VARIANT": "badabi"}; variant= is a shortcut.
    maps:     extra maps {name: bspgen description text} written to maps/<name>.bsp.
    files:    extra files {path under main/: bytes|str}.
    module:   False leaves the game module out of T/lib.
    netns:    True runs the engine in a network namespace of its own (only stdin
              and stdout reach it then; udp() does not).
    wrap:     a function argv -> argv around the engine command (e.g. entering a
              namespace the test made); replaces netns's wrapper when given.
    testgame: the test game module to install (default: the one of BR_BUILD_DIR).
    """

    def __init__(self, map="box", sets=None, args=(), env=None, variant=None, maps=None, files=None,
                 default_cfg=SERVER_CFG, module=True, netns=False, port=None, developer=True,
                 engine=ENGINE, wrap=None, testgame=TESTGAME):
        self.root = tempfile.mkdtemp(prefix="br-sv-")
        self.mark = 0
        self._bound_port = None
        self._closed = False
        self.netns = netns
        self.testgame = testgame
        try:
            argv = self._prepare(map, sets, args, maps, files, default_cfg, module, port)
            environ = dict(env or {})
            if variant:
                environ["TG_VARIANT"] = variant
            super().__init__(args=argv, base=self.base, home=self.home, dedicated=True, developer=developer,
                             env=environ, wrap=wrap or (in_network_namespace if netns else None), engine=engine)
        except BaseException:
            shutil.rmtree(self.root, ignore_errors=True)
            raise

    def _make_base_and_lib(self, default_cfg, files, maps):
        """T/base (every canned map, the described ones, the extra files) and an empty T/lib/main."""
        self.base = make_base(os.path.join(self.root, "base"), default_cfg, files)
        mapdir = os.path.join(self.base, "main", "maps")
        os.makedirs(mapdir, exist_ok=True)
        subprocess.run([BSPGEN, "--canned", mapdir], check=True, timeout=60, capture_output=True)
        for name, desc in (maps or {}).items():
            generate_map(desc, os.path.join(mapdir, name + ".bsp"))
        self.lib = os.path.join(self.root, "lib")
        os.makedirs(os.path.join(self.lib, "main"), exist_ok=True)

    def _prepare(self, map, sets, args, maps, files, default_cfg, module, port):
        """Fills the root (base with maps, library folder, home) and answers the command line."""
        self._make_base_and_lib(default_cfg, files, maps)
        if module:
            if not os.path.exists(self.testgame):
                raise RuntimeError("test game module not built: %s" % self.testgame)
            shutil.copy(self.testgame, os.path.join(self.lib, "main", MODULE_NAME))
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.port = port or (27960 if self.netns else free_port_base())
        argv = ["+nocurses", "+set", "fs_libpath", self.lib, "+set", "net_enabled", "1",
                "+set", "net_ip", "127.0.0.1", "+set", "net_port", str(self.port_base), "+set", "com_watchdog", "0"]
        for k, v in (sets or {}).items():
            argv += ["+set", k, str(v)]
        argv += list(args)
        if map:
            argv += ["+map", map]
        return argv

    # ---- console input

    def _unread(self):
        """Bytes written to the engine's stdin that it has not read yet."""
        try:
            buf = fcntl.ioctl(self.proc.stdin.fileno(), termios.FIONREAD, b"\0\0\0\0")
            return struct.unpack("i", buf)[0]
        except OSError:
            return 0

    def _drain(self, timeout=60):
        # generous: a loaded machine or a sanitized engine may read nothing for a while (a map load)
        deadline = time.time() + timeout
        while self._unread() > 0:
            if self.proc.poll() is not None or time.time() > deadline:
                return False
            time.sleep(0.01)
        return True

    def send(self, *lines):
        """Writes console lines one at a time; each waits until the engine has read the one before.
        Sets the wait mark to the output's end before the first line."""
        self.mark = len(self.output)
        for line in lines:
            data = (line + "\n").encode()
            if len(data) > CONSOLE_LINE_MAX or b"\n" in data[:-1]:
                raise ValueError("console line too long or not one line: %r" % line)
            if not self._drain():
                raise AssertionError("engine stopped reading its console (exit %s); output:\n%s"
                                     % (self.proc.poll(), self.output[-4000:]))
            try:
                self.proc.stdin.write(data)
                self.proc.stdin.flush()
            except (BrokenPipeError, OSError) as e:
                if getattr(e, "errno", errno.EPIPE) != errno.EPIPE:
                    raise
                raise AssertionError("engine gone (exit %s) before %r; output:\n%s"
                                     % (self.proc.poll(), line, self.output[-4000:]))
        self._drain()

    # ---- output

    @property
    def lines(self):
        return self.output.splitlines()

    def wait_for(self, pattern, timeout=20, start=None):
        """Waits for the regular expression in the output from `start` (default: the mark, i.e. the
        output's end before the last send, or the end of the previous match) and returns the match.
        The mark moves to the match's end. Fails on time-out or when the engine exits first."""
        rx = re.compile(pattern, re.M) if isinstance(pattern, str) else pattern
        begin = self.mark if start is None else start
        deadline = time.time() + timeout
        while True:
            out = self.output
            m = rx.search(out, begin)
            if m:
                self.mark = m.end()
                return m
            if self.proc.poll() is not None:
                # the readers may still hold the last lines: they end at the pipes' end
                for r in getattr(self, "_readers", ()):
                    r.join(5)
                out = self.output
                m = rx.search(out, begin)
                if m:
                    self.mark = m.end()
                    return m
                raise AssertionError("engine exited (%s) before printing /%s/; output:\n%s"
                                     % (self.proc.returncode, rx.pattern, out[-6000:]))
            if time.time() > deadline:
                raise AssertionError("timed out after %ss waiting for /%s/; output:\n%s"
                                     % (timeout, rx.pattern, out[-6000:]))
            time.sleep(0.02)

    def absent(self, pattern, start=0):
        """True when the pattern does not occur in the output from start."""
        return re.compile(pattern, re.M).search(self.output, start) is None

    def command(self, line, pattern, timeout=20):
        """Sends one console line and waits for the pattern after it; returns the match."""
        self.send(line)
        return self.wait_for(pattern, timeout)

    def probe(self, line, timeout=20):
        """Sends a probe command ("t_...") and returns its parsed answer (see parse_result)."""
        cmd = line.split()[0]
        # not anchored at a line start: a print without a line end may come just before it
        m = self.command(line, r"tg_result %s\b.*$" % re.escape(cmd), timeout)
        return parse_result(m.group(0))

    def wait_spawn(self, mapname=None, timeout=30):
        """Waits for a map spawn to finish: "Server: <map>" and then the closing line."""
        name = re.escape(mapname) if mapname else r"\S+"
        self.wait_for(r"^Server: %s$" % name, timeout)
        return self.wait_for(r"^%s$" % re.escape(SPAWN_BANNER), timeout)

    def read_port(self, timeout=10):
        """The port the server bound, read back with the bare setting name."""
        m = self.command("net_port", r'"net_port" is:"(\d+)', timeout)
        self._bound_port = int(m.group(1))
        return self._bound_port

    @property
    def port(self):
        """The port the engine bound. It binds the first free one of port_base .. port_base + 9, and
        another process may have taken port_base since it was found free: the port is read back
        from the engine on first use (the wait mark stays where it was)."""
        if self._bound_port is None:
            mark = self.mark
            try:
                self.read_port(timeout=PORT_READ_TIMEOUT)
            finally:
                self.mark = mark
        return self._bound_port

    @port.setter
    def port(self, value):
        """Sets the port asked for (net_port); the bound one is read back again on next use."""
        self.port_base = value
        self._bound_port = None

    # ---- connectionless packets

    def udp(self, payload, timeout=2.0, port=None, oob=True, expect_reply=True):
        """Sends one datagram to the server on 127.0.0.1 (OOB prefix added unless oob=False) and returns
        the first reply's bytes (OOB prefix stripped), or None on time-out."""
        if self.netns:
            raise RuntimeError("the server runs in a network namespace of its own")
        data = payload.encode() if isinstance(payload, str) else payload
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind(("127.0.0.1", 0))
            s.settimeout(timeout)
            s.sendto((OOB if oob else b"") + data, ("127.0.0.1", port or self.port))
            if not expect_reply:
                return None
            try:
                reply, _ = s.recvfrom(65536)
            except socket.timeout:
                return None
            return reply[4:] if reply.startswith(OOB) else reply
        finally:
            s.close()

    # ---- ending

    def wait_exit(self, timeout=30):
        """Waits for the process to end and for its last output, and returns its exit status; kills it
        (by PID) on time-out and raises."""
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._kill()
            raise AssertionError("engine did not exit within %ss; output:\n%s" % (timeout, self.output[-4000:]))
        # the readers may still hold the last lines: output is complete once they are done
        for r in self._readers:
            r.join(5)
        return code

    def quit(self, timeout=30):
        """Types "quit" and returns the exit status."""
        if self.proc.poll() is None:
            try:
                self.send("quit")
            except AssertionError:
                pass
        return self.wait_exit(timeout)

    def _kill(self):
        if self.proc.poll() is None:
            try:
                os.kill(self.proc.pid, 9)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                pass

    def close(self):
        if self._closed:
            return
        self._closed = True
        self._kill()
        super().close()
        shutil.rmtree(self.root, ignore_errors=True)

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass
