// errors.cpp: STAND-IN for errors and printing: printing goes to the
// platform console; fatal errors end the process, the others unwind to the
// frame's recovery point. Replaced by the real error handling.
#include "brcommon.h"

jmp_buf abortframe;
brboolean com_errorEntered;

void Com_VPrintf(const char *fmt, va_list ap) {
  char msg[4096];
  vsnprintf(msg, sizeof(msg), fmt, ap);
  Sys_Print(msg);
}

void Com_Printf(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  Com_VPrintf(fmt, ap);
  va_end(ap);
}

void Com_DPrintf(const char *fmt, ...) {
  if (!com_developer || !com_developer->integer) return;
  va_list ap;
  va_start(ap, fmt);
  Com_VPrintf(fmt, ap);
  va_end(ap);
}

void Com_Error(int level, const char *fmt, ...) {
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(msg, sizeof(msg), fmt, ap);
  va_end(ap);
  if (com_errorEntered || level <= ERR_VID_FATAL) {
    com_errorEntered = brtrue;
    if (com_fullyInitialized) SV_Shutdown(va("Server fatal crashed: %s\n", msg));
    Com_Shutdown(level == ERR_VID_FATAL ? brtrue : brfalse);
    Sys_Error("%s", msg);
  }
  com_errorEntered = brtrue;
  Com_Printf("********************\nERROR: %s\n********************\n", msg);
  if (level == ERR_DISCONNECT) SV_Shutdown(va("Server crashed: %s\n", msg));
  CL_Disconnect(brtrue);
  CL_FlushMemory();
  // No module call survives the jump: module call bookkeeping starts afresh.
  VM_ClearCallLevel();
  com_errorEntered = brfalse;
  longjmp(abortframe, -1);
}

void Com_Error_f(void) {
  if (Cmd_Argc() > 1) Com_Error(ERR_DROP, "Testing drop error");
  Com_Error(ERR_FATAL, "Testing fatal error");
}

void Com_CloseLogFile(void) {}
