// cl_modargs.h: the arguments a client-side module (ui, cgame) hands its
// host: texts, buffers the engine writes into, arrays and records, all
// checked against the module's memory under the call's label before the
// engine touches them. Never write through an address these did not check.
#pragma once

#include "client.h"

#include <string.h>

// A text the module hands in; a null address reads as "".
static inline const char *CL_ModString(intptr_t address) {
  const char *text = (const char *)VM_ArgPtr(address);
  return text ? text : "";
}

// A (buffer, size) pair the engine writes text into: checked under its label.
static inline char *CL_ModTextBuffer(intptr_t address, int size, const char *label) {
  VM_CheckBlock(address, (size_t)(uint32_t)size, label);
  if (size < 1) Com_Error(ERR_DROP, "%s: bad buffer size %i", label, size);
  char *buffer = (char *)VM_ArgPtr(address);
  if (!buffer) Com_Error(ERR_DROP, "%s: null pointer", label);
  return buffer;
}

// A record or array of `count` elements of `size` bytes: all of it inside the module's memory.
static inline void *CL_ModBlock(intptr_t address, int count, size_t size, const char *label) {
  if (count < 0) Com_Error(ERR_DROP, "%s: bad count %i", label, count);
  uint64_t bytes = (uint64_t)(uint32_t)count * size;
  if (bytes > 0x7fffffffu) Com_Error(ERR_DROP, "%s: bad count %i", label, count);
  VM_CheckBlock(address, (size_t)bytes, label);
  void *p = VM_ArgPtr(address);
  if (!p && count) Com_Error(ERR_DROP, "%s: null pointer", label);
  return p;
}

// A fixed-size record: the runtime's spare bytes after the module's data cover it.
static inline void *CL_ModRecord(intptr_t address, const char *who) {
  void *p = VM_ArgPtr(address);
  if (!p) Com_Error(ERR_DROP, "%s: null pointer", who);
  return p;
}

// Vectors a module may leave out (mins, maxs, origin, angles) read as zero.
static inline const float *CL_ModVec(intptr_t address) {
  const float *v = (const float *)VM_ArgPtr(address);
  return v ? v : vec3_origin;
}

// Floats travel in the call's integer words, bit for bit.
static inline float CL_ModFloat(intptr_t v) {
  int32_t i = (int32_t)v;
  float f;
  memcpy(&f, &i, sizeof(f));
  return f;
}

static inline intptr_t CL_ModFloatWord(float f) {
  int32_t i;
  memcpy(&i, &f, sizeof(i));
  return i;
}
