// download_test.cpp: the server's side of pack downloads, over a file system
// brought up once on a temporary tree of packs: the block window and its
// acknowledgements, the end block of a pack of whole blocks, the pace in
// blocks per message, resending, the names a client may ask for, refusals
// (downloads off, a file that cannot be read, one too large for block
// numbers), redirects and their subcommands, and more downloading clients
// than the server keeps files open for.
#include "session_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include "../../../tools/zipwriter.h"

namespace {

constexpr int kBlock = 2048;
constexpr int kInbandLimit = 32767 * kBlock;

// One svc_download entry as the client would read it.
struct Entry {
  int block = 0;
  int total = 0;  // block 0 only
  bool redirect = false, error = false;
  std::string data, text;  // the chunk; the URL or the error text
  int size = 0, flags = 0;
};

std::vector<Entry> Entries(msg_t *msg) {
  std::vector<Entry> out;
  MSG_BeginReading(msg);
  while (msg->readcount < msg->cursize) {
    EXPECT_EQ(MSG_ReadByte(msg), svc_download);
    Entry e;
    e.block = MSG_ReadShort(msg);
    if (e.block == -1) {
      e.redirect = true;
      e.text = MSG_ReadString(msg);
      e.size = MSG_ReadLong(msg);
      e.flags = MSG_ReadLong(msg);
    } else {
      if (e.block == 0) {
        e.total = MSG_ReadLong(msg);
        if (e.total == -1) {
          e.error = true;
          e.text = MSG_ReadString(msg);
          out.push_back(e);
          continue;
        }
      }
      e.size = MSG_ReadShort(msg);
      std::string data((size_t)e.size, '\0');
      MSG_ReadData(msg, data.data(), e.size);
      e.data = data;
    }
    out.push_back(e);
  }
  return out;
}

// A stored pack of exactly `bytes` bytes (its one member is padded).
std::vector<uint8_t> PackOfSize(size_t bytes, char fill) {
  zipw::Member m = zipw::File("pad.bin", "");
  m.store = true;
  size_t overhead = zipw::Build({m}).size();
  m.data.assign(bytes - overhead, fill);
  std::vector<uint8_t> out = zipw::Build({m});
  EXPECT_EQ(out.size(), bytes);
  return out;
}

class DownloadTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    BringUp();
    char dir[] = "/tmp/brsvdl.XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    Root() = dir;
    mkdir((Root() + "/main").c_str(), 0750);
    ASSERT_TRUE(zipw::WriteFile(Root() + "/main/default.cfg", {'/', '/', '\n'}));
    ASSERT_TRUE(zipw::WriteFile(Path("main/whole.pk3"), PackOfSize(3 * kBlock, 'w')));
    ASSERT_TRUE(zipw::WriteFile(Path("main/plusone.pk3"), PackOfSize(3 * kBlock + 1, 'p')));
    ASSERT_TRUE(zipw::WriteFile(Path("main/long.pk3"), PackOfSize(20 * kBlock + 7, 'l')));
    ASSERT_TRUE(zipw::WriteFile(Path("main/shrinks.pk3"), PackOfSize(20 * kBlock, 's')));
    ASSERT_TRUE(zipw::WriteFile(Path("main/huge.pk3"), PackOfSize(kBlock, 'h')));
    ASSERT_TRUE(zipw::WritePack(Path("main/pak0.pk3"), {zipw::File("x.txt", "official")}));
    Cvar_Set("fs_basepath", Root().c_str());
    Cvar_Set("fs_homepath", Root().c_str());
    Cvar_Set("fs_libpath", "");
    Cvar_Set("fs_game", "");
    testing::internal::CaptureStdout();
    FS_InitFilesystem();
    testing::internal::GetCapturedStdout();
    // Loaded as a small pack, then grown past what block numbers can count:
    // the size is what the refusal looks at.
    ASSERT_EQ(truncate(Path("main/huge.pk3").c_str(), kInbandLimit + 1), 0);
  }
  static void TearDownTestSuite() {
    if (FS_Initialized()) FS_Shutdown(brtrue);
    if (!Root().empty() && system(("rm -rf '" + Root() + "'").c_str())) {
    }
  }
  static std::string &Root() {
    static std::string root;
    return root;
  }
  static std::string Path(const std::string &name) { return Root() + "/" + name; }
  static std::string Contents(const std::string &name) {
    std::string out;
    FILE *f = fopen(Path(name).c_str(), "rb");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }

  void SetUp() override {
    SessionTest::SetUp();
    Cvar_Set("sv_allowDownload", "1");
    Cvar_Set("sv_wwwDownload", "0");
    Cvar_Set("sv_wwwBaseURL", "http://127.0.0.1:8080/packs");
    Cvar_Set("sv_wwwFallbackURL", "");
    Cvar_Set("sv_wwwDlDisconnected", "0");
    Cvar_Set("sv_dl_maxRate", "42000");
    for (int i = 0; i < 4; i++) {
      Client(i)->state = CS_CONNECTED;
      Client(i)->rate = 25000;
      Client(i)->snapshotMsec = 50;
    }
  }

  // A client command as the session runs it; no client command may raise an error.
  std::string Command(client_t *cl, const std::string &text) {
    testing::internal::CaptureStdout();
    std::string err = DropError([&] { SV_ExecuteClientCommand(cl, text.c_str(), brtrue, brfalse); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "") << text << "\n" << out;
    return out;
  }
  // What the next outgoing message carries for the download.
  std::vector<Entry> Send(client_t *cl, std::string *printed = nullptr) {
    static byte buf[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buf, sizeof(buf));
    testing::internal::CaptureStdout();
    std::string err = DropError([&] { SV_WriteDownloadToClient(cl, &msg); });
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(err, "") << out;
    EXPECT_FALSE(msg.overflowed);
    if (printed) *printed = out;
    return Entries(&msg);
  }
  // Fetches the whole file block by block; answers the bytes and the blocks seen.
  std::string Fetch(client_t *cl, const std::string &name, std::vector<Entry> *all) {
    Command(cl, "download " + name);
    std::string bytes;
    for (int round = 0; round < 200 && cl->downloadName[0]; round++) {
      for (const Entry &e : Send(cl)) {
        all->push_back(e);
        bytes += e.data;
        Command(cl, "nextdl " + std::to_string(e.block));
      }
    }
    return bytes;
  }
};

