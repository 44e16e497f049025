// vm_x86.cpp: the bytecode compiler for 32-bit x86: translates a loaded
// module's code section once into machine code, runs it (VM_CallCompiled)
// and serves the calls the generated code makes back (DoSyscall).
// State: the compiler's buffers live only during one VM_Compile; the
// machine code lives in the module's slot until `destroy`. Main thread only.
// The code is outside input: every data access of the generated code is
// masked into the segment, every jump or call goes through the instruction
// table or to a checked target, and the mapping is never writable and
// executable at once.
#include "brcommon.h"

#include <sys/mman.h>

#include <climits>
#include <initializer_list>

// ---- limits and register conventions
// EDI: operand stack base; EBX: operand index (only BL changes); ESI: programStack.
#define VM_MAX_EMIT 96                          // longest code one instruction (fusions included) emits
#define VM_NATIVE_STACK_CAP (VM_MAX_CALL_DEPTH * 8) // native stack one VM_CallCompiled may use for returns
#define VM_ROUTINE_ROOM 512                     // entry routine, system-call and call routines, stubs
// Spare slots on each side of the operand stack: generated code addresses
// slots at index -1 .. +2 around the byte-wide index, so a module that takes
// more values than it pushed reaches into these, never into the native stack.
#define VM_OPSTACK_SPARE 4

int vm_forceInterpreter;

// Operations the generated code hands to DoSyscall besides system calls.
enum { VM_JMP_VIOLATION = 0, VM_BLOCK_COPY = 1, VM_CALL_DEPTH = 2, VM_DIV_ZERO = 3, VM_DIV_OVERFLOW = 4,
       VM_BUDGET_OUT = 5 };

typedef enum {
  LAST_COMMAND_NONE = 0,
  LAST_COMMAND_MOV_STACK_EAX, // store EAX to the top slot
  LAST_COMMAND_SUB_BL_1,      // sub bl,1
  LAST_COMMAND_SUB_BL_2,      // sub bl,2
  LAST_COMMAND_MOV_STACK_IMM, // store an immediate (the last constant) to the top slot
} ELastCommand;

enum { R_EAX = 0, R_ECX = 1, R_EDX = 2 };

typedef int32_t (*vmEntry_t)(int32_t *opStack, int32_t programStack, void *code, int32_t *state);

// ---- run-time state shared with generated code (addresses are embedded)
static uintptr_t vmStackLimit;  // lowest native stack address a bytecode call may reach
static int32_t vmBudgetLeft;    // control transfers left when a budget is compiled in

// ---- compiler state of one compilation
struct vmCompiler_t {
  vm_t *vm;
  byte *buf;
  int32_t cap, pos;
  byte *code; // zero-padded copy of the code section
  int32_t codeLength, pc;
  int32_t instructionCount, instr;
  int32_t startInstr; // the instruction whose code is being emitted (fusions move instr on)
  int pass;
  byte *marks; // instructionCount + 2
  brboolean hasTable, jumpTarget, budget;
  int32_t lastConst;
  int32_t lastLocal[2]; // [0] newest
  int lastOp[2];        // [0] newest
  ELastCommand lastCommand;
  int32_t lastCommandStart;
  int32_t ofsSyscall, ofsCallProc, ofsSysEntry, ofsViolation, ofsDepth, ofsDivZero, ofsDivOverflow, ofsBudget;
};

static vmCompiler_t *compiler;

void VM_DoSyscall(int32_t op, int32_t count, int32_t programStack, int32_t *opStack, int32_t index);

static void FreeCompiler(void) {
  if (!compiler) return;
  if (compiler->buf) Z_Free(compiler->buf);
  if (compiler->code) Z_Free(compiler->code);
  if (compiler->marks) Z_Free(compiler->marks);
  Z_Free(compiler);
  compiler = nullptr;
}

// Frees the buffers first: the error unwinds past VM_Compile.
[[noreturn]] static void CompileError(const char *fmt, int a, int b) {
  FreeCompiler();
  Com_Error(ERR_DROP, fmt, a, b);
}

// ---- emission (every byte checked against the buffer's capacity)

static void Emit1(int v) {
  vmCompiler_t *c = compiler;
  if (c->pos >= c->cap) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
  c->buf[c->pos++] = (byte)v;
  c->lastCommand = LAST_COMMAND_NONE;
}

static void Emit4(int32_t v) {
  for (int i = 0; i < 4; i++) Emit1((int)(((uint32_t)v >> (8 * i)) & 0xff));
}

static void EmitBytes(std::initializer_list<int> bytes) {
  for (int b : bytes) Emit1(b);
}

static void SetLast(ELastCommand cmd, int32_t start) {
  compiler->lastCommand = cmd;
  compiler->lastCommandStart = start;
}

// Drops the previous instruction's trailing command; the current
// instruction's start moves back with it.
static void RemoveLast(void) {
  vmCompiler_t *c = compiler;
  c->pos = c->lastCommandStart;
  if (c->vm->instructionPointers[c->startInstr] > c->pos) c->vm->instructionPointers[c->startInstr] = c->pos;
  c->lastCommand = LAST_COMMAND_NONE;
}

