// vm_interpreted.cpp: the bytecode interpreter: turns a module's code
// section into an array of words once (opcode word, operand word) and runs
// it, dispatching through a table of handler addresses kept beside the words
// (one per word, never in memory the module can write); a handler may run a
// short run of instructions at once (a superinstruction) but every
// instruction keeps its words, so return positions stay word indexes of the
// Part's numbering. Owns no state beyond what it stores in the module's
// slot. Main thread only. The code is outside input: every fetch, jump, return and frame
// access is checked, so a hostile module ends in a drop error and never
// reads or writes outside its data segment and its spare area.
#include "brcommon.h"

#include <math.h>

int vm_instructionBudget;

// Placed after the last prepared instruction: code that runs off its end
// stops there. Opcode bytes from the file never reach this value.
#define VM_RUNOFF 0x100

// Handler kinds: the opcodes themselves (0 .. OP_MAX), then these.
enum {
  K_NOP = OP_MAX + 1, // opcodes that do nothing (UNDEF, IGNORE, bytes above the set)
  K_RUNOFF,           // the stop word after the last instruction
  K_OPERAND,          // an operand word: no transfer ever lands here
  K_LOCAL_LOAD4,      // LOCAL x; LOAD4
  K_LOCAL_LOAD4_ARG,  // LOCAL x; LOAD4; ARG m
  K_LOCAL_CONST_STORE4, // LOCAL x; CONST c; STORE4
  K_CONST_CALL,       // CONST t; CALL
  K_CONST_ADD,        // CONST c; ADD (and the others: top op= c)
  K_CONST_SUB,
  K_CONST_BAND,
  K_CONST_BOR,
  K_CONST_BXOR,
  K_CONST_MULI,
  K_CONST_LSH,
  K_CONST_RSHI,
  K_CONST_RSHU,
  K_CONST_EQ,         // CONST c; EQ .. GEU t (compare the top with c)
  K_CONST_NE,
  K_CONST_LTI,
  K_CONST_LEI,
  K_CONST_GTI,
  K_CONST_GEI,
  K_CONST_LTU,
  K_CONST_LEU,
  K_CONST_GTU,
  K_CONST_GEU,
  K_LL4_CONST_ADD,    // LOCAL x; LOAD4; CONST c; ADD (or SUB)
  K_LL4_CONST_SUB,
  K_ARG_CONST_CALL,   // ARG m; CONST t; CALL
  K_LL4_CONST_EQ,     // LOCAL x; LOAD4; CONST c; EQ .. GEU t
  K_LL4_CONST_NE,
  K_LL4_CONST_LTI,
  K_LL4_CONST_LEI,
  K_LL4_CONST_GTI,
  K_LL4_CONST_GEI,
  K_LL4_CONST_LTU,
  K_LL4_CONST_LEU,
  K_LL4_CONST_GTU,
  K_LL4_CONST_GEU,
  K_LL4_LEAVE,        // LOCAL x; LOAD4; LEAVE n (return a local)
  K_ADD_LEAVE,        // ADD; LEAVE n
  K_COUNT
};

