// server_test.cpp: the server's lifecycle rules that need no map or module:
// frame rates, the restart's game-state moves, configuration strings as
// reliable commands, the reliable ring, translated console texts, pings
// and time-outs of client slots.
#include "server_fixture.h"


namespace {

// Checks server rules by writing the sv and svs records directly, calling one server function and
// reading back the state, the console output or the queued commands. The fixture gives each test
// empty records with four client slots, and Queued lists what a slot has been sent but not
// acknowledged. DropError turns a raised drop error into its text. Configuration strings take two
// steps: SV_SetConfigstring stores and marks, SV_UpdateConfigStrings queues the commands. Settings
// are not restored by the fixture, so a test sets the ones it depends on.
TEST_F(ServerTest, FrameRateOutsideOneToAThousandIsPulledIn) {
  // The two ends differ: a value below 1 becomes 10, not 1, while one above 1000 becomes 1000.
  const struct {
    const char *set;
    int want;
  } cases[] = {{"0", 10}, {"-3", 10}, {"1", 1}, {"120", 120}, {"1000", 1000}, {"5000", 1000}};
  for (const auto &c : cases) {
    Cvar_Set("sv_fps", c.set);
    EXPECT_EQ(SV_FrameRate(), c.want) << c.set;
    EXPECT_EQ(sv_fps->integer, c.want) << c.set;  // written back, so the next read agrees
  }
  Cvar_Set("sv_fps", "120");
  EXPECT_EQ(1000 / SV_FrameRate(), 8);  // frames of 1000/120 ms, truncated
}

TEST_F(ServerTest, RestartGameStateMoves) {
  // A granted move need not give the state asked for: 3 with 0 gives 2, and so does 1 with 5.
  // Staying put is no free pass either: 0 with 0 is granted, 2 with 2 refused. In the first column
  // -1 is an ordinary input.
  const struct {
    int oldState, newState, want;  // -1: refused
  } cases[] = {
      {-1, 0, 0}, {0, 0, 0},  {3, 0, 2},  {5, 0, -1}, {2, 2, -1}, {4, 1, -1}, {3, 1, -1},
      {4, 2, 2},  {5, 4, 4},  {5, 2, 2},  {1, 5, 2},  {0, 4, 4},
  };
  for (const auto &c : cases)
    EXPECT_EQ(SV_RestartGameState(c.oldState, c.newState), c.want) << c.oldState << " -> " << c.newState;
}

TEST_F(ServerTest, ConfigstringStoreChecksIndexAndBuffer) {
  SV_SetConfigstring(5, "hello");
  // The mark is what SV_UpdateConfigStrings later looks for.
  EXPECT_TRUE(sv.configstringsmodified[5]);
  char buf[4];
  SV_GetConfigstring(5, buf, sizeof(buf));
  // Four bytes hold three characters and the terminator, so the copy is cut but still ends
  // properly.
  EXPECT_STREQ(buf, "hel");
  // A null text is stored as an empty string, so readers need no null check.
  SV_SetConfigstring(6, nullptr);
  SV_GetConfigstring(6, buf, sizeof(buf));
  EXPECT_STREQ(buf, "");
  // 1024 is the first index past the table; it and -1 raise a drop error instead of writing
  // outside it.
  EXPECT_EQ(DropError([] { SV_SetConfigstring(1024, "x"); }), "SV_SetConfigstring: bad index 1024");
  EXPECT_EQ(DropError([] { SV_SetConfigstring(-1, "x"); }), "SV_SetConfigstring: bad index -1");
  char big[8];
  EXPECT_EQ(DropError([&] { SV_GetConfigstring(5, big, 0); }), "SV_GetConfigstring: bufferSize == 0");
  EXPECT_EQ(DropError([&] { SV_GetConfigstring(1024, big, 8); }), "SV_GetConfigstring: bad index 1024");
}

// Reassembles what the client would rebuild from the queued commands.
static std::string Reassemble(const std::vector<std::string> &cmds, int index, std::vector<std::string> *words,
                              std::vector<size_t> *lengths) {
  std::string text;
  for (const auto &c : cmds) {
    // Tokenizing removes the quotes and escapes as a client would, so the lengths noted below are
    // those of the plain pieces.
    Cmd_TokenizeString(c.c_str());
    EXPECT_EQ(atoi(Cmd_Argv(1)), index);
    words->push_back(Cmd_Argv(0));
    lengths->push_back(strlen(Cmd_Argv(2)));
    text += Cmd_Argv(2);
    // The limit applies to the finished command, with its word, index, quotes and escapes.
    EXPECT_LE(c.size(), 1022u) << c.substr(0, 40);
  }
  return text;
}

TEST_F(ServerTest, ConfigstringsTravelWholeOrInPiecesThatFit) {
  sv.state = SS_GAME;
  svs.clients[0].state = CS_PRIMED;
  svs.clients[1].state = CS_CONNECTED;  // gets nothing before its gamestate
  // A piece carries at most 959 characters: 959 go as one cs, 960 split into 959 + 1, and 2000
  // into 959 + 959 + 82. bcs0 opens a split text, bcs1 continues it and bcs2 ends it. In the
  // escape rows 700 quotes double to 1400, so they split although 700 is below 959.
  const struct {
    std::string text;
    std::vector<std::string> words;
    std::vector<size_t> lengths;  // empty: only the text is checked
  } cases[] = {
      {std::string(959, 'a'), {"cs"}, {959}},
      {std::string(960, 'a'), {"bcs0", "bcs2"}, {959, 1}},
      {std::string(2000, 'a'), {"bcs0", "bcs1", "bcs2"}, {959, 959, 82}},
      // Escapes double a piece: every finished command must still fit.
      {std::string(700, '"'), {}, {}},
      {std::string(3000, '\\'), {}, {}},
      {"\\name\\x\\" + std::string(900, '$'), {}, {}},
  };
  for (const auto &c : cases) {
    // Acknowledging everything empties the queue, so Queued holds this case alone and the ring
    // cannot overflow over the rows.
    svs.clients[0].reliableAcknowledge = svs.clients[0].reliableSequence;
    SV_SetConfigstring(7, c.text.c_str());
    SV_UpdateConfigStrings();
    std::vector<std::string> words;
    std::vector<size_t> lengths;
    EXPECT_EQ(Reassemble(Queued(0), 7, &words, &lengths), c.text);
    if (!c.words.empty()) {
      EXPECT_EQ(words, c.words);
      EXPECT_EQ(lengths, c.lengths);
    } else {
      // The number of pieces is left open where escapes decide it, but a split must still open and
      // close.
      ASSERT_GE(words.size(), 2u);
      EXPECT_EQ(words.front(), "bcs0");
      EXPECT_EQ(words.back(), "bcs2");
    }
    EXPECT_EQ(svs.clients[1].reliableSequence, 0);
  }
}

TEST_F(ServerTest, ConfigstringChangesWaitWhileLoading) {
  sv.state = SS_LOADING;
  svs.clients[0].state = CS_ACTIVE;
  SV_SetConfigstring(9, "later");
  SV_UpdateConfigStrings();
  EXPECT_TRUE(Queued(0).empty());
  // The mark is cleared although nothing was queued, so this change is not sent by a later update.
  EXPECT_FALSE(sv.configstringsmodified[9]);
  // A restart passes through the loading state with its clients still connected, so the same
  // update is now sent.
  sv.restarting = brtrue;
  SV_SetConfigstring(9, "now");
  SV_UpdateConfigStrings();
  EXPECT_EQ(Queued(0), std::vector<std::string>{"cs 9 now\n"});
}

TEST_F(ServerTest, ServerInfoSkipsClientsThatAskNotToHaveIt) {
  sv.state = SS_GAME;
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].gentity = &ents[0];
  // The flag sits on the client's entity, so the slot must be linked to one for it to count.
  ents[0].r.svFlags = SVF_NO_SERVERINFO;
  SV_SetConfigstring(CS_SERVERINFO, "\\a\\b");
  SV_SetConfigstring(CS_SYSTEMINFO, "\\c\\d");
  SV_UpdateConfigStrings();
  // Two strings changed but one command is queued: the system info, index 1. The flag holds back
  // the server info only.
  ASSERT_EQ(Queued(0).size(), 1u);
  EXPECT_EQ(Queued(0)[0].substr(0, 5), "cs 1 ");
}

