"""Renderer behaviour the unit tests check in isolation, shown whole
through the real renderer on the software GL under Xvfb, with GL errors
fatal (r_ignoreGLErrors 0), 320x240, on maps written by tools/bspgen:
- heat haze: a haze quad in front of three coloured stripes A | B | C, its
  normal map shifting every sample 0.02 of the width (6.4 pixels) to the
  right. Inside the haze a pixel shows the stripe 6 pixels to its right,
  so the last pixels before the A/B edge show B. The haze ends where C
  begins: without the mask pass its last pixels show C; with the mask
  pass (r_heatHazeFix under the integrated class) a shift that leaves the
  haze is dropped and they show B, and the GL log holds the mask pass's
  markers. The Mesa class, which llvmpipe is classed by, draws no mask
  pass whatever r_heatHazeFix says;
- the sun's shadow maps on the deferred path (r_showShadowMaps 1, two
  splits, cg_shadows 3 whose maps hold the caster's window depth in every
  channel), on the sunlit map of sun_scene.py at 1024x768: each 200x200
  square shows its map as grey under the wire lines of the split's frustum
  (cyan, blue, green) and the light's own (yellow); where nothing was cast
  it is white (the cleared 1). The floor is a plane seen through an
  orthographic projection, so its grey is affine across the square, and a
  roof h above it lies h / sun_z nearer along the sun: the far roof shows
  in the last split as a patch darker than the floor by the floor's slope
  times that depth, in the map's own units (its size in the square gives
  the scale). No pixel outside the squares changes;
- a light pass through a portal, on the map of mirror_room.py with its +x
  wall lit by light passes alone: the portal's camera 512 units behind it
  gives the nested view the eye moved by the same offset, turned half a
  turn about its view axis (the camera's axes with the first two negated),
  so the portal's pixels are those of the direct view from there, turned:
  (x, y) shows the direct view's (319 - x, 239 - y), the light's falloff
  on the wall included; without the light they are black. So on the
  forward path and on the deferred one (integrated class), whose portal
  views now leave their picture to the outer view as well; the outer
  view's wall beside the portal, its eye inside the light's volume and the
  nested eye outside it, is lit as without the portal;
- debug views in a room of six coloured walls split in two at x = 0 (two
  leaves, so two cube probes at their centres), under the integrated
  class with r_dynamicBspOcclusionCulling 1: r_showCubeProbes draws no box
  before "buildcubemaps" and after it the nearest probe's 16-unit box in
  green and the second's in red where the probes stand; r_showBspNodes 4
  draws the nodes of 1 in the colours of the colour table their query
  numbers pick, 5 only the part of 1 that was queried this frame;
  r_showDecalProjectors draws a decal projector (the host's "decal" step,
  a cube of side 2r around its point) as blue lines along its box's edges;
  the same projector around a floor point marks an upward-facing floor
  panel with its material inside the cube's footprint and nowhere beyond
  (the room's own faces face away from the room and take no decal).
Each case is one host process of its own."""
import concurrent.futures
import math
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import mirror_room as mr
import renderer_room as rr
import sun_scene

TOOLS = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools")
W, H = 320, 240
TOL = 4
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
BAD = ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError")
WALL = (90, 90, 90)
EYE = (-384, 0, 256)  # looking along +x


def to_px(x, y):
    """Screen column of a world point at depth x, for the eye at EYE."""
    return W / 2 - y / (x - EYE[0]) * W / 2


def to_y(x, px):
    """The world y at depth x seen at screen column px."""
    return (W / 2 - px) * (x - EYE[0]) / (W / 2)


