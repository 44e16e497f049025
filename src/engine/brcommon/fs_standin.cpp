// fs_standin.cpp: STAND-IN for the virtual file system: reads a game path
// from the home path's, then the base path's game directory "main", and
// writes under the home path. Replaced by the real file system.
#include "brcommon.h"

#include <sys/stat.h>

// Maps game paths to files in the "main" directory under two roots and reads or writes them
// through stdio. Reads try the home root before the base root, while writes, existence checks and
// deletions use the home root alone. FS_InitFilesystem must run first, since it sets the root
// cvars that the path building dereferences. Open files live in one shared table whose index is
// the handle; index 0 stays unused so that 0 can mean no file.
#define MAX_FILE_HANDLES 64

static FILE *fsHandles[MAX_FILE_HANDLES];
static cvar_t *fs_basepath, *fs_homepath;
// Two buffers used in turn, so a built path stays valid through one further FS_BuildOSPath call
// and is overwritten by the second.
static char fsOSPath[2][MAX_OSPATH];
static int fsOSPathToggle;
static brboolean fsInitialized;
// Buffers handed out by FS_ReadFile and not yet given back through FS_FreeFile.
static int fsLoadStack;

// Refuses null and empty names too. The ".." test matches anywhere, so "a..b" is refused as well.
static brboolean SafeName(const char *qpath) {
  return qpath && *qpath && !strstr(qpath, "..") && qpath[0] != '/' && !strchr(qpath, ':') &&
                 !strchr(qpath, '\\')
             ? brtrue
             : brfalse;
}

void FS_InitFilesystem(void) {
  Com_StartupVariable("fs_basepath");
  Com_StartupVariable("fs_homepath");
  fs_basepath = Cvar_Get("fs_basepath", Sys_Cwd(), CVF_STARTUP_ONLY);
  fs_homepath = Cvar_Get("fs_homepath", Sys_DefaultHomePath(), CVF_STARTUP_ONLY);
  // Must precede the read below, because FS_ReadFile raises a fatal error while this is false.
  fsInitialized = brtrue;
  void *buf;
  if (FS_ReadFile("default.cfg", &buf) < 0)
    Com_Error(ERR_FATAL, "Couldn't load default.cfg - I am missing essential files – verify your installation?");
  FS_FreeFile(buf);
}

void FS_Shutdown(brboolean closemfp) {
  for (int i = 1; i < MAX_FILE_HANDLES; i++)
    if (fsHandles[i]) fclose(fsHandles[i]), fsHandles[i] = nullptr;
}

const char *FS_GetCurrentGameDir(void) { return "main"; }

char *FS_BuildOSPath(const char *base, const char *game, const char *qpath) {
  // The low bit picks the buffer: counts 0, 1, 2 give buffers 0, 1, 0.
  char *out = fsOSPath[fsOSPathToggle++ & 1];
  if (!game || !*game) game = "main";
  Com_sprintf(out, MAX_OSPATH, "%s/%s/%s", base, game, qpath);
  return out;
}

// Returns the byte count, or -1 when the name is refused or neither root has the file. A null
// buffer asks for the length only: nothing is allocated and the load count stays unchanged.
// Otherwise the caller owes one FS_FreeFile, even for an empty file.
int FS_ReadFile(const char *qpath, void **buffer) {
  if (!fsInitialized) Com_Error(ERR_FATAL, "Filesystem call made without initialization");
  if (buffer) *buffer = nullptr;
  if (!SafeName(qpath)) return -1;
  const char *roots[2] = {fs_homepath->string, fs_basepath->string};
  for (const char *root : roots) {
    if (!*root) continue;
    FILE *f = fopen(FS_BuildOSPath(root, nullptr, qpath), "rb");
    if (!f) continue;
    fseek(f, 0, SEEK_END);
    long len = ftell(f);
    fseek(f, 0, SEEK_SET);
    if (!buffer) {
      fclose(f);
      return (int)len;
    }
    // The extra byte holds the terminating zero, so text files can be parsed as C strings.
    char *data = (char *)Hunk_AllocateTempMemory((int)len + 1);
    size_t got = fread(data, 1, (size_t)len, f);
    fclose(f);
    data[got] = 0;
    *buffer = data;
    fsLoadStack++;
    return (int)got;
  }
  return -1;
}

void FS_FreeFile(void *buffer) {
  fsLoadStack--;
  Hunk_FreeTempMemory(buffer);
}

int FS_LoadStack(void) { return fsLoadStack; }

