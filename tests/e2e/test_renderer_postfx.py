"""The post-processing passes drawn through the real renderer on the software
GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0), 320x240, on maps
written by tools/bspgen and material scripts written here:
- a room of one wall colour under a global fog: a far wall is nearer the
  fog's colour than a near one, also with HDR in effect (the fog reads the
  float target's own depth), and r_noFog 1 shows the bare wall;
- r_cameraPostFX 1 darkens the corners against the centre (the vignette)
  and speckles the wall around its own colour (the grain);
- a white quad on a dark wall: r_bloom 1 brightens the dark wall beside the
  quad more than the wall far from it, on the Mesa class and, with the
  driver class forced to "integrated", with HDR in effect too;
- on the Mesa class r_hdrRendering 1 draws what r_hdrRendering 0 draws (the
  view stays in the window), while forced "integrated" the HDR image is
  tone-mapped to a window that is not black and r_hdrDebug 1 prints the
  adapted values, all finite;
- forced "integrated", HDR, bloom and the camera effects together over the
  wall with the adapted luminances pinned: the formulas' picture, the wall
  tone-mapped after two composites of its bright pass (the tone-mapped
  wall less 0.1), the grain around its middle adding nothing to the mean;
- the deferred path (forced "integrated", no precomputed lighting) with an
  inspection setting shows that G-buffer in the window: the normal of a
  floor facing up, or the floor's diffuse texel, the first setting in the
  order diffuse, normal, ... winning;
- probe texts (tests/refhost/glsl-probe in a pack): forced "integrated"
  with HDR, the tone-mapping copy shows the key and the two luminances it
  was handed (a fixed key, and the automatic one from the pinned average)
  and beside them the HDR image unmapped: the dark wall plus the bloom's
  two composites, each the bright pass's red with one blur width per pass
  added, so a composite of the wrong ping-pong image or a missing width
  shows; the camera effects show the frame copy, the vignette or white,
  the grain matrix's scale and the grain image on their units.
Each host run is one process of a few frames."""
import math
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as rr

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
ICD = ["set r_glForceDriver icd"]
TOL = 3
CENTRE = (150, 110, 170, 130)
CORNERS = [(0, 0, 16, 12), (304, 0, 320, 12), (0, 228, 16, 240), (304, 228, 320, 240)]

WALL = (40, 160, 60)
FOG_COLOUR = (0.9, 0.2, 0.6)
FOG_DEPTH = 1024
DARK = (25, 25, 25)
WHITE = (255, 255, 255)
# looking along +x: the +x wall of the room (x 512) from near and from far
NEAR_EYE = (400, 0, 256)
FAR_EYE = (-400, 0, 256)
PANEL = (180, 90, 30)  # the floor panel's diffuse texel
UP_NORMAL = (128, 128, 255)  # a normal of (0, 0, 1) as the G-buffer stores it
DEFERRED = ICD + ["set r_deferredShading 1", "set r_precomputedLighting 0", "set r_vboVertexSkinning 0"]
# the probe runs: a key and pinned luminances (a minimum not below the
# maximum pins both to the minimum), the bloom's blur width and pass count
PROBE_HDR = ICD + ["set r_hdrRendering 1", "set r_deferredShading 0", "set r_hdrMinLuminance 0.6",
                   "set r_hdrMaxLuminance 0.6", "set r_bloom 1", "set r_bloomBlur 4"]
PINNED = 0.6
BLUR = 4
GRAIN_SCALE = 2.5
GRAIN_IMAGE = os.path.join(h.SHIPPED_GFX, "2d", "camera")
LEFT, RIGHT_LOW, RIGHT_HIGH = (40, 110, 60, 130), (250, 170, 270, 190), (250, 50, 270, 70)


def byte(v):
    return int(v * 255 + 0.5)


