// br_string.h: bounded copying and appending, formatting into sized buffers
// and the va ring, ASCII-only comparisons and character classes, number
// parsing, the string hash, quoting and separator skipping.
// Sizes are buffer sizes in bytes, terminator included; every bounded copy
// terminates. Not re-entrant: va and the quoting buffers are shared state.
#pragma once

#include "br_types.h"

#define BR_VA_RING_SIZE 32000  // va's work buffer and ring
#define BR_REPLACE_WORK 32000  // Br_strreplace's working copy

// ---- copying, appending, formatting
void Br_strncpyz(char *dest, const char *src, int destsize);
void Br_strncpyz2(char *dst, const char *src, int dstSize);
void Br_strcat(char *dest, int size, const char *src);
brboolean Br_strreplace(char *dest, int destsize, const char *find, const char *replace);
int Com_sprintf(char *dest, int size, const char *fmt, ...) BR_PRINTF(3, 4);
char *va(const char *format, ...) BR_PRINTF(1, 2);

// ---- comparisons (bytes compared as signed values)
int Br_strncmp(const char *s1, const char *s2, int n);
int Br_stricmpn(const char *s1, const char *s2, int n);
int Br_strnicmp(const char *string1, const char *string2, int n);
int Br_strncasecmp(const char *s1, const char *s2, int n);
int Br_strcasecmp(const char *s1, const char *s2);
int Br_stricmp(const char *s1, const char *s2);

// ---- case, classes, search
char *Br_strlwr(char *s1);
char *Br_strupr(char *s1);
int Br_isprint(int c);
int Br_islower(int c);
int Br_isupper(int c);
int Br_isalpha(int c);
int Br_isnumeric(int c);
int Br_isalphanumeric(int c);
int Br_isforfilename(int c);
char *Br_strrchr(const char *string, int c);
const char *Br_stristr(const char *s, const char *find);
int Br_CountChar(const char *string, char tocount);

// ---- numbers and hashing
brboolean Br_strtoi(const char *s, int *outNum);
brboolean Br_strtol(const char *s, long *outNum);
int Com_HexStrToInt(const char *str);
int Com_HashKey(const char *string, int maxlen);

// ---- quoting and skipping
const char *Com_QuoteStr(const char *str);
const char *Com_UnquoteStr(const char *str);
void Br_ParseNewlines(char *dest, const char *src, int destsize);
char *Com_SkipTokens(char *s, int numTokens, const char *sep);
char *Com_SkipCharset(char *s, const char *sep);
