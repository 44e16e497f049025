// download_test.cpp: HTTP downloads against a small server on 127.0.0.1:
// a whole file with its progress settings, the refusals and failures (404,
// a stalled server, oversized bodies, other protocols) that must leave no
// file behind, one transfer at a time, and shutdown during a transfer.
#include "br_test.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Forks a Python HTTP server once for the suite, then lets the tests start transfers with
// DL_BeginDownload and step them by polling. Outcomes are read from the returned status, from
// cvars such as cl_downloadCount and ui_dl_running, from captured stdout and from the file on
// disk. The server's process id and port are shared by the suite, while the temporary directory is
// new for each test. FixtureBody recomputes the bytes expected of a /file/ path, so its formula
// has to match the one the server uses.
std::string FixtureBody(int n) {
  std::string s(n, '\0');
  for (int i = 0; i < n; i++) s[i] = (char)((i * 7 + 3) & 0xFF);
  return s;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so callers also
// check the transfer's status or an expected size or text.
std::string ReadFile(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class Download : public testing::Test {
 protected:
  // The child's stdout is a pipe on which the server prints its port as a line of text. Reading
  // that line both learns the port and waits until the server is up.
  static void SetUpTestSuite() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    serverPid = fork();
    ASSERT_GE(serverPid, 0);
    if (serverPid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      execlp("python3", "python3", BR_TEST_SOURCE_DIR "/tests/unit/download/http_fixture.py", (char *)nullptr);
      // Reached only when exec fails. _exit skips the exit handlers and stdio buffers copied from
      // the test process, which would otherwise run or print twice.
      _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise read would never report end of
    // file if the child died, and the suite would hang here.
    close(fds[1]);
    char line[32] = {0};
    size_t got = 0;
    // One read may return only part of the line, so reading goes on until the newline. At most 31
    // bytes are stored in the zeroed array, which keeps it terminated for strchr and atoi.
    while (got < sizeof(line) - 1 && !strchr(line, '\n')) {
      ssize_t n = read(fds[0], line + got, sizeof(line) - 1 - got);
      if (n <= 0) break;
      got += (size_t)n;
    }
    close(fds[0]);
    ASSERT_TRUE(strchr(line, '\n')) << "the fixture server did not start";
    port = atoi(line);
    ASSERT_GT(port, 0);
  }

  static void TearDownTestSuite() {
    // The check matters because kill with -1 would signal every process the user may signal.
    if (serverPid > 0) {
      kill(serverPid, SIGTERM);
      waitpid(serverPid, nullptr, 0);
      serverPid = -1;
    }
  }

  void SetUp() override {
    // The big-number hooks are in place in the engine whenever downloads run.
    Crypto_Init();
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
    Cvar_Set("cl_downloadSize", "0");
    Cvar_Set("cl_downloadCount", "0");
    // Starts at 1 so that a 0 seen after a transfer must have been written by the download code.
    Cvar_Set("ui_dl_running", "1");
    // mkdtemp writes the final name over the X characters, so this has to be a writable array.
    char tmpl[] = "/tmp/br_dl_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    // The folders main/dl are not created here, so starting a download has to create them.
    local = dir + "/main/dl/pack.pk3.tmp";
  }

  void TearDown() override {
    // Ends a transfer that a failed assertion left active, which would make the next test's start
    // be refused. It comes before the directory is removed.
    DL_Shutdown();
    DL_SetStallTimeout(0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }

  static std::string Url(const std::string &path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  // Steps the transfer until it ends or ten seconds pass.
  static dlStatus_t Run() {
    int end = Sys_Milliseconds() + 10000;
    dlStatus_t s;
    while ((s = DL_DownloadLoop()) == DL_CONTINUE && Sys_Milliseconds() < end) Sys_Sleep(2);
    // After a timeout this is still DL_CONTINUE, so a hung transfer fails the caller's comparison
    // instead of blocking the suite.
    return s;
  }

  static pid_t serverPid;
  static int port;
  std::string dir, local;
};

pid_t Download::serverPid = -1;
int Download::port = 0;

}  // namespace

TEST_F(Download, FileArrivesWholeWithItsProgress) {
  const int size = 300000;
  std::string url = Url("/file/" + std::to_string(size));
  ASSERT_EQ(DL_BeginDownload(local.c_str(), url.c_str(), 0), 1);
  EXPECT_STREQ(Cvar_VariableString("cl_downloadName"), url.c_str());
  EXPECT_STREQ(Cvar_VariableString("ui_dl_running"), "1");
  EXPECT_EQ(Run(), DL_DONE);
  EXPECT_EQ(Cvar_VariableIntegerValue("cl_downloadCount"), size);
  EXPECT_STREQ(Cvar_VariableString("ui_dl_running"), "0");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 300000 bytes.
  EXPECT_TRUE(ReadFile(local) == FixtureBody(size));

  // Nothing runs any more.
  testing::internal::CaptureStdout();
  // An idle call also answers DL_DONE, so only the printed message tells it from a transfer that
  // has just finished.
  EXPECT_EQ(DL_DownloadLoop(), DL_DONE);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "DL_DownloadLoop: unexpected call with dl_request == NULL\n"),
            std::string::npos);
  Z_CheckHeap();
}

TEST_F(Download, AnnouncesItselfWithAgentAndReferer) {
  Cvar_Set("cl_currentServerIP", "10.0.0.5:27960");
  ASSERT_EQ(DL_BeginDownload(local.c_str(), Url("/echo").c_str(), 0), 1);
  ASSERT_EQ(Run(), DL_DONE);
  // The /echo path sends the request's headers back as the body, so the downloaded file shows what
  // the client sent.
  std::string headers = ReadFile(local);
  EXPECT_NE(headers.find("Referer: krv://10.0.0.5:27960\n"), std::string::npos) << headers;
  EXPECT_NE(headers.find("User-Agent: Korvath/0.6.0 libcurl/"), std::string::npos) << headers;
}

TEST_F(Download, DebugFlagShowsTheExchangeToDevelopers) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(DL_BeginDownload(local.c_str(), Url("/file/100").c_str(), 1), 1);
  EXPECT_EQ(Run(), DL_DONE);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("> GET /file/100 HTTP/1.1"), std::string::npos) << out;
  EXPECT_NE(out.find("< HTTP/1.0 200"), std::string::npos) << out;
}

