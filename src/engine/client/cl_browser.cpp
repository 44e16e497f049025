// cl_browser.cpp: the server browser: master queries and their replies,
// the local-network scan, info answers that fill the lists, the ping and
// status slots the ui module polls, and the message of the day.
//
// Owns cl_pinglist, cl_serverStatusList and the addresses of the masters
// asked in this run; the lists themselves live in cls. Every answer is
// outside input: master replies count only from a master that was asked,
// the message of the day only from its server with the right challenge,
// and every parser reads inside its datagram and writes inside the fixed
// arrays. Answers to a local-network scan join the local list from any
// sender (that is what a scan is for). Main thread only.
#include "client/cl_lan.h"

#include "translate.h"

#include <arpa/inet.h>
#include <climits>

// The deployment's master server, which also serves the message of the day.
// Set at build time; the default name never resolves.
#ifndef BR_MASTER_SERVER
#define BR_MASTER_SERVER "master.korvath.invalid"
#endif

#define LAN_SCAN_PORTS 4            // 27960 .. 27963
#define LAN_SCAN_ROUNDS 2           // each datagram goes out twice
#define GSR_NUMBER_DIGITS 10        // decimal digits of a packet index or count
#define GSR_LABEL_SIZE MAX_LABEL_LENGTH
#define STATUS_LINES_MAX 1024       // player lines read from one status answer
#define STATUS_PRINT_TEXT 1024      // a key or value as printed

// A slot is in use while adr.port is nonzero. Within a used slot, time 0 means the answer is still
// awaited, and anything above 0 is the measured round trip in milliseconds.
ping_t cl_pinglist[MAX_PINGREQUESTS];
// Two flags steer a slot: pending means an answer is awaited, retrieved means the slot may be
// given to another server.
serverStatus_t cl_serverStatusList[MAX_SERVERSTATUSREQUESTS];

// Masters that "globalservers" resolved and asked: only they may fill the internet list.
static netadr_t cl_askedMasters[MAX_MASTER_SERVERS];
// Parallel to cl_askedMasters, indexed by the master number of the command. The flag keeps a
// zeroed address from counting as a master that was asked.
static brboolean cl_masterAsked[MAX_MASTER_SERVERS];

// ---- small helpers

static int CL_PingTimeout(void) {
  // The floor keeps a very small or negative setting from timing out every request at once; 800
  // applies while the cvar is not registered.
  int maxPing = cl_maxPing ? cl_maxPing->integer : 800;
  return maxPing < PING_MIN_TIMEOUT_MSEC ? PING_MIN_TIMEOUT_MSEC : maxPing;
}

static void CL_ClearText(char *buf, int buflen) {
  if (buf && buflen > 0) buf[0] = 0;
}

// "-4" and "-6" choose the family of a command's address; any other word allows any family.
static netadrtype_t CL_FamilyOption(const char *opt) {
  if (!strcmp(opt, "-4")) return NA_IP;
  if (!strcmp(opt, "-6")) return NA_IP6;
  Com_Printf("%s", Trans_Gettext("warning: only -4 or -6 as address type understood.\n"));
  return NA_UNSPEC;
}

// After this, replies from masters asked earlier are ignored until "globalservers" asks them
// again.
void CL_ForgetMasters(void) {
  memset(cl_askedMasters, 0, sizeof(cl_askedMasters));
  memset(cl_masterAsked, 0, sizeof(cl_masterAsked));
}

// The base comparison leaves the port out, so a master may answer from another port than the one
// it was asked on.
static brboolean CL_MasterWasAsked(const netadr_t *from) {
  for (int i = 0; i < MAX_MASTER_SERVERS; i++)
    if (cl_masterAsked[i] && NET_CompareBaseAdr(*from, cl_askedMasters[i])) return brtrue;
  return brfalse;
}

// ---- list entries

void CL_InitServerInfo(serverInfo_t *server, const netadr_t *address) {
  server->adr = *address;
  server->clients = 0;
  server->hostName[0] = 0;
  server->mapName[0] = 0;
  server->label[0] = 0;
  server->maxClients = 0;
  server->maxPing = 0;
  server->minPing = 0;
  server->game[0] = 0;
  server->netType = 0;
  // -1 means "not pinged yet" and is what makes CL_UpdateVisiblePings_f send a request. The
  // visible flag is not touched here, so an entry refilled with another address stays in view and
  // gets its ping.
  server->ping = -1;
}

