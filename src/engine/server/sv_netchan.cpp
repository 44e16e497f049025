// sv_netchan.cpp: the server's end of each client's network channel: the
// payload scrambling of both directions (net_scramble.h) and the queue of
// messages that wait while an earlier one still leaves in fragments. Owns
// the slots' queues. Main thread only. Packets come from the network: the
// channel layer checks their header and fragments; the header values read
// here select a ring slot only through a mask.
#include "server.h"

#include "net_scramble.h"

static void SV_ScrambleToClient(client_t *client, msg_t *msg, const char *reference) {
  int start = NET_ScrambleStart(msg->data, msg->cursize, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT,
                                NET_SCRAMBLE_MIN_START_TO_CLIENT, nullptr);
  NET_ScrambleBytes(msg->data, msg->cursize, start, client->challenge ^ client->netchan.outgoingSequence, reference);
}

static void SV_UnscrambleFromClient(client_t *client, msg_t *msg) {
  const int header = msg->readcount;  // the channel's own header
  byte *payload = msg->data + header;
  int size = msg->cursize - header;
  int v[NET_SCRAMBLE_HEADER_LONGS_TO_SERVER];
  int start = NET_ScrambleStart(payload, size, NET_SCRAMBLE_HEADER_LONGS_TO_SERVER, NET_SCRAMBLE_MIN_START_TO_SERVER, v);
  const char *reference = client->reliableCommands[v[2] & (MAX_RELIABLE_COMMANDS - 1)];
  NET_ScrambleBytes(payload, size, start, v[0] ^ v[1] ^ client->challenge, reference);
}

void SV_Netchan_Transmit(client_t *client, msg_t *msg) {
  if (client->netchan.unsentFragments) {
    netchan_buffer_t *entry = (netchan_buffer_t *)Z_Malloc(sizeof(netchan_buffer_t));
    MSG_Copy(&entry->msg, entry->msgBuffer, sizeof(entry->msgBuffer), msg);
    Br_strncpyz(entry->lastClientCommandString, client->lastClientCommandString,
                sizeof(entry->lastClientCommandString));
    entry->next = nullptr;
    if (!client->netchan_end_queue) client->netchan_end_queue = &client->netchan_start_queue;
    *client->netchan_end_queue = entry;
    client->netchan_end_queue = &entry->next;
    Netchan_TransmitNextFragment(&client->netchan);
    return;
  }
  SV_ScrambleToClient(client, msg, client->lastClientCommandString);
  Netchan_Transmit(&client->netchan, msg->cursize, msg->data);
}

void SV_Netchan_TransmitNextFragment(client_t *client) {
  Netchan_TransmitNextFragment(&client->netchan);
  while (!client->netchan.unsentFragments && client->netchan_start_queue) {
    netchan_buffer_t *entry = client->netchan_start_queue;
    client->netchan_start_queue = entry->next;
    if (!client->netchan_start_queue) client->netchan_end_queue = &client->netchan_start_queue;
    SV_ScrambleToClient(client, &entry->msg, entry->lastClientCommandString);
    Netchan_Transmit(&client->netchan, entry->msg.cursize, entry->msg.data);
    Z_Free(entry);
  }
}

void SV_Netchan_FreeQueue(client_t *client) {
  while (client->netchan_start_queue) {
    netchan_buffer_t *next = client->netchan_start_queue->next;
    Z_Free(client->netchan_start_queue);
    client->netchan_start_queue = next;
  }
  client->netchan_end_queue = &client->netchan_start_queue;
}

brboolean SV_Netchan_Process(client_t *client, msg_t *msg) {
  if (!Netchan_Process(&client->netchan, msg)) return brfalse;
  SV_UnscrambleFromClient(client, msg);
  return brtrue;
}
