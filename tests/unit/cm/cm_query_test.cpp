// cm_query_test.cpp: point and box leafs, contents (also transformed), PVS
// rows and area connectivity on generated maps.
#include "cm_fixture.h"

using namespace cmtest;
using bspgen::Map;

namespace {

TEST(CmQuery, EmptyMapAnswersLeafZeroAndNoContents) {
  CM_ClearMap();
  vec3_t p = {1, 2, 3};
  EXPECT_EQ(CM_PointLeafnum(p), 0);
  EXPECT_EQ(CM_PointContents(p, 0), 0);
  // last starts at 7, so finding 0 afterwards proves that the call writes it even when it lists no
  // leaf.
  int list[4], last = 7;
  EXPECT_EQ(CM_BoxLeafnums(p, p, list, 4, &last), 0);
  EXPECT_EQ(last, 0);
}

TEST(CmQuery, PointsFindTheirLeafClusterAndArea) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  const struct {
    vec3_t p;
    int cluster, area;
  } cases[] = {
      {{-256, 0, 32}, 0, 0},  // room 0
      {{32, 0, 32}, 1, 0},    // the doorway
      {{256, 0, 32}, 2, 1},   // room 1
      {{0, 0, 32}, 1, 0},     // on the node plane x = 0: the front child
      {{64, 0, 32}, 2, 1},    // on x = 64
  };
  // The last two rows lie exactly on a splitting plane. Both must resolve to the higher-x side, so
  // x = 0 belongs to the doorway and x = 64 to room 1.
  for (const auto &c : cases) {
    int leaf = CM_PointLeafnum(c.p);
    EXPECT_EQ(CM_LeafCluster(leaf), c.cluster) << c.p[0];
    EXPECT_EQ(CM_LeafArea(leaf), c.area) << c.p[0];
  }
  vec3_t onFloor = {-256, 0, 0}, underFloor = {-256, 0, -0.01f};
  EXPECT_NE(CM_PointLeafnum(onFloor), CM_PointLeafnum(underFloor));  // z = 0 goes up, to the front
}

TEST(CmQuery, PointContentsOfBrushesFacesAndOutsideLeafs) {
  ASSERT_EQ(Load(bspgen::BoxMap()), "");
  const struct {
    const char *what;
    vec3_t p;
    int contents;
  } cases[] = {
      {"in the room", {0, 0, 100}, 0},
      {"inside the floor", {0, 0, -32}, 1},
      {"exactly on the floor's top face", {0, 0, 0}, 1},
      {"0.1 above the face, within the slack of the bounds", {0, 0, 0.1f}, 0},
      {"beyond the walls, in a leaf outside the map", {0, 0, 2000}, 1},
  };
  // The rows at z = 0 and z = 0.1 pin the boundary. A point on a side's plane still counts as
  // inside, while one that passes only the looser bounds check must still be rejected by the
  // sides.
  for (const auto &c : cases) EXPECT_EQ(CM_PointContents(c.p, 0), c.contents) << c.what;

  Map sloped = bspgen::CubeMap();
  // The slope is the plane 0.6x + 0.8z = 64. The point cut gives 37.2 + 49.6 = 86.8, in front of
  // the plane and so outside the brush; kept gives 6 + 8 = 14, behind it and so inside.
  sloped.brushes[0].slopes.push_back({0.6f, 0, 0.8f, 64});
  ASSERT_EQ(Load(sloped), "");
  vec3_t cut = {62, 32, 62}, kept = {10, 32, 10};
  EXPECT_EQ(CM_PointContents(cut, 0), 0);  // inside the bounds, outside the sloped side
  EXPECT_EQ(CM_PointContents(kept, 0), 1);
}