def material(name, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "%s\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (name, c)


def upright(material_index, x, y_left, y_right, z0, z1):
    return rr.face(material_index, [(x, y_left, z0), (x, y_right, z0), (x, y_right, z1), (x, y_left, z1)])


def room_lines(names):
    """The room of material 0 and the material lines of names (1..)."""
    lines = ["material %s 0 1\n" % n for n in ["map/wall"] + list(names)]
    return lines + rr.room_brushes([0] * 6) + [rr.face(0, w) for w in rr.ROOM_WALLS]


# ---- heat haze

STRIPES = {"A": (200, 40, 40), "B": (40, 200, 40), "C": (40, 40, 200)}
HAZE_X, HAZE_Y, HAZE_Z = -100, 100, (160, 352)
STRIPE_X = 0
HAZE_RIGHT = to_px(HAZE_X, -HAZE_Y)  # 216.3: where C begins
AB_EDGE = 140
SHIFT_PX = 0.02 * W
# rows well inside the haze
ROWS = (100, 140)
HAZE_MATERIALS = material("map/wall", WALL) + "".join(material("map/stripe" + k, c) for k, c in STRIPES.items()) + (
    "map/haze\n{\n\tcull none\n\tsort nearest\n\t{\n\t\tstage heathazeMap\n\t\tmap images/shiftnormal.tga\n"
    "\t\tdeformMagnitude 50\n\t}\n}\n")
# the normal map's x at 255 moves a sample +1 * the clamped 0.02, its y at
# 128 by a hundredth of a pixel
SHIFT_NORMAL = (255, 128, 255)


def haze_description():
    ab, bc = to_y(STRIPE_X, AB_EDGE), to_y(STRIPE_X, HAZE_RIGHT)
    lines = room_lines(["map/stripeA", "map/stripeB", "map/stripeC", "map/haze"])
    lines += [upright(1, STRIPE_X, 300, ab, 60, 460), upright(2, STRIPE_X, ab, bc, 60, 460),
              upright(3, STRIPE_X, bc, -300, 60, 460),
              upright(4, HAZE_X, HAZE_Y, -HAZE_Y, HAZE_Z[0], HAZE_Z[1])]
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', 'entity }\n']
    return "".join(lines)


HAZE_FRAMES = ["set r_logFile 1", "begin", "view %g %g %g 0 0" % EYE, "scene 0", "cmd screenshot haze", "end",
               "set r_logFile 0", "shutdown 1"]
HAZE_CASES = {
    "icd-fix": ["set r_glForceDriver icd", "set r_heatHazeFix 1"],
    "icd-nofix": ["set r_glForceDriver icd", "set r_heatHazeFix 0"],
    "mesa-fix": ["set r_heatHazeFix 1"],
}


# ---- the deferred shadow-map overlay

MAPS_SPLITS = 1
MAPS_START = ["set r_mode -1", "set r_customwidth %d" % sun_scene.WIDTH, "set r_customheight %d" % sun_scene.HEIGHT,
              "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "set r_glForceDriver icd",
              "set r_deferredShading 1", "set cg_shadows 3", "set r_parallelShadowSplits %d" % MAPS_SPLITS,
              "set r_shadowMapSizeSunUltra 256"] + [
    "set r_shadowMapSizeSun%s 512" % n for n in ("VeryHigh", "High", "Medium", "Low")] + [
    "set r_shadowMapSize%s 64" % n for n in ("Ultra", "VeryHigh", "High", "Medium", "Low")] + \
    sun_scene.SPLIT_SETTINGS + ["api 10", "register", "world maps/sun.bsp", "endreg"]
MAP_SIDE, MAP_STEP, MAP_BOTTOM = 200, 205, 70
WIRE = {(0, 255, 255), (0, 0, 255), (0, 255, 0), (255, 255, 0)}


def sun_frames(name):
    eye, yaw, pitch = sun_scene.NEAR_VIEW
    steps = []
    for i in range(2):
        steps += ["begin", "view %g %g %g %g %g" % (eye + (yaw, pitch)), "scene 0"]
        steps += ["cmd screenshot " + name] if i else []
        steps.append("end")
    return steps


MAPS_STEPS = MAPS_START + sun_frames("base") + ["set r_showShadowMaps 1"] + sun_frames("maps") + [
    "set r_showShadowMaps 0", "shutdown 1"]


# ---- a light pass through a portal

