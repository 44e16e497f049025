"""The sun's shadow maps with parallel splits and the forward sun renderer
drawn through the real renderer on the software GL under Xvfb, with GL
errors fatal (r_ignoreGLErrors 0), in a 1024x768 window, on the sunlit map
of sun_scene.py (written by tools/bspgen) with small maps, the shadow-map
kind set at the start:
- a floor point in a roof's shadow is darker than one in the sun beside
  it, both near the eye and far from it;
- with the probe text of the lighting program, which paints the sun's
  chosen split as a colour, the near points take split 0 and the far ones
  the last split;
- r_showShadowMaps 1 changes the 200x200 squares at x = 205 * split, 70 to
  270 pixels above the bottom, one per split, and no other pixel; the
  squares lie over the sun's light: the first kind's alpha-only maps show
  black in them (with the frustum's wire frame), not the sunlit floor;
- with the probe library's mirror check at every GL marker, the GL state
  cache's mirror equals what GL answers at every step of a frame with the
  overlay, on the forward path (this class) and on the deferred path
  (forced "integrated");
- the GL log markers show one directional shadow pass per split and the
  sun renderer at work;
- cg_shadows raised to 2 after a start with 1 (no shadow targets made)
  draws the unshadowed picture of cg_shadows 1, without binding an image
  that was never made.
The first kind (cg_shadows 2) is run at 0, 2 and 4 extra splits, the
32-bit kind (cg_shadows 3) at 4 extra splits. The host runs go side by
side, one process each."""
import concurrent.futures
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import sun_scene as scene

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")

START = ["set r_mode -1", "set r_customwidth %d" % scene.WIDTH, "set r_customheight %d" % scene.HEIGHT,
         "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1",
         # small maps: the sun's first map is the only one below 512 texels its range allows
         "set r_shadowMapSizeSunUltra 256"] + [
    "set r_shadowMapSizeSun%s 512" % n for n in ("VeryHigh", "High", "Medium", "Low")] + [
    "set r_shadowMapSize%s 64" % n for n in ("Ultra", "VeryHigh", "High", "Medium", "Low")] + scene.SPLIT_SETTINGS
SPLITS = (0, 2, 4)
# Shadow-map kinds: 2, the first (ESM in 16-bit floats), is the one asked
# for, its maps alpha-only on this driver class; 3 (ESM in 32-bit floats)
# keeps its maps in colour textures on every driver class.
FIRST_KIND, FULL_KIND = 2, 3
RUNS = [(FIRST_KIND, n) for n in SPLITS] + [(FULL_KIND, 4)]
BOX = 2              # probes average the (2 BOX + 1)^2 pixels around their point
DARKER = 0.6         # a shadowed probe is below this share of the sunlit one
TOL = 3
# the overlay squares: side, step between splits, bottom row above the window's bottom
MAP_SIDE, MAP_STEP, MAP_BOTTOM = 200, 205, 70
# the probe text's colour of each split, and the share of it shown in shadow
# (see tests/refhost/glsl-probe/README)
SPLIT_COLOURS = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0), (255, 0, 255)]
SHADOWED_SHARE = 0.25


def probe_pack(pack):
    """The probe text of the lighting program in a pack of its own (a name
    sorting after the shipped files, so its text is the one found)."""
    src = os.path.join(h.PROBE_GLSL, "forwardLighting_fp.glsl")
    subprocess.run([h.MKPACK, pack, "glsl/forwardLighting_fp.glsl@" + src], check=True, timeout=60)
    return pack


