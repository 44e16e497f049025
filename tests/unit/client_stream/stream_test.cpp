// stream_test.cpp: the client's reading of server messages and its demo
// files, fed with messages written by the engine's own message writers in
// the server's layout, and with hand-made demo files.
#include "../client_cmds/client_fixture.h"

#include <functional>
#include <string>
#include <vector>

namespace {

// The values are the command bytes of the stream, and the error texts below quote them:
// svc_configstring is 3, and 11 is the first number without a name.
enum {
  svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand,
  svc_download, svc_snapshot, svc_EOF, svc_extension, svc_voip
};

// A server-to-client message after the channel header, bit-packed.
class ServerMessage {
 public:
  // The acknowledgement of the client's commands comes before any server command, so it is written
  // here and no test can leave it out.
  explicit ServerMessage(int reliableAck = 0) {
    MSG_Init(&msg, data, sizeof(data));
    MSG_Bitstream(&msg);
    MSG_WriteLong(&msg, reliableAck);
  }
  ServerMessage &Byte(int b) { MSG_WriteByte(&msg, b); return *this; }
  ServerMessage &Short(int s) { MSG_WriteShort(&msg, s); return *this; }
  ServerMessage &Long(int l) { MSG_WriteLong(&msg, l); return *this; }
  ServerMessage &Bits(int v, int n) { MSG_WriteBits(&msg, v, n); return *this; }
  ServerMessage &Str(const std::string &s) { MSG_WriteString(&msg, s.c_str()); return *this; }
  ServerMessage &BigStr(const std::string &s) { MSG_WriteBigString(&msg, s.c_str()); return *this; }
  ServerMessage &Command(int seq, const std::string &text) { return Byte(svc_serverCommand).Long(seq).Str(text); }

  // A gamestate with the given strings, baselines 1..n of `baselines` and svc_EOF with its tail.
  ServerMessage &Gamestate(const std::vector<std::pair<int, std::string>> &strings,
                           const std::vector<entityState_t> &baselines = {}, int commandSeq = 0) {
    // The command sequence comes first, then the strings, the baselines, and svc_EOF followed by
    // the client number and the checksum feed.
    Byte(svc_gamestate).Long(commandSeq);
    for (auto &s : strings) Byte(svc_configstring).Short(s.first).BigStr(s.second);
    entityState_t null;
    memset(&null, 0, sizeof(null));
    for (auto &b : baselines) {
      Byte(svc_baseline);
      // Baselines are deltas against an all-zero entity. The forced write puts out even one that
      // does not differ from it.
      MSG_WriteDeltaEntity(&msg, &null, &b, brtrue);
    }
    // This svc_EOF ends the gamestate, not the message, so a test still adds End(). The two
    // numbers come back as clc.clientNum 3 and clc.checksumFeed 0x1234.
    return Byte(svc_EOF).Long(3).Long(0x1234);
  }

  // A snapshot: delta byte (0 = none), the player state against `fromPs`,
  // then entities against the old ones (`from`, sorted) written as deltas.
  ServerMessage &Snapshot(int serverTime, int delta, const playerState_t &ps, const playerState_t *fromPs,
                          const std::vector<entityState_t> &ents, const std::vector<entityState_t> &from = {},
                          int areamaskLen = 4) {
    Byte(svc_snapshot).Long(serverTime).Byte(delta).Byte(0).Byte(areamaskLen);
    for (int i = 0; i < areamaskLen; i++) Byte(0xff);
    MSG_WriteDeltaPlayerstate(&msg, fromPs, &ps);
    size_t oi = 0, ni = 0;
    // Merges two lists sorted by number, with 9999 standing in for a list that has run out. From
    // 3, 7, 9 to 3, 7, 12: 3 and 7 pair up, 9 is below 12 and is removed, then 12 meets 9999 and
    // is new.
    while (oi < from.size() || ni < ents.size()) {
      int on = oi < from.size() ? from[oi].number : 9999, nn = ni < ents.size() ? ents[ni].number : 9999;
      if (on == nn) {
        // Not forced: an unchanged entity puts nothing in the stream, and the client has to carry
        // it over from its base by itself.
        MSG_WriteDeltaEntity(&msg, &from[oi++], &ents[ni++], brfalse);
      } else if (nn < on) {
        entityState_t base;
        memset(&base, 0, sizeof(base));
        // A new entity is a delta against a zeroed state with its own number, which fits a client
        // that was given no baseline for it.
        base.number = nn;
        MSG_WriteDeltaEntity(&msg, &base, &ents[ni++], brtrue);
      } else {
        MSG_WriteDeltaEntity(&msg, &from[oi++], nullptr, brtrue);  // removed
      }
    }
    // The reserved number in place of an entity ends the list.
    return Bits(ENTITYNUM_NONE, GENTITYNUM_BITS);
  }
  ServerMessage &End() { return Byte(svc_EOF); }

