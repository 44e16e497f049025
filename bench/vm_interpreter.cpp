// vm_interpreter.cpp: how fast the bytecode interpreter runs a module's
// code: a recursive fib(n) assembled with the test assembler, against the
// same function compiled natively. Prints both times, the ratio and the
// interpreter's instructions per second. A program, not a test: the numbers
// depend on the machine.
#include "brcommon.h"

#include <chrono>
#include <vector>

#include "../tools/brvmasm/brvmasm.h"

namespace {

const int FIB_N = 27;
const int FRAME = 64;

intptr_t NoSyscalls(intptr_t *args) { Com_Error(ERR_DROP, "no system calls in this benchmark"); }

void BringUpMemory(void) {
  Com_InitSmallZoneMemory();
  const int size = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)size, 1);
  Z_ClearZone(mainzone, size);
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  com_dedicated = Cvar_Get("dedicated", "1", 0);
  Cvar_Set("com_hunkMegs", "8");
  Com_InitHunkMemory();
  Br_ftol = brftolsse;
}

std::vector<uint8_t> FibModule(void) {
  using namespace brvm;
  Assembler as;
  as.proc("vmMain", FRAME);
  as.loadEntryArg(FRAME, 0);
  as.arg(0);
  as.call("fib");
  as.ret(FRAME);
  AddFibProcedure(as);
  return as.build();
}

__attribute__((noinline)) int NativeFib(int n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

// Instructions the interpreter runs for fib(n): 8 in a leaf call, 21 in an
// inner one, 7 in vmMain. The call tree is full: leaves = inner calls + 1.
double InstructionsFor(int n) {
  std::vector<double> calls(n + 1);
  for (int i = 0; i <= n; i++) calls[i] = i < 2 ? 1 : 1 + calls[i - 1] + calls[i - 2];
  double leaves = (calls[n] + 1) / 2, inner = calls[n] - leaves;
  return leaves * 8 + inner * 21 + 7;
}

} // namespace

int main(void) {
  BringUpMemory();
  std::vector<uint8_t> image = FibModule();
  if (setjmp(abortframe)) {
    fprintf(stderr, "bench_vm_interpreter: the module failed\n");
    return 1;
  }
  vm_forceInterpreter = 1;  // this one measures the interpreter; vm_compiler.cpp the compiled code
  vm_t *vm = VM_CreateFromImage("bench", image.data(), (int)image.size(), NoSyscalls);
  vm_forceInterpreter = 0;

  auto t0 = std::chrono::steady_clock::now();
  intptr_t interpreted = VM_Call(vm, 0, FIB_N);
  auto t1 = std::chrono::steady_clock::now();
  int native = NativeFib(FIB_N);
  auto t2 = std::chrono::steady_clock::now();
  if (interpreted != native) {
    fprintf(stderr, "bench_vm_interpreter: results differ (%d, %d)\n", (int)interpreted, native);
    return 1;
  }
  double ti = std::chrono::duration<double>(t1 - t0).count(), tn = std::chrono::duration<double>(t2 - t1).count();
  printf("fib(%d) = %d\n", FIB_N, native);
  printf("interpreted: %.3f s, %.1f M instructions/s\n", ti, InstructionsFor(FIB_N) / ti / 1e6);
  printf("native:      %.3f s\n", tn);
  printf("ratio interpreted/native: %.1f\n", tn > 0 ? ti / tn : 0.0);
  return 0;
}
