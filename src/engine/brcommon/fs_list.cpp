// fs_list.cpp: listing what the search path holds under a directory, the
// list of installed mods with their descriptions, filename completion, and
// the "dir" and "fdir" commands. Owns no state: every list is a zone
// allocation handed to the caller. Listings never name a folder outside the
// roots, and stop at MAX_FOUND_FILES names.
#include "fs_local.h"

#define MAX_FOUND_FILES 4096     // a listing holds one less
#define MAX_MOD_DESCRIPTION 48   // bytes of a mod's description file used
#define MAX_COMPLETION_NAME 1024 // one name handed to completion

// ---- collecting names

static int AddFileToList(const char *name, char **list, int nfiles) {
  // A full list drops further names without a word and hands back the same count, so callers can
  // add without checking.
  if (nfiles == MAX_FOUND_FILES - 1) return nfiles;
  // Duplicates are found without regard to case and the first one added stays, so a file in
  // several roots shows once, in the spelling of the earliest search path entry.
  for (int i = 0; i < nfiles; i++)
    if (!Br_stricmp(name, list[i])) return nfiles;
  list[nfiles] = CopyString(name);
  return nfiles + 1;
}

// The position of the last separator of a name, and its number of separators.
static int ReturnPath(const char *zname, int *depth) {
  // A name without separators gives 0 and depth 0; "maps/dm/a.bsp" gives 7 and depth 2.
  int len = 0, newdep = 0;
  for (int at = 0; zname[at]; at++) {
    if (zname[at] == '/' || zname[at] == '\\') {
      len = at;
      newdep++;
    }
  }
  *depth = newdep;
  return len;
}

// Moves the collected pointers into a zone array with one extra slot for the NULL that
// FS_FreeFileList stops at. The strings change owner and are not copied again.
static char **FinishList(char **list, int nfiles, int *numfiles) {
  *numfiles = nfiles;
  if (!nfiles) return nullptr;
  char **out = (char **)Z_Malloc((nfiles + 1) * (int)sizeof(char *));
  for (int i = 0; i < nfiles; i++) out[i] = list[i];
  out[nfiles] = nullptr;
  return out;
}

// Walks the search path in order and merges pack members with the files of real folders, so the
// result is unsorted. With a filter, pack members are matched by their whole name, and path and
// extension play no part for them. The caller releases the list with FS_FreeFileList.
char **FS_ListFilteredFiles(const char *path, const char *extension, const char *filter, int *numfiles) {
  FS_CheckInit();
  *numfiles = 0;
  if (!path) return nullptr;
  if (!extension) extension = "";
  // A listed directory becomes an OS path below each root.
  if (strstr(path, "..") || strstr(path, "::")) return nullptr;

  int pathLength = (int)strlen(path);
  // One trailing separator is dropped from the length, so "maps/" and "maps" both compare 4
  // characters. The depth below still counts it.
  if (pathLength && (path[pathLength - 1] == '\\' || path[pathLength - 1] == '/')) pathLength--;
  int extensionLength = (int)strlen(extension);
  int pathDepth;
  ReturnPath(path, &pathDepth);

  char *list[MAX_FOUND_FILES];
  int nfiles = 0;
  for (searchpath_t *search = fs_searchpaths; search; search = search->next) {
    if (search->pack) {
      // While a server's pure list is set, packs that fail its rule add no names, and the folder
      // branch below is skipped altogether.
      if (fs_numServerPaks && !FS_PakIsPure(search->pack)) continue;
      pack_t *pak = search->pack;
      for (int i = 0; i < pak->numfiles; i++) {
        const char *name = pak->buildBuffer[i].name;
        if (filter) {
          if (Com_FilterPath(filter, name, brfalse)) nfiles = AddFileToList(name, list, nfiles);
          continue;
        }
        int depth;
        int zpathLen = ReturnPath(name, &depth);
        // A member may lie at most two separators deeper than the path: for "maps",
        // "maps/dm/a.bsp" (2 - 0) passes and "maps/a/b/c.bsp" (3 - 0) does not. The length test
        // comes first, so a member whose folder part is shorter than the path is rejected.
        if (depth - pathDepth > 2 || pathLength > zpathLen || Br_stricmpn(name, path, pathLength)) continue;
        int length = (int)strlen(name);
        // The length test keeps the suffix pointer from starting before the name. An empty
        // extension accepts every name.
        if (length < extensionLength || Br_stricmp(name + length - extensionLength, extension)) continue;
        // Names are returned relative to the path, so the separator after it goes too; an empty
        // path has none to skip.
        int skip = pathLength ? pathLength + 1 : 0;
        nfiles = AddFileToList(name + skip, list, nfiles);
      }
    } else if (search->dir) {
      if (fs_numServerPaks) continue;
      // With fs_restrict set, real folders are listed only for paths that begin with "profiles" or
      // "demos".
      if (fs_restrict->integer && Br_stricmpn(path, "profiles", 8) && Br_stricmpn(path, "demos", 5)) continue;
      char *netpath = FS_BuildOSPath(search->dir->path, search->dir->gamedir, path);
      int numSysFiles;
      char **sysFiles = Sys_ListFiles(netpath, extension, filter, &numSysFiles, brfalse);
      for (int i = 0; i < numSysFiles; i++) nfiles = AddFileToList(sysFiles[i], list, nfiles);
      Sys_FreeFileList(sysFiles);
    }
  }
  return FinishList(list, nfiles, numfiles);
}

