// vm_compiler.cpp: how fast compiled module code runs: four compute-heavy
// programs (an integer loop, a word copy, recursive calls, float math)
// assembled with the test assembler, run compiled, interpreted and as the
// same functions built natively at -O2. Prints the times and the two
// ratios per program. A program, not a test: the numbers depend on the machine.
#include "brcommon.h"

#include <chrono>
#include <functional>
#include <vector>

#include "../tools/brvmasm/brvmasm.h"

namespace {

const int FRAME = 64;
const int INT_LOOP_N = 3000000;
const int COPY_WORDS = 4096, COPY_ROUNDS = 200;
const int FIB_N = 27;
const int FLOAT_N = 1000000;
const int COPY_SRC = 0x10000, COPY_DST = 0x20000;

intptr_t NoSyscalls(intptr_t *args) {
  if (args[0] == TRAP_VERSION) return 0;
  Com_Error(ERR_DROP, "no system calls in this benchmark");
}

void BringUpMemory(void) {
  Com_InitSmallZoneMemory();
  const int size = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)size, 1);
  Z_ClearZone(mainzone, size);
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  Cvar_Set("com_hunkMegs", "16");
  Com_InitHunkMemory();
  Br_ftol = brftolsse;
  Br_VMftol = brvmftolsse;
}

// vmMain(command, n): 0 integer loop, 1 word copy, 2 fib, 3 float loop.
std::vector<uint8_t> BenchModule(void) {
  using namespace brvm;
  Assembler as;
  int32_t table = as.wordLabel("intloop");
  as.wordLabel("copy");
  as.wordLabel("fibcase");
  as.wordLabel("floatloop");
  as.bss(COPY_DST + COPY_WORDS * 4);
  as.stackBytes = 0x10000;
  as.proc("vmMain", FRAME);
  as.loadCommand(FRAME);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  const int n = FRAME + 12, i = 16, s = 20, j = 24, f = 28;

  // s = 0; for (i = 0; i < n; i++) s = (s ^ i) * 3 + (i >> 2);
  as.label("intloop");
  as.op(LOCAL, s).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("il");
  as.jumpTarget("il");
  as.op(LOCAL, s).op(LOCAL, s).op(LOAD4).op(LOCAL, i).op(LOAD4).op(BXOR).op(CONST, 3).op(MULI);
  as.op(LOCAL, i).op(LOAD4).op(CONST, 2).op(RSHI).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOAD4).op(LOCAL, n).op(LOAD4).opLabel(LTI, "il");
  as.op(LOCAL, s).op(LOAD4);
  as.ret(FRAME);

  // for (j = 0; j < n; j++) for (i = 0; i < COPY_WORDS; i++) dst[i] = src[i] + j; answers dst[7]
  as.label("copy");
  as.op(LOCAL, j).op(CONST, 0).op(STORE4);
  as.label("cj");
  as.jumpTarget("cj");
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("ci");
  as.jumpTarget("ci");
  as.op(LOCAL, i).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, COPY_DST).op(ADD);
  as.op(LOCAL, i).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, COPY_SRC).op(ADD).op(LOAD4);
  as.op(LOCAL, j).op(LOAD4).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOAD4).op(CONST, COPY_WORDS).opLabel(LTI, "ci");
  as.op(LOCAL, j).op(LOCAL, j).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, j).op(LOAD4).op(LOCAL, n).op(LOAD4).opLabel(LTI, "cj");
  as.op(CONST, COPY_DST + 28).op(LOAD4);
  as.ret(FRAME);

  as.label("fibcase");
  as.op(LOCAL, n).op(LOAD4);
  as.arg(0);
  as.call("fib");
  as.ret(FRAME);

  // f = 0; for (i = 0; i < n; i++) f = f * 0.999 + (float)i * 0.5; answers (int)f
  as.label("floatloop");
  as.op(LOCAL, f).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("fl");
  as.jumpTarget("fl");
  float k1 = 0.999f, k2 = 0.5f;
  int32_t w1, w2;
  memcpy(&w1, &k1, 4);
  memcpy(&w2, &k2, 4);
  as.op(LOCAL, f).op(LOCAL, f).op(LOAD4).op(CONST, w1).op(MULF);
  as.op(LOCAL, i).op(LOAD4).op(CVIF).op(CONST, w2).op(MULF).op(ADDF).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOAD4).op(LOCAL, n).op(LOAD4).opLabel(LTI, "fl");
  as.op(LOCAL, f).op(LOAD4).op(CVFI);
  as.ret(FRAME);

  AddFibProcedure(as);
  return as.build();
}

