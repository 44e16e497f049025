// cl_standin.cpp: STAND-IN for the parts of the client not built yet: the
// modules' mouse motion, the browser and downloads. Each does what an empty client
// would: nothing to draw, nothing parsed, nothing to send. Each function
// leaves this file when its own part arrives.
#include "client.h"

// ---- mouse motion for the modules
void CL_UIMouseEvent(int dx, int dy) {}
void CL_CGameMouseEvent(int dx, int dy) {}

// ---- browser
void CL_RequestMotd(void) {}
void CL_ServerInfoPacket(netadr_t from, msg_t *msg) {}
void CL_ServerStatusResponse(netadr_t from, msg_t *msg) {}
void CL_MotdPacket(netadr_t from, const char *info) {}
void CL_ServersResponsePacket(const netadr_t *from, msg_t *msg, brboolean extended) {}

