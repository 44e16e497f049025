// standin_w48.cpp: STAND-IN for the back end's batch calls the MDM drawers
// make (Tess_EndBegin, Tess_End, Tess_CheckOverflow): the batch is emptied
// instead of drawn. Replaced by the back end's surface code. Main thread.
#include "tr_local.h"

void Tess_EndBegin(void) {
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

void Tess_End(void) { Tess_EndBegin(); }

void Tess_CheckOverflow(int verts, int indexes) {
  if (tess.numVertexes + verts < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES) return;
  Tess_EndBegin();
  if (verts >= SHADER_MAX_VERTEXES) ri.Error(ERR_DROP, "Tess_CheckOverflow: verts > MAX (%d > %d)", verts, SHADER_MAX_VERTEXES);
  if (indexes >= SHADER_MAX_INDEXES)
    ri.Error(ERR_DROP, "Tess_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
}
