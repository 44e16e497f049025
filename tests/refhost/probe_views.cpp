// probe_views.cpp: the test build's views-and-visibility probe (see
// probe_views.h). Never part of the shipped library.
#include "probe_views.h"

// Puts a test's material at a sort position (null leaves the position to
// the default material). Positions past the registered materials are taken
// up to it, those in between holding the default material by sort position
// and by handle alike.
void R_ProbeSetSortedShader(uint32_t index, shader_t *shader) {
  if (index >= MAX_SHADERS) return;
  while ((uint32_t)tr.numShaders <= index) {
    tr.shaders[tr.numShaders] = tr.sortedShaders[tr.numShaders] = tr.defaultShader;
    tr.numShaders++;
  }
  tr.sortedShaders[index] = shader;
}

static int viewCommandsUsed;
static shader_t probeDefaultShader;
static backEndData_t *probeFrame;  // the frame record made here, if any

// The frame record goes with the library: the tests load it afresh per case,
// and 32-bit address space runs out if every case leaves one behind.
__attribute__((destructor)) static void P_FreeFrame(void) {
  if (probeFrame && backEndData[0] == probeFrame) backEndData[0] = nullptr;
  free(probeFrame);
  probeFrame = nullptr;
}

static void P_Init(void) {
#define R_CVAR(var, name, def, flags) var = ri.Cvar_Get(name, def, flags);
#include "rendererGL/tr_cvars.h"
#undef R_CVAR
  if (!backEndData[0]) backEndData[0] = probeFrame = (backEndData_t *)calloc(1, sizeof(backEndData_t));
  tr.smpFrame = 0;
  if (!tr.defaultShader) {
    memset(&probeDefaultShader, 0, sizeof(probeDefaultShader));
    strcpy(probeDefaultShader.name, "<default>");
    probeDefaultShader.sort = SS_OPAQUE;
    probeDefaultShader.interactLight = brtrue;
    tr.defaultShader = &probeDefaultShader;
  }
  tr.worldEntity.e.reType = RT_MODEL;
  AxisClear(tr.worldEntity.e.axis);
  memset(tr.visClusters, 0xFF, sizeof(tr.visClusters));
}

static void P_BeginScene(void) {
  backEndData_t *frame = backEndData[0];
  tr.refdef.drawSurfs = frame->drawSurfs;
  tr.refdef.numDrawSurfs = 0;
  tr.refdef.interactions = frame->interactions;
  tr.refdef.numInteractions = 0;
  tr.refdef.entities = frame->entities;
  tr.refdef.decalProjectors = frame->decalProjectors;
  tr.viewCount = -1;
  tr.frameSceneNum++;
}

static int P_CountDrawViews(void) {
  const renderCommandList_t *list = &backEndData[0]->commands;
  int n = 0;
  for (int pos = 0; pos + (int)sizeof(int) <= list->used;) {
    const int id = *(const int *)(list->cmds + pos);
    const int size = R_CommandRecordSize(id);
    if (size <= 0) break;
    if (id == RC_DRAW_VIEW) n++;
    pos += size;
  }
  viewCommandsUsed = list->used;
  return n;
}

static const drawViewCommand_t *P_DrawView(int n) {
  const renderCommandList_t *list = &backEndData[0]->commands;
  for (int pos = 0; pos + (int)sizeof(int) <= list->used;) {
    const int id = *(const int *)(list->cmds + pos);
    const int size = R_CommandRecordSize(id);
    if (size <= 0) break;
    if (id == RC_DRAW_VIEW && n-- == 0) return (const drawViewCommand_t *)(list->cmds + pos);
    pos += size;
  }
  return nullptr;
}

// Puts a hand-built model in registry slot handle (the slots before it hold
// the default model); null gives the slot the default model again.
static void P_SetModel(brhandle_t handle, model_t *model) {
  if (handle < 1 || handle >= MAX_MOD_KNOWN) return;
  if (tr.numModels < 1) R_ModelInit();
  while (tr.numModels <= handle) tr.models[tr.numModels++] = tr.models[0];
  tr.models[handle] = model ? model : tr.models[0];
}

static void P_ResetCommands(void) { backEndData[0]->commands.used = 0; }

extern "C" __attribute__((visibility("default"))) const refViewProbe_t *R_ProbeViews(void) {
  static refViewProbe_t p;
  p.tr = &tr;
  p.init = P_Init;
  p.beginScene = P_BeginScene;
  p.commandsUsed = &viewCommandsUsed;
  p.countDrawViews = P_CountDrawViews;
  p.resetCommands = P_ResetCommands;
  p.drawView = P_DrawView;
  p.renderView = R_RenderView;
  p.setupProjection = R_SetupProjection;
  p.rotateForViewer = R_RotateForViewer;
  p.setupFrustum = R_SetupFrustum;
  p.setupSplitFrustums = R_SetupSplitFrustums;
  p.setupFrustum2 = R_SetupFrustum2;
  p.cullPointAndRadius = R_CullPointAndRadius;
  p.cullLocalBox = R_CullLocalBox;
  p.fogPointAndRadius = R_FogPointAndRadius;
  p.fogWorldBox = R_FogWorldBox;
  p.addDrawSurf = R_AddDrawSurf;
  p.drawSurfCompare = DrawSurfCompare;
  p.sortDrawSurfs = R_SortDrawSurfs;
  p.mirrorPoint = R_MirrorPoint;
  p.mirrorVector = R_MirrorVector;
  p.planeForSurface = R_PlaneForSurface;
  p.rotateEntityForViewParms = R_RotateEntityForViewParms;
  p.transformClipToWindow = R_TransformClipToWindow;
  p.projectRadius = R_ProjectRadius;
  p.addEntitySurfaces = R_AddEntitySurfaces;
  p.addEntityInteractions = R_AddEntityInteractions;
  p.addPolygonInteractions = R_AddPolygonInteractions;
  p.addWorldSurfaces = R_AddWorldSurfaces;
  p.pointInLeaf = R_PointInLeaf;
  p.inPVS = R_inPVS;
  p.addBSPModelSurfaces = R_AddBSPModelSurfaces;
  p.addWorldInteractions = R_AddWorldInteractions;
  p.addPrecachedWorldInteractions = R_AddPrecachedWorldInteractions;
  p.setOcclusionQueryLayer = R_SetOcclusionQueryLayer;
  p.occlusionCullingUsable = R_OcclusionCullingUsable;
  p.glConfig = &glConfig;
  p.glConfig2 = &glConfig2;
  p.calcTangentVectors = R_CalcTangentVectors;
  p.calcTangentSpace = R_CalcTangentSpace;
  p.calcTBN2 = R_CalcTBN2;
  p.calcSurfaceTrianglePlanes = R_CalcSurfaceTrianglePlanes;
  p.calcSurfaceTriangleNeighbors = R_CalcSurfaceTriangleNeighbors;
  p.compareVert = R_CompareVert;
  p.setModel = P_SetModel;
  p.setSortedShader = R_ProbeSetSortedShader;
  return &p;
}
