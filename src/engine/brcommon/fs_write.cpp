// fs_write.cpp: writing and file management under the home path: the
// openers for writing, appending, updating and direct and root-relative
// reading, the open by mode that modules use, whole-file writes, FS_Write
// and FS_Printf, directory creation, copy, rename, remove, delete within
// the permitted areas, existence queries and the command pipe. Owns no state
// beyond the shared handle table. Every name that becomes an OS path here
// passes FS_CheckSafeGamePath first; deletion never leaves its area nor
// follows a symbolic link.
#include "fs_local.h"
#include "client/snd_public.h" // making the command pipe silences sound first

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#define FS_PRINTF_SIZE 4096 // FS_Printf's formatted text, longer output is cut

// Where FS_Delete and FS_DeleteDir may act (case-sensitive prefixes).
static const char *const deletableAreas[] = {"save/", "profiles/", "demos/"};
// Extensions of files the engine would load as code.
static const char *const executableExtensions[] = {".so"};

// ---- names that may become OS paths

brboolean FS_CheckSafeGamePath(const char *name) {
  if (!name || !name[0] || name[0] == '/' || strstr(name, "..") || strstr(name, "::")) return brfalse;
  for (const char *p = name; *p; p++)
    if ((unsigned char)*p < 0x20 || *p == 0x7f || *p == '\\') return brfalse;
  return brtrue;
}

brboolean FS_CheckFilenameIsNotExecutable(const char *filename, const char *function, int errorKind) {
  int len = (int)strlen(filename);
  for (const char *ext : executableExtensions) {
    int elen = (int)strlen(ext);
    if (len >= elen && !Br_stricmp(filename + len - elen, ext)) {
      Com_Error(errorKind, "%s: Not allowed to manipulate '%s' due to %s extension\n", function, filename, ext);
    }
  }
  return brtrue;
}

// Refuses a name with the directory-creation warning, as writers do.
static brboolean RefuseUnsafe(const char *name) {
  if (FS_CheckSafeGamePath(name)) return brfalse;
  Com_Printf(Trans_Gettext("WARNING: refusing to create relative path \"%s\"\n"), name ? name : "");
  return brtrue;
}

// fs_homepath + "/" + name, or the current game directory for an empty name.
static char *RootPath(const char *root, const char *name) {
  char *ospath = FS_BuildOSPath(root, name, "");
  ospath[strlen(ospath) - 1] = 0;
  return ospath;
}

// ---- opening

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

// One open under the home path; `recordName` keeps the name in the slot.
// The slot is taken only after the last message: a print may open the
// console log, which takes the lowest free slot as well.
static fileHandle_t OpenUnder(const char *ospath, const char *name, const char *mode, brboolean create,
                              brboolean recordName) {
  FS_HandleForFile(); // none free is an error before anything is touched
  if (create && FS_CreatePath(ospath)) return 0;
  FILE *file = fopen(ospath, mode);
  if (!file) return 0;
  fileHandle_t f = FS_HandleForFile();
  fileHandleData_t *fh = &fsh[f];
  fh->zipFile = brfalse;
  fh->handleFiles.file.o = file;
  fh->handleFiles.unique = brfalse;
  fh->handleSync = brfalse;
  if (recordName) Br_strncpyz(fh->name, name, sizeof(fh->name));
  return f;
}

static fileHandle_t OpenGamePath(const char *filename, const char *mode, const char *debugText, brboolean recordName) {
  FS_CheckInit();
  if (RefuseUnsafe(filename)) return 0;
  char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  if (fs_debug->integer) Com_Printf(Trans_Gettext(debugText), ospath);
  return OpenUnder(ospath, filename, mode, brtrue, recordName);
}

fileHandle_t FS_FOpenFileWrite(const char *filename) {
  return OpenGamePath(filename, "wb", "FS_FOpenFileWrite: %s\n", brtrue);
}

fileHandle_t FS_FOpenFileAppend(const char *filename) {
  return OpenGamePath(filename, "ab", "FS_FOpenFileAppend: %s\n", brtrue);
}

fileHandle_t FS_FOpenFileUpdate(const char *filename, int *length) {
  return OpenGamePath(filename, "wb", "FS_FOpenFileWrite: %s\n", brfalse);
}

