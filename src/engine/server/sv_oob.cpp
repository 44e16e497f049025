// sv_oob.cpp: the server's connectionless protocol: challenges, the
// "connect" handshake, the info and status queries with their guard
// against reflection floods, the remote console, and the routing of
// sequenced packets to their client slot. Owns the rcon pacing and the
// flood-warning times; challenges and receipts live in svs. Main thread
// only. Every byte here comes from the network: texts are bounded before
// use and no request may raise an error in the server.
#include "server.h"

// ---- limits
#define QUERY_CHALLENGE_MAX 64      // longest requester challenge a query may carry
#define RECEIPT_WINDOW_MSEC 2000    // queries counted by the flood guard
#define RECEIPT_PER_NETWORK 3       // answered queries per /24 network in the window
#define FLOOD_WARNING_MSEC 1000
#define RCON_PACING_MSEC 500        // one remote-console request for all senders
#define RCON_REDIRECT_SIZE 240      // bytes of console text per reply packet
#define EXPAND_NEWLINES_MAX 1020
#define CONNECT_TAIL_OFFSET 12      // the connect packet is Huffman-coded from here
#define CONNECT_LINE_MAX CMD_MAX_TEXT  // the whole connect line the tokenizer takes
#define PUBKEY_TEXT_MAX 512

static const char GAME_NAME[] = "krv";

// ---- state
static int lastRconTime;
static brboolean rconSeen;
static int lastFloodWarning, lastDRDoSWarning;
static brboolean floodWarned, drdosWarned;

// ---- the flood guard of queries

// The requester with its last IPv4 byte zeroed: its /24 network.
static netadr_t NetworkOf(netadr_t adr) {
  adr.ip[3] = 0;
  adr.port = 0;
  return adr;
}

brboolean SV_CheckDRDoS(netadr_t from) {
  if (Sys_IsLANAddress(from)) return brfalse;
  if (from.type != NA_IP) return brtrue;

  netadr_t network = NetworkOf(from);
  int globalCount = 0, specificCount = 0, oldest = 0;
  int oldestTime = 0x7fffffff;
  for (int i = 0; i < MAX_INFO_RECEIPTS; i++) {
    receipt_t *r = &svs.infoReceipts[i];
    if (r->time + RECEIPT_WINDOW_MSEC > svs.time) {
      if (r->time) globalCount++;
      if (NET_CompareBaseAdr(network, r->adr)) specificCount++;
    }
    if (r->time < oldestTime) {
      oldestTime = r->time;
      oldest = i;
    }
  }
  int now = Sys_Milliseconds();
  if (globalCount == MAX_INFO_RECEIPTS) {
    if (!floodWarned || now - lastFloodWarning >= FLOOD_WARNING_MSEC) {
      Com_Printf("%s", Trans_Gettext("Detected flood of getinfo/getstatus connectionless packets\n"));
      lastFloodWarning = now;
      floodWarned = brtrue;
    }
    return brtrue;
  }
  if (specificCount >= RECEIPT_PER_NETWORK) {
    if (!drdosWarned || now - lastDRDoSWarning >= FLOOD_WARNING_MSEC) {
      Com_Printf(Trans_Gettext("Possible DRDoS attack to address %i.%i.%i.%i, ignoring getinfo/getstatus "
                               "connectionless packet\n"),
                 from.ip[0], from.ip[1], from.ip[2], from.ip[3]);
      lastDRDoSWarning = now;
      drdosWarned = brtrue;
    }
    return brtrue;
  }
  svs.infoReceipts[oldest].adr = network;
  svs.infoReceipts[oldest].time = svs.time;
  return brfalse;
}

// A query's challenge is echoed back into an info string: only plain text
// that cannot break the string out.
static brboolean SV_ValidQueryChallenge(const char *s) {
  if (strlen(s) > QUERY_CHALLENGE_MAX) return brfalse;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
    if (*p < 32 || *p >= 127 || *p == '"' || *p == '%' || *p == '/' || *p == ';' || *p == '\\') return brfalse;
  }
  return brtrue;
}

// ---- status and info

