// standin_special.cpp: STAND-IN for the special stage renderers (sky box,
// reflection, screen, portal, heat haze, fog): each logs its name.
#include "tr_local.h"

#define STANDIN_STAGE(name) \
  void name(int stage) { GLimp_LogComment("--- " #name " ---\n"); }
STANDIN_STAGE(Render_reflection_CB)
STANDIN_STAGE(Render_skybox)
STANDIN_STAGE(Render_screen)
STANDIN_STAGE(Render_portal)
STANDIN_STAGE(Render_heatHaze)
#undef STANDIN_STAGE
void Render_fog(void) { GLimp_LogComment("--- Render_fog ---\n"); }
