// fuzz_vm.cpp: fuzzes the bytecode loader and the interpreter: each input is
// a module image, loaded through the same checks as a file and, when it
// loads, called with a few commands under an instruction budget. Errors
// land back here instead of in the frame loop, and the loader's hunk blocks
// are freed after every input. Owns only that per-input bookkeeping.
#include <setjmp.h>

#include <vector>

#include "brcommon.h"

// Inputs asking for bigger data segments are skipped: they only test the allocator.
#define FUZZ_MAX_SEGMENT (4 << 20)
#define FUZZ_BUDGET 20000

static jmp_buf fuzzJump;
static std::vector<void *> fuzzBlocks;

// The engine's Com_Error and Hunk_Alloc, redirected here by the linker.
[[noreturn]] void FuzzComError(int level, const char *fmt, ...) __asm__("__wrap__Z9Com_ErroriPKcz");
void FuzzComError(int level, const char *fmt, ...) {
  VM_ClearCallLevel();
  longjmp(fuzzJump, 1);
}

void *FuzzHunkAlloc(int size, ha_pref preference) __asm__("__wrap__Z10Hunk_Alloci7ha_pref");
void *FuzzHunkAlloc(int size, ha_pref preference) {
  void *p = calloc(1, (size_t)size);
  if (!p) abort();
  fuzzBlocks.push_back(p);
  return p;
}

// An owner that answers its own numbers and calls back into the module once.
static int fuzzNesting;
static intptr_t FuzzSyscalls(intptr_t *args) {
  if (args[0] == 256) return args[1] + args[2];
  if (args[0] == 257 && fuzzNesting < 2) {
    fuzzNesting++;
    intptr_t r = VM_Call(currentVM, (int)args[1], (int)args[2]);
    fuzzNesting--;
    return r;
  }
  FuzzComError(ERR_DROP, "Bad test system trap");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    started = true;
    Br_ftol = brftolsse;
    Br_VMftol = brvmftolsse;
  }
  vmHeader_t h;
  if (VM_ValidateHeader(data, (int)size, &h) == VMH_OK &&
      (int64_t)h.dataLength + h.litLength + h.bssLength > FUZZ_MAX_SEGMENT)
    return 0;

  vm_instructionBudget = FUZZ_BUDGET;
  static vm_t *volatile vm;
  static volatile int call;
  vm = nullptr;
  call = 0;
  int command;
  fuzzNesting = 0;
  if (setjmp(fuzzJump) == 0) vm = VM_CreateFromImage("cgame", data, (int)size, FuzzSyscalls);
  // Each command runs on whatever the previous ones left in the segment.
  while (vm && vm->name[0] && call < 3) {
    command = call;
    call = command + 1;
    if (setjmp(fuzzJump) == 0) VM_Call(vm, command, 1, 2, 3);
  }
  VM_Clear();
  for (void *p : fuzzBlocks) free(p);
  fuzzBlocks.clear();
  return 0;
}
