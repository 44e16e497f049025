// probe_models.cpp: the test build's model probe (see probe_models.h).
// Never part of the shipped library.
#include "probe_models.h"

int RE_LerpTagBr3A(orientation_t *tag, brhandle_t handle, int startFrame, int endFrame, float frac,
                   const char *tagName);

extern "C" __attribute__((visibility("default"))) const modelProbe_t *R_ProbeModels(void) {
  static modelProbe_t p;
  p.tr = &tr;
  p.init = R_ModelInit;
  p.allocModel = R_AllocModel;
  p.byHandle = R_GetModelByHandle;
  p.registerModel = RE_RegisterModel;
  p.bounds = R_ModelBounds;
  p.boneIndex = RE_BoneIndex;
  p.lerpTag = RE_LerpTagDorn;
  p.lerpTagFrames = RE_LerpTagBr3A;
  p.computeLOD = R_ComputeLOD;
  p.addMeshSurfaces = R_AddMDVSurfaces;
  p.addMeshInteractions = R_AddMDVInteractions;
  return &p;
}
