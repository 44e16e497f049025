// br_parse.h: the script tokenizer shared by every text format (config and
// menu files, entity strings, material and model scripts, info files).
// It walks a caller-owned text through a caller-owned cursor, returns each
// token in one shared buffer and counts lines for messages. One text at a
// time per deliverable: the token, line count and backup are global.
#pragma once

#include "br_types.h"

// ---- parse session
void COM_BeginParseSession(const char *name);
int COM_GetCurrentParseLine(void);
void COM_SetCurrentParseLine(int line);
// The cursor and line count before the most recent parse call: restoring
// right after a call puts its token back.
void COM_BackupParseSession(char **data_p);
void COM_RestoreParseSession(char **data_p);

// ---- tokens
// Each returns the shared token buffer (MAX_TOKEN_CHARS bytes, always
// terminated); an empty token with *data_p null means the text has ended.
char *COM_Parse(char **data_p);
char *COM_ParseExt(char **data_p, brboolean allowLineBreaks);  // words and quoted strings
char *COM_Parse2(char **data_p);
char *COM_ParseExt2(char **data_p, brboolean allowLineBreaks); // numbers, names and operators too

// Raises ERR_DROP "MatchToken: %s != %s" unless the next token is match.
void COM_MatchToken(char **buf_p, const char *match);
brboolean SkipBracedSection(char **program);
brboolean SkipBracedSection_Depth(char **program, int depth);
void SkipRestOfLine(char **data);
// Strips comments in place; returns the new length.
int COM_Compress(char *data_p);

// ---- messages naming the text and line (they only print)
void COM_ParseWarning(const char *format, ...) BR_PRINTF(1, 2);
void COM_ParseError(const char *format, ...) BR_PRINTF(1, 2);

// ---- bracketed number matrices
void Parse1DMatrix(char **buf_p, int x, float *m);
void Parse2DMatrix(char **buf_p, int y, int x, float *m);
void Parse3DMatrix(char **buf_p, int z, int y, int x, float *m);
void Com_Parse1DMatrix(char **buf_p, int x, float *m, brboolean checkBrackets);
void Com_Parse2DMatrix(char **buf_p, int y, int x, float *m);
void Com_Parse3DMatrix(char **buf_p, int z, int y, int x, float *m);
