// parse_precomp.cpp: the upper layer of the script precompiler: sources,
// directives, defines with parameters, stringizing and merging, #if
// expressions, enumerations, joined strings, the global defines and the
// source handles that modules reach through system calls.
// Owns the global define list and the handle table. Every loop here ends on
// any input: expansions have a depth limit, tokens a shared budget, and
// include stacks a depth limit; errors print and make the read fail.
#include "brcommon.h"

#include <math.h>

// ---- types and tables

typedef struct directive_s {
  // Entries are found by a linear scan that stops at the first null name, so each table must keep
  // its null row last. A handler answers 0 to make the whole token read fail, and 1 to let it go
  // on.
  const char *name;
  int (*func)(source_t *source);
} directive_t;

// Must leave room for the null row that ends the table: Directives holds 14 entries and needs at
// least 15 slots.
#define MAX_DIRECTIVES 20

// One operand of an expression. The integer and the floating result are worked out side by side,
// and the caller picks the one it wants. The links let an operand be taken out as soon as an
// operator has used it up.
typedef struct value_s {
  signed int intvalue;
  double floatvalue;
  int parentheses;
  struct value_s *prev, *next;
} value_t;

// One operator waiting to be applied. Its parentheses field is the nesting level at which it was
// read. The reduction loop compares that level first and the priority second, so the parentheses
// themselves never enter a list.
typedef struct operator_s {
  int op;
  int priority;
  int parentheses;
  struct operator_s *prev, *next;
} operator_t;

static int Directive_if(source_t *source);
static int Directive_ifdef(source_t *source);
static int Directive_ifndef(source_t *source);
static int Directive_elif(source_t *source);
static int Directive_else(source_t *source);
static int Directive_endif(source_t *source);
static int Directive_include(source_t *source);
static int Directive_define(source_t *source);
static int Directive_undef(source_t *source);
static int Directive_line(source_t *source);
static int Directive_error(source_t *source);
static int Directive_pragma(source_t *source);
static int Directive_eval(source_t *source);
static int Directive_evalfloat(source_t *source);
static int DollarDirective_evalint(source_t *source);
static int DollarDirective_evalfloat(source_t *source);

static directive_t Directives[MAX_DIRECTIVES] = {
    {"if", Directive_if},         {"ifdef", Directive_ifdef},   {"ifndef", Directive_ifndef},
    {"elif", Directive_elif},     {"else", Directive_else},     {"endif", Directive_endif},
    {"include", Directive_include}, {"define", Directive_define}, {"undef", Directive_undef},
    {"line", Directive_line},     {"error", Directive_error},   {"pragma", Directive_pragma},
    {"eval", Directive_eval},     {"evalfloat", Directive_evalfloat}, {nullptr, nullptr},
};

static directive_t DollarDirectives[MAX_DIRECTIVES] = {
    {"evalint", DollarDirective_evalint},
    {"evalfloat", DollarDirective_evalfloat},
    {nullptr, nullptr},
};

// Chained through next, while the per-source hash tables chain through hashnext. Sources work on
// copies of these defines and never on the entries themselves.
static define_t *globaldefines;
// Slot 0 stays empty because a handle of 0 means failure; valid handles run from 1 to
// MAX_SOURCEFILES - 1.
static source_t *sourceFiles[MAX_SOURCEFILES];

// ---- small helpers

static bool IsPunct(const token_t *t, const char *p) { return t->type == TT_PUNCTUATION && !strcmp(t->string, p); }

// Weights each character by its position, so "ab" (97*119 + 98*120 = 23303) and "ba" (23302) get
// different sums. Higher bits are then folded down, and the mask works as a modulo only while
// DEFINEHASHSIZE is a power of two. The signed char cast keeps the result the same where plain
// char is unsigned.
static int NameHash(const char *name) {
  int h = 0;
  for (int i = 0; name[i]; i++) h += (signed char)name[i] * (119 + i);
  return (h ^ (h >> 10) ^ (h >> 20)) & (DEFINEHASHSIZE - 1);
}

// A copy for a list; prints the source error when the token space is spent.
static token_t *NewToken(source_t *source, const token_t *from) {
  token_t *t = Parse_CopyToken(from);
  if (!t) Parse_SourceError(source, "out of token space");
  return t;
}

// Both pointers must start out null for an empty list. The old next link of t is dropped, so a
// token that still belongs to another list must be copied first.
static void AppendToken(token_t **first, token_t **last, token_t *t) {
  t->next = nullptr;
  if (*last) (*last)->next = t;
  else *first = t;
  *last = t;
}

// Drops what is left of the current line.
static void SkipRestOfLine(source_t *source) {
  token_t token;
  while (Parse_ReadLine(source, &token)) {
  }
}

// ---- defines

define_t *Parse_FindHashedDefine(define_t **definehash, const char *name) {
  // Chains grow at the head, so with two entries of one name the newest would win. The comparison
  // is case-sensitive.
  for (define_t *d = definehash[NameHash(name)]; d; d = d->hashnext)
    if (!strcmp(d->name, name)) return d;
  return nullptr;
}

// Takes one unit of the shared token budget, which FreeDefine gives back. The name lives in the
// same block right behind the struct, so it is never freed by itself. Only the name is set here:
// callers count on Z_Malloc returning zeroed memory for the token lists, the links and numparms.
static define_t *NewDefine(const char *name) {
  if (!Parse_ChargeTokenSpace()) return nullptr;
  size_t len = strlen(name);
  define_t *define = (define_t *)Z_Malloc((int)(sizeof(define_t) + len + 1));
  define->name = (char *)(define + 1);
  memcpy(define->name, name, len + 1);
  return define;
}

// Does not unlink anything. The caller must already have taken the define out of its hash chain or
// out of the global list, or a dangling pointer stays behind.
static void FreeDefine(define_t *define) {
  Parse_FreeTokenList(define->parms);
  Parse_FreeTokenList(define->tokens);
  Z_Free(define);
  Parse_ReleaseTokenSpace();
}

static void AddDefineToHash(define_t *define, define_t **definehash) {
  int h = NameHash(define->name);
  define->hashnext = definehash[h];
  definehash[h] = define;
}

// Walks the links instead of the entries, so the head of a chain needs no special case. A name
// that is not in the table is silently ignored, which is what makes #undef of an unknown name
// harmless.
static void RemoveDefineFromHash(source_t *source, const char *name) {
  for (define_t **link = &source->definehash[NameHash(name)]; *link; link = &(*link)->hashnext) {
    if (strcmp((*link)->name, name)) continue;
    define_t *d = *link;
    *link = d->hashnext;
    FreeDefine(d);
    return;
  }
}

// All or nothing: if a copy fails halfway, the part already built is freed and *out becomes null.
// An empty list copies to null and counts as success.
static int CopyTokenList(source_t *source, const token_t *from, token_t **out) {
  token_t *first = nullptr, *last = nullptr;
  for (; from; from = from->next) {
    token_t *t = NewToken(source, from);
    if (!t) {
      Parse_FreeTokenList(first);
      *out = nullptr;
      return 0;
    }
    AppendToken(&first, &last, t);
  }
  *out = first;
  return 1;
}

// The list links next and hashnext are not copied; the caller links the copy where it belongs.
static define_t *CopyDefine(source_t *source, const define_t *define) {
  define_t *copy = NewDefine(define->name);
  if (!copy) {
    Parse_SourceError(source, "out of token space");
    return nullptr;
  }
  copy->flags = define->flags;
  copy->builtin = define->builtin;
  copy->numparms = define->numparms;
  // A failed CopyTokenList leaves its output null, and the other list is either complete or still
  // null, so FreeDefine can clean up the half-built copy.
  if (!CopyTokenList(source, define->parms, &copy->parms) || !CopyTokenList(source, define->tokens, &copy->tokens)) {
    FreeDefine(copy);
    return nullptr;
  }
  return copy;
}

// The index answered here is also the index into the argument array filled by ReadDefineParms, so
// the order of define->parms must not change once uses are expanded. Answers -1 for a name that is
// no parameter.
static int FindDefineParm(const define_t *define, const char *name) {
  int i = 0;
  for (const token_t *p = define->parms; p; p = p->next, i++)
    if (!strcmp(p->string, name)) return i;
  return -1;
}

// ---- sources

