// sv_public.h: what the core calls in the server.
#pragma once

#include "br_types.h"
#include "net.h"

void SV_Init(void);
void SV_Frame(int msec);
void SV_Shutdown(const char *finalmsg);
void SV_ShutdownGameProgs(void);
int SV_GameCommand(void);

// The server's outgoing packet delay in milliseconds, read by the network
// layer for every packet sent from the server side; null before SV_Init.
extern struct cvar_s *sv_packetdelay;
// Above 0 while the server's own work runs (its frame, a spawn, a restart,
// a game console command): a drop error raised then ends the map, not only
// the engine frame. Com_Error sets it back to 0.
extern int sv_serverCodeDepth;
// Handles one packet addressed to the local server; only while sv_running.
void SV_PacketEvent(netadr_t from, msg_t *msg);

