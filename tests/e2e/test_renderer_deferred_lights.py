"""The deferred path's lighting drawn through the real renderer on the
software GL under Xvfb: the driver class forced to "integrated" (so that
the G-buffer's four draw buffers are used), no precomputed lighting, GL
errors fatal (r_ignoreGLErrors 0) in every frame, 320x240. Every scene is
drawn with r_deferredShading 1 (the G-buffer fill, then one light volume
or screen quad per light) and with 0 (the forward light passes, one batch
per lit surface), and the two pictures must agree at their probe points:
- the two-room map of test_renderer_lights.py (an omni and a projected
  world light behind occluder walls) with a third room whose projected
  light shines straight down with a falloff of exactly one unit (its
  frustum a one-unit slab round the floor's face), its lights white, with the shipped texts at
  cg_shadows 1 and 2; with the probe texts and the lights' own colours,
  each light reaches the G-buffer with its colour;
- the sunlit map of sun_scene.py, near and far points in and out of the
  roofs' shadows, at cg_shadows 1, 2 and 3;
- a generated MD3 box tessellated on the CPU (r_vboModels 0) beside the
  omni light: its top shows the light falling off with its interpolated
  normals, not one flat colour, in both paths.
Also: r_showDeferredRender 1 draws no light; cg_shadows raised to 2 after
a start with 1 (no shadow targets made) draws the unshadowed picture
without an error; the GL log markers show each path's own passes, so that
without r_deferredShading 1 the same settings draw forward. The host
runs go side by side, one process each."""
import concurrent.futures
import contextlib
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import sun_scene
import test_renderer_lights as rooms

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")
MKMODEL = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "mkmodel")

W, H = 320, 240
START = ["set r_glForceDriver icd", "set r_precomputedLighting 0", "set r_vboModels 0"] + rooms.START + \
    rooms.SMALL_MAPS + ["set r_shadowMapSizeSunUltra 256"] + [
        "set r_shadowMapSizeSun%s 512" % n for n in ("VeryHigh", "High", "Medium", "Low")] + sun_scene.SPLIT_SETTINGS
TOL = 6          # deferred against forward, per channel: the G-buffer's 8-bit normals and the depth's positions
DARKER = 0.6     # a shadowed probe is below this share of its lit neighbour
BOX = 1          # probes average the (2 BOX + 1)^2 pixels around their point

# the third room: a projected light of one unit's falloff, its slab from
# 0.5 above to 0.5 below the floor's face (half a unit above the floor)
SLAB_ROOM = ("slab", 4608)
SLAB_COLOUR = (0.9, 0.7, 0.2)
ROOM_CENTRES = dict(rooms.ROOMS, **{SLAB_ROOM[0]: SLAB_ROOM[1]})

# the box (mkmodel md3: half size 16) on the floor beside the omni light,
# seen from its -y side and above; its top's edge towards the light faces
# the light, the far edge faces away
BOX_ORIGIN = (rooms.ROOMS["omni"] - 300, -260, 16)
BOX_VIEW = ((BOX_ORIGIN[0], BOX_ORIGIN[1] - 80, 96), 90, 45)
BOX_POINTS = {"top-near-light": (BOX_ORIGIN[0], BOX_ORIGIN[1] + 11, 32),
              "top-middle": (BOX_ORIGIN[0], BOX_ORIGIN[1], 32),
              "top-far-side": (BOX_ORIGIN[0], BOX_ORIGIN[1] - 11, 32)}
BOX_HANDLE = 2  # the first model registered after the library's own
MATERIALS = rooms.MATERIALS + "models/box\n{\n\tdiffuseMap images/white.tga\n}\n"


def three_rooms(white):
    """The lights test's map with the slab room added: its geometry by the
    same builder, its light written here; with white, every light white."""
    colours = dict((k, (1, 1, 1)) for k in rooms.COLOURS) if white else rooms.COLOURS
    with patched(rooms, "ROOMS", ROOM_CENTRES), patched(rooms, "COLOURS", colours):
        text = rooms.description()
    # straight down over the room's centre, so that the slab's planes cut
    # every side of the frustum; light_start and light_end are relative to
    # the origin like the target
    lx, lz = SLAB_ROOM[1], rooms.LIGHT_HEIGHT
    top, bottom = 0.5 + 0.5 - lz, 0.5 - 0.5 - lz
    return text + "".join(['entity {\n', 'entity "classname" "light"\n',
                           'entity "origin" "%g 0 %g"\n' % (lx, lz),
                           'entity "light_target" "0 0 %g"\n' % -lz,
                           'entity "light_right" "0 -800 0"\n', 'entity "light_up" "800 0 0"\n',
                           'entity "light_start" "0 0 %g"\n' % top, 'entity "light_end" "0 0 %g"\n' % bottom,
                           'entity "_color" "%g %g %g"\n' % ((1, 1, 1) if white else SLAB_COLOUR), "entity }\n"])


