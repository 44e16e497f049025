// download_test.cpp: the client's side of pack downloads over a file system
// on a temporary tree: the names a server may give, the pack list, in-band
// blocks (16-bit numbers, the announced size, the end block and the rename),
// entries nobody asked for, refused redirects, and the memory of redirected
// packs with the wrong checksum. Download entries are written with the
// engine's own message writers in the server's layout.
#include "../client_cmds/client_fixture.h"

#include <setjmp.h>

#include <string>
#include <vector>

namespace {

constexpr int kSentinel = 0x5a;  // a byte written after the entry: reading stayed in step
constexpr int kBufferBytes = MAX_MSGLEN + 4096;

// One svc_download entry (after its command byte), then the sentinel.
class Entry {
 public:
  Entry() {
    MSG_Init(&msg, data, sizeof(data));
    MSG_Bitstream(&msg);
  }
  Entry &Block(int block, int size, const std::string &bytes, int total = 0) {
    MSG_WriteShort(&msg, block);
    if ((block & 0xffff) == 0) MSG_WriteLong(&msg, total);
    MSG_WriteShort(&msg, size);
    MSG_WriteData(&msg, bytes.data(), (int)bytes.size());
    return End();
  }
  Entry &Redirect(const std::string &url, int size, int flags) {
    MSG_WriteShort(&msg, -1);
    MSG_WriteString(&msg, url.c_str());
    MSG_WriteLong(&msg, size);
    MSG_WriteLong(&msg, flags);
    return End();
  }
  Entry &Refusal(const std::string &text) {
    MSG_WriteShort(&msg, 0);
    MSG_WriteLong(&msg, -1);
    MSG_WriteString(&msg, text.c_str());
    return End();
  }
  msg_t msg;

 private:
  Entry &End() {
    MSG_WriteByte(&msg, kSentinel);
    return *this;
  }
  byte data[kBufferBytes];
};

class DownloadTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    cls.state = CA_CONNECTED;
    Cvar_Set("developer", "0");
  }
  void TearDown() override {
    if (clc.download) FS_FCloseFile(clc.download);
    clc.download = 0;
    ClientTest::TearDown();
  }

  // Parses the entry; answers the drop error raised ("" for none) and
  // checks that the sentinel follows when none was raised.
  std::string Parse(Entry &e) {
    MSG_BeginReading(&e.msg);
    static std::string err;
    err.clear();
    msg_t *m = &e.msg;
    printed = Printed([m] {
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        err = com_errorMessage;
        return;
      }
      CL_ParseDownload(m);
    });
    if (err.empty()) {
      EXPECT_EQ(MSG_ReadByte(&e.msg), kSentinel) << "the entry was not read whole";
    }
    return err;
  }
  void Begin(const char *name) {
    CL_BeginDownload(name, name);
    cls.downloadRestart = brtrue;  // the end of the list restarts the file system, no map loads
  }
  std::string HomeFile(const std::string &name) {
    FILE *f = fopen((home + "/" + name).c_str(), "rb");
    if (!f) return "<missing>";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
  }
  bool QueuedHas(const std::string &cmd) {
    for (const std::string &q : Queued())
      if (q == cmd) return true;
    return false;
  }
  std::string printed;
};

TEST(DownloadNames, OnlyPackNamesInOneCleanFolderBecomeFiles) {
  const struct {
    const char *name;
    bool remote, local;
  } cases[] = {
      {"main/zz.pk3", true, true},
      {"mod/Zz_1-a.PK3", true, true},
      {"main/zz.0123abcd.pk3", true, true},  // the checksum form is itself a clean remote name
      {"main/zz.0123abcdx.pk3", true, true},
      {"main/.0123abcd.pk3", false, false},
      {"main/zz.pk3.tmp", false, false},
      {"main/zz", false, false},
      {"main/.pk3", false, false},
      {"main/.hidden.pk3", false, false},
      {"../main/zz.pk3", false, false},
      {"main/../zz.pk3", false, false},
      {"main/sub/zz.pk3", false, false},
      {"main\\zz.pk3", false, false},
      {"/main/zz.pk3", false, false},
      {"main/z:z.pk3", false, false},
      {"main/z@z.pk3", false, false},
      {"main/z\x01z.pk3", false, false},
      {"zz.pk3", false, false},
      {"", false, false},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CL_SafeDownloadName(c.name, brfalse) != 0, c.remote) << c.name;
    EXPECT_EQ(CL_SafeDownloadName(c.name, brtrue) != 0, c.local) << c.name;
  }
}

