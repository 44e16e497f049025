// fake_engine.cpp: the fake engine services behind refimport_t for the
// renderer host program, its unit tests and the renderer benchmark (see
// fake_engine.h). Every table is fixed-size and static, so nothing is left
// on the heap at exit but what the library itself forgot to free (which the
// leak counters report).
#include "fake_engine.h"

#include <SDL.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <strings.h>
#include <unistd.h>
#include <minizip/unzip.h>

// ---- limits
#define FAKE_MAX_CVARS 512
#define FAKE_CVAR_CHARS 256
#define FAKE_MAX_COMMANDS 128
#define FAKE_MAX_ARGS 16
#define FAKE_MAX_BLOCKS 8192
#define FAKE_MAX_TEMP 64
#define FAKE_PATH 1024
#define FAKE_MAX_PACKS 16
// 64 MiB, which fits an int. A larger member is passed over and the search goes on to the next
// pack.
#define FAKE_MAX_PACK_MEMBER (64 * 1024 * 1024)

// ---- state
fakeCounts_t fake;
// Where every error but ERR_FATAL lands. setjmp must have filled it, and the function that called
// setjmp must still be running, before the library can raise a drop.
jmp_buf fakeDropJump;
brboolean fakeVideoRecording;
// A private copy of the last captured frame. The next captured frame frees it, so don't keep the
// pointer across frames.
unsigned char *fakeLastVideoFrame;

// The pointers inside cv aim at the arrays of the same record, so a record must never be moved or
// copied to another slot.
typedef struct {
  cvar_t cv;
  char name[64];
  char string[FAKE_CVAR_CHARS];
  char reset[FAKE_CVAR_CHARS];
  char latched[FAKE_CVAR_CHARS];
} fakeCvar_t;

// Slots are handed out in order and never reused one by one, so a cvar_t pointer stays good until
// Fake_CvarResetAll.
static fakeCvar_t cvars[FAKE_MAX_CVARS];
static int numCvars;

typedef struct {
  char name[64];
  xcommand_t function;
} fakeCommand_t;

static fakeCommand_t commands[FAKE_MAX_COMMANDS];
static int numCommands;
// argv_ points into this buffer. The arguments last until the next Fake_ExecuteCommand, including
// one made from inside a command.
static char argBuffer[1024];
static char *argv_[FAKE_MAX_ARGS];
static int argc_;

// In this table and the hunk's, a null entry is a free slot. Holes are normal, so walks must cover
// the whole table.
static void *zoneBlocks[FAKE_MAX_BLOCKS];
static void *hunkBlocks[FAKE_MAX_BLOCKS];
static void *tempBlocks[FAKE_MAX_TEMP];
static int numTemp;

// Half of FAKE_PATH: 511 characters of home, a slash and a 511-character name fill a 1024-byte
// path exactly, terminator included.
static char homeDir[FAKE_PATH / 2];
static struct timeval startTime;

// Cuts text that is too long and always terminates it; size counts the terminator, so a 64-byte
// name holds 63 characters.
static void Fake_Copy(char *dest, const char *src, int size) {
  snprintf(dest, size, "%s", src);
}

// ---- printing and errors

