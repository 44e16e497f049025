"""Forward lights and their shadow maps drawn through the real renderer on
the software GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0),
320x240. The map (tools/bspgen) holds two closed rooms far apart, each with
a floor, an occluder wall and one world light from the entity lump: an
omni light in the first, a projected light in the second. The world is
drawn without precomputed lighting, so the floor is lit by the light
passes alone. Seen from above, one floor point lies behind the wall (seen
from the light) and one beside it.
- probe texts (tests/refhost/glsl-probe in a pack): with cg_shadows 1 both
  points show the light's colour; with cg_shadows 2 (and 3) and 64-texel
  shadow maps the point behind the wall is darker than the one beside it,
  which still shows the light's colour; the shipped texts agree on the
  order, and without shadow maps light the projected light's floor
  brightest at its target, halfway along the light;
- without float textures, and after cg_shadows rises to 2 on a renderer
  started with 1 (until the next map change or video restart, which make
  the shadow targets), the frame is drawn as with cg_shadows 1 and no image
  is bound that was never made;
- r_hdrRendering 1 on the Mesa class changes nothing.
Each host run is one long-lived process of several frames."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1",
         "set r_precomputedLighting 0", "set r_forceAmbient 0"]
# every shadow-map level at the smallest size: cheap on the software GL
SMALL_MAPS = ["set r_shadowMapSize%s 64" % k for k in ("Ultra", "VeryHigh", "High", "Medium", "Low")]
TOL = 3
PROBED = h.LIGHT_PROBED_PROGRAMS
SHADOWED = 0.25  # the probe light's colour times this behind a caster

ROOM_HALF, ROOM_HEIGHT = 512, 768
# The two rooms' centres on x; each light stands 400 units to the -x side of
# its room's centre, 200 high, its wall half-way to the centre.
ROOMS = {"omni": -1536, "proj": 1536}
COLOURS = {"omni": (0.2, 0.8, 0.4), "proj": (0.9, 0.3, 0.6)}
LIGHT_BACK, LIGHT_HEIGHT, OMNI_RADIUS = 400, 200, 800
WALL_HALF_Y, WALL_HEIGHT, WALL_HALF_X = 128, 320, 16
EYE_HEIGHT = 700
# floor points relative to the room centre: straight behind the wall, and
# at the same distance from the light but clear of the wall's side
POINTS = {"behind": (0, 0), "beside": (-117, 283)}
MATERIALS = "map/floor\n{\n\tcull none\n\tdiffuseMap images/white.tga\n}\n"


def byte(v):
    return int(v * 255 + 0.5)


def quad(material, corners, normal):
    """A face of two triangles wound clockwise seen from where normal points
    (the front: a two-sided material turns the normal of a face seen from
    behind)."""
    a = [corners[1][k] - corners[0][k] for k in range(3)]
    b = [corners[2][k] - corners[0][k] for k in range(3)]
    n = (b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0])
    if sum(n[k] * normal[k] for k in range(3)) < 0:
        corners = [corners[0], corners[3], corners[2], corners[1]]
    s = "face 0 %d 4 %s 6 0 1 2 0 2 3\n" % (material, " ".join("%g %g %g" % c for c in corners))
    return s + "normals" + (" %g %g %g" % normal) * 4 + "\n"


def box_faces(x0, y0, z0, x1, y1, z1, inward):
    """The six faces of a box, facing in (a room) or out (a wall)."""
    s = 1 if inward else -1
    faces = [([(x1, y0, z0), (x1, y1, z0), (x1, y1, z1), (x1, y0, z1)], (-s, 0, 0)),
             ([(x0, y0, z0), (x0, y1, z0), (x0, y1, z1), (x0, y0, z1)], (s, 0, 0)),
             ([(x0, y1, z0), (x1, y1, z0), (x1, y1, z1), (x0, y1, z1)], (0, -s, 0)),
             ([(x0, y0, z0), (x1, y0, z0), (x1, y0, z1), (x0, y0, z1)], (0, s, 0)),
             ([(x0, y0, z1), (x1, y0, z1), (x1, y1, z1), (x0, y1, z1)], (0, 0, -s)),
             ([(x0, y0, z0), (x1, y0, z0), (x1, y1, z0), (x0, y1, z0)], (0, 0, s))]
    return [quad(0, c, n) for c, n in faces]


def light_origin(kind):
    return (ROOMS[kind] - LIGHT_BACK, 0, LIGHT_HEIGHT)


def description():
    lines = ["material map/floor 0 1\n"]
    splits = set()
    for kind, cx in ROOMS.items():
        x0, x1, y0, y1 = cx - ROOM_HALF, cx + ROOM_HALF, -ROOM_HALF, ROOM_HALF
        t = 64
        lines += ["brush 0 0 %d %d %d %d %d %d\n" % b for b in (
            (x1, y0 - t, -t, x1 + t, y1 + t, ROOM_HEIGHT + t), (x0 - t, y0 - t, -t, x0, y1 + t, ROOM_HEIGHT + t),
            (x0, y1, -t, x1, y1 + t, ROOM_HEIGHT + t), (x0, y0 - t, -t, x1, y0, ROOM_HEIGHT + t),
            (x0, y0, ROOM_HEIGHT, x1, y1, ROOM_HEIGHT + t), (x0, y0, -t, x1, y1, 0))]
        wx = cx - LIGHT_BACK // 2
        wall = (wx - WALL_HALF_X, -WALL_HALF_Y, 0, wx + WALL_HALF_X, WALL_HALF_Y, WALL_HEIGHT)
        lines.append("brush 0 0 %d %d %d %d %d %d\n" % wall)
        splits |= {("x", x0), ("x", x1)}
        lines.append("region %d %d 0 %d %d %d 0 0\n" % (x0, y0, x1, y1, ROOM_HEIGHT))
        a = 0.5  # the room's faces a little inside its brushes
        lines += box_faces(x0 + a, y0 + a, a, x1 - a, y1 - a, ROOM_HEIGHT - a, inward=True)
        lines += box_faces(*wall, inward=False)[:5]  # no bottom face
    splits |= {("y", -ROOM_HALF), ("y", ROOM_HALF), ("z", 0), ("z", ROOM_HEIGHT)}
    lines += ["split %s %d\n" % s for s in sorted(splits)]
    lines.append("region -1e6 -1e6 -1e6 1e6 1e6 1e6 -1 -1\n")
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', "entity }\n"]
    ox, oy, oz = light_origin("omni")
    lines += ['entity {\n', 'entity "classname" "light"\n', 'entity "origin" "%g %g %g"\n' % (ox, oy, oz),
              'entity "light" "%d"\n' % OMNI_RADIUS, 'entity "_color" "%g %g %g"\n' % COLOURS["omni"], "entity }\n"]
    # the projected light looks at the floor point behind its wall and ends
    # as far again beyond it: its falloff along its length is brightest
    # halfway and dark at both ends, so the floor must not lie at its end
    px, py, pz = light_origin("proj")
    lines += ['entity {\n', 'entity "classname" "light"\n', 'entity "origin" "%g %g %g"\n' % (px, py, pz),
              'entity "light_target" "%g 0 %g"\n' % (LIGHT_BACK, -LIGHT_HEIGHT),
              'entity "light_end" "%g 0 %g"\n' % (2 * LIGHT_BACK, -2 * LIGHT_HEIGHT),
              'entity "light_right" "0 -800 0"\n', 'entity "light_up" "400 0 800"\n',
              'entity "_color" "%g %g %g"\n' % COLOURS["proj"], "entity }\n"]
    return "".join(lines)


def eye(kind):
    return (ROOMS[kind], 0, EYE_HEIGHT)


def screen_point(kind, point):
    """Where a floor point shows in the downward view over its room: the
    screen's x grows towards -y, its y towards -x (fov 90 on both axes)."""
    ex, ey, ez = eye(kind)
    px, py = ROOMS[kind] + point[0], point[1]
    return (int(round(160 - 160.0 * (py - ey) / ez)), int(round(120 - 120.0 * (px - ex) / ez)))


