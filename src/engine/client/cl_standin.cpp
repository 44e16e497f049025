// cl_standin.cpp: STAND-IN for the client: nothing to draw, nothing to
// connect; unknown commands are reported as the client does when offline.
#include "brcommon.h"

cvar_t *cl_shownet;

void CL_Init(void) {}
void CL_Shutdown(void) {}
void CL_Frame(int msec) {}
void CL_ShutdownCGame(void) {}
void CL_StartHunkUsers(void) {}
void CL_InitKeyCommands(void) {}
void CL_Disconnect(brboolean showMainMenu) {}
void CL_FlushMemory(void) {}
int CL_GameCommand(void) { return 0; }
int UI_GameCommand(void) { return 0; }
void CL_ConsolePrint(const char *text) {}
void Key_WriteBindings(fileHandle_t f) { FS_Printf(f, "unbindall\n"); }

void CL_ForwardCommandToServer(const char *string) {
  const char *cmd = Cmd_Argv(0);
  if (cmd[0] == '-') return;
  Com_Printf(Trans_Gettext("Unknown command \"%s\"\n"), cmd);
}