// Names are the players' own text: a quote or a line end would forge lines
// of their own for every browser.
void SV_StatusPlayers(char *status, int size) {
  status[0] = 0;
  int len = 0;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    char name[MAX_NAME_LENGTH];
    int n = 0;
    for (const unsigned char *p = (const unsigned char *)cl->name; *p && n < (int)sizeof(name) - 1; p++)
      if (*p >= 32 && *p != '"') name[n++] = (char)*p;
    name[n] = 0;
    int score = sv.gameClients ? SV_GameClientNum(i)->persistant[0] : 0;
    char line[MAX_STRING_CHARS];
    Com_sprintf(line, sizeof(line), "%i %i \"%s\"\n", score, cl->ping, name);
    int lineLen = (int)strlen(line);
    if (len + lineLen >= size) break;
    memcpy(status + len, line, lineLen + 1);
    len += lineLen;
  }
}

static void SVC_Status(netadr_t from) {
  if (!SV_ValidQueryChallenge(Cmd_Argv(1))) return;
  char infostring[MAX_INFO_STRING];
  Br_strncpyz(infostring, Cvar_InfoString(SV_SERVERINFO_FLAGS), sizeof(infostring));
  Info_SetValueForKey(infostring, "challenge", Cmd_Argv(1));
  static char status[STATUS_PLAYERS_MAX];
  SV_StatusPlayers(status, sizeof(status));
  NET_OutOfBandPrint(NS_SERVER, from, "statusResponse\n%s\n%s", infostring, status);
}

static void SVC_Info(netadr_t from) {
  if (!SV_ValidQueryChallenge(Cmd_Argv(1))) return;
  int count = 0;
  for (int i = sv_privateClients->integer; i < sv_maxclients->integer; i++)
    if (svs.clients[i].state >= CS_CONNECTED) count++;

  char infostring[MAX_INFO_STRING];
  infostring[0] = 0;
  Info_SetValueForKey(infostring, "challenge", Cmd_Argv(1));
  Info_SetValueForKey(infostring, "protocol", va("%i", PROTOCOL_VERSION));
  Info_SetValueForKey(infostring, "hostname", sv_hostname->string);
  Info_SetValueForKey(infostring, "serverload", va("%i", svs.serverLoad));
  Info_SetValueForKey(infostring, "mapname", sv_mapname->string);
  Info_SetValueForKey(infostring, "clients", va("%i", count));
  Info_SetValueForKey(infostring, "sv_maxclients", va("%i", sv_maxclients->integer - sv_privateClients->integer));
  Info_SetValueForKey(infostring, "pure", va("%i", sv_pure->integer));
  if (sv_voip->integer) Info_SetValueForKey(infostring, "voip", va("%i", sv_voip->integer));
  if (sv_minPing->integer) Info_SetValueForKey(infostring, "minPing", va("%i", sv_minPing->integer));
  if (sv_maxPing->integer) Info_SetValueForKey(infostring, "maxPing", va("%i", sv_maxPing->integer));
  const char *game = Cvar_VariableString("fs_game");
  if (game[0]) Info_SetValueForKey(infostring, "game", game);
  Info_SetValueForKey(infostring, "gamename", GAME_NAME);
  NET_OutOfBandPrint(NS_SERVER, from, "infoResponse\n%s", infostring);
}

// ---- challenges

static void SV_GetChallenge(netadr_t from) {
  challenge_t *challenge = svs.challenges, *oldest = nullptr;
  int oldestTime = 0x7fffffff;
  int i;
  for (i = 0; i < MAX_CHALLENGES; i++, challenge++) {
    if (!challenge->connected && NET_CompareAdr(from, challenge->adr)) break;
    if (challenge->time < oldestTime) {
      oldestTime = challenge->time;
      oldest = challenge;
    }
  }
  if (i == MAX_CHALLENGES) {
    challenge = oldest;
    // The challenge is the only proof that a connect comes from where it
    // says: it must not be guessable from the clock.
    uint32_t number;
    Com_RandomBytes((byte *)&number, sizeof(number));
    challenge->challenge = (int)number;
    challenge->adr = from;
    challenge->firstTime = challenge->time = svs.time;
    challenge->firstPing = 0;
    challenge->connected = brfalse;
  }
  challenge->pingTime = svs.time;
  NET_OutOfBandPrint(NS_SERVER, from, "challengeResponse %i", challenge->challenge);
}

// ---- connect

static brboolean SV_SameClientAddress(const client_t *cl, netadr_t from, int brport) {
  return NET_CompareBaseAdr(from, cl->netchan.remoteAddress) &&
                 (cl->netchan.brport == brport || from.port == cl->netchan.remoteAddress.port)
             ? brtrue
             : brfalse;
}

