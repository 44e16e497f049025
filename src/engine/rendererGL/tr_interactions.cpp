// tr_interactions.cpp: the static lights' precached interactions. Once per
// world load, after the world's buffers exist and before the world is
// published, finds for every static light the surfaces its volume meets
// (one cache each), the leaves it reaches, and merges the lit and the
// shadow-casting triangles into index buffers over the world vertex buffer.
// Owns the walk's visit mark and counters of the current run; everything it
// makes lives on the level hunk. Reads the world being loaded (s_worldData)
// and trusts its arrays to have been checked by the loader, but never
// indexes past them. Main thread, registration only.
#include "tr_local.h"

// ---- limits and constants
#define INTERACTIONS_LIST_START 100  // first size of the run's cache list
// A side is passed on as the bit 1 << side, so the six sides use the values 1 to 32 and fit the
// byte that interactionVBO_t gets.
#define CUBE_SIDES 6
#define SHADOW_SORT_MAX SS_OPAQUE  // materials sorted after opaque cast no merged shadows

// ---- state of the current run
static int s_lightCount;  // visit mark of the current walk
// Collects the caches of all lights in the order they are found. It lives only for one run:
// R_PrecacheInteractions copies the pointers to the hunk and then destroys the list.
static growList_t s_interactions;
// The two surface counters run on across the lights and number the index buffer names. They
// advance only when a mesh was made, so an empty group leaves its number to the next one.
static int c_redundantInteractions, c_vboLightSurfaces, c_vboShadowSurfaces;

// ---- surfaces

static brboolean R_IsMeshSurface(const bspSurface_t *surf) {
  if (!surf->data) return brfalse;
  const surfaceType_t t = *surf->data;
  return (brboolean)(t == SF_FACE || t == SF_GRID || t == SF_TRIANGLES);
}

// Used for the bounds only. The caller must already know that the surface is a face, a grid or a
// triangle soup.
static srfGeneric_t *R_SurfaceGeneric(const bspSurface_t *surf) { return (srfGeneric_t *)surf->data; }

// Faces and triangle soups share srfSurfaceFace_t; grids keep the same
// counts under other offsets.
static void R_SurfaceCounts(const bspSurface_t *surf, int *numTriangles, int *firstTriangle, int *numVerts) {
  // Reads the type without a null test and takes whatever is not a grid for a face, so callers
  // must have checked the surface with R_IsMeshSurface first.
  if (*surf->data == SF_GRID) {
    const srfGridMesh_t *g = (const srfGridMesh_t *)surf->data;
    *numTriangles = g->numTriangles, *firstTriangle = g->firstTriangle, *numVerts = g->numVerts;
  } else {
    const srfSurfaceFace_t *f = (const srfSurfaceFace_t *)surf->data;
    *numTriangles = f->numTriangles, *firstTriangle = f->firstTriangle, *numVerts = f->numVerts;
  }
}

// The surface's own triangles in the world array, or null when its range
// does not lie inside it.
static srfTriangle_t *R_SurfaceWorldTriangles(const bspSurface_t *surf, int *numTriangles) {
  int first, numVerts;
  R_SurfaceCounts(surf, numTriangles, &first, &numVerts);
  // The sum is made in 64 bits so that a huge first triangle cannot wrap around and pass. In a
  // world of 1000 triangles, first 990 with 10 triangles passes and with 11 does not.
  if (*numTriangles <= 0 || !s_worldData.triangles || first < 0 ||
      (int64_t)first + *numTriangles > s_worldData.numTriangles)
    return nullptr;
  // This points into the shared world array and is no copy: what UpdateLightTriangles writes
  // through it stays there until the next classification.
  return s_worldData.triangles + first;
}

// ---- triangle classification

