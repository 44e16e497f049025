// cm_load.cpp: loads a BSP map's collision data into the one clip map `cm`,
// builds the brush edges, keeps the temporary box and capsule models and
// maps clip handles to models.
// Owns `cm`, the box model and the load's scratch arrays; all map data lives
// on the hunk. A map file is outside data (it may come from a download):
// every size, offset and index is checked here, where it enters, and a bad
// file is a drop error with a clear message; later code trusts `cm`.
#include "cm_local.h"

#include <math.h>

// ---- constants
#define BOX_BRUSH_EDGES 12

// ---- state
clipMap_t cm;
// cm_noAreas also serves as the mark that the settings are registered: CM_LoadMapFromBuffer tests
// it for null.
cvar_t *cm_noAreas, *cm_noCurves, *cm_forceTriangles;

// Shared by the box and the capsule handle, so each CM_TempBoxModel call replaces what both
// handles mean.
static cmodel_t box_model;
// Points at the spare planes behind the map's own. Null means that no map is loaded, and
// CM_TempBoxModel relies on that.
static cplane_t *box_planes;
static cbrush_t *box_brush;
// Survives CM_ClearMap; CM_LoadMap hands it out when it reuses the loaded map.
static int last_checksum;

// One load's view of the file: checked once in CM_LoadMapFromBuffer.
static const byte *cmod_base;
// Points at the aligned header copy in CM_LoadMapContents and is set only while a load runs.
static const dheader_t *cmod_header;
static const char *cmod_name;
// Node and model counts of the load in progress: `cm` gets them only once
// the whole map is accepted, so a refused map leaves nothing to walk.
static int cmod_numNodes, cmod_numSubModels;

// Holds one surface at a time; the next surface overwrites it, so the collision builders must copy
// whatever they keep.
static vec3_t cm_scratchPoints[SHADER_MAX_VERTEXES];
static int cm_scratchIndexes[SHADER_MAX_INDEXES];

// ---- reading lumps
// The records of a lump whose directory entry was checked against the file;
// a length that is not a whole number of records fails with `funny`.
static const byte *LumpRecords(int lump, int recordSize, int *count, const char *funny) {
  const lump_t *l = &cmod_header->lumps[lump];
  // Plane records are 16 bytes, for example: a 48-byte lump holds 3, while a 40-byte one leaves 8
  // over and is refused.
  if (l->filelen % recordSize) Com_Error(ERR_DROP, "%s", funny);
  *count = l->filelen / recordSize;
  return cmod_base + l->fileofs;
}

// Rounds down without complaint. CMod_LoadSubmodels uses it for the surface lump, whose exact
// length is checked later by CMod_LoadSurfaces.
static int LumpCount(int lump, int recordSize) { return cmod_header->lumps[lump].filelen / recordSize; }

template <typename T>
static T ReadRecord(const byte *records, int i) {
  T r;
  memcpy(&r, records + (size_t)i * sizeof(T), sizeof(T));  // lumps need not be aligned in a hostile file
  return r;
}

// Catches NaN as well as infinity. NaN makes ordered comparisons false, so it would slip through
// later range tests instead of failing them.
static brboolean FiniteVec(const float *v, int n) {
  for (int i = 0; i < n; i++)
    if (!isfinite(v[i])) return brfalse;
  return brtrue;
}

// first .. first + num - 1 lies within 0 .. total - 1 (computed without overflow)
static brboolean RangeOk(int first, int num, int total) {
  // An empty range passes even when first equals total, so a pointer made from first may be one
  // past the end and must not be read when num is 0. With first = 2147483647 and num = 1 a 32-bit
  // sum would wrap; the 64-bit one is correctly too large.
  return first >= 0 && num >= 0 && (int64_t)first + num <= total ? brtrue : brfalse;
}

// ---- lump loaders
static void CMod_LoadShaders(void) {
  // Loaded first, because brush sides, brushes and surfaces check their shader numbers against
  // this count and copy their flags from here.
  int n;
  const byte *in = LumpRecords(LUMP_SHADERS, sizeof(dshader_t), &n, "CMod_LoadShaders: funny lump size");
  if (n < 1) Com_Error(ERR_DROP, "Map with no shaders");
  cm.shaders = (dshader_t *)Hunk_Alloc(n * (int)sizeof(dshader_t), h_high);
  cm.numShaders = n;
  memcpy(cm.shaders, in, (size_t)n * sizeof(dshader_t));
}

static void CMod_LoadLeafs(void) {
  int n;
  const byte *in = LumpRecords(LUMP_LEAFS, sizeof(dleaf_t), &n, "MOD_LoadBmodel: funny lump size");
  if (n < 1) Com_Error(ERR_DROP, "Map with no leafs");
  cm.leafs = (cLeaf_t *)Hunk_Alloc(n * (int)sizeof(cLeaf_t), h_high);
  cm.numLeafs = n;
  for (int i = 0; i < n; i++) {
    dleaf_t d = ReadRecord<dleaf_t>(in, i);
    cLeaf_t *out = &cm.leafs[i];
    // any negative cluster or area means none: only -1 is ever looked at
    out->cluster = d.cluster < -1 ? -1 : d.cluster;
    // Negative areas other than -1 are folded into -1, so later code has one value to test.
    out->area = d.area < -1 ? -1 : d.area;
    // every cluster holds a leaf: a larger number would only size the PVS
    if (out->cluster >= n)
      Com_Error(ERR_DROP, "CM_LoadMap: leaf %i has cluster %i beyond the map's %i leafs", i, out->cluster, n);
    // This limit also bounds the area portal table below, whose size is the square of the area
    // count.
    if (out->area >= MAX_MAP_AREAS)
      Com_Error(ERR_DROP, "CM_LoadMap: %s has more than %i areas", cmod_name, MAX_MAP_AREAS);
    // The four range values are copied unchecked; the leaf brush and leaf surface loaders check
    // them once they know the lengths of their lists.
    out->firstLeafBrush = d.firstLeafBrush;
    out->numLeafBrushes = d.numLeafBrushes;
    out->firstLeafSurface = d.firstLeafSurface;
    out->numLeafSurfaces = d.numLeafSurfaces;
    // Clusters are numbered from 0, so the count is the highest number plus one: a highest cluster
    // of 7 gives 8. A visibility lump may replace this count later.
    if (out->cluster >= cm.numClusters) cm.numClusters = out->cluster + 1;
    if (out->area >= cm.numAreas) cm.numAreas = out->area + 1;
  }
  // One area at least, so a map whose leafs are all outside still gets a real block.
  cm.areas = (cArea_t *)Hunk_Alloc((cm.numAreas ? cm.numAreas : 1) * (int)sizeof(cArea_t), h_high);
  cm.areaPortals = (int *)Hunk_Alloc((cm.numAreas ? cm.numAreas * cm.numAreas : 1) * (int)sizeof(int), h_high);
}