static void SV_DirectConnect(netadr_t from) {
  char userinfo[MAX_INFO_STRING];
  Com_DPrintf("SVC_DirectConnect ()\n");
  // The length check below measures what the client sent, not the copy.
  size_t givenLength = strlen(Cmd_Argv(1));
  Br_strncpyz(userinfo, Cmd_Argv(1), sizeof(userinfo));

  int version = atoi(Info_ValueForKey(userinfo, "protocol"));
  if (version != PROTOCOL_VERSION) {
    NET_OutOfBandPrint(NS_SERVER, from, "print\nServer uses protocol version %i (yours is %i).", PROTOCOL_VERSION,
                       version);
    Com_DPrintf("    rejected connect from version %i\n", version);
    return;
  }

  int challengeNumber = atoi(Info_ValueForKey(userinfo, "challenge"));
  int brport = atoi(Info_ValueForKey(userinfo, "brport"));

  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (SV_SameClientAddress(cl, from, brport) && svs.time - cl->lastConnectTime < sv_reconnectlimit->integer * 1000) {
      Com_DPrintf("%s:reconnect rejected : too soon\n", NET_AdrToString(from));
      return;
    }
  }

  const char *ip = NET_IsLocalAddress(from) ? "localhost" : NET_AdrToString(from);
  if (strlen(ip) + givenLength + 4 > MAX_INFO_STRING - 1) {
    NET_OutOfBandPrint(NS_SERVER, from,
                       "print\nUserinfo string length exceeded.  Try removing setu cvars from your config.");
    return;
  }
  Info_SetValueForKey(userinfo, "ip", ip);

  challenge_t *used = nullptr;
  if (!NET_IsLocalAddress(from)) {
    int i;
    for (i = 0; i < MAX_CHALLENGES; i++) {
      if (NET_CompareAdr(from, svs.challenges[i].adr) && challengeNumber == svs.challenges[i].challenge) break;
    }
    if (i == MAX_CHALLENGES) {
      NET_OutOfBandPrint(NS_SERVER, from, "print\n[err_dialog]No or bad challenge for address.");
      return;
    }
    used = &svs.challenges[i];
    Info_SetValueForKey(userinfo, "ip", ip);
    int ping = used->firstPing;
    if (!ping) {
      ping = svs.time - used->pingTime;
      used->firstPing = ping;
    }
    Com_Printf(Trans_Gettext("Client %i connecting with %i challenge ping\n"), i, ping);
    used->connected = brtrue;
    if (!Sys_IsLANAddress(from)) {
      if (sv_minPing->value && ping < sv_minPing->value) {
        NET_OutOfBandPrint(NS_SERVER, from, "print\n[err_dialog]Server is for high pings only");
        Com_DPrintf("Client %i rejected on a too low ping\n", i);
        return;
      }
      if (sv_maxPing->value && ping > sv_maxPing->value) {
        NET_OutOfBandPrint(NS_SERVER, from, "print\n[err_dialog]Server is for low pings only");
        Com_DPrintf("Client %i rejected on a too high ping: %i\n", i, ping);
        return;
      }
    }
  }

  client_t *newcl = nullptr;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (SV_SameClientAddress(cl, from, brport)) {
      Com_Printf(Trans_Gettext("%s:reconnect\n"), NET_AdrToString(from));
      newcl = cl;
      break;
    }
  }

  if (!newcl) {
    const char *password = Info_ValueForKey(userinfo, "password");
    int startIndex = !strcmp(password, sv_privatePassword->string) ? 0 : sv_privateClients->integer;
    if (startIndex < 0) startIndex = 0;
    for (int i = startIndex; i < sv_maxclients->integer; i++) {
      if (svs.clients[i].state == CS_FREE) {
        newcl = &svs.clients[i];
        break;
      }
    }
    if (!newcl) {
      if (!NET_IsLocalAddress(from)) {
        NET_OutOfBandPrint(NS_SERVER, from, "print\n%s", sv_fullmsg->string);
        Com_DPrintf("Rejected a connection.\n");
        return;
      }
      int bots = 0;
      for (int i = startIndex; i < sv_maxclients->integer; i++)
        if (svs.clients[i].netchan.remoteAddress.type == NA_BOT) bots++;
      if (bots < sv_maxclients->integer - startIndex) Com_Error(ERR_FATAL, "server is full on local connect");
      newcl = &svs.clients[sv_maxclients->integer - 1];
      SV_DropClient(newcl, "only bots on server");
    }
  }

  // The slot is rebuilt from nothing; what a reused slot queued goes first.
  SV_FreeClient(newcl);
  int clientNum = (int)(newcl - svs.clients);
  memset(newcl, 0, sizeof(*newcl));
  newcl->netchan_end_queue = &newcl->netchan_start_queue;
  sharedEntity_t *ent = sv.gentities ? SV_GentityNum(clientNum) : nullptr;
  newcl->gentity = ent;
  newcl->challenge = challengeNumber;
  Netchan_Setup(NS_SERVER, &newcl->netchan, from, brport);
  Br_strncpyz(newcl->pubkey, Info_ValueForKey(userinfo, "pubkey"), PUBKEY_TEXT_MAX + 1);
  Info_RemoveKey(userinfo, "pubkey");
  Br_strncpyz(newcl->userinfo, userinfo, sizeof(newcl->userinfo));

  const char *denied = gvm && sv.state == SS_GAME ? SV_GameClientConnect(clientNum, brtrue, brfalse) : "no map running";
  if (denied) {
    NET_OutOfBandPrint(NS_SERVER, from, "print\n[err_dialog]%s", denied);
    Com_DPrintf("Game rejected a connection: %s.\n", denied);
    memset(newcl, 0, sizeof(*newcl));
    newcl->netchan.remoteAddress.type = NA_BAD;
    return;
  }

  SV_UserinfoChanged(newcl);
  if (used) used->firstPing = 0;
  NET_OutOfBandPrint(NS_SERVER, from, "connectResponse");
  Com_DPrintf("Going from CS_FREE to CS_CONNECTED for %s\n", newcl->name);
  newcl->state = CS_CONNECTED;
  newcl->nextSnapshotTime = svs.time;
  newcl->lastPacketTime = svs.time;
  newcl->lastConnectTime = svs.time;
  newcl->gamestateMessageNum = -1;

  int count = 0;
  for (int i = 0; i < sv_maxclients->integer; i++)
    if (svs.clients[i].state >= CS_CONNECTED) count++;
  if (count == 1 || count == sv_maxclients->integer) svs.nextHeartbeatTime = -9999999;
}

