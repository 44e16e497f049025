// vm_compiler.cpp (bench_vm_compiler): how fast compiled module code runs.
// The workloads of vm_workloads.h run compiled, interpreted and as the same
// functions built natively at -O2; every timed sample lasts at least 0.2 s,
// the three take their samples in turn, and the median of five counts. Prints per workload the times and the
// ratios interpreted/compiled and compiled/native, then their geometric
// means. A program, not a test: the numbers depend on the machine.
#include "vm_workloads.h"

using namespace vmbench;

int main(void) {
  BringUpMemory();
  std::vector<uint8_t> image = BenchModule();
  if (setjmp(abortframe)) {
    fprintf(stderr, "bench_vm_compiler: a module failed\n");
    return 1;
  }
  vm_t *compiled = CreateBenchModule("cgame", image, false);
  vm_t *interpreted = CreateBenchModule("ui", image, true);
  if (!compiled || !interpreted || !compiled->compiled || interpreted->compiled) {
    fprintf(stderr, "bench_vm_compiler: the module did not compile\n");
    return 1;
  }
  std::vector<double> ic, cn;
  for (const Workload &w : Workloads()) {
    // The copy's source is set once; the others start again each run.
    ResetSegment(compiled, CMD_COPY);
    ResetSegment(interpreted, CMD_COPY);
    ResetNative(CMD_COPY);
    const int again = w.command == CMD_COPY ? -1 : w.command;
    std::vector<int> results;
    std::vector<double> t = TimeInterleaved(
        {{[&] { return (int)VM_Call(compiled, w.command, w.n); }, [&] { ResetSegment(compiled, again); }},
         {[&] { return (int)VM_Call(interpreted, w.command, w.n); }, [&] { ResetSegment(interpreted, again); }},
         {w.native, [&] { ResetNative(again); }}},
        &results);
    const double tc = t[0], ti = t[1], tn = t[2];
    const int rc = results[0], ri = results[1], rn = results[2];
    if (rc != ri || rc != rn)
      fprintf(stderr, "bench_vm_compiler: %s results differ (%d, %d, %d)\n", w.name, rc, ri, rn);
    printf("%-14s compiled %9.3f ms, interpreted %9.3f ms, native %8.3f ms: interpreted/compiled %5.1f, "
           "compiled/native %5.2f\n",
           w.name, tc * 1e3, ti * 1e3, tn * 1e3, ti / tc, tc / tn);
    fflush(stdout);
    ic.push_back(ti / tc);
    cn.push_back(tc / tn);
  }
  printf("(times per run, median of %d samples of at least %.1f s each)\n", SAMPLES, MIN_SAMPLE_SECONDS);
  printf("geometric mean interpreted/compiled: %.1f\n", GeometricMean(ic));
  printf("geometric mean compiled/native -O2: %.2f\n", GeometricMean(cn));
  return 0;
}