TEST_F(DownloadTest, TheListSkipsEntriesWithUnsafeNames) {
  Br_strncpyz(clc.downloadList,
              "@../escape.pk3@../escape.pk3@main/ok.pk3@main/../../x.pk3@main/good.pk3@main/good.1234abcd.pk3",
              sizeof(clc.downloadList));
  std::string out = Printed([] { CL_NextDownload(); });
  EXPECT_NE(out.find("WARNING: refusing to download a pack the server named '../escape.pk3'"), std::string::npos) << out;
  EXPECT_NE(out.find("WARNING: refusing to download a pack the server named 'main/ok.pk3'"), std::string::npos) << out;
  EXPECT_STREQ(cls.downloadName, "main/good.1234abcd.pk3");
  EXPECT_STREQ(cls.downloadTempName, "main/good.1234abcd.pk3.tmp");
  EXPECT_EQ(Queued(), (std::vector<std::string>{"download main/good.pk3"}));
  EXPECT_STREQ(clc.downloadList, "");

  // Nothing safe left: the phase ends (a restart, as something was fetched).
  Br_strncpyz(clc.downloadList, "@main/a.pk3@/tmp/a.pk3", sizeof(clc.downloadList));
  Printed([] { CL_NextDownload(); });
  EXPECT_TRUE(QueuedHas("donedl"));
}

TEST_F(DownloadTest, InBandBlocksAreStoredUnderATemporaryNameAndRenamedWhenWhole) {
  Begin("main/dl.pk3");
  Entry b0, b1, b1again, end;
  ASSERT_EQ(Parse(b0.Block(0, 3, "abc", 5)), "");
  EXPECT_EQ(HomeFile("main/dl.pk3.tmp").size() <= 3, true);
  ASSERT_EQ(Parse(b1.Block(1, 2, "de")), "");
  ASSERT_EQ(Parse(b1again.Block(1, 2, "de")), "");  // a resend: dropped
  Entry b0again;
  ASSERT_EQ(Parse(b0again.Block(0, 1, "z", 1)), "");  // neither stored nor shrinking the size
  EXPECT_EQ(clc.downloadSize, 5);
  EXPECT_EQ(clc.downloadCount, 5);
  ASSERT_EQ(Parse(end.Block(2, 0, "")), "");
  EXPECT_EQ(HomeFile("main/dl.pk3"), "abcde");
  EXPECT_EQ(HomeFile("main/dl.pk3.tmp"), "<missing>");
  EXPECT_TRUE(QueuedHas("nextdl 0"));
  EXPECT_TRUE(QueuedHas("nextdl 1"));
  EXPECT_TRUE(QueuedHas("nextdl 2"));
  EXPECT_TRUE(QueuedHas("donedl"));
  EXPECT_STREQ(cls.downloadTempName, "");
}

TEST_F(DownloadTest, APackShortOfOrPastItsAnnouncedSizeIsNeverKept) {
  {
    Begin("main/short.pk3");
    Entry b0, end;
    ASSERT_EQ(Parse(b0.Block(0, 3, "abc", 10)), "");
    EXPECT_EQ(Parse(end.Block(1, 0, "")), "CL_ParseDownload: main/short.pk3 ended after 3 of 10 bytes");
    EXPECT_EQ(HomeFile("main/short.pk3"), "<missing>");
    EXPECT_EQ(HomeFile("main/short.pk3.tmp"), "<missing>");
  }
  {
    Begin("main/long.pk3");
    Entry b0, b1;
    ASSERT_EQ(Parse(b0.Block(0, 3, "abc", 4)), "");
    EXPECT_EQ(Parse(b1.Block(1, 2, "de")), "CL_ParseDownload: the server sent more than the 4 bytes of main/long.pk3");
    EXPECT_EQ(HomeFile("main/long.pk3"), "<missing>");
    EXPECT_EQ(HomeFile("main/long.pk3.tmp"), "<missing>");
  }
}

