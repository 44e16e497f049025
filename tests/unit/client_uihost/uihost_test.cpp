// uihost_test.cpp: the client's host of the ui module, driven through its
// system-call dispatcher as a module would call it: the classification of
// every call number, the range checks of a bytecode module, the key
// catcher, configuration strings, the LAN interface over the three server
// lists (adding, removing, sorting with the featured rule) and the server
// cache file, written whole and read back from damaged copies.
#include "../client_cmds/client_fixture.h"
#include "client/cl_lan.h"

#include <arpa/inet.h>

#include <cstdarg>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A missing file gives an empty string rather than an error, so a cache that was never written
// shows up in the tests as a wrong size.
std::string ReadBytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file, so a short damaged cache leaves no tail of the longer one before it.
// The stream closes on return, which puts the bytes on disk before the host reads them.
void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

intptr_t FakeEntry(int, ...) { return 0; }

// When a call ends in an error, ret keeps its 0. A test that expects 0 must therefore look at
// error too if it has to tell a refusal from an answer; an empty error means the call returned.
struct Outcome {
  intptr_t ret = 0;
  std::string error;
};

// Holds one native and one bytecode module description, and Call issues its system calls as
// whichever of them module points to. Native calls pass real addresses made by P; bytecode calls
// pass offsets into segment.
class UiHostTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    // The two descriptions are plain members with no initial value, so they are cleared before the
    // few fields the tests need are set.
    memset(&native, 0, sizeof(native));
    Br_strncpyz(native.name, "ui", sizeof(native.name));
    native.entryPoint = FakeEntry;
    memset(&bytecode, 0, sizeof(bytecode));
    Br_strncpyz(bytecode.name, "ui", sizeof(bytecode.name));
    bytecode.dataBase = segment.data();
    // The segment size is a power of two, so size minus one (0xffff) masks every valid offset. A
    // buffer at 0xfff0 with length 0x20 would end at 0x10010, 16 bytes past the end.
    bytecode.dataMask = kSegment - 1;
    module = &native;
    memset(&re, 0, sizeof(re));
    com_developer = Cvar_Get("developer", "0", 0);
  }
  void TearDown() override {
    // currentVM points into this fixture object after any Call, so it is cleared before the object
    // goes away.
    currentVM = nullptr;
    ClientTest::TearDown();
  }

  // Runs one system call as the chosen module and catches both its answer and any error it raises.
  // Words not given are passed as 0, and words after the sixteenth are dropped. Console output of
  // the call lands in printed.
  Outcome Call(std::vector<intptr_t> words) {
    static intptr_t args[16];
    // The array is static and would otherwise still hold the words of the previous call.
    memset(args, 0, sizeof(args));
    for (size_t i = 0; i < words.size() && i < 16; i++) args[i] = words[i];
    Outcome o;
    currentVM = module;
    printed = Printed([&] {
      // An error raised in the dispatcher jumps back here with a nonzero value. The jump target
      // sits inside the lambda, so its frame is still alive, and the plain return lets Printed
      // finish its capture.
      if (setjmp(abortframe)) {
        Com_ResetErrorRate();
        o.error = com_errorMessage;
        return;
      }
      o.ret = CL_UISystemCalls(args);
    });
    return o;
  }
  // Only for calls made as the native module; a bytecode module's words are offsets from the start
  // of segment.
  static intptr_t P(const void *p) { return (intptr_t)p; }

  static constexpr int kSegment = 0x10000;
  // The extra 0x8000 bytes lie behind the module's memory, so a write that runs over the end lands
  // in storage the test owns and can inspect.
  std::vector<byte> segment = std::vector<byte>(kSegment + 0x8000);
  vm_t native, bytecode;
  vm_t *module = nullptr;
  std::string printed;
};

std::string BadTrap(long n) { return "Bad UI system trap: " + std::to_string(n); }

// ---- the call numbers

TEST_F(UiHostTest, EveryCallNumberIsRefusedIgnoredOrServed) {
  // These seven numbers lie inside the range of known calls, yet must give the same error as a
  // number outside it.
  const std::set<int> refused = {343, 344, 345, 346, 347, 348, 349};
  const std::set<int> nothing = {300, 301};
  // All arguments are 0, so a served call may well fail for reasons of its own. That is why the
  // last branch only demands that the error is not the bad-trap one.
  for (int n = UI_ERROR; n <= UI_PGETTEXT; n++) {
    SCOPED_TRACE(n);
    Outcome o = Call({n});
    if (refused.count(n)) {
      EXPECT_EQ(o.error, BadTrap(n));
    } else if (nothing.count(n)) {
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.ret, 0);
    } else {
      EXPECT_NE(o.error, BadTrap(n));
    }
  }
  for (long n : {0L, 255L, 373L, 1000L, -1L}) EXPECT_EQ(Call({n}).error, BadTrap(n));
}

