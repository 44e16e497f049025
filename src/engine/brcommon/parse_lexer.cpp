// parse_lexer.cpp: the lower layer of the script precompiler: loading script
// texts, splitting them into names, numbers, strings, literals and
// punctuation, the include stack of a source with its pushed-back tokens, and
// the script messages.
// Owns the punctuation rows' links and the count of tokens held by every
// source. Script texts come from packs, possibly downloaded: every scan stops
// at the end of its text and every token stays inside its buffer.
#include "brcommon.h"

// ---- punctuation table
// Longest first per first character once a script builds its table.
punctuation_t Default_Punctuations[] = {
    {">>=", P_RSHIFT_ASSIGN, nullptr}, {"<<=", P_LSHIFT_ASSIGN, nullptr}, {"...", P_PARMS, nullptr},
    {"##", P_PRECOMPMERGE, nullptr},   {"&&", P_LOGIC_AND, nullptr},      {"||", P_LOGIC_OR, nullptr},
    {">=", P_LOGIC_GEQ, nullptr},      {"<=", P_LOGIC_LEQ, nullptr},      {"==", P_LOGIC_EQ, nullptr},
    {"!=", P_LOGIC_UNEQ, nullptr},     {"*=", P_MUL_ASSIGN, nullptr},     {"/=", P_DIV_ASSIGN, nullptr},
    {"%=", P_MOD_ASSIGN, nullptr},     {"+=", P_ADD_ASSIGN, nullptr},     {"-=", P_SUB_ASSIGN, nullptr},
    {"++", P_INC, nullptr},            {"--", P_DEC, nullptr},            {"&=", P_BIN_AND_ASSIGN, nullptr},
    {"|=", P_BIN_OR_ASSIGN, nullptr},  {"^=", P_BIN_XOR_ASSIGN, nullptr}, {">>", P_RSHIFT, nullptr},
    {"<<", P_LSHIFT, nullptr},         {"->", P_POINTERREF, nullptr},     {"::", P_CPP1, nullptr},
    {".*", P_CPP2, nullptr},           {"*", P_MUL, nullptr},             {"/", P_DIV, nullptr},
    {"%", P_MOD, nullptr},             {"+", P_ADD, nullptr},             {"-", P_SUB, nullptr},
    {"=", P_ASSIGN, nullptr},          {"&", P_BIN_AND, nullptr},         {"|", P_BIN_OR, nullptr},
    {"^", P_BIN_XOR, nullptr},         {"~", P_BIN_NOT, nullptr},         {"!", P_LOGIC_NOT, nullptr},
    {">", P_LOGIC_GREATER, nullptr},   {"<", P_LOGIC_LESS, nullptr},      {".", P_REF, nullptr},
    {",", P_COMMA, nullptr},           {";", P_SEMICOLON, nullptr},       {":", P_COLON, nullptr},
    {"?", P_QUESTIONMARK, nullptr},    {"(", P_PARENTHESESOPEN, nullptr}, {")", P_PARENTHESESCLOSE, nullptr},
    {"{", P_BRACEOPEN, nullptr},       {"}", P_BRACECLOSE, nullptr},      {"[", P_SQBRACKETOPEN, nullptr},
    {"]", P_SQBRACKETCLOSE, nullptr},  {"\\", P_BACKSLASH, nullptr},      {"#", P_PRECOMP, nullptr},
    {"$", P_DOLLAR, nullptr},          {nullptr, 0, nullptr},
};

// One list head per value of an unsigned byte, so a first character cast to unsigned char cannot
// index outside the table.
#define PUNCTUATION_HEADS 256
// The longest text a string may have before its closing quote (opening
// quote included), and the longest numbers and names.
#define MAX_STRING_TEXT (MAX_PARSE_TOKEN_CHARS - 3)
// One less than a name may have, so a number's text ends at 1022 characters at the latest, with
// the NUL at index 1022.
#define MAX_NUMBER_TEXT (MAX_PARSE_TOKEN_CHARS - 2)
// 1023 characters and the NUL fill the 1024-byte token buffer exactly.
#define MAX_NAME_TEXT (MAX_PARSE_TOKEN_CHARS - 1)
// Escape codes saturate here: anything at or above 256 is already too large.
#define ESCAPE_SATURATION 256

