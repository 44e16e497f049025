// standin_w45w.cpp: TEMPORARY STAND-IN, so that the world loader links and
// can be tested while the curved patches and the model registry are built
// beside it: a patch becomes a grid of its control points as they are (no
// subdivision, no stitching), and models are taken from tr.models without
// a default slot. Deleted when the real patch code and registry arrive.
// Main thread only.
#include "tr_local.h"

model_t *R_AllocModel(void) {
  if (tr.numModels >= MAX_MOD_KNOWN) return nullptr;
  model_t *mod = (model_t *)ri.Hunk_Alloc(sizeof(*mod), h_low);
  memset(mod, 0, sizeof(*mod));
  mod->index = tr.numModels;
  tr.models[tr.numModels++] = mod;
  return mod;
}
