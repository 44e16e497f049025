// probe_stages.cpp: the test build's stage-iterator probe (see
// probe_stages.h). Never part of the shipped library.
#include "probe_stages.h"

#include "rendererGL/gl_shader.h"

// Clearing backEnd also clears the current entity, so a test has to set one before it runs code
// that reads it. The world entity is wiped too and then given a model type.
static void S_Init(void) {
  memset(&backEnd, 0, sizeof(backEnd));
  memset(&tr.worldEntity, 0, sizeof(tr.worldEntity));
  tr.worldEntity.e.reType = RT_MODEL;
  tess.numIndexes = tess.numVertexes = 0;
  tess.surfaceShader = tess.lightShader = nullptr;
  tess.surfaceStages = nullptr;
  tess.lightmapNum = -1;
  tess.fogNum = 0;
  // The buffers outlive this call, so they are made only when the batch has none; repeated calls
  // reuse the first set.
  if (!tess.vbo) R_InitVBOs();
}

extern "C" __attribute__((visibility("default"))) const stagesProbe_t *R_ProbeStages(void) {
  static stagesProbe_t p;
  p.init = S_Init;
  p.initPrograms = GLSL_InitGPUShaders;
  p.shutdownPrograms = GLSL_ShutdownGPUShaders;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.tess = &tess;
  p.ri = &ri;
  p.generic = Tess_StageIteratorGeneric;
  p.gbuffer = Tess_StageIteratorGBuffer;
  p.shadowFill = Tess_StageIteratorShadowFill;
  p.depthFill = Tess_StageIteratorDepthFill;
  p.lighting = Tess_StageIteratorLighting;
  p.debug = Tess_StageIteratorDebug;
  p.computeColor = Tess_ComputeColor;
  p.bindAnimatedImage = BindAnimatedImage;
  p.setStencil = RB_SetStencil;
  p.finalAttenuation = R_ComputeFinalAttenuation;
  p.updateVBOs = Tess_UpdateVBOs;
  return &p;
}
