// probe_scene.cpp: the test build's lights-decals-fog probe (see
// probe_scene.h). Never part of the shipped library.
#include "probe_scene.h"

static backEndData_t *P_Frame(void) { return backEndData[tr.smpFrame]; }

static void P_StartScenePools(int polyCapacity, int polyVertCapacity) {
  backEndData_t *frame = backEndData[tr.smpFrame];
  // The polys pointer marks a record whose pools exist. If the first call asks for 64 polys and a
  // later one for 128 on the same record, the capacity stays 64.
  if (!frame->polys) {
    // The limits are globals separate from the arrays, so they are set only where the arrays are
    // allocated; changing them alone would make them disagree with the memory behind them.
    r_polyCapacity = polyCapacity;
    r_polyVertCapacity = polyVertCapacity;
    frame->polys = (srfPoly_t *)calloc(polyCapacity, sizeof(srfPoly_t));
    frame->polyVerts = (polyVert_t *)calloc(polyVertCapacity, sizeof(polyVert_t));
    // Poly buffers share the poly capacity, as there is no separate argument for them.
    frame->polybuffers = (srfPolyBuffer_t *)calloc(polyCapacity, sizeof(srfPolyBuffer_t));
  }
  // Set on every call, including those that find the pools already there.
  tr.registered = brtrue;
}

static void P_ClearFrameLists(void) {
  // The count and the scene's first index are cleared together. A scene's entities run from the
  // first index up to the count, so a first index left at 5 with a count of 0 would give a length
  // of -5. The same holds for the other pairs below.
  r_numEntities = r_firstSceneEntity = 0;
  r_numLights = r_firstSceneLight = 0;
  r_numPolys = r_firstScenePoly = 0;
  r_numPolyVerts = 0;
  r_numPolybuffers = r_firstScenePolybuffer = 0;
  r_numDecalProjectors = r_firstSceneDecalProjector = 0;
  r_numDecals = r_firstSceneDecal = 0;
}

extern "C" __attribute__((visibility("default"))) const refSceneProbe_t *R_ProbeScene(void) {
  static refSceneProbe_t p;
  p.backEnd = &backEnd;
  p.tess = &tess;
  p.numDecalProjectors = &r_numDecalProjectors;
  p.numDecals = &r_numDecals;
  p.frame = P_Frame;
  p.setupLightOrigin = R_SetupLightOrigin;
  p.setupLightView = R_SetupLightView;
  p.setupLightProjection = R_SetupLightProjection;
  p.setupLightLocalBounds = R_SetupLightLocalBounds;
  p.setupLightWorldBounds = R_SetupLightWorldBounds;
  p.setupLightFrustum = R_SetupLightFrustum;
  p.setupLightScissor = R_SetupLightScissor;
  p.setupLightLOD = R_SetupLightLOD;
  p.setupLightShader = R_SetupLightShader;
  p.addLightBoundsToVisBounds = R_AddLightBoundsToVisBounds;
  p.addLightInteractions = R_AddLightInteractions;
  p.addLightInteraction = R_AddLightInteraction;
  p.sortInteractions = R_SortInteractions;
  p.addBrushModelInteractions = R_AddBrushModelInteractions;
  p.cullLightWorldBounds = R_CullLightWorldBounds;
  p.cullLightPoint = R_CullLightPoint;
  p.calcLightCubeSideBits = R_CalcLightCubeSideBits;
  p.staticLightVisible = R_StaticLightVisible;
  p.projectDecal = RE_ProjectDecal;
  p.clearDecals = RE_ClearDecals;
  p.cullDecalProjectors = R_CullDecalProjectors;
  p.testDecalBoundingBox = R_TestDecalBoundingBox;
  p.projectDecalOntoSurface = R_ProjectDecalOntoSurface;
  p.addDecalSurfaces = R_AddDecalSurfaces;
  p.transformDecalProjector = R_TransformDecalProjector;
  p.markFragments = R_MarkFragments;
  p.setFog = RE_SetFog;
  p.setGlobalFog = RE_SetGlobalFog;
  p.setFrameFog = R_SetFrameFog;
  p.clearFlares = R_ClearFlares;
  p.addFlare = RB_AddFlare;
  p.numActiveFlares = R_NumActiveFlares;
  p.noiseInit = R_NoiseInit;
  p.noiseGet4f = R_NoiseGet4f;
  p.noiseTable = R_NoiseTableValue;
  p.noisePerm = R_NoisePermValue;
  p.projectionShadowDeform = RB_ProjectionShadowDeform;
  p.setupEntityLighting = R_SetupEntityLighting;
  p.lightForPoint = R_LightForPoint;
  p.startScenePools = P_StartScenePools;
  p.clearFrameLists = P_ClearFrameLists;
  p.addPolys = RE_AddPolysToScene;
  p.addRefLight = RE_AddRefLightToScene;
  p.numPolys = &r_numPolys;
  p.numPolyVerts = &r_numPolyVerts;
  p.numLights = &r_numLights;
  return &p;
}
