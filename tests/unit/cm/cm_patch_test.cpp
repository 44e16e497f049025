// cm_patch_test.cpp: curved patches and triangle soups turned into facets,
// traces against them, their refusals, and the winding library; every
// expected value is worked out by hand in the comments.
#include "cm_fixture.h"

#include <math.h>

using namespace cmtest;
using bspgen::Map;

namespace {

const cSurfaceCollide_t *OnlySurface(void) {
  for (int i = 0; i < cm.numSurfaces; i++)
    if (cm.surfaces[i] && cm.surfaces[i]->sc) return cm.surfaces[i]->sc;
  return nullptr;
}

trace_t Point(float sx, float sy, float sz, float ex, float ey, float ez) {
  vec3_t s = {sx, sy, sz}, e = {ex, ey, ez};
  return Box(s, e, nullptr, nullptr);
}

// ---- patches
TEST(CmPatch, FlatPatchIsOneFacetAndBehavesLikeItsPlane) {
  ASSERT_EQ(Load(bspgen::PatchFlatMap()), "");
  const cSurfaceCollide_t *sc = OnlySurface();
  ASSERT_NE(sc, nullptr);
  // 3 x 3 collapses to 2 x 2: one facet, four edge borders and the opposite
  // plane; every bevel candidate equals a border or the surface plane
  ASSERT_EQ(sc->numFacets, 1);
  EXPECT_EQ(sc->facets[0].numBorders, 5);
  EXPECT_EQ(sc->facets[0].borderPlanes[4], sc->facets[0].surfacePlane);
  const float *surface = sc->planes[sc->facets[0].surfacePlane].plane;
  EXPECT_EQ(surface[2], 1);
  EXPECT_EQ(surface[3], 0);
  EXPECT_EQ(sc->bounds[0][0], -1);  // grown by 1
  EXPECT_EQ(sc->bounds[1][0], 129);

  // the same table as a floor brush with its top face at z = 0
  vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32};
  const struct {
    const char *what;
    vec3_t start, end;
    bool box;
    traceType_t type;
    float fraction;
    bool startsolid;
  } cases[] = {
      {"point down", {64, 64, 64}, {64, 64, -64}, false, TT_AABB, 0.499023f, false},  // (64 - 0.125) / 128
      {"box down", {64, 64, 64}, {64, 64, -64}, true, TT_AABB, 0.311523f, false},    // (40 - 0.125) / 128
      {"capsule down", {64, 64, 64}, {64, 64, -64}, true, TT_CAPSULE, 0.311523f, false},
      {"point beside the patch", {200, 64, 64}, {200, 64, -64}, false, TT_AABB, 1, false},
      {"point up through the back", {64, 64, -64}, {64, 64, 64}, false, TT_AABB, 1, false},  // one-sided
      {"box position straddling it", {64, 64, 0}, {64, 64, 0}, true, TT_AABB, 0, true},
      {"box position above it", {64, 64, 24.5f}, {64, 64, 24.5f}, true, TT_AABB, 1, false},
  };
  for (const auto &c : cases) {
    trace_t t = Box(c.start, c.end, c.box ? mins : nullptr, c.box ? maxs : nullptr, 0, CONTENTS_SOLID, c.type);
    EXPECT_NEAR(t.fraction, c.fraction, 1e-4) << c.what;
    EXPECT_EQ(t.startsolid, c.startsolid ? brtrue : brfalse) << c.what;
    if (t.fraction < 1 && !t.startsolid) {
      EXPECT_EQ(t.plane.normal[2], 1) << c.what;
      // shapes report the facet plane pushed out by their extent
      if (!c.box) EXPECT_EQ(t.plane.dist, 0) << c.what;
      EXPECT_EQ(t.contents, CONTENTS_SOLID) << c.what;
    }
  }
  // traces mark what they hit; the debug view draws it as polygons, the
  // facet hit in colour 4: here the square on z = 0, once as the surface
  // plane and once as the opposite plane (the edge planes leave nothing)
  EXPECT_NE(debugFacet, nullptr);
  static int hitPolys, hitPoints;
  hitPolys = hitPoints = 0;
  CM_DrawDebugSurface([](int color, int numPoints, float *points) {
    if (color != 4) return;
    hitPolys++;
    for (int i = 0; i < numPoints; i++)
      if (fabsf(points[3 * i + 2]) < 0.01f && fabsf(fabsf(points[3 * i] - 64) - 64) < 0.01f) hitPoints++;
  });
  EXPECT_EQ(hitPolys, 2);
  EXPECT_EQ(hitPoints, 8);  // the corners (0 or 128, y, 0), twice
  CM_ClearLevelPatches();
  EXPECT_EQ(debugFacet, nullptr);
  Cvar_Set("cm_noCurves", "1");
  EXPECT_EQ(Point(64, 64, 64, 64, 64, -64).fraction, 1);
  Cvar_Set("cm_noCurves", "0");
}

