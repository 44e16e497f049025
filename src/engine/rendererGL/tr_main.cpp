// tr_main.cpp: one view of a scene: the viewer's orientation, the frustum
// and the projection, the surfaces that the world, polygons, entities and
// lights add, their sort, at most one nested mirror or portal view, and the
// queued draw-view record. Also the per-view geometric services the rest of
// the renderer uses: frustum culling, fog lookup, clip and window
// transforms and the orientation of entities and lights.
// Owns tr.viewParms, tr.orientation and the draw-surface writer. Main thread
// only; allocates nothing: the frame arrays are fixed, and a full array
// drops what does not fit instead of wrapping over records already queued.
#include "tr_local.h"

// ---- constants

// the engine's forward (x) becomes GL's -z, left (y) -x, up (z) +y
const matrix_t brenthToOpenGLMatrix = {0, 0, -1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};

// One tag is shared by every draw surface that stands for an entity without geometry of its own;
// the record's entity field tells them apart. Records keep a pointer to it, so it has to outlive
// the frame.
surfaceType_t entitySurface = SF_ENTITY;

// Six bits, two for each of the clip axes x, y and z, as R_PortalPointsOffscreen sets them.
#define MIRROR_CLIP_FLAGS_ALL 63
#define CUBESIDES_ALL 63
// Each slice after the first begins at this fraction of the previous slice's far distance, so that
// neighbours overlap instead of leaving a gap: a split at 259 gives a next near plane at about
// 257.7.
#define SPLIT_NEAR_OVERLAP 0.995f
// Scales only the logarithmic part of a split distance; the linear part is left as it is.
#define SPLIT_LOG_GROWTH 1.005f

// ---- file state

static int drawSurfsFullFrame = -1;  // frame whose overflow was reported

// ---- orientation, projection, frustum

void R_RotateForViewer(void) {
  // Builds the placement of world geometry: the model transform is the identity, so world points
  // are also local points. R_SetupFrustum2's matrix, the unprojection and every entity's
  // model-view matrix start from the view matrix made here.
  memset(&tr.orientation, 0, sizeof(tr.orientation));
  AxisClear(tr.orientation.axis);
  VectorCopy(tr.viewParms.orientation.origin, tr.orientation.viewOrigin);
  MatrixIdentity(tr.orientation.transformMatrix);

  matrix_t transform;
  MatrixSetupTransformFromVectorsFLU(transform, tr.viewParms.orientation.axis[0], tr.viewParms.orientation.axis[1],
                                     tr.viewParms.orientation.axis[2], tr.viewParms.orientation.origin);
  // The inverse of the viewer's placement takes world points to forward, left, up coordinates. The
  // conversion to GL axes is multiplied on the left, so it applies last: a point one unit ahead,
  // (1, 0, 0), ends as (0, 0, -1).
  MatrixAffineInverse(transform, tr.orientation.viewMatrix2);
  MatrixMultiply(brenthToOpenGLMatrix, tr.orientation.viewMatrix2, tr.orientation.viewMatrix);
  MatrixCopy(tr.orientation.viewMatrix, tr.orientation.modelViewMatrix);
  // Kept because tr.orientation is overwritten for each model; later steps return to the world's
  // placement by copying this back.
  tr.viewParms.world = tr.orientation;
}

// Sets zNear, zFar and the projection matrix of tr.viewParms. The far distance comes from
// visBounds, so a finite result is useful only after the visible surfaces have been added; before
// that, callers pass brtrue for a projection without a far plane.
void R_SetupProjection(brboolean infiniteFarClip) {
  viewParms_t *vp = &tr.viewParms;
  float zFar;
  if (tr.refdef.rdflags & RDF_NOWORLDMODEL) {
    zFar = NO_WORLD_ZFAR;
  } else {
    float farthest = 0;
    // Bits 0, 1 and 2 of i choose the minimum or maximum on x, y and z, so i = 5 is the corner
    // with maximum x, minimum y and maximum z. Squared distances are compared and one root is
    // taken at the end. Bounds of -100 to 100 around a viewer at the origin give a zFar of about
    // 173.2.
    for (int i = 0; i < 8; i++) {
      vec3_t corner;
      corner[0] = vp->visBounds[(i >> 0) & 1][0];
      corner[1] = vp->visBounds[(i >> 1) & 1][1];
      corner[2] = vp->visBounds[(i >> 2) & 1][2];
      const float d = DistanceSquared(corner, vp->orientation.origin);
      if (d > farthest) farthest = d;
    }
    zFar = sqrtf(farthest);
  }
  const float zNear = r_znear->value;

  brboolean infinite;
  if (r_zfar->value != 0) {
    // The setting can push the far plane out but not pull it in front of the farthest visible
    // corner.
    if (r_zfar->value > zFar) zFar = r_zfar->value;
    infinite = (brboolean)(zFar <= 0 || infiniteFarClip);
  } else if (infiniteFarClip) {
    // A stored zFar of 0 marks the projection without a far plane, so code that divides by or
    // interpolates to zFar must wait for the finite pass.
    zFar = 0;
    infinite = brtrue;
  } else {
    infinite = (brboolean)(zFar <= 0);
  }
  vp->zNear = zNear;
  vp->zFar = zFar;
  if (infinite)
    MatrixPerspectiveProjectionFovXYInfiniteRH(vp->projectionMatrix, tr.refdef.fov_x, tr.refdef.fov_y, zNear);
  else
    MatrixPerspectiveProjectionFovXYRH(vp->projectionMatrix, tr.refdef.fov_x, tr.refdef.fov_y, zNear, zFar);
}

// Has to run after every change of a normal: BoxOnPlaneSide picks the box corners to test from the
// sign bits, and stale bits would make it test the wrong ones. The non-axial type keeps it off the
// shortcut for axis-aligned planes.
static void R_FinishPlane(cplane_t *plane) {
  plane->type = PLANE_NON_AXIAL;
  SetPlaneSignbits(plane);
}

// The first frustum, from the fields of view; culls the world.
void R_SetupFrustum(void) {
  viewParms_t *vp = &tr.viewParms;
  const vec3_t *axis = vp->orientation.axis;
  const float a = DEG2RAD(vp->fovX * 0.5f), b = DEG2RAD(vp->fovY * 0.5f);
  const float sa = sinf(a), ca = cosf(a), sb = sinf(b), cb = cosf(b);
  cplane_t *f = vp->frustums[0];

  // Normals point into the view, so a point is inside when its dot product with the normal is at
  // least dist. With fovX 90 the half angle is 45 degrees and the normal is 0.707 forward plus or
  // minus 0.707 sideways; a point straight ahead is then in front of both side planes.
  VectorScale(axis[0], sa, f[FRUSTUM_LEFT].normal);
  VectorMA(f[FRUSTUM_LEFT].normal, ca, axis[1], f[FRUSTUM_LEFT].normal);
  VectorScale(axis[0], sa, f[FRUSTUM_RIGHT].normal);
  VectorMA(f[FRUSTUM_RIGHT].normal, -ca, axis[1], f[FRUSTUM_RIGHT].normal);
  VectorScale(axis[0], sb, f[FRUSTUM_BOTTOM].normal);
  VectorMA(f[FRUSTUM_BOTTOM].normal, cb, axis[2], f[FRUSTUM_BOTTOM].normal);
  VectorScale(axis[0], sb, f[FRUSTUM_TOP].normal);
  VectorMA(f[FRUSTUM_TOP].normal, -cb, axis[2], f[FRUSTUM_TOP].normal);
  // The four side planes all pass through the eye, which fixes their distances.
  for (int i = 0; i < 4; i++) f[i].dist = DotProduct(f[i].normal, vp->orientation.origin);

  vec3_t nearPoint;
  VectorCopy(axis[0], f[FRUSTUM_NEAR].normal);
  VectorMA(vp->orientation.origin, r_znear->value, axis[0], nearPoint);
  f[FRUSTUM_NEAR].dist = DotProduct(axis[0], nearPoint);
  for (int i = 0; i < FRUSTUM_PLANES; i++) R_FinishPlane(&f[i]);
}

