// vm_workloads.h: the module workloads the two module benchmarks share
// (bench_vm_compiler, bench_vm_interpreter): one bytecode module assembled
// with the test assembler, the same programs written natively, and the
// timing rule (every timed sample runs at least 0.2 s, the median of five
// samples counts). Header only; owns the native twins' arrays.
// The programs are shaped as a game module spends its time: integer loops,
// a word-copy loop, calls and recursion, float vector math, and a game
// frame (vector math, comparisons, small structure copies, a few system
// calls and block copies).
#pragma once

#include "brcommon.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <vector>

#include "../tools/brvmasm/brvmasm.h"

namespace vmbench {

// ---- limits of the workloads
const int FRAME = 128;
const double MIN_SAMPLE_SECONDS = 0.2; // every timed sample runs at least this long
const int SAMPLES = 5;                 // the median of these counts

const int INT_LOOP_N = 1000000;
const int COPY_WORDS = 4096, COPY_ROUNDS = 20;
const int FIB_N = 24;
const int VEC_COUNT = 256, VEC_ROUNDS = 50;
const int ENT_COUNT = 64, FRAME_ROUNDS = 50;
const int COPY_SRC = 0x10000, COPY_DST = 0x20000, VEC_BASE = 0x30000, ENT_BASE = 0x38000;
const int OWNER_CALL = 256; // the owner's system call the frame makes once per round

enum Command { CMD_INTLOOP, CMD_COPY, CMD_FIB, CMD_VECMATH, CMD_FRAME, CMD_INIT };

inline int32_t Bits(float f) {
  int32_t w;
  memcpy(&w, &f, 4);
  return w;
}

const float VEC_DT = 1.0f / 1024, ENT_DT = 0.05f, ENT_GRAVITY = 0.4f;

// The owner's dispatcher: the version check and one cheap call, as a game's
// "milliseconds" query would be.
inline intptr_t BenchSyscalls(intptr_t *args) {
  if (args[0] == OWNER_CALL) return args[1] + 1;
  Com_Error(ERR_DROP, "bench: unknown system call %d", (int)args[0]);
}

inline void BringUpMemory(void) {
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

// vmMain(command, n): see Command.
inline std::vector<uint8_t> BenchModule(void) {
  using namespace brvm;
  Assembler as;
  int32_t table = as.wordLabel("intloop");
  as.wordLabel("copy");
  as.wordLabel("fibcase");
  as.wordLabel("vecmath");
  as.wordLabel("frame");
  as.wordLabel("init");
  as.bss(ENT_BASE + ENT_COUNT * 32);
  as.stackBytes = 0x10000;
  as.proc("vmMain", FRAME);
  as.loadCommand(FRAME);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  const int n = FRAME + 12, i = 16, s = 20, j = 24, b = 28, acc = 32, r = 36, e = 40, t = 44;
  const int tmp = 64; // a 32-byte structure: pos[3], vel[3], health, flags

  as.label("init");
  as.versionCheck();
  as.op(CONST, 0);
  as.ret(FRAME);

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

  // for n rounds: acc = 0; for each vector pair: p += v * dt; acc += dot(p, v); answers (int)acc
  auto field = [&](int k) { as.op(LOCAL, b).op(LOAD4).op(CONST, 4 * k).op(ADD); };
  as.label("vecmath");
  as.op(LOCAL, r).op(CONST, 0).op(STORE4);
  as.label("vr");
  as.jumpTarget("vr");
  as.op(LOCAL, acc).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("vi");
  as.jumpTarget("vi");
  as.op(LOCAL, b).op(LOCAL, i).op(LOAD4).op(CONST, 24).op(MULI).op(CONST, VEC_BASE).op(ADD).op(STORE4);
  for (int k = 0; k < 3; k++) {
    field(k);
    field(k);
    as.op(LOAD4);
    field(3 + k);
    as.op(LOAD4).op(CONST, Bits(VEC_DT)).op(MULF).op(ADDF).op(STORE4);
  }
  as.op(LOCAL, acc).op(LOCAL, acc).op(LOAD4);
  for (int k = 0; k < 3; k++) {
    field(k);
    as.op(LOAD4);
    field(3 + k);
    as.op(LOAD4).op(MULF);
    if (k) as.op(ADDF);
  }
  as.op(ADDF).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOAD4).op(CONST, VEC_COUNT).opLabel(LTI, "vi");
  as.op(LOCAL, r).op(LOCAL, r).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, r).op(LOAD4).op(LOCAL, n).op(LOAD4).opLabel(LTI, "vr");
  as.op(LOCAL, acc).op(LOAD4).op(CVFI);
  as.ret(FRAME);

