// cm_test.cpp: spatial queries on the loaded clip map: the leaf of a point,
// the leafs and brushes of a box, point contents, PVS rows and the area
// groups joined through open portals.
// Owns no state of its own besides what it updates in `cm` (checkcount,
// area flood numbers, portal counts). Main thread only.
#include "cm_local.h"

// ---- bounds tests with the clip slack
brboolean CM_BoundsIntersect(const vec3_t mins, const vec3_t maxs, const vec3_t mins2, const vec3_t maxs2) {
  for (int i = 0; i < 3; i++)
    if (maxs[i] < mins2[i] - SURFACE_CLIP_EPSILON || mins[i] > maxs2[i] + SURFACE_CLIP_EPSILON) return brfalse;
  return brtrue;
}

brboolean CM_BoundsIntersectPoint(const vec3_t mins, const vec3_t maxs, const vec3_t point) {
  for (int i = 0; i < 3; i++)
    if (point[i] - SURFACE_CLIP_EPSILON > maxs[i] || point[i] + SURFACE_CLIP_EPSILON < mins[i]) return brfalse;
  return brtrue;
}

// ---- leafs
int CM_PointLeafnum_r(const vec3_t p, int num) {
  // Child numbers of 0 and up are nodes; negative ones are leafs stored as -1 - leaf, so -1 ends
  // the walk at leaf 0 and -3 at leaf 2.
  while (num >= 0) {
    const cNode_t *node = &cm.nodes[num];
    const cplane_t *plane = node->plane;
    // Plane types below 3 are axial, and the type is then the index of the one coordinate needed.
    // A point exactly on the plane goes to the front child.
    float d = plane->type < 3 ? p[plane->type] - plane->dist : DotProduct(plane->normal, p) - plane->dist;
    num = d < 0 ? node->children[1] : node->children[0];
  }
  c_pointcontents++;
  return -1 - num;
}

int CM_PointLeafnum(const vec3_t p) {
  if (!cm.numNodes) return 0;
  return CM_PointLeafnum_r(p, 0);
}

void CM_StoreLeafs(leafList_t *ll, int nodenum) {
  int leafNum = -1 - nodenum;
  // the last leaf with a cluster is kept even once the list is full
  if (cm.leafs[leafNum].cluster != -1) ll->lastLeaf = leafNum;
  // A full list raises the flag and drops the leaf, so nothing is written past the caller's array.
  if (ll->count >= ll->maxcount) {
    ll->overflowed = brtrue;
    return;
  }
  ll->list[ll->count++] = leafNum;
}

void CM_StoreBrushes(leafList_t *ll, int nodenum) {
  const cLeaf_t *leaf = &cm.leafs[-1 - nodenum];
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    cbrush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
    // Several leafs may list the same brush; the stamp of the current query keeps it from being
    // stored twice.
    if (b->checkcount == cm.checkcount) continue;
    b->checkcount = cm.checkcount;
    int i;
    // A brush that only touches the box is left out, whereas CM_BoundsIntersect accepts touching
    // boxes and even a small gap.
    for (i = 0; i < 3; i++)
      if (ll->bounds[0][i] >= b->bounds[1][i] || ll->bounds[1][i] <= b->bounds[0][i]) break;
    if (i != 3) continue;
    if (ll->count >= ll->maxcount) {
      ll->overflowed = brtrue;
      return;
    }
    ((cbrush_t **)ll->list)[ll->count++] = b;
  }
}

void CM_BoxLeafnums_r(leafList_t *ll, int nodenum) {
  for (;;) {
    if (nodenum < 0) {
      ll->storeLeafs(ll, nodenum);
      return;
    }
    const cNode_t *node = &cm.nodes[nodenum];
    // Only a box that straddles the plane costs a recursion, for the front child; everything else
    // continues in the loop.
    int s = BoxOnPlaneSide(ll->bounds[0], ll->bounds[1], node->plane);
    if (s == 1)
      nodenum = node->children[0];
    else if (s == 2)
      nodenum = node->children[1];
    else {
      CM_BoxLeafnums_r(ll, node->children[0]);
      nodenum = node->children[1];
    }
  }
}

static void CM_StartLeafList(leafList_t *ll, const vec3_t mins, const vec3_t maxs, int *list, int listsize,
                             void (*store)(leafList_t *, int)) {
  // Raising the count makes the stamps of earlier queries stale, which CM_StoreBrushes relies on.
  cm.checkcount++;
  VectorCopy(mins, ll->bounds[0]);
  VectorCopy(maxs, ll->bounds[1]);
  ll->count = 0;
  ll->maxcount = listsize;
  ll->list = list;
  ll->storeLeafs = store;
  ll->lastLeaf = 0;
  ll->overflowed = brfalse;
}

int CM_BoxLeafnums(const vec3_t mins, const vec3_t maxs, int *list, int listsize, int *lastLeaf) {
  leafList_t ll;
  CM_StartLeafList(&ll, mins, maxs, list, listsize, CM_StoreLeafs);
  if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
  if (lastLeaf) *lastLeaf = ll.lastLeaf;
  // The overflow flag isn't passed on, so an answer equal to listsize may stand for a list that
  // was cut short.
  return ll.count;
}

int CM_BoxBrushes(const vec3_t mins, const vec3_t maxs, cbrush_t **list, int listsize) {
  leafList_t ll;
  // The list really holds brush pointers: CM_StoreBrushes casts it back, and listsize counts
  // pointers, not ints.
  CM_StartLeafList(&ll, mins, maxs, (int *)(void *)list, listsize, CM_StoreBrushes);
  if (cm.numNodes) CM_BoxLeafnums_r(&ll, 0);
  return ll.count;
}