// Reads the clip planes straight out of a combined projection and model-view matrix. The planes
// come out in the space the matrix transforms from, so passing the world's matrix gives world
// planes.
void R_SetupFrustum2(frustum_t frustum, const matrix_t m) {
  // rows of the column-major matrix
  const float r[4][4] = {{m[0], m[4], m[8], m[12]},
                         {m[1], m[5], m[9], m[13]},
                         {m[2], m[6], m[10], m[14]},
                         {m[3], m[7], m[11], m[15]}};
  // GL keeps points with -w <= x <= w, and likewise for y and z. Even planes are row 3 plus an
  // axis row, odd ones row 3 minus it: i = 0 means x + w >= 0 and i = 1 means w - x >= 0. The
  // frustum plane indexes must therefore keep this pairing.
  for (int i = 0; i < FRUSTUM_MAX; i++) {
    const float sign = (i & 1) ? -1.0f : 1.0f;
    const float *row = r[i >> 1];
    cplane_t *p = &frustum[i];
    p->normal[0] = r[3][0] + sign * row[0];
    p->normal[1] = r[3][1] + sign * row[1];
    p->normal[2] = r[3][2] + sign * row[2];
    // The constant changes sign because a cplane_t stores dist such that a point is in front when
    // normal times point exceeds it.
    p->dist = -(r[3][3] + sign * row[3]);
    const float length = VectorLength(p->normal);
    // In a projection without a far plane the rows can cancel and leave a zero normal, which must
    // not be divided by.
    if (length != 0) {
      const float inv = 1.0f / length;
      VectorScale(p->normal, inv, p->normal);
      p->dist *= inv;
    }
    R_FinishPlane(p);
  }
}

// The slices of the view frustum that the sun's shadow maps cover.
void R_SetupSplitFrustums(void) {
  // Needs the final zNear, zFar and frustums[0], so it runs after the finite projection and
  // R_SetupFrustum2. Slices start at frustums[1], and n splits make n + 1 slices.
  viewParms_t *vp = &tr.viewParms;
  const vec3_t *axis = vp->orientation.axis;
  const float w = r_parallelShadowSplitWeight->value;
  int n = r_parallelShadowSplits->integer;
  if (n < 0) n = 0;
  if (n > MAX_PARALLEL_SHADOW_SPLITS) n = MAX_PARALLEL_SHADOW_SPLITS;
  const float zNear = vp->zNear, zFar = vp->zFar;

  // The first slice starts at the view's own near plane; its far plane is replaced in the loop
  // below.
  for (int j = 0; j < FRUSTUM_PLANES; j++) vp->frustums[1][j] = vp->frustums[0][j];
  for (int k = 0; k <= n; k++) {
    const float p = (float)(k + 1) / (float)(n + 1);
    // Blends an even spacing with a logarithmic one by the weight w. With zNear 4, zFar 1024 and
    // three splits, p is 0.25 for the first slice: w = 0 gives 259, and w = 1 gives 1.005 * 4 * 4
    // = 16.08. With no splits, p is 1 and the single slice reaches about zFar.
    const float d = (1 - w) * (zNear + (zFar - zNear) * p) + w * SPLIT_LOG_GROWTH * zNear * powf(zFar / zNear, p);
    // The last slice's end is not a split, so n distances are stored for n + 1 slices.
    if (k < n) vp->parallelSplitDistances[k] = d;

    cplane_t *slice = vp->frustums[1 + k];
    // Copies the four side planes only. The near plane of this slice was already written by the
    // previous pass of the loop and must survive.
    for (int j = 0; j < 4; j++) slice[j] = vp->frustums[0][j];
    vec3_t point;
    // The far plane faces back towards the viewer so that the inside of the slice is again the
    // front of every plane.
    VectorNegate(axis[0], slice[FRUSTUM_FAR].normal);
    VectorMA(vp->orientation.origin, d, axis[0], point);
    slice[FRUSTUM_FAR].dist = DotProduct(slice[FRUSTUM_FAR].normal, point);
    for (int j = 0; j < FRUSTUM_MAX; j++) R_FinishPlane(&slice[j]);

    if (k < n) {
      cplane_t *next = &vp->frustums[2 + k][FRUSTUM_NEAR];
      VectorCopy(axis[0], next->normal);
      VectorMA(vp->orientation.origin, SPLIT_NEAR_OVERLAP * d, axis[0], point);
      next->dist = DotProduct(axis[0], point);
      R_FinishPlane(next);
    }
  }
}

// Window pixels of the whole window, depth 0..1, to world space.
static void R_SetupUnprojection(void) {
  viewParms_t *vp = &tr.viewParms;
  matrix_t viewProjection;
  MatrixMultiply(vp->projectionMatrix, vp->world.viewMatrix, viewProjection);
  // The inverse takes normalised device coordinates to the world. The translation and scale are
  // appended on the right, so they act on the pixel first, in reverse order of the calls: at width
  // 1024, pixel 512 becomes 1 by the scale and 0 by the translation, and depth 0 becomes -1.
  MatrixCopy(viewProjection, vp->unprojectionMatrix);
  MatrixInverse(vp->unprojectionMatrix);
  MatrixMultiplyTranslation(vp->unprojectionMatrix, -1, -1, -1);
  // A window size of zero would otherwise divide by zero.
  const float w = glConfig.vidWidth > 0 ? (float)glConfig.vidWidth : 1.0f;
  const float h = glConfig.vidHeight > 0 ? (float)glConfig.vidHeight : 1.0f;
  MatrixMultiplyScale(vp->unprojectionMatrix, 2.0f / w, 2.0f / h, 2.0f);
}

// ---- draw surfaces and their order

void R_AddDrawSurf(surfaceType_t *surface, shader_t *shader, int lightmapNum, int fogNum) {
  // The frame array is shared by all views of the scene, so a surface dropped here may be due to
  // an earlier view. The message appears at most once per frame.
  if (tr.refdef.numDrawSurfs >= MAX_DRAWSURFS) {
    if (drawSurfsFullFrame != tr.frameCount)
      ri.Printf(PRINT_DEVELOPER, "WARNING: R_AddDrawSurf: draw surface array full\n");
    drawSurfsFullFrame = tr.frameCount;
    return;
  }
  drawSurf_t *ds = &tr.refdef.drawSurfs[tr.refdef.numDrawSurfs++];
  // The entity is taken from tr.currentEntity, not from an argument: a caller that forgets to set
  // it files the surface under the previous entity.
  ds->entity = tr.currentEntity;
  // The shader's sorted position is the first sort key, and R_GetShaderBySortedIndex turns it back
  // into the shader.
  ds->shaderNum = (uint32_t)shader->sortedIndex;
  // Both numbers are narrowed to 16 bits. Surfaces without a lightmap pass -1, which the signed
  // type keeps and which sorts ahead of real lightmaps.
  ds->lightmapNum = (int16_t)lightmapNum;
  ds->fogNum = (int16_t)fogNum;
  ds->surface = surface;
}

