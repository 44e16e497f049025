// string_test.cpp: the bounded copies, comparisons, number parsing, hashing
// and quoting of the shared string functions.
#include "br_test.h"

#include <climits>
#include <cmath>

namespace {

// One row of the comparison table. All rows share a plain two-argument signature, so a function
// that also takes a length needs one of the small wrappers below to fix it. Since a and b may be
// null, name is what identifies a failing row.
struct CmpCase {
  const char *name;
  int (*fn)(const char *, const char *);
  const char *a, *b;
  int expected;
};

// The bound is longer than any string in the table, so the terminator decides the result and not
// the count.
int StricmpN(const char *a, const char *b) { return Br_strnicmp(a, b, 99999); }
int Strncmp2(const char *a, const char *b) { return Br_strncmp(a, b, 2); }
int Stricmpn0(const char *a, const char *b) { return Br_stricmpn(a, b, 0); }
int StricmpnNeg(const char *a, const char *b) { return Br_stricmpn(a, b, -1); }

// Results are compared exactly, so a function that returned a byte difference would fail. The rows
// pin the folding direction: 'a' folds to 'A' (65), below '_' (95), while folding down to 97 would
// put it above. '[' and '{' lie 32 apart just as letter cases do, yet must stay different.
// Br_strcasecmp gives -1 for both orders, so it can test equality but not sort.
TEST(Strings, ComparisonsFoldOnlyAsciiAndOrderBytesAsSigned) {
  const CmpCase cases[] = {
      {"stricmp equal folded", Br_stricmp, "ABC", "abc", 0},
      {"folded A is below _", Br_stricmp, "a", "_", -1},
      {"stricmp null first", Br_stricmp, nullptr, "a", -1},
      {"stricmp null second", Br_stricmp, "a", nullptr, -1},
      {"strcasecmp never answers 1", Br_strcasecmp, "b", "a", -1},
      {"strcasecmp other order", Br_strcasecmp, "a", "b", -1},
      {"strcasecmp equal", Br_strcasecmp, "Hello", "hELLO", 0},
      {"strnicmp both null", StricmpN, nullptr, nullptr, 0},
      {"strnicmp first null", StricmpN, nullptr, "x", -1},
      {"strnicmp second null", StricmpN, "x", nullptr, 1},
      {"strncmp limited", Strncmp2, "abc", "abd", 0},
      {"n of 0 compares nothing", Stricmpn0, "abc", "xyz", 0},
      {"negative n runs to the terminator", StricmpnNeg, "abc", "abd", -1},
      {"high bytes order below ASCII", Br_stricmp, "\xC3", "a", -1},
      {"shorter string is below", Br_stricmp, "ab", "abc", -1},
      {"non-letters are not folded", Br_stricmp, "[", "{", -1},
  };
  for (const CmpCase &c : cases) EXPECT_EQ(c.fn(c.a, c.b), c.expected) << c.name;
}

TEST(Strings, BoundedCopyTerminatesAndZeroFills) {
  char buf[8];
  // The filler makes a byte that was never written differ from one that was set to zero.
  memset(buf, 'x', sizeof(buf));
  Br_strncpyz(buf, "abcdef", 4);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'x');  // nothing written past the size

  memset(buf, 'x', sizeof(buf));
  Br_strncpyz(buf, "ab", 8);
  EXPECT_STREQ(buf, "ab");
  // Byte 2 is the terminator; bytes 3 to 7 are padding that must be cleared too.
  for (int i = 2; i < 8; i++) EXPECT_EQ(buf[i], 0) << i;
}

TEST(Strings, AppendAndReplace) {
  char buf[16] = "abc";
  // The size counts the whole buffer with its terminator: 3 letters present plus 18 appended make
  // 21, of which 15 fit.
  Br_strcat(buf, sizeof(buf), "defghijklmnopqrstu");
  EXPECT_STREQ(buf, "abcdefghijklmno");

  char r[16] = "one two one";
  // One call replaces just the first match; the second "one" stays. The result tells whether a
  // match was found, not whether the new text fitted.
  EXPECT_TRUE(Br_strreplace(r, sizeof(r), "one", "three"));
  EXPECT_STREQ(r, "three two one");
  EXPECT_FALSE(Br_strreplace(r, sizeof(r), "four", "x"));
  EXPECT_STREQ(r, "three two one");
  // The full result, "three twentytwo one", has 19 characters; 15 are kept and the call still
  // returns true.
  EXPECT_TRUE(Br_strreplace(r, sizeof(r), "two", "twentytwo"));
  EXPECT_STREQ(r, "three twentytwo");  // cut to the buffer
}

