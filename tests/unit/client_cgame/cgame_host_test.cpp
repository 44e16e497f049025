// cgame_host_test.cpp: the client's host of the cgame module, driven through
// its system-call dispatcher as a module would call it: the classification
// of every call number, the range checks of a bytecode module, the rings the
// module reads by number (negative and cycled-out numbers included), the
// assembly of configuration strings sent in pieces, and "hunkusage.dat".
#include "../client_cmds/client_fixture.h"
#include "crypto.h"

#include <gmp.h>
#include <nettle/rsa.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened reads as an empty string, because a failed stream inserts nothing
// into the buffer. An expectation of "" therefore accepts both a missing and an empty file.
std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives the native module a non-null entry point. The bytecode module keeps a null one, and that
// difference is how the fixture builds its two kinds of caller.
intptr_t FakeEntry(int, ...) { return 0; }

// What a call did: its answer, or the drop error it raised.
struct Outcome {
  intptr_t ret = 0;
  std::string error;
};

// A few renderer entries that note they were reached.
std::vector<std::string> reached;
// Answers 7 so that a handle passed back from the renderer differs from the 0 that the same call
// gives while no renderer entry is bound.
brhandle_t StubRegisterModel(const char *name) {
  reached.push_back(std::string("RegisterModel ") + name);
  return 7;
}
void StubRenderScene(const refdef_t *) { reached.push_back("RenderScene"); }
void StubClearScene(void) { reached.push_back("ClearScene"); }

class CgameHostTest : public ClientTest {
 protected:
  // Builds both kinds of caller and makes the native one the default, so a test passes real
  // addresses unless it switches `module`. The mask works because kSegment is a power of two:
  // 0x10000 - 1 is 0xffff, the last offset the bytecode module may touch. The renderer table
  // starts zeroed, and tests fill in only the entries they need.
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    memset(&native, 0, sizeof(native));
    Br_strncpyz(native.name, "cgame", sizeof(native.name));
    native.entryPoint = FakeEntry;
    memset(&bytecode, 0, sizeof(bytecode));
    Br_strncpyz(bytecode.name, "cgame", sizeof(bytecode.name));
    bytecode.dataBase = segment.data();
    bytecode.dataMask = kSegment - 1;
    module = &native;
    memset(&re, 0, sizeof(re));
    reached.clear();
    com_developer = Cvar_Get("developer", "0", 0);
  }
  // `native` and `bytecode` are members of this fixture, so the global currentVM must let go of
  // them before the object dies. The renderer table is cleared too, so that stubs bound by one
  // test do not answer in the next.
  void TearDown() override {
    currentVM = nullptr;
    memset(&re, 0, sizeof(re));
    ClientTest::TearDown();
  }

  // Copies the call number and its arguments into a zeroed block of 16 words, so arguments a test
  // leaves out arrive as 0 or null. The setjmp sits inside the lambda because a drop error jumps
  // to abortframe: landing there lets Printed return normally with the captured text, while the
  // error message goes out through the Outcome. A call that drops keeps ret at 0.
  Outcome Call(std::vector<intptr_t> words) {
    static intptr_t args[16];
    memset(args, 0, sizeof(args));
    for (size_t i = 0; i < words.size() && i < 16; i++) args[i] = words[i];
    Outcome o;
    currentVM = module;  // a drop error's recovery forgets the module in use
    printed = Printed([&] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        o.error = com_errorMessage;
        return;
      }
      o.ret = CL_CgameSystemCalls(args);
    });
    return o;
  }
  static intptr_t P(const void *p) { return (intptr_t)p; }

  static constexpr int kSegment = 0x10000;
  // The vector runs 0x8000 bytes past what the mask covers. A write that starts inside the segment
  // and runs over its end lands in this tail, where the fill pattern shows it, instead of in
  // foreign memory.
  std::vector<byte> segment = std::vector<byte>(kSegment + 0x8000);
  vm_t native, bytecode;
  vm_t *module = nullptr;  // the caller of the system calls
  std::string printed;
};

// ---- the call numbers

const std::set<int> kRefused = {324, 327, 364, 365, 366, 367, 368, 369, 395};
// Any number from CG_PRINT to CG_PGETTEXT that is in neither set is expected to be served, so a
// call that changes kind must be moved here as well. The sets must stay disjoint, because the test
// looks in kRefused first.
const std::set<int> kNothing = {302, 306, 314, 315, 379, 380, 381, 382, 385, 396};

std::string BadTrap(long n) { return "Bad cgame system trap: " + std::to_string(n); }

// Every number is one of three kinds. Called with null pointers and zero
// sizes, a served call may refuse its arguments with a drop error of its own,
// but never the dispatcher's.
TEST_F(CgameHostTest, EveryCallNumberIsRefusedIgnoredOrServed) {
  for (int n = CG_PRINT; n <= CG_PGETTEXT; n++) {
    SCOPED_TRACE(n);
    Outcome o = Call({n});
    if (kRefused.count(n)) {
      EXPECT_EQ(o.error, BadTrap(n));
    } else if (kNothing.count(n)) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.ret, 0);
    } else {
      // A served call is tested only for not being rejected by number; a drop error with another
      // text still passes.
      EXPECT_NE(o.error, BadTrap(n));
    }
  }
  // These numbers lie outside the range of the loop, below, above and negative, and must get the
  // same answer as the refused ones inside it.
  for (long n : {0L, 255L, 422L, 1000L, -1L}) EXPECT_EQ(Call({n}).error, BadTrap(n));
}

