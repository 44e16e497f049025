// cpuinfo_test.cpp: processor identification replayed from recorded
// identification tables (a fake source answering leaf by leaf), the decoding
// tables, the feature mask start-up builds from the record, and one look at
// the real processor.
#include "br_test.h"

#include "cpuinfo/cpuinfo.h"

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace {

// ---- the fake identification source

struct Leaf {
  unsigned int leaf;
  // The rows below follow this order, so a vendor row lists the EBX, ECX and EDX words, while the
  // text itself reads EBX, EDX, ECX.
  uint32_t eax, ebx, ecx, edx;
};

// Everything one simulated processor answers and remembers. Assigning a fresh FakeProcessor()
// drops the leaves, the leaf 2 queue and the read log together, while the object keeps its address
// and the global pointer stays valid.
struct FakeProcessor {
  bool hasCPUID = true;
  std::map<unsigned int, Registers> leaves;
  // When this is not empty it takes precedence over leaves[2].
  std::vector<Registers> leaf2;  // successive leaf 2 answers
  // Grows with each queued answer and is reduced by modulo only when indexing, so it also counts
  // the leaf 2 reads.
  size_t leaf2Next = 0;
  // Leaves in the order they were asked for, including those without an entry. The log builds up
  // over several fills until the processor is replaced.
  std::vector<unsigned int> reads;
};

// The source is a pair of plain function pointers without a context argument, so the fakes reach
// the current test's processor through this global. It is null outside a CpuInfo test.
FakeProcessor *fake;

CI_BOOL FakeHasCPUID(void) { return fake->hasCPUID ? 1 : 0; }

// Logs the request first, then answers from the leaf 2 queue or from the map. An unlisted leaf
// answers four zero registers, and find() is used so that asking does not create an entry.
void FakeCPUID(Registers *r, unsigned int index) {
  fake->reads.push_back(index);
  if (index == 2 && !fake->leaf2.empty()) {
    *r = fake->leaf2[fake->leaf2Next % fake->leaf2.size()];
    fake->leaf2Next++;
    return;
  }
  auto it = fake->leaves.find(index);
  *r = it == fake->leaves.end() ? Registers{0, 0, 0, 0} : it->second;
}

const CPUIDSource fakeSource = {FakeHasCPUID, FakeCPUID};

// Vendor texts as leaf 0 returns them in EBX, EDX, ECX.
constexpr uint32_t kIntelB = 0x756E6547, kIntelD = 0x49656E69, kIntelC = 0x6C65746E;  // "GenuineIntel"
// Characters sit low byte first: 0x68747541 holds 41 75 74 68, which reads "Auth".
constexpr uint32_t kAmdB = 0x68747541, kAmdD = 0x69746E65, kAmdC = 0x444D4163;        // "AuthenticAMD"

// A recorded 64-bit-capable Intel processor of family 6 with hyper-threading
// off, its brand string with leading blanks.
const Leaf kIntelCore[] = {
    {0x00000000, 0x0000000A, kIntelB, kIntelC, kIntelD},
    {0x00000001, 0x000006F6, 0x00020800, 0x0000E3BD, 0xBFEBFBFF},
    {0x00000002, 0x05B0B101, 0x005657F0, 0x00000000, 0x2CB43049},
    {0x00000003, 0x00000000, 0x00000000, 0x00000000, 0x00000000},
    {0x80000000, 0x80000008, 0, 0, 0},
    {0x80000001, 0x00000000, 0x00000000, 0x00000001, 0x20100000},
    {0x80000002, 0x20202020, 0x20202020, 0x65746E49, 0x2952286C},  // "        Intel(R)"
    {0x80000003, 0x726F4320, 0x4D542865, 0x43203229, 0x20205550},  // " Core(TM)2 CPU  "
    {0x80000004, 0x30303636, 0x20402020, 0x30342E32, 0x007A4847},  // "6600  @ 2.40GHz"
    {0x80000005, 0, 0, 0, 0},
    {0x80000006, 0x00000000, 0x00000000, 0x10008040, 0x00000000},
    {0x80000007, 0, 0, 0, 0},
    {0x80000008, 0x00003024, 0, 0, 0},
};

// A recorded 64-bit AMD processor of base family 15, extended family 0,
// with 3DNow! and its extensions and the extended cache leaves.
const Leaf kAmdAthlon[] = {
    {0x00000000, 0x00000001, kAmdB, kAmdC, kAmdD},
    {0x00000001, 0x00020FB1, 0x00020800, 0x00000001, 0x178BFBFF},
    {0x80000000, 0x80000018, 0, 0, 0},
    {0x80000001, 0x00020FB1, 0x00000000, 0x00000003, 0xEBD3FBFF},
    {0x80000002, 0x20444D41, 0x6C687441, 0x74286E6F, 0x3620296D},  // "AMD Athlon(tm) 6"
    {0x80000003, 0x32582034, 0x61754420, 0x6F43206C, 0x50206572},  // "4 X2 Dual Core P"
    {0x80000004, 0x65636F72, 0x726F7373, 0x30303420, 0x00002B30},  // "rocessor 4000+"
    {0x80000005, 0xFF08FF08, 0xFF20FF20, 0x40020140, 0x40020140},
    {0x80000006, 0x00000000, 0x42004200, 0x02008140, 0x00000000},
};

// Each test gets its own fixture object and so an empty processor. A test fills the leaves, calls
// Info() to run the real decoding over them, then checks the record and, through Read(), which
// leaves were asked for.
class CpuInfo : public testing::Test {
protected:
  void SetUp() override {
    fake = &processor;
    SetCPUIDSource(&fakeSource);
  }
  void TearDown() override {
    // Must be undone before the fixture dies: the CpuReal tests run without it, and with the fake
    // source still installed they would go through the null pointer.
    SetCPUIDSource(nullptr);
    fake = nullptr;
  }
  // Adds rows to what is already there; a row for an existing leaf replaces it. The version with a
  // count serves tables held by pointer, as in the feature mask test.
  void Load(const Leaf *table, size_t n) {
    for (size_t i = 0; i < n; i++) processor.leaves[table[i].leaf] = {table[i].eax, table[i].ebx, table[i].ecx, table[i].edx};
  }
  template <size_t N> void Load(const Leaf (&table)[N]) { Load(table, N); }
  void Set(unsigned int leaf, uint32_t a, uint32_t b, uint32_t c, uint32_t d) { processor.leaves[leaf] = {a, b, c, d}; }
  // A minimal processor: the vendor, the highest leaves, leaf 1.
  void Minimal(uint32_t maxInput, uint32_t maxExt, bool amd, uint32_t leaf1Eax, uint32_t leaf1Edx) {
    Set(0, maxInput, amd ? kAmdB : kIntelB, amd ? kAmdC : kIntelC, amd ? kAmdD : kIntelD);
    // EBX bits 16 to 23 hold 255, a logical processor count that must not show up unless EDX bit
    // 28 is set.
    Set(1, leaf1Eax, 0x00FF0000, 0, leaf1Edx);
    Set(0x80000000, maxExt, 0, 0, 0);
  }
  // Meaningful only after a fill, and it covers all fills since the processor was last replaced.
  bool Read(unsigned int leaf) const {
    for (unsigned int r : processor.reads)
      if (r == leaf) return true;
    return false;
  }
  CPUINFO Info() {
    CPUINFO info;
    memset(&info, 0xAB, sizeof(info));  // everything must be rewritten
    // The second argument 0 leaves out the clock measurement, so clockspeed stays 0 and the test
    // does not wait.
    GetCPUInfo(&info, 0);
    return info;
  }
  FakeProcessor processor;
};

bool SameTLB(const TLBInfo &t, uint32_t entries, uint32_t ways) { return t.entries == entries && t.associativity == ways; }
// Sizes are in KBytes, so 4096 is 4 MBytes.
bool SameCache(const CacheInfo &c, uint32_t line, uint32_t perTag, uint32_t ways, uint32_t size) {
  return c.lineSize == line && c.linesPerTag == perTag && c.associativity == ways && c.size == size;
}

}  // namespace

