// tr_scene.cpp: the scene lists of a frame (entities, lights, polygons,
// polygon buffers) and RE_RenderScene, which turns a module's view into the
// renderer's scene copy and view parameters and renders it.
// Owns the scene counters. Capacities are those allocated at start-up;
// every adder drops silently when its list is full. Counts and records come
// from the game modules: they are checked here, before anything is copied.
#include "tr_local.h"

// ---- state
int r_firstSceneDrawSurf, r_firstSceneInteraction;
// The r_num counters run on from scene to scene, and each r_firstScene partner marks where the
// current scene begins, so a scene is the range between the two. If an earlier scene left 10
// entities and the count is now 14, this scene has 4 of them, starting at index 10.
int r_numEntities, r_firstSceneEntity;
int r_numLights, r_firstSceneLight;
int r_numPolys, r_firstScenePoly;
// The vertices of all polygons share one pool, and this is its next free index. It needs no
// first-scene partner, because each srfPoly_t holds a pointer to its own vertices.
int r_numPolyVerts;
int r_numPolybuffers, r_firstScenePolybuffer;
int r_numDecalProjectors, r_firstSceneDecalProjector;
int r_numDecals, r_firstSceneDecal;
int r_polyCapacity, r_polyVertCapacity;

// There is a single slot, so a second save overwrites the first and saves cannot be nested.
static viewParms_t savedViewParms;

// ---- scene lists

void RE_ClearScene(void) {
  // Nothing is erased. Moving the start marks up to the counts leaves what was added since the
  // last view out of the next one, but those entries still take up room in the lists.
  r_firstSceneLight = r_numLights;
  r_firstSceneEntity = r_numEntities;
  r_firstScenePoly = r_numPolys;
}

void RE_AddRefEntityToScene(const refEntity_t *ent) {
  if (!tr.registered) return;
  if (r_numEntities >= MAX_REF_ENTITIES) return;
  // a module's record may hold any number in the enum's place
  int reType;
  memcpy(&reType, &ent->reType, sizeof(reType));
  // The unsigned cast lets one comparison refuse both ends of the range, since -1 becomes
  // 4294967295. The test comes before the count is raised, so a refused record leaves the list as
  // it was.
  if ((unsigned)reType >= RT_MAX_REF_ENTITY_TYPE) ri.Error(ERR_DROP, "RE_AddRefEntityToScene: bad reType %i", reType);
  trRefEntity_t *te = &backEndData[tr.smpFrame]->entities[r_numEntities++];
  te->e = *ent;
  // The slot may still hold a flag from an earlier use, so it is cleared by hand; the copy above
  // fills only e.
  te->lightingCalculated = brfalse;
}

// Takes the next slot and zeroes it, so callers set only what differs from zero. It gives null
// when the list is full; both callers test for room first and therefore use the result directly.
static trRefLight_t *R_NextSceneLight(void) {
  if (r_numLights >= MAX_REF_LIGHTS) return nullptr;
  trRefLight_t *light = &backEndData[tr.smpFrame]->lights[r_numLights++];
  memset(light, 0, sizeof(*light));
  return light;
}

void RE_AddDynamicLightToSceneDorn(const vec3_t org, float radius, float intensity, float r, float g, float b,
                                   brhandle_t hShader, int flags) {
  if (!tr.registered) return;
  // Written as negated comparisons so that NaN is refused too; a plain <= 0 test would let it
  // through.
  if (r_numLights >= MAX_REF_LIGHTS || !(intensity > 0) || !(radius > 0)) return;
  trRefLight_t *light = R_NextSceneLight();
  light->l.rlType = RL_OMNI;
  light->l.attenuationShader = 0;  // the default attenuation; hShader and flags are not used
  VectorCopy(org, light->l.origin);
  light->l.rotation[0] = light->l.rotation[1] = light->l.rotation[2] = 0;  // the identity quaternion
  light->l.rotation[3] = 1;
  VectorClear(light->l.center);
  light->l.color[0] = r;
  light->l.color[1] = g;
  light->l.color[2] = b;
  light->l.scale = intensity;
  light->l.radius[0] = light->l.radius[1] = light->l.radius[2] = radius;
  light->l.noShadows = r_dynamicLightCastShadows->integer ? brfalse : brtrue;
  light->l.inverseShadows = brfalse;
  light->isStatic = brfalse;
  light->additive = brtrue;
}

