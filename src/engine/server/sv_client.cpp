// sv_client.cpp: the server's side of a client session: the reliable
// command ring, broadcasts and the server console's form of translated
// game texts, entering the world, dropping and freeing a slot, the final
// commands at shutdown, user info, and the reading of every sequenced
// client message (client commands, moves, voice, the pure check, the
// game's binary tail). Owns no state beyond the slots in svs.clients. Main
// thread only. A client's message is untrusted from its first bit: every
// number in it is checked before use, ring slots are picked with
// & (MAX_RELIABLE_COMMANDS - 1), and nothing it sends may raise an error
// in the server: a misbehaving client is ignored or dropped, alone.
#include "server.h"

#define MAX_SERVER_COMMAND_TEXT 1022 // longer formatted commands are not sent
#define TRANSLATED_TEXT_MAX 1024

// ---- reliable commands

void SV_AddServerCommand(client_t *client, const char *cmd) {
  client->reliableSequence++;
  // The drop below queues commands of its own: only the one that first
  // overflows the ring is refused.
  if (client->reliableSequence - client->reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1) {
    Com_Printf("%s", "===== pending server commands =====\n");
    for (int i = client->reliableAcknowledge + 1; i <= client->reliableSequence; i++)
      Com_Printf("cmd %5d: %s\n", i, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    Com_Printf("cmd %5d: %s\n", client->reliableSequence, cmd);
    SV_DropClient(client, "Server command overflow");
    return;
  }
  Br_strncpyz(client->reliableCommands[client->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], cmd,
              MAX_STRING_CHARS);
}

void SV_SendServerCommand(client_t *cl, const char *fmt, ...) {
  static char message[MAX_MSGLEN];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(message, sizeof(message), fmt, ap);
  va_end(ap);
  if (strlen(message) > MAX_SERVER_COMMAND_TEXT) return;

  if (cl) {
    SV_AddServerCommand(cl, message);
    return;
  }
  if (com_dedicated->integer) {
    if (!strncmp(message, "print_tr ", 9)) SV_PrintTranslatedText(message, brtrue);
    else if (!strncmp(message, "print ", 6)) {
      Cmd_SaveCmdContext();
      Cmd_TokenizeString(message);
      Com_Printf(Trans_Gettext("Broadcast: %s"), Cmd_Argv(1));
      Cmd_RestoreCmdContext();
    }
  }
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *client = &svs.clients[i];
    if (client->state < CS_PRIMED) continue;
    if (client->gentity && (client->gentity->r.svFlags & SVF_BOT_CLIENT)) continue;
    SV_AddServerCommand(client, message);
  }
}

// ---- translated texts on the server console

// Appends `add` to `out`, first printing and emptying `out` when the
// result would not fit in one console text.
static void AppendOrFlush(char *out, int *len, const char *add, int addLen) {
  if (*len + addLen > TRANSLATED_TEXT_MAX - 1) {
    Com_Printf("%s", out);
    out[0] = 0;
    *len = 0;
    if (addLen > TRANSLATED_TEXT_MAX - 1) addLen = TRANSLATED_TEXT_MAX - 1;
  }
  memcpy(out + *len, add, addLen);
  *len += addLen;
  out[*len] = 0;
}

void SV_PrintTranslatedText(const char *text, brboolean broadcast) {
  char tmpl[TRANSLATED_TEXT_MAX];
  char out[TRANSLATED_TEXT_MAX];
  int len = 0;

  Cmd_SaveCmdContext();
  Cmd_TokenizeString(text);
  Br_strncpyz(tmpl, Trans_GettextGame(Cmd_Argv(1)), sizeof(tmpl));
  out[0] = 0;
  for (const char *p = tmpl; *p;) {
    if (p[0] == '$' && p[1] == '$') {
      AppendOrFlush(out, &len, "$", 1);
      p += 2;
      continue;
    }
    if (p[0] == '$' && p[1] >= '0' && p[1] <= '9') {
      const char *q = p + 1;
      int n = 0;
      while (*q >= '0' && *q <= '9' && n < 1000) n = n * 10 + (*q++ - '0');
      brboolean translate = brfalse;
      if (*q == 't') {
        translate = brtrue;
        q++;
      }
      if (*q == '$') {
        if (n >= 1 && n <= 99) {
          const char *word = Cmd_Argv(n + 1);
          if (translate) word = Trans_GettextGame(word);
          AppendOrFlush(out, &len, word, (int)strlen(word));
        }
        p = q + 1;
        continue;
      }
    }
    AppendOrFlush(out, &len, p, 1);
    p++;
  }
  Com_Printf("%s%s", broadcast ? Trans_Gettext("Broadcast: ") : "", out);
  Cmd_RestoreCmdContext();
}

