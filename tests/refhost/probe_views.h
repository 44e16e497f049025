// probe_views.h: the views-and-visibility probe that the test build of the
// renderer library exports as R_ProbeViews: the renderer's globals and the
// view, culling, sorting, PVS and occlusion operations, so that unit tests
// can run them on hand-built worlds without a window. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  trGlobals_t *tr;
  // Registers the settings and gives the scene a frame record and default
  // materials, as a started renderer would have them (no window, no GL).
  void (*init)(void);
  // a new scene: view counter -1, draw-surface and interaction counts 0
  void (*beginScene)(void);
  int *commandsUsed;  // bytes queued in the frame's command list
  int (*countDrawViews)(void);  // draw-view records queued since the last reset
  const drawViewCommand_t *(*drawView)(int n);  // the n-th of them, or null
  void (*resetCommands)(void);

  void (*renderView)(viewParms_t *parms);
  void (*setupProjection)(brboolean infiniteFarClip);
  void (*rotateForViewer)(void);
  void (*setupFrustum)(void);
  void (*setupSplitFrustums)(void);
  void (*setupFrustum2)(frustum_t frustum, const matrix_t mvp);
  cullResult_t (*cullPointAndRadius)(const vec3_t origin, float radius);
  cullResult_t (*cullLocalBox)(vec3_t bounds[2]);
  int (*fogPointAndRadius)(const vec3_t pt, float radius);
  int (*fogWorldBox)(const vec3_t bounds[2]);
  void (*addDrawSurf)(surfaceType_t *surface, shader_t *shader, int lightmapNum, int fogNum);
  int (*drawSurfCompare)(const void *a, const void *b);
  void (*sortDrawSurfs)(drawSurf_t *drawSurfs, int numDrawSurfs);
  void (*mirrorPoint)(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out);
  void (*mirrorVector)(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out);
  void (*planeForSurface)(surfaceType_t *surfType, cplane_t *plane);
  void (*rotateEntityForViewParms)(const trRefEntity_t *ent, const viewParms_t *viewParms, orientationr_t *o);
  void (*transformClipToWindow)(const vec4_t clip, const viewParms_t *view, vec4_t normalized, vec4_t window);
  float (*projectRadius)(float r, const vec3_t location);
  void (*addEntitySurfaces)(void);
  void (*addEntityInteractions)(trRefLight_t *light);
  void (*addPolygonInteractions)(trRefLight_t *light);

  void (*addWorldSurfaces)(void);
  bspNode_t *(*pointInLeaf)(const vec3_t p);
  brboolean (*inPVS)(const vec3_t p1, const vec3_t p2);
  void (*addBSPModelSurfaces)(trRefEntity_t *ent);
  void (*addWorldInteractions)(trRefLight_t *light);
  void (*addPrecachedWorldInteractions)(trRefLight_t *light);
  void (*setOcclusionQueryLayer)(const occlusionQueryLayer_t *layer);
  brboolean (*occlusionCullingUsable)(void);
  glconfig_t *glConfig;
  glconfig2_t *glConfig2;

  brboolean (*calcTangentVectors)(srfVert_t *dv[3]);
  void (*calcTangentSpace)(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v0, const vec3_t v1,
                           const vec3_t v2, const vec2_t t0, const vec2_t t1, const vec2_t t2);
  void (*calcTBN2)(vec3_t tangent, vec3_t binormal, vec3_t normal, const vec3_t v1, const vec3_t v2, const vec3_t v3,
                   const vec2_t w1, const vec2_t w2, const vec2_t w3);
  void (*calcSurfaceTrianglePlanes)(int numTriangles, srfTriangle_t *triangles, srfVert_t *verts);
  void (*calcSurfaceTriangleNeighbors)(int numTriangles, srfTriangle_t *triangles);
  brboolean (*compareVert)(srfVert_t *v1, srfVert_t *v2, brboolean checkST);

  void (*setModel)(brhandle_t handle, model_t *model);
  void (*setSortedShader)(uint32_t index, shader_t *shader);
} refViewProbe_t;

typedef const refViewProbe_t *(*R_ProbeViews_t)(void);