// The light scale setting stands in for the intensity, so with r_lightScale at 0 the light is
// dropped by the intensity test.
void RE_AddDynamicLightToSceneBr3A(const vec3_t org, float radius, float r, float g, float b) {
  RE_AddDynamicLightToSceneDorn(org, radius, r_lightScale->value, r, g, b, 0, 0);
}

// Every condition must hold. The answer decides whether a light's scale may go above r_lightScale.
static brboolean R_HDRLightingPossible(void) {
  return (brboolean)(r_hdrRendering->integer && glConfig2.textureFloatAvailable &&
                     glConfig2.framebufferObjectAvailable && glConfig2.framebufferBlitAvailable &&
                     glConfig.driverType != GLDRV_MESA);
}

void RE_AddRefLightToScene(const refLight_t *l) {
  if (!tr.registered) return;
  if (r_numLights >= MAX_REF_LIGHTS) return;
  // Drops a light that has neither a radius nor a projection target. A positive first radius
  // settles the matter without the two length calculations; a zero radius with a target of (0, 0,
  // -100) is still accepted.
  if (!(l->radius[0] > 0) && VectorLength(l->radius) == 0 && VectorLength(l->projTarget) == 0) return;
  int rlType;
  memcpy(&rlType, &l->rlType, sizeof(rlType));
  if ((unsigned)rlType >= RL_MAX_REF_LIGHT_TYPE) ri.Error(ERR_DROP, "RE_AddRefLightToScene: bad rlType %i", rlType);
  trRefLight_t *light = R_NextSceneLight();
  light->l = *l;
  light->isStatic = brfalse;
  light->additive = brtrue;
  // A scale that is zero, negative or NaN counts as not given and takes the default.
  if (!(light->l.scale > 0)) light->l.scale = r_lightScale->value;
  // Without HDR the setting is also the upper limit: with r_lightScale at 2, a requested 5 becomes
  // 2 while a requested 1 stays 1.
  if (!R_HDRLightingPossible() && light->l.scale >= r_lightScale->value) light->l.scale = r_lightScale->value;
  // Lights with inverse shadows keep their own noShadows value even when dynamic shadows are
  // switched off.
  if (!r_dynamicLightCastShadows->integer && !light->l.inverseShadows) light->l.noShadows = brtrue;
}

void RE_AddCoronaToScene(const vec3_t org, float r, float g, float b, float scale, int id, brboolean visible) {}

// ---- polygons

static void R_PolyBounds(const polyVert_t *verts, int numVerts, vec3_t bounds[2]) {
  ClearBounds(bounds[0], bounds[1]);
  for (int i = 0; i < numVerts; i++) AddPointToBounds(verts[i].xyz, bounds[0], bounds[1]);
}

