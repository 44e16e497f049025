#!/usr/bin/env python3
"""ogmdamage.py: damages an Ogg/Theora cinematic written by mkogm, for the
tests of the decoder's refusals. Every page it changes gets its CRC
recomputed, so only the damage asked for is in the file.

  ogmdamage.py IN OUT [--keep-pages N] [--vorbis-version V]
                      [--theora-fps-num N] [--theora-fps-den N]
                      [--theora-mb W,H]

--keep-pages N       keep the first N pages only (a cut file)
--vorbis-version V   the version field of the first Vorbis header packet
                     (behind its "vorbis" bytes); the decoder knows only 0
--theora-fps-num N   the frame-rate numerator of the Theora identification header
--theora-fps-den N   its denominator
--theora-mb W,H      its frame size in 16 x 16 macroblocks
Host tool; standard library only.
"""
import struct
import sys

OGG_CRC_POLY = 0x04C11DB7


def _crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ OGG_CRC_POLY) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table


CRC_TABLE = _crc_table()


def ogg_crc(data):
    """CRC-32, polynomial 0x04C11DB7, not reflected, initial value 0."""
    crc = 0
    for b in data:
        crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC_TABLE[((crc >> 24) ^ b) & 0xFF]
    return crc


def split_pages(data):
    pages, at = [], 0
    while at + 27 <= len(data):
        if data[at:at + 4] != b"OggS":
            raise SystemExit("ogmdamage: no page at byte %d" % at)
        nseg = data[at + 26]
        if at + 27 + nseg > len(data):
            raise SystemExit("ogmdamage: cut page header at byte %d" % at)
        body = sum(data[at + 27:at + 27 + nseg])
        end = at + 27 + nseg + body
        if end > len(data):
            raise SystemExit("ogmdamage: cut page body at byte %d" % at)
        pages.append(bytearray(data[at:end]))
        at = end
    return pages


def body_offset(page):
    return 27 + page[26]


def fix_crc(page):
    page[22:26] = b"\0\0\0\0"
    page[22:26] = struct.pack("<I", ogg_crc(bytes(page)))


def first_page_with(pages, magic):
    for p in pages:
        b = body_offset(p)
        if bytes(p[b:b + len(magic)]) == magic:
            return p, b
    raise SystemExit("ogmdamage: no page starts with %r" % magic)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1], "rb") as f:
        pages = split_pages(f.read())
    args = argv[3:]
    i = 0
    while i < len(args):
        opt = args[i]
        val = args[i + 1] if i + 1 < len(args) else None
        if val is None:
            raise SystemExit("ogmdamage: %s needs a value" % opt)
        if opt == "--keep-pages":
            pages = pages[:int(val)]
        elif opt == "--vorbis-version":
            p, b = first_page_with(pages, b"\x01vorbis")
            p[b + 7:b + 11] = struct.pack("<I", int(val))
            fix_crc(p)
        elif opt in ("--theora-fps-num", "--theora-fps-den", "--theora-mb"):
            p, b = first_page_with(pages, b"\x80theora")
            if opt == "--theora-fps-num":
                p[b + 22:b + 26] = struct.pack(">I", int(val))
            elif opt == "--theora-fps-den":
                p[b + 26:b + 30] = struct.pack(">I", int(val))
            else:
                w, h = (int(x) for x in val.split(","))
                p[b + 10:b + 14] = struct.pack(">HH", w, h)
            fix_crc(p)
        else:
            raise SystemExit("ogmdamage: unknown option %s" % opt)
        i += 2
    with open(argv[2], "wb") as f:
        for p in pages:
            f.write(p)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
