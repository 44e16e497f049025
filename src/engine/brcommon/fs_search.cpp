// fs_search.cpp: the search path: its settings, how start-up builds it from
// the base, library and home roots and the game directories with their
// packs and pack folders, the name rule and member hash every lookup uses,
// OS path building, the "path", "which" and "touchFile" commands, shutdown
// and restart. Owns the search path list and the current game directory.
// Main thread only; game directory names from settings are checked before
// they become paths.
#include "fs_local.h"

#include <algorithm>

// ---- state

searchpath_t *fs_searchpaths;
// Holds the folder of the most recent FS_AddGameDirectory call that added something.
// FS_BuildOSHomePath builds its paths under it, so the order of additions in FS_Startup also
// decides which folder those home paths name.
char fs_gamedir[MAX_OSPATH];
int fs_packFiles;
// The last base path and game folder with which default.cfg could be read. FS_Restart falls back
// to this pair and empties it first, so a second failure in a row becomes fatal instead of
// recursing.
char lastValidBase[MAX_OSPATH];
char lastValidGame[MAX_OSPATH];

cvar_t *fs_debug, *fs_basepath, *fs_libpath, *fs_homepath, *fs_game, *fs_basegame, *fs_restrict;
static cvar_t *fs_copyfiles, *fs_buildpath, *fs_buildgame;

// FS_BuildOSPath alternates between these two buffers, so a result stays valid through one further
// call and is overwritten by the second. Copy a path that must live longer.
static char fs_ospath[2][MAX_OSPATH];
static int fs_ospathToggle;

// The commands a start-up registers and a shutdown removes.
static const struct {
  const char *name;
  xcommand_t function;
} fsCommands[] = {
    {"path", FS_Path_f},
    {"dir", FS_Dir_f},
    {"fdir", FS_NewDir_f},
    {"touchFile", FS_TouchFile_f},
    {"which", FS_Which_f},
};

// ---- the name rule and the member hash

void FS_CheckInit(void) {
  // A non-empty search path doubles as the "initialized" flag, so calls that check it fail between
  // FS_Shutdown and the first directory FS_Startup adds.
  if (!fs_searchpaths) Com_Error(ERR_FATAL, "Filesystem call made without initialization");
}

brboolean FS_Initialized(void) { return fs_searchpaths != nullptr ? brtrue : brfalse; }

const char *FS_GetCurrentGameDir(void) { return fs_gamedir[0] ? fs_gamedir : BASEGAME; }

// Upper-cases ASCII letters and turns both '\\' and ':' into '/', so "Maps\\a.bsp" and
// "maps/A.bsp" compare equal.
static int FoldChar(int c) {
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  if (c == '\\' || c == ':') c = '/';
  return c;
}

// Answers equal (0) or different (-1) without an order, so it cannot serve as a sort predicate;
// FS_PathCmp does that. A shorter name differs at its terminator, which ends the loop before
// either string is overrun.
int FS_FilenameCompare(const char *s1, const char *s2) {
  int c1, c2;
  do {
    c1 = FoldChar(*s1++);
    c2 = FoldChar(*s2++);
    if (c1 != c2) return -1;
  } while (c1);
  return 0;
}

int FS_PathCmp(const char *s1, const char *s2) {
  int c1, c2;
  do {
    // Signed bytes: anything from 128 up sorts before ASCII.
    c1 = FoldChar((signed char)*s1++);
    c2 = FoldChar((signed char)*s2++);
    if (c1 < c2) return -1;
    if (c1 > c2) return 1;
  } while (c1);
  return 0;
}

