// parse_test.cpp: the script tokenizer: both rule sets, line counting,
// backup and restore, braced sections, comment stripping and matrices.
#include "text_test.h"

namespace {

using Tokens = std::vector<std::string>;

// Each row runs through AllTokens, which collects tokens until the text ends, so one struct serves
// both rule sets; name is only the label printed on failure.
struct TokenCase {
  const char *name;
  const char *text;
  Tokens expected;
};

TEST(Tokenizer, WordRulesSplitAtWhiteSpaceOnly) {
  const std::string word1023(1023, 'w');
  const std::string word1024(1024, 'w');
  const std::string longQuoted = "\"" + std::string(1500, 'q') + "\" next";
  // In the nested row the first escaped quote yields a quote byte, the bare quote after b is then
  // kept as a byte, the second escaped quote ends the nesting, and only the quote after it closes
  // the token. High-byte literals are split in two because C++ would otherwise read the b as
  // another hex digit.
  const TokenCase cases[] = {
      {"two words", "a b", {"a", "b"}},
      {"comment only where a token starts", "x//y", {"x//y"}},
      {"line comment", "a // b c\nd", {"a", "d"}},
      {"block comment", "a /* b\n c */ d", {"a", "d"}},
      {"unclosed block comment runs to the end", "a /* b", {"a"}},
      {"high byte is white space", "a\xC3" "b", {"a", "b"}},
      {"high byte stays inside quotes", "\"a\xC3" "b\"", {"a\xC3" "b"}},
      {"quoted keeps blanks", "\"a b\" c", {"a b", "c"}},
      {"unclosed quote gives its bytes", "\"abc", {"abc"}},
      {"escaped quote opens nested mode", "\"a\\\"b\"c\\\"\" d", {"a\"b\"c\"", "d"}},
      {"nested pair then ordinary bytes", "\"a\\\"b\\\"cd\" e", {"a\"b\"cd", "e"}},
      {"backslash alone is kept", "\"a\\b\"", {"a\\b"}},
      {"operators are words", "a+=b", {"a+=b"}},
      {"empty quotes", "\"\" x", {"", "x"}},
  };
  for (const auto &c : cases) EXPECT_EQ(AllTokens(c.text, COM_ParseExt), c.expected) << c.name;

  // The boundary is 1023 bytes: an unquoted word one byte longer comes back empty rather than cut,
  // while a quoted string is shortened to 1023.
  EXPECT_EQ(AllTokens(word1023.c_str(), COM_ParseExt), Tokens{word1023}) << "1023 bytes come back whole";
  EXPECT_EQ(AllTokens((word1024 + " z").c_str(), COM_ParseExt), (Tokens{"", "z"}))
      << "1024 bytes are dropped and the cursor moves behind them";
  Tokens cut = AllTokens(longQuoted.c_str(), COM_ParseExt);
  // The size is asserted, not merely expected, because the next lines index both elements.
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(1023, 'q')) << "quoted strings are cut to the token buffer";
  EXPECT_EQ(cut[1], "next");
}

TEST(Tokenizer, ExpressionRulesSplitNumbersNamesAndOperators) {
  // A minus joins a number only when digits or a dot follow, so "-x" gives two tokens while
  // ".5+-.5" gives three. A slash or star can start a name, which is why "/=" and "*=" do not come
  // back as single operators.
  const TokenCase cases[] = {
      {"operator between names", "a+=b", {"a", "+=", "b"}},
      {"number with exponent", "x<=-1.5e-3", {"x", "<=", "-1.5e-3"}},
      {"minus before a name", "-x", {"-", "x"}},
      {"exponent without digits", "1e ", {"1e"}},
      {"any number of dots", "1.2.3", {"1.2.3"}},
      {"star begins a name", "*=", {"*", "="}},
      {"lone byte", "#", {"#"}},
      {"dot number", ".5+-.5", {".5", "+", "-.5"}},
      {"name characters", "a-b/c:d$e.f@g*h i", {"a-b/c:d$e.f@g*h", "i"}},
      {"slash without comment is a name", "/x // c\ny", {"/x", "y"}},
      {"escaped quote keeps the backslash", "\"a\\\"b\" c", {"a\\b", "c"}},
      {"braces", "{ }", {"{", "}"}},
      {"operators; a slash begins a name", "|| && == != >= ++ -- |= &= /=",
       {"||", "&&", "==", "!=", ">=", "++", "--", "|=", "&=", "/", "="}},
  };
  for (const auto &c : cases) EXPECT_EQ(AllTokens(c.text, COM_ParseExt2), c.expected) << c.name;

  // Unlike the word rules, these rules cut an overlong name to 1023 bytes and still consume the
  // rest, so z is the second token and not a tail of n's.
  const std::string longName(2000, 'n');
  Tokens cut = AllTokens((longName + " z").c_str(), COM_ParseExt2);
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0], std::string(1023, 'n'));
  EXPECT_EQ(cut[1], "z");
}

