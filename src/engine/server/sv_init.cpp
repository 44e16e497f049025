// sv_init.cpp: the server's lifecycle: its settings, start-up of the client
// array, bringing a map up (spawn), shutdown, the configuration strings and
// the user info store. Owns `sv`, `svs` and the server's settings.
// Main thread only. A spawn that fails part-way leaves `sv.state` short of
// SS_GAME, and the frame does no game work until a spawn finishes.
#include "server.h"

#include <stdlib.h>

// ---- state
server_t sv;
// Unlike sv, which SV_ClearServer zeroes at each spawn, svs carries the clients and the clock from
// map to map and is cleared only in SV_Shutdown.
serverStatic_t svs;

cvar_t *sv_fps, *sv_timeout, *sv_zombietime, *sv_rconPassword, *sv_privatePassword, *sv_allowDownload,
    *sv_maxclients, *sv_privateClients, *sv_hostname, *sv_master[5], *sv_reconnectlimit, *sv_showloss,
    *sv_padPackets, *sv_killserver, *sv_mapname, *sv_mapChecksum, *sv_serverid, *sv_maxRate, *sv_minPing,
    *sv_maxPing, *sv_pure, *sv_floodProtect, *sv_lanForceRate, *sv_showAverageBPS, *sv_cheats, *sv_voip,
    *sv_dl_maxRate, *sv_wwwDownload, *sv_wwwBaseURL, *sv_wwwDlDisconnected, *sv_wwwFallbackURL, *sv_fullmsg,
    *sv_newGameShlib, *sv_packetdelay;

#define SV_SNAPSHOT_ENTITIES_DEDICATED 2048 // snapshot ring entries per client slot
#define SV_SNAPSHOT_ENTITIES_LISTEN 256
#define HUNKUSAGE_FILE "hunkusage.dat"

// ---- settings that can be out of range

int SV_FrameRate(void) {
  int fps = sv_fps->integer;
  // Too low a rate falls back to the default, while too high a one is held at the maximum.
  if (fps < SV_MIN_FPS) fps = SV_DEFAULT_FPS;
  else if (fps > SV_MAX_FPS) fps = SV_MAX_FPS;
  // The clamped rate is written back so that the setting shows what is in use. The float test also
  // catches fractions: 62.5 has the integer 62, so it is stored again as 62.
  if (fps != sv_fps->integer || sv_fps->value != (float)fps) Cvar_Set("sv_fps", va("%i", fps));
  return fps;
}

// ---- configuration strings

static void SV_StoreConfigstring(int index, const char *val, brboolean mark, const char *who) {
  if (index < 0 || index >= MAX_CONFIGSTRINGS) Com_Error(ERR_DROP, "%s: bad index %i", who, index);
  if (!val) val = "";
  // Storing the same text again leaves the mark alone, so setting an unchanged string costs no
  // traffic.
  if (sv.configstrings[index] && !strcmp(val, sv.configstrings[index])) return;
  if (sv.configstrings[index]) Z_Free(sv.configstrings[index]);
  sv.configstrings[index] = CopyString(val);
  // The mark belongs to the index and not to a client. Several changes before the next
  // SV_UpdateConfigStrings therefore go out as one send of the latest text.
  if (mark) sv.configstringsmodified[index] = brtrue;
}

void SV_SetConfigstring(int index, const char *val) {
  SV_StoreConfigstring(index, val, brtrue, "SV_SetConfigstring");
}

// Stores the text without marking it, so this change alone sends nothing to clients. A later
// SV_SetConfigstring with the same text finds no difference and sends nothing either.
void SV_SetConfigstringNoUpdate(int index, const char *val) {
  SV_StoreConfigstring(index, val, brfalse, "SV_SetConfigstringNoUpdate");
}

