// cl_console.cpp: the in-game console: every printed line kept in a ring of
// character cells with colours and word wrap, the panel that slides down
// from the top (or fills the screen while disconnected), the notify lines
// over the game, the input line with its clock, and the commands that
// clear, dump, search and filter the text.
//
// Owns con and the console settings. Text reaches it only through
// CL_ConsolePrint on the main thread; lines printed elsewhere must be handed
// over first. Every cell index stays inside the ring, whatever the width.
#include "client.h"

// ---- limits

#define CON_GREP_STEP 16384         // the grep result grows in steps of this
// 840 rows of 78 cells take 65520 of the 65536 cells in the ring; raising either number needs this
// product checked against CON_TEXTSIZE.
#define CON_NO_VIDEO_LINES 840      // rows without a video mode
#define CON_FRAME_MARGIN 15         // framed style: left margin in 640 units
#define CON_FRAME_INSET 30          // framed style: width taken by the frame
#define CON_FRAME_HEIGHT_SCALE 4.6f // framed height per percent of scr_conHeight
#define CON_PROMPT_EXTRA 7          // "[hh:mm]" before the prompt
#define CON_OLD_MIN_FRAC 0.1f
#define CON_FRAMED_FRAC 0.5f
#define CON_NOTIFY_SPACING 16
#define PM_INTERMISSION_TYPE 7      // pm_type of an intermission: notify lines show over the menus

static const char CON_BANNER_1[] = "Korvath 0.6.0";
static const char CON_BANNER_2[] = "Halvex Engine 0.6.0";

// ---- state

console_t con;

// These pointers stay null until Con_Init registers the settings, so they are read through
// Con_Value and Con_Integer with a fallback.
static cvar_t *con_notifytime, *scr_conspeed, *con_autoclear, *con_restricted;
static cvar_t *scr_conUseShader, *scr_conUseOld, *scr_conHeight, *scr_conBarSize;
static cvar_t *scr_conColorRed, *scr_conColorGreen, *scr_conColorBlue, *scr_conColorAlpha;
static cvar_t *scr_conBarColorRed, *scr_conBarColorGreen, *scr_conBarColorBlue, *scr_conBarColorAlpha;

// A null var registers the setting without keeping a pointer to it. The default strings here are
// repeated as numeric fallbacks where the settings are read, for example "50" here and 50 in
// Con_RunConsole, so a changed default has to be changed in both places.
static const struct {
  cvar_t **var;
  const char *name;
  const char *value;
  int flags;
} conSettings[] = {
    {&con_notifytime, "con_notifytime", "7", 0},
    {&scr_conspeed, "scr_conspeed", "3", 0},
    {nullptr, "con_debug", "0", CVF_ARCHIVED},
    {&con_autoclear, "con_autoclear", "1", CVF_ARCHIVED},
    {&con_restricted, "con_restricted", "0", CVF_STARTUP_ONLY},
    {&scr_conUseShader, "scr_conUseShader", "0", CVF_ARCHIVED},
    {&scr_conColorAlpha, "scr_conColorAlpha", "0.5", CVF_ARCHIVED},
    {&scr_conColorRed, "scr_conColorRed", "0", CVF_ARCHIVED},
    {&scr_conColorBlue, "scr_conColorBlue", "0.3", CVF_ARCHIVED},
    {&scr_conColorGreen, "scr_conColorGreen", "0.23", CVF_ARCHIVED},
    {&scr_conUseOld, "scr_conUseOld", "0", CVF_ARCHIVED},
    {nullptr, "scr_conBarHeight", "2", CVF_ARCHIVED},
    {&scr_conBarColorAlpha, "scr_conBarColorAlpha", "0.3", CVF_ARCHIVED},
    {&scr_conBarColorRed, "scr_conBarColorRed", "1", CVF_ARCHIVED},
    {&scr_conBarColorBlue, "scr_conBarColorBlue", "1", CVF_ARCHIVED},
    {&scr_conBarColorGreen, "scr_conBarColorGreen", "1", CVF_ARCHIVED},
    {&scr_conHeight, "scr_conHeight", "50", CVF_ARCHIVED},
    {&scr_conBarSize, "scr_conBarSize", "2", CVF_ARCHIVED},
};

// ---- small helpers

// Settings may be read before Con_Init (the first prints of start-up).
static float Con_Value(const cvar_t *v, float def) { return v ? v->value : def; }
static int Con_Integer(const cvar_t *v, int def) { return v ? v->integer : def; }
static brboolean Con_OldStyle(void) { return Con_Integer(scr_conUseOld, 0) ? brtrue : brfalse; }
static float Con_XOffset(void) { return cl_conXOffset ? cl_conXOffset->value : 0.0f; }
// Remainder that is never negative for a positive m, unlike the plain operator: Con_Mod(-1, 840)
// gives 839. m must not be 0.
static int Con_Mod(int n, int m) { return ((n % m) + m) % m; }

