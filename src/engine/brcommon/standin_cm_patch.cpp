// standin_cm_patch.cpp: STAND-IN for the collision of curved patches and
// triangle soups: no surface gets facets yet, so traces pass through them.
// Owns nothing but the debug marks it clears.
#include "cm_local.h"

cSurfaceCollide_t *CM_GeneratePatchCollide(int width, int height, vec3_t *points) { return nullptr; }

cSurfaceCollide_t *CM_GenerateTriangleSoupCollide(int numVertexes, vec3_t *vertexes, int numIndexes, int *indexes) {
  return nullptr;
}

void CM_ClearLevelPatches(void) {
  debugSurfaceCollide = nullptr;
  debugFacet = nullptr;
}