// A plain counter without a lock, so tokens must be copied and freed by one thread at a time. It
// has to move together with the zone blocks: a copy that is lost without Parse_FreeToken keeps its
// slot taken for every source.
static int tokensInUse; // tokens and define records held by every source

// ---- messages

static void ScriptMessage(const char *filename, int line, const char *fmt, va_list ap) {
  char text[1024];
  // Longer messages are cut to 1023 characters. The finished text is then passed as an argument,
  // so a percent sign that came from a script is not taken as a format again.
  vsnprintf(text, sizeof(text), fmt, ap);
  Com_Printf(Trans_Gettext("file %s, line %d: %s\n"), filename, line, text);
}

void Parse_ScriptError(script_t *script, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script ? script->filename : "", script ? script->line : 0, fmt, ap);
  va_end(ap);
}

// Prints in the same form as an error; the difference lies in the caller, which carries on after a
// warning.
void Parse_ScriptWarning(script_t *script, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script ? script->filename : "", script ? script->line : 0, fmt, ap);
  va_end(ap);
}

void Parse_SourceError(source_t *source, const char *fmt, ...) {
  // The position reported is that of the script on top of the include stack. With no source or an
  // empty stack the name is empty and the line is 0.
  script_t *script = source ? source->scriptstack : nullptr;
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script ? script->filename : "", script ? script->line : 0, fmt, ap);
  va_end(ap);
}

void Parse_SourceWarning(source_t *source, const char *fmt, ...) {
  script_t *script = source ? source->scriptstack : nullptr;
  va_list ap;
  va_start(ap, fmt);
  ScriptMessage(script ? script->filename : "", script ? script->line : 0, fmt, ap);
  va_end(ap);
}

// ---- tokens

int Parse_ChargeTokenSpace(void) {
  // Nothing is counted on failure, so a caller that gets 0 must not call Parse_ReleaseTokenSpace
  // for it.
  if (tokensInUse >= MAX_PARSE_TOKENS) return 0;
  tokensInUse++;
  return 1;
}

// A token put back was read just before, so its slot was free a moment ago;
// the reserve keeps a full budget from losing it.
static token_t *CopyTokenFromReserve(const token_t *token) {
  // The ceiling here is 16384 + 256 = 16640. Parse_CopyToken stops at 16384, so ordinary copies
  // cannot eat into these last 256 slots.
  if (tokensInUse >= MAX_PARSE_TOKENS + MAX_PARSE_TOKEN_RESERVE) return nullptr;
  tokensInUse++;
  token_t *t = (token_t *)Z_Malloc(sizeof(token_t));
  *t = *token;
  t->next = nullptr;
  return t;
}

void Parse_ReleaseTokenSpace(void) {
  if (tokensInUse > 0) tokensInUse--;
}

int Parse_TokensInUse(void) { return tokensInUse; }

token_t *Parse_CopyToken(const token_t *token) {
  if (!Parse_ChargeTokenSpace()) return nullptr;
  token_t *t = (token_t *)Z_Malloc(sizeof(token_t));
  *t = *token;
  // The copied link would still point into the list the original belongs to, and freeing the copy
  // as a list would then free that list's tokens too.
  t->next = nullptr;
  return t;
}

// Takes zone copies made by Parse_CopyToken or put back on a source, not token records held inside
// a script or source. Freeing the block and releasing its slot belong together.
void Parse_FreeToken(token_t *token) {
  if (!token) return;
  Z_Free(token);
  Parse_ReleaseTokenSpace();
}

void Parse_FreeTokenList(token_t *list) {
  while (list) {
    // The link is read before the token is freed, since it lies in the freed block.
    token_t *next = list->next;
    Parse_FreeToken(list);
    list = next;
  }
}

void Parse_StripDoubleQuotes(char *string) {
  // Moving strlen(string) bytes from string + 1 takes the NUL along: for "ab" with both quotes
  // that is 4 bytes, a, b, the closing quote and the NUL.
  if (*string == '"') memmove(string, string + 1, strlen(string));
  size_t len = strlen(string);
  // The length is taken again after the move. A text that was one lone quote is empty by now, and
  // the test on len keeps the index from becoming -1.
  if (len && string[len - 1] == '"') string[len - 1] = 0;
}

