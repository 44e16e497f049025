// br_snap.h: the float conversion and vector snapping routines, in an SSE
// and an x87 form each; Com_Init picks the forms once and every user calls
// through the pointers. Executable only (the renderer has no use for them).
#pragma once

#include "br_types.h"

extern long (*Br_ftol)(float f);
extern int (*Br_VMftol)(void);
extern void (*Br_SnapVector)(vec_t *vec);

// Points the three at the SSE or x87 forms for a cpuFeatures_t mask; true
// when the SSE forms were chosen.
brboolean Br_SelectConversions(int features);

extern "C" {
long brftolsse(float f);
long brftolx87(float f);
int brvmftolsse(void);
int brvmftolx87(void);
void brsnapvectorsse(vec_t *vec);
void brsnapvectorx87(vec_t *vec);
}
