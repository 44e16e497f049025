// sv_snapshot.cpp: messages from the server to its clients: which clients
// are due one this frame, the snapshot written as a delta against one the
// client acknowledged, the idle message of clients not yet in the world,
// recording and transmitting a message and the rate schedule. Snapshots are
// built in sv_snapbuild.cpp. Owns the per-frame byte counters. Main thread
// only. What a client acknowledged is its own claim: a base it names is
// used only while its frame and its entities are still held.
#include "server.h"

// ---- limits
#define RATE_HEADER_BYTES 48      // charged per message for the headers below ours
#define RATE_MAX_CHARGED 1500     // bytes of one message the schedule charges at most
#define SV_MIN_MAXRATE 1000
#define DELTA_MAX_DISTANCE (PACKET_BACKUP - 4) // 28: older bases may be overwritten in flight
#define IDLE_INTERVAL_MSEC 1000   // a client not in the world hears from us once a second
#define SNAPFLAG_RATE_DELAYED 0x1
#define SNAPFLAG_NOT_ACTIVE 0x2
#define BPS_WINDOW 20

// The bytes of the messages sent this frame, for sv_showAverageBPS.
static int frameBytes, frameUncompressedBytes;

static brboolean SV_IsBot(const client_t *cl) {
  return cl->gentity && (cl->gentity->r.svFlags & SVF_BOT_CLIENT) ? brtrue : brfalse;
}

// ---- the rate

int SV_RateMsec(client_t *client, int messageSize) {
  if (sv_maxRate->integer > 0 && sv_maxRate->integer < SV_MIN_MAXRATE) Cvar_Set("sv_maxRate", "1000");
  int rate = client->rate;
  int cap = client->downloadName[0] ? sv_dl_maxRate->integer : sv_maxRate->integer;
  if (cap > 0 && cap < rate) rate = cap;
  if (rate < 1) rate = 1;  // rates come from user info: never divide by none
  int bytes = messageSize < RATE_MAX_CHARGED ? messageSize : RATE_MAX_CHARGED;
  return (bytes * 1000 + RATE_HEADER_BYTES * 1000) / rate;
}

// ---- the entity list

static void SV_EmitPacketEntities(const clientSnapshot_t *from, const clientSnapshot_t *to, msg_t *msg) {
  const int fromCount = from ? from->num_entities : 0;
  const int ring = svs.numSnapshotEntities;
  int newindex = 0, oldindex = 0;
  while (newindex < to->num_entities || oldindex < fromCount) {
    const entityState_t *newent = nullptr, *oldent = nullptr;
    int newnum = 9999, oldnum = 9999;
    if (newindex < to->num_entities) {
      newent = &svs.snapshotEntities[(unsigned)(to->first_entity + newindex) % (unsigned)ring];
      newnum = newent->number;
    }
    if (oldindex < fromCount) {
      oldent = &svs.snapshotEntities[(unsigned)(from->first_entity + oldindex) % (unsigned)ring];
      oldnum = oldent->number;
    }
    if (newnum == oldnum) {
      // Most entities stand still between snapshots: an unchanged state
      // writes nothing, and one comparison settles it.
      if (memcmp(oldent, newent, sizeof(*newent))) MSG_WriteDeltaEntity(msg, oldent, newent, brfalse);
      oldindex++;
      newindex++;
    } else if (newnum < oldnum) {
      MSG_WriteDeltaEntity(msg, &sv.svEntities[newnum].baseline, newent, brtrue);
      newindex++;
    } else {
      MSG_WriteDeltaEntity(msg, oldent, nullptr, brtrue);
      oldindex++;
    }
  }
  MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
}

// The frame the client's acknowledgement names as a base, or null with the
// distance 0: none asked for, too old, not yet sent, or its entities gone.
static const clientSnapshot_t *SV_DeltaBase(client_t *client, int *distance) {
  *distance = 0;
  if (client->deltaMessage <= 0 || client->state != CS_ACTIVE) return nullptr;
  int d = client->netchan.outgoingSequence - client->deltaMessage;
  if (d > DELTA_MAX_DISTANCE) {
    Com_DPrintf("%s: Delta request from out of date packet.\n", client->name);
    return nullptr;
  }
  if (d <= 0) return nullptr;
  const clientSnapshot_t *base = &client->frames[client->deltaMessage & PACKET_MASK];
  if (base->first_entity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
    Com_DPrintf("%s: Delta request from out of date entities.\n", client->name);
    return nullptr;
  }
  *distance = d;
  return base;
}

static void SV_WriteSnapshotToClient(client_t *client, msg_t *msg) {
  const clientSnapshot_t *frame = &client->frames[client->netchan.outgoingSequence & PACKET_MASK];
  int lastframe;
  const clientSnapshot_t *oldframe = SV_DeltaBase(client, &lastframe);

  MSG_WriteByte(msg, svc_snapshot);
  MSG_WriteLong(msg, svs.time);
  MSG_WriteByte(msg, lastframe);
  int snapFlags = svs.snapFlagServerBit;
  if (client->rateDelayed) snapFlags |= SNAPFLAG_RATE_DELAYED;
  if (client->state != CS_ACTIVE) snapFlags |= SNAPFLAG_NOT_ACTIVE;
  MSG_WriteByte(msg, snapFlags);
  MSG_WriteByte(msg, frame->areabytes);
  MSG_WriteData(msg, frame->areabits, frame->areabytes);
  MSG_WriteDeltaPlayerstate(msg, oldframe ? &oldframe->ps : nullptr, &frame->ps);
  SV_EmitPacketEntities(oldframe, frame, msg);

  for (int i = 0; i < sv_padPackets->integer; i++) MSG_WriteByte(msg, svc_nop);
}

// ---- sending

