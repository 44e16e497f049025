// tr_occlusion_queries.cpp: the back end's occlusion query passes for the
// scene's entities and for the lights that have interactions in the view.
// Once the opaque depth is in the depth buffer, each candidate's simple
// volume (an entity's oriented box, a light's volume) is drawn inside a
// samples-passed query without depth writes; candidates are sorted near to
// far and tested in shared batches, a visible batch is tested again member
// by member. The results are sample counts left in the entity, light and
// interaction records for the surface walk and the light passes.
// Owns nothing beyond one pass: the pool's used-name counter and three work
// lists whose heap cells are all freed before the pass returns. Never
// touches the world's node queries (tr_occlusion.cpp). Main thread only;
// waits for the GPU (glFinish and polling), without a timeout.
#include "tr_local.h"
#include "gl_shader.h"

// ---- constants
#define OQ_LIST_START 1000         // room the candidate list starts with
#define OQ_BIG_BATCH 50            // batch size while many candidates remain
#define OQ_SMALL_BATCH 10          // batch size for the last ones
#define OQ_SMALL_BATCHES_FROM 100  // remaining candidates from which small batches are used
#define OQ_SPEEDS_TIMING 8         // the r_speeds value that times the passes
#define OQ_BOX_ON_BOTH_SIDES 3     // BoxOnPlaneSide: the box crosses the plane
#define OQ_UNKNOWN_LIGHT -1        // a light outside the world's array (or no world)

static const vec4_t kConstantColor = {1, 0, 0, 0.05f};  // where no colour array is enabled
static const vec4_t kEntityColor = {0, 0, 1, 1};
static const vec4_t kLightColor = {0, 0, 0, 1};
static const vec4_t kWhite = {1, 1, 1, 1};
static const vec4_t kCyan = {0, 1, 1, 1};
static const vec4_t kRed = {1, 0, 0, 1};
static const vec4_t kGreen = {0, 1, 0, 1};

// ---- small rules

static bool OQ_QueriesUsable(void) {
  return glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA &&
         !(backEnd.refdef.rdflags & RDF_NOWORLDMODEL);
}

static bool OQ_Timing(void) { return r_speeds->integer == OQ_SPEEDS_TIMING; }

static bool OQ_Visible(uint32_t samples) { return (long long)samples > (long long)r_chcVisibilityThreshold->integer; }

// A query that got no name counts as just visible, so that a busy scene
// that runs out of names keeps drawing what it could not test.
static uint32_t OQ_UntestedSamples(void) {
  const int threshold = r_chcVisibilityThreshold->integer;
  return threshold < 0 ? 1u : (uint32_t)threshold + 1u;
}

// A name from the pool, or 0 once all but the last are handed out.
static uint32_t OQ_TakeQueryObject(void) {
  if (tr.numUsedOcclusionQueryObjects >= MAX_OCCLUSION_QUERIES - 1) return 0;
  return tr.occlusionQueryObjects[tr.numUsedOcclusionQueryObjects++];
}

static void OQ_LoadWorldOrientation(void) {
  backEnd.orientation = backEnd.viewParms.world;
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
}

static void OQ_UploadModelViewProjection(void) {
  gl_genericShader->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
}

static void OQ_ClearBatch(void) {
  tess.multiDrawPrimitives = 0;
  tess.numVertexes = 0;
  tess.numIndexes = 0;
}

// ---- test volumes