// Works in place: a run of slashes of either kind becomes one '/', so out never gets ahead of in
// and the text never grows. For example a\\b//c becomes a/b/c.
void Parse_ConvertPath(char *path) {
  char *out = path;
  for (const char *in = path; *in;) {
    if (*in == '/' || *in == '\\') {
      while (*in == '/' || *in == '\\') in++;
      *out++ = '/';
    } else {
      *out++ = *in++;
    }
  }
  *out = 0;
}

// ---- loading scripts

static void BuildPunctuationTable(script_t *script, punctuation_t *punctuations) {
  // The heads belong to the script, but the links lie in the rows themselves, which scripts share.
  // Building again from the same rows gives the same order, so the chains of scripts loaded
  // earlier read the same afterwards. A second, different order over the same rows would change
  // those scripts too.
  memset(script->punctuationtable, 0, PUNCTUATION_HEADS * sizeof(punctuation_t *));
  for (punctuation_t *p = punctuations; p->p; p++) p->next = nullptr;
  for (punctuation_t *p = punctuations; p->p; p++) {
    punctuation_t **link = &script->punctuationtable[(unsigned char)p->p[0]];
    // The walk passes rows at least as long as the new one, so chains run from long to short and
    // equal lengths keep their table order. For '>' the chain becomes >>=, >=, >>, >.
    // ReadPunctuation takes the first match and depends on this.
    size_t len = strlen(p->p);
    while (*link && strlen((*link)->p) >= len) link = &(*link)->next;
    p->next = *link;
    *link = p;
  }
  script->punctuations = punctuations;
}

// The length must already be checked: the callers' limit of MAX_SCRIPT_SIZE keeps the int sum from
// overflowing. The text itself is not filled in here, apart from its terminator.
static script_t *NewScript(const char *name, int length) {
  // The record, the punctuation heads and the text are one block.
  int size = (int)sizeof(script_t) + PUNCTUATION_HEADS * (int)sizeof(punctuation_t *) + length + 1;
  script_t *script = (script_t *)Z_Malloc(size);
  // The pointers come directly after the record, whose size is a multiple of its own alignment and
  // therefore fits them. The text comes last because bytes need no alignment.
  script->punctuationtable = (punctuation_t **)(script + 1);
  script->buffer = (char *)(script->punctuationtable + PUNCTUATION_HEADS);
  Br_strncpyz(script->filename, name, sizeof(script->filename));
  // The extra byte also serves reads at the end of the text: ReadEscapeCharacter looks at the
  // character after a backslash without comparing with end_p, and finds this NUL when the
  // backslash was the last one.
  script->buffer[length] = 0;
  script->length = length;
  script->script_p = script->buffer;
  script->lastscript_p = script->buffer;
  script->end_p = script->buffer + length;
  script->line = 1;
  script->lastline = 1;
  BuildPunctuationTable(script, Default_Punctuations);
  return script;
}

script_t *Parse_LoadScriptMemory(const char *text, int length, const char *name) {
  // A length of 0 is accepted and gives a script whose first read answers 0.
  if (!text || length < 0 || length > MAX_SCRIPT_SIZE) return nullptr;
  script_t *script = NewScript(name, length);
  // The text is copied, so the caller keeps its own buffer and may free it straight away.
  memcpy(script->buffer, text, (size_t)length);
  return script;
}

script_t *Parse_LoadScriptFile(const char *filename) {
  if (!filename || !*filename) return nullptr;
  void *data;
  int length = FS_ReadFile(filename, &data);
  if (length < 0 || !data) return nullptr;
  // Parse_LoadScriptMemory would refuse this length as well, but silently; testing here gives the
  // user a message. The file data must be freed on this path too.
  if (length > MAX_SCRIPT_SIZE) {
    Com_Printf(Trans_Gettext("file %s, line %d: %s\n"), filename, 0, "script too large");
    FS_FreeFile(data);
    return nullptr;
  }
  script_t *script = Parse_LoadScriptMemory((const char *)data, length, filename);
  FS_FreeFile(data);
  return script;
}

void Parse_FreeScript(script_t *script) {
  // The punctuation heads and the text go with the record, so pointers into the text, such as a
  // token's whitespace_p, are dead after this.
  if (script) Z_Free(script);
}

// ---- the lexer

