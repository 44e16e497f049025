// sv_area_test.cpp: entities in a box: faces that only touch count, every
// entity comes back exactly once wherever it is linked in the tree, and a
// full list stops the query without writing past the caller's room.
#include "world_fixture.h"

using namespace svtest;

namespace {

// One entity with world bounds -16..16 on every axis (a cube of 15 grown by
// one) around (100, 100, 100); query boxes around it.
TEST(SvWorldArea, BoxesThatTouchAFaceOrACornerCount) {
  struct Case {
    const char *what;
    vec3_t mins, maxs;
    bool found;
  };
  const Case cases[] = {
      {"overlapping", {90, 90, 90}, {95, 95, 95}, true},
      {"containing it", {0, 0, 0}, {200, 200, 200}, true},
      {"sharing its +x face", {116, 90, 90}, {130, 110, 110}, true},
      {"sharing its -x face", {60, 90, 90}, {84, 110, 110}, true},
      {"sharing its +y face", {90, 116, 90}, {110, 130, 110}, true},
      {"sharing its -z face", {90, 90, 60}, {110, 110, 84}, true},
      {"sharing one corner", {116, 116, 116}, {130, 130, 130}, true},
      {"a point on its face", {116, 100, 100}, {116, 100, 100}, true},
      {"just past +x", {116.01f, 90, 90}, {130, 110, 110}, false},
      {"just short of -z", {90, 90, 60}, {110, 110, 83.99f}, false},
      {"beside it in y", {90, 120, 90}, {110, 130, 110}, false},
  };
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  LinkCube(12, 100, 100, 100, 15);
  for (const Case &c : cases) {
    std::vector<int> got = AreaEntities(c.mins, c.maxs);
    EXPECT_EQ(got, c.found ? std::vector<int>{12} : std::vector<int>{}) << c.what;
  }
}

// Hundreds of entities of mixed sizes, many straddling sector planes, some
// unlinked again: every query answers exactly the linked entities whose
// bounds meet its box, each once.
TEST(SvWorldArea, EveryTouchingEntityComesBackExactlyOnce) {
  ASSERT_EQ(LoadWorld(bspgen::BoxMap()), "");
  int seed = 4242;
  const int count = 600;
  for (int n = 0; n < count; n++) {
    float x = Br_crandom(&seed) * 500, y = Br_crandom(&seed) * 500, z = 20 + Br_random(&seed) * 400;
    float h = 1 + Br_random(&seed) * (n % 10 == 0 ? 200 : 20);
    LinkCube(n, x, y, z, h);
  }
  for (int n = 0; n < count; n += 7) SV_UnlinkEntity(&g_ents[n]);
  for (int q = 0; q < 200; q++) {
    vec3_t mn, mx;
    for (int i = 0; i < 3; i++) {
      float a = Br_crandom(&seed) * 520, b = a + Br_random(&seed) * (q % 5 == 0 ? 600 : 80);
      mn[i] = a;
      mx[i] = b;
    }
    std::set<int> want;
    for (int n = 0; n < count; n++) {
      const entityShared_t &r = g_ents[n].r;
      if (!r.linked) continue;
      bool apart = false;
      for (int i = 0; i < 3; i++) apart |= r.absmin[i] > mx[i] || r.absmax[i] < mn[i];
      if (!apart) want.insert(n);
    }
    std::vector<int> got = AreaEntities(mn, mx);
    EXPECT_EQ(std::set<int>(got.begin(), got.end()), want) << "query " << q;
    EXPECT_EQ(got.size(), want.size()) << "query " << q << ": an entity came back twice";
  }
}

// Ten entities in the box: a list with room for fewer is filled to its
// room, the query stops with one message, and nothing is written past it.
TEST(SvWorldArea, AFullListStopsTheQueryAndNothingIsWrittenPastIt) {
  ASSERT_EQ(LoadWorld(bspgen::FloorMap()), "");
  // spread over several sectors, so that the stop must end the whole walk
  const float xs[10] = {-400, -300, -100, -20, 0, 20, 100, 300, 400, 450};
  for (int n = 0; n < 10; n++) LinkCube(n + 1, xs[n], xs[9 - n], 32, 8);
  vec3_t mn = {-512, -512, 0}, mx = {512, 512, 64};
  const int kSentinel = 0x5a5a5a5a;
  struct Case {
    int maxcount, expect;
    const char *printed;
  };
  const Case cases[] = {
      {4, 4, "SV_AreaEntities: MAXCOUNT\n"},
      {1, 1, "SV_AreaEntities: MAXCOUNT\n"},
      {0, 0, "SV_AreaEntities: MAXCOUNT\n"},
      {-3, 0, "SV_AreaEntities: MAXCOUNT\n"},
      {10, 10, ""},  // exactly full: no entity was left out
      {11, 10, ""},
  };
  for (const Case &c : cases) {
    int list[16];
    for (int &v : list) v = kSentinel;
    int *room = list + 2;  // sentinels on both sides
    testing::internal::CaptureStdout();
    int n = SV_AreaEntities(mn, mx, room, c.maxcount);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(n, c.expect) << c.maxcount;
    EXPECT_EQ(out, c.printed) << c.maxcount;
    EXPECT_EQ(list[0], kSentinel);
    EXPECT_EQ(list[1], kSentinel);
    for (int i = 0; i < n; i++) EXPECT_TRUE(room[i] >= 1 && room[i] <= 10) << room[i];
    for (int i = n; i < 14; i++) EXPECT_EQ(room[i], kSentinel) << "maxcount " << c.maxcount << " slot " << i;
  }
}

}  // namespace
