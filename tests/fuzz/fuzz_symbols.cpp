// fuzz_symbols.cpp: the symbol map "vm/<module>.map" that a developer run
// reads next to a bytecode module. The input is the map; the module is a
// small fixed program, loaded from the file system as a game would, then
// called once and profiled so that every symbol read is walked and printed.
// The symbol list must hold exactly the count it reports, every name must be
// a terminated token, and a value inside the code must have been turned into
// an instruction's offset. Owns the module's folder and the recovery point.
#include <setjmp.h>

#include <vector>

#include "fuzz_engine.h"
#include "fuzz_module_wraps.h"
#include "../../tools/brvmasm/brvmasm.h"

static const size_t MAX_INPUT = 1 << 16;
#define FUZZ_INSTRUCTIONS 64  // instruction numbers past this stay plain values

static std::string mapPath;

static intptr_t FuzzSyscalls(intptr_t *args) { return 0; }

static void BringUp(void) {
  FuzzSilence();  // the loader and the profile print a lot
  FuzzStartCore();
  VM_Init();
  const std::string dir = FuzzMakeBase("sym");
  mkdir((dir + "/main/vm").c_str(), 0750);

  brvm::Assembler as;
  as.word(0);
  as.proc("vmMain", 16);
  for (int i = 0; i < FUZZ_INSTRUCTIONS; i++) as.op(brvm::IGNORE);
  as.op(brvm::CONST, 7);
  as.ret(16);
  std::vector<uint8_t> image = as.build();
  FuzzWriteFile(dir + "/main/vm/sym.brvm", image.data(), image.size());
  mapPath = dir + "/main/vm/sym.map";

  Cvar_Set("sv_pure", "0");
  FS_InitFilesystem();
  com_developer = Cvar_Get("developer", "1", 0);
  Cvar_Set("developer", "1");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    ready = true;
    BringUp();
  }
  if (size > MAX_INPUT) return 0;
  FuzzWriteFile(mapPath, data, size);

  static vm_t *volatile vm;
  vm = nullptr;
  vm_forceInterpreter = 1;  // the symbols do not depend on the back end
  if (setjmp(fuzzJump) == 0) vm = VM_Create("sym", FuzzSyscalls, VMI_COMPILED);
  vm_forceInterpreter = 0;
  if (!vm) abort();  // the module is sound: whatever the map holds, it loads

  int walked = 0;
  for (vmSymbol_t *s = vm->symbols; s; s = s->next) {
    if (++walked > vm->numSymbols) abort();
    size_t len = strnlen(s->symName, MAX_TOKEN_CHARS);
    if (len == 0 || len >= MAX_TOKEN_CHARS) abort();
  }
  if (walked != vm->numSymbols) abort();

  if (setjmp(fuzzJump) == 0) {
    if (VM_Call(vm, 0) != 7) abort();
    Cmd_ExecuteString("vmprofile");
  }
  VM_Clear();
  FreeBlocks();
  return 0;
}