// ---- entering the world, dropping, freeing

void SV_ClientEnterWorld(client_t *client, usercmd_t *cmd) {
  Com_DPrintf(Trans_Gettext("Going from CS_PRIMED to CS_ACTIVE for %s\n"), client->name);
  client->state = CS_ACTIVE;
  int clientNum = (int)(client - svs.clients);
  // Without a game's entities (no map up) the slot enters with none.
  sharedEntity_t *ent = sv.gentities ? SV_GentityNum(clientNum) : nullptr;
  if (ent) ent->s.number = clientNum;
  client->gentity = ent;
  client->deltaMessage = -1;
  client->nextSnapshotTime = svs.time;
  client->lastUsercmd = *cmd;
  if (gvm) VM_Call(gvm, GAME_CLIENT_BEGIN, clientNum);
}

void SV_FreeClient(client_t *client) {
  for (int i = 0; i < client->queuedVoipPackets; i++) {
    int index = (client->queuedVoipIndex + i) % MAX_VOIP_PACKETS;
    if (client->voipPacket[index]) {
      Z_Free(client->voipPacket[index]);
      client->voipPacket[index] = nullptr;
    }
  }
  client->queuedVoipPackets = 0;
  while (client->netchan_start_queue) {
    netchan_buffer_t *next = client->netchan_start_queue->next;
    Z_Free(client->netchan_start_queue);
    client->netchan_start_queue = next;
  }
  client->netchan_end_queue = &client->netchan_start_queue;
  SV_CloseDownload(client);
}

void SV_DropClient(client_t *drop, const char *reason) {
  if (drop->state == CS_ZOMBIE) return;
  // The reason may live in module memory that the disconnect call changes.
  char why[MAX_STRING_CHARS];
  Br_strncpyz(why, reason, sizeof(why));

  int clientNum = (int)(drop - svs.clients);
  brboolean isBot = (drop->gentity && (drop->gentity->r.svFlags & SVF_BOT_CLIENT)) ||
                            drop->netchan.remoteAddress.type == NA_BOT
                        ? brtrue
                        : brfalse;
  if (!isBot) {
    for (int i = 0; i < MAX_CHALLENGES; i++) {
      if (NET_CompareAdr(drop->netchan.remoteAddress, svs.challenges[i].adr)) {
        svs.challenges[i].connected = brfalse;
        break;
      }
    }
  }
  SV_FreeClient(drop);

  if (!isBot)
    SV_SendServerCommand(nullptr, "print %s\"^7 \"%s\"\n\"", Cmd_QuoteString(drop->name), Cmd_QuoteString(why));

  Com_DPrintf(Trans_Gettext("Going to CS_ZOMBIE for %s\n"), drop->name);
  drop->state = CS_ZOMBIE;
  if (gvm) VM_Call(gvm, GAME_CLIENT_DISCONNECT, clientNum);
  SV_SendServerCommand(drop, "disconnect %s\n", Cmd_QuoteString(why));
  if (isBot) SV_BotFreeClient(clientNum);
  SV_SetUserinfo(clientNum, "");

  for (int i = 0; i < sv_maxclients->integer; i++)
    if (svs.clients[i].state >= CS_CONNECTED) return;
  svs.nextHeartbeatTime = -9999999;
}

void SV_FinalCommand(const char *cmd, brboolean disconnect) {
  // Twice, so that a client that loses one packet still hears it.
  for (int pass = 0; pass < 2; pass++) {
    for (int i = 0; i < sv_maxclients->integer; i++) {
      client_t *cl = &svs.clients[i];
      if (cl->state < CS_CONNECTED) continue;
      if (cl->netchan.remoteAddress.type != NA_LOOPBACK) {
        SV_SendServerCommand(cl, "%s", cmd);
        if (disconnect) SV_SendServerCommand(cl, "disconnect");
      }
      SV_SendClientSnapshot(cl);
    }
  }
}

