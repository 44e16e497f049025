// session_test.cpp: what the server does with the messages of a connected
// client: the header's acknowledgements, reliable client commands with
// their sequence and flood rules, moves with their keyed deltas, voice and
// the game's binary tail, the messages before a new gamestate, the pure
// check, user info, and what the server writes back (gamestate, message
// end, download and voice entries). Every client message runs through
// SV_ExecuteClientMessage and may never raise a drop error.
#include "session_fixture.h"

#include "net_scramble.h"

using session::ClientMessage;
using session::Cmd;
using session::kServerId;

namespace {

// ---- the header

TEST_F(SessionTest, AcknowledgementsOutsideWhatWasSentEndTheMessage) {
  const struct {
    int reliableSequence, messageAck, reliableAck;
    bool runs;       // the command after the header is executed
    int ackAfter;    // reliableAcknowledge afterwards
  } cases[] = {
      {5, 3, 5, true, 5},
      {5, 3, 0, true, 0},
      {300, 3, 44, true, 44},      // 256 pending: the oldest the ring still holds
      {300, 3, 43, false, 300},    // older than the ring
      {5, 3, -100, false, 5},      // negative: would pick a slot before the ring
      {5, 3, 6, false, 5},         // a command never queued
      {5, -1, 5, false, 4},        // a negative message acknowledgement: nothing is read on
  };
  for (const auto &c : cases) {
    client_t *cl = Active(0);
    cl->reliableSequence = c.reliableSequence;
    // Starting one below the sequence shows which path was taken. With sequence 5 it starts at 4:
    // an accepted acknowledgement of 5 or 0 is stored as it is, a refused one of -100 or 6 is
    // replaced by 5, and a bad message acknowledgement leaves the 4 alone because the header is
    // given up before that field is used. The ring limit works the same way: 300 - 44 is 256 and
    // passes, 300 - 43 is 257 and does not.
    cl->reliableAcknowledge = c.reliableSequence - 1;
    cl->lastClientCommand = 0;
    // The time does not move between cases, so the "say" of the case before would otherwise hold
    // this one back.
    cl->nextReliableTime = 0;
    session::Calls().clear();
    ClientMessage m(kServerId, c.messageAck, c.reliableAck);
    m.Command(1, "say hello").Eof();
    Run(m, cl);
    EXPECT_EQ(cl->lastClientCommand, c.runs ? 1 : 0) << c.reliableAck;
    EXPECT_EQ(CallsOf(GAME_CLIENT_COMMAND).size(), c.runs ? 1u : 0u) << c.reliableAck;
    EXPECT_EQ(cl->reliableAcknowledge, c.ackAfter) << c.reliableAck;
    EXPECT_EQ(cl->state, CS_ACTIVE);
  }
}

TEST_F(SessionTest, TruncatedOrEmptyMessagesDoNothing) {
  client_t *cl = Active(0);
  for (int len : {0, 1, 3, 6}) {
    byte data[MAX_MSGLEN] = {0xff, 0xff, 0xff, 0xff, 0x12, 0x34};
    msg_t msg;
    MSG_Init(&msg, data, sizeof(data));
    // MSG_Init leaves the message empty, so the length is set by hand to make only the first len
    // bytes count as received.
    msg.cursize = len;
    testing::internal::CaptureStdout();
    EXPECT_EQ(DropError([&] { SV_ExecuteClientMessage(cl, &msg); }), "");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(cl->state, CS_ACTIVE);
    EXPECT_TRUE(session::Calls().empty());
  }
}

// ---- reliable client commands

TEST_F(SessionTest, RepeatedCommandsRunOnceAndLostOnesDropOnlyThatClient) {
  // All the "say" commands here arrive at the same server time, so flood control would keep some
  // of them from the game and spoil the counts.
  Cvar_Set("sv_floodProtect", "0");
  client_t *cl = Active(0);
  Active(1);
  Client(2)->state = CS_CONNECTED;

  ClientMessage first(kServerId, 0, 0);
  first.Command(1, "say one").Command(2, "say two").Eof();
  Run(first, cl);
  // The next packet repeats both: only the new one runs.
  ClientMessage again(kServerId, 0, 0);
  again.Command(1, "say one").Command(2, "say two").Command(3, "say three").Eof();
  Run(again, cl);
  EXPECT_EQ(CallsOf(GAME_CLIENT_COMMAND).size(), 3u);
  EXPECT_EQ(cl->lastClientCommand, 3);
  EXPECT_STREQ(cl->lastClientCommandString, "say three");

  ClientMessage skip(kServerId, 0, 0);
  // The last command run was 3, so 4 is due. Getting 6 means that 4 and 5 are gone, which is the 2
  // in the printed line. The drop also ends the message: "say seven" follows in order but is not
  // run, and the count of game calls stays at 3.
  skip.Command(6, "say six").Command(7, "say seven").Eof();
  std::string out = Run(skip, cl);
  EXPECT_NE(out.find("Client player0 lost 2 clientCommands\n"), std::string::npos) << out;
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(CallsOf(GAME_CLIENT_COMMAND).size(), 3u);
  EXPECT_EQ(Queued(0).back(), "disconnect \"Lost reliable commands\"\n");
  EXPECT_EQ(Client(1)->state, CS_ACTIVE);
  EXPECT_EQ(Client(2)->reliableSequence, 0);  // connected: no notice
}

TEST_F(SessionTest, EveryPrimedOrActiveClientGetsOneDropNoticeWithNameAndReason) {
  Active(0);
  Client(1)->state = CS_PRIMED;
  Client(2)->state = CS_CONNECTED;
  client_t *leaving = Active(3);
  // The quotes matter: put into the notice as they are, they would end the quoted text early and
  // the client would see more arguments than one.
  Br_strncpyz(leaving->name, "Mr \"Q\"", sizeof(leaving->name));
  ClientMessage m(kServerId, 0, 0);
  m.Command(1, "disconnect").Eof();
  Run(m, leaving);
  EXPECT_EQ(leaving->state, CS_ZOMBIE);
  EXPECT_EQ(CallsOf(GAME_CLIENT_DISCONNECT).size(), 1u);
  for (int slot : {0, 1}) {
    std::vector<std::string> q = Queued(slot);
    ASSERT_EQ(q.size(), 1u) << slot;
    // Split with the engine's own tokenizer, so the check covers what a client would get as its
    // arguments and not just the raw text.
    Cmd_TokenizeString(q[0].c_str());
    EXPECT_STREQ(Cmd_Argv(0), "print");
    ASSERT_EQ(Cmd_Argc(), 2) << q[0];
    std::string text = Cmd_Argv(1);
    EXPECT_NE(text.find("Mr \"Q\""), std::string::npos) << text;
    EXPECT_NE(text.find("disconnected"), std::string::npos) << text;
  }
  EXPECT_TRUE(Queued(2).empty());
}

// Each case sends "say first" and then one more command, with only the time, the command or
// cl_running changed. The window is 800 ms: after a command at 100000 the next "say" is held at
// 100799 and passes at 100800. A command that is held back still moves lastClientCommand; if it
// did not, the next one would look like a gap in the sequence and drop the client.
TEST_F(SessionTest, FloodControlHoldsBackOnlyWhatIsLimited) {
  const struct {
    const char *second;   // sent right after "say first"
    const char *clRunning;
    int later;            // ms after the first
    bool toGame;          // the second reaches the game
  } cases[] = {
      {"say again", "0", 0, false},
      {"say again", "0", 799, false},
      {"say again", "0", 800, true},
      {"say again", "1", 0, true},       // a listen server never limits
      {"team red", "0", 0, true},
      {"score", "0", 0, true},
      {"setspawnpt 2", "0", 0, true},
      {"FORCETAPOUT", "0", 0, true},
  };
  for (const auto &c : cases) {
    client_t *cl = Active(0);
    cl->lastClientCommand = 0;
    cl->nextReliableTime = 0;
    // Put back because each case moves the time on, and the window is measured from the first
    // command.
    svs.time = 100000;
    Cvar_Set("cl_running", c.clRunning);
    session::Calls().clear();
    ClientMessage first(kServerId, 0, 0);
    first.Command(1, "say first").Eof();
    Run(first, cl);
    svs.time += c.later;
    ClientMessage second(kServerId, 0, 0);
    second.Command(2, c.second).Eof();
    // The notice about ignored text is a developer print, so it is turned on just for the message
    // that may cause it.
    Cvar_Set("developer", "1");
    std::string out = Run(second, cl);
    Cvar_Set("developer", "0");
    EXPECT_EQ(CallsOf(GAME_CLIENT_COMMAND).size(), c.toGame ? 2u : 1u) << c.second << " +" << c.later;
    EXPECT_EQ(cl->lastClientCommand, 2);  // accepted either way
    if (!c.toGame) EXPECT_NE(out.find("client text ignored for player0: say\n"), std::string::npos) << out;
  }
  Cvar_Set("cl_running", "0");

  // The engine's own commands run even when held back.
  client_t *cl = Active(1);
  cl->pureAuthentic = 1;
  cl->gotCP = brtrue;
  ClientMessage m(kServerId, 0, 0);
  // "say x" opens the window and "vdr" falls inside it at the same server time. The game is not
  // asked about "vdr"; its effect is seen in the two pure fields, which it clears.
  m.Command(1, "say x").Command(2, "vdr").Eof();
  Run(m, cl);
  EXPECT_EQ(cl->pureAuthentic, 0);
  EXPECT_FALSE(cl->gotCP);
}

// ---- before the gamestate of this map

TEST_F(SessionTest, AnOldServerIdGetsTheGamestateAndOnlyCommandsAllowedBeforeIt) {
  client_t *cl = Client(0);
  cl->state = CS_CONNECTED;
  Cvar_Set("developer", "1");
  // Server id 0 is not this map's. The slot starts with gamestateMessageNum at -1, so an
  // acknowledgement of 0 is already past it and the gamestate counts as lost, which is why one is
  // sent at once.
  ClientMessage m(0, 0, 0);
  m.Command(1, va("userinfo %s", Cmd_QuoteString("\\name\\renamed"))).Moves(cl, {Cmd(100)}).Eof();
  std::string out = Run(m, cl);
  EXPECT_NE(out.find("player0 : dropped gamestate, resending\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Going from CS_CONNECTED to CS_PRIMED for player0\n"), std::string::npos) << out;
  EXPECT_EQ(cl->state, CS_PRIMED);
  EXPECT_EQ(cl->gamestateMessageNum, 1);
  EXPECT_EQ(cl->netchan.outgoingSequence, 2);
  // -1 stands for not acknowledged yet; the real time is filled in when the client confirms this
  // message.
  EXPECT_EQ(cl->frames[1].messageAcked, -1);
  EXPECT_EQ(cl->frames[1].messageSent, svs.time);
  EXPECT_STREQ(cl->name, "player0");          // "userinfo" waits for the new gamestate
  EXPECT_TRUE(CallsOf(GAME_CLIENT_BEGIN).empty());  // and so do the moves

  // The same acknowledgement again: the gamestate is not sent twice.
  ClientMessage again(0, 0, 0);
  again.Eof();
  Run(again, cl);
  // The acknowledgement is still 0 and the gamestate went out as message 1, so it may be on its
  // way and is not taken for lost.
  EXPECT_EQ(cl->netchan.outgoingSequence, 2);

  // A message from before a map_restart is ignored whole.
  sv.restartedServerId = kServerId - 50;
  ClientMessage old(kServerId - 10, 5, 0);
  old.Command(2, "disconnect").Eof();
  out = Run(old, cl);
  EXPECT_NE(out.find("player0 : ignoring pre map_restart / outdated client message\n"), std::string::npos);
  EXPECT_EQ(cl->state, CS_PRIMED);

  // "disconnect" is allowed before the gamestate.
  ClientMessage bye(0, 0, 0);
  // Number 2 is free to use again, since the ignored message was not read as far as its command.
  bye.Command(2, "disconnect").Eof();
  Run(bye, cl);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  Cvar_Set("developer", "0");
}

// ---- moves

TEST_F(SessionTest, TheFirstMoveEntersTheWorldAndOnlyNewerCommandsRun) {
  client_t *cl = Client(0);
  cl->state = CS_PRIMED;
  cl->gentity = &ents[0];
  ClientMessage m(kServerId, 0, 0);
  m.Moves(cl, {Cmd(100), Cmd(150), Cmd(200)}).Eof();
  Run(m, cl);
  EXPECT_EQ(cl->state, CS_ACTIVE);
  EXPECT_EQ(CallsOf(GAME_CLIENT_BEGIN).size(), 1u);
  // Collects the times from every think since the test began, so each expected list below repeats
  // the earlier ones and adds what the latest message ran.
  auto thinks = [&] {
    std::vector<int> t;
    for (auto &c : CallsOf(GAME_CLIENT_THINK)) t.push_back(c.serverTime);
    return t;
  };
  EXPECT_EQ(thinks(), (std::vector<int>{150, 200}));  // the entering command is not run again

  ClientMessage repeat(kServerId, 0, 0);
  // 150 and 200 are not later than the last command run, 200, and are skipped. Clients repeat
  // recent moves to cover lost packets, so running them again would move the player twice.
  repeat.Moves(cl, {Cmd(150), Cmd(200), Cmd(250)}).Eof();
  Run(repeat, cl);
  EXPECT_EQ(thinks(), (std::vector<int>{150, 200, 250}));

  // Nothing later than the packet's own last command runs.
  ClientMessage odd(kServerId, 0, 0);
  // The last command is 350, so 400 is passed over even though it is newer than all that ran
  // before; 300 and 350 then run in order.
  odd.Moves(cl, {Cmd(300), Cmd(400), Cmd(350)}).Eof();
  Run(odd, cl);
  EXPECT_EQ(thinks(), (std::vector<int>{150, 200, 250, 300, 350}));
  EXPECT_EQ(cl->lastUsercmd.serverTime, 350);
}

TEST_F(SessionTest, MoveCountsOutsideOneTo32AreIgnored) {
  const struct {
    int count;
    const char *line;
  } cases[] = {{0, "cmdCount < 1\n"}, {33, "cmdCount > MAX_PACKET_USERCMDS\n"}};
  for (const auto &c : cases) {
    client_t *cl = Active(0);
    session::Calls().clear();
    std::vector<usercmd_t> cmds;
    for (int i = 0; i < c.count; i++) cmds.push_back(Cmd(1000 + i));
    ClientMessage m(kServerId, 0, 0);
    // The count is given outright so that it is written as it stands. The tail is there to show
    // that a refused count ends the reading: had the server gone on, the game would have been
    // handed "xyz".
    m.Moves(cl, cmds, true, c.count).Eof().Tail("xyz");
    std::string out = Run(m, cl);
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    EXPECT_TRUE(session::Calls().empty());  // no command, no tail
    EXPECT_EQ(cl->state, CS_ACTIVE);
  }
  // 32 is the most, and runs.
  client_t *cl = Active(1);
  std::vector<usercmd_t> cmds;
  for (int i = 0; i < 32; i++) cmds.push_back(Cmd(1000 + i));
  ClientMessage m(kServerId, 0, 0);
  // The client is already active, so no command is spent on entering and all 32 are run.
  m.Moves(cl, cmds).Eof();
  Run(m, cl);
  EXPECT_EQ(CallsOf(GAME_CLIENT_THINK).size(), 32u);
}

TEST_F(SessionTest, MovesAreKeyedByFeedAcknowledgementAndTheLastServerCommand) {
  const struct {
    int keyFlip;
    bool exact;
  } cases[] = {{0, true}, {0x7f, false}};
  for (const auto &c : cases) {
    client_t *cl = Active(0);
    // Both cases send time 500, and only newer commands run. Without the reset the second one
    // would be skipped, and the values left by the first would pass for a correct decoding.
    memset(&cl->lastUsercmd, 0, sizeof(cl->lastUsercmd));
    // The acknowledgements in the header, 7 and 2, must lie within what was sent, so the sequences
    // are raised to 10 and 3 first.
    cl->netchan.outgoingSequence = 10;
    cl->reliableSequence = 3;
    // Written straight into slot 2, the one that acknowledgement 2 points at. The client's key
    // hashes this text too, so the command decodes only if both sides hold the same string.
    Br_strncpyz(cl->reliableCommands[2], "cs 5 \"hello there\"", MAX_STRING_CHARS);
    ClientMessage m(kServerId, 7, 2);
    m.Moves(cl, {Cmd(500, 50)}, true, -1, c.keyFlip).Eof();
    Run(m, cl);
    // A wrong key raises no error; the fields just come out with other values. That is why the
    // check is on the values and not on a message or a drop.
    EXPECT_EQ(cl->lastUsercmd.forwardmove == 50 && cl->lastUsercmd.angles[1] == 0x1234, c.exact) << c.keyFlip;
  }
}

TEST_F(SessionTest, DeltaBaseAndPingOnlyForMessagesActuallySent) {
  client_t *cl = Active(0);
  cl->netchan.outgoingSequence = 10;
  // With -1 in each frame, a time found later can only come from the message under test.
  for (auto &f : cl->frames) f.messageAcked = -1;
  const struct {
    bool delta;
    int messageAck;
    int deltaMessage;
    bool pingRecorded;
  } cases[] = {
      {true, 7, 7, true},
      {false, 8, -1, true},
      {true, 10, -1, false},   // the frame being built
      {true, 500, -1, false},  // far in the future
  };
  int t = 0;
  for (const auto &c : cases) {
    svs.time = 200000 + 100 * t;
    ClientMessage m(kServerId, c.messageAck, 0);
    // t is raised here, after it has set the server time above, so the cases run at 200000, 200100
    // and so on with commands at 1000, 1010 and up. Each command is newer than the last and none
    // is skipped as a repeat.
    m.Moves(cl, {Cmd(1000 + 10 * t++)}, c.delta).Eof();
    Run(m, cl);
    EXPECT_EQ(cl->deltaMessage, c.deltaMessage) << c.messageAck;
    // The index is masked, so an acknowledgement of 500 falls on the frame of some other message.
    // Recording it would give that message a false ping, hence the -1.
    EXPECT_EQ(cl->frames[c.messageAck & PACKET_MASK].messageAcked, c.pingRecorded ? svs.time : -1) << c.messageAck;
  }
  // The first acknowledgement counts; its repeats do not move the time.
  svs.time += 5000;
  ClientMessage m(kServerId, 7, 0);
  m.Moves(cl, {Cmd(5000)}).Eof();
  Run(m, cl);
  // 200000 is the time of the first case, which acknowledged message 7. If the repeat counted, the
  // ping would grow by the whole wait since then.
  EXPECT_EQ(cl->frames[7].messageAcked, 200000);
}

// ---- voice, the end marker and the game's tail

TEST_F(SessionTest, VoiceComesBeforeMovesAndTheEndMarkerIsNotTheGamesTail) {
  Cvar_Set("sv_voip", "1");
  client_t *cl = Active(0);
  cl->hasVoip = brtrue;
  client_t *listener = Active(1);
  listener->hasVoip = brtrue;

  ClientMessage m(kServerId, 0, 0);
  // Bit 1 in the recipients picks client 1, the listener. The payload bytes count up from 0, so
  // byte 9 of the relayed packet must be 9.
  m.Voip(10, 1ull << 1, 0).Moves(cl, {Cmd(100), Cmd(110)}).Eof();
  Run(m, cl);
  // Both commands run because the client was active already; for a primed client the first would
  // have been used to enter.
  EXPECT_EQ(CallsOf(GAME_CLIENT_THINK).size(), 2u);
  EXPECT_TRUE(CallsOf(GAME_MESSAGERECEIVED).empty());
  ASSERT_EQ(listener->queuedVoipPackets, 1);
  const voipServerPacket_t *p = listener->voipPacket[0];
  EXPECT_EQ(p->len, 10);
  EXPECT_EQ(p->flags, VOIP_DIRECT);
  EXPECT_EQ(p->sender, 0);
  EXPECT_EQ(p->data[9], 9);

  // Too large to relay (and a size with its top bit set is large, not
  // negative): read past and dropped; the moves after it still run.
  session::Calls().clear();
  ClientMessage big(kServerId, 0, 0);
  big.Voip(1025, 1ull << 1, 0).Moves(cl, {Cmd(120)}).Eof();
  Run(big, cl);
  EXPECT_EQ(CallsOf(GAME_CLIENT_THINK).size(), 1u);
  ClientMessage negative(kServerId, 0, 0);
  // 0x8000 is 32768 as an unsigned size, but only 4 bytes follow and there is no end marker. The
  // reader has to skip past the end of the message without a drop error and without queuing
  // anything.
  negative.Voip(0x8000, 1ull << 1, 0, 4);
  Run(negative, cl);
  EXPECT_EQ(listener->queuedVoipPackets, 1);

  // Bytes after the end marker are the game's, exactly as sent.
  session::Calls().clear();
  ClientMessage tail(kServerId, 0, 0);
  // The length is passed because the second byte is zero and would end a plain C string. The
  // literal is split after \xff since a, b and c are hex digits and would be read as part of that
  // escape.
  tail.Moves(cl, {Cmd(130)}).Eof().Tail(std::string("\x01\x00\xff" "abc", 6));
  Run(tail, cl);
  auto got = CallsOf(GAME_MESSAGERECEIVED);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].text, std::string("\x01\x00\xff" "abc", 6));
}

