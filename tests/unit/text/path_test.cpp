// path_test.cpp: game-path helpers, grow lists, memory streams, byte
// order, bit arrays and client lists.
#include "text_test.h"

#include <climits>

namespace {

// ---- paths

TEST(Paths, LastPartExtensionsAndDirectories) {
  // strip cuts at the first dot anywhere, even in a directory: "maps/x.y/z.bsp" becomes "maps/x".
  // strip3 looks only at the last part and gives "maps/x.y/z"; a dot that begins that part, as in
  // ".cfg", starts no extension there. dir keeps its trailing slash.
  struct {
    const char *in, *skip, *strip, *strip3, *ext, *dir;
  } cases[] = {
      {"a/b/c.tga", "c.tga", "a/b/c", "a/b/c", "tga", "a/b/"},
      {"c.tga", "c.tga", "c", "c", "tga", ""},
      {"maps/x.y/z.bsp", "z.bsp", "maps/x", "maps/x.y/z", "bsp", "maps/x.y/"},
      {".cfg", ".cfg", "", ".cfg", "", ""},
      {"a.", "a.", "a", "a", "", ""},
      {"a.b/c", "c", "a", "a.b/c", "", "a.b/"},
      {"x", "x", "x", "x", "", ""},
      {"", "", "", "", "", ""},
      {"dir/", "", "dir/", "dir/", "", "dir/"},
  };
  for (const auto &c : cases) {
    // The helpers that take a non-const pointer get a writable copy instead of the literal.
    std::string in(c.in);
    char out[MAX_OSPATH];
    EXPECT_STREQ(COM_SkipPath(in.data()), c.skip) << c.in;
    COM_StripExtension(c.in, out);
    EXPECT_STREQ(out, c.strip) << c.in;
    COM_StripExtension3(c.in, out, sizeof(out));
    EXPECT_STREQ(out, c.strip3) << c.in;
    EXPECT_STREQ(COM_GetExtension(c.in), c.ext) << c.in;
    COM_StripFilename(in.data(), out);
    EXPECT_STREQ(out, c.dir) << c.in;
  }

  // Four bytes hold three characters and the terminator, so "abcdef" is cut to "abc" by both
  // bounded forms.
  char small[4];
  COM_StripExtension2("abcdef.x", small, sizeof(small));
  EXPECT_STREQ(small, "abc");
  COM_StripExtension3("abcdef.x", small, sizeof(small));
  EXPECT_STREQ(small, "abc");

  char fixed[] = "a\\b\\c";
  COM_FixPath(fixed);
  EXPECT_STREQ(fixed, "a/b/c");
}

TEST(Paths, DefaultExtensionOnlyWhenTheLastPartHasNone) {
  // A dot in a directory name does not count as an extension, and neither does one that begins the
  // last part, so "a.b/c" and ".hidden" both gain ".cfg".
  struct {
    const char *in, *out;
  } cases[] = {
      {"autoexec", "autoexec.cfg"},
      {"a.b/c", "a.b/c.cfg"},
      {"x.cfg", "x.cfg"},
      {".hidden", ".hidden.cfg"},
      {"", ".cfg"},
  };
  for (const auto &c : cases) {
    char path[MAX_BRPATH];
    strcpy(path, c.in);
    COM_DefaultExtension(path, sizeof(path), ".cfg");
    EXPECT_STREQ(path, c.out) << c.in;
  }
  // The result is cut to the buffer, with the formatter's warning.
  char tight[8] = "abcdef";
  testing::internal::CaptureStdout();
  COM_DefaultExtension(tight, sizeof(tight), ".cfg");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Com_sprintf"), std::string::npos);
  EXPECT_STREQ(tight, "abcdef.");
}

TEST(Paths, CleanDirNameDropsLeadingDotsAndUnsafeCharacters) {
  // Only dots at the front are dropped; "a..b" keeps its pair, and a name made of dots alone ends
  // up empty.
  struct {
    const char *in, *out;
  } cases[] = {
      {"..my dir(1)", "mydir1"},
      {"a;b&c|d<e>f*g?h[i]j~k+l!m\\n/o'p@q r\"s", "abcdefghijklmnopqrs"},
      {"a..b", "a..b"},
      {"...", ""},
      {"mod-name_2", "mod-name_2"},
  };
  for (const auto &c : cases) {
    std::string buf(c.in);
    EXPECT_STREQ(Br_CleanDirName(buf.data()), c.out) << c.in;
  }
  int bad = 0;
  // The loop takes in the upper half of the byte range, which turns negative where char is signed.
  // The total of 20 equals the 18 separators in the second row above plus the two round brackets
  // in the first.
  for (int c = 1; c < 256; c++) bad += Br_isBadDirChar((char)c);
  EXPECT_EQ(bad, 20);
  EXPECT_FALSE(Br_isBadDirChar(0));
}

// ---- grow lists

TEST(GrowLists, AZeroedListStartsAtOneHundredAndDoubles) {
  // A zeroed list needs no init call: capacity 0 makes the first add allocate 100 slots, and the
  // 101st add doubles that to 200. The list holds the pointers themselves, so the same addresses
  // must come back after growth.
  growList_t list;
  memset(&list, 0, sizeof(list));
  static int items[101];
  for (int i = 0; i < 101; i++) EXPECT_EQ(Com_AddToGrowList(&list, &items[i]), i);
  EXPECT_EQ(list.maxElements, 200);
  EXPECT_EQ(list.currentElements, 101);
  for (int i = 0; i < 101; i++) EXPECT_EQ(Com_GrowListElement(&list, i), &items[i]);
  EXPECT_EQ(Com_IndexForGrowListElement(&list, &items[57]), 57);
  EXPECT_EQ(Com_IndexForGrowListElement(&list, nullptr), -1);

  Com_DestroyGrowList(&list);
  EXPECT_EQ(list.elements, nullptr);
  EXPECT_EQ(list.maxElements, 0);
  // Destroying leaves the capacity at 0, the same state as a zeroed list, so adding starts again
  // at index 0.
  EXPECT_EQ(Com_AddToGrowList(&list, &items[0]), 0) << "a destroyed list is usable again";
  Com_DestroyGrowList(&list);

  Com_InitGrowList(&list, 3);
  for (int i = 0; i < 4; i++) Com_AddToGrowList(&list, &items[i]);
  EXPECT_EQ(list.maxElements, 6);
  Com_DestroyGrowList(&list);

  // Asking for capacity 0 is accepted and falls back to the default of 100 on the first add, since
  // doubling 0 would never grow.
  Com_InitGrowList(&list, 0);
  Com_AddToGrowList(&list, &items[0]);
  EXPECT_EQ(list.maxElements, 100);
  Com_DestroyGrowList(&list);
}

TEST(GrowLists, IndexesOutsideTheListAreDropErrors) {
  growList_t list;
  Com_InitGrowList(&list, 2);
  int x;
  Com_AddToGrowList(&list, &x);
  // The bound is the number of elements, not the capacity: slot 1 exists in a list of capacity 2,
  // but only one element was added.
  EXPECT_NE(DropText([&] { Com_GrowListElement(&list, 1); }).find("Com_GrowListElement: 1 out of range of 1"),
            std::string::npos);
  EXPECT_NE(DropText([&] { Com_GrowListElement(&list, -1); }).find("Com_GrowListElement: -1 out of range of 1"),
            std::string::npos);
  Com_DestroyGrowList(&list);
}

TEST(GrowListsDeathTest, ANegativeCapacityIsFatal) {
  growList_t list;
  memset(&list, 0, sizeof(list));
  list.maxElements = -4;
  // The count equals the capacity, so the add finds the list full and has to grow it. The message
  // shows the capacity as it was, -4, not a doubled value.
  list.currentElements = -4;
  int x;
  BR_EXPECT_FATAL(Com_AddToGrowList(&list, &x), "Com_AddToGrowList: maxElements = -4");
  growList_t other;
  memset(&other, 0, sizeof(other));
  // Here the count stays 0, which is above the capacity of -1, so a list with no elements reaches
  // the same error.
  other.maxElements = -1;
  BR_EXPECT_FATAL(Com_AddToGrowList(&other, &x), "Com_AddToGrowList: maxElements = -1");
}

// ---- memory streams

TEST(MemStreams, ReadsLittleEndianValuesInOrder) {
  // The reads take 2, 4, 1 and 4 bytes, exactly the 11 given. The last four, 00 00 80 3F, form
  // 0x3F800000, which is 1.0f.
  byte data[] = {0x34, 0x12, 0x78, 0x56, 0x34, 0x12, 0xFF, 0, 0, 0x80, 0x3F};
  memStream_t *s = AllocMemStream(data, sizeof(data));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(MemStreamGetShort(s), 0x1234);
  EXPECT_EQ(MemStreamGetLong(s), 0x12345678);
  // A byte is returned unsigned, so 0xFF reads as 255 and stays distinct from the -1 given for a
  // null stream.
  EXPECT_EQ(MemStreamGetC(s), 0xFF);
  EXPECT_FLOAT_EQ(MemStreamGetFloat(s), 1.0f);
  EXPECT_EQ(s->flags, 0);
  // The bytes remain the caller's: data is a local array and is used again after the stream is
  // freed.
  FreeMemStream(s);

  EXPECT_EQ(AllocMemStream(data, 0), nullptr);
  EXPECT_EQ(AllocMemStream(data, -1), nullptr);
  EXPECT_EQ(AllocMemStream(nullptr, 4), nullptr);
  EXPECT_EQ(MemStreamGetC(nullptr), -1);
  EXPECT_EQ(MemStreamGetShort(nullptr), -1);
  EXPECT_EQ(MemStreamGetLong(nullptr), -1);
  EXPECT_FLOAT_EQ(MemStreamGetFloat(nullptr), -1.0f);
  EXPECT_EQ(MemStreamRead(nullptr, data, 1), 0);
  byte one[1] = {0xAB};
  s = AllocMemStream(one, 1);
  // A null destination yields 0 and no fatal error, although a byte is available.
  EXPECT_EQ(MemStreamRead(s, nullptr, 1), 0);
  FreeMemStream(s);
}

TEST(MemStreamsDeathTest, ReadingPastTheEndOrBackwardsIsFatal) {
  byte data[3] = {0x01, 0x02, 0x03};
  // The first short takes two of three bytes, leaving one for a read that needs two. If the first
  // value were wrong, the second read would not run and the expected error would not appear.
  BR_EXPECT_FATAL(
      {
        memStream_t *s = AllocMemStream(data, 3);
        if (MemStreamGetShort(s) == 0x0201) MemStreamGetShort(s);
      },
      "MemStreamRead: EOF reached");
  // A negative length is refused even though one byte has been read and stepping back would stay
  // inside the data.
  BR_EXPECT_FATAL(
      {
        memStream_t *s = AllocMemStream(data, 3);
        MemStreamGetC(s);
        byte out[4];
        MemStreamRead(s, out, -1);
      },
      "MemStreamRead: EOF reached");
  BR_EXPECT_FATAL(
      {
        memStream_t *s = AllocMemStream(data, 3);
        MemStreamGetFloat(s);
      },
      "MemStreamRead: EOF reached");
}

// ---- byte order and bit arrays

TEST(ByteOrder, SwapsReverseBytesAndNoSwapsKeepThem) {
  int v;
  const byte in[4] = {0x11, 0x22, 0x33, 0x44};
  memcpy(&v, in, 4);
  int swapped = LongSwap(v);
  byte out[4];
  memcpy(out, &swapped, 4);
  EXPECT_EQ(out[0], 0x44);
  EXPECT_EQ(out[3], 0x11);
  EXPECT_EQ(ShortSwap(0x1234), 0x3412);
  // As a short, 0xFF00 is negative; the copies of its sign bit made by a right shift must not
  // reach the result, or it would be 0xFFFF.
  EXPECT_EQ(ShortSwap((short)0xFF00), 0x00FF);
  EXPECT_EQ(LongSwap(INT_MIN), 0x80);
  EXPECT_EQ(ShortNoSwap(0x1234), 0x1234);
  EXPECT_EQ(LongNoSwap(0x12345678), 0x12345678);
  EXPECT_FLOAT_EQ(FloatSwap(FloatSwap(3.25f)), 3.25f);
  EXPECT_FLOAT_EQ(FloatNoSwap(3.25f), 3.25f);
  // On a little-endian machine 1.0f lies in memory as 00 00 80 3F, so the swapped value starts
  // with 3F 80. The bytes are compared because the swapped float is no longer a meaningful number.
  float one = 1.0f, sw = FloatSwap(one);
  byte fb[4];
  memcpy(fb, &sw, 4);
  EXPECT_EQ(fb[0], 0x3F);
  EXPECT_EQ(fb[1], 0x80);
}

TEST(BitArrays, BitsLiveInThirtyTwoBitWords) {
  int bits[3] = {0, 0, 0};
  COM_BitSet(bits, 0);
  COM_BitSet(bits, 31);
  // Bit 33 falls in word 33 / 32 = 1 at position 33 % 32 = 1, which gives that word the value 2.
  COM_BitSet(bits, 33);
  EXPECT_EQ(bits[0], (int)0x80000001u);
  EXPECT_EQ(bits[1], 2);
  EXPECT_TRUE(COM_BitCheck(bits, 31));
  EXPECT_FALSE(COM_BitCheck(bits, 32));
  COM_BitClear(bits, 31);
  EXPECT_FALSE(COM_BitCheck(bits, 31));
  EXPECT_EQ(bits[0], 1);
}

// ---- client lists

TEST(ClientLists, BitsTextAndParsing) {
  clientList_t list = {0, 0};
  Com_ClientListAdd(&list, 0);
  Com_ClientListAdd(&list, 63);
  // The high word is printed first, so client 63 is the leading 8 and client 0 the final 1.
  EXPECT_STREQ(Com_ClientListString(&list), "8000000000000001");
  EXPECT_TRUE(Com_ClientListContains(&list, 63));
  EXPECT_FALSE(Com_ClientListContains(&list, 1));
  Com_ClientListRemove(&list, 63);
  EXPECT_STREQ(Com_ClientListString(&list), "0000000000000001");

  struct {
    int client;
  } outside[] = {{64}, {-1}, {1000}, {INT_MIN}};
  for (const auto &o : outside) {
    // Out-of-range numbers must be ignored, not wrapped onto a valid bit: client 0 is still in the
    // list, and removing 64 must not clear it.
    Com_ClientListAdd(&list, o.client);
    Com_ClientListRemove(&list, o.client);
    EXPECT_FALSE(Com_ClientListContains(&list, o.client)) << o.client;
  }
  EXPECT_STREQ(Com_ClientListString(&list), "0000000000000001");
  EXPECT_FALSE(Com_ClientListContains(nullptr, 0));
  Com_ClientListAdd(nullptr, 0);
  EXPECT_STREQ(Com_ClientListString(nullptr), "");

  // The first eight digits fill the high word, where value 1 is client 32; the last eight fill the
  // low word, where value 2 is client 1.
  Com_ClientListParse(&list, "0000000100000002");
  EXPECT_TRUE(Com_ClientListContains(&list, 32));
  EXPECT_TRUE(Com_ClientListContains(&list, 1));
  EXPECT_FALSE(Com_ClientListContains(&list, 0));
  // Text of the wrong length empties the list instead of leaving the earlier clients in it.
  Com_ClientListParse(&list, "123");
  EXPECT_EQ(list.hi, 0u);
  EXPECT_EQ(list.lo, 0u);
  Com_ClientListParse(&list, "ffffffffFFFFFFFF");
  EXPECT_EQ(list.hi, 0xFFFFFFFFu);
  EXPECT_EQ(list.lo, 0xFFFFFFFFu);
  Com_ClientListParse(&list, "00000000000000001");
  EXPECT_EQ(list.lo, 0u) << "seventeen digits are no list";
  Com_ClientListParse(nullptr, "0000000100000002");
}

} // namespace
