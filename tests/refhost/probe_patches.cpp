// probe_patches.cpp: the test build's curved-patch probe (see
// probe_patches.h). Never part of the shipped library.
#include "probe_patches.h"

// Hands out the patch passes together with the world record they work on. P_Init comes before
// passes that read settings, and it needs ri.Cvar_Get to be set already.
static void P_Init(void) {
#define R_CVAR(var, name, def, flags) var = ri.Cvar_Get(name, def, flags);
#include "rendererGL/tr_cvars.h"
#undef R_CVAR
}

extern "C" __attribute__((visibility("default"))) const patchProbe_t *R_ProbePatches(void) {
  static patchProbe_t p;
  p.init = P_Init;
  p.world = &s_worldData;
  p.subdivide = R_SubdividePatchToGrid;
  p.insertColumn = R_GridInsertColumn;
  p.insertRow = R_GridInsertRow;
  p.freeGrid = R_FreeSurfaceGridMesh;
  p.mergedWidthPoints = R_MergedWidthPoints;
  p.mergedHeightPoints = R_MergedHeightPoints;
  p.stitchPatches = R_StitchPatches;
  p.tryStitchingPatch = R_TryStitchingPatch;
  p.stitchAll = R_StitchAllPatches;
  p.fixSharedVertexLodError = R_FixSharedVertexLodError;
  p.moveToHunk = R_MovePatchSurfacesToHunk;
  p.calcNeighbors = R_CalcSurfaceTriangleNeighbors;
  return &p;
}
