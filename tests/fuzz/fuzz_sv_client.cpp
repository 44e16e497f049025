// fuzz_sv_client.cpp: hostile channel payloads handed to the server's
// reading of a client message (header, reliable commands, moves, voice,
// the binary tail, the pure check), for a slot connected, primed or in the
// world, with pure checking and flood control on or off. A client's bytes
// may never raise an error in the server, nor leave its slot's records
// outside their bounds. Owns four client slots, a stand-in game module that
// answers 0, and a file system over one folder with the client modules'
// pack, so that "cp" has something to check.
#include "fuzz_engine.h"
#include "server/server.h"
#include "../unit/server_session/session_slot.h"
#include "../../tools/zipwriter.h"

#include <setjmp.h>

#define FUZZ_SLOTS 4
#define FUZZ_SERVER_ID 0x12345

static sharedEntity_t ents[FUZZ_SLOTS];
static playerState_t players[FUZZ_SLOTS];
static vm_t game;

static intptr_t GameEntry(int cmd, ...) { return 0; }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  Com_InitZoneMemory();
  Cmd_Init();
  const std::string dir = FuzzMakeBase("svclient");
  if (!zipw::WritePack(dir + "/main/modules.pk3",
                       {zipw::File("vm/cgame.brvm", "cgame"), zipw::File("vm/ui.brvm", "ui")}))
    abort();
  Cvar_Set("fs_libpath", "");
  FS_InitFilesystem();

  com_dedicated = Cvar_Get("dedicated", "1", 0);
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_developer = Cvar_Get("developer", "0", 0);
  Netchan_Init(0x4321);
  SV_Init();
  Cvar_Set("sv_maxclients", "4");
  if (sv_maxclients->integer != FUZZ_SLOTS) abort();  // every loop over the slots reads it

  svs.clients = (client_t *)calloc(FUZZ_SLOTS, sizeof(client_t));
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString(i < 3 ? "\\x\\y" : "");
  sv.gentities = ents;
  sv.gentitySize = sizeof(sharedEntity_t);
  sv.num_entities = FUZZ_SLOTS;
  sv.gameClients = players;
  sv.gameClientSize = sizeof(playerState_t);
  sv.state = SS_GAME;
  sv.checksumFeed = 0x5a17c3e1;

  strcpy(game.name, "fuzzgame");
  game.entryPoint = GameEntry;
  gvm = &game;
  return 0;
}

static void ResetSlots(int setup, int reliableSequence) {
  static const clientState_t states[4] = {CS_CONNECTED, CS_PRIMED, CS_ACTIVE, CS_ACTIVE};
  for (int i = 0; i < FUZZ_SLOTS; i++) {
    client_t *cl = &svs.clients[i];
    SV_FreeClient(cl);
    memset(cl, 0, sizeof(*cl));
    ConnectTestSlot(cl, i, "fuzz");
    cl->state = states[i == 0 ? (setup & 3) : 2];
    cl->gentity = &ents[i];
    cl->hasVoip = (setup & 0x20) ? brtrue : brfalse;
    cl->reliableSequence = reliableSequence;
    cl->reliableAcknowledge = reliableSequence;
  }
  svs.clients[0].netchan.outgoingSequence = 1 + (reliableSequence & 63);
}

// Input: byte 0 the set-up (bits 0-1 the slot's state, bit 2 pure, bit 3
// flood control, bit 4 the map's id is 0 rather than a hard one, bit 5 voice
// on, bit 6 developer prints), byte 1 the server commands queued so far / 2,
// then the channel payload, read from its start.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > MAX_MSGLEN) return 0;
  const int setup = data[0];
  Cvar_Set("sv_pure", (setup & 4) ? "1" : "0");
  Cvar_Set("sv_floodProtect", (setup & 8) ? "1" : "0");
  Cvar_Set("developer", (setup & 0x40) ? "1" : "0");
  sv.serverId = sv.restartedServerId = sv.checksumFeedServerId = (setup & 0x10) ? 0 : FUZZ_SERVER_ID;
  ResetSlots(setup, data[1] * 2);
  svs.time = 100000;

  static byte buffer[MAX_MSGLEN];
  memcpy(buffer, data + 2, size - 2);
  msg_t msg;
  MSG_Init(&msg, buffer, sizeof(buffer));
  msg.cursize = (int)(size - 2);

  if (setjmp(abortframe)) __builtin_trap();  // a client's bytes raised an error
  client_t *cl = &svs.clients[0];
  SV_ExecuteClientMessage(cl, &msg);

  // The acknowledgement names a command that was queued; more than the ring
  // holds can be pending only for a slot its overflow dropped.
  if (cl->reliableAcknowledge < 0 || cl->reliableAcknowledge > cl->reliableSequence) __builtin_trap();
  if (cl->reliableSequence - cl->reliableAcknowledge > MAX_RELIABLE_COMMANDS && cl->state != CS_ZOMBIE)
    __builtin_trap();
  for (int i = 0; i < FUZZ_SLOTS; i++) {
    const client_t *c = &svs.clients[i];
    if (c->state < CS_FREE || c->state > CS_ACTIVE) __builtin_trap();
    if (c->queuedVoipPackets < 0 || c->queuedVoipPackets > MAX_VOIP_PACKETS) __builtin_trap();
    if (c->rate < 0 || c->snapshotMsec < 0) __builtin_trap();
  }
  return 0;
}
