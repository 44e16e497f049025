// tr_world.cpp: which parts of the loaded world a view sees: the viewer's
// cluster and the cache of potentially-visible-set marks, the frustum-culled
// walk of the BSP tree (or the occlusion-query walk of tr_occlusion.cpp),
// the surfaces of visible leaves and of brush-model entities, point-to-point
// PVS answers for the modules, and the walks that find the world surfaces a
// light touches.
// Owns the PVS cache in tr (visIndex, visClusters, visCounts) and the node
// and surface marks. Never reads outside a visibility row or the area mask:
// clusters and areas come from the map file and are checked where used.
// Main thread only.
#include "tr_local.h"

#define CUBESIDES_ALL 63
// Sets one bit per view frustum plane, the starting value of planeBits in both tree walks. With 4
// planes it would be (1 << 4) - 1 = 15.
#define ALL_FRUSTUM_PLANES ((1 << FRUSTUM_PLANES) - 1)
#define DECAL_BITS 32  // one bit per scene decal projector, numbers taken modulo this

// ---- lists

void R_ListInit(link_t *head) {
  // An empty ring is a head linked to itself, which the tests for emptiness and the pushes rely
  // on. Cells still linked from earlier use are forgotten here, not freed.
  head->data = nullptr;
  head->numElements = 0;
  head->prev = head->next = head;
}

// Queues: rings of heap cells behind a sentinel; new cells go in right
// after the sentinel, the oldest is the sentinel's prev. Every cell is
// freed when it is taken out, so a drained queue owns nothing.
void QueueInit(link_t *sentinel) { R_ListInit(sentinel); }

// Looks at the links, not at numElements. An empty ring is the one whose sentinel is its own prev.
brboolean QueueEmpty(const link_t *sentinel) { return (brboolean)(sentinel->prev == sentinel); }

// Peeks at the oldest cell without taking it out. On an empty queue this is the sentinel itself,
// whose data is null. The cell stays owned by the queue, and the DeQueue that removes it frees it,
// so don't keep the pointer past that call.
link_t *QueueFront(const link_t *sentinel) { return sentinel->prev; }

void EnQueue(link_t *sentinel, void *data) {
  link_t *cell = (link_t *)malloc(sizeof(link_t));
  if (!cell) ri.Error(ERR_FATAL, "EnQueue: out of memory");
  cell->data = data;
  cell->numElements = 0;
  cell->prev = sentinel;
  cell->next = sentinel->next;
  // The old first cell must be relinked before sentinel->next is overwritten. In an empty queue
  // that old first cell is the sentinel, so its prev becomes the new cell and QueueFront finds it.
  // After A then B are queued, sentinel->next is B and sentinel->prev is A, so A leaves first.
  sentinel->next->prev = cell;
  sentinel->next = cell;
  sentinel->numElements++;
}

void *DeQueue(link_t *sentinel) {
  link_t *cell = sentinel->prev;
  // Null also comes back for a cell that was queued with null data, so callers that queue null
  // need QueueEmpty to tell the two apart.
  if (cell == sentinel) return nullptr;
  void *data = cell->data;
  cell->prev->next = cell->next;
  cell->next->prev = cell->prev;
  sentinel->numElements--;
  free(cell);
  return data;
}

// Unlike EnQueue, links a cell the caller owns, so nothing is allocated or freed. A cell has one
// pair of links and can therefore sit in one list at a time.
static void R_ListPushFront(link_t *head, link_t *cell, void *data) {
  cell->data = data;
  cell->prev = head;
  cell->next = head->next;
  head->next->prev = cell;
  head->next = cell;
  head->numElements++;
}

// ---- the viewer's leaf and the PVS

bspNode_t *R_PointInLeaf(const vec3_t p) {
  if (!tr.world || !tr.world->nodes) ri.Error(ERR_DROP, "R_PointInLeaf: bad model");
  bspNode_t *node = tr.world->nodes;
  // Descends until a leaf is reached. A point exactly on a plane gives 0, which isn't greater than
  // 0, and so goes to children[1].
  while (node->contents == NODE_CONTENTS_INNER) {
    const cplane_t *plane = node->plane;
    node = (DotProduct(p, plane->normal) - plane->dist > 0) ? node->children[0] : node->children[1];
  }
  return node;
}

