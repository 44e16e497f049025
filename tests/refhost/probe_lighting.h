// probe_lighting.h: the world-lighting probe that the test build of the
// renderer library exports as R_ProbeLighting: lightmaps and the light grid
// from bytes, the cube-map probes with a face renderer that stands in for
// whole frames, and the static light precaching on worlds built in memory.
// Use with the image bench (its recording GL and empty image cache). Test
// builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*init)(void);  // registers the renderer's settings
  world_t *world;      // the world being loaded
  trGlobals_t *tr;
  void (*loadLightmaps)(const byte *data, int length, const char *bspName);
  void (*loadLightGrid)(const byte *data, int length);
  brboolean (*parseGridSize)(const char *value, vec3_t size);
  int (*nameCompare)(const void *a, const void *b);
  void (*colorShift)(const byte in[4], byte out[4]);
  // probes: the face renderer fills the target by the view's first axis as
  // the back end's stand-in does (no frame is drawn)
  void (*useStandinFaces)(void);
  int *facesRendered;
  void (*buildCubeMaps)(void);
  void (*findTwoNearest)(const vec3_t position, cubemapProbe_t **nearest, cubemapProbe_t **second);
  void (*bindNearest)(const vec3_t xyz);
  vertexHash_t **(*newTable)(void);
  vertexHash_t *(*addToTable)(vertexHash_t **table, const vec3_t xyz, void *data);
  vertexHash_t *(*findInTable)(vertexHash_t **table, const vec3_t xyz, float distance);
  void (*freeTable)(vertexHash_t **table);
  void (*fillPixelTarget)(byte *target, int width, int height, const vec3_t axis);
  // precaching
  void (*precache)(void);
  int (*updateLightTriangles)(const srfVert_t *verts, int numTriangles, srfTriangle_t *triangles, shader_t *shader,
                              trRefLight_t *light);
} lightingProbe_t;

typedef const lightingProbe_t *(*R_ProbeLighting_t)(void);