int UpdateLightTriangles(const srfVert_t *verts, int numTriangles, srfTriangle_t *triangles, shader_t *surfaceShader,
                         trRefLight_t *light) {
  int lit = 0;
  for (int i = 0; i < numTriangles; i++) {
    // The result is left in the triangle itself, so facingLight holds only for the light and
    // material of the latest call and must be read before the same triangles are classified again.
    srfTriangle_t *tri = &triangles[i];
    brboolean inside = brtrue;
    // The indexes are tested against the world's vertex count, not against a size passed in, so
    // verts has to be the world vertex array. A triangle with a bad index counts as unlit and its
    // plane is left as it was.
    for (int j = 0; j < 3; j++)
      if (tri->indexes[j] < 0 || tri->indexes[j] >= s_worldData.numVerts) inside = brfalse;
    if (!inside) {
      tri->facingLight = brfalse;
      continue;
    }
    vec3_t p[3];
    for (int j = 0; j < 3; j++) VectorCopy(verts[tri->indexes[j]].xyz, p[j]);
    if (PlaneFromPoints(tri->plane, p[0], p[1], p[2])) {
      tri->degenerated = brfalse;
      // For a directional light only the angle to the sun matters; for others d is the distance of
      // the light's origin from the triangle's plane. With normal (0,0,1), plane distance 64 and a
      // light at height 100, d is 36 and the light is in front.
      const float d = light->l.rlType == RL_DIRECTIONAL ? DotProduct(tr.sunDirection, tri->plane)
                                                         : DotProduct(tri->plane, light->origin) - tri->plane[3];
      // A two-sided material takes light whatever the sign of d, and a back-sided one is left out
      // whatever it is.
      tri->facingLight = (brboolean)(surfaceShader->cullType == CT_TWO_SIDED ||
                                     (d > 0 && surfaceShader->cullType != CT_BACK_SIDED));
    } else {
      tri->degenerated = brtrue;
      // Without a plane there is no front or back to test, so the triangle is kept and only the
      // cull below can drop it.
      tri->facingLight = brtrue;
    }
    // The light's volume has the last word, over two-sided and degenerate triangles too.
    if (R_CullLightTriangle(light, p) == CULL_OUT) tri->facingLight = brfalse;
    if (tri->facingLight) lit++;
  }
  return lit;
}

// ---- caches and leaves

static void R_PrecacheInteraction(trRefLight_t *light, bspSurface_t *surface) {
  // Each cache hangs in two places: the run's list over all lights, and the light's own chain,
  // which is appended at its tail and so keeps the order in which the walk met the surfaces.
  interactionCache_t *cache = (interactionCache_t *)ri.Hunk_Alloc(sizeof(*cache), h_low);
  memset(cache, 0, sizeof(*cache));
  Com_AddToGrowList(&s_interactions, cache);
  if (!light->firstInteractionCache) light->firstInteractionCache = cache;
  if (light->lastInteractionCache) light->lastInteractionCache->next = cache;
  light->lastInteractionCache = cache;
  cache->type = IA_DEFAULT;
  cache->surface = surface;
  cache->redundant = brfalse;
}

static void R_PrecacheFaceInteraction(bspSurface_t *surf, trRefLight_t *light) {
  const srfGeneric_t *g = R_SurfaceGeneric(surf);
  // Only boxes are compared here. A cache can therefore exist for a surface of which no triangle
  // turns out lit; that is settled later, when R_CreateGroupMesh classifies the triangles.
  if (!BoundsIntersect(g->bounds[0], g->bounds[1], light->worldBounds[0], light->worldBounds[1])) return;
  R_PrecacheInteraction(light, surf);
}

// grids and triangle soups: the same box test
static void R_PrecacheTrisurfInteraction(bspSurface_t *surf, trRefLight_t *light) { R_PrecacheFaceInteraction(surf, light); }

static void R_PrecacheInteractionSurface(bspSurface_t *surf, trRefLight_t *light) {
  if (surf->lightCount == s_lightCount) return;  // a surface stands in several leaves
  // The mark is set before the tests below, so a rejected surface is not tested again from the
  // light's other leaves.
  surf->lightCount = s_lightCount;
  const shader_t *shader = surf->shader;
  // Every cache thus has a surface with a material, which the candidate tests and the sort rely on
  // when they follow surface->shader unchecked.
  if (!shader || shader->isSky) return;
  // A material drops out only when it neither takes light nor casts shadows. One that does just
  // the latter still gets a cache, though both candidate tests ask for interactLight and so never
  // merge it.
  if (!shader->interactLight && shader->noShadows) return;
  if (!surf->data) return;
  switch (*surf->data) {
    case SF_FACE: R_PrecacheFaceInteraction(surf, light); break;
    case SF_GRID:
    case SF_TRIANGLES: R_PrecacheTrisurfInteraction(surf, light); break;
    default: break;
  }
}

