"""The renderer's GLSL program classes on the software GL under Xvfb, with
GL errors fatal: each class's log lines (banner, compiling line, progress
bar or listing, the extra line break, closing line), its permutation counts
in the forward, the GPU-deform and the deferred configuration and with
every shadow technique, and per built permutation the cache name, the
macro string's ending and each sampler's unit as the GL reports it; and
pictures in both prologues: what each program draws from chosen
permutations, uniforms and solid textures, the deferred light against the
forward one, and a caster's shadow per shadow technique."""
import math
import os
import re
import shutil
import tempfile
import unittest

import renderer_harness as h

START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
RULE = "/// -------------------------------------------------\n"
DIFF = {"u_DiffuseMap": 0, "u_NormalMap": 1, "u_SpecularMap": 2}
ENV = {"u_EnvironmentMap0": 3, "u_EnvironmentMap1": 4}
ATT = {"u_DepthMap": 3, "u_AttenuationMapXY": 4, "u_AttenuationMapZ": 5}
FWD = {"u_AttenuationMapXY": 3, "u_AttenuationMapZ": 4, "u_RandomMap": 6}
SUN = {"u_DepthMap": 3, "u_ShadowMap0": 6, "u_ShadowMap1": 7, "u_ShadowMap2": 8, "u_ShadowMap3": 9,
       "u_ShadowMap4": 10}

# name: (banner dashes or None for the 24 of the listing default, reporting, extra line break, ending of every
# macro string, sampler units)
CLASSES = {
    "lightMapping": ("-------------------", "bar", True, "TWOSIDED ",
                     dict(DIFF, u_LightMap=3, u_DeluxeMap=4)),
    "vertexLighting_DBS_world": ("-------", "bar", False, "TWOSIDED ", DIFF),
    "vertexLighting_DBS_entity": ("------", "bar", False, "TWOSIDED ", dict(DIFF, **ENV)),
    "geometricFill": ("---------------------", "bar", False, "TWOSIDED ", dict(DIFF, **ENV)),
    "deferredLighting_omniXYZ": ("--------", "bar", False, "", dict(DIFF, u_ShadowMap=6, **ATT)),
    "deferredLighting_projXYZ": ("--------", "bar", False, "LIGHT_PROJ ", dict(DIFF, u_ShadowMap0=6, **ATT)),
    "deferredLighting_directionalSun": ("--------", "bar", False, "LIGHT_DIRECTIONAL ", dict(DIFF, **SUN)),
    "forwardLighting_omniXYZ": ("--------", "bar", False, "TWOSIDED ", dict(DIFF, u_ShadowMap=5, **FWD)),
    "forwardLighting_projXYZ": ("--------", "bar", False, "LIGHT_PROJ TWOSIDED ",
                                dict(DIFF, u_ShadowMap0=5, **FWD)),
    "shadowFill": ("---------------------", "bar", False, "", {"u_ColorMap": 0}),
    "reflection": ("---------------------", "bar", True, "TWOSIDED ", {"u_ColorMap": 0, "u_NormalMap": 1}),
    "skybox": ("-------------------------", "bar", False, "", {"u_ColorMap": 0}),
    "fogGlobal": (None, "bar", False, "", {"u_ColorMap": 0, "u_DepthMap": 1}),
    "heatHaze": (None, "bar", True, "", {"u_NormalMap": 0, "u_CurrentMap": 1}),
    "screen": (None, "list", False, "", {"u_CurrentMap": 0}),
    "portal": (None, "list", False, "", {"u_CurrentMap": 0}),
    "toneMapping": (None, "bar", True, "", {"u_CurrentMap": 0}),
    "contrast": (None, "bar", True, "", {"u_ColorMap": 0}),
    "cameraEffects": (None, "bar", True, "", {"u_CurrentMap": 0, "u_GrainMap": 1, "u_VignetteMap": 2}),
    "blurX": (None, "bar", True, "", {"u_ColorMap": 0}),
    "blurY": (None, "bar", True, "", {"u_ColorMap": 0}),
    "debugShadowMap": (None, "list", False, "", {"u_CurrentMap": 0}),
    "generic": (None, "both", True, "", {"u_ColorMap": 0}),
    "fogBrenth3": (None, "bar", False, "", {"u_ColorMap": 0}),
    "forwardLighting_directionalSun": ("-", "bar", False, "LIGHT_DIRECTIONAL TWOSIDED ",
                                       dict(DIFF, u_ShadowMap0=5, u_ShadowMap1=6, u_ShadowMap2=7, u_ShadowMap3=8,
                                            u_ShadowMap4=9)),
}
# programs whose records and cache files take the main file's name
LINK_NAMES = {"forwardLighting_directionalSun": "forwardLighting"}
FORWARD_LIGHTS = ["forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting_directionalSun"]
DEFERRED = ["geometricFill", "deferredLighting_omniXYZ", "deferredLighting_projXYZ",
            "deferredLighting_directionalSun"]