static void Fake_Printf(int level, const char *fmt, ...) {
  if (level == PRINT_DEVELOPER) {
    // Looked up on each message, so a change to the cvar takes effect at once. Developer messages
    // stay hidden while it doesn't exist or reads as 0.
    cvar_t *dev = Fake_CvarFind("developer");
    if (!dev || !dev->integer) return;
  }
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

// Never returns, and the callers rely on that: their checks run straight on into code that assumes
// success.
BR_NORETURN static void Fake_Error(int kind, const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  if (kind == ERR_FATAL) {
    printf("FATAL: %s\n", msg);
    // _exit doesn't flush stdio, so without this the message could be lost when output goes to a
    // pipe or file.
    fflush(stdout);
    _exit(3);
  }
  printf("DROP: %s\n", msg);
  fflush(stdout);
  // The library's frames are abandoned without cleanup. Blocks they held are still in the tables,
  // where Fake_TempClear, Fake_HunkClear and Fake_TagFree can reach them.
  longjmp(fakeDropJump, 1);
}

brboolean fakeClockFixed;
int fakeClockMsec;
// May be null. Called when the library queues exactly "updatescreen\n" (see Fake_ExecuteText).
void (*fakeUpdateScreen)(void);

static int Fake_Milliseconds(void) {
  if (fakeClockFixed) return fakeClockMsec;
  struct timeval now;
  gettimeofday(&now, nullptr);
  // The microsecond part may be negative and still comes out right: from 10 s 900000 us to 12 s
  // 100000 us gives 2000 - 800 = 1200 ms.
  return (int)((now.tv_sec - startTime.tv_sec) * 1000 + (now.tv_usec - startTime.tv_usec) / 1000);
}

// A fixed moment, so that screenshot names are known in advance.
static int Fake_RealTime(brtime_t *t) {
  memset(t, 0, sizeof(*t));
  t->tm_year = 126;
  t->tm_mon = 0;
  t->tm_mday = 2;
  t->tm_hour = 3;
  t->tm_min = 4;
  t->tm_sec = 5;
  return 0;
}

// ---- memory

static brboolean Fake_Track(void **table, void *p) {
  for (int i = 0; i < FAKE_MAX_BLOCKS; i++)
    if (!table[i]) {
      table[i] = p;
      return brtrue;
    }
  return brfalse;
}

// Only forgets the block; freeing it is left to the caller.
static brboolean Fake_Untrack(void **table, void *p) {
  for (int i = 0; i < FAKE_MAX_BLOCKS; i++)
    if (table[i] == p) {
      table[i] = nullptr;
      return brtrue;
    }
  return brfalse;
}

// Memory comes back zeroed and pref is ignored. Size 0 still gets one byte, so a null from calloc
// can only mean failure.
static void *Fake_HunkAlloc(int size, ha_pref pref) {
  if (size < 0) Fake_Error(ERR_DROP, "Hunk_Alloc: negative size %i", size);
  void *p = calloc(1, size ? size : 1);
  if (!p || !Fake_Track(hunkBlocks, p)) Fake_Error(ERR_DROP, "Hunk_Alloc failed on %i", size);
  fake.hunkBlocks++;
  return p;
}

// Ends the life of every hunk block at once; there is no call to free a single one. free() accepts
// null, so empty slots need no test.
void Fake_HunkClear(void) {
  for (int i = 0; i < FAKE_MAX_BLOCKS; i++) {
    free(hunkBlocks[i]);
    hunkBlocks[i] = nullptr;
  }
  fake.hunkBlocks = 0;
}

// Unlike hunk and zone memory, this isn't cleared. Each block goes on top of the stack and should
// be freed in the reverse order.
static void *Fake_TempAlloc(int size) {
  if (size < 0 || numTemp >= FAKE_MAX_TEMP) Fake_Error(ERR_DROP, "Hunk_AllocateTempMemory: failed on %i", size);
  void *p = malloc(size ? size : 1);
  tempBlocks[numTemp++] = p;
  fake.tempBlocks = numTemp;
  return p;
}

static void Fake_TempFree(void *p) {
  // temporary memory is a stack: only the last block may go
  if (numTemp == 0 || tempBlocks[numTemp - 1] != p) {
    fake.tempOrderFaults++;
    printf("FAKE: temporary memory freed out of order\n");
    for (int i = 0; i < numTemp; i++)
      if (tempBlocks[i] == p) {
        free(p);
        // Closes the gap so the rest keep their order: with A, B, C on the stack, freeing A moves
        // two pointers and leaves B, C. A pointer that isn't on the stack is counted as a fault
        // but not freed.
        memmove(&tempBlocks[i], &tempBlocks[i + 1], (numTemp - i - 1) * sizeof(void *));
        numTemp--;
        break;
      }
  } else {
    free(p);
    numTemp--;
  }
  fake.tempBlocks = numTemp;
}

// Zeroed like the hunk, but running out is fatal here rather than a drop.
static void *Fake_ZMalloc(int size) {
  void *p = calloc(1, size > 0 ? size : 1);
  if (!p || !Fake_Track(zoneBlocks, p)) Fake_Error(ERR_FATAL, "Z_Malloc: failed on %i", size);
  fake.zoneBlocks++;
  return p;
}

// Looks the block up before freeing it, so a second Free of the same pointer is normally reported
// instead of reaching free().
static void Fake_Free(void *p) {
  if (!Fake_Untrack(zoneBlocks, p)) {
    printf("FAKE: Free of a block the zone does not know\n");
    return;
  }
  free(p);
  fake.zoneBlocks--;
}

// Releases all zone blocks, file lists from Fake_ListFiles included, since those are zone blocks
// too.
static void Fake_TagFree(void) {
  for (int i = 0; i < FAKE_MAX_BLOCKS; i++) {
    free(zoneBlocks[i]);
    zoneBlocks[i] = nullptr;
  }
  fake.zoneBlocks = 0;
}

// ---- settings

cvar_t *Fake_CvarFind(const char *name) {
  for (int i = 0; i < numCvars; i++)
    if (!strcasecmp(cvars[i].name, name)) return &cvars[i].cv;
  return nullptr;
}

// Every change of value goes through here, which keeps string, value and integer in step. The
// numbers are read from the stored copy, after any cut.
static void Fake_CvarStore(fakeCvar_t *v, const char *value) {
  Fake_Copy(v->string, value, sizeof(v->string));
  // the core's readings: atof for the float, atoi for the integer
  v->cv.value = (float)atof(v->string);
  // "0.75" gives value 0.75 but integer 0; text that doesn't start with a number gives 0 for both.
  v->cv.integer = atoi(v->string);
  // Set even when the new text equals the old one. Nothing here clears it; that is left to whoever
  // watches the cvar.
  v->cv.modified = brtrue;
  v->cv.modificationCount++;
}

// Expects a zeroed slot: latched starts out empty and modificationCount goes from 0 to 1 with the
// first store.
static fakeCvar_t *Fake_CvarCreate(const char *name, const char *value, int flags) {
  if (numCvars >= FAKE_MAX_CVARS) Fake_Error(ERR_FATAL, "fake engine: too many cvars");
  fakeCvar_t *v = &cvars[numCvars++];
  Fake_Copy(v->name, name, sizeof(v->name));
  Fake_Copy(v->reset, value, sizeof(v->reset));
  v->cv.name = v->name;
  v->cv.string = v->string;
  v->cv.resetString = v->reset;
  v->cv.latchedString = nullptr;
  v->cv.flags = flags;
  Fake_CvarStore(v, value);
  return v;
}

// Steps back from the cv member to its record, so it may only be given pointers that came from the
// cvars table.
static fakeCvar_t *Fake_Wrap(cvar_t *cv) { return (fakeCvar_t *)((char *)cv - offsetof(fakeCvar_t, cv)); }

// Registering an existing cvar keeps its current value. If a user set "2" before the library
// registers it with default "1", the string stays "2" and only the reset string becomes "1".
static cvar_t *Fake_CvarGet(const char *name, const char *value, int flags) {
  if (!name || !value) Fake_Error(ERR_FATAL, "Cvar_Get: NULL parameter");
  cvar_t *cv = Fake_CvarFind(name);
  if (!cv) return &Fake_CvarCreate(name, value, flags)->cv;
  fakeCvar_t *v = Fake_Wrap(cv);
  if (cv->flags & CVF_USER_MADE) {
    // a value set before registration is kept
    cv->flags &= ~CVF_USER_MADE;
    Fake_Copy(v->reset, value, sizeof(v->reset));
  }
  // Flags add up over repeated registrations; none is taken away here but CVF_USER_MADE.
  cv->flags |= flags;
  // A pending value takes effect at the next registration: a latched "1" that the user set to "2"
  // reads "1" until this point. The pointer is then cleared so the value is applied once.
  if ((cv->flags & CVF_LATCHED) && cv->latchedString) {
    Fake_CvarStore(v, v->latched);
    cv->latchedString = nullptr;
  }
  return cv;
}

// The library's own way in: it ignores the read-only and latched flags, takes effect at once and
// throws away a pending latched value.
static void Fake_CvarSet(const char *name, const char *value) {
  cvar_t *cv = Fake_CvarFind(name);
  if (!cv) {
    Fake_CvarCreate(name, value, CVF_USER_MADE);
    return;
  }
  cv->latchedString = nullptr;
  Fake_CvarStore(Fake_Wrap(cv), value);
}

// The user's way in, which obeys the flags. Read-only is tested first, so such a cvar is refused
// even if it is latched as well.
void Fake_CvarUserSet(const char *name, const char *value) {
  cvar_t *cv = Fake_CvarFind(name);
  if (!cv) {
    Fake_CvarCreate(name, value, CVF_USER_MADE);
    return;
  }
  if (cv->flags & CVF_READ_ONLY) {
    printf("%s is read only.\n", name);
    return;
  }
  if (cv->flags & CVF_LATCHED) {
    fakeCvar_t *v = Fake_Wrap(cv);
    Fake_Copy(v->latched, value, sizeof(v->latched));
    cv->latchedString = v->latched;
    printf("%s will be changed upon restarting.\n", name);
    return;
  }
  Fake_CvarStore(Fake_Wrap(cv), value);
}

// Invalidates every cvar_t pointer given out before, so the library must register its cvars again
// before using them.
void Fake_CvarResetAll(void) {
  memset(cvars, 0, sizeof(cvars));
  numCvars = 0;
}

static int Fake_CvarInteger(const char *name) {
  cvar_t *cv = Fake_CvarFind(name);
  return cv ? cv->integer : 0;
}

// ---- commands

static void Fake_AddCommand(const char *name, xcommand_t function) {
  // The first registration wins; a repeated name keeps its old function.
  if (Fake_CommandExists(name)) {
    printf("FAKE: Cmd_AddCommand: %s already defined\n", name);
    return;
  }
  if (numCommands >= FAKE_MAX_COMMANDS) Fake_Error(ERR_FATAL, "fake engine: too many commands");
  Fake_Copy(commands[numCommands].name, name, sizeof(commands[numCommands].name));
  commands[numCommands].function = function;
  numCommands++;
}

static void Fake_RemoveCommand(const char *name) {
  for (int i = 0; i < numCommands; i++)
    if (!strcmp(commands[i].name, name)) {
      // The last entry fills the hole, so order isn't kept: removing a from a, b, c leaves c, b.
      // Lookups go by name, so this does no harm.
      commands[i] = commands[--numCommands];
      return;
    }
}

brboolean Fake_CommandExists(const char *name) {
  for (int i = 0; i < numCommands; i++)
    if (!strcasecmp(commands[i].name, name)) return brtrue;
  return brfalse;
}

brboolean Fake_ExecuteCommand(const char *line) {
  // strtok writes into the text, so it works on a copy. A newline isn't a separator: it would stay
  // on the last word and keep a bare command name from matching.
  Fake_Copy(argBuffer, line, sizeof(argBuffer));
  argc_ = 0;
  for (char *tok = strtok(argBuffer, " \t"); tok && argc_ < FAKE_MAX_ARGS; tok = strtok(nullptr, " \t"))
    argv_[argc_++] = tok;
  // The line was blank, and argc_ is already 0, so the arguments of the previous command are gone
  // too.
  if (argc_ == 0) return brfalse;
  for (int i = 0; i < numCommands; i++)
    if (!strcasecmp(commands[i].name, argv_[0])) {
      commands[i].function();
      return brtrue;
    }
  return brfalse;
}

static int Fake_Argc(void) { return argc_; }
// Out of range gives an empty string, never null, so commands may read arguments without checking
// the count.
static const char *Fake_Argv(int i) { return i >= 0 && i < argc_ ? argv_[i] : ""; }

// Runs nothing: the text is counted, kept and printed for the tests to look at. The one exception
// is the screen update hook.
static void Fake_ExecuteText(int when, const char *text) {
  fake.execCalls++;
  Fake_Copy(fake.lastExec, text, sizeof(fake.lastExec));
  printf("FAKE: Cmd_ExecuteText(%d, \"%s\")\n", when, text);
  if (fakeUpdateScreen && !strcmp(text, "updatescreen\n")) fakeUpdateScreen();
}

// ---- files (under the home directory)

static void Fake_Path(char *out, int size, const char *qpath) { snprintf(out, size, "%s/%s", homeDir, qpath); }

// Refuses null, a leading slash and ".." anywhere, even inside a name such as "a..b".
static brboolean Fake_SafePath(const char *qpath) { return (brboolean)(qpath && !strstr(qpath, "..") && qpath[0] != '/'); }

// The names asked of FS_ReadFile, one a line, in order (the image tests
// check fallback orders with it); cut when full.
#define FAKE_READ_LOG 16384
static char readLog[FAKE_READ_LOG];

const char *Fake_ReadLog(void) { return readLog; }
void Fake_ClearReadLog(void) { readLog[0] = 0; }

// Packs: the .pk3 files at the top of the home directory stand for the
// base folder's packs and are searched before the plain files by reads
// (not by listings or existence tests), the last name first, as the
// engine searches. Compiled programs and their keys come from plain files
// only, as in the engine.
static int Fake_ComparePacks(const void *a, const void *b) {
  return -strcmp(*(char *const *)a, *(char *const *)b);
}

// "glsl/x.bin" and "glsl/x.key" are refused, while "glsl/x.glsl" and "maps/x.bin" may come from a
// pack.
static brboolean Fake_PackCandidate(const char *qpath) {
  const size_t n = strlen(qpath);
  const brboolean cache =
      (brboolean)(n > 4 && (!strcasecmp(qpath + n - 4, ".bin") || !strcasecmp(qpath + n - 4, ".key")));
  return (brboolean)!(cache && !strncasecmp(qpath, "glsl/", 5));
}

// The member's length (and contents in a temporary block when buffer is
// given), or -1 when no pack holds it.
static int Fake_ReadFromPacks(const char *qpath, void **buffer) {
  if (!Fake_PackCandidate(qpath)) return -1;
  DIR *d = opendir(homeDir);
  if (!d) return -1;
  char *packs[FAKE_MAX_PACKS];
  int numPacks = 0;
  while (struct dirent *e = readdir(d)) {
    const size_t n = strlen(e->d_name);
    // The name is copied because readdir may reuse its entry. The limit applies before sorting, so
    // with more than 16 packs the folder's own order decides which are seen.
    if (numPacks < FAKE_MAX_PACKS && n > 4 && !strcasecmp(e->d_name + n - 4, ".pk3"))
      packs[numPacks++] = strdup(e->d_name);
  }
  closedir(d);
  qsort(packs, (size_t)numPacks, sizeof(char *), Fake_ComparePacks);
  int len = -1;
  for (int i = 0; i < numPacks && len < 0; i++) {
    char path[FAKE_PATH];
    Fake_Path(path, sizeof(path), packs[i]);
    unzFile zf = unzOpen(path);
    if (!zf) continue;
    unz_file_info info;
    // The 2 asks minizip to ignore case in the member's name.
    if (unzLocateFile(zf, qpath, 2) == UNZ_OK &&
        unzGetCurrentFileInfo(zf, &info, nullptr, 0, nullptr, 0, nullptr, 0) == UNZ_OK &&
        info.uncompressed_size <= FAKE_MAX_PACK_MEMBER) {
      const int size = (int)info.uncompressed_size;
      if (!buffer) {
        len = size;
      } else if (unzOpenCurrentFile(zf) == UNZ_OK) {
        char *data = (char *)Fake_TempAlloc(size + 1);
        // The close belongs to the test: minizip reports a checksum mismatch there, once the whole
        // member has been read.
        if (unzReadCurrentFile(zf, data, (unsigned)size) == size && unzCloseCurrentFile(zf) == UNZ_OK) {
          data[size] = 0;
          *buffer = data;
          len = size;
        } else {
          printf("FAKE: pack member %s of %s is damaged\n", qpath, packs[i]);
          // len stays -1, so a damaged member falls through to the next pack and finally to the
          // plain file.
          Fake_TempFree(data);
        }
      }
    }
    unzClose(zf);
  }
  for (int i = 0; i < numPacks; i++) free(packs[i]);
  return len;
}

// Returns the length, or -1 with *buffer null when nothing is found. A null buffer asks for the
// length only. The contents are a temporary block, so files must be freed in the reverse order of
// reading.
static int Fake_ReadFile(const char *qpath, void **buffer) {
  char path[FAKE_PATH];
  if (buffer) *buffer = nullptr;
  // The 2 is for the newline and the terminator. Logging comes before the path check, so refused
  // names show up as well.
  if (qpath && strlen(readLog) + strlen(qpath) + 2 < sizeof(readLog)) {
    strcat(readLog, qpath);
    strcat(readLog, "\n");
  }
  if (!Fake_SafePath(qpath)) return -1;
  const int packed = Fake_ReadFromPacks(qpath, buffer);
  if (packed >= 0) return packed;
  Fake_Path(path, sizeof(path), qpath);
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  fseek(f, 0, SEEK_END);
  long len = ftell(f);
  fseek(f, 0, SEEK_SET);
  if (buffer) {
    char *data = (char *)Fake_TempAlloc((int)len + 1);
    if (fread(data, 1, len, f) != (size_t)len) len = 0;
    // The extra byte lets callers treat the contents as a string; it isn't part of the returned
    // length.
    data[len] = 0;
    *buffer = data;
  }
  fclose(f);
  return (int)len;
}

static void Fake_FreeFile(void *buffer) { Fake_TempFree(buffer); }

// Empties the stack in one go, for blocks whose owners were cut off by a drop. It doesn't count as
// freeing out of order.
void Fake_TempClear(void) {
  for (int i = 0; i < numTemp; i++) free(tempBlocks[i]);
  numTemp = 0;
  fake.tempBlocks = 0;
}

// The names in a folder of the home directory with the extension, sorted,
// as one block: the pointer table, then the names.
#define FAKE_MAX_LISTED 256
static int Fake_CompareNames(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }
static char **Fake_ListFiles(const char *dir, const char *ext, int *num) {
  *num = 0;
  char *names[FAKE_MAX_LISTED];
  int count = 0;
  // Starts with one pointer for the null that ends the table.
  size_t bytes = sizeof(char *);
  char path[FAKE_PATH];
  DIR *d = nullptr;
  if (Fake_SafePath(dir) && ext) {
    Fake_Path(path, sizeof(path), dir);
    d = opendir(path);
  }
  if (d) {
    const size_t extLen = strlen(ext);
    while (struct dirent *e = readdir(d)) {
      const size_t n = strlen(e->d_name);
      // The match is case-sensitive, and a name that is nothing but the extension is left out.
      if (count >= FAKE_MAX_LISTED || n <= extLen || strcmp(e->d_name + n - extLen, ext)) continue;
      names[count++] = strdup(e->d_name);
      // With 8-byte pointers, "a.tga" and "bc.tga" need 8 + (8 + 6) + (8 + 7) = 37 bytes: 24 for
      // the table and 13 for the text.
      bytes += sizeof(char *) + n + 1;
    }
    closedir(d);
  }
  qsort(names, (size_t)count, sizeof(char *), Fake_CompareNames);
  // Allocated even when the folder is missing or refused, so the caller always gets a list ending
  // in null and must always free it.
  char **list = (char **)Fake_ZMalloc((int)bytes);
  char *text = (char *)(list + count + 1);
  for (int i = 0; i < count; i++) {
    list[i] = text;
    memcpy(text, names[i], strlen(names[i]) + 1);
    text += strlen(names[i]) + 1;
    free(names[i]);
  }
  list[count] = nullptr;
  *num = count;
  return list;
}

static void Fake_FreeFileList(char **list) { Fake_Free(list); }

// Makes each parent folder by cutting the path at every slash in turn: "/h/a/b.txt" makes "/h" and
// "/h/a". The last part is taken as the file name. mkdir failing on a folder that exists is
// expected.
static void Fake_MakeDirs(char *path) {
  for (char *p = path + 1; *p; p++)
    if (*p == '/') {
      *p = 0;
      mkdir(path, 0755);
      *p = '/';
    }
}

// Has no result to return, so a refused or failed open shows only in the output.
static void Fake_WriteFile(const char *qpath, const void *buffer, int size) {
  char path[FAKE_PATH];
  if (!Fake_SafePath(qpath) || size < 0) {
    printf("FAKE: refused to write %s\n", qpath ? qpath : "(null)");
    return;
  }
  Fake_Path(path, sizeof(path), qpath);
  Fake_MakeDirs(path);
  FILE *f = fopen(path, "wb");
  if (!f) {
    printf("Failed to open %s\n", qpath);
    return;
  }
  fwrite(buffer, 1, size, f);
  fclose(f);
}

static brboolean Fake_FileExists(const char *qpath) {
  char path[FAKE_PATH];
  if (!Fake_SafePath(qpath)) return brfalse;
  Fake_Path(path, sizeof(path), qpath);
  struct stat st;
  return (brboolean)(stat(path, &st) == 0);
}

// ---- cinematics, capture, window and input

static void Fake_CinUpload(int handle) {}
// With -1 here and FMV_EOF from Fake_CinRun, no cinematic ever starts playing.
static int Fake_CinPlay(const char *name, int x, int y, int w, int h, int bits) { return -1; }
static e_status Fake_CinRun(int handle) { return FMV_EOF; }
static brboolean Fake_VideoRecording(void) { return fakeVideoRecording; }

// Copies the frame because the buffer belongs to the caller. Even an empty frame leaves a non-null
// pointer.
static void Fake_WriteAVIVideoFrame(const byte *buffer, int size) {
  fake.videoFrames++;
  fake.lastVideoFrameSize = size;
  free(fakeLastVideoFrame);
  fakeLastVideoFrame = (unsigned char *)malloc(size > 0 ? size : 1);
  if (size > 0) memcpy(fakeLastVideoFrame, buffer, size);
}

static void Fake_SafeInit(void) { fake.safeInit++; }
static void Fake_INInit(void) {
  fake.inInit++;
  // SDL has no video surface until a video mode is set, so this counts input being started too
  // early.
  if (!SDL_GetVideoSurface()) fake.inInitWithoutWindow++;
}
static void Fake_INShutdown(void) { fake.inShutdown++; }
static void Fake_INRestart(void) { fake.inRestart++; }

void Fake_PumpEvents(void) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
  SDL_Event ev;
  // Events are thrown away. The limit keeps a steady stream of them from holding the host here.
  for (int i = 0; i < 256 && SDL_PollEvent(&ev); i++) {
  }
}

