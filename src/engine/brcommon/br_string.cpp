// br_string.cpp: the string functions both deliverables use instead of the
// platform's: bounded copies, formatting, ASCII comparisons, parsing, hashing
// and quoting.
// Owns the va ring and the two quoting buffers (one set per deliverable).
// Main thread only: never call from the audio callback or the chat thread.
#include "br_shared.h"

#include <cmath>
#include <cctype>
#include <climits>

// ---- file-local state

static char vaWork[BR_VA_RING_SIZE];
// Results of va lie here one behind the other. A returned string holds until the index wraps and
// later calls write over it.
static char vaRing[BR_VA_RING_SIZE];
static int vaIndex;

// Kept between calls of Com_QuoteStr and replaced only when a longer text needs more room.
static char *quoteBuf;
static size_t quoteBufLen;
// Replaced on each call of Com_UnquoteStr, which ends the life of the previous result.
static char *unquoteBuf;

// Changes ASCII letters only and ignores the locale; other values, negative ones included, pass
// through.
static inline int FoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// ---- copying, appending, formatting

void Br_strncpyz(char *dest, const char *src, int destsize) {
  if (!dest) Com_Error(ERR_FATAL, "Br_strncpyz: NULL dest");
  if (!src) Com_Error(ERR_FATAL, "Br_strncpyz: NULL src");
  if (destsize < 1) Com_Error(ERR_FATAL, "Br_strncpyz: destsize < 1");
  // strncpy fills the rest of the room with zeros, so destsize must not exceed the real buffer
  // even when src is short.
  strncpy(dest, src, (size_t)destsize - 1);
  // strncpy writes no terminator when src fills the room, so the last byte is set here.
  dest[destsize - 1] = 0;
}

void Br_strncpyz2(char *dst, const char *src, int dstSize) {
  if (!dst) Com_Error(ERR_FATAL, "Br_strncpyz: NULL dst");
  if (!src) Com_Error(ERR_FATAL, "Br_strncpyz: NULL src");
  if (dstSize < 1) Com_Error(ERR_FATAL, "Br_strncpyz: dstSize < 1");
  // Same copy rules as Br_strncpyz: src is cut to dstSize - 1 bytes and the rest is zero-filled.
  strncpy(dst, src, (size_t)dstSize - 1);
  dst[dstSize - 1] = 0;
}

void Br_strcat(char *dest, int size, const char *src) {
  int l1 = (int)strlen(dest);
  // Text that fills its buffer exactly is accepted: size - l1 is then 1 and nothing is appended.
  // Only a text reaching past size is fatal.
  if (l1 >= size) Com_Error(ERR_FATAL, "Br_strcat: already overflowed");
  Br_strncpyz(dest + l1, src, size - l1);
}

// Replaces the first occurrence only and answers false when there is none. A result too long for
// destsize is cut by Br_strcat.
brboolean Br_strreplace(char *dest, int destsize, const char *find, const char *replace) {
  size_t len = strlen(dest);
  // The signed wide comparison keeps a negative destsize from turning into a huge unsigned number.
  if ((long long)len >= destsize) Com_Error(ERR_FATAL, "Br_strreplace: already overflowed");
  char *hit = strstr(dest, find);
  if (!hit) return brfalse;

  // The working copy is sized by the text, so no length of dest can overrun it.
  char *backup = (char *)malloc(len + 1);
  if (!backup) Com_Error(ERR_FATAL, "Br_strreplace: already overflowed");
  memcpy(backup, dest, len + 1);
  size_t at = (size_t)(hit - dest);
  // Cuts dest down to the part before the match. The tail is then taken from the backup, since
  // appending the replacement may overwrite it in dest.
  dest[at] = 0;
  Br_strcat(dest, destsize, replace);
  Br_strcat(dest, destsize, backup + at + strlen(find));
  free(backup);
  return brtrue;
}

int Com_sprintf(char *dest, int size, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  // The length is that of the full text, even when dest received only part of it, so callers can
  // get back a number of size or more.
  int len = vsnprintf(dest, size > 0 ? (size_t)size : 0, fmt, ap);
  va_end(ap);
  // An overflow is only reported, and the text stays cut. With size 8 and a text of 9 characters
  // the message asks for 10 bytes.
  if (len >= size) Com_Printf("Com_sprintf: Output length %d too short, %d bytes required.\n", size, len + 1);
  if (len == -1) Com_Printf("Com_sprintf: overflow of %i bytes buffer\n", size);
  return len;
}

char *va(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  // Formatting goes to a separate buffer first, because an argument may itself be an earlier
  // result of va lying in the ring.
  int len = vsnprintf(vaWork, sizeof(vaWork), format, ap);
  va_end(ap);
  if (len < 0) len = 0, vaWork[0] = 0;
  // vsnprintf reports the uncut length, which would carry the copy below past the end of vaWork.
  if (len > BR_VA_RING_SIZE - 1) len = BR_VA_RING_SIZE - 1;
  if (vaIndex + len > BR_VA_RING_SIZE - 2) vaIndex = 0;  // wrap; the last byte stays unused
  char *out = vaRing + vaIndex;
  memcpy(out, vaWork, (size_t)len);
  out[len] = 0;
  // The longest possible text leaves the index at the ring size, and the check above then wraps
  // the next call, even for an empty string.
  vaIndex += len + 1;
  return out;
}

