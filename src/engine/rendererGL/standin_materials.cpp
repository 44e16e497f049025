// standin_materials.cpp: STAND-IN for the sky's texture coordinates.
// Replaced by the sky.
#include "tr_local.h"

void R_InitSkyTexCoords(float heightCloud) {}
