// standin_vm.cpp: STAND-IN for the module runtime: no module can load yet.
#include "brcommon.h"

void VM_Init(void) {}
void VM_Forced_Unload_Start(void) {}
void VM_Forced_Unload_Done(void) {}
void VM_Clear(void) {}
void VM_ClearCallLevel(void) {}