TEST_F(ServerTest, TheReliableRingHolds256AndThe257thDrops) {
  client_t *cl = &svs.clients[0];
  cl->state = CS_ACTIVE;
  // Nothing is acknowledged, so these take numbers 1 to 256 and fill the ring exactly, which is
  // still allowed.
  for (int i = 0; i < 256; i++) SV_AddServerCommand(cl, va("print \"%d\"", i));
  EXPECT_EQ(cl->state, CS_ACTIVE);
  testing::internal::CaptureStdout();
  // One more would overwrite a command the client has not confirmed. The pending ones are printed,
  // with the refused one as 257, and the client is dropped.
  SV_AddServerCommand(cl, "one too many");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(cl->state, CS_ZOMBIE);
  EXPECT_NE(out.find("===== pending server commands ====="), std::string::npos);
  EXPECT_NE(out.find("cmd   257: one too many"), std::string::npos);
  // The drop's own commands still went in, after the refused one.
  EXPECT_NE(std::string(cl->reliableCommands[cl->reliableSequence & 255]).find("Server command overflow"),
            std::string::npos);
}

TEST_F(ServerTest, ServerCommandsLongerThan1022AreNotSent) {
  svs.clients[0].state = CS_ACTIVE;
  std::string ok(1022, 'x'), tooLong(1023, 'x');
  SV_SendServerCommand(&svs.clients[0], "%s", ok.c_str());
  SV_SendServerCommand(&svs.clients[0], "%s", tooLong.c_str());
  // The longer text is left out whole, not cut to fit.
  EXPECT_EQ(Queued(0).size(), 1u);
}

