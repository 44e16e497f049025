// fs_read.cpp: finding files for reading and the handle table: the lookup
// through the search path with its pure, restrict and reference rules, the
// existence query, read, seek, tell, close, whole-file reads into temporary
// hunk memory and their journaling. Owns the table `fsh` and the count of
// whole-file buffers handed out. Handles come from callers (modules too):
// each is range-checked before it indexes the table; sizes claimed by pack
// directories are never trusted past what the reader delivers.
#include "fs_local.h"

#include <sys/stat.h>

// ---- state

fileHandleData_t fsh[MAX_FILE_HANDLES];
int fs_loadStack;

// Kinds of file that plain directories still serve while restricted or pure.
static const char *const servedWhileRestricted[] = {".cfg", ".ttf", ".otf", ".menu", ".game",
                                                    ".dat", "bots.txt", ".botents", ".po"};
// Kinds whose directory reads leave the fake checksum alone.
static const char *const noFakeChecksum[] = {".cfg", ".ttf", ".otf", ".menu", ".game", ".dat", ".botents", ".po"};
// Kinds that do not make a pack referenced when opened from it.
static const char *const noReference[] = {".shader", ".txt", ".ttf", ".otf", ".cfg",
                                          ".config", ".bot", ".arena", ".menu", ".po"};
// The user's own configuration is never taken from a pack: a downloaded
// pack must not replace it.
static const char *const neverFromPacks[] = {"autogen.cfg", "autoexec.cfg"};
#define NEVER_FROM_PACKS_PREFIX "profiles/"
// Compiled GLSL programs (and their key files) are handed to the driver
// unchecked: only the plain home directory the renderer wrote them to
// serves them, never a pack of any path.
#define NEVER_FROM_PACKS_PROGRAMS "glsl/"
static const char *const programCacheKinds[] = {".bin", ".key"};
// The renderer's programs and start-up images are never taken from a pack
// of the home path: a downloaded pack must not be able to stop every later
// renderer start. Packs of the base path may still ship them.
#define NEVER_FROM_HOME_PACKS_PREFIX "glsl/"
static const char *const neverFromHomePacks[] = {"gfx/2d/camera/grain.png", "gfx/2d/camera/vignette.png"};
#define NEVER_FROM_HOME_PACKS_CHARSET "gfx/2d/consolechars."

// ---- small rules

static brboolean EndsWith(const char *name, const char *ext) {
  int nlen = (int)strlen(name), elen = (int)strlen(ext);
  return (nlen >= elen && !Br_stricmp(name + nlen - elen, ext)) ? brtrue : brfalse;
}

template <size_t N> static brboolean EndsWithAny(const char *name, const char *const (&exts)[N]) {
  for (const char *e : exts)
    if (EndsWith(name, e)) return brtrue;
  return brfalse;
}

static brboolean NeverFromPacks(const char *name) {
  for (const char *n : neverFromPacks)
    if (!FS_FilenameCompare(name, n)) return brtrue;
  char prefix[sizeof(NEVER_FROM_PACKS_PREFIX)];
  Br_strncpyz(prefix, name, sizeof(prefix));
  if (!FS_FilenameCompare(prefix, NEVER_FROM_PACKS_PREFIX)) return brtrue;
  return (!Br_stricmpn(name, NEVER_FROM_PACKS_PROGRAMS, (int)strlen(NEVER_FROM_PACKS_PROGRAMS)) &&
          EndsWithAny(name, programCacheKinds))
             ? brtrue
             : brfalse;
}

static brboolean NeverFromHomePacks(const char *name) {
  if (!Br_stricmpn(name, NEVER_FROM_HOME_PACKS_PREFIX, (int)strlen(NEVER_FROM_HOME_PACKS_PREFIX))) return brtrue;
  if (!Br_stricmpn(name, NEVER_FROM_HOME_PACKS_CHARSET, (int)strlen(NEVER_FROM_HOME_PACKS_CHARSET))) return brtrue;
  for (const char *n : neverFromHomePacks)
    if (!FS_FilenameCompare(name, n)) return brtrue;
  return brfalse;
}

// Whether this pack may serve this name at all.
static brboolean PackServes(const pack_t *pak, const char *filename) {
  return (!pak->inHomePath || !NeverFromHomePacks(filename)) ? brtrue : brfalse;
}