static conChar_t *Con_Row(int line) { return con.text + Con_Mod(line, con.totallines) * con.linewidth; }

// A cell with character 0 ends a line for the readers of the ring, so an emptied row reads as a
// line of length 0.
static void Con_ClearRow(int line) {
  conChar_t *row = Con_Row(line);
  for (int i = 0; i < con.linewidth; i++) row[i] = CON_EMPTY_CELL;
}

// A time of 0 hides a line from the notify area; the text itself stays in the ring.
void Con_ClearNotify(void) {
  for (int i = 0; i < CON_NUM_TIMES; i++) con.times[i] = 0;
}

// ---- resizing

void Con_SetFieldWidth(int width) {
  // The width is kept twice: the global copy lets Con_ToggleConsole_f and Con_Init give the field
  // its width again after Field_Clear.
  g_console_field_width = width;
  g_consoleField.widthInChars = width;
}

// Works out how many cells fit across the screen and, when that differs from the present width,
// lays the ring out anew. Called before each drawing and by the first print, so a new video mode
// or font takes effect without another call. A width of 0 stands for no video mode.
void Con_CheckResize(void) {
  int width = 0;
  if (cls.glconfig.vidWidth) {
    float cw = SCR_ConsoleFontCharWidth("W");
    if (cw < 1) cw = 1;  // a font without an advance must not make the width endless
    float room = (float)cls.glconfig.vidWidth;
    if (!Con_OldStyle()) room -= CON_FRAME_INSET * (cls.glconfig.vidWidth / (float)SCREEN_WIDTH);
    width = (int)(room / cw);
    if (width < 1) width = 1;
  }

  // The first print sets linewidth to -1, which no computed width equals, so the layout is done
  // then in any case.
  if (width != con.linewidth) {
    if (width == 0) {
      con.linewidth = CON_DEFAULT_WIDTH;
      con.totallines = CON_NO_VIDEO_LINES;
      for (int i = 0; i < CON_TEXTSIZE; i++) con.text[i] = CON_EMPTY_CELL;
      con.current = con.display = con.totallines - 1;
    } else {
      con.xadjust *= cls.glconfig.vidWidth / (float)SCREEN_WIDTH;
      // On the first layout linewidth is -1, which makes oldtotal 0: no rows are copied below, and
      // Con_Mod is never asked to divide by 0.
      const int oldwidth = con.linewidth, oldtotal = con.linewidth > 0 ? con.totallines : 0;
      const int oldcurrent = con.current;
      // The copy is 65536 cells of 4 bytes, 256 KB, hence static and not on the stack. It has to
      // be taken before the ring is wiped, because old and new rows overlap in the same array.
      static conChar_t old[CON_TEXTSIZE];
      memcpy(old, con.text, sizeof(old));
      con.linewidth = width;
      // The division rounds down, so the rows always fit: 152 cells a line give 431 rows, 65512
      // cells, and the last 24 stay unused.
      con.totallines = CON_TEXTSIZE / width;
      for (int i = 0; i < CON_TEXTSIZE; i++) con.text[i] = CON_EMPTY_CELL;
      const int numlines = oldtotal < con.totallines ? oldtotal : con.totallines;
      // Lines longer than the new width are cut, not wrapped again; shorter ones are followed by
      // empty cells.
      const int numchars = oldwidth < width ? oldwidth : width;
      // Copies from the newest line backwards, so that the oldest ones are lost when fewer rows
      // fit. With oldcurrent 900 and oldtotal 840 the first copy comes from row 60 and goes to the
      // bottom row.
      for (int i = 0; i < numlines; i++) {
        const conChar_t *from = old + Con_Mod(oldcurrent - i, oldtotal) * oldwidth;
        conChar_t *to = con.text + (con.totallines - 1 - i) * width;
        for (int j = 0; j < numchars; j++) to[j] = from[j];
      }
      // Lines are renumbered so that the newest one matches the row it was copied to. A view that
      // was scrolled back returns to the bottom.
      con.current = con.display = con.totallines - 1;
    }
  }
  // A narrower line can leave x at linewidth, one past the last cell; CL_ConsolePrint feeds a line
  // before it writes in that case.
  if (con.x > con.linewidth) con.x = con.linewidth;
  const int prompt = cl_consolePrompt ? Br_UTF8Strlen(cl_consolePrompt->string) : 0;
  Con_SetFieldWidth(con.linewidth - CON_PROMPT_EXTRA - prompt);
}