  // A game frame, n times: one owner call, then for each entity: copy it out
  // (block copy), move it, bounce it (float comparison), age it (integer
  // comparison), every 16th entity a speed through TRAP_SQRT, copy it back.
  auto local = [&](int ofs) { as.op(LOCAL, ofs).op(LOAD4); };
  as.label("frame");
  as.op(LOCAL, acc).op(CONST, 0).op(STORE4);
  as.op(LOCAL, r).op(CONST, 0).op(STORE4);
  as.label("fr");
  as.jumpTarget("fr");
  local(r);
  as.arg(0);
  as.op(LOCAL, t);
  as.syscall(OWNER_CALL);
  as.op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("fi");
  as.jumpTarget("fi");
  as.op(LOCAL, e);
  local(i);
  as.op(CONST, 5).op(LSH).op(CONST, ENT_BASE).op(ADD).op(STORE4);
  as.op(LOCAL, tmp);
  local(e);
  as.op(BLOCK_COPY, 32);
  for (int k = 0; k < 3; k++) {
    as.op(LOCAL, tmp + 4 * k);
    local(tmp + 4 * k);
    local(tmp + 12 + 4 * k);
    as.op(CONST, Bits(ENT_DT)).op(MULF).op(ADDF).op(STORE4);
  }
  as.op(LOCAL, tmp + 20);
  local(tmp + 20);
  as.op(CONST, Bits(ENT_GRAVITY)).op(SUBF).op(STORE4);
  local(tmp + 8);
  as.op(CONST, 0).opLabel(GEF, "f.nobounce");
  as.op(LOCAL, tmp + 20);
  local(tmp + 20);
  as.op(NEGF).op(STORE4);
  as.op(LOCAL, tmp + 28);
  local(tmp + 28);
  as.op(CONST, 1).op(ADD).op(STORE4);
  as.label("f.nobounce");
  as.op(LOCAL, tmp + 24);
  local(tmp + 24);
  as.op(CONST, 1).op(SUB).op(STORE4);
  local(tmp + 24);
  as.op(CONST, 0).opLabel(GEI, "f.alive");
  as.op(LOCAL, tmp + 24).op(CONST, 100).op(STORE4);
  as.label("f.alive");
  local(i);
  as.op(CONST, 15).op(BAND).op(CONST, 0).opLabel(NE, "f.nospeed");
  as.op(LOCAL, acc);
  local(acc);
  for (int k = 0; k < 3; k++) {
    local(tmp + 12 + 4 * k);
    local(tmp + 12 + 4 * k);
    as.op(MULF);
    if (k) as.op(ADDF);
  }
  as.arg(0);
  as.syscall(TRAP_SQRT);
  as.op(ADDF).op(STORE4);
  as.label("f.nospeed");
  local(e);
  as.op(LOCAL, tmp);
  as.op(BLOCK_COPY, 32);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  local(i);
  as.op(CONST, ENT_COUNT).opLabel(LTI, "fi");
  as.op(LOCAL, r).op(LOCAL, r).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  local(r);
  local(n);
  as.opLabel(LTI, "fr");
  local(acc);
  as.op(CVFI);
  as.ret(FRAME);

  brvm::AddFibProcedure(as);
  return as.build();
}

// ---- the same programs, natively
struct Entity {
  float pos[3], vel[3];
  int32_t health, flags;
};
static_assert(sizeof(Entity) == 32, "the module's entity is 32 bytes");

inline int32_t copySrc[COPY_WORDS], copyDst[COPY_WORDS];
inline float vecs[VEC_COUNT][6];
inline Entity ents[ENT_COUNT];

