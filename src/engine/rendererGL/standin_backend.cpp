// standin_backend.cpp: STAND-IN for the back-end parts the command
// executor and the view passes call before they exist:
// - the later stage renderers (G-buffer and shadow fill, forward lights):
//   each logs its name;
// - the later passes of a view (light walks, occlusion queries, fog,
//   post-processing, debug drawing): each only logs its name, so that the
//   pass order shows in the GL log.
#include "tr_local.h"
#include "gl_shader.h"

// ---- the later stage renderers: their names in the GL log

#define STANDIN_STAGE(name) \
  void name(int stage) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_STAGE(Render_shadowFill)
#undef STANDIN_STAGE
void Render_geometricFill(int stage, bool cmap2black) { GLimp_LogComment("--- Render_geometricFill ---\n"); }
#define STANDIN_LIGHT(name)                                                                                        \
  void name(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage, shaderStage_t *attenuationZStage, \
            trRefLight_t *light) {                                                                             \
    GLimp_LogComment("--- " #name " ---\n");                                                                  \
  }
STANDIN_LIGHT(Render_forwardLighting_DBS_omni)
STANDIN_LIGHT(Render_forwardLighting_DBS_proj)
STANDIN_LIGHT(Render_forwardLighting_DBS_directional)
#undef STANDIN_LIGHT
// ---- the later passes of a view: their names in the GL log

#define STANDIN_PASS(name) \
  void name(void) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_PASS(RB_RenderInteractions)
STANDIN_PASS(RB_RenderInteractionsShadowMapped)
STANDIN_PASS(RB_RenderInteractionsDeferred)
STANDIN_PASS(RB_RenderInteractionsDeferredShadowMapped)
STANDIN_PASS(RB_RenderLightOcclusionQueries)
STANDIN_PASS(RB_RenderEntityOcclusionQueries)
STANDIN_PASS(RB_RenderGlobalFog)
STANDIN_PASS(RB_RenderBloom)
STANDIN_PASS(RB_RenderDeferredHDRResultToFrameBuffer)
STANDIN_PASS(RB_RenderDeferredShadingResultToFrameBuffer)
STANDIN_PASS(RB_CalculateAdaptation)
STANDIN_PASS(RB_RenderDebugUtils)
STANDIN_PASS(RB_CameraPostFX)
#undef STANDIN_PASS

