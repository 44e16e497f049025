// cm_host.h: brings up the pieces of the core that the collision model
// stands on (variables, commands, zones, a hunk of a dedicated engine), for
// programs that link the engine library without its start-up: the query
// tool, the collision tests, the fuzz target and the benchmark. Once per
// process; owns nothing else.
#pragma once

#include "brcommon.h"

// withZones: false when the program made its zones already (the unit tests' main).
inline void CM_HostStart(brboolean withZones, int hunkMegs) {
  static brboolean up;
  if (up) return;
  up = brtrue;
  if (withZones) Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  if (withZones) Com_InitZoneMemory();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  Cvar_Set("com_hunkMegs", va("%i", hunkMegs));
  Com_InitHunkMemory();
}