// The kind of the instruction starting at word `at`: a superinstruction when
// the instructions after it fit one, else its opcode. Only the words are
// read; the instructions it swallows keep their own handlers.
static int HandlerKind(const int32_t *words, const byte *starts, int32_t at, int32_t end) {
  const int op = words[at];
  if (op == OP_UNDEF || op == OP_IGNORE || (op > OP_MAX && op != VM_RUNOFF)) return K_NOP;
  if (op == VM_RUNOFF) return K_RUNOFF;
  auto opAt = [&](int32_t w) { return w < end && starts[w] ? words[w] : -1; };
  if (op == OP_ARG && opAt(at + 2) == OP_CONST && opAt(at + 4) == OP_CALL) return K_ARG_CONST_CALL;
  if (op == OP_LOCAL && opAt(at + 2) == OP_LOAD4 && opAt(at + 3) == OP_CONST) {
    int next = opAt(at + 5);
    if (next == OP_ADD) return K_LL4_CONST_ADD;
    if (next == OP_SUB) return K_LL4_CONST_SUB;
    if (next >= OP_EQ && next <= OP_GEU) return K_LL4_CONST_EQ + (next - OP_EQ);
  }
  if (op == OP_ADD && opAt(at + 1) == OP_LEAVE) return K_ADD_LEAVE;
  if (op == OP_LOCAL && opAt(at + 2) == OP_LOAD4 && opAt(at + 3) == OP_LEAVE) return K_LL4_LEAVE;
  if (op == OP_LOCAL) {
    if (opAt(at + 2) == OP_LOAD4) return opAt(at + 3) == OP_ARG ? K_LOCAL_LOAD4_ARG : K_LOCAL_LOAD4;
    if (opAt(at + 2) == OP_CONST && opAt(at + 4) == OP_STORE4) return K_LOCAL_CONST_STORE4;
  }
  if (op == OP_CONST) {
    switch (opAt(at + 2)) {
    case OP_CALL: return K_CONST_CALL;
    case OP_ADD: return K_CONST_ADD;
    case OP_SUB: return K_CONST_SUB;
    case OP_BAND: return K_CONST_BAND;
    case OP_BOR: return K_CONST_BOR;
    case OP_BXOR: return K_CONST_BXOR;
    case OP_MULI: case OP_MULU: return K_CONST_MULI;
    case OP_LSH: return K_CONST_LSH;
    case OP_RSHI: return K_CONST_RSHI;
    case OP_RSHU: return K_CONST_RSHU;
    default: break;
    }
    int next = opAt(at + 2);
    if (next >= OP_EQ && next <= OP_GEU) return K_CONST_EQ + (next - OP_EQ);
  }
  return op;
}

void VM_PrepareInterpreter(vm_t *vm, const vmHeader_t *header, const byte *image) {
  const byte *code = image + header->codeOffset;
  const int32_t codeLength = header->codeLength;
  // One word per code byte is always enough (an instruction of b bytes
  // becomes at most b words); one more holds the run-off stop.
  int32_t *words = (int32_t *)Hunk_Alloc((codeLength + 1) * 4, h_high);
  byte *starts = (byte *)Hunk_Alloc(codeLength + 1, h_high);
  byte *kinds = (byte *)Hunk_Alloc(codeLength + 1, h_high);
  vm->handlers = (const void **)Hunk_Alloc((codeLength + 1) * (int)sizeof(void *), h_high);
  vm->handlersReady = brfalse;
  vm->codeBase = (byte *)words;

  int32_t pc = 0, w = 0;
  for (int32_t i = 0; i < header->instructionCount; i++) {
    if (pc >= codeLength) Com_Error(ERR_DROP, "VM_PrepareInterpreter: pc > header->codeLength");
    vm->instructionPointers[i] = w;
    starts[w] = 1;
    int op = code[pc++];
    words[w++] = op;
    int size = VM_OperandSize(op);
    if (size) {
      if (pc + size > codeLength) Com_Error(ERR_DROP, "VM_PrepareInterpreter: pc > header->codeLength");
      words[w++] = size == 1 ? code[pc] : (int32_t)((uint32_t)code[pc] | (uint32_t)code[pc + 1] << 8 |
                                                    (uint32_t)code[pc + 2] << 16 | (uint32_t)code[pc + 3] << 24);
      pc += size;
    }
  }
  words[w] = VM_RUNOFF;
  starts[w] = 1;
  vm->codeWords = w;
  vm->instructionStarts = starts;

  for (int32_t i = 0; i < header->instructionCount; i++) {
    int32_t at = vm->instructionPointers[i];
    int op = words[at];
    if (op >= OP_EQ && op <= OP_GEF) {
      int32_t target = words[at + 1];
      if (target < 0 || target >= header->instructionCount)
        Com_Error(ERR_DROP, "VM_PrepareInterpreter: Jump to invalid instruction number");
      words[at + 1] = vm->instructionPointers[target];
    } else if (op == OP_BLOCK_COPY && words[at + 1] < 0) {
      Com_Error(ERR_DROP, "VM_PrepareInterpreter: negative block copy size");
    }
  }
  // The stop word is no instruction a return may resume at.
  starts[w] = 0;
  for (int32_t k = 0; k <= w; k++) kinds[k] = K_OPERAND;
  for (int32_t i = 0; i < header->instructionCount; i++) {
    int32_t at = vm->instructionPointers[i];
    kinds[at] = (byte)HandlerKind(words, starts, at, w);
  }
  kinds[w] = K_RUNOFF;
  vm->handlerKinds = kinds;
}

