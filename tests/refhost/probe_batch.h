// probe_batch.h: the drawing-batch probe that the test build of the
// renderer library exports as R_ProbeBatch: the batch's entry points, the
// records they read and write, the stage iterators they compare with, the
// streaming buffers, and the generic program built by its class for the
// triangle overlay. Use with the image bench and the recording GL. Test
// builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef void (*probeIterator_t)(void);

typedef struct {
  shaderCommands_t *tess;
  backEndState_t *backEnd;
  glstate_t *glState;
  glconfig2_t *glConfig2;
  trGlobals_t *tr;
  const vec4_t *colorTable;  // the shared colour table
  // an empty batch without iterator or guards, zero counters, no current
  // entity, the streaming buffers made (once) and nothing bound
  void (*init)(void);
  void (*begin)(probeIterator_t iterator, probeIterator_t iterator2, shader_t *surfaceShader, shader_t *lightShader,
                brboolean skipTangentSpaces, brboolean skipVBO, int lightmapNum, int fogNum);
  void (*end)(void);
  void (*endBegin)(void);
  void (*checkOverflow)(int verts, int indexes);
  void (*updateVBOs)(uint32_t attribBits);
  void (*drawElements)(void);
  // the iterators by their identity
  probeIterator_t generic, gbuffer, depthFill, lighting, shadowFill, debug, sky;
  void (*bindVBO)(VBO_t *vbo);
  void (*bindIBO)(IBO_t *ibo);
  VBO_t *(*createVBO)(const char *name, int size);
  IBO_t *(*createIBO)(const char *name, int size);
  // gl_genericShader built by its class (its GLSL files must be readable),
  // and released again
  brboolean (*buildGeneric)(void);
  void (*releaseGeneric)(void);
  // the generic program's bound permutation (its macro bits) and its cached colour
  int (*genericPermutation)(void);
  const float *(*genericColor)(void);
  // the location the recording GL hands out for a uniform name
  int (*location)(const char *name);
} batchProbe_t;

typedef const batchProbe_t *(*R_ProbeBatch_t)(void);
