"""The renderer's frame and scene lists through the host program and the
probe build of the library: list capacities, the checks on what modules
hand in (counts, types, polygon buffers), scenes without a world, the
command list's limit and the statistics report (r_speeds 10 naming the
path that ran)."""
import re
import unittest

from renderer_harness import Xvfb, cleanup, run_host


def setUpModule():
    global XVFB
    XVFB = Xvfb().__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


START = ["set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register", "begin"]


def host(steps, start=START):
    res = run_host(start + steps, display=XVFB.display)
    cleanup(res)
    return res


def probe(res, step_index):
    """The probe values printed by the step_index-th probe step (0-based)."""
    lines = re.findall(r"^probe (.*)$", res.out, re.M)
    return dict(kv.split("=") for kv in lines[step_index].split())


class Lists(unittest.TestCase):
    def test_entity_and_light_capacities(self):
        res = host(["entity 1023", "probe", "entity 1", "probe", "light 1024", "probe", "light 1", "probe", "end",
                    "probe"])
        self.assertEqual(res.status, 0, res.out)
        self.assertEqual(probe(res, 0)["entities"], "1023")
        self.assertEqual(probe(res, 1)["entities"], "1023")  # the 1024th is ignored
        self.assertEqual(probe(res, 2)["lights"], "1024")
        self.assertEqual(probe(res, 3)["lights"], "1024")  # the 1025th likewise
        self.assertEqual(probe(res, 4)["entities"], "0")  # the frame's end empties them
        self.assertEqual(probe(res, 4)["lights"], "0")

    def test_lights_without_intensity_or_radius_are_ignored(self):
        res = host(["light 1 0 100", "light 1 1 0", "light 1 -1 100", "probe", "light 1 1 100", "probe"])
        self.assertEqual(probe(res, 0)["lights"], "0")
        self.assertEqual(probe(res, 1)["lights"], "1")

    def test_bad_entity_types_are_drop_errors(self):
        for re_type in (10, -1, 1000000):
            with self.subTest(reType=re_type):
                res = host(["entity 1 %d" % re_type, "probe", "entity 1 9", "probe"])
                self.assertIn("DROP: RE_AddRefEntityToScene: bad reType %d\n" % re_type, res.out)
                self.assertEqual(probe(res, 0)["entities"], "0")
                self.assertEqual(probe(res, 1)["entities"], "1")

    def test_poly_entities_are_accepted(self):
        # RT_POLY passes here; the surface code refuses it when a view is drawn
        res = host(["entity 1 1", "probe"])
        self.assertEqual(probe(res, 0)["entities"], "1")

    def test_nothing_is_added_before_registration(self):
        res = host(["entity 1", "light 1", "poly3d 1 3", "pic 0 0 1 1", "probe"],
                   start=["set r_ignoreGLErrors 0", "api 10"])
        self.assertIn("probe entities=0 lights=0 polys=0 polyverts=0 polybuffers=0", res.out)