void SV_GetConfigstring(int index, char *buffer, int bufferSize) {
  if (bufferSize < 1) Com_Error(ERR_DROP, "SV_GetConfigstring: bufferSize == %i", bufferSize);
  if (index < 0 || index >= MAX_CONFIGSTRINGS) Com_Error(ERR_DROP, "SV_GetConfigstring: bad index %i", index);
  // A slot is null before the first spawn and after SV_ClearServer, until the spawn fills it;
  // callers then get an empty string.
  if (!sv.configstrings[index]) {
    buffer[0] = 0;
    return;
  }
  Br_strncpyz(buffer, sv.configstrings[index], bufferSize);
}

// Sends one configuration string to one client as reliable commands. A
// string that quotes short enough goes whole as "cs"; a longer one in
// pieces cut so that every finished command stays within what a reliable
// command may carry (escapes can double a piece's length).
#define CS_WHOLE_LIMIT 960  // strings shorter than this may go whole
#define CS_PIECE_LENGTH 959 // the largest piece of a split string
#define CS_COMMAND_LIMIT 1022

// The command that carries `take` bytes of `text` as piece `word`.
static const char *SV_ConfigstringPiece(const char *word, int index, const char *text, int take) {
  char piece[CS_PIECE_LENGTH + 1];
  memcpy(piece, text, take);
  piece[take] = 0;
  return va("%s %i %s\n", word, index, Cmd_QuoteString(piece));
}

static void SV_SendConfigstring(client_t *cl, int index) {
  const char *text = sv.configstrings[index];
  int len = (int)strlen(text);
  if (len < CS_WHOLE_LIMIT) {
    const char *cmd = va("cs %i %s\n", index, Cmd_QuoteString(text));
    // Raw length alone does not decide. 600 bytes that all need escaping pass the first test but
    // quote to at least 1200, over 1022, and so go in pieces.
    if ((int)strlen(cmd) <= CS_COMMAND_LIMIT) {
      // The command is passed as an argument and not as the format, so a percent sign in the text
      // is sent unchanged.
      SV_SendServerCommand(cl, "%s", cmd);
      return;
    }
  }
  // With 2000 plain bytes the cuts are 959, 959 and 82, sent as bcs0, bcs1 and bcs2.
  for (int sent = 0; sent < len;) {
    const char *word = sent == 0 ? "bcs0" : "bcs1";
    // The first piece never holds everything: the client needs a last one.
    int most = len - sent - (sent == 0 ? 1 : 0);
    if (most > CS_PIECE_LENGTH) most = CS_PIECE_LENGTH;
    // The longest raw piece whose finished command fits; quoting only ever
    // adds bytes, so the length grows with the piece.
    int lo = 1, hi = most;
    // Binary search for the longest piece that fits; a piece of one byte is taken to fit without a
    // test. The midpoint rounds up because lo moves to mid: with lo 4 and hi 5, rounding down
    // would give 4 again and loop forever.
    while (lo < hi) {
      int mid = (lo + hi + 1) / 2;
      if ((int)strlen(SV_ConfigstringPiece(word, index, text + sent, mid)) <= CS_COMMAND_LIMIT) lo = mid;
      else hi = mid - 1;
    }
    // The search measured the piece under bcs1. Changing to bcs2 keeps the command's length, so
    // the result still fits.
    if (sent > 0 && sent + lo >= len) word = "bcs2";
    SV_SendServerCommand(cl, "%s", SV_ConfigstringPiece(word, index, text + sent, lo));
    sent += lo;
  }
}

void SV_UpdateConfigStrings(void) {
  for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
    if (!sv.configstringsmodified[index]) continue;
    // Cleared before the state test, so a mark found while the server is neither in SS_GAME nor
    // restarting is discarded, not kept for later. This is why SV_SpawnServer enters SS_GAME
    // before it calls this function.
    sv.configstringsmodified[index] = brfalse;
    if (sv.state != SS_GAME && !sv.restarting) continue;
    for (int i = 0; i < sv_maxclients->integer; i++) {
      client_t *client = &svs.clients[i];
      if (client->state < CS_PRIMED) continue;
      if (index == CS_SERVERINFO && client->gentity && (client->gentity->r.svFlags & SVF_NO_SERVERINFO)) continue;
      SV_SendConfigstring(client, index);
    }
  }
}