// ---- user info

#define RATE_MIN 1000
#define RATE_MAX 90000
#define RATE_DEFAULT 5000
#define RATE_LAN 99999
#define SNAPSHOT_MSEC_DEFAULT 50

void SV_UserinfoChanged(client_t *cl) {
  Br_strncpyz(cl->name, Info_ValueForKey(cl->userinfo, "name"), sizeof(cl->name));

  if (Sys_IsLANAddress(cl->netchan.remoteAddress) && com_dedicated->integer != 2 && sv_lanForceRate->integer == 1) {
    cl->rate = RATE_LAN;
  } else {
    const char *val = Info_ValueForKey(cl->userinfo, "rate");
    if (val[0]) {
      int rate = atoi(val);
      cl->rate = rate < RATE_MIN ? RATE_MIN : rate > RATE_MAX ? RATE_MAX : rate;
    } else {
      cl->rate = RATE_DEFAULT;
    }
  }

  const char *snaps = Info_ValueForKey(cl->userinfo, "snaps");
  if (snaps[0]) {
    int n = atoi(snaps);
    int fps = SV_FrameRate();
    cl->snapshotMsec = 1000 / (n < 1 ? 1 : n < fps ? n : fps);
  } else {
    cl->snapshotMsec = SNAPSHOT_MSEC_DEFAULT;
  }

  cl->hasVoip = atoi(Info_ValueForKey(cl->userinfo, "cl_voip")) == 1 ? brtrue : brfalse;
  const char *ip = NET_IsLocalAddress(cl->netchan.remoteAddress) ? "localhost" : NET_AdrToString(cl->netchan.remoteAddress);
  Info_SetValueForKey(cl->userinfo, "ip", ip);
  const char *www = Info_ValueForKey(cl->userinfo, "cl_wwwDownload");
  cl->bDlOK = www[0] && atoi(www) ? brtrue : brfalse;
}


// ---- client commands of the engine

#define FLOOD_INTERVAL_MSEC 800   // one limited command per client in this time
#define MAX_CLIENT_PAK_CHECKSUMS 1024
#define USERCMD_KEY_CHARS 32      // characters of the acknowledged server command in the move key

static const char PURE_REFUSAL_TEXT[] =
    "This is a pure server. This is caused by corrupted or missing files. Try turning on AutoDownload.";
static const char UNPURE_CLIENT_TEXT[] = "Unpure client detected. Invalid .PK3 files referenced!";

static int SV_ClientNum(const client_t *cl) { return (int)(cl - svs.clients); }

static void SV_UpdateUserinfo_f(client_t *cl) {
  Br_strncpyz(cl->userinfo, Cmd_Argv(1), sizeof(cl->userinfo));
  SV_UserinfoChanged(cl);
  if (gvm) VM_Call(gvm, GAME_CLIENT_USERINFO_CHANGED, SV_ClientNum(cl));
}

static void SV_Disconnect_f(client_t *cl) { SV_DropClient(cl, "disconnected"); }

static void SV_ResetPureClient_f(client_t *cl) {
  cl->pureAuthentic = 0;
  cl->gotCP = brfalse;
}

// Reads the loaded packs' pure checksums (a list of numbers separated by
// spaces) into `out`; answers how many, at most `max`.
static int SV_ServerPakChecksums(int *out, int max) {
  const char *p = FS_LoadedPakPureChecksums();
  int count = 0;
  while (*p && count < max) {
    while (*p == ' ') p++;
    if (!*p) break;
    out[count++] = atoi(p);
    while (*p && *p != ' ') p++;
  }
  return count;
}