class Polygons(unittest.TestCase):
    def test_pool_limits_3d_against_2d(self):
        # a 3D polygon may not fill the vertex pool to the last vertex, a 2D one may
        res = host(["poly3d 1 3000", "probe", "poly2d 3000", "probe", "poly2d 1", "probe"],
                   start=["set r_maxpolyverts 3000", "set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register",
                          "begin"])
        self.assertIn("WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n", res.out)
        self.assertEqual(probe(res, 0)["polyverts"], "0")
        self.assertEqual(probe(res, 1)["polyverts"], "3000")
        self.assertEqual(probe(res, 2)["polyverts"], "3000")

    def test_capacities_are_fixed_at_start_up(self):
        res = host(["set r_maxpolys 20000", "set r_maxpolyverts 150000", "probe", "end", "shutdown 0", "register",
                    "probe"])
        self.assertEqual(probe(res, 0)["capacity"], "10000/100000")
        self.assertEqual(probe(res, 1)["capacity"], "20000/150000")

    def test_module_counts_are_checked(self):
        CASES = [
            # step, what the lists hold afterwards, message
            ("poly3d 0 3", "polys=0 polyverts=0", "WARNING: RE_AddPolyToScene: NULL poly shader"),
            ("poly3d 1 -5", "polys=0 polyverts=0", "WARNING: RE_AddPolyToScene: bad vertex count -5"),
            ("poly3d 1 40000", "polys=0 polyverts=0", "WARNING: RE_AddPolyToScene: bad vertex count 40000"),
            ("poly3d 1 3 0", "polys=0 polyverts=0", None),
            ("poly3d 1 3 4", "polys=4 polyverts=12", None),
            ("poly2d -5", "polys=0 polyverts=0", None),
            ("poly2d 0", "polys=0 polyverts=0", None),
            ("poly2d 4", "polys=0 polyverts=4", None),
            ("polybuffer 1026 0", "polybuffers=0", "WARNING: RE_AddPolyBufferToScene: bad buffer (1026 verts, 0 indexes)"),
            ("polybuffer -1 0", "polybuffers=0", "WARNING: RE_AddPolyBufferToScene: bad buffer (-1 verts, 0 indexes)"),
            ("polybuffer 3 6151", "polybuffers=0", "WARNING: RE_AddPolyBufferToScene: bad buffer (3 verts, 6151 indexes)"),
            ("polybuffer 3 3 3", "polybuffers=0", "WARNING: RE_AddPolyBufferToScene: bad buffer (3 verts, 3 indexes)"),
            ("polybuffer 3 3 2", "polybuffers=1", None),
            ("polybuffer 1025 6150 1024", "polybuffers=1", None),
        ]
        for step, held, message in CASES:
            with self.subTest(step=step):
                res = host([step, "probe"])
                self.assertEqual(res.status, 0, res.out)
                line = re.search(r"^probe .*$", res.out, re.M).group(0)
                for kv in held.split():
                    self.assertIn(" " + kv + " ", line + " ")
                if message:
                    self.assertIn(message + "\n", res.out)


class PictureClipping(unittest.TestCase):
    """What a picture becomes against the clip region (100, 100)-(300, 200)."""

    CASES = [
        # picture x y w h s1 t1 s2 t2 -> queued x y w h s1 t1 s2 t2 (none: nothing queued)
        ("50 120 100 40 0 0 1 1", "100 120 50 40 0.5 0 1 1"),
        ("250 150 100 100 0 0 1 1", "250 150 50 50 0 0 0.5 0.5"),
        ("0 0 400 400 0.25 0.25 0.75 0.75", "100 100 200 100 0.375 0.375 0.625 0.5"),
        ("120 120 20 20 0 0 1 1", "120 120 20 20 0 0 1 1"),
        ("300 120 20 20 0 0 1 1", None),
        ("120 80 20 20 0 0 1 1", None),
        ("120 200 20 20 0 0 1 1", None),
    ]

    def test_cases(self):
        steps = ["clip 100 100 300 200"]
        for pic, _ in self.CASES:
            steps += ["end", "begin", "pic " + pic, "lastpic"]
        res = host(steps)
        outs = re.findall(r"^lastpic (.*)$", res.out, re.M)
        self.assertEqual(len(outs), len(self.CASES))
        for (pic, expect), got in zip(self.CASES, outs):
            if expect is None:
                # only the frame's start is queued: no picture record
                self.assertEqual(got, "none", pic)
            else:
                self.assertEqual([float(v) for v in got.split()], [float(v) for v in expect.split()], pic)


class Scenes(unittest.TestCase):
    def test_scene_without_world_needs_its_flag(self):
        res = host(["scene 0", "scene 1", "probe"])
        self.assertIn("DROP: R_RenderScene: NULL worldmodel\n", res.out)
        self.assertEqual(res.step_output("scene 1"), "")

    def test_second_scene_continues_the_frame(self):
        res = host(["poly3d 1 3 2", "scene 1", "probe", "clearscene", "poly3d 1 3 1", "scene 1", "probe"])
        self.assertEqual(probe(res, 0)["drawsurfs"], "2")
        self.assertEqual(probe(res, 1)["drawsurfs"], "3")
        self.assertEqual(probe(res, 1)["polys"], "3")

    def test_norefresh_skips_scenes(self):
        res = host(["set r_norefresh 1", "scene 0", "probe"])
        self.assertNotIn("DROP", res.out)


