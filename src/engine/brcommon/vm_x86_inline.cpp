// vm_x86_inline.cpp: the x86 compiler's copies of small balanced callees
// at their direct call sites, and the fallback call each copy takes when
// its frame check fails. The choices depend only on the module, never on
// the pass, so every pass lays the code out alike.
#include "vm_x86_local.h"

namespace vmx86 {

// While a copy of a callee is compiled (see EmitInlineCall): how many are
// being compiled, one inside the other, the copy's number and where its
// instructions' offsets start in siteIp.
int inlining;
int32_t inlineSite, inlineBase;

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

// Whether the next instruction is an OP_LEAVE no jump enters.
bool NextIsLeave(void) {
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
bool CanInline(int32_t t) {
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
void EmitInlineCall(int32_t t) {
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
void EmitInlineFallbacks(void) {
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

} // namespace vmx86