// Orders by shader, then lightmap, entity and fog, so surfaces with the same state end up next to
// each other. Keys are compared rather than subtracted, because a difference of the unsigned
// shader numbers would wrap and upset the order.
int DrawSurfCompare(const void *a, const void *b) {
  const drawSurf_t *x = (const drawSurf_t *)a, *y = (const drawSurf_t *)b;
  if (x->shaderNum != y->shaderNum) return x->shaderNum < y->shaderNum ? -1 : 1;
  if (x->lightmapNum != y->lightmapNum) return x->lightmapNum < y->lightmapNum ? -1 : 1;
  if (x->entity != y->entity) {
    // the world entity before any scene entity; those by array position
    if (x->entity == &tr.worldEntity) return -1;
    // Mirrors the test above it; qsort needs the answer for swapped arguments to be the opposite
    // one.
    if (y->entity == &tr.worldEntity) return 1;
    return (uintptr_t)x->entity < (uintptr_t)y->entity ? -1 : 1;
  }
  if (x->fogNum != y->fogNum) return x->fogNum < y->fogNum ? -1 : 1;
  return 0;
}

// Records equal in all four keys may end in either order, since qsort is not stable.
void R_SortDrawSurfs(drawSurf_t *drawSurfs, int numDrawSurfs) {
  if (numDrawSurfs > 1) qsort(drawSurfs, numDrawSurfs, sizeof(drawSurf_t), DrawSurfCompare);
}

// ---- the view

void R_RenderView(viewParms_t *parms) {
  // An empty viewport leaves before the view counters move, so it does not use up one of the
  // views.
  if (parms->viewportWidth <= 0 || parms->viewportHeight <= 0) return;

  tr.viewCountNoReset++;
  tr.viewCount++;
  if (tr.viewCount >= MAX_VIEWS) {
    ri.Printf(PRINT_ALL, "MAX_VIEWS (%i) hit. Don't add more mirrors or portals. Skipping view ...\n", MAX_VIEWS);
    return;
  }

  // Works on a copy, so the caller's parameters stay as they were. R_MirrorViewBySurface relies on
  // being able to put the outer view's copy back afterwards.
  tr.viewParms = *parms;
  tr.viewParms.frameSceneNum = tr.frameSceneNum;
  tr.viewParms.frameCount = tr.frameCount;
  tr.viewParms.viewCount = tr.viewCount;
  // This view's records begin where those of earlier views end; a slice of each shared array is
  // handed to the draw command.
  const int firstDrawSurf = tr.refdef.numDrawSurfs;
  const int firstInteraction = tr.refdef.numInteractions;

  R_RotateForViewer();
  // How far the visible world reaches is not known until the world, polygon and light steps below
  // have run, so the first pass has no far plane and culls with the planes from R_SetupFrustum.
  R_SetupProjection(brtrue);
  R_SetupFrustum();

  R_CullDecalProjectors();
  R_AddWorldSurfaces();
  R_AddPolygonSurfaces();
  R_AddPolygonBufferSurfaces();
  R_AddLightBoundsToVisBounds();

  // The bounds are now gathered, so the projection can get its real far distance. Everything below
  // that uses the projection, the unprojection and both frustum steps included, has to come after
  // this call.
  R_SetupProjection(brfalse);
  R_SetFrameFog();
  R_SetupUnprojection();

  // Starts again from the world's placement, whatever the steps above left in tr.orientation;
  // otherwise the planes taken from mvp could be in some model's space.
  tr.orientation = tr.viewParms.world;
  matrix_t mvp;
  MatrixMultiply(tr.viewParms.projectionMatrix, tr.orientation.modelViewMatrix, mvp);
  // Replaces the planes made from the field of view with ones that match the final matrix, now
  // with a far plane. Entities and lights are culled against these.
  R_SetupFrustum2(tr.viewParms.frustums[0], mvp);
  R_SetupSplitFrustums();

  R_AddEntitySurfaces();
  R_AddLightInteractions();

  // the writers never pass the frame arrays, so the slices lie inside them
  tr.viewParms.drawSurfs = tr.refdef.drawSurfs + firstDrawSurf;
  // Counted before any nested view is opened: that view appends its own records behind this slice,
  // and they must not be included here.
  tr.viewParms.numDrawSurfs = tr.refdef.numDrawSurfs - firstDrawSurf;
  tr.viewParms.interactions = tr.refdef.interactions + firstInteraction;
  tr.viewParms.numInteractions = tr.refdef.numInteractions - firstInteraction;

  brboolean queueView = brtrue;
  if (tr.viewParms.numDrawSurfs >= 1) {
    // Only this view's slice is sorted, which leaves the slices of views already queued in place.
    R_SortDrawSurfs(tr.viewParms.drawSurfs, tr.viewParms.numDrawSurfs);
    // portal materials sort first: only the leading surfaces can open a view
    for (int i = 0; i < tr.viewParms.numDrawSurfs; i++) {
      drawSurf_t *ds = &tr.viewParms.drawSurfs[i];
      shader_t *shader = R_GetShaderBySortedIndex(ds->shaderNum);
      if (shader->sort > (float)SS_PORTAL) break;
      if (shader->sort == (float)SS_BAD) ri.Error(ERR_DROP, "Shader '%s'with sort == SS_BAD", shader->name);
      // The first surface that opens a nested view ends the search. A surface that is off screen
      // or has no portal entity returns false, and the next one is tried.
      if (R_MirrorViewBySurface(ds)) {
        // With r_portalOnly set, the nested view is queued and the outer one is left out.
        if (r_portalOnly->integer) queueView = brfalse;
        break;
      }
    }
  }

  // a nested view was queued above, so it is drawn before this one
  if (queueView) R_AddDrawViewCmd();

  if (r_debugSurface->integer) {
    // The GL calls below are made from this thread, so the render thread has to be finished with
    // the context first.
    R_SyncRenderThread();
    GL_BindProgram(nullptr);
    GL_SelectTexture(0);
    ri.CM_DrawDebugSurface(R_DebugPolygon);
  }
}

// ---- entities

static int R_EntityType(const trRefEntity_t *ent) {
  int reType;  // a module's record may hold any number in the enum's place
  // Reading an out-of-range value through the enum type would let the compiler assume it cannot
  // occur and drop the default case; copying the bytes into an int keeps that case reachable.
  memcpy(&reType, &ent->e.reType, sizeof(reType));
  return reType;
}

// First-person parts such as a held weapon would appear to float in front of a mirror, so nested
// views leave them out.
static brboolean R_SkipInNestedView(const trRefEntity_t *ent) {
  return (brboolean)((ent->e.renderfx & RF_FIRST_PERSON) && (tr.viewParms.isPortal || tr.viewParms.isMirror));
}

// Third-person parts are left out of the viewer's own view. R_MirrorViewBySurface sets isPortal
// for mirrors as well, so these parts do show in a mirror.
static brboolean R_ThirdPersonOutsidePortal(const trRefEntity_t *ent) {
  return (brboolean)((ent->e.renderfx & RF_THIRD_PERSON) && !tr.viewParms.isPortal);
}