// The state the vector and frame programs start from, natively and in a segment.
inline void InitialVectors(float out[VEC_COUNT][6]) {
  for (int k = 0; k < VEC_COUNT; k++)
    for (int c = 0; c < 6; c++) out[k][c] = c < 3 ? (float)((k * 7 + c * 3) % 10) : (float)((k + c) % 9 - 4) * 0.25f;
}

inline void InitialEntities(Entity out[ENT_COUNT]) {
  for (int k = 0; k < ENT_COUNT; k++) {
    Entity &en = out[k];
    for (int c = 0; c < 3; c++) {
      en.pos[c] = (float)((k * 13 + c * 5) % 200);
      en.vel[c] = (float)((k * 3 + c * 7) % 40 - 20);
    }
    en.health = k % 100;
    en.flags = 0;
  }
}

// Puts the state a command starts from into a module's segment: the copy's
// source once, the vectors and entities before every run (they move).
inline void ResetSegment(vm_t *vm, int command) {
  if (command == CMD_COPY) {
    for (int k = 0; k < COPY_WORDS; k++) {
      int32_t v = k * 7;
      memcpy(vm->dataBase + COPY_SRC + 4 * k, &v, 4);
    }
  } else if (command == CMD_VECMATH) {
    float v[VEC_COUNT][6];
    InitialVectors(v);
    memcpy(vm->dataBase + VEC_BASE, v, sizeof(v));
  } else if (command == CMD_FRAME) {
    Entity en[ENT_COUNT];
    InitialEntities(en);
    memcpy(vm->dataBase + ENT_BASE, en, sizeof(en));
  }
}

inline void ResetNative(int command) {
  if (command == CMD_COPY) {
    for (int k = 0; k < COPY_WORDS; k++) copySrc[k] = k * 7;
  } else if (command == CMD_VECMATH) {
    InitialVectors(vecs);
  } else if (command == CMD_FRAME) {
    InitialEntities(ents);
  }
}

__attribute__((noinline)) inline int NativeIntLoop(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) s = (int)(((unsigned)s ^ (unsigned)i) * 3u + (unsigned)(i >> 2));
  return s;
}

__attribute__((noinline)) inline int NativeCopy(int n) {
  for (int j = 0; j < n; j++) {
    for (int i = 0; i < COPY_WORDS; i++) copyDst[i] = copySrc[i] + j;
    __asm__ volatile("" ::: "memory"); // one copy per round, as the module makes
  }
  return copyDst[7];
}

__attribute__((noinline)) inline int NativeFib(int n) { return n < 2 ? n : NativeFib(n - 1) + NativeFib(n - 2); }

__attribute__((noinline)) inline int NativeVecMath(int n) {
  float acc = 0;
  for (int r = 0; r < n; r++) {
    acc = 0;
    for (int i = 0; i < VEC_COUNT; i++) {
      float *p = vecs[i];
      for (int k = 0; k < 3; k++) p[k] = p[k] + p[3 + k] * VEC_DT;
      acc = acc + (p[0] * p[3] + p[1] * p[4] + p[2] * p[5]);
    }
  }
  return (int)acc;
}

// The module's system calls, natively: calls the compiler cannot see through.
__attribute__((noinline)) inline float NativeSqrt(float x) { return sqrtf(x); }
__attribute__((noinline)) inline int NativeOwnerCall(int x) { return x + 1; }

__attribute__((noinline)) inline int NativeFrame(int n) {
  float acc = 0;
  volatile int32_t t;
  for (int r = 0; r < n; r++) {
    t = NativeOwnerCall(r);
    for (int i = 0; i < ENT_COUNT; i++) {
      Entity tmp;
      memcpy(&tmp, &ents[i], sizeof(tmp));
      for (int k = 0; k < 3; k++) tmp.pos[k] = tmp.pos[k] + tmp.vel[k] * ENT_DT;
      tmp.vel[2] = tmp.vel[2] - ENT_GRAVITY;
      if (!(tmp.pos[2] >= 0.0f)) {
        tmp.vel[2] = -tmp.vel[2];
        tmp.flags = tmp.flags + 1;
      }
      tmp.health = tmp.health - 1;
      if (!(tmp.health >= 0)) tmp.health = 100;
      if ((i & 15) == 0)
        acc = acc + NativeSqrt(tmp.vel[0] * tmp.vel[0] + tmp.vel[1] * tmp.vel[1] + tmp.vel[2] * tmp.vel[2]);
      memcpy(&ents[i], &tmp, sizeof(tmp));
      __asm__ volatile("" ::: "memory"); // the block copies stay copies
    }
  }
  (void)t;
  return (int)acc;
}