// Runs as the native module, so every pointer argument is a plain address put into a word by P.
TEST_F(CgameHostTest, ServedCallsReachTheirServices) {
  Cvar_Set("cg_probe", "value");
  char buf[64];
  EXPECT_EQ(Call({CG_CVAR_VARIABLESTRINGBUFFER, P("cg_probe"), P(buf), sizeof(buf)}).error, "");
  EXPECT_STREQ(buf, "value");
  EXPECT_EQ(Call({CG_CVAR_VARIABLEINTEGERVALUE, P("com_hunkused")}).error, "");
  Call({CG_PRINT, P("printed by the module\n")});
  EXPECT_EQ(printed, "printed by the module\n");
  EXPECT_EQ(Call({CG_ERROR, P("the module's own words")}).error, "the module's own words");

  // renderer calls go to the bound library; without one they answer 0
  EXPECT_EQ(Call({CG_R_REGISTERMODEL, P("models/a.md3")}).ret, 0);
  re.RegisterModel = StubRegisterModel;
  re.RenderScene = StubRenderScene;
  re.ClearScene = StubClearScene;
  static refdef_t view;
  EXPECT_EQ(Call({CG_R_REGISTERMODEL, P("models/a.md3")}).ret, 7);
  Call({CG_R_CLEARSCENE});
  Call({CG_R_RENDERSCENE, P(&view)});
  EXPECT_EQ(reached, (std::vector<std::string>{"RegisterModel models/a.md3", "ClearScene", "RenderScene"}));

  // the module's values for the next user commands
  float sens = 2.5f;
  // A float travels in an integer word as its bit pattern. Passing `sens` by value conversion
  // would deliver the integer 2 and lose the fraction, so its four bytes are copied instead.
  int32_t bits;
  memcpy(&bits, &sens, 4);
  Call({CG_SETUSERCMDVALUE, 3, 9, bits, 12});
  EXPECT_EQ(cl.cgameUserCmdValue, 3);
  EXPECT_EQ(cl.cgameFlags, 9);
  EXPECT_EQ(cl.cgameSensitivity, 2.5f);
  EXPECT_EQ(cl.cgameMpIdentClient, 12);
  cl.cmdNumber = 77;
  EXPECT_EQ(Call({CG_GETCURRENTCMDNUMBER}).ret, 77);

  // a translation longer than the buffer arrives cut and terminated
  char small[5];
  // Filling the buffer with 'x' first means the terminator must come from the call itself: five
  // bytes hold the four characters "a lo" and the zero.
  memset(small, 'x', sizeof(small));
  Call({CG_GETTEXT, P(small), P("a longer text"), sizeof(small)});
  EXPECT_STREQ(small, "a lo");
}