TEST(Tokenizer, LineBreaksStopOnlyWhenNotAllowedAndCountOnce) {
  char text[] = "a\nb";
  char *p = text;
  // Starting a session sets the line count to 0; the second text relies on this, as the first one
  // leaves the count at 1.
  COM_BeginParseSession("test");
  EXPECT_STREQ(COM_ParseExt(&p, brfalse), "a");
  // An empty token alone does not mean the end of the text. Here the line feed was consumed and
  // the cursor stands on b, whereas at the real end the cursor becomes null.
  EXPECT_STREQ(COM_ParseExt(&p, brfalse), "");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(*p, 'b');
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  EXPECT_STREQ(COM_ParseExt(&p, brfalse), "b");
  EXPECT_STREQ(COM_ParseExt(&p, brtrue), "");
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(COM_GetCurrentParseLine(), 1) << "each line feed counts once";

  char commented[] = "a /* x\ny */ b";
  p = commented;
  COM_BeginParseSession("test");
  EXPECT_STREQ(COM_ParseExt(&p, brfalse), "a");
  EXPECT_STREQ(COM_ParseExt(&p, brfalse), "b") << "a block comment crosses no line";
  EXPECT_EQ(COM_GetCurrentParseLine(), 0);

  // Inside an expression-rule string a line counts when the byte before it
  // is taken: not right behind the opening quote.
  char quoted[] = "\"\nx\ny\"";
  p = quoted;
  COM_BeginParseSession("test");
  // The string holds two line feeds but the count is 1: the one behind the opening quote is
  // missed, and the one after x is counted when x is taken.
  EXPECT_STREQ(COM_ParseExt2(&p, brtrue), "\nx\ny");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
}

TEST(Tokenizer, EndOfTextGivesEmptyTokenAndNullCursor) {
  char text[] = "a b";
  char *p = text;
  EXPECT_STREQ(COM_Parse(&p), "a");
  EXPECT_STREQ(COM_Parse(&p), "b");
  // Reading b leaves the cursor on the terminator, not null. It takes one more call to find the
  // end, return the empty token and null the cursor.
  EXPECT_STREQ(COM_Parse(&p), "");
  EXPECT_EQ(p, nullptr);
  EXPECT_STREQ(COM_Parse(&p), "") << "a null cursor stays an empty token";
  EXPECT_STREQ(COM_Parse2(&p), "");

  char quote[] = "\"abc";
  p = quote;
  EXPECT_STREQ(COM_Parse(&p), "abc");
  // An unclosed quote also leaves a usable cursor, so its bytes can be told apart from the end of
  // the text, which the following call reports.
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(COM_Parse(&p), "");
  EXPECT_EQ(p, nullptr);
}

// A null cursor is an ordinary end of text, but a null pointer to the cursor is fatal. Both rule
// sets report it under the same function name.
TEST(TokenizerDeathTest, NullCursorPointerIsFatalForBothRuleSets) {
  BR_EXPECT_FATAL(COM_ParseExt(nullptr, brtrue), "COM_ParseExt: NULL data_p");
  BR_EXPECT_FATAL(COM_ParseExt2(nullptr, brtrue), "COM_ParseExt: NULL data_p");
}

TEST(Tokenizer, RestoreAfterAParsePutsTheTokenBack) {
  char text[] = "one\ntwo three";
  char *p = text;
  COM_BeginParseSession("t");
  COM_Parse(&p);
  EXPECT_STREQ(COM_Parse(&p), "two");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  COM_RestoreParseSession(&p);
  EXPECT_EQ(COM_GetCurrentParseLine(), 0);
  EXPECT_STREQ(COM_Parse(&p), "two");

  char *saved = p;
  COM_SetCurrentParseLine(7);
  COM_BackupParseSession(&p);
  COM_Parse(&p);
  // The line is changed after the backup so that the restore has to bring back 7 as well as the
  // cursor.
  COM_SetCurrentParseLine(9);
  COM_RestoreParseSession(&p);
  EXPECT_EQ(p, saved);
  EXPECT_EQ(COM_GetCurrentParseLine(), 7);
}

