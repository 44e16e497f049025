// errors_test.cpp: the effects of each error kind, the rate rule for errors
// in quick succession, errors while handling one, and printing: developer
// messages, length and cuts, redirection and the console log file modes.
#include "memory/core_fixture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/stat.h>

namespace {

// Raises errors and prints text, then checks the captured stdout, the com_errorMessage buffer and
// cvar, and the log file. A drop error jumps back to abortframe and the test goes on, while a
// fatal one ends the process and is therefore run in a child through BR_EXPECT_FATAL. The core is
// brought up before each test of the fixture, and LogFile adds a file system on a directory that
// lasts for its suite. Tests that change developer or logfile set them back to 0 at their end.
class Errors : public testing::Test {
 protected:
  void SetUp() override {
    BringUpCore();
    Cvar_Set("com_errorMessage", "");
  }
};

// ---- the rate rule

TEST(ErrorRate, FifthOfAFastRunIsFatalAndTheFirstErrorNeverCounts) {
  // An error is fast when it comes less than 100 ms after the one before, and the fourth fast one
  // in a row is fatal. In the first row that is 1040, index 4. In the sixth, each run of four has
  // only three fast gaps, and the 170 ms from 1030 to 1200 restart the count. In the last, the run
  // restarts at 1500 and its fourth fast gap ends at 1540, index 6.
  struct {
    const char *name;
    std::vector<int> times;  // clock of each error
    int fatalAt;             // index of the first fatal one, -1 for none
  } cases[] = {
      {"five 10 ms apart", {1000, 1010, 1020, 1030, 1040}, 4},
      {"five 150 ms apart", {1000, 1150, 1300, 1450, 1600, 1750}, -1},
      {"an early first error is not fast", {20, 30, 40, 50}, -1},
      {"early first error then four fast ones", {20, 30, 40, 50, 60}, 4},
      {"exactly 100 ms is not fast", {1000, 1100, 1200, 1300, 1400}, -1},
      {"a gap starts a new run", {1000, 1010, 1020, 1030, 1200, 1210, 1220, 1230}, -1},
      {"a gap then a full run", {1000, 1010, 1500, 1510, 1520, 1530, 1540}, 6},
  };
  for (auto &c : cases) {
    // Each row starts from a zeroed record. A first error at clock 20 is only 20 ms from that
    // zero, and counting it as fast would make the third row fatal at index 3.
    errorRate_t rate = {};
    int fatalAt = -1;
    for (size_t i = 0; i < c.times.size(); i++)
      if (Com_ErrorRateStep(&rate, c.times[i]) && fatalAt < 0) fatalAt = (int)i;
    EXPECT_EQ(fatalAt, c.fatalAt) << c.name;
  }
}

// ---- the surviving kinds

TEST_F(Errors, DropKindsEndOnlyTheFrameWithTheirOwnEffects) {
  // The kinds differ in where the text goes: the first both prints it and stores it in the cvar,
  // the second only stores it, and the third only prints it, inside a banner.
  struct {
    void (*raise)(void);
    const char *printed;
    const char *setting;  // com_errorMessage afterwards
  } cases[] = {
      {[] { Com_Error(ERR_DROP, "dropped %d", 1); }, "^8dropped 1\n", "dropped 1"},
      {[] { Com_Error(ERR_SERVERDISCONNECT, "server went away"); }, "", "server went away"},
      {[] { Com_Error(ERR_DISCONNECT, "disconnected"); },
       "********************\nERROR: disconnected\n********************\n", ""},
  };
  for (auto &c : cases) {
    // The second row leaves its text in the cvar, which would spoil the empty value the third row
    // expects.
    Cvar_Set("com_errorMessage", "");
    testing::internal::CaptureStdout();
    bool dropped = RaisesDrop(c.raise);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dropped) << c.printed;
    EXPECT_EQ(out, c.printed);
    EXPECT_STREQ(Cvar_VariableString("com_errorMessage"), c.setting);
    // The flag has to be cleared once an error is handled, or the next one would count as
    // recursive and end the process.
    EXPECT_FALSE(com_errorEntered);
  }
}

TEST_F(Errors, OverlongMessageIsCut) {
  // Static, because a lambda without captures can use it only then, and RaisesDrop is handed such
  // lambdas elsewhere as plain function pointers.
  static std::string longText(6000, 'm');
  testing::internal::CaptureStdout();
  EXPECT_TRUE(RaisesDrop([] { Com_Error(ERR_SERVERDISCONNECT, "%s", longText.c_str()); }));
  testing::internal::GetCapturedStdout();
  // This is the engine's buffer, not the cvar of the same name. The last byte is kept for the
  // terminator.
  EXPECT_EQ(strlen(com_errorMessage), (size_t)MAXPRINTMSG - 1);
}

// ---- fatal outcomes (each in a child process)

using ErrorsDeathTest = Errors;