// Whether the client's "cp" arguments (tokenized) prove it runs the
// server's cgame and ui packs and only packs the server has loaded.
static brboolean SV_PureArgumentsGood(int cgameSum, int uiSum) {
  int argc = Cmd_Argc();
  if (argc < 6) return brfalse;

  const char *arg = Cmd_Argv(2);
  if (arg[0] == '@' || atoi(arg) != cgameSum) {
    Com_Printf(Trans_Gettext("nChkSum1 %d == %d\n"), atoi(arg), cgameSum);
    return brfalse;
  }
  arg = Cmd_Argv(3);
  if (arg[0] == '@' || atoi(arg) != uiSum) {
    Com_Printf(Trans_Gettext("nChkSum2 %d == %d\n"), atoi(arg), uiSum);
    return brfalse;
  }
  if (Cmd_Argv(4)[0] != '@') return brfalse;

  // Arguments 5 .. argc - 2 are the client's packs, the last one the proof.
  int clientCount = argc - 6;
  if (clientCount > MAX_CLIENT_PAK_CHECKSUMS) return brfalse;
  static int clientSums[MAX_CLIENT_PAK_CHECKSUMS], serverSums[MAX_CLIENT_PAK_CHECKSUMS];
  for (int i = 0; i < clientCount; i++) clientSums[i] = atoi(Cmd_Argv(5 + i));
  for (int i = 0; i < clientCount; i++)
    for (int j = i + 1; j < clientCount; j++)
      if (clientSums[i] == clientSums[j]) return brfalse;

  int serverCount = SV_ServerPakChecksums(serverSums, MAX_CLIENT_PAK_CHECKSUMS);
  for (int i = 0; i < clientCount; i++) {
    int j = 0;
    while (j < serverCount && serverSums[j] != clientSums[i]) j++;
    if (j == serverCount) return brfalse;
  }

  int proof = sv.checksumFeed;
  for (int i = 0; i < clientCount; i++) proof ^= clientSums[i];
  proof ^= clientCount;
  return atoi(Cmd_Argv(argc - 1)) == proof ? brtrue : brfalse;
}

static void SV_VerifyPaks_f(client_t *cl) {
  if (!sv_pure->integer) return;
  int cgameSum = 0, uiSum = 0;
  brboolean foundCgame = FS_FileIsInPAK("vm/cgame.brvm", &cgameSum) == 1 ? brtrue : brfalse;
  brboolean foundUi = FS_FileIsInPAK("vm/ui.brvm", &uiSum) == 1 ? brtrue : brfalse;

  if (atoi(Cmd_Argv(1)) < sv.checksumFeedServerId) {
    Com_DPrintf("ignoring outdated cp command from client %s\n", cl->name);
    return;
  }

  cl->gotCP = brtrue;
  if (foundCgame && foundUi && SV_PureArgumentsGood(cgameSum, uiSum)) {
    cl->pureAuthentic = 1;
    return;
  }
  // Active just long enough to be told why it goes.
  cl->pureAuthentic = 0;
  cl->nextSnapshotTime = -1;
  cl->state = CS_ACTIVE;
  SV_SendClientSnapshot(cl);
  SV_SendServerCommand(cl, "disconnect \"%s\"", PURE_REFUSAL_TEXT);
  SV_SendServerCommand(cl, "%s", UNPURE_CLIENT_TEXT);
}

static void SV_Voip_f(client_t *cl) {
  const char *cmd = Cmd_Argv(1);
  if (!strcmp(cmd, "ignore") || !strcmp(cmd, "unignore")) {
    const char *arg = Cmd_Argv(2);
    if (arg[0] < '0' || arg[0] > '9') return;
    int target = atoi(arg);
    if (target < 0 || target >= MAX_CLIENTS) return;
    cl->ignoreVoipFromClient[target] = cmd[0] == 'i' ? brtrue : brfalse;
  } else if (!strcmp(cmd, "muteall")) {
    cl->muteAllVoip = brtrue;
  } else if (!strcmp(cmd, "unmuteall")) {
    cl->muteAllVoip = brfalse;
  }
}

typedef struct {
  const char *name;
  void (*func)(client_t *cl);
  brboolean allowedBeforeGamestate; // runs for a message from before the map change
} ucmd_t;

static const ucmd_t ucmds[] = {
    {"userinfo", SV_UpdateUserinfo_f, brfalse},
    {"disconnect", SV_Disconnect_f, brtrue},
    {"cp", SV_VerifyPaks_f, brfalse},
    {"vdr", SV_ResetPureClient_f, brfalse},
    {"download", SV_BeginDownload_f, brfalse},
    {"nextdl", SV_NextDownload_f, brfalse},
    {"stopdl", SV_StopDownload_f, brfalse},
    {"donedl", SV_DoneDownload_f, brfalse},
    {"voip", SV_Voip_f, brfalse},
    {"wwwdl", SV_WWWDownload_f, brfalse},
};

