// matrix_test.cpp: matrices, quaternions and projections: layout, products,
// inverses, angle round trips and the projections' mappings.
#include "br_test.h"

#include <math.h>

namespace {

// Tolerance used where a test gives none. Several tests pass 0 instead, which demands exact
// equality, and those that go through angles pass a looser value.
constexpr float kEps = 1e-4f;

// Reads three elements through a plain pointer, so it also takes a vec4_t: the plane tests check a
// normal this way and compare the distance in element 3 separately.
void ExpectVec3(const vec_t *got, float x, float y, float z, float eps = kEps) {
  EXPECT_NEAR(got[0], x, eps);
  EXPECT_NEAR(got[1], y, eps);
  EXPECT_NEAR(got[2], z, eps);
}

void ExpectMatrixNear(const matrix_t a, const matrix_t b, float eps = kEps) {
  for (int i = 0; i < 16; i++) EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
}

// A projection's image of a point, divided by w.
void Project(const matrix_t m, const vec3_t p, vec3_t out) {
  // With w = 1 the translation takes part in the product. The divide below needs a nonzero o[3],
  // so a perspective case must not pass a point at the eye's own depth.
  vec4_t in = {p[0], p[1], p[2], 1}, o;
  MatrixTransform4(m, in, o);
  for (int i = 0; i < 3; i++) out[i] = o[i] / o[3];
}

}  // namespace

TEST(MatrixLayout, TranslationLivesInElementsTwelveToFourteen) {
  matrix_t m;
  MatrixSetupTranslation(m, 1, 2, 3);
  EXPECT_EQ(m[12], 1);
  EXPECT_EQ(m[13], 2);
  EXPECT_EQ(m[14], 3);
  vec3_t origin = {0, 0, 0}, out;
  MatrixTransformPoint(m, origin, out);
  ExpectVec3(out, 1, 2, 3);
  // A normal ignores the translation.
  vec3_t n = {0, 0, 1};
  // Had the translation been added, (0, 0, 1) would come out as (1, 2, 4).
  MatrixTransformNormal(m, n, out);
  ExpectVec3(out, 0, 0, 1);
}

// A quarter turn carries y to z, z to x and x to y about the x, y and z axes in turn. The input is
// never the axis of rotation, so a reversed sense of rotation would flip the sign of the result
// and fail.
TEST(MatrixLayout, ElementRotationsTurnTheAxes) {
  struct Case {
    void (*setup)(matrix_t, vec_t);
    vec3_t in, out;
  } cases[] = {
      {MatrixSetupXRotation, {0, 1, 0}, {0, 0, 1}},
      {MatrixSetupYRotation, {0, 0, 1}, {1, 0, 0}},
      {MatrixSetupZRotation, {1, 0, 0}, {0, 1, 0}},
  };
  for (const Case &c : cases) {
    matrix_t m;
    c.setup(m, 90);
    vec3_t out;
    MatrixTransformNormal(m, c.in, out);
    ExpectVec3(out, c.out[0], c.out[1], c.out[2]);
  }
}

TEST(MatrixLayout, SetupShearAndCompare) {
  matrix_t m, id;
  MatrixSetupShear(m, 2, 3);
  EXPECT_EQ(m[4], 2);
  EXPECT_EQ(m[1], 3);
  MatrixIdentity(id);
  EXPECT_FALSE(MatrixCompare(m, id));
  // Undoing just these two elements must give back the identity, which shows that the shear wrote
  // nothing else that differs from it.
  m[4] = 0;
  m[1] = 0;
  EXPECT_TRUE(MatrixCompare(m, id));
  EXPECT_TRUE(MatrixCompare(matrixIdentity, id));
}