// With a null info only the ping changes, which is how CL_Ping_f marks entries as waiting. With an
// info string, a key that is absent reads as empty text, so its field becomes 0 or "".
void CL_SetServerInfo(serverInfo_t *server, const char *info, int ping) {
  if (!server) return;
  if (info) {
    server->clients = atoi(Info_ValueForKey(info, "clients"));
    Br_strncpyz(server->hostName, Info_ValueForKey(info, "hostname"), sizeof(server->hostName));
    server->load = atoi(Info_ValueForKey(info, "serverload"));
    Br_strncpyz(server->mapName, Info_ValueForKey(info, "mapname"), sizeof(server->mapName));
    server->maxClients = atoi(Info_ValueForKey(info, "sv_maxclients"));
    Br_strncpyz(server->game, Info_ValueForKey(info, "game"), sizeof(server->game));
    server->netType = atoi(Info_ValueForKey(info, "nettype"));
    server->minPing = atoi(Info_ValueForKey(info, "minping"));
    server->maxPing = atoi(Info_ValueForKey(info, "maxping"));
    server->friendlyFire = atoi(Info_ValueForKey(info, "g_friendlyFire"));
    server->needpass = atoi(Info_ValueForKey(info, "g_needpass"));
    Br_strncpyz(server->gameName, Info_ValueForKey(info, "gamename"), sizeof(server->gameName));
  }
  server->ping = ping;
}

// Every record of the three arrays, used or not, that holds this address.
void CL_SetServerInfoByAddress(netadr_t from, const char *info, int ping) {
  for (int i = 0; i < MAX_OTHER_SERVERS; i++)
    if (NET_CompareAdr(from, cls.localServers[i].adr)) CL_SetServerInfo(&cls.localServers[i], info, ping);
  for (int i = 0; i < MAX_GLOBAL_SERVERS; i++)
    if (NET_CompareAdr(from, cls.globalServers[i].adr)) CL_SetServerInfo(&cls.globalServers[i], info, ping);
  for (int i = 0; i < MAX_OTHER_SERVERS; i++)
    if (NET_CompareAdr(from, cls.favoriteServers[i].adr)) CL_SetServerInfo(&cls.favoriteServers[i], info, ping);
}

// ---- ping slots

int CL_GetPingQueueCount(void) {
  // Answered slots count too until somebody clears them, so this is the number of occupied slots,
  // not of outstanding requests.
  int count = 0;
  for (const ping_t &p : cl_pinglist)
    if (p.adr.port) count++;
  return count;
}

void CL_ClearPing(int n) {
  if (n < 0 || n >= MAX_PINGREQUESTS) return;
  // Clearing the port is enough to free the slot; the old info and times stay until CL_SendPing
  // overwrites them.
  cl_pinglist[n].adr.port = 0;
}

// Polls one slot. The time is 0 for an empty slot or one still waiting, the round trip once
// answered, or the elapsed time after the timeout. With a timeout of 800, a request sent 300 ms
// ago gives 0 and one sent 900 ms ago gives 900. Each poll of a used slot also writes its state to
// the server lists.
void CL_GetPing(int n, char *buf, int buflen, int *pingtime) {
  if (n < 0 || n >= MAX_PINGREQUESTS || !cl_pinglist[n].adr.port) {
    CL_ClearText(buf, buflen);
    if (pingtime) *pingtime = 0;
    return;
  }
  ping_t *p = &cl_pinglist[n];
  if (buf && buflen > 0) Br_strncpyz(buf, NET_AdrToStringwPort(p->adr), buflen);
  int time = p->time;
  if (!time) {
    // Still waiting: no answer yet, or a timed-out request once it is old enough.
    time = cls.realtime - p->start;
    if (time < CL_PingTimeout()) time = 0;
  }
  // The lists get the slot's own time, not the local one: a timed-out request reports 900 to the
  // caller but leaves ping 0 in the lists, which marks a server without an answer.
  CL_SetServerInfoByAddress(p->adr, p->info, p->time);
  if (pingtime) *pingtime = time;
}

void CL_GetPingInfo(int n, char *buf, int buflen) {
  if (n < 0 || n >= MAX_PINGREQUESTS || !cl_pinglist[n].adr.port) {
    CL_ClearText(buf, buflen);
    return;
  }
  // Empty until the answer arrives, because CL_SendPing clears the info when the request goes out.
  if (buf && buflen > 0) Br_strncpyz(buf, cl_pinglist[n].info, buflen);
}

void CL_UpdateServerInfo(int n) {
  if (n < 0 || n >= MAX_PINGREQUESTS || !cl_pinglist[n].adr.port) return;
  CL_SetServerInfoByAddress(cl_pinglist[n].adr, cl_pinglist[n].info, cl_pinglist[n].time);
}

// Never returns null. The first pass takes an empty slot or one whose age has reached
// PING_STALE_MSEC; the age is the round trip for an answered slot and the time since sending for a
// waiting one. The caller must fill the slot, since a freed one has port 0 and still counts as
// empty.
ping_t *CL_GetFreePing(void) {
  for (ping_t &p : cl_pinglist) {
    if (p.adr.port) {
      int age = p.time ? p.time : cls.realtime - p.start;
      if (age < PING_STALE_MSEC) continue;  // still in use
    }
    p.adr.port = 0;
    return &p;
  }
  // All busy: the one waiting longest is taken as it is.
  ping_t *best = &cl_pinglist[0];
  // Starting at INT_MIN lets the first slot win even if its age came out negative.
  int oldest = INT_MIN;
  for (ping_t &p : cl_pinglist) {
    int age = cls.realtime - p.start;
    if (age > oldest) {
      oldest = age;
      best = &p;
    }
  }
  return best;
}

