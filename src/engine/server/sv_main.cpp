// sv_main.cpp: the server frame: whole game frames of 1000 / sv_fps ms,
// the per-frame upkeep of client slots (pings, time-outs), the load
// estimate and the packet entry point. Owns the frame's timing state.
// Main thread only. Game work runs only while a spawned map is up: a spawn
// cut short by an error leaves nothing for the frame to call into.
#include "server.h"

// ---- state
int sv_serverCodeDepth;
static int lastFrameEnd;      // Sys_Milliseconds at the end of the last server frame
static int frameStart;        // dedicated only: when this frame began

#define SV_LOAD_FRAMES 600    // frames summed into one load sample
#define SV_LOAD_SAMPLES 6
#define SV_STATS_FRAMES 100   // frames between latches of the status figures
#define SV_TIME_WRAP 0x70000000
#define SV_PING_MAX 999
#define SV_TIMEOUTS_TO_DROP 5 // consecutive timed-out frames tolerated

// ---- client upkeep

void SV_CalcPings(void) {
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state != CS_ACTIVE || !cl->gentity) {
      cl->ping = SV_PING_MAX;
      continue;
    }
    if (cl->gentity->r.svFlags & SVF_BOT_CLIENT) {
      cl->ping = 0;
      continue;
    }
    int total = 0, count = 0;
    for (int j = 0; j < PACKET_BACKUP; j++) {
      if (cl->frames[j].messageAcked <= 0) continue;
      total += cl->frames[j].messageAcked - cl->frames[j].messageSent;
      count++;
    }
    cl->ping = count ? total / count : SV_PING_MAX;
    if (cl->ping > SV_PING_MAX) cl->ping = SV_PING_MAX;
    SV_GameClientNum(i)->ping = cl->ping;
  }
}

void SV_CheckTimeouts(void) {
  int droppoint = svs.time - 1000 * sv_timeout->integer;
  int zombiepoint = svs.time - 1000 * sv_zombietime->integer;
  for (int i = 0; i < sv_maxclients->integer; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->lastPacketTime > svs.time) cl->lastPacketTime = svs.time;
    if (cl->state == CS_ZOMBIE && cl->lastPacketTime < zombiepoint) {
      Com_DPrintf(Trans_Gettext("Going from CS_ZOMBIE to CS_FREE for client %d\n"), i);
      cl->state = CS_FREE;
      continue;
    }
    if (cl->state >= CS_CONNECTED && cl->lastPacketTime < droppoint) {
      if (++cl->timeoutCount > SV_TIMEOUTS_TO_DROP) {
        SV_DropClient(cl, "timed out");
        cl->state = CS_FREE;
      }
    } else {
      cl->timeoutCount = 0;
    }
  }
}

// ---- pause

// Whether the frame stops for a paused local client: only while at most
// one human is connected.
static brboolean SV_CheckPaused(void) {
  if (!com_cl_paused->integer) return brfalse;
  int count = 0;
  for (int i = 0; i < sv_maxclients->integer; i++)
    if (svs.clients[i].state >= CS_CONNECTED && svs.clients[i].netchan.remoteAddress.type != NA_BOT) count++;
  if (count > 1) {
    if (com_sv_paused->integer) Cvar_Set("sv_paused", "0");
    return brfalse;
  }
  if (!com_sv_paused->integer) Cvar_Set("sv_paused", "1");
  return brtrue;
}

// ---- the frame

static void SV_UpdateInfoStrings(void) {
  if (cvar_modifiedFlags & CVF_SERVERINFO) {
    SV_SetConfigstring(CS_SERVERINFO, Cvar_InfoString(SV_SERVERINFO_FLAGS));
    cvar_modifiedFlags &= ~CVF_SERVERINFO;
  }
  if (cvar_modifiedFlags & CVF_SERVERINFO_NOUPDATE) {
    SV_SetConfigstringNoUpdate(CS_SERVERINFO, Cvar_InfoString(SV_SERVERINFO_FLAGS));
    cvar_modifiedFlags &= ~CVF_SERVERINFO_NOUPDATE;
  }
  if (cvar_modifiedFlags & CVF_SYSTEMINFO) {
    SV_SetConfigstring(CS_SYSTEMINFO, Cvar_InfoString_Big(CVF_SYSTEMINFO));
    cvar_modifiedFlags &= ~CVF_SYSTEMINFO;
  }
}