void R_AddEntitySurfaces(void) {
  if (!r_drawentities->integer) return;
  for (int i = 0; i < tr.refdef.numEntities; i++) {
    trRefEntity_t *ent = &tr.refdef.entities[i];
    // Set before anything is added, because R_AddDrawSurf reads the entity from here.
    tr.currentEntity = ent;
    if (R_SkipInNestedView(ent)) continue;
    const int reType = R_EntityType(ent);
    switch (reType) {
      // Draws nothing itself; R_PortalEntityForPlane finds these entities later to place a nested
      // view's camera.
      case RT_PORTALSURFACE: break;
      case RT_SPRITE:
      case RT_SPLASH:
      case RT_BEAM:
      case RT_RAIL_CORE:
      case RT_RAIL_CORE_TAPER:
      case RT_RAIL_RINGS:
      case RT_LIGHTNING:
        if (R_ThirdPersonOutsidePortal(ent)) break;
        R_AddDrawSurf(&entitySurface, R_GetShaderByHandle(ent->e.customShader), -1, R_SpriteFogNum(ent));
        break;
      case RT_MODEL: {
        // Puts the model's placement into tr.orientation, on which the local cull, fog and bounds
        // functions depend; it has to precede the calls that add the model's surfaces.
        R_RotateEntityForViewParms(ent, &tr.viewParms, &tr.orientation);
        tr.currentModel = R_GetModelByHandle(ent->e.hModel);
        // A handle without a model still gets a draw surface with the default shader, so that the
        // entity is visibly marked instead of vanishing.
        if (!tr.currentModel) {
          R_AddDrawSurf(&entitySurface, tr.defaultShader, -1, 0);
          break;
        }
        int modelType;
        // Copied as bytes for the same reason as in R_EntityType.
        memcpy(&modelType, &tr.currentModel->type, sizeof(modelType));
        switch (modelType) {
          case MOD_BSP: R_AddBSPModelSurfaces(ent); break;
          case MOD_MESH: R_AddMDVSurfaces(ent); break;
          case MOD_MDM: R_MDM_AddAnimSurfaces(ent); break;
          case MOD_MDX: break;
          case MOD_MD5: R_AddMD5Surfaces(ent); break;
          case MOD_BAD:
            // Leaves the inner switch only; the loop goes on with the next entity.
            if (R_ThirdPersonOutsidePortal(ent)) break;
            VectorClear(ent->localBounds[0]);
            VectorClear(ent->localBounds[1]);
            VectorClear(ent->worldBounds[0]);
            VectorClear(ent->worldBounds[1]);
            R_AddDrawSurf(&entitySurface, tr.defaultShader, -1, 0);
            break;
          default: ri.Error(ERR_DROP, "R_AddEntitySurfaces: Bad modeltype");
        }
        break;
      }
      default: ri.Error(ERR_DROP, "R_AddEntitySurfaces: Bad reType");
    }
  }
}

void R_AddEntityInteractions(trRefLight_t *light) {
  if (!r_drawentities->integer) return;
  for (int i = 0; i < tr.refdef.numEntities; i++) {
    trRefEntity_t *ent = &tr.refdef.entities[i];
    tr.currentEntity = ent;
    if (R_SkipInNestedView(ent)) continue;
    const int reType = R_EntityType(ent);
    // The range test depends on the order of the enum: RT_SPRITE to RT_PORTALSURFACE must be the
    // kinds that take no light, with RT_MODEL outside them.
    if (reType >= RT_SPRITE && reType <= RT_PORTALSURFACE) continue;
    if (reType != RT_MODEL) ri.Error(ERR_DROP, "R_AddEntityInteractions: Bad reType");
    // Unlike R_AddEntitySurfaces, this loop does not set tr.orientation, so it may still hold
    // another entity's placement when the calls below begin.
    tr.currentModel = R_GetModelByHandle(ent->e.hModel);
    if (!tr.currentModel) continue;
    int modelType;
    memcpy(&modelType, &tr.currentModel->type, sizeof(modelType));
    switch (modelType) {
      case MOD_BSP: R_AddBrushModelInteractions(ent, light); break;
      case MOD_MESH: R_AddMDVInteractions(ent, light); break;
      case MOD_MDM: R_AddMDMInteractions(ent, light); break;
      case MOD_MD5: R_AddMD5Interactions(ent, light); break;
      case MOD_BAD:
      case MOD_MDX: break;
      default: ri.Error(ERR_DROP, "R_AddEntityInteractions: Bad modeltype");
    }
  }
}

void R_AddPolygonInteractions(trRefLight_t *light) {
  if (light->l.inverseShadows) return;
  // Polygon vertexes are given in world space, so their interactions belong to the world entity.
  tr.currentEntity = &tr.worldEntity;
  for (int i = 0; i < tr.refdef.numPolys; i++) {
    srfPoly_t *poly = &tr.refdef.polys[i];
    shader_t *shader = R_GetShaderByHandle(poly->hShader);
    if (!shader->interactLight) continue;
    vec3_t bounds[2];
    ClearBounds(bounds[0], bounds[1]);
    for (int j = 0; j < poly->numVerts; j++) AddPointToBounds(poly->verts[j].xyz, bounds[0], bounds[1]);
    // A polygon whose box misses the light's box cannot be lit, so it gets no interaction.
    if (!BoundsIntersect(bounds[0], bounds[1], light->worldBounds[0], light->worldBounds[1])) continue;
    R_AddLightInteraction(light, &poly->surfaceType, shader, CUBESIDES_ALL, IA_LIGHTONLY);
  }
}

// ---- culling

cullResult_t R_CullPointAndRadius(const vec3_t pt, float radius) {
  // Answering CULL_CLIP keeps everything drawn without claiming that it lies wholly inside.
  if (r_nocull->integer) return CULL_CLIP;
  brboolean clipped = brfalse;
  for (int i = 0; i < FRUSTUM_PLANES; i++) {
    const cplane_t *p = &tr.viewParms.frustums[0][i];
    // The signed distance to the plane, positive inside. With radius 16, -20 is out, anything from
    // -16 to 16 crosses the plane, and 17 is inside it. One plane is enough to reject, while
    // CULL_IN needs all of them.
    const float d = DotProduct(pt, p->normal) - p->dist;
    if (d < -radius) return CULL_OUT;
    if (d <= radius) clipped = brtrue;
  }
  return clipped ? CULL_CLIP : CULL_IN;
}

// Moves the point by tr.orientation but passes the radius on unchanged, so the caller must give it
// in world units even for a scaled model.
cullResult_t R_CullLocalPointAndRadius(const vec3_t pt, float radius) {
  vec3_t transformed;
  R_LocalPointToWorld(pt, transformed);
  return R_CullPointAndRadius(transformed, radius);
}

// Tests an axis-aligned world box around the turned corners. It can be larger than the model's
// box, for example 14.1 instead of 10 to each side for a square turned by 45 degrees, so a hidden
// box may pass as CULL_CLIP, but a visible one is not rejected.
cullResult_t R_CullLocalBox(vec3_t bounds[2]) {
  if (r_nocull->integer) return CULL_CLIP;
  vec3_t worldBounds[2];
  ClearBounds(worldBounds[0], worldBounds[1]);
  for (int i = 0; i < 8; i++) {
    vec3_t corner, world;
    corner[0] = bounds[(i >> 0) & 1][0];
    corner[1] = bounds[(i >> 1) & 1][1];
    corner[2] = bounds[(i >> 2) & 1][2];
    R_LocalPointToWorld(corner, world);
    AddPointToBounds(world, worldBounds[0], worldBounds[1]);
  }
  brboolean anyClip = brfalse;
  for (int i = 0; i < FRUSTUM_PLANES; i++) {
    const int side = BoxOnPlaneSide(worldBounds[0], worldBounds[1], &tr.viewParms.frustums[0][i]);
    // BoxOnPlaneSide answers 1 for in front, 2 for behind and 3 for crossing.
    if (side == 2) return CULL_OUT;
    if (side == 3) anyClip = brtrue;
  }
  return anyClip ? CULL_CLIP : CULL_IN;
}

