// hunk_test.cpp: the two-ended hunk: alignment and clearing of level data,
// marks, the order rule of temporary blocks, the trading of ends, and the
// errors of an exhausted hunk and of impossible sizes.
#include "core_fixture.h"

#include <algorithm>
#include <climits>

namespace {

class Hunk : public testing::Test {
 protected:
  void SetUp() override {
    BringUpCore();
    Hunk_Clear();
  }
};

bool SameEnd(const hunkUsed_t &a, const hunkUsed_t &b) {
  return a.mark == b.mark && a.permanent == b.permanent && a.temp == b.temp && a.tempHighwater == b.tempHighwater;
}

TEST_F(Hunk, LevelDataIsAlignedClearedAndRoundedToThirtyTwo) {
  byte *a = (byte *)Hunk_Alloc(1, h_low);
  EXPECT_EQ(a, Hunk_Base());
  EXPECT_EQ(Hunk_LowEnd()->permanent, 32);
  EXPECT_EQ(com_hunkusedvalue, 32);
  memset(a, 0x77, 32);

  // The low end now holds level data without temporary history, so the ends
  // trade roles: the next level block comes from the top.
  byte *b = (byte *)Hunk_Alloc(33, h_low);  // the preference is ignored
  EXPECT_EQ(b, Hunk_Base() + Hunk_Total() - 64);
  EXPECT_EQ(((uintptr_t)b) % HUNK_ALIGN, 0u);
  EXPECT_EQ(com_hunkusedvalue, 96);
  EXPECT_EQ(std::count(b, b + 64, 0), 64);
  EXPECT_EQ(Hunk_MemoryRemaining(), Hunk_Total() - 96);

  // Cleared again after clearing back: the next user sees zeros, not old data.
  Hunk_Clear();
  byte *c = (byte *)Hunk_Alloc(32, h_dontcare);
  EXPECT_EQ(c, a);
  EXPECT_EQ(std::count(c, c + 32, 0), 32);
}

TEST_F(Hunk, ClearToMarkRestoresBothEndsExactly) {
  Hunk_Alloc(100, h_dontcare);
  void *t = Hunk_AllocateTempMemory(50);
  Hunk_FreeTempMemory(t);
  Hunk_Alloc(64, h_dontcare);  // the ends trade roles around the temporary history
  EXPECT_FALSE(Hunk_CheckMark());
  Hunk_SetMark();
  EXPECT_TRUE(Hunk_CheckMark());
  const hunkUsed_t low = *Hunk_LowEnd(), high = *Hunk_HighEnd();
  const int remaining = Hunk_MemoryRemaining();

  void *firstAfterMark = Hunk_Alloc(4000, h_dontcare);
  Hunk_Alloc(128, h_dontcare);
  Hunk_AllocateTempMemory(300);
  EXPECT_LT(Hunk_MemoryRemaining(), remaining);

  Hunk_ClearToMark();
  // Temporary use above the mark is gone too; only the high-water marks keep their history.
  hunkUsed_t lowNow = *Hunk_LowEnd(), highNow = *Hunk_HighEnd();
  lowNow.tempHighwater = low.tempHighwater;
  highNow.tempHighwater = high.tempHighwater;
  EXPECT_TRUE(SameEnd(lowNow, low));
  EXPECT_TRUE(SameEnd(highNow, high));
  EXPECT_EQ(Hunk_MemoryRemaining(), remaining);
  EXPECT_EQ(Hunk_Alloc(4000, h_dontcare), firstAfterMark);

  Hunk_Clear();
  EXPECT_FALSE(Hunk_CheckMark());
  EXPECT_EQ(Hunk_MemoryRemaining(), Hunk_Total());
}

TEST_F(Hunk, TemporaryBlocksAreLastInFirstOut) {
  // A fresh hunk keeps temporary blocks at the high end, growing down.
  const hunkUsed_t *tempEnd = Hunk_HighEnd();
  void *a = Hunk_AllocateTempMemory(10);  // 12 + 8
  void *b = Hunk_AllocateTempMemory(20);  // 20 + 8
  const byte *top = Hunk_Base() + Hunk_Total();
  ASSERT_EQ(tempEnd->temp, 48);
  EXPECT_EQ((const byte *)a, top - 20 + 8);
  EXPECT_EQ((const byte *)b, top - 48 + 8);

  testing::internal::CaptureStdout();
  Hunk_FreeTempMemory(a);  // not the most recent
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Hunk_FreeTempMemory: not the final block\n");
  EXPECT_EQ(tempEnd->temp, 48) << "the out-of-order block stays in place";

  testing::internal::CaptureStdout();
  Hunk_FreeTempMemory(b);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(tempEnd->temp, 20) << "only its own block is reclaimed";
  EXPECT_EQ(tempEnd->tempHighwater, 48);

  Hunk_ClearTempMemory();
  EXPECT_EQ(tempEnd->temp, tempEnd->permanent);
}

TEST_F(Hunk, LevelDataMovesToTheEndWithLessTemporaryUse) {
  // A large temporary block on the high end, then level data: the high end's
  // temporary history is larger, so the ends trade and level data grows down
  // from the top.
  void *t = Hunk_AllocateTempMemory(4096);
  Hunk_FreeTempMemory(t);
  byte *level = (byte *)Hunk_Alloc(64, h_dontcare);
  EXPECT_EQ(level, Hunk_Base() + Hunk_Total() - 64);
  EXPECT_EQ(Hunk_HighEnd()->permanent, 64);
  EXPECT_EQ(Hunk_LowEnd()->permanent, 0);
  // A temporary block now takes the low end.
  byte *tmp = (byte *)Hunk_AllocateTempMemory(8);
  EXPECT_EQ(tmp, Hunk_Base() + sizeof(hunkHeader_t));
}

TEST_F(Hunk, ExhaustionAndImpossibleSizesAreDropErrors) {
  struct {
    void (*raise)(void);
    const char *message;
  } cases[] = {
      {[] { Hunk_Alloc(Hunk_Total() + 1, h_dontcare); }, "Hunk_Alloc failed on 4194336"},
      {[] { Hunk_Alloc(-1, h_dontcare); }, "Hunk_Alloc failed on -1"},
      {[] { Hunk_Alloc(INT_MAX, h_dontcare); }, "Hunk_Alloc failed on 2147483647"},
      {[] { Hunk_AllocateTempMemory(Hunk_Total()); }, "Hunk_AllocateTempMemory: failed on 4194312"},
      {[] { Hunk_AllocateTempMemory(-8); }, "Hunk_AllocateTempMemory: failed on -8"},
      {[] { Hunk_AllocateTempMemory(INT_MAX - 2); }, "Hunk_AllocateTempMemory: failed on 2147483645"},
  };
  for (auto &c : cases) {
    EXPECT_TRUE(RaisesDrop(c.raise)) << c.message;
    EXPECT_STREQ(com_errorMessage, c.message);
    EXPECT_EQ(Hunk_MemoryRemaining(), Hunk_Total()) << "nothing was taken";
  }
}

// Start-up reads its first configuration before the hunk exists. Each test
// runs in a process of its own under ctest; run together with the others,
// the hunk may already be up and the case does not apply.
TEST(HunkBeforeStartUp, TemporaryBlocksComeFromTheMainZone) {
  if (Hunk_Base()) GTEST_SKIP() << "the hunk is already up in this process";
  const int used = mainzone->used;
  void *p = Hunk_AllocateTempMemory(10);
  EXPECT_EQ(BlockOf(p)->tag, TAG_GENERAL);
  EXPECT_GT(mainzone->used, used);
  Hunk_FreeTempMemory(p);
  EXPECT_EQ(mainzone->used, used);
  Hunk_ClearTempMemory();  // nothing to clear yet: no effect
  BR_EXPECT_FATAL(Hunk_Alloc(32, h_dontcare), "Hunk_Alloc: Hunk memory system not initialized");
}

using HunkDeathTest = Hunk;

TEST_F(HunkDeathTest, FreeingATemporaryBlockTwiceIsFatal) {
  BR_EXPECT_FATAL(
      {
        void *a = Hunk_AllocateTempMemory(16);
        Hunk_FreeTempMemory(a);
        Hunk_FreeTempMemory(a);
      },
      "Hunk_FreeTempMemory: bad magic");
}

}  // namespace