static int FileLength(FILE *f) {
  long pos = ftell(f);
  fseek(f, 0, SEEK_END);
  long end = ftell(f);
  fseek(f, pos, SEEK_SET);
  return (int)end;
}

int FS_FOpenFileDirect(const char *filename, fileHandle_t *f) {
  FS_CheckInit();
  *f = 0;
  if (!FS_CheckSafeGamePath(filename)) return 0;
  char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_FOpenFileDirect: %s\n"), ospath);
  *f = OpenUnder(ospath, filename, "rb", brfalse, brfalse);
  if (!*f) return 0;
  return FileLength(fsh[*f].handleFiles.file.o);
}

fileHandle_t FS_SV_FOpenFileWrite(const char *filename) {
  FS_CheckInit();
  if (!filename || (filename[0] && RefuseUnsafe(filename))) return 0;
  char *ospath = RootPath(fs_homepath->string, filename);
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_SV_FOpenFileWrite: %s\n"), ospath);
  Com_DPrintf("writing to: %s\n", ospath);
  return OpenUnder(ospath, filename, "wb", brtrue, brtrue);
}

int FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp) {
  FS_CheckInit();
  *fp = 0;
  if (!FS_CheckSafeGamePath(filename)) return 0;
  char *ospath = RootPath(fs_homepath->string, filename);
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_SV_FOpenFileRead (fs_homepath): %s\n"), ospath);
  fileHandle_t f = OpenUnder(ospath, filename, "rb", brfalse, brtrue);
  if (!f && Br_stricmp(fs_homepath->string, fs_basepath->string)) {
    ospath = RootPath(fs_basepath->string, filename);
    if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_SV_FOpenFileRead (fs_basepath): %s\n"), ospath);
    f = OpenUnder(ospath, filename, "rb", brfalse, brtrue);
  }
  if (!f) return 0;
  *fp = f;
  return FileLength(fsh[f].handleFiles.file.o);
}

int FS_FOpenFileByMode(const char *qpath, fileHandle_t *f, fsMode_t mode) {
  brboolean sync = brfalse;
  int r;
  // Modules write through here: no module may write a loadable library.
  if (mode != FS_READ && mode != FS_READ_DIRECT && qpath)
    FS_CheckFilenameIsNotExecutable(qpath, "FS_FOpenFileByMode", ERR_DROP);
  switch (mode) {
  case FS_READ:
    r = FS_FOpenFileRead(qpath, f, brtrue);
    break;
  case FS_WRITE:
    *f = FS_FOpenFileWrite(qpath);
    r = *f ? 0 : -1;
    break;
  case FS_APPEND_SYNC:
    sync = brtrue;
    [[fallthrough]];
  case FS_APPEND:
    *f = FS_FOpenFileAppend(qpath);
    r = *f ? 0 : -1;
    break;
  case FS_READ_DIRECT:
    r = FS_FOpenFileDirect(qpath, f);
    break;
  case FS_UPDATE:
    *f = FS_FOpenFileUpdate(qpath, &r);
    r = *f ? 0 : -1;
    break;
  default:
    Com_Error(ERR_FATAL, "FSH_FOpenFile: bad mode");
  }
  if (!f) return r;
  if (*f) {
    fileHandleData_t *fh = &fsh[*f];
    fh->baseOffset = fh->zipFile ? (int)unztell(fh->handleFiles.file.z) : (int)ftell(fh->handleFiles.file.o);
    fh->fileSize = r;
    fh->streamed = brfalse;
    fh->handleSync = sync;
  }
  return r;
}

// ---- writing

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
    // A full disk (or a file size limit) may surface only as the stream's
    // error flag while the stream keeps taking bytes into its buffer: that is
    // a failed write too, or a writer would count lost bytes as stored.
    if (ferror(f)) {
      Com_Printf(Trans_Gettext("FS_Write: %d bytes written (%d attempted)\n"), len - remaining, len);
      return 0;
    }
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

void FS_WriteFile(const char *qpath, const void *buffer, int size) {
  FS_CheckInit();
  if (!qpath || !buffer) Com_Error(ERR_FATAL, "FS_WriteFile: NULL parameter");
  fileHandle_t f = FS_FOpenFileWrite(qpath);
  if (!f) {
    Com_Printf(Trans_Gettext("Failed to open %s\n"), qpath);
    return;
  }
  FS_Write(buffer, size, f);
  FS_FCloseFile(f);
}