// Common body of the three polygon entry points. verts holds numPolys runs of numVerts vertices,
// one after the other, all drawn with the same shader.
static void R_AddPolysToScene(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys) {
  if (!tr.registered || !r_drawpolies->integer) return;
  if (!hShader) {
    ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: NULL poly shader\n");
    return;
  }
  if (numPolys <= 0) return;
  // module counts: negative ones would pass the pool tests, big ones do not
  // fit the 16-bit count of a polygon
  if (numVerts < 1 || numVerts > MAX_POLY_VERTS_PER_POLY || !verts) {
    ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: bad vertex count %i\n", numVerts);
    return;
  }
  backEndData_t *frame = backEndData[tr.smpFrame];
  for (int j = 0; j < numPolys; j++) {
    // Tested for each polygon, so when a pool runs out midway the polygons already added stay in
    // the scene and the rest are dropped.
    if (r_numPolyVerts + numVerts >= r_polyVertCapacity || r_numPolys >= r_polyCapacity) {
      ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyToScene: r_max_polys or r_max_polyverts reached\n");
      return;
    }
    srfPoly_t *poly = &frame->polys[r_numPolys];
    poly->surfaceType = SF_POLY;
    poly->hShader = hShader;
    poly->numVerts = (int16_t)numVerts;
    poly->verts = &frame->polyVerts[r_numPolyVerts];
    // The vertices are copied, so the caller may reuse its array after the call. With 4 vertices
    // to a polygon, the third one (j = 2) is read from index 8.
    memcpy(poly->verts, &verts[numVerts * j], numVerts * sizeof(polyVert_t));

    vec3_t bounds[2];
    R_PolyBounds(poly->verts, numVerts, bounds);
    poly->fogIndex = (int16_t)R_WorldFogNum(bounds);

    r_numPolys++;
    r_numPolyVerts += numVerts;
  }
}

void RE_AddPolyToSceneDorn(brhandle_t hShader, int numVerts, const polyVert_t *verts) {
  R_AddPolysToScene(hShader, numVerts, verts, 1);
}

void RE_AddPolysToScene(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys) {
  R_AddPolysToScene(hShader, numVerts, verts, numPolys);
}

void RE_AddPolyToSceneBr3A(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys) {
  R_AddPolysToScene(hShader, numVerts, verts, numPolys);
}

// The buffer is kept by pointer and read when the frame is drawn: its counts
// and indexes must be sane now, and stay so until then.
static brboolean R_PolyBufferValid(const polyBuffer_t *pb) {
  // Both counts are checked before the loop, which relies on numIndicies to stay inside the array
  // and on numVerts not being negative for the cast.
  if (pb->numVerts < 0 || pb->numVerts > MAX_PB_VERTS) return brfalse;
  if (pb->numIndicies < 0 || pb->numIndicies > MAX_PB_INDICIES) return brfalse;
  for (int i = 0; i < pb->numIndicies; i++)
    if (pb->indicies[i] >= (glIndex_t)pb->numVerts) return brfalse;
  return brtrue;
}

void RE_AddPolyBufferToScene(polyBuffer_t *pPolyBuffer) {
  if (!tr.registered || !r_drawpolies->integer || !pPolyBuffer) return;
  // Polygon buffers have no limit of their own and share the number set for polygons.
  if (r_numPolybuffers >= r_polyCapacity) return;
  if (!R_PolyBufferValid(pPolyBuffer)) {
    ri.Printf(PRINT_DEVELOPER, "WARNING: RE_AddPolyBufferToScene: bad buffer (%i verts, %i indexes)\n",
              pPolyBuffer->numVerts, pPolyBuffer->numIndicies);
    return;
  }
  srfPolyBuffer_t *pb = &backEndData[tr.smpFrame]->polybuffers[r_numPolybuffers++];
  pb->surfaceType = SF_POLYBUFFER;
  pb->pPolyBuffer = pPolyBuffer;

  vec3_t bounds[2];
  ClearBounds(bounds[0], bounds[1]);
  for (int i = 0; i < pPolyBuffer->numVerts; i++) AddPointToBounds(pPolyBuffer->xyz[i], bounds[0], bounds[1]);
  pb->fogIndex = (int16_t)R_WorldFogNum(bounds);
}

// ---- surfaces for R_RenderView

void R_AddPolygonSurfaces(void) {
  if (!r_drawpolies->integer) return;
  // Scene polygons belong to no entity of the scene, so the world entity is made current before
  // their surfaces are added.
  tr.currentEntity = &tr.worldEntity;
  for (int i = 0; i < tr.refdef.numPolys; i++) {
    srfPoly_t *poly = &tr.refdef.polys[i];
    R_AddDrawSurf(&poly->surfaceType, R_GetShaderByHandle(poly->hShader), -1, poly->fogIndex);
  }
}

