// vm.cpp: the module runtime's loader and call interface: the three module
// slots, loading a native library or a bytecode file into one, calling into
// modules, the shared system calls below 256 with their version and guard
// steps, pointer translation and range checks, symbols, vminfo/vmprofile.
// Owns vmTable, currentVM and lastVM. Main thread only. Everything a module
// hands in (its file, its addresses, its counts) is checked here before use:
// a hostile module must end in a drop error, never reach outside its data.
#include "brcommon.h"

#include <math.h>

// ---- state
static vm_t vmTable[MAX_VM];
vm_t *currentVM;
vm_t *lastVM;
static brboolean vmForcedUnload;
static int vmDebugLevel;
static cvar_t *vm_cgame, *vm_game, *vm_ui;

// Operand bytes per opcode, as the file stores them.
static const byte vmOperandSize[OP_MAX + 1] = {
    0, 0, 0, 4, 4, 0, 0, 0, 4, 4, // UNDEF .. LOCAL
    0, 4, 4, 4, 4, 4, 4, 4, 4, 4, // JUMP .. GEU
    4, 4, 4, 4, 4, 4, 4, 0, 0, 0, // GEU, EQF .. GEF, LOAD1 .. LOAD4
    0, 0, 0, 1, 4, 0, 0, 0, 0, 0, // STORE1 .. STORE4, ARG, BLOCK_COPY, SEX8 .. SUB
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // DIVI .. BCOM
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // LSH .. CVFI
};

int VM_OperandSize(int opcode) {
  return opcode >= 0 && opcode <= OP_MAX ? vmOperandSize[opcode] : 0;
}