// Br_strncpyz2 reports under the name Br_strncpyz, so the wording "dst" and "dstSize" against
// "dest" and "destsize" is what tells the two apart.
TEST(StringsDeathTest, BadArgumentsAreFatal) {
  char buf[4];
  BR_EXPECT_FATAL(Br_strncpyz(nullptr, "a", 4), "Br_strncpyz: NULL dest");
  BR_EXPECT_FATAL(Br_strncpyz(buf, nullptr, 4), "Br_strncpyz: NULL src");
  BR_EXPECT_FATAL(Br_strncpyz(buf, "a", 0), "Br_strncpyz: destsize < 1");
  BR_EXPECT_FATAL(Br_strncpyz2(nullptr, "a", 4), "Br_strncpyz: NULL dst");
  BR_EXPECT_FATAL(Br_strncpyz2(buf, "a", 0), "Br_strncpyz: dstSize < 1");
  char full[4] = {'a', 'b', 'c', 'd'};
  // Seven characters against a stated size of 4: the text is already too long for its buffer
  // before anything is added.
  char over[8] = "abcdefg";
  BR_EXPECT_FATAL(Br_strcat(over, 4, "x"), "Br_strcat: already overflowed");
  BR_EXPECT_FATAL(Br_strreplace(over, 4, "a", "b"), "Br_strreplace: already overflowed");
  (void)full;
}

TEST(Strings, SprintfCutsWarnsAndReturnsWholeLength) {
  char buf[4];
  testing::internal::CaptureStdout();
  // As the return value is the length wanted and not the length stored, a caller detects a cut by
  // comparing it with the buffer size. The warning's 6 bytes are the 5 characters plus the
  // terminator.
  int n = Com_sprintf(buf, sizeof(buf), "%s", "hello");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(buf, "hel");
  EXPECT_NE(out.find("Com_sprintf: Output length 4 too short, 6 bytes required.\n"), std::string::npos) << out;
}

TEST(Strings, VaRingKeepsResultsUntilItWraps) {
  std::string big(31999, 'a');
  EXPECT_EQ(strlen(va("%s", big.c_str())), 31999u);
  std::string bigger(40000, 'b');
  EXPECT_EQ(strlen(va("%s", bigger.c_str())), 31999u);  // cut

  // The ring is now full: the next result wraps to its start, the one after
  // follows it, and a result that would pass position 31998 wraps again.
  char *first = va("%s", std::string(10000, 'c').c_str());
  // The first result takes 10000 characters and a terminator, so this one starts 10001 further on
  // and ends at 20002. Another 15000 would pass the limit, which sends the third result back to
  // the start, over the first and part of this one. A pointer from va must therefore be used
  // before later calls wrap around.
  char *mid = va("%s", std::string(10000, 'd').c_str());
  EXPECT_EQ(mid, first + 10001);
  char *third = va("%s", std::string(15000, 'e').c_str());
  EXPECT_EQ(third, first);
  char *a = va("x%d", 1);
  char *b = va("y%d", 2);
  EXPECT_STREQ(a, "x1");
  EXPECT_STREQ(b, "y2");
}

TEST(Strings, NumberParsing) {
  // Fractions are cut toward zero, exponents are understood, and values out of range stop at the
  // int limits. "12a" is reported as a failure but still stores the 12 read before the letter.
  struct {
    const char *in;
    brboolean ok;
    int value;
  } cases[] = {
      {"0x1A", brtrue, 26}, {"12.9", brtrue, 12}, {"12a", brfalse, 12}, {"-7.9", brtrue, -7},
      {"1e3", brtrue, 1000}, {"1e30", brtrue, INT_MAX}, {"-1e30", brtrue, INT_MIN}, {"nan", brtrue, 0},
  };
  for (auto &c : cases) {
    // No row expects -99, so a result that was never stored shows up.
    int v = -99;
    EXPECT_EQ(Br_strtoi(c.in, &v), c.ok) << c.in;
    EXPECT_EQ(v, c.value) << c.in;
  }
  // Unlike "12a", an empty string leaves the destination alone.
  int untouched = 42;
  EXPECT_FALSE(Br_strtoi("", &untouched));
  EXPECT_EQ(untouched, 42);
  long l = 0;
  EXPECT_TRUE(Br_strtol("123456", &l));
  EXPECT_EQ(l, 123456);

  // A lower-case "0x" is required and -1 means failure. "0xffffffff" also yields -1, so that value
  // cannot be told from an error, while a bare "0x" counts as 0.
  struct {
    const char *in;
    int value;
  } hex[] = {{"0x1F", 31}, {"0X1F", -1}, {"1F", -1}, {"0x1G", -1}, {"0x", 0}, {"", -1}, {"0xffffffff", -1},
             {"0x7fffffff", INT_MAX}, {"0xAb", 171}};
  for (auto &c : hex) EXPECT_EQ(Com_HexStrToInt(c.in), c.value) << c.in;
  EXPECT_EQ(Com_HexStrToInt(nullptr), -1);
}

