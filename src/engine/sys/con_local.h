// con_local.h: what the plain terminal console and the curses console share:
// the plain console's entry points that the curses console falls back to,
// and the colour tables both map colour escapes through.
// Main thread only.
#pragma once

#include "br_types.h"

// ---- limits
#define CON_LOG_SIZE 32768  // the log ring; one byte always stays free
#define CON_TEXT_SIZE 4096  // characters collected before a write to the terminal
#define CON_PROMPT "]"      // the plain console's prompt

// ---- colour maps
// One entry of the 16-colour map: a colour pair from 1 to 8 and its attribute.
typedef enum { CA_NONE, CA_BOLD, CA_DIM } conAttr_t;
typedef struct {
  int pair;
  conAttr_t attr;
} conColour_t;
extern const conColour_t colour16map[2][32];
extern const int colourmap[41];  // terminal colour by pair number; pair 0 is the default
extern const int br3ToAnsi[8];   // ANSI colour number by colour index 0 to 7

// Which curses colour a colour index shows in: pair and attribute for the
// setting's value `ansi` on a terminal with `colours` colours; pair 0 with no
// attribute means plain text.
conColour_t CON_ColourFor(int index, int ansi, int colours);
// The ANSI colour number of a colour index, the indexes above 7 through the 16-colour map.
int CON_AnsiColour(int index);

// ---- the plain console
void CON_Init_tty(void);
void CON_Shutdown_tty(void);
void CON_Print_tty(const char *text);
char *CON_Input_tty(void);
void CON_Hide(void);
void CON_Show(void);
void CON_SigCont(int signum);
int CON_LogSize(void);
void Sys_AnsiColorPrint(const char *text);
// Where the plain console writes its text: standard error, or the descriptor
// given here (the unit tests read standard output).
void CON_SetOutput(int fd);
