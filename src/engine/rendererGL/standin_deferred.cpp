// standin_deferred.cpp: STAND-IN for the G-buffer fill and the deferred
// light passes: each logs its name.
#include "tr_local.h"

void Render_geometricFill(int stage, bool cmap2black) { GLimp_LogComment("--- Render_geometricFill ---\n"); }
void RB_RenderInteractionsDeferred(void) { GLimp_LogComment("--- RB_RenderInteractionsDeferred ---\n"); }
void RB_RenderInteractionsDeferredShadowMapped(void) {
  GLimp_LogComment("--- RB_RenderInteractionsDeferredShadowMapped ---\n");
}
