// probe_deforms.h: the deform probe that the test build of the renderer
// library exports as R_ProbeDeforms: the wave evaluators, the rule of where
// deforms run, the batch deform and its single deforms, the noise they
// use, and the records they read (batch, back end, wave tables, driver
// class), with the streaming buffers and a surface's own buffers to bind.
// Use with the image bench and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  shaderCommands_t *tess;
  backEndState_t *backEnd;
  glstate_t *glState;
  glconfig_t *glConfig;
  trGlobals_t *tr;
  // an empty batch bound to its streaming buffers (stand-in records), a
  // zeroed back end whose current entity is the world entity, a zeroed
  // world entity with identity axes, the noise tables built, and a stage
  // iterator that counts the batches ended
  void (*reset)(void);
  int (*flushes)(void);
  // binds a surface's own buffers instead of the streaming ones
  void (*bindSurfaceBuffers)(bool vertexes, bool indexes);
  float (*evalWave)(const waveForm_t *wf);
  float (*evalWaveClamped)(const waveForm_t *wf);
  brboolean (*requiresCPU)(const shader_t *shader);
  void (*deformGeometry)(void);
  void (*deformVertexes)(deformStage_t *ds);
  void (*deformNormals)(deformStage_t *ds);
  void (*bulge)(deformStage_t *ds);
  void (*move)(deformStage_t *ds);
  void (*text)(const char *text);
  float (*noise)(float x, float y, float z, float t);
} deformsProbe_t;

typedef const deformsProbe_t *(*R_ProbeDeforms_t)(void);
