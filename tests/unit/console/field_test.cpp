// field_test.cpp: the field's set, scroll and cursor rules, and Tab
// completion of commands, variables and arguments with what it prints.
#include "console_fixture.h"

#include <vector>

// ---- set, scroll and cursor

TEST(Field, SetKeepsAtMost255BytesAndScrollsToShowTheCursor) {
  // Scroll is the smallest value that keeps the cursor in view, cursor - width + 1 once the text
  // fills the width. For 50 characters in 40 columns that is 50 - 40 + 1 = 11, while 39 characters
  // leave room for the cursor and give 0. The 300 byte text is cut to 255 first, hence 255 - 40 +
  // 1 = 216.
  struct {
    int width;
    std::string text;
    int cursor, scroll;
    size_t bytes;
  } cases[] = {
      {40, std::string(50, 'a'), 50, 11, 50},
      {40, std::string(39, 'a'), 39, 0, 39},
      {40, std::string(40, 'a'), 40, 1, 40},
      {40, std::string(300, 'b'), 255, 216, 255},
      {10, "", 0, 0, 0},
      {10, "\xc3\xa9t\xc3\xa9", 3, 0, 5},  // characters, not bytes
  };
  for (auto &c : cases) {
    field_t f;
    // The fill leaves no zero byte or zero cursor by luck, so the checks pass only if Field_Set
    // writes the terminator, the cursor and the scroll itself. The width is set after the fill and
    // must survive.
    memset(&f, 0x55, sizeof(f));
    f.widthInChars = c.width;
    Field_Set(&f, c.text.c_str());
    EXPECT_EQ(strlen(f.buffer), c.bytes) << c.text;
    EXPECT_EQ(f.cursor, c.cursor) << c.text;
    EXPECT_EQ(f.scroll, c.scroll) << c.text;
    EXPECT_EQ(f.widthInChars, c.width);
  }
}

TEST(Field, ClearEmptiesTextCursorAndScrollButKeepsTheWidth) {
  field_t f;
  f.widthInChars = 5;
  // Eight characters in five columns scroll the field, so clearing has a cursor and a scroll other
  // than zero to reset.
  Field_Set(&f, "abcdefgh");
  Field_Clear(&f);
  EXPECT_STREQ(f.buffer, "");
  EXPECT_EQ(f.cursor, 0);
  EXPECT_EQ(f.scroll, 0);
  EXPECT_EQ(f.widthInChars, 5);
}

TEST(Field, OffsetsFollowTheByteWidthsOfUtf8Characters) {
  field_t f;
  f.widthInChars = 80;
  // The literal is split because a hex escape takes in all hex digits that follow, and b and c are
  // hex digits. The characters begin at bytes 0, 1, 3, 4 and 7, and the text ends at byte 8.
  Field_Set(&f, "a\xc3\xa9" "b\xe2\x82\xac" "c");  // a, e-acute, b, euro, c
  // An offset inside a character counts that character as passed: byte 2 lies within the e-acute
  // and gives 2, byte 5 lies within the euro sign and gives 4. Offsets beyond the end give the
  // character count, 5.
  struct {
    int offset, chars;
  } toCursor[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {7, 4}, {8, 5}, {100, 5}};
  for (auto &c : toCursor) EXPECT_EQ(Field_OffsetToCursor(&f, c.offset), c.chars) << c.offset;
  // A cursor beyond the last character stops at the byte length, 8.
  struct {
    int cursor, offset;
  } toOffset[] = {{0, 0}, {1, 1}, {2, 3}, {3, 4}, {4, 7}, {5, 8}, {6, 8}, {50, 8}};
  for (auto &c : toOffset) {
    f.cursor = f.scroll = c.cursor;
    EXPECT_EQ(Field_CursorToOffset(&f), c.offset) << c.cursor;
    EXPECT_EQ(Field_ScrollToOffset(&f), c.offset) << c.cursor;
  }
}

// ---- completion

static void Nothing(void) {}

// The completion callback is a plain function without a context argument, so its calls are
// collected at file level. SetUp empties the list for each test.
static std::vector<std::pair<std::string, int>> argumentCalls;
static void RecordArgument(char *args, int argNum) { argumentCalls.push_back({args, argNum}); }

