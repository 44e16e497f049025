// test_compiler.cpp: the x86 compiler against the interpreter: a corpus of
// assembled modules (with and without a jump-target table) run both ways
// must give the same results; compiled-only behaviour: drop errors from
// hostile modules and from system calls, refusals at compile time, the
// instruction budget, and a code mapping never writable and executable.
#include "vm_fixture.h"

#include <cmath>
#include <fstream>

using namespace vmtest;
using namespace brvm;

namespace {

class Compiler : public ::testing::Test {
protected:
  void SetUp() override {
    StartEngine();
    VM_Clear();
    Owner() = OwnerLog();
    vm_forceInterpreter = 0;
  }
  void TearDown() override {
    vm_forceInterpreter = 0;
    vm_instructionBudget = 0;
    VM_Clear();
  }
};

typedef std::vector<int32_t> Call; // command and arguments

// Loads `as` interpreted and compiled and makes each call on both.
void ExpectSameResults(const Assembler &as, const std::vector<Call> &calls, const std::string &what) {
  VM_Clear();
  vm_forceInterpreter = 1;
  vm_t *interp = Load(as, "cgame");
  vm_forceInterpreter = 0;
  vm_t *comp = Load(as, "ui");
  ASSERT_NE(interp, nullptr);
  ASSERT_NE(comp, nullptr);
  ASSERT_FALSE(interp->compiled) << what;
  ASSERT_TRUE(comp->compiled) << what;
  for (const Call &c : calls) {
    int32_t words[VM_NATIVE_ARGS + 1] = {};
    for (size_t i = 0; i < c.size() && i <= VM_NATIVE_ARGS; i++) words[i] = c[i];
    intptr_t a = 0, b = 0;
    Outcome oa = RunGuarded([&] { a = VM_CallArgs(interp, words); });
    Outcome ob = RunGuarded([&] { b = VM_CallArgs(comp, words); });
    ASSERT_FALSE(oa.dropped) << what << " interpreted: " << oa.output;
    ASSERT_FALSE(ob.dropped) << what << " compiled: " << ob.output;
    EXPECT_EQ((int32_t)b, (int32_t)a) << what << " command " << c[0] << " args " << c[1] << ", " << (c.size() > 2 ? c[2] : 0);
    EXPECT_EQ(comp->programStack, comp->dataMask + 1) << what;
  }
  // Both ran on their own segments: the data they left must agree too, up to
  // the stack room at the top (return positions there differ by design).
  ASSERT_EQ(interp->dataMask, comp->dataMask);
  const int compared = std::max(64, interp->dataMask + 1 - kDefaultStack);
  EXPECT_EQ(memcmp(interp->dataBase, comp->dataBase, (size_t)compared), 0) << what;
  VM_Clear();
}

struct Ins {
  int op;
  int32_t operand;
};

// Straight-line snippets: every opcode, and each constant combination and
// shortcut in a form the compiler recognises (with a table).
const struct Snippet {
  const char *name;
  std::vector<Ins> body;
} kSnippets[] = {
    {"ADD SUB BAND BOR BXOR in memory", {{LOCAL, 8}, {LOAD4, 0}, {CONST, 9}, {LOCAL, 12}, {LOAD4, 0}, {ADD, 0},
                                         {LOCAL, 16}, {LOAD4, 0}, {SUB, 0}, {CONST, 0x0ff0}, {BOR, 0}, {LOCAL, 12},
                                         {LOAD4, 0}, {BAND, 0}, {LOCAL, 8}, {LOAD4, 0}, {BXOR, 0}, {ADD, 0}}},
    {"constant ADD SUB MULI BAND BOR BXOR, byte and word forms",
     {{LOCAL, 12}, {LOAD4, 0}, {CONST, 5}, {ADD, 0}, {CONST, 100000}, {ADD, 0}, {CONST, -3}, {SUB, 0},
      {CONST, 70000}, {SUB, 0}, {CONST, 7}, {MULI, 0}, {CONST, -100000}, {MULI, 0}, {CONST, 0x7f}, {BOR, 0},
      {CONST, 0x12345}, {BXOR, 0}, {CONST, -16}, {BAND, 0}, {CONST, 0xfff0ff}, {BAND, 0}}},
    {"constant shifts, and 32 not combined",
     {{LOCAL, 12}, {LOAD4, 0}, {CONST, 3}, {LSH, 0}, {CONST, 1}, {RSHI, 0}, {CONST, 31}, {RSHU, 0}, {LOCAL, 16},
      {LOAD4, 0}, {CONST, 32}, {LSH, 0}, {ADD, 0}, {LOCAL, 16}, {LOAD4, 0}, {CONST, 33}, {RSHI, 0}, {ADD, 0}}},
    {"register shifts", {{LOCAL, 16}, {LOAD4, 0}, {LOCAL, 12}, {LOAD4, 0}, {LSH, 0}, {LOCAL, 12}, {LOAD4, 0},
                         {RSHI, 0}, {LOCAL, 16}, {LOAD4, 0}, {RSHU, 0}}},
    {"division and remainder, the quotient reused from EAX",
     {{LOCAL, 16}, {LOAD4, 0}, {LOCAL, 12}, {LOAD4, 0}, {DIVI, 0}, {NEGI, 0}, {LOCAL, 16}, {LOAD4, 0}, {CONST, 7},
      {MODI, 0}, {ADD, 0}, {LOCAL, 16}, {LOAD4, 0}, {CONST, 3}, {DIVU, 0}, {CONST, 5}, {MODU, 0}, {ADD, 0},
      {CONST, -7}, {CONST, 2}, {DIVU, 0}, {ADD, 0}}},
    {"MULI MULU from memory, the product reused",
     {{LOCAL, 16}, {LOAD4, 0}, {LOCAL, 12}, {LOAD4, 0}, {MULI, 0}, {NEGI, 0}, {LOCAL, 16}, {LOAD4, 0}, {MULU, 0},
      {BCOM, 0}}},
    {"sign extension", {{LOCAL, 16}, {LOAD4, 0}, {SEX8, 0}, {LOCAL, 16}, {LOAD4, 0}, {SEX16, 0}, {ADD, 0}}},
    {"floats", {{LOCAL, 12}, {LOAD4, 0}, {CVIF, 0}, {CONST, F2Bits(0.5f)}, {MULF, 0}, {CONST, F2Bits(3.0f)},
                {DIVF, 0}, {CONST, F2Bits(1.25f)}, {SUBF, 0}, {NEGF, 0}, {CONST, F2Bits(2.0f)}, {ADDF, 0},
                {CVFI, 0}}},
    {"float to integer out of range", {{CONST, F2Bits(-5e9f)}, {CVFI, 0}}},
    {"stores and loads through registers",
     {{CONST, 100}, {LOCAL, 16}, {LOAD4, 0}, {STORE4, 0}, {CONST, 105}, {LOCAL, 12}, {LOAD4, 0}, {STORE1, 0},
      {CONST, 107}, {LOCAL, 12}, {LOAD4, 0}, {STORE2, 0}, {CONST, 100}, {LOAD4, 0}, {CONST, 104}, {LOAD4, 0},
      {ADD, 0}, {CONST, 105}, {LOAD1, 0}, {ADD, 0}, {CONST, 107}, {LOAD2, 0}, {ADD, 0}}},
    {"constant stores and loads",
     {{CONST, 120}, {CONST, 0x1234567}, {STORE4, 0}, {CONST, 125}, {CONST, 0x1ff}, {STORE1, 0}, {CONST, 127},
      {CONST, 0x1abcd}, {STORE2, 0}, {CONST, 120}, {LOAD4, 0}, {CONST, 124}, {LOAD4, 0}, {ADD, 0}, {CONST, 125},
      {LOAD1, 0}, {ADD, 0}, {CONST, 126}, {LOAD2, 0}, {ADD, 0}, {CONST, 0x40000078}, {LOAD4, 0}, {ADD, 0}}},
    {"push after pop and after a store", {{CONST, 1}, {CONST, 2}, {POP, 0}, {CONST, 3}, {ADD, 0}, {CONST, 140},
                                          {CONST, 6}, {STORE4, 0}, {CONST, 140}, {LOAD4, 0}, {ADD, 0}, {PUSH, 0},
                                          {ADD, 0}}},
    {"ARG and the callee's view", {{LOCAL, 12}, {LOAD4, 0}, {ARG, 8}, {CONST, 5}, {ARG, 12}, {LOCAL, 8}, {LOAD4, 0},
                                   {LOCAL, 12}, {LOAD4, 0}, {MULI, 0}}},
    {"block copy", {{CONST, 160}, {LOCAL, 12}, {LOAD4, 0}, {STORE4, 0}, {CONST, 168}, {CONST, 160},
                    {BLOCK_COPY, 4}, {CONST, 168}, {LOAD4, 0}}},
    {"in-place increments of a local",
     {{LOCAL, 20}, {LOCAL, 12}, {LOAD4, 0}, {STORE4, 0}, {LOCAL, 20}, {LOCAL, 20}, {LOAD4, 0}, {CONST, 1}, {ADD, 0},
      {STORE4, 0}, {LOCAL, 20}, {LOCAL, 20}, {LOAD4, 0}, {CONST, 1}, {SUB, 0}, {STORE4, 0}, {LOCAL, 20},
      {LOCAL, 20}, {LOAD4, 0}, {CONST, 9}, {ADD, 0}, {STORE4, 0}, {LOCAL, 20}, {LOCAL, 20}, {LOAD4, 0},
      {CONST, 2}, {SUB, 0}, {STORE4, 0}, {LOCAL, 20}, {LOAD4, 0}}},
    {"in-place increment across two addresses",
     {{LOCAL, 24}, {LOCAL, 12}, {LOAD4, 0}, {STORE4, 0}, {LOCAL, 28}, {LOCAL, 24}, {LOAD4, 0}, {CONST, 1}, {ADD, 0},
      {STORE4, 0}, {CONST, 180}, {CONST, 180}, {LOAD4, 0}, {CONST, 5}, {ADD, 0}, {STORE4, 0}, {LOCAL, 28},
      {LOAD4, 0}, {CONST, 180}, {LOAD4, 0}, {ADD, 0}}},
    {"BREAK and UNDEF do nothing", {{CONST, 9}, {BREAK, 0}, {UNDEF, 0}}},
};

Assembler SnippetModule(const Snippet &s, bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  for (int i = 0; i < 64; i++) as.word(0);
  as.proc("vmMain", kFrame);
  // Locals 8, 12 and 16 take the command and the two arguments.
  for (int k = 0; k < 3; k++) as.op(LOCAL, 8 + 4 * k).op(LOCAL, kFrame + 8 + 4 * k).op(LOAD4).op(STORE4);
  for (const Ins &in : s.body) OperandSize(in.op) ? as.op(in.op, in.operand) : as.op(in.op);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, StraightLineCodeMatchesTheInterpreter) {
  const std::vector<Call> calls = {{0, 7, 3}, {1, -9, 5}, {2, INT32_MIN, -77}, {3, 0x12345678, 0x1f}, {4, 255, 31}};
  for (const Snippet &s : kSnippets)
    for (bool ver2 : {true, false}) ExpectSameResults(SnippetModule(s, ver2), calls, std::string(s.name) + (ver2 ? " v2" : " v1"));
}


// Every branch kind: sums the ones taken for a and b. A NaN b is left out:
// compared with a constant 0.0 the fused form answers as integers do.
Assembler BranchModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  as.proc("vmMain", kFrame);
  const int a = kFrame + 12, b = kFrame + 16, sum = 20;
  as.op(LOCAL, sum).op(CONST, 0).op(STORE4);
  const int ops[] = {EQ, NE, LTI, LEI, GTI, GEI, LTU, LEU, GTU, GEU, EQF, NEF, LTF, LEF, GTF, GEF};
  for (int k = 0; k < 16; k++) {
    std::string skip = "skip" + std::to_string(k);
    as.op(LOCAL, a).op(LOAD4).op(LOCAL, b).op(LOAD4).opLabel(ops[k], skip);
    as.op(LOCAL, sum).op(LOCAL, sum).op(LOAD4).op(CONST, 1 << k).op(ADD).op(STORE4);
    as.label(skip);
    as.jumpTarget(skip);
  }
  // Against constants (the combined forms with a table).
  as.op(LOCAL, a).op(LOAD4).op(CONST, 3).opLabel(LTI, "c1");
  as.op(LOCAL, sum).op(LOCAL, sum).op(LOAD4).op(CONST, 1 << 16).op(ADD).op(STORE4);
  as.label("c1");
  as.op(LOCAL, b).op(LOAD4).op(CONST, 0).opLabel(EQF, "c2");
  as.op(LOCAL, sum).op(LOCAL, sum).op(LOAD4).op(CONST, 1 << 17).op(ADD).op(STORE4);
  as.label("c2");
  as.op(LOCAL, b).op(LOAD4).op(CONST, 0).opLabel(NEF, "c3");
  as.op(LOCAL, sum).op(LOCAL, sum).op(LOAD4).op(CONST, 1 << 18).op(ADD).op(STORE4);
  as.label("c3");
  as.op(LOCAL, a).op(LOAD4).op(CONST, -1).opLabel(GEU, "c4");
  as.op(LOCAL, sum).op(LOCAL, sum).op(LOAD4).op(CONST, 1 << 19).op(ADD).op(STORE4);
  as.label("c4");
  as.op(LOCAL, sum).op(LOAD4);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, BranchesMatchTheInterpreter) {
  for (bool ver2 : {true, false})
    ExpectSameResults(BranchModule(ver2),
                      {{0, 3, 3}, {0, -1, 1}, {0, 5, INT32_MIN + 1}, {0, F2Bits(1.5f), F2Bits(1.5f)}, {0, F2Bits(-2.0f), F2Bits(3.0f)},
                       {0, F2Bits(0.0f), F2Bits(-0.0f)}, {0, 0, INT32_MIN}, {0, F2Bits(3.0f), F2Bits(-1.0f)},
                       // unordered: a NaN first operand
                       {0, F2Bits(std::nanf("")), F2Bits(1.0f)}, {0, (int32_t)0xffc00001u, F2Bits(-0.0f)}},
                      ver2 ? "branches v2" : "branches v1");
}

