// sv_snapshot.cpp: messages from the server to its clients. Owns nothing
// yet. Main thread only. A slot is only ever filled by a bot so far (the
// handshake that admits network clients is not served), and bots get no
// network traffic, so there is nothing to build or send.
#include "server.h"

void SV_SendClientSnapshot(client_t *client) {}

void SV_SendClientMessages(void) {}
