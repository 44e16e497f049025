"""A client engine with the stub renderer and the client's test modules, for end-to-end tests.

A Client makes a private root T for one run:
  T/run/libzarn<name>i386.so   the stub renderer (one file per name of cl_renderer; each a chosen
                               build variant); T/run is the engine's working directory, because
                               the engine loads "./libzarn<name>i386.so" from there
  T/base/main/default.cfg      (never empty: start-up needs it)
  T/base/main/maps/*.bsp       every canned map of bspgen, and any described ones
  T/base/main/vm/*.brvm        the bytecode ui and cgame (modules="bytecode" or "both")
  T/lib/main/*.mp.i386.so      the native ui and cgame (modules="native" or "both") and the test game
                               module for a listen server (fs_libpath)
  T/home                       HOME and fs_homepath; T/home/main holds dornconsole.log, the pipe
  T/stub.log                   the stub renderer's call log (BR_STUB_LOG)
then starts `engine` as a client (not dedicated) with SDL_VIDEODRIVER=dummy, SDL_AUDIODRIVER=dummy and
  cl_renderer NULL, s_initsound 0, cl_motd 0, developer 1, logfile 2, name <name>, com_watchdog 0,
  net_ip 127.0.0.1, net_port <a free range>, vm_cgame 0 (1 with bytecode modules).
It owns that one process, any servers it started (start_server) and T; it kills them by their own
PIDs and removes T when closed. Console lines go in on stdin one at a time (as Server.send does) or
through the command pipe (pipe()).

Use:
    with Client() as cl:
        cl.wait_for(r"tui_init ingame=0")                  # the test ui module started
        srv = cl.start_server(map="box")                   # a dedicated server on 127.0.0.1
        srv.wait_spawn()
        cl.send("connect 127.0.0.1:%d" % srv.port)
        cl.wait_for(r"tcg_map name=maps/box.bsp")          # the test cgame loaded the map
        r = cl.cg_probe("tcg_snap")                        # {'cmd': 'snap', 'num': '12', ...}
        lines = cl.stub_wait(r"^DrawStretchPic ")          # the stub's call log, once flushed
        assert cl.quit() == 0

Module lines (prefix "tui_" for the ui, "tcg_" for the cgame; see tests/testclient/*.cpp):
  tui_version answer=<v>   tui_init ingame=<f>   tui_shutdown   tui_menu menu=<m>
  tui_connectscreen overlay=<o>   tui_key key=<k> down=<d>[ char=<c>]   tui_mouse dx=<x> dy=<y>
  tcg_init msg=<m> cmd=<c> client=<n> demo=<d>   tcg_map name=<path> inline=<n>   tcg_ready   tcg_shutdown
  tcg_snap num=<n> ok=<0|1> time=<t> ents=<e> cmdseq=<s> flags=<f> ping=<p>
  tcg_scmd num=<n> act=<0|1> len=<l> text=<text>   tcg_key ...   tcg_mouse ...   tcg_event type=<t>
Probe answers: "tui_result <cmd> key=value ..." and "tcg_result <cmd> ..." (ui_probe, cg_probe).
Module settings: tui_keycatch, tui_fullscreen, tui_verbose, tui_draw; tcg_nodraw, tcg_framelog,
tcg_cmdlog, tcg_buttons, tcg_weapon, tcg_cmdflags, tcg_ident, tcg_sensitivity. Environment:
TUI_VARIANT=version3 (ui_variant="version3").
Stub log lines: "<Entry> key=value ..." (tests/stubrenderer/stubrenderer.cpp), flushed at
BeginRegistration, EndRegistration, EndFrame and Shutdown.
Hand-made files: make_servercache(server_record(...), ...) builds a "servercache.dat" (1047564 bytes;
counts, size check and unterminated text fields can be chosen); the client reads it from the home
path, so write it to os.path.join(cl.home, "main", "servercache.dat") before the ui loads the cache
(files= puts files under T/base/main/).
"""
import glob
import os
import re
import shutil
import socket
import struct
import tempfile
import time

