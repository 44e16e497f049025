// vm.h: the module runtime: the three module slots, the bytecode file
// format and its instruction set, the call interface into modules and the
// system calls they make back. State lives in vm.cpp (the slots, the
// current module); the interpreter is vm_interpreted.cpp. Main thread only.
// A module is outside code: nothing declared here may trust what it hands in.
#pragma once

#include "br_types.h"

// ---- the bytecode file
#define VM_MAGIC 0x12721444      // header without a jump-target table
#define VM_MAGIC_VER2 0x12721445 // header with one
#define VM_HEADER_SIZE 32        // bytes of a VM_MAGIC header
#define VM_HEADER_SIZE_VER2 36   // bytes of a VM_MAGIC_VER2 header
#define VM_SEGMENT_SPARE 0x8000  // bytes after the data segment: guard area and spare room
#define VM_SANITY_BYTES 16       // guard bytes right after the segment
#define VM_MAX_SEGMENT 0x40000000 // largest data segment a file may ask for
#define VM_OPSTACK_SLOTS 256     // the operand stack; its index is one byte wide
#define VM_OPSTACK_GUARD 0xDEADBEEF
#define VM_ENTRY_ARGS 9          // arguments a bytecode vmMain receives
#define VM_NATIVE_ARGS 16        // arguments a native vmMain receives
#define VM_ENTRY_FRAME 48        // bytes of the engine's entry frame
#define VM_MAX_CALL_DEPTH 0x10000 // nested bytecode procedure calls within one VM_Call
#define MAX_VM 3

typedef struct {
  int32_t vmMagic;
  int32_t instructionCount;
  int32_t codeOffset;
  int32_t codeLength;
  int32_t dataOffset;
  int32_t dataLength;
  int32_t litLength;
  int32_t bssLength;
  int32_t jtrgLength; // VM_MAGIC_VER2 only; 0 otherwise
} vmHeader_t;

// The instruction set; the byte values are the file format.
typedef enum {
  OP_UNDEF, OP_IGNORE, OP_BREAK, OP_ENTER, OP_LEAVE, OP_CALL, OP_PUSH, OP_POP, OP_CONST, OP_LOCAL,
  OP_JUMP, OP_EQ, OP_NE, OP_LTI, OP_LEI, OP_GTI, OP_GEI, OP_LTU, OP_LEU, OP_GTU, OP_GEU,
  OP_EQF, OP_NEF, OP_LTF, OP_LEF, OP_GTF, OP_GEF, OP_LOAD1, OP_LOAD2, OP_LOAD4, OP_STORE1,
  OP_STORE2, OP_STORE4, OP_ARG, OP_BLOCK_COPY, OP_SEX8, OP_SEX16, OP_NEGI, OP_ADD, OP_SUB,
  OP_DIVI, OP_DIVU, OP_MODI, OP_MODU, OP_MULI, OP_MULU, OP_BAND, OP_BOR, OP_BXOR, OP_BCOM,
  OP_LSH, OP_RSHI, OP_RSHU, OP_NEGF, OP_ADDF, OP_SUBF, OP_DIVF, OP_MULF, OP_CVIF, OP_CVFI,
  OP_MAX = OP_CVFI
} opcode_t;

// Bytes of the operand that follows an opcode byte in the file (0, 1 or 4).
int VM_OperandSize(int opcode);

// ---- the shared system calls (numbers below 256)
typedef enum {
  TRAP_MEMSET = 0,
  TRAP_MEMCPY,
  TRAP_MEMCMP,
  TRAP_STRNCPY,
  TRAP_SIN,
  TRAP_COS,
  TRAP_ASIN,
  TRAP_TAN,
  TRAP_ATAN,
  TRAP_ATAN2,
  TRAP_SQRT,
  TRAP_FLOOR,
  TRAP_CEIL,
  TRAP_MATRIXMULTIPLY = 128,
  TRAP_ANGLEVECTORS,
  TRAP_PERPENDICULARVECTOR,
  TRAP_TESTPRINTINT = 224,
  TRAP_TESTPRINTFLOAT,
  TRAP_VERSION = 255
} sharedImport_t;

#define VM_ABI_MAJOR 2
#define VM_ABI_MINOR 0

// ---- one loaded module
typedef enum { VMI_NATIVE, VMI_COMPILED } vmInterpret_t;

typedef intptr_t (*vmSystemCall_t)(intptr_t *args);
// A native module's entry: the command and 16 argument words (the same
// type as the platform layer's sysVmMain_t).
typedef intptr_t (*vmMainProc_t)(int callNum, ...);
// What a native module receives in dllEntry: word 0 the call number, then the arguments.
typedef intptr_t (*vmDllSyscall_t)(intptr_t arg, ...);

typedef struct vmSymbol_s {
  struct vmSymbol_s *next;
  int32_t symValue;
  int32_t profileCount;
  char symName[1]; // allocated to the name's length + 1
} vmSymbol_t;

