// standin_scene.cpp: STAND-IN for the renderer's views, lights, decals,
// fog and light grid: a view only gathers the scene's polygons and queues
// its draw-view record; there is no world, no fog and no light grid.
// Replaced by the view, world, light, decal and fog code.
#include "tr_local.h"

static brboolean drawSurfsFullWarned;

// Appends one draw surface; a full frame array drops it (no wrap).
void R_AddDrawSurf(surfaceType_t *surface, shader_t *shader, int lightmapNum, int fogNum) {
  if (tr.refdef.numDrawSurfs >= MAX_DRAWSURFS) {
    if (!drawSurfsFullWarned) ri.Printf(PRINT_DEVELOPER, "WARNING: R_AddDrawSurf: draw surface array full\n");
    drawSurfsFullWarned = brtrue;
    return;
  }
  drawSurf_t *ds = &tr.refdef.drawSurfs[tr.refdef.numDrawSurfs++];
  ds->entity = tr.currentEntity;
  ds->shaderNum = (uint32_t)shader->sortedIndex;
  ds->lightmapNum = (int16_t)lightmapNum;
  ds->fogNum = (int16_t)fogNum;
  ds->surface = surface;
}

void R_RenderView(viewParms_t *parms) {
  tr.viewCount++;
  tr.viewParms = *parms;
  tr.viewParms.frameSceneNum = tr.frameSceneNum;
  tr.viewParms.frameCount = tr.frameCount;
  tr.viewParms.viewCount = tr.viewCount;
  const int firstDrawSurf = tr.refdef.numDrawSurfs;
  drawSurfsFullWarned = brfalse;
  R_AddPolygonSurfaces();
  R_AddPolygonBufferSurfaces();
  tr.viewParms.drawSurfs = tr.refdef.drawSurfs + firstDrawSurf;
  tr.viewParms.numDrawSurfs = tr.refdef.numDrawSurfs - firstDrawSurf;
  R_AddDrawViewCmd();
}

void R_NoiseInit(void) {}
int R_LightForPoint(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir) { return brfalse; }
int R_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                    vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer) {
  return 0;
}
void RE_ProjectDecal(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                     int lifeTime, int fadeTime) {}
void RE_ClearDecals(void) {}
void R_DebugPolygon(int color, int numPoints, float *points) {}
void R_DebugText(const vec3_t org, float r, float g, float b, const char *text, brboolean neverOcclude) {}
void RE_SetFog(int fogvar, int var1, int var2, float r, float g, float b, float density) {}
void RE_SetGlobalFog(brboolean restore, int duration, float r, float g, float b, float depthForOpaque) {}
brboolean R_inPVS(const vec3_t p1, const vec3_t p2) {
  if (!tr.world) ri.Error(ERR_DROP, "R_PointInLeaf: bad model");
  return brtrue;
}