TEST(MatrixProducts, IdentityAndOrderOfApplication) {
  matrix_t a, out;
  MatrixFromAngles(a, 10, 20, 30);
  a[12] = 4;
  MatrixMultiply(a, matrixIdentity, out);
  // Exact, because multiplying by the identity only multiplies by 1 and adds zeros, so nothing is
  // rounded.
  ExpectMatrixNear(out, a, 0);

  // translation * scale applies the scale first.
  matrix_t t, s, ts;
  MatrixSetupTranslation(t, 10, 0, 0);
  MatrixSetupScale(s, 2, 2, 2);
  MatrixMultiply(t, s, ts);
  vec3_t p = {1, 1, 1}, o;
  MatrixTransformPoint(ts, p, o);
  // Scaling first gives x = 1 * 2 + 10 = 12. The other order would give (1 + 10) * 2 = 22.
  ExpectVec3(o, 12, 2, 2);
}

// Checks that an in-place call equals base * other, with the new transform on the right, so it
// acts on a point before base does. The base has both a rotation and a translation, so that a
// swapped order or a neglected last column shows up in the result.
TEST(MatrixProducts, InPlaceFormsMatchTheFullProduct) {
  matrix_t base;
  MatrixFromAngles(base, 15, -40, 5);
  base[12] = 1;
  base[13] = -2;
  base[14] = 3;
  struct Case {
    const char *name;
    // The lambdas capture nothing, which lets them convert to these plain function pointers and
    // hides the differing argument lists from the loop.
    void (*apply)(matrix_t m);
    void (*build)(matrix_t m);
  } cases[] = {
      {"scale", [](matrix_t m) { MatrixMultiplyScale(m, 2, 3, 4); },
       [](matrix_t m) { MatrixSetupScale(m, 2, 3, 4); }},
      {"translation", [](matrix_t m) { MatrixMultiplyTranslation(m, 5, 6, 7); },
       [](matrix_t m) { MatrixSetupTranslation(m, 5, 6, 7); }},
      {"shear", [](matrix_t m) { MatrixMultiplyShear(m, 0.5f, 0.25f); },
       [](matrix_t m) { MatrixSetupShear(m, 0.5f, 0.25f); }},
      {"z rotation", [](matrix_t m) { MatrixMultiplyZRotation(m, 33); },
       [](matrix_t m) { MatrixSetupZRotation(m, 33); }},
      {"rotation", [](matrix_t m) { MatrixMultiplyRotation(m, 12, 34, 56); },
       [](matrix_t m) { MatrixFromAngles(m, 12, 34, 56); }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    matrix_t inPlace, other, expected;
    // A fresh copy for each case, since apply overwrites its matrix and base is still needed for
    // the expected product.
    MatrixCopy(base, inPlace);
    c.apply(inPlace);
    c.build(other);
    MatrixMultiply(base, other, expected);
    ExpectMatrixNear(inPlace, expected);
  }
}

TEST(MatrixAngles, FromAnglesFollowsTheAxisConvention) {
  matrix_t m;
  // The angles are in degrees, in the order pitch, yaw, roll. A yaw of 90 turns forward (+x) to
  // the left (+y).
  MatrixFromAngles(m, 0, 90, 0);
  vec3_t x = {1, 0, 0}, out;
  MatrixTransformNormal(m, x, out);
  ExpectVec3(out, 0, 1, 0);
  // Positive pitch looks down.
  MatrixFromAngles(m, 90, 0, 0);
  MatrixTransformNormal(m, x, out);
  ExpectVec3(out, 0, 0, -1);
  vec3_t f, l, u, r;
  MatrixFromAngles(m, 10, 20, 30);
  // A null pointer skips a vector that is not wanted. Between them the two calls deliver forward,
  // left, right and up, and right must be the exact negation of left.
  MatrixToVectorsFLU(m, f, l, nullptr);
  MatrixToVectorsFRU(m, nullptr, r, u);
  ExpectVec3(r, -l[0], -l[1], -l[2], 0);
  matrix_t back;
  MatrixFromVectorsFRU(back, f, r, u);
  // Exact, since turning right back into left is a mere change of sign, which loses no bits.
  ExpectMatrixNear(back, m, 0);
}

// The pitches stay within -90..90 because a rotation can be written with other angle triples
// beyond that, and the comparison with the input angles would then fail for a correct result. The
// case with pitch 89 comes close to the pole without reaching it.
TEST(MatrixAngles, ToAnglesRoundTrips) {
  const float cases[][3] = {{10, 20, 30}, {-45, 170, -60}, {0, -90, 0}, {89, 0, 10}, {-30, 179, 179}};
  for (const auto &a : cases) {
    matrix_t m;
    MatrixFromAngles(m, a[0], a[1], a[2]);
    vec3_t got;
    MatrixToAngles(m, got);
    ExpectVec3(got, a[0], a[1], a[2], 1e-2f);
  }
  // Straight down: roll folds into yaw and comes back as 0.
  matrix_t m;
  // At pitch 90, yaw and roll turn about the same line, so only their combination can be
  // recovered. The returned yaw is therefore not compared with the input of 0; the matrix rebuilt
  // from the returned angles is compared instead.
  MatrixFromAngles(m, 90, 0, 30);
  vec3_t got;
  MatrixToAngles(m, got);
  EXPECT_NEAR(got[0], 90, 1e-2f);
  EXPECT_EQ(got[2], 0);
  matrix_t again;
  MatrixFromAngles(again, got[0], got[1], got[2]);
  ExpectMatrixNear(again, m, 1e-3f);
}

TEST(MatrixInverse, AffineInverseUndoesARigidTransform) {
  matrix_t m, inv, prod;
  vec3_t origin = {3, -4, 5};
  matrix_t rot;
  MatrixFromAngles(rot, 25, 60, -15);
  // The transform rotates first and then moves by origin, so its inverse has to take the move back
  // before it turns back. The product with m covers both parts at once.
  MatrixSetupTransformFromRotation(m, rot, origin);
  MatrixAffineInverse(m, inv);
  MatrixMultiply(inv, m, prod);
  ExpectMatrixNear(prod, matrixIdentity);
}

TEST(MatrixInverse, GeneralInverseAndSingularMatrix) {
  matrix_t m = {2, 0, 1, 0, 1, 3, 0, 0, 0, 1, 4, 0, 5, -2, 1, 1};
  matrix_t orig, prod;
  // MatrixInverse works in place, so the original is kept for the product below.
  MatrixCopy(m, orig);
  // The return value tells of failure: false means that the matrix was inverted. The determinant
  // here is 25, and the columns are neither of unit length nor perpendicular, so transposing the
  // 3x3 part would not do.
  EXPECT_FALSE(MatrixInverse(m));
  MatrixMultiply(orig, m, prod);
  ExpectMatrixNear(prod, matrixIdentity);

  // A zero determinant reports brtrue and leaves the matrix alone.
  matrix_t singular = {1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 1, 1, 1, 1, 1};
  matrix_t copy;
  MatrixCopy(singular, copy);
  // Elements 4 to 7 are twice elements 0 to 3, so the determinant is 0.
  EXPECT_TRUE(MatrixInverse(singular));
  EXPECT_TRUE(MatrixCompare(singular, copy));
}

TEST(MatrixPlanes, ReflectionAndPlaneTransform) {
  matrix_t m;
  vec4_t plane = {0, 0, 2, 10};  // z = 5, unnormalised
  // The plane is the set of points with normal * p = dist, here 2z = 10. The normal's length of 2
  // has to be divided out to get z = 5. The point at 7 lies 2 above it and lands 2 below, at 3.
  MatrixPlaneReflection(m, plane);
  vec3_t p = {0, 0, 7}, out;
  MatrixTransformPoint(m, p, out);
  ExpectVec3(out, 0, 0, 3);
  // A zero normal gives no direction to reflect in and no length to divide by. The result is the
  // identity, written over the reflection that m still holds.
  vec4_t zero = {0, 0, 0, 4};
  MatrixPlaneReflection(m, zero);
  ExpectMatrixNear(m, matrixIdentity, 0);

  // A rigid move carries the plane z = 5 along with its points.
  matrix_t t;
  MatrixSetupTranslation(t, 0, 0, 2);
  vec4_t pl = {0, 0, 1, 5}, moved;
  MatrixTransformPlane(t, pl, moved);
  ExpectVec3(moved, 0, 0, 1);
  // The normal is unchanged and the distance grows by the move along it: 5 + 2 = 7.
  EXPECT_NEAR(moved[3], 7, kEps);
  // This form writes its result back into pl, so it must come after the call above that still
  // reads the old plane.
  MatrixTransformPlane2(t, pl);
  EXPECT_NEAR(pl[3], 7, kEps);
}

TEST(MatrixPlanes, FromPlanesPutsTheFrustumPlanesInItsRows) {
  // The box -1..1 as six inward planes (normal, dist).
  vec4_t left = {1, 0, 0, -1}, right = {-1, 0, 0, -1}, bottom = {0, 1, 0, -1}, top = {0, -1, 0, -1};
  vec4_t nearP = {0, 0, 1, -1}, farP = {0, 0, -1, -1};
  matrix_t m;
  // A point is inside where normal * p >= dist, so left means x >= -1 and right means -x >= -1.
  // From these, m[0] = (-1 - 1) / 2 = -1 and m[15] = -(-1 + -1) / 2 = 1.
  MatrixFromPlanes(m, left, right, bottom, top, nearP, farP);
  EXPECT_FLOAT_EQ(m[0], -1);   // (right - left).x / 2
  EXPECT_FLOAT_EQ(m[12], 0);   // (left.dist - right.dist) / 2
  EXPECT_FLOAT_EQ(m[5], -1);
  EXPECT_FLOAT_EQ(m[10], -1);
  EXPECT_FLOAT_EQ(m[3], 0);
  EXPECT_FLOAT_EQ(m[15], 1);   // -(left.dist + right.dist) / 2
}

TEST(MatrixProjections, BoxMappings) {
  vec3_t mins = {-3, -2, -1}, maxs = {5, 4, 7}, out;
  matrix_t m;
  // Crop sends x and y to -1..1 but z to 0..1. The box is off centre so that both scale and offset
  // matter: x spans 8, giving scale 0.25 and offset -0.25, so -3 becomes -1 and 5 becomes 1.
  MatrixCrop(m, mins, maxs);
  MatrixTransformPoint(m, mins, out);
  ExpectVec3(out, -1, -1, 0);
  MatrixTransformPoint(m, maxs, out);
  ExpectVec3(out, 1, 1, 1);
  // Same box and the same x and y, but here z also goes to -1..1.
  MatrixScaleTranslateToUnitCube(m, mins, maxs);
  MatrixTransformPoint(m, mins, out);
  ExpectVec3(out, -1, -1, -1);
  MatrixTransformPoint(m, maxs, out);
  ExpectVec3(out, 1, 1, 1);
}

TEST(MatrixProjections, NearAndFarLandOnTheirDepths) {
  // Each projection with the depth its near and far corners must reach.
  const float l = -2, r = 2, b = -1, t = 1, n = 1, f = 10;
  struct Case {
    const char *name;
    // Left zeroed in the table and filled by index below, so the order of the rows has to match
    // the order of the setup calls.
    matrix_t m;
    float nearZ, farZ;  // eye-space z of the planes
    float nearDepth, farDepth;
  } cases[] = {
      {"perspective", {}, -n, -f, -1, 1},
      {"perspective RH", {}, -n, -f, 0, 1},
      {"perspective LH", {}, n, f, 0, 1},
      {"orthogonal", {}, -n, -f, -1, 1},
      {"orthogonal RH", {}, -n, -f, 0, 1},
      {"orthogonal LH", {}, n, f, 0, 1},
  };
  MatrixPerspectiveProjection(cases[0].m, l, r, b, t, n, f);
  MatrixPerspectiveProjectionRH(cases[1].m, l, r, b, t, n, f);
  MatrixPerspectiveProjectionLH(cases[2].m, l, r, b, t, n, f);
  MatrixOrthogonalProjection(cases[3].m, l, r, b, t, n, f);
  MatrixOrthogonalProjectionRH(cases[4].m, l, r, b, t, n, f);
  MatrixOrthogonalProjectionLH(cases[5].m, l, r, b, t, n, f);
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The case's name selects the test points, so a renamed or added orthogonal case has to keep
    // that word.
    bool ortho = strstr(c.name, "orthogonal") != nullptr;
    // A perspective view widens with distance, so its far corner is the near one times f / n: (2,
    // 1) becomes (20, 10), and the divide by w brings it back to (1, 1). An orthogonal view keeps
    // (2, 1) at both depths.
    vec3_t pn = {r, t, c.nearZ}, pf = {ortho ? r : r * f / n, ortho ? t : t * f / n, c.farZ}, out;
    Project(c.m, pn, out);
    ExpectVec3(out, 1, 1, c.nearDepth);
    Project(c.m, pf, out);
    ExpectVec3(out, 1, 1, c.farDepth);
  }
}

