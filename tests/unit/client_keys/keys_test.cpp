// keys_test.cpp: key names and numbers, the binding commands and hash, and
// the binding lines of the configuration file read back through the
// command buffer.
#include "keys_fixture.h"

#include <fstream>
#include <map>
#include <set>

namespace {

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every name the completion offers, in table order.
std::vector<std::string> &Names() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

TEST_F(KeysTest, EveryKeyNumberAndEveryNameRoundTrips) {
  for (int k = 0; k <= K_CONSOLE - 1; k++) {
    SCOPED_TRACE(k);
    EXPECT_EQ(Key_StringToKeynum(Key_KeynumToString(k)), k);
  }
  Names().clear();
  Key_KeynameCompletion([](const char *s) { Names().push_back(s); });
  EXPECT_EQ(Names().size(), 250u);
  std::set<int> seen;
  for (const std::string &name : Names()) {
    SCOPED_TRACE(name);
    int k = Key_StringToKeynum(name.c_str());
    ASSERT_GE(k, 0);
    std::string lower = name;
    for (char &c : lower) c = (char)tolower((unsigned char)c);
    EXPECT_EQ(Key_StringToKeynum(lower.c_str()), k);  // any case
    if (seen.insert(k).second) EXPECT_EQ(Key_KeynumToString(k), name);  // the first name is canonical
  }
  // second names and the rules besides the table
  const std::map<std::string, int> cases = {
      {"KP_7", K_KP_HOME},   {"kp_0", K_KP_INS},  {"KP_PERIOD", K_KP_DEL}, {"WINDOWS", K_SUPER},
      {"0x41", 'A'},          {"0x7F", K_BACKSPACE}, {"0x22", '"'},         {"a", 'a'},
      {"\xe9", 0xe9},         {"\n", -1},          {"", -1},                {"0X41", -1},
      {"SUPER", -1},          {"CONSOLE", -1},     {"0x4g", -1},            {"nosuchkey", -1}};
  for (auto &c : cases) EXPECT_EQ(Key_StringToKeynum(c.first.c_str()), c.second) << c.first;
  const std::map<int, std::string> names = {{'"', "0x22"},          {';', "SEMICOLON"}, {'\\', "BACKSLASH"},
                                            {K_SUPER, "WINDOWS"},   {1, "0x01"},        {-1, "<KEY NOT FOUND>"},
                                            {-2, "<OUT OF RANGE>"}, {MAX_KEYS, "<OUT OF RANGE>"}};
  for (auto &n : names) EXPECT_EQ(Key_KeynumToString(n.first), n.second) << n.first;
  EXPECT_STRNE(Key_KeynumToString(K_CONSOLE), "");
  EXPECT_NE(Key_StringToKeynum(Key_KeynumToString(K_CONSOLE)), K_CONSOLE - 256);  // never another key
}

TEST_F(KeysTest, BindingCommandsSayWhatTheyDid) {
  struct Case {
    const char *line;
    const char *printed;
  } cases[] = {
      {"bind", "bind <key> [command] : attach a command to a key\n"},
      {"bind nosuchkey +attack", "\"nosuchkey\" isn't a valid key\n"},
      {"bind x", "\"x\" is not bound\n"},
      {"bind 0x41 say hi", ""},
      {"bind A", "\"A\" = \"say hi\"\n"},
      {"bind a", "\"a\" is not bound\n"},
      {"bind kp_7 +attack", ""},
      {"bind KP_7", "\"KP_7\" = +attack\n"},
      {"unbind", "unbind <key> : remove commands from a key\n"},
      {"unbind nosuchkey", "\"nosuchkey\" isn't a valid key\n"},
      {"unbind 0x41", ""},
      {"bind A", "\"A\" = \"\"\n"},  // unbound earlier: the empty binding
      {"bind ; echo", ""},
      {"bind 0x22 echo", ""},
      {"bindlist", "0x22 = echo\nSEMICOLON = echo\nKP_HOME = +attack\n"},
      {"unbindall", ""},
      {"bindlist", ""},
      {"bind SEMICOLON", "\"SEMICOLON\" = \"\"\n"},
  };
  for (auto &c : cases) EXPECT_EQ(Console(c.line), c.printed) << c.line;
  EXPECT_EQ(Key_GetBinding('A'), std::string(""));
  EXPECT_EQ(Key_GetBinding('z'), nullptr);  // never bound
  EXPECT_STREQ(Key_GetBinding(-1), "");
  EXPECT_STREQ(Key_GetBinding(MAX_KEYS), "");
}

TEST_F(KeysTest, BindingHashFindsBindingsWithoutRegardToCase) {
  // 43*119 + 97*120 + 116*121 + 116*122 + 97*123 + 99*124 + 107*125, low 10 bits
  EXPECT_EQ(Key_HashBinding("+attack"), (43 * 119 + 97 * 120 + 116 * 121 + 116 * 122 + 97 * 123 + 99 * 124 + 107 * 125) & 1023);
  EXPECT_EQ(Key_HashBinding("+ATTACK"), Key_HashBinding("+attack"));
  EXPECT_EQ(Key_HashBinding(""), 0);
  // bytes above 127 count as negative
  EXPECT_EQ(Key_HashBinding("\xff"), (-1 * 119) & 1023);

  Console("bind mouse1 +attack");
  Console("bind ctrl +Attack");
  Console("bind space +attack");
  int k1, k2;
  Key_GetBindingByString("+ATTACK", &k1, &k2);
  EXPECT_EQ(k1, K_SPACE);
  EXPECT_EQ(k2, K_CTRL);
  EXPECT_EQ(Key_GetKey("+ATTACK"), K_SPACE);
  Key_GetBindingByString("+nothing", &k1, &k2);
  EXPECT_EQ(k1, -1);
  EXPECT_EQ(k2, -1);
  EXPECT_EQ(Key_GetKey(nullptr), -1);

  cvar_modifiedFlags &= ~CVF_ARCHIVED;
  Key_SetBinding(MAX_KEYS, "x");  // outside the table: nothing
  EXPECT_FALSE(cvar_modifiedFlags & CVF_ARCHIVED);
  Key_SetBinding('q', "x");
  EXPECT_TRUE(cvar_modifiedFlags & CVF_ARCHIVED);
}

// What the configuration file holds is read back through the command buffer
// exactly as a start-up reads it: every binding comes back, and no binding
// text adds a command of its own.
TEST_F(KeysTest, WrittenBindingsRestoreEveryBindingAndRunNothing) {
  const std::map<int, std::string> bindings = {
      {'w', "+forward"},
      {'"', "say quote"},                       // named by its hex form
      {1, "echo one"},                          // a control key: hex form too
      {';', "echo semi"},
      {'\\', "echo back"},
      {K_KP_HOME, "+attack"},
      {K_JOY(16), "say \"quoted\" words"},
      {0xe9, "echo high"},
      {'m', "say gg; tkcmd chained"},           // ";" stays inside the binding
      {'n', "say gg\ntkcmd newline"},          // a module's binding with a line end
      {'o', "say a\r\ntkcmd crlf"},
      {'p', "say $rconPassword$ // not a comment"},
      {'r', "echo /* opens"},                  // a comment across lines would join two bindings
      {'s', "echo closes */\";tkcmd;\""},
  };
  for (auto &b : bindings) Key_SetBinding(b.first, b.second.c_str());
  Key_SetBinding(K_CONSOLE, "echo console");  // no name that reads back: not written

  fileHandle_t f = FS_FOpenFileWrite("bindings.cfg");
  Key_WriteBindings(f);
  FS_FCloseFile(f);
  std::string text = ReadFile(home + "/main/bindings.cfg");
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.rfind("unbindall\n", 0), 0u);
  EXPECT_NE(text.find("bind 0x22 \"say quote\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("bind w +forward\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("echo console"), std::string::npos) << text;
  int lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 1 + (int)bindings.size()) << text;