static void RenderEntityOcclusionVolume(trRefEntity_t *entity) {
  GL_CheckErrors();
  const vec3_t *bounds = entity->localBounds;
  vec3_t halfAxes[3], mid, centre;
  for (int k = 0; k < 3; k++) {
    const float size = fabsf(bounds[0][k]) + fabsf(bounds[1][k]);
    VectorScale(entity->e.axis[k], 0.5f * size, halfAxes[k]);
    mid[k] = 0.5f * (bounds[0][k] + bounds[1][k]);
  }
  matrix_t rotation;
  MatrixFromVectorsFLU(rotation, entity->e.axis[0], entity->e.axis[1], entity->e.axis[2]);
  VectorCopy(mid, centre);
  MatrixTransformNormal2(rotation, centre);
  VectorAdd(centre, entity->e.origin, centre);

  orientationr_t *o = &backEnd.orientation;
  MatrixSetupTransformFromVectorsFLU(o->transformMatrix, halfAxes[0], halfAxes[1], halfAxes[2], centre);
  MatrixAffineInverse(o->transformMatrix, o->viewMatrix);
  MatrixMultiply(backEnd.viewParms.world.viewMatrix, o->transformMatrix, o->modelViewMatrix);
  GL_LoadModelViewMatrix(o->modelViewMatrix);
  OQ_UploadModelViewProjection();

  R_BindVBO(tr.unitCubeVBO);
  R_BindIBO(tr.unitCubeIBO);
  GL_VertexAttribsState(ATTR_POSITION);
  tess.multiDrawPrimitives = 0;
  tess.numVertexes = tr.unitCubeVBO->vertexesNum;
  tess.numIndexes = tr.unitCubeIBO->indexesNum;
  Tess_DrawElements();
  OQ_ClearBatch();
  GL_CheckErrors();
}

static void OQ_QuadStamp(const vec3_t a, const vec3_t b, const vec3_t c, const vec3_t d, const vec4_t color) {
  vec4_t quad[4];
  const float *corners[4] = {a, b, c, d};
  for (int i = 0; i < 4; i++) {
    VectorCopy(corners[i], quad[i]);
    quad[i][3] = 1;
  }
  Tess_AddQuadStamp2(quad, color);
}

// The projected light's volume in its own space: a pyramid from the apex,
// or a truncated one when the light starts away from its origin.
static void OQ_AddProjectedVolume(const trRefLight_t *light) {
  const vec4_t *f = light->localFrustum;
  vec3_t far[4];
  PlanesGetIntersectionPoint(f[FRUSTUM_LEFT], f[FRUSTUM_TOP], f[FRUSTUM_FAR], far[0]);
  PlanesGetIntersectionPoint(f[FRUSTUM_RIGHT], f[FRUSTUM_TOP], f[FRUSTUM_FAR], far[1]);
  PlanesGetIntersectionPoint(f[FRUSTUM_RIGHT], f[FRUSTUM_BOTTOM], f[FRUSTUM_FAR], far[2]);
  PlanesGetIntersectionPoint(f[FRUSTUM_LEFT], f[FRUSTUM_BOTTOM], f[FRUSTUM_FAR], far[3]);

  if (VectorCompare(light->l.projStart, vec3_origin)) {
    vec3_t apex;
    PlanesGetIntersectionPoint(f[FRUSTUM_LEFT], f[FRUSTUM_RIGHT], f[FRUSTUM_TOP], apex);
    for (int i = 0; i < 4; i++) {
      const float *corners[3] = {far[i], far[(i + 1) & 3], apex};
      for (const float *p : corners) {
        VectorCopy(p, tess.xyz[tess.numVertexes]);
        tess.xyz[tess.numVertexes][3] = 1;
        Vector4Copy(kCyan, tess.colors[tess.numVertexes]);
        tess.indexes[tess.numIndexes++] = tess.numVertexes++;
      }
    }
    OQ_QuadStamp(far[3], far[2], far[1], far[0], kRed);
    return;
  }

  vec3_t nearCorner[4];
  PlanesGetIntersectionPoint(f[FRUSTUM_LEFT], f[FRUSTUM_TOP], f[FRUSTUM_NEAR], nearCorner[0]);
  PlanesGetIntersectionPoint(f[FRUSTUM_RIGHT], f[FRUSTUM_TOP], f[FRUSTUM_NEAR], nearCorner[1]);
  PlanesGetIntersectionPoint(f[FRUSTUM_RIGHT], f[FRUSTUM_BOTTOM], f[FRUSTUM_NEAR], nearCorner[2]);
  PlanesGetIntersectionPoint(f[FRUSTUM_LEFT], f[FRUSTUM_BOTTOM], f[FRUSTUM_NEAR], nearCorner[3]);
  for (int i = 0; i < 4; i++)
    OQ_QuadStamp(nearCorner[i], far[i], far[(i + 1) & 3], nearCorner[(i + 1) & 3], kCyan);
  OQ_QuadStamp(far[3], far[2], far[1], far[0], kRed);
  OQ_QuadStamp(nearCorner[0], nearCorner[1], nearCorner[2], nearCorner[3], kGreen);
}