TEST(MatrixProjections, FieldOfViewForms) {
  matrix_t m;
  // Half of 90 degrees has tangent 1, so the edge of the view is as far to the side as the point
  // is deep: 1 at the near plane and 100 at the far one.
  MatrixPerspectiveProjectionFovXYRH(m, 90, 90, 1, 100);
  vec3_t edge = {1, 1, -1}, out;
  Project(m, edge, out);
  ExpectVec3(out, 1, 1, 0);
  vec3_t far = {100, 100, -100};
  Project(m, far, out);
  ExpectVec3(out, 1, 1, 1, 1e-3f);

  MatrixPerspectiveProjectionFovXYLH(m, 90, 90, 1, 100);
  vec3_t edgeLH = {1, 1, 1};
  Project(m, edgeLH, out);
  ExpectVec3(out, 1, 1, 0);

  // These three elements give clip z = -z - 4 and w = -z. The near plane at z = -2 gets depth -2 /
  // 2 = -1, and the depth approaches 1 with growing distance, whereas the finite RH form above
  // starts at 0.
  MatrixPerspectiveProjectionFovXYInfiniteRH(m, 90, 90, 2);
  EXPECT_EQ(m[10], -1);
  EXPECT_EQ(m[11], -1);
  EXPECT_EQ(m[14], -4);

  // The x scale of 1 and the y scale of 2 mean that at distance 1 the view reaches 1 to the side
  // but 0.5 upward: the 90 degrees span the width, and the aspect of 2 narrows the height.
  MatrixPerspectiveProjectionFovYAspectLH(m, 90, 2, 1, 100);
  EXPECT_NEAR(m[0], 1, kEps);
  EXPECT_NEAR(m[5], 2, kEps);
}