// ---- fog volumes

static brboolean R_WorldHasFogs(void) {
  // Volume numbers start at 1, since 0 means no fog; a count of 1 therefore means that there is
  // nothing to search.
  return (brboolean)(tr.world && !(tr.refdef.rdflags & RDF_NOWORLDMODEL) && tr.world->numFogs > 1 && tr.world->fogs);
}

// Finds the first volume that overlaps the sphere's bounding box. Leaving the inner loop early
// means that some axis separates the two, so j reaches 3 only on an overlap on all axes. Merely
// touching does not count, and with overlapping volumes the lowest number wins.
static int R_FogSphere(const vec3_t pt, float radius) {
  for (int i = 1; i < tr.world->numFogs; i++) {
    const fog_t *fog = &tr.world->fogs[i];
    int j;
    for (j = 0; j < 3; j++) {
      if (pt[j] - radius >= fog->bounds[1][j]) break;
      if (pt[j] + radius <= fog->bounds[0][j]) break;
    }
    if (j == 3) return i;
  }
  return 0;
}

// Same separating test as R_FogSphere, with the box's own limits. Both rely on the caller having
// checked that the world has fogs.
static int R_FogBox(const vec3_t bounds[2]) {
  for (int i = 1; i < tr.world->numFogs; i++) {
    const fog_t *fog = &tr.world->fogs[i];
    int j;
    for (j = 0; j < 3; j++) {
      if (bounds[0][j] >= fog->bounds[1][j]) break;
      if (bounds[1][j] <= fog->bounds[0][j]) break;
    }
    if (j == 3) return i;
  }
  return 0;
}

int R_FogPointAndRadius(const vec3_t pt, float radius) { return R_WorldHasFogs() ? R_FogSphere(pt, radius) : 0; }

// Needs the model's placement in tr.orientation, like the local cull functions.
int R_FogLocalPointAndRadius(const vec3_t pt, float radius) {
  vec3_t transformed;
  R_LocalPointToWorld(pt, transformed);
  return R_FogPointAndRadius(transformed, radius);
}

int R_FogWorldBox(const vec3_t bounds[2]) { return R_WorldHasFogs() ? R_FogBox(bounds) : 0; }

int R_SpriteFogNum(trRefEntity_t *ent) { return R_FogPointAndRadius(ent->e.origin, ent->e.radius); }

// Scene polygons are added before their scene is rendered, so the scene's
// flags are not known yet: only the world decides.
int R_WorldFogNum(const vec3_t bounds[2]) {
  if (!tr.world || tr.world->numFogs <= 1 || !tr.world->fogs) return 0;
  return R_FogBox(bounds);
}

// ---- transforms

void R_LocalPointToWorld(const vec3_t local, vec3_t world) {
  MatrixTransformPoint(tr.orientation.transformMatrix, local, world);
}

void R_LocalNormalToWorld(const vec3_t local, vec3_t world) {
  MatrixTransformNormal(tr.orientation.transformMatrix, local, world);
}

// Fills worldCorners and worldBounds from localBounds, so localBounds and tr.orientation must
// already belong to this entity.
void R_SetupEntityWorldBounds(trRefEntity_t *ent) {
  ClearBounds(ent->worldBounds[0], ent->worldBounds[1]);
  for (int i = 0; i < 8; i++) {
    vec3_t corner;
    corner[0] = ent->localBounds[(i >> 0) & 1][0];
    corner[1] = ent->localBounds[(i >> 1) & 1][1];
    corner[2] = ent->localBounds[(i >> 2) & 1][2];
    R_LocalPointToWorld(corner, ent->worldCorners[i]);
    AddPointToBounds(ent->worldCorners[i], ent->worldBounds[0], ent->worldBounds[1]);
  }
}

// Returns both steps: eye is the point in view space, and dst is the clip position before the
// division by w.
void R_TransformModelToClip(const vec3_t src, const float *modelViewMatrix, const float *projectionMatrix, vec4_t eye,
                            vec4_t dst) {
  const vec4_t point = {src[0], src[1], src[2], 1};
  MatrixTransform4(modelViewMatrix, point, eye);
  MatrixTransform4(projectionMatrix, eye, dst);
}

// World points need no model transform, so the camera's view matrix takes the place of the
// model-view matrix.
void R_TransformWorldToClip(const vec3_t src, const float *cameraViewMatrix, const float *projectionMatrix, vec4_t eye,
                            vec4_t dst) {
  R_TransformModelToClip(src, cameraViewMatrix, projectionMatrix, eye, dst);
}

void R_TransformClipToWindow(const vec4_t clip, const viewParms_t *view, vec4_t normalized, vec4_t window) {
  // Divides by w, so the point must not lie in the eye's plane. x and y end in -1 to 1 for visible
  // points, and depth is mapped to 0 to 1: z = -w gives 0 and z = w gives 1.
  normalized[0] = clip[0] / clip[3];
  normalized[1] = clip[1] / clip[3];
  normalized[2] = (clip[2] + clip[3]) / (2 * clip[3]);
  // With the viewport at 0 and a width of 640, a normalised x of 0.5 lands on 320 * 1.5 = 480. The
  // position is then rounded to the nearest whole pixel.
  window[0] = view->viewportX + view->viewportWidth * 0.5f * (1.0f + normalized[0]);
  window[1] = view->viewportY + view->viewportHeight * 0.5f * (1.0f + normalized[1]);
  window[2] = normalized[2];
  window[0] = floorf(window[0] + 0.5f);
  window[1] = floorf(window[1] + 0.5f);
}

// Gives the radius as a fraction of half the view height, from 0 to 1. Distance is measured along
// the view direction, so a sphere at the edge is treated as if it stood in the middle: radius 10
// at depth 100 gives 0.1 with a vertical field of view of 90 degrees.
float R_ProjectRadius(float r, const vec3_t location) {
  const orientationr_t *o = &tr.viewParms.orientation;
  vec3_t delta;
  VectorSubtract(location, o->origin, delta);
  const float d = DotProduct(o->axis[0], delta);
  // At or behind the eye the projection has no meaning, so the size is 0.
  if (d <= 0) return 0;
  const vec4_t p = {0, fabsf(r), -d, 1};
  vec4_t projected;
  MatrixTransform4(tr.viewParms.projectionMatrix, p, projected);
  const float pr = projected[1] / projected[3];
  return pr > 1.0f ? 1.0f : pr;
}

// ---- orientation of entities and lights

