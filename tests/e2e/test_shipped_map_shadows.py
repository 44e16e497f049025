"""The render-path sweep on the shipped map: the README's play command (the
real engine and renderer under a private Xvfb, Mesa's software GL, 640 x
480, r_ignoreGLErrors 0) with the map's lights as light passes
(r_precomputedLighting 0), one engine per driver class and path, every
shadow kind started afresh (cg_shadows set, then vid_restart):
- on the Mesa class (where the forward path runs whatever
  r_deferredShading says) and on the ICD class, forward and deferred,
  cg_shadows 0 to 6; on the opengl3 class, forward and deferred,
  cg_shadows 6 (the kind whose maps that class makes in 32-bit floats by
  the image table's own rule);
- cg_shadows 0 and 1 light the floor with the sun alone, exactly on its
  formula (diffuse x N.L x the light's colour x the light scale), leave the
  far wall, facing away from the sun, black and show the sky's box face;
- cg_shadows 2 to 6 do the same with the floor allowed the shadow maps'
  darkening of an unshadowed receiver, and seen from above the floor in
  the shelf's shadow is black (under the variance kinds 4 and 5 within
  their Chebyshev bound's leak) while the floor beside it is sunlit;
- with r_evsmPostProcess 1 (archived, so every later start inherits it)
  every kind 2 to 6 on every class and path does the same, and no shadow
  frame buffer is incomplete.
The expected values come from the files the build wrote and the map's
description, as in test_shipped_map.py. The engines run side by side, each
with its own X server and home."""
import concurrent.futures
import os
import re
import shutil
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import ENGINE, stand_in_dialogs  # noqa: E402
from renderer_harness import Xvfb, near  # noqa: E402
import test_shipped_map as shipped  # noqa: E402

WORKERS = 3
KINDS = range(7)
MAP_KINDS = range(2, 7)  # the shadow-map kinds
EVSM = 6
# one engine each: (name, driver class forced, r_deferredShading, kinds, r_evsmPostProcess)
RUNS = [("mesa", "", "0", KINDS, "0"), ("icd-forward", "icd", "0", KINDS, "0"),
        ("icd-deferred", "icd", "1", KINDS, "0"), ("gl3-forward", "opengl3", "0", [EVSM], "0"),
        ("gl3-deferred", "opengl3", "1", [EVSM], "0")] + [
    (name + "-post", driver, deferred, MAP_KINDS, "1")
    for name, driver, deferred in (("mesa", "", "0"), ("icd-forward", "icd", "0"), ("icd-deferred", "icd", "1"),
                                   ("gl3-forward", "opengl3", "0"), ("gl3-deferred", "opengl3", "1"))]
VSM_KINDS = (4, 5)
# Variance shadow maps bound the light by Chebyshev's inequality, VSM_EPSILON
# / (VSM_EPSILON + (d - mean)^2) with the floor of 0.0001 the programs use:
# for the floor 96 units under the shelf's top, in the sun's depth range,
# that lets a few hundredths of the sunlight through (a mean of 5 % seen,
# the same on every class and size of float), where the exponential kinds
# leave the shadow black. This share of the sunlit floor bounds it.
VSM_SHADOW_SHARE = 0.1
RESTART_TIMEOUT = 180
BAD = shipped.START_WARNINGS + ("incomplete", "R_CheckFBO")


