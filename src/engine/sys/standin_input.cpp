// standin_input.cpp: STAND-IN for SDL input: there is no window to poll yet.
#include "brcommon.h"

void IN_Frame(void) {}
void Sys_In_Restart_f(void) {}
