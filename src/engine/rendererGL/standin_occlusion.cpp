// standin_occlusion.cpp: STAND-IN for the entity and light occlusion query
// passes: each logs its name; nothing is found hidden.
#include "tr_local.h"

void RB_RenderLightOcclusionQueries(void) { GLimp_LogComment("--- RB_RenderLightOcclusionQueries ---\n"); }
void RB_RenderEntityOcclusionQueries(void) { GLimp_LogComment("--- RB_RenderEntityOcclusionQueries ---\n"); }