static source_t *NewSource(script_t *script, const char *name) {
  // The script may be null: Parse_AddGlobalDefine passes the loader's result straight in and tests
  // scriptstack afterwards. Otherwise the new source owns the script and frees it with itself.
  source_t *source = (source_t *)Z_Malloc(sizeof(source_t));
  Br_strncpyz(source->filename, name, sizeof(source->filename));
  source->scriptstack = script;
  source->definehash = (define_t **)Z_Malloc(DEFINEHASHSIZE * sizeof(define_t *));
  return source;
}

void Parse_FreeSource(source_t *source) {
  if (!source) return;
  // Every loop here moves the head on before freeing the entry, since the next pointer sits inside
  // the memory about to be released.
  while (source->scriptstack) {
    script_t *s = source->scriptstack;
    source->scriptstack = s->next;
    Parse_FreeScript(s);
  }
  Parse_FreeTokenList(source->tokens);
  for (int i = 0; i < DEFINEHASHSIZE; i++) {
    while (source->definehash[i]) {
      define_t *d = source->definehash[i];
      source->definehash[i] = d->hashnext;
      FreeDefine(d);
    }
  }
  while (source->indentstack) {
    indent_t *indent = source->indentstack;
    source->indentstack = indent->next;
    Z_Free(indent);
  }
  Z_Free(source->definehash);
  Z_Free(source);
}

// Each source gets its own copies, so an #undef or a redefinition in one script never reaches the
// others. The reverse holds too: a global define added later is not seen by sources already
// loaded. A define that cannot be copied is left out, and the load still succeeds.
static void CopyGlobalDefines(source_t *source) {
  for (define_t *d = globaldefines; d; d = d->next) {
    define_t *copy = CopyDefine(source, d);
    if (copy) AddDefineToHash(copy, source->definehash);
  }
}

// Answers null if the script cannot be loaded. The caller owns the result and releases it with
// Parse_FreeSource.
source_t *Parse_LoadSourceFile(const char *filename) {
  script_t *script = Parse_LoadScriptFile(filename);
  if (!script) return nullptr;
  source_t *source = NewSource(script, filename);
  CopyGlobalDefines(source);
  return source;
}

source_t *Parse_LoadSourceMemory(const char *text, int length, const char *name) {
  script_t *script = Parse_LoadScriptMemory(text, length, name);
  if (!script) return nullptr;
  source_t *source = NewSource(script, name);
  CopyGlobalDefines(source);
  return source;
}

// The source takes ownership of the script, and the script below it waits on the stack until this
// one is done.
static void PushScript(source_t *source, script_t *script) {
  script->next = source->scriptstack;
  source->scriptstack = script;
}

// ---- conditionals

static void PushIndent(source_t *source, int type, int skip) {
  indent_t *indent = (indent_t *)Z_Malloc(sizeof(indent_t));
  indent->type = type;
  // Remembers the file that opened the conditional, which lets PopIndent refuse an #else or #endif
  // coming from an included file.
  indent->script = source->scriptstack;
  indent->skip = skip != 0;
  source->skip += indent->skip;
  indent->next = source->indentstack;
  source->indentstack = indent;
}

// Removes the newest conditional if the top script opened it; answers
// whether one was removed, with its kind and skip.
static bool PopIndent(source_t *source, int *type, int *skip) {
  *type = 0;
  *skip = 0;
  indent_t *indent = source->indentstack;
  // The outputs were cleared above, so a caller that looks at type after a refusal sees 0 and no
  // leftover value.
  if (!indent || indent->script != source->scriptstack) return false;
  *type = indent->type;
  *skip = indent->skip;
  source->indentstack = indent->next;
  source->skip -= indent->skip;
  Z_Free(indent);
  return true;
}

// ---- expansion

// Reads the arguments of a use of define into parms. Answers 0 on failure
// (the lists read so far are freed).
static int ReadDefineParms(source_t *source, define_t *define, token_t **parms, int *depth) {
  // Arguments are gathered as raw source tokens. Defines inside them are not expanded here but
  // later, when the finished expansion is read back. *depth is raised to the deepest expansion any
  // argument token comes from, so passing a token as an argument cannot reset the depth limit.
  token_t token;
  if (!Parse_ReadSourceToken(source, &token)) {
    Parse_SourceError(source, "define %s missing parms", define->name);
    return 0;
  }
  // Guards the caller's array, which has MAX_DEFINEPARMS entries. Up to this point the array is
  // not initialised, so these early exits return directly; the fail label would free garbage
  // pointers.
  if (define->numparms > MAX_DEFINEPARMS) {
    Parse_SourceError(source, "define with more than %d parameters", MAX_DEFINEPARMS);
    return 0;
  }
  for (int i = 0; i < define->numparms; i++) parms[i] = nullptr;
  if (!IsPunct(&token, "(")) {
    // The token belongs to the text after the name, so it goes back before the error is reported.
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "define %s missing parms", define->name);
    return 0;
  }
  bool done = false;
  // One round per parameter. For F(a,(b,c)) with two parameters the first comma ends parms[0] with
  // "a". The parenthesis then raises indent to 1, so the second comma is kept, and parms[1]
  // becomes "(b,c)".
  for (int i = 0; i < define->numparms && !done; i++) {
    if (i >= MAX_DEFINEPARMS) {
      Parse_SourceError(source, "define %s with too many parms", define->name);
      goto fail;
    }
    token_t *last = nullptr;
    int indent = 0;
    for (;;) {
      if (!Parse_ReadSourceToken(source, &token)) {
        Parse_SourceError(source, "define %s incomplete", define->name);
        goto fail;
      }
      if (IsPunct(&token, ",") && indent <= 0) {
        if (!parms[i]) Parse_SourceWarning(source, "too many comma's");
        break;
      }
      if (IsPunct(&token, "(")) {
        indent++;
      } else if (IsPunct(&token, ")")) {
        // At level zero this is the parenthesis that closes the whole use. It is not stored, and
        // parameters not reached keep their empty lists: too few arguments only give a warning.
        if (indent <= 0) {
          if (!parms[define->numparms - 1]) Parse_SourceWarning(source, "too few define parms");
          done = true;
          break;
        }
        indent--;
      }
      token_t *t = NewToken(source, &token);
      if (!t) goto fail;
      if (t->expansiondepth > *depth) *depth = t->expansiondepth;
      AppendToken(&parms[i], &last, t);
    }
  }
  // All parameters are filled but the last one ended at a comma, as in F(a,b) for a define with
  // one parameter. The use is given up and the lists are freed.
  if (!done) {
    Parse_SourceWarning(source, "define %s has too many parms", define->name);
    goto fail;
  }
  return 1;
fail:
  for (int i = 0; i < define->numparms; i++) {
    Parse_FreeTokenList(parms[i]);
    parms[i] = nullptr;
  }
  return 0;
}

// The tokens are joined without the space that stood between them: an argument written a + b
// becomes "a+b". Text that does not fit is cut off silently. As for other strings here, subtype
// holds the length with both quotes counted. An empty argument gives a string of just the two
// quotes.
static void StringizeTokens(const token_t *tokens, token_t *out) {
  memset(out, 0, sizeof(*out));
  out->type = TT_STRING;
  int len = 0;
  out->string[len++] = '"';
  // The closing quote and the terminator always fit.
  for (const token_t *t = tokens; t; t = t->next) {
    int n = (int)strlen(t->string);
    if (n > MAX_PARSE_TOKEN_CHARS - 2 - len) n = MAX_PARSE_TOKEN_CHARS - 2 - len;
    memcpy(out->string + len, t->string, (size_t)n);
    len += n;
  }
  out->string[len++] = '"';
  out->string[len] = 0;
  out->subtype = len;
}

// Joins t2 onto t1; answers 0 for pairs that cannot merge or would not fit.
static int MergeTokens(token_t *t1, const token_t *t2) {
  size_t l1 = strlen(t1->string), l2 = strlen(t2->string);
  if (t1->type == TT_NAME && (t2->type == TT_NAME || t2->type == TT_NUMBER)) {
    if (l1 + l2 > MAX_PARSE_TOKEN_CHARS - 1) return 0;
    memcpy(t1->string + l1, t2->string, l2 + 1);
    t1->subtype = (int)(l1 + l2);
    return 1;
  }
  if (t1->type == TT_STRING && t2->type == TT_STRING && l1 >= 1 && l2 >= 1) {
    if (l1 - 1 + l2 - 1 > MAX_PARSE_TOKEN_CHARS - 1) return 0;
    // Copying l2 bytes from the second character brings the closing quote and the terminator
    // along. For "ab" and "cd", each 4 characters with quotes, the copy starts at index 3 and the
    // result is "abcd" with 4 + 4 - 2 = 6 characters.
    memcpy(t1->string + l1 - 1, t2->string + 1, l2); // over the closing quote, past the opening one
    t1->subtype = (int)(l1 + l2 - 2);
    return 1;
  }
  return 0;
}