ONES = {"fogGlobal", "screen", "portal", "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap"}
FORWARD_COUNTS = dict({n: 1 for n in ONES}, lightMapping=12, vertexLighting_DBS_world=12,
                      vertexLighting_DBS_entity=60, forwardLighting_omniXYZ=72, forwardLighting_projXYZ=72,
                      forwardLighting_directionalSun=72, shadowFill=24, reflection=12, skybox=2, heatHaze=6,
                      toneMapping=2, generic=48, fogBrenth3=12)
DEFORM_COUNTS = dict(FORWARD_COUNTS, lightMapping=24, vertexLighting_DBS_world=24, vertexLighting_DBS_entity=120,
                     forwardLighting_omniXYZ=144, forwardLighting_projXYZ=144, forwardLighting_directionalSun=144,
                     shadowFill=48, reflection=24, heatHaze=12, generic=96, fogBrenth3=24)
DEFERRED_COUNTS = dict({k: v for k, v in FORWARD_COUNTS.items() if k not in FORWARD_LIGHTS}, geometricFill=60,
                       deferredLighting_omniXYZ=16, deferredLighting_projXYZ=16,
                       deferredLighting_directionalSun=16)
# without GPU skinning, for the programs with a skinning macro beside the others
NO_SKINNING_COUNTS = {"generic": 32, "fogBrenth3": 8, "forwardLighting_directionalSun": 48}


PROLOGUES = [("120", []), ("GL3", ["set r_glForceDriver opengl3"])]


def picture_of(out, name, x, y):
    """The rgb a "glsl picture" step printed; fails the test on a GL error."""
    line = [l for l in out.splitlines() if l.startswith("glsl picture %s %d %d " % (name, x, y))]
    assert line, (name, x, y)
    w = line[0].split()
    assert w[5] == "ok", line
    return tuple(int(v) for v in w[6:9])


def tone_mapped(rgb, key, average, white):
    c = [v / 255 for v in rgb]
    y = 0.2125 * c[0] + 0.7154 * c[1] + 0.0721 * c[2]
    scaled = y * key / average
    mapped = scaled * (1 + scaled / (white * white)) / (1 + scaled)
    return [v * mapped / y for v in c]


def clip(v, size):
    """A pixel's centre in clip coordinates along an axis of the 320 x 240 window."""
    return (v + 0.5) / (size / 2) - 1


def receiver(v, half):
    """The shadow picture's receiver coordinate at a pixel (x and y over 4 fill the window)."""
    return ((v + 0.5) / half - 1) * 4


