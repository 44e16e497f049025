// channel_voice_test.cpp: client packets unscrambled by the channel before
// they are read, whatever their header holds, and the relay of voice
// packets: sizes, addressing, ignoring, and the relayed packet in the
// listener's next message.
#include "snapshot_fixture.h"

using session::ClientMessage;

namespace {

// Hand-built client messages are fed to the server and what comes out is checked. The scrambling
// test wraps each message in a Packet, keyed by one of the client's reliable commands, and runs it
// through SV_Netchan_Process and then SV_ExecuteClientMessage. The voice tests share four clients:
// Talk sends as client 0 and returns the queue lengths, which add up from call to call, so the
// table-driven tests call ClearQueues before each Talk. The last test sends a real snapshot and
// reads it back field by field, in the order it was written.
const float kRoom0X = -256, kZ = 48;

// A client packet as the client sends it: channel header (sequence, port),
// then the message scrambled after its header with the given reference.
struct Packet {
  byte buf[MAX_MSGLEN];
  msg_t msg;
  Packet(int sequence, int qport, const msg_t &m, int challenge, const char *reference) {
    int n = m.cursize;
    // Low byte first: sequence 1 becomes 1, 0, 0, 0. With the two port bytes the header takes 6,
    // so the message may be at most MAX_MSGLEN - 6 bytes long.
    buf[0] = (byte)sequence;
    buf[1] = (byte)(sequence >> 8);
    buf[2] = (byte)(sequence >> 16);
    buf[3] = (byte)(sequence >> 24);
    buf[4] = (byte)qport;
    buf[5] = (byte)(qport >> 8);
    memcpy(buf + 6, m.data, (size_t)n);
    int v[3];
    // Fills v from the message's own header and gives the offset where scrambling begins. It must
    // run before the bytes are changed, since the key mixes v[0] and v[1] with the challenge.
    int start = NET_ScrambleStart(buf + 6, n, NET_SCRAMBLE_HEADER_LONGS_TO_SERVER, NET_SCRAMBLE_MIN_START_TO_SERVER, v);
    NET_ScrambleBytes(buf + 6, n, start, v[0] ^ v[1] ^ challenge, reference);
    // msg points into this object's own buf, so a copied Packet would still read the original's
    // bytes. MSG_Init also resets the size, hence cursize is set after it.
    MSG_Init(&msg, buf, sizeof(buf));
    msg.cursize = n + 6;
  }
};

TEST_F(SnapshotTest, ClientPacketsAreUnscrambledBeforeTheyAreRead) {
  struct Case {
    const char *what;
    int serverId, messageAck, reliableSequence, reliableAck;
    bool rightKey;
    bool runs;
  } cases[] = {
      {"small header values", session::kServerId, 3, 5, 4, true, true},
      {"header bytes of 11-bit codes", (int)0xF7F7F7F7, 0x77F7F7F7, 0x77F7F7F7, 0x77F7F7F7, true, true},
      {"scrambled with another reference", session::kServerId, 3, 5, 4, false, false},
      {"an acknowledgement before the ring", session::kServerId, 3, 5, -100, true, false},
      {"an acknowledgement of a command never sent", session::kServerId, 3, 5, 6, true, false},
  };
  // Rises with each case, because a netchan discards a packet that is not newer than the last one
  // it took.
  int sequence = 1;
  for (const Case &c : cases) {
    client_t *cl = InWorld(1, kRoom0X, 0, kZ);
    sv.serverId = c.serverId;
    cl->reliableSequence = c.reliableSequence;
    // Leaves one command unacknowledged: with sequence 5 the client stands at 4, so 4 is a valid
    // acknowledgement and 6 lies beyond what was sent.
    cl->reliableAcknowledge = c.reliableSequence - 1;
    // Every slot gets its own text, so a key taken from the wrong slot cannot match by chance.
    for (int i = 0; i < MAX_RELIABLE_COMMANDS; i++) snprintf(cl->reliableCommands[i], MAX_STRING_CHARS, "cs %d x", i);
    cl->lastClientCommand = 0;
    // Cleared so that text left by an earlier case cannot pass for this one's command.
    cl->lastClientCommandString[0] = 0;
    ClientMessage m(c.serverId, c.messageAck, c.reliableAck);
    m.Command(1, "say scrambled").Eof();
    // The mask keeps the index inside the ring even for -100, so that packet is still properly
    // keyed and only its acknowledgement is wrong.
    const char *ref = cl->reliableCommands[c.reliableAck & (MAX_RELIABLE_COMMANDS - 1)];
    Packet p(sequence++, cl->netchan.brport, m.msg, cl->challenge, c.rightKey ? ref : "another reference");
    std::string err = DropError([&] {
      testing::internal::CaptureStdout();
      if (SV_Netchan_Process(cl, &p.msg)) SV_ExecuteClientMessage(cl, &p.msg);
      testing::internal::GetCapturedStdout();
    });
    EXPECT_EQ(err, "") << c.what;
    // The text lies past the start of scrambling: only the right key reads it back.
    EXPECT_EQ(std::string(cl->lastClientCommandString) == "say scrambled", c.runs) << c.what;
    sv.serverId = session::kServerId;
  }
}

// ---- voice

class VoiceTest : public SnapshotTest {
 protected:
  void SetUp() override {
    SnapshotTest::SetUp();
    // The clients stand at x -256, -216, -176 and -136, all in room 0.
    for (int i = 0; i < 4; i++) InWorld(i, kRoom0X + 40 * i, 0, kZ)->hasVoip = brtrue;
  }
  // Client 0 talks; answers how many packets each slot then has queued.
  std::vector<int> Talk(int size, uint64_t recipients, int flags) {
    ClientMessage m(session::kServerId, 0, 0);
    // 0xFFFF is announced with only 4 bytes behind it, while 1025 is sent in full.
    m.Voip(size, recipients, flags, size > 2048 ? 4 : size).Eof();  // a huge size: the message ends early
    testing::internal::CaptureStdout();
    std::string err = DropError([&] { m.RunOn(Client(0)); });
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "");
    std::vector<int> q;
    for (int i = 0; i < 4; i++) q.push_back(Client(i)->queuedVoipPackets);
    return q;
  }
  void ClearQueues() {
    for (int i = 0; i < 4; i++) {
      byte b[MAX_MSGLEN];
      msg_t m;
      MSG_Init(&m, b, sizeof(b));
      // The written message is thrown away; the reset below then drops whatever the write left
      // queued.
      SV_WriteVoipToClient(Client(i), &m);
      Client(i)->queuedVoipPackets = 0;
    }
  }
};

