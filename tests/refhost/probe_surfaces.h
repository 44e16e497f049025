// probe_surfaces.h: the tessellator probe that the test build of the
// renderer library exports as R_ProbeSurfaces: the real surface table, the
// batch it fills, an entity record to draw with, stand-in streaming
// buffers, and a recording stage iterator that keeps what each drawn batch
// held when it was ended. Use with the image bench and the recording GL.
// Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

#define PROBE_SURFACES_MAX_DRAWN 16

// What a batch held when its iterator ran.
typedef struct {
  uint32_t numVertexes, numIndexes;
  int multiDrawPrimitives;
  int firstCount;       // multiDrawCounts[0]
  uintptr_t lastStart;  // multiDrawIndexes[multiDrawPrimitives - 1]
  brboolean vboVertexSkinning;
  float bone0[16];       // boneMatrices[0]
  VBO_t *vbo;            // bound when drawn
  IBO_t *ibo;
} probeDrawnBatch_t;

typedef struct {
  // the tessellators back in the table, an empty batch on the streaming
  // buffers (bound), the entity below current and zeroed (axes identity),
  // the drawn-batch records dropped, no flare added
  void (*init)(void);
  trGlobals_t *tr;
  backEndState_t *backEnd;
  glstate_t *glState;
  shaderCommands_t *tess;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  trRefEntity_t *entity;
  void (**table)(void *surface);  // rb_surfaceTable
  // Tess_Begin without a light material, lightmap -1, fog 0
  void (*begin)(void (*iterator)(void), void (*iterator2)(void), shader_t *shader, brboolean skipTangentSpaces,
                brboolean skipVBO);
  void (*end)(void);  // Tess_End
  // stage iterators: the recording one, and the real ones the rules compare with
  void (*recordIterator)(void);
  void (*genericIterator)(void);
  void (*skyIterator)(void);
  void (*gbufferIterator)(void);
  void (*shadowFillIterator)(void);
  int (*numDrawn)(void);
  const probeDrawnBatch_t *(*drawn)(int i);
} surfacesProbe_t;

typedef const surfacesProbe_t *(*R_ProbeSurfaces_t)(void);
