// probe_surfaces.cpp: the test build's tessellator probe (see
// probe_surfaces.h). Never part of the shipped library. Single-threaded.
#include "probe_surfaces.h"
#include "probe_stream.h"

void B_RestoreSurfaceTable(void);  // probe_backend.cpp

namespace {

trRefEntity_t entity;
VBO_t streamVBO;
IBO_t streamIBO;
probeDrawnBatch_t drawnBatches[PROBE_SURFACES_MAX_DRAWN];
int numDrawn;

// Serves as a stage iterator that draws nothing and notes the state of the batch instead. Once the
// array is full, further batches are dropped and the count stays at its maximum.
void RecordIterator(void) {
  if (numDrawn >= PROBE_SURFACES_MAX_DRAWN) return;
  probeDrawnBatch_t *d = &drawnBatches[numDrawn++];
  d->numVertexes = tess.numVertexes;
  d->numIndexes = tess.numIndexes;
  d->multiDrawPrimitives = tess.multiDrawPrimitives;
  d->firstCount = tess.multiDrawPrimitives > 0 ? tess.multiDrawCounts[0] : 0;
  // With three primitives, this is the start of entry 2 and firstCount the count of entry 0.
  // Without any, both are 0, as old array contents would mislead.
  d->lastStart = tess.multiDrawPrimitives > 0 ? (uintptr_t)tess.multiDrawIndexes[tess.multiDrawPrimitives - 1] : 0;
  d->vboVertexSkinning = tess.vboVertexSkinning;
  // Copied whether or not skinning is on, so it means something only when vboVertexSkinning is
  // set.
  memcpy(d->bone0, tess.boneMatrices[0], sizeof(d->bone0));
  d->vbo = glState.currentVBO;
  d->ibo = glState.currentIBO;
}

// Run this before each test: it empties the batch and the drawn record, and makes the probe's
// entity current with identity axes.
void Init(void) {
  B_RestoreSurfaceTable();
  memset(&entity, 0, sizeof(entity));
  entity.e.reType = RT_MODEL;
  AxisClear(entity.e.axis);
  backEnd.currentEntity = &entity;
  P_BindFakeStreamingBuffers(&streamVBO, &streamIBO);
  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;
  tess.vboVertexSkinning = brfalse;
  tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
  backEnd.pc.c_flareAdds = 0;
  numDrawn = 0;
}

void Begin(void (*iterator)(void), void (*iterator2)(void), shader_t *shader, brboolean skipTangentSpaces,
           brboolean skipVBO) {
  // The fourth argument and the last two are fixed, so batches begun here differ only in what the
  // caller passes.
  Tess_Begin(iterator, iterator2, shader, nullptr, skipTangentSpaces, skipVBO, -1, 0);
}

int NumDrawn(void) { return numDrawn; }
// An index out of range gives null. The record is overwritten once Init has restarted the count
// and new batches arrive.
const probeDrawnBatch_t *Drawn(int i) { return i >= 0 && i < numDrawn ? &drawnBatches[i] : nullptr; }

}  // namespace

extern "C" __attribute__((visibility("default"))) const surfacesProbe_t *R_ProbeSurfaces(void) {
  static surfacesProbe_t p;
  p.init = Init;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.tess = &tess;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.entity = &entity;
  p.table = rb_surfaceTable;
  p.begin = Begin;
  p.end = Tess_End;
  p.recordIterator = RecordIterator;
  p.genericIterator = Tess_StageIteratorGeneric;
  p.skyIterator = Tess_StageIteratorSky;
  p.gbufferIterator = Tess_StageIteratorGBuffer;
  p.shadowFillIterator = Tess_StageIteratorShadowFill;
  p.numDrawn = NumDrawn;
  p.drawn = Drawn;
  return &p;
}
