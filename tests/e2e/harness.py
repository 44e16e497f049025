"""Drives the real engine binary the way an operator would.

An Engine starts `engine` in dedicated mode with base, home and HOME folders
of its own (temporary unless given), feeds console lines on standard input,
collects everything it prints and reports its exit status. Nothing here
touches the network: tests that need sockets wrap the command with
`in_network_namespace`.
"""
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import unittest

BUILD_DIR = os.environ.get("BR_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
ENGINE = os.path.join(BUILD_DIR, "engine")

DEFAULT_CFG = "// test defaults\nset com_watchdog 0\n"


def make_base(root, default_cfg=DEFAULT_CFG, files=None):
    """Creates a base folder with main/default.cfg and any extra files {path: bytes|str}."""
    main = os.path.join(root, "main")
    os.makedirs(main, exist_ok=True)
    if default_cfg is not None:
        with open(os.path.join(main, "default.cfg"), "w") as f:
            f.write(default_cfg)
    for rel, data in (files or {}).items():
        path = os.path.join(main, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb" if isinstance(data, bytes) else "w") as f:
            f.write(data)
    return root


# Mesa's software driver and its GLX library, which the GL library loads and unloads again with
# the last context or display; and the GL library's own dispatch libraries, which the renderer
# library brings in and takes away again: kept with the driver, so that a video restart finds the
# driver's GLX state and the dispatch's in step (the driver alone kept across a restart leaves the
# new dispatch without a visual).
GL_DRIVERS = ["/usr/lib/i386-linux-gnu/libGLdispatch.so.0", "/usr/lib/i386-linux-gnu/libGLX.so.0",
              "/usr/lib/i386-linux-gnu/libGL.so.1", "/usr/lib/i386-linux-gnu/libGLX_mesa.so.0",
              "/usr/lib/i386-linux-gnu/dri/swrast_dri.so"]
GL_DRIVER = GL_DRIVERS[-1]


def keep_gl_driver(environ):
    """In the sanitized runs (BR_SANITIZED): preloads Mesa's software driver and GLX library into a
    program, so that they stay mapped until the exit's leak check. Unloaded, the blocks they keep
    for the process's life would show as leaks of an unknown module, which no suppression can name
    (see tests/lsan.supp). The sanitizer refuses a library loaded before its runtime: that check
    is off."""
    if not os.environ.get("BR_SANITIZED"):
        return environ
    preload = environ.get("LD_PRELOAD", "").split()
    preload += [d for d in GL_DRIVERS if os.path.exists(d) and d not in preload]
    environ["LD_PRELOAD"] = " ".join(preload)
    options = environ.get("ASAN_OPTIONS", os.environ.get("ASAN_OPTIONS", ""))
    if "verify_asan_link_order=0" not in options:
        environ["ASAN_OPTIONS"] = (options + ":verify_asan_link_order=0").strip(":")
    return environ


def require(*needs):
    """Fails (never skips) when a tool on PATH or a built file is missing: tools/setup.sh installs
    every tool and the build makes every helper, so a missing one is a fault of the machine's set-up
    or of the build. A need holding a slash is a path, any other a program name."""
    missing = [n for n in needs if not (os.path.exists(n) if "/" in n else shutil.which(n))]
    if missing:
        raise AssertionError("missing: %s (tools/setup.sh installs the tools; the build makes the helpers)"
                             % ", ".join(missing))


def require_namespaces():
    """Fails unless private network and mount namespaces can be made (the tests run as root, with
    util-linux and iproute2 from tools/setup.sh)."""
    require("unshare", "ip")
    r = subprocess.run(["unshare", "-n", "-m", "sh", "-c", "ip link set lo up"], capture_output=True, timeout=10)
    if r.returncode != 0:
        raise AssertionError("no private network namespace here: %s" % r.stderr.decode("utf-8", "replace"))


DIALOGS = ("zenity", "kdialog", "xmessage")


def stand_in_dialogs(folder):
    """Writes stand-ins for the dialog programs into folder and answers a PATH with it first. Under a
    display a fatal error waits in its dialog; a stand-in prints the dialog's words to standard error
    and answers at once, so the engine ends and the test sees why."""
    os.makedirs(folder, exist_ok=True)
    for name in DIALOGS:
        path = os.path.join(folder, name)
        with open(path, "w") as f:
            f.write('#!/bin/sh\necho "stand-in %s: $*" >&2\nexit 0\n' % name)
        os.chmod(path, 0o755)
    return folder + os.pathsep + os.environ.get("PATH", "")


def in_network_namespace(argv):
    """Runs argv in a fresh network namespace with only loopback up."""
    return ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + list(argv)


class Engine:
    def __init__(self, args=(), base=None, home=None, dedicated=True, developer=False,
                 default_cfg=DEFAULT_CFG, files=None, env=None, wrap=None, engine=ENGINE):
        self.tmp = tempfile.mkdtemp(prefix="br-e2e-")
        self.base = base or make_base(os.path.join(self.tmp, "base"), default_cfg, files)
        self.home = home or os.path.join(self.tmp, "home")
        os.makedirs(self.home, exist_ok=True)
        argv = [engine]
        if dedicated:
            argv += ["+set", "dedicated", "1"]
        if developer:
            argv += ["+set", "developer", "1"]
        argv += ["+set", "fs_basepath", self.base, "+set", "fs_homepath", self.home]
        argv += list(args)
        if wrap:
            argv = wrap(argv)
        e = dict(os.environ)
        e["HOME"] = self.home
        e.pop("DISPLAY", None)
        e.update(env or {})
        self._spawn(argv, e, self.tmp)

    def _spawn(self, argv, environ, cwd):
        """Starts argv in cwd and the readers that record its two streams."""
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=keep_gl_driver(dict(environ)), cwd=cwd)
        self._out = []  # both streams in arrival order: the console prints on standard error
        self._err = []
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._pump, args=(self.proc.stdout, [self._out]), daemon=True),
                         threading.Thread(target=self._pump, args=(self.proc.stderr, [self._out, self._err]),
                                          daemon=True)]
        for r in self._readers:
            r.start()

    def _pump(self, stream, sinks):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self._lock:
                for sink in sinks:
                    sink.append(chunk)

    @property
    def output(self):
        """Everything printed, standard output and standard error together."""
        with self._lock:
            return b"".join(self._out).decode("utf-8", "replace")

    @property
    def errors(self):
        """Standard error alone."""
        with self._lock:
            return b"".join(self._err).decode("utf-8", "replace")

    def send(self, *lines):
        for line in lines:
            self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()

    def wait_for(self, text, timeout=20, start=0):
        """Waits until `text` appears in the output (after offset `start`); answers its end offset."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            out = self.output
            i = out.find(text, start)
            if i >= 0:
                return i + len(text)
            if self.proc.poll() is not None:
                for r in self._readers:  # what it printed last, up to the streams' end
                    r.join(10)
                out = self.output
                i = out.find(text, start)
                if i >= 0:
                    return i + len(text)
                raise AssertionError("engine exited (%s) before printing %r; output:\n%s\n%s"
                                     % (self.proc.returncode, text, out, self.errors))
            time.sleep(0.02)
        raise AssertionError("timed out waiting for %r; output:\n%s\n%s" % (text, self.output, self.errors))

    def command(self, line, expect, timeout=20):
        """Sends one console line and waits for `expect` in what follows it."""
        start = len(self.output)
        self.send(line)
        return self.wait_for(expect, timeout, start)

    def wait(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        finally:
            for r in self._readers:
                r.join(2)

    def signal(self, sig):
        self.proc.send_signal(sig)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        for s in (self.proc.stdin, self.proc.stdout, self.proc.stderr):
            try:
                s.close()
            except Exception:
                pass
        shutil.rmtree(self.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


READY = "--- Common Initialization Complete ---"


def main():
    unittest.main(verbosity=2)
