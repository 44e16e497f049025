"""The README's play command on the base folder the build makes: the real
engine and renderer under a private Xvfb (Mesa's software GL) at 640 x 480,
started from the build folder with fs_basepath at its base folder and
"+map arena", as a player would, with GL errors fatal (r_ignoreGLErrors 0).
- The client becomes active on the shipped map; the start builds every GLSL
  program and loads every start-up image, and no material of the map is
  defaulted or missing.
- Screenshots once the view has settled (r_gamma 1), as the engine starts
  and again after a vid_restart onto the forced ICD driver class: the lit
  floor and the far wall show their texture's mean times the map's
  lightmap light (lightMapping: diffuse x lightmap, the light shifted by
  the map's overbright bits), the sky the box face the eye looks at.
- With the map's lights as light passes (r_precomputedLighting 0) and
  shadow maps (cg_shadows 2) on the ICD class, on the deferred path and
  then on the forward path: the floor shows its texture lit by the sun
  alone (diffuse x N.L x the light's colour x the light scale; the shadow
  maps may darken it a little), the far wall, facing away from the sun and
  out of the other lights' reach, stays black, the sky is the box face,
  and the paths agree on the floor. Seen from above,
  the floor in the shelf's shadow is black, beside it sunlit. The deferred
  path without shadow maps (its light-volume pass, which reads the
  G-buffer's normals) gives the floor exactly and leaves the wall black.
- The console opens over the map and shows its text in the bitmap set.
- A second map loads, and quit ends the engine with status 0.
Expected values come from the files the build wrote (the image tool's
textures and sky faces) and the map's description (its lightmap light), so
they follow the content (the sun's colour and the renderer's default sun
direction, since the sky names none). Runs against the plain build (CTest) and the
sanitizer build (tools/run-tests.sh, BR_BUILD_DIR=build-asan)."""
import math
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, ENGINE, Engine, require  # noqa: E402
from renderer_harness import Xvfb, near, read_tga  # noqa: E402

SOURCE = os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
BUILD = os.path.abspath(BUILD_DIR)
BASE = os.path.join(BUILD, "base")
GAME = os.path.join(BASE, "main")
MAP_DESCRIPTION = os.path.join(SOURCE, "tools", "maps", "arena.txt")
SCREEN = (640, 480)
MAP_OVERBRIGHT_BITS = 2  # r_mapOverBrightBits' default; a window adds no display bits
TOL = 4
# a map load's sun direction when no material names a sun, and r_lightScale's default
SUN_DIRECTION = (0.45, 0.3, 0.9)
LIGHT_SCALE = 2.0
FLOOR_NORMAL = (0.0, 0.0, 1.0)  # the floor's flat normal map
LIGHT_PASS_SETS = {"r_glForceDriver": "icd", "r_deferredShading": "1", "r_precomputedLighting": "0",
                   "cg_shadows": "2"}
# small shadow maps: the sanitizer build's 32-bit address space is tight
for level in ("Ultra", "VeryHigh", "High", "Medium", "Low"):
    LIGHT_PASS_SETS["r_shadowMapSize" + level] = "128"
    LIGHT_PASS_SETS["r_shadowMapSizeSun" + level] = "512"  # the smallest a sun map may be