static void CMod_LoadLeafBrushes(void) {
  int n;
  const byte *in = LumpRecords(LUMP_LEAFBRUSHES, 4, &n, "MOD_LoadBmodel: funny lump size");
  cm.leafbrushes = (int *)Hunk_Alloc((n + 1) * 4, h_high);  // one spare entry: the box model's
  cm.numLeafBrushes = n;
  // The entries are still unchecked: CMod_LoadBrushes compares them with the brush count once it
  // is known.
  memcpy(cm.leafbrushes, in, (size_t)n * 4);
  for (int i = 0; i < cm.numLeafs; i++)
    if (!RangeOk(cm.leafs[i].firstLeafBrush, cm.leafs[i].numLeafBrushes, n))
      Com_Error(ERR_DROP, "CM_LoadMap: leaf %i has a bad leaf brush range", i);
}

static void CMod_LoadLeafSurfaces(void) {
  int n;
  const byte *in = LumpRecords(LUMP_LEAFSURFACES, 4, &n, "MOD_LoadBmodel: funny lump size");
  cm.leafsurfaces = (int *)Hunk_Alloc((n + 1) * 4, h_high);
  cm.numLeafSurfaces = n;
  // Checked against the surface count at the end of CMod_LoadSurfaces, together with the entries
  // added for inline models.
  memcpy(cm.leafsurfaces, in, (size_t)n * 4);
  for (int i = 0; i < cm.numLeafs; i++)
    if (!RangeOk(cm.leafs[i].firstLeafSurface, cm.leafs[i].numLeafSurfaces, n))
      Com_Error(ERR_DROP, "CM_LoadMap: leaf %i has a bad leaf surface range", i);
}

static void CMod_LoadPlanes(void) {
  int n;
  const byte *in = LumpRecords(LUMP_PLANES, sizeof(dplane_t), &n, "MOD_LoadBmodel: funny lump size");
  if (n < 1) Com_Error(ERR_DROP, "Map with no planes");
  // The extra CM_BOX_PLANES entries at the end belong to the temporary box, which CM_InitBoxHull
  // sets up there.
  cm.planes = (cplane_t *)Hunk_Alloc((n + CM_BOX_PLANES) * (int)sizeof(cplane_t), h_high);
  cm.numPlanes = n;
  for (int i = 0; i < n; i++) {
    dplane_t d = ReadRecord<dplane_t>(in, i);
    if (!FiniteVec(d.normal, 3) || !isfinite(d.dist))
      Com_Error(ERR_DROP, "CM_LoadMap: plane %i is not a finite plane", i);
    cplane_t *out = &cm.planes[i];
    VectorCopy(d.normal, out->normal);
    out->dist = d.dist;
    // Only an exact +1 counts as axial: (0,0,1) is PLANE_Z, but (0,0,-1) is PLANE_NON_AXIAL. A
    // zero normal has no direction and gets the separate type 4.
    if (d.normal[0] == 1.0f)
      out->type = PLANE_X;
    else if (d.normal[1] == 1.0f)
      out->type = PLANE_Y;
    else if (d.normal[2] == 1.0f)
      out->type = PLANE_Z;
    else
      out->type = (d.normal[0] || d.normal[1] || d.normal[2]) ? PLANE_NON_AXIAL : 4;
    SetPlaneSignbits(out);
  }
}

// A side's plane and its pair (planeNum ^ 1, used to build the edges) must
// both exist.
static void CheckPlaneNum(int planeNum, const char *who) {
  // Planes come in pairs of opposite facing, 0 with 1, 2 with 3. In a map of 7 planes, number 6
  // exists but its partner 7 does not, so a side using it is refused. Nodes need no partner and
  // make their own, simpler check.
  if (planeNum < 0 || planeNum >= cm.numPlanes || (planeNum ^ 1) >= cm.numPlanes)
    Com_Error(ERR_DROP, "%s: bad planeNum: %i", who, planeNum);
}

static void CMod_LoadBrushSides(void) {
  int n;
  const byte *in = LumpRecords(LUMP_BRUSHSIDES, sizeof(dbrushside_t), &n, "MOD_LoadBmodel: funny lump size");
  // Needs the planes and shaders loaded, since each side stores a pointer into the plane array and
  // a copy of its shader's surface flags. The extra CM_BOX_SIDES entries are the temporary box's.
  cm.brushsides = (cbrushside_t *)Hunk_Alloc((n + CM_BOX_SIDES) * (int)sizeof(cbrushside_t), h_high);
  cm.numBrushSides = n;
  for (int i = 0; i < n; i++) {
    dbrushside_t d = ReadRecord<dbrushside_t>(in, i);
    cbrushside_t *out = &cm.brushsides[i];
    CheckPlaneNum(d.planeNum, "CMod_LoadBrushSides");
    out->planeNum = d.planeNum;
    out->plane = &cm.planes[d.planeNum];
    if (d.shaderNum < 0 || d.shaderNum >= cm.numShaders)
      Com_Error(ERR_DROP, "CMod_LoadBrushSides: bad shaderNum: %i", d.shaderNum);
    out->shaderNum = d.shaderNum;
    out->surfaceFlags = cm.shaders[d.shaderNum].surfaceFlags;
  }
}

// The bounds of a brush from its first six sides, the axial ones.
static void CM_BoundBrush(cbrush_t *b) {
  // Reads distances only and so depends on the order -x, +x, -y, +y, -z, +z. A minimum side faces
  // the negative way, so its distance is the negated coordinate: a brush starting at x = -16 has
  // normal (-1,0,0) and distance 16, which is turned back into -16.
  b->bounds[0][0] = -b->sides[0].plane->dist;
  b->bounds[1][0] = b->sides[1].plane->dist;
  b->bounds[0][1] = -b->sides[2].plane->dist;
  b->bounds[1][1] = b->sides[3].plane->dist;
  b->bounds[0][2] = -b->sides[4].plane->dist;
  b->bounds[1][2] = b->sides[5].plane->dist;
}

