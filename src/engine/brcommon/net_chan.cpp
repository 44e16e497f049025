// net_chan.cpp: the network channel (sequenced packets, fragments and their
// reassembly), connectionless packets, the loopback rings between the local
// client and server, and the packet delay queue.
// Owns the loopback rings, the delay queue and the channel's trace settings.
// Every received header is checked against the packet's length before it is
// read: packets come from peers. Never blocks; main thread only.
#include "brcommon.h"

#include <stdarg.h>

// ---- types and state
typedef struct {
  byte data[MAX_LOOPBACK_PACKET];
  int datalen;
} loopmsg_t;

typedef struct {
  loopmsg_t msgs[MAX_LOOPBACK_PACKETS];
  unsigned int get, send;  // only grow; slot = counter % MAX_LOOPBACK_PACKETS
} loopback_t;

typedef struct packetQueue_s {
  struct packetQueue_s *next;
  int length;
  byte *data;
  netadr_t to;
  int release;  // Sys_Milliseconds at which to send
} packetQueue_t;

const char *netsrcString[2] = {"client", "server"};

static loopback_t loopbacks[2];  // index: the receiving side
static packetQueue_t *packetQueue;
static int packetQueueLength;

static cvar_t *showpackets;
static cvar_t *showdrop;
static cvar_t *net_brport;

static brboolean ShowPackets(void) { return showpackets && showpackets->integer ? brtrue : brfalse; }
static brboolean ShowDrop(void) { return ShowPackets() || (showdrop && showdrop->integer) ? brtrue : brfalse; }

// ---- the channel
void Netchan_Init(int port) {
  char text[16];
  port &= 0xffff;
  Com_sprintf(text, sizeof(text), "%i", port);
  showpackets = Cvar_Get("showpackets", "0", CVF_TRANSIENT);
  showdrop = Cvar_Get("showdrop", "0", CVF_TRANSIENT);
  net_brport = Cvar_Get("net_brport", text, CVF_STARTUP_ONLY);
}

void Netchan_Setup(netsrc_t sock, netchan_t *chan, netadr_t adr, int brport) {
  memset(chan, 0, sizeof(*chan));
  chan->sock = sock;
  chan->remoteAddress = adr;
  chan->brport = brport;
  chan->incomingSequence = 0;
  chan->outgoingSequence = 1;
}

void Netchan_TransmitNextFragment(netchan_t *chan) {
  msg_t send;
  byte send_buf[MAX_PACKETLEN];
  MSG_InitOOB(&send, send_buf, sizeof(send_buf));
  MSG_WriteLong(&send, (int)((unsigned)chan->outgoingSequence | FRAGMENT_BIT));
  if (chan->sock == NS_CLIENT) MSG_WriteShort(&send, chan->brport);

  int fragmentLength = chan->unsentLength - chan->unsentFragmentStart;
  if (fragmentLength > FRAGMENT_SIZE) fragmentLength = FRAGMENT_SIZE;
  MSG_WriteShort(&send, chan->unsentFragmentStart);
  MSG_WriteShort(&send, fragmentLength);
  MSG_WriteData(&send, chan->unsentBuffer + chan->unsentFragmentStart, fragmentLength);

  NET_SendPacket(chan->sock, send.cursize, send.data, chan->remoteAddress);
  if (ShowPackets()) {
    Com_Printf("%s send %4i : s=%i fragment=%i,%i\n", netsrcString[chan->sock], send.cursize,
               chan->outgoingSequence, chan->unsentFragmentStart, fragmentLength);
  }

  chan->unsentFragmentStart += fragmentLength;
  // A message that is an exact multiple of the fragment size ends with an
  // empty fragment: the receiver needs a short one to know it is complete.
  if (chan->unsentFragmentStart == chan->unsentLength && fragmentLength != FRAGMENT_SIZE) {
    chan->outgoingSequence++;
    chan->unsentFragments = brfalse;
  }
}

void Netchan_Transmit(netchan_t *chan, int length, const byte *data) {
  if (length < 0 || length > MAX_MSGLEN) Com_Error(ERR_DROP, "Netchan_Transmit: length = %i", length);
  chan->unsentFragmentStart = 0;

  if (length >= FRAGMENT_SIZE) {
    chan->unsentFragments = brtrue;
    chan->unsentLength = length;
    memcpy(chan->unsentBuffer, data, (size_t)length);
    Netchan_TransmitNextFragment(chan);
    return;
  }

  msg_t send;
  byte send_buf[MAX_PACKETLEN];
  MSG_InitOOB(&send, send_buf, sizeof(send_buf));
  MSG_WriteLong(&send, chan->outgoingSequence);
  chan->outgoingSequence++;
  if (chan->sock == NS_CLIENT) MSG_WriteShort(&send, chan->brport);
  MSG_WriteData(&send, data, length);

  NET_SendPacket(chan->sock, send.cursize, send.data, chan->remoteAddress);
  if (ShowPackets()) {
    Com_Printf("%s send %4i : s=%i ack=%i\n", netsrcString[chan->sock], send.cursize, chan->outgoingSequence - 1,
               chan->incomingSequence);
  }
}

