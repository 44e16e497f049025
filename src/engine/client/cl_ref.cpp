// cl_ref.cpp: the engine's side of the renderer library: finding and
// loading it by the names of cl_renderer, the table of engine services it
// is handed, starting it with the client's console materials and font, and
// the start of the hunk users (renderer, sound, ui) after every hunk clear,
// the restarts ("vid_restart", "snd_restart", "ui_restart") and the lists of
// used files ("cache_*").
//
// Owns re and the library handle. A bound library is recognised by
// re.Shutdown being set. A library that cannot be loaded (also under the
// fallback name), lacks GetRefAPI or returns no table is fatal; one that
// refuses to start is unloaded and the next name is tried. Also owns the
// gathered cache lists. Main thread only.
#include "client.h"

#include "snd_public.h"

#include <SDL.h>
#include <SDL_loadso.h>
#include <cmath>

// A longer list is cut to this length in CL_StartHunkUsers, so a name across the cut is tried in
// its shortened form.
#define CL_RENDERER_NAMES_MAX 63  // of cl_renderer that are used
#define CL_REFPRINT_MAX 4096

// A copy of the library's table. Its pointers lead into the library's code, so they are usable
// only between CL_InitRef and CL_ShutdownRef. purgeCache and UnregisterFont may be null even then
// and are tested before each call.
refexport_t re;
static void *rendererLib;

// ---- services for the renderer

static void CL_RefPrintf(int level, const char *fmt, ...) {
  char msg[CL_REFPRINT_MAX];
  va_list ap;
  va_start(ap, fmt);
  // Text beyond 4095 characters is cut. The finished text is then printed through "%s", so a
  // percent sign in it is not read as a format again.
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  switch (level) {
    case PRINT_ALL: Com_Printf("%s", msg); break;
    case PRINT_WARNING: Com_Printf("^3%s", msg); break;
    case PRINT_DEVELOPER: Com_DPrintf("^1%s", msg); break;
    // Other levels print nothing.
    default: break;
  }
}

