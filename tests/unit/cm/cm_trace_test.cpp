// cm_trace_test.cpp: point, box, capsule and bi-sphere traces through the
// world and through moved and turned inline models, position tests, and the
// capsule model; every expected value is worked out by hand in the comments.
#include "cm_fixture.h"

using namespace cmtest;
using bspgen::Map;

namespace {

const float kEps = 1e-4f;

struct TraceCase {
  const char *what;
  vec3_t start, end, mins, maxs;
  traceType_t type;
  int mask;
  float fraction;
  float normalZ;  // of the plane hit, when fraction < 1 and not allsolid
  bool startsolid, allsolid;
  int contents;
};

// The floor's top face is z = 0; a trace stops 0.125 in front of it.
TEST(CmTrace, SweepsOntoTheFloorStopJustInFront) {
  ASSERT_EQ(Load(bspgen::FloorMap()), "");
  const TraceCase cases[] = {
      // d1 64, d2 -64: (64 - 0.125) / 128
      {"point", {0, 0, 64}, {0, 0, -64}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 0.499023f, 1, false, false, 1},
      // ends exactly on the face: (64 - 0.125) / 64
      {"point ending on the face", {0, 0, 64}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 0.998047f, 1, false, false, 1},
      // centred box: start z 68, half-height 28: d1 40, d2 -88
      {"box", {0, 0, 64}, {0, 0, -64}, {-16, -16, -24}, {16, 16, 32}, TT_AABB, 1, 0.311523f, 1, false, false, 1},
      // radius 16, offset 12: the lower sphere meets the floor like the box
      {"capsule", {0, 0, 64}, {0, 0, -64}, {-16, -16, -24}, {16, 16, 32}, TT_CAPSULE, 1, 0.311523f, 1, false, false, 1},
      {"starts 0.05 in front, moves away", {0, 0, 0.05f}, {0, 0, 64}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 1, 0, false, false, 0},
      {"starts 0.05 inside, moves out", {0, 0, -0.05f}, {0, 0, 64}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 1, 0, true, false, 0},
      {"stays inside", {0, 0, -10}, {0, 0, -20}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 0, 0, true, true, 1},
      {"mask without the floor's bit", {0, 0, 64}, {0, 0, -64}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 2, 1, 0, false, false, 0},
      {"position inside", {0, 0, -10}, {0, 0, -10}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 0, 0, true, true, 1},
      {"position above", {0, 0, 10}, {0, 0, 10}, {0, 0, 0}, {0, 0, 0}, TT_AABB, 1, 1, 0, false, false, 0},
      {"box position reaching into it", {0, 0, 10}, {0, 0, 10}, {-16, -16, -16}, {16, 16, 16}, TT_AABB, 1, 0, 0, true, true, 1},
      {"box position clear of it", {0, 0, 16.1f}, {0, 0, 16.1f}, {-16, -16, -16}, {16, 16, 16}, TT_AABB, 1, 1, 0, false, false, 0},
      {"capsule position", {0, 0, 10}, {0, 0, 10}, {-16, -16, -16}, {16, 16, 16}, TT_CAPSULE, 1, 0, 0, true, true, 1},
  };
  for (const TraceCase &c : cases) {
    trace_t t = Box(c.start, c.end, c.mins, c.maxs, 0, c.mask, c.type);
    EXPECT_NEAR(t.fraction, c.fraction, kEps) << c.what;
    EXPECT_EQ(t.startsolid, c.startsolid ? brtrue : brfalse) << c.what;
    EXPECT_EQ(t.allsolid, c.allsolid ? brtrue : brfalse) << c.what;
    EXPECT_EQ(t.contents, c.contents) << c.what;
    if (t.fraction < 1 && !t.allsolid) {
      EXPECT_EQ(t.plane.normal[2], c.normalZ) << c.what;
      EXPECT_EQ(t.plane.dist, 0) << c.what;
      EXPECT_EQ(t.plane.type, PLANE_Z) << c.what;
    }
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(t.endpos[i], c.start[i] + t.fraction * (c.end[i] - c.start[i]), kEps) << c.what;
  }
}

TEST(CmTrace, SlopedSideLeadsWhenEnteredLast) {
  Map m = bspgen::CubeMap();
  m.brushes[0].slopes.push_back({0.6f, 0, 0.8f, 64});
  ASSERT_EQ(Load(m), "");
  vec3_t start = {56, 32, 100}, end = {56, 32, -100};
  trace_t t = Box(start, end, nullptr, nullptr);
  // top face: enters at (36 - 0.125) / 200; the slope: d1 33.6 + 80 - 64 = 49.6,
  // d2 33.6 - 80 - 64 = -110.4: (49.6 - 0.125) / 160, later, so it leads
  EXPECT_NEAR(t.fraction, 49.475f / 160, kEps);
  EXPECT_EQ(t.plane.normal[0], 0.6f);
  EXPECT_EQ(t.plane.normal[2], 0.8f);
  EXPECT_EQ(t.plane.type, PLANE_NON_AXIAL);
  EXPECT_NEAR(t.endpos[2], 38 + 0.125f / 0.8f, 1e-3);
}

TEST(CmTrace, InlineModelsMovedAndTurned) {
  ASSERT_EQ(Load(bspgen::TwoRoomsMap()), "");
  vec3_t none = {0, 0, 0};
  trace_t t;
  vec3_t a = {-256, 0, 32}, b = {256, 0, 32};
  t = Box(a, b, nullptr, nullptr, 0);
  EXPECT_EQ(t.fraction, 1);  // the world's doorway is open
  EXPECT_EQ(t.endpos[0], 256);
  t = Box(a, b, nullptr, nullptr, 1);
  // the door's -x face at 16: (272 - 0.125) / 512
  EXPECT_NEAR(t.fraction, 271.875f / 512, kEps);
  EXPECT_EQ(t.plane.normal[0], -1);
  EXPECT_EQ(t.plane.dist, -16);

  // moved by (100, 0, 0): local start -100, face at 16: (116 - 0.125) / 300
  vec3_t s1 = {0, 0, 64}, e1 = {300, 0, 64}, origin = {100, 0, 0};
  CM_TransformedBoxTrace(&t, s1, e1, nullptr, nullptr, 1, 1, origin, none, TT_AABB);
  EXPECT_NEAR(t.fraction, 115.875f / 300, kEps);
  EXPECT_NEAR(t.endpos[0], 115.875f, 1e-3);

  // turned 90 degrees about z: local = (y, -x, z); world (0, 100, 64) is local
  // (100, 0, 64), which meets the door's +x face at 48: (52 - 0.125) / 200,
  // and the normal turns back from local +x to world +y
  vec3_t s2 = {0, 100, 64}, e2 = {0, -100, 64}, yaw = {0, 90, 0};
  CM_TransformedBoxTrace(&t, s2, e2, nullptr, nullptr, 1, 1, none, yaw, TT_AABB);
  EXPECT_NEAR(t.fraction, 51.875f / 200, kEps);
  EXPECT_NEAR(t.plane.normal[0], 0, kEps);
  EXPECT_NEAR(t.plane.normal[1], 1, kEps);
  EXPECT_EQ(t.plane.dist, 48);  // stays in the model's frame
  EXPECT_NEAR(t.endpos[1], 48.125f, 1e-3);

  // the temporary box ignores the angles: its -x face at -8 is met at (92 - 0.125) / 200
  vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, s3 = {-100, 0, 0}, e3 = {100, 0, 0};
  clipHandle_t box = CM_TempBoxModel(mins, maxs, 0);
  CM_TransformedBoxTrace(&t, s3, e3, nullptr, nullptr, box, CONTENTS_BODY, none, tv(0, 45, 0), TT_AABB);
  EXPECT_NEAR(t.fraction, 91.875f / 200, kEps);
  EXPECT_EQ(t.contents, CONTENTS_BODY);
}

TEST(CmTrace, BiSpheresGrowAlongTheMoveAndMeasureNearMisses) {
  ASSERT_EQ(Load(bspgen::CubeMap()), "");
  trace_t t;
  // toward -x with end radius 20: the +x face at 64 lies 15 beyond the end
  // point; d1 200 - 64 - 1 = 135, d2 79 - 64 - 20 = -5: (135 - 0.125) / 140
  vec3_t s1 = {200, 32, 32}, e1 = {79, 32, 32};
  CM_BiSphereTrace(&t, s1, e1, 1, 20, 0, 1);
  EXPECT_NEAR(t.fraction, 134.875f / 140, kEps);
  EXPECT_EQ(t.plane.normal[0], 1);
  EXPECT_EQ(t.lateralFraction, 1);  // the nearest edge is sqrt(15^2 + 32^2) away, beyond the radius

  vec3_t s2 = {32, 32, 200}, e2 = {32, 32, 100};
  CM_BiSphereTrace(&t, s2, e2, 8, 8, 0, 1);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_EQ(t.lateralFraction, 1);  // nothing near

  vec3_t s3 = {32, 32, 200}, e3 = {32, 32, 0};
  CM_BiSphereTrace(&t, s3, e3, 8, 8, 0, 1);
  EXPECT_NEAR(t.fraction, (200 - 64 - 8 - 0.125f) / 200, kEps);
  EXPECT_EQ(t.lateralFraction, 0);  // the centre line itself touches the cube

  // a near miss: the centre line passes 4 units beside the +x face's top
  // edge with radius 8: lateral = 16 / 64
  vec3_t s4 = {68, -100, 68}, e4 = {68, 100, 60};
  CM_BiSphereTrace(&t, s4, e4, 8, 8, 0, 1);
  EXPECT_LT(t.fraction, 1);
  EXPECT_GT(t.lateralFraction, 0);
  EXPECT_LT(t.lateralFraction, 1);

  vec3_t origin = {1000, 0, 0}, s5 = {1200, 32, 32}, e5 = {1079, 32, 32};
  CM_TransformedBiSphereTrace(&t, s5, e5, 1, 20, 0, 1, origin);
  EXPECT_NEAR(t.fraction, 134.875f / 140, kEps);
  EXPECT_NEAR(t.endpos[0], 1200 - 121 * t.fraction, 1e-3);
}

TEST(CmTrace, NoMapMeansNothingIsHitAndTheMoveEndsWhereAsked) {
  CM_ClearMap();
  vec3_t s = {1, 2, 3}, e = {4, 5, 6};
  trace_t t = Box(s, e, nullptr, nullptr);
  EXPECT_EQ(t.fraction, 1);
  EXPECT_FALSE(t.startsolid);
  EXPECT_TRUE(VectorCompare(t.endpos, e));
  CM_BiSphereTrace(&t, s, e, 4, 4, 0, 1);
  EXPECT_EQ(t.lateralFraction, 1);
}

// ---- the capsule model
class CmCapsule : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Load(bspgen::FloorMap()), ""); }
  static clipHandle_t Model(const vec3_t mins, const vec3_t maxs) { return CM_TempBoxModel(mins, maxs, 1); }
};

