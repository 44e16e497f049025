"""Helpers of the renderer's end-to-end tests: a private Xvfb per test
process, the renderer host program (refhost) driven by a table of steps,
and readers for the screenshot files (TGA, PNG through zlib, JPEG through
the host's libjpeg decoder) that probe single pixels.

Every wait is bounded and every process started here is ended by its own
PID. No network: Xvfb listens on its Unix socket only."""

import ctypes
import os
import re
import signal
import shutil
import struct
import subprocess
import tempfile
import sys
import time
import unittest
import zlib

from harness import keep_gl_driver

BUILD = os.environ.get("BR_BUILD_DIR", "build")
REFHOST = os.path.join(BUILD, "refhost")
PROBE_LIB = os.path.join(BUILD, "libzarnGL3probe.so")
SHIPPED_LIB = os.path.join(BUILD, "libzarnGL3i386.so")
# A bound for a host that hangs, not a measure of speed: the sanitizer build on a loaded machine
# draws many times slower than the plain one idle, and its host runs go side by side.
HOST_TIMEOUT = 300
# The GL marker recorder is built in the plain build only; the sanitizer
# build's runs find it there.
GLMARKER_LIB = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", BUILD), "glmarker", "libglmarker.so")
# Steps put before every script: the second configuration sets the forced
# driver class here (see test_renderer_icd.py).
EXTRA_STEPS = []


def _die_with_parent():
    # the server goes when the test process goes, even when it is killed
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


class Xvfb:
    """One X server on a free display, chosen by the server itself."""

    def __init__(self, screen="1024x768x24"):
        self.screen = screen
        self.proc = None
        self.display = None

    def __enter__(self):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", self.screen, "-nolisten", "tcp", "-noreset"],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
        os.close(w)
        deadline = time.time() + 20
        data = b""
        while time.time() < deadline and not data.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            self.__exit__(None, None, None)
            raise RuntimeError("Xvfb did not report a display")
        self.display = ":" + data.decode().strip()
        sock = "/tmp/.X11-unix/X" + data.decode().strip()
        while time.time() < deadline and not os.path.exists(sock):
            time.sleep(0.05)
        return self

    def __exit__(self, *exc):
        if self.proc and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)


class Run:
    """The outcome of one host run."""

    def __init__(self, proc, home):
        self.status = proc.returncode
        self.out = proc.stdout
        self.home = home

    def step_output(self, step):
        """The text printed while the given step ran (its first occurrence)."""
        marker = "== " + step + "\n"
        start = self.out.find(marker)
        if start < 0:
            return ""
        start += len(marker)
        end = self.out.find("\n== ", start - 1)
        return self.out[start:end + 1 if end >= 0 else len(self.out)]

    def path(self, qpath):
        return os.path.join(self.home, qpath)


SHIPPED_GFX = os.path.join(BUILD, "base", "main", "gfx")
SHIPPED_GLSL = os.path.join(BUILD, "base", "main", "glsl")
SHIPPED_SCRIPTS = os.path.join(BUILD, "base", "main", "scripts")
SHIPPED_LIGHTS = os.path.join(BUILD, "base", "main", "lights")
SHIPPED_GUIDES = os.path.join(BUILD, "base", "main", "guides")


def seed_startup_images(home):
    """Copies the start-up images, the GLSL programs, the material scripts and
    guides and the light images of the shipped base folder into a home
    directory (the fake engine's files live there)."""
    for src, name in ((SHIPPED_GFX, "gfx"), (SHIPPED_GLSL, "glsl"), (SHIPPED_SCRIPTS, "scripts"),
                      (SHIPPED_LIGHTS, "lights"), (SHIPPED_GUIDES, "guides")):
        dest = os.path.join(home, name)
        if not os.path.isdir(dest):
            shutil.copytree(src, dest)