TEST(CmPatch, CurvedRowsAreSubdividedToWithinSixteenOfTheCurve) {
  ASSERT_EQ(Load(bspgen::PatchCurveMap()), "");
  const cSurfaceCollide_t *sc = OnlySurface();
  ASSERT_NE(sc, nullptr);
  // each arch (deviation 64) halves to 16 (still >= 16), then quarters to 4:
  // 8 segments along x, the flat y rows collapse to one: 8 planar squares
  EXPECT_EQ(sc->numFacets, 8);
  EXPECT_NEAR(sc->bounds[1][2], 65, 1e-4);  // the peak is on the curve: 64, grown by 1
  // the chords lie under the arch by at most 4 (z 24 against 28 at x = 16)
  for (float x = 4; x < 256; x += 8) {
    float t = fmodf(x, 128) / 128;
    float curve = 256 * t * (1 - t);
    trace_t tr = Point(x, 64, 200, x, 64, -100);
    ASSERT_LT(tr.fraction, 1) << x;
    EXPECT_LE(tr.endpos[2], curve + 0.5f) << x;
    EXPECT_GE(tr.endpos[2], curve - 4.01f) << x;
  }
  // at the peak a grid point lies on the curve: the trace stops just above 64
  trace_t peak = Point(64, 64, 200, 64, 64, -100);
  EXPECT_GT(peak.endpos[2], 64.1f);
  EXPECT_LT(peak.endpos[2], 64.3f);
}

TEST(CmPatch, PatchWhoseEndColumnsMeetWrapsAcrossTheSeam) {
  ASSERT_EQ(Load(bspgen::PatchCylMap()), "");
  const cSurfaceCollide_t *sc = OnlySurface();
  ASSERT_NE(sc, nullptr);
  // each quarter arc (deviation (16, 16)) halves once to (4, 4): 8 flat squares
  // around, the straight z rows collapse to one
  ASSERT_EQ(sc->numFacets, 8);
  // wrapped: every square, the ones at the seam too, is bounded on both
  // sides by its neighbours' planes rather than by edge planes
  for (int f = 0; f < sc->numFacets; f++) {
    int neighbours = 0;
    for (int k = 0; k < 4; k++)
      for (int g = 0; g < sc->numFacets; g++)
        if (g != f && sc->facets[f].borderPlanes[k] == sc->facets[g].surfacePlane) neighbours++;
    EXPECT_EQ(neighbours, 2) << "facet " << f;
  }
  // straight at the seam point (64, 0), which lies on the curve
  // beside the seam point (64, 0), which lies on the curve, on either side
  // of it: the facets there are bounded across the seam (a ray exactly on a
  // shared edge may slip between two facets: the point test has no slack)
  for (float y : {-1.0f, 1.0f}) {
    trace_t t = Point(200, y, 64, 0, y, 64);
    ASSERT_LT(t.fraction, 1) << y;
    EXPECT_GT(t.endpos[0], 63.6f) << y;
    EXPECT_LT(t.endpos[0], 64.2f) << y;
    EXPECT_GT(t.plane.normal[0], 0.9f) << y;
  }
  vec3_t mins = {-16, -16, -16}, maxs = {16, 16, 16};
  vec3_t s = {200, 0, 64}, e = {0, 0, 64};
  trace_t b = Box(s, e, mins, maxs);
  EXPECT_GT(b.endpos[0], 80.1f);
  EXPECT_LT(b.endpos[0], 80.3f);
  EXPECT_EQ(Point(0, 200, 200, 0, 200, -200).fraction, 1);  // outside the pillar
}