// The start time is the base for both the round trip and the timeout. Setting time to 0 puts the
// slot in its waiting state, the only one in which CL_ServerInfoPacket accepts an answer for it.
static void CL_SendPing(ping_t *slot, const netadr_t *to) {
  slot->adr = *to;
  slot->start = cls.realtime;
  slot->time = 0;
  slot->info[0] = 0;
  NET_OutOfBandPrint(NS_CLIENT, *to, "getinfo xxx");
}

void CL_Ping_f(void) {
  int argc = Cmd_Argc();
  if (argc != 2 && argc != 3) {
    Com_Printf("%s", Trans_Gettext("usage: ping [-4|-6] server\n"));
    return;
  }
  netadrtype_t family = argc == 3 ? CL_FamilyOption(Cmd_Argv(1)) : NA_UNSPEC;
  netadr_t to;
  memset(&to, 0, sizeof(to));
  // An address that can't be resolved returns before a slot is taken, so a typing mistake never
  // pushes out a running ping.
  if (!NET_StringToAdr(Cmd_Argv(argc - 1), &to, family)) return;
  ping_t *slot = CL_GetFreePing();
  // Entries with this address are waiting from now on.
  CL_SetServerInfoByAddress(to, nullptr, 0);
  CL_SendPing(slot, &to);
}

// An unknown source yields a null list together with count 0, so a loop bounded by the count never
// touches the pointer.
static serverInfo_t *CL_ListOf(int source, int *count) {
  switch (source) {
    case AS_LOCAL: *count = cls.numlocalservers; return cls.localServers;
    case AS_GLOBAL: *count = cls.numglobalservers; return cls.globalServers;
    case AS_FAVORITES: *count = cls.numfavoriteservers; return cls.favoriteServers;
    default: *count = 0; return nullptr;
  }
}

static int CL_ListSize(int source) { return source == AS_GLOBAL ? MAX_GLOBAL_SERVERS : MAX_OTHER_SERVERS; }

// Meant to be called repeatedly: each call first sends requests for visible entries with ping -1
// as long as slots are free, then polls the used slots and frees those that are answered or timed
// out. It returns brtrue while slots were in use or something changed, so the caller knows to call
// again.
brboolean CL_UpdateVisiblePings_f(int source) {
  if (source < AS_LOCAL || source > AS_FAVORITES) return brfalse;
  // This also decides whether CL_ServerInfoPacket adds unknown senders: it does so only while the
  // source is AS_LOCAL.
  cls.pingUpdateSource = source;
  brboolean status = brfalse;
  int slots = CL_GetPingQueueCount();
  if (slots < MAX_PINGREQUESTS) {
    int count;
    serverInfo_t *server = CL_ListOf(source, &count);
    // The count may also be -1, which CL_GlobalServers_f sets until the first reply comes; the
    // loop below then runs zero times.
    if (count > CL_ListSize(source)) count = CL_ListSize(source);
    for (int i = 0; i < count; i++) {
      if (!server[i].visible) continue;
      if (server[i].ping == -1) {
        if (slots >= MAX_PINGREQUESTS) break;
        int j;
        for (j = 0; j < MAX_PINGREQUESTS; j++)
          if (cl_pinglist[j].adr.port && NET_CompareAdr(cl_pinglist[j].adr, server[i].adr)) break;
        // An address can stand in the list twice. One request serves both entries, because the
        // answer is stored by address in every record that holds it.
        if (j < MAX_PINGREQUESTS) continue;  // already being pinged
        for (j = 0; j < MAX_PINGREQUESTS; j++)
          if (!cl_pinglist[j].adr.port) break;
        if (j == MAX_PINGREQUESTS) break;
        CL_SendPing(&cl_pinglist[j], &server[i].adr);
        slots++;
        status = brtrue;
      } else if (server[i].ping == 0 && source == AS_GLOBAL && cls.numGlobalServerAddresses > 0) {
        // A server that did not answer makes room for one that did not fit the list.
        cls.numGlobalServerAddresses--;
        CL_InitServerInfo(&server[i], &cls.globalServerAddresses[cls.numGlobalServerAddresses]);
      }
    }
  }
  if (slots) status = brtrue;
  for (int i = 0; i < MAX_PINGREQUESTS; i++) {
    if (!cl_pinglist[i].adr.port) continue;
    int pingTime;
    // Called with no buffer, for the time and for its side effect of bringing the lists up to date
    // before the slot is freed.
    CL_GetPing(i, nullptr, 0, &pingTime);
    if (pingTime) {
      CL_ClearPing(i);
      status = brtrue;
    }
  }
  return status;
}