static void CMod_LoadBrushes(void) {
  int n;
  const byte *in = LumpRecords(LUMP_BRUSHES, sizeof(dbrush_t), &n, "MOD_LoadBmodel: funny lump size");
  cm.brushes = (cbrush_t *)Hunk_Alloc((n + 1) * (int)sizeof(cbrush_t), h_high);  // one spare: the box brush
  cm.numBrushes = n;
  for (int i = 0; i < n; i++) {
    dbrush_t d = ReadRecord<dbrush_t>(in, i);
    cbrush_t *out = &cm.brushes[i];
    if (!RangeOk(d.firstSide, d.numSides, cm.numBrushSides))
      Com_Error(ERR_DROP, "CMod_LoadBrushes: bad side range for brush %i", i);
    if (d.shaderNum < 0 || d.shaderNum >= cm.numShaders)
      Com_Error(ERR_DROP, "CMod_LoadBrushes: bad shaderNum: %i", d.shaderNum);
    out->shaderNum = d.shaderNum;
    out->contents = cm.shaders[d.shaderNum].contentFlags;
    if (d.numSides > 0 && d.numSides < 6) {
      // the first six sides are the axial bounds every test relies on
      Com_DPrintf("WARNING: brush %i has only %i sides and is ignored\n", i, d.numSides);
      // The brush stays in the array with no sides rather than being removed, so the brush numbers
      // held by leafs and models keep their meaning.
      d.numSides = 0;
    }
    out->numsides = d.numSides;
    out->sides = &cm.brushsides[d.firstSide];
    if (out->numsides) CM_BoundBrush(out);
  }
  // The map's own list is checked here; the entries for inline models are made later, from ranges
  // already checked against the brush count.
  for (int i = 0; i < cm.numLeafBrushes; i++)
    if (cm.leafbrushes[i] < 0 || cm.leafbrushes[i] >= n)
      Com_Error(ERR_DROP, "CM_LoadMap: leaf brush %i names a bad brush %i", i, cm.leafbrushes[i]);
}

static void CMod_LoadSubmodels(void) {
  int n;
  const byte *in = LumpRecords(LUMP_MODELS, sizeof(dmodel_t), &n, "CMod_LoadSubmodels: funny lump size");
  if (n < 1) Com_Error(ERR_DROP, "Map with no models");
  cmod_numSubModels = n;
  if (n > MAX_SUBMODELS) Com_Error(ERR_DROP, "MAX_SUBMODELS exceeded");
  cm.cmodels = (cmodel_t *)Hunk_Alloc(n * (int)sizeof(cmodel_t), h_high);

  // Each inline model gets its own brush and surface list, appended to the
  // map's lists so that one leaf walk serves map leafs and model leafs.
  int numSurfaces = LumpCount(LUMP_SURFACES, sizeof(dsurface_t));
  // Models may name overlapping ranges, so the sums can far exceed the number of brushes in the
  // map. They are kept in 64 bits until the limit below shows that the byte sizes fit an int.
  int64_t extraBrushes = 0, extraSurfaces = 0;
  // A first pass checks and counts, so the lists can be allocated once at full size; the loop
  // after it fills them. Model 0 adds nothing to either list.
  for (int i = 1; i < n; i++) {
    dmodel_t d = ReadRecord<dmodel_t>(in, i);
    if (!RangeOk(d.firstBrush, d.numBrushes, cm.numBrushes))
      Com_Error(ERR_DROP, "CMod_LoadSubmodels: bad brush range for model %i", i);
    if (!RangeOk(d.firstSurface, d.numSurfaces, numSurfaces))
      Com_Error(ERR_DROP, "CMod_LoadSubmodels: bad surface range for model %i", i);
    extraBrushes += d.numBrushes;
    extraSurfaces += d.numSurfaces;
  }
  if (cm.numLeafBrushes + extraBrushes + 1 > INT32_MAX / 4 || cm.numLeafSurfaces + extraSurfaces + 1 > INT32_MAX / 4)
    Com_Error(ERR_DROP, "CMod_LoadSubmodels: too many model brushes");
  int *brushes = (int *)Hunk_Alloc((int)(cm.numLeafBrushes + extraBrushes + 1) * 4, h_high);
  int *surfaces = (int *)Hunk_Alloc((int)(cm.numLeafSurfaces + extraSurfaces + 1) * 4, h_high);
  // The map's entries keep their places at the front, so the ranges already stored in the leafs
  // stay valid. Model entries follow from nb and ns on.
  memcpy(brushes, cm.leafbrushes, (size_t)cm.numLeafBrushes * 4);
  memcpy(surfaces, cm.leafsurfaces, (size_t)cm.numLeafSurfaces * 4);
  int nb = cm.numLeafBrushes, ns = cm.numLeafSurfaces;

  for (int i = 0; i < n; i++) {
    dmodel_t d = ReadRecord<dmodel_t>(in, i);
    if (!FiniteVec(d.mins, 3) || !FiniteVec(d.maxs, 3))
      Com_Error(ERR_DROP, "CMod_LoadSubmodels: model %i has non-finite bounds", i);
    cmodel_t *out = &cm.cmodels[i];
    for (int j = 0; j < 3; j++) {
      // One unit on every side: -16 to 16 becomes -17 to 17.
      out->mins[j] = d.mins[j] - 1;  // spread the models a little
      out->maxs[j] = d.maxs[j] + 1;
    }
    if (i == 0) continue;  // the world is reached through the tree
    out->leaf.firstLeafBrush = nb;
    out->leaf.numLeafBrushes = d.numBrushes;
    for (int j = 0; j < d.numBrushes; j++) brushes[nb++] = d.firstBrush + j;
    out->leaf.firstLeafSurface = ns;
    out->leaf.numLeafSurfaces = d.numSurfaces;
    for (int j = 0; j < d.numSurfaces; j++) surfaces[ns++] = d.firstSurface + j;
  }
  // Switches to the joined lists only after they are filled, since the old ones are the source of
  // the copy.
  cm.leafbrushes = brushes;
  cm.leafsurfaces = surfaces;
  cm.numLeafBrushes = nb;  // the box model's spare entry follows
  cm.numLeafSurfaces = ns;
}

