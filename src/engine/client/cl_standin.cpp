// cl_standin.cpp: STAND-IN for the client: nothing to draw, nothing to
// connect; unknown commands are reported as the client does when offline.
#include "brcommon.h"

cvar_t *cl_shownet;
cvar_t *cl_packetdelay;

void CL_Init(void) {
  cl_packetdelay = Cvar_Get("cl_packetdelay", "0", CVF_CHEAT_GUARDED);
  Cmd_AddCommand("showip", Sys_ShowIP);
}
void CL_Shutdown(void) {}
void CL_Frame(int msec) {}
void CL_ShutdownCGame(void) {}
void CL_ShutdownUI(void) {}
void CL_StartHunkUsers(void) {}
void CL_InitKeyCommands(void) {}
void CL_Disconnect(brboolean showMainMenu) {}
void CL_FlushMemory(void) {}
void CL_MapLoading(void) {}
void CL_ShutdownAll(void) {}
int CL_GameCommand(void) { return 0; }
int UI_GameCommand(void) { return 0; }
void CL_ConsolePrint(const char *text) {}
void IN_ButtonDown(int button) {}
void IN_ButtonUp(int button) {}
void Key_WriteBindings(fileHandle_t f) { FS_Printf(f, "unbindall\n"); }

void CL_ForwardCommandToServer(const char *string) {
  const char *cmd = Cmd_Argv(0);
  if (cmd[0] == '-') return;
  Com_Printf(Trans_Gettext("Unknown command \"%s\"\n"), cmd);
}

// ---- keys and state the input layer reads (stand-ins until the client's key handling exists)

clientStatic_t cls = {CA_DISCONNECTED, 0};
brkey_t keys[MAX_KEYS];
cvar_t *cl_consoleKeys;

static const struct {
  const char *name;
  int keynum;
} keyNames[] = {
    {"TAB", K_TAB},       {"ENTER", K_ENTER},         {"ESCAPE", K_ESCAPE},       {"SPACE", K_SPACE},
    {"BACKSPACE", K_BACKSPACE}, {"UPARROW", K_UPARROW}, {"DOWNARROW", K_DOWNARROW}, {"LEFTARROW", K_LEFTARROW},
    {"RIGHTARROW", K_RIGHTARROW}, {"ALT", K_ALT},     {"CTRL", K_CTRL},           {"SHIFT", K_SHIFT},
    {"DEL", K_DEL},       {"CONSOLE", K_CONSOLE},     {"KP_5", K_KP_5},           {"SUPER", K_SUPER},
};

const char *Key_KeynumToString(int keynum) {
  static char buf[8];
  if (keynum == -1) return "<KEY NOT FOUND>";
  if (keynum < 0 || keynum >= MAX_KEYS) return "<OUT OF RANGE>";
  if (keynum > 32 && keynum < 127 && keynum != '"' && keynum != ';' && keynum != '\\') {
    buf[0] = (char)keynum;
    buf[1] = 0;
    return buf;
  }
  for (auto &k : keyNames)
    if (k.keynum == keynum) return k.name;
  Com_sprintf(buf, sizeof(buf), "0x%02x", keynum);
  return buf;
}

int Key_StringToKeynum(const char *str) {
  if (!str || !str[0]) return -1;
  if (!str[1]) return str[0] == '\n' ? -1 : (unsigned char)str[0];
  if (strlen(str) == 4) {
    int n = Com_HexStrToInt(str);
    if (n >= 0) return n;
  }
  for (auto &k : keyNames)
    if (!Br_stricmp(str, k.name)) return k.keynum;
  return -1;
}

void CL_KeyEvent(int key, brboolean down, unsigned time) {}
void CL_CharEvent(const char *key) {}
void CL_MouseEvent(int dx, int dy, int time) {}
void CL_JoystickEvent(int axis, int value, int time) {}
void CL_PacketEvent(netadr_t from, msg_t *msg) {}

int CL_GetFramecount(void) { return 0; }
int CL_GetClientNum(void) { return 0; }
brboolean CL_UseMumble(void) { return brfalse; }
