// standin_sysfiles.cpp: STAND-IN for the directory listings and the library
// path of the system services, enough for the file system's scans (no
// filtered listings). Replaced by the full system services.
#include "brcommon.h"

#include <dirent.h>
#include <sys/stat.h>

#define MAX_FOUND_FILES 4096

const char *Sys_DefaultLibPath(void) { return Sys_Cwd(); }

char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     brboolean wantsubs) {
  *numfiles = 0;
  if (!extension) extension = "";
  if (!strcmp(extension, "/")) {
    extension = "";
    wantsubs = brtrue;
  }
  DIR *fdir = opendir(directory);
  if (!fdir) return nullptr;
  char *list[MAX_FOUND_FILES];
  int nfiles = 0;
  int extLen = (int)strlen(extension);
  struct dirent *d;
  while ((d = readdir(fdir)) != nullptr && nfiles < MAX_FOUND_FILES - 1) {
    char search[MAX_OSPATH];
    Com_sprintf(search, sizeof(search), "%s/%s", directory, d->d_name);
    struct stat st;
    if (stat(search, &st) == -1) continue;
    if (wantsubs != (S_ISDIR(st.st_mode) ? brtrue : brfalse)) continue;
    int len = (int)strlen(d->d_name);
    if (extLen && (len < extLen || Br_stricmp(d->d_name + len - extLen, extension))) continue;
    list[nfiles++] = CopyString(d->d_name);
  }
  closedir(fdir);
  *numfiles = nfiles;
  if (!nfiles) return nullptr;
  char **out = (char **)Z_Malloc((nfiles + 1) * (int)sizeof(char *));
  for (int i = 0; i < nfiles; i++) out[i] = list[i];
  out[nfiles] = nullptr;
  return out;
}

void Sys_FreeFileList(char **list) {
  if (!list) return;
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}