TEST_F(SessionTest, ABadCommandByteWarnsAndTheClientStays) {
  client_t *cl = Active(2);
  ClientMessage m(kServerId, 0, 0);
  // No end marker is written: reading stops at the unknown byte, as there is no way to tell how
  // long its entry is.
  m.Byte(99);
  std::string out = Run(m, cl);
  EXPECT_NE(out.find("WARNING: bad command byte for client 2\n"), std::string::npos) << out;
  EXPECT_EQ(cl->state, CS_ACTIVE);
}

// ---- the pure check

TEST_F(SessionTest, APureServerResendsTheGamestateUntilItHearsCp) {
  Cvar_Set("sv_pure", "1");
  Cvar_Set("developer", "1");
  client_t *cl = Active(0);
  ClientMessage m(kServerId, 0, 0);
  // SetUp leaves gotCP false, so an active client that sends moves is put back to primed and given
  // one gamestate, which takes the outgoing sequence from 1 to 2.
  m.Moves(cl, {Cmd(100)}).Eof();
  std::string out = Run(m, cl);
  EXPECT_NE(out.find("player0: didn't get cp command, resending gamestate\n"), std::string::npos) << out;
  EXPECT_EQ(cl->state, CS_PRIMED);
  EXPECT_EQ(cl->netchan.outgoingSequence, 2);
  EXPECT_TRUE(CallsOf(GAME_CLIENT_THINK).empty());

  // Primed and still without "cp": it does not enter the world.
  ClientMessage again(kServerId, 0, 0);
  again.Moves(cl, {Cmd(200)}).Eof();
  Run(again, cl);
  EXPECT_EQ(cl->state, CS_PRIMED);
  EXPECT_TRUE(CallsOf(GAME_CLIENT_BEGIN).empty());
  // Still 2: a client that is already primed is not sent the gamestate again for each move, which
  // would flood it while it loads.
  EXPECT_EQ(cl->netchan.outgoingSequence, 2);

  // Heard but not proven: the move drops it.
  cl->gotCP = brtrue;
  ClientMessage unproven(kServerId, 0, 0);
  unproven.Moves(cl, {Cmd(300)}).Eof();
  Run(unproven, cl);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(Queued(0).back(), "disconnect \"Cannot validate pure client!\"\n");
}