static inline bool IsDigit(int c) { return c >= '0' && c <= '9'; }
// Fixed ASCII ranges: bytes above 127 never count as letters, whatever the locale or the sign of
// char.
static inline bool IsLetter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A NUL inside the text ends it just as end_p does. Readers that fail for another reason leave
// this false, which is how Parse_ReadSourceToken tells an error from the end.
static inline bool AtEnd(const script_t *script) { return script->script_p >= script->end_p || !*script->script_p; }

// Skips blanks, control characters and both comment forms, counting lines.
// Answers false at the end of the text.
static bool SkipWhiteSpace(script_t *script) {
  for (;;) {
    // The cast matters: where char is signed, bytes above 127 would be negative and would be
    // skipped as blanks.
    while (!AtEnd(script) && (unsigned char)*script->script_p <= ' ') {
      if (*script->script_p == '\n') script->line++;
      script->script_p++;
    }
    if (AtEnd(script)) return false;
    char *p = script->script_p;
    if (p[0] == '/' && p + 1 < script->end_p && p[1] == '/') {
      // The scan stops on the line break, not behind it, so that the loop above counts the line.
      p += 2;
      while (p < script->end_p && *p && *p != '\n') p++;
      script->script_p = p;
      continue;
    }
    if (p[0] == '/' && p + 1 < script->end_p && p[1] == '*') {
      p += 2;
      for (;;) {
        // An unclosed comment runs to the end of the text without a message; script_p is moved
        // there so that AtEnd holds for the caller.
        if (p >= script->end_p || !*p) {
          script->script_p = p;
          return false;
        }
        if (*p == '\n') script->line++;
        if (p[0] == '*' && p + 1 < script->end_p && p[1] == '/') {
          p += 2;
          break;
        }
        p++;
      }
      script->script_p = p;
      continue;
    }
    return true;
  }
}

// Letters past f have values too, up to 35 for z, which is why ReadNumber also tests for less than
// 16.
static int HexDigitValue(int c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return -1;
}

// Reads one escape at script_p (on the backslash) and answers its byte.
// Answers -1 after an unknown escape; the character after the backslash is
// then left to be read as ordinary text.
static int ReadEscapeCharacter(script_t *script) {
  script->script_p++; // the backslash
  int c = (unsigned char)*script->script_p;
  int val;
  switch (c) {
    case '\\': val = '\\'; break;
    case 'n': val = '\n'; break;
    case 'r': val = '\r'; break;
    case 't': val = '\t'; break;
    case 'v': val = '\v'; break;
    case 'b': val = '\b'; break;
    case 'f': val = '\f'; break;
    case 'a': val = '\a'; break;
    case '\'': val = '\''; break;
    case '"': val = '"'; break;
    case '?': val = '?'; break;
    case 'x': {
      script->script_p++;
      val = 0;
      for (int d; script->script_p < script->end_p && (d = HexDigitValue(*script->script_p)) >= 0;
           script->script_p++) {
        val = (val << 4) + d;
        // Capping at 256 keeps long digit runs from overflowing while 255 stays a valid value.
        if (val > ESCAPE_SATURATION) val = ESCAPE_SATURATION;
      }
      // Back onto the last digit, because the common step after the switch moves on by one. For
      // \x41 the value is 4 * 16 + 1 = 65, 'A', and reading goes on behind the 1. Without digits
      // this lands on the x again.
      script->script_p--;
      break;
    }
    default:
      if (!IsDigit(c)) {
        Parse_ScriptError(script, "unknown escape char");
        return -1;
      }
      val = 0;
      // Digits are decimal here, even after a leading zero: \065 gives 65, 'A'.
      for (; script->script_p < script->end_p && IsDigit(*script->script_p); script->script_p++) {
        val = val * 10 + (*script->script_p - '0');
        if (val > ESCAPE_SATURATION) val = ESCAPE_SATURATION;
      }
      script->script_p--;
      break;
  }
  script->script_p++;
  if (val >= ESCAPE_SATURATION) {
    Parse_ScriptWarning(script, "too large value in escape character");
    val = 0xff;
  }
  return val;
}

