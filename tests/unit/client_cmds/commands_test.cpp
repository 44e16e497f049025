// commands_test.cpp: the client's own console commands: forwarding of
// unknown commands, "cmd", "configstrings", "reconnect", the command list
// the shutdown removes, the environment commands and the saved environment
// that programs started by the engine run with, the clipboard copy rule, and
// the settings whose values carry a rule.
#include "client_fixture.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace {

// A path that cannot be opened gives an empty string and no error, which lets WaitForFile poll for
// a file that does not exist yet.
std::string FileText(const std::string &path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits (bounded) until a started program has written its file.
std::string WaitForFile(const std::string &path) {
  // 300 rounds of 10 ms bound the wait to about three seconds, so a program that never starts
  // fails the test instead of hanging it.
  for (int i = 0; i < 300; i++) {
    std::string text = FileText(path);
    // The scripts write with echo, which ends its output with a newline. Text without one may
    // still be half written, so polling goes on.
    if (!text.empty() && text.back() == '\n') return text;
    usleep(10000);
  }
  // After the time-out the caller gets whatever is there, so its comparison shows the partial or
  // empty text.
  return FileText(path);
}

// The interpreter line and the 0755 mode together let the file be started by its path like any
// program. The body has to bring its own final newline.
void Script(const std::string &path, const std::string &body) {
  std::ofstream f(path);
  f << "#!/bin/sh\n" << body;
  f.close();
  chmod(path.c_str(), 0755);
}

// Lives outside the fixture because a console command handler is a plain function with no context
// argument. Nothing clears it between tests, so a second test using it would have to do that
// first.
std::vector<std::string> reconnectSeen;
void RecordConnect(void) { reconnectSeen.push_back(Cmd_Args()); }

}  // namespace

class ClientCommands : public ClientTest {};

TEST_F(ClientCommands, UnknownCommandsGoToTheServerOnlyWhenConnected) {
  // The rows pin the conditions for forwarding: a state of at least CA_CONNECTED, no demo playing,
  // and a name that is not empty and does not begin with '+' or '-'. A leading '-' is dropped
  // silently, while the other refusals print the name.
  struct {
    connstate_t state;
    bool demo;
    const char *line;
    const char *printed;
    const char *queued;  // null: nothing queued
  } cases[] = {
      {CA_ACTIVE, false, "-attack 12 300", "", nullptr},  // key release of an unbound button: silent
      {CA_DISCONNECTED, false, "-attack", "", nullptr},
      {CA_DISCONNECTED, false, "say hi", "Unknown command \"say\"\n", nullptr},
      {CA_CHALLENGING, false, "say hi", "Unknown command \"say\"\n", nullptr},
      {CA_CONNECTED, false, "say hi there", "", "say hi there"},
      {CA_ACTIVE, false, "score", "", "score"},
      {CA_ACTIVE, false, "score   ", "", "score"},  // no arguments: the name alone
      {CA_ACTIVE, true, "say hi", "Unknown command \"say\"\n", nullptr},
      {CA_ACTIVE, false, "+attack", "Unknown command \"+attack\"\n", nullptr},
      {CA_ACTIVE, false, "\"\" x", "Unknown command \"\"\n", nullptr},
  };
  for (auto &c : cases) {
    cls.state = c.state;
    clc.demoplaying = c.demo ? brtrue : brfalse;
    // The queue is not reset between rows, so each row measures its effect against the sequence
    // number found here.
    int before = clc.reliableSequence;
    std::string out = Printed([&] {
      // The function is called directly and not through Cmd_ExecuteString, so the line has to be
      // tokenized here first. Otherwise the tokens of the previous row would still be in place.
      Cmd_TokenizeString(c.line);
      CL_ForwardCommandToServer(c.line);
    });
    EXPECT_EQ(out, c.printed) << c.line;
    if (c.queued) {
      // An assertion, because without a new entry the slot read next would hold an older command.
      ASSERT_EQ(clc.reliableSequence, before + 1) << c.line;
      // The queue is a ring: the sequence number keeps growing and the mask folds it into the
      // array, which relies on MAX_RELIABLE_COMMANDS being a power of two.
      EXPECT_STREQ(clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], c.queued);
    } else {
      EXPECT_EQ(clc.reliableSequence, before) << c.line;
    }
  }
}