DEFERRED_IN_USE = "Deferred Shading enabled"
# With shadow maps the unshadowed floor compares its own depth in a filtered
# map: exponential shadow maps then give it a visibility a little below 1
# (measured 0.98), which this share bounds.
SHADOW_SELF_DARKENING = 0.05
# Looking straight down from (-100 -280 200), screen up along +x, right
# along -y, 0.6234 units of floor a pixel: the shelf (x 0..128,
# y -320..-192, 96 high) shades the floor from x -47.75 on (its edge moved
# by 95.5 / sun.z along the sun), so the first box lies in its shadow,
# the second in the sun beside it; the shelf itself lies off the screen.
DOWN_VIEW = "-100 -280 200 0 90"
DOWN_REGIONS = {"shelf's shadow": (260, 95, 350, 140), "sunlit": (260, 200, 350, 300)}
SHADOW_DARK = 8  # what light may leak into the shadow through the map's filtering
# Screen boxes (x0, y0, x1, y1) from the test game's spawn (-256 -160 25),
# eye 26 units higher, looking along +x with 90 x 73.74 degrees: the floor
# near the feet, the middle of the far wall (x = 512, z 0..256 on rows
# 155..261), and the sky above it, where the eye looks at the box's +x face.
REGIONS = {"floor": (160, 400, 480, 470), "wall": (180, 170, 340, 250), "sky": (260, 20, 380, 110)}
CONSOLE_ROWS = (0, 200)  # the console's lower edge lies below this, half the screen down
CONSOLE_DARKER = 10      # its translucent dark ground over the sky and walls
CONSOLE_TEXT_PIXELS = 500
START_WARNINGS = ("Couldn't load", "Couldn't compile", "R_InitImages: could not load", "could not find",
                  "DROP", "FATAL", "GL_INVALID", "ERROR")
CA_ACTIVE = 7
# the GLSL set the renderer builds: main texts as _vp/_fp pairs, and libraries
GLSL_MAIN = ("generic", "fogBrenth3", "forwardLighting", "lightMapping", "vertexLighting_DBS_world",
             "vertexLighting_DBS_entity", "geometricFill", "deferredLighting", "shadowFill", "reflection_CB",
             "skybox", "fogGlobal", "heatHaze", "screen", "portal", "toneMapping", "contrast", "cameraEffects",
             "blurX", "blurY", "debugShadowMap")
GLSL_LIBRARIES = ("vertexSkinning_vp", "vertexAnimation_vp", "deformVertexes_vp", "reliefMapping_fp")


def tga_mean(path):
    w, h, px = read_tga(path)
    s = [0, 0, 0]
    for y in range(h):
        for x in range(w):
            p = px(x, y)
            for c in range(3):
                s[c] += p[c]
    return tuple(v / (w * h) for v in s)