// ---- contents
int CM_PointContents(const vec3_t p, clipHandle_t model) {
  if (!cm.numNodes) return 0;
  const cLeaf_t *leaf;
  if (model) {
    leaf = &CM_ClipHandleToModel(model)->leaf;
  } else {
    leaf = &cm.leafs[CM_PointLeafnum_r(p, 0)];
  }
  if (leaf->area == -1) return CONTENTS_SOLID;  // outside the map

  int contents = 0;
  for (int k = 0; k < leaf->numLeafBrushes; k++) {
    const cbrush_t *b = &cm.brushes[cm.leafbrushes[leaf->firstLeafBrush + k]];
    if (!CM_BoundsIntersectPoint(b->bounds[0], b->bounds[1], p)) continue;
    int i;
    for (i = 0; i < b->numsides; i++) {
      const cplane_t *plane = b->sides[i].plane;
      // A point exactly on a side's plane still counts as inside. The contents of all brushes that
      // hold the point are combined.
      if (DotProduct(p, plane->normal) > plane->dist) break;
    }
    if (i == b->numsides) contents |= b->contents;
  }
  return contents;
}

int CM_TransformedPointContents(const vec3_t p, clipHandle_t model, const vec3_t origin, const vec3_t angles) {
  vec3_t local;
  VectorSubtract(p, origin, local);
  if (model != BOX_CLIP_HANDLE && (angles[0] || angles[1] || angles[2])) {
    vec3_t forward, right, up, temp;
    AngleVectors(angles, forward, right, up);
    VectorCopy(local, temp);
    // The model's second axis points left while AngleVectors answers right, hence the minus. With
    // a yaw of 90, a point 8 units along world y from the origin becomes (8, 0, 0).
    local[0] = DotProduct(temp, forward);
    local[1] = -DotProduct(temp, right);
    local[2] = DotProduct(temp, up);
  }
  return CM_PointContents(local, model);
}

// ---- visibility
byte *CM_ClusterPVS(int cluster) {
  if (cluster < 0 || cluster >= cm.numClusters || !cm.vised) return cm.visibility;
  return cm.visibility + (size_t)cluster * cm.clusterBytes;
}

// ---- areas
static void CM_FloodArea_r(int areaNum, int floodnum) {
  cArea_t *area = &cm.areas[areaNum];
  if (area->floodvalid == cm.floodvalid) {
    // Meeting an area of the same group just ends this branch, as happens with any loop of
    // portals. Another group's number would mean that the portal counts differ between the two
    // directions.
    if (area->floodnum == floodnum) return;
    Com_Error(ERR_DROP, "FloodArea_r: reflooded");
  }
  area->floodnum = floodnum;
  area->floodvalid = cm.floodvalid;
  const int *con = cm.areaPortals + areaNum * cm.numAreas;
  for (int i = 0; i < cm.numAreas; i++)
    if (con[i] > 0) CM_FloodArea_r(i, floodnum);
}

void CM_FloodAreaConnections(void) {
  // A new floodvalid makes the old group numbers stale without clearing them. With areas 0 and 1
  // joined and 2 alone, the groups come out as 1, 1, 2.
  cm.floodvalid++;
  int floodnum = 0;
  for (int i = 0; i < cm.numAreas; i++) {
    if (cm.areas[i].floodvalid == cm.floodvalid) continue;
    floodnum++;
    CM_FloodArea_r(i, floodnum);
  }
}

void CM_AdjustAreaPortalState(int area1, int area2, brboolean open) {
  if (area1 < 0 || area2 < 0) return;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) Com_Error(ERR_DROP, "CM_ChangeAreaPortalState: bad area number");
  int *a12 = &cm.areaPortals[area1 * cm.numAreas + area2];
  int *a21 = &cm.areaPortals[area2 * cm.numAreas + area1];
  if (open) {
    // Entries count open portals and are kept equal in both directions. With two open doors
    // between the same areas, closing one leaves a count of 1 and the areas stay connected.
    ++*a12;
    ++*a21;
  } else if (*a21) {
    --*a12;
    --*a21;
    if (*a21 < 0) Com_Error(ERR_DROP, "CM_AdjustAreaPortalState: negative reference count");
  }
  // Group numbers are rebuilt at each change, so CM_AreasConnected only has to compare two of
  // them.
  CM_FloodAreaConnections();
}

brboolean CM_AreasConnected(int area1, int area2) {
  if (cm_noAreas && cm_noAreas->integer) return brtrue;
  if (area1 < 0 || area2 < 0) return brfalse;
  if (area1 >= cm.numAreas || area2 >= cm.numAreas) Com_Error(ERR_DROP, "area >= cm.numAreas");
  return cm.areas[area1].floodnum == cm.areas[area2].floodnum ? brtrue : brfalse;
}

int CM_WriteAreaBits(byte *buffer, int bufferSize, int area) {
  int bytes = (cm.numAreas + 7) >> 3;
  if (bytes > bufferSize) bytes = bufferSize;  // the loader keeps maps within one snapshot's mask
  if (area == -1 || (cm_noAreas && cm_noAreas->integer)) {
    memset(buffer, 0xff, (size_t)bytes);
    return bytes;
  }
  // Other bad area numbers leave the buffer untouched but still answer the size of the set.
  if (area < 0 || area >= cm.numAreas) return bytes;
  int floodnum = cm.areas[area].floodnum;
  // Bits are only added, so calls for several areas can share one buffer. Area 10 is bit 2 of byte
  // 1.
  for (int i = 0; i < cm.numAreas && (i >> 3) < bytes; i++)
    if (cm.areas[i].floodnum == floodnum) buffer[i >> 3] |= (byte)(1 << (i & 7));
  return bytes;
}