from harness import BUILD_DIR, ENGINE, stand_in_dialogs  # noqa: F401
from server_harness import (BSPGEN, CONSOLE_LINE_MAX, TESTGAME, Server, answer_pairs,  # noqa: F401
                            free_port_base, generate_map, make_base)

BUILD_DIR = os.path.abspath(BUILD_DIR)
ENGINE = os.path.abspath(ENGINE)
STUB_DEFAULT = os.path.join(BUILD_DIR, "libzarnNULLi386.so")
STUB_VARIANTS = ("default", "noregister", "nosymbol", "noapi", "printlevels", "stereo", "videoframe")
SHIPPED_RENDERER = os.path.join(BUILD_DIR, "libzarnGL3i386.so")  # the real one: needs a display
TESTCLIENT = os.path.join(BUILD_DIR, "testclient")
CLIENT_CFG = "// test client defaults\nset com_watchdog 0\n"
CLIENT_NAME = "tester"       # the IRC client refuses "player"
STRING_KEYS = {"text", "info", "message", "usage", "renderer"}  # answer values that run to the end of the line

# "servercache.dat": two counts, the size check, 4096 internet and 128 favourite records of 248 bytes
SERVER_RECORD_SIZE = 248
CACHE_GLOBAL_RECORDS = 4096
CACHE_FAVORITE_RECORDS = 128
CACHE_SIZE_CHECK = (CACHE_GLOBAL_RECORDS + CACHE_FAVORITE_RECORDS) * SERVER_RECORD_SIZE  # 1047552
NA_BAD, NA_IP, NA_IP6 = 1, 4, 5


def stub_path(variant="default"):
    """The built stub renderer of one variant ("shipped": the real renderer library)."""
    if variant == "shipped":
        return SHIPPED_RENDERER
    if variant not in STUB_VARIANTS:
        raise ValueError("unknown stub renderer variant %r" % variant)
    if variant == "default":
        return STUB_DEFAULT
    return os.path.join(BUILD_DIR, "stubrenderer", variant, "libzarnNULLi386.so")


def parse_answer(line):
    """The key=value pairs of one "tui_result <cmd> ..." or "tcg_result <cmd> ..." line.

    A value runs up to the next " key=" (keys may hold dots, as in "a2.len"); the values of
    STRING_KEYS run to the end of the line.
    """
    m = re.match(r"(tui|tcg)_result (\S+)(.*)$", line.rstrip("\r\n"))
    if not m:
        raise ValueError("not a module probe answer: %r" % line)
    out = {"module": m.group(1), "cmd": m.group(2)}
    out.update(answer_pairs(m.group(3), STRING_KEYS, key=r"[A-Za-z_][A-Za-z0-9_.]*"))
    return out


def server_record(address=None, port=27960, adr_type=None, hostname="", load=0, mapname="", game="", label="",
                  nettype=0, clients=0, maxclients=0, minping=0, maxping=0, ping=-1, visible=0, friendlyfire=0,
                  needpass=0, gamename="", terminate=True):
    """One 248-byte server record of "servercache.dat" (little-endian, port in network order).
    address: an IPv4 text (type NA_IP) or None (NA_BAD); adr_type overrides the type. Texts are cut to
    their fields; terminate=False fills each text field to its last byte without a zero."""
    def text(value, size):
        raw = value.encode()[:size if not terminate else size - 1]
        if not terminate:
            raw = raw.ljust(size, b"x")
        return raw.ljust(size, b"\0")
    ip = socket.inet_aton(address) if address else b"\0" * 4
    kind = adr_type if adr_type is not None else (NA_IP if address else NA_BAD)
    rec = (struct.pack("<i", kind) + ip + b"\0" * 16 + struct.pack(">H", port) + b"\0\0" + struct.pack("<I", 0)
           + text(hostname, 36) + struct.pack("<i", load) + text(mapname, 36) + text(game, 36) + text(label, 32)
           + struct.pack("<9i", nettype, clients, maxclients, minping, maxping, ping, visible, friendlyfire, needpass)
           + text(gamename, 36))
    assert len(rec) == SERVER_RECORD_SIZE
    return rec