// ASCII folding only: the locale's tolower differs before and after the
// curses console sets LC_CTYPE, and pack loading lower-cases the same way.
int FS_HashFileName(const char *fname, int hashSize) {
  // Unsigned, so that the sum wraps in a defined way on long names. Hashing stops at the first
  // dot: "gfx/a.tga" and "gfx/a.jpg" land in the same bucket, and the full name comparison in
  // FindMember tells them apart.
  uint32_t hash = 0;
  for (int i = 0; fname[i] != '\0'; i++) {
    int letter = (signed char)fname[i];
    if (letter == '.') break;
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
    if (letter == '\\') letter = '/';
    hash += (uint32_t)(letter * (i + 119));
  }
  int32_t h = (int32_t)hash;
  h = (h ^ (h >> 10) ^ (h >> 20));
  // The mask acts as a modulo only if hashSize is a power of two, and it keeps the index
  // non-negative even when h is negative. For "a" with 64 buckets: 97 * 119 = 11543, xor 11 (11543
  // >> 10) gives 11548, and & 63 gives bucket 28.
  return h & (hashSize - 1);
}

void FS_ReplaceSeparators(char *path) {
  for (char *s = path; *s; s++)
    if (*s == '\\') *s = '/';
}

void FS_ConvertPath(char *s) {
  for (; *s; s++)
    if (*s == ':' || *s == '\\') *s = '/';
}

char *FS_BuildOSPath(const char *base, const char *game, const char *qpath) {
  char temp[MAX_OSPATH];
  // An empty game means the current game directory. Callers that want no extra folder level must
  // pass ".", as the pack folders do.
  if (!game || !game[0]) game = fs_gamedir;
  Com_sprintf(temp, sizeof(temp), "/%s/%s", game, qpath);
  FS_ReplaceSeparators(temp);
  char *out = fs_ospath[fs_ospathToggle];
  fs_ospathToggle ^= 1;
  Com_sprintf(out, MAX_OSPATH, "%s%s", base, temp);
  return out;
}

void FS_BuildOSHomePath(char *ospath, int size, const char *qpath) {
  char temp[MAX_OSPATH];
  Com_sprintf(temp, sizeof(temp), "/%s/%s", fs_gamedir, qpath);
  FS_ReplaceSeparators(temp);
  Com_sprintf(ospath, size, "%s%s", fs_homepath->string, temp);
}

// ---- building the search path

static brboolean PathCmpLess(const char *a, const char *b) { return FS_PathCmp(a, b) < 0 ? brtrue : brfalse; }

// Ascending by FS_PathCmp, character by character, so "pak10.pk3" comes before "pak2.pk3". Names
// that differ just in case keep the order in which they were listed.
static void SortNames(char **names, int count) {
  std::stable_sort(names, names + count, [](const char *a, const char *b) { return PathCmpLess(a, b) != 0; });
}

// Prepends, so whatever is pushed last is searched first. Exactly one of pack and dir is set by
// the callers here, and the list owns it from now on: FS_Shutdown releases both the entry and its
// content.
static void PushSearchPath(pack_t *pack, directory_t *dir) {
  searchpath_t *search = (searchpath_t *)Z_Malloc(sizeof(searchpath_t));
  search->pack = pack;
  search->dir = dir;
  search->next = fs_searchpaths;
  fs_searchpaths = search;
}

static void PushDirectory(const char *path, const char *gamedir) {
  directory_t *dir = (directory_t *)Z_Malloc(sizeof(directory_t));
  Br_strncpyz(dir->path, path, sizeof(dir->path));
  Br_strncpyz(dir->gamedir, gamedir, sizeof(dir->gamedir));
  PushSearchPath(nullptr, dir);
}

