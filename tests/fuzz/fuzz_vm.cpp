// fuzz_vm.cpp: fuzzes the bytecode loader, the interpreter and the x86
// compiler. Each input is used twice: as a module image, loaded through the
// same checks as a file and called with a few commands under an
// instruction budget, once compiled and once interpreted; and as the recipe
// of a well-formed program (stack-balanced statements, bounded loops, calls,
// system calls, floats) that must give the same result and data both ways.
// Errors land back here instead of in the frame loop, and the loader's
// hunk blocks are freed after every input. Owns only that bookkeeping.
#include <setjmp.h>

#include <string>
#include <vector>

#include "fuzz_module_wraps.h"
#include "../../tools/brvmasm/brvmasm.h"

// Inputs asking for bigger data segments are skipped: they only test the allocator.
#define FUZZ_MAX_SEGMENT (4 << 20)
#define FUZZ_BUDGET 20000

// An owner that answers its own numbers and calls back into the module once.
static int fuzzNesting;
static intptr_t FuzzSyscalls(intptr_t *args) {
  if (args[0] == 256) return (int32_t)((uint32_t)args[1] + (uint32_t)args[2]);
  if (args[0] == 257 && fuzzNesting < 2) {
    fuzzNesting++;
    intptr_t r = VM_Call(currentVM, (int)args[1], (int)args[2]);
    fuzzNesting--;
    return r;
  }
  FuzzComError(ERR_DROP, "Bad test system trap");
}

// ---- the well-formed programs

#define GEN_FRAME 256
#define GEN_LOCALS 16  // locals at 16 + 4k: never the return slot nor the system-call word
#define GEN_DATA 1024  // loads and stores through computed addresses stay in the data words
#define GEN_MAX_STATEMENTS 200
#define GEN_BUDGET 2000000
#define GEN_COUNTER 200  // the loops' counter: no other statement touches it

struct Recipe {
  const uint8_t *p, *end;
  int byte() { return p < end ? *p++ : 0; }
  int32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)byte() << (8 * i);
    return (int32_t)v;
  }
};

struct Generator {
  brvm::Assembler as;
  Recipe in;
  int depth = 0, labels = 0;
  int32_t fnptr = 0;