// Builds the replacement for one use of a define in three passes: substitute parameters and
// stringize, merge around ##, then stamp depth and line. Defines inside the result are not
// expanded here; that happens when the tokens are read back. On success the list belongs to the
// caller and may be empty; on failure both outputs are null.
int Parse_ExpandDefine(source_t *source, token_t *deftoken, define_t *define, token_t **firsttoken,
                       token_t **lasttoken) {
  token_t *parms[MAX_DEFINEPARMS];
  token_t *first = nullptr, *last = nullptr;
  int depth = deftoken->expansiondepth;
  int ok = 1;
  *firsttoken = *lasttoken = nullptr;
  // A failed ReadDefineParms has already released its lists, or never set them up, so this must
  // not go through the cleanup at done.
  if (define->numparms > 0 && !ReadDefineParms(source, define, parms, &depth)) return 0;
  int numparms = define->numparms > 0 ? define->numparms : 0;
  // Stops defines that name each other. If A expands to B and B to A, each new token carries a
  // depth one higher than the one it came from, until a use reaches the limit. The test comes
  // after the arguments are read, since they may raise the depth.
  if (depth >= MAX_EXPANSION_DEPTH) {
    Parse_SourceError(source, "define %s nested deeper than %d expansions", define->name, MAX_EXPANSION_DEPTH);
    ok = 0;
    goto done;
  }
  for (const token_t *dt = define->tokens; dt; dt = dt->next) {
    int parmnum = dt->type == TT_NAME ? FindDefineParm(define, dt->string) : -1;
    if (parmnum >= 0) {
      // An empty argument adds nothing. The tokens are copied because a parameter may appear more
      // than once in the body.
      for (const token_t *pt = parms[parmnum]; pt; pt = pt->next) {
        token_t *t = NewToken(source, pt);
        if (!t) {
          ok = 0;
          goto done;
        }
        AppendToken(&first, &last, t);
      }
      continue;
    }
    token_t *t;
    if (IsPunct(dt, "#")) {
      // parmnum is still -1 here, because a punctuation token is never looked up as a parameter.
      // Without a parameter after it the # is dropped, and the next token is copied as usual.
      if (dt->next && dt->next->type == TT_NAME) parmnum = FindDefineParm(define, dt->next->string);
      if (parmnum < 0) {
        Parse_SourceWarning(source, "stringizing operator without define parameter");
        continue;
      }
      // Steps over the parameter name, which the loop would otherwise substitute a second time
      // behind the string.
      dt = dt->next;
      token_t str;
      StringizeTokens(parms[parmnum], &str);
      t = NewToken(source, &str);
    } else {
      t = NewToken(source, dt);
    }
    if (!t) {
      ok = 0;
      goto done;
    }
    AppendToken(&first, &last, t);
  }
  // Runs after substitution, so ## joins the tokens that really ended up next to it: the last one
  // of an argument on its left, the first one of an argument on its right. The inner loop stays on
  // t, so a ## b ## c first becomes ab and then abc.
  for (token_t *t = first; t; t = t->next) {
    while (t->next && IsPunct(t->next, "##") && t->next->next) {
      token_t *merge = t->next, *t2 = merge->next;
      if (!MergeTokens(t, t2)) {
        Parse_SourceError(source, "can't merge %s with %s", t->string, t2->string);
        ok = 0;
        goto done;
      }
      t->next = t2->next;
      // t2 is about to be freed. Without this, last would dangle, and ExpandDefineIntoSource
      // writes through it.
      if (last == t2) last = t;
      Parse_FreeToken(merge);
      Parse_FreeToken(t2);
    }
  }
  // Gives the result the line of the use, so later errors point there and not at the #define. The
  // depth is one more than the deepest token involved, which is what the limit above relies on.
  for (token_t *t = first; t; t = t->next) {
    t->expansiondepth = depth + 1;
    t->line = deftoken->line;
  }
done:
  // Argument lists only ever get copied into the result, so they are freed on success and on
  // failure alike. numparms is 0 for a plain define, whose parms array was never filled.
  for (int i = 0; i < numparms; i++) Parse_FreeTokenList(parms[i]);
  if (!ok) {
    Parse_FreeTokenList(first);
    return 0;
  }
  *firsttoken = first;
  *lasttoken = last;
  return 1;
}

// Puts the expansion in front of the pushed-back tokens. *empty tells
// whether it yielded no token.
static int ExpandDefineIntoSource(source_t *source, token_t *deftoken, define_t *define, bool *empty) {
  // The next reads see the expansion before anything that was waiting, so defines in it get
  // expanded in turn by the same reading loop.
  token_t *first, *last;
  if (!Parse_ExpandDefine(source, deftoken, define, &first, &last)) return 0;
  if (empty) *empty = first == nullptr;
  if (first) {
    last->next = source->tokens;
    source->tokens = first;
  }
  return 1;
}

// ---- expressions

static int OperatorPriority(int op) {
  switch (op) {
    case P_MUL: case P_DIV: case P_MOD: return 15;
    case P_ADD: case P_SUB: return 14;
    case P_LOGIC_AND: return 7;
    case P_LOGIC_OR: return 6;
    case P_LOGIC_GEQ: case P_LOGIC_LEQ: case P_LOGIC_GREATER: case P_LOGIC_LESS: return 12;
    case P_LOGIC_EQ: case P_LOGIC_UNEQ: return 11;
    case P_LOGIC_NOT: case P_BIN_NOT: return 16;
    case P_BIN_AND: return 10;
    case P_BIN_OR: return 8;
    case P_BIN_XOR: return 9;
    case P_RSHIFT: case P_LSHIFT: return 13;
    case P_QUESTIONMARK: case P_COLON: return 5;
    default: return 0;
  }
}

// A minus sign is missing on purpose: the evaluator folds it into the number that follows and
// never stores it as a unary operator.
static bool IsUnary(int op) { return op == P_LOGIC_NOT || op == P_BIN_NOT; }

// 32-bit arithmetic that wraps instead of overflowing.
static int WrapAdd(int a, int b) { return (int)((unsigned)a + (unsigned)b); }
// With a first operand of 0 this is also the negation used below; the smallest integer then stays
// itself instead of overflowing.
static int WrapSub(int a, int b) { return (int)((unsigned)a - (unsigned)b); }
static int WrapMul(int a, int b) { return (int)((unsigned)a * (unsigned)b); }

