// test_interpreter.cpp: the bytecode interpreter against golden results for
// each opcode, calls, recursion, switch tables, system calls, the version
// handshake, and hostile programs that must end in a drop error.
#include "vm_fixture.h"

#include <cmath>

using namespace vmtest;
using namespace brvm;

namespace {

// Each test starts on a running engine with no module loaded, an empty owner log, and bytecode
// execution forced through the interpreter.
class Interpreter : public ::testing::Test {
protected:
  void SetUp() override {
    StartEngine();
    VM_Clear();
    Owner() = OwnerLog();
    vm_forceInterpreter = 1;
  }
  // The flag is global, so leaving it set would force the interpreter on whatever tests run next
  // in the same process.
  void TearDown() override { vm_forceInterpreter = 0; }
};

// One instruction of a snippet. The operand counts only for opcodes that carry one; for the others
// the tables write a filler 0.
struct Ins {
  int op;
  int32_t operand;
};

// vmMain: the instructions, then LEAVE; answers VM_Call's result.
intptr_t RunSnippet(const std::vector<Ins> &body, bool ver2 = true) {
  Assembler as;
  as.ver2 = ver2;
  // Sixteen zeroed bytes at addresses 0 to 15 serve as scratch memory for the load and store
  // cases. They must be zero: STORE1 changes only one byte of the word at 4, and the case expects
  // the other three to read back as 0.
  as.word(0), as.word(0), as.word(0), as.word(0);
  as.proc("vmMain", kFrame);
  // OperandSize decides which overload emits the instruction, so a table's filler 0 never reaches
  // the code of an opcode without an operand.
  for (const Ins &in : body) OperandSize(in.op) ? as.op(in.op, in.operand) : as.op(in.op);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  // An ASSERT would not compile here, because its bare return needs a void function.
  EXPECT_NE(vm, nullptr);
  intptr_t r = VM_Call(vm, 0);
  VM_Free(vm);
  return r;
}

// The body must leave exactly one value on the operand stack, which LEAVE hands back as the
// result.
struct Golden {
  const char *name;
  std::vector<Ins> body;
  int32_t expected;
};

// Must stay above kBranches: both are set up at run time, in the order they are defined in this
// file.
const float kNaN = std::nanf("");

// Operands are pushed left to right, so SUB of 5 and 7 gives -2, stores take the address and then
// the value, and BLOCK_COPY takes the destination and then the source. MULU: 0x10001 * 0x10000 is
// 0x100010000, whose low word is 0x10000. STORE1 at 5 puts 0xff in the second byte of the word at
// 4, which reads back as 0xff00. LOAD2 at 7 reads from 6, the upper half of 0x7788aabb in
// little-endian order, so 0x7788.
const Golden kGolden[] = {
    {"ADD wraps", {{CONST, INT32_MAX}, {CONST, 1}, {ADD, 0}}, INT32_MIN},
    {"SUB", {{CONST, 5}, {CONST, 7}, {SUB, 0}}, -2},
    {"MULI", {{CONST, -3}, {CONST, 7}, {MULI, 0}}, -21},
    {"MULU keeps the low word", {{CONST, 0x10001}, {CONST, 0x10000}, {MULU, 0}}, 0x10000},
    {"DIVI truncates toward zero", {{CONST, -7}, {CONST, 2}, {DIVI, 0}}, -3},
    {"MODI takes the dividend's sign", {{CONST, -7}, {CONST, 2}, {MODI, 0}}, -1},
    {"DIVU is unsigned", {{CONST, -1}, {CONST, 2}, {DIVU, 0}}, 0x7fffffff},
    {"MODU is unsigned", {{CONST, -1}, {CONST, 16}, {MODU, 0}}, 15},
    {"BAND", {{CONST, 0x0ff0}, {CONST, 0x00ff}, {BAND, 0}}, 0x00f0},
    {"BOR", {{CONST, 0x0ff0}, {CONST, 0x00ff}, {BOR, 0}}, 0x0fff},
    {"BXOR", {{CONST, 0x0ff0}, {CONST, 0x00ff}, {BXOR, 0}}, 0x0f0f},
    {"BCOM", {{CONST, 0}, {BCOM, 0}}, -1},
    {"LSH by 33 shifts by 1", {{CONST, 1}, {CONST, 33}, {LSH, 0}}, 2},
    {"RSHI is arithmetic", {{CONST, -8}, {CONST, 1}, {RSHI, 0}}, -4},
    {"RSHU is logical", {{CONST, -8}, {CONST, 1}, {RSHU, 0}}, 0x7ffffffc},
    {"NEGI", {{CONST, 5}, {NEGI, 0}}, -5},
    {"SEX8 of 255", {{CONST, 255}, {SEX8, 0}}, -1},
    {"SEX16 of ????8000", {{CONST, 0x12348000}, {SEX16, 0}}, -32768},
    {"CVIF", {{CONST, -3}, {CVIF, 0}}, F2Bits(-3.0f)},
    {"CVFI truncates", {{CONST, F2Bits(-2.75f)}, {CVFI, 0}}, -2},
    {"CVFI out of range gives the most negative value", {{CONST, F2Bits(3e9f)}, {CVFI, 0}}, INT32_MIN},
    {"NEGF", {{CONST, F2Bits(1.5f)}, {NEGF, 0}}, F2Bits(-1.5f)},
    {"ADDF", {{CONST, F2Bits(1.5f)}, {CONST, F2Bits(2.25f)}, {ADDF, 0}}, F2Bits(3.75f)},
    {"SUBF", {{CONST, F2Bits(1.5f)}, {CONST, F2Bits(2.25f)}, {SUBF, 0}}, F2Bits(-0.75f)},
    {"MULF", {{CONST, F2Bits(1.5f)}, {CONST, F2Bits(-4.0f)}, {MULF, 0}}, F2Bits(-6.0f)},
    {"DIVF single precision", {{CONST, F2Bits(1.0f)}, {CONST, F2Bits(3.0f)}, {DIVF, 0}}, F2Bits(1.0f / 3.0f)},
    {"PUSH then POP", {{CONST, 9}, {PUSH, 0}, {POP, 0}}, 9},
    {"BREAK and UNDEF do nothing", {{CONST, 9}, {BREAK, 0}, {UNDEF, 0}}, 9},
    {"STORE4 to 7 writes the word at 4", {{CONST, 7}, {CONST, 0x11223344}, {STORE4, 0}, {CONST, 4}, {LOAD4, 0}}, 0x11223344},
    {"STORE2 clears the low bit", {{CONST, 5}, {CONST, 0x1abcd}, {STORE2, 0}, {CONST, 4}, {LOAD4, 0}}, 0xabcd},
    {"STORE1 keeps the low byte", {{CONST, 5}, {CONST, 0x1ff}, {STORE1, 0}, {CONST, 4}, {LOAD4, 0}}, 0xff00},
    {"LOAD1 zero-extends", {{CONST, 4}, {CONST, -1}, {STORE4, 0}, {CONST, 6}, {LOAD1, 0}}, 0xff},
    {"LOAD2 clears the low bit", {{CONST, 4}, {CONST, 0x7788aabb}, {STORE4, 0}, {CONST, 7}, {LOAD2, 0}}, 0x7788},
    {"LOAD4 masks into the segment", {{CONST, 8}, {CONST, 77}, {STORE4, 0}, {CONST, 0x40000008}, {LOAD4, 0}}, 77},
    {"LOCAL is programStack + offset", {{LOCAL, 8}, {LOAD4, 0}}, 0},  // the command word of VM_Call(vm, 0)
    {"ARG then the callee's view", {{CONST, 123}, {ARG, 8}, {LOCAL, 8}, {LOAD4, 0}}, 123},
    {"BLOCK_COPY copies inside the segment",
     {{CONST, 0}, {CONST, 0x01020304}, {STORE4, 0}, {CONST, 8}, {CONST, 0}, {BLOCK_COPY, 4}, {CONST, 8}, {LOAD4, 0}},
     0x01020304},
    {"unknown opcodes are skipped", {{CONST, 4}, {60, 0}, {200, 0}, {IGNORE, 0}}, 4},
};

// Every body runs with and without the jump target table in the file, and both forms must give the
// same value.
TEST_F(Interpreter, EveryOpcodeMatchesItsGoldenResult) {
  for (const Golden &g : kGolden) {
    for (bool ver2 : {true, false}) {
      intptr_t r = RunSnippet(g.body, ver2);
      // Only the low 32 bits are compared, so how the result was widened to intptr_t does not
      // matter.
      EXPECT_EQ((int32_t)r, g.expected) << g.name << (ver2 ? " (with table)" : " (without table)");
    }
  }
}

// The operand a is pushed first and b ends on top; the branch is taken when "a op b" holds.
struct BranchCase {
  int op;
  int32_t a, b;
  bool taken;
};

// The signed and unsigned pairs differ through -1, which is 0xffffffff when unsigned: LTI -1, 1 is
// taken but LTU is not, and GEU 0, -1 fails. With a NaN on either side EQF, LTF and LEF are taken,
// while NEF, GTF and GEF fall through.
const BranchCase kBranches[] = {
    {EQ, 3, 3, true},    {EQ, 3, 4, false},   {NE, 3, 3, false},   {NE, 3, 4, true},
    {LTI, -1, 1, true},  {LTU, -1, 1, false}, {LEI, 2, 2, true},   {LEU, 2, 1, false},
    {GTI, -1, 1, false}, {GTU, -1, 1, true},  {GEI, -2, -2, true}, {GEU, 0, -1, false},
    // Floats: -0.0 equals 0.0; ordered comparisons as usual.
    {EQF, F2Bits(0.0f), F2Bits(-0.0f), true}, {NEF, F2Bits(0.0f), F2Bits(-0.0f), false},
    {LTF, F2Bits(-1.0f), F2Bits(1.0f), true}, {LEF, F2Bits(2.0f), F2Bits(1.0f), false},
    {GTF, F2Bits(2.0f), F2Bits(1.0f), true},  {GEF, F2Bits(1.0f), F2Bits(1.0f), true},
    // Unordered: what the compiled code's status-word tests give.
    {EQF, F2Bits(kNaN), F2Bits(1.0f), true}, {NEF, F2Bits(kNaN), F2Bits(1.0f), false},
    {LTF, F2Bits(1.0f), F2Bits(kNaN), true}, {LEF, F2Bits(kNaN), F2Bits(kNaN), true},
    {GTF, F2Bits(kNaN), F2Bits(1.0f), false}, {GEF, F2Bits(1.0f), F2Bits(kNaN), false},
};

TEST_F(Interpreter, BranchesCompareSecondWithTop) {
  for (const BranchCase &c : kBranches) {
    Assembler as;
    as.proc("vmMain", kFrame);
    // A taken branch lands on "yes" and answers 1; falling through answers 0.
    as.op(CONST, c.a).op(CONST, c.b).opLabel(c.op, "yes");
    as.op(CONST, 0);
    as.ret(kFrame);
    as.label("yes");
    as.op(CONST, 1);
    as.ret(kFrame);
    vm_t *vm = Load(as);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(VM_Call(vm, 0), c.taken ? 1 : 0) << kOpNames[c.op] << " " << c.a << " " << c.b;
    VM_Free(vm);
  }
}


TEST_F(Interpreter, RecursiveCallsReturnThroughTheirFrames) {
  Assembler as;
  as.proc("vmMain", kFrame);
  // The entry argument is copied into the first outgoing slot of vmMain's own frame, where the
  // callee looks for its argument.
  as.loadEntryArg(kFrame, 0);
  as.arg(0);
  as.call("fib");
  as.ret(kFrame);
  AddFibProcedure(as);
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  // Noted before any call, so that the check below shows that every frame of the recursion was
  // given back.
  int32_t top = vm->programStack;
  EXPECT_EQ(VM_Call(vm, 0, 20), 6765);
  EXPECT_EQ(VM_Call(vm, 0, 1), 1);
  EXPECT_EQ(vm->programStack, top);
  EXPECT_EQ(vm->callLevel, 0);
}

TEST_F(Interpreter, EntryFrameCarriesTheCommandAndNineArguments) {
  Assembler as;
  as.proc("vmMain", kFrame);
  // command * 1000 + arg0 + arg8
  as.loadCommand(kFrame);
  as.op(CONST, 1000).op(MULI);
  as.loadEntryArg(kFrame, 0);
  as.op(ADD);
  as.loadEntryArg(kFrame, 8);
  as.op(ADD);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  // 7 * 1000 + 1 + 90 = 7091. The arguments 2 to 8 are there to push 90 into the ninth slot; a
  // frame with shifted or missing slots would change the sum.
  EXPECT_EQ(VM_Call(vm, 7, 1, 2, 3, 4, 5, 6, 7, 8, 90), 7091);
}

TEST_F(Interpreter, SwitchTablesJumpThroughDataAndTheJumpTargetTable) {
  for (bool ver2 : {true, false}) {
    Assembler as;
    as.ver2 = ver2;
    // The three words must lie next to each other, because the program finds its target at table +
    // 4 * command; command 2 reads the word at table + 8, which holds case2.
    int32_t table = as.wordLabel("case0");
    as.wordLabel("case1");
    as.wordLabel("case2");
    as.proc("vmMain", kFrame);
    as.loadCommand(kFrame);
    as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
    const int results[] = {100, 200, 300};
    for (int i = 0; i < 3; i++) {
      as.label("case" + std::to_string(i));
      as.op(CONST, results[i]);
      as.ret(kFrame);
    }
    std::vector<uint8_t> image = as.build();
    if (ver2) {
      int32_t jtrgLength;
      // Offset 32 holds the table's length only in the newer header; the older one ends there.
      // Three targets of 4 bytes each make 12.
      memcpy(&jtrgLength, &image[32], 4);
      EXPECT_EQ(jtrgLength, 12) << "the three case labels are listed";
    }
    vm_t *vm = Load(as);
    ASSERT_NE(vm, nullptr);
    // A file without the table reports no targets, yet the switch must still work, since the jump
    // reads its target from the data segment.
    EXPECT_EQ(vm->numJumpTableTargets, ver2 ? 3 : 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(VM_Call(vm, i), results[i]);
    VM_Free(vm);
  }
}

// vmMain: version check, then system call `number` with the two entry
// arguments as its arguments; answers the call's result.
Assembler SyscallProgram(int number, bool version = true) {
  Assembler as;
  // This word keeps the string away from address 0, which pointer translation turns into a null
  // pointer.
  as.word(0);
  as.string("value ");  // at 4
  as.proc("vmMain", kFrame);
  // Left out, `number` itself becomes the module's first system call; the handshake tests below
  // depend on that.
  if (version) as.versionCheck();
  as.loadEntryArg(kFrame, 0);
  as.arg(0);
  as.loadEntryArg(kFrame, 1);
  as.arg(1);
  as.syscall(number);
  as.ret(kFrame);
  return as;
}

TEST_F(Interpreter, SystemCallsPassArgumentsAndResults) {
  vm_t *vm = Load(SyscallProgram(256));
  ASSERT_NE(vm, nullptr);
  // The expected answer is the first argument times 1000 plus the second: 7 * 1000 + 9 = 7009.
  EXPECT_EQ(VM_Call(vm, 0, 7, 9), 7009);
  // The version check ran first but is not in the owner's log, so one entry remains.
  ASSERT_EQ(Owner().calls.size(), 1u);
  // The fourth logged value is compared with itself: its content is left open, but the entry must
  // hold exactly four values.
  EXPECT_EQ(Owner().calls[0], (std::vector<intptr_t>{256, 7, 9, Owner().calls[0][3]}));
  VM_Free(vm);

  // Floats travel as bit patterns both ways.
  vm = Load(SyscallProgram(TRAP_SQRT));
  EXPECT_EQ(Bits2F(VM_Call(vm, 0, F2Bits(2.0f))), sqrtf(2.0f));
  VM_Free(vm);
  vm = Load(SyscallProgram(TRAP_ATAN2));
  // The order of the arguments shows in the result: atan2(1, -1) is about 2.356, while the swapped
  // call would give about -0.785.
  EXPECT_EQ(Bits2F(VM_Call(vm, 0, F2Bits(1.0f), F2Bits(-1.0f))), (float)atan2(1.0, -1.0));
  VM_Free(vm);

  // The text argument is a module address; the string at 4 is "value ".
  vm = Load(SyscallProgram(TRAP_TESTPRINTINT));
  Outcome o = RunGuarded([&] { VM_Call(vm, 0, 4, 42); });
  EXPECT_FALSE(o.dropped);
  EXPECT_TRUE(o.has("value 42\n")) << o.output;
}

TEST_F(Interpreter, NestedCallsFromASystemCallFrameBelowTheCaller) {
  // Command 1 asks the owner (call 258) to call command 2, which answers arg0 + 1.
  Assembler as;
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.loadCommand(kFrame);
  // Command 2 takes the inner path. Any other command goes on to the system call, which enters
  // this same module again while the outer frame is still live.
  as.op(CONST, 2).opLabel(EQ, "inner");
  as.op(CONST, 2);
  as.arg(0);
  as.loadEntryArg(kFrame, 0);
  as.arg(1);
  as.syscall(258);
  as.op(CONST, 10).op(MULI);
  as.ret(kFrame);
  as.label("inner");
  as.loadEntryArg(kFrame, 0);
  as.op(CONST, 1).op(ADD);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  int32_t top = vm->programStack;
  // The inner call answers 4 + 1 = 5 and the outer one multiplies it by 10. An inner frame laid
  // over the outer one could spoil the outer call's return.
  EXPECT_EQ(VM_Call(vm, 1, 4), 50);
  EXPECT_EQ(vm->programStack, top);
  // A call that ends normally leaves currentVM set, whereas a drop resets it to null.
  EXPECT_EQ(currentVM, vm);
}

TEST_F(Interpreter, TheFirstSystemCallMustBeTheVersionCheck) {
  vm_t *vm = Load(SyscallProgram(TRAP_TESTPRINTINT, false));
  ASSERT_NE(vm, nullptr);
  Outcome o = RunGuarded([&] { VM_Call(vm, 0, 0, 1); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("VM code must invoke a version check")) << o.output;
}

TEST_F(Interpreter, VersionHandshakeAcceptsOnlyMajorTwoMinorAtMostZero) {
  const struct {
    int major, minor;
    bool ok;
  } cases[] = {{2, 0, true}, {2, -1, true}, {2, 1, false}, {3, 0, false}};
  for (const auto &c : cases) {
    // Whether the version was checked is remembered per module, so each round loads a new one.
    VM_Clear();
    // The system call under test is the handshake itself, with major and minor supplied as entry
    // arguments.
    vm_t *vm = Load(SyscallProgram(TRAP_VERSION, false));
    ASSERT_NE(vm, nullptr);
    Outcome o = RunGuarded([&] { VM_Call(vm, 0, c.major, c.minor); });
    EXPECT_EQ(o.dropped, !c.ok) << c.major << "." << c.minor;
    if (!c.ok) {
      EXPECT_TRUE(o.has("Syscall ABI mismatch"));
    }
  }
}

TEST_F(Interpreter, TwoValuesLeftOnTheOperandStackIsAnInterpreterError) {
  Assembler as;
  as.proc("vmMain", kFrame);
  // LEAVE from vmMain expects one result. Here two values remain, which the message reports as
  // opStackOfs = 2.
  as.op(CONST, 1).op(CONST, 2);
  as.ret(kFrame);
  vm_t *vm = Load(as);
  Outcome o = RunGuarded([&] { VM_Call(vm, 0); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("Interpreter error: opStack[0] = DEADBEEF, opStackOfs = 2")) << o.output;
}

// A hostile module: each command misbehaves in its own way.
enum Hostile { H_MEMSET_PAST, H_DIV_ZERO, H_DIV_OVERFLOW, H_RECURSE_DEEP, H_RECURSE_FLAT, H_MID_INSTRUCTION,
               // Each value is both the command passed to vmMain and the number in its label
               // "h<n>", so the order here must match the labels in HostileProgram. H_COUNT sets
               // the size of the jump table and has no label.
               H_JUMP_OUT, H_BLOCK_PAST, H_RUN_OFF, H_STACK_OUT, H_OK, H_COUNT };

Assembler HostileProgram() {
  Assembler as;
  int32_t table = as.wordLabel("h0");
  for (int i = 1; i < H_COUNT; i++) as.wordLabel("h" + std::to_string(i));
  as.proc("vmMain", kFrame);
  as.versionCheck();
  as.loadCommand(kFrame);
  // Jumps to the label whose number is the command, through the word at table + 4 * command.
  as.op(CONST, 4).op(MULI).op(CONST, table).op(ADD).op(LOAD4).op(JUMP);
  as.label("h0");  // memset from the segment's middle far past its end
  // memset(16, 0, 0x7fffffff): the start is valid and only the length leaves the segment.
  as.op(CONST, 16).arg(0).op(CONST, 0).arg(1).op(CONST, 0x7fffffff).arg(2);
  as.syscall(TRAP_MEMSET);
  as.ret(kFrame);
  as.label("h1");
  as.op(CONST, 1).op(CONST, 0).op(DIVI);
  as.ret(kFrame);
  as.label("h2");
  // The quotient of INT32_MIN by -1 would be 2147483648, one more than an int32_t can hold, so
  // even the remainder must be refused.
  as.op(CONST, INT32_MIN).op(CONST, -1).op(MODI);
  as.ret(kFrame);
  as.label("h3");  // endless recursion with a frame: the stack leaves the segment
  as.call("deep");
  as.ret(kFrame);
  as.label("h4");  // endless recursion without one: only the depth grows
  as.call("flat");
  as.ret(kFrame);
  as.label("h5");  // a forged return position in the middle of an instruction
  as.call("forge");
  as.ret(kFrame);
  as.label("h6");
  // Far more than the number of instructions in this program, so no valid target matches.
  as.op(CONST, 100000).op(JUMP);
  as.label("h7");
  // The size is positive, so the loader's check for negative block copies lets it pass and the
  // run-time check has to catch it. 0x10 + 0x7ffffff0 is 0x80000000, which no longer fits a signed
  // 32-bit integer.
  as.op(CONST, 0x10).op(CONST, 0).op(BLOCK_COPY, 0x7ffffff0);
  as.op(CONST, 0);
  as.ret(kFrame);
  as.label("h8");  // falls off the end of the code: see the last instruction
  as.opLabel(CONST, "last").op(JUMP);
  as.label("h9");  // a frame that moves programStack outside the segment before a call
  // This second ENTER lowers programStack by 1 GiB, far below address 0, and the following call
  // must notice it before using the stack.
  as.op(ENTER, 0x40000000);
  as.call("flat");
  as.ret(kFrame);
  as.label("h10");  // behaves
  as.op(CONST, 7);
  as.ret(kFrame);
  // Each level takes 16 bytes, so the stack runs out of the segment before the depth limit is
  // reached.
  as.proc("deep", 16);
  as.call("deep");
  as.ret(16);
  // With an empty frame programStack never moves, so no range check on it can end this recursion;
  // only the call depth counter can.
  as.proc("flat", 0);
  as.call("flat");
  as.ret(0);
  as.proc("forge", 8);
  // The return slot is the caller's frame offset 0, here LOCAL 8: point it at the operand word of
  // vmMain's ENTER (word index 1).
  as.op(LOCAL, 8).op(CONST, 1).op(STORE4);
  as.op(CONST, 0);
  as.ret(8);
  // This must remain the last instruction of the program. Anything emitted after it would give the
  // interpreter something to run, and h8 would no longer reach the end of the code.
  as.label("last");
  as.op(CONST, 5);
  return as;
}

// A command and a piece of the error text it must produce.
struct HostileCase {
  Hostile command;
  const char *error;
};

// The numbers in the MEMSET message are hexadecimal, so 10 is address 16. The text stops before
// the last number, which depends on the segment's size.
const HostileCase kHostile[] = {
    {H_MEMSET_PAST, "MEMSET out of range! [10, 7fffffff, "},
    {H_DIV_ZERO, "VM integer division by zero"},
    {H_DIV_OVERFLOW, "VM integer division overflow"},
    {H_RECURSE_DEEP, "VM programStack out of range in OP_CALL"},
    {H_RECURSE_FLAT, "VM call depth exceeded"},
    {H_MID_INSTRUCTION, "VM program counter out of range in OP_LEAVE"},
    {H_JUMP_OUT, "VM program counter out of range in OP_JUMP"},
    {H_BLOCK_PAST, "OP_BLOCK_COPY out of range!"},
    {H_RUN_OFF, "ran off the end of the code"},
    {H_STACK_OUT, "VM programStack out of range in OP_CALL"},
};

// Adds the parameter to the Interpreter fixture, so each fault starts from a cleared module table.
class HostileModule : public Interpreter, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileModule, EndsInADropErrorAndTheEngineRunsOn) {
  const HostileCase &c = GetParam();
  vm_t *vm = Load(HostileProgram());
  ASSERT_NE(vm, nullptr);
  Outcome o = RunGuarded([&] { VM_Call(vm, c.command); });
  EXPECT_TRUE(o.dropped) << c.error;
  EXPECT_TRUE(o.has(c.error)) << o.output;
  // The drop reset the call bookkeeping: the module is callable again.
  EXPECT_EQ(vm->callLevel, 0);
  // The stack starts at the top of the segment, one past the largest address, so this value means
  // that no frame is left.
  EXPECT_EQ(vm->programStack, vm->dataMask + 1);
  EXPECT_EQ(currentVM, nullptr);
  Assembler good;
  good.proc("vmMain", kFrame);
  good.op(CONST, 11);
  good.ret(kFrame);
  // Loaded under a second name, so the module that failed keeps its slot and can be called again
  // below.
  vm_t *other = Load(good, "ui");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(VM_Call(other, 0), 11);
  // The table that vmMain jumps through lies in that data, so after the deep recursion even H_OK
  // might find a wrong target.
  if (c.command != H_RECURSE_DEEP) {  // its frames ran down over its own data
    EXPECT_EQ(VM_Call(vm, H_OK), 7);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFault, HostileModule, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                           // The test framework needs a unique suffix of letters, digits or
                           // underscores for each case, and the command number gives one, such as
                           // "command3".
                           return "command" + std::to_string(info.param.command);
                         });

TEST_F(Interpreter, SharedMemoryCallsCheckTheirRanges) {
  // MEMCPY(dest, src, n) with the entry arguments.
  Assembler as;
  as.proc("vmMain", kFrame);
  as.versionCheck();
  // Both system calls take the same three arguments, so these are stored before the branch:
  // command 0 selects MEMCPY and any other command MEMCMP.
  for (int k = 0; k < 3; k++) {
    as.loadEntryArg(kFrame, k);
    as.arg(k);
  }
  as.loadCommand(kFrame);
  as.op(CONST, 0).opLabel(EQ, "memcpy");
  as.syscall(TRAP_MEMCMP);
  as.ret(kFrame);
  as.label("memcpy");
  as.syscall(TRAP_MEMCPY);
  as.ret(kFrame);
  as.stackBytes = 0x10000;
  vm_t *vm = Load(as);
  ASSERT_NE(vm, nullptr);
  int32_t mask = vm->dataMask;
  // A range that ends exactly at dataMask passes; one byte more does not.
  Outcome o = RunGuarded([&] { VM_Call(vm, 0, mask - 16, 0, 16); });
  EXPECT_FALSE(o.dropped) << o.output;
  o = RunGuarded([&] { VM_Call(vm, 0, mask - 15, 0, 16); });
  EXPECT_TRUE(o.has("MEMCPY out of range!")) << o.output;
  // A negative count is a huge one, not a small one.
  o = RunGuarded([&] { VM_Call(vm, 0, 100, 0, -50); });
  EXPECT_TRUE(o.has("MEMCPY out of range!")) << o.output;
  // MEMCMP answers exactly -1, 0 or 1.
  memcpy(vm->dataBase + 0x100, "abcx", 4);
  memcpy(vm->dataBase + 0x200, "abcz", 4);
  EXPECT_EQ(VM_Call(vm, 1, 0x100, 0x200, 4), -1);
  EXPECT_EQ(VM_Call(vm, 1, 0x200, 0x100, 4), 1);
  // The strings differ only in their fourth byte, so a length of 3 finds them equal, and a length
  // of 0 compares nothing and also answers 0.
  EXPECT_EQ(VM_Call(vm, 1, 0x200, 0x100, 3), 0);
  EXPECT_EQ(VM_Call(vm, 1, 0x200, 0x100, 0), 0);
}

} // namespace