// Pushes the plain directory, then its packs, then its pack folders, each in ascending order.
// Lookups run the other way: with pak0.pk3, pak1.pk3 and x.pk3dir the order is x.pk3dir, pak1.pk3,
// pak0.pk3, plain directory. A path and folder pair already on the list, ignoring case, is left
// where it is and does not change fs_gamedir.
static void FS_AddGameDirectory(const char *path, const char *dir) {
  for (searchpath_t *sp = fs_searchpaths; sp; sp = sp->next)
    if (sp->dir && !Br_stricmp(sp->dir->path, path) && !Br_stricmp(sp->dir->gamedir, dir)) return;

  Br_strncpyz(fs_gamedir, dir, sizeof(fs_gamedir));
  PushDirectory(path, dir);

  char curpath[MAX_OSPATH];
  Com_sprintf(curpath, sizeof(curpath), "%s/%s", path, dir);
  int numfiles = 0, numdirs = 0;
  char **pakfiles = Sys_ListFiles(curpath, ".pk3", nullptr, &numfiles, brfalse);
  char **pakdirs = Sys_ListFiles(curpath, "/", nullptr, &numdirs, brfalse);
  if (numfiles > MAX_PAKFILES) numfiles = MAX_PAKFILES;
  SortNames(pakfiles, numfiles);
  SortNames(pakdirs, numdirs);

  int numPakDirs = 0;
  for (int i = 0; i < numdirs; i++) {
    const char *ext = strrchr(pakdirs[i], '.');
    if (ext && !strcmp(ext + 1, "pk3dir")) numPakDirs++;
  }
  if (!com_fullyInitialized)
    Com_Printf("FS_AddGameDirectory(\"%s\", \"%s\") found %d .pk3 and %d .pk3dir\n", path, dir, numfiles,
               numPakDirs);

  for (int i = 0; i < numfiles; i++) {
    const char *pakfile = FS_BuildOSPath(path, dir, pakfiles[i]);
    if (!com_fullyInitialized) Com_Printf("    pk3: %s\n", pakfile);
    pack_t *pak = FS_LoadZipFile(pakfile, pakfiles[i]);
    if (!pak) continue;
    // The path is copied out of FS_BuildOSPath's rotating buffer because it is needed long after
    // this loop: unique reads and DetachSharedHandles reopen the archive by this name.
    Br_strncpyz(pak->pakFilename, pakfile, sizeof(pak->pakFilename));
    Br_strncpyz(pak->pakGamename, dir, sizeof(pak->pakGamename));
    // When home and base are the same folder its packs count as base packs; otherwise PackServes
    // would refuse them the renderer files that base packs may ship.
    pak->inHomePath = (fs_homepath && !Br_stricmp(path, fs_homepath->string) &&
                       (!fs_basepath || Br_stricmp(path, fs_basepath->string)))
                          ? brtrue
                          : brfalse;
    PushSearchPath(pak, nullptr);
  }
  for (int i = 0; i < numdirs; i++) {
    const char *ext = strrchr(pakdirs[i], '.');
    if (!ext || strcmp(ext + 1, "pk3dir")) continue;
    const char *pakdir = FS_BuildOSPath(path, dir, pakdirs[i]);
    if (!com_fullyInitialized) Com_Printf(" pk3dir: %s\n", pakdir);
    PushDirectory(pakdir, ".");
  }
  Sys_FreeFileList(pakfiles);
  Sys_FreeFileList(pakdirs);
}

// A game directory from a setting (and so possibly from a server's system
// info) must be one plain folder name before it becomes part of any path.
static void CheckGameDirSetting(cvar_t *var) {
  // A "+set" on the command line made its value the default too.
  if (var->resetString[0] && !FS_IsCleanDirName(var->resetString)) Cvar_SetDefault(var->name, "");
  // The default was dealt with first, so that resetting the variable cannot bring a rejected name
  // back. The empty value set below is one FS_Startup skips, so a bad name simply adds no
  // directory.
  if (!var->string[0] || FS_IsCleanDirName(var->string)) return;
  Com_Printf("WARNING: %s \"%s\" is not a plain folder name; ignored\n", var->name, var->string);
  Cvar_Set2(var->name, "", brtrue);
}

void FS_CheckGameDirSettings(void) {
  // The null tests allow a call before FS_Startup has registered the settings.
  if (fs_game) CheckGameDirSetting(fs_game);
  if (fs_basegame) CheckGameDirSetting(fs_basegame);
}

