// sys_process.cpp: every way out of the process and what main needs on the
// way in: one exit sequence serves quit, fatal errors (with the crash log),
// signals, the version request and a too-old SDL; the signal handlers; the
// joining of program arguments into console lines; the platform's settings
// and print entry points.
// Owns the pending-signal flag, the console choice and the delayed start
// request. Signal handlers only record termination requests (fault signals
// shut down in the handler as a last resort); the rest runs on the main thread.
#include "brcommon.h"

#include <SDL/SDL.h>
#include <fcntl.h>
#include <libgen.h>
#include <signal.h>
#include <unistd.h>

// ---- limits

#define EXIT_CMDLINE_SIZE 1024
#define FAULT_SHUTDOWN_SECONDS 5   // a shutdown from a fault handler gets this long

// ---- state

brboolean stdinIsATTY;
char binaryPath[MAX_OSPATH];

brboolean nocurses;
static volatile sig_atomic_t pendingSignal;
static volatile sig_atomic_t signalcaught;
static char exit_cmdline[EXIT_CMDLINE_SIZE];
static char *exit_argument;  // points into exit_cmdline, after the program

static const char *buildDate(void) { return __DATE__; }

// ---- the exit sequence

void Sys_SetExitCommand(const char *program, const char *argument) {
  size_t pl = strlen(program), al = strlen(argument);
  if (pl + al + 2 > sizeof(exit_cmdline)) return;
  memcpy(exit_cmdline, program, pl + 1);
  exit_argument = exit_cmdline + pl + 1;
  memcpy(exit_argument, argument, al + 1);
}

static void Sys_PlatformExit(void) {}

void Sys_Exit(int status) {
  CON_Shutdown();
  SDL_Quit();
  Sys_PlatformExit();
  // Started without a shell and not waited for: the argument is one word whatever it holds.
  if (exit_cmdline[0]) Sys_DoStartProcess(exit_cmdline, exit_argument);
  exit(status);
}

void Sys_Quit(void) { Sys_Exit(0); }

// ---- fatal errors

static brboolean HaveDisplay(void) {
  const char *x = Sys_SavedEnv("DISPLAY"), *wayland = Sys_SavedEnv("WAYLAND_DISPLAY");
  return (x && x[0]) || (wayland && wayland[0]) ? brtrue : brfalse;
}

static void Sys_ErrorDialog(const char *text) {
  const char *home = Cvar_VariableString("fs_homepath");
  Sys_Print(va("%s\n", text));
  if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_WM_GrabInput(SDL_GRAB_OFF);

  char path[MAX_OSPATH];
  // Before the file system knows a home path, the crash log would land in the root directory.
  path[0] = 0;
  if (home[0]) Br_strncpyz(path, FS_BuildOSPath(home, FS_GetCurrentGameDir(), "crashlog.txt"), sizeof(path));

  // Without a display no dialog program can show anything; it would only
  // add its own complaint to the output.
  if (HaveDisplay() && Sys_Dialog(DT_ERROR, va("%s. See \"%s\" for details.", text, path), "Error") != DR_OK)
    Com_DPrintf("could not show the error dialog\n");

  if (!path[0]) return;
  if (FS_CreatePath(path)) {
    Com_Printf("ERROR: couldn't create path '%s' for crash log.\n", path);
    return;
  }
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0640);
  if (fd < 0) {
    Com_Printf("ERROR: couldn't open %s\n", "crashlog.txt");
    return;
  }
  char buf[1024];
  int n;
  while ((n = CON_LogRead(buf, sizeof(buf))) > 0) {
    if (write(fd, buf, (size_t)n) != n) {
      Com_Printf("ERROR: couldn't fully write to %s\n", "crashlog.txt");
      break;
    }
  }
  close(fd);
}

void Sys_Error(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  CON_LogWrite(text);
  CON_Print(text);
  CON_LogWrite("\n");
  CON_Print("\n");
  CL_Shutdown();
  Sys_ErrorDialog(text);
  Sys_Exit(3);
}

// ---- signals