PORTAL_START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_gamma 1", "set r_overBrightBits 0",
                "set r_precomputedLighting 0", "set r_forceAmbient 0", "api 10", "register", "world maps/mirrors.bsp",
                "endreg"]
PORTAL_EYE, PORTAL_CAMERA = (100, 0, 256), (-256, 0, 256)
# the nested view's eye: the camera plus the eye's offset from the portal, turned
NESTED_EYE = (PORTAL_CAMERA[0] - (mr.PORTAL_X - PORTAL_EYE[0]), 0, 256)
# a light whose volume holds neither eye, and one whose volume holds the
# outer view's eye (but not the nested one's)
PORTAL_LIGHT = "lightat 480 -150 420 300"
INSIDE_LIGHT = "lightat 480 150 420 500"
# inside the portal's picture, clear of the mirror and the portal that the
# nested view sees
PORTAL_BOX = (96, 88, 140, 150)
PORTAL_MATERIALS = ("map/wall0\n{\n\tcull none\n\tdiffuseMap images/white.tga\n}\n" +
                    "".join(mr._wall_material(i, c) for i, c in enumerate(mr.WALLS) if i) +
                    "".join(mr._view_material(m, "mirror") for m in (mr.GRID_MATERIAL, mr.BACK_MATERIAL,
                                                                      mr.FACE_MATERIAL, mr.MODEL_MATERIAL)) +
                    mr._view_material(mr.PORTAL_MATERIAL, "portal 4096"))


def portal_steps(eye, light, portal=True):
    return PORTAL_START + ["begin", "view %g %g %g 0" % eye] + (
        ["portal %g %g %g %g %g %g 0" % (mr.PORTAL_ORIGIN + PORTAL_CAMERA)] if portal else []) + (
        [light] if light else []) + ["scene 0", "cmd screenshot shot", "end", "shutdown 1"]


PORTAL_CASES = {"portal-lit": portal_steps(PORTAL_EYE, PORTAL_LIGHT), "portal-dark": portal_steps(PORTAL_EYE, None),
                "direct-lit": portal_steps(NESTED_EYE, PORTAL_LIGHT, portal=False),
                "portal-inside": portal_steps(PORTAL_EYE, INSIDE_LIGHT),
                "main-inside": portal_steps(PORTAL_EYE, INSIDE_LIGHT, portal=False)}
# the main view's wall left of the portal, lit from inside the light's volume
MAIN_BOX = (10, 100, 90, 140)
DEFERRED = ["set r_glForceDriver icd", "set r_deferredShading 1"]
PORTAL_CASES.update({"deferred-" + k: DEFERRED + v for k, v in PORTAL_CASES.items()})


# ---- debug views

VIEW_WALLS = [(204, 41, 41), (41, 204, 41), (41, 41, 204), (204, 204, 41), (41, 204, 204), (204, 41, 204)]
DECAL_COLOUR = (250, 250, 250)
VIEW_MATERIALS = "".join(material("map/wall%d" % i, c) for i, c in enumerate(VIEW_WALLS)) + material(
    "map/decal", DECAL_COLOUR)
FLOOR_PANEL = (-448, -256, 0, 256)
# a projector around a floor point: its cube reaches 64 units each way
FLOOR_DECAL_AT, FLOOR_DECAL_R = (-200, 0, 40), 64
FLOOR_EYE, FLOOR_PITCH = (-384, 0, 256), 30
VIEW_EYE = (-480, 100, 256)
PROBES = [(-256, 0, 256), (256, 0, 256)]  # the leaves' centres, nearest first
DECAL_EYE, DECAL_AT, DECAL_R = (-384, 0, 256), (0, 0, 256), 64
# the colour table the node view's fourth variant picks from, as bytes
COLOR_TABLE = [(0.2, 0.2, 0.2), (1, 0, 0), (0, 1, 0), (1, 1, 0), (0, 0, 1), (0, 1, 1), (1, 0, 1), (1, 1, 1),
               (1, 0.5, 0), (0.5, 0.5, 0.5), (0.75, 0.75, 0.75), (0.75, 0.75, 0.75), (0, 0.5, 0), (0.5, 0.5, 0),
               (0, 0, 0.5), (0.5, 0, 0), (0.5, 0.25, 0), (1, 0.6, 0.1), (0, 0.5, 0.5), (0.5, 0, 0.5), (0, 0.5, 1),
               (0.5, 0, 1), (0.2, 0.6, 0.8), (0.8, 1, 0.8), (0, 0.4, 0.2), (1, 0, 0.2), (0.7, 0.1, 0.1),
               (0.6, 0.2, 0), (0.8, 0.6, 0.2), (0.6, 0.6, 0.2), (1, 1, 0.75), (1, 1, 0.5)]