  int local(int k) { return 16 + 4 * (k % GEN_LOCALS); }
  std::string newLabel() {
    std::string l = "L" + std::to_string(labels++);
    as.jumpTarget(l);
    return l;
  }
  int32_t constant() {
    switch (in.byte() % 4) {
    case 0: return in.byte() % 8;
    case 1: return (int8_t)in.byte();
    case 2: return in.word();
    default: return FloatConstant();
    }
  }
  int32_t FloatConstant() {
    static const float kFloats[] = {0.5f, -1.0f, 3.25f, 1e9f, -0.0f, 1e-30f, 100.0f, 7.0f, 0.0f, 1e38f};
    float f = kFloats[in.byte() % 10];
    int32_t w;
    memcpy(&w, &f, 4);
    return w;
  }
  // A statement that leaves the stack as it found it.
  void balanced(int kind) {
    using namespace brvm;
    int m = local(in.byte());
    switch (kind % 4) {
    case 0: {
      int32_t c = in.byte() % 3 == 0 ? 1 : constant();
      as.op(LOCAL, m).op(LOCAL, m).op(LOAD4).op(CONST, c).op(in.byte() & 1 ? ADD : SUB).op(STORE4);
      break;
    }
    case 1: {
      static const int kStores[] = {STORE1, STORE2, STORE4};
      // Word 0 holds the procedure pointer the indirect calls use: a store
      // there would send them into the middle of code.
      as.op(CONST, 4 + in.byte() * 4 % (GEN_DATA - 4)).op(CONST, constant()).op(kStores[in.byte() % 3]);
      break;
    }
    case 2:
      as.op(LOCAL, m).op(LOCAL, local(in.byte())).op(LOAD4).op(CONST, constant()).op(ADD).op(STORE4);
      break;
    default:
      as.op(CONST, constant()).op(ARG, m);
      break;
    }
  }
  void statement() {
    using namespace brvm;
    int t = in.byte();
    switch (t % 16) {
    case 0: as.op(CONST, constant()), depth++; break;
    case 1: as.op(LOCAL, local(in.byte())).op(LOAD4), depth++; break;
    case 2: {
      static const int kLoads[] = {LOAD1, LOAD2, LOAD4};
      as.op(CONST, constant()).op(CONST, GEN_DATA - 1).op(BAND).op(kLoads[in.byte() % 3]);
      depth++;
      break;
    }
    case 3:
      if (depth >= 2) {
        static const int kBinary[] = {ADD, SUB, MULI, MULU, BAND, BOR, BXOR, LSH, RSHI, RSHU, DIVI, DIVU, MODI, MODU};
        as.op(kBinary[in.byte() % 14]), depth--;
      }
      break;
    case 4:
      if (depth >= 1) {
        // No NEGF here: on a signalling NaN the x87 load quiets it, the interpreter only flips the sign.
        static const int kUnary[] = {NEGI, BCOM, SEX8, SEX16, CVIF, CVFI};
        as.op(kUnary[in.byte() % 6]);
      }
      break;
    case 5:
      if (depth >= 1) {
        // A constant operand: the combined forms.
        static const int kWithConst[] = {ADD, SUB, MULI, BAND, BOR, BXOR, LSH, RSHI, RSHU};
        as.op(CONST, in.byte() & 1 ? in.byte() % 40 : constant()).op(kWithConst[in.byte() % 9]);
      }
      break;
    case 6:
      if (depth >= 1) as.op(ARG, local(in.byte())), depth--;
      break;
    case 7: balanced(in.byte()); break;
    case 8:
      if (depth >= 2) {
        // A forward branch over a balanced statement.
        static const int kBranch[] = {EQ, NE, LTI, LEI, GTI, GEI, LTU, LEU, GTU, GEU, EQF, NEF, LTF, LEF, GTF, GEF};
        int op = kBranch[in.byte() % 16];
        std::string skip = newLabel();
        // Keeps a NaN away from the fused compare with 0.0, which answers as integers do.
        if (op == EQF || op == NEF) as.op(UNDEF);
        as.opLabel(op, skip);
        depth -= 2;
        balanced(in.byte());
        as.label(skip);
      }
      break;
    case 9: {
      // A loop of at most 8 rounds over a balanced statement.
      const int c = GEN_COUNTER;
      std::string top = newLabel();
      as.op(LOCAL, c).op(CONST, 0).op(STORE4);
      as.label(top);
      balanced(in.byte());
      if (in.byte() & 1) {
        // w[c + d] += w[c + e], through the counter (the data words only)
        const int32_t base = 64 + 4 * (in.byte() % 64), d = 4 * (in.byte() % 4), e = 4 * (in.byte() % 4);
        auto word = [&](int32_t ofs) { as.op(LOCAL, c).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, base + ofs).op(ADD); };
        word(d);
        word(d);
        as.op(LOAD4);
        word(e);
        as.op(LOAD4).op(ADD).op(STORE4);
      }
      as.op(LOCAL, c).op(LOCAL, c).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
      as.op(LOCAL, c).op(LOAD4).op(CONST, 1 + in.byte() % 8).opLabel(LTI, top);
      // The counter's word as memory holds it after the loop, read through a pointer, into w[3].
      as.op(CONST, 8).op(LOCAL, c).op(STORE4);
      as.op(CONST, 12).op(CONST, 8).op(LOAD4).op(LOAD4).op(STORE4);
      as.op(CONST, 8).op(CONST, 0).op(STORE4);
      break;
    }
    case 10:
      as.op(CONST, constant()).op(ARG, 8).op(CONST, constant()).op(ARG, 12);
      as.syscall(in.byte() & 1 ? 256 : TRAP_SQRT);
      depth++;
      break;
    case 11:
      if (depth >= 1) {
        as.op(ARG, 8);
        // direct calls of small procedures (which the compiler may build into
        // the caller), or the pointer
        static const char *const kCallees[] = {"square", "tri", "probe"};
        const int pick = in.byte();
        if (pick & 1) as.call(kCallees[(pick >> 1) % 3]);
        else as.op(CONST, fnptr).op(LOAD4).op(CALL);
      }
      break;
    case 12:
      if (depth >= 1) as.op(POP), depth--;
      break;
    case 13: as.op(PUSH), depth++; break;
    case 14:
      if (depth >= 1) {
        // Float arithmetic with a number on top: two different NaNs never meet
        // (which one survives is the unit's choice, x87 and SSE differ).
        static const int kFloatOps[] = {ADDF, SUBF, MULF, DIVF};
        as.op(CONST, FloatConstant());
        if (in.byte() & 1) as.op(NEGF);
        as.op(kFloatOps[in.byte() % 4]);
      }
      break;
    default:
      if (depth >= 1) {
        // The fused compare with 0.0, on a value that is no NaN.
        std::string skip = newLabel();
        as.op(CONST, 0x7fffff).op(BAND).op(CONST, 0).opLabel(in.byte() & 1 ? EQF : NEF, skip);
        depth--;
        balanced(in.byte());
        as.label(skip);
      } else {
        as.op(BREAK);
      }
      break;
    }
  }

  std::vector<uint8_t> build(const uint8_t *data, size_t size) {
    using namespace brvm;
    in = Recipe{data, data + size};
    as.ver2 = in.byte() & 1;
    fnptr = as.wordLabel("square");
    for (int i = 1; i < GEN_DATA / 4; i++) as.word((int32_t)(i * 0x01010101u));
    as.proc("vmMain", GEN_FRAME);
    as.versionCheck();
    for (int k = 0; k < GEN_LOCALS; k++) as.op(LOCAL, local(k)).op(LOCAL, GEN_FRAME + 12 + 4 * (k % 3)).op(LOAD4).op(STORE4);
    for (int n = 0; n < GEN_MAX_STATEMENTS && in.p < in.end; n++) statement();
    while (depth > 1) as.op(ADD), depth--;
    if (depth == 0) as.op(CONST, 0);
    as.ret(GEN_FRAME);
    as.proc("square", 16);
    as.op(LOCAL, 24).op(LOAD4).op(LOCAL, 24).op(LOAD4).op(MULI).op(CONST, 1).op(ADD);
    as.ret(16);
    // tri(a): m = a & 7 in a local; m == 0 ? 1 : a + 3 * tri(m - 1) (recursion, at most 8 deep)
    as.proc("tri", 24);
    as.op(LOCAL, 16).op(LOCAL, 32).op(LOAD4).op(CONST, 7).op(BAND).op(STORE4);
    as.op(LOCAL, 16).op(LOAD4).op(CONST, 0).opLabel(NE, "tri.more");
    as.op(CONST, 1);
    as.ret(24);
    as.label("tri.more");
    as.op(LOCAL, 32).op(LOAD4);
    as.op(LOCAL, 16).op(LOAD4).op(CONST, 1).op(SUB).op(ARG, 8);
    as.call("tri");
    as.op(CONST, 3).op(MULI).op(ADD);
    as.ret(24);
    // probe(a): l = a ^ 0x55 into a data word and a local; r = 256(l, a);
    // a < 0 ? r - l : r + l, the second way out through a jump
    as.proc("probe", 32);
    as.op(LOCAL, 16).op(LOCAL, 40).op(LOAD4).op(CONST, 0x55).op(BXOR).op(STORE4);
    as.op(LOCAL, 40).op(LOAD4).op(CONST, 15).op(BAND).op(CONST, 2).op(LSH).op(CONST, 64).op(ADD);
    as.op(LOCAL, 16).op(LOAD4).op(STORE4);
    as.op(LOCAL, 16).op(LOAD4).op(ARG, 8).op(LOCAL, 40).op(LOAD4).op(ARG, 12);
    as.syscall(256);
    as.op(LOCAL, 24).op(LOCAL, 40).op(LOAD4).op(STORE4);
    as.op(LOCAL, 24).op(LOAD4).op(CONST, 0).opLabel(GEI, "probe.up");
    as.op(LOCAL, 16).op(LOAD4).op(SUB);
    as.label("probe.out");
    as.ret(32);
    as.label("probe.up");
    as.op(LOCAL, 16).op(LOAD4).op(ADD);
    as.opLabel(CONST, "probe.out").op(JUMP);
    return as.build();
  }
};

