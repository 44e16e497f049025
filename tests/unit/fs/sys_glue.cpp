// sys_glue.cpp: the process-control services of the platform layer for the
// file system's test program (the real ones live beside the engine's main):
// printing goes to standard output, a fatal error prints its text and exits
// with status 3 as the engine does.
#include "br_test.h"

char binaryPath[MAX_OSPATH];

void Sys_Print(const char *text) { fputs(text, stdout); }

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
  fprintf(stderr, "%s\n", text);
  Sys_Exit(3);
}

void Sys_Warn(const char *format, ...) {}
void Sys_Init(void) {}
char *Sys_ConsoleInput(void) { return nullptr; }