static void SV_UpdateLoad(int frameMsec) {
  if (!com_dedicated->integer) {
    svs.serverLoad = -1;
    return;
  }
  svs.totalFrameTime += Sys_Milliseconds() - frameStart;
  if (++svs.currentFrameIndex < SV_LOAD_FRAMES) return;
  svs.sampleTimes[svs.currentSampleIndex % SV_LOAD_SAMPLES] = svs.totalFrameTime / SV_LOAD_FRAMES;
  svs.currentSampleIndex++;
  if (svs.currentSampleIndex > SV_LOAD_SAMPLES) {
    int sum = 0;
    for (int i = 0; i < SV_LOAD_SAMPLES; i++) sum += svs.sampleTimes[i];
    svs.serverLoad = (int)((float)(sum / SV_LOAD_SAMPLES) / (float)frameMsec * 100.0f);
  }
  svs.totalFrameTime = 0;
  svs.currentFrameIndex = 0;
}

static void SV_UpdateStats(int activeMsec) {
  svs.stats.active += activeMsec / 1000.0;
  if (++svs.stats.count < SV_STATS_FRAMES) return;
  svs.stats.latched_active = svs.stats.active;
  svs.stats.latched_idle = svs.stats.idle;
  svs.stats.latched_packets = svs.stats.packets;
  svs.stats.active = 0;
  svs.stats.idle = 0;
  svs.stats.count = 0;
  svs.stats.packets = 0;
}

void SV_Frame(int msec) {
  int now = Sys_Milliseconds();
  if (lastFrameEnd) svs.stats.idle += (now - lastFrameEnd) / 1000.0;

  if (sv_killserver->integer) {
    SV_Shutdown("Server was killed.\n");
    Cvar_Set("sv_killserver", "0");
    lastFrameEnd = Sys_Milliseconds();
    return;
  }
  if (!com_sv_running->integer) {
    // A dedicated engine with no map waits for input rather than spinning.
    if (com_dedicated->integer) NET_Sleep(1);
    lastFrameEnd = Sys_Milliseconds();
    return;
  }
  if (SV_CheckPaused()) {
    lastFrameEnd = Sys_Milliseconds();
    return;
  }

  if (com_dedicated->integer) frameStart = now;
  int frameMsec = 1000 / SV_FrameRate();
  sv.timeResidual += msec;

  if (com_dedicated->integer && sv.timeResidual < frameMsec) {
    NET_Sleep(frameMsec - sv.timeResidual);
    lastFrameEnd = Sys_Milliseconds();
    return;
  }

  if (svs.time > SV_TIME_WRAP || svs.nextSnapshotEntities >= 0x7ffffffe - svs.numSnapshotEntities) {
    char mapname[MAX_BRPATH];
    Br_strncpyz(mapname, sv_mapname->string, sizeof(mapname));
    SV_Shutdown(svs.time > SV_TIME_WRAP ? "Restarting server due to time wrapping"
                                        : "Restarting server due to numSnapshotEntities wrapping");
    Cbuf_AddText(va("map %s\n", mapname));
    lastFrameEnd = Sys_Milliseconds();
    return;
  }

  // Nothing to run until a spawn has brought a map and its module all the way up.
  if (sv.state != SS_GAME || !gvm) {
    lastFrameEnd = Sys_Milliseconds();
    return;
  }

  sv_serverCodeDepth++;
  SV_UpdateInfoStrings();

  int startTime = com_speeds->integer ? Sys_Milliseconds() : 0;
  SV_CalcPings();

  while (sv.timeResidual >= frameMsec) {
    sv.timeResidual -= frameMsec;
    svs.time += frameMsec;
    VM_Call(gvm, GAME_RUN_FRAME, svs.time);
  }
  if (com_speeds->integer) time_game = Sys_Milliseconds() - startTime;

  SV_CheckTimeouts();
  SV_SendClientMessages();
  SV_MasterHeartbeat("Vexmarch-1");
  sv_serverCodeDepth--;

  SV_UpdateLoad(frameMsec);
  lastFrameEnd = Sys_Milliseconds();
  SV_UpdateStats(lastFrameEnd - now);
}
