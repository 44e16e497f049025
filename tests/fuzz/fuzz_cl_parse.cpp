// fuzz_cl_parse.cpp: hostile server messages handed to the client's reader
// (gamestate, system info, snapshots and their entity merge, server
// commands, download and voice commands), for a client connected, loading
// or in the game, with or without a previous snapshot to take deltas from.
// A server's bytes may end the connection with a drop error, never crash
// the client or leave its rings outside their bounds. The client is not
// "running" here, so a drop error leaves the records as the parser left them.
#include "fuzz_engine.h"
#include "client/client.h"

#include <setjmp.h>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  FuzzMakeBase("clparse");
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();
  com_dedicated = Cvar_Get("dedicated", "1", 0);  // the small hunk
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_developer = Cvar_Get("developer", "0", 0);
  Cvar_Set("com_hunkMegs", "1");
  Com_InitHunkMemory();
  Netchan_Init(0x4321);
  CL_InitSettings();
  return 0;
}

// Input: byte 0 the set-up (bits 0-1 the state: connected, loading, active,
// active; bits 2-3 cl_shownet; bit 4 keep the previous message's records;
// bit 5 developer prints), byte 1 the low bits of the message sequence, then
// the message after the channel header, read from its start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > MAX_MSGLEN) return 0;
  static const connstate_t states[4] = {CA_CONNECTED, CA_LOADING, CA_ACTIVE, CA_ACTIVE};
  const int setup = data[0];
  if (!(setup & 0x10)) {
    memset(&cl, 0, sizeof(cl));
    memset(&clc, 0, sizeof(clc));
  }
  cls.state = states[setup & 3];
  Cvar_Set("cl_shownet", va("%i", (setup >> 2) & 3));
  Cvar_Set("developer", (setup & 0x20) ? "1" : "0");
  clc.serverMessageSequence += 1 + data[1];

  static byte buffer[MAX_MSGLEN];
  memcpy(buffer, data + 2, size - 2);
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  msg.cursize = (int)(size - 2);

  if (setjmp(abortframe)) {
    Com_ResetErrorRate();  // a drop error is the expected end of a bad message
  } else {
    CL_ParseServerMessage(&msg);
  }

  if (cl.gameState.dataCount < 0 || cl.gameState.dataCount > MAX_GAMESTATE_CHARS) __builtin_trap();
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    if (cl.gameState.stringOffsets[i] < 0 || cl.gameState.stringOffsets[i] >= MAX_GAMESTATE_CHARS) __builtin_trap();
  if (cl.snap.valid && (cl.snap.numEntities < 0 || cl.snap.numEntities > MAX_PARSE_ENTITIES)) __builtin_trap();
  return 0;
}