// reg <-> the slot at EDI + 4*EBX + disp
static void EmitSlot(int opcode, int reg, int disp) {
  if (opcode > 0xff) Emit1(opcode >> 8);
  Emit1(opcode & 0xff);
  if (disp) {
    Emit1(0x44 | (reg << 3));
    Emit1(0x9f);
    Emit1(disp & 0xff);
  } else {
    Emit1(0x04 | (reg << 3));
    Emit1(0x9f);
  }
}

static void StoreEaxTop(void) {
  int32_t start = compiler->pos;
  EmitSlot(0x89, R_EAX, 0);
  SetLast(LAST_COMMAND_MOV_STACK_EAX, start);
}

static void SubBl(int n) {
  int32_t start = compiler->pos;
  EmitBytes({0x80, 0xeb, n});
  SetLast(n == 1 ? LAST_COMMAND_SUB_BL_1 : LAST_COMMAND_SUB_BL_2, start);
}

static void Push(void) {
  vmCompiler_t *c = compiler;
  if (!c->jumpTarget && c->lastCommand == LAST_COMMAND_SUB_BL_1) {
    RemoveLast();
    return;
  }
  if (!c->jumpTarget && c->lastCommand == LAST_COMMAND_SUB_BL_2) {
    RemoveLast();
    SubBl(1);
    c->lastCommand = LAST_COMMAND_NONE;
    return;
  }
  EmitBytes({0x80, 0xc3, 0x01});
}

static void EmitMask(int reg, uint32_t mask) {
  if (reg == R_EAX) {
    Emit1(0x25);
  } else {
    Emit1(0x81);
    Emit1(0xe0 | reg);
  }
  Emit4((int32_t)mask);
}

// Loads the top into reg, using what the previous instruction left in EAX
// or its constant, then applies mask when one is asked for.
static void LoadTop(int reg, brboolean masked, uint32_t mask) {
  vmCompiler_t *c = compiler;
  if (!c->jumpTarget && c->lastCommand == LAST_COMMAND_MOV_STACK_EAX) {
    RemoveLast();
    if (reg != R_EAX) EmitBytes({0x89, 0xc0 | reg});
  } else if (!c->jumpTarget && c->lastCommand == LAST_COMMAND_MOV_STACK_IMM) {
    RemoveLast();
    Emit1(0xb8 | reg);
    Emit4(masked ? (int32_t)((uint32_t)c->lastConst & mask) : c->lastConst);
    return;
  } else if (!c->jumpTarget && (c->lastOp[0] == OP_DIVI || c->lastOp[0] == OP_DIVU || c->lastOp[0] == OP_MULI ||
                                c->lastOp[0] == OP_MULU)) {
    // Their quotient or product is the new top and still in EAX.
    if (reg != R_EAX) EmitBytes({0x89, 0xc0 | reg});
  } else {
    EmitSlot(0x8b, reg, 0);
  }
  if (masked) EmitMask(reg, mask);
}

// ---- targets and displacements

static int32_t CheckTarget(int32_t target) {
  vmCompiler_t *c = compiler;
  if (target < 0 || target >= c->instructionCount)
    CompileError("VM_CompileX86: jump target out of range at offset %d", c->pc, 0);
  c->marks[target] = 1;
  return target;
}

static void EmitRel32To(int32_t offset) {
  // Only pass 2 knows every offset; the earlier passes keep the room.
  vmCompiler_t *c = compiler;
  Emit4(c->pass == 2 ? offset - (c->pos + 4) : 0);
}

static void EmitRelToInstruction(int32_t target) { EmitRel32To(compiler->vm->instructionPointers[target]); }

// A watchdog for compiled-in budgets: counts control transfers.
static void EmitBudgetCheck(void) {
  vmCompiler_t *c = compiler;
  if (!c->budget) return;
  EmitBytes({0xff, 0x0d});
  Emit4((int32_t)(uintptr_t)&vmBudgetLeft);
  EmitBytes({0x0f, 0x84});
  EmitRel32To(c->ofsBudget);
}

static void EmitDepthCheck(void) {
  vmCompiler_t *c = compiler;
  EmitBytes({0x3b, 0x25}); // cmp esp, [vmStackLimit]
  Emit4((int32_t)(uintptr_t)&vmStackLimit);
  EmitBytes({0x0f, 0x82});
  EmitRel32To(c->ofsDepth);
}

// ---- the routines at the start of the code

