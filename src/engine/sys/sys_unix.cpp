// sys_unix.cpp: the engine's POSIX services: the millisecond clock, sleeping
// between frames, directory listings for the file system, folders and named
// pipes, the current directory, the default paths, random bytes, the user's
// name and small process and environment queries.
// Owns the clock base and the result buffers of the path queries (cwd, lib
// path, install path, home path); binaryPath lives with the process entry.
// Main thread only. Listings never follow a folder link back into a folder
// they are already inside.
#include "brcommon.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fenv.h>
#include <libgen.h>
#include <pwd.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Listing paths are cut at MAX_OSPATH on purpose.
#pragma GCC diagnostic ignored "-Wformat-truncation"

// ---- limits

#define MAX_LISTING_DEPTH 64          // folders nested in one filtered listing
#define SLEEP_NO_TTY_DEFAULT_MSEC 10  // a negative sleep without a terminal

// ---- state

static brboolean clockStarted;
static time_t initial_tv_sec;

static char cwd[MAX_OSPATH];
static char libPath[MAX_OSPATH];
static char installdir[MAX_OSPATH];
static char homePath[MAX_OSPATH];
static brboolean homePathComputed;

// Build-tree folders that a developer's start folder may end with; the
// longer "bin/linux-x86_64" before "bin/linux-x86".
static const char *const buildFolders[] = {
    "bin32",         "bin64",          "src/engine",          "src\\engine",
    "bin/win32",     "bin\\win32",     "bin/win64",           "bin\\win64",
    "bin/linux-x86_64", "bin/linux-x86", "bin/macosx",
};

// ---- time

// The clock is read from the monotonic source so that a changed time of day
// never moves it; the arithmetic is unsigned so the 32-bit wrap is defined.
int Sys_Milliseconds(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (!clockStarted) {
    initial_tv_sec = now.tv_sec;
    clockStarted = brtrue;
  }
  uint32_t ms = (uint32_t)(now.tv_sec - initial_tv_sec) * 1000u + (uint32_t)(now.tv_nsec / 1000000);
  return (int)ms;
}

void Sys_Sleep(int msec) {
  if (msec == 0) return;
  if (stdinIsATTY) {
    fd_set fdset;
    FD_ZERO(&fdset);
    FD_SET(STDIN_FILENO, &fdset);
    if (msec < 0) {
      select(STDIN_FILENO + 1, &fdset, nullptr, nullptr, nullptr);
    } else {
      struct timeval timeout;
      timeout.tv_sec = msec / 1000;
      timeout.tv_usec = (msec % 1000) * 1000;
      select(STDIN_FILENO + 1, &fdset, nullptr, nullptr, &timeout);
    }
    return;
  }
  if (msec < 0) msec = SLEEP_NO_TTY_DEFAULT_MSEC;
  usleep((useconds_t)msec * 1000u);
}

// ---- listings

// True when `name` ends with `extension`, compared without regard to case.
static brboolean HasExtension(const char *name, const char *extension) {
  size_t nlen = strlen(name), elen = strlen(extension);
  if (nlen < elen) return brfalse;
  return Br_stricmp(name + nlen - elen, extension) ? brfalse : brtrue;
}

typedef struct {
  dev_t dev;
  ino_t ino;
} folderId_t;

// The folders being searched, outermost first: a link to one of them is a
// loop and is listed but not entered again.
typedef struct {
  folderId_t chain[MAX_LISTING_DEPTH];
  int depth;
} listingWalk_t;

static brboolean OnChain(const listingWalk_t *walk, const struct stat *st) {
  for (int i = 0; i < walk->depth; i++)
    if (walk->chain[i].dev == st->st_dev && walk->chain[i].ino == st->st_ino) return brtrue;
  return brfalse;
}