// ---- recorded processors

TEST_F(CpuInfo, RecordedIntelProcessor) {
  Load(kIntelCore);
  CPUINFO info = Info();
  EXPECT_STREQ(info.vendorID, "GenuineIntel");
  EXPECT_STREQ(info.brandString, "        Intel(R) Core(TM)2 CPU  6600  @ 2.40GHz");
  // Leaf 1 EAX is 0x000006F6: stepping 6 in the lowest digit, base model F above it, then family
  // 6. The extended model is 0, so the model stays 15.
  EXPECT_EQ(info.family, 6);
  EXPECT_EQ(info.model, 15);
  EXPECT_EQ(info.stepping, 6);
  // With the floating-point bit set, fpu repeats the family; without it, fpu is 0.
  EXPECT_EQ(info.fpu, 6);
  EXPECT_EQ(info.maxInput, 10u);
  EXPECT_EQ(info.maxExtInput, 0x80000008u);
  // Leaf 1 EBX is 0x00020800: bits 8 to 15 give this 8, and bits 16 to 23 give the 2 logical
  // processors.
  EXPECT_EQ(info.CLFLUSH, 8);
  EXPECT_EQ(info.logicalCPUs, 2);  // leaf 1 EDX bit 28 is set
  EXPECT_EQ(info.clockspeed, 0u);
  EXPECT_EQ(info.serial, 0u);
  EXPECT_EQ(info.extIntelFeatures, 0x20100000u);
  // Each register is read from its low byte up. EAX 0x05B0B101 gives B1, B0, 05, because its
  // lowest byte, 01, is the read count and no descriptor. EBX 0x005657F0 gives F0, 57, 56, and its
  // zero top byte is skipped; ECX is all zero; EDX gives 49, 30, B4, 2C.
  const unsigned char descriptors[] = {0xB1, 0xB0, 0x05, 0xF0, 0x57, 0x56, 0x49, 0x30, 0xB4, 0x2C};
  EXPECT_EQ(0, memcmp(info.cacheDescriptors, descriptors, sizeof(descriptors)));
  EXPECT_EQ(info.cacheDescriptors[sizeof(descriptors)], 0);
  EXPECT_TRUE(SameTLB(info.L1CodeTLB, 128, 4));
  EXPECT_TRUE(SameTLB(info.L1CodeLargeTLB, 4, 4));
  EXPECT_TRUE(SameTLB(info.L2DataTLB, 256, 4));
  EXPECT_TRUE(SameCache(info.L1Code, 64, 1, 8, 32));
  EXPECT_TRUE(SameCache(info.L1Data, 64, 1, 8, 32));
  // ECX 0x10008040 splits into size 0x1000 = 4096, associativity code 8, which becomes 16 ways,
  // and line size 0x40 = 64. Its lines-per-tag digit is 0, yet the record is expected to say 1.
  EXPECT_TRUE(SameCache(info.L2Data, 64, 1, 16, 4096));  // leaf 0x80000006 replaces descriptor 0x49 (same here)
  EXPECT_FALSE(info.traceCache);

  EXPECT_TRUE(HasFPU(&info));
  EXPECT_TRUE(HasMMX(&info));
  // Bit 22 of the extended feature word is clear in this recording, so only the SSE rule can make
  // this true.
  EXPECT_TRUE(HasMMXExt(&info));  // from SSE
  EXPECT_FALSE(Has3DNow(&info));
  EXPECT_FALSE(Has3DNowExt(&info));
  EXPECT_TRUE(HasSSE(&info) && HasSSE2(&info) && HasSSE3(&info) && HasSSSE3(&info));
  EXPECT_FALSE(HasSSE4_1(&info) || HasSSE4_2(&info));
  EXPECT_TRUE(HasHTT(&info));
  EXPECT_FALSE(HasSerial(&info));
  EXPECT_TRUE(Is64Bit(&info));
}