// A bytecode module's buffers must lie inside its memory; nothing is written otherwise.
TEST_F(CgameHostTest, OpeningAFileWithoutAHandleOnlyReadsItsLength) {
  struct Case {
    fsMode_t mode;
    const char *error;
  } cases[] = {
      {FS_READ, ""},  // the length of a missing file: -1, no handle needed
      {FS_WRITE, "FS_FOpenFileByMode: null pointer"},
      {FS_APPEND, "FS_FOpenFileByMode: null pointer"},
      {FS_APPEND_SYNC, "FS_FOpenFileByMode: null pointer"},
      {FS_UPDATE, "FS_FOpenFileByMode: null pointer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    // The 0 in third place is the handle pointer. Only the error text is compared; the length
    // returned for FS_READ is not checked here.
    EXPECT_EQ(Call({CG_FS_FOPENFILE, P("nothere.txt"), 0, c.mode}).error, c.error);
  }
}

TEST_F(CgameHostTest, BytecodeBuffersOutsideTheSegmentAreRefusedUnderTheirLabels) {
  // From here on, pointer arguments are offsets into `segment`, not addresses, and a buffer is in
  // range only if its start and its end stay at or below 0xffff.
  module = &bytecode;
  const intptr_t name = 0x100;
  // Nine bytes are the eight letters of the name and its terminator.
  memcpy(segment.data() + name, "cg_probe", 9);
  Cvar_Set("cg_probe", "value");
  struct Case {
    std::vector<intptr_t> call;
    const char *label;
  } cases[] = {
      {{CG_CVAR_VARIABLESTRINGBUFFER, name, 0xff00, 0x1000}, "CVARVSB"},
      {{CG_CVAR_LATCHEDVARIABLESTRINGBUFFER, name, 0xff00, 0x1000}, "CVARLVSB"},
      {{CG_ARGV, 0, 0xfff0, 0x100000}, "ARGV"},
      {{CG_ARGS, 0xfff0, 0x20}, "ARGS"},
      {{CG_LITERAL_ARGS, 0xfff0, 0x20}, "LARGS"},
      {{CG_FS_READ, 0xfff0, 0x20, 0}, "FSREAD"},
      {{CG_FS_WRITE, 0xfff0, 0x20, 0}, "FSWRITE"},
      {{CG_FS_GETFILELIST, name, name, 0xfff0, 0x20}, "FSGFL"},
      {{CG_GET_ENTITY_TOKEN, 0xfff0, 0x20}, "GETET"},
      {{CG_GETDEMONAME, 0xfff0, 0x20}, "GETDM"},
      {{CG_KEY_GETBINDINGBUF, 1, 0xfff0, 0x20}, "KEYGBB"},
      {{CG_KEY_KEYNUMTOSTRINGBUF, 1, 0xfff0, 0x20}, "KEYNTSB"},
      {{CG_GETCLIPBOARDDATA, 0xfff0, 0x20, 0}, "GETCLIP"},
      {{CG_QUOTESTRING, name, 0xfff0, 0x20}, "QUOTESTRING"},
      {{CG_GETTEXT, 0xfff0, name, 0x20}, "GETTEXT"},
      {{CG_PGETTEXT, 0xfff0, name, name, 0x20}, "PGETTEXT"},
      {{CG_GETSNAPSHOT, 0, 0x8000}, "CG_GETSNAPSHOT"},
      {{CG_R_ADDPOLYBUFFERTOSCENE, 0x8000}, "ADDPOLYBUFFER"},
      {{CG_R_ADDPOLYTOSCENE, 1, 10000, 0x100}, "ADDPOLY"},
      {{CG_R_ADDPOLYSTOSCENE, 1, 1000, 0x100, 10}, "ADDPOLYS"},
      {{CG_R_DRAW2DPOLYS, 0x100, 10000, 1}, "2DPOLYS"},
      {{CG_CM_MARKFRAGMENTS, 10000, 0x100, 0x100, 1, 0x200, 1, 0x300}, "MARKFRAG"},
      {{CG_R_PROJECTDECAL, 1, 10000, 0x100, 0x200, 0x300, 0, 0}, "PROJDECAL"},
  };
  // Each case starts inside the segment and ends beyond it. With a byte size, 0xfff0 + 0x20 gives
  // 0x10010 and 0xff00 + 0x1000 gives 0x10f00. With a count, the size is multiplied up first:
  // 10000 elements from 0x100 pass the end as soon as an element takes more than six bytes, and
  // ADDPOLYS reaches the same 10000 as 1000 vertices times 10 polygons. The snapshot and poly
  // buffer cases pass no size, so the structure's own size must carry them over.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // The fill begins at 0x200 so that the name stored at 0x100 survives for the calls that read
    // it.
    std::fill(segment.begin() + 0x200, segment.end(), 0xab);
    Outcome o = Call(c.call);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test. The
    // reported range must end at ffff, the segment's mask in hexadecimal.
    EXPECT_EQ(o.error.rfind(std::string(c.label) + " out of range! [", 0), 0u) << o.error;
    EXPECT_NE(o.error.find(", ffff]"), std::string::npos) << o.error;
    EXPECT_TRUE(std::all_of(segment.begin() + 0x200, segment.end(), [](byte b) { return b == 0xab; }));
  }
  // inside, the same call writes its text
  EXPECT_EQ(Call({CG_CVAR_VARIABLESTRINGBUFFER, name, 0x400, 0x40}).error, "");
  EXPECT_STREQ((const char *)segment.data() + 0x400, "value");
}

// ---- the stores the module reads by number

TEST_F(CgameHostTest, SnapshotRingAnswersByAgeValidityAndEntityAge) {
  cl.snap.messageNum = 100;
  cl.parseEntitiesNum = 5000;
  // More snapshots are written than the ring holds, so the oldest are overwritten. With 100 as the
  // newest, 69 is 31 behind and still there, while 68 is 32 behind and its slot now belongs to
  // 100.
  for (int n = 60; n <= 100; n++) {
    clSnapshot_t &s = cl.snapshots[n & CL_PACKET_MASK];
    s.valid = brtrue;
    s.messageNum = n;
    s.serverTime = n * 50;
    s.parseEntitiesNum = 4990;
    s.numEntities = 3;
  }
  cl.snapshots[90 & CL_PACKET_MASK].valid = brfalse;
  // These two straddle the edge of the parse ring. Entities exactly MAX_PARSE_ENTITIES behind the
  // write position count as overwritten, so 95 is refused; one entity newer is enough for 96 to be
  // answered.
  cl.snapshots[95 & CL_PACKET_MASK].parseEntitiesNum = 5000 - MAX_PARSE_ENTITIES;
  cl.snapshots[96 & CL_PACKET_MASK].parseEntitiesNum = 5000 - MAX_PARSE_ENTITIES + 1;
  // The snapshot's entities start at 4990 in the parse ring, so this is its third one, read back
  // below as entities[2].
  cl.parseEntities[(4990 + 2) & (MAX_PARSE_ENTITIES - 1)].number = 42;

  // INT_MIN is among the numbers because subtracting it from 100 does not fit in an int; an age
  // computed that way cannot be relied on to reject it.
  struct Case {
    int number;
    bool answer;
  } cases[] = {{100, true}, {69, true}, {68, false}, {90, false}, {95, false}, {96, true}, {-1, false}, {-100, false},
               {INT_MIN, false}};
  static snapshot_t snap;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    Outcome o = Call({CG_GETSNAPSHOT, c.number, P(&snap)});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.ret != 0, c.answer);
  }
  Call({CG_GETSNAPSHOT, 100, P(&snap)});
  EXPECT_EQ(snap.serverTime, 5000);
  EXPECT_EQ(snap.numEntities, 3);
  EXPECT_EQ(snap.entities[2].number, 42);
  EXPECT_EQ(Call({CG_GETSNAPSHOT, 101, P(&snap)}).error, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");

  // A snapshot claiming more entities than snapshot_t can hold is shortened to the array's size,
  // not refused. The notice is looked for with "developer" set to 1.
  cl.snapshots[100 & CL_PACKET_MASK].numEntities = 600;
  Cvar_Set("developer", "1");
  Call({CG_GETSNAPSHOT, 100, P(&snap)});
  EXPECT_EQ(snap.numEntities, MAX_ENTITIES_IN_SNAPSHOT);
  EXPECT_NE(printed.find("CL_GetSnapshot: truncated 600 entities to 512\n"), std::string::npos) << printed;
}