// Runs a generated program compiled and interpreted: a drop on one side
// only, or different results or data, is a finding.
static void CompareBothWays(const uint8_t *data, size_t size) {
  Generator gen;
  std::vector<uint8_t> image = gen.build(data, size);
  static vm_t *volatile vms[2];
  static volatile intptr_t results[2];
  static volatile bool dropped[2];
  // Every generated program ends (its loops run at most 8 rounds): half of
  // them run without a budget, as modules do, half with one.
  vm_instructionBudget = size && (data[size - 1] & 1) ? 0 : GEN_BUDGET;
  for (int way = 0; way < 2; way++) {
    vms[way] = nullptr;
    dropped[way] = false;
    results[way] = 0;
    vm_forceInterpreter = way;
    if (setjmp(fuzzJump) == 0) vms[way] = VM_CreateFromImage(way ? "ui" : "cgame", image.data(), (int)image.size(), FuzzSyscalls);
    vm_forceInterpreter = 0;
    if (!vms[way]) abort();  // a well-formed program must load both ways
    if ((way == 0) != (vms[way]->compiled != 0)) abort();
    fuzzNesting = 0;
    if (setjmp(fuzzJump) == 0) results[way] = VM_Call(vms[way], 0, 5, -3, 1000);
    else dropped[way] = true;
  }
  if (dropped[0] != dropped[1]) abort();
  if (!dropped[0] && results[0] != results[1]) abort();
  if (!dropped[0] && memcmp(vms[0]->dataBase, vms[1]->dataBase, GEN_DATA)) abort();
  VM_Clear();
  FreeBlocks();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    started = true;
    Br_ftol = brftolsse;
    Br_VMftol = brvmftolsse;
    // The compiler's buffers come from the zone.
    Com_InitSmallZoneMemory();
    const int zoneSize = MIN_ZONE_MEGS * 1024 * 1024;
    mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
    Z_ClearZone(mainzone, zoneSize);
  }
  CompareBothWays(data, size);
  vmHeader_t h;
  if (VM_ValidateHeader(data, (int)size, &h) == VMH_OK &&
      (int64_t)h.dataLength + h.litLength + h.bssLength > FUZZ_MAX_SEGMENT)
    return 0;
  for (int way = 0; way < 2; way++) {

  vm_instructionBudget = FUZZ_BUDGET;
  static vm_t *volatile vm;
  static volatile int call;
  vm = nullptr;
  call = 0;
  int command;
  fuzzNesting = 0;
  vm_forceInterpreter = way;
  if (setjmp(fuzzJump) == 0) vm = VM_CreateFromImage("cgame", data, (int)size, FuzzSyscalls);
  vm_forceInterpreter = 0;
  // Each command runs on whatever the previous ones left in the segment.
  while (vm && vm->name[0] && call < 3) {
    command = call;
    call = command + 1;
    if (setjmp(fuzzJump) == 0) VM_Call(vm, command, 1, 2, 3);
  }
  VM_Clear();
  FreeBlocks();
  }
  return 0;
}
