// sys_dll.cpp: loading native game-module libraries ("<module>.mp.i386.so")
// through SDL's object loader: the search over fs_libpath and fs_basepath,
// the entry-point checks and the messages that tell a developer which file
// was tried. Owns no state. Never loads from a game folder that could lead
// out of its root: such a folder name is refused before any path is built.
#include "brcommon.h"

#include <SDL/SDL.h>

// ---- limits

#define DLL_NAME_SIZE 64  // file name of a module library, terminator included

// ---- helpers

typedef void (*dllEntry_t)(sysSystemCall_t systemcalls);

// A game folder is one plain directory name; anything else (a separator, a
// drive colon, a parent reference, a control byte) could point the loader at
// a library outside the installation.
static brboolean Sys_SafeGameFolder(const char *game) {
  if (!*game || game[0] == '.') return brfalse;
  if (strstr(game, "..")) return brfalse;
  for (const unsigned char *p = (const unsigned char *)game; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':' || *p < 0x20 || *p == 0x7F) return brfalse;
  return brtrue;
}

// ---- public

const char *Sys_GetDLLName(const char *name) { return va("%s.mp.i386.so", name); }

void *Sys_TryLibraryLoad(const char *base, const char *gamedir, const char *fname, char *fqpath) {
  *fqpath = 0;
  const char *fn = FS_BuildOSPath(base, gamedir, fname);
  Com_DPrintf("Sys_LoadDll(%s)... \n", fn);
  void *libHandle = SDL_LoadObject(fn);
  if (!libHandle) {
    Com_DPrintf("Sys_LoadDll(%s) failed:\n\"%s\"\n", fn, SDL_GetError());
    return nullptr;
  }
  Com_DPrintf("Sys_LoadDll(%s): succeeded ...\n", fn);
  Br_strncpyz(fqpath, fn, MAX_DLL_FQPATH);
  return libHandle;
}

void *Sys_LoadDll(const char *name, char *fqpath, sysVmMain_t *entryPoint, sysSystemCall_t systemcalls) {
  char fname[DLL_NAME_SIZE];
  Br_strncpyz(fname, Sys_GetDLLName(name), sizeof(fname));
  *entryPoint = nullptr;

  const char *basepath = Cvar_VariableString("fs_basepath");
  const char *gamedir = Cvar_VariableString("fs_game");
  const char *libpath = Cvar_VariableString("fs_libpath");
  if (!*gamedir) gamedir = FS_GetCurrentGameDir();
  if (!Sys_SafeGameFolder(gamedir)) {
    Com_Printf("Sys_LoadDll(%s): refusing the game folder \"%s\"\n", name, gamedir);
    *fqpath = 0;
    return nullptr;
  }

  void *libHandle = nullptr;
  if (*libpath) libHandle = Sys_TryLibraryLoad(libpath, gamedir, fname, fqpath);
  if (!libHandle) libHandle = Sys_TryLibraryLoad(basepath, gamedir, fname, fqpath);
  if (!libHandle) {
    Com_DPrintf("Sys_LoadDll(%s) could not find it\n", fname);
    return nullptr;
  }

  dllEntry_t dllEntry = (dllEntry_t)SDL_LoadFunction(libHandle, "dllEntry");
  const char *dllEntryError = dllEntry ? "" : va("%s", SDL_GetError());
  sysVmMain_t vmMain = (sysVmMain_t)SDL_LoadFunction(libHandle, "vmMain");
  *entryPoint = vmMain;
  if (!dllEntry || !vmMain) {
    const char *missing = !dllEntry ? "dllEntry" : "vmMain";
    Com_Printf("Sys_LoadDll(%s) failed to find %s:\n\"%s\"\n", name, missing,
               !dllEntry ? dllEntryError : SDL_GetError());
    // The entry point would point into the library that is about to go.
    *entryPoint = nullptr;
    SDL_UnloadObject(libHandle);
    *fqpath = 0;
    return nullptr;
  }

  Com_Printf("Sys_LoadDll(%s) found vmMain function at %p\n", name, (void *)vmMain);
  dllEntry(systemcalls);
  Com_DPrintf("Sys_LoadDll(%s) succeeded!\n", name);
  Br_strncpyz(fqpath, fname, MAX_DLL_FQPATH);
  return libHandle;
}

void Sys_UnloadDll(void *dllHandle) {
  if (!dllHandle) {
    Com_Printf("Sys_UnloadDll(NULL)\n");
    return;
  }
  SDL_UnloadObject(dllHandle);
}
