// Curved patches through the probe build of the renderer library:
// subdivision by the chord tolerance (flat lines dropped, the 65 limit,
// the quarter turn), the error values left per column and row, vertex
// normals and tangents, row and column insertion, crack stitching within
// one level-of-detail group, the shared error pass and the move of heap
// grids onto the hunk. No window and no GL.
#include "patch_fixture.h"

namespace patch_test {
namespace {

// ---- subdivision

struct ShapeCase {
  // Shown by SCOPED_TRACE, so a failure inside the shared loop names its case.
  const char *name;
  // Size of the control grid. The callback below is asked for row first, then column, the reverse
  // of the order here.
  int w, h;
  // Chord tolerance for this case alone; it has to be set before the grid is subdivided.
  float subdivisions;
  std::function<Point(int, int)> at;
  // Size expected after splitting, dropping flat lines and turning. It can be smaller than the
  // control grid: the flat 3x3 case ends as 2x2.
  int width, height;
  // One entry per resulting column and per resulting row, so the lengths must equal width and
  // height above; the loops index them up to those sizes.
  std::vector<float> widthLodError, heightLodError;
};

class PatchShapes : public PatchTest {};

// The expected error is one over the largest distance of a line's vertexes from the chord between
// its neighbours, and 0 for end lines and flat ones. Raising the middle control point by 8.02 puts
// the curve 4.01 off, so tolerance 4 splits it. The new column at t = 1/4 has z 3.0075 over a
// chord at 2.005; measured square to that sloping chord this is 0.896, giving 1.11582. A distance
// equal to the tolerance does not split.
TEST_F(PatchShapes, SizesAndErrorsFollowTheChordTolerance) {
  // a middle control point raised by 2d lies d from the chord
  const ShapeCase cases[] = {
      {"flat 3x3", 3, 3, 4, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, 0}; }, 2, 2, {0, 0}, {0, 0}},
      {"4.0 from the chord stays", 3, 3, 4,
       [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? 8.0f : 0}; }, 3, 2, {0, 0.25f, 0}, {0, 0}},
      {"4.01 from the chord is split", 3, 3, 4,
       [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? 8.02f : 0}; }, 5, 2,
       {0, 1.11582f, 1 / 4.01f, 1.11582f, 0}, {0, 0}},
      {"2.0 with tolerance 1 is split", 3, 3, 1,
       [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? 4.0f : 0}; }, 5, 2,
       {0, 2.06155f, 0.5f, 2.06155f, 0}, {0, 0}},
      {"more rows than columns is turned", 3, 5, 4,
       [](int r, int c) { return Point{c * 8.0f, r * 8.0f, r == 1 ? 2.0f : r == 3 ? 4.0f : 0}; }, 5, 2,
       {0, 0.5f, 0, 1, 0}, {0, 0}},
      {"curved both ways", 3, 3, 4,
       [](int r, int c) { return Point{c * 8.0f, r * 8.0f, (c == 1 ? 2.0f : 0) + (r == 1 ? 6.0f : 0)}; }, 3, 3,
       {0, 1, 0}, {0, 1 / 3.0f, 0}},
  };
  // In the turned case the old rows become columns in reverse order. Old row 3, raised by 4 and so
  // 2 off its chord, lands in column 1 with error 0.5, and old row 1, 1 off, lands in column 3
  // with error 1.
  for (const ShapeCase &k : cases) {
    SCOPED_TRACE(k.name);
    SetSubdivisions(k.subdivisions);
    srfGridMesh_t *g = Subdivide(k.w, k.h, k.at);
    ASSERT_EQ(g->width, k.width);
    ASSERT_EQ(g->height, k.height);
    EXPECT_EQ(g->surfaceType, SF_GRID);
    EXPECT_EQ(g->numVerts, k.width * k.height);
    // Two triangles for each cell between neighbouring lines: a 5x2 grid has 4 cells and so 8
    // triangles.
    EXPECT_EQ(g->numTriangles, (k.width - 1) * (k.height - 1) * 2);
    for (int i = 0; i < k.width; i++) EXPECT_NEAR(g->widthLodError[i], k.widthLodError[i], 1e-3f) << "column " << i;
    for (int i = 0; i < k.height; i++) EXPECT_NEAR(g->heightLodError[i], k.heightLodError[i], 1e-3f) << "row " << i;
    EXPECT_EQ(g->lodFixed, 0);
    EXPECT_EQ(g->lodStitched, 0);
    for (int j = 0; j < 3; j++) {
      // A new grid starts with its own centre and radius as level-of-detail values. Patches with
      // different bounds therefore begin in different groups, which is why the stitching tests set
      // these values by hand.
      EXPECT_EQ(g->lodOrigin[j], g->origin[j]);
      EXPECT_FLOAT_EQ(g->origin[j], 0.5f * (g->bounds[0][j] + g->bounds[1][j]));
    }
    EXPECT_EQ(g->lodRadius, g->radius);
    for (int i = 0; i < g->numVerts; i++)
      for (int j = 0; j < 3; j++) {
        // The bounds must hold the final vertexes. Control points may lie outside them, as the
        // curve reaches only half the height of a raised middle point.
        EXPECT_GE(g->verts[i].xyz[j], g->bounds[0][j]);
        EXPECT_LE(g->verts[i].xyz[j], g->bounds[1][j]);
      }
    // The fixture turns stitching on, which puts new grids on the heap, so each one has to be
    // given back here.
    P->freeGrid(g);
  }
}