TEST(Strings, HashKey) {
  EXPECT_EQ(Com_HashKey("", 10), 0);
  EXPECT_EQ(Com_HashKey("abc", 0), 0);
  // The second argument limits how many characters are hashed, and the terminator ends the text
  // earlier, so both calls see a single 'a'.
  EXPECT_EQ(Com_HashKey("ab", 1), Com_HashKey("a", 10));
  // 'a' * 119 = 11543; 11543 ^ (11543 >> 10) ^ (11543 >> 20) = 11543 ^ 11 = 11548
  EXPECT_EQ(Com_HashKey("a", 10), 11548);
  // A high byte counts as negative and the shifts keep the sign.
  int h = -61 * 119;
  // h is -7259; the shifts give -8 and -1, and the result is -7262. A hash can thus be negative,
  // which matters before it is used as an index.
  EXPECT_EQ(Com_HashKey("\xC3", 4), h ^ (h >> 10) ^ (h >> 20));
}

TEST(Strings, QuoteAndUnquote) {
  EXPECT_STREQ(Com_QuoteStr("say \"hi\""), "\"say \\\"hi\\\"\"");
  EXPECT_STREQ(Com_QuoteStr(""), "\"\"");
  // Trailing blanks go first, then the outer quotes, and each escaped quote inside becomes a plain
  // one.
  EXPECT_STREQ(Com_UnquoteStr("\"a \\\"b\\\"\"  "), "a \"b\"");
  EXPECT_STREQ(Com_UnquoteStr("\""), "");
  EXPECT_STREQ(Com_UnquoteStr("plain  "), "plain");
  // The last quote closes the string even after a backslash, so the backslash stays as text.
  EXPECT_STREQ(Com_UnquoteStr("\"ends with \\\""), "ends with \\");
  // Round trip for a text with quotes and backslashes.
  const char *text = "a\\b \"c\"";
  // Keeping the quoted text in a std::string frees the check from how long the returned pointer
  // stays valid.
  std::string quoted = Com_QuoteStr(text);
  EXPECT_STREQ(Com_UnquoteStr(quoted.c_str()), text);
}

TEST(Strings, ParseNewlinesAndSkipping) {
  char out[32];
  // Backslash-n becomes a newline; before another character the backslash is dropped, so "\t"
  // gives a plain t; a lone one at the end vanishes.
  Br_ParseNewlines(out, "a\\nb\\tc\\", sizeof(out));
  EXPECT_STREQ(out, "a\nbtc");
  Br_ParseNewlines(out, "abcdef", 4);
  EXPECT_STREQ(out, "abc");

  char s[] = "a b  c";
  // Two separator runs are passed, the double blank counting as one, which lands on 'c' at index
  // 5. Asking for three finds too few runs and gives back the start, not the end.
  EXPECT_EQ(Com_SkipTokens(s, 2, " "), s + 5);
  EXPECT_EQ(Com_SkipTokens(s, 3, " "), s);
  EXPECT_EQ(Com_SkipTokens(s, 0, " "), s);
  char lead[] = "  x";
  EXPECT_EQ(Com_SkipTokens(lead, 1, " "), lead + 2);  // a run at the start counts
  EXPECT_EQ(Com_SkipCharset(lead, " "), lead + 2);
  EXPECT_EQ(Com_SkipCharset(nullptr, " "), nullptr);
}

TEST(Strings, CaseClassesAndSearch) {
  char s[] = "MiXeD 9_z";
  EXPECT_STREQ(Br_strlwr(s), "mixed 9_z");
  EXPECT_STREQ(Br_strupr(s), "MIXED 9_Z");
  EXPECT_TRUE(Br_isforfilename('_'));
  EXPECT_FALSE(Br_isforfilename('-'));
  EXPECT_TRUE(Br_isprint(' '));
  EXPECT_FALSE(Br_isprint(0x7F));
  EXPECT_FALSE(Br_isalpha(0xE9));
  const char *t = "path/to/file";
  EXPECT_EQ(Br_strrchr(t, '/'), t + 7);
  // Searching for 0 finds the terminator, at index 12 of this 12-character text.
  EXPECT_EQ(Br_strrchr(t, 0), t + 12);
  EXPECT_EQ(Br_strrchr(t, 'q'), nullptr);
  EXPECT_EQ(Br_stristr(t, "TO/"), t + 5);
  EXPECT_EQ(Br_stristr(t, ""), t);
  EXPECT_EQ(Br_stristr(t, "nope"), nullptr);
  EXPECT_EQ(Br_CountChar(t, '/'), 2);
}

}  // namespace
