"""The map of mirrors and portals for the renderer's end-to-end tests, written
as a tools/bspgen description: the closed room of renderer_room.py
(-512..512 x -512..512 x 0..512) with six walls of six constant colours and
four portal-sorted surfaces, all upright, 128 units square, from z 192 to
320, in this order (which is also the order of their materials, and so the
order the view's sort puts them in):
- GRID: a flat 3 x 3 patch mirror in the plane x = 0, y -300..-428, facing +x
  (a grid's mirror plane is always x = 0);
- BACK: a face mirror at x = -480, y -64..64, facing +x;
- FACE: a face mirror at x = 0, y 32..160, facing -x;
- PORTAL: a face portal at x = 256, y -64..64, facing -x.
A mirror or portal shows its view only with an entity near its plane: the
host's "portal" step places one (origin and camera origin; the same point
for a mirror). MIRROR_ENTITIES holds those of the three mirrors; the
portal's camera is the caller's to choose. MODEL_MATERIAL is the material of
the mirror model (tools/mkmodel md3quad): registered before the world, it
sorts before every mirror of the map.

The mirror materials draw the view image at each pixel ("portalMap" over
_portalRender), so a mirror's pixels are the nested view's pixels there;
before any nested view that image is black."""
import renderer_room as room

# The walls: +x, -x, +y, -y, ceiling, floor
WALLS = [(204, 41, 41), (41, 204, 41), (41, 41, 204), (204, 204, 41), (41, 204, 204), (204, 41, 204)]
Z0, Z1 = 192, 320
GRID_X, FACE_X, BACK_X, PORTAL_X = 0, 0, -480, 256
GRID_Y, FACE_Y, BACK_Y, PORTAL_Y = (-300, -428), (32, 160), (-64, 64), (-64, 64)
GRID_MATERIAL, BACK_MATERIAL, FACE_MATERIAL, PORTAL_MATERIAL = ("e2e/mirror_grid", "e2e/mirror_back",
                                                                 "e2e/mirror", "e2e/portal")
MODEL_MATERIAL = "e2e/mirror_model"
# "portal" steps of the mirrors: the face and the grid share a plane
MIRROR_ENTITIES = ["portal 0 0 256 0 0 256", "portal -480 0 256 -480 0 256"]
PORTAL_ORIGIN = (PORTAL_X, 0, 256)


def _wall_material(i, rgb):
    c = " ".join("%.6f" % (v / 255.0) for v in rgb)
    return "map/wall%d\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( %s )\n\t}\n}\n" % (i, c)


def _view_material(name, keyword):
    return ("%s\n{\n\t%s\n\t{\n\t\tstage portalMap\n\t\tclampmap _portalRender\n\t}\n}\n" %
            (name, keyword))


MATERIALS = ("".join(_wall_material(i, c) for i, c in enumerate(WALLS)) +
             "".join(_view_material(m, "mirror") for m in (GRID_MATERIAL, BACK_MATERIAL, FACE_MATERIAL,
                                                            MODEL_MATERIAL)) +
             _view_material(PORTAL_MATERIAL, "portal 4096"))


def _upright(x, y_from, y_to, material):
    """A face in the plane x: it faces -x when y_from > y_to, +x otherwise."""
    corners = [(x, y_from, Z1), (x, y_to, Z1), (x, y_to, Z0), (x, y_from, Z0)]
    facing = -1 if y_from > y_to else 1
    return room.face(material, corners) + "normals" + (" %d 0 0" % facing) * 4 + "\n"


def description():
    lines = ["material map/wall%d 0 1\n" % i for i in range(6)]
    lines += ["material %s 0 1\n" % m for m in (GRID_MATERIAL, BACK_MATERIAL, FACE_MATERIAL, PORTAL_MATERIAL)]
    lines += room.room_brushes(range(6)) + [room.face(i, w) for i, w in enumerate(room.ROOM_WALLS)]
    # rows run from -y to +y: the patch's own normals then point along +x
    ys = [GRID_Y[1] + (GRID_Y[0] - GRID_Y[1]) * i / 2.0 for i in range(3)]
    points = ["%g %g %g" % (GRID_X, y, z) for z in (Z0, (Z0 + Z1) / 2, Z1) for y in ys]
    lines += ["patch 0 6 3 3 " + " ".join(points) + "\n", "normals" + " 1 0 0" * 9 + "\n"]
    lines.append(_upright(BACK_X, BACK_Y[0], BACK_Y[1], 7))
    lines.append(_upright(FACE_X, FACE_Y[1], FACE_Y[0], 8))
    lines.append(_upright(PORTAL_X, PORTAL_Y[1], PORTAL_Y[0], 9))
    lines += ['entity {\n', 'entity "classname" "worldspawn"\n', 'entity }\n']
    return "".join(lines)
