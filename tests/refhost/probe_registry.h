// probe_registry.h: the program-registry probe that the test build of the
// renderer library exports as R_ProbeRegistry: the start, shutdown and
// rebuild entries of the registry, which globals hold an object, and the
// GL program names those objects own. Test builds only.
#pragma once

#include "fake_engine.h"

#define PROBE_REGISTRY_GLOBALS 25  // program pointers of the registry

typedef struct {
  void (*init)(void);      // GLSL_InitGPUShaders
  void (*shutdown)(void);  // GLSL_ShutdownGPUShaders
  void (*follow)(void);    // GLSL_FollowDeferredShading
  // the global's name (registry order: deferred set before the forward
  // set), null past the end
  const char *(*globalName)(int index);
  // bit i set when global i holds an object
  unsigned (*present)(void);
  // the address held by global i (to see an object survive or be replaced)
  const void *(*object)(int index);
  // every non-zero GL program of every object, in registry order; answers
  // how many there are (at most max are stored)
  int (*programs)(unsigned *out, int max);
} registryProbe_t;

typedef const registryProbe_t *(*R_ProbeRegistry_t)(void);
