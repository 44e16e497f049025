// con_curses.cpp: the default text console, a full-screen curses console
// with a scrollable log pane, a scroll bar, a clock, a title and a UTF-8
// input line. Its entry points hand over to the plain console (con_tty.cpp)
// whenever curses is not active.
// Owns the windows, the input field, the redraw copy of the log and the
// input mode learned from the terminal. Runs on the main thread; the SIGWINCH
// handler only sets a flag. Standard error is pointed at /dev/null while
// curses owns the screen, never closed.
#include "brcommon.h"
#include "con_local.h"

#ifndef _XOPEN_SOURCE_EXTENDED
#define _XOPEN_SOURCE_EXTENDED 1
#endif
#include <curses.h>
#include <fcntl.h>
#include <locale.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>
#include <wchar.h>

// ---- limits

#define LOG_LINES 1024           // lines of the log pad
#define LOG_BUF_SIZE 65536       // printed text kept for redraws
#define LOG_BUF_HALF (LOG_BUF_SIZE / 2)
#define MIN_COLUMNS 12           // a smaller terminal is not redrawn
#define MIN_ROWS 5
#define PROMPT "^3-> "
#define TITLE "^4---[ ^3Korvath Console ^4]---"
#define CLOCK_COLUMNS 8
#define PROMPT_COLUMN 8
#define PAGE_LINES 5             // Page Up and Page Down scroll this far
#define UTF8_WAIT_MS 2           // the rest of a typed UTF-8 character may take this long

// ---- colour tables

const int colourmap[41] = {
    -1, 0, 1, 2, 3, 4, 6, 5, 7,
    239, 196, 46, 226, 21, 51, 201, 231, 208, 244, 250, 250, 28, 100, 18, 88,
    94, 209, 30, 90, 33, 93, 68, 194, 29, 197, 124, 94, 173, 101, 229, 228};

#define N(p) {p, CA_NONE}
#define B(p) {p, CA_BOLD}
#define D(p) {p, CA_DIM}
const conColour_t colour16map[2][32] = {
    {B(1), N(2), N(3), N(4), N(5), N(6), N(7), N(8), D(4), D(8), D(8), D(8), D(3), D(4), D(5), D(2),
     D(4), D(4), D(6), D(7), D(6), D(7), D(6), B(3), D(3), N(2), D(2), D(4), D(4), D(3), N(7), B(4)},
    {B(1), N(2), N(3), B(4), N(5), N(6), N(7), N(8), N(4), D(8), D(8), D(8), D(3), N(4), D(5), D(2),
     D(4), D(4), D(6), D(7), D(6), D(7), D(6), B(3), D(3), N(2), D(2), D(4), D(4), D(3), N(7), B(4)},
};
#undef N
#undef B
#undef D

// ---- state

typedef enum { INPUT_UNKNOWN, INPUT_8BIT, INPUT_UTF8 } inputMode_t;

static brboolean curses_on;
static field_t input_field;
static WINDOW *borderwin, *logwin, *scrollwin, *inputwin, *clockwin;
static char logbuf[LOG_BUF_SIZE];
static char *insert = logbuf;
static int scrollline, lastline;
static inputMode_t inputMode = INPUT_UNKNOWN;
static volatile sig_atomic_t resizePending;
static volatile sig_atomic_t continuePending;  // set by SIGCONT: the shell may have reset the terminal
static time_t lasttime;
static char enteredLine[MAX_EDIT_LINE + 1];  // "\" + a full line + terminator

// ---- colours

conColour_t CON_ColourFor(int index, int ansi, int colours) {
  index &= 31;
  if (!ansi) return {0, CA_NONE};
  if (ansi > 0 && colours >= 256) return {index + 9, CA_NONE};
  return colour16map[(ansi == 2 || ansi == -2) ? 1 : 0][index];
}

static brboolean Has256(void) { return (COLORS >= 256 && COLOR_PAIRS > 40) ? brtrue : brfalse; }

static void SetColour(WINDOW *win, int index) {
  int ansi = com_ansiColor ? com_ansiColor->integer : 0;
  if (!has_colors()) ansi = 0;
  conColour_t c = CON_ColourFor(index, ansi, Has256() ? 256 : 8);
  attr_t a = c.attr == CA_BOLD ? A_BOLD : c.attr == CA_DIM ? A_DIM : A_NORMAL;
  wattrset(win, (int)(COLOR_PAIR(c.pair) | a));
}