@contextlib.contextmanager
def patched(module, name, value):
    old = getattr(module, name)
    setattr(module, name, value)
    try:
        yield
    finally:
        setattr(module, name, old)


def window_point(view, point):
    """Window pixel (x, y from the top) of a world point in the host's
    fov 90 x 90 scene of the given (eye, yaw, pitch)."""
    eye, yaw, pitch = view
    f, l, u = sun_scene.view_axes(yaw, pitch)
    d = [p - e for p, e in zip(point, eye)]
    depth = sum(a * b for a, b in zip(d, f))
    sx = W / 2 - (W / 2) * sum(a * b for a, b in zip(d, l)) / depth
    sy = H / 2 - (H / 2) * sum(a * b for a, b in zip(d, u)) / depth
    return int(round(sx)), int(round(sy))


def room_view(name):
    return ((ROOM_CENTRES[name], 0, rooms.EYE_HEIGHT), 0, 90)


def probe_list():
    """(shot, probe name, window point) of every probe."""
    out = []
    for name in ROOM_CENTRES:
        view = room_view(name)
        for p, (dx, dy) in rooms.POINTS.items():
            out.append((name, p, window_point(view, (ROOM_CENTRES[name] + dx, dy, 0.5))))
    for p, (view, point) in sun_scene.PROBES.items():
        out.append(("near" if view is sun_scene.NEAR_VIEW else "far", p, window_point(view, point)))
    for p, point in BOX_POINTS.items():
        out.append(("box", p, window_point(BOX_VIEW, point)))
    return out


def frames(tag, views, count=2):
    """count frames of each named view, the screenshot (tag-name) in the last;
    the box stands in its own view only."""
    steps = []
    for name, view in views:
        (x, y, z), yaw, pitch = view
        for i in range(count):
            steps += ["begin", "view %g %g %g %g %g" % (x, y, z, yaw, pitch)]
            if name == "box":
                steps.append("place %d %g %g %g" % ((BOX_HANDLE,) + BOX_ORIGIN))
            steps.append("scene 0")
            if i == count - 1:
                steps.append("cmd screenshot %s-%s" % (tag, name))
            steps.append("end")
    return steps


def logged(steps):
    return ["set r_logFile 1"] + steps + ["set r_logFile 0"]


ROOM_VIEWS = [(name, room_view(name)) for name in ROOM_CENTRES]
SUN_VIEWS = [("near", sun_scene.NEAR_VIEW), ("far", sun_scene.FAR_VIEW)]
BOX_VIEWS = [("box", BOX_VIEW)]


def world(bsp):
    return ["api 10", "register", "world maps/%s" % bsp, "model models/box.md3", "endreg"]