TEST_F(CgameHostTest, UserCommandRingAnswersTheLast64) {
  cl.cmdNumber = 200;
  // 137 is the oldest command still held, 63 behind 200. One further back, 136 would share its
  // slot with 200, so it must be answered "no" rather than with the newer command's data.
  cl.cmds[(200 - 63) & CMD_MASK].serverTime = 1234;
  struct Case {
    int number;
    bool answer;
    const char *error;
  } cases[] = {{200, true, ""},  {137, true, ""},  {136, false, ""}, {-1, false, ""},
               {-64, false, ""}, {201, false, "CL_GetUserCmd: 201 >= 200"}};
  usercmd_t cmd;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    Outcome o = Call({CG_GETUSERCMD, c.number, P(&cmd)});
    EXPECT_EQ(o.error, c.error);
    if (!c.error[0]) {
      EXPECT_EQ(o.ret != 0, c.answer);
    }
  }
  Call({CG_GETUSERCMD, 137, P(&cmd)});
  EXPECT_EQ(cmd.serverTime, 1234);
}

TEST_F(CgameHostTest, ServerCommandRingDropsOrIgnoresWhatIsGone) {
  // Commands 45 to 300 are 256 texts and fill the ring exactly. 44 falls on the slot of 300, so
  // asking for it must not hand out the text "print 300".
  clc.serverCommandSequence = 300;
  for (int n = 45; n <= 300; n++)
    Br_strncpyz(clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)], va("print %d", n), MAX_STRING_CHARS);
  struct Case {
    int number;
    bool demo;
    const char *error;
    bool answer;
  } cases[] = {
      {300, false, "", true},
      {45, false, "", true},
      {44, false, "CL_GetServerCommand: a reliable command was cycled out", false},
      {-1, false, "CL_GetServerCommand: a reliable command was cycled out", false},
      {44, true, "", false},
      {-5, true, "", false},
      {301, false, "CL_GetServerCommand: requested a command not received", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    // The same lost command is a drop error on a live connection but a quiet "no" during demo
    // playback. A command that has not arrived yet is an error in the live case tested here.
    clc.demoplaying = c.demo ? brtrue : brfalse;
    Outcome o = Call({CG_GETSERVERCOMMAND, c.number});
    EXPECT_EQ(o.error, c.error);
    if (!c.error[0]) {
      EXPECT_EQ(o.ret != 0, c.answer);
    }
  }
  clc.demoplaying = brfalse;
  Call({CG_GETSERVERCOMMAND, 45});
  EXPECT_STREQ(Cmd_Argv(1), "45") << "the command is left in the tokenizer";
  EXPECT_EQ(clc.lastExecutedServerCommand, 45);
}

// ---- server commands the engine acts on

class ServerCommandTest : public CgameHostTest {
 protected:
  // Queues the commands as the parser stores them and fetches each; answers the acts.
  std::vector<bool> Deliver(const std::vector<std::string> &texts) {
    std::vector<bool> acts;
    for (const std::string &t : texts) {
      // The sequence is raised before storing, so the command just written is the newest and its
      // number is valid to ask for.
      int n = ++clc.serverCommandSequence;
      Br_strncpyz(clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)], t.c_str(), MAX_STRING_CHARS);
      Outcome o = Call({CG_GETSERVERCOMMAND, n});
      // Only the last command's error is kept: in a call with several texts, an earlier drop shows
      // up just as a false in the answers.
      lastError = o.error;
      acts.push_back(o.ret != 0);
    }
    return acts;
  }
  // An emptied index has offset 0, and the first stored text begins at offset 1, so this reads ""
  // for an index without a text.
  std::string Cs(int i) { return cl.gameState.stringData + cl.gameState.stringOffsets[i]; }
  std::string lastError;
};

// The 3000 characters are cut into six pieces of 500: "bcs0" opens, four "bcs1" continue and
// "bcs2" closes. Only the closing piece is answered with "yes", by then rewritten as a single "cs"
// command; the earlier ones are kept from the module.
TEST_F(ServerCommandTest, PiecesOfABigConfigStringArriveAsOneCsCommand) {
  // The server's pieces are quoted words; the text holds blanks, quotes and backslashes.
  std::string text;
  for (int i = 0; i < 3000; i++) text += "ab \"c\\d;"[i % 8];
  // Each piece's command fits the server command ring's 1024 characters, as the server sends them.
  std::vector<std::string> cmds;
  for (int at = 0; at < 3000; at += 500) {
    const char *word = at == 0 ? "bcs0" : at == 2500 ? "bcs2" : "bcs1";
    cmds.push_back(std::string(word) + " 700 " + Cmd_QuoteString(text.substr(at, 500).c_str()));
    // Deliver cuts longer commands to MAX_STRING_CHARS without a word, which would lose the end of
    // a piece and make the comparison of the whole text misleading.
    ASSERT_LT(cmds.back().size(), (size_t)MAX_STRING_CHARS);
  }
  std::vector<bool> acts = Deliver(cmds);
  EXPECT_EQ(lastError, "");
  EXPECT_EQ(acts, (std::vector<bool>{false, false, false, false, false, true}));
  EXPECT_EQ(Cs(700), text);
  EXPECT_STREQ(Cmd_Argv(0), "cs");
  EXPECT_EQ(Cmd_Argc(), 3);
  EXPECT_EQ(std::string(Cmd_Argv(2)), text) << "the module sees the whole text as the third word";
}

