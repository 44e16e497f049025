// cat_plural.cpp: the plural rule of a catalogue: the C-like expression over
// n from the "Plural-Forms:" header, parsed into a node array and evaluated
// with unsigned arithmetic. Division and remainder by zero give 0. Owns no
// state; the text comes from a catalogue, so depth and length are bounded.
#include "catalogue.h"

#include <stdlib.h>
#include <string.h>

enum {
  OP_N,
  OP_NUM,
  OP_NOT,
  OP_MUL,
  OP_DIV,
  OP_MOD,
  OP_ADD,
  OP_SUB,
  OP_LT,
  OP_GT,
  OP_LE,
  OP_GE,
  OP_EQ,
  OP_NE,
  OP_AND,
  OP_OR,
  OP_COND
};

// The binary operators by precedence level, lowest first; longer spellings
// come before their prefixes.
static const struct {
  const char *text;
  int op;
  int level;
} binaryOps[] = {
    {"||", OP_OR, 0},  {"&&", OP_AND, 1}, {"==", OP_EQ, 2}, {"!=", OP_NE, 2}, {"<=", OP_LE, 3},
    {">=", OP_GE, 3},  {"<", OP_LT, 3},   {">", OP_GT, 3},  {"+", OP_ADD, 4}, {"-", OP_SUB, 4},
    {"*", OP_MUL, 5},  {"/", OP_DIV, 5},  {"%", OP_MOD, 5},
};
#define TOP_BINARY_LEVEL 5

namespace {

struct parser_t {
  const char *p;
  int depth;
  std::vector<catPluralNode_t> *nodes;
  bool failed;

  void Skip() {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') p++;
  }
  int Node(int op, unsigned long value, int a, int b, int c) {
    nodes->push_back({op, value, a, b, c});
    return (int)nodes->size() - 1;
  }
  int Fail() {
    failed = true;
    return -1;
  }

  int Primary() {
    Skip();
    if (*p == 'n') {
      p++;
      return Node(OP_N, 0, -1, -1, -1);
    }
    if (*p >= '0' && *p <= '9') {
      unsigned long v = 0;
      while (*p >= '0' && *p <= '9') {
        v = v * 10 + (unsigned long)(*p - '0');  // wraps like the C it imitates
        p++;
      }
      return Node(OP_NUM, v, -1, -1, -1);
    }
    if (*p == '(') {
      p++;
      int e = Conditional();
      Skip();
      if (failed || *p != ')') return Fail();
      p++;
      return e;
    }
    return Fail();
  }

  int Unary() {
    Skip();
    if (*p == '!' && p[1] != '=') {
      p++;
      if (++depth > CAT_MAX_EXPR_DEPTH) return Fail();
      int a = Unary();
      depth--;
      if (failed) return -1;
      return Node(OP_NOT, 0, a, -1, -1);
    }
    return Primary();
  }

  // Matches a binary operator of `level` at p without consuming it.
  int PeekOp(int level, size_t *len) {
    Skip();
    for (const auto &o : binaryOps) {
      size_t n = strlen(o.text);
      if (strncmp(p, o.text, n)) continue;
      // "<" must not take the first half of "<=", and so on: the longer
      // forms come first in the table, so the first textual match is right
      if (o.level != level) return -1;
      *len = n;
      return o.op;
    }
    return -1;
  }

  int Binary(int level) {
    if (level > TOP_BINARY_LEVEL) return Unary();
    if (++depth > CAT_MAX_EXPR_DEPTH) return Fail();
    int left = Binary(level + 1);
    size_t len;
    int op;
    while (!failed && (op = PeekOp(level, &len)) >= 0) {
      p += len;
      int right = Binary(level + 1);
      if (failed) break;
      left = Node(op, 0, left, right, -1);
    }
    depth--;
    return failed ? -1 : left;
  }

  int Conditional() {
    if (++depth > CAT_MAX_EXPR_DEPTH) return Fail();
    int cond = Binary(0);
    Skip();
    if (!failed && *p == '?') {
      p++;
      int a = Conditional();
      Skip();
      if (failed || *p != ':') return Fail();
      p++;
      int b = Conditional();
      if (failed) return -1;
      cond = Node(OP_COND, 0, cond, a, b);
    }
    depth--;
    return failed ? -1 : cond;
  }
};

}  // namespace

static unsigned long EvalNode(const std::vector<catPluralNode_t> &nodes, int i, unsigned long n) {
  const catPluralNode_t &e = nodes[i];
  switch (e.op) {
    case OP_N: return n;
    case OP_NUM: return e.value;
    case OP_NOT: return !EvalNode(nodes, e.a, n);
    case OP_COND: return EvalNode(nodes, e.a, n) ? EvalNode(nodes, e.b, n) : EvalNode(nodes, e.c, n);
    case OP_AND: return EvalNode(nodes, e.a, n) && EvalNode(nodes, e.b, n);
    case OP_OR: return EvalNode(nodes, e.a, n) || EvalNode(nodes, e.b, n);
    default: break;
  }
  unsigned long x = EvalNode(nodes, e.a, n), y = EvalNode(nodes, e.b, n);
  switch (e.op) {
    case OP_MUL: return x * y;
    case OP_DIV: return y ? x / y : 0;
    case OP_MOD: return y ? x % y : 0;
    case OP_ADD: return x + y;
    case OP_SUB: return x - y;
    case OP_LT: return x < y;
    case OP_GT: return x > y;
    case OP_LE: return x <= y;
    case OP_GE: return x >= y;
    case OP_EQ: return x == y;
    case OP_NE: return x != y;
  }
  return 0;
}

unsigned long catPluralRule_t::Eval(unsigned long n) const {
  if (root < 0 || nodes.empty()) return n != 1;
  return EvalNode(nodes, root, n);
}

bool Cat_ParsePluralExpression(const char *expr, catPluralRule_t &rule) {
  if (!expr || strlen(expr) > CAT_MAX_EXPR_LENGTH) return false;
  std::vector<catPluralNode_t> nodes;
  parser_t ps{expr, 0, &nodes, false};
  int root = ps.Conditional();
  ps.Skip();
  if (ps.failed || root < 0 || *ps.p) return false;
  rule.nodes = std::move(nodes);
  rule.root = root;
  return true;
}

bool Cat_ParsePluralForms(const char *header, catPluralRule_t &rule) {
  if (!header) return false;
  const char *np = strstr(header, "nplurals");
  const char *pl = strstr(header, "plural=");
  if (!np || !pl) return false;
  np += strlen("nplurals");
  while (*np == ' ') np++;
  if (*np != '=') return false;
  np++;
  char *end;
  long count = strtol(np, &end, 10);
  if (end == np || count < 1 || count > CAT_MAX_PLURAL_FORMS) return false;

  std::string expr(pl + strlen("plural="));
  size_t semi = expr.find(';');
  if (semi != std::string::npos) expr.resize(semi);
  catPluralRule_t parsed;
  if (!Cat_ParsePluralExpression(expr.c_str(), parsed)) return false;
  parsed.nplurals = (int)count;
  rule = std::move(parsed);
  return true;
}