static void ListFilteredFiles(listingWalk_t *walk, const char *basedir, const char *subdirs, const char *filter,
                              char **list, int *numfiles) {
  if (*numfiles >= MAX_FOUND_FILES - 1) return;

  char search[MAX_OSPATH];
  if (*subdirs) snprintf(search, sizeof(search), "%s/%s", basedir, subdirs);
  else snprintf(search, sizeof(search), "%s", basedir);

  DIR *fdir = opendir(search);
  if (!fdir) return;
  struct stat self;
  if (walk->depth >= MAX_LISTING_DEPTH || fstat(dirfd(fdir), &self) != 0) {
    closedir(fdir);
    return;
  }
  walk->chain[walk->depth++] = {self.st_dev, self.st_ino};

  struct dirent *d;
  while ((d = readdir(fdir)) != nullptr) {
    char filename[MAX_OSPATH];
    snprintf(filename, sizeof(filename), "%s/%s", search, d->d_name);
    struct stat st;
    if (stat(filename, &st) == -1) continue;

    if (S_ISDIR(st.st_mode) && strcmp(d->d_name, ".") && strcmp(d->d_name, "..") && !OnChain(walk, &st)) {
      char newsubdirs[MAX_OSPATH];
      if (*subdirs) snprintf(newsubdirs, sizeof(newsubdirs), "%s/%s", subdirs, d->d_name);
      else snprintf(newsubdirs, sizeof(newsubdirs), "%s", d->d_name);
      ListFilteredFiles(walk, basedir, newsubdirs, filter, list, numfiles);
    }
    if (*numfiles >= MAX_FOUND_FILES - 1) break;

    char listed[MAX_OSPATH];
    snprintf(listed, sizeof(listed), "%s/%s", subdirs, d->d_name);
    if (!Com_FilterPath(filter, listed, brfalse)) continue;
    list[*numfiles] = CopyString(listed);
    (*numfiles)++;
  }
  walk->depth--;
  closedir(fdir);
}

void Sys_ListFilteredFiles(const char *basedir, const char *subdirs, const char *filter, char **list,
                           int *numfiles) {
  listingWalk_t walk;
  walk.depth = 0;
  ListFilteredFiles(&walk, basedir, subdirs, filter, list, numfiles);
}

char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     brboolean wantsubs) {
  char *list[MAX_FOUND_FILES];
  int nfiles = 0;

  if (filter) {
    Sys_ListFilteredFiles(directory, "", filter, list, &nfiles);
  } else {
    if (!extension) extension = "";
    if (extension[0] == '/' && extension[1] == 0) {
      extension = "";
      wantsubs = brtrue;
    }
    DIR *fdir = opendir(directory);
    if (!fdir) {
      *numfiles = 0;
      return nullptr;
    }
    struct dirent *d;
    while ((d = readdir(fdir)) != nullptr) {
      char search[MAX_OSPATH];
      snprintf(search, sizeof(search), "%s/%s", directory, d->d_name);
      struct stat st;
      if (stat(search, &st) == -1) continue;
      brboolean isDir = S_ISDIR(st.st_mode) ? brtrue : brfalse;
      if (wantsubs != isDir) continue;
      if (*extension && !HasExtension(d->d_name, extension)) continue;
      if (nfiles == MAX_FOUND_FILES - 1) break;
      list[nfiles++] = CopyString(d->d_name);
    }
    closedir(fdir);
  }

  list[nfiles] = nullptr;
  *numfiles = nfiles;
  if (!nfiles) return nullptr;
  char **listCopy = (char **)Z_Malloc((nfiles + 1) * (int)sizeof(*listCopy));
  for (int i = 0; i <= nfiles; i++) listCopy[i] = list[i];
  return listCopy;
}

void Sys_FreeFileList(char **list) {
  if (!list) return;
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}

// ---- folders, pipes and file facts

int Sys_Mkdir(const char *path) { return (mkdir(path, 0750) == 0 || errno == EEXIST) ? brtrue : brfalse; }

FILE *Sys_Mkfifo(const char *ospath) {
  struct stat st;
  // Only an old pipe is replaced: a regular file of that name stays, and the
  // pipe is then not made.
  if (lstat(ospath, &st) == 0 && S_ISFIFO(st.st_mode)) unlink(ospath);
  if (mkfifo(ospath, 0600) != 0) return nullptr;
  int fd = open(ospath, O_RDWR | O_NONBLOCK);
  if (fd < 0) return nullptr;
  FILE *fifo = fdopen(fd, "w+");
  if (!fifo) close(fd);
  return fifo;
}