// Works in two phases. The tokens are first checked and sorted into a list of values and a list of
// operators; then operators are applied one at a time until none is left and one value remains.
// integer decides which operators are allowed and which result steers the ?: choice. The token
// list stays the caller's, and the outputs are 0 when the call fails.
int Parse_EvaluateTokens(source_t *source, token_t *tokens, signed int *intvalue, double *floatvalue,
                         int integer) {
  value_t valuepool[MAX_EXPRESSION_VALUES];
  operator_t operatorpool[MAX_EXPRESSION_OPERATORS];
  int numvalues = 0, numoperators = 0;
  value_t *firstvalue = nullptr, *lastvalue = nullptr;
  operator_t *firstoperator = nullptr, *lastoperator = nullptr;
  int parentheses = 0, lastwasvalue = 0, negativevalue = 0;
  int questmark = 0, questmarkintvalue = 0;
  double questmarkfloatvalue = 0;
  int error = 0;

  if (intvalue) *intvalue = 0;
  if (floatvalue) *floatvalue = 0;

  // Values come from an array on the stack, so a value removed later is only unlinked and never
  // freed. Its slot is not reused: the limit counts all operands of the expression.
  auto addValue = [&](int iv, double fv) -> bool {
    if (numvalues >= MAX_EXPRESSION_VALUES) {
      Parse_SourceError(source, "out of value space");
      return false;
    }
    value_t *v = &valuepool[numvalues++];
    v->intvalue = iv;
    v->floatvalue = fv;
    v->parentheses = parentheses;
    v->next = nullptr;
    v->prev = lastvalue;
    if (lastvalue) lastvalue->next = v;
    else firstvalue = v;
    lastvalue = v;
    return true;
  };

  // The defined branch moves t itself and may leave it null after an error. The step expression
  // runs before the condition is tested, hence the null check in it.
  for (token_t *t = tokens; t && !error; t = t ? t->next : nullptr) {
    switch (t->type) {
      case TT_NAME: {
        if (lastwasvalue || negativevalue) {
          Parse_SourceError(source, "syntax error in #if/#elif");
          error = 1;
          break;
        }
        // Defines were already expanded while the tokens were collected, so the only name that may
        // arrive here is the word defined.
        if (strcmp(t->string, "defined")) {
          Parse_SourceError(source, "undefined name %s in #if/#elif", t->string);
          error = 1;
          break;
        }
        t = t->next;
        bool brace = false;
        if (t && IsPunct(t, "(")) {
          brace = true;
          t = t->next;
        }
        if (!t || t->type != TT_NAME) {
          Parse_SourceError(source, "defined without name in #if/#elif");
          error = 1;
          break;
        }
        // The name is looked up, not expanded, and yields 1 or 0 in both number forms. Accepted
        // with or without parentheses around the name; those are consumed here and do not count as
        // nesting.
        int d = Parse_FindHashedDefine(source->definehash, t->string) ? 1 : 0;
        if (!addValue(d, d)) {
          error = 1;
          break;
        }
        if (brace) {
          t = t->next;
          if (!t || !IsPunct(t, ")")) {
            Parse_SourceError(source, "defined without ) in #if/#elif");
            error = 1;
            break;
          }
        }
        lastwasvalue = 1;
        break;
      }
      case TT_NUMBER: {
        if (lastwasvalue) {
          Parse_SourceError(source, "syntax error in #if/#elif");
          error = 1;
          break;
        }
        // A pending minus sign is applied at once, so -5 enters the list as one value and needs no
        // operator. The negation wraps to stay defined for the smallest integer.
        int iv = (int)t->intvalue;
        double fv = t->floatvalue;
        if (negativevalue) {
          iv = WrapSub(0, iv);
          fv = -fv;
        }
        if (!addValue(iv, fv)) {
          error = 1;
          break;
        }
        lastwasvalue = 1;
        negativevalue = 0;
        break;
      }
      case TT_PUNCTUATION: {
        // After a sign only a number may follow, so -(3), - -3 and -defined(X) are all rejected.
        if (negativevalue) {
          Parse_SourceError(source, "misplaced minus sign in #if/#elif");
          error = 1;
          break;
        }
        int op = t->subtype;
        // Parentheses only change the level that later values and operators are stamped with. For
        // (1+2)*3 the + gets level 1 and the * level 0, which is enough to apply the + first.
        if (op == P_PARENTHESESOPEN) {
          parentheses++;
          break;
        }
        if (op == P_PARENTHESESCLOSE) {
          parentheses--;
          if (parentheses < 0) {
            Parse_SourceError(source, "too many ) in #if/#elsif");
            error = 1;
          }
          break;
        }
        if (!integer && (op == P_BIN_NOT || op == P_MOD || op == P_RSHIFT || op == P_LSHIFT || op == P_BIN_AND ||
                         op == P_BIN_OR || op == P_BIN_XOR)) {
          Parse_SourceError(source, "illegal operator %s on floating point operands", t->string);
          error = 1;
          break;
        }
        if (op == P_INC || op == P_DEC) {
          Parse_SourceError(source, "++ or -- used in #if/#elif");
          error = 1;
          break;
        }
        // A minus is a subtraction only right after a value: in 3-2 it becomes an operator, in
        // 3*-2 the sign of the 2.
        if (op == P_SUB && !lastwasvalue) {
          negativevalue = 1;
          break;
        }
        // A prefix operator must not follow a value, and a binary one must. This keeps the two
        // lists in step, since the reduction below finds operands by counting binary operators.
        if (IsUnary(op)) {
          if (lastwasvalue) {
            Parse_SourceError(source, "! or ~ after value in #if/#elif");
            error = 1;
            break;
          }
        } else if (OperatorPriority(op)) {
          if (!lastwasvalue) {
            Parse_SourceError(source, "operator %s after operator in #if/#elif", t->string);
            error = 1;
            break;
          }
        } else {
          Parse_SourceError(source, "invalid operator %s in #if/#elif", t->string);
          error = 1;
          break;
        }
        if (numoperators >= MAX_EXPRESSION_OPERATORS) {
          Parse_SourceError(source, "out of operator space");
          error = 1;
          break;
        }
        operator_t *o = &operatorpool[numoperators++];
        o->op = op;
        o->priority = OperatorPriority(op);
        o->parentheses = parentheses;
        o->next = nullptr;
        o->prev = lastoperator;
        if (lastoperator) lastoperator->next = o;
        else firstoperator = o;
        lastoperator = o;
        lastwasvalue = 0;
        break;
      }
      default:
        Parse_SourceError(source, "unknown %s in #if/#elif", t->string);
        error = 1;
        break;
    }
  }
  if (!error) {
    // Also catches an empty token list, because lastwasvalue starts at 0. After this test there is
    // at least one value.
    if (!lastwasvalue) {
      Parse_SourceError(source, "trailing operator in #if/#elif");
      error = 1;
    } else if (parentheses) {
      Parse_SourceError(source, "too many ( in #if/#elif");
      error = 1;
    }
  }

  // Each round applies one operator: the first that is nested deeper than its successor, or has at
  // least its priority on the same level, or is the last one. In 1+2*3 the + is passed over, 2*3
  // gives 6, and the next round gives 7. Equal priorities go from left to right: 8-3-2 is 5-2, so
  // 3.
  while (!error && firstoperator) {
    value_t *v = firstvalue;
    operator_t *o;
    for (o = firstoperator; o->next; o = o->next) {
      if (o->parentheses > o->next->parentheses) break;
      if (o->parentheses == o->next->parentheses && o->priority >= o->next->priority) break;
      // v follows as the left operand of o. Passing a binary operator uses up one value; a prefix
      // operator shares its operand with what comes after it, so v stays.
      if (!IsUnary(o->op)) v = v ? v->next : nullptr;
      if (!v) break;
    }
    value_t *v1 = v, *v2 = v ? v->next : nullptr;
    if (!v1 || (!IsUnary(o->op) && !v2)) {
      Parse_SourceError(source, "mising values in #if/#elif");
      error = 1;
      break;
    }
    switch (o->op) {
      case P_LOGIC_NOT:
        v1->intvalue = !v1->intvalue;
        v1->floatvalue = v1->floatvalue == 0 ? 1 : 0;
        break;
      case P_BIN_NOT: v1->intvalue = ~v1->intvalue; break;
      case P_MUL:
        v1->intvalue = WrapMul(v1->intvalue, v2->intvalue);
        v1->floatvalue *= v2->floatvalue;
        break;
      case P_DIV:
        if (!v2->intvalue || v2->floatvalue == 0) {
          Parse_SourceError(source, "divide by zero in #if/#elif");
          error = 1;
          break;
        }
        // The one quotient that does not fit wraps like the others.
        v1->intvalue = (v2->intvalue == -1) ? WrapSub(0, v1->intvalue) : v1->intvalue / v2->intvalue;
        v1->floatvalue /= v2->floatvalue;
        break;
      case P_MOD:
        if (!v2->intvalue) {
          Parse_SourceError(source, "divide by zero in #if/#elif");
          error = 1;
          break;
        }
        // A remainder by -1 is 0 for every number, but the division itself would overflow for the
        // smallest integer and must not be carried out.
        v1->intvalue = (v2->intvalue == -1) ? 0 : v1->intvalue % v2->intvalue;
        break;
      case P_ADD:
        v1->intvalue = WrapAdd(v1->intvalue, v2->intvalue);
        v1->floatvalue += v2->floatvalue;
        break;
      case P_SUB:
        v1->intvalue = WrapSub(v1->intvalue, v2->intvalue);
        v1->floatvalue -= v2->floatvalue;
        break;
      case P_LOGIC_AND:
        v1->intvalue = v1->intvalue && v2->intvalue;
        v1->floatvalue = v1->floatvalue != 0 && v2->floatvalue != 0;
        break;
      case P_LOGIC_OR:
        v1->intvalue = v1->intvalue || v2->intvalue;
        v1->floatvalue = v1->floatvalue != 0 || v2->floatvalue != 0;
        break;
      case P_LOGIC_GEQ:
        v1->intvalue = v1->intvalue >= v2->intvalue;
        v1->floatvalue = v1->floatvalue >= v2->floatvalue;
        break;
      case P_LOGIC_LEQ:
        v1->intvalue = v1->intvalue <= v2->intvalue;
        v1->floatvalue = v1->floatvalue <= v2->floatvalue;
        break;
      case P_LOGIC_EQ:
        v1->intvalue = v1->intvalue == v2->intvalue;
        v1->floatvalue = v1->floatvalue == v2->floatvalue;
        break;
      case P_LOGIC_UNEQ:
        v1->intvalue = v1->intvalue != v2->intvalue;
        v1->floatvalue = v1->floatvalue != v2->floatvalue;
        break;
      case P_LOGIC_GREATER:
        v1->intvalue = v1->intvalue > v2->intvalue;
        v1->floatvalue = v1->floatvalue > v2->floatvalue;
        break;
      case P_LOGIC_LESS:
        v1->intvalue = v1->intvalue < v2->intvalue;
        v1->floatvalue = v1->floatvalue < v2->floatvalue;
        break;
      // Shift counts are reduced to 0..31, since a larger count is undefined in C: a shift by 33
      // acts as a shift by 1. The left shift goes through unsigned for the same reason.
      case P_RSHIFT: v1->intvalue >>= (v2->intvalue & 31); break;
      case P_LSHIFT: v1->intvalue = (int)((unsigned)v1->intvalue << (v2->intvalue & 31)); break;
      case P_BIN_AND: v1->intvalue &= v2->intvalue; break;
      case P_BIN_OR: v1->intvalue |= v2->intvalue; break;
      case P_BIN_XOR: v1->intvalue ^= v2->intvalue; break;
      case P_COLON:
        if (!questmark) {
          Parse_SourceError(source, ": without ? in #if/#elif");
          error = 1;
          break;
        }
        // Keeps the left value if the remembered condition was true and takes the right one
        // otherwise. In 1?2:3 the ? has already removed the 1, so v1 is 2 and v2 is 3, and the
        // result is 2; with 0 in front it is 3.
        if (integer ? !questmarkintvalue : questmarkfloatvalue == 0) {
          v1->intvalue = v2->intvalue;
          v1->floatvalue = v2->floatvalue;
        }
        questmark = 0;
        break;
      case P_QUESTIONMARK:
        if (questmark) {
          Parse_SourceError(source, "? after ? in #if/#elif");
          error = 1;
          break;
        }
        // ? and : share the lowest priority, so the ? is applied first, after the arithmetic
        // around it. It only notes the condition; the matching : makes the choice. There is one
        // slot for this, hence the error for a second ? while one is pending.
        questmarkintvalue = v1->intvalue;
        questmarkfloatvalue = v1->floatvalue;
        questmark = 1;
        break;
    }
    if (error) break;
    // A binary result is stored in the left value, so the right one goes. A ? uses up its
    // condition, the left value. A prefix operator changes its value in place and removes nothing.
    value_t *removed = nullptr;
    if (o->op == P_QUESTIONMARK) removed = v1;
    else if (!IsUnary(o->op)) removed = v2;
    if (removed) {
      if (removed->prev) removed->prev->next = removed->next;
      else firstvalue = removed->next;
      if (removed->next) removed->next->prev = removed->prev;
      else lastvalue = removed->prev;
    }
    if (o->prev) o->prev->next = o->next;
    else firstoperator = o->next;
    if (o->next) o->next->prev = o->prev;
    else lastoperator = o->prev;
  }
  if (error || !firstvalue) return 0;
  if (intvalue) *intvalue = integer ? firstvalue->intvalue : (int)firstvalue->intvalue;
  if (floatvalue) *floatvalue = firstvalue->floatvalue;
  return 1;
}

