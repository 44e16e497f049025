// cm_trisoup.cpp: collision of triangle soups, for maps that ask for
// per-polygon collision. Each triangle becomes one facet like a patch's,
// with three borders, bevels and the opposite plane; planes are shared
// through a hash on their distance. Owns the soup record and its work space
// (planes, hash buckets, facets), overwritten by every soup. Main thread
// only; never holds more than SHADER_MAX_TRIANGLES planes or facets.
#include "cm_local.h"

#include <cmath>

#include <math.h>

// ---- constants and limits
#define PLANE_HASHES 1024
#define PLANE_HASH_BAND 8.0  // planes whose distances lie in one 8-unit band share a bucket

// ---- the soup record and work space, reset per surface
typedef struct {
  int numTriangles;
  int indexes[SHADER_MAX_INDEXES];
  int trianglePlanes[SHADER_MAX_TRIANGLES];
  vec3_t points[SHADER_MAX_TRIANGLES][3];
} cTriangleSoup_t;

static cTriangleSoup_t soup;
static int numPlanes;
static cPlane_t planes[SHADER_MAX_TRIANGLES];
static cPlane_t *planeHashTable[PLANE_HASHES];
static int numFacets;
static cFacet_t facets[SHADER_MAX_TRIANGLES];

static const facetPlanes_t soupPlanes = {planes, CM_FindPlane2, "WARNING: CM_AddFacetBevels... invalid bevel\n"};

// ---- plane search
// (integer part of |dist|) / 8, modulo the table size. Worked in doubles so
// that huge finite distances give a bucket instead of an overflow.
static int PlaneHash(float dist) {
  double band = floor(floor(fabs((double)dist)) / PLANE_HASH_BAND);
  // A plane computed from huge vertices can come out infinite or NaN.
  if (!std::isfinite(band)) return 0;
  return (int)fmod(band, (double)PLANE_HASHES);
}

int CM_FindPlane2(const float plane[4], int *flipped) {
  int hash = PlaneHash(plane[3]);
  for (int h = hash - 1; h <= hash + 1; h++)
    for (cPlane_t *p = planeHashTable[(h + PLANE_HASHES) % PLANE_HASHES]; p; p = p->hashChain)
      if (CM_PlaneEqual(p, plane, flipped)) return (int)(p - planes);

  *flipped = 0;
  if (numPlanes == SHADER_MAX_TRIANGLES) Com_Error(ERR_DROP, "CM_FindPlane: SHADER_MAX_TRIANGLES");
  cPlane_t *p = &planes[numPlanes];
  Vector4Copy(plane, p->plane);
  p->signbits = CM_SignbitsForNormal(plane);
  p->hashChain = planeHashTable[hash];
  planeHashTable[hash] = p;
  return numPlanes++;
}

// ---- facets
// The plane of the edge from a to b, standing on the surface (normal n).
static int CM_EdgeBorderPlane(const vec3_t n, const vec3_t a, const vec3_t b) {
  vec3_t up, dir;
  float plane[4];
  VectorScale(n, 4, up);
  VectorSubtract(b, a, dir);
  CrossProduct(up, dir, plane);
  if (VectorNormalize(plane) == 0) return -1;
  plane[3] = DotProduct(a, plane);
  int flipped;
  return CM_FindPlane2(plane, &flipped);
}

static brboolean CM_FacetForPoints(cFacet_t *facet, const vec3_t *p, int n) {
  if (facet->surfacePlane == -1) {
    facet->numBorders = 0;
    return brfalse;
  }
  const float *normal = planes[facet->surfacePlane].plane;
  facet->numBorders = n;
  for (int k = 0; k < n; k++) {
    facet->borderPlanes[k] = CM_EdgeBorderPlane(normal, p[k], p[(k + 1) % n]);
    facet->borderNoAdjust[k] = brfalse;
  }
  return brtrue;
}

brboolean CM_GenerateFacetFor3Points(cFacet_t *facet, const vec3_t p1, const vec3_t p2, const vec3_t p3) {
  vec3_t p[3];
  VectorCopy(p1, p[0]);
  VectorCopy(p2, p[1]);
  VectorCopy(p3, p[2]);
  return CM_FacetForPoints(facet, p, 3);
}