def unit(v):
    length = math.sqrt(sum(a * a for a in v))
    return [a / length for a in v]


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def omni_forward(x, y, mapped):
    """The omni picture's forward light at a pixel: diffuse (200, 160, 120) x colour (1, 0.8, 0.6) x N.L from
    (0.3, 0.2, -1), the XY map 160 in the top half, the Z map 128 in the right half. Normal-mapped: the
    normal (166, 102, 246) in the tangent frame, plus the specular map (128, 200, 255) x (N.H)^16 x 1.4
    seen from (0, 0, -2) (the default r_specularExponent and r_specularScale)."""
    p = (clip(x, 320), clip(y, 240), clip(x, 320) / 2)
    to_light = unit([a - b for a, b in zip((0.3, 0.2, -1.0), p)])
    n = (1 / math.sqrt(5), 0, -2 / math.sqrt(5))
    highlight = (0, 0, 0)
    if mapped:
        t, b = (2 / math.sqrt(5), 0, 1 / math.sqrt(5)), (0, 1, 0)
        bent = [v * 2 / 255 - 1 for v in (166, 102, 246)]
        n = unit([bent[0] * t[i] + bent[1] * b[i] + bent[2] * n[i] for i in range(3)])
        half = unit([a + b for a, b in zip(to_light, unit([a - b for a, b in zip((0, 0, -2), p)]))])
        highlight = [v / 255 * max(dot(n, half), 0) ** 16 * 1.4 for v in (128, 200, 255)]
    nl = min(1.0, max(0.0, dot(n, to_light)))
    att = (160 / 255 if p[1] >= 0 else 1) * (128 / 255 if p[2] >= 0 else 1)
    return tuple(round(255 * (d / 255 * nl + h) * c * att) for d, h, c in zip((200, 160, 120), highlight,
                                                                                 (1, 0.8, 0.6)))


# surface lighting by permutation: with normal mapping the deluxe map gives the light's direction (N.L of
# the decoded texels); portal clipping by the plane x = 0 keeps the right half
_deluxe = dot(unit([v * 2 / 255 - 1 for v in (128, 128, 255)]), unit([v * 2 / 255 - 1 for v in (204, 128, 230)]))
LIGHTING_CASES = [("lightMappingDeluxe", 160, 120, tuple(round(v * _deluxe) for v in (160, 80, 40))),
                  ("lightMappingPortal", 80, 120, (0, 0, 0)), ("lightMappingPortal", 240, 120, (160, 80, 40))]
# screen-space pictures: (case, x, y, rgb) as glsl/README says each computes them
_tm = tone_mapped((128, 64, 32), 0.5, 0.25, 2.0)
_fade = 1 - math.hypot(100 * clip(10, 320), 100 * clip(120, 240)) / 200
SCREEN_CASES = [
    # Reinhard with a white point; the bright pass takes 0.1 off
    ("toneMapping", 160, 120, tuple(round(255 * v) for v in _tm)),
    ("toneMappingBright", 160, 120, tuple(round(255 * max(0.0, v - 0.1)) for v in _tm)),
    # the four-texel average squared
    ("contrast", 160, 120, tuple(round(v * v / 255) for v in (200, 100, 50))),
    # (frame + (grain 0.75 - 0.5) x 0.5) x vignette (1, 0.5, 1)
    ("cameraEffects", 160, 120, tuple(round(255 * (v / 255 + (192 / 255 - 0.5) * 0.5) * g)
                                      for v, g in zip((200, 100, 50), (1, 128 / 255, 1)))),
    # the copy fades with eye distance: full at the centre, about half near the edge
    ("portal", 160, 120, (200, 100, 50)),
    ("portal", 10, 120, tuple(round(v * _fade) for v in (200, 100, 50))),
    # the depth 0.25 on the left, 0.75 on the right: the fog coordinate z + 0.5 picks red or blue, times
    # u_Color (1, 0.5, 0.5)
    ("fogGlobal", 40, 120, (255, 0, 0)), ("fogGlobal", 280, 120, (0, 0, 128)),
    # the frame read 0.02 further right: its red | blue edge at 160 moves to 153.6
    ("heatHaze", 151, 120, (255, 0, 0)), ("heatHaze", 155, 120, (0, 0, 255)), ("heatHaze", 170, 120, (0, 0, 255)),
    ("debugShadowMap", 160, 120, (100, 100, 100)),
]
# cube maps with one colour per face: the sky seen along each axis; a mirror facing -z seen head on and
# from -x
FACES = {"+x": (255, 0, 0), "-x": (0, 255, 255), "+y": (0, 255, 0), "-y": (255, 0, 255), "+z": (0, 0, 255),
         "-z": (255, 255, 0)}
