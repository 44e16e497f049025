"""Cinematics on the screen: the real engine with the real renderer library
under a private Xvfb (Mesa's software GL), checked by screenshots.
- Full-screen cinematics of one solid colour each (256 x 256, 320 x 240,
  512 x 256), held at their end, fill the window with the video's colour.
- A generated room whose far wall is half a "videoMap" material (a solid
  video) and half a constant colour, seen by the test cgame from the room's
  centre: the video's colour on its half, the constant on the other.
- A full-screen 64 x 64 Ogg/Theora video of eight colour bars, held at its
  end, shows each bar's colour across its eighth of the window.
Every RoQ video comes from tools/mkroq.py, the Ogg video from tools/mkogm and
the map from tools/bspgen. The
script runs against the plain build (CTest) and the sanitizer build
(tools/run-tests.sh, BR_BUILD_DIR=build-asan)."""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import client_harness  # noqa: E402
from harness import require  # noqa: E402
from client_harness import Client  # noqa: E402
from renderer_harness import SHIPPED_LIB, Xvfb, near, read_tga, until_shown  # noqa: E402

SOURCE = os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
MKROQ = os.path.join(SOURCE, "tools", "mkroq.py")
BUILD = os.environ.get("BR_PLAIN_BUILD_DIR") or os.environ.get("BR_BUILD_DIR", os.path.join(SOURCE, "build"))
MKOGM = os.path.join(BUILD, "tools", "mkogm")
# the writer's eight bars as Y, Cb, Cr, left to right
BARS_YUV = [(255, 128, 128), (226, 0, 149), (179, 171, 0), (150, 44, 21),
            (105, 212, 235), (76, 85, 255), (29, 255, 107), (0, 128, 128)]
BAR_TOL = 40  # lossy coding of the bars and the window's filtering
# Y, U, V of the videos and the colours they decode to
RED_YUV, RED = "81,90,240", (241, 13, 14)
GREEN_YUV, GREEN = "145,54,34", (13, 240, 14)
BLUE_YUV, BLUE = "41,240,110", (16, 13, 242)
WALL = (51, 153, 204)  # the constant half of the far wall: 0.2 0.6 0.8
TOL = 6
SCREEN = (640, 480)    # r_mode 3


def roq(*args):
    with tempfile.TemporaryDirectory(prefix="br-roq-") as d:
        path = os.path.join(d, "v.roq")
        subprocess.run([sys.executable, MKROQ, path] + list(args), check=True, capture_output=True, timeout=60)
        with open(path, "rb") as f:
            return f.read()


def ogm(*args):
    with tempfile.TemporaryDirectory(prefix="br-ogm-") as d:
        path = os.path.join(d, "v.ogm")
        subprocess.run([MKOGM, path] + list(args), check=True, capture_output=True, timeout=60)
        with open(path, "rb") as f:
            return f.read()


def yuv_to_rgb(y, u, v):
    """The engine's colour conversion of one pixel (the decoders' shared tables)."""
    def tab(i, k, c):
        x = 2 * i - 255
        return int(k * x + c)  # truncated toward zero

    yy = (y << 6) | (y >> 2)
    rgb = ((yy + tab(v, 45.364, 32)) >> 6, (yy + tab(u, -11.51248, 0) + tab(v, -23.35248, 32)) >> 6,
           (yy + tab(u, 57.204, 32)) >> 6)
    return tuple(min(255, max(0, c)) for c in rgb)


def quad(material, corners):
    return "face 0 %d 4 %s 6 0 1 2 0 2 3\n" % (material, " ".join("%g %g %g" % c for c in corners))


def room():
    """A closed box of 1024 units around the origin. The test cgame looks from the origin along +x
    (left is +y) with a 90 degree field of view, so the wall at x = 512 fills the view: its left half
    (y > 0) carries the video material (0), its right half the constant one (1)."""
    lines = ["material vid/screen 0 1\n", "material vid/plain 0 1\n"]
    lines += ["brush 0 1 512 -512 -512 576 512 512\n", "brush 0 1 -576 -512 -512 -512 512 512\n",
              "brush 0 1 -576 512 -512 576 576 512\n", "brush 0 1 -576 -576 -512 576 -512 512\n",
              "brush 0 1 -512 -512 512 512 512 576\n", "brush 0 1 -512 -512 -576 512 512 -512\n"]
    lines += ["region -512 -512 -512 512 512 512 0 0\n", "region -1e6 -1e6 -1e6 1e6 1e6 1e6 -1 -1\n"]
    a = 511.5
    # the video spans the whole of its half once (its texture is clamped to a black border)
    lines += [quad(0, [(a, 0, -512), (a, 512, -512), (a, 512, 512), (a, 0, 512)]), "texcoords 1 1 0 1 0 0 1 0\n",
              quad(1, [(a, -512, -512), (a, 0, -512), (a, 0, 512), (a, -512, 512)])]
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', "entity }\n"]
    return "".join(lines)


MATERIALS = ("vid/screen\n{\n\tcull none\n\t{\n\t\tvideoMap wall.roq\n\t}\n}\n"
             "vid/plain\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.2 0.6 0.8 )\n\t}\n}\n")