brboolean Netchan_Process(netchan_t *chan, msg_t *msg) {
  // The header is measured before anything is read, so that a short packet
  // cannot pass as a fragment and disturb the reassembly.
  const int size = msg->cursize;
  if (size < 4 || size > msg->maxsize) {
    if (ShowDrop()) Com_Printf("%s: packet shorter than its header\n", NET_AdrToString(chan->remoteAddress));
    return brfalse;
  }
  const byte *d = msg->data;
  unsigned word = (unsigned)d[0] | ((unsigned)d[1] << 8) | ((unsigned)d[2] << 16) | ((unsigned)d[3] << 24);
  const brboolean fragmented = (word & FRAGMENT_BIT) ? brtrue : brfalse;
  const int headerLength = 4 + (chan->sock == NS_SERVER ? 2 : 0) + (fragmented ? 4 : 0);
  if (size < headerLength) {
    if (ShowDrop()) Com_Printf("%s: packet shorter than its header\n", NET_AdrToString(chan->remoteAddress));
    return brfalse;
  }

  MSG_BeginReadingOOB(msg);
  int sequence = MSG_ReadLong(msg);
  if (chan->sock == NS_SERVER) MSG_ReadShort(msg);  // the client's port: only the server's lookup uses it
  int fragmentStart = 0, fragmentLength = 0;
  if (fragmented) {
    sequence = (int)((unsigned)sequence & ~FRAGMENT_BIT);
    fragmentStart = MSG_ReadShort(msg);
    fragmentLength = MSG_ReadShort(msg);
  }

  if (ShowPackets()) {
    if (fragmented) {
      Com_Printf("%s recv %4i : s=%i fragment=%i,%i\n", netsrcString[chan->sock], size, sequence, fragmentStart,
                 fragmentLength);
    } else {
      Com_Printf("%s recv %4i : s=%i\n", netsrcString[chan->sock], size, sequence);
    }
  }

  if (sequence <= chan->incomingSequence) {
    if (ShowDrop()) {
      Com_Printf(Trans_Gettext("%s: Out-of-order packet %i at %i\n"), NET_AdrToString(chan->remoteAddress), sequence,
                 chan->incomingSequence);
    }
    return brfalse;
  }

  chan->dropped = sequence - (chan->incomingSequence + 1);
  if (chan->dropped > 0 && ShowDrop()) {
    Com_Printf(Trans_Gettext("%s: Dropped %i packets at %i\n"), NET_AdrToString(chan->remoteAddress), chan->dropped,
               sequence);
  }

  if (!fragmented) {
    chan->incomingSequence = sequence;
    return brtrue;
  }

  if (sequence != chan->fragmentSequence) {
    chan->fragmentSequence = sequence;
    chan->fragmentLength = 0;
  }

  if (fragmentStart != chan->fragmentLength) {
    if (ShowDrop()) Com_Printf(Trans_Gettext("%s: Dropped a message fragment\n"), NET_AdrToString(chan->remoteAddress));
    return brfalse;
  }

  if (fragmentLength < 0 || msg->readcount + fragmentLength > size ||
      chan->fragmentLength + fragmentLength > (int)sizeof(chan->fragmentBuffer)) {
    if (ShowDrop()) Com_Printf(Trans_Gettext("%s: illegal fragment length\n"), NET_AdrToString(chan->remoteAddress));
    return brfalse;
  }

  memcpy(chan->fragmentBuffer + chan->fragmentLength, msg->data + msg->readcount, (size_t)fragmentLength);
  chan->fragmentLength += fragmentLength;
  if (fragmentLength == FRAGMENT_SIZE) return brfalse;

  // The rebuilt message carries the 4 sequence bytes in front: it must fit
  // with them, or a whole-size message would run 4 bytes past the buffer.
  if (chan->fragmentLength + 4 > msg->maxsize) {
    Com_Printf("%s: fragmentLength %i > msg->maxsize\n", NET_AdrToString(chan->remoteAddress), chan->fragmentLength);
    return brfalse;
  }

  msg->data[0] = (byte)(sequence & 0xff);
  msg->data[1] = (byte)((sequence >> 8) & 0xff);
  msg->data[2] = (byte)((sequence >> 16) & 0xff);
  msg->data[3] = (byte)((sequence >> 24) & 0xff);
  memcpy(msg->data + 4, chan->fragmentBuffer, (size_t)chan->fragmentLength);
  msg->cursize = chan->fragmentLength + 4;
  chan->fragmentLength = 0;
  msg->readcount = 4;
  msg->bit = 32;
  chan->incomingSequence = sequence;
  return brtrue;
}

