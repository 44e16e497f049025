// standin_world.cpp: STAND-IN for the renderer's world and the skeletal
// animations: no world is ever loaded, every animation lookup answers
// handle 0 or nothing. Replaced by the world loader and the animations.
#include "tr_local.h"

void RE_LoadWorldMap(const char *name) {}
void RE_SetWorldVisData(const byte *vis) {}
brboolean R_GetEntityToken(char *buffer, int size) {
  if (size > 0) buffer[0] = 0;
  return brfalse;
}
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
void R_WorldDeleteNodeQueries(void) {}