TEST(CmPatch, BadPatchSizesAreRefused) {
  vec3_t pts[16 * 3] = {};
  const struct {
    int width, height;
    const char *message;
  } cases[] = {
      {2, 3, "CM_GeneratePatchFacets: bad parameters: (2, 3, "},
      {3, -1, "CM_GeneratePatchFacets: bad parameters: (3, -1, "},
      {4, 3, "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
      {3, 131, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
  };
  for (const auto &c : cases) {
    Hunk_Clear();
    std::string err = DropError([&] { CM_GeneratePatchCollide(c.width, c.height, pts); });
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.width << " x " << c.height << ": " << err;
  }
  // through the loader, a 5 x 4 patch with all its points reaches the generator
  Map even;
  even.surfaces.push_back(bspgen::PatchSurface(5, 4, [](int i, int j) { return bspgen::Vec3{64.0f * i, 64.0f * j, 0}; }));
  EXPECT_EQ(Load(even), "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
}

TEST(CmPatch, CurvedPatchAtTheGridLimitStopsSubdividing) {
  // 129 columns of arches 0, 128, 0, ...: every arch wants four segments,
  // which would need 257 columns; the grid keeps to 129
  static vec3_t pts[129 * 3];
  for (int j = 0; j < 3; j++)
    for (int i = 0; i < 129; i++) {
      pts[j * 129 + i][0] = 16.0f * i;
      pts[j * 129 + i][1] = 64.0f * j;
      pts[j * 129 + i][2] = (i & 1) ? 128.0f : 0.0f;
    }
  Start();
  Hunk_Clear();
  cSurfaceCollide_t *sc = nullptr;
  EXPECT_EQ(DropError([&] { sc = CM_GeneratePatchCollide(129, 3, pts); }), "");
  ASSERT_NE(sc, nullptr);
  EXPECT_GT(sc->numFacets, 64);
  EXPECT_LE(sc->numFacets, 128);
}

// ---- triangle soups
struct SoupFixture : testing::Test {
  void SetUp() override {
    Start();
    Hunk_Clear();
  }
  static cSurfaceCollide_t *Soup(std::vector<std::array<float, 3>> v, std::vector<int> idx) {
    return CM_GenerateTriangleSoupCollide((int)v.size(), (vec3_t *)v.data(), (int)idx.size(), idx.data());
  }
};

TEST_F(SoupFixture, TrianglesBecomeFacetsWithBordersBevelsAndTheOppositePlane) {
  // (0,0) (0,128) (128,128) on z = 0: borders x = 0, y = 128 and the
  // diagonal; the axial bevels +x at 128 and -y at 0 are new (-x, +y equal
  // borders, +-z the surface plane); the diagonal's edge bevels equal the
  // border or the surface plane; last the opposite plane: 3 + 2 + 1
  cSurfaceCollide_t *one = Soup({{0, 0, 0}, {0, 128, 0}, {128, 128, 0}}, {0, 1, 2});
  ASSERT_EQ(one->numFacets, 1);
  const cFacet_t &f = one->facets[0];
  EXPECT_EQ(f.numBorders, 6);
  EXPECT_EQ(f.borderPlanes[5], f.surfacePlane);
  EXPECT_TRUE(f.borderInward[5]);
  EXPECT_EQ(one->planes[f.surfacePlane].plane[2], 1);  // clockwise seen from above faces up
  for (int k = 0; k < 3; k++) EXPECT_FALSE(f.borderNoAdjust[k]);

  const std::vector<std::array<float, 3>> quad = {{0, 0, 0}, {0, 128, 0}, {128, 128, 0}, {128, 0, 0}};
  cSurfaceCollide_t *two = Soup(quad, {0, 1, 2, 0, 2, 3, 1});  // the 7th index is left over
  ASSERT_EQ(two->numFacets, 2);
  EXPECT_EQ(two->facets[0].surfacePlane, two->facets[1].surfacePlane);  // one flat quad, one plane

  cSurfaceCollide_t *degenerate = Soup(quad, {0, 0, 1, 0, 1, 2});  // two equal corners
  EXPECT_EQ(degenerate->numFacets, 1);

  cSurfaceCollide_t *backToBack = Soup(quad, {0, 1, 2, 2, 1, 0});
  ASSERT_EQ(backToBack->numFacets, 2);
  EXPECT_EQ(backToBack->facets[0].surfacePlane, backToBack->facets[1].surfacePlane);  // same plane, same facing
}

TEST_F(SoupFixture, BadSoupsAreRefused) {
  std::vector<std::array<float, 3>> v = {{0, 0, 0}, {0, 128, 0}, {128, 128, 0}};
  std::vector<int> many(60001, 0);
  const struct {
    int numVertexes, numIndexes;
    int *indexes;
    const char *message;
  } cases[] = {
      {2, 3, many.data(), "CM_GenerateTriangleSoupCollide: bad parameters: (2, "},
      {3, 2, many.data(), "CM_GenerateTriangleSoupCollide: bad parameters: (3, "},
      {3, 3, nullptr, "CM_GenerateTriangleSoupCollide: bad parameters: (3, "},
      {3, 60001, many.data(), "CM_GenerateTriangleSoupCollide: source is > SHADER_MAX_TRIANGLES"},
  };
  for (const auto &c : cases) {
    std::string err = DropError([&] { CM_GenerateTriangleSoupCollide(c.numVertexes, (vec3_t *)v.data(), c.numIndexes, c.indexes); });
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
  }
}

TEST_F(SoupFixture, PlaneHashMergesNeighbouringBandsAndFindsNegations) {
  Soup({{0, 0, 0}, {0, 128, 0}, {128, 128, 0}}, {0, 1, 2});  // resets the work space
  int flipped;
  const float a[4] = {0, 0, 1, 7.99f}, b[4] = {0, 0, 1, 8.005f}, neg[4] = {0, 0, -1, -8.0f};
  int na = CM_FindPlane2(a, &flipped);
  EXPECT_EQ(flipped, 0);
  EXPECT_EQ(CM_FindPlane2(b, &flipped), na);  // buckets 0 and 1, 0.015 apart
  EXPECT_EQ(flipped, 0);
  EXPECT_EQ(CM_FindPlane2(neg, &flipped), na);
  EXPECT_EQ(flipped, 1);
  const float far[4] = {0, 0, 1, 3e38f}, farther[4] = {0, 0, 1, -3e38f};  // huge but finite: still a bucket
  int nf = CM_FindPlane2(far, &flipped);
  EXPECT_NE(nf, na);
  EXPECT_NE(CM_FindPlane2(farther, &flipped), nf);
}

TEST(CmSoup, SoupsCollideOnlyWhenTheMapAsksForIt) {
  ASSERT_EQ(Load(bspgen::SoupMap(true)), "");
  // the quad at z = 32: (32 - 0.125) / 128, from either triangle
  for (float x : {32.0f, 96.0f}) {
    trace_t t = Point(x, 128 - x, 64, x, 128 - x, -64);
    EXPECT_NEAR(t.fraction, 0.249023f, 1e-4) << x;
    EXPECT_EQ(t.plane.normal[2], 1);
    EXPECT_EQ(t.plane.dist, 32);
  }
  vec3_t mins = {-16, -16, -24}, maxs = {16, 16, 32}, s = {64, 64, 100}, e = {64, 64, 0};
  EXPECT_NEAR(Box(s, e, mins, maxs).fraction, (44 - 0.125f) / 100, 1e-4);  // its bottom at 76 meets z = 32
  EXPECT_EQ(Point(200, 64, 64, 200, 64, -64).fraction, 1);

  ASSERT_EQ(Load(bspgen::SoupMap(false)), "");
  EXPECT_EQ(Point(64, 64, 64, 64, 64, -64).fraction, 1);
}

TEST(CmSoup, SoupsWithBadIndexesOrTooManyVertexesAreRefusedByTheLoader) {
  Map bad = bspgen::SoupMap(true);
  bad.surfaces[0].indexes[4] = 4;  // one past the four vertexes
  EXPECT_EQ(Load(bad), "CMod_LoadSurfaces: Bad index in trisoup surface");
  bad.surfaces[0].indexes[4] = -1;
  EXPECT_EQ(Load(bad), "CMod_LoadSurfaces: Bad index in trisoup surface");
  Map big = bspgen::SoupMap(true);
  big.surfaces[0].verts.resize(SHADER_MAX_VERTEXES + 1, bspgen::Vec3{0, 0, 32});
  EXPECT_EQ(Load(big), "CMod_LoadSurfaces: SHADER_MAX_VERTEXES");
  Map many = bspgen::SoupMap(true);
  many.surfaces[0].indexes.resize(SHADER_MAX_INDEXES + 3, 0);
  EXPECT_EQ(Load(many), "CMod_LoadSurfaces: SHADER_MAX_INDEXES");
}

// ---- bevels
// A linear plane search over a small table, standing in for a generator's.
cPlane_t testPlanes[64];
int numTestPlanes;
int TestFindPlane2(const float plane[4], int *flipped) {
  for (int i = 0; i < numTestPlanes; i++)
    if (CM_PlaneEqual(&testPlanes[i], plane, flipped)) return i;
  *flipped = 0;
  Vector4Copy(plane, testPlanes[numTestPlanes].plane);
  testPlanes[numTestPlanes].signbits = CM_SignbitsForNormal(plane);
  return numTestPlanes++;
}

TEST(CmPatch, FullFacetKeepsItsLastSlotForTheOppositePlane) {
  Start();
  numTestPlanes = 0;
  const float defs[4][4] = {
      {0, 0, 1, 0}, {1, 0, 0, 0}, {0, -1, 0, -128}, {-0.70710678f, 0.70710678f, 0, 0}};  // surface, x >= 0, y <= 128, y >= x
  for (const auto &d : defs) {
    int flipped;
    TestFindPlane2(d, &flipped);
  }
  struct {
    cFacet_t facet;
    int guard[8];
  } padded = {};
  cFacet_t &f = padded.facet;
  f.surfacePlane = 0;
  // the three borders, the first repeated up to 24: two axial bevels (+x at
  // 128, -y at 0) are due, but only one fits beside the opposite plane
  for (f.numBorders = 0; f.numBorders < 24; f.numBorders++) {
    f.borderPlanes[f.numBorders] = f.numBorders < 3 ? f.numBorders + 1 : 1;
    f.borderInward[f.numBorders] = brtrue;
  }
  facetPlanes_t fp = {testPlanes, TestFindPlane2, "invalid bevel\n"};
  testing::internal::CaptureStdout();
  CM_AddFacetBevels(&f, &fp);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.numBorders, MAX_FACET_BORDERS);
  EXPECT_EQ(f.borderPlanes[MAX_FACET_BORDERS - 1], 0);  // the opposite plane
  EXPECT_TRUE(f.borderInward[MAX_FACET_BORDERS - 1]);
  size_t at = out.find("ERROR: too many bevels\n");
  EXPECT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.find("ERROR: too many bevels\n", at + 1), std::string::npos) << "said once";
  for (int g : padded.guard) EXPECT_EQ(g, 0);
}

// ---- windings
winding_t *Square(float half) {
  const vec3_t up = {0, 0, 1};
  winding_t *w = BaseWindingForPlane(up, 0);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 2; j++) w->p[i][j] = w->p[i][j] > 0 ? half : -half;
  return w;
}

