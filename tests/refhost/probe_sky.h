// probe_sky.h: the sky probe that the test build of the renderer library
// exports as R_ProbeSky: the sky iterator and its clipping, the visible
// bounds of the box sides, the cloud coordinates, a sky material the test
// fills in, stand-in streaming buffers, and a recording cloud iterator
// that keeps what the batch held when the sky handed it on. Use with the
// image bench and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_SKY_MAX_STAGES 4
#define PROBE_SKY_MAX_KEPT 2048  // vertexes and indexes the cloud record keeps

// What the batch held when the sky iterator called its second iterator.
typedef struct {
  int calls;
  uint32_t numVertexes, numIndexes;
  vec4_t xyz[PROBE_SKY_MAX_KEPT];
  vec4_t texCoords[PROBE_SKY_MAX_KEPT];
  uint32_t indexes[PROBE_SKY_MAX_KEPT];
} probeSkyClouds_t;

typedef struct {
  void (*init)(void);      // GLSL_InitGPUShaders (the sky-box program)
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  // an empty batch on stand-in streaming buffers (bound) of a zeroed sky
  // material named "sky/test" with a cube box image and the given number
  // of zeroed stages (cloud height 0), the recording cloud iterator as the
  // second iterator, the view at the origin with zFar 1750, the cloud
  // record dropped
  void (*reset)(int stages);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  shaderCommands_t *tess;
  shader_t *material;
  float (*mins)[SKY_SIDES];  // s (0) and t (1) bounds per side
  float (*maxs)[SKY_SIDES];
  float (*cloudTexCoords)[SKY_GRID_POINTS][SKY_GRID_POINTS][2];
  // appends a triangle (view-relative corners) to the batch
  void (*triangle)(const vec3_t a, const vec3_t b, const vec3_t c);
  void (*clipSkyPolygons)(void);
  void (*clipSkyPolygon)(int nump, const vec3_t *vecs, int stage);
  void (*makeSkyVec)(float s, float t, int axis, vec4_t outSt, vec4_t outXYZ);
  void (*initSkyTexCoords)(float heightCloud);
  void (*fillCloudySkySide)(const int mins[2], const int maxs[2], brboolean addIndexes);
  void (*iterator)(void);  // Tess_StageIteratorSky
  void (*cloudIterator)(void);
  // the real iterators the sky compares its second iterator with
  void (*depthFillIterator)(void);
  void (*gbufferIterator)(void);
  FBO_t *fbo;  // a stand-in frame buffer named "geometricRender" (GL name 55)
  glstate_t *glState;
  const probeSkyClouds_t *clouds;
  image_t *box;  // the material's outer box
  // the names of the macros switched on in the sky-box program, each
  // followed by a space
  const char *(*macros)(void);
  // the location the recording GL hands out for a uniform name
  int (*location)(const char *name);
} skyProbe_t;

typedef const skyProbe_t *(*R_ProbeSky_t)(void);
