// probe_lighting.cpp: the test build's world-lighting probe (see
// probe_lighting.h). Never part of the shipped library.
#include "probe_lighting.h"

static int facesRendered;

static void L_Init(void) {
#define R_CVAR(var, name, def, flags) var = ri.Cvar_Get(name, def, flags);
#include "rendererGL/tr_cvars.h"
#undef R_CVAR
}

static void L_StandinFace(const refdef_t *fd) {
  facesRendered++;
  RB_StandinFillPixelTarget(tr.refdef.pixelTarget, tr.refdef.pixelTargetWidth, tr.refdef.pixelTargetHeight,
                            fd->viewaxis[0]);
}
static void L_UseStandinFaces(void) { rcubeRenderFace = L_StandinFace; }

extern "C" __attribute__((visibility("default"))) const lightingProbe_t *R_ProbeLighting(void) {
  static lightingProbe_t p;
  p.init = L_Init;
  p.world = &s_worldData;
  p.tr = &tr;
  p.loadLightmaps = R_LoadLightmapBytes;
  p.loadLightGrid = R_LoadLightGridBytes;
  p.parseGridSize = R_ParseLightGridSize;
  p.nameCompare = LightmapNameCompare;
  p.colorShift = R_ColorShiftLightingBytes;
  p.useStandinFaces = L_UseStandinFaces;
  p.facesRendered = &facesRendered;
  p.buildCubeMaps = R_BuildCubeMaps;
  p.findTwoNearest = R_FindTwoNearestCubeMaps;
  p.bindNearest = GL_BindNearestCubeMap;
  p.newTable = NewVertexHashTable;
  p.addToTable = AddVertexToHashTable;
  p.findInTable = FindVertexInHashTable;
  p.freeTable = FreeVertexHashTable;
  p.fillPixelTarget = RB_StandinFillPixelTarget;
  p.precache = R_PrecacheInteractions;
  p.updateLightTriangles = UpdateLightTriangles;
  return &p;
}