// ---- printing

static void Con_Linefeed(brboolean skipnotify) {
  // Stamps the line being finished. The mask picks the slot for its line number and works only
  // while CON_NUM_TIMES is a power of two.
  if (con.current >= 0) con.times[con.current & (CON_NUM_TIMES - 1)] = skipnotify ? 0 : cls.realtime;
  con.x = 0;
  // Must be compared before current moves on: a view at the bottom follows the output, one
  // scrolled back stays on its line.
  if (con.display == con.current) con.display++;
  con.current++;
  // The row entered still holds the line written totallines ago, which would show through behind
  // shorter text.
  Con_ClearRow(con.current);
}

// Characters of the word at s, as the wrap rule counts them, at most a line.
static int Con_WordLength(const char *s) {
  int l = 0;
  // The cast keeps the bytes of UTF-8 characters, which are above 127, from counting as negative
  // and ending the word.
  while ((unsigned char)*s > ' ' && l < con.linewidth) {
    if (s[0] == BR_COLOR_ESCAPE && s[1] == BR_COLOR_ESCAPE) {
      l++;
      s += 2;
    } else if (Br_IsColorString(s)) {
      // A colour code counts 2 although it fills no cell: "^1abc" measures 5 and takes 3 cells, so
      // coloured words may wrap a little early.
      l += 2;
      s += 2;
    } else {
      l++;
      s += Br_UTF8Width(s);
    }
  }
  return l;
}

// The cgame module sees each printed text while the console is closed. A
// module that prints from inside its own hand-off is not handed that text
// again (which would never end); an error inside the call ends the guard
// with the frame.
static void Con_HandToCGame(const char *txt) {
  static brboolean handing;
  static int handingFrame;
  if (!CL_CGameRunning()) return;
  if (handing && handingFrame == cls.framecount) return;
  handing = brtrue;
  handingFrame = cls.framecount;
  // Tokenizing the text replaces the current command arguments; they are saved so that a command
  // that prints halfway through still finds its own afterwards.
  Cmd_SaveCmdContext();
  Cmd_TokenizeString(txt);
  CL_GameConsoleText();
  Cmd_RestoreCmdContext();
  handing = brfalse;
}

// Walks the text once, turning it into cells at con.x of line con.current, with Con_Linefeed
// starting each new line. Colour lasts only for this call: every print begins in the default ink.
// The "[skipnotify]" prefix is removed and keeps the text out of the notify lines and away from
// the cgame module.
void CL_ConsolePrint(const char *txt) {
  brboolean skipnotify = brfalse;
  if (!strncmp(txt, "[skipnotify]", 12)) {
    skipnotify = brtrue;
    txt += 12;
  }
  // Dropped here, the text reaches neither the ring nor the cgame module.
  if (cl_noprint && cl_noprint->integer) return;
  if (!con.initialized) {
    // The first print may come before Con_Init, so the ring is laid out here, on demand.
    con.linewidth = -1;
    Con_CheckResize();
    con.initialized = brtrue;
  }
  // Text starting with "EXCL: " goes into the ring but is not handed to the module; the prefix is
  // stored along with it.
  if (!skipnotify && !(cls.keyCatchers & KCATCH_CONSOLE) && strncmp(txt, "EXCL: ", 6)) Con_HandToCGame(txt);

  int color = CON_DEFAULT_INK;
  brboolean wordStart = brtrue;
  while (*txt) {
    const unsigned char c = (unsigned char)*txt;
    // A word is measured where it begins (its colour codes included): one
    // that fits on a line is moved to the next line whole, a longer one
    // fills the line and goes on on the next.
    if (c > ' ' && wordStart) {
      int l = Con_WordLength(txt);
      // With 78 cells and x at 75, a word of 5 gives 80 and moves to the next line. A word that
      // would end exactly in the last column moves too, since the test is >=.
      if (l < con.linewidth && con.x + l >= con.linewidth) Con_Linefeed(skipnotify);
      wordStart = brfalse;
    } else if (c <= ' ') {
      wordStart = brtrue;
      // x can stand at linewidth here only after Con_CheckResize has narrowed the line.
      if (con.x >= con.linewidth) Con_Linefeed(skipnotify);
    }
    if (Br_IsColorString(txt)) {
      // A colour code changes the ink of the following cells and takes none itself; '*' goes back
      // to the default ink.
      color = txt[1] == '*' ? CON_DEFAULT_INK : Br_ColorIndex(txt[1]);
      txt += 2;
      continue;
    }
    if (c == '\n') {
      Con_Linefeed(skipnotify);
      txt++;
      continue;
    }
    if (c == '\r') {
      // Going back to column 0 clears nothing: what follows overwrites the line cell by cell, and
      // a longer old tail stays.
      con.x = 0;
      txt++;
      continue;
    }
    if (c == BR_COLOR_ESCAPE && txt[1] == BR_COLOR_ESCAPE) txt++;  // a doubled caret stores one
    // A long word never writes past its row, whatever the width was when the line began.
    if (con.x >= con.linewidth) Con_Linefeed(skipnotify);
    const int w = Br_UTF8Width(txt);
    Con_Row(con.current)[con.x] = CON_CELL(Br_UTF8CodePoint(txt), color);
    // Feeding as soon as the row is full keeps x below linewidth for the next character.
    if (++con.x >= con.linewidth) Con_Linefeed(skipnotify);
    // Moves on by at least one byte, so a width of 0 cannot keep the loop on the same spot.
    txt += w > 0 ? w : 1;
  }

  if (con.current >= 0) {
    // After text that ended in a newline the finished line is current - 1. Con_Mod is used because
    // that can be -1 when current is 0. The other branch stamps the line still open, so text
    // without a newline shows at once.
    if (skipnotify) con.times[Con_Mod(con.current - 1, CON_NUM_TIMES)] = 0;
    else con.times[con.current & (CON_NUM_TIMES - 1)] = cls.realtime;
  }
}

