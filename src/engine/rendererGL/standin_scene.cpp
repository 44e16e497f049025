// standin_scene.cpp: STAND-IN for the renderer's lights, decals, fog and
// light grid: there is no fog and no light grid, decals and marks are
// dropped. Replaced by the light, decal and fog code.
#include "tr_local.h"

void R_NoiseInit(void) {}
int R_LightForPoint(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir) { return brfalse; }
int R_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                    vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer) {
  return 0;
}
void RE_ProjectDecal(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                     int lifeTime, int fadeTime) {}
void RE_ClearDecals(void) {}
void RE_SetFog(int fogvar, int var1, int var2, float r, float g, float b, float density) {}
void RE_SetGlobalFog(brboolean restore, int duration, float r, float g, float b, float depthForOpaque) {}
