// sys_cpu.cpp: the processor feature mask that start-up reads to choose its
// float conversion routines, made from the processor identification record.
// Owns no state: the record lives only for the duration of the call.
#include "brcommon.h"

#include "cpuinfo/cpuinfo.h"

// ---- the mask, one bit per feature test in the order of cpuFeatures_t

typedef struct {
  CI_BOOL (*test)(const CPUINFO *);
  cpuFeatures_t bit;
} featureTest_t;

static const featureTest_t featureTests[] = {
    {HasMMX, CF_MMX},       {HasMMXExt, CF_MMX_EXT}, {Has3DNow, CF_3DNOW},       {Has3DNowExt, CF_3DNOW_EXT},
    {HasSSE, CF_SSE},       {HasSSE2, CF_SSE2},      {HasSSE3, CF_SSE3},         {HasSSSE3, CF_SSSE3},
    {HasSSE4_1, CF_SSE4_1}, {HasSSE4_2, CF_SSE4_2},  {HasHTT, CF_HasHTT},        {HasSerial, CF_HasSerial},
    {Is64Bit, CF_Is64Bit},
};

int Sys_GetProcessorFeatures(void) {
  CPUINFO cpuinfo;
  GetCPUInfo(&cpuinfo, 0);
  int features = HasCPUID() ? CF_RDTSC : 0;
  for (const featureTest_t &t : featureTests)
    if (t.test(&cpuinfo)) features |= t.bit;
  return features;
}