typedef struct vm_s vm_t;
struct vm_s {
  int32_t programStack;
  vmSystemCall_t systemCall;
  char name[MAX_BRPATH];
  void *searchPath;
  void *dllHandle;
  vmMainProc_t entryPoint;
  void (*destroy)(vm_t *self);
  brboolean currentlyInterpreting;
  brboolean compiled;
  byte *codeBase;
  int32_t entryOfs;
  int32_t codeLength;
  int32_t *instructionPointers;
  int32_t instructionCount;
  byte *dataBase;
  int32_t dataMask;
  int32_t stackBottom;
  int32_t numSymbols;
  vmSymbol_t *symbols;
  int32_t callLevel;
  int32_t breakFunction;
  int32_t breakCount;
  byte *jumpTableTargets;
  int32_t numJumpTableTargets;
  char fqpath[MAX_BRPATH + 1];
  void *brvmModuleProvider;
  byte sanity[VM_SANITY_BYTES];
  brboolean versionChecked;
  brboolean clean;
  // The interpreter's bookkeeping: prepared words in use, and one byte per
  // prepared word telling whether an instruction starts there.
  int32_t codeWords;
  byte *instructionStarts;
  // Beside the words (never in the segment): each instruction start's handler
  // kind, and the handler addresses the first interpreted call fills in.
  byte *handlerKinds;
  const void **handlers;
  brboolean handlersReady;
  // A call into the module was in progress when a forced unload began (an
  // error, a signal or a quit from inside it): until the unload is done the
  // module is not entered again, and its unload frees it without a call.
  brboolean interrupted;
};

extern vm_t *currentVM;
extern vm_t *lastVM;

// ---- lifecycle
void VM_Init(void);
vm_t *VM_Create(const char *module, vmSystemCall_t systemCalls, vmInterpret_t interpret);
vm_t *VM_Restart(vm_t *vm);
void VM_Free(vm_t *vm);
void VM_Clear(void);
// Raised around the unloading of modules after an error, a signal or a quit.
// Start marks every module with a call in progress as interrupted; VM_Call
// answers 0 for an interrupted module without entering it. Done clears both.
void VM_Forced_Unload_Start(void);
void VM_Forced_Unload_Done(void);
// After an error has unwound out of module code: no module call is running
// any more, so the call bookkeeping goes back to its resting state.
void VM_ClearCallLevel(void);
void VM_Debug(int level);
int VM_DebugLevel(void);

// ---- calling a module
// Calls the module with a command number and up to 16 argument words
// (missing ones are 0); answers its result.
intptr_t VM_CallArgs(vm_t *vm, int32_t *args);
template <typename... Args> inline intptr_t VM_Call(vm_t *vm, int callnum, Args... args) {
  static_assert(sizeof...(Args) <= VM_NATIVE_ARGS, "VM_Call takes at most 16 arguments");
  int32_t words[VM_NATIVE_ARGS + 1] = {callnum, (int32_t)(intptr_t)args...};
  return VM_CallArgs(vm, words);
}

// ---- system calls from modules
intptr_t VM_DllSyscall(intptr_t arg, ...);
intptr_t VM_SystemCall(intptr_t *args);
// The version and guard steps around one bytecode or native system call,
// then its dispatch. args[0] holds the call number.
intptr_t VM_DispatchSyscall(vm_t *vm, intptr_t *args);

// ---- pointer translation and range checks
void *VM_ArgPtr(intptr_t intValue);
void *VM_ExplicitArgPtr(vm_t *vm, intptr_t intValue);
void VM_CheckBlock(intptr_t buf, size_t n, const char *fail);
void VM_CheckBlockPair(intptr_t dest, intptr_t src, size_t dn, size_t sn, const char *fail);
void VM_BlockCopy(uint32_t dest, uint32_t src, uint32_t n);

// ---- the loader's parts, open to tests and fuzzing
// Checks a bytecode image's header against the image's own length and
// fills `header`. Either fault is fatal for the loader.
typedef enum { VMH_OK, VMH_BAD_MAGIC, VMH_BAD_HEADER } vmHeaderCheck_t;
vmHeaderCheck_t VM_ValidateHeader(const byte *image, int length, vmHeader_t *header);
// VM_Create for a bytecode image already in memory (no file system, no
// native library, no symbols): the same checks and errors as a file.
vm_t *VM_CreateFromImage(const char *module, const byte *image, int length, vmSystemCall_t systemCalls);

// ---- execution paths
// `image` is the whole file as read; the header has been validated.
void VM_Compile(vm_t *vm, const vmHeader_t *header, const byte *image);
intptr_t VM_CallCompiled(vm_t *vm, int32_t *args);
void VM_PrepareInterpreter(vm_t *vm, const vmHeader_t *header, const byte *image);
intptr_t VM_CallInterpreted(vm_t *vm, int32_t *args);

// Test-only: when positive, a call is dropped after this many transfers of
// control (taken branches, jumps, calls and returns in the interpreter;
// backward branches and jumps and calls in compiled code): fuzzing runs
// hostile programs that may loop forever, and every endless run passes one.
extern int vm_instructionBudget;
// Test-only: when set, VM_Compile declines every module, so the loader
// prepares the interpreter (the differential tests run both paths).
extern int vm_forceInterpreter;