// Loops, recursion, computed calls and jumps, switch tables, system calls
// and nested calls in one module: command picks the case.
Assembler ProgramModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  int32_t table = as.wordLabel("case0");
  for (int i = 1; i < 6; i++) as.wordLabel("case" + std::to_string(i));
  int32_t fnptr = as.wordLabel("fib");
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.loadCommand(kFrame);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);

  as.label("case0");  // fib(arg0) through direct calls
  as.loadEntryArg(kFrame, 0);
  as.arg(0);
  as.call("fib");
  as.ret(kFrame);

  as.label("case1");  // fib through a function pointer in data
  as.loadEntryArg(kFrame, 0);
  as.arg(0);
  as.op(CONST, fnptr).op(LOAD4).op(CALL);
  as.ret(kFrame);

  as.label("case2");  // a counted loop: sum of i*i ^ i for i < arg0
  const int i = 40, s = 44;
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.op(LOCAL, s).op(CONST, 0).op(STORE4);
  as.label("loop");
  as.jumpTarget("loop");
  as.op(LOCAL, i).op(LOAD4).op(LOCAL, kFrame + 12).op(LOAD4).opLabel(GEI, "done");
  as.op(LOCAL, s).op(LOCAL, s).op(LOAD4).op(LOCAL, i).op(LOAD4).op(LOCAL, i).op(LOAD4).op(MULI);
  as.op(LOCAL, i).op(LOAD4).op(BXOR).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.opLabel(CONST, "loop").op(JUMP);
  as.label("done");
  as.jumpTarget("done");
  as.op(LOCAL, s).op(LOAD4);
  as.ret(kFrame);

  as.label("case3");  // system calls: the owner's 256 and a float one
  as.loadEntryArg(kFrame, 0); as.arg(0);
  as.loadEntryArg(kFrame, 1); as.arg(1);
  as.syscall(256);
  as.loadEntryArg(kFrame, 0); as.op(CVIF).arg(0);
  as.syscall(TRAP_SQRT);
  as.op(CONST, F2Bits(100.0f)).op(MULF).op(CVFI).op(ADD);
  as.ret(kFrame);

  as.label("case4");  // a nested call through the owner (258) into case 5
  as.op(CONST, 5).arg(0);
  as.loadEntryArg(kFrame, 0); as.arg(1);
  as.syscall(258);
  as.op(CONST, 3).op(ADD);
  as.ret(kFrame);

  as.label("case5");
  as.loadEntryArg(kFrame, 0); as.op(CONST, 100).op(MULI);
  as.ret(kFrame);
  AddFibProcedure(as);
  return as;
}

TEST_F(Compiler, CallsLoopsSwitchesAndSystemCallsMatchTheInterpreter) {
  for (bool ver2 : {true, false})
    ExpectSameResults(ProgramModule(ver2),
                      {{0, 15}, {1, 12}, {2, 100}, {2, 0}, {3, 7, 9}, {3, 49, 0}, {4, 6}, {5, 2}},
                      ver2 ? "program v2" : "program v1");
}

// A computed jump into an instruction that emits nothing, placed between a
// push and the load that would otherwise take the push back: the jump must
// land on an instruction start, not inside the load's code.
// Deeper than the compiler keeps in registers, with a system call, a block
// copy, a conversion and stores in the middle of the expression: every
// value below them must come back from memory in order.
Assembler DeepExpressionModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  for (int i = 0; i < 64; i++) as.word(i * 3 - 50);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  const int a = kFrame + 12, b = kFrame + 16, t = 24;
  float half = 0.5f;
  int32_t halfBits;
  memcpy(&halfBits, &half, 4);
  for (int k = 0; k < 12; k++) {
    if (k % 3 == 0) as.op(LOCAL, a).op(LOAD4);
    else if (k % 3 == 1) as.op(CONST, k * 1000 + 7);
    else as.op(CONST, 4 * k).op(LOAD4);
  }
  as.op(LOCAL, b).op(LOAD4).op(CVIF).op(CONST, halfBits).op(MULF).op(NEGF).op(CVFI);
  as.op(CONST, 64).op(CONST, 0).op(BLOCK_COPY, 32);
  as.op(LOCAL, b).op(LOAD4).op(CVIF).arg(0);
  as.syscall(TRAP_SQRT);
  as.op(CVFI);
  as.op(LOCAL, t).op(LOCAL, a).op(LOAD4).op(CONST, 68).op(LOAD4).op(MULI).op(STORE4);
  for (int k = 0; k < 13; k++) as.op(k % 2 ? ADD : BXOR);
  as.op(LOCAL, t).op(LOAD4).op(ADD);
  as.op(CONST, 72).op(LOAD4).op(SUB);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, DeepExpressionsComeBackInOrder) {
  for (bool ver2 : {true, false})
    ExpectSameResults(DeepExpressionModule(ver2), {{0, 7, 9}, {1, -3, 10000}, {2, 1 << 30, 2}},
                      ver2 ? "deep expression v2" : "deep expression v1");
}

// A procedure whose frame the unmasked version cannot take (18 bytes: its
// locals lie off the mask's alignment) runs in the masked version and gives
// the interpreter's results and data.
Assembler OddFrameModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  for (int i = 0; i < 64; i++) as.word(i * 7);
  as.proc("vmMain", kFrame);
  const int a = kFrame + 12, s = 20;
  as.op(LOCAL, s).op(LOCAL, a).op(LOAD4).op(STORE4);
  as.op(LOCAL, s).op(LOAD4).arg(0);
  as.call("odd");
  as.op(LOCAL, s).op(LOAD4).op(ADD);
  as.ret(kFrame);
  as.proc("odd", 18);
  as.op(LOCAL, 8).op(LOCAL, 26).op(LOAD4).op(CONST, 3).op(MULI).op(STORE4);
  as.op(LOCAL, 12).op(CONST, 0x11).op(STORE4);
  as.op(LOCAL, 8).op(LOAD4).op(LOCAL, 12).op(LOAD4).op(BXOR).op(LOCAL, 10).op(LOAD2).op(ADD);
  as.op(LEAVE, 18);
  return as;
}

TEST_F(Compiler, AFrameOffTheAlignmentMatchesTheInterpreter) {
  for (bool ver2 : {true, false})
    ExpectSameResults(OddFrameModule(ver2), {{0, 3}, {0, -70}, {0, 1 << 20}}, ver2 ? "odd frame v2" : "odd frame v1");
}

