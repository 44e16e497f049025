// test_client_modules.cpp: the client's test modules, native and bytecode,
// driven through the module runtime against a stand-in for the client's
// system calls: what they log, when they take the keyboard, what the probe
// commands pass and show, the order in which the cgame fetches snapshots and
// server commands, and the out-of-range requests of the bytecode builds.
#include "client_modules_fixture.h"

#include <stdlib.h>

using namespace cmtest;

namespace {

// Base of the fixtures here. SetUp leaves vm null and a test or a derived fixture then calls one
// of the two loaders, so the bytecode tests at the end use this class directly while TestUi and
// TestCgame load the native build in their own SetUp.
class ClientModule : public ::testing::Test {
protected:
  // Whether the slot is still in use is told by name[0], not by this pointer: recovery from a drop
  // error can empty the slot while the pointer stays set.
  vm_t *vm = nullptr;

  void SetUp() override {
    vmtest::StartEngine();
    // A pure setting left over from elsewhere would keep the native builds from loading.
    Cvar_Set("sv_pure", "0");
    Fake() = FakeClient();
    // The environment belongs to the process and outlives a test, so the variable is cleared here
    // as well as in TearDown.
    unsetenv("TUI_VARIANT");
  }
  void TearDown() override {
    // a drop error's recovery may have released the slot already
    if (vm && vm->name[0]) VM_Free(vm);
    vm = nullptr;
    unsetenv("TUI_VARIANT");
  }

