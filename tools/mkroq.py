#!/usr/bin/env python3
"""mkroq.py: writes RoQ cinematic fixtures for the decoder and playback tests.

What it is for: every RoQ file the tests play comes from here (no video from
elsewhere). It owns the chunk layout (8-byte file header, 8-byte chunk
headers: id, 24-bit size, an unread byte, a 16-bit argument whose bytes 7
and 6 are the signed motion means x and y), a frame encoder that interleaves
the 2-bit codes with their argument bytes in the order the decoder reads
them, and a greedy DPCM sound encoder. Python standard library only; it
never reads anything but its command line.

Command line:
  mkroq.py OUT.roq [options]         one file
  mkroq.py --canned DIR              the named set below, one file each
  mkroq.py --list                    the names of the canned set and the
                                     corruption switches
Options for one file:
  --size WxH        frame size (default 256x256)
  --frames N        video frames (default 30)
  --fps N           frame rate written in the file header (default 30;
                    playback ignores it)
  --video KIND      solid   frame 0 all one colour (one 2x2 cell), then
                            skip frames (the colour stays)
                    checker 8x8 squares of two colours, then skip frames
                    motion  the checker, then frames that move every block
                            by the means given with --motion
                    sub4    every 8x8 block split into four 4x4 cells of
                            four colours (4x4 sub-codes)
                    sub2    every 4x4 block built from four 2x2 cells
                            (2x2 sub-codes)
                    mixed   the four codes in turn over the blocks
  --yuv Y,U,V       colour of the solid frame (default 128,128,128, which
                    decodes to 129,128,129,255)
  --motion=DX,DY    means of the motion frames, -8..7 pixels (default 1,0;
                    write it with "=" when DX is negative)
  --codebook-arg A  argument of the codebook chunk (default: the smallest
                    that holds the cells the frames use); 0x0000, 0x1000
                    and 0x0010 are the interesting ones
  --sound KIND      none, mono or stereo (default none): a tone chunk
                    before every video frame, 735 frames of 22050 Hz each
  --tone HZ         tone frequency (default 440)
  --sound-bytes N   payload bytes of every sound chunk instead of 735
                    frames' worth
  --packet          wrap each sound+video pair in a packet chunk (argument 2)
  --sound-first     put the first frame's sound chunk before the size chunk
                    (not with --packet)
  --extra KIND      adds one chunk kind after the codebook: jpeg (0x1012),
                    hang (0x1013), unknown (an id the decoder does not know)
  --corrupt CASE    one fault, see --list
The decoder never acts on the last chunk of a file (its end test runs on the
byte count first), so the writer ends every file with an empty 0x1012 chunk.
Canned set (--canned): solid256.roq, checker256.roq, motion256.roq,
sub4_256.roq, sub2_256.roq, size512x256.roq, size512x128.roq,
size320x240.roq, size512x512.roq, tone_mono.roq, tone_stereo.roq,
packet.roq, tiny24.roq (24 bytes), end.roq, demoend.roq, and
corrupt_<case>.roq for every corruption case.
"""

import argparse
import math
import os
import struct
import sys

SIGNATURE = 0x1084
ID_INFO = 0x1001
ID_CODEBOOK = 0x1002
ID_VQ = 0x1011
ID_JPEG = 0x1012
ID_HANG = 0x1013
ID_MONO = 0x1020
ID_STEREO = 0x1021
ID_PACKET = 0x1030
ID_UNKNOWN = 0x1050
MAX_PAYLOAD = 65536
SOUND_RATE = 22050
SOUND_FRAMES_PER_VIDEO = SOUND_RATE // 30

# ---- chunk layout


def file_header(fps=30):
    return struct.pack("<HIH", SIGNATURE, 0xFFFFFFFF, fps)


def chunk(cid, payload, arg=0, size=None):
    """A chunk: header and payload. size overrides the declared size."""
    n = len(payload) if size is None else size
    return struct.pack("<HHBBH", cid, n & 0xFFFF, (n >> 16) & 0xFF, 0, arg & 0xFFFF) + payload


def motion_arg(dx, dy):
    """Argument whose byte 7 is mean x and byte 6 mean y (signed)."""
    return ((dx & 0xFF) << 8) | (dy & 0xFF)


def info_chunk(w, h):
    return chunk(ID_INFO, struct.pack("<HHHH", w & 0xFFFF, h & 0xFFFF, 8, 0))