  // msg holds the address of data, so a copied ServerMessage would go on writing into the
  // original. That is why messages are passed by reference.
  msg_t msg;
  byte data[MAX_MSGLEN];
};

entityState_t Ent(int number, int x) {
  entityState_t e;
  memset(&e, 0, sizeof(e));
  e.number = number;
  e.pos.trBase[0] = (float)x;
  return e;
}

// A renderer that draws nothing and refuses nothing: the hunk users restart
// after every gamestate and drop error, as they do in a running client.
void StubShutdown(brboolean) {}
brboolean StubBeginRegistration(glconfig_t *, glconfig2_t *) { return brtrue; }
brhandle_t StubRegisterShader(const char *) { return 1; }
void StubRegisterFont(const char *, const char *, int, fontInfo_t *) {}
void StubUnregisterFont(fontInfo_t *) {}

// Feeds hand-built messages to CL_ParseServerMessage in a client that is connected but has no real
// renderer or sound. DemoTest builds on it to run the same messages through demo files.
class StreamTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    // The test ui module of the build: the client restarts its menus at every disconnect.
    Start({{"fs_libpath", BR_TEST_BINARY_DIR "/base"}});
    // The hunk is set up once for the process. The dedicated setting is 1 just while that happens
    // and then goes back to 0, since the tests need a client.
    static bool hunk;
    if (!hunk) {
      hunk = true;
      com_dedicated = Cvar_Get("dedicated", "1", 0);  // a small hunk is enough
      Cvar_Set("com_hunkMegs", "4");
      Com_InitHunkMemory();
      Cvar_Set("dedicated", "0");
      CL_InitDemoCommands();
    }
    Cvar_Set("s_initsound", "0");
    // Cleared first, so renderer entries without a stub are null and a test that reaches one
    // crashes at once instead of calling something stale.
    memset(&re, 0, sizeof(re));
    re.Shutdown = StubShutdown;
    re.BeginRegistration = StubBeginRegistration;
    re.RegisterShader = StubRegisterShader;
    re.RegisterFont = StubRegisterFont;
    re.UnregisterFont = StubUnregisterFont;
    // Marked as already running, so that the client does not try to start a real renderer or
    // sound.
    cls.rendererStarted = cls.soundStarted = cls.soundRegistered = brtrue;
    com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
    com_developer = Cvar_Get("developer", "0", 0);
    com_sv_running = Cvar_Get("sv_running", "0", CVF_READ_ONLY);
    Cvar_Set("cl_running", "1");
    cls.state = CA_CONNECTED;
  }
  void TearDown() override {
    // The ui module goes first, while the renderer stubs and cl_running are still in place for
    // whatever its shutdown calls.
    Printed([] { CL_ShutdownUI(); });
    Cvar_Set("cl_running", "0");
    memset(&re, 0, sizeof(re));
    ClientTest::TearDown();
  }

  // Parses one message as the channel hands it over; answers the drop error raised, or "".
  std::string Parse(ServerMessage &m, int sequence) {
    // Delta bases in a snapshot count back from this number, so a test chooses the base together
    // with the sequence.
    clc.serverMessageSequence = sequence;
    static msg_t copy;
    static byte bytes[MAX_MSGLEN];
    // The parser works on a copy, so the caller's message keeps its read position and bytes and
    // can be compared or written to a demo later.
    memcpy(bytes, m.data, (size_t)m.msg.cursize);
    MSG_Init(&copy, bytes, sizeof(bytes));
    // MSG_Init leaves the message empty, so the size has to be set after it.
    copy.cursize = m.msg.cursize;
    printed = Printed([&] {
      // A drop error jumps back here out of the middle of parsing. error is a member, so its value
      // survives the jump.
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        error = com_errorMessage;
        return;
      }
      // Cleared on the direct path, so a good message answers "" even after an earlier one failed.
      error.clear();
      CL_ParseServerMessage(&copy);
    });
    return error;
  }

  // Strings lie one after another in stringData. One that was not sent has offset 0, where the
  // empty string is, as the check of index 500 shows.
  std::string Cs(int i) { return cl.gameState.stringData + cl.gameState.stringOffsets[i]; }

  std::string error, printed;
};