// ---- copy, rename, remove

void FS_CopyFile(const char *fromOSPath, const char *toOSPath) {
  Com_Printf(Trans_Gettext("copy %s to %s\n"), fromOSPath, toOSPath);
  if (strstr(fromOSPath, "journal.dat") || strstr(fromOSPath, "journaldata.dat")) {
    Com_Printf("%s", Trans_Gettext("Ignoring journal files\n"));
    return;
  }
  FILE *f = fopen(fromOSPath, "rb");
  if (!f) return;
  int len = FileLength(f);
  if (len < 0) {
    fclose(f);
    return;
  }
  byte *buf = (byte *)Z_Malloc(len);
  if ((int)fread(buf, 1, (size_t)len, f) != len) {
    fclose(f);
    Z_Free(buf);
    Com_Error(ERR_FATAL, "Short read in FS_Copyfiles()");
  }
  fclose(f);
  if (FS_CreatePath(toOSPath)) {
    Z_Free(buf);
    return;
  }
  f = fopen(toOSPath, "wb");
  if (!f) {
    Z_Free(buf);
    return;
  }
  if ((int)fwrite(buf, 1, (size_t)len, f) != len) {
    fclose(f);
    Z_Free(buf);
    Com_Error(ERR_FATAL, "Short write in FS_Copyfiles()");
  }
  fclose(f);
  Z_Free(buf);
}

static void RenameOrCopy(const char *from, const char *to) {
  if (rename(from, to)) {
    // Another file system, for instance: copy, then remove the source.
    FS_CopyFile(from, to);
    remove(from);
  }
}

void FS_Rename(const char *from, const char *to) {
  FS_CheckInit();
  if (!FS_CheckSafeGamePath(from) || !FS_CheckSafeGamePath(to)) return;
  char fromOSPath[MAX_OSPATH], toOSPath[MAX_OSPATH];
  Br_strncpyz(fromOSPath, FS_BuildOSPath(fs_homepath->string, fs_gamedir, from), sizeof(fromOSPath));
  Br_strncpyz(toOSPath, FS_BuildOSPath(fs_homepath->string, fs_gamedir, to), sizeof(toOSPath));
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_Rename: %s --> %s\n"), fromOSPath, toOSPath);
  RenameOrCopy(fromOSPath, toOSPath);
}

void FS_SV_Rename(const char *from, const char *to) {
  FS_CheckInit();
  if (!FS_CheckSafeGamePath(from) || !FS_CheckSafeGamePath(to)) return;
  char fromOSPath[MAX_OSPATH], toOSPath[MAX_OSPATH];
  Br_strncpyz(fromOSPath, RootPath(fs_homepath->string, from), sizeof(fromOSPath));
  Br_strncpyz(toOSPath, RootPath(fs_homepath->string, to), sizeof(toOSPath));
  if (fs_debug->integer) Com_Printf(Trans_Gettext("FS_SV_Rename: %s --> %s\n"), fromOSPath, toOSPath);
  RenameOrCopy(fromOSPath, toOSPath);
}

void FS_Remove(const char *osPath) { remove(osPath); }

void FS_HomeRemove(const char *homePath) {
  if (!FS_CheckSafeGamePath(homePath)) return;
  remove(FS_BuildOSPath(fs_homepath->string, fs_gamedir, homePath));
}

// ---- deleting within the permitted areas

brboolean FS_AllowDeletion(const char *filename) {
  for (const char *area : deletableAreas)
    if (!strncmp(filename, area, strlen(area))) return brtrue;
  return brfalse;
}

