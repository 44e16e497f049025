// standin_lights.cpp: STAND-IN for the shadow-fill and forward light stage
// renderers: each logs its name, so that the stage iterators' calls show in
// the GL log.
#include "tr_local.h"

void Render_shadowFill(int stage) { GLimp_LogComment("--- Render_shadowFill ---\n"); }
#define STANDIN_LIGHT(name)                                                                                    \
  void name(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage, shaderStage_t *attenuationZStage, \
            trRefLight_t *light) {                                                                             \
    GLimp_LogComment("--- " #name " ---\n");                                                                  \
  }
STANDIN_LIGHT(Render_forwardLighting_DBS_omni)
STANDIN_LIGHT(Render_forwardLighting_DBS_proj)
STANDIN_LIGHT(Render_forwardLighting_DBS_directional)
#undef STANDIN_LIGHT
