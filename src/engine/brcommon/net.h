// net.h: network addresses, the sides of the engine that send and receive,
// and the packet sources the event loop polls: the loopback rings between a
// local client and server, and the sockets.
// Main thread only.
#pragma once

#include "br_types.h"
#include "msg.h"

// ---- limits
#define MAX_LOOPBACK_PACKETS 16    // each side's ring
#define MAX_LOOPBACK_PACKET 1400   // one loopback packet

// ---- types
typedef enum {
  NA_BOT,
  NA_BAD,
  NA_LOOPBACK,
  NA_BROADCAST,
  NA_IP,
  NA_IP6,
  NA_MULTICAST6,
  NA_UNSPEC
} netadrtype_t;

// 32 bytes on the target; packet events and journals carry it as it is.
typedef struct {
  netadrtype_t type;
  byte ip[4];
  byte ip6[16];
  unsigned short port;  // network byte order
  unsigned long scope_id;
} netadr_t;

typedef enum { NS_CLIENT, NS_SERVER } netsrc_t;

// ---- loopback between the local client and server
void NET_SendLoopPacket(netsrc_t sock, int length, const void *data);
brboolean NET_GetLoopPacket(netsrc_t sock, netadr_t *net_from, msg_t *net_message);

// ---- sockets
// Takes one waiting datagram into net_message and fills the sender.
brboolean Sys_GetPacket(netadr_t *net_from, msg_t *net_message);
