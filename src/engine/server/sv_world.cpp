// sv_world.cpp: the entity world. A fixed tree of axis-aligned sectors over
// the loaded map sorts the game module's linked entities so that box
// queries, point contents and traces against entities only look at nearby
// ones; this file links and unlinks entities (world bounds, the packed
// s.solid box, PVS clusters and areas) and answers the module's world
// questions: entities in a box, contents, traces, contact and visibility.
// Owns: the sector array and its count. The entity lists run through the
// svEntity_t records of `sv`; nothing here allocates.
// Main thread only. Never trusts a number from the module to index an array
// unchecked; the collision model answers every world and per-model question.
#include "server.h"

// ---- limits
#define SOLID_BMODEL 0xffffff    // s.solid of an entity that uses an inline model
#define SOLID_BYTE_MIN 1
#define SOLID_BYTE_MAX 255
#define SOLID_Z_UP_BIAS 32       // the packed top height is stored 32 units up
#define LINK_EPSILON 1.0f        // world bounds grow this much: moves stop short of surfaces
#define TRACE_BOX_EPSILON 1.0f   // the same slack around a move's bounds

struct worldSector_s {
  int axis;                       // 0 x, 1 y, -1 a leaf
  float dist;                     // the split plane
  struct worldSector_s *children[2]; // [0] above dist, [1] below
  svEntity_t *entities;           // the first entity linked here
};

typedef struct {
  const float *mins, *maxs;
  int *list;
  int count, maxcount;
  brboolean full;                 // the list filled up: the whole query ends
} areaParms_t;

typedef struct {
  vec3_t boxmins, boxmaxs;        // bounds of the whole move
  const float *mins, *maxs;       // the moving box
  const float *start, *end;
  trace_t trace;                  // the best result so far
  int passEntityNum;
  int contentmask;
  traceType_t collisionType;
} moveclip_t;

// ---- file-local state
static worldSector_t sv_worldSectors[MAX_WORLD_SECTORS];
static int sv_numworldSectors;

// ---- the sector tree
static worldSector_t *SV_CreateworldSector(int depth, const vec3_t mins, const vec3_t maxs) {
  worldSector_t *anode = &sv_worldSectors[sv_numworldSectors++];
  if (depth == WORLD_SECTOR_DEPTH) {
    anode->axis = -1;
    anode->children[0] = anode->children[1] = nullptr;
    return anode;
  }
  vec3_t size, mins1, maxs1, mins2, maxs2;
  VectorSubtract(maxs, mins, size);
  anode->axis = size[0] > size[1] ? 0 : 1;
  anode->dist = 0.5f * (maxs[anode->axis] + mins[anode->axis]);
  VectorCopy(mins, mins1);
  VectorCopy(mins, mins2);
  VectorCopy(maxs, maxs1);
  VectorCopy(maxs, maxs2);
  maxs1[anode->axis] = mins2[anode->axis] = anode->dist;
  anode->children[0] = SV_CreateworldSector(depth + 1, mins2, maxs2);
  anode->children[1] = SV_CreateworldSector(depth + 1, mins1, maxs1);
  return anode;
}

void SV_ClearWorld(void) {
  memset(sv_worldSectors, 0, sizeof(sv_worldSectors));
  sv_numworldSectors = 0;
  vec3_t mins, maxs;
  CM_ModelBounds(CM_InlineModel(0), mins, maxs);
  SV_CreateworldSector(0, mins, maxs);
}

void SV_SectorList_f(void) {
  for (int i = 0; i < MAX_WORLD_SECTORS; i++) {
    int c = 0;
    for (const svEntity_t *ent = sv_worldSectors[i].entities; ent; ent = ent->nextEntityInWorldSector) c++;
    Com_Printf(Trans_Gettext("sector %i: %i entities\n"), i, c);
  }
}

// ---- linking
void SV_UnlinkEntity(sharedEntity_t *gEnt) {
  svEntity_t *ent = SV_SvEntityForGentity(gEnt);
  gEnt->r.linked = brfalse;
  worldSector_t *ws = ent->worldSector;
  if (!ws) return;
  ent->worldSector = nullptr;
  if (ws->entities == ent) {
    ws->entities = ent->nextEntityInWorldSector;
    return;
  }
  for (svEntity_t *scan = ws->entities; scan; scan = scan->nextEntityInWorldSector) {
    if (scan->nextEntityInWorldSector == ent) {
      scan->nextEntityInWorldSector = ent->nextEntityInWorldSector;
      return;
    }
  }
  Com_Printf("%s", Trans_Gettext("WARNING: SV_UnlinkEntity: not found in worldSector\n"));
}

