// standin_filter.cpp: STAND-IN for the wildcard filters until the core
// utilities exist: '*', '?' and '[...]' classes over names and paths. The
// definitions are weak so that the real ones replace them without a clash.
// Owns no state.
#include "brcommon.h"

// ---- limits

#define FILTER_RUN_SIZE 1024  // a literal run after '*'
#define FILTER_PATH_SIZE 64   // paths compare by their first 63 characters

// ---- helpers

static int FoldChar(int c, int casesensitive) {
  // Case is ignored when casesensitive is zero: only a to z fold, to upper case, so 'q' equals 'Q'
  // and other bytes stay unchanged.
  return (!casesensitive && c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

static const char *Contains(const char *str1, const char *str2, int casesensitive) {
  size_t l1 = strlen(str1), l2 = strlen(str2);
  // Must precede the loop: l1 - l2 is unsigned and would wrap to a huge bound.
  if (l1 < l2) return nullptr;
  for (size_t i = 0; i <= l1 - l2; i++) {
    size_t j = 0;
    while (j < l2 && FoldChar((unsigned char)str1[i + j], casesensitive) ==
                         FoldChar((unsigned char)str2[j], casesensitive))
      j++;
    if (j == l2) return str1 + i;
  }
  return nullptr;
}

// ---- public

__attribute__((weak)) int Com_Filter(const char *filter, const char *name, int casesensitive) {
  char run[FILTER_RUN_SIZE];
  while (*filter) {
    if (*filter == '*') {
      filter++;
      int i = 0;
      while (*filter && *filter != '*' && *filter != '?' && i < FILTER_RUN_SIZE - 1) run[i++] = *filter++;
      run[i] = 0;
      // An empty run, as in a trailing '*', leaves name where it is.
      if (i) {
        const char *hit = Contains(name, run, casesensitive);
        if (!hit) return 0;
        // Matching resumes just after the leftmost hit, with no later retry: "*dm?" on "q3dm6"
        // finds "dm6", leaving "6" for the '?'.
        name = hit + i;
      }
    } else if (*filter == '?') {
      filter++;
      // At the end of name '?' still matches but must not step past the terminator, so "a?"
      // accepts "a".
      if (*name) name++;
    } else if (*filter == '[' && filter[1] == '[') {
      filter++;
    } else if (*filter == '[') {
      filter++;
      int found = 0;
      while (!found) {
        if (!*filter) return 0;
        if (*filter == ']' && filter[1] != ']') return 0;
        if (*filter == ']') {
          if (*name == ']') found = 1;
          filter++;  // the second ']' is read as the next item
          if (!found) filter++;
          continue;
        }
        int c = FoldChar((unsigned char)*filter, casesensitive);
        int n = FoldChar((unsigned char)*name, casesensitive);
        // A '-' just before the closing bracket is no range: "[a-]" tests 'a', then '-'.
        if (filter[1] == '-' && filter[2] && (filter[2] != ']' || filter[3] == ']')) {
          int d = FoldChar((unsigned char)filter[2], casesensitive);
          if (n >= c && n <= d) found = 1;
          filter += 3;
        } else {
          if (n == c) found = 1;
          filter++;
        }
      }
      // After a hit, skip the remaining items up to the closing ']'; a doubled "]]" does not close
      // the class.
      while (*filter) {
        if (*filter == ']' && filter[1] == ']') filter += 2;
        else if (*filter == ']') {
          filter++;
          break;
        } else filter++;
      }
      name++;
    } else {
      if (FoldChar((unsigned char)*filter, casesensitive) != FoldChar((unsigned char)*name, casesensitive))
        return 0;
      filter++;
      name++;
    }
  }
  // Only the filter must be used up; leftover name is accepted, so "ab" matches "abc".
  return 1;
}

__attribute__((weak)) int Com_FilterPath(const char *filter, const char *name, int casesensitive) {
  char f[FILTER_PATH_SIZE], n[FILTER_PATH_SIZE];
  const char *src[2] = {filter, name};
  char *dst[2] = {f, n};
  for (int k = 0; k < 2; k++) {
    int i = 0;
    // Both sides get the same separators, so "maps\*" matches "maps/q3dm6".
    for (; src[k][i] && i < FILTER_PATH_SIZE - 1; i++)
      dst[k][i] = (src[k][i] == ':' || src[k][i] == '\\') ? '/' : src[k][i];
    dst[k][i] = 0;
  }
  return Com_Filter(f, n, casesensitive);
}