TEST_F(CpuInfo, RecordedAmdProcessorWithExtendedCacheLeaves) {
  Load(kAmdAthlon);
  CPUINFO info = Info();
  EXPECT_STREQ(info.vendorID, "AuthenticAMD");
  EXPECT_STREQ(info.brandString, "AMD Athlon(tm) 64 X2 Dual Core Processor 4000+");
  EXPECT_EQ(info.family, 15);
  // EAX 0x00020FB1 has base family 15, so extended model 2 goes in front of base model B: 0x2B.
  EXPECT_EQ(info.model, 0x2B);
  EXPECT_EQ(info.amdFamily, 15);
  EXPECT_EQ(info.amdModel, 0x2B);
  EXPECT_EQ(info.amdStepping, 1);
  EXPECT_FALSE(Read(2));  // maxInput 1
  EXPECT_FALSE(Read(3));
  // The Intel word stays empty for this vendor although leaf 0x80000001 EDX is not zero.
  EXPECT_EQ(info.extIntelFeatures, 0u);
  EXPECT_TRUE(Has3DNow(&info));
  EXPECT_TRUE(Has3DNowExt(&info));
  EXPECT_TRUE(HasMMXExt(&info));
  EXPECT_TRUE(Is64Bit(&info));
  // Leaf 0x80000005 EAX is 0xFF08FF08: the upper half describes data and the lower half code, each
  // as ways (0xFF = 255) and then entries (8). EBX has the same layout for the small pages.
  EXPECT_TRUE(SameTLB(info.L1DataLargeTLB, 8, 255));
  EXPECT_TRUE(SameTLB(info.L1CodeLargeTLB, 8, 255));
  EXPECT_TRUE(SameTLB(info.L1DataTLB, 32, 255));
  EXPECT_TRUE(SameTLB(info.L1CodeTLB, 32, 255));
  // ECX 0x40020140 reads as 64 KBytes, 2 ways, 1 line per tag and 64-byte lines. Here the ways are
  // a plain number, not a code as in leaf 0x80000006.
  EXPECT_TRUE(SameCache(info.L1Data, 64, 1, 2, 64));
  EXPECT_TRUE(SameCache(info.L1Code, 64, 1, 2, 64));
  EXPECT_TRUE(SameTLB(info.L2DataLargeTLB, 0, 0));
  // EBX 0x42004200 holds two equal halves: code 4, which means 4 ways, and 0x200 = 512 entries.
  EXPECT_TRUE(SameTLB(info.L2DataTLB, 512, 4));
  EXPECT_TRUE(SameTLB(info.L2CodeTLB, 512, 4));
  EXPECT_TRUE(SameCache(info.L2Data, 64, 1, 16, 512));
  // Leaves read once each, from 0x80000006 down to 0x80000001.
  std::vector<unsigned int> ext;
  // Strictly greater, so the query for the highest extended leaf itself is left out of the list.
  for (unsigned int r : processor.reads)
    if (r > 0x80000000u) ext.push_back(r);
  EXPECT_EQ(ext, (std::vector<unsigned int>{0x80000006, 0x80000005, 0x80000004, 0x80000003, 0x80000002, 0x80000001}));
}

