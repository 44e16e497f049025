// probe_patches.h: the curved-patch probe that the test build of the
// renderer library exports as R_ProbePatches: subdivision, row and column
// insertion, crack stitching, the shared level-of-detail pass and the move
// to the hunk, with the world record those passes walk, so that unit tests
// and the fuzz target can run them on patches built in memory. Test builds
// only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*init)(void);  // registers the renderer's settings
  world_t *world;      // the world being loaded: the passes walk its surfaces
  srfGridMesh_t *(*subdivide)(int width, int height, srfVert_t *points);
  srfGridMesh_t *(*insertColumn)(srfGridMesh_t *grid, int column, int row, vec3_t point, float loderror);
  srfGridMesh_t *(*insertRow)(srfGridMesh_t *grid, int row, int column, vec3_t point, float loderror);
  void (*freeGrid)(srfGridMesh_t *grid);
  int (*mergedWidthPoints)(srfGridMesh_t *grid, int offset);
  int (*mergedHeightPoints)(srfGridMesh_t *grid, int offset);
  int (*stitchPatches)(int grid1num, int grid2num);
  int (*tryStitchingPatch)(int grid1num);
  void (*stitchAll)(void);
  void (*fixSharedVertexLodError)(void);
  void (*moveToHunk)(void);
  // the generic edge search of the loaders, to hold the grid's own against
  void (*calcNeighbors)(int numTriangles, srfTriangle_t *triangles);
} patchProbe_t;

typedef const patchProbe_t *(*R_ProbePatches_t)(void);
