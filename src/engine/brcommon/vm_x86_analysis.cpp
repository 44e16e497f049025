// vm_x86_analysis.cpp: the x86 compiler's analyses: the procedures and
// the largest local each addresses, the balanced procedures (a direct call
// of one needs no frame check after it), the local kept in EBP per block,
// the range points where EBP is tested once so the addresses after it go
// unmasked, loop heads that test their stores and loads at once, and
// counted loops whose counter's store waits for the exit. Each refuses
// quietly (compiles the masked or checked form) whenever it cannot prove
// its case: the code is outside input.
#include "vm_x86_local.h"

namespace vmx86 {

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
int32_t hotOff; // its offset, -1 none
bool hotValid;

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
bool hotRange;          // EBP lies in [rangeLo, rangeHi] and rangeAlign of it is clear
uint32_t rangeLo, rangeHi, rangeAlign;
int32_t recordPoint;    // recording pass: the point addresses are noted for, -1 none

// A loop's head may test more at once: that EBP stays at or below the bound
// its back edges compare it with, and that the stores it lists (through
// EBP * scale + v, for EBP anywhere in the tested range) cannot meet the
// hot local. Those stores then skip their own test, and a back edge that
// keeps EBP inside the tested range (EBP + k stored, then compared) jumps
// past the head's test. meetValid: the head `meetKey` tested them for EBP
// in [meetLo, meetHi] with ESI and the hot local as they are now.

bool meetValid;
int32_t meetKey;
uint32_t meetLo, meetHi;

// A counted loop's store of its counter (the hot local, i = i + k) may wait
// until the loop exits: the back edge jumps past the head's read of memory,
// and the loop's body from the head's tests on touches the segment only
// where the tests or its frame offsets keep it off the counter's bytes, has
// no branch, call, or anything that may stop it or leave for the masked
// version. deferClean: the body compiled since the head `meetKey` is such a
// body; deferPending: the counter's store waits, to be made at the exit.
bool deferClean, deferPending;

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
bool HotAddressUnmasked(int scale, int32_t v, int size, bool store) {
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

// Reads the hot local again when its copy is stale.

void EnsureHot(void) {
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
void BeginRangePoint(int32_t key, int32_t at) {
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
bool MeetRuledOut(int scale, int32_t v, int size, bool load) {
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
void ShiftRange(int32_t key, int32_t at, bool had, uint32_t lo, uint32_t hi, uint32_t align, int32_t k) {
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
void EmitDeferredStore(void) {
  if (!deferPending) return;
  deferPending = false;
  EmitRegBase(0x89, R_EBP, 6, (int32_t)(uintptr_t)compiler->vm->dataBase + hotOff);
}

// Whether the store of the hot local just compiled (EBP its new value) may
// wait: the body since the head is clean, nothing is cached, and the next
// instructions are its back edge "hot < k" (or <=) to that head, with no
// jump target among them, so the exit is the branch's fall-through.
bool CanDeferStore(void) {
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
bool CleanBodyOp(int op) {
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
void EnsureHotFor(int32_t target) {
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
bool MeetsHot(int32_t off, int size) {
  return hotOff >= 0 && (int64_t)off < (int64_t)hotOff + 4 && (int64_t)off + size > hotOff;
}

// After a store of `size` bytes through areg (its offset in the segment,
// or for a 4-byte store, with `biased`, that offset less the hot local's;
// the register is free afterwards): the copy is read again only when the
// store met the hot local, so a loop that stores through pointers keeps it.
// While a tested range holds, such a store leaves for the masked version
// instead where it can, and the range holds on past the store.
void CheckHotAfterStore(int areg, int size, bool biased) {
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
void EmitFrameCheck(void) {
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
int32_t BackEdgeEntry(int op, int32_t t, int32_t k) {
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

// For each block of the procedure [start, end) (from a jump target to the
// next): the aligned local it uses most, at least twice, kept in EBP there.
// Answers whether any block keeps one.
bool ChooseHot(int32_t start, int32_t end) {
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

// Splits the code into procedures and finds, for each, the largest local
// offset its unmasked version addresses directly. Stops quietly at the first
// malformed instruction: the passes raise the error where it lies.
void FindProcedures(void) {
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
void FindBalanced(void) {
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

} // namespace vmx86
