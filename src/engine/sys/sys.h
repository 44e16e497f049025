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

// ---- system services
int Sys_Milliseconds(void);
void Sys_Sleep(int msec);
const char *Sys_Cwd(void);
const char *Sys_DefaultHomePath(void);
const char *Sys_DefaultInstallPath(void);
const char *Sys_GetCurrentUser(void);
int Sys_PID(void);
int Sys_Mkdir(const char *path);

// ---- terminal console
void CON_Init(void);
void CON_Init_tty(void);
void CON_Shutdown(void);
void CON_Print(const char *text);
char *CON_Input(void);
void CON_LogWrite(const char *text);
int CON_LogRead(char *out, int outSize);

// ---- input and the network, as main drives them
void IN_Frame(void);
void NET_Init(void);

extern brboolean stdinIsATTY;

// ---- dialogs
typedef enum { DT_INFO, DT_WARNING, DT_ERROR, DT_YES_NO, DT_OK_CANCEL } dialogType_t;
typedef enum { DR_YES = 0, DR_OK = 0, DR_NO = 1, DR_CANCEL = 1 } dialogResult_t;
dialogResult_t Sys_Dialog(dialogType_t type, const char *message, const char *title);

// The delayed start request the exit sequence carries out (a program and one argument).
void Sys_SetExitCommand(const char *program, const char *argument);

// Joins program arguments into the console command line (exposed for tests).
void Sys_BuildCommandLine(int argc, char **argv, char *out, int outSize);
void Sys_In_Restart_f(void);
extern char binaryPath[MAX_OSPATH];

// ---- native libraries
// Loads the library of module `name` ("<name>.mp.i386.so" under the lib or
// base path's game folder), stores its vmMain in *entryPoint, hands
// `systemcalls` to its dllEntry and answers the handle, or NULL. `fqpath` is
// a 64-byte buffer of the caller.
void *Sys_LoadDll(const char *name, char *fqpath,
                  intptr_t (**entryPoint)(int, int, int, int, int, int, int, int, int, int, int, int, int, int, int,
                                          int, int),
                  intptr_t (*systemcalls)(intptr_t, ...));
void Sys_UnloadDll(void *dllHandle);