// ---- the same programs, natively
__attribute__((noinline)) int NativeIntLoop(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s = (int)(((unsigned)s ^ (unsigned)i) * 3u + (unsigned)(i >> 2));
  return s;
}

__attribute__((noinline)) int NativeCopy(int *src, int *dst, int n) {
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < COPY_WORDS; i++) dst[i] = src[i] + j;
    __asm__ volatile("" ::: "memory");  // one copy per round, as the module makes
  }
  return dst[7];
}

__attribute__((noinline)) int NativeFib(int n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

__attribute__((noinline)) int NativeFloat(int n) {
  float f = 0;
  for (int i = 0; i < n; i++) f = f * 0.999f + (float)i * 0.5f;
  return (int)f;
}

double Seconds(const std::function<intptr_t()> &run, intptr_t *result) {
  auto t0 = std::chrono::steady_clock::now();
  *result = run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace

int main(void) {
  BringUpMemory();
  std::vector<uint8_t> image = BenchModule();
  if (setjmp(abortframe)) {
    fprintf(stderr, "bench_vm_compiler: a module failed\n");
    return 1;
  }
  vm_t *compiled = VM_CreateFromImage("cgame", image.data(), (int)image.size(), NoSyscalls);
  vm_forceInterpreter = 1;
  vm_t *interpreted = VM_CreateFromImage("ui", image.data(), (int)image.size(), NoSyscalls);
  vm_forceInterpreter = 0;
  if (!compiled->compiled || interpreted->compiled) {
    fprintf(stderr, "bench_vm_compiler: the module did not compile\n");
    return 1;
  }
  for (int k = 0; k < COPY_WORDS; k++) {
    int32_t v = k * 7;
    memcpy(compiled->dataBase + COPY_SRC + 4 * k, &v, 4);
    memcpy(interpreted->dataBase + COPY_SRC + 4 * k, &v, 4);
  }
  static int src[COPY_WORDS], dst[COPY_WORDS];
  for (int k = 0; k < COPY_WORDS; k++) src[k] = k * 7;

  const struct {
    const char *name;
    int command, n;
    std::function<int()> native;
  } programs[] = {
      {"integer loop", 0, INT_LOOP_N, [] { return NativeIntLoop(INT_LOOP_N); }},
      {"memory copy", 1, COPY_ROUNDS, [] { return NativeCopy(src, dst, COPY_ROUNDS); }},
      {"calls (fib)", 2, FIB_N, [] { return NativeFib(FIB_N); }},
      {"float math", 3, FLOAT_N, [] { return NativeFloat(FLOAT_N); }},
  };
  double sumIC = 0, sumCN = 0;
  for (const auto &p : programs) {
    intptr_t rc, ri, rn;
    double tc = Seconds([&] { return VM_Call(compiled, p.command, p.n); }, &rc);
    double ti = Seconds([&] { return VM_Call(interpreted, p.command, p.n); }, &ri);
    double tn = Seconds([&] { return (intptr_t)p.native(); }, &rn);
    if (rc != ri || (int32_t)rc != (int32_t)rn)
      fprintf(stderr, "bench_vm_compiler: %s results differ (%d, %d, %d)\n", p.name, (int)rc, (int)ri, (int)rn);
    printf("%-13s compiled %.3f s, interpreted %.3f s, native %.3f s: interpreted/compiled %.1f, compiled/native %.2f\n",
           p.name, tc, ti, tn, ti / tc, tc / tn);
    sumIC += ti / tc;
    sumCN += tc / tn;
  }
  printf("mean ratio interpreted/compiled: %.1f\n", sumIC / 4);
  printf("mean ratio compiled/native -O2: %.2f\n", sumCN / 4);
  return 0;
}
