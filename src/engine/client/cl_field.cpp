// cl_field.cpp: the line editor of the client's edit lines: cursor motion,
// deletion, transposition, paste and overstrike on a field_t, and the
// drawing of an edit line with its scroll bar and cursor.
//
// Owns no state of its own (the overstrike mode is the key handling's).
// Positions are characters (UTF-8 sequences), offsets bytes; every edit
// keeps the text within the field's 255 bytes. Main thread only.
#include "client.h"

// ---- limits

#define FIELD_MAX_TEXT (MAX_EDIT_LINE - 1)  // bytes of text a field holds
#define FIELD_SCROLL_MARGIN 5               // characters kept visible beside the cursor
#define FIELD_WIDE_WIDTH 23                 // wider fields use the fixed margin
#define FIELD_CURSOR_BLINK_BIT 0x100        // of the client clock: 256 ms on, 256 ms off
#define FIELD_OVERSTRIKE_HEIGHT (160.0f / 13.0f)
#define FIELD_PRIVATE_FIRST 0xF700  // code points reserved for function keys: never inserted
#define FIELD_PRIVATE_LAST 0xF8FF

enum { CTRL_A = 1, CTRL_C = 3, CTRL_D = 4, CTRL_E = 5, CTRL_H = 8, CTRL_K = 11, CTRL_U = 21, CTRL_V = 22 };

// ---- offsets

static int Field_Chars(const field_t *edit) { return Br_UTF8Strlen(edit->buffer); }

// Walks whole characters from the start, so the result always falls on a character boundary. A
// position past the end yields the offset of the terminating zero, and a negative one yields 0.
static int Field_Offset(const field_t *edit, int chars) {
  int off = 0;
  for (int i = 0; i < chars && edit->buffer[off]; i++) off += Br_UTF8Width(edit->buffer + off);
  return off;
}

// Removes the character at character position `pos`, if there is one.
static void Field_DeleteAt(field_t *edit, int pos) {
  int off = Field_Offset(edit, pos);
  // The offset of a position at or past the end holds the terminating zero: there is nothing to
  // delete.
  if (!edit->buffer[off]) return;
  int w = Br_UTF8Width(edit->buffer + off);
  // The extra byte carries the terminating zero along with the tail.
  memmove(edit->buffer + off, edit->buffer + off + w, strlen(edit->buffer + off + w) + 1);
}

// Scrolls just far enough to keep the cursor a margin away from either edge. With a width of 20
// the margin is 20 / 4 = 5: a cursor at 30 with scroll 0 gives scroll 30 - 20 + 5 + 1 = 16, which
// puts the cursor in column 14, the last one before the right margin.
static void Field_KeepCursorVisible(field_t *edit) {
  int m = edit->widthInChars > FIELD_WIDE_WIDTH ? FIELD_SCROLL_MARGIN : edit->widthInChars / 4;
  if (edit->cursor < edit->scroll + m) {
    edit->scroll = edit->cursor - m > 0 ? edit->cursor - m : 0;
  } else if (edit->cursor >= edit->scroll + edit->widthInChars - m) {
    edit->scroll = edit->cursor - edit->widthInChars + m + 1;
  }
}

// Swaps the characters before and at the cursor; the cursor ends after both.
static void Field_Transpose(field_t *edit) {
  if (edit->cursor <= 0) return;
  int len = Field_Chars(edit);
  if (len < 2) return;
  // At the end of the line the last two characters are swapped: "abc" with the cursor at 3 becomes
  // "acb", and the cursor is at 3 again.
  if (edit->cursor >= len) edit->cursor = len - 1;
  int a = Field_Offset(edit, edit->cursor - 1);
  int b = Field_Offset(edit, edit->cursor);
  int wa = b - a;
  int wb = Br_UTF8Width(edit->buffer + b);
  // Room for two UTF-8 sequences of up to four bytes. The swap goes through a copy because the two
  // may differ in width; their sum stays the same, so the text behind them need not move.
  char tmp[8];
  memcpy(tmp, edit->buffer + b, (size_t)wb);
  memcpy(tmp + wb, edit->buffer + a, (size_t)wa);
  memcpy(edit->buffer + a, tmp, (size_t)(wa + wb));
  edit->cursor++;
}

// ---- keys