TEST_F(DownloadTest, PacksArriveWholeWithOneEmptyEndBlock) {
  for (const char *name : {"main/whole.pk3", "main/plusone.pk3", "main/long.pk3"}) {
    client_t *cl = Client(0);
    std::vector<Entry> blocks;
    std::string bytes = Fetch(cl, name, &blocks);
    EXPECT_EQ(bytes, Contents(name)) << name;
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().total, (int)Contents(name).size()) << name;
    // Numbered from 0 with no gap; only the last is empty.
    for (size_t i = 0; i < blocks.size(); i++) {
      EXPECT_EQ(blocks[i].block, (int)i) << name;
      EXPECT_EQ(blocks[i].size == 0, i + 1 == blocks.size()) << name << " block " << i;
    }
    EXPECT_EQ(blocks.size(), (Contents(name).size() + kBlock - 1) / kBlock + 1) << name;
    EXPECT_EQ(cl->download, 0) << name;
    EXPECT_EQ(cl->downloadName[0], 0) << name;
  }
}

TEST_F(DownloadTest, TheRateSetsBlocksPerMessage) {
  const struct {
    int rate, msec, blocks;
  } cases[] = {{25000, 50, 1}, {42000, 50, 2}, {0, 50, 1}, {90000, 1000, 44}, {1000, 50, 1}};
  for (const auto &c : cases)
    EXPECT_EQ(SV_DownloadBlocksPerMessage(c.rate, c.msec), c.blocks) << c.rate << " " << c.msec;

  // The download cap: a client of rate 90000 gets sv_dl_maxRate's two blocks,
  // and with the cap at 0 one block per message.
  client_t *cl = Client(0);
  cl->rate = 90000;
  Command(cl, "download main/long.pk3");
  std::string printed;
  EXPECT_EQ(Send(cl, &printed).size(), 2u);
  EXPECT_NE(printed.find("'player0' downloading at sv_dl_maxrate (42000)"), std::string::npos) << printed;
  Cvar_Set("sv_dl_maxRate", "0");
  Command(cl, "download main/long.pk3");
  EXPECT_EQ(Send(cl).size(), 1u);
  // A slow snapshot rate never asks for more than one message holds.
  Cvar_Set("sv_dl_maxRate", "90000");
  cl->snapshotMsec = 1000;
  Command(cl, "download main/long.pk3");
  EXPECT_EQ(Send(cl).size(), 8u);  // the window
}

