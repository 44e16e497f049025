// standin_world.cpp: STAND-IN for the world's static lights as the scene
// sees them: the world has none. Replaced by the part that owns them.
#include "tr_local.h"

int R_WorldStaticLights(trRefLight_t **lights) {
  *lights = nullptr;
  return 0;
}
