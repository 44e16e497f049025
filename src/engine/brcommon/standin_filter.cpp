// standin_filter.cpp: STAND-IN for the wildcard filters: '*', '?' and '['
// classes through fnmatch, the path form cut to 63 characters with ':' and
// '\' as '/'. Replaced by the core's own filters.
#include "brcommon.h"

#include <fnmatch.h>

#define FILTER_PATH_SIZE 64

int Com_Filter(const char *filter, const char *name, int casesensitive) {
  // A filter matches every name that begins with a match.
  char pattern[MAX_STRING_CHARS];
  Com_sprintf(pattern, sizeof(pattern), "%s*", filter);
  return fnmatch(pattern, name, casesensitive ? 0 : FNM_CASEFOLD) == 0 ? 1 : 0;
}

int Com_FilterPath(const char *filter, const char *name, int casesensitive) {
  char f[FILTER_PATH_SIZE], n[FILTER_PATH_SIZE];
  Br_strncpyz(f, filter, sizeof(f));
  Br_strncpyz(n, name, sizeof(n));
  for (char *p = f; *p; p++)
    if (*p == '\\' || *p == ':') *p = '/';
  for (char *p = n; *p; p++)
    if (*p == '\\' || *p == ':') *p = '/';
  return Com_Filter(f, n, casesensitive);
}
