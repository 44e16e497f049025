// tr_tangent.cpp: tangent-space and triangle helpers that the world and
// model loaders and the tessellator share: tangents and binormals from
// texture coordinates, face normals, triangle planes and the neighbours of
// each triangle edge.
// Owns no state; pure functions of their arguments. A degenerate mapping
// (no texture-coordinate area) is reported or left as given, never divided by.
#include "tr_local.h"

#include <algorithm>
#include <vector>

#define TANGENT_AREA_EPSILON 1e-8f
#define TANGENT_SLOPE_EPSILON 1e-5f
#define TANGENT_PROBE_STEP 10.0f  // how far along s or t the probe point lies
#define VERT_COMPARE_SNAP 0.1f

// The point of the triangle's plane whose texture coordinates are (s, t).
static void R_PointAtTexCoord(srfVert_t *dv[3], float bb, float s, float t, vec3_t out) {
  const float *s0 = dv[0]->st, *s1 = dv[1]->st, *s2 = dv[2]->st;
  const float w0 = ((s1[0] - s) * (s2[1] - t) - (s2[0] - s) * (s1[1] - t)) / bb;
  const float w1 = ((s2[0] - s) * (s0[1] - t) - (s0[0] - s) * (s2[1] - t)) / bb;
  const float w2 = ((s0[0] - s) * (s1[1] - t) - (s1[0] - s) * (s0[1] - t)) / bb;
  for (int j = 0; j < 3; j++) out[j] = w0 * dv[0]->xyz[j] + w1 * dv[1]->xyz[j] + w2 * dv[2]->xyz[j];
}

brboolean R_CalcTangentVectors(srfVert_t *dv[3]) {
  const float *s0 = dv[0]->st, *s1 = dv[1]->st, *s2 = dv[2]->st;
  const float bb = (s1[0] - s0[0]) * (s2[1] - s0[1]) - (s2[0] - s0[0]) * (s1[1] - s0[1]);
  if (fabsf(bb) < TANGENT_AREA_EPSILON) return brfalse;
  for (int i = 0; i < 3; i++) {
    vec3_t p;
    R_PointAtTexCoord(dv, bb, dv[i]->st[0] + TANGENT_PROBE_STEP, dv[i]->st[1], p);
    VectorSubtract(p, dv[i]->xyz, dv[i]->tangent);
    VectorNormalize(dv[i]->tangent);
    R_PointAtTexCoord(dv, bb, dv[i]->st[0], dv[i]->st[1] + TANGENT_PROBE_STEP, p);
    VectorSubtract(p, dv[i]->xyz, dv[i]->binormal);
    VectorNormalize(dv[i]->binormal);
  }
  return brtrue;
}

void R_CalcNormalForTriangle(vec3_t normal, const vec3_t v0, const vec3_t v1, const vec3_t v2) {
  vec3_t u, v;
  VectorSubtract(v2, v0, u);
  VectorSubtract(v1, v0, v);
  CrossProduct(u, v, normal);
  VectorNormalize(normal);
}

// The slopes of position against s and t per axis; axes without slope keep
// what the caller gave.
static void R_TangentSlopes(vec3_t tangent, vec3_t binormal, const vec3_t v0, const vec3_t v1, const vec3_t v2,
                            const vec2_t t0, const vec2_t t1, const vec2_t t2, brboolean normalizeEdges,
                            brboolean guard) {
  for (int k = 0; k < 3; k++) {
    vec3_t u = {v1[k] - v0[k], t1[0] - t0[0], t1[1] - t0[1]};
    vec3_t v = {v2[k] - v0[k], t2[0] - t0[0], t2[1] - t0[1]};
    if (normalizeEdges) {
      VectorNormalize(u);
      VectorNormalize(v);
    }
    vec3_t c;
    CrossProduct(u, v, c);
    if (guard && !(fabsf(c[0]) > TANGENT_SLOPE_EPSILON)) continue;
    tangent[k] = -c[1] / c[0];
    binormal[k] = -c[2] / c[0];
  }
}

static void R_TangentSpace(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                           const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2,
                           void (*normalize)(vec3_t)) {
  R_TangentSlopes(tangent, binormal, v0, v1, v2, t0, t1, t2, brfalse, brtrue);
  normalize(tangent);
  normalize(binormal);
  vec3_t n, u, v;
  VectorSubtract(v2, v0, u);
  VectorSubtract(v1, v0, v);
  CrossProduct(u, v, n);
  normalize(n);
  const float d = DotProduct(n, tangent);
  VectorMA(tangent, -d, n, tangent);
  normalize(tangent);
  VectorCopy(n, normal);
}

static void R_NormalizeExact(vec3_t v) { VectorNormalize(v); }

void R_CalcTangentSpace(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                        const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2) {
  R_TangentSpace(tangent, binormal, normal, v0, v1, v2, t0, t1, t2, R_NormalizeExact);
}

void R_CalcTangentSpaceFast(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                            const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2) {
  R_TangentSpace(tangent, binormal, normal, v0, v1, v2, t0, t1, t2, VectorNormalizeFast);
}