TEST_F(CmCapsule, CapsuleFallingOntoACapsuleHitsItsTopSphere) {
  // model: centre (0,0,4), radius 16, spheres at z 16 and -8; mover: a sphere of 8
  vec3_t mmins = {-16, -16, -24}, mmaxs = {16, 16, 32}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  vec3_t s = {0, 0, 100}, e = {0, 0, 0};
  trace_t t = Box(s, e, mins, maxs, Model(mmins, mmaxs), CONTENTS_BODY, TT_CAPSULE);
  // R = 16 + 8 + 1 = 25 about z 16: from 84 above, b = -168, k = 84^2 - 625,
  // disc 2500, f = (168 - 50) / 2 = 59 of 100
  EXPECT_NEAR(t.fraction, 0.59f, 1e-3);
  EXPECT_NEAR(t.plane.normal[2], 1, 1e-3);
  EXPECT_NEAR(t.plane.dist, 41, 0.1);
  EXPECT_EQ(t.contents, CONTENTS_BODY);
}

TEST_F(CmCapsule, PositionTestsOfCapsules) {
  vec3_t tallMins = {-16, -16, -100}, tallMaxs = {16, 16, 100};
  vec3_t mins = {-8, -8, -8}, maxs = {8, 8, 8}, shortMins = {-8, -8, -16}, shortMaxs = {8, 8, 16};
  vec3_t sphMins = {-16, -16, -16}, sphMaxs = {16, 16, 16};
  const struct {
    const char *what;
    const float *modelMins, *modelMaxs, *mins, *maxs;
    vec3_t at;
    bool solid;
  } cases[] = {
      {"spheres exactly the radius sum apart", sphMins, sphMaxs, mins, maxs, {24, 0, 0}, false},
      {"spheres a little closer", sphMins, sphMaxs, mins, maxs, {23.9f, 0, 0}, true},
      // level with the tall model's cylinder, 20 from its axis, far from its sphere centres
      {"beside the middle of a tall capsule", tallMins, tallMaxs, shortMins, shortMaxs, {20, 0, 0}, true},
      {"beyond the tall capsule", tallMins, tallMaxs, shortMins, shortMaxs, {24, 0, 0}, false},
  };
  for (const auto &c : cases) {
    clipHandle_t h = Model(c.modelMins, c.modelMaxs);
    trace_t t = Box(c.at, c.at, c.mins, c.maxs, h, CONTENTS_BODY, TT_CAPSULE);
    EXPECT_EQ(t.startsolid, c.solid ? brtrue : brfalse) << c.what;
    EXPECT_EQ(t.allsolid, c.solid ? brtrue : brfalse) << c.what;
    EXPECT_EQ(t.fraction, c.solid ? 0.0f : 1.0f) << c.what;
  }
}