char **FS_ListFiles(const char *path, const char *extension, int *numfiles) {
  return FS_ListFilteredFiles(path, extension, nullptr, numfiles);
}

void FS_FreeFileList(char **list) {
  if (!list) return;
  // The names go first, since the array is needed to find them.
  for (int i = 0; list[i]; i++) Z_Free(list[i]);
  Z_Free(list);
}

// Sorts the pointers in place. An empty listing may pass NULL, as the array is not touched for a
// count of 0.
void FS_SortFileList(char **filelist, int numfiles) {
  for (int i = 1; i < numfiles; i++) {
    char *name = filelist[i];
    int j = i;
    // Insertion keeps equal names in their order.
    while (j > 0 && FS_PathCmp(filelist[j - 1], name) > 0) {
      filelist[j] = filelist[j - 1];
      j--;
    }
    filelist[j] = name;
  }
}

// ---- lists for modules

int FS_GetModList(char *listbuf, int bufsize) {
  *listbuf = 0;
  int nMods = 0, nTotal = 0, nHome = 0, nBase = 0;
  char **pFiles0 = Sys_ListFiles(fs_homepath->string, nullptr, nullptr, &nHome, brtrue);
  char **pFiles1 = Sys_ListFiles(fs_basepath->string, nullptr, nullptr, &nBase, brtrue);
  // Holds borrowed pointers into both system lists, which is why those are freed only after the
  // loop.
  char *names[2 * MAX_FOUND_FILES];
  int n = 0;
  for (int i = 0; i < nHome; i++) names[n++] = pFiles0[i];
  for (int i = 0; i < nBase; i++) names[n++] = pFiles1[i];

  for (int i = 0; i < n; i++) {
    const char *name = names[i];
    brboolean seen = brfalse;
    // Home folders come first, so a mod present in both roots is handled at its home entry and
    // skipped at the later one.
    for (int j = 0; j < i && !seen; j++)
      if (!Br_stricmp(names[j], name)) seen = brtrue;
    if (seen || !Br_stricmp(name, BASEGAME) || name[0] == '.') continue;

    int nPaks = 0;
    // Only the count matters: a folder is a mod when it holds at least one .pk3. The home path is
    // tried only if the base path has none.
    char **pPaks = Sys_ListFiles(va("%s/%s/", fs_basepath->string, name), ".pk3", nullptr, &nPaks, brfalse);
    Sys_FreeFileList(pPaks);
    if (!nPaks) {
      pPaks = Sys_ListFiles(va("%s/%s/", fs_homepath->string, name), ".pk3", nullptr, &nPaks, brfalse);
      Sys_FreeFileList(pPaks);
    }
    if (!nPaks) continue;

    char descPath[MAX_OSPATH], descr[MAX_MOD_DESCRIPTION + 1];
    descr[0] = 0;
    Com_sprintf(descPath, sizeof(descPath), "%s/description.txt", name);
    fileHandle_t descHandle;
    int nDescLen = FS_SV_FOpenFileRead(descPath, &descHandle);
    if (nDescLen > 0 && descHandle) {
      FILE *file = FS_FileForHandle(descHandle);
      size_t got = fread(descr, 1, MAX_MOD_DESCRIPTION, file);
      descr[got] = 0;
    }
    if (descHandle) FS_FCloseFile(descHandle);
    // A missing or empty description falls back to the folder name, so each entry has text to
    // show.
    if (!descr[0]) Br_strncpyz(descr, name, sizeof(descr));

    int nLen = (int)strlen(name) + 1, nDescLen2 = (int)strlen(descr) + 1;
    // Name and description go in as a pair or not at all, each with its terminator. "mymod" and
    // "My Mod" take 6 + 7 bytes, and with the 2 spare an empty buffer must have at least 16.
    if (nTotal + nLen + nDescLen2 + 2 >= bufsize) break;
    memcpy(listbuf, name, (size_t)nLen);
    listbuf += nLen;
    memcpy(listbuf, descr, (size_t)nDescLen2);
    listbuf += nDescLen2;
    nTotal += nLen + nDescLen2;
    nMods++;
  }
  Sys_FreeFileList(pFiles0);
  Sys_FreeFileList(pFiles1);
  return nMods;
}