// ---- user info

void SV_SetUserinfo(int index, const char *val) {
  if (index < 0 || index >= sv_maxclients->integer) Com_Error(ERR_DROP, "SV_SetUserinfo: bad index %i", index);
  if (!val) val = "";
  Br_strncpyz(svs.clients[index].userinfo, val, sizeof(svs.clients[index].userinfo));
  // The name is a copy of the "name" key, refreshed here so that it stays in step with the stored
  // user info.
  Br_strncpyz(svs.clients[index].name, Info_ValueForKey(val, "name"), sizeof(svs.clients[index].name));
}

void SV_GetUserinfo(int index, char *buffer, int bufferSize) {
  if (bufferSize < 1) Com_Error(ERR_DROP, "SV_GetUserinfo: bufferSize == %i", bufferSize);
  if (index < 0 || index >= sv_maxclients->integer) Com_Error(ERR_DROP, "SV_GetUserinfo: bad index %i", index);
  Br_strncpyz(buffer, svs.clients[index].userinfo, bufferSize);
}

// ---- the client array

static void SV_ClampMaxClients(int minimum) {
  // Asking for a latched setting again brings its pending value into force. SV_ChangeMaxClients
  // therefore reads the old count before it calls this.
  sv_maxclients = Cvar_Get("sv_maxclients", "20", CVF_SERVERINFO | CVF_LATCHED);
  sv_maxclients->modified = brfalse;
  if (sv_maxclients->integer < minimum) Cvar_Set("sv_maxclients", va("%i", minimum));
  else if (sv_maxclients->integer > MAX_CLIENTS) Cvar_Set("sv_maxclients", va("%i", MAX_CLIENTS));
  // Cvar_Set raises the mark again. Left set, it would send the next spawn into
  // SV_ChangeMaxClients for no reason.
  sv_maxclients->modified = brfalse;
}

static void SV_SizeSnapshotRing(void) {
  int perClient = com_dedicated->integer ? SV_SNAPSHOT_ENTITIES_DEDICATED : SV_SNAPSHOT_ENTITIES_LISTEN;
  // With 20 slots this gives 40960 entries on a dedicated server and 5120 otherwise. It only
  // records the size; SV_SpawnServer allocates the ring.
  svs.numSnapshotEntities = sv_maxclients->integer * perClient;
}

static void SV_Startup(void) {
  if (svs.initialized) Com_Error(ERR_FATAL, "SV_Startup: svs.initialized");
  SV_ClampMaxClients(1);
  // The array lives on the C heap because SV_SpawnServer clears the hunk at each map, while
  // connected clients have to survive the change.
  svs.clients = (client_t *)calloc(sv_maxclients->integer, sizeof(client_t));
  if (!svs.clients) Com_Error(ERR_FATAL, "SV_Startup: unable to allocate svs.clients");
  SV_SizeSnapshotRing();
  svs.initialized = brtrue;
  Cvar_Set("sv_running", "1");
  NET_JoinMulticast6();
}

static void SV_ChangeMaxClients(void) {
  int count = 0;
  // Finds the highest slot in use plus one, not the number of clients, because clients keep their
  // slot numbers. With slots 0 and 7 taken the count is 8, so a request for 4 slots is raised to
  // 8.
  for (int i = 0; i < sv_maxclients->integer; i++)
    if (svs.clients[i].state >= CS_CONNECTED && i + 1 > count) count = i + 1;
  if (count < 1) count = 1;
  int oldMaxClients = sv_maxclients->integer;
  SV_ClampMaxClients(count);
  if (sv_maxclients->integer == oldMaxClients) return;

  // Only the first `count` slots can hold anyone; the rest start empty.
  int keep = count < oldMaxClients ? count : oldMaxClients;
  client_t *oldClients = (client_t *)Hunk_AllocateTempMemory(count * (int)sizeof(client_t));
  for (int i = 0; i < keep; i++) {
    if (svs.clients[i].state >= CS_CONNECTED) oldClients[i] = svs.clients[i];
    else memset(&oldClients[i], 0, sizeof(client_t));
  }
  free(svs.clients);
  svs.clients = (client_t *)calloc(sv_maxclients->integer, sizeof(client_t));
  if (!svs.clients) Com_Error(ERR_FATAL, "SV_Startup: unable to allocate svs.clients");
  for (int i = 0; i < keep; i++)
    if (oldClients[i].state >= CS_CONNECTED) svs.clients[i] = oldClients[i];
  Hunk_FreeTempMemory(oldClients);
  SV_SizeSnapshotRing();
}