TEST(MatrixProjections, LookAtPutsTheTargetAheadOnTheAxis) {
  vec3_t eye = {10, 0, 0}, dir = {-1, 0, 0}, up = {0, 0, 1};
  vec3_t target = {5, 0, 0}, above = {10, 0, 3}, out;
  matrix_t m;
  // The third argument is a direction, not a point to look at. The target lies 5 ahead of the eye,
  // and the point 3 above the eye must land on +y, the up axis of eye space.
  MatrixLookAtRH(m, eye, dir, up);
  MatrixTransformPoint(m, target, out);
  ExpectVec3(out, 0, 0, -5);  // ahead is -z, right-handed
  MatrixTransformPoint(m, above, out);
  ExpectVec3(out, 0, 3, 0);
  MatrixLookAtLH(m, eye, dir, up);
  MatrixTransformPoint(m, target, out);
  ExpectVec3(out, 0, 0, 5);
}

TEST(Quaternions, IdentityAndMatrixRoundTrips) {
  quat_t q;
  QuatFromMatrix(q, matrixIdentity);
  EXPECT_EQ(q[0], 0);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 0);
  EXPECT_EQ(q[3], 1);
  vec3_t angles;
  QuatToAngles(quatIdentity, angles);
  ExpectVec3(angles, 0, 0, 0, 0);

  // Cases reaching each branch of the trace method.
  const float cases[][3] = {{10, 20, 30}, {0, 180, 0}, {0, 0, 180}, {180, 90, 0}, {-60, -120, 45}, {89, 45, 0}};
  // A yaw of 180 gives the diagonal (-1, -1, 1) and a roll of 180 gives (1, -1, -1). The trace is
  // negative in both, but a different element is the largest.
  for (const auto &a : cases) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    matrix_t m, back;
    MatrixFromAngles(m, a[0], a[1], a[2]);
    QuatFromAngles(q, a[0], a[1], a[2]);
    // QuatNormalize returns the length it found, so this checks that the quaternion came out as a
    // unit one and normalises it for the steps below.
    EXPECT_NEAR(QuatNormalize(q), 1, 1e-3f);
    // Compared as matrices, because q and -q stand for the same rotation and several angle triples
    // can describe one matrix.
    MatrixFromQuat(back, q);
    ExpectMatrixNear(back, m, 1e-3f);
    vec3_t p = {1, 2, 3}, viaMatrix, viaQuat;
    MatrixTransformNormal(m, p, viaMatrix);
    QuatTransformVector(q, p, viaQuat);
    ExpectVec3(viaQuat, viaMatrix[0], viaMatrix[1], viaMatrix[2], 1e-3f);
  }
  QuatFromAngles(q, 10, 20, 30);
  QuatToAngles(q, angles);
  ExpectVec3(angles, 10, 20, 30, 1e-2f);
}