// ---- drawing

void CON_ColorPrint(WINDOW *win, const char *msg, brboolean stripcodes) {
  wchar_t buffer[CON_TEXT_SIZE];
  int length = 0;
  auto flush = [&]() {
    if (length) waddnwstr(win, buffer, length);
    length = 0;
  };
  auto add = [&](wchar_t c) {
    buffer[length++] = c;
    if (length == CON_TEXT_SIZE - 1) flush();  // long texts go out in pieces, whole
  };
  SetColour(win, 7);
  while (*msg) {
    if (Br_IsColorString(msg)) {
      flush();
      SetColour(win, Br_ColorIndex(msg[1]));
      if (!stripcodes) {
        add((wchar_t)msg[0]);
        add((wchar_t)msg[1]);
      }
      msg += 2;
      continue;
    }
    if (msg[0] == BR_COLOR_ESCAPE && msg[1] == BR_COLOR_ESCAPE) {
      add(BR_COLOR_ESCAPE);
      if (!stripcodes) add(BR_COLOR_ESCAPE);
      msg += 2;
      continue;
    }
    if (*msg == '\n') {
      flush();
      SetColour(win, 7);
      waddch(win, '\n');
      msg++;
      continue;
    }
    int w = Br_UTF8Width(msg);
    unsigned long cp = Br_UTF8CodePoint(msg);
    if (w < 1) w = 1;
    if (!cp || cp > 0x10FFFF) cp = '?';  // a broken sequence shows as one mark
    add((wchar_t)cp);
    msg += w;
  }
  flush();
}

static int PaneRows(void) { return LINES - 4; }  // rows of the log pane on screen

static void RefreshLog(void) { pnoutrefresh(logwin, scrollline, 0, 2, 1, LINES - 3, COLS - 2); }

void CON_DrawScrollBar(void) {
  int thumb = lastline < LINES - 3 ? 0 : (LINES - 5) * scrollline / (lastline - LINES + 4);
  werase(scrollwin);
  wattrset(scrollwin, com_ansiColor && com_ansiColor->integer ? (int)COLOR_PAIR(6) : A_NORMAL);
  for (int i = 0; i < LINES - 4; i++) mvwaddch(scrollwin, i, 0, ACS_VLINE);
  SetColour(scrollwin, 1);
  mvwaddch(scrollwin, thumb, 0, '#');
  wnoutrefresh(scrollwin);
}

static void DrawClock(void) {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  werase(clockwin);
  CON_ColorPrint(clockwin, va("^0[^3%02d%c%02d^0]^7 ", local.tm_hour, (local.tm_sec & 1) ? ':' : ' ', local.tm_min),
                 brtrue);
  wnoutrefresh(clockwin);
}

// Terminal column of the input cursor: display widths from the scroll position.
static int CursorColumn(void) {
  int col = 0;
  const char *p = input_field.buffer + Field_ScrollToOffset(&input_field);
  for (int i = input_field.scroll; i < input_field.cursor && *p; i++) {
    int w = wcwidth((wchar_t)Br_UTF8CodePoint(p));
    if (w > 0) col += w;
    p += Br_UTF8Width(p);
  }
  return col;
}

static void DrawInput(void) {
  field_t *f = &input_field;
  if (f->cursor < f->scroll) f->scroll = f->cursor;
  else if (f->cursor >= f->scroll + f->widthInChars) f->scroll = f->cursor - f->widthInChars + 1;
  char visible[MAX_EDIT_LINE];
  const char *start = f->buffer + Field_ScrollToOffset(f);
  int len = 0;
  for (int chars = 0; start[len] && chars < f->widthInChars; chars++) len += Br_UTF8Width(start + len);
  memcpy(visible, start, (size_t)len);
  visible[len] = 0;
  werase(inputwin);
  CON_ColorPrint(inputwin, visible, brfalse);
  wmove(inputwin, 0, CursorColumn());
  wnoutrefresh(inputwin);
}

static void PlaceCursor(void) {
  wmove(inputwin, 0, CursorColumn());
  wnoutrefresh(inputwin);
  doupdate();
}

