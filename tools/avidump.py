#!/usr/bin/env python3
"""avidump.py: reads a video capture written by the engine and checks it.

Parses the RIFF tree of an AVI file the way the capture writer lays it out
(one video stream, optionally an empty 16-bit PCM audio stream, a "movi"
list of "00dc" chunks and an "idx1" index) and checks every header field,
every chunk, the "movi" size and every index entry. Any mismatch ends the
run with status 1 and one line "avidump: FILE: what is wrong".

Every read is bounds-checked: the file is outside data.

Usage: avidump.py FILE [--width W] [--height H] [--rate R] [--frames N]
                       [--mjpeg | --raw] [--audio | --no-audio]
                       [--audio-rate HZ] [--no-index] [--json]
                       [--extract DIR]
With --json a summary of the header and the frames is printed on success;
--extract writes every frame's payload to DIR/frameNNNNN.bin (.jpg with
motion JPEG). --no-index accepts (and then requires) a file closed without
its index: dwFlags 0x100 and no "idx1".
"""
import argparse
import json
import os
import struct
import sys

INT32_MAX = 2147483647
FLAG_HAS_INDEX = 0x10
FLAG_INTERLEAVED = 0x100
KEY_FRAME = 0x10


class AviError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data

    def need(self, at, n, what):
        if at < 0 or n < 0 or at + n > len(self.data):
            raise AviError("%s at offset %d runs past the end of the file (%d bytes)" % (what, at, len(self.data)))

    def tag(self, at, what):
        self.need(at, 4, what)
        return self.data[at:at + 4].decode("latin-1")

    def u32(self, at, what):
        self.need(at, 4, what)
        return struct.unpack_from("<I", self.data, at)[0]

    def i32(self, at, what):
        self.need(at, 4, what)
        return struct.unpack_from("<i", self.data, at)[0]

    def u16(self, at, what):
        self.need(at, 2, what)
        return struct.unpack_from("<H", self.data, at)[0]


def expect(what, got, want):
    if got != want:
        raise AviError("%s is %r, expected %r" % (what, got, want))


def check_tag(r, at, want, what):
    expect("%s (offset %d)" % (what, at), r.tag(at, what), want)


def padded_row(width):
    return (3 * width + 3) & ~3