// A callee that leaves by 2 bytes less than it entered moves its caller's
// programStack off the alignment: the caller goes on in the masked version,
// so its store lands where the mask puts it, and the call ends in the final
// check as before.
TEST_F(Compiler, ACalleeThatMovesTheFrameSendsTheCallerToTheMaskedVersion) {
  Assembler as;
  as.proc("vmMain", kFrame);
  as.op(CONST, 1).arg(0);
  as.call("shifty");
  as.op(POP);
  as.op(LOCAL, 16).op(CONST, 5).op(STORE4);
  as.op(CONST, 0);
  as.ret(kFrame);
  as.proc("shifty", 16);
  as.op(CONST, 9);
  as.op(LEAVE, 14);
  vm_t *vm = Load(as);
  ASSERT_TRUE(vm->compiled);
  const int32_t esi = vm->dataMask + 1 - VM_ENTRY_FRAME - kFrame;
  Outcome o = RunGuarded([&] { VM_Call(vm, 0); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("programStack corrupted in compiled code")) << o.output;
  int32_t word;
  memcpy(&word, vm->dataBase + ((esi - 2 + 16) & ~3), 4);
  EXPECT_EQ(word, 5);
}

// Ways a call can come back with programStack moved far below the segment
// although the procedure called looks like it undoes its frame: each sends
// the caller to its masked version, so its next store still lands inside
// the segment, and the call ends in the final check.
TEST_F(Compiler, AFrameMovedAnywhereBelowACallSendsTheCallerToTheMaskedVersion) {
  const int32_t kFar = 0x100000; // more than the whole segment
  const struct {
    const char *name;
    std::function<void(Assembler &)> callee; // defines "outer"
    int32_t drift;
  } kCases[] = {
      {"a callee of the callee",
       [&](Assembler &as) {
         as.proc("outer", 16);
         as.call("shifty");
         as.ret(16);
       },
       -kFar},
      {"a computed call",
       [&](Assembler &as) {
         as.proc("outer", 16);
         as.op(CONST, as.wordLabel("shifty")).op(LOAD4).op(CALL);
         as.ret(16);
       },
       -kFar},
      {"a branch back to its own OP_ENTER",
       [&](Assembler &as) {
         as.proc("outer", kFar);
         as.op(CONST, 0x40).op(LOAD4).op(CONST, 0).opLabel(NE, "o.done");
         as.op(CONST, 0x40).op(CONST, 1).op(STORE4);
         as.op(CONST, 0).op(CONST, 0).opLabel(EQ, "outer");
         as.label("o.done");
         as.op(CONST, 0);
         as.ret(kFar);
       },
       -kFar},
      {"running off its end into the next procedure",
       [&](Assembler &as) {
         as.proc("outer", kFar);
         as.proc("next", 16);
         as.op(CONST, 0);
         as.ret(16);
       },
       -kFar},
      {"a computed jump into another procedure",
       [&](Assembler &as) {
         as.proc("outer", kFar);
         as.op(CONST, as.wordLabel("n.in")).op(LOAD4).op(JUMP);
         as.proc("next", 16);
         as.label("n.in");
         as.op(CONST, 0);
         as.ret(16);
       },
       16 - kFar},
  };
  for (const auto &c : kCases) {
    Assembler as;
    for (int k = 0; k < 32; k++) as.word(0);
    as.proc("vmMain", kFrame);
    as.call("outer");
    as.op(POP);
    as.op(LOCAL, 16).op(CONST, 5).op(STORE4);
    as.op(CONST, 0);
    as.ret(kFrame);
    c.callee(as);
    as.proc("shifty", kFar + 16);
    as.op(CONST, 0);
    as.ret(16);
    vm_t *vm = Load(as);
    ASSERT_NE(vm, nullptr) << c.name;
    ASSERT_TRUE(vm->compiled) << c.name;
    const int32_t esi = vm->dataMask + 1 - VM_ENTRY_FRAME - kFrame;
    Outcome o = RunGuarded([&] { VM_Call(vm, 0); });
    EXPECT_TRUE(o.dropped) << c.name;
    EXPECT_TRUE(o.has("programStack corrupted in compiled code")) << c.name << ": " << o.output;
    int32_t word;
    memcpy(&word, vm->dataBase + ((uint32_t)(esi + c.drift + 16) & (uint32_t)vm->dataMask & ~3u), 4);
    EXPECT_EQ(word, 5) << c.name;
    VM_Clear();
  }
}

TEST_F(Compiler, ComputedJumpIntoAnEmptyInstructionMatchesTheInterpreter) {
  Assembler as;
  for (int i = 0; i < 64; i++) as.word(0);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.op(CONST, 200).op(CONST, 77).op(STORE4);
  as.loadCommand(kFrame);
  as.op(CONST, 0).opLabel(EQ, "direct");
  as.op(CONST, 200).opLabel(CONST, "empty").op(JUMP);
  as.label("direct");
  as.jumpTarget("direct");
  as.op(LOCAL, kFrame + 12);
  as.label("empty");
  as.jumpTarget("empty");
  as.op(UNDEF).op(LOAD4);
  as.ret(kFrame);
  ExpectSameResults(as, {{0, 5}, {1, 5}, {0, -9}}, "jump into an empty instruction");
}

// The unmasked version keeps the local a block uses most (here i) in a
// register: every other way of writing it must show in the next read, and
// memory must stay what the interpreter leaves. Commands: 0 a store through
// a pointer to it, a byte store into it and a store to its constant
// address; 1 a system call, a block copy and a callee writing it; each in
// a loop of one block; 2 a loop through a computed jump that stays in the
// procedure, into blocks that keep another local.
Assembler HotLocalModule(bool ver2, int32_t iAddress) {
  Assembler as;
  as.ver2 = ver2;
  int32_t table = as.wordLabel("h.alias");
  as.wordLabel("h.calls");
  as.wordLabel("h.switch");
  int32_t cases = as.wordLabel("h.c0");
  for (int k = 1; k < 4; k++) as.wordLabel("h.c" + std::to_string(k));
  for (int k = 0; k < 8; k++) as.word(0);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  const int n = kFrame + 12, i = 32, p = 36, s = 40, j = 44; // above the outgoing arguments
  auto loadI = [&] { as.op(LOCAL, i).op(LOAD4); };
  auto addIToS = [&] {
    as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
    loadI();
    as.op(ADD).op(STORE4);
  };
  auto place = [&](const std::string &name) {
    as.label(name);
    as.jumpTarget(name);
  };
  auto loopEnd = [&](const std::string &loop) {
    as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
    loadI();
    as.op(LOCAL, n).op(LOAD4).opLabel(LTI, loop);
    as.op(LOCAL, s).op(LOAD4).op(CONST, 1000).op(MULI);
    loadI();
    as.op(ADD);
    as.ret(kFrame);
  };
  as.op(LOCAL, s).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.op(LOCAL, p).op(LOCAL, i).op(STORE4);
  as.loadCommand(kFrame);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);

  place("h.alias");
  place("a.loop");
  auto addSquare = [&] { // (i read most in this block)
    as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
    loadI();
    loadI();
    as.op(MULI).op(ADD).op(STORE4);
  };
  addSquare();
  addSquare();
  as.op(LOCAL, p).op(LOAD4).op(LOCAL, p).op(LOAD4).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4); // *p += 1
  addSquare();
  as.op(LOCAL, i + 1);
  loadI();
  as.op(CONST, 8).op(RSHI).op(CONST, 1).op(ADD).op(STORE1); // byte 1 of i += 1
  addSquare();
  as.op(CONST, iAddress);
  loadI();
  as.op(CONST, 3).op(ADD).op(STORE4);
  addSquare();
  loopEnd("a.loop");

  place("h.calls");
  as.op(LOCAL, j).op(CONST, 0).op(STORE4);
  place("c.loop");
  addIToS();
  as.op(LOCAL, i + 1).arg(0);
  loadI();
  as.op(CONST, 8).op(RSHI).op(CONST, 1).op(ADD).arg(1).op(CONST, 1).arg(2);
  as.syscall(TRAP_MEMSET); // byte 1 of i += 1
  as.op(POP);
  addIToS();
  as.op(LOCAL, j);
  loadI();
  as.op(CONST, 5).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, j).op(BLOCK_COPY, 4); // i += 5
  addIToS();
  as.op(LOCAL, i).arg(0);
  loadI();
  as.op(CONST, 7).op(ADD).arg(1);
  as.call("poke"); // i += 7
  as.op(POP);
  addIToS();
  loopEnd("c.loop");

  place("h.switch");
  place("s.loop");
  loadI();
  as.op(CONST, 3).op(BAND).op(CONST, 4).op(MULI).op(CONST, cases).op(ADD).op(LOAD4).op(JUMP);
  for (int k = 0; k < 4; k++) {
    place("h.c" + std::to_string(k));
    as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
    loadI();
    as.op(CONST, k + 1).op(MULI).op(ADD).op(STORE4);
    if (k == 2) as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 2).op(ADD).op(STORE4);
    as.opLabel(CONST, "s.next").op(JUMP);
  }
  place("s.next");
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  loadI();
  as.op(LOCAL, n).op(LOAD4).opLabel(LTI, "s.loop");
  as.op(LOCAL, s).op(LOAD4);
  as.ret(kFrame);

  as.proc("poke", 16);
  as.op(LOCAL, 24).op(LOAD4).op(LOCAL, 28).op(LOAD4).op(STORE4);
  as.op(CONST, 0);
  as.ret(16);
  return as;
}

TEST_F(Compiler, WritesToTheLocalKeptInARegisterShowInItsNextRead) {
  // Where i lies while vmMain runs: the module is built once to learn its segment.
  vm_t *probe = Load(HotLocalModule(true, 0));
  ASSERT_NE(probe, nullptr);
  const int32_t iAddress = probe->dataMask + 1 - VM_ENTRY_FRAME - kFrame + 32;
  VM_Clear();
  for (bool ver2 : {true, false})
    ExpectSameResults(HotLocalModule(ver2, iAddress), {{0, 40}, {0, 2000}, {1, 3000}, {2, 50}, {2, 7}},
                      ver2 ? "register local v2" : "register local v1");
  // Each of the three writes reached i, on both paths alike.
  uint32_t si = 0, ii = 0;
  do {
    si += 2 * ii * ii;
    ii += 1;
    si += ii * ii;
    ii = (ii & ~0xff00u) | ((((ii >> 8) + 1) & 0xff) << 8);
    si += ii * ii;
    ii += 3;
    si += ii * ii;
    ii += 1;
  } while ((int32_t)ii < 2000);
  vm_t *vm = Load(HotLocalModule(true, iAddress));
  ASSERT_TRUE(vm->compiled);
  EXPECT_EQ((int32_t)VM_Call(vm, 0, 2000), (int32_t)(si * 1000 + ii));
}

// A loop whose body reads i (kept in a register) into values still on the
// operand stack and then writes i: as itself plus a constant, through a
// pointer, at a constant address. Each value keeps what i was when it was
// read; iAddress is where i lies while vmMain runs.
Assembler ValuesOfTheHotLocalModule(bool ver2, int32_t iAddress) {
  Assembler as;
  as.ver2 = ver2;
  as.proc("vmMain", kFrame);
  const int n = kFrame + 12, i = 32, p = 36, s = 40;
  auto loadI = [&] { as.op(LOCAL, i).op(LOAD4); };
  as.op(LOCAL, s).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.op(LOCAL, p).op(LOCAL, i).op(STORE4);
  as.label("loop");
  as.jumpTarget("loop");
  // s += (i * 4 + 3) + (i - (i = i + 5))
  as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
  loadI();
  as.op(CONST, 2).op(LSH).op(CONST, 3).op(ADD);
  loadI();
  as.op(LOCAL, i);
  loadI();
  as.op(CONST, 5).op(ADD).op(STORE4);
  loadI();
  as.op(SUB).op(ADD).op(ADD).op(STORE4);
  // s += i * 2 + i + (*p = i - 3)
  as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
  loadI();
  as.op(CONST, 1).op(LSH);
  loadI();
  as.op(LOCAL, p).op(LOAD4);
  loadI();
  as.op(CONST, 3).op(SUB).op(STORE4);
  loadI();
  as.op(ADD).op(ADD).op(ADD).op(STORE4);
  // s ^= the sum of nine values made from i, i then written at its constant address
  as.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
  static const int scales[] = {1, 2, 4, 8, 1, 2, 4, 8, 2};
  for (int k = 0; k < 9; k++) {
    loadI();
    as.op(CONST, scales[k]).op(MULI).op(CONST, 100 * k - 300).op(ADD);
  }
  as.op(CONST, iAddress);
  loadI();
  as.op(CONST, 1).op(ADD).op(STORE4);
  loadI();
  for (int k = 0; k < 9; k++) as.op(k % 2 ? ADD : BXOR);
  as.op(BXOR).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  loadI();
  as.op(LOCAL, n).op(LOAD4).opLabel(LTI, "loop");
  as.op(LOCAL, s).op(LOAD4).op(CONST, 1000).op(MULI);
  loadI();
  as.op(ADD);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, ValuesReadFromTheRegisterLocalKeepTheirValueWhenItIsWritten) {
  vm_t *probe = Load(ValuesOfTheHotLocalModule(true, 0));
  ASSERT_NE(probe, nullptr);
  const int32_t iAddress = probe->dataMask + 1 - VM_ENTRY_FRAME - kFrame + 32;
  VM_Clear();
  for (bool ver2 : {true, false})
    ExpectSameResults(ValuesOfTheHotLocalModule(ver2, iAddress), {{0, 1}, {0, 40}, {0, 3001}},
                      ver2 ? "values of the register local v2" : "values of the register local v1");
  // The same sums in C: every write of i reached it.
  uint32_t s = 0, i = 0;
  do {
    uint32_t old = i;
    i = old + 5;
    s += (old * 4 + 3) + (old - i);
    old = i;
    i = old - 3;
    s += old * 2 + old + i;
    static const uint32_t scales[] = {1, 2, 4, 8, 1, 2, 4, 8, 2};
    uint32_t v[9];
    for (int k = 0; k < 9; k++) v[k] = i * scales[k] + (uint32_t)(100 * k - 300);
    i = i + 1;
    uint32_t acc = i;
    for (int k = 8; k >= 0; k--) acc = (8 - k) % 2 ? v[k] + acc : v[k] ^ acc;
    s ^= acc;
    i += 1;
  } while ((int32_t)i < 3001);
  vm_t *vm = Load(ValuesOfTheHotLocalModule(true, iAddress));
  ASSERT_TRUE(vm->compiled);
  EXPECT_EQ((int32_t)VM_Call(vm, 0, 3001), (int32_t)(s * 1000 + i));
}