static void R_RecursivePrecacheInteractionNode(bspNode_t *node, trRefLight_t *light) {
  if (!node || node->lightCount == s_lightCount) return;
  node->lightCount = s_lightCount;
  if (node->contents != NODE_CONTENTS_INNER) {
    for (int i = 0; i < node->numMarkSurfaces && node->markSurfaces; i++)
      if (node->markSurfaces[i]) R_PrecacheInteractionSurface(node->markSurfaces[i], light);
    return;
  }
  if (!node->plane) return;
  // The result is a bit mask: 1 for the front, 2 for the back, 3 for a box the plane cuts. A box
  // from -16 to 48 across a plane at 0 gives 3, and both children are walked.
  const int side = BoxOnPlaneSide(light->worldBounds[0], light->worldBounds[1], node->plane);
  if (side & 1) R_RecursivePrecacheInteractionNode(node->children[0], light);
  if (side & 2) R_RecursivePrecacheInteractionNode(node->children[1], light);
}

// Descends like the surface walk, but gathers the leaves themselves. It uses the same node marks,
// so it needs a new value of s_lightCount or it would stop at the root.
static void R_RecursiveAddInteractionNode(bspNode_t *node, trRefLight_t *light) {
  if (!node || node->lightCount == s_lightCount) return;
  node->lightCount = s_lightCount;
  if (node->contents != NODE_CONTENTS_INNER) {
    vec3_t box[2];
    VectorCopy(node->mins, box[0]);
    VectorCopy(node->maxs, box[1]);
    // The descent only compared the light's box with the planes; this tests the leaf's own box
    // against the light and drops leaves that the box reached but the light does not.
    if (R_CullLightWorldBounds(light, box) == CULL_OUT) return;
    link_t *l = (link_t *)ri.Hunk_Alloc(sizeof(*l), h_low);
    memset(l, 0, sizeof(*l));
    l->data = node;
    // The new link goes in right behind the head, so the list ends up in reverse order of the
    // walk. head->next->prev is written even for the first leaf, which is why R_ListInit must have
    // run on the list before.
    link_t *head = &light->leafs;
    l->next = head->next;
    l->prev = head;
    head->next->prev = l;
    head->next = l;
    head->numElements++;
    return;
  }
  if (!node->plane) return;
  const int side = BoxOnPlaneSide(light->worldBounds[0], light->worldBounds[1], node->plane);
  if (side & 1) R_RecursiveAddInteractionNode(node->children[0], light);
  if (side & 2) R_RecursiveAddInteractionNode(node->children[1], light);
}

// ---- candidates

