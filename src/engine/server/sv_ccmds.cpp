// sv_ccmds.cpp: the server's operator commands: map and devmap (kept from
// start-up on), and those that exist only while a server runs: map_restart,
// killserver, heartbeat, status, serverinfo, systeminfo, dumpuser,
// fieldinfo and sectorlist. Owns no state. Main thread only. Arguments come
// from the console or a remote operator: names are bounded before use.
#include "server.h"

#define STATUS_NAME_WIDTH 16
#define STATUS_ADDRESS_WIDTH 22
// Caps the ping so that it fits the four characters of its "%4i" column.
#define STATUS_PING_MAX 9999

// Game states the restart moves between; their meaning is the game's.
#define GS_WARMUP 2
#define GS_3 3
#define GS_4 4
#define GS_5 5

// ---- map and devmap

void SV_Map_f(void) {
  const char *map = Cmd_Argv(1);
  // A missing name ends the command silently, before anything is changed.
  if (!map[0]) return;
  char expanded[MAX_BRPATH];
  Com_sprintf(expanded, sizeof(expanded), "maps/%s.bsp", map);
  // No buffer is passed, so the call serves only to test that the map exists; a mistyped name
  // leaves the running map untouched.
  if (FS_ReadFile(expanded, nullptr) == -1) {
    Com_Printf(Trans_Gettext("Can't find map %s\n"), expanded);
    return;
  }
  // Taken before the spawn for the same reason as the name: argument 0 may be gone afterwards.
  brboolean cheat = !Br_stricmp(Cmd_Argv(0), "devmap") ? brtrue : brfalse;
  // The name lives in the tokenizer, which the spawn's own commands reuse.
  char mapname[MAX_BRPATH];
  Br_strncpyz(mapname, map, sizeof(mapname));

  Cvar_Set("gamestate", "-1");
  SV_SpawnServer(mapname);
  Cvar_Set("sv_cheats", cheat ? "1" : "0");
}

// ---- map_restart

// The game-state transition of a restart: the new state, or -1 when the
// restart is refused. `oldState` is the setting, `newState` the argument.
int SV_RestartGameState(int oldState, int newState) {
  // A plain restart in state 3 asks for 0, which the rule two lines down would refuse; turned into
  // warmup it passes, so (3, 0) gives 2.
  if (oldState == GS_3 && newState == 0) newState = GS_WARMUP;
  // Repeating the current state is refused, except 0: (2, 2) gives -1, (0, 0) gives 0.
  if (oldState == newState && newState != 0) return -1;
  // States 3 and 4 can only go back to warmup: (4, 0) and (4, 3) both give -1.
  if (newState != GS_WARMUP && (oldState == GS_4 || oldState == GS_3)) return -1;
  // State 5 can go on to 4 or back to warmup, so a plain restart there, (5, 0), is refused.
  if (oldState == GS_5 && newState != GS_4 && newState != GS_WARMUP) return -1;
  // State 5 is never entered by a restart: (0, 5) gives 2.
  if (newState == GS_5) newState = GS_WARMUP;
  return newState;
}

