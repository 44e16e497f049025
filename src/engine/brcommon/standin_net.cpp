// standin_net.cpp: STAND-IN for the network channel and sockets: no sockets
// and no delay queue; the loopback rings between the local client and
// server work, so the event loop can deliver them. Owns the two rings.
#include "brcommon.h"

typedef struct {
  byte data[MAX_LOOPBACK_PACKET];
  int datalen;
} loopmsg_t;

typedef struct {
  loopmsg_t msgs[MAX_LOOPBACK_PACKETS];
  unsigned int get, send;  // only grow; slot = counter % MAX_LOOPBACK_PACKETS
} loopback_t;

static loopback_t loopbacks[2];  // index: the receiving side

void Netchan_Init(int port) {}
void NET_FlushPacketQueue(void) {}
void NET_Init(void) {}

brboolean Sys_GetPacket(netadr_t *net_from, msg_t *net_message) { return brfalse; }

// A packet longer than a slot is refused: it must not run past the slot.
void NET_SendLoopPacket(netsrc_t sock, int length, const void *data) {
  if (length < 0 || length > MAX_LOOPBACK_PACKET) {
    Com_DPrintf("NET_SendLoopPacket: refused a packet of %d bytes\n", length);
    return;
  }
  loopback_t *loop = &loopbacks[sock ^ 1];
  loopmsg_t *m = &loop->msgs[loop->send % MAX_LOOPBACK_PACKETS];
  loop->send++;
  memcpy(m->data, data, (size_t)length);
  m->datalen = length;
}

brboolean NET_GetLoopPacket(netsrc_t sock, netadr_t *net_from, msg_t *net_message) {
  loopback_t *loop = &loopbacks[sock];
  if (loop->send - loop->get > MAX_LOOPBACK_PACKETS) loop->get = loop->send - MAX_LOOPBACK_PACKETS;
  if (loop->get == loop->send) return brfalse;
  loopmsg_t *m = &loop->msgs[loop->get % MAX_LOOPBACK_PACKETS];
  loop->get++;
  int len = m->datalen < net_message->maxsize ? m->datalen : net_message->maxsize;
  memcpy(net_message->data, m->data, (size_t)len);
  net_message->cursize = len;
  net_message->readcount = 0;
  net_message->bit = 0;
  memset(net_from, 0, sizeof(*net_from));
  net_from->type = NA_LOOPBACK;
  return brtrue;
}