def flat_material(name, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "%s\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (name, c)


MATERIALS = (flat_material("map/wall", WALL) + flat_material("map/dark", DARK) + flat_material("map/white", WHITE) +
             "map/panel\n{\n\tdiffuseMap images/panel.tga\n}\n" +
             "map/globalfog\n{\n\tsurfaceparm fog\n\tfogParms ( %s ) %d\n}\n" %
             (" ".join("%g" % v for v in FOG_COLOUR), FOG_DEPTH))


quad = rr.face


def room(material):
    """The six walls of the room -512..512 x -512..512 x 0..512, each a brush
    and a face of one material."""
    return rr.room_brushes([material] * 6) + [quad(material, w) for w in rr.ROOM_WALLS]


def fog_description():
    lines = ["material map/wall 0 1\n", "material map/dark 0 1\n", "material map/white 0 1\n",
             "material map/globalfog 0 64\n"] + room(0)
    lines.append("fog map/globalfog -1 -1\n")
    return "".join(lines)


def bright_description():
    lines = ["material map/wall 0 1\n", "material map/dark 0 1\n", "material map/white 0 1\n"] + room(1)
    x = 500
    lines.append(quad(2, [(x, 100, 156), (x, -100, 156), (x, -100, 356), (x, 100, 356)]))
    return "".join(lines)


def deferred_description():
    """The dark room and a floor panel with a diffuse map facing up."""
    lines = ["material map/wall 0 1\n", "material map/dark 0 1\n", "material map/white 0 1\n",
             "material map/panel 0 1\n"] + room(1)
    corners = [(-256, 256, 2), (256, 256, 2), (256, -256, 2), (-256, -256, 2)]
    lines.append(quad(3, corners))
    lines.append("texcoords 0 0 1 0 1 1 0 1\n" + "normals" + " 0 0 1" * 4 + "\n")
    return "".join(lines)


def grain_centre():
    """The grain image's texel at (0.5, 0.5): the mean of its four centre
    texels, which a linear look-up there blends evenly."""
    w, hgt, pixel = h.read_png(os.path.join(GRAIN_IMAGE, "grain.png"))
    texels = [pixel(x, y) for x in (w // 2 - 1, w // 2) for y in (hgt // 2 - 1, hgt // 2)]
    return tuple(sum(t[c] for t in texels) / 4.0 for c in range(3))


def frame(name, eye, yaw=0, pitch=0):
    return ["begin", "view %g %g %g %g %g" % (eye + (yaw, pitch)), "scene 0", "cmd screenshot " + name, "end"]


def distance(a, b):
    return sum((a[c] - b[c]) ** 2 for c in range(3)) ** 0.5


def grey(rgb):
    return sum(rgb) / 3.0


class PostProcessing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="postfx-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        for name, text in (("fogroom", fog_description()), ("bright", bright_description()),
                           ("deferred", deferred_description())):
            desc = os.path.join(cls.tmp, name + ".txt")
            with open(desc, "w") as f:
                f.write(text)
            subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", name + ".bsp")], check=True, timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "panel.tga"), 8, 8, PANEL)
        fog = frame("near", NEAR_EYE) + frame("far", FAR_EYE)
        down = frame("down", (0, 0, 400), 0, 90)
        centre = frame("centre", (0, 0, 256))
        cls.runs = {}
        for key, settings, name, frames in (
                ("fog", [], "fogroom", fog),
                ("nofog", ["set r_noFog 1"], "fogroom", fog),
                ("camera", ["set r_noFog 1", "set r_cameraPostFX 1"], "fogroom", centre),
                ("grain", ["set r_noFog 1", "set r_cameraPostFX 1", "set r_cameraVignette 0"], "fogroom", centre),
                ("hdr-mesa", ["set r_hdrRendering 1"], "fogroom", fog),
                ("fog-hdr", ICD + ["set r_hdrRendering 1", "set r_deferredShading 0"], "fogroom", fog),
                ("hdr-icd", ICD + ["set r_noFog 1", "set r_hdrRendering 1", "set r_deferredShading 0",
                                   "set r_hdrDebug 1"], "fogroom", centre),
                ("plain", [], "bright", centre),
                ("bloom", ["set r_bloom 1"], "bright", centre),
                ("hdr-plain", ICD + ["set r_hdrRendering 1", "set r_deferredShading 0"], "bright", centre),
                ("hdr-bloom", ICD + ["set r_hdrRendering 1", "set r_deferredShading 0", "set r_bloom 1"], "bright",
                 centre),
                ("hdr-all", ICD + ["set r_hdrRendering 1", "set r_deferredShading 0", "set r_noFog 1",
                                   "set r_hdrMinLuminance %g" % PINNED, "set r_hdrMaxLuminance %g" % PINNED,
                                   "set r_bloom 1", "set r_cameraPostFX 1", "set r_cameraVignette 0"], "fogroom",
                 centre),
                ("show-normal", DEFERRED + ["set r_showDeferredNormal 1"], "deferred", down),
                ("show-diffuse", DEFERRED + ["set r_showDeferredNormal 1", "set r_showDeferredDiffuse 1"],
                 "deferred", down)):
            cls.runs[key] = cls.run_map(name, frames, settings)
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"), h.POST_PROBED_PROGRAMS)
        for key, settings, name in (
                ("probe-key", PROBE_HDR + ["set r_hdrKey 0.4", "set r_bloomPasses 2"], "bright"),
                ("probe-autokey", PROBE_HDR + ["set r_hdrKey 0", "set r_bloomPasses 1"], "bright"),
                ("probe-camera", ["set r_noFog 1", "set r_cameraPostFX 1", "set r_cameraVignette 1",
                                  "set r_cameraFilmGrainScale %g" % GRAIN_SCALE], "fogroom"),
                ("probe-camera-white", ["set r_noFog 1", "set r_cameraPostFX 1", "set r_cameraVignette 0"],
                 "fogroom")):
            cls.runs[key] = cls.run_map(name, centre, settings, pack=cls.pack)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, name, frames, settings=(), pack=None):
        home = tempfile.mkdtemp(dir=cls.tmp)
        h.seed_startup_images(home)
        shutil.copytree(cls.files, home, dirs_exist_ok=True)
        if pack:
            shutil.copy(pack, os.path.join(home, "zz-probe.pk3"))
        with open(os.path.join(home, "scripts", "postfx.shader"), "w") as f:
            f.write(MATERIALS)
        steps = list(settings) + START + ["world maps/%s.bsp" % name, "endreg"] + list(frames) + ["shutdown 1"]
        return h.run_host(steps, display=cls.x.display, env=dict(cls.env), home=home)

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn(" loaded\n", res.out)
        return res

    def shot(self, res, name):
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-%s.tga" % name))
        self.assertEqual((w, hgt), (320, 240))
        return pixel

    def mean(self, res, name, box):
        return h.region_mean(self.shot(res, name), box)

    def assert_near(self, got, want, what):
        self.assertTrue(h.near(got, want, TOL), "%s is %s, expected %s" % (what, got, want))

    def test_a_far_wall_is_nearer_the_fog_than_a_near_one(self):
        res = self.run_of("fog")
        fog = tuple(byte(v) for v in FOG_COLOUR)
        near, far = self.mean(res, "near", CENTRE), self.mean(res, "far", CENTRE)
        self.assertLess(distance(far, fog) + 20, distance(near, fog), "near %s far %s fog %s" % (near, far, fog))
        # the near wall is fogged a little too, between the wall and the fog
        self.assertGreater(distance(near, WALL), 10, near)

    def test_fog_over_the_hdr_image_follows_its_depth(self):
        # tone mapping scales each pixel's colour as a whole: the fog's share
        # shows in the red to green ratio (wall 0.25, fog 4.5)
        res = self.run_of("fog-hdr")
        near, far = self.mean(res, "near", CENTRE), self.mean(res, "far", CENTRE)
        ratio = lambda rgb: rgb[0] / max(rgb[1], 1)
        self.assertGreater(ratio(near), 0.35, near)
        self.assertGreater(ratio(far), 2 * ratio(near), "near %s far %s" % (near, far))

    def test_no_fog_shows_the_bare_wall(self):
        res = self.run_of("nofog")
        for name in ("near", "far"):
            self.assert_near(self.mean(res, name, CENTRE), WALL, name)

    def test_the_vignette_darkens_the_corners(self):
        res = self.run_of("camera")
        centre = self.mean(res, "centre", CENTRE)
        for box in CORNERS:
            corner = self.mean(res, "centre", box)
            self.assertLess(grey(corner) + 15, grey(centre), "corner %s %s centre %s" % (box, corner, centre))

    def test_the_film_grain_speckles_the_wall_around_its_colour(self):
        pixel = self.shot(self.run_of("grain"), "centre")
        x0, y0, x1, y1 = CENTRE
        greys = [grey(pixel(x, y)) for x in range(x0, x1) for y in range(y0, y1)]
        mean = sum(greys) / len(greys)
        spread = (sum((g - mean) ** 2 for g in greys) / len(greys)) ** 0.5
        self.assertTrue(abs(mean - grey(WALL)) < TOL, "mean %.1f of a wall of %.1f" % (mean, grey(WALL)))
        self.assertGreater(spread, 1.5, "grain spread %.2f" % spread)
        bare = self.shot(self.run_of("nofog"), "near")
        self.assertEqual(len({bare(x, y) for x in range(x0, x1) for y in range(y0, y1)}), 1)

    def quad_edge(self, pixel):
        """The first column right of the centre that is no longer the white quad."""
        y = 120
        self.assertGreater(grey(pixel(160, y)), 240)
        for x in range(160, 320):
            if grey(pixel(x, y)) < 128:
                return x
        self.fail("no edge of the white quad on row %d" % y)

    def assert_bloom_beside_the_quad(self, without, with_bloom):
        plain, bloom = self.shot(self.run_of(without), "centre"), self.shot(self.run_of(with_bloom), "centre")
        edge = self.quad_edge(plain)
        beside = (edge + 2, 110, edge + 8, 130)
        far = (300, 110, 316, 130)
        gain_beside = grey(h.region_mean(bloom, beside)) - grey(h.region_mean(plain, beside))
        gain_far = grey(h.region_mean(bloom, far)) - grey(h.region_mean(plain, far))
        self.assertGreater(gain_beside, 10, "beside the quad %s: %.1f" % (beside, gain_beside))
        self.assertGreater(gain_beside, gain_far + 8, "beside %.1f far %.1f" % (gain_beside, gain_far))

    def test_bloom_brightens_the_wall_beside_a_bright_surface(self):
        self.assert_bloom_beside_the_quad("plain", "bloom")

    def test_bloom_with_hdr_in_effect(self):
        self.assert_bloom_beside_the_quad("hdr-plain", "hdr-bloom")

    def test_hdr_asked_for_on_the_mesa_class_draws_as_without(self):
        res, plain = self.run_of("hdr-mesa"), self.run_of("fog")
        for name in ("near", "far"):
            self.assert_near(self.mean(res, name, CENTRE), self.mean(plain, name, CENTRE), name)
        self.assertNotIn("HDR luminance", res.out)

    def test_hdr_tone_maps_to_a_window_that_is_not_black(self):
        res = self.run_of("hdr-icd")
        self.assertGreater(grey(self.mean(res, "centre", CENTRE)), 20)
        lines = re.findall(r"HDR luminance avg = (\S+), max = (\S+), key = (\S+)\n", res.out)
        self.assertTrue(lines, res.out[-3000:])
        for values in lines:
            for v in values:
                self.assertRegex(v, r"^[0-9]+\.[0-9]+$", lines)
            avg, mx, key = (float(v) for v in values)
            self.assertGreaterEqual(avg, 0.18 - 1e-6)
            self.assertGreaterEqual(mx, avg - 1e-6)
            self.assertAlmostEqual(key, 0.28, places=5)

    def test_hdr_bloom_and_camera_effects_together_give_the_formulas_picture(self):
        # tone mapping (glsl/README): luminance Y scaled by key / average,
        # then Reinhard with the maximum as white point; the bright pass is
        # the tone-mapped image less 0.1; each blur direction adds it once
        # (a flat wall blurs to itself); the grain is centred on 0.5
        key, lum = 0.28, PINNED

        def tone_map(rgb):
            y = sum(w * c for w, c in zip((0.2125, 0.7154, 0.0721), rgb))
            scaled = y * key / lum
            return [c * scaled * (1 + scaled / (lum * lum)) / (1 + scaled) / y for c in rgb]

        wall = [v / 255.0 for v in WALL]
        bright = [max(c - 0.1, 0.0) for c in tone_map(wall)]
        want = tuple(byte(min(c, 1.0)) for c in tone_map([w + 2 * b for w, b in zip(wall, bright)]))
        self.assert_near(self.mean(self.run_of("hdr-all"), "centre", CENTRE), want, "HDR, bloom and camera effects")

    def test_inspection_settings_show_a_g_buffer(self):
        for run, want in (("show-normal", UP_NORMAL), ("show-diffuse", PANEL)):
            res = self.run_of(run)
            self.assertIn("Deferred Shading enabled\n", res.out)
            self.assert_near(self.mean(res, "down", CENTRE), want, run)

    def test_the_tone_mapping_copy_is_handed_the_adapted_values(self):
        auto_key = 1.03 - 2 / (2 + math.log10(PINNED + 1))
        for run, key in (("probe-key", 0.4), ("probe-autokey", auto_key)):
            res = self.run_of(run)
            self.assert_near(self.mean(res, "centre", LEFT), (byte(key), byte(PINNED), byte(PINNED)), run)

    def test_the_bloom_adds_each_direction_after_its_passes(self):
        # the dark wall, then per direction the bright pass's red and one
        # blur width per pass in that direction's channel
        for run, passes in (("probe-key", 2), ("probe-autokey", 1)):
            want = tuple(d + byte(v) for d, v in zip(DARK, (2 * 0.125, passes * BLUR / 64.0, passes * BLUR / 64.0)))
            res = self.run_of(run)
            for box in (RIGHT_LOW, RIGHT_HIGH):
                self.assert_near(self.mean(res, "centre", box), want, "%s at %s" % (run, box))

    def test_the_camera_effects_are_handed_frame_vignette_and_grain(self):
        vignette, white = self.run_of("probe-camera"), self.run_of("probe-camera-white")
        # the frame copy: the bare wall
        for res in (vignette, white):
            self.assert_near(self.mean(res, "centre", LEFT), WALL, "the frame copy")
        # grain scale along x and y over 8; the vignette's red or white's
        low = self.mean(vignette, "centre", RIGHT_LOW)
        self.assert_near(low[1:], (byte(GRAIN_SCALE / 8), byte(GRAIN_SCALE / 8)), "the grain scale")
        self.assert_near(self.mean(white, "centre", RIGHT_LOW), (255, byte(3 / 8.0), byte(3 / 8.0)),
                         "white and the default grain scale")
        corner = self.mean(vignette, "centre", (304, 228, 320, 240))
        self.assertLess(corner[0] + 15, low[0], "the vignette's corner %s beside %s" % (corner, low))
        # unit 1: the grain image's texel at its centre
        grain = grain_centre()
        for res in (vignette, white):
            self.assert_near(self.mean(res, "centre", RIGHT_HIGH), grain, "the grain image's centre")


if __name__ == "__main__":
    unittest.main()