static void MarkReferenced(pack_t *pak, const char *filename) {
  if (!(pak->referenced & PAKREF_GENERAL) && !EndsWithAny(filename, noReference) &&
      !strstr(filename, "levelshots") && Br_stricmp(filename, "bragame.brvm"))
    pak->referenced |= PAKREF_GENERAL;
  if (!Br_stricmp(filename, "vm/cgame.brvm")) pak->referenced |= PAKREF_CGAME;
  if (!Br_stricmp(filename, "vm/ui.brvm")) pak->referenced |= PAKREF_UI;
}

// Opens a plain file for reading; folders and other non-regular files (which
// stdio would open too) and files an int cannot measure count as absent.
static FILE *OpenRegularFile(const char *ospath) {
  FILE *f = fopen(ospath, "rb");
  if (!f) return nullptr;
  struct stat st;
  if (fstat(fileno(f), &st) || !S_ISREG(st.st_mode) || st.st_size > FS_MAX_MEMBER_LEN) {
    fclose(f);
    return nullptr;
  }
  return f;
}

static fileInPack_t *FindMember(pack_t *pak, const char *filename) {
  int hash = FS_HashFileName(filename, pak->hashSize);
  for (fileInPack_t *f = pak->hashTable[hash]; f; f = f->next)
    if (!FS_FilenameCompare(f->name, filename)) return f;
  return nullptr;
}

// What a read of a name opens, shared by the read and by "which": a pack
// is looked into only when it may serve the name and, on a pure server, is
// one of the server's; a plain directory, while restricted or pure, only
// for the kinds it still serves.
static brboolean ReadLooksInPack(pack_t *pak, const char *filename, brboolean packsAllowed) {
  if (!packsAllowed || !PackServes(pak, filename) || !pak->hashTable[FS_HashFileName(filename, pak->hashSize)])
    return brfalse;
  return (!fs_numServerPaks || FS_PakIsPure(pak)) ? brtrue : brfalse;
}

static brboolean ReadLooksInDirectory(const char *filename) {
  brboolean restricted = (fs_restrict->integer || fs_numServerPaks) ? brtrue : brfalse;
  return (!restricted || EndsWithAny(filename, servedWhileRestricted)) ? brtrue : brfalse;
}

// ---- the handle table

void FS_CheckHandleRange(fileHandle_t f) {
  if (f < 0 || f >= MAX_FILE_HANDLES) Com_Error(ERR_DROP, "FS_FileForHandle: %d out of range", f);
}

fileHandle_t FS_HandleForFile(void) {
  for (int i = 1; i < MAX_FILE_HANDLES; i++)
    if (!fsh[i].handleFiles.file.o) return i;
  Com_Error(ERR_DROP, "FS_HandleForFile: none free");
}

FILE *FS_FileForHandle(fileHandle_t f) {
  FS_CheckHandleRange(f);
  if (fsh[f].zipFile) Com_Error(ERR_DROP, "FS_FileForHandle: can't get FILE on zip file");
  if (!fsh[f].handleFiles.file.o) Com_Error(ERR_DROP, "FS_FileForHandle: NULL");
  return fsh[f].handleFiles.file.o;
}

// ---- lookup

static int ExistenceQuery(const char *filename, int filter_flag) {
  // A name that could leave the roots is never probed.
  if (strstr(filename, "..") || strstr(filename, "::")) return 0;
  brboolean packsAllowed = (!(filter_flag & FS_EXCLUDE_PK3) && !NeverFromPacks(filename)) ? brtrue : brfalse;
  for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
    if (search->pack) {
      if (packsAllowed && PackServes(search->pack, filename) && FindMember(search->pack, filename)) return 1;
    } else if (!(filter_flag & FS_EXCLUDE_DIR)) {
      FILE *f = OpenRegularFile(FS_BuildOSPath(search->dir->path, search->dir->gamedir, filename));
      if (f) {
        fclose(f);
        return 1;
      }
    }
  }
  return 0;
}