// ---- expected hunk use

int SV_ExpectedHunkUsage(const char *mapPath) {
  char *buf;
  // The file is read as pairs of a map path and a number. A missing file, an unlisted map or a
  // path with no number after it all give -1.
  if (FS_ReadFile(HUNKUSAGE_FILE, (void **)&buf) < 0 || !buf) return -1;
  int result = -1;
  char *p = buf;
  for (;;) {
    const char *token = COM_Parse(&p);
    if (!token[0]) break;
    if (!Br_stricmp(token, mapPath)) {
      token = COM_Parse(&p);
      if (token[0]) result = atoi(token);
      break;
    }
  }
  FS_FreeFile(buf);
  return result;
}

// ---- spawn

static void SV_ClearServer(void) {
  // The strings are separate allocations, so they are freed before the memset wipes the only
  // pointers to them. The memset also resets the marks, the server ids and the leftover frame
  // time.
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    if (sv.configstrings[i]) Z_Free(sv.configstrings[i]);
  memset(&sv, 0, sizeof(sv));
}

// The settling game frames a spawn and a restart run before clients join.
static void SV_RunSettleFrames(int count) {
  for (int i = 0; i < count; i++) {
    // The clock moves after the call, so the first settling frame runs at the time svs already
    // had, and on return the clock stands one step past the last frame run.
    VM_Call(gvm, GAME_RUN_FRAME, svs.time);
    svs.time += SV_SETTLE_FRAME_MSEC;
  }
}

static void SV_ReadmitClients(void) {
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    // The clients found here were carried over from the previous map. The new game module has to
    // accept them again, and any it refuses is dropped with the module's reason.
    if (cl->state < CS_CONNECTED) continue;
    brboolean isBot = cl->netchan.remoteAddress.type == NA_BOT ? brtrue : brfalse;
    const char *denied = SV_GameClientConnect(i, brfalse, isBot);
    if (denied) {
      SV_DropClient(cl, denied);
      continue;
    }
    // A bot has no remote program that must load the map, so it enters the game at once. A human
    // goes back to CS_CONNECTED and has to come in again.
    if (isBot) {
      cl->state = CS_ACTIVE;
      sharedEntity_t *ent = SV_GentityNum(i);
      ent->s.number = i;
      cl->gentity = ent;
      // No earlier snapshot can serve as a base on the new map, so the first one is sent in full.
      cl->deltaMessage = -1;
      cl->nextSnapshotTime = svs.time;
      VM_Call(gvm, GAME_CLIENT_BEGIN, i);
    } else {
      cl->state = CS_CONNECTED;
    }
  }
}

static void SV_SetPackLists(void) {
  if (sv_pure->integer) {
    const char *paks = FS_LoadedPakChecksums();
    Cvar_Set("sv_paks", paks);
    if (!paks[0]) Com_Printf("%s", Trans_Gettext("WARNING: sv_pure set but no PK3 files loaded\n"));
    Cvar_Set("sv_pakNames", FS_LoadedPakNames());
    // The client's modules must count as referenced so that it is told their packs.
    if (com_dedicated->integer) {
      // Opening the file is enough to mark its pack, so it is closed unread. This has to happen
      // before the referenced lists are collected below.
      fileHandle_t f;
      FS_FOpenFileRead("vm/cgame.brvm", &f, brfalse);
      if (f) FS_FCloseFile(f);
      FS_FOpenFileRead("cgamellvm.bc", &f, brfalse);
      if (f) FS_FCloseFile(f);
    }
  } else {
    // The settings outlive a map, so lists left by an earlier pure spawn are emptied.
    Cvar_Set("sv_paks", "");
    Cvar_Set("sv_pakNames", "");
  }
  Cvar_Set("sv_referencedPaks", FS_ReferencedPakChecksums());
  Cvar_Set("sv_referencedPakNames", FS_ReferencedPakNames());
}

