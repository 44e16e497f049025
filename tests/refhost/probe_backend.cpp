// probe_backend.cpp: the test build's back-end probe (see probe_backend.h).
// Never part of the shipped library.
#define BR_GL_NO_REDIRECT
#include "probe_backend.h"
#include "probe_gl.h"

void R_ProbeSetSortedShader(uint32_t index, shader_t *shader);
const glProbe_t *R_GLProbe(void);  // probe_gl.cpp

static backEndData_t *probeFrame;  // the frame record made here, if any

// ---- the instant quads: a draw of the recording GL whose GL log, since
// the draw before it, holds the instant quad's marker and the upload of its
// four positions is one; its corners (still in the batch when it is drawn)
// and the texture bound on the active unit are kept

#define B_MAX_QUADS 64   // instant quads kept per init
#define B_QUAD_SCAN 256  // records looked back from a draw for its marker

typedef struct {
  vec4_t verts[4];
  int texture;
} probeQuad_t;

static probeQuad_t probeQuads[B_MAX_QUADS];
static int probeNumQuads;

static void B_OnDraw(void) {
  const glProbe_t *g = R_GLProbe();
  const int n = g->numRecords();  // the draw itself is the last record
  bool marker = false, positions = false;
  for (int i = n - 2; i >= 0 && i >= n - B_QUAD_SCAN; i--) {
    const probeGLRecord_t *r = g->record(i);
    if (!strcmp(r->name, "glDrawElements") || !strcmp(r->name, "glMultiDrawElements")) break;
    if (!strcmp(r->name, "glBufferSubData") && r->args[0] == GL_ARRAY_BUFFER && tess.vbo &&
        r->args[1] == tess.vbo->ofsXYZ && r->args[2] == 4 * sizeof(vec4_t))
      positions = true;
    if (!strcmp(r->name, "glStringMarkerGREMEDY") && !strcmp(r->text, "--- Tess_InstantQuad ---\n")) {
      marker = true;
      break;
    }
  }
  if (!marker || !positions || probeNumQuads >= B_MAX_QUADS) return;
  probeQuad_t *q = &probeQuads[probeNumQuads++];
  memcpy(q->verts, tess.xyz, sizeof(q->verts));
  q->texture = glState.currenttextures[glState.currenttmu];
}

// ---- the surface recorder: while the back-end tests run, every slot of the
// surface table records what it was given instead of tessellating; the
// real table is saved first and put back by B_RestoreSurfaceTable

#define B_MAX_ADDED 256   // surface additions kept per init
#define B_MAX_BATCHES 64  // batch beginnings kept per init

typedef struct {
  void (*stageIteratorFunc)(void);
  shader_t *surfaceShader;
  brboolean skipTangentSpaces;
  int lightmapNum, fogNum;
} probeBatch_t;

typedef struct {
  const void *surface;
  int batch;  // index of the batch it went into
  trRefEntity_t *entity;
} probeAdded_t;

static void (*savedSurfaceTable[SF_NUM_SURFACE_TYPES])(void *surface);
static bool surfaceTableSaved;
static probeBatch_t probeBatches[B_MAX_BATCHES];
static int probeNumBatches;
static probeAdded_t probeAdded[B_MAX_ADDED];
static int probeNumAdded;

// A surface takes a placeholder vertex and no index, so the batch stays
// undrawn; a batch without it is one the surface walk began since.
static void B_RecordSurface(void *surface) {
  if (tess.numVertexes == 0) {
    if (probeNumBatches < B_MAX_BATCHES)
      probeBatches[probeNumBatches] = {tess.stageIteratorFunc, tess.surfaceShader, tess.skipTangentSpaces,
                                       tess.lightmapNum, tess.fogNum};
    probeNumBatches++;
    tess.numVertexes = 1;
  }
  if (probeNumAdded < B_MAX_ADDED) probeAdded[probeNumAdded++] = {surface, probeNumBatches - 1, backEnd.currentEntity};
}

static void B_InstallRecorder(void) {
  if (!surfaceTableSaved) {
    memcpy(savedSurfaceTable, rb_surfaceTable, sizeof(savedSurfaceTable));
    surfaceTableSaved = true;
  }
  for (auto &slot : rb_surfaceTable) slot = B_RecordSurface;
  probeNumBatches = probeNumAdded = 0;
}

// Puts the real tessellators back (the surface probe's init calls it).
void B_RestoreSurfaceTable(void) {
  if (surfaceTableSaved) memcpy(rb_surfaceTable, savedSurfaceTable, sizeof(savedSurfaceTable));
}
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
  if (!tess.vbo) R_InitVBOs();  // the instant quads are drawn from the streaming buffers
  probeNumQuads = 0;
  R_GLProbe()->setDrawHook(B_OnDraw);
  B_InstallRecorder();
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

static int B_NumBatches(void) { return probeNumBatches; }
static int B_NumAdded(void) { return probeNumAdded; }
static brboolean B_Batch(int i, void (**iterator)(void), shader_t **shader, brboolean *skip, int *lightmapNum,
                         int *fogNum) {
  if (i < 0 || i >= probeNumBatches || i >= B_MAX_BATCHES) return brfalse;
  const probeBatch_t *b = &probeBatches[i];
  *iterator = b->stageIteratorFunc;
  *shader = b->surfaceShader;
  *skip = b->skipTangentSpaces;
  *lightmapNum = b->lightmapNum;
  *fogNum = b->fogNum;
  return brtrue;
}
static brboolean B_Added(int i, const void **surface, int *batch, trRefEntity_t **entity) {
  if (i < 0 || i >= probeNumAdded) return brfalse;
  *surface = probeAdded[i].surface;
  *batch = probeAdded[i].batch;
  *entity = probeAdded[i].entity;
  return brtrue;
}

static int B_NumQuads(void) { return probeNumQuads; }
static brboolean B_Quad(int i, vec4_t verts[4], int *texture) {
  if (i < 0 || i >= probeNumQuads) return brfalse;
  memcpy(verts, probeQuads[i].verts, sizeof(probeQuads[i].verts));
  *texture = probeQuads[i].texture;
  return brtrue;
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
  p.setSortedShader = R_ProbeSetSortedShader;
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