TEST_F(ClientCommands, CmdQueuesTheRestOfTheLineOnlyInAnActiveGame) {
  cls.state = CA_ACTIVE;
  EXPECT_EQ(Console("cmd say \"hello there\" now"), "");
  EXPECT_EQ(Console("cmd"), "");  // nothing to send
  // CA_CONNECTED is enough for forwarding an unknown command, but not for an explicit "cmd".
  cls.state = CA_CONNECTED;
  EXPECT_EQ(Console("cmd say x"), "Not connected to a server.\n");
  cls.state = CA_ACTIVE;
  clc.demoplaying = brtrue;
  EXPECT_EQ(Console("cmd say x"), "Not connected to a server.\n");
  // One entry for four lines shows that the bare "cmd" and both refusals queued nothing. The
  // quotes survive, so the raw rest of the line is sent and not the rejoined tokens.
  EXPECT_EQ(Queued(), std::vector<std::string>{"say \"hello there\" now"});
}

TEST_F(ClientCommands, ConfigstringsListsTheNonEmptyOnes) {
  EXPECT_EQ(Console("configstrings"), "Not connected to a server.\n");
  cls.state = CA_ACTIVE;
  gameState_t &gs = cl.gameState;
  const char *texts[] = {"", "first", "second"};
  // Packs the strings back to back with their terminators: "" at offset 0, "first" at 1 and
  // "second" at 1 + 6 = 7.
  int ofs = 0;
  for (const char *t : texts) {
    strcpy(gs.stringData + ofs, t);
    ofs += (int)strlen(t) + 1;
  }
  // The slots not set here keep offset 0 from the fixture's memset. That is the empty string, so
  // they are left out of the listing.
  gs.stringOffsets[0] = 1;
  gs.stringOffsets[1023] = 7;
  gs.stringOffsets[5] = MAX_GAMESTATE_CHARS + 40;  // never followed outside the text
  EXPECT_EQ(Console("configstrings"), "   0: first\n1023: second\n");
}

TEST_F(ClientCommands, ReconnectRefusesTheLoopbackAndRequeuesConnect) {
  // The fixture has registered the real "connect", so it is taken out before the recorder goes in
  // under that name. No connection is attempted.
  Cmd_RemoveCommand("connect");
  Cmd_AddCommand("connect", RecordConnect);
  // The fixture zeroed cls, so the server name is empty here. That gets the same refusal as
  // "localhost".
  EXPECT_EQ(Console("reconnect"), "Can't reconnect to localhost.\n");
  strcpy(cls.servername, "localhost");
  EXPECT_EQ(Console("reconnect"), "Can't reconnect to localhost.\n");
  strcpy(cls.servername, "127.0.0.1:27961");
  EXPECT_EQ(Console("reconnect"), "");
  EXPECT_TRUE(reconnectSeen.empty());  // appended, not run at once
  // Running the buffer hands the recorder the stored server name with its port, which shows what
  // line was appended.
  Cbuf_Execute();
  EXPECT_EQ(reconnectSeen, std::vector<std::string>{"127.0.0.1:27961"});
}

TEST_F(ClientCommands, ClientinfoShowsStateServerAndUserInfo) {
  cls.state = CA_CONNECTED;
  strcpy(cls.servername, "10.0.0.1");
  std::string out = Console("clientinfo");
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // The 4 is the number of CA_CONNECTED.
  EXPECT_EQ(out.rfind("--------- Client Information ---------\nstate: 4\nServer: 10.0.0.1\nUser info settings:\n", 0),
            0u)
      << out;
  EXPECT_NE(out.find("name                UnnamedPlayer\n"), std::string::npos) << out;
  EXPECT_NE(out.find("rate                25000\n"), std::string::npos) << out;
  // 39 is the closing line of 38 dashes plus its newline. Output shorter than that would make the
  // subtraction wrap and substr throw.
  EXPECT_EQ(out.substr(out.size() - 39), "--------------------------------------\n");
}

TEST_F(ClientCommands, ShutdownRemovesItsListAndLeavesTheRest) {
  CL_RemoveCommands();  // names never registered (vid_restart, model, ...) are passed over
  const char *gone[] = {"cmd", "configstrings", "snd_reload", "disconnect", "connect", "rcon", "setenv", "showip"};
  // These are registered at start-up but stay after the teardown. A change to the removal list
  // that touches one of them fails here.
  const char *kept[] = {"clientinfo",        "reconnect",      "openurl",     "fs_openedList",
                        "fs_referencedList", "setRecommended", "updatescreen"};
  for (const char *c : gone) EXPECT_FALSE(Cmd_CommandExists(c)) << c;
  for (const char *c : kept) EXPECT_TRUE(Cmd_CommandExists(c)) << c;
  CL_RemoveCommands();  // a second teardown finds nothing and is harmless
}