int InteractionCacheCompare(const void *a, const void *b) {
  // Sorting by the material's address serves only to bring equal materials together; the order
  // between different ones means nothing and can change from run to run. The values are compared,
  // not subtracted, since a pointer difference may not fit an int.
  const uintptr_t sa = (uintptr_t)(*(const interactionCache_t *const *)a)->surface->shader;
  const uintptr_t sb = (uintptr_t)(*(const interactionCache_t *const *)b)->surface->shader;
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

static brboolean R_LightMeshCandidate(const shader_t *s) {
  // Materials deformed on the CPU stay out because a merged mesh only indexes the world's vertex
  // buffer and cannot carry changed positions.
  return (brboolean)(s->interactLight && !s->isPortal && !ShaderRequiresCPUDeforms(s));
}

static brboolean R_ShadowMeshCandidate(const shader_t *s) {
  return (brboolean)(s->interactLight && !s->isSky && !s->noShadows && s->sort <= (float)SHADOW_SORT_MAX && !s->isPortal &&
                     !ShaderRequiresCPUDeforms(s));
}

// The light's candidate caches sorted by material, in temporary memory the
// caller frees with Hunk_FreeTempMemory; null when there are none.
static interactionCache_t **R_CollectCandidates(trRefLight_t *light, brboolean (*test)(const shader_t *), int *count) {
  // Counts first and fills in a second pass with the same test, so the list has exactly the size
  // needed.
  int n = 0;
  for (interactionCache_t *c = light->firstInteractionCache; c; c = c->next)
    if (test(c->surface->shader)) n++;
  *count = n;
  // Nothing has been allocated at this point, so a caller that gets null must not free anything.
  if (!n) return nullptr;
  interactionCache_t **list = (interactionCache_t **)ri.Hunk_AllocateTempMemory(n * (int)sizeof(*list));
  n = 0;
  for (interactionCache_t *c = light->firstInteractionCache; c; c = c->next)
    if (test(c->surface->shader)) list[n++] = c;
  qsort(list, (size_t)n, sizeof(*list), InteractionCacheCompare);
  return list;
}

// ---- building one mesh from a group of candidates

// The members of a group: candidates [first, end) that pass keep().
typedef struct {
  // The list is borrowed from the caller and must outlive the group. A null shader or a sideBit of
  // 0 turns that filter off.
  interactionCache_t **list;
  int first, end;
  const shader_t *shader;  // light meshes: only this material's candidates
  int sideBit;             // per-side shadow meshes: only candidates seen from this side
  // When set, the mesh gets the joined boxes of the surfaces that have lit triangles; otherwise
  // its bounds are zeroed.
  brboolean gatherBounds;
} meshGroup_t;

static brboolean R_GroupKeeps(const meshGroup_t *g, const interactionCache_t *c) {
  if (g->shader && c->surface->shader != g->shader) return brfalse;
  // For example, a surface with side bits 5 is kept for side bit 4, as 5 & 4 is not 0, while one
  // with side bits 3 is dropped.
  if (g->sideBit && !(c->cubeSideBits & g->sideBit)) return brfalse;
  return brtrue;
}

// Counts and fills the group; null when no triangle or no vertex is left.
static srfVBOMesh_t *R_CreateGroupMesh(trRefLight_t *light, const meshGroup_t *g, const char *iboName) {
  // Works in two passes over the same members: the first classifies and counts the triangles, the
  // second copies those marked as lit. Nothing may classify these triangles again in between,
  // because the marks sit in the world array.
  int numTriangles = 0, numVerts = 0;
  vec3_t bounds[2];
  ClearBounds(bounds[0], bounds[1]);
  for (int i = g->first; i < g->end; i++) {
    const interactionCache_t *c = g->list[i];
    if (!R_GroupKeeps(g, c) || !R_IsMeshSurface(c->surface)) continue;
    int n, first, verts;
    R_SurfaceCounts(c->surface, &n, &first, &verts);
    srfTriangle_t *tris = R_SurfaceWorldTriangles(c->surface, &n);
    if (tris && s_worldData.verts) {
      const int lit = UpdateLightTriangles(s_worldData.verts, n, tris, c->surface->shader, light);
      numTriangles += lit;
      if (g->gatherBounds && lit > 0) {
        const srfGeneric_t *s = R_SurfaceGeneric(c->surface);
        BoundsAdd(bounds[0], bounds[1], s->bounds[0], s->bounds[1]);
      }
    }
    // Adds up the vertices of all kept mesh surfaces, even those without a lit triangle. It is a
    // total, not the range the indexes span.
    numVerts += verts;
  }
  // Leaves before any allocation, so an empty group costs no hunk memory.
  if (numTriangles <= 0 || numVerts <= 0) return nullptr;

  srfTriangle_t *out = (srfTriangle_t *)ri.Hunk_AllocateTempMemory(numTriangles * (int)sizeof(srfTriangle_t));
  int k = 0;
  for (int i = g->first; i < g->end; i++) {
    const interactionCache_t *c = g->list[i];
    if (!R_GroupKeeps(g, c) || !R_IsMeshSurface(c->surface)) continue;
    int n;
    const srfTriangle_t *tris = R_SurfaceWorldTriangles(c->surface, &n);
    if (!tris) continue;
    // The bound on k keeps the copy inside the buffer even if surfaces share triangles and a later
    // classification changed marks that were already counted.
    for (int t = 0; t < n && k < numTriangles; t++)
      if (tris[t].facingLight) {
        memset(&out[k], 0, sizeof(out[k]));
        // The indexes are copied unchanged, as they must go on pointing into the world's vertex
        // buffer, which the mesh shares.
        for (int j = 0; j < 3; j++) out[k].indexes[j] = tris[t].indexes[j];
        k++;
      }
  }

  srfVBOMesh_t *mesh = (srfVBOMesh_t *)ri.Hunk_Alloc(sizeof(*mesh), h_low);
  memset(mesh, 0, sizeof(*mesh));
  mesh->surfaceType = SF_VBO_MESH;
  // The material is kept in the interactionVBO_t that will hold this mesh, set there by the
  // builder.
  mesh->shader = nullptr;
  mesh->lightmapNum = -1;
  if (g->gatherBounds) {
    VectorCopy(bounds[0], mesh->bounds[0]);
    VectorCopy(bounds[1], mesh->bounds[1]);
  } else {
    ZeroBounds(mesh->bounds[0], mesh->bounds[1]);
  }
  mesh->numIndexes = numTriangles * 3;
  mesh->numVerts = numVerts;
  mesh->vbo = s_worldData.vbo;
  mesh->ibo = R_CreateIBO2(iboName, numTriangles, out, VBO_USAGE_STATIC);
  // The buffer was taken after the caller's candidate list and is given back before it, so
  // temporary memory is released in stack order.
  ri.Hunk_FreeTempMemory(out);
  return mesh;
}

// Called only once a mesh exists, so the light's chain has no empty entries. Light and shadow
// meshes share this chain; each builder sets its own mesh pointer and the other stays null.
static interactionVBO_t *R_CreateInteractionVBO(trRefLight_t *light) {
  interactionVBO_t *v = (interactionVBO_t *)ri.Hunk_Alloc(sizeof(*v), h_low);
  memset(v, 0, sizeof(*v));
  if (!light->firstInteractionVBO) light->firstInteractionVBO = v;
  if (light->lastInteractionVBO) light->lastInteractionVBO->next = v;
  light->lastInteractionVBO = v;
  v->next = nullptr;
  return v;
}

// ---- the builders

static brboolean R_LightCastsShadows(const trRefLight_t *light) {
  return (brboolean)(r_shadows->integer > 1 && !light->l.noShadows);
}

static void R_CreateVBOLightMeshes(trRefLight_t *light) {
  // With deferred shading, merged light meshes are built only when r_shadows is above 1.
  if (!r_vboLighting->integer || (r_deferredShading->integer && r_shadows->integer <= 1)) return;
  int count;
  interactionCache_t **list = R_CollectCandidates(light, R_LightMeshCandidate, &count);
  if (!list) return;
  const shader_t *groupShader = nullptr;
  for (int i = 0; i < count; i++) {
    // Set before it is known whether the group yields a mesh, so the members of an empty group are
    // marked as well.
    list[i]->mergedIntoVBO = brtrue;
    shader_t *shader = list[i]->surface->shader;
    // The sort makes each material one run, so a change of shader starts a group. For materials A
    // A B C C, groups start at 0, 2 and 3.
    if (shader == groupShader) continue;
    groupShader = shader;
    // The range reaches to the end of the list, and the shader filter picks out this material's
    // run.
    const meshGroup_t g = {list, i, count, shader, 0, brtrue};
    srfVBOMesh_t *mesh = R_CreateGroupMesh(light, &g, va("staticLightMesh_IBO %i", c_vboLightSurfaces));
    if (!mesh) continue;
    interactionVBO_t *v = R_CreateInteractionVBO(light);
    v->shader = shader;
    v->vboLightMesh = mesh;
    c_vboLightSurfaces++;
  }
  ri.Hunk_FreeTempMemory(list);
}

// One walk of shadow groups over the sorted candidates: materials without
// alpha testing share a group whatever they are, an alpha-tested material
// has groups of its own. sideBit 0: one set for the whole light.
static void R_CreateShadowGroups(trRefLight_t *light, interactionCache_t **list, int count, int sideBit) {
  const shader_t *remembered = nullptr;
  // Starting with true and a null shader lets the first candidate open a group, whichever kind it
  // is.
  brboolean rememberedAlpha = brtrue;
  for (int i = 0; i < count; i++) {
    list[i]->mergedIntoVBO = brtrue;
    shader_t *shader = list[i]->surface->shader;
    // Skips candidates already covered by the current group. With O1 O2 A A O3, where only A is
    // alpha-tested, the groups are [0,2), [2,4) and [4,5): the address order can split the plain
    // materials into several groups.
    if (shader->alphaTest ? shader == remembered : !rememberedAlpha) continue;
    remembered = shader;
    rememberedAlpha = shader->alphaTest;
    int end = i + 1;
    if (shader->alphaTest)
      while (end < count && list[end]->surface->shader == shader) end++;
    else
      while (end < count && !list[end]->surface->shader->alphaTest) end++;
    // Bounds are gathered only for the set that covers the whole light; the meshes of single sides
    // get zero bounds.
    const meshGroup_t g = {list, i, end, nullptr, sideBit, (brboolean)(sideBit == 0)};
    srfVBOMesh_t *mesh =
        R_CreateGroupMesh(light, &g,
                          va(sideBit ? "staticShadowPyramidMesh_IBO %i" : "staticShadowMesh_IBO %i", c_vboShadowSurfaces));
    if (!mesh) continue;
    interactionVBO_t *v = R_CreateInteractionVBO(light);
    v->cubeSideBits = (byte)sideBit;
    // In a group of mixed materials without alpha testing, the first one stands for all of them.
    v->shader = shader;
    v->vboShadowMesh = mesh;
    c_vboShadowSurfaces++;
  }
}

static void R_CreateVBOShadowMeshes(trRefLight_t *light) {
  if (!r_vboShadows->integer || r_shadows->integer <= 1 || !light->firstInteractionCache || light->l.noShadows) return;
  // Omni lights are left to R_CreateVBOShadowCubeMeshes, which tests for the opposite, so no light
  // gets both kinds of shadow mesh.
  if (light->l.rlType != RL_PROJ && light->l.rlType != RL_DIRECTIONAL) return;
  int count;
  interactionCache_t **list = R_CollectCandidates(light, R_ShadowMeshCandidate, &count);
  if (!list) return;
  R_CreateShadowGroups(light, list, count, 0);
  ri.Hunk_FreeTempMemory(list);
}

// Has to run before R_CreateVBOShadowCubeMeshes, whose groups are filtered by these bits: while
// they are still 0 from the cache's memset, every side would come out empty. It does not depend on
// the merge choice.
static void R_CalcInteractionCubeSideBits(trRefLight_t *light) {
  if (r_shadows->integer <= 1 || !light->firstInteractionCache || light->l.noShadows) return;
  if (light->l.rlType != RL_OMNI) return;
  for (interactionCache_t *c = light->firstInteractionCache; c; c = c->next) {
    if (R_IsMeshSurface(c->surface)) {
      light->shadowLOD = 0;
      srfGeneric_t *s = R_SurfaceGeneric(c->surface);
      c->cubeSideBits = R_CalcLightCubeSideBits(light, s->bounds);
    } else {
      c->cubeSideBits = CUBESIDES_ALL_FACES;
    }
  }
}

static void R_CreateVBOShadowCubeMeshes(trRefLight_t *light) {
  if (!r_vboShadows->integer || r_shadows->integer <= 1 || !light->firstInteractionCache || light->l.noShadows) return;
  if (light->l.rlType != RL_OMNI) return;
  int count;
  interactionCache_t **list = R_CollectCandidates(light, R_ShadowMeshCandidate, &count);
  if (!list) return;
  // All sides share one sorted list. A surface with side bits 5 goes into the meshes of sides 0
  // and 2, and its triangles are classified anew for each.
  for (int side = 0; side < CUBE_SIDES; side++) R_CreateShadowGroups(light, list, count, 1 << side);
  ri.Hunk_FreeTempMemory(list);
}

// ---- the run

void R_PrecacheInteractions(void) {
  const int startTime = ri.Milliseconds();
  world_t *w = &s_worldData;
  s_lightCount = 0;
  // The mark starts at 0 and only rises, so -1 matches no walk and every surface counts as not yet
  // visited.
  for (int i = 0; i < w->numSurfaces && w->surfaces; i++) w->surfaces[i].lightCount = -1;
  Com_InitGrowList(&s_interactions, INTERACTIONS_LIST_START);
  c_redundantInteractions = c_vboLightSurfaces = c_vboShadowSurfaces = 0;
  ri.Printf(PRINT_DEVELOPER, "...precaching %i lights\n", w->numLights);

  // With no nodes the root is null and both walks return at once, leaving the light without caches
  // or leaves.
  bspNode_t *root = w->numnodes > 0 ? w->nodes : nullptr;
  for (int i = 0; i < w->numLights && w->lights; i++) {
    trRefLight_t *light = &w->lights[i];
    // With precomputed or vertex lighting, only lights marked noRadiosity are handled. The others
    // are skipped before any of their fields is touched.
    if ((r_precomputedLighting->integer || r_vertexLighting->integer) && !light->noRadiosity) continue;
    MatrixSetupTransformFromQuat(light->transformMatrix, light->l.rotation, light->l.origin);
    R_SetupLightOrigin(light);
    R_SetupLightView(light);
    R_SetupLightProjection(light);
    R_SetupLightLocalBounds(light);
    // Both walks steer by worldBounds, so the light's setup must be complete before they start.
    R_SetupLightWorldBounds(light);
    R_SetupLightFrustum(light);
    // The append functions take a null head as the sign of an empty chain, so these must be
    // cleared before the first cache is added.
    light->firstInteractionCache = light->lastInteractionCache = nullptr;
    light->firstInteractionVBO = light->lastInteractionVBO = nullptr;

    // Each light uses up two marks, one per walk: the first light handled walks with 1 and 2, the
    // next with 3 and 4.
    s_lightCount++;
    R_RecursivePrecacheInteractionNode(root, light);
    s_lightCount++;
    R_ListInit(&light->leafs);
    R_RecursiveAddInteractionNode(root, light);

    // A shadow-casting light gets merged meshes only when both the light and
    // the shadow builders run: with one of them alone, the caches it marks
    // would lose either their static light or their static shadow.
    const brboolean merge = (brboolean)(!R_LightCastsShadows(light) ||
                                        (r_vboLighting->integer && r_vboShadows->integer));
    if (merge) {
      R_CreateVBOLightMeshes(light);
      R_CreateVBOShadowMeshes(light);
    }
    // Stands between the builders because the cube meshes need its side bits, while the light
    // meshes and the single-set shadow meshes do not.
    R_CalcInteractionCubeSideBits(light);
    if (merge) R_CreateVBOShadowCubeMeshes(light);
  }

  w->numInteractions = s_interactions.currentElements;
  // The world gets a plain array of the right size in place of the growing list. The caches
  // themselves are not moved, so the pointers in the lights' chains stay valid.
  w->interactions = (interactionCache_t **)ri.Hunk_Alloc(w->numInteractions * (int)sizeof(interactionCache_t *), h_low);
  for (int i = 0; i < w->numInteractions; i++)
    w->interactions[i] = (interactionCache_t *)Com_GrowListElement(&s_interactions, i);
  // Only after the copy above, which still reads the list's elements.
  Com_DestroyGrowList(&s_interactions);

  ri.Printf(PRINT_DEVELOPER, "%i interactions precached\n", w->numInteractions);
  ri.Printf(PRINT_DEVELOPER, "%i interactions were hidden in shadows\n", c_redundantInteractions);
  if (r_shadows->integer > 1) {
    ri.Printf(PRINT_DEVELOPER, "%i omni pyramid tests\n", tr.pc.c_pyramidTests);
    ri.Printf(PRINT_DEVELOPER, "%i omni pyramid surfaces visible\n", tr.pc.c_pyramid_cull_ent_in);
    ri.Printf(PRINT_DEVELOPER, "%i omni pyramid surfaces clipped\n", tr.pc.c_pyramid_cull_ent_clip);
    ri.Printf(PRINT_DEVELOPER, "%i omni pyramid surfaces culled\n", tr.pc.c_pyramid_cull_ent_out);
  }
  ri.Printf(PRINT_DEVELOPER, "lights precaching time = %5.2f seconds\n", (ri.Milliseconds() - startTime) * 0.001);
}
