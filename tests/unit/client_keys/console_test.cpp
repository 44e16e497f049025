// console_test.cpp: the console's ring of text: colours, word wrap,
// resizing, notify times, paging bounds, and the text of "condump", "grep"
// and "search" checked against fixed texts.
#include "keys_fixture.h"

#include <fstream>

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Line(int line, bool colors = false) {
  char buf[CON_LINE_BUFFER];
  Con_LineToUTF8(line, colors ? brtrue : brfalse, buf, sizeof(buf));
  return buf;
}

// The last n lines that hold text, oldest first (the current line included when it has any).
std::vector<std::string> Tail(int n) {
  std::vector<std::string> out;
  for (int l = con.current; l > con.current - con.totallines && (int)out.size() < n; l--) {
    std::string s = Line(l);
    if (l == con.current && s.empty()) continue;
    out.insert(out.begin(), s);
  }
  return out;
}

void Print(const std::string &s) { CL_ConsolePrint(s.c_str()); }

}  // namespace

TEST_F(KeysTest, PrintedTextKeepsColoursAndCarets) {
  Print("^1red^7white ^^1caret ^*reset ^!bang\n");
  EXPECT_EQ(con.linewidth, CON_DEFAULT_WIDTH);  // no video mode
  EXPECT_EQ(con.totallines, 840);
  EXPECT_EQ(Line(con.current - 1), "redwhite ^1caret reset ^!bang");
  // a literal caret is not doubled again: the rebuilt text reads it as a code
  EXPECT_EQ(Line(con.current - 1, true), "^1red^7white ^1caret reset ^!bang");
  const conChar_t *row = con.text + ((con.current - 1) % con.totallines) * con.linewidth;
  EXPECT_EQ(CON_CELL_INK(row[0]), 1);
  EXPECT_EQ(CON_CELL_INK(row[3]), 7);
  EXPECT_EQ(CON_CELL_CHAR(row[9]), '^');
  Print("\xc3\xa9t\xc3\xa9 \xe2\x82\xac\n");  // "été €": one cell per character
  EXPECT_EQ(Line(con.current - 1), "\xc3\xa9t\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(CON_CELL_CHAR(con.text[((con.current - 1) % con.totallines) * con.linewidth + 4]), 0x20ac);
  Print("line\rLI\n");  // a carriage return writes over the line
  EXPECT_EQ(Line(con.current - 1), "LIne");
}

TEST_F(KeysTest, WordsWrapAndLongWordsBreakAtTheLineEnd) {
  Print(std::string(100, 'x') + "\n");
  EXPECT_EQ(Tail(2), (std::vector<std::string>{std::string(78, 'x'), std::string(22, 'x')}));

  std::string words;
  for (int i = 0; i < 14; i++) words += "word" + std::to_string(i) + " ";  // 84 characters
  Print(words + "\n");
  std::vector<std::string> t = Tail(2);
  EXPECT_EQ(t[0], "word0 word1 word2 word3 word4 word5 word6 word7 word8 word9 word10 word11 ");
  EXPECT_EQ(t[1], "word12 word13 ");

  // colour codes count as two when a word is measured
  Print(std::string(70, 'a') + " ^1bbbbbb\n");
  t = Tail(2);
  EXPECT_EQ(t[0], std::string(70, 'a') + " ");
  EXPECT_EQ(t[1], "bbbbbb");
}

TEST_F(KeysTest, ResizingKeepsTheNewestLinesCut) {
  for (int i = 0; i < 1000; i++) Print("line " + std::to_string(i) + " " + std::string(80, 'y') + "\n");
  EXPECT_EQ(Tail(2), (std::vector<std::string>{"line 999 " + std::string(69, 'y'), std::string(11, 'y')}));
  Renderer(120 * SMALLCHAR_WIDTH, 480);
  Cvar_Set("scr_conUseOld", "1");  // the whole width: 120 cells of 8 pixels
  Con_CheckResize();
  EXPECT_EQ(con.linewidth, 120);
  EXPECT_EQ(con.totallines, 65536 / 120);
  EXPECT_EQ(con.current, 545);
  EXPECT_EQ(con.display, con.current);
  // the newest 546 rows came over, each at most 78 cells
  EXPECT_EQ(Line(545), "");
  EXPECT_EQ(Line(544), std::string(11, 'y'));
  EXPECT_EQ(Line(543), "line 999 " + std::string(69, 'y'));
  EXPECT_EQ(Line(1), "line 728 " + std::string(69, 'y'));
  EXPECT_EQ(Line(0), std::string(11, 'y'));
  // a new line now uses the whole width
  Print(std::string(120, 'z'));
  EXPECT_EQ(Line(con.current - 1), std::string(120, 'z'));
  EXPECT_EQ(g_console_field_width, 120 - 7 - (int)strlen(cl_consolePrompt->string));

  // narrower again: lines are cut, never written past their row
  Renderer(40 * SMALLCHAR_WIDTH, 480);
  Con_CheckResize();
  EXPECT_EQ(con.linewidth, 40);
  Print(std::string(45, 'q') + "\n");
  EXPECT_EQ(Tail(2), (std::vector<std::string>{std::string(40, 'q'), std::string(5, 'q')}));
  Cvar_Set("scr_conUseOld", "0");
}

TEST_F(KeysTest, NotifyTimesFollowSkipnotify) {
  cls.realtime = 5000;
  Print("shown\n");
  EXPECT_EQ(con.times[(con.current - 1) & 3], 5000);
  cls.realtime = 6000;
  Print("[skipnotify]quiet\n");
  EXPECT_EQ(Line(con.current - 1), "quiet");
  EXPECT_EQ(con.times[(con.current - 1) & 3], 0);
  Print("partial");
  EXPECT_EQ(con.times[con.current & 3], 6000);
  Con_ClearNotify();
  for (int t : con.times) EXPECT_EQ(t, 0);
}

TEST_F(KeysTest, PrintedTextReachesTheCgameUnlessExcludedOrTheConsoleIsOpen) {
  Modules();
  Print("first words\n");
  Print("EXCL: private\n");
  Print("[skipnotify]skipped\n");
  cls.keyCatchers = KCATCH_CONSOLE;
  Print("while open\n");
  EXPECT_EQ(Joined(Log()), "cg text first\n");
  EXPECT_EQ(Line(con.current - 3), "EXCL: private");  // printed with its prefix
  Cvar_Set("cl_noprint", "1");
  Print("silent\n");
  Cvar_Set("cl_noprint", "0");
  EXPECT_EQ(Line(con.current - 1), "while open");
}

TEST_F(KeysTest, PagingStaysInsideTheRing) {
  Print("x\n");
  const int current = con.current;
  Con_Top();  // right after start-up: never past the current line
  EXPECT_EQ(con.display, current);
  Con_PageDown();
  EXPECT_EQ(con.display, current);
  for (int i = 0; i < 1000; i++) Con_PageUp();
  EXPECT_EQ(con.display, current - con.totallines + 1);
  Con_Bottom();
  EXPECT_EQ(con.display, current);

  for (int i = 0; i < 2000; i++) Print("more\n");
  Con_Top();
  EXPECT_EQ(con.display, con.current - con.totallines + 1);
  Con_PageDown();
  EXPECT_EQ(con.display, con.current - con.totallines + 3);
  // following the output: display moves with new lines, scrolled back it stays
  Con_Bottom();
  Print("next\n");
  EXPECT_EQ(con.display, con.current);
  Con_PageUp();
  int held = con.display;
  Print("next\n");
  EXPECT_EQ(con.display, held);
}

TEST_F(KeysTest, CondumpWritesUtf8LinesAndAnnouncesOnlyWhatItWrote) {
  Print("^1r\xc3\xa9" "d text\n");
  Print("plain\n");
  EXPECT_EQ(Console("condump"), "usage: condump <filename>\n");
  std::string printed = Console("condump dump.txt");
  EXPECT_EQ(printed, "Dumped console text to dump.txt.\n");
  EXPECT_EQ(ReadFile(home + "/main/dump.txt"),
            "r\xc3\xa9" "d text\nplain\nusage: condump <filename>\nDumped console text to dump.txt.\n\n");
  // a file that cannot be opened is reported as such, and only as such
  printed = Console("condump ../outside.txt");
  EXPECT_EQ(printed.find("Dumped"), std::string::npos) << printed;
  EXPECT_NE(printed.find("ERROR: couldn't open.\n"), std::string::npos) << printed;
}

TEST_F(KeysTest, GrepRebuildsTheColoursOfMatchingLines) {
  Print("^1red ^2green^7 plain\n");
  Print("nothing here\n");
  Print("^3GREEN^7 again\n");
  EXPECT_EQ(Console("grep"), "usage: grep <string>\n");
  EXPECT_EQ(Console("grep nomatch"), "");
  EXPECT_EQ(Console("grep green"), "^1red ^2green^7 plain\n^3GREEN^7 again\n");
  // the result is printed into the console too
  EXPECT_EQ(Line(con.current - 1, true), "^3GREEN^7 again");
}

TEST_F(KeysTest, SearchMovesTheViewToAMatch) {
  for (int i = 0; i < 50; i++) Print("row " + std::to_string(i) + "\n");
  const int current = con.current;
  EXPECT_EQ(Console("search"), "usage: search <string1> <string2> <\xe2\x80\xa6>\n");
  Console("search nothing \"row 10\"");
  EXPECT_EQ(Line(con.display - 1), "row 10");
  Console("searchDown \"row 40\"");
  EXPECT_EQ(Line(con.display - 1), "row 40");
  Console("searchDown \"row 5\"");  // nothing below: the view stays
  EXPECT_EQ(Line(con.display - 1), "row 40");
  Console("clear");
  EXPECT_EQ(con.display, con.current);
  EXPECT_EQ(Line(current - 1), "");
}

TEST_F(KeysTest, TheConsoleOpensClosesAndSlides) {
  Type("typed");
  Console("toggleconsole");
  EXPECT_TRUE(cls.keyCatchers & KCATCH_CONSOLE);
  EXPECT_STREQ(g_consoleField.buffer, "");  // con_autoclear
  cls.realFrametime = 100;
  Con_RunConsole();
  EXPECT_FLOAT_EQ(con.displayFrac, 0.3f);
  Con_RunConsole();
  EXPECT_FLOAT_EQ(con.displayFrac, 0.5f);  // stops on the framed style's half screen
  Con_Close();
  EXPECT_FALSE(cls.keyCatchers & KCATCH_CONSOLE);
  EXPECT_EQ(con.displayFrac, 0.0f);
  Con_OpenConsole_f();
  Con_OpenConsole_f();  // already open: stays open
  EXPECT_TRUE(cls.keyCatchers & KCATCH_CONSOLE);
}
