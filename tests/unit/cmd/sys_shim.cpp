// sys_shim.cpp: the platform entry points the core prints, fails and exits
// through, which live beside main in the engine. Weak, so a shared test
// helper that provides them wins.
#include "br_test.h"

__attribute__((weak)) void Sys_Print(const char *text) {
  fputs(text, stdout);
  fflush(stdout);
}

__attribute__((weak)) void Sys_Error(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vprintf(format, ap);
  va_end(ap);
  printf("\n");
  fflush(stdout);
  exit(3);
}

__attribute__((weak)) void Sys_Exit(int status) { exit(status); }
__attribute__((weak)) void Sys_Quit(void) { exit(0); }
__attribute__((weak)) void Sys_Init(void) {}
__attribute__((weak)) char *Sys_ConsoleInput(void) { return nullptr; }
