// cl_uihost.cpp: the ui module's host as far as the client's start-up and
// its connection states need it: creating the module with its version
// check, starting and ending it, the menu requests, and the system calls
// for printing, errors, time, settings, arguments and console text.
//
// Owns uivm. Every pointer from the module is converted and every buffer
// the engine writes into range-checked first; numbers outside the table are
// the drop error "Bad UI system trap: %ld". The calls of the menus' other
// services (renderer, sound, keys, server lists) answer 0 until those
// services are bound here. Main thread only.
#include "client.h"

vm_t *uivm;

// ---- arguments from the module

static const char *CL_UIString(intptr_t address) {
  const char *text = (const char *)VM_ArgPtr(address);
  return text ? text : "";
}

static char *CL_UITextBuffer(intptr_t address, int size, const char *label) {
  VM_CheckBlock(address, (size_t)(uint32_t)size, label);
  if (size < 1) Com_Error(ERR_DROP, "%s: bad buffer size %i", label, size);
  char *buffer = (char *)VM_ArgPtr(address);
  if (!buffer) Com_Error(ERR_DROP, "%s: null pointer", label);
  return buffer;
}

static void *CL_UIRecord(intptr_t address, const char *who) {
  void *p = VM_ArgPtr(address);
  if (!p) Com_Error(ERR_DROP, "%s: null pointer", who);
  return p;
}

static intptr_t FloatAsInt(float f) {
  int32_t i;
  memcpy(&i, &f, sizeof(i));
  return i;
}

static float ArgFloat(intptr_t v) {
  int32_t i = (int32_t)v;
  float f;
  memcpy(&f, &i, sizeof(f));
  return f;
}