// A model's placement relative to the viewer or a light; viewOrigin is the
// viewer in the model's axes, scaled back for non-normalised axes.
static void R_RotateEntity(const trRefEntity_t *ent, const float *viewMatrix, const vec3_t viewer,
                           orientationr_t *o) {
  VectorCopy(ent->e.origin, o->origin);
  VectorCopy(ent->e.axis[0], o->axis[0]);
  VectorCopy(ent->e.axis[1], o->axis[1]);
  VectorCopy(ent->e.axis[2], o->axis[2]);
  MatrixSetupTransformFromVectorsFLU(o->transformMatrix, o->axis[0], o->axis[1], o->axis[2], o->origin);
  MatrixAffineInverse(o->transformMatrix, o->viewMatrix);
  // The model's transform acts first, then the view, taking model points straight to the viewer's
  // or light's space.
  MatrixMultiply(viewMatrix, o->transformMatrix, o->modelViewMatrix);

  vec3_t delta;
  VectorSubtract(viewer, o->origin, delta);
  float scale = 1.0f;
  if (ent->e.nonNormalizedAxes) {
    // The first axis stands for all three, which assumes a uniform scale. With axes of length 2
    // and a viewer 100 units away along one of them, the dot product is 200 and the scale 0.5
    // brings it back to 100 world units. A zero axis gives 0 instead of dividing by zero.
    const float length = VectorLength(ent->e.axis[0]);
    scale = length != 0 ? 1.0f / length : 0.0f;
  }
  for (int i = 0; i < 3; i++) o->viewOrigin[i] = scale * DotProduct(delta, o->axis[i]);
}

void R_RotateEntityForViewParms(const trRefEntity_t *ent, const viewParms_t *viewParms, orientationr_t *o) {
  // Sprites, beams and the like have their points built in world space, so they use the world's
  // placement unchanged.
  if (R_EntityType(ent) != RT_MODEL) {
    *o = viewParms->world;
    return;
  }
  R_RotateEntity(ent, viewParms->world.viewMatrix, viewParms->orientation.origin, o);
}

void R_RotateEntityForLight(const trRefEntity_t *ent, const trRefLight_t *light, orientationr_t *o) {
  if (R_EntityType(ent) != RT_MODEL) {
    // World-space geometry seen from the light: the model transform is the identity, the light
    // takes the viewer's place, and its view matrix serves as the model-view matrix too.
    memset(o, 0, sizeof(*o));
    AxisClear(o->axis);
    MatrixIdentity(o->transformMatrix);
    VectorCopy(light->l.origin, o->viewOrigin);
    MatrixCopy(light->viewMatrix, o->viewMatrix);
    MatrixCopy(light->viewMatrix, o->modelViewMatrix);
    return;
  }
  R_RotateEntity(ent, light->viewMatrix, light->l.origin, o);
}

void R_RotateLightForViewParms(const trRefLight_t *light, const viewParms_t *viewParms, orientationr_t *o) {
  VectorCopy(light->l.origin, o->origin);
  QuatToAxis(light->l.rotation, o->axis);
  MatrixSetupTransformFromVectorsFLU(o->transformMatrix, o->axis[0], o->axis[1], o->axis[2], o->origin);
  MatrixAffineInverse(o->transformMatrix, o->viewMatrix);
  MatrixMultiply(viewParms->world.viewMatrix, o->transformMatrix, o->modelViewMatrix);
  vec3_t delta;
  VectorSubtract(viewParms->orientation.origin, o->origin, delta);
  // No scale is needed here, because a normalised rotation gives axes of unit length.
  for (int i = 0; i < 3; i++) o->viewOrigin[i] = DotProduct(delta, o->axis[i]);
}

// ---- mirrors and portals

void R_PlaneForSurface(surfaceType_t *surfType, cplane_t *plane) {
  memset(plane, 0, sizeof(*plane));
  vec4_t p4 = {1, 0, 0, 0};
  if (surfType) {
    switch (*surfType) {
      // A face stores its plane complete with type and sign bits, so it skips the finishing step
      // below.
      case SF_FACE: *plane = ((srfSurfaceFace_t *)surfType)->plane; return;
      case SF_TRIANGLES: {
        const srfTriangles_t *tri = (const srfTriangles_t *)surfType;
        if (tri->numTriangles >= 1 && tri->triangles && tri->verts) {
          const int *idx = tri->triangles[0].indexes;
          PlaneFromPoints(p4, tri->verts[idx[0]].xyz, tri->verts[idx[1]].xyz, tri->verts[idx[2]].xyz);
        }
        break;
      }
      case SF_POLY: {
        const srfPoly_t *poly = (const srfPoly_t *)surfType;
        if (poly->numVerts >= 3)
          PlaneFromPoints(p4, poly->verts[0].xyz, poly->verts[1].xyz, poly->verts[2].xyz);
        break;
      }
      default: break;
    }
  }
  VectorCopy(p4, plane->normal);
  plane->dist = p4[3];
  R_FinishPlane(plane);
}

// Measures the point in the surface's axes and rebuilds it with the camera's. For a mirror at x =
// 100 facing +x, a viewer at (150, 20, 0) is 50 in front; the camera's first axis is -x, so the
// result is (50, 20, 0), equally far behind.
void R_MirrorPoint(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out) {
  vec3_t local, transformed;
  VectorSubtract(in, surface->origin, local);
  VectorClear(transformed);
  for (int i = 0; i < 3; i++) VectorMA(transformed, DotProduct(local, surface->axis[i]), camera->axis[i], transformed);
  VectorAdd(transformed, camera->origin, out);
}

// A direction has no position, so the origins play no part. The output is cleared first, so in and
// out must be different vectors.
void R_MirrorVector(const vec3_t in, const orientation_t *surface, const orientation_t *camera, vec3_t out) {
  VectorClear(out);
  for (int i = 0; i < 3; i++) VectorMA(out, DotProduct(in, surface->axis[i]), camera->axis[i], out);
}

// A portal surface's points and triangles, for the off-screen test. Copying
// kinds are tessellated into the batch; grids and triangle soups would only
// record a range of their buffers there, so their own vertexes are read.
typedef struct {
  int numVerts, numTriangles;
  bool batch;                  // the points are the batch's
  const srfVert_t *verts;      // otherwise the surface's own
  const srfTriangle_t *triangles;
} portalSurface_t;

// The kinds whose tessellators copy their vertexes into the batch.
static bool R_PortalTessellates(surfaceType_t type) {
  switch (type) {
    case SF_FACE:
    case SF_POLY:
    case SF_POLYBUFFER:
    case SF_DECAL:
    case SF_MDV:
    case SF_MDM:
    case SF_MD5: return true;
    default: return false;
  }
}

// Kinds drawn from their own buffers: nothing to test on the processor.
static bool R_PortalOwnBuffers(surfaceType_t type) {
  return type == SF_VBO_MESH || type == SF_VBO_MD5MESH || type == SF_VBO_MDVMESH || type == SF_VBO_MDMMESH;
}

// The test uses the shared batch for reading points, not for drawing; emptying the counts keeps
// those points out of whatever is drawn next.
static void R_PortalEmptyBatch(void) { tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0; }