class Completion : public ConsoleTest {
 protected:
  field_t field;
  void SetUp() override {
    ConsoleTest::SetUp();
    // Commands outlive a single test, because the command layer is started once per program, so
    // each name is added only when it is not there yet.
    for (const char *name : {"zqcmd_one", "zqshare_cmd", "ZQCase_Alpha", "zqargs", "zqsetlike"})
      if (!Cmd_FindCommand(name)) Cmd_AddCommand(name, Nothing);
    Cmd_SetCommandCompletionFunc("zqargs", RecordArgument);
    Cmd_SetCommandCompletionFunc("zqsetlike", Cvar_CompleteCvarName);
    Cvar_Get("zqshare_var", "7", 0);
    Cvar_Get("zqvar_only", "x", 0);
    argumentCalls.clear();
    memset(&field, 0, sizeof(field));
    field.widthInChars = 78;
  }
  // Types `text`, presses Tab, answers what was printed.
  std::string Tab(const std::string &text) {
    // Field_Set leaves the cursor at the end of the text, which is where completion works. The
    // capture starts after it, so the result holds only what completion printed.
    Field_Set(&field, text.c_str());
    testing::internal::CaptureStdout();
    Field_AutoComplete(&field, "]");
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(Completion, OneMatchGivesBackslashTheWholeNameAndABlank) {
  // A typed slash or backslash becomes the one leading backslash, and leading blanks stay behind
  // it. The texts are plain ASCII, so strlen also gives the cursor in characters.
  struct {
    const char *typed, *result;
  } cases[] = {
      {"zqcmd_o", "\\zqcmd_one "},
      {"/zqcmd_o", "\\zqcmd_one "},
      {"\\zqcmd_o", "\\zqcmd_one "},
      {"zqvar_", "\\zqvar_only "},
      {"zqcase_a", "\\ZQCase_Alpha "},  // matched without case, written as registered
      {"  zqcmd_o", "\\  zqcmd_one "},
  };
  for (auto &c : cases) {
    std::string out = Tab(c.typed);
    EXPECT_STREQ(field.buffer, c.result) << c.typed;
    EXPECT_EQ(field.cursor, (int)strlen(c.result)) << c.typed;
    EXPECT_EQ(out, "") << c.typed;
  }
}

TEST_F(Completion, SharedBeginningIsWrittenAndTheMatchesListed) {
  // The command and the variable share zqshare_, eight characters, and the backslash makes the
  // cursor 9. No blank follows, since the name is still open. The listing repeats the prompt and
  // the line, then shows the command before the variable.
  std::string out = Tab("zqsh");
  EXPECT_STREQ(field.buffer, "\\zqshare_");
  EXPECT_EQ(field.cursor, 9);
  EXPECT_EQ(out, "]^7\\zqshare_\n"
                 "    zqshare_cmd\n"
                 " zqshare_var = \"7\"\n");
}

TEST_F(Completion, PasswordValuesAreMaskedInTheListing) {
  // Two names with the same beginning force a listing. The mask has eight stars for a value of
  // seven characters, so it does not give the length away.
  Cvar_Get("zqpw_password", "hunter2", 0);
  Cvar_Get("zqpw_plain", "open", 0);
  std::string out = Tab("zqpw_");
  EXPECT_NE(out.find(" zqpw_password = \"********\"\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" zqpw_plain = \"open\"\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
}

TEST_F(Completion, NoMatchOrAnEmptyWordLeavesTheTextButAddsTheBackslash) {
  for (const char *typed : {"zqnothing", "zq_none_at_all"}) {
    EXPECT_EQ(Tab(typed), "");
    EXPECT_EQ(std::string(field.buffer), std::string("\\") + typed);
  }
  // An empty field stays empty and gets no backslash, unlike the unmatched words above.
  EXPECT_EQ(Tab(""), "");
  EXPECT_STREQ(field.buffer, "");
}

TEST_F(Completion, AfterTheCommandTheArgumentCompletionTakesOver) {
  Tab("zqargs fo");
  // This check must stop the test on failure, because the next lines index the first call. The
  // command itself counts as argument 1, so the word after it is number 2.
  ASSERT_EQ(argumentCalls.size(), 1u);
  EXPECT_EQ(argumentCalls[0].first, "\\zqargs fo");
  EXPECT_EQ(argumentCalls[0].second, 2);
  Tab("/zqargs a ");
  ASSERT_EQ(argumentCalls.size(), 2u);
  EXPECT_EQ(argumentCalls[1].second, 3);  // a blank starts a new argument
}

TEST_F(Completion, AfterASeparatorTheRestCompletesAsANewCommand) {
  // Only the word after the separator is completed; the text before it stays, and the one
  // backslash goes to the start of the line.
  Tab("zqargs a; zqcmd_o");
  EXPECT_TRUE(argumentCalls.empty());
  EXPECT_STREQ(field.buffer, "\\zqargs a; zqcmd_one ");
  // An escaped separator is plain text: the argument completion gets the line.
  Tab("zqargs a\\; zqcmd_o");
  // The first Tab recorded no call, so this single one comes from the escaped line.
  EXPECT_EQ(argumentCalls.size(), 1u);
}

TEST_F(Completion, VariableNameArgumentCompletesVariablesOnly) {
  // As a command word zqsh would match a command and a variable. Here the command drops out,
  // leaving one match that is completed with a blank and not listed.
  std::string out = Tab("zqsetlike zqsh");
  EXPECT_STREQ(field.buffer, "\\zqsetlike zqshare_var ");
  EXPECT_EQ(out, "");
}

TEST_F(Completion, FullFieldWithoutBackslashIsLeftAlone) {
  // At 255 bytes the field is full, so there is no room for the backslash.
  std::string full(255, 'z');
  EXPECT_EQ(Tab(full), "");
  EXPECT_EQ(std::string(field.buffer), full);
  // Completion never writes beyond the buffer.
  std::string nearly = std::string(250, ' ') + "zqcmd_o";
  // The last 254 bytes are 247 blanks and zqcmd_o. Backslash, blanks, full name and closing blank
  // would need 1 + 247 + 9 + 1 = 258 bytes, more than the field holds.
  Tab(nearly.substr(nearly.size() - 254));
  EXPECT_LE(strlen(field.buffer), 255u);
}
