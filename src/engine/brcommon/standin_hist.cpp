// standin_hist.cpp: STAND-IN for the console history: nothing is loaded.
#include "brcommon.h"

void Hist_Load(void) {}