// ---- info answers

void CL_ServerInfoPacket(netadr_t from, msg_t *msg) {
  char infoString[MAX_INFO_STRING];
  Br_strncpyz(infoString, MSG_ReadString(msg), sizeof(infoString));

  // An answer without the key reads as protocol 0 and is turned away like any other version.
  if (atoi(Info_ValueForKey(infoString, "protocol")) != CL_PROTOCOL_VERSION) {
    Com_DPrintf("Different protocol info packet: %s\n", infoString);
    return;
  }
  const char *gamename = Info_ValueForKey(infoString, "gamename");
  if (!gamename[0] || Br_stricmp(gamename, LAN_INFO_GAMENAME)) {
    Com_DPrintf("Different game info packet: %s\n", infoString);
    return;
  }

  // Only a slot still waiting for exactly this address takes the answer, so a repeated answer
  // can't change a time already measured.
  for (ping_t &p : cl_pinglist) {
    if (!p.adr.port || p.time || !NET_CompareAdr(from, p.adr)) continue;
    // The added 1 keeps an answer within the same frame from being stored as 0, which would mean
    // "still waiting". Sent at 5000 and answered at 5000 gives 1; answered at 5040 gives 41.
    p.time = cls.realtime - p.start + 1;
    Com_DPrintf("ping time %dms from %s\n", p.time, NET_AdrToStringwPort(from));
    Br_strncpyz(p.info, infoString, sizeof(p.info));
    int type = 0;
    if (from.type == NA_BROADCAST || from.type == NA_IP) type = 1;
    else if (from.type == NA_IP6) type = 2;
    // The type goes into the slot's copy only; list entries pick it up when CL_GetPing next passes
    // that copy on.
    Info_SetValueForKey(p.info, "nettype", va("%d", type));
    CL_SetServerInfoByAddress(from, infoString, p.time);
    return;
  }

  // Otherwise only a scan of the local network takes answers.
  if (cls.pingUpdateSource != AS_LOCAL) return;
  int i;
  for (i = 0; i < MAX_OTHER_SERVERS; i++) {
    // Local entries are filled from the front without gaps, so the first port of 0 ends the used
    // part and is the place for a new one.
    if (!cls.localServers[i].adr.port) break;
    if (NET_CompareAdr(from, cls.localServers[i].adr)) return;  // known already
  }
  if (i == MAX_OTHER_SERVERS) {
    Com_DPrintf("MAX_OTHER_SERVERS hit, dropping infoResponse\n");
    return;
  }
  serverInfo_t *server = &cls.localServers[i];
  // The visible flag outlives the wipe; CL_UpdateVisiblePings_f skips entries without it, so
  // losing it would leave the server unpinged.
  brboolean visible = server->visible;
  memset(server, 0, sizeof(*server));
  server->visible = visible;
  cls.numlocalservers = i + 1;
  server->adr = from;
  server->netType = from.type;
  server->load = -1;
  // The scan answer only makes the server known. Ping -1 has it asked again through a slot, and
  // that second answer fills in name, map and time.
  server->ping = -1;

  const char *text = MSG_ReadString(msg);
  if (text[0]) {
    size_t len = strlen(text);
    if (text[len - 1] == '\n') Com_Printf("%s: %s", NET_AdrToStringwPort(from), text);
    else Com_Printf("%s: %s\n", NET_AdrToStringwPort(from), text);
  }
}

// ---- the local network

void CL_LocalServers_f(void) {
  Com_DPrintf("%s", Trans_Gettext("Scanning for servers on the local network\xe2\x80\xa6\n"));
  cls.numlocalservers = 0;
  // Must be set before answers come in, since CL_ServerInfoPacket drops unknown senders under any
  // other source.
  cls.pingUpdateSource = AS_LOCAL;
  for (serverInfo_t &s : cls.localServers) {
    brboolean visible = s.visible;
    memset(&s, 0, sizeof(s));
    s.visible = visible;
  }

  // The last \xff ends cleanly because "g" is no hexadecimal digit. The four 0xff bytes mark a
  // datagram as outside any connection.
  static const char message[] = "\xff\xff\xff\xffgetinfo xxx";  // sent without its terminating zero
  netadr_t to;
  memset(&to, 0, sizeof(to));
  // Datagrams can get lost, hence the repeat. A server that answers both rounds is listed once, as
  // CL_ServerInfoPacket skips addresses it already holds.
  for (int round = 0; round < LAN_SCAN_ROUNDS; round++) {
    for (int j = 0; j < LAN_SCAN_PORTS; j++) {
      to.port = htons((unsigned short)(PORT_SERVER + j));
      to.type = NA_BROADCAST;
      NET_SendPacket(NS_CLIENT, (int)sizeof(message) - 1, message, to);
      to.type = NA_MULTICAST6;
      NET_SendPacket(NS_CLIENT, (int)sizeof(message) - 1, message, to);
    }
  }
}