static intptr_t CL_UISystemCalls(intptr_t *args) {
  switch (args[0]) {
    case UI_ERROR:
      Com_Error(ERR_DROP, "%s", CL_UIString(args[1]));
      return 0;
    case UI_PRINT:
      Com_Printf("%s", CL_UIString(args[1]));
      return 0;
    case UI_MILLISECONDS:
      return Sys_Milliseconds();
    case UI_CVAR_REGISTER:
      Cvar_Register((vmCvar_t *)VM_ArgPtr(args[1]), CL_UIString(args[2]), CL_UIString(args[3]), (int)args[4]);
      return 0;
    case UI_CVAR_UPDATE:
      Cvar_Update((vmCvar_t *)CL_UIRecord(args[1], "Cvar_Update"));
      return 0;
    case UI_CVAR_SET:
      Cvar_Set(CL_UIString(args[1]), CL_UIString(args[2]));
      return 0;
    case UI_CVAR_VARIABLEVALUE:
      return FloatAsInt(Cvar_VariableValue(CL_UIString(args[1])));
    case UI_CVAR_VARIABLESTRINGBUFFER: {
      char *buf = CL_UITextBuffer(args[2], (int)args[3], "CVARVSB");
      Cvar_VariableStringBuffer(CL_UIString(args[1]), buf, (int)args[3]);
      return 0;
    }
    case UI_CVAR_LATCHEDVARIABLESTRINGBUFFER: {
      char *buf = CL_UITextBuffer(args[2], (int)args[3], "CVARLVSB");
      Cvar_LatchedVariableStringBuffer(CL_UIString(args[1]), buf, (int)args[3]);
      return 0;
    }
    case UI_CVAR_SETVALUE:
      Cvar_SetValue(CL_UIString(args[1]), ArgFloat(args[2]));
      return 0;
    case UI_CVAR_RESET:
      Cvar_Reset(CL_UIString(args[1]));
      return 0;
    case UI_CVAR_CREATE:
      Cvar_Get(CL_UIString(args[1]), CL_UIString(args[2]), (int)args[3]);
      return 0;
    case UI_CVAR_INFOSTRINGBUFFER: {
      char *buf = CL_UITextBuffer(args[2], (int)args[3], "CVARISB");
      Cvar_InfoStringBuffer((int)args[1], buf, (int)args[3]);
      return 0;
    }
    case UI_ARGC:
      return Cmd_Argc();
    case UI_ARGV: {
      char *buf = CL_UITextBuffer(args[2], (int)args[3], "ARGV");
      Cmd_ArgvBuffer((int)args[1], buf, (int)args[3]);
      return 0;
    }
    case UI_CMD_EXECUTETEXT: {
      int when = (int)args[1];
      if (when < EXEC_NOW || when > EXEC_APPEND) Com_Error(ERR_DROP, "Cbuf_ExecuteText: bad exec_when %i", when);
      Cbuf_ExecuteText(when, CL_UIString(args[2]));
      return 0;
    }
    case UI_KEY_GETCATCHER:
      return cls.keyCatchers;
    case UI_KEY_SETCATCHER:
      // The console's bit stays the console's.
      cls.keyCatchers = ((int)args[1] & ~KCATCH_CONSOLE) | (cls.keyCatchers & KCATCH_CONSOLE);
      return 0;
    case UI_REAL_TIME:
      return Com_RealTime((brtime_t *)VM_ArgPtr(args[1]));
    case UI_GETCLIENTSTATE: {
      uiClientState_t *state = (uiClientState_t *)CL_UIRecord(args[1], "UI_GETCLIENTSTATE");
      state->connState = cls.state;
      state->connectPacketCount = clc.connectPacketCount;
      state->clientNum = cl.snap.ps.clientNum;
      Br_strncpyz(state->servername, cls.servername, sizeof(state->servername));
      Br_strncpyz(state->updateInfoString, cls.updateInfoString, sizeof(state->updateInfoString));
      Br_strncpyz(state->messageString, clc.serverMessage, sizeof(state->messageString));
      return 0;
    }
    case UI_GETGLCONFIG:
      *(glconfig_t *)CL_UIRecord(args[1], "UI_GETGLCONFIG") = cls.glconfig;
      return 0;
    case UI_GETCONFIGSTRING: {
      int index = (int)args[1];
      if (index < 0 || index >= MAX_CONFIGSTRINGS) return 0;
      int size = (int)args[3];
      VM_CheckBlock(args[2], (size_t)(uint32_t)size, "UIGCS");
      char *buf = (char *)VM_ArgPtr(args[2]);
      int offset = cl.gameState.stringOffsets[index];
      if (!offset) {
        if (size > 0 && buf) buf[0] = 0;
        return 0;
      }
      if (size > 0 && buf) Br_strncpyz(buf, cl.gameState.stringData + offset, size);
      return 1;
    }
    case UI_S_FADESTREAMINGSOUND:
    case UI_S_FADEALLSOUNDS:
      return 0;
    default:
      if (args[0] >= UI_PC_ADD_GLOBAL_DEFINE && args[0] <= UI_PC_UNREAD_TOKEN)
        Com_Error(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
      if (args[0] < UI_ERROR || args[0] > UI_PGETTEXT) Com_Error(ERR_DROP, "Bad UI system trap: %ld", (long)args[0]);
      // A service of the menus that this client does not offer yet.
      return 0;
  }
}

brboolean CL_UIRunning(void) { return uivm ? brtrue : brfalse; }

void CL_UISetActiveMenu(int menu) {
  if (uivm) VM_Call(uivm, UI_SET_ACTIVE_MENU, menu);
}

void CL_InitUI(void) {
  uivm = VM_Create("ui", CL_UISystemCalls, VMI_NATIVE);
  if (!uivm) Com_Error(ERR_FATAL, "VM_Create on UI failed");
  int v = (int)VM_Call(uivm, UI_GETAPIVERSION);
  if (v != UI_API_VERSION) {
    VM_Free(uivm);
    uivm = nullptr;
    Com_Error(ERR_FATAL, "User Interface is version %d, expected %d", v, UI_API_VERSION);
  }
  VM_Call(uivm, UI_INIT, cls.state >= CA_CONNECTING && cls.state <= CA_PRIMED ? 1 : 0);
}

void CL_ShutdownUI(void) {
  cls.keyCatchers &= ~KCATCH_UI;
  cls.uiStarted = brfalse;
  if (!uivm) return;
  VM_Call(uivm, UI_SHUTDOWN);
  VM_Free(uivm);
  uivm = nullptr;
}

int UI_GameCommand(void) {
  if (!uivm) return 0;
  return (int)VM_Call(uivm, UI_CONSOLE_COMMAND, cls.realtime);
}
