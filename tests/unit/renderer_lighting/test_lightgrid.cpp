// The light grid from lump bytes: colours and directions of each point,
// origins by index, the length check, and cell sizes that would divide by
// zero, count backwards or overflow the point count.
#include "lighting_fixture.h"

namespace lighting_test {
namespace {

class LightGrid : public LightingTest {
 protected:
  bspModel_t model;
  void SetUp() override {
    LightingTest::SetUp();
    memset(&model, 0, sizeof(model));
    Bounds(0, 0, 0, 128, 128, 256);  // 3 x 3 x 3 points at the default size
    L->world->models = &model;
    L->world->numModels = 1;
    VectorSet(L->world->lightGridSize, 64, 64, 128);
  }
  void Bounds(float x0, float y0, float z0, float x1, float y1, float z1) {
    VectorSet(model.bounds[0], x0, y0, z0);
    VectorSet(model.bounds[1], x1, y1, z1);
  }
  std::string Load(const std::vector<byte> &lump) {
    testing::internal::CaptureStdout();
    L->loadLightGrid(lump.empty() ? nullptr : lump.data(), (int)lump.size());
    return Captured();
  }
};

TEST_F(LightGrid, PointsTakeShiftedColoursAndDirectionsFromTheirBytes) {
  std::vector<byte> lump(27 * 8, 0);
  const byte first[8] = {10, 20, 30, 200, 100, 50, 0, 77};
  memcpy(lump.data(), first, 8);
  lump[8 + 6] = 64, lump[8 + 7] = 0;     // point 1: about 90.4 degrees from +Z towards +X
  lump[16 + 6] = 64, lump[16 + 7] = 64;  // point 2: the same, turned about 90.4 degrees about +Z
  lump[24 + 6] = 128;                    // point 3: about 180.7 degrees: almost straight down
  const std::string out = Load(lump);
  const world_t *w = L->world;
  ASSERT_TRUE(w->lightGridData) << out;
  EXPECT_EQ(w->numLightGridPoints, 27);
  EXPECT_NE(out.find("grid bounds (3 3 3)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("27 light grid points created\n"), std::string::npos) << out;
  const bspGridPoint_t &p0 = w->lightGridData[0];
  const byte amb[4] = {10, 20, 30, 255}, dir[4] = {200, 100, 50, 255};
  byte sa[4], sd[4];
  L->colorShift(amb, sa);
  L->colorShift(dir, sd);
  for (int j = 0; j < 3; j++) {
    EXPECT_FLOAT_EQ(p0.ambientColor[j], sa[j] / 255.0f);
    EXPECT_FLOAT_EQ(p0.directedColor[j], sd[j] / 255.0f);
  }
  EXPECT_EQ(p0.ambientColor[3], 1);
  EXPECT_EQ(p0.directedColor[3], 1);
  // a polar angle of 0 points up whatever the azimuth
  EXPECT_NEAR(p0.direction[0], 0, 1e-6);
  EXPECT_NEAR(p0.direction[1], 0, 1e-6);
  EXPECT_NEAR(p0.direction[2], 1, 1e-6);
  const float a = 64 * 360.0f / 255.0f * (float)M_PI / 180.0f;
  const float *d1 = w->lightGridData[1].direction;
  EXPECT_NEAR(acosf(d1[2]) * 180 / M_PI, 90.35, 0.01);
  EXPECT_NEAR(d1[0], sinf(a), 1e-5);
  EXPECT_NEAR(d1[1], 0, 1e-6);
  const float *d2 = w->lightGridData[2].direction;
  EXPECT_NEAR(d2[0], cosf(a) * sinf(a), 1e-5);
  EXPECT_NEAR(d2[1], sinf(a) * sinf(a), 1e-5);
  EXPECT_NEAR(w->lightGridData[3].direction[2], cosf(2 * a), 1e-5);
}

TEST_F(LightGrid, OriginsFollowTheIndexRule) {
  Bounds(-100, 10, 0, 100, 140, 300);  // origin (-64, 64, 0), bounds (3, 2, 3)
  std::vector<byte> lump(18 * 8, 0);
  Load(lump);
  const world_t *w = L->world;
  ASSERT_TRUE(w->lightGridData);
  EXPECT_EQ(w->lightGridBounds[0], 3);
  EXPECT_EQ(w->lightGridBounds[1], 2);
  EXPECT_EQ(w->lightGridBounds[2], 3);
  EXPECT_FLOAT_EQ(w->lightGridOrigin[0], -64);
  EXPECT_FLOAT_EQ(w->lightGridOrigin[1], 64);
  EXPECT_FLOAT_EQ(w->lightGridOrigin[2], 0);
  EXPECT_FLOAT_EQ(w->lightGridInverseSize[2], 1 / 128.0f);
  for (int z = 0; z < 3; z++)
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 3; x++) {
        const float *o = w->lightGridData[x + y * 3 + z * 6].origin;
        EXPECT_FLOAT_EQ(o[0], -64 + x * 64);
        EXPECT_FLOAT_EQ(o[1], 64 + y * 64);
        EXPECT_FLOAT_EQ(o[2], z * 128);
      }
}

TEST_F(LightGrid, ALumpOfAnotherLengthLeavesTheWorldWithoutAGrid) {
  const int lengths[] = {0, 27 * 8 - 8, 27 * 8 - 1, 27 * 8 + 8};
  for (int n : lengths) {
    SCOPED_TRACE(n);
    const std::string out = Load(std::vector<byte>(n, 7));
    EXPECT_NE(out.find("WARNING: light grid mismatch\n"), std::string::npos) << out;
    EXPECT_FALSE(L->world->lightGridData);
  }
}

TEST_F(LightGrid, GridSizesAboveZeroAreTakenOthersKeepTheSizeWithAWarning) {
  struct Case {
    const char *value;
    bool taken;
    float x;
  };
  const Case cases[] = {
      {"32 32 64", true, 32},   {"0.001 64 64", true, 0.001f}, {"0 0 0", false, 64},  {"-64 64 128", false, 64},
      {"64 -1 128", false, 64}, {"nan 64 64", false, 64},      {"inf 64 64", false, 64}, {"64 0 128", false, 64},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.value);
    vec3_t size = {64, 64, 128};
    testing::internal::CaptureStdout();
    const bool taken = L->parseGridSize(k.value, size);
    const std::string out = Captured();
    EXPECT_EQ(taken, k.taken);
    EXPECT_FLOAT_EQ(size[0], k.x);
    EXPECT_EQ(out.find("WARNING: ") != std::string::npos, !k.taken) << out;
    if (!k.taken) {
      EXPECT_FLOAT_EQ(size[2], 128);
    }
  }
}

// The loader hands the size over as it was parsed: one that would divide by
// zero or count backwards is replaced by the default there too.
TEST_F(LightGrid, AnUnusableSizeBecomesTheDefault) {
  const float sizes[][3] = {{0, 0, 0}, {-64, 64, 128}, {NAN, 64, 128}, {INFINITY, 64, 128}};
  for (const auto &s : sizes) {
    VectorCopy(s, L->world->lightGridSize);
    const std::string out = Load(std::vector<byte>(27 * 8, 0));
    EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
    ASSERT_TRUE(L->world->lightGridData) << out;
    EXPECT_FLOAT_EQ(L->world->lightGridSize[0], 64);
    EXPECT_FLOAT_EQ(L->world->lightGridSize[2], 128);
    EXPECT_EQ(L->world->numLightGridPoints, 27);
  }
}

// 0.001 gives 128001 cells on one axis: the count must not wrap into a
// number that a short lump matches.
TEST_F(LightGrid, BoundsPastTheLimitOrBelowOneAreAMismatch) {
  struct Case {
    const char *name;
    float size[3];
    float mins[3], maxs[3];
  };
  const Case cases[] = {
      {"a tiny size", {0.001f, 64, 128}, {0, 0, 0}, {128, 128, 256}},
      {"tiny sizes on every axis", {0.002f, 0.002f, 0.002f}, {0, 0, 0}, {128, 128, 256}},
      {"bounds the wrong way round", {64, 64, 128}, {128, 0, 0}, {0, 128, 256}},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    VectorCopy(k.size, L->world->lightGridSize);
    Bounds(k.mins[0], k.mins[1], k.mins[2], k.maxs[0], k.maxs[1], k.maxs[2]);
    for (int n : {0, 8, 27 * 8}) {
      const std::string out = Load(std::vector<byte>(n, 0));
      EXPECT_NE(out.find("WARNING: light grid mismatch\n"), std::string::npos) << out;
      EXPECT_FALSE(L->world->lightGridData);
    }
  }
}

}  // namespace
}  // namespace lighting_test
