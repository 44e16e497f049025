// testui.cpp: the native test menu module `ui` for end-to-end tests of the
// client. It answers the interface version, logs every entry the client
// calls with a "tui_" line, takes the keyboard and covers the screen only
// when a test setting asks for it (so the console and bindings stay
// testable), and answers probe commands ("tui_*") that reach any system call
// with chosen arguments. Owns the entry counters and the last values seen.
// Test fixture only: never shipped. Everything it prints goes through
// UI_PRINT; probe answers are one line "tui_result <cmd> key=value ...".
//
// Settings read: tui_keycatch 1 (a menu other than UIMENU_NONE takes the
// keyboard with KCATCH_UI, escape gives it back), tui_fullscreen <n>
// (UI_IS_FULLSCREEN's answer, default 0), tui_verbose 1 (log the per-frame
// entries UI_REFRESH, UI_IS_FULLSCREEN, UI_SET_ACTIVE_MENU and
// UI_DRAW_CONNECT_SCREEN at every call, not only when their value changes),
// tui_draw 1 (each UI_REFRESH draws one white rectangle 10,20 100x50 in
// red). Environment: TUI_VARIANT=version3 answers version 3.
//
// Lines: "tui_version answer=<v>", "tui_init ingame=<flag>", "tui_shutdown",
// "tui_key key=<n> down=<d>" (with " char=<code>" when KEY_CHAR_BIT is set),
// "tui_release", "tui_mouse dx=<x> dy=<y>", "tui_menu menu=<m>",
// "tui_connectscreen overlay=<o>", "tui_refresh time=<t>" (verbose only),
// "tui_unexpected entry=<n>".
// Probes: tui_trap <n> <words> (see tc_probe.h), tui_counts, tui_clientstate,
// tui_cs <index> [size], tui_catch [catcher], tui_glconfig, tui_lanlist
// <source>, tui_print <text>, tui_error <text>, tui_exec <text>.
#include "tc_probe.h"

#include "client/keycodes.h"
#include "client/ui_public.h"
#include "rendererGL/tr_types.h"

tcModule_t tc = {nullptr, UI_PRINT, UI_ARGC, UI_ARGV, "tui_", false};

// ---- limits
#define TUI_SETTING 64
#define TUI_INFO 1024
#define TUI_ADDRESS 128
#define EXEC_APPEND 2

// ---- module state
struct tuiCounts_t {
  int init, menu, refresh, fullscreen, connect, key, mouse, command;
};
static tuiCounts_t tui_counts;
static int tui_lastMenu = -1;
static int tui_lastOverlay = -1;
static int tui_holding; // the module took the keyboard
static brhandle_t tui_white;

// ---- settings
static int TUI_SettingInt(const char *name) {
  char value[TUI_SETTING];
  value[0] = 0;
  TC_Call(UI_CVAR_VARIABLESTRINGBUFFER, name, value, (int)sizeof(value));
  return atoi(value);
}

static bool TUI_Variant(const char *name) {
  const char *v = getenv("TUI_VARIANT");
  return v && !strcmp(v, name);
}

// ---- keyboard
static void TUI_Take(bool take) {
  int catcher = (int)TC_Call(UI_KEY_GETCATCHER);
  TC_Call(UI_KEY_SETCATCHER, take ? catcher | KCATCH_UI : catcher & ~KCATCH_UI);
  tui_holding = take;
}

// ---- entries
static intptr_t TUI_Version(void) {
  TC_Version();
  int answer = TUI_Variant("version3") ? 3 : UI_API_VERSION;
  TC_Printf("tui_version answer=%d\n", answer);
  return answer;
}

static void TUI_Init(int inGame) {
  TC_Version();
  tui_counts.init++;
  tui_lastMenu = -1;
  tui_lastOverlay = -1;
  tui_holding = 0;
  tui_white = (brhandle_t)TC_Call(UI_R_REGISTERSHADERNOMIP, "white");
  TC_Printf("tui_init ingame=%d\n", inGame);
}

static void TUI_SetActiveMenu(int menu) {
  tui_counts.menu++;
  if (menu != tui_lastMenu || TUI_SettingInt("tui_verbose")) TC_Printf("tui_menu menu=%d\n", menu);
  tui_lastMenu = menu;
  if (TUI_SettingInt("tui_keycatch")) TUI_Take(menu != UIMENU_NONE);
}