// Ten pieces of 1000 characters arrive with no closing "bcs2", so the size must be checked while
// the pieces are being gathered, not when they are put together.
TEST_F(ServerCommandTest, APieceBeyondTheAssemblyBufferIsADropError) {
  std::string piece(1000, 'x');
  std::vector<std::string> cmds = {"bcs0 5 " + piece};
  for (int i = 0; i < 9; i++) cmds.push_back("bcs1 5 " + piece);
  Deliver(cmds);
  EXPECT_EQ(lastError, "bcs exceeded BIG_INFO_STRING");
}

// The strings arrive as 9, 3, 1000 but are laid out by index, so offsets can move on every change
// and must not be remembered across one. Repeating a text leaves the whole gameState_t identical
// byte for byte, and an empty text takes the index back to offset 0.
TEST_F(ServerCommandTest, CsRebuildsTheStoreInIndexOrderAndSameTextChangesNothing) {
  Deliver({"cs 9 nine", "cs 3 three", "cs 1000 last"});
  EXPECT_EQ(Cs(9), "nine");
  EXPECT_EQ(cl.gameState.stringOffsets[3], 1) << "index order: string 3 comes first";
  int count = cl.gameState.dataCount;
  gameState_t before = cl.gameState;
  Deliver({"cs 9 nine"});
  EXPECT_EQ(memcmp(&before, &cl.gameState, sizeof(before)), 0);
  EXPECT_EQ(cl.gameState.dataCount, count);
  Deliver({"cs 3 \"\""});
  EXPECT_EQ(cl.gameState.stringOffsets[3], 0);
  // 1024 and -1 are both outside the table of strings and get the same message, so the negative
  // index needs its own check against the lower bound.
  Deliver({"cs 1024 x"});
  EXPECT_EQ(lastError, "configstring > MAX_CONFIGSTRINGS");
  Deliver({"cs -1 x"});
  EXPECT_EQ(lastError, "configstring > MAX_CONFIGSTRINGS");
}

// The answer tells whether the module still gets to see the command. "map_restart" does both: the
// stored user commands are wiped and the module is told. "popup" and "pubkey_decrypt" end in the
// engine.
TEST_F(ServerCommandTest, EngineCommandsActBeforeTheModule) {
  cl.cmds[5].serverTime = 99;
  EXPECT_EQ(Deliver({"map_restart"}), std::vector<bool>{true});
  EXPECT_EQ(cl.cmds[5].serverTime, 0);
  EXPECT_EQ(Deliver({"popup 3"}), std::vector<bool>{false});
  EXPECT_EQ(Deliver({"print hello"}), std::vector<bool>{true});
  Deliver({"disconnect"});
  EXPECT_EQ(lastError, "Server disconnected");
  Deliver({"disconnect \"kicked out\""});
  EXPECT_EQ(lastError, "Server Disconnected \xe2\x80\x93 kicked out");
  EXPECT_EQ(Deliver({"pubkey_decrypt"}), std::vector<bool>{false});
  EXPECT_NE(printed.find("^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!\n"), std::string::npos);
}

// The client answers a challenge sealed with its public key with the plain number.
TEST_F(ServerCommandTest, PubkeyDecryptAnswersThePlainNumber) {
  // Creates the key pair whose public half encrypts the challenge below; CL_FreeRSAKey at the end
  // releases it again.
  Printed([] { CL_GenerateRSAKey(); });
  const byte challenge[] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  mpz_t cipher;
  mpz_init(cipher);
  ASSERT_TRUE(rsa_encrypt(&public_key, nullptr, brnettle_random, sizeof(challenge), challenge, cipher));
  // Deliver stores the command in MAX_STRING_CHARS characters, so the hexadecimal text and the 15
  // characters before it have to fit there; a cut number would decrypt to something else.
  static char hex[2048];
  mpz_get_str(hex, 16, cipher);
  mpz_clear(cipher);
  int before = clc.reliableSequence;
  EXPECT_EQ(Deliver({std::string("pubkey_decrypt ") + hex}), std::vector<bool>{false});
  // An assertion, because the slot read next holds the answer only if exactly one reliable command
  // was added. The bytes 01 23 ... ef come back as a number in hexadecimal, which is why the
  // leading zero is gone from "123456789abcdef".
  ASSERT_EQ(clc.reliableSequence, before + 1);
  EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)],
               "pubkey_identify 123456789abcdef");
  // garbage decrypts to nothing and sends nothing
  Deliver({"pubkey_decrypt 1234"});
  EXPECT_EQ(clc.reliableSequence, before + 1);
  CL_FreeRSAKey();
}

