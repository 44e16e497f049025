// common.cpp: the spine of the executable: Com_Init brings every subsystem
// up in a fixed order from one command line, Com_Frame runs one frame (save
// changed settings, pump events, hold the frame rate, run commands, compute
// the frame time, drive server, client and the idle watchdog), and the
// orderly shutdown. Owns the console lines, the frame clock state, the
// watchdog, the profile lock bookkeeping, the command pipe and the core's
// settings. Main thread only.
#include "brcommon.h"

#include <limits.h>

// ---- limits

#define PIPE_READ_SIZE 1024   // one read of the command pipe, terminator included
#define PROFILE_PATH_SIZE 256 // lock-file bookkeeping
#define HITCH_MIN_MSEC 501    // a dedicated frame at least this long is reported
#define HITCH_MAX_MSEC 499999
#define MAX_FRAME_DEDICATED 5000
#define MAX_FRAME_LISTEN 200

// ---- state read by other subsystems

int com_frameTime;
cvar_t *com_cl_paused, *com_sv_paused;
int com_frameMsec;
int com_frameNumber;
brboolean com_fullyInitialized;
int time_game, time_frontend, time_backend;

cvar_t *com_dedicated, *com_developer, *com_speeds, *com_timescale, *com_fixedtime, *com_maxfps,
    *com_timedemo, *com_sv_running, *com_cl_running, *com_journal, *com_logfile, *com_buildScript,
    *com_showtrace, *com_dropsim, *com_viewlog, *com_watchdog, *com_watchdog_cmd, *com_ansiColor,
    *com_unfocused, *com_minimized, *com_hunkused, *com_crashed, *com_ignorecrash, *com_pid,
    *com_pipefile, *com_recommendedSet, *com_abnormalExit;

// ---- file-local state

static cvar_t *com_introplayed, *com_logosPlaying, *com_drawnotify;
static char *com_consoleLines[MAX_CONSOLE_LINES];
static int com_numConsoleLines;
static int lastTime;
static watchdogState_t watchdog;
static char last_fs_gamedir[PROFILE_PATH_SIZE];
static char last_profile_path[PROFILE_PATH_SIZE];
static fileHandle_t pipefile;

// ---- console lines and start-up variables

int Com_SplitConsoleLines(char *commandLine, char **lines, int maxLines) {
  int count = 1;
  lines[0] = commandLine;
  for (char *p = commandLine; *p && count < maxLines; p++) {
    if (*p == '+' || *p == '\n' || *p == '\r') {
      *p = 0;
      lines[count++] = p + 1;
    }
  }
  return count;
}

void Com_StartupVariable(const char *match) {
  for (int i = 0; i < com_numConsoleLines; i++) {
    Cmd_TokenizeString(com_consoleLines[i]);
    if (strcmp(Cmd_Argv(0), "set")) continue;
    const char *name = Cmd_Argv(1);
    if (match && strcmp(name, match)) continue;
    Cvar_Set(name, Cmd_Argv(2));
    cvar_t *v = Cvar_Get(name, "", 0);
    v->flags |= CVF_USER_MADE;
  }
}

static brboolean IsSafeModeLine(const char *line) {
  Cmd_TokenizeString(line);
  return (!Br_stricmp(Cmd_Argv(0), "safe") || !Br_stricmp(Cmd_Argv(0), "cvar_restart")) ? brtrue : brfalse;
}

brboolean Com_SafeMode(void) {
  for (int i = 0; i < com_numConsoleLines; i++) {
    if (IsSafeModeLine(com_consoleLines[i])) {
      com_consoleLines[i][0] = 0;
      return brtrue;
    }
  }
  return brfalse;
}

// Queues every remaining console line for the first frame.
static void AddStartupCommands(void) {
  for (int i = 0; i < com_numConsoleLines; i++) {
    if (!com_consoleLines[i] || !com_consoleLines[i][0]) continue;
    Cbuf_AddText(com_consoleLines[i]);
    Cbuf_AddText("\n");
  }
}

// ---- profiles

