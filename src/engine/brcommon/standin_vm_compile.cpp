// standin_vm_compile.cpp: STAND-IN for the x86 bytecode compiler: it
// declines every module, so the loader prepares the interpreter instead.
// Owns no state. Must never leave `compiled` set.
#include "brcommon.h"

void VM_Compile(vm_t *vm, const vmHeader_t *header, const byte *image) { vm->compiled = brfalse; }

intptr_t VM_CallCompiled(vm_t *vm, int32_t *args) {
  Com_Error(ERR_DROP, "VM_CallCompiled: no compiled code for %s", vm->name);
}