// ---- hunkusage.dat

class HunkUsageTest : public CgameHostTest {
 protected:
  std::string File() { return home + "/main/hunkusage.dat"; }
  // Calls the update directly instead of through the dispatcher, so it needs its own setjmp for
  // drop errors. The map's name is taken from cl.mapname and its use from the com_hunkused
  // variable, so both are set first.
  Outcome Update(const char *mapname, int used) {
    Br_strncpyz(cl.mapname, mapname, sizeof(cl.mapname));
    Cvar_Set("com_hunkused", va("%i", used));
    Outcome o;
    printed = Printed([&] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        o.error = com_errorMessage;
        return;
      }
      CL_UpdateLevelHunkUsage();
    });
    return o;
  }
  // The result is left in the global com_expectedhunkusage, which reads -1 when the map has no
  // usable record.
  int Expected(const char *mapname) {
    CL_SetExpectedHunkUsage(mapname);
    return com_expectedhunkusage;
  }
};

TEST_F(HunkUsageTest, TheMapsLineMovesToTheEndWhenItsUseChanges) {
  Cvar_Get("com_hunkused", "0", 0);
  Cvar_Get("hunk_soundadjust", "0", 0);
  EXPECT_EQ(Expected("maps/a.bsp"), -1) << "no file: nothing expected";
  Update("maps/a.bsp", 100);
  Update("maps/b.bsp", 200);
  EXPECT_EQ(ReadText(File()), "maps/a.bsp 100\nmaps/b.bsp 200\n");
  Update("maps/a.bsp", 100);
  EXPECT_EQ(ReadText(File()), "maps/a.bsp 100\nmaps/b.bsp 200\n") << "same use: unchanged";
  // The old line is dropped and the new one is appended, so the file takes over the latest
  // spelling of the name as well as its number.
  Update("maps/A.BSP", 150);
  EXPECT_EQ(ReadText(File()), "maps/b.bsp 200\nmaps/A.BSP 150\n") << "names compare without case";
  EXPECT_EQ(Expected("MAPS/a.bsp"), 150);
  EXPECT_EQ(Expected("maps/c.bsp"), -1);
}

TEST_F(HunkUsageTest, HandMadeFilesReadAsTheRuleSays) {
  Cvar_Get("com_hunkused", "0", 0);
  Cvar_Get("hunk_soundadjust", "0", 0);
  // every token is compared, numbers included; a name without its number goes on scanning
  WriteText(File(), "maps/x.bsp 10 Maps/Y.bsp 20 300 maps/z.bsp\n");
  // The tokens are maps/x.bsp, 10, Maps/Y.bsp, 20, 300, maps/z.bsp. The scan does not step in
  // pairs: "20" is itself compared as a name and finds 300 behind it, while maps/z.bsp is the last
  // token and has nothing to answer with.
  EXPECT_EQ(Expected("maps/y.bsp"), 20);
  EXPECT_EQ(Expected("20"), 300);
  EXPECT_EQ(Expected("maps/z.bsp"), -1);
  // an odd token count: the last name has no number
  WriteText(File(), "maps/x.bsp 10\nmaps/odd.bsp\n");
  EXPECT_EQ(Update("maps/new.bsp", 5).error, "hunkusage.dat file is corrupt");
  EXPECT_EQ(ReadText(File()), "maps/x.bsp 10\nmaps/odd.bsp\n") << "a damaged file is left as it was";
}

// A name that would not read back as one pair is never written.
TEST_F(HunkUsageTest, UnrecordableMapNamesLeaveTheFileAlone) {
  Cvar_Get("com_hunkused", "0", 0);
  Cvar_Get("hunk_soundadjust", "0", 0);
  Update("maps/good.bsp", 1);
  // The file is split at white space, so "maps/two words.bsp 2" would read back as three tokens,
  // and an empty name would leave a lone number. Either makes the token count odd, which later
  // updates reject as corrupt.
  for (const char *name : {"maps/two words.bsp", "maps/tab\there.bsp", "maps/line\nend.bsp", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Update(name, 2).error, "");
    EXPECT_EQ(ReadText(File()), "maps/good.bsp 1\n");
  }
  // Recording must still work after the skipped names, with the new pair appended to an intact
  // file.
  EXPECT_EQ(Update("maps/next.bsp", 3).error, "");
  EXPECT_EQ(ReadText(File()), "maps/good.bsp 1\nmaps/next.bsp 3\n");
}

}  // namespace

// ---- the server clock