// Creates the parent directories only: "/h/main/a.cfg" makes "/h" and "/h/main", as the last part
// has no slash after it. Returns 1 on refusal, 0 otherwise.
int FS_CreatePath(const char *OSPath) {
  if (strstr(OSPath, "..") || strstr(OSPath, "::")) return 1;
  char path[MAX_OSPATH];
  Br_strncpyz(path, OSPath, sizeof(path));
  // Starts past the first character so that a leading slash is not cut to an empty path.
  for (char *p = path + 1; *p; p++)
    if (*p == '/') {
      *p = 0;
      // The result is ignored because the directory usually exists already; a real failure shows
      // when the file is opened.
      mkdir(path, 0750);
      *p = '/';
    }
  return 0;
}

static fileHandle_t OpenHome(const char *qpath, const char *mode) {
  if (!fsInitialized) Com_Error(ERR_FATAL, "Filesystem call made without initialization");
  if (!SafeName(qpath)) return 0;
  char *os = FS_BuildOSPath(fs_homepath->string, nullptr, qpath);
  if (FS_CreatePath(os)) return 0;
  for (int i = 1; i < MAX_FILE_HANDLES; i++)
    if (!fsHandles[i]) {
      // A failed fopen stores null, which leaves the slot free.
      fsHandles[i] = fopen(os, mode);
      return fsHandles[i] ? i : 0;
    }
  return 0;
}

fileHandle_t FS_FOpenFileWrite(const char *qpath) { return OpenHome(qpath, "wb"); }
fileHandle_t FS_FOpenFileAppend(const char *qpath) { return OpenHome(qpath, "ab"); }

void FS_ForceFlush(fileHandle_t f) {
  if (f > 0 && f < MAX_FILE_HANDLES && fsHandles[f]) setvbuf(fsHandles[f], nullptr, _IONBF, 0);
}

brboolean FS_Initialized(void) { return fsInitialized; }
void FS_PureServerSetLoadedPaks(const char *pakSums, const char *pakNames) {}

int FS_Write(const void *buffer, int len, fileHandle_t f) {
  if (f <= 0 || f >= MAX_FILE_HANDLES || !fsHandles[f]) return 0;
  return (int)fwrite(buffer, 1, (size_t)len, fsHandles[f]);
}

int FS_Read(void *buffer, int len, fileHandle_t f) {
  if (f <= 0 || f >= MAX_FILE_HANDLES || !fsHandles[f]) return 0;
  return (int)fread(buffer, 1, (size_t)len, fsHandles[f]);
}

void FS_Printf(fileHandle_t f, const char *fmt, ...) {
  char msg[4096];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  // Measures the text actually stored, at most 4095 characters, since vsnprintf returns the
  // untruncated length.
  FS_Write(msg, (int)strlen(msg), f);
}

void FS_FCloseFile(fileHandle_t f) {
  if (f <= 0 || f >= MAX_FILE_HANDLES || !fsHandles[f]) return;
  fclose(fsHandles[f]);
  // Frees the slot for reuse and turns a repeated close into a no-op.
  fsHandles[f] = nullptr;
}

fileHandle_t FS_FCreateOpenPipeFile(const char *filename) { return 0; }

void FS_HomeRemove(const char *homePath) {
  if (SafeName(homePath)) remove(FS_BuildOSPath(fs_homepath->string, nullptr, homePath));
}

brboolean FS_FileExists(const char *file) {
  if (!SafeName(file)) return brfalse;
  struct stat st;
  // Looks under the home root only, so a file present just in the base root counts as absent here
  // though FS_ReadFile finds it.
  return stat(FS_BuildOSPath(fs_homepath->string, nullptr, file), &st) == 0 ? brtrue : brfalse;
}

brboolean FS_Delete(const char *filename) {
  if (!SafeName(filename)) return brfalse;
  return remove(FS_BuildOSPath(fs_homepath->string, nullptr, filename)) == 0 ? brtrue : brfalse;
}

// Root-relative reads come with the real file system: nothing found here.
int FS_SV_FOpenFileRead(const char *filename, fileHandle_t *fp) {
  *fp = 0;
  return -1;
}

int FS_FOpenFileRead(const char *filename, fileHandle_t *file, brboolean uniqueFILE) {
  *file = 0;
  if (!SafeName(filename)) return -1;
  const char *roots[2] = {fs_homepath->string, fs_basepath->string};
  for (const char *root : roots)
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
      if (!fsHandles[i]) {
        fsHandles[i] = fopen(FS_BuildOSPath(root, nullptr, filename), "rb");
        // Leaves only the slot loop, so the next root is tried with the same, still empty slot.
        if (!fsHandles[i]) break;
        *file = i;
        fseek(fsHandles[i], 0, SEEK_END);
        long len = ftell(fsHandles[i]);
        fseek(fsHandles[i], 0, SEEK_SET);
        return (int)len;
      }
  return -1;
}
