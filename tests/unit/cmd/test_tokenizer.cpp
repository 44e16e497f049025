// test_tokenizer.cpp: the command tokenizer, variable expansion, the quoting
// family and the current-line accessors.
#include "cmd_fixture.h"

#include <random>

using Tokens = std::vector<std::string>;

struct TokenCase {
  const char *name;
  std::string line;
  Tokens tokens;
};

TEST_F(CmdTest, TokenizerSplitsLinesByQuotesEscapesAndComments) {
  // The control-byte literal is written in two pieces because a hex escape takes every hex digit
  // that follows, and the letter b is one.
  const TokenCase cases[] = {
      {"plain words", "set  a\tb", {"set", "a", "b"}},
      {"quoted semicolon stays in the token", "set v \"a;b\"", {"set", "v", "a;b"}},
      {"escaped quote is literal", "say a\\\"b", {"say", "a\"b"}},
      {"escaped quote inside quotes", "say \"x \\\" y\"", {"say", "x \" y"}},
      {"quoted part joins the following text", "say \"a b\"c d", {"say", "a bc", "d"}},
      {"line comment ends the line", "echo a // b c", {"echo", "a"}},
      {"block comment is skipped", "echo /* x y */ b", {"echo", "b"}},
      {"unclosed block comment ends the line", "echo a /* b", {"echo", "a"}},
      {"slash inside a token is kept", "a/b //c", {"a/b"}},
      {"comment marker only where a token starts", "a//b", {"a//b"}},
      {"unclosed quote runs to the end", "say \"a b", {"say", "a b"}},
      {"lone backslash at the end is dropped", "say a\\", {"say", "a"}},
      {"high bytes are token bytes", "say \xc3\xa9t\xc3\xa9", {"say", "\xc3\xa9t\xc3\xa9"}},
      {"control bytes separate", "a\x01\x1f" "b", {"a", "b"}},
      {"empty quotes make an empty token", "set v \"\"", {"set", "v", ""}},
      {"only blanks", "   \t ", {}},
  };
  for (const auto &c : cases) {
    Cmd_TokenizeString(c.line.c_str());
    EXPECT_EQ(CurrentTokens(), c.tokens) << c.name;
    // Cmd_Cmd keeps the raw line, with its quotes, escapes and comments, whatever the tokens
    // became.
    EXPECT_STREQ(Cmd_Cmd(), c.line.c_str()) << c.name;
  }
}

TEST_F(CmdTest, IgnoreQuotesKeepsQuotesAsCharacters) {
  Cmd_TokenizeStringIgnoreQuotes("say \"a b\"");
  // With quotes ignored the blank inside them splits the text, and each quote character stays in
  // its token.
  EXPECT_EQ(CurrentTokens(), (Tokens{"say", "\"a", "b\""}));
  // Null text is accepted and clears the previous line and its tokens.
  Cmd_TokenizeString(nullptr);
  EXPECT_EQ(Cmd_Argc(), 0);
  EXPECT_STREQ(Cmd_Cmd(), "");
}

TEST_F(CmdTest, TokenLimitKeepsTheFirst256) {
  std::string line;
  for (int i = 0; i < 300; i++) line += "w" + std::to_string(i) + " ";
  Cmd_TokenizeString(line.c_str());
  EXPECT_EQ(Cmd_Argc(), 256);
  // Tokens past the limit are dropped rather than merged into the last one, so index 255 holds
  // just w255.
  EXPECT_STREQ(Cmd_Argv(255), "w255");
}

TEST_F(CmdTest, OverlongRawTextIsCutAt8191) {
  std::string line = "echo " + std::string(20000, 'x');
  Cmd_TokenizeString(line.c_str());
  EXPECT_EQ(strlen(Cmd_Cmd()), 8191u);
  ASSERT_EQ(Cmd_Argc(), 2);
  // The cut falls inside the second token, which keeps 8191 less the five characters of "echo ".
  EXPECT_EQ(strlen(Cmd_Argv(1)), 8191u - 5);
  // Also quoted and all-blank variants stay inside their buffers.
  std::string quoted = "\"" + std::string(9000, ' ') + "\"";
  // The cut removes the closing quote, so this also takes the unclosed-quote path: all the
  // remaining blanks form one token.
  Cmd_TokenizeString(quoted.c_str());
  EXPECT_EQ(Cmd_Argc(), 1);
}

