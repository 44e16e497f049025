// cl_console.h: the in-game console (cl_console.cpp): the ring of printed
// text, its panel, notify lines and commands.
#pragma once

#include "br_types.h"

#include <stdint.h>

// ---- limits
#define CON_TEXTSIZE 65536       // cells of the whole ring
#define CON_DEFAULT_WIDTH 78     // cells a line without a video mode
#define CON_NUM_TIMES 4          // lines the notify area can show
#define CON_DEFAULT_INK 7        // white
#define CON_LINE_BUFFER 6148     // one line as UTF-8 with colour codes: 1024 cells, codes and the line end

// One cell: the code point in the low 24 bits, the ink (colour index) in the high 8.
typedef uint32_t conChar_t;
#define CON_CELL(ch, ink) ((conChar_t)(((uint32_t)(ink) << 24) | ((uint32_t)(ch) & 0xFFFFFF)))
#define CON_CELL_CHAR(c) ((int)((c) & 0xFFFFFF))
#define CON_CELL_INK(c) ((int)((c) >> 24))
#define CON_EMPTY_CELL CON_CELL(0, CON_DEFAULT_INK)

typedef struct {
  brboolean initialized;
  conChar_t text[CON_TEXTSIZE];
  int current;     // line being written; line n lives in row n mod totallines
  int x;           // column of the next character
  int display;     // bottom line shown; == current while following the output
  int linewidth;   // cells a row
  int totallines;  // rows: CON_TEXTSIZE / linewidth
  float xadjust;   // left margin in pixels
  float displayFrac;  // screen fraction covered now
  float finalFrac;    // the fraction it slides towards
  float desiredFrac;
  vec4_t color;
  int vislines;    // pixel height as last drawn
  int times[CON_NUM_TIMES];  // realtime each of the last lines was written, 0: hidden
  int acLength;    // length of the completion in progress
} console_t;

extern console_t con;

void Con_Init(void);
void Con_CheckResize(void);
void Con_RunConsole(void);
void Con_DrawConsole(void);
void Con_ToggleConsole_f(void);
void Con_OpenConsole_f(void);
void Con_Close(void);
void Con_PageUp(void);
void Con_PageDown(void);
void Con_Top(void);
void Con_Bottom(void);
void Con_ClearNotify(void);
void Con_SetFieldWidth(int width);
const char *Con_GetText(int console);  // the renderer's import: no text
// Line `line` of the ring as UTF-8, optionally with a colour code before every
// change of ink (starting from white); the result always ends in 0.
void Con_LineToUTF8(int line, brboolean withColors, char *out, int size);
