// br_path.h: game-path helpers (separators, last part, extensions,
// directory part, unsafe directory characters), grow lists of pointers,
// read cursors over memory, byte-order conversion, bit arrays and 64-client
// sets. What allocates here uses the process heap, never the zone or hunk.
#pragma once

#include "br_types.h"

// ---- paths ("/" separates parts)
void COM_FixPath(char *pathname);
char *COM_SkipPath(char *pathname);
void COM_StripExtension(const char *in, char *out); // cuts at the first '.'
void COM_StripExtension2(const char *in, char *out, int destsize);
void COM_StripExtension3(const char *src, char *dest, int destsize); // cuts the last part's extension
const char *COM_GetExtension(const char *name);
void COM_StripFilename(char *in, char *out);
void COM_DefaultExtension(char *path, int maxSize, const char *extension);
brboolean Br_isBadDirChar(char c);
char *Br_CleanDirName(char *dirname);

// ---- grow lists
typedef struct {
  brboolean frameMemory;
  int currentElements;
  int maxElements;
  void **elements; // owned by the list; the pointed-to objects are not
} growList_t;

void Com_InitGrowList(growList_t *list, int maxElements);
int Com_AddToGrowList(growList_t *list, void *data);
void *Com_GrowListElement(const growList_t *list, int index);
int Com_IndexForGrowListElement(const growList_t *list, const void *element);
void Com_DestroyGrowList(growList_t *list);

// ---- memory streams
#define MEMSTREAM_FLAGS_EOF 1
#define MEMSTREAM_FLAGS_ERR 2

typedef struct memStream_s {
  byte *buffer; // the caller's data, not owned
  int bufSize;
  byte *curPos;
  int flags;
} memStream_t;

memStream_t *AllocMemStream(byte *buffer, int bufSize);
void FreeMemStream(memStream_t *s);
// A read past the end (or of a negative length) sets MEMSTREAM_FLAGS_EOF and
// raises ERR_FATAL "MemStreamRead: EOF reached".
int MemStreamRead(memStream_t *s, void *buffer, int len);
int MemStreamGetC(memStream_t *s);
int MemStreamGetShort(memStream_t *s);
int MemStreamGetLong(memStream_t *s);
float MemStreamGetFloat(memStream_t *s);

// ---- byte order (the host is little-endian)
short ShortSwap(short l);
short ShortNoSwap(short l);
int LongSwap(int l);
int LongNoSwap(int l);
float FloatSwap(float f);
float FloatNoSwap(float f);

// ---- bit arrays (bit n in element n / 32); bitNum must not be negative
brboolean COM_BitCheck(const int *array, int bitNum);
void COM_BitSet(int *array, int bitNum);
void COM_BitClear(int *array, int bitNum);

// ---- client lists (clients 0..31 in lo, 32..63 in hi)
#define MAX_CLIENT_LIST 64

typedef struct {
  uint32_t hi;
  uint32_t lo;
} clientList_t;

brboolean Com_ClientListContains(const clientList_t *list, int clientNum);
void Com_ClientListAdd(clientList_t *list, int clientNum);
void Com_ClientListRemove(clientList_t *list, int clientNum);
// 16 hexadecimal digits, hi first, in a buffer the next call overwrites.
char *Com_ClientListString(const clientList_t *list);
void Com_ClientListParse(clientList_t *list, const char *s);
