// zone_test.cpp: the zone's block layout, its split and merge rules, the
// integrity checks of Z_Free and Z_CheckHeap, tags, static strings and the
// meminfo report.
#include "core_fixture.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace {

// Gives each test an empty main zone and hunk. The small zone is not reset, so tests that look at
// it compare against its use at their own start.
class Zone : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come first, since it creates the hunk that Hunk_Clear works on. It does its work once
    // per process, while the two resets below run for each test and invalidate any main zone
    // pointer kept from an earlier one.
    BringUpCore();
    ResetMainZone();
    Hunk_Clear();
  }
};

// The list head inside the zone header closes the ring and is not a block itself; the first real
// block follows it.
memblock_t *FirstBlock(memzone_t *zone) { return zone->blocklist.next; }

// Walks the ring and fails the test on any broken link, gap or pair of free neighbours.
void ExpectSoundRing(memzone_t *zone) {
  // The zone's size includes its own header, so the sum starts with that.
  int total = (int)sizeof(memzone_t);
  for (memblock_t *b = FirstBlock(zone); b != &zone->blocklist; b = b->next) {
    total += b->size;
    ASSERT_EQ(b->next->prev, b);
    ASSERT_EQ(b->id, ZONEID);
    // The last block links back to the list head at the front of the zone, so the checks for a gap
    // and for a free neighbour do not apply to it. Its size has already been added.
    if (b->next == &zone->blocklist) break;
    ASSERT_EQ((byte *)b + b->size, (byte *)b->next) << "gap after block";
    ASSERT_FALSE(!b->tag && !b->next->tag) << "two free neighbours";
  }
  EXPECT_EQ(total, zone->size);
}

TEST_F(Zone, BlockLayoutHeaderTrailerAndRounding) {
  // A block costs 24 bytes beyond the request, trailer included, and is rounded up to a multiple
  // of 4. So 10 gives 34 and then 36, 12 gives exactly 36, and 13 gives 37 and then 40.
  struct {
    int request, blockSize;
  } cases[] = {{0, 24}, {1, 28}, {4, 28}, {10, 36}, {12, 36}, {13, 40}};
  for (auto &c : cases) {
    ResetMainZone();
    byte *p = (byte *)Z_Malloc(c.request);
    memblock_t *b = BlockOf(p);
    EXPECT_EQ(b, FirstBlock(mainzone)) << c.request;
    EXPECT_EQ((byte *)b, (byte *)mainzone + sizeof(memzone_t));
    EXPECT_EQ(b->size, c.blockSize) << c.request;
    EXPECT_EQ(b->tag, TAG_GENERAL);
    EXPECT_EQ(b->id, ZONEID);
    // The trailer sits in the last four bytes of the rounded block, not right behind the requested
    // bytes. For a request of 10, two bytes of padding lie between them.
    EXPECT_EQ(*(int *)((byte *)b + b->size - 4), ZONEID) << "trailer";
    EXPECT_EQ(((uintptr_t)p) % 4, 0u);
    EXPECT_EQ(mainzone->used, c.blockSize);
    // The rest of the zone is one free block right behind, and the next search starts there.
    memblock_t *rest = b->next;
    EXPECT_EQ((byte *)rest, (byte *)b + b->size);
    EXPECT_EQ(rest->tag, TAG_FREE);
    EXPECT_EQ(mainzone->rover, rest);
  }
}

TEST_F(Zone, RemainderOfSixtyFourStaysInTheBlockSixtyEightSplits) {
  struct {
    int request;
    int expectedSize;
    bool split;
  } cases[] = {
      {136, 224, false},  // block 160: 64 bytes left over stay in it
      {132, 156, true},   // block 156: 68 bytes left over become a free block
  };
  // The hole holds 200 + 24 = 224 bytes. A request of 136 needs 160 and leaves 64, which stay in
  // the block; 132 needs 156 and leaves 68, which are split off.
  for (auto &c : cases) {
    ResetMainZone();
    void *hole = Z_Malloc(200);  // a 224-byte block
    // Keeps the hole apart from the free rest of the zone. Without it, freeing the hole would
    // merge the two and the remainder would no longer be 64 or 68.
    void *guard = Z_Malloc(4);
    ASSERT_EQ(BlockOf(hole)->size, 224);
    Z_Free(hole);
    // Getting the hole back depends on Z_Free as well: after the guard was allocated the next
    // search stood at the free rest, so the free must have moved it back.
    void *p = Z_Malloc(c.request);
    ASSERT_EQ(p, hole) << "first fit from the rover reuses the hole";
    EXPECT_EQ(BlockOf(p)->size, c.expectedSize);
    if (c.split) {
      EXPECT_EQ(BlockOf(p)->next->tag, TAG_FREE);
      EXPECT_EQ(BlockOf(p)->next->size, 68);
    } else {
      EXPECT_EQ(BlockOf(p)->next, BlockOf(guard));
    }
    ExpectSoundRing(mainzone);
  }
}