static int32_t ReadLE32(const byte *p) {
  return (int32_t)((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
}

// ---- releasing slots

static void VM_ReleaseSlot(vm_t *vm) {
  if (vm->dllHandle) Sys_UnloadDll(vm->dllHandle);
  if (vm->destroy) vm->destroy(vm);
  memset(vm, 0, sizeof(*vm));
  currentVM = nullptr;
  lastVM = nullptr;
}

void VM_Free(vm_t *vm) {
  if (!vm) return;
  VM_ReleaseSlot(vm);
}

void VM_Clear(void) {
  for (int i = 0; i < MAX_VM; i++)
    if (vmTable[i].name[0]) VM_ReleaseSlot(&vmTable[i]);
  currentVM = nullptr;
  lastVM = nullptr;
}

void VM_ClearCallLevel(void) {
  for (int i = 0; i < MAX_VM; i++) {
    vm_t *vm = &vmTable[i];
    vm->callLevel = 0;
    vm->currentlyInterpreting = brfalse;
    if (vm->name[0] && !vm->entryPoint) vm->programStack = vm->dataMask + 1;
  }
  currentVM = nullptr;
}

// A module that failed inside a call may fail again on every entry (a bad
// handshake, a bad frame, a damaged file): calling its shutdown while the
// first error is being handled would make that error a recursive one.
void VM_Forced_Unload_Start(void) {
  vmForcedUnload = brtrue;
  for (int i = 0; i < MAX_VM; i++)
    if (vmTable[i].name[0] && vmTable[i].callLevel > 0) vmTable[i].interrupted = brtrue;
}

void VM_Forced_Unload_Done(void) {
  vmForcedUnload = brfalse;
  for (int i = 0; i < MAX_VM; i++) vmTable[i].interrupted = brfalse;
}

void VM_Debug(int level) { vmDebugLevel = level; }
int VM_DebugLevel(void) { return vmDebugLevel; }

// ---- pointer translation and range checks

void *VM_ArgPtr(intptr_t intValue) {
  if (!intValue || !currentVM) return nullptr;
  if (currentVM->entryPoint) return (void *)intValue;  // a native module hands real addresses
  return (void *)(currentVM->dataBase + (intValue & currentVM->dataMask));
}

void *VM_ExplicitArgPtr(vm_t *vm, intptr_t intValue) {
  if (!intValue || !currentVM || !vm) return nullptr;
  if (vm->entryPoint) return (void *)intValue;
  return (void *)(vm->dataBase + (intValue & vm->dataMask));
}

// A range [buf, buf + n) lies inside the segment when it starts inside and
// its end does not pass dataMask. The size is unsigned and the end computed
// in 64 bits, so neither a negative count nor a wrap can slip through.
static brboolean BlockInside(intptr_t buf, size_t n, int32_t dataMask) {
  uint64_t start = (uint32_t)buf;
  return start <= (uint64_t)(uint32_t)dataMask && start + (uint64_t)n <= (uint64_t)(uint32_t)dataMask
             ? brtrue
             : brfalse;
}

void VM_CheckBlock(intptr_t buf, size_t n, const char *fail) {
  if (!currentVM || !currentVM->dataMask) return;
  if (!BlockInside(buf, n, currentVM->dataMask))
    Com_Error(ERR_DROP, "%s out of range! [%lx, %lx, %lx]", fail, (unsigned long)(uint32_t)buf,
              (unsigned long)n, (unsigned long)(uint32_t)currentVM->dataMask);
}

void VM_CheckBlockPair(intptr_t dest, intptr_t src, size_t dn, size_t sn, const char *fail) {
  if (!currentVM || !currentVM->dataMask) return;
  if (!BlockInside(dest, dn, currentVM->dataMask) || !BlockInside(src, sn, currentVM->dataMask))
    Com_Error(ERR_DROP, "%s out of range!", fail);
}

void VM_BlockCopy(uint32_t dest, uint32_t src, uint32_t n) {
  vm_t *vm = currentVM;
  if (!vm) return;
  // n comes from the instruction's operand: a negative one is a huge count
  // here. The test of BlockInside in 32 bits (start <= mask, n <= mask -
  // start): modules make this copy for every structure they pass around.
  const uint32_t mask = (uint32_t)vm->dataMask;
  if (mask && (dest > mask || n > mask - dest || src > mask || n > mask - src))
    Com_Error(ERR_DROP, "%s out of range!", "OP_BLOCK_COPY");
  memmove(vm->dataBase + dest, vm->dataBase + src, n);
}

// ---- the shared system calls

static float ArgFloat(intptr_t word) {
  float f;
  int32_t w = (int32_t)word;
  memcpy(&f, &w, sizeof(f));
  return f;
}

static intptr_t FloatWord(long double value) {
  float f = (float)value;
  int32_t w;
  memcpy(&w, &f, sizeof(w));
  return w;
}

// The memory calls' blocks: address 0 is a real place in a bytecode
// module's segment here, since the range checks have passed for it.
static byte *BlockPtr(intptr_t address) {
  if (!currentVM) return nullptr;
  if (currentVM->entryPoint) return (byte *)address;
  return currentVM->dataBase + (address & currentVM->dataMask);
}

intptr_t VM_SystemCall(intptr_t *args) {
  switch (args[0]) {
  case TRAP_MEMSET:
    VM_CheckBlock(args[1], (uint32_t)args[3], "MEMSET");
    if (args[3]) memset(BlockPtr(args[1]), (int)args[2], (uint32_t)args[3]);
    return 0;
  case TRAP_MEMCPY:
    VM_CheckBlockPair(args[1], args[2], (uint32_t)args[3], (uint32_t)args[3], "MEMCPY");
    if (args[3]) memmove(BlockPtr(args[1]), BlockPtr(args[2]), (uint32_t)args[3]);
    return 0;
  case TRAP_MEMCMP: {
    VM_CheckBlockPair(args[1], args[2], (uint32_t)args[3], (uint32_t)args[3], "MEMCMP");
    if (!args[3]) return 0;
    int r = memcmp(BlockPtr(args[1]), BlockPtr(args[2]), (uint32_t)args[3]);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
  }
  case TRAP_STRNCPY: {
    // The source string ends at the latest at the zero guard byte after the segment.
    const char *src = (const char *)BlockPtr(args[2]);
    size_t srcLen = strlen(src) + 1;
    VM_CheckBlockPair(args[1], args[2], (uint32_t)args[3], srcLen, "STRNCPY");
    char *dest = (char *)BlockPtr(args[1]);
    size_t count = (uint32_t)args[3], i = 0;
    for (; i < count && i < srcLen - 1; i++) dest[i] = src[i];
    for (; i < count; i++) dest[i] = 0;
    return args[1];
  }
  case TRAP_SIN: return FloatWord(sinl(ArgFloat(args[1])));
  case TRAP_COS: return FloatWord(cosl(ArgFloat(args[1])));
  case TRAP_ASIN: {
    long double x = ArgFloat(args[1]);
    return FloatWord(atan2l(x, sqrtl(1.0L - x * x)));
  }
  case TRAP_TAN: return FloatWord(tanl(ArgFloat(args[1])));
  case TRAP_ATAN: return FloatWord(atanl(ArgFloat(args[1])));
  case TRAP_ATAN2: return FloatWord(atan2l(ArgFloat(args[1]), ArgFloat(args[2])));
  case TRAP_SQRT: return FloatWord(sqrtl(ArgFloat(args[1])));
  case TRAP_FLOOR: return FloatWord(floorl(ArgFloat(args[1])));
  case TRAP_CEIL: return FloatWord(ceill(ArgFloat(args[1])));
  // The vector calls and the prints translate but do not range-check: the
  // translated pointers stay inside the segment and its spare area.
  case TRAP_MATRIXMULTIPLY: {
    // Module addresses carry no alignment promise: copy through local arrays.
    byte *in1 = (byte *)VM_ArgPtr(args[1]), *in2 = (byte *)VM_ArgPtr(args[2]), *out = (byte *)VM_ArgPtr(args[3]);
    if (in1 && in2 && out) {
      float a[3][3], b[3][3], r[3][3];
      memcpy(a, in1, sizeof(a));
      memcpy(b, in2, sizeof(b));
      AxisMultiply(a, b, r);
      memcpy(out, r, sizeof(r));
    }
    return 0;
  }
  case TRAP_ANGLEVECTORS: {
    byte *angles = (byte *)VM_ArgPtr(args[1]);
    if (angles) {
      float in[3], v[3][3];
      memcpy(in, angles, sizeof(in));
      AngleVectors(in, v[0], v[1], v[2]);
      for (int i = 0; i < 3; i++) {
        byte *dst = (byte *)VM_ArgPtr(args[2 + i]);
        if (dst) memcpy(dst, v[i], sizeof(v[i]));
      }
    }
    return 0;
  }
  case TRAP_PERPENDICULARVECTOR: {
    byte *dst = (byte *)VM_ArgPtr(args[1]), *src = (byte *)VM_ArgPtr(args[2]);
    if (dst && src) {
      float in[3], r[3];
      memcpy(in, src, sizeof(in));
      PerpendicularVector(r, in);
      memcpy(dst, r, sizeof(r));
    }
    return 0;
  }
  case TRAP_TESTPRINTINT: {
    const char *text = (const char *)VM_ArgPtr(args[1]);
    Com_Printf("%s%i\n", text ? text : "", (int)args[2]);
    return 0;
  }
  case TRAP_TESTPRINTFLOAT: {
    const char *text = (const char *)VM_ArgPtr(args[1]);
    Com_Printf("%s%f\n", text ? text : "", (double)ArgFloat(args[2]));
    return 0;
  }
  case TRAP_VERSION:
    if (args[1] != VM_ABI_MAJOR || args[2] > VM_ABI_MINOR) Com_Error(ERR_DROP, "Syscall ABI mismatch");
    return 0;
  default:
    Com_Error(ERR_DROP, "Bad game system trap: %ld", (long)args[0]);
  }
}

// The version step (1) and the guard steps (2 and 4) around one system call.
static void VM_SetSanity(vm_t *vm, intptr_t number) {
  if (number == TRAP_VERSION)
    vm->versionChecked = brtrue;
  else if (!vm->versionChecked)
    Com_Error(ERR_DROP, "VM code must invoke a version check");
  if (!vm->dataMask) return;
  int r = rand();
  int i = r & (VM_SANITY_BYTES - 1);
  if (!i) return;
  vm->sanity[i] = (byte)((((unsigned)r >> 4) ^ vm->sanity[i]) % 255 + 1);
  vm->dataBase[vm->dataMask + 1 + i] = vm->sanity[i];
  if (!vm->clean) Com_Error(ERR_DROP, "And it's a good night from vm.");
}

static void VM_CheckSanity(vm_t *vm) {
  if (!vm->dataMask) return;
  if (memcmp(vm->dataBase + vm->dataMask + 1, vm->sanity, VM_SANITY_BYTES))
    Com_Error(ERR_DROP, "And it's a good night from vm.");
}

intptr_t VM_DispatchSyscall(vm_t *vm, intptr_t *args) {
  VM_SetSanity(vm, args[0]);
  intptr_t result = (uint32_t)args[0] < 256 ? VM_SystemCall(args) : vm->systemCall(args);
  VM_CheckSanity(vm);
  return result;
}

// A native module passes as many words as its call has; the rest of the 16
// read here are whatever its frame holds, which no dispatcher uses. Those
// reads are outside any object the sanitizer knows of.
__attribute__((no_sanitize("address"))) intptr_t VM_DllSyscall(intptr_t arg, ...) {
  intptr_t args[VM_NATIVE_ARGS + 1];
  va_list ap;
  args[0] = arg;
  va_start(ap, arg);
  for (int i = 1; i <= VM_NATIVE_ARGS; i++) args[i] = va_arg(ap, intptr_t);
  va_end(ap);
  if (!currentVM) Com_Error(ERR_DROP, "VM_DllSyscall: no module is running");
  return VM_DispatchSyscall(currentVM, args);
}

// ---- calling a module

intptr_t VM_CallArgs(vm_t *vm, int32_t *args) {
  if (!vm || !vm->name[0]) Com_Error(ERR_FATAL, "VM_Call with NULL vm");
  if (vm->interrupted) {
    Com_DPrintf("VM_Call: %s was interrupted by the error being handled: not entered\n", vm->name);
    return 0;
  }
  vm_t *oldVM = currentVM;
  lastVM = vm;
  currentVM = vm;
  vm->callLevel++;
  intptr_t r;
  if (vm->entryPoint) {
    r = vm->entryPoint(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9],
                       args[10], args[11], args[12], args[13], args[14], args[15], args[16]);
  } else {
    // The entry frame goes below programStack, which a system call may have
    // left anywhere the module chose: it must still frame inside the segment.
    int32_t p = vm->programStack;
    if (p < VM_ENTRY_FRAME || p > vm->dataMask + 1)
      Com_Error(ERR_DROP, "VM_Call: programStack %d outside the data segment of %s", p, vm->name);
    r = vm->compiled ? VM_CallCompiled(vm, args) : VM_CallInterpreted(vm, args);
  }
  vm->callLevel--;
  if (oldVM) currentVM = oldVM;
  return r;
}

// ---- loading

// The hunk's free space when the current load began, for the developer report.
static int vmHunkBefore;

static void *VM_Alloc(int size) { return Hunk_Alloc(size, h_high); }

vmHeaderCheck_t VM_ValidateHeader(const byte *image, int length, vmHeader_t *h) {
  const vmHeaderCheck_t badMagic = VMH_BAD_MAGIC, badHeader = VMH_BAD_HEADER;
  memset(h, 0, sizeof(*h));
  if (!image || length < 4) return badMagic;
  h->vmMagic = ReadLE32(image);
  if (h->vmMagic != VM_MAGIC && h->vmMagic != VM_MAGIC_VER2) return badMagic;
  int headerSize = h->vmMagic == VM_MAGIC_VER2 ? VM_HEADER_SIZE_VER2 : VM_HEADER_SIZE;
  if (length < headerSize) return badHeader;
  int32_t *fields = &h->instructionCount;
  for (int i = 1; i < headerSize / 4; i++) fields[i - 1] = ReadLE32(image + 4 * i);

  if (h->codeLength <= 0 || h->dataLength < 0 || h->litLength < 0 || h->bssLength < 0 || h->jtrgLength < 0)
    return badHeader;
  // The header's offsets and counts are checked against the file itself, so
  // that nothing later reads beyond what was read.
  if (h->instructionCount <= 0 || h->instructionCount > h->codeLength) return badHeader;
  if (h->codeOffset < 0 || (int64_t)h->codeOffset + h->codeLength > length) return badHeader;
  int64_t stored = (int64_t)h->dataLength + h->litLength + (h->vmMagic == VM_MAGIC_VER2 ? h->jtrgLength : 0);
  if (h->dataOffset < 0 || h->dataOffset + stored > length) return badHeader;
  if ((int64_t)h->dataLength + h->litLength + h->bssLength > VM_MAX_SEGMENT) return badHeader;
  return VMH_OK;
}

static int32_t SegmentSize(const vmHeader_t *h) {
  int32_t total = h->dataLength + h->litLength + h->bssLength;
  int32_t size = 1;
  while (size < total) size <<= 1;
  return size;
}

// The back half of the bytecode reader, from the header on. With `allocate`
// false this is a restart: data, literals and the jump-target table are
// reloaded in place. Answers false when a restart finds different sizes (the
// slot is then released).
static brboolean VM_LoadImage(vm_t *vm, const byte *image, int length, vmHeader_t *h, brboolean allocate) {
  char filename[MAX_BRPATH];
  Com_sprintf(filename, sizeof(filename), "vm/%s.brvm", vm->name);
  vmHeaderCheck_t check = VM_ValidateHeader(image, length, h);
  if (check != VMH_OK) {
    VM_Free(vm);
    if (check == VMH_BAD_MAGIC) Com_Error(ERR_FATAL, "%s does not have a recognisable magic number in its header", filename);
    Com_Error(ERR_FATAL, "%s has bad header", filename);
  }
  if (h->vmMagic == VM_MAGIC_VER2) Com_DPrintf("…which has vmMagic VM_MAGIC_VER2\n");

  int32_t size = SegmentSize(h);
  if (allocate) {
    vm->dataBase = (byte *)VM_Alloc(size + VM_SEGMENT_SPARE);
    vm->dataMask = size - 1;
  } else {
    if (size != vm->dataMask + 1) {
      Com_DPrintf("^3Warning: Data region size of %s not matching afterVM_Restart()\n", filename);
      VM_ReleaseSlot(vm);
      return brfalse;
    }
    memset(vm->dataBase, 0, (size_t)size);
  }
  memcpy(vm->dataBase, image + h->dataOffset, (size_t)h->dataLength + (size_t)h->litLength);

  if (h->vmMagic == VM_MAGIC_VER2) {
    int32_t count = h->jtrgLength / 4;
    const byte *table = image + h->dataOffset + h->dataLength + h->litLength;
    // Only instruction numbers may ever be used as jump targets.
    for (int32_t i = 0; i < count; i++) {
      int32_t target = ReadLE32(table + 4 * i);
      if (target < 0 || target >= h->instructionCount) {
        VM_Free(vm);
        Com_Error(ERR_DROP, "%s has a jump target out of range: %d", filename, target);
      }
    }
    Com_DPrintf("Loading %d jump table targets\n", count);
    if (allocate) {
      vm->jumpTableTargets = count ? (byte *)VM_Alloc(count * 4) : nullptr;
      vm->numJumpTableTargets = count;
    } else {
      if (count != vm->numJumpTableTargets) {
        Com_DPrintf("^3Warning: Jump table size of %s not matching afterVM_Restart()\n", filename);
        VM_Free(vm);
        return brfalse;
      }
      if (count) memset(vm->jumpTableTargets, 0, (size_t)count * 4);
    }
    if (count) memcpy(vm->jumpTableTargets, table, (size_t)count * 4);
  }
  return brtrue;
}

// Reads "vm/<name>.brvm". Answers the file buffer (the caller frees it) or
// null when the file is missing or a restart did not fit.
static byte *VM_LoadBrVM(vm_t *vm, brboolean allocate, vmHeader_t *h, int *length) {
  char filename[MAX_BRPATH];
  Com_sprintf(filename, sizeof(filename), "vm/%s.brvm", vm->name);
  Com_DPrintf("Loading vm file %s…\n", filename);
  void *buffer;
  int len = FS_ReadFileCheck(filename, &buffer);
  if (!buffer) {
    Com_Printf("Failed.\n");
    VM_Free(vm);
    return nullptr;
  }
  // A pack member that failed its CRC check comes back as -2 minus its length:
  // it still loads, and its first guarded system call ends it.
  vm->clean = len >= 0 ? brtrue : brfalse;
  if (len < 0) len = -2 - len;
  if (com_developer && com_developer->integer) Cbuf_ExecuteText(EXEC_NOW, va("which %s\n", filename));
  if (!VM_LoadImage(vm, (const byte *)buffer, len, h, allocate)) {
    FS_FreeFile(buffer);
    return nullptr;
  }
  *length = len;
  return (byte *)buffer;
}

// Reads one hexadecimal field of the symbol map; characters other than
// hexadecimal digits are skipped.
static int32_t ParseHex(const char *text) {
  uint32_t value = 0;
  for (; *text; text++) {
    int c = *text, d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else continue;
    value = value * 16 + (uint32_t)d;
  }
  return (int32_t)value;
}

static void VM_LoadSymbols(vm_t *vm) {
  if (!com_developer || !com_developer->integer) return;
  char name[MAX_BRPATH], symbols[MAX_BRPATH];
  COM_StripExtension3(vm->name, name, sizeof(name));
  Com_sprintf(symbols, sizeof(symbols), "vm/%s.map", name);
  void *buffer;
  FS_ReadFile(symbols, &buffer);
  if (!buffer) {
    Com_Printf("Couldn't load symbol file: %s\n", symbols);
    return;
  }
  COM_BeginParseSession(symbols);
  char *cursor = (char *)buffer;
  vmSymbol_t **tail = &vm->symbols;
  int count = 0;
  for (;;) {
    const char *token = COM_Parse(&cursor);
    if (!token[0]) break;
    int32_t segment = ParseHex(token);
    token = COM_Parse(&cursor);
    if (!token[0]) {
      Com_Printf("WARNING: incomplete line at end of file\n");
      break;
    }
    int32_t value = ParseHex(token);
    token = COM_Parse(&cursor);
    if (!token[0]) {
      Com_Printf("WARNING: incomplete line at end of file\n");
      break;
    }
    if (segment != 0) continue;
    int nameLen = (int)strlen(token);
    vmSymbol_t *sym = (vmSymbol_t *)VM_Alloc((int)sizeof(vmSymbol_t) + nameLen);
    sym->symValue = value >= 0 && value < vm->instructionCount ? vm->instructionPointers[value] : value;
    memcpy(sym->symName, token, (size_t)nameLen + 1);
    *tail = sym;
    tail = &sym->next;
    count++;
  }
  vm->numSymbols = count;
  Com_Printf("%i symbols parsed from %s\n", count, symbols);
  FS_FreeFile(buffer);
}

// Steps after the image is in the slot: code, symbols, stack and guard.
static void VM_FinishBytecode(vm_t *vm, const vmHeader_t *h, const byte *image) {
  vm->instructionCount = h->instructionCount;
  vm->instructionPointers = (int32_t *)VM_Alloc(h->instructionCount * 4);
  vm->compiled = brtrue;
  vm->codeLength = h->codeLength;
  VM_Compile(vm, h, image);
  if (!vm->compiled) VM_PrepareInterpreter(vm, h, image);
}

static void VM_FinishSlot(vm_t *vm) {
  vm->programStack = vm->dataMask + 1;
  vm->stackBottom = vm->dataMask - 65535;
  Com_DPrintf("%s loaded in %d bytes on the hunk\n", vm->name, vmHunkBefore - Hunk_MemoryRemaining());
  // Guard byte 0 stays 0: module strings that run to the top end there.
  for (int k = 1; k < VM_SANITY_BYTES; k++) {
    vm->sanity[k] = (byte)(rand() % 255 + 1);
    vm->dataBase[vm->dataMask + 1 + k] = vm->sanity[k];
  }
  vm->versionChecked = brfalse;
}

// Steps 2 to 6 of creation: the existing slot of that name, or a fresh one.
static vm_t *VM_TakeSlot(const char *module, vmSystemCall_t systemCalls, brboolean *existing) {
  if (!module || !module[0] || !systemCalls) Com_Error(ERR_FATAL, "VM_Create: bad parms");
  *existing = brfalse;
  for (int i = 0; i < MAX_VM; i++)
    if (vmTable[i].name[0] && !Br_stricmp(vmTable[i].name, module)) {
      *existing = brtrue;
      return &vmTable[i];
    }
  vm_t *vm = nullptr;
  for (int i = 0; i < MAX_VM; i++)
    if (!vmTable[i].name[0]) {
      vm = &vmTable[i];
      break;
    }
  if (!vm) Com_Error(ERR_FATAL, "VM_Create: no free vm_t");
  Br_strncpyz(vm->name, module, sizeof(vm->name));
  vm->systemCall = systemCalls;
  return vm;
}

vm_t *VM_Create(const char *module, vmSystemCall_t systemCalls, vmInterpret_t interpret) {
  float pure = Cvar_VariableValue("sv_pure");
  brboolean existing;
  vm_t *vm = VM_TakeSlot(module, systemCalls, &existing);
  if (existing) return vm;
  vmHunkBefore = Hunk_MemoryRemaining();

  if (pure == 0 && interpret == VMI_NATIVE) {
    vmMainProc_t entry = nullptr;
    vm->dllHandle = Sys_LoadDll(module, vm->fqpath, &entry, VM_DllSyscall);
    if (vm->dllHandle) {
      vm->entryPoint = entry;
      return vm;
    }
    Com_DPrintf("Failed loading dll, trying next\n");
  }

  vmHeader_t h;
  int length;
  byte *image = VM_LoadBrVM(vm, brtrue, &h, &length);
  if (!image) return nullptr;
  VM_FinishBytecode(vm, &h, image);
  FS_FreeFile(image);
  VM_LoadSymbols(vm);
  VM_FinishSlot(vm);
  return vm;
}

vm_t *VM_CreateFromImage(const char *module, const byte *image, int length, vmSystemCall_t systemCalls) {
  brboolean existing;
  vm_t *vm = VM_TakeSlot(module, systemCalls, &existing);
  if (existing) return vm;
  vmHunkBefore = Hunk_MemoryRemaining();
  vmHeader_t h;
  vm->clean = brtrue;
  VM_LoadImage(vm, image, length, &h, brtrue);
  VM_FinishBytecode(vm, &h, image);
  VM_FinishSlot(vm);
  return vm;
}

vm_t *VM_Restart(vm_t *vm) {
  if (!vm) return nullptr;
  if (vm->dllHandle) {
    char name[MAX_BRPATH];
    vmSystemCall_t systemCall = vm->systemCall;
    Br_strncpyz(name, vm->name, sizeof(name));
    VM_ReleaseSlot(vm);
    return VM_Create(name, systemCall, VMI_NATIVE);
  }
  Com_Printf("VM_Restart()\n");
  vmHeader_t h;
  int length;
  byte *image = VM_LoadBrVM(vm, brfalse, &h, &length);
  if (!image) Com_Error(ERR_DROP, "VM_Restart failed");
  FS_FreeFile(image);
  return vm;
}

// ---- commands

static void VM_Info_f(void) {
  Com_Printf("%s", Trans_Gettext("Registered virtual machines:\n"));
  for (int i = 0; i < MAX_VM; i++) {
    vm_t *vm = &vmTable[i];
    if (!vm->name[0]) break;
    Com_Printf("%s : ", vm->name);
    if (vm->dllHandle) {
      Com_Printf("native\n");
      continue;
    }
    Com_Printf(vm->compiled ? "compiled on load\n" : "interpreted\n");
    Com_Printf("    code length : %7i\n", vm->codeLength);
    Com_Printf("    table length: %7i\n", vm->instructionCount * 4);
    Com_Printf("    data length : %7i\n", vm->dataMask + 1);
  }
}

static int CompareProfileCounts(const void *a, const void *b) {
  const vmSymbol_t *sa = *(const vmSymbol_t *const *)a, *sb = *(const vmSymbol_t *const *)b;
  return sa->profileCount < sb->profileCount ? -1 : sa->profileCount > sb->profileCount ? 1 : 0;
}

static void VM_VmProfile_f(void) {
  vm_t *vm = lastVM;
  if (!vm || !vm->numSymbols) return;
  vmSymbol_t **sorted = (vmSymbol_t **)Z_Malloc(vm->numSymbols * (int)sizeof(*sorted));
  int n = 0;
  double total = 0;
  for (vmSymbol_t *s = vm->symbols; s && n < vm->numSymbols; s = s->next) {
    sorted[n++] = s;
    total += s->profileCount;
  }
  qsort(sorted, (size_t)n, sizeof(*sorted), CompareProfileCounts);
  for (int i = 0; i < n; i++) {
    // Nothing counts yet, so the total is usually 0: the share is then 0.
    int percent = total > 0 ? (int)(sorted[i]->profileCount * 100.0 / total) : 0;
    Com_Printf("%2i%% %9i %s\n", percent, sorted[i]->profileCount, sorted[i]->symName);
    sorted[i]->profileCount = 0;
  }
  Com_Printf("    %9.0f total\n", total);
  Z_Free(sorted);
}

void VM_Init(void) {
  vm_cgame = Cvar_Get("vm_cgame", "0", CVF_ARCHIVED);
  vm_game = Cvar_Get("vm_game", "0", CVF_ARCHIVED);
  vm_ui = Cvar_Get("vm_ui", "0", CVF_ARCHIVED);
  Cmd_AddCommand("vmprofile", VM_VmProfile_f);
  Cmd_AddCommand("vminfo", VM_Info_f);
  memset(vmTable, 0, sizeof(vmTable));
  currentVM = nullptr;
  lastVM = nullptr;
}