def make_servercache(global_servers=(), favorites=(), global_count=None, favorite_count=None,
                     size_check=CACHE_SIZE_CHECK):
    """The bytes of a "servercache.dat": lists of server_record() bytes (the rest of each array is zero
    records); the counts default to the list lengths and may be set to anything (5000, -3 ...)."""
    def array(records, n):
        body = b"".join(records[:n])
        return body + b"\0" * (n * SERVER_RECORD_SIZE - len(body))
    g, f = list(global_servers), list(favorites)
    head = struct.pack("<3i", len(g) if global_count is None else global_count,
                       len(f) if favorite_count is None else favorite_count, size_check)
    return head + array(g, CACHE_GLOBAL_RECORDS) + array(f, CACHE_FAVORITE_RECORDS)


class Client(Server):
    """One client engine process with the stub renderer and the test modules (see the module docstring).

    args:        further raw command-line arguments, after the settings (e.g. ["+connect", addr]).
    sets:        extra settings {name: value}, given as "+set name value" after the defaults (so they
                 override them).
    env:         extra environment.
    renderers:   {name: stub variant} installed as T/run/libzarn<name>i386.so; default {"NULL": "default"}.
                 The variant "shipped" installs the real renderer (give env DISPLAY and SDL_VIDEODRIVER x11).
                 cl_renderer is set to the names in this order, comma-separated, unless sets names it.
    modules:     "native", "bytecode" or "both" (which test ui and cgame builds T holds), or None.
    ui_variant:  TUI_VARIANT for the native ui ("version3").
    vidsize:     (width, height) the stub describes (BR_STUB_VIDSIZE); default 640x480.
    maps, files: as for Server (extra bspgen maps; extra files under T/base/main/).
    game:        False leaves the test game module (listen servers) out of T/lib.
    netns:       True runs the client in a network namespace of its own (then start_server cannot
                 reach it; use a listen server).
    """

    def __init__(self, args=(), sets=None, env=None, renderers=None, modules="native", ui_variant=None,
                 vidsize=None, maps=None, files=None, default_cfg=CLIENT_CFG, name=CLIENT_NAME, game=True,
                 netns=False, port=None, developer=True, engine=ENGINE, wrap=None, testgame=TESTGAME):
        self.root = tempfile.mkdtemp(prefix="br-cl-")
        self.tmp = self.root  # Engine.close removes it
        self.mark = 0
        self._closed = False
        self.netns = netns
        self.testgame = testgame
        self.servers = []
        try:
            argv, environ = self._prepare_client(args, sets, env, renderers, modules, ui_variant, vidsize, maps,
                                                 files, default_cfg, name, game, port, developer)
            argv = [engine] + argv
            if wrap or netns:
                from harness import in_network_namespace
                argv = (wrap or in_network_namespace)(argv)
            self._spawn(argv, environ, self.run_dir)  # the engine loads the renderer from T/run
        except BaseException:
            self._kill_own()
            shutil.rmtree(self.root, ignore_errors=True)
            raise

    # ---- the root and the process

    def _prepare_client(self, args, sets, env, renderers, modules, ui_variant, vidsize, maps, files, default_cfg,
                        name, game, port, developer):
        self.run_dir = os.path.join(self.root, "run")
        os.makedirs(self.run_dir)
        self.renderers = dict(renderers or {"NULL": "default"})
        for rname, variant in self.renderers.items():
            src = stub_path(variant)
            if not os.path.exists(src):
                raise RuntimeError("stub renderer not built: %s" % src)
            shutil.copy(src, os.path.join(self.run_dir, "libzarn%si386.so" % rname))

        self._make_base_and_lib(default_cfg, files, maps)
        # the real renderer's start needs its start-up images: the build makes them in its base folder
        startup_images = os.path.join(BUILD_DIR, "base", "main", "gfx")
        if os.path.isdir(startup_images):
            shutil.copytree(startup_images, os.path.join(self.base, "main", "gfx"), dirs_exist_ok=True)
        # and its GLSL programs
        glsl = os.path.join(BUILD_DIR, "base", "main", "glsl")
        if os.path.isdir(glsl):
            shutil.copytree(glsl, os.path.join(self.base, "main", "glsl"), dirs_exist_ok=True)
        # and the shipped materials (the client's "white" and "console" among them)
        scripts = os.path.join(BUILD_DIR, "base", "main", "scripts")
        if os.path.isdir(scripts):
            shutil.copytree(scripts, os.path.join(self.base, "main", "scripts"), dirs_exist_ok=True)
        if modules not in (None, "native", "bytecode", "both"):
            raise ValueError("modules must be native, bytecode, both or None")
        for m in ("ui", "cgame"):
            if modules in ("native", "both"):
                self._install(os.path.join(TESTCLIENT, m + ".mp.i386.so"), os.path.join(self.lib, "main"))
            if modules in ("bytecode", "both"):
                self._install(os.path.join(TESTCLIENT, "vm", m + ".brvm"), os.path.join(self.base, "main", "vm"))
        if game:
            self._install(self.testgame, os.path.join(self.lib, "main"), "bragame.mp.i386.so")

        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home, exist_ok=True)
        self.stub_log_path = os.path.join(self.root, "stub.log")
        self.port = port or (27960 if self.netns else free_port_base())
        settings = [("cl_renderer", ",".join(self.renderers)), ("s_initsound", "0"), ("cl_motd", "0"),
                    ("developer", "1" if developer else "0"), ("logfile", "2"), ("name", name),
                    ("com_watchdog", "0"), ("fs_basepath", self.base), ("fs_homepath", self.home),
                    ("fs_libpath", self.lib), ("net_enabled", "1"), ("net_ip", "127.0.0.1"),
                    ("net_port", str(self.port_base)), ("vm_cgame", "1" if modules == "bytecode" else "0")]
        argv = ["+nocurses"]
        for k, v in settings + [(k, str(v)) for k, v in (sets or {}).items()]:
            argv += ["+set", k, v]
        argv += list(args)

        environ = dict(os.environ)
        environ.pop("DISPLAY", None)
        environ.update({"HOME": self.home, "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                        "BR_STUB_LOG": self.stub_log_path})
        if vidsize:
            environ["BR_STUB_VIDSIZE"] = "%dx%d" % tuple(vidsize)
        if ui_variant:
            environ["TUI_VARIANT"] = ui_variant
        environ.update(env or {})
        if environ.get("DISPLAY") and "PATH" not in (env or {}):
            # under a display a fatal error would wait in its dialog
            environ["PATH"] = stand_in_dialogs(os.path.join(self.root, "dialogs"))
        return argv, environ

    @staticmethod
    def _install(src, dest_dir, dest_name=None):
        if not os.path.exists(src):
            raise RuntimeError("client test kit not built: %s" % src)
        os.makedirs(dest_dir, exist_ok=True)
        shutil.copy(src, os.path.join(dest_dir, dest_name or os.path.basename(src)))

    # ---- module probes

    def screenshot(self, name, timeout=30):
        """Takes a TGA screenshot and returns its path once the back end has finished writing it
        (the file is written at the end of a frame, after the message)."""
        m = self.command("screenshot %s" % name, r"Wrote (screenshots/\S+\.tga)", timeout=timeout)
        path = os.path.join(self.home, "main", m.group(1))
        deadline = time.time() + 20
        size = -1
        while time.time() < deadline:
            if os.path.exists(path) and os.path.getsize(path) == size and size > 0:
                break
            size = os.path.getsize(path) if os.path.exists(path) else -1
            time.sleep(0.1)
        return path

    def ui_probe(self, line, timeout=20):
        """Sends a ui probe ("tui_...") and returns its parsed answer (see parse_answer)."""
        return self._module_probe("tui", line, timeout)

    def cg_probe(self, line, timeout=20):
        """Sends a cgame probe ("tcg_...") and returns its parsed answer (see parse_answer)."""
        return self._module_probe("tcg", line, timeout)

    def _module_probe(self, prefix, line, timeout):
        cmd = line.split()[0]
        short = cmd[len(prefix) + 1:] if cmd.startswith(prefix + "_") else cmd
        m = self.command(line, r"%s_result (?:%s|%s)\b.*$" % (prefix, re.escape(short), re.escape(cmd)), timeout)
        return parse_answer(m.group(0))

    def trap(self, module, number, *words, timeout=20):
        """Calls system call `number` of "ui" or "cgame" with probe words (tests/testclient/tc_probe.h)."""
        prefix = {"ui": "tui", "cgame": "tcg"}[module]
        return self._module_probe(prefix, " ".join(["%s_trap" % prefix, str(number)] + [str(w) for w in words]),
                                  timeout)

    # ---- the stub renderer's log, the console log and the pipe

    def stub_lines(self):
        """The stub renderer's call log as written so far (it is flushed at each frame's end)."""
        try:
            with open(self.stub_log_path, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def stub_wait(self, pattern, timeout=20, start=0, count=1):
        """Waits until `count` lines of the stub log from line `start` on match the regular expression;
        returns the list of all lines then. Fails on time-out or when the engine exits first."""
        rx = re.compile(pattern)
        deadline = time.time() + timeout
        while True:
            lines = self.stub_lines()
            if sum(1 for l in lines[start:] if rx.search(l)) >= count:
                return lines
            if self.proc.poll() is not None or time.time() > deadline:
                raise AssertionError("%s waiting for /%s/ x%d in the stub log; last lines:\n%s\nengine output:\n%s"
                                     % ("engine exited (%s)" % self.proc.returncode if self.proc.poll() is not None
                                        else "timed out", rx.pattern, count, "\n".join(lines[-40:]),
                                        self.output[-3000:]))
            time.sleep(0.05)

    @staticmethod
    def frames(lines):
        """Splits stub log lines into frames: the lists of lines from each "BeginFrame" to its "EndFrame"."""
        out, cur = [], None
        for l in lines:
            if l.startswith("BeginFrame"):
                cur = [l]
            elif cur is not None:
                cur.append(l)
                if l == "EndFrame":
                    out.append(cur)
                    cur = None
        return out

    def console_log(self):
        """T/home/main/dornconsole.log as written so far (logfile 2 writes it unbuffered)."""
        try:
            with open(os.path.join(self.home, "main", "dornconsole.log"), encoding="utf-8", errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def pipe(self, *lines, timeout=30):
        """Writes console lines into the command pipe (com_pipefile, T/home/main/pipe), waiting for it to exist."""
        deadline = time.time() + timeout
        while True:
            found = glob.glob(os.path.join(self.home, "*", "pipe"))
            if found:
                break
            if time.time() > deadline:
                raise AssertionError("no command pipe under %s" % self.home)
            time.sleep(0.05)
        self.mark = len(self.output)
        fd = os.open(found[0], os.O_WRONLY | os.O_NONBLOCK)
        try:
            for line in lines:
                os.write(fd, (line + "\n").encode())
        finally:
            os.close(fd)

    # ---- servers alongside

    def start_server(self, **kw):
        """Starts a dedicated server (server_harness.Server, on 127.0.0.1) that this client owns and closes."""
        if self.netns:
            raise RuntimeError("the client runs in a network namespace of its own")
        srv = Server(**kw)
        self.servers.append(srv)
        return srv

    def connect(self, srv, timeout=30):
        """Connects to a server of start_server and waits for the test cgame to be ready."""
        self.send("connect 127.0.0.1:%d" % srv.port)
        return self.wait_for(r"^tcg_ready$", timeout)

    # ---- ending

    def _kill_own(self):
        for srv in getattr(self, "servers", []):
            try:
                srv.close()
            except Exception:
                pass
        if getattr(self, "proc", None) is not None:
            self._kill()

    def close(self):
        if self._closed:
            return
        self._closed = True
        self._kill_own()
        for s in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                s.close()
            except Exception:
                pass
        shutil.rmtree(self.root, ignore_errors=True)
