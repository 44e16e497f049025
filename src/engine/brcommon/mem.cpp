// mem.cpp: the engine's three heaps. The main and small zones are first-fit
// rings of tagged blocks with a rover and integrity words; the hunk is one
// region used from both ends, level data on one end and short-lived
// temporary blocks on the other, the ends trading roles by their use.
// Owns the zones, the static strings, the hunk and its counters.
// Main thread only, nothing is locked; never answers null: every failure is
// a Com_Error of the kind the callers rely on.
#include "brcommon.h"

#include <limits.h>

// ---- limits

#define MEGABYTE (1024 * 1024)
#define ZONE_LOG_BUFFER 4096
#define SENTINEL_TAG 1  // never TAG_FREE, so the sentinel is never chosen or merged
#define MIN_HUNK_MEGS 256
#define MIN_DEDICATED_HUNK_MEGS 4

// ---- static strings: shared texts that belong to no zone

typedef struct memstatic_s {
  // The header comes first, so the text in mem sits where a zone block's caller bytes would, and
  // Z_Free can step back sizeof(memblock_t) from it to reach a valid header.
  memblock_t b;
  byte mem[2];
} memstatic_t;

// Both header values matter: ZONEID passes the first test in Z_Free, and TAG_STATIC then makes it
// return before it looks for a trailer or a zone.
#define STATIC_BLOCK(text) {{(int)sizeof(memstatic_t), TAG_STATIC, nullptr, nullptr, ZONEID}, {text, '\0'}}

static memstatic_t emptystring = {{(int)sizeof(memstatic_t), TAG_STATIC, nullptr, nullptr, ZONEID}, {'\0', '\0'}};
// Indexed by digit value, so the entries must stay in the order 0 to 9: CopyString("7") answers
// entry '7' - '0' = 7.
static memstatic_t numberstring[] = {STATIC_BLOCK('0'), STATIC_BLOCK('1'), STATIC_BLOCK('2'), STATIC_BLOCK('3'),
                                     STATIC_BLOCK('4'), STATIC_BLOCK('5'), STATIC_BLOCK('6'), STATIC_BLOCK('7'),
                                     STATIC_BLOCK('8'), STATIC_BLOCK('9')};

// ---- state

memzone_t *mainzone;
memzone_t *smallzone;

static cvar_t *com_zoneMegs;
static cvar_t *com_hunkMegs;

// Each record counts bytes inward from its own end of the hunk, so mark <= permanent <= temp holds
// in both. The two pointers below only say which end plays which role at the moment.
static hunkUsed_t hunk_low, hunk_high;
static hunkUsed_t *hunk_permanent = &hunk_low, *hunk_temp = &hunk_high;
static byte *s_hunkData;
static int s_hunkTotal;

// The exact permanent use of both ends after the latest Hunk_Alloc; the com_hunkused cvar may lag
// behind it.
int com_hunkusedvalue;
int com_expectedhunkusage = -1;

// ---- zone creation

void Z_ClearZone(memzone_t *zone, int size) {
  memblock_t *block = (memblock_t *)((byte *)zone + sizeof(memzone_t));
  zone->blocklist.next = zone->blocklist.prev = block;
  // The sentinel's tag has the same value as TAG_GENERAL, so a ring walk must recognise the
  // sentinel by its address and not by its tag.
  zone->blocklist.tag = SENTINEL_TAG;
  zone->blocklist.id = 0;
  zone->blocklist.size = 0;
  zone->rover = block;
  zone->size = size;
  zone->used = 0;

  block->prev = block->next = &zone->blocklist;
  block->tag = TAG_FREE;
  block->id = ZONEID;
  // The sentinel lives inside the zone record, so the block sizes always add up to the zone size
  // less that record.
  block->size = size - (int)sizeof(memzone_t);
}

void Com_InitSmallZoneMemory(void) {
  smallzone = (memzone_t *)calloc(SMALL_ZONE_SIZE, 1);
  if (!smallzone)
    Com_Error(ERR_FATAL, "Small zone data failed to allocate %1.1fMB", (float)SMALL_ZONE_SIZE / MEGABYTE);
  Z_ClearZone(smallzone, SMALL_ZONE_SIZE);
}