void Field_KeyDownEvent(field_t *edit, int key) {
  // Letters fold to lower case, so that the Ctrl combinations below match either case.
  if (key >= -128 && key <= 255 && key >= 'A' && key <= 'Z') key = key - 'A' + 'a';
  const brboolean ctrl = keys[K_CTRL].down;
  const int len = Field_Chars(edit);

  if (key == K_HOME || key == K_KP_HOME || (key == 'a' && ctrl)) {
    edit->cursor = 0;
  } else if (key == K_END || key == K_KP_END || (key == 'e' && ctrl)) {
    edit->cursor = len;
  } else if (key == 't' && ctrl) {
    Field_Transpose(edit);
  } else if (key == K_LEFTARROW || key == K_KP_LEFTARROW) {
    if (ctrl) {
      // Steps back over spaces, then over the word, and stops on the space before it or at 0: in
      // "foo bar" the cursor goes from 7 to 3, then to 0. Stepping by bytes is enough, since no
      // byte inside a multi-byte sequence equals a space.
      int off = Field_CursorToOffset(edit);
      while (off > 0 && edit->buffer[off] == ' ') off--;
      while (off > 0 && edit->buffer[off] != ' ') off--;
      edit->cursor = Field_OffsetToCursor(edit, off);
    } else if (edit->cursor > 0) {
      edit->cursor--;
    }
  } else if (key == K_RIGHTARROW || key == K_KP_RIGHTARROW) {
    if (ctrl) {
      // The mirror of the leftward jump, ending just behind the next word: 0 to 3 to 7 in "foo
      // bar". The terminating zero ends both loops.
      int off = Field_CursorToOffset(edit);
      while (edit->buffer[off] == ' ') off++;
      while (edit->buffer[off] && edit->buffer[off] != ' ') off++;
      edit->cursor = Field_OffsetToCursor(edit, off);
    } else if (edit->cursor < len) {
      edit->cursor++;
    }
  } else if (key == K_INS || key == K_KP_INS) {
    if (keys[K_SHIFT].down) Field_Paste(edit, SELECTION_PRIMARY);
    else key_overstrikeMode = key_overstrikeMode ? brfalse : brtrue;
  } else if (key == K_DEL || key == K_KP_DEL) {
    Field_DeleteAt(edit, edit->cursor);
  }
  // Runs after every key, since motion, deletion and paste can all leave the cursor outside the
  // visible part.
  Field_KeepCursorVisible(edit);
}

// ---- characters

static void Field_Insert(field_t *edit, const char *ch, int w) {
  // Zero-filled, so that the decoder gets a terminated string holding just this character.
  char one[8] = {0};
  memcpy(one, ch, (size_t)w);
  unsigned long cp = Br_UTF8CodePoint(one);
  if (cp >= FIELD_PRIVATE_FIRST && cp <= FIELD_PRIVATE_LAST) return;

  const int off = Field_CursorToOffset(edit);
  const int total = (int)strlen(edit->buffer);
  // Overstrike at the end of the text has nothing to replace and inserts instead.
  const int replaced = key_overstrikeMode && edit->buffer[off] ? Br_UTF8Width(edit->buffer + off) : 0;
  // Counts bytes after the replacement, before anything moves: a full field refuses a new
  // character but still accepts an overstrike of equal or smaller width.
  if (total - replaced + w > FIELD_MAX_TEXT) return;
  memmove(edit->buffer + off + w, edit->buffer + off + replaced, (size_t)(total - off - replaced + 1));
  memcpy(edit->buffer + off, one, (size_t)w);
  edit->cursor++;
  int follow = edit->cursor - edit->widthInChars + 1;
  // The scroll advances by at least one per character, even on a short line; drawing pulls it back
  // into range.
  edit->scroll = edit->scroll + 1 > follow ? edit->scroll + 1 : follow;
}

static int fieldPasting;  // a paste in progress: a pasted Ctrl+V does not paste again

// Takes one character per call: control characters act as editing commands, and of longer text
// only the first sequence is used.
void Field_CharEvent(field_t *edit, const char *text) {
  if (!text || !text[0]) return;
  const unsigned char c = (unsigned char)text[0];
  switch (c) {
    case CTRL_V:
      if (!fieldPasting) Field_Paste(edit, SELECTION_CLIPBOARD);
      return;
    case CTRL_C:
    case CTRL_U:
      Field_Clear(edit);
      return;
    case CTRL_K:
      edit->buffer[Field_CursorToOffset(edit)] = 0;
      return;
    case CTRL_H:
      if (edit->cursor > 0) {
        // Deletes before the cursor steps back, so the position is still counted from the old
        // cursor.
        Field_DeleteAt(edit, edit->cursor - 1);
        edit->cursor--;
        if (edit->cursor < edit->scroll) edit->scroll--;
      }
      return;
    case CTRL_D:
      Field_DeleteAt(edit, edit->cursor);
      return;
    case CTRL_A:
      edit->cursor = 0;
      edit->scroll = 0;
      return;
    case CTRL_E:
      edit->cursor = Field_Chars(edit);
      // Negative when the line is shorter than the field; drawing raises it to 0.
      edit->scroll = edit->cursor - edit->widthInChars;
      return;
    default:
      break;
  }
  // The byte is unsigned, so the lead bytes of multi-byte characters pass this test.
  if (c < ' ' || c == 127) return;
  int w = Br_UTF8Width(text);
  if (w < 1 || w > 4) return;
  Field_Insert(edit, text, w);
}

