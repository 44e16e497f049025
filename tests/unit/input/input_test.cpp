// input_test.cpp: SDL key symbols become the engine's key numbers and
// characters, the console key list with its modifiers, dead keys, and the
// mouse grab rule. Runs on SDL's dummy video driver.
#include "br_test.h"

#include "sys/sdl_input.h"
#include "client/client.h"

namespace {

class Input : public testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    ASSERT_NE(SDL_SetVideoMode(64, 64, 0, SDL_SWSURFACE), nullptr);
    cl_consoleKeys = Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVF_ARCHIVED);
    IN_Init();
    memset(keys, 0, sizeof(keys));
  }
  void TearDown() override {
    IN_Shutdown();
    SDL_Quit();
  }

  // Translates one press (or release) and answers key number and character text.
  static std::pair<int, std::string> Press(SDLKey sym, Uint16 unicode, brboolean down = brtrue) {
    SDL_keysym ks;
    memset(&ks, 0, sizeof(ks));
    ks.sym = sym;
    ks.unicode = unicode;
    int key = -99;
    char *text = IN_TranslateSDLToBr3Key(&ks, &key, down);
    return {key, text};
  }
};

TEST_F(Input, SymbolsMapToKeyNumbers) {
  struct {
    SDLKey sym;
    Uint16 unicode;
    int key;
    const char *text;
  } cases[] = {
      {SDLK_a, 'a', 'a', "a"},
      {SDLK_KP5, '5', K_KP_5, "5"},
      {SDLK_KP_EQUALS, '=', 0, "="},       // no key number, but still a character
      {SDLK_CLEAR, 0, 0, ""},
      {SDLK_F15, 0, K_F15, ""},
      {SDLK_WORLD_0, 0xA0, K_WORLD_0, "\xC2\xA0"},
      {SDLK_WORLD_95, 0xFF, K_WORLD_95, "\xC3\xBF"},
      {SDLK_RSHIFT, 0, K_SHIFT, ""},
      {SDLK_LSUPER, 0, K_SUPER, ""},
      {SDLK_RMETA, 0, K_COMMAND, ""},
      {SDLK_BACKSPACE, 127, K_BACKSPACE, "\b"},  // 127 on another key types a backspace
      {SDLK_DELETE, 127, K_DEL, "\x7f"},
      {SDLK_KP_ENTER, '\r', K_KP_ENTER, "\r"},
      {SDLK_EURO, 0, K_EURO, ""},
  };
  for (auto &c : cases) {
    auto r = Press(c.sym, c.unicode);
    EXPECT_EQ(r.first, c.key) << SDL_GetKeyName(c.sym);
    EXPECT_EQ(r.second, c.text) << SDL_GetKeyName(c.sym);
  }
}

TEST_F(Input, ReleasesCarryNoCharacter) {
  auto r = Press(SDLK_a, 'a', brfalse);
  EXPECT_EQ(r.first, 'a');
  EXPECT_EQ(r.second, "");
}

TEST_F(Input, DeadKeysAreIgnored) {
  // A one-character key name that types nothing by itself: a dead accent.
  auto r = Press((SDLKey)'^', 0);
  EXPECT_EQ(r.first, 0);
}

TEST_F(Input, ConsoleKeyFromTheDefaultList) {
  auto r = Press(SDLK_BACKQUOTE, '`');
  EXPECT_EQ(r.first, K_CONSOLE);
  EXPECT_EQ(r.second, "");
  keys[K_ALT].down = brtrue;  // with alt held it never fires
  r = Press(SDLK_BACKQUOTE, '`');
  EXPECT_EQ(r.first, '`');
}

TEST_F(Input, ConsoleKeyModifiers) {
  Cvar_Set("cl_consoleKeys", "+shift 0x60");
  auto r = Press(SDLK_BACKQUOTE, '`');
  EXPECT_EQ(r.first, '`');  // shift not held
  keys[K_SHIFT].down = brtrue;
  r = Press(SDLK_BACKQUOTE, '`');
  EXPECT_EQ(r.first, K_CONSOLE);

  Cvar_Set("cl_consoleKeys", "-ctrl 0x60");
  keys[K_SHIFT].down = brfalse;
  EXPECT_EQ(Press(SDLK_BACKQUOTE, '`').first, K_CONSOLE);
  keys[K_CTRL].down = brtrue;
  EXPECT_EQ(Press(SDLK_BACKQUOTE, '`').first, '`');
}

TEST_F(Input, ConsoleKeyByName) {
  Cvar_Set("cl_consoleKeys", "DEL TAB");
  EXPECT_EQ(Press(SDLK_DELETE, 127).first, K_CONSOLE);
  // A key whose number is the character it types is found only through character entries.
  EXPECT_EQ(Press(SDLK_TAB, '\t').first, K_TAB);
  EXPECT_EQ(Press(SDLK_a, 'a').first, 'a');
}

TEST_F(Input, GrabRule) {
  cvar_t *fullscreen = Cvar_Get("r_fullscreen", "0", 0);
  struct {
    const char *fullscreen;
    connstate_t state;
    int catchers;
    const char *minimized;
    brboolean grab;
  } cases[] = {
      {"0", CA_ACTIVE, 0, "0", brtrue},
      {"0", CA_DISCONNECTED, 0, "0", brtrue},
      {"0", CA_ACTIVE, KEYCATCH_CONSOLE, "0", brfalse},
      {"1", CA_ACTIVE, KEYCATCH_CONSOLE, "0", brtrue},
      {"0", CA_LOADING, 0, "0", brfalse},
      {"1", CA_LOADING, 0, "0", brtrue},
      {"1", CA_ACTIVE, 0, "1", brfalse},
  };
  for (auto &c : cases) {
    Cvar_Set("r_fullscreen", c.fullscreen);
    Cvar_Set("com_minimized", c.minimized);
    cls.state = c.state;
    cls.keyCatchers = c.catchers;
    EXPECT_EQ(IN_WantGrab(), c.grab) << c.fullscreen << " " << c.state << " " << c.catchers << " " << c.minimized;
  }
  (void)fullscreen;
  cls.state = CA_DISCONNECTED;
  cls.keyCatchers = 0;
}

TEST_F(Input, ResizeSetsTheCustomMode) {
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_VIDEORESIZE;
  e.resize.w = 800;
  e.resize.h = 600;
  SDL_PushEvent(&e);
  IN_Frame();
  EXPECT_STREQ(Cvar_VariableString("r_customwidth"), "800");
  EXPECT_STREQ(Cvar_VariableString("r_customheight"), "600");
  EXPECT_STREQ(Cvar_VariableString("r_mode"), "-1");
}

TEST(InputDeathTest, InitBeforeVideoIsFatal) {
  BR_EXPECT_FATAL(IN_Init(), "IN_Init called before SDL_Init\\( SDL_INIT_VIDEO \\)");
}

TEST(InputNoVideo, RestartCommandIsHarmlessWithoutAWindow) {
  testing::internal::CaptureStdout();
  Sys_In_Restart_f();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("in_restart"), std::string::npos);
}

}  // namespace