// Adds one expression token to the list, expanding defines in place.
// Answers 0 after printing an error.
static int CollectExpressionToken(source_t *source, token_t *token, token_t **first, token_t **last, int *defined) {
  if (token->type == TT_NAME) {
    if (*defined || !strcmp(token->string, "defined")) {
      *defined = !*defined;
    } else {
      define_t *define = Parse_FindHashedDefine(source->definehash, token->string);
      if (!define) {
        Parse_SourceError(source, "can't evaluate %s, not defined", token->string);
        return 0;
      }
      // The expansion goes back into the source and not into the list. The caller's loop then
      // reads it token by token and passes each through here, so nested defines unfold too.
      return ExpandDefineIntoSource(source, token, define, nullptr);
    }
  } else if (token->type != TT_NUMBER && token->type != TT_PUNCTUATION) {
    Parse_SourceError(source, "can't evaluate %s", token->string);
    return 0;
  }
  token_t *t = NewToken(source, token);
  if (!t) return 0;
  AppendToken(first, last, t);
  return 1;
}

// The rest of the line as an expression.
static int Evaluate(source_t *source, signed int *intvalue, double *floatvalue, int integer) {
  // Collects the tokens up to the end of the line, evaluates them and frees them whatever the
  // outcome. An empty line is an error. Both results start at 0, so a caller never sees them
  // unset.
  token_t token, *first = nullptr, *last = nullptr;
  int defined = 0;
  *intvalue = 0;
  *floatvalue = 0;
  if (!Parse_ReadLine(source, &token)) {
    Parse_SourceError(source, "no value after #if/#elif");
    return 0;
  }
  do {
    if (!CollectExpressionToken(source, &token, &first, &last, &defined)) {
      Parse_FreeTokenList(first);
      return 0;
    }
  } while (Parse_ReadLine(source, &token));
  int ok = Parse_EvaluateTokens(source, first, intvalue, floatvalue, integer);
  Parse_FreeTokenList(first);
  return ok;
}

// A parenthesised expression that may span lines.
static int DollarEvaluate(source_t *source, signed int *intvalue, double *floatvalue, int integer) {
  // The count starts at 1 for the opening parenthesis. In $evalint((1+2)*3) the inner pair raises
  // it to 2, lowers it to 1 and is collected; the last parenthesis brings it to 0, ends the loop
  // and is left out, so (1+2)*3 gives 9.
  token_t token, *first = nullptr, *last = nullptr;
  int defined = 0, parentheses = 1;
  *intvalue = 0;
  *floatvalue = 0;
  if (!Parse_ReadSourceToken(source, &token)) {
    Parse_SourceError(source, "no leading ( after $evalint/$evalfloat");
    return 0;
  }
  if (!Parse_ReadSourceToken(source, &token)) {
    Parse_SourceError(source, "nothing to evaluate");
    return 0;
  }
  do {
    if (IsPunct(&token, "(")) {
      parentheses++;
    } else if (IsPunct(&token, ")")) {
      if (--parentheses <= 0) break;
    }
    if (!CollectExpressionToken(source, &token, &first, &last, &defined)) {
      Parse_FreeTokenList(first);
      return 0;
    }
  } while (Parse_ReadSourceToken(source, &token));
  int ok = Parse_EvaluateTokens(source, first, intvalue, floatvalue, integer);
  Parse_FreeTokenList(first);
  return ok;
}

// Pushes back the result of #eval and its kin: a minus sign for a negative
// value, then the number.
static int PushEvalResult(source_t *source, int intvalue, double floatvalue, int integer) {
  token_t token;
  memset(&token, 0, sizeof(token));
  token.type = TT_NUMBER;
  token.line = source->scriptstack ? source->scriptstack->line : 0;
  bool negative;
  if (integer) {
    negative = intvalue < 0;
    // Negating in unsigned arithmetic also covers the smallest integer, whose magnitude 2147483648
    // does not fit in an int.
    unsigned int a = negative ? 0u - (unsigned)intvalue : (unsigned)intvalue;
    Com_sprintf(token.string, sizeof(token.string), "%u", a);
    token.subtype = TT_DECIMAL | TT_INTEGER | TT_LONG;
    token.intvalue = a;
    token.floatvalue = a;
  } else {
    negative = floatvalue < 0;
    double a = fabs(floatvalue);
    // Only the text is rounded to two decimals: 3.14159 reads as 3.14, while floatvalue keeps the
    // full number.
    Com_sprintf(token.string, sizeof(token.string), "%1.2f", a);
    token.subtype = TT_DECIMAL | TT_FLOAT | TT_LONG;
    // Converting a double outside the target range is undefined. The negated comparison turns a
    // NaN into 0, and large values stop at the biggest unsigned number.
    token.intvalue = !(a >= 0.0) ? 0 : a >= 4294967295.0 ? 0xffffffffu : (unsigned int)a;
    token.floatvalue = a;
  }
  // The token pushed back last is read first, so the number has to go in before its minus sign.
  // For -5 the reader then gets "-" followed by "5".
  if (!Parse_UnreadSourceToken(source, &token)) return 0;
  if (negative) {
    token_t minus;
    memset(&minus, 0, sizeof(minus));
    strcpy(minus.string, "-");
    minus.type = TT_PUNCTUATION;
    minus.subtype = P_SUB;
    minus.line = token.line;
    if (!Parse_UnreadSourceToken(source, &minus)) return 0;
  }
  return 1;
}

