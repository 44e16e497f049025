// standin_w45p.cpp: STAND-IN for the world loader's world record: the
// curved-patch passes walk s_worldData, which the world loader owns and
// defines. Goes when the world loader lands.
#include "tr_local.h"

world_t s_worldData;
