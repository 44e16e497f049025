// tty_test.cpp: the log ring the crash log reads, the ANSI colour printer,
// the curses colour choice, and the plain console's line reader for input
// that is not a terminal.
#include "console_fixture.h"
#include "sys/con_local.h"

#include <fcntl.h>
#include <unistd.h>

// ---- the log ring

static void DrainLog(void) {
  char buf[1024];
  while (CON_LogRead(buf, sizeof(buf)) > 0) {
  }
}

static std::string ReadLog(int piece) {
  std::string all;
  std::vector<char> buf((size_t)piece);
  int n;
  while ((n = CON_LogRead(buf.data(), piece)) > 0) all.append(buf.data(), (size_t)n);
  return all;
}

TEST(LogRing, KeepsTheNewestWholeLinesAcrossTheWrap) {
  DrainLog();
  CON_LogWrite(std::string(20000, 'p').c_str());  // moves the positions towards the end
  DrainLog();
  std::string expected;
  for (int i = 0; i < 400; i++) {
    char line[101];
    snprintf(line, sizeof(line), "%04d%s\n", i, std::string(95, 'a' + i % 26).c_str());
    ASSERT_EQ(CON_LogWrite(line), 100);
    if (i >= 400 - 327) expected += line;
  }
  EXPECT_EQ(CON_LogSize(), 32700);
  EXPECT_EQ(ReadLog(1024), expected);
  EXPECT_EQ(CON_LogSize(), 0);
}

TEST(LogRing, TextLongerThanTheRingStoresNothing) {
  DrainLog();
  CON_LogWrite("kept\n");
  EXPECT_EQ(CON_LogWrite(std::string(32768, 'x').c_str()), 0);
  EXPECT_EQ(CON_LogWrite(std::string(32767, 'y').c_str()), 32767);  // the most it holds
  EXPECT_EQ(ReadLog(4096), std::string(32767, 'y'));
}

// ---- colour printing

class AnsiPrint : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    com_ansiColor = Cvar_Get("com_ansiColor", "0", 0);
  }
  std::string Print(const std::string &text, const char *ansi) {
    Cvar_Set("com_ansiColor", ansi);
    testing::internal::CaptureStdout();
    CON_Print_tty(text.c_str());
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(AnsiPrint, ColourEscapesBecomeAnsiSequencesAndLinesEndInTheDefault) {
  struct {
    const char *text, *printed;
  } cases[] = {
      {"a^1b\n", "a\033[31mb\033[0m\n"},
      {"^3y^7w", "\033[33my\033[0mw"},
      {"^5c^6m", "\033[36mc\033[35mm"},
      {"^^1", "^1"},             // two carets print one and start no colour
      {"a^", "a^"},             // a caret at the end is plain
      {"^!", "^!"},             // no colour character
      {"^Z", "\033[0m"},        // index 10: the default colour
      {"^8x^*y", "\033[33mx\033[31my"},  // beyond index 7: the 16-colour map's colour
  };
  for (auto &c : cases) EXPECT_EQ(Print(c.text, "1"), c.printed) << c.text;
  EXPECT_EQ(Print("a^1b\n", "0"), "a^1b\n");
}

TEST_F(AnsiPrint, LongTextsArePrintedWhole) {
  std::string text;
  for (int i = 0; i < 9000; i++) text += (char)('a' + i % 26);
  EXPECT_EQ(Print(text, "1"), text);
  EXPECT_EQ(Print(text, "0"), text);
}

TEST(CursesColours, TheSettingChoosesPlainSixteenOr256Colours) {
  struct {
    int index, ansi, colours, pair;
    conAttr_t attr;
  } cases[] = {
      {3, 0, 256, 0, CA_NONE},   // no colour at all
      {3, 1, 8, 4, CA_NONE},     // "^3" is yellow, pair 4
      {8, 1, 8, 4, CA_DIM},
      {8, 2, 8, 4, CA_NONE},     // row 1: no dim
      {8, -2, 256, 4, CA_NONE},  // negative values keep the 16-colour map
      {3, 2, 8, 4, CA_BOLD},
      {0, 1, 8, 1, CA_BOLD},
      {31, 1, 8, 4, CA_BOLD},
      {3, 1, 256, 12, CA_NONE},  // 256 colours: pair index + 9
      {31, 5, 256, 40, CA_NONE},
      {3, -1, 256, 4, CA_NONE},
  };
  for (auto &c : cases) {
    conColour_t got = CON_ColourFor(c.index, c.ansi, c.colours);
    EXPECT_EQ(got.pair, c.pair) << c.index << " " << c.ansi << " " << c.colours;
    EXPECT_EQ(got.attr, c.attr) << c.index << " " << c.ansi << " " << c.colours;
  }
}

// ---- piped input

// Puts a pipe on standard input for one test and starts the plain console on it.
class PipedInput : public ConsoleTest {
 protected:
  int savedStdin = -1, writeEnd = -1;
  void SetUp() override {
    ConsoleTest::SetUp();
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    savedStdin = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    writeEnd = fds[1];
    stdinIsATTY = brfalse;
    testing::internal::CaptureStdout();
    CON_Init_tty();
    testing::internal::GetCapturedStdout();
  }
  void TearDown() override {
    if (writeEnd >= 0) close(writeEnd);
    while (CON_Input_tty()) {
    }
    dup2(savedStdin, STDIN_FILENO);
    close(savedStdin);
  }
  void Send(const std::string &s) { ASSERT_EQ(write(writeEnd, s.data(), s.size()), (ssize_t)s.size()); }
  void CloseInput() {
    close(writeEnd);
    writeEnd = -1;
  }
  // Every line the console hands out until the input is drained.
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    for (char *l; (l = CON_Input_tty()) != nullptr;) lines.push_back(l);
    return lines;
  }
};