const char *Sys_Cwd(void) {
  if (!getcwd(cwd, sizeof(cwd) - 1)) return nullptr;
  cwd[MAX_OSPATH - 1] = 0;
  return cwd;
}

char *Sys_Dirname(char *path) { return dirname(path); }

char *Sys_Basename(char *path) { return basename(path); }

long Sys_FileTime(const char *path) {
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  return (long)st.st_mtime;
}

// ---- default paths

const char *Sys_BinaryPath(void) { return binaryPath; }

const char *Sys_DefaultAppPath(void) { return binaryPath; }

void Sys_SetBinaryPath(const char *path) { Br_strncpyz(binaryPath, path, sizeof(binaryPath)); }

void Sys_SetDefaultLibPath(const char *path) { Br_strncpyz(libPath, path, sizeof(libPath)); }

const char *Sys_DefaultLibPath(void) {
  if (*libPath) return libPath;
  const char *dir = Sys_Cwd();
  return dir ? dir : "";
}

// A build-tree folder is dropped only when it is the last part of the start
// folder: a name such as "bin32" elsewhere in the path is a real folder.
const char *Sys_DefaultInstallPath(void) {
  const char *dir = Sys_Cwd();
  Br_strncpyz(installdir, dir ? dir : "", sizeof(installdir));
  for (const char *folder : buildFolders) {
    size_t len = strlen(installdir), flen = strlen(folder);
    if (len < flen) continue;
    char *tail = installdir + len - flen;
    if (strcmp(tail, folder)) continue;
    if (tail != installdir && tail[-1] != '/' && tail[-1] != '\\') continue;
    *tail = 0;
  }
  return installdir;
}

const char *Sys_DefaultHomePath(void) {
  if (!homePathComputed) {
    const char *home = getenv("HOME");
    if (home && *home) snprintf(homePath, sizeof(homePath), "%s/.Korvath", home);
    else homePath[0] = 0;
    homePathComputed = brtrue;
  }
  return homePath;
}

// ---- process and environment

// Only a buffer filled to the last byte counts: a short read would leave
// predictable bytes in keys and challenges.
brboolean Sys_RandomBytes(byte *string, int len) {
  if (len <= 0) return len == 0 ? brtrue : brfalse;
  size_t want = (size_t)len, got = 0;
  while (got < want) {
    ssize_t n = getrandom(string + got, want - got, 0);
    if (n > 0) got += (size_t)n;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  if (got == want) return brtrue;

  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return brfalse;
  got = 0;
  while (got < want) {
    ssize_t n = read(fd, string + got, want - got);
    if (n > 0) got += (size_t)n;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  close(fd);
  return got == want ? brtrue : brfalse;
}

const char *Sys_GetCurrentUser(void) {
  struct passwd *p = getpwuid(getuid());
  return p ? p->pw_name : "player";
}

brboolean Sys_LowPhysicalMemory(void) { return brfalse; }

void Sys_GLimpSafeInit(void) {}

void Sys_GLimpInit(void) {}

int Sys_PID(void) { return (int)getpid(); }

brboolean Sys_PIDIsRunning(int pid) { return kill((pid_t)pid, 0) == 0 ? brtrue : brfalse; }

void Sys_SetEnv(const char *name, const char *value) {
  if (value && *value) setenv(name, value, 1);
  else unsetenv(name);
}

void Sys_SetFloatEnv(void) { fesetround(FE_TOWARDZERO); }

void Sys_Chmod(const char *file, int mode) {
  struct stat st;
  if (stat(file, &st) != 0) {
    Com_Printf("stat('%s')  failed: errno %d\n", file, errno);
    return;
  }
  int perm = (int)st.st_mode | mode;
  if (chmod(file, (mode_t)perm) != 0)
    Com_Printf("chmod('%s', %d) failed: errno %d\n", file, perm, errno);
  Com_DPrintf("chmod +%d '%s'\n", mode, file);
}
