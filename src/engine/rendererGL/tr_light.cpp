// tr_light.cpp: the scene's lights in one view: which lights take part,
// whether a static light can be seen from the view's PVS, the set-up of a
// light's placement, projection, bounds, frustum, screen scissor, shadow
// level and attenuation material, and the light-surface interactions that
// the back end draws as lighting and shadow passes.
// Owns the interaction writer (the frame's interaction array, through
// tr.refdef) and each light's interaction chain and counts. Main thread
// only; allocates nothing: a full interaction array refuses new records
// instead of wrapping over records that earlier views have queued.
#include "tr_local.h"

// ---- constants

#define LIGHT_SCISSOR_EMPTY 100000000
#define SHADOW_LOD_LEVELS 5            // levels 0 .. 4 have a shadow map
// Upper limit for r_shadowLodScale in R_SetupLightLOD; a larger cvar value acts as 20.
#define SHADOW_LOD_SCALE_MAX 20.0f
#define DIRECTIONAL_LIGHT_DISTANCE 10000.0f
#define MAX_LIGHT_INTERACTIONS 0xFFFF  // a light counts its records in 16 bits
// Keeps R_StaticLightVisible from running forever on a list whose links form a loop that never
// comes back to the head.
#define MAX_LIGHT_LEAF_WALK (1 << 20)  // bound on a leaf list walk

// the six faces of an omni light's shadow cube: pitch, yaw
static const float cubeFaceAngles[6][2] = {{0, 0}, {0, 180}, {0, 90}, {0, 270}, {-90, 0}, {90, 0}};

// ---- file state