TEST(Quaternions, VectorsAxisAndTransform) {
  quat_t q;
  QuatFromAngles(q, 20, 40, 60);
  vec3_t f, l, u, f2, r, u2, axis[3];
  QuatToVectorsFLU(q, f, l, u);
  QuatToVectorsFRU(q, f2, r, u2);
  ExpectVec3(r, -l[0], -l[1], -l[2], 0);
  ExpectVec3(f2, f[0], f[1], f[2], 0);
  QuatToAxis(q, axis);
  // Axis 1 is left, not right, as in the FLU form.
  ExpectVec3(axis[1], l[0], l[1], l[2], 0);
  QuatToVectorsFLU(q, nullptr, nullptr, u2);
  ExpectVec3(u2, u[0], u[1], u[2], 0);

  matrix_t m;
  vec3_t origin = {7, 8, 9}, zero = {0, 0, 0}, out;
  MatrixSetupTransformFromQuat(m, q, origin);
  MatrixTransformPoint(m, zero, out);
  ExpectVec3(out, 7, 8, 9);
}

TEST(Quaternions, NormalizeKeepsAZeroQuaternion) {
  quat_t q = {0, 0, 0, 0};
  // The length of 0 is returned and no division takes place, so the components stay 0 instead of
  // becoming NaN.
  EXPECT_EQ(QuatNormalize(q), 0);
  EXPECT_EQ(q[3], 0);
  quat_t s = {0, 0, 3, 4};
  EXPECT_FLOAT_EQ(QuatNormalize(s), 5);
  EXPECT_FLOAT_EQ(s[2], 0.6f);
  EXPECT_FLOAT_EQ(s[3], 0.8f);
}

