// br_parse.cpp: the script tokenizer of both deliverables: two rule sets
// (words and quoted strings; numbers, names and operators), comment
// skipping, braced sections, comment stripping and number matrices.
// Owns the token buffer, the line counter, the text's name and the backup
// of the last call (one set per deliverable). Scripts may come from
// downloaded packs: no walk passes a terminator and every token is cut to
// its buffer. Main thread only.
#include "br_shared.h"

// ---- limits

#define MAX_PARSE_MESSAGE 4096

// ---- file-local state

static char com_token[MAX_TOKEN_CHARS];
static char com_parsename[MAX_TOKEN_CHARS];
static int com_lines;
static int backup_lines;
static char *backup_text;

// The two-character operators, tried in this order.
static const char *const punctuation[] = {"+=", "-=", "*=", "/=", "&=", "|=", "++", "--",
                                          "&&", "||", "<=", ">=", "==", "!=", NULL};

// ---- parse session

void COM_BeginParseSession(const char *name) {
  com_lines = 0;
  Br_strncpyz(com_parsename, name ? name : "", sizeof(com_parsename));
}

int COM_GetCurrentParseLine(void) { return com_lines; }

void COM_SetCurrentParseLine(int line) { com_lines = line; }

void COM_BackupParseSession(char **data_p) {
  backup_lines = com_lines;
  backup_text = *data_p;
}

void COM_RestoreParseSession(char **data_p) {
  com_lines = backup_lines;
  *data_p = backup_text;
}

// ---- the token buffer

namespace {
// Appends to the token; bytes past its room are read and dropped.
struct TokenWriter {
  int len = 0;
  int seen = 0;
  void Add(char c) {
    seen++;
    if (len < MAX_TOKEN_CHARS - 1) com_token[len++] = c;
  }
  void Finish() { com_token[len] = 0; }
};
} // namespace

// Bytes compare as signed values: 1..32 and the whole upper half are white
// space outside quoted strings.
static inline bool IsSpace(char c) { return c != 0 && (signed char)c <= ' '; }
static inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
static inline bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Skips white space and comments up to where a token starts. Answers null at
// the end of the text, or the first byte behind a line break when line
// breaks are not allowed (then *stopped is set).
static char *SkipToToken(char *data, brboolean allowLineBreaks, bool *stopped) {
  bool crossed = false;
  *stopped = false;
  for (;;) {
    while (IsSpace(*data)) {
      if (*data == '\n') {
        com_lines++;
        crossed = true;
      }
      data++;
    }
    if (!*data) return NULL;
    if (crossed && !allowLineBreaks) {
      *stopped = true;
      return data;
    }
    if (data[0] == '/' && data[1] == '/') {
      data += 2;
      while (*data && *data != '\n') data++;
    } else if (data[0] == '/' && data[1] == '*') {
      // Line feeds inside a block comment are neither counted nor crossed.
      data += 2;
      while (*data && !(data[0] == '*' && data[1] == '/')) data++;
      if (*data) data += 2;
    } else {
      return data;
    }
  }
}

// The common start of both rule sets: answers where the token begins, or
// null when the call is already finished (com_token empty, *data_p set).
static char *BeginToken(char **data_p, brboolean allowLineBreaks) {
  if (!data_p) Com_Error(ERR_FATAL, "COM_ParseExt: NULL data_p");
  com_token[0] = 0;
  char *data = *data_p;
  if (!data) return NULL;
  COM_BackupParseSession(data_p);
  bool stopped;
  data = SkipToToken(data, allowLineBreaks, &stopped);
  *data_p = data;
  if (!data || stopped) return NULL;
  return data;
}

// ---- word rules

// A quoted string by the word rules; data is behind the opening quote.
static char *ReadQuoted(char *data) {
  TokenWriter tok;
  for (;;) {
    char c = *data;
    if (!c) break;
    data++;
    if (c == '"') break;
    if (c == '\\' && *data == '"') {
      // Nested mode: quotes are ordinary until the next backslash-quote pair.
      data++;
      tok.Add('"');
      bool closed = false;
      while (*data) {
        if (data[0] == '\\' && data[1] == '"') {
          data += 2;
          tok.Add('"');
          closed = true;
          break;
        }
        tok.Add(*data++);
      }
      if (!closed || !*data) break;
      if (*data == '"') {
        data++;
        break;
      }
      tok.Add(*data++);
      continue;
    }
    tok.Add(c);
  }
  tok.Finish();
  return data;
}

char *COM_Parse(char **data_p) { return COM_ParseExt(data_p, brtrue); }

char *COM_ParseExt(char **data_p, brboolean allowLineBreaks) {
  char *data = BeginToken(data_p, allowLineBreaks);
  if (!data) return com_token;

  if (*data == '"') {
    *data_p = ReadQuoted(data + 1);
    return com_token;
  }

  TokenWriter tok;
  while (*data && !IsSpace(*data)) tok.Add(*data++);
  tok.Finish();
  // An over-long word is dropped whole rather than cut.
  if (tok.seen >= MAX_TOKEN_CHARS) com_token[0] = 0;
  *data_p = data;
  return com_token;
}

// ---- expression rules

static inline bool StartsNumber(const char *p) {
  if (IsDigit(p[0])) return true;
  if (p[0] == '-') return IsDigit(p[1]) || (p[1] == '.' && IsDigit(p[2]));
  return p[0] == '.' && IsDigit(p[1]);
}