// The unmasked version addresses through the register local (a pointer p,
// or an index i scaled) without the mask once a run-time test showed every
// such address of the stretch inside the segment and aligned; all else stays
// masked, so each case must give the interpreter's results and data. vmMain
// (command, start, count, step); commands: 0 walks p reading p - 4, p and
// p + 4 and writing p + 8; 1 walks i over the words at 0x100 + 4 * i, reading
// its neighbours and writing its own; 2 changes p after its test (through a
// pointer to it, a byte store into it, a block copy onto it) and reads
// through it again; 3 lets p point at itself and writes through it; 4 to 6
// count i up to a constant (64; one past the word where i itself lies; that
// word), adding 1 + s to each word: where the loop's words reach i, the test
// at its head must send it to the masked version, else it runs on unmasked
// and its back edge skips that test; 7 reads w[i] and w[i - 1], adds 1 to
// i and reads w[i] again; 8 walks p down while p < 1024 reading p - 4 and
// p (its count stops it); 9 compares s with w[i] and branches to a block
// that keeps another local (t = step) in the register. iAddress: where i lies while vmMain runs.
Assembler RangeCheckedModule(bool ver2, int32_t iAddress) {
  Assembler as;
  as.ver2 = ver2;
  as.proc("vmMain", kFrame);
  const int cmd = kFrame + 8, a0 = kFrame + 12, a1 = kFrame + 16, a2 = kFrame + 20;
  const int p = 32, k = 36, s = 40, n = 44, st = 48, t = 52;
  // Distinct words wherever a mask or its absence shows: the low data and the segment's top two words.
  for (int w = 0; w < 256; w++) as.word((int32_t)(0x9e3779b9u * (uint32_t)(w + 1)));
  auto get = [&](int off) { as.op(LOCAL, off).op(LOAD4); };
  auto at = [&](int32_t d) { get(p); as.op(CONST, d).op(ADD).op(LOAD4); }; // *(p + d)
  auto word = [&](int32_t d) { // the word at 0x100 + 4 * (i + d), i in p
    get(p);
    as.op(CONST, 2).op(LSH).op(CONST, 0x100 + 4 * d).op(ADD);
  };
  auto next = [&](const char *loop) { // k += 1; while k < count
    as.op(LOCAL, k);
    get(k);
    as.op(CONST, 1).op(ADD).op(STORE4);
    get(k);
    get(n);
    as.opLabel(LTI, loop);
    as.opLabel(CONST, "done").op(JUMP);
  };
  as.op(LOCAL, p);
  get(a0);
  as.op(STORE4).op(LOCAL, n);
  get(a1);
  as.op(STORE4).op(LOCAL, st);
  get(a2);
  as.op(STORE4);
  as.op(LOCAL, s).op(CONST, 0).op(STORE4);
  as.op(LOCAL, k).op(CONST, 0).op(STORE4);
  as.op(CONST, -4).op(CONST, 0x5eed1234).op(STORE4).op(CONST, -8).op(CONST, 0x0badf00d).op(STORE4);
  static const char *const kCases[] = {"walk", "index",   "change",  "self",    "count0", "count1", "count2",
                                       "step", "down",    "compare", "sumself", "sumptr", "sumabs", "reenter"};
  for (int c = 1; c <= 13; c++) {
    get(cmd);
    as.op(CONST, c).opLabel(EQ, kCases[c]);
  }

  as.label("walk");
  as.jumpTarget("walk");
  as.op(LOCAL, s); // s = s * 3 + *(p - 4) + (*p ^ *(p + 4))
  get(s);
  as.op(CONST, 3).op(MULI);
  at(-4);
  as.op(ADD);
  at(0);
  at(4);
  as.op(BXOR).op(ADD).op(STORE4);
  get(p); // *(p + 8) = s
  as.op(CONST, 8).op(ADD);
  get(s);
  as.op(STORE4);
  as.op(LOCAL, p); // p += step; s += *p
  get(p);
  get(st);
  as.op(ADD).op(STORE4).op(LOCAL, s);
  get(s);
  at(0);
  as.op(ADD).op(STORE4);
  next("walk");

  as.label("index");
  as.jumpTarget("index");
  as.op(LOCAL, s); // s = s * 5 + w[i - 1] - w[i + 1] + w[i]; w[i] = s; i += step
  get(s);
  as.op(CONST, 5).op(MULI);
  word(-1);
  as.op(LOAD4);
  as.op(ADD);
  word(1);
  as.op(LOAD4).op(SUB);
  word(0);
  as.op(LOAD4).op(ADD).op(STORE4);
  word(0);
  get(s);
  as.op(STORE4);
  as.op(LOCAL, p);
  get(p);
  get(st);
  as.op(ADD).op(STORE4);
  next("index");

  as.label("change");
  as.jumpTarget("change");
  as.op(LOCAL, t).op(LOCAL, p).op(STORE4); // t = &p
  as.op(LOCAL, s);
  get(s);
  at(0);
  as.op(ADD).op(STORE4);
  get(t); // *t = p + step
  get(p);
  get(st);
  as.op(ADD).op(STORE4);
  as.op(LOCAL, s);
  get(s);
  at(4);
  as.op(BXOR).op(STORE4);
  as.op(LOCAL, p + 3).op(CONST, 0x7f).op(STORE1); // p's top byte
  as.op(LOCAL, s);
  get(s);
  at(0);
  as.op(ADD).op(STORE4);
  as.op(LOCAL, t);
  get(p);
  as.op(CONST, 0x00ffffff).op(BAND).op(STORE4);
  as.op(LOCAL, p).op(LOCAL, t).op(BLOCK_COPY, 4); // p = t
  as.op(LOCAL, s);
  get(s);
  at(8);
  as.op(ADD).op(STORE4);
  next("change");

  as.label("self");
  as.jumpTarget("self");
  as.op(LOCAL, p).op(LOCAL, p).op(STORE4); // p = &p, then p = *p + step through p itself
  as.op(LOCAL, s);
  get(s);
  at(4);
  as.op(ADD).op(STORE4);
  get(p);
  get(p);
  get(st);
  as.op(ADD).op(STORE4);
  as.op(LOCAL, s);
  get(s);
  at(0);
  as.op(BXOR).op(STORE4);
  as.op(LOCAL, s);
  get(s);
  at(-4);
  as.op(ADD).op(STORE4);
  next("self");

  const int32_t iWord = (iAddress - 0x100) / 4;
  for (int c = 0; c < 3; c++) {
    const std::string loop = kCases[4 + c];
    as.label(loop);
    as.jumpTarget(loop);
    word(0); // w[i] = w[i] + 1 + s
    word(0);
    as.op(LOAD4).op(CONST, 1).op(ADD);
    get(s);
    as.op(ADD).op(STORE4);
    as.op(LOCAL, s); // s = s * 3 + w[i]
    get(s);
    as.op(CONST, 3).op(MULI);
    word(0);
    as.op(LOAD4).op(ADD).op(STORE4);
    as.op(LOCAL, p); // while (++i < bound)
    get(p);
    as.op(CONST, 1).op(ADD).op(STORE4);
    get(p);
    as.op(CONST, c == 0 ? 64 : c == 1 ? iWord + 1 : iWord).opLabel(LTI, loop);
    as.opLabel(CONST, "done").op(JUMP);
  }

  as.label("step");
  as.jumpTarget("step");
  as.op(LOCAL, s); // s = s * 3 + w[i] - w[i - 1]; i += 1; s ^= w[i]
  get(s);
  as.op(CONST, 3).op(MULI);
  word(0);
  as.op(LOAD4).op(ADD);
  word(-1);
  as.op(LOAD4).op(SUB).op(STORE4);
  as.op(LOCAL, p);
  get(p);
  as.op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, s);
  get(s);
  word(0);
  as.op(LOAD4).op(BXOR).op(STORE4);
  next("step");

  as.label("down");
  as.jumpTarget("down");
  as.op(LOCAL, s); // s = s * 3 + *(p - 4) + *p; p -= 4; stop after count; while p < 1024
  get(s);
  as.op(CONST, 3).op(MULI);
  at(-4);
  as.op(ADD);
  at(0);
  as.op(ADD).op(STORE4);
  as.op(LOCAL, p);
  get(p);
  as.op(CONST, 4).op(SUB).op(STORE4);
  as.op(LOCAL, k);
  get(k);
  as.op(CONST, 1).op(ADD).op(STORE4);
  get(k);
  get(n);
  as.opLabel(GEI, "down.out");
  get(p);
  as.op(CONST, 1024).opLabel(LTI, "down");
  as.label("down.out"); // (keeps i in its register: s += i * i + i)
  as.jumpTarget("down.out");
  as.op(LOCAL, s);
  get(s);
  get(p);
  get(p);
  as.op(MULI).op(ADD);
  get(p);
  as.op(ADD).op(STORE4);
  as.opLabel(CONST, "done").op(JUMP);

  as.label("compare");
  as.jumpTarget("compare");
  as.op(LOCAL, t); // t = step; s = w[i] + w[i + 1] - w[i - 1]; if (s - 1 < w[i]) goto other
  get(st);
  as.op(STORE4).op(LOCAL, s);
  word(0);
  as.op(LOAD4);
  word(1);
  as.op(LOAD4).op(ADD);
  word(-1);
  as.op(LOAD4).op(SUB).op(STORE4);
  get(s);
  as.op(CONST, 1).op(SUB);
  word(0);
  as.op(LOAD4).opLabel(LTI, "compare.other");
  as.op(LOCAL, s).op(CONST, 5).op(STORE4);
  as.opLabel(CONST, "done").op(JUMP);
  as.label("compare.other"); // s += t * t + t
  as.jumpTarget("compare.other");
  as.op(LOCAL, s);
  get(s);
  get(t);
  get(t);
  as.op(MULI).op(ADD);
  get(t);
  as.op(ADD).op(STORE4);
  as.opLabel(CONST, "done").op(JUMP);

  // Counted loops that read the word of i itself while they run: through
  // w[i] (up to that word), through a pointer to i, and at i's address.
  for (int c = 0; c < 3; c++) {
    const std::string loop = std::string(kCases[10 + c]) + ".loop";
    as.label(kCases[10 + c]);
    as.jumpTarget(kCases[10 + c]);
    as.op(LOCAL, t).op(LOCAL, p).op(STORE4); // t = &i
    as.label(loop);
    as.jumpTarget(loop);
    as.op(LOCAL, s); // s = s * 3 + w[i] (+ *t, + *iAddress)
    get(s);
    as.op(CONST, 3).op(MULI);
    word(0);
    as.op(LOAD4).op(ADD);
    if (c == 1) get(t), as.op(LOAD4).op(ADD);
    if (c == 2) as.op(CONST, iAddress).op(LOAD4).op(ADD);
    as.op(STORE4);
    as.op(LOCAL, p); // while (++i < bound)
    get(p);
    as.op(CONST, 1).op(ADD).op(STORE4);
    get(p);
    as.op(CONST, c == 0 ? iWord + 1 : 64).opLabel(LTI, loop);
    as.opLabel(CONST, "done").op(JUMP);
  }

  // The loop that reads up to i's word again (its head's test leaves for the
  // masked version), entered from later code at i's word less 3 with n != 0.
  as.label("reenter");
  as.jumpTarget("reenter");
  get(n);
  as.op(CONST, 0).opLabel(NE, "reenter.late");
  as.label("reenter.loop");
  as.jumpTarget("reenter.loop");
  as.op(LOCAL, s); // s = s * 3 + w[i]; while (++i <= i's word)
  get(s);
  as.op(CONST, 3).op(MULI);
  word(0);
  as.op(LOAD4).op(ADD).op(STORE4);
  as.op(LOCAL, p);
  get(p);
  as.op(CONST, 1).op(ADD).op(STORE4);
  get(p);
  as.op(CONST, iWord + 1).opLabel(LTI, "reenter.loop");
  as.opLabel(CONST, "done").op(JUMP);
  as.label("reenter.late");
  as.jumpTarget("reenter.late");
  as.op(LOCAL, p).op(CONST, iWord - 3).op(STORE4);
  as.op(LOCAL, s);
  get(s);
  word(0);
  as.op(LOAD4).op(ADD).op(STORE4);
  get(p);
  as.op(CONST, iWord + 1).opLabel(LTI, "reenter.loop");
  as.opLabel(CONST, "done").op(JUMP);

  as.label("done");
  as.jumpTarget("done");
  get(s);
  as.op(CONST, 1000).op(MULI);
  get(p);
  as.op(ADD);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, AddressesThroughTheRegisterLocalStayInsideTheSegment) {
  vm_t *probe = Load(RangeCheckedModule(true, 0));
  ASSERT_NE(probe, nullptr);
  const int32_t size = probe->dataMask + 1;
  const int32_t iAddress = size - VM_ENTRY_FRAME - kFrame + 32, iWord = (iAddress - 0x100) / 4;
  VM_Clear();
  const std::vector<Call> calls = {
      // command 0: inside; across the top (one past the end, then beyond); unaligned; below 0;
      // p - 4 below 0 only; p + 8 one past the end only; downwards; a step that wraps
      {0, 64, 10, 4}, {0, size - 24, 9, 4}, {0, 66, 5, 4}, {0, -8, 5, 4}, {0, 0, 3, 4},
      {0, size - 8, 3, 4}, {0, 96, 30, -4}, {0, 4, 4, 0x7ffffffc}, {0, size, 3, 4},
      // command 1: inside; from below 0 upwards; to the top and past it; a huge index
      {1, 3, 20, 1}, {1, -3, 8, 1}, {1, (size - 0x100) / 4 - 4, 8, 1}, {1, 0x40000000, 3, 1},
      {1, 0x3fffffc0 - 0x40, 4, -1},
      // command 2: in range at the test, out of it (or unaligned) once changed
      {2, 64, 6, 4}, {2, size - 16, 4, 8}, {2, 128, 3, 2}, {2, 0, 3, -4},
      // command 3
      {3, 0, 6, 4}, {3, 0, 6, 0x10000}, {3, 0, 4, 2}, {3, 0, 4, -0x7000000},
      // commands 4 to 6: from inside, from the last word, from above the bound, from below 0;
      // across the word of i (from just above vmMain's return position), from that word, up to it
      {4, 10}, {4, 63}, {4, 100}, {4, -5}, {4, 0}, {5, iWord - 7}, {5, iWord}, {6, iWord - 7}, {6, iWord - 1},
      // command 7: inside; up to the last word and past it
      {7, 5, 6}, {7, (size - 0x104) / 4 - 3, 6},
      // command 8: down to the first word and past it; from above the bound
      {8, 12, 6}, {8, 1024, 3}, {8, 80, 10},
      // command 9: w[i] compared in the register's place while the target keeps t there
      {9, 5, 0, 9}, {9, 6, 0, 3}, {9, 40, 0, 77},
      // commands 10 to 12: away from i's word, and (10) up to it
      {10, 10}, {10, iWord - 7}, {11, 10}, {11, 60}, {12, 10}, {12, 3},
      // command 13: from the loop's head, and from the later back edge
      {13, 5, 0}, {13, 5, 1}};
  for (bool ver2 : {true, false})
    ExpectSameResults(RangeCheckedModule(ver2, iAddress), calls, ver2 ? "range-checked addresses v2" : "range-checked addresses v1");
}