// A split halves the parameter range, so column c sits at t = c / 4. With end points at height 0
// the quadratic curve reduces to 2t(1 - t) * lift, which is 3.0075 at t = 1/4. The control points
// are evenly spaced in x and s, so both stay linear in t. The flat middle row is dropped, which
// leaves row 1 at y = 16.
TEST_F(PatchShapes, VertexesLieOnTheCurve) {
  const float lift = 8.02f;  // split once: five columns at t = 0, 1/4 .. 1
  srfGridMesh_t *g = Subdivide(3, 3, [&](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? lift : 0}; });
  ASSERT_EQ(g->width, 5);
  for (int r = 0; r < g->height; r++)
    for (int c = 0; c < g->width; c++) {
      const float t = c / 4.0f;
      EXPECT_NEAR(Vert(g, r, c)[0], 16 * t, 1e-4f);
      EXPECT_NEAR(Vert(g, r, c)[1], 16.0f * r, 1e-4f);
      EXPECT_NEAR(Vert(g, r, c)[2], 2 * t * (1 - t) * lift, 1e-4f);
      EXPECT_NEAR(g->verts[r * g->width + c].st[0], t, 1e-5f);
    }
  P->freeGrid(g);
}

// Swapping rows and columns alone would mirror the patch and flip its facing. Reversing one
// direction as well cancels that, so old row 4 at y = 32 becomes column 0.
TEST_F(PatchShapes, TurnedGridKeepsItsFacing) {
  srfGridMesh_t *g = Subdivide(3, 5, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, r % 2 ? 3.0f : 0}; });
  ASSERT_EQ(g->width, 5);
  ASSERT_EQ(g->height, 2);
  // rows of the turned grid run back along the old columns
  EXPECT_NEAR(Vert(g, 0, 0)[1], 32, 1e-4f);
  EXPECT_NEAR(Vert(g, 0, 4)[1], 0, 1e-4f);
  EXPECT_NEAR(Vert(g, 0, 0)[0], 0, 1e-4f);
  // Row 1 is the old last column at x = 16, not the middle one at x = 8: the patch is straight
  // along x, so the middle line was dropped.
  EXPECT_NEAR(Vert(g, 1, 0)[0], 16, 1e-4f);
  // the unturned patch faces +z: so must every triangle and vertex normal
  for (int i = 0; i < g->numTriangles; i++) EXPECT_GT(g->triangles[i].plane[2], 0) << "triangle " << i;
  // The vertex normals are checked apart from the triangle planes because lighting and winding
  // could disagree after a turn.
  for (int i = 0; i < g->numVerts; i++) EXPECT_GT(g->verts[i].normal[2], 0) << "vertex " << i;
  P->freeGrid(g);
}

TEST_F(PatchShapes, WidthStopsAt65AndUnsplitSegmentsKeepTheirErrors) {
  // 31 segments, each 50 units from its chord: only the first can be split
  srfGridMesh_t *g = Subdivide(63, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c % 2 ? 100.0f : 0}; });
  // One split adds two columns, so 63 becomes 65 and the limit leaves no room for a second.
  ASSERT_EQ(g->width, MAX_PATCH_GRID_SIZE);
  EXPECT_EQ(g->height, 2);
  EXPECT_EQ(g->widthLodError[0], 0);
  // The first segment now covers columns 0 to 4, which moves its old middle to column 2. That
  // vertex is still 50 units from the chord between the segment's ends.
  EXPECT_NEAR(g->widthLodError[2], 1 / 50.0f, 1e-6f);
  // The other 30 segments keep three columns each, starting at column 4, so their middles fall on
  // the odd columns 5 to 63. They must report the real error of 1/50 although they were never
  // split.
  for (int i = 5; i < 64; i += 2) EXPECT_NEAR(g->widthLodError[i], 1 / 50.0f, 1e-6f) << "column " << i;
  EXPECT_EQ(g->widthLodError[64], 0);
  P->freeGrid(g);
}

