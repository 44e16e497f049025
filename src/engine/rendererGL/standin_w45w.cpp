// standin_w45w.cpp: TEMPORARY STAND-IN, so that the world loader links and
// can be tested while the curved patches and the model registry are built
// beside it: a patch becomes a grid of its control points as they are (no
// subdivision, no stitching), and models are taken from tr.models without
// a default slot. Deleted when the real patch code and registry arrive.
// Main thread only.
#include "tr_local.h"

// The control points as one grid on the hunk, two triangles per cell.
srfGridMesh_t *R_SubdividePatchToGrid(int width, int height, srfVert_t *points) {
  const int numVerts = width * height, numTriangles = (width - 1) * (height - 1) * 2;
  srfGridMesh_t *grid = (srfGridMesh_t *)ri.Hunk_Alloc(sizeof(*grid), h_low);
  memset(grid, 0, sizeof(*grid));
  grid->surfaceType = SF_GRID;
  grid->width = width;
  grid->height = height;
  grid->numVerts = numVerts;
  grid->verts = (srfVert_t *)ri.Hunk_Alloc(numVerts * (int)sizeof(srfVert_t), h_low);
  memcpy(grid->verts, points, (size_t)numVerts * sizeof(srfVert_t));
  grid->numTriangles = numTriangles;
  grid->triangles = (srfTriangle_t *)ri.Hunk_Alloc((numTriangles ? numTriangles : 1) * (int)sizeof(srfTriangle_t), h_low);
  memset(grid->triangles, 0, (size_t)(numTriangles ? numTriangles : 1) * sizeof(srfTriangle_t));
  srfTriangle_t *tri = grid->triangles;
  for (int r = 0; r + 1 < height; r++)
    for (int c = 0; c + 1 < width; c++) {
      const int a = r * width + c, b = a + 1, d = a + width, e = d + 1;
      tri->indexes[0] = a, tri->indexes[1] = d, tri->indexes[2] = b, tri++;
      tri->indexes[0] = b, tri->indexes[1] = d, tri->indexes[2] = e, tri++;
    }
  ClearBounds(grid->bounds[0], grid->bounds[1]);
  for (int i = 0; i < numVerts; i++) AddPointToBounds(grid->verts[i].xyz, grid->bounds[0], grid->bounds[1]);
  return grid;
}

srfGridMesh_t *R_GridInsertColumn(srfGridMesh_t *grid, int column, int row, vec3_t point, float loderror) {
  return nullptr;
}
srfGridMesh_t *R_GridInsertRow(srfGridMesh_t *grid, int row, int column, vec3_t point, float loderror) {
  return nullptr;
}
void R_FreeSurfaceGridMesh(srfGridMesh_t *grid) {}
void R_StitchAllPatches(void) {}
void R_FixSharedVertexLodError(void) {}
void R_MovePatchSurfacesToHunk(void) {}

model_t *R_AllocModel(void) {
  if (tr.numModels >= MAX_MOD_KNOWN) return nullptr;
  model_t *mod = (model_t *)ri.Hunk_Alloc(sizeof(*mod), h_low);
  memset(mod, 0, sizeof(*mod));
  mod->index = tr.numModels;
  tr.models[tr.numModels++] = mod;
  return mod;
}
