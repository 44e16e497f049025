// server_fixture.h: the server's unit tests' bring-up: the core's tables, a
// small dedicated hunk and the server's settings, then for each test empty
// `sv`/`svs` records with four client slots and a small entity array.
#pragma once

#include "br_test.h"
#include "../memory/core_fixture.h"
#include "server/server.h"

#include <setjmp.h>
#include <unistd.h>

#include <string>
#include <vector>


inline void BringUp() {
  static bool up;
  if (up) return;
  up = true;
  BringUpCore();
  com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
  com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
  com_developer = Cvar_Get("developer", "0", 0);
  SV_Init();
}

// Answers the drop error `f` raised, or "" when it raised none.
template <typename F>
inline std::string DropError(F f) {
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();
    return com_errorMessage;
  }
  f();
  return "";
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BringUp();
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
      if (sv.configstrings[i]) Z_Free(sv.configstrings[i]);
    memset(&sv, 0, sizeof(sv));
    memset(&svs, 0, sizeof(svs));
    Cvar_Set("sv_maxclients", "4");
    svs.clients = (client_t *)calloc(4, sizeof(client_t));
    for (int i = 0; i < 4; i++) svs.clients[i].netchan.remoteAddress.type = NA_IP;  // people, not bots
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");
    sv.gentities = ents;
    sv.gentitySize = sizeof(sharedEntity_t);
    sv.num_entities = 4;
    sv.gameClients = players;
    sv.gameClientSize = sizeof(playerState_t);
    memset(ents, 0, sizeof(ents));
    memset(players, 0, sizeof(players));
  }
  void TearDown() override {
    free(svs.clients);
    svs.clients = nullptr;
  }
  // The reliable commands queued for a slot, oldest first.
  std::vector<std::string> Queued(int slot) {
    client_t *cl = &svs.clients[slot];
    std::vector<std::string> out;
    for (int i = cl->reliableAcknowledge + 1; i <= cl->reliableSequence; i++)
      out.push_back(cl->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    return out;
  }
  sharedEntity_t ents[4];
  playerState_t players[4];
};

