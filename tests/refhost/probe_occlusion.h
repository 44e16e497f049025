// probe_occlusion.h: the occlusion-query probe that the test build of the
// renderer library exports as R_ProbeOcclusion: the two query passes over
// a scene the test fills in (entities, lights and their interactions),
// with the query pool taken from the recording GL, stand-in unit-cube and
// streaming buffers, a white image and a world that owns the first lights.
// Use with the image bench and the recording GL (whose query answers are
// the fake query layer). Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_OCCLUSION_MAX_ENTITIES 512
#define PROBE_OCCLUSION_MAX_LIGHTS 64
#define PROBE_OCCLUSION_WORLD_LIGHTS 32  // lights[0 .. 31] belong to the world
#define PROBE_OCCLUSION_MAX_INTERACTIONS 256

typedef struct {
  void (*init)(void);      // GLSL_InitGPUShaders (the generic program)
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  // usable queries (64 counter bits, a driver other than Mesa), a fresh
  // pool of names from the recording GL, the view at the origin looking
  // along +x with its near plane at x = 4 and the identity orientation,
  // no entities, lights or interactions, the counters zeroed; the world
  // loaded (tr.world set) unless worldless
  void (*reset)(bool worldless);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  shaderCommands_t *tess;
  glstate_t *glState;  // reset leaves the state a view starts with: depth writes on
  // fills backEnd.refdef's entity list with the first n records of this
  // array (zeroed by reset: identity axes are the test's to set)
  trRefEntity_t *entities;
  void (*setNumEntities)(int n);
  trRefLight_t *lights;  // the first PROBE_OCCLUSION_WORLD_LIGHTS are the world's
  interaction_t *interactions;
  void (*setNumInteractions)(int n);  // the view's interaction list: the first n records
  void (*entityPass)(void);  // RB_RenderEntityOcclusionQueries
  void (*lightPass)(void);   // RB_RenderLightOcclusionQueries
  VBO_t *unitCubeVBO;
  IBO_t *unitCubeIBO;
} occlusionProbe_t;

typedef const occlusionProbe_t *(*R_ProbeOcclusion_t)(void);