// ---- directives

static int Directive_if(source_t *source) {
  signed int value;
  double fvalue;
  if (!Evaluate(source, &value, &fvalue, 1)) return 0;
  PushIndent(source, INDENT_IF, value == 0);
  return 1;
}

// Serves both directives; type decides which way the test goes. For a name that is defined, #ifdef
// pushes skip 0 and #ifndef skip 1.
static int IfdefCommon(source_t *source, int type) {
  token_t token;
  if (!Parse_ReadLine(source, &token)) {
    Parse_SourceError(source, "#ifdef without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "expected name after #ifdef, found %s", token.string);
    return 0;
  }
  bool defined = Parse_FindHashedDefine(source->definehash, token.string) != nullptr;
  PushIndent(source, type, type == INDENT_IFDEF ? !defined : defined);
  return 1;
}

static int Directive_ifdef(source_t *source) { return IfdefCommon(source, INDENT_IFDEF); }
static int Directive_ifndef(source_t *source) { return IfdefCommon(source, INDENT_IFNDEF); }

static int Directive_elif(source_t *source) {
  int type, skip;
  if (!PopIndent(source, &type, &skip) || type == INDENT_ELSE) {
    Parse_SourceError(source, "misplaced #elif");
    return 0;
  }
  signed int value;
  double fvalue;
  if (!Evaluate(source, &value, &fvalue, 1)) return 0;
  PushIndent(source, INDENT_ELIF, value == 0);
  return 1;
}

// Replaces the entry of the previous branch by one with the opposite skip. Inside a block that is
// itself skipped, the outer entry still counts in source->skip, so neither branch is read. The
// kind INDENT_ELSE is kept so that a second #else can be refused.
static int Directive_else(source_t *source) {
  int type, skip;
  if (!PopIndent(source, &type, &skip)) {
    Parse_SourceError(source, "misplaced #else");
    return 0;
  }
  if (type == INDENT_ELSE) {
    Parse_SourceError(source, "#else after #else");
    return 0;
  }
  PushIndent(source, INDENT_ELSE, !skip);
  return 1;
}

static int Directive_endif(source_t *source) {
  int type, skip;
  if (!PopIndent(source, &type, &skip)) {
    Parse_SourceError(source, "misplaced #endif");
    return 0;
  }
  return 1;
}

static int Directive_include(source_t *source) {
  token_t token;
  char path[MAX_PARSE_PATH];
  script_t *script = nullptr;
  if (!Parse_ReadLine(source, &token)) {
    Parse_SourceError(source, "#include without file name");
    return 0;
  }
  if (token.type == TT_STRING) {
    // A quoted name is tried as written first and then behind the source's include path. path
    // keeps the last name tried, for the error message below.
    Parse_StripDoubleQuotes(token.string);
    Parse_ConvertPath(token.string);
    Br_strncpyz(path, token.string, sizeof(path));
    script = Parse_LoadScriptFile(token.string);
    if (!script) {
      Com_sprintf(path, sizeof(path), "%s%s", source->includepath, token.string);
      script = Parse_LoadScriptFile(path);
    }
  } else if (IsPunct(&token, "<")) {
    // The name between < and > arrives as separate tokens, such as a, /, b, ., h, and is put
    // together again behind the include path. Spaces between them are lost.
    Br_strncpyz(path, source->includepath, sizeof(path));
    size_t start = strlen(path);
    bool closed = false;
    while (Parse_ReadLine(source, &token)) {
      if (IsPunct(&token, ">")) {
        closed = true;
        break;
      }
      size_t len = strlen(path);
      // The size passed is the room left in path, so a long name is cut off and cannot run past
      // the end.
      Br_strncpyz(path + len, token.string, (int)(sizeof(path) - len));
    }
    if (!closed) Parse_SourceWarning(source, "#include missing trailing >");
    // Compared with the length of the include path, because path is not empty even when nothing
    // stood between the brackets.
    if (strlen(path) == start) {
      Parse_SourceError(source, "#include without file name between < >");
      return 0;
    }
    Parse_ConvertPath(path);
    script = Parse_LoadScriptFile(path);
  } else {
    Parse_SourceError(source, "#include without file name");
    return 0;
  }
  if (!script) {
    Parse_SourceError(source, "file %s not found", path);
    return 0;
  }
  int depth = 0;
  // Only files that are open right now count, so including a file a second time after its end is
  // allowed. Names are compared without regard to case. The same walk counts the open files for
  // the depth limit.
  for (script_t *s = source->scriptstack; s; s = s->next, depth++) {
    if (!Br_stricmp(s->filename, script->filename)) {
      Parse_SourceError(source, "%s recursively included", script->filename);
      Parse_FreeScript(script);
      // The new script is not on the stack yet, so it has to be freed here. Answering 1 drops just
      // this include and lets the read go on, unlike the other errors of this directive.
      return 1;
    }
  }
  if (depth >= MAX_INCLUDE_DEPTH) {
    Parse_SourceError(source, "#include nested deeper than %d files", MAX_INCLUDE_DEPTH);
    Parse_FreeScript(script);
    return 0;
  }
  PushScript(source, script);
  return 1;
}

static int Directive_undef(source_t *source) {
  token_t token;
  if (!Parse_ReadLine(source, &token)) {
    Parse_SourceError(source, "undef without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "expected name, found %s", token.string);
    return 0;
  }
  RemoveDefineFromHash(source, token.string);
  return 1;
}

static int Directive_define(source_t *source) {
  token_t token;
  if (!Parse_ReadLine(source, &token)) {
    Parse_SourceError(source, "#define without name");
    return 0;
  }
  if (token.type != TT_NAME) {
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "expected name after #define, found %s", token.string);
    return 0;
  }
  if (Parse_FindHashedDefine(source->definehash, token.string)) {
    Parse_SourceWarning(source, "redefinition of %s", token.string);
    // Directive_undef reads the name from the source, so it is pushed back first. The local token
    // still holds the name for the new define.
    if (!Parse_UnreadSourceToken(source, &token) || !Directive_undef(source)) return 0;
  }
  define_t *define = NewDefine(token.string);
  if (!define) {
    Parse_SourceError(source, "out of token space");
    return 0;
  }
  // In the table at once: an error later on the line leaves what was read.
  AddDefineToHash(define, source->definehash);
  // Nothing after the name: a valid define with an empty body, enough for #ifdef.
  if (!Parse_ReadLine(source, &token)) return 1;
  // Equal whitespace pointers mean that nothing stands between the name and the parenthesis. F(a)
  // after #define thus starts a parameter list, while in F (a) the parenthesis is the first token
  // of the body.
  if (IsPunct(&token, "(") && token.endwhitespace_p == token.whitespace_p) {
    if (!Parse_ReadLine(source, &token)) {
      Parse_SourceError(source, "expected define parameter");
      return 0;
    }
    if (!IsPunct(&token, ")")) {
      // Puts the first parameter back so that the loop can treat all of them alike.
      Parse_UnreadSourceToken(source, &token);
      token_t *last = nullptr;
      for (;;) {
        if (!Parse_ReadLine(source, &token)) {
          Parse_SourceError(source, "expected define parameter");
          return 0;
        }
        if (token.type != TT_NAME) {
          Parse_SourceError(source, "invalid define parameter");
          return 0;
        }
        // More could never be used, and each one costs a scan of the list.
        if (define->numparms >= MAX_DEFINEPARMS) {
          Parse_SourceError(source, "define with more than %d parameters", MAX_DEFINEPARMS);
          return 0;
        }
        if (FindDefineParm(define, token.string) >= 0) {
          Parse_SourceError(source, "two the same define parameters");
          return 0;
        }
        token_t *t = NewToken(source, &token);
        if (!t) return 0;
        // A define can outlive the script it was read from, as the global ones do, so its tokens
        // keep no whitespace pointers.
        t->whitespace_p = t->endwhitespace_p = nullptr;
        t->linescrossed = 0;
        AppendToken(&define->parms, &last, t);
        define->numparms++;
        if (!Parse_ReadLine(source, &token)) {
          Parse_SourceError(source, "define parameters not terminated");
          return 0;
        }
        if (IsPunct(&token, ")")) break;
        if (!IsPunct(&token, ",")) {
          Parse_SourceError(source, "define not terminated");
          return 0;
        }
      }
    }
    if (!Parse_ReadLine(source, &token)) return 1;
  }
  token_t *last = nullptr;
  int ok = 1;
  do {
    if (token.type == TT_NAME && !strcmp(token.string, define->name)) {
      Parse_SourceError(source, "recursive define (removed recursion)");
      ok = 0;
      // In a do-while loop this jumps to the condition, which reads the next token. For a define A
      // with the body A 1 only the 1 is kept; the define stays in the table, but the directive
      // answers 0.
      continue;
    }
    token_t *t = NewToken(source, &token);
    if (!t) return 0;
    t->whitespace_p = t->endwhitespace_p = nullptr;
    t->linescrossed = 0;
    // Line and depth are placeholders; Parse_ExpandDefine sets both on the copies it hands out.
    t->line = 0;
    t->expansiondepth = 0;
    AppendToken(&define->tokens, &last, t);
  } while (Parse_ReadLine(source, &token));
  // ## needs a token on either side, so it may not open or close the body. The test of
  // define->tokens comes first because last is null for an empty body.
  if (define->tokens && (IsPunct(define->tokens, "##") || IsPunct(last, "##"))) {
    Parse_SourceError(source, "define with misplaced ##");
    return 0;
  }
  return ok;
}

static int Directive_line(source_t *source) {
  Parse_SourceError(source, "#line directive not supported");
  return 0;
}

static int Directive_error(source_t *source) {
  token_t token;
  // If no token follows, the message prints an empty text and not stack contents.
  memset(&token, 0, sizeof(token));
  Parse_ReadSourceToken(source, &token);
  Parse_SourceError(source, "#error directive: %s", token.string);
  return 0;
}

static int Directive_pragma(source_t *source) {
  Parse_SourceWarning(source, "#pragma directive not supported");
  SkipRestOfLine(source);
  return 1;
}

// The value replaces the directive in the token stream, so the reader gets it like a number
// written in the script.
static int Directive_eval(source_t *source) {
  signed int value;
  double fvalue;
  if (!Evaluate(source, &value, &fvalue, 1)) return 0;
  return PushEvalResult(source, value, fvalue, 1);
}

static int Directive_evalfloat(source_t *source) {
  signed int value;
  double fvalue;
  if (!Evaluate(source, &value, &fvalue, 0)) return 0;
  return PushEvalResult(source, value, fvalue, 0);
}

static int DollarDirective_evalint(source_t *source) {
  signed int value;
  double fvalue;
  if (!DollarEvaluate(source, &value, &fvalue, 1)) return 0;
  return PushEvalResult(source, value, fvalue, 1);
}

static int DollarDirective_evalfloat(source_t *source) {
  signed int value;
  double fvalue;
  if (!DollarEvaluate(source, &value, &fvalue, 0)) return 0;
  return PushEvalResult(source, value, fvalue, 0);
}

// Tells by handler, not by name, which directives must still run in skipped text. A new
// conditional directive has to be added here, or its #endif would no longer match inside a skipped
// block.
static bool IsConditional(int (*func)(source_t *)) {
  return func == Directive_if || func == Directive_ifdef || func == Directive_ifndef || func == Directive_elif ||
         func == Directive_else || func == Directive_endif;
}

// After a '#': the directive's name on the same line, then its work.
static int ReadDirective(source_t *source) {
  token_t token;
  if (!Parse_ReadSourceToken(source, &token)) {
    Parse_SourceError(source, "found # without name");
    return 0;
  }
  // The token already belongs to a later line. It is put back, so it is not swallowed as a
  // directive name.
  if (token.linescrossed > 0) {
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "found # at end of line");
    return 0;
  }
  if (token.type == TT_NAME) {
    for (const directive_t *d = Directives; d->name; d++) {
      if (strcmp(d->name, token.string)) continue;
      // Skipped text keeps only the conditionals' effect: other directives
      // and their lines are dropped with it.
      if (source->skip > 0 && !IsConditional(d->func)) {
        SkipRestOfLine(source);
        return 1;
      }
      return d->func(source);
    }
  }
  Parse_SourceError(source, "unknown precompiler directive %s", token.string);
  return 0;
}