static void RenderLightOcclusionVolume(trRefLight_t *light) {
  GL_CheckErrors();
  if (light->isStatic && light->frustumVBO && light->frustumIBO) {
    OQ_LoadWorldOrientation();
    OQ_UploadModelViewProjection();
    R_DrawLightFrustumMesh(light);
  } else {
    R_RotateLightForViewParms(light, &backEnd.viewParms, &backEnd.orientation);
    GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
    OQ_UploadModelViewProjection();
    OQ_ClearBatch();
    // the batch's own buffers, so that adding geometry flushes nothing
    R_BindVBO(tess.vbo);
    R_BindIBO(tess.ibo);
    bool drawn = true;
    switch (light->l.rlType) {
      case RL_OMNI: Tess_AddCube(vec3_origin, light->localBounds[0], light->localBounds[1], kWhite); break;
      case RL_PROJ: OQ_AddProjectedVolume(light); break;
      default: drawn = false; break;
    }
    if (drawn) {
      Tess_UpdateVBOs(ATTR_POSITION | ATTR_COLOR);
      Tess_DrawElements();
    }
  }
  OQ_ClearBatch();
  GL_CheckErrors();
}

// ---- what differs between the two passes

struct EntityQueries {
  typedef trRefEntity_t object_t;
  static constexpr const char *passMarker = "--- RB_RenderEntityOcclusionQueries ---\n";
  static constexpr const char *multiMarker = "--- IssueEntityMultiOcclusionQueries ---\n";
  static constexpr const char *singleMarker = "--- IssueEntityOcclusionQuery ---\n";
  static constexpr const char *resultMarker = "--- GetEntityOcclusionQueryResult ---\n";
  static const float *Origin(const object_t *e) { return e->e.origin; }
  static void Volume(object_t *e) { RenderEntityOcclusionVolume(e); }
  static void CountCulled(void) { backEnd.pc.c_occlusionQueriesEntitiesCulled++; }
  static void CheckIsQuery(const object_t *, uint32_t) {}
};

struct LightQueries {
  typedef trRefLight_t object_t;
  static constexpr const char *passMarker = "--- RB_RenderLightOcclusionQueries ---\n";
  static constexpr const char *multiMarker = "--- IssueLightMultiOcclusionQueries ---\n";
  static constexpr const char *singleMarker = "--- IssueLightOcclusionQuery ---\n";
  static constexpr const char *resultMarker = "--- GetLightOcclusionQueryResult ---\n";
  static const float *Origin(const object_t *l) { return l->l.origin; }
  static void Volume(object_t *l) { RenderLightOcclusionVolume(l); }
  static void CountCulled(void) { backEnd.pc.c_occlusionQueriesLightsCulled++; }
  // A dynamic light is not in the world's array: it is named -1.
  static int Index(const object_t *l) {
    const world_t *w = tr.world;
    if (!w || !w->lights || l < w->lights || l >= w->lights + w->numLights) return OQ_UNKNOWN_LIGHT;
    return (int)(l - w->lights);
  }
  static void CheckIsQuery(const object_t *l, uint32_t object) {
    if (glIsQuery(object) != GL_TRUE)
      ri.Error(ERR_FATAL, "IssueLightOcclusionQuery: light %i has no occlusion query object in slot %i: %i", Index(l),
               backEnd.viewParms.viewCount, (int)object);
  }
};

// ---- issuing

