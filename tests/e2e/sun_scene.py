"""The sunlit map of the sun-shadow end-to-end test and its benchmark's
twin: a long floor, a low roof near the eye and a high roof far from it,
lit by the world's sun (a light entity with "parallel" "1"), written as a
tools/bspgen description, with the material script and the one image it
uses. Also the two views that look at the roofs' shadows and the window
points of the probes there.

The sun shines along tr.sunDirection, which a map without a sun keyword in
its sky leaves at the default below; a roof at height h throws its shadow
h * (x, y) / z of that direction away from itself, towards -x and -y.
Every surface's vertex colour is black, so the opaque pass draws black and
what a probe reads is the sun's pass alone."""
import math

SUN = tuple(c / math.sqrt(0.45 ** 2 + 0.3 ** 2 + 0.9 ** 2) for c in (0.45, 0.3, 0.9))
WIDTH, HEIGHT = 1024, 768
FOV = 90  # the host's scenes: fov_x = fov_y = 90

FLOOR = (-512, -1024, 4096, 1024)           # x0 y0 x1 y1 at z 0
# the roofs: x0 y0 x1 y1 z; the near one under split 0, the far one past
# the last split boundary of the settings below
NEAR_ROOF = (80, -60, 180, 60, 80)
FAR_ROOF = (2800, -400, 3600, 400, 300)
LIGHT_ORIGIN = (1792, 0, 224)
LIGHT_RADIUS = (2400, 1100, 320)
# Fixed split distances: zFar taken from r_zfar (above the map's own), and
# a split weight that keeps the first split deep enough for the near roof.
SPLIT_SETTINGS = ["set r_zfar 4800", "set r_parallelShadowSplitWeight 0.5"]

# views: eye, yaw, pitch (positive looks down)
NEAR_VIEW = ((0, 0, 128), 0, 30)
FAR_VIEW = ((0, 0, 1200), 0, 20)
# floor points: in each roof's shadow, and in the sun beside it
PROBES = {
    "near-shadow": (NEAR_VIEW, (90, -25, 0)),
    "near-sun": (NEAR_VIEW, (90, 80, 0)),
    "far-shadow": (FAR_VIEW, (2900, -100, 0)),
    "far-sun": (FAR_VIEW, (2900, 520, 0)),
}

DIFFUSE = (102, 102, 102)
MATERIALS = ("map/floor\n{\n\tcull none\n\tdiffuseMap images/sungrey.tga\n}\n")


def shadow_of(roof):
    """The floor rectangle (x0, y0, x1, y1) in a roof's shadow."""
    x0, y0, x1, y1, z = roof
    dx, dy = z * SUN[0] / SUN[2], z * SUN[1] / SUN[2]
    return (x0 - dx, y0 - dy, x1 - dx, y1 - dy)


def _quad_up(x0, y0, x1, y1, z):
    # corners wound so that the face's plane (from its first triangle) faces +z
    corners = [(x0, y0, z), (x0, y1, z), (x1, y1, z), (x1, y0, z)]
    return ("face 0 0 4 %s 6 0 1 2 0 2 3\n" % " ".join("%g %g %g" % c for c in corners) +
            "colors" + " 0 0 0 255" * 4 + "\n")


def description():
    x0, y0, x1, y1 = FLOOR
    lines = ["material map/floor 0 1\n",
             "brush 0 0 %g %g -64 %g %g 0\n" % (x0, y0, x1, y1),
             "region -1e6 -1e6 -1e6 1e6 1e6 1e6 0 0\n",
             _quad_up(x0, y0, x1, y1, 0), _quad_up(*NEAR_ROOF), _quad_up(*FAR_ROOF),
             'entity {\n', 'entity "classname" "worldspawn"\n', 'entity }\n',
             'entity {\n', 'entity "classname" "light"\n',
             'entity "origin" "%g %g %g"\n' % LIGHT_ORIGIN,
             'entity "light_radius" "%g %g %g"\n' % LIGHT_RADIUS,
             'entity "parallel" "1"\n', 'entity "_color" "1 1 1"\n',
             # lit at run time, not taken as baked into lightmaps
             'entity "noradiosity" "1"\n', 'entity }\n']
    return "".join(lines)


def view_axes(yaw, pitch):
    y, p = math.radians(yaw), math.radians(pitch)
    forward = (math.cos(y) * math.cos(p), math.sin(y) * math.cos(p), -math.sin(p))
    left = (-math.sin(y), math.cos(y), 0.0)
    up = (math.cos(y) * math.sin(p), math.sin(y) * math.sin(p), math.cos(p))
    return forward, left, up


def window_point(view, point):
    """Window pixel (x, y from the top) of a world point, and its depth along
    the view direction."""
    eye, yaw, pitch = view
    f, l, u = view_axes(yaw, pitch)
    d = [p - e for p, e in zip(point, eye)]
    depth = sum(a * b for a, b in zip(d, f))
    t = math.tan(math.radians(FOV / 2))
    sx = WIDTH / 2 - (WIDTH / 2) * sum(a * b for a, b in zip(d, l)) / (depth * t)
    sy = HEIGHT / 2 - (HEIGHT / 2) * sum(a * b for a, b in zip(d, u)) / (depth * t)
    return (int(round(sx)), int(round(sy))), depth
