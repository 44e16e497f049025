// test_journal.cpp: journal recording and replay through the file system:
// a replay reproduces the recorded events and clock, damaged records are
// dropped or end the replay, and the files are found by number or by name.
#include "events_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

// Records queued events to disk and plays them back, comparing what reached the recorders, the
// command buffer and the clock. StartJournal chooses the mode through the journal cvar,
// Com_EventLoop then takes live or recorded events, and CloseBoth releases both files before the
// next journal starts. The tests of damaged input skip recording: Record and its helpers build the
// bytes by hand and WriteHome stores them where the file system looks. Each test has its own
// directory and its own start of the file system.
class JournalTest : public EventsTest {
 protected:
  std::string root, home;

  void SetUp() override {
    // The base set-up comes first because it brings up the cvars and commands that the rest relies
    // on.
    EventsTest::SetUp();
    char tmpl[] = "/tmp/brjournal.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    home = root + "/home";
    mkdir((root + "/base").c_str(), 0750);
    mkdir((root + "/base/main").c_str(), 0750);
    mkdir(home.c_str(), 0750);
    mkdir((home + "/main").c_str(), 0750);
    std::ofstream(root + "/base/main/default.cfg") << "// defaults\n";
    Cvar_Set("fs_basepath", (root + "/base").c_str());
    Cvar_Set("fs_homepath", home.c_str());
    testing::internal::CaptureStdout();
    FS_InitFilesystem();
    testing::internal::GetCapturedStdout();
  }

  void TearDown() override {
    // The journal files are closed while the file system is still running, and the directory is
    // removed last.
    CloseBoth();
    FS_Shutdown(brtrue);
    EventsTest::TearDown();
    std::string cmd = "rm -rf '" + root + "'";
    // Uses the result of system without acting on it, so a failed clean-up does not fail the test.
    if (system(cmd.c_str())) {
    }
  }

  void CloseBoth() {
    Com_CloseJournal();
    // A handle of 0 means no open file. Setting it back to 0 makes a second call harmless, as when
    // a test closes the files and TearDown does so again.
    if (com_journalDataFile) FS_FCloseFile(com_journalDataFile);
    com_journalDataFile = 0;
  }

  // Starts journaling with `value`; answers what it printed.
  std::string StartJournal(const char *value) {
    Cvar_Set("journal", "0");  // a replay's forced integer is not the text's
    Cvar_Set("journal", value);
    testing::internal::CaptureStdout();
    Com_InitJournaling();
    return testing::internal::GetCapturedStdout();
  }

  void WriteHome(const std::string &name, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // a replay opens it.
    std::ofstream(home + "/main/" + name, std::ios::binary) << bytes;
  }
};

// One journal record as the recorder writes it.
static std::string Record(int time, int type, int value, int value2, int length, const std::string &payload = "") {
  // The header is six 32-bit words, 24 bytes in all. The length is passed separately from the
  // payload so that a test can make the two disagree.
  int32_t f[6] = {time, type, value, value2, length, 0};
  return std::string((const char *)f, sizeof(f)) + payload;
}

// A packet's sender record whose type word is `type`, the rest zero.
static std::string SenderOfType(int32_t type) {
  std::string sender(NETADR_RECORD_SIZE, '\0');
  memcpy(&sender[0], &type, sizeof(type));
  return sender;
}

static std::string ConsoleRecord(int time, const std::string &line) {
  // The length counts the terminator: "line first" has 10 characters and is stored as 11 bytes.
  return Record(time, SE_CONSOLE, 0, 0, (int)line.size() + 1, line + std::string(1, '\0'));
}