TEST_F(PatchShapes, NoControlGridGrowsPast65) {
  // The control points below are raised by 64 along each direction, putting the curve 32 units off
  // its chord. Against a tolerance of 0.5 this asks for far more splits than the limit allows.
  SetSubdivisions(0.5f);
  const int sizes[][2] = {{3, 3}, {63, 3}, {3, 63}, {63, 63}, {9, 33}, {33, 9}};
  for (const auto &s : sizes) {
    SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]));
    srfGridMesh_t *g =
        Subdivide(s[0], s[1], [](int r, int c) { return Point{c * 8.0f, r * 8.0f, (c % 2 + r % 2) * 64.0f}; });
    EXPECT_LE(g->width, MAX_PATCH_GRID_SIZE);
    // Grids with more rows than columns are turned, so the longer side ends up as the width, as
    // 3x63 must show.
    EXPECT_LE(g->height, g->width);
    EXPECT_GE(g->height, 2);
    P->freeGrid(g);
  }
}

// ---- normals, tangents, neighbours

TEST_F(PatchShapes, FlatGridHasTheTextureFrame) {
  // Texture s runs along x and t along y, so the tangent must point along +x, the binormal along
  // +y and the normal along +z. Even spacing makes the frame the same at each vertex.
  srfGridMesh_t *g = Subdivide(3, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, 5}; });
  for (int i = 0; i < g->numVerts; i++) {
    const srfVert_t &v = g->verts[i];
    EXPECT_NEAR(v.normal[2], 1, 1e-5f);
    EXPECT_NEAR(v.tangent[0], 1, 1e-5f);
    EXPECT_NEAR(v.binormal[1], 1, 1e-5f);
  }
  P->freeGrid(g);
}

TEST_F(PatchShapes, CurvedGridNormalsFollowTheSurface) {
  srfGridMesh_t *g = Subdivide(3, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? 8.0f : 0}; });
  // The bulge is exactly 4 units off at tolerance 4, so no split happens. The index arithmetic
  // below relies on these three columns.
  ASSERT_EQ(g->width, 3);
  for (int r = 0; r < g->height; r++) {
    const float *first = g->verts[r * 3].normal, *middle = g->verts[r * 3 + 1].normal,
                *last = g->verts[r * 3 + 2].normal;
    for (const float *n : {first, middle, last}) EXPECT_NEAR(VectorLength(n), 1, 1e-5f);
    // The middle vertex has mirrored slopes on its two sides, so their sideways parts cancel and
    // the normal points straight up.
    EXPECT_NEAR(middle[0], 0, 1e-5f);
    EXPECT_NEAR(middle[2], 1, 1e-5f);
    // the sides lean outwards, mirror images of each other
    EXPECT_LT(first[0], -0.1f);
    EXPECT_NEAR(last[0], -first[0], 1e-5f);
    EXPECT_NEAR(last[2], first[2], 1e-5f);
    // tangents run along s, across the bulge, and stay in the xz plane
    const float *tangent = g->verts[r * 3 + 1].tangent;
    // The sign matters here: a tangent pointing against s would still lie in the xz plane.
    EXPECT_GT(tangent[0], 0.5f);
    EXPECT_NEAR(tangent[1], 0, 1e-5f);
    EXPECT_NEAR(g->verts[r * 3 + 1].binormal[1], 1, 1e-5f);
  }
  P->freeGrid(g);
}

TEST_F(PatchShapes, ClosedGridIsSmoothAcrossItsSeam) {
  // a loop of two segments: the first and last columns are the same points
  const Point ring[5] = {{0, 0, 0}, {-8, 0, 8}, {0, 0, 16}, {8, 0, 8}, {0, 0, 0}};
  srfGridMesh_t *g = Subdivide(5, 3, [&](int r, int c) { return Point{ring[c].x, r * 8.0f, ring[c].z}; });
  // Each half of the loop bulges 4 units from its chord, just within the tolerance, so the five
  // control columns survive as they are.
  ASSERT_EQ(g->width, 5);
  for (int r = 0; r < g->height; r++) {
    const float *first = g->verts[r * g->width].normal, *last = g->verts[r * g->width + g->width - 1].normal;
    // The seam vertex exists twice. Each copy must take in the faces on both sides of the seam, or
    // the two normals would lean apart and show a crease.
    for (int j = 0; j < 3; j++) EXPECT_NEAR(first[j], last[j], 1e-5f);
    EXPECT_NEAR(first[0], 0, 1e-5f);  // symmetric about the seam
    // Only the direction's axis is checked, since whether the loop faces inwards or outwards does
    // not matter for smoothness.
    EXPECT_NEAR(fabsf(first[2]), 1, 1e-5f);
  }
  P->freeGrid(g);
}

