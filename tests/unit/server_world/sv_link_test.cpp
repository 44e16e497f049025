// sv_link_test.cpp: the sector tree, linking and unlinking: which sector an
// entity lands in, the packed s.solid box, world bounds, the clusters and
// areas an entity records, entities that reach no leaf, and the operator's
// sector listing.
#include "world_fixture.h"

#include <cmath>

using namespace svtest;

namespace {

// The listing's count for every sector, from the printed lines.
std::vector<int> SectorCounts() {
  testing::internal::CaptureStdout();
  SV_SectorList_f();
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<int> counts;
  size_t pos = 0;
  while (pos < out.size()) {
    size_t eol = out.find('\n', pos);
    std::string line = out.substr(pos, eol - pos);
    int sector, count;
    char tail[16];
    EXPECT_EQ(sscanf(line.c_str(), "sector %d: %d entities%15s", &sector, &count, tail), 2) << line;
    EXPECT_EQ(sector, (int)counts.size()) << line;
    counts.push_back(count);
    if (eol == std::string::npos) break;
    pos = eol + 1;
  }
  return counts;
}

// The tree is built in pre-order, the upper half first: on the square floor
// (x and y -512..512) sector 0 splits y at 0, 1 splits x at 0, 2 splits y at
// 256, 3 splits x at 256, 4 is the leaf x 256..512, y 256..512; the last
// entry (30) is the leaf of the lowest corner. A long floor (x -1024..1024,
// y -256..256) splits x first.
TEST(SvWorldSectors, EntitiesSitInTheDeepestSectorHoldingThem) {
  struct Case {
    const char *what;
    bool longMap;
    float x, y;
    int sector;
  };
  const Case cases[] = {
      {"straddling the root's plane", false, 300, 0, 0},
      {"straddling sector 1's plane", false, 0, 300, 1},
      {"upper corner leaf", false, 300, 300, 4},
      {"its lower-x neighbour", false, 100, 300, 5},
      {"straddling sector 3's plane", false, 256, 300, 3},
      {"lowest corner leaf", false, -300, -300, 30},
      {"long map: x splits first", true, 900, 100, 4},
      {"long map: straddling its root", true, 0, 100, 0},
  };
  for (const Case &c : cases) {
    Map m;
    if (c.longMap)
      m.brushes.push_back(bspgen::Brush{{-1024, -256, -64}, {1024, 256, 0}});
    else
      m = bspgen::FloorMap();
    ASSERT_EQ(LoadWorld(m), "");
    LinkCube(1, c.x, c.y, 32, 15);
    std::vector<int> counts = SectorCounts();
    ASSERT_EQ(counts.size(), (size_t)MAX_WORLD_SECTORS) << c.what;
    for (int i = 0; i < MAX_WORLD_SECTORS; i++) EXPECT_EQ(counts[i], i == c.sector ? 1 : 0) << c.what << " sector " << i;
  }
}

TEST(SvWorldSectors, RelinkingMovesAnEntityAndCountsTheLinks) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  sharedEntity_t *e = LinkCube(3, 300, 300, 32, 15);
  EXPECT_TRUE(e->r.linked);
  EXPECT_EQ(e->r.linkcount, 1);
  LinkCube(3, -300, -300, 32, 15);
  EXPECT_EQ(e->r.linkcount, 2);
  std::vector<int> counts = SectorCounts();
  EXPECT_EQ(counts[4], 0);
  EXPECT_EQ(counts[30], 1);
  SV_UnlinkEntity(e);
  EXPECT_FALSE(e->r.linked);
  EXPECT_EQ(SectorCounts()[30], 0);
  EXPECT_EQ(sv.svEntities[3].worldSector, nullptr);
}

// Three entities in one sector: taking out the head, the middle or the tail
// leaves the other two findable.
TEST(SvWorldSectors, UnlinkingFromAnyPlaceInASectorListKeepsTheRest) {
  for (int victim = 1; victim <= 3; victim++) {
    ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
    for (int n = 1; n <= 3; n++) LinkCube(n, 300 + 20 * n, 300, 32, 4);
    SV_UnlinkEntity(&g_ents[victim]);
    vec3_t mn = {256, 256, 0}, mx = {512, 512, 64};
    std::vector<int> found = AreaEntities(mn, mx);
    std::set<int> got(found.begin(), found.end()), want;
    for (int n = 1; n <= 3; n++)
      if (n != victim) want.insert(n);
    EXPECT_EQ(got, want) << "victim " << victim;
    EXPECT_EQ(found.size(), 2u);
  }
}

