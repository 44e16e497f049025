// standin_net.cpp: STAND-IN for the network channel and sockets: no sockets, no delay queue.
#include "brcommon.h"

void Netchan_Init(int port) {}
void NET_FlushPacketQueue(void) {}
void NET_Init(void) {}