static float AsFloat(int32_t w) {
  float f;
  memcpy(&f, &w, sizeof(f));
  return f;
}

static int32_t AsWord(float f) {
  int32_t w;
  memcpy(&w, &f, sizeof(w));
  return w;
}

static int32_t LoadWord(const byte *p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

static void StoreWord(byte *p, int32_t v) { memcpy(p, &v, sizeof(v)); }

intptr_t VM_CallInterpreted(vm_t *vm, int32_t *args) {
  static const void *const labels[K_COUNT] = {
      &&op_nop, &&op_nop, &&op_break, &&op_enter, &&op_leave, &&op_call, &&op_push, &&op_pop, &&op_const,
      &&op_local, &&op_jump, &&op_eq, &&op_ne, &&op_lti, &&op_lei, &&op_gti, &&op_gei, &&op_ltu, &&op_leu,
      &&op_gtu, &&op_geu, &&op_eqf, &&op_nef, &&op_ltf, &&op_lef, &&op_gtf, &&op_gef, &&op_load1, &&op_load2,
      &&op_load4, &&op_store1, &&op_store2, &&op_store4, &&op_arg, &&op_block_copy, &&op_sex8, &&op_sex16,
      &&op_negi, &&op_add, &&op_sub, &&op_divi, &&op_divu, &&op_modi, &&op_modu, &&op_muli, &&op_mulu,
      &&op_band, &&op_bor, &&op_bxor, &&op_bcom, &&op_lsh, &&op_rshi, &&op_rshu, &&op_negf, &&op_addf,
      &&op_subf, &&op_divf, &&op_mulf, &&op_cvif, &&op_cvfi,
      // K_NOP .. K_COUNT - 1
      &&op_nop, &&op_runoff, &&op_operand, &&k_local_load4, &&k_local_load4_arg, &&k_local_const_store4,
      &&k_const_call, &&k_const_add, &&k_const_sub, &&k_const_band, &&k_const_bor, &&k_const_bxor,
      &&k_const_muli, &&k_const_lsh, &&k_const_rshi, &&k_const_rshu, &&k_const_eq, &&k_const_ne, &&k_const_lti,
      &&k_const_lei, &&k_const_gti, &&k_const_gei, &&k_const_ltu, &&k_const_leu, &&k_const_gtu, &&k_const_geu,
      &&k_ll4_const_add, &&k_ll4_const_sub, &&k_arg_const_call, &&k_ll4_const_eq, &&k_ll4_const_ne,
      &&k_ll4_const_lti, &&k_ll4_const_lei, &&k_ll4_const_gti, &&k_ll4_const_gei, &&k_ll4_const_ltu,
      &&k_ll4_const_leu, &&k_ll4_const_gtu, &&k_ll4_const_geu, &&k_ll4_leave, &&k_add_leave,
  };
  static_assert(sizeof(labels) / sizeof(labels[0]) == K_COUNT, "one handler per kind");
  if (!vm->handlersReady) {
    for (int32_t k = 0; k <= vm->codeWords; k++) vm->handlers[k] = labels[vm->handlerKinds[k]];
    vm->handlersReady = brtrue;
  }

  byte *const dataBase = vm->dataBase;
  const uint32_t dataMask = (uint32_t)vm->dataMask;
  const int32_t *const code = (const int32_t *)vm->codeBase;
  const void *const *const handlers = vm->handlers;
  const int32_t *const instructionPointers = vm->instructionPointers;
  const uint32_t instructionCount = (uint32_t)vm->instructionCount;
  const byte *const starts = vm->instructionStarts;
  const uint32_t codeWords = (uint32_t)vm->codeWords;

  int32_t opStack[VM_OPSTACK_SLOTS];
  uint8_t top = 0;
  int depth = 0;
  // Counted at every transfer of control (taken branches, jumps, calls,
  // returns), as the compiled code counts: every endless run passes one.
  int budget = vm_instructionBudget;

  const int32_t P = vm->programStack;
  vm->currentlyInterpreting = brtrue;
  // The entry frame: the ending return position, a spare word, the command and 9 arguments.
  int32_t ps = P - VM_ENTRY_FRAME;
  StoreWord(dataBase + ps, -1);
  StoreWord(dataBase + ps + 4, 0);
  for (int i = 0; i <= VM_ENTRY_ARGS; i++) StoreWord(dataBase + ps + 8 + 4 * i, args[i]);
  memset(opStack, 0, sizeof(opStack));
  opStack[0] = (int32_t)VM_OPSTACK_GUARD;

  // The frame's return slot is addressed without a mask, so programStack
  // must frame inside the segment wherever it is used that way.
#define CHECK_FRAME(room, what)                                                                         \
  if (ps < 0 || (uint64_t)(uint32_t)ps + (room) > dataMask)                                             \
  Com_Error(ERR_DROP, "VM programStack out of range in %s", what)
#define TOP opStack[top]
#define SECOND opStack[(uint8_t)(top - 1)]
#define POP2 top -= 2
#define NEXT goto *handlers[pc]
#define TRANSFER                                                                                        \
  if (budget && --budget == 0) Com_Error(ERR_DROP, "VM instruction budget exhausted")

  uint32_t pc = 0;
  int32_t target, frameSize;
  NEXT;

op_nop:
  pc++;
  NEXT;
op_break:
  vm->breakCount++;
  pc++;
  NEXT;
op_enter:
  ps = (int32_t)((uint32_t)ps - (uint32_t)code[pc + 1]);
  pc += 2;
  NEXT;
op_leave:
  frameSize = code[pc + 1];
do_leave: {
  TRANSFER;
  ps = (int32_t)((uint32_t)ps + (uint32_t)frameSize);
  CHECK_FRAME(3, "OP_LEAVE");
  int32_t ret = LoadWord(dataBase + ps);
  if (ret == -1) goto done;
  // A return position the module forged may point anywhere: only the
  // start of a prepared instruction is a place to resume.
  if ((uint32_t)ret >= (uint32_t)vm->codeLength || (uint32_t)ret >= codeWords || !starts[ret])
    Com_Error(ERR_DROP, "VM program counter out of range in OP_LEAVE");
  depth--;
  pc = (uint32_t)ret;
  NEXT;
}
op_call:
  pc++;
  target = TOP;
  top--;
do_call:
  // pc is the position after the OP_CALL: the frame's return slot takes it.
  TRANSFER;
  CHECK_FRAME(3, "OP_CALL");
  StoreWord(dataBase + ps, (int32_t)pc);
  if (target < 0) {
    CHECK_FRAME(7, "OP_CALL");
    // Arguments are the words the caller wrote at +8 on; word +4 takes
    // the number. A nested call into the module frames below this one.
    // The dispatcher gets its own copy of the words, so the module cannot
    // change them under it and no access is misaligned.
    vm->programStack = ps - 4;
    intptr_t syscallArgs[VM_NATIVE_ARGS + 1];
    StoreWord(dataBase + ps + 4, ~target); // -target - 1, without overflow
    for (int i = 0; i <= VM_NATIVE_ARGS; i++) syscallArgs[i] = LoadWord(dataBase + ps + 4 + 4 * i);
    int32_t r = (int32_t)VM_DispatchSyscall(vm, syscallArgs);
    currentVM = vm;
    opStack[(uint8_t)++top] = r;
    NEXT;
  }
  if ((uint32_t)target >= instructionCount) Com_Error(ERR_DROP, "VM program counter out of range in OP_CALL");
  // Bytecode calls never touch the native stack, but an endless
  // recursion must still end.
  if (++depth > VM_MAX_CALL_DEPTH) Com_Error(ERR_DROP, "VM call depth exceeded");
  pc = (uint32_t)instructionPointers[target];
  NEXT;
op_push:
  top++;
  TOP = 0;
  pc++;
  NEXT;
op_pop:
  top--;
  pc++;
  NEXT;
op_const:
  opStack[(uint8_t)++top] = code[pc + 1];
  pc += 2;
  NEXT;
op_local:
  opStack[(uint8_t)++top] = (int32_t)((uint32_t)ps + (uint32_t)code[pc + 1]);
  pc += 2;
  NEXT;
op_jump:
  TRANSFER;
  target = TOP;
  top--;
  if ((uint32_t)target >= instructionCount) Com_Error(ERR_DROP, "VM program counter out of range in OP_JUMP");
  pc = (uint32_t)instructionPointers[target];
  NEXT;

#define BRANCH(label, cond)                                                                                \
  label : {                                                                                                \
    int32_t b = TOP, a = SECOND;                                                                           \
    POP2;                                                                                                  \
    if (cond) {                                                                                            \
      TRANSFER;                                                                                            \
      pc = (uint32_t)code[pc + 1];                                                                         \
    } else {                                                                                               \
      pc += 2;                                                                                             \
    }                                                                                                      \
    NEXT;                                                                                                  \
  }
  BRANCH(op_eq, a == b)
  BRANCH(op_ne, a != b)
  BRANCH(op_lti, a < b)
  BRANCH(op_lei, a <= b)
  BRANCH(op_gti, a > b)
  BRANCH(op_gei, a >= b)
  BRANCH(op_ltu, (uint32_t)a < (uint32_t)b)
  BRANCH(op_leu, (uint32_t)a <= (uint32_t)b)
  BRANCH(op_gtu, (uint32_t)a > (uint32_t)b)
  BRANCH(op_geu, (uint32_t)a >= (uint32_t)b)
  // An unordered comparison gives what the x87 status-word tests of the
  // compiled code give: EQF, LTF and LEF hold, NEF, GTF and GEF do not.
#define FBRANCH(label, cond, unordered)                                                                    \
  label : {                                                                                                \
    float fb = AsFloat(TOP), fa = AsFloat(SECOND);                                                         \
    POP2;                                                                                                  \
    bool taken = isnan(fa) || isnan(fb) ? (unordered) : (cond);                                            \
    if (taken) {                                                                                           \
      TRANSFER;                                                                                            \
      pc = (uint32_t)code[pc + 1];                                                                         \
    } else {                                                                                               \
      pc += 2;                                                                                             \
    }                                                                                                      \
    NEXT;                                                                                                  \
  }
  FBRANCH(op_eqf, fa == fb, true)
  FBRANCH(op_nef, fa != fb, false)
  FBRANCH(op_ltf, fa < fb, true)
  FBRANCH(op_lef, fa <= fb, true)
  FBRANCH(op_gtf, fa > fb, false)
  FBRANCH(op_gef, fa >= fb, false)

op_load1:
  TOP = dataBase[(uint32_t)TOP & dataMask];
  pc++;
  NEXT;
op_load2: {
  uint16_t v;
  memcpy(&v, dataBase + ((uint32_t)TOP & dataMask & ~1u), sizeof(v));
  TOP = v;
  pc++;
  NEXT;
}
op_load4:
  TOP = LoadWord(dataBase + ((uint32_t)TOP & dataMask & ~3u));
  pc++;
  NEXT;
op_store1:
  dataBase[(uint32_t)SECOND & dataMask] = (byte)TOP;
  POP2;
  pc++;
  NEXT;
op_store2: {
  uint16_t v = (uint16_t)TOP;
  memcpy(dataBase + ((uint32_t)SECOND & dataMask & ~1u), &v, sizeof(v));
  POP2;
  pc++;
  NEXT;
}
op_store4:
  StoreWord(dataBase + ((uint32_t)SECOND & dataMask & ~3u), TOP);
  POP2;
  pc++;
  NEXT;
op_arg:
  StoreWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + 1]) & dataMask & ~3u), TOP);
  top--;
  pc += 2;
  NEXT;