// ---- lines as text

void Con_LineToUTF8(int line, brboolean withColors, char *out, int size) {
  // The line must still be in the ring, and size must be at least 1 for the ending 0.
  const conChar_t *row = Con_Row(line);
  int o = 0, ink = CON_DEFAULT_INK;
  out[0] = 0;
  for (int i = 0; i < con.linewidth && CON_CELL_CHAR(row[i]); i++) {
    char code[3] = {0};
    if (withColors && CON_CELL_INK(row[i]) != ink) {
      ink = CON_CELL_INK(row[i]);
      code[0] = BR_COLOR_ESCAPE;
      // One digit is written, so the ink has to be 0 to 9 for the code to read back as the same
      // colour.
      code[1] = (char)('0' + ink);
    }
    const char *utf = Br_UTF8Encode((unsigned long)CON_CELL_CHAR(row[i]));
    int need = (int)strlen(code) + (int)strlen(utf);
    // A character goes in together with its colour code or not at all, so a full buffer never ends
    // in half a UTF-8 sequence or a lone code.
    if (o + need > size - 1) break;
    memcpy(out + o, code, strlen(code));
    o += (int)strlen(code);
    memcpy(out + o, utf, strlen(utf));
    o += (int)strlen(utf);
  }
  out[o] = 0;
}

// Looks at the first cell only, which is enough because readers stop at the first 0; a line
// starting with a space counts as not empty.
static brboolean Con_LineEmpty(int line) { return CON_CELL_CHAR(Con_Row(line)[0]) ? brfalse : brtrue; }

// ---- commands

static void Con_Clear_f(void) {
  for (int i = 0; i < CON_TEXTSIZE; i++) con.text[i] = CON_EMPTY_CELL;
  // current is left alone: line numbers run on after a clear, and only the view returns to the
  // bottom.
  con.display = con.current;
}

// The file is opened before anything is announced: a failure is never
// reported as a dump. The announcement itself ends up in the dump.
static void Con_Dump_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("usage: condump <filename>\n"));
    return;
  }
  char name[MAX_BRPATH];
  Br_strncpyz(name, Cmd_Argv(1), sizeof(name));
  fileHandle_t f = FS_FOpenFileWrite(name);
  if (!f) {
    Com_Printf("%s", Trans_Gettext("ERROR: couldn't open.\n"));
    return;
  }
  Com_Printf(Trans_Gettext("Dumped console text to %s.\n"), name);
  // The oldest line still in the ring. The empty ones before the first text are skipped; empty
  // lines further on are written.
  int l = con.current - con.totallines + 1;
  while (l <= con.current && Con_LineEmpty(l)) l++;
  char line[CON_LINE_BUFFER];
  for (; l <= con.current; l++) {
    // One byte is held back for the line end: the text takes at most 6146 bytes of the 6148, then
    // come the newline and the 0.
    Con_LineToUTF8(l, brfalse, line, (int)sizeof(line) - 1);
    Br_strcat(line, sizeof(line), "\n");
    FS_Write(line, (int)strlen(line), f);
  }
  FS_FCloseFile(f);
}