class Sweep:
    """One engine on the shipped map going through its shadow kinds; every
    failure is collected as text, so the runs can go side by side."""

    def __init__(self, name, driver, deferred, kinds, post):
        self.name, self.driver, self.deferred, self.kinds, self.post = name, driver, deferred, list(kinds), post
        self.failures = []
        self.e = None

    def run(self):
        x = Xvfb().__enter__()
        home = tempfile.mkdtemp(prefix="br-sweep-")
        try:
            self._run(x.display, home)
        except Exception as ex:  # noqa: BLE001 (an engine that died or timed out is one failure)
            self.failures.append("%s: %s" % (self.name, str(ex)[-3000:]))
        finally:
            if self.e:
                self.e.close()
            x.__exit__(None, None, None)
            shutil.rmtree(home, ignore_errors=True)
        return self

    def _run(self, display, home):
        sets = {"r_mode": "3", "r_fullscreen": "0", "r_gamma": "1", "r_ignoreGLErrors": "0", "developer": "1",
                "com_hunkMegs": "256", "cl_motd": "0", "net_ip": "127.0.0.1", "com_watchdog": "0"}
        sets.update(shipped.LIGHT_PASS_SETS)
        sets.update({"r_glForceDriver": self.driver, "r_deferredShading": self.deferred,
                     "cg_shadows": str(self.kinds[0]), "r_evsmPostProcess": self.post})
        # a fatal error would wait in its dialog: stand-ins that answer at
        # once let the engine end, and the sweep report it
        env = {"DISPLAY": display, "SDL_VIDEODRIVER": "x11", "SDL_AUDIODRIVER": "dummy",
               "LIBGL_ALWAYS_SOFTWARE": "1", "MESA_SHADER_CACHE_DISABLE": "true", "LP_NUM_THREADS": "2",
               "PATH": stand_in_dialogs(os.path.join(home, "dialogs"))}
        args = ["+nocurses"] + [w for k, v in sets.items() for w in ("+set", k, v)] + ["+map", "arena"]
        self.e = shipped.Player(args=args, base=shipped.BASE, home=home, dedicated=False, env=env,
                                engine=os.path.abspath(ENGINE))
        self.home = home
        self.e.wait_for("tcg_map name=maps/arena.bsp", timeout=RESTART_TIMEOUT)
        self.settled()
        for i, kind in enumerate(self.kinds):
            if i:
                start = len(self.e.output)
                self.e.send("set cg_shadows %d" % kind, "vid_restart")
                self.e.wait_for("GL_RENDERER", timeout=RESTART_TIMEOUT, start=start)
                self.settled(start)
            self.check(kind)
        for bad in BAD:
            if bad in self.e.output:
                at = self.e.output.find(bad)
                self.failures.append("%s: %r printed: %s" % (self.name, bad, self.e.output[max(0, at - 600):at + 300]))
        deferred_ran = shipped.DEFERRED_IN_USE in self.e.output
        if deferred_ran != (self.deferred == "1" and self.driver != ""):
            self.failures.append("%s: the deferred path %s" % (self.name, "ran" if deferred_ran else "did not run"))
        self.e.send("quit")
        status = self.e.wait(60)
        if status != 0:
            self.failures.append("%s: quit ended with %s" % (self.name, status))

    def settled(self, start=0, frames=5, timeout=RESTART_TIMEOUT):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(re.findall(r"tcg_snap num=\d+ ok=1", self.e.output[start:])) >= frames:
                return
            if self.e.proc.poll() is not None:
                break
            time.sleep(0.1)
        raise AssertionError("no settled view; output:\n" + self.e.output[-4000:])

    def screenshot(self, name):
        w, h, px = shipped.take_screenshot(self.e, self.home, name)
        if (w, h) != shipped.SCREEN:
            raise AssertionError("screenshot of %dx%d" % (w, h))
        return px

    def check(self, kind):
        what = "%s, cg_shadows %d" % (self.name, kind)
        want = shipped.expected_light_pass_regions()
        px = self.screenshot("kind%d" % kind)
        got = dict((name, shipped.region_mean(px, box)) for name, box in shipped.REGIONS.items())
        darkening = shipped.SHADOW_SELF_DARKENING if kind >= 2 else 0
        for name in shipped.REGIONS:
            low = [v * (1 - darkening) - shipped.TOL for v in want[name]]
            high = [v + shipped.TOL for v in want[name]]
            if not all(lo <= g <= hi for g, lo, hi in zip(got[name], low, high)):
                self.failures.append("%s: %s is %s, expected %s less at most %g of it (all: %s)"
                                     % (what, name, got[name], want[name], darkening, got))
        if kind < 2:
            return
        start = len(self.e.output)
        self.e.send('set tcg_view "%s"' % shipped.DOWN_VIEW)
        self.settled(start)
        px = self.screenshot("down%d" % kind)
        got = dict((name, shipped.region_mean(px, box)) for name, box in shipped.DOWN_REGIONS.items())
        lit = shipped.sun_lit(os.path.join(shipped.GAME, "textures", "arena", "floor.tga"))
        dark = [v * VSM_SHADOW_SHARE if kind in VSM_KINDS else shipped.SHADOW_DARK for v in lit]
        if not all(v <= d for v, d in zip(got["shelf's shadow"], dark)):
            self.failures.append("%s: no shelf shadow: %s, at most %s" % (what, got, dark))
        if not all(v * (1 - shipped.SHADOW_SELF_DARKENING) - shipped.TOL <= g <= v + shipped.TOL
                   for g, v in zip(got["sunlit"], lit)):
            self.failures.append("%s: beside the shadow %s, sunlit %s" % (what, got, lit))
        start = len(self.e.output)
        self.e.send('set tcg_view ""')
        self.settled(start)


@unittest.skipUnless(shutil.which("Xvfb") and os.path.isdir(shipped.GAME), "needs Xvfb and the build's base folder")
class RenderPathSweep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            futures = {run[0]: pool.submit(Sweep(*run).run) for run in RUNS}
            cls.sweeps = {name: f.result() for name, f in futures.items()}

    def assert_clean(self, *names):
        failures = [f for name in names for f in self.sweeps[name].failures]
        self.assertEqual(failures, [], "\n".join(failures))

    def test_every_kind_lights_the_floor_and_shadows_on_the_mesa_class(self):
        self.assert_clean("mesa")

    def test_every_kind_lights_the_floor_and_shadows_on_the_icd_class_forward_and_deferred(self):
        self.assert_clean("icd-forward", "icd-deferred")

    def test_evsm_lights_the_floor_and_shadows_on_the_opengl3_class(self):
        self.assert_clean("gl3-forward", "gl3-deferred")

    def test_post_processed_maps_are_complete_and_shadow_on_every_class(self):
        self.assert_clean(*[run[0] for run in RUNS if run[4] == "1"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
