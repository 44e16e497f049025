// test_generated_programs.cpp: random typed programs (integer and float
// expressions, loads and stores into a scratch area, in-place increments,
// conditionals, bounded loops, switch tables, direct and computed helper
// calls with arguments, and system calls)
// assembled with and without a jump-target table, run compiled and
// interpreted: results, data and the owner's view of each system call must
// agree. The programs keep the conventions both paths rely on: no division
// by zero or of the most negative value by -1, aligned wide accesses, no NaN
// compared with a constant zero.
#include "vm_fixture.h"

#include <random>

using namespace vmtest;
using namespace brvm;

namespace {

constexpr int kMainFrame = 128;   // vmMain: outgoing arguments at 8.., locals at 32..
constexpr int kLocals = 12;       // int locals at 32 + 4k; the last one counts loops
constexpr int kScratch = 0x100;   // a 256-byte scratch area in the data words
constexpr int kHelperFrame = 24;  // helpers: two arguments, one local at 8 (their outgoing area is unused)

class Generator {
 public:
  // walks: also loops that index the scratch area with their counter (off
  // by default, so the other programs stay as they were)
  Generator(uint32_t seed, Assembler &as, bool walks = false) : rng_(seed), as_(as), walks_(walks) {}

  void Program() {
    for (int i = 0; i < (kScratch + 256) / 4; i++) as_.word((int32_t)rng_());
    as_.proc("vmMain", kMainFrame);
    as_.versionCheck();
    // locals start from the arguments and a few constants
    for (int k = 0; k < kLocals; k++) {
      as_.op(LOCAL, Local(k));
      if (k < 3) as_.loadEntryArg(kMainFrame, k);
      else as_.op(CONST, Interesting());
      as_.op(STORE4);
    }
    const int statements = 6 + (int)(rng_() % 14);
    for (int i = 0; i < statements; i++) Statement(0);
    // the result mixes every local
    as_.op(LOCAL, Local(0)).op(LOAD4);
    for (int k = 1; k < kLocals; k++) as_.op(LOCAL, Local(k)).op(LOAD4).op(CONST, k).op(LSH).op(BXOR);
    as_.ret(kMainFrame);
    Helpers();
  }

 private:
  std::mt19937 rng_;
  Assembler &as_;
  bool walks_;
  int labels_ = 0;
  int loopDepth_ = 0;

  static int Local(int k) { return 32 + 4 * k; }
  int Pick(int n) { return (int)(rng_() % (uint32_t)n); }
  std::string Label() { return "L" + std::to_string(labels_++); }

  int32_t Interesting() {
    static const int32_t values[] = {0, 1, 2, 3, 7, -1, -2, 31, 32, 33, 127, 128, -128, -129, 255, 256,
                                     0x7fff, -32768, 0x10000, INT32_MAX, INT32_MIN, 100000, -100000};
    return Pick(3) ? values[Pick((int)(sizeof values / sizeof *values))] : (int32_t)rng_();
  }