static void EmitRoutines(void) {
  vmCompiler_t *c = compiler;
  // Padding, so that nothing that inspects the bytes before an entry point leaves the mapping.
  for (int i = 0; i < 16; i++) Emit1(0xcc);
  // Entry routine (cdecl): entry(opStack, programStack, code, state)
  EmitBytes({0x55, 0x53, 0x56, 0x57});             // push ebp, ebx, esi, edi
  EmitBytes({0x8b, 0x7c, 0x24, 0x14});             // mov edi, [esp+20]
  EmitBytes({0x8b, 0x74, 0x24, 0x18});             // mov esi, [esp+24]
  EmitBytes({0x8b, 0x44, 0x24, 0x1c});             // mov eax, [esp+28]
  EmitBytes({0x31, 0xdb});                         // xor ebx, ebx
  EmitBytes({0xff, 0xd0});                         // call eax
  EmitBytes({0x8b, 0x44, 0x24, 0x20});             // mov eax, [esp+32]
  EmitBytes({0x89, 0x18, 0x89, 0x70, 0x04});       // mov [eax], ebx; mov [eax+4], esi
  EmitBytes({0x5f, 0x5e, 0x5b, 0x5d, 0xc3});       // pop edi, esi, ebx, ebp; ret

  // System-call routine: DoSyscall(op, count, programStack, opStack, index)
  c->ofsSyscall = c->pos;
  EmitBytes({0x51, 0x56, 0x57, 0x55});             // push ecx, esi, edi, ebp
  EmitBytes({0x89, 0xe5});                         // mov ebp, esp
  EmitBytes({0x83, 0xe4, 0xf0, 0x83, 0xec, 0x0c}); // align to 16, leaving room for five arguments
  EmitBytes({0x53, 0x57, 0x56, 0x51, 0x50});       // push ebx, edi, esi, ecx, eax
  Emit1(0xba);
  Emit4((int32_t)(uintptr_t)&VM_DoSyscall);
  EmitBytes({0xff, 0xd2});                         // call edx
  EmitBytes({0x89, 0xec});                         // mov esp, ebp
  EmitBytes({0x5d, 0x5f, 0x5e, 0x59, 0xc3});       // pop ebp, edi, esi, ecx; ret

  // Stubs: each raises its error through DoSyscall and never returns.
  auto stub = [&](int op) {
    int32_t at = c->pos;
    Emit1(0xb8);
    Emit4(op);
    Emit1(0xe8);
    EmitRel32To(c->ofsSyscall);
    Emit1(0xcc);
    return at;
  };
  c->ofsViolation = stub(VM_JMP_VIOLATION);
  c->ofsDepth = stub(VM_CALL_DEPTH);
  c->ofsDivZero = stub(VM_DIV_ZERO);
  c->ofsDivOverflow = stub(VM_DIV_OVERFLOW);
  c->ofsBudget = stub(VM_BUDGET_OUT);

  // Call-procedure routine: the target of every computed OP_CALL.
  c->ofsCallProc = c->pos;
  EmitBudgetCheck();
  EmitDepthCheck();
  EmitSlot(0x8b, R_EAX, 0);                         // mov eax, [top]
  EmitBytes({0x80, 0xeb, 0x01});                    // sub bl, 1
  EmitBytes({0x85, 0xc0, 0x0f, 0x8c});              // test eax, eax; jl system-call entry
  int32_t jl = c->pos;
  Emit4(0);
  Emit1(0x3d);                                      // cmp eax, instructionCount
  Emit4(c->instructionCount);
  EmitBytes({0x0f, 0x83});                          // jae violation
  EmitRel32To(c->ofsViolation);
  EmitBytes({0xff, 0x14, 0x85});                    // call [instructionPointers + eax*4]
  Emit4((int32_t)(uintptr_t)c->vm->instructionPointers);
  EmitSlot(0x8b, R_EAX, 0);
  Emit1(0xc3);
  c->ofsSysEntry = c->pos;
  int32_t rel = c->ofsSysEntry - (jl + 4);
  memcpy(c->buf + jl, &rel, 4);
  Emit1(0xe8);                                      // call the system-call routine
  EmitRel32To(c->ofsSyscall);
  EmitBytes({0x80, 0xc3, 0x01, 0xc3});              // add bl, 1; ret
}

// ---- one instruction

static int32_t ReadOperand4(void) {
  vmCompiler_t *c = compiler;
  if (c->pc + 4 > c->codeLength) CompileError("VM_CompileX86: pc > header->codeLength", 0, 0);
  int32_t v = (int32_t)((uint32_t)c->code[c->pc] | (uint32_t)c->code[c->pc + 1] << 8 |
                        (uint32_t)c->code[c->pc + 2] << 16 | (uint32_t)c->code[c->pc + 3] << 24);
  c->pc += 4;
  return v;
}

static int32_t ReadOperand(int op) {
  vmCompiler_t *c = compiler;
  int size = VM_OperandSize(op);
  if (size == 4) return ReadOperand4();
  if (size == 1) {
    if (c->pc + 1 > c->codeLength) CompileError("VM_CompileX86: pc > header->codeLength", 0, 0);
    return c->code[c->pc++];
  }
  return 0;
}

// The opcode of instruction instr + k when it exists, is not marked and
// its bytes are in the code: what a fusion may consume. -1 otherwise.
static int PeekOp(int k, int32_t *operand) {
  vmCompiler_t *c = compiler;
  int32_t at = c->pc;
  for (int i = 1; i <= k; i++) {
    if (c->instr + i >= c->instructionCount || c->marks[c->instr + i] || at >= c->codeLength) return -1;
    int op = c->code[at++];
    if (op > OP_MAX || op == OP_IGNORE) return -1;
    int size = VM_OperandSize(op);
    if (at + size > c->codeLength) return -1;
    if (i == k) {
      *operand = size == 4 ? (int32_t)((uint32_t)c->code[at] | (uint32_t)c->code[at + 1] << 8 |
                                       (uint32_t)c->code[at + 2] << 16 | (uint32_t)c->code[at + 3] << 24)
                           : size == 1 ? c->code[at] : 0;
      return op;
    }
    at += size;
  }
  return -1;
}

// Consumes the next instruction: its table entry leads to the violation stub.
static void Consume(void) {
  vmCompiler_t *c = compiler;
  c->instr++;
  int op = c->code[c->pc++];
  c->pc += VM_OperandSize(op);
  c->vm->instructionPointers[c->instr] = c->ofsViolation;
}

