// math_test.cpp: the edge cases of the shared vector, plane and bounds math,
// each rule as a table of cases.
#include "br_test.h"

#include <climits>

#include <math.h>

namespace {

// The result is computed while the table is built. A tolerance of 0 demands an exact match; int
// results convert to double without loss.
struct ScalarCase {
  const char *what;
  double got, want, tol;
};

// One table of scalar rules: clamps, quantised angles, the generator.
TEST(Math, ScalarEdgeCasesMatchTheirRules) {
  // Each call advances the seed, so the order matters: from 0 the first result is 1, and the
  // second is 69069 * 1 + 1 = 69070.
  int seed = 0;
  int r1 = Br_rand(&seed), r2 = Br_rand(&seed);
  // Some rows traced: -1 degree is -182 steps of 360 / 65536 after truncation, which wraps to
  // about 359.0002. LerpAngle takes the short way round: 270 counts as -90 when starting from 0,
  // so the middle is -45, while from 350 the target 10 counts as 370 and the middle is 360.
  // AngleSubtract(-190, 190) brings -380 up by one turn to -20. Br_acos answers pi for an input
  // above 1.
  const ScalarCase cases[] = {
      {"AngleNormalize360(-1)", AngleNormalize360(-1), 360.0 - 360.0 / 65536 * 182, 1e-4},
      {"AngleNormalize180(270)", AngleNormalize180(270), -90, 1e-4},
      {"AngleNormalize180(180)", AngleNormalize180(180), 180, 1e-4},
      {"AngleMod(720.5) stays in a turn", AngleMod(720.5f), 0.5, 0.01},
      {"AngleSubtract(180,-180)", AngleSubtract(180, -180), 0, 0},
      {"AngleSubtract(-190,190)", AngleSubtract(-190, 190), -20, 0},
      {"LerpAngle(0,270,0.5)", LerpAngle(0, 270, 0.5f), -45, 0},
      {"LerpAngle(350,10,0.5) is not normalised", LerpAngle(350, 10, 0.5f), 360, 0},
      {"Br_rand first", (double)r1, 1, 0},
      {"Br_rand second", (double)r2, 69070, 0},
      {"NearestPowerOfTwo(0)", (double)NearestPowerOfTwo(0), 1, 0},
      {"NearestPowerOfTwo(17)", (double)NearestPowerOfTwo(17), 32, 0},
      {"NearestPowerOfTwo(32)", (double)NearestPowerOfTwo(32), 32, 0},
      // Past the largest power of two an int holds, the answer stops there.
      {"NearestPowerOfTwo(2^30)", (double)NearestPowerOfTwo(1 << 30), 1 << 30, 0},
      {"NearestPowerOfTwo(2^30+1)", (double)NearestPowerOfTwo((1 << 30) + 1), 1 << 30, 0},
      {"NearestPowerOfTwo(INT_MAX)", (double)NearestPowerOfTwo(INT_MAX), 1 << 30, 0},
      {"NearestPowerOfTwo(-5)", (double)NearestPowerOfTwo(-5), 1, 0},
      {"Br_log2(0)", (double)Br_log2(0), 0, 0},
      {"Br_log2(1)", (double)Br_log2(1), 0, 0},
      {"Br_log2(1024)", (double)Br_log2(1024), 10, 0},
      {"Br_log2(1023)", (double)Br_log2(1023), 9, 0},
      {"ClampByte(300)", (double)ClampByte(300), 255, 0},
      {"ClampByte(-3)", (double)ClampByte(-3), 0, 0},
      {"ClampChar(-200)", (double)ClampChar(-200), -128, 0},
      {"ClampShort(40000)", (double)ClampShort(40000), 32767, 0},
      {"Com_Clamp(0,1,NaN)", Com_Clamp(0, 1, NAN), 0, 0},
      {"Com_Clamp(0,1,2)", Com_Clamp(0, 1, 2), 1, 0},
      {"Br_acos(1)", Br_acos(1), 0, 1e-6},
      {"Br_acos(-1)", Br_acos(-1), M_PI, 1e-6},
      {"Br_acos(1.0001)", Br_acos(1.0001f), M_PI, 1e-6},
      {"Br_acos(0)", Br_acos(0), M_PI / 2, 1e-6},
      {"Br_isnan(NaN)", (double)Br_isnan(NAN), 1, 0},
      {"Br_isnan(inf)", (double)Br_isnan(INFINITY), 0, 0},
      {"vectoyaw(0,-1,0)", vectoyaw(tv(0, -1, 0)), 270, 0},
      {"vectoyaw(-1,-1,0)", vectoyaw(tv(-1, -1, 0)), 225, 1e-4},
      {"DirToByte(0,0,1)", (double)DirToByte(tv(0, 0, 1)), 5, 0},
      {"DirToByte(null)", (double)DirToByte(nullptr), 0, 0},
      {"DirToByte(zero)", (double)DirToByte(tv(0, 0, 0)), 0, 0},
      {"AngleBetweenVectors(v,v)", AngleBetweenVectors(tv(1, 2, 3), tv(1, 2, 3)), 0, 0.05},
      {"AngleBetweenVectors(v,0)", AngleBetweenVectors(tv(1, 2, 3), tv(0, 0, 0)), 0, 0},
      {"AngleBetweenVectors(x,y)", AngleBetweenVectors(tv(1, 0, 0), tv(0, 5, 0)), 90, 1e-4},
      {"RadiusFromBounds", RadiusFromBounds(tv(-3, -1, 0), tv(1, 4, 0)), 5, 1e-6},
      {"ColorBytes4", (double)ColorBytes4(1, 0.5f, 0, 2), (double)(0xFEu << 24 | 127u << 8 | 255u), 0},
  };
  // For the last two rows: RadiusFromBounds takes the larger magnitude on each axis, 3, 4 and 0,
  // giving 5. ColorBytes4 does not clamp: 2 * 255 is 510, whose low byte is 0xFE, and 127.5 is cut
  // to 127.
  for (const ScalarCase &c : cases) EXPECT_NEAR(c.got, c.want, c.tol) << c.what;
}

struct VecCase {
  const char *what;
  vec3_t in;
  vec3_t want;
};

TEST(Math, VectoanglesKeepsPitchInTheNegativeRange) {
  // Looking up gives a negative pitch. Looking down is not reported as a positive one: straight
  // down is -270, the same direction as 90, and down and forward is -315, the same as 45. Vertical
  // vectors get yaw 0.
  const VecCase cases[] = {
      {"up", {0, 0, 1}, {-90, 0, 0}},
      {"down", {0, 0, -1}, {-270, 0, 0}},
      {"minus y", {0, -1, 0}, {0, 270, 0}},
      {"forward", {1, 0, 0}, {0, 0, 0}},
      {"up and forward", {1, 0, 1}, {-45, 0, 0}},
      {"down and forward", {1, 0, -1}, {-315, 0, 0}},
  };
  for (const VecCase &c : cases) {
    vec3_t a;
    vectoangles(c.in, a);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], c.want[i], 1e-3) << c.what << " component " << i;
  }
}