op_block_copy:
  VM_BlockCopy((uint32_t)SECOND, (uint32_t)TOP, (uint32_t)code[pc + 1]);
  POP2;
  pc += 2;
  NEXT;
op_sex8:
  TOP = (int8_t)TOP;
  pc++;
  NEXT;
op_sex16:
  TOP = (int16_t)TOP;
  pc++;
  NEXT;
op_negi:
  TOP = (int32_t)(0u - (uint32_t)TOP);
  pc++;
  NEXT;

#define BINARY(label, expr)                                                                                \
  label : {                                                                                                \
    uint32_t b = (uint32_t)TOP, a = (uint32_t)SECOND;                                                      \
    top--;                                                                                                 \
    TOP = (int32_t)(expr);                                                                                 \
    pc++;                                                                                                  \
    NEXT;                                                                                                  \
  }
  BINARY(op_add, a + b)
  BINARY(op_sub, a - b)
  BINARY(op_muli, a * b)
  BINARY(op_mulu, a * b)
  BINARY(op_band, a & b)
  BINARY(op_bor, a | b)
  BINARY(op_bxor, a ^ b)
  BINARY(op_lsh, a << (b & 31))
  BINARY(op_rshi, (int32_t)a >> (b & 31))
  BINARY(op_rshu, a >> (b & 31))
