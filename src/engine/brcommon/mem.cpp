// mem.cpp: STAND-IN for zone and hunk memory: plain heap blocks with the
// interface's guarantees (cleared, never null). Replaced by the real zone.
#include "brcommon.h"

static void *Alloc(int size) {
  if (size < 0) Com_Error(ERR_FATAL, "Z_Malloc: bad size %i", size);
  void *p = calloc(1, (size_t)size + 1);
  if (!p) Com_Error(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes", size);
  return p;
}

void *Z_TagMalloc(int size, int tag) { return Alloc(size); }
void *Z_Malloc(int size) { return Alloc(size); }
void *S_Malloc(int size) { return Alloc(size); }
void Z_Free(void *ptr) { free(ptr); }

char *CopyString(const char *in) {
  size_t len = strlen(in);
  char *out = (char *)Alloc((int)len);
  memcpy(out, in, len + 1);
  return out;
}

void *Hunk_Alloc(int size, ha_pref preference) { return Alloc(size); }
void *Hunk_AllocateTempMemory(int size) { return Alloc(size); }
void Hunk_FreeTempMemory(void *buf) { free(buf); }
void Com_InitSmallZoneMemory(void) {}
void Com_InitZoneMemory(void) {}
void Com_InitHunkMemory(void) {}
void Com_ResetHunkUsed(void) {}