// Strings (double quotes) and literals (single quotes); adjacent ones join.
static int ReadString(script_t *script, token_t *token, int quote) {
  int len = 0;
  bool failed = false;
  token->type = quote == '"' ? TT_STRING : TT_LITERAL;
  token->string[len++] = *script->script_p++;
  for (;;) {
    if (AtEnd(script)) {
      token->string[len] = 0;
      Parse_ScriptError(script, "missing trailing quote");
      return 0;
    }
    int c = (unsigned char)*script->script_p;
    // A closing quote is exempt because room is kept for it: at len 1021 it goes to index 1021 and
    // the NUL to 1022.
    if (c != quote && len >= MAX_STRING_TEXT) {
      token->string[len] = 0;
      Parse_ScriptError(script, "string longer than MAX_TOKEN_CHARS = %d", MAX_PARSE_TOKEN_CHARS);
      return 0;
    }
    // Decoding comes before the test for the closing quote, so an escaped quote becomes text and
    // does not end the string.
    if (c == '\\') {
      int e = ReadEscapeCharacter(script);
      if (e < 0) {
        // Reading goes on to the closing quote with a zero byte in the escape's place. The token
        // is refused at the end, but the script position is then behind the whole string.
        failed = true;
        e = 0;
      }
      token->string[len++] = (char)e;
      continue;
    }
    if (c == quote) {
      script->script_p++;
      // Another string of the same kind after white space continues this one.
      char *after = script->script_p;
      // SkipWhiteSpace counts lines as it looks ahead. When no further piece follows, position and
      // line are both put back, so the next read crosses those breaks itself and its linescrossed
      // is right.
      int line = script->line;
      if (SkipWhiteSpace(script) && *script->script_p == quote) {
        script->script_p++;
        continue;
      }
      script->script_p = after;
      script->line = line;
      break;
    }
    if (c == '\n') {
      token->string[len] = 0;
      Parse_ScriptError(script, "newline inside string %s", token->string);
      return 0;
    }
    token->string[len++] = *script->script_p++;
  }
  token->string[len++] = (char)quote;
  token->string[len] = 0;
  token->subtype = len;
  return failed ? 0 : 1;
}

// The caller has already seen a letter or underscore, so digits can be accepted here and the name
// is never empty.
static int ReadName(script_t *script, token_t *token) {
  int len = 0;
  token->type = TT_NAME;
  while (!AtEnd(script) && (IsLetter(*script->script_p) || IsDigit(*script->script_p) || *script->script_p == '_')) {
    if (len >= MAX_NAME_TEXT) {
      token->string[len] = 0;
      Parse_ScriptError(script, "name longer than MAX_TOKEN_CHARS = %d", MAX_PARSE_TOKEN_CHARS);
      return 0;
    }
    token->string[len++] = *script->script_p++;
  }
  token->string[len] = 0;
  token->subtype = len;
  return 1;
}

static unsigned int FloatIntegerPart(double v) {
  // The integer part of a huge or odd value is cut to the 32-bit range.
  if (!(v >= 0.0)) return 0;
  // The range is tested before the cast, since converting a double outside the range of unsigned
  // int is undefined.
  if (v >= 4294967295.0) return 0xffffffffu;
  return (unsigned int)v;
}

static void NumberValue(token_t *token) {
  const char *s = token->string;
  token->intvalue = 0;
  token->floatvalue = 0;
  // This test must come first: 0.5 starts with a zero and has no 8 or 9, so ReadNumber marks it
  // TT_OCTAL as well as TT_FLOAT.
  if (token->subtype & TT_FLOAT) {
    double v = 0, div = 1;
    bool fraction = false, stopped = false;
    for (; *s; s++) {
      if (*s == '.') {
        // ReadNumber lets several dots through. For 1.2.3 the value stops at 1.2 and intvalue
        // becomes 0.
        if (fraction) {
          stopped = true;
          break;
        }
        fraction = true;
        continue;
      }
      if (fraction) {
        // Each further digit weighs a tenth of the one before: 3.25 goes 3, 3 + 2/10, 3.2 + 5/100,
        // with intvalue 3.
        div *= 10;
        v += (*s - '0') / div;
      } else {
        v = v * 10 + (*s - '0');
      }
    }
    token->floatvalue = v;
    token->intvalue = stopped ? 0 : FloatIntegerPart(v);
    return;
  }
  // Integers wrap at 32 bits instead of saturating: 4294967296 gives 0, and floatvalue gets the
  // wrapped number too.
  unsigned int v = 0;
  if (token->subtype & TT_HEX) {
    // Skips the 0x, then 0x1F gives 1 * 16 + 15 = 31.
    for (s += 2; *s; s++) v = (v << 4) + (unsigned int)HexDigitValue(*s);
  } else if (token->subtype & TT_OCTAL) {
    // Skips the leading zero: 017 gives 1 * 8 + 7 = 15, and a lone 0 leaves nothing to add and
    // stays 0.
    for (s += 1; *s; s++) v = (v << 3) + (unsigned int)(*s - '0');
  } else {
    for (; *s; s++) v = v * 10 + (unsigned int)(*s - '0');
  }
  token->intvalue = v;
  token->floatvalue = v;
}