// ---- leaf 1 fields

TEST_F(CpuInfo, FamilyModelAndFpuFromLeafOne) {
  // Extended family is added only to base family 15. The extended model is put in front for
  // families 6 and 15: 0x00010673 gives 0x17 = 23. The last row adds 15 + 255 = 270, which leaves
  // 14 in 8 bits.
  struct Case {
    uint32_t eax, edx;
    int family, model, fpu;
  } cases[] = {
      {0x00120F25, 1, 16, 0x22, 16},  // family 15, extended family 1, extended model 2, base model 2
      {0x00010673, 1, 6, 23, 6},      // family 6, extended model 1, base model 7
      {0x000F0573, 1, 5, 7, 5},       // family 5 keeps its base model
      {0x00000F12, 0, 15, 1, 0},      // no floating-point unit: fpu 0
      {0x0FF00F00, 1, (15 + 0xFF) & 0xFF, 0, (15 + 0xFF) & 0xFF},  // kept to 8 bits
  };
  for (const Case &c : cases) {
    // Clears leaves and read log between cases; otherwise one case could see answers of the one
    // before.
    processor = FakeProcessor();
    Minimal(1, 0x80000000, false, c.eax, c.edx);
    CPUINFO info = Info();
    EXPECT_EQ(info.family, c.family) << std::hex << c.eax;
    EXPECT_EQ(info.model, c.model) << std::hex << c.eax;
    EXPECT_EQ(info.fpu, c.fpu) << std::hex << c.eax;
    // GetFamily takes no record, so this checks that it agrees with the filled one.
    EXPECT_EQ(GetFamily(), c.family) << std::hex << c.eax;
  }
}

TEST_F(CpuInfo, LogicalProcessorsNeedTheHyperThreadingBit) {
  Minimal(1, 0x80000000, false, 0x00000F12, 0x00000001);
  // Replaces the leaf 1 that Minimal wrote; EBX bits 16 to 23 now hold 8.
  Set(1, 0x00000F12, 0x00080000, 0, 0x00000001);  // 8 logical processors, bit 28 clear
  EXPECT_EQ(Info().logicalCPUs, 1);
  Set(1, 0x00000F12, 0x00080000, 0, 0x10000001);
  EXPECT_EQ(Info().logicalCPUs, 8);
}

TEST_F(CpuInfo, LowStandardLeavesAreNotRead) {
  Minimal(1, 0x80000000, false, 0x00000F12, 1);
  // Leaves 2 and 3 do have answers, so an unwanted read would leave visible traces in the record.
  Set(2, 0x00000001, 0x00000030, 0, 0);
  Set(3, 0, 0, 0x11111111, 0x22222222);
  CPUINFO info = Info();
  EXPECT_FALSE(Read(2));
  EXPECT_FALSE(Read(3));
  EXPECT_EQ(info.serial, 0u);
  for (unsigned char b : info.cacheDescriptors) EXPECT_EQ(b, 0);

  processor = FakeProcessor();
  // With a highest standard leaf of 0, even leaf 1 is off limits: its EDX is all ones, but
  // features must stay 0. The extended leaves have their own limit and are still read.
  Minimal(0, 0x80000004, false, 0x00000F12, 0xFFFFFFFF);
  info = Info();
  EXPECT_EQ(processor.reads.front(), 0u);
  EXPECT_FALSE(Read(1));
  EXPECT_TRUE(Read(0x80000001));
  EXPECT_EQ(info.features, 0u);
  EXPECT_EQ(info.logicalCPUs, 1);

  processor = FakeProcessor();
  Minimal(3, 0x80000000, false, 0x00000F12, 1);
  Set(3, 0, 0, 0x11111111, 0x22222222);
  // EDX is the upper half of the serial and ECX the lower. Leaf 1 EDX bit 18 is clear here, so the
  // highest standard leaf alone decides whether leaf 3 is used.
  EXPECT_EQ(Info().serial, 0x2222222211111111ull);
}

// ---- cache descriptors