void R_AddPolygonBufferSurfaces(void) {
  tr.currentEntity = &tr.worldEntity;
  for (int i = 0; i < tr.refdef.numPolybuffers; i++) {
    srfPolyBuffer_t *pb = &tr.refdef.polybuffers[i];
    // The shader is read from the module's own buffer at this point, not when the buffer was
    // added, so a change made in between takes effect.
    R_AddDrawSurf(&pb->surfaceType, R_GetShaderByHandle(pb->pPolyBuffer->shader), -1, pb->fogIndex);
  }
}

// ---- views

void RE_RenderScene(const refdef_t *fd) {
  if (!tr.registered || r_norefresh->integer) return;
  GLimp_LogComment("====== RE_RenderScene =====\n");
  const int startTime = ri.Milliseconds();

  // A view may do without a world only if it says so with RDF_NOWORLDMODEL.
  if (!tr.world && !(fd->rdflags & RDF_NOWORLDMODEL)) ri.Error(ERR_DROP, "R_RenderScene: NULL worldmodel");

  memcpy(tr.refdef.text, fd->text, sizeof(tr.refdef.text));
  tr.refdef.x = fd->x;
  tr.refdef.y = fd->y;
  tr.refdef.width = fd->width;
  tr.refdef.height = fd->height;
  tr.refdef.fov_x = fd->fov_x;
  tr.refdef.fov_y = fd->fov_y;
  VectorCopy(fd->vieworg, tr.refdef.vieworg);
  VectorCopy(fd->viewaxis[0], tr.refdef.viewaxis[0]);
  VectorCopy(fd->viewaxis[1], tr.refdef.viewaxis[1]);
  VectorCopy(fd->viewaxis[2], tr.refdef.viewaxis[2]);
  tr.refdef.time = fd->time;
  tr.refdef.rdflags = fd->rdflags;

  tr.refdef.areamaskModified = brfalse;
  // Views without the world, and sky portal views in a world with sky nodes, leave the stored mask
  // alone. The next ordinary view is thus compared with the last ordinary one, and the modified
  // flag is raised only on a real difference.
  if (!(tr.refdef.rdflags & RDF_NOWORLDMODEL) && !((tr.refdef.rdflags & RDF_SKYBOXPORTAL) && R_WorldHasSkyNodes())) {
    if (memcmp(tr.refdef.areamask, fd->areamask, sizeof(tr.refdef.areamask))) tr.refdef.areamaskModified = brtrue;
    memcpy(tr.refdef.areamask, fd->areamask, sizeof(tr.refdef.areamask));
  }

  backEndData_t *frame = backEndData[tr.smpFrame];
  // The world's static lights are appended to the scene's own, which must happen before numLights
  // is worked out below. Lights without an interaction cache are skipped and use no slot; when the
  // list is full the rest are left out.
  if (tr.world && !(tr.refdef.rdflags & RDF_NOWORLDMODEL)) {
    trRefLight_t *lights = nullptr;
    const int numWorldLights = R_WorldStaticLights(&lights);
    for (int i = 0; i < numWorldLights && r_numLights < MAX_REF_LIGHTS; i++) {
      if (!lights[i].firstInteractionCache) continue;
      frame->lights[r_numLights++] = lights[i];
    }
  }

  // Surfaces and interactions are handled differently from the lists below: the pointer stays at
  // the start of the array and the count begins at the total of the earlier scenes. After a scene
  // with 300 surfaces, this one goes on from index 300.
  tr.refdef.numDrawSurfs = r_firstSceneDrawSurf;
  tr.refdef.drawSurfs = frame->drawSurfs;
  tr.refdef.numInteractions = r_firstSceneInteraction;
  tr.refdef.interactions = frame->interactions;
  tr.refdef.numEntities = r_numEntities - r_firstSceneEntity;
  tr.refdef.entities = &frame->entities[r_firstSceneEntity];
  tr.refdef.numLights = r_numLights - r_firstSceneLight;
  tr.refdef.lights = &frame->lights[r_firstSceneLight];
  tr.refdef.numPolys = r_numPolys - r_firstScenePoly;
  tr.refdef.polys = &frame->polys[r_firstScenePoly];
  tr.refdef.numPolybuffers = r_numPolybuffers - r_firstScenePolybuffer;
  tr.refdef.polybuffers = &frame->polybuffers[r_firstScenePolybuffer];
  tr.refdef.numDecalProjectors = r_numDecalProjectors - r_firstSceneDecalProjector;
  tr.refdef.decalProjectors = &frame->decalProjectors[r_firstSceneDecalProjector];
  tr.refdef.numDecals = r_numDecals - r_firstSceneDecal;
  tr.refdef.decals = &frame->decals[r_firstSceneDecal];
  // Milliseconds to seconds: 1500 becomes 1.5.
  tr.refdef.floatTime = tr.refdef.time * 0.001f;

  tr.frameSceneNum++;
  tr.sceneCount++;
  tr.viewCount = -1;

  viewParms_t parms;
  memset(&parms, 0, sizeof(parms));
  // x carries over, while y is flipped: on a screen 480 high, a view at y 40 with height 100 gets
  // viewportY 480 - 140 = 340.
  parms.viewportX = tr.refdef.x;
  // the GL's origin is bottom left
  parms.viewportY = glConfig.vidHeight - (tr.refdef.y + tr.refdef.height);
  parms.viewportWidth = tr.refdef.width;
  parms.viewportHeight = tr.refdef.height;
  // A pixel target moves the viewport's corner to the middle of the screen and keeps its size.
  // This has to come before the corners are computed from it.
  if (tr.refdef.pixelTarget) {
    parms.viewportX = glConfig.vidWidth / 2;
    parms.viewportY = glConfig.vidHeight / 2;
  }
  const float vx = (float)parms.viewportX, vy = (float)parms.viewportY;
  const float vw = (float)parms.viewportWidth, vh = (float)parms.viewportHeight;
  // Counter-clockwise from the bottom left, stored below as points with z 0 and w 1.
  const float corners[4][2] = {{vx, vy}, {vx + vw, vy}, {vx + vw, vy + vh}, {vx, vy + vh}};
  for (int i = 0; i < 4; i++) {
    parms.viewportVerts[i][0] = corners[i][0];
    parms.viewportVerts[i][1] = corners[i][1];
    parms.viewportVerts[i][2] = 0;
    parms.viewportVerts[i][3] = 1;
  }
  parms.fovX = tr.refdef.fov_x;
  parms.fovY = tr.refdef.fov_y;
  parms.isPortal = brfalse;
  parms.stereoFrame = tr.refdef.stereoFrame;
  VectorCopy(fd->vieworg, parms.orientation.origin);
  VectorCopy(fd->vieworg, parms.pvsOrigin);
  VectorCopy(fd->viewaxis[0], parms.orientation.axis[0]);
  VectorCopy(fd->viewaxis[1], parms.orientation.axis[1]);
  VectorCopy(fd->viewaxis[2], parms.orientation.axis[2]);

  R_RenderView(&parms);

  // Read back after R_RenderView, when the counts take in what this view added, so that the next
  // scene appends behind it.
  r_firstSceneDrawSurf = tr.refdef.numDrawSurfs;
  r_firstSceneInteraction = tr.refdef.numInteractions;
  // These marks move past everything used so far, so the next scene starts empty even if
  // RE_ClearScene is not called.
  r_firstSceneEntity = r_numEntities;
  r_firstSceneLight = r_numLights;
  r_firstScenePoly = r_numPolys;
  r_firstScenePolybuffer = r_numPolybuffers;

  // Added up, not assigned, because one frame can render several scenes.
  tr.frontEndMsec += ri.Milliseconds() - startTime;
}

void RE_SaveViewParms(void) { savedViewParms = tr.viewParms; }

// Copies the whole structure back. If nothing was saved before, that is the zeroed static.
void RE_RestoreViewParms(void) { tr.viewParms = savedViewParms; }
