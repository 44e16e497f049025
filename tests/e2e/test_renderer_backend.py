"""The back end's view clears through the renderer host under a private
Xvfb, on the generator's maps: a view drawn into a window that a full-screen
picture painted red first. Batches draw nothing yet, so what the window
shows after a view is the view's clear: hyperspace's grey of the scene time,
the global fog's colour, the fast sky's grey, or the picture left as it was
when only depth is cleared. Pixels are probed at the centre, the corners and
just inside the edges."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness
from renderer_harness import Xvfb, cleanup, read_tga, run_host

BSPGEN = os.path.join(renderer_harness.BUILD, "tools", "bspgen")
START = ["set r_mode 3", "set r_gamma 1", "set r_overBrightBits 0", "set developer 1", "set r_ignoreGLErrors 0",
         "api 10", "register"]
SHADERS = ("textures/room/sky\n{\n  skyparms - 512 -\n}\n"
           "textures/room/fog\n{\n  fogparms ( 0.5 0.25 0.125 ) 64\n}\n"
           "textures/room/globalfog\n{\n  fogparms ( 0.25 0.5 1 ) 256\n}\n"
           "textures/room/floor\n{\n  {\n    map $whiteimage\n  }\n}\n"
           "textures/room/wall\n{\n  {\n    map $whiteimage\n  }\n}\n")
PROBES = [(320, 240), (0, 0), (639, 0), (0, 479), (639, 479), (5, 240), (634, 240)]
RED = (255, 0, 0)


def map_home():
    """A home holding the generator's room (no global fog) and fog maps."""
    home = tempfile.mkdtemp(prefix="refhost-backend-")
    renderer_harness.seed_startup_images(home)
    with open(os.path.join(home, "scripts", "room.shader"), "w") as f:
        f.write(SHADERS)
    canned = tempfile.mkdtemp(prefix="bspgen-")
    try:
        subprocess.run([BSPGEN, "--canned", canned], check=True, timeout=60, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(home, "maps"))
        for name in ("room.bsp", "fog.bsp"):
            shutil.copy(os.path.join(canned, "render", name), os.path.join(home, "maps", name))
    finally:
        shutil.rmtree(canned, ignore_errors=True)
    return home


def red_then_view(name, scene, settings=()):
    """One frame: a red full-window picture, then a view, then a screenshot."""
    return list(settings) + ["begin", "color 1 0 0 1", "pic 0 0 640 480", "scene " + scene,
                             "cmd screenshot " + name, "end"]


def close(a, b, tol=1):
    return all(abs(x - y) <= tol for x, y in zip(a, b))


class ViewClears(unittest.TestCase):
    # (map, screenshot, scene "rdflags time", settings, expected colour)
    CASES = [
        ("room", "hyper300", "4 300", (), (44, 44, 44)),
        ("room", "hyper511", "4 511", (), (255, 255, 255)),
        ("room", "hyper256", "4 256", (), (0, 0, 0)),
        ("room", "depthonly", "0 0", (), RED),
        ("room", "fastsky", "0 0", ("set r_fastsky 1",), (13, 13, 13)),
        ("fog", "globalfog", "0 0", (), (64, 128, 255)),
        ("fog", "fogmodel", "1 0", (), RED),  # a model view over a fogged world clears depth only
    ]

    @classmethod
    def setUpClass(cls):
        cls.runs = {}
        home = map_home()
        try:
            with Xvfb() as x:
                for world in ("room", "fog"):
                    steps = START + ["world maps/%s.bsp" % world]
                    for m, shot, scene, settings, _ in cls.CASES:
                        if m == world:
                            steps += red_then_view(shot, scene, settings) + ["set r_fastsky 0"]
                    steps += ["shutdown 1", "leakcheck"]
                    run = run_host(steps, display=x.display, home=home)
                    cls.runs[world] = (run.status, run.out)
                    for m, shot, _, _, _ in cls.CASES:
                        if m == world:
                            path = run.path("screenshots/korvath-%s.tga" % shot)
                            cls.runs[shot] = read_tga(path) if os.path.exists(path) else None
        finally:
            shutil.rmtree(home, ignore_errors=True)

    def test_hosts_ran_to_the_end(self):
        for world in ("room", "fog"):
            status, out = self.runs[world]
            self.assertEqual(status, 0, out[-3000:])
            self.assertNotIn("FATAL", out)
            self.assertIn("world maps/%s.bsp loaded\n" % world, out)
            self.assertIn("leakcheck zone=0 temp=0", out)
            self.assertIn("refhost: done", out)

    def test_each_view_shows_its_clear(self):
        for _, shot, scene, settings, colour in self.CASES:
            shotdata = self.runs[shot]
            self.assertIsNotNone(shotdata, shot)
            w, h, px = shotdata
            self.assertEqual((w, h), (640, 480))
            for p in PROBES:
                self.assertTrue(close(px(*p), colour), "%s at %s: %s, want %s" % (shot, p, px(*p), colour))


if __name__ == "__main__":
    unittest.main()
