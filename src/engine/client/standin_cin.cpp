// standin_cin.cpp: STAND-IN for the cinematics: none can be open yet, so
// closing them all has nothing to do. Replaced by the real cinematics.
#include "brcommon.h"

void CIN_CloseAllVideos(void) {}
