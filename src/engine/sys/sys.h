// sys.h: the platform layer as the core sees it: process control, the
// clock, the terminal console, processor features and platform services.
#pragma once

#include "br_types.h"

typedef enum {
  CF_RDTSC = 1 << 0,
  CF_MMX = 1 << 1,
  CF_MMX_EXT = 1 << 2,
  CF_3DNOW = 1 << 3,
  CF_3DNOW_EXT = 1 << 4,
  CF_SSE = 1 << 5,
  CF_SSE2 = 1 << 6,
  CF_SSE3 = 1 << 7,
  CF_SSSE3 = 1 << 8,
  CF_SSE4_1 = 1 << 9,
  CF_SSE4_2 = 1 << 10,
  CF_HasHTT = 1 << 11,
  CF_HasSerial = 1 << 12,
  CF_Is64Bit = 1 << 13
} cpuFeatures_t;

// ---- process control
void Sys_Quit(void) BR_NORETURN;
void Sys_Exit(int status) BR_NORETURN;
void Sys_Error(const char *format, ...) BR_PRINTF(1, 2) BR_NORETURN;
void Sys_Init(void);
void Sys_Print(const char *text);
void Sys_Warn(const char *format, ...) BR_PRINTF(1, 2);
char *Sys_ConsoleInput(void);
int Sys_GetProcessorFeatures(void);

// ---- system services: time
int Sys_Milliseconds(void);
void Sys_Sleep(int msec);

// ---- system services: files and folders
#define MAX_FOUND_FILES 4096  // a listing holds at most MAX_FOUND_FILES - 1 names
// Zone list of zone names ending with NULL; NULL when nothing was found.
char **Sys_ListFiles(const char *directory, const char *extension, const char *filter, int *numfiles,
                     brboolean wantsubs);
void Sys_ListFilteredFiles(const char *basedir, const char *subdirs, const char *filter, char **list,
                           int *numfiles);
void Sys_FreeFileList(char **list);
int Sys_Mkdir(const char *path);
FILE *Sys_Mkfifo(const char *ospath);
const char *Sys_Cwd(void);
char *Sys_Dirname(char *path);
char *Sys_Basename(char *path);
long Sys_FileTime(const char *path);

// ---- system services: default paths
const char *Sys_BinaryPath(void);
const char *Sys_DefaultAppPath(void);
void Sys_SetBinaryPath(const char *path);
void Sys_SetDefaultLibPath(const char *path);
const char *Sys_DefaultLibPath(void);
const char *Sys_DefaultHomePath(void);
const char *Sys_DefaultInstallPath(void);

// ---- system services: process and environment
brboolean Sys_RandomBytes(byte *string, int len);
const char *Sys_GetCurrentUser(void);
brboolean Sys_LowPhysicalMemory(void);
void Sys_GLimpSafeInit(void);
void Sys_GLimpInit(void);
int Sys_PID(void);
brboolean Sys_PIDIsRunning(int pid);
void Sys_SetEnv(const char *name, const char *value);
// Copies the environment as the process received it; call first in main.
// Every program the engine starts afterwards runs with that copy.
void Sys_SaveEnvironment(void);
// A variable of the saved environment (of the live one before it is saved), or null.
const char *Sys_SavedEnv(const char *name);
void Sys_SetFloatEnv(void);
void Sys_Chmod(const char *file, int mode);

// ---- native module libraries
// A module's entry point and the engine's system-call function as a native
// library sees them: 32-bit words on this platform.
typedef intptr_t (*sysVmMain_t)(int callNum, ...);
typedef intptr_t (*sysSystemCall_t)(intptr_t arg, ...);
#define MAX_DLL_FQPATH 64  // the caller's fqpath buffer of Sys_LoadDll
// Loads "<name>.mp.i386.so" from fs_libpath, then fs_basepath, under the game
// folder; NULL (and *entryPoint NULL) when it is missing or lacks vmMain or
// dllEntry. fqpath receives the library's file name.
void *Sys_LoadDll(const char *name, char *fqpath, sysVmMain_t *entryPoint, sysSystemCall_t systemcalls);
void *Sys_TryLibraryLoad(const char *base, const char *gamedir, const char *fname, char *fqpath);
const char *Sys_GetDLLName(const char *name);
void Sys_UnloadDll(void *dllHandle);

// ---- terminal console (curses, falling back to the plain console)
void CON_Init(void);
void CON_Init_tty(void);
void CON_Shutdown(void);
void CON_Print(const char *text);
char *CON_Input(void);
// The log ring of recent output: answers the bytes stored (0 for a text longer than the ring).
int CON_LogWrite(const char *text);
// Takes up to outSize of the oldest bytes held; answers how many.
int CON_LogRead(char *out, int outSize);

// ---- input and the network, as main drives them
void IN_Frame(void);
void IN_Init(void);
void IN_Shutdown(void);
void IN_Restart(void);
void IN_DeactivateMouse(void);
void IN_GobbleMotionEvents(void);

extern brboolean stdinIsATTY;

// ---- dialogs
typedef enum { DT_INFO, DT_WARNING, DT_ERROR, DT_YES_NO, DT_OK_CANCEL } dialogType_t;
typedef enum { DR_YES = 0, DR_OK = 0, DR_NO = 1, DR_CANCEL = 1 } dialogResult_t;
dialogResult_t Sys_Dialog(dialogType_t type, const char *message, const char *title);

// The delayed start request the exit sequence carries out (a program and one argument).
void Sys_SetExitCommand(const char *program, const char *argument);
void Sys_DoStartProcess(const char *cmdline, const char *argument);

// ---- outside programs, web pages, clipboard
typedef enum { SELECTION_PRIMARY, SELECTION_SECONDARY, SELECTION_CLIPBOARD } clipboard_t;
int Sys_System(const char *program, ...);  // exit status, or -1 when it could not run
int Sys_ZenityCommand(dialogType_t type, const char *message, const char *title);
int Sys_KdialogCommand(dialogType_t type, const char *message, const char *title);
int Sys_XmessageCommand(dialogType_t type, const char *message, const char *title);
brboolean Sys_Fork(const char *path, const char *cmdLine);
brboolean Sys_IsSafeURL(const char *url);
void Sys_OpenURL(const char *url, brboolean doexit);
brboolean Sys_OpenUrl(const char *url);
char *Sys_GetClipboardData(clipboard_t clip);  // a Z_Malloc block the caller frees, or NULL
brboolean Sys_IsNumLockDown(void);

// Joins program arguments into the console command line (exposed for tests).
void Sys_BuildCommandLine(int argc, char **argv, char *out, int outSize);
void Sys_In_Restart_f(void);
extern char binaryPath[MAX_OSPATH];
void Sys_PlatformInit(void);
void Sys_ParseArgs(int argc, char **argv);
void Sys_InstallLateSignals(void);
void Sys_HandlePendingSignal(void);  // runs the signal shutdown for a recorded request
extern brboolean nocurses;

// ---- the audio device of the software mixer
typedef struct {
  int channels;
  int samples;           // ring length in single samples over all channels (a power of two)
  int submission_chunk;  // always 1
  int samplebits;        // 8 or 16
  int speed;             // samples per second per channel
  byte *buffer;          // the ring; written only between BeginPainting and Submit
} dma_t;

extern dma_t dma;
brboolean SNDDMA_Init(void);
void SNDDMA_Shutdown(void);
int SNDDMA_GetDMAPos(void);
void SNDDMA_BeginPainting(void);
void SNDDMA_Submit(void);
void Snd_Memset(void *dest, const int value, const size_t count);
