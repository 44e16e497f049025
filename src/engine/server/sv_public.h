// sv_public.h: what the core calls in the server.
#pragma once

#include "br_types.h"
#include "net.h"

void SV_Init(void);
void SV_Frame(int msec);
void SV_Shutdown(const char *finalmsg);
void SV_ShutdownGameProgs(void);
int SV_GameCommand(void);
// Handles one packet addressed to the local server; only while sv_running.
void SV_PacketEvent(netadr_t from, msg_t *msg);