  // ---- integer expressions: each pushes exactly one value
  void Expr(int depth) {
    const int kind = depth > 3 ? Pick(4) : Pick(16);
    switch (kind) {
    case 0: as_.op(CONST, Interesting()); break;
    case 1: case 2: as_.op(LOCAL, Local(Pick(kLocals))).op(LOAD4); break;
    case 3: {  // a constant address in the scratch area, each width
      const int width = 1 << Pick(3);
      const int32_t address = kScratch + (Pick(kScratch) & ~(width - 1));
      as_.op(CONST, address).op(width == 1 ? LOAD1 : width == 2 ? LOAD2 : LOAD4);
      break;
    }
    case 4: {  // a computed address
      Expr(depth + 1);
      as_.op(CONST, 0xfc).op(BAND).op(CONST, kScratch).op(ADD).op(LOAD4);
      break;
    }
    case 5: case 6: case 7: {
      static const int ops[] = {ADD, SUB, MULI, MULU, BAND, BOR, BXOR, LSH, RSHI, RSHU};
      Expr(depth + 1);
      if (Pick(2)) as_.op(CONST, Interesting());
      else Expr(depth + 1);
      as_.op(ops[Pick(10)]);
      break;
    }
    case 8: {  // division by a divisor made positive and non-zero
      static const int ops[] = {DIVI, DIVU, MODI, MODU};
      Expr(depth + 1);
      if (Pick(2)) {
        int32_t d = Interesting();
        as_.op(CONST, d == 0 || d == -1 ? 3 : d);
      } else {
        Expr(depth + 1);
        as_.op(CONST, 0xff).op(BAND).op(CONST, 1).op(ADD);
      }
      as_.op(ops[Pick(4)]);
      // a value right after a division or product is taken from EAX
      if (Pick(2)) as_.op(Pick(2) ? NEGI : BCOM);
      break;
    }
    case 9: {
      static const int ops[] = {NEGI, BCOM, SEX8, SEX16};
      Expr(depth + 1);
      as_.op(ops[Pick(4)]);
      break;
    }
    case 10: {  // a float computation brought back to an integer
      FloatExpr(depth + 1);
      as_.op(CVFI);
      break;
    }
    case 11: {  // a helper call with two arguments
      Expr(depth + 1);
      as_.arg(0);
      Expr(depth + 1);
      as_.arg(1);
      const char *helper = Pick(2) ? "mix" : "pick";
      if (Pick(2)) {
        as_.call(helper);
      } else {  // through a pointer in the data: the helper is a listed jump target
        as_.op(CONST, as_.wordLabel(helper)).op(LOAD4).op(CALL);
      }
      break;
    }
    case 12: {  // the owner's call 256: a0 * 1000 + a1
      Expr(depth + 1);
      as_.arg(0);
      as_.op(CONST, Pick(1000));
      as_.arg(1);
      as_.syscall(256);
      break;
    }
    case 13: {  // a conditional value
      const std::string other = Label(), done = Label();
      Condition(depth + 1, other);
      Expr(depth + 1);
      as_.opLabel(CONST, done).op(JUMP);
      as_.label(other);
      Expr(depth + 1);
      as_.label(done);
      break;
    }
    case 14: {  // the entry arguments
      as_.loadEntryArg(kMainFrame, Pick(3));
      break;
    }
    default: {
      Expr(depth + 1);
      Expr(depth + 1);
      as_.op(ADD);
      break;
    }
    }
  }

  // Pushes one float; never NaN unless made from arithmetic on infinities.
  void FloatExpr(int depth) {
    const int kind = depth > 3 ? Pick(2) : Pick(6);
    switch (kind) {
    case 0: {
      static const float values[] = {0.0f, -0.0f, 0.5f, 1.0f, -1.5f, 3.25f, 1e6f, -7.0f, 2.5e-3f, 2147483648.0f};
      float f = values[Pick((int)(sizeof values / sizeof *values))];
      as_.op(CONST, F2Bits(f));
      break;
    }
    case 1:
      Expr(depth + 1);
      as_.op(CVIF);
      break;
    case 2: case 3: {
      static const int ops[] = {ADDF, SUBF, MULF, DIVF};
      FloatExpr(depth + 1);
      FloatExpr(depth + 1);
      as_.op(ops[Pick(4)]);
      break;
    }
    case 4:
      FloatExpr(depth + 1);
      as_.op(NEGF);
      break;
    default:
      Expr(depth + 1);
      as_.op(CONST, 0xff).op(BAND).op(CVIF).op(CONST, F2Bits(0.25f)).op(MULF);
      break;
    }
  }

