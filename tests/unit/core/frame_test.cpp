// frame_test.cpp: the start-up line splitting, the frame-time rules and the
// idle watchdog of the frame loop, and how program arguments become the
// command line.
#include "br_test.h"

#include <math.h>

namespace {

TEST(ConsoleLines, SplitOnPlusAndLineEnds) {
  char line[] = "+set a 1+map x";
  char *lines[MAX_CONSOLE_LINES];
  int n = Com_SplitConsoleLines(line, lines, MAX_CONSOLE_LINES);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(lines[0], "");
  EXPECT_STREQ(lines[1], "set a 1");
  EXPECT_STREQ(lines[2], "map x");

  // A newline and a carriage return each end a line by themselves.
  char crlf[] = "a\nb\rc";
  n = Com_SplitConsoleLines(crlf, lines, MAX_CONSOLE_LINES);
  ASSERT_EQ(n, 3);
  EXPECT_STREQ(lines[2], "c");
}

TEST(ConsoleLines, TheThirtySecondLineKeepsTheRest) {
  std::string text;
  for (int i = 0; i < 40; i++) text += "+l" + std::to_string(i);
  std::vector<char> buf(text.begin(), text.end());
  // The range copied from the string has no terminator, and the splitter is given no length.
  buf.push_back(0);
  char *lines[MAX_CONSOLE_LINES];
  int n = Com_SplitConsoleLines(buf.data(), lines, MAX_CONSOLE_LINES);
  ASSERT_EQ(n, 32);
  EXPECT_STREQ(lines[30], "l29");
  // Searching backwards from position 0 can only match at the start, so this tests a prefix.
  EXPECT_EQ(std::string(lines[31]).rfind("l30+l31+", 0), 0u) << lines[31];
  EXPECT_NE(std::string(lines[31]).find("+l39"), std::string::npos);
}

TEST(FrameRules, MinimumFrameLength) {
  // The length is 1000 / maxfps in whole milliseconds: 1000 / 333 gives 3, and 1000 / 2000 gives
  // 0. A rate of zero or less, a timedemo and a dedicated engine all give 1.
  struct {
    brboolean dedicated;
    int maxfps, timedemo, expected;
  } cases[] = {
      {brfalse, 333, 0, 3}, {brfalse, 125, 0, 8}, {brfalse, 0, 0, 1}, {brfalse, -5, 0, 1},
      {brfalse, 125, 1, 1}, {brtrue, 125, 0, 1},  {brfalse, 2000, 0, 0},
  };
  for (auto &c : cases)
    EXPECT_EQ(Com_MinFrameMsec(c.dedicated, c.maxfps, c.timedemo), c.expected) << c.maxfps;
}

TEST(FrameRules, ScalingClampsAndHitches) {
  // The expected hitch is the frame length to report, or 0 for none. It is taken before the cap,
  // so 6000 ms on a dedicated engine is reported as 6000 while the frame becomes 5000. Scaling
  // truncates, 10 * 0.55 = 5.5 giving 5, and a fixed time of 50 replaces the frame without being
  // scaled.
  struct {
    const char *name;
    int msec, fixedtime;
    float timescale;
    brboolean dedicated, svRunning;
    int expected, hitch;
  } cases[] = {
      {"unscaled", 16, 0, 1.0f, brfalse, brfalse, 16, 0},
      {"timescale 0 leaves time alone", 16, 0, 0.0f, brfalse, brfalse, 16, 0},
      {"tiny scale gives at least 1", 5, 0, 0.0001f, brfalse, brfalse, 1, 0},
      {"scale truncates", 10, 0, 0.55f, brfalse, brfalse, 5, 0},
      {"fixed time wins", 16, 50, 2.0f, brfalse, brfalse, 50, 0},
      {"negative fixed time with scale off stops at 0", 16, -5, 0.0f, brfalse, brfalse, 0, 0},
      {"listen server caps at 200", 900, 0, 1.0f, brfalse, brtrue, 200, 0},
      {"client alone caps at 5000", 9000, 0, 1.0f, brfalse, brfalse, 5000, 0},
      {"dedicated 500 is no hitch", 500, 0, 1.0f, brtrue, brfalse, 500, 0},
      {"dedicated 600 hitches", 600, 0, 1.0f, brtrue, brfalse, 600, 600},
      {"dedicated 6000 hitches and caps", 6000, 0, 1.0f, brtrue, brfalse, 5000, 6000},
      {"dedicated huge is not reported", 600000, 0, 1.0f, brtrue, brfalse, 5000, 0},
      {"zero frame becomes 1", 0, 0, 1.0f, brtrue, brfalse, 1, 0},
      // Scales whose product leaves the int range still give a frame in range.
      {"huge scale caps", 16, 0, 1e30f, brfalse, brfalse, 5000, 0},
      {"huge scale on a dedicated engine caps without a hitch", 16, 0, 1e30f, brtrue, brfalse, 5000, 0},
      {"infinite scale caps", 16, 0, INFINITY, brfalse, brtrue, 200, 0},
      {"hugely negative scale gives 1", 16, 0, -1e30f, brfalse, brfalse, 1, 0},
      {"a scale that is no number gives 1", 16, 0, NAN, brfalse, brfalse, 1, 0},
  };
  for (auto &c : cases) {
    // Starting at -1 shows that the function writes the hitch on every path, also when there is
    // none.
    int hitch = -1;
    EXPECT_EQ(Com_ModifyMsec(c.msec, c.fixedtime, c.timescale, c.dedicated, c.svRunning, &hitch), c.expected)
        << c.name;
    EXPECT_EQ(hitch, c.hitch) << c.name;
  }
}

// The watchdog step takes its clock as a function pointer, so the test moves time by setting this
// value instead of waiting.
int fakeNow;
int FakeClock(void) { return fakeNow; }

TEST(FrameRules, WatchdogWarnsThenTriggersAndStartsOver) {
  // A watchdogTime of 0 means the count has not begun, so the first step only notes the time, here
  // 1000. Later steps measure from there against the limit of 60 seconds.
  watchdogState_t wd = {0, brfalse};
  fakeNow = 1000;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_STARTED);
  fakeNow = 1000 + 56000;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_IDLE);  // 56 s: not yet
  fakeNow = 1000 + 56001;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_WARN);
  // The warning threshold is long passed here, yet the step answers idle: the warning is given
  // once per count, and the trigger needs more than 60000 ms.
  fakeNow = 1000 + 60000;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_IDLE);  // exactly 60 s does not trigger
  fakeNow = 1000 + 60001;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_TRIGGER);
  // Triggering puts both fields back to their starting values. That is why the step at 90000
  // starts a new count instead of triggering again, though 89 s have passed since 1000.
  EXPECT_EQ(wd.watchdogTime, 0);
  EXPECT_FALSE(wd.watchWarn);
  fakeNow = 90000;
  EXPECT_EQ(Com_WatchdogStep(&wd, 60, FakeClock), WD_STARTED);  // the idle time counts anew
}

