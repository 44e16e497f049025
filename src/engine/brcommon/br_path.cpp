// br_path.cpp: game paths, grow lists, memory streams, byte order, bit
// arrays and client lists for both deliverables.
// Owns only the client-list text buffer (one per deliverable). Allocates
// from the process heap, never from the zone or hunk, since the renderer
// library has neither. Stream reads are bounds-checked: the data is file
// content. Main thread only.
#include "br_shared.h"

#include <climits>

// ---- limits

#define GROWLIST_START 100             // room given to an empty list on its first add
#define CLIENT_LIST_TEXT 17            // 16 digits and the terminator
// Size of the working copy in COM_DefaultExtension; a longer path is cut to this before its
// extension is added.
#define DEFAULT_EXTENSION_WORK MAX_BRPATH

// ---- file-local state

static char clientListText[CLIENT_LIST_TEXT];

// ---- paths

void COM_FixPath(char *pathname) {
  // Edits the caller's string in place. The other path helpers here look for '/' alone, so a path
  // with backslashes has to pass through this first.
  for (; *pathname; pathname++)
    if (*pathname == '\\') *pathname = '/';
}

// Answers a pointer into the caller's string, not a copy: "maps/a.bsp" gives "a.bsp", a path
// ending in '/' gives its empty tail, and one without '/' comes back whole.
char *COM_SkipPath(char *pathname) {
  char *last = pathname;
  for (; *pathname; pathname++)
    if (*pathname == '/') last = pathname + 1;
  return last;
}

// Takes no size, so out needs room for all of in. The first dot counts even inside a directory
// name: "a.b/c.d" becomes "a".
void COM_StripExtension(const char *in, char *out) {
  while (*in && *in != '.') *out++ = *in++;
  *out = 0;
}

void COM_StripExtension2(const char *in, char *out, int destsize) {
  // Without room for a terminator nothing is written, so dest keeps its old bytes.
  if (destsize < 1) return;
  int n = 0;
  while (in[n] && in[n] != '.' && n < destsize - 1) {
    out[n] = in[n];
    n++;
  }
  out[n] = 0;
}

// Works backwards on the copy and stops at the last '/', so dots in directory names survive:
// "a.b/c.d" becomes "a.b/c", while "a.b/c" stays as it is.
void COM_StripExtension3(const char *src, char *dest, int destsize) {
  Br_strncpyz(dest, src, destsize);
  // A dot at position 0 names a hidden file, never an extension.
  for (int i = (int)strlen(dest) - 1; i > 0; i--) {
    if (dest[i] == '.') {
      dest[i] = 0;
      return;
    }
    if (dest[i] == '/') return;
  }
}

// Answers a pointer into name behind the last dot of the last part, or an empty literal, but never
// null. "a/b.tar.gz" gives "gz". Position 0 is not looked at, so ".cfg" has no extension.
const char *COM_GetExtension(const char *name) {
  for (int i = (int)strlen(name) - 1; i > 0; i--) {
    if (name[i] == '.') return name + i + 1;
    if (name[i] == '/') return "";
  }
  return "";
}

void COM_StripFilename(char *in, char *out) {
  // The bound comes from in, not from out, so out must hold as much as in. A null in skips strlen
  // and ends in the fatal error of Br_strncpyz.
  Br_strncpyz(out, in, in ? (int)strlen(in) + 1 : 1);
  char *slash = strrchr(out, '/');
  // The slash is kept, so a file name can be appended directly: "maps/a.bsp" becomes "maps/".
  if (slash) slash[1] = 0;
  else out[0] = 0;
}

void COM_DefaultExtension(char *path, int maxSize, const char *extension) {
  char work[DEFAULT_EXTENSION_WORK];
  for (int i = (int)strlen(path) - 1; i > 0 && path[i] != '/'; i--)
    if (path[i] == '.') return;
  // The copy is needed because path is both source and destination of the formatting below, and
  // overlapping buffers are undefined there.
  Br_strncpyz(work, path, sizeof(work));
  Com_sprintf(path, maxSize, "%s%s", work, extension);
}

brboolean Br_isBadDirChar(char c) {
  static const char bad[] = ";&()|<>*?[]~+!\\/'@ \"";
  // strchr also finds the terminator of its list, so a zero byte has to be ruled out first.
  return (c && strchr(bad, c)) ? brtrue : brfalse;
}

char *Br_CleanDirName(char *dirname) {
  const char *s = dirname;
  while (*s == '.') s++;
  // The write position never gets ahead of the read position, which makes the in-place edit work:
  // "..my/mod" becomes "mymod".
  char *d = dirname;
  for (; *s; s++)
    if (!Br_isBadDirChar(*s)) *d++ = *s;
  *d = 0;
  return dirname;
}

