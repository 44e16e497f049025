// field.cpp: the edited input line of every console, Tab completion of
// commands, variables and arguments, and the console history ring with its
// file "conhistory" in the home path.
// Owns the completion state (alive during one completion only) and the ring.
// Knows nothing of keys or drawing: the consoles call in here. Main thread only.
#include "brcommon.h"

// ---- limits

#define MAX_MATCH 1024  // the longest common beginning of the matches, terminator included

// ---- completion state

static field_t *completionField;
static const char *completionPrompt = "";
static const char *completionString = "";
static char shortestMatch[MAX_MATCH];
static int matchCount;

// ---- history state

static char history[COMMAND_HISTORY][MAX_EDIT_LINE];
static int hist_next;     // counter of the slot the next line uses
static int hist_current;  // counter of the slot shown while browsing

// ---- the field

void Field_Clear(field_t *edit) {
  memset(edit->buffer, 0, sizeof(edit->buffer));
  edit->cursor = 0;
  edit->scroll = 0;
}

void Field_Set(field_t *edit, const char *content) {
  memset(edit->buffer, 0, sizeof(edit->buffer));
  Br_strncpyz(edit->buffer, content, sizeof(edit->buffer));
  edit->cursor = Br_UTF8Strlen(edit->buffer);
  edit->scroll = edit->cursor < edit->widthInChars ? 0 : edit->cursor - edit->widthInChars + 1;
}

// Byte offset of character number `chars`, never past the end of the text.
static int CharsToOffset(const field_t *edit, int chars) {
  int off = 0;
  for (int i = 0; i < chars && edit->buffer[off]; i++) off += Br_UTF8Width(edit->buffer + off);
  return off;
}

int Field_CursorToOffset(const field_t *edit) { return CharsToOffset(edit, edit->cursor); }
int Field_ScrollToOffset(const field_t *edit) { return CharsToOffset(edit, edit->scroll); }

int Field_OffsetToCursor(const field_t *edit, int offset) {
  int n = 0;
  for (int off = 0; edit->buffer[off] && off < offset; n++) off += Br_UTF8Width(edit->buffer + off);
  return n;
}

// ---- match collection and listing

static void FindMatches(const char *s) {
  int len = (int)strlen(completionString);
  if (Br_stricmpn(s, completionString, len)) return;
  matchCount++;
  if (matchCount == 1) {
    Br_strncpyz(shortestMatch, s, sizeof(shortestMatch));
    return;
  }
  // Cut where the two differ (ASCII case folded) and at the end of s; the
  // letters keep the case of the first match.
  for (int i = 0; shortestMatch[i]; i++) {
    if (!s[i] || Br_stricmpn(shortestMatch + i, s + i, 1)) {
      shortestMatch[i] = 0;
      break;
    }
  }
}

static brboolean MatchesShortest(const char *s) {
  return Br_stricmpn(s, shortestMatch, (int)strlen(shortestMatch)) ? brfalse : brtrue;
}

static void PrintMatches(const char *s) {
  if (MatchesShortest(s)) Com_Printf("    %s\n", s);
}

static void PrintCvarMatches(const char *s) {
  if (!MatchesShortest(s)) return;
  // Password values stay hidden here as in every other listing of variables.
  const char *value = Cvar_VariableString(s);
  if (Br_stristr(s, "password") && value[0]) value = "********";
  Com_Printf(" %s = \"%s\"\n", s, value);
}

static void ResetMatches(void) {
  matchCount = 0;
  shortestMatch[0] = 0;
}

// Writes the common beginning over the word being completed; answers false
// when several matches remain (and the caller should list them).
static brboolean Field_Complete(void) {
  if (!matchCount || !completionField) return brtrue;
  char *buf = completionField->buffer;
  int offset = (int)strlen(buf) - (int)strlen(completionString);
  if (offset < 0) offset = 0;
  Br_strncpyz(buf + offset, shortestMatch, (int)sizeof(completionField->buffer) - offset);
  if (matchCount == 1) Br_strcat(buf, (int)sizeof(completionField->buffer), " ");
  completionField->cursor = Br_UTF8Strlen(buf);
  if (matchCount == 1) return brtrue;
  Com_Printf("%s^7%s\n", completionPrompt, buf);
  return brfalse;
}

// ---- completion of a command line

void Field_AutoComplete(field_t *field, const char *prompt) {
  completionField = field;
  completionPrompt = prompt ? prompt : "";
  Field_CompleteCommand(field->buffer, brtrue, brtrue);
}

// The first ';' of `s` that is not escaped by a backslash, or NULL.
static char *Field_FindFirstSeparator(char *s) {
  for (; *s; s++) {
    if (*s == '\\') {
      if (!s[1]) break;
      s++;
      continue;
    }
    if (*s == ';') return s;
  }
  return nullptr;
}

static const char *SkipOneSlash(const char *s) { return (*s == '/' || *s == '\\') ? s + 1 : s; }

