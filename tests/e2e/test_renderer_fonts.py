"""Fonts on a real GL context: the renderer host loads the probe build of
the library under a private Xvfb with Mesa's software GL, registers fonts
made by the project's font tool the way a game module does, and reads the
glyph pages back through glGetTexImage: each glyph's coverage lies inside
its texture rectangle, and every block the fonts took is given back when
the renderer shuts down. Runs as shipped and with r_ignoreGLErrors 0."""
import os
import re
import subprocess
import tempfile
import unittest

from renderer_harness import BUILD, Xvfb, cleanup, run_host

MKFONT = os.path.join(BUILD, "tools", "mkfont")
START = ["set r_mode -1", "set r_customwidth 640", "set r_customheight 480", "api 10", "register"]
STRICT = ["set r_ignoreGLErrors 0"]

# the generated glyphs (squares and a bar) asked for; each box has an empty
# margin at its top-left and bottom-right corners and ink at its centre
CODES = (0x41, 0x42, 0x43, 0xFFFD, 0x1F600)


def setUpModule():
    global XVFB
    XVFB = Xvfb(screen="1024x768x24").__enter__()


def tearDownModule():
    XVFB.__exit__(None, None, None)


def mkfont(*args):
    subprocess.run([MKFONT] + [str(a) for a in args], check=True, timeout=30)


def glyphs(out):
    """code point text -> (height, pitch, s, t, s2, t2, handle, page)"""
    found = {}
    for m in re.finditer(r"^glyph (\S+) = (-?\d+) (-?\d+) (\S+) (\S+) (\S+) (\S+) (-?\d+) ?(.*)$", out, re.M):
        found[int(m.group(1), 0)] = (int(m.group(2)), int(m.group(3)), float(m.group(4)), float(m.group(5)),
                                     float(m.group(6)), float(m.group(7)), int(m.group(8)), m.group(9))
    return found


def texel(out, name, x, y):
    marker = "texel %s 0 0 %d %d = " % (name, x, y)
    start = out.find(marker)
    if start < 0:
        return None
    value = out[start + len(marker):out.find("\n", start)]
    return None if value == "none" else tuple(int(v) for v in value.split(","))


def page_box(g):
    """The glyph's box on its page in texels: x, y, width, height, page height."""
    height, pitch, s, t, s2, t2 = g[:6]
    page_h = round(height / (t2 - t))
    return round(s * 512), round(t * page_h), pitch, height, page_h


class FontPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = []
        codes = ["0x41", "0x42", "0x43", "0x1F600", "0"]
        # first pass: where the glyphs are; second: the texels to read there
        for extra in ([], STRICT):
            home = tempfile.mkdtemp(prefix="reffonts-")
            os.makedirs(os.path.join(home, "fonts"))
            mkfont("ttf", os.path.join(home, "fonts", "t.ttf"), "main")
            mkfont("ttf", os.path.join(home, "fonts", "f.ttf"), "fallback")
            font = "font fonts/t.ttf fonts/f.ttf 16 " + " ".join(codes)
            first = run_host(extra + START + [font, "shutdown 1"], display=XVFB.display, home=home)
            probe = []
            for code, g in glyphs(first.out).items():
                if g[6] <= 0:
                    continue
                x, y, w, h, _ = page_box(g)
                for dx, dy in ((0, 0), (1, 1), (w // 2, h // 2), (w - 1, h - 1)):
                    probe.append("texel %s 0 0 %d %d" % (g[7], x + dx, y + dy))
            # the second run works in the same home directory
            run = run_host(extra + START + [font] + probe + ["shutdown 1", "leakcheck"], display=XVFB.display,
                           home=home)
            cls.runs.append(run)

    @classmethod
    def tearDownClass(cls):
        for r in cls.runs:
            cleanup(r)

    def test_runs_end_cleanly_and_give_everything_back(self):
        for r in self.runs:
            self.assertEqual(r.status, 0, r.out)
            self.assertNotIn("FATAL", r.out)
            self.assertIn("leakcheck zone=0 temp=0", r.out)
            self.assertRegex(r.out, r"font fonts/t.ttf = 0 1 36 2.250000\n")

    def test_coverage_inside_each_rectangle(self):
        for r in self.runs:
            found = glyphs(r.out)
            for code in CODES:
                g = found.get(code if code != 0xFFFD else 0)
                self.assertIsNotNone(g, "%x: %s" % (code, r.out))
                self.assertGreater(g[6], 0)
                x, y, w, h, page_h = page_box(g)
                self.assertLessEqual(y + h, page_h)
                page = g[7]
                # the margin corner is empty, the ink's corners and centre are full
                self.assertEqual(texel(r.out, page, x, y)[3], 0, (code, page, r.out[-2000:]))
                self.assertEqual(texel(r.out, page, x + 1, y + 1)[3], 255, (code, page))
                self.assertEqual(texel(r.out, page, x + w // 2, y + h // 2)[3], 255, (code, page))
                self.assertEqual(texel(r.out, page, x + w - 1, y + h - 1)[3], 0, (code, page))
                # luminance is white everywhere: the alpha carries the glyph
                self.assertEqual(texel(r.out, page, x, y)[0], 255)

    def test_missing_glyphs_draw_the_replacement(self):
        for r in self.runs:
            found = glyphs(r.out)
            self.assertEqual(found[0x1F600][7], "fonts/t#fonts/f#16_502_0_16.png")
            self.assertEqual(found[0][7], "fonts/t#fonts/f#16_0_0_16.png")


if __name__ == "__main__":
    unittest.main()