CUBE_CASES = [("skybox" + f, 160, 120, rgb) for f, rgb in FACES.items()] + [
    ("reflectionBack", 160, 120, FACES["-z"]), ("reflectionSide", 160, 120, FACES["+x"])]


def probes(face):
    """The entity's reflective specular: (255, 128, 64) x the first probe's face mixed a quarter of the way to
    the second, grey 100."""
    return tuple(round(s / 255 * (0.75 * v + 0.25 * 100)) for s, v in zip((255, 128, 64), FACES[face]))


# the same mirror as an entity's reflective specular (black diffuse, no light)
CUBE_CASES += [("entityProbesBack", 160, 120, probes("-z")), ("entityProbesSide", 160, 120, probes("+x"))]


def counts_of(out):
    counts = {}
    for m in re.finditer(r"^\.\.\.compiled (\d+) (\S+) shader permutations in ", out, re.M):
        counts[m.group(2)] = int(m.group(1))
    return counts


def slots_of(out):
    """Program -> [(slot, cache name, macro string, {sampler: unit})] of the described programs."""
    result, current = {}, []
    for line in out.splitlines():
        m = re.match(r"glsl slot (\d+) (\S+) '([^']*)' units(.*)$", line)
        if m:
            units = dict((k, int(v)) for k, v in (w.split("=") for w in m.group(4).split()))
            current.append((int(m.group(1)), m.group(2), m.group(3), units))
            continue
        m = re.match(r"glsl described (\S+) (-?\d+)$", line)
        if m:
            result[m.group(1)] = current
            current = []
    return result


class GlslPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)

    def run_host(self, steps):
        res = h.run_host(steps, display=self.x.display)
        self.addCleanup(h.cleanup, res)
        self.assertEqual(res.status, 0, res.out[-3000:])
        for bad in ("DROP:", "FATAL"):
            self.assertNotIn(bad, res.out, res.out[res.out.find(bad) - 1500:res.out.find(bad) + 200])
        return res

    def test_each_class_logs_and_describes_its_table(self):
        res = self.run_host(START + ["glsl describe %s" % n for n in CLASSES])
        out = res.out
        described = slots_of(out)
        for name, (dashes, style, line_break, ending, units) in CLASSES.items():
            with self.subTest(name):
                banner = "/// creating %s shaders %s\n" % (name, dashes or "-" * 24)
                begin = out.index(RULE + banner)
                end = out.index("...compiled ", begin)
                block = out[begin + len(RULE) + len(banner):end]
                if style == "both":
                    # the bar's stars with one developer line per built permutation between them
                    self.assertIn("...compiling %s shaders\n" % name, block)
                    self.assertEqual(block.count("*"), 51)
                    self.assertTrue(block.endswith("*\n\n"), block[-80:])
                    self.assertEqual(block.count("Compile macros: '"), len(described[name]))
                    self.assertIn("Compile macros: ''\n", block)
                elif style == "bar":
                    self.assertIn("...compiling %s shaders\n" % name, block)
                    self.assertTrue(block.endswith("*" * 51 + ("\n\n" if line_break else "\n")), block[-80:])
                    self.assertFalse(block.endswith("*" * 51 + ("\n" if line_break else "\n\n")))
                    self.assertNotIn("Compile macros:", block)
                else:
                    self.assertNotIn("...compiling", block)
                    self.assertTrue(block.endswith("Compile macros: ''\n"), block)
                slots = described[name]
                self.assertTrue(slots)
                seen = {}
                for slot, cache, macros, found in slots:
                    self.assertEqual(cache, "%s_%d" % (LINK_NAMES.get(name, name), slot))
                    self.assertTrue(macros.endswith(ending), (slot, macros))
                    for sampler, unit in found.items():
                        self.assertEqual(unit, units.get(sampler), (slot, sampler))
                        seen[sampler] = unit
                self.assertEqual(seen, units)
        # what the tables single out
        macros = {n: {s: m for s, _, m, _ in v} for n, v in described.items()}
        self.assertEqual(macros["skybox"], {0: "", 1: "USE_PORTAL_CLIPPING "})
        self.assertEqual(macros["shadowFill"][0], "")
        self.assertEqual(macros["shadowFill"][32], "LIGHT_DIRECTIONAL ")
        self.assertEqual(macros["forwardLighting_projXYZ"][0], "LIGHT_PROJ TWOSIDED ")
        self.assertEqual(macros["toneMapping"], {0: "", 1: "BRIGHTPASS_FILTER "})
        self.assertTrue(all(m.endswith("TWOSIDED ") for m in macros["reflection"].values()))
        sun = macros["forwardLighting_directionalSun"]
        self.assertEqual(sun[0], "LIGHT_DIRECTIONAL TWOSIDED ")
        self.assertEqual(sun[32 | 64], "USE_NORMAL_MAPPING USE_PARALLAX_MAPPING LIGHT_DIRECTIONAL TWOSIDED ")
        self.assertFalse([s for s in sun if s & 64 and not s & 32], "parallax without normal mapping")
        fog = macros["fogBrenth3"]
        self.assertEqual(fog[16], "EYE_OUTSIDE ")
        self.assertEqual(sorted(s ^ 16 for s in fog), sorted(fog), "each built fog slot has its other eye")
        generic = macros["generic"]
        self.assertEqual(generic[1 | 2 | 32 | 64], "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_TCGEN_ENVIRONMENT "
                                                 "USE_TCGEN_LIGHTMAP ")
        self.assertFalse([s for s in generic if s & 16], "GPU deforms off here")

    def test_counts_in_each_configuration_and_shadow_technique(self):
        configs = [
            ("forward", [], FORWARD_COUNTS),
            ("GPU deforms", ["set r_glForceDriver opengl3", "set r_vboDeformVertexes 1"], DEFORM_COUNTS),
            ("deferred", ["set r_glForceDriver icd", "set r_deferredShading 1"], DEFERRED_COUNTS),
            # the deferred set under the GL3 prologue
            ("deferred GL3", ["set r_glForceDriver opengl3", "set r_deferredShading 1"], DEFERRED_COUNTS),
        ]
        for shadows in [None, 2, 3, 4, 5, 6]:
            for name, extra, expected in configs:
                if shadows is not None and name == "GPU deforms":
                    continue  # the deform texts do not depend on the shadow technique
                if shadows not in (None, 6) and name == "deferred GL3":
                    continue  # the prologue's part: one shadow technique besides none is enough
                with self.subTest(config=name, shadows=shadows):
                    if name == "GPU deforms" and os.environ.get("BR_SANITIZED"):
                        self.skipTest("too large for a sanitized 32-bit process")
                    pre = extra + (["set cg_shadows %d" % shadows] if shadows is not None else [])
                    counts = counts_of(self.run_host(pre + START).out)
                    self.assertEqual(counts, expected)
        counts = counts_of(self.run_host(["set r_vboVertexSkinning 0"] + START).out)
        self.assertEqual({n: counts[n] for n in NO_SKINNING_COUNTS}, NO_SKINNING_COUNTS)

    def test_sun_cache_files_take_the_light_text_name_and_are_loaded_again(self):
        home = tempfile.mkdtemp(prefix="glsl-sun-")
        self.addCleanup(shutil.rmtree, home, True)
        steps = START + ["glsl stats"]
        first = h.run_host(steps, display=self.x.display, home=home)
        self.assertEqual(first.status, 0, first.out[-2000:])
        names = set(os.listdir(os.path.join(home, "glsl")))
        slots = sorted(int(n[len("forwardLighting_"):-4]) for n in names
                       if re.match(r"forwardLighting_\d+\.bin$", n))
        self.assertEqual(len(slots), 72)
        self.assertIn(0, slots)
        self.assertNotIn(64, slots)  # parallax without normal mapping
        self.assertFalse([n for n in names if n.startswith("forwardLighting_directionalSun")])
        # the other two forward lights keep files of their own names
        self.assertIn("forwardLighting_omniXYZ_0.bin", names)
        self.assertIn("generic_0.bin", names)
        self.assertIn("fogBrenth3_16.bin", names)
        second = h.run_host(steps, display=self.x.display, home=home)
        self.assertEqual(second.status, 0, second.out[-2000:])
        stats = [l.split() for l in second.out.splitlines() if l.startswith("glsl compiled ")]
        self.assertTrue(stats, second.out[-2000:])
        self.assertEqual(int(stats[0][2]), 0, "a second start compiles nothing")
        self.assertIn("...compiled 72 forwardLighting_directionalSun shader permutations in ", second.out)

    def test_pictures_match_what_the_texts_compute(self):
        # (case, x, y, expected rgb): white diffuse x lightmap (160, 80, 40); white x vertex colour
        # (0.25, 0.5, 0.75); diffuse (0.5, 1, 1) x (ambient 0.25 + light (0.5, 0, 0.25) along the normal);
        # a copy; a one-texel dot spread by each blur along its own axis only
        cases = [("lightMapping", 160, 120, (160, 80, 40)), ("vertexLighting_DBS_world", 160, 120, (64, 128, 191)),
                 ("vertexLighting_DBS_entity", 160, 120, (96, 64, 128)), ("screen", 10, 10, (200, 100, 50)),
                 ("blurX", 161, 120, (50, 50, 50)), ("blurX", 160, 121, (0, 0, 0)),
                 ("blurY", 160, 121, (50, 50, 50)), ("blurY", 161, 120, (0, 0, 0))]
        cases += LIGHTING_CASES + SCREEN_CASES + CUBE_CASES
        # generic: (200, 100, 50) x ((0.5, 1, 0.25) + (0.25, 0, 0.5)); white x (1 - (0.25, 0.5, 0.75));
        # a half-alpha white texel over black; fogBrenth3: (0.2, 0.4, 0.6) at the fog image's half alpha
        cases += [("generic", 160, 120, (150, 100, 38)), ("genericInverse", 160, 120, (191, 128, 64)),
                  ("genericAlpha", 160, 120, (128, 128, 128)), ("fogBrenth3", 160, 120, (26, 51, 77))]
        for prologue, extra in PROLOGUES:
            with self.subTest(prologue):
                out = self.run_host(extra + START + ["glsl picture %s %d %d" % c[:3] for c in cases]).out
                for name, x, y, rgb in cases:
                    got = picture_of(out, name, x, y)
                    for a, b in zip(got, rgb):
                        self.assertLessEqual(abs(a - b), 2, (prologue, name, x, y, got, rgb))

    def test_deferred_omni_light_matches_the_forward_one(self):
        # the tilted quad z = x / 2 lit forward, then through the G-buffer: the same picture within the
        # normal's 8-bit encoding, and the forward one as its text computes it; plain and normal-mapped
        # ((24, 168) is in the highlight)
        points = [(40, 60), (280, 60), (40, 200), (280, 200), (160, 120), (24, 168)]
        for prologue, extra in PROLOGUES:
            for suffix in ("", "Mapped"):
                with self.subTest(prologue=prologue, mapped=bool(suffix)):
                    steps = ["glsl picture omniDiff%s 0 0" % suffix]
                    for x, y in points:
                        steps += ["glsl picture omni%s%s %d %d" % (kind, suffix, x, y)
                                  for kind in ("Forward", "Deferred")]
                    out = self.run_host(extra + START + steps).out
                    self.assertLessEqual(max(picture_of(out, "omniDiff" + suffix, 0, 0)), 3)
                    for x, y in points:
                        want = omni_forward(x, y, bool(suffix))
                        for kind in ("Forward", "Deferred"):
                            got = picture_of(out, "omni%s%s" % (kind, suffix), x, y)
                            for a, b in zip(got, want):
                                self.assertLessEqual(abs(a - b), 3, (prologue, kind, suffix, x, y, got, want))

    def test_projected_light_reads_its_falloff_from_start_to_end(self):
        # the shadow picture's receiver lit by the projected light without shadows, forward and through the
        # G-buffer: the light's z, 0.5 at its start down to -0.5 at its end, runs across the receiver from
        # the left edge to the right one; the Z map's second half (128) dims the right half only
        def lit(x, y):
            dim = 128 / 255 if receiver(x, 160) > 0 else 1
            return round(255 * dim * 4 / math.sqrt(receiver(x, 160) ** 2 + receiver(y, 120) ** 2 + 16))

        points = [(20, 120), (140, 60), (180, 180), (300, 120)]
        for prologue, extra in PROLOGUES:
            with self.subTest(prologue=prologue):
                out = self.run_host(extra + START + ["glsl picture %s %d %d" % ((case,) + p)
                                                     for case in ("projFalloff", "projFalloffDeferred")
                                                     for p in points]).out
                for case in ("projFalloff", "projFalloffDeferred"):
                    for x, y in points:
                        for a in picture_of(out, case, x, y)[:3]:
                            self.assertLessEqual(abs(a - lit(x, y)), 3, (prologue, case, x, y, a, lit(x, y)))

    def test_shadow_fill_caster_darkens_behind_it_for_each_technique(self):
        # a light at the origin shining along +z (projected, or the +z face of an omni light's cube), a caster
        # x -0.5..0.5, y 0..1 at z 2, the receiver at z 4 seen straight on (x and y over 4 fill the window):
        # the shadow is the caster scaled by 2, window x 120..200, y 120..180. (190, 170) lies in it though
        # outside the caster's own outline; (160, 90) is its mirror image below the axis; the points beside
        # it keep the light's N.L. Forward, and through the G-buffer with the deferred light.
        # The sun shines along +z with the receiver's view depth in its third split, whose map alone holds
        # the caster: its shadow is the caster's outline, window x 140..180, y 120..150, at full light
        # around it.
        def near(x, y):
            return round(255 * 4 / math.sqrt(receiver(x, 160) ** 2 + receiver(y, 120) ** 2 + 16))

        near_light = ([(160, 150), (190, 170), (140, 130)],
                      [(160, 90), (220, 150), (100, 150), (160, 200), (40, 120)], near)
        sun = ([(160, 135), (170, 145), (145, 125)], [(160, 105), (200, 135), (190, 170), (40, 120)],
               lambda x, y: 255)
        cases = {"shadow": near_light, "shadowDeferred": near_light, "shadowOmni": near_light,
                 "shadowOmniDeferred": near_light, "sun": sun, "sunDeferred": sun}
        runs = [("ESM", "120", 3), ("VSM", "120", 5), ("EVSM", "120", 6), ("EVSM", "GL3", 6)]
        for technique, prologue, shadows in runs:
            with self.subTest(technique=technique, prologue=prologue):
                extra = dict(PROLOGUES)[prologue] + ["set cg_shadows %d" % shadows]
                out = self.run_host(extra + START + ["glsl picture %s %d %d" % ((c,) + p)
                                                     for c, (behind, beside, _) in cases.items()
                                                     for p in behind + beside]).out
                for case, (behind, beside, lit) in cases.items():
                    for x, y in behind:
                        self.assertLessEqual(max(picture_of(out, case, x, y)), 8, (case, x, y))
                    for x, y in beside:
                        for a in picture_of(out, case, x, y):
                            self.assertLessEqual(abs(a - lit(x, y)), 3, (case, x, y, a, lit(x, y)))

if __name__ == "__main__":
    unittest.main(verbosity=2)
