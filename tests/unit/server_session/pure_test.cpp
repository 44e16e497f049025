// pure_test.cpp: the pure-pack check of a client's "cp" command against a
// file system brought up once over a temporary tree with two packs, one of
// them holding the client modules: what proves a client pure, what does
// not, and what an unpure client is told before it goes.
#include "session_fixture.h"

#include <sys/stat.h>

#include "../../../tools/zipwriter.h"

using session::ClientMessage;
using session::Cmd;
using session::kServerId;

namespace {

// Runs "cp" commands through the server's message reader and checks the verdict against checksums
// of real packs. The suite set-up writes two small packs and starts the file system once; SetUp
// then asks it for the module and pack checksums before each test. Cp() builds the command's text
// from those values and sv.checksumFeed, so it can only be called after SessionTest::SetUp has set
// the feed. A proven client stays primed until it moves, while an unproven one is told why and
// dropped at its next move.
class PureTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    BringUp();
    char dir[] = "/tmp/brsvpure.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string base = dir;
    Root() = base;
    mkdir((base + "/main").c_str(), 0750);
    FILE *f = fopen((base + "/main/default.cfg").c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("// defaults\n", f);
    fclose(f);
    ASSERT_TRUE(zipw::WritePack(base + "/main/modules.pk3", {zipw::File("vm/cgame.brvm", "cgame code"),
                                                             zipw::File("vm/ui.brvm", "ui code")}));
    ASSERT_TRUE(zipw::WritePack(base + "/main/maps.pk3", {zipw::File("maps/box.bsp", "not really a map")}));
    // These must be set before FS_InitFilesystem, which builds its search path from them. With
    // both paths on the temporary tree and the others empty, no installed pack can add a third
    // checksum to the list.
    Cvar_Set("fs_basepath", base.c_str());
    Cvar_Set("fs_homepath", base.c_str());
    Cvar_Set("fs_libpath", "");
    Cvar_Set("fs_game", "");
    testing::internal::CaptureStdout();
    FS_InitFilesystem();
    testing::internal::GetCapturedStdout();
  }
  static void TearDownTestSuite() {
    if (FS_Initialized()) FS_Shutdown(brtrue);
    // The empty branch only uses up the result of system(), which some C libraries mark as not to
    // be ignored. Root() stays empty when mkdtemp fails, and then nothing is removed.
    if (!Root().empty() && system(("rm -rf '" + Root() + "'").c_str())) {
    }
  }
  static std::string &Root() {
    static std::string root;
    return root;
  }
  void SetUp() override {
    SessionTest::SetUp();
    // Set after the base SetUp, which turns sv_pure off.
    Cvar_Set("sv_pure", "1");
    ASSERT_EQ(FS_FileIsInPAK("vm/cgame.brvm", &cgame), 1);
    ASSERT_EQ(FS_FileIsInPAK("vm/ui.brvm", &ui), 1);
    char list[1024];
    // The list is plain numbers with no command name in front, so the first checksum is argument
    // 0.
    Br_strncpyz(list, FS_LoadedPakPureChecksums(), sizeof(list));
    Cmd_TokenizeString(list);
    ASSERT_EQ(Cmd_Argc(), 2) << list;
    pak[0] = atoi(Cmd_Argv(0));
    pak[1] = atoi(Cmd_Argv(1));
  }
  // A "cp" text over the given packs, proven with `proofFlip` spoiling it.
  std::string Cp(int serverId, const std::string &cgameArg, const std::string &uiArg, const std::vector<int> &paks,
                 int proofFlip = 0) {
    std::string text = "cp " + std::to_string(serverId) + " " + cgameArg + " " + uiArg + " @";
    // The proof is the feed XORed with each pack checksum and then with their count. No packs
    // gives the feed itself; the same pack twice cancels out and leaves feed ^ 2. That sum still
    // adds up, so the case with a pack twice tests the rule against repeats and not the
    // arithmetic.
    int proof = sv.checksumFeed;
    for (int p : paks) {
      text += " " + std::to_string(p);
      proof ^= p;
    }
    proof ^= (int)paks.size();
    return text + " " + std::to_string(proof ^ proofFlip);
  }
  int cgame = 0, ui = 0, pak[2] = {0, 0};
};

