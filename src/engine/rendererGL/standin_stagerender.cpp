// standin_stagerender.cpp: STAND-IN for the generic, lightmapped,
// vertex-lit and depth-fill stage renderers: each logs its name. Replaced
// by the stage renderers.
#include "tr_local.h"

void Render_generic(int stage) { GLimp_LogComment("--- Render_generic ---\n"); }
void Render_lightMapping(int stage, bool asColorMap, bool normalMapping) {
  GLimp_LogComment("--- Render_lightMapping ---\n");
}
void Render_vertexLighting_DBS_world(int stage) { GLimp_LogComment("--- Render_vertexLighting_DBS_world ---\n"); }
void Render_vertexLighting_DBS_entity(int stage) { GLimp_LogComment("--- Render_vertexLighting_DBS_entity ---\n"); }
void Render_depthFill(int stage) { GLimp_LogComment("--- Render_depthFill ---\n"); }
