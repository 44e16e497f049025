// routing_test.cpp: where key and character events go: the console, the ui
// module, the cgame module or the key's binding, by key catcher, key kind and
// connection state; the console's keys, and the chat line.
#include "keys_fixture.h"

namespace {

struct Route {
  const char *what;
  int catchers;
  connstate_t state;
  int key;
  brboolean down;
  std::vector<std::string> expect;  // the module calls and commands, in order; "page" for the console
};

}  // namespace

TEST_F(KeysTest, KeysGoToTheConsoleTheModulesOrTheBindings) {
  const int C = KCATCH_CONSOLE, U = KCATCH_UI, G = KCATCH_CGAME;
  const std::vector<Route> routes = {
      // a key bound to a command: pressed
      {"bound, active, nothing catches", 0, CA_ACTIVE, K_PGUP, brtrue, {"cmd tkcmd "}},
      {"bound, active, console", C, CA_ACTIVE, K_PGUP, brtrue, {"page"}},
      {"bound, active, console over ui", C | U, CA_ACTIVE, K_PGUP, brtrue, {"page"}},
      {"bound, active, ui", U, CA_ACTIVE, K_PGUP, brtrue, {"ui key 142 1"}},
      {"bound, active, ui over cgame", U | G, CA_ACTIVE, K_PGUP, brtrue, {"ui key 142 1"}},
      {"bound, active, cgame", G, CA_ACTIVE, K_PGUP, brtrue, {"cg key 142 1"}},
      {"bound, disconnected: the console fills the screen", 0, CA_DISCONNECTED, K_PGUP, brtrue, {"page"}},
      // released: only the modules hear it; the console never does
      {"bound, released, ui", U, CA_ACTIVE, K_PGUP, brfalse, {"ui key 142 0"}},
      {"bound, released, cgame", G, CA_ACTIVE, K_PGUP, brfalse, {"cg key 142 0"}},
      {"bound, released, console", C, CA_ACTIVE, K_PGUP, brfalse, {}},
      {"bound, released, nothing", 0, CA_ACTIVE, K_PGUP, brfalse, {}},
      // a button binding: the release runs whatever catches keys
      {"button, pressed", 0, CA_ACTIVE, 'w', brtrue, {"cmd +tkfwd 119 100"}},
      {"button, released", 0, CA_ACTIVE, 'w', brfalse, {"cmd -tkfwd 119 200"}},
      {"button, released, console", C, CA_ACTIVE, 'w', brfalse, {"cmd -tkfwd 119 200"}},
      {"button, released, ui", U, CA_ACTIVE, 'w', brfalse, {"ui key 119 0", "cmd -tkfwd 119 200"}},
      {"button, released, cgame", G, CA_ACTIVE, 'w', brfalse, {"cg key 119 0", "cmd -tkfwd 119 200"}},
      {"button, pressed, console", C, CA_ACTIVE, 'w', brtrue, {}},
      // escape
      {"escape, cgame: takes the keyboard back", G, CA_ACTIVE, K_ESCAPE, brtrue, {"cg event 0"}},
      {"escape, ui", U, CA_ACTIVE, K_ESCAPE, brtrue, {"ui key 27 1"}},
      {"escape, console, active", C, CA_ACTIVE, K_ESCAPE, brtrue, {"console closed"}},
      {"escape, active", 0, CA_ACTIVE, K_ESCAPE, brtrue, {"ui menu 2"}},
      {"escape, disconnected", 0, CA_DISCONNECTED, K_ESCAPE, brtrue, {"ui menu 1"}},
      {"escape, released", 0, CA_ACTIVE, K_ESCAPE, brfalse, {}},
      // the console key: toggles on press whatever catches keys
      {"console key", U, CA_ACTIVE, K_CONSOLE, brtrue, {"console opened"}},
      {"console key, released", U, CA_ACTIVE, K_CONSOLE, brfalse, {}},
  };
  for (const Route &r : routes) {
    SCOPED_TRACE(r.what);
    Reset();
    Modules();
    Console("bind PGUP tkcmd");
    Console("bind w +tkfwd");
    cls.state = r.state;
    cls.keyCatchers = r.catchers;
    con.current = con.display = 1000;
    con.totallines = 840;
    con.linewidth = 78;
    if (!r.down) keys[r.key].down = brtrue;
    Log().clear();
    Printed([&] { CL_KeyEvent(r.key, r.down, r.down ? 100 : 200); });
    std::vector<std::string> got = Log();
    Log().clear();
    std::vector<std::string> after = Run();
    got.insert(got.end(), after.begin(), after.end());
    if (con.display != 1000) got.push_back("page");
    if ((r.catchers & C) && !(cls.keyCatchers & C)) got.push_back("console closed");
    if (!(r.catchers & C) && (cls.keyCatchers & C)) got.push_back("console opened");
    // escape while not active also disconnects; what matters here is the menu
    std::vector<std::string> menuOnly;
    for (auto &g : got)
      if (g.rfind("ui call", 0) != 0) menuOnly.push_back(g);
    EXPECT_EQ(Joined(menuOnly), Joined(r.expect));
  }
}