TEST_F(Zone, NoTwoFreeNeighboursAfterAnyFreeOrder) {
  const int n = 5;
  std::vector<int> order(n);
  // Starts in ascending order, because next_permutation stops after the last ordering. Only from
  // the sorted start does the loop go through all 120.
  for (int i = 0; i < n; i++) order[i] = i;
  const int emptySize = mainzone->size - (int)sizeof(memzone_t);
  do {
    ResetMainZone();
    void *blocks[n];
    // Five different sizes, 16 to 48 bytes, so that a merge which adds up the wrong block's size
    // shows in the ring's total.
    for (int i = 0; i < n; i++) blocks[i] = Z_Malloc(16 + 8 * i);
    for (int i : order) {
      Z_Free(blocks[i]);
      // Checked after each single free, not just at the end, since a bad merge in the middle could
      // be hidden by later ones.
      ExpectSoundRing(mainzone);
      Z_CheckHeap();
    }
    EXPECT_EQ(mainzone->used, 0);
    ASSERT_EQ(FirstBlock(mainzone)->next, &mainzone->blocklist) << "everything merged into one free block";
    EXPECT_EQ(FirstBlock(mainzone)->size, emptySize);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Zone, FreedBytesArePoisonedAndTaggedAllocationsComeBackCleared) {
  byte *p = (byte *)Z_TagMalloc(40, TAG_RENDERER);
  memset(p, 0x5c, 40);
  Z_Free(p);
  // Reading after the free works here because the block's memory still belongs to the zone. The
  // first and last of the 40 bytes must both carry the fill value.
  EXPECT_EQ(p[0], 0xaa);
  EXPECT_EQ(p[39], 0xaa);
  byte *q = (byte *)Z_TagMalloc(40, TAG_RENDERER);
  // The test for zeros means something only if the same, now poisoned, memory comes back, hence
  // the ASSERT.
  ASSERT_EQ(q, p);
  EXPECT_EQ(std::count(q, q + 40, 0), 40);

  // The small-zone allocator is the one that hands back old bytes.
  byte *s = (byte *)S_Malloc(40);
  memset(s, 0x5c, 40);
  Z_Free(s);
  byte *t = (byte *)S_Malloc(40);
  ASSERT_EQ(t, s);
  EXPECT_EQ(t[0], 0xaa);
}

TEST_F(Zone, FreeTagsReleasesOnlyThatTag) {
  void *keep[3], *drop[3];
  // Alternating the two kinds keeps a live block between the dropped ones, so they cannot merge
  // with each other. The last one absorbs the free rest behind it but keeps its own header, so the
  // tags below can still be read.
  for (int i = 0; i < 3; i++) {
    keep[i] = Z_Malloc(24);
    drop[i] = Z_TagMalloc(24, TAG_RENDERER);
  }
  const int keptBytes = 3 * BlockOf(keep[0])->size;
  Z_FreeTags(TAG_RENDERER);
  EXPECT_EQ(mainzone->used, keptBytes);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(BlockOf(keep[i])->tag, TAG_GENERAL);
    EXPECT_EQ(BlockOf(drop[i])->tag, TAG_FREE);
  }
  ExpectSoundRing(mainzone);
}

