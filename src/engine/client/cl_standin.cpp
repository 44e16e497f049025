// cl_standin.cpp: STAND-IN for the parts of the client not built yet: the
// modules' mouse motion, the browser, downloads, voice and IRC. Each does what an empty client
// would: nothing to draw, nothing parsed, nothing to send. Each function
// leaves this file when its own part arrives.
#include "client.h"

// ---- mouse motion for the cgame module
void CL_CGameMouseEvent(int dx, int dy) {}

// ---- voice and the positional-audio link
void CL_CaptureVoip(void) {}
void CL_UpdateMumble(void) {}
void CL_VoipDisconnect(void) {}
void CL_WriteVoipPacket(msg_t *msg) {}

// ---- IRC
void CL_IRCInitiateShutdown(void) {}
void CL_IRCWaitShutdown(void) {}
