// The edge neighbours the model loaders compute for every surface: the same
// answers as a direct search over all triangles, on random meshes with
// shared, repeated, three-way and degenerate edges, and fast enough for the
// largest surface a model file may hold.
#include <random>

#include "model_bench.h"
#include "probe_views.h"

namespace {

class TriangleNeighbours : public ModelBench {
 protected:
  const refViewProbe_t *V = nullptr;
  void SetUp() override {
    ModelBench::SetUp();
    if (HasFatalFailure()) return;
    R_ProbeViews_t views = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
    ASSERT_TRUE(views);
    V = views();
  }
};

// The rule spelled out: for each edge, every triangle holding its two
// vertexes (in either order, by its first such edge) is counted, and the
// last other one running it the other way is the neighbour, unless three
// or more hold it.
void Reference(std::vector<srfTriangle_t> &tris) {
  const int n = (int)tris.size();
  for (int i = 0; i < n; i++) {
    for (int e = 0; e < 3; e++) {
      const int a = tris[i].indexes[e], b = tris[i].indexes[(e + 1) % 3];
      int count = 0, neighbor = -1;
      for (int j = 0; j < n; j++) {
        for (int k = 0; k < 3; k++) {
          const int p = tris[j].indexes[k], q = tris[j].indexes[(k + 1) % 3];
          if (p == a && q == b) {
            count++;
            break;
          }
          if (p == b && q == a) {
            count++;
            if (j != i) neighbor = j;
            break;
          }
        }
      }
      tris[i].neighbors[e] = count < 3 ? neighbor : -1;
    }
  }
}

TEST_F(TriangleNeighbours, MatchTheDirectSearchOnRandomMeshes) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; round++) {
    const int verts = 3 + (int)(rng() % 8), count = 1 + (int)(rng() % 30);
    std::vector<srfTriangle_t> tris(count), expected;
    for (auto &t : tris) {
      memset(&t, 0, sizeof(t));
      for (int k = 0; k < 3; k++) t.indexes[k] = (int)(rng() % verts);  // degenerate ones too
      for (int k = 0; k < 3; k++) t.neighbors[k] = 12345;
    }
    expected = tris;
    Reference(expected);
    V->calcSurfaceTriangleNeighbors(count, tris.data());
    for (int i = 0; i < count; i++)
      for (int k = 0; k < 3; k++)
        ASSERT_EQ(tris[i].neighbors[k], expected[i].neighbors[k]) << "round " << round << " triangle " << i;
  }
}

TEST_F(TriangleNeighbours, AClosedBoxAndALargeStrip) {
  // the box fixture: every edge has exactly one neighbour
  md3w::Options o;
  const std::vector<int> idx = md3w::Triangles(o);
  std::vector<srfTriangle_t> box(12);
  for (int i = 0; i < 12; i++)
    for (int k = 0; k < 3; k++) box[i].indexes[k] = idx[i * 3 + k];
  V->calcSurfaceTriangleNeighbors(12, box.data());
  for (int i = 0; i < 12; i++)
    for (int k = 0; k < 3; k++) EXPECT_GE(box[i].neighbors[k], 0) << i << " " << k;

  // 20,000 triangles of a strip: a quick answer, each inner edge paired
  const int n = 20000;
  std::vector<srfTriangle_t> strip(n);
  for (int i = 0; i < n; i++) {
    const int a = i, b = i + 1, c = i + 2;
    strip[i].indexes[0] = a;
    strip[i].indexes[1] = (i & 1) ? c : b;
    strip[i].indexes[2] = (i & 1) ? b : c;
  }
  const double start = clock() / (double)CLOCKS_PER_SEC;
  V->calcSurfaceTriangleNeighbors(n, strip.data());
  EXPECT_LT(clock() / (double)CLOCKS_PER_SEC - start, 5.0);
  EXPECT_EQ(strip[0].neighbors[1], 1);
  EXPECT_EQ(strip[1].neighbors[2], 0);
  EXPECT_EQ(strip[n - 1].neighbors[0], -1);  // the last triangle's first edge is the strip's border
}

}  // namespace
