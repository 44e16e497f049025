// info_test.cpp: info strings and info files, the colour table and colour
// escapes, printable lengths and the UTF-8 helpers.
#include "text_test.h"

namespace {

// ---- info strings

TEST(InfoStrings, ValueForKeyFoldsCaseAndToleratesAMissingLeadingBackslash) {
  // An empty result stands for an absent key, a key with an empty value and a last key without any
  // value alike; callers cannot tell them apart. An empty value does not upset the walk, since b
  // is still found after it.
  struct {
    const char *s, *key, *value;
  } cases[] = {
      {"\\name\\Player\\rate\\25000", "RATE", "25000"},
      {"\\name\\Player\\rate\\25000", "name", "Player"},
      {"\\name\\Player\\rate\\25000", "missing", ""},
      {"name\\Player\\rate\\25000", "rate", "25000"},
      {"name\\Player\\rate\\25000", "NAME", "Player"},
      {"\\name\\Player\\dangling", "dangling", ""},
      {"\\a\\\\b\\2", "a", ""},
      {"\\a\\\\b\\2", "b", "2"},
      {"", "x", ""},
  };
  for (const auto &c : cases) EXPECT_STREQ(Info_ValueForKey(c.s, c.key), c.value) << c.s << " " << c.key;
  EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
  EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");

  // The two most recent results are valid together.
  const char *first = Info_ValueForKey("\\a\\1\\b\\2", "a");
  // This call must not write over the text that first points to. Nothing here promises that a
  // result survives two further calls.
  const char *second = Info_ValueForKey("\\a\\1\\b\\2", "b");
  EXPECT_STREQ(first, "1");
  EXPECT_STREQ(second, "2");
}

TEST(InfoStrings, OversizeStringsAreDropErrors) {
  // A length equal to the limit is already too long, because the terminator needs a place as well.
  std::string big(BIG_INFO_STRING, 'x');
  EXPECT_NE(DropText([&] { Info_ValueForKey(big.c_str(), "k"); }).find("Info_ValueForKey: oversize infostring"),
            std::string::npos);
  char normal[MAX_INFO_STRING + 8];
  memset(normal, 'x', MAX_INFO_STRING);
  normal[MAX_INFO_STRING] = 0;
  EXPECT_NE(DropText([&] { Info_RemoveKey(normal, "k"); }).find("Info_RemoveKey: oversize infostring"),
            std::string::npos);
  EXPECT_NE(DropText([&] { Info_SetValueForKey(normal, "k", "v"); })
                .find("Info_SetValueForKey: oversize infostring"),
            std::string::npos);
  EXPECT_EQ(DropText([&] { Info_RemoveKey_Big(normal, "k"); }), "<none>") << "the big class holds it";
}

TEST(InfoStrings, PeerTextLongerThanTheBuffersIsCutNotOverrun) {
  // A key and a value near the big limit: every copy stays inside its buffer.
  std::string s = "\\" + std::string(5000, 'k') + "\\" + std::string(3000, 'v');
  // The text is 1 + 5000 + 1 + 3000 = 8002 characters long, so the lookup takes it without an
  // oversize error.
  ASSERT_LT(s.size(), (size_t)BIG_INFO_STRING);
  EXPECT_STREQ(Info_ValueForKey(s.c_str(), std::string(5000, 'k').c_str()), std::string(3000, 'v').c_str());

  // Info_NextPair is told no sizes, so callers must supply buffers of exactly these dimensions or
  // larger.
  char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
  const char *head = s.c_str();
  Info_NextPair(&head, key, value);
  EXPECT_EQ(strlen(key), 5000u);
  EXPECT_EQ(strlen(value), 3000u);
  EXPECT_EQ(*head, 0);

  // Past the big size, Info_NextPair still only fills its buffers.
  std::string huge = "\\" + std::string(20000, 'k') + "\\" + std::string(20000, 'v') + "\\x\\y";
  head = huge.c_str();
  Info_NextPair(&head, key, value);
  EXPECT_EQ(strlen(key), (size_t)BIG_INFO_KEY - 1);
  EXPECT_EQ(strlen(value), (size_t)BIG_INFO_VALUE - 1);
  // The part of a key or value that did not fit is skipped, not left for the next call, so the
  // walk goes on at the true next pair.
  Info_NextPair(&head, key, value);
  EXPECT_STREQ(key, "x");
  EXPECT_STREQ(value, "y");
}

TEST(InfoStrings, NextPairWalksPairs) {
  // Holds a with 1, b with an empty value, and a final c that has no value at all.
  const char *head = "\\a\\1\\b\\\\c";
  char key[BIG_INFO_KEY], value[BIG_INFO_VALUE];
  Info_NextPair(&head, key, value);
  EXPECT_STREQ(key, "a");
  EXPECT_STREQ(value, "1");
  Info_NextPair(&head, key, value);
  EXPECT_STREQ(key, "b");
  EXPECT_STREQ(value, "");
  Info_NextPair(&head, key, value);
  EXPECT_STREQ(key, "c") << "a key without value";
  EXPECT_STREQ(value, "");
  EXPECT_EQ(*head, 0);
  // A call at the end of the text gives an empty key, which is how a loop over the pairs can tell
  // that it is done.
  Info_NextPair(&head, key, value);
  EXPECT_STREQ(key, "");
}

TEST(InfoStrings, SetMovesTheKeyToTheEndAndRefusesForbiddenText) {
  // The old pair is removed, matching the key without regard to case, and the new one is appended;
  // an empty or null value only removes. Forbidden characters are checked before anything is
  // touched, so setting a to "x;y" leaves the old a in place.
  struct {
    const char *start, *key, *value, *result, *printed;
  } cases[] = {
      {"\\name\\A\\team\\1", "name", "X", "\\team\\1\\name\\X", ""},
      {"\\name\\A\\team\\1", "NAME", "", "\\team\\1", ""},
      {"\\name\\A\\team\\1", "name", nullptr, "\\team\\1", ""},
      {"\\a\\1", "b", "x;y", "\\a\\1", "Can't use keys or values with a semicolon\n"},
      {"\\a\\1", "b\\c", "x", "\\a\\1", "Can't use keys or values with a \\\n"},
      {"\\a\\1", "b", "say \"hi\"", "\\a\\1", "Can't use keys or values with a \"\n"},
      {"\\a\\1", "a", "x;y", "\\a\\1", "Can't use keys or values with a semicolon\n"},
      {"", "k", "v", "\\k\\v", ""},
  };
  for (const auto &c : cases) {
    // The string is changed in place and no size is passed, so the array must have the full
    // MAX_INFO_STRING even for short texts.
    char s[MAX_INFO_STRING];
    strcpy(s, c.start);
    testing::internal::CaptureStdout();
    Info_SetValueForKey(s, c.key, c.value);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(s, c.result) << c.start << " " << c.key;
    EXPECT_EQ(out, c.printed) << c.start << " " << c.key;
  }
}

TEST(InfoStrings, APairThatDoesNotFitLeavesTheKeyAbsent) {
  char s[MAX_INFO_STRING];
  std::string filler = "\\f\\" + std::string(1000, 'x');
  strcpy(s, filler.c_str());
  strcat(s, "\\ip\\1.2.3.4");
  // The filler, "\ip\" and the value make the string exactly 1024 characters long.
  testing::internal::CaptureStdout();
  // The filler has 3 + 1000 = 1003 characters and "\ip\" has 4, so 17 nines bring the total to
  // 1024, which leaves no place for the terminator.
  Info_SetValueForKey(s, "ip", std::string(1024 - filler.size() - 4, '9').c_str());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Info string length exceeded\n");
  // The old pair is taken out before the length is checked, so a refused value does not bring it
  // back.
  EXPECT_STREQ(s, filler.c_str()) << "the old pair stays removed";

  // One character less fits exactly.
  Info_SetValueForKey(s, "ip", std::string(1023 - filler.size() - 4, '9').c_str());
  // Sixteen nines give 1003 + 4 + 16 = 1023 characters, the longest text that fits.
  EXPECT_EQ(strlen(s), 1023u);

  char big[BIG_INFO_STRING];
  std::string bigFiller = "\\f\\" + std::string(8180, 'x');
  strcpy(big, bigFiller.c_str());
  testing::internal::CaptureStdout();
  // The filler has 8183 characters. This pair adds 15 and would reach 8198, which is too long; the
  // shorter pair below adds 4 and fits at 8187.
  Info_SetValueForKey_Big(big, "key", "0123456789");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "BIG Info string length exceeded\n");
  Info_SetValueForKey_Big(big, "k", "v");
  EXPECT_STREQ(big + bigFiller.size(), "\\k\\v");
}

