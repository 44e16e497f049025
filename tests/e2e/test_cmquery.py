"""The map generator and the collision query tool, driven from outside.

bspgen writes maps from a text description and the canned fixtures with
every malformed file; cmquery loads them and answers one line per query.
"""
import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from harness import BUILD_DIR  # noqa: E402

BSPGEN = os.path.join(BUILD_DIR, "tools", "bspgen")
CMQUERY = os.path.join(BUILD_DIR, "tools", "cmquery")

ROOM = """\
# a floor and a pillar split at its faces, two areas along x
material test/solid 0 1
material test/water 0 32
brush 0 0 -512 -512 -64 512 512 0
brush 0 0 100 -32 0 164 32 128 slope 0.6 0 0.8 150
brush 0 1 -400 -400 0 -300 -300 64
split z 0
split x 0
region -1000 -1000 -1000 0 1000 1000 0 0
region 0 -1000 -1000 1000 1000 1000 1 1
vis 2
visrow 0 0
visrow 1 1
entity { "classname" "worldspawn" }
"""


def query(cwd, lines):
    out = subprocess.run([CMQUERY], input="\n".join(lines) + "\n", capture_output=True, text=True, cwd=cwd,
                         timeout=60)
    return [l for l in out.stdout.splitlines() if l and not l.startswith("^")]


class CmQueryTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="cmq")

    def test_described_map_answers_leafs_contents_and_traces(self):
        with open(os.path.join(self.dir, "room.txt"), "w") as f:
            f.write(ROOM)
        subprocess.run([BSPGEN, "room.txt", "room.bsp"], cwd=self.dir, check=True)
        subprocess.run([BSPGEN, "--version", "46", "room.txt", "room46.bsp"], cwd=self.dir, check=True)
        got = query(self.dir, [
            "load room.bsp",
            "leaf -200 0 32", "leaf 200 0 32",
            "contents -350 -350 32", "contents 130 0 64",
            "pvs 0 1", "areas 0 1", "portal 0 1 1", "areas 0 1", "areabits 0",
            "trace -200 0 64 -200 0 -64 0 0 0 0 0 0 1 0 1",
            "load room46.bsp",
            "trace -200 0 64 -200 0 -64 0 0 0 0 0 0 1 0 1",
            "nonsense",
        ])
        self.assertTrue(got[0].startswith("loaded checksum "), got)
        self.assertIn("clusters 2 areas 2 models 1 brushes 3", got[0])
        self.assertEqual(got[1], "leaf 1 cluster 0 area 0")
        self.assertEqual(got[2], "leaf 0 cluster 1 area 1")
        self.assertEqual(got[3], "contents 32")  # the water material
        self.assertEqual(got[4], "contents 1")
        self.assertEqual(got[5], "visible 0")
        self.assertEqual(got[6:10], ["connected 0", "portal 0 1 1", "connected 1", "bytes 1 bits 03"])
        # d1 64, d2 -64 against the floor's top face
        self.assertTrue(got[10].startswith("fraction 0.499023 endpos -200 0 0.125 normal 0 0 1 dist 0"), got[10])
        self.assertEqual(got[12], got[10])
        self.assertEqual(got[13], "bad query: nonsense")

    def test_every_malformed_canned_file_is_refused_and_the_tool_goes_on(self):
        subprocess.run([BSPGEN, "--canned", self.dir], check=True)
        corrupt = sorted(os.listdir(os.path.join(self.dir, "corrupt")))
        self.assertGreater(len(corrupt), 40)
        repaired = {"brush-few-sides.bsp", "area-minus-5.bsp", "not-worldspawn.bsp", "entity-no-nul.bsp"}
        # after a refusal every kind of query answers as with no map
        queries = ["leaf 0 0 0", "contents 0 0 32", "areas 0 0", "areabits 0", "portal 0 1 1", "pvs 0 0",
                   "boxleafs -16 -16 -16 16 16 16", "trace -64 0 32 64 0 32 -8 -8 -8 8 8 8 1 0 1"]
        lines = ["load box.bsp", "clear"] + queries
        for name in corrupt:
            lines += ["load corrupt/" + name] + queries
        lines.append("load box.bsp")
        out = subprocess.run([CMQUERY], input="\n".join(lines) + "\n", capture_output=True, text=True,
                             cwd=self.dir, timeout=120)
        self.assertEqual(out.returncode, 0, out.stderr)
        got = [l for l in out.stdout.splitlines() if l and not l.startswith("^")]
        self.assertEqual(len(got), len(lines), out.stdout[-2000:])
        no_map = got[2:2 + len(queries)]
        blocks = got[2 + len(queries):-1]
        for i, name in enumerate(corrupt):
            answer, after = blocks[i * (len(queries) + 1)], blocks[i * (len(queries) + 1) + 1:(i + 1) * (len(queries) + 1)]
            self.assertEqual(answer.startswith("loaded"), name in repaired, name + ": " + answer)
            if name not in repaired:
                self.assertEqual(after, no_map, name)
        self.assertTrue(got[-1].startswith("loaded"))
        self.assertIn("error CM_LoadMap: corrupt/version-45.bsp has wrong version number "
                      "(45 should be 47 for Dorn or 46 for Br3)\n", out.stdout)

    def test_patches_and_soups_of_the_canned_maps_stop_traces(self):
        subprocess.run([BSPGEN, "--canned", self.dir], check=True)
        down = "trace 64 64 64 64 64 -64 0 0 0 0 0 0 1 0 1"
        got = query(self.dir, [
            "load patch_flat.bsp", down,
            "load soup_quad.bsp", down,
            "load soup_quad_noflag.bsp", down,
            "load corrupt/patch-5x4.bsp",
        ])
        got = [l for l in got if l.startswith(("fraction", "error"))]
        # the flat patch is the plane z = 0: d1 64, d2 -64
        self.assertTrue(got[0].startswith("fraction 0.499023 endpos 64 64 0.125 normal 0 0 1 dist 0"), got[0])
        # the soup's quad at z = 32: (32 - 0.125) / 128
        self.assertTrue(got[1].startswith("fraction 0.249023 endpos 64 64 32.125 normal 0 0 1 dist 32"), got[1])
        self.assertTrue(got[2].startswith("fraction 1 "), got[2])  # no key: no collision
        self.assertEqual(got[3], "error CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes")

    def test_bad_description_is_reported_with_its_line(self):
        with open(os.path.join(self.dir, "bad.txt"), "w") as f:
            f.write("material a 0 1\nbrush 0 0 1 2 3\n")
        out = subprocess.run([BSPGEN, "bad.txt", "bad.bsp"], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual(out.returncode, 1)
        self.assertIn("bad.txt:2: cannot read", out.stderr)


if __name__ == "__main__":
    unittest.main()