// Compiled code copies blocks of a multiple of 4 bytes up to seven xmm
// registers' worth inline; other sizes, and copies outside the range rule,
// go through the shared routine. Either way the copy is memmove's and the
// refusals are the routine's. vmMain(k, dest, src) copies kCopySizes[k]
// bytes and answers the first and last word at dest.
const int32_t kCopySizes[] = {4, 8, 12, 16, 20, 28, 32, 44, 96, 112, 108, 116, 2, 6};

Assembler BlockCopyModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  for (int w = 0; w < 512; w++) as.word((int32_t)(0x85ebca6bu * (uint32_t)(w + 3)));
  as.proc("vmMain", kFrame);
  const int cmd = kFrame + 8, dest = kFrame + 12, src = kFrame + 16;
  const int count = (int)(sizeof(kCopySizes) / sizeof(kCopySizes[0]));
  for (int k = 0; k < count; k++) {
    const std::string next = "size" + std::to_string(k + 1);
    as.op(LOCAL, cmd).op(LOAD4).op(CONST, k).opLabel(NE, next);
    as.op(LOCAL, dest).op(LOAD4).op(LOCAL, src).op(LOAD4).op(BLOCK_COPY, kCopySizes[k]);
    as.op(LOCAL, dest).op(LOAD4).op(LOAD4);
    as.op(LOCAL, dest).op(LOAD4).op(CONST, kCopySizes[k] - 4).op(ADD).op(LOAD4).op(BXOR);
    as.ret(kFrame);
    as.label(next);
    as.jumpTarget(next);
  }
  as.op(CONST, -1);
  as.ret(kFrame);
  return as;
}

TEST_F(Compiler, BlockCopiesInlineOrNotCopyAndRefuseAsTheSharedRoutine) {
  vm_t *probe = Load(BlockCopyModule(true));
  ASSERT_NE(probe, nullptr);
  const int32_t m = probe->dataMask;
  VM_Clear();
  std::vector<Call> calls, refused;
  const int count = (int)(sizeof(kCopySizes) / sizeof(kCopySizes[0]));
  for (int k = 0; k < count; k++) {
    const int32_t n = kCopySizes[k];
    // apart, overlapping upwards and downwards, from the segment's last bytes, to them (into
    // the entry frame's unused words only)
    for (const Call &c : std::vector<Call>{{k, 0x600, 0x100}, {k, 0x204, 0x200}, {k, 0x300, 0x30c}, {k, 0x500, m - n}})
      calls.push_back(c);
    if (n <= 28) calls.push_back({k, m - n, 0x100});
    // one past the last place that fits, each side (inline sizes and the routine's); far outside
    if (n == 4 || n == 112 || n == 108 || n == 6)
      for (const Call &c : std::vector<Call>{{k, m - n + 1, 0x100}, {k, 0x100, m - n + 1}}) refused.push_back(c);
  }
  refused.push_back({9, (int32_t)0x80000000, 0x100});
  refused.push_back({9, 0x100, -4});
  for (bool ver2 : {true, false})
    ExpectSameResults(BlockCopyModule(ver2), calls, ver2 ? "block copies v2" : "block copies v1");
  vm_t *vm = Load(BlockCopyModule(true));
  ASSERT_TRUE(vm->compiled);
  for (const Call &c : refused) {
    Outcome o = RunGuarded([&] { VM_Call(vm, c[0], c[1], c[2]); });
    EXPECT_TRUE(o.dropped && o.has("OP_BLOCK_COPY out of range!")) << c[0] << " " << c[1] << " " << c[2] << ": " << o.output;
  }
}

// The compiler's buffer takes the code that grows most per instruction: a
// module of nothing but inline block copies, and one whose every few
// instructions are a jump target testing the register local's range.
TEST_F(Compiler, DenseBlockCopiesAndRangeTestsFitTheBuffer) {
  Assembler copies;
  copies.proc("vmMain", kFrame);
  for (int k = 0; k < 3000; k++) copies.op(CONST, 0x100 + (k % 7) * 4).op(CONST, 0x200).op(BLOCK_COPY, 112);
  copies.op(CONST, 0x100).op(LOAD4);
  copies.ret(kFrame);
  ExpectSameResults(copies, {{0}}, "dense block copies");
  Assembler targets;
  targets.proc("vmMain", kFrame);
  const int p = 32, s = 36;
  targets.op(LOCAL, p).op(CONST, 0x100).op(STORE4).op(LOCAL, s).op(CONST, 0).op(STORE4);
  for (int k = 0; k < 1500; k++) {
    const std::string here = "t" + std::to_string(k);
    targets.label(here);
    targets.jumpTarget(here);
    targets.op(LOCAL, s).op(LOCAL, p).op(LOAD4).op(CONST, 4 * (k % 5)).op(ADD).op(LOAD4);
    targets.op(LOCAL, p).op(LOAD4).op(CONST, 4 * (k % 3)).op(ADD).op(LOCAL, s).op(LOAD4).op(STORE4).op(STORE4);
  }
  targets.op(LOCAL, s).op(LOAD4);
  targets.ret(kFrame);
  ExpectSameResults(targets, {{0}}, "dense range tests");
  // Counted loops, each head testing its range, its stores and loads, its back edges' entry on a line.
  Assembler loops;
  loops.proc("vmMain", kFrame);
  loops.op(LOCAL, s).op(CONST, 0).op(STORE4);
  for (int k = 0; k < 800; k++) {
    const std::string here = "l" + std::to_string(k);
    loops.op(LOCAL, p).op(CONST, k % 5).op(STORE4);
    loops.label(here);
    loops.jumpTarget(here);
    for (int w = 0; w < 4; w++) { // s += w[i + w]; w[i + w] = s
      loops.op(LOCAL, s).op(LOCAL, s).op(LOAD4);
      loops.op(LOCAL, p).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, 0x100 + 4 * w).op(ADD).op(LOAD4).op(ADD).op(STORE4);
      loops.op(LOCAL, p).op(LOAD4).op(CONST, 2).op(LSH).op(CONST, 0x180 + 4 * w).op(ADD).op(LOCAL, s).op(LOAD4);
      loops.op(STORE4);
    }
    loops.op(LOCAL, p).op(LOCAL, p).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
    loops.op(LOCAL, p).op(LOAD4).op(CONST, 8).opLabel(LTI, here);
  }
  loops.op(LOCAL, s).op(LOAD4);
  loops.ret(kFrame);
  ExpectSameResults(loops, {{0}}, "dense counted loops");
  // The smallest procedures, each version padded to its own code line.
  Assembler procs;
  procs.proc("vmMain", kFrame);
  for (int k = 0; k < 8; k++) {
    procs.call("q" + std::to_string(2 * k + 1));
    procs.op(POP);
  }
  procs.call("q3");
  procs.ret(kFrame);
  for (int k = 0; k < 4000; k++) {
    procs.proc("q" + std::to_string(k), 8);
    if (k % 2) procs.op(CONST, k);
    procs.ret(8);
  }
  ExpectSameResults(procs, {{0}}, "dense procedures");
}

TEST_F(Compiler, ConstantMinusOneCallIsMemsetWithoutAPush) {
  Assembler as;
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.op(CONST, 200).op(CONST, -1).op(STORE4);
  as.op(CONST, 200).arg(0).op(CONST, 0).arg(1).op(CONST, 4).arg(2);
  as.syscall(TRAP_MEMSET);  // CONST -1; CALL
  as.op(POP);
  as.op(CONST, 200).op(LOAD4);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  ASSERT_TRUE(vm->compiled);
  EXPECT_EQ(VM_Call(vm, 0), 0);
}

// ---- compiled-only behaviour

enum { C_DIV_ZERO, C_DIV_OVERFLOW, C_RECURSE, C_RUN_OFF, C_CALL_COUNT, C_MEMSET_PAST, C_SYSCALL_DROP, C_STACK_OUT,
       C_OK, C_COUNT };

