// probe_backend.cpp: the test build's back-end probe (see probe_backend.h).
// Never part of the shipped library.
#define BR_GL_NO_REDIRECT
#include "probe_backend.h"

// the stand-ins' records (absent once the real parts replace them)
void R_StandinSetSortedShader(uint32_t index, shader_t *shader) __attribute__((weak));
void RB_StandinResetRecords(void) __attribute__((weak));
int RB_StandinNumBatches(void) __attribute__((weak));
brboolean RB_StandinBatch(int i, void (**iterator)(void), shader_t **shader, brboolean *skipTangentSpaces,
                          int *lightmapNum, int *fogNum) __attribute__((weak));
int RB_StandinNumAdded(void) __attribute__((weak));
brboolean RB_StandinAdded(int i, const void **surface, int *batch, trRefEntity_t **entity) __attribute__((weak));
int RB_StandinNumQuads(void) __attribute__((weak));
brboolean RB_StandinQuad(int i, vec4_t verts[4], int *texture) __attribute__((weak));

static backEndData_t *probeFrame;  // the frame record made here, if any
static unsigned char readPixelsValue;
static rglType_ReadPixels recordReadPixels;  // the recording GL's entry, called first

__attribute__((destructor)) static void B_FreeFrame(void) {
  if (probeFrame && backEndData[0] == probeFrame) backEndData[0] = nullptr;
  free(probeFrame);
  probeFrame = nullptr;
}

static void B_Init(void) {
  if (!backEndData[0]) backEndData[0] = probeFrame = (backEndData_t *)calloc(1, sizeof(backEndData_t));
  tr.smpFrame = 0;
  memset(&tr.worldEntity, 0, sizeof(tr.worldEntity));
  tr.worldEntity.e.reType = RT_MODEL;
  AxisClear(tr.worldEntity.e.axis);
  tr.worldEntity.occlusionQuerySamples = 1;
  memset(&backEnd, 0, sizeof(backEnd));
  tess.numIndexes = tess.numVertexes = 0;
  if (RB_StandinResetRecords) RB_StandinResetRecords();
}

static void B_RenderDrawSurfaces(bool opaque, bool depthFill, renderDrawSurfaces_e filter) {
  RB_RenderDrawSurfaces(opaque, depthFill, filter);
}

static void GLAPIENTRY B_ReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, void *out) {
  if (recordReadPixels) recordReadPixels(x, y, w, h, format, type, out);
  if (!out || w <= 0 || h <= 0) return;
  const int components = format == GL_RGBA ? 4 : format == GL_RGB ? 3 : 1;
  memset(out, readPixelsValue, (size_t)w * h * components);  // packed rows: the back end reads bytes only
}

static void B_FillReadPixels(unsigned char value) {
  readPixelsValue = value;
  if (rgl.glReadPixels != B_ReadPixels) recordReadPixels = rgl.glReadPixels;
  rgl.glReadPixels = B_ReadPixels;
}

static int B_NumBatches(void) { return RB_StandinNumBatches ? RB_StandinNumBatches() : 0; }
static int B_NumAdded(void) { return RB_StandinNumAdded ? RB_StandinNumAdded() : 0; }
static brboolean B_Batch(int i, void (**iterator)(void), shader_t **shader, brboolean *skip, int *lightmapNum,
                         int *fogNum) {
  return RB_StandinBatch ? RB_StandinBatch(i, iterator, shader, skip, lightmapNum, fogNum) : brfalse;
}
static brboolean B_Added(int i, const void **surface, int *batch, trRefEntity_t **entity) {
  return RB_StandinAdded ? RB_StandinAdded(i, surface, batch, entity) : brfalse;
}

static int B_NumQuads(void) { return RB_StandinNumQuads ? RB_StandinNumQuads() : 0; }
static brboolean B_Quad(int i, vec4_t verts[4], int *texture) {
  return RB_StandinQuad ? RB_StandinQuad(i, verts, texture) : brfalse;
}

static void B_ListImage(image_t *image) {
  if (!tr.images.maxElements) Com_InitGrowList(&tr.images, 64);
  Com_AddToGrowList(&tr.images, image);
}

extern "C" __attribute__((visibility("default"))) const backendProbe_t *R_ProbeBackend(void) {
  static backendProbe_t p;
  p.init = B_Init;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.execute = RB_ExecuteRenderCommands;
  p.renderDrawSurfaces = B_RenderDrawSurfaces;
  p.setSortedShader = R_StandinSetSortedShader;
  p.genericIterator = Tess_StageIteratorGeneric;
  p.gbufferIterator = Tess_StageIteratorGBuffer;
  p.fillReadPixels = B_FillReadPixels;
  p.numBatches = B_NumBatches;
  p.batch = B_Batch;
  p.numAdded = B_NumAdded;
  p.added = B_Added;
  p.numQuads = B_NumQuads;
  p.quad = B_Quad;
  p.listImage = B_ListImage;
  return &p;
}
