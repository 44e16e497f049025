// probe_skeletal.cpp: the test build's skeletal-models probe (see
// probe_skeletal.h). Never part of the shipped library.
#include "probe_skeletal.h"

// The registry's test hook while the look-up is a stand-in; absent once the
// registry answers from tr.models itself.
void R_StandinSetModel(brhandle_t handle, model_t *model) __attribute__((weak));

// The recording buffers, and the sine table a started renderer has.
static void InitBuffers(void) {
  R_InitVBOs();
  const float step = 360.0f / (FUNCTABLE_SIZE - 1);
  for (int i = 0; i < FUNCTABLE_SIZE; i++) tr.sinTable[i] = sinf(DEG2RAD(i * step));
}

static void ClearBonesEvaluated(void) { mdmBonesEvaluated = 0; }

static void SetModel(brhandle_t handle, model_t *model) {
  if (handle <= 0 || handle >= MAX_MOD_KNOWN) return;
  if (model) model->index = handle;
  tr.models[handle] = model;
  if (tr.numModels <= handle) tr.numModels = handle + 1;
  if (R_StandinSetModel) R_StandinSetModel(handle, model);
}

extern "C" __attribute__((visibility("default"))) const skeletalProbe_t *R_ProbeSkeletal(void) {
  static skeletalProbe_t p;
  p.tr = &tr;
  p.glConfig2 = &glConfig2;
  p.tess = &tess;
  p.backEnd = &backEnd;
  p.initBuffers = InitBuffers;
  p.setModel = SetModel;
  p.loadMDX = R_LoadMDX;
  p.loadMD5 = R_LoadMD5;
  p.loadPSK = R_LoadPSK;
  p.addMD5Surfaces = R_AddMD5Surfaces;
  p.addMD5Interactions = R_AddMD5Interactions;
  p.initAnimations = R_InitAnimations;
  p.registerAnimation = RE_RegisterAnimation;
  p.animation = R_GetAnimationByHandle;
  p.checkSkeleton = RE_CheckSkeleton;
  p.buildSkeleton = RE_BuildSkeleton;
  p.blendSkeleton = RE_BlendSkeleton;
  p.animNumFrames = RE_AnimNumFrames;
  p.animFrameRate = RE_AnimFrameRate;
  p.animationList = R_AnimationList_f;
  p.loadMDM = R_LoadMDM;
  p.mdmAddSurfaces = R_MDM_AddAnimSurfaces;
  p.addMDMInteractions = R_AddMDMInteractions;
  p.calcBones = R_CalcBones;
  p.bones = mdmBones;
  p.bonesEvaluated = &mdmBonesEvaluated;
  p.clearBonesEvaluated = ClearBonesEvaluated;
  p.getBoneTag = R_MDM_GetBoneTag;
  p.tessMDM = Tess_MDM_SurfaceAnim;
  p.tessVBOMDM = Tess_SurfaceVBOMDMMesh;
  return &p;
}
