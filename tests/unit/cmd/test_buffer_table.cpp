// test_buffer_table.cpp: the command buffer's line rules, limits and loop
// guard, and the command table's lookup, move-to-front and dispatch.
#include "cmd_fixture.h"

static std::vector<std::string> ran;

// Cmd_ArgsFrom(0) rebuilds the line and quotes tokens that need it, so an entry such as rec "a;b"
// shows that the semicolon stayed inside one token.
static void Rec_f(void) { ran.push_back(Cmd_ArgsFrom(0)); }

static int selfInsertions;
// Each run puts the command back at the front of the buffer, so only the insertion guard can end
// the loop.
static void SelfInsert_f(void) {
  selfInsertions++;
  Cbuf_InsertText("selfins");
}

static int insertBudget;
// A budget of n gives n insertions and n + 1 calls. With 2, the calls see 2, 1 and 0; the last
// inserts nothing and leaves the budget at -1.
static void Budget_f(void) {
  if (insertBudget-- > 0) Cbuf_InsertText("budget");
}

static void Drop_f(void) { Com_Error(ERR_DROP, "test drop"); }

class CbufTest : public CmdTest {
 protected:
  void SetUp() override {
    CmdTest::SetUp();
    Cmd_AddCommand("rec", Rec_f);
    ran.clear();
  }
  void TearDown() override { Cmd_RemoveCommand("rec"); }
  // Runs the buffer once and returns a copy of the log. Text held back by a wait stays queued, and
  // a later Cbuf_Execute adds its lines to ran, not to the returned copy.
  std::vector<std::string> Run(const char *text) {
    ran.clear();
    Cbuf_AddText(text);
    Cbuf_Execute();
    return ran;
  }
};

using Lines = std::vector<std::string>;

TEST_F(CbufTest, LinesSplitAtSemicolonsOutsideQuotesAndAtLineEnds) {
  struct {
    const char *text;
    Lines lines;
  } cases[] = {
      {"rec a;rec b\n", {"rec a", "rec b"}},
      {"rec \"a;b\" c\n", {"rec \"a;b\" c"}},
      {"rec a\\\";rec b\n", {"rec "
                              "\"a\\\"\"",
                              "rec b"}},  // an escaped quote opens nothing
      {"rec a\\;b\n", {"rec \"a;b\""}},  // an escaped ';' does not split
      {"rec \"x\nrec y\"\n", {"rec x", "rec y"}},  // quotes do not protect line ends
      {"rec a\rrec b", {"rec a", "rec b"}},
      {"rec a\\\nb\n", {"rec \"a\nb\""}},  // backslash-newline joins the next line
      {"rec end\\", {"rec end"}},         // a lone trailing backslash ends the text
  };
  // The carriage-return and trailing-backslash rows have no final newline, so they also check that
  // the end of the buffer ends the last line.
  for (const auto &c : cases) EXPECT_EQ(Run(c.text), c.lines) << c.text;
}

TEST_F(CbufTest, WaitKeepsTheRestForTheNextExecution) {
  EXPECT_EQ(Run("rec a;wait;rec b\n"), (Lines{"rec a"}));
  ran.clear();
  Cbuf_Execute();
  EXPECT_EQ(ran, (Lines{"rec b"}));
  // The execution inside Run meets the wait and stops, the next one uses up the second count, and
  // only the third reaches rec c.
  EXPECT_EQ(Run("wait 2;rec c\n"), Lines{});
  Cbuf_Execute();
  EXPECT_EQ(ran, Lines{});
  Cbuf_Execute();
  EXPECT_EQ(ran, (Lines{"rec c"}));
}

