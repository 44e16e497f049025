// history_test.cpp: the history ring's entry rules, browsing, and the limits
// of the file "conhistory" in the home path, written and read.
#include "console_fixture.h"

#include <vector>

static std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; i++) s += "line " + std::to_string(i) + "\n";
  return s;
}

class History : public HomeTest {};

TEST_F(History, EmptyAndRepeatedLinesAreNotEntered) {
  const char *typed[] = {"", "/", "\\", "\\status", "/status", "\\status", "status", "status", "\\quit"};
  for (const char *t : typed) Hist_Add(t);
  EXPECT_EQ(Read(HISTORY_FILE), "\\status\nstatus\n\\quit\n");
  EXPECT_STREQ(Hist_Prev(), "\\quit");
  EXPECT_STREQ(Hist_Prev(), "status");
  EXPECT_STREQ(Hist_Prev(), "\\status");
  EXPECT_STREQ(Hist_Prev(), "\\status");  // the oldest stays
}

TEST_F(History, BrowsingWalksBothWaysAndEndsOnTheNewLine) {
  EXPECT_STREQ(Hist_Prev(), "");  // an empty history
  EXPECT_EQ(Hist_Next(), nullptr);
  Hist_Add("one");
  Hist_Add("two");
  EXPECT_EQ(Hist_Next(), nullptr);
  EXPECT_STREQ(Hist_Prev(), "two");
  EXPECT_STREQ(Hist_Prev(), "one");
  EXPECT_STREQ(Hist_Next(), "two");
  EXPECT_EQ(Hist_Next(), nullptr);
  EXPECT_EQ(Hist_Next(), nullptr);
  // A new entry starts browsing again at the new line.
  EXPECT_STREQ(Hist_Prev(), "two");
  Hist_Add("three");
  EXPECT_STREQ(Hist_Prev(), "three");
}

TEST_F(History, AfterSeventyEntriesTheFileHoldsTheNewest63) {
  for (int i = 0; i < 70; i++) Hist_Add(("line " + std::to_string(i)).c_str());
  EXPECT_EQ(Read(HISTORY_FILE), Lines(7, 69));
  const char *last = nullptr;
  for (int i = 0; i < 63; i++) last = Hist_Prev();
  EXPECT_STREQ(last, "line 7");
  EXPECT_STREQ(Hist_Prev(), "line 7");  // and stays there
}

TEST_F(History, EntriesAreCutAt255Bytes) {
  std::string longLine(300, 'q');
  Hist_Add(longLine.c_str());
  EXPECT_EQ(std::string(Hist_Prev()), longLine.substr(0, 255));
  // Equal in their first 255 bytes: one entry.
  Hist_Add((longLine + "tail").c_str());
  EXPECT_EQ(Read(HISTORY_FILE), longLine.substr(0, 255) + "\n");
}

TEST_F(History, LoadKeepsTheFirst64LinesAndTheNextLineReplacesTheOldest) {
  Write(HISTORY_FILE, Lines(0, 69));
  testing::internal::CaptureStdout();
  Hist_Load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_STREQ(Hist_Prev(), "line 63");
  Hist_Add("new");
  // Slot of line 0 now holds "new"; line 1 is the oldest and not written.
  EXPECT_EQ(Read(HISTORY_FILE), Lines(2, 63) + "new\n");
}

TEST_F(History, LoadCutsLongLinesAndTakesALastLineWithoutLineEnd) {
  std::string longLine(300, 'w');
  Write(HISTORY_FILE, "first\n" + longLine + "\nlast");
  Hist_Load();
  EXPECT_STREQ(Hist_Prev(), "last");
  EXPECT_EQ(std::string(Hist_Prev()), longLine.substr(0, 255));
  EXPECT_STREQ(Hist_Prev(), "first");
  EXPECT_STREQ(Hist_Prev(), "first");
}

TEST_F(History, MissingOrUnwritableFileIsReportedAndTheRingStillWorks) {
  testing::internal::CaptureStdout();
  Hist_Load();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't read conhistory.\n");

  mkdir((home + "/" HISTORY_FILE).c_str(), 0700);  // a folder where the file would go
  testing::internal::CaptureStdout();
  Hist_Add("kept in memory");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't write conhistory.\n");
  EXPECT_STREQ(Hist_Prev(), "kept in memory");
}
