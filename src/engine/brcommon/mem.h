// mem.h: zone and hunk memory. Allocation never answers null: an exhausted
// zone is fatal, an exhausted hunk a drop error.
#pragma once

#include "br_types.h"

typedef enum {
  TAG_FREE,
  TAG_GENERAL,
  TAG_BOTLIB,
  TAG_RENDERER,
  TAG_SMALL,
  TAG_CRYPTO,
  TAG_STATIC
} memtag_t;

typedef enum { h_high, h_low, h_dontcare } ha_pref;

void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);
void *S_Malloc(int size);
void Z_Free(void *ptr);
char *CopyString(const char *in);

void *Hunk_Alloc(int size, ha_pref preference);
void Hunk_Clear(void);  // releases every hunk block: whatever pointed into the hunk is gone
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *buf);

void Com_InitSmallZoneMemory(void);
void Com_InitZoneMemory(void);
void Com_InitHunkMemory(void);
void Com_ResetHunkUsed(void);  // the hunk-use counter back to 0