TEST_F(PatchShapes, TextureWithoutAreaLeavesZeroTangents) {
  std::vector<srfVert_t> points = ControlGrid(3, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, 0}; });
  // One texture coordinate for the whole patch leaves no s or t direction to derive. The 7s are
  // markers: if the control points' old tangents were carried through, the lengths below would not
  // be 0.
  for (srfVert_t &v : points) v.st[0] = v.st[1] = 0.5f, v.tangent[0] = v.binormal[1] = 7;
  srfGridMesh_t *g = P->subdivide(3, 3, points.data());
  for (int i = 0; i < g->numVerts; i++) {
    EXPECT_EQ(VectorLength(g->verts[i].tangent), 0);
    EXPECT_EQ(VectorLength(g->verts[i].binormal), 0);
  }
  P->freeGrid(g);
}

TEST_F(PatchShapes, NeighboursMatchTheGenericEdgeSearch) {
  // The columns lie 3 units off their chords, so at this tolerance they are split and the
  // comparison also covers grids larger than their control grids.
  SetSubdivisions(1);
  const int sizes[][2] = {{3, 3}, {5, 3}, {3, 5}, {7, 7}};
  for (const auto &s : sizes) {
    srfGridMesh_t *g = Subdivide(s[0], s[1], [](int r, int c) { return Point{c * 8.0f, r * 8.0f, (c % 2) * 6.0f}; });
    // The generic search writes its neighbours into this copy, which leaves the grid's own values
    // in place to compare with.
    std::vector<srfTriangle_t> copy(g->triangles, g->triangles + g->numTriangles);
    P->calcNeighbors((int)copy.size(), copy.data());
    for (int i = 0; i < g->numTriangles; i++)
      for (int e = 0; e < 3; e++)
        EXPECT_EQ(g->triangles[i].neighbors[e], copy[i].neighbors[e])
            << g->width << "x" << g->height << " triangle " << i << " edge " << e;
    P->freeGrid(g);
  }
}

// ---- row and column insertion

class PatchInsertion : public PatchTest {};