static void Con_Search_f(void) {
  const int c = Cmd_Argc();
  if (c < 2) {
    Com_Printf(Trans_Gettext("usage: %s <string1> <string2> <…>\n"), Cmd_Argv(0));
    return;
  }
  // Both commands share this handler and differ only in the name they were called by; any name but
  // searchDown searches upwards.
  const int d = !Br_stricmp(Cmd_Argv(0), "searchDown") ? 1 : -1;
  char line[CON_LINE_BUFFER];
  for (int l = con.display + d - 1; l <= con.current && con.current - l < con.totallines; l += d) {
    Con_LineToUTF8(l, brfalse, line, (int)sizeof(line) - 1);
    Br_strcat(line, sizeof(line), "\n");
    for (int i = 1; i < c; i++) {
      // One matching string is enough; the strings are alternatives.
      if (Br_stristr(line, Cmd_Argv(i))) {
        // One line below the hit, because Con_DrawSolidConsole starts at display - 1 while the
        // open line is empty, which puts the hit in the bottom row.
        con.display = l + 1 < con.current ? l + 1 : con.current;
        return;
      }
    }
  }
}

// Prints a long text in pieces that fit one print, split after line ends.
static void Con_PrintLong(const char *text) {
  char piece[MAXPRINTMSG];
  while (*text) {
    int n = (int)strlen(text);
    if (n > MAXPRINTMSG - 1) {
      n = MAXPRINTMSG - 1;
      // Searches back for the last line end that fits and keeps it in this piece. Without one the
      // text is cut at full length, so n stays above 0 and the loop always advances.
      for (int i = n; i > 0; i--)
        if (text[i - 1] == '\n') {
          n = i;
          break;
        }
    }
    memcpy(piece, text, (size_t)n);
    piece[n] = 0;
    // Passed through "%s", since a percent sign in the console text would otherwise be read as a
    // format.
    Com_Printf("%s", piece);
    text += n;
  }
}

// Collects all matches first and prints them afterwards. Printing inside the loop would move
// con.current, reuse rows not yet searched and let the command find its own output.
static void Con_Grep_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("usage: grep <string>\n"));
    return;
  }
  // Kept between calls: a print that ends in an error cannot leak it.
  static char *result;
  static int capacity;
  int used = 0;
  char word[MAX_STRING_CHARS];
  Br_strncpyz(word, Cmd_Argv(1), sizeof(word));

  int l = con.current - con.totallines + 1;
  while (l <= con.current && Con_LineEmpty(l)) l++;
  char plain[CON_LINE_BUFFER], colored[CON_LINE_BUFFER];
  for (; l <= con.current; l++) {
    // The search runs on the text without colour codes, so a code in the middle of a word does not
    // hide a match; the coloured form is only for printing.
    Con_LineToUTF8(l, brfalse, plain, (int)sizeof(plain));
    if (!Br_stristr(plain, word)) continue;
    Con_LineToUTF8(l, brtrue, colored, (int)sizeof(colored) - 1);
    Br_strcat(colored, sizeof(colored), "\n");
    const int len = (int)strlen(colored);
    if (used + len + 1 > capacity) {
      // Rounds up to a whole step above the need: 16000 bytes used and a line of 500 need 16501,
      // which gives 32768.
      int grown = ((used + len + 1) / CON_GREP_STEP + 1) * CON_GREP_STEP;
      char *bigger = (char *)Z_Malloc(grown);
      if (result) {
        memcpy(bigger, result, (size_t)used);
        Z_Free(result);
      }
      result = bigger;
      capacity = grown;
    }
    // The ending 0 is copied too, so result is a complete string after every line; the next line
    // overwrites it.
    memcpy(result + used, colored, (size_t)len + 1);
    used += len;
  }
  // used decides, not result: the buffer may still hold the matches of an earlier call.
  if (used) Con_PrintLong(result);
}

// ---- opening and closing

void Con_ToggleConsole_f(void) {
  con.acLength = 0;
  // With con_restricted set, Ctrl and Shift must both be held. Con_OpenConsole_f comes through
  // here and is held to the same rule.
  if (Con_Integer(con_restricted, 0) && !(keys[K_CTRL].down && keys[K_SHIFT].down)) return;
  if (Con_Integer(con_autoclear, 1)) Field_Clear(&g_consoleField);
  g_consoleField.widthInChars = g_console_field_width;
  Con_ClearNotify();
  // Flips only the console's own bit. Con_RunConsole sees it on its next run and starts the slide.
  cls.keyCatchers ^= KCATCH_CONSOLE;
}

void Con_OpenConsole_f(void) {
  if (!(cls.keyCatchers & KCATCH_CONSOLE)) Con_ToggleConsole_f();
}

