// standin_glsl.cpp: STAND-IN for the renderer's GLSL programs: starting and
// shutting them down builds and deletes nothing. Replaced by the program
// classes and their cache.
#include "tr_local.h"

void GLSL_InitGPUShaders(void) {}
void GLSL_ShutdownGPUShaders(void) {}