TEST_F(CmCapsule, SphereSweepStartingJustOutsideFindsTheHitAtOnce) {
  // a wide model box gives a sphere (offs 0) of radius 16; the mover's 8
  // makes 24, and the start lies 0.05 beyond it, inside the solved 25
  vec3_t wideMins = {-40, -40, -16}, wideMaxs = {40, 40, 16}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  vec3_t s = {24.05f, 0, 0}, e = {0, 0, 0};
  trace_t t = Box(s, e, mins, maxs, Model(wideMins, wideMaxs), CONTENTS_BODY, TT_CAPSULE);
  EXPECT_EQ(t.fraction, 0);
  EXPECT_FALSE(t.startsolid);
  EXPECT_NEAR(t.plane.normal[0], 24.05f / 25, 1e-3);
}

TEST_F(CmCapsule, CylinderDecidesBesideTheMiddleSpheresAboveIt) {
  vec3_t tallMins = {-16, -16, -100}, tallMaxs = {16, 16, 100}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  clipHandle_t h = Model(tallMins, tallMaxs);
  // sideways at mid height: the cylinder of radius 24 and half-height 84 + 8 - 24
  vec3_t s = {100, 0, 0}, e = {0, 0, 0};
  trace_t t = Box(s, e, mins, maxs, h, CONTENTS_BODY, TT_CAPSULE);
  EXPECT_NEAR(t.fraction, (100 - 25) / 100.0f, 1e-3);  // met at the radius grown by one
  EXPECT_NEAR(t.plane.normal[0], 1, 1e-3);
  EXPECT_EQ(t.plane.normal[2], 0);
  // sideways above the cylinder's extent: only the top sphere (z 84) can stop it
  vec3_t s2 = {100, 0, 150}, e2 = {0, 0, 150};
  t = Box(s2, e2, mins, maxs, h, CONTENTS_BODY, TT_CAPSULE);
  EXPECT_EQ(t.fraction, 1);
}