// Also the way a bot's commands run (sv_game.cpp finds it by name).
void SV_ExecuteClientCommand(client_t *cl, const char *s, brboolean clientOK, brboolean premaprestart) {
  Com_DPrintf("EXCL: %s\n", s);
  Cmd_TokenizeString(s);
  brboolean ran = brfalse;
  for (const ucmd_t &u : ucmds) {
    if (premaprestart && !u.allowedBeforeGamestate) continue;
    if (strcmp(Cmd_Argv(0), u.name)) continue;
    u.func(cl);
    ran = brtrue;
    break;
  }
  if (clientOK) {
    if (!ran && sv.state == SS_GAME && gvm) VM_Call(gvm, GAME_CLIENT_COMMAND, SV_ClientNum(cl));
  } else if (!ran) {
    Com_DPrintf("client text ignored for %s: %s\n", cl->name, Cmd_Argv(0));
  }
}

// Commands the game answers at once and that must never be held back.
static brboolean SV_FloodExempt(const char *s) {
  return !strncmp(s, "team", 4) || !strncmp(s, "setspawnpt", 10) || !strncmp(s, "score", 5) ||
                 !Br_stricmp(s, "forcetapout")
             ? brtrue
             : brfalse;
}

// One clc_clientCommand. Answers brfalse when the message must not be read
// further (the client lost commands and was dropped, or the text ran past
// the end of the message).
static brboolean SV_ClientCommand(client_t *cl, msg_t *msg, brboolean premaprestart) {
  int seq = MSG_ReadLong(msg);
  char text[MAX_STRING_CHARS];
  Br_strncpyz(text, MSG_ReadString(msg), sizeof(text));
  if (msg->readcount > msg->cursize) return brfalse;

  // Every packet repeats the unacknowledged commands: old ones are normal.
  if (seq <= cl->lastClientCommand) return brtrue;

  Com_DPrintf("clientCommand: %s : %i : %s\n", cl->name, seq, text);
  if (seq - 1 > cl->lastClientCommand) {
    Com_Printf(Trans_Gettext("Client %s lost %i clientCommands\n"), cl->name, seq - 1 - cl->lastClientCommand);
    SV_DropClient(cl, "Lost reliable commands");
    return brfalse;
  }

  brboolean clientOk = brtrue;
  if (!SV_FloodExempt(text)) {
    // A listen server's own player is never held back.
    if ((!com_cl_running || !com_cl_running->integer) && cl->state == CS_ACTIVE && sv_floodProtect->integer &&
        svs.time < cl->nextReliableTime)
      clientOk = brfalse;
    if (svs.time >= cl->nextReliableTime) cl->nextReliableTime = svs.time + FLOOD_INTERVAL_MSEC;
  }

  SV_ExecuteClientCommand(cl, text, clientOk, premaprestart);
  cl->lastClientCommand = seq;
  Br_strncpyz(cl->lastClientCommandString, text, sizeof(cl->lastClientCommandString));
  return brtrue;
}

// ---- user commands

static void SV_ClientThink(client_t *cl, const usercmd_t *cmd) {
  cl->lastUsercmd = *cmd;
  if (cl->state != CS_ACTIVE) return;
  if (gvm) VM_Call(gvm, GAME_CLIENT_THINK, SV_ClientNum(cl));
}

