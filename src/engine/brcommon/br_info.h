// br_info.h: info strings (backslash-separated key/value lines), colour
// escapes with the 32-colour table and the named colours, printable
// lengths, and UTF-8 measuring, decoding, encoding and cleaning.
// Info strings and texts arrive from peers (user info, server info, status
// answers): every function here stays inside its buffers on any input.
#pragma once

#include "br_types.h"

// ---- info strings
// Normal info strings are shorter than MAX_INFO_STRING bytes, big ones
// shorter than BIG_INFO_STRING. Keys compare without regard to ASCII case.

// The value of key, or "". The result lives in one of two 8192-byte buffers
// used in turn: the two most recent results stay valid together.
char *Info_ValueForKey(const char *s, const char *key);
// Copies the next pair and advances *head. key must hold BIG_INFO_KEY bytes
// and value BIG_INFO_VALUE bytes; longer keys and values are cut to fit.
void Info_NextPair(const char **head, char *key, char *value);
void Info_RemoveKey(char *s, const char *key);
void Info_RemoveKey_Big(char *s, const char *key);
// Replaces key's pair by one at the end (an empty or null value removes it).
// s must be a MAX_INFO_STRING (_Big: BIG_INFO_STRING) byte buffer.
void Info_SetValueForKey(char *s, const char *key, const char *value);
void Info_SetValueForKey_Big(char *s, const char *key, const char *value);
// brfalse when s holds a double quote or a semicolon.
brboolean Info_Validate(const char *s);
// Reads an info file ("{ key value ... }" blocks) into up to max entries;
// returns how many blocks were read.
int Com_ParseInfos(char *buf, int max, char infos[][MAX_INFO_STRING]);

// ---- colour escapes
#define BR_COLOR_ESCAPE '^'
#define BR_COLOR_COUNT 32

// A caret followed by '*' or by '0'..'o' other than a second caret.
static inline brboolean Br_IsColorString(const char *p) {
  return (p && p[0] == BR_COLOR_ESCAPE && p[1] != BR_COLOR_ESCAPE &&
          (p[1] == '*' || (p[1] >= '0' && p[1] <= 'o')))
             ? brtrue
             : brfalse;
}
// The table entry of escape byte c: bytes from 'P' upward wrap around.
static inline int Br_ColorIndex(int c) { return (c - '0') & (BR_COLOR_COUNT - 1); }

extern vec4_t g_color_table[BR_COLOR_COUNT];

extern vec4_t colorBlack, colorRed, colorGreen, colorBlue, colorYellow, colorOrange,
    colorMagenta, colorCyan, colorWhite, colorLtGrey, colorMdGrey, colorDkGrey, colorMdRed,
    colorMdGreen, colorDkGreen, colorMdCyan, colorMdYellow, colorMdOrange, colorMdBlue;
extern vec4_t clrBrown, clrBrownDk, clrBrownLine, clrBrownLineFull, clrBrownText,
    clrBrownTextLt, clrBrownTextLt2, clrBrownTextDk, clrBrownTextDk2;

// ---- printable length and cleaning
int Br_PrintStrlen(const char *string);
int Br_UTF8PrintStrlen(const char *str);
// Removes colour escapes and every byte outside 32..126, in place.
char *Br_CleanStr(char *string);

// ---- UTF-8
int Br_UTF8Width(const char *str);
int Br_UTF8WidthCP(int ch);
brboolean Br_UTF8ContByte(char c);
int Br_UTF8Strlen(const char *str);
// A sequence cut short by the terminator decodes as 0.
unsigned long Br_UTF8CodePoint(const char *str);
// Two 5-byte result buffers used in turn; "" above 0x10FFFF.
char *Br_UTF8Encode(unsigned long codepoint);
int Br_UTF8Store(const char *s);
char *Br_UTF8Unstore(int e);
// A copy of str without bytes that form no acceptable character, in a heap
// buffer that the next call replaces.
const char *Com_ClearForeignCharacters(const char *str);
