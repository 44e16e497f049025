"""Hand-made batches through the drawing batch, the generic stage iterator
and the stage renderers on the software GL under Xvfb, with GL errors fatal
(r_ignoreGLErrors 0): one screen-covering quad per case (the host's "batch"
steps), read back at interior points.

With the probe pack (tests/refhost/glsl-probe packed by tools/mkpack, searched
before the plain files) each program writes what it was handed as its
colour: a lightmapped quad shows its lightmap texel, a vertex-lit one its
vertex colour, an entity its ambient light, a colour map its u_Color,
u_ColorModulate and texel. With the shipped files the colour map shows the
generic formula of base/main/glsl/README (texel x colour term) and the
lightmapped diffuse map the lightmap formula."""
import contextlib
import os
import re
import shutil
import tempfile
import unittest

import renderer_harness as h

PROBED = h.PROBED_PROGRAMS

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1", "api 10", "register"]
DIFFUSE = (200, 100, 50)
HALF, HALF_ALPHA = (40, 80, 160), 100  # below the alpha tests' 128
DIRECTED = (0.2, 0.1, 0.1)
# 2 x 2 lightmap: top left, top right, bottom left, bottom right
LIGHTMAP = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 0)]
# the sample points of the probe step, in its order: the four quarter
# centres (top left, top right, bottom left, bottom right), the centre
QUARTERS = 4
TOL = 2
VERTEX = (0.2, 0.6, 0.8, 1)
AMBIENT = (0.3, 0.5, 0.7)
VERTEX_PX = (51, 153, 204)
AMBIENT_PX = (77, 128, 179)
CONST_PX = (51, 102, 153)  # rgbGen const ( 0.2 0.4 0.6 )
SPLIT_PX = (230, 26, 76)  # the right half's vertex colour 0.9 0.1 0.3
GREY = (128, 128, 128)     # no modulation: 0 mapped to the middle

MATERIALS = """batch/colormapConst
{
	cull none
	{
		map images/batch_diffuse.tga
		rgbGen const ( 0.2 0.4 0.6 )
		alphaGen const 0.8
	}
}
batch/colormapVertex
{
	cull none
	{
		map images/batch_diffuse.tga
		rgbGen vertex
	}
}
batch/diffuse
{
	cull none
	diffuseMap images/batch_diffuse.tga
}
batch/lightmap
{
	cull none
	{
		map $lightmap
	}
}
batch/alphaTested
{
	cull none
	{
		map images/batch_half.tga
		alphaFunc GE128
	}
}
batch/alphaPassed
{
	cull none
	{
		map images/batch_half.tga
		alphaFunc LT128
	}
}
batch/vertexBlend
{
	cull none
	{
		map images/batch_diffuse.tga
		rgbGen vertex
		alphaGen vertex
		blendFunc blend
	}
}
batch/lightmapSkipped
{
	cull none
	{
		map $lightmap
	}
	{
		if 0
		map images/batch_diffuse.tga
		blendFunc filter
	}
}
batch/frontSided
{
	{
		map images/batch_diffuse.tga
	}
}
batch/backSided
{
	cull back
	{
		map images/batch_diffuse.tga
	}
}
batch/lightmapBlended
{
	cull none
	{
		map $lightmap
		blendFunc filter
	}
}
batch/lightmapFiltered
{
	cull none
	{
		map $lightmap
	}
	{
		map images/batch_diffuse.tga
		blendFunc filter
	}
}
"""


write_tga = h.write_flat_tga


def lightmap_step():
    return "batch lightmap " + " ".join("%d %d %d" % c for c in LIGHTMAP)


def draw(material, lightmap, entity, vertex=(1, 1, 1, 1), ambient=None, directed=None):
    words = ["batch draw", material, str(lightmap), entity] + ["%g" % v for v in vertex]
    for light in (ambient, directed):
        if light:
            words += ["%g" % v for v in light]
    return " ".join(words)


def samples(text):
    """The pixels a draw step printed, in point order."""
    m = re.search(r"^batch \S+ \S+ lightmap -?\d+ stages (\d+) type (-?\d+):(.*)$", text, re.M)
    if not m:
        return None
    return [tuple(int(v) for v in p) for p in re.findall(r"=(\d+),(\d+),(\d+)", m.group(3))]