static void Com_TrackProfile(const char *path) {
  const char *gamedir = FS_GetCurrentGameDir();
  if (!strcmp(last_fs_gamedir, gamedir)) return;
  if (last_fs_gamedir[0] && last_profile_path[0]) {
    // The lock of the previous game directory is removed where it was written.
    char *old = FS_BuildOSPath(Cvar_VariableString("fs_homepath"), last_fs_gamedir, last_profile_path);
    FILE *f = fopen(old, "rb");
    if (f) {
      fclose(f);
      Com_Printf(Trans_Gettext("Com_TrackProfile: Deleting old pid file [%s] [%s]\n"), last_fs_gamedir,
                 last_profile_path);
      remove(old);
    }
  }
  Br_strncpyz(last_fs_gamedir, gamedir, sizeof(last_fs_gamedir));
  Br_strncpyz(last_profile_path, path, sizeof(last_profile_path));
}

brboolean Com_CheckProfile(const char *path) {
  if (com_ignorecrash->integer) return brtrue;
  void *buf;
  int len = FS_ReadFile(path, &buf);
  if (len < 0) {
    // Something in the lock's place that reads as no file (a folder, say) is a
    // lock that cannot be read: it goes, and the last run counts as unclean.
    if (FS_OSStatFile(FS_BuildOSPath(Cvar_VariableString("fs_homepath"), FS_GetCurrentGameDir(), path)) < 0)
      return brtrue;
    FS_Delete(path);
    return brfalse;
  }
  char text[32] = {0};
  memcpy(text, buf, (size_t)(len < 31 ? len : 31));
  FS_FreeFile(buf);
  return atoi(text) == com_pid->integer ? brtrue : brfalse;
}

brboolean Com_WriteProfile(const char *path) {
  if (FS_FileExists(path)) FS_Delete(path);
  fileHandle_t f = FS_FOpenFileWrite(path);
  if (!f) {
    Com_Printf(Trans_Gettext("Com_WriteProfile: Can't write %s.\n"), path);
    return brfalse;
  }
  FS_Printf(f, "%d", com_pid->integer);
  FS_FCloseFile(f);
  Com_TrackProfile(path);
  return brtrue;
}

static void Com_SelectProfile(void) {
  char p[MAX_CVAR_VALUE_STRING];
  Cvar_VariableStringBuffer("cl_profile", p, sizeof(p));
  if (!p[0]) {
    void *buf;
    int len = FS_ReadFile("profiles/defaultprofile.dat", &buf);
    if (len > 0) {
      char name[MAX_CVAR_VALUE_STRING];
      Br_strncpyz(name, (const char *)buf, sizeof(name));
      FS_FreeFile(buf);
      Br_CleanStr(name);
      Br_CleanDirName(name);
      Cvar_Set("cl_defaultProfile", name);
      Cvar_Set("cl_profile", name);
      Cvar_VariableStringBuffer("cl_defaultProfile", p, sizeof(p));
    }
  }
  if (!p[0]) {
    Cbuf_AddText(va("exec %s\n", "autogen.cfg"));
    Cbuf_AddText("exec autoexec.cfg\n");
    return;
  }
  const char *lock = va("profiles/%s/profile.pid", p);
  if (!Com_CheckProfile(lock)) {
    Com_Printf(Trans_Gettext("^3WARNING: profile.pid found for profile '%s' – system settings will revert to defaults\n"),
               p);
    Cbuf_AddText("set com_crashed 1\n");
    // The window code reads this to know the last run of the profile did not end cleanly.
    Cvar_Set("com_abnormalExit", "1");
  }
  if (!Com_WriteProfile(va("profiles/%s/profile.pid", p)))
    Com_Printf(Trans_Gettext("^3WARNING: couldn't write profiles/%s/profile.pid\n"), p);
  Cbuf_AddText(va("exec profiles/%s/%s\n", p, "autogen.cfg"));
  Cbuf_AddText(va("exec profiles/%s/autoexec.cfg\n", p));
}

// ---- configuration file

void Com_WriteConfigToFile(const char *filename) {
  fileHandle_t f = FS_FOpenFileWrite(filename);
  if (!f) {
    Com_Printf(Trans_Gettext("Couldn't write %s.\n"), filename);
    return;
  }
  FS_Printf(f, "// generated by Korvath, do not modify\n");
  Key_WriteBindings(f);
  Cvar_WriteVariables(f);
  FS_FCloseFile(f);
}

