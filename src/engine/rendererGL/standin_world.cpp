// standin_world.cpp: STAND-IN for the skeletal animations and the world's
// lighting: every animation lookup answers handle 0 or nothing; the world
// loader's lightmaps, light grid and precached light interactions are left
// empty. Replaced by the animations and the world lighting.
#include "tr_local.h"

brhandle_t RE_RegisterAnimation(const char *name) { return 0; }
int RE_CheckSkeleton(refSkeleton_t *skel, brhandle_t hModel, brhandle_t hAnim) { return brfalse; }
int RE_BuildSkeleton(refSkeleton_t *skel, brhandle_t hAnim, int startFrame, int endFrame, float frac,
                     brboolean clearOrigin) {
  return brfalse;
}
int RE_BlendSkeleton(refSkeleton_t *skel, const refSkeleton_t *blend, float frac) { return brfalse; }
int RE_AnimNumFrames(brhandle_t hAnim) { return 0; }
int RE_AnimFrameRate(brhandle_t hAnim) { return 0; }

void R_InitAnimations(void) {}
void R_AnimationList_f(void) {}
void R_BuildCubeMaps(void) {}

int R_WorldStaticLights(trRefLight_t **lights) {
  *lights = nullptr;
  return 0;
}

// the world loader's lighting steps: no lightmap atlas, no grid, no caches
void R_LoadLightmaps(const lump_t *l, const char *bspName) {}
void R_LoadLightGrid(const lump_t *l) {}
void R_PrecacheInteractions(void) {}
