// cl_public.h: what the core calls in the client.
#pragma once

#include "br_types.h"

void CL_Init(void);
void CL_Shutdown(void);
void CL_Frame(int msec);
void CL_ShutdownCGame(void);
void CL_StartHunkUsers(void);
void CL_InitKeyCommands(void);
void CL_Disconnect(brboolean showMainMenu);
void CL_FlushMemory(void);
int CL_GameCommand(void);
int UI_GameCommand(void);
void CL_ForwardCommandToServer(const char *string);
void CL_ConsolePrint(const char *text);
void Key_WriteBindings(fileHandle_t f);
// The handlers of the +/- button command pairs; the parameter is the button.
void IN_ButtonDown(int button);
void IN_ButtonUp(int button);
