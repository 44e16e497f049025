// probe_special.h: the probe of the special stage renderers that the test
// build of the renderer library exports as R_ProbeSpecial: the six
// renderers and the compile macros each of their programs has switched on.
// Use with the stage-renderer probe (batch, material, view and images) and
// the recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*skybox)(int stage);
  void (*reflection)(int stage);
  void (*heatHaze)(int stage);
  void (*fog)(void);
  void (*screen)(int stage);
  void (*portal)(int stage);
  // the names of the macros switched on in a program object ("generic",
  // "skybox", "reflection", "heatHaze", "fogBrenth3", "screen", "portal"),
  // each followed by a space; null for another name
  const char *(*macros)(const char *program);
  // the program object's name of the permutation bound now, or null
  const char *(*boundProgram)(void);
} specialProbe_t;

typedef const specialProbe_t *(*R_ProbeSpecial_t)(void);
