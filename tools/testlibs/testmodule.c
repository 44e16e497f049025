/* testmodule.c: a tiny native game module for the tests of the library
 * loader and the module runtime. One source, built as several libraries:
 * TESTMOD_NO_DLLENTRY and TESTMOD_NO_VMMAIN leave an entry point out.
 * Owns the system-call pointer it is handed. Calls nothing but that pointer.
 *
 * vmMain commands:
 *   0      answers 0x4B525601 (a mark that this library answered)
 *   1      echo: answers argument word a0 (0..15) of the call
 *   2      calls system call 255 with a0, then 224 with a1; answers the
 *          sum of both results
 *   3      answers the sum of all sixteen argument words
 *   other  answers -1
 */
#include <stdint.h>

#define TESTMOD_MARK 0x4B525601
#define TESTMOD_ARGS 16

typedef intptr_t (*syscall_t)(intptr_t arg, ...);

static syscall_t syscalls;

#ifndef TESTMOD_NO_DLLENTRY
__attribute__((visibility("default"))) void dllEntry(syscall_t syscallptr) { syscalls = syscallptr; }
#endif

#ifndef TESTMOD_NO_VMMAIN
__attribute__((visibility("default"))) intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4,
                                                       int a5, int a6, int a7, int a8, int a9, int a10,
                                                       int a11, int a12, int a13, int a14, int a15) {
  int args[TESTMOD_ARGS] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15};
  int sum = 0;
  switch (command) {
  case 0:
    return TESTMOD_MARK;
  case 1:
    return (a0 >= 0 && a0 < TESTMOD_ARGS) ? args[a0] : -1;
  case 2:
    if (!syscalls) return -1;
    return syscalls(255, a0) + syscalls(224, a1);
  case 3:
    for (int i = 0; i < TESTMOD_ARGS; i++) sum += args[i];
    return sum;
  default:
    return -1;
  }
}
#endif

/* Keeps a library without either entry point from being empty. */
__attribute__((visibility("default"))) int testmodMark(void) { return syscalls ? 1 : 0; }
