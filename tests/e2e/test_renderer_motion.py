"""Moving and camera-facing content through the real renderer on the
software GL under Xvfb, with GL errors fatal (r_ignoreGLErrors 0), in the
generated room of renderer_room.py, read back at probe points:
- texture matrices at fixed scene times: a panel whose material scrolls
  its texture by half a turn a second, one that turns it by 90 degrees a
  second (against an unturned panel of the same image), and a 2D picture
  of the scrolling material at a fixed clock;
- entity geometry: a sprite unturned and turned by 45 degrees, a rail core
  and rail rings seen along the rail, a splash lying flat below the eye
  (a trapezoid, not a square facing the eye) and a lightning bolt across
  the view (its four crossed strips a few pixels high along its length);
- r_showImages 1: image i of the image list drawn in cell (i mod 20, i / 20)
  of the frame (read back after its swap, where the overview is drawn);
  r_showImages 2 scales each cell's image by its size over 512: a 256 x 256
  image fills the top left quarter of its cell, a 4 x 4 one nothing.
One host run draws every frame; the scripted clock ("clock") stands still
so the 2D picture's time is known."""
import math
import os
import re
import unittest

import renderer_harness as h
import renderer_room as room

START = ["set r_mode 0", "set r_ignoreGLErrors 0", "set r_overBrightBits 0", "set r_gamma 1",
         "set r_railWidth 64", "set r_railSegmentLength 64", "set r_railCoreWidth 16", "api 10", "register"]
TOL = 4
RED, GREEN, BLUE, YELLOW = (220, 30, 30), (30, 200, 30), (30, 30, 210), (230, 220, 20)
SPRITE, ROTATED, CORE, RINGS = (200, 60, 160), (60, 180, 200), (250, 150, 50), (120, 240, 90)
RT_SPRITE, RT_SPLASH, RT_RAIL_CORE, RT_RAIL_RINGS, RT_LIGHTNING = 2, 3, 5, 7, 8
SPLASH, BOLT = (90, 200, 220), (240, 230, 90)
# the splash: a square of side 2 x 64 at height 128 around x = -128; the bolt
# from y -100 (its dimmed start) to +100 at x = -128, height 280
SPLASH_AT, SPLASH_RADIUS = (-128, 0, 128), 64
BOLT_FROM, BOLT_TO = (-128, 100, 280), (-128, -100, 280)