// Children must come after their parent and each node may have one parent
// only, so the tree has no cycle and no shared node, and every walk ends.
static void CM_CheckTree(void) {
  // depth is both the level and the visited mark: 0 is not reached, the root is 1. One forward
  // pass is enough, because a parent has a lower number than its children and so is handled before
  // them.
  int *depth = (int *)Hunk_AllocateTempMemory(cmod_numNodes * (int)sizeof(int));
  memset(depth, 0, (size_t)cmod_numNodes * sizeof(int));
  depth[0] = 1;
  for (int i = 0; i < cmod_numNodes; i++) {
    if (!depth[i]) continue;  // unreachable nodes are never walked
    for (int s = 0; s < 2; s++) {
      int c = cm.nodes[i].children[s];
      if (c < 0) continue;
      // A child at or before its parent could close a loop, such as node 5 naming child 3. A depth
      // already set means that a second link leads to the same node.
      if (c <= i || depth[c]) {
        // Freed before the error, as Com_Error does not come back here.
        Hunk_FreeTempMemory(depth);
        Com_Error(ERR_DROP, "CM_LoadMap: %s has a broken BSP tree at node %i", cmod_name, i);
      }
      depth[c] = depth[i] + 1;
      if (depth[c] > CM_MAX_TREE_DEPTH) {
        Hunk_FreeTempMemory(depth);
        Com_Error(ERR_DROP, "CM_LoadMap: %s has a BSP tree deeper than %i", cmod_name, CM_MAX_TREE_DEPTH);
      }
    }
  }
  Hunk_FreeTempMemory(depth);
}

static void CMod_LoadNodes(void) {
  int n;
  const byte *in = LumpRecords(LUMP_NODES, sizeof(dnode_t), &n, "MOD_LoadBmodel: funny lump size");
  if (n < 1) Com_Error(ERR_DROP, "Map has no nodes");
  cm.nodes = (cNode_t *)Hunk_Alloc(n * (int)sizeof(cNode_t), h_high);
  // Must be set before CM_CheckTree, which takes its array size and loop limit from it.
  cmod_numNodes = n;
  for (int i = 0; i < n; i++) {
    dnode_t d = ReadRecord<dnode_t>(in, i);
    cNode_t *out = &cm.nodes[i];
    if (d.planeNum < 0 || d.planeNum >= cm.numPlanes)
      Com_Error(ERR_DROP, "CMod_LoadNodes: bad planeNum: %i", d.planeNum);
    out->plane = &cm.planes[d.planeNum];
    for (int s = 0; s < 2; s++) {
      int c = d.children[s];
      // Zero and above is a node, below zero is a leaf: -1 is leaf 0 and -5 is leaf 4. Both are
      // checked against their own count, so the leafs must be loaded already.
      if (c >= n || (c < 0 && -1 - (int64_t)c >= cm.numLeafs))
        Com_Error(ERR_DROP, "CMod_LoadNodes: node %i has a bad child %i", i, c);
      out->children[s] = c;
    }
  }
  CM_CheckTree();
}

// ---- the worldspawn scan
static void CMod_ParseWorldspawn(void) {
  // Reads key and value pairs of the first entity only and stops at its closing brace. Problems
  // give a warning, not an error, and anything found up to then stays set.
  char key[MAX_TOKEN_CHARS], value[MAX_TOKEN_CHARS];
  char *p = cm.entityString;
  for (;;) {
    Br_strncpyz(key, COM_ParseExt2(&p, brtrue), sizeof(key));
    if (!key[0]) {
      Com_Printf("%s", Trans_Gettext("^3WARNING: unexpected end of entities string while parsing worldspawn\n"));
      return;
    }
    if (key[0] == '{') continue;
    if (key[0] == '}') return;
    // The value must stand on the key's line; brfalse keeps the parser from going on to the next
    // one. A key without a value is skipped.
    Br_strncpyz(value, COM_ParseExt2(&p, brfalse), sizeof(value));
    if (!value[0]) continue;
    if (!Br_stricmp(key, "perPolyCollision") && !strcmp(value, "1")) {
      Com_Printf("%s", Trans_Gettext("map features per poly collision detection\n"));
      cm.perPolyCollision = brtrue;
    } else if (!Br_stricmp(key, "classname") && Br_stricmp(value, "worldspawn")) {
      Com_Printf(Trans_Gettext("^3WARNING: expected worldspawn, found '%s'\n"), value);
      return;
    }
  }
}

static void CMod_LoadEntityString(void) {
  const lump_t *l = &cmod_header->lumps[LUMP_ENTITIES];
  // one byte more than the lump, so the text always ends
  cm.entityString = (char *)Hunk_Alloc(l->filelen + 1, h_high);
  // The count leaves out the added terminator.
  cm.numEntityChars = l->filelen;
  memcpy(cm.entityString, cmod_base + l->fileofs, (size_t)l->filelen);
  cm.entityString[l->filelen] = 0;
  CMod_ParseWorldspawn();
}

static void CMod_LoadVisibility(void) {
  const lump_t *l = &cmod_header->lumps[LUMP_VISIBILITY];
  if (!l->filelen) {
    // Without visibility data one row of set bits stands for every cluster: everything sees
    // everything. The row is generous, 100 clusters giving 128 bytes. cm.vised stays false, which
    // tells readers there are no separate rows.
    cm.clusterBytes = (cm.numClusters + 31) & ~31;
    cm.visibility = (byte *)Hunk_Alloc(cm.clusterBytes ? cm.clusterBytes : 1, h_high);
    memset(cm.visibility, 0xff, (size_t)cm.clusterBytes);
    return;
  }
  if (l->filelen < 8) Com_Error(ERR_DROP, "CM_LoadMap: %s has a truncated visibility lump", cmod_name);
  int32_t counts[2];
  memcpy(counts, cmod_base + l->fileofs, 8);
  int numClusters = counts[0], clusterBytes = counts[1];
  // A row needs one bit per cluster, rounded up to bytes: 100 clusters need at least 13 bytes, so
  // with the 8-byte head the lump must hold 8 + 100 * 13 = 1308. The product is taken in 64 bits
  // because both numbers come from the file.
  if (numClusters < 0 || clusterBytes < 0 || clusterBytes < (int)(((int64_t)numClusters + 7) >> 3) ||
      8 + (int64_t)numClusters * clusterBytes > l->filelen)
    Com_Error(ERR_DROP, "CM_LoadMap: %s has a visibility lump too short for its %i clusters", cmod_name, numClusters);
  // The lump's cluster count replaces the one gathered from the leafs, so each leaf must have a
  // row under the new count.
  for (int i = 0; i < cm.numLeafs; i++)
    if (cm.leafs[i].cluster >= numClusters)
      Com_Error(ERR_DROP, "CM_LoadMap: leaf %i has cluster %i beyond the visibility rows", i, cm.leafs[i].cluster);
  cm.vised = brtrue;
  cm.numClusters = numClusters;
  cm.clusterBytes = clusterBytes;
  cm.visibility = (byte *)Hunk_Alloc(l->filelen - 8 ? l->filelen - 8 : 1, h_high);
  memcpy(cm.visibility, cmod_base + l->fileofs + 8, (size_t)l->filelen - 8);
}