// An insertion builds a larger grid, frees the old one and returns the new one. The given point
// goes into one vertex of the new line, and the rest are midpoints of the two lines around it.
// Inserting column 2 into the bulge, row 0 lands midway between (8, 4) and (16, 0) in x and z, at
// (12, 2).
TEST_F(PatchInsertion, NewLineLiesBetweenItsNeighboursExceptAtThePoint) {
  struct Case {
    bool column;
    // The index the new line will have, and the vertex along that line that takes the given point.
    int at, across;
  } cases[] = {{true, 1, 0}, {true, 2, 1}, {false, 1, 0}, {false, 1, 2}};
  for (const Case &k : cases) {
    SCOPED_TRACE(std::string(k.column ? "column " : "row ") + std::to_string(k.at));
    // 3 x 2 from a bulge along x; turned around when rows are inserted
    srfGridMesh_t *g = Subdivide(3, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c == 1 ? 8.0f : 0}; });
    if (!k.column) {
      // The patch is flat along its rows and starts with only two. The error 0.75 differs from the
      // 0.5 used later, so a mixed-up order would show.
      g = P->insertRow(g, 1, 0, g->verts[0].xyz, 0.75f);  // a third row to insert between
      ASSERT_TRUE(g);
    }
    const int w = g->width, h = g->height;
    // The old arrays are gone after the insertion, so the values to compare with are copied first.
    std::vector<srfVert_t> before(g->verts, g->verts + g->numVerts);
    std::vector<float> errs = k.column ? std::vector<float>(g->widthLodError, g->widthLodError + w)
                                       : std::vector<float>(g->heightLodError, g->heightLodError + h);
    const vec3_t lodOrigin = {1, 2, 3};
    VectorCopy(lodOrigin, g->lodOrigin);
    // The group's origin and radius get values that could not come from the grid's bounds, which
    // proves they are carried over and not worked out again from the new vertexes.
    g->lodRadius = 77;
    g->lodStitched = 1;
    vec3_t point = {100, 200, 300};
    const int zone = fake.zoneBlocks;
    g = k.column ? P->insertColumn(g, k.at, k.across, point, 0.5f) : P->insertRow(g, k.at, k.across, point, 0.5f);
    ASSERT_TRUE(g);
    EXPECT_EQ(fake.zoneBlocks, zone);  // the old grid was given back
    ASSERT_EQ(g->width, k.column ? w + 1 : w);
    ASSERT_EQ(g->height, k.column ? h : h + 1);
    EXPECT_EQ(g->numTriangles, (g->width - 1) * (g->height - 1) * 2);
    // The expected list is the old one with the new error put in at the same index: for column 1,
    // {0, 0.25, 0} becomes {0, 0.5, 0.25, 0}.
    errs.insert(errs.begin() + k.at, 0.5f);
    const float *now = k.column ? g->widthLodError : g->heightLodError;
    for (size_t i = 0; i < errs.size(); i++) EXPECT_EQ(now[i], errs[i]) << "entry " << i;
    EXPECT_EQ(g->lodRadius, 77);
    for (int j = 0; j < 3; j++) EXPECT_EQ(g->lodOrigin[j], lodOrigin[j]);
    // The flag was set to 1 above. The larger grid must come back as not yet stitched.
    EXPECT_EQ(g->lodStitched, 0);
    const int lines = k.column ? h : w;
    for (int i = 0; i < lines; i++) {
      const int r = k.column ? i : k.at, c = k.column ? k.at : i;
      const float *got = Vert(g, r, c);
      if (i == k.across) {
        for (int j = 0; j < 3; j++) EXPECT_EQ(got[j], point[j]);
        continue;
      }
      const srfVert_t &a = k.column ? before[r * w + c - 1] : before[(r - 1) * w + c];
      // The old line at this index has moved up by one to make room, so it is the far neighbour of
      // the new line.
      const srfVert_t &b = before[r * w + c];
      for (int j = 0; j < 3; j++) EXPECT_FLOAT_EQ(got[j], 0.5f * (a.xyz[j] + b.xyz[j])) << "line " << i;
    }
    P->freeGrid(g);
  }
}

TEST_F(PatchInsertion, FullGridTakesNoMoreAndStaysIntact) {
  srfGridMesh_t *g = Subdivide(63, 3, [](int r, int c) { return Point{c * 8.0f, r * 8.0f, c % 2 ? 100.0f : 0}; });
  ASSERT_EQ(g->width, MAX_PATCH_GRID_SIZE);
  std::vector<srfVert_t> before(g->verts, g->verts + g->numVerts);
  const int zone = fake.zoneBlocks;
  vec3_t point = {1, 1, 1};
  // The result is not assigned to g: on a refusal the caller still owns the old grid, and
  // overwriting the pointer would lose it.
  EXPECT_EQ(P->insertColumn(g, 1, 0, point, 1), nullptr);
  EXPECT_EQ(fake.zoneBlocks, zone);
  EXPECT_EQ(g->width, MAX_PATCH_GRID_SIZE);
  EXPECT_EQ(memcmp(before.data(), g->verts, before.size() * sizeof(srfVert_t)), 0);
  // places outside the grid are refused the same way
  EXPECT_EQ(P->insertRow(g, 0, 0, point, 1), nullptr);
  // A grid of two rows has one place for a new row, index 1. Indices 0 and 2 would put it outside
  // the outer rows, where there is no pair to average.
  EXPECT_EQ(P->insertRow(g, 2, 0, point, 1), nullptr);
  // Columns run from 0 to 64, so 65 is the first one past the end.
  EXPECT_EQ(P->insertRow(g, 1, 65, point, 1), nullptr);
  // rows still fit
  g = P->insertRow(g, 1, 3, point, 1);
  ASSERT_TRUE(g);
  // The limit applies to each direction by itself: a full width does not stop the height from
  // growing.
  EXPECT_EQ(g->height, 3);
  P->freeGrid(g);
}

// ---- stitching and shared errors

// Two patches meet along y = 0 over x 0..16, the edge 1 unit off its
// chord. A lies on y <= 0 and its far row is 10 units off, so A is split
// to 5 columns; B lies on y >= 0, 1 unit off everywhere, and keeps 3.
static Point PatchA(int r, int c) { return Point{c * 8.0f, -8.0f * r, c == 1 ? (r == 0 ? 2.0f : r == 1 ? 11.0f : 20.0f) : 0}; }
static Point PatchB(int r, int c) { return Point{c * 8.0f, 8.0f * r, c == 1 ? 2.0f : 0}; }