class CinematicsOnScreen(unittest.TestCase):
    def setUp(self):
        require("Xvfb", SHIPPED_LIB)
        self.original = client_harness.stub_path
        client_harness.stub_path = lambda v: SHIPPED_LIB if v == "real" else self.original(v)
        self.x = Xvfb().__enter__()

    def tearDown(self):
        self.x.__exit__(None, None, None)
        client_harness.stub_path = self.original

    def client(self, **kw):
        # Under the sanitizer the 32-bit address space is tight: the smallest client hunk and
        # few rasteriser threads leave room for the GL driver.
        env = {"DISPLAY": self.x.display, "SDL_VIDEODRIVER": "x11", "LIBGL_ALWAYS_SOFTWARE": "1",
               "MESA_SHADER_CACHE_DISABLE": "true", "LP_NUM_THREADS": "2"}
        sets = {"r_mode": "3", "r_fullscreen": "0", "cl_renderer": "GL3", "r_ignoreGLErrors": "0",
                "com_hunkMegs": "256", "tcg_view": "0 0 0 0 0"}  # the room's centre, not the player's eye
        sets.update(kw.pop("sets", {}))
        return Client(renderers={"GL3": "real"}, env=env, sets=sets, **kw)

    def screenshot(self, cl, name, shows=None):
        """A screenshot's pixels; with `shows`, the first of repeated ones whose pixels it accepts
        (or the last at the deadline): the engine draws the frame in its own time."""
        def take(attempt):
            return read_tga(cl.screenshot(name if attempt == 0 else "%s%d" % (name, attempt)))

        w, h, px = until_shown(take, lambda shot: shot[:2] == SCREEN and shows(shot[2])) if shows else take(0)
        self.assertEqual((w, h), SCREEN)
        return px

    def assert_clean(self, cl):
        for bad in ("DROP", "FATAL", "GL_INVALID", "Draw_StretchRaw"):
            self.assertNotIn(bad, cl.output, cl.output[-3000:])

    def test_full_screen_cinematics_show_their_colour(self):
        # (file, size, colour): sizes that are not powers of two are reduced, never refused
        cases = [("red.roq", "256x256", RED_YUV, RED), ("green.roq", "320x240", GREEN_YUV, GREEN),
                 ("blue.roq", "512x256", BLUE_YUV, BLUE)]
        files = {"video/" + n: roq("--size", size, "--yuv", yuv, "--frames", "3") for n, size, yuv, _ in cases}
        with self.client(files=files) as cl:
            cl.wait_for(r"^tui_init ingame=0$", timeout=60)
            for name, size, _, colour in cases:
                with self.subTest(video=name, size=size):
                    # held at its end ("1"): the frame stays for the screenshot; a new command
                    # replaces the video before
                    cl.command("cinematic %s 1" % name, r"trFMV::play\(\), playing %s" % name, timeout=30)
                    points = [(2, 2), (320, 240), (637, 477), (100, 400), (600, 50)]
                    px = self.screenshot(cl, name[:-4],
                                         lambda px: all(near(px(*p), colour, TOL) for p in points))
                    for p in points:
                        self.assertTrue(near(px(*p), colour, TOL), (p, px(*p)))
            self.assert_clean(cl)
            self.assertEqual(cl.quit(), 0)

    def test_an_ogg_video_of_colour_bars_shows_its_bars(self):
        require(MKOGM)
        files = {"video/bars.ogm": ogm("--bars", "--size", "64x64", "--frames", "10", "--channels", "1")}
        with self.client(files=files) as cl:
            cl.wait_for(r"^tui_init ingame=0$", timeout=60)
            # held at its end ("1"): the last frame stays for the screenshot
            cl.send("cinematic bars.ogm 1")
            w, h = SCREEN
            # (bar, point, colour) of every probe
            probes = [(i, (i * w // 8 + w // 16, y), yuv_to_rgb(*yuv))
                      for i, yuv in enumerate(BARS_YUV) for y in (h // 4, h // 2, 3 * h // 4)]
            px = self.screenshot(cl, "bars", lambda px: all(near(px(*p), want, BAR_TOL) for _, p, want in probes))
            colours = set()
            for i, p, want in probes:
                colours.add(want)
                self.assertTrue(near(px(*p), want, BAR_TOL), ("bar", i, p, px(*p), want))
            self.assertEqual(len(colours), 8)
            self.assert_clean(cl)
            self.assertEqual(cl.quit(), 0)

    def test_a_video_wall_shows_the_video_colour(self):
        desc = room()
        files = {"video/wall.roq": roq("--yuv", GREEN_YUV, "--frames", "30"), "scripts/vid.shader": MATERIALS}
        with self.client(files=files, maps={"vidroom": desc}) as cl:
            cl.wait_for(r"^tui_init ingame=0$", timeout=60)
            srv = cl.start_server(map="vidroom", maps={"vidroom": desc})
            srv.wait_spawn()
            cl.connect(srv, timeout=60)
            w, h = SCREEN
            video = [(w // 4, h // 2), (40, 40), (w // 2 - 20, h - 40)]
            constant = [(3 * w // 4, h // 2), (w - 40, 40), (w // 2 + 20, h - 40)]
            px = self.screenshot(cl, "wall", lambda px: all(near(px(*p), GREEN, TOL) for p in video)
                                 and all(near(px(*p), WALL, TOL) for p in constant))
            for p in video:
                self.assertTrue(near(px(*p), GREEN, TOL), ("video half", p, px(*p)))
            for p in constant:
                self.assertTrue(near(px(*p), WALL, TOL), ("constant half", p, px(*p)))
            self.assert_clean(cl)
            self.assertEqual(cl.quit(), 0)


if __name__ == "__main__":
    unittest.main()
