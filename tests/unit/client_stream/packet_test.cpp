// packet_test.cpp: the client's packets as a server receives them: written
// by CL_WritePacket onto a loopback channel, taken from the server's end of
// the loop, unscrambled by the shared rule and read field by field.
#include "../client_cmds/client_fixture.h"

#include "net_scramble.h"

#include <string>
#include <vector>

namespace {

// The values are the command bytes in the packet, so the order matters: a name moved or inserted
// would make Received misread what CL_WritePacket wrote.
enum { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF, clc_voip };

// The two secrets both ends share. SetUp gives them to the client and Received uses them to
// decode: the challenge goes into the scrambling key, the feed into the key of the user commands.
constexpr int kChallenge = 0x1357;
constexpr int kFeed = 0x2468;

// One decoded packet. moveOp stays -1 when the packet had no move, and each command is kept with
// its sequence number.
struct Packet {
  int serverId = 0, messageAck = 0, reliableAck = 0;
  std::vector<std::pair<int, std::string>> commands;
  int moveOp = -1, count = 0;
  std::vector<usercmd_t> moves;
  bool eof = false;
};

class PacketTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The variables, the channel code and the input commands are set up once for the process; the
    // channel ends and client fields below are set anew for each test.
    static bool once;
    if (!once) {
      once = true;
      com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
      com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
      com_cl_paused = Cvar_Get("cl_paused", "0", 0);
      com_sv_paused = Cvar_Get("sv_paused", "0", 0);
      Netchan_Init(77);
      Printed([] { CL_InitInput(); });
    }
    netadr_t loop;
    memset(&loop, 0, sizeof(loop));
    loop.type = NA_LOOPBACK;
    // Both ends use the loopback address and the same port number 77, so that the server's end
    // accepts what the client's end sends.
    Netchan_Setup(NS_CLIENT, &clc.netchan, loop, 77);
    Netchan_Setup(NS_SERVER, &server, loop, 77);
    clc.challenge = kChallenge;
    clc.checksumFeed = kFeed;
    cl.serverId = 555;
    cls.state = CA_ACTIVE;
    // Packets a previous test left in the loop would otherwise be the first that Received decodes.
    Drain();
  }

  void Drain() {
    static byte buf[MAX_MSGLEN];
    msg_t m;
    MSG_Init(&m, buf, sizeof(buf));
    netadr_t from;
    while (NET_GetLoopPacket(NS_SERVER, &from, &m)) {
    }
  }

  // Every packet the client sent since the last call, decoded as a server reads it.
  std::vector<Packet> Received() {
    std::vector<Packet> out;
    static byte buf[MAX_MSGLEN];
    msg_t m;
    MSG_Init(&m, buf, sizeof(buf));
    netadr_t from;
    while (NET_GetLoopPacket(NS_SERVER, &from, &m)) {
      // Packets the channel does not hand on as a finished message are skipped, so the list can be
      // shorter than the number of packets sent.
      if (!Netchan_Process(&server, &m)) continue;
      byte *payload = m.data + m.readcount;
      int size = m.cursize - m.readcount;
      int v[3];
      // v receives values from the head of the payload. Two of them go into the key with the
      // challenge, so they have to be taken before any byte is unscrambled.
      int start = NET_ScrambleStart(payload, size, 3, NET_SCRAMBLE_MIN_START_TO_SERVER, v);
      NET_ScrambleBytes(payload, size, start, v[0] ^ v[1] ^ kChallenge, "");
      // The channel header was read as plain bytes; from here on the fields are bit-packed.
      MSG_Bitstream(&m);
      Packet p;
      p.serverId = MSG_ReadLong(&m);
      p.messageAck = MSG_ReadLong(&m);
      p.reliableAck = MSG_ReadLong(&m);
      for (;;) {
        int op = MSG_ReadByte(&m);
        if (op == clc_clientCommand) {
          int seq = MSG_ReadLong(&m);
          p.commands.push_back({seq, MSG_ReadString(&m)});
        } else if (op == clc_move || op == clc_moveNoDelta) {
          p.moveOp = op;
          p.count = MSG_ReadByte(&m);
          // Has to be the key the client wrote with, built from the feed, the acknowledged message
          // and a command hash. With another key the moves would decode to wrong values.
          int key = kFeed ^ p.messageAck ^ Com_HashKey("", 32);
          usercmd_t from, to;
          // The first move is a delta against an all-zero command and each later one against the
          // move before it, hence the copy at the end of the loop.
          memset(&from, 0, sizeof(from));
          for (int i = 0; i < p.count; i++) {
            MSG_ReadDeltaUsercmdKey(&m, key, &from, &to);
            p.moves.push_back(to);
            from = to;
          }
        } else {
          // Any other byte ends the packet, but eof is set just for the proper end marker, so a
          // misread stream shows up as eof == false.
          p.eof = op == clc_EOF;
          break;
        }
      }
      out.push_back(p);
    }
    return out;
  }

  // Makes the next n user commands, with server times 100, 200, ...
  void MakeCommands(int n) {
    for (int i = 0; i < n; i++) {
      cl.cmdNumber++;
      usercmd_t *c = &cl.cmds[cl.cmdNumber & CMD_MASK];
      memset(c, 0, sizeof(*c));
      // The time follows the running command number, not i: two calls making 2 and then 1 commands
      // give 100, 200 and 300.
      c->serverTime = cl.cmdNumber * 100;
      c->forwardmove = (signed char)i;
    }
  }

  netchan_t server;
};

