// standin_sysfiles.cpp: STAND-IN for the directory listings, named pipes
// and the library path of the system services, enough for the file system.
// Replaced by the full system services.
#include "brcommon.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Both listings stop at 4095 names and silently leave out the rest. The filtered walk needs this
// bound because it writes into the caller's array without knowing its size.
#define MAX_FOUND_FILES 4096

const char *Sys_DefaultLibPath(void) { return Sys_Cwd(); }

// A filter takes precedence: extension and wantsubs are then ignored. The result is a
// null-terminated array for Sys_FreeFileList, or null with a count of 0 when nothing matched or
// the directory did not open.
char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     brboolean wantsubs) {
  *numfiles = 0;
  if (filter) {
    char *found[MAX_FOUND_FILES];
    int n = 0;
    Sys_ListFilteredFiles(directory, "", filter, found, &n);
    *numfiles = n;
    if (!n) return nullptr;
    char **out = (char **)Z_Malloc((n + 1) * (int)sizeof(char *));
    for (int i = 0; i < n; i++) out[i] = found[i];
    out[n] = nullptr;
    return out;
  }
  if (!extension) extension = "";
  // An extension of "/" asks for directories, so the suffix test is switched off.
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
    // stat follows links, so a link to a directory counts as a directory and a dangling link is
    // skipped.
    if (stat(search, &st) == -1) continue;
    if (wantsubs != (S_ISDIR(st.st_mode) ? brtrue : brfalse)) continue;
    int len = (int)strlen(d->d_name);
    // The length test keeps the suffix pointer inside the name: "a.PK3" against ".pk3" compares
    // from offset 5 - 4 = 1, ignoring case.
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
  // The terminating null is the only end mark, so the list must keep it.
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}

// Walks depth first and appends to the list shared by all levels; subdirs is the path below
// basedir, empty at the top.
void Sys_ListFilteredFiles(const char *basedir, const char *subdirs, const char *filter, char **list, int *numfiles) {
  if (*numfiles >= MAX_FOUND_FILES - 1) return;
  char search[MAX_OSPATH];
  if (subdirs[0]) Com_sprintf(search, sizeof(search), "%s/%s", basedir, subdirs);
  else Com_sprintf(search, sizeof(search), "%s", basedir);
  DIR *fdir = opendir(search);
  if (!fdir) return;
  struct dirent *d;
  while ((d = readdir(fdir)) != nullptr) {
    char path[MAX_OSPATH];
    Com_sprintf(path, sizeof(path), "%s/%s", search, d->d_name);
    struct stat st;
    // lstat: a link loop must not recurse for ever in this stand-in.
    if (lstat(path, &st) == -1) continue;
    if (S_ISDIR(st.st_mode) && strcmp(d->d_name, ".") && strcmp(d->d_name, "..")) {
      char newsubdirs[MAX_OSPATH];
      if (subdirs[0]) Com_sprintf(newsubdirs, sizeof(newsubdirs), "%s/%s", subdirs, d->d_name);
      else Com_sprintf(newsubdirs, sizeof(newsubdirs), "%s", d->d_name);
      Sys_ListFilteredFiles(basedir, newsubdirs, filter, list, numfiles);
    }
    // The recursion above may have filled the list, so the bound is tested again; break still
    // reaches closedir.
    if (*numfiles >= MAX_FOUND_FILES - 1) break;
    char filename[MAX_OSPATH];
    // The top level yields "/x.cfg", a deeper one "maps/x.cfg"; the filter sees exactly this text.
    Com_sprintf(filename, sizeof(filename), "%s/%s", subdirs, d->d_name);
    if (!Com_FilterPath(filter, filename, brfalse)) continue;
    list[*numfiles] = CopyString(filename);
    (*numfiles)++;
  }
  closedir(fdir);
}

FILE *Sys_Mkfifo(const char *ospath) {
  struct stat buf;
  // mkfifo fails on an existing path, so a leftover pipe is removed first. Any other kind of file
  // stays and makes the call return null.
  if (!lstat(ospath, &buf) && S_ISFIFO(buf.st_mode)) unlink(ospath);
  if (mkfifo(ospath, 0600) != 0) return nullptr;
  int fn = open(ospath, O_RDWR | O_NONBLOCK);
  if (fn == -1) return nullptr;
  FILE *fifo = fdopen(fn, "w+");
  // Until fdopen succeeds the descriptor belongs to this function; afterwards closing the stream
  // closes it.
  if (!fifo) close(fn);
  return fifo;
}
