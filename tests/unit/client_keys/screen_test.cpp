// screen_test.cpp: the screen frame through a logging renderer: the drawing
// order by connection state at 4:3 and 16:9, no frame without a ui module or
// a started renderer, the re-entry guard, the debug graph's ring, and the big
// strings with their shadows and colour codes.
#include "keys_fixture.h"

namespace {

// What SetColor logs for colour 0 of the colour table.
std::string ColorZero() {
  const float *c = g_color_table[0];
  return "SetColor " + Num(c[0]) + "," + Num(c[1]) + "," + Num(c[2]) + "," + Num(c[3]);
}

// The log reduced to the frame's landmarks: renderer frames, module calls,
// and the full-screen black fill.
std::vector<std::string> Landmarks(const std::vector<std::string> &log, int w, int h) {
  std::vector<std::string> out;
  const std::string black = "Pic 0 0 " + std::to_string(w) + " " + std::to_string(h) + " 0 0 0 0 3";
  for (size_t i = 0; i < log.size(); i++) {
    const std::string &l = log[i];
    if (l.rfind("BeginFrame", 0) == 0 || l == "EndFrame" || l.rfind("ui ", 0) == 0 || l.rfind("cg ", 0) == 0)
      out.push_back(l);
    else if (l == black && i > 0 && log[i - 1] == ColorZero())
      out.push_back("black");
    else if (l.find(" 0.5 0.25 0.5625 0.3125 2") != std::string::npos && (out.empty() || out.back() != "text"))
      out.push_back("text");  // a console cell of the character set ("K" of the banner: row 4, column 11)
  }
  return out;
}

struct Frame {
  connstate_t state;
  std::vector<std::string> at43, at169;
};

}  // namespace

TEST_F(KeysTest, TheFrameDrawsByConnectionState) {
  const std::vector<Frame> frames = {
      {CA_DISCONNECTED,
       {"BeginFrame 0", "ui menu 1", "text", "EndFrame"},
       {"BeginFrame 0", "black", "ui menu 1", "text", "EndFrame"}},
      {CA_CONNECTING,
       {"BeginFrame 0", "ui refresh", "ui connectscreen 0", "EndFrame"},
       {"BeginFrame 0", "black", "ui refresh", "ui connectscreen 0", "EndFrame"}},
      {CA_LOADING,
       {"BeginFrame 0", "cg frame", "ui refresh", "ui connectscreen 1", "EndFrame"},
       {"BeginFrame 0", "black", "cg frame", "ui refresh", "ui connectscreen 1", "EndFrame"}},
      {CA_ACTIVE, {"BeginFrame 0", "cg frame", "EndFrame"}, {"BeginFrame 0", "cg frame", "EndFrame"}},
  };
  CL_ConsolePrint("Korvath\n");
  for (const Frame &f : frames) {
    for (int wide = 0; wide < 2; wide++) {
      SCOPED_TRACE(std::to_string(f.state) + (wide ? " 1280x720" : " 640x480"));
      const int w = wide ? 1280 : 640, h = wide ? 720 : 480;
      Renderer(w, h);
      Modules();
      cls.state = f.state;
      Log().clear();
      SCR_UpdateScreen();
      EXPECT_EQ(Joined(Landmarks(Log(), w, h)), Joined(wide ? f.at169 : f.at43)) << Joined(Log());
    }
  }
  // the menu over the game, and the console over both
  cls.state = CA_ACTIVE;
  cls.keyCatchers = KCATCH_UI;
  Log().clear();
  SCR_UpdateScreen();
  EXPECT_EQ(Joined(Landmarks(Log(), 1280, 720)), "BeginFrame 0\ncg frame\nui refresh\nEndFrame\n");
  cls.keyCatchers = 0;

  // a stereo context draws both eyes in one frame
  cls.glconfig.stereoEnabled = brtrue;
  Log().clear();
  SCR_UpdateScreen();
  EXPECT_EQ(Joined(Landmarks(Log(), 1280, 720)), "BeginFrame 1\ncg frame\nBeginFrame 2\ncg frame\nEndFrame\n");
}

TEST_F(KeysTest, NoFrameWithoutTheUiOrAStartedRenderer) {
  Renderer(640, 480);
  cls.state = CA_DISCONNECTED;
  SCR_UpdateScreen();  // no ui module
  EXPECT_TRUE(Log().empty()) << Joined(Log());
  Modules();
  cls.rendererStarted = brfalse;
  SCR_UpdateScreen();
  EXPECT_TRUE(Log().empty()) << Joined(Log());
  // a renderer that was shut down leaves an empty table: the helpers skip it
  memset(&re, 0, sizeof(re));
  cls.rendererStarted = brtrue;
  SCR_UpdateScreen();
  SCR_FillRect(0, 0, 10, 10, colorRed);
  SCR_DrawBigString(0, 0, "text", 1, brfalse);
  Con_DrawConsole();
  EXPECT_EQ(Joined(Log()), "ui menu 1\n");
}

TEST_F(KeysTest, AFrameAskedForInsideAFrameIsNotDrawnAndTheNextIs) {
  Renderer(640, 480);
  Modules();
  cls.state = CA_CONNECTED;
  UiRefreshHook() = [] {
    SCR_UpdateScreen();
    SCR_UpdateScreen();
  };
  SCR_UpdateScreen();
  int begins = 0;
  for (auto &l : Log()) begins += l.rfind("BeginFrame", 0) == 0;
  EXPECT_EQ(begins, 1) << Joined(Log());
  EXPECT_EQ(Log().back(), "EndFrame");
  Log().clear();
  SCR_UpdateScreen();
  EXPECT_EQ(Log().front(), "BeginFrame 0");
}

