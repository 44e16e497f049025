// vm_x86.cpp: the bytecode compiler for 32-bit x86: translates a loaded
// module's code section once into machine code, runs it (VM_CallCompiled)
// and serves the calls the generated code makes back (DoSyscall).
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
#include "brcommon.h"

#include <sys/mman.h>

#include <climits>
#include <initializer_list>

// ---- limits and register conventions
// EDI: operand stack base; EBX: operand index (only BL changes); ESI: programStack.
#define VM_MAX_EMIT 512                         // longest code one instruction (a full write-back included) emits
#define VM_INSTRUCTION_ROOM 96                  // code per instruction on average, write-backs shared out
#define VM_NATIVE_STACK_CAP (VM_MAX_CALL_DEPTH * 8) // native stack one VM_CallCompiled may use for returns
#define VM_ROUTINE_ROOM 512                     // entry routine, system-call and call routines, stubs
// Spare slots on each side of the operand stack: generated code addresses
// slots at index -1 .. +VM_CACHE_ITEMS around the byte-wide index (a write-back
// of the register cache), so a module that takes more values than it pushed,
// or pushes past slot 255, reaches into these, never into the native stack.
#define VM_OPSTACK_SPARE 16
// Each procedure's versions start on a 64-byte line: how fast its calls run
// then does not depend on where in a line it happens to land (up to 25%).
#define VM_CODE_ALIGN 64
#define VM_HOT_CANDIDATES 32 // locals of one procedure counted when choosing the one kept in a register
// Pass 0 completes the jump-target marks, pass 1 records how the register
// local is used as an address, pass 2 measures, the final pass writes.
#define VM_PASS_RECORD 1
#define VM_PASS_FINAL 3
// A direct call of a small balanced procedure is compiled as a copy of its
// body at the call site. One level: calls inside a copy stay calls (a
// second level measured slower on recursive calls).
#define VM_INLINE_DEPTH 1
#define VM_INLINE_MAX_INSTRUCTIONS 40 // longest procedure copied into its callers
#define VM_INLINE_SITE_ROOM 96        // a copy's way back and its fallback call, besides its instructions
#define VM_INLINE_ROOM_FIXED 0x10000  // code room for copies, besides VM_INLINE_ROOM_PER per instruction
#define VM_INLINE_ROOM_PER 48
#define VM_INLINE_ROOM_MAX 0x200000   // (a bound on the room, whatever the module's size)

int vm_forceInterpreter;

// Operations the generated code hands to DoSyscall besides system calls.
enum { VM_JMP_VIOLATION = 0, VM_BLOCK_COPY = 1, VM_CALL_DEPTH = 2, VM_DIV_ZERO = 3, VM_DIV_OVERFLOW = 4,
       VM_BUDGET_OUT = 5 };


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
  int pass;
  byte *marks; // instructionCount + 2
  brboolean hasTable, jumpTarget, budget;
  int lastOp[2];        // opcodes of the last two instructions, [0] newest
  int32_t ofsSyscall, ofsCallProc, ofsSysEntry, ofsViolation, ofsDepth, ofsDivZero, ofsDivOverflow, ofsBudget;
  // Procedures (from an OP_ENTER to the next) may be compiled twice: a
  // version that addresses locals without masking, entered only after a
  // check that programStack frames every local inside the segment, and the
  // masked version the check falls back to.
  int32_t *ipU, *ipM;     // per instruction: where each version's code starts
  int32_t *rangeOf;       // per instruction: the first instruction of its procedure
  int32_t *rangeLimit;    // per procedure start: highest programStack of the unmasked version, -1 none
  int32_t *rangeMaxOff;   // per procedure start: the largest local offset it uses unmasked
  int32_t *pcOf;          // per procedure start: its byte position
  int32_t *hotAt;         // per jump target of the unmasked version: the local kept in EBP from there, -1 none
  int32_t *ipR;           // per jump target: where the unmasked version's code reads that local first
  // Per procedure start: whether it always returns with programStack as it
  // found it (see FindBalanced), so a direct call of it needs no frame check after.
  byte *balanced;
  int32_t *edgeFrom, *edgeTo;           // direct calls between procedures
  int32_t *edgeAt, *edgeCallers, *edgeWork; // per callee where its callers begin in edgeCallers; a work list
  int mode;               // MODE_MASKED or MODE_UNMASKED
  int32_t rangeStart, rangeEnd;
  // Computed jumps of an unmasked version to an instruction of its own
  // procedure go through a second table, at ofsTableU in the mapping, that
  // stays in that version. The mapping is made after pass 2 (the final
  // pass emits the same length), so the final pass knows the table's address.
  int32_t ofsTableU;
  // Float constants are read from a pool after that table (read-only too):
  // each pass collects them in the order it meets them, so passes 2 and 3
  // agree on every constant's place.
  int32_t *pool;
  int32_t poolCount, ofsPool;
  // Per range point (see BeginRangePoint; two per instruction): what the
  // recording pass saw the register local's addresses need, so the later
  // passes test it once at the point and address without masks after it.
  int32_t *pointLo, *pointHi;
  byte *pointAlign, *pointUsed;
  // Per point: the largest bound a back edge compares EBP with (pointBounded
  // whether any), the stores of its loop (VM_MEET_USES a point: v, and
  // scale | size << 4). Per instruction: where the code after a jump
  // target's test starts (-1 none) and the range it tested.
  int32_t *pointBound, *meetV, *ipC, *checkLo, *checkHi;
  byte *pointBounded, *meetCount, *meetShape, *checkAlign;
  // Per point: the loads of its loop through EBP (as the stores), which a
  // bounded head tests too, so that its counter's store may wait (see deferPending).
  int32_t *loadV;
  byte *loadCount, *loadShape;
  // Call sites compiled as copies of their callee, numbered in the order a
  // pass meets them (passes 2 and 3 make the same choices, so the final
  // pass finds forward offsets in the previous pass's values): where each
  // copy's instructions start (siteIpUsed entries of siteIp), where its
  // fallback call and the code after it start. inlineRoom: bytes the copies
  // may take, inlineUsed: taken in this pass. pendingSite: the copies of the
  // range being compiled, whose fallbacks follow the range.
  int32_t *siteIp, *siteStub, *siteAfter, *siteProc, *pendingSite;
  int32_t siteCount, siteIpUsed, siteMax, pendingCount;
  int32_t inlineRoom, inlineUsed;
  byte *mapping;
  int32_t mappingLength;
};
enum { MODE_MASKED, MODE_UNMASKED };

static vmCompiler_t *compiler;

void VM_DoSyscall(int32_t op, int32_t count, int32_t programStack, int32_t *opStack, int32_t index);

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
[[noreturn]] static void CompileError(const char *fmt, int a, int b) {
  FreeCompiler();
  Com_Error(ERR_DROP, fmt, a, b);
}

// ---- emission (every byte checked against the buffer's capacity)

static void Emit1(int v) {
  vmCompiler_t *c = compiler;
  if (c->pos >= c->cap) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
  c->buf[c->pos++] = (byte)v;
}

static void Emit4(int32_t v) {
  for (int i = 0; i < 4; i++) Emit1((int)(((uint32_t)v >> (8 * i)) & 0xff));
}

static void EmitBytes(std::initializer_list<int> bytes) {
  for (int b : bytes) Emit1(b);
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






// ---- targets and displacements

static int32_t CheckTarget(int32_t target) {
  vmCompiler_t *c = compiler;
  if (target < 0 || target >= c->instructionCount)
    CompileError("VM_CompileX86: jump target out of range at offset %d", c->pc, 0);
  c->marks[target] = 1;
  return target;
}

static void EmitRel32To(int32_t offset) {
  // Only the final pass knows every offset; the earlier passes keep the room.
  vmCompiler_t *c = compiler;
  Emit4(c->pass == VM_PASS_FINAL ? offset - (c->pos + 4) : 0);
}

// Where computed jumps and calls, direct calls and transfers between
// procedures enter instruction i: the unmasked version only at a procedure's
// OP_ENTER (whose check comes first), else the masked one.
static int32_t RuntimeEntry(int32_t i) {
  vmCompiler_t *c = compiler;
  if (i >= c->instructionCount) return c->ofsViolation;
  return c->rangeOf[i] == i && c->rangeLimit[i] >= 0 ? c->ipU[i] : c->ipM[i];
}

// While a copy of a callee is compiled (see EmitInlineCall): how many are
// being compiled, one inside the other, the copy's number and where its
// instructions' offsets start in siteIp.
static int inlining;
static int32_t inlineSite, inlineBase;
// A local that a compare with a constant read into a register: the register
// still holds it where the branch falls through, when the next two
// instructions read that local again (LOCAL, then LOAD4 as instruction
// keptLoad) and no jump enters them. -1: none.
static int keptReg = -1;
static int32_t keptOff, keptLoad;

// A branch stays in the version it is in while it stays in its procedure
// (in a copy of a callee: in the copy).
static int32_t TargetOffset(int32_t target) {
  vmCompiler_t *c = compiler;
  if (inlining && target >= c->rangeStart && target < c->rangeEnd)
    return c->siteIp[inlineBase + target - c->rangeStart];
  if (target >= c->rangeStart && target < c->rangeEnd) return (c->mode == MODE_UNMASKED ? c->ipU : c->ipM)[target];
  return RuntimeEntry(target);
}

static void EmitRelToInstruction(int32_t target) { EmitRel32To(TargetOffset(target)); }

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
  while (c->pos & (VM_CODE_ALIGN - 1)) Emit1(0xcc); // (the code that follows starts on a line)
}

// ---- the operand stack cache
// The top values of the operand stack are kept out of memory while no jump
// can enter: as constants, local addresses, values in EAX, ECX, EDX and EBP,
// floats in XMM0-XMM6, or dword loads not yet made (the masked address in a
// register, or a constant address). Item 0 lies just above the in-memory
// stack, at slot BL + 1. Everything is written back (flushed) at jump
// targets, before branches, jumps, calls, system calls, block copies,
// OP_CVFI and returns, so the in-memory stack and BL are then exactly what
// the one-pass code shapes leave. Loads not yet made are made before any
// store, so no store can come between a load and the value it reads.
// V_HOT is a value made from the hot local's register (EBP * scale + v)
// without copying it: any write of EBP first gives such items registers of
// their own (MaterializeHot), so each keeps the value it was read with.
// V_LOADH is a dword not read yet at EBP * scale + v unmasked, made only
// while a range check holds (see the range points); MaterializeHot makes it
// before EBP changes.
enum { V_CONST, V_LOCAL, V_REG, V_XMM, V_LOADED, V_LOADC, V_LOADL, V_HOT, V_LOADH };
#define VM_CACHE_ITEMS 8 // deepest cache; VM_OPSTACK_SPARE slots above 255 absorb its write-back
#define XMM_SCRATCH 7    // never holds an item
#define R_EBP 5
#define MASK_INT ((1 << R_EAX) | (1 << R_ECX) | (1 << R_EDX) | (1 << R_EBP))

struct vitem_t {
  int kind;
  int32_t v;  // constant, local offset (V_LOCAL, V_LOADL: a local read unmasked), or absolute address (V_LOADC)
  int reg;    // V_REG, V_LOADED: integer register; V_XMM: xmm register; V_HOT, V_LOADH: the scale (1, 2, 4, 8)
};

static vitem_t vstack[VM_CACHE_ITEMS];
static int vdepth;
static int busyInt, busyXmm; // registers an instruction holds outside the cache
static int maskInt;          // integer registers the cache may use

// ---- the hot local
// The unmasked version of a procedure may keep a 4-byte local in EBP as a
// copy of memory: every store to the local writes both, and anything that
// may write it otherwise (a store that may overlap it, a block copy, a
// call, a system call) or moves programStack makes the copy stale, so it is
// read again before its next use. Memory thus stays exact for the masked
// version, aliasing pointers and the engine. Which local it is may change
// at each jump target (the one its block uses most): a branch reads the
// target's local before it jumps, a fall-through or a computed jump reads it
// at the target.
static int32_t hotOff; // its offset, -1 none
static bool hotValid;

