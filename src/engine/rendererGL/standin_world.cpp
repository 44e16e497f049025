// standin_world.cpp: STAND-IN for the renderer's world and model registry:
// no world is ever loaded, every model, animation and tag lookup answers
// handle 0 or nothing. Replaced by the world loader and the model formats.
// RE_BeginRegistration is kept here because that part owns it.
#include "tr_local.h"

brboolean RE_BeginRegistration(glconfig_t *glconfigOut, glconfig2_t *glconfig2Out) {
  if (!R_Init()) return brfalse;
  *glconfigOut = glConfig;
  *glconfig2Out = glConfig2;
  R_SyncRenderThread();
  tr.visIndex = 0;
  memset(tr.visClusters, 0xFE, sizeof(tr.visClusters));
  R_ClearFlares();
  RE_ClearScene();
  tr.worldEntity.e.shaderRGBA[0] = tr.worldEntity.e.shaderRGBA[1] = 255;
  tr.worldEntity.e.shaderRGBA[2] = tr.worldEntity.e.shaderRGBA[3] = 255;
  AxisClear(tr.worldEntity.e.axis);
  tr.worldEntity.e.nonNormalizedAxes = brfalse;
  tr.worldEntity.occlusionQuerySamples = 1;
  tr.registered = brtrue;
  RE_StretchPic(0, 0, 0, 0, 0, 0, 1, 1, 0);
  return brtrue;
}

brhandle_t RE_RegisterModel(const char *name) { return 0; }
void RE_LoadWorldMap(const char *name) {}
void RE_SetWorldVisData(const byte *vis) {}
int RE_LerpTagDorn(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex) {
  AxisClear(tag->axis);
  VectorClear(tag->origin);
  return -1;
}
void R_ModelBounds(brhandle_t handle, vec3_t mins, vec3_t maxs) {
  VectorClear(mins);
  VectorClear(maxs);
}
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
int RE_BoneIndex(brhandle_t hModel, const char *boneName) { return -1; }
int RE_AnimNumFrames(brhandle_t hAnim) { return 0; }
int RE_AnimFrameRate(brhandle_t hAnim) { return 0; }

void R_ModelInit(void) {}
void R_InitAnimations(void) {}
void R_Modellist_f(void) {}
void R_AnimationList_f(void) {}

int R_WorldStaticLights(trRefLight_t **lights) {
  *lights = nullptr;
  return 0;
}
void R_WorldDeleteNodeQueries(void) {}