op_bcom:
  TOP = ~TOP;
  pc++;
  NEXT;

  // The instruction set leaves these results open; the processor would
  // fault, so both are errors of the module.
#define DIVISION(label, expr, isSigned)                                                                    \
  label : {                                                                                                \
    int32_t b = TOP, a = SECOND;                                                                           \
    if (b == 0) Com_Error(ERR_DROP, "VM integer division by zero");                                        \
    if ((isSigned) && b == -1 && a == INT32_MIN) Com_Error(ERR_DROP, "VM integer division overflow");     \
    top--;                                                                                                 \
    TOP = (int32_t)(expr);                                                                                 \
    pc++;                                                                                                  \
    NEXT;                                                                                                  \
  }
  DIVISION(op_divi, a / b, true)
  DIVISION(op_modi, a % b, true)
  DIVISION(op_divu, (uint32_t)a / (uint32_t)b, false)
  DIVISION(op_modu, (uint32_t)a % (uint32_t)b, false)

op_negf:
  TOP = AsWord(-AsFloat(TOP));
  pc++;
  NEXT;
#define FBINARY(label, expr)                                                                               \
  label : {                                                                                                \
    float fb = AsFloat(TOP), fa = AsFloat(SECOND);                                                         \
    top--;                                                                                                 \
    TOP = AsWord(expr);                                                                                    \
    pc++;                                                                                                  \
    NEXT;                                                                                                  \
  }
  FBINARY(op_addf, fa + fb)
  FBINARY(op_subf, fa - fb)
  FBINARY(op_divf, fa / fb)
  FBINARY(op_mulf, fa * fb)
