// precomp_test.cpp: the precompiler's directives, defines and their
// expansion, #if expressions, enumerations and joined strings, read as
// token streams with the messages printed on the way, and the limits that
// end self-referencing or oversized input.
#include "precomp_test.h"

namespace {

// One row of a test table. CheckStreams feeds the script to Preprocess and compares what comes
// back with the two expectations. The members are plain pointers that own nothing, so the text
// behind them must live until the check has run.
struct StreamCase {
  const char *script;
  const char *tokens;  // the preprocessed texts joined by blanks
  const char *printed; // a part of what was printed, or "" for nothing at all
};

// Each row is read from a fresh source, so no define carries over from one row to the next. The
// checks are EXPECTs, so one failing row does not hide the rows after it.
void CheckStreams(const std::vector<StreamCase> &cases) {
  for (const auto &c : cases) {
    ReadResult r = Preprocess(c.script);
    // Preprocess stops at the first failed read, so a row may expect both tokens and an error:
    // "A\n#endif\nB" yields A, then the misplaced #endif ends the reading and B never appears.
    EXPECT_EQ(Joined(r.tokens), c.tokens) << c.script;
    // The empty string needs its own branch. Has would find "" in whatever was printed, so the row
    // would pass even with an unexpected message.
    if (!*c.printed) EXPECT_EQ(r.printed, "") << c.script;
    else EXPECT_TRUE(Has(r.printed, c.printed)) << c.script << "\nprinted: " << r.printed;
  }
  // Preprocess has freed its source by now, so a count above zero means leaked tokens. The check
  // runs once after all rows and does not tell which row leaked.
  EXPECT_EQ(Parse_TokensInUse(), 0) << "every token is given back";
}

TEST(Precompiler, Conditionals) {
  CheckStreams({
      {"#if 1\nA\n#elif 1\nB\n#endif\nC", "A B C", ""},
      {"#if 0\nA\n#elif 0\nB\n#else\nC\n#endif", "C", ""},
      {"#if 0\nA\n#elif 1\nB\n#else\nC\n#endif", "B", ""},
      {"#define X\n#ifdef X\nA\n#endif\n#ifndef X\nB\n#endif", "A", ""},
      {"#ifdef NOPE\nA\n#else\nB\n#endif", "B", ""},
      {"#if 0\n#if 1\nA\n#else\nB\n#endif\nC\n#endif\nD", "D", ""},
      {"#define X\n#undef X\n#ifdef X\nA\n#endif\nB", "B", ""},
      {"#if 0\n#define X 1\n#endif\n#ifdef X\nA\n#endif\nB", "B", ""},
      // Skipped text drops its directives with their lines.
      {"#define NEED\n#ifndef NEED\n#error NEED must be defined\n#endif\nok", "ok", ""},
      {"#ifndef NEED\n#error NEED must be defined\n#endif\nok", "", "file test.txt, line 2: #error directive: NEED\n"},
      {"#if 0\n#define STR(x) #x\n#include \"none\"\n#endif\nok", "ok", ""},
      {"A\n#if 1\nB", "A B", "file test.txt, line 3: missing #endif\n"},
      {"A\n#endif\nB", "A", "file test.txt, line 2: misplaced #endif\n"},
      {"#else\nB", "", "file test.txt, line 1: misplaced #else\n"},
      {"#elif 1\nB", "", "file test.txt, line 1: misplaced #elif\n"},
      {"#if 1\n#else\n#else\n#endif", "", "file test.txt, line 3: #else after #else\n"},
      {"#if 1\n#else\n#elif 1\n#endif", "", "misplaced #elif"},
      {"#ifdef\nA", "", "#ifdef without name"},
      {"#ifndef 3\nA", "", "expected name after #ifdef, found 3"},
  });
}

// A count of zero or less gives an empty string.
std::string Repeat(const std::string &s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}

// "#define F(p0,p1,...) p<n-1>" with n parameters.
std::string ManyParms(int n) {
  std::string s = "#define F(";
  // The comma goes before each parameter except the first, so n = 2 gives "#define F(p0,p1) p1"
  // and a line end. n must be at least 1, or the body would name p-1.
  for (int i = 0; i < n; i++) s += (i ? ",p" : "p") + std::to_string(i);
  return s + ") p" + std::to_string(n - 1) + "\n";
}

TEST(Precompiler, DefinesAndTheirExpansion) {
  // Arguments are put in as tokens without added brackets, so SQ(1+2) becomes 1 + 2 * 1 + 2. The
  // parameter limit is tested from both sides: 129 are refused, while 128 work and the last
  // argument, z, comes out. The c_str() pointers of these two rows belong to temporary strings
  // that live only until this call ends, so the table can't be moved into a named variable as it
  // is.
  CheckStreams({
      {"#define SQ(x) x*x\nSQ(1+2)", "1 + 2 * 1 + 2", ""},
      {"#define STR(x) #x\nSTR(a b)", "\"ab\"", ""},
      {"#define F(a,b) [a|b]\nF((1,2),3)", "[ ( 1 , 2 ) | 3 ]", ""},
      {"#define A B ## 2\nA", "B2", ""},
      {"#define CAT(a,b) a##b\nCAT(x,y) CAT(\"p\",\"q\") CAT(n,7)", "xy \"pq\" n7", ""},
      {"#define PI 3.14\n#define TWO_PI (2*PI)\nTWO_PI", "( 2 * 3.14 )", ""},
      {"#define N() 5\nN()", "5 ( )", ""},
      {"#define G (x)\nG", "( x )", ""},
      {"#define LONG a \\\n b\nLONG c", "a b c", ""},
      {"#define X 1\n#define X 2\nX", "2", "file test.txt, line 2: redefinition of X\n"},
      {"#define R R + 1\nR", "", "recursive define (removed recursion)"},
      {"#define E\nx E y", "x", ""},
      {"#define S(x) #y\nS(1)", "y", "stringizing operator without define parameter"},
      {"#define F(a,b) a b\nF(1)", "1", "too few define parms"},
      {"#define F(a,b) a b\nF(,2)", "2", "too many comma's"},
      {"#define F(a) a\nF(1,2)", "", "define F has too many parms"},
      {"#define F(a) a\nF 1", "", "define F missing parms"},
      {"#define F(a) a\nF(1", "", "define F incomplete"},
      {"#define CAT(a,b) a##b\nCAT(x,\"s\")", "", "file test.txt, line 2: can't merge x with \"s\"\n"},
      {"#define\n", "", "#define without name"},
      {"#define 3 x\n", "", "expected name after #define, found 3"},
      {"#define F(a,a) a\n", "", "two the same define parameters"},
      {"#define F(a b) a\n", "", "define not terminated"},
      {"#define F(a\n", "", "define parameters not terminated"},
      {"#define F(\n", "", "expected define parameter"},
      {"#define F(3) a\n", "", "invalid define parameter"},
      {ManyParms(129).c_str(), "", "define with more than 128 parameters"},
      {(ManyParms(128) + "F(" + Repeat("1,", 127) + "z)").c_str(), "z", ""},
      {"#define M ## a\n", "", "define with misplaced ##"},
      {"#define M a ##\n", "", "define with misplaced ##"},
      {"#undef\n", "", "undef without name"},
      {"#undef 3\n", "", "expected name, found 3"},
  });
}

TEST(Precompiler, EvalAndDollarForms) {
  // #eval takes the rest of its line, while $evalint takes the text up to its matching bracket,
  // even across lines: 1 + 2 * (3 - 1) gives 5. A negative result arrives as two tokens, so 3-5 is
  // expected as "- 2". Float results have two decimals, so 1/8 reads 0.12.
  CheckStreams({
      {"#eval 3-5", "- 2", ""},
      {"#evalfloat 1/4", "0.25", ""},
      {"#eval 1 ? 2 : 3", "2", ""},
      {"#eval 0 ? 2 : 3", "3", ""},
      {"a $evalint(1 +\n 2 * (3 - 1)) b", "a 5 b", ""},
      {"$evalfloat(1/8)", "0.12", ""},
      {"#define W 10\n$evalint(W*W)", "100", ""},
      {"$evalint", "", "no leading ( after $evalint/$evalfloat"},
      {"$evalint(", "", "nothing to evaluate"},
      {"$nope", "", "unknown precompiler directive nope"},
      {"#", "", "found # without name"},
      {"#\nx", "", "found # at end of line"},
      {"#nope", "", "unknown precompiler directive nope"},
      {"#line 5", "", "#line directive not supported"},
      {"#error stop here", "", "file test.txt, line 1: #error directive: stop\n"},
      {"#pragma once\nx", "x", "#pragma directive not supported"},
  });
  // The pushed number carries its flags and value.
  ReadResult r = Preprocess("#eval 6*7\n#evalfloat 3/2");
  // This has to be an ASSERT, because the lines below index both records.
  ASSERT_EQ(r.records.size(), 2u);
  EXPECT_EQ(r.records[0].subtype, 0x3008);
  EXPECT_EQ(r.records[0].intvalue, 42u);
  EXPECT_EQ(r.records[1].subtype, 0x2808);
  EXPECT_STREQ(r.records[1].string, "1.50");
  EXPECT_DOUBLE_EQ(r.records[1].floatvalue, 1.5);
}

TEST(Precompiler, ExpressionOperators) {
  // No row defines X, so defined(X) is 0. The shift count wraps at 32 bits, so 1<<33 equals 1<<1,
  // which is 2. 0x10+010 adds 16 and octal 8 to give 24, and 10-2-3 is 5 because equal operators
  // group from the left.
  struct {
    const char *expr, *result;
  } cases[] = {
      {"2+3*4", "14"},       {"(2+3)*4", "20"},    {"20/3", "6"},      {"20%3", "2"},
      {"7-10", "- 3"},       {"1<<4", "16"},       {"-8>>1", "- 4"},   {"1<<33", "2"},
      {"5&3", "1"},          {"5|3", "7"},         {"5^3", "6"},       {"~0", "- 1"},
      {"!0", "1"},           {"!5", "0"},          {"3>2", "1"},       {"2>=3", "0"},
      {"2<=2", "1"},         {"1<2", "1"},         {"1==1", "1"},      {"1!=1", "0"},
      {"1&&0", "0"},         {"0||1", "1"},        {"1+2==3&&4>3", "1"}, {"2*(3+(4-1))", "12"},
      {"1?2:3", "2"},        {"0?2:3", "3"},       {"-1+-2", "- 3"},   {"10-2-3", "5"},
      {"defined(X)", "0"},   {"defined X", "0"},   {"!defined(X)", "1"}, {"0x10+010", "24"},
      // 32-bit results wrap; the one quotient that cannot fit does too.
      {"2147483647+1", "- 2147483648"}, {"65536*65536", "0"}, {"2147483648/-1", "- 2147483648"},
      {"2147483648%-1", "0"},
  };
  for (const auto &c : cases) {
    ReadResult r = Preprocess(std::string("#eval ") + c.expr);
    EXPECT_EQ(Joined(r.tokens), c.result) << c.expr;
    // A correct result is not enough: evaluating a valid expression must print nothing.
    EXPECT_EQ(r.printed, "") << c.expr;
  }
  // With #evalfloat a comparison yields a float too, so 1.5>1 is "1.00", and 1/4 keeps its
  // fraction.
  struct {
    const char *expr, *result;
  } floats[] = {{"1.5*2", "3.00"}, {"1/4+1", "1.25"}, {"0-2.5", "- 2.50"}, {"1.5>1", "1.00"}, {"0?1:2.5", "2.50"}};
  for (const auto &c : floats) {
    ReadResult r = Preprocess(std::string("#evalfloat ") + c.expr);
    EXPECT_EQ(Joined(r.tokens), c.result) << c.expr;
  }
}

TEST(Precompiler, ExpressionErrors) {
  struct {
    const char *script, *message;
  } cases[] = {
      {"#if 4 / 0", "divide by zero in #if/#elif"},
      {"#if 4 % 0", "divide by zero in #if/#elif"},
      {"#if defined(X) && X > 2", "can't evaluate X, not defined"},
      {"#if", "no value after #if/#elif"},
      {"#if \"s\"", "can't evaluate \"s\""},
      {"#if 1 +", "trailing operator in #if/#elif"},
      {"#if (1", "too many ( in #if/#elif"},
      {"#if 1)", "too many ) in #if/#elsif"},
      {"#if 1 2", "syntax error in #if/#elif"},
      {"#if - - 1", "misplaced minus sign in #if/#elif"},
      {"#if 1 !", "! or ~ after value in #if/#elif"},
      {"#if * 1", "operator * after operator in #if/#elif"},
      {"#if 1 = 1", "invalid operator = in #if/#elif"},
      {"#if 1 ++", "++ or -- used in #if/#elif"},
      {"#if 1 : 2", ": without ? in #if/#elif"},
      {"#if 1 ? 1 ? 2 : 3 : 4", "? after ? in #if/#elif"},
      {"#if defined", "defined without name in #if/#elif"},
      {"#if defined(X", "defined without ) in #if/#elif"},
      {"#evalfloat 1 << 2", "illegal operator << on floating point operands"},
      {"#evalfloat 1.5 / 0.5", "divide by zero in #if/#elif"},
  };
  for (const auto &c : cases) {
    ReadResult r = Preprocess(c.script);
    // The error must fail the very first read, so no token of the script gets out.
    EXPECT_EQ(r.reads, 0) << c.script;
    // The whole output is compared, so a second message following from the first error would fail
    // the row.
    EXPECT_EQ(r.printed, std::string("file test.txt, line 1: ") + c.message + "\n") << c.script;
  }
  // The loop makes 65 values joined by 64 operators, so it is the values that run out.
  std::string many = "#if 1";
  for (int i = 0; i < 64; i++) many += "+1";
  EXPECT_TRUE(Has(Preprocess(many).printed, "out of value space"));
  // Here 65 unary operators stand before a single value, so only the operator space can run out.
  EXPECT_TRUE(Has(Preprocess("#if " + std::string(65, '!') + "1").printed, "out of operator space"));
}

TEST(Precompiler, Enumerations) {
  // Members count on from the last given value, so B = 5 makes C 6. A semicolon after the closing
  // brace is swallowed with the enumeration, while another token there, like the x in the second
  // row, is passed on. A negative unsigned value is reported but still defined.
  CheckStreams({
      {"enum { A, B = 5, C };\nA B C", "0 5 6", ""},
      {"ENUM { A = -2, B } x\nA B", "x - 2 - 1", ""},
      {"enum { A, }\nA", "0", ""},
      {"enum { A = 1u }\nA", "1", ""},
      {"enum { A = -1u }\nA", "- 1", "Value in enumeration is negative and unsigned"},
      {"enum A", "", "Found A when expecting {"},
      {"enum { 3 }", "", "Found 3 when expecting identifier"},
      {"enum { A B }", "", "Found B when expecting , or = or }"},
      {"enum { A = 1 B }", "", "Found B when expecting , or }"},
      {"enum { A = x }", "", "Found x when expecting integer"},
      {"enum { A = 1.5 }", "", "Found 1.5 when expecting integer"},
  });
}

TEST(Precompiler, JoinedStrings) {
  // Neighbouring strings become one token whether they come from defines or from the text, and a
  // skipped #if block between them does not separate them.
  CheckStreams({
      {"#define S \"x\"\nS S \"y\" z", "\"xxy\" z", ""},
      {"\"a\"\n#if 0\n\"b\"\n#endif\n\"c\"", "\"ac\"", ""},
  });
  // S holds 511 characters and U 510. S U joins to 1021, which with two quotes and the ending zero
  // fills 1024 exactly, while S S is one character too long.
  std::string defs = "#define S \"" + std::string(511, 's') + "\"\n#define U \"" + std::string(510, 'u') + "\"\n";
  ReadResult fits = Preprocess(defs + "S U");
  ASSERT_EQ(fits.reads, 1) << fits.printed;
  EXPECT_EQ(fits.tokens[0].size(), 1023u) << "1021 characters and the quotes";
  std::string over = defs + "S S";
  ReadResult r = Preprocess(over);
  EXPECT_EQ(r.reads, 0);
  EXPECT_TRUE(Has(r.printed, "string longer than MAX_TOKEN_CHARS 1024")) << r.printed;
}

TEST(Precompiler, SelfReferenceAndGrowthEnd) {
  // A define that names itself is caught when it is defined, as the R row of the defines test
  // shows. These cycles pass through a second define or an argument, so they only show up during
  // expansion, where the depth limit ends them.
  struct {
    std::string script;
    const char *message;
  } cases[] = {
      {"#define A B\n#define B A\nA", "nested deeper than 64 expansions"},
      {"#define A x B\n#define B y A\nA", "nested deeper than 64 expansions"},
      {"#define G(x) x(x)\nG(G)", "nested deeper than 64 expansions"},
      {"#define A B B\n#define B A A\nA", "nested deeper than 64 expansions"},
      {"#define X Y\n#define Y X\n#if X\n#endif", "nested deeper than 64 expansions"},
      {"#define A B\n#define B A\n$evalint(A)", "nested deeper than 64 expansions"},
  };
  for (const auto &c : cases) {
    ReadResult r = Preprocess(c.script);
    EXPECT_TRUE(Has(r.printed, c.message)) << c.script << "\n" << r.printed;
    // Some cycles hand out x and y tokens before the limit is reached, so the reads are bounded
    // here instead of being expected to be zero.
    EXPECT_LT(r.reads, 200) << c.script;
  }
  // Merges that would not fit a token are refused, not overrun.
  std::string n600(600, 'n'), m500(500, 'm');
  // The merged name would have 600 + 500 = 1100 characters. The one below has 600 + 423 = 1023,
  // the longest that fits.
  ReadResult merge = Preprocess("#define CAT(a,b) a##b\nCAT(" + n600 + "," + m500 + ")");
  EXPECT_EQ(merge.reads, 0);
  EXPECT_TRUE(Has(merge.printed, "can't merge")) << merge.printed;
  std::string fit = "#define CAT(a,b) a##b\nCAT(" + n600 + "," + std::string(423, 'm') + ")";
  // at() throws if no token was read, which fails the test instead of reading past an empty
  // vector.
  EXPECT_EQ(Preprocess(fit).tokens.at(0).size(), 1023u);
  // A wide define used with a wide argument runs into the token budget.
  std::string wide = "#define W(x)";
  // 200 uses of x, each replaced by 200 argument tokens, ask for 40000 tokens from a single short
  // call.
  for (int i = 0; i < 200; i++) wide += " x";
  wide += "\nW(";
  for (int i = 0; i < 200; i++) wide += " a";
  ReadResult budget = Preprocess(wide + ")");
  EXPECT_TRUE(Has(budget.printed, "out of token space")) << budget.printed.substr(0, 200);
  // Running out halfway through an expansion must still give back the part already built. The
  // count is not tied to a source, so a leak here would also show in later tests of the same
  // process.
  EXPECT_EQ(Parse_TokensInUse(), 0);
}

TEST(Precompiler, TooManyDefinesEndInAScriptError) {
  std::string script;
  // Each name is different, so no define replaces an earlier one and their tokens pile up past the
  // limit.
  for (int i = 0; i < MAX_PARSE_TOKENS + 10; i++) script += "#define D" + std::to_string(i) + "\n";
  ReadResult r = Preprocess(script + "x");
  // The final x would be the only token to come out, so zero reads shows that the error ended the
  // script before it.
  EXPECT_EQ(r.reads, 0) << Joined(r.tokens) << r.printed.substr(0, 300);
  EXPECT_TRUE(Has(r.printed, "out of token space")) << r.printed.substr(0, 200);
  EXPECT_EQ(Parse_TokensInUse(), 0);
}

} // namespace
