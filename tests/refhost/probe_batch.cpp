// probe_batch.cpp: the test build's drawing-batch probe (see
// probe_batch.h). Never part of the shipped library. Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_batch.h"

// Clears the batch field by field and not as a whole, because tess.vbo has to survive from one
// call to the next: the test for R_InitVBOs below relies on it.
static void B_Init(void) {
  memset(&backEnd, 0, sizeof(backEnd));
  tess.numIndexes = tess.numVertexes = 0;
  tess.multiDrawPrimitives = 0;
  tess.vboVertexSkinning = brfalse;
  tess.stageIteratorFunc = tess.stageIteratorFunc2 = nullptr;
  tess.surfaceShader = tess.lightShader = nullptr;
  // The last index and last vertex slots can still hold marks from an earlier batch, so both go
  // back to zero.
  tess.indexes[SHADER_MAX_INDEXES - 1] = 0;
  tess.xyz[SHADER_MAX_VERTEXES - 1][0] = 0;
  // Runs on the first call, or when the buffer list has no storage; later calls reuse the buffers.
  if (!tess.vbo || !tr.vbos.maxElements) R_InitVBOs();
  // Unbinding comes last, so nothing is bound whichever way the test above went.
  R_BindNullVBO();
  R_BindNullIBO();
}

static VBO_t *B_CreateVBO(const char *name, int size) { return R_CreateVBO(name, nullptr, size, VBO_USAGE_STATIC); }
static IBO_t *B_CreateIBO(const char *name, int size) { return R_CreateIBO(name, nullptr, size, VBO_USAGE_STATIC); }

// Resetting the pointer makes a second release harmless and lets the two readers below see that no
// program exists.
static void B_ReleaseGeneric(void) {
  delete gl_genericShader;
  gl_genericShader = nullptr;
}

// The old program goes first. A failed build or an object of another class makes the cast null;
// that object is then deleted here, as nothing else holds it.
static brboolean B_BuildGeneric(void) {
  B_ReleaseGeneric();
  GLShader *built = GLSL_BuildProgramByName("generic");
  gl_genericShader = dynamic_cast<GLShader_generic *>(built);
  if (!gl_genericShader) delete built;
  return gl_genericShader ? brtrue : brfalse;
}

// The index is the distance from the first element of _shaderPrograms, so the sixth one gives 5;
// -1 means no program or no permutation chosen.
static int B_GenericPermutation(void) {
  if (!gl_genericShader || !gl_genericShader->GetProgram()) return -1;
  return (int)(gl_genericShader->GetProgram() - gl_genericShader->_shaderPrograms.data());
}

static const float *B_GenericColor(void) {
  return gl_genericShader && gl_genericShader->GetProgram() ? gl_genericShader->GetProgram()->t_Color : nullptr;
}

// Program 0 will do, since the recording GL keys locations by name alone; asking for a new name
// assigns one.
static int B_Location(const char *name) { return glGetUniformLocation(0, name); }

extern "C" __attribute__((visibility("default"))) const batchProbe_t *R_ProbeBatch(void) {
  static batchProbe_t p;
  p.tess = &tess;
  p.backEnd = &backEnd;
  p.glState = &glState;
  p.glConfig2 = &glConfig2;
  p.tr = &tr;
  p.colorTable = g_color_table;
  p.init = B_Init;
  p.begin = Tess_Begin;
  p.end = Tess_End;
  p.endBegin = Tess_EndBegin;
  p.checkOverflow = Tess_CheckOverflow;
  p.updateVBOs = Tess_UpdateVBOs;
  p.drawElements = Tess_DrawElements;
  p.generic = Tess_StageIteratorGeneric;
  p.gbuffer = Tess_StageIteratorGBuffer;
  p.depthFill = Tess_StageIteratorDepthFill;
  p.lighting = Tess_StageIteratorLighting;
  p.shadowFill = Tess_StageIteratorShadowFill;
  p.debug = Tess_StageIteratorDebug;
  p.sky = Tess_StageIteratorSky;
  p.bindVBO = R_BindVBO;
  p.bindIBO = R_BindIBO;
  p.createVBO = B_CreateVBO;
  p.createIBO = B_CreateIBO;
  p.buildGeneric = B_BuildGeneric;
  p.releaseGeneric = B_ReleaseGeneric;
  p.genericPermutation = B_GenericPermutation;
  p.genericColor = B_GenericColor;
  p.location = B_Location;
  return &p;
}
