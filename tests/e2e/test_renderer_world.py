"""The world loader through the renderer host under a private Xvfb, with
GL errors fatal (r_ignoreGLErrors 0): the generator's room and stitch maps
load on a real GL context (buffers and occlusion queries), frames run
after them, and after a shutdown that keeps the window and a new
registration the same maps load again; a second load without a restart is
refused with its message."""
import os
import shutil
import subprocess
import tempfile
import unittest

import renderer_harness
from renderer_harness import Xvfb, cleanup, run_host

BSPGEN = os.path.join(renderer_harness.BUILD, "tools", "bspgen")
START = ["set r_mode 0", "set developer 1", "set r_ignoreGLErrors 0", "api 10", "register"]
# the room's materials; the sky keeps the inline model *2 without a mesh
ROOM_SHADERS = ("textures/room/sky\n{\n  skyparms - 512 -\n}\n"
                "textures/room/fog\n{\n  fogparms ( 0.5 0.25 0.125 ) 64\n}\n"
                "textures/room/globalfog\n{\n  fogparms ( 0.25 0.5 1 ) 256\n}\n"
                "textures/room/floor\n{\n  {\n    map $whiteimage\n  }\n}\n"
                "textures/room/wall\n{\n  {\n    map $whiteimage\n  }\n}\n")


def map_home():
    """A home directory holding the generator's renderer maps under maps/."""
    home = tempfile.mkdtemp(prefix="refhost-world-")
    renderer_harness.seed_startup_images(home)
    with open(os.path.join(home, "scripts", "room.shader"), "w") as f:
        f.write(ROOM_SHADERS)
    canned = tempfile.mkdtemp(prefix="bspgen-")
    try:
        subprocess.run([BSPGEN, "--canned", canned], check=True, timeout=60, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(home, "maps"))
        for name in ("room.bsp", "stitch.bsp", "fog.bsp"):
            shutil.copy(os.path.join(canned, "render", name), os.path.join(home, "maps", name))
    finally:
        shutil.rmtree(canned, ignore_errors=True)
    return home


class WorldMaps(unittest.TestCase):
    def test_room_and_stitch_load_again_after_a_restart(self):
        steps = START + ["world maps/room.bsp", "begin", "end", "world maps/stitch.bsp",
                         "shutdown 0", "register", "world maps/stitch.bsp", "begin", "end",
                         "shutdown 0", "register", "world maps/room.bsp", "begin", "end",
                         "shutdown 0", "register", "world maps/fog.bsp", "begin", "end", "shutdown 1"]
        with Xvfb() as x:
            run = run_host(steps, display=x.display, home=map_home())
        cleanup(run)
        self.assertEqual(run.status, 0, run.out[-3000:])
        self.assertNotIn("FATAL", run.out)
        self.assertEqual(run.out.count("world maps/room.bsp loaded\n"), 2, run.out[-3000:])
        self.assertEqual(run.out.count("world maps/stitch.bsp loaded\n"), 1)
        self.assertIn("stitched 2 LoD cracks\n", run.out)
        self.assertIn("world maps/fog.bsp loaded\n", run.out)
        first = run.step_output("world maps/room.bsp")
        self.assertIn("...calculating world VBO ( 15 verts 6 tris )\n", first)  # the flat patch is 2 x 2
        self.assertIn("2 VBO surfaces created for BSP submodel 1\n", first)
        # the second map of one registration is refused
        self.assertIn("DROP: ERROR: attempted to redundantly load world map", run.out)
        self.assertIn("3 fog volumes loaded\n", run.out)
        self.assertIn("refhost: done", run.out)

    def test_a_described_map_with_render_lumps(self):
        home = map_home()
        with open(os.path.join(home, "desc.txt"), "w") as f:
            f.write("material textures/room/floor 0 1\n"
                    "material textures/room/fog 0 64\n"
                    "brush 0 0 -512 -512 -64 512 512 0\n"
                    "brush 0 1 0 0 0 128 128 128\n"
                    "face 0 0 4 0 0 1 64 0 1 64 64 1 0 64 1 6 0 2 1 0 3 2\n"
                    "lightmapnum 3\nfognum 0\n"
                    "flare 0 0 0 0 64 1 1 1 0 0 -1\n"
                    "foliage 0 0 3 0 0 2 8 0 2 8 8 2 3 0 1 2\n"
                    "fog textures/room/fog 1 5\n"
                    "lightmaps 1\nlightgrid\n")
        subprocess.run([BSPGEN, os.path.join(home, "desc.txt"), os.path.join(home, "maps", "desc.bsp")], check=True,
                       timeout=60)
        with Xvfb() as x:
            run = run_host(START + ["world maps/desc.bsp", "begin", "end", "shutdown 1"], display=x.display, home=home)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out[-2000:])
        out = run.step_output("world maps/desc.bsp")
        self.assertIn("...loaded 1 faces, 0 meshes, 0 trisurfs, 1 flares 1 foliages\n", out)
        self.assertIn("2 fog volumes loaded\n", out)
        self.assertIn("...calculating world VBO ( 7 verts 3 tris )\n", out)

    def test_a_missing_map_is_a_drop_error(self):
        with Xvfb() as x:
            run = run_host(START + ["world maps/none.bsp", "shutdown 1"], display=x.display)
        cleanup(run)
        self.assertEqual(run.status, 0, run.out[-2000:])
        self.assertIn("DROP: RE_LoadWorldMap: maps/none.bsp not found", run.out)


if __name__ == "__main__":
    unittest.main(verbosity=2)
