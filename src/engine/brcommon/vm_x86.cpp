// vm_x86.cpp: the bytecode compiler for 32-bit x86: translates a loaded
// module's code section once into machine code, runs it (VM_CallCompiled)
// and serves the calls the generated code makes back (DoSyscall). This file
// drives the passes; emission, the analyses and the copies of callees are in
// vm_x86_emit.cpp, vm_x86_analysis.cpp and vm_x86_inline.cpp.
// State: the compiler's buffers live only during one VM_Compile; the
// machine code lives in the module's slot until `destroy`. Main thread only.
// The code is outside input: every data access of the generated code is
// masked into the segment (excepted: locals of a procedure whose frame was
// checked at its entry and after each call that may move it, and addresses
// made from the local kept in EBP after a run-time test of EBP's range:
// both lie inside it), every jump
// or call goes through the instruction table or to a checked target, and
// the mapping is never writable and executable at once. Operand-stack values
// are kept in registers across straight-line code and written back to the
// in-memory stack wherever a jump, call or the engine may look at it. The
// unmasked version of a procedure keeps one local in EBP as a copy that
// memory always matches, and its computed jumps inside the procedure stay in
// it through a second table held read-only in the mapping, as is the pool
// of float constants. The frame check after a direct call is left out only
// when the callee provably returns with programStack as it found it. A
// direct call of a small such procedure may be compiled as a copy of the
// callee's body at the call site: only the native call and return go.
#include "vm_x86_local.h"

int vm_forceInterpreter;