// ---- the remote console

static void SV_FlushRedirect(char *outputbuf) {
  NET_OutOfBandPrint(NS_SERVER, svs.redirectAddress, "print\n%s", outputbuf);
}

static void SVC_RemoteCommand(netadr_t from) {
  int now = Com_Milliseconds();
  if (rconSeen && (unsigned)(now - lastRconTime) < RCON_PACING_MSEC) return;
  rconSeen = brtrue;
  lastRconTime = now;

  brboolean valid = sv_rconPassword->string[0] && !strcmp(Cmd_Argv(1), sv_rconPassword->string) ? brtrue : brfalse;
  // The second argument is the command's first word; the password is never printed.
  if (valid) Com_Printf(Trans_Gettext("Rcon from %s:\n%s\n"), NET_AdrToString(from), Cmd_Argv(2));
  else Com_Printf(Trans_Gettext("Bad rcon from %s:\n%s\n"), NET_AdrToString(from), Cmd_Argv(2));

  static char sv_outputbuf[RCON_REDIRECT_SIZE];
  svs.redirectAddress = from;
  Com_BeginRedirect(sv_outputbuf, sizeof(sv_outputbuf), SV_FlushRedirect);
  if (!sv_rconPassword->string[0]) {
    Com_Printf("%s", Trans_Gettext("No rconpassword set on the server.\n"));
  } else if (!valid) {
    Com_Printf("%s", Trans_Gettext("Bad rconpassword.\n"));
  } else {
    // The rest of the raw line after "rcon" and the password word.
    char remaining[MAX_STRING_CHARS];
    const char *cmd = Cmd_Cmd();
    while (*cmd == ' ') cmd++;
    cmd += 4;  // "rcon"
    while (*cmd == ' ') cmd++;
    while (*cmd && *cmd != ' ') cmd++;
    while (*cmd == ' ') cmd++;
    Br_strncpyz(remaining, cmd, sizeof(remaining));
    Cmd_ExecuteString(remaining);
  }
  Com_EndRedirect();
}

