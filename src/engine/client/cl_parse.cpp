// cl_parse.cpp: reading what the server sends on the channel: the
// acknowledgement of our reliable commands, the gamestate with its
// configuration strings and baselines, the system info it carries,
// delta-compressed snapshots merged with their entity lists, reliable server
// commands, and the download and voice commands handed on.
//
// Owns nothing beyond cl's rings. Every message is untrusted: each index is
// checked against its table before use, ring slots are masked (a number from
// the server may be negative), and a command whose fields cannot be used is
// read to its end so that the next command byte is a command byte. A
// malformed message is a drop error that ends the connection; parsing
// allocates nothing. Main thread only.
#include "client.h"

#include <ctime>

#define CS_SERVERINFO 0
#define CS_SYSTEMINFO 1

enum {
  svc_bad,
  svc_nop,
  svc_gamestate,
  svc_configstring,
  svc_baseline,
  svc_serverCommand,
  svc_download,
  svc_snapshot,
  svc_EOF,
  svc_extension,
  svc_voip,
  svc_count
};

static const char *const svc_strings[svc_count] = {"svc_bad",      "svc_nop",       "svc_gamestate",
                                                   "svc_configstring", "svc_baseline", "svc_serverCommand",
                                                   "svc_download", "svc_snapshot",  "svc_EOF",
                                                   "svc_extension", "svc_voip"};

#define CL_MAX_AREAMASK 32
#define CL_DELTA_ENTITIES_MAX (MAX_PARSE_ENTITIES - 128)  // a base further back may have been overwritten
#define CL_SENTINEL_ENTITY 99999

static void SHOWNET(msg_t *msg, const char *s) {
  if (cl_shownet && cl_shownet->integer >= 2) Com_Printf("%3i:%s\n", msg->readcount - 1, s);
}

// ---- server commands

static void CL_ParseCommandString(msg_t *msg) {
  int seq = MSG_ReadLong(msg);
  const char *s = MSG_ReadString(msg);
  if (clc.serverCommandSequence >= seq) return;  // an old repeat
  clc.serverCommandSequence = seq;
  Br_strncpyz(clc.serverCommands[seq & (MAX_RELIABLE_COMMANDS - 1)], s, MAX_STRING_CHARS);
}

// ---- system info

void CL_SystemInfoChanged(void) {
  const char *systemInfo = cl.gameState.stringData + cl.gameState.stringOffsets[CS_SYSTEMINFO];
  cl.serverId = atoi(Info_ValueForKey(systemInfo, "sv_serverid"));
  if (clc.demoplaying) return;

  clc.voipEnabled = atoi(Info_ValueForKey(systemInfo, "sv_voip")) ? brtrue : brfalse;
  if (!atoi(Info_ValueForKey(systemInfo, "sv_cheats"))) Cvar_SetCheatState();

  // The game folder names where files are written and native modules are
  // loaded from: a server may not move them out of the tree.
  const char *game = Info_ValueForKey(systemInfo, "fs_game");
  if (game[0] && !FS_IsCleanDirName(game)) Com_Error(ERR_DROP, "Invalid game folder from server: %s", game);

  char value[BIG_INFO_VALUE];
  Br_strncpyz(value, Info_ValueForKey(systemInfo, "sv_paks"), sizeof(value));
  FS_PureServerSetLoadedPaks(value, Info_ValueForKey(systemInfo, "sv_pakNames"));
  Br_strncpyz(value, Info_ValueForKey(systemInfo, "sv_referencedPaks"), sizeof(value));
  FS_PureServerSetReferencedPaks(value, Info_ValueForKey(systemInfo, "sv_referencedPakNames"));

  CL_RememberPureSetting();
  char key[BIG_INFO_KEY];
  const char *s = systemInfo;
  while (s) {
    Info_NextPair(&s, key, value);
    if (!key[0]) break;
    int flags = Cvar_Flags(key);
    if (flags == -1) Cvar_Get(key, value, 0);
    else if (flags & CVF_SYSTEMINFO) Cvar_Set2(key, value, brtrue);
  }

  if (Cvar_VariableIntegerValue("sv_pure")) {
    if (!cl_connectedToPureServer && cls.state <= CA_CONNECTED) CL_PurgeCache();
    cl_connectedToPureServer = 1;
  } else {
    if (cl_connectedToPureServer && cls.state <= CA_CONNECTED) CL_PurgeCache();
    cl_connectedToPureServer = 0;
  }
}

