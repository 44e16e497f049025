// fuzz_cpuid.cpp: the processor identification as a virtual machine or a
// hostile hypervisor may answer it: every identification request is
// answered with the next 16 bytes of the input (zero bytes past its end),
// and the record is filled from those answers. The record's texts stay
// terminated, its descriptor list inside its array, and the number of
// requests bounded. Owns the replay position.
#include "cpuinfo/cpuinfo.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static const uint8_t *input;
static size_t inputSize, inputPos;
static int requests;
#define FUZZ_MAX_REQUESTS 2000  // the descriptor leaf may ask to be read 255 times

static CI_BOOL HasIdentification(void) { return inputSize > 0 && (input[0] & 1); }

static void Answer(Registers *r, unsigned int index) {
  if (++requests > FUZZ_MAX_REQUESTS) __builtin_trap();
  uint8_t bytes[16] = {0};
  for (int i = 0; i < 16 && inputPos < inputSize; i++) bytes[i] = input[inputPos++];
  memcpy(&r->eax, bytes, 4);
  memcpy(&r->ebx, bytes + 4, 4);
  memcpy(&r->ecx, bytes + 8, 4);
  memcpy(&r->edx, bytes + 12, 4);
}

static const CPUIDSource replay = {HasIdentification, Answer};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  input = data;
  inputSize = size;
  inputPos = size ? 1 : 0;
  requests = 0;
  SetCPUIDSource(&replay);
  CPUINFO info;
  memset(&info, 0x5a, sizeof(info));
  GetCPUInfo(&info, 0);
  if (strnlen(info.vendorID, sizeof(info.vendorID)) >= sizeof(info.vendorID)) __builtin_trap();
  if (strnlen(info.brandString, sizeof(info.brandString)) >= sizeof(info.brandString)) __builtin_trap();
  (void)HasSSE2(&info);
  (void)Is64Bit(&info);
  SetCPUIDSource(NULL);
  return 0;
}
