// sv_snapshot.cpp: messages from the server to its clients: recording and
// transmitting one message, the forced message of a slot and the per-frame
// push of messages still in fragments. Owns nothing beyond the slots'
// frames. Main thread only. Snapshot contents and the rate schedule are
// not built yet: a forced message carries the opening (pending server
// commands) and the end, nothing else, and a slot is sent nothing unless
// something forces it.
#include "server.h"

// ---- one message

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
  while (client->netchan.unsentFragments) Netchan_TransmitNextFragment(&client->netchan);
  clientSnapshot_t *frame = &client->frames[client->netchan.outgoingSequence & PACKET_MASK];
  frame->messageSize = msg->cursize;
  frame->messageSent = svs.time;
  frame->messageAcked = -1;
  Netchan_Transmit(&client->netchan, msg->cursize, msg->data);
}

// ---- forced messages

void SV_SendClientSnapshot(client_t *client) {
  if (client->gentity && (client->gentity->r.svFlags & SVF_BOT_CLIENT)) return;
  byte msgBuffer[MAX_MSGLEN];
  msg_t msg;
  MSG_Init(&msg, msgBuffer, sizeof(msgBuffer));
  SV_WriteMessageHead(client, &msg);
  SV_SendMessageToClient(&msg, client);
}

// ---- the frame

void SV_SendClientMessages(void) {
  if (!svs.clients) return;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (cl->gentity && (cl->gentity->r.svFlags & SVF_BOT_CLIENT)) continue;
    if (cl->netchan.unsentFragments) Netchan_TransmitNextFragment(&cl->netchan);
  }
}