// ---- gamestate

static void CL_ParseGamestate(msg_t *msg) {
  Con_Close();
  clc.connectPacketCount = 0;
  CL_ClearState();

  clc.serverCommandSequence = MSG_ReadLong(msg);
  cl.gameState.dataCount = 1;  // offset 0 is the empty string

  for (;;) {
    int cmd = MSG_ReadByte(msg);
    if (cmd == svc_EOF) break;
    if (cmd == svc_configstring) {
      int i = MSG_ReadShort(msg);
      if (i < 0 || i >= MAX_CONFIGSTRINGS) Com_Error(ERR_DROP, "configstring > MAX_CONFIGSTRINGS");
      const char *s = MSG_ReadBigString(msg);
      int len = (int)strlen(s);
      if (len + 1 + cl.gameState.dataCount > MAX_GAMESTATE_CHARS) Com_Error(ERR_DROP, "MAX_GAMESTATE_CHARS exceeded");
      cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
      memcpy(cl.gameState.stringData + cl.gameState.dataCount, s, (size_t)len + 1);
      cl.gameState.dataCount += len + 1;
    } else if (cmd == svc_baseline) {
      int newnum = MSG_ReadBits(msg, GENTITYNUM_BITS);
      entityState_t nullstate;
      memset(&nullstate, 0, sizeof(nullstate));
      MSG_ReadDeltaEntity(msg, &nullstate, &cl.entityBaselines[newnum], newnum);
    } else {
      Com_Error(ERR_DROP, "CL_ParseGamestate: bad command byte");
    }
  }

  clc.clientNum = MSG_ReadLong(msg);
  clc.checksumFeed = MSG_ReadLong(msg);
  CL_SystemInfoChanged();

  if (Cvar_VariableIntegerValue("sv_pure") && !FS_VerifyOfficialPaks())
    Com_Error(ERR_DROP, "Couldn't load an official pak file; verify your installation and make sure it has been "
                        "updated to the latest version.");
  FS_ConditionalRestart(clc.checksumFeed);
  CL_InitDownloads();
  Cvar_Set("cl_paused", "0");
}

// ---- snapshots

// Adds one entity to the frame being built: copied from the old list or
// decoded as a delta of `old`. A decoded number of ENTITYNUM_NONE removes it.
static void CL_DeltaEntity(msg_t *msg, clSnapshot_t *frame, int newnum, const entityState_t *old, brboolean unchanged) {
  entityState_t *state = &cl.parseEntities[cl.parseEntitiesNum & (MAX_PARSE_ENTITIES - 1)];
  if (unchanged) *state = *old;
  else MSG_ReadDeltaEntity(msg, old, state, newnum);
  if (state->number == ENTITYNUM_NONE) return;
  cl.parseEntitiesNum++;
  frame->numEntities++;
}

