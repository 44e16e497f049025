// standin_views.cpp: STAND-IN for what the views and the world visibility
// call in parts not built yet: the model adders and the box mesh of an
// occlusion query. Each is replaced by the part that owns it. The deform rule is the
// back end's own, kept here until it arrives. Main thread only.
#include "tr_local.h"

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