// ---- user info

TEST_F(SessionTest, UserinfoSetsNameRateAndSnapshotInterval) {
  // The rate is kept within 1000 and 90000, is 5000 when none is given, and is 99999 on a local
  // network whatever was asked. The interval is 1000 divided by the snapshots per second, which
  // are held between 1 and sv_fps: 40 is cut to 20 and gives 50 ms, 10 gives 100 ms, and 0 is
  // raised to 1 and gives 1000 ms.
  const struct {
    const char *info;
    const char *fps;
    bool lan;
    int rate, snapshotMsec;
  } cases[] = {
      {"\\name\\bob\\rate\\500", "20", false, 1000, 50},
      {"\\name\\bob\\rate\\100000", "20", false, 90000, 50},
      {"\\name\\bob", "20", false, 5000, 50},
      {"\\name\\bob\\snaps\\0", "20", false, 5000, 1000},
      {"\\name\\bob\\snaps\\40", "20", false, 5000, 50},
      {"\\name\\bob\\snaps\\10", "20", false, 5000, 100},
      {"\\name\\bob\\snaps\\5", "0", false, 5000, 200},  // sv_fps 0 reads as 10, never as a divisor 0
      {"\\name\\bob\\rate\\3000", "20", true, 99999, 50},
  };
  for (const auto &c : cases) {
    client_t *cl = Active(0);
    cl->lastClientCommand = 0;
    // 192.168 is a private range and counts as local. The other branch has to restore the outside
    // address, because the slot is shared by all cases.
    if (c.lan) cl->netchan.remoteAddress.ip[0] = 192, cl->netchan.remoteAddress.ip[1] = 168;
    else cl->netchan.remoteAddress.ip[0] = 198, cl->netchan.remoteAddress.ip[1] = 51;
    Cvar_Set("sv_fps", c.fps);
    session::Calls().clear();
    ClientMessage m(kServerId, 0, 0);
    m.Command(1, va("userinfo %s", Cmd_QuoteString(c.info))).Eof();
    Run(m, cl);
    EXPECT_STREQ(cl->name, "bob") << c.info;
    EXPECT_EQ(cl->rate, c.rate) << c.info;
    EXPECT_EQ(cl->snapshotMsec, c.snapshotMsec) << c.info;
    // The engine handles "userinfo" itself: the game hears that the info changed, but does not get
    // the command.
    EXPECT_EQ(CallsOf(GAME_CLIENT_USERINFO_CHANGED).size(), 1u);
    EXPECT_TRUE(CallsOf(GAME_CLIENT_COMMAND).empty());
  }
  Cvar_Set("sv_fps", "20");
}