// A new spawn rebuilds the tree under entities that still point into it.
TEST(SvWorldSectors, UnlinkingAnEntityItsSectorLostWarns) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  LinkCube(1, 300, 300, 32, 15);
  LinkCube(2, 310, 300, 32, 15);
  SV_ClearWorld();
  testing::internal::CaptureStdout();
  SV_UnlinkEntity(&g_ents[1]);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "WARNING: SV_UnlinkEntity: not found in worldSector\n");
  EXPECT_FALSE(g_ents[1].r.linked);
  testing::internal::CaptureStdout();
  SV_UnlinkEntity(&g_ents[1]);  // no longer in any sector: nothing to say
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(SvWorldLink, PackedSolidBoxOfEachKindOfEntity) {
  struct Case {
    const char *what;
    vec3_t mins, maxs;
    int contents;
    int solid;
  };
  const Case cases[] = {
      {"player box", {-15, -15, -24}, {15, 15, 32}, CONTENTS_BODY, 64 * 65536 + 24 * 256 + 15},
      {"solid box", {-15, -15, -24}, {15, 15, 32}, CONTENTS_SOLID, 64 * 65536 + 24 * 256 + 15},
      {"zero size", {0, 0, 0}, {0, 0, 0}, CONTENTS_SOLID, 32 * 65536 + 1 * 256 + 1},
      {"fractions truncate", {-3, -3, -24.9f}, {15.9f, 3, 0.5f}, CONTENTS_BODY, 32 * 65536 + 24 * 256 + 15},
      {"clamped above", {-900, -900, -900}, {900, 900, 900}, CONTENTS_BODY, 255 * 65536 + 255 * 256 + 255},
      {"clamped below", {5, 5, 10}, {-5, -5, -40}, CONTENTS_BODY, 1 * 65536 + 1 * 256 + 1},
      {"too large for an integer", {-1e30f, 0, -1e30f}, {1e30f, 0, 1e30f}, CONTENTS_BODY, 255 * 65536 + 255 * 256 + 255},
      {"not a number", {0, 0, NAN}, {NAN, 0, NAN}, CONTENTS_BODY, 1 * 65536 + 1 * 256 + 1},
      {"trigger", {-15, -15, -24}, {15, 15, 32}, 0x40000000, 0},
      {"no contents", {-15, -15, -24}, {15, 15, 32}, 0, 0},
  };
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  vec3_t origin = {0, 0, 64};
  int n = 1;
  for (const Case &c : cases) {
    sharedEntity_t *e = LinkBox(n++, origin, c.mins, c.maxs, c.contents);
    EXPECT_EQ(e->s.solid, c.solid) << c.what;
  }
  ASSERT_EQ(LoadWorld(bspgen::TwoRoomsMap()), "");
  SV_SetBrushModel(&g_ents[5], "*1");
  EXPECT_EQ(g_ents[5].s.solid, 0xffffff);
}

TEST(SvWorldLink, WorldBoundsGrowByOneAndTurnedBrushModelsUseTheirRadius) {
  ASSERT_EQ(LoadWorld(bspgen::TwoRoomsMap()), "");
  vec3_t origin = {-100, 20, 40}, mn = {-15, -15, -24}, mx = {15, 15, 32};
  sharedEntity_t *box = LinkBox(1, origin, mn, mx);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(box->r.absmin[i], origin[i] + mn[i] - 1);
    EXPECT_EQ(box->r.absmax[i], origin[i] + mx[i] + 1);
  }
  // the model bounds of the door *1 are x 15..49, y -33..33, z -1..129
  sharedEntity_t *door = &g_ents[2];
  VectorSet(door->r.currentOrigin, 0, 0, 8);
  SV_SetBrushModel(door, "*1");
  const float flat[2][3] = {{14, -34, 6}, {50, 34, 138}};
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(door->r.absmin[i], flat[0][i]);
    EXPECT_EQ(door->r.absmax[i], flat[1][i]);
  }
  VectorSet(door->r.currentAngles, 0, 90, 0);
  SV_LinkEntity(door);
  float r = sqrtf(49 * 49 + 33 * 33 + 129 * 129);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(door->r.absmin[i], door->r.currentOrigin[i] - r - 1, 1e-3);
    EXPECT_NEAR(door->r.absmax[i], door->r.currentOrigin[i] + r + 1, 1e-3);
  }
  // a box entity's angles never widen it
  VectorSet(box->r.currentAngles, 0, 45, 0);
  SV_LinkEntity(box);
  EXPECT_EQ(box->r.absmin[0], origin[0] + mn[0] - 1);
}