static const int kJcc[] = {0x84, 0x85, 0x8c, 0x8e, 0x8f, 0x8d, 0x82, 0x86, 0x87, 0x83}; // OP_EQ .. OP_GEU

static void EmitBranch(int jcc, int32_t target) {
  EmitBytes({0x0f, jcc});
  EmitRelToInstruction(target);
}

// OP_CONST v fused with the instruction after it. False when none applies.
static brboolean ConstCombination(int32_t v) {
  vmCompiler_t *c = compiler;
  if (!c->hasTable) return brfalse;
  int32_t operand = 0;
  int next = PeekOp(1, &operand);
  uint32_t mask = (uint32_t)c->vm->dataMask;
  int32_t base = (int32_t)(uintptr_t)c->vm->dataBase;
  switch (next) {
  case OP_CALL:
    if (v >= 0) CheckTarget(v);
    Consume();
    if (v < 0) {
      Emit1(0xb8);
      Emit4(v);
      Emit1(0xe8);
      EmitRel32To(c->ofsSysEntry);
    } else {
      EmitBudgetCheck();
      EmitDepthCheck();
      Emit1(0xe8);
      EmitRelToInstruction(v);
    }
    return brtrue;
  case OP_JUMP:
    CheckTarget(v);
    Consume();
    if (v <= c->instr) EmitBudgetCheck();
    Emit1(0xe9);
    EmitRelToInstruction(v);
    return brtrue;
  case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
  case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
    int32_t t = CheckTarget(operand);
    Consume();
    LoadTop(R_EAX, brfalse, 0);
    SubBl(1);
    if (t <= c->instr) EmitBudgetCheck();
    Emit1(0x3d);
    Emit4(v);
    EmitBranch(kJcc[next - OP_EQ], t);
    return brtrue;
  }
  case OP_EQF: case OP_NEF: {
    if (v != 0) return brfalse;
    int32_t t = CheckTarget(operand);
    Consume();
    LoadTop(R_EAX, brfalse, 0);
    SubBl(1);
    if (t <= c->instr) EmitBudgetCheck();
    EmitMask(R_EAX, 0x7fffffff); // -0.0 equals 0.0
    EmitBranch(next == OP_EQF ? 0x84 : 0x85, t);
    return brtrue;
  }
  case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
    Consume();
    Push();
    uint32_t m = next == OP_LOAD1 ? mask : next == OP_LOAD2 ? mask & ~1u : mask & ~3u;
    int32_t addr = (int32_t)((uint32_t)base + ((uint32_t)v & m));
    if (next == OP_LOAD4) {
      Emit1(0xa1);
    } else {
      EmitBytes({0x0f, next == OP_LOAD1 ? 0xb6 : 0xb7, 0x05});
    }
    Emit4(addr);
    StoreEaxTop();
    return brtrue;
  }
  case OP_STORE1: case OP_STORE2: case OP_STORE4: {
    Consume();
    uint32_t m = next == OP_STORE1 ? mask : next == OP_STORE2 ? mask & ~1u : mask & ~3u;
    LoadTop(R_EAX, brtrue, m);
    if (next == OP_STORE1) {
      EmitBytes({0xc6, 0x80});
      Emit4(base);
      Emit1(v & 0xff);
    } else if (next == OP_STORE2) {
      EmitBytes({0x66, 0xc7, 0x80});
      Emit4(base);
      Emit1(v & 0xff);
      Emit1((v >> 8) & 0xff);
    } else {
      EmitBytes({0xc7, 0x80});
      Emit4(base);
      Emit4(v);
    }
    SubBl(1);
    return brtrue;
  }
  case OP_ADD: case OP_SUB: case OP_MULI: case OP_BAND: case OP_BOR: case OP_BXOR: {
    Consume();
    LoadTop(R_EAX, brfalse, 0);
    bool small = v >= -128 && v < 128;
    if (next == OP_MULI) {
      EmitBytes({small ? 0x6b : 0x69, 0xc0});
    } else {
      int ext = next == OP_ADD ? 0 : next == OP_SUB ? 5 : next == OP_BAND ? 4 : next == OP_BOR ? 1 : 6;
      EmitBytes({small ? 0x83 : 0x81, 0xc0 | (ext << 3)});
    }
    small ? Emit1(v & 0xff) : Emit4(v);
    StoreEaxTop();
    return brtrue;
  }
  case OP_LSH: case OP_RSHI: case OP_RSHU: {
    if (v < 0 || v > 31) return brfalse;
    Consume();
    LoadTop(R_EAX, brfalse, 0);
    EmitBytes({0xc1, next == OP_LSH ? 0xe0 : next == OP_RSHI ? 0xf8 : 0xe8, v});
    StoreEaxTop();
    return brtrue;
  }
  default:
    return brfalse;
  }
}