TEST_F(DownloadTest, AnUnacknowledgedWindowIsSentAgainAfterASecond) {
  client_t *cl = Client(0);
  Command(cl, "download main/long.pk3");
  std::vector<int> sent;
  for (int i = 0; i < 12; i++)
    for (const Entry &e : Send(cl)) sent.push_back(e.block);
  EXPECT_EQ(sent, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  Command(cl, "nextdl 0");
  Command(cl, "nextdl 1");
  // Two places in the window: blocks 8 and 9, then nothing until a second passed.
  std::vector<int> next;
  for (int i = 0; i < 4; i++)
    for (const Entry &e : Send(cl)) next.push_back(e.block);
  EXPECT_EQ(next, (std::vector<int>{8, 9}));
  svs.time += 1000;
  EXPECT_TRUE(Send(cl).empty());
  svs.time += 1;
  std::vector<Entry> again = Send(cl);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].block, 2);  // the first unacknowledged
}

TEST_F(DownloadTest, NamesOutsideTheLoadedPacksDropTheClient) {
  const char *names[] = {"main/absent.pk3", "../main/whole.pk3", "main/../main/whole.pk3", "main/whole.pk3/..",
                         "main/default.cfg", "main/pak0.pk3", "MAIN/PAK0.PK3", "/etc/passwd", "main/whole"};
  for (const char *name : names) {
    client_t *cl = Client(1);
    cl->state = CS_CONNECTED;
    Command(cl, std::string("download ") + name);
    Send(cl);
    EXPECT_EQ(cl->state, CS_ZOMBIE) << name;
    EXPECT_EQ(Queued(1).back(), "disconnect \"illegal download request\"\n") << name;
    EXPECT_EQ(cl->download, 0) << name;
  }
}

TEST_F(DownloadTest, AcknowledgementsOutOfStepDropTheClient) {
  const struct {
    const char *ack;
    bool open;
  } cases[] = {{"nextdl 1", true}, {"nextdl -1", true}, {"nextdl 9", true}, {"nextdl 0", false}};
  for (const auto &c : cases) {
    client_t *cl = Client(1);
    cl->state = CS_CONNECTED;
    if (c.open) {
      Command(cl, "download main/long.pk3");
      Send(cl);
    }
    Command(cl, c.ack);
    EXPECT_EQ(cl->state, CS_ZOMBIE) << c.ack;
    EXPECT_EQ(Queued(1).back(), "disconnect \"broken download\"\n") << c.ack;
  }
}

TEST_F(DownloadTest, RefusalsReachTheClientAsTheDownloadError) {
  struct Case {
    const char *name;
    const char *allow, *pure;
    std::string text;
  };
  const Case cases[] = {
      {"main/whole.pk3", "0", "1",
       "Could not download \"main/whole.pk3\" because autodownloading is disabled on the server.\n\nYou will need to "
       "get this file elsewhere before you can connect to this pure server.\n"},
      {"main/whole.pk3", "0", "0",
       "Could not download \"main/whole.pk3\" because autodownloading is disabled on the server.\n\nSet autodownload "
       "to No in your settings and you might be able to connect even if you don't have the file.\n"},
      {"main/huge.pk3", "1", "0", "File \"main/huge.pk3\" is too large for in-band download from this server.\n"},
  };
  for (const Case &c : cases) {
    Cvar_Set("sv_allowDownload", c.allow);
    Cvar_Set("sv_pure", c.pure);
    client_t *cl = Client(0);
    Command(cl, std::string("download ") + c.name);
    std::vector<Entry> e = Send(cl);
    ASSERT_EQ(e.size(), 1u) << c.name;
    EXPECT_TRUE(e[0].error);
    EXPECT_EQ(e[0].text, c.text);
    EXPECT_EQ(cl->downloadName[0], 0);
    EXPECT_EQ(cl->download, 0);
    EXPECT_EQ(cl->state, CS_CONNECTED);
  }
}