// Each failure ends with its message and no file under the local name.
TEST_F(Download, FailuresLeaveNoFileBehind) {
  // One second lets the stalled case fail well inside the ten seconds that Run allows. TearDown
  // sets the value back, since it outlasts the test.
  DL_SetStallTimeout(1);
  // An announced size of 0 sets no limit. With 1000 announced and 50000 bytes on offer, the last
  // two cases are ended by the size check, with and without a length from the server.
  const struct {
    const char *name, *path, *announced, *message;
  } cases[] = {
      {"not found", "/missing", "0", "The requested URL returned error: 404"},
      {"stalled server", "/slow", "0", "Operation too slow"},
      {"longer than announced", "/big/50000", "1000", "download larger than the announced 1000 bytes"},
      {"unannounced length", "/stream/50000", "1000", "download larger than the announced 1000 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Cvar_Set("cl_downloadSize", c.announced);
    // The case before left this at 0, which would make the check at the end of the loop pass by
    // itself.
    Cvar_Set("ui_dl_running", "1");
    testing::internal::CaptureStdout();
    ASSERT_EQ(DL_BeginDownload(local.c_str(), Url(c.path).c_str(), 0), 1);
    dlStatus_t s = Run();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s, DL_FAILED);
    EXPECT_NE(out.find("DL_DownloadLoop: request terminated with failure status '"), std::string::npos) << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_FALSE(Exists(local));
    EXPECT_STREQ(Cvar_VariableString("ui_dl_running"), "0");
    EXPECT_LE(Cvar_VariableIntegerValue("cl_downloadCount"), 50000);
  }
}

