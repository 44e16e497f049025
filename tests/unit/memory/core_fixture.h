// core_fixture.h: brings up the parts of the core that memory and error
// tests stand on (variables, commands, a 4 MB hunk of a dedicated engine, on
// the zones test_main made) once per process, and catches drop errors.
#pragma once

#include "br_test.h"

#include <chrono>
#include <thread>

inline void BringUpCore(void) {
  static bool up;
  if (up) return;
  up = true;
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  Cvar_Set("com_hunkMegs", "4");
  Com_InitHunkMemory();
}

// Runs `fn` with the recovery point armed; answers whether a drop-kind error
// unwound out of it. Waits out the fast-error window afterwards so that a
// series of expected drops never becomes a fatal run.
inline bool RaisesDrop(void (*fn)(void)) {
  volatile bool dropped = false;
  if (setjmp(abortframe)) {
    dropped = true;
  } else {
    fn();
  }
  if (dropped) std::this_thread::sleep_for(std::chrono::milliseconds(ERROR_FAST_MSEC + 10));
  return dropped;
}

// The main zone emptied, so that block layouts can be predicted.
inline void ResetMainZone(void) { Z_ClearZone(mainzone, mainzone->size); }

inline memblock_t *BlockOf(void *p) { return (memblock_t *)((byte *)p - sizeof(memblock_t)); }
