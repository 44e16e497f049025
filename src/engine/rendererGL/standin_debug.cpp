// standin_debug.cpp: STAND-IN for the debug drawing of a view: logs its name.
#include "tr_local.h"

void RB_RenderDebugUtils(void) { GLimp_LogComment("--- RB_RenderDebugUtils ---\n"); }
