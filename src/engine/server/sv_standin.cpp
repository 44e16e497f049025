// sv_standin.cpp: STAND-IN for the server: it never runs; a dedicated
// engine waits in SV_Frame as the real one does when idle.
#include "brcommon.h"

cvar_t *sv_packetdelay;

void SV_Init(void) { sv_packetdelay = Cvar_Get("sv_packetdelay", "0", CVF_CHEAT_GUARDED); }

void SV_Frame(int msec) {
  if (com_dedicated && com_dedicated->integer) Sys_Sleep(1);
}

void SV_Shutdown(const char *finalmsg) {}
void SV_ShutdownGameProgs(void) {}
int SV_GameCommand(void) { return 0; }
void SV_PacketEvent(netadr_t from, msg_t *msg) {}