// The tail of an over-long line must never run as a command of its own.
TEST_F(CbufTest, OverlongLineRunsCutAndItsTailIsDropped) {
  // The first line is far over the limit of 1023 characters, and the text "rec smuggled" lies
  // wholly in the part that is cut.
  std::string line = "rec " + std::string(1100, 'x') + "rec smuggled\nrec next\n";
  testing::internal::CaptureStdout();
  Lines got = Run(line.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(got.size(), 2u);
  // 1023 characters less the four of "rec " leave 1019.
  EXPECT_EQ(got[0], "rec " + std::string(1019, 'x'));
  EXPECT_EQ(got[1], "rec next");
  EXPECT_NE(out.find("WARNING: command line longer than 1023 characters cut"), std::string::npos);
}

TEST_F(CbufTest, OverflowRefusesTheWholeText) {
  // The nine bytes of "rec keep\n" plus this text come to CMD_BUFFER_SIZE + 4, so neither adding
  // nor inserting can fit it. A partial copy would show up as an extra line or a changed one.
  std::string big(CMD_BUFFER_SIZE - 5, 'x');
  Cbuf_AddText("rec keep\n");
  testing::internal::CaptureStdout();
  Cbuf_AddText(big.c_str());
  Cbuf_InsertText(big.c_str());
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Cbuf_AddText: overflow\n"), std::string::npos);
  EXPECT_NE(out.find("Cbuf_InsertText overflowed\n"), std::string::npos);
  Cbuf_Execute();
  EXPECT_EQ(ran, (Lines{"rec keep"}));
}

TEST_F(CbufTest, InsertedTextRunsBeforeWhatFollowed) {
  Cbuf_AddText("rec a\nrec d\n");
  // The inserted text has no line end of its own. The insertion has to supply one, or "rec c" and
  // "rec a" would run together as a single command.
  Cbuf_InsertText("rec b;rec c");
  Cbuf_Execute();
  EXPECT_EQ(ran, (Lines{"rec b", "rec c", "rec a", "rec d"}));
}

TEST_F(CbufTest, SelfInsertingLoopIsStoppedWithAWarning) {
  Cmd_AddCommand("selfins", SelfInsert_f);
  testing::internal::CaptureStdout();
  Lines got = Run("selfins\nrec after\n");
  std::string out = testing::internal::GetCapturedStdout();
  // The guard empties the whole buffer, so the queued "rec after" is lost along with the looping
  // command.
  EXPECT_EQ(selfInsertions, CMD_MAX_INSERTIONS);
  EXPECT_TRUE(got.empty());  // the buffer was emptied
  EXPECT_NE(out.find("insertions in one command execution"), std::string::npos);
  // Each outermost execution starts a new count.
  EXPECT_EQ(Run("rec fresh\n"), (Lines{"rec fresh"}));
}

TEST_F(CbufTest, ErrorInsideExecutionDoesNotLeakTheInsertionCount) {
  Cmd_AddCommand("budget", Budget_f);
  Cmd_AddCommand("drop", Drop_f);
  // One such run stays 100 below the limit. A second run on the same count would pass it, which is
  // what the later half relies on.
  insertBudget = CMD_MAX_INSERTIONS - 100;
  Run("budget\n");
  EXPECT_EQ(insertBudget, -1);
  testing::internal::CaptureStdout();
  Cbuf_AddText("drop\n");
  // The drop jumps back to this setjmp and skips the normal return of Cbuf_Execute. The frame must
  // be set before the call, and the nonzero second return keeps the buffer from being executed
  // again.
  if (!setjmp(abortframe)) Cbuf_Execute();
  testing::internal::GetCapturedStdout();
  // Had the failed call stayed "running", these would count on top of the
  // earlier ones and hit the guard.
  insertBudget = CMD_MAX_INSERTIONS - 100;
  testing::internal::CaptureStdout();
  Run("budget\n");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("insertions"), std::string::npos);
  EXPECT_EQ(insertBudget, -1);
}

TEST_F(CbufTest, ExecuteTextModes) {
  Cbuf_AddText("rec queued\n");
  // EXEC_NOW with text runs that text directly and leaves the queued line waiting. Inserted text
  // then goes ahead of that line and appended text behind it.
  Cbuf_ExecuteText(EXEC_NOW, "rec now");
  EXPECT_EQ(ran, (Lines{"rec now"}));
  Cbuf_ExecuteText(EXEC_INSERT, "rec first");
  Cbuf_ExecuteText(EXEC_APPEND, "rec last\n");
  Cbuf_ExecuteText(EXEC_NOW, "");  // runs the buffer
  EXPECT_EQ(ran, (Lines{"rec now", "rec first", "rec queued", "rec last"}));
  BR_EXPECT_FATAL(Cbuf_ExecuteText(7, "rec"), "Cbuf_ExecuteText: bad exec_when");
}

static int firstCalls, secondCalls;
static void First_f(void) { firstCalls++; }
static void Second_f(void) { secondCalls++; }