namespace vmx86 {

// ---- run-time state shared with generated code (addresses are embedded)
uintptr_t vmStackLimit;  // lowest native stack address a bytecode call may reach
int32_t vmBudgetLeft;    // control transfers left when a budget is compiled in

// ---- the compilation under way
vmCompiler_t *compiler;

static void FreeCompiler(void) {
  if (!compiler) return;
  if (compiler->mapping) munmap(compiler->mapping, (size_t)compiler->mappingLength);
  if (compiler->buf) Z_Free(compiler->buf);
  if (compiler->code) Z_Free(compiler->code);
  if (compiler->marks) Z_Free(compiler->marks);
  if (compiler->balanced) Z_Free(compiler->balanced);
  for (byte *b : {compiler->pointAlign, compiler->pointUsed, compiler->pointBounded, compiler->meetCount,
                  compiler->meetShape, compiler->checkAlign, compiler->loadCount, compiler->loadShape})
    if (b) Z_Free(b);
  for (int32_t *a : {compiler->ipU, compiler->ipM, compiler->rangeOf, compiler->rangeLimit, compiler->rangeMaxOff,
                     compiler->pcOf, compiler->hotAt, compiler->ipR, compiler->pool, compiler->edgeFrom,
                     compiler->edgeTo, compiler->edgeAt, compiler->edgeCallers, compiler->edgeWork,
                     compiler->pointLo, compiler->pointHi, compiler->pointBound, compiler->meetV, compiler->ipC,
                     compiler->checkLo, compiler->checkHi, compiler->loadV, compiler->siteIp, compiler->siteStub,
                     compiler->siteAfter, compiler->siteProc, compiler->pendingSite})
    if (a) Z_Free(a);
  Z_Free(compiler);
  compiler = nullptr;
}

// Frees the buffers first: the error unwinds past VM_Compile.
[[noreturn]] void CompileError(const char *fmt, int a, int b) {
  FreeCompiler();
  Com_Error(ERR_DROP, fmt, a, b);
}

// One version of the procedure [start, end).
static void CompileRange(int32_t start, int32_t end, int mode) {
  vmCompiler_t *c = compiler;
  while (c->pos & (VM_CODE_ALIGN - 1)) Emit1(0xcc); // (nothing runs into the padding)
  c->mode = mode;
  c->rangeStart = start;
  c->rangeEnd = end;
  c->pc = c->pcOf[start];
  c->lastOp[0] = c->lastOp[1] = -1;
  vdepth = 0;
  busyInt = busyXmm = 0;
  bool anyHot = mode == MODE_UNMASKED && ChooseHot(start, end);
  hotOff = anyHot ? c->hotAt[start] : -1;
  hotValid = hotRange = meetValid = false;
  recordPoint = -1;
  for (int32_t i = start; i < end; i++) c->ipC[i] = -1;
  maskInt = anyHot ? MASK_INT & ~(1 << R_EBP) : MASK_INT;
  int32_t *ip = mode == MODE_UNMASKED ? c->ipU : c->ipM;
  deferClean = deferPending = false;
  c->pendingCount = 0;
  keptReg = -1;
  for (c->instr = start; c->instr < end; c->instr++) {
    if (c->pos > c->cap - VM_MAX_EMIT) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
    c->jumpTarget = !c->hasTable || c->marks[c->instr] ? brtrue : brfalse;
    if (c->instr != keptLoad - 1 && c->instr != keptLoad) keptReg = -1;
    if (c->jumpTarget) {
      EmitDeferredStore(); // (the branch that ends the wait makes it; this is the fallback)
      deferClean = false;
      FlushAll();
      if (mode == MODE_UNMASKED) c->ipR[c->instr] = c->pos;
      if (anyHot && c->instr != start) { // (never before OP_ENTER's frame check)
        hotOff = c->hotAt[c->instr];
        hotValid = hotRange = meetValid = false;
        EnsureHot();
      }
    }
    // Only a start where nothing is cached is a place a jump or call may
    // land; the others lead to the violation stub.
    ip[c->instr] = vdepth ? c->ofsViolation : c->pos;
    if (c->jumpTarget) {
      hotRange = meetValid = false;
      recordPoint = -1;
      if (anyHot && c->instr != start) BeginRangePoint(2 * c->instr, c->instr);
    }
    if (c->pc >= c->codeLength) CompileError("VM_CompileX86: pc > header->codeLength", 0, 0);
    int op = c->code[c->pc++];
    if (op > OP_MAX || op == OP_IGNORE) CompileError("VM_CompileX86: bad opcode %i at offset %i", op, c->pc - 1);
    if (!CleanBodyOp(op)) deferClean = false;
    CompileInstruction(op);
    c->lastOp[1] = c->lastOp[0];
    c->lastOp[0] = op;
  }
  EmitDeferredStore();
  FlushAll();
  // Running off the procedure's end goes on in the next one, as the
  // bytecode does; off the code's end it stops in the violation stub.
  Emit1(0xe9);
  EmitRel32To(RuntimeEntry(end));
  EmitInlineFallbacks();
}

static void CompilePass(int pass) {
  vmCompiler_t *c = compiler;
  c->pass = pass;
  c->poolCount = 0;
  c->siteCount = c->siteIpUsed = c->inlineUsed = 0;
  for (int32_t start = 0; start < c->instructionCount;) {
    int32_t end = start + 1;
    while (end < c->instructionCount && c->rangeOf[end] == start) end++;
    if (c->rangeLimit[start] >= 0) CompileRange(start, end, MODE_UNMASKED);
    CompileRange(start, end, MODE_MASKED);
    start = end;
  }
  // What computed jumps and calls reach (the offsets of this pass).
  for (int32_t i = 0; i < c->instructionCount; i++) c->vm->instructionPointers[i] = RuntimeEntry(i);
  // What computed jumps of an unmasked version reach inside its procedure:
  // only where the cache is empty and the hot local current, else the masked code.
  while (c->pos & 3) Emit1(0xcc);
  c->ofsTableU = c->pos;
  for (int32_t i = 0; i < c->instructionCount; i++) {
    bool entry = c->rangeLimit[c->rangeOf[i]] >= 0 && (!c->hasTable || c->marks[i]) && c->ipU[i] != c->ofsViolation;
    Emit4(entry ? c->ipR[i] : RuntimeEntry(i));
  }
  if (pass == VM_PASS_FINAL && c->pos != c->ofsPool) CompileError("VM_CompileX86: passes disagree on the length", 0, 0);
  c->ofsPool = c->pos;
  for (int32_t k = 0; k < c->poolCount; k++) Emit4(c->pool[k]);
}

} // namespace vmx86

