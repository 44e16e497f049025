// fuzz_module_wraps.h: for the fuzz targets that load modules: the engine's
// Com_Error and Hunk_Alloc, redirected here by the linker (--wrap, see the
// target's .cmake file), so that an error returns to the target's recovery
// point and each input's hunk blocks can be freed. One target includes it once.
#pragma once

#include <setjmp.h>
#include <stdlib.h>

#include <vector>

#include "brcommon.h"

static jmp_buf fuzzJump;
static std::vector<void *> fuzzBlocks;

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

static void FreeBlocks(void) {
  for (void *p : fuzzBlocks) free(p);
  fuzzBlocks.clear();
}
