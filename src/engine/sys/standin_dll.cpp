// standin_dll.cpp: STAND-IN for the platform's native-library loading until
// the system services provide it: finds "<name>.mp.i386.so" under the lib
// and base paths and binds its two entry points. Owns no state. Never loads
// from a path that a game-folder setting could steer out of its root.
#include "brcommon.h"

#include <SDL/SDL.h>

#define MAX_DLL_NAME 64

typedef intptr_t (*dllSyscall_t)(intptr_t, ...);
typedef void (*dllEntry_t)(dllSyscall_t);

// A game folder name that could climb out of its root or name another one.
static brboolean SafeGameFolder(const char *game) {
  return strstr(game, "..") || strchr(game, '/') || strchr(game, '\\') || strchr(game, ':') ? brfalse : brtrue;
}

static void *TryLibraryLoad(const char *base, const char *game, const char *fname, char *fqpath) {
  const char *path = FS_BuildOSPath(base, game, fname);
  fqpath[0] = 0;
  Com_DPrintf("Sys_LoadDll(%s)... \n", path);
  void *lib = SDL_LoadObject(path);
  if (!lib) {
    Com_DPrintf("Sys_LoadDll(%s) failed:\n\"%s\"\n", path, SDL_GetError());
    return nullptr;
  }
  Com_DPrintf("Sys_LoadDll(%s): succeeded ...\n", path);
  Br_strncpyz(fqpath, path, MAX_DLL_NAME);
  return lib;
}

void *Sys_LoadDll(const char *name, char *fqpath,
                  intptr_t (**entryPoint)(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                                          int, int),
                  intptr_t (*systemcalls)(intptr_t, ...)) {
  char fname[MAX_DLL_NAME];
  Com_sprintf(fname, sizeof(fname), "%s.mp.i386.so", name);
  const char *basepath = Cvar_VariableString("fs_basepath");
  const char *libpath = Cvar_VariableString("fs_libpath");
  const char *game = Cvar_VariableString("fs_game");
  if (!game[0]) game = FS_GetCurrentGameDir();
  if (!SafeGameFolder(game)) {
    Com_Printf("Sys_LoadDll(%s): refusing game folder \"%s\"\n", name, game);
    return nullptr;
  }
  void *lib = nullptr;
  if (libpath[0]) lib = TryLibraryLoad(libpath, game, fname, fqpath);
  if (!lib) lib = TryLibraryLoad(basepath, game, fname, fqpath);
  if (!lib) {
    Com_DPrintf("Sys_LoadDll(%s) could not find it\n", fname);
    return nullptr;
  }
  dllEntry_t dllEntry = (dllEntry_t)SDL_LoadFunction(lib, "dllEntry");
  *entryPoint = (intptr_t (*)(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                              int))SDL_LoadFunction(lib, "vmMain");
  if (!dllEntry || !*entryPoint) {
    Com_Printf("Sys_LoadDll(%s) failed to find %s function:\n\"%s\" !\n", name, !dllEntry ? "dllEntry" : "vmMain",
               SDL_GetError());
    SDL_UnloadObject(lib);
    *entryPoint = nullptr;
    return nullptr;
  }
  Com_Printf("Sys_LoadDll(%s) found vmMain function at %p\n", name, (void *)*entryPoint);
  dllEntry(systemcalls);
  Com_DPrintf("Sys_LoadDll(%s) succeeded!\n", name);
  Br_strncpyz(fqpath, fname, MAX_DLL_NAME);
  return lib;
}

void Sys_UnloadDll(void *dllHandle) {
  if (!dllHandle) {
    Com_Printf("Sys_UnloadDll(NULL)\n");
    return;
  }
  SDL_UnloadObject(dllHandle);
}