TEST(Math, AnglesGiveForwardLeftUpAndBack) {
  // The angles are pitch, yaw and roll in degrees. The second axis points left, not right: at yaw
  // 90 forward is +y and left is -x.
  const struct {
    vec3_t angles;
    vec3_t forward, left, up;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
      {{0, 90, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
      {{90, 0, 0}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},  // positive pitch looks down
      {{0, 0, 90}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
  };
  for (const auto &c : cases) {
    vec3_t axis[3];
    AnglesToAxis(c.angles, axis);
    for (int i = 0; i < 3; i++) {
      EXPECT_NEAR(axis[0][i], c.forward[i], 1e-6);
      EXPECT_NEAR(axis[1][i], c.left[i], 1e-6);
      EXPECT_NEAR(axis[2][i], c.up[i], 1e-6);
    }
  }
  vec3_t axis[3], back;
  // All three angles are nonzero, so each one has to be recovered from an axis set that mixes
  // them.
  AnglesToAxis(tv(-30, 45, 20), axis);
  AxisToAngles(axis, back);
  EXPECT_NEAR(back[0], -30, 1e-3);
  EXPECT_NEAR(back[1], 45, 1e-3);
  EXPECT_NEAR(back[2], 20, 1e-3);
}

TEST(Math, BytedirsAreUnitAndRoundTrip) {
  for (int b = 0; b < NUMVERTEXNORMALS; b++) {
    EXPECT_NEAR(VectorLength(bytedirs[b]), 1.0, 1e-5) << b;
    vec3_t d;
    ByteToDir(b, d);
    // An exact round trip also means that no two table entries are equal, since only one of them
    // could get its own index back.
    EXPECT_EQ(DirToByte(d), b);
  }
  EXPECT_NEAR(bytedirs[0][0], -0.525731, 1e-6);
  EXPECT_NEAR(bytedirs[161][1], -0.587785, 1e-6);
  // Starts nonzero so that the check shows index 162, one past the last entry, clearing the
  // vector.
  vec3_t d = {1, 1, 1};
  ByteToDir(162, d);
  EXPECT_TRUE(VectorCompare(d, vec3_origin));
  ByteToDir(-1, d);
  EXPECT_TRUE(VectorCompare(d, vec3_origin));
}

TEST(Math, BoxOnPlaneSideAndBoundsTouchingCountAsInside) {
  vec3_t mins = {0, 0, 0}, maxs = {10, 10, 10};
  // The answer is 1 for in front, 2 for behind and 3 for both. With the normal (0.6, 0.8, 0) the
  // box corners project to 0 through 14, so -1 leaves the box in front and 15 leaves it behind;
  // with (0.6, -0.8, 0) they span -8 to 6, and 0 cuts through.
  struct {
    const char *what;
    vec3_t normal;
    float dist;
    int want;
  } cases[] = {
      {"axial plane on the min face", {1, 0, 0}, 0, 1},
      {"axial plane on the max face", {1, 0, 0}, 10, 2},
      {"axial plane through the box", {0, 0, 1}, 5, 3},
      {"sloped plane in front", {0.6f, 0.8f, 0}, -1, 1},
      {"sloped plane behind", {0.6f, 0.8f, 0}, 15, 2},
      {"sloped plane through", {0.6f, -0.8f, 0}, 0, 3},
  };
  for (auto &c : cases) {
    cplane_t p = {};
    VectorCopy(c.normal, p.normal);
    p.dist = c.dist;
    p.type = c.normal[0] == 1 ? 0 : c.normal[2] == 1 ? 2 : PLANE_NON_AXIAL;
    // Derived from the normal, so it must follow the copy above and come before BoxOnPlaneSide.
    SetPlaneSignbits(&p);
    EXPECT_EQ(BoxOnPlaneSide(mins, maxs, &p), c.want) << c.what;
  }
  EXPECT_TRUE(BoundsIntersect(mins, maxs, tv(10, 0, 0), tv(20, 10, 10)));
  EXPECT_FALSE(BoundsIntersect(mins, maxs, tv(10.01f, 0, 0), tv(20, 10, 10)));
  EXPECT_TRUE(PointInBounds(tv(10, 0, 5), mins, maxs));
  // The corner (10, 10, 10) is about 3.46 away, more than the radius 2, yet the point lies on the
  // box grown by 2 on each side.
  EXPECT_TRUE(BoundsIntersectSphere(mins, maxs, tv(12, 12, 12), 2));  // a cube test, not a sphere test
  vec3_t bmin, bmax;
  // Cleared bounds are inside out, so the first point added becomes both minimum and maximum.
  ClearBounds(bmin, bmax);
  EXPECT_EQ(bmin[0], 99999.0f);
  EXPECT_EQ(bmax[2], -99999.0f);
  AddPointToBounds(tv(1, -2, 3), bmin, bmax);
  AddPointToBounds(tv(-1, 2, 0), bmin, bmax);
  EXPECT_TRUE(VectorCompare(bmin, tv(-1, -2, 0)));
  EXPECT_TRUE(VectorCompare(bmax, tv(1, 2, 3)));
}

TEST(Math, PlanesFromPointsAndIntersections) {
  vec4_t plane;
  EXPECT_FALSE(PlaneFromPoints(plane, tv(0, 0, 0), tv(1, 1, 1), tv(2, 2, 2)));
  // With c - a = (0, 1, 0) and b - a = (1, 0, 0) the normal is (0, 0, -1), and its product with a
  // gives the distance -5. The points of the check before lie on one line and have no normal.
  ASSERT_TRUE(PlaneFromPoints(plane, tv(0, 0, 5), tv(1, 0, 5), tv(0, 1, 5)));
  EXPECT_NEAR(plane[2], -1, 1e-6);  // (c - a) x (b - a)
  EXPECT_NEAR(plane[3], -5, 1e-6);
  ASSERT_TRUE(PlaneFromPointsOrder(plane, tv(0, 0, 5), tv(1, 0, 5), tv(0, 1, 5), brfalse));
  EXPECT_NEAR(plane[2], 1, 1e-6);

  // The normal of py has length 2, so the expected y is 4 and not 2. px and px2 are parallel and
  // never meet.
  vec4_t px = {1, 0, 0, 1}, py = {0, 2, 0, 4}, pz = {0, 0, 1, 3}, px2 = {1, 0, 0, 7};
  vec3_t out;
  ASSERT_TRUE(PlanesGetIntersectionPoint(px, py, pz, out));
  // the second plane's normal is normalised but its distance is used as given
  EXPECT_NEAR(out[0], 1, 1e-5);
  EXPECT_NEAR(out[1], 4, 1e-5);
  EXPECT_NEAR(out[2], 3, 1e-5);
  // A stale value, to show that failure clears the output.
  out[0] = 9;
  EXPECT_FALSE(PlanesGetIntersectionPoint(px, px2, pz, out));
  EXPECT_TRUE(VectorCompare(out, vec3_origin));

  vec4_t n = {0, 3, 4, 10};
  EXPECT_NEAR(PlaneNormalize(n), 5, 1e-6);
  EXPECT_NEAR(n[3], 2, 1e-6);
  // A zero normal cannot be scaled: the length 0 is returned and the distance stays 7.
  vec4_t zero = {0, 0, 0, 7};
  EXPECT_EQ(PlaneNormalize(zero), 0);
  EXPECT_EQ(zero[3], 7);

  vec3_t hit;
  PlaneIntersectRay(tv(0, 0, 10), tv(0, 0, -7), pz, hit);
  EXPECT_NEAR(hit[2], 3, 1e-5);
}

TEST(Math, SegmentDistancesAndProjections) {
  // These receive the positions of the closest points as fractions of the first and second
  // segment; the crossing case meets at both midpoints, 0.5.
  float s, t;
  // parallel segments: the distance of their lines, s = 0
  float d = DistanceBetweenLineSegmentsSquared(tv(0, 0, 0), tv(10, 0, 0), tv(-2, 3, 0), tv(8, 3, 0), &s, &t);
  EXPECT_NEAR(d, 9, 1e-4);
  EXPECT_EQ(s, 0);
  // crossing segments one unit apart
  d = DistanceBetweenLineSegmentsSquared(tv(-5, 0, 0), tv(5, 0, 0), tv(0, -5, 1), tv(0, 5, 1), &s, &t);
  EXPECT_NEAR(d, 1, 1e-4);
  EXPECT_NEAR(s, 0.5, 1e-5);
  EXPECT_NEAR(t, 0.5, 1e-5);

  vec3_t proj;
  ProjectPointOntoVectorBounded(tv(20, 5, 0), tv(0, 0, 0), tv(10, 0, 0), proj);
  EXPECT_TRUE(VectorCompare(proj, tv(10, 0, 0)));
  // The first function stops at the segment's end: from (-3, 4) to (0, 0) is 9 + 16 = 25. The
  // second measures to the endless line, leaving 4 * 4 = 16.
  EXPECT_NEAR(DistanceFromLineSquared(tv(-3, 4, 0), tv(0, 0, 0), tv(10, 0, 0)), 25, 1e-4);
  EXPECT_NEAR(DistanceFromVectorSquared(tv(-3, 4, 0), tv(0, 0, 0), tv(10, 0, 0)), 16, 1e-4);

  vec3_t perp;
  PerpendicularVector(perp, tv(0, 0, 1));
  EXPECT_NEAR(DotProduct(perp, tv(0, 0, 1)), 0, 1e-6);
  EXPECT_NEAR(VectorLength(perp), 1, 1e-6);

  vec3_t rot;
  RotatePointAroundVector(rot, tv(0, 0, 2), tv(1, 0, 0), 90);  // counter-clockwise from the tip
  EXPECT_NEAR(rot[1], 1, 1e-6);
  // A zero axis gives no rotation, and the point comes back unchanged.
  RotatePointAroundVector(rot, tv(0, 0, 0), tv(1, 2, 3), 90);
  EXPECT_TRUE(VectorCompare(rot, tv(1, 2, 3)));

  vec3_t v = {3, 4, 0};
  VectorNormalizeFast(v);
  // The tolerance is wider here because the fast version only approximates the length.
  EXPECT_NEAR(VectorLength(v), 1, 2e-3);
  vec3_t z = {0, 0, 0};
  EXPECT_EQ(VectorNormalize(z), 0);
  EXPECT_TRUE(VectorCompare(z, vec3_origin));
}

}  // namespace