TEST_F(ErrorsDeathTest, FatalKindsEndTheProcessWithTheMessage) {
  BR_EXPECT_FATAL(Com_Error(ERR_FATAL, "fatal %s", "one"), "fatal one");
  BR_EXPECT_FATAL(Com_Error(ERR_VID_FATAL, "video gone"), "video gone");
  // A code outside the known kinds is treated as fatal and not ignored. The block after it shows
  // that a plain drop also becomes fatal while com_buildScript is 1.
  BR_EXPECT_FATAL(Com_Error(7, "unknown kind"), "unknown kind");
  BR_EXPECT_FATAL(
      {
        com_buildScript = Cvar_Get("com_buildScript", "0", 0);
        Cvar_Set("com_buildScript", "1");
        Com_Error(ERR_DROP, "drop while building");
      },
      "drop while building");
}

// Sets the message and the flag by hand, as if a first error were still being handled. The report
// names both texts, so the old one must be used before the new one replaces it.
TEST_F(ErrorsDeathTest, ErrorWhileHandlingOneIsFatal) {
  BR_EXPECT_FATAL(
      {
        Br_strncpyz(com_errorMessage, "the first", sizeof(com_errorMessage));
        com_errorEntered = brtrue;
        Com_Error(ERR_DROP, "the second");
      },
      "recursive error 'the second' after: the first");
}

// One drop error raised and caught at once, with no wait after it.
void QuickDrop(int n) {
  // setjmp answers 0 at first, so the error is raised; the jump back makes it answer nonzero and
  // the function returns. The jump target is valid only while this call is active, so every drop
  // needs its own setjmp.
  if (!setjmp(abortframe)) Com_Error(ERR_DROP, "quick %d", n);
}

TEST_F(ErrorsDeathTest, FifthQuickDropIsFatal) {
  BR_EXPECT_FATAL(
      {
        for (int i = 0; i < 4; i++) QuickDrop(i);
        printf("four survived\n");
        QuickDrop(4);
        printf("fifth survived\n");
      },
      "four survived\n(.|\n)*quick 4");
}

// ---- printing

TEST_F(Errors, DeveloperMessagesOnlyAtDeveloperOne) {
  // The test is for exactly 1, not for any nonzero value: at 2 the message does not reach stdout.
  struct {
    const char *developer;
    const char *printed;
  } cases[] = {{"0", ""}, {"1", "dev 5\n"}, {"2", ""}};
  com_developer = Cvar_Get("developer", "0", 0);
  for (auto &c : cases) {
    Cvar_Set("developer", c.developer);
    testing::internal::CaptureStdout();
    Com_DPrintf("dev %d\n", 5);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.developer;
  }
  Cvar_Set("developer", "0");
}

// Com_VPrintf takes a va_list, so this wrapper turns ordinary arguments into one and passes its
// answer through.
int VPrint(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int n = Com_VPrintf(fmt, ap);
  va_end(ap);
  return n;
}

TEST_F(Errors, PrintAnswersTheLengthAndCutsOverlongText) {
  testing::internal::CaptureStdout();
  // The seven characters are abc, the dash, 42 and the newline.
  EXPECT_EQ(VPrint("%s-%d\n", "abc", 42), 7);
  std::string big(5000, 'x');
  // The answer is the length after the cut, unlike vsnprintf, which would report 5000.
  EXPECT_EQ(VPrint("%s", big.c_str()), MAXPRINTMSG - 1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "abc-42\n" + std::string(MAXPRINTMSG - 1, 'x'));
}

// The flush callback receives only the text, so it stores its results here. Each entry is a copy,
// because the redirect buffer is used again after a flush.
std::vector<std::string> flushed;
void CollectFlush(char *text) { flushed.emplace_back(text); }

