// parse.h: the script precompiler that game modules read their menu and
// configuration scripts through: tokens and scripts (the lexer layer),
// sources with their include stack, defines, conditionals and expressions,
// and the source handles offered to modules as system calls.
// Scripts come from packs, possibly downloaded: every reader stays inside its
// buffers and every malformed input ends with a printed script error.
#pragma once

#include "br_types.h"

// ---- limits
#define MAX_PARSE_TOKEN_CHARS 1024 // one token's text, terminator included
#define MAX_PARSE_PATH 64          // source names and include paths
#define MAX_SOURCEFILES 64         // handles 1..63; 0 is never given out
#define DEFINEHASHSIZE 1024
#define MAX_DEFINEPARMS 128
#define MAX_EXPRESSION_VALUES 64
#define MAX_EXPRESSION_OPERATORS 64
// Tokens (and define records) held at once by every source together: a
// script of a few kilobytes must not be able to fill the zone.
#define MAX_PARSE_TOKENS 16384
#define MAX_PARSE_TOKEN_RESERVE 256 // for tokens put back after a read
// Nesting of expansions behind one token: a define that reaches itself
// through another define or its arguments stops here.
#define MAX_EXPANSION_DEPTH 64
#define MAX_INCLUDE_DEPTH 32            // scripts on one include stack
#define MAX_SCRIPT_SIZE (4 * 1024 * 1024) // one script text

// ---- token kinds
#define TT_STRING 1
#define TT_LITERAL 2
#define TT_NUMBER 3
#define TT_NAME 4
#define TT_PUNCTUATION 5

// number flags in a number token's subtype
#define TT_DECIMAL 0x0008
#define TT_HEX 0x0100
#define TT_OCTAL 0x0200
#define TT_FLOAT 0x0800
#define TT_INTEGER 0x1000
#define TT_LONG 0x2000
#define TT_UNSIGNED 0x4000

// punctuation numbers the precompiler itself looks at
#define P_RSHIFT_ASSIGN 1
#define P_LSHIFT_ASSIGN 2
#define P_PARMS 3
#define P_PRECOMPMERGE 4
#define P_LOGIC_AND 5
#define P_LOGIC_OR 6
#define P_LOGIC_GEQ 7
#define P_LOGIC_LEQ 8
#define P_LOGIC_EQ 9
#define P_LOGIC_UNEQ 10
#define P_MUL_ASSIGN 11
#define P_DIV_ASSIGN 12
#define P_MOD_ASSIGN 13
#define P_ADD_ASSIGN 14
#define P_SUB_ASSIGN 15
#define P_INC 16
#define P_DEC 17
#define P_BIN_AND_ASSIGN 18
#define P_BIN_OR_ASSIGN 19
#define P_BIN_XOR_ASSIGN 20
#define P_RSHIFT 21
#define P_LSHIFT 22
#define P_POINTERREF 23
#define P_CPP1 24
#define P_CPP2 25
#define P_MUL 26
#define P_DIV 27
#define P_MOD 28
#define P_ADD 29
#define P_SUB 30
#define P_ASSIGN 31
#define P_BIN_AND 32
#define P_BIN_OR 33
#define P_BIN_XOR 34
#define P_BIN_NOT 35
#define P_LOGIC_NOT 36
#define P_LOGIC_GREATER 37
#define P_LOGIC_LESS 38
#define P_REF 39
#define P_COMMA 40
#define P_SEMICOLON 41
#define P_COLON 42
#define P_QUESTIONMARK 43
#define P_PARENTHESESOPEN 44
#define P_PARENTHESESCLOSE 45
#define P_BRACEOPEN 46
#define P_BRACECLOSE 47
#define P_SQBRACKETOPEN 48
#define P_SQBRACKETCLOSE 49
#define P_BACKSLASH 50
#define P_PRECOMP 51
#define P_DOLLAR 52

// ---- records
typedef struct token_s {
  char string[MAX_PARSE_TOKEN_CHARS]; // strings and literals keep their quotes
  int type;                           // TT_*
  int subtype;                        // length, punctuation number or number flags
  unsigned int intvalue;
  double floatvalue;
  char *whitespace_p;    // white space before the token in its script text
  char *endwhitespace_p; // start of the token
  int line;
  int linescrossed;
  int expansiondepth; // expansions behind this token (0: read from a script)
  struct token_s *next;
} token_t;

typedef struct punctuation_s {
  const char *p;
  int n;
  struct punctuation_s *next;
} punctuation_t;

