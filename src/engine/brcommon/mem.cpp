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

// Hunk blocks are chained so that Hunk_Clear can release them all at once;
// the link sits in a 16-byte header that keeps the caller's block aligned.
#define HUNK_HEADER 16
struct hunkBlock_t {
  hunkBlock_t *next;
};
static hunkBlock_t *hunkBlocks;

void *Hunk_Alloc(int size, ha_pref preference) {
  if (size < 0) Com_Error(ERR_DROP, "Hunk_Alloc: bad size %i", size);
  hunkBlock_t *b = (hunkBlock_t *)Alloc(HUNK_HEADER + size);
  b->next = hunkBlocks;
  hunkBlocks = b;
  return (char *)b + HUNK_HEADER;
}

void Hunk_Clear(void) {
  while (hunkBlocks) {
    hunkBlock_t *next = hunkBlocks->next;
    free(hunkBlocks);
    hunkBlocks = next;
  }
}
void *Hunk_AllocateTempMemory(int size) { return Alloc(size); }
void Hunk_FreeTempMemory(void *buf) { free(buf); }
void Com_InitSmallZoneMemory(void) {}
void Com_InitZoneMemory(void) {}
void Com_InitHunkMemory(void) {}
void Com_ResetHunkUsed(void) {}
