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
- The side walls with the lights as light passes without shadow maps,
  looked at from the room's middle line: the omni light's spot on the left
  wall on its formula (diffuse x N.L x colour x XY and Z falloff x the
  light scale), and the wall one spot diameter to either side, beyond the
  light's radius, black as without the light (forward and deferred); the
  projected light's spot on the right wall over the sun's light there, on
  the same formula with the light's frustum (forward).
- A second start of the play command on the home the first made, with the
  network on: no material defaulted (the flare and sun materials among
  them), no image or guide file missing.
- The console opens over the map and shows its text in the bitmap set.
- A second map loads, and quit ends the engine with status 0.
Expected values come from the files the build wrote (the image tool's
textures and sky faces) and the map's description (its lightmap light), so
they follow the content (the sun's colour and the renderer's default sun
direction, since the sky names none). Runs against the plain build (CTest) and the
sanitizer build (tools/run-tests.sh, BR_BUILD_DIR=build-asan)."""
import functools
import math
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR, ENGINE, Engine, require, stand_in_dialogs  # noqa: E402
from renderer_harness import Xvfb, near, read_tga, until_shown  # noqa: E402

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
# Views of the side walls from the room's middle line at x -300, the eye at
# the lights' height (z 128), 511.5 units from either wall: the left wall
# (y 511.5, facing -y, away from the sun) with the omni light 71.5 units in
# front of it, the right wall (y -511.5, facing +y, sunlit) with the
# projected light 111.5 units in front of it. Both lights sit on the view's
# axis, so their spots' middles lie at the screen's middle.
SIDE_VIEWS = {"left": "-300 0 128 90 0", "right": "-300 0 128 270 0"}
SIDE_DISTANCE = 511.5
SPOT_BOX = (314, 234, 326, 246)  # around the middle, symmetric about the wall courses' edge at z 128
SPOT_LIGHT = 15  # what a wall's own light adds at least to each channel there
# Left wall boxes one spot diameter (200 units) to either side of the omni
# light, outside its radius: where a repeating falloff image puts copies of
# its spot (the left box stops short of the -x wall's sunlit corner at
# x -512, screen column 187.5).
GHOST_BOXES = {"x -500": (195, 225, 230, 255), "x -100": (425, 225, 465, 255)}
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


def map_lights():
    """The keys of the map's light entities, in the description's order."""
    with open(MAP_DESCRIPTION) as f:
        text = f.read()
    lights = []
    for block in re.findall(r"^entity \{$(.*?)^entity \}$", text, re.M | re.S):
        keys = dict(re.findall(r'^entity "(\S+)" "([^"]*)"$', block, re.M))
        if keys.get("classname") == "light":
            lights.append(keys)
    return lights


def light_colour(keys):
    """A light's colour as the renderer takes it: each channel clamped to 0..1."""
    return [min(1.0, max(0.0, float(v))) for v in keys["_color"].split()]


def the_light(kind):
    """The map's one light of a kind: "omni", "projected" or "sun"."""
    for keys in map_lights():
        found = ("sun" if keys.get("parallel") == "1" else "projected" if "light_target" in keys else "omni")
        if found == kind:
            return keys
    raise AssertionError("no %s light in %s" % (kind, MAP_DESCRIPTION))


def sun_light():
    """The colour of the map's directional light (the light entity with
    "parallel" "1")."""
    return light_colour(the_light("sun"))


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


def vector(text):
    return [float(v) for v in text.split()]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def scaled(a, k):
    return [x * k for x in a]


def normalised(a):
    return scaled(a, 1.0 / math.sqrt(dot(a, a)))


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


@functools.lru_cache(maxsize=None)
def game_image(*path):
    return read_tga(os.path.join(GAME, *path))


class Sampler:
    """A light image looked up as its stage does, magnified on the walls:
    bilinear between the four nearest texels, 0 beyond the image (the
    falloff stages clamp to zero; the Z falloff's edge texels are 0 too)."""

    def __init__(self, name):
        self.w, self.h, self.px = game_image("lights", name)

    def texel(self, x, y):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return 0.0
        return self.px(x, y)[0] / 255.0

    def __call__(self, s, t):
        u, v = s * self.w - 0.5, t * self.h - 0.5
        x, y = math.floor(u), math.floor(v)
        fx, fy = u - x, v - y
        return ((1 - fx) * (1 - fy) * self.texel(x, y) + fx * (1 - fy) * self.texel(x + 1, y) +
                (1 - fx) * fy * self.texel(x, y + 1) + fx * fy * self.texel(x + 1, y + 1))


def omni_attenuation(keys, rel):
    """An omni light's XY and Z falloff at a point (relative to the light):
    its box of the light's radius mapped onto 0..1 on every axis."""
    r = float(keys["light"])
    s, t, z = (0.5 + c / (2 * r) for c in rel)
    return Sampler("defaultpointlight_xy.tga")(s, t) * Sampler("squarelight1a.tga")(z, 0.5)


