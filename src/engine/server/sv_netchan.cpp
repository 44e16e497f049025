// sv_netchan.cpp: the server's end of each client's network channel.
// Owns nothing beyond the slots' channels. Main thread only. Packets come
// from the network: the channel layer checks their header and fragments.
#include "server.h"

brboolean SV_Netchan_Process(client_t *client, msg_t *msg) { return Netchan_Process(&client->netchan, msg); }