def parse(data, opts):
    r = Reader(data)
    check_tag(r, 0, "RIFF", "RIFF tag")
    riff = r.u32(4, "RIFF size")
    if riff + 8 > len(data):
        raise AviError("file is cut short: the RIFF size says %d bytes, the file has %d" % (riff + 8, len(data)))
    expect("RIFF size", riff, len(data) - 8)
    check_tag(r, 8, "AVI ", "form type")
    check_tag(r, 12, "LIST", "header list tag")
    hdrl_size = r.u32(16, "header list size")
    if hdrl_size not in (192, 294):
        raise AviError("header list size is %d, expected 192 or 294" % hdrl_size)
    audio = hdrl_size == 294
    check_tag(r, 20, "hdrl", "header list type")

    # main header
    check_tag(r, 24, "avih", "main header tag")
    expect("avih size", r.u32(28, "avih size"), 56)
    h = {}
    h["dwMicroSecPerFrame"] = r.u32(32, "dwMicroSecPerFrame")
    h["dwMaxBytesPerSec"] = r.u32(36, "dwMaxBytesPerSec")
    expect("dwPaddingGranularity", r.u32(40, "dwPaddingGranularity"), 0)
    h["dwFlags"] = r.u32(44, "dwFlags")
    h["dwTotalFrames"] = r.u32(48, "dwTotalFrames")
    expect("dwInitialFrames", r.u32(52, "dwInitialFrames"), 0)
    expect("dwStreams", r.u32(56, "dwStreams"), 2 if audio else 1)
    h["dwStreams"] = 2 if audio else 1
    h["dwSuggestedBufferSize"] = r.u32(60, "dwSuggestedBufferSize")
    h["width"] = r.u32(64, "width")
    h["height"] = r.u32(68, "height")
    r.need(72, 16, "dwReserved")
    expect("dwReserved", data[72:88], bytes(16))

    # video stream
    check_tag(r, 88, "LIST", "video stream list tag")
    expect("video stream list size", r.u32(92, "video stream list size"), 116)
    check_tag(r, 96, "strl", "video stream list type")
    check_tag(r, 100, "strh", "video stream header tag")
    expect("video strh size", r.u32(104, "video strh size"), 56)
    check_tag(r, 108, "vids", "video stream type")
    handler = r.u32(112, "video handler")
    if handler not in (0, struct.unpack("<I", b"MJPG")[0]):
        raise AviError("video handler is 0x%08x, expected \"MJPG\" or 0" % handler)
    mjpeg = handler != 0
    h["motionJpeg"] = mjpeg
    r.need(116, 12, "video stream flags")
    expect("video stream dwFlags, wPriority, wLanguage, dwInitialFrames", data[116:128], bytes(12))
    expect("video dwScale", r.u32(128, "video dwScale"), 1)
    h["dwRate"] = r.u32(132, "video dwRate")
    expect("video dwStart", r.u32(136, "video dwStart"), 0)
    video_length = r.u32(140, "video dwLength")
    video_buffer = r.u32(144, "video dwSuggestedBufferSize")
    expect("video dwQuality", r.i32(148, "video dwQuality"), -1)
    expect("video dwSampleSize", r.u32(152, "video dwSampleSize"), 0)
    rect = tuple(r.u16(156 + 2 * i, "video frame rectangle") for i in range(4))
    expect("video frame rectangle", rect, (0, 0, h["width"] & 0xffff, h["height"] & 0xffff))
    check_tag(r, 164, "strf", "video format tag")
    expect("video strf size", r.u32(168, "video strf size"), 40)
    expect("biSize", r.u32(172, "biSize"), 40)
    expect("biWidth", r.u32(176, "biWidth"), h["width"])
    expect("biHeight", r.i32(180, "biHeight"), h["height"])
    expect("biPlanes", r.u16(184, "biPlanes"), 1)
    expect("biBitCount", r.u16(186, "biBitCount"), 24)
    expect("biCompression", r.u32(188, "biCompression"), handler)
    want_image = h["width"] * h["height"] if mjpeg else padded_row(h["width"]) * h["height"]
    expect("biSizeImage", r.u32(192, "biSizeImage"), want_image)
    r.need(196, 16, "bitmap info tail")
    expect("biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant", data[196:212], bytes(16))

    at = 212
    if audio:
        check_tag(r, 212, "LIST", "audio stream list tag")
        expect("audio stream list size", r.u32(216, "audio stream list size"), 94)
        check_tag(r, 220, "strl", "audio stream list type")
        check_tag(r, 224, "strh", "audio stream header tag")
        expect("audio strh size", r.u32(228, "audio strh size"), 56)
        check_tag(r, 232, "auds", "audio stream type")
        r.need(236, 16, "audio stream flags")
        expect("audio handler, dwFlags, wPriority, wLanguage, dwInitialFrames", data[236:252], bytes(16))
        scale = r.u32(252, "audio dwScale")
        rate = r.u32(256, "audio dwRate")
        expect("audio dwStart", r.u32(260, "audio dwStart"), 0)
        # no audio chunks are ever written: the stream is declared empty
        expect("audio dwLength", r.u32(264, "audio dwLength"), 0)
        expect("audio dwSuggestedBufferSize", r.u32(268, "audio dwSuggestedBufferSize"), 0)
        expect("audio dwQuality", r.i32(272, "audio dwQuality"), -1)
        expect("audio dwSampleSize", r.u32(276, "audio dwSampleSize"), scale)
        r.need(280, 8, "audio frame rectangle")
        expect("audio frame rectangle", data[280:288], bytes(8))
        check_tag(r, 288, "strf", "audio format tag")
        expect("audio strf size", r.u32(292, "audio strf size"), 18)
        expect("wFormatTag", r.u16(296, "wFormatTag"), 1)
        channels = r.u16(298, "nChannels")
        samples = r.u32(300, "nSamplesPerSec")
        expect("nAvgBytesPerSec", r.u32(304, "nAvgBytesPerSec"), rate)
        block = r.u16(308, "nBlockAlign")
        bits = r.u16(310, "wBitsPerSample")
        expect("cbSize", r.u16(312, "cbSize"), 0)
        expect("audio channels", channels, 2)
        expect("audio bits", bits, 16)
        expect("nBlockAlign", block, channels * bits // 8)
        expect("audio dwScale", scale, block)
        expect("audio dwRate", rate, block * samples)
        h["audio"] = {"rate": samples, "channels": channels, "bits": bits, "blockAlign": block,
                      "dwScale": scale, "dwRate": rate}
        at = 314
    else:
        h["audio"] = None
    h["moviOffset"] = at

    # movie list
    check_tag(r, at, "LIST", "movi list tag")
    movi_size = r.u32(at + 4, "movi list size")
    check_tag(r, at + 8, "movi", "movi list type")
    movi_end = at + 8 + movi_size
    if movi_size < 4 or movi_end > len(data):
        raise AviError("movi list size %d runs past the end of the file (%d bytes)" % (movi_size, len(data)))
    h["moviSize"] = movi_size
    frames = []
    pos = at + 12
    while pos < movi_end:
        check_tag(r, pos, "00dc", "frame chunk tag")
        size = r.u32(pos + 4, "frame chunk size")
        total = 8 + size + (size & 1)
        if pos + total > movi_end:
            raise AviError("frame chunk at offset %d (%d bytes) runs past the movi list's end %d" % (pos, size, movi_end))
        if size & 1 and data[pos + 8 + size] != 0:
            raise AviError("pad byte of the frame chunk at offset %d is not 0" % pos)
        frames.append((pos, size))
        pos += total
    expect("end of the last frame chunk", pos, movi_end)
    expect("dwTotalFrames (frame chunks found)", h["dwTotalFrames"], len(frames))
    largest = max((s for _, s in frames), default=0)
    expect("dwSuggestedBufferSize (largest frame)", h["dwSuggestedBufferSize"], largest)
    expect("video dwLength (frame chunks found)", video_length, len(frames))
    expect("video dwSuggestedBufferSize (largest frame)", video_buffer, largest)
    expect("dwMaxBytesPerSec", h["dwMaxBytesPerSec"], min(largest * h["dwRate"], INT32_MAX))
    if h["dwRate"] < 1:
        raise AviError("video dwRate is 0")
    # computed in single precision by the writer
    period = struct.unpack("<f", struct.pack("<f", 1000000.0 / h["dwRate"]))[0]
    expect("dwMicroSecPerFrame", h["dwMicroSecPerFrame"], int(period))
    if not mjpeg:
        for p, s in frames:
            expect("size of the uncompressed frame at offset %d" % p, s, want_image)

    # index
    if opts.no_index:
        expect("dwFlags", h["dwFlags"], FLAG_INTERLEAVED)
        expect("bytes after the movi list", len(data) - movi_end, 0)
        entries = []
    else:
        expect("dwFlags", h["dwFlags"], FLAG_HAS_INDEX | FLAG_INTERLEAVED)
        check_tag(r, movi_end, "idx1", "index tag")
        idx_size = r.u32(movi_end + 4, "index size")
        expect("index size", idx_size, 16 * len(frames))
        expect("end of the index (end of the file)", movi_end + 8 + idx_size, len(data))
        entries = []
        for i, (p, s) in enumerate(frames):
            e = movi_end + 8 + 16 * i
            check_tag(r, e, "00dc", "index entry %d tag" % i)
            expect("index entry %d flags" % i, r.u32(e + 4, "index flags"), KEY_FRAME)
            expect("index entry %d offset" % i, r.u32(e + 8, "index offset"), p - at - 8)
            expect("index entry %d size" % i, r.u32(e + 12, "index size"), s)
            entries.append(p - at - 8)
    h["frames"] = [{"offset": p, "size": s} for p, s in frames]
    h["indexOffsets"] = entries
    h["fileSize"] = len(data)
    return h


def check_expectations(h, opts):
    for name, key in (("width", "width"), ("height", "height"), ("rate", "dwRate"), ("frames", "dwTotalFrames")):
        want = getattr(opts, name)
        if want is not None:
            expect(key, h[key], want)
    if opts.mjpeg:
        expect("motion JPEG", h["motionJpeg"], True)
    if opts.raw:
        expect("motion JPEG", h["motionJpeg"], False)
    if opts.audio:
        expect("audio stream present", h["audio"] is not None, True)
    if opts.no_audio:
        expect("audio stream present", h["audio"] is not None, False)
    if opts.audio_rate is not None:
        if h["audio"] is None:
            raise AviError("no audio stream, expected one at %d Hz" % opts.audio_rate)
        expect("audio rate", h["audio"]["rate"], opts.audio_rate)


def main(argv):
    ap = argparse.ArgumentParser(description="Checks a video capture file.")
    ap.add_argument("file")
    ap.add_argument("--width", type=int)
    ap.add_argument("--height", type=int)
    ap.add_argument("--rate", type=int)
    ap.add_argument("--frames", type=int)
    kind = ap.add_mutually_exclusive_group()
    kind.add_argument("--mjpeg", action="store_true")
    kind.add_argument("--raw", action="store_true")
    sound = ap.add_mutually_exclusive_group()
    sound.add_argument("--audio", action="store_true")
    sound.add_argument("--no-audio", action="store_true")
    ap.add_argument("--audio-rate", type=int)
    ap.add_argument("--no-index", action="store_true")
    ap.add_argument("--json", action="store_true")
    ap.add_argument("--extract")
    opts = ap.parse_args(argv)
    try:
        with open(opts.file, "rb") as f:
            data = f.read()
    except OSError as e:
        print("avidump: %s: cannot read: %s" % (opts.file, e.strerror), file=sys.stderr)
        return 1
    try:
        h = parse(data, opts)
        check_expectations(h, opts)
    except AviError as e:
        print("avidump: %s: %s" % (opts.file, e), file=sys.stderr)
        return 1
    if opts.extract:
        os.makedirs(opts.extract, exist_ok=True)
        ext = "jpg" if h["motionJpeg"] else "bin"
        for i, fr in enumerate(h["frames"]):
            with open(os.path.join(opts.extract, "frame%05d.%s" % (i, ext)), "wb") as out:
                out.write(data[fr["offset"] + 8:fr["offset"] + 8 + fr["size"]])
    if opts.json:
        print(json.dumps(h, sort_keys=True))
    else:
        print("%s: %dx%d, %d frames at %d/s, %s, %s" % (
            opts.file, h["width"], h["height"], h["dwTotalFrames"], h["dwRate"],
            "motion JPEG" if h["motionJpeg"] else "uncompressed",
            "audio %d Hz" % h["audio"]["rate"] if h["audio"] else "no audio"))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