static void WriteDoubleFault(int sig) {
  // Only async-signal-safe calls here: the process may be inside malloc.
  char msg[80];
  int n = snprintf(msg, sizeof(msg), "DOUBLE SIGNAL FAULT: Received signal %d, exiting...\n", sig);
  if (n > 0 && write(STDERR_FILENO, msg, (size_t)n) < 0) {
  }
}

static int SignalStatus(int sig) { return (sig == SIGINT || sig == SIGTERM) ? 1 : 2; }

static void AlarmExit(int) { _exit(2); }

static void Sys_SignalShutdown(int sig) {
  if (signalcaught) {
    WriteDoubleFault(sig);
  } else {
    signalcaught = 1;
    VM_Forced_Unload_Start();
    CL_Shutdown();
    SV_Shutdown(va("Received signal %d", sig));
    VM_Forced_Unload_Done();
  }
  Sys_Exit(SignalStatus(sig));
}

static brboolean IsTermination(int sig) {
  return (sig == SIGHUP || sig == SIGQUIT || sig == SIGTERM || sig == SIGINT) ? brtrue : brfalse;
}

static void Sys_SigHandler(int sig) {
  if (IsTermination(sig)) {
    if (!pendingSignal && !signalcaught) {
      pendingSignal = sig;
      return;
    }
    WriteDoubleFault(sig);
    _exit(SignalStatus(sig));
  }
  // A fault: the shutdown runs here as a last resort, but a fault inside the
  // allocator could hang it, so an alarm ends the process regardless.
  signal(SIGALRM, AlarmExit);
  alarm(FAULT_SHUTDOWN_SECONDS);
  Sys_SignalShutdown(sig);
}

void Sys_PlatformInit(void) {
  const int first[] = {SIGHUP, SIGQUIT, SIGTRAP, SIGABRT, SIGBUS};
  for (int sig : first) signal(sig, Sys_SigHandler);
  const char *term = getenv("TERM");
  stdinIsATTY = (isatty(STDIN_FILENO) && !(term && (!strcmp(term, "raw") || !strcmp(term, "dumb")))) ? brtrue
                                                                                                    : brfalse;
}

// ---- engine services

void Sys_Init(void) {
  Cmd_AddCommand("in_restart", Sys_In_Restart_f);
  Cvar_Set("arch", "linux i386");
  Cvar_Set("username", Sys_GetCurrentUser());
}

void Sys_Print(const char *text) {
  CON_LogWrite(text);
  CON_Print(text);
}

void Sys_Warn(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  CON_Print(va("Warning: %s", text));
}

char *Sys_ConsoleInput(void) { return CON_Input(); }

// ---- the command line

// A link handed over by the desktop is one argument; a separator inside it
// would start a console line of its own, so such a link is refused whole.
static brboolean LinkIsSafe(const char *arg) { return strpbrk(arg, "+\r\n") ? brfalse : brtrue; }

void Sys_BuildCommandLine(int argc, char **argv, char *out, int outSize) {
  out[0] = 0;
  for (int i = 1; i < argc; i++) {
    if (!strcmp(argv[i], "+nocurses")) {
      nocurses = brtrue;
      continue;
    }
    if (!Br_stricmpn(argv[i], "krv://", 6)) {
      if (!LinkIsSafe(argv[i])) {
        fprintf(stderr, "WARNING: ignoring link with a command separator: %s\n", argv[i]);
        continue;
      }
      if (Br_stricmpn(argv[i - 1], "+connect", 8)) Br_strcat(out, outSize, "+connect ");
    }
    Br_strcat(out, outSize, Cmd_QuoteString(argv[i]));
    Br_strcat(out, outSize, " ");
  }
}

void Sys_ParseArgs(int argc, char **argv) {
  if (argc == 2 && (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-v"))) {
    fprintf(stdout, "Korvath 0.6.0 client (%s)\n", buildDate());
    fflush(stdout);
    Sys_Exit(0);
  }
}

void Sys_InstallLateSignals(void) {
  const int later[] = {SIGILL, SIGFPE, SIGSEGV, SIGTERM, SIGINT};
  for (int sig : later) signal(sig, Sys_SigHandler);
}

void Sys_HandlePendingSignal(void) {
  if (pendingSignal) Sys_SignalShutdown(pendingSignal);
}