# what the node view draws besides nodes: the overview's black, the frustum's lines
NOT_NODES = {(0, 0, 0), (0, 255, 255), (0, 0, 255)}


def views_description():
    lines = ["material map/wall%d 0 1\n" % i for i in range(6)] + rr.room_brushes(range(6)) + ["split x 0\n"]
    lines += [rr.face(i, w) for i, w in enumerate(rr.ROOM_WALLS)]
    # a floor panel facing up (the room's own floor faces down), to take decals
    x0, y0, x1, y1 = FLOOR_PANEL
    lines.append(rr.face(5, [(x0, y0, 1), (x0, y1, 1), (x1, y1, 1), (x1, y0, 1)]))
    return "".join(lines)


def view_frame(name, eye, extra=()):
    return ["begin", "view %g %g %g 0" % eye] + list(extra) + ["scene 0", "cmd screenshot " + name, "end"]


VIEW_STEPS = ["set r_glForceDriver icd", "set r_dynamicBspOcclusionCulling 1"] + START + [
    "world maps/views.bsp", "endreg"] + view_frame("warm", VIEW_EYE) + view_frame("base", VIEW_EYE) + [
    "set r_showBspNodes 1"] + view_frame("nodes1", VIEW_EYE) + ["set r_showBspNodes 4"] + view_frame(
    "nodes4", VIEW_EYE) + ["set r_showBspNodes 5"] + view_frame("nodes5", VIEW_EYE) + ["set r_showBspNodes 0"] + \
    view_frame("decal-off", DECAL_EYE, ["decal map/wall0 %g %g %g %g" % (DECAL_AT + (DECAL_R,))]) + [
    "set r_showDecalProjectors 1"] + view_frame("decal", DECAL_EYE, ["decal map/wall0 %g %g %g %g" % (
        DECAL_AT + (DECAL_R,))]) + ["set r_showDecalProjectors 0"] + [
    "begin", "view %g %g %g 0 %g" % (FLOOR_EYE + (FLOOR_PITCH,)),
    "decal map/decal %g %g %g %g" % (FLOOR_DECAL_AT + (FLOOR_DECAL_R,)), "scene 0", "cmd screenshot decal-floor",
    "end"] + view_frame("cubes-base", VIEW_EYE) + ["set r_showCubeProbes 1"] + view_frame(
    "cubes-before", VIEW_EYE) + ["cmd buildcubemaps"] + view_frame("cubes", VIEW_EYE) + [
    "set r_showCubeProbes 0", "shutdown 1"]


def affine_fit(points):
    """Least squares of v = a + b x + c y over (x, y, v) points: (a, b, c)."""
    m = [[0.0] * 4 for _ in range(3)]
    for x, y, v in points:
        row = (1.0, x, y)
        for i in range(3):
            for j in range(3):
                m[i][j] += row[i] * row[j]
            m[i][3] += row[i] * v
    for i in range(3):
        pivot = max(range(i, 3), key=lambda r: abs(m[r][i]))
        m[i], m[pivot] = m[pivot], m[i]
        for r in range(3):
            if r != i:
                f = m[r][i] / m[i][i]
                m[r] = [a - f * b for a, b in zip(m[r], m[i])]
    return [m[i][3] / m[i][i] for i in range(3)]