// OP_LOAD4, CONST c, ADD/SUB, STORE4 as one read-modify-write.
static brboolean InPlaceIncrement(void) {
  vmCompiler_t *c = compiler;
  int32_t cst = 0, unused = 0;
  if (PeekOp(1, &cst) != OP_CONST) return brfalse;
  int arith = PeekOp(2, &unused);
  if ((arith != OP_ADD && arith != OP_SUB) || PeekOp(3, &unused) != OP_STORE4) return brfalse;
  uint32_t mask = (uint32_t)c->vm->dataMask & ~3u;
  int32_t base = (int32_t)(uintptr_t)c->vm->dataBase;
  // The same local twice: drop the second address, the first one is still in EAX.
  bool sameLocal = c->lastOp[0] == OP_LOCAL && c->lastOp[1] == OP_LOCAL && c->lastLocal[0] == c->lastLocal[1] &&
                        !c->marks[c->instr] && !c->marks[c->instr - 1] &&
                        c->lastCommand == LAST_COMMAND_MOV_STACK_EAX &&
                        c->lastCommandStart > c->vm->instructionPointers[c->instr - 1];
  Consume(), Consume(), Consume();
  if (sameLocal) {
    c->pos = c->vm->instructionPointers[c->instr - 4];
    c->vm->instructionPointers[c->instr - 3] = c->pos;
    c->vm->instructionPointers[c->instr - 4] = c->ofsViolation;
    c->lastCommand = LAST_COMMAND_NONE;
    EmitBytes({0x89, 0xc2});
    EmitMask(R_EDX, mask);
    if (cst == 1) {
      EmitBytes({0xff, arith == OP_ADD ? 0x82 : 0x8a});
      Emit4(base);
    } else {
      EmitBytes({0x8b, 0x82});
      Emit4(base);
      Emit1(arith == OP_ADD ? 0x05 : 0x2d);
      Emit4(cst);
      EmitBytes({0x89, 0x82});
      Emit4(base);
    }
    SubBl(1);
    return brtrue;
  }
  LoadTop(R_EDX, brtrue, mask);
  EmitBytes({0x8b, 0x82});
  Emit4(base);
  Emit1(arith == OP_ADD ? 0x05 : 0x2d);
  Emit4(cst);
  EmitBytes({0x80, 0xeb, 0x01});
  EmitSlot(0x8b, R_EDX, 0);
  EmitMask(R_EDX, mask);
  EmitBytes({0x89, 0x82});
  Emit4(base);
  SubBl(1);
  return brtrue;
}

static void EmitDivision(int op) {
  vmCompiler_t *c = compiler;
  brboolean isSigned = op == OP_DIVI || op == OP_MODI ? brtrue : brfalse;
  LoadTop(R_ECX, brfalse, 0);
  EmitBytes({0x85, 0xc9, 0x0f, 0x84}); // test ecx, ecx; jz division by zero
  EmitRel32To(c->ofsDivZero);
  if (isSigned) {
    EmitBytes({0x83, 0xf9, 0xff, 0x75, 0x0e});           // cmp ecx, -1; jne over the next test
    EmitBytes({0x81, 0x7c, 0x9f, 0xfc, 0, 0, 0, 0x80});  // cmp dword [second], INT_MIN
    EmitBytes({0x0f, 0x84});
    EmitRel32To(c->ofsDivOverflow);
  }
  EmitSlot(0x8b, R_EAX, -4);
  if (isSigned) EmitBytes({0x99, 0xf7, 0xf9}); // cdq; idiv ecx
  else EmitBytes({0x31, 0xd2, 0xf7, 0xf1});   // xor edx, edx; div ecx
  EmitSlot(0x89, op == OP_DIVI || op == OP_DIVU ? R_EAX : R_EDX, -4);
  SubBl(1);
}

