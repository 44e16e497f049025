// cl_standin.cpp: STAND-IN for the parts of the client not built yet: the
// console, input, the screen, the browser, downloads, voice and IRC. Each does what an empty client
// would: nothing to draw, nothing parsed, nothing to send. Each function
// leaves this file when its own part arrives.
#include "client.h"

// ---- console
void Con_Init(void) {}
void Con_Close(void) {}
void Con_RunConsole(void) {}
const char *Con_GetText(int console) { return ""; }
void Con_SetFieldWidth(int width) {}
void CL_ConsolePrint(const char *text) {}

// ---- mouse motion for the modules
void CL_UIMouseEvent(int dx, int dy) {}
void CL_CGameMouseEvent(int dx, int dy) {}

// ---- screen
void SCR_Init(void) {}
// Only the game view: the cgame module draws each active frame. A nested
// call (the module asking for a screen update) draws nothing and leaves the
// guard alone; a guard left set by an error belongs to an earlier frame.
void SCR_UpdateScreen(void) {
  static brboolean drawing;
  static int drawingTime;
  if (drawing && drawingTime == cls.realtime) return;
  if (!cls.rendererStarted || !re.BeginFrame || !re.EndFrame || cls.state != CA_ACTIVE) return;
  drawing = brtrue;
  drawingTime = cls.realtime;
  re.BeginFrame(STEREO_CENTER);
  CL_CGameRendering(STEREO_CENTER);
  re.EndFrame(nullptr, nullptr);
  drawing = brfalse;
}
void SCR_DebugGraph(float value) {}


// ---- browser
void CL_RequestMotd(void) {}
void CL_ServerInfoPacket(netadr_t from, msg_t *msg) {}
void CL_ServerStatusResponse(netadr_t from, msg_t *msg) {}
void CL_MotdPacket(netadr_t from, const char *info) {}
void CL_ServersResponsePacket(const netadr_t *from, msg_t *msg, brboolean extended) {}

// ---- voice and the positional-audio link
void CL_CaptureVoip(void) {}
void CL_UpdateMumble(void) {}
void CL_VoipDisconnect(void) {}
void CL_WriteVoipPacket(msg_t *msg) {}

// ---- IRC
void CL_IRCInitiateShutdown(void) {}
void CL_IRCWaitShutdown(void) {}

// ---- keys (bindings and key events come with the key handling)
brkey_t keys[MAX_KEYS];
int anykeydown;
cvar_t *cl_consoleKeys;

void CL_InitKeyCommands(void) {}
void Key_WriteBindings(fileHandle_t f) { FS_Printf(f, "unbindall\n"); }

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