TEST_F(VoiceTest, PacketsReachWhomTheirFlagsAndRecipientsSay) {
  struct Case {
    const char *what;
    int size;
    // Bit n addresses slot n, so 1ull << 2 means client 2.
    uint64_t recipients;
    int flags;
    std::vector<int> queued;  // slots 0-3
    int flagsAt2;             // flags of what slot 2 got, -1 nothing
  } cases[] = {
      {"spatial, no recipients: everyone else", 10, 0, VOIP_SPATIAL, {0, 1, 1, 1}, VOIP_SPATIAL},
      {"not spatial, to 2: only 2", 10, 1ull << 2, 0, {0, 0, 1, 0}, VOIP_DIRECT},
      {"spatial and to 2", 10, 1ull << 2, VOIP_SPATIAL, {0, 1, 1, 1}, VOIP_SPATIAL | VOIP_DIRECT},
      {"the direct bit from the sender counts for nothing", 10, 0, VOIP_DIRECT, {0, 0, 0, 0}, -1},
      {"to itself only", 10, 1ull << 0, 0, {0, 0, 0, 0}, -1},
      {"1024 bytes: the largest relayed", 1024, 1ull << 2, 0, {0, 0, 1, 0}, VOIP_DIRECT},
      {"1025 bytes: consumed, not relayed", 1025, 1ull << 2, VOIP_SPATIAL, {0, 0, 0, 0}, -1},
      {"65535 bytes: large, not negative", 0xFFFF, 1ull << 2, VOIP_SPATIAL, {0, 0, 0, 0}, -1},
  };
  for (const Case &c : cases) {
    ClearQueues();
    EXPECT_EQ(Talk(c.size, c.recipients, c.flags), c.queued) << c.what;
    client_t *two = Client(2);
    if (c.flagsAt2 < 0) continue;
    ASSERT_EQ(two->queuedVoipPackets, 1) << c.what;
    // Read only once the count is known to be 1, so the index names the packet just relayed.
    const voipServerPacket_t *p = two->voipPacket[two->queuedVoipIndex];
    EXPECT_EQ(p->flags, c.flagsAt2) << c.what;
    EXPECT_EQ(p->len, c.size) << c.what;
    EXPECT_EQ(p->sender, 0) << c.what;
  }
}