// Ends, checks and sends a message; answers brfalse when it overflowed (the
// client was dropped).
static brboolean SV_FinishMessage(client_t *client, msg_t *msg) {
  if (msg->overflowed) {
    Com_Printf(Trans_Gettext("WARNING: msg overflowed for %s\n"), client->name);
    MSG_Clear(msg);
    SV_DropClient(client, "Msg overflowed");
    return brfalse;
  }
  SV_SendMessageToClient(msg, client);
  frameBytes += msg->cursize;
  frameUncompressedBytes += msg->uncompsize / 8;
  return brtrue;
}

static void SV_SendClientIdle(client_t *client) {
  byte msgBuffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Init(&msg, msgBuffer, sizeof(msgBuffer));
  SV_WriteMessageHead(client, &msg);
  SV_WriteDownloadToClient(client, &msg);
  SV_FinishMessage(client, &msg);
}

void SV_SendClientSnapshot(client_t *client) {
  if (client->state == CS_FREE || client->state == CS_CONNECTED || client->state == CS_PRIMED) {
    SV_SendClientIdle(client);
    return;
  }
  SV_BuildClientSnapshot(client);
  if (SV_IsBot(client)) return;

  byte msgBuffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Init(&msg, msgBuffer, sizeof(msgBuffer));
  SV_WriteMessageHead(client, &msg);
  SV_WriteSnapshotToClient(client, &msg);
  SV_WriteDownloadToClient(client, &msg);
  SV_WriteVoipToClient(client, &msg);
  SV_FinishMessage(client, &msg);
}

void SV_SendMessageToClient(msg_t *msg, client_t *client) {
  SV_WriteMessageEnd(client, msg);
  // A message cut short would leave the client reading garbage.
  if (msg->overflowed) {
    Com_Printf(Trans_Gettext("WARNING: msg overflowed for %s\n"), client->name);
    MSG_Clear(msg);
    SV_DropClient(client, "Msg overflowed");
    return;
  }
  // The channel takes one message at a time: one still in fragments leaves
  // whole first, so that this one is recorded under its own sequence.
  while (client->netchan.unsentFragments) SV_Netchan_TransmitNextFragment(client);
  clientSnapshot_t *frame = &client->frames[client->netchan.outgoingSequence & PACKET_MASK];
  frame->messageSize = msg->cursize;
  frame->messageSent = svs.time;
  frame->messageAcked = -1;
  SV_Netchan_Transmit(client, msg);

  // Our own player, and LAN players while the rate is forced, are due every frame.
  const netadr_t &adr = client->netchan.remoteAddress;
  if (adr.type == NA_LOOPBACK || (sv_lanForceRate->integer && Sys_IsLANAddress(adr))) {
    client->nextSnapshotTime = svs.time - 1;
    return;
  }
  int rateMsec = SV_RateMsec(client, msg->cursize);
  if (client->downloadName[0] || client->snapshotMsec <= rateMsec) {
    client->rateDelayed = brtrue;
    client->nextSnapshotTime = svs.time + rateMsec;
  } else {
    client->rateDelayed = brfalse;
    client->nextSnapshotTime = svs.time + client->snapshotMsec;
  }
  if (client->state != CS_ACTIVE && !client->downloadName[0] && client->nextSnapshotTime < svs.time + IDLE_INTERVAL_MSEC)
    client->nextSnapshotTime = svs.time + IDLE_INTERVAL_MSEC;
}

// ---- the frame

static void SV_ShowAverageBPS(int counted) {
  if (!sv_showAverageBPS->integer || counted <= 0) return;
  for (int i = 0; i < BPS_WINDOW - 1; i++) {
    sv.bpsWindow[i] = sv.bpsWindow[i + 1];
    sv.ubpsWindow[i] = sv.ubpsWindow[i + 1];
  }
  sv.bpsWindow[BPS_WINDOW - 1] = frameBytes;
  sv.ubpsWindow[BPS_WINDOW - 1] = frameUncompressedBytes;
  if (frameBytes > sv.bpsMaxBytes) sv.bpsMaxBytes = frameBytes;
  if (frameUncompressedBytes > sv.ubpsMaxBytes) sv.ubpsMaxBytes = frameUncompressedBytes;
  if (++sv.bpsWindowSteps < BPS_WINDOW) return;
  sv.bpsWindowSteps = 0;
  sv.bpsTotalBytes = sv.ubpsTotalBytes = 0;
  for (int i = 0; i < BPS_WINDOW; i++) {
    sv.bpsTotalBytes += sv.bpsWindow[i];
    sv.ubpsTotalBytes += sv.ubpsWindow[i];
  }
  float ave = sv.bpsTotalBytes * 0.05f, uave = sv.ubpsTotalBytes * 0.05f;
  float comp = uave > 0 ? (1.0f - ave / uave) * 100.0f : 0.0f;
  sv.ucompAve += comp;
  sv.ucompNum++;
  Com_DPrintf("bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)\n", ave / counted, ave,
              sv.bpsMaxBytes, uave, sv.ubpsMaxBytes, comp, sv.ucompAve / sv.ucompNum);
}

void SV_SendClientMessages(void) {
  frameBytes = frameUncompressedBytes = 0;
  if (!svs.clients) return;
  SV_UpdateConfigStrings();
  int counted = 0;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE || SV_IsBot(cl)) continue;
    if (svs.time < cl->nextSnapshotTime) continue;
    counted++;
    if (cl->netchan.unsentFragments) {
      cl->nextSnapshotTime = svs.time + SV_RateMsec(cl, cl->netchan.unsentLength - cl->netchan.unsentFragmentStart);
      SV_Netchan_TransmitNextFragment(cl);
      continue;
    }
    SV_SendClientSnapshot(cl);
  }
  SV_ShowAverageBPS(counted);
}
