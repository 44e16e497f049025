// Cube-map probes: placement at area leaves with shared probes, the faces
// drawn through the back end's stand-in and the alpha rule, the command
// without a world and run twice, the position table, and the nearest-probe
// lookups.
#include "lighting_fixture.h"

namespace lighting_test {
namespace {

// Tests the cube-map probes along two paths that meet in the renderer globals, L->tr. The building
// tests lay out leaves with Leaves, run the command with Build, then read the probe list, the
// printed text, the recorded GL calls and the fake engine's counters. The lookup tests skip the
// build and put a hand-filled position table into L->tr->cubeHashTable, so the expected nearest
// probe is known exactly. Leaves must come before Build, since it is what gives L->tr a world.
class CubeMaps : public LightingTest {
 protected:
  std::vector<bspNode_t> nodes;
  world_t world;
  void SetUp() override {
    LightingTest::SetUp();
    L->useStandinFaces();
    *L->facesRendered = 0;
    memset(&world, 0, sizeof(world));
  }
  void TearDown() override {
    // The world is a member of this fixture, so the globals let go of it before the fixture is
    // destroyed.
    L->tr->world = nullptr;
    img->shutdownImages();  // the probes' list, table and face buffers with it
    LightingTest::TearDown();
  }
  // leaves (x, area) on the x axis, after one decision node
  void Leaves(const std::vector<std::pair<float, int>> &leaves) {
    // One extra node for the decision node at index 0, so leaf i sits at i + 1. Assigning may move
    // the array, which is why world.nodes is set again below.
    nodes.assign(leaves.size() + 1, bspNode_t());
    for (auto &n : nodes) memset(&n, 0, sizeof(n));
    nodes[0].contents = -1;
    nodes[0].area = 0;  // a decision node is never a probe, whatever its area
    for (size_t i = 0; i < leaves.size(); i++) {
      nodes[i + 1].origin[0] = leaves[i].first;
      nodes[i + 1].area = leaves[i].second;
    }
    world.nodes = nodes.data();
    world.numnodes = (int)nodes.size();
    L->tr->world = &world;
  }
  // Clears the recorded GL calls first, so a test that walks them sees this build alone. Returns
  // what the command printed.
  std::string Build() {
    img->clearGLCalls();
    testing::internal::CaptureStdout();
    L->buildCubeMaps();
    return Captured();
  }
  // The index is not checked here: compare currentElements with the expected count first.
  cubemapProbe_t *Probe(int i) { return (cubemapProbe_t *)L->tr->cubeProbes.elements[i]; }
};

TEST_F(CubeMaps, LeavesWithinReachShareAProbeAndOtherLeavesAreLeftOut) {
  // The reach is 256, inclusive, and is measured to probes, not to leaves: 200 and 256 share the
  // probe at 0, while 257 gets its own although the leaf at 256 is one unit away. The leaf at 5000
  // has area -1 and gets none.
  Leaves({{0, 0}, {200, 1}, {256, 0}, {257, 0}, {5000, -1}, {-600, 2}});
  const std::string out = Build();
  ASSERT_EQ(L->tr->cubeProbes.currentElements, 3) << out;
  EXPECT_EQ(Probe(0)->origin[0], 0);
  EXPECT_EQ(Probe(1)->origin[0], 257);
  EXPECT_EQ(Probe(2)->origin[0], -600);
  EXPECT_NE(out.find("...pre-rendering 3 cubemaps\n"), std::string::npos) << out;
  EXPECT_NE(out.find("0%  10   20   30   40   50   60   70   80   90   100%\n"
                     "|----|----|----|----|----|----|----|----|----|----|\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("cubemap probes pre-rendering time of 3 cubes = "), std::string::npos) << out;
  // 3 probes times 6 faces.
  EXPECT_EQ(*L->facesRendered, 18);
  // A missing cvar reads as -1, so it fails the comparison instead of crashing the test.
  EXPECT_EQ(Fake_CvarFind("viewlog") ? Fake_CvarFind("viewlog")->integer : -1, 1);
  EXPECT_EQ(L->tr->refdef.pixelTarget, nullptr);
  // the bar: 50 ticks and the closing star, each tick running "updatescreen"
  EXPECT_EQ(std::count(out.begin(), out.end(), '*'), 51) << out;
  // One fewer than the stars: the closing star runs no command.
  EXPECT_EQ(fake.execCalls, 50);
  EXPECT_STREQ(fake.lastExec, "updatescreen\n");
}

// The progress bar's "updatescreen" draws a frame of the game: none of its
// views may land in a probe's face buffer (nor read back into one).
trGlobals_t *progressTr;
// The hook below captures nothing, so its counters live outside the test, which zeroes them before
// each use.
int progressFrames, progressFramesWithATarget;

TEST_F(CubeMaps, TheProgressFramesDrawIntoNoFaceBuffer) {
  Leaves({{0, 0}, {-600, 2}, {600, 3}});
  progressTr = L->tr;
  progressFrames = progressFramesWithATarget = 0;
  fakeUpdateScreen = [] {
    progressFrames++;
    if (progressTr->refdef.pixelTarget) progressFramesWithATarget++;
  };
  Build();
  // Unhooked before the checks, so later tests do not count frames here.
  fakeUpdateScreen = nullptr;
  // Proves the hook ran; without it the zero below would also pass if no frame had been drawn.
  EXPECT_EQ(progressFrames, 50);
  EXPECT_EQ(progressFramesWithATarget, 0);
  EXPECT_EQ(*L->facesRendered, 18);
}

// With no strictly largest channel, alpha is the blue value. Face 0 (255, 127, 127) has a clear
// largest and gets 255; face 1 (0, 127, 127) ties and gets blue, 127; face 5 (127, 127, 0) ties
// and gets blue, 0.
TEST_F(CubeMaps, FacesCarryTheAxisColoursAndTheStrictlyLargestChannelAsAlpha) {
  Leaves({{0, 0}});
  Build();
  ASSERT_EQ(L->tr->cubeProbes.currentElements, 1);
  const image_t *cube = Probe(0)->cubemap;
  ASSERT_TRUE(cube);
  EXPECT_STREQ(cube->name, "_autoCube0");
  EXPECT_EQ(cube->type, T_TEXTURE_CUBE_MAP);
  EXPECT_EQ(cube->width, 32);
  EXPECT_EQ(cube->filterType, F_LINEAR);
  EXPECT_EQ(cube->wrapType, W_EDGE_CLAMP);
  // first view axis per face, as the stand-in colours it: -1 0, 0 127, +1 255
  const byte want[6][4] = {{255, 127, 127, 255}, {0, 127, 127, 127}, {127, 255, 127, 255},
                           {127, 0, 127, 127},   {127, 127, 255, 255}, {127, 127, 0, 0}};
  int faces = 0;
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (strcmp(c->call, "TexImage2D") || c->level != 0 || c->target < T_CUBE_POSITIVE_X ||
        c->target >= T_CUBE_POSITIVE_X + 6)
      continue;
    const int k = (int)(c->target - T_CUBE_POSITIVE_X);
    SCOPED_TRACE(k);
    faces++;
    ASSERT_EQ(c->width, 32);
    // Stops the test before the pixel reads below could run past the recorded bytes.
    ASSERT_GE(c->dataBytes, 32 * 32 * 4);
    // The first pixel, the end of the first row and the last pixel of the face.
    for (int p : {0, 31, 32 * 32 - 1})
      for (int j = 0; j < 4; j++) EXPECT_EQ(c->data[p * 4 + j], want[k][j]) << "pixel " << p << " byte " << j;
  }
  // Guards against the filter above matching nothing, which would skip the pixel checks.
  EXPECT_EQ(faces, 6);
}

TEST_F(CubeMaps, WithoutAreasOneProbeStandsAtTheOrigin) {
  Leaves({{100, -1}, {300, -1}});
  Build();
  ASSERT_EQ(L->tr->cubeProbes.currentElements, 1);
  EXPECT_EQ(Probe(0)->origin[0], 0);
  EXPECT_TRUE(Probe(0)->cubemap);
  // it is not in the position table: lookups find nothing
  cubemapProbe_t *a = (cubemapProbe_t *)1, *b = (cubemapProbe_t *)1;
  const vec3_t here = {0, 0, 0};
  // Both pointers start as a non-null dummy, so null afterwards shows that the lookup itself wrote
  // them.
  L->findTwoNearest(here, &a, &b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(b, nullptr);
}

TEST_F(CubeMaps, WithoutAWorldTheCommandSaysSoAndBuildsNothing) {
  L->tr->world = nullptr;
  const std::string out = Build();
  EXPECT_NE(out.find("no world"), std::string::npos) << out;
  EXPECT_EQ(L->tr->cubeProbes.currentElements, 0);
  EXPECT_EQ(L->tr->cubeHashTable, nullptr);
  EXPECT_EQ(*L->facesRendered, 0);
}

TEST_F(CubeMaps, ASecondRunReleasesWhatTheFirstMade) {
  Leaves({{0, 0}, {1000, 0}});
  Build();
  // Counted after the first build: the second must free as many blocks as it allocates to end at
  // the same number.
  const int zone = fake.zoneBlocks;
  vertexHash_t **first = L->tr->cubeHashTable;
  ASSERT_TRUE(first);
  Build();
  EXPECT_EQ(fake.zoneBlocks, zone);
  EXPECT_EQ(L->tr->cubeProbes.currentElements, 2);
  EXPECT_EQ(Probe(1)->cubemap->name, std::string("_autoCube1"));
}

TEST_F(CubeMaps, TheImageShutdownReleasesTheProbesBuffers) {
  Leaves({{0, 0}, {1000, 0}});
  const int zone = fake.zoneBlocks;
  Build();
  // Shows the build did allocate, so that returning to the old count means something.
  EXPECT_GT(fake.zoneBlocks, zone);
  // TearDown calls this again, so it must also cope with having nothing left to release.
  img->shutdownImages();
  EXPECT_EQ(fake.zoneBlocks, zone);
  EXPECT_EQ(L->tr->cubeHashTable, nullptr);
  EXPECT_EQ(L->tr->cubeProbes.currentElements, 0);
  for (byte *face : L->tr->cubeTemp) EXPECT_EQ(face, nullptr);
}

TEST_F(CubeMaps, ThePositionTableFindsTheFirstEntryWithinTheDistance) {
  vertexHash_t **t = L->newTable();
  ASSERT_TRUE(t);
  const vec3_t a = {0, 0, 0}, b = {100, 0, 0}, c = {0, 300, 0};
  // Never read: only their addresses matter, as the data that tells the entries apart.
  int da, db;
  EXPECT_EQ(L->addToTable(nullptr, a, &da), nullptr);
  EXPECT_EQ(L->addToTable(t, nullptr, &da), nullptr);
  ASSERT_TRUE(L->addToTable(t, a, &da));
  ASSERT_TRUE(L->addToTable(t, b, &db));
  // Both entries are within 400 and a is nearer, yet b is returned: this lookup stops at the first
  // match and does not look for the closest.
  const vertexHash_t *hit = L->findInTable(t, c, 400);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->data, &db);  // the newest entry is at the head
  EXPECT_EQ(L->findInTable(t, c, 300)->data, &da);  // 316 away from b, 300 from a
  // The distance is inclusive: a, exactly 300 away, is found with 300 and missed with 299.9.
  EXPECT_EQ(L->findInTable(t, c, 299.9f), nullptr);
  EXPECT_EQ(L->findInTable(nullptr, c, 1000), nullptr);
  EXPECT_EQ(L->findInTable(t, nullptr, 1000), nullptr);
  L->freeTable(t);
  L->freeTable(nullptr);
}

TEST_F(CubeMaps, NearestAndSecondNearestNeverTakeATieAsSecond) {
  struct Case {
    const char *name;
    std::vector<float> probes;  // x of each, in list order
    float at;
    int nearest, second;  // indexes, -1 none
  };
  // In "nearer later" the distances from 10 are 90, 10 and 490, so index 1 is nearest and index 0
  // second. In the tie cases both 50 and -50 are 50 away: the earlier one wins and the other is
  // passed over, leaving no second, or the probe at 80 if there is one.
  const Case cases[] = {
      {"two in order", {0, 100}, 10, 0, 1},
      {"nearer later", {100, 0, 500}, 10, 1, 0},
      {"a tie is not second", {50, -50}, 0, 0, -1},
      {"a tie then a farther one", {50, -50, 80}, 0, 0, 2},
      {"one probe", {40}, 0, 0, -1},
      {"none", {}, 0, -1, -1},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    // Sized once up front, because the table holds pointers to these elements.
    std::vector<cubemapProbe_t> probes(k.probes.size());
    L->tr->cubeHashTable = L->newTable();
    // the table lists the newest first: add in reverse to walk in list order
    for (size_t i = probes.size(); i-- > 0;) {
      memset(&probes[i], 0, sizeof(probes[i]));
      probes[i].origin[0] = k.probes[i];
      L->addToTable(L->tr->cubeHashTable, probes[i].origin, &probes[i]);
    }
    const vec3_t at = {k.at, 0, 0};
    cubemapProbe_t *n = nullptr, *s = nullptr;
    L->findTwoNearest(at, &n, &s);
    EXPECT_EQ(n, k.nearest < 0 ? nullptr : &probes[k.nearest]);
    EXPECT_EQ(s, k.second < 0 ? nullptr : &probes[k.second]);
    // n may still hold the previous result, so null here shows that a missing position resets it.
    L->findTwoNearest(nullptr, &n, &s);
    EXPECT_EQ(n, nullptr);
    L->freeTable(L->tr->cubeHashTable);
    // Cleared so that the image shutdown in TearDown does not release the table again.
    L->tr->cubeHashTable = nullptr;
  }
}

TEST_F(CubeMaps, BindingTheNearestProbeNeedsReflectionsAndATable) {
  image_t white, near, far;
  memset(&white, 0, sizeof(white));
  memset(&near, 0, sizeof(near));
  memset(&far, 0, sizeof(far));
  white.texnum = 91, near.texnum = 92, far.texnum = 93;
  white.type = near.type = far.type = T_TEXTURE_CUBE_MAP;
  cubemapProbe_t probes[2];
  memset(probes, 0, sizeof(probes));
  // The far probe comes first in the array, so taking the first element would give the wrong
  // image.
  probes[0].origin[0] = 500, probes[0].cubemap = &far;
  probes[1].origin[0] = 10, probes[1].cubemap = &near;
  struct Case {
    const char *name;
    int reflection;
    bool table;
    bool position;
    image_t *image;
    unsigned bound;  // 0: nothing bound
    bool empty = false;  // a table without probes
  };
  // The three rows that bind nothing still expect autoCubeImage to become the white cube; the
  // empty table selects the same image but does bind it, as texture 91.
  const Case cases[] = {
      {"reflections off", 0, true, true, &white, 0},
      {"no table", 1, false, true, &white, 0},
      {"no position", 1, true, false, &white, 0},
      {"nearest", 1, true, true, &near, 92},
      {"an empty table binds the white cube", 1, true, true, &white, 91, true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    SetInt("r_reflectionMapping", k.reflection);
    L->tr->whiteCubeImage = &white;
    // Reset for each row, so the image checked below was set by this call and not by the row
    // before.
    L->tr->autoCubeImage = nullptr;
    L->tr->cubeHashTable = k.table ? L->newTable() : nullptr;
    if (k.table && !k.empty)
      for (auto &p : probes) L->addToTable(L->tr->cubeHashTable, p.origin, &p);
    // Drops the binds of the previous row, which Last would otherwise find.
    img->clearGLCalls();
    const vec3_t at = {0, 0, 0};
    L->bindNearest(k.position ? at : nullptr);
    EXPECT_EQ(L->tr->autoCubeImage, k.image);
    const probeGLCall_t *bind = Last("BindTexture");
    if (k.bound) {
      ASSERT_TRUE(bind);
      EXPECT_EQ((unsigned)bind->value, k.bound);
    } else {
      EXPECT_FALSE(bind);
    }
    // The "no table" row passes null here, which freeTable accepts.
    L->freeTable(L->tr->cubeHashTable);
    L->tr->cubeHashTable = nullptr;
  }
}

}  // namespace
}  // namespace lighting_test