TEST_F(Zone, CopyStringSharesEmptyAndDigitTexts) {
  const int before = smallzone->used;
  char *empty = CopyString("");
  char *seven = CopyString("7");
  char *seven2 = CopyString("7");
  EXPECT_STREQ(empty, "");
  EXPECT_STREQ(seven, "7");
  EXPECT_EQ(seven, seven2);
  // The shared texts have a block header in front of them too, and its tag is how Z_Free can tell
  // them from allocated strings.
  EXPECT_EQ(BlockOf(seven)->tag, TAG_STATIC);
  EXPECT_EQ(smallzone->used, before);
  Z_Free(empty);  // static text: ignored, and still usable
  Z_Free(seven);
  EXPECT_STREQ(seven2, "7");

  char *twelve = CopyString("12");
  EXPECT_STREQ(twelve, "12");
  EXPECT_EQ(BlockOf(twelve)->tag, TAG_SMALL);
  EXPECT_GT(smallzone->used, before);
  Z_Free(twelve);
  EXPECT_EQ(smallzone->used, before);
}

TEST_F(Zone, NullPointerIsADropError) {
  // RaisesDrop takes a plain function pointer, so the lambda must not capture anything.
  EXPECT_TRUE(RaisesDrop([] { Z_Free(nullptr); }));
  EXPECT_STREQ(com_errorMessage, "Z_Free: NULL pointer");
  EXPECT_FALSE(com_errorEntered);
}

// ---- fatal defects (each in a child process)

using ZoneDeathTest = Zone;

TEST_F(ZoneDeathTest, FreeOfADamagedOrForeignBlockIsFatal) {
  // The block is 32 bytes: 8 of data with the trailer right behind. Writing 12 bytes overwrites
  // exactly the trailer and leaves the next block's header whole.
  BR_EXPECT_FATAL(
      {
        char *p = (char *)Z_Malloc(8);
        memset(p, 'x', 12);  // over the trailer
        Z_Free(p);
      },
      "Z_Free: memory block wrote past end");
  BR_EXPECT_FATAL(
      {
        void *p = Z_Malloc(8);
        Z_Free(p);
        Z_Free(p);
      },
      "Z_Free: freed a freed pointer");
  // The pointer is 32 bytes into the array, so the header that Z_Free looks for in front of it
  // still falls within the array and reads as zeros.
  BR_EXPECT_FATAL(
      {
        static int foreign[16];
        Z_Free(&foreign[8]);
      },
      "Z_Free: freed a pointer without ZONEID");
}

TEST_F(ZoneDeathTest, ExhaustedZoneZeroTagAndImpossibleSizesAreFatal) {
  // The request alone equals the whole zone, so with the headers added it can never fit, however
  // empty the zone is.
  BR_EXPECT_FATAL(S_Malloc(SMALL_ZONE_SIZE), "Z_Malloc: failed on allocation of [0-9]+ bytes from the small zone");
  BR_EXPECT_FATAL(Z_Malloc(mainzone->size), "Z_Malloc: failed on allocation of [0-9]+ bytes from the main zone");
  // The message shows the size as requested, without the 24 bytes of overhead. For INT_MAX, adding
  // them would overflow an int, so the size has to be refused before that sum is relied on.
  BR_EXPECT_FATAL(Z_Malloc(-1), "Z_Malloc: failed on allocation of -1 bytes from the main zone");
  BR_EXPECT_FATAL(Z_Malloc(INT_MAX), "Z_Malloc: failed on allocation of 2147483647 bytes from the main zone");
  BR_EXPECT_FATAL(Z_TagMalloc(4, TAG_FREE), "Z_TagMalloc: tried to use a 0 tag");
}

TEST_F(ZoneDeathTest, CheckHeapNamesTheFirstDefect) {
  // Four extra bytes make the end of the first block overshoot the start of the second.
  BR_EXPECT_FATAL(
      {
        void *p = Z_Malloc(8);
        Z_Malloc(8);
        BlockOf(p)->size += 4;
        Z_CheckHeap();
      },
      "Z_CheckHeap: block size does not touch the next block");
  // The sizes still fit together here, so the broken back link is the one defect to be found.
  BR_EXPECT_FATAL(
      {
        void *p = Z_Malloc(8);
        void *q = Z_Malloc(8);
        BlockOf(q)->prev = BlockOf(q);
        (void)p;
        Z_CheckHeap();
      },
      "Z_CheckHeap: next block doesn't have proper back link");
  // Setting the tags by hand skips the merging that Z_Free would do. Sizes and links stay correct,
  // so the walk gets as far as the test for free neighbours.
  BR_EXPECT_FATAL(
      {
        void *p = Z_Malloc(8);
        Z_Malloc(8);
        BlockOf(p)->tag = TAG_FREE;  // free beside the zone's free rest, never merged
        memblock_t *b = BlockOf(p)->next;
        b->tag = TAG_FREE;
        Z_CheckHeap();
      },
      "Z_CheckHeap: two consecutive free blocks");
}