// Gathers numPoints positions of the vertex lump from firstVert on, after
// checking that they lie in the lump and are finite.
static void CM_GatherPoints(const byte *verts, int numVerts, int firstVert, int numPoints) {
  // The caller must have limited numPoints to the size of the scratch array; only the range in the
  // vertex lump is checked here.
  if (!RangeOk(firstVert, numPoints, numVerts))
    Com_Error(ERR_DROP, "CMod_LoadSurfaces: surface vertexes out of range");
  for (int j = 0; j < numPoints; j++) {
    drawVert_t v = ReadRecord<drawVert_t>(verts, firstVert + j);
    if (!FiniteVec(v.xyz, 3)) Com_Error(ERR_DROP, "CMod_LoadSurfaces: non-finite vertex %i", firstVert + j);
    VectorCopy(v.xyz, cm_scratchPoints[j]);
  }
}

static void CMod_LoadSurfaces(void) {
  int n, numVerts, numIndexes;
  const byte *in = LumpRecords(LUMP_SURFACES, sizeof(dsurface_t), &n, "CMod_LoadSurfaces: funny lump size");
  cm.numSurfaces = n;
  cm.surfaces = (cSurface_t **)Hunk_Alloc((n ? n : 1) * (int)sizeof(cSurface_t *), h_high);
  const byte *verts = LumpRecords(LUMP_DRAWVERTS, sizeof(drawVert_t), &numVerts, "CMod_LoadSurfaces: funny lump size");
  const byte *indexes = LumpRecords(LUMP_DRAWINDEXES, 4, &numIndexes, "CMod_LoadSurfaces: funny lump size");

  // Triangle soups collide only if the map asks for it in worldspawn or the setting forces it, so
  // the entity string has to be parsed before this point.
  brboolean soups = cm.perPolyCollision || cm_forceTriangles->integer ? brtrue : brfalse;
  for (int i = 0; i < n; i++) {
    dsurface_t d = ReadRecord<dsurface_t>(in, i);
    if (d.surfaceType == MST_PATCH) {
      int width = d.patchWidth, height = d.patchHeight;
      // Each side is limited before the product is formed. The grid decides how many points are
      // read; vertexes beyond width * height are ignored.
      if (width < 3 || height < 3 || width > MAX_PATCH_SIZE || height > MAX_PATCH_SIZE)
        Com_Error(ERR_DROP, "CMod_LoadSurfaces: bad patch size %i x %i", width, height);
      int64_t count = (int64_t)width * height;
      if (count > MAX_PATCH_VERTS) Com_Error(ERR_DROP, "CMod_LoadSurfaces: MAX_PATCH_VERTS");
      if (count > d.numVerts) Com_Error(ERR_DROP, "CMod_LoadSurfaces: patch has fewer vertexes than its size");
      if (d.shaderNum < 0 || d.shaderNum >= cm.numShaders)
        Com_Error(ERR_DROP, "CMod_LoadSurfaces: bad shaderNum: %i", d.shaderNum);
      CM_GatherPoints(verts, numVerts, d.firstVert, (int)count);
      cSurface_t *s = (cSurface_t *)Hunk_Alloc(sizeof(cSurface_t), h_high);
      s->type = MST_PATCH;
      s->contents = cm.shaders[d.shaderNum].contentFlags;
      s->surfaceFlags = cm.shaders[d.shaderNum].surfaceFlags;
      s->sc = CM_GeneratePatchCollide(width, height, cm_scratchPoints);
      cm.surfaces[i] = s;
    } else if (d.surfaceType == MST_TRIANGLE_SOUP && soups) {
      if (d.numVerts > SHADER_MAX_VERTEXES) Com_Error(ERR_DROP, "CMod_LoadSurfaces: SHADER_MAX_VERTEXES");
      if (d.numVerts < 0) Com_Error(ERR_DROP, "CMod_LoadSurfaces: surface vertexes out of range");
      if (d.shaderNum < 0 || d.shaderNum >= cm.numShaders)
        Com_Error(ERR_DROP, "CMod_LoadSurfaces: bad shaderNum: %i", d.shaderNum);
      CM_GatherPoints(verts, numVerts, d.firstVert, d.numVerts);
      if (d.numIndexes > SHADER_MAX_INDEXES) Com_Error(ERR_DROP, "CMod_LoadSurfaces: SHADER_MAX_INDEXES");
      if (!RangeOk(d.firstIndex, d.numIndexes, numIndexes))
        Com_Error(ERR_DROP, "CMod_LoadSurfaces: surface indexes out of range");
      for (int j = 0; j < d.numIndexes; j++) {
        int32_t idx;
        memcpy(&idx, indexes + (size_t)(d.firstIndex + j) * 4, 4);
        // Indexes count from the surface's own first vertex, not from the start of the lump, so
        // they fit the gathered points directly.
        if (idx < 0 || idx >= d.numVerts) Com_Error(ERR_DROP, "CMod_LoadSurfaces: Bad index in trisoup surface");
        cm_scratchIndexes[j] = idx;
      }
      cSurface_t *s = (cSurface_t *)Hunk_Alloc(sizeof(cSurface_t), h_high);
      s->type = MST_TRIANGLE_SOUP;
      s->contents = cm.shaders[d.shaderNum].contentFlags;
      s->surfaceFlags = cm.shaders[d.shaderNum].surfaceFlags;
      s->sc = CM_GenerateTriangleSoupCollide(d.numVerts, cm_scratchPoints, d.numIndexes, cm_scratchIndexes);
      cm.surfaces[i] = s;
    }
  }
  for (int i = 0; i < cm.numLeafSurfaces; i++)
    if (cm.leafsurfaces[i] < 0 || cm.leafsurfaces[i] >= n)
      Com_Error(ERR_DROP, "CM_LoadMap: leaf surface %i names a bad surface %i", i, cm.leafsurfaces[i]);
}