// Unlike the toggle this shuts the console at once, with both fractions at 0 and no slide, and
// does not ask con_restricted.
void Con_Close(void) {
  if (!com_cl_running || !com_cl_running->integer) return;
  Field_Clear(&g_consoleField);
  cls.keyCatchers &= ~KCATCH_CONSOLE;
  Con_ClearNotify();
  con.finalFrac = 0;
  con.displayFrac = 0;
}

const char *Con_GetText(int console) { return nullptr; }

// ---- scrolling

void Con_PageUp(void) {
  con.display -= 2;
  if (con.current - con.display >= con.totallines) con.display = con.current - con.totallines + 1;
}

void Con_PageDown(void) {
  con.display += 2;
  // Reaching current also makes the view follow new output again, through the comparison in
  // Con_Linefeed.
  if (con.display > con.current) con.display = con.current;
}

void Con_Top(void) {
  con.display = con.totallines;
  if (con.current - con.totallines >= con.totallines) con.display = con.current - con.totallines + 1;
  if (con.display > con.current) con.display = con.current;
}

void Con_Bottom(void) { con.display = con.current; }

// ---- the slide

void Con_RunConsole(void) {
  if (cls.keyCatchers & KCATCH_CONSOLE) {
    if (Con_OldStyle()) {
      float f = Con_Value(scr_conHeight, 50) * 0.01f;
      con.finalFrac = f > CON_OLD_MIN_FRAC ? f : CON_OLD_MIN_FRAC;
    } else {
      // The framed style has a fixed target of 0.5, because its opacity is computed as 2 *
      // fraction and so reaches 1 there.
      con.finalFrac = CON_FRAMED_FRAC;
    }
  } else {
    con.finalFrac = 0;
  }
  // A frame of 16 ms at speed 3 moves the panel by 0.048 of the screen. Both branches stop exactly
  // on the target; Con_DrawConsole relies on a closed console having a displayFrac of exactly 0.
  const float step = cls.realFrametime * Con_Value(scr_conspeed, 3) * 0.001f;
  if (con.finalFrac < con.displayFrac) {
    con.displayFrac -= step;
    if (con.finalFrac > con.displayFrac) con.displayFrac = con.finalFrac;
  } else if (con.finalFrac > con.displayFrac) {
    con.displayFrac += step;
    if (con.finalFrac < con.displayFrac) con.displayFrac = con.finalFrac;
  }
}

// ---- drawing

static void Con_SetColor(float r, float g, float b, float a) {
  const float c[4] = {r, g, b, a};
  if (re.SetColor) re.SetColor(c);
}

// A text in the console font, character by character, from x.
static void Con_DrawText(float x, float y, const char *s) {
  while (*s) {
    SCR_DrawConsoleFontChar(x, y, s);
    // Each character moves x by its own width, so the font need not be monospaced.
    x += SCR_ConsoleFontCharWidth(s);
    s += Br_UTF8Width(s);
  }
}

static void Con_StripColors(const char *in, char *out, int size) {
  int o = 0;
  while (*in && o < size - 1) {
    if (Br_IsColorString(in)) {
      in += 2;
      continue;
    }
    out[o++] = *in++;
  }
  out[o] = 0;
}

static void Con_DrawInput(void) {
  // While disconnected the panel fills the screen, so the input line is drawn even without the
  // console key catcher.
  if (cls.state != CA_DISCONNECTED && !(cls.keyCatchers & KCATCH_CONSOLE)) return;
  const float H = SCR_ConsoleFontCharHeight();
  brtime_t t;
  Com_RealTime(&t);
  char prompt[MAX_STRING_CHARS];
  // The colon shows on odd seconds and a space on even ones, which makes the clock blink.
  Com_sprintf(prompt, sizeof(prompt), "^0[^3%02d%c%02d^0]^7 %s", t.tm_hour, (t.tm_sec & 1) ? ':' : ' ', t.tm_min,
              cl_consolePrompt ? cl_consolePrompt->string : "");
  const int y = (int)(con.vislines + 2 - 2 * H) + 10;
  const int x = (int)(Con_XOffset() + con.xadjust);
  const float alpha = Con_OldStyle() ? 1.0f : 2 * con.displayFrac;
  const float white[4] = {1, 1, 1, alpha};
  SCR_DrawSmallStringExt(x, y, prompt, white, brfalse, brfalse);
  char visible[MAX_STRING_CHARS];
  // The prompt is measured without its colour codes; counting them would push the input field too
  // far to the right.
  Con_StripColors(prompt, visible, sizeof(visible));
  const int w = (int)SCR_ConsoleFontStringWidth(visible, Br_UTF8Strlen(visible));
  Field_Draw(&g_consoleField, x + w, y, brtrue, brtrue, alpha);
}