// One byte of the packed s.solid box: truncated, then held to 1..255. The
// float is clamped before it becomes an integer: the module's bounds may be
// huge or not numbers at all.
static int SV_SolidByte(float v) {
  if (!(v >= SOLID_BYTE_MIN)) return SOLID_BYTE_MIN;  // also NaN
  if (v >= SOLID_BYTE_MAX) return SOLID_BYTE_MAX;
  return (int)v;
}

void SV_LinkEntity(sharedEntity_t *gEnt) {
  svEntity_t *ent = SV_SvEntityForGentity(gEnt);
  // Area queries hand back numbers that are read through the module's
  // array: a number beyond what it registered must never be linked.
  if (gEnt->s.number >= sv.num_entities)
    Com_Error(ERR_DROP, "SV_LinkEntity: entity %i beyond the %i registered", gEnt->s.number, sv.num_entities);

  if (ent->worldSector) SV_UnlinkEntity(gEnt);

  if (gEnt->r.bmodel) {
    gEnt->s.solid = SOLID_BMODEL;
    ent->originCluster = CM_LeafCluster(CM_PointLeafnum(gEnt->r.currentOrigin));
  } else if (gEnt->r.contents & (CONTENTS_SOLID | CONTENTS_BODY)) {
    int x = SV_SolidByte(gEnt->r.maxs[0]);
    int zd = SV_SolidByte(-gEnt->r.mins[2]);
    int zu = SV_SolidByte(gEnt->r.maxs[2] + SOLID_Z_UP_BIAS);
    gEnt->s.solid = (zu << 16) | (zd << 8) | x;
  } else {
    gEnt->s.solid = 0;
  }

  const float *origin = gEnt->r.currentOrigin, *angles = gEnt->r.currentAngles;
  if (gEnt->r.bmodel && (angles[0] || angles[1] || angles[2])) {
    // a turned brush model may reach anywhere within its radius
    float max = RadiusFromBounds(gEnt->r.mins, gEnt->r.maxs);
    for (int i = 0; i < 3; i++) {
      gEnt->r.absmin[i] = origin[i] - max;
      gEnt->r.absmax[i] = origin[i] + max;
    }
  } else {
    VectorAdd(origin, gEnt->r.mins, gEnt->r.absmin);
    VectorAdd(origin, gEnt->r.maxs, gEnt->r.absmax);
  }
  // movement stops an epsilon away from surfaces, so boxes that nearly meet must touch
  for (int i = 0; i < 3; i++) {
    gEnt->r.absmin[i] -= LINK_EPSILON;
    gEnt->r.absmax[i] += LINK_EPSILON;
  }

  ent->numClusters = 0;
  ent->lastCluster = 0;
  ent->areanum = -1;
  ent->areanum2 = -1;

  int leafs[MAX_TOTAL_ENT_LEAFS], lastLeaf;
  int num_leafs = CM_BoxLeafnums(gEnt->r.absmin, gEnt->r.absmax, leafs, MAX_TOTAL_ENT_LEAFS, &lastLeaf);
  // outside every leaf (or no world built yet to hold it): stays unlinked
  if (!num_leafs || !sv_numworldSectors) return;

  for (int i = 0; i < num_leafs; i++) {
    int area = CM_LeafArea(leafs[i]);
    if (area == -1) continue;
    if (ent->areanum != -1 && ent->areanum != area) {
      if (ent->areanum2 != -1 && ent->areanum2 != area && sv.state == SS_LOADING)
        Com_DPrintf("Object %i touching 3 areas at %f %f %f\n", gEnt->s.number, gEnt->r.absmin[0],
                    gEnt->r.absmin[1], gEnt->r.absmin[2]);
      ent->areanum2 = area;
    } else {
      ent->areanum = area;
    }
  }

  for (int i = 0; i < num_leafs; i++) {
    int cluster = CM_LeafCluster(leafs[i]);
    if (cluster == -1) continue;
    ent->clusternums[ent->numClusters++] = cluster;
    if (ent->numClusters == MAX_ENT_CLUSTERS) {
      // the rest is summed up by the last leaf the collection visited
      ent->lastCluster = CM_LeafCluster(lastLeaf);
      break;
    }
  }

  gEnt->r.linkcount++;

  worldSector_t *node = sv_worldSectors;
  while (node->axis != -1) {
    if (gEnt->r.absmin[node->axis] > node->dist)
      node = node->children[0];
    else if (gEnt->r.absmax[node->axis] < node->dist)
      node = node->children[1];
    else
      break;  // straddles the plane: lives here
  }
  ent->worldSector = node;
  ent->nextEntityInWorldSector = node->entities;
  node->entities = ent;
  gEnt->r.linked = brtrue;
}