// ---- range points
// Where EBP takes a new value with nothing cached (a jump target's read of
// the hot local, a store to it), the unmasked version may test EBP once
// against the range its following addresses EBP * scale + v need to stay
// inside the segment and aligned, and leave for the masked version at the
// same place when it fails. Until EBP is next written (or may have been:
// a store that meets the hot local leaves for the masked version too) those
// addresses are used without the mask. The recording pass notes at each
// point what the addresses need; the later passes test that and use an
// address unmasked only when the tested range implies it.
static bool hotRange;          // EBP lies in [rangeLo, rangeHi] and rangeAlign of it is clear
static uint32_t rangeLo, rangeHi, rangeAlign;
static int32_t recordPoint;    // recording pass: the point addresses are noted for, -1 none
// A loop's head may test more at once: that EBP stays at or below the bound
// its back edges compare it with, and that the stores it lists (through
// EBP * scale + v, for EBP anywhere in the tested range) cannot meet the
// hot local. Those stores then skip their own test, and a back edge that
// keeps EBP inside the tested range (EBP + k stored, then compared) jumps
// past the head's test. meetValid: the head `meetKey` tested them for EBP
// in [meetLo, meetHi] with ESI and the hot local as they are now.
#define VM_MEET_USES 4 // stores (and loads) one loop head tests
static bool meetValid;
static int32_t meetKey;
static uint32_t meetLo, meetHi;
// A counted loop's store of its counter (the hot local, i = i + k) may wait
// until the loop exits: the back edge jumps past the head's read of memory,
// and the loop's body from the head's tests on touches the segment only
// where the tests or its frame offsets keep it off the counter's bytes, has
// no branch, call, or anything that may stop it or leave for the masked
// version. deferClean: the body compiled since the head `meetKey` is such a
// body; deferPending: the counter's store waits, to be made at the exit.
static bool deferClean, deferPending;

static void EmitModRM(int mod, int reg, int rm) { Emit1((mod << 6) | (reg << 3) | rm); }

// opcode reg, [base + disp32] (base is never ESP)
static void EmitRegBase(int opcode, int reg, int base, int32_t disp) {
  if (opcode > 0xffff) Emit1(opcode >> 16);
  if (opcode > 0xff) Emit1((opcode >> 8) & 0xff);
  Emit1(opcode & 0xff);
  EmitModRM(2, reg, base);
  Emit4(disp);
}

// opcode reg, [disp32]
static void EmitRegAbs(int opcode, int reg, int32_t addr) {
  if (opcode > 0xffff) Emit1(opcode >> 16);
  if (opcode > 0xff) Emit1((opcode >> 8) & 0xff);
  Emit1(opcode & 0xff);
  EmitModRM(0, reg, 5);
  Emit4(addr);
}

static void EmitRegReg(int opcode, int reg, int rm) {
  if (opcode > 0xffff) Emit1(opcode >> 16);
  if (opcode > 0xff) Emit1((opcode >> 8) & 0xff);
  Emit1(opcode & 0xff);
  EmitModRM(3, reg, rm);
}

// The same at a slot, with a prefix byte (0xf3, 0x66) when asked.
static void EmitSlotP(int prefix, int opcode, int reg, int disp) {
  if (prefix) Emit1(prefix);
  EmitSlot(opcode, reg, disp);
}

static void EmitAluImm(int ext, int reg, int32_t v) { // ext: 0 add, 1 or, 4 and, 5 sub, 6 xor
  if (v >= -128 && v < 128) {
    EmitRegReg(0x83, ext, reg);
    Emit1(v & 0xff);
  } else {
    EmitRegReg(0x81, ext, reg);
    Emit4(v);
  }
}

static void MovRegImm(int reg, int32_t v) {
  if (v == 0) {
    EmitRegReg(0x31, reg, reg); // xor reg, reg
  } else {
    Emit1(0xb8 | reg);
    Emit4(v);
  }
}

// The address of constant v in the pool (0 before the mapping exists).
static int32_t PoolAddress(int32_t v) {
  vmCompiler_t *c = compiler;
  int32_t k = 0;
  while (k < c->poolCount && c->pool[k] != v) k++;
  if (k == c->poolCount) {
    // at most one constant per instruction: the pool has room for them all
    if (c->poolCount > c->instructionCount) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
    c->pool[c->poolCount++] = v;
  }
  return c->mapping ? (int32_t)((uintptr_t)c->mapping + c->ofsPool + 4 * k) : 0;
}

static int ItemsInt(void) {
  int m = 0;
  for (int k = 0; k < vdepth; k++)
    if (vstack[k].kind == V_REG || vstack[k].kind == V_LOADED) m |= 1 << vstack[k].reg;
  return m;
}

static int ItemsXmm(void) {
  int m = 0;
  for (int k = 0; k < vdepth; k++)
    if (vstack[k].kind == V_XMM) m |= 1 << vstack[k].reg;
  return m;
}

// opcode reg, [EBP * scale + disp]
static void EmitRegHot(int opcode, int reg, int scale, int32_t disp) {
  if (scale == 1) {
    EmitRegBase(opcode, reg, R_EBP, disp);
    return;
  }
  if (opcode > 0xffff) Emit1(opcode >> 16);
  if (opcode > 0xff) Emit1((opcode >> 8) & 0xff);
  Emit1(opcode & 0xff);
  EmitModRM(0, reg, 4);
  EmitModRM(__builtin_ctz(scale), R_EBP, 5); // SIB: index EBP, no base
  Emit4(disp);
}

// opcode reg, [the dword a load item reads]
static void EmitItemMem(int prefix, int opcode, int reg, const vitem_t *it) {
  int32_t base = (int32_t)(uintptr_t)compiler->vm->dataBase;
  if (prefix) Emit1(prefix);
  if (it->kind == V_LOADED) EmitRegBase(opcode, reg, it->reg, base);
  else if (it->kind == V_LOADL) EmitRegBase(opcode, reg, 6, base + it->v);
  else if (it->kind == V_LOADH) EmitRegHot(opcode, reg, it->reg, (int32_t)((uint32_t)base + (uint32_t)it->v));
  else EmitRegAbs(opcode, reg, it->v);
}

static bool IsLoad(const vitem_t *it) {
  return it->kind == V_LOADED || it->kind == V_LOADC || it->kind == V_LOADL || it->kind == V_LOADH;
}

// r = EBP * scale + disp
static void EmitLeaHot(int r, int scale, int32_t disp) {
  if (scale == 1 && disp == 0) {
    if (r != R_EBP) EmitRegReg(0x89, R_EBP, r);
  } else {
    EmitRegHot(0x8d, r, scale, disp);
  }
}

// Writes item k of the cache to slot BL + 1 + k (BL not changed).
static void WriteItem(int k) {
  vitem_t *it = &vstack[k];
  int disp = 4 * (k + 1);
  switch (it->kind) {
  case V_CONST:
    EmitSlot(0xc7, 0, disp);
    Emit4(it->v);
    break;
  case V_LOCAL: {
    int freeInt = maskInt & ~ItemsInt() & ~busyInt;
    if (freeInt) {
      int r = __builtin_ctz(freeInt);
      EmitRegBase(0x8d, r, 6, it->v); // lea r, [esi + v]
      EmitSlot(0x89, r, disp);
    } else {
      EmitSlot(0x89, 6, disp); // mov [slot], esi; add dword [slot], v
      EmitSlot(0x81, 0, disp);
      Emit4(it->v);
    }
    break;
  }
  case V_REG:
    EmitSlot(0x89, it->reg, disp);
    break;
  case V_XMM:
    EmitSlotP(0xf3, 0x0f11, it->reg, disp);
    break;
  case V_LOADED:
    EmitRegBase(0x8b, it->reg, it->reg, (int32_t)(uintptr_t)compiler->vm->dataBase);
    EmitSlot(0x89, it->reg, disp);
    break;
  case V_LOADC:
  case V_LOADL:
  case V_LOADH:
    EmitItemMem(0xf3, 0x0f10, XMM_SCRATCH, it);
    EmitSlotP(0xf3, 0x0f11, XMM_SCRATCH, disp);
    break;
  case V_HOT: {
    int freeInt = maskInt & ~ItemsInt() & ~busyInt;
    if (it->reg == 1 && it->v == 0) {
      EmitSlot(0x89, R_EBP, disp);
    } else if (freeInt) {
      int r = __builtin_ctz(freeInt);
      EmitLeaHot(r, it->reg, it->v);
      EmitSlot(0x89, r, disp);
    } else {
      EmitSlot(0x89, R_EBP, disp); // mov [slot], ebp; shl dword [slot], k; add dword [slot], v
      if (it->reg > 1) {
        EmitSlot(0xc1, 4, disp);
        Emit1(__builtin_ctz(it->reg));
      }
      if (it->v) {
        EmitSlot(0x81, 0, disp);
        Emit4(it->v);
      }
    }
    break;
  }
  }
}

static void AddBl(int n) {
  if (n) EmitBytes({0x80, 0xc3, n & 0xff});
}

// Writes the whole cache back: the in-memory stack is then complete.
static void FlushAll(void) {
  if (!vdepth) return;
  for (int k = 0; k < vdepth; k++) WriteItem(k);
  AddBl(vdepth);
  vdepth = 0;
}

static void SpillBottom(void) {
  WriteItem(0);
  AddBl(1);
  for (int k = 1; k < vdepth; k++) vstack[k - 1] = vstack[k];
  vdepth--;
}

static int AllocInt(void) {
  for (;;) {
    int freeInt = maskInt & ~ItemsInt() & ~busyInt;
    if (freeInt) {
      // EAX, ECX, EDX before EBP: they have byte forms
      int r = __builtin_ctz(freeInt);
      busyInt |= 1 << r;
      return r;
    }
    if (!vdepth) CompileError("VM_CompileX86: out of registers at offset %d", compiler->pc, 0);
    SpillBottom();
  }
}

static int AllocXmm(void) {
  for (;;) {
    int freeX = 0x7f & ~ItemsXmm() & ~busyXmm;
    if (freeX) {
      int r = __builtin_ctz(freeX);
      busyXmm |= 1 << r;
      return r;
    }
    if (!vdepth) CompileError("VM_CompileX86: out of registers at offset %d", compiler->pc, 0);
    SpillBottom();
  }
}

static void ReleaseInt(int r) { busyInt &= ~(1 << r); }
static void ReleaseXmm(int r) { busyXmm &= ~(1 << r); }

static void PushItem(int kind, int32_t v, int reg) {
  if (vdepth == VM_CACHE_ITEMS) SpillBottom();
  vstack[vdepth].kind = kind;
  vstack[vdepth].v = v;
  vstack[vdepth].reg = reg;
  vdepth++;
  if (kind == V_REG || kind == V_LOADED) ReleaseInt(reg);
  if (kind == V_XMM) ReleaseXmm(reg);
}

static void PushConst(int32_t v) { PushItem(V_CONST, v, 0); }

// Makes every load not yet made: a store may follow.
static void MakeLoads(void) {
  int32_t base = (int32_t)(uintptr_t)compiler->vm->dataBase;
  for (int k = 0; k < vdepth; k++) {
    vitem_t *it = &vstack[k];
    if (it->kind == V_LOADED) {
      EmitRegBase(0x8b, it->reg, it->reg, base);
      it->kind = V_REG;
    } else if (it->kind == V_LOADC || it->kind == V_LOADL || it->kind == V_LOADH) {
      int freeInt = maskInt & ~ItemsInt() & ~busyInt;
      int freeX = 0x7f & ~ItemsXmm() & ~busyXmm;
      if (freeInt) {
        int r = __builtin_ctz(freeInt);
        EmitItemMem(0, 0x8b, r, it);
        it->kind = V_REG;
        it->reg = r;
      } else if (freeX) {
        int r = __builtin_ctz(freeX);
        EmitItemMem(0xf3, 0x0f10, r, it);
        it->kind = V_XMM;
        it->reg = r;
      } else {
        FlushAll(); // every register taken: the whole cache goes to memory
        return;
      }
    }
  }
}