def projected_attenuation(keys, rel):
    """A projected light's XY and Z falloff at a point (relative to the
    light, which starts at its origin): the frustum's planes through its
    target, right and up vectors, the falloff from the origin (0) to its
    end (1), the end being the target unless the light names one."""
    target, right, up = vector(keys["light_target"]), vector(keys["light_right"]), vector(keys["light_up"])
    end = vector(keys.get("light_end", keys["light_target"]))
    rl, ul = math.sqrt(dot(right, right)), math.sqrt(dot(up, up))
    n = normalised(cross(scaled(up, 1 / ul), scaled(right, 1 / rl)))
    d = dot(n, target)
    if d < 0:
        d, n = -d, scaled(n, -1)
    right, up = scaled(right, 0.5 * d / (rl * rl)), scaled(up, -0.5 * d / (ul * ul))
    p0 = [a + (0.5 - dot(right, target) / d) * b for a, b in zip(right, n)]
    p1 = [a + (0.5 - dot(up, target) / d) * b for a, b in zip(up, n)]
    w = dot(n, rel)
    if w <= 0:
        return 0.0
    s, t = 1 - dot(p0, rel) / w, 1 - dot(p1, rel) / w
    falloff = dot(end, rel) / dot(end, end)
    return Sampler("defaultprojectedlight_xy.tga")(s, t) * Sampler("squarelight1a.tga")(min(1.0, max(0.0, falloff)),
                                                                                       0.5)


def wall_shade(z):
    """The side walls' texel at height z: one repeat per 128 units downwards
    from the top, courses of 32 texels in two shades."""
    w, h, px = game_image("textures", "arena", "wall.tga")
    row = int((256 - z) * h / 128) % h
    return px(0, row)


def side_wall_expected(side, box, light=True):
    """The mean colour of a side-wall box: per pixel the wall point it
    shows (the view's 90 degrees across 640 pixels), lit by the light in
    front of that wall (its colour x N.L x falloff x the light scale) and,
    on the sunlit right wall, by the sun as on the floor; without the
    wall's own light when `light` is false."""
    yaw_right = 1 if side == "left" else -1  # screen right is +x looking along +y, -x along -y
    wall_y = SIDE_DISTANCE if side == "left" else -SIDE_DISTANCE
    normal = [0.0, -1.0, 0.0] if side == "left" else [0.0, 1.0, 0.0]
    keys = the_light("omni" if side == "left" else "projected")
    origin = vector(keys["origin"])
    colour = light_colour(keys) if light else [0.0, 0.0, 0.0]
    sun_nl = max(0.0, dot(normal, normalised(list(SUN_DIRECTION))))
    sun = sun_light()
    x0, y0, x1, y1 = box
    total = [0.0, 0.0, 0.0]
    for py in range(y0, y1):
        for px in range(x0, x1):
            across = (px + 0.5 - SCREEN[0] / 2) * SIDE_DISTANCE / (SCREEN[0] / 2)
            high = (SCREEN[1] / 2 - py - 0.5) * SIDE_DISTANCE / (SCREEN[0] / 2)
            point = [-300.0 + yaw_right * across, wall_y, 128.0 + high]
            rel = [p - o for p, o in zip(point, origin)]
            nl = max(0.0, dot(normal, normalised(scaled(rel, -1))))
            att = omni_attenuation(keys, rel) if side == "left" else projected_attenuation(keys, rel)
            shade = wall_shade(point[2])
            for c in range(3):
                total[c] += min(255.0, shade[c] * (colour[c] * nl * att + sun[c] * sun_nl) * LIGHT_SCALE)
    n = (x1 - x0) * (y1 - y0)
    return tuple(v / n for v in total)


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