op_cvif:
  TOP = AsWord((float)TOP);
  pc++;
  NEXT;
op_cvfi:
  TOP = (int32_t)Br_ftol(AsFloat(TOP));
  pc++;
  NEXT;
op_runoff:
  Com_Error(ERR_DROP, "VM program counter out of range: ran off the end of the code");
op_operand:
  // Every transfer lands on an instruction start; this is a broken invariant.
  Com_Error(ERR_DROP, "VM program counter out of range: inside an instruction");

  // ---- superinstructions: the same effects as their instructions one by one,
  // down to the operand slots above the top that those leave behind (a module
  // that pops past slot 0 reads them again).
#define ABOVE(k) opStack[(uint8_t)(top + (k))]
k_local_load4:
  opStack[(uint8_t)++top] = LoadWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + 1]) & dataMask & ~3u));
  pc += 3;
  NEXT;
k_local_load4_arg:
  ABOVE(1) = LoadWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + 1]) & dataMask & ~3u));
  StoreWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + 4]) & dataMask & ~3u), ABOVE(1));
  pc += 5;
  NEXT;
k_local_const_store4:
  ABOVE(1) = (int32_t)((uint32_t)ps + (uint32_t)code[pc + 1]);
  ABOVE(2) = code[pc + 3];
  StoreWord(dataBase + ((uint32_t)ABOVE(1) & dataMask & ~3u), ABOVE(2));
  pc += 5;
  NEXT;
k_const_call:
  target = code[pc + 1];
  ABOVE(1) = target;
  pc += 3;
  goto do_call;
#define CBINARY(label, expr)                                                                               \
  label : {                                                                                                \
    uint32_t b = (uint32_t)code[pc + 1], a = (uint32_t)TOP;                                                \
    ABOVE(1) = (int32_t)b;                                                                                 \
    TOP = (int32_t)(expr);                                                                                 \
    pc += 3;                                                                                               \
    NEXT;                                                                                                  \
  }
  CBINARY(k_const_add, a + b)
  CBINARY(k_const_sub, a - b)
  CBINARY(k_const_band, a & b)
  CBINARY(k_const_bor, a | b)
  CBINARY(k_const_bxor, a ^ b)
  CBINARY(k_const_muli, a * b)
  CBINARY(k_const_lsh, a << (b & 31))
  CBINARY(k_const_rshi, (int32_t)a >> (b & 31))
  CBINARY(k_const_rshu, a >> (b & 31))