// ---- what the server writes

// Reads one message as the client does from its start.
struct Reader {
  explicit Reader(const byte *data, int size) {
    // The bytes are copied into the reader's own buffer, and size must not be above MAX_MSGLEN.
    // msg points into buf, so a Reader must be used in place: a copy would still read from the
    // first one.
    memcpy(buf, data, (size_t)size);
    MSG_Init(&msg, buf, sizeof(buf));
    msg.cursize = size;
    MSG_BeginReading(&msg);
  }
  byte buf[MAX_MSGLEN];
  msg_t msg;
};

TEST_F(SessionTest, TheGamestateCarriesCommandsStringsBaselinesSlotAndFeed) {
  client_t *cl = Client(3);
  cl->state = CS_CONNECTED;
  // A loopback address keeps the packet inside the process, where NET_GetLoopPacket can fetch it
  // again.
  cl->netchan.remoteAddress.type = NA_LOOPBACK;
  netadr_t from;
  byte scratch[MAX_MSGLEN];
  msg_t drain;
  MSG_Init(&drain, scratch, sizeof(scratch));
  // Packets left in the loopback queue by earlier tests would otherwise be taken for the
  // gamestate.
  while (NET_GetLoopPacket(NS_CLIENT, &from, &drain)) {
  }

  SV_SetConfigstring(0, "\\sv_hostname\\box");
  SV_SetConfigstring(5, "abc");
  SV_SetConfigstring(7, "");
  sv.svEntities[2].baseline.number = 2;
  sv.svEntities[2].baseline.origin[0] = 64;
  cl->lastClientCommand = 4;
  // Queued before the gamestate is sent, so that the message has a pending command to carry in
  // front of it.
  SV_AddServerCommand(cl, "print \"hi\"");
  SV_SendClientGameState(cl);

  msg_t got;
  MSG_Init(&got, scratch, sizeof(scratch));
  ASSERT_TRUE(NET_GetLoopPacket(NS_CLIENT, &from, &got));
  // After the channel's sequence, unscrambled as the client does: keyed by
  // the challenge and the sequence, with the client's command 4 as reference.
  int sequence = scratch[0] | (scratch[1] << 8) | (scratch[2] << 16) | (scratch[3] << 24);
  int start = NET_ScrambleStart(scratch + 4, got.cursize - 4, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT,
                                NET_SCRAMBLE_MIN_START_TO_CLIENT, nullptr);
  NET_ScrambleBytes(scratch + 4, got.cursize - 4, start, cl->challenge ^ sequence, cl->lastClientCommandString);
  Reader r(scratch + 4, got.cursize - 4);
  msg_t *m = &r.msg;
  // The message opens with the last client command the server has run, set to 4 above.
  EXPECT_EQ(MSG_ReadLong(m), 4);
  EXPECT_EQ(MSG_ReadByte(m), svc_serverCommand);
  EXPECT_EQ(MSG_ReadLong(m), 1);
  EXPECT_STREQ(MSG_ReadString(m), "print \"hi\"");
  EXPECT_EQ(MSG_ReadByte(m), svc_gamestate);
  EXPECT_EQ(MSG_ReadLong(m), 1);
  EXPECT_EQ(MSG_ReadByte(m), svc_configstring);
  EXPECT_EQ(MSG_ReadShort(m), 0);
  EXPECT_STREQ(MSG_ReadBigString(m), "\\sv_hostname\\box");
  EXPECT_EQ(MSG_ReadByte(m), svc_configstring);
  EXPECT_EQ(MSG_ReadShort(m), 5);  // 7 is empty and left out
  EXPECT_STREQ(MSG_ReadBigString(m), "abc");
  EXPECT_EQ(MSG_ReadByte(m), svc_baseline);
  int number = MSG_ReadBits(m, GENTITYNUM_BITS);
  EXPECT_EQ(number, 2);
  // A baseline is written as the difference from an all-zero entity, so the same zero state has to
  // be the base for reading it.
  entityState_t nullstate{}, base{};
  MSG_ReadDeltaEntity(m, &nullstate, &base, number);
  EXPECT_EQ(base.origin[0], 64);
  EXPECT_EQ(MSG_ReadByte(m), svc_EOF);
  EXPECT_EQ(MSG_ReadLong(m), 3);
  EXPECT_EQ(MSG_ReadLong(m), session::kFeed);
  EXPECT_EQ(MSG_ReadByte(m), svc_EOF);
  // Reads past the end do not stop the test by themselves; this shows that every field above came
  // from real bytes.
  EXPECT_LE(m->readcount, m->cursize);
  EXPECT_EQ(cl->reliableSent, 1);
  EXPECT_EQ(cl->state, CS_PRIMED);
}

