// standin_views.cpp: STAND-IN for what the views and the world visibility
// call in parts not built yet: the model adders and the box mesh of an
// occlusion query. Each is replaced by the part that owns it. Main thread only.
#include "tr_local.h"

// ---- back end

void R_DrawNodeVolume(bspNode_t *node, const float *color) {}
