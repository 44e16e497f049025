"""A generated room for the renderer's end-to-end tests of moving content:
a closed box of grey walls (one material) around an eye at EYE looking
along +x, and upright panels standing at x = PANEL_X, each a face with its
own material, texture coordinates and vertex normals. The window is
320x240 with a 90 degree field of view both ways, so a point's place on
screen follows from screen_point(); every fixture is written here or by
the project's tools (bspgen).

Also the image writers the panels' materials use: a TGA of any pattern."""
import os
import shutil
import struct
import subprocess
import tempfile

import renderer_harness as h

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")

WIDTH, HEIGHT = 320, 240
EYE = (-384, 0, 256)
PANEL_X = -128
WALL = (40, 40, 40)
WALL_MATERIAL = ("e2e/wall\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" %
                 " ".join("%.6f" % (v / 255.0) for v in WALL))


# The closed room -512..512 x -512..512 x 0..512 of these tests: six wall
# brushes, the splits and regions bspgen needs, and each wall's face corners
# half a unit inside its brush (+x, -x, +y, -y, top, floor).
_ROOM_BRUSHES = ["512 -512 -64 576 512 576", "-576 -512 -64 -512 512 576", "-576 512 -64 576 576 576",
                 "-576 -576 -64 576 -512 576", "-512 -512 512 512 512 576", "-512 -512 -64 512 512 0"]
_ROOM_SPLITS = ["split z 0\n", "split z 512\n", "split x -512\n", "split x 512\n", "split y -512\n",
                "split y 512\n", "region -512 -512 0 512 512 512 0 0\n", "region -1e6 -1e6 -1e6 1e6 1e6 1e6 -1 -1\n"]
_A, _B = 511.5, 0.5
ROOM_WALLS = [[(_A, -512, 0), (_A, 512, 0), (_A, 512, 512), (_A, -512, 512)],
              [(-_A, -512, 0), (-_A, 512, 0), (-_A, 512, 512), (-_A, -512, 512)],
              [(-512, _A, 0), (512, _A, 0), (512, _A, 512), (-512, _A, 512)],
              [(-512, -_A, 0), (512, -_A, 0), (512, -_A, 512), (-512, -_A, 512)],
              [(-512, -512, 512 - _B), (512, -512, 512 - _B), (512, 512, 512 - _B), (-512, 512, 512 - _B)],
              [(-512, -512, _B), (512, -512, _B), (512, 512, _B), (-512, 512, _B)]]


def room_brushes(materials):
    """bspgen lines of the room's six brushes (brush k of materials[k]) with
    its splits and regions; the wall faces (ROOM_WALLS) are the caller's."""
    return ["brush 0 %d %s\n" % (m, b) for m, b in zip(materials, _ROOM_BRUSHES)] + list(_ROOM_SPLITS)


def face(material, corners):
    """bspgen's line of a four-cornered face of one material."""
    return "face 0 %d 4 %s 6 0 1 2 0 2 3\n" % (material, " ".join("%g %g %g" % c for c in corners))


def screen_point(x, y, z):
    """Window pixel (from the top left) of a world point, for the eye at EYE
    looking along +x (world +y is the screen's left, +z its top)."""
    d = x - EYE[0]
    return (WIDTH / 2 - (y - EYE[1]) / d * WIDTH / 2, HEIGHT / 2 - (z - EYE[2]) / d * HEIGHT / 2)


class Panel:
    """An upright rectangle at x = PANEL_X from (y0, z0) to (y1, z1), y0 > y1
    so that it runs left to right on screen; texture coordinates (0, 0) at
    its top left and (1, 1) at its bottom right."""

    def __init__(self, material, y0, y1, z0, z1, normal=(-1, 0, 0)):
        self.material, self.y0, self.y1, self.z0, self.z1, self.normal = material, y0, y1, z0, z1, normal

    def point(self, s, t):
        """Screen pixel at texture coordinates (s, t) of the panel."""
        y = self.y0 + (self.y1 - self.y0) * s
        z = self.z1 + (self.z0 - self.z1) * t
        x, yy = screen_point(PANEL_X, y, z)
        return int(x), int(yy)


def description(materials, panels):
    """bspgen's text: the room's six brushes and faces (material 0), then one
    face per panel (materials 1..)."""
    lines = ["material e2e/wall 0 1\n"] + ["material %s 0 1\n" % m for m in materials]
    lines += room_brushes([0] * 6) + [face(0, w) for w in ROOM_WALLS]
    for p in panels:
        m = 1 + materials.index(p.material)
        corners = [(PANEL_X, p.y0, p.z1), (PANEL_X, p.y1, p.z1), (PANEL_X, p.y1, p.z0), (PANEL_X, p.y0, p.z0)]
        lines.append(face(m, corners))
        lines.append("texcoords 0 0 1 0 1 1 0 1\n")
        lines.append("normals" + (" %g %g %g" % p.normal) * 4 + "\n")
    return "".join(lines)


def write_tga(path, w, h, pixel):
    """An uncompressed 24-bit TGA; pixel(x, y) gives (r, g, b) with y from
    the top (the file stores the bottom row first)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    header = struct.pack("<BBBHHBHHHHBB", 0, 0, 2, 0, 0, 0, 0, 0, w, h, 24, 0)
    rows = []
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b = pixel(x, y)
            rows.append(bytes((b, g, r)))
    with open(path, "wb") as f:
        f.write(header + b"".join(rows))


class Room:
    """A temporary folder with the room's map (maps/room.bsp), the given
    images ({qpath: (w, h, pixel)}) and material text; home() gives a fresh
    home directory holding them and the shipped start-up content."""

    def __init__(self, materials_text, materials, panels, images):
        self.tmp = tempfile.mkdtemp(prefix="room-e2e-")
        self.files = os.path.join(self.tmp, "files")
        os.makedirs(os.path.join(self.files, "maps"))
        desc = os.path.join(self.tmp, "room.txt")
        with open(desc, "w") as f:
            f.write(description(materials, panels))
        subprocess.run([BSPGEN, desc, os.path.join(self.files, "maps", "room.bsp")], check=True, timeout=60)
        for qpath, (w, hgt, pixel) in images.items():
            write_tga(os.path.join(self.files, qpath), w, hgt, pixel)
        self.materials_text = WALL_MATERIAL + materials_text
        self.env = {"MESA_SHADER_CACHE_DIR": os.path.join(self.tmp, "mesa")}

    def home(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        h.seed_startup_images(home)
        shutil.copytree(self.files, home, dirs_exist_ok=True)
        with open(os.path.join(home, "scripts", "e2e.shader"), "w") as f:
            f.write(self.materials_text)
        return home

    def close(self):
        shutil.rmtree(self.tmp, ignore_errors=True)


def check_run(test, res):
    """The common verdict of a host run: it ended, with no error."""
    test.assertEqual(res.status, 0, res.out[-3000:])
    for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError"):
        test.assertNotIn(bad, res.out, res.out[-3000:])
    test.assertIn("world maps/room.bsp loaded\n", res.out)
