// probe_buffers.h: the buffer-object probe that the test build of the
// renderer library exports as R_ProbeBuffers: the vertex, index and frame
// buffer entry points, the records they keep (tr, glState, the batch, the
// back end's counters, the capability records, the shadow map sizes), and
// stand-in render-target images for starting the frame buffer set without
// the image cache. Also helpers that read a buffer's bytes back from the
// recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"
#include "probe_gl.h"

typedef struct {
  trGlobals_t *tr;
  glstate_t *glState;
  backEndState_t *backEnd;
  shaderCommands_t *tess;
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;
  int *shadowMapResolutions, *sunShadowMapResolutions;  // 5 each
  // vertex and index buffers
  VBO_t *(*createVBO)(const char *name, byte *data, int dataSize, vboUsage_t usage);
  VBO_t *(*createVBO2)(const char *name, int numVertexes, srfVert_t *verts, unsigned int stateBits, vboUsage_t usage);
  IBO_t *(*createIBO)(const char *name, byte *indexes, int indexesSize, vboUsage_t usage);
  IBO_t *(*createIBO2)(const char *name, int numTriangles, srfTriangle_t *triangles, vboUsage_t usage);
  void (*bindVBO)(VBO_t *vbo);
  void (*bindIBO)(IBO_t *ibo);
  void (*bindNullVBO)(void);
  void (*bindNullIBO)(void);
  void (*initVBOs)(void);
  void (*shutdownVBOs)(void);
  void (*vboList)(void);
  // frame buffers
  FBO_t *(*createFBO)(const char *name, int width, int height);
  void (*colorBuffer)(FBO_t *fbo, int format, int index);
  void (*depthBuffer)(FBO_t *fbo, int format);
  void (*stencilBuffer)(FBO_t *fbo, int format);
  void (*packedDepthStencilBuffer)(FBO_t *fbo, int format);
  void (*attachTexture2D)(int target, int texId, int index);
  brboolean (*checkFBO)(const FBO_t *fbo);
  void (*bindFBO)(FBO_t *fbo);
  void (*bindNullFBO)(void);
  void (*initFBOs)(void);
  void (*shutdownFBOs)(void);
  void (*fboList)(void);
  // every render-target image the frame buffer set attaches, as records of
  // their own with texture names from PROBE_TARGET_TEXNUM on
  void (*fakeTargets)(void);
} buffersProbe_t;

typedef const buffersProbe_t *(*R_ProbeBuffers_t)(void);

#define PROBE_TARGET_TEXNUM 1000

// The bytes of a vertex or index buffer as the recording GL holds them;
// null unless GL holds exactly the record's size.
inline const unsigned char *Probe_VBOBytes(const glProbe_t *gl, const VBO_t *vbo) {
  int size = 0;
  const unsigned char *bytes = vbo ? gl->bufferData(vbo->vertexesVBO, &size) : nullptr;
  return bytes && size == (int)vbo->vertexesSize ? bytes : nullptr;
}
inline const unsigned char *Probe_IBOBytes(const glProbe_t *gl, const IBO_t *ibo) {
  int size = 0;
  const unsigned char *bytes = ibo ? gl->bufferData(ibo->indexesVBO, &size) : nullptr;
  return bytes && size == (int)ibo->indexesSize ? bytes : nullptr;
}
