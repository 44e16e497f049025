// snapshot_send_test.cpp: what the server sends and when: the snapshot's
// layout read back from the loopback as a client reads it (unscrambled,
// delta bases, the entity merge), the idle message of clients not in the
// world, the rate schedule, and the queue of messages that wait for an
// earlier one still leaving in fragments.
#include "snapshot_fixture.h"

namespace {

// Viewers stand here, and the cubes that must show up differ only in y, so visibility between
// rooms plays no part in the expected lists.
const float kRoom0X = -256, kZ = 48;

// A snapshot as a client reads it after the message's opening.
struct Snapshot {
  int serverTime = 0, delta = -1, flags = 0, areabytes = 0;
  playerState_t ps{};
  // Filled from a set, so the numbers are ascending and unique, and tests can compare them with a
  // literal vector.
  std::vector<int> entities;  // present after the merge
  std::vector<int> removed;
  int after = -1;             // the command byte after the entity list
};

// Decodes in wire order, since each read depends on the bits before it. The base supplies the
// player state and, if the message names a delta, the starting entity set. A delta of 0 means a
// full snapshot, so the base's entities are ignored. Each entity is decoded against a zeroed
// state, so only its number and its removal mean anything here, not its other fields.
Snapshot ReadSnapshot(msg_t *m, const Snapshot *base = nullptr) {
  Snapshot s;
  EXPECT_EQ(MSG_ReadByte(m), svc_snapshot);
  s.serverTime = MSG_ReadLong(m);
  s.delta = MSG_ReadByte(m);
  s.flags = MSG_ReadByte(m);
  s.areabytes = MSG_ReadByte(m);
  byte areabits[MAX_MAP_AREA_BYTES];
  MSG_ReadData(m, areabits, s.areabytes);
  playerState_t from{};
  if (base) from = base->ps;
  MSG_ReadDeltaPlayerstate(m, &from, &s.ps);
  std::set<int> present;
  if (base && s.delta) present.insert(base->entities.begin(), base->entities.end());
  // Number MAX_GENTITIES - 1 ends the list. The guard and the check against cursize stop the loop
  // when a damaged message never delivers that number.
  for (int guard = 0; guard < MAX_GENTITIES + 1; guard++) {
    int n = MSG_ReadBits(m, GENTITYNUM_BITS);
    if (n == MAX_GENTITIES - 1 || m->readcount > m->cursize) break;
    entityState_t fromState{}, to{};
    MSG_ReadDeltaEntity(m, &fromState, &to, n);
    // A removal is decoded as the same reserved number in `to`, so the entity concerned is known
    // only from `n`.
    if (to.number == MAX_GENTITIES - 1) {
      present.erase(n);
      s.removed.push_back(n);
    } else {
      present.insert(n);
    }
  }
  s.entities.assign(present.begin(), present.end());
  // Finding svc_EOF here shows that the reader consumed exactly the bits the server wrote for the
  // entity list. One field too many or too few would shift this byte.
  s.after = MSG_ReadByte(m);
  return s;
}

TEST_F(SnapshotTest, ASnapshotReadsBackUnscrambledWithoutTheClientsOwnEntity) {
  CM_AdjustAreaPortalState(0, 1, brtrue);
  client_t *cl = InWorld(0, kRoom0X, 0, kZ);
  ToLoopback(cl);
  snap::Cube(20, kRoom0X, 64, kZ);
  snap::Cube(21, kRoom0X, -64, kZ);
  cl->lastClientCommand = 3;
  // The reference text holds a percent sign and a byte above 127 on purpose: sender and reader
  // must treat such characters alike or the message does not unscramble.
  Br_strncpyz(cl->lastClientCommandString, "say %scrambled\xe9 text", sizeof(cl->lastClientCommandString));
  SV_AddServerCommand(cl, "print \"hello\"");
  SV_SendClientSnapshot(cl);

  snap::Received r;
  ASSERT_TRUE(Receive(&r, cl->challenge, cl->lastClientCommandString));
  EXPECT_EQ(r.lastClientCommand, 3);
  ASSERT_EQ(r.commands.size(), 1u);
  EXPECT_EQ(r.commands[0], "print \"hello\"");
  Snapshot s = ReadSnapshot(&r.msg);
  EXPECT_EQ(s.serverTime, svs.time);
  EXPECT_EQ(s.delta, 0);
  EXPECT_EQ(s.flags, 4);  // the spawn bit only: active, not rate delayed
  // Entity 0 was linked by InWorld at the viewer's own position, yet it is absent, because the
  // client learns about itself from the player state.
  EXPECT_EQ(s.entities, (std::vector<int>{20, 21}));
  EXPECT_EQ(s.ps.origin[0], kRoom0X);
  EXPECT_EQ(s.after, svc_EOF);
  EXPECT_LE(r.msg.readcount, r.msg.cursize);
  // Recorded under the sequence it went out with.
  EXPECT_EQ(cl->frames[r.sequence & PACKET_MASK].messageSent, svs.time);
  EXPECT_EQ(cl->frames[r.sequence & PACKET_MASK].messageAcked, -1);
  // The received size includes the four bytes of sequence number in front of the payload, and the
  // recorded size does not.
  EXPECT_EQ(cl->frames[r.sequence & PACKET_MASK].messageSize, r.msg.cursize - 4);

  // Read with the wrong reference the message is garbage.
  SV_SendClientSnapshot(cl);
  snap::Received wrong;
  ASSERT_TRUE(Receive(&wrong, cl->challenge, "xyz"));
  // Both the command byte and the time must match before this counts as readable, since a single
  // garbled byte could equal svc_snapshot by chance.
  EXPECT_NE(MSG_ReadByte(&wrong.msg) == svc_snapshot && MSG_ReadLong(&wrong.msg) == svs.time, true);
}

// Each case asks for a delta against a certain earlier message. A usable base gives its distance
// in the delta byte, and an unusable one gives 0 and a full snapshot, never a failed send. The
// limit lies between 28 and 29 messages back.
TEST_F(SnapshotTest, DeltaBasesAreOnlyRecentFramesStillHeld) {
  client_t *cl = InWorld(0, kRoom0X, 0, kZ);
  ToLoopback(cl);
  snap::Cube(20, kRoom0X, 64, kZ);
  // Send 30 messages; every frame then holds entity 20.
  for (int i = 0; i < 30; i++) SV_SendClientSnapshot(cl);
  DrainLoopback();
  struct Case {
    const char *what;
    int back;  // messages back from the one being built; -1: no base asked for
    bool spoilRing;
    int distance;
    const char *line;
  } cases[] = {
      {"28 back: the oldest base", 28, false, 28, nullptr},
      {"1 back", 1, false, 1, nullptr},
      {"29 back: too old", 29, false, 0, "player0: Delta request from out of date packet.\n"},
      {"the message being built", 0, false, 0, nullptr},
      {"a message not yet sent", -3, false, 0, nullptr},
      {"entities overwritten", 2, true, 0, "player0: Delta request from out of date entities.\n"},
  };
  Cvar_Set("developer", "1");
  for (const Case &c : cases) {
    // Recomputed for each case because every send advances the sequence. With 40 as the next
    // number, 28 back asks for message 12, 0 asks for 40 itself, and -3 asks for 43, which does
    // not exist yet.
    cl->deltaMessage = cl->netchan.outgoingSequence - c.back;
    int saved = svs.nextSnapshotEntities;
    // Moves the counter on by one whole lap, so the base's entities count as overwritten. The
    // slots in use stay the same, since indexes are taken modulo kRing.
    if (c.spoilRing) svs.nextSnapshotEntities += snap::kRing;
    testing::internal::CaptureStdout();
    SV_SendClientSnapshot(cl);
    std::string printed = testing::internal::GetCapturedStdout();
    // Each message here stores one entity, so saved + 1 is where an ordinary send leaves the
    // counter. This also takes back the extra lap.
    svs.nextSnapshotEntities = saved + 1;
    snap::Received r;
    ASSERT_TRUE(Receive(&r, cl->challenge, cl->lastClientCommandString)) << c.what;
    Snapshot base;
    // With a delta, entity 20 may come from this base alone. With delta 0 ReadSnapshot ignores the
    // base, so 20 must be in the message itself. Either way the result is {20}.
    base.entities = {20};
    Snapshot s = ReadSnapshot(&r.msg, &base);
    EXPECT_EQ(s.delta, c.distance) << c.what;
    EXPECT_EQ(s.entities, (std::vector<int>{20})) << c.what;
    EXPECT_EQ(s.after, svc_EOF) << c.what;
    if (c.line) EXPECT_NE(printed.find(c.line), std::string::npos) << c.what << ": " << printed;
    else EXPECT_EQ(printed.find("Delta request"), std::string::npos) << c.what << ": " << printed;
  }
}

TEST_F(SnapshotTest, TheEntityMergeAddsRemovesAndKeeps) {
  client_t *cl = InWorld(0, kRoom0X, 0, kZ);
  ToLoopback(cl);
  snap::Cube(20, kRoom0X, 64, kZ);
  snap::Cube(21, kRoom0X, -64, kZ);
  SV_SendClientSnapshot(cl);
  snap::Received first;
  ASSERT_TRUE(Receive(&first, cl->challenge, ""));
  Snapshot s0 = ReadSnapshot(&first.msg);
  ASSERT_EQ(s0.entities, (std::vector<int>{20, 21}));

  SV_UnlinkEntity(&snap::g_ents[20]);
  snap::Cube(22, kRoom0X, 128, kZ);
  // Plays the client's acknowledgement of the first message. The next one is numbered one higher,
  // hence the delta of 1 below.
  cl->deltaMessage = first.sequence;
  SV_SendClientSnapshot(cl);
  snap::Received second;
  ASSERT_TRUE(Receive(&second, cl->challenge, ""));
  Snapshot s1 = ReadSnapshot(&second.msg, &s0);
  EXPECT_EQ(s1.delta, 1);
  EXPECT_EQ(s1.removed, (std::vector<int>{20}));
  // 21 is carried over from s0, 22 is new, and 20 is gone because the message removed it
  // explicitly.
  EXPECT_EQ(s1.entities, (std::vector<int>{21, 22}));
}

TEST_F(SnapshotTest, ClientsNotInTheWorldGetIdleMessagesAtMostOnceASecond) {
  client_t *cl = Client(2);
  cl->state = CS_PRIMED;
  ToLoopback(cl);
  SV_AddServerCommand(cl, "print \"wait\"");
  SV_SendClientSnapshot(cl);
  snap::Received r;
  ASSERT_TRUE(Receive(&r, cl->challenge, ""));
  EXPECT_EQ(r.commands, (std::vector<std::string>{"print \"wait\""}));
  EXPECT_EQ(MSG_ReadByte(&r.msg), svc_EOF);  // no snapshot

  // Over three seconds of 50 ms frames a primed client at a fast rate on an
  // internet address hears from us three or four times.
  Client(3)->state = CS_PRIMED;
  Client(3)->rate = 90000;
  Client(3)->snapshotMsec = 50;
  // Lies before the clock, which SetUp starts at 100000, so no earlier schedule holds back the
  // first message.
  Client(3)->nextSnapshotTime = 0;
  int before = Client(3)->netchan.outgoingSequence;
  for (int t = 0; t < 60; t++) {
    svs.time += 50;
    SV_SendClientMessages();
  }
  int sent = Client(3)->netchan.outgoingSequence - before;
  EXPECT_GE(sent, 3);
  EXPECT_LE(sent, 4);
  DrainLoopback();
}

// The expected times are (min(bytes, 1500) + 48) * 1000 / rate, rounded down. For 2000 bytes at
// 25000 that is 1548000 / 25000 = 61.92, so 61. During a download sv_dl_maxRate replaces
// sv_maxRate as the cap: the last case gives 61, where a cap of 10000 would give 154.
TEST_F(SnapshotTest, TheRateChargesHeadersAndAtMost1500Bytes) {
  client_t *cl = Client(0);
  struct Case {
    const char *what;
    int rate, bytes;
    const char *maxRate, *dlMaxRate;
    bool downloading;
    int msec;
  } cases[] = {
      {"2000 bytes at 25000", 25000, 2000, "0", "42000", false, 61},
      {"1500 bytes at 25000", 25000, 1500, "0", "42000", false, 61},
      {"100 bytes at 25000", 25000, 100, "0", "42000", false, 5},
      {"capped by sv_maxRate", 25000, 1000, "10000", "42000", false, 104},
      {"sv_maxRate above the rate", 5000, 1000, "10000", "42000", false, 209},
      {"sv_maxRate 500 counts as 1000", 25000, 1000, "500", "42000", false, 1048},
      {"a download at sv_dl_maxRate", 90000, 1500, "10000", "30000", true, 51},
      {"sv_dl_maxRate 0 leaves the rate", 25000, 1500, "10000", "0", true, 61},
  };
  for (const Case &c : cases) {
    cl->rate = c.rate;
    Cvar_Set("sv_maxRate", c.maxRate);
    Cvar_Set("sv_dl_maxRate", c.dlMaxRate);
    // A non-empty download name is what makes SV_RateMsec choose the download cap.
    Br_strncpyz(cl->downloadName, c.downloading ? "main/maps.pk3" : "", sizeof(cl->downloadName));
    EXPECT_EQ(SV_RateMsec(cl, c.bytes), c.msec) << c.what;
  }
  EXPECT_EQ(sv_maxRate->integer, 10000);
  Cvar_Set("sv_maxRate", "500");
  // Called for its side effect: a sv_maxRate below 1000 is raised in the cvar itself, not just in
  // the calculation.
  SV_RateMsec(cl, 1);
  EXPECT_STREQ(sv_maxRate->string, "1000");
  cl->downloadName[0] = 0;
}

// The later of two times wins: the snapshot interval or the time the rate needs for the message.
// At 90000 even a full 1500 bytes take 17 ms, so the interval of 50 decides. At 1000 each byte
// costs a millisecond and the 48 header bytes nearly fill the interval, so the rate decides.
TEST_F(SnapshotTest, TheNextMessageWaitsForTheRateOrTheSnapshotInterval) {
  CM_AdjustAreaPortalState(0, 1, brtrue);
  netadr_t lan{};
  lan.type = NA_IP;
  lan.ip[0] = 192;
  lan.ip[1] = 168;
  lan.ip[2] = 1;
  lan.ip[3] = 20;
  struct Case {
    const char *what;
    netadrtype_t type;
    bool lanAddress;
    const char *lanForceRate;
    int rate, snapshotMsec;
    bool rateDelayed;
    int wait;  // -1: due again next frame; 0: the rate's own time
  } cases[] = {
      {"internet, interval longer than the rate", NA_IP, false, "0", 90000, 50, false, 50},
      {"internet, slow rate", NA_IP, false, "0", 1000, 50, true, 0},
      {"internet address with the LAN rate forced", NA_IP, false, "1", 1000, 50, true, 0},
      {"LAN, forced rate", NA_IP, true, "1", 1000, 1000, false, -1},
      {"LAN, rate not forced", NA_IP, true, "0", 1000, 50, true, 0},
      {"loopback", NA_LOOPBACK, false, "0", 1000, 1000, false, -1},
  };
  for (const Case &c : cases) {
    client_t *cl = InWorld(1, kRoom0X, 0, kZ);
    cl->netchan.remoteAddress = c.lanAddress ? lan : InternetAddress(1);
    cl->netchan.remoteAddress.type = c.type;
    Cvar_Set("sv_lanForceRate", c.lanForceRate);
    cl->rate = c.rate;
    cl->snapshotMsec = c.snapshotMsec;
    cl->rateDelayed = brfalse;
    SV_SendClientSnapshot(cl);
    // Sending has already advanced the sequence, so the frame just sent is one behind it.
    int size = cl->frames[(cl->netchan.outgoingSequence - 1) & PACKET_MASK].messageSize;
    int wait = c.wait == 0 ? SV_RateMsec(cl, size) : c.wait;
    EXPECT_EQ(cl->nextSnapshotTime, svs.time + wait) << c.what;
    if (c.wait != -1) EXPECT_EQ(cl->rateDelayed, c.rateDelayed ? brtrue : brfalse) << c.what;
    svs.time += 1000;
  }
  DrainLoopback();
}

TEST_F(SnapshotTest, AForcedLanClientGetsASnapshotEveryFrameAndBotsNone) {
  Cvar_Set("sv_lanForceRate", "1");
  client_t *lan = InWorld(0, kRoom0X, 0, kZ);
  lan->netchan.remoteAddress.ip[0] = 10;  // a private network
  lan->snapshotMsec = 1000;               // "snaps 1"
  client_t *bot = InWorld(1, kRoom0X + 64, 0, kZ);
  // Must follow InWorld, whose Cube call resets svFlags to 0.
  bot->gentity->r.svFlags |= SVF_BOT_CLIENT;
  bot->netchan.remoteAddress.type = NA_BOT;
  int lanBefore = lan->netchan.outgoingSequence, botBefore = bot->netchan.outgoingSequence;
  for (int t = 0; t < 20; t++) {
    svs.time += 50;
    SV_SendClientMessages();
  }
  // The interval of 1000 ms would allow about one message in these 20 frames of 50 ms; the forced
  // LAN rate overrides it.
  EXPECT_EQ(lan->netchan.outgoingSequence - lanBefore, 20);
  EXPECT_EQ(bot->netchan.outgoingSequence - botBefore, 0);
}

TEST_F(SnapshotTest, TheAverageRateLineComesEveryTwentyFramesWithClients) {
  Cvar_Set("sv_showAverageBPS", "1");
  Cvar_Set("developer", "1");
  client_t *cl = InWorld(0, kRoom0X, 0, kZ);
  // A loopback client is due again every frame, so there is traffic to average in each one.
  ToLoopback(cl);
  std::string out;
  for (int frame = 1; frame <= 40; frame++) {
    svs.time += 50;
    testing::internal::CaptureStdout();
    SV_SendClientMessages();
    std::string printed = testing::internal::GetCapturedStdout();
    bool line = printed.find("bpspc(") != std::string::npos;
    EXPECT_EQ(line, frame % 20 == 0) << frame << ": " << printed;
    if (line) out = printed;
    DrainLoopback();
  }
  // One client: the per-client average is the overall one.
  int perClient = -1, overall = -2;
  // The two variables start out different, so a failed parse cannot pass the equality check below.
  ASSERT_EQ(sscanf(out.c_str() + out.find("bpspc("), "bpspc(%d) bps(%d)", &perClient, &overall), 2) << out;
  EXPECT_EQ(perClient, overall);
  EXPECT_GT(overall, 0);
  Cvar_Set("sv_showAverageBPS", "0");
}

TEST_F(SnapshotTest, AMessageOverflowDropsOnlyThatClient) {
  client_t *cl = InWorld(0, kRoom0X, 0, kZ);
  InWorld(1, kRoom0X + 64, 0, kZ);
  // Padding beyond what a message can hold forces the overflow. The empty error text below shows
  // that it costs the client its slot without raising a server-wide drop.
  Cvar_Set("sv_padPackets", "60000");
  testing::internal::CaptureStdout();
  std::string err = DropError([&] { SV_SendClientSnapshot(cl); });
  std::string out = testing::internal::GetCapturedStdout();
  Cvar_Set("sv_padPackets", "0");
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("WARNING: msg overflowed for player0\n"), std::string::npos) << out;
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(Client(1)->state, CS_ACTIVE);
}