void SV_SpawnServer(const char *mapname) {
  char name[MAX_BRPATH];
  // The name may be the value of a setting that this spawn changes.
  Br_strncpyz(name, mapname, sizeof(name));

  // Counts nested server code. It is lowered on the last line, so any return added in between must
  // lower it too.
  sv_serverCodeDepth++;
  // The old module and the local client go down before Hunk_Clear, which releases memory they may
  // still be using.
  SV_ShutdownGameProgs();
  Com_Printf("%s", Trans_Gettext("------ Server Initialization ------\n"));
  Com_Printf(Trans_Gettext("Server: %s\n"), name);

  CL_MapLoading();
  CL_ShutdownAll();
  Hunk_Clear();
  CM_ClearMap();

  SV_ClearServer();
  Z_LogHeap();
  // SV_SendConfigstring takes a string's length without a null test, so the slots are filled with
  // empty strings. Writing them directly leaves them unmarked.
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");

  // Both branches settle svs.numSnapshotEntities, so this has to come before the ring is allocated
  // from it.
  if (!com_sv_running->integer) SV_Startup();
  else if (sv_maxclients->modified) SV_ChangeMaxClients();

  FS_ClearPakReferences(0);
  svs.snapshotEntities = (entityState_t *)Hunk_Alloc((int)sizeof(entityState_t) * svs.numSnapshotEntities, h_high);
  // Flips at each spawn, so snapshots from before and after a map change can be told apart.
  svs.snapFlagServerBit ^= 4;
  svs.nextSnapshotEntities = 0;

  // By default the same map runs again; the game module, started later, can still override this.
  Cvar_Set("nextmap", "map_restart 0");
  com_expectedhunkusage = SV_ExpectedHunkUsage(va("maps/%s.bsp", name));
  Cvar_Set("cl_paused", "0");

  srand(Sys_Milliseconds());
  // One draw of rand may hold as few as 15 bits, so two are combined, one shifted into the upper
  // half. The feed must be ready before FS_Restart takes it.
  int r1 = rand();
  int r2 = rand();
  sv.checksumFeed = ((r1 << 16) ^ r2) ^ Sys_Milliseconds();
  FS_Restart(sv.checksumFeed);

  int checksum;
  CM_LoadMap(va("maps/%s.bsp", name), brfalse, &checksum);
  Cvar_Set("mapname", name);
  Cvar_Set("sv_mapChecksum", va("%i", checksum));

  sv_newGameShlib = Cvar_Get("sv_newGameShlib", "", CVF_TRANSIENT);
  sv.serverId = com_frameTime;
  sv.restartedServerId = sv.serverId;
  sv.checksumFeedServerId = sv.serverId;
  Cvar_Set("sv_serverid", va("%i", sv.serverId));

  SV_ClearWorld();
  // While the state is short of SS_GAME, SV_UpdateConfigStrings sends nothing, so the module can
  // set strings freely during its start-up.
  sv.state = SS_LOADING;
  Cvar_Set("sv_serverRestarting", "1");

  SV_InitGameProgs();
  SV_RunSettleFrames(SV_FRAMES_AT_SPAWN);

  // Baselines are taken after the settling frames, so entities have come to rest, and before
  // clients are readmitted. Entity 0 is skipped, and unlinked entities keep the zeroed baseline
  // from SV_ClearServer.
  for (int i = 1; i < sv.num_entities; i++) {
    sharedEntity_t *ent = SV_GentityNum(i);
    if (!ent->r.linked) continue;
    ent->s.number = i;
    sv.svEntities[i].baseline = ent->s;
  }

  SV_ReadmitClients();
  SV_RunSettleFrames(1);

  // The pack lists are system info settings, so they must be final before the CS_SYSTEMINFO string
  // is built below.
  SV_SetPackLists();

  // With the flags cleared, the first SV_Frame does not build and store both info strings again.
  cvar_modifiedFlags &= ~CVF_SYSTEMINFO;
  SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoString_Big(CVF_SYSTEMINFO));
  SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(SV_SERVERINFO_FLAGS));
  cvar_modifiedFlags &= ~CVF_SERVERINFO;

  sv.state = SS_GAME;
  // Far below any server time, so a heartbeat is due on the next frame.
  svs.nextHeartbeatTime = -9999999;
  Hunk_SetMark();
  SV_UpdateConfigStrings();
  Cvar_Set("sv_serverRestarting", "0");
  SV_AddOperatorCommands();
  Com_Printf("%s", "-----------------------------------\n");
  sv_serverCodeDepth--;
}