int FS_FOpenFileRead_Filtered(const char *filename, fileHandle_t *file, brboolean uniqueFILE, int filter_flag) {
  FS_CheckInit();
  if (!filename) Com_Error(ERR_FATAL, "FS_FOpenFileRead: NULL 'filename' parameter passed");
  if (!file) return ExistenceQuery(filename, filter_flag);

  if (filename[0] == '/' || filename[0] == '\\') filename++;
  if (strstr(filename, "..") || strstr(filename, "::")) {
    *file = 0;
    return -1;
  }
  // None free is an error even when the file would not be found. The slot
  // itself is taken only once the file is open: anything printed before
  // that may open the console log, which takes the lowest free slot too.
  FS_HandleForFile();
  *file = 0;
  brboolean packsAllowed = (!(filter_flag & FS_EXCLUDE_PK3) && !NeverFromPacks(filename)) ? brtrue : brfalse;

  for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
    if (search->pack) {
      pack_t *pak = search->pack;
      if (!ReadLooksInPack(pak, filename, packsAllowed)) continue;
      fileInPack_t *member = FindMember(pak, filename);
      if (!member) continue;
      MarkReferenced(pak, filename);
      unzFile z = pak->handle;
      if (uniqueFILE) {
        z = unzOpen(pak->pakFilename);
        if (!z) Com_Error(ERR_FATAL, "Couldn't reopen %s", pak->pakFilename);
      }
      if (unzSetOffset(z, member->pos) != UNZ_OK || unzOpenCurrentFile(z) != UNZ_OK) {
        // A member whose local header cannot be read is as good as absent.
        if (uniqueFILE) unzClose(z);
        Com_DPrintf("FS_FOpenFileRead: %s in %s is unreadable\n", filename, pak->pakFilename);
        continue;
      }
      fileHandle_t h = FS_HandleForFile();
      fileHandleData_t *fh = &fsh[h];
      fh->handleFiles.unique = uniqueFILE;
      fh->handleFiles.file.z = z;
      Br_strncpyz(fh->name, filename, sizeof(fh->name));
      fh->zipFile = brtrue;
      fh->zipFilePos = (int)member->pos;
      fh->zipFileRead = 0;
      *file = h;
      if (fs_debug->integer)
        Com_Printf(Trans_Gettext("FS_FOpenFileRead: %s (found in '%s')\n"), filename, pak->pakFilename);
      return (int)member->len;
    }
    if (search->dir && !(filter_flag & FS_EXCLUDE_DIR)) {
      directory_t *dir = search->dir;
      if (!ReadLooksInDirectory(filename)) continue;
      FILE *f = OpenRegularFile(FS_BuildOSPath(dir->path, dir->gamedir, filename));
      if (!f) continue;
      if (!EndsWithAny(filename, noFakeChecksum)) fs_fakeChkSum = (rand() & 0x7fff) / 0x7fff;
      fileHandle_t h = FS_HandleForFile();
      fileHandleData_t *fh = &fsh[h];
      fh->handleFiles.unique = uniqueFILE;
      fh->handleFiles.file.o = f;
      Br_strncpyz(fh->name, filename, sizeof(fh->name));
      fh->zipFile = brfalse;
      *file = h;
      if (fs_debug->integer)
        Com_Printf(Trans_Gettext("FS_FOpenFileRead: %s (found in '%s/%s')\n"), filename, dir->path, dir->gamedir);
      return FS_filelength(h);
    }
  }
  Com_DPrintf("Can't find %s\n", filename);
  return -1;
}

int FS_FOpenFileRead(const char *filename, fileHandle_t *file, brboolean uniqueFILE) {
  return FS_FOpenFileRead_Filtered(filename, file, uniqueFILE, 0);
}

void FS_Which_f(void) {
  const char *filename = Cmd_Argv(1);
  if (!filename[0]) {
    Com_Printf("%s", Trans_Gettext("Usage: which <file>\n"));
    return;
  }
  if (filename[0] == '/' || filename[0] == '\\') filename++;
  // The probe must not reach outside the roots either.
  if (!strstr(filename, "..") && !strstr(filename, "::")) {
    brboolean packsAllowed = NeverFromPacks(filename) ? brfalse : brtrue;
    for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
      if (search->pack) {
        if (!ReadLooksInPack(search->pack, filename, packsAllowed) || !FindMember(search->pack, filename)) continue;
        Com_Printf(Trans_Gettext("File \"%s\" found in \"%s\"\n"), filename, search->pack->pakFilename);
        return;
      }
      if (!ReadLooksInDirectory(filename)) continue;
      FILE *f = OpenRegularFile(FS_BuildOSPath(search->dir->path, search->dir->gamedir, filename));
      if (!f) continue;
      fclose(f);
      char where[MAX_OSPATH];
      Com_sprintf(where, sizeof(where), "%s/%s", search->dir->path, search->dir->gamedir);
      FS_ReplaceSeparators(where);
      Com_Printf(Trans_Gettext("File \"%s\" found at \"%s\"\n"), filename, where);
      return;
    }
  }
  Com_Printf(Trans_Gettext("File not found: \"%s\"\n"), filename);
}