TEST(CmQuery, ModelContentsAlsoMovedAndTurned) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  vec3_t inDoor = {32, 0, 64}, origin = {100, 0, 0}, none = {0, 0, 0}, yaw = {0, 90, 0};
  EXPECT_EQ(CM_PointContents(inDoor, 1), 1);
  EXPECT_EQ(CM_PointContents(inDoor, 0), 0);  // the world has a doorway there

  // Taking the origin off x gives 132 - 100 = 32, so local equals inDoor. The moved query must
  // therefore agree with the plain query at the local point.
  vec3_t moved = {132, 0, 64}, local;
  VectorSubtract(moved, origin, local);
  EXPECT_EQ(CM_TransformedPointContents(moved, 1, origin, none), CM_PointContents(local, 1));
  EXPECT_EQ(CM_TransformedPointContents(moved, 1, origin, none), 1);

  // turned by 90 degrees about z, the door stands across the y axis
  vec3_t turnedIn = {0, 32, 64}, turnedOut = {32, 0, 64};
  // With a yaw of 90 the local point is (y, -x, z). The first point becomes (32, 0, 64), inside
  // the door, and the second becomes (0, -32, 64), outside it.
  EXPECT_EQ(CM_TransformedPointContents(turnedIn, 1, none, yaw), 1);
  EXPECT_EQ(CM_TransformedPointContents(turnedOut, 1, none, yaw), 0);

  // the temporary box ignores angles
  vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, corner = {7, 7, 0};
  clipHandle_t box = CM_TempBoxModel(mins, maxs, 0);
  // If the 45 degrees were applied, (7, 7) would land about 9.9 along one local axis, outside the
  // half-width of 8. Getting CONTENTS_BODY shows that they are not.
  EXPECT_EQ(CM_TransformedPointContents(corner, box, none, tv(0, 45, 0)), CONTENTS_BODY);
}

TEST(CmQuery, BoxLeafsInTreeOrderKeepTheLastClusteredLeaf) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  // The box spans x from -100 to 100 and so crosses both splits, at 0 and at 64, reaching all
  // three leafs.
  vec3_t mins = {-100, -10, 10}, maxs = {100, 10, 20};
  vec3_t room0 = {-256, 0, 32}, door = {32, 0, 32}, room1 = {256, 0, 32};
  int list[8], last;
  ASSERT_EQ(CM_BoxLeafnums(mins, maxs, list, 8, &last), 3);
  // front children first: x >= 64, then the doorway, then x < 0
  EXPECT_EQ(list[0], CM_PointLeafnum(room1));
  EXPECT_EQ(list[1], CM_PointLeafnum(door));
  EXPECT_EQ(list[2], CM_PointLeafnum(room0));
  EXPECT_EQ(last, CM_PointLeafnum(room0));
  // With room for one entry the count and the list stop at the first leaf, but the walk goes on,
  // so last must not be taken for the last list entry.
  ASSERT_EQ(CM_BoxLeafnums(mins, maxs, list, 1, &last), 1);
  EXPECT_EQ(list[0], CM_PointLeafnum(room1));
  EXPECT_EQ(last, CM_PointLeafnum(room0));  // visited even though the list was full

  cbrush_t *brushes[8];
  vec3_t wmins = {-10, -100, 10}, wmaxs = {10, 100, 20};
  EXPECT_EQ(CM_BoxBrushes(wmins, wmaxs, brushes, 8), 2);  // the two wall pieces, each once; not the floor it touches
}

TEST(CmQuery, VisibilityRowsWithAndWithoutALump) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  ASSERT_TRUE(cm.vised);
  EXPECT_EQ(cm.clusterBytes, 1);
  // Bit n of a row stands for cluster n: 0x03 is clusters 0 and 1, 0x07 all three, 0x06 clusters 1
  // and 2. The out-of-range clusters -1 and 3 get the same bits as row 0.
  const struct {
    int from;
    byte row;
  } rows[] = {{0, 0x03}, {1, 0x07}, {2, 0x06}, {-1, 0x03}, {3, 0x03}};
  for (const auto &r : rows) EXPECT_EQ(CM_ClusterPVS(r.from)[0], r.row) << r.from;

  ASSERT_EQ(Load(bspgen::NoVisMap()), "");
  EXPECT_FALSE(cm.vised);
  EXPECT_EQ(CM_NumClusters(), 3);
  EXPECT_EQ(cm.clusterBytes, 32);
  // Without visibility data each cluster sees everything, including the out-of-range numbers -1
  // and 3.
  for (int c = -1; c < 4; c++) EXPECT_EQ(CM_ClusterPVS(c)[0], 0xff);
}