// Feeds the clipboard through the same path as typed characters, so the length limit and
// overstrike mode apply to each one.
void Field_Paste(field_t *edit, clipboard_t clip) {
  if (fieldPasting) return;
  char *data = Sys_GetClipboardData(clip);
  if (!data) return;
  // The cleaner's buffer is shared: keep a copy while the characters are fed.
  char text[MAX_STRING_CHARS * 4];
  Br_strncpyz(text, Com_ClearForeignCharacters(data), sizeof(text));
  Z_Free(data);
  fieldPasting = 1;
  for (const char *p = text; *p;) {
    int w = Br_UTF8Width(p);
    // The bounded copy can cut the last sequence short; an incomplete one ends the paste.
    if ((int)strlen(p) < w || w < 1) break;
    char one[8] = {0};
    memcpy(one, p, (size_t)w);
    Field_CharEvent(edit, one);
    p += w;
  }
  fieldPasting = 0;
}

// ---- drawing

void Field_VariableSizeDraw(field_t *edit, int x, int y, int size, brboolean showCursor, brboolean noColorEscape,
                            float alpha) {
  // One column less than the field's width, leaving room for the cursor behind the last character.
  const int visible = edit->widthInChars - 1;
  const int n = Field_Chars(edit);
  if (n <= visible) edit->scroll = 0;
  else if (edit->scroll + visible > n) edit->scroll = n - visible;
  if (edit->scroll < 0) edit->scroll = 0;

  const int start = Field_Offset(edit, edit->scroll);
  int end = start;
  for (int i = 0; i < visible && edit->buffer[end]; i++) end += Br_UTF8Width(edit->buffer + end);
  const int drawLen = end - start;
  if (drawLen >= MAX_STRING_CHARS) Com_Error(ERR_DROP, "drawLen >= MAX_STRING_CHARS");
  char str[MAX_STRING_CHARS];
  memcpy(str, edit->buffer + start, (size_t)drawLen);
  str[drawLen] = 0;

  if (size == SMALLCHAR_WIDTH) {
    const float color[4] = {1, 1, 1, alpha};
    SCR_DrawSmallStringExt(x, y, str, color, brfalse, noColorEscape);
  } else {
    SCR_DrawBigString(x, y, str, 1.0f, noColorEscape);
  }

  if (n > visible && n > 0) {
    // The bar shows the visible share of the line, scaled to the drawn text's width: with 40
    // characters, 20 visible and scroll 10, it starts a quarter of the way in and is half as long.
    const float w = SCR_ConsoleFontStringWidth(str, Br_UTF8Strlen(str));
    const float bar[4] = {1, 1, 0, 0.25f};
    if (re.SetColor) re.SetColor(bar);
    if (re.DrawStretchPic)
      re.DrawStretchPic(x + w * edit->scroll / n, y + 3, w * visible / n, 2, 0, 0, 0, 0, cls.whiteShader);
    if (re.SetColor) re.SetColor(nullptr);
  }

  if (!showCursor || (cls.realtime & FIELD_CURSOR_BLINK_BIT)) return;
  const float cursorColor[4] = {1, 1, 0, 0.5f};
  if (re.SetColor) re.SetColor(cursorColor);
  const float height = key_overstrikeMode ? FIELD_OVERSTRIKE_HEIGHT : 2.0f;
  float left, width;
  if (size == SMALLCHAR_WIDTH) {
    int between = edit->cursor - edit->scroll;
    // Console characters differ in width, so the text before the cursor is measured; big
    // characters below use fixed cells.
    left = x + (between > 0 ? SCR_ConsoleFontStringWidth(str, between) : 0);
    width = SMALLCHAR_WIDTH;
  } else {
    left = (float)(x + size * (edit->cursor - edit->scroll));
    width = BIGCHAR_SIZE;
  }
  // Subtracting the height keeps the lower edge at y + 2 for both the thin underline and the tall
  // overstrike block.
  if (re.DrawStretchPic) re.DrawStretchPic(left, y + 2 - height, width, height, 0, 0, 0, 0, cls.whiteShader);
  if (re.SetColor) re.SetColor(nullptr);
}

void Field_Draw(field_t *edit, int x, int y, brboolean showCursor, brboolean noColorEscape, float alpha) {
  Field_VariableSizeDraw(edit, x, y, SMALLCHAR_WIDTH, showCursor, noColorEscape, alpha);
}

void Field_BigDraw(field_t *edit, int x, int y, brboolean showCursor, brboolean noColorEscape) {
  Field_VariableSizeDraw(edit, x, y, BIGCHAR_SIZE, showCursor, noColorEscape, 1.0f);
}