class PatchStitching : public PatchTest {
 protected:
  // Patches belong to one group only if origin and radius are exactly equal. Grids made from
  // different control points differ in these, so tests place them in a group with this before
  // running a pass.
  static void Group(srfGridMesh_t *g, float x, float y, float z, float radius) {
    g->lodOrigin[0] = x, g->lodOrigin[1] = y, g->lodOrigin[2] = z;
    g->lodRadius = radius;
  }
};

TEST_F(PatchStitching, CoarserPatchTakesTheMissingVertexesOfItsGroupOnly) {
  srfGridMesh_t *a = Subdivide(3, 3, PatchA), *b = Subdivide(3, 3, PatchB), *c = Subdivide(3, 3, PatchB);
  ASSERT_EQ(a->width, 5);
  ASSERT_EQ(b->width, 3);
  Group(a, 8, 0, 0, 16);
  Group(b, 8, 0, 0, 16);
  // The next float above 16, the smallest difference the radius can have. Apart from this, C has
  // the same shape as B and would be stitched too.
  Group(c, 8, 0, 0, nextafterf(16, 17));  // the same place, another group
  World({a, b, c});
  testing::internal::CaptureStdout();
  P->stitchAll();
  EXPECT_EQ(Captured(), "...stitching LoD cracks\nstitched 2 LoD cracks\n");
  EXPECT_EQ(Grid(0), a);  // the finer patch is left alone
  EXPECT_EQ(Grid(2), c);
  EXPECT_EQ(c->width, 3);
  // Stitching replaced B's grid and stored the new one in the surface. The pointer b is stale from
  // here on, so the grid must be fetched again.
  srfGridMesh_t *stitched = Grid(1);
  // A's edge has vertexes at t = 0, 1/4, 1/2, 3/4 and 1, B's only at 0, 1/2 and 1. The two missing
  // ones, (4, 0, 0.75) and (12, 0, 0.75), are the two cracks counted in the message.
  ASSERT_EQ(stitched->width, 5);
  for (int k = 0; k < 5; k++)
    for (int j = 0; j < 3; j++) EXPECT_NEAR(Vert(stitched, 0, k)[j], Vert(a, 0, k)[j], 1e-5f) << "vertex " << k;
  // The inserted columns take over A's errors, so both sides of the edge rank these vertexes alike
  // when detail is reduced.
  EXPECT_EQ(stitched->widthLodError[1], a->widthLodError[1]);
  EXPECT_EQ(stitched->widthLodError[3], a->widthLodError[3]);
  EXPECT_EQ(stitched->lodRadius, 16);
  // C is marked as well: the flag says that a grid has been dealt with, not that it gained
  // vertexes.
  for (int i = 0; i < 3; i++) EXPECT_EQ(Grid(i)->lodStitched, 1);
  for (int i = 0; i < 3; i++) P->freeGrid(Grid(i));
}

TEST_F(PatchStitching, GroupsDifferingInTheSlightestStayApart) {
  struct Case {
    const char *name;
    // The value -2 changes nothing and is the control case; 0 to 2 pick a component of the origin.
    int axis;  // -1: the radius
    int stitches;
  } cases[] = {{"one group", -2, 2}, {"radius", -1, 0}, {"origin x", 0, 0}, {"origin y", 1, 0}, {"origin z", 2, 0}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    srfGridMesh_t *a = Subdivide(3, 3, PatchA), *b = Subdivide(3, 3, PatchB);
    Group(a, 8, 0, 0, 16);
    Group(b, 8, 0, 0, 16);
    if (k.axis == -1) b->lodRadius = nextafterf(16, 0);
    // For y and z the start value is 0, so the step is the smallest float above 0. Even that has
    // to keep the patches apart.
    if (k.axis >= 0) b->lodOrigin[k.axis] = nextafterf(b->lodOrigin[k.axis], 100);
    // The coarser patch comes first here, the reverse of the test above, so stitching must also
    // work when the finer one is met later.
    World({b, a});
    testing::internal::CaptureStdout();
    P->stitchAll();
    EXPECT_EQ(Captured(), "...stitching LoD cracks\nstitched " + std::to_string(k.stitches) + " LoD cracks\n");
    EXPECT_EQ(Grid(0)->width, k.stitches ? 5 : 3);
    P->freeGrid(Grid(0));
    P->freeGrid(Grid(1));
  }
}