TEST_F(KeysTest, MouseMotionGoesToTheModuleHoldingTheKeyboardOrToTheView) {
  const int U = KCATCH_UI, G = KCATCH_CGAME;
  struct Case {
    int catchers;
    std::vector<std::string> expect;
    int viewDx, viewDy;
  } cases[] = {
      {U, {"ui mouse 7 -3"}, 0, 0},
      {U | G, {"ui mouse 7 -3"}, 0, 0},  // the ui comes first
      {G, {"cg mouse 7 -3"}, 0, 0},
      {0, {}, 7, -3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.catchers);
    Reset();
    Modules();
    cls.state = CA_ACTIVE;
    cls.keyCatchers = c.catchers;
    const int slot = cl.mouseIndex & 1;
    cl.mouseDx[slot] = cl.mouseDy[slot] = 0;
    Log().clear();
    CL_MouseEvent(7, -3, 100);
    EXPECT_EQ(Joined(Log()), Joined(c.expect));
    EXPECT_EQ(cl.mouseDx[slot], c.viewDx);
    EXPECT_EQ(cl.mouseDy[slot], c.viewDy);
  }
}

TEST_F(KeysTest, AButtonHeldWhileTheConsoleOpensIsStillReleased) {
  Modules();
  cls.state = CA_ACTIVE;
  Console("bind w +tkfwd");
  Press('w', 10);
  EXPECT_EQ(Joined(Run()), "cmd +tkfwd 119 10\n");
  Console("toggleconsole");
  EXPECT_TRUE(cls.keyCatchers & KCATCH_CONSOLE);
  Release('w', 20);
  EXPECT_EQ(Joined(Run()), "cmd -tkfwd 119 20\n");
  EXPECT_EQ(anykeydown, 0);

  // The console key releases every held key at once (time 0).
  Console("toggleconsole");
  Press('w', 30);
  Run();
  Press(K_CONSOLE, 40);
  EXPECT_EQ(Joined(Run()), "cmd -tkfwd 119 0\n");
  EXPECT_FALSE(keys['w'].down);
}

TEST_F(KeysTest, KeyStatesCountPressesAndRepeats) {
  Press('a');
  Press('a');  // auto-repeat
  Press('b');
  EXPECT_EQ(keys['a'].repeats, 2);
  EXPECT_EQ(anykeydown, 2);
  Release('a');
  Release('a');
  Release('b');
  Release('b');
  EXPECT_EQ(anykeydown, 0);
  EXPECT_EQ(keys['a'].repeats, 0);
  CL_KeyEvent(0, brtrue, 1);  // key 0 and numbers outside the table touch nothing
  CL_KeyEvent(-5, brtrue, 1);
  CL_KeyEvent(MAX_KEYS, brtrue, 1);
  EXPECT_EQ(anykeydown, 0);
  EXPECT_FALSE(Key_IsDown(-5));
  EXPECT_FALSE(Key_IsDown(MAX_KEYS));

  // Alt+Enter flips the full-screen setting; nothing else hears it.
  Cvar_Set("r_fullscreen", "0");
  Press(K_ALT);
  Press(K_ENTER);
  EXPECT_STREQ(Cvar_VariableString("r_fullscreen"), "1");
}