// Pops the top into an integer register the caller then holds.
static int PopInt(void) {
  int32_t base = (int32_t)(uintptr_t)compiler->vm->dataBase;
  if (!vdepth) {
    int r = AllocInt();
    EmitSlot(0x8b, r, 0);
    EmitBytes({0x80, 0xeb, 0x01});
    return r;
  }
  vitem_t it = vstack[vdepth - 1];
  vdepth--;
  int r;
  switch (it.kind) {
  case V_REG:
    busyInt |= 1 << it.reg;
    return it.reg;
  case V_LOADED:
    busyInt |= 1 << it.reg;
    EmitRegBase(0x8b, it.reg, it.reg, base);
    return it.reg;
  case V_CONST:
    r = AllocInt();
    MovRegImm(r, it.v);
    return r;
  case V_LOCAL:
    r = AllocInt();
    EmitRegBase(0x8d, r, 6, it.v);
    return r;
  case V_LOADC:
  case V_LOADL:
  case V_LOADH:
    r = AllocInt();
    EmitItemMem(0, 0x8b, r, &it);
    return r;
  case V_HOT:
    r = AllocInt();
    EmitLeaHot(r, it.reg, it.v);
    return r;
  default: { // V_XMM
    busyXmm |= 1 << it.reg;
    r = AllocInt();
    Emit1(0x66);
    EmitRegReg(0x0f7e, it.reg, r); // movd r, xmm
    ReleaseXmm(it.reg);
    return r;
  }
  }
}

// Pops the top into an xmm register the caller then holds.
static int PopXmm(void) {
  int32_t base = (int32_t)(uintptr_t)compiler->vm->dataBase;
  if (!vdepth) {
    int x = AllocXmm();
    EmitSlotP(0xf3, 0x0f10, x, 0);
    EmitBytes({0x80, 0xeb, 0x01});
    return x;
  }
  vitem_t it = vstack[vdepth - 1];
  vdepth--;
  int x;
  switch (it.kind) {
  case V_XMM:
    busyXmm |= 1 << it.reg;
    return it.reg;
  case V_LOADED:
    busyInt |= 1 << it.reg;
    x = AllocXmm();
    Emit1(0xf3);
    EmitRegBase(0x0f10, x, it.reg, base);
    ReleaseInt(it.reg);
    return x;
  case V_LOADC:
  case V_LOADL:
  case V_LOADH:
    x = AllocXmm();
    EmitItemMem(0xf3, 0x0f10, x, &it);
    return x;
  case V_REG:
    busyInt |= 1 << it.reg;
    x = AllocXmm();
    Emit1(0x66);
    EmitRegReg(0x0f6e, x, it.reg); // movd xmm, r
    ReleaseInt(it.reg);
    return x;
  case V_CONST:
    x = AllocXmm();
    Emit1(0xf3);
    EmitRegAbs(0x0f10, x, PoolAddress(it.v)); // movss x, [constant]
    return x;
  case V_HOT:
    if (it.reg == 1 && it.v == 0) {
      x = AllocXmm();
      Emit1(0x66);
      EmitRegReg(0x0f6e, x, R_EBP); // movd x, ebp
      return x;
    }
    [[fallthrough]];
  default: { // V_LOCAL, V_HOT: through an integer register
    vdepth++;
    int r = PopInt();
    x = AllocXmm();
    Emit1(0x66);
    EmitRegReg(0x0f6e, x, r);
    ReleaseInt(r);
    return x;
  }
  }
}

static vitem_t *Top(int k) { return vdepth > k ? &vstack[vdepth - 1 - k] : nullptr; }

// Pops the top into a register the caller only reads: the hot local's own
// when the top is its plain value (EBP is then not held: nothing may write
// it before the read), else as PopInt.
static int PopIntRead(void) {
  vitem_t *t = Top(0);
  if (t && t->kind == V_HOT && t->reg == 1 && t->v == 0) {
    vdepth--;
    return R_EBP;
  }
  return PopInt();
}

// Before EBP is written: every item still made from it gets a register of
// its own (or, with none free, the cache goes to memory).
static void MaterializeHot(void) {
  for (int k = 0; k < vdepth; k++) {
    vitem_t *it = &vstack[k];
    if (it->kind != V_HOT && it->kind != V_LOADH) continue;
    int freeInt = maskInt & ~ItemsInt() & ~busyInt;
    if (!freeInt) {
      FlushAll();
      return;
    }
    int r = __builtin_ctz(freeInt);
    if (it->kind == V_HOT) EmitLeaHot(r, it->reg, it->v);
    else EmitItemMem(0, 0x8b, r, it);
    it->kind = V_REG;
    it->reg = r;
  }
}

