// sys_host.h: the process entry points that the engine's main file gives the
// engine library, for programs that link the library without that file (the
// collision query tool, the collision tests, fuzz target and benchmark).
// Include it in exactly one source file of a program. Printing goes to
// standard output; a fatal error ends the process with status 3.
#pragma once

#include "brcommon.h"

void Sys_Print(const char *text) { fputs(text, stdout); }

void Sys_Warn(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vfprintf(stdout, format, ap);
  va_end(ap);
}

void Sys_Exit(int status) { exit(status); }
void Sys_Quit(void) { exit(0); }
void Sys_Init(void) {}
char *Sys_ConsoleInput(void) { return nullptr; }

void Sys_Error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  fputs("Sys_Error: ", stderr);
  vfprintf(stderr, format, ap);
  fputs("\n", stderr);
  va_end(ap);
  exit(3);
}