// Restarts the game module in place and takes the connected clients through connect and begin
// again, without loading the map anew. Only a changed sv_maxclients leads to a full spawn.
void SV_MapRestart_f(void) {
  if (sv.serverId == com_frameTime) return;  // one restart per frame
  if (!com_sv_running->integer) {
    Com_Printf("%s", Trans_Gettext("Server is not running.\n"));
    return;
  }
  int delay = Cmd_Argc() > 1 ? atoi(Cmd_Argv(1)) : 0;
  // A missing or non-numeric argument counts as 0, the plain restart.
  int newState = Cmd_Argc() > 2 ? atoi(Cmd_Argv(2)) : 0;
  int state = SV_RestartGameState(Cvar_VariableIntegerValue("gamestate"), newState);
  // A negative argument that passes the rules also ends here, before the setting is written.
  if (state < 0) return;
  Cvar_Set("gamestate", va("%i", state));

  if (sv_maxclients->modified) {
    char mapname[MAX_BRPATH];
    Com_Printf("%s", Trans_Gettext("sv_maxclients variable change – restarting.\n"));
    Br_strncpyz(mapname, Cvar_VariableString("mapname"), sizeof(mapname));
    SV_SpawnServer(mapname);
    return;
  }
  if (!gvm) return;  // a spawn that did not finish left nothing to restart

  // Raised until the last line of the function. A return added in between would leave it raised
  // and sv_serverRestarting at "1".
  sv_serverCodeDepth++;
  svs.snapFlagServerBit ^= 4;
  // The new id makes messages the clients sent before the restart recognisable as outdated. It is
  // also what the check at the top compares with the frame time.
  sv.serverId = com_frameTime;
  Cvar_Set("sv_serverid", va("%i", sv.serverId));
  // Outside SS_GAME, client commands the engine does not know are not passed to the game.
  sv.state = SS_LOADING;
  sv.restarting = brtrue;
  Cvar_Set("sv_serverRestarting", "1");
  SV_RestartGameProgs();
  for (int i = 0; i < SV_FRAMES_AT_SPAWN; i++) {
    // The time advances after each call, so no two of these frames run at the same time.
    VM_Call(gvm, GAME_RUN_FRAME, svs.time);
    svs.time += SV_SETTLE_FRAME_MSEC;
  }
  sv.state = SS_GAME;
  sv.restarting = brfalse;

  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *client = &svs.clients[i];
    if (client->state < CS_CONNECTED) continue;
    // Queued before the game's connect call, so it precedes any command that call queues for the
    // client.
    SV_AddServerCommand(client, "map_restart\n");
    brboolean isBot = client->netchan.remoteAddress.type == NA_BOT ? brtrue : brfalse;
    // Null means accepted; otherwise the text is the reason given to the dropped client.
    const char *denied = SV_GameClientConnect(i, brfalse, isBot);
    if (denied) {
      SV_DropClient(client, denied);
      if (!isBot) Com_Printf(Trans_Gettext("SV_MapRestart_f(%d): dropped client %i – denied!\n"), delay, i);
      continue;
    }
    client->state = CS_ACTIVE;
    // Passing the client's own last command keeps its serverTime, so moves repeated from before
    // the restart are not run again.
    SV_ClientEnterWorld(client, &client->lastUsercmd);
  }

  // One more frame, now with the clients back in the world.
  VM_Call(gvm, GAME_RUN_FRAME, svs.time);
  svs.time += SV_SETTLE_FRAME_MSEC;
  Cvar_Set("sv_serverRestarting", "0");
  sv_serverCodeDepth--;
}

// ---- the other commands

static void SV_KillServer_f(void) { SV_Shutdown("killserver"); }

// A time far in the past makes the heartbeat due; dropping the last connected client sets the same
// value.
static void SV_Heartbeat_f(void) { svs.nextHeartbeatTime = -9999999; }

