// test_shared_calls.cpp: the shared system calls below 256 as a module's
// dispatcher sees them, and the guard bytes around every system call.
#include "vm_fixture.h"

#include <cmath>
#include <initializer_list>
#include <vector>

using namespace vmtest;
using namespace brvm;

namespace {

class SharedCalls : public ::testing::Test {
protected:
  vm_t *vm = nullptr;
  void SetUp() override {
    StartEngine();
    VM_Clear();
    Assembler as;
    as.proc("vmMain", kFrame);
    as.versionCheck();
    as.loadEntryArg(kFrame, 0);
    as.arg(0);
    as.syscall(256);
    as.ret(kFrame);
    vm = Load(as);
    ASSERT_NE(vm, nullptr);
    currentVM = vm;
  }
  void TearDown() override { currentVM = nullptr; }
  // The arguments live on the stack: a call that drops jumps past this frame, and a heap copy
  // of them would never be freed.
  intptr_t Call(std::initializer_list<intptr_t> args) {
    intptr_t a[17] = {};
    size_t n = 0;
    for (intptr_t v : args)
      if (n < 17) a[n++] = v;
    return VM_SystemCall(a);
  }
  intptr_t Call(const std::vector<intptr_t> &args) {
    intptr_t a[17] = {};
    for (size_t n = 0; n < args.size() && n < 17; n++) a[n] = args[n];
    return VM_SystemCall(a);
  }
  float *F(int32_t address) { return (float *)(vm->dataBase + address); }
};

TEST_F(SharedCalls, StrncpyPadsWithZerosAndDoesNotTerminateACutString) {
  char *mem = (char *)vm->dataBase;
  strcpy(mem + 0x100, "abc");
  memset(mem + 0x200, 'x', 8);
  EXPECT_EQ(Call({TRAP_STRNCPY, 0x200, 0x100, 6}), 0x200);
  EXPECT_EQ(memcmp(mem + 0x200, "abc\0\0\0xx", 8), 0);
  memset(mem + 0x200, 'x', 8);
  Call({TRAP_STRNCPY, 0x200, 0x100, 2});
  EXPECT_EQ(memcmp(mem + 0x200, "abxx", 4), 0);
  // The source counts with its terminator: a string ending past dataMask is refused.
  memset(mem + vm->dataMask - 3, 'y', 4);
  Outcome o = RunGuarded([&] { Call({TRAP_STRNCPY, 0x200, vm->dataMask - 3, 2}); });
  EXPECT_TRUE(o.has("STRNCPY out of range!")) << o.output;
}

// The rule both paths' OP_BLOCK_COPY share: both blocks start at or below
// dataMask and end at or below it, counted without wrapping; overlapping
// blocks copy as memmove does.
TEST_F(SharedCalls, BlockCopiesStayInsideTheSegmentAndMayOverlap) {
  const uint32_t m = (uint32_t)vm->dataMask;
  const struct {
    uint32_t dest, src, n;
    bool refused;
  } kCases[] = {
      {m - 4, 0x100, 4, false},  {m - 3, 0x100, 4, true},   {0x100, m - 4, 4, false}, {0x100, m - 3, 4, true},
      {m, 0x100, 0, false},      {m + 1, 0x100, 0, true},   {0x100, m + 1, 0, true},  {0, 0, m, false},
      {0, 0, m + 1, true},       {1, 0, m, true},           {0x100, 0x200, 0xffffffffu, true},
      {0x80000000u, 0x100, 4, true}, {0x100, 0xfffffffcu, 8, true},
  };
  byte *mem = vm->dataBase;
  for (int k = 0; k < 16; k++) mem[0x300 + k] = (byte)k;
  VM_BlockCopy(0x304, 0x300, 8); // upwards over itself
  static const byte up[] = {0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15};
  EXPECT_EQ(memcmp(mem + 0x300, up, 16), 0);
  VM_BlockCopy(0x300, 0x302, 8); // downwards over itself
  static const byte down[] = {2, 3, 0, 1, 2, 3, 4, 5, 4, 5, 6, 7, 12, 13, 14, 15};
  EXPECT_EQ(memcmp(mem + 0x300, down, 16), 0);
  for (const auto &c : kCases) {
    Outcome o = RunGuarded([&] {
      currentVM = vm; // (a drop error leaves no module current)
      VM_BlockCopy(c.dest, c.src, c.n);
    });
    EXPECT_EQ(o.dropped, c.refused) << c.dest << " " << c.src << " " << c.n;
    if (c.refused) EXPECT_TRUE(o.has("OP_BLOCK_COPY out of range!")) << o.output;
  }
}

TEST_F(SharedCalls, VectorCallsWorkOnModuleMemory) {
  // Angles (0, 90, 0): forward +y, right +x, up +z; a null output is skipped.
  F(0x100)[0] = 0, F(0x100)[1] = 90, F(0x100)[2] = 0;
  Call({TRAP_ANGLEVECTORS, 0x100, 0, 0x120, 0x130});
  EXPECT_NEAR(F(0x120)[0], 1, 1e-6);
  EXPECT_NEAR(F(0x120)[1], 0, 1e-6);
  EXPECT_NEAR(F(0x130)[2], 1, 1e-6);
  // The smallest component of (0, 0.6, 0.8) is x: the perpendicular is +x.
  F(0x140)[0] = 0, F(0x140)[1] = 0.6f, F(0x140)[2] = 0.8f;
  Call({TRAP_PERPENDICULARVECTOR, 0x150, 0x140});
  EXPECT_FLOAT_EQ(F(0x150)[0], 1);
  EXPECT_FLOAT_EQ(F(0x150)[1], 0);
  // out = in1 * in2, with in1 the identity.
  for (int i = 0; i < 9; i++) F(0x200)[i] = i % 4 == 0 ? 1.0f : 0.0f, F(0x240)[i] = (float)i;
  Call({TRAP_MATRIXMULTIPLY, 0x200, 0x240, 0x280});
  for (int i = 0; i < 9; i++) EXPECT_EQ(F(0x280)[i], (float)i);
}

TEST_F(SharedCalls, MathCallsAnswerSinglePrecisionBitPatterns) {
  EXPECT_EQ(Bits2F(Call({TRAP_SIN, F2Bits(0.5f)})), (float)sin(0.5));
  EXPECT_EQ(Bits2F(Call({TRAP_ASIN, F2Bits(0.5f)})), (float)asin(0.5));
  EXPECT_EQ(Bits2F(Call({TRAP_FLOOR, F2Bits(-1.5f)})), -2.0f);
  EXPECT_EQ(Bits2F(Call({TRAP_CEIL, F2Bits(-1.5f)})), -1.0f);
  Outcome o = RunGuarded([&] { Call({13}); });
  EXPECT_TRUE(o.has("Bad game system trap: 13")) << o.output;
}

TEST_F(SharedCalls, TestPrintsShowTheTextAndTheValue) {
  strcpy((char *)vm->dataBase + 0x100, "value ");
  const struct {
    std::vector<intptr_t> args;
    const char *printed;
  } cases[] = {
      {{TRAP_TESTPRINTINT, 0x100, -42}, "value -42\n"},
      {{TRAP_TESTPRINTINT, 0x100, INT32_MIN}, "value -2147483648\n"},
      {{TRAP_TESTPRINTINT, 0, 5}, "5\n"},  // no text
      {{TRAP_TESTPRINTFLOAT, 0x100, F2Bits(1.5f)}, "value 1.500000\n"},
      {{TRAP_TESTPRINTFLOAT, 0x100, F2Bits(-0.125f)}, "value -0.125000\n"},
      {{TRAP_TESTPRINTFLOAT, 0, F2Bits(3.0f)}, "3.000000\n"},
  };
  for (const auto &c : cases) {
    intptr_t r = -1;
    Outcome o = RunGuarded([&] { r = Call(c.args); });
    EXPECT_FALSE(o.dropped);
    EXPECT_EQ(o.output, c.printed);
    EXPECT_EQ(r, 0);
  }
}

TEST_F(SharedCalls, AnOverrunGuardOrADamagedFileEndsTheModule) {
  currentVM = nullptr;
  // Something wrote past the segment (guard byte 0 is never redrawn): the
  // check after the next system call notices.
  Outcome o = RunGuarded([&] {
    VM_Call(vm, 0, 1);
    vm->dataBase[vm->dataMask + 1] = 0xff;
    VM_Call(vm, 0, 1);
  });
  EXPECT_TRUE(o.has("And it's a good night from vm.")) << o.output;
  vm->dataBase[vm->dataMask + 1] = 0;
  // A module read from a damaged pack member fails at its first system call
  // that draws a non-zero guard index.
  vm->clean = brfalse;
  o = RunGuarded([&] {
    for (int i = 0; i < 64; i++) VM_Call(vm, 0, 1);
  });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("And it's a good night from vm.")) << o.output;
}

} // namespace
