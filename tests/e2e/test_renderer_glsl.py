"""The renderer's GLSL programs on the software GL under Xvfb, with GL
errors fatal (r_ignoreGLErrors 0): every program is built from the shipped
minimal files in the default, the integrated and the forced OpenGL 3 driver
classes; a quad drawn with the generic program shows its u_Color; broken
copies of the files end in their drop errors; binding a refused permutation
is fatal; the program binary cache is reused, refused when damaged or stale,
and not written when the driver offers no binary format."""
import os
import shutil
import struct
import tempfile
import unittest

import renderer_harness as h

START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
FORWARD_SET = ["generic", "vertexLighting_DBS_entity", "vertexLighting_DBS_world", "lightMapping",
               "forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting_directionalSun", "shadowFill",
               "reflection", "skybox", "fogBrenth3", "fogGlobal", "heatHaze", "screen", "portal", "toneMapping",
               "contrast", "cameraEffects", "blurX", "blurY", "debugShadowMap"]
DEFERRED_SET = ["geometricFill", "deferredLighting_omniXYZ", "deferredLighting_projXYZ",
                "deferredLighting_directionalSun"]


def compiled_counts(out):
    """Program name -> the permutation count of its closing line."""
    counts = {}
    for line in out.splitlines():
        if line.startswith("...compiled ") and " shader permutations in " in line:
            words = line.split()
            counts[words[2]] = int(words[1])
    return counts


def read(path):
    with open(path, "rb") as f:
        return f.read()


def stats(out):
    for line in out.splitlines():
        if line.startswith("glsl compiled "):
            w = line.split()
            return int(w[2]), int(w[4])
    return None


