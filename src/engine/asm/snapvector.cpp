// snapvector.cpp: STAND-IN for the float conversion routines until their
// machine-level forms exist: portable C++ with the same results for the
// function-pointer forms. The module-stack forms are not usable yet.
#include "br_shared.h"

#include <cmath>

long (*Br_ftol)(float f);
int (*Br_VMftol)(void);
void (*Br_SnapVector)(vec_t *vec);

static long FtolTrunc(float f) {
  if (!(f > -2147483649.0f && f < 2147483648.0f)) return (long)INT32_MIN;
  return (long)f;
}

static long FtolNearest(float f) {
  if (!(f > -2147483649.0f && f < 2147483648.0f)) return (long)INT32_MIN;
  return (long)std::nearbyint(f);
}

static void SnapNearest(vec_t *v) {
  for (int i = 0; i < 3; i++) v[i] = std::nearbyint(v[i]);
}

extern "C" {
long brftolsse(float f) { return FtolTrunc(f); }
long brftolx87(float f) { return FtolNearest(f); }
int brvmftolsse(void) { return 0; }
int brvmftolx87(void) { return 0; }
void brsnapvectorsse(vec_t *vec) { SnapNearest(vec); }
void brsnapvectorx87(vec_t *vec) { SnapNearest(vec); }
}