TEST_F(DownloadTest, BlockNumbersAreComparedInSixteenBits) {
  Begin("main/big.pk3");
  Entry b0;
  ASSERT_EQ(Parse(b0.Block(0, 1, "a", 100000)), "");
  ASSERT_TRUE(clc.download);
  // Deep into a long pack: block 32768 travels as -32768.
  clc.downloadBlock = 32768;
  Entry far;
  ASSERT_EQ(Parse(far.Block(32768, 1, "b")), "");
  EXPECT_TRUE(QueuedHas("nextdl 32768"));
  EXPECT_EQ(clc.downloadBlock, 32769);
  // 65535 is -1 on the wire: with blocks stored it is a block, here out of order.
  Entry late;
  ASSERT_EQ(Parse(late.Block(65535, 1, "c")), "");
  EXPECT_FALSE(clc.bWWWDl);
  EXPECT_EQ(clc.downloadBlock, 32769);
  clc.downloadBlock = 65535;
  Entry last;
  ASSERT_EQ(Parse(last.Block(65535, 1, "d")), "");
  EXPECT_TRUE(QueuedHas("nextdl 65535"));
  EXPECT_EQ(clc.downloadCount, 3);
}

TEST_F(DownloadTest, ChunkSizesAreReadUnsigned) {
  Begin("main/chunk.pk3");
  Entry most, tooMany;
  ASSERT_EQ(Parse(most.Block(0, 32768, std::string(32768, 'x'), 40000)), "");
  EXPECT_EQ(clc.downloadCount, 32768);
  EXPECT_EQ(Parse(tooMany.Block(1, 32769, std::string(32769, 'y'))),
            "CL_ParseDownload: Invalid size 32769 for download chunk.");
}

TEST_F(DownloadTest, EntriesNobodyAskedForAreReadWholeAndStopped) {
  Entry block, redirect, refusal, first;
  ASSERT_EQ(Parse(block.Block(3, 4, "wxyz")), "");
  EXPECT_NE(printed.find("Server sending download, but no download was requested"), std::string::npos);
  ASSERT_EQ(Parse(redirect.Redirect("http://127.0.0.1:9/x.pk3", 5, 1)), "");
  ASSERT_EQ(Parse(refusal.Refusal("no")), "");
  ASSERT_EQ(Parse(first.Block(0, 2, "ab", 2)), "");
  EXPECT_EQ(Queued(), (std::vector<std::string>{"stopdl", "stopdl", "stopdl", "stopdl"}));
  EXPECT_FALSE(clc.bWWWDl);
  EXPECT_FALSE(cls.bWWWDlDisconnected);
}

TEST_F(DownloadTest, ARefusalIsTheServersTextAsADropError) {
  Begin("main/refused.pk3");
  Entry e;
  EXPECT_EQ(Parse(e.Refusal("File \"main/refused.pk3\" not found on server for autodownloading.\n")),
            "File \"main/refused.pk3\" not found on server for autodownloading.\n");
}

