// standin_world.cpp: STAND-IN for the world's lighting: the world loader's
// lightmaps, light grid, cube-map probes and precached light interactions
// are left empty, and the world has no static lights. Replaced by the world
// lighting.
#include "tr_local.h"

void R_BuildCubeMaps(void) {}

int R_WorldStaticLights(trRefLight_t **lights) {
  *lights = nullptr;
  return 0;
}

// the world loader's lighting steps: no lightmap atlas, no grid, no caches
void R_LoadLightmaps(const lump_t *l, const char *bspName) {}
void R_LoadLightGrid(const lump_t *l) {}
void R_PrecacheInteractions(void) {}