def run_host(steps, display=None, lib=PROBE_LIB, env=None, home=None, startup_images=True):
    """Runs refhost on the steps; the home directory is a fresh one unless
    given, and holds the renderer's start-up images unless told not to."""
    if home is None:
        home = tempfile.mkdtemp(prefix="refhost-")
    if startup_images:
        seed_startup_images(home)
    e = dict(os.environ)
    e.pop("DISPLAY", None)
    if display:
        e["DISPLAY"] = display
    # Mesa's software rasteriser; no driver probing beyond it
    e["LIBGL_ALWAYS_SOFTWARE"] = "1"
    e.setdefault("SDL_AUDIODRIVER", "dummy")
    if env:
        e.update(env)
    keep_gl_driver(e)
    proc = subprocess.run([REFHOST, lib, home] + EXTRA_STEPS + list(steps), env=e, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=HOST_TIMEOUT)
    return Run(proc, home)


def glmarker_env(marker_file):
    """Environment that preloads the GL marker recorder, its markers going to
    marker_file. A sanitized program would refuse a library loaded before
    its runtime: the check of that order is switched off."""
    e = {"LD_PRELOAD": os.path.abspath(GLMARKER_LIB), "BR_GLMARKER_FILE": marker_file}
    if os.environ.get("BR_SANITIZED"):
        e["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return e


def scene_home(tmp, files, shader, materials):
    """A fresh home under tmp for one host run: the start-up images, a copy of the folder files
    (maps, models, images) and the materials text as scripts/<shader>."""
    home = tempfile.mkdtemp(dir=tmp)
    seed_startup_images(home)
    shutil.copytree(files, home, dirs_exist_ok=True)
    with open(os.path.join(home, "scripts", shader), "w") as f:
        f.write(materials)
    return home


def run_host_marked(steps, marker_file, display=None, env=None, home=None):
    """run_host with the GL marker recorder writing to marker_file; the run's `markers` holds what
    it wrote ("" when nothing)."""
    res = run_host(steps, display=display, env=dict(env or {}, **glmarker_env(marker_file)), home=home)
    res.markers = ""
    if os.path.exists(marker_file):
        with open(marker_file) as f:
            res.markers = f.read()
    return res


# The probe GLSL texts: each writes what its program was handed as its colour.
PROBE_GLSL = os.path.join(os.environ.get("BR_SOURCE_DIR") or os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."),
                          "tests", "refhost", "glsl-probe")
MKPACK = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", BUILD), "tools", "mkpack")
PROBED_PROGRAMS = ["generic", "lightMapping", "vertexLighting_DBS_world", "vertexLighting_DBS_entity"]
# the light passes' probe texts, packed only by the scripts that ask for them
LIGHT_PROBED_PROGRAMS = ["forwardLighting", "shadowFill"]
# the deferred path's two texts, for packs of the deferred tests
DEFERRED_PROBED_PROGRAMS = ["geometricFill", "deferredLighting"]
# the post-processing passes' texts, for packs of the post-processing tests
POST_PROBED_PROGRAMS = ["toneMapping", "blurX", "blurY", "cameraEffects"]


def build_probe_pack(pack, programs=None):
    """Packs the probe texts of programs (PROBED_PROGRAMS by default) into pack
    (a name sorting after the shipped files, so its texts are the ones found);
    returns its path."""
    entries = ["glsl/%s_fp.glsl@%s" % (p, os.path.join(PROBE_GLSL, p + "_fp.glsl"))
               for p in (PROBED_PROGRAMS if programs is None else programs)]
    subprocess.run([MKPACK, pack] + entries, check=True, timeout=60)
    return pack


def write_flat_tga(path, w, h, rgb, alpha=None):
    """An uncompressed TGA of one colour: 24-bit, or 32-bit with an alpha."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    pixel = bytes((rgb[2], rgb[1], rgb[0]) + (() if alpha is None else (alpha,)))
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, len(pixel) * 8, 0 if alpha is None else 8)
    with open(path, "wb") as f:
        f.write(header + pixel * (w * h))


def cleanup(run):
    shutil.rmtree(run.home, ignore_errors=True)


# ---- what a failing probe leaves behind
#
# Every image read here is remembered (its bytes, by path) and every pixel
# read marks its image and point; near() notes each comparison that misses.
# When a test of a script that imports this module fails, its output names
# the probes that missed (found, expected, tolerance, image and last point)
# and the images they were read from are written to BR_FAILURE_DIR (the
# build folder's e2e-failures/ by default), so that a red run can be judged
# without running it again.

FAILURE_DIR = os.environ.get("BR_FAILURE_DIR") or os.path.join(BUILD, "e2e-failures")
_KEPT_IMAGES = 64
_images = {}  # path -> bytes, oldest first
_last = [None, None, None]  # image path, point, value of the last pixel read
_missed = []  # (found, expected, tolerance, image path, point)


def _remember(path, data):
    _images.pop(path, None)
    _images[path] = data
    while len(_images) > _KEPT_IMAGES:
        del _images[next(iter(_images))]


def _mark(path, point, value):
    _last[0], _last[1], _last[2] = path, point, value


def _keep_images(test, paths):
    """Writes the remembered images among paths to the failure folder; answers where each went."""
    kept = []
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", test.id())[-120:]
    for i, path in enumerate(paths):
        data = _images.get(path)
        if data is None:
            kept.append((path, "not read here"))
            continue
        try:
            os.makedirs(FAILURE_DIR, exist_ok=True)
            dest = os.path.join(FAILURE_DIR, "%s-%d-%s" % (name, i, os.path.basename(path)))
            with open(dest, "wb") as f:
                f.write(data)
            kept.append((path, os.path.abspath(dest)))
        except OSError as e:
            kept.append((path, "not kept: %s" % e))
    return kept


def _report_probes(test):
    if not _missed and _last[0] is None:
        return
    lines = ["", "pixel probes of %s:" % test.id()]
    for found, expected, tol, path, point in _missed[:40]:
        lines.append("  missed: found %s, expected %s, tolerance %s (image %s, last point %s)"
                     % (found, expected, tol, path, point))
    if len(_missed) > 40:
        lines.append("  ... and %d more misses" % (len(_missed) - 40))
    if _last[0] is not None:
        lines.append("  last pixel read: %s at %s of %s" % (_last[2], _last[1], _last[0]))
    paths = []
    for m in _missed:
        if m[3] is not None and m[3] not in paths:
            paths.append(m[3])
    if _last[0] is not None and _last[0] not in paths:
        paths.append(_last[0])
    for path, dest in _keep_images(test, paths[:8]):
        lines.append("  screenshot %s kept as %s" % (path, dest))
    sys.stderr.write("\n".join(lines) + "\n")
    sys.stderr.flush()


def _hook_failures():
    """Reports the probes at every failure, error and failed subtest of the running scripts."""
    result = unittest.TestResult
    if getattr(result, "_probe_report_hooked", False):
        return
    result._probe_report_hooked = True
    start, failure, error, subtest = result.startTest, result.addFailure, result.addError, result.addSubTest

    def start_test(self, test):
        del _missed[:]
        start(self, test)

    def add_failure(self, test, err):
        _report_probes(test)
        failure(self, test, err)

    def add_error(self, test, err):
        _report_probes(test)
        error(self, test, err)

    def add_subtest(self, test, sub, err):
        if err is not None:
            _report_probes(sub)
            del _missed[:]
        subtest(self, test, sub, err)

    result.startTest, result.addFailure, result.addError, result.addSubTest = (start_test, add_failure, add_error,
                                                                              add_subtest)


_hook_failures()


# ---- images: (width, height, pixel(x, y) -> (r, g, b)) with y from the top

def region_mean(pixel, box):
    """The mean colour of the pixels x0..x1-1, y0..y1-1 of box (x0, y0, x1, y1)."""
    x0, y0, x1, y1 = box
    n, s = 0, [0, 0, 0]
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = pixel(x, y)
            for c in range(3):
                s[c] += p[c]
            n += 1
    return tuple(v / n for v in s)


def read_tga(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 18:
        raise ValueError("TGA shorter than its header")
    if data[2] != 2 or data[16] != 24:
        raise ValueError("not an uncompressed 24-bit TGA")
    w, h = struct.unpack("<HH", data[12:16])
    if len(data) != 18 + w * h * 3:
        raise ValueError("TGA size %d does not match %dx%d" % (len(data), w, h))
    _remember(path, data)

    def pixel(x, y):
        o = 18 + ((h - 1 - y) * w + x) * 3  # bottom row first, BGR
        p = (data[o + 2], data[o + 1], data[o])
        _mark(path, (x, y), p)
        return p

    return w, h, pixel


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, idat, w, h, ctype = 8, b"", 0, 0, 0
    while pos + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if len(body) != length:
            raise ValueError("truncated PNG chunk")
        if zlib.crc32(data[pos + 4:pos + 8 + length]) != struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])[0]:
            raise ValueError("bad CRC in %s" % kind)
        if kind == b"IHDR":
            w, h, depth, ctype = struct.unpack(">IIBB", body[:10])
            if depth != 8 or ctype != 2:
                raise ValueError("expected 8-bit RGB")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = w * 3 + 1
    if len(raw) != stride * h:
        raise ValueError("PNG pixel data of the wrong size")
    rows = []
    prev = bytearray(w * 3)
    for y in range(h):
        f = raw[y * stride]
        line = bytearray(raw[y * stride + 1:(y + 1) * stride])
        _unfilter(f, line, prev, 3)
        rows.append(line)
        prev = line

    _remember(path, data)

    def pixel(x, y):
        o = x * 3
        p = tuple(rows[y][o:o + 3])
        _mark(path, (x, y), p)
        return p

    return w, h, pixel


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _unfilter(kind, line, prev, bpp):
    """Undoes one row's PNG filter in place (the five filters of the format)."""
    for i in range(len(line)):
        a = line[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 0:
            return
        elif kind == 1:
            line[i] = (line[i] + a) & 255
        elif kind == 2:
            line[i] = (line[i] + b) & 255
        elif kind == 3:
            line[i] = (line[i] + (a + b) // 2) & 255
        elif kind == 4:
            line[i] = (line[i] + _paeth(a, b, c)) & 255
        else:
            raise ValueError("unknown PNG filter %d" % kind)


def probe_jpeg(path, points, display=None):
    """Pixels of a JPEG at the given points, decoded by the host's libjpeg."""
    steps = ["jpeg %s %s" % (path, " ".join("%d %d" % p for p in points))]
    run = run_host(steps, display=display)
    cleanup(run)
    m = re.search(r"jpeg (\d+)x(\d+)((?: \(\d+,\d+\)=\d+,\d+,\d+)*)", run.out)
    if not m:
        raise ValueError("JPEG not decoded: " + run.out)
    found = {}
    for x, y, r, g, b in re.findall(r"\((\d+),(\d+)\)=(\d+),(\d+),(\d+)", m.group(3)):
        found[(int(x), int(y))] = (int(r), int(g), int(b))
        _mark(path, (int(x), int(y)), found[(int(x), int(y))])
    try:
        with open(path, "rb") as f:
            _remember(path, f.read())
    except OSError:
        pass
    return int(m.group(1)), int(m.group(2)), found


def near(a, b, tol):
    """Whether colours a (found) and b (expected) differ by at most tol in each channel; a miss is
    noted for the failure report."""
    ok = all(abs(x - y) <= tol for x, y in zip(a, b))
    if not ok:
        _missed.append((tuple(a), tuple(b), tol, _last[0], _last[1]))
    return ok


SHOWN_TIMEOUT = 60  # seconds a running engine may take to bring a frame on screen


def until_shown(take, holds, timeout=SHOWN_TIMEOUT):
    """Screenshots of a running engine until one shows what the test expects: take(attempt) takes
    one (attempt 0, 1, ...; a fresh file each, so that none is read while it is rewritten), and
    holds(shot) judges it. Answers the first shot that holds, or the last one at the deadline; the
    caller asserts on it with its own checks. The engine draws in its own time (a loaded machine
    is many times slower), so no fixed pause before a single screenshot fits every machine. The
    misses of the shots judged here are not reported: the caller's checks note their own."""
    deadline = time.time() + timeout
    attempt = 0
    while True:
        shot = take(attempt)
        missed = len(_missed)
        ok = holds(shot)
        del _missed[missed:]
        if ok or time.time() > deadline:
            return shot
        attempt += 1
        time.sleep(0.2)