template <class K> static int OQ_Compare(const void *a, const void *b) {
  const float *origin = backEnd.viewParms.orientation.origin;
  vec3_t d;
  VectorSubtract(origin, K::Origin(*(const typename K::object_t *const *)a), d);
  const float da = DotProduct(d, d);
  VectorSubtract(origin, K::Origin(*(const typename K::object_t *const *)b), d);
  const float db = DotProduct(d, d);
  return da < db ? -1 : da > db ? 1 : 0;
}

// One query for the whole batch, led by its oldest (nearest) member; the
// other members move into the leader's list.
template <class K> static void OQ_IssueMultiQuery(link_t *multiQueue, link_t *individualQueue) {
  GLimp_LogComment(K::multiMarker);
  if (QueueEmpty(multiQueue)) return;
  typename K::object_t *leader = (typename K::object_t *)QueueFront(multiQueue)->data;
  leader->occlusionQueryObject = OQ_TakeQueryObject();
  if (leader->occlusionQueryObject) {
    GL_CheckErrors();
    glBeginQuery(GL_SAMPLES_PASSED, leader->occlusionQueryObject);
    GL_CheckErrors();
    for (link_t *l = multiQueue->prev; l != multiQueue; l = l->prev) K::Volume((typename K::object_t *)l->data);
    backEnd.pc.c_occlusionQueries++;
    backEnd.pc.c_occlusionQueriesMulti++;
    glEndQuery(GL_SAMPLES_PASSED);
    GL_CheckErrors();
  }
  QueueInit(&leader->multiQuery);
  DeQueue(multiQueue);
  while (!QueueEmpty(multiQueue)) EnQueue(&leader->multiQuery, DeQueue(multiQueue));
  EnQueue(individualQueue, leader);
}

template <class K>
static void OQ_IssueSingleQuery(link_t *queue, typename K::object_t *object, bool resetMultiQueryLink) {
  GLimp_LogComment(K::singleMarker);
  object->occlusionQueryObject = OQ_TakeQueryObject();
  EnQueue(queue, object);
  if (resetMultiQueryLink) QueueInit(&object->multiQuery);
  if (object->occlusionQueryObject) {
    GL_CheckErrors();
    glBeginQuery(GL_SAMPLES_PASSED, object->occlusionQueryObject);
    GL_CheckErrors();
    K::Volume(object);
    glEndQuery(GL_SAMPLES_PASSED);
    K::CheckIsQuery(object, object->occlusionQueryObject);
    backEnd.pc.c_occlusionQueries++;
  }
  GL_CheckErrors();
}

// Near to far, in batches of 50 while more than 100 remain, then of 10.
template <class K> static void OQ_IssueBatches(growList_t *candidates, link_t *invisibleQueue, link_t *queryQueue) {
  const int n = candidates->currentElements;
  if (n > 1) qsort(candidates->elements, (size_t)n, sizeof(void *), OQ_Compare<K>);
  for (int i = 0; i < n; i++) {
    EnQueue(invisibleQueue, Com_GrowListElement(candidates, i));
    const int batch = n - i > OQ_SMALL_BATCHES_FROM ? OQ_BIG_BATCH : OQ_SMALL_BATCH;
    if (invisibleQueue->numElements >= batch) OQ_IssueMultiQuery<K>(invisibleQueue, queryQueue);
  }
  Com_DestroyGrowList(candidates);
  OQ_IssueMultiQuery<K>(invisibleQueue, queryQueue);
}

// ---- results

static bool OQ_ResultAvailable(uint32_t object) {
  if (!object) return true;
  glFinish();
  GLint available = 0;
  glGetQueryObjectiv(object, GL_QUERY_RESULT_AVAILABLE, &available);
  return available != 0;
}