TEST(InfoStrings, RemoveTakesOnlyTheFirstMatchingPair) {
  // Only the first of two equal keys goes, so the later a with 3 remains. A last key without a
  // value is not a pair and stays, and a key containing a backslash can never match, since that
  // character separates the parts.
  struct {
    const char *start, *key, *result;
  } cases[] = {
      {"\\a\\1\\b\\2\\a\\3", "A", "\\b\\2\\a\\3"},
      {"a\\1\\b\\2", "a", "\\b\\2"},
      {"\\a\\1\\b\\2", "b", "\\a\\1"},
      {"\\a\\1\\b", "b", "\\a\\1\\b"},
      {"\\a\\1", "a\\1", "\\a\\1"},
      {"\\a\\1", "c", "\\a\\1"},
  };
  for (const auto &c : cases) {
    char s[MAX_INFO_STRING];
    strcpy(s, c.start);
    Info_RemoveKey(s, c.key);
    EXPECT_STREQ(s, c.result) << c.start << " " << c.key;
  }
}

// A backslash has to pass here, as every info string is built with it.
TEST(InfoStrings, ValidateRefusesQuotesAndSemicolonsOnly) {
  EXPECT_TRUE(Info_Validate("\\a\\b"));
  EXPECT_FALSE(Info_Validate("\\a\\b;c"));
  EXPECT_FALSE(Info_Validate("\\a\\\"b"));
}

