"""Helpers of the video capture tests: a short demo recorded with our own
server and test game, a bounds-checked reader of the frame chunks of a
captured AVI file, the known frame of the videoframe stub renderer, and the
checker tools/avidump.py.

Owns nothing beyond the temporary folders of the client runs it starts.
The reader is no validator (avidump is): it only walks the RIFF tree far
enough to hand back the "00dc" payloads in file order, and refuses a file
whose chunk sizes run past their parent with ValueError."""
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from client_harness import Client  # noqa: E402

SOURCE = os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
AVIDUMP = os.path.join(SOURCE, "tools", "avidump.py")

SNAP_RE = r"^tcg_snap num=(\d+) ok=1 time=(\d+)"
DEMO_SECONDS = 1.5
JPEG_BLOB = bytes((i * 7 + 1) & 255 for i in range(1001))  # the stub's stand-in picture


def record_demo(seconds=DEMO_SECONDS, map="box", maps=None):
    """A demo of a map (the box, or one of `maps`: name -> bspgen text), recorded by a client joined
    to our own server with the test game."""
    with Client(maps=maps) as cl:
        srv = cl.start_server(map=map, maps=maps) if maps else cl.start_server(map=map)
        srv.wait_spawn()
        cl.connect(srv)
        cl.wait_for(SNAP_RE, timeout=60)
        start = len(cl.output)
        cl.send("record unit")
        cl.wait_for(r"recording to demos/unit\.dm_86\.", start=start)
        # a recording of a given length: the demo's own clock is the server's, so a slow machine
        # records fewer snapshots over the same time, never a shorter demo
        time.sleep(seconds)
        cl.send("stoprecord")
        cl.wait_for(r"Stopped demo\.", start=start, timeout=60)  # printed once the file is closed
        with open(os.path.join(cl.home, "main", "demos", "unit.dm_86"), "rb") as f:
            demo = f.read()
        if cl.quit() != 0:
            raise AssertionError("the recording client did not quit cleanly:\n" + cl.output[-2000:])
    return demo


def known_frame(width, height):
    """The uncompressed frame the videoframe stub hands over: padded BGR rows, bottom row first."""
    row_length = (width * 3 + 3) & ~3
    rows = []
    for y in range(height):
        row = bytearray(row_length)
        for x in range(width):
            row[x * 3:x * 3 + 3] = bytes((x & 255, y & 255, (x + 2 * y) & 255))
        rows.append(bytes(row))
    return b"".join(rows)


def _chunks(data, start, end):
    """(id, payload start, payload size) of every chunk in data[start:end]; sizes checked."""
    pos = start
    while pos < end:
        if pos + 8 > end:
            raise ValueError("chunk header cut at %d" % pos)
        cid = data[pos:pos + 4]
        size, = struct.unpack_from("<I", data, pos + 4)
        if size > end - pos - 8:
            raise ValueError("chunk %r at %d: size %d runs past its list" % (cid, pos, size))
        yield cid, pos + 8, size
        pos += 8 + size + (size & 1)


def avi_frames(path):
    """The "00dc" payloads of the file's "movi" list, in order, and the header's width and height."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[:4] != b"RIFF" or data[8:12] != b"AVI ":
        raise ValueError("not a RIFF AVI file")
    riff_size, = struct.unpack_from("<I", data, 4)
    end = min(len(data), 8 + riff_size)
    frames, size = [], None
    for cid, at, n in _chunks(data, 12, end):
        if cid != b"LIST" or n < 4:
            continue
        kind = data[at:at + 4]
        if kind == b"hdrl":
            for sub, sat, sn in _chunks(data, at + 4, at + n):
                if sub == b"avih" and sn >= 40:
                    size = struct.unpack_from("<II", data, sat + 32)
        elif kind == b"movi":
            frames = [data[sat:sat + sn] for sub, sat, sn in _chunks(data, at + 4, at + n) if sub == b"00dc"]
    return frames, size


def avidump(path, *expect):
    """Runs the checker on one file with the expectations given (its options): (exit code, output)."""
    r = subprocess.run([sys.executable, AVIDUMP, path] + list(expect), capture_output=True, text=True, timeout=60)
    return r.returncode, r.stdout + r.stderr


def files_named(root, name):
    """Every file called `name` below root."""
    found = []
    for d, _, names in os.walk(root):
        found += [os.path.join(d, n) for n in names if n == name]
    return found