TEST_F(SnapshotTest, MessagesWaitingForFragmentsLeaveInOrderScrambledByTheirOwnReference) {
  client_t *cl = Client(0);
  cl->state = CS_CONNECTED;
  ToLoopback(cl);
  // A message long enough for fragments, then two that must wait for it.
  static byte big[MAX_MSGLEN], small[64];
  msg_t m;
  MSG_Init(&m, big, sizeof(big));
  MSG_WriteLong(&m, 0);
  for (int i = 0; i < 3000; i++) MSG_WriteLong(&m, i * 7919);
  MSG_WriteByte(&m, svc_EOF);
  SV_Netchan_Transmit(cl, &m);
  ASSERT_TRUE(cl->netchan.unsentFragments);
  // The number advances only once the last fragment has left, so this is still the big message's
  // own, and the two waiting messages take the next two.
  const int bigSequence = cl->netchan.outgoingSequence;
  const char *refs[] = {"first reference", "second reference"};
  for (const char *ref : refs) {
    Br_strncpyz(cl->lastClientCommandString, ref, sizeof(cl->lastClientCommandString));
    msg_t s;
    MSG_Init(&s, small, sizeof(small));
    MSG_WriteLong(&s, 5);
    MSG_WriteByte(&s, svc_nop);
    MSG_WriteString(&s, ref);
    MSG_WriteByte(&s, svc_EOF);
    // Both messages are built in the same buffer, so the first one's text survives only because
    // the queue keeps its own copy.
    SV_Netchan_Transmit(cl, &s);
  }
  ASSERT_NE(cl->netchan_start_queue, nullptr);
  // Changes the current reference while both messages wait. If they were scrambled with the text
  // in force at departure, neither would unscramble with its entry in refs.
  Br_strncpyz(cl->lastClientCommandString, "now something else", sizeof(cl->lastClientCommandString));
  for (int guard = 0; guard < 100 && (cl->netchan.unsentFragments || cl->netchan_start_queue); guard++)
    SV_Netchan_TransmitNextFragment(cl);
  EXPECT_EQ(cl->netchan_start_queue, nullptr);
  // An empty queue's end pointer refers back to the start pointer, as SetUp arranges, so the next
  // message can be appended without a special case.
  EXPECT_EQ(cl->netchan_end_queue, &cl->netchan_start_queue);

  // The client side: fragments of the big one, then the two small ones.
  netadr_t from;
  static byte buf[MAX_MSGLEN];
  msg_t got;
  int smallSeen = 0;
  MSG_Init(&got, buf, sizeof(buf));
  while (NET_GetLoopPacket(NS_CLIENT, &from, &got)) {
    int seq = buf[0] | (buf[1] << 8) | (buf[2] << 16) | (buf[3] << 24);
    // Fragments carry the top bit of the sequence number, which makes it negative as a signed int.
    if (seq < 0) continue;  // a fragment of the big message
    ASSERT_LT(smallSeen, 2);
    EXPECT_EQ(seq, bigSequence + 1 + smallSeen);
    byte *payload = buf + 4;
    int size = got.cursize - 4;
    int start = NET_ScrambleStart(payload, size, 1, NET_SCRAMBLE_MIN_START_TO_CLIENT, nullptr);
    // The key includes the sequence number, so a waiting message must be scrambled with the number
    // it finally leaves under, though with the reference from when it was queued.
    NET_ScrambleBytes(payload, size, start, cl->challenge ^ seq, refs[smallSeen]);
    MSG_BeginReading(&got);
    got.readcount = 4;
    got.bit = 32;
    EXPECT_EQ(MSG_ReadLong(&got), 5);
    EXPECT_EQ(MSG_ReadByte(&got), svc_nop);
    EXPECT_STREQ(MSG_ReadString(&got), refs[smallSeen]);
    smallSeen++;
    MSG_Init(&got, buf, sizeof(buf));
  }
  EXPECT_EQ(smallSeen, 2);

  // A queue left behind is freed with the slot.
  SV_Netchan_Transmit(cl, &m);
  // The first transmit occupies the channel with unsent fragments, so this second one is what
  // lands in the queue.
  SV_Netchan_Transmit(cl, &m);
  ASSERT_NE(cl->netchan_start_queue, nullptr);
  SV_Netchan_FreeQueue(cl);
  EXPECT_EQ(cl->netchan_start_queue, nullptr);
  DrainLoopback();
}

}  // namespace