// The row of visible clusters seen from a cluster; null means all visible.
static const byte *R_ClusterRow(int cluster) {
  const world_t *w = tr.world;
  // Rows lie back to back, clusterBytes each: with 16 bytes a row, cluster 3 starts at byte 48.
  // The range test keeps a cluster such as -1 from indexing before the table.
  if (w->vis && cluster >= 0 && cluster < w->numClusters) return w->vis + cluster * w->clusterBytes;
  return w->novis;
}

static brboolean R_ClusterInRow(const byte *row, int cluster) {
  const world_t *w = tr.world;
  // Without visibility data, or for a node whose cluster lies outside the table, the answer is
  // visible, so missing information draws too much instead of leaving holes.
  if (!w->vis || !row || cluster < 0 || cluster >= w->numClusters) return brtrue;
  // One bit per cluster, low bit first: cluster 13 is bit 5 of byte 1.
  return (brboolean)((row[cluster >> 3] >> (cluster & 7)) & 1);
}

// Areas outside the mask (-1 is a leaf outside the map) are never masked.
static brboolean R_AreaMasked(int area) {
  if (area < 0 || area >= REF_AREAMASK_BYTES * 8) return brfalse;
  // A set bit means the area is hidden, the reverse of a visibility row. Area 10 is bit 2 of byte
  // 1.
  return (brboolean)((tr.refdef.areamask[area >> 3] >> (area & 7)) & 1);
}

static inline brboolean R_NodeMarked(const bspNode_t *node) {
  // A node is marked when its stamp equals the current count of the active slot. Raising that
  // count therefore unmarks the whole tree for the slot without touching a node.
  return (brboolean)(node->visCounts[tr.visIndex] == tr.visCounts[tr.visIndex]);
}

static void R_MarkNodeAndParents(bspNode_t *node) {
  const int count = tr.visCounts[tr.visIndex];
  // Stops at the first ancestor already stamped: everything above it was stamped when it was, so
  // shared parents are climbed once. The walks start at the root and give up at an unmarked node,
  // so a leaf without marked parents would never be reached.
  for (bspNode_t *n = node; n && n->visCounts[tr.visIndex] != count; n = n->parent) n->visCounts[tr.visIndex] = count;
}

// Marks the nodes of the viewer's PVS in a cache slot of their own, or
// takes the slot that already holds the viewer's cluster.
static void R_MarkLeaves(void) {
  world_t *w = tr.world;
  const bspNode_t *leaf = R_PointInLeaf(tr.viewParms.pvsOrigin);
  const int cluster = leaf->cluster;

  if (tr.refdef.areamaskModified) {
    for (int i = 0; i < MAX_VIS_CLUSTERS; i++)
      if (tr.visClusters[i] == cluster) tr.visClusters[i] = -1;
  } else {
    for (int i = 0; i < MAX_VIS_CLUSTERS; i++) {
      // A pending change of r_showcluster makes every slot miss, which forces a rebuild and with
      // it the report further down. The flag is cleared there, so later views can hit the cache
      // again.
      if (tr.visClusters[i] != cluster || r_showcluster->modified) continue;
      if (i != tr.visIndex && r_showcluster->integer)
        ri.Printf(PRINT_ALL, "found cluster:%i  area:%i  index:%i\n", cluster, leaf->area, i);
      tr.visIndex = i;
      return;
    }
  }

  // Slots are reused in turn, so the one filled longest ago is given up. Its count goes up before
  // any marking, which makes the marks of its former cluster stale.
  tr.visIndex = (tr.visIndex + 1) % MAX_VIS_CLUSTERS;
  tr.visCounts[tr.visIndex]++;
  tr.visClusters[tr.visIndex] = cluster;
  if (r_showcluster->modified || r_showcluster->integer) {
    r_showcluster->modified = brfalse;
    if (r_showcluster->integer)
      ri.Printf(PRINT_ALL, "update cluster:%i  area:%i  index:%i\n", cluster, leaf->area, tr.visIndex);
  }

  const int count = tr.visCounts[tr.visIndex];
  // With r_novis set, or a viewer in no cluster, everything but solid leaves is marked. The area
  // mask isn't consulted on this path.
  if (r_novis->integer || cluster < 0) {
    for (int i = 0; i < w->numnodes; i++)
      if (w->nodes[i].contents != NODE_CONTENTS_SOLID) w->nodes[i].visCounts[tr.visIndex] = count;
    return;
  }

  const byte *row = R_ClusterRow(cluster);
  const brboolean skyBox = (brboolean)((tr.refdef.rdflags & RDF_SKYBOXPORTAL) != 0);
  for (int i = 0; i < w->numnodes; i++) {
    bspNode_t *node = &w->nodes[i];
    if (!R_ClusterInRow(row, node->cluster) || R_AreaMasked(node->area)) continue;
    if (skyBox) {
      // the first sky-box view collects its leaves; later ones draw only them
      if (node->contents == NODE_CONTENTS_INNER || !w->skyNodes) continue;
      if (w->numSkyNodes < MAX_WORLD_SKY_NODES) {
        w->skyNodes[w->numSkyNodes++] = node;
        R_AddLeafSurfaces(node, 0);
      }
      continue;
    }
    R_MarkNodeAndParents(node);
  }
}

