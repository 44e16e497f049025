"""The GL marker recorder seen through GLEW, before any renderer test leans
on it: a small SDL GL program under a private Xvfb with Mesa's software GL
starts GLEW with and without the recorder preloaded, on the driver's own
context (GLEW reads the indexed extension list) and on a GL 2.1 context
(GLEW reads the extension string), and sends markers through the entry
point GLEW hands it."""
import os
import shutil
import subprocess
import tempfile
import unittest

from renderer_harness import GLMARKER_LIB, Xvfb, glmarker_env

BUILD = os.environ.get("BR_BUILD_DIR", "build")
CHECK = os.path.join(os.environ.get("BR_PLAIN_BUILD_DIR", BUILD), "glmarker", "glmarker_check")
EXTENSION = "GL_GREMEDY_string_marker"
MARKERS = ["--- first ---\n", "second, with spaces\n\n", "x" * 5000]
# the program's last marker passes a length of 3 for a longer text
CUT = "cut"
RUN_TIMEOUT = 60


def setUpModule():
    global XVFB
    XVFB = Xvfb("640x480x24").__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


def run_check(preload, name_file, extra_env):
    """Runs the program; returns (exit status, {key: value}, marker file text or None)."""
    tmp = tempfile.mkdtemp(prefix="glmarker-")
    try:
        marker_file = os.path.join(tmp, "markers.txt")
        env = dict(os.environ)
        env.update({"DISPLAY": XVFB.display, "LIBGL_ALWAYS_SOFTWARE": "1", "GALLIUM_DRIVER": "llvmpipe",
                    "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy", "HOME": tmp,
                    "MESA_SHADER_CACHE_DIR": os.path.join(tmp, "shader-cache")})
        env.pop("BR_GLMARKER_FILE", None)
        env.pop("LD_PRELOAD", None)
        if preload:
            env.update(glmarker_env(marker_file))
            if not name_file:
                del env["BR_GLMARKER_FILE"]
        env.update(extra_env)
        proc = subprocess.run([CHECK] + MARKERS, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, timeout=RUN_TIMEOUT)
        found = {}
        for line in proc.stdout.splitlines():
            key, sep, value = line.partition(": ")
            if sep:
                found[key] = value
        text = None
        if os.path.exists(marker_file):
            with open(marker_file) as f:
                text = f.read()
        leftovers = sorted(n for n in os.listdir(tmp) if n not in ("markers.txt", "shader-cache"))
        return proc.returncode, found, text, proc.stdout, leftovers
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


class ThroughGlew(unittest.TestCase):
    def test_glew_sees_the_extension_only_with_the_recorder(self):
        self.assertTrue(os.path.exists(GLMARKER_LIB), GLMARKER_LIB)
        # case, preloaded, marker file named, extra environment, indexed list expected
        cases = [
            ("driver context", True, True, {}, True),
            ("GL 2.1 context", True, True, {"MESA_GL_VERSION_OVERRIDE": "2.1"}, False),
            ("no marker file named", True, False, {}, True),
            ("not preloaded", False, True, {}, True),
        ]
        for case, preload, name_file, extra, indexed in cases:
            with self.subTest(case=case):
                status, found, text, out, leftovers = run_check(preload, name_file, extra)
                self.assertEqual(status, 0, out)
                want = "1" if preload else "0"
                self.assertEqual(found["glew flag"], want, out)
                self.assertEqual(found["string"], want, out)
                self.assertEqual(found["cut copy"], want, out)
                # plain GL passes through untouched
                self.assertEqual(found["pixel"], "255 0 0", out)
                self.assertEqual(found["gl error"], "0", out)
                self.assertEqual(found["other entries"], "1", out)
                self.assertEqual(leftovers, [], "the recorder writes only the named file")
                if indexed:
                    self.assertFalse(found["version"].startswith("2."), out)
                    self.assertRegex(found["indexed"], r"^count \d+, listed %s, last " % want, out)
                    if preload:
                        self.assertTrue(found["indexed"].endswith("last " + EXTENSION), out)
                        self.assertEqual(found["past the end"], "null", out)
                    else:
                        self.assertNotIn(EXTENSION, found["indexed"])
                else:
                    self.assertTrue(found["version"].startswith("2.1"), out)
                    self.assertEqual(found["indexed"], "count -1, listed 0, last ", out)
                if not preload:
                    self.assertEqual(found["entry"].split(", ")[2], "glew 0", out)
                    self.assertIsNone(text)
                    continue
                self.assertEqual(found["entry"], "arb 1, same 1, glew 1", out)
                if name_file:
                    self.assertEqual(text, "".join(MARKERS) + CUT)
                else:
                    self.assertIsNone(text)


if __name__ == "__main__":
    unittest.main()