static int ReadNumber(script_t *script, token_t *token) {
  int len = 0;
  char *p = script->script_p;
  token->type = TT_NUMBER;
  if (p[0] == '0' && p + 1 < script->end_p && (p[1] == 'x' || p[1] == 'X')) {
    token->string[len++] = *script->script_p++;
    token->string[len++] = *script->script_p++;
    while (!AtEnd(script) && HexDigitValue(*script->script_p) >= 0 && HexDigitValue(*script->script_p) < 16) {
      if (len >= MAX_NAME_TEXT) {
        token->string[len] = 0;
        Parse_ScriptError(script, "hexadecimal number longer than MAX_TOKEN_CHARS = %d", MAX_PARSE_TOKEN_CHARS);
        return 0;
      }
      token->string[len++] = *script->script_p++;
    }
    token->subtype = TT_HEX;
  } else {
    bool octal = p[0] == '0', dot = false;
    while (!AtEnd(script) && (IsDigit(*script->script_p) || *script->script_p == '.')) {
      if (len >= MAX_NUMBER_TEXT) {
        token->string[len] = 0;
        Parse_ScriptError(script, "number longer than MAX_TOKEN_CHARS = %d", MAX_PARSE_TOKEN_CHARS);
        return 0;
      }
      char c = *script->script_p;
      if (c == '.') dot = true;
      // An 8 or 9 turns a number with a leading zero back into a decimal one, so 019 is 19 and
      // NumberValue never meets those digits in octal.
      if (c == '8' || c == '9') octal = false;
      token->string[len++] = *script->script_p++;
    }
    token->subtype = octal ? TT_OCTAL : TT_DECIMAL;
    if (dot) token->subtype |= TT_FLOAT;
  }
  token->string[len] = 0;
  // At most one l and one u, in either order, are taken as suffixes and left out of the token's
  // text. A float takes no u. Whatever is left starts the next token: 10ll reads as the number 10
  // and the name l.
  for (int i = 0; i < 2 && !AtEnd(script); i++) {
    char c = *script->script_p;
    if ((c == 'l' || c == 'L') && !(token->subtype & TT_LONG)) {
      token->subtype |= TT_LONG;
    } else if ((c == 'u' || c == 'U') && !(token->subtype & (TT_UNSIGNED | TT_FLOAT))) {
      token->subtype |= TT_UNSIGNED;
    } else {
      break;
    }
    script->script_p++;
  }
  if (!(token->subtype & TT_FLOAT)) token->subtype |= TT_INTEGER;
  // Needs the terminated text and the base and float flags, so it comes last.
  NumberValue(token);
  return 1;
}

static int ReadPunctuation(script_t *script, token_t *token) {
  // Keeps a punctuation from matching beyond the end of the text. The chain is ordered long to
  // short, so >>= is found before >> and >.
  size_t left = (size_t)(script->end_p - script->script_p);
  for (punctuation_t *p = script->punctuationtable[(unsigned char)*script->script_p]; p; p = p->next) {
    size_t len = strlen(p->p);
    if (len > left || strncmp(script->script_p, p->p, len)) continue;
    memcpy(token->string, p->p, len + 1);
    script->script_p += len;
    token->type = TT_PUNCTUATION;
    token->subtype = p->n;
    return 1;
  }
  // script_p has not moved, so reading the same script again meets the same character.
  return 0;
}

