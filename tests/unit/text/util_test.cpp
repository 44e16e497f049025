// util_test.cpp: the wildcard filters, info strings printed as a table,
// the calendar clock, the voice-target test and random bytes.
#include "text_test.h"

#include <time.h>

namespace {

// ---- wildcard filters

TEST(Filters, WildcardsClassesAndPrefixMatching) {
  struct {
    const char *filter, *name;
    int casesensitive, match;
  } cases[] = {
      {"cl_*", "cl_running", 1, 1},
      {"cl", "cl_running", 1, 1},
      {"*run", "cl_running", 1, 1},
      {"*", "anything", 1, 1},
      {"", "anything", 1, 1},
      {"*xyz", "cl_running", 1, 0},
      {"CL_*", "cl_running", 1, 0},
      {"CL_*", "cl_running", 0, 1},
      {"*RUN", "cl_running", 0, 1},
      {"sv", "cl", 1, 0},
      {"cl_running_long", "cl_running", 1, 0},
      {"[a-c]*", "apple", 1, 1},
      {"[a-c]*", "bee", 1, 1},
      {"[a-c]*", "cat", 1, 1},
      {"[a-c]*", "dog", 1, 0},
      {"[A-C]x", "bx", 0, 1},
      {"[ab", "b", 1, 1},
      {"[ab", "c", 1, 0},
      {"[]", "x", 1, 0},
      {"[x]y", "xy", 1, 1},
      {"[x]y", "xz", 1, 0},
      {"[]]]", "]", 1, 1},
      {"[a-]]]", "]", 1, 1},
      {"[a-]x", "-x", 1, 1},
      {"[a-]x", "bx", 1, 0},
      {"[a-]", "a", 1, 1},
      {"[[a]", "a", 1, 1},
      {"[ab]", "", 1, 0},
      {"a?c", "abc", 1, 1},
      {"ab?", "ab", 1, 1},
      {"a??", "a", 1, 1},
      {"a*b*c", "aXXbYYc", 1, 1},
      {"a*b*c", "aXXcYYb", 1, 0},
      {"*a*", "bab", 1, 1},
      {"**x", "yx", 1, 1},
      {"*?x", "yx", 1, 1},
      {"[\x80-\xFF]", "", 1, 0},
      {"[\x80-\xFF]z", "\xC3z", 1, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Com_Filter(c.filter, c.name, c.casesensitive), c.match)
        << "'" << c.filter << "' on '" << c.name << "' cs " << c.casesensitive;
}

TEST(Filters, OverlongLiteralRunsDoNotMatch) {
  std::string run(MAX_FILTER_RUN - 1, 'r');
  std::string name = "x" + run + "y";
  EXPECT_EQ(Com_Filter(("*" + run).c_str(), name.c_str(), 1), 1) << "1023 characters are searched for";
  std::string longer = run + "r";
  std::string longName = "x" + longer;
  // The name does contain the whole run of 1024 characters, so the 0 comes from the length limit
  // alone.
  EXPECT_EQ(Com_Filter(("*" + longer).c_str(), longName.c_str(), 1), 0);
}

TEST(Filters, PathsCompareSeparatorsAlikeAndOnlySixtyThreeCharacters) {
  EXPECT_EQ(Com_FilterPath("maps\\x", "maps/x", 1), 1);
  EXPECT_EQ(Com_FilterPath("maps/x", "maps:x", 1), 1);
  EXPECT_EQ(Com_FilterPath("maps/*.bsp", "MAPS\\a.BSP", 0), 1);
  std::string base(63, 'a');
  EXPECT_EQ(Com_FilterPath((base + "XYZ").c_str(), (base + "b").c_str(), 1), 1)
      << "characters past the 63rd are not compared";
  // Here 62 equal characters come first, so X and Y stand at position 63, the last one compared,
  // and still make the paths differ.
  EXPECT_EQ(Com_FilterPath((base.substr(1) + "X").c_str(), (base.substr(1) + "Y").c_str(), 1), 0);
}

TEST(Filters, StringContainsFindsTheFirstOccurrence) {
  const char *hay = "abcABCabc";
  // The result points into the searched text, so callers can work out the offset of the match.
  EXPECT_EQ(Com_StringContains(hay, "ABC", 1), hay + 3);
  EXPECT_EQ(Com_StringContains(hay, "ABC", 0), hay);
  EXPECT_EQ(Com_StringContains(hay, "", 1), hay);
  // The searched-for text has 10 characters and the other only 9, so the search must give up
  // without reading past the end.
  EXPECT_EQ(Com_StringContains(hay, "abcABCabcd", 1), nullptr);
  EXPECT_EQ(Com_StringContains(hay, "cab", 1), nullptr);
  EXPECT_EQ(Com_StringContains(hay, "bc", 1), hay + 1);
  EXPECT_EQ(Com_StringContains(hay, "abc", 1), hay);
  EXPECT_EQ(Com_StringContains("ab", "ab", 1) != nullptr, true);
}

// ---- info strings as a table

TEST(InfoPrint, KeysArePaddedAndAMissingValueIsNamed) {
  // Keys are padded to 20 columns: "name" gets 16 blanks and an empty key 20. A key of 24
  // characters gets none, so its value follows directly. The leading backslash is optional.
  struct {
    const char *info, *printed;
  } cases[] = {
      {"\\name\\Player\\rate\\25000",
       "name                Player\nrate                25000\n"},
      {"a\\1", "a                   1\n"},
      {"\\a\\1\\last", "a                   1\nlast                MISSING VALUE\n"},
      {"\\\\v", "                    v\n"},
      {"\\averyveryverylongkeyname\\x", "averyveryverylongkeynamex\n"},
      {"", ""},
  };
  for (const auto &c : cases) {
    testing::internal::CaptureStdout();
    Info_Print(c.info);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.info;
  }
  // Fields longer than the table's buffers are cut, never overrun.
  std::string huge = "\\" + std::string(3000, 'k') + "\\" + std::string(3000, 'v');
  testing::internal::CaptureStdout();
  Info_Print(huge.c_str());
  // Each field keeps 511 characters, and the rest of the long key is skipped, so the value still
  // starts at its own first byte.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(511, 'k') + std::string(511, 'v') + "\n");
}

// ---- clock and voice targets

TEST(RealTime, SecondsAndLocalTimeAgree) {
  brtime_t t;
  time_t before = time(NULL);
  int now = Com_RealTime(&t);
  EXPECT_GE(now, (int)before);
  EXPECT_LE(now, (int)before + 2);
  struct tm local;
  // The returned second is converted, not a fresh clock reading, so a minute passing between the
  // calls cannot make the fields differ.
  time_t n = now;
  localtime_r(&n, &local);
  EXPECT_EQ(t.tm_year, local.tm_year);
  EXPECT_EQ(t.tm_yday, local.tm_yday);
  EXPECT_EQ(t.tm_min, local.tm_min);
  EXPECT_GE(t.tm_mon, 0);
  EXPECT_LE(t.tm_mon, 11);
  EXPECT_GE(Com_RealTime(nullptr), now);
}

TEST(VoipTargets, ClientBitsAndTheAnyTarget) {
  uint8_t targets[8] = {0};
  // Client 9 is bit 9 % 8 = 1 of byte 9 / 8 = 1, hence 0x02. The size counts bytes: with size 1
  // that byte is out of reach. Client -1 asks whether any bit is set within the size, so size 0
  // gives false.
  targets[1] = 0x02;
  struct {
    int size, client;
    bool target;
  } cases[] = {{8, 9, true}, {8, 8, false}, {8, 10, false}, {1, 9, false}, {2, 9, true},
               {8, 64, false}, {8, -1, true}, {0, -1, false}, {8, 1000000, false}};
  for (const auto &c : cases)
    EXPECT_EQ((bool)Com_IsVoipTarget(targets, c.size, c.client), c.target) << c.size << " " << c.client;
  uint8_t none[8] = {0};
  EXPECT_FALSE(Com_IsVoipTarget(none, 8, -1));
}

// ---- random bytes

int failingCalls;
// Reports failure and leaves the buffer untouched, so whatever the tests find there was written by
// the caller of the source.
brboolean FailingSource(byte *, int) {
  failingCalls++;
  return brfalse;
}

TEST(RandomBytes, TheSystemSourceFillsTheWholeBuffer) {
  // 4096 bytes that are all equal would mean the buffer was not filled.
  byte buf[4096];
  memset(buf, 0xAA, sizeof(buf));
  Com_RandomBytes(buf, sizeof(buf));
  int same = 0;
  for (byte b : buf) same += b == 0xAA;
  // Random bytes would equal 0xAA about 4096 / 256 = 16 times, so 200 is far beyond chance yet
  // well below an unfilled buffer.
  EXPECT_LT(same, 200);
  EXPECT_TRUE(Com_RandomBytesStrict(buf, sizeof(buf)));
}

TEST(RandomBytes, AFailingSourceFallsBackWithAWarningButTheStrictFormRefuses) {
  Com_SetRandomSource(FailingSource);
  byte buf[4096];
  testing::internal::CaptureStdout();
  Com_RandomBytes(buf, sizeof(buf));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Com_RandomBytes: using weak randomization\n") << "printed once per call";
  // The fallback does not produce 255, a value that 4096 evenly random bytes would almost surely
  // contain.
  for (byte b : buf) ASSERT_NE(b, 255);

  // A known non-zero fill shows that the strict form clears the buffer when it fails, so a caller
  // is not left with old contents.
  memset(buf, 0x5A, sizeof(buf));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(Com_RandomBytesStrict(buf, sizeof(buf)));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the strict form never takes the fallback";
  for (byte b : buf) ASSERT_EQ(b, 0);
  EXPECT_EQ(failingCalls, 2);
  // The source is shared by the whole program, so it has to be put back for later tests; null
  // selects the working one again, as the next call shows.
  Com_SetRandomSource(nullptr);
  EXPECT_TRUE(Com_RandomBytesStrict(buf, 16));
}

} // namespace