// ---- master servers

void CL_GlobalServers_f(void) {
  int argc = Cmd_Argc();
  int masterNum = argc >= 2 ? atoi(Cmd_Argv(1)) : -1;
  if (argc < 2 || masterNum < 0 || masterNum > MAX_MASTER_SERVERS - 1) {
    Com_Printf(Trans_Gettext("usage: globalservers <master# 0-%d> [protocol] [keywords]\n"), MAX_MASTER_SERVERS - 1);
    return;
  }
  char masteraddress[MAX_CVAR_VALUE_STRING];
  // The command counts masters from 0 and the cvars from 1: "globalservers 0" reads sv_master1.
  Cvar_VariableStringBuffer(va("sv_master%d", masterNum + 1), masteraddress, sizeof(masteraddress));
  if (!masteraddress[0]) {
    Com_Printf("%s", Trans_Gettext("CL_GlobalServers_f: Error: No master server address given.\n"));
    return;
  }
  netadr_t to;
  memset(&to, 0, sizeof(to));
  int res = NET_StringToAdr(masteraddress, &to, NA_UNSPEC);
  if (!res) {
    Com_Printf(Trans_Gettext("CL_GlobalServers_f: Error: could not resolve address of master %s\n"), masteraddress);
    return;
  }
  // A result of 2 means the text named no port, so the default master port is filled in.
  if (res == 2) to.port = htons(PORT_MASTER);
  // Recorded before the request leaves; without this entry CL_ServersResponsePacket would ignore
  // the reply.
  cl_askedMasters[masterNum] = to;
  cl_masterAsked[masterNum] = brtrue;

  Com_DPrintf(Trans_Gettext("Requesting servers from master %s\xe2\x80\xa6\n"), masteraddress);
  cls.numglobalservers = -1;  // the next reply starts a new list
  cls.pingUpdateSource = AS_GLOBAL;

  char command[MAX_STRING_CHARS];
  // The protocol is sent as a number, 0 if none was given; further arguments follow unchanged as
  // keywords.
  Com_sprintf(command, sizeof(command), "getserversExt %s %d", cl_gamename ? cl_gamename->string : "",
              argc >= 3 ? atoi(Cmd_Argv(2)) : 0);
  for (int i = 3; i < argc; i++) {
    Br_strcat(command, sizeof(command), " ");
    Br_strcat(command, sizeof(command), Cmd_Argv(i));
  }
  NET_OutOfBandPrint(NS_SERVER, to, "%s", command);
  CL_RequestMotd();
}

// Reads decimal text ended by a zero byte at *p; brfalse when it is not that.
static brboolean CL_GSRNumber(const byte **p, const byte *end, int *value) {
  const byte *s = *p;
  long long v = 0;
  int digits = 0;
  while (s < end && *s >= '0' && *s <= '9') {
    // Ten digits are enough for INT_MAX, 2147483647. Even 9999999999 fits in v, so the sum can't
    // overflow and the range test after the loop can reject it.
    if (++digits > GSR_NUMBER_DIGITS) return brfalse;
    v = v * 10 + (*s - '0');
    s++;
  }
  // The end test comes before the read of *s, so digits that run to the datagram's end without a
  // zero byte fail here. On failure neither *p nor *value has changed.
  if (!digits || s >= end || *s != 0 || v > INT_MAX) return brfalse;
  *p = s + 1;
  *value = (int)v;
  return brtrue;
}

// The packet index and count after the zero byte at *data. brfalse: the
// information is not well formed and is to be ignored.
static brboolean CL_GSRSequenceInformation(const byte **data, const byte *end, int *index, int *count) {
  const byte *p = *data + 1;
  // *data moves only when both numbers are good. Otherwise the caller still stands on the zero
  // byte and can search on for the first address.
  if (!CL_GSRNumber(&p, end, index) || !CL_GSRNumber(&p, end, count)) return brfalse;
  if (*index < 1 || *index > *count) return brfalse;
  *data = p;
  return brtrue;
}

// The featured label up to the next '\\', '/' or zero byte; at most size - 1 characters are kept.
static void CL_GSRFeaturedLabel(const byte **data, const byte *end, char *buf, int size) {
  const byte *p = *data;
  int len = 0;
  brboolean warned = brfalse;
  while (p < end && *p != '\\' && *p != '/' && *p != 0) {
    // Characters past the limit are dropped but still read over, so the caller resumes at the
    // delimiter either way.
    if (len < size - 1) {
      buf[len++] = (char)*p;
    } else if (!warned) {
      Com_DPrintf("^3Warning: CL_GSRFeaturedLabel: overflow\n");
      warned = brtrue;
    }
    p++;
  }
  buf[len] = 0;
  *data = p;
}