// ---- comparisons

int Br_strncmp(const char *s1, const char *s2, int n) {
  for (;;) {
    // Signed comparison puts bytes from 0x80 up before ASCII. Both bytes are read before the limit
    // is tested, so the pointers must be readable even for n = 0.
    signed char c1 = (signed char)*s1++, c2 = (signed char)*s2++;
    if (!n--) return 0;  // the byte limit ends the comparison as equal
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) return 0;
  }
}

int Br_stricmpn(const char *s1, const char *s2, int n) {
  for (;;) {
    signed char c1 = (signed char)*s1++, c2 = (signed char)*s2++;
    if (!n--) return 0;
    // Folding is done only for bytes that differ. It goes to upper case, so '_' sorts behind the
    // letters.
    if (c1 != c2) {
      c1 = (signed char)FoldUpper(c1);
      c2 = (signed char)FoldUpper(c2);
      if (c1 != c2) return c1 < c2 ? -1 : 1;
    }
    if (!c1) return 0;
  }
}

int Br_strnicmp(const char *string1, const char *string2, int n) {
  // A null string sorts before any other, and two nulls are equal.
  if (!string1) return string2 ? -1 : 0;
  if (!string2) return 1;
  return Br_stricmpn(string1, string2, n);
}

int Br_strncasecmp(const char *s1, const char *s2, int n) {
  // Any difference gives -1, so the result tells equal from unequal but cannot be used for
  // sorting.
  return Br_stricmpn(s1, s2, n) ? -1 : 0;
}

int Br_strcasecmp(const char *s1, const char *s2) { return Br_strncasecmp(s1, s2, 99999); }

int Br_stricmp(const char *s1, const char *s2) {
  // Null is unequal to everything, another null included, unlike in Br_strnicmp.
  if (!s1 || !s2) return -1;
  return Br_stricmpn(s1, s2, 99999);
}

// ---- case, classes, search

char *Br_strlwr(char *s1) {
  for (char *s = s1; *s; s++)
    if (*s >= 'A' && *s <= 'Z') *s += 'a' - 'A';
  return s1;
}

char *Br_strupr(char *s1) {
  for (char *s = s1; *s; s++)
    if (*s >= 'a' && *s <= 'z') *s -= 'a' - 'A';
  return s1;
}

// This and the tests below take any int. A negative value from a signed char is simply false,
// where the <cctype> functions would be undefined.
int Br_isprint(int c) { return c >= 0x20 && c <= 0x7E; }
int Br_islower(int c) { return c >= 'a' && c <= 'z'; }
int Br_isupper(int c) { return c >= 'A' && c <= 'Z'; }
int Br_isalpha(int c) { return Br_islower(c) || Br_isupper(c); }
int Br_isnumeric(int c) { return c >= '0' && c <= '9'; }
int Br_isalphanumeric(int c) { return Br_isalpha(c) || Br_isnumeric(c); }
int Br_isforfilename(int c) { return Br_isalphanumeric(c) || c == '_'; }

char *Br_strrchr(const char *string, int c) {
  const char *last = nullptr;
  char want = (char)c;
  for (const char *s = string;; s++) {
    // Tested before the end check, so searching for 0 finds the terminator.
    if (*s == want) last = s;
    if (!*s) break;
  }
  return (char *)last;
}

const char *Br_stristr(const char *s, const char *find) {
  size_t flen = strlen(find);
  if (!flen) return s;
  for (; *s; s++)
    if (!Br_stricmpn(s, find, (int)flen)) return s;
  // Reached without a match. The comparison stops at the terminator of s, so a tail shorter than
  // find is not read past.
  return nullptr;
}

int Br_CountChar(const char *string, char tocount) {
  int count = 0;
  for (; *string; string++)
    if (*string == tocount) count++;
  return count;
}

// ---- numbers and hashing

// Truncates toward zero into [lo, hi]; NaN becomes 0 (the cast alone would be undefined).
static double ClampTrunc(double d, double lo, double hi) {
  // Has to come first: comparisons with NaN are false, so the range test would let it through.
  if (std::isnan(d)) return 0;
  d = std::trunc(d);
  return d < lo ? lo : d > hi ? hi : d;
}

// Empty text leaves *outNum alone. Otherwise the leading number is stored even when false is
// returned: "12abc" stores 12 and fails, "12.9" stores 12 and succeeds.
brboolean Br_strtoi(const char *s, int *outNum) {
  if (!*s) return brfalse;
  char *end;
  double d = strtod(s, &end);
  *outNum = (int)ClampTrunc(d, INT_MIN, INT_MAX);
  return *end == 0 ? brtrue : brfalse;
}