static int ReadDollarDirective(source_t *source) {
  token_t token;
  if (!Parse_ReadSourceToken(source, &token)) {
    Parse_SourceError(source, "found $ without name");
    return 0;
  }
  if (token.linescrossed > 0) {
    Parse_UnreadSourceToken(source, &token);
    Parse_SourceError(source, "found $ at end of line");
    return 0;
  }
  if (token.type == TT_NAME) {
    for (const directive_t *d = DollarDirectives; d->name; d++) {
      if (strcmp(d->name, token.string)) continue;
      // Only the name is consumed here. The parenthesised expression after it comes along as
      // ordinary tokens, which the reading loop drops because skip is set.
      if (source->skip > 0) return 1;
      return d->func(source);
    }
  }
  Parse_UnreadSourceToken(source, &token);
  Parse_SourceError(source, "unknown precompiler directive %s", token.string);
  return 0;
}

// ---- enumerations

// Runs "#define text" in isolation from the source's pending tokens and
// include stack, so that the define reads exactly this text.
static int DefineFromText(source_t *source, const char *text) {
  script_t *script = Parse_LoadScriptMemory(text, (int)strlen(text), "*extern");
  if (!script) return 0;
  // Pushed-back tokens are set aside too, since they would be read before the script and end up in
  // the define. The definehash is not swapped, so the new define lands in the real source.
  script_t *stack = source->scriptstack;
  token_t *tokens = source->tokens;
  int skip = source->skip, pending = source->pendinglines;
  source->scriptstack = script;
  source->tokens = nullptr;
  source->skip = 0;
  source->pendinglines = 0;
  int ok = Directive_define(source);
  // Frees whatever the define left unread, then the temporary script, before the saved state is
  // put back. This runs on failure as well, so the source is intact either way.
  Parse_FreeTokenList(source->tokens);
  while (source->scriptstack) {
    script_t *s = source->scriptstack;
    source->scriptstack = s->next;
    Parse_FreeScript(s);
  }
  source->scriptstack = stack;
  source->tokens = tokens;
  source->skip = skip;
  source->pendinglines = pending;
  return ok;
}