static void Con_DrawSolidConsole(float frac) {
  const float H = SCR_ConsoleFontCharHeight();
  const int h = (int)H;
  const brboolean old = Con_OldStyle();
  const float vw = (float)cls.glconfig.vidWidth;
  int lines = (int)(cls.glconfig.vidHeight * frac);
  if (old) {
    if (lines > cls.glconfig.vidHeight) lines = cls.glconfig.vidHeight;
    if (lines <= 0) return;
    con.xadjust = 0;
  } else {
    con.xadjust = CON_FRAME_MARGIN;
  }
  // xadjust is set again just before this conversion to pixels, so the scale is not applied twice
  // over successive frames.
  SCR_AdjustFrom640(&con.xadjust, nullptr, nullptr, nullptr);
  con.vislines = (int)(lines + h / 1.3);

  const float bg[4] = {Con_Value(scr_conColorRed, 0), Con_Value(scr_conColorGreen, 0.23f),
                       Con_Value(scr_conColorBlue, 0.3f), Con_Value(scr_conColorAlpha, 0.5f)};
  const float bar[4] = {Con_Value(scr_conBarColorRed, 1), Con_Value(scr_conBarColorGreen, 1),
                        Con_Value(scr_conBarColorBlue, 1), Con_Value(scr_conBarColorAlpha, 0.3f)};
  int bannerY;
  if (old) {
    // The rectangles are given in virtual screen units and the text in pixels, which is why the
    // same fraction is applied to SCREEN_HEIGHT here and to vidHeight above.
    int y = (int)(frac * SCREEN_HEIGHT);
    if (y > 0) {
      if (Con_Integer(scr_conUseShader, 0)) SCR_DrawPic(0, 0, SCREEN_WIDTH, (float)y, cls.consoleShader);
      else SCR_FillRect(0, 0, SCREEN_WIDTH, (float)y, bg);
    } else {
      y = 0;
    }
    SCR_FillRect(0, (float)y, SCREEN_WIDTH, Con_Value(scr_conBarSize, 2), bar);
    bannerY = h + 5;
  } else {
    const float fh = Con_Value(scr_conHeight, 50) * CON_FRAME_HEIGHT_SCALE;
    // The frame does not slide, it fades in: at a fraction of 0.25 the default alpha 0.5 becomes
    // 0.25, at 0.5 it is the full 0.5. The text still moves, since vislines follows the fraction.
    float fill[4] = {bg[0], bg[1], bg[2], bg[3] * 2 * frac};
    SCR_FillRect(10, 10, 620, fh, fill);
    float border[4] = {bar[0], bar[1], bar[2], bar[3] * 2 * frac};
    SCR_FillRect(10, 10, 620, 1, border);
    // One unit wider than the top line, to fill the corner where the right border at 630 ends.
    SCR_FillRect(10, 10 + fh, 621, 1, border);
    SCR_FillRect(10, 10, 1, fh, border);
    SCR_FillRect(630, 10, 1, fh, border);
    bannerY = (int)(h + 10 * (cls.glconfig.vidHeight / (float)SCREEN_HEIGHT) + 5);
  }

  Con_SetColor(1, 1, 1, old ? 0.75f : 0.75f * frac);
  const float inset = old ? 0.0f : (float)CON_FRAME_INSET;
  const char *banner[2] = {CON_BANNER_1, CON_BANNER_2};
  for (int i = 0; i < 2; i++) {
    float w = SCR_ConsoleFontStringWidth(banner[i], (int)strlen(banner[i]));
    Con_DrawText(vw - (w + Con_XOffset()) - inset, (float)(bannerY + i * h), banner[i]);
  }

  Con_DrawInput();

  // Three character heights are kept free for the input line and its margin. With H 16 and
  // vislines 252 that leaves 12 rows, 13 in the old style.
  int rows = (int)(con.vislines / H - 3) + (old ? 1 : 0);
  int y = (int)(con.vislines + 10 - 3 * H);
  const float alpha = old ? 1.0f : 2 * frac;

  if (con.display != con.current) {
    Con_SetColor(1, 0, 0, alpha);
    const int caretWidth = (int)SCR_ConsoleFontCharWidth("^");
    const int last = old ? con.linewidth : con.linewidth - 4;
    // Red carets across the bottom row show that newer output lies below; they cost one row of
    // text.
    for (int x = 0; x < last; x += 4) SCR_DrawConsoleFontChar(con.xadjust + (x + 1) * caretWidth, (float)y, "^");
    y -= h;
    rows--;
  }

  int row = con.display;
  // After a newline the current line is still empty, so drawing starts one line higher and wastes
  // no row.
  if (con.x == 0) row--;
  // No ink has this value, so the first cell drawn always sets its colour; later ones do so only
  // on a change.
  int currentInk = -1;
  for (int i = 0; i < rows; i++, y -= h, row--) {
    if (row < 0) break;
    // Rows this far back have been reused by newer lines and would show their text twice.
    if (con.current - row >= con.totallines) continue;
    const conChar_t *cells = Con_Row(row);
    float x = Con_XOffset() + con.xadjust;
    for (int j = 0; j < con.linewidth && CON_CELL_CHAR(cells[j]); j++) {
      const int ink = CON_CELL_INK(cells[j]);
      if (ink != currentInk) {
        currentInk = ink;
        // The mask stands in for a modulo and is right only while BR_COLOR_COUNT is a power of
        // two.
        const float *c = g_color_table[ink & (BR_COLOR_COUNT - 1)];
        Con_SetColor(c[0], c[1], c[2], alpha);
      }
      SCR_DrawConsoleFontUnichar(x, (float)y, CON_CELL_CHAR(cells[j]));
      x += SCR_ConsoleFontUnicharWidth(CON_CELL_CHAR(cells[j]));
    }
  }
  if (re.SetColor) re.SetColor(nullptr);
}