TEST_F(JournalTest, AReplayGivesTheRecordedEventsCommandsAndClock) {
  EXPECT_EQ(StartJournal("1"), "Journaling events\n");
  ASSERT_TRUE(com_journalFile);
  ASSERT_TRUE(com_journalDataFile);

  std::vector<int> times;
  Com_QueueEvent(0, SE_CONSOLE, 0, 0, 7, ZoneText("line a"));
  Com_QueueEvent(0, SE_KEY, K_ENTER, 1, 0, nullptr);
  Com_QueueEvent(0, SE_CHAR, SE_CHAR_TEXT_SIZE, 0, 0, ZoneText("x"));
  times.push_back(Com_EventLoop());
  // Running the buffer empties it, so the text is collected after each pass and joined. The line
  // command keeps only its argument, so "line a" is seen as a.
  std::string recorded = BufferText();
  Com_QueueEvent(0, SE_CONSOLE, 0, 0, 7, ZoneText("line b"));
  times.push_back(Com_Milliseconds());  // journals the line as it is pushed
  Com_QueueEvent(0, SE_MOUSE, 3, -3, 0, nullptr);
  times.push_back(Com_EventLoop());
  recorded += BufferText();
  std::vector<std::string> received = Received();
  // The recording has to be closed before the replay, which opens the highest number, here the
  // journal just written.
  CloseBoth();
  EXPECT_EQ(recorded, "a\nb\n");

  Received().clear();
  EXPECT_EQ(StartJournal("2"), "Replaying journaled events\n");
  ASSERT_TRUE(com_journalFile);
  std::vector<int> replayedTimes;
  // The replay must make the same calls in the same order as the recording, since each clock value
  // comes from the recorded events that its call reads.
  replayedTimes.push_back(Com_EventLoop());
  std::string replayed = BufferText();
  replayedTimes.push_back(Com_Milliseconds());
  replayedTimes.push_back(Com_EventLoop());
  replayed += BufferText();
  EXPECT_EQ(replayed, recorded);
  EXPECT_EQ(replayedTimes, times);
  EXPECT_EQ(Received(), received);  // the character's text included

  // The journal is done: live events again.
  EXPECT_EQ(com_journal->integer, 2);
  // The end of the file is noticed only when a read finds nothing more. The mode is therefore
  // still 2 after the last recorded pass, and this extra call switches it to 0.
  Com_EventLoop();
  EXPECT_EQ(com_journal->integer, 0);
  Com_QueueEvent(0, SE_CONSOLE, 0, 0, 10, ZoneText("line live"));
  Com_EventLoop();
  EXPECT_EQ(BufferText(), "live\n");
}

TEST_F(JournalTest, DamagedRecordsAreDroppedAndTheReplayGoesOn) {
  // Every damaged record here still has a readable header, and the bytes that follow agree with
  // its length, so the reader can find the next record. The length 36 covers the sender record and
  // four bytes of data, and must keep step with NETADR_RECORD_SIZE.
  std::string journal = ConsoleRecord(100, "line first") +
                        Record(101, SE_PACKET, 0, 0, 10, std::string(10, 'p')) +  // shorter than its sender
                        Record(101, SE_PACKET, 0, 0, 36, SenderOfType(NA_UNSPEC + 1) + "pppp") +  // no address type
                        Record(101, SE_PACKET, 0, 0, 36, SenderOfType(-1) + "pppp") +
                        Record(102, SE_CONSOLE, 0, 0, 0) +                         // no text
                        Record(103, SE_CHAR, 5, 0, 0) +                            // no text
                        Record(104, SE_CONSOLE, 0, 0, -7) +                        // a negative length is none
                        Record(105, SE_CONSOLE, 0, 0, 3, "lin") +                  // unterminated text is ended
                        Record(106, SE_NONE, 0, 0, 3, "xyz") +                     // a pass's end with bytes
                        ConsoleRecord(107, "line second") + Record(108, SE_NONE, 0, 0, 0);
  WriteHome("journal_damaged.dat", journal);
  WriteHome("journal_data_damaged.dat", "");
  EXPECT_EQ(StartJournal("_damaged"), "Replaying journaled events\n");
  ASSERT_TRUE(com_journalFile);
  EXPECT_EQ(com_journal->integer, 2);
  // Taken after the journal is open, so that the later comparison shows the payloads of dropped
  // and delivered records alike were freed.
  int before = mainzone->used;
  testing::internal::CaptureStdout();
  int t1 = Com_EventLoop();
  int t2 = Com_EventLoop();
  std::string lines = BufferText();
  std::string out = testing::internal::GetCapturedStdout();
  // A pass ends at an SE_NONE record and answers its time. The one at 106 ends the first pass
  // although it carries bytes, and the one at 108 ends the second.
  EXPECT_EQ(t1, 106);
  EXPECT_EQ(t2, 108);
  EXPECT_EQ(mainzone->used, before);
  EXPECT_EQ(lines, "first\nsecond\n");
  EXPECT_EQ(out, "Unknown command \"lin\"\n");  // ran as a line of its own
  EXPECT_TRUE(Received().empty());
}

