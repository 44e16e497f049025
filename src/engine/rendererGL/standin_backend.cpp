// standin_backend.cpp: STAND-IN for the back-end parts the command
// executor and the view passes call before they exist:
// - the later stage renderers (sky box, screen, portal, heat haze,
//   reflection, fog, G-buffer and shadow fill, forward lights), the sky
//   iterator, the processor deforms: each logs its name; texture matrices are
//   the identity; wave values are one lookup in the function tables of tr,
//   the phase wrapping on the table size;
// - the entity geometry slot of the surface table (replaced by the quad
//   stamps): it logs its name and adds nothing;
// - Tess_InstantQuad and Tess_AddCube (replaced by the quad stamps): the
//   quad is recorded and empties the batch, the box is really added (the unit cube of the
//   vertex buffers is built with it);
// - the later passes of a view (light walks, occlusion queries, fog,
//   post-processing, debug drawing): each only logs its name, so that the
//   pass order shows in the GL log;
// Test builds read the records through the hooks at the end of the file.
#include "tr_local.h"
#include "gl_shader.h"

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

// ---- the later stage renderers, the sky iterator, deforms and texture
// matrices: their names in the GL log; texture matrices are the identity

#define STANDIN_STAGE(name) \
  void name(int stage) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_STAGE(Render_shadowFill)
STANDIN_STAGE(Render_reflection_CB)
STANDIN_STAGE(Render_skybox)
STANDIN_STAGE(Render_screen)
STANDIN_STAGE(Render_portal)
STANDIN_STAGE(Render_heatHaze)
#undef STANDIN_STAGE
void Render_geometricFill(int stage, bool cmap2black) { GLimp_LogComment("--- Render_geometricFill ---\n"); }
void Render_fog(void) { GLimp_LogComment("--- Render_fog ---\n"); }
#define STANDIN_LIGHT(name)                                                                                        \
  void name(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage, shaderStage_t *attenuationZStage, \
            trRefLight_t *light) {                                                                             \
    GLimp_LogComment("--- " #name " ---\n");                                                                  \
  }
STANDIN_LIGHT(Render_forwardLighting_DBS_omni)
STANDIN_LIGHT(Render_forwardLighting_DBS_proj)
STANDIN_LIGHT(Render_forwardLighting_DBS_directional)
#undef STANDIN_LIGHT
void Tess_StageIteratorSky(void) { GLimp_LogComment("--- Tess_StageIteratorSky ---\n"); }
void Tess_DeformGeometry(void) {}
void RB_CalcTexMatrix(const textureBundle_t *bundle, matrix_t matrix) { MatrixIdentity(matrix); }

static const float *StandinWaveTable(genFunc_t func) {
  switch (func) {
    case GF_SQUARE: return tr.squareTable;
    case GF_TRIANGLE: return tr.triangleTable;
    case GF_SAWTOOTH: return tr.sawToothTable;
    case GF_INVERSE_SAWTOOTH: return tr.inverseSawToothTable;
    default: return tr.sinTable;
  }
}

float RB_EvalWaveForm(const waveForm_t *wf) {
  const float *table = StandinWaveTable(wf->func);
  const int index = (int)(int64_t)((wf->phase + backEnd.refdef.floatTime * wf->frequency) * FUNCTABLE_SIZE);
  return wf->base + table[index & FUNCTABLE_MASK] * wf->amplitude;
}

float RB_EvalWaveFormClamped(const waveForm_t *wf) {
  const float v = RB_EvalWaveForm(wf);
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// ---- the later passes of a view: their names in the GL log

#define STANDIN_PASS(name) \
  void name(void) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_PASS(RB_RenderInteractions)
STANDIN_PASS(RB_RenderInteractionsShadowMapped)
STANDIN_PASS(RB_RenderInteractionsDeferred)
STANDIN_PASS(RB_RenderInteractionsDeferredShadowMapped)
STANDIN_PASS(RB_RenderLightOcclusionQueries)
STANDIN_PASS(RB_RenderEntityOcclusionQueries)
STANDIN_PASS(RB_RenderGlobalFog)
STANDIN_PASS(RB_RenderBloom)
STANDIN_PASS(RB_RenderDeferredHDRResultToFrameBuffer)
STANDIN_PASS(RB_RenderDeferredShadingResultToFrameBuffer)
STANDIN_PASS(RB_CalculateAdaptation)
STANDIN_PASS(RB_RenderDebugUtils)
STANDIN_PASS(RB_CameraPostFX)
#undef STANDIN_PASS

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