static inline bool StartsName(char c) {
  return IsLetter(c) || c == '_' || c == '/' || c == '\\' || c == '$' || c == '*';
}

static inline bool ContinuesName(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '/' || c == ':' || c == '\\' ||
         c == '$' || c == '.' || c == '@' || c == '*';
}

char *COM_Parse2(char **data_p) { return COM_ParseExt2(data_p, brtrue); }

char *COM_ParseExt2(char **data_p, brboolean allowLineBreaks) {
  char *data = BeginToken(data_p, allowLineBreaks);
  if (!data) return com_token;

  TokenWriter tok;
  if (*data == '"') {
    data++;
    while (*data && *data != '"') {
      if (data[0] == '\\' && data[1] == '"') {
        tok.Add('\\');
        data += 2;
        continue;
      }
      tok.Add(*data++);
      // A line is counted as the byte in front of its line feed is taken.
      if (*data == '\n') com_lines++;
    }
    if (*data == '"') data++;
  } else if (StartsNumber(data)) {
    tok.Add(*data++);
    while (IsDigit(*data) || *data == '.') tok.Add(*data++);
    if (*data == 'e' || *data == 'E') {
      tok.Add(*data++);
      if (*data == '+' || *data == '-') tok.Add(*data++);
      while (IsDigit(*data)) tok.Add(*data++);
    }
  } else if (StartsName(*data)) {
    tok.Add(*data++);
    while (ContinuesName(*data)) tok.Add(*data++);
  } else {
    const char *const *op = punctuation;
    for (; *op; op++)
      if (data[0] == (*op)[0] && data[1] == (*op)[1]) break;
    if (*op) {
      tok.Add(*data++);
      tok.Add(*data++);
    } else {
      tok.Add(*data++);
    }
  }
  tok.Finish();
  *data_p = data;
  return com_token;
}

// ---- helpers over tokens

void COM_MatchToken(char **buf_p, const char *match) {
  const char *token = COM_Parse(buf_p);
  if (strcmp(token, match)) Com_Error(ERR_DROP, "MatchToken: %s != %s", token, match);
}

brboolean SkipBracedSection_Depth(char **program, int depth) {
  for (;;) {
    const char *token = COM_ParseExt(program, brtrue);
    if (token[0] && !token[1]) {
      if (token[0] == '{') depth++;
      else if (token[0] == '}') depth--;
    }
    if (depth == 0) return brtrue;
    if (!*program) return brfalse;
  }
}

brboolean SkipBracedSection(char **program) { return SkipBracedSection_Depth(program, 0); }

void SkipRestOfLine(char **data) {
  char *p = *data;
  if (!p) return;
  while (*p) {
    if (*p++ == '\n') {
      com_lines++;
      break;
    }
  }
  *data = p;
}

int COM_Compress(char *data_p) {
  if (!data_p) return 0;
  const char *in = data_p;
  char *out = data_p;
  while (*in) {
    if (in[0] == '/' && in[1] == '/') {
      while (*in && *in != '\n') in++;
    } else if (in[0] == '/' && in[1] == '*') {
      in += 2;
      while (*in && !(in[0] == '*' && in[1] == '/')) in++;
      if (*in) in += 2;
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
  return (int)(out - data_p);
}

// ---- messages

void COM_ParseWarning(const char *format, ...) {
  char msg[MAX_PARSE_MESSAGE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof(msg), format, ap);
  va_end(ap);
  Com_Printf("WARNING: %s, line %d: %s\n", com_parsename, com_lines, msg);
}

void COM_ParseError(const char *format, ...) {
  char msg[MAX_PARSE_MESSAGE];
  va_list ap;
  va_start(ap, format);
  vsnprintf(msg, sizeof(msg), format, ap);
  va_end(ap);
  Com_Printf("^1ERROR: %s, line %d: %s\n", com_parsename, com_lines, msg);
}

// ---- matrices

void Parse1DMatrix(char **buf_p, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < x; i++) m[i] = (float)atof(COM_Parse(buf_p));
  COM_MatchToken(buf_p, ")");
}

void Parse2DMatrix(char **buf_p, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < y; i++) Parse1DMatrix(buf_p, x, m + i * x);
  COM_MatchToken(buf_p, ")");
}

void Parse3DMatrix(char **buf_p, int z, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < z; i++) Parse2DMatrix(buf_p, y, x, m + i * x * y);
  COM_MatchToken(buf_p, ")");
}

void Com_Parse1DMatrix(char **buf_p, int x, float *m, brboolean checkBrackets) {
  if (checkBrackets) COM_MatchToken(buf_p, "(");
  for (int i = 0; i < x; i++) m[i] = (float)atof(COM_Parse2(buf_p));
  if (checkBrackets) COM_MatchToken(buf_p, ")");
}

void Com_Parse2DMatrix(char **buf_p, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < y; i++) Com_Parse1DMatrix(buf_p, x, m + i * x, brtrue);
  COM_MatchToken(buf_p, ")");
}

void Com_Parse3DMatrix(char **buf_p, int z, int y, int x, float *m) {
  COM_MatchToken(buf_p, "(");
  for (int i = 0; i < z; i++) Com_Parse2DMatrix(buf_p, y, x, m + i * x * y);
  COM_MatchToken(buf_p, ")");
}
