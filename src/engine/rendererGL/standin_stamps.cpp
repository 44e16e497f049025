// standin_stamps.cpp: STAND-IN for the quad stamps and the entity geometry:
// Tess_AddCube really adds its box (the unit cube of the vertex buffers is
// built with it); Tess_InstantQuad records the quad and empties the batch;
// the entity slot of the surface table logs its name and adds nothing.
// Test builds read the instant quads through the hooks at the end.
#include "tr_local.h"

#define STANDIN_MAX_QUADS 64    // instant quads kept per reset

// ---- state

typedef struct {
  vec4_t verts[4];
  int texture;  // bound on the active unit when drawn
} standinQuad_t;
static standinQuad_t standinQuads[STANDIN_MAX_QUADS];
static int standinNumQuads;

// ---- batch shapes

// A box as six quads in the batch: positions (fourth component 1) and
// indexes only, since the batch has no colour arrays yet.
void Tess_AddCube(const vec3_t position, const vec3_t minSize, const vec3_t maxSize, const vec4_t color) {
  static const int kFaces = 6;
  if (tess.numVertexes + kFaces * 4 > SHADER_MAX_VERTEXES || tess.numIndexes + kFaces * 6 > SHADER_MAX_INDEXES)
    ri.Error(ERR_DROP, "Tess_AddCube: the batch is full");
  vec3_t lo, hi;
  VectorAdd(position, minSize, lo);
  VectorAdd(position, maxSize, hi);
  const float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
  const float corners[kFaces][4][3] = {
      {{x0, y0, z0}, {x0, y1, z0}, {x0, y1, z1}, {x0, y0, z1}},  // x = x0
      {{x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0}, {x1, y0, z0}},  // x = x1
      {{x0, y0, z1}, {x0, y1, z1}, {x1, y1, z1}, {x1, y0, z1}},  // z = z1
      {{x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0}, {x0, y0, z0}},  // z = z0
      {{x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0}},  // y = y0
      {{x1, y1, z0}, {x1, y1, z1}, {x0, y1, z1}, {x0, y1, z0}},  // y = y1
  };
  for (int f = 0; f < kFaces; f++) {
    const int k = tess.numVertexes;
    for (int c = 0; c < 4; c++) {
      VectorCopy(corners[f][c], tess.xyz[k + c]);
      tess.xyz[k + c][3] = 1;
    }
    const int quad[6] = {k, k + 1, k + 3, k + 3, k + 1, k + 2};
    for (int i = 0; i < 6; i++) tess.indexes[tess.numIndexes + i] = (uint32_t)quad[i];
    tess.numVertexes += 4;
    tess.numIndexes += 6;
  }
}

void Tess_InstantQuad(vec4_t quadVerts[4]) {
  GLimp_LogComment("--- Tess_InstantQuad ---\n");
  if (standinNumQuads < STANDIN_MAX_QUADS) {
    standinQuad_t *q = &standinQuads[standinNumQuads++];
    memcpy(q->verts, quadVerts, sizeof(q->verts));
    q->texture = glState.currenttextures[glState.currenttmu];
  }
  tess.numIndexes = tess.numVertexes = 0;
  tess.multiDrawPrimitives = 0;
}

// ---- the surface table: entity geometry

void Tess_SurfaceEntity(surfaceType_t *surface) { GLimp_LogComment("--- Tess_SurfaceEntity ---\n"); }

// ---- test hooks: the instant quads drawn since the last reset

void RB_StandinResetRecords(void) { standinNumQuads = 0; }
int RB_StandinNumQuads(void) { return standinNumQuads; }
// the corners of instant quad i and the texture it was drawn with; false past the end
brboolean RB_StandinQuad(int i, vec4_t verts[4], int *texture) {
  if (i < 0 || i >= standinNumQuads) return brfalse;
  memcpy(verts, standinQuads[i].verts, sizeof(standinQuads[i].verts));
  *texture = standinQuads[i].texture;
  return brtrue;
}