static float R_ClampFloat(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Starts at -1 so that it equals no real frame number and the first overflow is reported. Later
// refusals in the same frame stay silent, which gives at most one warning a frame.
static int interactionsFullFrame = -1;  // frame whose overflow was reported

// A module's record may hold any number in the enum's place.
static int R_LightType(const trRefLight_t *light) {
  // The raw bytes are copied into an int because the compiler may assume that an enum object holds
  // only values of its type, and could then drop the range checks and default cases that the
  // callers rely on.
  int type;
  memcpy(&type, &light->l.rlType, sizeof(type));
  return type;
}

// ---- which lights take part

brboolean R_LightTakesPart(const trRefLight_t *light) {
  // A static light needs r_staticLight, and is also left out while precomputed or vertex lighting
  // is on, unless it is marked noRadiosity. A dynamic light depends on r_dynamicLight alone.
  if (light->isStatic)
    return (brboolean)(r_staticLight->integer &&
                       ((!r_precomputedLighting->integer && !r_vertexLighting->integer) || light->noRadiosity));
  return (brboolean)(r_dynamicLight->integer != 0);
}

// The leaves of a static light's list. A frame copy of the light keeps the
// loader's cells, whose last link points at the loader's head, not the
// copy's: the walk ends at any cell without data.
static brboolean R_LeafListHas(const link_t *head) {
  // Covers the three forms of an empty list: a link that was never set, a head linked to itself,
  // and a copied head whose next cell is the original head, which carries no data.
  return (brboolean)(head->next && head->next != head && head->next->data);
}

// Answers from the leaves the light touches, by one of two sources: recent occlusion results when
// that culling is usable, otherwise the PVS marks of the current vis slot. A light without leaves
// counts as unseen, and r_noLightVisCull makes each light visible before its list is looked at.
brboolean R_StaticLightVisible(trRefLight_t *light) {
  if (r_noLightVisCull->integer) return brtrue;
  const link_t *head = &light->leafs;
  if (!R_LeafListHas(head)) return brfalse;

  int steps = 0;
  if (R_OcclusionCullingUsable()) {
    // The remainder of a negative number is negative in C++, so a negative view count is mapped to
    // slot 0 before it can index the per-view arrays.
    const int slot = tr.viewCount < 0 ? 0 : tr.viewCount % MAX_NODE_VIEWS;
    for (const link_t *l = head->next; l && l != head && l->data && steps < MAX_LIGHT_LEAF_WALK; l = l->next, steps++) {
      const bspNode_t *leaf = (const bspNode_t *)l->data;
      // A visible flag alone may be stale, so the leaf must also have been visited within
      // r_chcMaxVisibleFrames. With a limit of 10 and frame 500, a leaf last visited in frame 490
      // still counts and one from 489 does not.
      if (leaf->visible[slot] && tr.frameCount - leaf->lastVisited[slot] <= r_chcMaxVisibleFrames->integer)
        return brtrue;
    }
    return brfalse;
  }
  const int slot = tr.visIndex;
  for (const link_t *l = head->next; l && l != head && l->data && steps < MAX_LIGHT_LEAF_WALK; l = l->next, steps++) {
    const bspNode_t *leaf = (const bspNode_t *)l->data;
    // One leaf in the current PVS is enough to stamp the light with the slot's vis count. The
    // stamp stays on the light, so the result is the comparison after the walk and not a flag of
    // this call.
    if (leaf->visCounts[slot] == tr.visCounts[slot]) light->visCounts[slot] = tr.visCounts[slot];
  }
  return (brboolean)(light->visCounts[slot] == tr.visCounts[slot]);
}

// ---- light set-up

void R_SetupLightOrigin(trRefLight_t *light) {
  // Reads light->transformMatrix, which must be set up before. A directional light without a
  // center shines along its rotated up axis and keeps its own origin; other light types just get
  // their center moved into world space.
  if (R_LightType(light) == RL_DIRECTIONAL) {
    vec3_t target;
    if (VectorCompare(light->l.center, vec3_origin)) {
      const vec3_t up = {0, 0, 1};
      MatrixTransformPoint(light->transformMatrix, up, target);
      VectorSubtract(target, light->l.origin, light->direction);
      VectorNormalize(light->direction);
      VectorCopy(light->l.origin, light->origin);
    } else {
      MatrixTransformPoint(light->transformMatrix, light->l.center, target);
      VectorSubtract(target, light->l.origin, light->direction);
      VectorNormalize(light->direction);
      // The light has no real position, so its origin is pushed far out along its direction. With
      // no rotation and a center of (0, 0, 1), the direction is (0, 0, 1) and the origin ends
      // 10000 units above l.origin.
      VectorMA(light->l.origin, DIRECTIONAL_LIGHT_DISTANCE, light->direction, light->origin);
    }
    return;
  }
  MatrixTransformPoint(light->transformMatrix, light->l.center, light->origin);
}

void R_SetupLightView(trRefLight_t *light) {
  // The cast turns a negative type into a very large number, so this one comparison rejects values
  // below and above the enum's range.
  if ((unsigned)R_LightType(light) >= RL_MAX_REF_LIGHT_TYPE) ri.Error(ERR_DROP, "R_SetupLightView: Bad rlType");
  MatrixAffineInverse(light->transformMatrix, light->viewMatrix);
}

// Builds the six planes from the target, right and up vectors, derives the projection matrix from
// them and normalizes them last. Afterwards localFrustum holds unit planes in light space, which
// R_ProjectiveLightCorners and R_SetupLightFrustum read.
static void R_SetupProjectiveLightPlanes(trRefLight_t *light) {
  const refLight_t *l = &light->l;
  vec3_t right, up, n;
  const float rl = VectorNormalize2(l->projRight, right);
  const float ul = VectorNormalize2(l->projUp, up);
  CrossProduct(up, right, n);
  VectorNormalize(n);
  // Here d is the distance from the light's apex to the target plane along n. Flipping n when d is
  // negative makes it point towards the target, so the side planes below face into the volume.
  float d = DotProduct(n, l->projTarget);
  if (d < 0) {
    d = -d;
    VectorNegate(n, n);
  }
  VectorScale(right, 0.5f * d / rl, right);
  VectorScale(up, -0.5f * d / ul, up);
  vec3_t p0, p1;
  // The added share of n centers the texture on the target: p0 gives 0.5 * d there while n gives
  // d, so their quotient is 0.5. One projRight further p0 has grown by 0.5 * d and the quotient is
  // 1, the right edge of the light.
  VectorMA(right, 0.5f - DotProduct(right, l->projTarget) / d, n, p0);
  VectorMA(up, 0.5f - DotProduct(up, l->projTarget) / d, n, p1);

  vec3_t start, end, falloff;
  VectorCopy(l->projStart, start);
  if (VectorCompare(l->projEnd, vec3_origin))
    VectorCopy(l->projTarget, end);
  else
    VectorCopy(l->projEnd, end);
  VectorSubtract(end, start, falloff);
  light->falloffLength = VectorLength(falloff);
  // Start and end may coincide; dividing by 1 then leaves a zero falloff vector instead of
  // infinities.
  const float divisor = light->falloffLength > 0 ? light->falloffLength : 1.0f;
  // The two divisions differ in purpose: the first makes a unit vector, the second scales it so
  // that falloff rises by exactly 1 from start to end. With a length of 200 the vector ends up
  // 1/200 long, and 200 units along it give 1.
  VectorScale(falloff, 1.0f / divisor, falloff);
  VectorScale(falloff, 1.0f / divisor, falloff);

  vec4_t *f = light->localFrustum;
  VectorCopy(p0, f[FRUSTUM_LEFT]), f[FRUSTUM_LEFT][3] = 0;
  // Since p0 / n runs from 0 at the left edge to 1 at the right one, n - p0 is zero on the right
  // edge and positive inside. The top plane is made from p1 in the same way.
  VectorSubtract(n, p0, f[FRUSTUM_RIGHT]), f[FRUSTUM_RIGHT][3] = 0;
  VectorCopy(p1, f[FRUSTUM_BOTTOM]), f[FRUSTUM_BOTTOM][3] = 0;
  VectorSubtract(n, p1, f[FRUSTUM_TOP]), f[FRUSTUM_TOP][3] = 0;
  // planes are in distance form (normal . p = w): the near plane passes
  // through the start, the far one through the end
  VectorCopy(falloff, f[FRUSTUM_NEAR]), f[FRUSTUM_NEAR][3] = DotProduct(falloff, start);
  // On the far plane falloff . p equals falloff . start + 1, which is the value at the end point.
  // Negating both sides, so that the plane faces inwards, gives -1 - near distance.
  VectorNegate(falloff, f[FRUSTUM_FAR]), f[FRUSTUM_FAR][3] = -1 - f[FRUSTUM_NEAR][3];

  // The matrix needs the planes at their original lengths, because those carry the texture and
  // falloff scale. Normalizing them first would lose it, so that comes afterwards.
  MatrixFromPlanes(light->projectionMatrix, f[0], f[1], f[2], f[3], f[4], f[5]);
  for (int i = 0; i < FRUSTUM_MAX; i++) PlaneNormalize(f[i]);
}

void R_SetupLightProjection(trRefLight_t *light) {
  switch (R_LightType(light)) {
    case RL_OMNI:
    case RL_DIRECTIONAL:
      // Maps the light's box to -1 .. 1 on each axis: with a radius of 300, a point 150 units out
      // along that axis lands at 0.5.
      MatrixSetupScale(light->projectionMatrix, 1.0f / light->l.radius[0], 1.0f / light->l.radius[1],
                       1.0f / light->l.radius[2]);
      break;
    case RL_PROJ: R_SetupProjectiveLightPlanes(light); break;
    default: ri.Error(ERR_DROP, "R_SetupLightProjection: Bad rlType");
  }
}

// The corners of a projective light's volume in light space: the four far
// corners, then the apex (no start) or the four near corners. Returns the count.
static int R_ProjectiveLightCorners(const trRefLight_t *light, vec3_t corners[8]) {
  const vec4_t *f = light->localFrustum;
  PlanesGetIntersectionPoint(f[0], f[3], f[5], corners[0]);
  PlanesGetIntersectionPoint(f[1], f[3], f[5], corners[1]);
  PlanesGetIntersectionPoint(f[1], f[2], f[5], corners[2]);
  PlanesGetIntersectionPoint(f[0], f[2], f[5], corners[3]);
  // Without a start the side planes meet in the light's origin, so three of them already fix the
  // apex. The near plane passes through that same point and would give four equal corners.
  if (VectorCompare(light->l.projStart, vec3_origin)) {
    PlanesGetIntersectionPoint(f[0], f[1], f[3], corners[4]);
    return 5;
  }
  PlanesGetIntersectionPoint(f[0], f[3], f[4], corners[4]);
  PlanesGetIntersectionPoint(f[1], f[3], f[4], corners[5]);
  PlanesGetIntersectionPoint(f[1], f[2], f[4], corners[6]);
  PlanesGetIntersectionPoint(f[0], f[2], f[4], corners[7]);
  return 8;
}

// The bounds of a projective light come from the planes in localFrustum, so R_SetupLightProjection
// has to run first. sphereRadius is derived from the bounds here, and R_SetupLightLOD and
// R_CalcLightCubeSideBits depend on it.
void R_SetupLightLocalBounds(trRefLight_t *light) {
  switch (R_LightType(light)) {
    case RL_OMNI:
    case RL_DIRECTIONAL:
      VectorNegate(light->l.radius, light->localBounds[0]);
      VectorCopy(light->l.radius, light->localBounds[1]);
      break;
    case RL_PROJ: {
      vec3_t corners[8];
      const int n = R_ProjectiveLightCorners(light, corners);
      ClearBounds(light->localBounds[0], light->localBounds[1]);
      for (int i = 0; i < n; i++) AddPointToBounds(corners[i], light->localBounds[0], light->localBounds[1]);
      break;
    }
    default: break;
  }
  light->sphereRadius = RadiusFromBounds(light->localBounds[0], light->localBounds[1]);
}

void R_SetupLightWorldBounds(trRefLight_t *light) {
  ClearBounds(light->worldBounds[0], light->worldBounds[1]);
  for (int i = 0; i < 8; i++) {
    vec3_t corner, world;
    // Each bit of i selects the minimum or maximum for one axis, so 0 .. 7 covers the eight
    // corners. For i = 5, binary 101, that is maximum x, minimum y and maximum z.
    corner[0] = light->localBounds[(i >> 0) & 1][0];
    corner[1] = light->localBounds[(i >> 1) & 1][1];
    corner[2] = light->localBounds[(i >> 2) & 1][2];
    MatrixTransformPoint(light->transformMatrix, corner, world);
    AddPointToBounds(world, light->worldBounds[0], light->worldBounds[1]);
  }
}

// Call this once the normal is final, as the sign bits are taken from it. BoxOnPlaneSide uses them
// to pick the box corners to test, and the non-axial type keeps it off the shortcut for
// axis-aligned planes.
static void R_FinishLightPlane(cplane_t *p) {
  p->type = PLANE_NON_AXIAL;
  SetPlaneSignbits(p);
}

// ---- a static light's volume as a mesh of its own buffers

static void R_VolumeQuad(const vec3_t a, const vec3_t b, const vec3_t c, const vec3_t d) {
  vec4_t quad[4];
  const float *corners[4] = {a, b, c, d};
  for (int i = 0; i < 4; i++) {
    VectorCopy(corners[i], quad[i]);
    quad[i][3] = 1;
  }
  Tess_AddQuadStamp2(quad, colorWhite);
}

// The volume in world space into the (empty) batch: a projected light's
// pyramid or truncated pyramid, or the box between the world images of the
// other lights' bound corners.
static void R_AddLightVolumeToBatch(const trRefLight_t *light) {
  if (R_LightType(light) != RL_PROJ) {
    vec3_t lo, hi;
    MatrixTransformPoint(light->transformMatrix, light->localBounds[0], lo);
    MatrixTransformPoint(light->transformMatrix, light->localBounds[1], hi);
    Tess_AddCube(vec3_origin, lo, hi, colorWhite);
    return;
  }
  vec3_t corners[8];
  const int n = R_ProjectiveLightCorners(light, corners);
  for (int i = 0; i < n; i++) {
    vec3_t world;
    MatrixTransformPoint(light->transformMatrix, corners[i], world);
    VectorCopy(world, corners[i]);
  }
  // These pointers refer to corners, which the loop above has already moved to world space, so the
  // faces below need no further transform.
  const float *far[4] = {corners[0], corners[1], corners[2], corners[3]};
  if (n == 5) {
    for (int i = 0; i < 4; i++) {
      // Each side of the pyramid is a triangle with three vertices of its own and an index for
      // each, so nothing is shared between faces.
      Tess_CheckOverflow(3, 3);
      const float *tri[3] = {far[i], far[(i + 1) & 3], corners[4]};
      for (const float *p : tri) {
        VectorCopy(p, tess.xyz[tess.numVertexes]);
        tess.xyz[tess.numVertexes][3] = 1;
        tess.indexes[tess.numIndexes++] = tess.numVertexes++;
      }
    }
  } else {
    const float *nearCorner[4] = {corners[4], corners[5], corners[6], corners[7]};
    // The & 3 wraps from corner 3 back to corner 0, which closes the ring of four side faces.
    for (int i = 0; i < 4; i++) R_VolumeQuad(nearCorner[i], far[i], far[(i + 1) & 3], nearCorner[(i + 1) & 3]);
    R_VolumeQuad(nearCorner[0], nearCorner[1], nearCorner[2], nearCorner[3]);
  }
  // The far face runs through its corners in the opposite order to the near face, so that the two
  // ends of the volume face in opposite directions.
  R_VolumeQuad(far[3], far[2], far[1], far[0]);
}

// The occlusion queries and the debug views draw a static light's volume
// from these buffers instead of building it in every frame.
static void R_SetupLightVolumeMesh(trRefLight_t *light) {
  // the batch is scratch space: the queued commands run first, so that they
  // never meet (or draw) the volume
  R_SyncRenderThread();
  tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
  R_AddLightVolumeToBatch(light);
  const int numVerts = (int)tess.numVertexes, numTriangles = (int)tess.numIndexes / 3;
  // Cleared first, so that a light whose volume yields no triangles ends with null buffers and
  // zero counts.
  light->frustumVBO = nullptr;
  light->frustumIBO = nullptr;
  light->frustumVerts = light->frustumIndexes = 0;
  if (numVerts > 0 && numTriangles > 0) {
    srfVert_t *verts = (srfVert_t *)ri.Hunk_AllocateTempMemory(numVerts * (int)sizeof(srfVert_t));
    srfTriangle_t *triangles = (srfTriangle_t *)ri.Hunk_AllocateTempMemory(numTriangles * (int)sizeof(srfTriangle_t));
    // Only positions are filled in below and only ATTR_POSITION goes into the buffer; zeroing
    // gives the unused vertex members a defined value.
    memset(verts, 0, (size_t)numVerts * sizeof(srfVert_t));
    memset(triangles, 0, (size_t)numTriangles * sizeof(srfTriangle_t));
    for (int i = 0; i < numVerts; i++) VectorCopy(tess.xyz[i], verts[i].xyz);
    for (int i = 0; i < numTriangles; i++)
      for (int j = 0; j < 3; j++) triangles[i].indexes[j] = (int)tess.indexes[i * 3 + j];
    light->frustumVBO = R_CreateVBO2("staticLightFrustum_VBO", numVerts, verts, ATTR_POSITION, VBO_USAGE_STATIC);
    light->frustumIBO = R_CreateIBO2("staticLightFrustum_IBO", numTriangles, triangles, VBO_USAGE_STATIC);
    light->frustumVerts = (uint16_t)numVerts;
    light->frustumIndexes = (uint16_t)(numTriangles * 3);
    // Temporary hunk memory works as a stack, so the blocks are released in the reverse order of
    // their allocation.
    ri.Hunk_FreeTempMemory(triangles);
    ri.Hunk_FreeTempMemory(verts);
  }
  tess.numIndexes = tess.numVertexes = tess.multiDrawPrimitives = 0;
}

// Leaves six inward facing world planes in light->frustum, which the light cull tests use. A
// projective light transforms its local planes, so R_SetupLightProjection must have run; the other
// types build a box from origin, rotation and radius.
void R_SetupLightFrustum(trRefLight_t *light) {
  if (light->isStatic && glConfig.smpActive) ri.Error(ERR_FATAL, "R_SetupLightFrustum: FIXME SMP");
  switch (R_LightType(light)) {
    case RL_PROJ:
      for (int i = 0; i < FRUSTUM_MAX; i++) {
        vec4_t world;
        MatrixTransformPlane(light->transformMatrix, light->localFrustum[i], world);
        PlaneNormalize(world);
        VectorCopy(world, light->frustum[i].normal);
        light->frustum[i].dist = world[3];
        R_FinishLightPlane(&light->frustum[i]);
      }
      break;
    case RL_OMNI:
    case RL_DIRECTIONAL: {
      vec3_t axis[3];
      QuatToAxis(light->l.rotation, axis);
      // Each axis gives two planes facing each other. For an unrotated light at x = 100 with
      // radius 50, lo is (-1, 0, 0) with distance -150 and hi is (1, 0, 0) with distance 50. A
      // point at x = 120 lies 30 in front of lo and 70 in front of hi, so it is inside.
      for (int i = 0; i < 3; i++) {
        vec3_t point;
        cplane_t *lo = &light->frustum[i], *hi = &light->frustum[3 + i];
        VectorNegate(axis[i], lo->normal);
        VectorMA(light->l.origin, light->l.radius[i], axis[i], point);
        lo->dist = DotProduct(lo->normal, point);
        VectorCopy(axis[i], hi->normal);
        VectorMA(light->l.origin, -light->l.radius[i], axis[i], point);
        hi->dist = DotProduct(hi->normal, point);
        cplane_t *pair[2] = {lo, hi};
        for (cplane_t *p : pair) {
          vec4_t plane = {p->normal[0], p->normal[1], p->normal[2], p->dist};
          PlaneNormalize(plane);
          VectorCopy(plane, p->normal);
          p->dist = plane[3];
          R_FinishLightPlane(p);
        }
      }
      break;
    }
    default: break;
  }
  if (light->isStatic) R_SetupLightVolumeMesh(light);
}

// The light's own attenuation material wins over the defaults. Without one, projective lights
// share a single default, while the other types have separate defaults for static and dynamic
// lights.
void R_SetupLightShader(trRefLight_t *light) {
  if (light->l.attenuationShader) {
    light->shader = R_GetShaderByHandle(light->l.attenuationShader);
    return;
  }
  if (R_LightType(light) == RL_PROJ)
    light->shader = tr.defaultProjectedLightShader;
  else if (light->isStatic)
    light->shader = tr.defaultPointLightShader;
  else
    light->shader = tr.defaultDynamicLightShader;
}

// Picks the shadow map level from the light's projected size, where a larger light gets a lower
// level. The result -1 means that the light casts no shadow, either because it asks for none or
// because it is too small on screen.
void R_SetupLightLOD(trRefLight_t *light) {
  if (light->l.noShadows) {
    light->shadowLOD = -1;
    return;
  }
  const float r = R_ProjectRadius(light->sphereRadius, light->l.origin);
  int lod = 0;
  if (r != 0) {
    const float scale = r_shadowLodScale->value < SHADOW_LOD_SCALE_MAX ? r_shadowLodScale->value : SHADOW_LOD_SCALE_MAX;
    // With r * scale at 0.5 the level is 2.5 and is cut to 2; at 1 or above it is 0. A tiny light
    // with r * scale at 0.1 gives 4.5 and so level 4, the last one with a shadow map.
    const float level = (1.0f - r * scale) * SHADOW_LOD_LEVELS;
    // not a number (a module's light) counts as level 0; the cut stays in range
    lod = level > 0 ? (int)R_ClampFloat(level, 0, SHADOW_LOD_LEVELS) : 0;
  }
  // The bias applies after the clamp, so it can move a light past either end. The checks below
  // turn 5 or more into no shadow and zero or less into the best level, which is 1 for an omni
  // light and 0 for the others.
  lod += r_shadowLodBias->integer;
  if (lod >= SHADOW_LOD_LEVELS)
    light->shadowLOD = -1;
  else if (lod <= 0)
    light->shadowLOD = R_LightType(light) == RL_OMNI ? 1 : 0;
  else
    light->shadowLOD = (int8_t)lod;
}

// Depth bounds are not tested by this back end: the whole range, test off.
void R_SetupLightDepthBounds(trRefLight_t *light) {
  light->depthNear = 0;
  light->depthFar = 1;
  light->noDepthBoundsTest = brtrue;
}

// ---- the screen scissor


static void R_AddPointToLightScissor(trRefLight_t *light, const vec3_t world) {
  vec4_t eye, clip, normalized, window;
  R_TransformWorldToClip(world, tr.viewParms.world.viewMatrix, tr.viewParms.projectionMatrix, eye, clip);
  R_TransformClipToWindow(clip, &tr.viewParms, normalized, window);
  // a module's light may hold any numbers: keep the conversion defined
  if (!isfinite(window[0]) || !isfinite(window[1])) return;
  int *c = light->scissor.coords;
  // Converting a float that does not fit into an int is undefined, so the value is first limited
  // to a range that an int can hold.
  const int x = (int)R_ClampFloat(window[0], -LIGHT_SCISSOR_EMPTY, LIGHT_SCISSOR_EMPTY);
  const int y = (int)R_ClampFloat(window[1], -LIGHT_SCISSOR_EMPTY, LIGHT_SCISSOR_EMPTY);
  if (x < c[0]) c[0] = x;
  if (x > c[2]) c[2] = x;
  if (y < c[1]) c[1] = y;
  if (y > c[3]) c[3] = y;
}

// An edge of the light volume in the light's space (tr.orientation).
static void R_AddEdgeToLightScissor(trRefLight_t *light, const vec3_t a, const vec3_t b) {
  // The edge is cut against each view plane separately, starting from the whole edge each time,
  // and both resulting end points widen the scissor. Points outside the other planes may get in
  // too; R_SetupLightScissor clamps the rectangle to the viewport at the end.
  for (int i = 0; i < FRUSTUM_PLANES; i++) {
    const cplane_t *plane = &tr.viewParms.frustums[0][i];
    vec3_t wa, wb;
    R_LocalPointToWorld(a, wa);
    R_LocalPointToWorld(b, wb);
    const float da = DotProduct(wa, plane->normal) - plane->dist;
    const float db = DotProduct(wb, plane->normal) - plane->dist;
    // Part of the volume lies behind the near plane and would be clipped when drawn, so an
    // occlusion query on it could miss a light that does reach the view.
    if (i == FRUSTUM_NEAR && (da < 0 || db < 0) && glConfig2.occlusionQueryAvailable) light->noOcclusionQueries = brtrue;
    if (da < 0 && db < 0) continue;
    if (da < 0 || db < 0) {
      // The signed distances give the cut point: with da = -2 and db = 6, t is -2 / -8 = 0.25, a
      // quarter of the way from wa to wb. The cut then replaces whichever end lies outside.
      const float t = da / (da - db);
      vec3_t cut;
      for (int k = 0; k < 3; k++) cut[k] = wa[k] + t * (wb[k] - wa[k]);
      VectorCopy(cut, da < 0 ? wa : wb);
    }
    R_AddPointToLightScissor(light, wa);
    R_AddPointToLightScissor(light, wb);
  }
}

// Walks the 12 edges of the box once each. A corner index is joined only with the index that has
// one more bit set, so corner 2 (binary 010) pairs with 3 and 6, and the edge to 0 comes from
// corner 0.
static void R_AddBoxEdgesToLightScissor(trRefLight_t *light, vec3_t bounds[2]) {
  vec3_t c[8];
  for (int i = 0; i < 8; i++) {
    c[i][0] = bounds[(i >> 0) & 1][0];
    c[i][1] = bounds[(i >> 1) & 1][1];
    c[i][2] = bounds[(i >> 2) & 1][2];
  }
  // corners that differ in one bit share an edge
  for (int i = 0; i < 8; i++)
    for (int bit = 1; bit < 8; bit <<= 1)
      if (!(i & bit)) R_AddEdgeToLightScissor(light, c[i], c[i | bit]);
}

// The far ring has four edges. A light with an apex adds four more to it, for 8 edges; a truncated
// one adds the near ring and the four edges joining the rings, for 12.
static void R_AddProjectiveEdgesToLightScissor(trRefLight_t *light) {
  vec3_t c[8];
  const int n = R_ProjectiveLightCorners(light, c);
  for (int i = 0; i < 4; i++) R_AddEdgeToLightScissor(light, c[i], c[(i + 1) % 4]);
  if (n == 5) {
    for (int i = 0; i < 4; i++) R_AddEdgeToLightScissor(light, c[4], c[i]);
    return;
  }
  for (int i = 0; i < 4; i++) {
    R_AddEdgeToLightScissor(light, c[4 + i], c[4 + (i + 1) % 4]);
    R_AddEdgeToLightScissor(light, c[i], c[4 + i]);
  }
}

static int R_Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// BoxOnPlaneSide answers 3 when the box has parts on both sides of the plane. It reads
// worldBounds, which must be current for the light.
brboolean R_LightClipsNearPlane(const trRefLight_t *light, const viewParms_t *vp) {
  return (brboolean)(BoxOnPlaneSide(light->worldBounds[0], light->worldBounds[1], &vp->frustums[0][FRUSTUM_NEAR]) ==
                     3);
}

void R_SetupLightScissor(trRefLight_t *light) {
  const viewParms_t *vp = &tr.viewParms;
  int *c = light->scissor.coords;
  // The scissor begins as the whole viewport, so each early return below leaves a usable rectangle
  // that cuts nothing away.
  c[0] = vp->viewportX;
  c[1] = vp->viewportY;
  c[2] = vp->viewportX + vp->viewportWidth;
  c[3] = vp->viewportY + vp->viewportHeight;
  light->clipsNearPlane = R_LightClipsNearPlane(light, vp);
  if (glConfig2.occlusionQueryAvailable) light->noOcclusionQueries = brfalse;
  if (r_noLightScissors->integer || light->clipsNearPlane) {
    if (glConfig2.occlusionQueryAvailable) light->noOcclusionQueries = brtrue;
    return;
  }
  if (!r_dynamicBspOcclusionCulling->integer) return;
  // no edges are added for a directional light: its scissor stays the
  // viewport (an empty rectangle would come out inverted after clamping)
  if (R_LightType(light) == RL_DIRECTIONAL) return;

  // Starts from an inverted rectangle, with minimums huge and maximums hugely negative, so that
  // the first projected point sets all four sides.
  c[0] = c[1] = LIGHT_SCISSOR_EMPTY;
  c[2] = c[3] = -LIGHT_SCISSOR_EMPTY;
  if (R_LightType(light) == RL_PROJ)
    R_AddProjectiveEdgesToLightScissor(light);
  else
    R_AddBoxEdgesToLightScissor(light, light->localBounds);
  const int x0 = vp->viewportX, x1 = vp->viewportX + vp->viewportWidth;
  const int y0 = vp->viewportY, y1 = vp->viewportY + vp->viewportHeight;
  c[0] = R_Clamp(c[0], x0, x1);
  c[2] = R_Clamp(c[2], x0, x1);
  c[1] = R_Clamp(c[1], y0, y1);
  c[3] = R_Clamp(c[3], y0, y1);
}

// ---- light tests

cullResult_t R_CullLightWorldBounds(trRefLight_t *light, vec3_t worldBounds[2]) {
  if (r_nocull->integer) return CULL_CLIP;
  brboolean anyClip = brfalse;
  for (int i = 0; i < FRUSTUM_MAX; i++) {
    // The frustum planes face inwards, so side 2 means that the whole box is behind one plane and
    // cannot touch the light. Side 3 means that the plane cuts the box, which rules out CULL_IN
    // but still lets a later plane reject it.
    const int side = BoxOnPlaneSide(worldBounds[0], worldBounds[1], &light->frustum[i]);
    if (side == 2) return CULL_OUT;
    if (side == 3) anyClip = brtrue;
  }
  return anyClip ? CULL_CLIP : CULL_IN;
}

cullResult_t R_CullLightTriangle(trRefLight_t *light, vec3_t verts[3]) {
  if (r_nocull->integer) return CULL_CLIP;
  vec3_t bounds[2];
  ClearBounds(bounds[0], bounds[1]);
  for (int i = 0; i < 3; i++) AddPointToBounds(verts[i], bounds[0], bounds[1]);
  return R_CullLightWorldBounds(light, bounds);
}

// A point exactly on a plane counts as inside. Unlike the box tests, this one ignores r_nocull.
cullResult_t R_CullLightPoint(trRefLight_t *light, const vec3_t p) {
  for (int i = 0; i < FRUSTUM_MAX; i++)
    if (DotProduct(p, light->frustum[i].normal) - light->frustum[i].dist < 0) return CULL_OUT;
  return CULL_IN;
}

// Returns one bit for each cube face whose pyramid the box touches, so that a shadow pass can skip
// the other faces. All faces are returned where the test does not apply: no omni light, no shadow
// mapping, or pyramids switched off.
byte R_CalcLightCubeSideBits(trRefLight_t *light, vec3_t worldBounds[2]) {
  if (R_LightType(light) != RL_OMNI || r_shadows->integer < 2 || r_noShadowPyramids->integer) return CUBESIDES_ALL_FACES;
  const float s = light->sphereRadius;
  // a far plane at or inside the near plane at 1 makes no frustum
  if (!(s > 1)) return CUBESIDES_ALL_FACES;

  matrix_t projection;
  memset(projection, 0, sizeof(projection));
  // A 90 degree projection with near plane 1 and far plane s, so that six of them fill the space
  // around the light. For s = 101 the depth terms are -102 / 100 = -1.02 and -202 / 100 = -2.02;
  // the divisor s - 1 is why s must be above 1.
  projection[0] = projection[5] = 1;
  projection[10] = -(s + 1) / (s - 1);
  projection[14] = -2 * s / (s - 1);
  projection[11] = -1;

  byte bits = 0;
  for (int i = 0; i < 6; i++) {
    matrix_t rotation, transform, inverse, view, mvp;
    MatrixFromAngles(rotation, cubeFaceAngles[i][0], cubeFaceAngles[i][1], 0);
    // The faces are placed at light->origin, the point that R_SetupLightOrigin computed, and not
    // at l.origin.
    MatrixSetupTransformFromRotation(transform, rotation, light->origin);
    MatrixAffineInverse(transform, inverse);
    MatrixMultiply(brenthToOpenGLMatrix, inverse, view);
    MatrixMultiply(projection, view, mvp);
    frustum_t frustum;
    R_SetupFrustum2(frustum, mvp);
    brboolean anyClip = brfalse, out = brfalse;
    for (int j = 0; j < FRUSTUM_PLANES && !out; j++) {
      const int side = BoxOnPlaneSide(worldBounds[0], worldBounds[1], &frustum[j]);
      if (side == 2) out = brtrue;
      else if (side == 3) anyClip = brtrue;
    }
    if (out) {
      tr.pc.c_pyramid_cull_ent_out++;
      continue;
    }
    bits |= (byte)(1 << i);
    if (anyClip)
      tr.pc.c_pyramid_cull_ent_clip++;
    else
      tr.pc.c_pyramid_cull_ent_in++;
  }
  tr.pc.c_pyramidTests++;
  return bits;
}

// ---- interactions

static brboolean R_MaterialInteracts(const shader_t *shader) {
  // A null material is accepted, which the surfaceless record of deferred shading relies on.
  // Otherwise sky is excluded, and a surface must either take light or cast a shadow.
  return (brboolean)(!shader || (!shader->isSky && (shader->interactLight || !shader->noShadows)));
}

// Appends one record to the frame array and to the light's chain. It copies the light's scissor,
// depth range and query flag, so those must be set before, and it takes the entity from
// tr.currentEntity, which the caller must have set. A false result means that nothing was added.
brboolean R_AddLightInteraction(trRefLight_t *light, surfaceType_t *surface, shader_t *surfaceShader,
                                byte cubeSideBits, interactionType_t iaType) {
  if (!R_MaterialInteracts(surfaceShader)) return brfalse;
  if (tr.refdef.numInteractions >= MAX_INTERACTIONS || light->numInteractions >= MAX_LIGHT_INTERACTIONS) {
    if (interactionsFullFrame != tr.frameCount)
      ri.Printf(PRINT_DEVELOPER, "WARNING: R_AddLightInteraction: interaction array full\n");
    interactionsFullFrame = tr.frameCount;
    return brfalse;
  }
  interaction_t *ia = &tr.refdef.interactions[tr.refdef.numInteractions++];

  // The first record of a view starts the chain and later ones are linked behind the last. A zero
  // count also starts afresh, so a leftover pointer from an earlier view is not followed.
  if (!light->firstInteraction || !light->numInteractions) light->firstInteraction = ia;
  else if (light->lastInteraction) light->lastInteraction->next = ia;
  light->lastInteraction = ia;
  light->numInteractions++;
  if (iaType == IA_SHADOWONLY) light->numShadowOnlyInteractions++;
  else if (iaType == IA_LIGHTONLY) light->numLightOnlyInteractions++;

  memset(ia, 0, sizeof(*ia));
  ia->type = iaType;
  ia->light = light;
  ia->entity = tr.currentEntity;
  ia->surface = surface;
  ia->surfaceShader = surfaceShader;
  ia->cubeSideBits = cubeSideBits;
  const int *c = light->scissor.coords;
  ia->scissorX = (int16_t)c[0];
  ia->scissorY = (int16_t)c[1];
  ia->scissorWidth = (int16_t)(c[2] - c[0]);
  ia->scissorHeight = (int16_t)(c[3] - c[1]);
  ia->depthNear = light->depthNear;
  ia->depthFar = light->depthFar;
  ia->noDepthBoundsTest = light->noDepthBoundsTest;
  if (glConfig2.occlusionQueryAvailable) ia->noOcclusionQueries = light->noOcclusionQueries;
  if (light->isStatic)
    tr.pc.c_slightInteractions++;
  else
    tr.pc.c_dlightInteractions++;
  return brtrue;
}

// Groups records by material, then by entity with the world first, so that equal states are drawn
// together. Addresses are compared as integers because ordering pointers to unrelated objects with
// < has no guaranteed result.
int InteractionCompare(const void *a, const void *b) {
  const interaction_t *x = (const interaction_t *)a, *y = (const interaction_t *)b;
  if (x->surfaceShader != y->surfaceShader) return (uintptr_t)x->surfaceShader < (uintptr_t)y->surfaceShader ? -1 : 1;
  if (x->entity != y->entity) {
    if (x->entity == &tr.worldEntity) return -1;
    if (y->entity == &tr.worldEntity) return 1;
    return (uintptr_t)x->entity < (uintptr_t)y->entity ? -1 : 1;
  }
  return 0;
}

// The light's records are consecutive in the frame array (the writer
// never wraps), so they sort in place and are chained again in order.
void R_SortInteractions(trRefLight_t *light) {
  if (r_noInteractionSort->integer || !light->numInteractions || light->noSort || !light->firstInteraction) return;
  interaction_t *first = light->firstInteraction;
  const int n = light->numInteractions;
  qsort(first, n, sizeof(interaction_t), InteractionCompare);
  // Sorting moved whole records, including their next pointers, so the old links no longer match
  // the array order and each one is written again.
  for (int i = 0; i < n - 1; i++) first[i].next = &first[i + 1];
  first[n - 1].next = nullptr;
  light->lastInteraction = &first[n - 1];
}

// World bounds of an entity's local box from its own axes and origin: a
// culled entity never had them computed by the view.
static void R_EntityBoxToWorld(const trRefEntity_t *ent, vec3_t local[2], vec3_t world[2]) {
  ClearBounds(world[0], world[1]);
  for (int i = 0; i < 8; i++) {
    vec3_t p;
    VectorCopy(ent->e.origin, p);
    // Adds each local coordinate along the entity's matching axis, starting at its origin. For an
    // unrotated entity at x = 100 with local x from -16 to 16, the world box spans 84 to 116.
    for (int k = 0; k < 3; k++) VectorMA(p, local[(i >> k) & 1][k], ent->e.axis[k], p);
    AddPointToBounds(p, world[0], world[1]);
  }
}

void R_AddBrushModelInteractions(trRefEntity_t *ent, trRefLight_t *light) {
  const model_t *model = R_GetModelByHandle(ent->e.hModel);
  bspModel_t *bmodel = model ? model->bsp : nullptr;
  if (!bmodel) return;

  interactionType_t iaType = IA_DEFAULT;
  // An entity outside the view can still throw a shadow into it, so it is kept as shadow-only when
  // shadow mapping is on and the light casts shadows. Otherwise it has nothing to add.
  if (ent->cull == CULL_OUT) {
    if (r_shadows->integer < 2 || light->l.noShadows) return;
    iaType = IA_SHADOWONLY;
  }
  vec3_t local[2];
  VectorCopy(bmodel->bounds[0], local[0]);
  VectorCopy(bmodel->bounds[1], local[1]);
  R_EntityBoxToWorld(ent, local, ent->worldBounds);

  // The plain box overlap is cheap and comes first; the light's frustum then rejects boxes that
  // lie within its world bounds but outside its real volume.
  if (!BoundsIntersect(ent->worldBounds[0], ent->worldBounds[1], light->worldBounds[0], light->worldBounds[1]) ||
      (!r_noLightFrustums->integer && R_CullLightWorldBounds(light, ent->worldBounds) == CULL_OUT)) {
    tr.pc.c_dlightSurfacesCulled += bmodel->numSurfaces;
    return;
  }
  const byte cubeSideBits = R_CalcLightCubeSideBits(light, ent->worldBounds);
  // When the model has its surfaces built as VBO meshes, those stand in for the single surfaces,
  // so only one of the two loops runs and nothing is added twice.
  if (r_vboModels->integer && bmodel->numVBOSurfaces > 0 && bmodel->vboSurfaces) {
    for (int i = 0; i < bmodel->numVBOSurfaces; i++) {
      srfVBOMesh_t *mesh = bmodel->vboSurfaces[i];
      if (!mesh || !R_MaterialInteracts(mesh->shader)) continue;
      R_AddLightInteraction(light, &mesh->surfaceType, mesh->shader, cubeSideBits, iaType);
      tr.pc.c_dlightSurfaces++;
    }
    return;
  }
  for (int i = 0; i < bmodel->numSurfaces; i++) {
    bspSurface_t *surf = &bmodel->firstSurface[i];
    if (!R_MaterialInteracts(surf->shader)) continue;
    R_AddLightInteraction(light, surf->data, surf->shader, cubeSideBits, iaType);
    tr.pc.c_dlightSurfaces++;
  }
}

// ---- the per-view passes

// Placement, projection and local bounds of a dynamic light.
static void R_SetupDynamicLight(trRefLight_t *light) {
  // The order matters: origin and view read transformMatrix, and the local bounds of a projective
  // light read the planes that its projection set-up leaves behind.
  MatrixSetupTransformFromQuat(light->transformMatrix, light->l.rotation, light->l.origin);
  R_SetupLightOrigin(light);
  R_SetupLightView(light);
  R_SetupLightProjection(light);
  R_SetupLightLocalBounds(light);
}

// Widens the view's visBounds by each light that passes the view's box test.
// R_AddLightInteractions drops dynamic lights outside these bounds, so for a given view this pass
// belongs before it. A static light's world bounds are used as they stand, while a dynamic light's
// are computed here.
void R_AddLightBoundsToVisBounds(void) {
  for (int i = 0; i < tr.refdef.numLights; i++) {
    trRefLight_t *light = &tr.refdef.lights[i];
    tr.currentLight = light;
    if (!R_LightTakesPart(light)) continue;
    R_RotateLightForViewParms(light, &tr.viewParms, &tr.orientation);
    if (light->isStatic) {
      if (!R_StaticLightVisible(light)) continue;
      if (R_CullLocalBox(light->localBounds) == CULL_OUT) continue;
    } else {
      R_SetupDynamicLight(light);
      if (R_CullLocalBox(light->localBounds) == CULL_OUT) continue;
      R_SetupLightWorldBounds(light);
    }
    AddPointToBounds(light->worldBounds[0], tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
    AddPointToBounds(light->worldBounds[1], tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
  }
}

// The light against the view's box test, with its counters.
static cullResult_t R_CullLightBox(trRefLight_t *light) {
  const cullResult_t cull = R_CullLocalBox(light->localBounds);
  switch (cull) {
    case CULL_IN: tr.pc.c_box_cull_light_in++; break;
    case CULL_CLIP: tr.pc.c_box_cull_light_clip++; break;
    default: tr.pc.c_box_cull_light_out++; break;
  }
  // The outcome is kept on the light as well as returned, so a caller that skips a culled light
  // need not set the field itself.
  light->cull = cull;
  return cull;
}

void R_AddLightInteractions(void) {
  for (int i = 0; i < tr.refdef.numLights; i++) {
    trRefLight_t *light = &tr.refdef.lights[i];
    tr.currentLight = light;
    if (!R_LightTakesPart(light)) {
      light->cull = CULL_OUT;
      continue;
    }
    R_RotateLightForViewParms(light, &tr.viewParms, &tr.orientation);

    if (light->isStatic) {
      if (!R_StaticLightVisible(light)) {
        tr.pc.c_pvs_cull_light_out++;
        light->cull = CULL_OUT;
        continue;
      }
      if (R_CullLightBox(light) == CULL_OUT) continue;
    } else {
      R_SetupDynamicLight(light);
      if (R_CullLightBox(light) == CULL_OUT) continue;
      // Both steps use the placement made by R_SetupDynamicLight, and they wait until the box test
      // has passed so that culled lights do not pay for them.
      R_SetupLightWorldBounds(light);
      R_SetupLightFrustum(light);
      if (!BoundsIntersect(light->worldBounds[0], light->worldBounds[1], tr.viewParms.visBounds[0],
                           tr.viewParms.visBounds[1])) {
        light->cull = CULL_OUT;
        continue;
      }
    }

    // These four come before any interaction is added, since each record copies the light's
    // scissor and depth values as they are at that moment.
    R_SetupLightScissor(light);
    R_SetupLightDepthBounds(light);
    R_SetupLightLOD(light);
    R_SetupLightShader(light);
    // The same light may have been handled in an earlier view, so its chain and counts start over.
    // That view's records stay in the frame array untouched.
    light->firstInteraction = light->lastInteraction = nullptr;
    light->numInteractions = light->numShadowOnlyInteractions = light->numLightOnlyInteractions = 0;
    light->noSort = brfalse;

    if (r_deferredShading->integer && r_shadows->integer < 2) {
      // one record without surface stands for the whole light volume
      R_AddLightInteraction(light, nullptr, nullptr, CUBESIDES_ALL_FACES, IA_DEFAULT);
    } else {
      if (light->isStatic)
        R_AddPrecachedWorldInteractions(light);
      else
        R_AddWorldInteractions(light);
      R_AddEntityInteractions(light);
    }

    // A light with only shadow-casting records has no surface to light in this view, so drawing
    // its shadows would have no effect and it is dropped.
    if (light->numInteractions && light->numInteractions != light->numShadowOnlyInteractions) {
      R_SortInteractions(light);
      if (light->isStatic)
        tr.pc.c_slights++;
      else
        tr.pc.c_dlights++;
    } else {
      // the light's records were the last ones added: give them back
      tr.refdef.numInteractions -= light->numInteractions;
      // With 120 records in the frame and 5 shadow-only ones from this light, the count returns to
      // 115 and the next light reuses those slots. The chain must be cleared with it, as its
      // pointers would otherwise lead into another light's records.
      light->firstInteraction = light->lastInteraction = nullptr;
      light->numInteractions = light->numShadowOnlyInteractions = light->numLightOnlyInteractions = 0;
      light->cull = CULL_OUT;
    }
  }
}