class DeferredLighting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="deferred-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"),
                                      h.LIGHT_PROBED_PROGRAMS + h.DEFERRED_PROBED_PROGRAMS)
        for bsp, text in (("rooms.bsp", three_rooms(True)), ("coloured.bsp", three_rooms(False)),
                          ("sun.bsp", sun_scene.description())):
            desc = os.path.join(cls.tmp, bsp + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", bsp)], check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "white.tga"), 8, 8, (255, 255, 255))
        h.write_flat_tga(os.path.join(cls.files, "images", "sungrey.tga"), 8, 8, sun_scene.DIFFUSE)
        subprocess.run([MKMODEL, "md3", os.path.join(cls.files, "models", "box.md3")], check=True, timeout=60)

        # names: [p: probe texts | c: shipped texts, coloured lights] f|d (path) cg_shadows - scene
        jobs = {}
        for deferred in (0, 1):
            tag = "d" if deferred else "f"
            for shadows in (1, 2):
                s = ["set r_deferredShading %d" % deferred, "set cg_shadows %d" % shadows]
                extra_rooms, extra_sun = [], []
                if deferred and shadows == 1:
                    # no light pass; then cg_shadows raised without shadow targets
                    extra_rooms = (["set r_showDeferredRender 1"] + frames("show", ROOM_VIEWS) +
                                   ["set r_showDeferredRender 0", "set cg_shadows 2"] +
                                   logged(frames("raised", ROOM_VIEWS)))
                    extra_sun = ["set cg_shadows 2"] + logged(frames("raised", SUN_VIEWS))
                box = frames("s", BOX_VIEWS) if shadows == 1 else []
                jobs["%s%d-rooms" % (tag, shadows)] = (
                    s + START + world("rooms.bsp") + frames("s", ROOM_VIEWS) + box +
                    logged(frames("logged", ROOM_VIEWS, 1)) + extra_rooms, False)
                jobs["%s%d-sun" % (tag, shadows)] = (
                    s + START + world("sun.bsp") + frames("s", SUN_VIEWS) +
                    logged(frames("logged", SUN_VIEWS[:1], 1)) + extra_sun, False)
            # the sun's maps of the first kind read as shadow everywhere with the
            # shipped texts: its shadows are shown with the second kind too
            s = ["set r_deferredShading %d" % deferred, "set cg_shadows 3"]
            jobs["%s3-sun" % tag] = (s + START + world("sun.bsp") + frames("s", SUN_VIEWS), False)
            s = ["set r_deferredShading %d" % deferred, "set cg_shadows 1"]
            jobs["p%s1-rooms" % tag] = (s + START + world("coloured.bsp") + frames("s", ROOM_VIEWS), True)
            jobs["c%s1-rooms" % tag] = (s + START + world("coloured.bsp") + frames("s", ROOM_VIEWS[:1]), False)
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            futures = {name: pool.submit(cls.run_map, name, *job) for name, job in jobs.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, name, steps, probe):
        home = h.scene_home(cls.tmp, cls.files, "deferred.shader", MATERIALS + sun_scene.MATERIALS)
        if probe:
            shutil.copy(cls.pack, home)
        return h.run_host_marked(list(steps) + ["shutdown 1"], os.path.join(cls.tmp, "markers-%s.txt" % name),
                                 display=cls.x.display, env=cls.env, home=home)

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError", "NULL image",
                    "incomplete", "R_CheckFBO"):
            self.assertNotIn(bad, res.out, "%s: %s" % (name, res.out[-3000:]))
        # the path each run asked for is the one the renderer took
        self.assertEqual("Deferred Shading enabled\n" in res.out, name.lstrip("pc")[0] == "d", name)
        if name[0] in "fd" and name.endswith("rooms"):
            self.assertIn("model models/box.md3 %d\n" % BOX_HANDLE, res.out)
        return res

    def probes(self, name, tag):
        """Mean colour at every probe of the run's shots tag-<view>."""
        res = self.run_of(name)
        shots, out = {}, {}
        for shot, probe, (px, py) in probe_list():
            path = res.path("screenshots/korvath-%s-%s.tga" % (tag, shot))
            if not os.path.exists(path):
                continue
            if shot not in shots:
                shots[shot] = h.read_tga(path)
                self.assertEqual(shots[shot][:2], (W, H))
            pixel = shots[shot][2]
            n, s = 0, [0, 0, 0]
            for y in range(py - BOX, py + BOX + 1):
                for x in range(px - BOX, px + BOX + 1):
                    for c, v in enumerate(pixel(x, y)):
                        s[c] += v
                    n += 1
            out[(shot, probe)] = tuple(v / n for v in s)
        return out

    def test_probe_points_lie_on_screen_and_on_their_surfaces(self):
        # the fixture itself: every probe well inside the window, the slab
        # holding the floor's face, the box's points on its top
        for shot, probe, (px, py) in probe_list():
            self.assertTrue(BOX <= px < W - BOX and BOX <= py < H - BOX, (shot, probe, px, py))
        floor = 0.5 - rooms.LIGHT_HEIGHT
        text = three_rooms(True)
        self.assertIn('"light_start" "0 0 %g"' % (floor + 0.5), text)
        self.assertIn('"light_end" "0 0 %g"' % (floor - 0.5), text)
        for point in BOX_POINTS.values():
            self.assertLess(max(abs(point[0] - BOX_ORIGIN[0]), abs(point[1] - BOX_ORIGIN[1])), 16)

    def assert_paths_agree(self, fwd, dfr, what, keys=None):
        keys = sorted(fwd) if keys is None else keys
        self.assertTrue(keys)
        for key in keys:
            self.assertTrue(h.near(dfr[key], fwd[key], TOL), "%s, %s: deferred %s, forward %s" %
                            (what, key, dfr[key], fwd[key]))

    def test_deferred_lights_match_the_forward_passes(self):
        # the shipped texts and white lights: the floor under the omni light,
        # the projected lights and the sun, with and without shadow maps
        for shadows, scenes in ((1, ("rooms", "sun")), (2, ("rooms", "sun")), (3, ("sun",))):
            for scene in scenes:
                fwd = self.probes("f%d-%s" % (shadows, scene), "s")
                dfr = self.probes("d%d-%s" % (shadows, scene), "s")
                self.assertEqual(sorted(fwd), sorted(dfr))
                # the floor is the slab light's only caster: the forward text's
                # jittered lookup shadows it by itself a little, the deferred
                # one reads its own texel
                self.assert_paths_agree(fwd, dfr, "cg_shadows %d, %s" % (shadows, scene),
                                        [k for k in sorted(fwd) if k[0] != "box" and
                                         (shadows == 1 or k[0] != "slab")])

    def test_each_light_reaches_the_g_buffer_with_its_colour(self):
        # probe texts: the forward pass shows the light's colour on every lit
        # surface, the deferred one the G-buffer's (white) diffuse times it
        # wherever the light's volume covers; the projected light's target
        # lies on its far plane, the volume's edge, so only the point beside
        # it counts
        fwd, dfr = self.probes("pf1-rooms", "s"), self.probes("pd1-rooms", "s")
        self.assert_paths_agree(fwd, dfr, "probe texts", [("omni", "behind"), ("omni", "beside"),
                                                          ("proj", "beside")])
        for name, point in (("omni", "beside"), ("proj", "beside")):
            want = tuple(rooms.byte(c) for c in rooms.COLOURS[name])
            self.assertTrue(h.near(dfr[(name, point)], want, TOL), (name, dfr[(name, point)], want))

    def test_the_one_unit_slab_light_reaches_the_floor_through_the_g_buffer(self):
        # the projected light with light_start and light_end one unit apart:
        # its truncated frustum holds the whole floor's face, which the
        # forward pass lights; the deferred volume is drawn by its faces
        # turned away from the eye, under the floor
        fwd, dfr = self.probes("pf1-rooms", "s"), self.probes("pd1-rooms", "s")
        self.assert_paths_agree(fwd, dfr, "probe texts", [("slab", "behind"), ("slab", "beside")])

    def test_coloured_lights_match_the_forward_passes(self):
        # the light pass's u_Color carries the light's colour as u_LightColor
        # does: applied once on both paths
        self.assert_paths_agree(self.probes("cf1-rooms", "s"), self.probes("cd1-rooms", "s"), "coloured omni light")

    def test_the_model_matches_the_forward_pass(self):
        # the forward walk maps an entity's own coordinates into the light's
        # attenuation space, the deferred pass world positions: off the world
        # entity both must read the falloff at the same place
        fwd, dfr = self.probes("f1-rooms", "s"), self.probes("d1-rooms", "s")
        self.assert_paths_agree(fwd, dfr, "the box", [k for k in sorted(fwd) if k[0] == "box"])

    def test_lights_reach_the_floor_and_shadow_maps_darken_behind_the_casters(self):
        # the agreement above means something only if the pictures are lit
        # and shadowed where the scenes say
        for shadows in (1, 2):
            got = self.probes("d%d-rooms" % shadows, "s")
            self.assertGreater(min(got[("omni", "beside")]), 40, got[("omni", "beside")])
            if shadows == 2:
                behind, beside = got[("omni", "behind")], got[("omni", "beside")]
                self.assertLess(sum(behind) + 30, sum(beside), "omni room: %s, %s" % (behind, beside))
        # with two extra sun slices a texel past the last slice's boundary
        # reads the fifth map, which is never made: only the near roof's
        # shadow shows at cg_shadows 3 (both paths alike)
        for shadows, places in ((1, ("near", "far")), (3, ("near",))):
            sun = self.probes("d%d-sun" % shadows, "s")
            for where in places:
                lit, dark = sun[(where, where + "-sun")], sun[(where, where + "-shadow")]
                self.assertGreater(lit[0], 40, (where, lit))
                if shadows == 1:
                    self.assertTrue(h.near(dark, lit, TOL), "%s without shadow maps: %s, %s" % (where, dark, lit))
                else:
                    self.assertLess(dark[0], lit[0] * DARKER, "%s: shadow %s, sun %s" % (where, dark, lit))

    def test_a_cpu_tessellated_model_is_lit_by_its_normals(self):
        for tag in ("f", "d"):
            got = self.probes("%s1-rooms" % tag, "s")
            near, middle, far = (got[("box", p)] for p in ("top-near-light", "top-middle", "top-far-side"))
            # the edge facing the light bright, the middle less, the edge
            # facing away darker still: the interpolated normals, not one
            # flat colour and not stale normals
            self.assertGreater(near[1], 60, (tag, near))
            self.assertGreater(near[1], middle[1] + 20, (tag, near, middle))
            self.assertGreater(middle[1], far[1] + 20, (tag, middle, far))

    def test_show_deferred_render_draws_no_light(self):
        lit = self.probes("d1-rooms", "s")
        shown = self.probes("d1-rooms", "show")
        self.assertTrue(shown)
        for key, colour in shown.items():
            self.assertLess(max(colour), 3, "%s with r_showDeferredRender 1: %s (lit %s)" % (key, colour, lit[key]))

    def test_shadows_raised_without_targets_draw_the_unshadowed_picture(self):
        for scene in ("rooms", "sun"):
            res = self.run_of("d1-%s" % scene)
            frame = res.markers[res.markers.rfind("--- RB_DrawView ---"):]
            self.assertIn("--- RB_RenderInteractionsDeferredShadowMapped ---\n", frame, res.markers[-3000:])
            self.assertIn("--- RB_RenderInteractionsDeferred ---\n", frame)
            for marker in ("Rendering shadowCube side", "Rendering projective shadowMap",
                           "Rendering directional shadowMap", "--- Render_shadowFill ---"):
                self.assertNotIn(marker, res.markers)
        for scene in ("rooms", "sun"):
            before = self.probes("d1-%s" % scene, "s")
            after = self.probes("d1-%s" % scene, "raised")
            for key in after:
                self.assertTrue(h.near(after[key], before[key], TOL), "%s: %s against %s" % (key, after[key],
                                                                                            before[key]))

    def test_each_path_runs_its_own_passes(self):
        forward_only = ("--- Render_forwardLighting_DBS_omni ---\n", "--- Render_fowardLighting_DBS_proj ---\n")
        deferred_only = ("--- Render_geometricFill ---\n", "--- Rendering lighting ---\n")
        for shadows in (1, 2):
            walk = "--- RB_RenderInteractionsDeferred%s ---\n" % ("" if shadows == 1 else "ShadowMapped")
            d = self.run_of("d%d-rooms" % shadows).markers
            f = self.run_of("f%d-rooms" % shadows).markers
            # the first logged frames, one view of each room
            first = "".join(d.split("--- RB_DrawView ---")[1:1 + len(ROOM_VIEWS)])
            for marker in deferred_only + (walk,):
                self.assertIn(marker, first, d[-3000:])
            for marker in forward_only:
                self.assertNotIn(marker, d)
                self.assertIn(marker, f, f[-3000:])
            for marker in deferred_only[:1] + ("--- RB_RenderInteractionsDeferred",):
                self.assertNotIn(marker, f)
            if shadows == 2:
                for side in range(6):
                    self.assertIn("----- Rendering shadowCube side: %d -----\n" % side, d)
            sun = self.run_of("d%d-sun" % shadows).markers
            self.assertIn(walk, sun)
            if shadows == 2:
                self.assertIn("--- Rendering directional shadowMap ---\n", sun)
            self.assertNotIn("--- Render_forwardLighting_DBS_directional ---\n", sun)
            self.assertIn("--- Render_forwardLighting_DBS_directional ---\n",
                          self.run_of("f%d-sun" % shadows).markers)


if __name__ == "__main__":
    unittest.main()