// ---- meminfo

std::string RunMeminfo(const char *line) {
  testing::internal::CaptureStdout();
  // Supplies the arguments that the command reads, so the same call gives the short report or the
  // block list depending on the line.
  Cmd_TokenizeString(line);
  Com_Meminfo_f();
  return testing::internal::GetCapturedStdout();
}

TEST_F(Zone, MeminfoSummaryLines) {
  Z_TagMalloc(100, TAG_BOTLIB);    // block 124
  Z_TagMalloc(200, TAG_RENDERER);  // block 224
  Z_Malloc(10);                    // block 36
  Hunk_Alloc(1000, h_dontcare);    // 1024 of level data at the low end
  // 108 bytes with its header. The low end has level data and no temporary
  // history, the high end neither: the ends trade roles and the block sits
  // on top of the level data.
  Hunk_AllocateTempMemory(100);
  std::string out = RunMeminfo("meminfo");
  EXPECT_EQ(out.find("block:"), std::string::npos) << "no block list without an argument";

  // The temporary block takes 100 + 8 = 108 bytes on top of the 1024, so low temp is 1132. In use
  // counts the permanent 1024, and the unused highwater is 1132 - 1024 = 108. The zone blocks add
  // up to 124 + 224 + 36 = 384.
  const std::string expected =
      "  4194304 bytes (  4.00 MB) total hunk\n"
      "100663296 bytes ( 96.00 MB) total zone\n"
      "\n"
      "        0 bytes (  0.00 MB) low mark\n"
      "     1024 bytes (  0.00 MB) low permanent\n"
      "     1132 bytes (  0.00 MB) low temp\n"
      "     1132 bytes (  0.00 MB) low tempHighwater\n"
      "\n"
      "        0 bytes (  0.00 MB) high mark\n"
      "        0 bytes (  0.00 MB) high permanent\n"
      "        0 bytes (  0.00 MB) high tempHighwater\n"
      "\n"
      "     1024 bytes (  0.00 MB) total hunk in use\n"
      "      108 bytes (  0.00 MB) unused highwater\n"
      "\n"
      "      384 bytes (  0.00 MB) in 3 zone blocks\n"
      "              124 bytes (  0.00 MB) in dynamic botlib\n"
      "              224 bytes (  0.00 MB) in dynamic renderer\n"
      "               36 bytes (  0.00 MB) in dynamic other\n";
  // Compares just the beginning, because the small zone's total, which comes later, depends on
  // what else the process has stored there.
  ASSERT_EQ(out.substr(0, expected.size()), expected);
  EXPECT_NE(out.find(" bytes (  0.00 MB) in small Zone memory\n", expected.size()), std::string::npos);
}

TEST_F(Zone, MeminfoWithAnArgumentListsEveryBlockAndReportsDefects) {
  void *p = Z_Malloc(10);
  std::string out = RunMeminfo("meminfo all");
  char line[128];
  snprintf(line, sizeof(line), "block:%p    size:     36    tag:  1\n", (void *)BlockOf(p));
  EXPECT_NE(out.find(line), std::string::npos) << out;
  int listed = 0;
  // Stepping one past each match keeps find from returning the same line again.
  for (size_t at = 0; (at = out.find("block:", at)) != std::string::npos; at++) listed++;
  EXPECT_EQ(listed, 2) << "the block and the free rest";

  // The report prints this defect and carries on, where Z_CheckHeap would end the process. So the
  // test can damage the zone in its own process, and puts the size back afterwards.
  BlockOf(p)->size += 4;
  out = RunMeminfo("meminfo");
  EXPECT_NE(out.find("ERROR: block size does not touch the next block\n"), std::string::npos);
  EXPECT_NE(out.find("total hunk in use"), std::string::npos) << "the report goes on";
  BlockOf(p)->size -= 4;
}

}  // namespace