class SmpFrames(unittest.TestCase):
    def test_two_frame_records_alternate_without_a_thread(self):
        res = run_host(["set r_smp 1", "set r_mode 0", "set r_ignoreGLErrors 0", "api 10", "register", "begin",
                        "cmd screenshot a", "end", "begin", "poly3d 1 3 2", "probe", "end", "begin", "probe", "end"],
                       display=XVFB.display)
        self.addCleanup(cleanup, res)
        self.assertEqual(res.status, 0, res.out)
        self.assertIn("Trying SMP acceleration...\nERROR: SMP support was disabled at compile time\n...failed.\n",
                      res.out)
        self.assertEqual(probe(res, 0)["polys"], "2")
        self.assertEqual(probe(res, 1)["polys"], "0")
        self.assertEqual(len(open(res.path("screenshots/korvath-a.tga"), "rb").read()), 18 + 320 * 240 * 3)


class CommandList(unittest.TestCase):
    def test_a_full_list_drops_requests_and_still_ends_its_frame(self):
        # 2 MB hold about 40,000 picture records: ask for more
        res = host(["pics 50000 0 0 1 1", "probe", "cmd screenshot full", "end", "begin", "pics 1 0 0 1 1", "probe",
                    "end"])
        self.assertEqual(res.status, 0, res.out)
        used = int(probe(res, 0)["cmdused"])
        self.assertLessEqual(used, 2 * 1024 * 1024 - 8)
        self.assertGreater(used, 2 * 1024 * 1024 - 200)
        self.assertNotIn("Wrote screenshots/korvath-full", res.out)  # no room: nothing queued
        self.assertNotIn("FATAL", res.out)
        self.assertLess(int(probe(res, 1)["cmdused"]), 200)

    def test_r_speeds_reports_and_clears(self):
        res = host(["set r_speeds 1", "end", "begin", "end"])
        out = res.out
        for pattern in (r"\d+ views \d+ portals \d+ batches \d+ surfs \d+ leafs \d+ verts \d+ tris",
                        r"\d+ lights \d+ bout \d+ pvsout \d+ queryout \d+ interactions",
                        r"\d+ draws \d+ queries \d+ CHC\+\+ ms \d+ vbos \d+ ibos \d+ verts \d+ tris",
                        r"\d+ multidraws \d+ primitives \d+ tris"):
            self.assertEqual(len(re.findall(pattern, out)), 2, pattern)

    def test_r_speeds_10_names_the_path_in_use(self):
        # on the integrated class the deferred path runs only with
        # r_deferredShading exactly 1; any other value runs the forward one
        for deferred, line in (("1", "deferred shading times: "), ("2", "forward shading times: "),
                               ("0", "forward shading times: ")):
            res = host(["end", "set r_speeds 10", "begin", "end", "begin", "end"],
                       start=["set r_glForceDriver icd", "set r_deferredShading " + deferred] + START)
            self.assertIn(line, res.out, deferred)
            other = ({"deferred shading times: ", "forward shading times: "} - {line}).pop()
            self.assertNotIn(other, res.out, deferred)
            self.assertEqual("Deferred Shading enabled" in res.out, deferred == "1", deferred)

    def test_messages_of_the_stub_entries(self):
        res = host(["finish", "rtt", "purge"])
        self.assertIn("RE_Finish\n", res.step_output("finish"))
        self.assertIn("^1TODO RE_RenderToTexture\n", res.step_output("rtt"))
        self.assertIn("^1TODO RE_PurgeCache\n", res.step_output("purge"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