// A bytecode module's buffers must lie inside its memory; nothing is written otherwise.
TEST_F(UiHostTest, BytecodeBuffersOutsideTheSegmentAreRefusedUnderTheirLabels) {
  module = &bytecode;
  const intptr_t name = 0x100;
  // Nine bytes are the eight letters and the terminator. The name sits below 0x200, so the fill in
  // the loop leaves it intact for every case and for the final call.
  memcpy(segment.data() + name, "ui_probe", 9);
  // Most rows give a start near the end and a length that crosses it: 0xff00 + 0x1000 = 0x10f00.
  // The polygon rows start low at 0x100 and overrun by their vertex count instead, for ADDPOLYS
  // 1000 vertices times 10 polygons.
  struct Case {
    std::vector<intptr_t> call;
    const char *label;
  } cases[] = {
      {{UI_CVAR_VARIABLESTRINGBUFFER, name, 0xff00, 0x1000}, "CVARVSB"},
      {{UI_CVAR_LATCHEDVARIABLESTRINGBUFFER, name, 0xff00, 0x1000}, "CVARLVSB"},
      {{UI_CVAR_INFOSTRINGBUFFER, 2, 0xff00, 0x1000}, "CVARISB"},
      {{UI_ARGV, 0, 0xfff0, 0x100000}, "ARGV"},
      {{UI_FS_READ, 0xfff0, 0x20, 0}, "FSREAD"},
      {{UI_FS_WRITE, 0xfff0, 0x20, 0}, "FSWRITE"},
      {{UI_FS_GETFILELIST, name, name, 0xfff0, 0x20}, "FSGFL"},
      {{UI_QUOTESTRING, name, 0xfff0, 0x20}, "QUOTESTRING"},
      {{UI_KEY_KEYNUMTOSTRINGBUF, 1, 0xfff0, 0x20}, "KEYNTSB"},
      {{UI_KEY_GETBINDINGBUF, 1, 0xfff0, 0x20}, "KEYGBB"},
      {{UI_GETCLIPBOARDDATA, 0xfff0, 0x20, 0}, "UIGCD"},
      {{UI_GETCONFIGSTRING, 0, 0xfff0, 0x20}, "UIGCS"},
      {{UI_LAN_GETPING, 0, 0xfff0, 0x20, 0x400}, "UILANGP"},
      {{UI_LAN_GETPINGINFO, 0, 0xfff0, 0x20}, "UILANGPI"},
      {{UI_LAN_GETSERVERADDRESSSTRING, 0, 0, 0xfff0, 0x20}, "UILANGSAS"},
      {{UI_LAN_GETSERVERINFO, 0, 0, 0xfff0, 0x20}, "UILANGSI"},
      {{UI_LAN_SERVERSTATUS, name, 0xfff0, 0x20}, "UILANGSS"},
      {{UI_GETTEXT, 0xfff0, name, 0x20}, "UIGETTEXT"},
      {{UI_PGETTEXT, 0xfff0, name, name, 0x20}, "UIPGETTEXT"},
      {{UI_R_ADDPOLYTOSCENE, 1, 10000, 0x100}, "ADDPOLY"},
      {{UI_R_ADDPOLYSTOSCENE, 1, 1000, 0x100, 10}, "ADDPOLYS"},
      {{UI_R_DRAW2DPOLYS, 0x100, 10000, 1}, "2DPOLYS"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    // Refilled for each case, slack included, so a stray write is caught both inside the segment
    // and behind it.
    std::fill(segment.begin() + 0x200, segment.end(), 0xab);
    Outcome o = Call(c.call);
    // rfind with position 0 tests for a prefix; the numbers after the bracket are left open.
    EXPECT_EQ(o.error.rfind(std::string(c.label) + " out of range! [", 0), 0u) << o.error;
    EXPECT_TRUE(std::all_of(segment.begin() + 0x200, segment.end(), [](byte b) { return b == 0xab; }));
  }
  // inside, the same call writes its text
  Cvar_Set("ui_probe", "value");
  // The buffer ends at 0x440, well inside. Without this check a host that refused every bytecode
  // call would pass the loop above.
  EXPECT_EQ(Call({UI_CVAR_VARIABLESTRINGBUFFER, name, 0x400, 0x40}).error, "");
  EXPECT_STREQ((const char *)segment.data() + 0x400, "value");
}

// The console bit comes from the mask in force and the other bits from the module. With only the
// console set, a request for the ui gives both; with nothing set, a request for console and cgame
// gives cgame alone.
TEST_F(UiHostTest, TheConsoleKeepsItsCatcherBit) {
  struct Case {
    int before, set, after;
  } cases[] = {{KCATCH_CONSOLE, KCATCH_UI, KCATCH_CONSOLE | KCATCH_UI},
               {0, KCATCH_UI, KCATCH_UI},
               {KCATCH_CONSOLE | KCATCH_UI, 0, KCATCH_CONSOLE},
               {0, KCATCH_CONSOLE | KCATCH_CGAME, KCATCH_CGAME}};
  for (const Case &c : cases) {
    cls.keyCatchers = c.before;
    Call({UI_KEY_SETCATCHER, c.set});
    EXPECT_EQ(Call({UI_KEY_GETCATCHER}).ret, c.after);
  }
}

TEST_F(UiHostTest, ConfigStringsAnswerByIndexAndTruncate) {
  cl.gameState.dataCount = 1;
  // String 5 starts at offset 1. String 4 keeps offset 0, which the host treats as not set.
  cl.gameState.stringOffsets[5] = 1;
  strcpy(cl.gameState.stringData + 1, "a configuration string");
  char buf[8];
  memset(buf, 'x', sizeof(buf));
  EXPECT_EQ(Call({UI_GETCONFIGSTRING, 1024, P(buf), sizeof(buf)}).ret, 0);
  EXPECT_EQ(Call({UI_GETCONFIGSTRING, -1, P(buf), sizeof(buf)}).ret, 0);
  EXPECT_EQ(buf[0], 'x') << "an index outside the table writes nothing";
  EXPECT_EQ(Call({UI_GETCONFIGSTRING, 4, P(buf), 0}).ret, 0);
  EXPECT_EQ(buf[0], 'x') << "size 0 writes nothing";
  // An unset string also answers 0, but unlike a bad index it empties the buffer, so the module
  // never reads old text as the answer.
  EXPECT_EQ(Call({UI_GETCONFIGSTRING, 4, P(buf), sizeof(buf)}).ret, 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(Call({UI_GETCONFIGSTRING, 5, P(buf), sizeof(buf)}).ret, 1);
  // Eight bytes hold seven characters and the terminator; the answer stays 1 although the text was
  // cut.
  EXPECT_STREQ(buf, "a confi");
}

TEST_F(UiHostTest, ClientStateAndNewsReachTheModule) {
  // The values are spread over cls, clc and cl, and the call has to gather them into the one
  // structure handed to the module.
  cls.state = CA_CHALLENGING;
  clc.connectPacketCount = 3;
  cl.snap.ps.clientNum = 7;
  Br_strncpyz(cls.servername, "127.0.0.1:27960", sizeof(cls.servername));
  Br_strncpyz(cls.updateInfoString, "\\motd\\hi", sizeof(cls.updateInfoString));
  Br_strncpyz(clc.serverMessage, "Server is full.", sizeof(clc.serverMessage));
  static uiClientState_t state;
  EXPECT_EQ(Call({UI_GETCLIENTSTATE, P(&state)}).error, "");
  EXPECT_EQ(state.connState, CA_CHALLENGING);
  EXPECT_EQ(state.connectPacketCount, 3);
  EXPECT_EQ(state.clientNum, 7);
  EXPECT_STREQ(state.servername, "127.0.0.1:27960");
  EXPECT_STREQ(state.updateInfoString, "\\motd\\hi");
  EXPECT_STREQ(state.messageString, "Server is full.");

  // The news: "Retrieving…" until the message of the day replaces it.
  Cvar_Set("cl_motd", "0");
  // Argument 1 starts afresh and puts the placeholder in the variable. The answer is 0 as long as
  // the placeholder is there, and 1 once other text has replaced it. The three escaped bytes are
  // the ellipsis in UTF-8.
  EXPECT_EQ(Call({UI_GETNEWS, 1}).ret, 0);
  EXPECT_STREQ(Cvar_VariableString("cl_newsString"), "Retrieving\xe2\x80\xa6");
  EXPECT_EQ(Call({UI_GETNEWS, 0}).ret, 0);
  Cvar_Set("cl_newsString", "Welcome");
  EXPECT_EQ(Call({UI_GETNEWS, 0}).ret, 1);
}

// ---- the entries the client calls

std::vector<std::vector<int>> entries;
// The entry is a bare function pointer and can carry no state, so the calls go into a global list
// that the test clears first. Only the console command answers 1, which shows that the module's
// result comes back through UI_GameCommand.
intptr_t RecordingEntry(int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  int a0 = va_arg(ap, int), a1 = va_arg(ap, int);
  va_end(ap);
  entries.push_back({cmd, a0, a1});
  return cmd == UI_CONSOLE_COMMAND ? 1 : 0;
}

// Mouse motion reaches the menus only while they hold the keyboard; console
// commands are offered with the client's clock.
TEST_F(UiHostTest, EntriesCarryTheirArguments) {
  native.entryPoint = RecordingEntry;
  uivm = &native;
  entries.clear();
  cls.realtime = 4242;
  cls.keyCatchers = KCATCH_UI;
  CL_MouseEvent(3, -4, 0);
  cls.keyCatchers = 0;
  CL_MouseEvent(5, 6, 0);
  EXPECT_EQ(UI_GameCommand(), 1);
  CL_UISetActiveMenu(UIMENU_INGAME);
  // The last words of the second and third entries are compared with themselves, so for those two
  // only the command and its first argument count.
  EXPECT_EQ(entries, (std::vector<std::vector<int>>{
                         {UI_MOUSE_EVENT, 3, -4}, {UI_CONSOLE_COMMAND, 4242, entries[1][2]}, {UI_SET_ACTIVE_MENU, 2, entries[2][2]}}));
  // 5 and not 8: the first motion of 3 went to the menu and was not added to the view as well.
  EXPECT_EQ(cl.mouseDx[0], 5) << "the rest goes to the view";
  uivm = nullptr;
  EXPECT_EQ(UI_GameCommand(), 0);
  // With no module loaded, shutting down must still release the ui's key catcher bit and the
  // started flag, while the console keeps its own bit.
  cls.keyCatchers = KCATCH_UI | KCATCH_CONSOLE;
  cls.uiStarted = brtrue;
  CL_ShutdownUI();
  EXPECT_EQ(cls.keyCatchers, KCATCH_CONSOLE);
  EXPECT_FALSE(cls.uiStarted);
}

// ---- the LAN interface

class LanTest : public UiHostTest {
 protected:
  // Answers 1 for a new server, 0 for an address already in the list, and -1 when the list is
  // full, unknown or busy.
  int Add(int source, const char *name, const char *address) {
    return (int)Call({UI_LAN_ADDSERVER, source, P(name), P(address)}).ret;
  }
  void Remove(int source, const char *address) { Call({UI_LAN_REMOVESERVER, source, P(address)}); }
  // The buffer is not cleared first, so the host has to terminate it even for an index outside the
  // list, where it gives an empty string.
  std::string Address(int source, int n) {
    char buf[64];
    Call({UI_LAN_GETSERVERADDRESSSTRING, source, n, P(buf), sizeof(buf)});
    return buf;
  }
  std::string Info(int source, int n) {
    static char buf[MAX_INFO_STRING];
    Call({UI_LAN_GETSERVERINFO, source, n, P(buf), sizeof(buf)});
    return buf;
  }
  // Compares two records of the internet list by index; a negative answer puts s1 before s2.
  int Compare(int key, int dir, int s1, int s2) {
    return (int)Call({UI_LAN_COMPARESERVERS, AS_GLOBAL, key, dir, s1, s2}).ret;
  }
  // Fills a record directly, without the host's checks. The count only grows, and it covers
  // skipped records too: writing record 2 after record 0 makes it 3, with record 1 left as it was.
  serverInfo_t &Global(int n, const char *host, int ping, const char *label = "") {
    serverInfo_t &s = cls.globalServers[n];
    memset(&s, 0, sizeof(s));
    Br_strncpyz(s.hostName, host, sizeof(s.hostName));
    Br_strncpyz(s.label, label, sizeof(s.label));
    s.ping = ping;
    if (cls.numglobalservers <= n) cls.numglobalservers = n + 1;
    return s;
  }
};

TEST_F(LanTest, AddAnswersNewKnownOrFullAndRemoveKeepsTheOrder) {
  EXPECT_EQ(Add(AS_FAVORITES, "one", "127.0.0.1:27960"), 1);
  // A duplicate is recognised by its address alone; the different name does not make it a new
  // server.
  EXPECT_EQ(Add(AS_FAVORITES, "again", "127.0.0.1"), 0) << "27960 is the port when none is given";
  EXPECT_EQ(Add(AS_FAVORITES, "two", "127.0.0.2:27961"), 1);
  EXPECT_EQ(Add(AS_FAVORITES, "three", "127.0.0.3:27962"), 1);
  EXPECT_EQ(Call({UI_LAN_GETSERVERCOUNT, AS_FAVORITES}).ret, 3);
  EXPECT_EQ(Add(3, "x", "127.0.0.9"), -1);
  EXPECT_EQ(Add(-1, "x", "127.0.0.9"), -1);

  Remove(AS_FAVORITES, "127.0.0.2:27961");
  EXPECT_EQ(Call({UI_LAN_GETSERVERCOUNT, AS_FAVORITES}).ret, 2);
  EXPECT_EQ(Address(AS_FAVORITES, 0), "127.0.0.1:27960");
  // The third server moved down from index 2 to 1 to close the gap, so an index held across a
  // removal may name another server.
  EXPECT_EQ(Address(AS_FAVORITES, 1), "127.0.0.3:27962");
  Remove(AS_FAVORITES, "127.0.0.2:27961");
  EXPECT_EQ(Call({UI_LAN_GETSERVERCOUNT, AS_FAVORITES}).ret, 2) << "no match: nothing happens";

  // Two servers are left, so the loop starts at 2. Each address must differ, or Add would answer
  // 0; dividing by 200 keeps the last part below 256 for larger lists.
  for (int i = 2; i < MAX_OTHER_SERVERS; i++) ASSERT_EQ(Add(AS_FAVORITES, "n", va("10.0.%d.%d", i / 200, i % 200)), 1);
  EXPECT_EQ(Add(AS_FAVORITES, "full", "10.9.9.9"), -1);
  EXPECT_EQ(Call({UI_LAN_GETSERVERCOUNT, AS_FAVORITES}).ret, MAX_OTHER_SERVERS);

  // a master query in progress holds the internet count at -1
  cls.numglobalservers = -1;
  // Adding must neither use -1 as an index nor count it up to 0, which would end the waiting
  // state.
  EXPECT_EQ(Add(AS_GLOBAL, "x", "127.0.0.1"), -1);
  EXPECT_EQ(cls.numglobalservers, -1);
}

// A record freed by a removal still holds its old server: an added server shows none of it.
TEST_F(LanTest, AnAddedServerStartsFromAClearRecord) {
  Add(AS_FAVORITES, "a", "127.0.0.1");
  Add(AS_FAVORITES, "b", "127.0.0.2");
  // These marks sit in the record that the next added server will take over, so anything left
  // uncleared shows up below.
  cls.favoriteServers[1].ping = 40;
  Br_strncpyz(cls.favoriteServers[1].mapName, "oldmap", MAX_NAME_LENGTH);
  cls.favoriteServers[1].clients = 5;
  Remove(AS_FAVORITES, "127.0.0.1");  // the old copy of "b" stays in record 1
  EXPECT_EQ(Add(AS_FAVORITES, "a name longer than thirty-five characters", "127.0.0.3"), 1);
  const serverInfo_t &s = cls.favoriteServers[1];
  EXPECT_EQ(s.ping, -1) << "an unpinged server gets pinged";
  EXPECT_STREQ(s.mapName, "");
  EXPECT_EQ(s.clients, 0);
  EXPECT_TRUE(s.visible);
  // The host name field has 36 bytes; the longer name is cut to 35 characters and a terminator.
  EXPECT_EQ(strlen(s.hostName), 35u);
  EXPECT_EQ(Address(AS_FAVORITES, 1), "127.0.0.3:27960");
}

TEST_F(LanTest, EntriesAreReachedByTheArrayNotTheCount) {
  Global(0, "zero", 33);
  Global(1, "one", 44);
  // Global raised the count to 2; setting it back leaves record 1 filled but uncounted.
  cls.numglobalservers = 1;
  EXPECT_EQ(Call({UI_LAN_GETSERVERPING, AS_GLOBAL, 1}).ret, 44) << "past the count: an unused record";
  // 4096 and, for the local list, 128 are the first indices past the arrays. They and the unknown
  // list 7 answer -1, the same value as a server without a ping.
  EXPECT_EQ(Call({UI_LAN_GETSERVERPING, AS_GLOBAL, 4096}).ret, -1);
  EXPECT_EQ(Call({UI_LAN_GETSERVERPING, AS_LOCAL, 128}).ret, -1);
  EXPECT_EQ(Call({UI_LAN_GETSERVERPING, 7, 0}).ret, -1);
  EXPECT_EQ(Address(AS_GLOBAL, 5000), "");
  EXPECT_EQ(Info(AS_GLOBAL, -1), "");
  EXPECT_EQ(Call({UI_LAN_GETSERVERCOUNT, 9}).ret, 0);

  // Index -1 stands for the whole list here, while the other calls treat it as out of range.
  Call({UI_LAN_MARKSERVERVISIBLE, AS_GLOBAL, -1, 1});
  EXPECT_TRUE(std::all_of(std::begin(cls.globalServers), std::end(cls.globalServers),
                          [](const serverInfo_t &s) { return s.visible; }))
      << "all 4096, whatever the count";
  Call({UI_LAN_MARKSERVERVISIBLE, AS_GLOBAL, 3, 0});
  EXPECT_EQ(Call({UI_LAN_SERVERISVISIBLE, AS_GLOBAL, 3}).ret, 0);
  EXPECT_EQ(Call({UI_LAN_SERVERISVISIBLE, AS_GLOBAL, 4}).ret, 1);
  EXPECT_EQ(Call({UI_LAN_SERVERISVISIBLE, AS_GLOBAL, 4096}).ret, 0);
  Call({UI_LAN_RESETPINGS, AS_GLOBAL});
  EXPECT_EQ(Call({UI_LAN_GETSERVERPING, AS_GLOBAL, 0}).ret, -1);
  // The reset also runs over the whole array and not just the one counted server.
  EXPECT_EQ(cls.globalServers[4095].ping, -1);
}

TEST_F(LanTest, InfoStringHoldsTheKeysInOrder) {
  serverInfo_t &s = Global(0, "Host", 55, "Featured");
  s.adr.type = NA_IP;
  s.adr.ip[0] = 127, s.adr.ip[3] = 1;
  // The record keeps its port in network byte order, so it is converted here and has to read 27961
  // again in the text.
  s.adr.port = htons(27961);
  Br_strncpyz(s.mapName, "box", MAX_NAME_LENGTH);
  Br_strncpyz(s.game, "main", MAX_NAME_LENGTH);
  Br_strncpyz(s.gameName, "krv", MAX_NAME_LENGTH);
  s.load = -1, s.clients = 2, s.maxClients = 8, s.minPing = 1, s.maxPing = 900, s.netType = 1, s.friendlyFire = 1;
  EXPECT_EQ(Info(AS_GLOBAL, 0),
            "\\hostname\\Host\\serverload\\-1\\mapname\\box\\label\\Featured\\clients\\2\\sv_maxclients\\8\\ping\\55"
            "\\minping\\1\\maxping\\900\\game\\main\\nettype\\1\\addr\\127.0.0.1:27961\\friendlyFire\\1\\needpass\\0"
            "\\gamename\\krv");
  char small[10];
  Call({UI_LAN_GETSERVERINFO, AS_GLOBAL, 0, P(small), sizeof(small)});
  // The key with its backslash is nine characters, which fills ten bytes with the terminator. The
  // text is cut wherever the buffer ends, so a short buffer can hold a key without its value.
  EXPECT_STREQ(small, "\\hostname");
}

TEST_F(LanTest, FavouritesAreFoundByAddressWithPort) {
  Add(AS_FAVORITES, "fav", "127.0.0.1:27961");
  Global(0, "same", 10).adr = cls.favoriteServers[0].adr;
  Global(1, "other port", 10).adr = cls.favoriteServers[0].adr;
  // Only the port changes, so the same host on another port must not count as the favourite.
  cls.globalServers[1].adr.port = htons(27962);
  EXPECT_EQ(Call({UI_LAN_SERVERISINFAVORITELIST, AS_GLOBAL, 0}).ret, 1);
  EXPECT_EQ(Call({UI_LAN_SERVERISINFAVORITELIST, AS_GLOBAL, 1}).ret, 0);
  EXPECT_EQ(Call({UI_LAN_SERVERISINFAVORITELIST, AS_GLOBAL, 4096}).ret, 0);
  // Asked about the favourites list itself, the answer is 1 for any index inside its 128 records,
  // even an unused one, and 0 past them.
  EXPECT_EQ(Call({UI_LAN_SERVERISINFAVORITELIST, AS_FAVORITES, 127}).ret, 1);
  EXPECT_EQ(Call({UI_LAN_SERVERISINFAVORITELIST, AS_FAVORITES, 128}).ret, 0);
}

TEST_F(LanTest, SortingPutsFastFeaturedServersFirstInEitherDirection) {
  Global(0, "^1Zulu", 150, "Featured");
  Global(1, "alpha", 20);
  Global(2, "^3bravo", 250, "Slow label");
  Global(3, "Charlie", 90);
  cls.globalServers[1].clients = 3;
  cls.globalServers[3].clients = 9;
  Br_strncpyz(cls.globalServers[1].game, "Main", MAX_NAME_LENGTH);
  Br_strncpyz(cls.globalServers[3].game, "mod", MAX_NAME_LENGTH);
  // The answer is the sign of the comparison, and dir 1 turns it round: pings 20 and 90 give -1
  // upwards and 1 downwards. The featured rule comes before that turn, so Zulu leads alpha both
  // ways. Equal values, here the two empty map names, give 0, as do indices outside the list.
  struct Case {
    int key, dir, s1, s2, answer;
  } cases[] = {
      {SORT_HOST, 0, 0, 1, -1},     {SORT_HOST, 1, 0, 1, -1},  // featured first, both directions
      {SORT_HOST, 0, 1, 0, 1},      {SORT_PING, 1, 0, 1, -1},
      {SORT_HOST, 0, 2, 1, 1},      // a label with a ping above 200 is ignored: bravo after alpha
      {SORT_HOST, 0, 2, 3, -1},     // colour escapes do not count: bravo before Charlie
      {SORT_HOST, 1, 2, 3, 1},      {SORT_PING, 0, 1, 3, -1},
      {SORT_PING, 1, 1, 3, 1},      // high pings first
      {SORT_CLIENTS, 0, 3, 1, 1},   {SORT_MAP, 0, 1, 3, 0},
      {SORT_GAME, 0, 1, 3, -1},     {SORT_FILTERS, 0, 1, 3, 0},
      {SORT_HOST, 0, 1, 4096, 0},   {SORT_HOST, 0, -1, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.dir << " " << c.s1 << " " << c.s2);
    EXPECT_EQ(Compare(c.key, c.dir, c.s1, c.s2), c.answer);
  }
  EXPECT_EQ(Call({UI_LAN_COMPARESERVERS, 3, SORT_HOST, 0, 0, 1}).ret, 0) << "an unknown list";
  // Two featured servers stand in descending label order.
  Global(5, "x", 10, "Alpha");
  Global(6, "y", 10, "Beta");
  // The pings are equal and the host names alone would give -1, so the 1 can only come from the
  // labels: Beta stands before Alpha.
  EXPECT_EQ(Compare(SORT_HOST, 0, 5, 6), 1);
}

// ---- the server cache

class CacheFileTest : public LanTest {
 protected:
  void SetUp() override {
    LanTest::SetUp();
    // An empty profile selects the cache file directly in the game folder, which is where File
    // looks by default.
    Cvar_Set("cl_profile", "");
  }
  std::string File(const std::string &profile = "") {
    return home + "/main/" + (profile.empty() ? "" : "profiles/" + profile + "/") + "servercache.dat";
  }
  // The file opens with three 32-bit numbers in the machine's byte order: the two counts and the
  // size in bytes of both arrays together.
  static std::string Head(int globals, int favorites, int check) {
    int32_t h[3] = {globals, favorites, check};
    return std::string((const char *)h, sizeof(h));
  }
  static std::string Record(const serverInfo_t &s) { return std::string((const char *)&s, sizeof(s)); }
  // Builds a full-size file in which only the first record of each list is filled. The counts and
  // the size check are free parameters, so they can contradict the body.
  static std::string Cache(int globals, int favorites, int check, const serverInfo_t &first) {
    std::string body = Record(first) + std::string((MAX_GLOBAL_SERVERS - 1) * sizeof(serverInfo_t), '\0');
    serverInfo_t fav = first;
    body += Record(fav) + std::string((MAX_OTHER_SERVERS - 1) * sizeof(serverInfo_t), '\0');
    return Head(globals, favorites, check) + body;
  }
  void Load() { Call({UI_LAN_LOADCACHEDSERVERS}); }
};

TEST_F(CacheFileTest, TheWholeArraysAreWrittenAtTheirSizeAndReadBack) {
  Global(0, "first", 42, "Label");
  cls.globalServers[0].adr = {};
  cls.globalServers[0].adr.type = NA_IP;
  cls.globalServers[0].adr.port = htons(27960);
  Global(2, "third", 7);
  Add(AS_FAVORITES, "fav", "127.0.0.5:27970");
  // Whatever the memory holds in a port's padding is never written.
  memset((byte *)&cls.favoriteServers[0].adr + offsetof(netadr_t, port) + 2, 0xee, 2);
  ASSERT_EQ(Call({UI_LAN_SAVECACHEDSERVERS}).error, "");
  std::string bytes = ReadBytes(File());
  // A record takes 248 bytes, so 4096 + 128 records make 1047552, and the 12-byte head brings it
  // to 1047564. A change to serverInfo_t that alters its size changes these numbers and makes
  // existing caches fail the size check.
  ASSERT_EQ(bytes.size(), 1047564u);
  // Three internet servers, although only records 0 and 2 were filled: the count reaches to the
  // last record in use.
  EXPECT_EQ(bytes.substr(0, 12), Head(3, 1, 1047552));
  const size_t favAt = 12 + MAX_GLOBAL_SERVERS * sizeof(serverInfo_t);
  // The port lies 24 bytes into the record, and 27970 is 0x6d42. The explicit length 4 keeps the
  // two zero bytes, which would otherwise end the string.
  EXPECT_EQ(bytes.substr(favAt + 24, 4), std::string("\x6d\x42\0\0", 4)) << "port 27970 in network order, zero padding";

  // The arrays are wiped so that the names and pings checked below can only come from the file.
  memset(cls.globalServers, 0, sizeof(cls.globalServers));
  memset(cls.favoriteServers, 0, sizeof(cls.favoriteServers));
  // Loading must also drop the addresses still waiting from a master query, so a value other than
  // 0 is planted.
  cls.numGlobalServerAddresses = 9;
  Load();
  EXPECT_EQ(cls.numglobalservers, 3);
  EXPECT_EQ(cls.numfavoriteservers, 1);
  EXPECT_EQ(cls.numGlobalServerAddresses, 0);
  EXPECT_STREQ(cls.globalServers[2].hostName, "third");
  EXPECT_EQ(cls.globalServers[0].ping, 42);
  EXPECT_EQ(Address(AS_FAVORITES, 0), "127.0.0.5:27970");

  // with a profile the file lives in the profile's folder
  MakeDirs(home + "/main/profiles/p1");
  Cvar_Set("cl_profile", "p1");
  Call({UI_LAN_SAVECACHEDSERVERS});
  EXPECT_EQ(ReadBytes(File("p1")).size(), 1047564u);
}

TEST_F(CacheFileTest, DamagedCachesLoadClampedOrEmpty) {
  serverInfo_t rec;
  memset(&rec, 'x', sizeof(rec));  // every text runs to the end of its field
  const int32_t foreignType = 77;
  // The type is copied in as raw bytes, as it would arrive from a file, since 77 is no value of
  // the address type.
  memcpy(&rec.adr.type, &foreignType, sizeof(foreignType));
  rec.ping = 12;
  // A wrong size check or an incomplete head empties both lists, while counts out of range are
  // clamped to 0 or the array size. The file cut at 312 bytes holds the head, one whole record and
  // 52 bytes of the next, and still keeps its counts of 2 and 1.
  struct Case {
    const char *what;
    std::string bytes;
    int globals, favorites;
  } cases[] = {
      {"wrong size check", Cache(3, 2, 1047551, rec), 0, 0},
      {"internet count 5000", Cache(5000, 2, 1047552, rec), MAX_GLOBAL_SERVERS, 2},
      {"negative counts", Cache(-3, -1, 1047552, rec), 0, 0},
      {"favourite count 129", Cache(1, 129, 1047552, rec), 1, MAX_OTHER_SERVERS},
      {"cut short", Cache(2, 1, 1047552, rec).substr(0, 12 + 300), 2, 1},
      {"only a head", Head(4, 4, 1047552).substr(0, 8), 0, 0},
      {"empty", "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Both lists are given old contents before each load, so a refused file has to reset the
    // counts rather than leave them alone.
    Global(0, "stale", 1);
    cls.numfavoriteservers = 5;
    WriteBytes(File(), c.bytes);
    Load();
    EXPECT_EQ(cls.numglobalservers, c.globals);
    EXPECT_EQ(cls.numfavoriteservers, c.favorites);
    for (const serverInfo_t *s : {&cls.globalServers[0], &cls.favoriteServers[0], &cls.globalServers[1]}) {
      // strnlen below the field size means a terminator was found inside the field, which the
      // file's unbroken run of x did not have.
      EXPECT_LT(strnlen(s->hostName, sizeof(s->hostName)), sizeof(s->hostName));
      EXPECT_LT(strnlen(s->label, sizeof(s->label)), sizeof(s->label));
      EXPECT_LT(strnlen(s->gameName, sizeof(s->gameName)), sizeof(s->gameName));
      EXPECT_TRUE(s->adr.type == NA_BAD || s->adr.type == NA_IP || s->adr.type == NA_IP6 || s->adr.type == NA_BOT)
          << s->adr.type;
    }
    // every reader of the lists stays inside the records
    EXPECT_LT(Info(AS_GLOBAL, 0).size(), (size_t)MAX_INFO_STRING);
    EXPECT_LE((int)Call({UI_LAN_SERVERISVISIBLE, AS_GLOBAL, 0}).ret, 1);
    Address(AS_FAVORITES, 0);
    Compare(SORT_HOST, 0, 0, 1);
  }
  // a record that loaded keeps its numbers, loses its bad address type
  WriteBytes(File(), Cache(1, 1, 1047552, rec));
  Load();
  EXPECT_EQ(cls.globalServers[0].ping, 12);
  EXPECT_EQ(cls.globalServers[0].adr.type, NA_BAD);
  // The last byte of each field became the terminator: 35 of 36 for the host name and 31 of 32 for
  // the label.
  EXPECT_EQ(strlen(cls.globalServers[0].hostName), 35u);
  EXPECT_EQ(strlen(cls.globalServers[0].label), 31u);
  // no file: empty lists
  remove(File().c_str());
  // A count other than 0 is planted, so the load has to clear it even when there is no file to
  // open.
  cls.numglobalservers = 9;
  Load();
  EXPECT_EQ(cls.numglobalservers, 0);
}

}  // namespace