void R_CalcTangentsForTriangle(vec3_t tangent, vec3_t binormal, const vec3_t v0, const vec3_t v1, const vec3_t v2,
                               const vec2_t t0, const vec2_t t1, const vec2_t t2) {
  R_TangentSlopes(tangent, binormal, v0, v1, v2, t0, t1, t2, brtrue, brfalse);
  VectorNormalize(tangent);
  VectorNormalize(binormal);
}

void R_CalcTBN(vec3_t tangent, vec3_t bitangent, vec3_t normal, const vec3_t v1, const vec3_t v2, const vec3_t v3,
               const vec2_t w1, const vec2_t w2, const vec2_t w3) {
  vec3_t e1, e2;
  VectorSubtract(v2, v1, e1);
  VectorSubtract(v3, v1, e2);
  const float s1 = w2[0] - w1[0], t1 = w2[1] - w1[1], s2 = w3[0] - w1[0], t2 = w3[1] - w1[1];
  const float r = 1.0f / (s1 * t2 - s2 * t1);
  for (int j = 0; j < 3; j++) {
    tangent[j] = r * (t2 * e1[j] - t1 * e2[j]);
    bitangent[j] = r * (s1 * e2[j] - s2 * e1[j]);
  }
  CrossProduct(e2, e1, normal);
  VectorNormalize(normal);
  const float d = DotProduct(normal, tangent);
  VectorMA(tangent, -d, normal, tangent);
  VectorNormalize(tangent);
}

void R_CalcTBN2(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v1, const vec3_t v2, const vec3_t v3,
                const vec2_t w1, const vec2_t w2, const vec2_t w3) {
  if ((w2[0] - w1[0]) * (w3[1] - w1[1]) == 0) {
    VectorSet(tangent, 1, 0, 0);
    VectorSet(binormal, 0, 1, 0);
    VectorSet(normal, 0, 0, 1);
    return;
  }
  R_CalcTBN(tangent, binormal, normal, v1, v2, v3, w1, w2, w3);
  VectorNormalize(binormal);
}

void R_CalcSurfaceTrianglePlanes(int numTriangles, srfTriangle_t *triangles, srfVert_t *verts) {
  for (int i = 0; i < numTriangles; i++) {
    srfTriangle_t *tri = &triangles[i];
    const float *p0 = verts[tri->indexes[0]].xyz, *p1 = verts[tri->indexes[1]].xyz, *p2 = verts[tri->indexes[2]].xyz;
    vec3_t u, v;
    VectorSubtract(p2, p0, u);
    VectorSubtract(p1, p0, v);
    CrossProduct(u, v, tri->plane);
    tri->plane[3] = DotProduct(p0, tri->plane);
  }
}

// One edge of a triangle, keyed by its two vertexes in either order.
struct triangleEdge_t {
  int lo, hi;  // the key
  int triangle, edge;
  int from, to;  // as the triangle runs it
};

// An edge shared by more than two triangles has no single neighbour; of the
// others, the neighbour is the last other triangle running the edge the
// other way (a triangle holding the pair twice counts by its first edge
// with it). Sorting the edges by key makes this linear in practice, where
// surfaces of 20,000 triangles would otherwise take seconds.
void R_CalcSurfaceTriangleNeighbors(int numTriangles, srfTriangle_t *triangles) {
  if (numTriangles <= 0) return;
  std::vector<triangleEdge_t> edges;
  edges.reserve((size_t)numTriangles * 3);
  for (int j = 0; j < numTriangles; j++) {
    for (int k = 0; k < 3; k++) {
      const int p = triangles[j].indexes[k], q = triangles[j].indexes[(k + 1) % 3];
      edges.push_back({p < q ? p : q, p < q ? q : p, j, k, p, q});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const triangleEdge_t &x, const triangleEdge_t &y) {
    if (x.lo != y.lo) return x.lo < y.lo;
    if (x.hi != y.hi) return x.hi < y.hi;
    if (x.triangle != y.triangle) return x.triangle < y.triangle;
    return x.edge < y.edge;
  });
  for (size_t g = 0; g < edges.size();) {
    size_t end = g;
    while (end < edges.size() && edges[end].lo == edges[g].lo && edges[end].hi == edges[g].hi) end++;
    // the triangles holding this pair: each by its first edge with it
    std::vector<const triangleEdge_t *> holders;
    for (size_t i = g; i < end; i++)
      if (holders.empty() || holders.back()->triangle != edges[i].triangle) holders.push_back(&edges[i]);
    for (size_t i = g; i < end; i++) {
      const triangleEdge_t &mine = edges[i];
      int neighbor = -1;
      if (holders.size() < 3) {
        for (const triangleEdge_t *h : holders)
          if (h->triangle != mine.triangle && mine.from != mine.to && h->from == mine.to && h->to == mine.from)
            neighbor = h->triangle;
      }
      triangles[mine.triangle].neighbors[mine.edge] = neighbor;
    }
    g = end;
  }
}

brboolean R_CompareVert(srfVert_t *v1, srfVert_t *v2, brboolean checkST) {
  for (int i = 0; i < 3; i++)
    if (floorf(v1->xyz[i] + VERT_COMPARE_SNAP) != floorf(v2->xyz[i] + VERT_COMPARE_SNAP)) return brfalse;
  if (checkST && (v1->st[0] != v2->st[0] || v1->st[1] != v2->st[1])) return brfalse;
  return brtrue;
}