TEST_F(KeysTest, CharactersGoToTheConsoleLineOrTheUi) {
  Modules();
  cls.state = CA_ACTIVE;
  cls.keyCatchers = KCATCH_CONSOLE | KCATCH_UI;
  Type("ab");
  EXPECT_STREQ(g_consoleField.buffer, "ab");
  cls.keyCatchers = KCATCH_UI;
  CL_CharEvent("x");
  CL_CharEvent("\xc3\xa9");  // one two-byte character, packed first byte lowest
  CL_CharEvent("\xc3\xa4");  // its packing has the character bit set already
  EXPECT_EQ(Joined(Log()), "ui key " + std::to_string('x' | KEY_CHAR_BIT) + " 11\nui key " +
                               std::to_string(0xa9c3 | KEY_CHAR_BIT) + " 11\nui key " +
                               std::to_string(0xa4c3 | KEY_CHAR_BIT) + " 15\n");
  Log().clear();
  cls.keyCatchers = KCATCH_CGAME;  // the cgame module receives no characters
  CL_CharEvent("y");
  cls.keyCatchers = 0;
  CL_CharEvent("z");
  EXPECT_TRUE(Log().empty());
  EXPECT_STREQ(g_consoleField.buffer, "ab");
  cls.state = CA_DISCONNECTED;
  CL_CharEvent("z");
  EXPECT_STREQ(g_consoleField.buffer, "abz");
}

// A chat line reaches the server as one "say" with the words typed, and
// nothing in it runs as a console command.
TEST_F(KeysTest, AChatLineIsSentAsOneSayAndNeverRunsCommands) {
  cls.state = CA_ACTIVE;
  clc.serverMessageSequence = 1;
  cls.keyCatchers = KCATCH_CONSOLE;
  Cvar_Get("tk_secret", "hunter2", 0);
  Type("gg; tkcmd $tk_secret$ \"q\" // end \\");
  std::string printed = Printed([] {
    Press(K_ENTER);
    Cbuf_Execute();
  });
  EXPECT_NE(printed.find("]gg; tkcmd $tk_secret$ \"q\" // end \\\n"), std::string::npos) << printed;
  EXPECT_TRUE(Log().empty()) << Joined(Log());
  std::vector<std::string> q = Queued();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].rfind("say ", 0), 0u) << q[0];
  // the server reads the words as they were typed
  Cmd_TokenizeString(q[0].c_str());
  EXPECT_STREQ(Cmd_Argv(0), "say");
  std::string words;
  for (int i = 1; i < Cmd_Argc(); i++) words += std::string(i > 1 ? " " : "") + Cmd_Argv(i);
  EXPECT_EQ(words, "gg; tkcmd $tk_secret$ \"q\" // end \\");
  EXPECT_STREQ(g_consoleField.buffer, "");

  // a slash makes it a command
  Type("/tkcmd ran");
  Printed([] { Press(K_ENTER); });
  EXPECT_EQ(Joined(Run()), "cmd tkcmd ran\n");
}

TEST_F(KeysTest, EnterWhileDisconnectedRunsTheLineAsACommand) {
  cls.state = CA_DISCONNECTED;
  Type("tkcmd x");
  std::string printed = Printed([] { Press(K_ENTER); });
  EXPECT_NE(printed.find("]\\tkcmd x\n"), std::string::npos) << printed;
  EXPECT_EQ(Joined(Run()), "cmd tkcmd x\n");
  // history: up brings the line back, down clears it
  Press(K_UPARROW);
  EXPECT_STREQ(g_consoleField.buffer, "\\tkcmd x");
  Press(K_DOWNARROW);
  EXPECT_STREQ(g_consoleField.buffer, "");
  Type("draft");
  Press(K_DOWNARROW);  // no newer line: the draft goes into the history
  EXPECT_STREQ(g_consoleField.buffer, "");
  Press(K_UPARROW);
  EXPECT_STREQ(g_consoleField.buffer, "draft");
}

TEST_F(KeysTest, ConsoleScrollKeysPageWithinTheRing) {
  cls.state = CA_DISCONNECTED;
  con.linewidth = 78;
  con.totallines = 840;
  con.current = con.display = 2000;
  Press(K_PGUP);
  EXPECT_EQ(con.display, 1998);
  Press(K_MWHEELUP);
  EXPECT_EQ(con.display, 1996);
  Press(K_CTRL);
  Press(K_MWHEELUP);
  EXPECT_EQ(con.display, 1990);
  Press(K_END);  // Ctrl+End: the bottom
  EXPECT_EQ(con.display, 2000);
  Press(K_HOME);  // Ctrl+Home: the oldest line the ring holds
  EXPECT_EQ(con.display, 2000 - 840 + 1);
  Release(K_CTRL);
  Press(K_PGDN);
  EXPECT_EQ(con.display, 2000 - 840 + 3);
  Press(K_ALT);  // with Alt held the console ignores keys
  Press(K_PGDN);
  EXPECT_EQ(con.display, 2000 - 840 + 3);
}