TEST_F(CmCapsule, BoxAgainstACapsuleSwapsTheShapes) {
  // the model sphere of 16 sweeps against the mover's box of 8: the box's
  // +x face at 8 grows to 24; d1 76, d2 -24: (76 - 0.125) / 100
  vec3_t sphMins = {-16, -16, -16}, sphMaxs = {16, 16, 16}, mins = {-8, -8, -8}, maxs = {8, 8, 8};
  vec3_t s = {100, 0, 0}, e = {0, 0, 0};
  trace_t t = Box(s, e, mins, maxs, Model(sphMins, sphMaxs), CONTENTS_BODY, TT_AABB);
  EXPECT_NEAR(t.fraction, 75.875f / 100, kEps);
  EXPECT_EQ(t.plane.normal[0], 1);
  EXPECT_EQ(t.contents, CONTENTS_BODY);
  // the same away from the origin, and a position test 20 from the centre
  vec3_t farMins = {284, -16, -16}, farMaxs = {316, 16, 16}, fs = {400, 0, 0}, fe = {300, 0, 0}, at = {320, 0, 0};
  t = Box(fs, fe, mins, maxs, Model(farMins, farMaxs), CONTENTS_BODY, TT_AABB);
  EXPECT_NEAR(t.fraction, 75.875f / 100, kEps);
  t = Box(at, at, mins, maxs, Model(farMins, farMaxs), CONTENTS_BODY, TT_AABB);
  EXPECT_TRUE(t.allsolid);  // 20 < 8 + 16
  vec3_t clear = {325, 0, 0};
  t = Box(clear, clear, mins, maxs, Model(farMins, farMaxs), CONTENTS_BODY, TT_AABB);
  EXPECT_FALSE(t.startsolid);  // 25 > 8 + 16
}

TEST(CmTrace, CountersCountTracesBrushesAndDescents) {
  ASSERT_EQ(Load(bspgen::FloorMap()), "");
  c_traces = c_brush_traces = c_pointcontents = 0;
  vec3_t s = {0, 0, 64}, e = {0, 0, -64};
  Box(s, e, nullptr, nullptr);
  CM_PointContents(s, 0);
  EXPECT_EQ(c_traces, 1);
  EXPECT_EQ(c_brush_traces, 1);  // the floor, listed in both leafs, clipped once
  EXPECT_EQ(c_pointcontents, 1);
}

}  // namespace