TEST_F(ClientCommands, UsageAndRefusalTexts) {
  // The rows run in the fixture's disconnected state and without an rcon password. "openurl" takes
  // exactly one argument, so none and two both give the usage text.
  struct {
    const char *line;
    const char *printed;
  } cases[] = {
      {"openurl", "Usage: openurl <url>\n"},
      {"openurl a b", "Usage: openurl <url>\n"},
      {"snd_reload", ""},
      {"disconnect", ""},  // nothing to leave
      {"rcon status", "You must set 'rconPassword' before\nissuing an rcon command.\n"},
  };
  for (auto &c : cases) EXPECT_EQ(Console(c.line), c.printed) << c.line;
  // Called directly, because a console line without an argument stops at the usage text and never
  // gets this far.
  EXPECT_EQ(Printed([] { CL_OpenURL(""); }), "invalid/empty URL\n");
  EXPECT_EQ(Printed([] { CL_OpenURL(nullptr); }), "invalid/empty URL\n");
}

TEST_F(ClientCommands, DisconnectWhileConnectedRaisesTheDisconnectError) {
  cls.state = CA_ACTIVE;
  bool raised = false;
  // The command leaves through the engine's error path instead of returning, so it has to run
  // inside RaisesError for the test to carry on.
  std::string out = Printed([&] { raised = RaisesError([](void *) { Cmd_ExecuteString("disconnect"); }, nullptr); });
  EXPECT_TRUE(raised);
  EXPECT_STREQ(com_errorMessage, "Disconnected from server");
  EXPECT_STREQ(Cvar_VariableString("g_reloading"), "0");
}

// ---- the environment

TEST_F(ClientCommands, SetenvJoinsWordsEachFollowedByABlank) {
  // The environment belongs to the whole process, so a value left from elsewhere would spoil the
  // "undefined" check.
  unsetenv("BR_CL_SETENV");
  EXPECT_EQ(Console("setenv"), "");
  EXPECT_EQ(Console("setenv BR_CL_SETENV"), "BR_CL_SETENV undefined\n");
  EXPECT_EQ(Console("setenv BR_CL_SETENV a b"), "");
  EXPECT_STREQ(getenv("BR_CL_SETENV"), "a b ");
  EXPECT_EQ(Console("setenv BR_CL_SETENV"), "BR_CL_SETENV=a b \n");
  // A quoted argument is one word: its inner blanks stay as they are and a single blank follows
  // it.
  EXPECT_EQ(Console("setenv BR_CL_SETENV \"x  y\""), "");
  EXPECT_STREQ(getenv("BR_CL_SETENV"), "x  y ");

  // The whole entry, name and '=' included, is held to 1023 characters.
  std::string word(1500, 'v');
  // "BR_CL_SETENV=" takes 13 characters, so 1010 remain for the value out of the 1500 given.
  Console("setenv BR_CL_SETENV " + word);
  ASSERT_TRUE(getenv("BR_CL_SETENV"));
  EXPECT_EQ(strlen("BR_CL_SETENV=") + strlen(getenv("BR_CL_SETENV")), 1023u);
}

TEST_F(ClientCommands, ProgramsTheEngineStartsSeeTheEnvironmentItStartedWith) {
  // Kept for the last line of the test, because the console changes PATH for the whole process.
  const std::string path = getenv("PATH");
  setenv("BR_CL_ORIGINAL", "start", 1);
  unsetenv("BR_CL_PLANTED");

  const std::string bin = root + "/bin";
  MakeDirs(bin);
  Script(bin + "/good-browser", "echo \"good $1 [$BR_CL_ORIGINAL] [$BR_CL_PLANTED]\" > " + root + "/browser.out\n");
  Script(bin + "/evil-browser", "echo evil > " + root + "/browser.out\n");
  Script(home + "/openurl.sh", "echo \"script $1 [$BR_CL_ORIGINAL] [$BR_CL_PLANTED]\" > " + root + "/script.out\n");
  setenv("BROWSER", (bin + "/good-browser").c_str(), 1);
  // Takes the snapshot that started programs receive. It has to come after BROWSER and
  // BR_CL_ORIGINAL are set and before the console lines change them.
  Sys_SaveEnvironment();  // the program to use was chosen before start-up

  // What a module could queue: change the engine's environment, then start programs.
  Console("setenv BR_CL_PLANTED yes");
  Console("setenv BR_CL_ORIGINAL changed");
  Console("setenv BROWSER " + bin + "/evil-browser");
  Console("setenv PATH /nonexistent");
  EXPECT_STREQ(getenv("BR_CL_PLANTED"), "yes ");  // the engine itself sees the change

  // the dialog path (looked up on the saved PATH)
  EXPECT_EQ(Sys_System("sh", "-c", "test -z \"$BR_CL_PLANTED\" && test \"$BR_CL_ORIGINAL\" = start", nullptr), 0);
  // the browser
  Printed([] { Sys_OpenUrl("http://example.test/a"); });
  EXPECT_EQ(WaitForFile(root + "/browser.out"), "good http://example.test/a [start] []\n");
  // the URL script
  Cvar_Set("fs_homepath", home.c_str());
  Cvar_Set("fs_basepath", base.c_str());
  Printed([] { Sys_OpenURL("http://example.test/b", brfalse); });
  EXPECT_EQ(WaitForFile(root + "/script.out"), "script http://example.test/b [start] []\n");
  setenv("PATH", path.c_str(), 1);
}