// Roots are added from lowest to highest priority, since later ones are searched first: base,
// library, home, then fs_basegame and fs_game, each from base before home. The folder names must
// pass FS_CheckGameDirSettings before any of them is used in a path.
void FS_Startup(const char *gameName) {
  Com_DPrintf("----- FS_Startup -----\n");
  fs_packFiles = 0;
  fs_debug = Cvar_Get("fs_debug", "0", 0);
  fs_copyfiles = Cvar_Get("fs_copyfiles", "0", CVF_STARTUP_ONLY);
  fs_basepath = Cvar_Get("fs_basepath", Sys_DefaultInstallPath(), CVF_STARTUP_ONLY);
  fs_buildpath = Cvar_Get("fs_buildpath", "", CVF_STARTUP_ONLY);
  fs_buildgame = Cvar_Get("fs_buildgame", BASEGAME, CVF_STARTUP_ONLY);
  fs_basegame = Cvar_Get("fs_basegame", "", CVF_STARTUP_ONLY);
  fs_libpath = Cvar_Get("fs_libpath", Sys_DefaultLibPath(), CVF_STARTUP_ONLY);
  const char *homePath = Sys_DefaultHomePath();
  // Without a home directory the base path stands in for it. The comparisons below then find both
  // equal and the same root is not added twice.
  if (!homePath || !homePath[0]) homePath = fs_basepath->string;
  fs_homepath = Cvar_Get("fs_homepath", homePath, CVF_STARTUP_ONLY);
  fs_game = Cvar_Get("fs_game", "", CVF_STARTUP_ONLY | CVF_SYSTEMINFO);
  fs_restrict = Cvar_Get("fs_restrict", "", CVF_STARTUP_ONLY);
  FS_CheckGameDirSettings();

  const char *base = fs_basepath->string, *home = fs_homepath->string;
  if (base[0]) {
    FS_AddGameDirectory(base, gameName);
    // The library root is added only when home and base differ: the order
    // installs rely on, odd as the test looks.
    if (fs_libpath->string[0] && Br_stricmp(home, base)) FS_AddGameDirectory(fs_libpath->string, gameName);
    if (Br_stricmp(home, base)) FS_AddGameDirectory(home, gameName);
  }
  // fs_game comes second so that it overrides fs_basegame. If both name the same folder, the
  // duplicate test in FS_AddGameDirectory makes the second pass a no-op.
  cvar_t *extra[2] = {fs_basegame, fs_game};
  for (cvar_t *var : extra) {
    if (!var->string[0] || !Br_stricmp(var->string, gameName)) continue;
    if (base[0]) FS_AddGameDirectory(base, var->string);
    if (home[0] && Br_stricmp(home, base)) FS_AddGameDirectory(home, var->string);
  }

  for (const auto &c : fsCommands) Cmd_AddCommand(c.name, c.function);
  FS_ReorderPurePaks();
  FS_Path_f();
  // The value has just been applied; left set, the flag would make the next FS_ConditionalRestart
  // restart again.
  fs_game->modified = brfalse;
  Com_DPrintf("----------------------\n");
  Com_DPrintf(Trans_Gettext("%d files in pk3 files\n"), fs_packFiles);
}

void FS_InitFilesystem(void) {
  static const char *const startupVars[] = {"fs_basepath", "fs_buildpath", "fs_buildgame", "fs_homepath",
                                            "fs_game",     "fs_copyfiles", "fs_restrict"};
  // Command-line values have to be in place before FS_Startup reads these settings and builds
  // paths from them.
  for (const char *v : startupVars) Com_StartupVariable(v);
  FS_Startup(BASEGAME);
  // With a null buffer no content is loaded, just the length returned, so this rejects a
  // default.cfg that is absent (-1) or empty (0).
  if (FS_ReadFile("default.cfg", nullptr) <= 0)
    Com_Error(ERR_FATAL, "Couldn't load default.cfg - I am missing essential files – verify your installation?");
  Br_strncpyz(lastValidBase, fs_basepath->string, sizeof(lastValidBase));
  Br_strncpyz(lastValidGame, fs_game->string, sizeof(lastValidGame));
}

