// probe_stages.h: the stage-iterator probe that the test build of the
// renderer library exports as R_ProbeStages: the iterators, the stage
// colour, animated images, stencil faces and the final light attenuation,
// with the records they read (tr, backEnd, glState, tess, the engine
// imports). Use with the image bench and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  // empty back-end state and batch, the world entity, the streaming buffers
  void (*init)(void);
  // builds and destroys the program set (the stage renderers draw with it)
  void (*initPrograms)(void);
  void (*shutdownPrograms)(void);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  shaderCommands_t *tess;
  refimport_t *ri;  // the imports as the library keeps them
  void (*generic)(void);
  void (*gbuffer)(void);
  void (*shadowFill)(void);
  void (*depthFill)(void);
  void (*lighting)(void);
  void (*debug)(void);
  void (*computeColor)(shaderStage_t *pStage);
  void (*bindAnimatedImage)(textureBundle_t *bundle);
  void (*setStencil)(GLenum side, stencil_t *stencil);
  void (*finalAttenuation)(shaderStage_t *pStage, trRefLight_t *light);
  void (*updateVBOs)(uint32_t attribBits);
} stagesProbe_t;

typedef const stagesProbe_t *(*R_ProbeStages_t)(void);