TEST_F(CpuInfo, LeafTwoDescriptorsAreStoredAndTranslated) {
  Minimal(2, 0x80000000, false, 0x00000F12, 1);
  // Low byte 01 is the count, leaving descriptors 50, 5B and 66. These three fill five fields,
  // since 50 sets both code TLBs and 5B both data TLBs.
  Set(2, 0x665B5001, 0, 0, 0);
  CPUINFO info = Info();
  const unsigned char expect[] = {0x50, 0x5B, 0x66, 0};
  EXPECT_EQ(0, memcmp(info.cacheDescriptors, expect, sizeof(expect)));
  EXPECT_TRUE(SameTLB(info.L1CodeLargeTLB, 64, 255));
  EXPECT_TRUE(SameTLB(info.L1CodeTLB, 64, 255));
  EXPECT_TRUE(SameTLB(info.L1DataLargeTLB, 64, 255));
  EXPECT_TRUE(SameTLB(info.L1DataTLB, 64, 255));
  EXPECT_TRUE(SameCache(info.L1Data, 64, 1, 4, 8));
}

TEST_F(CpuInfo, DescriptorEdgeCases) {
  struct Case {
    const char *what;
    // In the first case EBX, ECX and EDX have bit 31 set, which voids the whole register,
    // including its nonzero low bytes.
    Registers leaf2;
    std::vector<unsigned char> stored;
  } cases[] = {
      {"bit 31 set: nothing", {0x00000001, 0x80703040, 0x80000000, 0x800000FF}, {}},
      {"trace cache", {0x00007001, 0, 0, 0}, {0x70}},
      {"no-cache byte", {0x00004001, 0, 0, 0}, {0x40}},
      {"later of one kind wins", {0x00000001, 0x0000660A, 0, 0}, {0x0A, 0x66}},
  };
  for (const Case &c : cases) {
    processor = FakeProcessor();
    Minimal(2, 0x80000000, false, 0x00000F12, 1);
    processor.leaves[2] = c.leaf2;
    CPUINFO info = Info();
    std::vector<unsigned char> got;
    // Only nonzero bytes are collected, so this checks content and order but would not notice a
    // gap between them.
    for (unsigned char b : info.cacheDescriptors)
      if (b) got.push_back(b);
    EXPECT_EQ(got, c.stored) << c.what;
  }
  processor = FakeProcessor();
  Minimal(2, 0x80000000, false, 0x00000F12, 1);
  Set(2, 0x00007001, 0, 0, 0);
  CPUINFO info = Info();
  EXPECT_TRUE(info.traceCache);
  EXPECT_TRUE(SameCache(info.L1Code, 0, 1, 8, 12));

  Set(2, 0x00004001, 0, 0, 0);
  info = Info();
  CPUINFO none;
  memset(&none, 0, sizeof(none));
  // Compares raw bytes from the first geometry field to the end of the record, padding included,
  // so the fill has to clear those too. Descriptor 0x40 is stored as a byte but has no
  // translation. A new field placed after L1CodeLargeTLB falls under this check.
  EXPECT_EQ(0, memcmp(&info.L1CodeLargeTLB, &none.L1CodeLargeTLB,
                      sizeof(CPUINFO) - offsetof(CPUINFO, L1CodeLargeTLB)));

  Set(2, 0x00000001, 0x0000660A, 0, 0);
  EXPECT_TRUE(SameCache(Info().L1Data, 64, 1, 4, 8));  // 0x66 after 0x0A
}

TEST_F(CpuInfo, RepeatedLeafTwoReadsNeverPassTheRecord) {
  Minimal(2, 0x80000000, false, 0x00000F12, 1);
  // Ten reads of fifteen bytes each: far more than the record's 64.
  processor.leaf2.push_back({0x4342410A, 0x47464544, 0x4B4A4948, 0x4F4E4D4C});
  for (int i = 0; i < 9; i++) processor.leaf2.push_back({0x43424100, 0x47464544, 0x4B4A4948, 0x4F4E4D4C});
  // The bytes behind the record show any write past its end.
  struct {
    CPUINFO info;
    unsigned char after[16];
  } guarded;
  memset(guarded.after, 0x5A, sizeof(guarded.after));
  GetCPUInfo(&guarded.info, 0);
  // Reading goes on to the announced count even after the 64 stored bytes are full.
  EXPECT_EQ(processor.leaf2Next, 10u);
  for (unsigned char b : guarded.info.cacheDescriptors) EXPECT_NE(b, 0);
  EXPECT_EQ(guarded.info.cacheDescriptors[0], 0x41);
  for (unsigned char b : guarded.after) EXPECT_EQ(b, 0x5A);
  // The highest extended leaf is 0x80000000, so nothing replaces the geometry taken from the
  // descriptors.
  EXPECT_TRUE(SameCache(guarded.info.L2Data, 64, 1, 16, 4096));  // 0x49 is the last byte with a row
}

