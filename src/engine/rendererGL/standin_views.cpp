// standin_views.cpp: STAND-IN for what the views and the world visibility
// call in parts not built yet: materials by sort position (a few slots
// that tests fill), the model adders and the box mesh of an occlusion
// query. Each is replaced by the part that owns it. The deform rule is the
// back end's own, kept here until it arrives. Main thread only.
#include "tr_local.h"

#define STANDIN_MAX_SORTED_SHADERS 64

// ---- materials by their sort position

static shader_t *standinSorted[STANDIN_MAX_SORTED_SHADERS];

// Test hook: the material at sort position index; null empties it.
void R_StandinSetSortedShader(uint32_t index, shader_t *shader) {
  if (index < STANDIN_MAX_SORTED_SHADERS) standinSorted[index] = shader;
}

// A slot a test filled wins; otherwise the material system's own sort table,
// so that real draw surfaces keep their materials.
shader_t *R_GetShaderBySortedIndex(uint32_t sortedIndex) {
  if (sortedIndex < STANDIN_MAX_SORTED_SHADERS && standinSorted[sortedIndex]) return standinSorted[sortedIndex];
  if (sortedIndex < (uint32_t)tr.numShaders && sortedIndex < MAX_SHADERS && tr.sortedShaders[sortedIndex])
    return tr.sortedShaders[sortedIndex];
  return tr.defaultShader ? tr.defaultShader : R_GetShaderByHandle(0);
}

// ---- back end

// Deforms run on the processor unless a GL 3 driver with buffer deforms
// asked for can do them all in the programs (waves, bulges and moves).
brboolean ShaderRequiresCPUDeforms(const shader_t *shader) {
  if (!shader->numDeforms) return brfalse;
  if (glConfig.driverType != GLDRV_OPENGL3 || !r_vboDeformVertexes->integer) return brtrue;
  for (int i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; i++) {
    const deform_t d = shader->deforms[i].deformation;
    if (d != DEFORM_WAVE && d != DEFORM_BULGE && d != DEFORM_MOVE) return brtrue;
  }
  return brfalse;
}
void R_DrawNodeVolume(bspNode_t *node, const float *color) {}
