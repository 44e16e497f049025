// probe_stagerender.h: the stage-renderer probe that the test build of the
// renderer library exports as R_ProbeStageRender: the program registry's
// start and shutdown, a one-stage batch with its material, view and
// entity records the test fills in, stand-in images with texture names of
// their own, cube probes, the five stage renderers, and the compile macros
// each program has switched on. Use with the image bench and the
// recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_STAGERENDER_MAX_IMAGES 32
#define PROBE_STAGERENDER_MAX_PROBES 4

typedef struct {
  void (*init)(void);      // GLSL_InitGPUShaders
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  // a zeroed stage (bundle 0 holding a diffuse image) as surface stage 0,
  // a zeroed material, batch, view and entity; white, black, flat and
  // white cube images; empty lightmap lists; no probes; the texture units'
  // mirror forgotten so the next binds reach GL
  void (*reset)(void);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  shaderCommands_t *tess;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  shaderStage_t *stage;    // surface stage 0
  shader_t *material;      // tess.surfaceShader
  trRefEntity_t *entity;   // an entity other than the world
  VBO_t *surfaceVBO;       // a surface's own vertex buffer
  // a stand-in image with a texture name of its own (2D, or a cube map)
  image_t *(*image)(const char *name, bool cube);
  // a reflection probe at origin; the position table is made on the first
  void (*addProbe)(const vec3_t origin, image_t *cubemap);
  void (*generic)(int stage);
  void (*lightMapping)(int stage, bool asColorMap, bool normalMapping);
  void (*world)(int stage);
  void (*entityLit)(int stage);
  void (*depthFill)(int stage);
  // the names of the macros switched on in a program object ("generic",
  // "lightMapping", "vertexLighting_DBS_world", "vertexLighting_DBS_entity"),
  // each followed by a space; null for another name
  const char *(*macros)(const char *program);
  // the location the recording GL hands out for a uniform name
  int (*location)(const char *name);
} stageRenderProbe_t;

typedef const stageRenderProbe_t *(*R_ProbeStageRender_t)(void);

// A frame buffer record of a name, GL name and size, for tests that hand
// the passes targets of their own.
static inline void Probe_MakeFBO(FBO_t *fbo, const char *name, unsigned frameBuffer, int w, int h) {
  memset(fbo, 0, sizeof(*fbo));
  Br_strncpyz(fbo->name, name, sizeof(fbo->name));
  fbo->frameBuffer = frameBuffer;
  fbo->width = w;
  fbo->height = h;
}