  Console("unbindall");
  Log().clear();
  Printed([] {
    Cbuf_AddText("exec bindings.cfg\n");
    Cbuf_Execute();
  });
  EXPECT_TRUE(Log().empty()) << Joined(Log());  // tkcmd never ran
  for (auto &b : bindings) {
    std::string want = b.second;
    for (char &c : want)
      if (c == '\n' || c == '\r') c = ';';
    ASSERT_TRUE(Key_GetBinding(b.first)) << b.first;
    EXPECT_EQ(Key_GetBinding(b.first), want) << b.first;
  }
  EXPECT_STREQ(Key_GetBinding(K_CONSOLE), "");  // cleared by unbindall, not rebound elsewhere
  EXPECT_EQ(Key_GetBinding('i'), nullptr);
}

TEST_F(KeysTest, EditbindOpensTheConsoleWithTheBindLine) {
  Console("bind f +forward");
  EXPECT_EQ(Console("editbind"), "editbind <key> : edit a key binding (in the in-game console)");
  EXPECT_EQ(Console("editbind nosuchkey"), "\"nosuchkey\" isn't a valid key\n");
  Console("editbind f");
  EXPECT_TRUE(cls.keyCatchers & KCATCH_CONSOLE);
  EXPECT_STREQ(g_consoleField.buffer, "/bind f +forward");
  Console("editbind kp_7");
  EXPECT_STREQ(g_consoleField.buffer, "/bind KP_HOME ");
  Console("bind g say two words");
  Console("editbind g");
  EXPECT_STREQ(g_consoleField.buffer, "/bind g \"say two words\"");
}