Assembler HostileCompiled(int *instructionCount) {
  Assembler as;
  int32_t table = as.wordLabel("h0");
  for (int i = 1; i < C_COUNT; i++) as.wordLabel("h" + std::to_string(i));
  int32_t count = as.word(0);  // patched below: the instruction count
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.loadCommand(kFrame);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  as.label("h0");
  as.op(CONST, 12);
  as.loadEntryArg(kFrame, 0);
  as.op(DIVI);
  as.ret(kFrame);
  as.label("h1");
  as.op(CONST, INT32_MIN);
  as.loadEntryArg(kFrame, 0);
  as.op(MODI);
  as.ret(kFrame);
  as.label("h2");
  as.call("flat");
  as.ret(kFrame);
  as.label("h3");
  as.opLabel(CONST, "last").op(JUMP);
  as.label("h4");  // a computed call to instructionCount
  as.op(CONST, count).op(LOAD4).op(CALL);
  as.ret(kFrame);
  as.label("h5");
  as.op(CONST, 16).arg(0).op(CONST, 0).arg(1).op(CONST, 0x7fffffff).arg(2);
  as.syscall(TRAP_MEMSET);
  as.ret(kFrame);
  as.label("h6");  // the owner refuses call 999 with a drop error
  as.syscall(999);
  as.ret(kFrame);
  as.label("h7");  // a frame outside the segment at a system call
  as.op(ENTER, 0x40000000);
  as.op(CONST, 1).arg(0).op(CONST, 2).arg(1);
  as.syscall(256);
  as.op(LEAVE, 0x40000000);
  as.label("h8");
  as.op(CONST, 7);
  as.ret(kFrame);
  as.proc("flat", 0);
  as.call("flat");
  as.ret(0);
  as.label("last");
  as.op(CONST, 5);
  *instructionCount = as.count();
  (void)count;
  return as;
}

const struct {
  int command;
  const char *error;
  int32_t arg = 0;
} kCompiledFaults[] = {
    {C_DIV_ZERO, "VM integer division by zero"},
    {C_DIV_OVERFLOW, "VM integer division overflow", -1},
    {C_RECURSE, "VM call depth exceeded"},
    {C_RUN_OFF, "program tried to execute code outside VM"},
    {C_CALL_COUNT, "program tried to execute code outside VM"},
    {C_MEMSET_PAST, "MEMSET out of range! [10, 7fffffff, "},
    {C_SYSCALL_DROP, "Bad test system trap: 999"},
    {C_STACK_OUT, "VM programStack out of range in OP_CALL"},
};

TEST_F(Compiler, HostileModulesEndInDropErrorsAndTheNextCallWorks) {
  int count = 0;
  Assembler as = HostileCompiled(&count);
  std::vector<uint8_t> image = as.build();
  // The data word after the table holds the instruction count (offset 4 * C_COUNT).
  int32_t header[9];
  memcpy(header, image.data(), sizeof(header));
  memcpy(&image[header[4] + 4 * C_COUNT], &count, 4);
  WriteModule("cgame", image);
  vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
  ASSERT_NE(vm, nullptr);
  ASSERT_TRUE(vm->compiled);
  EXPECT_EQ(VM_Call(vm, C_OK), 7);
  for (const auto &c : kCompiledFaults) {
    Outcome o = RunGuarded([&] { VM_Call(vm, c.command, c.arg); });
    EXPECT_TRUE(o.dropped) << c.error;
    EXPECT_TRUE(o.has(c.error)) << c.command << ": " << o.output;
    EXPECT_EQ(vm->callLevel, 0);
    EXPECT_EQ(currentVM, nullptr);
    EXPECT_EQ(VM_Call(vm, C_OK), 7) << "after " << c.error;
    EXPECT_EQ(VM_Call(vm, C_DIV_ZERO, 3), 4) << "divisions still divide after " << c.error;
  }
}

TEST_F(Compiler, MalformedCodeIsRefusedAtCompileTime) {
  const struct {
    Malform kind;
    const char *error;
  } cases[] = {
      {Malform::Ignore, "VM_CompileX86: bad opcode 1 at offset 0"},
      {Malform::Opcode60, "VM_CompileX86: bad opcode 60 at offset 0"},
      {Malform::TruncatedOperand, "VM_CompileX86: pc > header->codeLength"},
      {Malform::BranchToCount, "VM_CompileX86: jump target out of range at offset"},
      {Malform::BlockCopyNegative, "negative block copy size"},
  };
  for (const auto &c : cases) {
    VM_Clear();
    Assembler as;
    as.proc("vmMain", kFrame);
    as.op(CONST, 42);
    as.ret(kFrame);
    as.malform = c.kind;
    Outcome o = RunGuarded([&] { Load(as); });
    EXPECT_TRUE(o.dropped) << c.error;
    EXPECT_TRUE(o.has(c.error)) << o.output;
  }
  // CONST 5; JUMP in a module of 5 instructions.
  VM_Clear();
  Assembler as;
  as.proc("vmMain", kFrame);
  as.op(CONST, 5).op(JUMP);
  as.op(CONST, 1);
  as.ret(kFrame);
  Outcome o = RunGuarded([&] { Load(as); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("VM_CompileX86: jump target out of range at offset")) << o.output;
}

// Files the loader takes but whose code misbehaves once it runs compiled.
TEST_F(Compiler, MalformedFramesAndTablesEndInDropErrors) {
  const struct {
    Malform kind;
    const char *error;
  } cases[] = {
      {Malform::EnterHuge, "programStack corrupted in compiled code"},
      {Malform::EnterNegative, "programStack corrupted in compiled code"},
      {Malform::JumpTableNegative, "vm/cgame.brvm has a jump target out of range: -1"},
      {Malform::JumpTableTooBig, "vm/cgame.brvm has a jump target out of range"},
  };
  for (const auto &c : cases) {
    VM_Clear();
    Assembler as;
    as.word(0);
    as.proc("vmMain", kFrame);
    as.op(LOCAL, 8).op(CONST, 5).op(STORE4);  // a frame write, masked into the segment
    as.op(CONST, 42);
    as.ret(kFrame);
    as.malform = c.kind;
    Outcome o = RunGuarded([&] {
      vm_t *vm = Load(as);
      if (vm) VM_Call(vm, 0);
    });
    EXPECT_TRUE(o.dropped) << c.error;
    EXPECT_TRUE(o.has(c.error)) << o.output;
  }
}

TEST_F(Compiler, EndlessLoopsStopAtTheBudget) {
  vm_instructionBudget = 100000;
  for (bool ver2 : {true, false}) {
    VM_Clear();
    Assembler as;
    as.ver2 = ver2;
    as.proc("vmMain", kFrame);
    as.label("top");
    as.jumpTarget("top");
    as.op(CONST, 1).op(CONST, 1).opLabel(EQ, "top");
    as.op(CONST, 0);
    as.ret(kFrame);
    vm_t *vm = Load(as);
    ASSERT_TRUE(vm->compiled);
    Outcome o = RunGuarded([&] { VM_Call(vm, 0); });
    EXPECT_TRUE(o.dropped);
    EXPECT_TRUE(o.has("VM instruction budget exhausted")) << o.output;
  }
}

// The permissions column of the /proc/self/maps line that holds `address`.
std::string MappingPermissions(uintptr_t address, bool *anyWritableExecutable) {
  std::ifstream maps("/proc/self/maps");
  std::string line, found;
  *anyWritableExecutable = false;
  while (std::getline(maps, line)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) != 3) continue;
    if (perms[1] == 'w' && perms[2] == 'x') *anyWritableExecutable = true;
    if (address >= lo && address < hi) found = perms;
  }
  return found;
}

TEST_F(Compiler, CodeMappingIsExecutableButNeverWritable) {
  vm_t *vm = Load(ProgramModule(true));
  ASSERT_TRUE(vm->compiled);
  bool wx = false;
  EXPECT_EQ(MappingPermissions((uintptr_t)vm->codeBase, &wx).substr(0, 3), "r-x");
  EXPECT_FALSE(wx) << "a mapping is writable and executable";
  EXPECT_EQ(VM_Call(vm, 0, 10), 55);
  // A restart compiles again in place of the old code.
  testing::internal::CaptureStdout();
  vm_t *again = VM_Restart(vm);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(again, vm);
  EXPECT_TRUE(vm->compiled);
  EXPECT_EQ(MappingPermissions((uintptr_t)vm->codeBase, &wx).substr(0, 3), "r-x");
  EXPECT_EQ(VM_Call(vm, 0, 11), 89);
  VM_Free(vm);
}

} // namespace

// ---- the operand stack at its edges

namespace {

// Leaves `pattern` in the stack area the next calls build their frames in.
__attribute__((noinline)) void FillStackBelow(uint32_t pattern) {
  volatile uint32_t area[8192];
  for (auto &w : area) w = pattern;
}

}  // namespace

// Both paths wrap the operand index at 256; a module that leaves it
// anywhere but 1, or overwrites slot 0 on the way round, ends in the
// final check.
TEST_F(Compiler, OperandStackOverflowAndUnderflowEndInTheFinalCheck) {
  const struct {
    const char *name;
    std::vector<std::pair<int, int32_t>> body;  // after ENTER; LEAVE follows
  } cases[] = {
      {"300 values pushed", std::vector<std::pair<int, int32_t>>(300, {CONST, 3})},
      {"256 values pushed: the index is 1 again, slot 0 overwritten", std::vector<std::pair<int, int32_t>>(256, {CONST, 3})},
      {"a pop with nothing pushed", {{POP, 0}}},
      {"an addition with nothing pushed", {{ADD, 0}}},
  };
  for (const auto &c : cases) {
    for (bool ver2 : {true, false}) {
      Assembler as;
      as.ver2 = ver2;
      as.proc("vmMain", kFrame);
      for (const auto &[op, operand] : c.body) OperandSize(op) ? as.op(op, operand) : as.op(op);
      as.ret(kFrame);
      VM_Clear();
      vm_forceInterpreter = 1;
      vm_t *interp = Load(as, "cgame");
      vm_forceInterpreter = 0;
      vm_t *comp = Load(as, "ui");
      ASSERT_TRUE(comp->compiled);
      Outcome oi = RunGuarded([&] { VM_Call(interp, 0); });
      Outcome oc = RunGuarded([&] { VM_Call(comp, 0); });
      EXPECT_TRUE(oi.has("Interpreter error: opStack[0] = ")) << c.name << ": " << oi.output;
      EXPECT_TRUE(oc.has("opStack corrupted in compiled code")) << c.name << ": " << oc.output;
      // and the next call of each works
      EXPECT_EQ(comp->programStack, comp->dataMask + 1);
    }
  }
}

// An instruction that finds fewer values than it takes reads below slot 0
// or past slot 255 in compiled code. Whatever it finds there must be the
// module's own, never what the engine left on its stack.
TEST_F(Compiler, AnUnderflowedComparisonSeesNothingOfTheEngine) {
  for (uint32_t guess : {0x5A5A5A5Au, 0x3C3C3C3Cu}) {
    Assembler as;
    as.ver2 = false;  // nothing fused: the comparison reads both slots
    as.proc("vmMain", kFrame);
    as.op(CONST, (int32_t)guess).opLabel(EQ, "same");  // one value where two are taken
    as.op(CONST, (int32_t)VM_OPSTACK_GUARD).op(CONST, 0);
    as.ret(kFrame);
    as.label("same");
    as.op(CONST, (int32_t)VM_OPSTACK_GUARD).op(CONST, 1);
    as.ret(kFrame);
    VM_Clear();
    vm_forceInterpreter = 1;
    vm_t *interp = Load(as, "cgame");
    vm_forceInterpreter = 0;
    vm_t *comp = Load(as, "ui");
    ASSERT_TRUE(comp->compiled);
    for (uint32_t fill : {guess, ~guess}) {
      intptr_t a = -1, b = -1;
      Outcome oa = RunGuarded([&] {
        FillStackBelow(fill);
        a = VM_Call(interp, 0);
      });
      Outcome ob = RunGuarded([&] {
        FillStackBelow(fill);
        b = VM_Call(comp, 0);
      });
      ASSERT_FALSE(oa.dropped) << oa.output;
      ASSERT_FALSE(ob.dropped) << ob.output;
      EXPECT_EQ(a, 0) << std::hex << fill;
      EXPECT_EQ(b, a) << "the engine's stack held " << std::hex << fill;
    }
  }
}