// ---- the clipboard

TEST_F(ClientCommands, ClipboardTextBecomesOneLineOfWholeCharacters) {
  // Each of these three becomes one blank, which gives the three blanks expected below.
  const std::string controls = "\t\n\r";
  const std::string four = "\xF0\x9F\x98\x80";  // one four-byte character
  const std::string two = "\xC3\xA9";           // one two-byte character
  // buflen includes the terminator: three blanks and a four-byte character need 3 + 4 + 1 = 8, so
  // 7 drops the whole character and never splits it.
  struct {
    std::string text;
    int buflen;
    std::string expected;
  } cases[] = {
      {controls + four, 4, "   "},
      {controls + four, 7, "   "},  // 3 + 4 leaves no room for the terminator
      {controls + four, 8, "   " + four},
      {"ab\x7f" "c", 16, "ab c"},
      {two + two, 4, two},
      {two, 2, ""},
      {"abc", 1, ""},
      {"", 8, ""},
  };
  for (auto &c : cases) {
    char buf[32];
    // The fill makes a stray write visible at buf[buflen]. This needs each buflen to stay below
    // 32; the largest row uses 16.
    memset(buf, 'Z', sizeof(buf));
    CL_CopyClipboardText(buf, c.buflen, c.text.c_str());
    EXPECT_EQ(std::string(buf), c.expected) << c.buflen;
    EXPECT_LT((int)strlen(buf), c.buflen);
    EXPECT_EQ(buf[c.buflen], 'Z') << "wrote past the buffer";
  }
}

// ---- settings with a rule

TEST_F(ClientCommands, VoiceIsTurnedOffAtStartWhenTheRateIsTooLow) {
  // The fixture's start-up had the default rate: voice stays on.
  EXPECT_EQ(settingsOutput.find("VoIP"), std::string::npos);
  EXPECT_EQ(cl_voip->integer, 1);

  // Start-up is run a second time with a low rate, since the check is made inside CL_InitSettings.
  Cvar_Set("rate", "5000");
  std::string out = Printed([] { CL_InitSettings(); });
  EXPECT_EQ(out,
            "^3Your network rate is too slow for VoIP.\nSet 'Data Rate' to 'LAN/Cable/xDSL' in "
            "'Setup/System/Network' and restart.\nUntil then, VoIP is disabled.\n");
  EXPECT_EQ(cl_voip->integer, 0);  // off now, not only after a restart
  EXPECT_NE(std::string(Cvar_InfoString(CVF_USERINFO)).find("\\cl_voip\\0"), std::string::npos);
}

TEST_F(ClientCommands, UserInfoCarriesThePlayersSettings) {
  std::string info = Cvar_InfoString(CVF_USERINFO);
  // The leading backslash anchors each key, so a longer name that merely ends in "rate" cannot
  // match.
  for (const char *pair : {"\\name\\UnnamedPlayer", "\\rate\\25000", "\\snaps\\120", "\\cl_wwwDownload\\1",
                           "\\cl_voip\\1"})
    EXPECT_NE(info.find(pair), std::string::npos) << pair << " in " << info;
  // Nothing transient (the rcon password) ever goes to a server.
  Cvar_Set("rconPassword", "hush");
  // Searches for the value and not the variable's name, so the password would be found under
  // whatever key it appeared.
  EXPECT_EQ(std::string(Cvar_InfoString(CVF_USERINFO)).find("hush"), std::string::npos);
}

TEST_F(ClientCommands, SettingsAServerMustNotCreateExistWithTheirDefaults) {
  struct {
    const char *name;
    const char *value;
  } cases[] = {{"nextdemo", ""}, {"cl_newProfile", "0"}};
  for (auto &c : cases) {
    // A negative flag word stands for a variable that does not exist, so this is the existence
    // check.
    EXPECT_GE(Cvar_Flags(c.name), 0) << c.name;
    EXPECT_FALSE(Cvar_Flags(c.name) & (CVF_SYSTEMINFO | CVF_USER_MADE)) << c.name;
    EXPECT_STREQ(Cvar_VariableString(c.name), c.value) << c.name;
  }
  EXPECT_EQ(Cvar_Flags("cl_profile") & CVF_READ_ONLY, CVF_READ_ONLY);  // names the key file's folder
}
