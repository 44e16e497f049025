// vm_x86_emit.cpp: the x86 compiler's emission: bytes and displacements
// checked against the buffer, the routines at the start of the code, the
// operand stack cache (constants, locals, registers and loads not yet made,
// written back wherever a jump, call or the engine may look), addressing
// through the segment's mask, and the code of each instruction. Every byte
// goes through Emit1, which refuses to pass the buffer's capacity.
#include "vm_x86_local.h"

namespace vmx86 {

// ---- emission (every byte checked against the buffer's capacity)

void Emit1(int v) {
  vmCompiler_t *c = compiler;
  if (c->pos >= c->cap) CompileError("VM_CompileX86: maxLength exceeded", 0, 0);
  c->buf[c->pos++] = (byte)v;
}

void Emit4(int32_t v) {
  for (int i = 0; i < 4; i++) Emit1((int)(((uint32_t)v >> (8 * i)) & 0xff));
}

void EmitBytes(std::initializer_list<int> bytes) {
  for (int b : bytes) Emit1(b);
}

// reg <-> the slot at EDI + 4*EBX + disp
void EmitSlot(int opcode, int reg, int disp) {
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

void EmitRel32To(int32_t offset) {
  // Only the final pass knows every offset; the earlier passes keep the room.
  vmCompiler_t *c = compiler;
  Emit4(c->pass == VM_PASS_FINAL ? offset - (c->pos + 4) : 0);
}

// Where computed jumps and calls, direct calls and transfers between
// procedures enter instruction i: the unmasked version only at a procedure's
// OP_ENTER (whose check comes first), else the masked one.
int32_t RuntimeEntry(int32_t i) {
  vmCompiler_t *c = compiler;
  if (i >= c->instructionCount) return c->ofsViolation;
  return c->rangeOf[i] == i && c->rangeLimit[i] >= 0 ? c->ipU[i] : c->ipM[i];
}

// A local that a compare with a constant read into a register: the register
// still holds it where the branch falls through, when the next two
// instructions read that local again (LOCAL, then LOAD4 as instruction
// keptLoad) and no jump enters them. -1: none.
int keptReg = -1;
int32_t keptOff, keptLoad;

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

void EmitDepthCheck(void) {
  vmCompiler_t *c = compiler;
  EmitBytes({0x3b, 0x25}); // cmp esp, [vmStackLimit]
  Emit4((int32_t)(uintptr_t)&vmStackLimit);
  EmitBytes({0x0f, 0x82});
  EmitRel32To(c->ofsDepth);
}

// ---- the routines at the start of the code

void EmitRoutines(void) {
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

vitem_t vstack[VM_CACHE_ITEMS];
int vdepth;
int busyInt, busyXmm; // registers an instruction holds outside the cache
int maskInt;          // integer registers the cache may use

static void EmitModRM(int mod, int reg, int rm) { Emit1((mod << 6) | (reg << 3) | rm); }

// opcode reg, [base + disp32] (base is never ESP)
void EmitRegBase(int opcode, int reg, int base, int32_t disp) {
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

void EmitRegReg(int opcode, int reg, int rm) {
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

void EmitAluImm(int ext, int reg, int32_t v) { // ext: 0 add, 1 or, 4 and, 5 sub, 6 xor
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
void FlushAll(void) {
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
void MaterializeHot(void) {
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

int popScale; // PopAddress answered -3: the scale of EBP in the address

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

void CompileInstruction(int op) {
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

} // namespace vmx86