// Members the library must never call: each one names its slot.
template <int N>
static void Fake_Unused(void) {
  // The number is a template argument because the caller's arguments don't tell which slot was
  // called. Exit status 5 sets this apart from the 3 of a fatal error.
  printf("FAKE: unused refimport_t member %d called\n", N);
  fflush(stdout);
  _exit(5);
}

// Writes the slot through a generic function pointer type, since the members' signatures differ.
// Needs a variable named imports in scope.
#define FAKE_UNUSED(member, n) *(void (**)(void)) & imports->member = Fake_Unused<n>

// Restarts the clock and sets the home directory, but leaves cvars, commands, memory tables and
// counters as they were.
void Fake_InitImports(refimport_t *imports, const char *home) {
  gettimeofday(&startTime, nullptr);
  Fake_Copy(homeDir, home, sizeof(homeDir));
  memset(imports, 0, sizeof(*imports));
  imports->Printf = Fake_Printf;
  imports->Error = Fake_Error;
  imports->Milliseconds = Fake_Milliseconds;
  imports->RealTime = Fake_RealTime;
  // The number is the member's place in this list, counted from 0 at Printf. Adding a member in
  // between means renumbering those after it.
  FAKE_UNUSED(Hunk_Clear, 4);
  imports->Hunk_Alloc = Fake_HunkAlloc;
  imports->Hunk_AllocateTempMemory = Fake_TempAlloc;
  imports->Hunk_FreeTempMemory = Fake_TempFree;
  imports->Z_Malloc = Fake_ZMalloc;
  imports->Free = Fake_Free;
  imports->Tag_Free = Fake_TagFree;
  imports->Cvar_Get = Fake_CvarGet;
  imports->Cvar_Set = Fake_CvarSet;
  FAKE_UNUSED(Cvar_CheckRange, 13);
  imports->Cmd_AddCommand = Fake_AddCommand;
  imports->Cmd_RemoveCommand = Fake_RemoveCommand;
  imports->Cmd_Argc = Fake_Argc;
  imports->Cmd_Argv = Fake_Argv;
  imports->Cmd_ExecuteText = Fake_ExecuteText;
  FAKE_UNUSED(Cmd_QuoteString, 19);
  imports->Cvar_VariableIntegerValue = Fake_CvarInteger;
  FAKE_UNUSED(CM_PointContents, 21);
  FAKE_UNUSED(CM_DrawDebugSurface, 22);
  FAKE_UNUSED(FS_FileIsInPAK, 23);
  imports->FS_ReadFile = Fake_ReadFile;
  imports->FS_FreeFile = Fake_FreeFile;
  imports->FS_ListFiles = Fake_ListFiles;
  imports->FS_FreeFileList = Fake_FreeFileList;
  imports->FS_WriteFile = Fake_WriteFile;
  imports->FS_FileExists = Fake_FileExists;
  FAKE_UNUSED(FS_Seek, 30);
  FAKE_UNUSED(FS_FTell, 31);
  FAKE_UNUSED(FS_Read, 32);
  FAKE_UNUSED(FS_FCloseFile, 33);
  FAKE_UNUSED(FS_FOpenFileRead, 34);
  imports->CIN_UploadCinematic = Fake_CinUpload;
  imports->CIN_PlayCinematic = Fake_CinPlay;
  imports->CIN_RunCinematic = Fake_CinRun;
  FAKE_UNUSED(ftol, 38);
  FAKE_UNUSED(Con_GetText, 39);
  imports->HTTP_PostBug = nullptr;  // the engine leaves both unset
  imports->Sys_GetSystemHandles = nullptr;
  imports->CL_VideoRecording = Fake_VideoRecording;
  imports->CL_WriteAVIVideoFrame = Fake_WriteAVIVideoFrame;
  imports->Sys_GLimpSafeInit = Fake_SafeInit;
  FAKE_UNUSED(Sys_GLimpInit, 45);
  imports->IN_Init = Fake_INInit;
  imports->IN_Shutdown = Fake_INShutdown;
  imports->IN_Restart = Fake_INRestart;
}

// The caller owns the returned handle. RTLD_NOW makes an unresolved function fail here, with a
// message, rather than at its first call.
void *Fake_LoadLibrary(const char *path, GetRefAPI_t *getRefAPI) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    printf("FAKE: dlopen %s failed: %s\n", path, dlerror());
    return nullptr;
  }
  *getRefAPI = (GetRefAPI_t)dlsym(lib, GETREFAPI_NAME);
  if (!*getRefAPI) {
    printf("FAKE: no %s in %s\n", GETREFAPI_NAME, path);
    dlclose(lib);
    return nullptr;
  }
  return lib;
}
