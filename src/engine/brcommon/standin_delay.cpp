// standin_delay.cpp: STAND-IN for delayed commands: nothing is ever delayed.
#include "brcommon.h"

void Cdelay_Frame(void) {}