void Field_CompleteCommand(char *cmd, brboolean doCommands, brboolean doCvars) {
  if (!completionField) return;
  for (;;) {
    cmd = Com_SkipCharset(cmd, " \"");
    Cmd_TokenizeString(cmd);
    int completionArgument = Cmd_Argc();

    size_t len = strlen(cmd);
    if (!len || cmd[len - 1] == ' ') {
      completionString = "";
      completionArgument++;
    } else {
      completionString = Cmd_Argv(completionArgument - 1);
    }

    // Lines typed at a console are commands: completion gives them the backslash.
    char *buf = completionField->buffer;
    if (buf[0] && buf[0] != '\\') {
      if (buf[0] == '/') {
        buf[0] = '\\';
      } else {
        int bl = (int)strlen(buf);
        if (bl >= MAX_EDIT_LINE - 1) return;
        memmove(buf + 1, buf, (size_t)bl + 1);
        buf[0] = '\\';
        completionField->cursor++;
      }
    }

    if (completionArgument > 1) {
      char command[MAX_TOKEN_CHARS];
      Br_strncpyz(command, SkipOneSlash(Cmd_Argv(0)), sizeof(command));
      char *sep = Field_FindFirstSeparator(cmd);
      if (sep) {
        cmd = sep + 1;
        doCommands = doCvars = brtrue;
        continue;
      }
      Cmd_CompleteArgument(command, cmd, completionArgument);
      return;
    }

    completionString = SkipOneSlash(completionString);
    ResetMatches();
    if (!completionString[0]) return;
    if (doCommands) Cmd_CommandCompletion(FindMatches);
    if (doCvars) Cvar_CommandCompletion(FindMatches);
    if (!Field_Complete()) {
      if (doCommands) Cmd_CommandCompletion(PrintMatches);
      if (doCvars) Cvar_CommandCompletion(PrintCvarMatches);
    }
    return;
  }
}

// ---- argument completers

void Field_CompleteDelay(void) {
  ResetMatches();
  Cmd_DelayCompletion(FindMatches);
  if (!Field_Complete()) Cmd_DelayCompletion(PrintMatches);
}

void Field_CompleteAlias(void) {
  ResetMatches();
  Cmd_AliasCompletion(FindMatches);
  if (!Field_Complete()) Cmd_AliasCompletion(PrintMatches);
}

void Field_CompleteFilename(const char *dir, const char *ext, brboolean stripExt) {
  ResetMatches();
  FS_FilenameCompletion(dir, ext, stripExt, FindMatches);
  if (!Field_Complete()) FS_FilenameCompletion(dir, ext, stripExt, PrintMatches);
}

void Field_CompleteKeyname(void) {
  ResetMatches();
  Key_KeynameCompletion(FindMatches);
  if (!Field_Complete()) Key_KeynameCompletion(PrintMatches);
}

void Field_CompleteCgame(int argNum) {
  ResetMatches();
  CL_CgameCompletion(FindMatches, argNum);
  if (!Field_Complete()) CL_CgameCompletion(PrintMatches, argNum);
}

// ---- history

static int Slot(int counter) { return ((counter % COMMAND_HISTORY) + COMMAND_HISTORY) % COMMAND_HISTORY; }

static brboolean SameLine(const char *a, const char *b) {
  // "/cmd" and "\cmd" are one command.
  if ((a[0] == '/' || a[0] == '\\') && (b[0] == '/' || b[0] == '\\')) return strcmp(a + 1, b + 1) ? brfalse : brtrue;
  return strcmp(a, b) ? brfalse : brtrue;
}

static void Hist_Save(void) {
  fileHandle_t f = FS_SV_FOpenFileWrite(HISTORY_FILE);
  if (!f) {
    Com_Printf(Trans_Gettext("Couldn't write %s.\n"), HISTORY_FILE);
    return;
  }
  // The slot of hist_next itself, the oldest once the ring is full, is left out.
  for (int i = hist_next + 1; i < hist_next + COMMAND_HISTORY; i++) {
    const char *line = history[Slot(i)];
    if (!line[0]) continue;
    FS_Write(line, (int)strlen(line), f);
    FS_Write("\n", 1, f);
  }
  FS_FCloseFile(f);
}

void Hist_Add(const char *line) {
  char entry[MAX_EDIT_LINE];
  Br_strncpyz(entry, line, sizeof(entry));
  if (entry[0] && strcmp(entry, "/") && strcmp(entry, "\\") &&
      !SameLine(entry, history[Slot(hist_next - 1)])) {
    memcpy(history[Slot(hist_next)], entry, sizeof(entry));
    hist_next++;
    Hist_Save();
  }
  hist_current = hist_next;
}

const char *Hist_Prev(void) {
  int s = Slot(hist_current - 1);
  if (s != Slot(hist_next) && history[s][0]) {
    hist_current--;
    return history[s];
  }
  return history[Slot(hist_current)];
}

const char *Hist_Next(void) {
  if (Slot(hist_current) == Slot(hist_next)) return nullptr;
  hist_current++;
  if (Slot(hist_current) == Slot(hist_next)) return nullptr;
  return history[Slot(hist_current)];
}

void Hist_Clear(void) {
  memset(history, 0, sizeof(history));
  hist_next = hist_current = 0;
}

void Hist_Load(void) {
  fileHandle_t f;
  FS_SV_FOpenFileRead(HISTORY_FILE, &f);
  if (!f) {
    Com_Printf(Trans_Gettext("Couldn't read %s.\n"), HISTORY_FILE);
    return;
  }
  static char buffer[HISTORY_FILE_MAX];
  memset(buffer, 0, sizeof(buffer));
  Hist_Clear();
  FS_Read(buffer, (int)sizeof(buffer) - 1, f);
  FS_FCloseFile(f);

  int lines = 0;
  for (const char *p = buffer; *p && lines < COMMAND_HISTORY; lines++) {
    const char *end = strchr(p, '\n');
    size_t len = end ? (size_t)(end - p) : strlen(p);
    size_t keep = len < MAX_EDIT_LINE - 1 ? len : MAX_EDIT_LINE - 1;
    memcpy(history[lines], p, keep);
    history[lines][keep] = 0;
    if (!end) {
      lines++;
      break;
    }
    p = end + 1;
  }
  hist_next = hist_current = lines;
}
