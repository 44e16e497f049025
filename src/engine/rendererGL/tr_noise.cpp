// tr_noise.cpp: the renderer's noise: a seeded table of 256 values and 256
// permutation bytes, and four-dimensional value noise over it for material
// expressions and deforms.
// Owns the two tables, rebuilt with the same seed at every start, so the
// noise is the same every time. Main thread only.
#include "tr_local.h"

#include <stdlib.h>

// ---- constants

#define NOISE_SIZE 256
#define NOISE_MASK (NOISE_SIZE - 1)
#define NOISE_SEED 1001
#define NOISE_RAND_RANGE 2147483648.0  // the generator's values lie below 2^31

// ---- tables

static float s_noise_table[NOISE_SIZE];
static byte s_noise_perm[NOISE_SIZE];

void R_NoiseInit(void) {
  srand(NOISE_SEED);
  for (int i = 0; i < NOISE_SIZE; i++) {
    s_noise_table[i] = (float)(rand() / NOISE_RAND_RANGE * 2.0 - 1.0);
    // in 64 bits: a draw times 255 passes 2^31
    s_noise_perm[i] = (byte)((int64_t)rand() * 255 / (int64_t)NOISE_RAND_RANGE);
  }
}

float R_NoiseTableValue(int i) { return s_noise_table[i & NOISE_MASK]; }
int R_NoisePermValue(int i) { return s_noise_perm[i & NOISE_MASK]; }

// ---- value noise

static inline int P(int n) { return s_noise_perm[n & NOISE_MASK]; }

static inline float R_NoiseLattice(int i, int j, int k, int l) { return s_noise_table[P(i + P(j + P(k + P(l))))]; }

// The lattice repeats every 256 units on each axis, so a coordinate is
// taken modulo 256 first: the integer part then always fits an int.
static float R_NoiseWrap(float v, int *whole) {
  if (!isfinite(v)) v = 0;
  float w = fmodf(v, (float)NOISE_SIZE);
  if (w < 0) w += NOISE_SIZE;
  const float f = floorf(w);
  *whole = (int)f & NOISE_MASK;
  return w - f;
}

static inline float R_Lerp(float a, float b, float f) { return a + (b - a) * f; }

float R_NoiseGet4f(float x, float y, float z, float t) {
  int ix, iy, iz, it;
  const float fx = R_NoiseWrap(x, &ix), fy = R_NoiseWrap(y, &iy);
  const float fz = R_NoiseWrap(z, &iz), ft = R_NoiseWrap(t, &it);
  float value[2];
  for (int l = 0; l < 2; l++) {
    float zs[2];
    for (int k = 0; k < 2; k++) {
      float ys[2];
      for (int j = 0; j < 2; j++)
        ys[j] = R_Lerp(R_NoiseLattice(ix, iy + j, iz + k, it + l), R_NoiseLattice(ix + 1, iy + j, iz + k, it + l), fx);
      zs[k] = R_Lerp(ys[0], ys[1], fy);
    }
    value[l] = R_Lerp(zs[0], zs[1], fz);
  }
  return R_Lerp(value[0], value[1], ft);
}