int Parse_ReadScriptToken(script_t *script, token_t *token) {
  // Hands out the token of the last successful read again without moving script_p.
  if (script->tokenavailable) {
    script->tokenavailable = 0;
    *token = script->token;
    return 1;
  }
  script->lastscript_p = script->script_p;
  script->lastline = script->line;
  memset(token, 0, sizeof(*token));
  script->whitespace_p = script->script_p;
  token->whitespace_p = script->script_p;
  // The answer 0 stands for the end of the text as well as for a token that could not be read;
  // callers use AtEnd to tell them apart.
  if (!SkipWhiteSpace(script)) return 0;
  script->endwhitespace_p = script->script_p;
  token->endwhitespace_p = script->script_p;
  token->line = script->line;
  token->linescrossed = script->line - script->lastline;

  // A dot goes to ReadNumber when a digit follows, as in .5; otherwise it is left to punctuation,
  // which covers . and .* and the three dots.
  int c = (unsigned char)*script->script_p;
  int ok;
  if (c == '"' || c == '\'') {
    ok = ReadString(script, token, c);
  } else if (IsDigit(c) ||
             (c == '.' && script->script_p + 1 < script->end_p && IsDigit(script->script_p[1]))) {
    ok = ReadNumber(script, token);
  } else if (IsLetter(c) || c == '_') {
    ok = ReadName(script, token);
  } else if (!(ok = ReadPunctuation(script, token))) {
    Parse_ScriptError(script, "can't read token");
  }
  if (!ok) return 0;
  script->token = *token;
  return 1;
}

// ---- reading a source

int Parse_UnreadSourceToken(source_t *source, const token_t *token) {
  token_t *t = CopyTokenFromReserve(token);
  if (!t) {
    Parse_SourceError(source, "out of token space");
    return 0;
  }
  // The token goes to the front, so the last one put back is read first. Several tokens have to be
  // put back in reverse order.
  t->next = source->tokens;
  source->tokens = t;
  return 1;
}

// Removes the conditionals opened in a script that is ending.
static void PopScriptIndents(source_t *source, script_t *script) {
  // Conditionals stack up in the order they were opened, so those of the ending script lie on top
  // and the loop stops at the first one of another script.
  while (source->indentstack && source->indentstack->script == script) {
    indent_t *indent = source->indentstack;
    Parse_SourceWarning(source, "missing #endif");
    // skip is a sum over the open conditionals; taking off this one's share brings back the state
    // from before it was opened.
    source->skip -= indent->skip;
    source->indentstack = indent->next;
    Z_Free(indent);
  }
}

int Parse_ReadSourceToken(source_t *source, token_t *token) {
  // Tokens put back come before any script text, and they keep the linescrossed they were first
  // read with.
  if (source->tokens) {
    token_t *t = source->tokens;
    source->tokens = t->next;
    *token = *t;
    token->next = nullptr;
    // Releases the slot, which is what leaves room to put the same token back.
    Parse_FreeToken(t);
    return 1;
  }
  for (;;) {
    script_t *script = source->scriptstack;
    if (!script) return 0;
    if (Parse_ReadScriptToken(script, token)) {
      token->linescrossed += source->pendinglines;
      source->pendinglines = 0;
      return 1;
    }
    // A script that is removed takes its conditionals with it, so that no
    // conditional outlives the script it names.
    if (AtEnd(script) || script->next) PopScriptIndents(source, script);
    // The outermost script stays on the stack, so further reads answer 0 again and messages still
    // have a file and line. An included script is removed on a failed read too, and reading
    // continues in the script below it.
    if (!script->next) return 0;
    // Line breaks after the last token of the removed script belong to no token of its own. Added
    // to the next token, they keep Parse_ReadLine from joining it to the line before.
    source->pendinglines += script->line - script->lastline;
    source->scriptstack = script->next;
    Parse_FreeScript(script);
  }
}

// Reads one token of the current line. The answer 0 means either that the line is over or that
// nothing more can be read.
int Parse_ReadLine(source_t *source, token_t *token) {
  int crossline = 0;
  for (;;) {
    if (!Parse_ReadSourceToken(source, token)) return 0;
    if (token->linescrossed > crossline) {
      // The token keeps its linescrossed, so Parse_ReadLine goes on answering 0 until
      // Parse_ReadSourceToken takes it.
      Parse_UnreadSourceToken(source, token);
      return 0;
    }
    // A backslash is swallowed and allows the next token to be one line further down, but not two.
    // A quoted backslash does not match, since strings keep their quotes.
    if (strcmp(token->string, "\\")) return 1;
    crossline = 1;
  }
}
