// vm_interpreter.cpp (bench_vm_interpreter): how fast the bytecode
// interpreter runs a module's code: the call-heavy workload (recursive fib)
// and the game-frame workload of vm_workloads.h, against the same functions
// compiled natively. Every timed sample lasts at least 0.2 s, the two take
// their samples in turn, and the median of five counts. Prints both times and the ratio per workload, and the
// interpreter's instructions per second on fib. A program, not a test: the
// numbers depend on the machine.
#include "vm_workloads.h"

using namespace vmbench;

namespace {

// Instructions the interpreter runs for fib(n): 8 in a leaf call, 21 in an
// inner one, 5 in vmMain's case (plus its 10-instruction dispatch). The
// call tree is full: leaves = inner calls + 1.
double InstructionsFor(int n) {
  std::vector<double> calls(n + 1);
  for (int i = 0; i <= n; i++) calls[i] = i < 2 ? 1 : 1 + calls[i - 1] + calls[i - 2];
  double leaves = (calls[n] + 1) / 2, inner = calls[n] - leaves;
  return leaves * 8 + inner * 21 + 15;
}

} // namespace

int main(void) {
  BringUpMemory();
  std::vector<uint8_t> image = BenchModule();
  if (setjmp(abortframe)) {
    fprintf(stderr, "bench_vm_interpreter: the module failed\n");
    return 1;
  }
  // this one measures the interpreter; vm_compiler.cpp the compiled code
  vm_t *vm = CreateBenchModule("bench", image, true);
  if (!vm || vm->compiled) {
    fprintf(stderr, "bench_vm_interpreter: the module is not interpreted\n");
    return 1;
  }
  std::vector<double> ratios;
  for (const Workload &w : Workloads()) {
    if (w.command != CMD_FIB && w.command != CMD_FRAME) continue;
    std::vector<int> results;
    std::vector<double> t = TimeInterleaved({{[&] { return (int)VM_Call(vm, w.command, w.n); },
                                              [&] { ResetSegment(vm, w.command); }},
                                             {w.native, [&] { ResetNative(w.command); }}},
                                            &results);
    const double ti = t[0], tn = t[1];
    const int ri = results[0], rn = results[1];
    if (ri != rn) {
      fprintf(stderr, "bench_vm_interpreter: %s results differ (%d, %d)\n", w.name, ri, rn);
      return 1;
    }
    printf("%-14s interpreted %9.3f ms, native %8.3f ms: interpreted/native %5.1f", w.name, ti * 1e3, tn * 1e3,
           ti / tn);
    if (w.command == CMD_FIB) printf(" (%.1f M instructions/s)", InstructionsFor(w.n) / ti / 1e6);
    printf("\n");
    fflush(stdout);
    ratios.push_back(ti / tn);
  }
  printf("(times per run, median of %d samples of at least %.1f s each)\n", SAMPLES, MIN_SAMPLE_SECONDS);
  printf("geometric mean interpreted/native: %.1f\n", GeometricMean(ratios));
  return 0;
}