// ---- frames, system calls and the code mapping

// vmMain starts at programStack P - 48 with the engine's entry frame above
// it; after ENTER n its frame starts n bytes lower, at every depth.
TEST_F(Compiler, EntryFrameSitsBelowTheSegmentTopOnBothPaths) {
  for (bool compiled : {false, true}) {
    for (int frame : {8, kFrame, 4096}) {
      VM_Clear();
      Assembler as;
      as.proc("vmMain", frame);
      as.loadCommand(frame);
      as.op(CONST, 0).opLabel(EQ, "nested");
      as.op(LOCAL, 0);  // command 1: where the frame starts
      as.ret(frame);
      as.label("nested");  // command 0: the same, one bytecode call deeper
      as.call("where");
      as.ret(frame);
      as.proc("where", 8);
      as.op(LOCAL, 0);
      as.ret(8);
      vm_forceInterpreter = compiled ? 0 : 1;
      vm_t *vm = Load(as);
      ASSERT_NE(vm, nullptr);
      ASSERT_EQ(vm->compiled, compiled ? brtrue : brfalse);
      const int32_t P = vm->dataMask + 1;
      EXPECT_EQ(VM_Call(vm, 1), P - 48 - frame) << (compiled ? "compiled" : "interpreted") << " frame " << frame;
      EXPECT_EQ(VM_Call(vm, 0), P - 48 - frame - 8) << (compiled ? "compiled" : "interpreted") << " frame " << frame;
      EXPECT_EQ(vm->programStack, P);
    }
  }
}

// Runs each call on a fresh interpreted and compiled copy and answers what
// the owner's dispatcher saw from each.
std::pair<OwnerLog, OwnerLog> OwnerLogsOfBothPaths(const Assembler &as, const std::vector<Call> &calls) {
  std::pair<OwnerLog, OwnerLog> logs;
  for (bool compiled : {false, true}) {
    VM_Clear();
    vm_forceInterpreter = compiled ? 0 : 1;
    vm_t *vm = Load(as, compiled ? "ui" : "cgame");
    vm_forceInterpreter = 0;
    EXPECT_NE(vm, nullptr);
    if (!vm) return logs;
    EXPECT_EQ(vm->compiled, compiled ? brtrue : brfalse);
    Owner() = OwnerLog();
    for (const Call &c : calls) {
      int32_t words[VM_NATIVE_ARGS + 1] = {};
      for (size_t i = 0; i < c.size() && i <= VM_NATIVE_ARGS; i++) words[i] = c[i];
      Outcome o = RunGuarded([&] { VM_CallArgs(vm, words); });
      EXPECT_FALSE(o.dropped) << o.output;
    }
    (compiled ? logs.second : logs.first) = Owner();
  }
  VM_Clear();
  return logs;
}

// Direct calls of small procedures, which the compiler may build into the
// caller: recursion (into itself and between two), a callee with locals
// that stores into its frame, its argument and a global, system calls and
// a nested call back into the module from the callee, results that feed
// arithmetic (integer and float) with values of the caller waiting below,
// a call through a pointer beside a direct one, early returns and a
// callee that ends in a jump, callees that leave two values or none, callees
// whose frame test fails (a frame off the alignment, a local far above
// the frame, a caller running masked), and a caller's loop that keeps its
// counter in a register around a callee that needs four registers.
Assembler DirectCallModule(bool ver2) {
  Assembler as;
  as.ver2 = ver2;
  const int kCommands = 11;
  const int32_t table = as.wordLabel("c0");
  for (int k = 1; k < kCommands; k++) as.wordLabel("c" + std::to_string(k));
  const int32_t fnptr = as.wordLabel("sq");
  const int32_t counter = as.word(0);
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.loadCommand(kFrame);
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  auto a0 = [&] { as.loadEntryArg(kFrame, 0); };
  auto a1 = [&] { as.loadEntryArg(kFrame, 1); };

  as.label("c0"); // sumsq(a0) + 1000 * even(a0)
  a0(); as.arg(0); as.call("sumsq");
  a0(); as.arg(0); as.call("even");
  as.op(CONST, 1000).op(MULI).op(ADD);
  as.ret(kFrame);

  const int x = 40;
  as.label("c1"); // x + mix(a0, a1) * mix(a1, a0), x a local of the caller
  as.op(LOCAL, x); a0(); as.op(CONST, 1234).op(ADD).op(STORE4);
  as.op(LOCAL, x).op(LOAD4);
  a0(); as.arg(0); a1(); as.arg(1); as.call("mix");
  a1(); as.arg(0); a0(); as.arg(1); as.call("mix");
  as.op(MULI).op(ADD);
  as.op(LOCAL, x).op(LOAD4).op(ADD);
  as.ret(kFrame);

  as.label("c2"); // ask(a0) - ask(a1)
  a0(); as.arg(0); as.call("ask");
  a1(); as.arg(0); as.call("ask");
  as.op(SUB);
  as.ret(kFrame);

  as.label("c3"); // (a0 - sq(a0)) * 3 + (sq(a1) << 1) ^ sq(a0 + a1), + (int)(fsq(a0) * 0.5 + 1.25)
  a0(); a0(); as.arg(0); as.call("sq"); as.op(SUB).op(CONST, 3).op(MULI);
  a1(); as.arg(0); as.call("sq"); as.op(CONST, 1).op(LSH).op(ADD);
  a0(); a1(); as.op(ADD).arg(0); as.call("sq"); as.op(BXOR);
  a0(); as.op(CVIF).arg(0); as.call("fsq");
  as.op(CONST, F2Bits(0.5f)).op(MULF).op(CONST, F2Bits(1.25f)).op(ADDF).op(CVFI).op(ADD);
  as.ret(kFrame);

  as.label("c4"); // sq through the pointer, then directly
  a0(); as.arg(0); as.op(CONST, fnptr).op(LOAD4).op(CALL);
  a1(); as.arg(0); as.call("sq");
  as.op(CONST, 7).op(MULI).op(ADD);
  as.ret(kFrame);

  as.label("c5"); // what ask calls back into: sq(a0) - 1
  a0(); as.arg(0); as.call("sq");
  as.op(CONST, 1).op(SUB);
  as.ret(kFrame);

  as.label("c6"); // clamp(a0) + 256 * clamp(a1)
  a0(); as.arg(0); as.call("clamp");
  a1(); as.arg(0); as.call("clamp");
  as.op(CONST, 256).op(MULI).op(ADD);
  as.ret(kFrame);

  as.label("c7"); // 40 + none's "result" 2, then two's 5 + 6, then a0
  as.op(CONST, 40).op(CONST, 2);
  as.call("none");
  as.op(ADD);
  as.call("two");
  as.op(ADD).op(ADD);
  a0(); as.op(ADD);
  as.ret(kFrame);

  as.label("c8"); // odd18(a0) + far(a0) + caller18(a0)
  a0(); as.arg(0); as.call("odd18");
  a0(); as.arg(0); as.call("far");
  as.op(ADD);
  a0(); as.arg(0); as.call("caller18");
  as.op(ADD);
  as.ret(kFrame);

  const int i = 44, sum = 48;
  as.label("c9"); // for (i = 0; i < a0; i++) sum += wide(i, i + 1, i * 2, a1)
  as.op(LOCAL, sum).op(CONST, 0).op(STORE4);
  as.op(LOCAL, i).op(CONST, 0).op(STORE4);
  as.label("loop");
  as.jumpTarget("loop");
  as.op(LOCAL, i).op(LOAD4); a0(); as.opLabel(GEI, "done");
  as.op(LOCAL, i).op(LOAD4).arg(0);
  as.op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).arg(1);
  as.op(LOCAL, i).op(LOAD4).op(CONST, 2).op(MULI).arg(2);
  a1(); as.arg(3);
  as.op(LOCAL, sum);
  as.op(LOCAL, sum).op(LOAD4);
  as.call("wide");
  as.op(LOCAL, i).op(LOAD4).op(ADD).op(ADD).op(STORE4);
  as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.opLabel(CONST, "loop").op(JUMP);
  as.label("done");
  as.jumpTarget("done");
  as.op(LOCAL, sum).op(LOAD4);
  as.op(CONST, counter).op(LOAD4).op(ADD);
  as.ret(kFrame);

  as.label("c10"); // words the callees' frames left below vmMain's (no return position of the interpreter's)
  as.op(LOCAL, -4).op(LOAD4);
  as.op(LOCAL, -12).op(LOAD4).op(BXOR);
  as.ret(kFrame);

  // sumsq(n) = n <= 0 ? 0 : n * n + sumsq(n - 1)
  as.proc("sumsq", 16);
  as.loadArg(16, 0); as.op(CONST, 0).opLabel(GTI, "sumsq.more");
  as.op(CONST, 0);
  as.ret(16);
  as.label("sumsq.more");
  as.loadArg(16, 0); as.loadArg(16, 0); as.op(MULI);
  as.loadArg(16, 0); as.op(CONST, 1).op(SUB).arg(0);
  as.call("sumsq");
  as.op(ADD);
  as.ret(16);

  // even(n) = n == 0 ? 1 : odd(n - 1); odd(n) = n == 0 ? 0 : even(n - 1) (n >= 0)
  for (int k = 0; k < 2; k++) {
    const std::string self = k ? "odd" : "even", other = k ? "even" : "odd";
    as.proc(self, 16);
    as.loadArg(16, 0); as.op(CONST, 0).opLabel(NE, self + ".on");
    as.op(CONST, k ? 0 : 1);
    as.ret(16);
    as.label(self + ".on");
    as.loadArg(16, 0); as.op(CONST, 1).op(SUB).arg(0);
    as.call(other);
    as.ret(16);
  }

  // mix(a, b): l1 = a * 3; l2 = b ^ l1; a += 1; count++; answers l1 + l2 - a
  as.proc("mix", 32);
  as.op(LOCAL, 16); as.loadArg(32, 0); as.op(CONST, 3).op(MULI).op(STORE4);
  as.op(LOCAL, 20); as.loadArg(32, 1); as.op(LOCAL, 16).op(LOAD4).op(BXOR).op(STORE4);
  as.op(LOCAL, 40); as.loadArg(32, 0); as.op(CONST, 1).op(ADD).op(STORE4);
  as.op(CONST, counter).op(CONST, counter).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
  as.op(LOCAL, 16).op(LOAD4).op(LOCAL, 20).op(LOAD4).op(ADD);
  as.loadArg(32, 0); as.op(SUB);
  as.ret(32);

  // ask(a): l = a + 7; answers 256(a, l) + (vmMain(5, a) through 258) + l
  as.proc("ask", 24);
  as.op(LOCAL, 16); as.loadArg(24, 0); as.op(CONST, 7).op(ADD).op(STORE4);
  as.loadArg(24, 0); as.arg(0); as.op(LOCAL, 16).op(LOAD4).arg(1);
  as.syscall(256);
  as.op(CONST, 5).arg(0); as.loadArg(24, 0); as.arg(1);
  as.syscall(258);
  as.op(ADD);
  as.op(LOCAL, 16).op(LOAD4).op(ADD);
  as.ret(24);

  as.proc("sq", 8);
  as.loadArg(8, 0); as.loadArg(8, 0); as.op(MULI);
  as.ret(8);

  as.proc("fsq", 8);
  as.loadArg(8, 0); as.loadArg(8, 0); as.op(MULF);
  as.ret(8);

  // clamp(n): -1 below 0, 100 above 100, else 2n; it ends in a jump
  as.proc("clamp", 8);
  as.loadArg(8, 0); as.op(CONST, 0).opLabel(GEI, "clamp.nonneg");
  as.op(CONST, -1);
  as.label("clamp.out");
  as.ret(8);
  as.label("clamp.nonneg");
  as.loadArg(8, 0); as.op(CONST, 100).opLabel(GTI, "clamp.big");
  as.loadArg(8, 0); as.op(CONST, 2).op(MULI);
  as.opLabel(CONST, "clamp.out").op(JUMP);
  as.label("clamp.big");
  as.op(CONST, 100);
  as.opLabel(CONST, "clamp.out").op(JUMP);

  as.proc("none", 8);
  as.ret(8);

  as.proc("two", 8);
  as.op(CONST, 5).op(CONST, 6);
  as.ret(8);

  // A frame of 18 bytes: programStack off the alignment.
  as.proc("odd18", 18);
  as.op(LOCAL, 8); as.loadArg(18, 0); as.op(CONST, 3).op(MULI).op(STORE4);
  as.op(LOCAL, 8).op(LOAD4).op(LOCAL, 10).op(LOAD2).op(ADD);
  as.ret(18);

  // A local far above the frame, past the segment's top from vmMain's callees.
  as.proc("far", 16);
  as.op(LOCAL, 0x9000).op(LOAD4); as.loadArg(16, 0); as.op(ADD);
  as.op(LOCAL, 0x9000); as.loadArg(16, 0); as.op(STORE4);
  as.ret(16);

  // Runs masked (its frame is off the alignment) and calls sq directly.
  as.proc("caller18", 18);
  as.loadArg(18, 0); as.op(CONST, 1).op(ADD).arg(0);
  as.call("sq");
  as.loadArg(18, 0); as.op(ADD);
  as.ret(18);

  // Four values held at once: the callee needs every register.
  as.proc("wide", 8);
  as.loadArg(8, 0); as.op(CONST, 3).op(MULI);
  as.loadArg(8, 1); as.op(CONST, 5).op(MULI);
  as.loadArg(8, 2); as.op(CONST, 7).op(MULI);
  as.loadArg(8, 3); as.op(CONST, 9).op(MULI);
  as.op(ADD).op(BXOR).op(SUB);
  as.loadArg(8, 0); as.op(BXOR);
  as.ret(8);
  return as;
}