static void SV_Status_f(void) {
  if (!com_sv_running->integer) {
    Com_Printf("%s", Trans_Gettext("Server is not running.\n"));
    return;
  }
  double total = svs.stats.latched_active + svs.stats.latched_idle;
  // With 30 active and 70 idle this gives 30; the test avoids dividing by zero before any
  // statistics exist.
  int cpu = total > 0 ? (int)(100 * svs.stats.latched_active / total) : 0;
  Com_Printf(Trans_Gettext("cpu utilization  : %3i%%\n"), cpu);
  Com_Printf(Trans_Gettext("avg response time: %i ms\n"), (int)(svs.stats.latched_active * 10));
  Com_Printf(Trans_Gettext("map: %s\n"), sv_mapname->string);
  Com_Printf("%s", Trans_Gettext("num score ping name            lastmsg address               brport rate\n"));
  Com_Printf("%s", "--- ----- ---- --------------- ------- --------------------- ----- -----\n");
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    // State 0 is a free slot; zombies are still listed.
    if (!cl->state) continue;
    Com_Printf("%3i ", i);
    Com_Printf("%5i ", sv.gameClients ? SV_GameClientNum(i)->persistant[0] : 0);
    if (cl->state == CS_CONNECTED) Com_Printf("%s", "CNCT ");
    else if (cl->state == CS_ZOMBIE) Com_Printf("%s", "ZMBI ");
    else Com_Printf("%4i ", cl->ping < STATUS_PING_MAX ? cl->ping : STATUS_PING_MAX);
    Com_Printf("%s", cl->name);
    // Pads by hand: a name of 3 characters gets 13 spaces, one of 16 or more gets none.
    for (int l = (int)strlen(cl->name); l < STATUS_NAME_WIDTH; l++) Com_Printf(" ");
    Com_Printf("%7i ", svs.time - cl->lastPacketTime);
    const char *s = NET_AdrToString(cl->netchan.remoteAddress);
    Com_Printf("%s", s);
    for (int l = (int)strlen(s); l < STATUS_ADDRESS_WIDTH; l++) Com_Printf(" ");
    Com_Printf("%5i", cl->netchan.brport);
    Com_Printf(" %5i", cl->rate);
    Com_Printf("\n");
  }
  Com_Printf("\n");
}

static void SV_Serverinfo_f(void) {
  Com_Printf("%s", Trans_Gettext("Server info settings:\n"));
  Info_Print(Cvar_InfoString(SV_SERVERINFO_FLAGS));
}

static void SV_Systeminfo_f(void) {
  Com_Printf("%s", Trans_Gettext("System info settings:\n"));
  Info_Print(Cvar_InfoString_Big(CVF_SYSTEMINFO | CVF_SERVERINFO_NOUPDATE));
}

static void SV_DumpUser_f(void) {
  if (!com_sv_running->integer) {
    Com_Printf("%s", Trans_Gettext("Server is not running.\n"));
    return;
  }
  // A name with spaces must be quoted to count as one argument.
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("Usage: info <userid>\n"));
    return;
  }
  const char *wanted = Cmd_Argv(1);
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state < CS_CONNECTED) continue;
    char clean[MAX_NAME_LENGTH];
    Br_strncpyz(clean, cl->name, sizeof(clean));
    Br_CleanStr(clean);
    // Skipped only if both forms differ: "^1Ann" is found as "^1ann" or as "ann". The lowest
    // matching slot wins.
    if (Br_stricmp(cl->name, wanted) && Br_stricmp(clean, wanted)) continue;
    Com_Printf("%s", Trans_Gettext("userinfo\n"));
    Com_Printf("%s", "--------\n");
    Info_Print(cl->userinfo);
    return;
  }
  Com_Printf(Trans_Gettext("Player %s is not on the server\n"), wanted);
}

static void SV_FieldInfo_f(void) {
  MSG_PrioritiseEntitystateFields();
  MSG_PrioritisePlayerStateFields();
}

// ---- registration

static const struct {
  const char *name;
  xcommand_t function;
} svOperatorCommands[] = {
    {"map_restart", SV_MapRestart_f}, {"killserver", SV_KillServer_f}, {"heartbeat", SV_Heartbeat_f},
    {"status", SV_Status_f},          {"serverinfo", SV_Serverinfo_f}, {"systeminfo", SV_Systeminfo_f},
    {"dumpuser", SV_DumpUser_f},      {"fieldinfo", SV_FieldInfo_f},   {"sectorlist", SV_SectorList_f},
};

void SV_AddOperatorCommands(void) {
  // One name stands for the whole table, since its entries are added and removed together.
  if (Cmd_CommandExists("map_restart")) return;  // a later spawn while running
  for (const auto &c : svOperatorCommands) Cmd_AddCommand(c.name, c.function);
}

void SV_RemoveOperatorCommands(void) {
  for (const auto &c : svOperatorCommands) Cmd_RemoveCommand(c.name);
}