static void CL_ParsePacketEntities(msg_t *msg, const clSnapshot_t *oldframe, clSnapshot_t *newframe) {
  newframe->parseEntitiesNum = cl.parseEntitiesNum;
  newframe->numEntities = 0;

  int oldindex = 0;
  const entityState_t *oldstate = nullptr;
  int oldnum = CL_SENTINEL_ENTITY;
  auto nextOld = [&]() {
    if (!oldframe || oldindex >= oldframe->numEntities) {
      oldnum = CL_SENTINEL_ENTITY;
      return;
    }
    oldstate = &cl.parseEntities[(oldframe->parseEntitiesNum + oldindex) & (MAX_PARSE_ENTITIES - 1)];
    oldnum = oldstate->number;
  };
  nextOld();

  const int shownet = cl_shownet ? cl_shownet->integer : 0;
  for (;;) {
    int newnum = MSG_ReadBits(msg, GENTITYNUM_BITS);
    if (newnum == ENTITYNUM_NONE) break;
    if (msg->readcount > msg->cursize) Com_Error(ERR_DROP, "CL_ParsePacketEntities: end of message");

    while (oldnum < newnum) {
      if (shownet == 3) Com_Printf("%3i:  unchanged: %i\n", msg->readcount, oldnum);
      CL_DeltaEntity(msg, newframe, oldnum, oldstate, brtrue);
      oldindex++;
      nextOld();
    }
    if (oldnum == newnum) {
      if (shownet == 3) Com_Printf("%3i:  delta: %i\n", msg->readcount, newnum);
      CL_DeltaEntity(msg, newframe, newnum, oldstate, brfalse);
      oldindex++;
      nextOld();
      continue;
    }
    if (shownet == 3) Com_Printf("%3i:  baseline: %i\n", msg->readcount, newnum);
    CL_DeltaEntity(msg, newframe, newnum, &cl.entityBaselines[newnum], brfalse);
  }

  while (oldnum != CL_SENTINEL_ENTITY) {
    if (shownet == 3) Com_Printf("%3i:  unchanged: %i\n", msg->readcount, oldnum);
    CL_DeltaEntity(msg, newframe, oldnum, oldstate, brtrue);
    oldindex++;
    nextOld();
  }
  if (Cvar_VariableIntegerValue("cl_shownuments")) Com_Printf("Entities in packet: %i\n", newframe->numEntities);
}

// The name an automatic recording gets: the map's name without folder and
// extension, and the local time.
static void CL_AutoRecordName(char *name, int size) {
  char map[MAX_BRPATH];
  Br_strncpyz(map, cl.mapname, sizeof(map));
  char *dot = strchr(map, '.');
  if (dot) *dot = 0;
  const char *slash = strchr(map, '/');
  const char *base = slash ? slash + 1 : "";
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  Com_sprintf(name, size, "demos/%s_%04i-%02i-%02i_%02i%02i%02i.dm_%d", base, t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
              t.tm_hour, t.tm_min, t.tm_sec, CL_PROTOCOL_VERSION);
}

