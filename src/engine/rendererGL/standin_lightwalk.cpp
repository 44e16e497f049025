// standin_lightwalk.cpp: STAND-IN for the forward light walks and the omni
// and projected shadow-pass set-ups: the walks log their names, the set-ups
// do nothing.
#include "tr_local.h"

void RB_RenderInteractions(void) { GLimp_LogComment("--- RB_RenderInteractions ---\n"); }
void RB_RenderInteractionsShadowMapped(void) { GLimp_LogComment("--- RB_RenderInteractionsShadowMapped ---\n"); }
void RB_SetupOmniShadowFace(trRefLight_t *light, int cubeSide) {}
void RB_SetupProjShadowMap(trRefLight_t *light) {}