// ---- area queries
static void SV_AreaEntities_r(const worldSector_t *node, areaParms_t *ap) {
  for (svEntity_t *check = node->entities; check; check = check->nextEntityInWorldSector) {
    const sharedEntity_t *gcheck = SV_GEntityForSvEntity(check);
    const float *amin = gcheck->r.absmin, *amax = gcheck->r.absmax;
    if (amin[0] > ap->maxs[0] || amin[1] > ap->maxs[1] || amin[2] > ap->maxs[2] || amax[0] < ap->mins[0] ||
        amax[1] < ap->mins[1] || amax[2] < ap->mins[2])
      continue;
    if (ap->count >= ap->maxcount) {
      Com_Printf("%s", Trans_Gettext("SV_AreaEntities: MAXCOUNT\n"));
      ap->full = brtrue;
      return;
    }
    ap->list[ap->count++] = (int)(check - sv.svEntities);
  }
  if (node->axis == -1) return;
  if (ap->maxs[node->axis] > node->dist) {
    SV_AreaEntities_r(node->children[0], ap);
    if (ap->full) return;
  }
  if (ap->mins[node->axis] < node->dist) SV_AreaEntities_r(node->children[1], ap);
}

int SV_AreaEntities(const vec3_t mins, const vec3_t maxs, int *entityList, int maxcount) {
  if (!sv_numworldSectors) return 0;  // no world built yet: nothing is linked
  areaParms_t ap = {mins, maxs, entityList, 0, maxcount < 0 ? 0 : maxcount, brfalse};
  SV_AreaEntities_r(sv_worldSectors, &ap);
  return ap.count;
}

// ---- clip models
clipHandle_t SV_ClipHandleForEntity(const sharedEntity_t *ent) {
  if (ent->r.bmodel) return CM_InlineModel(ent->s.modelindex);
  return CM_TempBoxModel(ent->r.mins, ent->r.maxs, (ent->r.svFlags & SVF_CAPSULE_CLIP) ? 1 : 0);
}

// Only brush models turn with the entity; a box or capsule stays upright.
static const float *SV_ClipAngles(const sharedEntity_t *ent) {
  return ent->r.bmodel ? ent->r.currentAngles : vec3_origin;
}

// The module's entity record for a number, or null when the number names
// no registered entity (world, none, or anything the module made up).
static sharedEntity_t *SV_EntityOrNull(int num) {
  if (num < 0 || num >= sv.num_entities || !sv.gentities) return nullptr;
  return SV_GentityNum(num);
}

// ---- contents
int SV_PointContents(const vec3_t p, int passEntityNum) {
  int contents = CM_PointContents(p, 0);
  int touch[MAX_GENTITIES];
  int num = SV_AreaEntities(p, p, touch, MAX_GENTITIES);
  for (int i = 0; i < num; i++) {
    if (touch[i] == passEntityNum) continue;
    const sharedEntity_t *hit = SV_GentityNum(touch[i]);
    clipHandle_t h = SV_ClipHandleForEntity(hit);
    if (!h) continue;  // no model of its own: the world already answered
    contents |= CM_TransformedPointContents(p, h, hit->r.currentOrigin, hit->r.currentAngles);
  }
  return contents;
}

// ---- traces
static void SV_ClipMoveToEntities(moveclip_t *clip) {
  int touchlist[MAX_GENTITIES];
  int num = SV_AreaEntities(clip->boxmins, clip->boxmaxs, touchlist, MAX_GENTITIES);

  const brboolean skipping = clip->passEntityNum != ENTITYNUM_NONE ? brtrue : brfalse;
  int passOwnerNum = ENTITYNUM_NONE;  // none
  if (skipping) {
    const sharedEntity_t *pass = SV_EntityOrNull(clip->passEntityNum);
    if (pass) passOwnerNum = pass->r.ownerNum;
  }

  for (int i = 0; i < num; i++) {
    if (clip->trace.allsolid) return;
    const sharedEntity_t *touch = SV_GentityNum(touchlist[i]);
    if (skipping) {
      if (touchlist[i] == clip->passEntityNum) continue;     // itself
      if (touch->r.ownerNum == clip->passEntityNum) continue; // what it owns
      // what its owner owns (its siblings); the owner itself still blocks
      if (passOwnerNum != ENTITYNUM_NONE && touch->r.ownerNum == passOwnerNum) continue;
    }
    if (!(clip->contentmask & touch->r.contents)) continue;

    trace_t trace;
    CM_TransformedBoxTrace(&trace, clip->start, clip->end, clip->mins, clip->maxs, SV_ClipHandleForEntity(touch),
                           clip->contentmask, touch->r.currentOrigin, SV_ClipAngles(touch), clip->collisionType);
    if (trace.allsolid) {
      clip->trace.allsolid = brtrue;
      trace.entityNum = touchlist[i];
    } else if (trace.startsolid) {
      clip->trace.startsolid = brtrue;
      trace.entityNum = touchlist[i];
    }
    if (trace.fraction < clip->trace.fraction) {
      brboolean oldStart = clip->trace.startsolid;
      trace.entityNum = touchlist[i];
      clip->trace = trace;
      clip->trace.startsolid = (clip->trace.startsolid || oldStart) ? brtrue : brfalse;
    }
  }
}

