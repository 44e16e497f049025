// conversions.cpp: the three conversion pointers every user calls through,
// and their choice from the processor feature mask (start-up makes it once,
// before any other thread exists).
// Owns Br_ftol, Br_VMftol and Br_SnapVector. The routines themselves are in
// ftola.S and snapvector.S.
#include "brcommon.h"

long (*Br_ftol)(float f);
int (*Br_VMftol)(void);
void (*Br_SnapVector)(vec_t *vec);

// The SSE snap needs SSE2's packed integer conversions.
brboolean Br_SelectConversions(int features) {
  if (features & CF_SSE) {
    Br_ftol = brftolsse;
    Br_VMftol = brvmftolsse;
    Br_SnapVector = (features & CF_SSE2) ? brsnapvectorsse : brsnapvectorx87;
    return brtrue;
  }
  Br_ftol = brftolx87;
  Br_VMftol = brvmftolx87;
  Br_SnapVector = brsnapvectorx87;
  return brfalse;
}