TEST_F(PipedInput, LinesSplitAcrossReadsComeOutWhole) {
  Send("echo one\necho t");
  EXPECT_EQ(Take(), std::vector<std::string>({"echo one"}));
  Send("wo\n\necho three\n");
  EXPECT_EQ(Take(), std::vector<std::string>({"echo two", "", "echo three"}));
}

TEST_F(PipedInput, ManyLongLinesLoseNoCharacter) {
  std::vector<std::string> sent;
  std::string all;
  for (int i = 0; i < 200; i++) {
    std::string line = std::to_string(i) + ":" + std::string(250 - std::to_string(i).size(), 'a' + i % 26);
    sent.push_back(line);
    all += line + "\n";
  }
  std::vector<std::string> got;
  // Chunks that cut lines anywhere, as a pipe may deliver them.
  for (size_t at = 0; at < all.size(); at += 997) {
    Send(all.substr(at, 997));
    for (auto &l : Take()) got.push_back(l);
  }
  EXPECT_EQ(got, sent);
}

TEST_F(PipedInput, AnOverlongLineIsCutAndItsRestSkipped) {
  std::string longLine(400, 'x');
  Send(longLine.substr(0, 300));
  Send(longLine.substr(300) + "\nafter\n");
  EXPECT_EQ(Take(), std::vector<std::string>({std::string(255, 'x'), "after"}));
  // Exactly 255 characters then the newline: the line is whole, nothing skipped.
  Send(std::string(255, 'y') + "\nnext\n");
  EXPECT_EQ(Take(), std::vector<std::string>({std::string(255, 'y'), "next"}));
}

TEST_F(PipedInput, APartialLastLineIsDeliveredAtTheEnd) {
  Send("first\nquit");
  EXPECT_EQ(Take(), std::vector<std::string>({"first"}));
  CloseInput();
  EXPECT_EQ(Take(), std::vector<std::string>({"quit"}));
  EXPECT_EQ(CON_Input_tty(), nullptr);
}

TEST_F(PipedInput, ThePlainConsoleDrawsNoPromptOnStandardOutput) {
  Cvar_Set("com_ansiColor", "0");
  testing::internal::CaptureStdout();
  CON_Hide();
  CON_Print_tty("text\n");
  CON_Show();
  // Output of the console itself goes to its text descriptor (here standard output), nothing else.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "text\n");
}