  // Jumps to `label` when a random comparison is false.
  void Condition(int depth, const std::string &label) {
    static const int ints[] = {EQ, NE, LTI, LEI, GTI, GEI, LTU, LEU, GTU, GEU};
    static const int floats[] = {EQF, NEF, LTF, LEF, GTF, GEF};
    if (Pick(4)) {
      Expr(depth);
      if (Pick(2)) as_.op(CONST, Interesting());
      else Expr(depth);
      as_.opLabel(ints[Pick(10)], label);
    } else {
      // whole numbers as floats: never NaN, so even the fused zero test agrees
      Expr(depth);
      as_.op(CVIF);
      if (Pick(2)) as_.op(CONST, F2Bits(Pick(2) ? 0.0f : -0.0f));
      else {
        Expr(depth);
        as_.op(CVIF);
      }
      as_.opLabel(floats[Pick(6)], label);
    }
  }

  // ---- statements: each leaves the operand stack as it found it
  void Statement(int depth) {
    if (walks_ && depth < 2 && !loopDepth_ && Pick(3) == 0) {
      Walk(depth);
      return;
    }
    const int kind = depth > 2 ? Pick(4) : depth > 1 ? Pick(9) : Pick(10);
    switch (kind) {
    case 0: case 1: {  // local = expression
      as_.op(LOCAL, Local(Pick(kLocals - 1)));
      Expr(0);
      as_.op(STORE4);
      break;
    }
    case 2: {  // an in-place increment, the same local named twice
      const int x = Local(Pick(kLocals - 1));
      const int32_t c = Pick(2) ? 1 : Interesting();
      as_.op(LOCAL, x).op(LOCAL, x).op(LOAD4).op(CONST, c).op(Pick(2) ? ADD : SUB).op(STORE4);
      break;
    }
    case 3: {  // a store into the scratch area, each width
      const int width = 1 << Pick(3);
      const int32_t address = kScratch + (Pick(kScratch) & ~(width - 1));
      as_.op(CONST, address);
      Expr(0);
      as_.op(width == 1 ? STORE1 : width == 2 ? STORE2 : STORE4);
      break;
    }
    case 4: {  // an increment of a scratch word through two addresses
      const int32_t a = kScratch + (Pick(kScratch) & ~3), b = kScratch + (Pick(kScratch) & ~3);
      as_.op(CONST, a).op(CONST, b).op(LOAD4).op(CONST, Interesting()).op(ADD).op(STORE4);
      break;
    }
    case 5: case 6: {  // if (condition) { statements }
      const std::string skip = Label();
      Condition(0, skip);
      const int n = 1 + Pick(3);
      for (int i = 0; i < n; i++) Statement(depth + 1);
      as_.label(skip);
      break;
    }
    case 7: {  // a bounded loop over the last local
      if (loopDepth_) {
        Statement(depth + 1);
        break;
      }
      loopDepth_++;
      const int counter = Local(kLocals - 1);
      const std::string top = Label(), done = Label();
      as_.op(LOCAL, counter).op(CONST, Pick(9)).op(STORE4);
      as_.label(top);
      as_.op(LOCAL, counter).op(LOAD4).op(CONST, 0).opLabel(LEI, done);
      const int n = 1 + Pick(3);
      for (int i = 0; i < n; i++) Statement(depth + 1);
      as_.op(LOCAL, counter).op(LOCAL, counter).op(LOAD4).op(CONST, 1).op(SUB).op(STORE4);
      as_.opLabel(CONST, top).op(JUMP);
      as_.label(done);
      loopDepth_--;
      break;
    }
    case 9: {  // a switch through a table of four cases in the data
      std::vector<std::string> cases;
      for (int i = 0; i < 4; i++) cases.push_back(Label());
      const std::string end = Label();
      const int32_t table = as_.wordLabel(cases[0]);
      for (int i = 1; i < 4; i++) as_.wordLabel(cases[i]);
      Expr(1);
      as_.op(CONST, 3).op(BAND).op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
      for (int i = 0; i < 4; i++) {
        as_.label(cases[i]);
        const int n = Pick(3);
        for (int k = 0; k < n; k++) Statement(depth + 1);
        if (i < 3 && Pick(4)) as_.opLabel(CONST, end).op(JUMP);  // or fall through to the next case
      }
      as_.label(end);
      break;
    }
    default: {  // a block copy inside the scratch area
      const int n = 4 * (1 + Pick(8));
      const int32_t dest = kScratch + (Pick(kScratch - n) & ~3), src = kScratch + (Pick(kScratch - n) & ~3);
      as_.op(CONST, dest).op(CONST, src).op(BLOCK_COPY, n);
      break;
    }
    }
  }

