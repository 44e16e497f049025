// standin_textdeps.cpp: STAND-IN for the few text utilities the console
// variables need (info-string setting, foreign-character cleaning and the
// wildcard filter), minimal and bounded. Removed when the real ones land.
#include "brcommon.h"
#include "standin_textdeps.h"

// ---- info strings

static void RemoveKey(char *s, const char *key) {
  // Removes the first pair whose key matches, ignoring case. With key "a", "\a\1\b\2" has its tail
  // from offset 4 moved to offset 0, leaving "\b\2".
  char *p = s;
  while (*p) {
    char *start = p;
    if (*p == '\\') p++;
    const char *k = p;
    while (*p && *p != '\\') p++;
    if (!*p) return;
    int klen = (int)(p - k);
    p++;
    while (*p && *p != '\\') p++;
    // Comparing lengths first stops "na" from matching the start of "name".
    if ((int)strlen(key) == klen && !Br_stricmpn(k, key, klen)) {
      memmove(start, p, strlen(p) + 1);
      return;
    }
  }
}

static void SetValue(char *s, int size, const char *key, const char *value, const char *overflow) {
  if ((int)strlen(s) >= size) Com_Error(ERR_DROP, "Info_SetValueForKey: oversize infostring [%s] [%s] [%s]", s, key, value);
  if (!value) value = "";
  // Backslash separates the fields, so one inside a key or value would shift every pair after it.
  if (strchr(key, '\\') || strchr(value, '\\')) {
    Com_Printf("Can't use keys or values with a \\\n");
    return;
  }
  if (strchr(key, ';') || strchr(value, ';')) {
    Com_Printf("Can't use keys or values with a semicolon\n");
    return;
  }
  if (strchr(key, '"') || strchr(value, '"')) {
    Com_Printf("Can't use keys or values with a \"\n");
    return;
  }
  // Removing the old pair first lets its room be reused. If the new pair still does not fit, the
  // key stays absent.
  RemoveKey(s, key);
  // A null or empty value therefore just deletes the key.
  if (!value[0]) return;
  // The 2 counts both backslashes: "name" and "bob" need 4 + 3 + 2 = 9 characters, and the test
  // below keeps one more for the terminator.
  int len = (int)strlen(s), add = (int)strlen(key) + (int)strlen(value) + 2;
  if (len + add > size - 1) {
    Com_Printf("%s", overflow);
    return;
  }
  Com_sprintf(s + len, size - len, "\\%s\\%s", key, value);
}

void Info_SetValueForKey(char *s, const char *key, const char *value) {
  SetValue(s, MAX_INFO_STRING, key, value, "Info string length exceeded\n");
}

void Info_SetValueForKey_Big(char *s, const char *key, const char *value) {
  SetValue(s, BIG_INFO_STRING, key, value, "BIG Info string length exceeded\n");
}

// ---- foreign characters: keeps ASCII and well-formed UTF-8 of printable ranges

const char *Com_ClearForeignCharacters(const char *str) {
  // The result lasts until the next call, which frees it before reading str; so str must not be an
  // earlier result.
  static char *buf;
  free(buf);
  size_t n = strlen(str);
  buf = (char *)malloc(n + 1);
  size_t o = 0;
  const unsigned char *s = (const unsigned char *)str;
  while (*s) {
    unsigned c = *s;
    if (c < 0x80) {
      buf[o++] = (char)c;
      s++;
      continue;
    }
    // The lead byte gives the sequence width; 0 marks stray continuation bytes and leads that
    // UTF-8 does not permit, which are dropped singly.
    int w = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (!w) {
      s++;
      continue;
    }
    int have = 0;
    while (have < w && s[have]) have++;
    // A sequence cut off by the terminator ends the output, so the loops below never read past the
    // string.
    if (have < w) break;
    // The mask keeps the lead's payload bits, 0x1F for width 2: C3 A9 gives 3, then 3 << 6 | 0x29
    // = 0xE9.
    unsigned long cp = c & (0x7F >> w);
    brboolean ok = brtrue;
    for (int i = 1; i < w; i++) {
      if ((s[i] & 0xC0) != 0x80) ok = brfalse;
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // The shortest width for the code point exposes overlong forms: E0 81 81 decodes to 0x41,
    // which does not need 3 bytes.
    int need = cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (ok && cp > 0x7F && need == w && !(cp >= 0x80 && cp <= 0x9F) && !(cp >= 0xD800 && cp <= 0xDFFF) &&
        cp != 0xFEFF && cp != 0xFFFE && cp <= 0x10FFFF) {
      memcpy(buf + o, s, (size_t)w);
      o += (size_t)w;
      s += w;
    } else {
      // Only the lead is skipped, so the bytes after it are examined afresh: E2 followed by "ab"
      // keeps "ab".
      s++;
    }
  }
  buf[o] = 0;
  return buf;
}

// ---- wildcard filter: '*' and '?'; a filter matches every name that begins with a match

static int FilterAt(const char *f, const char *n, int cs) {
  for (; *f; f++) {
    if (*f == '*') {
      // Tries the rest of the filter at each remaining position, including the empty end, so a
      // trailing '*' matches nothing too.
      for (const char *m = n;; m++) {
        if (FilterAt(f + 1, m, cs)) return 1;
        if (!*m) return 0;
      }
    }
    if (!*n) return 0;
    if (*f != '?') {
      int a = (unsigned char)*f, b = (unsigned char)*n;
      if (!cs) {
        if (a >= 'a' && a <= 'z') a -= 32;
        if (b >= 'a' && b <= 'z') b -= 32;
      }
      if (a != b) return 0;
    }
    n++;
  }
  // Leftover name characters are accepted: "map" matches "maps".
  return 1;
}

int Com_Filter(const char *filter, const char *name, int casesensitive) { return FilterAt(filter, name, casesensitive); }