template <class K> static void OQ_GetResult(typename K::object_t *object) {
  GLimp_LogComment(K::resultMarker);
  uint32_t samples = OQ_UntestedSamples();
  if (object->occlusionQueryObject) {
    glFinish();
    GLint available = 0;
    while (!available) glGetQueryObjectiv(object->occlusionQueryObject, GL_QUERY_RESULT_AVAILABLE, &available);
    backEnd.pc.c_occlusionQueriesAvailable++;
    GLint result = 0;
    glGetQueryObjectiv(object->occlusionQueryObject, GL_QUERY_RESULT, &result);
    samples = result > 0 ? (uint32_t)result : 0u;
    GL_CheckErrors();
  }
  object->occlusionQuerySamples = samples;
  for (link_t *l = object->multiQuery.next; l != &object->multiQuery; l = l->next)
    ((typename K::object_t *)l->data)->occlusionQuerySamples = samples;
}

// Reads every result in issue order; a visible batch is tested again member
// by member, a hidden one spares those queries.
template <class K> static void OQ_ReadResults(link_t *queryQueue) {
  OQ_LoadWorldOrientation();
  while (!QueueEmpty(queryQueue)) {
    typename K::object_t *object = (typename K::object_t *)QueueFront(queryQueue)->data;
    if (!OQ_ResultAvailable(object->occlusionQueryObject)) continue;
    DeQueue(queryQueue);
    OQ_GetResult<K>(object);
    if (OQ_Visible(object->occlusionQuerySamples)) {
      if (QueueEmpty(&object->multiQuery)) continue;
      OQ_IssueSingleQuery<K>(queryQueue, object, false);
      while (!QueueEmpty(&object->multiQuery))
        OQ_IssueSingleQuery<K>(queryQueue, (typename K::object_t *)DeQueue(&object->multiQuery), true);
    } else {
      K::CountCulled();
      while (!QueueEmpty(&object->multiQuery)) {
        DeQueue(&object->multiQuery);
        K::CountCulled();
        backEnd.pc.c_occlusionQueriesSaved++;
      }
    }
  }
}

// ---- the passes

// The shared set-up; answers the start time of the pass.
static int OQ_BeginPass(const vec4_t color, colorGen_t colorGen, alphaGen_t alphaGen, link_t *queryQueue,
                        link_t *invisibleQueue, growList_t *candidates) {
  glVertexAttrib4f(ATTR_INDEX_COLOR, kConstantColor[0], kConstantColor[1], kConstantColor[2], kConstantColor[3]);
  int start = 0;
  if (OQ_Timing()) {
    glFinish();
    start = ri.Milliseconds();
  }
  GLShader_generic *generic = gl_genericShader;
  GLSL_BindPlainGeneric(generic);
  // every volume points the attributes into its own buffers once bound;
  // with none bound yet (a view before any batch) there is nothing to
  // point into, and pointing would be fatal
  if (glState.currentVBO) generic->SetRequiredVertexPointers();
  GL_Cull(CT_TWO_SIDED);
  GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
  generic->SetUniform_ColorModulate(colorGen, alphaGen);
  generic->SetUniform_Color(color);
  GL_SelectTexture(0);
  GL_Bind(tr.whiteImage);
  generic->SetUniform_ColorTextureMatrix(matrixIdentity);
  GL_State(r_showOcclusionQueries->integer ? GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE : GLS_COLORMASK_BITS);
  tr.numUsedOcclusionQueryObjects = 0;
  QueueInit(queryQueue);
  QueueInit(invisibleQueue);
  Com_InitGrowList(candidates, OQ_LIST_START);
  return start;
}

// Answers the time the closing step took as the new start.
static int OQ_EndPass(int start) {
  int now = start;
  if (OQ_Timing()) {
    glFinish();
    now = ri.Milliseconds();
    backEnd.pc.c_occlusionQueriesResponseTime = now - start;
  }
  OQ_LoadWorldOrientation();
  GL_State(GLS_DEPTHMASK_TRUE);
  return now;
}