// ---- handle input and output

int FS_Read(void *buffer, int len, fileHandle_t f) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  fileHandleData_t *fh = &fsh[f];
  if (!f || !fh->handleFiles.file.o || len <= 0) return 0;
  if (fh->zipFile) {
    int r = unzReadCurrentFile(fh->handleFiles.file.z, buffer, (unsigned)len);
    // The reader's error codes are negative: callers only ever see a count.
    if (r < 0) return 0;
    fh->zipFileRead += r;
    return r;
  }
  byte *buf = (byte *)buffer;
  int remaining = len;
  brboolean tried = brfalse;
  while (remaining) {
    size_t got = fread(buf, 1, (size_t)remaining, fh->handleFiles.file.o);
    if (got == 0) {
      // A drained non-blocking pipe sets the error flag; later reads must
      // still see what a writer adds.
      clearerr(fh->handleFiles.file.o);
      if (tried) return len - remaining;
      tried = brtrue;
      continue;
    }
    remaining -= (int)got;
    buf += got;
  }
  return len;
}

int FS_Read2(void *buffer, int len, fileHandle_t f) { return FS_Read(buffer, len, f); }

void FS_Flush(fileHandle_t f) {
  FS_CheckHandleRange(f);
  if (fsh[f].handleFiles.file.o && !fsh[f].zipFile) fflush(fsh[f].handleFiles.file.o);
}

void FS_ForceFlush(fileHandle_t f) { setvbuf(FS_FileForHandle(f), nullptr, _IONBF, 0); }

int FS_filelength(fileHandle_t f) {
  FILE *h = FS_FileForHandle(f);
  long pos = ftell(h);
  fseek(h, 0, SEEK_END);
  long end = ftell(h);
  fseek(h, pos, SEEK_SET);
  return (int)end;
}

int FS_FTell(fileHandle_t f) {
  FS_CheckHandleRange(f);
  fileHandleData_t *fh = &fsh[f];
  if (!fh->handleFiles.file.o) return -1;
  if (fh->zipFile) return (int)unztell(fh->handleFiles.file.z);
  return (int)ftell(fh->handleFiles.file.o);
}

int FS_Seek(fileHandle_t f, long offset, int origin) {
  static byte foo[FS_SEEK_PIECE];
  FS_CheckInit();
  FS_CheckHandleRange(f);
  fileHandleData_t *fh = &fsh[f];
  if (!fh->handleFiles.file.o) return -1;

  if (fh->zipFile) {
    if (offset < 0 || origin == FS_SEEK_END)
      Com_Error(ERR_FATAL, "Negative offsets and FS_SEEK_END not implemented for FS_Seek on pk3 file contents");
    unzFile z = fh->handleFiles.file.z;
    switch (origin) {
    case FS_SEEK_SET:
      unzSetOffset(z, (uLong)fh->zipFilePos);
      unzOpenCurrentFile(z);
      fh->zipFileRead = 0;
      [[fallthrough]];
    case FS_SEEK_CUR: {
      long remainder = offset;
      while (remainder > FS_SEEK_PIECE) {
        FS_Read(foo, FS_SEEK_PIECE, f);
        remainder -= FS_SEEK_PIECE;
      }
      FS_Read(foo, (int)remainder, f);
      return (int)offset;
    }
    default:
      Com_Error(ERR_FATAL, "Bad origin in FS_Seek");
    }
  }

  FILE *file = FS_FileForHandle(f);
  int _origin;
  switch (origin) {
  case FS_SEEK_CUR: _origin = SEEK_CUR; break;
  case FS_SEEK_END: _origin = SEEK_END; break;
  case FS_SEEK_SET: _origin = SEEK_SET; break;
  default: Com_Error(ERR_FATAL, "Bad origin in FS_Seek");
  }
  return fseek(file, offset, _origin);
}