typedef struct script_s {
  char filename[MAX_PARSE_TOKEN_CHARS];
  char *buffer;
  char *script_p;
  char *end_p;
  char *lastscript_p;
  char *whitespace_p;
  char *endwhitespace_p;
  int length;
  int line;
  int lastline;
  int tokenavailable;
  int flags;
  punctuation_t *punctuations;
  punctuation_t **punctuationtable;
  token_t token;
  struct script_s *next;
} script_t;

typedef struct define_s {
  char *name;
  int flags;
  int builtin;
  int numparms;
  token_t *parms;
  token_t *tokens;
  struct define_s *next;
  struct define_s *hashnext;
} define_t;

#define INDENT_IF 1
#define INDENT_ELSE 2
#define INDENT_ELIF 4
#define INDENT_IFDEF 8
#define INDENT_IFNDEF 16

typedef struct indent_s {
  int type;
  int skip;
  script_t *script;
  struct indent_s *next;
} indent_t;

typedef struct source_s {
  char filename[MAX_PARSE_PATH];
  char includepath[MAX_PARSE_PATH];
  punctuation_t *punctuations;
  script_t *scriptstack;
  token_t *tokens;
  define_t *defines;
  define_t **definehash;
  indent_t *indentstack;
  int skip;
  token_t token;
  int pendinglines; // line breaks of removed scripts, owed to the next token
  int inenum;       // an enumeration is being read: no nested one
} source_t;

// The token record modules receive; its layout is part of the module interface.
typedef struct pc_token_s {
  int type;
  int subtype;
  int intvalue;
  float floatvalue;
  char string[MAX_PARSE_TOKEN_CHARS];
  int line;
  int linescrossed;
} pc_token_t;

extern punctuation_t Default_Punctuations[];

// ---- lexer layer
// Both answer null when the file is missing or unreadable. The script and its
// text are one zone block, freed by Parse_FreeScript.
script_t *Parse_LoadScriptFile(const char *filename);
script_t *Parse_LoadScriptMemory(const char *text, int length, const char *name);
void Parse_FreeScript(script_t *script);
int Parse_ReadScriptToken(script_t *script, token_t *token);

int Parse_ReadSourceToken(source_t *source, token_t *token);
int Parse_ReadLine(source_t *source, token_t *token);
// Answers 0 (after printing a script error) when the token space is used up.
int Parse_UnreadSourceToken(source_t *source, const token_t *token);
// A zone copy with no link; null when the token space is used up.
token_t *Parse_CopyToken(const token_t *token);
void Parse_FreeToken(token_t *token);
void Parse_FreeTokenList(token_t *list);
int Parse_TokensInUse(void);
// Charges or releases one token's worth of the shared budget for records
// that are not tokens (defines); answers 0 when the budget is spent.
int Parse_ChargeTokenSpace(void);
void Parse_ReleaseTokenSpace(void);
void Parse_StripDoubleQuotes(char *string);
void Parse_ConvertPath(char *path);

void Parse_ScriptError(script_t *script, const char *fmt, ...) BR_PRINTF(2, 3);
void Parse_ScriptWarning(script_t *script, const char *fmt, ...) BR_PRINTF(2, 3);
void Parse_SourceError(source_t *source, const char *fmt, ...) BR_PRINTF(2, 3);
void Parse_SourceWarning(source_t *source, const char *fmt, ...) BR_PRINTF(2, 3);

// ---- precompiler layer
source_t *Parse_LoadSourceFile(const char *filename);
source_t *Parse_LoadSourceMemory(const char *text, int length, const char *name);
void Parse_FreeSource(source_t *source);
int Parse_ReadToken(source_t *source, token_t *token);
int Parse_ExpandDefine(source_t *source, token_t *deftoken, define_t *define, token_t **firsttoken,
                       token_t **lasttoken);
int Parse_EvaluateTokens(source_t *source, token_t *tokens, signed int *intvalue, double *floatvalue,
                         int integer);
define_t *Parse_FindHashedDefine(define_t **definehash, const char *name);

// ---- source handles offered to modules
int Parse_AddGlobalDefine(const char *string);
void Parse_RemoveAllGlobalDefines(void);
int Parse_LoadSourceHandle(const char *filename);
int Parse_FreeSourceHandle(int handle);
int Parse_ReadTokenHandle(int handle, pc_token_t *pc_token);
int Parse_SourceFileAndLine(int handle, char *filename, int *line);
