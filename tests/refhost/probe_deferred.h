// probe_deferred.h: the probe of the deferred path that the test build of
// the renderer library exports as R_ProbeDeferred: the G-buffer fill, both
// deferred light passes, and the compile macros each deferred program has
// switched on. Use with the stage-renderer probe (batch, material, view
// and images) and the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*geometricFill)(int stage, bool cmap2black);
  void (*lights)(void);          // RB_RenderInteractionsDeferred
  void (*shadowedLights)(void);  // RB_RenderInteractionsDeferredShadowMapped
  // the G-buffer fill's program beside a forward set (the registry's
  // shutdown releases it); nothing when it exists
  void (*addFillProgram)(void);
  // stand-in streaming buffers made the batch's own, and bound
  void (*bindStreams)(void);
  // the names of the macros switched on in a program object
  // ("geometricFill", "omni", "proj", "sun"), each followed by a space;
  // null for another name
  const char *(*macros)(const char *program);
  // "geometricFill", "omni", "proj" or "sun" for the permutation bound now, or null
  const char *(*boundProgram)(void);
} deferredProbe_t;

typedef const deferredProbe_t *(*R_ProbeDeferred_t)(void);