class Shown(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="shown-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        for name, text in (("haze", haze_description()), ("sun", sun_scene.description()),
                           ("mirrors", mr.description()), ("views", views_description())):
            desc = os.path.join(cls.tmp, name + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            subprocess.run([os.path.join(TOOLS, "bspgen"), desc, os.path.join(cls.files, "maps", name + ".bsp")],
                           check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "shiftnormal.tga"), 8, 8, SHIFT_NORMAL)
        h.write_flat_tga(os.path.join(cls.files, "images", "sungrey.tga"), 8, 8, sun_scene.DIFFUSE)
        h.write_flat_tga(os.path.join(cls.files, "images", "white.tga"), 8, 8, (255, 255, 255))
        jobs = {"haze-" + k: (settings + START + ["world maps/haze.bsp", "endreg"] + HAZE_FRAMES, HAZE_MATERIALS)
                for k, settings in HAZE_CASES.items()}
        jobs["maps"] = (MAPS_STEPS, sun_scene.MATERIALS)
        jobs.update({name: (steps, PORTAL_MATERIALS) for name, steps in PORTAL_CASES.items()})
        jobs["views"] = (VIEW_STEPS, VIEW_MATERIALS)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(cls.run_case, name, steps, text) for name, (steps, text) in jobs.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_case(cls, name, steps, materials):
        home = h.scene_home(cls.tmp, cls.files, "shown.shader", materials)
        return h.run_host_marked(steps, os.path.join(cls.tmp, "markers-%s.txt" % name),
                                 display=cls.x.display, env=cls.env, home=home)

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in BAD:
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn(" loaded\n", res.out)
        return res

    def shot(self, name, shot, size=(W, H)):
        w, hgt, pixel = h.read_tga(self.run_of(name).path("screenshots/korvath-%s.tga" % shot))
        self.assertEqual((w, hgt), size)
        return pixel

    def assert_band(self, pixel, x0, x1, want, what):
        got = h.region_mean(pixel, (x0, ROWS[0], x1, ROWS[1]))
        self.assertTrue(h.near(got, want, TOL), "%s: columns %d..%d show %s, expected %s" % (what, x0, x1 - 1, got,
                                                                                            want))

    # ---- heat haze

    def test_heat_haze_shifts_its_samples_and_the_mask_keeps_them_inside(self):
        right = int(HAZE_RIGHT)  # the first column of C
        last = int(SHIFT_PX)     # columns before an edge that sample past it
        for case, edge_shows in (("haze-icd-fix", "B"), ("haze-icd-nofix", "C"), ("haze-mesa-fix", "C")):
            pixel = self.shot(case, "haze")
            # unshifted stripes outside the haze
            self.assert_band(pixel, 60, 90, STRIPES["A"], case)
            self.assert_band(pixel, 225, 260, STRIPES["C"], case)
            # inside: A, then B from 6 columns before the A/B edge
            self.assert_band(pixel, 112, AB_EDGE - last - 1, STRIPES["A"], case)
            self.assert_band(pixel, AB_EDGE - last + 1, AB_EDGE - 1, STRIPES["B"], case)
            self.assert_band(pixel, 150, right - last - 1, STRIPES["B"], case)
            # the haze's last columns: C shifted in, or B where the mask drops the shift
            self.assert_band(pixel, right - last + 1, right - 1, STRIPES[edge_shows], case)

    def test_the_mask_pass_is_logged_only_under_the_integrated_class_with_the_fix(self):
        for case, masked in (("haze-icd-fix", True), ("haze-icd-nofix", False), ("haze-mesa-fix", False)):
            markers = self.run_of(case).markers
            self.assertIn("--- Render_heatHaze ---\n", markers, case)
            for m in ("--- HEATHAZE FIX BEGIN ---\n", "--- HEATHAZE FIX END ---\n"):
                self.assertEqual(m in markers, masked, "%s: %s" % (case, m))
            if masked:
                begin = markers.index("--- HEATHAZE FIX BEGIN ---\n")
                self.assertLess(markers.index("--- Render_heatHaze ---\n"), begin)
                self.assertLess(begin, markers.index("--- HEATHAZE FIX END ---\n"))


    # ---- the deferred shadow-map overlay

    def maps_shots(self):
        size = (sun_scene.WIDTH, sun_scene.HEIGHT)
        self.assertIn("Deferred Shading enabled\n", self.run_of("maps").out)
        return self.shot("maps", "base", size), self.shot("maps", "maps", size)

    @staticmethod
    def square(split):
        """The square's pixels, top-down rows: (x0, y0) of its top left corner."""
        return MAP_STEP * split, sun_scene.HEIGHT - MAP_BOTTOM - MAP_SIDE

    def square_values(self, pixel, split):
        """{(x, y) in the square: its grey, or None for a wire pixel}; a pixel
        neither grey nor a wire colour fails."""
        x0, y0 = self.square(split)
        values, stray = {}, 0
        for y in range(MAP_SIDE):
            for x in range(MAP_SIDE):
                c = pixel(x0 + x, y0 + y)
                if max(c) - min(c) <= 1:
                    values[(x, y)] = c[0]
                else:
                    values[(x, y)] = None
                    stray += c not in WIRE
        self.assertEqual(stray, 0, "split %d: %d pixels neither grey nor a wire colour" % (split, stray))
        return values

    @staticmethod
    def floor_fit(values):
        """The affine fit of the map's inner texels (grey below white, away
        from wires and the cleared part) with the outliers left out, and every
        inner texel's residual."""
        inner = [(x, y, v) for (x, y), v in values.items() if v is not None and v < 255 and all(
            values.get((x + dx, y + dy)) is not None and values[(x + dx, y + dy)] < 255
            for dx in (-2, 0, 2) for dy in (-2, 0, 2))]
        kept = inner
        for _ in range(4):
            a, b, c = affine_fit(kept)
            residuals = [(x, y, v - (a + b * x + c * y)) for x, y, v in inner]
            kept = [(x, y, v) for (x, y, v), (_, _, r) in zip(inner, residuals) if abs(r) <= 3]
        return (a, b, c), inner, kept, residuals

    def test_the_overlay_draws_only_its_squares(self):
        base, maps = self.maps_shots()
        inside = set()
        for k in range(MAPS_SPLITS + 1):
            x0, y0 = self.square(k)
            inside |= {(x, y) for y in range(y0, y0 + MAP_SIDE) for x in range(x0, x0 + MAP_SIDE)}
        changed = sum(1 for y in range(0, sun_scene.HEIGHT, 2) for x in range(0, sun_scene.WIDTH, 2)
                      if (x, y) not in inside and base(x, y) != maps(x, y))
        self.assertEqual(changed, 0)

    def test_each_square_shows_its_map_as_an_affine_floor_under_wire_lines(self):
        _, maps = self.maps_shots()
        for k in range(MAPS_SPLITS + 1):
            values = self.square_values(maps, k)
            wires = sum(1 for v in values.values() if v is None)
            white = sum(1 for v in values.values() if v == 255)
            self.assertGreater(wires, 500, "split %d: %d wire pixels" % (k, wires))
            self.assertGreater(white, 2000, "split %d: %d cleared pixels" % (k, white))
            (a, b, c), inner, kept, _ = self.floor_fit(values)
            self.assertGreater(len(inner), 8000, "split %d" % k)
            # the floor: most of the inner texels on one affine ramp, not flat
            self.assertGreater(len(kept), 0.85 * len(inner), "split %d: %d of %d on the ramp" % (k, len(kept),
                                                                                              len(inner)))
            self.assertGreater(math.hypot(b, c) * MAP_SIDE, 20, "split %d: ramp %g %g" % (k, b, c))
            self.assertTrue(0 < a + b * 100 + c * 100 < 255, "split %d: %g at the middle" % (k, a + b * 100 + c * 100))

    def test_the_far_roof_lies_its_height_nearer_the_sun_in_the_last_split(self):
        _, maps = self.maps_shots()
        (a, b, c), _, _, residuals = self.floor_fit(self.square_values(maps, MAPS_SPLITS))
        roof = [(x, y, r) for x, y, r in residuals if r < -3]
        self.assertGreater(len(roof), 500)
        sun = sun_scene.SUN
        across = math.hypot(sun[0], sun[1])
        # the square's rows run along the map axis in the sun's vertical plane
        # (the floor's grey does not change along its columns); one world unit
        # up moves a caster 1 / sun_z nearer, or across / sun_z along that axis
        self.assertLess(abs(b), 0.02 * abs(c), (b, c))
        ys = [y for _, y, _ in roof]
        x0, y0, x1, y1, z = sun_scene.FAR_ROOF
        extent = sun[2] * (abs(x1 - x0) * abs(sun[0]) + abs(y1 - y0) * abs(sun[1])) / across
        units_per_row = extent / (max(ys) - min(ys) + 1)
        depth_rows = z / across / units_per_row
        want = abs(c) * depth_rows
        core = [r for _, _, r in roof if r < -0.6 * want]
        got = -sum(core) / len(core)
        self.assertTrue(abs(got - want) <= 0.15 * want, "the roof is %.2f darker, expected %.2f" % (got, want))


    # ---- a light pass through a portal

    def test_the_portal_shows_the_lit_wall_of_the_direct_view_turned(self):
        for path in ("", "deferred-"):
            with self.subTest(path=path or "forward"):
                self.assert_portal_lit(path)

    def test_a_portal_in_view_leaves_the_outer_views_light_as_it_is(self):
        # the nested view is set up inside the outer one's set-up; the light
        # both share must still light the outer view as it does without a portal
        for path in ("", "deferred-"):
            with self.subTest(path=path or "forward"):
                with_portal = self.shot(path + "portal-inside", "shot")
                alone = self.shot(path + "main-inside", "shot")
                x0, y0, x1, y1 = MAIN_BOX
                worst = max(max(abs(p - q) for p, q in zip(with_portal(x, y), alone(x, y)))
                            for y in range(y0, y1) for x in range(x0, x1))
                self.assertLessEqual(worst, 3)
                self.assertGreater(min(alone(x0, y0)), 40)

    def assert_portal_lit(self, path):
        nested, direct = self.shot(path + "portal-lit", "shot"), self.shot(path + "direct-lit", "shot")
        dark = self.shot(path + "portal-dark", "shot")
        x0, y0, x1, y1 = PORTAL_BOX
        worst, brightest, unlit = 0, 0, 0
        for y in range(y0, y1):
            for x in range(x0, x1):
                a, b = nested(x, y), direct(W - 1 - x, H - 1 - y)
                worst = max(worst, max(abs(p - q) for p, q in zip(a, b)))
                brightest = max(brightest, min(a))
                unlit = max(unlit, max(dark(x, y)))
        # the deferred path reads positions back from the depth and normals
        # from 8-bit targets: a few steps apart between two views
        self.assertLessEqual(worst, 6 if path else 3)
        # the light's falloff reaches the box, grey as the white light on white
        self.assertGreater(brightest, 40, brightest)
        self.assertLessEqual(unlit, 3)
        self.assertTrue(h.near(nested(100, 100), (nested(100, 100)[0],) * 3, 1), nested(100, 100))


    # ---- debug views

    def test_the_probe_boxes_appear_after_buildcubemaps_nearest_green_second_red(self):
        self.assertIn("...pre-rendering 2 cubemaps", self.run_of("views").out)
        before, after = self.shot("views", "cubes-before"), self.shot("views", "cubes")
        base = self.shot("views", "cubes-base")
        self.assertEqual(sum(1 for y in range(H) for x in range(W) if before(x, y) != base(x, y)), 0)
        for probe, colour in zip(PROBES, ((0, 255, 0), (255, 0, 0))):
            # the box's face towards the eye, a pixel inside its edges
            d = probe[0] - 8 - VIEW_EYE[0]
            xs = [W / 2 - (probe[1] + s - VIEW_EYE[1]) / d * W / 2 for s in (8, -8)]
            ys = [H / 2 - (probe[2] + s - VIEW_EYE[2]) / d * H / 2 for s in (8, -8)]
            cx, cy = int((xs[0] + xs[1]) / 2), int((ys[0] + ys[1]) / 2)
            self.assertEqual(after(cx, cy), colour, (probe, cx, cy))
            self.assertNotEqual(base(cx, cy), colour)
            if xs[1] - xs[0] > 4:
                for x in range(int(xs[0]) + 2, int(xs[1]) - 1):
                    self.assertEqual(after(x, cy), colour, (probe, x, cy))

    def node_pixels(self, shot):
        base, pixel = self.shot("views", "base"), self.shot("views", shot)
        out = {}
        for y in range(H):
            for x in range(W):
                c = pixel(x, y)
                if c != base(x, y) and c not in NOT_NODES:
                    out[(x, y)] = c
        return out

    def test_node_variants_4_and_5_colour_or_thin_the_nodes_of_1(self):
        one, four, five = self.node_pixels("nodes1"), self.node_pixels("nodes4"), self.node_pixels("nodes5")
        self.assertGreater(len(one), 2000)
        self.assertTrue(set(one.values()) <= {(255, 255, 0), (0, 255, 0), (255, 0, 0), (0, 0, 255)}, set(one.values()))
        table = [tuple(int(v * 255) for v in c) for c in COLOR_TABLE]
        stray = [c for c in four.values() if not any(h.near(c, t, 1) for t in table)]
        self.assertEqual(stray, [])
        self.assertGreaterEqual(len({c for c in four.values()}), 3)
        # the same nodes: the pixels of 4 lie where those of 1 do
        self.assertGreater(sum(1 for p in four if p in one), 0.95 * len(four))
        self.assertGreater(len(four), 0.9 * len(one))
        # 5: the queried part of 1, in its colours
        self.assertGreater(len(five), 500)
        self.assertLess(len(five), 0.95 * len(one))
        self.assertGreater(sum(1 for p, c in five.items() if one.get(p) == c), 0.95 * len(five))

    def test_a_decal_projector_marks_the_floor_inside_its_cube(self):
        pixel = self.shot("views", "decal-floor")
        view = (FLOOR_EYE, 0, FLOOR_PITCH)
        x, y, _ = FLOOR_DECAL_AT
        r = FLOOR_DECAL_R

        def seen(p):
            (px, py), _ = sun_scene.window_point(view, p)
            return px * W // sun_scene.WIDTH, py * H // sun_scene.HEIGHT

        for f in ((0, 0), (0.8, 0), (-0.8, 0), (0, 0.8), (0, -0.8)):
            p = (x + f[0] * r, y + f[1] * r, 1)
            self.assertTrue(h.near(pixel(*seen(p)), DECAL_COLOUR, TOL), (p, seen(p), pixel(*seen(p))))
        for f in ((1.3, 0), (-1.3, 0), (0, 1.3), (0, -1.3)):
            p = (x + f[0] * r, y + f[1] * r, 1)
            self.assertTrue(h.near(pixel(*seen(p)), VIEW_WALLS[5], TOL), (p, seen(p), pixel(*seen(p))))

    def test_a_decal_projector_shows_its_box_edges_in_blue(self):
        off, on = self.shot("views", "decal-off"), self.shot("views", "decal")
        blue = (0, 0, 255)
        d = DECAL_AT[0] - DECAL_R - DECAL_EYE[0]
        x0, x1 = W / 2 - DECAL_R / d * W / 2, W / 2 + DECAL_R / d * W / 2
        y0, y1 = H / 2 - DECAL_R / d * H / 2, H / 2 + DECAL_R / d * H / 2
        row, column = int(H / 2) + 6, int(x0) + 12
        for edge in (x0, x1):
            self.assertTrue(any(on(int(edge) + k, row) == blue for k in (-1, 0)), (edge, row))
        for edge in (y0, y1):
            self.assertTrue(any(on(column, int(edge) + k) == blue for k in (-1, 0)), (column, edge))
        self.assertFalse(any(off(x, y) == blue for y in range(H) for x in range(W)))


if __name__ == "__main__":
    unittest.main()