// One clc_move or clc_moveNoDelta. Answers brfalse when the rest of the
// message is not to be read.
static brboolean SV_UserMove(client_t *cl, msg_t *msg, brboolean delta) {
  // An acknowledgement of a message not yet sent names no base.
  brboolean ackSent = cl->messageAcknowledge < cl->netchan.outgoingSequence ? brtrue : brfalse;
  cl->deltaMessage = delta && ackSent ? cl->messageAcknowledge : -1;

  int cmdCount = MSG_ReadByte(msg);
  if (cmdCount < 1) {
    Com_Printf("%s", Trans_Gettext("cmdCount < 1\n"));
    return brfalse;
  }
  if (cmdCount > MAX_PACKET_USERCMDS) {
    Com_Printf("%s", Trans_Gettext("cmdCount > MAX_PACKET_USERCMDS\n"));
    return brfalse;
  }

  // The key ties the commands to what the client last heard from us.
  int key = sv.checksumFeed ^ cl->messageAcknowledge ^
            Com_HashKey(cl->reliableCommands[cl->reliableAcknowledge & (MAX_RELIABLE_COMMANDS - 1)], USERCMD_KEY_CHARS);
  usercmd_t nullcmd, cmds[MAX_PACKET_USERCMDS];
  memset(&nullcmd, 0, sizeof(nullcmd));
  const usercmd_t *oldcmd = &nullcmd;
  for (int i = 0; i < cmdCount; i++) {
    MSG_ReadDeltaUsercmdKey(msg, key, oldcmd, &cmds[i]);
    oldcmd = &cmds[i];
  }
  if (msg->readcount > msg->cursize) return brfalse;

  // The ping counts from the first acknowledgement of a message the client
  // can have had: repeats would only add the time they were repeated.
  if (ackSent && cl->messageAcknowledge > cl->netchan.outgoingSequence - PACKET_BACKUP) {
    clientSnapshot_t *frame = &cl->frames[cl->messageAcknowledge & PACKET_MASK];
    if (frame->messageAcked == -1) frame->messageAcked = svs.time;
  }

  if (sv_pure->integer && !cl->pureAuthentic && !cl->gotCP) {
    if (cl->state == CS_ACTIVE) {
      Com_DPrintf("%s: didn't get cp command, resending gamestate\n", cl->name);
      SV_SendClientGameState(cl);
    }
    return brfalse;
  }

  if (cl->state == CS_PRIMED) SV_ClientEnterWorld(cl, &cmds[0]);

  if (sv_pure->integer && !cl->pureAuthentic) {
    SV_DropClient(cl, "Cannot validate pure client!");
    return brfalse;
  }

  if (cl->state != CS_ACTIVE) {
    cl->deltaMessage = -1;
    return brtrue;
  }

  // Commands are repeated across packets: only newer ones run, and none
  // from beyond the packet's own last one.
  for (int i = 0; i < cmdCount && cl->state == CS_ACTIVE; i++) {
    if (cmds[i].serverTime > cmds[cmdCount - 1].serverTime) continue;
    if (cmds[i].serverTime <= cl->lastUsercmd.serverTime) continue;
    SV_ClientThink(cl, &cmds[i]);
  }
  return brtrue;
}

// ---- voice from a client

static void SV_UserVoip(client_t *cl, msg_t *msg) {
  int generation = MSG_ReadByte(msg);
  int sequence = MSG_ReadLong(msg);
  int frames = MSG_ReadByte(msg);
  byte recips[MAX_CLIENTS / 8];
  MSG_ReadData(msg, recips, sizeof(recips));
  int flags = MSG_ReadByte(msg);
  // The size is unsigned on the wire: a sign would pass the bound below.
  int size = (unsigned short)MSG_ReadShort(msg);
  if (msg->readcount > msg->cursize) return;

  byte payload[MAX_VOIP_PAYLOAD];
  if (size > MAX_VOIP_PAYLOAD) {
    for (int left = size; left > 0 && msg->readcount <= msg->cursize; left -= MAX_VOIP_PAYLOAD)
      MSG_ReadData(msg, payload, left < MAX_VOIP_PAYLOAD ? left : MAX_VOIP_PAYLOAD);
    return;
  }
  MSG_ReadData(msg, payload, size);
  if (msg->readcount > msg->cursize) return;

  if (!sv_voip->integer || !cl->hasVoip || cl->downloadName[0]) return;
  int sender = SV_ClientNum(cl);
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *to = &svs.clients[i];
    if (to->state != CS_ACTIVE || i == sender || !to->hasVoip || to->muteAllVoip) continue;
    if (to->ignoreVoipFromClient[sender]) continue;
    int f = flags & ~VOIP_DIRECT;
    if (recips[i >> 3] & (1 << (i & 7))) f |= VOIP_DIRECT;
    if (!(f & (VOIP_SPATIAL | VOIP_DIRECT))) continue;
    if (to->queuedVoipPackets >= MAX_VOIP_PACKETS) {
      Com_Printf(Trans_Gettext("Too many VoIP packets queued for client #%d\n"), i);
      continue;
    }
    voipServerPacket_t *packet = (voipServerPacket_t *)Z_Malloc(sizeof(*packet));
    packet->sender = sender;
    packet->generation = generation;
    packet->sequence = sequence;
    packet->frames = frames;
    packet->len = size;
    packet->flags = f;
    memcpy(packet->data, payload, (size_t)size);
    to->voipPacket[(to->queuedVoipIndex + to->queuedVoipPackets) % MAX_VOIP_PACKETS] = packet;
    to->queuedVoipPackets++;
  }
}