// Turns each member into a define: enum { A, B = 5, C } gives A 0, B 5 and C 6. Members are read
// with Parse_ReadToken, so defines and directives work within the braces. inenum keeps those
// nested reads from taking the word enum as the start of another enumeration.
static int ReadEnumeration(source_t *source) {
  token_t token;
  unsigned int counter = 0;
  int ok = 0;
  source->inenum = 1;
  memset(&token, 0, sizeof(token));
  if (!Parse_ReadToken(source, &token) || !IsPunct(&token, "{")) {
    Parse_SourceError(source, "Found %s when expecting {", token.string);
    goto done;
  }
  for (;;) {
    char name[MAX_PARSE_TOKEN_CHARS];
    const char *expect = ", or = or }";
    if (!Parse_ReadToken(source, &token) || token.type != TT_NAME) {
      if (IsPunct(&token, "}")) break; // an empty list or a trailing comma
      Parse_SourceError(source, "Found %s when expecting identifier", token.string);
      goto done;
    }
    Br_strncpyz(name, token.string, sizeof(name));
    // After a failed read the text is emptied, so the punctuation tests below fail and the message
    // does not show a stale token.
    if (!Parse_ReadToken(source, &token)) token.string[0] = 0;
    if (IsPunct(&token, "=")) {
      bool negative = false;
      if (Parse_ReadToken(source, &token) && IsPunct(&token, "-")) {
        negative = true;
        if (!Parse_ReadToken(source, &token)) token.string[0] = 0;
      }
      if (token.type != TT_NUMBER || !(token.subtype & TT_INTEGER) || !token.string[0]) {
        Parse_SourceError(source, "Found %s when expecting integer", token.string);
        goto done;
      }
      if (negative && (token.subtype & TT_UNSIGNED))
        Parse_SourceWarning(source, "Value in enumeration is negative and unsigned");
      // The counter is unsigned so that it may wrap: a member set to -1 is stored as 4294967295,
      // and the next one becomes 0.
      counter = negative ? 0u - token.intvalue : token.intvalue;
      if (!Parse_ReadToken(source, &token)) token.string[0] = 0;
      expect = ", or }";
    }
    if (!IsPunct(&token, ",") && !IsPunct(&token, "}")) {
      Parse_SourceError(source, "Found %s when expecting %s", token.string, expect);
      goto done;
    }
    // Sixteen extra bytes hold the space, a sign, ten digits, the newline and the terminator, even
    // behind a name of full length.
    char text[MAX_PARSE_TOKEN_CHARS + 16];
    Com_sprintf(text, sizeof(text), "%s %d\n", name, (int)counter);
    if (!DefineFromText(source, text)) {
      Parse_SourceWarning(source, "Couldn't add define to source: %s = %d", name, (int)counter);
      goto done;
    }
    counter++;
    if (IsPunct(&token, "}")) break;
  }
  ok = 1;
  // Cleared before looking past the closing brace, because the next token may itself start an
  // enumeration that this read has to handle. A semicolon is swallowed, any other token is put
  // back, and the end of the input is no error.
  source->inenum = 0;
  if (Parse_ReadToken(source, &token) && !IsPunct(&token, ";")) ok = Parse_UnreadSourceToken(source, &token);
done:
  source->inenum = 0;
  return ok;
}

// ---- reading preprocessed tokens

// Every step of a preprocessed read but the joining of strings.
static int ReadTokenUnjoined(source_t *source, token_t *token) {
  for (;;) {
    if (!Parse_ReadSourceToken(source, token)) return 0;
    // Directives come before the skip test below; otherwise an #else or #endif could never end a
    // skipped block.
    if (token->type == TT_PUNCTUATION && token->string[0] == '#') {
      if (!ReadDirective(source)) return 0;
      continue;
    }
    if (token->type == TT_PUNCTUATION && token->string[0] == '$') {
      if (!ReadDollarDirective(source)) return 0;
      continue;
    }
    if (source->skip) continue;
    // Tested before the define lookup and without regard to case, so a define named enum takes
    // effect only inside an enumeration.
    if (token->type == TT_NAME && !source->inenum && !Br_stricmp(token->string, "enum")) {
      if (!ReadEnumeration(source)) return 0;
      continue;
    }
    if (token->type == TT_NAME) {
      define_t *define = Parse_FindHashedDefine(source->definehash, token->string);
      if (define) {
        bool empty = false;
        if (!ExpandDefineIntoSource(source, token, define, &empty) || empty) return 0;
        continue;
      }
    }
    return 1;
  }
}

int Parse_ReadToken(source_t *source, token_t *token) {
  if (!ReadTokenUnjoined(source, token)) return 0;
  if (token->type == TT_STRING) {
    // Strings that follow each other, also from defines, become one.
    token_t next;
    // Looks one token ahead. That token has gone through directives and defines already, and is
    // put back if it is no string. If nothing more can be read, the string gathered so far is
    // still answered.
    while (ReadTokenUnjoined(source, &next)) {
      if (next.type != TT_STRING) {
        if (!Parse_UnreadSourceToken(source, &next)) return 0;
        break;
      }
      size_t l1 = strlen(token->string), l2 = strlen(next.string);
      if (l1 < 1 || l2 < 1 || l1 - 1 + l2 - 1 > MAX_PARSE_TOKEN_CHARS - 1) {
        Parse_SourceError(source, "string longer than MAX_TOKEN_CHARS %d", MAX_PARSE_TOKEN_CHARS);
        return 0;
      }
      // The same joint as in MergeTokens: the second string is laid over the closing quote of the
      // first, and its own closing quote and terminator come along.
      memcpy(token->string + l1 - 1, next.string + 1, l2);
      token->subtype = (int)strlen(token->string);
    }
  }
  // The copy belongs to no list, so its link is cleared.
  source->token = *token;
  source->token.next = nullptr;
  return 1;
}

// ---- global defines

int Parse_AddGlobalDefine(const char *string) {
  if (!string) return 0;
  source_t *source = NewSource(Parse_LoadScriptMemory(string, (int)strlen(string), "*extern"), "*extern");
  if (!source->scriptstack) {
    Parse_FreeSource(source);
    return 0;
  }
  int ok = Directive_define(source);
  define_t *define = nullptr;
  // No global defines were copied into this source, so the table holds at most the one just read.
  // It is unlinked here; otherwise Parse_FreeSource would free it along with the rest.
  for (int i = 0; i < DEFINEHASHSIZE && !define; i++) {
    if (source->definehash[i]) {
      define = source->definehash[i];
      source->definehash[i] = define->hashnext;
    }
  }
  Parse_FreeSource(source);
  if (!define) return 0;
  // In a script a faulty define keeps the part that was read; here it is thrown away and the
  // global list stays as it was.
  if (!ok) {
    FreeDefine(define);
    return 0;
  }
  define->hashnext = nullptr;
  // A define of the same name is replaced at its place in the list, so names stay unique and no
  // warning is printed when a source copies them.
  for (define_t **link = &globaldefines; *link; link = &(*link)->next) {
    if (strcmp((*link)->name, define->name)) continue;
    define_t *old = *link;
    define->next = old->next;
    *link = define;
    FreeDefine(old);
    return 1;
  }
  define->next = globaldefines;
  globaldefines = define;
  return 1;
}

// Sources that are already loaded own their copies and are not affected.
void Parse_RemoveAllGlobalDefines(void) {
  while (globaldefines) {
    define_t *d = globaldefines;
    globaldefines = d->next;
    FreeDefine(d);
  }
}

// ---- source handles

static source_t *HandleSource(int handle) {
  if (handle < 1 || handle >= MAX_SOURCEFILES) return nullptr;
  return sourceFiles[handle];
}

// Looks for a free slot before loading, so a full table fails without reading the file. The slot
// is filled only after the load worked. Answers 0 on failure.
int Parse_LoadSourceHandle(const char *filename) {
  int i;
  for (i = 1; i < MAX_SOURCEFILES; i++)
    if (!sourceFiles[i]) break;
  if (i >= MAX_SOURCEFILES) return 0;
  source_t *source = Parse_LoadSourceFile(filename);
  if (!source) return 0;
  sourceFiles[i] = source;
  return i;
}

int Parse_FreeSourceHandle(int handle) {
  source_t *source = HandleSource(handle);
  if (!source) return 0;
  Parse_FreeSource(source);
  // Makes the slot free again. Later loads take the lowest free one, so an old handle may soon
  // name another source.
  sourceFiles[handle] = nullptr;
  return 1;
}

int Parse_ReadTokenHandle(int handle, pc_token_t *pc_token) {
  source_t *source = HandleSource(handle);
  if (!source || !pc_token) return 0;
  token_t token;
  // pc_token is filled even when the read fails. Clearing the token first makes sure that it then
  // holds no stack contents.
  memset(&token, 0, sizeof(token));
  int ret = Parse_ReadToken(source, &token);
  Br_strncpyz(pc_token->string, token.string, sizeof(pc_token->string));
  pc_token->type = token.type;
  pc_token->subtype = token.subtype;
  pc_token->intvalue = (int)token.intvalue;
  pc_token->floatvalue = (float)token.floatvalue;
  // Only the caller's copy loses its quotes, while subtype still holds the length with them.
  if (pc_token->type == TT_STRING) Parse_StripDoubleQuotes(pc_token->string);
  return ret;
}

// Either output may be null. A filename buffer must have room for MAX_PARSE_PATH bytes. The name
// is the one the source was opened with, while the line comes from the script on top of the stack,
// which may be an included file; it is 0 when no script is left.
int Parse_SourceFileAndLine(int handle, char *filename, int *line) {
  source_t *source = HandleSource(handle);
  if (!source) return 0;
  if (filename) Br_strncpyz(filename, source->filename, MAX_PARSE_PATH);
  if (line) *line = source->scriptstack ? source->scriptstack->line : 0;
  return 1;
}
