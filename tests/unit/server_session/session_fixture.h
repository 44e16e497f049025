// session_fixture.h: the client session tests' bring-up on top of the server
// fixture: a map "up" (serverId, checksum feed, state SS_GAME) without a
// map, client slots with channels to made-up internet addresses, a stand-in
// game module that records every call the session makes into it, and a
// builder of client-to-server messages written with the engine's own
// message writers in the client's layout.
#pragma once

#include "../server/server_fixture.h"
#include "session_slot.h"

#include <stdarg.h>

#include <functional>
#include <string>
#include <vector>

namespace session {

constexpr int kServerId = 70000;
constexpr int kFeed = 0x5a17c3e1;

// One call into the game module as the session made it.
struct GameCall {
  int cmd;
  int client;
  std::string text;    // GAME_CLIENT_COMMAND: the command's first word; MESSAGERECEIVED: the bytes
  int serverTime = 0;  // GAME_CLIENT_THINK: the command being run
};

inline std::vector<GameCall> &Calls() {
  static std::vector<GameCall> calls;
  return calls;
}

inline intptr_t RecordingEntry(int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  int a0 = va_arg(ap, int), a1 = va_arg(ap, int), a2 = va_arg(ap, int);
  va_end(ap);
  GameCall call{cmd, a0, "", 0};
  if (cmd == GAME_CLIENT_COMMAND) call.text = Cmd_Argv(0);
  if (cmd == GAME_CLIENT_THINK) call.serverTime = svs.clients[a0].lastUsercmd.serverTime;
  if (cmd == GAME_MESSAGERECEIVED) call.text.assign((const char *)(intptr_t)a1, (size_t)a2);
  Calls().push_back(call);
  return 0;
}

// A native module as the runtime sees one: an entry point, no segment.
inline vm_t *RecordingModule() {
  static vm_t vm;
  strcpy(vm.name, "sessiongame");
  vm.entryPoint = RecordingEntry;
  vm.dataMask = 0;
  return &vm;
}

// A client-to-server message as the client lays it out after the channel
// header: header values, then whatever the test adds, all bit-packed.
class ClientMessage {
 public:
  ClientMessage(int serverId, int messageAck, int reliableAck) : messageAck_(messageAck), reliableAck_(reliableAck) {
    MSG_Init(&msg, buf, sizeof(buf));
    MSG_Bitstream(&msg);
    MSG_WriteLong(&msg, serverId);
    MSG_WriteLong(&msg, messageAck);
    MSG_WriteLong(&msg, reliableAck);
  }
  ClientMessage &Command(int seq, const char *text) {
    MSG_WriteByte(&msg, clc_clientCommand);
    MSG_WriteLong(&msg, seq);
    MSG_WriteString(&msg, text);
    return *this;
  }
  // The moves keyed as the client keys them, from what it last heard of `cl`;
  // `keyFlip` spoils the key.
  ClientMessage &Moves(const client_t *cl, const std::vector<usercmd_t> &cmds, bool delta = true, int count = -1,
                       int keyFlip = 0) {
    MSG_WriteByte(&msg, delta ? clc_move : clc_moveNoDelta);
    MSG_WriteByte(&msg, count < 0 ? (int)cmds.size() : count);
    int key = kFeed ^ messageAck_ ^ Com_HashKey(cl->reliableCommands[reliableAck_ & 255], 32);
    key ^= keyFlip;
    usercmd_t from{};
    for (const usercmd_t &to : cmds) {
      MSG_WriteDeltaUsercmdKey(&msg, key, &from, &to);
      from = to;
    }
    return *this;
  }
  ClientMessage &Voip(int size, uint64_t recipients, int flags, int payloadBytes = -1) {
    MSG_WriteByte(&msg, clc_voip);
    MSG_WriteByte(&msg, 3);      // generation
    MSG_WriteLong(&msg, 77);     // sequence
    MSG_WriteByte(&msg, 2);      // frames
    MSG_WriteData(&msg, &recipients, 8);
    MSG_WriteByte(&msg, flags);
    MSG_WriteShort(&msg, size);
    int n = payloadBytes < 0 ? size : payloadBytes;
    for (int i = 0; i < n; i++) MSG_WriteByte(&msg, i & 0xff);
    return *this;
  }
  ClientMessage &Byte(int c) {
    MSG_WriteByte(&msg, c);
    return *this;
  }
  ClientMessage &Eof() { return Byte(clc_EOF); }
  // The game's own bytes, unpacked, after the end marker.
  ClientMessage &Tail(const std::string &bytes) {
    MSG_Uncompressed(&msg);
    MSG_WriteData(&msg, bytes.data(), (int)bytes.size());
    return *this;
  }
  void RunOn(client_t *cl) {
    EXPECT_FALSE(msg.overflowed);
    MSG_BeginReading(&msg);
    SV_ExecuteClientMessage(cl, &msg);
  }

  msg_t msg;

 private:
  byte buf[MAX_MSGLEN];
  int messageAck_, reliableAck_;
};

inline usercmd_t Cmd(int serverTime, int forward = 0) {
  usercmd_t c{};
  c.serverTime = serverTime;
  c.forwardmove = (signed char)forward;
  c.angles[1] = 0x1234;
  return c;
}

} // namespace session

class SessionTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Netchan_Init(0x4321);
    sv.state = SS_GAME;
    sv.serverId = sv.restartedServerId = sv.checksumFeedServerId = session::kServerId;
    sv.checksumFeed = session::kFeed;
    svs.time = 100000;
    for (int i = 0; i < 4; i++) {
      ConnectTestSlot(&svs.clients[i], i, "player");
    }
    Cvar_Set("sv_pure", "0");
    Cvar_Set("sv_floodProtect", "1");
    Cvar_Set("cl_running", "0");
    Cvar_Set("developer", "0");
    Cvar_Set("sv_fps", "20");
    session::Calls().clear();
    gvm = session::RecordingModule();
  }
  void TearDown() override {
    for (int i = 0; i < 4; i++) SV_FreeClient(&svs.clients[i]);
    gvm = nullptr;
    Cvar_Set("sv_pure", "0");
    Cvar_Set("developer", "0");
    ServerTest::TearDown();
  }
  client_t *Client(int i) { return &svs.clients[i]; }
  // A slot in the world, its messages acknowledged up to now.
  client_t *Active(int i) {
    client_t *cl = Client(i);
    cl->state = CS_ACTIVE;
    cl->gentity = &ents[i];
    return cl;
  }
  // Runs a message with stdout captured; answers the output, and checks
  // that it raised no drop error: a client's bytes never may.
  std::string Run(session::ClientMessage &m, client_t *cl) {
    testing::internal::CaptureStdout();
    std::string err = DropError([&] { m.RunOn(cl); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "") << out;
    return out;
  }
  std::vector<session::GameCall> CallsOf(int cmd) {
    std::vector<session::GameCall> out;
    for (auto &c : session::Calls())
      if (c.cmd == cmd) out.push_back(c);
    return out;
  }
};