TEST_F(CmdTest, ArgvOutOfRangeIsEmpty) {
  Cmd_TokenizeString("a b");
  // Index 2 equals the argument count and is the first one out of range. The lowest int is written
  // as a subtraction because 2147483648 does not fit in an int.
  for (int n : {-1, 2, 3, 1000, -2147483647 - 1}) EXPECT_STREQ(Cmd_Argv(n), "") << n;
  char buf[4];
  Cmd_ArgvBuffer(1, buf, sizeof(buf));
  EXPECT_STREQ(buf, "b");
}

TEST_F(CmdTest, ArgsFromQuotesEachToken) {
  Cmd_TokenizeString("cmd one \"two words\" \"\" a;b");
  // Quotes come back only where a token needs them: around blanks, around a semicolon and for an
  // empty token. Plain words stay bare.
  EXPECT_STREQ(Cmd_Args(), "one \"two words\" \"\" \"a;b\"");
  // A negative start counts as 0. A start at the count, here 5, or past it gives an empty string.
  EXPECT_STREQ(Cmd_ArgsFrom(-5), "cmd one \"two words\" \"\" \"a;b\"");
  EXPECT_STREQ(Cmd_ArgsFrom(5), "");
  EXPECT_STREQ(Cmd_ArgsFrom(99), "");
}

TEST_F(CmdTest, CmdFromNthPointsAtTheRawToken) {
  Cmd_TokenizeString(" set name two words");
  EXPECT_STREQ(Cmd_Cmd_FromNth(2), "two words");
  // The result starts at the token itself, so the leading blank of the raw line is not part of it.
  EXPECT_STREQ(Cmd_Cmd_FromNth(0), "set name two words");
  EXPECT_STREQ(Cmd_Cmd_FromNth(9), "");
  Cmd_TokenizeString("set \"a b\"\\ c \"q x\" end");
  // The escaped blank after the closing quote joins the c to that token, so token 1 is "a b c" and
  // token 2 starts at the next quote.
  EXPECT_STREQ(Cmd_Cmd_FromNth(2), "\"q x\" end");
  Cmd_TokenizeString("/* lead */ set v /*c*/ value // rest");
  // Comments before or between tokens do not shift the numbering. A trailing comment stays in the
  // raw text but does not count as a token, so index 3 is empty.
  EXPECT_STREQ(Cmd_Cmd_FromNth(2), "value // rest");
  EXPECT_STREQ(Cmd_Cmd_FromNth(3), "");
}

TEST_F(CmdTest, VariableExpansionEscapesValuesAndDropsUnknownNames) {
  // The value holds a quote, a semicolon, a dollar sign and a backslash. Each must be escaped on
  // insertion, or it would act as syntax and change the resulting token.
  Cvar_Set("exp_v", "a\"b;c$d\\e");
  Cvar_Set("exp_sp", "x y");
  struct {
    const char *line;
    Tokens tokens;
  } cases[] = {
      {"echo $exp_v$", {"echo", "a\"b;c$d\\e"}},
      {"echo $exp_sp$", {"echo", "x", "y"}},           // spaces are not escaped
      {"echo \"$exp_sp$\"", {"echo", "x y"}},          // quoted parts expand too
      {"echo $no_such_var$end", {"echo", "end"}},
      {"echo cost $5", {"echo", "cost", "$5"}},
      {"echo \\$exp_v\\$", {"echo", "$exp_v$"}},
  };
  // A dollar sign with no closing partner, as in $5, stays as text, and escaped dollar signs do
  // not start a name.
  for (const auto &c : cases) {
    Cmd_TokenizeStringParseCvar(c.line);
    EXPECT_EQ(CurrentTokens(), c.tokens) << c.line;
  }
}

TEST_F(CmdTest, QuoteStringTable) {
  struct {
    const char *in, *out;
  } cases[] = {
      {"", "\"\""},
      {"abc", "abc"},
      {"a b", "\"a b\""},
      {"a;b", "\"a;b\""},
      {"a\"b", "\"a\\\"b\""},
      {"$x", "\"\\$x\""},
      {"a/b", "a/b"},
      {"a//b", "\"a\\//b\""},
      {"\xc3\xa9", "\xc3\xa9"},
      {"tab\there", "\"tab\there\""},
  };
  // A single slash needs no quoting, but a pair that could open a comment gets both quotes and a
  // backslash.
  for (const auto &c : cases) EXPECT_STREQ(Cmd_QuoteString(c.in), c.out) << c.in;
  char small[4];
  // Four bytes hold three characters and the terminator, so the closing quote is lost. A cut
  // result from this function may not be a complete quoted token.
  Cmd_QuoteStringBuffer("a b", small, sizeof(small));
  EXPECT_STREQ(small, "\"a ");
}