int FS_FCloseFile(fileHandle_t f) {
  FS_CheckInit();
  FS_CheckHandleRange(f);
  fileHandleData_t *fh = &fsh[f];
  if (!f || !fh->handleFiles.file.o) return 0;
  int result;
  if (fh->zipFile) {
    int r = unzCloseCurrentFile(fh->handleFiles.file.z);
    if (fh->handleFiles.unique) unzClose(fh->handleFiles.file.z);
    result = r == UNZ_CRCERROR ? 1 : 0;
  } else {
    result = fclose(fh->handleFiles.file.o);
  }
  memset(fh, 0, sizeof(*fh));
  return result;
}

// ---- whole files

int FS_LoadStack(void) { return fs_loadStack; }

static void JournalLength(const char *message, const char *qpath, int len) {
  Com_DPrintf(message, qpath);
  FS_Write(&len, sizeof(len), com_journalDataFile);
  FS_Flush(com_journalDataFile);
}

static int ReadFromJournal(const char *qpath, void **buffer) {
  Com_DPrintf("Loading %s from journal file.\n", qpath);
  int len;
  int r = FS_Read(&len, sizeof(len), com_journalDataFile);
  if (r != (int)sizeof(len) || len < 0 || len > FS_MAX_MEMBER_LEN) {
    if (buffer) *buffer = nullptr;
    return -1;
  }
  if (!len) {
    if (!buffer) return 1;
    *buffer = nullptr;
    return -1;
  }
  if (!buffer) return len;
  byte *buf = (byte *)Hunk_AllocateTempMemory(len + 1);
  *buffer = buf;
  r = FS_Read(buf, len, com_journalDataFile);
  if (r != len) Com_Error(ERR_FATAL, "Read from journalDataFile failed");
  fs_loadStack++;
  buf[len] = 0;
  return len;
}

static int ReadWholeFile(const char *qpath, void **buffer, brboolean check) {
  FS_CheckInit();
  if (!qpath || !qpath[0]) Com_Error(ERR_FATAL, "FS_ReadFile with empty name");
  brboolean isConfig = strstr(qpath, ".cfg") ? brtrue : brfalse;
  int journal = com_journal ? com_journal->integer : 0;
  brboolean recording = (isConfig && journal == 1 && com_journalDataFile) ? brtrue : brfalse;
  if (isConfig && journal == 2) return ReadFromJournal(qpath, buffer);

  fileHandle_t h;
  int len = FS_FOpenFileRead(qpath, &h, brfalse);
  if (!h) {
    if (buffer) *buffer = nullptr;
    if (recording) JournalLength("Writing zero for %s to journal file.\n", qpath, 0);
    return -1;
  }
  if (!buffer) {
    if (recording) JournalLength("Writing len for %s to journal file.\n", qpath, len);
    FS_FCloseFile(h);
    return len;
  }

  fs_loadStack++;
  byte *buf = (byte *)Hunk_AllocateTempMemory(len + 1);
  *buffer = buf;
  int got = FS_Read(buf, len, h);
  buf[len] = 0;
  int crcFailed = FS_FCloseFile(h);
  if (got != len) {
    // The directory claimed more than the member holds: not a file to hand on.
    Com_DPrintf("FS_ReadFile: %s is shorter than its recorded length\n", qpath);
    FS_FreeFile(buf);
    *buffer = nullptr;
    if (recording) JournalLength("Writing zero for %s to journal file.\n", qpath, 0);
    return -1;
  }
  if (recording) {
    Com_DPrintf("Writing %s to journal file.\n", qpath);
    FS_Write(&len, sizeof(len), com_journalDataFile);
    FS_Write(buf, len, com_journalDataFile);
    FS_Flush(com_journalDataFile);
  }
  if (check && crcFailed) return -2 - len;
  return len;
}

int FS_ReadFile(const char *qpath, void **buffer) { return ReadWholeFile(qpath, buffer, brfalse); }

int FS_ReadFileCheck(const char *qpath, void **buffer) { return ReadWholeFile(qpath, buffer, brtrue); }

void FS_FreeFile(void *buffer) {
  if (!buffer) Com_Error(ERR_FATAL, "FS_FreeFile( NULL )");
  fs_loadStack--;
  Hunk_FreeTempMemory(buffer);
  // The last buffer out clears the whole temporary side in one step.
  if (fs_loadStack == 0) Hunk_ClearTempMemory();
}