brboolean Br_strtol(const char *s, long *outNum) {
  // As in Br_strtoi, *outNum is left alone for empty text but written when trailing characters
  // make the call fail.
  if (!*s) return brfalse;
  char *end;
  double d = strtod(s, &end);
  *outNum = (long)ClampTrunc(d, (double)LONG_MIN, (double)LONG_MAX);
  return *end == 0 ? brtrue : brfalse;
}

int Com_HexStrToInt(const char *str) {
  // The prefix must be a lower-case "0x", while the digits may have either case: "0x1F" gives 31.
  if (!str || str[0] != '0' || str[1] != 'x') return -1;
  uint32_t value = 0;
  for (const char *p = str + 2; *p; p++) {
    int c = tolower((unsigned char)*p);
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return -1;
    // Unsigned arithmetic wraps, so beyond eight digits only the last eight count.
    value = value * 16 + (uint32_t)digit;
  }
  return (int)value;
}

// The weight grows with the position, so the order of characters matters, and so does case. "ab"
// sums 97 * 119 + 98 * 120 = 23303, which the final mix turns into 23313. The result can be
// negative.
int Com_HashKey(const char *string, int maxlen) {
  uint32_t hash = 0;
  for (int i = 0; i < maxlen && string[i]; i++)
    hash += (uint32_t)(int32_t)(signed char)string[i] * (uint32_t)(i + 119);
  int32_t h = (int32_t)hash;
  return h ^ (h >> 10) ^ (h >> 20);
}

// ---- quoting and skipping

const char *Com_QuoteStr(const char *str) {
  size_t len = strlen(str);
  // Worst case is a text made of quotes: two bytes for each, plus the outer pair and the
  // terminator. Growing frees the old buffer, so str must not be an earlier result.
  if (quoteBufLen < 2 * len + 3) {
    free(quoteBuf);
    quoteBufLen = 2 * len + 3;
    quoteBuf = (char *)malloc(quoteBufLen);
  }
  char *out = quoteBuf;
  *out++ = '"';
  for (const char *s = str; *s; s++) {
    // Quotes alone get a backslash; a backslash in the text is copied as it is.
    if (*s == '"') *out++ = '\\';
    *out++ = *s;
  }
  *out++ = '"';
  *out = 0;
  return quoteBuf;
}

const char *Com_UnquoteStr(const char *str) {
  size_t len = strlen(str);
  while (len && str[len - 1] == ' ') len--;
  // Frees the previous result, so str must not point into it.
  free(unquoteBuf);
  unquoteBuf = (char *)malloc(len + 1);
  // Text without an opening quote is copied as it stands, less its trailing spaces.
  if (!len || str[0] != '"') {
    memcpy(unquoteBuf, str, len);
    unquoteBuf[len] = 0;
    return unquoteBuf;
  }
  const char *begin = str + 1;
  const char *end = str + len;  // one past the last kept byte
  // A lone quote is the opening one and must not count as the closing one too; it yields an empty
  // string.
  if (len > 1 && str[len - 1] == '"') end--;
  char *out = unquoteBuf;
  for (const char *s = begin; s < end; s++) {
    // Only a backslash before a quote is dropped, so "a\"b" in quotes gives a"b. The bound keeps
    // the closing quote out of the pair.
    if (*s == '\\' && s + 1 < end && s[1] == '"') {
      *out++ = '"';
      s++;
    } else {
      *out++ = *s;
    }
  }
  *out = 0;
  return unquoteBuf;
}

void Br_ParseNewlines(char *dest, const char *src, int destsize) {
  int n = 0;
  while (n < destsize - 1 && *src) {
    if (*src == '\\') {
      src++;
      // A single backslash at the end of the text is dropped.
      if (!*src) break;
      // A backslash before any other character just yields that character, so a doubled one gives
      // one.
      dest[n++] = *src == 'n' ? '\n' : *src;
      src++;
    } else {
      dest[n++] = *src++;
    }
  }
  if (destsize > 0) dest[n] = 0;
}

char *Com_SkipTokens(char *s, int numTokens, const char *sep) {
  // Counts runs of separators, not single ones: skipping 2 tokens of "a b  c" by spaces lands on
  // "c". A leading run counts too, and with too few runs s itself comes back.
  if (numTokens <= 0) return s;
  char *p = s;
  int runs = 0;
  while (*p) {
    if (strchr(sep, *p)) {
      while (*p && strchr(sep, *p)) p++;
      if (++runs == numTokens) return p;
    } else {
      p++;
    }
  }
  return s;
}

char *Com_SkipCharset(char *s, const char *sep) {
  if (!s) return nullptr;
  while (*s && strchr(sep, *s)) s++;
  // Stops at the terminator when the text holds nothing but separators, so the result is then
  // empty, not null.
  return s;
}
