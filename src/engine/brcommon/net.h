// net.h: network addresses, the UDP sockets with their SOCKS5 relay and
// multicast group, and the network channel above them: sequenced and
// fragmented messages, connectionless packets, the loopback rings between a
// local client and server, and the packet delay queue.
// Main thread only. Every byte that arrives here comes from a peer.
#pragma once

#include "br_types.h"
#include "msg.h"

// ---- limits
#define MAX_MSGLEN 32768            // one channel message
#define MAX_PACKETLEN 1400          // a channel packet is built in this much
#define FRAGMENT_SIZE (MAX_PACKETLEN - 100) // payload of one fragment: 1300
#define FRAGMENT_BIT (1u << 31)     // marks a fragment in the sequence word
#define MAX_LOOPBACK_PACKETS 16     // each side's ring
#define MAX_LOOPBACK_PACKET MAX_MSGLEN // one slot holds the largest datagram
#define MAX_OOB_PRINT MAX_MSGLEN    // prefix, text and NUL of one connectionless print
#define MAX_OOB_DATA 65536          // prefix and data of one connectionless data packet
#define MAX_PACKET_QUEUE 4096       // delayed packets waiting at once; more are dropped
#define MAX_PACKET_HOLD_MSEC 3600000 // the longest a delayed packet waits, whatever the time scale
#define PORT_SERVER 27960           // the default game port
#define NUM_SERVER_PORTS 10         // consecutive ports tried from the configured one
#define MAX_IPS 32                  // local interface addresses remembered
#define NET_ADDRSTRMAXLEN 48        // the address texts' buffers
#define SOCKS_BUF_SIZE 4096         // framing of relayed datagrams
#define SOCKS_EXCHANGE_SIZE 64      // one proxy handshake message
#define SOCKS_TIMEOUT_MSEC 5000     // connect and each answer of the proxy handshake

// bits of net_enabled
#define NET_ENABLEV4 0x01
#define NET_ENABLEV6 0x02
#define NET_PRIOV6 0x04
#define NET_DISABLEMCAST 0x08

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

extern const char *netsrcString[2];

typedef struct {
  netsrc_t sock;
  int dropped;          // packets lost just before the last accepted one
  netadr_t remoteAddress;
  int brport;           // the client's channel port, sent in every client packet
  int incomingSequence;
  int outgoingSequence;
  int fragmentSequence;
  int fragmentLength;
  byte fragmentBuffer[MAX_MSGLEN];
  brboolean unsentFragments;
  int unsentFragmentStart;
  int unsentLength;
  byte unsentBuffer[MAX_MSGLEN];
} netchan_t;

// ---- the channel
void Netchan_Init(int port);
void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int brport);
void Netchan_Transmit(netchan_t *chan, int length, const byte *data);
void Netchan_TransmitNextFragment(netchan_t *chan);
// True when msg now holds a whole message, readcount past the header. A
// packet the channel refuses leaves the channel as it was, except as noted
// for lost fragments.
brboolean Netchan_Process(netchan_t *chan, msg_t *msg);

// ---- datagrams, loopback and the delay queue
void NET_SendPacket(netsrc_t sock, int length, const void *data, netadr_t to);
void NET_SendLoopPacket(netsrc_t sock, int length, const void *data);
brboolean NET_GetLoopPacket(netsrc_t sock, netadr_t *net_from, msg_t *net_message);
void NET_OutOfBandPrint(netsrc_t sock, netadr_t adr, const char *format, ...) BR_PRINTF(3, 4);
void NET_OutOfBandData(netsrc_t sock, netadr_t adr, const byte *data, int len);
void NET_QueuePacket(int length, const void *data, netadr_t to, int offset);
void NET_FlushPacketQueue(void);

// ---- addresses
// 1: parsed with a port; 2: parsed, default port filled in; 0: failed (type NA_BAD).
int NET_StringToAdr(const char *s, netadr_t *a, netadrtype_t family);
brboolean Sys_StringToAdr(const char *s, netadr_t *a, netadrtype_t family);
const char *NET_AdrToString(netadr_t a);
const char *NET_AdrToStringwPort(netadr_t a);
brboolean NET_CompareBaseAdrMask(netadr_t a, netadr_t b, int netmask);
brboolean NET_CompareBaseAdr(netadr_t a, netadr_t b);
brboolean NET_CompareAdr(netadr_t a, netadr_t b);
brboolean NET_IsLocalAddress(netadr_t a);
brboolean Sys_IsLANAddress(netadr_t a);
const char *NET_ErrorString(void);

// ---- sockets
void NET_Init(void);
void NET_Shutdown(void);
void NET_Restart_f(void);
void NET_Config(brboolean enableNetworking);
void NET_JoinMulticast6(void);
void NET_LeaveMulticast6(void);
void Sys_ShowIP(void);
// Takes one waiting datagram into net_message and fills the sender.
brboolean Sys_GetPacket(netadr_t *net_from, msg_t *net_message);
void Sys_SendPacket(int length, const void *data, netadr_t to);
void NET_Sleep(int msec);
// Whether the proxy granted a relay (for tests and status).
brboolean NET_UsingSocks(void);
