// world_fixture.h: small worlds built in memory for the renderer's view and
// visibility tests and its benchmark: a strip of box-shaped leaves along +x,
// each its own cluster, split by a balanced tree of planes x = const, each
// leaf with one floor face; the visibility rows start all visible. Built
// the way the world loader lays its records out (decision nodes first,
// then leaves). Test builds only.
#pragma once

#include <string.h>

#include <vector>

#include "probe_views.h"

struct StripWorld {
  static constexpr int kMaxMarks = 4;  // mark surfaces a leaf can hold
  world_t world;
  std::vector<bspNode_t> nodes;
  std::vector<cplane_t> planes;
  std::vector<bspSurface_t> surfaces;
  std::vector<srfSurfaceFace_t> faces;
  std::vector<srfVert_t> verts;
  std::vector<srfTriangle_t> triangles;
  std::vector<bspSurface_t *> marks;  // kMaxMarks per leaf
  std::vector<byte> vis, novis;
  bspNode_t *skyNodes[MAX_WORLD_SKY_NODES];
  int numLeaves = 0;
  float width = 0, height = 0;

  // leaf k covers x in [k w, (k + 1) w], y in [-w / 2, w / 2], z in [0, h]
  void Build(int leaves, float w, float h, shader_t *floorShader, int extraSurfaces = 8) {
    memset(&world, 0, sizeof(world));
    numLeaves = leaves;
    width = w;
    height = h;
    const int inner = leaves - 1;
    nodes.assign(inner + leaves, bspNode_t());
    memset(nodes.data(), 0, nodes.size() * sizeof(bspNode_t));
    planes.assign(inner > 0 ? inner : 1, cplane_t());
    surfaces.assign(0, bspSurface_t());
    surfaces.reserve(leaves + extraSurfaces);
    faces.reserve(leaves + extraSurfaces);
    verts.reserve(4 * (leaves + extraSurfaces));
    triangles.reserve(2 * (leaves + extraSurfaces));
    marks.assign(leaves * kMaxMarks, nullptr);

    for (int k = 0; k < leaves; k++) {
      bspNode_t *leaf = Leaf(k);
      leaf->contents = 0;
      leaf->cluster = k;
      leaf->area = k < 256 ? k : 0;
      leaf->mins[0] = k * w, leaf->maxs[0] = (k + 1) * w;
      leaf->mins[1] = -w / 2, leaf->maxs[1] = w / 2;
      leaf->mins[2] = 0, leaf->maxs[2] = h;
      leaf->markSurfaces = &marks[k * kMaxMarks];
      const vec3_t a = {k * w, -w / 2, 0}, b = {(k + 1) * w, -w / 2, 0};
      const vec3_t c = {(k + 1) * w, w / 2, 0}, d = {k * w, w / 2, 0};
      const vec3_t up = {0, 0, 1};
      AddFace(k, a, b, c, d, up, floorShader);
      for (int i = 0; i < MAX_NODE_VIEWS; i++) leaf->lastVisited[i] = -1;
    }
    int nextInner = 0;
    if (inner > 0) Split(0, leaves, &nextInner, nullptr);
    else nodes[0].parent = nullptr;

    world.numnodes = (int)nodes.size();
    world.numDecisionNodes = inner;
    world.nodes = nodes.data();
    world.numplanes = inner;
    world.planes = planes.data();
    world.skyNodes = skyNodes;
    world.numClusters = leaves;
    world.clusterBytes = (leaves + 7) / 8;
    vis.assign((size_t)leaves * world.clusterBytes, 0xFF);
    novis.assign(((leaves + 63) & ~63) / 8 + 8, 0xFF);
    world.vis = vis.data();
    world.novis = novis.data();
    world.numSurfaces = (int)surfaces.size();
    world.surfaces = surfaces.data();
    for (bspSurface_t &s : surfaces) s.viewCount = -1;
  }

  bspNode_t *Leaf(int k) { return &nodes[numLeaves - 1 + k]; }
  bspNode_t *Root() { return &nodes[0]; }