def codebook_chunk(cells2, cells4, arg=None):
    """cells2: list of (Y0, Y1, Y2, Y3, U, V); cells4: list of 4 cell indexes."""
    payload = b"".join(bytes(c) for c in cells2) + b"".join(bytes(c) for c in cells4)
    if arg is None:
        arg = ((len(cells2) & 0xFF) << 8) | (len(cells4) & 0xFF)
    return chunk(ID_CODEBOOK, payload, arg)


# ---- colours (the decoder's tables, for expected pixels)


def _trunc(v):
    return int(v)  # toward zero


def yuv_to_rgba(y, u, v):
    def f32(x):
        return struct.unpack("<f", struct.pack("<f", x))[0]

    xu = f32(2 * u - 255)
    xv = f32(2 * v - 255)
    yy = (y << 6) | (y >> 2)
    ub = _trunc(f32(f32(57.204) * xu) + 32)
    vr = _trunc(f32(f32(45.364) * xv) + 32)
    ug = _trunc(f32(f32(-11.51248) * xu))
    vg = _trunc(f32(f32(-23.35248) * xv) + 32)
    clamp = lambda c: max(0, min(255, c))
    return (clamp((yy + vr) >> 6), clamp((yy + ug + vg) >> 6), clamp((yy + ub) >> 6), 255)


# ---- the frame encoder


def quad_table(w, h):
    """(x, y, size) of every quad-table entry in decoding order."""
    out = []

    def enter(x, y, s):
        if x + s <= w and y + s <= h and s <= 8:
            out.append((x, y, s))
        if s != 4:
            s //= 2
            for dx, dy in ((0, 0), (s, 0), (0, s), (s, s)):
                enter(x + dx, y + dy, s)

    for y in range(0, h, 16):
        for x in range(0, w, 16):
            enter(x, y, 16)
    return out


class CodeStream:
    """2-bit codes in 16-bit little-endian words, most significant first; a
    word is taken from the stream when a code is needed and the previous word
    is used up, so argument bytes sit between the words."""

    def __init__(self):
        self.out = bytearray()
        self.word_at = None
        self.left = 0
        self.word = 0

    def code(self, c):
        if self.left == 0:
            self._flush()
            self.word_at = len(self.out)
            self.out += b"\0\0"
            self.left = 8
            self.word = 0
        self.left -= 1
        self.word |= (c & 3) << (2 * self.left)

    def byte(self, b):
        self.out.append(b & 0xFF)

    def _flush(self):
        if self.word_at is not None:
            struct.pack_into("<H", self.out, self.word_at, self.word)

    def data(self):
        self._flush()
        return bytes(self.out)


def encode_frame(w, h, block):
    """block(x, y) -> the 8x8 block's code at (x, y):
    ('skip',) ('motion', b) ('vq8', i) or ('split', [four 4x4 codes]) with
    4x4 codes ('skip',) ('motion', b) ('vq4', i) ('vq2', a, b, c, d).
    The table is walked exactly as the decoder walks it."""
    table = quad_table(w, h)
    cs = CodeStream()
    i = 0
    while True:
        x, y, _ = table[i] if i < len(table) else (0, 0, 8)
        b = block(x, y)
        kind = b[0]
        if kind == "split":
            cs.code(3)
            i += 1
            for sub in b[1]:
                k = sub[0]
                if k == "skip":
                    cs.code(0)
                elif k == "motion":
                    cs.code(1)
                    cs.byte(sub[1])
                elif k == "vq4":
                    cs.code(2)
                    cs.byte(sub[1])
                else:
                    cs.code(3)
                    for c in sub[1:5]:
                        cs.byte(c)
                i += 1
        else:
            if kind == "skip":
                cs.code(0)
            elif kind == "motion":
                cs.code(1)
                cs.byte(b[1])
            else:
                cs.code(2)
                cs.byte(b[1])
            i += 5
        if i >= len(table):
            break
    return cs.data()


# ---- the DPCM sound encoder

SQR = [j * j for j in range(128)] + [-(j * j) for j in range(128)]


def _wrap16(v):
    v &= 0xFFFF
    return v - 0x10000 if v >= 0x8000 else v


def dpcm_encode(samples, p):
    """Greedy: per sample the table entry that lands the predictor nearest."""
    out = bytearray()
    for s in samples:
        d = s - p
        j = min(127, int(round(math.sqrt(abs(d)))))
        best = None
        for jj in (j - 1, j, j + 1):
            if jj < 0 or jj > 127:
                continue
            for idx in (jj, jj + 128):
                q = _wrap16(p + SQR[idx])
                err = abs(q - s)
                if best is None or err < best[0]:
                    best = (err, idx, q)
        out.append(best[1])
        p = best[2]
    return bytes(out)