def region_mean(pixel, centre, r=2):
    n, s = 0, [0, 0, 0]
    for y in range(centre[1] - r, centre[1] + r + 1):
        for x in range(centre[0] - r, centre[0] + r + 1):
            p = pixel(x, y)
            for c in range(3):
                s[c] += p[c]
            n += 1
    return tuple(v / n for v in s)


def frames(tag):
    """One frame over each room, each shot named tag-<room>."""
    steps = []
    for kind in ROOMS:
        steps += ["begin", "view %g %g %g 0 90" % eye(kind), "scene 0", "cmd screenshot %s-%s" % (tag, kind), "end"]
    return steps


def logged(steps):
    return ["set r_logFile 1"] + steps + ["set r_logFile 0"]


WORLD = ["api 10", "register", "world maps/lights.bsp", "endreg"]


class ForwardLightsAndShadowMaps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="lights-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.probe_pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"), PROBED)
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "lights.txt")
        with open(desc, "w") as f:
            f.write(description())
        subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", "lights.bsp")], check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "white.tga"), 8, 8, (255, 255, 255))
        cls.runs = {}
        # started with cg_shadows 1; raised to 2 (no shadow targets yet); the
        # map change makes them, and so does the video restart
        cls.runs["raised"] = cls.run_map(
            SMALL_MAPS + START + WORLD + frames("s1") + ["set cg_shadows 2"] + logged(frames("raised")) +
            ["shutdown 0"] + WORLD + frames("mapchange") + ["shutdown 1"] + WORLD + frames("restarted"),
            probe=True, markers="raised")
        cls.runs["nofloat"] = cls.run_map(
            SMALL_MAPS + ["set r_ext_texture_float 0", "set cg_shadows 2"] + START + WORLD + logged(frames("nofloat")),
            probe=True, markers="nofloat")
        cls.runs["hdr"] = cls.run_map(
            SMALL_MAPS + ["set cg_shadows 2", "set r_hdrRendering 1"] + START + WORLD + logged(frames("hdr")),
            probe=True, markers="hdr")
        # cg_shadows 3: the same walk and compare, the maps in a format that
        # keeps every channel on this class
        cls.runs["esm32"] = cls.run_map(SMALL_MAPS + ["set cg_shadows 3"] + START + WORLD + frames("esm32"),
                                        probe=True)
        cls.runs["shipped"] = cls.run_map(
            SMALL_MAPS + ["set cg_shadows 3"] + START + WORLD + frames("shipped") + ["set cg_shadows 1"] +
            frames("shipped1"), probe=False)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, steps, probe, markers=None):
        """One host run over the map; with markers, also the GL log markers it wrote."""
        home = h.scene_home(cls.tmp, cls.files, "lightsmap.shader", MATERIALS)
        if probe and cls.probe_pack:
            shutil.copy(cls.probe_pack, os.path.join(home, "zz-probe.pk3"))
        steps = list(steps) + ["shutdown 1"]
        if markers:
            return h.run_host_marked(steps, os.path.join(cls.tmp, "markers-%s.txt" % markers),
                                     display=cls.x.display, env=cls.env, home=home)
        res = h.run_host(steps, display=cls.x.display, env=cls.env, home=home)
        res.markers = ""
        return res

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError",
                    "GL_Bind: NULL image"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("world maps/lights.bsp loaded\n", res.out)
        return res

    def need_probe(self):
        self.assertTrue(self.probe_pack, "no probe texts of %s" % ", ".join(PROBED))

    def points(self, res, tag, kind):
        """The mean colours around the behind and beside points of a shot."""
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-%s-%s.tga" % (tag, kind)))
        self.assertEqual((w, hgt), (320, 240))
        return dict((name, region_mean(pixel, screen_point(kind, p))) for name, p in POINTS.items())

    def assert_near(self, got, want, what):
        self.assertTrue(h.near(got, want, TOL), "%s is %s, expected %s" % (what, got, want))

    def assert_same_shots(self, res_a, tag_a, res_b, tag_b):
        for kind in ROOMS:
            a, b = self.points(res_a, tag_a, kind), self.points(res_b, tag_b, kind)
            for name in POINTS:
                self.assert_near(b[name], a[name], "%s %s point in %s (against %s)" % (kind, name, tag_b, tag_a))

    def assert_shadowed(self, got, what):
        self.assertLess(sum(got["behind"]) + 30, sum(got["beside"]), "%s: behind the wall is not darker: %s" %
                        (what, got))

    def test_lit_points_show_the_light_colour_without_shadows(self):
        self.need_probe()
        res = self.run_of("raised")
        for kind in ROOMS:
            got = self.points(res, "s1", kind)
            want = tuple(byte(c) for c in COLOURS[kind])
            for name in POINTS:
                self.assert_near(got[name], want, "%s light, %s point" % (kind, name))

    def test_the_wall_shadows_the_point_behind_it(self):
        self.need_probe()
        for run, tag in (("raised", "mapchange"), ("raised", "restarted"), ("hdr", "hdr"), ("esm32", "esm32")):
            self.assert_wall_shadows(run, tag, "omni")

    def assert_wall_shadows(self, run, tag, kind):
        got = self.points(self.run_of(run), tag, kind)
        self.assert_shadowed(got, "%s light in %s" % (kind, tag))
        self.assert_near(got["beside"], tuple(byte(c) for c in COLOURS[kind]),
                         "%s light beside the wall in %s" % (kind, tag))
        self.assert_near(got["behind"], tuple(byte(c * SHADOWED) for c in COLOURS[kind]),
                         "%s light behind the wall in %s" % (kind, tag))

    def test_the_wall_shadows_the_point_behind_it_for_a_projected_light(self):
        self.need_probe()
        self.assert_wall_shadows("esm32", "esm32", "proj")

    def test_the_wall_shadows_the_point_behind_it_for_a_projected_light_with_cg_shadows_2(self):
        self.need_probe()
        for run, tag in (("raised", "restarted"), ("hdr", "hdr")):
            self.assert_wall_shadows(run, tag, "proj")

    def assert_shipped_shadow(self, kind):
        got = self.points(self.run_of("shipped"), "shipped", kind)
        self.assertGreater(max(got["beside"]), 40, "%s light: the point beside the wall is unlit: %s" % (kind, got))
        self.assert_shadowed(got, "%s light, shipped texts" % kind)

    def test_shipped_texts_shadow_the_point_behind_the_wall(self):
        self.assert_shipped_shadow("omni")

    def test_shipped_texts_shadow_the_point_behind_the_wall_for_a_projected_light(self):
        self.assert_shipped_shadow("proj")

    def test_shipped_texts_light_a_projected_light_brightest_halfway_along_it(self):
        # without shadow maps: the point behind the wall lies in the middle of
        # the light's spot and halfway along its length, the point beside it
        # off the spot's centre and nearer the light's start; both are lit
        got = self.points(self.run_of("shipped"), "shipped1", "proj")
        self.assertGreater(max(got["beside"]), 40, got)
        self.assertGreater(max(got["behind"]), 120, got)
        self.assertGreater(sum(got["behind"]), sum(got["beside"]) + 60, got)

    def test_without_shadow_targets_the_frame_is_drawn_as_without_shadow_maps(self):
        self.need_probe()
        base = self.run_of("raised")
        for run, tag in (("raised", "raised"), ("nofloat", "nofloat")):
            res = self.run_of(run)
            self.assert_same_shots(base, "s1", res, tag)
            self.assertIn("--- RB_RenderInteractions ---\n", res.markers, res.markers[-3000:])
            self.assertNotIn("Rendering shadowCube side", res.markers)
            self.assertNotIn("Rendering projective shadowMap", res.markers)

    def test_hdr_rendering_on_the_mesa_class_changes_nothing(self):
        self.need_probe()
        res = self.run_of("hdr")
        self.assert_same_shots(self.run_of("raised"), "restarted", res, "hdr")
        # the light passes go to the window, never to the float target
        self.assertIn("--- Rendering lighting ---\n", res.markers, res.markers[-3000:])
        self.assertNotIn("--- R_BindFBO( _deferredRender ) ---\n", res.markers)

    def test_shadow_passes_render_every_cube_face_and_the_projective_map(self):
        res = self.run_of("hdr")
        for side in range(6):
            self.assertIn("----- Rendering shadowCube side: %d -----\n" % side, res.markers, res.markers[-3000:])
        self.assertIn("--- Rendering projective shadowMap ---\n", res.markers)
        self.assertIn("--- Render_shadowFill ---\n", res.markers)
        for marker in ("--- Render_forwardLighting_DBS_omni ---\n", "--- Render_fowardLighting_DBS_proj ---\n"):
            self.assertIn(marker, res.markers)


if __name__ == "__main__":
    unittest.main()