TEST_F(JournalTest, AJournalThatEndsInsideARecordHandsOverToLiveEvents) {
  // The first tail stops after 10 of the header's 24 bytes. The second promises 50 bytes and holds
  // 8. The third claims the largest 32-bit length with no bytes behind it, and must leave the
  // zone's use unchanged.
  struct {
    const char *what;
    std::string tail;
  } cases[] = {
      {"half a header", Record(200, SE_KEY, 1, 1, 0).substr(0, 10)},
      {"half a payload", Record(200, SE_CONSOLE, 0, 0, 50, "line cut")},
      {"an impossible length", Record(200, SE_CONSOLE, 0, 0, 0x7fffffff)},
  };
  for (const auto &c : cases) {
    WriteHome("journal_cut.dat", ConsoleRecord(100, "line kept") + c.tail);
    WriteHome("journal_data_cut.dat", "");
    StartJournal("_cut");
    ASSERT_TRUE(com_journalFile) << c.what;
    int before = mainzone->used;
    int t0 = Sys_Milliseconds();
    testing::internal::CaptureStdout();
    int t = Com_EventLoop();
    testing::internal::GetCapturedStdout();
    EXPECT_GE(t, t0) << c.what;  // the live clock
    EXPECT_EQ(com_journal->integer, 0) << c.what;
    EXPECT_EQ(mainzone->used, before) << c.what;
    // The whole record in front of the cut is still delivered.
    EXPECT_EQ(BufferText(), "kept\n") << c.what;
    // The next case writes the same file names again, so both handles are released first.
    CloseBoth();
  }
}

TEST_F(JournalTest, AReplayedEventTypeOutsideTheKnownOnesIsFatal) {
  // The two values lie on either side of the known types, so both the upper and the lower bound
  // are checked.
  for (int type : {7, -1}) {
    WriteHome("journal_badtype.dat", Record(100, type, 0, 0, 0));
    WriteHome("journal_data_badtype.dat", "");
    StartJournal("_badtype");
    BR_EXPECT_FATAL(Com_EventLoop(), "Com_EventLoop: bad event type " + std::to_string(type));
    // The fatal call ran in a child process, so here the journal is still open and has to be
    // closed.
    CloseBoth();
  }
}

TEST_F(JournalTest, NumberedJournalsAreFoundAndNamedOnesWin) {
  WriteHome("journal_0000.dat", ConsoleRecord(1, "line zero"));
  WriteHome("journal_data_0000.dat", "");
  WriteHome("journal_0001.dat", ConsoleRecord(1, "line one"));
  WriteHome("journal_data_0001.dat", "");
  WriteHome("journal_x.dat", ConsoleRecord(1, "line named"));
  WriteHome("journal_data_x.dat", "");

  // With 0000 and 0001 present, the replay takes 0001. The recording further down takes 0002.
  StartJournal("2");
  Com_EventLoop();
  EXPECT_EQ(BufferText(), "one\n");  // the last existing number
  CloseBoth();

  StartJournal("_x");
  Com_EventLoop();
  EXPECT_EQ(BufferText(), "named\n");
  // A named journal is replayed with the cvar's integer at 2 while its string keeps the name.
  EXPECT_STREQ(com_journal->string, "_x");  // the text stays
  CloseBoth();

  StartJournal("1");  // records with the first free number
  CloseBoth();
  struct stat st;
  EXPECT_EQ(stat((home + "/main/journal_0002.dat").c_str(), &st), 0);
  EXPECT_EQ(stat((home + "/main/journal_data_0002.dat").c_str(), &st), 0);
}

TEST_F(JournalTest, MissingJournalFilesSwitchJournalingOff) {
  // The directory is new and holds no journals, so a numbered replay, a named one and the value 3
  // all find nothing to open.
  for (const char *value : {"2", "_nosuch", "3"}) {
    std::string out = StartJournal(value);
    EXPECT_NE(out.find("Couldn't open journal files\n"), std::string::npos) << value;
    EXPECT_STREQ(com_journal->string, "0") << value;
    EXPECT_FALSE(com_journalFile) << value;
    EXPECT_FALSE(com_journalDataFile) << value;
  }
  WriteHome("journal_half.dat", "");  // the data file is missing
  EXPECT_NE(StartJournal("_half").find("Couldn't open journal files\n"), std::string::npos);
  // The journal file itself could be opened, so its handle must be given up when the data file
  // turns out to be missing.
  EXPECT_FALSE(com_journalFile);
}