// ---- loopback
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

// ---- datagrams
static float PacketDelay(netsrc_t sock) {
  cvar_t *delay = sock == NS_CLIENT ? cl_packetdelay : sv_packetdelay;
  return delay ? delay->value : 0.0f;
}

void NET_SendPacket(netsrc_t sock, int length, const void *data, netadr_t to) {
  const byte *b = (const byte *)data;
  if (ShowPackets() && length >= 4 && b[0] == 0xff && b[1] == 0xff && b[2] == 0xff && b[3] == 0xff) {
    Com_Printf(Trans_Gettext("send packet %4i\n"), length);
  }
  if (to.type == NA_BOT || to.type == NA_BAD) return;
  if (to.type == NA_LOOPBACK) {
    NET_SendLoopPacket(sock, length, data);
    return;
  }
  const float delay = PacketDelay(sock);
  if (delay > 0.0f) {
    NET_QueuePacket(length, data, to, (int)delay);
    return;
  }
  Sys_SendPacket(length, data, to);
}

void NET_OutOfBandPrint(netsrc_t sock, netadr_t adr, const char *format, ...) {
  static char string[MAX_OOB_PRINT];  // static: too big for the stack of every caller
  string[0] = string[1] = string[2] = string[3] = (char)0xff;
  va_list args;
  va_start(args, format);
  vsnprintf(string + 4, sizeof(string) - 4, format, args);
  va_end(args);
  NET_SendPacket(sock, (int)strlen(string), string, adr);
}

void NET_OutOfBandData(netsrc_t sock, netadr_t adr, const byte *data, int len) {
  static byte string[MAX_OOB_DATA];
  if (len < 0 || len > MAX_OOB_DATA - 4) {
    Com_Printf("NET_OutOfBandData: %i bytes do not fit a packet\n", len);
    return;
  }
  string[0] = string[1] = string[2] = string[3] = 0xff;
  memcpy(string + 4, data, (size_t)len);
  msg_t mbuf;
  MSG_InitOOB(&mbuf, string, sizeof(string));
  mbuf.cursize = len + 4;
  if (!Huff_Compress(&mbuf, 12)) return;  // the coder has said why
  NET_SendPacket(sock, mbuf.cursize, mbuf.data, adr);
}

// ---- the delay queue
// Records come from the main zone, not the small one, and the queue has a
// cap: a long delay under load must drop packets, not exhaust a zone.
void NET_QueuePacket(int length, const void *data, netadr_t to, int offset) {
  if (length < 0) return;
  if (packetQueueLength >= MAX_PACKET_QUEUE) {
    Com_DPrintf("NET_QueuePacket: queue full, packet dropped\n");
    return;
  }
  if (offset > 999) offset = 999;
  float scale = com_timescale ? com_timescale->value : 1.0f;
  if (!(scale > 0.0f)) scale = 1.0f;  // a time scale of 0 would divide by zero

  packetQueue_t *p = (packetQueue_t *)Z_Malloc(sizeof(packetQueue_t));
  p->data = (byte *)Z_Malloc(length > 0 ? length : 1);
  memcpy(p->data, data, (size_t)length);
  p->length = length;
  p->to = to;
  // A tiny scale must not wrap the release time into the past.
  float hold = (float)offset / scale;
  p->release = Sys_Milliseconds() + (hold < MAX_PACKET_HOLD_MSEC ? (int)hold : MAX_PACKET_HOLD_MSEC);
  p->next = nullptr;

  packetQueue_t **tail = &packetQueue;
  while (*tail) tail = &(*tail)->next;
  *tail = p;
  packetQueueLength++;
}

void NET_FlushPacketQueue(void) {
  const int now = Sys_Milliseconds();
  while (packetQueue && packetQueue->release < now) {
    packetQueue_t *p = packetQueue;
    packetQueue = p->next;
    packetQueueLength--;
    Sys_SendPacket(p->length, p->data, p->to);
    Z_Free(p->data);
    Z_Free(p);
  }
}