TEST_F(DownloadTest, RedirectsThatAreRefused) {
  // A page that is no web address: not opened, no quit, the expected answer.
  Begin("main/page.pk3");
  Entry page;
  ASSERT_EQ(Parse(page.Redirect("file:///etc/passwd", 0, 2)), "");
  EXPECT_NE(printed.find("Refusing to open the page 'file:///etc/passwd'"), std::string::npos) << printed;
  EXPECT_TRUE(QueuedHas("wwwdl bbl8r"));
  EXPECT_TRUE(clc.bWWWDlAborting);
  // Redirects arriving while given up are eaten.
  Entry again;
  ASSERT_EQ(Parse(again.Redirect("http://127.0.0.1:9/main/page.pk3", 10, 0)), "");
  EXPECT_FALSE(clc.bWWWDl);

  // A pack that came through a redirect with the wrong checksum before.
  memset(&clc, 0, sizeof(clc));
  Br_strncpyz(clc.redirectedList, "@main/bad.pk3", sizeof(clc.redirectedList));
  EXPECT_TRUE(Printed([] { EXPECT_TRUE(CL_WWWBadChecksum("main/bad.pk3")); })
                  .find("WARNING: file main/bad.pk3 obtained through download redirect has wrong checksum") !=
              std::string::npos);
  EXPECT_FALSE(CL_WWWBadChecksum("main/bad"));
  EXPECT_FALSE(CL_WWWBadChecksum("main/other.pk3"));
  Begin("main/bad.pk3");
  Entry bad;
  ASSERT_EQ(Parse(bad.Redirect("http://127.0.0.1:9/main/bad.pk3", 10, 0)), "");
  EXPECT_NE(printed.find("refusing redirect to http://127.0.0.1:9/main/bad.pk3 by server (bad checksum)"),
            std::string::npos);
  EXPECT_EQ(Queued(), (std::vector<std::string>{"download main/bad.pk3", "wwwdl ack", "wwwdl fail"}));
  EXPECT_TRUE(clc.bWWWDlAborting);
}

TEST_F(DownloadTest, TheComparisonDeletesOnlyARedirectedPackWithTheWrongChecksum) {
  Pack(home + "/main/came.pk3", {zipw::File("a.txt", "one")});
  Pack(home + "/main/mine.pk3", {zipw::File("b.txt", "two")});
  FS_PureServerSetReferencedPaks("11 22", "main/came main/mine");
  Br_strncpyz(clc.redirectedList, "@main/came.pk3", sizeof(clc.redirectedList));
  char list[1024];
  std::string out = Printed([&] { EXPECT_TRUE(FS_ComparePaks(list, sizeof(list), brfalse)); });
  EXPECT_NE(out.find("WARNING: file main/came.pk3 obtained through download redirect"), std::string::npos);
  EXPECT_EQ(HomeFile("main/came.pk3"), "<missing>");
  EXPECT_NE(HomeFile("main/mine.pk3"), "<missing>");
  EXPECT_STREQ(clc.badChecksumList, "@main/came.pk3");
  // The download list asks for the deleted one under its own name.
  Printed([&] { FS_ComparePaks(list, sizeof(list), brtrue); });
  EXPECT_NE(std::string(list).find("@main/came.pk3@main/came.pk3"), std::string::npos) << list;
  EXPECT_NE(std::string(list).find("@main/mine.pk3@main/mine.00000016.pk3"), std::string::npos) << list;
}

}  // namespace

namespace {

TEST_F(DownloadTest, ATemporaryFileThatCannotBeMadeStopsThatPackAndGoesOn) {
  MakeDirs(home + "/main/blocked.pk3.tmp");  // a folder where the file would go
  Br_strncpyz(clc.downloadList, "@main/next.pk3@main/next.pk3", sizeof(clc.downloadList));
  Begin("main/blocked.pk3");
  Entry b0, b1;
  ASSERT_EQ(Parse(b0.Block(0, 2, "ab", 4)), "");
  EXPECT_NE(printed.find("Could not create main/blocked.pk3.tmp"), std::string::npos) << printed;
  EXPECT_EQ(Queued(), (std::vector<std::string>{"download main/blocked.pk3", "stopdl", "download main/next.pk3"}));
  // A late block of the first pack is not the second's.
  ASSERT_EQ(Parse(b1.Block(1, 2, "cd")), "");
  EXPECT_EQ(HomeFile("main/next.pk3.tmp"), "<missing>");
  EXPECT_STREQ(cls.downloadName, "main/next.pk3");
}

}  // namespace
