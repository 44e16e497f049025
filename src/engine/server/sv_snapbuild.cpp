// sv_snapbuild.cpp: building one client's snapshot: the player state, the
// areas its view may see and the entities it is sent, copied once into the
// shared ring svs.snapshotEntities. Owns nothing beyond the frames it fills.
// Main thread only. Entity flags and numbers come from the game module and
// are checked here before they index anything.
#include "server.h"

#include <stdlib.h>

// ---- limits
#define MAX_SNAPSHOT_ENTITIES 2048 // entity numbers one snapshot collects
#define MAX_PORTAL_DEPTH 16        // portal views within portal views

typedef struct {
  int numSnapshotEntities;
  int snapshotEntities[MAX_SNAPSHOT_ENTITIES];
} snapshotEntityNumbers_t;

// ---- adding one entity

static void SV_AddEntToSnapshot(client_t *client, svEntity_t *svEnt, sharedEntity_t *gEnt,
                                snapshotEntityNumbers_t *eNums) {
  // Marked even when left out: one entity is judged once per snapshot.
  if (svEnt->snapshotCounter == sv.snapshotCounter) return;
  svEnt->snapshotCounter = sv.snapshotCounter;
  if (eNums->numSnapshotEntities >= MAX_SNAPSHOT_ENTITIES) return;
  if (gEnt->r.snapshotCallback && gvm &&
      !VM_Call(gvm, GAME_SNAPSHOT_CALLBACK, gEnt->s.number, (int)(client - svs.clients)))
    return;
  eNums->snapshotEntities[eNums->numSnapshotEntities++] = gEnt->s.number;
}

// ---- visibility

static brboolean SV_ClusterVisible(const svEntity_t *svEnt, const byte *bitvector) {
  if (!svEnt->numClusters) return brfalse;
  int i;
  for (i = 0; i < svEnt->numClusters; i++) {
    int c = svEnt->clusternums[i];
    if (bitvector[c >> 3] & (1 << (c & 7))) return brtrue;
  }
  // More clusters than the record lists: the rest lie up to lastCluster.
  if (svEnt->lastCluster) {
    for (int c = svEnt->clusternums[i - 1]; c <= svEnt->lastCluster; c++)
      if (bitvector[c >> 3] & (1 << (c & 7))) return brtrue;
  }
  return brfalse;
}

static brboolean SV_ExcludedFor(const sharedEntity_t *ent, int clientNum) {
  int flags = ent->r.svFlags;
  if (flags & SVF_HIDDEN) return brtrue;
  if ((flags & SVF_ONLY_ONE_CLIENT) && ent->r.singleClient != clientNum) return brtrue;
  if ((flags & SVF_NOT_ONE_CLIENT) && ent->r.singleClient == clientNum) return brtrue;
  if (flags & SVF_CLIENT_MASK) {
    if (clientNum < 32) {
      if (!(ent->r.loMask & (1u << clientNum))) return brtrue;
    } else if (!(ent->r.hiMask & (1u << (clientNum - 32)))) {
      return brtrue;
    }
  }
  return brfalse;
}

static void SV_AddEntitiesVisibleFromPoint(const vec3_t origin, clientSnapshot_t *frame,
                                           snapshotEntityNumbers_t *eNums, client_t *client, int depth) {
  // No map loaded (a server brought up without one): nothing to see.
  if (sv.state == SS_DEAD || !sv.gentities || depth > MAX_PORTAL_DEPTH || CM_NumInlineModels() <= 0) return;
  const int clientNum = (int)(client - svs.clients);

  int leafnum = CM_PointLeafnum(origin);
  int clientarea = CM_LeafArea(leafnum);
  int clientcluster = CM_LeafCluster(leafnum);
  frame->areabytes = CM_WriteAreaBits(frame->areabits, (int)sizeof(frame->areabits), clientarea);
  const byte *bitvector = CM_ClusterPVS(clientcluster);

  sharedEntity_t *playerEnt = client->gentity;
  if (depth == 0 && playerEnt && (playerEnt->r.svFlags & SVF_SELF_PORTAL))
    SV_AddEntitiesVisibleFromPoint(playerEnt->s.origin2, frame, eNums, client, depth + 1);

  // The registered array was checked when the module located it: walk it
  // by its stride, every linked entity once.
  byte *records = (byte *)sv.gentities;
  for (int e = 0; e < sv.num_entities; e++) {
    sharedEntity_t *ent = (sharedEntity_t *)(records + (size_t)sv.gentitySize * e);
    if (!ent->r.linked) continue;
    if (ent->s.number != e) {
      Com_DPrintf("FIXING ENT->S.NUMBER!!!\n");
      ent->s.number = e;
    }
    if (SV_ExcludedFor(ent, clientNum)) continue;
    svEntity_t *svEnt = &sv.svEntities[e];
    if (svEnt->snapshotCounter == sv.snapshotCounter) continue;

    if (ent->r.svFlags & SVF_ALWAYS_SENT) {
      SV_AddEntToSnapshot(client, svEnt, ent, eNums);
      continue;
    }
    if (ent->r.svFlags & SVF_ORIGIN_PVS_ONLY) {
      int c = svEnt->originCluster;
      if (c < 0 || !(bitvector[c >> 3] & (1 << (c & 7)))) continue;
    }
    if (!CM_AreasConnected(clientarea, svEnt->areanum) && !CM_AreasConnected(clientarea, svEnt->areanum2)) continue;
    if (!SV_ClusterVisible(svEnt, bitvector)) continue;

    if (ent->r.svFlags & SVF_VIS_PROXY) {
      int other = ent->s.otherEntityNum;
      if (other < 0 || other >= sv.num_entities) continue;
      sharedEntity_t *proxied = SV_GentityNum(other);
      if (!proxied->r.linked) continue;
      SV_AddEntToSnapshot(client, &sv.svEntities[other], proxied, eNums);
      continue;
    }
    if (ent->r.svFlags & SVF_VIS_PROXY_MULTI) {
      for (int h = 0; h < sv.num_entities; h++) {
        sharedEntity_t *ment = SV_GentityNum(h);
        if (h == e || !ment->r.linked || (ment->r.svFlags & SVF_HIDDEN)) continue;
        if (ment->s.number != h) {
          Com_DPrintf("FIXING vis dummy multiple ment->S.NUMBER!!!\n");
          ment->s.number = h;
        }
        if (sv.svEntities[h].snapshotCounter == sv.snapshotCounter) continue;
        if (ment->s.otherEntityNum != e) continue;
        SV_AddEntToSnapshot(client, &sv.svEntities[h], ment, eNums);
      }
      continue;
    }

    SV_AddEntToSnapshot(client, svEnt, ent, eNums);
    if (ent->r.svFlags & SVF_PORTAL_VIEW) {
      if (ent->s.generic1) {
        vec3_t dir;
        VectorSubtract(ent->s.origin, origin, dir);
        float far2 = (float)ent->s.generic1 * (float)ent->s.generic1;
        if (DotProduct(dir, dir) > far2) continue;
      }
      SV_AddEntitiesVisibleFromPoint(ent->s.origin2, frame, eNums, client, depth + 1);
    }
  }
}