// Compares clusters alone: the row of p1's leaf is tested for p2's cluster. The area mask plays no
// part, so the answer doesn't depend on the current view.
brboolean R_inPVS(const vec3_t p1, const vec3_t p2) {
  const bspNode_t *leaf = R_PointInLeaf(p1);
  const byte *row = R_ClusterRow(leaf->cluster);
  leaf = R_PointInLeaf(p2);
  return R_ClusterInRow(row, leaf->cluster);
}

brboolean R_WorldHasSkyNodes(void) { return (brboolean)(tr.world && tr.world->numSkyNodes > 0); }

// ---- surfaces

// Culls one world or brush-model surface against the view and adds it.
static void R_AddWorldSurface(bspSurface_t *surf, int fogNum) {
  // With culling off every surface type is passed on, including curves that r_nocurves would drop
  // and types the tests below reject.
  if (r_nocull->integer) {
    R_AddDrawSurf(surf->data, surf->shader, surf->lightmapNum, fogNum);
    return;
  }
  const surfaceType_t type = *surf->data;
  if (type == SF_GRID && r_nocurves->integer) return;
  // Only these three types are read through srfGeneric_t below, so this test has to come before
  // the cast.
  if (type != SF_FACE && type != SF_GRID && type != SF_TRIANGLES) return;
  const srfGeneric_t *gen = (const srfGeneric_t *)surf->data;

  if (r_facePlaneCull->integer && gen->plane.type != PLANE_NON_PLANAR) {
    // Signed distance of the viewer from the surface's plane, in the space of tr.orientation. With
    // normal (0,0,1), dist 64 and a viewer at height 50 it is -14: behind the plane, so a
    // front-sided surface is dropped if the epsilon is below 14 and a back-sided one stays.
    // Two-sided shaders match neither case and are never dropped here.
    const float d = DotProduct(tr.orientation.viewOrigin, gen->plane.normal) - gen->plane.dist;
    brboolean culled = brfalse;
    if (surf->shader->cullType == CT_FRONT_SIDED)
      culled = (brboolean)(d < -FACE_CULL_EPSILON);
    else if (surf->shader->cullType == CT_BACK_SIDED)
      culled = (brboolean)(d > FACE_CULL_EPSILON);
    if (culled) {
      tr.pc.c_plane_cull_out++;
      return;
    }
    tr.pc.c_plane_cull_in++;
  }

  // World surfaces are already in world space; those of a brush model are in the entity's own
  // space and need the local test. tr.currentEntity must be set before this is called.
  const cullResult_t cull = (tr.currentEntity == &tr.worldEntity) ? R_CullPointAndRadius(gen->origin, gen->radius)
                                                                   : R_CullLocalPointAndRadius(gen->origin, gen->radius);
  if (cull == CULL_OUT) {
    tr.pc.c_sphere_cull_out++;
    return;
  }
  tr.pc.c_sphere_cull_in++;
  R_AddDrawSurf(surf->data, surf->shader, surf->lightmapNum, fogNum);
}

static inline decalProjector_t *R_DecalProjectorForBit(int i) { return &tr.refdef.decalProjectors[i]; }