TEST_F(StreamTest, GamestateStoresStringsBaselinesAndTheTail) {
  ServerMessage m;
  m.Gamestate({{0, "\\mapname\\box"}, {1, "\\sv_serverid\\77"}, {1023, "last"}}, {Ent(5, 64), Ent(900, -8)}, 41).End();
  ASSERT_EQ(Parse(m, 1), "");
  EXPECT_EQ(Cs(0), "\\mapname\\box");
  EXPECT_EQ(Cs(1023), "last");
  EXPECT_EQ(Cs(500), "");
  // The server id is not a field of its own in the gamestate: it is read from sv_serverid in
  // string 1.
  EXPECT_EQ(cl.serverId, 77);
  EXPECT_EQ(clc.serverCommandSequence, 41);
  EXPECT_EQ(clc.clientNum, 3);
  EXPECT_EQ(clc.checksumFeed, 0x1234);
  EXPECT_EQ(cl.entityBaselines[5].number, 5);
  EXPECT_EQ(cl.entityBaselines[5].pos.trBase[0], 64.0f);
  EXPECT_EQ(cl.entityBaselines[900].pos.trBase[0], -8.0f);
}

TEST_F(StreamTest, MalformedMessagesEndInTheirDropErrors) {
  struct Case {
    const char *what;
    std::function<void(ServerMessage &)> build;
    const char *error;
  } cases[] = {
      {"index 1024", [](ServerMessage &m) { m.Byte(svc_gamestate).Long(0).Byte(svc_configstring).Short(1024).BigStr("x"); },
       "configstring > MAX_CONFIGSTRINGS"},
      {"negative index", [](ServerMessage &m) { m.Byte(svc_gamestate).Long(0).Byte(svc_configstring).Short(-1).BigStr("x"); },
       "configstring > MAX_CONFIGSTRINGS"},
      {"16000 characters",
       [](ServerMessage &m) {
         m.Byte(svc_gamestate).Long(0);
         // One byte at offset 0 and twice 7999 + 1 make 16001, one more than fits. The test after
         // this one covers the last size that does.
         for (int i = 0; i < 2; i++) m.Byte(svc_configstring).Short(10 + i).BigStr(std::string(7999, 'a'));
       },
       "MAX_GAMESTATE_CHARS exceeded"},
      {"gamestate command", [](ServerMessage &m) { m.Byte(svc_gamestate).Long(0).Byte(svc_snapshot); },
       "CL_ParseGamestate: bad command byte"},
      {"top-level configstring", [](ServerMessage &m) { m.Byte(svc_configstring); },
       "CL_ParseServerMessage: Illegible server message 3"},
      {"command 11", [](ServerMessage &m) { m.Byte(11); }, "CL_ParseServerMessage: Illegible server message 11"},
      {"svc_bad", [](ServerMessage &m) { m.Byte(svc_bad); }, "CL_ParseServerMessage: Illegible server message 0"},
      {"area mask 33",
       [](ServerMessage &m) {
         playerState_t ps;
         memset(&ps, 0, sizeof(ps));
         m.Snapshot(100, 0, ps, nullptr, {}, {}, 33);
       },
       "CL_ParseSnapshot: Invalid size 33 for areamask."},
      {"no end", [](ServerMessage &m) { m.Byte(svc_nop); }, "CL_ParseServerMessage: read past end of server message"},
  };
  // The cases share one client with no reset between them, so an error must not depend on what the
  // message before it left behind.
  for (auto &c : cases) {
    ServerMessage m;
    c.build(m);
    EXPECT_EQ(Parse(m, 1), c.error) << c.what;
  }
}