def tone(n, hz, start, amp=12000):
    return [int(amp * math.sin(2 * math.pi * hz * (start + k) / SOUND_RATE)) for k in range(n)]


def mono_chunk(samples):
    p = _wrap16(samples[0] & 0xFF00) if samples else 0
    return chunk(ID_MONO, dpcm_encode(samples, p), p & 0xFFFF)


def stereo_chunk(left, right):
    pl = _wrap16(left[0] & 0xFF00) if left else 0
    pr = _wrap16(right[0] & 0xFF00) if right else 0
    el = dpcm_encode(left, pl)
    er = dpcm_encode(right, pr)
    inter = bytes(b for pair in zip(el, er) for b in pair)
    return chunk(ID_STEREO, inter, ((pl >> 8) & 0xFF) << 8 | ((pr >> 8) & 0xFF))


# ---- frames of the video kinds

PALETTE = [(128, 128, 128), (16, 128, 128), (235, 128, 128), (81, 90, 240), (145, 54, 34), (41, 240, 110)]


def solid_cell(yuv):
    y, u, v = yuv
    return (y, y, y, y, u, v)


def video_codebook(kind, yuv):
    if kind == "solid":
        return [solid_cell(yuv)], [(0, 0, 0, 0)]
    if kind in ("checker", "motion"):
        return [solid_cell(PALETTE[1]), solid_cell(PALETTE[2])], [(0, 0, 0, 0), (1, 1, 1, 1)]
    cells2 = [solid_cell(c) for c in PALETTE[2:6]]
    return cells2, [(k, k, k, k) for k in range(4)]


