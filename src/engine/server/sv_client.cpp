// sv_client.cpp: what the server does with a client slot outside its
// messages: the reliable command ring, broadcasts and the server console's
// form of translated game texts, entering the world, dropping and freeing
// a slot, the final commands at shutdown. Owns no state beyond the slots
// in svs.clients. Main thread only. Ring slots are always picked with
// & (MAX_RELIABLE_COMMANDS - 1): sequence numbers come from peers.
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
  sharedEntity_t *ent = SV_GentityNum(clientNum);
  ent->s.number = clientNum;
  client->gentity = ent;
  client->deltaMessage = -1;
  client->nextSnapshotTime = svs.time;
  client->lastUsercmd = *cmd;
  VM_Call(gvm, GAME_CLIENT_BEGIN, clientNum);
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
  if (client->download) {
    FS_FCloseFile(client->download);
    client->download = 0;
  }
  for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++) {
    if (client->downloadBlocks[i]) {
      Z_Free(client->downloadBlocks[i]);
      client->downloadBlocks[i] = nullptr;
    }
  }
  client->downloadName[0] = 0;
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

// ---- client messages

// A message the channel accepted. Reading the client's commands and moves
// comes with the client session; until then an accepted packet only
// proves the client alive (its lastPacketTime).
void SV_ExecuteClientMessage(client_t *cl, msg_t *msg) {}