  // Clears or sets the bit of cluster to in the row of cluster from.
  void SetVisible(int from, int to, bool visible) {
    byte &b = vis[(size_t)from * world.clusterBytes + (to >> 3)];
    if (visible) b |= (byte)(1 << (to & 7));
    else b &= (byte) ~(1 << (to & 7));
  }

  // A planar quad (corners in order) added to leaf k's mark surfaces.
  bspSurface_t *AddFace(int k, const vec3_t a, const vec3_t b, const vec3_t c, const vec3_t d, const vec3_t normal,
                        shader_t *shader) {
    const int v0 = (int)verts.size(), t0 = (int)triangles.size();
    const float *corners[4] = {a, b, c, d};
    for (const float *p : corners) {
      srfVert_t v;
      memset(&v, 0, sizeof(v));
      VectorCopy(p, v.xyz);
      VectorCopy(normal, v.normal);
      verts.push_back(v);
    }
    const int idx[2][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto &t : idx) {
      srfTriangle_t tri;
      memset(&tri, 0, sizeof(tri));
      for (int i = 0; i < 3; i++) tri.indexes[i] = t[i], tri.neighbors[i] = -1;
      triangles.push_back(tri);
    }
    srfSurfaceFace_t face;
    memset(&face, 0, sizeof(face));
    face.surfaceType = SF_FACE;
    ClearBounds(face.bounds[0], face.bounds[1]);
    for (const float *p : corners) AddPointToBounds(p, face.bounds[0], face.bounds[1]);
    VectorAdd(face.bounds[0], face.bounds[1], face.origin);
    VectorScale(face.origin, 0.5f, face.origin);
    vec3_t half;
    VectorSubtract(face.bounds[1], face.origin, half);
    face.radius = VectorLength(half);
    VectorCopy(normal, face.plane.normal);
    face.plane.dist = DotProduct(normal, a);
    face.plane.type = PLANE_NON_AXIAL;
    SetPlaneSignbits(&face.plane);
    face.numVerts = 4;
    face.verts = &verts[v0];
    face.numTriangles = 2;
    face.triangles = &triangles[t0];
    faces.push_back(face);

    bspSurface_t surf;
    memset(&surf, 0, sizeof(surf));
    surf.viewCount = -1;
    surf.shader = shader;
    surf.lightmapNum = -1;
    surf.data = &faces.back().surfaceType;
    surfaces.push_back(surf);
    world.numSurfaces = (int)surfaces.size();
    world.surfaces = surfaces.data();

    bspNode_t *leaf = Leaf(k);
    if (leaf->numMarkSurfaces < kMaxMarks) leaf->markSurfaces[leaf->numMarkSurfaces++] = &surfaces.back();
    return &surfaces.back();
  }

 private:
  // Builds the subtree over leaves [lo, hi); returns its node.
  bspNode_t *Split(int lo, int hi, int *nextInner, bspNode_t *parent) {
    if (hi - lo == 1) {
      bspNode_t *leaf = Leaf(lo);
      leaf->parent = parent;
      return leaf;
    }
    const int index = (*nextInner)++;
    bspNode_t *node = &nodes[index];
    node->contents = NODE_CONTENTS_INNER;
    node->parent = parent;
    const int mid = (lo + hi) / 2;
    cplane_t *plane = &planes[index];
    plane->normal[0] = 1, plane->normal[1] = 0, plane->normal[2] = 0;
    plane->dist = mid * width;
    plane->type = 0;
    SetPlaneSignbits(plane);
    node->plane = plane;
    node->mins[0] = lo * width, node->maxs[0] = hi * width;
    node->mins[1] = -width / 2, node->maxs[1] = width / 2;
    node->mins[2] = 0, node->maxs[2] = height;
    for (int i = 0; i < MAX_NODE_VIEWS; i++) node->lastVisited[i] = -1;
    node->children[0] = Split(mid, hi, nextInner, node);
    node->children[1] = Split(lo, mid, nextInner, node);
    return node;
  }
};
