// sys_unix.cpp: STAND-IN for the system services the core needs now: the
// clock, sleeping, the current directory, home path, user name and PID.
// Replaced by the full system services.
#include "brcommon.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static char cwdBuf[MAX_OSPATH];
static char homeBuf[MAX_OSPATH];

int Sys_Milliseconds(void) {
  static brboolean haveBase;
  static struct timespec base;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!haveBase) base = now, haveBase = brtrue;
  // Unsigned arithmetic wraps by definition: the clock is a wrapping 32-bit value.
  uint32_t ms = (uint32_t)(now.tv_sec - base.tv_sec) * 1000u + (uint32_t)(now.tv_nsec / 1000000) -
                (uint32_t)(base.tv_nsec / 1000000);
  return (int)ms;
}

void Sys_Sleep(int msec) {
  if (msec <= 0) return;
  usleep((useconds_t)msec * 1000);
}

const char *Sys_Cwd(void) {
  if (!getcwd(cwdBuf, sizeof(cwdBuf) - 1)) cwdBuf[0] = 0;
  return cwdBuf;
}

const char *Sys_DefaultInstallPath(void) { return Sys_Cwd(); }

const char *Sys_DefaultHomePath(void) {
  const char *home = getenv("HOME");
  if (!home || !*home) return "";
  Com_sprintf(homeBuf, sizeof(homeBuf), "%s/.Korvath", home);
  return homeBuf;
}

const char *Sys_GetCurrentUser(void) {
  struct passwd *p = getpwuid(getuid());
  return p ? p->pw_name : "player";
}

int Sys_PID(void) { return (int)getpid(); }

int Sys_Mkdir(const char *path) { return mkdir(path, 0750) == 0 || errno == EEXIST; }