// ---- start, end and resize

static void CON_SigWinch(int signum) { resizePending = 1; }

// Back from a stop the terminal shows whatever the shell left there, in the
// shell's modes: the next input poll restores ours and rebuilds the screen.
static void CON_SigContCurses(int signum) { continuePending = resizePending = 1; }

static void InstallWinch(void) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = CON_SigWinch;
  sa.sa_flags = SA_RESETHAND;  // one delivery; every rebuild installs it again
  sigaction(SIGWINCH, &sa, nullptr);
}

static void StartCurses(void) {
  setlocale(LC_CTYPE, "");
  initscr();
  cbreak();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  nodelay(stdscr, TRUE);
  keypad(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    use_default_colors();
    int pairs = Has256() ? 40 : 8;
    for (int i = 1; i <= pairs; i++) init_pair((short)i, (short)colourmap[i], -1);
  }
  def_prog_mode();  // what a continue after a stop puts back
  // Later writes to standard error (libraries, the fault handler) must not
  // land on the screen, nor in whatever file would reuse descriptor 2.
  int devnull = open("/dev/null", O_WRONLY);
  if (devnull >= 0) {
    dup2(devnull, STDERR_FILENO);
    if (devnull != STDERR_FILENO) close(devnull);
  }
}

void CON_Init(void) {
  signal(SIGTTIN, SIG_IGN);
  signal(SIGTTOU, SIG_IGN);
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    CON_Init_tty();
    return;
  }
  if (!curses_on) {
    SCREEN *test = newterm(nullptr, stdout, stdin);
    if (!test) {
      CON_Init_tty();
      CON_Print_tty("Couldn't initialize curses, falling back to tty\n");
      return;
    }
    endwin();
    delscreen(test);
    StartCurses();
  }
  wnoutrefresh(stdscr);

  borderwin = newwin(LINES - 2, COLS - 1, 1, 0);
  SetColour(borderwin, 2);
  box(borderwin, 0, 0);
  wnoutrefresh(borderwin);

  logwin = newpad(LOG_LINES, COLS - 3);
  scrollok(logwin, TRUE);
  if (curses_on) CON_ColorPrint(logwin, logbuf, brtrue);
  int col;
  getyx(logwin, lastline, col);
  if (col) lastline++;
  scrollline = lastline - LINES + 4;
  if (scrollline < 0) scrollline = 0;
  RefreshLog();

  scrollwin = newwin(LINES - 4, 1, 2, COLS - 1);
  CON_DrawScrollBar();

  SetColour(stdscr, 3);
  mvaddch(1, COLS - 1, ACS_HLINE);
  mvaddch(LINES - 2, COLS - 1, ACS_HLINE);

  // One cell past the text stays free for the cursor.
  int promptLen = Br_PrintStrlen(PROMPT);
  int inputWidth = COLS - PROMPT_COLUMN - promptLen;
  inputwin = newwin(1, inputWidth, LINES - 1, PROMPT_COLUMN + promptLen);
  input_field.widthInChars = inputWidth - 1;
  if (curses_on) DrawInput();

  clockwin = newwin(1, CLOCK_COLUMNS, LINES - 1, 0);
  DrawClock();

  move(0, (COLS - Br_PrintStrlen(TITLE)) / 2);
  CON_ColorPrint(stdscr, TITLE, brtrue);
  move(LINES - 1, PROMPT_COLUMN);
  CON_ColorPrint(stdscr, PROMPT, brtrue);
  wnoutrefresh(stdscr);
  if (curses_on) PlaceCursor();
  else doupdate();

  InstallWinch();
  signal(SIGCONT, CON_SigContCurses);
  curses_on = brtrue;
}

void CON_Resize(void) {
  struct winsize ws;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) < 0 || ws.ws_col < MIN_COLUMNS || ws.ws_row < MIN_ROWS) {
    InstallWinch();
    return;
  }
  // Through a different size first so that curses repaints every cell.
  resizeterm(ws.ws_row + 1, ws.ws_col + 1);
  resizeterm(ws.ws_row, ws.ws_col);
  delwin(borderwin);
  delwin(logwin);
  delwin(inputwin);
  delwin(scrollwin);
  delwin(clockwin);
  clear();
  CON_Init();
}