using namespace vmx86;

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
  // Room for two versions of every procedure, and for the copies of callees.
  const int64_t inlineRoom = VM_INLINE_ROOM_FIXED + (int64_t)VM_INLINE_ROOM_PER * header->instructionCount;
  c->inlineRoom = (int32_t)(inlineRoom < VM_INLINE_ROOM_MAX ? inlineRoom : VM_INLINE_ROOM_MAX);
  c->cap = (int32_t)(2 * ((int64_t)header->codeLength * 8 + (int64_t)header->instructionCount * VM_INSTRUCTION_ROOM) +
                     VM_ROUTINE_ROOM + 2 * VM_MAX_EMIT + 64 + 8 * (int64_t)header->instructionCount + c->inlineRoom);
  c->buf = (byte *)Z_Malloc(c->cap);
  c->code = (byte *)Z_Malloc(header->codeLength + 32);
  memcpy(c->code, image + header->codeOffset, (size_t)header->codeLength);
  c->marks = (byte *)Z_Malloc(header->instructionCount + 2);
  const int perInstruction = (header->instructionCount + 1) * (int)sizeof(int32_t);
  c->ipU = (int32_t *)Z_Malloc(perInstruction);
  c->ipM = (int32_t *)Z_Malloc(perInstruction);
  c->rangeOf = (int32_t *)Z_Malloc(perInstruction);
  c->rangeLimit = (int32_t *)Z_Malloc(perInstruction);
  c->rangeMaxOff = (int32_t *)Z_Malloc(perInstruction);
  c->pcOf = (int32_t *)Z_Malloc(perInstruction);
  c->hotAt = (int32_t *)Z_Malloc(perInstruction);
  c->ipR = (int32_t *)Z_Malloc(perInstruction);
  c->pool = (int32_t *)Z_Malloc(perInstruction);
  c->edgeFrom = (int32_t *)Z_Malloc(perInstruction);
  c->edgeTo = (int32_t *)Z_Malloc(perInstruction);
  c->edgeAt = (int32_t *)Z_Malloc(perInstruction + (int)sizeof(int32_t));
  c->edgeCallers = (int32_t *)Z_Malloc(perInstruction);
  c->edgeWork = (int32_t *)Z_Malloc(perInstruction);
  c->balanced = (byte *)Z_Malloc(header->instructionCount + 2);
  const int perPoint = 2 * (header->instructionCount + 1);
  c->pointLo = (int32_t *)Z_Malloc(perPoint * (int)sizeof(int32_t));
  c->pointHi = (int32_t *)Z_Malloc(perPoint * (int)sizeof(int32_t));
  c->pointAlign = (byte *)Z_Malloc(perPoint);
  c->pointUsed = (byte *)Z_Malloc(perPoint);
  memset(c->pointUsed, 0, (size_t)perPoint);
  c->pointBound = (int32_t *)Z_Malloc(perPoint * (int)sizeof(int32_t));
  c->pointBounded = (byte *)Z_Malloc(perPoint);
  c->meetCount = (byte *)Z_Malloc(perPoint);
  c->meetV = (int32_t *)Z_Malloc(perPoint * VM_MEET_USES * (int)sizeof(int32_t));
  c->meetShape = (byte *)Z_Malloc(perPoint * VM_MEET_USES);
  c->loadCount = (byte *)Z_Malloc(perPoint);
  memset(c->loadCount, 0, (size_t)perPoint);
  c->loadV = (int32_t *)Z_Malloc(perPoint * VM_MEET_USES * (int)sizeof(int32_t));
  c->loadShape = (byte *)Z_Malloc(perPoint * VM_MEET_USES);
  c->ipC = (int32_t *)Z_Malloc(perInstruction);
  c->checkLo = (int32_t *)Z_Malloc(perInstruction);
  c->checkHi = (int32_t *)Z_Malloc(perInstruction);
  c->checkAlign = (byte *)Z_Malloc(header->instructionCount + 1);
  c->siteMax = header->instructionCount;
  for (int32_t **a : {&c->siteIp, &c->siteStub, &c->siteAfter, &c->siteProc, &c->pendingSite}) {
    *a = (int32_t *)Z_Malloc(perInstruction);
    memset(*a, 0, (size_t)perInstruction);
  }
  FindProcedures();
  c->hasTable = header->vmMagic == VM_MAGIC_VER2 ? brtrue : brfalse;
  c->budget = vm_instructionBudget > 0 ? brtrue : brfalse;
  // Table entries were checked by the loader; checked again before they index the marks.
  for (int32_t i = 0; i < vm->numJumpTableTargets; i++) {
    int32_t t;
    memcpy(&t, vm->jumpTableTargets + 4 * i, 4);
    if (t >= 0 && t < c->instructionCount) c->marks[t] = 1;
  }

  // Pass 0 completes the marks; pass 1 records the range points; passes 2
  // and 3 make the same choices, so the final pass writes exact displacements.
  int32_t length = 0;
  void *mem = nullptr;
  for (int pass = 0; pass <= VM_PASS_FINAL; pass++) {
    if (pass == VM_PASS_FINAL) {
      length = c->pos;
      mem = mmap(nullptr, (size_t)length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mem == MAP_FAILED) {
        FreeCompiler();
        Com_Error(ERR_FATAL, "VM_CompileX86: can't mmap memory");
      }
      c->mapping = (byte *)mem;
      c->mappingLength = length;
    }
    if (pass == 1) FindBalanced();
    c->pos = 0;
    c->pass = pass;
    EmitRoutines();
    vm->entryOfs = c->pos;
    CompilePass(pass);
  }
  if (c->pos != length) CompileError("VM_CompileX86: passes disagree on the length", 0, 0);
  memcpy(mem, c->buf, (size_t)length);
  for (int32_t i = 0; i < c->instructionCount; i++) {
    int32_t w;
    memcpy(&w, (byte *)mem + c->ofsTableU + 4 * i, 4);
    w += (int32_t)(uintptr_t)mem;
    memcpy((byte *)mem + c->ofsTableU + 4 * i, &w, 4);
  }
  if (mprotect(mem, (size_t)length, PROT_READ | PROT_EXEC)) {
    FreeCompiler(); // (unmaps)
    Com_Error(ERR_FATAL, "VM_CompileX86: mprotect failed");
  }
  c->mapping = nullptr; // the slot owns it now
  FreeCompiler();
  vm->codeBase = (byte *)mem;
  vm->codeLength = length;
  vm->destroy = VM_Destroy_Compiled;
  vm->compiled = brtrue;
  for (int32_t i = 0; i < vm->instructionCount; i++) vm->instructionPointers[i] += (int32_t)(uintptr_t)mem;
  Com_DPrintf("VM file %s compiled to %i bytes of code\n", vm->name, length);
}

static void DoSyscallOther(int32_t op, int32_t programStack, int32_t *opStack, uint8_t bl);

// Entered from generated code through the system-call routine. Block
// copies, the most frequent, take the short way.
void VM_DoSyscall(int32_t op, int32_t count, int32_t programStack, int32_t *opStack, int32_t index) {
  uint8_t bl = (uint8_t)index;
  if (op != VM_BLOCK_COPY) {
    DoSyscallOther(op, programStack, opStack, bl);
    return;
  }
  if (bl == 0) Com_Error(ERR_DROP, "VM_BLOCK_COPY failed due to corrupted opStack");
  // (a copy calls no module: currentVM stays as it is)
  VM_BlockCopy((uint32_t)opStack[(uint8_t)(bl - 1)], (uint32_t)opStack[bl], (uint32_t)count);
}

__attribute__((noinline)) static void DoSyscallOther(int32_t op, int32_t programStack, int32_t *opStack,
                                                      uint8_t bl) {
  vm_t *vm = currentVM;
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
