// cl_standin.cpp: STAND-IN for the one part of the client not built yet: the
// cgame module's mouse motion. It does what an empty client would: nothing.
// It leaves this file when its own part arrives.
#include "client.h"

// ---- mouse motion for the cgame module
void CL_CGameMouseEvent(int dx, int dy) {}