  // for (i = start; i < bound; i += step) over the words at kScratch + 4 * (i + d),
  // d in -1..1, with other statements among them; the words stay below the
  // end of the scratch area (the tables after it stay as they are)
  void Walk(int depth) {
    loopDepth_++;
    const int counter = Local(kLocals - 1);
    const int32_t start = Pick(4) ? Pick(50) : -Pick(3), bound = start + 1 + Pick(9), step = 1 + Pick(2);
    auto word = [&](int d) {
      as_.op(LOCAL, counter).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, kScratch + 4 * d).op(ADD);
    };
    const std::string top = Label();
    as_.op(LOCAL, counter).op(CONST, start).op(STORE4);
    as_.label(top);
    const int n = 1 + Pick(4);
    for (int i = 0; i < n; i++) {
      const int x = Local(Pick(kLocals - 1));
      switch (Pick(4)) {
      case 0:  // x += w[i + d]
        as_.op(LOCAL, x).op(LOCAL, x).op(LOAD4);
        word(Pick(3) - 1);
        as_.op(LOAD4).op(ADD).op(STORE4);
        break;
      case 1:  // w[i + d] = expression
        word(Pick(3) - 1);
        Expr(1);
        as_.op(STORE4);
        break;
      case 2:  // w[i + d] = w[i + e] ^ x
        word(Pick(3) - 1);
        word(Pick(3) - 1);
        as_.op(LOAD4).op(LOCAL, x).op(LOAD4).op(BXOR).op(STORE4);
        break;
      default:
        Statement(depth + 1);
      }
    }
    as_.op(LOCAL, counter).op(LOCAL, counter).op(LOAD4).op(CONST, step).op(ADD).op(STORE4);
    as_.op(LOCAL, counter).op(LOAD4).op(CONST, bound).opLabel(LTI, top);
    loopDepth_--;
  }

  void Helpers() {
    // mix(a, b) = (a * 3) ^ (b >> 2), through a local
    as_.proc("mix", kHelperFrame);
    as_.op(LOCAL, 8);
    as_.loadArg(kHelperFrame, 0);
    as_.op(CONST, 3).op(MULI).op(STORE4);
    as_.op(LOCAL, 8).op(LOAD4);
    as_.loadArg(kHelperFrame, 1);
    as_.op(CONST, 2).op(RSHI).op(BXOR);
    as_.ret(kHelperFrame);
    // pick(a, b) = a < b ? b - a : a
    as_.proc("pick", kHelperFrame);
    as_.loadArg(kHelperFrame, 0);
    as_.loadArg(kHelperFrame, 1);
    as_.opLabel(GEI, "pick.a");
    as_.loadArg(kHelperFrame, 1);
    as_.loadArg(kHelperFrame, 0);
    as_.op(SUB);
    as_.ret(kHelperFrame);
    as_.label("pick.a");
    as_.loadArg(kHelperFrame, 0);
    as_.ret(kHelperFrame);
  }
};

class GeneratedPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    StartEngine();
    VM_Clear();
    Owner() = OwnerLog();
  }
  void TearDown() override {
    vm_forceInterpreter = 0;
    VM_Clear();
  }
};

struct Outcomes {
  std::vector<int32_t> results;
  std::vector<uint8_t> data;
  OwnerLog owner;
  std::string failure;
};