// ---- grow lists

void Com_InitGrowList(growList_t *list, int maxElements) {
  // Existing storage is overwritten, not freed, so a list in use must go through
  // Com_DestroyGrowList first.
  list->frameMemory = brfalse;
  list->currentElements = 0;
  list->maxElements = maxElements;
  list->elements = NULL;
  if (maxElements > 0) {
    if ((size_t)maxElements <= SIZE_MAX / sizeof(void *))
      list->elements = (void **)malloc((size_t)maxElements * sizeof(void *));
    if (!list->elements) list->maxElements = 0; // a list without storage grows on its first add
  }
}

// Answers the index of the new entry. Growth moves the elements array, so a pointer into it must
// not be kept across an add; indices stay valid.
int Com_AddToGrowList(growList_t *list, void *data) {
  if (list->maxElements < 0 || list->currentElements < 0)
    Com_Error(ERR_FATAL, "Com_AddToGrowList: maxElements = %i", list->maxElements);

  if (list->currentElements >= list->maxElements) {
    // Covers a zeroed or destroyed list as well as one whose first allocation failed. Later growth
    // doubles: 100, 200, 400.
    if (list->maxElements == 0) {
      free(list->elements);
      list->maxElements = GROWLIST_START;
      list->currentElements = 0;
      list->elements = (void **)malloc(GROWLIST_START * sizeof(void *));
      if (!list->elements) {
        // Com_Error does not return, so the list is put back to the empty state beforehand and a
        // later add can try again.
        list->maxElements = 0;
        Com_Error(ERR_DROP, "Growlist alloc failed");
      }
    } else {
      // Both limits are tested by division, before the doubling could overflow the int or the byte
      // count.
      if (list->maxElements > INT_MAX / 2 ||
          (size_t)list->maxElements * 2 > SIZE_MAX / sizeof(void *))
        Com_Error(ERR_DROP, "Growlist alloc failed");
      int newMax = list->maxElements * 2;
      void **grown = (void **)malloc((size_t)newMax * sizeof(void *));
      // The old array is still in place here, so a failed growth leaves the list as it was.
      if (!grown) Com_Error(ERR_DROP, "Growlist alloc failed");
      memcpy(grown, list->elements, (size_t)list->currentElements * sizeof(void *));
      free(list->elements);
      list->elements = grown;
      list->maxElements = newMax;
    }
  }

  list->elements[list->currentElements] = data;
  return list->currentElements++;
}

void *Com_GrowListElement(const growList_t *list, int index) {
  if (index < 0 || index >= list->currentElements)
    Com_Error(ERR_DROP, "Com_GrowListElement: %i out of range of %i", index, list->currentElements);
  return list->elements[index];
}

// Compares pointers, not what they point to. A pointer added twice is found at its lower index.
int Com_IndexForGrowListElement(const growList_t *list, const void *element) {
  for (int i = 0; i < list->currentElements; i++)
    if (list->elements[i] == element) return i;
  return -1;
}

void Com_DestroyGrowList(growList_t *list) {
  free(list->elements);
  // Zeroing makes the list usable again without Com_InitGrowList, because the next add takes the
  // path for a maximum of zero.
  memset(list, 0, sizeof(*list));
}

// ---- memory streams

memStream_t *AllocMemStream(byte *buffer, int bufSize) {
  // The stream only borrows the buffer, which must outlive it. Empty or missing data gives null,
  // and the read functions accept a null stream.
  if (bufSize <= 0 || !buffer) return NULL;
  memStream_t *s = (memStream_t *)malloc(sizeof(*s));
  if (!s) return NULL;
  s->buffer = buffer;
  s->bufSize = bufSize;
  s->curPos = buffer;
  s->flags = 0;
  return s;
}

void FreeMemStream(memStream_t *s) { free(s); }

// Checks that len more bytes are there; a negative length counts as a read
// past the end, so a bad length from a file can never move the cursor back.
static void CheckRead(memStream_t *s, int len) {
  // Comparing with the bytes left avoids forming a pointer beyond the buffer from a huge len.
  ptrdiff_t left = (s->buffer + s->bufSize) - s->curPos;
  if (len < 0 || (ptrdiff_t)len > left) {
    // The flag must be set first, since Com_Error does not come back.
    s->flags |= MEMSTREAM_FLAGS_EOF;
    Com_Error(ERR_FATAL, "MemStreamRead: EOF reached");
  }
}

int MemStreamRead(memStream_t *s, void *buffer, int len) {
  if (!s || !buffer) return 0;
  CheckRead(s, len);
  memcpy(buffer, s->curPos, (size_t)len);
  s->curPos += len;
  return 1;
}