static void Com_WriteConfiguration(void) {
  if (!com_fullyInitialized || !(cvar_modifiedFlags & CVF_ARCHIVED)) return;
  cvar_modifiedFlags &= ~CVF_ARCHIVED;
  const char *profile = Cvar_VariableString("cl_profile");
  if (profile[0]) Com_WriteConfigToFile(va("profiles/%s/%s", profile, "autogen.cfg"));
  else Com_WriteConfigToFile("autogen.cfg");
}

static void Com_WriteConfig_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("Usage: writeconfig <filename>\n"));
    return;
  }
  char filename[MAX_BRPATH];
  Br_strncpyz(filename, Cmd_Argv(1), sizeof(filename));
  COM_DefaultExtension(filename, sizeof(filename), ".cfg");
  Com_Printf(Trans_Gettext("Writing %s.\n"), filename);
  Com_WriteConfigToFile(filename);
}

void Com_SetRecommended(void) {
  cvar_t *hq = Cvar_Get("r_highQualityVideo", "1", CVF_ARCHIVED);
  if (hq->integer) {
    Com_Printf("%s", Trans_Gettext("Found high quality video and slow CPU\n"));
    Cbuf_AddText("exec preset_fast.cfg\n");
    Cvar_Set("com_recommended", "2");
  } else {
    Com_Printf("%s", Trans_Gettext("Found low quality video and slow CPU\n"));
    Cbuf_AddText("exec preset_fastest.cfg\n");
    Cvar_Set("com_recommended", "3");
  }
}

// ---- developer and core commands

static void Com_Crash_f(void) {
  // A real memory-access fault, so that the fault-signal path runs; volatile
  // keeps the compiler from treating the write as impossible.
  volatile int *volatile nowhere = nullptr;
  *nowhere = 0x12345678;
  Sys_Exit(1);
}

static void Com_Freeze_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("freeze <seconds>\n"));
    return;
  }
  float s = (float)atof(Cmd_Argv(1));
  int start = Com_Milliseconds();
  while ((Com_Milliseconds() - start) * 0.001f <= s) {
  }
}

void Com_Quit_f(void) {
  if (com_errorEntered) Sys_Quit();
  // A setting archived in the frame that quits would otherwise be lost.
  Com_WriteConfiguration();
  VM_Forced_Unload_Start();
  SV_Shutdown("Server quit\n");
  CL_ShutdownCGame();
  CL_Shutdown();
  VM_Forced_Unload_Done();
  Com_Shutdown(brfalse);
  FS_Shutdown(brtrue);
  Sys_Quit();
}

// ---- start-up

// Settings whose values are secrets are shown masked wherever the engine
// echoes what it was given.
static void PrintCommandLineMasked(const char *commandLine) {
  char shown[MAX_STRING_CHARS * 2];
  Br_strncpyz(shown, commandLine, sizeof(shown));
  char *p = shown;
  while ((p = (char *)Br_stristr(p, "password")) != nullptr) {
    // Mask the value: the word after the variable name.
    char *q = p;
    while (*q && *q != ' ' && *q != '+') q++;
    while (*q == ' ') q++;
    if (*q == '"') q++;
    while (*q && *q != ' ' && *q != '+' && *q != '"') *q++ = '*';
    p = q;
  }
  Com_Printf("%s\n", shown);
}

