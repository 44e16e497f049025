// probe_lightwalk.h: the light-walk probe that the test build of the
// renderer library exports as R_ProbeLightWalk: both forward light walks
// and the omni and projected shadow-pass set-ups, over records the test
// fills in (materials, a light material, stand-in shadow targets, stand-in
// streaming buffers), with a recording tessellator in the polygon slot of
// the surface table: each surface it is given appends one triangle to the
// open batch (so the real batch and its stage iterator run), is logged as
// the GL marker "=surface <id>=\n" and is kept with what the walk had set
// up for it. Use with the image bench and the recording GL. Test builds
// only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_LIGHTWALK_MATERIALS 8
#define PROBE_LIGHTWALK_RECORDS 256

// a surface the recording tessellator knows: type SF_POLY and a number
typedef struct {
  surfaceType_t type;
  int id;
} probeWalkSurface_t;

// what one surface received
typedef struct {
  int id;
  bool shadowFill;  // the open batch's iterator: shadow fill, else lighting
  shader_t *surfaceShader, *lightShader;
  trRefLight_t *light;
  trRefEntity_t *entity;
  matrix_t attenuationMatrix;  // the light's, when the surface was added
  matrix_t modelViewMatrix;    // backEnd.orientation's
  int batch;                   // batches drawn before it (backEnd.pc.c_batches): equal within one batch
} probeWalkRecord_t;

typedef struct {
  void (*init)(void);      // GLSL_InitGPUShaders
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  // zeroed view, orientation and records; materials "m0".."m7" (one
  // diffuse stage, sorted opaque, lit) and the light material "lights/test",
  // every stage with a map of its own (texture names from 500), the flat,
  // black, random-normals and default images;
  // stand-in shadow targets of every level and split with GL names of their
  // own (frame buffers 300 + level, sun 310 + split, deferredRender 320;
  // textures 400 + level 2D, 410 + level cube, 420 + split sun), the white
  // image, the recorder in the polygon slot, stand-in streaming buffers;
  // then clearRecords
  void (*reset)(void);
  // the records and the back end's counters dropped, the stand-in targets
  // and the white image put back, an empty batch, no frame buffer and no
  // texture bound in the mirror (so the next binds reach GL); the view,
  // the materials and the lights stay
  void (*clearRecords)(void);
  // the polygon slot's own tessellator again
  void (*restore)(void);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  shader_t *materials[PROBE_LIGHTWALK_MATERIALS];
  shader_t *lightMaterial;
  int (*numRecords)(void);
  const probeWalkRecord_t *(*record)(int i);
  void (*renderInteractions)(void);
  void (*renderInteractionsShadowMapped)(void);
  void (*setupOmniShadowFace)(trRefLight_t *light, int cubeSide);
  void (*setupProjShadowMap)(trRefLight_t *light);
  void (*setupLightLOD)(trRefLight_t *light);
  int *shadowMapResolutions;  // [MAX_SHADOWMAPS]
} lightWalkProbe_t;

typedef const lightWalkProbe_t *(*R_ProbeLightWalk_t)(void);
