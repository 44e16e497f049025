// standin_views.cpp: STAND-IN for what the views and the world visibility
// call in parts not built yet: the model registry (a few slots that tests
// fill), materials by sort position (the same), decals, light set-up and
// the light-surface interaction writer, frame fog, entity lighting, the
// model adders and the box mesh of an occlusion query. Each is replaced by
// the part that owns it. Main thread only.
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

// ---- decals

void R_CullDecalProjectors(void) {}
brboolean R_TestDecalBoundingBox(decalProjector_t *dp, const vec3_t mins, const vec3_t maxs) { return brtrue; }
void R_ProjectDecalOntoSurface(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel) {}
void R_AddDecalSurfaces(bspModel_t *bmodel) {}

// ---- lights

static int interactionsFullFrame = -1;

void R_AddLightBoundsToVisBounds(void) {}
void R_AddLightInteractions(void) {}

// Appends one interaction; a full frame array refuses it (no wrap).
brboolean R_AddLightInteraction(trRefLight_t *light, surfaceType_t *surface, shader_t *surfaceShader,
                                byte cubeSideBits, interactionType_t iaType) {
  if (tr.refdef.numInteractions >= MAX_INTERACTIONS) {
    if (interactionsFullFrame != tr.frameCount)
      ri.Printf(PRINT_DEVELOPER, "WARNING: R_AddLightInteraction: interaction array full\n");
    interactionsFullFrame = tr.frameCount;
    return brfalse;
  }
  interaction_t *ia = &tr.refdef.interactions[tr.refdef.numInteractions++];
  memset(ia, 0, sizeof(*ia));
  ia->type = iaType;
  ia->light = light;
  ia->entity = tr.currentEntity;
  ia->surface = surface;
  ia->surfaceShader = surfaceShader;
  ia->cubeSideBits = cubeSideBits;
  return brtrue;
}

cullResult_t R_CullLightWorldBounds(trRefLight_t *light, vec3_t worldBounds[2]) { return CULL_CLIP; }
byte R_CalcLightCubeSideBits(trRefLight_t *light, vec3_t worldBounds[2]) { return 63; }
void R_AddBrushModelInteractions(trRefEntity_t *ent, trRefLight_t *light) {}

// ---- fog, entity lighting, model adders, back end

void R_SetFrameFog(void) {}
void R_SetupEntityLighting(const trRefdef_t *refdef, trRefEntity_t *ent, vec3_t forcedOrigin) {}
void R_AddMDVSurfaces(trRefEntity_t *ent) {}
void R_MDM_AddAnimSurfaces(trRefEntity_t *ent) {}
void R_AddMD5Surfaces(trRefEntity_t *ent) {}
void R_AddMDVInteractions(trRefEntity_t *ent, trRefLight_t *light) {}
void R_AddMDMInteractions(trRefEntity_t *ent, trRefLight_t *light) {}
void R_AddMD5Interactions(trRefEntity_t *ent, trRefLight_t *light) {}
brboolean ShaderRequiresCPUDeforms(const shader_t *shader) { return brfalse; }
void R_DrawNodeVolume(bspNode_t *node, const float *color) {}