TEST_F(ServerTest, BroadcastsSkipBotsAndClientsWithoutGamestate) {
  // This slot has no entity, so the test for bots must cope with an active client whose gentity is
  // null.
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[1].gentity = &ents[1];
  ents[1].r.svFlags = SVF_BOT_CLIENT;
  svs.clients[2].state = CS_CONNECTED;
  testing::internal::CaptureStdout();
  SV_SendServerCommand(nullptr, "print \"hello there\n\"");
  std::string out = testing::internal::GetCapturedStdout();
  // The console shows the message once, without its print word and quotes.
  EXPECT_NE(out.find("Broadcast: hello there\n"), std::string::npos);
  EXPECT_EQ(Queued(0).size(), 1u);
  EXPECT_TRUE(Queued(1).empty());
  EXPECT_TRUE(Queued(2).empty());
}

TEST_F(ServerTest, TranslatedTextExpandsItsReferences) {
  // A number between dollar signs names an argument, and a t after it changes nothing here. Two
  // dollar signs give one. A number without an argument, such as 0, 100 or 3 when one was given,
  // expands to nothing, and a lone dollar sign stays.
  const struct {
    const char *text, *want;
  } cases[] = {
      {"print_tr \"$1$ meets $2$\" Ann Bo", "Ann meets Bo"},
      {"print_tr \"$$5 for $1t$\" it", "$5 for it"},
      {"print_tr \"[$0$][$100$][$3$]\" a", "[][][]"},
      {"print_tr \"cost $ only\"", "cost $ only"},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    SV_PrintTranslatedText(c.text, brfalse);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.text;
  }
  testing::internal::CaptureStdout();
  SV_PrintTranslatedText("print_tr \"x\"", brtrue);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Broadcast: x");
}

TEST_F(ServerTest, TranslatedTextPrintsWhatItHasBeforeOverflowing) {
  // Two expansions make 1200 characters, too many for one print, while 600 fit. The joined output
  // shows that none are lost.
  std::string word(600, 'w');
  std::string text = "print_tr \"$1$$1$\" " + word;
  testing::internal::CaptureStdout();
  SV_PrintTranslatedText(text.c_str(), brfalse);
  // The second expansion would pass 1023: the first goes out on its own.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), word + word);
}

TEST_F(ServerTest, PingsOfBotsIdleSlotsAndPlayers) {
  svs.clients[0].state = CS_ACTIVE;  // a bot
  svs.clients[0].gentity = &ents[0];
  ents[0].r.svFlags = SVF_BOT_CLIENT;
  svs.clients[1].state = CS_CONNECTED;  // not in the world yet
  client_t *p = &svs.clients[2];       // a player with three acknowledged frames
  p->state = CS_ACTIVE;
  p->gentity = &ents[2];
  int sent[3] = {100, 200, 300}, acked[3] = {140, 260, 330};
  // The remaining frames stay zero and must not enter the average.
  for (int i = 0; i < 3; i++) {
    p->frames[i].messageSent = sent[i];
    p->frames[i].messageAcked = acked[i];
  }
  client_t *q = &svs.clients[3];  // never acknowledged anything
  q->state = CS_ACTIVE;
  q->gentity = &ents[3];
  SV_CalcPings();
  EXPECT_EQ(svs.clients[0].ping, 0);
  EXPECT_EQ(svs.clients[1].ping, 999);
  // 130 / 3 is cut to 43, and the same number goes into the player's state.
  EXPECT_EQ(p->ping, 43);  // (40 + 60 + 30) / 3
  EXPECT_EQ(players[2].ping, 43);
  // With no acknowledged frame there is nothing to average, so the slot reads 999 instead of
  // dividing by zero.
  EXPECT_EQ(q->ping, 999);
}

TEST_F(ServerTest, TimeoutsFreeZombiesAndDropSilentClientsOnTheSixthFrame) {
  // Both limits are in seconds. At time 10000 a client is silent if last heard before 9000, and a
  // zombie expires if last heard before 8000, so 8000 and 7000 are both overdue.
  Cvar_Set("sv_timeout", "1");
  Cvar_Set("sv_zombietime", "2");
  svs.time = 10000;
  svs.clients[0].state = CS_ZOMBIE;
  svs.clients[0].lastPacketTime = 7000;
  svs.clients[1].state = CS_ACTIVE;
  svs.clients[1].lastPacketTime = 8000;
  svs.clients[2].state = CS_ACTIVE;
  svs.clients[2].lastPacketTime = 20000;  // from the future: pulled back
  // Silence has to be seen on more than five checks, so a single long frame does not drop a
  // player. The count is kept between calls.
  for (int frame = 1; frame <= 5; frame++) {
    SV_CheckTimeouts();
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE) << frame;
  }
  EXPECT_EQ(svs.clients[0].state, CS_FREE);
  SV_CheckTimeouts();
  // A timed-out client's slot is free at once, without the zombie stage.
  EXPECT_EQ(svs.clients[1].state, CS_FREE);
  EXPECT_EQ(svs.clients[2].lastPacketTime, 10000);
  EXPECT_EQ(svs.clients[2].state, CS_ACTIVE);
}

}  // namespace