static void TUI_KeyEvent(int key, int down) {
  tui_counts.key++;
  if (key & KEY_CHAR_BIT)
    TC_Printf("tui_key key=%d down=%d char=%d\n", key, down, key & ~KEY_CHAR_BIT);
  else
    TC_Printf("tui_key key=%d down=%d\n", key, down);
  if (key == K_ESCAPE && down && tui_holding) {
    TUI_Take(false);
    TC_Print("tui_release\n");
  }
}

static void TUI_Refresh(int time) {
  tui_counts.refresh++;
  if (TUI_SettingInt("tui_verbose")) TC_Printf("tui_refresh time=%d\n", time);
  if (TUI_SettingInt("tui_draw")) {
    static const float red[4] = {1, 0, 0, 1};
    TC_Call(UI_R_SETCOLOR, red);
    TC_Call(UI_R_DRAWSTRETCHPIC, TC_FloatBits(10), TC_FloatBits(20), TC_FloatBits(100), TC_FloatBits(50),
            TC_FloatBits(0), TC_FloatBits(0), TC_FloatBits(1), TC_FloatBits(1), tui_white);
    TC_Call(UI_R_SETCOLOR, 0);
  }
}

static void TUI_DrawConnectScreen(int overlay) {
  tui_counts.connect++;
  if (overlay != tui_lastOverlay || TUI_SettingInt("tui_verbose"))
    TC_Printf("tui_connectscreen overlay=%d\n", overlay);
  tui_lastOverlay = overlay;
}

// ---- probes
static void TUI_Counts(void) {
  TC_Printf("tui_result counts init=%d menu=%d refresh=%d fullscreen=%d connect=%d key=%d mouse=%d "
            "lastmenu=%d lastoverlay=%d holding=%d\n",
            tui_counts.init, tui_counts.menu, tui_counts.refresh, tui_counts.fullscreen, tui_counts.connect,
            tui_counts.key, tui_counts.mouse, tui_lastMenu, tui_lastOverlay, tui_holding);
}

