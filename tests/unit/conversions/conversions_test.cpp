// conversions_test.cpp: the float-to-integer and snapping routines in both
// forms, the module-stack forms through a small register harness (operand
// at EDI + 4*EBX, answer in EAX, every other register kept), the rounding
// control left as it was, vectors ending a page, and the choice of forms
// for a given feature mask.
#include "br_test.h"

#include <cfenv>
#include <climits>
#include <cmath>
#include <sys/mman.h>
#include <unistd.h>

// ---- the register harness

// Calls `fn` with EDI = base and EBX = index and every other register set
// to a known pattern, then records EAX and the other registers in out[0..6]:
// EAX, EBX, ECX, EDX, ESI, EDI, EBP.
extern "C" void brTestCallVmFtol(int (*fn)(void), void *base, int index, uint32_t *out);
__asm__(
    ".text\n"
    ".globl brTestCallVmFtol\n"
    ".type brTestCallVmFtol, @function\n"
    "brTestCallVmFtol:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 20(%esp), %eax\n"
    "  movl 24(%esp), %edi\n"
    "  movl 28(%esp), %ebx\n"
    "  movl $0x11111111, %ecx\n"
    "  movl $0x22222222, %edx\n"
    "  movl $0x33333333, %esi\n"
    "  movl $0x44444444, %ebp\n"
    "  call *%eax\n"
    "  pushl %eax\n"
    "  movl 36(%esp), %eax\n"
    "  popl (%eax)\n"
    "  movl %ebx, 4(%eax)\n"
    "  movl %ecx, 8(%eax)\n"
    "  movl %edx, 12(%eax)\n"
    "  movl %esi, 16(%eax)\n"
    "  movl %edi, 20(%eax)\n"
    "  movl %ebp, 24(%eax)\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n"
    ".size brTestCallVmFtol, .-brTestCallVmFtol\n");