// Fills ps; false when the surface counts as on screen without a test (too
// many points, or none the processor holds).
static brboolean R_PortalSurfacePoints(const drawSurf_t *ds, portalSurface_t *ps) {
  memset(ps, 0, sizeof(*ps));
  surfaceType_t *surface = ds->surface;
  if (R_PortalOwnBuffers(*surface)) return brfalse;
  if (*surface == SF_GRID || *surface == SF_TRIANGLES) {
    int numVerts, numTriangles;
    const srfVert_t *verts;
    const srfTriangle_t *tris;
    if (*surface == SF_GRID) {
      const srfGridMesh_t *g = (const srfGridMesh_t *)surface;
      numVerts = g->numVerts, verts = g->verts, numTriangles = g->numTriangles, tris = g->triangles;
    } else {
      const srfTriangles_t *t = (const srfTriangles_t *)surface;
      numVerts = t->numVerts, verts = t->verts, numTriangles = t->numTriangles, tris = t->triangles;
    }
    if (numVerts >= PORTAL_MAX_TEST_VERTS) return brfalse;
    // A surface with no arrays leaves ps without points, which R_PortalPointsOffscreen counts as
    // off screen.
    if (!verts || !tris) return brtrue;
    ps->numVerts = numVerts, ps->verts = verts, ps->numTriangles = numTriangles, ps->triangles = tris;
    return brtrue;
  }
  if (!R_PortalTessellates(*surface)) return brtrue;  // adds nothing: no points

  // the tessellators read the back end's entity; a tessellator that leaves
  // normals unset leaves these cleared, and its triangles' planes stand in
  const int type = *surface;
  // The back end's entity is borrowed for the tessellator call and put back straight after it.
  trRefEntity_t *const savedEntity = backEnd.currentEntity;
  backEnd.currentEntity = tr.currentEntity;
  for (int i = 0; i < PORTAL_MAX_TEST_VERTS; i++) VectorClear(tess.normals[i]);
  Tess_Begin(Tess_StageIteratorGeneric, nullptr, R_GetShaderBySortedIndex(ds->shaderNum), nullptr, brtrue, brtrue, -1,
             0);
  rb_surfaceTable[type](surface);
  backEnd.currentEntity = savedEntity;
  // Normals were cleared only up to this limit, so beyond it a leftover normal could be taken for
  // a real one. The surface then counts as on screen.
  if (tess.numVertexes >= PORTAL_MAX_TEST_VERTS) {
    R_PortalEmptyBatch();
    return brfalse;
  }
  ps->batch = true;
  ps->numVerts = (int)tess.numVertexes;
  ps->numTriangles = (int)tess.numIndexes / 3;
  return brtrue;
}

static const float *R_PortalPoint(const portalSurface_t *ps, int v) {
  return ps->batch ? tess.xyz[v] : ps->verts[v].xyz;
}

// A triangle's first point and the normal it is judged by; false for an
// index outside the surface's points.
static bool R_PortalTriangle(const portalSurface_t *ps, int t, const float **point, vec3_t normal) {
  if (!ps->batch) {
    // Only the first index is checked, because only that vertex is read; the vertex's own normal
    // is used.
    const int v = ps->triangles[t].indexes[0];
    if (v < 0 || v >= ps->numVerts) return false;
    *point = ps->verts[v].xyz;
    VectorCopy(ps->verts[v].normal, normal);
    return true;
  }
  uint32_t idx[3];
  for (int k = 0; k < 3; k++) {
    idx[k] = tess.indexes[t * 3 + k];
    if (idx[k] >= (uint32_t)ps->numVerts) return false;
  }
  *point = tess.xyz[idx[0]];
  VectorCopy(tess.normals[idx[0]], normal);
  if (VectorCompare(normal, vec3_origin)) {
    vec4_t plane;
    // A triangle without area keeps a zero normal. Its dot product with the view vector is then 0,
    // so it is not counted as facing the viewer.
    if (!PlaneFromPoints(plane, tess.xyz[idx[0]], tess.xyz[idx[1]], tess.xyz[idx[2]])) VectorClear(plane);
    VectorCopy(plane, normal);
  }
  return true;
}

// The surface's local plane and its world plane (see R_MirrorViewBySurface).
static void R_PortalPlanes(const drawSurf_t *ds, cplane_t *originalPlane, cplane_t *plane) {
  R_PlaneForSurface(ds->surface, originalPlane);
  // Reads the entity's placement from tr.orientation, so R_PlaceForSurface must have run for this
  // surface. A local plane with normal (0, 0, 1) and distance 8, on an unturned entity at height
  // 64, has world distance 72.
  if (ds->entity != &tr.worldEntity) {
    R_LocalNormalToWorld(originalPlane->normal, plane->normal);
    plane->dist = originalPlane->dist + DotProduct(plane->normal, tr.orientation.origin);
    originalPlane->dist = originalPlane->dist + DotProduct(originalPlane->normal, tr.orientation.origin);
  } else {
    *plane = *originalPlane;
  }
}

// The first portal entity whose origin lies within range of the plane.
static trRefEntity_t *R_PortalEntityForPlane(const cplane_t *plane) {
  // Entities are tried in array order, so when several lie near the plane the first one decides
  // where the view leads. The range applies on both sides of the plane.
  for (int i = 0; i < tr.refdef.numEntities; i++) {
    trRefEntity_t *e = &tr.refdef.entities[i];
    if (R_EntityType(e) != RT_PORTALSURFACE) continue;
    const float d = DotProduct(e->e.origin, plane->normal) - plane->dist;
    if (d > PORTAL_ENTITY_RANGE || d < -PORTAL_ENTITY_RANGE) continue;
    return e;
  }
  return nullptr;
}

// Leaves tr.currentEntity and tr.orientation set to the surface's entity; the tessellation, the
// plane and the visibility tests that follow read them.
static void R_PlaceForSurface(const drawSurf_t *ds) {
  tr.currentEntity = ds->entity;
  if (ds->entity == &tr.worldEntity)
    tr.orientation = tr.viewParms.world;
  else
    R_RotateEntityForViewParms(ds->entity, &tr.viewParms, &tr.orientation);
}

// Rejects a surface that has no points, lies wholly beyond one clip plane, has no triangle facing
// the viewer, or is a portal farther away than its shader's range.
static brboolean R_PortalPointsOffscreen(const drawSurf_t *ds, const portalSurface_t *ps) {
  if (ps->numVerts == 0) return brtrue;

  // Starts with all bits set, and each point keeps only those sides it is also outside of. If all
  // points are left of the view, the value 2 survives; one point left (2) and one right (1) leave
  // 0, and the surface goes on to the next test.
  unsigned pointAnd = MIRROR_CLIP_FLAGS_ALL;
  for (int i = 0; i < ps->numVerts; i++) {
    vec4_t eye, clip;
    R_TransformModelToClip(R_PortalPoint(ps, i), tr.orientation.modelViewMatrix, tr.viewParms.projectionMatrix, eye,
                           clip);
    unsigned flags = 0;
    for (int j = 0; j < 3; j++) {
      if (clip[j] >= clip[3]) flags |= 1u << (2 * j);
      else if (clip[j] <= -clip[3]) flags |= 2u << (2 * j);
    }
    pointAnd &= flags;
  }
  if (pointAnd) return brtrue;

  float shortest = 100000000;
  int facing = 0;
  for (int t = 0; t < ps->numTriangles; t++) {
    const float *point;
    vec3_t normal;
    if (!R_PortalTriangle(ps, t, &point, normal)) continue;
    vec3_t toVertex;
    // Points and viewOrigin are both in the model's axes, so no transform is needed.
    VectorSubtract(point, tr.orientation.viewOrigin, toVertex);
    const float lengthSq = VectorLengthSquared(toVertex);
    if (lengthSq < shortest) shortest = lengthSq;
    // The vector runs from the viewer to the vertex, so a negative product means that the normal
    // points back at the viewer.
    if (DotProduct(toVertex, normal) < 0) facing++;
  }
  if (!facing) return brtrue;

  cplane_t originalPlane, plane;
  R_PortalPlanes(ds, &originalPlane, &plane);
  const trRefEntity_t *e = R_PortalEntityForPlane(&originalPlane);
  if (e && VectorCompare(e->e.origin, e->e.oldorigin)) return brfalse;  // a mirror is always tested as on screen
  const shader_t *shader = R_GetShaderBySortedIndex(ds->shaderNum);
  // Squares are compared, which saves a root: a range of 256 rejects a portal once its nearest
  // tested vertex is more than 65536 in squared distance.
  return (brboolean)(shortest > shader->portalRange * shader->portalRange);
}