class ClockTest : public CgameHostTest {
 protected:
  // Sets up an active connection whose clock stands at 10000 + 2000 = 12000 ms, real time plus
  // delta. The server name is a remote address because "localhost" is treated differently when
  // snapshots run backwards.
  void SetUp() override {
    CgameHostTest::SetUp();
    cls.state = CA_ACTIVE;
    Br_strncpyz(cls.servername, "127.0.0.1:27960", sizeof(cls.servername));
    cl.snap.valid = brtrue;
    cls.realtime = 10000;
    cl.serverTimeDelta = 2000;
    if (!com_timescale) com_timescale = Cvar_Get("timescale", "1", 0);
    savedScale = com_timescale->value;
  }
  // The tests write com_timescale->value directly, so it is put back the same way; otherwise a
  // scaled clock would carry over to later tests.
  void TearDown() override {
    com_timescale->value = savedScale;
    Cvar_Set("cl_timeNudge", "0");
    CgameHostTest::TearDown();
  }
  // One frame that brought a snapshot `ahead` ms past where the clock stood.
  std::string Frame(int ahead, bool newSnapshot = true) {
    // Placing the snapshot relative to the current clock makes `ahead` the error the engine has to
    // correct. For 501 the snapshot is at 12501, which asks for a delta of 2501.
    cl.snap.serverTime = cls.realtime + cl.serverTimeDelta + ahead;
    cl.newSnapshots = newSnapshot ? brtrue : brfalse;
    std::string error;
    Printed([&] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        error = com_errorMessage;
        return;
      }
      CL_SetCGameTime();
    });
    return error;
  }
  float savedScale = 1;
};

// Errors above 500 ms jump, those above 100 ms go halfway, and smaller ones drift by +1 or -2. 500
// itself is still halved: (2000 + 2500) / 2 = 2250. A timescale of 0 counts as unscaled, just as 1
// does.
TEST_F(ClockTest, TheDeltaJumpsHalvesOrDriftsByTheSizeOfTheError) {
  struct Case {
    int ahead;
    float timescale;
    int delta;  // after the frame, from 2000
  } cases[] = {
      {501, 1, 2501},   // jump to the snapshot's clock
      {-501, 1, 1499},
      {500, 1, 2250},   // halved
      {-101, 1, 1949},  // halved toward minus infinity: (2000 + 1899) / 2 rounds down
      {50, 1, 2001},    // drawing behind the snapshot: creep forward
      {0, 1, 1998},     // drawing at it: back off
      {50, 0.5f, 2000}, // a scaled clock is left alone
      {50, 0, 2001},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ahead);
    // Each frame changes the delta, so every case starts again from 2000. The zeroed old times
    // keep the check for older snapshots and the rule against running back out of the result.
    cl.serverTimeDelta = 2000;
    cl.oldServerTime = cl.oldFrameServerTime = 0;
    cl.extrapolatedSnapshot = brfalse;
    com_timescale->value = c.timescale;
    EXPECT_EQ(Frame(c.ahead), "");
    EXPECT_EQ(cl.serverTimeDelta, c.delta);
    EXPECT_FALSE(cl.newSnapshots);
  }
}

// A nudge of 100 is held to 30, giving 11970, and -100 gives 12030. The order matters: the clock
// may not go back, so with the larger value first the second frame would stay at 12030.
TEST_F(ClockTest, TheModulesClockIsNudgedWithinBoundsAndNeverRunsBack) {
  Cvar_Set("cl_timeNudge", "100");
  Frame(40, false);
  EXPECT_EQ(cl.serverTime, 10000 + 2000 - 30);
  Cvar_Set("cl_timeNudge", "-100");
  Frame(40, false);
  EXPECT_EQ(cl.serverTime, 10000 + 2000 + 30);
  Cvar_Set("cl_timeNudge", "0");
  // the delta drops by a jump, the clock the module sees stays where it was
  cls.realtime += 16;
  int before = cl.serverTime;
  // The clock would now come out at 10016 + 1800 = 11816, below the 12030 already shown to the
  // module, so the old value must be kept.
  cl.serverTimeDelta -= 200;
  Frame(40, false);
  EXPECT_EQ(cl.serverTime, before);
}

TEST_F(ClockTest, OlderSnapshotsAreADropErrorExceptOnTheLocalServer) {
  Frame(40, false);
  // Pretends the previous frame had seen a snapshot 100 ms newer than the current one, so that
  // server time appears to have gone backwards.
  cl.oldFrameServerTime = cl.snap.serverTime + 100;
  EXPECT_EQ(Frame(40, false), "cl.snap.serverTime < cl.oldFrameServerTime");
  Br_strncpyz(cls.servername, "localhost", sizeof(cls.servername));
  cl.oldFrameServerTime = cl.snap.serverTime + 100;
  EXPECT_EQ(Frame(40, false), "");
  EXPECT_EQ(cl.serverTimeDelta, cl.snap.serverTime - cls.realtime) << "a local restart starts the clock again";
  cl.snap.valid = brfalse;
  EXPECT_EQ(Frame(40, false), "CL_SetCGameTime: !cl.snap.valid");
}

// A primed connection waits for a snapshot without SNAPFLAG_NOT_ACTIVE. At that point the delta is
// taken straight from the snapshot, and the text in "activeAction" moves to the command buffer.
// Emptying the variable keeps the action from running again, and it takes effect only at
// Cbuf_Execute.
TEST_F(ClockTest, TheFirstActiveSnapshotMakesThePrimedConnectionActive) {
  cls.state = CA_PRIMED;
  cl.snap.snapFlags = SNAPFLAG_NOT_ACTIVE;
  Frame(40);
  EXPECT_EQ(cls.state, CA_PRIMED);
  cl.snap.snapFlags = 0;
  Cvar_Set("activeAction", "set cg_activated 1");
  Frame(40);
  EXPECT_EQ(cls.state, CA_ACTIVE);
  EXPECT_EQ(cl.serverTimeDelta, cl.snap.serverTime - cls.realtime);
  EXPECT_STREQ(Cvar_VariableString("activeAction"), "");
  Cbuf_Execute();
  EXPECT_STREQ(Cvar_VariableString("cg_activated"), "1");
}