void RB_RenderEntityOcclusionQueries(void) {
  GLimp_LogComment(EntityQueries::passMarker);
  GL_CheckErrors();
  if (!OQ_QueriesUsable()) return;

  link_t queryQueue, invisibleQueue;
  growList_t candidates;
  const int start = OQ_BeginPass(kEntityColor, CGEN_CONST, AGEN_CONST, &queryQueue, &invisibleQueue, &candidates);

  const trRefdef_t *refdef = &backEnd.refdef;
  const cplane_t *nearPlane = &backEnd.viewParms.frustums[0][FRUSTUM_NEAR];
  for (int i = 0; i < refdef->numEntities && refdef->entities; i++) {
    trRefEntity_t *entity = &refdef->entities[i];
    if ((entity->e.renderfx & RF_THIRD_PERSON) && !backEnd.viewParms.isPortal) continue;
    if (entity->cull == CULL_OUT) continue;
    backEnd.currentEntity = entity;
    entity->occlusionQuerySamples = 1;
    entity->noOcclusionQueries = brfalse;
    // a box through the near plane may be clipped away while the entity
    // is plainly in view: such an entity is drawn untested
    if (BoxOnPlaneSide(entity->worldBounds[0], entity->worldBounds[1], nearPlane) == OQ_BOX_ON_BOTH_SIDES) {
      entity->noOcclusionQueries = brtrue;
      continue;
    }
    Com_AddToGrowList(&candidates, entity);
  }

  OQ_IssueBatches<EntityQueries>(&candidates, &invisibleQueue, &queryQueue);
  OQ_ReadResults<EntityQueries>(&queryQueue);
  OQ_EndPass(start);
  GL_CheckErrors();
}

// Every interaction of a light carries the light's verdict.
static void OQ_PassResultsToInteractions(void) {
  const int num = backEnd.viewParms.numInteractions;
  interaction_t *const all = backEnd.viewParms.interactions;
  if (!all || num <= 0) return;
  interaction_t *const end = all + num;
  interaction_t *first = all;
  while (first < end) {
    interaction_t *last = first;
    for (int steps = 1; last->next && steps < num; steps++) last = last->next;
    const bool visible =
        last->noOcclusionQueries || !first->light || OQ_Visible(first->light->occlusionQuerySamples);
    int steps = 0;
    for (interaction_t *ia = first; ia && steps < num; ia = ia->next, steps++) {
      ia->occlusionQuerySamples = visible ? 1 : 0;
      if (!visible) backEnd.pc.c_occlusionQueriesInteractionsCulled++;
    }
    // the next light's interactions follow in the array
    if (last < all || last >= end) break;
    first = last + 1;
  }
}

void RB_RenderLightOcclusionQueries(void) {
  GLimp_LogComment(LightQueries::passMarker);
  GL_CheckErrors();
  if (!OQ_QueriesUsable() || !r_dynamicLightOcclusionCulling->integer) return;

  link_t queryQueue, invisibleQueue;
  growList_t candidates;
  const int start = OQ_BeginPass(kLightColor, CGEN_VERTEX, AGEN_VERTEX, &queryQueue, &invisibleQueue, &candidates);

  const int num = backEnd.viewParms.numInteractions;
  interaction_t *const all = backEnd.viewParms.interactions;
  interaction_t *ia = num > 0 ? all : nullptr;
  for (int visited = 0; ia && visited < num; visited++) {
    backEnd.currentLight = ia->light;
    ia->occlusionQuerySamples = 1;
    if (ia->next) {
      ia = ia->next;
      continue;
    }
    // the light's last interaction decides whether it is tested
    if (!ia->noOcclusionQueries && ia->light) Com_AddToGrowList(&candidates, ia->light);
    ia = ia >= all && ia + 1 < all + num ? ia + 1 : nullptr;
  }

  OQ_IssueBatches<LightQueries>(&candidates, &invisibleQueue, &queryQueue);
  OQ_ReadResults<LightQueries>(&queryQueue);
  const int fetchStart = OQ_EndPass(start);

  OQ_PassResultsToInteractions();
  if (OQ_Timing()) {
    glFinish();
    backEnd.pc.c_occlusionQueriesFetchTime = ri.Milliseconds() - fetchStart;
  }
  GL_CheckErrors();
}