TEST_F(StreamTest, AGamestateOfExactly16000CharactersFits) {
  ServerMessage m;
  // the empty string at offset 0, then 7999 + 1 and 7998 + 1 characters: 16000 in all
  m.Byte(svc_gamestate).Long(0).Byte(svc_configstring).Short(10).BigStr(std::string(7999, 'a'));
  m.Byte(svc_configstring).Short(11).BigStr(std::string(7998, 'b')).Byte(svc_EOF).Long(0).Long(0).End();
  EXPECT_EQ(Parse(m, 1), "");
  EXPECT_EQ(cl.gameState.dataCount, MAX_GAMESTATE_CHARS);
}

TEST_F(StreamTest, ServerCommandsTakeTheirSlotAndOldOnesAreIgnored) {
  clc.serverCommandSequence = 10;
  ServerMessage m;
  // With 10 already seen, 9 and 10 are dropped. 11 is taken, and so is 300 despite the gap; it
  // lands in slot 300 & 255 = 44.
  m.Command(9, "old").Command(10, "repeat").Command(11, "next").Command(300, "far ahead").End();
  ASSERT_EQ(Parse(m, 1), "");
  EXPECT_EQ(clc.serverCommandSequence, 300);
  EXPECT_STREQ(clc.serverCommands[11], "next");
  EXPECT_STREQ(clc.serverCommands[300 & 255], "far ahead");
  EXPECT_STRNE(clc.serverCommands[10], "repeat");
  EXPECT_STRNE(clc.serverCommands[9], "old");
}

TEST_F(StreamTest, AnAcknowledgementTooFarBackIsReplaced) {
  clc.reliableSequence = 400;
  // The command ring holds 256. An acknowledgement 257 back points at a lost command and is
  // replaced by the current 400, while one exactly 256 back is still accepted below.
  ServerMessage far(400 - 257);
  far.End();
  ASSERT_EQ(Parse(far, 1), "");
  EXPECT_EQ(clc.reliableAcknowledge, 400);
  ServerMessage near(400 - 256);
  near.End();
  ASSERT_EQ(Parse(near, 2), "");
  EXPECT_EQ(clc.reliableAcknowledge, 400 - 256);
}

TEST_F(StreamTest, ExtensionByteAfterTheEndReadsOneMoreCommand) {
  ServerMessage ext;
  // svc_EOF normally ends the reading. An svc_extension byte right behind it lets another command
  // through.
  ext.Byte(svc_EOF).Byte(svc_extension).Byte(svc_serverCommand).Long(1).Str("after the end").End();
  ASSERT_EQ(Parse(ext, 1), "");
  EXPECT_STREQ(clc.serverCommands[1], "after the end");

  ServerMessage plain;
  // The same without the extension byte: the command behind the end is not read, so the sequence
  // stays at 1.
  plain.Byte(svc_EOF).Byte(svc_serverCommand).Long(2).Str("never read");
  ASSERT_EQ(Parse(plain, 2), "");
  EXPECT_EQ(clc.serverCommandSequence, 1);
}