def lightmap_light():
    """The map's lightmap colour (its "lightmapfill" line) as the renderer
    loads it: shifted left by the overbright bits, scaled back into range by
    its largest channel when one overflows."""
    with open(MAP_DESCRIPTION) as f:
        m = re.search(r"^lightmapfill (\d+) (\d+) (\d+)$", f.read(), re.M)
    rgb = [int(v) << MAP_OVERBRIGHT_BITS for v in m.groups()]
    top = max(rgb)
    if top > 255:
        rgb = [v * 255 // top for v in rgb]
    return rgb


def expected_regions():
    light = lightmap_light()
    lit = lambda texture: tuple(t * l / 255.0 for t, l in zip(tga_mean(texture), light))  # noqa: E731
    return {"floor": lit(os.path.join(GAME, "textures", "arena", "floor.tga")),
            "wall": lit(os.path.join(GAME, "textures", "arena", "wall.tga")),
            "sky": tga_mean(os.path.join(GAME, "env", "arena_px.tga"))}


def sun_light():
    """The colour of the map's directional light (the light entity with
    "parallel" "1") as the renderer takes it: each channel clamped to 0..1."""
    with open(MAP_DESCRIPTION) as f:
        text = f.read()
    for block in re.findall(r"^entity \{$(.*?)^entity \}$", text, re.M | re.S):
        keys = dict(re.findall(r'^entity "(\S+)" "([^"]*)"$', block, re.M))
        if keys.get("classname") == "light" and keys.get("parallel") == "1":
            return [min(1.0, max(0.0, float(v))) for v in keys["_color"].split()]
    raise AssertionError("no directional light in " + MAP_DESCRIPTION)


def sun_lit(texture):
    """A surface facing up lit by the sun alone, unshadowed: per texel
    diffuse x N.L x the light's colour x the light scale, clamped to the
    frame buffer's range, averaged over the texture, on either path."""
    n = math.sqrt(sum(v * v for v in SUN_DIRECTION))
    nl = max(0.0, sum(a * b / n for a, b in zip(FLOOR_NORMAL, SUN_DIRECTION)))
    colour = sun_light()
    w, h, px = read_tga(texture)
    s = [0.0, 0.0, 0.0]
    for y in range(h):
        for x in range(w):
            p = px(x, y)
            for c in range(3):
                s[c] += min(255.0, p[c] * nl * colour[c] * LIGHT_SCALE)
    return tuple(v / (w * h) for v in s)


def expected_light_pass_regions():
    return {"floor": sun_lit(os.path.join(GAME, "textures", "arena", "floor.tga")),
            "wall": (0.0, 0.0, 0.0),
            "sky": tga_mean(os.path.join(GAME, "env", "arena_px.tga"))}


def region_mean(px, box):
    x0, y0, x1, y1 = box
    s = [0, 0, 0]
    for y in range(y0, y1):
        for x in range(x0, x1):
            p = px(x, y)
            for c in range(3):
                s[c] += p[c]
    n = (x1 - x0) * (y1 - y0)
    return tuple(v / n for v in s)


class ShippedFiles(unittest.TestCase):
    def test_the_glsl_set_is_complete_and_nothing_else(self):
        require(GAME)
        want = set("%s_%s.glsl" % (m, k) for m in GLSL_MAIN for k in ("vp", "fp"))
        want |= set(l + ".glsl" for l in GLSL_LIBRARIES)
        got = set(f for f in os.listdir(os.path.join(GAME, "glsl")) if f.endswith(".glsl"))
        self.assertEqual(len(want), 46)
        self.assertEqual(got, want)


class Player(Engine):
    """The engine started as the README says: from the build folder, whose
    renderer library it loads, on the build's base folder."""

    def _spawn(self, argv, environ, cwd):
        super()._spawn(argv, environ, BUILD)


class ShippedMap(unittest.TestCase):
    def setUp(self):
        require("Xvfb", GAME)
        self.x = Xvfb().__enter__()
        self.addCleanup(self.x.__exit__, None, None, None)
        self.home = tempfile.mkdtemp(prefix="br-shipped-")
        self.addCleanup(shutil.rmtree, self.home, True)
        # Under the sanitizer the 32-bit address space is tight: the smallest
        # client hunk and few rasteriser threads leave room for the GL driver.
        env = {"DISPLAY": self.x.display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
               "LIBGL_ALWAYS_SOFTWARE": "1", "MESA_SHADER_CACHE_DISABLE": "true", "LP_NUM_THREADS": "2"}
        self.env = env
        self.e = None

    def start(self, **extra):
        sets = {"r_mode": "3", "r_fullscreen": "0", "r_gamma": "1", "r_ignoreGLErrors": "0", "developer": "1",
                "com_hunkMegs": "256", "cl_motd": "0", "net_ip": "127.0.0.1", "com_watchdog": "0"}
        sets.update(extra)
        args = ["+nocurses"] + [w for k, v in sets.items() for w in ("+set", k, v)] + ["+map", "arena"]
        self.e = Player(args=args, base=BASE, home=self.home, dedicated=False, env=self.env,
                        engine=os.path.abspath(ENGINE))
        self.addCleanup(self.e.close)
        return self.e

    def settled(self, start=0, frames=5, timeout=120):
        """Waits for the test cgame's map and a few good snapshots after `start`."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(re.findall(r"tcg_snap num=\d+ ok=1", self.e.output[start:])) >= frames:
                return
            if self.e.proc.poll() is not None:
                break
            time.sleep(0.1)
        self.fail("no settled view; output:\n" + self.e.output[-4000:])

    def screenshot(self, name):
        start = len(self.e.output)
        self.e.send("screenshot " + name)
        self.e.wait_for("Wrote screenshots/", timeout=60, start=start)
        m = re.search(r"Wrote (screenshots/\S+\.tga)", self.e.output[start:])
        path = os.path.join(self.home, "main", m.group(1))
        deadline, size = time.time() + 20, -1
        while time.time() < deadline:  # written at the end of a frame
            now = os.path.getsize(path) if os.path.exists(path) else -1
            if now == size and size > 0:
                break
            size = now
            time.sleep(0.1)
        w, h, px = read_tga(path)
        self.assertEqual((w, h), SCREEN)
        return px

    def assert_regions(self, px, what, want=None):
        want = want or expected_regions()
        got = dict((name, region_mean(px, box)) for name, box in REGIONS.items())
        for name in REGIONS:
            self.assertTrue(near(got[name], want[name], TOL),
                            "%s: %s is %s, expected %s (all: %s)" % (what, name, got[name], want[name], got))
        return got

    def client_state(self):
        start = len(self.e.output)
        self.e.send("clientinfo")
        self.e.wait_for("state: ", start=start)
        return int(re.search(r"state: (\d+)", self.e.output[start:]).group(1))

    def assert_clean(self, text):
        for bad in START_WARNINGS:
            self.assertNotIn(bad, text, text[-4000:])

    def test_the_play_command_shows_the_shipped_map(self):
        e = self.start()
        e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
        self.settled()
        self.assertEqual(self.client_state(), CA_ACTIVE, e.output[-3000:])
        self.assert_clean(e.output)
        # the map's render data: the curved patch, the fog volume (and the
        # global slot), the light grid, and the omni, projected and directional lights
        for line in ("...loaded 8 faces, 1 meshes, 0 trisurfs", "2 fog volumes loaded", "light grid points created",
                     "...precaching 3 lights"):
            self.assertIn(line, e.output)

        # every material of the map, none defaulted
        start = len(e.output)
        e.send("shaderlist")
        e.wait_for("total shaders", timeout=30, start=start)
        listed = [l for l in e.output[start:].splitlines() if ": textures/arena/" in l]
        with open(MAP_DESCRIPTION) as f:
            names = re.findall(r"^material (\S+)", f.read(), re.M)
        for name in names:
            line = [l for l in listed if l.split(": ", 1)[1].split()[0] == name]
            self.assertEqual(len(line), 1, "%s in %s" % (name, listed))
            self.assertNotIn("(DEFAULTED)", line[0])

        plain = self.screenshot("plain")
        self.assert_regions(plain, "as it starts")

        # the ICD driver class after a restart of the window
        start = len(e.output)
        e.send("set r_glForceDriver icd", "vid_restart")
        e.wait_for("GL_RENDERER", timeout=120, start=start)
        self.settled(start)
        self.assert_regions(self.screenshot("icd"), "under the ICD class")
        self.assert_clean(e.output)

        # the console over the map: its translucent dark ground on the upper
        # part, the bitmap set's white glyphs on it (no console font is
        # shipped, so the bitmap set draws the text)
        e.send("toggleconsole", "echo shipped-console-line")
        e.wait_for("shipped-console-line", timeout=30)
        time.sleep(1.5)  # the console slides down
        px = self.screenshot("console")
        top = [px(x, y) for y in range(*CONSOLE_ROWS) for x in range(0, SCREEN[0], 2)]
        bare = [plain(x, y) for y in range(*CONSOLE_ROWS) for x in range(0, SCREEN[0], 2)]
        ground = [i for i, p in enumerate(top) if max(p) < 200]  # away from the glyphs
        brightness = lambda pixels: sum(sum(pixels[i]) for i in ground) / (3.0 * len(ground))  # noqa: E731
        self.assertLess(brightness(top), brightness(bare) - CONSOLE_DARKER,
                        "no console ground over the map: %g against %g" % (brightness(top), brightness(bare)))
        # nothing of the map up there is white: such pixels are the glyphs
        self.assertEqual(sum(1 for p in bare if min(p) > 200), 0)
        self.assertGreater(sum(1 for p in top if min(p) > 200), CONSOLE_TEXT_PIXELS, "no console text")
        e.send("toggleconsole")

        # a second map, then quit
        start = len(e.output)
        e.send("map tworooms")
        e.wait_for("tcg_map name=maps/tworooms.bsp", timeout=120, start=start)
        self.settled(start)
        self.assertEqual(self.client_state(), CA_ACTIVE, e.output[-3000:])
        for bad in ("DROP", "FATAL", "GL_INVALID"):
            self.assertNotIn(bad, e.output, e.output[-3000:])
        e.send("quit")
        self.assertEqual(e.wait(60), 0, e.output[-3000:])

    def assert_shadowed_regions(self, px, what, want):
        """As assert_regions, the floor allowed the shadow maps' darkening of
        an unshadowed receiver."""
        got = dict((name, region_mean(px, box)) for name, box in REGIONS.items())
        for name in REGIONS:
            low = [v * (1 - SHADOW_SELF_DARKENING) - TOL for v in want[name]]
            high = [v + TOL for v in want[name]]
            self.assertTrue(all(lo <= g <= hi for g, lo, hi in zip(got[name], low, high)),
                            "%s: %s is %s, expected %s less at most %g of it (all: %s)"
                            % (what, name, got[name], want[name], SHADOW_SELF_DARKENING, got))
        return got

    def assert_shelf_shadow(self, what, forward):
        """Looks down at the floor where the shelf's shadow falls: black
        there, the sun's light beside it."""
        start = len(self.e.output)
        self.e.send('set tcg_view "%s"' % DOWN_VIEW)
        self.settled(start)
        px = self.screenshot("down")
        got = dict((name, region_mean(px, box)) for name, box in DOWN_REGIONS.items())
        lit = sun_lit(os.path.join(GAME, "textures", "arena", "floor.tga"))
        self.assertTrue(all(v <= SHADOW_DARK for v in got["shelf's shadow"]), "%s: no shadow: %s" % (what, got))
        self.assertTrue(all(g >= v * (1 - SHADOW_SELF_DARKENING) - TOL and g <= v + TOL
                            for g, v in zip(got["sunlit"], lit)), "%s: %s, sunlit %s" % (what, got, lit))
        start = len(self.e.output)
        self.e.send('set tcg_view ""')
        self.settled(start)

    def test_the_map_lights_as_light_passes_with_shadow_maps(self):
        e = self.start(**LIGHT_PASS_SETS)
        e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
        self.settled()
        self.assertEqual(self.client_state(), CA_ACTIVE, e.output[-3000:])
        self.assert_clean(e.output)
        self.assertIn(DEFERRED_IN_USE, e.output)
        deferred = self.assert_shadowed_regions(self.screenshot("deferred"), "deferred, shadow maps",
                                                expected_light_pass_regions())
        self.assert_shelf_shadow("deferred", forward=False)

        # without shadow maps the deferred path lights the light's whole
        # volume from the G-buffer: the floor exactly on the formula, and
        # the far wall, its normal facing away from the sun, still dark
        start = len(e.output)
        e.send("set cg_shadows 1")
        self.settled(start)
        self.assert_regions(self.screenshot("deferred-volume"), "deferred, light volume",
                            expected_light_pass_regions())

        # the same start on the forward path (the setting is latched)
        start = len(e.output)
        e.send("set r_deferredShading 0", "set cg_shadows 2", "vid_restart")
        e.wait_for("GL_RENDERER", timeout=120, start=start)
        self.settled(start)
        self.assertNotIn(DEFERRED_IN_USE, e.output[start:])
        forward = self.assert_shadowed_regions(self.screenshot("forward"), "forward, shadow maps",
                                               expected_light_pass_regions())
        self.assert_shelf_shadow("forward", forward=True)
        # the paths agree on the floor
        self.assertTrue(near(forward["floor"], deferred["floor"], TOL),
                        "the paths disagree on the floor: forward %s, deferred %s" % (forward["floor"], deferred["floor"]))
        self.assert_clean(e.output)
        e.send("quit")
        self.assertEqual(e.wait(60), 0, e.output[-3000:])


if __name__ == "__main__":
    unittest.main(verbosity=2)
