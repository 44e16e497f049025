// standin_cpu.cpp: STAND-IN for the processor feature mask, asked of the
// compiler's own detection until the identification code exists.
#include "brcommon.h"

int Sys_GetProcessorFeatures(void) {
  int f = CF_RDTSC;
  if (__builtin_cpu_supports("mmx")) f |= CF_MMX;
  if (__builtin_cpu_supports("sse")) f |= CF_SSE;
  if (__builtin_cpu_supports("sse2")) f |= CF_SSE2;
  if (__builtin_cpu_supports("sse3")) f |= CF_SSE3;
  if (__builtin_cpu_supports("ssse3")) f |= CF_SSSE3;
  if (__builtin_cpu_supports("sse4.1")) f |= CF_SSE4_1;
  if (__builtin_cpu_supports("sse4.2")) f |= CF_SSE4_2;
  return f;
}