// Steps through the datagram with p, which never passes end: the four-byte marker, the command
// word, in an extended reply the packet number and label, then the address records. Addresses are
// collected first and then moved to the browser list, with the overflow kept as bare addresses.
void CL_ServersResponsePacket(const netadr_t *from, msg_t *msg, brboolean extended) {
  Com_DPrintf("CL_ServersResponsePacket\n");
  // Any host could wipe the list or make the browser ping addresses of its choice.
  if (!CL_MasterWasAsked(from)) {
    Com_DPrintf("CL_ServersResponsePacket: reply from %s, which was not asked. Ignored.\n",
                NET_AdrToStringwPort(*from));
    return;
  }
  // The first reply after a request drops the old list; later packets of the same answer are added
  // to it.
  if (cls.numglobalservers == -1) {
    cls.numglobalservers = 0;
    cls.numGlobalServerAddresses = 0;
    cls.numMasterPackets = 0;
    cls.receivedMasterPackets = 0;
  }
  int size = msg->cursize;
  if (size > msg->maxsize) size = msg->maxsize;
  if (size < 4) return;
  const byte *p = msg->data + 4;
  const byte *end = msg->data + size;

  while (p < end && *p != '\\' && *p != '/' && *p != 0) p++;
  char label[GSR_LABEL_SIZE] = "";
  if (extended && p < end && *p == 0) {
    int index, count;
    if (CL_GSRSequenceInformation(&p, end, &index, &count)) {
      // A different total means the packets belong to another answer, so collecting starts over
      // with this one.
      if (cls.numMasterPackets > 0 && count != cls.numMasterPackets) {
        Com_DPrintf("Master changed its mind about packet count!\n");
        cls.receivedMasterPackets = 0;
        cls.numglobalservers = 0;
        cls.numGlobalServerAddresses = 0;
      }
      cls.numMasterPackets = count;
      // Indexes above 32 share bits: the lists never need more packets than that.
      unsigned int bit = 1u << ((unsigned)(index - 1) & 31u);
      if (cls.receivedMasterPackets & bit) {
        Com_DPrintf("CL_ServersResponsePacket: received packet %d again, ignoring\n", index);
        return;
      }
      Com_DPrintf("CL_ServersResponsePacket: packet %d of %d\n", index, count);
      cls.receivedMasterPackets |= bit;
      CL_GSRFeaturedLabel(&p, end, label, sizeof(label));
    }
  }
  while (p < end && *p != '\\' && *p != '/') p++;

  netadr_t addresses[MAX_SERVERSPERPACKET];
  int numservers = 0;
  while (p < end && numservers < MAX_SERVERSPERPACKET) {
    netadr_t *a = &addresses[numservers];
    memset(a, 0, sizeof(*a));
    // An IPv4 record is 7 bytes: delimiter, 4 address bytes, 2 port bytes. Byte 7 must exist and
    // start the next item, so a cut-off record ends the loop instead of being half read.
    if (*p == '\\') {
      // address, port and the delimiter of what follows
      if (end - p <= 7 || (p[7] != '\\' && p[7] != '/')) break;
      a->type = NA_IP;
      memcpy(a->ip, p + 1, 4);
      // The port comes high byte first: 0x6D and 0x38 give 27960, which is then stored in network
      // order like other ports here.
      a->port = htons((unsigned short)((p[5] << 8) | p[6]));
      p += 7;
    } else if (*p == '/' && extended) {
      // The same layout with 16 address bytes: 1 + 16 + 2 = 19.
      if (end - p <= 19 || (p[19] != '\\' && p[19] != '/')) break;
      a->type = NA_IP6;
      memcpy(a->ip6, p + 1, 16);
      a->port = htons((unsigned short)((p[17] << 8) | p[18]));
      // The record carries no scope, which a link-local IPv6 address needs to be reachable, so the
      // master's own is used.
      a->scope_id = from->scope_id;
      p += 19;
    } else {
      break;
    }
    numservers++;
  }

  // i runs on through both loops: with 3 places left and 10 servers, the first 3 enter the list
  // and the other 7 become spare addresses for CL_UpdateVisiblePings_f. Spares carry no label, and
  // what fits neither array is dropped.
  int i = 0;
  for (; i < numservers && cls.numglobalservers < MAX_GLOBAL_SERVERS; i++) {
    serverInfo_t *server = &cls.globalServers[cls.numglobalservers++];
    CL_InitServerInfo(server, &addresses[i]);
    Br_strncpyz(server->label, label, sizeof(server->label));
  }
  for (; i < numservers && cls.numGlobalServerAddresses < MAX_GLOBAL_SERVERS; i++)
    cls.globalServerAddresses[cls.numGlobalServerAddresses++] = addresses[i];

  Com_DPrintf(Trans_Gettext("%d servers parsed (total %d)\n"), numservers,
              cls.numglobalservers + cls.numGlobalServerAddresses);
}