static void TUI_ClientState(void) {
  static uiClientState_t state;
  memset(&state, 0, sizeof(state));
  TC_Call(UI_GETCLIENTSTATE, &state);
  char line[TC_LINE];
  int len = 0;
  TC_Append(line, &len, "tui_result clientstate conn=%d packets=%d client=%d update.len=%d servername=",
            state.connState, state.connectPacketCount, state.clientNum,
            (int)strnlen(state.updateInfoString, sizeof(state.updateInfoString)));
  TC_AppendText(line, &len, state.servername, UI_STATE_STRING);
  TC_Append(line, &len, " message=");
  TC_AppendText(line, &len, state.messageString, UI_STATE_STRING);
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

static void TUI_ConfigString(void) {
  static char text[BIG_INFO_STRING];
  int index = TC_ArgInt(1, 0);
  int size = TC_ArgInt(2, (int)sizeof(text));
  if (size > (int)sizeof(text) || size < 0) size = (int)sizeof(text);
  memset(text, 0, sizeof(text));
  intptr_t r = TC_Call(UI_GETCONFIGSTRING, index, text, size);
  char line[TC_LINE];
  int len = 0;
  TC_Append(line, &len, "tui_result cs index=%d ret=%ld len=%d text=", index, (long)r, (int)strlen(text));
  TC_AppendText(line, &len, text, TC_SHOWN_TEXT);
  TC_Append(line, &len, "\n");
  TC_Print(line);
}

static void TUI_Catch(void) {
  if (TC_Argc() > 1) TC_Call(UI_KEY_SETCATCHER, TC_ArgInt(1, 0));
  TC_Printf("tui_result catch catcher=%d\n", (int)TC_Call(UI_KEY_GETCATCHER));
}

static void TUI_GlConfig(void) {
  static glconfig_t config;
  memset(&config, 0, sizeof(config));
  TC_Call(UI_GETGLCONFIG, &config);
  TC_Printf("tui_result glconfig width=%d height=%d stereo=%d aspect=%g renderer=%s\n", config.vidWidth,
            config.vidHeight, (int)config.stereoEnabled, (double)config.windowAspect, config.renderer_string);
}

// One line for the list, then one per entry of its count.
static void TUI_LanList(void) {
  int source = TC_ArgInt(1, AS_LOCAL);
  int count = (int)TC_Call(UI_LAN_GETSERVERCOUNT, source);
  TC_Printf("tui_result lanlist source=%d count=%d\n", source, count);
  for (int n = 0; n < count; n++) {
    char address[TUI_ADDRESS], info[TUI_INFO];
    address[0] = info[0] = 0;
    TC_Call(UI_LAN_GETSERVERADDRESSSTRING, source, n, address, (int)sizeof(address));
    TC_Call(UI_LAN_GETSERVERINFO, source, n, info, (int)sizeof(info));
    int ping = (int)TC_Call(UI_LAN_GETSERVERPING, source, n);
    int visible = (int)TC_Call(UI_LAN_SERVERISVISIBLE, source, n);
    char line[TC_LINE];
    int len = 0;
    TC_Append(line, &len, "tui_result lanentry source=%d n=%d ping=%d visible=%d addr=%s info=", source, n, ping,
              visible, address);
    TC_AppendText(line, &len, info, TUI_INFO);
    TC_Append(line, &len, "\n");
    TC_Print(line);
  }
}

static void TUI_PrintProbe(void) {
  char text[TC_LINE - 16];
  TC_ArgsFrom(1, text, (int)sizeof(text));
  TC_Printf("%s\n", text);
}

static void TUI_ErrorProbe(void) {
  char text[TC_ARG];
  TC_ArgsFrom(1, text, (int)sizeof(text));
  TC_Call(UI_ERROR, text);
}

static void TUI_ExecProbe(void) {
  char text[TC_ARG];
  TC_ArgsFrom(1, text, (int)sizeof(text) - 1);
  strcat(text, "\n");
  TC_Call(UI_CMD_EXECUTETEXT, EXEC_APPEND, text);
  TC_Printf("tui_result exec queued=1\n");
}

static void TUI_TrapProbe(void) { TC_TrapProbe(1); }

struct tuiProbe_t {
  const char *name;
  void (*run)(void);
};
static const tuiProbe_t tui_probes[] = {
    {"tui_trap", TUI_TrapProbe},       {"tui_counts", TUI_Counts},   {"tui_clientstate", TUI_ClientState},
    {"tui_cs", TUI_ConfigString},      {"tui_catch", TUI_Catch},     {"tui_glconfig", TUI_GlConfig},
    {"tui_lanlist", TUI_LanList},      {"tui_print", TUI_PrintProbe}, {"tui_error", TUI_ErrorProbe},
    {"tui_exec", TUI_ExecProbe},
};

static intptr_t TUI_ConsoleCommand(void) {
  tui_counts.command++;
  const char *cmd = TC_Argv(0);
  if (strncmp(cmd, "tui_", 4)) return 0;
  for (const tuiProbe_t &p : tui_probes)
    if (!strcmp(cmd, p.name)) {
      p.run();
      return 1;
    }
  TC_Printf("tui_result %s error=unknown\n", cmd);
  return 1;
}

// ---- the module's two exports
TC_EXPORT void dllEntry(tcSyscall_t syscallptr) { tc.syscall = syscallptr; }

TC_EXPORT intptr_t vmMain(int command, int a0, int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8,
                          int a9, int a10, int a11) {
  switch (command) {
  case UI_GETAPIVERSION: return TUI_Version();
  case UI_INIT: TUI_Init(a0); return 0;
  case UI_SHUTDOWN:
    TC_Print("tui_shutdown\n");
    tc.versioned = false;
    return 0;
  case UI_KEY_EVENT: TUI_KeyEvent(a0, a1); return 0;
  case UI_MOUSE_EVENT:
    tui_counts.mouse++;
    TC_Printf("tui_mouse dx=%d dy=%d\n", a0, a1);
    return 0;
  case UI_REFRESH: TUI_Refresh(a0); return 0;
  case UI_IS_FULLSCREEN:
    tui_counts.fullscreen++;
    if (TUI_SettingInt("tui_verbose")) TC_Print("tui_fullscreen\n");
    return TUI_SettingInt("tui_fullscreen");
  case UI_SET_ACTIVE_MENU: TUI_SetActiveMenu(a0); return 0;
  case UI_CONSOLE_COMMAND: return TUI_ConsoleCommand();
  case UI_DRAW_CONNECT_SCREEN: TUI_DrawConnectScreen(a0); return 0;
  default: TC_Printf("tui_unexpected entry=%d\n", command); return 0;
  }
}