// ---- start-up and shutdown

static void SV_CompleteMapName(char *args, int argNum) {
  if (argNum == 2) Field_CompleteFilename("maps", "bsp", brtrue);
}

void SV_Init(void) {
  Cvar_Get("timelimit", "0", CVF_SERVERINFO);
  Cvar_Get("protocol", va("%i", PROTOCOL_VERSION), CVF_SERVERINFO | CVF_ARCHIVED);
  sv_mapname = Cvar_Get("mapname", "nomap", CVF_SERVERINFO | CVF_READ_ONLY);
  sv_privateClients = Cvar_Get("sv_privateClients", "0", CVF_SERVERINFO);
  sv_hostname = Cvar_Get("sv_hostname", "Unnamed Korvath Server", CVF_SERVERINFO | CVF_ARCHIVED);
  sv_maxclients = Cvar_Get("sv_maxclients", "20", CVF_SERVERINFO | CVF_LATCHED);
  sv_maxRate = Cvar_Get("sv_maxRate", "0", CVF_ARCHIVED | CVF_SERVERINFO);
  sv_minPing = Cvar_Get("sv_minPing", "0", CVF_ARCHIVED | CVF_SERVERINFO);
  sv_maxPing = Cvar_Get("sv_maxPing", "0", CVF_ARCHIVED | CVF_SERVERINFO);
  sv_floodProtect = Cvar_Get("sv_floodProtect", "0", CVF_ARCHIVED | CVF_SERVERINFO);
  sv_cheats = Cvar_Get("sv_cheats", "1", CVF_SYSTEMINFO | CVF_READ_ONLY);
  sv_serverid = Cvar_Get("sv_serverid", "0", CVF_SYSTEMINFO | CVF_READ_ONLY);
  sv_pure = Cvar_Get("sv_pure", "0", CVF_SYSTEMINFO);
  sv_voip = Cvar_Get("sv_voip", "1", CVF_LATCHED | CVF_SYSTEMINFO);
  Cvar_CheckRange(sv_voip, 0, 1, brtrue);
  Cvar_Get("sv_paks", "", CVF_SYSTEMINFO | CVF_READ_ONLY);
  Cvar_Get("sv_pakNames", "", CVF_SYSTEMINFO | CVF_READ_ONLY);
  Cvar_Get("sv_referencedPaks", "", CVF_SYSTEMINFO | CVF_READ_ONLY);
  Cvar_Get("sv_referencedPakNames", "", CVF_SYSTEMINFO | CVF_READ_ONLY);
  sv_rconPassword = Cvar_Get("rconPassword", "", CVF_TRANSIENT);
  sv_privatePassword = Cvar_Get("sv_privatePassword", "", CVF_TRANSIENT);
  sv_fps = Cvar_Get("sv_fps", "120", CVF_TRANSIENT);
  sv_timeout = Cvar_Get("sv_timeout", "240", CVF_TRANSIENT);
  sv_zombietime = Cvar_Get("sv_zombietime", "2", CVF_TRANSIENT);
  Cvar_Get("nextmap", "", CVF_TRANSIENT);
  sv_allowDownload = Cvar_Get("sv_allowDownload", "1", CVF_ARCHIVED);
  sv_master[0] = Cvar_Get("sv_master1", BR_MASTER_SERVER, 0);
  // Slots 1 to 4 hold sv_master2 to sv_master5, empty by default. Unlike sv_master1 they are
  // archived.
  for (int i = 1; i < 5; i++) sv_master[i] = Cvar_Get(va("sv_master%d", i + 1), "", CVF_ARCHIVED);
  sv_reconnectlimit = Cvar_Get("sv_reconnectlimit", "3", 0);
  sv_padPackets = Cvar_Get("sv_padPackets", "0", 0);
  sv_killserver = Cvar_Get("sv_killserver", "0", 0);
  sv_mapChecksum = Cvar_Get("sv_mapChecksum", "", CVF_READ_ONLY);
  Cvar_Get("g_reloading", "0", CVF_READ_ONLY);
  sv_lanForceRate = Cvar_Get("sv_lanForceRate", "1", CVF_ARCHIVED);
  sv_showAverageBPS = Cvar_Get("sv_showAverageBPS", "0", 0);
  sv_dl_maxRate = Cvar_Get("sv_dl_maxRate", "42000", CVF_ARCHIVED);
  sv_wwwDownload = Cvar_Get("sv_wwwDownload", "0", CVF_ARCHIVED);
  sv_wwwBaseURL = Cvar_Get("sv_wwwBaseURL", "", CVF_ARCHIVED);
  sv_wwwDlDisconnected = Cvar_Get("sv_wwwDlDisconnected", "0", CVF_ARCHIVED);
  sv_wwwFallbackURL = Cvar_Get("sv_wwwFallbackURL", "", CVF_ARCHIVED);
  sv_packetdelay = Cvar_Get("sv_packetdelay", "0", CVF_CHEAT_GUARDED);
  sv_fullmsg = Cvar_Get("sv_fullmsg", "Server is full.", CVF_ARCHIVED);

  // Means that there is no load estimate, the same value SV_UpdateLoad stores when the server is
  // not dedicated.
  svs.serverLoad = -1;

  Cmd_AddCommand("map", SV_Map_f);
  Cmd_SetCommandCompletionFunc("map", SV_CompleteMapName);
  Cmd_AddCommand("devmap", SV_Map_f);
  Cmd_SetCommandCompletionFunc("devmap", SV_CompleteMapName);
  if (com_sv_running->integer) SV_AddOperatorCommands();
}

