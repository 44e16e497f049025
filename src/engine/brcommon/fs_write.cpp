// fs_write.cpp: writing under the home path: opening game paths for writing,
// FS_Write and FS_Printf, creating directories, removing and deleting within
// the permitted areas, existence under the home path. Owns no state beyond
// the shared handle table. Every name that becomes an OS path here passes
// the safe-game-path check first: nothing is ever written outside the home
// path.
#include "fs_local.h"

#include <sys/stat.h>

#define FS_PRINTF_SIZE 4096 // FS_Printf's formatted text, longer output is cut

static const char *const deletableAreas[] = {"save/", "profiles/", "demos/"};

// A game path that stays inside its root: no "..", "::", backslash, leading
// '/', or control byte.
static brboolean FS_CheckSafeGamePath(const char *name) {
  if (!name || !name[0] || name[0] == '/' || strstr(name, "..") || strstr(name, "::")) return brfalse;
  for (const char *p = name; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == '\\') return brfalse;
  return brtrue;
}

int FS_CreatePath(const char *OSPath) {
  if (strstr(OSPath, "..") || strstr(OSPath, "::")) {
    Com_Printf(Trans_Gettext("WARNING: refusing to create relative path \"%s\"\n"), OSPath);
    return 1;
  }
  char path[MAX_OSPATH];
  Br_strncpyz(path, OSPath, sizeof(path));
  for (char *ofs = path + 1; *ofs; ofs++) {
    if (*ofs == '/') {
      *ofs = 0;
      Sys_Mkdir(path);
      *ofs = '/';
    }
  }
  return 0;
}

fileHandle_t FS_FOpenFileWrite(const char *filename) {
  FS_CheckInit();
  if (!FS_CheckSafeGamePath(filename)) {
    Com_Printf(Trans_Gettext("WARNING: refusing to create relative path \"%s\"\n"), filename ? filename : "");
    return 0;
  }
  fileHandle_t f = FS_HandleForFile();
  fileHandleData_t *fh = &fsh[f];
  fh->zipFile = brfalse;
  char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_FOpenFileWrite: %s\n"), ospath);
  if (FS_CreatePath(ospath)) return 0;
  fh->handleFiles.file.o = fopen(ospath, "wb");
  if (!fh->handleFiles.file.o) return 0;
  Br_strncpyz(fh->name, filename, sizeof(fh->name));
  fh->handleSync = brfalse;
  return f;
}

int FS_Write(const void *buffer, int len, fileHandle_t h) {
  FS_CheckInit();
  if (!h) return 0;
  FILE *f = FS_FileForHandle(h);
  const byte *buf = (const byte *)buffer;
  int remaining = len;
  brboolean tried = brfalse;
  while (remaining > 0) {
    size_t written = fwrite(buf, 1, (size_t)remaining, f);
    if (written == 0) {
      if (!tried) {
        tried = brtrue;
        continue;
      }
      Com_Printf(Trans_Gettext("FS_Write: 0 bytes written (%d attempted)\n"), remaining);
      return 0;
    }
    remaining -= (int)written;
    buf += written;
  }
  if (fsh[h].handleSync) fflush(f);
  return len;
}

void FS_Printf(fileHandle_t h, const char *fmt, ...) {
  char msg[FS_PRINTF_SIZE];
  va_list argptr;
  va_start(argptr, fmt);
  vsnprintf(msg, sizeof(msg), fmt, argptr);
  va_end(argptr);
  FS_Write(msg, (int)strlen(msg), h);
}

fileHandle_t FS_FCreateOpenPipeFile(const char *filename) {
  FS_CheckInit();
  return 0;
}

void FS_HomeRemove(const char *homePath) {
  if (!FS_CheckSafeGamePath(homePath)) return;
  remove(FS_BuildOSPath(fs_homepath->string, fs_gamedir, homePath));
}

brboolean FS_FileExists(const char *file) {
  if (!FS_CheckSafeGamePath(file)) return brfalse;
  FILE *f = fopen(FS_BuildOSPath(fs_homepath->string, fs_gamedir, file), "rb");
  if (!f) return brfalse;
  fclose(f);
  return brtrue;
}

static brboolean AllowDeletion(const char *filename) {
  for (const char *area : deletableAreas)
    if (!strncmp(filename, area, strlen(area))) return brtrue;
  return brfalse;
}

brboolean FS_Delete(const char *filename) {
  FS_CheckInit();
  if (!FS_CheckSafeGamePath(filename) || !AllowDeletion(filename)) return brfalse;
  const char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  struct stat st;
  if (lstat(ospath, &st)) return brfalse;
  if (S_ISDIR(st.st_mode)) return brfalse; // trees are not deleted yet
  return remove(ospath) == 0 ? brtrue : brfalse;
}