static void CompileInstruction(int op) {
  vmCompiler_t *c = compiler;
  vm_t *vm = c->vm;
  uint32_t mask = (uint32_t)vm->dataMask;
  int32_t base = (int32_t)(uintptr_t)vm->dataBase;
  int32_t v = 0;

  switch (op) {
  case OP_UNDEF:
    // Emits nothing, yet its start is recorded: the next instruction must not
    // take back the store before it, or that start would fall inside code.
    c->lastCommand = LAST_COMMAND_NONE;
    break;
  case OP_BREAK:
    // Counted as the interpreter does; compiled code never stops the process.
    EmitBytes({0xff, 0x05});
    Emit4((int32_t)(uintptr_t)&vm->breakCount);
    break;
  case OP_ENTER:
    v = ReadOperand4();
    EmitBytes({0x81, 0xee});
    Emit4(v);
    break;
  case OP_LEAVE:
    v = ReadOperand4();
    EmitBytes({0x81, 0xc6});
    Emit4(v);
    Emit1(0xc3);
    break;
  case OP_CALL:
    Emit1(0xe8);
    EmitRel32To(c->ofsCallProc);
    break;
  case OP_PUSH:
    // The interpreter clears the new slot; so does the compiled code.
    Push();
    EmitBytes({0xc7, 0x04, 0x9f});
    Emit4(0);
    break;
  case OP_POP:
    SubBl(1);
    break;
  case OP_CONST: {
    v = ReadOperand4();
    if (c->instr + 1 < c->instructionCount && c->pc < c->codeLength && c->code[c->pc] == OP_JUMP) CheckTarget(v);
    if (ConstCombination(v)) break;
    Push();
    int32_t start = c->pos;
    EmitBytes({0xc7, 0x04, 0x9f});
    Emit4(v);
    SetLast(LAST_COMMAND_MOV_STACK_IMM, start);
    c->lastConst = v;
    break;
  }
  case OP_LOCAL:
    v = ReadOperand4();
    Push();
    EmitBytes({0x8d, 0x86});
    Emit4(v);
    StoreEaxTop();
    c->lastLocal[1] = c->lastLocal[0];
    c->lastLocal[0] = v;
    break;
  case OP_JUMP:
    LoadTop(R_EAX, brfalse, 0);
    EmitBytes({0x80, 0xeb, 0x01});
    Emit1(0x3d);
    Emit4(c->instructionCount);
    EmitBytes({0x0f, 0x83});
    EmitRel32To(c->ofsViolation);
    EmitBudgetCheck();
    EmitBytes({0xff, 0x24, 0x85});
    Emit4((int32_t)(uintptr_t)vm->instructionPointers);
    break;
  case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
  case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
    int32_t t = CheckTarget(ReadOperand4());
    LoadTop(R_EAX, brfalse, 0);
    EmitBytes({0x80, 0xeb, 0x02});
    if (t <= c->instr) EmitBudgetCheck();
    EmitSlot(0x39, R_EAX, 4); // cmp [second], eax
    EmitBranch(kJcc[op - OP_EQ], t);
    break;
  }
  case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF: {
    int32_t t = CheckTarget(ReadOperand4());
    EmitBytes({0x80, 0xeb, 0x02});
    if (t <= c->instr) EmitBudgetCheck();
    EmitSlot(0xd9, 0, 4);     // fld dword [second]
    EmitSlot(0xd8, 3, 8);     // fcomp dword [top]
    EmitBytes({0xdf, 0xe0});  // fnstsw ax
    int bits = op == OP_EQF || op == OP_NEF ? 0x40 : op == OP_LTF || op == OP_GEF ? 0x01 : 0x41;
    EmitBytes({0xf6, 0xc4, bits});
    EmitBranch(op == OP_EQF || op == OP_LTF || op == OP_LEF ? 0x85 : 0x84, t);
    break;
  }
  case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
    uint32_t m = op == OP_LOAD1 ? mask : op == OP_LOAD2 ? mask & ~1u : mask & ~3u;
    if (op == OP_LOAD4 && InPlaceIncrement()) break;
    // An address the previous instruction left in EAX is used as it is,
    // unless a branch can enter here.
    if (op == OP_LOAD4 && !c->marks[c->instr] && c->lastCommand == LAST_COMMAND_MOV_STACK_EAX) {
      RemoveLast();
      EmitMask(R_EAX, m);
    } else {
      LoadTop(R_EAX, brtrue, m);
    }
    if (op == OP_LOAD4) EmitBytes({0x8b, 0x80});
    else EmitBytes({0x0f, op == OP_LOAD1 ? 0xb6 : 0xb7, 0x80});
    Emit4(base);
    StoreEaxTop();
    break;
  }
  case OP_STORE1: case OP_STORE2: case OP_STORE4: {
    uint32_t m = op == OP_STORE1 ? mask : op == OP_STORE2 ? mask & ~1u : mask & ~3u;
    LoadTop(R_EAX, brfalse, 0);
    EmitSlot(0x8b, R_EDX, -4);
    EmitMask(R_EDX, m);
    if (op == OP_STORE1) EmitBytes({0x88, 0x82});
    else if (op == OP_STORE2) EmitBytes({0x66, 0x89, 0x82});
    else EmitBytes({0x89, 0x82});
    Emit4(base);
    SubBl(2);
    break;
  }
  case OP_ARG:
    v = ReadOperand(op);
    LoadTop(R_EAX, brfalse, 0);
    EmitBytes({0x8d, 0x96});
    Emit4(v);
    EmitMask(R_EDX, mask & ~3u);
    EmitBytes({0x89, 0x82});
    Emit4(base);
    SubBl(1);
    break;
  case OP_BLOCK_COPY:
    v = ReadOperand4();
    if (v < 0) CompileError("VM_CompileX86: negative block copy size at offset %d", c->pc, 0);
    Emit1(0xb8);
    Emit4(VM_BLOCK_COPY);
    Emit1(0xb9);
    Emit4(v);
    Emit1(0xe8);
    EmitRel32To(c->ofsSyscall);
    SubBl(2);
    break;
  case OP_SEX8:
  case OP_SEX16:
    EmitSlot(op == OP_SEX8 ? 0x0fbe : 0x0fbf, R_EAX, 0);
    StoreEaxTop();
    break;
  case OP_NEGI:
    LoadTop(R_EAX, brfalse, 0);
    EmitBytes({0xf7, 0xd8});
    StoreEaxTop();
    break;
  case OP_ADD: case OP_SUB: case OP_BAND: case OP_BOR: case OP_BXOR: {
    static const int kMemOp[] = {0x01, 0x29}; // add, sub; and/or/xor below
    int opcode = op == OP_ADD || op == OP_SUB ? kMemOp[op - OP_ADD] : op == OP_BAND ? 0x21 : op == OP_BOR ? 0x09 : 0x31;
    LoadTop(R_EAX, brfalse, 0);
    EmitSlot(opcode, R_EAX, -4);
    SubBl(1);
    break;
  }
  case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
    EmitDivision(op);
    break;
  case OP_MULI:
  case OP_MULU:
    EmitSlot(0x8b, R_EAX, -4);
    EmitSlot(0xf7, op == OP_MULI ? 5 : 4, 0);
    EmitSlot(0x89, R_EAX, -4);
    SubBl(1);
    break;
  case OP_BCOM:
    EmitSlot(0xf7, 2, 0);
    break;
  case OP_LSH: case OP_RSHI: case OP_RSHU:
    LoadTop(R_ECX, brfalse, 0);
    EmitSlot(0xd3, op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5, -4);
    SubBl(1);
    break;
  case OP_NEGF:
    EmitSlot(0xd9, 0, 0);
    EmitBytes({0xd9, 0xe0});
    EmitSlot(0xd9, 3, 0);
    break;
  case OP_ADDF:
    EmitSlot(0xd9, 0, -4);
    EmitSlot(0xd8, 0, 0);
    EmitSlot(0xd9, 3, -4);
    SubBl(1);
    break;
  case OP_SUBF: case OP_DIVF: case OP_MULF:
    EmitBytes({0x80, 0xeb, 0x01});
    EmitSlot(0xd9, 0, 0);
    EmitSlot(0xd8, op == OP_SUBF ? 4 : op == OP_DIVF ? 6 : 1, 4);
    EmitSlot(0xd9, 3, 0);
    break;
  case OP_CVIF:
    EmitSlot(0xdb, 0, 0);
    EmitSlot(0xd9, 3, 0);
    break;
  case OP_CVFI:
    Emit1(0xba);
    Emit4((int32_t)(uintptr_t)Br_VMftol);
    EmitBytes({0xff, 0xd2});
    StoreEaxTop();
    break;
  default:
    CompileError("VM_CompileX86: bad opcode %i at offset %i", op, c->pc - 1);
  }
}