TEST_F(StreamTest, SnapshotsMergeEntitiesAndRefuseStaleBases) {
  playerState_t ps;
  memset(&ps, 0, sizeof(ps));
  ps.commandTime = 90;
  ServerMessage full;
  full.Snapshot(100, 0, ps, nullptr, {Ent(3, 1), Ent(7, 2), Ent(9, 3)}).End();
  ASSERT_EQ(Parse(full, 10), "");
  ASSERT_TRUE(cl.snap.valid);
  EXPECT_EQ(cl.snap.messageNum, 10);
  EXPECT_EQ(cl.snap.numEntities, 3);

  // delta from message 10: 3 unchanged, 7 moved, 9 removed, 12 new
  playerState_t ps2 = ps;
  ps2.commandTime = 140;
  ServerMessage delta;
  // Delta byte 1 in message 11 means base 10. The from list and ps have to repeat exactly what
  // message 10 held, or the deltas would be applied to other values than they were made from.
  delta.Snapshot(150, 1, ps2, &ps, {Ent(3, 1), Ent(7, 20), Ent(12, 5)}, {Ent(3, 1), Ent(7, 2), Ent(9, 3)}).End();
  ASSERT_EQ(Parse(delta, 11), "");
  ASSERT_TRUE(cl.snap.valid);
  EXPECT_EQ(cl.snap.deltaNum, 10);
  EXPECT_EQ(cl.snap.ps.commandTime, 140);
  ASSERT_EQ(cl.snap.numEntities, 3);
  std::vector<std::pair<int, float>> got;
  for (int i = 0; i < cl.snap.numEntities; i++) {
    // parseEntities is a ring shared by the snapshots, so the index has to be wrapped by the mask
    // and not used directly.
    const entityState_t &e = cl.parseEntities[(cl.snap.parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
    got.push_back({e.number, e.pos.trBase[0]});
  }
  EXPECT_EQ(got, (std::vector<std::pair<int, float>>{{3, 1}, {7, 20}, {12, 5}}));

  // a base whose slot now holds another message, and one never received
  Cvar_Set("developer", "1");
  ServerMessage stale;
  stale.Snapshot(200, 1, ps2, &ps, {}).End();  // base 42 would be slot 10, which still holds message 10
  // A refused snapshot is no drop error: the message is read to its end, cl.snap stays on message
  // 11, and the reason is printed with developer on.
  ASSERT_EQ(Parse(stale, 43), "");
  EXPECT_NE(printed.find("Delta frame too old."), std::string::npos) << printed;
  EXPECT_EQ(cl.snap.messageNum, 11);
  ServerMessage missing;
  // Base 20 - 5 = 15, a message the client did not receive.
  missing.Snapshot(210, 5, ps2, &ps, {}).End();
  ASSERT_EQ(Parse(missing, 20), "");
  EXPECT_NE(printed.find("Delta from invalid frame (not supposed to happen!)."), std::string::npos) << printed;
  EXPECT_EQ(cl.snap.messageNum, 11);
  Cvar_Set("developer", "0");
}

TEST_F(StreamTest, NegativeDeltaBasesStayInsideTheRing) {
  playerState_t ps;
  memset(&ps, 0, sizeof(ps));
  ServerMessage m;
  m.Snapshot(100, 200, ps, nullptr, {}).End();  // message 3 minus 200
  // The base is 3 - 200 = -197. A plain remainder by 32 would be -5, a slot in front of the ring;
  // the snapshot must simply come out invalid.
  ASSERT_EQ(Parse(m, 3), "");
  EXPECT_FALSE(cl.snap.valid);
}

TEST_F(StreamTest, SystemInfoIsAppliedButNeverMovesTheGameFolderOrPlantsCommands) {
  Cvar_Get("sv_floodProtect_test", "1", CVF_SYSTEMINFO | CVF_READ_ONLY);
  ServerMessage m;
  // One string mixes the kinds of keys: one flagged as system info, one unknown to the client, and
  // two that belong to the client and must keep their values.
  m.Gamestate({{1, "\\sv_serverid\\5\\sv_floodProtect_test\\0\\newkey\\fresh\\nextdemo\\quit\\cl_timeout\\1"}}).End();
  ASSERT_EQ(Parse(m, 1), "");
  EXPECT_STREQ(Cvar_VariableString("sv_floodProtect_test"), "0");  // flagged: set even though read-only
  EXPECT_STREQ(Cvar_VariableString("newkey"), "fresh");            // unknown: created
  EXPECT_STREQ(Cvar_VariableString("nextdemo"), "");               // the client's own: untouched
  EXPECT_STREQ(Cvar_VariableString("cl_timeout"), "200");

  // A way up out of the folder, a nested path, a leading dot and a colon: each has to end in a
  // drop error that quotes the name.
  for (const char *game : {"../x", "a/b", ".hidden", "x:y"}) {
    ServerMessage bad;
    bad.Gamestate({{1, std::string("\\sv_serverid\\6\\fs_game\\") + game}}).End();
    EXPECT_EQ(Parse(bad, 2), std::string("Invalid game folder from server: ") + game);
  }
}

TEST_F(StreamTest, LeavingAPureServerPutsTheClientsPurityBack) {
  // On a pure server only bytecode modules may load: the test ui's and cgame's bytecode builds.
  for (const char *module : {"ui", "cgame"}) {
    FILE *in = fopen((std::string(BR_TEST_BINARY_DIR "/testclient/vm/") + module + ".brvm").c_str(), "rb");
    ASSERT_TRUE(in);
    std::string image;
    char chunk[4096];
    // Copied in counted chunks, because the image is binary and may contain zero bytes.
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), in)) > 0;) image.append(chunk, n);
    fclose(in);
    WriteText(home + "/main/vm/" + module + ".brvm", image);
  }
  // The system info flag is what lets the server's value reach this variable when the gamestate is
  // read.
  Cvar_Get("sv_pure", "0", CVF_SYSTEMINFO);
  Cvar_Set("sv_pure", "0");
  ServerMessage m;
  m.Gamestate({{1, "\\sv_serverid\\5\\sv_pure\\1"}}).End();
  ASSERT_EQ(Parse(m, 1), "");
  EXPECT_STREQ(Cvar_VariableString("sv_pure"), "1");
  EXPECT_EQ(cl_connectedToPureServer, 1);
  Printed([] { CL_Disconnect(brtrue); });
  EXPECT_STREQ(Cvar_VariableString("sv_pure"), "0");  // a native ui may load again
  EXPECT_EQ(cl_connectedToPureServer, 0);

  // a listen server's own setting is never touched
  Cvar_Set("sv_running", "1");
  // The disconnect above left this state, and the next gamestate has to arrive at a connected
  // client again.
  cls.state = CA_CONNECTED;
  ServerMessage local;
  local.Gamestate({{1, "\\sv_serverid\\6\\sv_pure\\1"}}).End();
  ASSERT_EQ(Parse(local, 1), "");
  Printed([] { CL_Disconnect(brtrue); });
  // With sv_running set, the value 1 stays after the disconnect, whereas the remote case above
  // went back to 0.
  EXPECT_STREQ(Cvar_VariableString("sv_pure"), "1");
  Cvar_Set("sv_running", "0");
  Cvar_Set("sv_pure", "0");
}