TEST(CommandLine, ArgumentsAreQuotedAndLinksGetConnect) {
  // The program name is skipped, and each argument that is kept is followed by a blank. A bare
  // link gets +connect in front, a link already after +connect gets no second one, and the scheme
  // is matched without case but kept as typed. The +nocurses switch does not reach the command
  // line.
  struct {
    std::vector<const char *> argv;
    const char *expected;
  } cases[] = {
      {{"engine"}, ""},
      {{"engine", "+set", "name", "two words"}, "+set name \"two words\" "},
      // "//" is escaped so that the tokenizer does not take it for a comment.
      {{"engine", "krv://host:27960"}, "+connect \"krv:\\//host:27960\" "},
      {{"engine", "+connect", "KRV://host"}, "+connect \"KRV:\\//host\" "},
      {{"engine", "+nocurses", "+quit"}, "+quit "},
      {{"engine", "krv://h+exec x+set y"}, ""},  // a separator inside a link: refused whole
      {{"engine", "krv://player@host:27960/path"}, "+connect \"krv:\\//player@host:27960/path\" "},
  };
  for (auto &c : cases) {
    char out[1024];
    // Messages on standard error are caught to keep the test output readable; their text is not
    // checked.
    testing::internal::CaptureStderr();
    // The cast only fits the parameter type. The arguments are literals, so the function must not
    // write to them.
    Sys_BuildCommandLine((int)c.argv.size(), const_cast<char **>(c.argv.data()), out, sizeof(out));
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, c.expected);
  }
}

TEST(CommandLine, OverlongArgumentsAreCut) {
  // One argument alone exceeds the buffer, so the result is cut to 1023 characters and the
  // terminator takes the last byte.
  std::string big(2000, 'x');
  const char *argv[] = {"engine", big.c_str(), "tail"};
  char out[1024];
  Sys_BuildCommandLine(3, const_cast<char **>(argv), out, sizeof(out));
  EXPECT_EQ(strlen(out), 1023u);
}

}  // namespace

namespace {

// Googletest runs suites whose names end in DeathTest before the others.
TEST(FatalErrorDeathTest, BeforeTheFileSystemThereIsNoCrashLog) {
  // No home path is known yet: the process still ends with status 3 and
  // writes nothing into the root directory.
  BR_EXPECT_FATAL(Sys_Error("early failure %d", 7), "early failure 7");
  // These are the paths that an empty home path would give, with and without the game folder.
  // access returns 0 for an existing file, so a crash log already lying there from elsewhere would
  // fail the test too.
  EXPECT_NE(access("/main/crashlog.txt", F_OK), 0);
  EXPECT_NE(access("//crashlog.txt", F_OK), 0);
}

}  // namespace
