// sys_main.cpp: the process entry. main checks the SDL library, turns the
// arguments into console lines, starts the core, the network and a terminal
// console, installs the remaining signal handlers and then alternates input
// polling and engine frames for ever; the process ends only through the exit
// sequence (sys_process.cpp). Owns the command line given to the core.
#include "brcommon.h"

#include <SDL/SDL.h>
#include <libgen.h>

#define COMMAND_LINE_SIZE 1024
#define SDL_MIN_VERSION 1210  // 1.2.10 as major*1000 + minor*100 + patch

static char commandLine[COMMAND_LINE_SIZE];

int main(int argc, char **argv) {
  Sys_SaveEnvironment();  // before anything can change it ("setenv")
  memset(commandLine, 0, sizeof(commandLine));

  const SDL_version *ver = SDL_Linked_Version();
  if (ver->major * 1000 + ver->minor * 100 + ver->patch < SDL_MIN_VERSION) {
    Sys_Dialog(DT_ERROR,
               va("SDL version 1.2.10 or greater is required, but only version %d.%d.%d was found. "
                  "A newer SDL can be installed from your distribution's packages.",
                  ver->major, ver->minor, ver->patch),
               "SDL Library Too Old");
    Sys_Exit(1);
  }

  Sys_PlatformInit();
  Sys_Milliseconds();  // the first call fixes the clock's base
  Sys_ParseArgs(argc, argv);

  char prog[MAX_OSPATH];
  Br_strncpyz(prog, argv[0], sizeof(prog));
  Br_strncpyz(binaryPath, dirname(prog), sizeof(binaryPath));

  Sys_BuildCommandLine(argc, argv, commandLine, sizeof(commandLine));
  Com_Init(commandLine);
  NET_Init();

  if (nocurses) CON_Init_tty();
  else CON_Init();

  Sys_InstallLateSignals();

  for (;;) {
    Sys_HandlePendingSignal();
    IN_Frame();
    Com_Frame();
  }
}