TEST_F(VoiceTest, IgnoringAndMutingStopTheRelay) {
  struct Step {
    const char *command;  // run by client 2
    std::vector<int> queued;
  } steps[] = {
      {nullptr, {0, 1, 1, 1}},
      {"voip ignore 0", {0, 1, 0, 1}},
      {"voip ignore 1", {0, 1, 0, 1}},  // another sender: 0 still ignored
      {"voip unignore 0", {0, 1, 1, 1}},
      {"voip ignore x", {0, 1, 1, 1}},  // not a number
      {"voip muteall", {0, 1, 0, 1}},
      {"voip unmuteall", {0, 1, 1, 1}},
  };
  // Ignore and mute settings carry over from step to step, so the order matters: client 2 still
  // ignores 0 during "voip ignore 1" and hears it again only after the unignore.
  for (const Step &s : steps) {
    if (s.command) SV_ExecuteClientCommand(Client(2), s.command, brtrue, brfalse);
    ClearQueues();
    EXPECT_EQ(Talk(10, 0, VOIP_SPATIAL), s.queued) << (s.command ? s.command : "at first");
  }
  // Without sv_voip nothing is relayed.
  Cvar_Set("sv_voip", "0");
  ClearQueues();
  EXPECT_EQ(Talk(10, 0, VOIP_SPATIAL), (std::vector<int>{0, 0, 0, 0}));
}

TEST_F(VoiceTest, ARelayedPacketTravelsInTheListenersNextSnapshot) {
  // Addressed to slot 3 alone and not spatial, so the packet carries only the direct flag.
  Talk(6, 1ull << 3, 0);
  client_t *three = Client(3);
  ToLoopback(three);
  SV_SendClientSnapshot(three);
  EXPECT_EQ(three->queuedVoipPackets, 0);
  snap::Received r;
  ASSERT_TRUE(Receive(&r, three->challenge, three->lastClientCommandString));
  ASSERT_EQ(MSG_ReadByte(&r.msg), svc_snapshot);
  // The server time, delta frame and snapshot flags are read just to get past them.
  MSG_ReadLong(&r.msg);
  MSG_ReadByte(&r.msg);
  MSG_ReadByte(&r.msg);
  int areabytes = MSG_ReadByte(&r.msg);
  byte areabits[MAX_MAP_AREA_BYTES];
  MSG_ReadData(&r.msg, areabits, areabytes);
  // Zeroed states serve as the baseline for reading the deltas.
  playerState_t from{}, ps{};
  MSG_ReadDeltaPlayerstate(&r.msg, &from, &ps);
  for (int guard = 0; guard < MAX_GENTITIES; guard++) {
    int n = MSG_ReadBits(&r.msg, GENTITYNUM_BITS);
    // This number ends the entity list; the guard stops the loop if it never turns up.
    if (n == MAX_GENTITIES - 1) break;
    entityState_t a{}, b{};
    MSG_ReadDeltaEntity(&r.msg, &a, &b, n);
  }
  ASSERT_EQ(MSG_ReadByte(&r.msg), svc_voip);
  EXPECT_EQ(MSG_ReadShort(&r.msg), 0);  // sender
  EXPECT_EQ(MSG_ReadByte(&r.msg), 3);   // generation
  EXPECT_EQ(MSG_ReadLong(&r.msg), 77);  // sequence
  EXPECT_EQ(MSG_ReadByte(&r.msg), 2);   // frames
  EXPECT_EQ(MSG_ReadShort(&r.msg), 6);
  // The sender's flags were 0; the server added the direct bit because slot 3 was named.
  EXPECT_EQ(MSG_ReadBits(&r.msg, 2), VOIP_DIRECT);
  byte payload[6];
  MSG_ReadData(&r.msg, payload, 6);
  // The last of the six bytes, which shows the payload arrived whole.
  EXPECT_EQ(payload[5], 5);
  EXPECT_EQ(MSG_ReadByte(&r.msg), svc_EOF);
}

}  // namespace
