// probe_scene.h: the lights-decals-fog probe that the test build of the
// renderer library exports as R_ProbeScene: light set-up and interactions,
// decals and mark fragments, fog settings, flares, the noise table, the
// shadow deform and the light grid, so that unit tests can run them on
// hand-built records without a window. Use with the views probe (its init
// gives the library its settings and a frame record). Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  backEndState_t *backEnd;
  shaderCommands_t *tess;
  int *numDecalProjectors, *numDecals;
  backEndData_t *(*frame)(void);  // the current frame record

  void (*setupLightOrigin)(trRefLight_t *light);
  void (*setupLightView)(trRefLight_t *light);
  void (*setupLightProjection)(trRefLight_t *light);
  void (*setupLightLocalBounds)(trRefLight_t *light);
  void (*setupLightWorldBounds)(trRefLight_t *light);
  void (*setupLightFrustum)(trRefLight_t *light);
  void (*setupLightScissor)(trRefLight_t *light);
  void (*setupLightLOD)(trRefLight_t *light);
  void (*setupLightShader)(trRefLight_t *light);
  void (*addLightBoundsToVisBounds)(void);
  void (*addLightInteractions)(void);
  brboolean (*addLightInteraction)(trRefLight_t *light, surfaceType_t *surface, shader_t *surfaceShader,
                                   byte cubeSideBits, interactionType_t iaType);
  void (*sortInteractions)(trRefLight_t *light);
  void (*addBrushModelInteractions)(trRefEntity_t *ent, trRefLight_t *light);
  cullResult_t (*cullLightWorldBounds)(trRefLight_t *light, vec3_t bounds[2]);
  cullResult_t (*cullLightPoint)(trRefLight_t *light, const vec3_t p);
  byte (*calcLightCubeSideBits)(trRefLight_t *light, vec3_t bounds[2]);
  brboolean (*staticLightVisible)(trRefLight_t *light);

  void (*projectDecal)(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                       int lifeTime, int fadeTime);
  void (*clearDecals)(void);
  void (*cullDecalProjectors)(void);
  brboolean (*testDecalBoundingBox)(decalProjector_t *dp, const vec3_t mins, const vec3_t maxs);
  void (*projectDecalOntoSurface)(decalProjector_t *dp, bspSurface_t *surf, bspModel_t *bmodel);
  void (*addDecalSurfaces)(bspModel_t *bmodel);
  void (*transformDecalProjector)(const decalProjector_t *in, const vec3_t axis[3], const vec3_t origin,
                                  decalProjector_t *out);
  int (*markFragments)(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                       vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer);

  void (*setFog)(int fogvar, int var1, int var2, float r, float g, float b, float density);
  void (*setGlobalFog)(brboolean restore, int duration, float r, float g, float b, float depthForOpaque);
  void (*setFrameFog)(void);

  void (*clearFlares)(void);
  void (*addFlare)(void *surface, int fogNum, const vec3_t point, const vec3_t color, const vec3_t normal);
  int (*numActiveFlares)(void);

  void (*noiseInit)(void);
  float (*noiseGet4f)(float x, float y, float z, float t);
  float (*noiseTable)(int i);
  int (*noisePerm)(int i);
  void (*projectionShadowDeform)(void);

  void (*setupEntityLighting)(const trRefdef_t *refdef, trRefEntity_t *ent, vec3_t forcedOrigin);
  int (*lightForPoint)(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir);

  // the scene adders modules reach, on pools of the given capacities
  // (allocated once; the library counts as registered afterwards)
  void (*startScenePools)(int polyCapacity, int polyVertCapacity);
  void (*clearFrameLists)(void);  // empties the frame's lists, as a frame's end does
  void (*addPolys)(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys);
  void (*addRefLight)(const refLight_t *l);
  int *numPolys, *numPolyVerts, *numLights;
} refSceneProbe_t;

typedef const refSceneProbe_t *(*R_ProbeScene_t)(void);
