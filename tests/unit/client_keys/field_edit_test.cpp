// field_edit_test.cpp: the line editor on the console's input line: cursor
// motion by character and by word, transposition, deletion, overstrike and
// the 255-byte limit.
#include "keys_fixture.h"

namespace {

// The cursor counts characters, not bytes: in the tables below "a\xc3\xa9" is three bytes long but
// its end is cursor 2. It is set after the text, so each row starts from the position it names.
void Set(const char *text, int cursor) {
  Field_Set(&g_consoleField, text);
  g_consoleField.cursor = cursor;
}

// Ctrl is not part of the event; the handler reads it from the shared key table. It is held down
// for this one call and released again, or the next plain key would act as a ctrl chord.
void Key(int key, bool ctrl = false) {
  keys[K_CTRL].down = ctrl ? brtrue : brfalse;
  Field_KeyDownEvent(&g_consoleField, key);
  keys[K_CTRL].down = brfalse;
}

}  // namespace

// Each row sets the line afresh, sends one key and compares both text and cursor. Word motion
// stops at the far edge of a word in the direction of travel: in "ab cd", ctrl+right goes 0 to 2
// to 5, while ctrl+left goes 5 to 2, the end of "ab", and then to 0.
TEST_F(KeysTest, EditKeysMoveAndChangeTheLine) {
  struct Case {
    const char *what, *text;
    int cursor, key;
    bool ctrl;
    const char *after;
    int cursorAfter;
  } cases[] = {
      {"home", "abc", 2, K_HOME, false, "abc", 0},
      {"ctrl+a", "abc", 2, 'a', true, "abc", 0},
      {"plain a does nothing", "abc", 2, 'a', false, "abc", 2},
      {"end", "abc", 0, K_END, false, "abc", 3},
      {"ctrl+e", "abc", 0, 'E', true, "abc", 3},
      {"left", "abc", 2, K_LEFTARROW, false, "abc", 1},
      {"left at 0", "abc", 0, K_LEFTARROW, false, "abc", 0},
      {"right", "abc", 2, K_RIGHTARROW, false, "abc", 3},
      {"right at end", "abc", 3, K_RIGHTARROW, false, "abc", 3},
      {"ctrl+left from the end", "ab cd", 5, K_LEFTARROW, true, "ab cd", 2},
      {"ctrl+left again", "ab cd", 2, K_LEFTARROW, true, "ab cd", 0},
      {"ctrl+right", "ab cd", 0, K_RIGHTARROW, true, "ab cd", 2},
      {"ctrl+right again", "ab cd", 2, K_RIGHTARROW, true, "ab cd", 5},
      {"ctrl+t at the end", "ab", 2, 't', true, "ba", 2},
      {"ctrl+t inside", "abc", 1, 't', true, "bac", 2},
      {"ctrl+t at 0", "abc", 0, 't', true, "abc", 0},
      {"ctrl+t two-byte characters", "a\xc3\xa9", 2, 't', true, "\xc3\xa9" "a", 2},
      {"del", "abc", 1, K_DEL, false, "ac", 1},
      {"del at the end", "abc", 3, K_DEL, false, "abc", 3},
      {"del of a two-byte character", "a\xc3\xa9z", 1, K_DEL, false, "az", 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Set(c.text, c.cursor);
    Key(c.key, c.ctrl);
    EXPECT_STREQ(g_consoleField.buffer, c.after);
    EXPECT_EQ(g_consoleField.cursor, c.cursorAfter);
  }
}

TEST_F(KeysTest, EditCharactersInsertDeleteAndStopAtTheLimit) {
  struct Case {
    const char *what, *text;
    int cursor;
    // One whole UTF-8 character per event, so a two-byte character arrives in a single call and
    // moves the cursor by one.
    const char *typed;
    bool overstrike;
    const char *after;
    int cursorAfter;
  } cases[] = {
      {"insert", "ac", 1, "b", false, "abc", 2},
      {"overstrike", "axc", 1, "b", true, "abc", 2},
      {"overstrike at the end inserts", "ab", 2, "c", true, "abc", 3},
      {"two-byte character", "ab", 1, "\xc3\xa9", false, "a\xc3\xa9" "b", 2},
      {"backspace", "abc", 2, "\b", false, "ac", 1},
      {"backspace at 0", "abc", 0, "\b", false, "abc", 0},
      {"ctrl+d", "abc", 1, "\x04", false, "ac", 1},
      {"ctrl+k cuts", "abcdef", 2, "\x0b", false, "ab", 2},
      {"ctrl+u clears", "abc", 2, "\x15", false, "", 0},
      {"ctrl+c clears", "abc", 2, "\x03", false, "", 0},
      {"ctrl+a", "abc", 2, "\x01", false, "abc", 0},
      {"ctrl+e", "abc", 0, "\x05", false, "abc", 3},
      {"other control bytes", "abc", 1, "\x02", false, "abc", 1},
      {"delete byte", "abc", 1, "\x7f", false, "abc", 1},
      {"private-use code point", "abc", 1, "\xef\x9c\x80", false, "abc", 1},  // U+F700
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The mode is global and outlives a row, so every row sets it, including those that want it
    // off.
    key_overstrikeMode = c.overstrike ? brtrue : brfalse;
    Set(c.text, c.cursor);
    Field_CharEvent(&g_consoleField, c.typed);
    EXPECT_STREQ(g_consoleField.buffer, c.after);
    EXPECT_EQ(g_consoleField.cursor, c.cursorAfter);
  }
  // Insert mode matters for the limit checks: overstriking at 100 would replace an "f" and change
  // the full line without making it longer.
  key_overstrikeMode = brfalse;
  std::string full(255, 'f');
  Set(full.c_str(), 100);
  Field_CharEvent(&g_consoleField, "x");
  EXPECT_EQ(std::string(g_consoleField.buffer), full);
  // 254 bytes leave room for one more. The two-byte character is refused whole rather than cut in
  // half, and the one-byte "g" then still fits.
  Set(std::string(254, 'f').c_str(), 254);
  Field_CharEvent(&g_consoleField, "\xc3\xa9");  // would make 256 bytes
  EXPECT_EQ(strlen(g_consoleField.buffer), 254u);
  Field_CharEvent(&g_consoleField, "g");
  EXPECT_EQ(strlen(g_consoleField.buffer), 255u);

  // Ins toggles overstrike
  Field_KeyDownEvent(&g_consoleField, K_INS);
  EXPECT_TRUE(Key_GetOverstrikeMode());
  Field_KeyDownEvent(&g_consoleField, K_INS);
  EXPECT_FALSE(Key_GetOverstrikeMode());
}

TEST_F(KeysTest, TheCursorStaysInView) {
  g_consoleField.widthInChars = 40;
  Set(std::string(100, 'a').c_str(), 100);
  Field_KeyDownEvent(&g_consoleField, K_END);
  // The cursor stands at 100 and the view starts at 66, so it is drawn in column 34 of 0 to 39,
  // with a margin of 5 cells to its right.
  EXPECT_EQ(g_consoleField.scroll, 100 - 40 + 5 + 1);
  Field_KeyDownEvent(&g_consoleField, K_HOME);
  EXPECT_EQ(g_consoleField.scroll, 0);
  g_consoleField.widthInChars = 12;  // narrow: a quarter of the width as margin
  Set(std::string(100, 'a').c_str(), 50);
  // From scroll 0 only cells 0 to 11 show, so the move from 50 to 49 has to bring the cursor back
  // into view.
  g_consoleField.scroll = 0;
  Field_KeyDownEvent(&g_consoleField, K_LEFTARROW);
  // The margin is 12 / 4 = 3, which gives scroll 41 and puts the cursor in column 8 with three
  // cells after it.
  EXPECT_EQ(g_consoleField.scroll, 49 - 12 + 3 + 1);
}