int MemStreamGetC(memStream_t *s) {
  if (!s) return -1;
  // One byte is read into the low end of a zeroed int on the little-endian host, so results are
  // 0..255 and -1 means a null stream.
  int c = 0;
  MemStreamRead(s, &c, 1);
  return c;
}

int MemStreamGetShort(memStream_t *s) {
  if (!s) return -1;
  int c = 0;
  // The upper two bytes stay zero, so the value is not sign-extended: bytes FF FF give 65535.
  MemStreamRead(s, &c, 2);
  return c;
}

int MemStreamGetLong(memStream_t *s) {
  if (!s) return -1;
  int c = 0;
  MemStreamRead(s, &c, 4);
  return c;
}

float MemStreamGetFloat(memStream_t *s) {
  if (!s) return -1.0f;
  float f = 0;
  CheckRead(s, 4);
  memcpy(&f, s->curPos, 4);
  s->curPos += 4;
  return f;
}

// ---- byte order

short ShortSwap(short l) {
  // The shifts run on unsigned values, so the sign bit is not smeared in: 0x1234 becomes 0x3412.
  unsigned short u = (unsigned short)l;
  return (short)(unsigned short)((u << 8) | (u >> 8));
}

short ShortNoSwap(short l) { return l; }

int LongSwap(int l) {
  uint32_t u = (uint32_t)l;
  // Each term moves one byte to its mirrored place: 0x11223344 becomes 0x44332211.
  return (int)((u >> 24) | ((u >> 8) & 0xFF00u) | ((u << 8) & 0xFF0000u) | (u << 24));
}

int LongNoSwap(int l) { return l; }

float FloatSwap(float f) {
  int bits;
  // The bit pattern is copied, not converted, so LongSwap sees the raw bytes of the float.
  memcpy(&bits, &f, sizeof(bits));
  bits = LongSwap(bits);
  float out;
  memcpy(&out, &bits, sizeof(out));
  return out;
}

float FloatNoSwap(float f) { return f; }

// ---- bit arrays

brboolean COM_BitCheck(const int *array, int bitNum) {
  // Bit 37 is bit 5 of element 1. The array length is not known here, so the caller must supply
  // enough elements.
  return ((unsigned)array[bitNum >> 5] & (1u << (bitNum & 31))) ? brtrue : brfalse;
}

void COM_BitSet(int *array, int bitNum) {
  // The unsigned 1 keeps the shift defined for bit 31, the sign bit of the element.
  array[bitNum >> 5] = (int)((unsigned)array[bitNum >> 5] | (1u << (bitNum & 31)));
}

void COM_BitClear(int *array, int bitNum) {
  array[bitNum >> 5] = (int)((unsigned)array[bitNum >> 5] & ~(1u << (bitNum & 31)));
}

// ---- client lists

static inline bool ValidClient(int clientNum) { return clientNum >= 0 && clientNum < MAX_CLIENT_LIST; }

brboolean Com_ClientListContains(const clientList_t *list, int clientNum) {
  // The range check keeps numbers from 64 up from being folded onto a lower client by the mask
  // below.
  if (!list || !ValidClient(clientNum)) return brfalse;
  uint32_t word = clientNum < 32 ? list->lo : list->hi;
  return (word & (1u << (clientNum & 31))) ? brtrue : brfalse;
}

void Com_ClientListAdd(clientList_t *list, int clientNum) {
  // A number outside 0..63 is ignored without a message.
  if (!list || !ValidClient(clientNum)) return;
  if (clientNum < 32) list->lo |= 1u << clientNum;
  else list->hi |= 1u << (clientNum - 32);
}

void Com_ClientListRemove(clientList_t *list, int clientNum) {
  if (!list || !ValidClient(clientNum)) return;
  if (clientNum < 32) list->lo &= ~(1u << clientNum);
  else list->hi &= ~(1u << (clientNum - 32));
}

char *Com_ClientListString(const clientList_t *list) {
  clientListText[0] = 0;
  // A null list gives empty text, whereas an empty set gives sixteen zeros. Clients 0 and 33 give
  // "0000000200000001".
  if (list)
    Com_sprintf(clientListText, sizeof(clientListText), "%08x%08x", (unsigned)list->hi,
                (unsigned)list->lo);
  return clientListText;
}

void Com_ClientListParse(clientList_t *list, const char *s) {
  if (!list) return;
  // Cleared before the text is checked, so null or text of the wrong length leaves an empty set,
  // not the old one.
  list->hi = list->lo = 0;
  if (!s || strlen(s) != 16) return;
  unsigned hi = 0, lo = 0;
  // The width of 8 splits the digits into two words, hi first as Com_ClientListString writes them.
  // A half that does not convert stays 0.
  sscanf(s, "%8x%8x", &hi, &lo);
  list->hi = hi;
  list->lo = lo;
}