// ---- demos

class DemoTest : public StreamTest {
 protected:
  static constexpr int kPlaybackFrames = 200;  // far more than any demo here holds
  std::string DemoPath(const std::string &name) { return home + "/main/demos/" + name; }

  // Each record is a sequence number, a length and that many bytes. end adds the closing pair of
  // -1; without it the file just stops after the last record, which the broken demos build on.
  void WriteDemo(const std::string &name, const std::vector<std::pair<int, std::string>> &records, bool end) {
    std::string bytes;
    auto put = [&](int v) { bytes.append((const char *)&v, 4); };
    for (auto &r : records) {
      put(r.first);
      put((int)r.second.size());
      bytes += r.second;
    }
    if (end) {
      put(-1);
      put(-1);
    }
    WriteText(DemoPath(name), bytes);
  }

  // The length is given explicitly, since message bytes can be zero.
  std::string Bytes(ServerMessage &m) { return std::string((const char *)m.data, (size_t)m.msg.cursize); }

  std::string Play(const std::string &name) {
    std::string out = Printed([&] {
      // Catches a drop both from the demo command itself and from the frames after it. The error
      // stays "" when playback ends normally.
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        error = com_errorMessage;
        return;
      }
      error.clear();
      Cmd_ExecuteString(("demo " + name).c_str());
      // Once the cgame module is up, the frames read the rest of the demo.
      for (int frame = 0; frame < kPlaybackFrames && clc.demoplaying; frame++) {
        // Each frame moves the clock 50 ms, which makes 10 seconds in 200 frames. The limit turns
        // a demo that does not end into a failed check rather than a hang.
        cls.realtime += 50;
        CL_SetCGameTime();
      }
    });
    return out;
  }
};