static void CL_ParseSnapshot(msg_t *msg) {
  clSnapshot_t newSnap;
  memset(&newSnap, 0, sizeof(newSnap));
  newSnap.serverCommandNum = clc.serverCommandSequence;
  newSnap.serverTime = MSG_ReadLong(msg);
  if (com_cl_paused) com_cl_paused->modified = brfalse;
  newSnap.messageNum = clc.serverMessageSequence;

  int deltaNum = MSG_ReadByte(msg);
  newSnap.deltaNum = deltaNum ? newSnap.messageNum - deltaNum : -1;
  newSnap.snapFlags = MSG_ReadByte(msg);

  const clSnapshot_t *old = nullptr;
  if (!deltaNum) {
    newSnap.valid = brtrue;
    if (clc.demorecording) {
      clc.demowaiting = brfalse;
    } else if (Cvar_VariableIntegerValue("cl_autorecord")) {
      char name[MAX_OSPATH];
      CL_AutoRecordName(name, sizeof(name));
      CL_Record(name);
    }
  } else {
    old = &cl.snapshots[newSnap.deltaNum & CL_PACKET_MASK];
    if (!old->valid) Com_Printf("Delta from invalid frame (not supposed to happen!).\n");
    else if (old->messageNum != newSnap.deltaNum) Com_DPrintf("Delta frame too old.\n");
    else if (cl.parseEntitiesNum - old->parseEntitiesNum > CL_DELTA_ENTITIES_MAX)
      Com_DPrintf("Delta parseEntitiesNum too old.\n");
    else newSnap.valid = brtrue;
  }

  int len = MSG_ReadByte(msg);
  if (len > CL_MAX_AREAMASK) Com_Error(ERR_DROP, "CL_ParseSnapshot: Invalid size %d for areamask.", len);
  MSG_ReadData(msg, newSnap.areamask, len);

  SHOWNET(msg, "playerstate");
  MSG_ReadDeltaPlayerstate(msg, old ? &old->ps : nullptr, &newSnap.ps);
  SHOWNET(msg, "packet entities");
  CL_ParsePacketEntities(msg, old, &newSnap);

  if (!newSnap.valid) return;

  int oldMessageNum = cl.snap.messageNum + 1;
  if (newSnap.messageNum - oldMessageNum >= CL_PACKET_BACKUP) oldMessageNum = newSnap.messageNum - (CL_PACKET_BACKUP - 1);
  for (; oldMessageNum < newSnap.messageNum; oldMessageNum++) cl.snapshots[oldMessageNum & CL_PACKET_MASK].valid = brfalse;
  cl.snap = newSnap;

  cl.snap.ping = 999;
  for (int i = 0; i < CL_PACKET_BACKUP; i++) {
    int packetNum = (clc.netchan.outgoingSequence - 1 - i) & CL_PACKET_MASK;
    if (cl.snap.ps.commandTime >= cl.outPackets[packetNum].p_serverTime) {
      cl.snap.ping = cls.realtime - cl.outPackets[packetNum].p_realtime;
      break;
    }
  }

  cl.snapshots[cl.snap.messageNum & CL_PACKET_MASK] = cl.snap;
  if (cl_shownet && cl_shownet->integer == 3)
    Com_Printf("   snapshot:%i  delta:%i  ping:%i\n", cl.snap.messageNum, cl.snap.deltaNum, cl.snap.ping);
  cl.newSnapshots = brtrue;
}

// ---- one message

void CL_ParseServerMessage(msg_t *msg) {
  const int shownet = cl_shownet ? cl_shownet->integer : 0;
  if (shownet == 1) Com_Printf("%i ", msg->cursize);
  else if (shownet >= 2) Com_Printf("------------------\n");

  MSG_Bitstream(msg);
  clc.reliableAcknowledge = MSG_ReadLong(msg);
  if (clc.reliableAcknowledge < clc.reliableSequence - MAX_RELIABLE_COMMANDS)
    clc.reliableAcknowledge = clc.reliableSequence;

  for (;;) {
    if (msg->readcount > msg->cursize) Com_Error(ERR_DROP, "CL_ParseServerMessage: read past end of server message");
    int cmd = MSG_ReadByte(msg);
    if (cmd == svc_EOF) {
      if (MSG_LookaheadByte(msg) != svc_extension) {
        SHOWNET(msg, "END OF MESSAGE");
        break;
      }
      SHOWNET(msg, "EXTENSION");
      MSG_ReadByte(msg);
      cmd = MSG_ReadByte(msg);
      if (cmd == -1 || cmd == svc_EOF) break;
    }
    if (shownet >= 2) {
      if (cmd < 0 || cmd >= svc_count) Com_Printf("%3i:BAD CMD %i\n", msg->readcount - 1, cmd);
      else SHOWNET(msg, svc_strings[cmd]);
    }
    switch (cmd) {
      case -1:  // the data ran out before svc_EOF
        Com_Error(ERR_DROP, "CL_ParseServerMessage: read past end of server message");
      case svc_nop: break;
      case svc_serverCommand: CL_ParseCommandString(msg); break;
      case svc_gamestate: CL_ParseGamestate(msg); break;
      case svc_snapshot: CL_ParseSnapshot(msg); break;
      case svc_download: CL_ParseDownload(msg); break;
      case svc_voip:
        // A voice command that cannot be used ends the message: nothing after it can be trusted.
        if (!CL_ParseVoip(msg)) return;
        break;
      default: Com_Error(ERR_DROP, "CL_ParseServerMessage: Illegible server message %d", cmd);
    }
  }
}
