// standin_batch.cpp: STAND-IN for the drawing batch: Tess_Begin keeps its
// parameters in tess and logs; ending, splitting and making room empty the
// batch instead of drawing it; uploads and draws do nothing. Replaced by
// the drawing batch.
#include "tr_local.h"

// Keeps the state of the current drawing batch in the global tess without drawing it. Tess_Begin
// empties the batch and records the shaders, iterators and flags for the geometry that follows;
// Tess_CheckOverflow makes room and Tess_End finishes, both by resetting the counts through
// Tess_EndBegin. The recorded shaders and flags survive such a reset, so geometry can go on under
// the same setup.
void Tess_Begin(void (*stageIteratorFunc)(void), void (*stageIteratorFunc2)(void), shader_t *surfaceShader,
                shader_t *lightShader, brboolean skipTangentSpaces, brboolean skipVBO, int lightmapNum, int fogNum) {
  tess.numIndexes = tess.numVertexes = 0;
  tess.multiDrawPrimitives = 0;
  // Remapping comes first, so that the stages, their count and the logged name all come from the
  // replacement.
  if (surfaceShader && surfaceShader->remappedShader) surfaceShader = surfaceShader->remappedShader;
  tess.surfaceShader = surfaceShader;
  tess.surfaceStages = surfaceShader ? surfaceShader->stages : nullptr;
  tess.numSurfaceStages = surfaceShader ? surfaceShader->numStages : 0;
  tess.stageIteratorFunc = stageIteratorFunc;
  tess.stageIteratorFunc2 = stageIteratorFunc2;
  tess.lightShader = lightShader;
  tess.lightmapNum = (int16_t)lightmapNum;
  tess.fogNum = (int16_t)fogNum;
  tess.skipVBO = skipVBO;
  tess.skipTangentSpaces = skipTangentSpaces;
  if (r_logFile->integer)
    GLimp_LogComment(va("--- Tess_Begin( surfaceShader = %s, lightShader = %s, skipTangentSpaces = %i, lightmapNum = "
                        "%i, fogNum = %i) ---\n",
                        surfaceShader ? surfaceShader->name : "NONE", lightShader ? lightShader->name : "NONE",
                        skipTangentSpaces, lightmapNum, fogNum));
}

void Tess_EndBegin(void) {
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

void Tess_End(void) { Tess_EndBegin(); }

void Tess_CheckOverflow(int verts, int indexes) {
  // Both sums must stay strictly below the limits: a request that would fill an array exactly also
  // empties the batch.
  if (tess.numVertexes + verts < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES) return;
  Tess_EndBegin();
  // Even an empty batch cannot take a request this large, so emptying it does not help.
  if (verts >= SHADER_MAX_VERTEXES) ri.Error(ERR_DROP, "Tess_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
  if (indexes >= SHADER_MAX_INDEXES)
    ri.Error(ERR_DROP, "Tess_CheckOverflow: indexes > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
}

void Tess_UpdateVBOs(uint32_t attribBits) {}
void Tess_DrawElements(void) {}