TEST(Quaternions, SlerpEndsArcsAndHalfway) {
  quat_t from, to, out;
  QuatFromAngles(from, 0, 10, 0);
  QuatFromAngles(to, 0, 70, 0);
  // Fractions outside 0..1 return an end unchanged, hence the exact comparison. Extrapolating
  // would give yaw -20 here and yaw 100 for 1.5.
  QuatSlerp(from, to, -0.5f, out);
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], from[i]);
  QuatSlerp(from, to, 1.5f, out);
  for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], to[i]);
  QuatSlerp(from, to, 0.5f, out);
  vec3_t angles;
  QuatToAngles(out, angles);
  ExpectVec3(angles, 0, 40, 0, 1e-2f);

  // q and -q are the same rotation: halfway is q itself.
  quat_t neg = {-from[0], -from[1], -from[2], -from[3]};
  // The dot product of the two is -1. Unless one sign is flipped first, the halves would cancel
  // out to zero. The sign of from is the one that is kept.
  QuatSlerp(from, neg, 0.5f, out);
  for (int i = 0; i < 4; i++) EXPECT_NEAR(out[i], from[i], kEps);
  // The shorter arc also when the target is given negated.
  quat_t negTo = {-to[0], -to[1], -to[2], -to[3]};
  // Without the flip the path would run the long way round, 300 degrees, and its middle would be
  // yaw -140 instead of 40.
  QuatSlerp(from, negTo, 0.5f, out);
  QuatToAngles(out, angles);
  ExpectVec3(angles, 0, 40, 0, 1e-2f);
}

