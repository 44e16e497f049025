// session_slot.h: one client slot set up as connected, from a made-up
// address outside every local network, for the session tests and the
// client-message fuzz target. No socket is open there, so nothing that the
// server sends to such a slot leaves the process.
#pragma once

#include "server/server.h"

#include <stdio.h>

inline void ConnectTestSlot(client_t *cl, int i, const char *namePrefix) {
  netadr_t adr{};
  adr.type = NA_IP;
  adr.ip[0] = 198;
  adr.ip[1] = 51;
  adr.ip[2] = 100;
  adr.ip[3] = (byte)(10 + i);
  adr.port = (unsigned short)(27960 + i);
  Netchan_Setup(NS_SERVER, &cl->netchan, adr, 1000 + i);
  cl->netchan_end_queue = &cl->netchan_start_queue;
  cl->gamestateMessageNum = -1;
  snprintf(cl->name, sizeof(cl->name), "%s%d", namePrefix, i);
  snprintf(cl->userinfo, sizeof(cl->userinfo), "\\name\\%s%d", namePrefix, i);
}