TEST_F(PatchStitching, SharedErrorsSpreadThroughTheGroup) {
  // A | B | C in a row along y, each edge shared with the next; original
  // errors A 0.5, B 1, C 0.25. D sits on B's far edge in another group.
  srfGridMesh_t *a = Subdivide(3, 3, [](int r, int c) {
    // The three control rows lie 1, 1.5 and 2 units off their chords. The largest decides the
    // column's error: 1 / 2 = 0.5.
    return Point{c * 8.0f, -8.0f * r, c == 1 ? (r == 0 ? 2.0f : r == 1 ? 3.0f : 4.0f) : 0};
  });
  srfGridMesh_t *b = Subdivide(3, 3, PatchB);
  srfGridMesh_t *c = Subdivide(3, 3, [](int r, int col) {
    return Point{col * 8.0f, 16 + 8.0f * r, col == 1 ? (r == 0 ? 2.0f : r == 1 ? 5.0f : 8.0f) : 0};
  });
  srfGridMesh_t *d = Subdivide(3, 3, [](int r, int col) {
    return Point{col * 8.0f, 16 + 8.0f * r, col == 1 ? (r == 0 ? 2.0f : r == 1 ? 5.0f : 8.0f) : 0};
  });
  ASSERT_FLOAT_EQ(a->widthLodError[1], 0.5f);
  ASSERT_FLOAT_EQ(b->widthLodError[1], 1);
  ASSERT_FLOAT_EQ(c->widthLodError[1], 0.25f);
  for (srfGridMesh_t *g : {a, b, c}) Group(g, 8, 8, 0, 24);
  // D has the same points as C, so only its radius keeps it out of the group.
  Group(d, 8, 8, 0, 25);
  World({a, b, c, d});
  P->fixSharedVertexLodError();
  // The first grid in surface order passes its error on. This is neither the smallest nor the
  // largest in the group: B's 1 and C's 0.25 both give way to A's 0.5.
  EXPECT_FLOAT_EQ(b->widthLodError[1], 0.5f);
  EXPECT_FLOAT_EQ(c->widthLodError[1], 0.5f);  // reached through B
  EXPECT_FLOAT_EQ(d->widthLodError[1], 0.25f);
  // D took no value from the others but still ends up marked as finished.
  for (srfGridMesh_t *g : {a, b, c, d}) EXPECT_EQ(g->lodFixed, 2);
  // This pass changes errors in place and replaces no grid, so the pointers from Subdivide are
  // still good.
  for (srfGridMesh_t *g : {a, b, c, d}) P->freeGrid(g);
}

TEST_F(PatchStitching, EdgesWithMergedPointsTakeNoPart) {
  // A: the coarse mirror image of B on y <= 0, sharing B's edge
  srfGridMesh_t *a = Subdivide(3, 3, [](int r, int c) { return PatchB(-r, c); });
  srfGridMesh_t *b = Subdivide(3, 3, PatchB);
  // B's shared edge gets a second inner vertex on its first one
  b = P->insertColumn(b, 1, 0, b->verts[1].xyz, 3);
  ASSERT_TRUE(b);
  EXPECT_TRUE(P->mergedWidthPoints(b, 0));
  // The second argument is the index of the line's first vertex, so b->width means the start of
  // row 1, whose points are distinct.
  EXPECT_FALSE(P->mergedWidthPoints(b, b->width));
  EXPECT_FALSE(P->mergedWidthPoints(a, 0));
  EXPECT_FALSE(P->mergedHeightPoints(a, 0));
  Group(a, 8, 0, 0, 16);
  Group(b, 8, 0, 0, 16);
  const std::vector<float> errs(b->widthLodError, b->widthLodError + b->width);
  // B's column 1 carries error 3 and A's carries 1. If they were equal, an unwanted copy from A
  // would go unnoticed.
  ASSERT_NE(errs[1], a->widthLodError[1]);
  World({a, b});
  P->fixSharedVertexLodError();
  for (int i = 0; i < b->width; i++) EXPECT_EQ(b->widthLodError[i], errs[i]) << "column " << i;
  // as first partner B offers nothing, though its first span lies on A's edge
  EXPECT_EQ(P->stitchPatches(1, 0), 0);
  EXPECT_EQ(Grid(0), a);
  EXPECT_EQ(a->width, 3);
  P->freeGrid(a);
  P->freeGrid(Grid(1));
}

// ---- where grids live