TEST_F(DemoTest, RecordingWritesTheGamestateRecordEveryMessageAndTheEndMarker) {
  ServerMessage gs;
  gs.Gamestate({{0, "\\mapname\\box"}, {5, "five"}}, {Ent(8, 16)}, 7).End();
  ASSERT_EQ(Parse(gs, 20), "");
  cls.state = CA_ACTIVE;
  clc.reliableSequence = 3;
  Printed([] { Cmd_ExecuteString("record unit"); });
  ASSERT_TRUE(clc.demorecording);
  // Recording starts in the middle of a connection, and a delta would have no base in the file, so
  // nothing is kept until a full snapshot comes.
  EXPECT_TRUE(clc.demowaiting);
  playerState_t ps;
  memset(&ps, 0, sizeof(ps));
  ServerMessage snap;
  snap.Snapshot(300, 0, ps, nullptr, {Ent(8, 16)}).End();
  ASSERT_EQ(Parse(snap, 21), "");
  EXPECT_FALSE(clc.demowaiting);  // a full snapshot ends the wait
  clc.serverMessageSequence = 21;
  msg_t copy = snap.msg;
  // Parse skips the channel code, so the test writes the message to the demo itself. The second
  // argument says that no header bytes precede the data.
  CL_WriteDemoMessage(&copy, 0);
  std::string out = Printed([] { Cmd_ExecuteString("stoprecord"); });
  EXPECT_NE(out.find("Stopped demo."), std::string::npos);

  std::string file = Read("demos/unit.dm_86");
  ASSERT_GT(file.size(), 24u);
  // Reads a 4-byte number at any offset; memcpy is used because the offsets need not be aligned.
  auto at = [&](size_t off) {
    int v;
    memcpy(&v, file.data() + off, 4);
    return v;
  };
  EXPECT_EQ(at(0), 20 - 1);  // one below the current message
  // The first record's length varies with the gamestate, so the later offsets are counted from it:
  // the second record starts at 8 + len0, with its data 8 bytes further on.
  int len0 = at(4);
  EXPECT_EQ(at(8 + len0), 21);
  EXPECT_EQ(at(8 + len0 + 4), snap.msg.cursize);
  EXPECT_EQ(file.substr(8 + len0 + 8, (size_t)snap.msg.cursize), Bytes(snap));
  EXPECT_EQ(at(file.size() - 8), -1);
  EXPECT_EQ(at(file.size() - 4), -1);
  // Two headers of 8 bytes, the two messages and the 8-byte end marker account for the whole file,
  // so nothing else was written.
  EXPECT_EQ(file.size(), 8 + (size_t)len0 + 8 + (size_t)snap.msg.cursize + 8);

  // played back, the synthetic record is a gamestate and the snapshot keeps its number
  Cvar_Set("cl_shownet", "3");
  out = Play("unit");
  Cvar_Set("cl_shownet", "0");
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("svc_gamestate"), std::string::npos) << out;
  EXPECT_NE(out.find("snapshot:21  delta:-1"), std::string::npos) << out;
  EXPECT_EQ(cls.state, CA_DISCONNECTED);
}

