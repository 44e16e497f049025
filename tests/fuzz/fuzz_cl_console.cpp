// fuzz_cl_console.cpp: printed text as servers and modules hand it to the
// in-game console (colour codes, carets, UTF-8, line ends, long words),
// printed at console widths that change between pieces, then read back line
// by line as "condump", "grep" and "search" read it, and paged through. No
// cell is written outside the ring, every line read back is a terminated
// text within its buffer, and the view stays inside the ring.
#include "fuzz_engine.h"
#include "client/client.h"

static const size_t MAX_INPUT = 16384;
static const int MAX_RESIZES = 8;  // each one rewrites the whole ring

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  FuzzSilence();
  FuzzStartCore();
  return 0;
}

// A console width from one byte: 0 is no video mode, else that many 8-pixel cells.
static void SetWidth(uint8_t b, uint8_t style) {
  cls.glconfig.vidWidth = b * SMALLCHAR_WIDTH;
  cls.glconfig.vidHeight = 480;
  cls.useLegacyConsoleFont = brtrue;
  Cvar_Set("scr_conUseOld", (style & 1) ? "1" : "0");
}

static void CheckLines(void) {
  static char line[CON_LINE_BUFFER + 16];
  if (con.x < 0 || con.x > con.linewidth) __builtin_trap();
  if (con.linewidth * con.totallines > CON_TEXTSIZE) __builtin_trap();
  // the newest lines and the oldest the ring still holds
  const int oldest = con.current - con.totallines + 1;
  for (int l = oldest; l <= con.current; l = (l == oldest + 8 && con.current - 64 > l) ? con.current - 64 : l + 1) {
    for (int colors = 0; colors < 2; colors++) {
      memset(line, 0x55, sizeof(line));
      Con_LineToUTF8(l, colors ? brtrue : brfalse, line, CON_LINE_BUFFER);
      if (strnlen(line, CON_LINE_BUFFER) >= CON_LINE_BUFFER) __builtin_trap();
      if (line[CON_LINE_BUFFER] != 0x55) __builtin_trap();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 2 || size > MAX_INPUT) return 0;
  memset(&con, 0, sizeof(con));
  SetWidth(data[0], data[1]);
  std::string in((const char *)data + 2, size - 2);
  size_t start = 0;
  int resizes = 0;
  while (start <= in.size()) {
    size_t end = in.find('\0', start);
    if (end == std::string::npos) end = in.size();
    std::string piece = in.substr(start, end - start);
    CL_ConsolePrint(piece.c_str());
    // the byte after a piece picks the next width
    if (end + 1 < in.size() && resizes++ < MAX_RESIZES) {
      SetWidth((uint8_t)in[end + 1], (uint8_t)in[end + 1] >> 7);
      Con_CheckResize();
      start = end + 2;
    } else if (end < in.size()) {
      start = end + 1;
    } else {
      break;
    }
  }
  CheckLines();
  Con_Top();
  if (con.display > con.current) __builtin_trap();
  for (int i = 0; i < 3; i++) Con_PageUp();
  if (con.current - con.display >= con.totallines) __builtin_trap();
  Con_PageDown();
  Con_Bottom();
  if (con.display != con.current) __builtin_trap();
  return 0;
}
