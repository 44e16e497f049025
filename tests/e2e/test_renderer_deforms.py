"""Vertex deforms through the real renderer on the software GL under Xvfb,
with GL errors fatal (r_ignoreGLErrors 0), in the generated room of
renderer_room.py: four panels whose vertex normals point up, so that a wave
deform lifts or lowers them on screen.
- "wave" and "saw": deformVertexes wave alone (a sine, a sawtooth), and
  "bulgeMove": a bulge then a move, which the programs can do: run on the
  processor with the default driver class, in the vertex program with the
  forced "opengl3" class and r_vboDeformVertexes 1;
- "waveNormals": the same wave and a normals deform, which only the
  processor can do: it then runs every deform of the material, and the
  programs' own deforms stay off, with or without the "opengl3" class.
At scene time 250 ms the sine is at its top (the panels rise by the
amplitude), at 750 ms at its bottom; the sawtooth is a quarter and three
quarters up its ramp. The probes are rows above, inside and below each
panel's resting place, the same for every run."""
import math
import unittest

import renderer_harness as h
import renderer_room as room

# No skinning permutations: they halve the programs the GL3 class links,
# which must fit a sanitized 32-bit process too; the walls need none.
START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1",
         "set r_vboVertexSkinning 0"]
GL3 = ["set r_glForceDriver opengl3", "set r_vboDeformVertexes 1"]
AMPLITUDE = 48
TOL = 4
WAVE_RGB, SAW_RGB, BOTH_RGB, PAIR_RGB = (204, 51, 51), (204, 204, 51), (51, 153, 204), (153, 51, 204)


def material(name, deforms, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    lines = "".join("\tdeformVertexes %s\n" % d for d in deforms)
    return "%s\n{\n\tcull none\n%s\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (name, lines, c)


# a spread of a millionth: the same phase for every vertex of the panels;
# one period a second
WAVE = "wave 1000000 sin 0 %d 0 1" % AMPLITUDE
SAW = "wave 1000000 sawtooth 0 %d 0 1" % AMPLITUDE
# a bulge of width 0 lifts every vertex alike by height x sin(speed x t),
# here a full turn a second; it and the move before a wave show that the
# program reads each deform where the one before it ends (4, 9 values)
BULGE = "bulge 0 24 6.2831853"
MOVE = "move 0 0 1 sawtooth 0 48 0 1"
MATERIALS = (material("e2e/wave", [WAVE], WAVE_RGB) + material("e2e/saw", [SAW], SAW_RGB) +
             material("e2e/waveNormals", [WAVE, "normal 0.5 2"], BOTH_RGB) +
             material("e2e/bulgeMove", [BULGE, MOVE], PAIR_RGB))
UP = (0, 0, 1)
BOTTOM, TOP = 208, 304
# four panels 96 units wide, left to right
PANELS = {
    "wave": room.Panel("e2e/wave", 240, 144, BOTTOM, TOP, UP),
    "saw": room.Panel("e2e/saw", 112, 16, BOTTOM, TOP, UP),
    "bulgeMove": room.Panel("e2e/bulgeMove", -16, -112, BOTTOM, TOP, UP),
    "waveNormals": room.Panel("e2e/waveNormals", -144, -240, BOTTOM, TOP, UP),
}
COLOURS = {"wave": WAVE_RGB, "saw": SAW_RGB, "waveNormals": BOTH_RGB, "bulgeMove": PAIR_RGB}
# how far each panel rises at a scene time (msec): a quarter period is the
# sine's top and a quarter of the sawtooth's ramp
LIFT = {"wave": lambda t: AMPLITUDE * math.sin(2 * math.pi * t / 1000.0),
        "saw": lambda t: AMPLITUDE * (t / 1000.0 % 1)}
LIFT["waveNormals"] = LIFT["wave"]
LIFT["bulgeMove"] = lambda t: 24 * math.sin(2 * math.pi * t / 1000.0) + LIFT["saw"](t)
# probe heights (world z at x = PANEL_X), each at least 9 units from every
# edge the panels have at the probed times
ROWS = [328, 277, 235, 181]
TIMES = (250, 750)


def run(display, rm, settings):
    steps = list(settings) + START + ["api 10", "register", "world maps/room.bsp", "endreg"]
    for t in TIMES:
        steps += ["begin", "view %d %d %d 0" % room.EYE, "scene 0 %d" % t, "cmd screenshot t%d" % t, "end"]
    steps += ["shutdown 1"]
    return h.run_host(steps, display=display, env=rm.env, home=rm.home())


class Deforms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.room = room.Room(MATERIALS, list(PANELS[k].material for k in PANELS), list(PANELS.values()), {})
        cls.runs = {"default": run(cls.x.display, cls.room, []), "opengl3": run(cls.x.display, cls.room, GL3)}

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        for r in cls.runs.values():
            h.cleanup(r)
        cls.room.close()

    def probes(self, which, panel):
        """{(time, row): pixel} of a panel's centre column in a run."""
        res = self.runs[which]
        room.check_run(self, res)
        p = PANELS[panel]
        y = (p.y0 + p.y1) / 2
        got = {}
        for t in TIMES:
            w, hgt, pixel = h.read_tga(res.path("screenshots/korvath-t%d.tga" % t))
            self.assertEqual((w, hgt), (room.WIDTH, room.HEIGHT))
            for z in ROWS:
                sx, sy = room.screen_point(room.PANEL_X, y, z)
                got[(t, z)] = pixel(int(sx), int(sy))
        return got

    def assert_moved(self, which, panel):
        got = self.probes(which, panel)
        for t in TIMES:
            lift = LIFT[panel](t)
            for z in ROWS:
                covered = BOTTOM + lift < z < TOP + lift
                want = COLOURS[panel] if covered else room.WALL
                self.assertTrue(h.near(got[(t, z)], want, TOL), "%s run, %s panel at %d ms, height %d: %s, expected %s"
                                % (which, panel, t, z, got[(t, z)], want))

    def test_the_gl3_class_builds_the_deforming_programs(self):
        res = self.runs["opengl3"]
        room.check_run(self, res)
        self.assertIn("User has forced graphics driver class 'OpenGL 3+'\n", res.out)

    def test_waves_move_the_wall_by_their_value_in_the_program_and_on_the_processor(self):
        # the sawtooth shows that the program follows the material's function
        for which in self.runs:
            for panel in ("wave", "saw", "bulgeMove"):
                with self.subTest(run=which, panel=panel):
                    self.assert_moved(which, panel)

    def test_processor_and_program_waves_give_the_same_pixels(self):
        for panel in ("wave", "saw", "bulgeMove"):
            self.assertEqual(self.probes("default", panel), self.probes("opengl3", panel), panel)

    def test_a_processor_only_deform_gives_the_same_pixels_with_either_class(self):
        # the processor then runs the wave too; a second wave in the program
        # would lift the panel twice as high on the gl3 class
        self.assertEqual(self.probes("default", "waveNormals"), self.probes("opengl3", "waveNormals"))

    def test_a_processor_only_deform_moves_the_wall_once(self):
        for which in self.runs:
            self.assert_moved(which, "waveNormals")


if __name__ == "__main__":
    unittest.main(verbosity=2)
