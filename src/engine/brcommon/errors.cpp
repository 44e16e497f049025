// errors.cpp: the one error path of the engine and its printing. Com_Error
// applies the effect of its kind (shut down and exit, or disconnect the
// client and unwind to the frame's recovery point) and the rate rule for
// errors in quick succession; Com_VPrintf sends text to the redirect buffer
// or to the in-game console, the terminal and the console log file.
// Owns the recovery point, the last error's message, the error-rate state,
// the redirect and the log file handle. Main thread only. Unwinds with
// longjmp, never exceptions: nothing on its paths may hold an object whose
// destructor matters.
#include "brcommon.h"

#include <time.h>

// ---- state

jmp_buf abortframe;
brboolean com_errorEntered;
char com_errorMessage[MAXPRINTMSG];
fileHandle_t logfile;

static errorRate_t errorRate;

static char *rd_buffer;
static int rd_buffersize;
static void (*rd_flush)(char *buffer);

static brboolean opening_logfile;
static brboolean logfile_created;  // this run already created the file anew

// ---- redirection

void Com_BeginRedirect(char *buffer, int buffersize, void (*flush)(char *)) {
  if (!buffer || !buffersize || !flush) return;
  rd_buffer = buffer;
  rd_buffersize = buffersize;
  rd_flush = flush;
  *rd_buffer = 0;
}

void Com_EndRedirect(void) {
  if (rd_flush) rd_flush(rd_buffer);
  rd_buffer = nullptr;
  rd_buffersize = 0;
  rd_flush = nullptr;
}

// ---- the console log file

static void OpenLogFile(void) {
  opening_logfile = brtrue;
  time_t now = time(nullptr);
  struct tm local;
  char when[64];
  localtime_r(&now, &local);
  // asctime's form, with its own line end.
  strftime(when, sizeof(when), "%a %b %e %H:%M:%S %Y\n", &local);

  // Reopened after a close (the shutdown closes it before a fatal error's
  // last lines), the file is appended to: emptying it then would destroy the
  // log of the very run that failed.
  if (com_logfile->integer == 3 || logfile_created) logfile = FS_FOpenFileAppend("dornconsole.log");
  else logfile = FS_FOpenFileWrite("dornconsole.log");
  if (logfile) {
    logfile_created = brtrue;
    // Unbuffered from the first byte: a crash must not lose the lines before it.
    if (com_logfile->integer > 1) FS_ForceFlush(logfile);
    Com_Printf(Trans_Gettext("logfile opened on %s\n"), when);
  }
  opening_logfile = brfalse;
}

void Com_CloseLogFile(void) {
  if (!logfile) return;
  fileHandle_t f = logfile;
  logfile = 0;
  FS_FCloseFile(f);
}

// ---- printing

int Com_VPrintf(const char *fmt, va_list ap) {
  char msg[MAXPRINTMSG];
  vsnprintf(msg, sizeof(msg), fmt, ap);
  int len = (int)strlen(msg);

  if (rd_buffer) {
    if ((int)strlen(rd_buffer) + len > rd_buffersize - 1) {
      rd_flush(rd_buffer);
      *rd_buffer = 0;
    }
    Br_strcat(rd_buffer, rd_buffersize, msg);
    return len;
  }

  if (com_dedicated && !com_dedicated->integer) CL_ConsolePrint(msg);
  Sys_Print(msg);

  if (com_logfile && com_logfile->integer) {
    if (!logfile && FS_Initialized() && !opening_logfile) OpenLogFile();
    if (logfile && FS_Initialized()) FS_Write(msg, len, logfile);
  }
  return len;
}

void Com_Printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Com_VPrintf(fmt, ap);
  va_end(ap);
}

void Com_DPrintf(const char *fmt, ...) {
  if (!com_developer || com_developer->integer != 1) return;
  char msg[MAXPRINTMSG];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  Com_Printf("%s", msg);
}

// ---- errors

brboolean Com_ErrorRateStep(errorRate_t *rate, int now) {
  brboolean fatal = brfalse;
  // The very first error has no predecessor: it never counts as fast.
  if (rate->errorSeen && now - rate->lastErrorTime < ERROR_FAST_MSEC) {
    if (++rate->errorCount >= ERROR_FAST_FATAL_COUNT) fatal = brtrue;
  } else {
    rate->errorCount = 0;
  }
  rate->lastErrorTime = now;
  rate->errorSeen = brtrue;
  return fatal;
}

void Com_ResetErrorRate(void) { errorRate = errorRate_t{}; }

void Com_Error(int code, const char *fmt, ...) {
  va_list ap;

  if (com_buildScript && com_buildScript->integer) code = ERR_FATAL;

  FS_PureServerSetLoadedPaks("", "");

  if (Com_ErrorRateStep(&errorRate, Sys_Milliseconds())) code = ERR_FATAL;

  if (com_errorEntered) {
    char again[MAXPRINTMSG];
    va_start(ap, fmt);
    vsnprintf(again, sizeof(again), fmt, ap);
    va_end(ap);
    Sys_Error("recursive error '%s' after: %s", again, com_errorMessage);
  }
  com_errorEntered = brtrue;

  va_start(ap, fmt);
  vsnprintf(com_errorMessage, sizeof(com_errorMessage), fmt, ap);
  va_end(ap);

  switch (code) {
    case ERR_DISCONNECT:
      VM_Forced_Unload_Start();
      Com_Printf(Trans_Gettext("********************\nERROR: %s\n********************\n"), com_errorMessage);
      SV_Shutdown(va("Server crashed: %s\n", com_errorMessage));
      break;
    case ERR_SERVERDISCONNECT:
      // The menus read the message from the setting. Only the surviving kinds
      // set it: a fatal error must not allocate on its way out.
      Cvar_Set("com_errorMessage", com_errorMessage);
      VM_Forced_Unload_Start();
      break;
    case ERR_DROP:
      Cvar_Set("com_errorMessage", com_errorMessage);
      VM_Forced_Unload_Start();
      Com_Printf("^8%s\n", com_errorMessage);
      // An error out of the server's own work leaves its map half run: end
      // the map, keep the process.
      if (sv_serverCodeDepth > 0) {
        VM_ClearCallLevel();
        Com_Printf(Trans_Gettext("Server crashed: %s\n"), com_errorMessage);
        SV_Shutdown(va("Server crashed: %s\n", com_errorMessage));
      }
      break;
    default:  // ERR_FATAL, ERR_VID_FATAL and any unknown kind
      VM_Forced_Unload_Start();
      CL_Shutdown();
      SV_Shutdown(va("Server fatal crashed: %s\n", com_errorMessage));
      VM_Forced_Unload_Done();
      Com_Shutdown(code == ERR_VID_FATAL ? brtrue : brfalse);
      Sys_Error("%s", com_errorMessage);
  }

  sv_serverCodeDepth = 0;
  CL_Disconnect(brtrue);
  CL_FlushMemory();
  VM_Forced_Unload_Done();
  // The jump abandons any module call in progress: its call depth and stack
  // would otherwise stay as they were for the next call into that module.
  VM_ClearCallLevel();
  com_errorEntered = brfalse;
  longjmp(abortframe, -1);
}

void Com_Error_f(void) {
  if (Cmd_Argc() > 1) Com_Error(ERR_DROP, "Testing drop error");
  Com_Error(ERR_FATAL, "Testing fatal error");
}