TEST_F(KeysTest, DebugGraphDrawsTheNewestSamplesAndNothingWithoutHeight) {
  Renderer(4, 100);
  Cvar_Set("graphheight", "10");
  for (float v : {3.0f, -4.0f, 25.0f, 1e30f, -1e30f}) SCR_DebugGraph(v);
  Log().clear();
  SCR_DrawDebugGraph();
  EXPECT_EQ(Joined(Log()),
            ColorZero() + "\nPic 0 90 4 10 0 0 0 0 3\nSetColor null\n"
            "Pic 3 100 1 0 0 0 0 0 3\n"    // -1e30 wraps into the graph
            "Pic 2 93 1 7 0 0 0 0 3\n"     // 1e30: saturated, then modulo 10
            "Pic 1 95 1 5 0 0 0 0 3\n"     // 25 modulo 10
            "Pic 0 94 1 6 0 0 0 0 3\n");   // -4 + 10
  Cvar_Set("graphheight", "0");
  Log().clear();
  SCR_DrawDebugGraph();
  EXPECT_TRUE(Log().empty());
  Cvar_Set("graphheight", "-3");
  SCR_DrawDebugGraph();
  EXPECT_TRUE(Log().empty());
  Cvar_Set("graphheight", "32");
}

TEST_F(KeysTest, BigStringsDrawShadowsAndColourCodes) {
  Renderer(640, 480);
  const float blue[4] = {0, 0, 1, 0.5f};
  SCR_DrawStringExt(10, 20, 16, "A^1B", blue, brfalse, brfalse);
  // shadow: A and B in black 2 units down and right, then A blue, B in colour 1
  EXPECT_EQ(Joined(Log()),
            "SetColor 0,0,0,0.5\n"
            "Pic 12 22 16 16 0.0625 0.25 0.125 0.3125 2\n"
            "Pic 28 22 16 16 0.125 0.25 0.1875 0.3125 2\n"
            "SetColor 0,0,1,0.5\n"
            "Pic 10 20 16 16 0.0625 0.25 0.125 0.3125 2\n"
            "SetColor 1,0,0,0.5\n"
            "Pic 26 20 16 16 0.125 0.25 0.1875 0.3125 2\n"
            "SetColor null\n");
  Log().clear();
  SCR_DrawStringExt(10, 20, 16, "A^1B", blue, brfalse, brtrue);
  std::vector<std::string> text(Log().begin() + 5, Log().end());
  EXPECT_EQ(Joined(text),
            "SetColor 0,0,1,0.5\n"
            "Pic 10 20 16 16 0.0625 0.25 0.125 0.3125 2\n"    // A
            "Pic 26 20 16 16 0.875 0.3125 0.9375 0.375 2\n"   // ^ in the colour before the code
            "SetColor 1,0,0,0.5\n"
            "Pic 42 20 16 16 0.0625 0.1875 0.125 0.25 2\n"    // 1
            "Pic 58 20 16 16 0.125 0.25 0.1875 0.3125 2\n"    // B
            "SetColor null\n");
  EXPECT_EQ(SCR_GetBigStringWidth("ab^1"), 32);
  EXPECT_EQ(SCR_GetBigStringWidth("a^^b^2c"), 64);
  EXPECT_EQ(SCR_ConsoleFontStringWidth("ab", 5), 40);  // the bitmap set counts what it is asked
  cls.useLegacyConsoleFont = brfalse;
  EXPECT_EQ(SCR_ConsoleFontStringWidth("ab", 5), 18);  // the font: 9 a character, only those there
  EXPECT_EQ(SCR_ConsoleFontStringWidth("", 5), 0);
  EXPECT_EQ(SCR_ConsoleFontCharHeight(), 15 + 0.3f * cl_consoleFontSize->value);
}

TEST_F(KeysTest, TheEditLineDrawsItsVisiblePartAndCursor) {
  Renderer(640, 480);
  g_consoleField.widthInChars = 5;
  Field_Set(&g_consoleField, "abcdefgh");
  cls.realtime = 0;  // the cursor's on-phase
  Log().clear();
  Field_Draw(&g_consoleField, 100, 50, brtrue, brtrue, 1);
  std::string log = Joined(Log());
  // four characters (e..h) from the scroll position, the yellow bar, the cursor after h
  EXPECT_NE(log.find("Pic 100 38 8 16 0.3125 0.375 0.375 0.4375 2\n"), std::string::npos) << log;  // 'e'
  EXPECT_NE(log.find("SetColor 1,1,0,0.25\nPic 116 53 16 2 0 0 0 0 3\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SetColor 1,1,0,0.5\nPic 132 50 8 2 0 0 0 0 3\n"), std::string::npos) << log;
  cls.realtime = 256;  // off-phase: no cursor
  Log().clear();
  Field_Draw(&g_consoleField, 100, 50, brtrue, brtrue, 1);
  EXPECT_EQ(Joined(Log()).find("SetColor 1,1,0,0.5"), std::string::npos);
}