TEST_F(Compiler, DirectCallsOfSmallProceduresMatchTheInterpreter) {
  const std::vector<Call> calls = {
      {0, 0},         {0, 7},          {0, 120},       {1, 5, 9},     {1, -7, 100000}, {1, INT32_MIN, -1},
      {2, 3, 4},      {2, -1, 0},      {3, 6, -9},     {3, 46341, 2}, {3, -30000, 77}, {4, 12, 13},
      {5, 9},         {6, -5, 50},     {6, 70, 300},   {6, 100, 101}, {7, 1},          {8, 5},
      {8, -100},      {8, 0x12345},    {9, 20, 3},     {9, 0, 0},     {9, 3, -8},      {10},
  };
  for (int budget : {0, 1 << 30}) {
    vm_instructionBudget = budget;
    for (bool ver2 : {true, false})
      ExpectSameResults(DirectCallModule(ver2), calls,
                        std::string(ver2 ? "direct calls v2" : "direct calls v1") + (budget ? ", budget" : ""));
  }
  vm_instructionBudget = 0;
  // The words the owner's dispatcher reads from the callee's frame.
  auto [interpreted, compiled] = OwnerLogsOfBothPaths(DirectCallModule(true), {{2, 3, 4}, {2, -9, 12}});
  ASSERT_EQ(interpreted.calls.size(), 2 * 4u); // per call two rounds of 256 and 258
  ASSERT_EQ(compiled.calls.size(), interpreted.calls.size());
  for (size_t k = 0; k < interpreted.calls.size(); k++) EXPECT_EQ(compiled.calls[k], interpreted.calls[k]) << k;
}

// Thousands of direct calls of the longest procedure the compiler copies:
// the copies stop where their room ends, the rest stay calls, and the
// module compiles and agrees with the interpreter.
TEST_F(Compiler, ManyCallSitesOfACopiedProcedureCompileAndAgree) {
  Assembler as;
  as.proc("vmMain", kFrame);
  as.loadEntryArg(kFrame, 0);
  for (int k = 0; k < 3000; k++) {
    as.op(CONST, k).op(ADD).arg(0);
    as.call("step");
  }
  as.ret(kFrame);
  as.proc("step", 8); // 40 instructions
  as.loadArg(8, 0);
  for (int k = 0; k < 9; k++) as.op(CONST, 2 * k + 1).op(k % 2 ? BXOR : ADD).op(CONST, 3).op(MULI);
  // (the count: ENTER, the load (2), 36, LEAVE)
  as.ret(8);
  ExpectSameResults(as, {{0, 1}, {0, -77}}, "many copies");
}

// A local compared with a constant and read again right after the branch:
// the read must give the local on every way in, also where a jump lands
// on it with other values in the registers.
TEST_F(Compiler, ALocalComparedAndReadAgainIsTheLocalOnEveryWayIn) {
  for (bool ver2 : {true, false}) {
    Assembler as;
    as.ver2 = ver2;
    as.proc("vmMain", kFrame);
    const int x = 40;
    as.loadEntryArg(kFrame, 0); as.op(CONST, 50).opLabel(LTI, "small");
    as.label("again");
    as.jumpTarget("again");
    as.loadEntryArg(kFrame, 0);
    as.op(CONST, 1000).op(ADD);
    as.ret(kFrame);
    as.label("small");
    as.op(LOCAL, x); as.loadEntryArg(kFrame, 1); as.op(CONST, 7).op(MULI).op(STORE4);
    as.op(LOCAL, x).op(LOAD4).op(CONST, 3).op(BXOR);
    as.op(LOCAL, 44).op(CONST, 9).op(STORE4);
    as.op(POP);
    as.opLabel(CONST, "again").op(JUMP);
    ExpectSameResults(as, {{0, 5, 11}, {0, 40, -3}, {0, -9, 1 << 20}}, ver2 ? "kept local v2" : "kept local v1");
  }
}

TEST_F(Compiler, SystemCallsReachTheOwnerAlikeOnBothPaths) {
  // Command 0: the owner's 256 with (a0, a1), then 257 with the text at
  // a1's offset in a table of strings, inside a loop of a0 rounds; the
  // nested call (258) comes back into command 1, which calls 256 itself.
  for (bool ver2 : {true, false}) {
    Assembler as;
    as.ver2 = ver2;
    as.word(0);  // no text at address 0, which is no pointer
    const int32_t texts = as.string("alpha");
    as.string("bravo");
    as.string("delta");
    const int f = 80, i = 40;
    as.proc("vmMain", f);
    as.versionCheck();
    as.loadCommand(f);
    as.op(CONST, 1).opLabel(EQ, "inner");
    as.op(LOCAL, i).op(CONST, 0).op(STORE4);
    as.label("loop");
    as.jumpTarget("loop");
    as.op(LOCAL, i).op(LOAD4);
    as.loadEntryArg(f, 0);
    as.opLabel(GEI, "done");
    as.op(LOCAL, i).op(LOAD4).arg(0);
    as.loadEntryArg(f, 1);
    as.arg(1);
    as.syscall(256);
    as.op(POP);
    as.op(CONST, texts).op(LOCAL, i).op(LOAD4).op(CONST, 6).op(MULI).op(ADD).arg(0);
    as.syscall(257);
    as.op(POP);
    as.op(LOCAL, i).op(LOCAL, i).op(LOAD4).op(CONST, 1).op(ADD).op(STORE4);
    as.opLabel(CONST, "loop").op(JUMP);
    as.label("done");
    as.jumpTarget("done");
    as.op(CONST, 1).arg(0);
    as.op(LOCAL, i).op(LOAD4).arg(1);
    as.syscall(258);
    as.ret(f);
    as.label("inner");
    as.op(CONST, 77).arg(0);
    as.loadEntryArg(f, 0);
    as.arg(1);
    as.syscall(256);
    as.ret(f);
    auto [interpreted, compiled] = OwnerLogsOfBothPaths(as, {{0, 3, 9}, {0, 0, -1}, {0, 1, INT32_MIN}});
    ASSERT_EQ(compiled.calls.size(), interpreted.calls.size()) << (ver2 ? "v2" : "v1");
    // rounds of 256 and 257, then 258 and the inner 256
    ASSERT_EQ(interpreted.calls.size(), (3 * 2 + 2) + (0 + 2) + (1 * 2 + 2u)) << (ver2 ? "v2" : "v1");
    // the number and the words the dispatcher reads from the frame
    for (size_t k = 0; k < interpreted.calls.size(); k++) EXPECT_EQ(compiled.calls[k], interpreted.calls[k]) << k;
    EXPECT_EQ(compiled.strings, interpreted.strings);
    EXPECT_EQ(interpreted.strings, (std::vector<std::string>{"alpha", "bravo", "delta", "alpha"}));
  }
}

TEST_F(Compiler, RunTimeFaultsOnlyCompiledCodeCanHave) {
  const struct {
    const char *name;
    void (*body)(Assembler &as, int *patch);
    const char *error;
  } cases[] = {
      {"a frame left unbalanced",
       [](Assembler &as, int *) {
         as.proc("vmMain", kFrame);
         as.op(CONST, 1);
         as.op(LEAVE, kFrame + 4);
       },
       "programStack corrupted in compiled code"},
      {"a computed jump to the instruction count",
       [](Assembler &as, int *patch) {
         *patch = as.word(0);
         as.proc("vmMain", kFrame);
         as.op(CONST, *patch).op(LOAD4).op(JUMP);
         as.op(CONST, 1);
         as.ret(kFrame);
       },
       "program tried to execute code outside VM"},
      {"a computed jump to a negative instruction",
       [](Assembler &as, int *) {
         as.proc("vmMain", kFrame);
         as.op(CONST, 0).op(LOCAL, 0).op(SUB).op(JUMP);  // minus programStack
         as.op(CONST, 1);
         as.ret(kFrame);
       },
       "program tried to execute code outside VM"},
  };
  for (const auto &c : cases) {
    for (bool ver2 : {true, false}) {
      VM_Clear();
      Assembler as;
      as.ver2 = ver2;
      int patch = -1;
      c.body(as, &patch);
      std::vector<uint8_t> image = as.build();
      if (patch >= 0) {
        int32_t header[9], count = as.count();
        memcpy(header, image.data(), sizeof(header));
        memcpy(&image[header[4] + patch], &count, 4);
      }
      WriteModule("cgame", image);
      vm_t *vm = VM_Create("cgame", OwnerSyscalls, VMI_COMPILED);
      ASSERT_NE(vm, nullptr) << c.name;
      ASSERT_TRUE(vm->compiled);
      Outcome o = RunGuarded([&] { VM_Call(vm, 0); });
      EXPECT_TRUE(o.dropped) << c.name;
      EXPECT_TRUE(o.has(c.error)) << c.name << (ver2 ? " v2: " : " v1: ") << o.output;
      EXPECT_EQ(vm->programStack, vm->dataMask + 1) << c.name;
    }
  }
}

TEST_F(Compiler, ReleasingTheSlotUnmapsItsCode) {
  vm_t *vm = Load(ProgramModule(true));
  ASSERT_TRUE(vm->compiled);
  const uintptr_t code = (uintptr_t)vm->codeBase;
  bool wx = false;
  ASSERT_EQ(MappingPermissions(code, &wx).substr(0, 3), "r-x");
  VM_Free(vm);
  EXPECT_EQ(MappingPermissions(code, &wx), "") << "the code is still mapped after the slot was released";
  // and the same for every slot at once
  vm = Load(ProgramModule(true), "cgame");
  vm_t *other = Load(ProgramModule(false), "ui");
  const uintptr_t a = (uintptr_t)vm->codeBase, b = (uintptr_t)other->codeBase;
  VM_Clear();
  EXPECT_EQ(MappingPermissions(a, &wx), "");
  EXPECT_EQ(MappingPermissions(b, &wx), "");
}