// ---- brush edges
static brboolean SamePoint(const vec3_t a, const vec3_t b) {
  // A tolerance of 0.1 on each axis, because the same corner computed from two different faces
  // rarely comes out identical.
  return fabsf(a[0] - b[0]) <= 0.1f && fabsf(a[1] - b[1]) <= 0.1f && fabsf(a[2] - b[2]) <= 0.1f ? brtrue : brfalse;
}

// Builds each face by taking a large polygon on the side's plane and cutting it with all the other
// sides, then gathers the outlines as edges without duplicates.
static void CM_BuildBrushEdges(cbrush_t *brush) {
  int numPoints = 0;
  for (int i = 0; i < brush->numsides; i++) {
    cbrushside_t *side = &brush->sides[i];
    winding_t *w = BaseWindingForPlane(side->plane->normal, side->plane->dist);
    for (int j = 0; j < brush->numsides && w; j++) {
      // The side itself and one on the opposite-facing twin of its plane are skipped: both lie in
      // the polygon's own plane and give no line to cut along.
      if (j == i || brush->sides[j].planeNum == (side->planeNum ^ 1)) continue;
      // Brush planes face outward, so the cut uses the partner plane, which faces inward, to keep
      // the part inside the brush. If nothing is left, w becomes null and the loop ends.
      const cplane_t *flip = &cm.planes[brush->sides[j].planeNum ^ 1];
      ChopWindingInPlace(&w, flip->normal, flip->dist, 0);
    }
    side->winding = w;
    // A face has as many edges as points, so this sum is an upper limit for the work array. A cube
    // gives 6 * 4 = 24 and ends with 12 edges.
    if (w) numPoints += w->numpoints;
  }
  cbrushedge_t *edges = (cbrushedge_t *)Z_Malloc((numPoints ? numPoints : 1) * (int)sizeof(cbrushedge_t));
  int numEdges = 0;
  for (int i = 0; i < brush->numsides; i++) {
    cbrushside_t *side = &brush->sides[i];
    winding_t *w = side->winding;
    if (!w) continue;
    // Every edge of the face, the closing one from the last point back to
    // the first included: without it a cube loses an edge that two faces
    // both close on, and the lateral test would miss it.
    for (int k = 0; k < w->numpoints && w->numpoints > 1; k++) {
      const float *p0 = w->p[k], *p1 = w->p[(k + 1) % w->numpoints];
      brboolean dup = brfalse;
      // Neighbouring faces usually run along their common edge in opposite directions, so both
      // orders of the end points are compared.
      for (int e = 0; e < numEdges && !dup; e++)
        if ((SamePoint(edges[e].p0, p0) && SamePoint(edges[e].p1, p1)) ||
            (SamePoint(edges[e].p0, p1) && SamePoint(edges[e].p1, p0)))
          dup = brtrue;
      if (!dup) {
        VectorCopy(p0, edges[numEdges].p0);
        VectorCopy(p1, edges[numEdges].p1);
        numEdges++;
      }
    }
    FreeWinding(w);
    side->winding = nullptr;
  }
  // Copies the edges into a hunk block of the exact size, which lives as long as the map; the zone
  // block was sized for the worst case.
  brush->edges = (cbrushedge_t *)Hunk_Alloc((numEdges ? numEdges : 1) * (int)sizeof(cbrushedge_t), h_high);
  brush->numEdges = numEdges;
  memcpy(brush->edges, edges, (size_t)numEdges * sizeof(cbrushedge_t));
  Z_Free(edges);
}

static void CM_BuildAllBrushEdges(void) {
  int total = 0;
  // The temporary box's brush lies just past this count and is left out. CM_TempBoxModel writes
  // its edges.
  for (int i = 0; i < cm.numBrushes; i++) {
    CM_BuildBrushEdges(&cm.brushes[i]);
    total += cm.brushes[i].numEdges;
  }
  Com_DPrintf("Allocated %d bytes for %d collision map edges...\n", total * (int)sizeof(cbrushedge_t), total);
}

// ---- the box hull
void CM_InitBoxHull(void) {
  // Uses the spare entries directly behind the map's planes, brushes, sides and leaf brushes, so
  // it must run after all these counts are final. The map counts are not raised, which keeps the
  // box out of loops over the map.
  box_planes = &cm.planes[cm.numPlanes];
  box_brush = &cm.brushes[cm.numBrushes];
  box_brush->numsides = CM_BOX_SIDES;
  box_brush->sides = &cm.brushsides[cm.numBrushSides];
  box_brush->contents = CONTENTS_BODY;
  box_brush->edges = (cbrushedge_t *)Hunk_Alloc(BOX_BRUSH_EDGES * (int)sizeof(cbrushedge_t), h_high);
  box_brush->numEdges = BOX_BRUSH_EDGES;

  box_model.leaf.numLeafBrushes = 1;
  box_model.leaf.firstLeafBrush = cm.numLeafBrushes;
  cm.leafbrushes[cm.numLeafBrushes] = cm.numBrushes;

  for (int i = 0; i < CM_BOX_SIDES; i++) {
    int side = i & 1;
    cbrushside_t *s = &cm.brushsides[cm.numBrushSides + i];
    // Each side owns a pair of planes, the positive normal first, and uses one of them: sides 0 to
    // 5 take offsets 0, 3, 4, 7, 8 and 11. The sides thus run +x, -x, +y, -y, +z, -z, the reverse
    // of the order CM_BoundBrush expects.
    s->planeNum = cm.numPlanes + i * 2 + side;
    s->plane = &cm.planes[s->planeNum];
    s->surfaceFlags = 0;
    cplane_t *p = &box_planes[i * 2];
    p->type = (byte)(i >> 1);
    p->signbits = 0;
    VectorClear(p->normal);
    p->normal[i >> 1] = 1;
    p = &box_planes[i * 2 + 1];
    p->type = (byte)(3 + (i >> 1));
    VectorClear(p->normal);
    p->normal[i >> 1] = -1;
    SetPlaneSignbits(p);
  }
}

