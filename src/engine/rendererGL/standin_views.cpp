// standin_views.cpp: STAND-IN for what the views and the world visibility
// call in parts not built yet: the model registry (a few slots that tests
// fill), materials by sort position (the same), the model adders and the
// box mesh of an occlusion query. Each is replaced by the part that owns
// it. Main thread only.
#include "tr_local.h"

#define STANDIN_MAX_MODELS 16
#define STANDIN_MAX_SORTED_SHADERS 64

// ---- models

static model_t standinDefaultModel;  // MOD_BAD, empty name
static model_t *standinModels[STANDIN_MAX_MODELS];

// Test hook: puts a model in slot handle (1 .. STANDIN_MAX_MODELS - 1); null empties it.
void R_StandinSetModel(brhandle_t handle, model_t *model) {
  if (handle > 0 && handle < STANDIN_MAX_MODELS) standinModels[handle] = model;
}

model_t *R_GetModelByHandle(brhandle_t index) {
  if (index > 0 && index < STANDIN_MAX_MODELS && standinModels[index]) return standinModels[index];
  return &standinDefaultModel;
}

// ---- materials by their sort position

static shader_t *standinSorted[STANDIN_MAX_SORTED_SHADERS];

// Test hook: the material at sort position index; null empties it.
void R_StandinSetSortedShader(uint32_t index, shader_t *shader) {
  if (index < STANDIN_MAX_SORTED_SHADERS) standinSorted[index] = shader;
}

shader_t *R_GetShaderBySortedIndex(uint32_t sortedIndex) {
  if (sortedIndex < STANDIN_MAX_SORTED_SHADERS && standinSorted[sortedIndex]) return standinSorted[sortedIndex];
  return tr.defaultShader ? tr.defaultShader : R_GetShaderByHandle(0);
}

// ---- model adders, back end

void R_AddMDVSurfaces(trRefEntity_t *ent) {}
void R_AddMDVInteractions(trRefEntity_t *ent, trRefLight_t *light) {}
brboolean ShaderRequiresCPUDeforms(const shader_t *shader) { return brfalse; }
void R_DrawNodeVolume(bspNode_t *node, const float *color) {}
