// test_platform.cpp: the platform entry functions that the engine's main
// file holds, for a test program that brings the core up without that file:
// printing goes to standard output, a fatal error ends the process with
// status 3 as the engine's exit sequence does. Owns no state.
#include "br_test.h"

void Sys_Print(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

void Sys_Warn(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  Sys_Print(va("Warning: %s", text));
}

void Sys_Exit(int status) {
  fflush(stdout);
  exit(status);
}

void Sys_Quit(void) { Sys_Exit(0); }

void Sys_Error(const char *format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof(text), format, ap);
  va_end(ap);
  Sys_Print(text);
  Sys_Print("\n");
  Sys_Exit(3);
}

void Sys_Init(void) {}
char *Sys_ConsoleInput(void) { return nullptr; }