brboolean CM_GenerateFacetFor4Points(cFacet_t *facet, const vec3_t p1, const vec3_t p2, const vec3_t p3,
                                     const vec3_t p4) {
  if (facet->surfacePlane != -1) {
    const float *plane = planes[facet->surfacePlane].plane;
    float d = DotProduct(p4, plane) - plane[3];
    if (d > PLANE_TRI_EPSILON || d < -PLANE_TRI_EPSILON) {
      facet->numBorders = 0;
      return brfalse;
    }
  }
  vec3_t p[4];
  VectorCopy(p1, p[0]);
  VectorCopy(p2, p[1]);
  VectorCopy(p3, p[2]);
  VectorCopy(p4, p[3]);
  return CM_FacetForPoints(facet, p, 4);
}

// ---- public
cSurfaceCollide_t *CM_GenerateTriangleSoupCollide(int numVertexes, vec3_t *vertexes, int numIndexes, int *indexes) {
  if (numVertexes <= 2 || !vertexes || numIndexes <= 2 || !indexes)
    Com_Error(ERR_DROP, "CM_GenerateTriangleSoupCollide: bad parameters: (%i, %p, %i, %p)", numVertexes,
              (void *)vertexes, numIndexes, (void *)indexes);
  if (numIndexes > SHADER_MAX_INDEXES)
    Com_Error(ERR_DROP, "CM_GenerateTriangleSoupCollide: source is > SHADER_MAX_TRIANGLES");

  soup.numTriangles = numIndexes / 3;  // left-over indexes name no triangle
  for (int i = 0; i < soup.numTriangles * 3; i++) {
    soup.indexes[i] = indexes[i];
    VectorCopy(vertexes[indexes[i]], soup.points[i / 3][i % 3]);
  }

  cSurfaceCollide_t *sc = (cSurfaceCollide_t *)Hunk_Alloc(sizeof(*sc), h_high);
  ClearBounds(sc->bounds[0], sc->bounds[1]);
  for (int i = 0; i < soup.numTriangles; i++)
    for (int k = 0; k < 3; k++) AddPointToBounds(soup.points[i][k], sc->bounds[0], sc->bounds[1]);

  numPlanes = 0;
  numFacets = 0;
  memset(planeHashTable, 0, sizeof(planeHashTable));

  for (int i = 0; i < soup.numTriangles; i++) {
    const float *p0 = soup.points[i][0], *p1 = soup.points[i][1], *p2 = soup.points[i][2];
    vec3_t d1, d2;
    float plane[4];
    VectorSubtract(p1, p0, d1);
    VectorSubtract(p2, p0, d2);
    CrossProduct(d2, d1, plane);
    if (VectorNormalize(plane) == 0) {
      soup.trianglePlanes[i] = -1;
      continue;
    }
    plane[3] = DotProduct(plane, p0);
    int flipped;
    // a triangle found reversed takes the stored plane as it is
    soup.trianglePlanes[i] = CM_FindPlane2(plane, &flipped);
  }

  for (int i = 0; i < soup.numTriangles; i++) {
    cFacet_t *facet = &facets[numFacets];
    memset(facet, 0, sizeof(*facet));
    facet->surfacePlane = soup.trianglePlanes[i];
    if (!CM_GenerateFacetFor3Points(facet, soup.points[i][0], soup.points[i][1], soup.points[i][2])) continue;
    CM_SetBorderInwardPoints(facet, planes, soup.points[i], 3);
    if (!CM_ValidateFacet(facet, planes)) continue;  // the slot is reused
    CM_AddFacetBevels(facet, &soupPlanes);
    numFacets++;
  }

  sc->numPlanes = numPlanes;
  sc->numFacets = numFacets;
  sc->planes = (cPlane_t *)Hunk_Alloc((numPlanes ? numPlanes : 1) * (int)sizeof(cPlane_t), h_high);
  memcpy(sc->planes, planes, (size_t)numPlanes * sizeof(cPlane_t));
  for (int i = 0; i < numPlanes; i++) sc->planes[i].hashChain = nullptr;  // the chains point into the work space
  sc->facets = (cFacet_t *)Hunk_Alloc((numFacets ? numFacets : 1) * (int)sizeof(cFacet_t), h_high);
  memcpy(sc->facets, facets, (size_t)numFacets * sizeof(cFacet_t));
  for (int i = 0; i < 3; i++) {
    sc->bounds[0][i] -= 1;
    sc->bounds[1][i] += 1;
  }
  Com_DPrintf("CM_GenerateTriangleSoupCollide: %i planes %i facets\n", numPlanes, numFacets);
  return sc;
}