// ---- shutdown and restart

static brboolean SkipMemberBytes(unzFile z, int count) {
  // Member data is read and thrown away to move forward in it. The buffer's content is never used,
  // so sharing one static buffer does no harm on the main thread. A count of 0 succeeds at once;
  // an end of data or a read error before the target fails.
  static byte skip[FS_SEEK_PIECE];
  while (count > 0) {
    int n = count > FS_SEEK_PIECE ? FS_SEEK_PIECE : count;
    int r = unzReadCurrentFile(z, skip, (unsigned)n);
    if (r <= 0) return brfalse;
    count -= r;
  }
  return brtrue;
}

// Handles that share a pack's archive would dangle once the pack closes:
// each gets an archive of its own, positioned where it was.
static void DetachSharedHandles(pack_t *pack) {
  for (int i = 1; i < MAX_FILE_HANDLES; i++) {
    fileHandleData_t *fh = &fsh[i];
    // Unique handles already own their archive and survive the pack's closing unchanged.
    if (!fh->zipFile || fh->handleFiles.unique || fh->handleFiles.file.z != pack->handle) continue;
    unzFile z = unzOpen(pack->pakFilename);
    if (z && unzSetOffset(z, (uLong)fh->zipFilePos) == UNZ_OK && unzOpenCurrentFile(z) == UNZ_OK &&
        SkipMemberBytes(z, fh->zipFileRead)) {
      fh->handleFiles.file.z = z;
      // Ownership moves to the handle: this flag makes FS_FCloseFile close the archive along with
      // the member.
      fh->handleFiles.unique = brtrue;
      continue;
    }
    if (z) unzClose(z);
    Com_Printf("WARNING: FS_Shutdown: %s could not be reopened from %s; closed\n", fh->name, pack->pakFilename);
    // Clearing the slot frees it. A holder that still reads through the old number gets 0 bytes
    // from FS_Read while the slot stays empty.
    memset(fh, 0, sizeof(*fh));
  }
}

void FS_Shutdown(brboolean closemfp) {
  // Must run before the list is cleared, because FS_FCloseFile goes through FS_CheckInit. Handles
  // without a fileSize stay open across the shutdown, including pack reads, which are detached
  // below.
  for (int i = 1; i < MAX_FILE_HANDLES; i++)
    if (fsh[i].fileSize) FS_FCloseFile(i);

  searchpath_t *next;
  for (searchpath_t *p = fs_searchpaths; p; p = next) {
    next = p->next;
    if (p->pack) {
      // Needs the pack's handle and file name to find and reopen its readers, so it has to come
      // before FS_FreePack.
      DetachSharedHandles(p->pack);
      FS_FreePack(p->pack);
    }
    if (p->dir) Z_Free(p->dir);
    Z_Free(p);
  }
  fs_searchpaths = nullptr;
  for (const auto &c : fsCommands) Cmd_RemoveCommand(c.name);
}

