// keys_fixture.h: the client's keys, console and screen over an engine core
// brought up for variables, commands and files. A ui and a cgame module are
// stood in by entry points that log every call, the renderer by a table that
// logs every drawing call, and three console commands log how bindings run.
#pragma once

#include "../client_cmds/client_fixture.h"

#include <cstdarg>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::string> &Log() {
  static std::vector<std::string> log;
  return log;
}

inline std::string Joined(const std::vector<std::string> &v) {
  std::string s;
  for (auto &l : v) s += l + "\n";
  return s;
}

// Called from inside a ui refresh, once, when set: a module asking for a screen update mid-frame.
inline void (*&UiRefreshHook())(void) {
  static void (*hook)(void);
  return hook;
}

inline intptr_t FakeUiEntry(int call, ...) {
  va_list ap;
  va_start(ap, call);
  int a = va_arg(ap, int), b = va_arg(ap, int);
  va_end(ap);
  switch (call) {
    case UI_IS_FULLSCREEN: return 0;
    case UI_KEY_EVENT: Log().push_back("ui key " + std::to_string(a) + " " + std::to_string(b)); return 0;
    case UI_MOUSE_EVENT: Log().push_back("ui mouse " + std::to_string(a) + " " + std::to_string(b)); return 0;
    case UI_SET_ACTIVE_MENU: Log().push_back("ui menu " + std::to_string(a)); return 0;
    case UI_REFRESH:
      Log().push_back("ui refresh");
      if (UiRefreshHook()) {
        auto hook = UiRefreshHook();
        UiRefreshHook() = nullptr;
        hook();
      }
      return 0;
    case UI_DRAW_CONNECT_SCREEN: Log().push_back("ui connectscreen " + std::to_string(a)); return 0;
    default: Log().push_back("ui call " + std::to_string(call)); return 0;
  }
}

inline intptr_t FakeCgEntry(int call, ...) {
  va_list ap;
  va_start(ap, call);
  int a = va_arg(ap, int), b = va_arg(ap, int);
  va_end(ap);
  switch (call) {
    case CG_KEY_EVENT: Log().push_back("cg key " + std::to_string(a) + " " + std::to_string(b)); return 0;
    case CG_EVENT_HANDLING: Log().push_back("cg event " + std::to_string(a)); return 0;
    case CG_MOUSE_EVENT: Log().push_back("cg mouse " + std::to_string(a) + " " + std::to_string(b)); return 0;
    case CG_DRAW_ACTIVE_FRAME: Log().push_back("cg frame"); return 0;
    case CG_CONSOLE_TEXT: Log().push_back(std::string("cg text ") + Cmd_Argv(0)); return 0;
    default: Log().push_back("cg call " + std::to_string(call)); return 0;
  }
}

// ---- the logging renderer

inline std::string Num(float f) {
  std::ostringstream o;
  o << f;
  return o.str();
}

inline void LogBeginFrame(stereoFrame_t s) { Log().push_back("BeginFrame " + std::to_string(s)); }
inline void LogEndFrame(int *, int *) { Log().push_back("EndFrame"); }
inline void LogSetColor(const float *c) {
  Log().push_back(c ? "SetColor " + Num(c[0]) + "," + Num(c[1]) + "," + Num(c[2]) + "," + Num(c[3]) : "SetColor null");
}
inline void LogDrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, brhandle_t sh) {
  Log().push_back("Pic " + Num(x) + " " + Num(y) + " " + Num(w) + " " + Num(h) + " " + Num(s1) + " " + Num(t1) + " " +
                  Num(s2) + " " + Num(t2) + " " + std::to_string(sh));
}
inline void LogGlyphChar(fontInfo_t *, int ch, glyphInfo_t *g) {
  memset(g, 0, sizeof(*g));
  g->height = 16;
  g->top = 14;
  g->xSkip = 9;
  g->imageWidth = 9;
  g->imageHeight = 15;
  g->s2 = g->t2 = 1;
  g->glyph = 50 + ch;
}
inline void LogShutdown(brboolean) {}

class KeysTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    static bool up;
    if (!up) {
      up = true;
      Printed([] {
        CL_InitKeyCommands();
        Con_Init();
        SCR_Init();
        CL_InitInput();
      });
      Cmd_AddCommand("+tkfwd", [] { Log().push_back(std::string("cmd +tkfwd ") + Cmd_Args()); });
      Cmd_AddCommand("-tkfwd", [] { Log().push_back(std::string("cmd -tkfwd ") + Cmd_Args()); });
      Cmd_AddCommand("tkcmd", [] { Log().push_back(std::string("cmd tkcmd ") + Cmd_Args()); });
    }
    com_dedicated = Cvar_Get("dedicated", "0", 0);
    com_cl_running = Cvar_Get("cl_running", "0", CVF_READ_ONLY);
    Cvar_Set2("cl_running", "1", brtrue);
    Reset();
  }

  // Keys, bindings, the console and the stand-ins back to a fresh start.
  void Reset() {
    cls.keyCatchers = 0;
    for (int i = 0; i < MAX_KEYS; i++) {
      if (keys[i].binding) Z_Free(keys[i].binding);
      memset(&keys[i], 0, sizeof(keys[i]));
    }
    anykeydown = 0;
    key_overstrikeMode = brfalse;
    memset(&con, 0, sizeof(con));
    Field_Clear(&g_consoleField);
    Con_SetFieldWidth(CON_DEFAULT_WIDTH);
    Hist_Clear();
    Log().clear();
    UiRefreshHook() = nullptr;

    memset(&fakeUi, 0, sizeof(fakeUi));
    Br_strncpyz(fakeUi.name, "ui", sizeof(fakeUi.name));
    fakeUi.entryPoint = FakeUiEntry;
    memset(&fakeCg, 0, sizeof(fakeCg));
    Br_strncpyz(fakeCg.name, "cgame", sizeof(fakeCg.name));
    fakeCg.entryPoint = FakeCgEntry;
    uivm = nullptr;
    cgvm = nullptr;
    memset(&re, 0, sizeof(re));
  }

  void TearDown() override {
    uivm = nullptr;
    cgvm = nullptr;
    memset(&re, 0, sizeof(re));
    Cbuf_Execute();
    ClientTest::TearDown();
  }

  // A logging renderer with a video mode of w x h; the bitmap set stands in for the font.
  void Renderer(int w, int h) {
    re.Shutdown = LogShutdown;
    re.BeginFrame = LogBeginFrame;
    re.EndFrame = LogEndFrame;
    re.SetColor = LogSetColor;
    re.DrawStretchPic = LogDrawStretchPic;
    re.GlyphChar = LogGlyphChar;
    cls.glconfig.vidWidth = w;
    cls.glconfig.vidHeight = h;
    cls.rendererStarted = brtrue;
    cls.useLegacyConsoleFont = brtrue;
    cls.whiteShader = 3;
    cls.charSetShader = 2;
    cls.consoleShader = 4;
  }

  void Modules() {
    uivm = &fakeUi;
    cgvm = &fakeCg;
  }

  // Runs what the key handling queued and answers what was logged since the last call.
  std::vector<std::string> Run() {
    Printed([] { Cbuf_Execute(); });
    std::vector<std::string> out = Log();
    Log().clear();
    return out;
  }

  static void Press(int key, unsigned time = 100) { CL_KeyEvent(key, brtrue, time); }
  static void Release(int key, unsigned time = 200) { CL_KeyEvent(key, brfalse, time); }
  static void Type(const std::string &text) {
    for (char c : text) {
      char one[2] = {c, 0};
      CL_CharEvent(one);
    }
  }

  vm_t fakeUi, fakeCg;
};
