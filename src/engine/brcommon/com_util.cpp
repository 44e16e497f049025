// com_util.cpp: the wildcard filters behind the listing commands, info
// strings printed as a table, the calendar clock, the voice-target test and
// random bytes.
// Owns only the replaceable random source. Filters and info strings may be
// typed by users or sent by peers: every copy is bounded and no walk passes
// a terminator. Main thread only.
#include "brcommon.h"

#include <time.h>

// ---- limits

#define INFO_PRINT_FIELD 512 // key or value shown by Info_Print, terminator included
#define INFO_PRINT_KEY_WIDTH 20

// ---- file-local state

static randomSource_t randomSource = Sys_RandomBytes;

// ---- wildcard filters

static inline int FoldUpper(int c) { return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c; }

// Bytes are compared unsigned, so no class or range can ever take in the
// name's terminator.
static inline int FilterChar(char c, int casesensitive) {
  int u = (unsigned char)c;
  return casesensitive ? u : FoldUpper(u);
}

const char *Com_StringContains(const char *str1, const char *str2, int casesensitive) {
  size_t len1 = strlen(str1), len2 = strlen(str2);
  if (len1 < len2) return NULL;
  if (!len2) return str1;
  for (size_t i = 0; i <= len1 - len2; i++) {
    size_t j = 0;
    while (str2[j] && FilterChar(str1[i + j], casesensitive) == FilterChar(str2[j], casesensitive)) j++;
    if (!str2[j]) return str1 + i;
  }
  return NULL;
}

// Matches one '[...]' class at *filterp (behind the '[') against c; on a
// match moves *filterp behind the class.
static bool MatchClass(const char **filterp, char c, int casesensitive) {
  const char *filter = *filterp;
  int nc = FilterChar(c, casesensitive);
  bool found = false;
  while (!found) {
    if (!*filter) return false;
    if (*filter == ']') {
      if (filter[1] != ']') return false; // closed without a match
      found = FilterChar(']', casesensitive) == nc;
      filter++; // the second ']' is read as the next item
      continue;
    }
    bool range = filter[1] == '-' && filter[2] && (filter[2] != ']' || filter[3] == ']');
    if (range) {
      int lo = FilterChar(filter[0], casesensitive), hi = FilterChar(filter[2], casesensitive);
      found = nc >= lo && nc <= hi;
      filter += 3;
    } else {
      found = FilterChar(*filter, casesensitive) == nc;
      filter++;
    }
  }
  // Skip to behind the first ']' that is not part of a "]]" pair.
  while (*filter) {
    if (filter[0] == ']' && filter[1] == ']') {
      filter += 2;
    } else if (*filter++ == ']') {
      break;
    }
  }
  *filterp = filter;
  return true;
}

int Com_Filter(const char *filter, const char *name, int casesensitive) {
  char run[MAX_FILTER_RUN];

  while (*filter) {
    if (*filter == '*') {
      filter++;
      int n = 0;
      for (; *filter && *filter != '*' && *filter != '?'; filter++) {
        // A run longer than the buffer cannot be searched for: no match.
        if (n >= MAX_FILTER_RUN - 1) return 0;
        run[n++] = *filter;
      }
      run[n] = 0;
      if (n) {
        const char *hit = Com_StringContains(name, run, casesensitive);
        if (!hit) return 0;
        name = hit + n;
      }
    } else if (*filter == '?') {
      filter++;
      if (*name) name++;
    } else if (filter[0] == '[' && filter[1] == '[') {
      filter++;
    } else if (*filter == '[') {
      filter++;
      if (!*name || !MatchClass(&filter, *name, casesensitive)) return 0;
      name++;
    } else {
      if (FilterChar(*filter, casesensitive) != FilterChar(*name, casesensitive)) return 0;
      filter++;
      name++;
    }
  }
  return 1;
}

// Copies a path for comparison: cut to a game path, ':' and '\' made '/'.
static void FilterPathCopy(const char *in, char *out) {
  int i = 0;
  for (; in[i] && i < MAX_BRPATH - 1; i++) out[i] = (in[i] == ':' || in[i] == '\\') ? '/' : in[i];
  out[i] = 0;
}

int Com_FilterPath(const char *filter, const char *name, int casesensitive) {
  char f[MAX_BRPATH], n[MAX_BRPATH];
  FilterPathCopy(filter, f);
  FilterPathCopy(name, n);
  return Com_Filter(f, n, casesensitive);
}

// ---- info strings as a table

// Copies up to the next backslash or the end, keeping at most size-1 bytes.
static const char *CopyPrintField(const char *s, char *out, int size) {
  int n = 0;
  for (; *s && *s != '\\'; s++)
    if (n < size - 1) out[n++] = *s;
  out[n] = 0;
  return s;
}

void Info_Print(const char *s) {
  char key[INFO_PRINT_FIELD], value[INFO_PRINT_FIELD];

  if (*s == '\\') s++;
  while (*s) {
    s = CopyPrintField(s, key, sizeof(key));
    int len = (int)strlen(key);
    if (len < INFO_PRINT_KEY_WIDTH) {
      memset(key + len, ' ', (size_t)(INFO_PRINT_KEY_WIDTH - len));
      key[INFO_PRINT_KEY_WIDTH] = 0;
    }
    Com_Printf("%s", key);
    if (!*s) {
      Com_Printf("%s", Trans_Gettext("MISSING VALUE\n"));
      return;
    }
    s = CopyPrintField(s + 1, value, sizeof(value));
    if (*s) s++;
    Com_Printf("%s\n", value);
  }
}

// ---- clock and voice targets

int Com_RealTime(brtime_t *qtime) {
  time_t t = time(NULL);
  if (qtime) {
    struct tm local;
    memset(qtime, 0, sizeof(*qtime));
    if (localtime_r(&t, &local)) {
      qtime->tm_sec = local.tm_sec;
      qtime->tm_min = local.tm_min;
      qtime->tm_hour = local.tm_hour;
      qtime->tm_mday = local.tm_mday;
      qtime->tm_mon = local.tm_mon;
      qtime->tm_year = local.tm_year;
      qtime->tm_wday = local.tm_wday;
      qtime->tm_yday = local.tm_yday;
      qtime->tm_isdst = local.tm_isdst;
    }
  }
  return (int)t;
}

brboolean Com_IsVoipTarget(const uint8_t *voipTargets, int voipTargetsSize, int clientNum) {
  if (clientNum < 0) {
    for (int i = 0; i < voipTargetsSize; i++)
      if (voipTargets[i]) return brtrue;
    return brfalse;
  }
  int index = clientNum >> 3;
  if (index < voipTargetsSize) return (voipTargets[index] & (1 << (clientNum & 7))) ? brtrue : brfalse;
  return brfalse;
}

// ---- random bytes

void Com_SetRandomSource(randomSource_t source) { randomSource = source ? source : Sys_RandomBytes; }

void Com_RandomBytes(byte *string, int len) {
  if (randomSource(string, len)) return;
  Com_Printf("%s", Trans_Gettext("Com_RandomBytes: using weak randomization\n"));
  for (int i = 0; i < len; i++) string[i] = (byte)(rand() % 255);
}

brboolean Com_RandomBytesStrict(byte *string, int len) {
  if (randomSource(string, len)) return brtrue;
  // Leave nothing that looks like a usable secret behind.
  if (len > 0) memset(string, 0, (size_t)len);
  return brfalse;
}