TEST(InfoFiles, BlocksOfPairsBecomeInfoStrings) {
  char infos[4][MAX_INFO_STRING];

  char lines[] = "{\na 1\nb\n}\n";
  EXPECT_EQ(Com_ParseInfos(lines, 4, infos), 1);
  EXPECT_STREQ(Info_ValueForKey(infos[0], "a"), "1");
  // The line ends before a value appears, so the parser stores this marker text in its place.
  EXPECT_STREQ(Info_ValueForKey(infos[0], "b"), "<NULL>");

  char oneLine[] = "{ a 1 b }";
  testing::internal::CaptureStdout();
  // Without a line break the closing brace is taken as the value of b. The block then has no end,
  // yet what was read still counts as one info.
  EXPECT_EQ(Com_ParseInfos(oneLine, 4, infos), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unexpected end of info file\n");
  EXPECT_STREQ(Info_ValueForKey(infos[0], "b"), "}");

  char two[] = "{ a 1 }\n{ c 2 }\n{ d 3 }";
  testing::internal::CaptureStdout();
  // The third block finds no free slot: it is reported and dropped, while the two before it are
  // kept.
  EXPECT_EQ(Com_ParseInfos(two, 2, infos), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Max infos exceeded\n");
  EXPECT_STREQ(Info_ValueForKey(infos[1], "c"), "2");

  char noBrace[] = "a 1";
  testing::internal::CaptureStdout();
  EXPECT_EQ(Com_ParseInfos(noBrace, 4, infos), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Missing { in info file\n");
}

// ---- colours

TEST(Colours, TableEntriesAndTheWrapOfEscapeBytes) {
  const float expected[BR_COLOR_COUNT][3] = {
      {0.2f, 0.2f, 0.2f}, {1, 0, 0},       {0, 1, 0},          {1, 1, 0},          {0, 0, 1},
      {0, 1, 1},          {1, 0, 1},       {1, 1, 1},          {1, 0.5f, 0},       {0.5f, 0.5f, 0.5f},
      {0.75f, 0.75f, 0.75f}, {0.75f, 0.75f, 0.75f}, {0, 0.5f, 0}, {0.5f, 0.5f, 0},    {0, 0, 0.5f},
      {0.5f, 0, 0},       {0.5f, 0.25f, 0}, {1, 0.6f, 0.1f},   {0, 0.5f, 0.5f},    {0.5f, 0, 0.5f},
      {0, 0.5f, 1},       {0.5f, 0, 1},    {0.2f, 0.6f, 0.8f}, {0.8f, 1, 0.8f},    {0, 0.4f, 0.2f},
      {1, 0, 0.2f},       {0.7f, 0.1f, 0.1f}, {0.6f, 0.2f, 0}, {0.8f, 0.6f, 0.2f}, {0.6f, 0.6f, 0.2f},
      {1, 1, 0.75f},      {1, 1, 0.5f},
  };
  for (int i = 0; i < BR_COLOR_COUNT; i++) {
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(g_color_table[i][k], expected[i][k]) << "entry " << i;
    // The expected table holds only red, green and blue, because every entry is fully opaque.
    EXPECT_FLOAT_EQ(g_color_table[i][3], 1) << "entry " << i;
  }

  // The index is the distance from '0', wrapped at 32: 'A' is 65 - 48 = 17, 'P' is 32 and wraps to
  // 0, and 'a' is 49, which wraps to 17 as well. Whatever the byte, the result stays inside the
  // table.
  struct {
    char escape;
    int index;
  } wraps[] = {{'0', 0}, {'7', 7}, {'@', 16}, {'A', 17}, {'O', 31}, {'P', 0}, {'a', 17}, {'o', 31}};
  for (const auto &w : wraps) EXPECT_EQ(Br_ColorIndex(w.escape), w.index) << w.escape;

  EXPECT_FLOAT_EQ(clrBrownTextLt[0], 1.3f * 108 / 255.0f);
  EXPECT_FLOAT_EQ(clrBrownTextDk2[2], 0.75f * 62 / 255.0f);
  EXPECT_FLOAT_EQ(clrBrownLine[3], 0.2f);
  EXPECT_FLOAT_EQ(colorDkGrey[0], 0.25f);
}

TEST(Colours, WhatCountsAsAnEscape) {
  // The pairs test both edges of the accepted range: '0' is in and '/' just below it is out, 'o'
  // is in and 'p' is out. A second caret lies inside that range by value but is refused, and '*'
  // lies outside it but is accepted.
  struct {
    const char *text;
    bool escape;
  } cases[] = {{"^1", true}, {"^*", true}, {"^0", true}, {"^o", true}, {"^p", false}, {"^/", false},
               {"^^", false}, {"^", false}, {"a1", false}, {"^ ", false}, {"^A", true}};
  for (const auto &c : cases) EXPECT_EQ((bool)Br_IsColorString(c.text), c.escape) << c.text;
}

TEST(Colours, PrintableLengthAndCleaningTreatCaretPairsDifferently) {
  // In "^1ab^^c" the length counts the double caret as one character and then c, giving 4.
  // Cleaning keeps the first caret, sees "^c" as an escape and drops it, leaving "ab^". Control
  // characters count towards the length but are removed by cleaning.
  struct {
    const char *text;
    int printLen;
    const char *cleaned;
  } cases[] = {
      {"^1ab^^c", 4, "ab^"},
      {"^1a^2b", 2, "ab"},
      {"^^1x", 3, "^x"},
      {"plain", 5, "plain"},
      {"^", 1, "^"},
      {"a^pb", 4, "a^pb"},
      {"tab\there\x7f\x01", 10, "tabhere"},
      {"^*x", 1, "x"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Br_PrintStrlen(c.text), c.printLen) << c.text;
    // Br_CleanStr works in place, so it gets a writable copy and not the literal.
    std::string buf(c.text);
    EXPECT_STREQ(Br_CleanStr(buf.data()), c.cleaned) << c.text;
  }
  EXPECT_EQ(Br_PrintStrlen(nullptr), 0);
  // The escape counts nothing, each two-byte letter counts once and the double caret once: 1 + 1 +
  // 1 + 1 = 4.
  EXPECT_EQ(Br_UTF8PrintStrlen("^1\xC3\xA9t\xC3\xA9^^"), 4);
  EXPECT_EQ(Br_UTF8PrintStrlen(nullptr), 0);
}

// ---- UTF-8

TEST(Utf8, WidthsAndCodePoints) {
  // A byte that cannot start a sequence is one wide and yields its low seven bits: 0xC1 gives
  // 0x41, 0xF5 gives 0x75 and 0x80 gives 0. A sequence cut short is as wide as the bytes that are
  // there and yields 0, so the width never leads past the terminator.
  struct {
    const char *text;
    int width;
    unsigned long cp;
  } cases[] = {
      {"A", 1, 0x41},
      {"\xC3\xA9", 2, 0xE9},
      {"\xE2\x82\xAC", 3, 0x20AC},
      {"\xF0\x9F\x98\x80", 4, 0x1F600},
      {"\x80", 1, 0},
      {"\xFF", 1, 0x7F},
      {"\xC1\x81", 1, 0x41},
      {"\xF5\x80", 1, 0x75},
      {"\xE2\x82", 2, 0},
      {"\xF0\x9F", 2, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Br_UTF8Width(c.text), c.width) << std::hex << (unsigned)(unsigned char)c.text[0];
    EXPECT_EQ(Br_UTF8CodePoint(c.text), c.cp) << std::hex << (unsigned)(unsigned char)c.text[0];
  }
  EXPECT_EQ(Br_UTF8Width(nullptr), 0);
  EXPECT_EQ(Br_UTF8CodePoint(nullptr), 0ul);
  // Four characters: one each of one, two and three bytes, and the stray 0x80 counted on its own.
  EXPECT_EQ(Br_UTF8Strlen("a\xC3\xA9\xE2\x82\xAC\x80"), 4);
  EXPECT_EQ(Br_UTF8Strlen("\xF0\x9F"), 1);
  EXPECT_TRUE(Br_UTF8ContByte('\x80'));
  EXPECT_TRUE(Br_UTF8ContByte('\xBF'));
  EXPECT_FALSE(Br_UTF8ContByte('\xC0'));
  EXPECT_FALSE(Br_UTF8ContByte('a'));

  // Both sides of each change in width are tried. A negative number counts as one byte, and
  // anything above 0x10FFFF has no width at all.
  struct {
    int cp, width;
  } cpWidths[] = {{-5, 1}, {0x7F, 1}, {0x80, 2}, {0x7FF, 2}, {0x800, 3}, {0xFFFF, 3},
                  {0x10000, 4}, {0x10FFFF, 4}, {0x110000, 0}};
  for (const auto &c : cpWidths) EXPECT_EQ(Br_UTF8WidthCP(c.cp), c.width) << std::hex << c.cp;
}

TEST(Utf8, EncodeStoreAndUnstoreRoundTrip) {
  // A surrogate such as 0xD800 is encoded like any other three-byte value; only a number above the
  // Unicode range gives an empty text.
  struct {
    unsigned long cp;
    const char *bytes;
  } cases[] = {{0x41, "A"}, {0xE9, "\xC3\xA9"}, {0x20AC, "\xE2\x82\xAC"}, {0x1F600, "\xF0\x9F\x98\x80"},
               {0xD800, "\xED\xA0\x80"}, {0x110000, ""}};
  for (const auto &c : cases) {
    EXPECT_STREQ(Br_UTF8Encode(c.cp), c.bytes) << std::hex << c.cp;
    // The empty text of the refused number cannot be decoded back, so the return trip is left out
    // for it.
    if (c.bytes[0]) {
      EXPECT_EQ(Br_UTF8CodePoint(c.bytes), c.cp);
    }
  }
  const char *a = Br_UTF8Encode(0x41);
  // Must not disturb the text behind a, so that two encoded characters can be used in one
  // expression.
  const char *b = Br_UTF8Encode(0xE9);
  EXPECT_STREQ(a, "A") << "each result survives one further call";
  EXPECT_STREQ(b, "\xC3\xA9");

  // The first byte goes into the lowest eight bits: 0xC3 + (0xA9 << 8) = 0xA9C3.
  EXPECT_EQ(Br_UTF8Store("\xC3\xA9"), 0xA9C3);
  EXPECT_EQ(Br_UTF8Store("A"), 0x41);
  EXPECT_EQ(Br_UTF8Store(""), 0);
  // The fourth byte sets the top bit, which makes the stored int negative; the cast allows
  // comparison with the plain bit pattern.
  EXPECT_EQ((unsigned)Br_UTF8Store("\xF0\x9F\x98\x80"), 0x80989FF0u);
  EXPECT_EQ(Br_UTF8Store("\xE2\x82\xAC"), 0xAC82E2);
  EXPECT_STREQ(Br_UTF8Unstore(Br_UTF8Store("\xF0\x9F\x98\x80")), "\xF0\x9F\x98\x80");
  EXPECT_STREQ(Br_UTF8Unstore(0xA9C3), "\xC3\xA9");

  // A one-byte character at the very end of its allocation: read byte by byte.
  char *tight = (char *)malloc(2);
  tight[0] = 'x';
  tight[1] = 0;
  // Fetching four bytes at once would run past this two-byte block, which a memory checker would
  // report.
  EXPECT_EQ(Br_UTF8Store(tight), 'x');
  free(tight);
}

TEST(Utf8, ClearForeignCharactersKeepsOnlyAcceptableCharacters) {
  // The bytes behind a rejected lead are examined in turn: the continuation
  // bytes of a rejected sequence are then dropped one by one.
  struct {
    // The bytes F4 90 80 80 decode to 0x110000, one above the last valid code point, and C2 85 to
    // 0x85, inside the C1 range. Tab and 0x01 are kept here, although Br_CleanStr removes them.
    const char *name, *in, *out;
  } cases[] = {
      {"keeps accented letters", "a\xC3\xA9z", "a\xC3\xA9z"},
      {"drops a C1 control", "a\xC2\x85z", "az"},
      {"drops the byte-order mark", "\xEF\xBB\xBF" "ok", "ok"},
      {"drops a lone 0xFF", "a\xFFz", "az"},
      {"drops an overlong form", "\xE0\x81\x81z", "z"},
      {"drops a surrogate", "\xED\xA0\x80z", "z"},
      {"drops a stray continuation byte", "a\xA9z", "az"},
      {"keeps four-byte characters", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"drops code points above the range", "\xF4\x90\x80\x80z", "z"},
      {"stops before a sequence cut short", "ab\xE2\x82", "ab"},
      {"keeps control characters", "a\tb\x01", "a\tb\x01"},
      {"drops 0xC0 and 0xC1", "\xC0\xC1z", "z"},
  };
  for (const auto &c : cases) EXPECT_STREQ(Com_ClearForeignCharacters(c.in), c.out) << c.name;
  EXPECT_STREQ(Com_ClearForeignCharacters(""), "");
}

} // namespace
