// common.h: start-up, the frame loop and the core's settings. The state
// named here is read by other subsystems; only common.cpp writes it.
#pragma once

#include "cvar.h"

#define BR_VERSION "Korvath 0.6.0"
#define BR_PLATFORM "i386"
#define MAX_CONSOLE_LINES 32

extern int com_frameTime;
extern int com_frameMsec;
extern int com_frameNumber;
extern brboolean com_fullyInitialized;
extern int time_game, time_frontend, time_backend;

extern cvar_t *com_dedicated;
extern cvar_t *com_developer;
extern cvar_t *com_speeds;
extern cvar_t *com_timescale;
extern cvar_t *com_fixedtime;
extern cvar_t *com_maxfps;
extern cvar_t *com_timedemo;
extern cvar_t *com_sv_running;
extern cvar_t *com_cl_running;
extern cvar_t *com_cl_paused; // "cl_paused", set by the client, read by the server frame
extern cvar_t *com_sv_paused;
extern cvar_t *com_journal;
extern cvar_t *com_logfile;
extern cvar_t *com_buildScript;
extern cvar_t *com_showtrace;
extern cvar_t *com_dropsim;
extern cvar_t *com_viewlog;
extern cvar_t *com_watchdog;
extern cvar_t *com_watchdog_cmd;
extern cvar_t *com_ansiColor;
extern cvar_t *com_unfocused;
extern cvar_t *com_minimized;
extern cvar_t *com_hunkused;
extern cvar_t *com_crashed;
extern cvar_t *com_ignorecrash;
extern cvar_t *com_pid;
extern cvar_t *com_pipefile;
extern cvar_t *com_recommendedSet;
extern cvar_t *com_abnormalExit;

void Com_Init(char *commandLine);
void Com_Frame(void);
void Com_Shutdown(brboolean badProfile);
void Com_Quit_f(void);
void Com_StartupVariable(const char *match);
brboolean Com_SafeMode(void);
brboolean Com_CheckProfile(const char *path);
brboolean Com_WriteProfile(const char *path);
void Com_WriteConfigToFile(const char *filename);
void Com_SetRecommended(void);

// ---- pure rules of the frame, exposed for tests
// The shortest frame in milliseconds for the current settings.
int Com_MinFrameMsec(brboolean dedicated, int maxfps, int timedemo);
// Scales and clamps one frame's measured msec. `hitch` receives the scaled
// msec when a dedicated frame was long enough to report, else 0.
int Com_ModifyMsec(int msec, int fixedtime, float timescale, brboolean dedicated, brboolean svRunning,
                   int *hitch);
// Splits the command line in place into console lines; answers their count.
int Com_SplitConsoleLines(char *commandLine, char **lines, int maxLines);

typedef enum { WD_IDLE, WD_STARTED, WD_WARN, WD_TRIGGER } watchdogAction_t;
typedef struct {
  int watchdogTime;  // clock value when the idle period began, 0 when none
  brboolean watchWarn;
} watchdogState_t;
// One frame of the idle-server watchdog; `now` is read twice by the frame,
// so callers pass the clock as a function.
watchdogAction_t Com_WatchdogStep(watchdogState_t *wd, int seconds, int (*clock)(void));
