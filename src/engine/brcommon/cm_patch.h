// cm_patch.h: the facet collision data of curved patches and triangle
// soups, which traces clip against, their generators, and the facet steps
// (border sides, checks, bevels) that both generators share.
#pragma once

#include "br_shared.h"

#define MAX_FACET_BORDERS 26  // 4 edges + 6 axial bevels + 16 edge bevels, the opposite plane included
#define MAX_GRID_SIZE 129
#define MAX_PATCH_PLANES 2048
#define MAX_FACETS 1024
#define SHADER_MAX_TRIANGLES 20000
#define PLANE_TRI_EPSILON 0.1f  // points this close to a plane lie on it
#define NORMAL_EPSILON 0.0001f
#define DIST_EPSILON 0.02f
#define SUBDIVIDE_DISTANCE 16.0f
#define FACET_MAX_EXTENT 131072.0f  // a facet reaching this far lacks a border

typedef struct cPlane_s {
  float plane[4];
  int signbits;
  struct cPlane_s *hashChain;
} cPlane_t;

typedef struct {
  int surfacePlane;
  int numBorders;
  int borderPlanes[MAX_FACET_BORDERS];
  int borderInward[MAX_FACET_BORDERS];
  brboolean borderNoAdjust[MAX_FACET_BORDERS];
} cFacet_t;

typedef struct cSurfaceCollide_s {
  vec3_t bounds[2];
  int numPlanes;
  cPlane_t *planes;
  int numFacets;
  cFacet_t *facets;
} cSurfaceCollide_t;

typedef struct {
  int width, height;
  brboolean wrapWidth, wrapHeight;
  vec3_t points[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [column][row]
} cGrid_t;

// The plane work space a generator hands to the shared facet steps.
typedef struct {
  const cPlane_t *planes;
  int (*findPlane2)(const float plane[4], int *flipped);  // may add a plane
  const char *invalidBevelMessage;
} facetPlanes_t;

// The collision data of a patch of width x height points given row by row,
// on the hunk. Bad sizes and full work spaces raise drop errors.
cSurfaceCollide_t *CM_GeneratePatchCollide(int width, int height, vec3_t *points);
// The collision data of a soup (three indexes per triangle into vertexes),
// on the hunk; the indexes must already be in range.
cSurfaceCollide_t *CM_GenerateTriangleSoupCollide(int numVertexes, vec3_t *vertexes, int numIndexes, int *indexes);
void CM_ClearLevelPatches(void);

// the soup's plane search (hashed) and facet builders
int CM_FindPlane2(const float plane[4], int *flipped);
brboolean CM_GenerateFacetFor3Points(cFacet_t *facet, const vec3_t p1, const vec3_t p2, const vec3_t p3);
brboolean CM_GenerateFacetFor4Points(cFacet_t *facet, const vec3_t p1, const vec3_t p2, const vec3_t p3,
                                     const vec3_t p4);

// ---- shared facet steps
int CM_SignbitsForNormal(const vec3_t normal);
// True when p equals plane or (then *flipped is set) its negation.
brboolean CM_PlaneEqual(const cPlane_t *p, const float plane[4], int *flipped);
void CM_SnapVector(vec3_t normal);
// Decides which side of each border the facet's points lie on; a border
// they all lie on loses its plane (-1).
void CM_SetBorderInwardPoints(cFacet_t *facet, const cPlane_t *planes, const vec3_t *points, int numPoints);
brboolean CM_ValidateFacet(const cFacet_t *facet, const cPlane_t *planes);
// Adds the axial and edge bevels and, last, the opposite plane; never
// writes past MAX_FACET_BORDERS.
void CM_AddFacetBevels(cFacet_t *facet, const facetPlanes_t *fp);

// The surface and facet a trace hit last, drawn by CM_DrawDebugSurface.
extern const cSurfaceCollide_t *debugSurfaceCollide;
extern const cFacet_t *debugFacet;
