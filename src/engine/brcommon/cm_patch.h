// cm_patch.h: the facet collision data of curved patches and triangle
// soups, which traces clip against, and their generators. The generators are
// stand-ins here (no surface collision yet); the records are final.
#pragma once

#include "br_shared.h"

#define MAX_FACET_BORDERS 26  // 4 edges + 6 axial bevels + 16 edge bevels, the opposite plane included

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

// The patch's collision data, or null when it has none.
cSurfaceCollide_t *CM_GeneratePatchCollide(int width, int height, vec3_t *points);
cSurfaceCollide_t *CM_GenerateTriangleSoupCollide(int numVertexes, vec3_t *vertexes, int numIndexes, int *indexes);
void CM_ClearLevelPatches(void);

// The surface and facet a trace hit last, drawn by CM_DrawDebugSurface.
extern const cSurfaceCollide_t *debugSurfaceCollide;
extern const cFacet_t *debugFacet;
