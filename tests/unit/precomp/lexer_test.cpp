// lexer_test.cpp: the precompiler's lexer: token kinds and their texts,
// number values and flags, escapes, joined strings, punctuation matching,
// line counts, boundary lengths and the lexer's messages.
#include "precomp_test.h"

namespace {

TEST(PrecompLexer, TokenKindsAndTexts) {
  // The lexer itself keeps the quotes in a string's text. Neighbouring strings join across spaces,
  // comments and line ends, and so do neighbouring literals, but a literal doesn't join a string.
  // A block comment that is never closed runs to the end of the text without a message.
  struct {
    const char *text;
    std::vector<std::string> tokens;
    std::vector<int> types;
  } cases[] = {
      {"name _under x9", {"name", "_under", "x9"}, {TT_NAME, TT_NAME, TT_NAME}},
      {"\"str\" 'c'", {"\"str\"", "'c'"}, {TT_STRING, TT_LITERAL}},
      {"\"a\" \"b\"", {"\"ab\""}, {TT_STRING}},
      {"\"a\" // note\n /* block */ \"b\"", {"\"ab\""}, {TT_STRING}},
      {"\"a\"\n\n\"b\" c", {"\"ab\"", "c"}, {TT_STRING, TT_NAME}},
      {"'a' 'b' \"c\"", {"'ab'", "\"c\""}, {TT_LITERAL, TT_STRING}},
      {">>= >> > >", {">>=", ">>", ">", ">"}, {TT_PUNCTUATION, TT_PUNCTUATION, TT_PUNCTUATION, TT_PUNCTUATION}},
      {"a->b::c", {"a", "->", "b", "::", "c"}, {TT_NAME, TT_PUNCTUATION, TT_NAME, TT_PUNCTUATION, TT_NAME}},
      {"...##.*", {"...", "##", ".*"}, {TT_PUNCTUATION, TT_PUNCTUATION, TT_PUNCTUATION}},
      {"x/**/y//z\nw", {"x", "y", "w"}, {TT_NAME, TT_NAME, TT_NAME}},
      {"a /* never closed", {"a"}, {TT_NAME}},
  };
  for (const auto &c : cases) {
    ReadResult r = Lex(c.text);
    EXPECT_EQ(r.tokens, c.tokens) << c.text;
    // Has to stop the test on a mismatch, because the loop below indexes the records by the
    // expected count.
    ASSERT_EQ(r.records.size(), c.types.size()) << c.text;
    for (size_t i = 0; i < c.types.size(); i++) EXPECT_EQ(r.records[i].type, c.types[i]) << c.text << " #" << i;
    EXPECT_EQ(r.printed, "") << c.text;
  }
  ReadResult joined = Lex("\"a\" \"b\"");
  // "ab" is two letters and two quotes.
  EXPECT_EQ(joined.records[0].subtype, 4) << "a string's subtype is its length with the quotes";
}

TEST(PrecompLexer, PunctuationNumbersFollowTheTable) {
  // Every row of the table reads back as itself with its own number.
  for (const punctuation_t *p = Default_Punctuations; p->p; p++) {
    // The spaces keep the mark apart from anything else, so a row can fail only through its own
    // match.
    ReadResult r = Lex(std::string(" ") + p->p + " ");
    ASSERT_EQ(r.records.size(), 1u) << p->p;
    EXPECT_EQ(r.records[0].type, TT_PUNCTUATION) << p->p;
    EXPECT_EQ(r.records[0].subtype, p->n) << p->p;
  }
  // The longest mark has to win: >>= is one token and not >> followed by =. A space ends a mark,
  // so > > stays two tokens.
  EXPECT_EQ(Lex(">>=").records[0].subtype, 1);
  EXPECT_EQ(Lex(">>").records[0].subtype, 21);
  ReadResult spaced = Lex("> >");
  ASSERT_EQ(spaced.records.size(), 2u);
  EXPECT_EQ(spaced.records[0].subtype, 37);
  EXPECT_EQ(spaced.records[1].subtype, 37);
}

TEST(PrecompLexer, NumberValuesAndFlags) {
  // The string is the text kept in the token: suffixes such as UL turn into flags and are cut off.
  // A leading 0 gives the octal flag even to 0.5, but the 9 makes 019 decimal. 4294967297 is 2^32
  // + 1 and wraps to 1, and the floating value follows the wrapped one.
  struct {
    const char *text, *string;
    unsigned intvalue;
    double floatvalue;
    int subtype;
  } cases[] = {
      {"0x1F", "0x1F", 31, 31, TT_HEX | TT_INTEGER},
      {"017", "017", 15, 15, TT_OCTAL | TT_INTEGER},
      {"019", "019", 19, 19, TT_DECIMAL | TT_INTEGER},
      {"0", "0", 0, 0, TT_OCTAL | TT_INTEGER},
      {"0.5", "0.5", 0, 0.5, TT_OCTAL | TT_FLOAT},
      {"5.", "5.", 5, 5, TT_DECIMAL | TT_FLOAT},
      {".25", ".25", 0, 0.25, TT_DECIMAL | TT_FLOAT},
      {"10UL", "10", 10, 10, TT_DECIMAL | TT_INTEGER | TT_UNSIGNED | TT_LONG},
      {"7l", "7", 7, 7, TT_DECIMAL | TT_INTEGER | TT_LONG},
      {"1.2.3", "1.2.3", 0, 1.2, TT_DECIMAL | TT_FLOAT},
      {"4294967297", "4294967297", 1, 1, TT_DECIMAL | TT_INTEGER},
      {"0x", "0x", 0, 0, TT_HEX | TT_INTEGER},
      {"1e9", "1", 1, 1, TT_DECIMAL | TT_INTEGER},
  };
  for (const auto &c : cases) {
    ReadResult r = Lex(c.text);
    // More than one record is allowed, because exponents aren't part of a number: 1e9 gives the
    // number 1 and then the name e9.
    ASSERT_GE(r.records.size(), 1u) << c.text;
    const token_t &t = r.records[0];
    EXPECT_EQ(t.type, TT_NUMBER) << c.text;
    EXPECT_STREQ(t.string, c.string) << c.text;
    EXPECT_EQ(t.intvalue, c.intvalue) << c.text;
    EXPECT_DOUBLE_EQ(t.floatvalue, c.floatvalue) << c.text;
    EXPECT_EQ(t.subtype, c.subtype) << c.text;
  }
  // A float takes no unsigned suffix: the u is the next token.
  EXPECT_EQ(Lex("1.5u").tokens, (std::vector<std::string>{"1.5", "u"}));
  // A float whose integer part does not fit 32 bits is cut, not undefined.
  EXPECT_EQ(Lex(std::string(400, '9') + ".5").records[0].intvalue, 0xffffffffu);
}

TEST(PrecompLexer, EscapesInStrings) {
  // An escape without the x is decimal, so \65 is A just like \x41. Values over 255, such as \300,
  // become 0xff with a message, and the string is still delivered. The long hexadecimal row ends
  // in 41, so its low 32 bits alone would pass for a valid A; the overflow has to be noticed.
  struct {
    const char *text;
    std::string string;
    const char *printed;
  } cases[] = {
      {"\"\\x41\"", "\"A\"", ""},
      {"\"\\65\\t\\n\\\\\\\"\\'\\?\"", "\"A\t\n\\\"'?\"", ""},
      {"\"\\a\\b\\f\\r\\v\"", "\"\a\b\f\r\v\"", ""},
      {"\"\\300\"", "\"\xff\"", "file lex.txt, line 1: too large value in escape character\n"},
      {"\"\\x1000000000000041\"", "\"\xff\"", "file lex.txt, line 1: too large value in escape character\n"},
      {"\"\\99999999999999999999\"", "\"\xff\"", "file lex.txt, line 1: too large value in escape character\n"},
      {"\"\\xg\"", "\"\x10\"", ""},
  };
  for (const auto &c : cases) {
    ReadResult r = Lex(c.text);
    ASSERT_EQ(r.tokens.size(), 1u) << c.text << r.printed;
    EXPECT_EQ(r.tokens[0], c.string) << c.text;
    EXPECT_EQ(r.printed, c.printed) << c.text;
  }
  ReadResult unknown = Lex("\"a\\qb\" next");
  EXPECT_EQ(unknown.printed, "file lex.txt, line 1: unknown escape char\n");
  // Unlike a value that is too large, an unknown escape ends the reading, so "next" isn't reached
  // either.
  EXPECT_EQ(unknown.reads, 0) << "the error fails the read";
}

TEST(PrecompLexer, ErrorsAndTheirMessages) {
  struct {
    const char *text;
    int reads;
    const char *printed;
  } cases[] = {
      {"ok \"abc\ndef\"", 1, "file lex.txt, line 1: newline inside string \"abc\n"},
      {"\"open", 0, "file lex.txt, line 1: missing trailing quote\n"},
      {"a\n\n@", 1, "file lex.txt, line 3: can't read token\n"},
      {"x \x80", 1, "file lex.txt, line 1: can't read token\n"},
  };
  for (const auto &c : cases) {
    ReadResult r = Lex(c.text);
    EXPECT_EQ(r.reads, c.reads) << c.text;
    EXPECT_EQ(r.printed, c.printed) << c.text;
  }
}

TEST(PrecompLexer, BoundaryLengths) {
  // The rows come in pairs, the longest text that passes and one character more. Strings stop at
  // 1020 letters plus 2 quotes, names at 1023, decimal numbers at 1022 and hexadecimal ones at
  // 1023 with the 0x. Joined strings are measured by their sum: 600 + 420 passes and 600 + 421
  // fails.
  struct {
    std::string text;
    bool ok;
    const char *error;
  } cases[] = {
      {"\"" + std::string(1020, 's') + "\"", true, ""},
      {"\"" + std::string(1021, 's') + "\"", false, "string longer than MAX_TOKEN_CHARS = 1024"},
      {"\"" + std::string(600, 's') + "\" \"" + std::string(420, 't') + "\"", true, ""},
      {"\"" + std::string(600, 's') + "\" \"" + std::string(421, 't') + "\"", false,
       "string longer than MAX_TOKEN_CHARS = 1024"},
      {std::string(1023, 'n'), true, ""},
      {std::string(1024, 'n'), false, "name longer than MAX_TOKEN_CHARS = 1024"},
      {std::string(1022, '1'), true, ""},
      {std::string(1023, '1'), false, "number longer than MAX_TOKEN_CHARS = 1024"},
      {"0x" + std::string(1021, 'f'), true, ""},
      {"0x" + std::string(1022, 'f'), false, "hexadecimal number longer than MAX_TOKEN_CHARS = 1024"},
  };
  for (const auto &c : cases) {
    ReadResult r = Lex(c.text);
    EXPECT_EQ(r.reads, c.ok ? 1 : 0) << c.text.size();
    if (c.ok) {
      size_t len = c.text.size();
      // Joining removes the closing quote, the space and the opening quote between the parts, so
      // the 1025 characters of the passing row become a token of 1022.
      if (c.text.find("\" \"") != std::string::npos) len -= 3;
      EXPECT_EQ(r.tokens[0].size(), len);
      EXPECT_EQ(r.printed, "");
    } else {
      EXPECT_EQ(r.printed, std::string("file lex.txt, line 1: ") + c.error + "\n");
    }
  }
}

TEST(PrecompLexer, LinesAndWhiteSpace) {
  ReadResult r = Lex("a\n\n  b /* x\ny */ c \"s\"\n\"t\" d");
  ASSERT_EQ(r.tokens, (std::vector<std::string>{"a", "b", "c", "\"st\"", "d"}));
  int lines[] = {1, 3, 4, 4, 5};
  // The line end inside the comment counts like any other, so c is one line further than b.
  int crossed[] = {0, 2, 1, 0, 0}; // d follows the joined string, which ended on line 5
  for (int i = 0; i < 5; i++) {
    EXPECT_EQ(r.records[i].line, lines[i]) << i;
    EXPECT_EQ(r.records[i].linescrossed, crossed[i]) << i;
  }
  // A NUL inside the text ends it.
  EXPECT_EQ(Lex(std::string("a\0b", 3)).tokens, (std::vector<std::string>{"a"}));
}

TEST(PrecompLexer, PathAndQuoteHelpers) {
  struct {
    // A run of slashes of either kind shrinks to a single forward slash, and one at the end of the
    // path stays.
    const char *in, *out;
  } paths[] = {{"a//b\\\\c", "a/b/c"}, {"\\x", "/x"}, {"plain", "plain"}, {"a/\\/b/", "a/b/"}};
  for (const auto &p : paths) {
    // Both helpers change the text in place, so they work on a copy and not on the literal.
    char buf[64];
    Br_strncpyz(buf, p.in, sizeof(buf));
    Parse_ConvertPath(buf);
    EXPECT_STREQ(buf, p.out) << p.in;
  }
  struct {
    // Each end is stripped on its own, so a quote on one side only is removed too. For a lone
    // quote the first and the last character are the same, and the result must be empty.
    const char *in, *out;
  } quotes[] = {{"\"ab\"", "ab"}, {"\"a", "a"}, {"b\"", "b"}, {"\"", ""}, {"x", "x"}};
  for (const auto &q : quotes) {
    char buf[64];
    Br_strncpyz(buf, q.in, sizeof(buf));
    Parse_StripDoubleQuotes(buf);
    EXPECT_STREQ(buf, q.out) << q.in;
  }
}

} // namespace