// ---- status of one server

// Every slot starts free for any server, as after a reset.
static void CL_InitStatusSlots(void) {
  static brboolean ready;
  if (ready) return;
  ready = brtrue;
  // A zeroed slot would read as busy, and CL_ServerStatus would turn every request away.
  for (serverStatus_t &s : cl_serverStatusList) s.retrieved = brtrue;
}

// The order matters: a slot already holding this address comes first, so one server doesn't occupy
// two, then a released slot, then the one started longest ago. The result may still belong to
// another server, so callers must compare or overwrite the address.
serverStatus_t *CL_GetServerStatus(netadr_t from) {
  CL_InitStatusSlots();
  for (serverStatus_t &s : cl_serverStatusList)
    if (NET_CompareAdr(from, s.address)) return &s;
  for (serverStatus_t &s : cl_serverStatusList)
    if (s.retrieved) return &s;
  serverStatus_t *oldest = &cl_serverStatusList[0];
  for (serverStatus_t &s : cl_serverStatusList)
    if (s.startTime < oldest->startTime) oldest = &s;
  return oldest;
}

static void CL_SendStatusRequest(serverStatus_t *s, const netadr_t *to) {
  s->address = *to;
  s->print = brfalse;
  s->retrieved = brfalse;
  s->pending = brtrue;
  s->time = 0;
  s->startTime = Sys_Milliseconds();
  NET_OutOfBandPrint(NS_CLIENT, *to, "getstatus");
}

// A polling call that returns 1 only when an answer was ready. The first call sends the request
// and later ones fetch the text or resend. A null address resets all slots; a null string gives up
// the request for that address.
int CL_ServerStatus(const char *serverAddress, char *serverStatusString, int maxLen) {
  if (!serverAddress) {
    for (serverStatus_t &s : cl_serverStatusList) {
      s.address.port = 0;
      s.retrieved = brtrue;
    }
    return 0;
  }
  netadr_t to;
  memset(&to, 0, sizeof(to));
  if (!NET_StringToAdr(serverAddress, &to, NA_UNSPEC)) return 0;
  serverStatus_t *s = CL_GetServerStatus(to);
  if (!serverStatusString) {
    s->retrieved = brtrue;
    return 0;
  }
  if (NET_CompareAdr(to, s->address)) {
    if (!s->pending) {
      if (maxLen > 0) Br_strncpyz(serverStatusString, s->string, maxLen);
      // The slot may now be reused, but it keeps its address and text, so asking again before that
      // happens returns the same answer without a new request.
      s->retrieved = brtrue;
      s->startTime = 0;
      return 1;
    }
    // With 750, a request sent at 10000 is repeated from 10751 on. Sending resets startTime, so
    // repeats keep the same distance.
    if (s->startTime < Sys_Milliseconds() - (cl_serverStatusResendTime ? cl_serverStatusResendTime->integer : 750))
      CL_SendStatusRequest(s, &to);
    return 0;
  }
  if (!s->retrieved) return 0;  // busy with another server
  CL_SendStatusRequest(s, &to);
  return 0;
}

void CL_ServerStatus_f(void) {
  int argc = Cmd_Argc();
  netadr_t to;
  memset(&to, 0, sizeof(to));
  if (argc == 2 || argc == 3) {
    netadrtype_t family = argc == 3 ? CL_FamilyOption(Cmd_Argv(1)) : NA_UNSPEC;
    if (!NET_StringToAdr(Cmd_Argv(argc - 1), &to, family)) return;
  } else {
    if (cls.state != CA_ACTIVE || clc.demoplaying) {
      Com_Printf("%s", Trans_Gettext("Not connected to a server.\n"));
      Com_Printf("%s", Trans_Gettext("usage: serverstatus [-4|-6] server\n"));
      return;
    }
    to = clc.serverAddress;
  }
  NET_OutOfBandPrint(NS_CLIENT, to, "getstatus");
  serverStatus_t *s = CL_GetServerStatus(to);
  s->address = to;
  // Sends the answer to the console, and lets CL_ServerStatusResponse release the slot, as nobody
  // polls for it.
  s->print = brtrue;
  s->pending = brtrue;
}

// Appends text to the slot's string, which never outgrows its buffer.
static void CL_StatusAppend(serverStatus_t *s, const char *text) { Br_strcat(s->string, sizeof(s->string), text); }

