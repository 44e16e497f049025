// cl_ref.cpp: the engine's side of the renderer library: finding and
// loading it by the names of cl_renderer, the table of engine services it
// is handed, starting it with the client's console materials and font, and
// the start of the hunk users (renderer, sound, ui) after every hunk clear.
//
// Owns re and the library handle. A bound library is recognised by
// re.Shutdown being set. A library that cannot be loaded (also under the
// fallback name), lacks GetRefAPI or returns no table is fatal; one that
// refuses to start is unloaded and the next name is tried. Main thread only.
#include "client.h"

#include "snd_public.h"

#include <SDL.h>
#include <SDL_loadso.h>
#include <cmath>

#define CL_RENDERER_NAMES_MAX 63  // of cl_renderer that are used
#define CL_REFPRINT_MAX 4096

refexport_t re;
static void *rendererLib;

// ---- services for the renderer

static void CL_RefPrintf(int level, const char *fmt, ...) {
  char msg[CL_REFPRINT_MAX];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  switch (level) {
    case PRINT_ALL: Com_Printf("%s", msg); break;
    case PRINT_WARNING: Com_Printf("^3%s", msg); break;
    case PRINT_DEVELOPER: Com_DPrintf("^1%s", msg); break;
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

static void *CL_RefMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
static void CL_RefTagFree(void) { Z_FreeTags(TAG_RENDERER); }

int CL_ScaledMilliseconds(void) {
  float scale = com_timescale ? com_timescale->value : 1.0f;
  return (int)(Sys_Milliseconds() * scale);
}

static int CL_RefReadFile(const char *name, void **buf) { return (int)FS_ReadFile(name, buf); }
static int CL_RefFTell(fileHandle_t f) { return (int)FS_FTell(f); }
static int CL_RefFOpenFileRead(const char *name, fileHandle_t *f, brboolean unique) {
  return (int)FS_FOpenFileRead(name, f, unique);
}
static long CL_RefFtol(float f) { return (long)f; }

// ---- loading

static void CL_FillImports(refimport_t *ri) {
  memset(ri, 0, sizeof(*ri));
  ri->Printf = CL_RefPrintf;
  ri->Error = CL_RefError;
  ri->Milliseconds = CL_ScaledMilliseconds;
  ri->RealTime = Com_RealTime;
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

void CL_InitRef(const char *name) {
  char cwd[1024];
  Br_strncpyz(cwd, Sys_Cwd(), sizeof(cwd));
  Com_Printf("----- Initializing Renderer ----\n");

  char path[MAX_OSPATH + 64];
  Com_sprintf(path, sizeof(path), "%s/libzarn%si386.so", cwd, name);
  Com_Printf("Loading \"%s\"\xe2\x80\xa6", path);
  rendererLib = SDL_LoadObject(path);
  if (!rendererLib) {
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
  if (!re.BeginRegistration(&cls.glconfig, &cls.glconfig2)) return brfalse;
  cls.charSetShader = re.RegisterShader("gfx/2d/bigchars");
  cls.useLegacyConsoleFont = brtrue;
  cls.useLegacyConsoleFace = brtrue;
  const char *font = Cvar_VariableString("cl_consoleFont");
  if (font[0]) {
    fileHandle_t f;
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

void CL_StartHunkUsers(void) {
  if (!com_cl_running || !com_cl_running->integer) return;

  if (!re.Shutdown) {
    char names[CL_RENDERER_NAMES_MAX + 1];
    Br_strncpyz(names, cl_renderer->string, sizeof(names));
    for (char *name = names; name && *name;) {
      char *comma = strchr(name, ',');
      if (comma) *comma = 0;
      CL_InitRef(name);
      if (CL_InitRenderer()) {
        cls.rendererStarted = brtrue;
        break;
      }
      CL_ShutdownRef();
      name = comma ? comma + 1 : nullptr;
    }
  } else if (!cls.rendererStarted) {
    if (CL_InitRenderer()) cls.rendererStarted = brtrue;
  }

  if (!cls.soundStarted) {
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
  cls.doCachePurge = brfalse;
  if (com_cl_running && com_cl_running->integer && cls.rendererStarted && re.purgeCache) re.purgeCache();
}

void CL_PurgeCache(void) { cls.doCachePurge = brtrue; }

void CL_SendPureChecksums(void) {
  // The name of the command the server's table accepts for pure checksums.
  char cmd[MAX_STRING_CHARS];
  Com_sprintf(cmd, sizeof(cmd), "%s %d %s", "cp", cl.serverId, FS_ReferencedPakPureChecksums());
  CL_AddReliableCommand(cmd);
}
