// probe_stamps.h: the shape probe that the test build of the renderer
// library exports as R_ProbeStamps: the quad, box and tetrahedron routines,
// the instant quad and the entity slot of the surface table. The batch, the
// current entity and a recording stage iterator come from the tessellator
// probe (probe_surfaces.h). Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*quadStampExt)(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color, float s1, float t1,
                       float s2, float t2);
  void (*quadStamp)(const vec3_t origin, const vec3_t left, const vec3_t up, const vec4_t color);
  void (*quadStampExt2)(vec4_t quadVerts[4], const vec4_t color, float s1, float t1, float s2, float t2,
                        brboolean calcNormals);
  void (*quadStamp2)(vec4_t quadVerts[4], const vec4_t color);
  void (*quadStamp2WithNormals)(vec4_t quadVerts[4], const vec4_t color);
  void (*cube)(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color);
  void (*cubeWithNormals)(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color);
  void (*tetrahedron)(vec4_t tetraVerts[4], const vec4_t color);
  void (*instantQuad)(vec4_t quadVerts[4]);
  void (*surfaceEntity)(surfaceType_t *surface);
} stampsProbe_t;

typedef const stampsProbe_t *(*R_ProbeStamps_t)(void);