void FS_Restart(int checksumFeed) {
  FS_Shutdown(brfalse);
  fs_checksumFeed = checksumFeed;
  FS_Startup(BASEGAME);

  if (FS_ReadFile("default.cfg", nullptr) <= 0) {
    if (!lastValidBase[0])
      Com_Error(ERR_FATAL, "Couldn't load default.cfg - I am missing essential files – verify your installation?");
    // Drops the server's pack lists so that the fallback start is not held to them.
    FS_PureServerSetLoadedPaks("", "");
    Cvar_Set2("fs_basepath", lastValidBase, brtrue);
    Cvar_Set2("fs_game", lastValidGame, brtrue);
    // Emptied before the recursive call: if default.cfg is missing there too, that call takes the
    // fatal branch above. If it succeeds, it records the pair again, and the drop error is raised
    // with a working search path in place.
    lastValidBase[0] = 0;
    lastValidGame[0] = 0;
    Cvar_Set2("fs_restrict", "0", brtrue);
    FS_Restart(checksumFeed);
    Com_Error(ERR_DROP, "Invalid game folder");
  }

  // Compares with the previous game, so it must precede the update of lastValidGame at the end.
  // After a fallback that value is empty, so returning to a named game folder runs the
  // configuration again while returning to the base game does not.
  if (Br_stricmp(fs_game->string, lastValidGame) && !Com_SafeMode()) {
    const char *profile = Cvar_VariableString("cl_profile");
    if (profile[0]) {
      char name[MAX_CVAR_VALUE_STRING];
      Br_strncpyz(name, profile, sizeof(name));
      // The check has to come before Com_WriteProfile writes the same file. On failure com_crashed
      // is queued ahead of the exec, so it is already set when autogen.cfg runs.
      if (!Com_CheckProfile(va("profiles/%s/profile.pid", name))) {
        Com_Printf(Trans_Gettext("^3WARNING: profile.pid found for profile '%s' – system settings will revert to defaults\n"),
                   name);
        Cbuf_AddText("set com_crashed 1\n");
      }
      if (!Com_WriteProfile(va("profiles/%s/profile.pid", name)))
        Com_Printf(Trans_Gettext("^3WARNING: couldn't write profiles/%s/profile.pid\n"), name);
      Cbuf_AddText(va("exec profiles/%s/%s\n", name, "autogen.cfg"));
    } else {
      Cbuf_AddText(va("exec %s\n", "autogen.cfg"));
    }
  }
  Br_strncpyz(lastValidBase, fs_basepath->string, sizeof(lastValidBase));
  Br_strncpyz(lastValidGame, fs_game->string, sizeof(lastValidGame));
}

// Returns whether a restart took place. FS_Restart stores the new feed and FS_Startup clears the
// modified flag, so repeating the call with the same feed does nothing.
brboolean FS_ConditionalRestart(int checksumFeed) {
  if (fs_game->modified || checksumFeed != fs_checksumFeed) {
    FS_Restart(checksumFeed);
    return brtrue;
  }
  return brfalse;
}

// ---- commands

void FS_Path_f(void) {
  Com_DPrintf("%s", Trans_Gettext("Current search path:\n"));
  // Printed front to back, which is the order in which lookups try the entries.
  for (searchpath_t *s = fs_searchpaths; s; s = s->next) {
    if (s->pack) {
      Com_DPrintf(Trans_Gettext("%s (%i files)\n"), s->pack->pakFilename, s->pack->numfiles);
      if (fs_numServerPaks)
        Com_DPrintf("%s", FS_PakIsPure(s->pack) ? Trans_Gettext("    on the pure list\n")
                                                : Trans_Gettext("    not on the pure list\n"));
    } else {
      Com_DPrintf("%s%c%s\n", s->dir->path, '/', s->dir->gamedir);
    }
  }
  Com_DPrintf("\n");
  for (int i = 1; i < MAX_FILE_HANDLES; i++)
    if (fsh[i].handleFiles.file.o) Com_DPrintf("handle %i: %s\n", i, fsh[i].name);
}

void FS_TouchFile_f(void) {
  if (Cmd_Argc() != 2) {
    Com_Printf("%s", Trans_Gettext("Usage: touchFile <file>\n"));
    return;
  }
  fileHandle_t f;
  // The open itself is the purpose: finding the file in a pack runs MarkReferenced on that pack. A
  // file that is not found leaves f at 0, and there is nothing to close.
  FS_FOpenFileRead(Cmd_Argv(1), &f, brfalse);
  if (f) FS_FCloseFile(f);
}
