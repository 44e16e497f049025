// field.h: the edited input line shared by every console (in-game console,
// chat, terminal and curses consoles), its Tab completion, and the console
// history ring with its file "conhistory" in the home path.
// Main thread only: the completion state and the ring are global.
#pragma once

#include "br_types.h"

// ---- limits
#define MAX_EDIT_LINE 256      // a field's buffer: at most 255 bytes of text
#define COMMAND_HISTORY 64     // lines kept by the history ring
#define HISTORY_FILE "conhistory"
#define HISTORY_FILE_MAX 16384 // bytes of the history file read at start-up, terminator included

// ---- types
typedef struct {
  int cursor;        // in characters, not bytes
  int scroll;        // first visible character
  int widthInChars;  // visible characters
  char buffer[MAX_EDIT_LINE];
} field_t;

// ---- the field
void Field_Clear(field_t *edit);
// Replaces the text (at most 255 bytes), cursor after its end, scrolled so the cursor shows.
void Field_Set(field_t *edit, const char *content);
int Field_CursorToOffset(const field_t *edit);
int Field_ScrollToOffset(const field_t *edit);
// How many characters begin before byte `offset`.
int Field_OffsetToCursor(const field_t *edit, int offset);

// ---- completion
// Completes the command line in `field`; `prompt` is printed before the line when matches are listed.
void Field_AutoComplete(field_t *field, const char *prompt);
// Completes the command whose text starts at `cmd` inside the field being completed.
void Field_CompleteCommand(char *cmd, brboolean doCommands, brboolean doCvars);
// Argument completers: each completes the word at the end of the field from one list.
void Field_CompleteDelay(void);
void Field_CompleteAlias(void);
void Field_CompleteFilename(const char *dir, const char *ext, brboolean stripExt);
void Field_CompleteKeyname(void);
void Field_CompleteCgame(int argNum);

// ---- history
void Hist_Add(const char *line);
// One line older; at the oldest entry the same one again.
const char *Hist_Prev(void);
// One line newer; NULL when back on the new, empty line.
const char *Hist_Next(void);
void Hist_Load(void);
void Hist_Clear(void);  // forgets every entry, in memory only (tests, start-up)

// ---- the lists the argument completers walk (owned by their subsystems;
// the file names' FS_FilenameCompletion is in files.h)
void Cmd_DelayCompletion(void (*callback)(const char *s));
void Cmd_AliasCompletion(void (*callback)(const char *s));
void Key_KeynameCompletion(void (*callback)(const char *s));
void CL_CgameCompletion(void (*callback)(const char *s), int argNum);
