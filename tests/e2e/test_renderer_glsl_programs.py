"""The renderer's GLSL program classes on the software GL under Xvfb, with
GL errors fatal: each class's log lines (banner, compiling line, progress
bar or listing, the extra line break, closing line), its permutation counts
in the forward, the GPU-deform and the deferred configuration and with
every shadow technique, and per built permutation the cache name, the
macro string's ending and each sampler's unit as the GL reports it."""
import re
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
}
FORWARD_LIGHTS = ["forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting_directionalSun"]
DEFERRED = ["geometricFill", "deferredLighting_omniXYZ", "deferredLighting_projXYZ",
            "deferredLighting_directionalSun"]
ONES = {"fogGlobal", "screen", "portal", "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap"}
FORWARD_COUNTS = dict({n: 1 for n in ONES}, lightMapping=12, vertexLighting_DBS_world=12,
                      vertexLighting_DBS_entity=60, forwardLighting_omniXYZ=72, forwardLighting_projXYZ=72,
                      forwardLighting_directionalSun=72, shadowFill=24, reflection=12, skybox=2, heatHaze=6,
                      toneMapping=2)
DEFORM_COUNTS = dict(FORWARD_COUNTS, lightMapping=24, vertexLighting_DBS_world=24, vertexLighting_DBS_entity=120,
                     forwardLighting_omniXYZ=144, forwardLighting_projXYZ=144, forwardLighting_directionalSun=144,
                     shadowFill=48, reflection=24, heatHaze=12)
DEFERRED_COUNTS = dict({k: v for k, v in FORWARD_COUNTS.items() if k not in FORWARD_LIGHTS}, geometricFill=60,
                       deferredLighting_omniXYZ=16, deferredLighting_projXYZ=16,
                       deferredLighting_directionalSun=16)
SHARED = ["generic", "fogBrenth3"]  # built by the stand-in rows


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
                if style == "bar":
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
                    self.assertEqual(cache, "%s_%d" % (name, slot))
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

    def test_counts_in_each_configuration_and_shadow_technique(self):
        configs = [
            ("forward", [], FORWARD_COUNTS),
            ("GPU deforms", ["set r_glForceDriver opengl3", "set r_vboDeformVertexes 1"], DEFORM_COUNTS),
            ("deferred", ["set r_glForceDriver icd", "set r_deferredShading 1"], DEFERRED_COUNTS),
        ]
        for shadows in [None, 2, 3, 4, 5, 6]:
            for name, extra, expected in configs:
                if shadows is not None and name == "GPU deforms":
                    continue  # the deform texts do not depend on the shadow technique
                with self.subTest(config=name, shadows=shadows):
                    pre = extra + (["set cg_shadows %d" % shadows] if shadows is not None else [])
                    counts = counts_of(self.run_host(pre + START).out)
                    for shared in SHARED:
                        counts.pop(shared)
                    self.assertEqual(counts, expected)

    def test_pictures_match_what_the_texts_compute(self):
        # (case, x, y, expected rgb): white diffuse x lightmap (160, 80, 40); white x vertex colour
        # (0.25, 0.5, 0.75); diffuse (0.5, 1, 1) x (ambient 0.25 + light (0.5, 0, 0.25) along the normal);
        # a copy; a one-texel dot spread by each blur along its own axis only
        cases = [("lightMapping", 160, 120, (160, 80, 40)), ("vertexLighting_DBS_world", 160, 120, (64, 128, 191)),
                 ("vertexLighting_DBS_entity", 160, 120, (96, 64, 128)), ("screen", 10, 10, (200, 100, 50)),
                 ("blurX", 161, 120, (50, 50, 50)), ("blurX", 160, 121, (0, 0, 0)),
                 ("blurY", 160, 121, (50, 50, 50)), ("blurY", 161, 120, (0, 0, 0))]
        for prologue, extra in (("120", []), ("GL3", ["set r_glForceDriver opengl3"])):
            with self.subTest(prologue):
                out = self.run_host(extra + START + ["glsl picture %s %d %d" % c[:3] for c in cases]).out
                for name, x, y, rgb in cases:
                    line = [l for l in out.splitlines() if l.startswith("glsl picture %s %d %d " % (name, x, y))]
                    self.assertTrue(line, name)
                    w = line[0].split()
                    self.assertEqual(w[5], "ok", line)
                    got = tuple(int(v) for v in w[6:9])
                    for a, b in zip(got, rgb):
                        self.assertLessEqual(abs(a - b), 2, (name, x, y, got))


if __name__ == "__main__":
    unittest.main(verbosity=2)