// The door stands in the doorway's two halves, which belong to the two
// rooms' areas; its origin is in the doorway's cluster.
TEST(SvWorldLink, ADoorRecordsBothAreasAndItsOriginCluster) {
  ASSERT_EQ(LoadWorld(DoorRoomsMap()), "");
  SV_SetBrushModel(&g_ents[9], "*1");
  const svEntity_t &se = sv.svEntities[9];
  std::set<int> areas = {se.areanum, se.areanum2};
  EXPECT_EQ(areas, (std::set<int>{0, 1}));
  EXPECT_EQ(se.originCluster, 1);
  ASSERT_GT(se.numClusters, 0);
  for (int i = 0; i < se.numClusters; i++) EXPECT_EQ(se.clusternums[i], 1);
  EXPECT_EQ(se.lastCluster, 0);

  // a box wholly inside room 0 has one area and no second
  LinkCube(10, -256, 0, 32, 15);
  EXPECT_EQ(sv.svEntities[10].areanum, 0);
  EXPECT_EQ(sv.svEntities[10].areanum2, -1);
}

// Cluster k of the strip is met in order 0, 1, 2 ...: the first sixteen are
// stored; once the sixteenth is stored (even by the last leaf) the last
// cluster is the one of the last leaf the walk visited.
TEST(SvWorldLink, ClustersBeyondTheArrayAreSummedUpByTheLastCluster) {
  struct Case {
    const char *what;
    float xmin, xmax;  // world bounds before the growth by one
    int numClusters, lastCluster;
  };
  const Case cases[] = {
      {"all twenty cells", -630, 630, 16, 19},
      {"exactly sixteen cells", -380, 630, 16, 15},
      {"fifteen cells", -316, 630, 15, 0},
  };
  ASSERT_EQ(LoadWorld(StripMap()), "");
  for (const Case &c : cases) {
    vec3_t origin = {0, 0, 32}, mn = {c.xmin, -8, -8}, mx = {c.xmax, 8, 8};
    LinkBox(4, origin, mn, mx);  // relinking the same entity: earlier values must not linger
    const svEntity_t &se = sv.svEntities[4];
    EXPECT_EQ(se.numClusters, c.numClusters) << c.what;
    EXPECT_EQ(se.lastCluster, c.lastCluster) << c.what;
    for (int i = 0; i < se.numClusters; i++) EXPECT_EQ(se.clusternums[i], i) << c.what;
  }
}

// Areas 2, 1, 0 in walk order: the first is kept, the latest other one wins
// the second place; a third is reported while the map loads.
TEST(SvWorldLink, ThreeAreasKeepTheFirstAndTheLatestAndAreReportedWhileLoading) {
  ASSERT_EQ(LoadWorld(StripMap()), "");
  com_developer = Cvar_Get("developer", "0", 0);
  Cvar_Set("developer", "1");
  vec3_t origin = {0, 0, 32}, mn = {-630, -8, -8}, mx = {630, 8, 8};
  for (serverState_t state : {SS_LOADING, SS_GAME}) {
    sv.state = state;
    testing::internal::CaptureStdout();
    LinkBox(4, origin, mn, mx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sv.svEntities[4].areanum, 2);
    EXPECT_EQ(sv.svEntities[4].areanum2, 0);
    if (state == SS_LOADING)
      EXPECT_EQ(out, "Object 4 touching 3 areas at -631.000000 -9.000000 23.000000\n");
    else
      EXPECT_EQ(out, "");
  }
}

// With a loaded map every box reaches some leaf; only a world without a
// collision tree has none. An entity there stays (or becomes) unlinked and
// no query finds it.
TEST(SvWorldLink, AnEntityThatReachesNoLeafIsNotLinked) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  sharedEntity_t *e = LinkCube(6, 100, 100, 32, 15);
  ASSERT_TRUE(e->r.linked);
  CM_ClearMap();
  SV_LinkEntity(e);
  EXPECT_FALSE(e->r.linked);
  EXPECT_EQ(sv.svEntities[6].worldSector, nullptr);
  EXPECT_EQ(sv.svEntities[6].numClusters, 0);
  EXPECT_EQ(sv.svEntities[6].areanum, -1);
  EXPECT_EQ(e->r.linkcount, 1);
  vec3_t mn = {-1000, -1000, -1000}, mx = {1000, 1000, 1000}, p = {100, 100, 32};
  EXPECT_TRUE(AreaEntities(mn, mx).empty());
  EXPECT_EQ(SV_PointContents(p, ENTITYNUM_NONE), 0);
  std::vector<int> counts = SectorCounts();
  for (int c : counts) EXPECT_EQ(c, 0);
}

TEST(SvWorldLink, EntityNumbersOutsideTheRegisteredArrayAreRefused) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap(), 8), "");
  g_ents[8].s.number = 8;
  EXPECT_EQ(cmtest::DropError([] { LinkCube(8, 0, 0, 32, 4); }), "SV_LinkEntity: entity 8 beyond the 8 registered");
  g_ents[7].s.number = MAX_GENTITIES;
  EXPECT_EQ(cmtest::DropError([] { LinkCube(7, 0, 0, 32, 4); }), "SV_SvEntityForGentity: bad gEnt");
  EXPECT_FALSE(g_ents[8].r.linked);
}

}  // namespace
