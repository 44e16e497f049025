// cl_public.h: what the core calls in the client.
#pragma once

#include "br_types.h"

struct cvar_s;

// The client's "cl_shownet" setting, read by the delta coders; null while no
// client runs (treated as 0).
extern struct cvar_s *cl_shownet;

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