// Whatever the text, quoting it and tokenizing the result gives one token
// equal to the text.
TEST_F(CmdTest, QuoteStringRoundTripsThroughTheTokenizerForRandomInputs) {
  // The fixed seed makes a failing input repeatable.
  std::mt19937 rng(20261221);
  // Zero is left out because it would end the C string early and make the comparison fail.
  std::uniform_int_distribution<int> byte(1, 255);
  std::uniform_int_distribution<int> pick(0, 15);
  const char special[] = "\"\\$;/* \t\n\r";
  for (int iter = 0; iter < 20000; iter++) {
    // Every 997th round uses a long text. Even with a backslash before each character it needs
    // 8000 + 2 = 8002 bytes, below the 8192 limit, so nothing is cut and the round trip must be
    // exact.
    int len = iter % 997 == 0 ? 4000 : (int)(rng() % 64);
    std::string s;
    for (int i = 0; i < len; i++) {
      int r = pick(rng);
      // Six of the sixteen picks, or 3/8, take a character from the special set. Subtracting 1
      // from its size leaves out the terminator.
      s += r < 6 ? special[rng() % (sizeof(special) - 1)] : (char)byte(rng);
    }
    Cmd_TokenizeString(Cmd_QuoteString(s.c_str()));
    ASSERT_EQ(Cmd_Argc(), 1) << "input of length " << s.size();
    ASSERT_EQ(std::string(Cmd_Argv(0)), s);
  }
}

TEST_F(CmdTest, QuoteStringOfAHugeTextStaysInItsBuffer) {
  std::string s(20000, '"');
  // Each quote needs a backslash, so the full result would take 40002 characters. It has to be
  // cut, yet must still end in a quote.
  const char *q = Cmd_QuoteString(s.c_str());
  EXPECT_LT(strlen(q), 8192u);
  EXPECT_EQ(q[0], '"');
  EXPECT_EQ(q[strlen(q) - 1], '"');
}

TEST_F(CmdTest, EscapeUnquoteDequoteUnescape) {
  EXPECT_STREQ(Cmd_EscapeString("a;b\"c$\\/*//"), "a\\;b\\\"c\\$\\\\\\/*\\//");
  // Blanks inside the quotes are kept, the tokens are joined by single blanks and the comment is
  // dropped. Dequoting, by contrast, returns just the first token.
  EXPECT_STREQ(Cmd_UnquoteString("\"a  b\" c // gone"), "a  b c");
  EXPECT_STREQ(Cmd_DequoteString("  \"in quotes\" after"), "in quotes");
  EXPECT_STREQ(Cmd_DequoteString("first second"), "first");
  EXPECT_STREQ(Cmd_DequoteString("line\nnext"), "line");
  EXPECT_STREQ(Cmd_DequoteString("\"unclosed"), "unclosed");
  EXPECT_STREQ(Cmd_UnescapeString("a\\;b\\\\c\\"), "a;b\\c");
  // Unquoting keeps the current line's tokens.
  Cmd_TokenizeString("keep me");
  // Unquoting has to split its own text into tokens, so a handler could lose its arguments if that
  // replaced the current line.
  Cmd_UnquoteString("other words");
  EXPECT_EQ(CurrentTokens(), (Tokens{"keep", "me"}));
}

TEST_F(CmdTest, EscapeBuffersRotateThroughFour) {
  const char *first = Cmd_EscapeString("one");
  Cmd_EscapeString("two");
  Cmd_EscapeString("three");
  // A returned pointer survives three more calls. The fifth call reuses the first buffer, so the
  // old pointer then reads "five".
  EXPECT_STREQ(first, "one");
  Cmd_EscapeString("four");
  Cmd_EscapeString("five");
  EXPECT_STREQ(first, "five");
}

TEST_F(CmdTest, SavedContextComesBack) {
  Cmd_TokenizeString("outer \"a b\"");
  Cmd_SaveCmdContext();
  // This overwrites both the tokens and the raw line, so the restore has to bring back the two
  // together.
  Cmd_TokenizeString("inner x y z");
  Cmd_RestoreCmdContext();
  EXPECT_EQ(CurrentTokens(), (Tokens{"outer", "a b"}));
  EXPECT_STREQ(Cmd_Cmd(), "outer \"a b\"");
}