TEST_F(Errors, RedirectCapturesTextAndFlushesWhenFull) {
  // Sixteen bytes hold 15 characters and the terminator. The first two prints make 14, and four
  // more would make 18, so the 14 are flushed first. The long text then pushes out efgh and is
  // itself cut to its first 15 characters.
  char buffer[16];
  flushed.clear();
  Com_BeginRedirect(buffer, 0, CollectFlush);  // incomplete: ignored
  Com_BeginRedirect(buffer, sizeof(buffer), nullptr);
  testing::internal::CaptureStdout();
  Com_Printf("visible\n");
  Com_BeginRedirect(buffer, sizeof(buffer), CollectFlush);
  Com_Printf("0123456789");
  Com_Printf("abcd");      // 14 of 15 characters: still fits
  Com_Printf("efgh");      // would not fit: the buffer is flushed first
  Com_Printf("%s", "this text is longer than the whole buffer");
  // Hands over what is still in the buffer and sends later prints to stdout again.
  Com_EndRedirect();
  Com_Printf("after\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "visible\nafter\n") << "redirected text reaches neither console nor terminal";
  std::vector<std::string> expected = {"0123456789abcd", "efgh", "this text is lo"};
  EXPECT_EQ(flushed, expected);
}

// ---- the console log file

std::string ReadAll(const std::string &path) {
  // A missing file gives an empty string, the same as an empty one.
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

class LogFile : public Errors {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/br-errors-XXXXXX";
    root = mkdtemp(tmpl);
    mkdir((root + "/base").c_str(), 0700);
    mkdir((root + "/base/main").c_str(), 0700);
    mkdir((root + "/home").c_str(), 0700);
    mkdir((root + "/home/main").c_str(), 0700);
    std::ofstream(root + "/base/main/default.cfg") << "\n";
  }
  static void TearDownTestSuite() {
    // The log is closed before its directory is removed.
    Com_CloseLogFile();
    std::filesystem::remove_all(root);
  }
  void SetUp() override {
    Errors::SetUp();
    // The file system is started once for the suite, so root must stay the same for all its tests.
    // The two paths are set first because start-up works from them.
    if (!FS_Initialized()) {
      Cvar_Set("fs_basepath", (root + "/base").c_str());
      Cvar_Set("fs_homepath", (root + "/home").c_str());
      FS_InitFilesystem();
      com_logfile = Cvar_Get("logfile", "0", CVF_TRANSIENT);
    }
  }
  static std::string LogPath() { return root + "/home/main/dornconsole.log"; }
  static std::string root;
};
std::string LogFile::root;

TEST_F(LogFile, OpensAtTheFirstPrintWritesExactlyWhatIsPrintedAndAppendsAfterAClose) {
  // Gives the log old contents, so that the first opening can be seen to empty the file. A later
  // opening in the same run appends instead.
  std::ofstream(LogPath()) << "stale contents of an earlier run\n";
  testing::internal::CaptureStdout();
  Com_Printf("not logged while logfile is 0\n");
  // Setting the cvar opens nothing by itself; the print that follows does. The value 2 also makes
  // each write reach the disk at once.
  Cvar_Set("logfile", "2");
  Com_Printf("first ^1coloured^7 line\n");
  // Unbuffered: on disk while the file is still open.
  std::string log = ReadAll(LogPath());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(log.rfind("logfile opened on ", 0), 0u) << log;
  EXPECT_EQ(log.find("stale"), std::string::npos) << "created anew";
  EXPECT_EQ(log.find("not logged"), std::string::npos);
  size_t firstLine = log.find('\n');
  ASSERT_NE(firstLine, std::string::npos);
  // The opening line carries the time as "Www Mmm dd hh:mm:ss yyyy" and its own line end.
  EXPECT_TRUE(std::regex_match(log.substr(0, firstLine),
                               std::regex("logfile opened on \\w{3} \\w{3} [ 0-9]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}")))
      << log;
  // The first newline ends the time text and the second ends the opening line. Colour codes are
  // written to the log unchanged.
  EXPECT_EQ(log.substr(firstLine), "\n\nfirst ^1coloured^7 line\n");

  Cvar_Set("logfile", "0");
  Com_Printf("paused\n");
  Cvar_Set("logfile", "2");
  char buffer[64];
  Com_BeginRedirect(buffer, sizeof(buffer), CollectFlush);
  Com_Printf("redirected\n");
  Com_EndRedirect();
  Com_Printf("resumed\n");
  log = ReadAll(LogPath());
  EXPECT_EQ(log.find("paused"), std::string::npos);
  EXPECT_EQ(log.find("redirected"), std::string::npos);
  // Finding the two lines next to each other shows that neither pausing nor redirecting left
  // anything between them.
  EXPECT_NE(log.find("line\nresumed\n"), std::string::npos) << "same file, no second opening line";

  Z_LogHeap();
  log = ReadAll(LogPath());
  EXPECT_NE(log.find("\r\n================\r\nMAIN log\r\n================\r\n"), std::string::npos);
  EXPECT_TRUE(std::regex_search(log, std::regex("\r\nSMALL log\r\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex("\\d+ SMALL memory in \\d+ blocks\r\n")));
  EXPECT_TRUE(std::regex_search(log, std::regex("\\d+ SMALL memory overhead\r\n")));

  Com_CloseLogFile();
  const std::string closed = ReadAll(LogPath());
  // Unlike Com_Printf, the heap report does not open a closed log, so the file must stay exactly
  // as it was.
  Z_LogHeap();
  EXPECT_EQ(ReadAll(LogPath()), closed) << "nothing is written while the file is closed";

  // A close followed by more printing (the fatal-error path) must not empty the log.
  Com_Printf("after the close\n");
  Com_CloseLogFile();
  testing::internal::GetCapturedStdout();
  log = ReadAll(LogPath());
  // The earlier text must survive as a prefix. The searches below start past it, because it
  // already holds an opening line of its own.
  EXPECT_EQ(log.rfind(closed, 0), 0u);
  EXPECT_NE(log.find("logfile opened on ", closed.size()), std::string::npos);
  EXPECT_NE(log.find("after the close\n", closed.size()), std::string::npos);
  Cvar_Set("logfile", "0");
}

}  // namespace