static std::vector<std::string> names;
// Completion reports the names in table order, which makes the move to the front visible.
static void CollectName(const char *s) { names.push_back(s); }

TEST_F(CmdTest, LookupIgnoresCaseAndMovesTheCommandToTheFront) {
  Cmd_AddCommand("mtf_a", First_f);
  Cmd_AddCommand("mtf_b", Second_f);
  Cmd_ExecuteString("MTF_A");
  EXPECT_EQ(firstCalls, 1);
  names.clear();
  Cmd_CommandCompletion(CollectName);
  ASSERT_GE(names.size(), 2u);
  // Running MTF_A moved mtf_a ahead of mtf_b, although mtf_b was added later.
  EXPECT_EQ(names[0], "mtf_a");
  EXPECT_EQ(names[1], "mtf_b");
  // Finding a command ignores case, while the existence check, like removal, needs the exact
  // spelling.
  EXPECT_TRUE(Cmd_FindCommand("Mtf_B") != nullptr);
  EXPECT_FALSE(Cmd_CommandExists("Mtf_B"));
  EXPECT_TRUE(Cmd_CommandExists("mtf_b"));
  Cmd_RemoveCommand("MTF_B");  // removal is case-sensitive
  EXPECT_TRUE(Cmd_CommandExists("mtf_b"));
  Cmd_RemoveCommand("mtf_b");
  EXPECT_FALSE(Cmd_CommandExists("mtf_b"));
}

TEST_F(CmdTest, DuplicatesAreReportedOnlyWhenAHandlerIsGiven) {
  Cmd_AddCommand("dup_cmd", First_f);
  testing::internal::CaptureStdout();
  // A repeat without a handler is silent and one with a handler prints the report, so exactly one
  // line is expected. Neither replaces First_f.
  Cmd_AddCommand("dup_cmd", nullptr);
  Cmd_AddCommand("dup_cmd", Second_f);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cmd_AddCommand: dup_cmd already defined\n");
  Cmd_ExecuteString("dup_cmd");
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(CmdTest, ButtonPairsRegisterOnce) {
  EXPECT_TRUE(Cmd_AddButtonCommand("attack", 0));
  EXPECT_TRUE(Cmd_CommandExists("+attack"));
  EXPECT_TRUE(Cmd_CommandExists("-attack"));
  EXPECT_TRUE(Cmd_FindCommand("+attack")->isButtonCommand);
  testing::internal::CaptureStdout();
  // The second registration returns false, even though it passes a different number.
  EXPECT_FALSE(Cmd_AddButtonCommand("attack", 1));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cmd_AddButtonCommand: +/-attack already defined\n");
}

TEST_F(CmdTest, CommandWithoutHandlerFallsThroughToTheUnknownReport) {
  Cmd_AddCommand("nohandler", nullptr);
  testing::internal::CaptureStdout();
  // The name is in the table, but its null handler must not be called. The line goes on to the
  // later lookups and ends as unknown.
  Cmd_ExecuteString("nohandler x");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown command \"nohandler\"\n");
}

static int completedArg;
static void Complete(char *args, int argNum) { completedArg = argNum; }

TEST_F(CmdTest, CompletionReachesTheMatchingCommand) {
  Cmd_AddCommand("comp_cmd", First_f);
  // The function is attached under one spelling and looked up under another, so both steps must
  // ignore case.
  Cmd_SetCommandCompletionFunc("COMP_CMD", Complete);
  char line[] = "comp_cmd x";
  Cmd_CompleteArgument("Comp_Cmd", line, 2);
  EXPECT_EQ(completedArg, 2);
}

TEST_F(CmdTest, VariableLineSetsAndUnknownLineIsReported) {
  Cmd_ExecuteString("set line_var 5");
  // A line that starts with a variable's name sets it from the first argument; further tokens are
  // dropped.
  Cmd_ExecuteString("line_var 7 ignored");
  EXPECT_STREQ(Cvar_VariableString("line_var"), "7");
  testing::internal::CaptureStdout();
  Cmd_ExecuteString("no_such_thing");
  // A line holding only a comment yields no tokens, so it adds nothing to the captured output.
  Cmd_ExecuteString("   // only a comment");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown command \"no_such_thing\"\n");
}