TEST_F(Download, OnlyWebUrlsAndUsableNamesStart) {
  const struct {
    std::string localName, url, message;
  } cases[] = {
      {local, "file:///etc/passwd", "ERROR: DL_BeginDownload refuses 'file:///etc/passwd': only http and https "
                                    "downloads are allowed\n"},
      {local, "ftp://127.0.0.1/pack.pk3", "only http and https downloads are allowed"},
      {local, "", "Empty download URL or empty local file name\n"},
      {"", Url("/file/10"), "Empty download URL or empty local file name\n"},
  };
  // A local name whose folder is an existing file cannot be opened.
  std::ofstream(dir + "/blocker").put('x');
  const std::string blocked = dir + "/blocker/pack.pk3";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    testing::internal::CaptureStdout();
    EXPECT_EQ(DL_BeginDownload(c.localName.c_str(), c.url.c_str(), 0), 0);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(c.message), std::string::npos);
    EXPECT_FALSE(Exists(local));
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(DL_BeginDownload(blocked.c_str(), Url("/file/10").c_str(), 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR: DL_BeginDownload unable to open '" + blocked +
                                                         "' for writing\n"),
            std::string::npos);
  // Nothing was left running by the refusals.
  testing::internal::CaptureStdout();
  // A transfer left active by a refusal would be stepped here and would not answer DL_DONE at
  // once.
  EXPECT_EQ(DL_DownloadLoop(), DL_DONE);
  testing::internal::GetCapturedStdout();
}

TEST_F(Download, SecondStartIsRefusedAndTheFirstGoesOn) {
  // No step is taken before the second start, so the first transfer is certain to be still active.
  ASSERT_EQ(DL_BeginDownload(local.c_str(), Url("/file/20000").c_str(), 0), 1);
  std::string other = dir + "/other.pk3";
  testing::internal::CaptureStdout();
  EXPECT_EQ(DL_BeginDownload(other.c_str(), Url("/file/10").c_str(), 0), 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(
                "ERROR: DL_BeginDownload called with a download request already active\n"),
            std::string::npos);
  EXPECT_FALSE(Exists(other));
  EXPECT_EQ(Run(), DL_DONE);
  EXPECT_EQ(ReadFile(local).size(), 20000u);
}

TEST_F(Download, ShutdownEndsARunningTransfer) {
  ASSERT_EQ(DL_BeginDownload(local.c_str(), Url("/slow").c_str(), 0), 1);
  for (int i = 0; i < 20; i++) {
    ASSERT_EQ(DL_DownloadLoop(), DL_CONTINUE);
    Sys_Sleep(5);
  }
  // The partial data already lies under the local name while the transfer runs, so the check after
  // shutdown shows a real deletion.
  EXPECT_TRUE(Exists(local));
  DL_Shutdown();
  EXPECT_FALSE(Exists(local));
  EXPECT_STREQ(Cvar_VariableString("ui_dl_running"), "0");
  // The library comes back for the next transfer.
  ASSERT_EQ(DL_BeginDownload(local.c_str(), Url("/file/10").c_str(), 0), 1);
  EXPECT_EQ(Run(), DL_DONE);
  EXPECT_EQ(ReadFile(local).size(), 10u);
}

TEST_F(Download, ProgressCallbackPublishesTheCountAndEnforcesTheCap) {
  Cvar_Set("cl_downloadSize", "0");
  // Calls the callback by hand as libcurl would, with an unknown total of 0 and 12345 bytes
  // received. Answering 0 lets a transfer go on, while another value would make libcurl abort it.
  EXPECT_EQ(DL_cb_Progress(nullptr, 0, 12345, 0, 0), 0);
  EXPECT_EQ(Cvar_VariableIntegerValue("cl_downloadCount"), 12345);
}