void SV_Trace(trace_t *results, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
              int passEntityNum, int contentmask, traceType_t type) {
  if (!mins) mins = vec3_origin;
  if (!maxs) maxs = vec3_origin;

  moveclip_t clip;
  memset(&clip, 0, sizeof(clip));
  CM_BoxTrace(&clip.trace, start, end, mins, maxs, 0, contentmask, type);
  clip.trace.entityNum = clip.trace.fraction != 1 ? ENTITYNUM_WORLD : ENTITYNUM_NONE;
  if (clip.trace.fraction == 0 || passEntityNum == SV_PASS_WORLD_ONLY) {
    *results = clip.trace;
    return;  // blocked by the world at once, or the caller wants the world alone
  }

  clip.contentmask = contentmask;
  clip.start = start;
  clip.end = end;
  clip.mins = mins;
  clip.maxs = maxs;
  clip.passEntityNum = passEntityNum;
  clip.collisionType = type;
  for (int i = 0; i < 3; i++) {
    float lo = start[i] < end[i] ? start[i] : end[i];
    float hi = start[i] < end[i] ? end[i] : start[i];
    clip.boxmins[i] = lo + mins[i] - TRACE_BOX_EPSILON;
    clip.boxmaxs[i] = hi + maxs[i] + TRACE_BOX_EPSILON;
  }
  SV_ClipMoveToEntities(&clip);
  *results = clip.trace;
}

void SV_ClipToEntity(trace_t *trace, const vec3_t start, const vec3_t mins, const vec3_t maxs, const vec3_t end,
                     int entityNum, int contentmask, traceType_t type) {
  memset(trace, 0, sizeof(*trace));
  const sharedEntity_t *ent = SV_EntityOrNull(entityNum);
  if (!ent || !(contentmask & ent->r.contents)) {
    trace->fraction = 1;  // nothing there to hit
    return;
  }
  CM_TransformedBoxTrace(trace, start, end, mins, maxs, SV_ClipHandleForEntity(ent), contentmask,
                         ent->r.currentOrigin, SV_ClipAngles(ent), type);
  if (trace->fraction < 1) trace->entityNum = entityNum;
}

brboolean SV_EntityContact(const vec3_t mins, const vec3_t maxs, const sharedEntity_t *gEnt, traceType_t type) {
  // Placed as the traces place it, so that contact and traces agree.
  trace_t trace;
  CM_TransformedBoxTrace(&trace, vec3_origin, vec3_origin, mins, maxs, SV_ClipHandleForEntity(gEnt), -1,
                         gEnt->r.currentOrigin, SV_ClipAngles(gEnt), type);
  return trace.startsolid;
}

// ---- brush models
void SV_SetBrushModel(sharedEntity_t *ent, const char *name) {
  if (!name) Com_Error(ERR_DROP, "SV_SetBrushModel: NULL");
  if (name[0] != '*') Com_Error(ERR_DROP, "SV_SetBrushModel: %s isn't a brush model", name);
  ent->s.modelindex = atoi(name + 1);
  vec3_t mins, maxs;
  CM_ModelBounds(CM_InlineModel(ent->s.modelindex), mins, maxs);  // a bad number fails here
  VectorCopy(mins, ent->r.mins);
  VectorCopy(maxs, ent->r.maxs);
  ent->r.bmodel = brtrue;
  ent->r.contents = -1;  // every bit: a brush model blocks every kind of trace
  SV_LinkEntity(ent);
}

// ---- visibility
// Whether p2 can be seen from p1 by the PVS, and with useAreas also through
// the open area portals.
static brboolean SV_PointVisible(const vec3_t p1, const vec3_t p2, brboolean useAreas) {
  int leafnum = CM_PointLeafnum(p1);
  int area1 = CM_LeafArea(leafnum);
  const byte *mask = CM_ClusterPVS(CM_LeafCluster(leafnum));
  leafnum = CM_PointLeafnum(p2);
  int cluster = CM_LeafCluster(leafnum);
  int area2 = CM_LeafArea(leafnum);
  if (mask) {
    // a point outside every cluster lies in no PVS row (and must not index one)
    if (cluster < 0) return brfalse;
    if (!(mask[cluster >> 3] & (1 << (cluster & 7)))) return brfalse;
  }
  if (useAreas && !CM_AreasConnected(area1, area2)) return brfalse;
  return brtrue;
}

brboolean SV_inPVS(const vec3_t p1, const vec3_t p2) { return SV_PointVisible(p1, p2, brtrue); }

brboolean SV_inPVSIgnorePortals(const vec3_t p1, const vec3_t p2) { return SV_PointVisible(p1, p2, brfalse); }
