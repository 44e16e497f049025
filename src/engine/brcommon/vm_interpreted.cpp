// vm_interpreted.cpp: the bytecode interpreter: turns a module's code
// section into an array of words once (opcode word, operand word) and runs
// it. Owns no state beyond what it stores in the module's slot. Main thread
// only. The code is outside input: every fetch, jump, return and frame
// access is checked, so a hostile module ends in a drop error and never
// reads or writes outside its data segment and its spare area.
#include "brcommon.h"

#include <math.h>

int vm_instructionBudget;

// Placed after the last prepared instruction: code that runs off its end
// stops there. Opcode bytes from the file never reach this value.
#define VM_RUNOFF 0x100

void VM_PrepareInterpreter(vm_t *vm, const vmHeader_t *header, const byte *image) {
  const byte *code = image + header->codeOffset;
  const int32_t codeLength = header->codeLength;
  // One word per code byte is always enough (an instruction of b bytes
  // becomes at most b words); one more holds the run-off stop.
  int32_t *words = (int32_t *)Hunk_Alloc((codeLength + 1) * 4, h_high);
  byte *starts = (byte *)Hunk_Alloc(codeLength + 1, h_high);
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
  byte *const dataBase = vm->dataBase;
  const uint32_t dataMask = (uint32_t)vm->dataMask;
  const int32_t *const code = (const int32_t *)vm->codeBase;
  const int32_t *const instructionPointers = vm->instructionPointers;
  const uint32_t instructionCount = (uint32_t)vm->instructionCount;
  const byte *const starts = vm->instructionStarts;
  const uint32_t codeWords = (uint32_t)vm->codeWords;

  int32_t opStack[VM_OPSTACK_SLOTS];
  uint8_t top = 0;
  int depth = 0;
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

  uint32_t pc = 0;
  for (;;) {
    if (budget && --budget == 0) Com_Error(ERR_DROP, "VM instruction budget exhausted");
    int32_t op = code[pc++];
    switch (op) {
    case OP_UNDEF:
    case OP_IGNORE:
      break;
    case OP_BREAK:
      vm->breakCount++;
      break;
    case OP_ENTER:
      ps = (int32_t)((uint32_t)ps - (uint32_t)code[pc++]);
      break;
    case OP_LEAVE: {
      ps = (int32_t)((uint32_t)ps + (uint32_t)code[pc++]);
      CHECK_FRAME(3, "OP_LEAVE");
      int32_t ret = LoadWord(dataBase + ps);
      if (ret == -1) goto done;
      // A return position the module forged may point anywhere: only the
      // start of a prepared instruction is a place to resume.
      if ((uint32_t)ret >= (uint32_t)vm->codeLength || (uint32_t)ret >= codeWords || !starts[ret])
        Com_Error(ERR_DROP, "VM program counter out of range in OP_LEAVE");
      depth--;
      pc = (uint32_t)ret;
      break;
    }
    case OP_CALL: {
      CHECK_FRAME(3, "OP_CALL");
      StoreWord(dataBase + ps, (int32_t)pc);
      int32_t target = TOP;
      top--;
      if (target < 0) {
        CHECK_FRAME(7, "OP_CALL");
        // Arguments are the words the caller wrote at +8 on; word +4 takes
        // the number. A nested call into the module frames below this one.
        // The dispatcher gets its own copy of the words, so the module cannot
        // change them under it and no access is misaligned.
        vm->programStack = ps - 4;
        intptr_t syscallArgs[VM_NATIVE_ARGS + 1];
        StoreWord(dataBase + ps + 4, ~target);  // -target - 1, without overflow
        for (int i = 0; i <= VM_NATIVE_ARGS; i++) syscallArgs[i] = LoadWord(dataBase + ps + 4 + 4 * i);
        int32_t r = (int32_t)VM_DispatchSyscall(vm, syscallArgs);
        currentVM = vm;
        opStack[++top] = r;
        break;
      }
      if ((uint32_t)target >= instructionCount) Com_Error(ERR_DROP, "VM program counter out of range in OP_CALL");
      // Bytecode calls never touch the native stack, but an endless
      // recursion must still end.
      if (++depth > VM_MAX_CALL_DEPTH) Com_Error(ERR_DROP, "VM call depth exceeded");
      pc = (uint32_t)instructionPointers[target];
      break;
    }
    case OP_PUSH:
      top++;
      TOP = 0;
      break;
    case OP_POP:
      top--;
      break;
    case OP_CONST:
      opStack[++top] = code[pc++];
      break;
    case OP_LOCAL:
      opStack[++top] = (int32_t)((uint32_t)ps + (uint32_t)code[pc++]);
      break;
    case OP_JUMP: {
      int32_t target = TOP;
      top--;
      if ((uint32_t)target >= instructionCount) Com_Error(ERR_DROP, "VM program counter out of range in OP_JUMP");
      pc = (uint32_t)instructionPointers[target];
      break;
    }

#define BRANCH(cond)                                                                                       \
  {                                                                                                        \
    int32_t b = TOP, a = SECOND;                                                                           \
    POP2;                                                                                                  \
    (void)a, (void)b;                                                                                      \
    if (cond)                                                                                              \
      pc = (uint32_t)code[pc];                                                                             \
    else                                                                                                   \
      pc++;                                                                                                \
    break;                                                                                                 \
  }
    case OP_EQ: BRANCH(a == b)
    case OP_NE: BRANCH(a != b)
    case OP_LTI: BRANCH(a < b)
    case OP_LEI: BRANCH(a <= b)
    case OP_GTI: BRANCH(a > b)
    case OP_GEI: BRANCH(a >= b)
    case OP_LTU: BRANCH((uint32_t)a < (uint32_t)b)
    case OP_LEU: BRANCH((uint32_t)a <= (uint32_t)b)
    case OP_GTU: BRANCH((uint32_t)a > (uint32_t)b)
    case OP_GEU: BRANCH((uint32_t)a >= (uint32_t)b)
    // An unordered comparison gives what the x87 status-word tests of the
    // compiled code give: EQF, LTF and LEF hold, NEF, GTF and GEF do not.
#define FBRANCH(cond, unordered)                                                                           \
  {                                                                                                        \
    float fb = AsFloat(TOP), fa = AsFloat(SECOND);                                                         \
    POP2;                                                                                                  \
    bool taken = isnan(fa) || isnan(fb) ? (unordered) : (cond);                                            \
    if (taken)                                                                                             \
      pc = (uint32_t)code[pc];                                                                             \
    else                                                                                                   \
      pc++;                                                                                                \
    break;                                                                                                 \
  }
    case OP_EQF: FBRANCH(fa == fb, true)
    case OP_NEF: FBRANCH(fa != fb, false)
    case OP_LTF: FBRANCH(fa < fb, true)
    case OP_LEF: FBRANCH(fa <= fb, true)
    case OP_GTF: FBRANCH(fa > fb, false)
    case OP_GEF: FBRANCH(fa >= fb, false)

    case OP_LOAD1:
      TOP = dataBase[(uint32_t)TOP & dataMask];
      break;
    case OP_LOAD2: {
      uint16_t v;
      memcpy(&v, dataBase + ((uint32_t)TOP & dataMask & ~1u), sizeof(v));
      TOP = v;
      break;
    }
    case OP_LOAD4:
      TOP = LoadWord(dataBase + ((uint32_t)TOP & dataMask & ~3u));
      break;
    case OP_STORE1:
      dataBase[(uint32_t)SECOND & dataMask] = (byte)TOP;
      POP2;
      break;
    case OP_STORE2: {
      uint16_t v = (uint16_t)TOP;
      memcpy(dataBase + ((uint32_t)SECOND & dataMask & ~1u), &v, sizeof(v));
      POP2;
      break;
    }
    case OP_STORE4:
      StoreWord(dataBase + ((uint32_t)SECOND & dataMask & ~3u), TOP);
      POP2;
      break;
    case OP_ARG:
      StoreWord(dataBase + (((uint32_t)ps + (uint32_t)code[pc++]) & dataMask & ~3u), TOP);
      top--;
      break;
    case OP_BLOCK_COPY:
      VM_BlockCopy((uint32_t)SECOND, (uint32_t)TOP, (uint32_t)code[pc++]);
      POP2;
      break;
    case OP_SEX8:
      TOP = (int8_t)TOP;
      break;
    case OP_SEX16:
      TOP = (int16_t)TOP;
      break;
    case OP_NEGI:
      TOP = (int32_t)(0u - (uint32_t)TOP);
      break;

#define BINARY(expr)                                                                                       \
  {                                                                                                        \
    uint32_t b = (uint32_t)TOP, a = (uint32_t)SECOND;                                                      \
    top--;                                                                                                 \
    TOP = (int32_t)(expr);                                                                                 \
    break;                                                                                                 \
  }
    case OP_ADD: BINARY(a + b)
    case OP_SUB: BINARY(a - b)
    case OP_MULI: BINARY(a * b)
    case OP_MULU: BINARY(a * b)
    case OP_BAND: BINARY(a & b)
    case OP_BOR: BINARY(a | b)
    case OP_BXOR: BINARY(a ^ b)
    case OP_LSH: BINARY(a << (b & 31))
    case OP_RSHI: BINARY((int32_t)a >> (b & 31))
    case OP_RSHU: BINARY(a >> (b & 31))
    case OP_BCOM:
      TOP = ~TOP;
      break;

    // The instruction set leaves these results open; the processor would
    // fault, so both are errors of the module.
#define DIVISION(expr, isSigned)                                                                           \
  {                                                                                                        \
    int32_t b = TOP, a = SECOND;                                                                           \
    if (b == 0) Com_Error(ERR_DROP, "VM integer division by zero");                                        \
    if ((isSigned) && b == -1 && a == INT32_MIN) Com_Error(ERR_DROP, "VM integer division overflow");     \
    top--;                                                                                                 \
    TOP = (int32_t)(expr);                                                                                 \
    break;                                                                                                 \
  }
    case OP_DIVI: DIVISION(a / b, true)
    case OP_MODI: DIVISION(a % b, true)
    case OP_DIVU: DIVISION((uint32_t)a / (uint32_t)b, false)
    case OP_MODU: DIVISION((uint32_t)a % (uint32_t)b, false)

    case OP_NEGF:
      TOP = AsWord(-AsFloat(TOP));
      break;
#define FBINARY(expr)                                                                                      \
  {                                                                                                        \
    float fb = AsFloat(TOP), fa = AsFloat(SECOND);                                                         \
    top--;                                                                                                 \
    TOP = AsWord(expr);                                                                                    \
    break;                                                                                                 \
  }
    case OP_ADDF: FBINARY(fa + fb)
    case OP_SUBF: FBINARY(fa - fb)
    case OP_DIVF: FBINARY(fa / fb)
    case OP_MULF: FBINARY(fa * fb)
    case OP_CVIF:
      TOP = AsWord((float)TOP);
      break;
    case OP_CVFI:
      TOP = (int32_t)Br_ftol(AsFloat(TOP));
      break;
    case VM_RUNOFF:
      Com_Error(ERR_DROP, "VM program counter out of range: ran off the end of the code");
    default:
      // Opcode bytes above the set do nothing.
      break;
    }
  }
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
#undef BRANCH
#undef FBRANCH
#undef BINARY
#undef DIVISION
#undef FBINARY
}