void Com_InitZoneMemory(void) {
  Com_StartupVariable("com_zoneMegs");
  com_zoneMegs = Cvar_Get("com_zoneMegs", "96", CVF_ARCHIVED | CVF_LATCHED);
  // A smaller setting is raised to the floor without a message: 16 gives 96 MB.
  int megs = com_zoneMegs->integer < MIN_ZONE_MEGS ? MIN_ZONE_MEGS : com_zoneMegs->integer;
  // A size the address space cannot hold is an allocation failure, not a wrap-around.
  if ((long long)megs * MEGABYTE > INT_MAX) Com_Error(ERR_FATAL, "Zone data failed to allocate %iMB", megs);
  // The test above keeps this product within an int: 2047 MB is 2146435072 and fits, while 2048 MB
  // has already failed.
  int size = megs * MEGABYTE;
  mainzone = (memzone_t *)calloc((size_t)size, 1);
  if (!mainzone) Com_Error(ERR_FATAL, "Zone data failed to allocate %iMB", megs);
  Z_ClearZone(mainzone, size);
}

// ---- zone allocation

static memzone_t *ZoneForTag(int tag) { return tag == TAG_SMALL ? smallzone : mainzone; }

// Finds the trailer from the block's size, so the size must be final before the trailer is written
// or checked.
static int *BlockTrailer(memblock_t *block) { return (int *)((byte *)block + block->size - ZONE_TRAILER_SIZE); }