class Glsl(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.tmp = tempfile.mkdtemp(prefix="glsl-e2e-")
        # one Mesa cache for the whole run, as CI keeps it
        cls.env = {"MESA_SHADER_CACHE_DIR": os.path.join(cls.tmp, "mesa")}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def run_host(self, steps, home=None, env=None, keep=False):
        e = dict(self.env)
        e.update(env or {})
        res = h.run_host(steps, display=self.x.display, env=e, home=home)
        if not keep:
            self.addCleanup(h.cleanup, res)
        return res

    def fresh_home(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        h.seed_startup_images(home)
        return home

    # ---- building

    def test_every_program_builds_and_draws_in_each_driver_class(self):
        classes = [
            ("default", [], FORWARD_SET, {"vertexLighting_DBS_entity": 60, "heatHaze": 6, "generic": 48,
                                         "forwardLighting_omniXYZ": 72, "shadowFill": 24, "toneMapping": 2}),
            ("integrated, deferred", ["set r_glForceDriver icd", "set r_deferredShading 1"],
             [p for p in FORWARD_SET if not p.startswith("forwardLighting")] + DEFERRED_SET,
             {"geometricFill": 60, "deferredLighting_omniXYZ": 16}),
            ("opengl3 with GPU deforms", ["set r_glForceDriver opengl3", "set r_vboDeformVertexes 1"], FORWARD_SET,
             {"vertexLighting_DBS_entity": 120, "heatHaze": 12, "generic": 96, "lightMapping": 24,
              "shadowFill": 48}),
        ]
        for name, extra, programs, expected in classes:
            with self.subTest(name):
                if "deforms" in name and os.environ.get("BR_SANITIZED"):
                    # some 700 programs linked by the software GL do not fit a 32-bit
                    # process beside the sanitizer's shadow memory; the plain run covers it
                    self.skipTest("too large for a sanitized 32-bit process")
                res = self.run_host(extra + START + ["glsl quad 0.25 1 0.5 1", "glsl slots forwardLighting_omniXYZ",
                                                     "glsl slots geometricFill"])
                self.assertEqual(res.status, 0, res.out[-3000:])
                self.assertNotIn("DROP:", res.out)
                counts = compiled_counts(res.out)
                self.assertEqual(sorted(counts), sorted(programs))
                for program, n in expected.items():
                    self.assertEqual(counts[program], n, program)
                self.assertIn("registration: ok", res.out)
                quad = [l for l in res.out.splitlines() if l.startswith("glsl quad ")][0].split()
                self.assertEqual(quad[2], "ok")
                r, g, b = (int(v) for v in quad[3:6])
                self.assertLessEqual(abs(r - 64), 1)
                self.assertEqual(g, 255)
                self.assertLessEqual(abs(b - 128), 1)
                if "deferred" in name:
                    self.assertIn("glsl slots forwardLighting_omniXYZ -1\n", res.out)
                else:
                    self.assertIn("glsl slots geometricFill -1\n", res.out)

    def test_the_progress_bar_and_listing_styles(self):
        res = self.run_host(START)
        blur = res.out[res.out.index("/// creating blurX shaders"):]
        blur = blur[:blur.index("...compiled 1 blurX")]
        self.assertIn("...compiling blurX shaders\n0%  10   20   30   40   50   60   70   80   90   100%\n"
                      "|----|----|----|----|----|----|----|----|----|----|\n" + "*" * 51 + "\n\n", blur)
        screen = res.out[res.out.index("/// creating screen shaders"):]
        self.assertTrue(screen.startswith("/// creating screen shaders ------------------------\n"
                                          "...loading vertex main() shader 'glsl/screen_vp.glsl'\n"
                                          "...loading fragment main() shader 'glsl/screen_fp.glsl'\n"
                                          "Compile macros: ''\n...compiled 1 screen shader permutations in "),
                        screen[:400])

    # ---- failures

    def test_broken_copies_end_in_their_errors(self):
        cases = [
            ("missing main file", "screen_fp.glsl", None, "FATAL: Couldn't load glsl/screen_fp.glsl\n"),
            ("missing library", "reliefMapping_fp.glsl", None, "FATAL: Couldn't load glsl/reliefMapping_fp.glsl\n"),
            ("syntax error", "generic_fp.glsl", "uniform vec4 u_Color;\nvoid main() { gl_FragColor = u_Color }\n",
             "FATAL: Couldn't compile fragment shader generic\n"),
            ("vertex syntax error", "skybox_vp.glsl", "void main() { gl_Position = ; }\n",
             "FATAL: Couldn't compile vertex shader skybox\n"),
            ("stages disagree on a varying", "screen_fp.glsl",
             "varying vec4 var_Unwritten;\nvoid main() { gl_FragColor = var_Unwritten; }\n",
             "FATAL: Shaders failed to link!!!\n"),
            ("two sampler types on one unit", "screen_fp.glsl",
             "uniform sampler2D u_CurrentMap;\nuniform samplerCube u_Unassigned;\n"
             "void main() { gl_FragColor = texture2D(u_CurrentMap, vec2(0.5)) + textureCube(u_Unassigned, vec3(1.0)); }\n",
             "FATAL: Shaders failed to validate!!!\n"),
        ]
        for name, fname, text, message in cases:
            with self.subTest(name):
                home = self.fresh_home()
                path = os.path.join(home, "glsl", fname)
                if text is None:
                    os.remove(path)
                else:
                    with open(path, "w") as f:
                        f.write(text)
                res = self.run_host(START, home=home)
                self.assertIn(message, res.out)
                if "compile" in name:
                    before = res.out[:res.out.index(message)]
                    # the source (header, then the file) and the log come first
                    self.assertIn("#line 0\n", before)
                    self.assertIn(text.splitlines()[-1], before)
                    self.assertIn("compile log:\n", before)
                if "link" in name or "validate" in name:
                    self.assertIn("compile log:\n", res.out[:res.out.index(message)])

    def test_the_gl3_prologue_is_handed_to_the_compiler(self):
        home = self.fresh_home()
        with open(os.path.join(home, "glsl", "skybox_fp.glsl"), "w") as f:
            f.write("void main() { gl_FragColor = broken; }\n")
        res = self.run_host(["set r_glForceDriver opengl3"] + START, home=home)
        self.assertIn("FATAL: Couldn't compile fragment shader skybox\n", res.out)
        before = res.out[:res.out.index("FATAL:")]
        self.assertIn("#version 130\n#define varying in\nout vec4 out_Color;\n#define gl_FragColor out_Color\n"
                      "#define textureCube texture\n#ifndef COMPAT_Br3A\n", before)

    def test_binding_a_refused_permutation_is_fatal(self):
        res = self.run_host(START + ["glsl bind generic 3", "glsl bind generic 12", "glsl bind generic 1"])
        self.assertIn("glsl: bound generic\n", res.out)
        self.assertIn("FATAL: Invalid shader configuration: shader = 'generic', macros = "
                      "'USE_VERTEX_SKINNING USE_VERTEX_ANIMATION '\n", res.out)
        self.assertNotEqual(res.status, 0)
        self.assertNotIn("== glsl bind generic 1\n", res.out)

    # ---- the binary cache

    def test_the_cache_is_reused_refused_when_damaged_and_rebuilt_when_stale(self):
        home = self.fresh_home()
        first = self.run_host(START + ["glsl stats"], home=home, keep=True)
        total, loaded = stats(first.out)
        self.assertGreater(total, 100)
        self.assertEqual(loaded, 0)
        glsl = os.path.join(home, "glsl")
        word = read(os.path.join(glsl, "generic_0.bin"))[:4]

        second = self.run_host(START + ["glsl stats"], home=home, keep=True)
        self.assertEqual(stats(second.out), (0, total))

        damaged = {"generic_0.bin": b"\x01\x02\x03", "generic_1.bin": word, "generic_2.bin": b"\x34\x12\x00\x00" + b"x" * 64,
                   "generic_3.bin": word + b"garbage body" * 10}
        for name, data in damaged.items():
            with open(os.path.join(glsl, name), "wb") as f:
                f.write(data)
        third = self.run_host(START + ["glsl stats"], home=home, keep=True)
        self.assertEqual(third.status, 0, third.out[-2000:])
        self.assertNotIn("FATAL", third.out)
        self.assertEqual(stats(third.out), (4, total - 4))
        for name in damaged:
            data = read(os.path.join(glsl, name))
            self.assertGreater(len(data), 4, name)
            self.assertEqual(data[:4], word, name)

        # an edited file is compiled again; so is everything after a header setting changes
        with open(os.path.join(glsl, "screen_fp.glsl"), "a") as f:
            f.write("/* edited */\n")
        fourth = self.run_host(START + ["glsl stats"], home=home, keep=True)
        self.assertEqual(stats(fourth.out), (1, total - 1))
        fifth = self.run_host(["set r_specularScale 0.5"] + START + ["glsl stats"], home=home, keep=True)
        self.assertEqual(stats(fifth.out), (total, 0))
        shutil.rmtree(home, ignore_errors=True)

    def test_no_binary_format_writes_nothing(self):
        res = self.run_host(START + ["glsl stats"], env={"MESA_SHADER_CACHE_DISABLE": "true"})
        self.assertEqual(res.status, 0, res.out[-2000:])
        self.assertIn("registration: ok", res.out)
        names = os.listdir(os.path.join(res.home, "glsl"))
        self.assertFalse([n for n in names if n.endswith(".bin") or n.endswith(".key")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
