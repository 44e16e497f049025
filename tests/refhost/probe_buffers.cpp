// probe_buffers.cpp: the test build's buffer-object probe (see
// probe_buffers.h). Never part of the shipped library.
#include "probe_buffers.h"

// ---- stand-in render targets

static image_t fakeTargetImages[32];

// Gives 17 image pointers in tr a record each. Calling it again rewrites the same records, so
// pointers taken earlier stay usable but their contents start afresh.
static void FakeTargets(void) {
  // Holds the addresses of tr's pointers, not their values, so that the loop can redirect tr
  // itself.
  image_t **targets[] = {&tr.deferredRenderFBOImage, &tr.deferredDiffuseFBOImage, &tr.deferredNormalFBOImage,
                         &tr.deferredSpecularFBOImage, &tr.depthRenderImage, &tr.occlusionRenderFBOImage,
                         &tr.portalRenderImage, &tr.downScaleFBOImage_quarter, &tr.downScaleFBOImage_64x64,
                         &tr.contrastRenderFBOImage, &tr.bloomRenderFBOImage[0], &tr.bloomRenderFBOImage[1],
                         &tr.sunShadowMapFBOImage[0], &tr.sunShadowMapFBOImage[1], &tr.sunShadowMapFBOImage[2],
                         &tr.sunShadowMapFBOImage[3], &tr.sunShadowMapFBOImage[4]};
  // Stops the build when the list outgrows the records; 17 of 32 are used now.
  static_assert(sizeof(targets) / sizeof(targets[0]) <= sizeof(fakeTargetImages) / sizeof(fakeTargetImages[0]));
  for (size_t i = 0; i < sizeof(targets) / sizeof(targets[0]); i++) {
    image_t *image = &fakeTargetImages[i];
    // Drops whatever an earlier test left in the record before name and texture number are set.
    memset(image, 0, sizeof(*image));
    Br_strncpyz(image->name, "_probeTarget", sizeof(image->name));
    // The number tells which image a recorded attachment used: tr.bloomRenderFBOImage[0] is entry
    // 10 and gets 1010, the last sun shadow map gets 1016.
    image->texnum = PROBE_TARGET_TEXNUM + (uint32_t)i;
    *targets[i] = image;
  }
}

// Hands out pointers to the live globals, so a test that writes through the table changes what the
// renderer itself reads. The table is static and stays valid after the return.
extern "C" __attribute__((visibility("default"))) const buffersProbe_t *R_ProbeBuffers(void) {
  static buffersProbe_t p;
  p.tr = &tr;
  p.glState = &glState;
  p.backEnd = &backEnd;
  p.tess = &tess;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.shadowMapResolutions = shadowMapResolutions;
  p.sunShadowMapResolutions = sunShadowMapResolutions;
  p.createVBO = R_CreateVBO;
  p.createVBO2 = R_CreateVBO2;
  p.createIBO = R_CreateIBO;
  p.createIBO2 = R_CreateIBO2;
  p.bindVBO = R_BindVBO;
  p.bindIBO = R_BindIBO;
  p.bindNullVBO = R_BindNullVBO;
  p.bindNullIBO = R_BindNullIBO;
  p.initVBOs = R_InitVBOs;
  p.shutdownVBOs = R_ShutdownVBOs;
  p.vboList = R_VBOList_f;
  p.createFBO = R_CreateFBO;
  p.colorBuffer = R_CreateFBOColorBuffer;
  p.depthBuffer = R_CreateFBODepthBuffer;
  p.stencilBuffer = R_CreateFBOStencilBuffer;
  p.packedDepthStencilBuffer = R_CreateFBOPackedDepthStencilBuffer;
  p.attachTexture2D = R_AttachFBOTexture2D;
  p.checkFBO = R_CheckFBO;
  p.bindFBO = R_BindFBO;
  p.bindNullFBO = R_BindNullFBO;
  p.initFBOs = R_InitFBOs;
  p.shutdownFBOs = R_ShutdownFBOs;
  p.fboList = R_FBOList_f;
  p.fakeTargets = FakeTargets;
  return &p;
}