def video_block(kind, n, motion):
    """The block function of frame n."""
    if kind == "solid":
        return (lambda x, y: ("vq8", 0)) if n == 0 else (lambda x, y: ("skip",))
    if kind == "checker" or (kind == "motion" and n == 0):
        if n > 0:
            return lambda x, y: ("skip",)
        return lambda x, y: ("vq8", ((x // 8) + (y // 8)) & 1)
    if kind == "motion":
        # byte 0x88 names the offset of the means themselves
        return lambda x, y: ("motion", 0x88)
    if kind == "sub4":
        return lambda x, y: ("split", [("vq4", 0), ("vq4", 1), ("vq4", 2), ("vq4", 3)])
    if kind == "sub2":
        return lambda x, y: ("split", [("vq2", 0, 1, 2, 3)] * 4)
    if kind == "mixed":
        def mixed(x, y):
            k = ((x // 8) + (y // 8) + n) % 4
            return [("skip",), ("motion", 0x88), ("vq8", 1),
                    ("split", [("vq4", 0), ("motion", 0x88), ("skip",), ("vq2", 0, 1, 2, 3)])][k]
        return mixed
    raise SystemExit("mkroq: unknown video kind %s" % kind)


# ---- corruption switches, one per fault the decoder must survive

CORRUPTIONS = {
    "first-size-huge": "the first chunk declares more than 65536 bytes (refused at start)",
    "chunk-size-huge": "a later chunk declares more than 65536 bytes (ends)",
    "signature-chunk": "a chunk header carrying the file signature as its id (ends)",
    "unknown-id": "a chunk of an unknown id (ends)",
    "packet-overrun": "a packet whose count names more chunks than it holds (ends)",
    "packet-inner-size": "a packet whose inner chunk claims a payload past the packet (ends)",
    "packet-count-huge": "a packet of count 65535 holding one chunk (ends)",
    "size-zero": "a size chunk of 0 x 0 (ends)",
    "size-zero-height": "a size chunk of 256 x 0 (ends)",
    "size-huge": "a size chunk of 1024 x 1024, above the frame buffers (ends)",
    "frame-before-size": "a video frame before the size chunk (ignored)",
    "odd-size": "a 36 x 20 frame: blocks cross the frame's edge",
    "odd-size-large": "a 512 x 508 frame: 8x8 writes would pass the last frame buffer row",
    "motion-outside": "motion means of -128 and 127: sources outside the other buffer",
    "short-frame": "video frames cut to half their codes",
    "short-codebook": "a codebook of argument 0 with 100 bytes of payload",
    "payload-65536": "valid: a stereo sound chunk of exactly 65536 bytes",
    "sound-large": "valid: a mono chunk of 20000 and a stereo chunk of 40000 bytes",
}


def build(opts):
    w, h = opts.size
    kind = opts.video
    corrupt = opts.corrupt
    if corrupt in ("odd-size",):
        w, h = 36, 20
    if corrupt in ("odd-size-large",):
        w, h = 512, 508
    body = []
    cells2, cells4 = video_codebook(kind, opts.yuv)
    if corrupt == "frame-before-size":
        body.append(chunk(ID_JPEG, b"\0" * 8))  # keeps the first chunk 8 bytes long
        body.append(chunk(ID_VQ, encode_frame(w, h, lambda x, y: ("vq8", 0))))
    if corrupt == "size-zero":
        body.append(info_chunk(0, 0))
    elif corrupt == "size-zero-height":
        body.append(info_chunk(256, 0))
    elif corrupt == "size-huge":
        body.append(info_chunk(1024, 1024))
    else:
        body.append(info_chunk(w, h))
    if corrupt == "short-codebook":
        body.append(chunk(ID_CODEBOOK, bytes(range(100)), 0))
    else:
        body.append(codebook_chunk(cells2, cells4, opts.codebook_arg))
    if opts.extra == "jpeg":
        body.append(chunk(ID_JPEG, b"\xAA" * 16))
    elif opts.extra == "hang":
        body.append(chunk(ID_HANG, b"", 0))
    elif opts.extra == "unknown":
        body.append(chunk(ID_UNKNOWN, b"\0" * 4))
    if corrupt == "sound-large":
        body.append(mono_chunk(tone(20000, opts.tone, 0)))
        t = tone(20000, opts.tone, 0)
        body.append(stereo_chunk(t, t))
    if corrupt == "payload-65536":
        t = tone(32768, opts.tone, 0)
        body.append(stereo_chunk(t, t))
    sound_at = 0
    frames_at = len(body)  # where the first frame's chunks begin
    dx, dy = opts.motion
    for n in range(opts.frames):
        pair = []
        if opts.sound != "none":
            count = SOUND_FRAMES_PER_VIDEO
            if opts.sound_bytes is not None:
                count = opts.sound_bytes if opts.sound == "mono" else opts.sound_bytes // 2
            t = tone(count, opts.tone, sound_at)
            sound_at += count
            pair.append(mono_chunk(t) if opts.sound == "mono" else stereo_chunk(t, tone(count, opts.tone * 2, sound_at - count)))
        arg = motion_arg(dx, dy) if kind in ("motion", "mixed") else 0
        if corrupt == "motion-outside":
            arg = motion_arg(-128, 127) if n % 2 else motion_arg(127, -128)
            frame = encode_frame(w, h, (lambda x, y: ("vq8", 0)) if n == 0 else
                                 (lambda x, y: ("split", [("motion", 0x00), ("motion", 0xFF)] * 2) if (x // 8) % 2
                                  else ("motion", 0xFF)))
        elif corrupt in ("odd-size", "odd-size-large"):
            # every frame writes every block, so both frame buffers see the edge
            frame = encode_frame(w, h, lambda x, y: ("vq8", 0))
        else:
            frame = encode_frame(w, h, video_block(kind, n, opts.motion))
        if len(frame) > MAX_PAYLOAD:
            raise SystemExit("mkroq: a %s frame of %d x %d needs %d bytes, more than one chunk holds" % (kind, w, h, len(frame)))
        if corrupt == "short-frame":
            frame = frame[: len(frame) // 2]
        pair.append(chunk(ID_VQ, frame, arg))
        if opts.packet:
            body.append(chunk(ID_PACKET, b"".join(pair), len(pair)))
        else:
            body.extend(pair)
        if n == 0 and corrupt:
            inner = chunk(ID_JPEG, b"\0" * 4)
            if corrupt == "chunk-size-huge":
                body.append(chunk(ID_JPEG, b"\0" * 16, size=MAX_PAYLOAD + 1))
            elif corrupt == "signature-chunk":
                body.append(chunk(SIGNATURE, b"\0" * 8))
            elif corrupt == "unknown-id":
                body.append(chunk(ID_UNKNOWN, b"\0" * 8))
            elif corrupt == "packet-overrun":
                body.append(chunk(ID_PACKET, inner + inner, 5))
            elif corrupt == "packet-inner-size":
                body.append(chunk(ID_PACKET, chunk(ID_JPEG, b"\0" * 4, size=5000) + inner, 2))
            elif corrupt == "packet-count-huge":
                body.append(chunk(ID_PACKET, inner, 65535))
    if opts.sound_first and opts.sound != "none" and not opts.packet:
        body.insert(0, body.pop(frames_at))
    body.append(chunk(ID_JPEG, b""))
    data = file_header(opts.fps) + b"".join(body)
    if corrupt == "first-size-huge":
        data = data[:8] + chunk(ID_INFO, b"", size=70000)[:8] + data[16:]
    return data


def tiny24():
    """Header and a size chunk: exactly 24 bytes, over at the first step."""
    return file_header() + info_chunk(256, 256)


def parse_pair(text, sep, count):
    parts = text.split(sep)
    if len(parts) != count:
        raise argparse.ArgumentTypeError("expected %d numbers separated by '%s'" % (count, sep))
    return tuple(int(p, 0) for p in parts)


def make_parser():
    p = argparse.ArgumentParser(description="RoQ fixture writer")
    p.add_argument("out", nargs="?")
    p.add_argument("--canned")
    p.add_argument("--list", action="store_true")
    p.add_argument("--size", type=lambda s: parse_pair(s, "x", 2), default=(256, 256))
    p.add_argument("--frames", type=int, default=30)
    p.add_argument("--fps", type=int, default=30)
    p.add_argument("--video", default="solid", choices=["solid", "checker", "motion", "sub4", "sub2", "mixed"])
    p.add_argument("--yuv", type=lambda s: parse_pair(s, ",", 3), default=(128, 128, 128))
    p.add_argument("--motion", type=lambda s: parse_pair(s, ",", 2), default=(1, 0))
    p.add_argument("--codebook-arg", type=lambda s: int(s, 0), default=None)
    p.add_argument("--sound", default="none", choices=["none", "mono", "stereo"])
    p.add_argument("--tone", type=float, default=440.0)
    p.add_argument("--sound-bytes", type=int, default=None)
    p.add_argument("--packet", action="store_true")
    p.add_argument("--sound-first", action="store_true")
    p.add_argument("--extra", choices=["jpeg", "hang", "unknown"], default=None)
    p.add_argument("--corrupt", choices=sorted(CORRUPTIONS), default=None)
    return p


CANNED = {
    "solid256.roq": [],
    "checker256.roq": ["--video", "checker"],
    "motion256.roq": ["--video", "motion", "--motion", "2,1"],
    "sub4_256.roq": ["--video", "sub4"],
    "sub2_256.roq": ["--video", "sub2"],
    "size512x256.roq": ["--size", "512x256", "--video", "checker"],
    "size512x128.roq": ["--size", "512x128", "--video", "motion"],
    "size320x240.roq": ["--size", "320x240", "--video", "checker"],
    "size512x512.roq": ["--size", "512x512", "--video", "mixed"],
    "tone_mono.roq": ["--sound", "mono"],
    "tone_stereo.roq": ["--sound", "stereo"],
    "packet.roq": ["--sound", "stereo", "--packet", "--frames", "10"],
    "end.roq": ["--frames", "5"],
    "demoend.roq": ["--frames", "5"],
}


def main(argv):
    parser = make_parser()
    opts = parser.parse_args(argv)
    if opts.list:
        print("canned: " + " ".join(sorted(CANNED)) + " tiny24.roq")
        for k in sorted(CORRUPTIONS):
            print("--corrupt %-18s %s" % (k, CORRUPTIONS[k]))
        return 0
    if opts.canned:
        os.makedirs(opts.canned, exist_ok=True)
        jobs = dict(CANNED)
        for k in CORRUPTIONS:
            jobs["corrupt_%s.roq" % k] = ["--corrupt", k, "--frames", "3"]
        for name, args in sorted(jobs.items()):
            with open(os.path.join(opts.canned, name), "wb") as f:
                f.write(build(parser.parse_args(args)))
        with open(os.path.join(opts.canned, "tiny24.roq"), "wb") as f:
            f.write(tiny24())
        return 0
    if not opts.out:
        parser.error("an output file or --canned DIR is needed")
    w, h = opts.size
    if w <= 0 or h <= 0 or w % 8 or h % 8 or w * h > 512 * 512:
        parser.error("--size must be multiples of 8, at most 512 x 512 pixels")
    with open(opts.out, "wb") as f:
        f.write(build(opts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