void Com_Init(char *commandLine) {
  Com_Printf("%s %s %s\n", BR_VERSION, BR_PLATFORM, __DATE__);
  PrintCommandLineMasked(commandLine);

  if (setjmp(abortframe)) {
    if (com_errorMessage[0]) Sys_Print(va("%s\n", com_errorMessage));
    Sys_Error("Error during initialization");
  }

  Com_InitPushEvent();
  Com_InitSmallZoneMemory();
  Cvar_Init();

  if (Br_SelectConversions(Sys_GetProcessorFeatures()))
    Com_Printf("%s", Trans_Gettext("Have SSE support\n"));
  else
    Com_Printf("%s", Trans_Gettext("No SSE support on this machine\n"));

  com_numConsoleLines = Com_SplitConsoleLines(commandLine, com_consoleLines, MAX_CONSOLE_LINES);
  Cbuf_Init();
  Com_StartupVariable("com_zoneMegs");
  Com_InitZoneMemory();
  Cmd_Init();

  Com_StartupVariable(nullptr);
  Com_StartupVariable("developer");
  Com_StartupVariable("com_ignorecrash");

  com_ignorecrash = Cvar_Get("com_ignorecrash", "0", 0);
  com_crashed = Cvar_Get("com_crashed", "0", CVF_TRANSIENT);
  com_pid = Cvar_Get("com_pid", va("%d", Sys_PID()), CVF_READ_ONLY);
  com_abnormalExit = Cvar_Get("com_abnormalExit", "0", CVF_READ_ONLY);

  CL_InitKeyCommands();
  FS_InitFilesystem();
  Com_InitJournaling();
  Cbuf_AddText("exec default.cfg\n");

  if (!Com_SafeMode()) Com_SelectProfile();

  Cbuf_AddText("set com_crashed 0\n");
  Cbuf_Execute();
  Com_StartupVariable(nullptr);
  // The command line's sets apply again over the scripts': the game folder
  // settings must pass the same check as when the file system started.
  FS_CheckGameDirSettings();

  // Kept across cvar_restart, so that a restart never turns a server into a client.
  com_dedicated = Cvar_Get("dedicated", "0", CVF_LATCHED | CVF_KEEP_ON_RESTART);
  Cvar_CheckRange(com_dedicated, 0, 2, brtrue);

  Com_InitHunkMemory();
  Trans_Init();
  cvar_modifiedFlags &= ~CVF_ARCHIVED;

  com_maxfps = Cvar_Get("com_maxfps", "125", CVF_ARCHIVED);
  com_developer = Cvar_Get("developer", "0", CVF_TRANSIENT);
  com_logfile = Cvar_Get("logfile", "0", CVF_TRANSIENT);
  com_timescale = Cvar_Get("timescale", "1", CVF_CHEAT_GUARDED | CVF_SYSTEMINFO);
  com_fixedtime = Cvar_Get("fixedtime", "0", CVF_CHEAT_GUARDED);
  com_showtrace = Cvar_Get("com_showtrace", "0", CVF_CHEAT_GUARDED);
  com_dropsim = Cvar_Get("com_dropsim", "0", CVF_CHEAT_GUARDED);
  com_viewlog = Cvar_Get("viewlog", "0", CVF_CHEAT_GUARDED);
  com_speeds = Cvar_Get("com_speeds", "0", 0);
  com_timedemo = Cvar_Get("timedemo", "0", CVF_CHEAT_GUARDED);
  com_watchdog = Cvar_Get("com_watchdog", "60", CVF_ARCHIVED);
  com_watchdog_cmd = Cvar_Get("com_watchdog_cmd", "", CVF_ARCHIVED);
  com_cl_paused = Cvar_Get("cl_paused", "0", CVF_READ_ONLY);
  com_sv_paused = Cvar_Get("sv_paused", "0", CVF_READ_ONLY);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_buildScript = Cvar_Get("com_buildScript", "0", 0);
  com_drawnotify = Cvar_Get("con_drawnotify", "0", CVF_CHEAT_GUARDED);
  com_introplayed = Cvar_Get("com_introplayed", "0", CVF_ARCHIVED);
  com_ansiColor = Cvar_Get("com_ansiColor", "0", CVF_ARCHIVED);
  com_logosPlaying = Cvar_Get("com_logosPlaying", "0", CVF_READ_ONLY);
  com_recommendedSet = Cvar_Get("com_recommendedSet", "0", CVF_ARCHIVED);
  com_unfocused = Cvar_Get("com_unfocused", "0", CVF_READ_ONLY);
  com_minimized = Cvar_Get("com_minimized", "0", CVF_READ_ONLY);
  com_hunkused = Cvar_Get("com_hunkused", "0", 0);
  Com_ResetHunkUsed();

  if (com_dedicated->integer && !com_viewlog->integer) Cvar_Set("viewlog", "1");

  if (com_developer->integer) {
    Cmd_AddCommand("error", Com_Error_f);
    Cmd_AddCommand("crash", Com_Crash_f);
    Cmd_AddCommand("freeze", Com_Freeze_f);
  }
  Cmd_AddCommand("quit", Com_Quit_f);
  Cmd_AddCommand("changeVectors", MSG_ReportChangeVectors_f);
  Cmd_AddCommand("writeconfig", Com_WriteConfig_f);

  Cvar_Get("version", va("%s %s %s", BR_VERSION, BR_PLATFORM, __DATE__), CVF_READ_ONLY | CVF_SERVERINFO);

  Sys_Init();
  Netchan_Init(Com_Milliseconds() & 0xffff);
  VM_Init();
  SV_Init();
  Hist_Load();
  Crypto_Init();

  com_dedicated->modified = brfalse;
  if (!com_dedicated->integer) CL_Init();

  com_frameTime = Com_Milliseconds();
  AddStartupCommands();

  // Registered with the renderer's own default before the forced set, so
  // that the renderer's registration later agrees with it.
  Cvar_Get("r_uiFullScreen", "0", 0);
  Cvar_Set("r_uiFullScreen", "1");
  CL_StartHunkUsers();
  Cvar_Set("com_recommendedSet", "1");

  com_pipefile = Cvar_Get("com_pipefile", "pipe", CVF_ARCHIVED | CVF_LATCHED);
  if (com_pipefile->string[0]) pipefile = FS_FCreateOpenPipeFile(com_pipefile->string);

  // The first frame measures from here, not from the clock's start: start-up
  // is no frame time.
  lastTime = com_frameTime;
  com_fullyInitialized = brtrue;
  Com_Printf("%s", Trans_Gettext("--- Common Initialization Complete ---\n"));
}