def byte(v):
    return int(v * 255 + 0.5)


class Batches(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="batches-e2e-")
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}
        cls.pack = h.build_probe_pack(os.path.join(cls.tmp, "zz-probe.pk3"))

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def home(self, probe_pack):
        home = tempfile.mkdtemp(dir=self.tmp)
        h.seed_startup_images(home)
        with open(os.path.join(home, "scripts", "batch.shader"), "w") as f:
            f.write(MATERIALS)
        write_tga(os.path.join(home, "images", "batch_diffuse.tga"), 8, 8, DIFFUSE)
        write_tga(os.path.join(home, "images", "batch_half.tga"), 8, 8, HALF, HALF_ALPHA)
        if probe_pack:
            shutil.copy(self.pack, os.path.join(home, "zz-probe.pk3"))
        return home

    def run_host(self, steps, probe_pack, settings=()):
        res = h.run_host(list(settings) + START + list(steps), display=self.x.display, env=self.env,
                         home=self.home(probe_pack))
        self.addCleanup(h.cleanup, res)
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL", "Couldn't compile", "failed to"):
            self.assertNotIn(bad, res.out, res.out[-3000:])
        return res

    def drawn(self, res, step):
        text = res.step_output(step)
        self.assertIn("batch glerror 0x0\n", text, text)
        got = samples(text)
        self.assertIsNotNone(got, text)
        return got

    def assert_pixels(self, got, expected, what):
        for i, (g, e) in enumerate(zip(got, expected)):
            self.assertTrue(h.near(g, e, TOL), "%s: point %d is %s, expected %s (all: %s)" % (what, i, g, e, got))

    # ---- the pack loads

    def test_probe_variants_build_every_permutation_in_both_prologues(self):
        # the same permutations as the shipped texts, none refused, in the
        # default class ("#version 120") and the forced GL3 class ("#version 130")
        for extra in ([], ["set r_glForceDriver opengl3"]):
            with self.subTest(extra=extra):
                shipped = self.run_host(["glsl stats"], probe_pack=False, settings=extra)
                # and each prologue's texts draw: a lightmap texel and an ambient light
                lit, ent = draw("batch/lightmap", 0, "world"), draw("batch/diffuse", -1, "model", VERTEX, AMBIENT)
                probed = self.run_host(["glsl stats", lightmap_step(), lit, ent], probe_pack=True, settings=extra)
                self.assert_pixels(self.drawn(probed, lit)[:QUARTERS], LIGHTMAP, "lightmap")
                self.assert_pixels(self.drawn(probed, ent), [AMBIENT_PX] * 5, "ambient")
                counts = lambda out: dict((m.group(2), int(m.group(1))) for m in re.finditer(
                    r"^\.\.\.compiled (\d+) (\w+) shader permutations in ", out, re.M))
                want, got = counts(shipped.out), counts(probed.out)
                self.assertTrue(set(PROBED) <= set(got), got)
                self.assertEqual(got, want)
                # the pack's texts are the ones built: the cache key of a
                # probed program changes with its text, the others' stay
                for program, differs in (("generic", True), ("lightMapping", True), ("screen", False),
                                         ("vertexLighting_DBS_entity", True), ("skybox", False)):
                    key = os.path.join("glsl", program + "_0.key")
                    a, b = shipped.path(key), probed.path(key)
                    if not (os.path.exists(a) and os.path.exists(b)):
                        continue  # no binary format offered: no keys to compare
                    with open(a, "rb") as fa, open(b, "rb") as fb:
                        self.assertEqual(fa.read() != fb.read(), differs, program)

    def test_steps_run_on_every_stage_kind(self):
        # each fixture material has the one stage kind it is meant to test,
        # and the lightmap list is given back as it was
        steps = [lightmap_step(), "begin", draw("batch/lightmap", 0, "world"),
                 draw("batch/diffuse", -1, "model", ambient=AMBIENT), draw("batch/colormapConst", -1, "world"),
                 "end", "batch clear"]
        res = self.run_host(steps, probe_pack=True)
        self.assertIn("batch lightmap 0 _batchLightmap0\n", res.out)
        self.assertIn("batch cleared, lightmaps 0\n", res.out)
        for step, kind in ((steps[2], 12), (steps[3], 1), (steps[4], 0)):
            text = res.step_output(step)
            self.assertIn("batch glerror 0x0\n", text, text)
            self.assertIn("stages 1 type %d:" % kind, text, text)
            self.assertEqual(len(samples(text)), QUARTERS + 1)

    # ---- pictures

    def check_table(self, cases, probe_pack, settings=()):
        texels = ["texel images/batch_diffuse.tga 0 0 0 0"] + [
            "texel _batchLightmap0 0 0 %d %d" % (i % 2, i // 2) for i in range(len(LIGHTMAP))]
        # the batches are drawn inside a frame, read back before its buffers swap
        materials = ["shader " + m for m in re.findall(r"^(batch/\w+)$", MATERIALS, re.M)]
        # a case's step may come with steps before it: a list ending in the draw
        draws = [step if isinstance(step, list) else [step] for _, step, _ in cases]
        # the output is found by the step's text: no two draws may read alike
        self.assertEqual(len(set(d[-1] for d in draws)), len(draws))
        steps = materials + [lightmap_step()] + texels + ["begin"] + sum(draws, []) + ["end", "batch clear"]
        res = self.run_host(steps, probe_pack=probe_pack, settings=settings)
        # the images hold the fixture's colours as given (no gamma or light
        # scaling), so what a picture shows is what the batch did with them
        for step, want in zip(texels, [DIFFUSE] + LIGHTMAP):
            self.assertIn(" = %d,%d,%d,255\n" % want, res.step_output(step), step)
        for (what, _, expected), step in zip(cases, draws):
            with self.subTest(what) if len(cases) > 1 else contextlib.nullcontext():
                got = self.drawn(res, step[-1])
                self.assertEqual(len(got), QUARTERS + 1)
                pairs = [(g, e) for g, e in zip(got, expected) if e is not None]
                self.assert_pixels([g for g, _ in pairs], [e for _, e in pairs], what)

    def test_probe_programs_show_what_they_were_handed(self):
        lm = LIGHTMAP + [None]  # the centre lies on a texel border
        cases = [
            ("a lightmap stage shows its lightmap texel", draw("batch/lightmap", 0, "world"), lm),
            ("a lightmapped diffuse map shows its lightmap texel", draw("batch/diffuse", 0, "world", VERTEX), lm),
            ("a diffuse map without a lightmap shows its vertex colour", draw("batch/diffuse", -1, "world", VERTEX),
             [VERTEX_PX] * 5),
            ("a lightmap number past the list is vertex lit", draw("batch/diffuse", 1, "world", VERTEX),
             [VERTEX_PX] * 5),
            # two surfaces in one batch: the second one's indexes point at its own vertexes
            ("two surfaces of one batch keep their vertex colours",
             ["batch split 0.9 0.1 0.3 1", draw("batch/diffuse", -1, "world", (0.4, 0.2, 0.6, 1))],
             [(102, 51, 153), SPLIT_PX, (102, 51, 153), SPLIT_PX, SPLIT_PX]),
            ("an entity shows its ambient light", draw("batch/diffuse", -1, "model", VERTEX, AMBIENT),
             [AMBIENT_PX] * 5),
            ("an entity's directed light is not its ambient light",
             draw("batch/diffuse", -1, "model", VERTEX, AMBIENT, DIRECTED), [AMBIENT_PX] * 5),
            ("a constant colour map: u_Color, no modulation, the texel",
             draw("batch/colormapConst", -1, "world", VERTEX),
             [CONST_PX, GREY, CONST_PX, DIFFUSE, None]),
            ("a vertex colour map: no u_Color, full modulation, the texel",
             draw("batch/colormapVertex", -1, "world", VERTEX),
             [(0, 0, 0), (255, 255, 255), (0, 0, 0), DIFFUSE, None]),
        ]
        self.check_table(cases, probe_pack=True)

    def test_vertex_lighting_setting_replaces_the_lightmap_of_diffuse_maps(self):
        cases = [
            ("a lightmapped world quad shows its vertex colour", draw("batch/diffuse", 0, "world", VERTEX),
             [VERTEX_PX] * 5),
            ("a lightmapped entity quad shows its ambient light", draw("batch/diffuse", 0, "model", VERTEX, AMBIENT),
             [AMBIENT_PX] * 5),
            ("a lightmap stage still shows its lightmap", draw("batch/lightmap", 0, "world"), LIGHTMAP + [None]),
        ]
        self.check_table(cases, probe_pack=True, settings=["set r_vertexLighting 1"])

    def test_shipped_programs_follow_their_formulas(self):
        # base/main/glsl/README: generic = texel x (vertex colour x modulation
        # + u_Color); lightMapping = diffuse x lightmap x colour term;
        # vertex-lit world = diffuse x vertex light x colour term; entity =
        # diffuse x (ambient + directed x N.L), no directed light here
        tint = (0.5, 1, 0.25, 1)
        times = lambda a, b: tuple(x * y / 255.0 for x, y in zip(a, b))
        cases = [
            ("constant colour map", draw("batch/colormapConst", -1, "world", tint), [times(DIFFUSE, CONST_PX)] * 5),
            ("vertex colour map", draw("batch/colormapVertex", -1, "world", tint),
             [times(DIFFUSE, [byte(v) for v in tint])] * 5),
            ("lightmapped diffuse map", draw("batch/diffuse", 0, "world", tint),
             [times(DIFFUSE, c) for c in LIGHTMAP] + [None]),
            ("vertex-lit diffuse map", draw("batch/diffuse", -1, "world", VERTEX),
             [times(DIFFUSE, VERTEX_PX)] * 5),
            ("entity diffuse map", draw("batch/diffuse", -1, "model", VERTEX, AMBIENT),
             [times(DIFFUSE, AMBIENT_PX)] * 5),
            # the quad faces the viewer the way the renderer's culling expects
            ("a front-sided material shows the face towards the viewer", draw("batch/frontSided", -1, "world"),
             [DIFFUSE] * 5),
            ("a back-sided material hides it", draw("batch/backSided", -1, "world"), [(0, 0, 0)] * 5),
            # two stages in order: the lightmap, then the colour map multiplied onto it
            ("lightmap stage filtered by a colour map", draw("batch/lightmapFiltered", 0, "world"),
             [times(DIFFUSE, c) for c in LIGHTMAP] + [None]),
            ("a stage whose condition is 0 is skipped", draw("batch/lightmapSkipped", 0, "world"), LIGHTMAP + [None]),
            ("a lightmap multiplied onto the black window stays black", draw("batch/lightmapBlended", 0, "world"),
             [(0, 0, 0)] * 5),
            # the stage's alpha test reaches the program: alpha 100 fails >= 128, passes < 128
            ("alpha-tested texel below the threshold", draw("batch/alphaTested", -1, "world"), [(0, 0, 0)] * 5),
            ("alpha-tested texel passing", draw("batch/alphaPassed", -1, "world"), [HALF] * 5),
            # vertex alpha blends the texel x vertex colour onto the black window
            ("vertex colour and alpha blended", draw("batch/vertexBlend", -1, "world", (0.5, 1, 0.25, 0.5)),
             [tuple(v * 0.5 for v in times(DIFFUSE, (128, 255, 64)))] * 5),
        ]
        self.check_table(cases, probe_pack=False)

    def test_shown_lightmaps_are_opaque_and_end_the_stage_walk(self):
        cases = [
            ("a blended lightmap stage is drawn opaque", draw("batch/lightmapBlended", 0, "world"), LIGHTMAP + [None]),
            ("the stage after the lightmap is not drawn", draw("batch/lightmapFiltered", 0, "world"),
             LIGHTMAP + [None]),
        ]
        self.check_table(cases, probe_pack=False, settings=["set r_showLightMaps 1"])

    def test_directed_light_reaches_an_entity_facing_it(self):
        # Front-sided materials cull GL front faces, so the face meant to be
        # seen is a GL back face: the two-sided lit texts must not turn its
        # normal away from the viewer, or the directed light drops out.
        lit = [byte(a + d) for a, d in zip(AMBIENT, DIRECTED)]
        self.check_table([("entity diffuse map lit straight on",
                           draw("batch/diffuse", -1, "model", VERTEX, AMBIENT, DIRECTED),
                           [tuple(x * y / 255.0 for x, y in zip(DIFFUSE, lit))] * 5)], probe_pack=False)


if __name__ == "__main__":
    unittest.main()