void CON_Shutdown(void) {
  if (!curses_on) {
    CON_Shutdown_tty();
    return;
  }
  endwin();
  curses_on = brfalse;
}

void CON_Clear_f(void) {
  if (!curses_on) return;
  memset(logbuf, 0, sizeof(logbuf));
  werase(logwin);
  lastline = scrollline = 0;
  RefreshLog();
  CON_DrawScrollBar();
  PlaceCursor();
}

// ---- printing

void CON_Print(const char *msg) {
  if (!curses_on) {
    CON_Print_tty(msg);
    return;
  }
  brboolean atEnd = (lastline > scrollline && lastline <= scrollline + PaneRows()) ? brtrue : brfalse;
  CON_ColorPrint(logwin, msg, brtrue);
  int col;
  getyx(logwin, lastline, col);
  if (col) lastline++;
  if (atEnd) {
    scrollline = lastline - LINES + 4;
    if (scrollline < 0) scrollline = 0;
    RefreshLog();
  }

  size_t len = strlen(msg);
  if (len > LOG_BUF_HALF) {  // only the tail of an enormous text is worth a redraw
    msg += len - LOG_BUF_HALF;
    len = LOG_BUF_HALF;
  }
  if (insert + len >= logbuf + LOG_BUF_SIZE) {
    memmove(logbuf, logbuf + LOG_BUF_HALF, LOG_BUF_HALF);
    memset(logbuf + LOG_BUF_HALF, 0, LOG_BUF_HALF);
    insert -= LOG_BUF_HALF;
  }
  memcpy(insert, msg, len);
  insert += len;

  CON_DrawScrollBar();
  PlaceCursor();
}

// ---- input

// Inserts `bytes` (`chars` characters) at the cursor unless the line would pass 255 bytes.
static void InsertBytes(const char *bytes, int n, int chars) {
  field_t *f = &input_field;
  int len = (int)strlen(f->buffer);
  if (len + n > MAX_EDIT_LINE - 1) return;
  int off = Field_CursorToOffset(f);
  memmove(f->buffer + off + n, f->buffer + off, (size_t)(len - off) + 1);
  memcpy(f->buffer + off, bytes, (size_t)n);
  f->cursor += chars;
}

static void InsertLatin(const unsigned char *bytes, int n) {
  for (int i = 0; i < n; i++) {
    if (bytes[i] < 32) continue;
    const char *enc = Br_UTF8Encode(bytes[i]);
    InsertBytes(enc, (int)strlen(enc), 1);
  }
}

static void CharInput(int ch) {
  unsigned char seq[4] = {(unsigned char)ch};
  if (ch >= 0xC2 && ch <= 0xF4 && inputMode != INPUT_8BIT) {
    int need = ch <= 0xDF ? 2 : ch < 0xF0 ? 3 : 4;
    int n = 1;
    wtimeout(stdscr, UTF8_WAIT_MS);
    while (n < need) {
      int c = getch();
      if (c == ERR) {
        nodelay(stdscr, TRUE);
        if (inputMode == INPUT_UNKNOWN) {
          inputMode = INPUT_8BIT;
          InsertLatin(seq, n);
        }
        return;  // in UTF-8 mode a cut sequence is dropped
      }
      if (c >= 0x80 && c <= 0xBF) {
        inputMode = INPUT_UTF8;
        seq[n++] = (unsigned char)c;
        continue;
      }
      nodelay(stdscr, TRUE);
      inputMode = INPUT_8BIT;
      InsertLatin(seq, n);
      if (c >= 32 && c <= 255) {
        unsigned char last = (unsigned char)c;
        InsertLatin(&last, 1);
      }
      return;
    }
    nodelay(stdscr, TRUE);
    InsertBytes((const char *)seq, n, 1);
    return;
  }
  if (ch > 127) {
    if (inputMode == INPUT_UTF8) return;  // a stray byte of a UTF-8 terminal
    inputMode = INPUT_8BIT;
  }
  InsertLatin(seq, 1);
}

static void DeleteAt(int off) {
  char *b = input_field.buffer;
  if (!b[off]) return;
  int w = Br_UTF8Width(b + off);
  memmove(b + off, b + off + w, strlen(b + off + w) + 1);
}

static void SetFromHistory(const char *line) {
  Field_Set(&input_field, line ? line : "");
}

