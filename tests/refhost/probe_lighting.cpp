// probe_lighting.cpp: the test build's world-lighting probe (see
// probe_lighting.h). Never part of the shipped library.
#include "probe_lighting.h"

static int facesRendered;

// A cube-map face of one colour from its first view axis: each component 0
// at -1, 127 at 0, 255 at +1. The unit tests of the probe walk draw their
// faces with it instead of whole frames.
static void L_FillPixelTarget(byte *target, int width, int height, const vec3_t axis) {
  if (!target || width <= 0 || height <= 0) return;
  byte c[3];
  for (int i = 0; i < 3; i++) c[i] = (byte)(127.5f + 127.5f * (axis[i] < -1 ? -1 : axis[i] > 1 ? 1 : axis[i]));
  for (int i = 0; i < width * height; i++) {
    target[i * 4 + 0] = c[0], target[i * 4 + 1] = c[1], target[i * 4 + 2] = c[2];
    target[i * 4 + 3] = 255;
  }
}

static void L_Init(void) {
#define R_CVAR(var, name, def, flags) var = ri.Cvar_Get(name, def, flags);
#include "rendererGL/tr_cvars.h"
#undef R_CVAR
}

static void L_StandinFace(const refdef_t *fd) {
  facesRendered++;
  L_FillPixelTarget(tr.refdef.pixelTarget, tr.refdef.pixelTargetWidth, tr.refdef.pixelTargetHeight,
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
  p.fillPixelTarget = L_FillPixelTarget;
  p.precache = R_PrecacheInteractions;
  p.updateLightTriangles = UpdateLightTriangles;
  return &p;
}

// The renderer host's lighting steps (see refhost.cpp):
//   lightmaps <lump file or -> <map name> [hdr] [deluxe]: loads the
//     lightmaps as a world load would; prints the atlas fields and names
//   lightshift <r> <g> <b>: the lighting colour shift in force
extern "C" __attribute__((visibility("default"))) void R_ProbeLightingStep(int argc, const char **argv) {
  if (argc >= 3 && !strcmp(argv[0], "lightmaps")) {
    tr.worldHDR_RGBE = tr.worldDeluxeMapping = brfalse;
    for (int i = 3; i < argc; i++) {
      if (!strcmp(argv[i], "hdr")) tr.worldHDR_RGBE = brtrue;
      if (!strcmp(argv[i], "deluxe")) tr.worldDeluxeMapping = brtrue;
    }
    void *buf = nullptr;
    const int len = strcmp(argv[1], "-") ? ri.FS_ReadFile(argv[1], &buf) : 0;
    R_LoadLightmapBytes((const byte *)buf, buf ? len : 0, argv[2]);
    if (buf) ri.FS_FreeFile(buf);
    printf("lightmaps atlas %d step %d count %d deluxe %d\n", tr.fatLightmapSize, tr.fatLightmapStep,
           tr.lightmaps.currentElements, tr.deluxemaps.currentElements);
    for (int i = 0; i < tr.lightmaps.currentElements; i++)
      printf("lightmap %d %s\n", i, ((image_t *)Com_GrowListElement(&tr.lightmaps, i))->name);
    for (int i = 0; i < tr.deluxemaps.currentElements; i++)
      printf("deluxemap %d %s\n", i, ((image_t *)Com_GrowListElement(&tr.deluxemaps, i))->name);
  } else if (argc >= 4 && !strcmp(argv[0], "lightshift")) {
    const byte in[4] = {(byte)atoi(argv[1]), (byte)atoi(argv[2]), (byte)atoi(argv[3]), 255};
    byte out[4];
    R_ColorShiftLightingBytes(in, out);
    printf("lightshift %d %d %d = %d,%d,%d\n", in[0], in[1], in[2], out[0], out[1], out[2]);
  }
  fflush(stdout);
}