void SV_Shutdown(const char *finalmsg) {
  // The pointer is tested too, since a shutdown can come before the setting is registered. When no
  // server is running the call does nothing.
  if (!com_sv_running || !com_sv_running->integer) return;

  Com_Printf("%s", Trans_Gettext("----- Server Shutdown -----\n"));
  NET_LeaveMulticast6();
  // Clients are told while their slots and channels still exist. During error handling this is
  // skipped.
  if (svs.clients && !com_errorEntered) SV_FinalCommand(va("print %s", Cmd_QuoteString(finalmsg)), brtrue);
  SV_RemoveOperatorCommands();
  // Must run before svs is zeroed, as the heartbeat code works from svs.time and
  // svs.nextHeartbeatTime.
  SV_MasterShutdown();
  SV_ShutdownGameProgs();

  SV_ClearServer();
  if (svs.clients) {
    // A slot can own memory, such as messages queued by SV_Netchan_Transmit, so slots are released
    // before the array that holds them.
    for (int i = 0; i < sv_maxclients->integer; i++) SV_FreeClient(&svs.clients[i]);
    free(svs.clients);
  }
  // Clears svs.initialized, without which the next SV_Startup would stop with a fatal error. It
  // also returns the clock to zero, which is what SV_Frame relies on when it restarts a server
  // whose time has run too high.
  memset(&svs, 0, sizeof(svs));
  svs.serverLoad = -1;
  Cvar_Set("sv_running", "0");
  Com_Printf("%s", "---------------------------\n");
  CL_Disconnect(brfalse);
}
