// vm_x86_local.h: what the files of the x86 bytecode compiler share: its
// limits and register conventions, the state of one compilation (its
// buffers and per-instruction tables, the operand stack cache, the hot
// local and its tested ranges, the copies of callees being compiled), and
// the calls between them. vm_x86.cpp drives the passes and holds the public
// interface; vm_x86_emit.cpp emits instructions; vm_x86_analysis.cpp holds
// the analyses (procedures, balanced procedures, the hot local, range
// points and counted loops); vm_x86_inline.cpp copies small callees into
// their call sites. Include it only from those files. Main thread only.
#pragma once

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

// Operations the generated code hands to DoSyscall besides system calls.
enum { VM_JMP_VIOLATION = 0, VM_BLOCK_COPY = 1, VM_CALL_DEPTH = 2, VM_DIV_ZERO = 3, VM_DIV_OVERFLOW = 4,
       VM_BUDGET_OUT = 5 };


enum { R_EAX = 0, R_ECX = 1, R_EDX = 2 };

typedef int32_t (*vmEntry_t)(int32_t *opStack, int32_t programStack, void *code, int32_t *state);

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

#define VM_MEET_USES 4 // stores (and loads) one loop head tests


// Entered from generated code through the system-call routine (vm_x86.cpp).
void VM_DoSyscall(int32_t op, int32_t count, int32_t programStack, int32_t *opStack, int32_t index);

namespace vmx86 {

// ---- state (each defined, with what it means, in the file named)
// vm_x86.cpp: run-time state whose addresses generated code embeds, and the compilation
extern uintptr_t vmStackLimit;
extern int32_t vmBudgetLeft;
extern vmCompiler_t *compiler;
// vm_x86_emit.cpp: the operand stack cache and a compared local kept in a register
extern vitem_t vstack[VM_CACHE_ITEMS];
extern int vdepth;
extern int busyInt, busyXmm;
extern int maskInt;
extern int keptReg;
extern int32_t keptOff, keptLoad;
extern int popScale;
// vm_x86_analysis.cpp: the hot local, the tested range, loop heads and counted loops
extern int32_t hotOff;
extern bool hotValid;
extern bool hotRange;
extern uint32_t rangeLo, rangeHi, rangeAlign;
extern int32_t recordPoint;
extern bool meetValid;
extern int32_t meetKey;
extern uint32_t meetLo, meetHi;
extern bool deferClean, deferPending;
// vm_x86_inline.cpp: the copy of a callee being compiled
extern int inlining;
extern int32_t inlineSite, inlineBase;

// ---- vm_x86.cpp: the passes
[[noreturn]] void CompileError(const char *fmt, int a, int b);

// ---- vm_x86_emit.cpp: emission
void Emit1(int v);
void Emit4(int32_t v);
void EmitBytes(std::initializer_list<int> bytes);
void EmitSlot(int opcode, int reg, int disp);
void EmitRel32To(int32_t offset);
int32_t RuntimeEntry(int32_t i);
void EmitDepthCheck(void);
void EmitRoutines(void);
void EmitRegBase(int opcode, int reg, int base, int32_t disp);
void EmitRegReg(int opcode, int reg, int rm);
void EmitAluImm(int ext, int reg, int32_t v);
void FlushAll(void);
void MaterializeHot(void);
void CompileInstruction(int op);

// ---- vm_x86_analysis.cpp: procedures, the hot local and its ranges
bool HotAddressUnmasked(int scale, int32_t v, int size, bool store);
void EnsureHot(void);
void BeginRangePoint(int32_t key, int32_t at);
bool MeetRuledOut(int scale, int32_t v, int size, bool load = false);
void ShiftRange(int32_t key, int32_t at, bool had, uint32_t lo, uint32_t hi, uint32_t align, int32_t k);
void EmitDeferredStore(void);
bool CanDeferStore(void);
bool CleanBodyOp(int op);
void EnsureHotFor(int32_t target);
bool MeetsHot(int32_t off, int size);
void CheckHotAfterStore(int areg, int size, bool biased = false);
void EmitFrameCheck(void);
int32_t BackEdgeEntry(int op, int32_t t, int32_t k);
bool ChooseHot(int32_t start, int32_t end);
void FindProcedures(void);
void FindBalanced(void);

// ---- vm_x86_inline.cpp: direct calls compiled as copies of the callee
bool NextIsLeave(void);
bool CanInline(int32_t t);
void EmitInlineCall(int32_t t);
void EmitInlineFallbacks(void);

} // namespace vmx86
