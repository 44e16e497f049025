// br_standin_text.cpp: STAND-IN for the few text helpers start-up needs
// before the full text utilities exist.
#include "br_shared.h"

char *Br_CleanStr(char *string) {
  char *d = string;
  for (char *s = string; *s; s++) {
    if (s[0] == '^' && s[1] && s[1] != '^') {
      s++;
      continue;
    }
    if (*s >= 0x20 && *s <= 0x7E) *d++ = *s;
  }
  *d = 0;
  return string;
}

void COM_DefaultExtension(char *path, int maxSize, const char *extension) {
  const char *dot = strrchr(path, '.'), *slash = strrchr(path, '/');
  if (dot && (!slash || slash < dot)) return;
  Br_strcat(path, maxSize, extension);
}

char *Br_CleanDirName(char *dirname) {
  char *d = dirname;
  for (char *s = dirname; *s; s++)
    if (Br_isforfilename(*s) || *s == '-' || *s == '.') *d++ = *s;
  *d = 0;
  return dirname;
}