// ---- lists of used files

class CacheTest : public CgameHostTest {
 protected:
  // Registers the cache_* commands so that Cmd_ExecuteString in Run finds them.
  void SetUp() override {
    CgameHostTest::SetUp();
    Printed([] { CL_InitRefCommands(); });
  }
  std::string Run(const std::string &line) {
    std::string error;
    Printed([&] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        error = com_errorMessage;
        return;
      }
      Cmd_ExecuteString(line.c_str());
    });
    return error;
  }
};

TEST_F(CacheTest, ItemsUsedInThreeOfFourMapsAreWritten) {
  Run("cache_startgather");
  EXPECT_STREQ(Cvar_VariableString("cl_cacheGathering"), "1");
  // The model's spellings must count as one item: case is folded, and the words of the unquoted
  // name are joined again with single blanks. It is used in all four maps, the sound and gfx/b.tga
  // in two each. "noslash" is in all four but has no directory, so it is left out regardless.
  const char *maps[4][3] = {
      {"model Models/Big Tree.MD3", "sound sound/a.wav", "image noslash"},
      {"model models/big   tree.md3", "sound sound/a.wav", "image noslash"},
      {"model models/big tree.md3", "image gfx/b.tga", "image noslash"},
      {"image gfx/b.tga", "image noslash", "model models/big tree.md3"},
  };
  for (auto &map : maps) {
    for (const char *use : map) {
      EXPECT_EQ(Run(std::string("cache_usedfile ") + use), "");
      EXPECT_EQ(Run(std::string("cache_usedfile ") + use), "") << "twice in one map counts once";
    }
    // Closes the current map's counts. Uses are counted once between two of these commands, so
    // leaving one out would merge two maps into one.
    Run("cache_mapchange");
  }
  Run("cache_endgather");
  EXPECT_STREQ(Cvar_VariableString("cl_cacheGathering"), "0");
  EXPECT_EQ(ReadText(home + "/main/model.cache"), "models/big tree.md3\n");
  EXPECT_EQ(ReadText(home + "/main/sound.cache"), "") << "two maps of four";
  EXPECT_EQ(ReadText(home + "/main/image.cache"), "") << "gfx/b.tga in two; names without a slash never";
}

TEST_F(CacheTest, BadArgumentsAreDropErrors) {
  EXPECT_EQ(Run("cache_usedfile model"), "usedfile without enough parameters");
  // The group name is compared with case, unlike the file names, so "Model" is as unknown as
  // "skin".
  EXPECT_EQ(Run("cache_usedfile Model models/a.md3"), "usedfile without a valid cache group");
  EXPECT_EQ(Run("cache_usedfile skin models/a.skin"), "usedfile without a valid cache group");
  EXPECT_EQ(Run("cache_setindex"), "setindex needs an index");
  EXPECT_EQ(Run("cache_setindex 12"), "");
}

// ---- the module's life and the parse ring the server side reads

TEST_F(CgameHostTest, ParseEntitiesAnswerTheLast2048) {
  // The number is the next position to be written, so 4999 is the newest entity and 5000 does not
  // exist yet. With 2048 places, 2953 is the oldest still answered; 2952 has been overwritten.
  cl.parseEntitiesNum = 5000;
  cl.parseEntities[(5000 - 1) & (MAX_PARSE_ENTITIES - 1)].number = 11;
  struct Case {
    int number;
    bool answer;
    const char *error;
  } cases[] = {{4999, true, ""},
               {5000 - MAX_PARSE_ENTITIES + 1, true, ""},
               {5000 - MAX_PARSE_ENTITIES, false, ""},
               {-1, false, ""},
               {5000, false, "CL_GetParseEntityState: 5000 >= 5000"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.number);
    entityState_t state;
    std::string error;
    brboolean answer = brfalse;
    Printed([&] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        error = com_errorMessage;
        return;
      }
      answer = CL_GetParseEntityState(c.number, &state);
    });
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(answer != 0, c.answer);
    if (c.number == 4999) EXPECT_EQ(state.number, 11);
  }
  orientation_t tag;
  EXPECT_FALSE(CL_GetTag(0, "tag_head", &tag));
}

// CL_InitCGame finds no module to load here and must leave by a drop error, with no module counted
// as running.
TEST_F(CgameHostTest, AMissingModuleIsADropErrorAndShutdownClearsTheCgamesKeys) {
  std::string error;
  Printed([&] {
    if (setjmp(abortframe)) {
      Com_ResetErrorRate();
      error = com_errorMessage;
      return;
    }
    CL_InitCGame();
  });
  EXPECT_EQ(error, "VM_Create on cgame failed");
  EXPECT_FALSE(CL_CGameRunning());
  // Two catchers are set to show that shutdown clears only the cgame's bit and leaves the
  // console's. It must also reset cgameStarted when there is no module to shut down.
  cls.keyCatchers = KCATCH_CGAME | KCATCH_CONSOLE;
  cls.cgameStarted = brtrue;
  CL_ShutdownCGame();
  EXPECT_EQ(cls.keyCatchers, KCATCH_CONSOLE);
  EXPECT_FALSE(cls.cgameStarted);
  EXPECT_EQ(CL_GameCommand(), 0) << "without a module no command is the cgame's";
}