TEST_F(DownloadTest, AFileThatStopsReadingIsAnErrorNotAnEnd) {
  client_t *cl = Client(0);
  Command(cl, "download main/shrinks.pk3");
  std::vector<Entry> first = Send(cl);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].total, 20 * kBlock);
  // The window read 8 blocks; the file now ends inside block 9.
  ASSERT_EQ(truncate(Path("main/shrinks.pk3").c_str(), 8 * kBlock + 100), 0);
  Command(cl, "nextdl 0");
  std::vector<Entry> seen;
  for (int round = 0; round < 40 && cl->downloadName[0]; round++) {
    for (const Entry &e : Send(cl)) {
      seen.push_back(e);
      if (!e.error) Command(cl, "nextdl " + std::to_string(e.block));
    }
  }
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.back().error);
  EXPECT_EQ(seen.back().text, "File \"main/shrinks.pk3\" could not be read on the server.\n");
  for (const Entry &e : seen) EXPECT_FALSE(!e.error && e.size == 0) << "an end block after a failed read";
  EXPECT_EQ(cl->download, 0);
}

TEST_F(DownloadTest, RedirectsAndTheirSubcommands) {
  Cvar_Set("sv_wwwDownload", "1");
  client_t *cl = Client(0);
  cl->bDlOK = brtrue;
  Command(cl, "download main/whole.pk3");
  std::string printed;
  std::vector<Entry> e = Send(cl, &printed);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].redirect);
  EXPECT_EQ(e[0].text, "http://127.0.0.1:8080/packs/main/whole.pk3");
  EXPECT_EQ(e[0].size, 3 * kBlock);
  EXPECT_EQ(e[0].flags, 0);
  EXPECT_NE(printed.find("Redirecting client 'player0' to http://127.0.0.1:8080/packs/main/whole.pk3"),
            std::string::npos);
  // Repeated until acknowledged, printed once.
  EXPECT_TRUE(Send(cl, &printed)[0].redirect);
  EXPECT_EQ(printed.find("Redirecting"), std::string::npos);
  Command(cl, "wwwdl ack");
  EXPECT_TRUE(Send(cl).empty());
  EXPECT_NE(Command(cl, "wwwdl ack").find("WARNING: dupe wwwdl ack from client 'player0'"), std::string::npos);
  // A failed redirect: the gamestate again, then in-band.
  int sequence = cl->netchan.outgoingSequence;
  Command(cl, "wwwdl fail");
  EXPECT_EQ(cl->state, CS_PRIMED);
  EXPECT_GT(cl->netchan.outgoingSequence, sequence);
  Command(cl, "download main/whole.pk3");
  e = Send(cl, &printed);
  ASSERT_FALSE(e.empty());
  EXPECT_FALSE(e[0].redirect);
  EXPECT_EQ(e[0].total, 3 * kBlock);
  EXPECT_NE(printed.find("Client 'player0': falling back to regular downloading for failed file main/whole.pk3"),
            std::string::npos);

  // The mode that finishes after the drop is flagged; its "bbl8r" drops.
  Cvar_Set("sv_wwwDlDisconnected", "1");
  client_t *away = Client(1);
  away->bDlOK = brtrue;
  Command(away, "download main/long.pk3");
  e = Send(away);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].flags, 1);
  Command(away, "wwwdl ack");
  Command(away, "wwwdl bbl8r");
  EXPECT_EQ(away->state, CS_ZOMBIE);
  EXPECT_EQ(Queued(1).back(), "disconnect \"acking disconnected download mode\"\n");
}