TEST_F(PacketTest, HeaderCommandsOldestFirstAndTheEnd) {
  clc.serverMessageSequence = 41;
  clc.serverCommandSequence = 0;
  CL_AddReliableCommand("first");
  CL_AddReliableCommand("second");
  CL_WritePacket();
  auto got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].serverId, 555);
  EXPECT_EQ(got[0].messageAck, 41);
  EXPECT_EQ(got[0].reliableAck, 0);
  EXPECT_EQ(got[0].commands, (std::vector<std::pair<int, std::string>>{{1, "first"}, {2, "second"}}));
  EXPECT_TRUE(got[0].eof);
  // acknowledged commands are not repeated
  clc.reliableAcknowledge = 1;
  CL_WritePacket();
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].commands, (std::vector<std::pair<int, std::string>>{{2, "second"}}));
}

TEST_F(PacketTest, MovesAreRepeatedInTheDuplicatePacketsAndDeltaNeedsTheSnapshot) {
  Cvar_Set("cl_packetdup", "1");
  clc.serverMessageSequence = 10;
  // A valid snapshot whose number equals the last server message lets the moves be sent as
  // clc_move, with that snapshot as the delta base.
  cl.snap.valid = brtrue;
  cl.snap.messageNum = 10;
  MakeCommands(2);
  CL_WritePacket();
  MakeCommands(1);
  CL_WritePacket();
  auto got = Received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].moveOp, clc_move);
  EXPECT_EQ(got[0].count, 2);
  // the second packet repeats the two of the first (one duplicate) and adds one
  EXPECT_EQ(got[1].count, 3);
  ASSERT_EQ(got[1].moves.size(), 3u);
  EXPECT_EQ(got[1].moves[0].serverTime, 100);
  EXPECT_EQ(got[1].moves[2].serverTime, 300);

  clc.serverMessageSequence = 11;  // a message newer than the snapshot: no delta base
  MakeCommands(1);
  CL_WritePacket();
  got = Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].moveOp, clc_moveNoDelta);
}

TEST_F(PacketTest, OutOfRangeSettingsAreCorrectedInThemselves) {
  struct {
    const char *var, *value, *expect;
  } cases[] = {
      {"cl_packetdup", "9", "5"},
      {"cl_packetdup", "-2", "0"},
      {"cl_maxpackets", "500", "125"},
      {"cl_maxpackets", "3", "15"},
  };
  netadr_t far;
  memset(&far, 0, sizeof(far));
  far.type = NA_IP;  // an internet address: the packet rate applies (no socket is open here)
  far.ip[0] = 198;
  far.ip[1] = 51;
  far.ip[2] = 100;
  far.ip[3] = 7;
  clc.netchan.remoteAddress = far;
  for (auto &c : cases) {
    Cvar_Set(c.var, c.value);
    // A second between cases is far more than the gap of about 67 ms that even the lowest rate of
    // 15 packets a second asks for.
    cls.realtime += 1000;
    CL_SendCmd();
    // Reads the variable itself: the limit has to be written back to the setting, not just applied
    // to a local copy.
    EXPECT_STREQ(Cvar_VariableString(c.var), c.expect) << c.var << " " << c.value;
  }
}

TEST_F(PacketTest, AFullCommandRingEndsTheConnection) {
  // Nothing is acknowledged in between, so all slots of the ring stay taken and the next command
  // has nowhere to go.
  for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) CL_AddReliableCommand("x");
  // Static, so that the lambda can use it without a capture and its value holds across the jump.
  static std::string error;
  error.clear();
  Printed([] {
    // Must be armed before the call: the drop error jumps back here with a nonzero result, and the
    // message is picked up on this second return.
    if (setjmp(abortframe)) {
      Com_ResetErrorRate();
      error = com_errorMessage;
      return;
    }
    CL_AddReliableCommand("one too many");
  });
  EXPECT_EQ(error, "Client command overflow");
}

}  // namespace