namespace {

const float kNaN = std::nanf("");

struct FtolCase {
  float in;
  long sse, x87;
};

const FtolCase kFtolCases[] = {
    {-1.7f, -1, -2},
    {1.7f, 1, 2},
    {2.5f, 2, 2},  // x87 rounds ties to even
    {3.5f, 3, 4},
    {-2.5f, -2, -2},
    {-3.5f, -3, -4},
    {0.0f, 0, 0},
    {2147483520.0f, 2147483520L, 2147483520L},
    {-2147483648.0f, INT_MIN, INT_MIN},
    {2147483648.0f, INT_MIN, INT_MIN},  // out of range
    {1e10f, INT_MIN, INT_MIN},
    {-1e10f, INT_MIN, INT_MIN},
    {kNaN, INT_MIN, INT_MIN},
};

uint16_t X87Control() {
  uint16_t cw;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void SetX87Control(uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

uint32_t Mxcsr() {
  uint32_t v;
  __asm__ volatile("stmxcsr %0" : "=m"(v));
  return v;
}

void SetMxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

// Three floats that end exactly at a page followed by an inaccessible one:
// a routine reading a fourth float faults.
class PageEnd {
public:
  PageEnd() {
    long page = sysconf(_SC_PAGESIZE);
    base = (char *)mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    size = 2 * page;
    mprotect(base + page, page, PROT_NONE);
    vec = (vec_t *)(base + page - sizeof(vec3_t));
  }
  ~PageEnd() { munmap(base, size); }
  vec_t *vec;

private:
  char *base;
  size_t size;
};

}  // namespace

// ---- C forms

TEST(Conversions, FtolForms) {
  int saved = fegetround();
  ASSERT_EQ(saved, FE_TONEAREST);
  for (const FtolCase &c : kFtolCases) {
    EXPECT_EQ(brftolsse(c.in), c.sse) << c.in;
    EXPECT_EQ(brftolx87(c.in), c.x87) << c.in;
  }
  // The x87 form follows the unit's current rounding mode.
  fesetround(FE_TOWARDZERO);
  EXPECT_EQ(brftolx87(-1.7f), -1);
  fesetround(FE_UPWARD);
  EXPECT_EQ(brftolx87(1.2f), 2);
  fesetround(saved);
}

// ---- module-stack forms

TEST(Conversions, ModuleStackFormsKeepEveryOtherRegister) {
  for (const FtolCase &c : kFtolCases) {
    for (int form = 0; form < 2; form++) {
      float stack[8];
      for (float &f : stack) f = 99.0f;
      const int index = 5;
      stack[index] = c.in;
      uint32_t regs[7];
      brTestCallVmFtol(form ? brvmftolx87 : brvmftolsse, stack, index, regs);
      long expect = form ? c.x87 : c.sse;
      EXPECT_EQ((int32_t)regs[0], (int32_t)expect) << c.in << " form " << form;
      EXPECT_EQ(regs[1], (uint32_t)index);
      EXPECT_EQ(regs[2], 0x11111111u);
      EXPECT_EQ(regs[3], 0x22222222u);
      EXPECT_EQ(regs[4], 0x33333333u);
      EXPECT_EQ(regs[5], (uint32_t)(uintptr_t)stack);
      EXPECT_EQ(regs[6], 0x44444444u);
      int32_t slot;
      memcpy(&slot, &stack[index], sizeof(slot));
      if (form) {
        EXPECT_EQ(slot, (int32_t)expect) << "the x87 form writes the integer over the slot";
      } else {
        EXPECT_EQ(memcmp(&stack[index], &c.in, sizeof(float)), 0) << "the SSE form leaves the slot";
      }
      EXPECT_EQ(stack[index - 1], 99.0f);
      EXPECT_EQ(stack[index + 1], 99.0f);
    }
  }
}

TEST(Conversions, X87FormsLeaveTheRegisterStackEmpty) {
  // Nine calls in a row: a leaked x87 register would overflow the eight-deep stack.
  for (int i = 0; i < 9; i++) {
    float slot[1] = {(float)i + 0.25f};
    uint32_t regs[7];
    brTestCallVmFtol(brvmftolx87, slot, 0, regs);
    EXPECT_EQ((int32_t)regs[0], i);
    EXPECT_EQ(brftolx87((float)i), i);
    vec3_t v = {1.5f, 2.5f, 3.5f};
    brsnapvectorx87(v);
    EXPECT_EQ(v[2], 4.0f);
  }
  double x = 1.0;
  EXPECT_EQ(x * 3.0, 3.0);  // ordinary x87-free arithmetic still works
}

// ---- snapping

TEST(Conversions, SnapForms) {
  struct Case {
    void (*fn)(vec_t *);
    vec3_t in, out;
  } cases[] = {
      {brsnapvectorsse, {0.5f, 1.5f, -2.5f}, {0.0f, 2.0f, -2.0f}},
      {brsnapvectorsse, {3.6f, -3.6f, 1e6f}, {4.0f, -4.0f, 1e6f}},
      {brsnapvectorsse, {3e9f, -3e9f, kNaN}, {-2147483648.0f, -2147483648.0f, -2147483648.0f}},
      {brsnapvectorx87, {0.5f, 1.5f, -2.5f}, {0.0f, 2.0f, -2.0f}},
      {brsnapvectorx87, {40000.4f, 3.6f, -3.5f}, {-32768.0f, 4.0f, -4.0f}},
      {brsnapvectorx87, {32767.4f, -32768.0f, kNaN}, {32767.0f, -32768.0f, -32768.0f}},
  };
  for (const Case &c : cases) {
    float mem[4];
    memcpy(mem, c.in, sizeof(vec3_t));
    mem[3] = 12345.75f;
    c.fn(mem);
    for (int i = 0; i < 3; i++) EXPECT_EQ(mem[i], c.out[i]) << (c.fn == brsnapvectorsse ? "sse " : "x87 ") << i;
    EXPECT_EQ(mem[3], 12345.75f) << "the float after the vector is untouched";
  }
}

TEST(Conversions, SnapsTouchOnlyTheVectorAtAPageEnd) {
  void (*forms[])(vec_t *) = {brsnapvectorsse, brsnapvectorx87};
  for (auto fn : forms) {
    PageEnd p;
    p.vec[0] = 0.5f;
    p.vec[1] = 1.5f;
    p.vec[2] = -2.5f;
    fn(p.vec);
    EXPECT_EQ(p.vec[0], 0.0f);
    EXPECT_EQ(p.vec[1], 2.0f);
    EXPECT_EQ(p.vec[2], -2.0f);
  }
}

TEST(Conversions, SnapsRestoreTheCallersRoundingControl) {
  uint16_t cw = X87Control();
  uint32_t mx = Mxcsr();
  // Round up, flush-to-zero and denormals-are-zero for SSE; round toward
  // zero with 53-bit precision for the x87 unit.
  uint32_t oddMx = (mx & ~0x6000u) | 0x4000u | 0x8000u | 0x0040u;
  uint16_t oddCw = (uint16_t)((cw & ~0x0F00u) | 0x0C00u | 0x0200u);
  SetMxcsr(oddMx);
  SetX87Control(oddCw);
  vec3_t a = {2.5f, 1.2f, -1.2f}, b = {2.5f, 1.2f, -1.2f};
  brsnapvectorsse(a);
  uint32_t mxAfter = Mxcsr() & ~0x3Fu;  // the sticky exception flags may rise
  brsnapvectorx87(b);
  uint16_t cwAfter = X87Control();
  SetMxcsr(mx);
  SetX87Control(cw);
  EXPECT_EQ(mxAfter, oddMx & ~0x3Fu);
  EXPECT_EQ(cwAfter, oddCw);
  // Nearest with ties to even, whatever the caller's mode was.
  EXPECT_EQ(a[0], 2.0f);
  EXPECT_EQ(a[1], 1.0f);
  EXPECT_EQ(a[2], -1.0f);
  EXPECT_EQ(b[0], 2.0f);
  EXPECT_EQ(b[1], 1.0f);
  EXPECT_EQ(b[2], -1.0f);
}

// ---- choice of forms

TEST(Conversions, SelectionFollowsTheMask) {
  struct Case {
    int mask;
    brboolean sse;
    long (*ftol)(float);
    int (*vmftol)(void);
    void (*snap)(vec_t *);
  } cases[] = {
      {CF_SSE | CF_SSE2, brtrue, brftolsse, brvmftolsse, brsnapvectorsse},
      {CF_SSE, brtrue, brftolsse, brvmftolsse, brsnapvectorx87},
      {0, brfalse, brftolx87, brvmftolx87, brsnapvectorx87},
      {CF_SSE2 | CF_MMX | CF_RDTSC, brfalse, brftolx87, brvmftolx87, brsnapvectorx87},
      {CF_SSE | CF_SSE2 | CF_SSE4_2 | CF_Is64Bit, brtrue, brftolsse, brvmftolsse, brsnapvectorsse},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Br_SelectConversions(c.mask), c.sse) << c.mask;
    EXPECT_EQ(Br_ftol, c.ftol) << c.mask;
    EXPECT_EQ(Br_VMftol, c.vmftol) << c.mask;
    EXPECT_EQ(Br_SnapVector, c.snap) << c.mask;
  }
  // This machine: the processor's own mask picks the SSE forms.
  EXPECT_TRUE(Br_SelectConversions(Sys_GetProcessorFeatures()));
  EXPECT_EQ(Br_SnapVector, brsnapvectorsse);
  EXPECT_EQ(Br_ftol(-1.7f), -1);
}