// ---- the frame

int Com_MinFrameMsec(brboolean dedicated, int maxfps, int timedemo) {
  if (!dedicated && maxfps > 0 && !timedemo) return 1000 / maxfps;
  return 1;
}

int Com_ModifyMsec(int msec, int fixedtime, float timescale, brboolean dedicated, brboolean svRunning,
                   int *hitch) {
  *hitch = 0;
  if (fixedtime) msec = fixedtime;
  else if (timescale != 0.0f) {
    // The scale is a setting: a product past the int range (or not a number)
    // is kept in range before it becomes an int; the caps below apply as usual.
    float scaled = timescale * (float)msec;
    msec = scaled >= 2147483648.0f ? INT_MAX : scaled > -2147483648.0f ? (int)scaled : INT_MIN;
  }
  if (msec <= 0 && timescale != 0.0f) msec = 1;
  // A negative fixed time with the scale off must not run the server backwards.
  if (msec < 0) msec = 0;
  if (dedicated) {
    if (msec >= HITCH_MIN_MSEC && msec <= HITCH_MAX_MSEC) *hitch = msec;
    if (msec > MAX_FRAME_DEDICATED) msec = MAX_FRAME_DEDICATED;
  } else if (svRunning) {
    if (msec > MAX_FRAME_LISTEN) msec = MAX_FRAME_LISTEN;
  } else if (msec > MAX_FRAME_DEDICATED) {
    msec = MAX_FRAME_DEDICATED;
  }
  return msec;
}

watchdogAction_t Com_WatchdogStep(watchdogState_t *wd, int seconds, int (*clock)(void)) {
  if (!wd->watchdogTime) {
    wd->watchdogTime = clock();
    return WD_STARTED;
  }
  if (!wd->watchWarn && clock() - wd->watchdogTime >= seconds * 1000 - 3999) {
    wd->watchWarn = brtrue;
    return WD_WARN;
  }
  if (clock() - wd->watchdogTime > seconds * 1000) {
    wd->watchdogTime = 0;
    wd->watchWarn = brfalse;
    return WD_TRIGGER;
  }
  return WD_IDLE;
}

static void Com_Watchdog(void) {
  if (!com_dedicated->integer || com_sv_running->integer || !com_watchdog->integer) return;
  switch (Com_WatchdogStep(&watchdog, com_watchdog->integer, Sys_Milliseconds)) {
    case WD_WARN:
      Com_Printf("%s", Trans_Gettext("WARNING: watchdog will trigger in 4 seconds\n"));
      break;
    case WD_TRIGGER:
      Com_Printf("%s", Trans_Gettext("Idle Server with no map – triggering watchdog\n"));
      if (!com_watchdog_cmd->string[0]) Cbuf_AddText("quit\n");
      else Cbuf_AddText(va("%s\n", com_watchdog_cmd->string));
      break;
    default:
      break;
  }
}

static void Com_ReadPipe(void) {
  if (!pipefile) return;
  char buf[PIPE_READ_SIZE] = {0};
  int read = FS_Read(buf, sizeof(buf) - 1, pipefile);
  if (read > 0) Cbuf_ExecuteText(EXEC_APPEND, buf);
}