TEST(CmWinding, ClippingMeasuresAndChecks) {
  Start();
  winding_t *w = Square(64);  // on z = 0, clockwise seen from above
  vec3_t n;
  float d;
  WindingPlane(w, n, &d);
  EXPECT_EQ(n[2], 1);
  EXPECT_EQ(d, 0);
  EXPECT_NEAR(WindingArea(w), 128 * 128, 1e-2);
  vec3_t c;
  WindingCenter(w, c);
  EXPECT_NEAR(c[0], 0, 1e-4);

  const vec3_t x = {1, 0, 0};
  EXPECT_EQ(WindingOnPlaneSide(w, x, 0), SIDE_CROSS);
  EXPECT_EQ(WindingOnPlaneSide(w, x, -100), SIDE_FRONT);
  EXPECT_EQ(WindingOnPlaneSide(w, x, 100), SIDE_BACK);
  EXPECT_EQ(WindingOnPlaneSide(w, n, 0), SIDE_ON);

  winding_t *front, *back;
  ClipWindingEpsilon(w, x, 32, 0.1f, &front, &back);
  ASSERT_TRUE(front && back);
  vec3_t mins, maxs;
  WindingBounds(front, mins, maxs);
  EXPECT_EQ(mins[0], 32);  // axial planes give the exact coordinate
  EXPECT_EQ(maxs[0], 64);
  EXPECT_NEAR(WindingArea(back), 96 * 128, 1e-2);
  FreeWinding(front);
  FreeWinding(back);

  // a plane with only on points leaves nothing in front
  winding_t *on = CopyWinding(w);
  ChopWindingInPlace(&on, n, 0, 0.1f);
  EXPECT_EQ(on, nullptr);
  winding_t *half = ChopWinding(CopyWinding(w), x, 0);
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half->numpoints, 4);
  FreeWinding(half);

  winding_t *r = ReverseWinding(w);
  WindingPlane(r, n, &d);
  EXPECT_EQ(n[2], -1);
  FreeWinding(r);

  EXPECT_EQ(DropError([&] { CheckWinding(w); }), "");
  // a fifth point on an edge's middle is colinear and removed
  winding_t *five = AllocWinding(5);
  five->numpoints = 5;
  VectorCopy(w->p[0], five->p[0]);
  VectorAdd(w->p[0], w->p[1], five->p[1]);
  VectorScale(five->p[1], 0.5f, five->p[1]);
  for (int i = 1; i < 4; i++) VectorCopy(w->p[i], five->p[i + 1]);
  int removed = c_removed;
  RemoveColinearPoints(five);
  EXPECT_EQ(five->numpoints, 4);
  EXPECT_EQ(c_removed, removed + 1);

  // faults of CheckWinding, in its order of tests
  winding_t *bad = CopyWinding(w);
  bad->numpoints = 2;
  EXPECT_EQ(DropError([&] { CheckWinding(bad); }), "CheckWinding: 2 points");
  bad->numpoints = 4;
  bad->p[2][2] = 5;
  EXPECT_EQ(DropError([&] { CheckWinding(bad); }), "CheckWinding: point off plane");
  bad->p[2][2] = 0;
  bad->p[2][0] = 20;  // (-64, -64) pulled in past the diagonal: a dent
  bad->p[2][1] = 0;
  EXPECT_EQ(DropError([&] { CheckWinding(bad); }), "CheckWinding: non-convex");
  FreeWinding(bad);
  FreeWinding(five);

  // the hull of two squares side by side is their union's outline
  winding_t *hull = nullptr;
  const vec3_t upz = {0, 0, 1};
  AddWindingToConvexHull(w, &hull, upz);
  winding_t *other = Square(64);
  for (int i = 0; i < 4; i++) other->p[i][0] += 128;
  AddWindingToConvexHull(other, &hull, upz);
  EXPECT_EQ(hull->numpoints, 4);
  EXPECT_NEAR(WindingArea(hull), 256 * 128, 1e-1);
  FreeWinding(hull);
  FreeWinding(other);

  testing::internal::CaptureStdout();
  pw(w);
  EXPECT_EQ(testing::internal::GetCapturedStdout().substr(0, 23), "( 64.0,  64.0,   0.0)\n(");
  FreeWinding(w);
}

// A freed winding is marked before its block goes back to the zone; a
// winding still bearing the mark is refused before the zone sees it.
TEST(CmWinding, FreeingAFreedWindingIsFatal) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        Start();
        winding_t *w = Square(8);
        w->numpoints = (int)WINDING_FREED;
        FreeWinding(w);
      },
      testing::ExitedWithCode(3), "FreeWinding: freed a freed winding");
}

}  // namespace
