"""The debug views drawn through the real renderer on the software GL under
Xvfb, with GL errors fatal (r_ignoreGLErrors 0), 640x480, on a grey room
written by tools/bspgen with a light grid, a dynamic light and a sprite:
- every frame of one run shows the same scene; each debug setting, in a
  frame of its own, changes the picture where its drawing lies, in the
  colours its view gives (VIEW_COLOURS): the BSP node view darkens the
  300 x 300 overview square at 20..320 x 90..390 (window pixels from the
  bottom left), the others draw their lines and boxes over the scene;
- frames without debug settings, before and after, are alike.
The entity boxes are those of a box model, the skeleton that of a
skeletal model's bind pose (both written by the project's model tools).
Cube probes and decal projectors have no source in this host scene; the
unit tests check only those views' early returns."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as rr

TOOLS = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools")
BSPGEN = os.path.join(TOOLS, "bspgen")

W, H = 640, 480
START = ["set r_mode -1", "set r_customwidth %d" % W, "set r_customheight %d" % H, "set r_ignoreGLErrors 0",
         "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
WALL = (180, 180, 180)
EYE = (-400, 0, 200)
# the overview square, top-down rows, a margin inside its border
SQUARE = (30, H - 380, 310, H - 100)
VIEWS = ["r_showLightTransforms", "r_showShadowLod", "r_showLightInteractions", "r_showEntityTransforms",
         "r_showSkeleton", "r_showLightScissors", "r_showLightGrid", "r_showBspNodes"]
MODELS = ["model models/box.md3", "model models/md5/body.md5mesh"]

RED, GREEN, BLUE, YELLOW, CYAN = (255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (0, 255, 255)
BLACK, WHITE, GREY = (0, 0, 0), (255, 255, 255), (128, 128, 128)
GRID_DIRECTED = (200, 40, 40)  # the room's light grid, as written by gridfill below


def color_shift(rgb, shift):
    """A map's lighting bytes shifted by the map's over-bright bits less the window's, scaled back
    into range by the brightest channel."""
    c = [v << shift for v in rgb]
    top = max(c)
    return tuple(v * 255 // top for v in c) if top > 255 else tuple(c)


# What each view draws, by colour; every pixel a view changes has one of its colours, and each
# colour named here shows. The settings are the defaults: no occlusion culling of lights or
# entities, the map's over-bright bits 2 against the window's 0 (START).
VIEW_COLOURS = {
    # every light in blue
    "r_showLightTransforms": [BLUE],
    # by shadow level: the omni light near the eye has level 0, which an omni light takes as 1
    "r_showShadowLod": [GREEN],
    # the lit faces' bounds in grey, the cubes at their origins in white
    "r_showLightInteractions": [GREY, WHITE],
    # the entities' bounds in blue, the cubes at their origins in white
    "r_showEntityTransforms": [BLUE, WHITE],
    # the skeleton's one bone of length (its second) in colour 17 of the colour table (1, 0.6, 0.1);
    # its bone names in white over the grey room (a grey wherever a glyph's edge blends)
    "r_showSkeleton": [(255, 153, 26)],
    # llvmpipe is classed Mesa, where no query colours apply: every rectangle white
    "r_showLightScissors": [WHITE],
    # arrows in the points' directed colour
    "r_showLightGrid": [color_shift(GRID_DIRECTED, 2)],
    # the overview's black square, the frustum's cyan sides, and every node in the visible set:
    # decision nodes yellow, leaves green (the frustum's far and near quads add blue and green)
    "r_showBspNodes": [BLACK, YELLOW, GREEN, CYAN, BLUE],
}
# colours each view must show at least once
VIEW_SHOWS = {"r_showBspNodes": [BLACK, YELLOW, GREEN, CYAN]}


def room():
    lines = ["material map/wall 0 1\n", "lightgrid\n", "gridfill 60 60 60 %d %d %d 45 90\n" % GRID_DIRECTED]
    lines += rr.room_brushes([0] * 6) + [rr.face(0, w) for w in rr.ROOM_WALLS]
    return "".join(lines)


MATERIAL = ("map/wall\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" %
            " ".join("%.6f" % (v / 255.0) for v in WALL))


def frame(name, settings=()):
    on = ["set %s 1" % s for s in settings]
    off = ["set %s 0" % s for s in settings]
    return on + ["begin", "view %g %g %g 0 0" % EYE, "light 1 1 300",
                 "place 1 -300 40 180", "place 2 -250 -60 150", "scene 0",
                 "cmd screenshot " + name, "end"] + off


class DebugViews(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="debug-e2e-")
        home = os.path.join(cls.tmp, "home")
        os.makedirs(os.path.join(home, "maps"))
        os.makedirs(os.path.join(home, "scripts"))
        os.makedirs(os.path.join(home, "models", "md5"))
        subprocess.run([os.path.join(TOOLS, "mkmodel"), "md3", os.path.join(home, "models", "box.md3")], check=True,
                       timeout=60)
        subprocess.run([os.path.join(TOOLS, "mkskel"), "md5mesh", os.path.join(home, "models", "md5", "body.md5mesh")],
                       check=True, timeout=60)
        desc = os.path.join(cls.tmp, "room.txt")
        with open(desc, "w") as f:
            f.write(room())
        subprocess.run([BSPGEN, desc, os.path.join(home, "maps", "room.bsp")], check=True, timeout=60)
        h.seed_startup_images(home)
        with open(os.path.join(home, "scripts", "debug.shader"), "w") as f:
            f.write(MATERIAL)
        frames = frame("base")
        for v in VIEWS:
            frames += frame(v, [v] if v != "r_showShadowLod" else [v, "r_showLightTransforms"])
        frames += frame("after")
        steps = START + MODELS + ["world maps/room.bsp", "endreg"] + frames + ["shutdown 1"]
        cls.res = h.run_host(steps, display=cls.x.display,
                             env={"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}, home=home)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def shot(self, name):
        self.assertEqual(self.res.status, 0, self.res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, self.res.out, self.res.out[-3000:])
        w, hgt, pixel = h.read_tga(self.res.path("screenshots/korvath-%s.tga" % name))
        self.assertEqual((w, hgt), (W, H))
        return pixel

    @staticmethod
    def changed(a, b, box=(0, 0, W, H), tol=24, step=2):
        x0, y0, x1, y1 = box
        return sum(1 for y in range(y0, y1, step) for x in range(x0, x1, step)
                   if max(abs(p - q) for p, q in zip(a(x, y), b(x, y))) > tol)

    def test_frames_without_debug_settings_are_alike(self):
        # the models placed by handle are the ones registered first
        self.assertIn("model models/box.md3 1\n", self.res.out)
        self.assertIn("model models/md5/body.md5mesh 2\n", self.res.out)
        base, after = self.shot("base"), self.shot("after")
        self.assertEqual(self.changed(base, after, tol=2), 0)
        # the scene itself: the grey room fills the middle
        self.assertTrue(h.near(base(W // 2, H // 2 - 60), WALL, 40), base(W // 2, H // 2 - 60))

    def test_each_view_draws_in_its_colours(self):
        base = self.shot("base")
        for v in VIEWS:
            with self.subTest(view=v):
                shot = self.shot(v)
                colours = VIEW_COLOURS[v]
                seen, stray = dict((c, 0) for c in colours), {}
                greys = n = 0
                for y in range(H):
                    for x in range(W):
                        p, q = base(x, y), shot(x, y)
                        if max(abs(a - b) for a, b in zip(p, q)) <= 24:
                            continue
                        n += 1
                        match = [c for c in colours if max(abs(a - b) for a, b in zip(q, c)) <= 8]
                        if match:
                            seen[match[0]] += 1
                        elif v == "r_showSkeleton" and max(q) - min(q) <= 4:
                            greys += 1  # the bone names
                        else:
                            stray[q] = stray.get(q, 0) + 1
                self.assertGreater(n, 40, "%s changed %d pixels" % (v, n))
                self.assertEqual(stray, {}, "%s: pixels in none of %s" % (v, colours))
                for c in VIEW_SHOWS.get(v, colours):
                    self.assertGreater(seen[c], 0, "%s draws nothing in %s: %s" % (v, c, seen))
                if v == "r_showSkeleton":
                    self.assertGreater(greys, 0, "no bone names")

    def test_the_node_view_draws_its_overview_square(self):
        base, nodes = self.shot("base"), self.shot("r_showBspNodes")
        x0, y0, x1, y1 = SQUARE
        inside = self.changed(base, nodes, SQUARE, tol=60)
        area = ((x1 - x0) // 2) * ((y1 - y0) // 2)
        # the black square under the node outlines: most of it darker
        self.assertGreater(inside, area // 2, "%d of %d" % (inside, area))
        mean = [0, 0, 0]
        for y in range(y0, y1, 2):
            for x in range(x0, x1, 2):
                for c, v in enumerate(nodes(x, y)):
                    mean[c] += v / area
        self.assertLess(max(mean), max(WALL) - 60, mean)
        # outside the square and away from the view's own node lines, the
        # middle of the far wall stays as it was
        self.assertTrue(h.near(nodes(W - 100, 60), base(W - 100, 60), 40))


if __name__ == "__main__":
    unittest.main()
