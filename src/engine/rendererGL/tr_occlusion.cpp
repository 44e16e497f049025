// tr_occlusion.cpp: coherent hierarchical occlusion culling of the world:
// node boxes are drawn invisibly inside hardware occlusion queries, and only
// nodes whose boxes pass (or that were seen in the last frames) are walked
// further. Replaces the plain tree walk when the driver's queries are usable
// and r_dynamicBspOcclusionCulling asks for it.
// Owns the four work queues of one traversal (freed before it returns) and
// the GL query layer; the per-node state lives in the world's nodes, one
// slot per view of a scene. Main thread only; waits on query results when
// nothing else is left to do.
#include "tr_local.h"
#include "gl_shader.h"

// R_CoherentHierachicalCulling walks the node tree from the root in queue order and mixes the walk
// with the reading of query answers, so that the GPU's delay is filled with work. R_VisitNode
// decides from a node's past state whether to descend, query or batch it; R_HandleQueryResult
// turns a sample count into descent, a finer test or a hidden mark. Both leave their verdicts in
// the node's slot for the view, stamped with tr.frameCount. R_BuildNodeTraversalStack runs last
// and turns those marks into the node stack and the surfaces to draw. GL is reached through a
// replaceable function table.
#define OCCLUSION_MODE_CHC 1  // r_dynamicBspOcclusionCulling 1; 2 and above the simpler mode
// Twice 0x7fff, so the quotient in R_RandomVisibleLimit runs from 0 to 0.5 and the whole factor
// from 0.5 to 1.
#define RANDOM_LIMIT_DIVISOR 65534.0f

// ---- the GL query layer

// Through the state cache, so that the mirror stays true for the back end.
static void RGL_Setup(void) {
  if (r_speeds->integer) glFinish();
  const viewParms_t *vp = &tr.viewParms;
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Cull(CT_TWO_SIDED);  // boxes are tested from inside and outside alike
  if (r_logFile->integer) {
    // the tested boxes become visible, added up in the colour buffer
    GL_ClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
  } else {
    // Colour writes are masked and the depth write bit is left out: the boxes only count samples
    // and cannot hide one another or the scene.
    GL_State(GLS_COLORMASK_BITS);
  }
}

static void RGL_Finish(void) {
  GL_State(GLS_DEPTHMASK_TRUE);
  // The traversal reads the clock after this, so the GPU's work on the boxes falls inside the
  // measured time.
  if (r_speeds->integer) glFinish();
}

static brboolean RGL_IsQuery(uint32_t object) { return (brboolean)(glIsQuery(object) == GL_TRUE); }

static void RGL_Begin(uint32_t object) {
  glBeginQuery(GL_SAMPLES_PASSED, object);
  GL_CheckErrors();
}

static void RGL_End(void) {
  glEndQuery(GL_SAMPLES_PASSED);
  GL_CheckErrors();
}

// Polls without blocking; RGL_Result on an unfinished query would hold the CPU until the count is
// there.
static brboolean RGL_ResultAvailable(uint32_t object) {
  GLint available = 0;
  glGetQueryObjectiv(object, GL_QUERY_RESULT_AVAILABLE, &available);
  return (brboolean)(available != 0);
}

static int RGL_Result(uint32_t object) {
  GLint samples = 0;
  glGetQueryObjectiv(object, GL_QUERY_RESULT, &samples);
  return samples;
}

// A node's box mesh from its own buffers, positions only, in the view's
// world space; the colour shows only where the boxes are made visible.
void R_DrawNodeVolume(bspNode_t *node, const float *color) {
  GLShader_generic *generic = gl_genericShader;
  // With no shader or buffers nothing is drawn, and a query around the call then counts 0 samples.
  if (!generic || !node->volumeVBO || !node->volumeIBO) return;
  GLSL_BindPlainGeneric(generic);
  generic->SetUniform_ColorModulate(CGEN_CUSTOM_RGB, AGEN_CUSTOM);
  generic->SetUniform_Color(color ? color : colorWhite);
  GL_SelectTexture(0);
  GL_Bind(tr.whiteImage);
  generic->SetUniform_ColorTextureMatrix(matrixIdentity);
  GL_LoadProjectionMatrix(tr.viewParms.projectionMatrix);
  GL_LoadModelViewMatrix(tr.viewParms.world.modelViewMatrix);
  generic->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
  R_DrawNodeMesh(node);
}