static brboolean R_SurfIsOffscreen(const drawSurf_t *ds) {
  R_PlaceForSurface(ds);
  portalSurface_t ps;
  // False means the points could not be tested, and the surface is then taken as visible rather
  // than lost.
  if (!R_PortalSurfacePoints(ds, &ps)) return brfalse;
  const brboolean offscreen = R_PortalPointsOffscreen(ds, &ps);
  // Comes after the test, because ps reads its points from the batch until then.
  if (ps.batch) R_PortalEmptyBatch();
  return offscreen;
}

// The surface's frame and the camera's for a nested view; false without a
// portal entity near the plane.
static brboolean R_GetPortalOrientations(const drawSurf_t *ds, orientation_t *surface, orientation_t *camera,
                                         vec3_t pvsOrigin, brboolean *mirror) {
  cplane_t originalPlane, plane;
  R_PortalPlanes(ds, &originalPlane, &plane);

  VectorCopy(plane.normal, surface->axis[0]);
  // Any direction in the plane will do: a mirror gives the camera the same two axes, and so the
  // choice cancels out.
  PerpendicularVector(surface->axis[1], surface->axis[0]);
  CrossProduct(surface->axis[0], surface->axis[1], surface->axis[2]);

  const trRefEntity_t *e = R_PortalEntityForPlane(&originalPlane);
  if (!e) return brfalse;
  VectorCopy(e->e.oldorigin, pvsOrigin);

  // A portal entity whose two origins are equal marks a mirror; otherwise oldorigin is where the
  // camera stands.
  if (VectorCompare(e->e.origin, e->e.oldorigin)) {
    // The point of the plane nearest the world's origin. Any point on the plane would serve, as
    // surface and camera share it.
    VectorScale(plane.normal, plane.dist, surface->origin);
    VectorCopy(surface->origin, camera->origin);
    // Only the axis through the plane is reversed, which turns the copy into a reflection.
    VectorSubtract(vec3_origin, surface->axis[0], camera->axis[0]);
    VectorCopy(surface->axis[1], camera->axis[1]);
    VectorCopy(surface->axis[2], camera->axis[2]);
    *mirror = brtrue;
    return brtrue;
  }

  const float d = DotProduct(e->e.origin, plane.normal) - plane.dist;
  // Slides the entity's origin along the normal onto the plane: an origin 8 in front moves back by
  // 8.
  VectorMA(e->e.origin, -d, plane.normal, surface->origin);
  VectorCopy(e->e.oldorigin, camera->origin);
  VectorCopy(e->e.axis[0], camera->axis[0]);
  VectorCopy(e->e.axis[1], camera->axis[1]);
  VectorCopy(e->e.axis[2], camera->axis[2]);
  // A viewer looking straight in has a forward direction opposite to the surface's first axis.
  // Negating the camera's first axis cancels that, so the nested view looks along the entity's
  // first axis; the second is negated too so that the frame stays a rotation.
  VectorSubtract(vec3_origin, camera->axis[0], camera->axis[0]);
  VectorSubtract(vec3_origin, camera->axis[1], camera->axis[1]);

  brboolean rotate = brfalse;
  float degrees = 0;
  // With oldframe set the camera turns: frame is a speed in degrees per second, so 30 at time 2000
  // ms gives 60 degrees. With frame 0 it sways up to 4 degrees either side of skinNum. Without
  // oldframe, skinNum is a fixed roll.
  if (e->e.oldframe) {
    rotate = brtrue;
    if (e->e.frame)
      degrees = tr.refdef.time * e->e.frame * 0.001f;
    else
      degrees = sinf(tr.refdef.time * 0.003f) * 4 + e->e.skinNum;
  } else if (e->e.skinNum) {
    rotate = brtrue;
    degrees = (float)e->e.skinNum;
  }
  if (rotate) {
    vec3_t turned;
    // Rolls the second axis about the view direction through a temporary, then rebuilds the third
    // from the other two so that they stay at right angles.
    RotatePointAroundVector(turned, camera->axis[0], camera->axis[1], degrees);
    VectorCopy(turned, camera->axis[1]);
    CrossProduct(camera->axis[0], camera->axis[1], camera->axis[2]);
  }
  *mirror = brfalse;
  return brtrue;
}

brboolean R_MirrorViewBySurface(drawSurf_t *drawSurf) {
  // A view that is already nested opens no other. This also protects the static parameters below,
  // which a second level would overwrite while they are in use.
  if (tr.viewParms.isPortal) {
    ri.Printf(PRINT_DEVELOPER, "WARNING: recursive mirror/portal found\n");
    return brfalse;
  }
  if (r_noportals->integer) return brfalse;
  // The off-screen test writes to the shared batch and the back end's entity, which the render
  // thread may be using when it runs separately; the test is then left out and the surface taken
  // as visible.
  if (!glConfig.smpActive && R_SurfIsOffscreen(drawSurf)) return brfalse;

  // the nested view's parameters are kept off the stack: main thread only
  static viewParms_t oldParms, newParms;
  oldParms = tr.viewParms;
  // The nested view inherits the viewport, fields of view and the rest; only what differs is set
  // below.
  newParms = tr.viewParms;
  newParms.isPortal = brtrue;

  orientation_t surface, camera;
  brboolean mirror = brfalse;
  // Repeated here because the off-screen test, which also sets the placement, may not have run.
  R_PlaceForSurface(drawSurf);
  if (!R_GetPortalOrientations(drawSurf, &surface, &camera, newParms.pvsOrigin, &mirror)) return brfalse;
  newParms.isMirror = mirror;

  R_MirrorPoint(oldParms.orientation.origin, &surface, &camera, newParms.orientation.origin);
  // The plane through the camera's origin, facing where the nested view looks when the viewer
  // faces the surface squarely. For a mirror the two negations cancel, and it is the mirror's own
  // plane.
  VectorSubtract(vec3_origin, camera.axis[0], newParms.portalPlane.normal);
  newParms.portalPlane.dist = DotProduct(camera.origin, newParms.portalPlane.normal);
  for (int i = 0; i < 3; i++)
    R_MirrorVector(oldParms.orientation.axis[i], &surface, &camera, newParms.orientation.axis[i]);

  R_RenderView(&newParms);
  // R_RenderView has overwritten the current view, and the caller still has to queue the outer one
  // from it. tr.orientation and tr.currentEntity are not put back. The result is true even if the
  // nested view was skipped at the view limit.
  tr.viewParms = oldParms;
  return brtrue;
}

// ---- debug drawing: nothing is drawn

void R_DebugAxis(const vec3_t origin, const matrix_t transformMatrix) {}
void R_DebugBoundingBox(const vec3_t origin, const vec3_t mins, const vec3_t maxs, const vec4_t color) {}
// R_RenderView passes this as a callback to the collision code's debug drawing, so its parameters
// must keep matching that interface.
void R_DebugPolygon(int color, int numPoints, float *points) {}
void R_DebugText(const vec3_t org, float r, float g, float b, const char *text, brboolean neverOcclude) {}