// Whether the top is a dword not read yet that an instruction may take as
// its memory operand.
static bool TopIsMemory(void) {
  vitem_t *t = Top(0);
  return t && IsLoad(t);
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

static const int kJcc[] = {0x84, 0x85, 0x8c, 0x8e, 0x8f, 0x8d, 0x82, 0x86, 0x87, 0x83}; // OP_EQ .. OP_GEU
// OP_EQF .. OP_GEF after ucomiss second, top: unordered sets ZF, PF and CF,
// so EQF, LTF and LEF hold and NEF, GTF and GEF do not, as with the x87
// status-word tests.
static const int kJccF[] = {0x84, 0x85, 0x82, 0x86, 0x87, 0x83};

static void EmitBranch(int jcc, int32_t target) {
  EmitBytes({0x0f, jcc});
  EmitRelToInstruction(target);
}

// The constant the previous instruction pushed, when it did so and the two
// may be taken together under the Part's rules for constant combinations
// (a jump-target table, and this instruction not a target).
static brboolean FusedConst(int32_t *v) {
  vmCompiler_t *c = compiler;
  vitem_t *t = Top(0);
  if (!c->hasTable || c->jumpTarget || c->lastOp[0] != OP_CONST || !t || t->kind != V_CONST) return brfalse;
  *v = t->v;
  return brtrue;
}

// The masked address of a load or store of `size` bytes: either an absolute
// address (*abs, answer -1) or a register holding the masked offset.
// A local of `size` bytes at programStack + off the unmasked version may
// address directly: its procedure's check keeps it inside the segment and
// aligned as the mask would leave it.
static bool UnmaskedLocal(int32_t off, int size) {
  vmCompiler_t *c = compiler;
  if (c->mode != MODE_UNMASKED || off < 0 || off > c->rangeMaxOff[c->rangeStart]) return false;
  return size == 4 ? (off & 3) == 0 : size == 2 ? (off & 1) == 0 : true;
}

// What EBP must satisfy for EBP * scale + v to address `size` bytes inside
// the segment and aligned as the mask would leave them, without the mask:
// lo <= EBP <= hi (unsigned) and EBP & align clear. False when no EBP does.
static bool HotNeeds(int scale, int32_t v, int size, uint32_t *lo, uint32_t *hi, uint32_t *align) {
  const int64_t room = (int64_t)(uint32_t)compiler->vm->dataMask + 1 - size; // highest offset
  if (v % size) return false;
  int64_t l = v < 0 ? (-(int64_t)v + scale - 1) / scale : 0;
  int64_t h = room - v < 0 ? -1 : (room - v) / scale;
  if (l > h) return false;
  *lo = (uint32_t)l;
  *hi = (uint32_t)h;
  *align = scale < size ? (uint32_t)(size / scale - 1) : 0;
  return true;
}

// Whether the address EBP * scale + v of `size` bytes may go unmasked: the
// range tested at the current point implies what it needs. The recording
// pass notes the need at the point instead (and answers no), and a store's
// shape at a loop head.
static bool HotAddressUnmasked(int scale, int32_t v, int size, bool store) {
  vmCompiler_t *c = compiler;
  uint32_t lo, hi, align;
  if (c->mode != MODE_UNMASKED || !HotNeeds(scale, v, size, &lo, &hi, &align)) return false;
  if (c->pass == VM_PASS_RECORD) {
    if (recordPoint < 0) return false;
    int32_t p = recordPoint;
    const byte shape = (byte)(scale | size << 4);
    if (!(p & 1) && (store || size == 4)) {
      int32_t *vs = store ? c->meetV : c->loadV;
      byte *shapes = store ? c->meetShape : c->loadShape, *count = store ? c->meetCount : c->loadCount;
      int k = 0, n = count[p];
      while (k < n && !(vs[p * VM_MEET_USES + k] == v && shapes[p * VM_MEET_USES + k] == shape)) k++;
      if (k == n && n < VM_MEET_USES) {
        vs[p * VM_MEET_USES + n] = v;
        shapes[p * VM_MEET_USES + n] = shape;
        count[p]++;
      }
    }
    if (!c->pointUsed[p]) {
      c->pointUsed[p] = 1;
      c->pointLo[p] = (int32_t)lo;
      c->pointHi[p] = (int32_t)hi;
      c->pointAlign[p] = (byte)align;
    } else {
      if (lo > (uint32_t)c->pointLo[p]) c->pointLo[p] = (int32_t)lo;
      if (hi < (uint32_t)c->pointHi[p]) c->pointHi[p] = (int32_t)hi;
      c->pointAlign[p] |= (byte)align;
    }
    return false;
  }
  return hotRange && rangeLo >= lo && rangeHi <= hi && (align & ~rangeAlign) == 0;
}

static int popScale; // PopAddress answered -3: the scale of EBP in the address

// The address of a load or store of `size` bytes (mask m): an absolute
// address (*abs, answer -1), a local addressed from ESI (*abs the offset,
// answer -2), EBP * popScale + *abs inside a tested range (answer -3), or a
// register holding the masked offset.
static int PopAddress(uint32_t m, int32_t *abs, int size, bool store = false) {
  int32_t base = (int32_t)(uintptr_t)compiler->vm->dataBase;
  vitem_t *t = Top(0);
  if (t && t->kind == V_HOT && HotAddressUnmasked(t->reg, t->v, size, store)) {
    *abs = t->v;
    popScale = t->reg;
    vdepth--;
    return -3;
  }
  if (t && t->kind == V_LOCAL && UnmaskedLocal(t->v, size)) {
    *abs = t->v;
    vdepth--;
    return -2;
  }
  if (t && t->kind == V_CONST) {
    *abs = (int32_t)((uint32_t)base + ((uint32_t)t->v & m));
    vdepth--;
    return -1;
  }
  int r;
  if (t && t->kind == V_LOCAL) {
    vdepth--;
    r = AllocInt();
    EmitRegBase(0x8d, r, 6, t->v);
  } else {
    r = PopInt();
  }
  EmitAluImm(4, r, (int32_t)m);
  return r;
}

// opcode reg, [address]
static void EmitAtAddress(int prefix, int opcode, int reg, int areg, int32_t abs) {
  if (prefix) Emit1(prefix);
  if (areg == -2) EmitRegBase(opcode, reg, 6, (int32_t)(uintptr_t)compiler->vm->dataBase + abs);
  else if (areg == -3) EmitRegHot(opcode, reg, popScale, (int32_t)((uint32_t)(uintptr_t)compiler->vm->dataBase + (uint32_t)abs));
  else if (areg < 0) EmitRegAbs(opcode, reg, abs);
  else EmitRegBase(opcode, reg, areg, (int32_t)(uintptr_t)compiler->vm->dataBase);
}

// Reads the hot local again when its copy is stale.
static void EmitDeferredStore(void);

static void EnsureHot(void) {
  if (hotOff < 0 || hotValid) return;
  EmitDeferredStore();
  MaterializeHot();
  EmitRegBase(0x8b, R_EBP, 6, (int32_t)(uintptr_t)compiler->vm->dataBase + hotOff);
  hotValid = true;
  hotRange = meetValid = false;
  recordPoint = -1;
}

// Whether the code may leave here for the masked version's instruction
// `at`: nothing cached on either side, so both see the same memory.
static bool CanLeaveAt(int32_t at) {
  vmCompiler_t *c = compiler;
  // (the masked version's offsets of the previous pass: passes 1 to 3 agree on where its cache is empty)
  return !inlining && c->mode == MODE_UNMASKED && c->pass >= VM_PASS_RECORD && vdepth == 0 && at > c->rangeStart &&
         at < c->rangeEnd && c->ipM[at] != c->ofsViolation;
}

// A range point: EBP has just taken a new value with nothing cached. In
// the recording pass, starts noting what the following addresses need;
// later, tests EBP against that (when anything was noted) and leaves for
// the masked version at `at` when EBP is outside. `key`: two per
// instruction, a jump target's (2i) and a store's (2i + 1). A jump target
// also takes its back edges' bound and tests its loop's stores (see meetValid).
static void BeginRangePoint(int32_t key, int32_t at) {
  vmCompiler_t *c = compiler;
  const bool head = !(key & 1);
  hotRange = meetValid = false;
  recordPoint = -1;
  if (head) c->ipC[at] = -1;
  if (hotOff < 0 || !hotValid || busyInt || !CanLeaveAt(at)) return;
  if (c->pass == VM_PASS_RECORD) {
    c->pointUsed[key] = c->pointBounded[key] = c->meetCount[key] = c->loadCount[key] = 0;
    recordPoint = key;
    return;
  }
  if (!c->pointUsed[key]) return;
  uint32_t lo = (uint32_t)c->pointLo[key], hi = (uint32_t)c->pointHi[key], align = c->pointAlign[key];
  if (head && c->pointBounded[key] && (uint32_t)c->pointBound[key] < hi) hi = (uint32_t)c->pointBound[key];
  if (lo > hi) return;
  const int32_t leave = c->ipM[at];
  if (align) {
    EmitBytes({0xf7, 0xc5}); // test ebp, align; jnz the masked version
    Emit4((int32_t)align);
    EmitBytes({0x0f, 0x85});
    EmitRel32To(leave);
  }
  if (lo == 0) {
    EmitBytes({0x81, 0xfd}); // cmp ebp, hi
    Emit4((int32_t)hi);
  } else {
    EmitRegBase(0x8d, R_EAX, R_EBP, -(int32_t)lo); // lea eax, [ebp - lo]; cmp eax, hi - lo
    EmitRegReg(0x81, 7, R_EAX);
    Emit4((int32_t)(hi - lo));
  }
  EmitBytes({0x0f, 0x87}); // ja the masked version
  EmitRel32To(leave);
  hotRange = true;
  rangeLo = lo;
  rangeHi = hi;
  rangeAlign = align;
  if (!head) return;
  // The loop's stores at v + scale * EBP, EBP in [lo, hi], cover the bytes
  // [v + scale * lo, v + scale * hi + size); the hot local's four bytes at
  // ESI + off meet them when ESI + off + 3 - (v + scale * lo) (unsigned)
  // is at most scale * (hi - lo) + size + 2: then leave. Only a loop its
  // back edges bound tests them: without the bound the stores' bytes would
  // cover most of the segment, the frame included, and the loop would
  // always leave; its stores test each time instead.
  // Its loads, likewise: then no load of the loop reads the hot local's bytes.
  if (!c->pointBounded[key]) c->meetCount[key] = c->loadCount[key] = 0; // (the same in both later passes)
  const int n = c->meetCount[key] + c->loadCount[key];
  for (int k = 0; k < n; k++) {
    const bool isLoad = k >= c->meetCount[key];
    const int at = key * VM_MEET_USES + (isLoad ? k - c->meetCount[key] : k);
    const byte shape = isLoad ? c->loadShape[at] : c->meetShape[at];
    const int scale = shape & 15, size = shape >> 4;
    const int64_t first = (int64_t)(isLoad ? c->loadV[at] : c->meetV[at]) + (int64_t)scale * lo;
    const int64_t span = (int64_t)scale * (hi - lo) + size + 2;
    EmitRegBase(0x8d, R_EAX, 6, (int32_t)((int64_t)hotOff + 3 - first)); // lea eax, [esi + off + 3 - first]
    EmitRegReg(0x81, 7, R_EAX);                                           // cmp eax, span
    Emit4((int32_t)span);
    EmitBytes({0x0f, 0x86}); // jbe the masked version
    EmitRel32To(leave);
  }
  meetValid = true;
  meetKey = key;
  meetLo = lo;
  meetHi = hi;
  deferClean = true;
  // The loop's back edges enter here: on a line of its own, a short body
  // runs from one line (nearly twice as fast as across two).
  if (c->pos & (VM_CODE_ALIGN - 1)) {
    const int32_t line = (c->pos + 2 + VM_CODE_ALIGN - 1) & ~(VM_CODE_ALIGN - 1);
    EmitBytes({0xeb, line - (c->pos + 2)}); // jmp over the padding
    while (c->pos < line) Emit1(0xcc);
  }
  c->ipC[at] = c->pos;
  c->checkLo[at] = (int32_t)lo;
  c->checkHi[at] = (int32_t)hi;
  c->checkAlign[at] = (byte)align;
}

// Whether the head's test ruled out that this store (or load) through
// EBP * scale + v, in the current range, meets the hot local.
static bool MeetRuledOut(int scale, int32_t v, int size, bool load = false) {
  vmCompiler_t *c = compiler;
  if (!meetValid || !hotRange || rangeLo < meetLo || rangeHi > meetHi) return false;
  const byte shape = (byte)(scale | size << 4);
  const int32_t *vs = load ? c->loadV : c->meetV;
  const byte *shapes = load ? c->loadShape : c->meetShape;
  for (int k = 0; k < (load ? c->loadCount : c->meetCount)[meetKey]; k++)
    if (vs[meetKey * VM_MEET_USES + k] == v && shapes[meetKey * VM_MEET_USES + k] == shape) return true;
  return false;
}

// After the hot local was stored as EBP + k (EBP in the range): the range
// moves by k when it stays in [0, 0x7fffffff], else the point is a new one.
static void ShiftRange(int32_t key, int32_t at, bool had, uint32_t lo, uint32_t hi, uint32_t align, int32_t k) {
  vmCompiler_t *c = compiler;
  const int64_t nlo = (int64_t)lo + k, nhi = (int64_t)hi + k;
  if (c->pass <= VM_PASS_RECORD || !had || nlo < 0 || nhi > 0x7fffffff || !hotValid) {
    BeginRangePoint(key, at);
    return;
  }
  const uint32_t nalign = (uint32_t)k & align ? 0 : align;
  if (c->pointUsed[key] && ((uint32_t)nlo < (uint32_t)c->pointLo[key] || (uint32_t)nhi > (uint32_t)c->pointHi[key] ||
                            (c->pointAlign[key] & ~nalign))) {
    BeginRangePoint(key, at); // the moved range does not give what follows: test anew
    return;
  }
  hotRange = true; // (meetValid as it was: the head's test holds for its range)
  rangeLo = (uint32_t)nlo;
  rangeHi = (uint32_t)nhi;
  rangeAlign = nalign;
}

// The counter's store that waited (see deferPending): EBP holds its value.
static void EmitDeferredStore(void) {
  if (!deferPending) return;
  deferPending = false;
  EmitRegBase(0x89, R_EBP, 6, (int32_t)(uintptr_t)compiler->vm->dataBase + hotOff);
}

// Whether the store of the hot local just compiled (EBP its new value) may
// wait: the body since the head is clean, nothing is cached, and the next
// instructions are its back edge "hot < k" (or <=) to that head, with no
// jump target among them, so the exit is the branch's fall-through.
static bool CanDeferStore(void) {
  vmCompiler_t *c = compiler;
  if (c->pass <= VM_PASS_RECORD || c->mode != MODE_UNMASKED || c->budget || !c->hasTable || !deferClean ||
      !meetValid || !hotValid || vdepth || c->instr + 4 >= c->rangeEnd || c->pc + 16 > c->codeLength)
    return false;
  for (int32_t k = 1; k <= 4; k++)
    if (c->marks[c->instr + k]) return false;
  const byte *q = c->code + c->pc; // LOCAL hot; LOAD4; CONST k; compare to the head
  int32_t off, target;
  memcpy(&off, q + 1, 4);
  memcpy(&target, q + 12, 4);
  const int cmp = q[11];
  return q[0] == OP_LOCAL && off == hotOff && q[5] == OP_LOAD4 && q[6] == OP_CONST && target == meetKey / 2 &&
         (cmp == OP_LTI || cmp == OP_LEI || cmp == OP_LTU || cmp == OP_LEU);
}

// What a clean body may hold: operations on the operand stack and its
// values, and dword loads and stores (checked one by one as compiled).
static bool CleanBodyOp(int op) {
  switch (op) {
  case OP_LOCAL: case OP_CONST: case OP_LOAD4: case OP_STORE4: case OP_PUSH: case OP_POP:
  case OP_ADD: case OP_SUB: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_MULI: case OP_MULU:
  case OP_LSH: case OP_RSHI: case OP_RSHU: case OP_NEGI: case OP_BCOM: case OP_SEX8: case OP_SEX16:
  case OP_ADDF: case OP_SUBF: case OP_MULF: case OP_DIVF: case OP_NEGF: case OP_CVIF:
    return true;
  default:
    return false;
  }
}

// Before a branch to `target`: EBP then holds the local the target expects.
static void EnsureHotFor(int32_t target) {
  vmCompiler_t *c = compiler;
  if (inlining || c->mode != MODE_UNMASKED || target < c->rangeStart || target >= c->rangeEnd ||
      target == c->rangeStart)
    return;
  int32_t h = c->hotAt[target];
  if (h != hotOff) {
    EmitDeferredStore();
    hotValid = hotRange = meetValid = false;
    recordPoint = -1;
  }
  hotOff = h;
  EnsureHot();
}

// Whether the frame bytes [off, off + size) meet the hot local.
static bool MeetsHot(int32_t off, int size) {
  return hotOff >= 0 && (int64_t)off < (int64_t)hotOff + 4 && (int64_t)off + size > hotOff;
}

// After a store of `size` bytes through areg (its offset in the segment,
// or for a 4-byte store, with `biased`, that offset less the hot local's;
// the register is free afterwards): the copy is read again only when the
// store met the hot local, so a loop that stores through pointers keeps it.
// While a tested range holds, such a store leaves for the masked version
// instead where it can, and the range holds on past the store.
static void CheckHotAfterStore(int areg, int size, bool biased = false) {
  vmCompiler_t *c = compiler;
  if (hotOff < 0 || !hotValid) return;
  const bool canLeave = CanLeaveAt(c->instr + 1);
  const bool leave = hotRange && canLeave;
  if (!leave) MaterializeHot();
  if (biased) {
    EmitRegReg(0x39, 6, areg);                      // cmp areg, esi (both aligned, as below)
  } else if (size == 4) {
    // Both aligned (the frame check keeps ESI so): they meet only when equal.
    EmitRegReg(0x29, 6, areg);                      // sub areg, esi
    EmitAluImm(7, areg, hotOff);                    // cmp areg, off
  } else {
    EmitRegBase(0x8d, areg, areg, size - 1 - hotOff); // lea areg, [areg + size - 1 - off]
    EmitRegReg(0x29, 6, areg);                        // sub areg, esi
    EmitAluImm(7, areg, 3 + size);                    // cmp areg, 3 + size
  }
  if (leave) {
    EmitBytes({0x0f, size == 4 ? 0x84 : 0x82}); // je / jb the masked version
    EmitRel32To(c->ipM[c->instr + 1]);
    return;
  }
  EmitBytes({size == 4 ? 0x75 : 0x73, 0x06}); // jne / jae over the reload
  EmitRegBase(0x8b, R_EBP, 6, (int32_t)(uintptr_t)compiler->vm->dataBase + hotOff);
  hotRange = meetValid = false;
  // (the recording pass goes on noting where the later passes will leave)
  if (!(c->pass == VM_PASS_RECORD && canLeave)) recordPoint = -1;
}

// In the unmasked version, after OP_ENTER and after every call (a callee
// whose OP_LEAVE undoes a different size moves programStack): programStack
// must be aligned and leave room for the procedure's largest local, else
// the procedure goes on in its masked version.
static void EmitFrameCheck(void) {
  vmCompiler_t *c = compiler;
  if (c->mode != MODE_UNMASKED) return;
  int32_t next = c->instr + 1;
  int32_t fallback = inlining ? c->siteStub[inlineSite] : next < c->rangeEnd ? c->ipM[next] : RuntimeEntry(next);
  EmitBytes({0xf7, 0xc6});                  // test esi, 3
  Emit4(3);
  EmitBytes({0x0f, 0x85});                  // jnz the masked version
  EmitRel32To(fallback);
  EmitBytes({0x81, 0xfe});                  // cmp esi, limit
  Emit4(c->rangeLimit[c->rangeStart]);
  EmitBytes({0x0f, 0x87});                  // ja the masked version
  EmitRel32To(fallback);
}

// A loop's back edge "EBP < k" (or <=) to the head t: the bound it puts on
// EBP where it is taken (recorded for t's test), and where it may jump past
// t's test: when EBP, taken, stays inside the range t tested, as aligned,
// and t's stores and loads were ruled out since. Answers that place or -1.
static int32_t BackEdgeEntry(int op, int32_t t, int32_t k) {
  vmCompiler_t *c = compiler;
  if (c->mode != MODE_UNMASKED || t > c->instr || t <= c->rangeStart || c->hotAt[t] != hotOff || !hotValid) return -1;
  int64_t bound;
  switch (op) {
  case OP_LTI: bound = (int64_t)k - 1; break;
  case OP_LEI: bound = k; break;
  case OP_LTU: bound = (int64_t)(uint32_t)k - 1; break;
  case OP_LEU: bound = (uint32_t)k; break;
  default: return -1;
  }
  if (bound < 0) return -1;
  if (bound > 0x7fffffff) bound = 0x7fffffff;
  const int32_t key = 2 * t;
  if (c->pass == VM_PASS_RECORD) {
    if (!c->pointBounded[key] || bound > c->pointBound[key]) c->pointBound[key] = (int32_t)bound;
    c->pointBounded[key] = 1;
    return -1;
  }
  // (EBP in [0, 0x7fffffff]: the signed and the unsigned compare agree)
  if (c->pass < VM_PASS_RECORD || !hotRange || rangeHi > 0x7fffffff || c->ipC[t] < 0) return -1;
  const uint32_t hi = rangeHi < (uint32_t)bound ? rangeHi : (uint32_t)bound;
  if (rangeLo > hi || rangeLo < (uint32_t)c->checkLo[t] || hi > (uint32_t)c->checkHi[t] ||
      (c->checkAlign[t] & ~rangeAlign))
    return -1;
  if ((c->meetCount[key] || c->loadCount[key]) && !(meetValid && meetKey == key)) return -1;
  return c->ipC[t];
}

// OP_BLOCK_COPY of n bytes (a multiple of 4, in at most seven xmm loads)
// inline, with the operands in memory as the shared routine finds them: the
// same range rule (dest and src at most dataMask - n), every load before
// the first store (so overlapping blocks copy as memmove does), and the
// shared routine for anything else, which raises the error.
#define VM_INLINE_COPY_PARTS 7
static bool EmitInlineCopy(int32_t n) {
  vmCompiler_t *c = compiler;
  const uint32_t mask = (uint32_t)c->vm->dataMask;
  const int parts = n / 16 + (n % 16 >= 8) + (n % 8 >= 4);
  if (n <= 0 || n % 4 || parts > VM_INLINE_COPY_PARTS || (uint32_t)n > mask || busyXmm || busyInt || vdepth)
    return false;
  const int32_t base = (int32_t)(uintptr_t)c->vm->dataBase;
  int32_t outside[2];
  EmitSlot(0x8b, R_EAX, -4); // dest
  EmitSlot(0x8b, R_ECX, 0);  // src
  for (int k = 0; k < 2; k++) {
    EmitRegReg(0x81, 7, k ? R_ECX : R_EAX); // cmp r, mask - n; ja the shared routine
    Emit4((int32_t)(mask - (uint32_t)n));
    EmitBytes({0x0f, 0x87});
    outside[k] = c->pos;
    Emit4(0);
  }
  int width[VM_INLINE_COPY_PARTS], at[VM_INLINE_COPY_PARTS], count = 0;
  for (int32_t off = 0; off < n; count++) {
    width[count] = n - off >= 16 ? 16 : n - off >= 8 ? 8 : 4;
    at[count] = off;
    off += width[count];
  }
  auto opcode = [](int w, int store) { return (w == 16 ? 0x0f10 : w == 8 ? 0xf20f10 : 0xf30f10) + store; };
  for (int k = 0; k < count; k++) EmitRegBase(opcode(width[k], 0), k, R_ECX, base + at[k]); // movups/movsd/movss
  for (int k = 0; k < count; k++) EmitRegBase(opcode(width[k], 1), k, R_EAX, base + at[k]);
  Emit1(0xe9); // over the shared routine
  const int32_t over = c->pos;
  Emit4(0);
  for (int k = 0; k < 2; k++) {
    int32_t rel = c->pos - (outside[k] + 4);
    memcpy(c->buf + outside[k], &rel, 4);
  }
  Emit1(0xb8);
  Emit4(VM_BLOCK_COPY);
  Emit1(0xb9);
  Emit4(n);
  Emit1(0xe8);
  EmitRel32To(c->ofsSyscall);
  int32_t rel = c->pos - (over + 4);
  memcpy(c->buf + over, &rel, 4);
  EmitBytes({0x80, 0xeb, 0x02}); // sub bl, 2 (both ways)
  return true;
}

static void EmitDivision(int op) {
  vmCompiler_t *c = compiler;
  FlushAll();
  brboolean isSigned = op == OP_DIVI || op == OP_MODI ? brtrue : brfalse;
  EmitSlot(0x8b, R_ECX, 0);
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
  int r = op == OP_DIVI || op == OP_DIVU ? R_EAX : R_EDX;
  EmitBytes({0x80, 0xeb, 0x02});               // both leave memory: the result is cached
  busyInt |= 1 << r;
  PushItem(V_REG, 0, r);
}

// ---- direct calls compiled as copies of the callee
// A copy leaves out only the native call and return: the callee's OP_ENTER
// and OP_LEAVE move programStack as the call would, its frame check and
// every other check stay, and every way out leaves its result in EAX (the
// caller's cached top) with the rest of the operand stack in memory. Only
// balanced procedures are copied (their branches stay inside, they return
// with programStack as they found it, they call only balanced procedures),
// so the one place a copy may leave is its frame check: it then undoes
// OP_ENTER and makes the call after all. The copy pushes no return address,
// so it makes no test of the native stack's depth either.

static void CompileInstruction(int op);

// Whether the next instruction is an OP_LEAVE no jump enters.
static bool NextIsLeave(void) {
  vmCompiler_t *c = compiler;
  return c->hasTable && c->instr + 1 < c->rangeEnd && c->pc < c->codeLength && c->code[c->pc] == OP_LEAVE &&
         !c->marks[c->instr + 1];
}

static int32_t ProcedureEnd(int32_t start) {
  vmCompiler_t *c = compiler;
  int32_t end = start + 1;
  while (end < c->instructionCount && c->rangeOf[end] == start) end++;
  return end;
}

// Whether the direct call of t is compiled as a copy (passes 1 to 3 choose
// alike: the copies' lengths do not depend on the pass).
static bool CanInline(int32_t t) {
  vmCompiler_t *c = compiler;
  if (inlining >= VM_INLINE_DEPTH || !c->hasTable || t < 0 || t >= c->instructionCount || c->rangeOf[t] != t ||
      !c->balanced[t])
    return false;
  const int32_t n = ProcedureEnd(t) - t;
  if (n > VM_INLINE_MAX_INSTRUCTIONS || c->siteCount >= c->siteMax || c->siteIpUsed + n > c->siteMax) return false;
  // (every instruction of the copy may take the longest code one emits)
  return (int64_t)c->inlineUsed + (int64_t)n * VM_MAX_EMIT + VM_INLINE_SITE_ROOM <= c->inlineRoom;
}

// The copy of procedure t at a call site, compiled with no cached value
// and no register local (the caller reads its own again after, as after a
// call); the copy is unmasked when t has an unmasked version.
static void EmitInlineCall(int32_t t) {
  vmCompiler_t *c = compiler;
  const int32_t end = ProcedureEnd(t), site = c->siteCount++, base = c->siteIpUsed, at = c->pos;
  c->siteIpUsed += end - t;
  c->siteProc[site] = t;
  c->pendingSite[c->pendingCount++] = site;
  const int mode = c->mode, lastOp0 = c->lastOp[0], lastOp1 = c->lastOp[1], savedMask = maskInt;
  const int32_t rangeStart = c->rangeStart, rangeEnd = c->rangeEnd, pc = c->pc, instr = c->instr, savedHot = hotOff;
  const brboolean jumpTarget = c->jumpTarget;
  const bool savedClean = deferClean;
  const int32_t outerSite = inlineSite, outerBase = inlineBase;
  inlining++;
  keptReg = -1;
  inlineSite = site;
  inlineBase = base;
  c->mode = c->rangeLimit[t] >= 0 ? MODE_UNMASKED : MODE_MASKED;
  c->rangeStart = t;
  c->rangeEnd = end;
  c->pc = c->pcOf[t];
  c->lastOp[0] = c->lastOp[1] = -1;
  hotOff = -1;
  hotValid = hotRange = meetValid = false;
  recordPoint = -1;
  deferClean = false;
  maskInt = MASK_INT;
  for (c->instr = t; c->instr < end; c->instr++) {
    if (c->pos > c->cap - VM_MAX_EMIT) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
    c->jumpTarget = c->marks[c->instr] ? brtrue : brfalse;
    if (c->instr != keptLoad - 1 && c->instr != keptLoad) keptReg = -1;
    if (c->jumpTarget) FlushAll();
    c->siteIp[base + c->instr - t] = c->pos;
    if (c->pc >= c->codeLength) CompileError("VM_CompileX86: pc > header->codeLength", 0, 0);
    int op = c->code[c->pc++];
    if (op > OP_MAX || op == OP_IGNORE) CompileError("VM_CompileX86: bad opcode %i at offset %i", op, c->pc - 1);
    CompileInstruction(op);
    c->lastOp[1] = c->lastOp[0];
    c->lastOp[0] = op;
  }
  FlushAll();
  c->siteAfter[site] = c->pos;
  inlining--;
  keptReg = -1;
  inlineSite = outerSite;
  inlineBase = outerBase;
  c->mode = mode;
  c->rangeStart = rangeStart;
  c->rangeEnd = rangeEnd;
  c->pc = pc;
  c->instr = instr;
  c->jumpTarget = jumpTarget;
  c->lastOp[0] = lastOp0;
  c->lastOp[1] = lastOp1;
  hotOff = savedHot;
  maskInt = savedMask;
  deferClean = savedClean;
  c->inlineUsed += c->pos - at + VM_INLINE_SITE_ROOM;
}

// After a range: the fallback calls of its copies whose frame check may fail.
static void EmitInlineFallbacks(void) {
  vmCompiler_t *c = compiler;
  for (int32_t k = 0; k < c->pendingCount; k++) {
    const int32_t site = c->pendingSite[k], q = c->siteProc[site];
    if (c->rangeLimit[q] < 0) continue;
    int32_t frame;
    memcpy(&frame, c->code + c->pcOf[q] + 1, 4);
    c->siteStub[site] = c->pos;
    EmitBytes({0x81, 0xc6}); // add esi, frame: as before the copy's OP_ENTER
    Emit4(frame);
    EmitDepthCheck();
    Emit1(0xe8);
    EmitRel32To(RuntimeEntry(q));
    EmitSlot(0x8b, R_EAX, 0); // the result, where the copy leaves it
    EmitBytes({0x80, 0xeb, 0x01});
    Emit1(0xe9);
    EmitRel32To(c->siteAfter[site]);
  }
  c->pendingCount = 0;
}

static void CompileInstruction(int op) {
  vmCompiler_t *c = compiler;
  vm_t *vm = c->vm;
  uint32_t mask = (uint32_t)vm->dataMask;
  int32_t v = 0;

  switch (op) {
  case OP_UNDEF:
    break;
  case OP_BREAK:
    // Counted as the interpreter does; compiled code never stops the process.
    EmitBytes({0xff, 0x05});
    Emit4((int32_t)(uintptr_t)&vm->breakCount);
    break;
  case OP_ENTER:
    v = ReadOperand4();
    FlushAll();
    EmitBytes({0x81, 0xee});
    Emit4(v);
    EmitFrameCheck();
    hotValid = hotRange = meetValid = false;
    break;
  case OP_LEAVE:
    v = ReadOperand4();
    if (inlining) {
      // Every way out of a copy leaves the result in EAX, the rest in memory.
      int r = PopInt();
      FlushAll();
      if (r != R_EAX) EmitRegReg(0x89, r, R_EAX);
      ReleaseInt(r);
    } else {
      FlushAll();
    }
    EmitBytes({0x81, 0xc6});
    Emit4(v);
    if (!inlining) {
      Emit1(0xc3);
    } else if (c->instr + 1 < c->rangeEnd) { // (the copy's last instruction runs on into the caller)
      Emit1(0xe9);
      EmitRel32To(c->siteAfter[inlineSite]);
    }
    break;
  case OP_CALL: {
    int32_t t;
    if (FusedConst(&t)) {
      vdepth--;
      if (t >= 0) CheckTarget(t);
      FlushAll();
      if (t < 0) {
        Emit1(0xb8);
        Emit4(t);
        Emit1(0xe8);
        EmitRel32To(c->ofsSysEntry);
        hotValid = hotRange = meetValid = false;
      } else if (CanInline(t)) {
        EmitBudgetCheck();
        EmitInlineCall(t);
        hotValid = hotRange = meetValid = false;
        recordPoint = -1;
        busyInt |= 1 << R_EAX;
        PushItem(V_REG, 0, R_EAX); // the copy's result
      } else {
        EmitBudgetCheck();
        EmitDepthCheck();
        Emit1(0xe8);
        EmitRel32To(RuntimeEntry(t));
        if (!c->balanced[t]) EmitFrameCheck();
        hotValid = hotRange = meetValid = false;
      }
    } else {
      FlushAll();
      Emit1(0xe8);
      EmitRel32To(c->ofsCallProc);
      EmitFrameCheck();
      hotValid = hotRange = meetValid = false;
    }
    break;
  }
  case OP_PUSH:
    // The interpreter clears the new slot; so does the compiled code.
    PushConst(0);
    break;
  case OP_POP:
    if (vdepth) vdepth--;
    else EmitBytes({0x80, 0xeb, 0x01});
    break;
  case OP_CONST:
    v = ReadOperand4();
    if (c->instr + 1 < c->instructionCount && c->pc < c->codeLength && c->code[c->pc] == OP_JUMP) CheckTarget(v);
    PushConst(v);
    break;
  case OP_LOCAL:
    v = ReadOperand4();
    PushItem(V_LOCAL, v, 0);
    break;
  case OP_JUMP: {
    int32_t t;
    if (FusedConst(&t)) {
      vdepth--;
      CheckTarget(t);
      FlushAll();
      EnsureHotFor(t);
      if (t <= c->instr) EmitBudgetCheck();
      Emit1(0xe9);
      EmitRelToInstruction(t);
      break;
    }
    int r = PopInt();
    FlushAll();
    EmitRegReg(0x81, 7, r); // cmp r, instructionCount
    Emit4(c->instructionCount);
    EmitBytes({0x0f, 0x83});
    EmitRel32To(c->ofsViolation);
    EmitBudgetCheck();
    int32_t table = (int32_t)(uintptr_t)vm->instructionPointers;
    if (c->mode == MODE_UNMASKED) {
      // A target inside the procedure stays in this version (programStack
      // does not move); r - rangeStart indexes both tables from there.
      EmitAluImm(5, r, c->rangeStart);
      EmitRegReg(0x81, 7, r); // cmp r, the procedure's length
      Emit4(c->rangeEnd - c->rangeStart);
      EmitBytes({0x73, 0x07}); // jae over the next jump
      EmitBytes({0xff, 0x24, 0x85 | (r << 3)});
      Emit4(c->mapping ? (int32_t)((uintptr_t)c->mapping + c->ofsTableU + 4 * c->rangeStart) : 0);
      table += 4 * c->rangeStart;
    }
    EmitBytes({0xff, 0x24, 0x85 | (r << 3)}); // jmp [instructionPointers + r*4]
    Emit4(table);
    ReleaseInt(r);
    break;
  }
  case OP_EQ: case OP_NE: case OP_LTI: case OP_LEI: case OP_GTI: case OP_GEI:
  case OP_LTU: case OP_LEU: case OP_GTU: case OP_GEU: {
    int32_t t = CheckTarget(ReadOperand4());
    vitem_t *b = Top(0);
    // The hot local a branch reads for its target is loaded before the
    // compare, or, when an operand is EBP itself, between the compare and
    // the jump (a mov keeps the flags).
    bool late = false, hotConst = false;
    int32_t k = 0;
    int keep = -1;
    int32_t keepAt = 0;
    if (b && b->kind == V_CONST) {
      k = b->v;
      vdepth--;
      const vitem_t *ai = Top(0);
      const bool local = ai && ai->kind == V_LOADL;
      const int32_t off = local ? ai->v : 0;
      int a = PopIntRead();
      FlushAll();
      late = hotConst = a == R_EBP;
      if (!late) EnsureHotFor(t);
      if (t <= c->instr) EmitBudgetCheck();
      EmitAluImm(7, a, k); // cmp a, k
      ReleaseInt(a);
      if (local && a != R_EBP) {
        keep = a;
        keepAt = off;
      }
    } else if (TopIsMemory()) {
      vitem_t bm = *b;
      vdepth--;
      if (bm.kind == V_LOADED) busyInt |= 1 << bm.reg;
      int a = PopIntRead();
      FlushAll();
      late = a == R_EBP || bm.kind == V_LOADH; // (the load reads through EBP)
      if (!late) EnsureHotFor(t);
      if (t <= c->instr) EmitBudgetCheck();
      EmitItemMem(0, 0x3b, a, &bm); // cmp a, [b]
      ReleaseInt(a);
      if (bm.kind == V_LOADED) ReleaseInt(bm.reg);
    } else {
      int rb = PopIntRead();
      int a = PopIntRead();
      FlushAll();
      late = a == R_EBP || rb == R_EBP;
      if (!late) EnsureHotFor(t);
      if (t <= c->instr) EmitBudgetCheck();
      EmitRegReg(0x39, rb, a); // cmp a, rb
      ReleaseInt(a);
      ReleaseInt(rb);
    }
    const int32_t compared = hotConst ? hotOff : -1; // the local EBP held at the compare
    if (late) EnsureHotFor(t);
    const int32_t past = hotConst && compared == hotOff ? BackEdgeEntry(op, t, k) : -1;
    if (past < 0) EmitDeferredStore(); // (a mov keeps the flags)
    if (past >= 0) {
      EmitBytes({0x0f, kJcc[op - OP_EQ]});
      EmitRel32To(past);
    } else {
      EmitBranch(kJcc[op - OP_EQ], t);
    }
    EmitDeferredStore(); // the loop's exit
    if (keep >= 0) {
      // The local compared is still in its register where the branch falls through.
      keptReg = keep;
      keptOff = keepAt;
      keptLoad = c->instr + 2;
    }
    break;
  }
  case OP_EQF: case OP_NEF: case OP_LTF: case OP_LEF: case OP_GTF: case OP_GEF: {
    int32_t t = CheckTarget(ReadOperand4());
    int32_t k;
    if ((op == OP_EQF || op == OP_NEF) && FusedConst(&k) && k == 0) {
      // Compared as integers, so -0.0 equals 0.0 (and a NaN equals nothing).
      vdepth--;
      int a = PopIntRead();
      FlushAll();
      if (a != R_EBP) EnsureHotFor(t);
      if (t <= c->instr) EmitBudgetCheck();
      EmitRegReg(0xf7, 0, a); // test a, 7fffffff
      Emit4(0x7fffffff);
      ReleaseInt(a);
      if (a == R_EBP) EnsureHotFor(t);
      EmitBranch(op == OP_EQF ? 0x84 : 0x85, t);
      break;
    }
    int xb = PopXmm();
    int xa = PopXmm();
    FlushAll();
    EnsureHotFor(t);
    if (t <= c->instr) EmitBudgetCheck();
    EmitRegReg(0x0f2e, xa, xb); // ucomiss xa, xb
    ReleaseXmm(xa);
    ReleaseXmm(xb);
    EmitBranch(kJccF[op - OP_EQF], t);
    break;
  }
  case OP_LOAD1: case OP_LOAD2: case OP_LOAD4: {
    uint32_t m = op == OP_LOAD1 ? mask : op == OP_LOAD2 ? mask & ~1u : mask & ~3u;
    int32_t abs = 0;
    int areg = PopAddress(m, &abs, op == OP_LOAD1 ? 1 : op == OP_LOAD2 ? 2 : 4);
    if (op == OP_LOAD4) {
      // (a clean body reads the counter only from EBP)
      if (!(areg == -2 && (abs == hotOff || !MeetsHot(abs, 4))) && !(areg == -3 && MeetRuledOut(popScale, abs, 4, true)))
        deferClean = false;
      // Made when its value is used: as an integer or straight into an xmm register.
      if (areg == -2 && abs != hotOff && keptReg >= 0 && c->instr == keptLoad && abs == keptOff && !vdepth &&
          c->lastOp[0] == OP_LOCAL && c->hasTable && !c->marks[c->instr] && !c->marks[c->instr - 1]) {
        busyInt |= 1 << keptReg;
        PushItem(V_REG, 0, keptReg);
      } else if (areg == -2 && abs == hotOff) {
        EnsureHot();
        PushItem(V_HOT, 0, 1);
      } else if (areg == -2) PushItem(V_LOADL, abs, 0);
      else if (areg == -3) PushItem(V_LOADH, abs, popScale);
      else if (areg < 0) PushItem(V_LOADC, abs, 0);
      else PushItem(V_LOADED, 0, areg);
      break;
    }
    int r = areg >= 0 ? areg : AllocInt();
    EmitAtAddress(0, op == OP_LOAD1 ? 0x0fb6 : 0x0fb7, r, areg, abs);
    PushItem(V_REG, 0, r);
    break;
  }
  case OP_STORE1: case OP_STORE2: case OP_STORE4: {
    uint32_t m = op == OP_STORE1 ? mask : op == OP_STORE2 ? mask & ~1u : mask & ~3u;
    MakeLoads();
    vitem_t *vt = Top(0), *at = Top(1);
    int vr = -1, vx = -1;
    int32_t imm = 0;
    bool isImm = false;
    if (op == OP_STORE4 && vt && vt->kind == V_HOT && at && at->kind == V_LOCAL && at->v == hotOff &&
        UnmaskedLocal(at->v, 4)) {
      // the hot local made from itself (i = i + 1): computed in EBP, then stored
      vitem_t hv = *vt;
      vdepth -= 2;
      const bool had = hotRange && hv.reg == 1;
      const uint32_t lo = rangeLo, hi = rangeHi, align = rangeAlign;
      const bool defer = hv.reg == 1 && CanDeferStore();
      MaterializeHot();
      EmitLeaHot(R_EBP, hv.reg, hv.v);
      if (defer) deferPending = true; // made at the loop's exit
      else EmitRegBase(0x89, R_EBP, 6, (int32_t)(uintptr_t)vm->dataBase + hotOff);
      hotValid = true;
      ShiftRange(2 * c->instr + 1, c->instr + 1, had && hotRange, lo, hi, align, hv.v);
      break;
    }
    if (vt && vt->kind == V_CONST) {
      isImm = true;
      imm = vt->v;
      vdepth--;
    } else if (vt && vt->kind == V_XMM && op == OP_STORE4) {
      vx = PopXmm();
    } else {
      vr = PopIntRead();
      if (op == OP_STORE1 && vr == R_EBP) { // no byte form of EBP
        int r = AllocInt();
        EmitRegReg(0x89, vr, r);
        ReleaseInt(vr);
        vr = r;
      }
    }
    int32_t abs = 0;
    int size = op == OP_STORE1 ? 1 : op == OP_STORE2 ? 2 : 4;
    int areg = PopAddress(m, &abs, size, true);
    bool hotStore = areg == -2 && abs == hotOff && size == 4;
    if (!(areg == -3 && MeetRuledOut(popScale, abs, size)) && !(areg == -2 && !MeetsHot(abs, size))) deferClean = false;
    if (areg == -1 || (areg == -2 && !hotStore && MeetsHot(abs, size))) hotValid = hotRange = meetValid = false;
    if (hotStore) MaterializeHot();
    if (isImm) {
      if (op == OP_STORE1) {
        EmitAtAddress(0, 0xc6, 0, areg, abs);
        Emit1(imm & 0xff);
      } else if (op == OP_STORE2) {
        EmitAtAddress(0x66, 0xc7, 0, areg, abs);
        Emit1(imm & 0xff);
        Emit1((imm >> 8) & 0xff);
      } else {
        EmitAtAddress(0, 0xc7, 0, areg, abs);
        Emit4(imm);
        if (hotStore) MovRegImm(R_EBP, imm);
      }
    } else if (vx >= 0) {
      EmitAtAddress(0xf3, 0x0f11, vx, areg, abs);
      if (hotStore) {
        Emit1(0x66);
        EmitRegReg(0x0f7e, vx, R_EBP); // movd ebp, xmm
      }
      ReleaseXmm(vx);
    } else {
      EmitAtAddress(op == OP_STORE2 ? 0x66 : 0, op == OP_STORE1 ? 0x88 : 0x89, vr, areg, abs);
      if (hotStore && vr != R_EBP) EmitRegReg(0x89, vr, R_EBP);
      ReleaseInt(vr);
    }
    if (areg >= 0) {
      CheckHotAfterStore(areg, size);
      ReleaseInt(areg);
    } else if (areg == -3 && hotOff >= 0 && hotValid && !MeetRuledOut(popScale, abs, size)) {
      int r = AllocInt();
      if (size == 4) {
        EmitRegHot(0x8d, r, popScale, (int32_t)((uint32_t)abs - (uint32_t)hotOff)); // lea r, [ebp * scale + v - off]
        CheckHotAfterStore(r, size, true);
      } else {
        EmitRegHot(0x8d, r, popScale, abs); // lea r, [ebp * scale + v]: the offset stored at
        CheckHotAfterStore(r, size);
      }
      ReleaseInt(r);
    }
    if (hotStore) {
      hotValid = true;
      BeginRangePoint(2 * c->instr + 1, c->instr + 1);
    }
    break;
  }
  case OP_ARG: {
    v = ReadOperand(op);
    MakeLoads();
    vitem_t *vt = Top(0);
    int32_t base = (int32_t)(uintptr_t)vm->dataBase;
    if (!UnmaskedLocal(v, 4) || MeetsHot(v, 4)) hotValid = hotRange = meetValid = false;
    if (UnmaskedLocal(v, 4)) {
      if (vt && vt->kind == V_CONST) {
        EmitRegBase(0xc7, 0, 6, base + v);
        Emit4(vt->v);
        vdepth--;
      } else if (vt && vt->kind == V_XMM) {
        int x = PopXmm();
        Emit1(0xf3);
        EmitRegBase(0x0f11, x, 6, base + v);
        ReleaseXmm(x);
      } else {
        int r = PopIntRead();
        EmitRegBase(0x89, r, 6, base + v);
        ReleaseInt(r);
      }
      break;
    }
    if (vt && vt->kind == V_CONST) {
      int32_t imm = vt->v;
      vdepth--;
      int a = AllocInt();
      EmitRegBase(0x8d, a, 6, v);
      EmitAluImm(4, a, (int32_t)(mask & ~3u));
      EmitRegBase(0xc7, 0, a, base);
      Emit4(imm);
      ReleaseInt(a);
    } else if (vt && vt->kind == V_XMM) {
      int x = PopXmm();
      int a = AllocInt();
      EmitRegBase(0x8d, a, 6, v);
      EmitAluImm(4, a, (int32_t)(mask & ~3u));
      Emit1(0xf3);
      EmitRegBase(0x0f11, x, a, base);
      ReleaseInt(a);
      ReleaseXmm(x);
    } else {
      int r = PopIntRead();
      int a = AllocInt();
      EmitRegBase(0x8d, a, 6, v);
      EmitAluImm(4, a, (int32_t)(mask & ~3u));
      EmitRegBase(0x89, r, a, base);
      ReleaseInt(a);
      ReleaseInt(r);
    }
    break;
  }
  case OP_BLOCK_COPY:
    v = ReadOperand4();
    if (v < 0) CompileError("VM_CompileX86: negative block copy size at offset %d", c->pc, 0);
    FlushAll();
    if (EmitInlineCopy(v)) {
      hotValid = hotRange = meetValid = false;
      break;
    }
    Emit1(0xb8);
    Emit4(VM_BLOCK_COPY);
    Emit1(0xb9);
    Emit4(v);
    Emit1(0xe8);
    EmitRel32To(c->ofsSyscall);
    EmitBytes({0x80, 0xeb, 0x02});
    hotValid = hotRange = meetValid = false;
    break;
  case OP_SEX8:
  case OP_SEX16: {
    vitem_t *t = Top(0);
    if (t && t->kind == V_CONST) {
      t->v = op == OP_SEX8 ? (int32_t)(int8_t)t->v : (int32_t)(int16_t)t->v;
      break;
    }
    int r = PopInt();
    int s = op == OP_SEX8 ? 24 : 16;
    EmitRegReg(0xc1, 4, r);
    Emit1(s);
    EmitRegReg(0xc1, 7, r);
    Emit1(s);
    PushItem(V_REG, 0, r);
    break;
  }
  case OP_NEGI:
  case OP_BCOM: {
    vitem_t *t = Top(0);
    if (t && t->kind == V_CONST) {
      t->v = op == OP_NEGI ? (int32_t)(0u - (uint32_t)t->v) : ~t->v;
      break;
    }
    int r = PopInt();
    EmitRegReg(0xf7, op == OP_NEGI ? 3 : 2, r);
    PushItem(V_REG, 0, r);
    break;
  }
  case OP_ADD: case OP_SUB: case OP_BAND: case OP_BOR: case OP_BXOR: case OP_MULI: case OP_MULU: {
    static const int kExt[] = {0, 5, 0, 0, 0, 0, 0, 0, 4, 1, 6}; // by op - OP_ADD
    static const int kRR[] = {0x01, 0x29, 0, 0, 0, 0, 0, 0, 0x21, 0x09, 0x31};
    static const int kRM[] = {0x03, 0x2b, 0, 0, 0, 0, 0, 0, 0x23, 0x0b, 0x33};
    vitem_t *b = Top(0), *a = Top(1);
    if (b && b->kind == V_CONST) {
      uint32_t k = (uint32_t)b->v;
      if (a && a->kind == V_CONST) {
        uint32_t x = (uint32_t)a->v, r;
        switch (op) {
        case OP_ADD: r = x + k; break;
        case OP_SUB: r = x - k; break;
        case OP_BAND: r = x & k; break;
        case OP_BOR: r = x | k; break;
        case OP_BXOR: r = x ^ k; break;
        default: r = x * k; break;
        }
        vdepth--;
        a->v = (int32_t)r;
        break;
      }
      if (a && (a->kind == V_LOCAL || a->kind == V_HOT) && (op == OP_ADD || op == OP_SUB)) {
        vdepth--;
        a->v = (int32_t)((uint32_t)a->v + (op == OP_ADD ? k : 0u - k));
        break;
      }
      if (a && a->kind == V_HOT && (op == OP_MULI || op == OP_MULU) && (k == 1 || k == 2 || k == 4 || k == 8) &&
          a->reg * (int)k <= 8) {
        vdepth--;
        a->reg *= (int)k;
        a->v = (int32_t)((uint32_t)a->v * k);
        break;
      }
      vdepth--;
      int r = PopInt();
      if (op == OP_MULI || op == OP_MULU) {
        bool small = (int32_t)k >= -128 && (int32_t)k < 128;
        EmitRegReg(small ? 0x6b : 0x69, r, r);
        small ? Emit1((int)k & 0xff) : Emit4((int32_t)k);
      } else if (!(k == 0 && op != OP_BAND) && !(k == 0xffffffffu && op == OP_BAND)) {
        EmitAluImm(kExt[op - OP_ADD], r, (int32_t)k); // (adding 0 or masking with all ones changes nothing)
      }
      PushItem(V_REG, 0, r);
      break;
    }
    if (!vdepth && op != OP_MULI && op != OP_MULU) {
      int r = AllocInt();
      if (inlining && NextIsLeave()) {
        // Both in memory, and a copy's OP_LEAVE wants the result in a register.
        EmitSlot(0x8b, r, -4);             // mov r, [second]
        EmitSlot(kRM[op - OP_ADD], r, 0);  // op r, [top]
        EmitBytes({0x80, 0xeb, 0x02});     // sub bl, 2
        PushItem(V_REG, 0, r);
        break;
      }
      // Both in memory (results of calls): the result stays there.
      EmitSlot(0x8b, r, 0);          // mov r, [top]
      EmitBytes({0x80, 0xeb, 0x01}); // sub bl, 1
      EmitSlot(kRR[op - OP_ADD], r, 0); // op [second], r
      ReleaseInt(r);
      break;
    }
    if (vdepth == 1 && !inlining && NextIsLeave() && op != OP_MULI && op != OP_MULU) {
      // The second in memory and a return next: the result is made where
      // the return leaves it (a call's result, then another value).
      int rb = PopIntRead();
      EmitSlot(kRR[op - OP_ADD], rb, 0); // op [second], rb
      ReleaseInt(rb);
      break;
    }
    // A dword not read yet is the memory operand; the order of a commutative
    // pair may change for that (and for the hot local's plain value).
    auto direct = [](const vitem_t *it) { return IsLoad(it) || (it->kind == V_HOT && it->reg == 1 && it->v == 0); };
    if (op != OP_SUB && a && b && direct(a) && !direct(b)) {
      vitem_t swap = *a;
      *a = *b;
      *b = swap;
    }
    if (TopIsMemory()) {
      vitem_t bm = *b;
      vdepth--;
      if (bm.kind == V_LOADED) busyInt |= 1 << bm.reg;
      int ra = PopInt();
      EmitItemMem(0, op == OP_MULI || op == OP_MULU ? 0x0faf : kRM[op - OP_ADD], ra, &bm); // op ra, [b]
      if (bm.kind == V_LOADED) ReleaseInt(bm.reg);
      PushItem(V_REG, 0, ra);
      break;
    }
    int rb = PopIntRead();
    int ra = PopInt();
    if (op == OP_MULI || op == OP_MULU) EmitRegReg(0x0faf, ra, rb); // imul ra, rb
    else EmitRegReg(kRR[op - OP_ADD], rb, ra);                     // op ra, rb
    ReleaseInt(rb);
    PushItem(V_REG, 0, ra);
    break;
  }
  case OP_DIVI: case OP_DIVU: case OP_MODI: case OP_MODU:
    EmitDivision(op);
    break;
  case OP_LSH: case OP_RSHI: case OP_RSHU: {
    int ext = op == OP_LSH ? 4 : op == OP_RSHI ? 7 : 5;
    vitem_t *b = Top(0);
    if (b && b->kind == V_CONST) {
      int k = b->v & 31;
      vitem_t *a = Top(1);
      if (op == OP_LSH && a && a->kind == V_HOT && k <= 3 && (a->reg << k) <= 8) {
        vdepth--;
        a->reg <<= k;
        a->v = (int32_t)((uint32_t)a->v << k);
        break;
      }
      vdepth--;
      int r = PopInt();
      if (k) {
        EmitRegReg(0xc1, ext, r);
        Emit1(k);
      }
      PushItem(V_REG, 0, r);
      break;
    }
    // a variable count: through CL, on the in-memory stack
    FlushAll();
    EmitSlot(0x8b, R_ECX, 0);
    EmitSlot(0xd3, ext, -4);
    EmitBytes({0x80, 0xeb, 0x01});
    break;
  }
  case OP_NEGF: {
    vitem_t *t = Top(0);
    if (t && t->kind == V_CONST) {
      t->v = (int32_t)((uint32_t)t->v ^ 0x80000000u);
      break;
    }
    if (t && t->kind != V_XMM) {
      int r = PopInt();
      EmitAluImm(6, r, (int32_t)0x80000000u);
      PushItem(V_REG, 0, r);
      break;
    }
    int x = PopXmm();
    EmitRegReg(0x660f76, XMM_SCRATCH, XMM_SCRATCH); // pcmpeqd: all ones
    EmitRegReg(0x660f72, 6, XMM_SCRATCH);           // pslld 31: the sign bit
    Emit1(31);
    EmitRegReg(0x0f57, x, XMM_SCRATCH);             // xorps
    PushItem(V_XMM, 0, x);
    break;
  }
  case OP_ADDF: case OP_SUBF: case OP_DIVF: case OP_MULF: {
    int sse = op == OP_ADDF ? 0x58 : op == OP_SUBF ? 0x5c : op == OP_DIVF ? 0x5e : 0x59;
    vitem_t *b = Top(0);
    int32_t base = (int32_t)(uintptr_t)vm->dataBase;
    if (b && b->kind == V_CONST) {
      int32_t k = b->v;
      vdepth--;
      int xa = PopXmm();
      Emit1(0xf3);
      EmitRegAbs(0x0f00 | sse, xa, PoolAddress(k)); // op xa, [constant]
      PushItem(V_XMM, 0, xa);
      break;
    }
    if (b && IsLoad(b)) {
      vitem_t bm = *b;
      vdepth--;
      if (bm.kind == V_LOADED) busyInt |= 1 << bm.reg;
      int xa = PopXmm();
      EmitItemMem(0xf3, 0x0f00 | sse, xa, &bm);
      if (bm.kind == V_LOADED) ReleaseInt(bm.reg);
      PushItem(V_XMM, 0, xa);
      break;
    }
    (void)base;
    int xb = PopXmm();
    int xa = PopXmm();
    Emit1(0xf3);
    EmitRegReg(0x0f00 | sse, xa, xb);
    ReleaseXmm(xb);
    PushItem(V_XMM, 0, xa);
    break;
  }
  case OP_CVIF: {
    vitem_t *t = Top(0);
    int32_t base = (int32_t)(uintptr_t)vm->dataBase;
    if (t && IsLoad(t)) {
      vitem_t it = *t;
      vdepth--;
      if (it.kind == V_LOADED) busyInt |= 1 << it.reg;
      int x = AllocXmm();
      EmitItemMem(0xf3, 0x0f2a, x, &it); // cvtsi2ss x, [mem]
      if (it.kind == V_LOADED) ReleaseInt(it.reg);
      PushItem(V_XMM, 0, x);
      break;
    }
    (void)base;
    int r = PopInt();
    int x = AllocXmm();
    Emit1(0xf3);
    EmitRegReg(0x0f2a, x, r);
    ReleaseInt(r);
    PushItem(V_XMM, 0, x);
    break;
  }
  case OP_CVFI:
    // Br_VMftol reads the top slot: the value goes to memory first.
    FlushAll();
    Emit1(0xba);
    Emit4((int32_t)(uintptr_t)Br_VMftol);
    EmitBytes({0xff, 0xd2});
    EmitBytes({0x80, 0xeb, 0x01});
    busyInt |= 1 << R_EAX;
    PushItem(V_REG, 0, R_EAX);
    break;
  default:
    CompileError("VM_CompileX86: bad opcode %i at offset %i", op, c->pc - 1);
  }
  if (busyInt || busyXmm) CompileError("VM_CompileX86: register left held at offset %d", c->pc, 0);
}

// For each block of the procedure [start, end) (from a jump target to the
// next): the aligned local it uses most, at least twice, kept in EBP there.
// Answers whether any block keeps one.
static bool ChooseHot(int32_t start, int32_t end) {
  vmCompiler_t *c = compiler;
  if (!c->hasTable) return false; // every instruction a target: no block is worth it
  int32_t cand[VM_HOT_CANDIDATES], uses[VM_HOT_CANDIDATES];
  int count = 0;
  bool any = false;
  int32_t block = start, pc = c->pcOf[start];
  for (int32_t i = start; i < end; i++) c->hotAt[i] = -1;
  auto close = [&](void) {
    int best = -1;
    for (int k = 0; k < count; k++)
      if (uses[k] >= 2 && (best < 0 || uses[k] > uses[best])) best = k;
    c->hotAt[block] = best >= 0 ? cand[best] : -1;
    any = any || best >= 0;
    count = 0;
  };
  for (int32_t i = start; i < end; i++) {
    if (i != start && c->marks[i]) {
      close();
      block = i;
    }
    if (pc >= c->codeLength) break;
    int op = c->code[pc];
    int size = op > OP_MAX ? 0 : VM_OperandSize(op);
    if (pc + 1 + size > c->codeLength) break;
    if (op == OP_LOCAL) {
      int32_t v = (int32_t)((uint32_t)c->code[pc + 1] | (uint32_t)c->code[pc + 2] << 8 |
                            (uint32_t)c->code[pc + 3] << 16 | (uint32_t)c->code[pc + 4] << 24);
      if (v >= 0 && v < 0x10000 && (v & 3) == 0) {
        int k = 0;
        while (k < count && cand[k] != v) k++;
        if (k < count) uses[k]++;
        else if (count < VM_HOT_CANDIDATES) {
          cand[count] = v;
          uses[count++] = 1;
        }
      }
    }
    pc += 1 + size;
  }
  close();
  return any;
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

// Splits the code into procedures and finds, for each, the largest local
// offset its unmasked version addresses directly. Stops quietly at the first
// malformed instruction: the passes raise the error where it lies.
static void FindProcedures(void) {
  vmCompiler_t *c = compiler;
  const uint32_t mask = (uint32_t)c->vm->dataMask;
  int32_t pc = 0, cur = 0;
  c->pcOf[0] = 0;
  c->rangeLimit[0] = -1;
  c->rangeMaxOff[0] = -1;
  bool curEnter = false;
  auto close = [&](int32_t start) {
    int64_t limit = (int64_t)mask - 3 - (c->rangeMaxOff[start] < 0 ? 0 : c->rangeMaxOff[start]);
    c->rangeLimit[start] = curEnter && limit >= 0 ? (int32_t)limit : -1;
  };
  int32_t i = 0;
  for (; i < c->instructionCount; i++) {
    if (pc >= c->codeLength) break;
    int op = c->code[pc];
    if (op > OP_MAX || op == OP_IGNORE) break;
    int size = VM_OperandSize(op);
    if (pc + 1 + size > c->codeLength) break;
    int32_t operand = size == 4 ? (int32_t)((uint32_t)c->code[pc + 1] | (uint32_t)c->code[pc + 2] << 8 |
                                            (uint32_t)c->code[pc + 3] << 16 | (uint32_t)c->code[pc + 4] << 24)
                                : size == 1 ? c->code[pc + 1] : 0;
    if (op == OP_ENTER && i > 0) {
      close(cur);
      cur = i;
      c->pcOf[cur] = pc;
      c->rangeMaxOff[cur] = -1;
    }
    if (op == OP_ENTER && i == cur) curEnter = true;
    else if (i == 0) curEnter = false;
    c->rangeOf[i] = cur;
    // Offsets beyond 64 KiB stay masked: no frame of the tool chain is that large.
    if ((op == OP_LOCAL || op == OP_ARG) && operand >= 0 && operand < 0x10000 && operand > c->rangeMaxOff[cur])
      c->rangeMaxOff[cur] = operand;

    pc += 1 + size;
  }
  close(cur);
  if (i < c->instructionCount) {
    // the rest, malformed, in one masked range that raises the error
    int32_t rest = i;
    if (rest != cur) {
      c->pcOf[rest] = pc;
      c->rangeLimit[rest] = -1;
      c->rangeMaxOff[rest] = -1;
    } else {
      c->rangeLimit[rest] = -1;
    }
    for (int32_t k = rest; k < c->instructionCount; k++) c->rangeOf[k] = rest;
  }
}

// Which procedures return with programStack as they found it, so that a
// direct call of one needs no frame check after it: every way out of the
// procedure is one of its own OP_LEAVEs undoing its OP_ENTER (no computed
// jump or call, every branch and jump to an instruction inside it but not
// back to its OP_ENTER, no running off its end), and every procedure it
// calls is balanced too (system calls keep ESI). The largest set that
// satisfies this: procedures are struck out, and with them their callers,
// until none is left to strike. Needs the complete jump-target marks: the
// constant jumps and calls it relies on are those the passes combine.
static void FindBalanced(void) {
  vmCompiler_t *c = compiler;
  const int32_t count = c->instructionCount;
  int32_t edges = 0;
  memset(c->balanced, 0, (size_t)count + 2);
  for (int32_t start = 0; start < count;) {
    int32_t end = start + 1;
    while (end < count && c->rangeOf[end] == start) end++;
    bool ok = c->hasTable != 0;
    int32_t frame = 0, prevOperand = 0, firstEdge = edges;
    int prevOp = -1, op = -1;
    int32_t pc = c->pcOf[start];
    for (int32_t i = start; i < end && ok; i++) {
      if (pc >= c->codeLength) {
        ok = false;
        break;
      }
      op = c->code[pc];
      if (op > OP_MAX || op == OP_IGNORE) {
        ok = false;
        break;
      }
      int size = VM_OperandSize(op);
      if (pc + 1 + size > c->codeLength) {
        ok = false;
        break;
      }
      int32_t operand = size == 4 ? (int32_t)((uint32_t)c->code[pc + 1] | (uint32_t)c->code[pc + 2] << 8 |
                                              (uint32_t)c->code[pc + 3] << 16 | (uint32_t)c->code[pc + 4] << 24)
                                  : 0;
      pc += 1 + size;
      bool combined = prevOp == OP_CONST && i > start && !c->marks[i];
      if (i == start) {
        ok = op == OP_ENTER;
        frame = operand;
      } else if (op == OP_LEAVE) {
        ok = operand == frame;
      } else if (op >= OP_EQ && op <= OP_GEF) {
        ok = operand > start && operand < end;
      } else if (op == OP_JUMP) {
        ok = combined && prevOperand > start && prevOperand < end;
      } else if (op == OP_CALL) {
        ok = combined && (prevOperand < 0 || (prevOperand < count && c->rangeOf[prevOperand] == prevOperand));
        if (ok && prevOperand >= 0) {
          c->edgeFrom[edges] = start;
          c->edgeTo[edges++] = prevOperand;
        }
      }
      prevOp = op;
      prevOperand = operand;
    }
    if (ok && op != OP_LEAVE && op != OP_JUMP) ok = false; // its last instruction would run on
    if (ok) c->balanced[start] = 1;
    else edges = firstEdge;
    start = end;
  }
  // Callers grouped by callee, then strike out from the unbalanced ones.
  memset(c->edgeAt, 0, sizeof(int32_t) * ((size_t)count + 2));
  for (int32_t e = 0; e < edges; e++) c->edgeAt[c->edgeTo[e] + 1]++;
  for (int32_t i = 0; i < count; i++) c->edgeAt[i + 1] += c->edgeAt[i];
  int32_t *callers = c->edgeCallers, *work = c->edgeWork, top = 0;
  memcpy(work, c->edgeAt, sizeof(int32_t) * (size_t)count); // (first the fill positions)
  for (int32_t e = 0; e < edges; e++) callers[work[c->edgeTo[e]]++] = c->edgeFrom[e];
  for (int32_t i = 0; i < count; i++)
    if (c->rangeOf[i] == i && !c->balanced[i]) work[top++] = i;
  while (top > 0) {
    int32_t q = work[--top];
    for (int32_t k = c->edgeAt[q]; k < c->edgeAt[q + 1]; k++) {
      int32_t p = callers[k];
      if (c->balanced[p]) {
        c->balanced[p] = 0;
        work[top++] = p;
      }
    }
  }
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