// Returns a fixed handle, so a result is good only until the next call. A capsule needs nothing
// but the bounds and leaves the box brush as it was.
clipHandle_t CM_TempBoxModel(const vec3_t mins, const vec3_t maxs, int capsule) {
  VectorCopy(mins, box_model.mins);
  VectorCopy(maxs, box_model.maxs);
  if (capsule) return CAPSULE_CLIP_HANDLE;
  if (!box_planes) return BOX_CLIP_HANDLE;  // no map: nothing to set up, traces answer empty

  for (int a = 0; a < 3; a++) {
    // Four planes per axis, in two opposite-facing pairs, at the maximum and at the minimum. For x
    // from -10 to 20 the distances are 20, -20, -10 and 10; the box's sides use the first and the
    // last.
    box_planes[4 * a].dist = maxs[a];
    box_planes[4 * a + 1].dist = -maxs[a];
    box_planes[4 * a + 2].dist = mins[a];
    box_planes[4 * a + 3].dist = -mins[a];
  }
  // Written directly, because the box's side order does not suit CM_BoundBrush.
  VectorCopy(mins, box_brush->bounds[0]);
  VectorCopy(maxs, box_brush->bounds[1]);

  const float *m = mins, *M = maxs;
  // Four edges around the minimum x face, four around the maximum x face, then the four that join
  // them along x.
  const float corners[BOX_BRUSH_EDGES][2][3] = {
      {{m[0], m[1], m[2]}, {m[0], M[1], m[2]}}, {{m[0], M[1], m[2]}, {m[0], M[1], M[2]}},
      {{m[0], M[1], M[2]}, {m[0], m[1], M[2]}}, {{m[0], m[1], M[2]}, {m[0], m[1], m[2]}},
      {{M[0], m[1], m[2]}, {M[0], M[1], m[2]}}, {{M[0], M[1], m[2]}, {M[0], M[1], M[2]}},
      {{M[0], M[1], M[2]}, {M[0], m[1], M[2]}}, {{M[0], m[1], M[2]}, {M[0], m[1], m[2]}},
      {{m[0], m[1], m[2]}, {M[0], m[1], m[2]}}, {{m[0], M[1], m[2]}, {M[0], M[1], m[2]}},
      {{m[0], M[1], M[2]}, {M[0], M[1], M[2]}}, {{m[0], m[1], M[2]}, {M[0], m[1], M[2]}},
  };
  for (int e = 0; e < BOX_BRUSH_EDGES; e++) {
    VectorCopy(corners[e][0], box_brush->edges[e].p0);
    VectorCopy(corners[e][1], box_brush->edges[e].p1);
  }
  return BOX_CLIP_HANDLE;
}

// ---- loading
static void CM_RegisterSettings(void) {
  cm_noAreas = Cvar_Get("cm_noAreas", "0", CVF_CHEAT_GUARDED);
  cm_noCurves = Cvar_Get("cm_noCurves", "0", CVF_CHEAT_GUARDED);
  cm_forceTriangles = Cvar_Get("cm_forceTriangles", "0", CVF_CHEAT_GUARDED | CVF_LATCHED);
}

void CM_ClearMap(void) {
  // Drops the pointers only; the hunk memory behind them is not released here. The emptied name
  // also stops CM_LoadMap from taking the old map for a loaded one.
  memset(&cm, 0, sizeof(cm));
  memset(&box_model, 0, sizeof(box_model));
  box_planes = nullptr;
  box_brush = nullptr;
  CM_ClearLevelPatches();
}

static void CM_LoadMapContents(const char *name, const byte *buf, int length, brboolean clientload, int *checksum) {
  // Taken over the raw bytes before any check, so the caller gets a checksum even for a map that
  // is then refused.
  last_checksum = (int)Com_BlockChecksum(buf, length);
  *checksum = last_checksum;

  if (length < BSP_HEADER_SIZE) Com_Error(ERR_DROP, "CM_LoadMap: %s is too short for a map header", name);
  static dheader_t header;
  memcpy(&header, buf, sizeof(header));
  if (header.version != BSP_VERSION && header.version != BSP_VERSION_OLD)
    Com_Error(ERR_DROP, "CM_LoadMap: %s has wrong version number (%i should be %i for Dorn or %i for Br3)", name,
              header.version, BSP_VERSION, BSP_VERSION_OLD);
  // Checks every directory entry once, including lumps that are not read here, so the loaders can
  // add offsets to the base without looking again. The sum is 64-bit because offset and length may
  // each be near the int limit.
  for (int i = 0; i < HEADER_LUMPS; i++) {
    const lump_t *l = &header.lumps[i];
    if (l->fileofs < 0 || l->filelen < 0 || (int64_t)l->fileofs + l->filelen > length)
      Com_Error(ERR_DROP, "CM_LoadMap: %s has bad lump %i", name, i);
  }
  cmod_base = buf;
  cmod_header = &header;
  cmod_name = name;
  cmod_numNodes = cmod_numSubModels = 0;

  // The order matters: shaders and planes before sides, sides before brushes, brushes and leaf
  // lists before submodels, planes and leafs before nodes, and the entity string before surfaces.
  // Each step checks its numbers against counts set by earlier ones.
  CMod_LoadShaders();
  CMod_LoadLeafs();
  CMod_LoadLeafBrushes();
  CMod_LoadLeafSurfaces();
  CMod_LoadPlanes();
  CMod_LoadBrushSides();
  CMod_LoadBrushes();
  CMod_LoadSubmodels();
  CMod_LoadNodes();
  CMod_LoadEntityString();
  CMod_LoadVisibility();
  CMod_LoadSurfaces();
  CM_BuildAllBrushEdges();
  cmod_base = nullptr;
  cmod_header = nullptr;

  CM_InitBoxHull();
  CM_FloodAreaConnections();
  cm.numNodes = cmod_numNodes;
  cm.numSubModels = cmod_numSubModels;
  // Only a load that is not for the client records the name. A client load of the same map can
  // then reuse it, while a map loaded by the client alone is read again.
  if (!clientload) Br_strncpyz(cm.name, name, sizeof(cm.name));
}