#define CBRANCH(label, cond)                                                                               \
  label : {                                                                                                \
    int32_t b = code[pc + 1], a = TOP;                                                                     \
    ABOVE(1) = b;                                                                                          \
    top--;                                                                                                 \
    if (cond) {                                                                                            \
      TRANSFER;                                                                                            \
      pc = (uint32_t)code[pc + 3];                                                                         \
    } else {                                                                                               \
      pc += 4;                                                                                             \
    }                                                                                                      \
    NEXT;                                                                                                  \
  }
  CBRANCH(k_const_eq, a == b)
  CBRANCH(k_const_ne, a != b)
  CBRANCH(k_const_lti, a < b)
  CBRANCH(k_const_lei, a <= b)
  CBRANCH(k_const_gti, a > b)
  CBRANCH(k_const_gei, a >= b)
  CBRANCH(k_const_ltu, (uint32_t)a < (uint32_t)b)
  CBRANCH(k_const_leu, (uint32_t)a <= (uint32_t)b)
  CBRANCH(k_const_gtu, (uint32_t)a > (uint32_t)b)
  CBRANCH(k_const_geu, (uint32_t)a >= (uint32_t)b)
#define LOCAL_WORD(k) LoadWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + (k)]) & dataMask & ~3u))
#define LL4_CBINARY(label, expr)                                                                           \
  label : {                                                                                                \
    uint32_t a = (uint32_t)LOCAL_WORD(1), b = (uint32_t)code[pc + 4];                                     \
    ABOVE(2) = (int32_t)b;                                                                                 \
    opStack[(uint8_t)++top] = (int32_t)(expr);                                                             \
    pc += 6;                                                                                               \
    NEXT;                                                                                                  \
  }
  LL4_CBINARY(k_ll4_const_add, a + b)
  LL4_CBINARY(k_ll4_const_sub, a - b)
#define LL4_CBRANCH(label, cond)                                                                           \
  label : {                                                                                                \
    int32_t a = LOCAL_WORD(1), b = code[pc + 4];                                                           \
    ABOVE(1) = a;                                                                                          \
    ABOVE(2) = b;                                                                                          \
    if (cond) {                                                                                            \
      TRANSFER;                                                                                            \
      pc = (uint32_t)code[pc + 6];                                                                         \
    } else {                                                                                               \
      pc += 7;                                                                                             \
    }                                                                                                      \
    NEXT;                                                                                                  \
  }
  LL4_CBRANCH(k_ll4_const_eq, a == b)
  LL4_CBRANCH(k_ll4_const_ne, a != b)
  LL4_CBRANCH(k_ll4_const_lti, a < b)
  LL4_CBRANCH(k_ll4_const_lei, a <= b)
  LL4_CBRANCH(k_ll4_const_gti, a > b)
  LL4_CBRANCH(k_ll4_const_gei, a >= b)
  LL4_CBRANCH(k_ll4_const_ltu, (uint32_t)a < (uint32_t)b)
  LL4_CBRANCH(k_ll4_const_leu, (uint32_t)a <= (uint32_t)b)
  LL4_CBRANCH(k_ll4_const_gtu, (uint32_t)a > (uint32_t)b)
  LL4_CBRANCH(k_ll4_const_geu, (uint32_t)a >= (uint32_t)b)
k_ll4_leave:
  opStack[(uint8_t)++top] = LOCAL_WORD(1);
  frameSize = code[pc + 4];
  goto do_leave;
k_add_leave: {
  uint32_t b = (uint32_t)TOP, a = (uint32_t)SECOND;
  top--;
  TOP = (int32_t)(a + b);
  frameSize = code[pc + 2];
  goto do_leave;
}
k_arg_const_call:
  StoreWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc + 1]) & dataMask & ~3u), TOP);
  target = code[pc + 3];
  TOP = target;
  top--;
  pc += 5;
  goto do_call;

done:
  vm->currentlyInterpreting = brfalse;
  if (top != 1 || opStack[0] != (int32_t)VM_OPSTACK_GUARD)
    Com_Error(ERR_DROP, "Interpreter error: opStack[0] = %X, opStackOfs = %d", (unsigned)opStack[0], top);
  vm->programStack = P;
  return opStack[1];
#undef CHECK_FRAME
#undef TOP
#undef SECOND
#undef POP2
#undef NEXT
#undef TRANSFER
#undef BRANCH
#undef FBRANCH
#undef BINARY
#undef DIVISION
#undef FBINARY
#undef CBINARY
#undef CBRANCH
#undef ABOVE
#undef LOCAL_WORD
#undef LL4_CBINARY
#undef LL4_CBRANCH
}