void CL_ServerStatusResponse(netadr_t from, msg_t *msg) {
  serverStatus_t *s = nullptr;
  for (serverStatus_t &slot : cl_serverStatusList)
    if (NET_CompareAdr(from, slot.address)) {
      s = &slot;
      break;
    }
  if (!s) return;  // nobody asked this server

  const char *line = MSG_ReadStringLine(msg);
  Br_strncpyz(s->string, line, sizeof(s->string));
  if (s->print) {
    Com_Printf("%s", Trans_Gettext("Server settings:\n"));
    static char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
    const char *head = s->string;
    while (*head) {
      Info_NextPair(&head, key, value);
      if (!key[0]) break;
      // Cuts both texts to 1023 characters before they are printed.
      key[STATUS_PRINT_TEXT - 1] = 0;
      value[STATUS_PRINT_TEXT - 1] = 0;
      Com_Printf("%-24s", key);
      Com_Printf("%s\n", value);
    }
  }
  CL_StatusAppend(s, "\\");
  if (s->print) {
    Com_Printf("%s", Trans_Gettext("\nPlayers:\n"));
    Com_Printf("%s", Trans_Gettext("num: score: ping: name:\n"));
  }
  // The bound limits the work one datagram can cause; normally the first empty line ends the list.
  for (int i = 0; i < STATUS_LINES_MAX; i++) {
    line = MSG_ReadStringLine(msg);
    if (!line[0]) break;
    CL_StatusAppend(s, "\\");
    CL_StatusAppend(s, line);
    if (s->print) {
      int score = 0, ping = 0;
      sscanf(line, "%d %d", &score, &ping);
      // The name is all that follows the second space, so it may contain spaces itself: 12 48 "Big
      // Bob" gives score 12, ping 48 and the quoted name.
      const char *name = strchr(line, ' ');
      if (name) name = strchr(name + 1, ' ');
      name = name ? name + 1 : "unknown";
      Com_Printf("%-2d   %-3d    %-3d   %s\n", i, score, ping, name);
    }
  }
  CL_StatusAppend(s, "\\");
  s->time = Sys_Milliseconds();
  s->address = from;
  s->pending = brfalse;
  // A polled slot instead stays reserved until CL_ServerStatus has handed the text over.
  if (s->print) s->retrieved = brtrue;
}

// ---- message of the day

void CL_RequestMotd(void) {
  if (!cl_motd || !cl_motd->integer) return;
  Com_DPrintf(Trans_Gettext("Resolving %s\n"), BR_MASTER_SERVER);
  int res = NET_StringToAdr(BR_MASTER_SERVER, &cls.updateServer, NA_UNSPEC);
  if (!res) {
    Com_Printf("%s", Trans_Gettext("Couldn't resolve master address\n"));
    return;
  }
  if (res == 2) cls.updateServer.port = htons(PORT_MASTER);
  Com_DPrintf(Trans_Gettext("%s resolved to %s\n"), BR_MASTER_SERVER, NET_AdrToStringwPort(cls.updateServer));

  // rand may deliver as few as 15 bits, so two calls and the clock are mixed to fill the number.
  // The unsigned casts keep the shift free of signed overflow.
  unsigned int challenge = ((unsigned int)rand() << 16) ^ (unsigned int)rand() ^ (unsigned int)Com_Milliseconds();
  Com_sprintf(cls.updateChallenge, sizeof(cls.updateChallenge), "%u", challenge);

  char info[MAX_INFO_STRING];
  info[0] = 0;
  Info_SetValueForKey(info, "challenge", cls.updateChallenge);
  Info_SetValueForKey(info, "renderer", cls.glconfig.renderer_string);
  Info_SetValueForKey(info, "version", Cvar_VariableString("version"));
  // No space is needed after the command: the info string starts with a backslash, the same mark
  // CL_MotdPacket looks for in the reply.
  NET_OutOfBandPrint(NS_CLIENT, cls.updateServer, "getmotd%s", info);
}

void CL_MotdPacket(netadr_t from, const char *info) {
  if (!NET_CompareAdr(from, cls.updateServer)) {
    Com_DPrintf("MOTD packet from unexpected source\n");
    return;
  }
  Com_DPrintf("MOTD packet: %s\n", info);
  const char *s = strchr(info, '\\');
  char infoString[MAX_INFO_STRING];
  // Without a backslash there is no info string, and the challenge below is read from empty text.
  Br_strncpyz(infoString, s ? s : "", sizeof(infoString));

  const char *challenge = Info_ValueForKey(infoString, "challenge");
  if (strcmp(challenge, cls.updateChallenge)) {
    Com_DPrintf("MOTD packet mismatched challenge: '%s' != '%s'\n", challenge, cls.updateChallenge);
    return;
  }
  char motd[MAX_INFO_STRING];
  // Copied out so that the bars can be turned into line breaks in place; "Hi|there" becomes two
  // lines. The stored updateInfoString keeps the bars.
  Br_strncpyz(motd, Info_ValueForKey(infoString, "motd"), sizeof(motd));
  for (char *c = motd; *c; c++)
    if (*c == '|') *c = '\n';
  Br_strncpyz(cls.updateInfoString, infoString, sizeof(cls.updateInfoString));
  Cvar_Set("cl_newsString", motd);
}
