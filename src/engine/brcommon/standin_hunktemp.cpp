// standin_hunktemp.cpp: STAND-IN for clearing the temporary side of the hunk
// at once; the heap-backed stand-in frees every temporary block on its own,
// so there is nothing left to clear. Replaced by the real hunk.
#include "brcommon.h"

void Hunk_ClearTempMemory(void) {}