static void CL_RefError(int level, const char *fmt, ...) BR_NORETURN;
static void CL_RefError(int level, const char *fmt, ...) {
  char msg[CL_REFPRINT_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  Com_Error(level, "%s", msg);
}

// The tag marks all the renderer's zone memory, so CL_RefTagFree can release it in one call.
static void *CL_RefMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
static void CL_RefTagFree(void) { Z_FreeTags(TAG_RENDERER); }

// Applies com_timescale to the whole clock value, not to the time since the last call: at scale
// 0.5 a reading of 10000 becomes 5000. Values taken under different scales cannot be compared.
int CL_ScaledMilliseconds(void) {
  float scale = com_timescale ? com_timescale->value : 1.0f;
  return (int)(Sys_Milliseconds() * scale);
}

static int CL_RefReadFile(const char *name, void **buf) { return (int)FS_ReadFile(name, buf); }
static int CL_RefFTell(fileHandle_t f) { return (int)FS_FTell(f); }
static int CL_RefFOpenFileRead(const char *name, fileHandle_t *f, brboolean unique) {
  return (int)FS_FOpenFileRead(name, f, unique);
}
// Truncates toward zero: 2.7 gives 2 and -2.7 gives -2.
static long CL_RefFtol(float f) { return (long)f; }

// ---- loading

static void CL_FillImports(refimport_t *ri) {
  // A service without an assignment below reaches the library as null.
  memset(ri, 0, sizeof(*ri));
  ri->Printf = CL_RefPrintf;
  ri->Error = CL_RefError;
  ri->Milliseconds = CL_ScaledMilliseconds;
  ri->RealTime = Com_RealTime;
  // The library's clear stops at the hunk mark; it cannot empty the whole hunk.
  ri->Hunk_Clear = Hunk_ClearToMark;
  ri->Hunk_Alloc = Hunk_Alloc;
  ri->Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
  ri->Hunk_FreeTempMemory = Hunk_FreeTempMemory;
  ri->Z_Malloc = CL_RefMalloc;
  ri->Free = Z_Free;
  ri->Tag_Free = CL_RefTagFree;
  ri->Cvar_Get = Cvar_Get;
  ri->Cvar_Set = Cvar_Set;
  ri->Cvar_CheckRange = Cvar_CheckRange;
  ri->Cmd_AddCommand = Cmd_AddCommand;
  ri->Cmd_RemoveCommand = Cmd_RemoveCommand;
  ri->Cmd_Argc = Cmd_Argc;
  ri->Cmd_Argv = Cmd_Argv;
  ri->Cmd_ExecuteText = Cbuf_ExecuteText;
  ri->Cmd_QuoteString = Cmd_QuoteString;
  ri->Cvar_VariableIntegerValue = Cvar_VariableIntegerValue;
  ri->CM_PointContents = CM_PointContents;
  ri->CM_DrawDebugSurface = CM_DrawDebugSurface;
  ri->FS_FileIsInPAK = FS_FileIsInPAK;
  ri->FS_ReadFile = CL_RefReadFile;
  ri->FS_FreeFile = FS_FreeFile;
  ri->FS_ListFiles = FS_ListFiles;
  ri->FS_FreeFileList = FS_FreeFileList;
  ri->FS_WriteFile = FS_WriteFile;
  ri->FS_FileExists = FS_FileExists;
  ri->FS_Seek = FS_Seek;
  ri->FS_FTell = CL_RefFTell;
  ri->FS_Read = FS_Read;
  ri->FS_FCloseFile = FS_FCloseFile;
  ri->FS_FOpenFileRead = CL_RefFOpenFileRead;
  ri->CIN_UploadCinematic = CIN_UploadCinematic;
  ri->CIN_PlayCinematic = CIN_PlayCinematic;
  ri->CIN_RunCinematic = CIN_RunCinematic;
  ri->ftol = CL_RefFtol;
  ri->Con_GetText = Con_GetText;
  // This service and the next are not offered; a library has to test them before calling.
  ri->HTTP_PostBug = nullptr;
  ri->Sys_GetSystemHandles = nullptr;
  ri->CL_VideoRecording = CL_VideoRecording;
  ri->CL_WriteAVIVideoFrame = CL_WriteAVIVideoFrame;
  ri->Sys_GLimpSafeInit = Sys_GLimpSafeInit;
  ri->Sys_GLimpInit = Sys_GLimpInit;
  ri->IN_Init = IN_Init;
  ri->IN_Shutdown = IN_Shutdown;
  ri->IN_Restart = IN_Restart;
}

// Returns only with re filled, since every failure in here is fatal. The name "GL" becomes
// "libzarnGLi386.so" in the current directory, which is also the fallback. Starting the renderer
// is left to CL_InitRenderer.
void CL_InitRef(const char *name) {
  char cwd[1024];
  Br_strncpyz(cwd, Sys_Cwd(), sizeof(cwd));
  Com_Printf("----- Initializing Renderer ----\n");

  char path[MAX_OSPATH + 64];
  Com_sprintf(path, sizeof(path), "%s/libzarn%si386.so", cwd, name);
  Com_Printf("Loading \"%s\"\xe2\x80\xa6", path);
  rendererLib = SDL_LoadObject(path);
  if (!rendererLib) {
    // The error text is printed before the second attempt, which may replace it.
    Com_Printf("failed:\n\"%s\"\n", SDL_GetError());
    Com_sprintf(path, sizeof(path), "%s/libzarnGLi386.so", cwd);
    Com_Printf("Loading \"%s\"\xe2\x80\xa6", path);
    rendererLib = SDL_LoadObject(path);
    if (!rendererLib) Com_Error(ERR_FATAL, "failed:\n\"%s\"", SDL_GetError());
  }
  Com_Printf("done\n");

  GetRefAPI_t GetRefAPI = (GetRefAPI_t)SDL_LoadFunction(rendererLib, "GetRefAPI");
  if (!GetRefAPI) Com_Error(ERR_FATAL, "Can't load symbol GetRefAPI: '%s'", SDL_GetError());

  static refimport_t ri;  // the library may keep the pointer
  CL_FillImports(&ri);
  Com_Printf("Calling GetRefAPI\xe2\x80\xa6\n");
  refexport_t *ret = GetRefAPI(REF_API_VERSION, &ri);
  Com_Printf("-------------------------------\n");
  if (!ret) Com_Error(ERR_FATAL, "Couldn't initialize refresh");
  re = *ret;
  Cvar_Set("cl_paused", "0");
}

// The library shuts down while its code is still loaded, and the table is cleared before the
// unload so that no pointer into it remains. With re.Shutdown null again, a second call does
// nothing and CL_StartHunkUsers loads a library afresh.
void CL_ShutdownRef(void) {
  if (!re.Shutdown) return;
  re.Shutdown(brtrue);
  memset(&re, 0, sizeof(re));
  if (rendererLib) {
    Sys_UnloadDll(rendererLib);
    rendererLib = nullptr;
  }
}

brboolean CL_InitRenderer(void) {
  // Fills both glconfig records, so it comes before the field width below is computed. On failure
  // nothing has been registered yet.
  if (!re.BeginRegistration(&cls.glconfig, &cls.glconfig2)) return brfalse;
  cls.charSetShader = re.RegisterShader("gfx/2d/bigchars");
  cls.useLegacyConsoleFont = brtrue;
  cls.useLegacyConsoleFace = brtrue;
  const char *font = Cvar_VariableString("cl_consoleFont");
  if (font[0]) {
    fileHandle_t f;
    // The file is opened only to learn whether it exists; RegisterFont gets the name, not the
    // handle. If the open fails, the legacy font chosen above stays in use.
    if (FS_FOpenFileByMode(font, &f, FS_READ) >= 0 && f) {
      re.RegisterFont(font, nullptr, Cvar_VariableIntegerValue("cl_consoleFontSize"), &cls.consoleFont);
      cls.useLegacyConsoleFont = brfalse;
    }
    if (f) FS_FCloseFile(f);
  }
  cls.whiteShader = re.RegisterShader("white");
  cls.consoleShader = re.RegisterShader("console");
  Con_SetFieldWidth(cls.glconfig.vidWidth / SMALLCHAR_WIDTH - 2);
  return brtrue;
}

// Starts only the parts whose flag is clear, so it may be called after any hunk clear. Callers
// that invalidate a part must clear its flag first.
void CL_StartHunkUsers(void) {
  if (!com_cl_running || !com_cl_running->integer) return;

  if (!re.Shutdown) {
    char names[CL_RENDERER_NAMES_MAX + 1];
    Br_strncpyz(names, cl_renderer->string, sizeof(names));
    // Walks the comma-separated names in place: "A,B" becomes "A" and, if that refuses to start,
    // "B". An empty name ends the walk, so in "A,,B" the last one is never tried.
    for (char *name = names; name && *name;) {
      char *comma = strchr(name, ',');
      if (comma) *comma = 0;
      CL_InitRef(name);
      if (CL_InitRenderer()) {
        cls.rendererStarted = brtrue;
        break;
      }
      // Unloading also clears re and the handle, which the next CL_InitRef would otherwise
      // overwrite.
      CL_ShutdownRef();
      name = comma ? comma + 1 : nullptr;
    }
  } else if (!cls.rendererStarted) {
    // The library is still bound but its registrations are gone, so it is started again without
    // reloading. On failure it stays bound and the next call tries again.
    if (CL_InitRenderer()) cls.rendererStarted = brtrue;
  }

  if (!cls.soundStarted) {
    // The flag is set before the start call, here and for the two parts below, so a nested call
    // would not start the same part twice.
    cls.soundStarted = brtrue;
    S_Init();
  }
  if (!cls.soundRegistered) {
    cls.soundRegistered = brtrue;
    S_BeginRegistration();
  }
  if (!cls.uiStarted) {
    cls.uiStarted = brtrue;
    CL_InitUI();
  }
}

void CL_DoPurgeCache(void) {
  if (!cls.doCachePurge) return;
  // Cleared before the test, so a request made while no renderer runs is dropped, not kept for
  // later.
  cls.doCachePurge = brfalse;
  if (com_cl_running && com_cl_running->integer && cls.rendererStarted && re.purgeCache) re.purgeCache();
}

// Only notes the request; CL_DoPurgeCache carries it out. Several requests before that call cause
// one purge.
void CL_PurgeCache(void) { cls.doCachePurge = brtrue; }

void CL_SendPureChecksums(void) {
  // The name of the command the server's table accepts for pure checksums.
  char cmd[MAX_STRING_CHARS];
  // cl.serverId was read from the system info in CL_SystemInfoChanged, so the checksums name the
  // gamestate they answer.
  Com_sprintf(cmd, sizeof(cmd), "%s %d %s", "cp", cl.serverId, FS_ReferencedPakPureChecksums());
  CL_AddReliableCommand(cmd);
}

// ---- restarts

static void CL_Vid_Restart_f(void) {
  if (CL_VideoRecording()) {
    Cvar_Set("cl_avidemo", "0");
    CL_CloseAVI();
  }
  com_expectedhunkusage = -1;

  S_StopAllSounds();
  CL_ShutdownUI();
  CL_ShutdownCGame();
  if (re.Shutdown) {
    if (re.UnregisterFont) re.UnregisterFont(nullptr);
    CL_ShutdownRef();
  }

  // The server forgets which packs it saw; the checksums follow the new start.
  // Without a connection there is nobody to tell, and the ring must not fill.
  if (cls.state >= CA_CONNECTED) CL_AddReliableCommand("vdr");

  // The checksums sent at the end are built from pack references, so those of the old ui and cgame
  // must go before the new ones load.
  FS_ClearPakReferences(PAKREF_UI | PAKREF_CGAME);
  FS_ConditionalRestart(clc.checksumFeed);

  S_BeginRegistration();
  // These flags make CL_StartHunkUsers start the parts again. soundStarted is left alone, so
  // S_Init does not run there; CL_Snd_Restart_f calls it itself.
  cls.rendererStarted = brfalse;
  cls.uiStarted = brfalse;
  cls.cgameStarted = brfalse;
  cls.soundRegistered = brfalse;
  Cvar_Set("cl_paused", "0");

  if (CL_LocalServerRunning()) {
    // A local server shares this hunk, so what lies below the mark has to survive.
    Hunk_ClearToMark();
  } else {
    Hunk_Clear();
    CM_ClearMap();  // its data was on the hunk; the cgame loads it again
  }
  CL_StartHunkUsers();

  if (cl_newProfile && cl_newProfile->integer) {
    CL_GenerateRSAKey();
    Cvar_Set("cl_newProfile", "0");
  }

  // CA_CINEMATIC ranks above CA_CONNECTED and so needs its own test; loading, primed and active
  // pass. The cgame starts before the checksums are sent, because loading it adds pack references.
  if (cls.state != CA_CINEMATIC && cls.state > CA_CONNECTED) {
    cls.cgameStarted = brtrue;
    CL_InitCGame();
    CL_SendPureChecksums();
  }
}

static void CL_Snd_Restart_f(void) {
  S_Shutdown();
  S_Init();
  CL_Vid_Restart_f();
}

// The hunk, the renderer and the cgame are left as they are.
static void CL_UI_Restart_f(void) {
  CL_ShutdownUI();
  cls.uiStarted = brtrue;
  CL_InitUI();
}

// ---- lists of used files

#define CACHE_GROUPS 3
// With three groups of 72-byte items the table takes 864 KiB of static memory.
#define CACHE_ITEMS_MAX 4096
#define CACHE_NAME_MAX 64
#define CACHE_HIT_FLOOR 9999  // a name first seen after this many maps counts them all

typedef struct {
  // Empty marks a free item. Items fill from the front without gaps, so both the search and the
  // writer stop at the first empty one.
  char name[CACHE_NAME_MAX];
  // Counts maps, not uses.
  int hits;
  int lastSetIndex;
} cacheItem_t;

static const char *const cacheGroups[CACHE_GROUPS] = {"sound", "model", "image"};
static cacheItem_t cacheItems[CACHE_GROUPS][CACHE_ITEMS_MAX];
static int cacheIndex;

static void CL_Cache_StartGather_f(void) {
  cacheIndex = 0;
  memset(cacheItems, 0, sizeof(cacheItems));
  Cvar_Set("cl_cacheGathering", "1");
}

static void CL_Cache_UsedFile_f(void) {
  if (Cmd_Argc() < 3) Com_Error(ERR_DROP, "usedfile without enough parameters");

  char groupStr[CACHE_NAME_MAX];
  Br_strncpyz(groupStr, Cmd_Argv(1), sizeof(groupStr));
  int group;
  for (group = 0; group < CACHE_GROUPS; group++)
    if (!strcmp(groupStr, cacheGroups[group])) break;
  if (group == CACHE_GROUPS) Com_Error(ERR_DROP, "usedfile without a valid cache group");

  char itemStr[CACHE_NAME_MAX];
  Br_strncpyz(itemStr, Cmd_Argv(2), sizeof(itemStr));
  // A name with spaces arrives as several arguments and is joined again with single spaces. Names
  // alike in their first 63 characters share one item.
  for (int i = 3; i < Cmd_Argc(); i++) {
    Br_strcat(itemStr, sizeof(itemStr), " ");
    Br_strcat(itemStr, sizeof(itemStr), Cmd_Argv(i));
  }
  Br_strlwr(itemStr);

  cacheItem_t *items = cacheItems[group];
  for (int i = 0; i < CACHE_ITEMS_MAX; i++) {
    cacheItem_t *item = &items[i];
    if (!item->name[0]) {
      Br_strncpyz(item->name, itemStr, sizeof(item->name));
      // At index 10000 a new name starts with 10000 hits and passes the threshold of 7500; at
      // index 9999 it starts with 1.
      item->hits = cacheIndex > CACHE_HIT_FLOOR ? cacheIndex : 1;
      item->lastSetIndex = cacheIndex;
      return;
    }
    if (!strcmp(item->name, itemStr)) {
      // Three uses at index 2 add one hit; the next use at index 3 adds another. Only the last
      // index is remembered, so going back to an earlier one counts again.
      if (item->lastSetIndex != cacheIndex) {
        item->hits++;
        item->lastSetIndex = cacheIndex;
      }
      return;
    }
  }
  // Every item taken by other names: this one is not recorded.
}

static void CL_Cache_SetIndex_f(void) {
  if (Cmd_Argc() < 2) Com_Error(ERR_DROP, "setindex needs an index");
  // Text that is not a number gives 0.
  cacheIndex = atoi(Cmd_Argv(1));
}

static void CL_Cache_MapChange_f(void) { cacheIndex++; }

// Ten maps give a threshold of 7, three give 2, and a single map gives 0, which every item meets.
// The items stay in memory until the next cache_startgather.
static void CL_Cache_EndGather_f(void) {
  // Used in at least three quarters of the maps gathered.
  int threshold = (int)floor(cacheIndex * 0.75);
  for (int group = 0; group < CACHE_GROUPS; group++) {
    char filename[MAX_BRPATH];
    Com_sprintf(filename, sizeof(filename), "%s.cache", cacheGroups[group]);
    fileHandle_t f = FS_FOpenFileWrite(filename);
    // A list that cannot be opened is skipped and the other groups are still written.
    if (!f) continue;
    for (int i = 0; i < CACHE_ITEMS_MAX; i++) {
      const cacheItem_t *item = &cacheItems[group][i];
      if (!item->name[0]) break;
      // Names without a folder are left out however often they were used.
      if (item->hits >= threshold && strchr(item->name, '/')) {
        FS_Write(item->name, (int)strlen(item->name), f);
        FS_Write("\n", 1, f);
      }
    }
    FS_FCloseFile(f);
  }
  Cvar_Set("cl_cacheGathering", "0");
}

typedef struct {
  const char *name;
  xcommand_t function;
} refCommand_t;

static const refCommand_t refCommands[] = {
    {"vid_restart", CL_Vid_Restart_f},
    {"snd_restart", CL_Snd_Restart_f},
    {"ui_restart", CL_UI_Restart_f},
    {"cache_startgather", CL_Cache_StartGather_f},
    {"cache_usedfile", CL_Cache_UsedFile_f},
    {"cache_setindex", CL_Cache_SetIndex_f},
    {"cache_mapchange", CL_Cache_MapChange_f},
    {"cache_endgather", CL_Cache_EndGather_f},
};

void CL_InitRefCommands(void) {
  Cvar_Get("cl_cacheGathering", "0", 0);
  for (const refCommand_t &c : refCommands) Cmd_AddCommand(c.name, c.function);
}
