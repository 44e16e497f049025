/* testmod.c: a native test module for the module runtime's tests: the same
 * small program as the tests' bytecode module, so the two paths can be
 * compared through VM_Call. Owns one pointer (the engine's system-call
 * entry). Built into several variants by macros: without dllEntry, without
 * vmMain, or skipping the version handshake. Test fixture only. */
#include <stdint.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef intptr_t (*syscall_t)(intptr_t arg, ...);
static syscall_t syscall_;

enum {
  CMD_INIT,      /* the version handshake */
  CMD_ARITH,     /* a0 + a1 * a2 - a3 / a4 */
  CMD_FIB,       /* fib(a0), recursively */
  CMD_PRINT,     /* TESTPRINTINT("value ", a0), answers a0 * 2 */
  CMD_OWNER,     /* owner call 256 (a0, a1), answers its result + 1 */
  CMD_SQRT,      /* TRAP_SQRT of the float bits a0, answers the bits */
  CMD_LASTARG,   /* answers a8, the ninth argument */
  CMD_MEMSET     /* TRAP_MEMSET(buffer, a1, a2) on a zeroed local buffer of 16: answers the sum of its 4 words */
};

#ifndef NO_DLLENTRY
EXPORT void dllEntry(syscall_t syscallptr) { syscall_ = syscallptr; }
#endif

__attribute__((unused)) static int Fib(int n) { return n < 2 ? n : Fib(n - 1) + Fib(n - 2); }

#ifndef NO_VMMAIN
EXPORT intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9,
                       int a10, int a11, int a12, int a13, int a14, int a15) {
  switch (command) {
  case CMD_INIT:
#ifndef NO_VERSION
    syscall_(255, 2, 0);
#endif
    return 0;
  case CMD_ARITH: return a0 + a1 * a2 - a3 / a4;
  case CMD_FIB: return Fib(a0);
  case CMD_PRINT: syscall_(224, (intptr_t) "value ", a0); return a0 * 2;
  case CMD_OWNER: return syscall_(256, a0, a1) + 1;
  case CMD_SQRT: return syscall_(10, a0);
  case CMD_LASTARG: return a8;
  case CMD_MEMSET: {
    uint32_t words[4], sum = 0;
    memset(words, 0, sizeof(words));
    syscall_(0, (intptr_t)words, a1, a2);
    for (int i = 0; i < 4; i++) sum += words[i];
    return (int32_t)sum;
  }
  }
  return -1;
}
#endif