# 4 x 4 images: two columns of red then two of green (a scroll by half a
# turn swaps the halves); the four 2 x 2 quarters red, green, blue, yellow
# (top left, top right, bottom left, bottom right)
HALVES = (4, 4, lambda x, y: RED if x < 2 else GREEN)
QUARTERS = (4, 4, lambda x, y: [[RED, GREEN], [BLUE, YELLOW]][y // 2][x // 2])
BIG_QUARTERS = (256, 256, lambda x, y: [[RED, GREEN], [BLUE, YELLOW]][y // 128][x // 128])

MATERIALS = """e2e/scroll
{
	cull none
	{
		map images/e2e_halves.tga
		tcMod scroll 0.5 0
	}
}
e2e/rotate
{
	cull none
	{
		map images/e2e_quarters.tga
		tcMod rotate 90
	}
}
e2e/still
{
	cull none
	{
		map images/e2e_quarters.tga
	}
}
e2e/big
{
	cull none
	{
		map images/e2e_big.tga
	}
}
e2e/vertex
{
	cull none
	{
		map $whiteimage
		rgbGen vertex
	}
}
"""
NAMES = ["e2e/scroll", "e2e/rotate", "e2e/still"]
# the top row of panels, left to right
PANELS = {
    "scroll": room.Panel("e2e/scroll", 224, 96, 320, 448),
    "rotate": room.Panel("e2e/rotate", 64, -64, 320, 448),
    "still": room.Panel("e2e/still", -96, -224, 320, 448),
}
# sprites (radius 32) and the rail core in the bottom row, at x = PANEL_X
SPRITE_AT, ROTATED_AT = (room.PANEL_X, 160, 128), (room.PANEL_X, 0, 128)
CORE_FROM, CORE_TO = (room.PANEL_X, -96, 128), (room.PANEL_X, -224, 128)
RADIUS = 32
# the 2D picture of the scrolling material, bottom left
PIC = (0, 216, 80, 24)
# rail rings along the view axis (64-unit segments, squares of half side
# 16 x 0.707): (shot, start, end, distance of the nearest ring from the eye)
#  - 192 units, 3 segments: one dropped, and the first of the two left
#    skipped: rings 64 and 128 units after the start;
#  - 128 units, 2 segments: one dropped, the one left at the start;
#  - 20 units, shorter than a segment: still one ring, at the start
RAILS = [("rings3", -352, -160, 96), ("rings2", -352, -224, 32), ("rings1", -320, -300, 64)]
QUARTER_POINTS = {"tl": (0.25, 0.25), "tr": (0.75, 0.25), "bl": (0.25, 0.75), "br": (0.75, 0.75)}


def shape(kind, at, old, radius, rotation, rgb):
    return "shape %d e2e/vertex %g %g %g %g %g %g %g %g %d %d %d 255" % ((kind,) + at + old + (radius, rotation) + rgb)


def frame(time, shot):
    """One frame of the room at a scene time and clock of time msec."""
    pic = "pic %d %d %d %d 0 0 1 1 e2e/scroll" % PIC
    return ["clock %d" % time, "begin", "view %d %d %d 0" % room.EYE,
            shape(RT_SPRITE, SPRITE_AT, SPRITE_AT, RADIUS, 0, SPRITE),
            shape(RT_SPRITE, ROTATED_AT, ROTATED_AT, RADIUS, 45, ROTATED),
            shape(RT_RAIL_CORE, CORE_TO, CORE_FROM, 0, 0, CORE),
            "scene 0 %d" % time, pic, "cmd screenshot %s" % shot, "end"]


def turned(st, degrees):
    """Texture coordinates turned about the centre as the rotating material's
    matrix turns them: centre + R(degrees) (st - centre)."""
    a = math.radians(degrees)
    ds, dt = st[0] - 0.5, st[1] - 0.5
    return (0.5 + math.cos(a) * ds - math.sin(a) * dt, 0.5 + math.sin(a) * ds + math.cos(a) * dt)


def quarter_of(st):
    return ("t" if st[1] % 1 < 0.5 else "b") + ("l" if st[0] % 1 < 0.5 else "r")


class Motion(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = h.Xvfb().__enter__()
        cls.room = room.Room(MATERIALS, NAMES, list(PANELS.values()),
                             {"images/e2e_halves.tga": HALVES, "images/e2e_quarters.tga": QUARTERS,
                              "images/e2e_big.tga": BIG_QUARTERS})
        home = cls.room.home()
        steps = START + ["world maps/room.bsp", "shader e2e/vertex", "shader e2e/scroll", "shader e2e/big", "endreg"]
        steps += frame(1000, "t1") + frame(2000, "t2")
        for shot, x0, x1, _ in RAILS:
            steps += ["clock 0", "begin", "view %d %d %d 0" % room.EYE,
                      shape(RT_RAIL_RINGS, (x1, 0, 256), (x0, 0, 256), 0, 0, RINGS), "scene 0 0",
                      "cmd screenshot %s" % shot, "end"]
        steps += ["clock 0", "begin", "view %d %d %d 0" % room.EYE,
                  shape(RT_SPLASH, SPLASH_AT, SPLASH_AT, SPLASH_RADIUS, 0, SPLASH),
                  shape(RT_LIGHTNING, BOLT_TO, BOLT_FROM, 0, 0, BOLT), "scene 0 0", "cmd screenshot stamps", "end"]
        steps += ["cmd imagelist", "set r_showImages 1", "begin", "end", "readback " + os.path.join(home, "shown.tga")]
        steps += ["set r_showImages 2", "begin", "end", "readback " + os.path.join(home, "scaled.tga")]
        steps += ["set r_showImages 0", "shutdown 1"]
        cls.res = h.run_host(steps, display=cls.x.display, env=cls.room.env, home=home)

    @classmethod
    def tearDownClass(cls):
        cls.x.__exit__(None, None, None)
        h.cleanup(cls.res)
        cls.room.close()

    def shot(self, name):
        room.check_run(self, self.res)
        w, hgt, pixel = h.read_tga(self.res.path("screenshots/korvath-%s.tga" % name))
        self.assertEqual((w, hgt), (room.WIDTH, room.HEIGHT))
        return pixel

    def assert_pixel(self, pixel, point, want, what):
        got = pixel(*point)
        self.assertTrue(h.near(got, want, TOL), "%s at %s is %s, expected %s" % (what, point, got, want))

    def test_the_unturned_panel_shows_the_image_as_it_is(self):
        # the reference the turned panel is read against: t grows downward
        for shot in ("t1", "t2"):
            pixel = self.shot(shot)
            for name, want in (("tl", RED), ("tr", GREEN), ("bl", BLUE), ("br", YELLOW)):
                self.assert_pixel(pixel, PANELS["still"].point(*QUARTER_POINTS[name]), want, "still panel " + name)

    def test_scroll_moves_the_texture_by_the_scene_time(self):
        # half a turn a second: swapped halves at 1 s, back in place at 2 s
        cases = [("t1", (GREEN, RED)), ("t2", (RED, GREEN))]
        for shot, (left, right) in cases:
            pixel = self.shot(shot)
            for t in (0.25, 0.75):
                self.assert_pixel(pixel, PANELS["scroll"].point(0.25, t), left, "scroll panel left, " + shot)
                self.assert_pixel(pixel, PANELS["scroll"].point(0.75, t), right, "scroll panel right, " + shot)

    def test_a_picture_scrolls_by_the_clock(self):
        x, y, w, hgt = PIC
        for shot, (left, right) in (("t1", (GREEN, RED)), ("t2", (RED, GREEN))):
            pixel = self.shot(shot)
            self.assert_pixel(pixel, (x + w // 4, y + hgt // 2), left, "picture left, " + shot)
            self.assert_pixel(pixel, (x + 3 * w // 4, y + hgt // 2), right, "picture right, " + shot)

    def test_rotate_turns_the_texture_by_the_scene_time(self):
        # 90 degrees a second, turned against the clock in texture space:
        # matrix angle -90 at 1 s, -180 at 2 s
        colours = {"tl": RED, "tr": GREEN, "bl": BLUE, "br": YELLOW}
        for shot, angle in (("t1", -90), ("t2", -180)):
            pixel = self.shot(shot)
            for name, st in QUARTER_POINTS.items():
                want = colours[quarter_of(turned(st, angle))]
                self.assert_pixel(pixel, PANELS["rotate"].point(*st), want, "turned panel %s, %s" % (name, shot))

    def centre(self, at):
        x, y = room.screen_point(*at)
        return int(x), int(y)

    def test_sprites_face_the_eye_and_turn_by_their_rotation(self):
        pixel = self.shot("t1")
        # half sizes on screen of a radius-32 square at distance 256
        hx, hy = RADIUS / 256 * 160, RADIUS / 256 * 120
        cx, cy = self.centre(SPRITE_AT)
        inside = [(0, 0), (0.8 * hx, 0.8 * hy), (-0.8 * hx, 0.8 * hy), (0.8 * hx, -0.8 * hy)]
        for dx, dy in inside:
            self.assert_pixel(pixel, (int(cx + dx), int(cy + dy)), SPRITE, "sprite")
        for dx, dy in ((1.3 * hx, 0), (0, 1.3 * hy)):
            self.assert_pixel(pixel, (int(cx + dx), int(cy + dy)), room.WALL, "beside the sprite")
        # turned by 45 degrees: a diamond reaching r * sqrt(2) along the axes,
        # and no longer covering the corners of the unturned square
        rx, ry = self.centre(ROTATED_AT)
        self.assert_pixel(pixel, (rx, ry), ROTATED, "turned sprite")
        self.assert_pixel(pixel, (int(rx + 1.2 * hx), ry), ROTATED, "turned sprite's corner")
        self.assert_pixel(pixel, (rx, int(ry - 1.2 * hy)), ROTATED, "turned sprite's corner")
        self.assert_pixel(pixel, (int(rx + 0.85 * hx), int(ry + 0.85 * hy)), room.WALL, "past the turned sprite's edge")

    def test_rail_core_runs_from_old_origin_to_origin(self):
        pixel = self.shot("t1")

        def along(f):
            p = tuple(a + (b - a) * f for a, b in zip(CORE_FROM, CORE_TO))
            return self.centre(p)

        # the far half is one triangle of full-colour corners
        for f in (0.6, 0.75, 0.9):
            self.assert_pixel(pixel, along(f), CORE, "rail core at %.2f" % f)
        # the start's one corner carries a quarter of the colour: darker there
        near_start = pixel(*along(0.05))
        for c in range(3):
            self.assertLess(near_start[c], 0.92 * CORE[c] + TOL, near_start)
            self.assertGreater(near_start[c], 0.25 * CORE[c] - TOL, near_start)
        # nothing past either end, nothing far above it
        x0, y0 = along(-0.15)
        x1, y1 = along(1.15)
        self.assert_pixel(pixel, (x0, y0), room.WALL, "before the rail")
        self.assert_pixel(pixel, (x1, y1), room.WALL, "after the rail")
        mx, my = along(0.75)
        self.assert_pixel(pixel, (mx, my - 20), room.WALL, "above the rail")

    def test_rail_rings_start_where_their_segments_say(self):
        # each square spans at least 16 x 0.707 and at most 16 units from the
        # axis whatever its turn about it; nearer rings cover more
        cx, cy = room.WIDTH // 2, room.HEIGHT // 2
        for shot, x0, x1, near in RAILS:
            pixel = self.shot(shot)
            inner = 16 * 0.7071 / near * 160  # the inscribed circle, in pixels
            outer = 16 / near * 160
            self.assert_pixel(pixel, (cx, cy), RINGS, "%s on the axis" % shot)
            self.assert_pixel(pixel, (int(cx + 0.8 * inner), cy), RINGS, "%s inside the nearest ring" % shot)
            # a ring nearer than the nearest expected one would cover this
            self.assert_pixel(pixel, (int(cx + outer * 1.5), cy), room.WALL, "%s outside the nearest ring" % shot)

    def test_a_splash_lies_flat_and_a_bolt_crosses_the_view(self):
        pixel = self.shot("stamps")
        x, y, z = SPLASH_AT
        r = SPLASH_RADIUS

        def seen(p):
            px, py = room.screen_point(*p)
            return int(px), int(py)

        # the trapezoid: its middle row from the near to the far half, and its
        # width there; beyond its near and far edges and its side the floor
        mx, my = seen((x, y, z))
        self.assert_pixel(pixel, (mx, my), SPLASH, "the splash's middle")
        for f in (-0.7, 0.7):
            self.assert_pixel(pixel, seen((x + f * r, y, z)), SPLASH, "the splash at %.1f of its depth" % f)
            self.assert_pixel(pixel, seen((x, y + f * r, z)), SPLASH, "the splash at %.1f of its width" % f)
        for p in ((x - 1.2 * r, y, z), (x + 1.3 * r, y, z), (x, y - 1.2 * r, z)):
            self.assert_pixel(pixel, seen(p), room.WALL, "past the splash at %s" % (p,))
        # flat: far shallower on screen than wide, where a sprite is square
        near_y, far_y = seen((x - r, y, z))[1], seen((x + r, y, z))[1]
        left_x, right_x = seen((x, y + r, z))[0], seen((x, y - r, z))[0]
        self.assertLess(near_y - far_y, 0.5 * (right_x - left_x))

        # the bolt: full colour along the half towards its old origin, a few
        # pixels high, nothing past its ends
        for f in (0.6, 0.75, 0.9):
            p = tuple(a + (b - a) * f for a, b in zip(BOLT_TO, BOLT_FROM))
            bx, by = seen(p)
            self.assert_pixel(pixel, (bx, by), BOLT, "the bolt at %.2f" % f)
            self.assert_pixel(pixel, (bx, by - 8), room.WALL, "above the bolt at %.2f" % f)
            self.assert_pixel(pixel, (bx, by + 8), room.WALL, "below the bolt at %.2f" % f)
        self.assert_pixel(pixel, seen(tuple(a + (b - a) * 1.15 for a, b in zip(BOLT_TO, BOLT_FROM))), room.WALL,
                          "past the bolt's old origin")

    def test_show_images_2_scales_each_image_by_its_size(self):
        room.check_run(self, self.res)
        listed = re.findall(r"^ *(\d+): +\d+ +\d+ .* (\S+)\n", self.res.out, re.M)
        index = dict((name, int(i)) for i, name in listed)
        w, hgt, pixel = h.read_tga(self.res.path("scaled.tga"))
        self.assertEqual((w, hgt), (room.WIDTH, room.HEIGHT))
        # a 16 x 16 cell; the 256 x 256 image in its top left 8 x 8, 4 pixels a quarter
        i = index["images/e2e_big.tga"]
        x, y = (i % 20) * 16, (i // 20) * 16
        for (dx, dy), want in {(2, 2): RED, (6, 2): GREEN, (2, 6): BLUE, (6, 6): YELLOW, (12, 4): (0, 0, 0),
                               (4, 12): (0, 0, 0), (12, 12): (0, 0, 0)}.items():
            self.assert_pixel(pixel, (x + dx, y + dy), want, "the big image's cell + (%d, %d)" % (dx, dy))
        # a 4 x 4 image covers an eighth of a pixel: its cell stays black
        i = index["images/e2e_quarters.tga"]
        x, y = (i % 20) * 16, (i // 20) * 16
        for dx, dy in ((0, 0), (4, 4), (12, 12)):
            self.assert_pixel(pixel, (x + dx, y + dy), (0, 0, 0), "the small image's cell + (%d, %d)" % (dx, dy))

    def test_show_images_draws_image_i_in_its_cell(self):
        room.check_run(self, self.res)
        listed = re.findall(r"^ *(\d+): +\d+ +\d+ .* (\S+)\n", self.res.out, re.M)
        index = dict((name, int(i)) for i, name in listed)
        self.assertIn("readback 320x240 written\n", self.res.out, self.res.out[-2000:])
        w, hgt, pixel = h.read_tga(self.res.path("shown.tga"))
        self.assertEqual((w, hgt), (room.WIDTH, room.HEIGHT))
        # cells of 320 / 20 by 240 / 15 pixels; a 4 x 4 image puts 4 x 4
        # pixels on each texel: read each quarter's middle
        cases = [("images/e2e_halves.tga", {(4, 4): RED, (12, 4): GREEN, (4, 12): RED, (12, 12): GREEN}),
                 ("images/e2e_quarters.tga", {(4, 4): RED, (12, 4): GREEN, (4, 12): BLUE, (12, 12): YELLOW})]
        for name, points in cases:
            self.assertIn(name, index, self.res.out[-3000:])
            i = index[name]
            x, y = (i % 20) * 16, (i // 20) * 16
            for (dx, dy), want in points.items():
                got = pixel(x + dx, y + dy)
                self.assertTrue(h.near(got, want, TOL), "%s (image %d) at cell (%d, %d) + (%d, %d) is %s, expected %s"
                                % (name, i, i % 20, i // 20, dx, dy, got, want))
        # past the last image the cleared screen
        used = len(listed)
        self.assertLess(used, 300)
        self.assertEqual(pixel((used % 20) * 16 + 8, (used // 20) * 16 + 8), (0, 0, 0), "the cell past the last image")

if __name__ == "__main__":
    unittest.main(verbosity=2)