TEST_F(PureTest, OnlyTheRightModulesAndLoadedPacksProveAClientPure) {
  const std::string c = std::to_string(cgame), u = std::to_string(ui);
  const struct {
    std::string text;
    bool pure;
    const char *line;  // printed on the way, or null
  } cases[] = {
      {Cp(kServerId, c, u, {pak[0], pak[1]}), true, nullptr},
      {Cp(kServerId, c, u, {pak[1]}), true, nullptr},
      {Cp(kServerId, c, u, {}), true, nullptr},
      {Cp(kServerId, std::to_string(cgame + 1), u, {pak[0]}), false, "nChkSum1 "},
      {Cp(kServerId, c, std::to_string(ui ^ 4), {pak[0]}), false, "nChkSum2 "},
      {Cp(kServerId, "@" + c, u, {pak[0]}), false, "nChkSum1 "},
      {Cp(kServerId, c, u, {pak[0], pak[0]}), false, nullptr},       // a pack twice
      {Cp(kServerId, c, u, {pak[0], pak[0] ^ 1}), false, nullptr},   // a pack the server lacks
      {Cp(kServerId, c, u, {pak[0]}, 1), false, nullptr},            // the proof does not add up
      {"cp " + std::to_string(kServerId) + " " + c + " " + u + " @", false, nullptr},  // too short
  };
  for (const auto &k : cases) {
    client_t *cl = Client(0);
    cl->state = CS_PRIMED;
    cl->gentity = &ents[0];
    // All cases share slot 0 and send command number 1, which would be skipped as a repeat if the
    // last case's number stayed.
    cl->lastClientCommand = 0;
    // Acknowledges what earlier cases queued, so that the two lines compared below are from this
    // case alone.
    cl->reliableAcknowledge = cl->reliableSequence;
    cl->pureAuthentic = 0;
    cl->gotCP = brfalse;
    // The snapshot goes out under this number, so its size is later found in frames[sent &
    // PACKET_MASK].
    int sent = cl->netchan.outgoingSequence;
    ClientMessage m(kServerId, 0, cl->reliableSequence);
    m.Command(1, k.text.c_str()).Eof();
    std::string out = Run(m, cl);
    // A wrong "cp" also counts as heard; only pureAuthentic tells the two apart.
    EXPECT_TRUE(cl->gotCP) << k.text;
    EXPECT_EQ(cl->pureAuthentic, k.pure ? 1 : 0) << k.text;
    if (k.line) EXPECT_NE(out.find(k.line), std::string::npos) << k.text << "\n" << out;
    if (k.pure) {
      EXPECT_EQ(cl->state, CS_PRIMED) << k.text;
      EXPECT_TRUE(Queued(0).empty()) << k.text;
      continue;
    }
    // Made active only to hear why it goes, at once and again later.
    EXPECT_EQ(cl->state, CS_ACTIVE) << k.text;
    // Due at once for that snapshot, which then set the pace of the next.
    EXPECT_EQ(cl->netchan.outgoingSequence, sent + 1);
    EXPECT_EQ(cl->nextSnapshotTime, svs.time + SV_RateMsec(cl, cl->frames[sent & PACKET_MASK].messageSize));
    EXPECT_EQ(Queued(0), (std::vector<std::string>{
                             "disconnect \"This is a pure server. This is caused by corrupted or missing files. "
                             "Try turning on AutoDownload.\"",
                             "Unpure client detected. Invalid .PK3 files referenced!"}))
        << k.text;
  }
}

TEST_F(PureTest, APureClientEntersTheWorldAndAnUnpureOneIsDroppedAtItsNextMove) {
  client_t *good = Client(0), *bad = Client(1);
  for (client_t *cl : {good, bad}) {
    cl->state = CS_PRIMED;
    cl->gentity = &ents[cl - svs.clients];
  }
  ClientMessage ok(kServerId, 0, 0);
  // The "cp" stands before the moves because entries run in order: the proof must be in place when
  // the first move asks to enter the world.
  ok.Command(1, Cp(kServerId, std::to_string(cgame), std::to_string(ui), {pak[0]}).c_str())
      .Moves(good, {Cmd(100), Cmd(110)})
      .Eof();
  Run(ok, good);
  EXPECT_EQ(good->state, CS_ACTIVE);
  // Cmd(100) is used up by entering, so only Cmd(110) reaches the game as a think.
  EXPECT_EQ(CallsOf(GAME_CLIENT_THINK).size(), 1u);

  ClientMessage wrong(kServerId, 0, 0);
  wrong.Command(1, Cp(kServerId, "1", std::to_string(ui), {pak[0]}).c_str()).Eof();
  Run(wrong, bad);
  ClientMessage move(kServerId, 0, bad->reliableAcknowledge);
  move.Moves(bad, {Cmd(200)}).Eof();
  Run(move, bad);
  EXPECT_EQ(bad->state, CS_ZOMBIE);
  EXPECT_EQ(Queued(1).back(), "disconnect \"Cannot validate pure client!\"\n");
  EXPECT_EQ(good->state, CS_ACTIVE);
}

TEST_F(PureTest, ACpFromBeforeTheFeedChangedIsIgnored) {
  client_t *cl = Client(0);
  cl->state = CS_PRIMED;
  Cvar_Set("developer", "1");
  ClientMessage m(kServerId, 0, 0);
  // The header carries the current id and only the command carries the old one, so the message is
  // read and the "cp" is judged by its own argument.
  m.Command(1, Cp(kServerId - 1, std::to_string(cgame), std::to_string(ui), {}).c_str()).Eof();
  std::string out = Run(m, cl);
  EXPECT_NE(out.find("ignoring outdated cp command from client player0\n"), std::string::npos) << out;
  EXPECT_FALSE(cl->gotCP);
  EXPECT_EQ(cl->state, CS_PRIMED);
}

}  // namespace
