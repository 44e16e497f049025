// lighting_fixture.h: the fixture of the world-lighting tests: the image
// bench (the probe build through the fake engine, a recording GL, a
// temporary home) with the lighting probe, and small worlds built in
// memory: axis-aligned quads as face surfaces, a chain of leaves, static
// lights. Test builds only.
#pragma once

#include <algorithm>
#include <deque>
#include <set>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_lighting.h"

namespace lighting_test {

#define MAX_TEST_MATERIALS 16

enum : unsigned { T_RGB16F = 0x881B, T_RGB = 0x1907, T_HALF_FLOAT = 0x140B };

// A face of the world being built: a square perpendicular to one axis.
struct Quad {
  int axis;      // 0 x, 1 y, 2 z
  float at;      // its coordinate on that axis
  float lo, hi;  // its extent on the other two
  int facing;    // +1: the triangles face the axis' positive side
  shader_t *shader;
};

class World {
 public:
  std::vector<srfVert_t> verts;
  std::vector<srfTriangle_t> triangles;
  std::deque<srfSurfaceFace_t> faces;
  std::vector<bspSurface_t> surfaces;
  std::vector<bspNode_t> nodes;
  std::vector<std::vector<bspSurface_t *>> marks;
  std::vector<std::vector<int>> leafSurfaces;
  std::vector<trRefLight_t> lights;
  cplane_t plane;  // every decision node splits at z = 0

  int AddQuad(const Quad &q) {
    const int u = (q.axis + 1) % 3, v = (q.axis + 2) % 3;
    const int first = (int)verts.size();
    const float uv[4][2] = {{q.lo, q.lo}, {q.hi, q.lo}, {q.hi, q.hi}, {q.lo, q.hi}};
    for (auto &c : uv) {
      srfVert_t p;
      memset(&p, 0, sizeof(p));
      p.xyz[q.axis] = q.at, p.xyz[u] = c[0], p.xyz[v] = c[1];
      verts.push_back(p);
    }
    // (p0, p1, p2) faces the negative side of the axis
    const int order[2][2][3] = {{{0, 1, 2}, {0, 2, 3}}, {{0, 2, 1}, {0, 3, 2}}};
    const int firstTri = (int)triangles.size();
    for (auto &t : order[q.facing > 0]) {
      srfTriangle_t tri;
      memset(&tri, 0, sizeof(tri));
      for (int j = 0; j < 3; j++) tri.indexes[j] = first + t[j], tri.neighbors[j] = -1;
      triangles.push_back(tri);
    }
    srfSurfaceFace_t f;
    memset(&f, 0, sizeof(f));
    f.surfaceType = SF_FACE;
    for (int j = 0; j < 3; j++) f.bounds[0][j] = f.bounds[1][j] = 0;
    f.bounds[0][q.axis] = f.bounds[1][q.axis] = q.at;
    f.bounds[0][u] = f.bounds[0][v] = q.lo;
    f.bounds[1][u] = f.bounds[1][v] = q.hi;
    f.numTriangles = 2, f.firstTriangle = firstTri;
    f.numVerts = 4, f.firstVert = first;
    faces.push_back(f);
    bspSurface_t s;
    memset(&s, 0, sizeof(s));
    s.shader = q.shader;
    s.lightmapNum = -1;
    surfaces.push_back(s);
    return (int)surfaces.size() - 1;
  }

  // A leaf marking these surfaces; leaves hang off a chain of decision nodes.
  void AddLeaf(const std::vector<int> &surfs) { leafSurfaces.push_back(surfs); }

  trRefLight_t &AddLight(refLightType_t type, float x, float y, float z, float radius) {
    trRefLight_t l;
    memset(&l, 0, sizeof(l));
    l.l.rlType = type;
    l.l.origin[0] = x, l.l.origin[1] = y, l.l.origin[2] = z;
    l.l.rotation[3] = 1;
    l.l.radius[0] = l.l.radius[1] = l.l.radius[2] = radius;
    l.isStatic = brtrue;
    lights.push_back(l);
    return lights.back();
  }

  // Fills the world being loaded. Nodes: decision node i has leaf i in front
  // and the next decision node (or the last leaf) behind.
  void Publish(world_t *w) {
    for (size_t i = 0; i < surfaces.size(); i++) surfaces[i].data = &faces[i].surfaceType;
    const int numLeaves = (int)leafSurfaces.size();
    const int numDecision = numLeaves > 1 ? numLeaves - 1 : 0;
    nodes.assign(numDecision + numLeaves, bspNode_t());
    for (auto &n : nodes) memset(&n, 0, sizeof(n));
    memset(&plane, 0, sizeof(plane));
    plane.normal[2] = 1, plane.type = PLANE_Z;
    marks.assign(numLeaves, {});
    for (int i = 0; i < numDecision; i++) {
      bspNode_t &n = nodes[i];
      n.contents = -1;
      n.plane = &plane;
      n.children[0] = &nodes[numDecision + i];
      n.children[1] = i + 1 < numDecision ? &nodes[i + 1] : &nodes[numDecision + i + 1];
    }
    for (int i = 0; i < numLeaves; i++) {
      bspNode_t &n = nodes[numDecision + i];
      n.contents = 0;
      n.area = 0;
      for (int j = 0; j < 3; j++) n.mins[j] = -512, n.maxs[j] = 512;
      for (int s : leafSurfaces[i]) marks[i].push_back(&surfaces[s]);
      n.numMarkSurfaces = (int)marks[i].size();
      n.markSurfaces = marks[i].data();
    }
    w->verts = verts.data(), w->numVerts = (int)verts.size();
    w->triangles = triangles.data(), w->numTriangles = (int)triangles.size();
    w->surfaces = surfaces.data(), w->numSurfaces = (int)surfaces.size();
    w->nodes = nodes.data(), w->numnodes = (int)nodes.size();
    w->lights = lights.data(), w->numLights = (int)lights.size();
  }
};

class LightingTest : public ImageBench {
 protected:
  const lightingProbe_t *L = nullptr;
  std::vector<shader_t> shaders;  // one block: addresses ascend in creation order

  void SetUp() override {
    ImageBench::SetUp();
    shaders.reserve(MAX_TEST_MATERIALS);
    R_ProbeLighting_t fn = (R_ProbeLighting_t)dlsym(lib, "R_ProbeLighting");
    ASSERT_TRUE(fn);
    L = fn();
    SetInt("r_precomputedLighting", 0);
    SetInt("cg_shadows", 1);
  }

  void TearDown() override {
    memset(L->world, 0, sizeof(*L->world));
    ImageBench::TearDown();
  }


  // Materials are allocated in one block: earlier ones have lower addresses.
  shader_t *Material(const char *name, bool interactLight = true) {
    EXPECT_LT(shaders.size(), (size_t)MAX_TEST_MATERIALS);
    shaders.emplace_back();
    shader_t *s = &shaders.back();
    memset(s, 0, sizeof(*s));
    snprintf(s->name, sizeof(s->name), "%s", name);
    s->interactLight = interactLight ? brtrue : brfalse;
    s->sort = 3;  // opaque
    s->cullType = CT_FRONT_SIDED;
    return s;
  }
};

inline std::string Captured() {
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace lighting_test