// The body of a frame, kept apart from the recovery point so that none of
// its locals live across the longjmp.
static __attribute__((noinline)) void Com_RunFrame(void) {
  int timeBeforeFirstEvents = 0, timeBeforeServer = 0, timeBeforeEvents = 0, timeBeforeClient = 0,
      timeAfter = 0;

  Com_WriteConfiguration();
  com_viewlog->modified = brfalse;

  if (com_speeds->integer) timeBeforeFirstEvents = Sys_Milliseconds();

  int minMsec = Com_MinFrameMsec(com_dedicated->integer ? brtrue : brfalse, com_maxfps->integer,
                                 com_timedemo->integer);
  int t = Com_EventLoop();
  com_frameTime = t;
  int msec;
  if (t < lastTime) {
    lastTime = t;  // the clock went back: one frame of no time
    msec = 0;
  } else {
    msec = t - lastTime;
  }
  while (msec < minMsec) {
    Sys_Sleep(minMsec - msec);
    t = Com_EventLoop();
    com_frameTime = t;
    msec = t - lastTime;
  }

  Cbuf_Execute();
  com_frameMsec = msec;
  lastTime = com_frameTime;

  int hitch;
  msec = Com_ModifyMsec(msec, com_fixedtime->integer, com_timescale->value, com_dedicated->integer ? brtrue : brfalse,
                        com_sv_running->integer ? brtrue : brfalse, &hitch);
  if (hitch) Com_Printf(Trans_Gettext("Hitch warning: %i msec frame time\n"), hitch);

  if (com_speeds->integer) timeBeforeServer = Sys_Milliseconds();
  SV_Frame(msec);

  if (com_dedicated->modified) {
    com_dedicated = Cvar_Get("dedicated", "0", 0);
    com_dedicated->modified = brfalse;
    if (com_dedicated->integer) CL_Shutdown();
    else CL_Init();
  }

  if (com_dedicated->integer) {
    if (com_speeds->integer) timeAfter = Sys_Milliseconds();
    // With no client the event and client marks equal the end, so the line adds up.
    timeBeforeEvents = timeBeforeClient = timeAfter;
  } else {
    if (com_speeds->integer) timeBeforeEvents = Sys_Milliseconds();
    Com_EventLoop();
    Cbuf_Execute();
    Cdelay_Frame();
    if (com_speeds->integer) timeBeforeClient = Sys_Milliseconds();
    CL_Frame(msec);
    if (com_speeds->integer) timeAfter = Sys_Milliseconds();
  }

  Com_Watchdog();

  if (com_speeds->integer) {
    int all = timeAfter - timeBeforeServer;
    int sv = timeBeforeEvents - timeBeforeServer - time_game;
    int ev = timeBeforeServer - timeBeforeFirstEvents;
    int cev = timeBeforeClient - timeBeforeEvents;
    int cl = timeAfter - time_frontend - time_backend - timeBeforeClient;
    Com_Printf("frame:%i all:%3i sv:%3i sev:%3i cev:%3i cl:%3i gm:%3i rf:%3i bk:%3i\n", com_frameNumber, all, sv, ev,
               cev, cl, time_game, time_frontend, time_backend);
  }

  if (com_showtrace->integer) {
    Com_Printf(Trans_Gettext("%4i traces  (%ib %ip %it) %4i points\n"), c_traces, c_brush_traces, c_patch_traces,
               c_trisoup_traces, c_pointcontents);
    c_traces = c_brush_traces = c_patch_traces = c_trisoup_traces = c_pointcontents = 0;
  }

  NET_FlushPacketQueue();
  Com_ReadPipe();
  com_frameNumber++;
}

void Com_Frame(void) {
  if (setjmp(abortframe)) return;  // an error ended this frame; the next one starts clean
  Com_RunFrame();
}

// ---- shutdown

void Com_Shutdown(brboolean badProfile) {
  const char *profile = com_fullyInitialized ? Cvar_VariableString("cl_profile") : "";
  if (profile[0] && !badProfile) {
    const char *lock = va("profiles/%s/profile.pid", profile);
    if (FS_FileExists(lock)) FS_Delete(lock);
  }
  Com_CloseLogFile();
  Com_CloseJournal();
  if (pipefile) {
    FS_FCloseFile(pipefile);
    pipefile = 0;
    FS_HomeRemove(com_pipefile->string);
  }
}