// ---- client messages

// The game's own bytes after the last command: handed over whole.
static void SV_BinaryTail(client_t *cl, msg_t *msg) {
  MSG_BeginReadingUncompressed(msg);
  int len = msg->cursize - msg->readcount;
  if (len < 1 || len > MAX_BINARY_MESSAGE) return;
  SV_GameBinaryMessageReceived(SV_ClientNum(cl), (const char *)msg->data + msg->readcount, len,
                               cl->lastUsercmd.serverTime);
}

// A message from before the map change: its commands may still matter (a
// disconnect), its moves do not.
static void SV_ExecuteOutdatedMessage(client_t *cl, msg_t *msg, int serverId) {
  if (serverId >= sv.restartedServerId && serverId < sv.serverId) {
    Com_DPrintf("%s : ignoring pre map_restart / outdated client message\n", cl->name);
    return;
  }
  if (cl->messageAcknowledge > cl->gamestateMessageNum) {
    Com_DPrintf("%s : dropped gamestate, resending\n", cl->name);
    SV_SendClientGameState(cl);
  }
  while (MSG_ReadByte(msg) == clc_clientCommand) {
    if (!SV_ClientCommand(cl, msg, brtrue)) return;
    if (cl->state == CS_ZOMBIE) return;
  }
}

void SV_ExecuteClientMessage(client_t *cl, msg_t *msg) {
  MSG_Bitstream(msg);
  int serverId = MSG_ReadLong(msg);
  cl->messageAcknowledge = MSG_ReadLong(msg);
  if (cl->messageAcknowledge < 0) return;
  cl->reliableAcknowledge = MSG_ReadLong(msg);
  // Neither older than the ring (or than the first command) nor newer than
  // what was ever queued: a client cannot acknowledge what it never got.
  int oldest = cl->reliableSequence - MAX_RELIABLE_COMMANDS;
  if (oldest < 0) oldest = 0;
  if (cl->reliableAcknowledge < oldest || cl->reliableAcknowledge > cl->reliableSequence) {
    cl->reliableAcknowledge = cl->reliableSequence;
    return;
  }

  // Before the first gamestate of this map (or one lost on the way) only
  // the commands count; a download in progress keeps the old map's id.
  if (serverId != sv.serverId && !cl->downloadName[0] && !strstr(cl->lastClientCommandString, "nextdl")) {
    SV_ExecuteOutdatedMessage(cl, msg, serverId);
    return;
  }

  int c;
  while ((c = MSG_ReadByte(msg)) == clc_clientCommand) {
    if (!SV_ClientCommand(cl, msg, brfalse)) return;
    if (cl->state == CS_ZOMBIE) return;
  }
  // The client writes its voice before its moves.
  if (c == clc_voip) {
    SV_UserVoip(cl, msg);
    c = MSG_ReadByte(msg);
  }
  if (c == clc_move || c == clc_moveNoDelta) {
    if (!SV_UserMove(cl, msg, c == clc_move ? brtrue : brfalse)) return;
    if (cl->state == CS_ZOMBIE) return;
    // The client's own end marker is not part of the game's tail.
    if (MSG_LookaheadByte(msg) == clc_EOF) MSG_ReadByte(msg);
  } else if (c == -1) {
    return; // the message ended without its marker: nothing is left
  } else if (c != clc_EOF) {
    Com_Printf(Trans_Gettext("WARNING: bad command byte for client %i\n"), SV_ClientNum(cl));
  }
  SV_BinaryTail(cl, msg);
}