// Deletes below an OS folder without following links: a symbolic link is
// removed as the link it is, never entered.
static brboolean DeleteTree(const char *ospath, brboolean nonEmpty, brboolean recursive) {
  DIR *dir = opendir(ospath);
  if (!dir) return brfalse;
  brboolean ok = brtrue;
  struct dirent *d;
  for (int pass = 0; pass < 2 && ok; pass++) {
    rewinddir(dir);
    while (ok && (d = readdir(dir)) != nullptr) {
      if (!strcmp(d->d_name, ".") || !strcmp(d->d_name, "..")) continue;
      char path[MAX_OSPATH];
      if (Com_sprintf(path, sizeof(path), "%s/%s", ospath, d->d_name) >= (int)sizeof(path) - 1) {
        ok = brfalse;
        break;
      }
      struct stat st;
      if (lstat(path, &st)) continue;
      brboolean isDir = S_ISDIR(st.st_mode) ? brtrue : brfalse;
      if (pass == 0 && isDir && recursive) ok = DeleteTree(path, nonEmpty, recursive);
      else if (pass == 1 && !isDir && nonEmpty) ok = unlink(path) == 0 ? brtrue : brfalse;
    }
  }
  closedir(dir);
  if (!ok) return brfalse;
  return rmdir(ospath) == 0 ? brtrue : brfalse;
}

brboolean FS_DeleteDir(const char *dirname, brboolean nonEmpty, brboolean recursive) {
  FS_CheckInit();
  if (!dirname || !dirname[0]) return brfalse;
  if (!FS_CheckSafeGamePath(dirname) || !FS_AllowDeletion(dirname)) return brfalse;
  char ospath[MAX_OSPATH];
  Br_strncpyz(ospath, FS_BuildOSPath(fs_homepath->string, fs_gamedir, dirname), sizeof(ospath));
  struct stat st;
  if (lstat(ospath, &st) || !S_ISDIR(st.st_mode)) return brfalse;
  return DeleteTree(ospath, nonEmpty, recursive);
}

brboolean FS_Delete(const char *filename) {
  FS_CheckInit();
  if (!filename || !filename[0]) return brfalse;
  if (!FS_CheckSafeGamePath(filename) || !FS_AllowDeletion(filename)) return brfalse;
  const char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  struct stat st;
  if (lstat(ospath, &st)) return brfalse;
  if (S_ISDIR(st.st_mode)) return FS_DeleteDir(filename, brtrue, brtrue);
  return remove(ospath) == 0 ? brtrue : brfalse;
}

// ---- existence

int FS_OSStatFile(const char *ospath) {
  struct stat stat_buf;
  if (stat(ospath, &stat_buf) == -1) return -1;
  return S_ISDIR(stat_buf.st_mode) ? 1 : 0;
}

brboolean FS_OS_FileExists(const char *file) {
  FILE *f = fopen(file, "rb");
  if (!f) return brfalse;
  fclose(f);
  return brtrue;
}

brboolean FS_FileExists(const char *file) {
  if (!FS_CheckSafeGamePath(file)) return brfalse;
  return FS_OS_FileExists(FS_BuildOSPath(fs_homepath->string, fs_gamedir, file));
}

brboolean FS_SV_FileExists(const char *file) {
  if (!FS_CheckSafeGamePath(file)) return brfalse;
  return FS_OS_FileExists(RootPath(fs_homepath->string, file));
}

// ---- the command pipe

fileHandle_t FS_FCreateOpenPipeFile(const char *filename) {
  if (!fs_searchpaths) Com_Error(ERR_FATAL, "Filesystem call made without initialization\n");
  if (RefuseUnsafe(filename)) return 0;
  FS_HandleForFile(); // none free is an error before anything is created
  // Creating the pipe can take a while: silence sound rather than stutter.
  S_ClearSoundBuffer();
  char *ospath = FS_BuildOSPath(fs_homepath->string, fs_gamedir, filename);
  if (fs_debug->integer) Com_Printf("FS_FCreateOpenPipeFile: %s\n", ospath);
  FS_CheckFilenameIsNotExecutable(ospath, "FS_FCreateOpenPipeFile", ERR_FATAL);
  // On a first start the game folder does not exist yet.
  FILE *fifo = FS_CreatePath(ospath) ? nullptr : Sys_Mkfifo(ospath);
  if (!fifo) {
    Com_Printf("^3WARNING: Could not create new com_pipefile at %s. com_pipefile will not be used.\n", ospath);
    return 0;
  }
  fileHandle_t f = FS_HandleForFile();
  fileHandleData_t *fh = &fsh[f];
  fh->zipFile = brfalse;
  Br_strncpyz(fh->name, filename, sizeof(fh->name));
  fh->handleFiles.file.o = fifo;
  fh->handleSync = brfalse;
  return f;
}