void CM_LoadMapFromBuffer(const char *name, const byte *buf, int length, brboolean clientload, int *checksum) {
  if (!cm_noAreas) CM_RegisterSettings();
  CM_ClearMap();
  // A refused map leaves no half-filled clip map behind, whichever check
  // (here, in the patch and soup builders, in the hunk) refused it: the drop
  // error passes through here, empties the map and goes on to the caller's
  // recovery point, so every later query answers as with no map.
  jmp_buf outer;
  // jmp_buf is an array type and cannot be assigned, hence memcpy. The saved copy is not changed
  // after setjmp, so it still has a defined value when the error path returns there.
  memcpy(outer, abortframe, sizeof(jmp_buf));
  if (setjmp(abortframe)) {
    // The caller's recovery point goes back before anything else, so the final longjmp, or an
    // error during the clean-up, leads outward and not here again.
    memcpy(abortframe, outer, sizeof(jmp_buf));
    cmod_base = nullptr;
    cmod_header = nullptr;
    cmod_name = nullptr;
    CM_ClearMap();
    longjmp(abortframe, -1);
  }
  CM_LoadMapContents(name, buf, length, clientload, checksum);
  // Needed on success too: otherwise abortframe would refer to this function's frame after it has
  // returned, and the next drop error would jump into a dead stack frame.
  memcpy(abortframe, outer, sizeof(jmp_buf));
}

void CM_LoadMap(const char *name, brboolean clientload, int *checksum) {
  if (!name || !name[0]) Com_Error(ERR_DROP, "CM_LoadMap: NULL name");
  CM_RegisterSettings();
  Com_DPrintf("CM_LoadMap( %s, %i )\n", name, clientload);
  // A client on the machine that already loaded this map shares it instead of loading it twice,
  // and gets the checksum kept from that load.
  if (clientload && !strcmp(cm.name, name)) {
    *checksum = last_checksum;
    return;
  }
  // Done before the file is read, so a missing file also ends with no map rather than the previous
  // one.
  CM_ClearMap();
  void *buf;
  int length = FS_ReadFile(name, &buf);
  if (!buf) Com_Error(ERR_DROP, "Couldn't load %s", name);
  // The buffer is temporary hunk memory; a drop error during the load
  // leaves it to the hunk's own clean-up, like every other temporary block.
  CM_LoadMapFromBuffer(name, (const byte *)buf, length, clientload, checksum);
  FS_FreeFile(buf);
}

// ---- handles and small accessors
cmodel_t *CM_ClipHandleToModel(clipHandle_t handle) {
  if (handle < 0) Com_Error(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle);
  // Inline models come first, handle 0 being the world. With no map the count is 0, so inline
  // handles are refused while the two temporary handles still work.
  if (handle < cm.numSubModels) return &cm.cmodels[handle];
  if (handle == BOX_CLIP_HANDLE || handle == CAPSULE_CLIP_HANDLE) return &box_model;
  if (handle < MAX_SUBMODELS)
    Com_Error(ERR_DROP, "CM_ClipHandleToModel: bad handle %i < %i < %i", cm.numSubModels, handle, MAX_SUBMODELS);
  Com_Error(ERR_DROP, "CM_ClipHandleToModel: bad handle %i", handle + MAX_SUBMODELS);
}

clipHandle_t CM_InlineModel(int index) {
  if (index < 0 || index >= cm.numSubModels) Com_Error(ERR_DROP, "CM_InlineModel: bad number");
  return index;
}

void CM_ModelBounds(clipHandle_t model, vec3_t mins, vec3_t maxs) {
  cmodel_t *cmod = CM_ClipHandleToModel(model);
  VectorCopy(cmod->mins, mins);
  VectorCopy(cmod->maxs, maxs);
}

int CM_NumClusters(void) { return cm.numClusters; }
int CM_NumInlineModels(void) { return cm.numSubModels; }
// Null when no map is loaded. The text belongs to the clip map and goes with it.
char *CM_EntityString(void) { return cm.entityString; }

int CM_LeafCluster(int leafnum) {
  // With no map the leaf count is 0, so any number is an error. A valid leaf may still answer -1,
  // meaning that it has no cluster.
  if (leafnum < 0 || leafnum >= cm.numLeafs) Com_Error(ERR_DROP, "CM_LeafCluster: bad number");
  return cm.leafs[leafnum].cluster;
}

int CM_LeafArea(int leafnum) {
  if (leafnum < 0 || leafnum >= cm.numLeafs) Com_Error(ERR_DROP, "CM_LeafArea: bad number");
  return cm.leafs[leafnum].area;
}

// ---- lump checksums
unsigned CM_LumpChecksum(const byte *file, int fileLength, int lump) {
  // Works on the bytes of a map file, not on the loaded map, and so repeats the header and range
  // checks. Bad input gives 0 instead of an error.
  dheader_t h;
  if (!file || fileLength < BSP_HEADER_SIZE || lump < 0 || lump >= HEADER_LUMPS) return 0;
  memcpy(&h, file, sizeof(h));
  const lump_t *l = &h.lumps[lump];
  if (l->fileofs < 0 || l->filelen < 0 || (int64_t)l->fileofs + l->filelen > fileLength) return 0;
  return Com_BlockChecksum(file + l->fileofs, l->filelen);
}

unsigned CM_Checksum(const byte *file, int fileLength) {
  // The final value is a checksum over this list of checksums, so changing the order or the choice
  // of lumps changes the result for every map. Entities, visibility and lightmaps are not covered.
  static const int order[11] = {LUMP_SHADERS,    LUMP_LEAFS,  LUMP_LEAFBRUSHES, LUMP_LEAFSURFACES,
                                LUMP_PLANES,     LUMP_BRUSHSIDES, LUMP_BRUSHES, LUMP_MODELS,
                                LUMP_NODES,      LUMP_SURFACES,   LUMP_DRAWVERTS};
  unsigned checksums[11];
  for (int i = 0; i < 11; i++) checksums[i] = CM_LumpChecksum(file, fileLength, order[i]);
  return Com_BlockChecksum(checksums, sizeof(checksums));
}