TEST_F(PatchStitching, HeapGridsMoveOntoTheHunkIntact) {
  const int zone = fake.zoneBlocks, hunk = fake.hunkBlocks;
  srfGridMesh_t *a = Subdivide(3, 3, PatchA), *b = Subdivide(3, 3, PatchB);
  EXPECT_EQ(fake.zoneBlocks, zone + 10);  // record and four arrays each
  EXPECT_EQ(fake.hunkBlocks, hunk);
  World({a, b});
  // The two grids have different origins, so no vertexes are added. The passes still set their
  // flags, which the move has to keep.
  P->stitchAll();
  P->fixSharedVertexLodError();
  // Moving frees the heap grids, so their contents are copied before the call.
  std::vector<std::vector<srfVert_t>> verts;
  std::vector<std::vector<float>> errs;
  for (int i = 0; i < 2; i++) {
    const srfGridMesh_t *g = Grid(i);
    verts.emplace_back(g->verts, g->verts + g->numVerts);
    errs.emplace_back(g->widthLodError, g->widthLodError + g->width);
    // Row errors follow the column errors in one list, so the row part starts at g->width when it
    // is compared below.
    errs.back().insert(errs.back().end(), g->heightLodError, g->heightLodError + g->height);
  }
  P->moveToHunk();
  EXPECT_EQ(fake.zoneBlocks, zone);
  EXPECT_EQ(fake.hunkBlocks, hunk + 10);
  for (int i = 0; i < 2; i++) {
    // The grid is read from its surface again, since the move puts the new address there and a and
    // b no longer point to live memory.
    const srfGridMesh_t *g = Grid(i);
    ASSERT_EQ(g->numVerts, (int)verts[i].size());
    EXPECT_EQ(memcmp(g->verts, verts[i].data(), verts[i].size() * sizeof(srfVert_t)), 0);
    EXPECT_EQ(memcmp(g->widthLodError, errs[i].data(), g->width * sizeof(float)), 0);
    EXPECT_EQ(memcmp(g->heightLodError, errs[i].data() + g->width, g->height * sizeof(float)), 0);
    EXPECT_EQ(g->lodFixed, 2);
    EXPECT_EQ(g->numTriangles, (g->width - 1) * (g->height - 1) * 2);
  }
}

TEST_F(PatchStitching, WithoutStitchingGridsAreMadeOnTheHunk) {
  // This must come before the grids are made, as the setting decides at creation whether they go
  // to the heap or the hunk.
  SetStitching(0);
  const int zone = fake.zoneBlocks, hunk = fake.hunkBlocks;
  srfGridMesh_t *a = Subdivide(3, 3, PatchA), *b = Subdivide(3, 3, PatchB);
  EXPECT_EQ(fake.zoneBlocks, zone);
  EXPECT_EQ(fake.hunkBlocks, hunk + 10);
  World({a, b});
  P->fixSharedVertexLodError();  // the loader's only pass without stitching
  // With no stitching and no move, the surfaces keep the grids they were given. Nothing is freed
  // at the end because no heap blocks were taken.
  EXPECT_EQ(Grid(0), a);
  EXPECT_EQ(Grid(1), b);
  EXPECT_EQ(b->width, 3);
  EXPECT_EQ(a->lodFixed, 2);
  EXPECT_EQ(b->lodFixed, 2);
}

TEST_F(PatchStitching, PassesSkipSurfacesThatAreNoGrids) {
  srfGridMesh_t *a = Subdivide(3, 3, PatchA), *b = Subdivide(3, 3, PatchB);
  Group(a, 8, 0, 0, 16);
  Group(b, 8, 0, 0, 16);
  // The surface data is a bare type value with no grid behind it. A pass that skipped the type
  // check would read past this variable.
  surfaceType_t skip = SF_SKIP;
  World({a, b});
  surfaces.insert(surfaces.begin(), bspSurface_t());
  memset(&surfaces[0], 0, sizeof(surfaces[0]));
  surfaces[0].data = &skip;
  // The insert may have moved the vector's storage, so the world needs the new address as well as
  // the new count.
  P->world->surfaces = surfaces.data();
  P->world->numSurfaces = (int)surfaces.size();
  testing::internal::CaptureStdout();
  P->stitchAll();
  EXPECT_EQ(Captured(), "...stitching LoD cracks\nstitched 2 LoD cracks\n");
  P->fixSharedVertexLodError();
  P->moveToHunk();
  EXPECT_EQ(surfaces[0].data, &skip);
  // The extra surface shifts the indices by one, so B is now number 2. Its five columns show that
  // stitching reached it and that the move kept the result.
  EXPECT_EQ(Grid(2)->width, 5);
}

}  // namespace
}  // namespace patch_test
