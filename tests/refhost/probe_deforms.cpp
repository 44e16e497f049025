// probe_deforms.cpp: the test build's deform probe (see probe_deforms.h).
// Never part of the shipped library. Single-threaded.
#include "probe_deforms.h"

namespace {

// These outlive Reset because tess and glState keep their addresses; Reset wipes the contents but
// the addresses stay the same.
VBO_t streamVBO, surfaceVBO;
IBO_t streamIBO, surfaceIBO;
int flushes;

// stands in for a stage iterator: a batch ended while deforming is a flush
void CountingIterator(void) { flushes++; }
int Flushes(void) { return flushes; }

// Must run before BindSurfaceBuffers, which falls back on the tess.vbo and tess.ibo set here.
// Everything a deform can leave behind is set again, so cases do not depend on their order.
void Reset(void) {
  memset(&backEnd, 0, sizeof(backEnd));
  memset(&tr.worldEntity, 0, sizeof(tr.worldEntity));
  AxisClear(tr.worldEntity.e.axis);
  // Comes after the entity is zeroed and given identity axes, and after backEnd is wiped, which
  // would clear the pointer.
  backEnd.currentEntity = &tr.worldEntity;
  memset(&streamVBO, 0, sizeof(streamVBO));
  memset(&streamIBO, 0, sizeof(streamIBO));
  memset(&surfaceVBO, 0, sizeof(surfaceVBO));
  memset(&surfaceIBO, 0, sizeof(surfaceIBO));
  Br_strncpyz(streamVBO.name, "tessVertexArray_VBO", sizeof(streamVBO.name));
  Br_strncpyz(streamIBO.name, "tessVertexArray_IBO", sizeof(streamIBO.name));
  Br_strncpyz(surfaceVBO.name, "surfaceVBO", sizeof(surfaceVBO.name));
  Br_strncpyz(surfaceIBO.name, "surfaceIBO", sizeof(surfaceIBO.name));
  tess.vbo = &streamVBO;
  tess.ibo = &streamIBO;
  // Written straight into the cached state, without a GL call, so that the batch's own buffers
  // count as bound.
  glState.currentVBO = tess.vbo;
  glState.currentIBO = tess.ibo;
  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
  tess.surfaceShader = tess.lightShader = nullptr;
  // Either iterator raises the same counter, which starts again from zero below.
  tess.stageIteratorFunc = tess.stageIteratorFunc2 = CountingIterator;
  flushes = 0;
  tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
  R_NoiseInit();
}

// The flags work separately: (true, false) pairs the surface's vertexes with the streaming
// indexes, and (false, false) goes back to streaming for both.
void BindSurfaceBuffers(bool vertexes, bool indexes) {
  glState.currentVBO = vertexes ? &surfaceVBO : tess.vbo;
  glState.currentIBO = indexes ? &surfaceIBO : tess.ibo;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const deformsProbe_t *R_ProbeDeforms(void) {
  static deformsProbe_t p;
  p.tess = &tess;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.glConfig = &glConfig;
  p.tr = &tr;
  p.reset = Reset;
  p.bindSurfaceBuffers = BindSurfaceBuffers;
  p.evalWave = RB_EvalWaveForm;
  p.evalWaveClamped = RB_EvalWaveFormClamped;
  p.requiresCPU = ShaderRequiresCPUDeforms;
  p.deformGeometry = Tess_DeformGeometry;
  p.deformVertexes = RB_CalcDeformVertexes;
  p.deformNormals = RB_CalcDeformNormals;
  p.bulge = RB_CalcBulgeVertexes;
  p.move = RB_CalcMoveVertexes;
  p.text = DeformText;
  p.noise = R_NoiseGet4f;
  p.flushes = Flushes;
  return &p;
}
