// mem.h: zone and hunk memory. Three heaps made at start-up and never given
// back: the main zone (tagged blocks freed one by one), the small zone (short
// strings and small records) and the hunk (level data from one end,
// temporary blocks from the other). Allocation never answers null: an
// exhausted zone is fatal, an exhausted hunk a drop error.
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

// ---- zone layout (exposed for meminfo-style walks and tests)

#define ZONEID 0x1d4a11
#define ZONE_TRAILER_SIZE 4   // a used block's last bytes hold ZONEID
#define ZONE_MIN_FRAGMENT 64  // a free remainder of this many bytes or fewer is not split off
#define SMALL_ZONE_SIZE 0x80000
#define MIN_ZONE_MEGS 96

typedef struct memblock_s {
  int size;  // whole block: header, caller's bytes, trailer, rounding
  int tag;   // TAG_FREE for a free block
  struct memblock_s *next, *prev;
  int id;    // ZONEID
} memblock_t;

typedef struct {
  int size;              // whole zone, this record included
  int used;              // bytes of all allocated blocks
  memblock_t blocklist;  // sentinel of the address-ordered ring
  memblock_t *rover;     // where the next search begins
} memzone_t;

extern memzone_t *mainzone;
extern memzone_t *smallzone;

// ---- zone

// Every zone allocator clears its block except S_Malloc.
void *Z_TagMalloc(int size, int tag);
void *Z_Malloc(int size);
void *S_Malloc(int size);
void Z_Free(void *ptr);
void Z_FreeTags(int tag);
void Z_CheckHeap(void);
void Z_LogHeap(void);
void Z_ClearZone(memzone_t *zone, int size);
void Com_TouchMemory(void);
// The empty text and single digits answer shared static text that Z_Free
// ignores; everything else is a small-zone copy.
char *CopyString(const char *in);

void Com_InitSmallZoneMemory(void);
void Com_InitZoneMemory(void);

// ---- hunk

#define HUNK_MAGIC 0x89537892
#define HUNK_FREE_MAGIC 0x89537893
#define HUNK_ALIGN 32
#define HUNK_USED_STEP 2500  // com_hunkused follows the real use in steps larger than this

typedef struct {
  unsigned int magic;
  int size;  // the block's bytes, this header included
} hunkHeader_t;

typedef struct {
  int mark;
  int permanent;
  int temp;
  int tempHighwater;
} hunkUsed_t;

void Com_InitHunkMemory(void);
void *Hunk_Alloc(int size, ha_pref preference);
void *Hunk_AllocateTempMemory(int size);
void Hunk_FreeTempMemory(void *buf);
void Hunk_ClearTempMemory(void);
void Hunk_SetMark(void);
void Hunk_ClearToMark(void);
brboolean Hunk_CheckMark(void);
void Hunk_Clear(void);
int Hunk_MemoryRemaining(void);
void Com_GetHunkInfo(int *hunkused, int *hunkexpected);
void Com_Meminfo_f(void);
void Com_ResetHunkUsed(void);  // the hunk-use counter and com_hunkused back to 0

// Read-only views of the hunk's two ends, for reports and tests.
const hunkUsed_t *Hunk_LowEnd(void);
const hunkUsed_t *Hunk_HighEnd(void);
const byte *Hunk_Base(void);
int Hunk_Total(void);

extern int com_hunkusedvalue;
extern int com_expectedhunkusage;  // set by the server and client from their usage file; -1 unknown