  // Copies the built library into the main folder and asks VM_Create for the native kind. It runs
  // from the derived SetUp, so a failed ASSERT here makes googletest skip the test body, which
  // would otherwise call into a null vm.
  void LoadNative(const char *name, vmSystemCall_t calls) {
    InstallFile(Built(std::string(name) + ".mp.i386.so"), BasePath() + "/main/" + name + ".mp.i386.so");
    vm = VM_Create(name, calls, VMI_NATIVE);
    ASSERT_NE(vm, nullptr);
    // A non-null vm does not tell which build was loaded; the library handle does. LoadBytecode
    // checks the same field the other way round.
    ASSERT_NE(vm->dllHandle, nullptr) << "the native build must load";
  }
  void LoadBytecode(const char *name, vmSystemCall_t calls) {
    // An earlier test may have installed the native library in this same folder. The result is
    // ignored because the file need not be there.
    unlink((BasePath() + "/main/" + name + ".mp.i386.so").c_str());
    InstallFile(Built(std::string("vm/") + name + ".brvm"), BasePath() + "/main/vm/" + name + ".brvm");
    vm = VM_Create(name, calls, VMI_COMPILED);
    ASSERT_NE(vm, nullptr);
    ASSERT_EQ(vm->dllHandle, nullptr);
  }
  // Runs one console command through the module's command entry.
  intptr_t Command(int entry, const std::string &line) {
    Fake().Tokenize(line);
    return VM_Call(vm, entry, 0);
  }
};

// ---- the ui module

class TestUi : public ClientModule {
protected:
  void SetUp() override {
    ClientModule::SetUp();
    LoadNative("ui", FakeUISyscalls);
  }
  // Answers 1 when the module claims the command and 0 when it leaves it to the engine.
  intptr_t Probe(const std::string &line) { return Command(UI_CONSOLE_COMMAND, line); }
};

TEST_F(TestUi, AnswersVersionFourOrThreeUnderTheVariant) {
  EXPECT_EQ(VM_Call(vm, UI_GETAPIVERSION), UI_API_VERSION);
  EXPECT_TRUE(Fake().Printed("tui_version answer=4"));
  // Set after the module was loaded and already asked once: the variant has to be read at the
  // query itself, not remembered from loading.
  setenv("TUI_VARIANT", "version3", 1);
  EXPECT_EQ(VM_Call(vm, UI_GETAPIVERSION), 3);
  EXPECT_TRUE(Fake().Printed("tui_version answer=3"));
}

TEST_F(TestUi, LogsInitWithItsFlagAndShutdown) {
  // Both values go to the same loaded module with no shutdown between them.
  for (int flag : {0, 1}) {
    VM_Call(vm, UI_INIT, flag);
    EXPECT_TRUE(Fake().Printed("tui_init ingame=" + std::to_string(flag)));
  }
  VM_Call(vm, UI_SHUTDOWN);
  EXPECT_TRUE(Fake().Printed("tui_shutdown"));
}

TEST_F(TestUi, MenuCallsAreLoggedWhenTheMenuChangesAndAllCounted) {
  VM_Call(vm, UI_INIT, 0);
  // The calls 1, 1, 1, 2 change the menu twice, so the log gets one line for menu 1 and one for
  // menu 2, while the counter below reaches 4.
  for (int menu : {1, 1, 1, 2}) VM_Call(vm, UI_SET_ACTIVE_MENU, menu);
  EXPECT_EQ(Fake().Count("tui_menu menu=1"), 1);
  EXPECT_EQ(Fake().Count("tui_menu menu=2"), 1);
  Probe("tui_counts");
  std::string counts = Fake().LineStarting("tui_result counts");
  // The spaces on both sides pin down a whole field: without them "menu=4" would also be found in
  // "lastmenu=4" or "menu=40".
  EXPECT_NE(counts.find(" menu=4 "), std::string::npos) << counts;
  EXPECT_NE(counts.find(" lastmenu=2 "), std::string::npos) << counts;

  // Menu 2 is already the active one, so this call would normally leave no line. The verbose
  // setting logs it all the same, which takes the count from 1 to 2.
  Fake().settings["tui_verbose"] = "1";
  VM_Call(vm, UI_SET_ACTIVE_MENU, 2);
  VM_Call(vm, UI_DRAW_CONNECT_SCREEN, 0);
  VM_Call(vm, UI_DRAW_CONNECT_SCREEN, 0);
  EXPECT_EQ(Fake().Count("tui_menu menu=2"), 2);
  EXPECT_EQ(Fake().Count("tui_connectscreen overlay=0"), 2);
}

TEST_F(TestUi, TakesTheKeyboardOnlyUnderItsSetting) {
  VM_Call(vm, UI_INIT, 0);
  // The console bit is set beforehand to show that the module adds and removes its own bit and
  // leaves those of others alone.
  Fake().catcher = KCATCH_CONSOLE;
  VM_Call(vm, UI_SET_ACTIVE_MENU, UIMENU_MAIN);
  EXPECT_EQ(Fake().catcher, KCATCH_CONSOLE) << "without tui_keycatch the keyboard stays where it is";

  Fake().settings["tui_keycatch"] = "1";
  VM_Call(vm, UI_SET_ACTIVE_MENU, UIMENU_MAIN);
  EXPECT_EQ(Fake().catcher, KCATCH_CONSOLE | KCATCH_UI);
  // The first way to give the keyboard back: escape pressed, which also leaves a tui_release line.
  VM_Call(vm, UI_KEY_EVENT, K_ESCAPE, 1);
  EXPECT_EQ(Fake().catcher, KCATCH_CONSOLE);
  EXPECT_TRUE(Fake().Printed("tui_release"));
  // The second way: the ingame menu takes the keyboard and UIMENU_NONE gives it back, again down
  // to the console bit.
  VM_Call(vm, UI_SET_ACTIVE_MENU, UIMENU_INGAME);
  VM_Call(vm, UI_SET_ACTIVE_MENU, UIMENU_NONE);
  EXPECT_EQ(Fake().catcher, KCATCH_CONSOLE);
}

TEST_F(TestUi, LogsKeysCharactersAndMouse) {
  VM_Call(vm, UI_KEY_EVENT, 'a', 1);
  // A character event carries a marker bit in the key: 1024 + 97 = 1121. The log shows the raw key
  // and, with the bit taken off, char=97. The down value 11 passes through unchanged.
  VM_Call(vm, UI_KEY_EVENT, KEY_CHAR_BIT | 'a', 11);
  VM_Call(vm, UI_MOUSE_EVENT, 3, -4);
  EXPECT_TRUE(Fake().Printed("tui_key key=97 down=1"));
  EXPECT_TRUE(Fake().Printed("tui_key key=1121 down=11 char=97"));
  EXPECT_TRUE(Fake().Printed("tui_mouse dx=3 dy=-4"));
}

TEST_F(TestUi, FullscreenAnswerFollowsItsSetting) {
  EXPECT_EQ(VM_Call(vm, UI_IS_FULLSCREEN), 0);
  Fake().settings["tui_fullscreen"] = "1";
  EXPECT_EQ(VM_Call(vm, UI_IS_FULLSCREEN), 1);
}

TEST_F(TestUi, DrawsOneRectangleARefreshOnlyWhenAsked) {
  VM_Call(vm, UI_INIT, 0);
  VM_Call(vm, UI_REFRESH, 100);
  // The refresh before tui_draw was set must not have drawn at all; that is also why the total
  // further down is exactly one.
  EXPECT_TRUE(Fake().CallsOf(UI_R_DRAWSTRETCHPIC).empty());
  Fake().settings["tui_draw"] = "1";
  VM_Call(vm, UI_REFRESH, 200);
  auto pics = Fake().CallsOf(UI_R_DRAWSTRETCHPIC);
  // ASSERT rather than EXPECT, since pics[0] is read next and an empty list would be indexed out
  // of bounds.
  ASSERT_EQ(pics.size(), 1u);
  // args[0] is the call number, so x is args[1] and the width args[3]. Floats travel through the
  // system call as their bit patterns in integer arguments and have to be turned back before
  // comparing.
  EXPECT_EQ(Bits2F(pics[0]->args[1]), 10.0f);
  EXPECT_EQ(Bits2F(pics[0]->args[3]), 100.0f);
  EXPECT_EQ(pics[0]->args[9], 5) << "the handle of the registered white material";
  EXPECT_EQ(Fake().CallsOf(UI_R_SETCOLOR).size(), 2u) << "red, then back to none";
}

TEST_F(TestUi, OtherCommandsAreLeftToTheEngine) {
  EXPECT_EQ(Probe("say hello"), 0);
  // The tui_ prefix is enough for the module to claim a command: an unknown probe still answers 1
  // and reports the error itself instead of falling through to the engine.
  EXPECT_EQ(Probe("tui_nosuchprobe"), 1);
  EXPECT_TRUE(Fake().Printed("tui_result tui_nosuchprobe error=unknown"));
}

// Every kind of probe word reaches the system call as documented, and what
// the call wrote comes back in the answer.
TEST_F(TestUi, TrapProbePassesEachWordKindAndShowsWhatCameBack) {
  // Call 380 gets this value back. The answer shows it twice, as the integer 42 and as the float
  // with the same bits, 42 times the smallest denormal, or 5.88545e-44.
  Fake().unknownAnswer = 42;
  // Words fill the arguments in order after the call number: 0x10 becomes 16 in a[3], f: passes
  // float bits, null a zero, s: a string, n: and v: arrays of integers and floats, i:2 two zeroed
  // integers and b:8 a zeroed buffer.
  Probe("tui_trap 380 12 -3 0x10 f:2.5 null s:abc n:4,5 v:0.5,1.5 i:2 b:8");
  auto calls = Fake().CallsOf(380);
  ASSERT_EQ(calls.size(), 1u);
  const auto &a = calls[0]->args;
  EXPECT_EQ(a[1], 12);
  EXPECT_EQ(a[2], -3);
  EXPECT_EQ(a[3], 16);
  EXPECT_EQ(Bits2F(a[4]), 2.5f);
  EXPECT_EQ(a[5], 0);
  // The recorded pointers are followed after the probe has returned. That needs a native module,
  // whose addresses are the test's own, and storage in it that outlasts the call.
  EXPECT_STREQ((const char *)a[6], "abc");
  EXPECT_EQ(((int32_t *)a[7])[0], 4);
  EXPECT_EQ(((int32_t *)a[7])[1], 5);
  EXPECT_EQ(((float *)a[8])[1], 1.5f);
  EXPECT_EQ(((int32_t *)a[9])[0], 0);
  EXPECT_EQ(((char *)a[10])[0], 0);
  EXPECT_TRUE(Fake().Printed("tui_result trap num=380 ret=42 retf=5.88545e-44 a7=4,5 a8=0.5,1.5 a9=0,0 "
                             "a10.len=0 a10="))
      << Fake().LineStarting("tui_result trap");

  // Drops the first answer, so that the checks below can match just the second trap line.
  Fake().lines.clear();
  // Seven characters, counting the backslash and the byte 1. The answer gives len=7 and writes
  // those two as \x5c and \x01, which keeps a result on one readable line.
  Fake().settings["somevar"] = "hel\\lo\x01";
  Probe("tui_trap 263 s:somevar b:16 16");
  EXPECT_TRUE(Fake().Printed("tui_result trap num=263 ret=0 retf=0 a2.len=7 a2=hel\\x5clo\\x01"))
      << Fake().LineStarting("tui_result trap");
}

TEST_F(TestUi, StateProbesShowTheClientsRecords) {
  Fake().SetConfigString0("\\mapname\\box");
  Probe("tui_clientstate");
  EXPECT_TRUE(Fake().Printed("tui_result clientstate conn=3 packets=2 client=1 update.len=0 "
                             "servername=127.0.0.1:27960 message=awaiting challenge"));
  // Three sizes of answer: the full string of 12 characters; a buffer of 4, which holds 3
  // characters and the terminator; and index 1024, one past the last, which answers 0 with empty
  // text.
  Probe("tui_cs 0");
  Probe("tui_cs 0 4");
  Probe("tui_cs 1024");
  EXPECT_TRUE(Fake().Printed("tui_result cs index=0 ret=1 len=12 text=\\x5cmapname\\x5cbox"));
  EXPECT_TRUE(Fake().Printed("tui_result cs index=0 ret=1 len=3 text=\\x5cma"));
  EXPECT_TRUE(Fake().Printed("tui_result cs index=1024 ret=0 len=0 text="));
  Probe("tui_glconfig");
  EXPECT_TRUE(Fake().Printed("tui_result glconfig width=1280 height=720 stereo=0 aspect=0 renderer=fake"));
  // Starting from 1 shows that the probe sets the whole mask: the result is 2, not 1 | 2 = 3.
  Fake().catcher = 1;
  Probe("tui_catch 2");
  EXPECT_TRUE(Fake().Printed("tui_result catch catcher=2"));
}

TEST_F(TestUi, LanListShowsEveryEntryOfTheCount) {
  // The second entry has no info, a ping of -1 and is not visible. It has to be listed anyway, as
  // the list follows the count and filters nothing.
  Fake().lan[AS_FAVORITES] = {{"127.0.0.1:27960", "\\hostname\\one", 50, 1}, {"127.0.0.1:27961", "", -1, 0}};
  Probe("tui_lanlist 2");
  EXPECT_TRUE(Fake().Printed("tui_result lanlist source=2 count=2"));
  EXPECT_TRUE(Fake().Printed("tui_result lanentry source=2 n=0 ping=50 visible=1 addr=127.0.0.1:27960 "
                             "info=\\x5chostname\\x5cone"));
  EXPECT_TRUE(Fake().Printed("tui_result lanentry source=2 n=1 ping=-1 visible=0 addr=127.0.0.1:27961 info="));
  Probe("tui_lanlist 0");
  EXPECT_TRUE(Fake().Printed("tui_result lanlist source=0 count=0"));
}

TEST_F(TestUi, ErrorProbeRaisesTheModulesDropError) {
  // the line outlives the drop: a temporary made inside would be jumped over, never freed
  const std::string line = "tui_error menu broke";
  // The drop error leaves the module by a jump and does not return through Probe. RunGuarded
  // catches it and hands back the output along with the dropped flag.
  Outcome o = RunGuarded([&] { Probe(line); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("menu broke")) << o.output;
}

// ---- the cgame module

class TestCgame : public ClientModule {
protected:
  void SetUp() override {
    ClientModule::SetUp();
    LoadNative("cgame", FakeCGameSyscalls);
    Fake().SetConfigString0("\\sv_hostname\\test\\mapname\\tworooms");
  }
  intptr_t Probe(const std::string &line) { return Command(CG_CONSOLE_COMMAND, line); }
  // The arguments are the message number, the last server command already seen, the client number
  // and the demo flag, as the tcg_init line shows them.
  void Init(int commandSequence = 0) { VM_Call(vm, CG_INIT, 7, commandSequence, 3, 0); }
  void Frame(int serverTime = 1000) { VM_Call(vm, CG_DRAW_ACTIVE_FRAME, serverTime, 0, 0); }
};

TEST_F(TestCgame, InitLoadsTheMapOfConfigStringZeroAndRegistersItsCommands) {
  Init();
  EXPECT_TRUE(Fake().Printed("tcg_init msg=7 cmd=0 client=3 demo=0"));
  auto loads = Fake().CallsOf(CG_CM_LOADMAP);
  ASSERT_EQ(loads.size(), 1u);
  // The mapname key "tworooms" of config string 0 gets the maps/ folder and the .bsp ending added.
  // The collision map and the drawn world are each loaded once.
  EXPECT_EQ(loads[0]->text, "maps/tworooms.bsp");
  ASSERT_EQ(Fake().CallsOf(CG_R_LOADWORLDMAP).size(), 1u);
  EXPECT_TRUE(Fake().Printed("tcg_map name=maps/tworooms.bsp inline=3"));
  auto buttons = Fake().CallsOf(CG_REGISTER_BUTTON_COMMANDS);
  ASSERT_EQ(buttons.size(), 1u);
  EXPECT_EQ(buttons[0]->text, "tcg_attack,tcg_use");
  // The number is kept instead of written down, so adding a probe does not break the test. What
  // matters is that shutdown removes as many commands as init added.
  size_t added = Fake().CallsOf(CG_ADDCOMMAND).size();
  EXPECT_GT(added, 10u);
  EXPECT_TRUE(Fake().Printed("tcg_ready"));

  VM_Call(vm, CG_SHUTDOWN);
  EXPECT_EQ(Fake().CallsOf(CG_REMOVECOMMAND).size(), added);
  EXPECT_TRUE(Fake().Printed("tcg_shutdown"));

  // Forgets the first init, so that index 0 below is the registration of the second one. With
  // tcg_buttons set, its text replaces the default list as it stands, leading comma included.
  Fake().calls.clear();
  Fake().settings["tcg_buttons"] = ",tcg_second";
  Init();
  EXPECT_EQ(Fake().CallsOf(CG_REGISTER_BUTTON_COMMANDS)[0]->text, ",tcg_second");
}

// The engine applies its own server commands only while the module fetches
// them: every number up to the newest snapshot's sequence, once, in order.
TEST_F(TestCgame, FramesFetchEveryNewSnapshotAndEveryServerCommandInOrder) {
  FakeClient &f = Fake();
  for (int i = 3; i <= 7; i++) f.serverCommands[i] = "cs " + std::to_string(i) + " text" + std::to_string(i);
  // The fields are whether the snapshot can be fetched, its server time, its entity count and the
  // server command sequence it carries.
  f.snaps[10] = {true, 500, 2, 4};
  f.currentSnap = 10;
  // Commands up to 2 count as seen, so fetching starts at 3 and stops at 4, the sequence of
  // snapshot 10, though 5 to 7 are already waiting.
  Init(2);
  Frame();
  EXPECT_TRUE(f.Printed("tcg_snap num=10 ok=1 time=500 ents=2 cmdseq=4 flags=0 ping=0"));
  EXPECT_EQ(f.fetchedCommands, (std::vector<int>{3, 4}));

  f.snaps[11] = {true, 550, 0, 4};
  // A snapshot that cannot be fetched is still asked for and logged with ok=0. It must not stop
  // the frame: snapshot 13 follows and brings the commands up to 7.
  f.snaps[12] = {false, 0, 0, 0};
  f.snaps[13] = {true, 650, 1, 7};
  f.currentSnap = 13;
  Frame();
  Frame();  // nothing new: nothing fetched twice
  // Four requests in all: 10 in the first frame, 11, 12 and 13 in the second, none in the third.
  // The first frame starts at the newest snapshot and does not walk up from message 7 given at
  // init.
  EXPECT_EQ(f.CallsOf(CG_GETSNAPSHOT).size(), 4u);
  EXPECT_TRUE(f.Printed("tcg_snap num=12 ok=0 time=0 ents=0 cmdseq=0 flags=0 ping=0"));
  EXPECT_EQ(f.fetchedCommands, (std::vector<int>{3, 4, 5, 6, 7}));
  EXPECT_TRUE(f.Printed("tcg_scmd num=6 act=1 len=10 text=cs 6 text6"));

  // a jump past the client's ring of 32 asks only for what the ring still holds
  f.snaps[100] = {true, 5000, 0, 7};
  f.currentSnap = 100;
  size_t before = f.CallsOf(CG_GETSNAPSHOT).size();
  Frame();
  auto asked = f.CallsOf(CG_GETSNAPSHOT);
  ASSERT_EQ(asked.size() - before, 32u);
  // The oldest one still held is 100 - 32 + 1 = 69, so the requests run from 69 to 100. The index
  // skips the requests made before the jump.
  EXPECT_EQ(asked[before]->args[1], 69);
  Probe("tcg_counts");
  EXPECT_NE(f.LineStarting("tcg_result counts").find(" lastsnap=100 lastcmd=7"), std::string::npos)
      << f.LineStarting("tcg_result counts");
}

TEST_F(TestCgame, FramesPassUserCommandValuesAndDrawOneScene) {
  FakeClient &f = Fake();
  Init();
  f.settings["tcg_weapon"] = "3";
  f.settings["tcg_sensitivity"] = "0.5";
  f.cmdNumber = 20;
  Frame(1234);
  auto values = f.CallsOf(CG_SETUSERCMDVALUE);
  ASSERT_EQ(values.size(), 1u);
  // args[1] is the weapon; the sensitivity in args[3] is a float passed as its bits.
  EXPECT_EQ(values[0]->args[1], 3);
  EXPECT_EQ(Bits2F(values[0]->args[3]), 0.5f);
  auto scenes = f.CallsOf(CG_R_RENDERSCENE);
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(f.CallsOf(CG_R_CLEARSCENE).size(), 1u);
  // The recorded address is read after the frame has ended, which again relies on the native
  // module keeping its view in lasting storage.
  const refdef_t *view = (const refdef_t *)scenes[0]->args[1];
  EXPECT_EQ(view->width, 800) << "the screen of CG_GETGLCONFIG";
  EXPECT_EQ(view->time, 1234);

  f.settings["tcg_nodraw"] = "1";
  f.settings["tcg_cmdlog"] = "1";
  f.settings["tcg_framelog"] = "1";
  f.cmdNumber = 21;
  Frame(1300);
  // Still the one scene of the first frame: tcg_nodraw suppresses drawing, while the frame and
  // command logs go on.
  EXPECT_EQ(f.CallsOf(CG_R_RENDERSCENE).size(), 1u);
  EXPECT_TRUE(f.Printed("tcg_frame time=1300 stereo=0 demo=0"));
  EXPECT_TRUE(
      f.Printed("tcg_ucmd num=21 ok=1 time=210 angles=0,0,0 move=127,0,0 buttons=0,0 weapon=0 flags=0 ident=0"));
}

// The console hands every printed line to CG_CONSOLE_TEXT: a print there
// would come straight back.
TEST_F(TestCgame, ConsoleTextIsKeptWithoutPrinting) {
  Init();
  Fake().Tokenize("tg_result t_frame time=50");
  // The counter is zeroed right before the call and put back to -1 right after the check, because
  // the probes that follow do print.
  Fake().printsDuringConsoleText = 0;
  VM_Call(vm, CG_CONSOLE_TEXT);
  EXPECT_EQ(Fake().printsDuringConsoleText, 0);
  Fake().printsDuringConsoleText = -1;
  // Part of a kept line is enough to be found: the text seen was "tg_result t_frame time=50". The
  // count is the number of lines kept and stays 1 whether or not the search succeeds.
  Probe("tcg_textseen t_frame time=50");
  Probe("tcg_textseen never printed");
  Probe("tcg_lasttext");
  EXPECT_TRUE(Fake().Printed("tcg_result textseen found=1 count=1"));
  EXPECT_TRUE(Fake().Printed("tcg_result textseen found=0 count=1"));
  EXPECT_TRUE(Fake().Printed("tcg_result lasttext count=1 text=tg_result t_frame time=50"));
}

TEST_F(TestCgame, VoiceTargetsAnswerWhatTheProbesSet) {
  // Until a probe sets a target, the answer is -1, which cannot be mistaken for client 0.
  EXPECT_EQ(VM_Call(vm, CG_CROSSHAIR_PLAYER), -1);
  EXPECT_EQ(VM_Call(vm, CG_LAST_ATTACKER), -1);
  Probe("tcg_crosshair 4");
  Probe("tcg_attacker 2");
  EXPECT_EQ(VM_Call(vm, CG_CROSSHAIR_PLAYER), 4);
  EXPECT_EQ(VM_Call(vm, CG_LAST_ATTACKER), 2);
}

TEST_F(TestCgame, CompletionAnswersThroughTheCallbackAndEventsAreLogged) {
  VM_Call(vm, CG_COMPLETE_COMMAND, 1);
  EXPECT_EQ(Fake().completions, (std::vector<std::string>{"tcg_alpha", "tcg_beta"}));
  VM_Call(vm, CG_KEY_EVENT, K_ENTER, 1);
  VM_Call(vm, CG_MOUSE_EVENT, -2, 5);
  VM_Call(vm, CG_EVENT_HANDLING, CGAME_EVENT_NONE);
  EXPECT_TRUE(Fake().Printed("tcg_key key=13 down=1"));
  EXPECT_TRUE(Fake().Printed("tcg_mouse dx=-2 dy=5"));
  EXPECT_TRUE(Fake().Printed("tcg_event type=0"));
  EXPECT_EQ(Probe("echo hi"), 0);
}

TEST_F(TestCgame, ProbesReachTheCommandAndKeyCalls) {
  Probe("tcg_send say hello there");
  Probe("tcg_exec set x 1");
  Probe("tcg_popup 5");
  Probe("tcg_catch 8");
  EXPECT_EQ(Fake().CallsOf(CG_SENDCLIENTCOMMAND)[0]->text, "say hello there");
  // tcg_exec adds the newline that ends a console command; tcg_send passes its text without one.
  EXPECT_EQ(Fake().CallsOf(CG_SENDCONSOLECOMMAND)[0]->text, "set x 1\n");
  EXPECT_EQ(Fake().CallsOf(CG_INGAME_POPUP)[0]->args[1], 5);
  EXPECT_EQ(Fake().catcher, KCATCH_CGAME);
  Fake().snaps[4] = {true, 200, 3, 0};
  Fake().currentSnap = 4;
  Probe("tcg_snap");
  EXPECT_TRUE(Fake().Printed("tcg_result snap num=4 ok=1 time=200 ents=3 cmdseq=0 flags=0 ping=0 client=0 "
                             "origin=0,0,0 entities=10,11,12"));
}

// ---- the bytecode builds

TEST_F(ClientModule, BytecodeUiAnswersTheInterfaceAndAsksOutOfRange) {
  LoadBytecode("ui", FakeUISyscalls);
  // Guarded although no error is expected: an unexpected drop then shows up as a failed check with
  // its output, not as a jump out of the test.
  Outcome o = RunGuarded([&] {
    EXPECT_EQ(VM_Call(vm, UI_GETAPIVERSION), UI_API_VERSION);
    VM_Call(vm, UI_INIT, 1);
    EXPECT_EQ(Command(UI_CONSOLE_COMMAND, "echo hi"), 0);
    EXPECT_EQ(VM_Call(vm, UI_IS_FULLSCREEN), 0);
    VM_Call(vm, UI_SHUTDOWN);
  });
  EXPECT_FALSE(o.dropped) << o.output;
  EXPECT_TRUE(o.has("tui_version answer=4\n")) << o.output;
  EXPECT_TRUE(o.has("tui_init ingame=1\n")) << o.output;
  EXPECT_TRUE(Fake().Printed("tui_shutdown"));

  // The drop comes from the system call refusing the request, and its text names that call. The
  // closing bracket's contents are left out of the comparison.
  o = RunGuarded([&] { Command(UI_CONSOLE_COMMAND, "tui_range"); });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("ARGV out of range! [")) << o.output;
}

TEST_F(ClientModule, BytecodeCgameAnswersTheInterfaceAndAsksOutOfRange) {
  LoadBytecode("cgame", FakeCGameSyscalls);
  Outcome o = RunGuarded([&] {
    VM_Call(vm, CG_INIT, 0, 0, 3, 0);
    EXPECT_EQ(VM_Call(vm, CG_CROSSHAIR_PLAYER), -1);
    EXPECT_EQ(VM_Call(vm, CG_LAST_ATTACKER), -1);
    EXPECT_EQ(VM_Call(vm, CG_DRAW_ACTIVE_FRAME, 100, 0, 0), 0);
    EXPECT_EQ(Command(CG_CONSOLE_COMMAND, "echo hi"), 0);
    VM_Call(vm, CG_SHUTDOWN);
  });
  EXPECT_FALSE(o.dropped) << o.output;
  // The bytecode cgame logs a shorter init line than the native one, with the client number alone.
  EXPECT_TRUE(o.has("tcg_init client=3\n")) << o.output;
  EXPECT_TRUE(Fake().Printed("tcg_shutdown"));

  // Each row is a probe command and the start of the error it must raise.
  const char *probes[][2] = {{"tcg_range", "ARGV out of range! ["},
                             {"tcg_snaprange", "CG_GETSNAPSHOT out of range! ["}};
  for (const auto &p : probes) {
    // the drop's recovery releases the module: each probe gets a fresh one
    if (vm->name[0]) VM_Free(vm);
    LoadBytecode("cgame", FakeCGameSyscalls);
    o = RunGuarded([&] {
      // The module was just loaded afresh, so it is initialized again before the probe runs.
      VM_Call(vm, CG_INIT, 0, 0, 3, 0);
      Command(CG_CONSOLE_COMMAND, p[0]);
    });
    EXPECT_TRUE(o.dropped) << p[0];
    EXPECT_TRUE(o.has(p[1])) << p[0] << o.output;
  }
}

} // namespace