static int SV_CompareEntityNumbers(const void *a, const void *b) {
  int ea = *(const int *)a, eb = *(const int *)b;
  if (ea == eb) Com_Error(ERR_DROP, "SV_QsortEntityStates: duplicated entity");
  return ea < eb ? -1 : 1;
}

// ---- the snapshot

void SV_BuildClientSnapshot(client_t *client) {
  static snapshotEntityNumbers_t entityNumbers;  // 8 KiB: off the stack
  sv.snapshotCounter++;
  clientSnapshot_t *frame = &client->frames[client->netchan.outgoingSequence & PACKET_MASK];
  memset(frame->areabits, 0, sizeof(frame->areabits));
  frame->areabytes = 0;
  frame->num_entities = 0;
  entityNumbers.numSnapshotEntities = 0;

  sharedEntity_t *clent = client->gentity;
  if (!clent || client->state == CS_ZOMBIE) return;

  const int clientNum = (int)(client - svs.clients);
  frame->ps = *SV_GameClientNum(clientNum);
  int ownNum = frame->ps.clientNum;
  if (ownNum < 0 || ownNum >= MAX_GENTITIES) Com_Error(ERR_DROP, "SV_SvEntityForGentity: bad gEnt");
  // The client draws itself from its player state.
  sv.svEntities[ownNum].snapshotCounter = sv.snapshotCounter;

  vec3_t org;
  if (clent->r.svFlags & SVF_VIEW_FROM_ORIGIN2) VectorCopy(clent->s.origin2, org);
  else VectorCopy(frame->ps.origin, org);
  org[2] += frame->ps.viewheight;

  SV_AddEntitiesVisibleFromPoint(org, frame, &entityNumbers, client, 0);
  // Collection walks the numbers upward: only portals and proxies add out of
  // order, so most lists need no sort (strictly ascending also means no duplicate).
  brboolean ascending = brtrue;
  for (int i = 1; i < entityNumbers.numSnapshotEntities && ascending; i++)
    if (entityNumbers.snapshotEntities[i - 1] >= entityNumbers.snapshotEntities[i]) ascending = brfalse;
  if (!ascending)
    qsort(entityNumbers.snapshotEntities, (size_t)entityNumbers.numSnapshotEntities, sizeof(int),
          SV_CompareEntityNumbers);

  // The collision model marks the areas seen; the wire marks those that are not.
  for (int i = 0; i < MAX_MAP_AREA_BYTES; i++) frame->areabits[i] ^= 0xff;

  if (!svs.snapshotEntities || svs.numSnapshotEntities <= 0) return;
  frame->first_entity = svs.nextSnapshotEntities;
  for (int i = 0; i < entityNumbers.numSnapshotEntities; i++) {
    const sharedEntity_t *ent =
        (const sharedEntity_t *)((const byte *)sv.gentities + (size_t)sv.gentitySize * entityNumbers.snapshotEntities[i]);
    svs.snapshotEntities[svs.nextSnapshotEntities % svs.numSnapshotEntities] = ent->s;
    svs.nextSnapshotEntities++;
    if (svs.nextSnapshotEntities >= 0x7ffffffe) Com_Error(ERR_FATAL, "svs.nextSnapshotEntities wrapped");
    frame->num_entities++;
  }
}