// Packs the names back to back, each ending in 0, and returns how many fitted, which can be fewer
// than were found. The path "$modlist" selects the mod list instead.
int FS_GetFileList(const char *path, const char *extension, char *listbuf, int bufsize) {
  *listbuf = 0;
  if (!Br_stricmp(path, "$modlist")) return FS_GetModList(listbuf, bufsize);
  int nFiles = 0, nTotal = 0, copied = 0;
  char **pFiles = FS_ListFiles(path, extension, &nFiles);
  for (int i = 0; i < nFiles; i++) {
    int nLen = (int)strlen(pFiles[i]) + 1;
    if (nTotal + nLen + 1 >= bufsize) break;
    memcpy(listbuf, pFiles[i], (size_t)nLen);
    listbuf += nLen;
    nTotal += nLen;
    copied++;
  }
  FS_FreeFileList(pFiles);
  return copied;
}

void FS_FilenameCompletion(const char *dir, const char *ext, brboolean stripExt, void (*callback)(const char *s)) {
  int nfiles;
  char **filenames = FS_ListFilteredFiles(dir, ext, nullptr, &nfiles);
  FS_SortFileList(filenames, nfiles);
  for (int i = 0; i < nfiles; i++) {
    char filename[MAX_COMPLETION_NAME];
    FS_ConvertPath(filenames[i]);
    // The extension is cut from a copy, and the callback gets this local buffer, which is reused
    // for the next name.
    Br_strncpyz(filename, filenames[i], sizeof(filename));
    if (stripExt) {
      char *dot = strrchr(filename, '.'), *slash = strrchr(filename, '/');
      // Only a dot after the last slash starts an extension: "dm/a.bsp" becomes "dm/a", while
      // "v1.2/readme" stays whole.
      if (dot && (!slash || dot > slash)) *dot = 0;
    }
    callback(filename);
  }
  FS_FreeFileList(filenames);
}

// ---- commands

void FS_Dir_f(void) {
  if (Cmd_Argc() < 2 || Cmd_Argc() > 3) {
    Com_Printf("%s", Trans_Gettext("usage: dir <directory> [extension]\n"));
    return;
  }
  const char *path = Cmd_Argv(1);
  const char *extension = Cmd_Argc() == 3 ? Cmd_Argv(2) : "";
  Com_Printf(Trans_Gettext("Directory of %s %s\n"), path, extension);
  Com_Printf("---------------\n");
  int ndirs;
  char **dirnames = FS_ListFiles(path, extension, &ndirs);
  for (int i = 0; i < ndirs; i++) Com_Printf("%s\n", dirnames[i]);
  FS_FreeFileList(dirnames);
}

void FS_NewDir_f(void) {
  if (Cmd_Argc() < 2) {
    Com_Printf("%s", Trans_Gettext("usage: fdir <filter>\n"));
    Com_Printf("%s", Trans_Gettext("example: fdir *br3dm*.bsp\n"));
    return;
  }
  const char *filter = Cmd_Argv(1);
  Com_Printf("---------------\n");
  int ndirs;
  // The empty path leaves the choice to the filter. It also means that fs_restrict, when set,
  // limits this command to packs.
  char **dirnames = FS_ListFilteredFiles("", "", filter, &ndirs);
  FS_SortFileList(dirnames, ndirs);
  for (int i = 0; i < ndirs; i++) {
    FS_ConvertPath(dirnames[i]);
    Com_Printf("%s\n", dirnames[i]);
  }
  Com_Printf(Trans_Gettext("%d files listed\n"), ndirs);
  FS_FreeFileList(dirnames);
}