def take_screenshot(engine, home, name):
    """Asks the running engine for a screenshot and reads it once written whole: (width, height, pixels)."""
    start = len(engine.output)
    engine.send("screenshot " + name)
    engine.wait_for("Wrote screenshots/", timeout=60, start=start)
    m = re.search(r"Wrote (screenshots/\S+\.tga)", engine.output[start:])
    path = os.path.join(home, "main", m.group(1))
    deadline, size = time.time() + 60, -1
    while time.time() < deadline:  # written at the end of a frame
        now = os.path.getsize(path) if os.path.exists(path) else -1
        if now == size and size > 0:
            break
        size = now
        time.sleep(0.1)
    return read_tga(path)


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
        dialogs = tempfile.mkdtemp(prefix="br-dialogs-")
        self.addCleanup(shutil.rmtree, dialogs, True)
        # Under the sanitizer the 32-bit address space is tight: the smallest
        # client hunk and few rasteriser threads leave room for the GL driver.
        env = {"DISPLAY": self.x.display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
               "LIBGL_ALWAYS_SOFTWARE": "1", "MESA_SHADER_CACHE_DISABLE": "true", "LP_NUM_THREADS": "2",
               "PATH": stand_in_dialogs(dialogs)}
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

    def screenshot(self, name, shows=None):
        """A screenshot's pixels; with `shows`, the first of repeated ones whose pixels it accepts
        (or the last at the deadline): the engine draws the frame in its own time."""
        def take(attempt):
            return take_screenshot(self.e, self.home, name if attempt == 0 else "%s%d" % (name, attempt))

        w, h, px = until_shown(take, lambda shot: shot[:2] == SCREEN and shows(shot[2])) if shows else take(0)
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
        bare = [plain(x, y) for y in range(*CONSOLE_ROWS) for x in range(0, SCREEN[0], 2)]

        def console_rows(px):
            top = [px(x, y) for y in range(*CONSOLE_ROWS) for x in range(0, SCREEN[0], 2)]
            ground = [i for i, p in enumerate(top) if max(p) < 200]  # away from the glyphs
            return top, ground

        def brightness(pixels, ground):
            return sum(sum(pixels[i]) for i in ground) / (3.0 * max(1, len(ground)))

        def down(px):
            top, ground = console_rows(px)
            return (brightness(top, ground) < brightness(bare, ground) - CONSOLE_DARKER
                    and sum(1 for p in top if min(p) > 200) > CONSOLE_TEXT_PIXELS)

        # the console slides down in its own time: until a screenshot shows it down
        px = self.screenshot("console", down)
        top, ground = console_rows(px)
        self.assertLess(brightness(top, ground), brightness(bare, ground) - CONSOLE_DARKER,
                        "no console ground over the map: %g against %g"
                        % (brightness(top, ground), brightness(bare, ground)))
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

    def test_a_later_start_on_the_same_home_misses_nothing(self):
        # a first start makes the home (its configuration and program cache), then the play
        # command starts again on it with the network on
        e = self.start()
        e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
        self.settled()
        e.send("quit")
        self.assertEqual(e.wait(60), 0, e.output[-3000:])
        self.assertTrue(os.path.isfile(os.path.join(self.home, "main", "autogen.cfg")))

        e = self.start(net_enabled="1")
        e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
        self.settled()
        start = len(e.output)
        e.send("shaderlist")
        e.wait_for("total shaders", timeout=30, start=start)
        listing = e.output[start:]
        for name in ("flareShader", "sun"):
            self.assertRegex(listing, r"(?m): %s$" % name)
        for missing in ("Couldn't find", "WARNING: no shader guide files found", "(DEFAULTED)"):
            self.assertNotIn(missing, e.output, e.output[-4000:])
        self.assert_clean(e.output)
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

    def look_at_side(self, side):
        start = len(self.e.output)
        self.e.send('set tcg_view "%s"' % SIDE_VIEWS[side])
        self.settled(start)
        return self.screenshot(side)

    def assert_spot(self, px, side, what):
        """The middle of a side wall's spot on its formula, which the wall's
        own light raises well above what the wall gets without it."""
        got, want = region_mean(px, SPOT_BOX), side_wall_expected(side, SPOT_BOX)
        unlit = side_wall_expected(side, SPOT_BOX, light=False)
        self.assertTrue(all(w - u > SPOT_LIGHT for w, u in zip(want, unlit)),
                        "%s: the %s wall's light adds nothing there: %s, without it %s" % (what, side, want, unlit))
        self.assertTrue(near(got, want, TOL), "%s: the %s wall's spot is %s, expected %s" % (what, side, got, want))

    def on_light_passes(self, check, deferred=True):
        """Runs check(what) on the map's lights as light passes without
        shadow maps: forward on the Mesa class, then, with `deferred`, on
        the deferred path's light volumes on the ICD class."""
        e = self.start(r_precomputedLighting="0", cg_shadows="1")
        e.wait_for("tcg_map name=maps/arena.bsp", timeout=120)
        self.settled()
        check("forward")
        if deferred:
            start = len(e.output)
            e.send("set r_glForceDriver icd", "set r_deferredShading 1", "vid_restart")
            e.wait_for("GL_RENDERER", timeout=120, start=start)
            self.settled(start)
            self.assertIn(DEFERRED_IN_USE, e.output[start:])
            check("deferred")
        self.assert_clean(e.output)
        e.send("quit")
        self.assertEqual(e.wait(60), 0, e.output[-3000:])

    def test_the_omni_light_lights_its_spot_and_nothing_beyond_its_radius(self):
        def check(what):
            px = self.look_at_side("left")
            self.assert_spot(px, "left", what)
            for name, box in GHOST_BOXES.items():
                got = region_mean(px, box)
                self.assertTrue(near(got, (0, 0, 0), TOL),
                                "%s: the left wall at %s, outside the omni light's radius, is %s" % (what, name, got))
        self.on_light_passes(check)

    def test_the_projected_light_lights_the_right_wall(self):
        self.on_light_passes(lambda what: self.assert_spot(self.look_at_side("right"), "right", what), deferred=False)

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