// The caller sets shader and matrices first and clears the tess counts afterwards, as
// RenderLightOcclusionVolume does; they are left set here.
void R_DrawLightFrustumMesh(const trRefLight_t *light) {
  R_BindVBO(light->frustumVBO);
  R_BindIBO(light->frustumIBO);
  GL_VertexAttribsState(ATTR_POSITION);
  tess.numVertexes = light->frustumVerts;
  tess.numIndexes = light->frustumIndexes;
  Tess_DrawElements();
}

// Borrows the tess counters for one draw from the node's own buffers and zeroes them again, so the
// next batch does not start with the node's counts.
void R_DrawNodeMesh(const bspNode_t *node) {
  R_BindVBO(node->volumeVBO);
  R_BindIBO(node->volumeIBO);
  GL_VertexAttribsState(ATTR_POSITION);
  tess.multiDrawPrimitives = 0;
  tess.numVertexes = node->volumeVerts;
  tess.numIndexes = node->volumeIndexes;
  Tess_DrawElements();
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

static void RGL_DrawBox(bspNode_t *node, const float *color) { R_DrawNodeVolume(node, color); }

static const occlusionQueryLayer_t glQueryLayer = {RGL_Setup,  RGL_Finish,          RGL_IsQuery, RGL_Begin,
                                                   RGL_DrawBox, RGL_End, RGL_ResultAvailable, RGL_Result};
static const occlusionQueryLayer_t *queryLayer = &glQueryLayer;

// Null brings the GL layer back. Only the pointer is kept, so the table must outlive its use.
void R_SetOcclusionQueryLayer(const occlusionQueryLayer_t *layer) { queryLayer = layer ? layer : &glQueryLayer; }

brboolean R_OcclusionCullingUsable(void) {
  return (brboolean)(glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA &&
                     r_dynamicBspOcclusionCulling->integer);
}

// ---- queues: first in, first out; every cell is the queue's own

static void R_QueueInit(link_t *q) { R_ListInit(q); }

// New cells go in right after the head, so the oldest sits at q->prev. Pushing A, B, C gives head,
// C, B, A, and R_QueuePop takes A. The cell is separate from the node, so one node can stand in
// several queues.
static void R_QueuePush(link_t *q, bspNode_t *node) {
  link_t *cell = (link_t *)malloc(sizeof(link_t));
  if (!cell) ri.Error(ERR_FATAL, "R_CoherentHierachicalCulling: out of memory");
  cell->data = node;
  cell->prev = q;
  cell->next = q->next;
  q->next->prev = cell;
  q->next = cell;
  q->numElements++;
}

static inline brboolean R_QueueEmpty(const link_t *q) { return (brboolean)(q->next == q); }

// The queue must not be empty: q->prev would then be the head itself, which holds no node. The
// same goes for R_QueuePop, which would also free the head.
static inline bspNode_t *R_QueueOldest(const link_t *q) { return (bspNode_t *)q->prev->data; }

static bspNode_t *R_QueuePop(link_t *q) {
  link_t *cell = q->prev;
  bspNode_t *node = (bspNode_t *)cell->data;
  cell->prev->next = cell->next;
  cell->next->prev = cell->prev;
  q->numElements--;
  free(cell);
  return node;
}

static void R_QueueClear(link_t *q) {
  while (!R_QueueEmpty(q)) R_QueuePop(q);
}

// The loader leaves a node's multi-query head zeroed: make it an empty list.
static link_t *R_MultiQuery(bspNode_t *node) {
  if (!node->multiQuery.next) R_QueueInit(&node->multiQuery);
  return &node->multiQuery;
}

// ---- the traversal

typedef struct {
  int slot;  // the view's slot in the nodes' per-view state
  int mode;
  // a box counts as visible only with more samples than this
  int threshold;
  int maxVisibleFrames;
  // previously invisible nodes gathered before they share a query
  int batchSize;
  brboolean ignoreLeaves;
  brboolean log;
} chcParms_t;

static long R_NodeNumber(const bspNode_t *node) { return (long)(node - tr.world->nodes); }

static void R_ChcLog(const chcParms_t *p, const char *fmt, ...) BR_PRINTF(2, 3);
static void R_ChcLog(const chcParms_t *p, const char *fmt, ...) {
  if (!p->log) return;
  char text[256];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  GLimp_LogComment(text);
}

static inline brboolean R_IsLeaf(const bspNode_t *node) { return (brboolean)(node->contents != NODE_CONTENTS_INNER); }

// Spreads the re-queries of visible leaves over several frames.
static int R_RandomVisibleLimit(int m) {
  // With m = 10 a draw gives 5 to 10: a random part of 0 gives 5, one of 16384 gives 8, one of
  // 32767 gives 10. A first result below m is drawn once more and the second stands, which favours
  // the upper end.
  int limit = (int)ceilf(m * (0.5f + (rand() & 0x7fff) / RANDOM_LIMIT_DIVISOR));
  if (limit < m) limit = (int)ceilf(m * (0.5f + (rand() & 0x7fff) / RANDOM_LIMIT_DIVISOR));
  return limit;
}

// Leaves have nothing to push. The children go in by index, not by their distance from the viewer,
// and come out again first in, first out.
static void R_TraverseNode(const chcParms_t *p, link_t *distanceQueue, bspNode_t *node) {
  if (R_IsLeaf(node)) return;
  for (int i = 0; i < 2; i++) {
    R_ChcLog(p, "distance-queue <-- node %li\n", R_NodeNumber(node->children[i]));
    R_QueuePush(distanceQueue, node->children[i]);
  }
}

// resetMultiQueryLink drops members left in the node's list by an earlier batch.
// R_HandleQueryResult passes false for a batch owner, whose list it still has to drain.
static void R_IssueOcclusionQuery(const chcParms_t *p, link_t *queue, bspNode_t *node, brboolean resetMultiQueryLink) {
  R_QueuePush(queue, node);
  if (resetMultiQueryLink) R_QueueClear(R_MultiQuery(node));
  const uint32_t object = node->occlusionQueryObjects[p->slot];
  queryLayer->begin(object);
  queryLayer->drawBox(node, colorWhite);
  queryLayer->end();
  // a generated name becomes a query object only when first begun
  if (!queryLayer->isQuery(object))
    ri.Error(ERR_FATAL, "IssueOcclusionQuery: node %li has no occlusion query object in slot %i: %i",
             R_NodeNumber(node), p->slot, (int)object);
  node->occlusionQueryNumbers[p->slot] = tr.pc.c_occlusionQueries;
  tr.pc.c_occlusionQueries++;
  tess.numVertexes = tess.numIndexes = 0;
  R_ChcLog(p, "--- IssueOcclusionQuery end ---\n");
}

// One query for a batch of nodes that were invisible: the oldest owns it,
// the others wait in its multi-query list for its answer.
static void R_IssueMultiOcclusionQueries(const chcParms_t *p, link_t *multiQueue, link_t *individualQueue) {
  if (p->log) {
    R_ChcLog(p, "IssueMultiOcclusionQueries([");
    for (link_t *l = multiQueue->prev; l != multiQueue; l = l->prev) R_ChcLog(p, "%li, ", R_NodeNumber((bspNode_t *)l->data));
    R_ChcLog(p, "])");
  }
  if (R_QueueEmpty(multiQueue)) return;
  bspNode_t *owner = R_QueueOldest(multiQueue);
  const uint32_t object = owner->occlusionQueryObjects[p->slot];
  queryLayer->begin(object);
  for (link_t *l = multiQueue->prev; l != multiQueue; l = l->prev) {
    bspNode_t *node = (bspNode_t *)l->data;
    queryLayer->drawBox(node, R_IsLeaf(node) ? colorGreen : colorMdGrey);
  }
  queryLayer->end();
  owner->occlusionQueryNumbers[p->slot] = tr.pc.c_occlusionQueries;
  tr.pc.c_occlusionQueries++;
  tr.pc.c_occlusionQueriesMulti++;

  link_t *owned = R_MultiQuery(owner);
  R_QueueClear(owned);
  // The owner is the oldest cell, so this pop removes it and only the others move to its list.
  // From A, B, C one query is issued, A goes to individualQueue, and B and C wait in A's list.
  R_QueuePop(multiQueue);
  while (!R_QueueEmpty(multiQueue)) R_QueuePush(owned, R_QueuePop(multiQueue));
  R_QueuePush(individualQueue, owner);
  R_ChcLog(p, "--- IssueMultiOcclusionQueries end ---\n");
}

// Climbs from a visible node and stops at the first ancestor already marked, taking those above it
// as marked too. The frame stamp lets R_BuildNodeTraversalStack get down to the node.
static void R_PullUpVisibility(const chcParms_t *p, bspNode_t *node) {
  for (bspNode_t *n = node; n && !n->visible[p->slot]; n = n->parent) {
    n->visible[p->slot] = brtrue;
    n->lastVisited[p->slot] = tr.frameCount;
  }
}

// With maxVisibleFrames 10, a node marked visible and last visited in frame 100 still counts in
// frame 110 but not in 111.
static brboolean R_NodeWasVisible(const chcParms_t *p, const bspNode_t *node) {
  return (brboolean)(node->visible[p->slot] && tr.frameCount - node->lastVisited[p->slot] <= p->maxVisibleFrames);
}

// A query's answer for a node and the nodes it stood for.
static void R_HandleQueryResult(const chcParms_t *p, link_t *distanceQueue, link_t *queryQueue, bspNode_t *node) {
  R_ChcLog(p, "--- GetOcclusionQueryResult ---\n");
  const uint32_t object = node->occlusionQueryObjects[p->slot];
  // Spins without a timeout; the main loop calls in only once the result has been reported
  // available.
  while (!queryLayer->resultAvailable(object)) {
  }
  const int samples = queryLayer->result(object);
  R_ChcLog(p, "GetOcclusionQueryResult(%li): available = %i, samples = %i\n", R_NodeNumber(node), 1, samples);

  link_t *owned = R_MultiQuery(node);
  node->occlusionQuerySamples[p->slot] = samples;
  node->lastQueried[p->slot] = tr.frameCount;
  // The members share the owner's count and query frame, even if they are asked again one by one
  // below.
  for (link_t *l = owned->prev; l != owned; l = l->prev) {
    bspNode_t *m = (bspNode_t *)l->data;
    m->occlusionQuerySamples[p->slot] = samples;
    m->lastQueried[p->slot] = tr.frameCount;
  }

  if (samples > p->threshold) {
    if (R_QueueEmpty(owned)) {
      R_ChcLog(p, "single query node %li visible\n", R_NodeNumber(node));
      if (!(p->mode == OCCLUSION_MODE_CHC && R_NodeWasVisible(p, node))) R_TraverseNode(p, distanceQueue, node);
      // Has to follow the check above, which reads the visible flag that this sets.
      R_PullUpVisibility(p, node);
    } else {
      // the batch had something visible: ask again, node by node
      R_ChcLog(p, "MULTI query node %li visible\n", R_NodeNumber(node));
      R_IssueOcclusionQuery(p, queryQueue, node, brfalse);
      while (!R_QueueEmpty(owned)) {
        bspNode_t *m = R_QueuePop(owned);
        if (m->visible[p->slot] && m->lastVisited[p->slot] == tr.frameCount) continue;
        R_IssueOcclusionQuery(p, queryQueue, m, brtrue);
      }
    }
    return;
  }
  // The children are not pushed, so an unvisited subtree keeps its old frame stamp and the final
  // walk stops at it.
  node->visible[p->slot] = brfalse;
  while (!R_QueueEmpty(owned)) {
    bspNode_t *m = R_QueuePop(owned);
    m->visible[p->slot] = brfalse;
    tr.pc.c_occlusionQueriesSaved++;
  }
}

static void R_VisitNode(const chcParms_t *p, link_t *distanceQueue, link_t *queryQueue, link_t *visibleQueue,
                        link_t *invisibleQueue, bspNode_t *node) {
  // This and the next rejections return before lastVisited is stamped, which keeps the node and
  // what lies below it out of the final stack.
  if (node->visCounts[tr.visIndex] != tr.visCounts[tr.visIndex]) return;
  if (R_IsLeaf(node) && !node->numMarkSurfaces) return;
  if (!r_nocull->integer) {
    for (int i = 0; i < FRUSTUM_PLANES; i++)
      if (BoxOnPlaneSide(node->mins, node->maxs, &tr.viewParms.frustums[0][i]) == 2) return;
  }

  // Read before visible and lastVisited are overwritten below; after the new stamp the age test
  // would pass for any node marked visible.
  const brboolean wasVisible = R_NodeWasVisible(p, node);
  const brboolean leaf = R_IsLeaf(node);
  if (p->mode > OCCLUSION_MODE_CHC)
    node->visible[p->slot] = (brboolean)(tr.frameCount - node->lastQueried[p->slot] <= R_RandomVisibleLimit(p->maxVisibleFrames));

  // 3 means the box crosses the plane. Its front faces may then be clipped away, and a query could
  // count nothing although the contents are in view.
  const brboolean clipsNear =
      (brboolean)(BoxOnPlaneSide(node->mins, node->maxs, &tr.viewParms.frustums[0][FRUSTUM_NEAR]) == 3);
  brboolean needsQuery;
  if (clipsNear || (p->ignoreLeaves && leaf)) {
    // the viewer is inside or right at the box: a query would say nothing
    node->occlusionQuerySamples[p->slot] = p->threshold + 1;
    node->lastQueried[p->slot] = tr.frameCount;
    node->visible[p->slot] = brtrue;
    needsQuery = brfalse;
  } else {
    // An inner node seen lately needs no query of its own: its children are tested and pull its
    // visibility up.
    needsQuery = (brboolean)(!wasVisible || leaf);
  }
  node->lastVisited[p->slot] = tr.frameCount;

  if (p->mode == OCCLUSION_MODE_CHC) {
    if (wasVisible || clipsNear || (leaf && p->ignoreLeaves)) {
      // A leaf seen lately is drawn on trust until its last answer is older than the random limit,
      // then queued for a fresh test.
      if (leaf && !clipsNear && !p->ignoreLeaves &&
          tr.frameCount - node->lastQueried[p->slot] > R_RandomVisibleLimit(p->maxVisibleFrames)) {
        R_ChcLog(p, "v-queue <-- node %li\n", R_NodeNumber(node));
        R_QueuePush(visibleQueue, node);
      }
      R_TraverseNode(p, distanceQueue, node);
    } else {
      R_ChcLog(p, "i-queue <-- node %li\n", R_NodeNumber(node));
      R_QueuePush(invisibleQueue, node);
      // With a batch size of 20, the twentieth node sends the shared query; a smaller rest is sent
      // by the main loop once the walk runs dry.
      if (invisibleQueue->numElements >= p->batchSize) R_IssueMultiOcclusionQueries(p, invisibleQueue, queryQueue);
    }
    return;
  }
  if (needsQuery) R_IssueOcclusionQuery(p, queryQueue, node, brtrue);
  if (wasVisible) R_TraverseNode(p, distanceQueue, node);
}

// Recurses into the first child and loops on the second, which keeps the call depth down. Hidden
// nodes visited this frame join the stack too; only the surfaces of leaves marked visible are
// added. The links live in the nodes, one set for all views, so another traversal overwrites the
// chain.
static void R_BuildNodeTraversalStack(const chcParms_t *p, bspNode_t *node) {
  for (;;) {
    if (node->lastVisited[p->slot] != tr.frameCount) return;
    node->visChain.data = node;
    node->visChain.prev = &tr.traversalStack;
    node->visChain.next = tr.traversalStack.next;
    tr.traversalStack.next->prev = &node->visChain;
    tr.traversalStack.next = &node->visChain;
    tr.traversalStack.numElements++;
    if (R_IsLeaf(node)) {
      if (node->visible[p->slot]) R_AddLeafSurfaces(node, tr.refdef.decalBits);
      return;
    }
    R_BuildNodeTraversalStack(p, node->children[0]);
    node = node->children[1];
  }
}

void R_CoherentHierachicalCulling(void) {
  chcParms_t p;
  // A negative view count shares slot 0, as the per-view arrays have no negative index.
  p.slot = tr.viewCount < 0 ? 0 : tr.viewCount;
  p.mode = r_dynamicBspOcclusionCulling->integer;
  p.threshold = r_chcVisibilityThreshold->integer;
  p.maxVisibleFrames = r_chcMaxVisibleFrames->integer;
  p.batchSize = r_chcMaxPrevInvisNodesBatchSize->integer;
  p.ignoreLeaves = (brboolean)(r_chcIgnoreLeaves->integer != 0);
  p.log = (brboolean)(r_logFile->integer != 0);

  GLimp_LogComment("--- R_CoherentHierachicalCulling ---\n");
  R_ChcLog(&p, "tr.viewCount = %i, tr.viewCountNoReset = %i\n", tr.viewCount, tr.viewCountNoReset);
  const int startTime = ri.Milliseconds();
  queryLayer->setup();

  R_ListInit(&tr.traversalStack);
  // This traversal puts nothing in these two lists; it works on the local queues below.
  R_ListInit(&tr.occlusionQueryQueue);
  R_ListInit(&tr.occlusionQueryList);
  link_t distanceQueue, queryQueue, visibleQueue, invisibleQueue;
  R_QueueInit(&distanceQueue);
  R_QueueInit(&queryQueue);
  R_QueueInit(&visibleQueue);
  R_QueueInit(&invisibleQueue);
  R_QueuePush(&distanceQueue, tr.world->nodes);

  while (!R_QueueEmpty(&distanceQueue) || !R_QueueEmpty(&queryQueue) || !R_QueueEmpty(&visibleQueue) ||
         !R_QueueEmpty(&invisibleQueue)) {
    R_ChcLog(&p, "--- (distanceQueue = %i, occlusionQueryQueue = %i, invisibleQueue = %i, visibleQueue = %i)\n",
             distanceQueue.numElements, queryQueue.numElements, invisibleQueue.numElements, visibleQueue.numElements);

    // Answers are taken in the order of issue. An unfinished oldest query ends this loop while
    // there are nodes left to walk; otherwise it is polled again.
    while (!R_QueueEmpty(&queryQueue)) {
      bspNode_t *oldest = R_QueueOldest(&queryQueue);
      if (!queryLayer->resultAvailable(oldest->occlusionQueryObjects[p.slot])) {
        if (!R_QueueEmpty(&distanceQueue)) break;
        // nothing to walk: use the wait for a visible leaf's query
        if (p.mode == OCCLUSION_MODE_CHC && !R_QueueEmpty(&visibleQueue))
          R_IssueOcclusionQuery(&p, &queryQueue, R_QueuePop(&visibleQueue), brtrue);
        if (!queryLayer->resultAvailable(oldest->occlusionQueryObjects[p.slot])) continue;
      }
      // Queries issued meanwhile went in at the other end, so the cell popped is still the one of
      // oldest.
      R_QueuePop(&queryQueue);
      R_HandleQueryResult(&p, &distanceQueue, &queryQueue, oldest);
    }

    if (!R_QueueEmpty(&distanceQueue)) {
      bspNode_t *node = R_QueuePop(&distanceQueue);
      R_ChcLog(&p, "distance-queue --> node %li\n", R_NodeNumber(node));
      // One node per round, so that finished answers are looked at between visits.
      R_VisitNode(&p, &distanceQueue, &queryQueue, &visibleQueue, &invisibleQueue, node);
    }

    // Without this a batch below the batch size would never be sent, and the outer loop, which
    // waits for all four queues to empty, would not end.
    if (p.mode == OCCLUSION_MODE_CHC && R_QueueEmpty(&distanceQueue)) {
      if (!R_QueueEmpty(&invisibleQueue)) R_IssueMultiOcclusionQueries(&p, &invisibleQueue, &queryQueue);
      while (!R_QueueEmpty(&visibleQueue)) R_IssueOcclusionQuery(&p, &queryQueue, R_QueuePop(&visibleQueue), brtrue);
    }
  }

  // Comes after the last answer, so a leaf found hidden in this frame is already left out of the
  // drawing.
  R_BuildNodeTraversalStack(&p, tr.world->nodes);
  queryLayer->finish();
  if (r_speeds->integer) tr.pc.c_CHCTime = ri.Milliseconds() - startTime;
}