struct Workload {
  const char *name;
  Command command;
  int n;
  std::function<int()> native;
};

inline const std::vector<Workload> &Workloads(void) {
  static const std::vector<Workload> all = {
      {"integer loop", CMD_INTLOOP, INT_LOOP_N, [] { return NativeIntLoop(INT_LOOP_N); }},
      {"word copy", CMD_COPY, COPY_ROUNDS, [] { return NativeCopy(COPY_ROUNDS); }},
      {"calls (fib)", CMD_FIB, FIB_N, [] { return NativeFib(FIB_N); }},
      {"float vectors", CMD_VECMATH, VEC_ROUNDS, [] { return NativeVecMath(VEC_ROUNDS); }},
      {"game frame", CMD_FRAME, FRAME_ROUNDS, [] { return NativeFrame(FRAME_ROUNDS); }},
  };
  return all;
}

// One way of running a workload: `run` answers its result, `reset` puts
// back the state a run starts from.
struct TimedPath {
  std::function<int()> run;
  std::function<void()> reset;
};

// Runs per batch so that one batch of `p` takes MIN_SAMPLE_SECONDS; *result
// is the first run's answer.
inline long CalibrateRuns(const TimedPath &p, int *result) {
  using clock = std::chrono::steady_clock;
  p.reset();
  *result = p.run();
  long reps = 1;
  for (;;) {
    auto t0 = clock::now();
    for (long k = 0; k < reps; k++) {
      p.reset();
      p.run();
    }
    double took = std::chrono::duration<double>(clock::now() - t0).count();
    if (took >= MIN_SAMPLE_SECONDS) return reps;
    reps = took > 0.01 ? (long)(reps * MIN_SAMPLE_SECONDS * 1.2 / took) + 1 : reps * 8;
  }
}

// Seconds per run of each path: the median of SAMPLES batches. The paths
// take their batches in turn (a, b, c, a, b, c, ...), so that a shared
// machine's load, which drifts over seconds, weighs on all of them alike
// and their ratios hold.
inline std::vector<double> TimeInterleaved(const std::vector<TimedPath> &paths, std::vector<int> *results) {
  using clock = std::chrono::steady_clock;
  std::vector<long> reps(paths.size());
  results->assign(paths.size(), 0);
  for (size_t k = 0; k < paths.size(); k++) reps[k] = CalibrateRuns(paths[k], &(*results)[k]);
  std::vector<std::vector<double>> samples(paths.size());
  for (int s = 0; s < SAMPLES; s++) {
    for (size_t k = 0; k < paths.size(); k++) {
      auto t0 = clock::now();
      for (long r = 0; r < reps[k]; r++) {
        paths[k].reset();
        paths[k].run();
      }
      samples[k].push_back(std::chrono::duration<double>(clock::now() - t0).count() / (double)reps[k]);
    }
  }
  std::vector<double> medians;
  for (std::vector<double> &v : samples) {
    std::sort(v.begin(), v.end());
    medians.push_back(v[SAMPLES / 2]);
  }
  return medians;
}

inline double GeometricMean(const std::vector<double> &v) {
  double logSum = 0;
  for (double x : v) logSum += std::log(x);
  return v.empty() ? 0 : std::exp(logSum / (double)v.size());
}

// Creates the module (compiled, or interpreted when `interpreted`) and runs its version check.
inline vm_t *CreateBenchModule(const char *name, const std::vector<uint8_t> &image, bool interpreted) {
  vm_forceInterpreter = interpreted ? 1 : 0;
  vm_t *vm = VM_CreateFromImage(name, image.data(), (int)image.size(), BenchSyscalls);
  vm_forceInterpreter = 0;
  if (!vm) return nullptr;
  VM_Call(vm, CMD_INIT);
  return vm;
}

} // namespace vmbench
