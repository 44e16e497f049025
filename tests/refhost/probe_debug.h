// probe_debug.h: the probe of the debug views that the test build of the
// renderer library exports as R_ProbeDebug. Use with the stage-renderer
// probe (records, images) and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*renderDebugUtils)(void);
  // fake streaming buffers bound as the batch's own
  void (*bindStreams)(void);
  // the program object's name of the permutation bound now ("generic",
  // "reflection"), or null
  const char *(*boundProgram)(void);
} debugProbe_t;

typedef const debugProbe_t *(*R_ProbeDebug_t)(void);
