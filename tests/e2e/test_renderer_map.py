"""A generated map drawn whole through the real renderer on the software GL
under Xvfb, with GL errors fatal (r_ignoreGLErrors 0), 320x240: a closed room
whose six walls have six constant colours, and in front of the eye a
lightmapped face, a lightmapped patch and a (vertex-lit) triangle soup, all
with one vertex colour, and an MD3 box and an MD5 quad lit by the light
grid. Four long-lived host runs:
- probe texts (tests/refhost/glsl-probe in a pack): the lightmapped surfaces
  show their lightmap texel, the soup its vertex colour and the models the
  grid's ambient light;
- the same with r_vertexLighting 1 given before the renderer starts: the
  whole world shows its vertex colour;
- the shipped texts, without and with r_vertexLighting 1: region means
  follow the formulas of base/main/glsl/README; in the first,
  "buildcubemaps" gives each face of the probe at the room's centre the
  colour of the wall it looks at, also when each step of its progress bar
  draws a frame of the room first, as the client's "updatescreen" does.
Every expected light value is the renderer's own colour shift of the
fixture's bytes (the host's "lightshift" step), so the overbright settings
are not guessed here."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness as h
import renderer_room as room

BSPGEN = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "bspgen")
MKMODEL = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "mkmodel")
MKSKEL = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", h.BUILD), "tools", "mkskel")

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_gamma 1", "api 10", "register"]
DIFFUSE = (200, 100, 50)
LIGHTMAP = (10, 20, 30)       # every lightmap texel, before the colour shift
VERTEX = (30, 50, 10)         # every world vertex, before the colour shift
AMBIENT = (16, 32, 48)        # every grid point's ambient light; no directed light
# The walls: +x, -x, +y, -y, +z (ceiling), -z (floor), the order of a cube
# map's faces, so probe face k looks at wall k.
WALLS = [(204, 41, 41), (41, 204, 41), (41, 41, 204), (204, 204, 41), (41, 204, 204), (204, 41, 204)]
EYE = (-384, 0, 384)
# screen regions (x0, y0, x1, y1), inside what each surface covers from EYE
REGIONS = {
    "face": (30, 76, 90, 104),
    "patch": (230, 76, 290, 104),
    "soup": (30, 136, 90, 164),
    "md3": (236, 168, 266, 188),
    "md5": (152, 156, 168, 168),
}
# faces and patches take the lightmap; triangle soups are always vertex lit
LIT, SOUPS, MODELS = ("face", "patch"), ("soup",), ("md3", "md5")
TOL = 3


def wall_material(i, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "map/wall%d\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (i, c)


MATERIALS = "".join(wall_material(i, c) for i, c in enumerate(WALLS)) + (
    "map/lit\n{\n\tcull none\n\tdiffuseMap images/map_diffuse.tga\n}\n"
    "models/box\n{\n\tdiffuseMap images/map_diffuse.tga\n}\n"
    "models/md5/skin\n{\n\tcull none\n\tdiffuseMap images/map_diffuse.tga\n}\n")


def quad(model, material, corners):
    return "face %d %d 4 %s 6 0 1 2 0 2 3\n" % (model, material, " ".join("%g %g %g" % c for c in corners))


def description():
    """The room of six wall brushes and six wall faces (materials 0-5), the
    lit surfaces (material 6), one lightmap and a light grid."""
    lines = ["material map/wall%d 0 1\n" % i for i in range(6)] + ["material map/lit 0 1\n"]
    lines += room.room_brushes(range(6)) + [quad(0, i, w) for i, w in enumerate(room.ROOM_WALLS)]
    colour = " %d %d %d 255" % VERTEX
    # the lit surfaces stand at x = -128, seen from EYE
    lines += [quad(0, 6, [(-128, 224, 400), (-128, 96, 400), (-128, 96, 496), (-128, 224, 496)]),
              "colors" + colour * 4 + "\n", "lightmapnum 0\n"]
    points = ["-128 %g %g" % (y, z) for z in (400, 448, 496) for y in (-96, -160, -224)]
    lines += ["patch 0 6 3 3 " + " ".join(points) + "\n", "colors" + colour * 9 + "\n",
              "lightmapnum 0\n"]
    lines += ["soup 0 6 4 -128 224 272 -128 96 272 -128 96 368 -128 224 368 6 0 1 2 0 2 3\n",
              "colors" + colour * 4 + "\n", "lightmapnum 0\n"]
    lines += ["lightmaps 1\n", "lightmapfill %d %d %d\n" % LIGHTMAP, "lightgrid\n",
              "gridfill %d %d %d 0 0 0 0 0\n" % AMBIENT,
              'entity {\n', 'entity "classname" "worldspawn"\n', 'entity "gridsize" "64 64 128"\n', "entity }\n"]
    return "".join(lines)


def times(a, b):
    return tuple(x * y / 255.0 for x, y in zip(a, b))


def region_spread(pixel, box, mean):
    x0, y0, x1, y1 = box
    return max(abs(pixel(x, y)[c] - mean[c]) for y in range(y0, y1) for x in range(x0, x1) for c in range(3))


class GeneratedMap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="map-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"))
        cls.files = os.path.join(cls.tmp, "files")
        os.makedirs(os.path.join(cls.files, "maps"))
        desc = os.path.join(cls.tmp, "map.txt")
        with open(desc, "w") as f:
            f.write(description())
        subprocess.run([BSPGEN, desc, os.path.join(cls.files, "maps", "scene.bsp")], check=True, timeout=60)
        subprocess.run([MKMODEL, "md3", os.path.join(cls.files, "models", "mapbox.md3")], check=True, timeout=60)
        os.makedirs(os.path.join(cls.files, "models", "md5"))
        subprocess.run([MKSKEL, "md5mesh", os.path.join(cls.files, "models", "md5", "body.md5mesh")], check=True,
                       timeout=60)
        h.write_flat_tga(os.path.join(cls.files, "images", "map_diffuse.tga"), 8, 8, DIFFUSE)
        cls.runs = {}
        cls.runs["probe"] = cls.run_map(probe_pack=True)
        cls.runs["vertex"] = cls.run_map(probe_pack=True, settings=["set r_vertexLighting 1"])
        texels = ["texel _autoCube0 %d 0 16 16" % k for k in range(6)]
        cls.runs["shipped"] = cls.run_map(probe_pack=False, extra=["cmd buildcubemaps"] + texels)
        # the same with every "updatescreen" of the progress bar drawing a frame, as in a game
        cls.runs["shipped-frames"] = cls.run_map(probe_pack=False,
                                                 extra=["updatescreen 1", "cmd buildcubemaps"] + texels)
        cls.runs["shipped-vertex"] = cls.run_map(probe_pack=False, settings=["set r_vertexLighting 1"])

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def run_map(cls, probe_pack, settings=(), extra=()):
        home = tempfile.mkdtemp(dir=cls.tmp)
        h.seed_startup_images(home)
        shutil.copytree(cls.files, home, dirs_exist_ok=True)
        with open(os.path.join(home, "scripts", "map.shader"), "w") as f:
            f.write(MATERIALS)
        if probe_pack:
            shutil.copy(cls.pack, os.path.join(home, "zz-probe.pk3"))
        steps = list(settings) + START + [
            "world maps/scene.bsp", "model models/mapbox.md3", "model models/md5/body.md5mesh", "endreg",
            "lightshift %d %d %d" % LIGHTMAP, "lightshift %d %d %d" % VERTEX, "lightshift %d %d %d" % AMBIENT,
            "begin", "view %d %d %d 0" % EYE, "place 2 -256 -64 330", "place 3 -344 0 370 up", "scene 0",
            "cmd screenshot map", "end"] + list(extra) + ["shutdown 1"]
        res = h.run_host(steps, display=cls.x.display, env=cls.env, home=home)
        return res

    def run_of(self, name):
        res = self.runs[name]
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to", "GL_INVALID", "glGetError"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        self.assertIn("world maps/scene.bsp loaded\n", res.out)
        # the handles the "place" steps name
        self.assertIn("model models/mapbox.md3 2\n", res.out)
        self.assertIn("model models/md5/body.md5mesh 3\n", res.out)
        return res

    def shifted(self, res, rgb):
        m = re.search(r"lightshift %d %d %d = (\d+),(\d+),(\d+)\n" % rgb, res.out)
        self.assertIsNotNone(m, res.out[-2000:])
        return tuple(int(v) for v in m.groups())

    def means(self, res):
        w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-map.tga"))
        self.assertEqual((w, hgt), (320, 240))
        got = {}
        for name, box in REGIONS.items():
            got[name] = h.region_mean(pixel, box)
            # one colour over the region: a surface, not an edge or a mix
            self.assertLessEqual(region_spread(pixel, box, got[name]), TOL + 2, (name, got[name]))
        return got

    def assert_regions(self, got, expected, what):
        for name, want in expected.items():
            self.assertTrue(h.near(got[name], want, TOL), "%s: %s is %s, expected %s (all: %s)" %
                            (what, name, got[name], want, got))

    def test_probe_texts_show_the_lightmap_texel_and_the_grid_ambient(self):
        res = self.run_of("probe")
        lm, vc, amb = self.shifted(res, LIGHTMAP), self.shifted(res, VERTEX), self.shifted(res, AMBIENT)
        want = dict((n, lm) for n in LIT)
        want.update((n, vc) for n in SOUPS)
        want.update((n, amb) for n in MODELS)
        self.assert_regions(self.means(res), want, "probe texts")

    def test_vertex_lighting_shows_the_vertex_colour(self):
        res = self.run_of("vertex")
        vc, amb = self.shifted(res, VERTEX), self.shifted(res, AMBIENT)
        want = dict((n, vc) for n in LIT + SOUPS)
        want.update((n, amb) for n in MODELS)
        self.assert_regions(self.means(res), want, "vertex lighting")

    def test_shipped_texts_follow_their_formulas(self):
        # lightMapping: diffuse x lightmap (colour term 1); vertex-lit
        # world: diffuse x vertex light; the entity: diffuse x (ambient + no
        # directed light)
        res = self.run_of("shipped")
        lm, vc, amb = self.shifted(res, LIGHTMAP), self.shifted(res, VERTEX), self.shifted(res, AMBIENT)
        want = dict((n, times(DIFFUSE, lm)) for n in LIT)
        want.update((n, times(DIFFUSE, vc)) for n in SOUPS)
        want.update((n, times(DIFFUSE, amb)) for n in MODELS)
        self.assert_regions(self.means(res), want, "shipped texts")

    def test_shipped_vertex_lighting_follows_its_formula(self):
        # vertexLighting_DBS_world: diffuse x vertex light, on every world surface
        res = self.run_of("shipped-vertex")
        vc, amb = self.shifted(res, VERTEX), self.shifted(res, AMBIENT)
        want = dict((n, times(DIFFUSE, vc)) for n in LIT + SOUPS)
        want.update((n, times(DIFFUSE, amb)) for n in MODELS)
        self.assert_regions(self.means(res), want, "shipped vertex lighting")

    def test_cube_probe_faces_show_the_walls_they_look_at(self):
        res = self.run_of("shipped")
        self.assertIn("...pre-rendering 1 cubemaps\n", res.out, res.out[-3000:])
        for k, wall in enumerate(WALLS):
            m = re.search(r"texel _autoCube0 %d 0 16 16 = (\d+),(\d+),(\d+),(\d+)\n" % k, res.out)
            self.assertIsNotNone(m, res.out[-3000:])
            got = tuple(int(v) for v in m.groups()[:3])
            self.assertTrue(h.near(got, wall, TOL), "probe face %d is %s, expected %s" % (k, got, wall))

    def test_frames_drawn_for_the_progress_bar_leave_the_probe_unchanged(self):
        plain, framed = self.run_of("shipped"), self.run_of("shipped-frames")
        self.assertEqual(framed.out.count("updatescreen: frame drawn\n"), 50, framed.out[-3000:])
        texel = re.compile(r"^texel _autoCube0 .*$", re.M)
        self.assertEqual(len(texel.findall(plain.out)), 6, plain.out[-3000:])
        self.assertEqual(texel.findall(framed.out), texel.findall(plain.out))


if __name__ == "__main__":
    unittest.main()
