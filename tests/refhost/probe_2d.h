// probe_2d.h: the 2D probe that the test build of the renderer library
// exports as R_Probe2D: the 2D record handlers, the raw-frame entry points,
// a command list it can queue pictures into, materials with one plain
// stage on stand-in images, and stand-in scratch images. Use with the
// image bench and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_2D_MAX_MATERIALS 8

typedef struct {
  // a frame record and the registered mark, an empty back end and batch,
  // streaming buffers with names of their own, 64 x 64 stand-in scratch
  // images, the texture units' mirror forgotten
  void (*init)(void);
  void (*programs)(void);  // GLSL_InitGPUShaders
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  shaderCommands_t *tess;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  // material i (0 .. PROBE_2D_MAX_MATERIALS - 1): one active stage with
  // vertex colour and alpha on an image of its own, blended
  shader_t *(*material)(int i);
  const void *(*setColor)(const void *cmd);
  const void *(*stretchPic)(const void *cmd);
  const void *(*rotatedPic)(const void *cmd);
  const void *(*gradientPic)(const void *cmd);
  const void *(*polys)(const void *cmd);
  int (*execute)(const void *data);
  // a stretched picture record queued in the current command list
  void (*queuePic)(shader_t *shader, float x, float y, float w, float h);
  void (*stretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty);
  void (*uploadCinematic)(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty);
} probe2D_t;

typedef const probe2D_t *(*R_Probe2D_t)(void);
