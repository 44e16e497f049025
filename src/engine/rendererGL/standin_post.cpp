// standin_post.cpp: STAND-IN for the passes after the scene: global fog,
// adaptation, bloom, the result copies and the camera effects. Each logs
// its name, so that the pass order shows in the GL log.
#include "tr_local.h"

#define STANDIN_PASS(name) \
  void name(void) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_PASS(RB_RenderGlobalFog)
STANDIN_PASS(RB_RenderBloom)
STANDIN_PASS(RB_RenderDeferredHDRResultToFrameBuffer)
STANDIN_PASS(RB_RenderDeferredShadingResultToFrameBuffer)
STANDIN_PASS(RB_CalculateAdaptation)
STANDIN_PASS(RB_CameraPostFX)
#undef STANDIN_PASS