TEST(Quaternions, ProductsComposeRotations) {
  quat_t a, b, ab;
  QuatFromAngles(a, 0, 90, 0);
  QuatFromAngles(b, 90, 0, 0);
  // The order shows in the result: b pitches x down to (0, 0, -1), which a's yaw leaves alone.
  // With a first, x would become (0, 1, 0) and b would leave that alone.
  QuatMultiply1(a, b, ab);
  // b first, then a.
  vec3_t x = {1, 0, 0}, tmp, expected, got;
  QuatTransformVector(b, x, tmp);
  QuatTransformVector(a, tmp, expected);
  QuatTransformVector(ab, x, got);
  ExpectVec3(got, expected[0], expected[1], expected[2]);
  quat_t inPlace = {a[0], a[1], a[2], a[3]};
  // Stores the product in its first argument, so it works on a copy and a stays intact.
  QuatMultiply0(inPlace, b);
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(inPlace[i], ab[i]);

  // The other three product forms, on one pair of distinct values.
  const quat_t qa = {1, 2, 3, 4}, qb = {5, 6, 7, 8};
  // The wanted values spell out the sign and pairing of each term, so a mismatch can be traced to
  // one product. For QuatMultiply2 they come to 60, 0, 8 and 36. Whole numbers this small are
  // exact in a float, which allows the test for equality.
  struct Case {
    void (*fn)(const quat_t, const quat_t, quat_t);
    quat_t want;
  } cases[] = {
      {QuatMultiply2, {1 * 8 + 2 * 7 + 4 * 5 + 3 * 6, 1 * 7 + 4 * 6 - 3 * 5 - 2 * 8, 4 * 7 - 3 * 8 - 1 * 6 + 2 * 5,
                       4 * 8 - 1 * 5 - 2 * 6 + 3 * 7}},
      {QuatMultiply3, {1 * 8 + 2 * 7 + 4 * 5 + 3 * 6, 2 * 8 - 4 * 6 + 1 * 7 - 3 * 5, 3 * 8 - 4 * 7 + 2 * 5 - 1 * 6,
                       3 * 7 - 4 * 8 + 1 * 5 - 2 * 6}},
      {QuatMultiply4, {4 * 5 - 1 * 8 - 2 * 7 - 3 * 6, 3 * 5 - 4 * 6 - 1 * 7 - 2 * 8, -4 * 7 - 2 * 5 + 1 * 6 - 3 * 8,
                       -4 * 8 - 1 * 5 + 2 * 6 - 3 * 7}},
  };
  for (const Case &c : cases) {
    quat_t out;
    c.fn(qa, qb, out);
    for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.want[i]) << "component " << i;
  }
}

TEST(MatrixLayout, VectorsAndTransposeFill) {
  vec3_t f = {1, 2, 3}, l = {4, 5, 6}, u = {7, 8, 9}, o = {10, 11, 12};
  matrix_t m, t;
  // The vectors fill elements 0-2, 4-6, 8-10 and 12-14 in the order given, and the fourth element
  // of each group is 0, 0, 0, 1.
  MatrixSetupTransformFromVectorsFLU(m, f, l, u, o);
  const matrix_t want = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
  EXPECT_TRUE(MatrixCompare(m, want));
  vec3_t r = {-4, -5, -6};
  MatrixSetupTransformFromVectorsFRU(t, f, r, u, o);
  EXPECT_TRUE(MatrixCompare(t, want));
  // Element 4 * i + j moves to 4 * j + i: the 10 from m[12] arrives in t[3] and the 4 from m[4] in
  // t[1].
  MatrixTranspose(m, t);
  EXPECT_EQ(t[3], 10);
  EXPECT_EQ(t[12], 0);
  EXPECT_EQ(t[1], 4);
  MatrixClear(t);
  for (int i = 0; i < 16; i++) EXPECT_EQ(t[i], 0);
}
