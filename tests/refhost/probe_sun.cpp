// probe_sun.cpp: the test build's probe of the sun's shadow maps (see
// probe_sun.h). Never part of the shipped library. Single-threaded.
#include "probe_sun.h"
#include "probe_stream.h"

namespace {

VBO_t streamVBO;
IBO_t streamIBO;

void SetupFrustums(void) {
  R_SetupFrustum();
  R_SetupSplitFrustums();
  backEnd.viewParms = tr.viewParms;
}

void BindStreamingBuffers(void) { P_BindFakeStreamingBuffers(&streamVBO, &streamIBO); }

}  // namespace

extern "C" __attribute__((visibility("default"))) const sunProbe_t *R_ProbeSun(void) {
  static sunProbe_t p;
  p.setupSplit = RB_SetupSunShadowSplit;
  p.storeMatrices = RB_StoreSunShadowMatrices;
  p.show = RB_ShowSunShadowMaps;
  p.merge = MergeInteractionBounds;
  p.setupFrustums = SetupFrustums;
  p.sunResolutions = sunShadowMapResolutions;
  p.bindStreamingBuffers = BindStreamingBuffers;
  return &p;
}