TEST(Tokenizer, SkipBracedSectionAndRestOfLine) {
  char text[] = "{ a { b } e } d";
  char *p = text;
  // Nested braces are counted, and the cursor stops directly behind the matching one, leaving the
  // blank before d unread.
  EXPECT_TRUE(SkipBracedSection(&p));
  EXPECT_STREQ(p, " d");

  char open[] = "{ a";
  p = open;
  // False means the text ended while a brace was still open.
  EXPECT_FALSE(SkipBracedSection(&p));

  char notBrace[] = "x y";
  p = notBrace;
  // The first token is consumed even when it is no brace, and the answer is still true, so a true
  // result does not prove that a section was there.
  EXPECT_TRUE(SkipBracedSection(&p)) << "a first token that is no brace ends at once";
  EXPECT_STREQ(p, " y");

  char inner[] = "a } b";
  p = inner;
  // A depth of 1 tells the function that the opening brace has already been read.
  EXPECT_TRUE(SkipBracedSection_Depth(&p, 1));
  EXPECT_STREQ(p, " b");

  char lines[] = "rest of line\nnext";
  p = lines;
  COM_BeginParseSession("t");
  SkipRestOfLine(&p);
  EXPECT_STREQ(p, "next");
  EXPECT_EQ(COM_GetCurrentParseLine(), 1);
  // On a last line without a line feed the cursor stops at the terminator and does not become
  // null.
  SkipRestOfLine(&p);
  EXPECT_STREQ(p, "");
}

TEST(Tokenizer, CompressStripsCommentsKeepingLineBreaks) {
  // The line feed that ends a // comment stays, while one inside a block comment goes with it. The
  // blanks on both sides of a removed comment remain, hence the two between b and c.
  struct {
    const char *in, *out;
  } cases[] = {
      {"a // x\nb /* y\nz */ c", "a \nb  c"},
      {"a /* never closed\n", "a "},
      {"\r\nkeep\tall  blanks", "\r\nkeep\tall  blanks"},
      {"", ""},
  };
  for (const auto &c : cases) {
    // Compression works in place and returns the new length, so each literal is copied into
    // writable storage first.
    std::string buf(c.in);
    int len = COM_Compress(buf.data());
    EXPECT_STREQ(buf.c_str(), c.out) << c.in;
    EXPECT_EQ(len, (int)strlen(c.out));
  }
  EXPECT_EQ(COM_Compress(nullptr), 0);
}

TEST(Tokenizer, MatricesReadBracketsAndNumbers) {
  float m[12];
  char one[] = "( 1 2.5 x )";
  char *p = one;
  Parse1DMatrix(&p, 3, m);
  EXPECT_FLOAT_EQ(m[0], 1);
  EXPECT_FLOAT_EQ(m[1], 2.5f);
  EXPECT_FLOAT_EQ(m[2], 0) << "text that is no number reads as 0";

  char three[] = "( ( ( 1 2 ) ( 3 4 ) ) ( ( 5 6 ) ( 7 8 ) ) )";
  p = three;
  // Values are stored flat with the innermost index running fastest, so the numbers 1 to 8 land in
  // m[0] to m[7].
  Parse3DMatrix(&p, 2, 2, 2, m);
  for (int i = 0; i < 8; i++) EXPECT_FLOAT_EQ(m[i], (float)(i + 1));

  float two[4];
  char tight[] = "( ( 1 -2 ) ( 3 4 ) )";
  p = tight;
  Com_Parse2DMatrix(&p, 2, 2, two);
  EXPECT_FLOAT_EQ(two[1], -2);
  EXPECT_FLOAT_EQ(two[3], 4);

  // The expression rules split "1-2" where the word rules would not.
  char bare[] = "1-2";
  p = bare;
  // With brfalse the numbers are read without surrounding brackets.
  Com_Parse1DMatrix(&p, 2, two, brfalse);
  EXPECT_FLOAT_EQ(two[0], 1);
  EXPECT_FLOAT_EQ(two[1], -2);

  char bad[] = "[ 1 ]";
  p = bad;
  // The message gives the token found first and the wanted one second. In the second text one
  // number was asked for, so the 2 stands where the closing bracket is due.
  EXPECT_NE(DropText([&] { Parse1DMatrix(&p, 1, m); }).find("MatchToken: [ != ("), std::string::npos);
  char badClose[] = "( 1 2 )";
  p = badClose;
  EXPECT_NE(DropText([&] { Parse1DMatrix(&p, 1, m); }).find("MatchToken: 2 != )"), std::string::npos);
}

TEST(Tokenizer, MessagesNameTheTextAndLine) {
  COM_BeginParseSession("scripts/a.shader");
  // The line is set after the session begins, since beginning one resets it.
  COM_SetCurrentParseLine(12);
  testing::internal::CaptureStdout();
  COM_ParseWarning("odd %s", "token");
  COM_ParseError("bad %d", 3);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("WARNING: scripts/a.shader, line 12: odd token\n"), std::string::npos) << out;
  EXPECT_NE(out.find("ERROR: scripts/a.shader, line 12: bad 3\n"), std::string::npos) << out;
}

} // namespace