static void Con_DrawNotify(void) {
  const brboolean menus = (cls.keyCatchers & (KCATCH_UI | KCATCH_CGAME)) ? brtrue : brfalse;
  const brboolean intermission = cl.snap.ps.pm_type == PM_INTERMISSION_TYPE ? brtrue : brfalse;
  int y = 0, currentInk = CON_DEFAULT_INK;
  for (int i = con.current - (CON_NUM_TIMES - 1); i <= con.current; i++) {
    if (i < 0) continue;
    const int time = con.times[i & (CON_NUM_TIMES - 1)];
    if (!time) continue;
    // With the default of 7 a line stamped at 10000 is shown until 17000.
    if (cls.realtime - time > Con_Value(con_notifytime, 7) * 1000) continue;
    if (menus && !intermission) continue;
    const conChar_t *cells = Con_Row(i);
    for (int c = 0; c < con.linewidth && CON_CELL_CHAR(cells[c]); c++) {
      // A space is skipped without shifting the rest, because x is computed from the column.
      if (CON_CELL_CHAR(cells[c]) == ' ') continue;
      const int ink = CON_CELL_INK(cells[c]);
      if (ink != currentInk) {
        currentInk = ink;
        if (re.SetColor) re.SetColor(g_color_table[ink & (BR_COLOR_COUNT - 1)]);
      }
      SCR_DrawSmallUnichar((int)(Con_XOffset() + con.xadjust + SMALLCHAR_WIDTH * (c + 1)), y,
                           CON_CELL_CHAR(cells[c]));
    }
    // Only lines that are shown move y, so the remaining ones close up towards the top.
    y += CON_NOTIFY_SPACING;
  }
  if (re.SetColor) re.SetColor(nullptr);
  if (!menus && (cls.keyCatchers & KCATCH_MESSAGE)) Field_BigDraw(&chatField, 0, 232, brtrue, brtrue);
}

void Con_DrawConsole(void) {
  // Has to come first: the drawing below reads linewidth and the rows as laid out for the present
  // video mode.
  Con_CheckResize();
  if (cls.state == CA_DISCONNECTED && !(cls.keyCatchers & (KCATCH_UI | KCATCH_CGAME))) {
    Con_DrawSolidConsole(1.0f);
    return;
  }
  // The panel is drawn while it slides shut as well; notify lines return only once it is fully
  // closed.
  if (con.displayFrac) {
    Con_DrawSolidConsole(con.displayFrac);
  } else if (cls.state == CA_ACTIVE && Cvar_VariableIntegerValue("con_drawnotify")) {
    Con_DrawNotify();
  }
}

// ---- start-up

void Con_Init(void) {
  for (const auto &s : conSettings) {
    cvar_t *v = Cvar_Get(s.name, s.value, s.flags);
    if (s.var) *s.var = v;
  }
  Field_Clear(&g_consoleField);
  g_consoleField.widthInChars = g_console_field_width;
  Cmd_AddCommand("toggleConsole", Con_ToggleConsole_f);
  Cmd_AddCommand("clear", Con_Clear_f);
  Cmd_AddCommand("condump", Con_Dump_f);
  Cmd_AddCommand("search", Con_Search_f);
  Cmd_AddCommand("searchDown", Con_Search_f);
  Cmd_AddCommand("grep", Con_Grep_f);
}