static void CompilePass(int pass) {
  vmCompiler_t *c = compiler;
  vm_t *vm = c->vm;
  c->pass = pass;
  c->pos = vm->entryOfs;
  c->pc = 0;
  c->lastCommand = LAST_COMMAND_NONE;
  c->lastOp[0] = c->lastOp[1] = -1;
  c->lastLocal[0] = INT_MIN, c->lastLocal[1] = INT_MAX;
  for (c->instr = 0; c->instr < c->instructionCount; c->instr++) {
    if (c->pos > c->cap - VM_MAX_EMIT) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
    vm->instructionPointers[c->instr] = c->pos;
    c->startInstr = c->instr;
    c->jumpTarget = !c->hasTable || c->marks[c->instr] ? brtrue : brfalse;
    if (c->pc >= c->codeLength) CompileError("VM_CompileX86: pc > header->codeLength", 0, 0);
    int op = c->code[c->pc++];
    if (op > OP_MAX || op == OP_IGNORE) CompileError("VM_CompileX86: bad opcode %i at offset %i", op, c->pc - 1);
    CompileInstruction(op);
    // After a fusion nothing is assumed about what the consumed code left.
    c->lastOp[1] = c->lastOp[0];
    c->lastOp[0] = c->instr != c->startInstr ? -1 : op;
  }
  // Code that runs off its end stops in the violation stub.
  Emit1(0xe9);
  EmitRel32To(c->ofsViolation);
}

// ---- public interface

static void VM_Destroy_Compiled(vm_t *vm) {
  if (vm->codeBase) munmap(vm->codeBase, (size_t)vm->codeLength);
  vm->codeBase = nullptr;
}

void VM_Compile(vm_t *vm, const vmHeader_t *header, const byte *image) {
  if (vm_forceInterpreter) {
    vm->compiled = brfalse;
    return;
  }
  // A restart compiles the slot again: the old mapping goes first.
  if (vm->destroy == VM_Destroy_Compiled) {
    VM_Destroy_Compiled(vm);
    vm->destroy = nullptr;
  }
  FreeCompiler();
  compiler = (vmCompiler_t *)Z_Malloc(sizeof(vmCompiler_t));
  memset(compiler, 0, sizeof(*compiler));
  vmCompiler_t *c = compiler;
  c->vm = vm;
  c->codeLength = header->codeLength;
  c->instructionCount = header->instructionCount;
  c->cap = (int32_t)((int64_t)header->codeLength * 8 + (int64_t)header->instructionCount * VM_MAX_EMIT +
                     VM_ROUTINE_ROOM + 64);
  c->buf = (byte *)Z_Malloc(c->cap);
  c->code = (byte *)Z_Malloc(header->codeLength + 32);
  memcpy(c->code, image + header->codeOffset, (size_t)header->codeLength);
  c->marks = (byte *)Z_Malloc(header->instructionCount + 2);
  c->hasTable = header->vmMagic == VM_MAGIC_VER2 ? brtrue : brfalse;
  c->budget = vm_instructionBudget > 0 ? brtrue : brfalse;
  // Table entries were checked by the loader; checked again before they index the marks.
  for (int32_t i = 0; i < vm->numJumpTableTargets; i++) {
    int32_t t;
    memcpy(&t, vm->jumpTableTargets + 4 * i, 4);
    if (t >= 0 && t < c->instructionCount) c->marks[t] = 1;
  }

  // Pass 0 completes the marks; passes 1 and 2 make the same choices, so
  // pass 2 writes exact displacements.
  for (int pass = 0; pass < 3; pass++) {
    c->pos = 0;
    c->pass = pass;
    EmitRoutines();
    vm->entryOfs = c->pos;
    CompilePass(pass);
  }

  int32_t length = c->pos;
  void *mem = mmap(nullptr, (size_t)length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) {
    FreeCompiler();
    Com_Error(ERR_FATAL, "VM_CompileX86: can't mmap memory");
  }
  memcpy(mem, c->buf, (size_t)length);
  if (mprotect(mem, (size_t)length, PROT_READ | PROT_EXEC)) {
    munmap(mem, (size_t)length);
    FreeCompiler();
    Com_Error(ERR_FATAL, "VM_CompileX86: mprotect failed");
  }
  FreeCompiler();
  vm->codeBase = (byte *)mem;
  vm->codeLength = length;
  vm->destroy = VM_Destroy_Compiled;
  vm->compiled = brtrue;
  for (int32_t i = 0; i < vm->instructionCount; i++) vm->instructionPointers[i] += (int32_t)(uintptr_t)mem;
  Com_DPrintf("VM file %s compiled to %i bytes of code\n", vm->name, length);
}