// ---- helpers the engine keeps for replies

const char *SV_ExpandNewlines(const char *in) {
  static char string[MAX_STRING_CHARS];
  int l = 0;
  while (*in && l < EXPAND_NEWLINES_MAX) {
    if (*in == '\n') {
      string[l++] = '\\';
      string[l++] = 'n';
    } else if (!strncmp(in, "[lon]", 5) || !strncmp(in, "[lof]", 5)) {
      in += 5;
      continue;
    } else {
      string[l++] = *in;
    }
    in++;
  }
  string[l] = 0;
  return string;
}

// ---- the entry point

// The connect line is read whole: its quoting doubles every backslash of the
// user info, so a user info that the length check must refuse can make a line
// longer than the plain line reader takes, and a cut line would carry a
// shorter user info that passes the check and is stored without its tail.
static const char *SV_ReadConnectLine(msg_t *msg) {
  static char line[CONNECT_LINE_MAX];
  int l = 0;
  while (l < (int)sizeof(line) - 1) {
    int c = MSG_ReadByte(msg);
    if (c == -1 || c == 0 || c == '\n') break;
    line[l++] = (char)c;
  }
  line[l] = 0;
  return line;
}

void SV_ConnectionlessPacket(netadr_t from, msg_t *msg) {
  MSG_BeginReadingOOB(msg);
  MSG_ReadLong(msg);  // the -1 marker
  brboolean connect =
      msg->cursize >= CONNECT_TAIL_OFFSET && !Br_stricmpn((const char *)msg->data + 4, "connect", 7) ? brtrue : brfalse;
  if (connect) Huff_Decompress(msg, CONNECT_TAIL_OFFSET);

  const char *s = connect ? SV_ReadConnectLine(msg) : MSG_ReadStringLine(msg);
  Cmd_TokenizeString(s);
  const char *c = Cmd_Argv(0);
  Com_DPrintf("SV packet %s : %s\n", NET_AdrToString(from), c);

  if (!Br_stricmp(c, "getstatus")) {
    if (!SV_CheckDRDoS(from)) SVC_Status(from);
  } else if (!Br_stricmp(c, "getinfo")) {
    if (!SV_CheckDRDoS(from)) SVC_Info(from);
  } else if (!Br_stricmp(c, "getchallenge")) {
    SV_GetChallenge(from);
  } else if (!Br_stricmp(c, "connect")) {
    SV_DirectConnect(from);
  } else if (!Br_stricmp(c, "rcon")) {
    SVC_RemoteCommand(from);
  } else if (!Br_stricmp(c, "disconnect")) {
    // a client telling us it left a server it was never on: nothing to do
  } else {
    Com_DPrintf("bad connectionless packet from %s:\n%s\n", NET_AdrToString(from), s);
  }
}

// ---- sequenced packets

void SV_PacketEvent(netadr_t from, msg_t *msg) {
  if (!com_sv_running || !com_sv_running->integer) return;
  sv_serverCodeDepth++;
  if (msg->cursize >= 4 && *(const int32_t *)msg->data == -1) {
    SV_ConnectionlessPacket(from, msg);
    sv_serverCodeDepth--;
    return;
  }

  // The channel header, read without consuming it: sequence, then the
  // client's channel port.
  MSG_BeginReadingOOB(msg);
  MSG_ReadLong(msg);
  int brport = MSG_ReadShort(msg) & 0xffff;

  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state == CS_FREE) continue;
    if (!NET_CompareBaseAdr(from, cl->netchan.remoteAddress)) continue;
    if (cl->netchan.brport != brport) continue;
    // A forged packet must not move a player's traffic: the port follows
    // only a packet the channel accepted.
    if (SV_Netchan_Process(cl, msg)) {
      if (cl->netchan.remoteAddress.port != from.port) {
        Com_Printf("%s", Trans_Gettext("SV_PacketEvent: fixing up a translated port\n"));
        cl->netchan.remoteAddress.port = from.port;
      }
      if (cl->state != CS_ZOMBIE) {
        cl->lastPacketTime = svs.time;
        SV_ExecuteClientMessage(cl, msg);
      }
    }
    sv_serverCodeDepth--;
    return;
  }
  NET_OutOfBandPrint(NS_SERVER, from, "disconnect");
  sv_serverCodeDepth--;
}
