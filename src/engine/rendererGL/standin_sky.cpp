// standin_sky.cpp: STAND-IN for the sky: the sky iterator logs its name, the
// cloud texture coordinates are not built.
#include "tr_local.h"

void Tess_StageIteratorSky(void) { GLimp_LogComment("--- Tess_StageIteratorSky ---\n"); }
void R_InitSkyTexCoords(float heightCloud) {}