// Shared by all zone allocators: rounds the request up to a whole block, searches the ring from
// the rover, splits off a large remainder and marks the block used. The caller's bytes keep their
// old contents.
static void *TagMallocUncleared(int size, int tag) {
  if (!tag) Com_Error(ERR_FATAL, "Z_TagMalloc: tried to use a 0 tag");
  memzone_t *zone = ZoneForTag(tag);
  const char *zoneName = zone == smallzone ? "small" : "main";

  // The most that header, trailer and rounding can add; checking against it first keeps the sum
  // below from overflowing.
  const int overhead = (int)sizeof(memblock_t) + ZONE_TRAILER_SIZE + 3;
  if (size < 0 || size > INT_MAX - overhead)
    Com_Error(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", size, zoneName);
  // Rounds up to a multiple of 4. With a 32-byte header, a request for 10 bytes becomes 10 + 32 +
  // 4 + 3 = 49, cut to 48, which leaves the caller 12 bytes before the trailer.
  size = (size + (int)sizeof(memblock_t) + ZONE_TRAILER_SIZE + 3) & ~3;

  memblock_t *base, *rover, *start;
  // base is the candidate and rover the probe that runs ahead of it. The block before the starting
  // point closes the circle, so a probe that arrives there has found nothing in a full round.
  base = rover = zone->rover;
  start = base->prev;
  do {
    if (rover == start)
      Com_Error(ERR_FATAL, "Z_Malloc: failed on allocation of %i bytes from the %s zone", size, zoneName);
    // A used block cannot serve, so the candidate jumps past it. Over a free block only the probe
    // moves, and the loop condition then decides whether that block is large enough.
    if (rover->tag) base = rover = rover->next;
    else rover = rover->next;
  } while (base->tag || base->size < size);

  int extra = base->size - size;
  // A small remainder stays with the block instead of becoming a fragment. A 48-byte need in a
  // 112-byte free block leaves 64 and takes all 112; in a 200-byte block it leaves 152, which
  // becomes a free block of its own.
  if (extra > ZONE_MIN_FRAGMENT) {
    memblock_t *rest = (memblock_t *)((byte *)base + size);
    rest->size = extra;
    rest->tag = TAG_FREE;
    rest->prev = base;
    rest->id = ZONEID;
    // The remainder takes over the old successor before base->next is overwritten; in the other
    // order the rest of the ring would be lost.
    rest->next = base->next;
    rest->next->prev = rest;
    base->next = rest;
    base->size = size;
  }

  base->tag = tag;
  // The next search starts just after this block, which is the remainder if one was split off.
  zone->rover = base->next;
  // Counts the block as handed out, including any remainder that was not split off, so that Z_Free
  // can subtract the same size.
  zone->used += base->size;
  base->id = ZONEID;
  *BlockTrailer(base) = ZONEID;
  return (byte *)base + sizeof(memblock_t);
}

void *Z_TagMalloc(int size, int tag) {
  // Cleared as well: callers written against "zeroed memory under a tag" are common.
  void *p = TagMallocUncleared(size, tag);
  // Clears only the bytes asked for; the rounding bytes before the trailer keep their old
  // contents.
  memset(p, 0, (size_t)size);
  return p;
}

void *Z_Malloc(int size) { return Z_TagMalloc(size, TAG_GENERAL); }

void *S_Malloc(int size) { return TagMallocUncleared(size, TAG_SMALL); }

// The argument must not be null, since its first character is read at once. The result must not be
// written to: the empty text and the digits are shared by every holder.
char *CopyString(const char *in) {
  if (!in[0]) return (char *)emptystring.mem;
  if (!in[1] && in[0] >= '0' && in[0] <= '9') return (char *)numberstring[in[0] - '0'].mem;
  size_t len = strlen(in);
  // The terminator is counted here and copied below, so the uncleared block needs no further
  // setting.
  char *out = (char *)S_Malloc((int)len + 1);
  memcpy(out, in, len + 1);
  return out;
}

// ---- zone freeing

void Z_Free(void *ptr) {
  if (!ptr) Com_Error(ERR_DROP, "Z_Free: NULL pointer");
  memblock_t *block = (memblock_t *)((byte *)ptr - sizeof(memblock_t));
  if (block->id != ZONEID) Com_Error(ERR_FATAL, "Z_Free: freed a pointer without ZONEID");
  // The header survives the poisoning below, so a second free of the same pointer is caught here
  // until the memory is used again.
  if (block->tag == TAG_FREE) Com_Error(ERR_FATAL, "Z_Free: freed a freed pointer");
  // Must come before the trailer test, because static texts have no trailer and belong to no zone.
  if (block->tag == TAG_STATIC) return;
  if (*BlockTrailer(block) != ZONEID) Com_Error(ERR_FATAL, "Z_Free: memory block wrote past end");

  memzone_t *zone = ZoneForTag(block->tag);
  // Done before the merges, while the size is still that of this block alone.
  zone->used -= block->size;
  // Poison the caller's bytes so that a use after free shows at once.
  memset(ptr, 0xaa, (size_t)block->size - sizeof(memblock_t));
  block->tag = TAG_FREE;

  // The predecessor absorbs the block, and block then names the merged one so that the second
  // merge extends it. Freeing 48 bytes between free blocks of 100 and 200 gives 148 and then 348.
  // The sentinel is tagged as used, so a merge never crosses the zone's ends.
  memblock_t *other = block->prev;
  if (!other->tag) {
    other->size += block->size;
    other->next = block->next;
    other->next->prev = other;
    if (block == zone->rover) zone->rover = other;
    block = other;
  }

  // The next search starts at the space just freed. Z_FreeTags also depends on this to continue
  // its walk.
  zone->rover = block;

  other = block->next;
  if (!other->tag) {
    block->size += other->size;
    block->next = other->next;
    block->next->prev = block;
    if (other == zone->rover) zone->rover = block;
  }
}

// Uses the zone's rover as its cursor because Z_Free may merge the current block away and leaves
// the rover on the surviving one. That block is free, so the next pass steps over it and no block
// is skipped.
void Z_FreeTags(int tag) {
  memzone_t *zone = ZoneForTag(tag);
  zone->rover = zone->blocklist.next;
  while (zone->rover != &zone->blocklist) {
    if (zone->rover->tag == tag) Z_Free((byte *)zone->rover + sizeof(memblock_t));
    else zone->rover = zone->rover->next;
  }
}

// ---- zone checks and reports

// The three ring defects, as the fatal check and the report word them.
typedef struct {
  const char *fatalText;
  const char *reportText;
} zoneDefect_t;

static const zoneDefect_t zoneDefects[] = {
    {"Z_CheckHeap: block size does not touch the next block", "ERROR: block size does not touch the next block\n"},
    {"Z_CheckHeap: next block doesn't have proper back link", "ERROR: next block doesn't have proper back link\n"},
    {"Z_CheckHeap: two consecutive free blocks", "ERROR: two consecutive free blocks\n"},
};

// The first defect between a block and its successor, or null.
static const zoneDefect_t *BlockDefect(const memblock_t *block) {
  // Adjacency is tested first: a damaged size or link is reported as such before the later tests
  // draw on the neighbour's fields.
  if ((const byte *)block + block->size != (const byte *)block->next) return &zoneDefects[0];
  if (block->next->prev != block) return &zoneDefects[1];
  if (!block->tag && !block->next->tag) return &zoneDefects[2];
  return nullptr;
}

static void CheckZone(memzone_t *zone) {
  // Stops before the last block, whose successor is the sentinel at the start of the zone and so
  // can never touch it.
  for (memblock_t *block = zone->blocklist.next; block->next != &zone->blocklist; block = block->next) {
    const zoneDefect_t *defect = BlockDefect(block);
    if (defect) Com_Error(ERR_FATAL, "%s", defect->fatalText);
  }
}

void Z_CheckHeap(void) { CheckZone(mainzone); }

void Com_TouchMemory(void) {
  // Runs before the clock is read, so the reported time covers only the summing walk.
  CheckZone(mainzone);
  int start = Sys_Milliseconds();
  int sum = 0;
  for (memblock_t *block = mainzone->blocklist.next; block != &mainzone->blocklist; block = block->next)
    sum += block->size;
  // Keeps the walk from being optimised away.
  volatile int touched = sum;
  (void)touched;
  int end = Sys_Milliseconds();
  Com_DPrintf(Trans_Gettext("Com_TouchMemory: %i msec\n"), end - start);
}

static void Z_LogZoneHeap(memzone_t *zone, const char *name) {
  // Without an open log or a running file system the report is silently skipped.
  if (!logfile || !FS_Initialized()) return;
  char buf[ZONE_LOG_BUFFER];
  int size = 0, numBlocks = 0;
  for (memblock_t *block = zone->blocklist.next; block != &zone->blocklist; block = block->next) {
    if (!block->tag) continue;
    size += block->size;
    numBlocks++;
  }
  Com_sprintf(buf, sizeof(buf), "\r\n================\r\n%s log\r\n================\r\n", name);
  FS_Write(buf, (int)strlen(buf), logfile);
  Com_sprintf(buf, sizeof(buf), "%d %s memory in %d blocks\r\n", size, name, numBlocks);
  FS_Write(buf, (int)strlen(buf), logfile);
  Com_sprintf(buf, sizeof(buf), "%d %s memory overhead\r\n", size - numBlocks * (int)sizeof(memblock_t), name);
  FS_Write(buf, (int)strlen(buf), logfile);
}

void Z_LogHeap(void) {
  Z_LogZoneHeap(mainzone, "MAIN");
  Z_LogZoneHeap(smallzone, "SMALL");
}

static double Megs(int bytes) { return bytes / (double)MEGABYTE; }

// Any argument turns on the block list. Ring defects are printed here rather than raised as
// errors, so a damaged zone can still be reported on.
void Com_Meminfo_f(void) {
  const brboolean listBlocks = Cmd_Argc() > 1 ? brtrue : brfalse;
  int zoneBytes = 0, zoneBlocks = 0, botlibBytes = 0, rendererBytes = 0;
  for (memblock_t *block = mainzone->blocklist.next; block != &mainzone->blocklist; block = block->next) {
    if (listBlocks) Com_Printf("block:%p    size:%7i    tag:%3i\n", (void *)block, block->size, block->tag);
    if (block->tag) {
      zoneBytes += block->size;
      zoneBlocks++;
      if (block->tag == TAG_BOTLIB) botlibBytes += block->size;
      else if (block->tag == TAG_RENDERER) rendererBytes += block->size;
    }
    // The last block's successor is the sentinel, which lies elsewhere.
    if (block->next == &mainzone->blocklist) break;
    const zoneDefect_t *defect = BlockDefect(block);
    if (defect) Com_Printf("%s", Trans_Gettext(defect->reportText));
  }

  int smallZoneBytes = 0;
  for (memblock_t *block = smallzone->blocklist.next; block != &smallzone->blocklist; block = block->next)
    if (block->tag) smallZoneBytes += block->size;

  Com_Printf("%9i bytes (%6.2f MB) total hunk\n", s_hunkTotal, Megs(s_hunkTotal));
  Com_Printf("%9i bytes (%6.2f MB) total zone\n", mainzone->size, Megs(mainzone->size));
  Com_Printf("\n");

  // Listed by position, not by role, so the labels stay right after the two ends have traded
  // roles.
  static const struct {
    const hunkUsed_t *end;
    const char *name;
  } ends[] = {{&hunk_low, "low"}, {&hunk_high, "high"}};
  for (const auto &e : ends) {
    Com_Printf("%9i bytes (%6.2f MB) %s mark\n", e.end->mark, Megs(e.end->mark), e.name);
    Com_Printf("%9i bytes (%6.2f MB) %s permanent\n", e.end->permanent, Megs(e.end->permanent), e.name);
    if (e.end->temp != e.end->permanent)
      Com_Printf("%9i bytes (%6.2f MB) %s temp\n", e.end->temp, Megs(e.end->temp), e.name);
    Com_Printf("%9i bytes (%6.2f MB) %s tempHighwater\n", e.end->tempHighwater, Megs(e.end->tempHighwater), e.name);
    Com_Printf("\n");
  }

  int inUse = hunk_low.permanent + hunk_high.permanent;
  Com_Printf("%9i bytes (%6.2f MB) total hunk in use\n", inUse, Megs(inUse));
  // Space that temporary blocks once reached beyond the present permanent use: a highwater of 300
  // over a permanent 100 adds 200.
  int unused = 0;
  if (hunk_low.tempHighwater > hunk_low.permanent) unused += hunk_low.tempHighwater - hunk_low.permanent;
  if (hunk_high.tempHighwater > hunk_high.permanent) unused += hunk_high.tempHighwater - hunk_high.permanent;
  Com_Printf("%9i bytes (%6.2f MB) unused highwater\n", unused, Megs(unused));
  Com_Printf("\n");

  Com_Printf("%9i bytes (%6.2f MB) in %i zone blocks\n", zoneBytes, Megs(zoneBytes), zoneBlocks);
  Com_Printf("        %9i bytes (%6.2f MB) in dynamic botlib\n", botlibBytes, Megs(botlibBytes));
  Com_Printf("        %9i bytes (%6.2f MB) in dynamic renderer\n", rendererBytes, Megs(rendererBytes));
  int other = zoneBytes - botlibBytes - rendererBytes;
  Com_Printf("        %9i bytes (%6.2f MB) in dynamic other\n", other, Megs(other));
  Com_Printf("        %9i bytes (%6.2f MB) in small Zone memory\n", smallZoneBytes, Megs(smallZoneBytes));
}

// ---- hunk set-up and clearing

void Com_InitHunkMemory(void) {
  // Temporary blocks given out before this call come from Z_Malloc, but once s_hunkData is set
  // Hunk_FreeTempMemory treats every pointer as a hunk block. None may therefore be held across
  // this call.
  if (FS_LoadStack() != 0) Com_Error(ERR_FATAL, "Hunk initialization failed. File system load stack not zero");

  com_hunkMegs = Cvar_Get("com_hunkMegs", "512", CVF_ARCHIVED | CVF_LATCHED);
  const brboolean dedicated = (com_dedicated && com_dedicated->integer) ? brtrue : brfalse;
  const int minimum = dedicated ? MIN_DEDICATED_HUNK_MEGS : MIN_HUNK_MEGS;
  int megs = com_hunkMegs->integer;
  if (megs < minimum) {
    megs = minimum;
    if (dedicated)
      Com_Printf("Minimum com_hunkMegs for a dedicated server is %i, allocating %iMB.\n", minimum, minimum);
    else
      Com_Printf("Minimum com_hunkMegs is %i, allocating %iMB.\n", minimum, minimum);
  }

  // Leaves room for the alignment slack added to the allocation, so the total fits an int as well.
  if ((long long)megs * MEGABYTE > INT_MAX - (HUNK_ALIGN - 1))
    Com_Error(ERR_FATAL, "Hunk data failed to allocate %iMB", megs);
  s_hunkTotal = megs * MEGABYTE;
  byte *raw = (byte *)malloc((size_t)s_hunkTotal + HUNK_ALIGN - 1);
  if (!raw) Com_Error(ERR_FATAL, "Hunk data failed to allocate %iMB", megs);
  // Rounds up to the next multiple of 32, for which the 31 extra bytes were requested: an address
  // ending in 0x10 moves to 0x20.
  s_hunkData = (byte *)(((uintptr_t)raw + HUNK_ALIGN - 1) & ~(uintptr_t)(HUNK_ALIGN - 1));

  Hunk_Clear();
  Cmd_AddCommand("meminfo", Com_Meminfo_f);
}

// Resets only the reported figures. The hunk itself is untouched, and the next Hunk_Alloc computes
// the counter anew from both ends.
void Com_ResetHunkUsed(void) {
  com_hunkusedvalue = 0;
  if (com_hunkused) Cvar_Set("com_hunkused", "0");
}

void Hunk_Clear(void) {
  // Bytecode data segments and cinematic buffers live on the hunk: stop their owners first.
  CL_ShutdownCGame();
  CL_ShutdownUI();
  SV_ShutdownGameProgs();
  CIN_CloseAllVideos();

  // Marks and highwaters go back to zero too, so the choice of ends starts afresh with level data
  // at the low end.
  hunk_low = hunkUsed_t{};
  hunk_high = hunkUsed_t{};
  hunk_permanent = &hunk_low;
  hunk_temp = &hunk_high;

  // Before start-up registers com_hunkused, only the counter exists.
  if (com_hunkused) Cvar_Set("com_hunkused", va("%i", 0));
  com_hunkusedvalue = 0;
  Com_DPrintf("%s", Trans_Gettext("Hunk_Clear: reset the hunk ok\n"));
  VM_Clear();
}

void Hunk_SetMark(void) {
  hunk_low.mark = hunk_low.permanent;
  hunk_high.mark = hunk_high.permanent;
}

// Drops everything allocated since the mark, temporary blocks included, at both ends, so it holds
// even if the roles were swapped in between. The highwaters stay, and with no mark set the whole
// hunk is emptied.
void Hunk_ClearToMark(void) {
  hunk_low.permanent = hunk_low.temp = hunk_low.mark;
  hunk_high.permanent = hunk_high.temp = hunk_high.mark;
}

// A mark taken while the hunk was empty is zero at both ends and reads as no mark.
brboolean Hunk_CheckMark(void) { return (hunk_low.mark || hunk_high.mark) ? brtrue : brfalse; }

// Live temporary blocks count as used. With 1000 in total, 300 permanent at the low end and 200
// reached by temporary blocks at the high end, 500 remain.
int Hunk_MemoryRemaining(void) {
  int low = hunk_low.permanent > hunk_low.temp ? hunk_low.permanent : hunk_low.temp;
  int high = hunk_high.permanent > hunk_high.temp ? hunk_high.permanent : hunk_high.temp;
  return s_hunkTotal - low - high;
}

void Com_GetHunkInfo(int *hunkused, int *hunkexpected) {
  *hunkused = com_hunkusedvalue;
  *hunkexpected = com_expectedhunkusage;
}

const hunkUsed_t *Hunk_LowEnd(void) { return &hunk_low; }
const hunkUsed_t *Hunk_HighEnd(void) { return &hunk_high; }
const byte *Hunk_Base(void) { return s_hunkData; }
int Hunk_Total(void) { return s_hunkTotal; }

// ---- hunk allocation

// Level data goes to the end whose temporary use has been smaller.
static void Hunk_SwapBanks(void) {
  // No swap while temporary blocks are live: freeing and clearing them work through hunk_temp and
  // would then act on the wrong end.
  if (hunk_temp->temp != hunk_temp->permanent) return;
  // The permanent role moves to the end with the larger gap between highwater and current use, so
  // level data fills space temporary blocks had already reached. Gaps of 800 at the temporary end
  // and 100 at the permanent end cause a swap.
  if (hunk_temp->tempHighwater - hunk_temp->temp > hunk_permanent->tempHighwater - hunk_permanent->permanent) {
    hunkUsed_t *swap = hunk_temp;
    hunk_temp = hunk_permanent;
    hunk_permanent = swap;
  }
}

void *Hunk_Alloc(int size, ha_pref preference) {
  if (!s_hunkData) Com_Error(ERR_FATAL, "Hunk_Alloc: Hunk memory system not initialized");
  Hunk_SwapBanks();

  if (size < 0 || size > INT_MAX - (HUNK_ALIGN - 1)) Com_Error(ERR_DROP, "Hunk_Alloc failed on %i", size);
  // Every permanent size is a multiple of 32, as are the hunk's start and total, so blocks from
  // either end are aligned: 100 bytes take 128.
  size = (size + HUNK_ALIGN - 1) & ~(HUNK_ALIGN - 1);
  // Uses temp from both ends, so live temporary blocks cannot be overrun; the sum is made in 64
  // bits and cannot wrap.
  if ((long long)hunk_low.temp + hunk_high.temp + size > s_hunkTotal)
    Com_Error(ERR_DROP, "Hunk_Alloc failed on %i", size);

  byte *buf;
  // The low end grows upwards, so a block starts at the old count. The high end grows downwards
  // and must be counted first: with 1024 in total and 96 used, 64 more bytes make 160 and the
  // block starts at 864.
  if (hunk_permanent == &hunk_low) {
    buf = s_hunkData + hunk_permanent->permanent;
    hunk_permanent->permanent += size;
  } else {
    hunk_permanent->permanent += size;
    buf = s_hunkData + s_hunkTotal - hunk_permanent->permanent;
  }
  // Keeps temp equal to permanent at this end, which the room tests and a later swap of roles rely
  // on.
  hunk_permanent->temp = hunk_permanent->permanent;
  memset(buf, 0, (size_t)size);

  int used = hunk_low.permanent + hunk_high.permanent;
  // Avoids setting the cvar at every allocation: from 10000 it changes only once use exceeds
  // 12500. Here it can only rise.
  if (com_hunkused && used > com_hunkused->integer + HUNK_USED_STEP) Cvar_Set("com_hunkused", va("%i", used));
  com_hunkusedvalue = used;
  return buf;
}

void *Hunk_AllocateTempMemory(int size) {
  // The file system loads the start-up configuration before the hunk exists.
  if (!s_hunkData) return Z_Malloc(size);
  Hunk_SwapBanks();

  const int header = (int)sizeof(hunkHeader_t);
  if (size < 0 || size > INT_MAX - 3 - header) Com_Error(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", size);
  // Rounds to 4 and adds the header: with its 8 bytes, a request for 10 takes 20. Unlike level
  // data, the block is not cleared.
  size = ((size + 3) & ~3) + header;
  if ((long long)hunk_permanent->permanent + hunk_temp->temp + size > s_hunkTotal)
    Com_Error(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", size);

  byte *buf;
  if (hunk_temp == &hunk_low) {
    buf = s_hunkData + hunk_temp->temp;
    hunk_temp->temp += size;
  } else {
    hunk_temp->temp += size;
    buf = s_hunkData + s_hunkTotal - hunk_temp->temp;
  }
  // The highwater is never lowered by a free, so Hunk_SwapBanks can weigh past temporary use after
  // the blocks are gone.
  if (hunk_temp->temp > hunk_temp->tempHighwater) hunk_temp->tempHighwater = hunk_temp->temp;

  hunkHeader_t *hdr = (hunkHeader_t *)buf;
  hdr->magic = HUNK_MAGIC;
  // The full size including the header, which is what Hunk_FreeTempMemory takes off again.
  hdr->size = size;
  return hdr + 1;
}

// Temporary blocks work as a stack, and only the newest one gives its space back. If A is freed
// before B, A's bytes stay in use until Hunk_ClearTempMemory and keep the two ends from swapping
// roles.
void Hunk_FreeTempMemory(void *buf) {
  if (!s_hunkData) {
    Z_Free(buf);
    return;
  }
  hunkHeader_t *hdr = (hunkHeader_t *)buf - 1;
  if (hdr->magic != HUNK_MAGIC) Com_Error(ERR_FATAL, "Hunk_FreeTempMemory: bad magic");
  // Changing the magic turns a second free of the same block into the fatal error above.
  hdr->magic = HUNK_FREE_MAGIC;

  // The newest block's header lies one block size below the edge at the low end, but exactly on
  // the edge at the high end.
  const byte *last = hunk_temp == &hunk_low ? s_hunkData + hunk_temp->temp - hdr->size
                                            : s_hunkData + s_hunkTotal - hunk_temp->temp;
  if ((const byte *)hdr == last) hunk_temp->temp -= hdr->size;
  else Com_Printf("%s", Trans_Gettext("Hunk_FreeTempMemory: not the final block\n"));
}

// Drops all temporary hunk blocks at once, and pointers to them become invalid. Before the hunk
// exists it does nothing, so blocks taken from the zone must be freed one by one.
void Hunk_ClearTempMemory(void) {
  if (s_hunkData) hunk_temp->temp = hunk_temp->permanent;
}