TEST_F(DemoTest, BrokenDemosEndWithTheirMessages) {
  ServerMessage gs;
  gs.Gamestate({{5, "five"}}).End();
  std::string good = Bytes(gs);
  WriteDemo("long.dm_86", {{1, good}}, false);
  {  // a length of 32769
    std::string bytes = Read("demos/long.dm_86");
    int seq = 2, len = MAX_MSGLEN + 1;
    // Only the header of a second record is added, with no data behind it: the length has to be
    // refused before anything is read by it.
    bytes.append((const char *)&seq, 4).append((const char *)&len, 4);
    WriteText(DemoPath("long.dm_86"), bytes);
  }
  Play("long");
  EXPECT_EQ(error, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");

  WriteDemo("negative.dm_86", {{1, good}}, false);
  {
    std::string bytes = Read("demos/negative.dm_86");
    int seq = 2, len = -5;
    bytes.append((const char *)&seq, 4).append((const char *)&len, 4);
    WriteText(DemoPath("negative.dm_86"), bytes);
  }
  Play("negative");
  // A negative length gets the same error as one that is too large.
  EXPECT_EQ(error, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");

  WriteDemo("cut.dm_86", {{1, good}, {2, good}}, false);
  {
    std::string bytes = Read("demos/cut.dm_86");
    // Three bytes short, the second record promises more than the file holds. This ends playback
    // with a message, not a drop error.
    WriteText(DemoPath("cut.dm_86"), bytes.substr(0, bytes.size() - 3));
  }
  std::string out = Play("cut");
  EXPECT_EQ(error, "");
  EXPECT_NE(out.find("Demo file was truncated."), std::string::npos);
  EXPECT_EQ(cls.state, CA_DISCONNECTED);

  // A file that stops cleanly between records, without the marker, ends quietly: no error and no
  // word of truncation.
  WriteDemo("noend.dm_86", {{1, good}}, false);
  out = Play("noend");
  EXPECT_EQ(error, "");
  EXPECT_EQ(out.find("truncated"), std::string::npos);
  EXPECT_FALSE(clc.demoplaying);
}

TEST_F(DemoTest, NamesFindTheOlderProtocolFirstAndKeepAGivenExtension) {
  ServerMessage good, bad;
  good.Gamestate({{5, "five"}}).End();
  bad.Byte(11);
  WriteDemo("both.dm_85", {{1, Bytes(bad)}}, true);  // found first: its error shows which file played
  WriteDemo("both.dm_86", {{1, Bytes(good)}}, true);
  WriteDemo("caps.DM_86", {{1, Bytes(good)}}, true);
  WriteDemo("only.dm_86", {{1, Bytes(good)}}, true);

  Play("both");
  EXPECT_EQ(error, "CL_ParseServerMessage: Illegible server message 11");
  Play("only");
  EXPECT_EQ(error, "");
  Play("caps.DM_86");
  EXPECT_EQ(error, "");
  Play("nothere");
  // With neither protocol's file there, the error names the last one tried, the .dm_86.
  EXPECT_EQ(error, "couldn't open demos/nothere.dm_86");
}

TEST_F(DemoTest, TheNextDemoRunsOnceWhenADemoEnds) {
  ServerMessage good;
  good.Gamestate({{5, "five"}}).End();
  WriteDemo("one.dm_86", {{1, Bytes(good)}}, true);
  // nextdemo holds a console command, here one that leaves a trace in a variable. It has to be
  // cleared when it is run, or it would run again at the end of the next demo.
  Cvar_Set("nextdemo", "set demo_next_ran 1");
  Play("one");
  EXPECT_EQ(error, "");
  EXPECT_STREQ(Cvar_VariableString("nextdemo"), "");
  EXPECT_STREQ(Cvar_VariableString("demo_next_ran"), "1");
}

}  // namespace