Outcomes RunAll(const Assembler &as, bool compiled, const std::vector<std::vector<int32_t>> &calls) {
  Outcomes run;
  // Released slots keep their hunk memory until the hunk is cleared.
  VM_Clear();
  Hunk_Clear();
  vm_forceInterpreter = compiled ? 0 : 1;
  vm_t *vm = Load(as, compiled ? "ui" : "cgame");
  vm_forceInterpreter = 0;
  if (!vm || vm->compiled != (compiled ? brtrue : brfalse)) {
    run.failure = "not loaded as asked";
    return run;
  }
  Owner() = OwnerLog();
  for (const auto &c : calls) {
    int32_t words[VM_NATIVE_ARGS + 1] = {};
    for (size_t i = 0; i < c.size(); i++) words[i] = c[i];
    intptr_t r = 0;
    Outcome o = RunGuarded([&] { r = VM_CallArgs(vm, words); });
    if (o.dropped) {
      run.failure = o.output;
      return run;
    }
    run.results.push_back((int32_t)r);
  }
  // everything below the stack room
  run.data.assign(vm->dataBase, vm->dataBase + (vm->dataMask + 1 - kDefaultStack));
  run.owner = Owner();
  VM_Clear();
  return run;
}

TEST_F(GeneratedPrograms, CompiledAndInterpretedRunsAgree) {
  std::mt19937 args(5103);
  int checked = 0;
  const uint32_t programs = 150;
  for (uint32_t seed = 1; seed <= programs; seed++) {
    std::vector<std::vector<int32_t>> calls;
    for (int i = 0; i < 4; i++) calls.push_back({0, (int32_t)args(), (int32_t)(args() % 64), -(int32_t)(args() % 300)});
    for (bool ver2 : {true, false}) {
      Assembler as;
      as.ver2 = ver2;
      Generator(seed, as).Program();
      Outcomes interpreted = RunAll(as, false, calls);
      Outcomes compiled = RunAll(as, true, calls);
      const std::string what = "program " + std::to_string(seed) + (ver2 ? " with a table" : " without a table");
      ASSERT_EQ(interpreted.failure, "") << what;
      ASSERT_EQ(compiled.failure, "") << what;
      EXPECT_EQ(compiled.results, interpreted.results) << what;
      EXPECT_TRUE(compiled.data == interpreted.data) << what << ": the data differ";
      EXPECT_EQ(compiled.owner.calls, interpreted.owner.calls) << what;
      if (HasFailure()) return;
      checked++;
    }
  }
  EXPECT_EQ(checked, 2 * (int)programs);
}

// The same with loops that walk the scratch area by their counter: compiled
// code addresses those words unmasked after testing the counter's range.
TEST_F(GeneratedPrograms, WalksOverTheScratchAreaAgree) {
  std::mt19937 args(4040);
  const uint32_t programs = 120;
  for (uint32_t seed = 1; seed <= programs; seed++) {
    std::vector<std::vector<int32_t>> calls;
    for (int i = 0; i < 3; i++) calls.push_back({0, (int32_t)args(), (int32_t)(args() % 64), -(int32_t)(args() % 300)});
    for (bool ver2 : {true, false}) {
      Assembler as;
      as.ver2 = ver2;
      Generator(seed, as, true).Program();
      Outcomes interpreted = RunAll(as, false, calls);
      Outcomes compiled = RunAll(as, true, calls);
      const std::string what = "walking program " + std::to_string(seed) + (ver2 ? " with a table" : " without a table");
      ASSERT_EQ(interpreted.failure, "") << what;
      ASSERT_EQ(compiled.failure, "") << what;
      EXPECT_EQ(compiled.results, interpreted.results) << what;
      EXPECT_TRUE(compiled.data == interpreted.data) << what << ": the data differ";
      EXPECT_EQ(compiled.owner.calls, interpreted.owner.calls) << what;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