static void ScrollLog(int delta) {
  int maxScroll = lastline - LINES + 4;
  scrollline += delta;
  if (scrollline > maxScroll) scrollline = maxScroll;
  if (scrollline < 0) scrollline = 0;
  RefreshLog();
  CON_DrawScrollBar();
}

// Handles one key; answers the entered line for Enter, else NULL.
static char *HandleKey(int key) {
  field_t *f = &input_field;
  int len = Br_UTF8Strlen(f->buffer);
  switch (key) {
  case 1:  // Ctrl-A
  case KEY_HOME:
    f->cursor = 0;
    return nullptr;
  case 5:  // Ctrl-E
  case KEY_END:
    f->cursor = len;
    return nullptr;
  case KEY_LEFT:
    if (f->cursor > 0) f->cursor--;
    return nullptr;
  case KEY_RIGHT:
    if (f->cursor < len) f->cursor++;
    return nullptr;
  case 4:  // Ctrl-D
  case KEY_DC:
    DeleteAt(Field_CursorToOffset(f));
    return nullptr;
  case 8:
  case 127:
  case KEY_BACKSPACE:
    if (f->cursor > 0) {
      f->cursor--;
      DeleteAt(Field_CursorToOffset(f));
    }
    return nullptr;
  case '\t':
  case KEY_STAB:
    Field_AutoComplete(f, PROMPT);
    f->cursor = Br_UTF8Strlen(f->buffer);
    return nullptr;
  case 10:
  case 13:
  case KEY_ENTER: {
    if (!f->buffer[0]) return nullptr;
    const char *line = f->buffer;
    if (*line == '/' || *line == '\\') line++;
    Com_sprintf(enteredLine, sizeof(enteredLine), "\\%s", line);
    Hist_Add(enteredLine);
    Field_Clear(f);
    werase(inputwin);
    wnoutrefresh(inputwin);
    Com_Printf(PROMPT "^7%s\n", enteredLine + 1);
    return enteredLine + 1;
  }
  case 11:  // Ctrl-K
    f->buffer[Field_CursorToOffset(f)] = 0;
    return nullptr;
  case 12:  // Ctrl-L
    CON_Resize();
    return nullptr;
  case 20: {  // Ctrl-T
    if (len < 2) return nullptr;
    int at = f->cursor < len ? f->cursor : len - 1;
    if (at < 1) return nullptr;
    f->cursor = at - 1;
    int a = Field_CursorToOffset(f);
    int wa = Br_UTF8Width(f->buffer + a);
    int wb = Br_UTF8Width(f->buffer + a + wa);
    char tmp[8];
    memcpy(tmp, f->buffer + a, (size_t)wa);
    memmove(f->buffer + a, f->buffer + a + wa, (size_t)wb);
    memcpy(f->buffer + a + wb, tmp, (size_t)wa);
    f->cursor = at + 1;
    return nullptr;
  }
  case 21:  // Ctrl-U
    Field_Clear(f);
    return nullptr;
  case KEY_UP:
    SetFromHistory(Hist_Prev());
    return nullptr;
  case KEY_DOWN:
    SetFromHistory(Hist_Next());
    return nullptr;
  case KEY_PPAGE:
    ScrollLog(-PAGE_LINES);
    return nullptr;
  case KEY_NPAGE:
    ScrollLog(PAGE_LINES);
    return nullptr;
  default:
    if (key >= 32 && key <= 255) CharInput(key);
    return nullptr;
  }
}

char *CON_Input(void) {
  if (!curses_on) return CON_Input_tty();
  if (resizePending || (com_ansiColor && com_ansiColor->modified)) {
    resizePending = 0;
    if (com_ansiColor) com_ansiColor->modified = brfalse;
    if (continuePending) {
      continuePending = 0;
      reset_prog_mode();
    }
    CON_Resize();
  }
  brboolean redraw = brfalse;
  time_t now = time(nullptr);
  if (now != lasttime) {
    lasttime = now;
    DrawClock();
    redraw = brtrue;
  }
  for (int key; (key = getch()) != ERR;) {
    redraw = brtrue;
    char *line = HandleKey(key);
    if (line) return line;
  }
  if (redraw) {
    DrawInput();
    doupdate();
  }
  return nullptr;
}