// Entered from generated code through the system-call routine.
void VM_DoSyscall(int32_t op, int32_t count, int32_t programStack, int32_t *opStack, int32_t index) {
  vm_t *vm = currentVM;
  uint8_t bl = (uint8_t)index;
  if (op < 0) {
    // programStack is the module's own: word 0 of the arguments is written
    // at +4 and the dispatcher reads on from there.
    if (programStack < 0 || (uint64_t)(uint32_t)programStack + 7 > (uint32_t)vm->dataMask)
      Com_Error(ERR_DROP, "VM programStack out of range in %s", "OP_CALL");
    byte *frame = vm->dataBase + programStack;
    vm->programStack = programStack - 4;
    int32_t n = ~op;
    memcpy(frame + 4, &n, 4);
    intptr_t args[VM_NATIVE_ARGS + 1];
    for (int i = 0; i <= VM_NATIVE_ARGS; i++) {
      int32_t w;
      memcpy(&w, frame + 4 + 4 * i, 4);
      args[i] = w;
    }
    intptr_t r = VM_DispatchSyscall(vm, args);
    opStack[(uint8_t)(bl + 1)] = (int32_t)r;
  } else if (op == VM_JMP_VIOLATION) {
    Com_Error(ERR_DROP, "program tried to execute code outside VM");
  } else if (op == VM_BLOCK_COPY) {
    if (bl == 0) Com_Error(ERR_DROP, "VM_BLOCK_COPY failed due to corrupted opStack");
    VM_BlockCopy((uint32_t)opStack[(uint8_t)(bl - 1)], (uint32_t)opStack[bl], (uint32_t)count);
  } else if (op == VM_CALL_DEPTH) {
    Com_Error(ERR_DROP, "VM call depth exceeded");
  } else if (op == VM_DIV_ZERO) {
    Com_Error(ERR_DROP, "VM integer division by zero");
  } else if (op == VM_DIV_OVERFLOW) {
    Com_Error(ERR_DROP, "VM integer division overflow");
  } else if (op == VM_BUDGET_OUT) {
    Com_Error(ERR_DROP, "VM instruction budget exhausted");
  } else {
    Com_Error(ERR_DROP, "Unknown VM operation %d", op);
  }
  currentVM = vm;
}

intptr_t VM_CallCompiled(vm_t *vm, int32_t *args) {
  if (!vm->codeBase) Com_Error(ERR_DROP, "VM_CallCompiled: no compiled code for %s", vm->name);
  currentVM = vm;
  vm->currentlyInterpreting = brtrue;
  const int32_t P = vm->programStack;
  const int32_t ps = P - VM_ENTRY_FRAME;
  byte *frame = vm->dataBase + ps;
  int32_t word = -1;
  memcpy(frame, &word, 4);
  word = 0;
  memcpy(frame + 4, &word, 4);
  memcpy(frame + 8, args, 4 * (VM_ENTRY_ARGS + 1));

  alignas(16) int32_t opStackRoom[VM_OPSTACK_SPARE + VM_OPSTACK_SLOTS + VM_OPSTACK_SPARE];
  memset(opStackRoom, 0, sizeof(opStackRoom));
  int32_t *const opStack = opStackRoom + VM_OPSTACK_SPARE;
  opStack[0] = (int32_t)VM_OPSTACK_GUARD;

  // Each call has its own return-address room and budget; nested calls
  // (from system calls) put the outer ones back when they return.
  uintptr_t oldLimit = vmStackLimit;
  int32_t oldBudget = vmBudgetLeft;
  uintptr_t here = (uintptr_t)__builtin_frame_address(0);
  vmStackLimit = here > VM_NATIVE_STACK_CAP ? here - VM_NATIVE_STACK_CAP : 0;
  vmBudgetLeft = vm_instructionBudget > 0 ? vm_instructionBudget : INT_MAX;
  int32_t state[2] = {0, 0};
  vmEntry_t entry = (vmEntry_t)(void *)(vm->codeBase + 16);
  entry(opStack, ps, vm->codeBase + vm->entryOfs, state);
  vmStackLimit = oldLimit;
  vmBudgetLeft = oldBudget;
  vm->currentlyInterpreting = brfalse;

  if (state[0] != 1 || opStack[0] != (int32_t)VM_OPSTACK_GUARD)
    Com_Error(ERR_DROP, "opStack corrupted in compiled code");
  if (state[1] != ps) Com_Error(ERR_DROP, "programStack corrupted in compiled code");
  vm->programStack = P;
  return opStack[1];
}