TEST_F(SessionTest, AGamestateTooLargeIsNeverSentCutShort) {
  client_t *cl = Active(1);
  Active(0);
  std::string big(200, 'x');
  // Together these strings are far more than one message can hold, even packed.
  for (int i = 2; i < MAX_CONFIGSTRINGS; i++) SV_SetConfigstring(i, big.c_str());
  int before = cl->netchan.outgoingSequence;
  testing::internal::CaptureStdout();
  std::string err = DropError([&] { SV_SendClientGameState(cl); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_NE(out.find("WARNING: msg overflowed for player1\n"), std::string::npos) << out;
  EXPECT_EQ(cl->netchan.outgoingSequence, before);
  // No fragment may wait either, or a later send would still deliver part of the gamestate.
  EXPECT_FALSE(cl->netchan.unsentFragments);
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_EQ(Queued(1).back(), "disconnect \"Msg overflowed\"\n");
  EXPECT_EQ(Client(0)->state, CS_ACTIVE);
}

TEST_F(SessionTest, TheGamesBinaryTailFollowsTheEndWholeOrWaits) {
  const struct {
    int alreadyWritten;  // bytes of the message before the end
    int pending;
    bool appended;
  } cases[] = {{0, 5, true}, {100, 30000, true}, {100, 32740, false}};
  for (const auto &c : cases) {
    client_t *cl = Client(0);
    cl->binaryMessageLength = c.pending;
    cl->binaryMessageOverflowed = brfalse;
    // A pattern that changes from byte to byte, so that a tail shifted or cut short does not
    // compare equal by chance.
    for (int i = 0; i < c.pending; i++) cl->binaryMessage[i] = (char)(i * 7);
    byte buf[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buf, sizeof(buf));
    for (int i = 0; i < c.alreadyWritten; i++) MSG_WriteByte(&msg, 0);
    SV_WriteMessageEnd(cl, &msg);
    EXPECT_FALSE(msg.overflowed);
    // A tail that was sent is cleared; one that does not fit keeps its length and sets the
    // overflow flag, and nothing of it is written.
    EXPECT_EQ(cl->binaryMessageLength, c.appended ? 0 : c.pending) << c.pending;
    EXPECT_EQ((bool)cl->binaryMessageOverflowed, !c.appended) << c.pending;
    Reader r(buf, msg.cursize);
    for (int i = 0; i < c.alreadyWritten; i++) MSG_ReadByte(&r.msg);
    EXPECT_EQ(MSG_ReadByte(&r.msg), svc_EOF);
    MSG_BeginReadingUncompressed(&r.msg);
    // The tail has no length field of its own: it is whatever lies between the end marker and the
    // end of the message.
    int left = r.msg.cursize - r.msg.readcount;
    EXPECT_EQ(left, c.appended ? c.pending : 0);
    // The lengths are compared first so that memcmp stays within the received bytes. binaryMessage
    // can still be compared after sending, as only its length was set to 0.
    if (c.appended && left == c.pending)
      EXPECT_EQ(memcmp(r.msg.data + r.msg.readcount, cl->binaryMessage, (size_t)c.pending), 0);
  }
}

TEST_F(SessionTest, DownloadAndVoiceEntriesHaveTheirLayout) {
  byte buf[MAX_MSGLEN];
  msg_t msg;
  MSG_Init(&msg, buf, sizeof(buf));
  const byte data[3] = {9, 8, 7};
  // Block 0 alone carries the size of the whole file, 5000, ahead of its own 3 bytes. The
  // zero-length block after it needs no data pointer.
  SV_WriteDownloadBlock(&msg, 0, 5000, data, 3);
  SV_WriteDownloadBlock(&msg, 4, 0, nullptr, 0);
  SV_WriteDownloadRedirect(&msg, "http://127.0.0.1/main/p.pk3", 1234, 1);
  SV_WriteDownloadError(&msg, "nope");
  voipServerPacket_t p{};
  p.sender = 5, p.generation = 2, p.sequence = 99, p.frames = 3, p.len = 2, p.flags = VOIP_SPATIAL | VOIP_DIRECT;
  p.data[0] = 0xaa, p.data[1] = 0xbb;
  SV_WriteVoipPacket(&msg, &p);

  Reader r(buf, msg.cursize);
  msg_t *m = &r.msg;
  EXPECT_EQ(MSG_ReadByte(m), svc_download);
  EXPECT_EQ(MSG_ReadShort(m), 0);
  EXPECT_EQ(MSG_ReadLong(m), 5000);
  EXPECT_EQ(MSG_ReadShort(m), 3);
  EXPECT_EQ(MSG_ReadByte(m), 9);
  EXPECT_EQ(MSG_ReadByte(m), 8);
  EXPECT_EQ(MSG_ReadByte(m), 7);
  EXPECT_EQ(MSG_ReadByte(m), svc_download);
  EXPECT_EQ(MSG_ReadShort(m), 4);  // no size after a later block's number
  EXPECT_EQ(MSG_ReadShort(m), 0);
  EXPECT_EQ(MSG_ReadByte(m), svc_download);
  // The redirect is marked by a block number of -1. Shorts are read with their sign, so the mask
  // makes the comparison hold for either reading.
  EXPECT_EQ(MSG_ReadShort(m) & 0xffff, 0xffff);
  EXPECT_STREQ(MSG_ReadString(m), "http://127.0.0.1/main/p.pk3");
  EXPECT_EQ(MSG_ReadLong(m), 1234);
  EXPECT_EQ(MSG_ReadLong(m), 1);
  EXPECT_EQ(MSG_ReadByte(m), svc_download);
  EXPECT_EQ(MSG_ReadShort(m), 0);
  // An error looks like block 0 with a file size of -1, followed by the text in place of data.
  EXPECT_EQ(MSG_ReadLong(m), -1);
  EXPECT_STREQ(MSG_ReadString(m), "nope");
  EXPECT_EQ(MSG_ReadByte(m), svc_voip);
  EXPECT_EQ(MSG_ReadShort(m), 5);
  EXPECT_EQ(MSG_ReadByte(m), 2);
  EXPECT_EQ(MSG_ReadLong(m), 99);
  EXPECT_EQ(MSG_ReadByte(m), 3);
  EXPECT_EQ(MSG_ReadShort(m), 2);
  EXPECT_EQ(MSG_ReadBits(m, 2), VOIP_SPATIAL | VOIP_DIRECT);
  EXPECT_EQ(MSG_ReadByte(m), 0xaa);
  EXPECT_EQ(MSG_ReadByte(m), 0xbb);
  EXPECT_LE(m->readcount, m->cursize);
}

TEST_F(SessionTest, QueuedVoiceTakesAtMostHalfTheRoomAndIsFreedAsItGoes) {
  client_t *cl = Active(0);
  for (int i = 0; i < 3; i++) {
    // Taken from the zone because the writer frees each packet once it is written; a packet on the
    // stack could not be handed over.
    voipServerPacket_t *p = (voipServerPacket_t *)Z_Malloc(sizeof(*p));
    memset(p, 0, sizeof(*p));
    p->len = 1000;
    // Fills slots 62, 63 and 0, so the queue runs over the end of the ring.
    cl->voipPacket[(62 + i) % MAX_VOIP_PACKETS] = p;
  }
  cl->queuedVoipIndex = 62;
  cl->queuedVoipPackets = 3;
  byte buf[MAX_MSGLEN];
  msg_t msg;
  // Half of 4600 is 2300. Two packets of 1000 bytes and their headers stay under that, a third
  // would pass 3000, so one is left for the next message.
  MSG_Init(&msg, buf, 4600);  // room for two packets within half of it, not three
  SV_WriteVoipToClient(cl, &msg);
  EXPECT_EQ(cl->queuedVoipPackets, 1);
  EXPECT_EQ(cl->queuedVoipIndex, 0);  // wrapped
  EXPECT_EQ(cl->voipPacket[62], nullptr);
  EXPECT_EQ(cl->voipPacket[63], nullptr);
  EXPECT_NE(cl->voipPacket[0], nullptr);
}

}  // namespace

namespace {

TEST_F(SessionTest, AClientThatStopsAcknowledgingIsDroppedAtThe257thPendingCommand) {
  client_t *deaf = Active(0);
  client_t *other = Active(1);
  testing::internal::CaptureStdout();
  std::string err = DropError([&] {
    // Nothing is acknowledged in between, so the ring is exactly full afterwards, with commands 1
    // to 256 pending.
    for (int i = 0; i < 256; i++) SV_SendServerCommand(deaf, "print \"%d\"", i);
  });
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  // 256 pending: its acknowledgement of none of them still counts.
  ClientMessage m(kServerId, 0, 0);
  // The header acknowledges 0 with 256 pending, the last distance that is accepted, so the command
  // after it still runs.
  m.Command(1, "say still here").Eof();
  Run(m, deaf);
  EXPECT_EQ(deaf->lastClientCommand, 1);
  EXPECT_EQ(deaf->state, CS_ACTIVE);

  testing::internal::CaptureStdout();
  err = DropError([&] { SV_SendServerCommand(deaf, "print \"one more\""); });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "");
  EXPECT_EQ(deaf->state, CS_ZOMBIE);
  // The drop prints the pending commands, and the one that did not fit is listed as number 257.
  EXPECT_NE(out.find("cmd   257: print \"one more\""), std::string::npos);
  EXPECT_EQ(other->state, CS_ACTIVE);
  // The other client gets a single notice, so the drop did not set off a second one while its own
  // messages were being queued.
  ASSERT_EQ(Queued(1).size(), 1u);
  EXPECT_NE(Queued(1)[0].find("Server command overflow"), std::string::npos);
}

}  // namespace