def read_tga_rows(path):
    """The rows of an uncompressed 24-bit TGA from the top, as BGR bytes."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 18 or data[2] != 2 or data[16] != 24:
        raise ValueError("not an uncompressed 24-bit TGA")
    w, hgt = data[12] | data[13] << 8, data[14] | data[15] << 8
    if len(data) != 18 + w * hgt * 3:
        raise ValueError("TGA size %d does not match %dx%d" % (len(data), w, hgt))
    return [data[18 + (hgt - 1 - y) * w * 3:18 + (hgt - y) * w * 3] for y in range(hgt)]


def run_name(kind, splits, probe=False):
    return "%s%d-%d" % ("probe" if probe else "shadows", kind, splits)


def frames(name, view, count=2):
    """count frames of a view, the screenshot in the last."""
    eye, yaw, pitch = view
    steps = []
    for i in range(count):
        steps += ["begin", "view %g %g %g %g %g" % (eye + (yaw, pitch)), "scene 0"]
        if i == count - 1:
            steps.append("cmd screenshot " + name)
        steps.append("end")
    return steps


class SunShadows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="sun-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "sun.txt")
        with open(desc, "w") as f:
            f.write(scene.description())
        subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", "sun.bsp")], check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "sungrey.tga"), 8, 8, scene.DIFFUSE)
        cls.pack = probe_pack(os.path.join(cls.tmp, "zzprobe.pk3"))

        both = frames("near", scene.NEAR_VIEW) + frames("far", scene.FAR_VIEW)
        logged = ["set r_logFile 1"] + frames("logged", scene.NEAR_VIEW, 1) + ["set r_logFile 0"]
        overlay = ["set r_showShadowMaps 1"] + frames("maps", scene.NEAR_VIEW) + ["set r_showShadowMaps 0"]
        jobs = {}
        for kind, n in RUNS:
            setting = ["set cg_shadows %d" % kind, "set r_parallelShadowSplits %d" % n]
            jobs[run_name(kind, n)] = (setting, both + logged + overlay, True, False)
            jobs[run_name(kind, n, probe=True)] = (setting, both, False, True)
        mirrored = ["set r_logFile 1", "set r_showShadowMaps 1", "mirror on"] + frames("mirror", scene.NEAR_VIEW) + [
            "mirror report", "mirror off", "set r_logFile 0"]
        for path, setting in (("forward", []), ("deferred", ["set r_glForceDriver icd", "set r_deferredShading 1"])):
            jobs["mirror-" + path] = (setting + ["set cg_shadows %d" % FIRST_KIND, "set r_parallelShadowSplits 2"],
                                      mirrored, False, False)
        jobs["raised"] = (["set cg_shadows 1"], frames("before", scene.NEAR_VIEW) + ["set cg_shadows 2"] +
                          frames("after", scene.NEAR_VIEW, 3) + logged, True, False)
        with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
            futures = {name: pool.submit(cls.run_map, name, *job) for name, job in jobs.items()}
            cls.runs = {name: f.result() for name, f in futures.items()}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, name, settings, steps, markers, probe):
        """One host run over the map: (result, GL log markers or "")."""
        home = h.scene_home(cls.tmp, cls.files, "sun.shader", scene.MATERIALS)
        if probe:
            shutil.copy(cls.pack, home)
        steps = list(settings) + START + ["api 10", "register", "world maps/sun.bsp", "endreg"] + \
            list(steps) + ["shutdown 1"]
        if not markers:
            return h.run_host(steps, display=cls.x.display, env=cls.env, home=home), ""
        res = h.run_host_marked(steps, os.path.join(cls.tmp, "markers-%s.txt" % name),
                                display=cls.x.display, env=cls.env, home=home)
        return res, res.markers

    def run_of(self, name):
        res, markers = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError", "NULL image",
                    "incomplete", "R_CheckFBO"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("world maps/sun.bsp loaded\n", res.out)
        self.assertIn("1 directional lights parsed", res.out)
        return res, markers

    def shot(self, res, name):
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-%s.tga" % name))
        self.assertEqual((w, hgt), (scene.WIDTH, scene.HEIGHT))
        return pixel

    def probe(self, res, probe):
        view, point = scene.PROBES[probe]
        (px, py), _ = scene.window_point(view, point)
        pixel = self.shot(res, "near" if view is scene.NEAR_VIEW else "far")
        n, s = 0, [0, 0, 0]
        for y in range(py - BOX, py + BOX + 1):
            for x in range(px - BOX, px + BOX + 1):
                for c, v in enumerate(pixel(x, y)):
                    s[c] += v
                n += 1
        return tuple(v / n for v in s)

    def test_probe_points_lie_where_the_map_puts_them(self):
        # the fixture itself: shadowed points inside their roof's shadow and
        # visible past the roof, sunlit ones outside it, all on screen
        for name, (view, point) in scene.PROBES.items():
            (px, py), depth = scene.window_point(view, point)
            self.assertTrue(BOX <= px < scene.WIDTH - BOX and BOX <= py < scene.HEIGHT - BOX, (name, px, py))
            roof = scene.NEAR_ROOF if name.startswith("near") else scene.FAR_ROOF
            x0, y0, x1, y1 = scene.shadow_of(roof)
            inside = x0 < point[0] < x1 and y0 < point[1] < y1
            self.assertEqual(inside, name.endswith("shadow"), name)

    def assert_shadowed_darker(self, kind, n):
        res, _ = self.run_of(run_name(kind, n))
        for where in ("near", "far"):
            lit = self.probe(res, where + "-sun")
            dark = self.probe(res, where + "-shadow")
            what = "cg_shadows %d, splits %d, %s" % (kind, n, where)
            self.assertGreater(lit[0], 60, "%s: the sunlit floor is %s" % (what, lit))
            for c in range(3):
                self.assertLess(dark[c], lit[c] * DARKER, "%s: shadow %s against sun %s" % (what, dark, lit))

    def assert_splits_chosen(self, kind, n, shaded=True):
        """Near points take split 0, far ones the last; with shaded, the
        shadowed ones show the shadowed share of their split's colour,
        else only the split's hue counts."""
        res, _ = self.run_of(run_name(kind, n, probe=True))
        for probe, split in (("near-shadow", 0), ("near-sun", 0), ("far-shadow", n), ("far-sun", n)):
            got = self.probe(res, probe)
            wants = [tuple(c * share for c in SPLIT_COLOURS[split]) for share in (1, SHADOWED_SHARE)]
            if shaded:
                wants = wants[1:] if probe.endswith("shadow") else wants[:1]
            self.assertTrue(any(h.near(got, want, TOL) for want in wants),
                            "cg_shadows %d, splits %d, %s: %s, expected split %d's %s" % (kind, n, probe, got, split,
                                                                                          wants))

    def test_full_maps_shadow_near_and_far_and_pick_the_split_by_depth(self):
        self.assert_shadowed_darker(FULL_KIND, 4)
        self.assert_splits_chosen(FULL_KIND, 4)

    def test_first_kind_shadows_near_and_far_at_every_split_count(self):
        # the first kind's maps on the Mesa class keep alpha alone
        for n in SPLITS:
            self.assert_shadowed_darker(FIRST_KIND, n)

    def test_first_kind_picks_split_0_near_and_the_last_far_at_five_splits(self):
        self.assert_splits_chosen(FIRST_KIND, 4, shaded=False)

    def test_first_kind_picks_split_0_near_and_the_last_far_with_fewer_splits(self):
        # the boundaries past the last split in use are left at 0: a
        # fragment beyond the last boundary stays in the last split
        for n in SPLITS:
            if n < 4:
                self.assert_splits_chosen(FIRST_KIND, n, shaded=False)

    def test_shadow_map_overlay_changes_its_squares_only(self):
        for kind, n in RUNS:
            res, _ = self.run_of(run_name(kind, n))
            plain = read_tga_rows(res.path("screenshots/korvath-near.tga"))
            maps = read_tga_rows(res.path("screenshots/korvath-maps.tga"))
            changed = [0] * 5
            outside = []
            for y in range(scene.HEIGHT):
                if plain[y] == maps[y]:
                    continue
                above = scene.HEIGHT - 1 - y  # rows above the bottom
                for x in range(scene.WIDTH):
                    a, b = plain[y][x * 3:x * 3 + 3], maps[y][x * 3:x * 3 + 3]
                    if all(abs(p - q) <= 2 for p, q in zip(a, b)):
                        continue
                    k = x // MAP_STEP
                    if MAP_BOTTOM <= above < MAP_BOTTOM + MAP_SIDE and x - k * MAP_STEP < MAP_SIDE and k <= n:
                        changed[k] += 1
                    elif len(outside) < 5:
                        outside.append((x, y, tuple(a), tuple(b)))
            what = "cg_shadows %d, splits %d" % (kind, n)
            self.assertEqual(outside, [], "%s: pixels changed outside the squares" % what)
            # maps that keep their depth show it over most of their square;
            # the first kind's alpha-only maps read black, so there only
            # the slices' wire frames are sure to differ
            least = MAP_SIDE * MAP_SIDE // 5 if kind == FULL_KIND else 1
            for k in range(n + 1):
                self.assertGreaterEqual(changed[k], least, "%s: square %d" % (what, k))

    def test_shadow_map_overlay_lies_over_the_suns_light(self):
        # the first kind's maps keep alpha alone, which the overlay's program
        # reads as black: a square shows black but for its wire frame, and
        # the sunlit floor under it must not be added onto it
        for n in SPLITS:
            res, _ = self.run_of(run_name(FIRST_KIND, n))
            rows = read_tga_rows(res.path("screenshots/korvath-maps.tga"))
            for k in range(n + 1):
                x0 = k * MAP_STEP
                values = [v for above in range(MAP_BOTTOM, MAP_BOTTOM + MAP_SIDE)
                          for v in rows[scene.HEIGHT - 1 - above][x0 * 3:(x0 + MAP_SIDE) * 3]]
                black = sum(1 for v in values if v <= TOL) / float(len(values))
                self.assertGreater(black, 0.9, "splits %d, square %d: %.2f of it black" % (n, k, black))

    def test_the_state_mirror_follows_gl_at_every_step(self):
        for path in ("forward", "deferred"):
            res, _ = self.run_of("mirror-" + path)
            self.assertNotIn("mirror out of step", res.out, res.out[-3000:])
            self.assertIn("mirror checks failed: 0\n", res.out)
        self.assertIn("Deferred Shading enabled", self.runs["mirror-deferred"][0].out)

    def test_shadow_passes_per_split_and_the_sun_renderer_in_the_markers(self):
        for kind, n in RUNS:
            _, markers = self.run_of(run_name(kind, n))
            frame = markers[markers.rfind("--- RB_DrawView ---"):]
            self.assertEqual(frame.count("--- Rendering directional shadowMap ---\n"), n + 1, markers[-3000:])
            self.assertIn("--- Render_forwardLighting_DBS_directional ---\n", frame)
            self.assertIn("--- RB_RenderInteractionsShadowMapped ---\n", frame)

    def test_shadows_raised_after_a_start_without_targets_draw_unshadowed(self):
        res, markers = self.run_of("raised")
        before = read_tga_rows(res.path("screenshots/korvath-before.tga"))
        after = read_tga_rows(res.path("screenshots/korvath-after.tga"))
        worst = max(abs(p - q) for ra, rb in zip(before, after) for p, q in zip(ra, rb))
        self.assertLessEqual(worst, TOL, "the picture changed by %d" % worst)
        self.assertNotIn("--- Rendering directional shadowMap ---\n", markers)
        self.assertIn("--- Render_forwardLighting_DBS_directional ---\n", markers)
        # and it is lit: the sun reaches the floor under the near roof too
        pixel = self.shot(res, "after")
        (px, py), _ = scene.window_point(*scene.PROBES["near-shadow"])
        self.assertGreater(pixel(px, py)[0], 60)


if __name__ == "__main__":
    unittest.main()
