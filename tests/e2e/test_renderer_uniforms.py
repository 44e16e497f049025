"""The GLSL programs' uniform classes on the software GL under Xvfb, with GL
errors fatal: a test program of the probe build (tests/refhost/glsl, test
content) that declares one uniform of every value type and the arrays is
built in both of its permutations, and what each setter gave is read back
through the GL, the two transposed matrices as the transpose; with
r_logFile 1 under the GL marker recorder, each upload is logged once in its
own text, named by the permutation's record, a repeat of the same values
logs only what is logged on every call, and nothing is marked before the
setting is on."""
import os
import shutil
import tempfile
import unittest

import renderer_harness as h

START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
TEST_GLSL = os.path.join(os.environ.get("BR_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                         "tests", "refhost", "glsl")
NAME = "uniformTest"
PERMUTATIONS = 2

# the probe's setter order (the value of component i of row k in permutation p
# is p * 64 + k + i / 8) and the floats of each row, elements included
ROWS = [("u_ColorTextureMatrix", 16), ("u_DiffuseTextureMatrix", 16), ("u_NormalTextureMatrix", 16),
        ("u_SpecularTextureMatrix", 16), ("u_AmbientColor", 3), ("u_ViewOrigin", 3), ("u_LightDir", 3),
        ("u_LightOrigin", 3), ("u_LightColor", 3), ("u_LightRadius", 1), ("u_LightScale", 1),
        ("u_LightWrapAround", 1), ("u_LightAttenuationMatrix", 16), ("u_LightFrustum", 24),
        ("u_ShadowTexelSize", 1), ("u_ShadowBlur", 1), ("u_ShadowMatrix", 80),
        ("u_ShadowParallelSplitDistances", 4), ("u_Color", 4), ("u_ModelMatrix", 16), ("u_ViewMatrix", 16),
        ("u_ModelViewMatrix", 16), ("u_ModelViewMatrixTranspose", 16), ("u_ProjectionMatrixTranspose", 16),
        ("u_ModelViewProjectionMatrix", 16), ("u_UnprojectMatrix", 16), ("u_BoneMatrix", 64),
        ("u_VertexInterpolation", 1), ("u_PortalPlane", 4), ("u_PortalRange", 1), ("u_DepthScale", 1),
        ("u_EnvironmentInterpolation", 1), ("u_Time", 1), ("u_FogDistanceVector", 4), ("u_FogDepthVector", 4),
        ("u_FogEyeT", 1), ("u_DeformMagnitude", 1), ("u_HDRKey", 1), ("u_HDRAverageLuminance", 1),
        ("u_HDRMaxLuminance", 1)]
ELEMENTS = {"u_LightFrustum": 6, "u_ShadowMatrix": 5, "u_BoneMatrix": 4}

# cached uniforms with a log text: (name, head, what)
VECTORS = [("u_AmbientColor", "GLSL_SetUniform_AmbientColor", "color"),
           ("u_ViewOrigin", "GLSL_SetUniform_ViewOrigin", "viewOrigin"),
           ("u_LightDir", "GLSL_SetUniform_LightDir", "direction"),
           ("u_LightOrigin", "GLSL_SetUniform_LightOrigin", "origin"),
           ("u_LightColor", "GLSL_SetUniform_LightColor", "color"),
           ("u_ShadowParallelSplitDistances", "GLSL_SetUniform_ShadowParallelSplitDistances", "distances"),
           ("u_Color", "GLSL_SetUniform_Color", "color"),
           ("u_PortalPlane", "GLSL_SetUniform_PortalPlane", "plane"),
           ("u_FogDistanceVector", "SetUniform_FogDistanceVector", "vector"),
           ("u_FogDepthVector", "SetUniform_FogDepthVector", "vector")]
FLOATS = ["LightRadius", "LightScale", "LightWrapAround", "ShadowTexelSize", "ShadowBlur", "VertexInterpolation",
          "PortalRange", "DepthScale", "EnvironmentInterpolation", "Time"]
OWN_FLOATS = ["FogEyeT", "DeformMagnitude", "HDRKey", "HDRAverageLuminance", "HDRMaxLuminance"]
MATRICES = ["u_ModelMatrix", "u_ModelViewProjectionMatrix"]


def value(p, name, i):
    k = [r[0] for r in ROWS].index(name)
    return p * 64 + k + i * 0.125


def values(p, name):
    return [value(p, name, i) for i in range(dict(ROWS)[name])]


def matrix_rows(m):
    rows = ["( %5.3f, %5.3f, %5.3f, %5.3f )" % (m[r], m[4 + r], m[8 + r], m[12 + r]) for r in range(4)]
    return "\n".join(rows) + " ) ---\n"


def logged_once(p):
    """The lines one permutation's first setting logs once."""
    lines = []
    for name, head, what in VECTORS:
        v = values(p, name)
        lines.append("--- %s( program = %s, %s = ( %s ) ) ---\n" % (head, NAME, what,
                                                                    ", ".join("%5.3f" % x for x in v)))
    for n in FLOATS:
        lines.append("--- GLSL_SetUniform_%s( program = %s, value = %f ) ---\n" % (n, NAME, value(p, "u_" + n, 0)))
    for n in OWN_FLOATS:
        lines.append("--- SetUniform_%s( program = %s, value = %f ) ---\n" % (n, NAME, value(p, "u_" + n, 0)))
    for name in MATRICES:
        lines.append("--- GLSL_SetUniform_%s( program = %s, matrix = \n" % (name[2:], NAME) +
                     matrix_rows(values(p, name)))
    modulate = (1, 1, 1, 0) if p else (-1, -1, -1, 1)
    lines.append("--- GLSL_SetUniform_ColorModulate( program = %s, color = ( %s ) ) ---\n" %
                 (NAME, ", ".join("%5.3f" % x for x in modulate)))
    return lines


def logged_every_call(p):
    """The lines one permutation logs at every setting."""
    lines = []
    shadows = values(p, "u_ShadowMatrix")
    for i in range(5):
        lines.append("--- GLSL_SetUniform_ShadowMatrix( program = %s, matrix(%i) = \n" % (NAME, i) +
                     matrix_rows(shadows[16 * i:16 * i + 16]))
    f = values(p, "u_LightFrustum")
    planes = "\n".join("( %5.3f, %5.3f, %5.3f, %5.3f )" % tuple(f[4 * i:4 * i + 4]) for i in range(6))
    lines.append("--- SetUniform_LightFrustum( program = %s, %s ) ---\n" % (NAME, planes))
    lines.append("--- GLSL_SetUniformAlphaTest( program = %s, value = %i ) ---\n" % (NAME, 3 if p else 2))
    lines.append("--- u_ColorModulate::SetUniform_ColorModulate( program = %s, colorGen = %i, alphaGen = %i ) ---\n"
                 % (NAME, 5 if p else 6, 6 if p else 3))
    return lines


def seeded_home():
    home = tempfile.mkdtemp(prefix="uniforms-")
    h.seed_startup_images(home)
    for n in ("uniformTest_vp.glsl", "uniformTest_fp.glsl"):
        shutil.copy(os.path.join(TEST_GLSL, n), os.path.join(home, "glsl", n))
    return home


def setUpModule():
    global XVFB
    XVFB = h.Xvfb().__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


class ReadBack(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = h.run_host(START + ["uniforms build", "uniforms check", "uniforms free"], display=XVFB.display,
                              home=seeded_home())

    @classmethod
    def tearDownClass(cls):
        h.cleanup(cls.host)

    def test_both_permutations_build_with_every_uniform_registered(self):
        self.assertEqual(self.host.status, 0, self.host.out)
        self.assertIn("uniforms built %d registered 45\n" % PERMUTATIONS, self.host.out)

    def test_the_gl_holds_what_each_setter_gave(self):
        out = self.host.out
        self.assertIn("uniforms check %d permutations bad 0 error 0x0\n" % PERMUTATIONS, out)
        checked = [l for l in out.splitlines() if l.startswith("uniforms check ") and "permutations" not in l]
        bad = [l for l in checked if not l.endswith(" ok")]
        self.assertEqual(bad, [])
        # every value read back, each array element on its own, none missing (location -1)
        per_permutation = sum(ELEMENTS.get(n, 1) for n, _ in ROWS) + 3 + 1 + 28
        self.assertEqual(len(checked), PERMUTATIONS * per_permutation, "\n".join(checked[:5]))
        for p in range(PERMUTATIONS):
            for name in ("u_ModelViewMatrixTranspose", "u_ProjectionMatrixTranspose", "u_ShadowMatrix[4]",
                         "u_BoneMatrix[3]", "u_DeformParms[20]", "u_AlphaTest", "u_ColorMap", "u_ColorModulate"):
                self.assertIn("uniforms check %d %s ok" % (p, name), checked)


class LoggedUploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib_built = os.path.exists(h.GLMARKER_LIB)
        cls.tmp = tempfile.mkdtemp(prefix="uniform-markers-")
        cls.marker_file = os.path.join(cls.tmp, "markers.txt")
        steps = START + ["uniforms build", "set r_logFile 1", "uniforms check", "uniforms repeat",
                         "set r_logFile 0", "uniforms free"]
        cls.host = h.run_host(steps, display=XVFB.display, env=h.glmarker_env(cls.marker_file), home=seeded_home())
        cls.text = ""
        if os.path.exists(cls.marker_file):
            with open(cls.marker_file) as f:
                cls.text = f.read()

    @classmethod
    def tearDownClass(cls):
        h.cleanup(cls.host)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_each_upload_is_logged_once_in_its_own_text(self):
        self.assertTrue(self.lib_built, h.GLMARKER_LIB)
        self.assertEqual(self.host.status, 0, self.host.out)
        self.assertIn("uniforms repeat %d permutations bad 0 error 0x0\n" % PERMUTATIONS, self.host.out)
        for p in range(PERMUTATIONS):
            for line in logged_once(p):
                with self.subTest(permutation=p, line=line[:60]):
                    self.assertEqual(self.text.count(line), 1, line)

    def test_the_lines_of_every_call_come_again_with_the_same_values(self):
        for p in range(PERMUTATIONS):
            for line in logged_every_call(p):
                with self.subTest(permutation=p, line=line[:60]):
                    self.assertEqual(self.text.count(line), 2, line)

    def test_uniforms_without_a_text_and_the_build_log_nothing(self):
        for head in ("ViewMatrix", "UnprojectMatrix", "ModelViewMatrixTranspose", "BoneMatrix", "DeformParms",
                     "ColorTextureMatrix", "LightAttenuationMatrix"):
            self.assertNotIn("SetUniform_%s(" % head, self.text)
        # the build ran before the setting was on: the first marker is the first binding's
        self.assertTrue(self.text.startswith("--- GL_BindProgram( name = 'uniformTest'"), self.text[:200])


if __name__ == "__main__":
    unittest.main()