// ---- extended leaves

TEST_F(CpuInfo, IntelSecondLevelCacheComesFromTheExtendedLeaf) {
  Minimal(2, 0x80000008, false, 0x00000F12, 1);
  Set(2, 0x00000001, 0x00000049, 0, 0);  // 4096 KBytes by descriptor
  Set(0x80000006, 0, 0, 0x02006040, 0);     // 512 KBytes, code 6 (8 ways), 64-byte lines
  // Had the descriptor won, this would be 4096 KBytes with 16 ways, so the extended leaf must be
  // applied after leaf 2.
  EXPECT_TRUE(SameCache(Info().L2Data, 64, 1, 8, 512));
}

TEST_F(CpuInfo, ExtendedLeafLimits) {
  // Extended leaves up to 0x80000004 on AMD: brand and features, no caches.
  Minimal(1, 0x80000004, true, 0x00000F12, 1);
  Set(0x80000001, 0x00000F12, 0, 0, 0x20000000);
  Set(0x80000002, 0x41414141, 0x41414141, 0x41414141, 0x41414141);
  // All ones in the two cache leaves would give nonzero geometry if they were read despite the
  // limit.
  Set(0x80000005, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  Set(0x80000006, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF);
  CPUINFO info = Info();
  // Only the first of the three brand leaves has an answer, so just its 16 characters are
  // compared.
  EXPECT_EQ(std::string(info.brandString).substr(0, 16), std::string(16, 'A'));
  EXPECT_TRUE(Read(0x80000001));
  EXPECT_FALSE(Read(0x80000005));
  EXPECT_FALSE(Read(0x80000006));
  EXPECT_TRUE(Is64Bit(&info));
  EXPECT_TRUE(SameCache(info.L1Data, 0, 0, 0, 0));
  EXPECT_TRUE(SameCache(info.L2Data, 0, 0, 0, 0));
  EXPECT_TRUE(SameTLB(info.L1DataTLB, 0, 0));

  // No extended leaves at all.
  processor = FakeProcessor();
  // An answer below 0x80000000 means there is no extended range; the record then holds 0x80000000
  // rather than the raw 1.
  Minimal(1, 0x00000001, false, 0x00000F12, 1);
  info = Info();
  EXPECT_EQ(info.maxExtInput, 0x80000000u);
  EXPECT_STREQ(info.brandString, "");
  EXPECT_FALSE(Read(0x80000001));

  // A vendor that is neither gets no geometry from the extended leaves.
  processor = FakeProcessor();
  Set(0, 1, 0x746E6543, 0x736C7561, 0x48727561);  // "CentaurHauls"
  Set(1, 0x00000F12, 0, 0, 1);
  Set(0x80000000, 0x80000006, 0, 0, 0);
  // The same ECX gives an Intel processor 512 KBytes, so an empty result here comes from the
  // vendor check alone.
  Set(0x80000006, 0, 0, 0x02006040, 0);
  info = Info();
  EXPECT_STREQ(info.vendorID, "CentaurHauls");
  EXPECT_TRUE(SameCache(info.L2Data, 0, 0, 0, 0));
}

// The AMD fields follow a stricter rule than leaf 1: the extended model counts only with base
// family 15. So 0x00030671 stays at model 7, while 0x00020F51 becomes 0x25.
TEST_F(CpuInfo, AmdFamilyAndModel) {
  struct Case {
    uint32_t eax;
    int family, model, stepping;
  } cases[] = {
      {0x00100F21, 16, 2, 1},  // base 15, extended family 1
      {0x00030671, 6, 7, 1},   // base 6: the extended model is not added
      {0x00020F51, 15, 0x25, 1},
  };
  for (const Case &c : cases) {
    processor = FakeProcessor();
    Minimal(1, 0x80000001, true, c.eax, 1);
    // Both identification leaves carry the same EAX.
    Set(0x80000001, c.eax, 0, 0, 0);
    CPUINFO info = Info();
    EXPECT_EQ(info.amdFamily, c.family) << std::hex << c.eax;
    EXPECT_EQ(info.amdModel, c.model) << std::hex << c.eax;
    EXPECT_EQ(info.amdStepping, c.stepping) << std::hex << c.eax;
  }
}

TEST_F(CpuInfo, SharedFeatureBitsAndTheSseRule) {
  Minimal(1, 0x80000001, false, 0x00000F12, 0xFFFFFFFF);
  Set(0x80000001, 0, 0, 0, 0x20000000);
  CPUINFO info = Info();
  // The constant selects the leaf 1 bits that the AMD word shares. Bit 22 is not among them and is
  // added because SSE is present; bits 29 to 31 stay clear, hence no 3DNow! below.
  EXPECT_EQ(info.extAMDFeatures, 0x19A7F7FFu | (1u << 22));
  EXPECT_FALSE(Has3DNow(&info));
  EXPECT_FALSE(Has3DNowExt(&info));
  EXPECT_TRUE(HasMMXExt(&info));
  EXPECT_TRUE(Is64Bit(&info));  // from the Intel word: bit 29 is never copied from leaf 1

  // Bit 25 (SSE) is clear as well, so HasMMXExt loses its only basis.
  Set(1, 0x00000F12, 0, 0, 0x20000001);  // leaf 1 bit 29 alone does not make 64 bits
  Set(0x80000001, 0, 0, 0, 0);
  info = Info();
  EXPECT_FALSE(Is64Bit(&info));
  EXPECT_FALSE(HasMMXExt(&info));
}

// ---- without the identification instruction

TEST_F(CpuInfo, WithoutIdentificationInstruction) {
  processor.hasCPUID = false;
  // The record falls back to fixed values: family 4 with a floating-point unit, feature bit 0
  // alone, and no leaf requested.
  CPUINFO info = Info();
  EXPECT_EQ(info.family, 4);
  EXPECT_EQ(info.fpu, 4);
  EXPECT_EQ(info.features, 1u);
  EXPECT_EQ(info.extAMDFeatures, 1u);
  EXPECT_EQ(info.logicalCPUs, 1);
  EXPECT_EQ(info.vendorID[0], 0);
  EXPECT_TRUE(processor.reads.empty());
  EXPECT_EQ(GetClockSpeed(), 0u);
  EXPECT_EQ(Sys_GetProcessorFeatures(), 0);
}

// ---- the tables

TEST_F(CpuInfo, TablesAreBuiltOnceAndReadAsSpecified) {
  Load(kIntelCore);
  // The string and translator tables are filled during the first fill of a record, so this call
  // must come before they are looked at.
  CPUINFO info = Info();
  EXPECT_STREQ(brandStrings[7], "Mobile Intel Celeron processor");
  EXPECT_STREQ(brandStrings[19], "Mobile Intel Celeron processor");
  // An index without a row gets the default text, so lookups never meet a null pointer here.
  EXPECT_STREQ(brandStrings[5], "Unknown brand index");
  EXPECT_STREQ(descriptorStrings[0x09], "Unknown cache descriptor");
  EXPECT_STREQ(descriptorStrings[0x01], "Instruction TLB: 4K-Byte Pages, 4-way set associative, 32 entries");
  EXPECT_STREQ(descriptorStrings[0xF0], "64-byte Prefetching");
  EXPECT_STREQ(typeStrings[info.type], "Original OEM Processor");
  EXPECT_EQ(cacheTranslators[0x40], nullptr);
  // Descriptor 0x09 has geometry although its text is unknown: the texts and the translations come
  // from separate tables. ASSERT, because the next line dereferences the pointer.
  ASSERT_NE(cacheTranslators[0x09], nullptr);
  EXPECT_EQ(cacheTranslators[0x09]->descriptor, 0x09);

  // A second fill keeps the tables (a marked entry survives) and starts from zero.
  const char *saved = descriptorStrings[0xFF];
  // A rebuild would overwrite this entry, so finding it unchanged after the next fill proves the
  // tables were left alone.
  descriptorStrings[0xFF] = "marker";
  processor = FakeProcessor();
  Minimal(1, 0x80000000, false, 0x00000F12, 1);
  info = Info();
  EXPECT_STREQ(descriptorStrings[0xFF], "marker");
  // The table is shared by the whole test program, so the old text has to go back.
  descriptorStrings[0xFF] = saved;
  EXPECT_STREQ(info.vendorID, "GenuineIntel");
  EXPECT_STREQ(info.brandString, "");
  EXPECT_EQ(info.cacheDescriptors[0], 0);
}

// Checks the constant rows directly, so no fill is needed. Strictly ascending order also rules out
// duplicate descriptors.
TEST(CpuTables, RowsAreCompleteAndAscending) {
  for (int i = 0; i < CI_CACHE_TRANSLATIONS; i++) {
    const Translate &t = cacheTranslations[i];
    if (i) {
      EXPECT_LT(cacheTranslations[i - 1].descriptor, t.descriptor);
    }
    // Zero bytes in leaf 2 are skipped, so a row for 0 could never be reached.
    EXPECT_NE(t.descriptor, 0);
    // Relies on the enumeration listing the TLB kinds first, up to L2DATATLB, with the cache kinds
    // after it. A new kind has to keep that split.
    bool tlb = t.type <= L2DATATLB;
    if (tlb) {
      EXPECT_TRUE(t.cacheInfo.size == 0 && t.tlbInfo.entries != 0) << std::hex << (int)t.descriptor;
    } else {
      EXPECT_TRUE(t.tlbInfo.entries == 0 && t.cacheInfo.size != 0) << std::hex << (int)t.descriptor;
    }
  }
  for (int i = 0; i < CI_CACHE_DESCRIPTORS; i++) {
    if (i) {
      EXPECT_LT(cacheDescriptors[i - 1].descriptor, cacheDescriptors[i].descriptor);
    }
    ASSERT_NE(cacheDescriptors[i].string, nullptr);
  }
  for (int i = 0; i < CI_BRAND_DESCRIPTORS; i++) ASSERT_NE(brandDescriptors[i].string, nullptr);
  EXPECT_EQ(associativityTable[6], 8);
  EXPECT_EQ(associativityTable[15], 255);
}

// ---- the feature mask

TEST_F(CpuInfo, FeatureMaskFollowsTheTests) {
  struct Case {
    const Leaf *table;
    // The pointer in the case no longer knows the table's length, so it travels alongside.
    size_t n;
    int mask;
  } cases[] = {
      {kIntelCore, sizeof(kIntelCore) / sizeof(Leaf),
       CF_RDTSC | CF_MMX | CF_MMX_EXT | CF_SSE | CF_SSE2 | CF_SSE3 | CF_SSSE3 | CF_HasHTT | CF_Is64Bit},
      {kAmdAthlon, sizeof(kAmdAthlon) / sizeof(Leaf),
       CF_RDTSC | CF_MMX | CF_MMX_EXT | CF_3DNOW | CF_3DNOW_EXT | CF_SSE | CF_SSE2 | CF_SSE3 | CF_HasHTT | CF_Is64Bit},
  };
  for (const Case &c : cases) {
    processor = FakeProcessor();
    Load(c.table, c.n);
    // Compares the whole mask, so a flag too many fails just like a missing one. The call does its
    // own identification from the fake source.
    EXPECT_EQ(Sys_GetProcessorFeatures(), c.mask);
  }
  processor = FakeProcessor();
  Minimal(1, 0x80000000, false, 0x00000F12, (1u << 18) | (1u << 0));
  // ECX bits 19 and 20 stand for the two SSE4 levels and EDX bit 18 for the serial number.
  // CF_RDTSC is expected although EDX bit 4 is clear, whereas without the identification
  // instruction the mask is 0.
  Set(1, 0x00000F12, 0, (1u << 19) | (1u << 20), (1u << 18) | 1u);
  EXPECT_EQ(Sys_GetProcessorFeatures(), CF_RDTSC | CF_SSE4_1 | CF_SSE4_2 | CF_HasSerial);
}

// ---- the real processor

TEST(CpuReal, ThisMachine) {
  ASSERT_TRUE(HasCPUID());
  CPUINFO info;
  GetCPUInfo(&info, 0);
  EXPECT_EQ(info.clockspeed, 0u);
  // The test passes only on processors of these two vendors.
  EXPECT_TRUE(!strcmp(info.vendorID, "GenuineIntel") || !strcmp(info.vendorID, "AuthenticAMD"))
      << info.vendorID;
  EXPECT_GE(info.maxInput, 1u);
  int mask = Sys_GetProcessorFeatures();
  // The build itself requires SSE2, so this machine has it.
  EXPECT_TRUE(mask & CF_SSE);
  EXPECT_TRUE(mask & CF_SSE2);
  EXPECT_TRUE(mask & CF_RDTSC);
  // The double negation reduces both sides to 0 or 1, since a mask bit and the builtin's result
  // can be different nonzero values.
  EXPECT_EQ(!!(mask & CF_SSE3), !!__builtin_cpu_supports("sse3"));
  EXPECT_EQ(!!(mask & CF_SSSE3), !!__builtin_cpu_supports("ssse3"));
  EXPECT_EQ(!!(mask & CF_SSE4_1), !!__builtin_cpu_supports("sse4.1"));
  EXPECT_EQ(!!(mask & CF_SSE4_2), !!__builtin_cpu_supports("sse4.2"));
  EXPECT_EQ(!!(mask & CF_MMX), !!__builtin_cpu_supports("mmx"));
  // The initialisers run in order, so b is the later reading; equal values would mean the counter
  // stands still.
  uint64 a = RDTSC(), b = RDTSC();
  EXPECT_NE(a, b);
}

TEST(CpuReal, ClockSpeedIsMeasuredOverOneAndAHalfSeconds) {
  CPUINFO info;
  auto start = std::chrono::steady_clock::now();
  // A nonzero second argument asks for the clock measurement, which blocks the caller for its
  // duration.
  GetCPUInfo(&info, 1);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(1500));
  // Bit 4 announces the time stamp counter. Without it only the elapsed time is checked, not the
  // measured speed.
  if (info.features & (1u << 4)) {
    EXPECT_GT(info.clockspeed, 100u);
    EXPECT_LT(info.clockspeed, 20000u);
  }
}