TEST(CmQuery, PortalsJoinAreasByReferenceCount) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  EXPECT_FALSE(CM_AreasConnected(0, 1));
  EXPECT_TRUE(CM_AreasConnected(1, 1));
  // A negative area is simply unconnected, while one at or above the area count raises a drop
  // error.
  EXPECT_FALSE(CM_AreasConnected(-1, 0));
  EXPECT_EQ(DropError([] { CM_AreasConnected(0, 2); }), "area >= cm.numAreas");
  EXPECT_EQ(DropError([] { CM_AdjustAreaPortalState(0, 2, brtrue); }), "CM_ChangeAreaPortalState: bad area number");

  // The open count runs 1, 2, 1, 0, so the first close leaves the areas joined and the second
  // parts them. The fifth step closes a portal that is already shut, which must neither drop nor
  // join them.
  const struct {
    brboolean open;
    bool connected;
  } steps[] = {{brtrue, true}, {brtrue, true}, {brfalse, true}, {brfalse, false}, {brfalse, false}};
  for (const auto &s : steps) {
    EXPECT_EQ(DropError([&] { CM_AdjustAreaPortalState(0, 1, s.open); }), "");
    EXPECT_EQ(CM_AreasConnected(0, 1), s.connected ? brtrue : brfalse);
  }
  Cvar_Set("cm_noAreas", "1");
  EXPECT_TRUE(CM_AreasConnected(0, 1));
  // Put back so that a later test in the same process does not find all areas joined.
  Cvar_Set("cm_noAreas", "0");
}

TEST(CmQuery, AreaBitsSpanTheAreasAndFillForNoArea) {
  // Nine areas are the fewest that need a second byte, (9 + 7) / 8 = 2, which makes the span and
  // buffer limits visible.
  Map m = bspgen::FloorMap();
  m.splits.clear();
  for (int k = 0; k < 9; k++) m.splits.push_back({0, -400.0f + 100 * k});
  m.splits.push_back({2, 0});
  for (int i = 0; i < 9; i++) m.regions.push_back({{-1e6f, -1e6f, -1e6f}, {-400.0f + 100 * i, 1e6f, 1e6f}, 0, i});
  ASSERT_EQ(Load(m), "");
  ASSERT_EQ(cm.numAreas, 9);

  byte bits[MAX_MAP_AREA_BYTES];
  memset(bits, 0, sizeof(bits));
  EXPECT_EQ(CM_WriteAreaBits(bits, sizeof(bits), -1), 2);
  EXPECT_EQ(bits[0], 0xff);
  // Only area 8 lives in this byte, yet the whole byte is filled: for area -1 the call sets full
  // bytes, not just the bits of existing areas.
  EXPECT_EQ(bits[1], 0xff);
  EXPECT_EQ(bits[2], 0);  // nothing past the span

  // Area 3 has no direct portal to area 0 and reaches it through area 8. The flood from 3 thus
  // yields areas 0, 3 and 8: bits 0 and 3 make 0x09, and area 8 is bit 0 of the second byte.
  CM_AdjustAreaPortalState(0, 8, brtrue);
  CM_AdjustAreaPortalState(8, 3, brtrue);
  memset(bits, 0, sizeof(bits));
  EXPECT_EQ(CM_WriteAreaBits(bits, sizeof(bits), 3), 2);
  EXPECT_EQ(bits[0], 0x09);
  EXPECT_EQ(bits[1], 0x01);
  memset(bits, 0, sizeof(bits));
  EXPECT_EQ(CM_WriteAreaBits(bits, 1, 3), 1);  // never past the caller's buffer
  EXPECT_EQ(bits[1], 0);
}

}  // namespace