TEST_F(DownloadTest, TheFallbackPageAndClientsThatRefuseRedirects) {
  Cvar_Set("sv_wwwDownload", "1");
  Cvar_Set("sv_wwwFallbackURL", "http://127.0.0.1:8080/help.html");
  client_t *cl = Client(0);
  cl->bDlOK = brfalse;
  Command(cl, "download main/whole.pk3");
  std::string printed;
  std::vector<Entry> e = Send(cl, &printed);
  ASSERT_EQ(e.size(), 1u);
  EXPECT_TRUE(e[0].redirect);
  EXPECT_EQ(e[0].text, "http://127.0.0.1:8080/help.html");
  EXPECT_EQ(e[0].size, 0);
  EXPECT_EQ(e[0].flags, 2);
  EXPECT_NE(printed.find("clientDownload: sending client 'player0' to fallback URL 'http://127.0.0.1:8080/help.html'"),
            std::string::npos);
  EXPECT_TRUE(Send(cl).empty());  // said once: the client leaves for the page

  Cvar_Set("sv_wwwFallbackURL", "");
  Command(cl, "download main/whole.pk3");
  e = Send(cl, &printed);
  ASSERT_FALSE(e.empty());
  EXPECT_EQ(e[0].total, 3 * kBlock);
  EXPECT_NE(printed.find("Client 'player0' is not configured for www download"), std::string::npos);
}

TEST_F(DownloadTest, WwwdlWordsOutOfPlaceDropTheClient) {
  const struct {
    bool redirected, acked;
    const char *word, *reason;
  } cases[] = {
      {false, false, "ack", "SV_WWWDownload: unexpected wwwdl ack"},
      {false, false, "done", "SV_WWWDownload: unexpected wwwdl done"},
      {true, false, "done", "SV_WWWDownload: unexpected wwwdl done"},
      {true, true, "sideways", "SV_WWWDownload: unknown wwwdl subcommand 'sideways'"},
  };
  Cvar_Set("sv_wwwDownload", "1");
  for (const auto &c : cases) {
    client_t *cl = Client(1);
    cl->state = CS_CONNECTED;
    cl->bDlOK = brtrue;
    cl->bWWWDl = cl->bWWWing = brfalse;
    if (c.redirected) {
      Command(cl, "download main/whole.pk3");
      Send(cl);
    }
    if (c.acked) Command(cl, "wwwdl ack");
    Command(cl, std::string("wwwdl ") + c.word);
    EXPECT_EQ(cl->state, CS_ZOMBIE) << c.word;
    EXPECT_EQ(Queued(1).back(), std::string("disconnect \"") + c.reason + "\"\n") << c.word;
  }
  // "done" after an acknowledged redirect ends it quietly.
  client_t *cl = Client(2);
  cl->bDlOK = brtrue;
  Command(cl, "download main/whole.pk3");
  Send(cl);
  Command(cl, "wwwdl ack");
  Command(cl, "wwwdl done");
  EXPECT_EQ(cl->state, CS_CONNECTED);
  EXPECT_EQ(cl->downloadName[0], 0);
  EXPECT_FALSE(cl->bWWWing);
}

TEST_F(DownloadTest, DownloadsBeyondTheOpenFileLimitWait) {
  constexpr int kSlots = 40;
  for (int i = 0; i < 4; i++) SV_FreeClient(Client(i));
  free(svs.clients);
  svs.clients = (client_t *)calloc(kSlots, sizeof(client_t));
  Cvar_Set("sv_maxclients", "40");
  for (int i = 0; i < kSlots; i++) {
    ConnectTestSlot(Client(i), i, "many");
    Client(i)->state = CS_CONNECTED;
    Client(i)->rate = 25000;
    Client(i)->snapshotMsec = 50;
    Command(Client(i), "download main/long.pk3");
  }
  auto open = [&] {
    int n = 0;
    for (int i = 0; i < kSlots; i++) n += Client(i)->download ? 1 : 0;
    return n;
  };
  for (int round = 0; round < 3; round++)
    for (int i = 0; i < kSlots; i++) Send(Client(i));
  EXPECT_EQ(open(), 32);
  for (int i = 0; i < kSlots; i++) EXPECT_EQ(Client(i)->state, CS_CONNECTED) << i;
  EXPECT_TRUE(Send(Client(kSlots - 1)).empty());  // waiting, not refused
  EXPECT_STREQ(Client(kSlots - 1)->downloadName, "main/long.pk3");
  // One stops: a waiting one takes its place.
  Command(Client(0), "stopdl");
  EXPECT_FALSE(Send(Client(kSlots - 1)).empty());
  EXPECT_EQ(open(), 32);

  for (int i = 0; i < kSlots; i++) SV_FreeClient(Client(i));
  free(svs.clients);
  svs.clients = (client_t *)calloc(4, sizeof(client_t));
  Cvar_Set("sv_maxclients", "4");
}

}  // namespace
