"""The deferred path through the real renderer on the software GL under
Xvfb, with GL errors fatal (r_ignoreGLErrors 0): the generated room of
renderer_room.py with a grey floor panel (a diffuse map, so it is lit) and
one omni map light above its centre, seen from straight above, drawn with
the driver class forced to "integrated", r_deferredShading 1 and no
precomputed lighting: the floor is filled into the G-buffer and the light
added from it.
- probe texts (tests/refhost/glsl-probe in a pack): every floor pixel the
  light's volume covers is the floor's diffuse texel times the light's
  colour, exactly; seen from inside the light's box (the light cuts the
  near plane) the viewport quad lights the floor inside the box's planes
  only; the room's floor keeps the colour its colour stage drew (the fill
  behind it leaves the lit image alone) and receives nothing;
- the shipped texts: the floor under the light takes the light's hue and
  grows dimmer towards the light's reach, alike on both sides;
- cg_shadows 4 (shadow maps made at the start): the shadow-mapped pass
  draws the same probe picture after the light's shadow passes;
- r_showDeferredRender 1: no light is drawn, the floor stays black."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as room

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1",
         "set r_glForceDriver icd", "set r_deferredShading 1", "set r_precomputedLighting 0",
         "set r_vboVertexSkinning 0"]
FLOOR = (200, 200, 200)
LIGHT_COLOR = (1.0, 0.5, 0.25)
LIGHT = (0, 0, 96)
RADIUS = 150  # the light's box: x and y -150..150, z -54..246
EYE = (0, 0, 400)  # looking straight down at the floor's centre, above the light's box
INSIDE_EYE = (0, 0, 200)  # inside the box: the light cuts the near plane
FLOOR_Z = 2
HALF = 256  # the floor panel spans -HALF..HALF in x and y
TOL = 3

MATERIALS = "e2e/floor\n{\n\tdiffuseMap images/e2e_floor.tga\n}\n"


def description():
    """The room (material 0), a floor panel (material 1) facing up, and the
    entity text: worldspawn and one omni light."""
    text = room.description(["e2e/floor"], [])
    corners = [(-HALF, HALF, FLOOR_Z), (HALF, HALF, FLOOR_Z), (HALF, -HALF, FLOOR_Z), (-HALF, -HALF, FLOOR_Z)]
    text += "face 0 1 4 %s 6 0 1 2 0 2 3\n" % " ".join("%g %g %g" % c for c in corners)
    text += "texcoords 0 0 1 0 1 1 0 1\n" + "normals" + " 0 0 1" * 4 + "\n"
    text += "entity {\nentity \"classname\" \"worldspawn\"\nentity }\n"
    text += "entity {\nentity \"classname\" \"light\"\n"
    text += "entity \"origin\" \"%g %g %g\"\n" % LIGHT
    text += "entity \"light_radius\" \"%d %d %d\"\n" % (RADIUS, RADIUS, RADIUS)
    text += "entity \"_color\" \"%g %g %g\"\n" % LIGHT_COLOR
    text += "entity }\n"
    return text


def screen_of(x, y, eye=EYE):
    """Window pixel (from the top left) of a floor point seen from the eye
    straight above: 90 degrees both ways, the view's up is world +x, its
    left world +y."""
    d = eye[2] - FLOOR_Z
    return (int(room.WIDTH / 2 - y / d * room.WIDTH / 2), int(room.HEIGHT / 2 - x / d * room.HEIGHT / 2))


class DeferredPath(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="deferred-e2e-")
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "room.txt")
        with open(desc, "w") as f:
            f.write(description())
        subprocess.run([room.BSPGEN, desc, os.path.join(cls.files, "maps", "room.bsp")], check=True, timeout=60)
        room.write_tga(os.path.join(cls.files, "images", "e2e_floor.tga"), 8, 8, lambda x, y: FLOOR)
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"), h.DEFERRED_PROBED_PROGRAMS)
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def home(self, probes):
        home = tempfile.mkdtemp(dir=self.tmp)
        h.seed_startup_images(home)
        shutil.copytree(self.files, home, dirs_exist_ok=True)
        with open(os.path.join(home, "scripts", "e2e.shader"), "w") as f:
            f.write(room.WALL_MATERIAL + MATERIALS)
        if probes:
            shutil.copy(self.pack, os.path.join(home, "zz-probe.pk3"))
        return home

    def shot(self, probes, settings=(), eye=EYE):
        """The picture of the third frame of a static scene; self.markers
        holds that frame's GL log markers."""
        steps = START + list(settings) + ["api 10", "register", "world maps/room.bsp", "endreg"]
        for i in range(3):
            if i == 2:
                steps += ["set r_logFile 1"]
            steps += ["begin", "view %d %d %d 0 90" % eye, "scene 0 %d" % (100 * i)]
            if i == 2:
                steps += ["cmd screenshot deferred"]
            steps += ["end"]
        steps += ["set r_logFile 0"]
        steps += ["shutdown 1"]
        marker_file = tempfile.mktemp(dir=self.tmp, suffix=".markers")
        env = dict(self.env, **h.glmarker_env(marker_file))
        res = h.run_host(steps, display=self.x.display, env=env, home=self.home(probes))
        self.markers = ""
        if os.path.exists(marker_file):
            with open(marker_file) as f:
                self.markers = f.read()
        self.addCleanup(h.cleanup, res)
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "GL_INVALID"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("Deferred Shading enabled\n", res.out)
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-deferred.tga"))
        self.assertEqual((w, hgt), (room.WIDTH, room.HEIGHT))
        return pixel

    def assertNear(self, got, want, where):
        for a, b in zip(got, want):
            self.assertLessEqual(abs(a - b), TOL, (where, got, want))

    def test_probe_texts_show_the_diffuse_texel_times_the_light_colour(self):
        lit = tuple(round(f * c) for f, c in zip(FLOOR, LIGHT_COLOR))
        # from above the light's box its near faces are drawn: every floor
        # texel they cover gets the light (the shipped text's attenuation
        # bounds it); the room's floor, a colour stage, keeps its colour
        pixel = self.shot(True)
        self.assertEqual(self.markers.count("--- RB_RenderInteractionsDeferred ---\n"), 1, self.markers[-2000:])
        for fx, fy in [(0, 0), (100, 0), (0, -120), (-200, 200), (230, -230)]:
            self.assertNear(pixel(*screen_of(fx, fy)), lit, ("floor under the volume", fx, fy))
        self.assertNear(pixel(1, 1), room.WALL, "room floor")
        # from inside the box the light cuts the near plane: the viewport
        # quad, clipped to the box's planes in the program
        pixel = self.shot(True, eye=INSIDE_EYE)
        for fx, fy in [(0, 0), (100, 0), (0, -120), (-140, 140)]:
            self.assertNear(pixel(*screen_of(fx, fy, INSIDE_EYE)), lit, ("floor in the box", fx, fy))
        for fx, fy in [(170, 170), (-160, 0), (0, 160), (100, -165)]:
            self.assertNear(pixel(*screen_of(fx, fy, INSIDE_EYE)), (0, 0, 0), ("floor beyond the box", fx, fy))

    def test_the_shadow_mapped_pass_draws_the_same_light(self):
        # shadow maps made at the start: the light's six cube faces are filled
        # from the floor before it is drawn; the probe ignores them
        lit = tuple(round(f * c) for f, c in zip(FLOOR, LIGHT_COLOR))
        settings = ["set cg_shadows 4", "set r_shadowMapSizeUltra 64", "set r_shadowMapSizeVeryHigh 64",
                    "set r_shadowMapSizeHigh 64", "set r_shadowMapSizeMedium 64", "set r_shadowMapSizeLow 64"]
        for eye in (EYE, INSIDE_EYE):
            with self.subTest(eye=eye):
                pixel = self.shot(True, settings, eye=eye)
                # the shadow-mapped pass itself, not its fall-back: six faces
                self.assertIn("--- RB_RenderInteractionsDeferredShadowMapped ---\n", self.markers)
                self.assertNotIn("--- RB_RenderInteractionsDeferred ---\n", self.markers)
                self.assertEqual(self.markers.count("----- Rendering shadowCube side: "), 6, self.markers[-2000:])
                self.assertIn("----- Beginning Shadow Interaction: ", self.markers)  # the floor casts
                self.assertNear(pixel(*screen_of(0, 0, eye)), lit, "under the light")
                self.assertNear(pixel(*screen_of(100, -100, eye)), lit, "in the light")
        self.assertNear(pixel(*screen_of(170, 170, INSIDE_EYE)), (0, 0, 0), "beyond the box")

    def test_shipped_texts_light_the_floor_under_the_light(self):
        pixel = self.shot(False)
        centre = pixel(*screen_of(0, 0))
        # the grey floor takes the light's hue (green twice blue) and is lit
        # well under it (N.L 1; the light's scale and its falloff at the
        # floor's depth set the level)
        self.assertGreater(centre[2], 20, centre)
        self.assertLessEqual(abs(centre[1] - 2 * centre[2]), TOL + 1, centre)
        self.assertGreaterEqual(centre[0], centre[1], centre)
        # towards the light's reach the attenuation maps dim it, the same on
        # both sides
        edge = pixel(*screen_of(120, 0))
        self.assertLess(edge[2], centre[2] - 10, (edge, centre))
        self.assertNear(pixel(*screen_of(-120, 0)), edge, "the other side")
        self.assertNear(pixel(3, 3), room.WALL, "room floor")

    def test_show_deferred_render_draws_no_light(self):
        pixel = self.shot(False, ["set r_showDeferredRender 1"])
        self.assertNear(pixel(*screen_of(0, 0)), (0, 0, 0), "under the light")
        self.assertNear(pixel(3, 3), room.WALL, "room floor")


if __name__ == "__main__":
    unittest.main(verbosity=2)
