// sv_gamestate.cpp: the writers of what the server sends a client inside its
// channel: the opening every message carries (the last executed client
// command and the server commands not yet acknowledged), the gamestate,
// the message end with the game's binary tail, and the download and voice
// entries. Owns no state of its own. Main thread only. Writers only append:
// whether a message overflowed is decided by the one who sends it, and an
// overflowed message is never sent (sv_snapshot.cpp).
#include "server.h"

// ---- limits
#define VOIP_FLAG_BITS 2 // spatial and direct

// ---- the opening of every message

void SV_WriteServerCommands(client_t *client, msg_t *msg) {
  for (int i = client->reliableAcknowledge + 1; i <= client->reliableSequence; i++) {
    MSG_WriteByte(msg, svc_serverCommand);
    MSG_WriteLong(msg, i);
    MSG_WriteString(msg, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
  }
  client->reliableSent = client->reliableSequence;
}

void SV_WriteMessageHead(client_t *client, msg_t *msg) {
  MSG_WriteLong(msg, client->lastClientCommand);
  SV_WriteServerCommands(client, msg);
}

// ---- the gamestate

void SV_WriteGameState(client_t *client, msg_t *msg) {
  SV_WriteMessageHead(client, msg);
  MSG_WriteByte(msg, svc_gamestate);
  MSG_WriteLong(msg, client->reliableSequence);

  // Empty strings are left out: the client takes a missing index as empty.
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
    if (!sv.configstrings[i] || !sv.configstrings[i][0]) continue;
    MSG_WriteByte(msg, svc_configstring);
    MSG_WriteShort(msg, i);
    MSG_WriteBigString(msg, sv.configstrings[i]);
  }

  entityState_t nullstate;
  memset(&nullstate, 0, sizeof(nullstate));
  for (int i = 0; i < MAX_GENTITIES; i++) {
    const entityState_t *base = &sv.svEntities[i].baseline;
    if (!base->number) continue;
    MSG_WriteByte(msg, svc_baseline);
    MSG_WriteDeltaEntity(msg, &nullstate, base, brtrue);
  }

  MSG_WriteByte(msg, svc_EOF);
  MSG_WriteLong(msg, (int)(client - svs.clients));
  MSG_WriteLong(msg, sv.checksumFeed);
}

// ---- the end of every message

void SV_WriteMessageEnd(client_t *client, msg_t *msg) {
  MSG_WriteByte(msg, svc_EOF);
  if (client->binaryMessageLength <= 0) return;
  // The game's bytes follow unpacked. They go whole or wait for a message
  // with room: every byte written needs the writer's free margin.
  MSG_Uncompressed(msg);
  if (msg->cursize + client->binaryMessageLength <= msg->maxsize - MSG_MIN_ROOM) {
    MSG_WriteData(msg, client->binaryMessage, client->binaryMessageLength);
    client->binaryMessageLength = 0;
    client->binaryMessageOverflowed = brfalse;
  } else {
    client->binaryMessageOverflowed = brtrue;
  }
}

// ---- downloads

void SV_WriteDownloadBlock(msg_t *msg, int block, int fileSize, const byte *data, int size) {
  MSG_WriteByte(msg, svc_download);
  MSG_WriteShort(msg, block);
  if (block == 0) MSG_WriteLong(msg, fileSize);
  MSG_WriteShort(msg, size);
  if (size > 0) MSG_WriteData(msg, data, size);
}

void SV_WriteDownloadRedirect(msg_t *msg, const char *address, int fileSize, int flags) {
  MSG_WriteByte(msg, svc_download);
  MSG_WriteShort(msg, -1);
  MSG_WriteString(msg, address);
  MSG_WriteLong(msg, fileSize);
  MSG_WriteLong(msg, flags);
}

void SV_WriteDownloadError(msg_t *msg, const char *text) {
  MSG_WriteByte(msg, svc_download);
  MSG_WriteShort(msg, 0);
  MSG_WriteLong(msg, -1);
  MSG_WriteString(msg, text);
}

// ---- voice

void SV_WriteVoipPacket(msg_t *msg, const voipServerPacket_t *packet) {
  MSG_WriteByte(msg, svc_voip);
  MSG_WriteShort(msg, packet->sender);
  MSG_WriteByte(msg, packet->generation);
  MSG_WriteLong(msg, packet->sequence);
  MSG_WriteByte(msg, packet->frames);
  MSG_WriteShort(msg, packet->len);
  MSG_WriteBits(msg, packet->flags, VOIP_FLAG_BITS);
  MSG_WriteData(msg, packet->data, packet->len);
}

void SV_WriteVoipToClient(client_t *client, msg_t *msg) {
  // Voice may take at most half of the room the message has left.
  const int limit = (msg->maxsize - msg->cursize) / 2;
  int total = 0, passed = 0;
  for (; passed < client->queuedVoipPackets; passed++) {
    int index = (client->queuedVoipIndex + passed) % MAX_VOIP_PACKETS;
    voipServerPacket_t *packet = client->voipPacket[index];
    if (!client->downloadName[0]) {
      total += packet->len;
      if (total > limit) break;
      SV_WriteVoipPacket(msg, packet);
    }
    Z_Free(packet);
    client->voipPacket[index] = nullptr;
  }
  client->queuedVoipIndex = (client->queuedVoipIndex + passed) % MAX_VOIP_PACKETS;
  client->queuedVoipPackets -= passed;
}

// ---- sending the gamestate

void SV_SendClientGameState(client_t *client) {
  Com_DPrintf("SV_SendClientGameState() for %s\n", client->name);
  Com_DPrintf("Going from CS_CONNECTED to CS_PRIMED for %s\n", client->name);
  client->state = CS_PRIMED;
  client->pureAuthentic = 0;
  client->gotCP = brfalse;

  // The gamestate's sequence is the one it goes out with: whatever is
  // still in fragments goes first.
  while (client->netchan.unsentFragments) Netchan_TransmitNextFragment(&client->netchan);
  client->gamestateMessageNum = client->netchan.outgoingSequence;

  byte msgBuffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Init(&msg, msgBuffer, sizeof(msgBuffer));
  SV_WriteGameState(client, &msg);
  Com_DPrintf("Sending %i bytes in gamestate to client: %li\n", msg.cursize, (long)(client - svs.clients));
  SV_SendMessageToClient(&msg, client);
}