void R_AddLeafSurfaces(bspNode_t *node, int decalBits) {
  tr.pc.c_leafs++;
  // Grows the view's bounds by the leaf's whole box, whether or not its surfaces survive culling.
  // R_AddWorldSurfaces empties the bounds first.
  AddPointToBounds(node->mins, tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
  AddPointToBounds(node->maxs, tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);
  bspModel_t *worldModel = (tr.world && tr.world->models) ? &tr.world->models[0] : nullptr;

  for (int i = 0; i < node->numMarkSurfaces; i++) {
    bspSurface_t *surf = node->markSurfaces[i];
    // A surface can be listed by several leaves; the stamp lets the first one add it. It is set
    // before culling, so the light walks treat a surface as visible once its leaf was reached,
    // even if it was then culled.
    if (surf->viewCount == tr.viewCountNoReset) continue;
    surf->viewCount = tr.viewCountNoReset;
    if (decalBits) {
      for (int j = 0; j < tr.refdef.numDecalProjectors; j++)
        if (decalBits & (1 << (j % DECAL_BITS))) R_ProjectDecalOntoSurface(R_DecalProjectorForBit(j), surf, worldModel);
    }
    R_AddWorldSurface(surf, surf->fogIndex);
  }
}

// ---- the plain tree walk

static void R_RecursiveWorldNode(bspNode_t *node, int planeBits, int decalBits) {
  // Recurses for the first child and loops for the second, which saves a stack level. Both masks
  // are passed by value, so what one subtree clears doesn't affect its sibling.
  for (;;) {
    if (!R_NodeMarked(node)) return;
    if (node->contents != NODE_CONTENTS_INNER && !node->numMarkSurfaces) return;

    if (!r_nocull->integer) {
      for (int i = 0; i < FRUSTUM_PLANES; i++) {
        if (!(planeBits & (1 << i))) continue;
        const int side = BoxOnPlaneSide(node->mins, node->maxs, &tr.viewParms.frustums[0][i]);
        if (side == 2) return;
        // A box wholly in front of a plane (side 1) holds children that are too, so the plane's
        // bit is cleared and the subtree skips that test: losing plane 2 turns 15 into 11. Side 2
        // is wholly behind and ends the branch; a crossing box keeps the bit.
        if (side == 1) planeBits &= ~(1 << i);
      }
    }

    // Records each node that passed the marks and the frustum, newest at the head, using the link
    // inside the node itself.
    R_ListPushFront(&tr.traversalStack, &node->visChain, node);

    if (decalBits) {
      for (int i = 0; i < tr.refdef.numDecalProjectors; i++) {
        const int bit = 1 << (i % DECAL_BITS);
        if (!(decalBits & bit)) continue;
        decalProjector_t *dp = R_DecalProjectorForBit(i);
        if (!dp->shader || !R_TestDecalBoundingBox(dp, node->surfMins, node->surfMaxs)) decalBits &= ~bit;
      }
    }

    if (node->contents != NODE_CONTENTS_INNER) {
      R_AddLeafSurfaces(node, decalBits);
      return;
    }
    R_RecursiveWorldNode(node->children[0], planeBits, decalBits);
    node = node->children[1];
  }
}

void R_AddWorldSurfaces(void) {
  // Checked before the world pointer, so a view that wants no world can be drawn with no map
  // loaded.
  if (!r_drawworld->integer || (tr.refdef.rdflags & RDF_NOWORLDMODEL)) return;
  if (!tr.world) ri.Error(ERR_DROP, "R_PointInLeaf: bad model");
  world_t *w = tr.world;
  tr.currentEntity = &tr.worldEntity;
  ClearBounds(tr.viewParms.visBounds[0], tr.viewParms.visBounds[1]);

  // Once sky leaves have been collected, a sky-box view draws just those and skips the marking,
  // the tree walk and the world's decals.
  if ((tr.refdef.rdflags & RDF_SKYBOXPORTAL) && w->numSkyNodes > 0 && w->skyNodes) {
    for (int i = 0; i < w->numSkyNodes; i++) R_AddLeafSurfaces(w->skyNodes[i], 0);
    return;
  }

  // With r_lockpvs set, the active slot and its marks stay as they were, so the visible set no
  // longer follows the viewer. Otherwise marking must precede the walk, which trusts the marks.
  if (!r_lockpvs->integer) R_MarkLeaves();

  if (R_OcclusionCullingUsable()) {
    R_CoherentHierachicalCulling();
  } else {
    R_ListInit(&tr.traversalStack);
    R_ListInit(&tr.occlusionQueryQueue);
    R_ListInit(&tr.occlusionQueryList);
    R_RecursiveWorldNode(w->nodes, ALL_FRUSTUM_PLANES, tr.refdef.decalBits);
  }

  // Comes after the walk because R_AddLeafSurfaces projects decals for this same model on the way.
  if (w->models) R_AddDecalSurfaces(&w->models[0]);
}

// ---- brush models

static void R_AddBrushModelSurface(bspSurface_t *surf, int fogNum) {
  if (surf->viewCount == tr.viewCountNoReset) return;
  surf->viewCount = tr.viewCountNoReset;
  R_AddWorldSurface(surf, fogNum);
}

void R_AddBSPModelSurfaces(trRefEntity_t *ent) {
  const model_t *model = R_GetModelByHandle(ent->e.hModel);
  const bspModel_t *bmodel = model ? model->bsp : nullptr;
  if (!bmodel) return;

  VectorCopy(bmodel->bounds[0], ent->localBounds[0]);
  VectorCopy(bmodel->bounds[1], ent->localBounds[1]);
  // The whole model is tested first, so lighting and fog are worked out only for entities that may
  // be seen.
  ent->cull = R_CullLocalBox(ent->localBounds);
  if (ent->cull == CULL_OUT) return;

  // The world bounds have to be ready here: the lighting centre and the fog lookup both read them.
  R_SetupEntityWorldBounds(ent);
  vec3_t centre;
  VectorAdd(ent->worldBounds[0], ent->worldBounds[1], centre);
  VectorScale(centre, 0.5f, centre);
  R_SetupEntityLighting(&tr.refdef, ent, centre);
  const int fogNum = R_FogWorldBox(ent->worldBounds);

  if (r_vboModels->integer && bmodel->numVBOSurfaces > 0 && bmodel->vboSurfaces) {
    for (int i = 0; i < bmodel->numVBOSurfaces; i++) {
      srfVBOMesh_t *mesh = bmodel->vboSurfaces[i];
      // Merged meshes rely on the box test above; there is no culling for each surface, and no
      // surface is stamped with the view count.
      R_AddDrawSurf(&mesh->surfaceType, mesh->shader, mesh->lightmapNum, fogNum);
    }
    // merged meshes cannot deform on the processor: those surfaces go alone
    for (int i = 0; i < bmodel->numSurfaces; i++) {
      bspSurface_t *surf = &bmodel->firstSurface[i];
      if (ShaderRequiresCPUDeforms(surf->shader)) R_AddBrushModelSurface(surf, fogNum);
    }
    return;
  }
  // The fog found for the entity's box is used instead of each surface's stored fogIndex, which
  // the world leaves use.
  for (int i = 0; i < bmodel->numSurfaces; i++) R_AddBrushModelSurface(&bmodel->firstSurface[i], fogNum);
}

// ---- light walks

// One world surface against a light: visible surfaces interact, others
// only cast shadows, and only when shadows are mapped.
static void R_AddInteractionSurface(bspSurface_t *surf, trRefLight_t *light) {
  interactionType_t iaType = IA_DEFAULT;
  // Reads the stamp left by the surface pass, so the light walks give correct types only after the
  // surfaces of the same view were added.
  if (surf->viewCount != tr.viewCountNoReset) {
    if (r_shadows->integer < 2 || light->l.noShadows) return;
    iaType = IA_SHADOWONLY;
  }
  // A surface shared by several leaves meets each light once; R_AddWorldInteractions raises the
  // count for every light.
  if (surf->lightCount == tr.lightCount) return;
  surf->lightCount = tr.lightCount;

  const shader_t *shader = surf->shader;
  if (shader->isSky) return;
  // A surface that neither takes light nor casts a shadow has nothing to contribute.
  if (!shader->interactLight && shader->noShadows) return;

  const surfaceType_t type = *surf->data;
  if (type != SF_FACE && type != SF_GRID && type != SF_TRIANGLES) return;
  srfGeneric_t *gen = (srfGeneric_t *)surf->data;

  // The cheap box overlap comes first; the light's frustum test runs only for surfaces that pass
  // it and can be turned off by r_noLightFrustums.
  const brboolean touches =
      (brboolean)(BoundsIntersect(gen->bounds[0], gen->bounds[1], light->worldBounds[0], light->worldBounds[1]) &&
                  (r_noLightFrustums->integer || R_CullLightWorldBounds(light, gen->bounds) != CULL_OUT));
  if (!touches) {
    if (!light->isStatic) tr.pc.c_dlightSurfacesCulled++;
    return;
  }
  // When pyramid culling is off all six side bits are set, so no cube side is skipped.
  const byte cubeSideBits = r_cullShadowPyramidFaces->integer ? R_CalcLightCubeSideBits(light, gen->bounds)
                                                              : (byte)CUBESIDES_ALL;
  R_AddLightInteraction(light, surf->data, surf->shader, cubeSideBits, iaType);
  if (light->isStatic)
    tr.pc.c_slightSurfaces++;
  else
    tr.pc.c_dlightSurfaces++;
}

static void R_RecursiveInteractionNode(bspNode_t *node, trRefLight_t *light, int planeBits) {
  for (;;) {
    if (!R_NodeMarked(node)) return;
    if (node->lightCount == tr.lightCount) return;
    node->lightCount = tr.lightCount;

    // The view frustum may prune only while shadows aren't mapped. With mapping on, something
    // outside the view can still throw a shadow into it.
    if (!r_nocull->integer && r_shadows->integer < 2) {
      for (int i = 0; i < FRUSTUM_PLANES; i++) {
        if (!(planeBits & (1 << i))) continue;
        const int side = BoxOnPlaneSide(node->mins, node->maxs, &tr.viewParms.frustums[0][i]);
        if (side == 2) return;
        if (side == 1) planeBits &= ~(1 << i);
      }
    }

    if (node->contents != NODE_CONTENTS_INNER) {
      for (int i = 0; i < node->numMarkSurfaces; i++) R_AddInteractionSurface(node->markSurfaces[i], light);
      return;
    }
    // Here the light's box is sorted against the node's plane: wholly in front follows
    // children[0], wholly behind children[1], and a box across the plane visits both.
    const int side = BoxOnPlaneSide(light->worldBounds[0], light->worldBounds[1], node->plane);
    if (side == 1) {
      node = node->children[0];
    } else if (side == 2) {
      node = node->children[1];
    } else {
      R_RecursiveInteractionNode(node->children[0], light, planeBits);
      node = node->children[1];
    }
  }
}

static brboolean R_WorldLightsDrawn(void) {
  return (brboolean)(r_drawworld->integer && !(tr.refdef.rdflags & RDF_NOWORLDMODEL) && tr.world &&
                     tr.world->nodes);
}

void R_AddWorldInteractions(trRefLight_t *light) {
  if (!R_WorldLightsDrawn()) return;
  tr.currentEntity = &tr.worldEntity;
  // Makes the node and surface stamps of the previous light stale, so nothing has to be cleared
  // between lights.
  tr.lightCount++;
  R_RecursiveInteractionNode(tr.world->nodes, light, ALL_FRUSTUM_PLANES);
}

static void R_AddPrecachedInteraction(trRefLight_t *light, const interactionCache_t *cache) {
  bspSurface_t *surf = cache->surface;
  interactionType_t type = cache->type;
  // The cache was built without regard to this view. A surface the view didn't reach is reduced to
  // casting a shadow, or dropped when shadows aren't mapped or the light has none; no bounds are
  // tested again.
  if (surf->viewCount != tr.viewCountNoReset) {
    if (r_shadows->integer < 2 || light->l.noShadows) return;
    type = IA_SHADOWONLY;
  }
  R_AddLightInteraction(light, surf->data, surf->shader, cache->cubeSideBits, type);
}

void R_AddPrecachedWorldInteractions(trRefLight_t *light) {
  if (!R_WorldLightsDrawn() || !light->firstInteractionCache) return;
  tr.currentEntity = &tr.worldEntity;

  // With neither kind of merged mesh in use, the cached surfaces are added one by one.
  if (!r_vboShadows->integer && !r_vboLighting->integer) {
    for (const interactionCache_t *c = light->firstInteractionCache; c; c = c->next)
      if (!c->redundant) R_AddPrecachedInteraction(light, c);
    return;
  }
  // Merged meshes go in first, lit ones and then shadow casters. The last loop adds what was left
  // out of them; its mergedIntoVBO test keeps a surface from being added twice.
  for (const interactionVBO_t *v = light->firstInteractionVBO; v; v = v->next)
    if (v->vboLightMesh)
      R_AddLightInteraction(light, &v->vboLightMesh->surfaceType, v->shader, CUBESIDES_ALL, IA_LIGHTONLY);
  for (const interactionVBO_t *v = light->firstInteractionVBO; v; v = v->next)
    if (v->vboShadowMesh)
      R_AddLightInteraction(light, &v->vboShadowMesh->surfaceType, v->shader, v->cubeSideBits, IA_SHADOWONLY);
  for (const interactionCache_t *c = light->firstInteractionCache; c; c = c->next)
    if (!c->redundant && !c->mergedIntoVBO) R_AddPrecachedInteraction(light, c);
}
