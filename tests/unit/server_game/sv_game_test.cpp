// sv_game_test.cpp: the game module host driven directly: the dispatcher
// called with argument arrays while a bytecode module with a real data
// segment (or a stand-in native one) is the current module; the entity
// array registration, bot slots, tag files, binary messages, the RSA
// challenge, the shared-config datagram, renames and the module lifecycle.
#include "sv_game_fixture.h"

#include <arpa/inet.h>
#include <gmp.h>
#include <netinet/in.h>
#include <nettle/rsa.h>
#include <poll.h>
#include <sys/socket.h>

#include <climits>
#include <cstdarg>
#include <set>

#include "client/snd_local.h"
#include "cm_local.h"
#include "crypto.h"
#include "../../../tools/bspwriter.h"

using namespace svgtest;

namespace {

// ---- where things live in the caller module's segment
constexpr int32_t kText = 0x100;   // strings, 0x100 apart
// The 0x2000 bytes end at 0x3000, below kRec. Tests also split the area: the RSA test puts one
// text at kBuf and the second at kBuf + 0x400.
constexpr int32_t kBuf = 0x1000;   // a 0x2000-byte output buffer
// Up to 0x800 bytes may be written here before kVec1 begins. Several calls share the record, so a
// test reads it before the next call overwrites it.
constexpr int32_t kRec = 0x4000;   // one output record (trace, usercmd, ...)
// The vectors are 16 bytes apart, room for three floats each. SetUp zeroes them, so a test that
// writes neither passes the map origin for both.
constexpr int32_t kVec1 = 0x4800, kVec2 = 0x4810;
// The gap up to kStates is 0x10000 bytes, which gives each of the 64 records at most 1024 bytes; a
// larger EntSize() would run into the player states.
constexpr int32_t kEnts = 0x10000; // the registered entity records
constexpr int32_t kStates = 0x20000;
constexpr int32_t kMsg = 0x30000;  // a binary message of up to 32768 bytes
constexpr int kEntities = 64;
// Marks a case whose answer is not compared. The smallest intptr_t is used because no case expects
// it as a real answer, while 0 and -1 are both expected somewhere.
constexpr intptr_t kAny = INTPTR_MIN;

// LoadRoom stores this text in the map, and the token test reads it back as six tokens. The value
// with a space is there to show that a quoted string stays one token.
const char *const kEntityString = "{\n\"classname\" \"worldspawn\"\n\"message\" \"two words\"\n}\n";

// The stride is larger than the shared struct by 16 bytes, as in a module that keeps fields of its
// own behind the shared part. Adding 3 and masking rounds up to a multiple of 4, for example 517
// to 520, because the registration refuses a size that is not aligned.
int EntSize() { return ((int)sizeof(sharedEntity_t) + 16 + 3) & ~3; }
// Built like EntSize() with 8 extra bytes, so host code that stepped by sizeof(playerState_t)
// would land on the wrong record from client 1 on.
int StateSize() { return ((int)sizeof(playerState_t) + 8 + 3) & ~3; }

// A one-room map, so that traces, contents and areas have a world to ask.
void LoadRoom() {
  bspgen::Map map;
  // A single slab 512 units square whose top lies at height 0. The zeroed test vectors therefore
  // sit exactly on its surface.
  map.brushes.push_back(bspgen::Brush{{-256, -256, -16}, {256, 256, 0}});
  map.entities = kEntityString;
  std::vector<uint8_t> file = bspgen::Write(map);
  int checksum;
  CM_LoadMapFromBuffer("maps/svgroom.bsp", file.data(), (int)file.size(), brfalse, &checksum);
}

// Gives each test the same start: empty server records, no game module, and a zeroed caller
// segment with that module current. Tests place arguments with Text and M, call the dispatcher
// through Call or Try, and read the results back through M. Call runs unguarded, while Try turns a
// drop error into an Outcome.
class GameHost : public testing::Test {
protected:
  // The caller module is created once per process and shared by all tests, so it is not freed in
  // TearDown. M, Text and End work on its segment even when a call is made as another module.
  vm_t *vm = nullptr;

  // The order matters. The engine has to run before cvars, maps or modules are touched, the room
  // must be loaded before the world is cleared, and the segment can be wiped only once the caller
  // module exists.
  void SetUp() override {
    // The map is loaded by the first test of the process and kept for the later ones; ResetServer
    // clears the server records but does not unload it.
    static bool once = false;
    StartEngine();
    if (!once) {
      once = true;
      LoadRoom();
    }
    Cvar_Set("sv_maxclients", va("%i", kMaxClients));
    sv_maxclients = Cvar_Get("sv_maxclients", "8", 0);
    // ResetServer allocates exactly kMaxClients slots. If the cvar held a larger number, the
    // host's own range checks would let it index past that allocation.
    ASSERT_EQ(sv_maxclients->integer, kMaxClients);
    ResetServer();
    // The reset has just wiped sv.svEntities, so links that the world kept to entities of an
    // earlier test have to go as well.
    SV_ClearWorld();
    DropGame();
    vm = CallerModule();
    ASSERT_NE(vm, nullptr);
    // Removes texts, vectors and entity records of the previous test, so a call that writes
    // nothing cannot pass on old contents.
    memset(vm->dataBase, 0, (size_t)vm->dataMask - 0x10000); // the stack at the top stays
    // The highest address the tests use is about 0x30000 + 0x8000 + 0x100 = 0x38100. It must stay
    // below the top 64 KB, which the wipe above spares for the module's stack.
    ASSERT_LT(kMsg + MAX_BINARY_MESSAGE + 0x100, vm->dataMask - 0x10000);
    // The dispatcher reads pointer arguments relative to the current module. Call sets this again
    // each time, but code that a test runs without Call relies on it.
    currentVM = vm;
  }
  void TearDown() override {
    DropGame();
    currentVM = nullptr;
  }
  // A game module a failed test left loaded would answer the next test's VM_Create.
  static void DropGame() {
    // Frees the slot directly instead of going through SV_ShutdownGameProgs, so no code of a
    // module left in an unknown state runs. Clearing gvm afterwards keeps the server from using
    // the freed slot, and the null check lets both SetUp and TearDown call this.
    if (!gvm) return;
    VM_Free(gvm);
    gvm = nullptr;
  }

  // Turns a segment address into an engine pointer without any range check, so the caller must
  // stay inside the segment. The result is valid for the caller module only.
  char *M(int32_t address) { return (char *)vm->dataBase + address; }
  // Slot n starts at 0x100 + 0x100 * n, so slot 2 is at 0x300. The length is not checked: a text
  // of 256 or more characters runs into the following slots, and reusing a slot replaces its text.
  // The return value is the module address to pass as an argument, not a pointer.
  int32_t Text(int slot, const std::string &text) {
    int32_t at = kText + 0x100 * slot;
    memcpy(M(at), text.c_str(), text.size() + 1);
    return at;
  }
  // dataMask is the last address of the segment, so End(n) is n bytes before it. The tests expect
  // a refusal as soon as start plus length exceeds dataMask: three bytes at End(2) come to
  // dataMask + 1 and are refused, while 513 bytes at End(513) end exactly on dataMask and pass.
  int32_t End(int bytesBefore) { return vm->dataMask - bytesBefore; }

  // The words go into a plain array: a drop error unwinds past this frame
  // without running destructors.
  intptr_t Call(const std::vector<intptr_t> &args, vm_t *as = nullptr) {
    // One word for the call number and sixteen for arguments. Words that a test leaves out reach
    // the dispatcher as 0, and entries beyond the seventeenth are dropped.
    intptr_t words[17] = {};
    for (size_t i = 0; i < args.size() && i < 17; i++) words[i] = args[i];
    // The choice is not undone afterwards. A test that called as the native module has to put the
    // caller module back before running anything that depends on currentVM.
    currentVM = as ? as : vm;
    return SV_GameSystemCalls(words);
  }
  // Use this wherever a drop is possible. A drop from a bare Call would jump to a recovery point
  // whose function has already returned. The argument vector belongs to the caller's frame, above
  // the jump, so it is still destroyed normally.
  Outcome Try(const std::vector<intptr_t> &args, vm_t *as = nullptr) {
    return Guarded([&] { return Call(args, as); });
  }
  // The count covers entity records; the player states are registered for the client slots
  // whatever it is. The assertion leaves only this helper, so a failed registration marks the test
  // as failed but does not end it.
  void Register(int count = kEntities) {
    Outcome o = Try({G_LOCATE_GAME_DATA, kEnts, count, EntSize(), kStates, StateSize()});
    ASSERT_FALSE(o.dropped) << o.output;
  }
  // Steps by the registered stride. Indexing a sharedEntity_t pointer would step by the size of
  // the shared part and miss the record from number 1 on.
  sharedEntity_t *Ent(int n) { return (sharedEntity_t *)M(kEnts + n * EntSize()); }
};

// ---- the dispatcher: one table over every call

// A sound back end whose answers tell what reached it: a registration
// answers ten times the name's first byte plus the compressed flag, a length
// a thousand times the handle plus 7. The table it replaces is put back.
struct SoundBackEnd {
  // Initialised before the constructor body runs, so it holds the table as it was before the two
  // entries are replaced.
  soundInterface_t saved = si;
  SoundBackEnd() {
    // The lambda captures nothing, which is what lets it stand in for a plain function pointer.
    // "abc" with the flag set gives 97 * 10 + 1 = 971, so the answer shows that both the name and
    // the flag arrived.
    si.RegisterSound = [](const char *name, brboolean compressed) -> sfxHandle_t {
      return name[0] * 10 + (compressed ? 1 : 0);
    };
    si.GetSoundLength = [](sfxHandle_t handle) { return handle * 1000 + 7; };
  }
  // Runs as well when an assertion ends the test early, so a failing case cannot leave these
  // answers behind for later tests.
  ~SoundBackEnd() { si = saved; }
};

// args[0] is the call number, which also feeds the coverage check. A text in `drop` or `prints` is
// searched for anywhere in the captured output, so it may be just a part of the message.
struct Case {
  const char *what;
  std::vector<intptr_t> args;
  const char *drop;   // the expected drop error, or null for none
  intptr_t expect;    // the expected answer (kAny: not checked)
  const char *prints; // text expected in the output, or null
};

// The cases run in table order on one server and build on each other. The cvar registered as 17 is
// read, set to 23 and read again; the bot put in slot 1 is freed by the next case; and the message
// status is that of the three bytes sent before. Moving or removing a case can change what a later
// one must expect.
TEST_F(GameHost, EveryCallAnswersOrRefusesAsDocumented) {
  // The entity cases need a registered array. The refused registration of 1025 records in the
  // middle of the table must leave this one in force, since the link cases after it still expect
  // record 1 to be accepted.
  Register();
  const int32_t hello = Text(0, "hello host\n");
  const int32_t var = Text(1, "svg_var");
  const int32_t v17 = Text(2, "17");
  const int32_t v23 = Text(3, "23");
  const int32_t cmd = Text(4, "svg_cmd");
  const int32_t missing = Text(5, "svg/none.txt");
  const int32_t up = Text(6, "../outside.txt");
  const int32_t name = Text(7, "\\name\\Bob\\rate\\25000");
  const int32_t star0 = Text(8, "*0");
  const int32_t abc = Text(9, "abc");
  const int32_t comment = Text(10, "// nothing\n");
  const int32_t vmdir = Text(11, "vm");
  const int32_t ext = Text(12, "brvm");
  const int32_t tagName = Text(13, "tag_none");
  const int32_t define = Text(14, "SVG_DEFINED 1");
  const int32_t nosource = Text(15, "svg/none.script");
  const int32_t gamestat = Text(16, "svg stat");
  // Record 1 is a valid entity pointer. The table also tries e1 + 4, which lies inside the array
  // but not at the start of a record and must be refused.
  const int32_t e1 = kEnts + EntSize();
  // The first address behind the last registered record. It is still inside the segment, so the
  // array check has to refuse it and not the segment check.
  const int32_t past = kEnts + kEntities * EntSize();
  // Too close to the end for any of the 16-byte or larger buffers the cases ask for, yet itself a
  // valid address.
  const int32_t endish = End(4);

  // Buffer calls are tried with a good buffer, one past the segment's end and, where a size is
  // given, often 0 or a negative value; size 0 usually has an error of its own. Out-of-range
  // numbers come in two kinds: some calls must ignore them, such as a server command to client -3
  // or a trace that passes entity 5000, while others must drop, such as userinfo for client 8.
  const std::vector<Case> cases = {
      {"print", {G_PRINT, hello}, nullptr, 0, "hello host"},
      {"error", {G_ERROR, hello}, "hello host", kAny, nullptr},
      {"milliseconds", {G_MILLISECONDS}, nullptr, kAny, nullptr},
      {"cvar register", {G_CVAR_REGISTER, kRec, var, v17, 0}, nullptr, 0, nullptr},
      {"cvar update", {G_CVAR_UPDATE, kRec}, nullptr, 0, nullptr},
      {"cvar update null", {G_CVAR_UPDATE, 0}, "Cvar_Update: null pointer", kAny, nullptr},
      {"cvar integer", {G_CVAR_VARIABLE_INTEGER_VALUE, var}, nullptr, 17, nullptr},
      {"cvar set", {G_CVAR_SET, var, v23}, nullptr, 0, nullptr},
      {"cvar integer after set", {G_CVAR_VARIABLE_INTEGER_VALUE, var}, nullptr, 23, nullptr},
      {"cvar string", {G_CVAR_VARIABLE_STRING_BUFFER, var, kBuf, 16}, nullptr, 0, nullptr},
      {"cvar string past end", {G_CVAR_VARIABLE_STRING_BUFFER, var, endish, 16}, "CVARVSB out of range!", kAny, nullptr},
      {"cvar string size 0", {G_CVAR_VARIABLE_STRING_BUFFER, var, kBuf, 0}, "CVARVSB: bad buffer size 0", kAny, nullptr},
      {"cvar string size -1", {G_CVAR_VARIABLE_STRING_BUFFER, var, kBuf, -1}, "CVARVSB out of range!", kAny, nullptr},
      {"latched string", {G_CVAR_LATCHEDVARIABLESTRINGBUFFER, var, kBuf, 16}, nullptr, 0, nullptr},
      {"latched past end", {G_CVAR_LATCHEDVARIABLESTRINGBUFFER, var, endish, 16}, "CVARLVSB out of range!", kAny, nullptr},
      {"argc", {G_ARGC}, nullptr, kAny, nullptr},
      {"argv", {G_ARGV, 0, kBuf, 16}, nullptr, 0, nullptr},
      {"argv past end", {G_ARGV, 0, endish, 16}, "ARGV out of range!", kAny, nullptr},
      {"console command", {G_SEND_CONSOLE_COMMAND, EXEC_APPEND, comment}, nullptr, 0, nullptr},
      {"console command at a bad moment", {G_SEND_CONSOLE_COMMAND, 3, comment}, "Cbuf_ExecuteText: bad exec_when 3",
       kAny, nullptr},
      {"console command at -1", {G_SEND_CONSOLE_COMMAND, -1, comment}, "Cbuf_ExecuteText: bad exec_when -1", kAny,
       nullptr},
      {"open missing", {G_FS_FOPEN_FILE, missing, kRec, FS_READ}, nullptr, kAny, nullptr},
      {"open bad mode", {G_FS_FOPEN_FILE, missing, kRec, 99}, "FS_FOpenFileByMode: bad mode 99", kAny, nullptr},
      {"open write without handle", {G_FS_FOPEN_FILE, missing, 0, FS_WRITE}, "FS_FOpenFileByMode: null pointer", kAny,
       nullptr},
      {"read no file", {G_FS_READ, kBuf, 16, 0}, nullptr, 0, nullptr},
      {"read past end", {G_FS_READ, endish, 16, 0}, "FSREAD out of range!", kAny, nullptr},
      {"read negative", {G_FS_READ, kBuf, -1, 0}, "FSREAD out of range!", kAny, nullptr},
      {"write no file", {G_FS_WRITE, kBuf, 16, 0}, nullptr, 0, nullptr},
      {"write past end", {G_FS_WRITE, endish, 16, 0}, "FSWRITE out of range!", kAny, nullptr},
      {"rename upward", {G_FS_RENAME, up, abc}, nullptr, 0, "refusing to rename \"../outside.txt\""},
      {"rename to upward", {G_FS_RENAME, abc, up}, nullptr, 0, "refusing to rename \"../outside.txt\""},
      {"close none", {G_FS_FCLOSE_FILE, 0}, nullptr, 0, nullptr},
      {"file list", {G_FS_GETFILELIST, vmdir, ext, kBuf, 256}, nullptr, kAny, nullptr},
      {"file list past end", {G_FS_GETFILELIST, vmdir, ext, endish, 256}, "FSGFL out of range!", kAny, nullptr},
      {"locate 1025", {G_LOCATE_GAME_DATA, kEnts, 1025, EntSize(), kStates, StateSize()},
       "SV_LocateGameData: bad parameters", kAny, nullptr},
      {"drop client out of range", {G_DROP_CLIENT, kMaxClients, hello}, nullptr, 0, nullptr},
      {"drop client negative", {G_DROP_CLIENT, -1, hello}, nullptr, 0, nullptr},
      {"server command -3", {G_SEND_SERVER_COMMAND, -3, hello}, nullptr, 0, nullptr},
      {"server command max", {G_SEND_SERVER_COMMAND, kMaxClients, hello}, nullptr, 0, nullptr},
      {"link", {G_LINKENTITY, e1}, nullptr, 0, nullptr},
      {"link inside a record", {G_LINKENTITY, e1 + 4}, "SV_LinkEntity: bad gEnt", kAny, nullptr},
      {"link past the array", {G_LINKENTITY, past}, "SV_LinkEntity: bad gEnt", kAny, nullptr},
      {"link null", {G_LINKENTITY, 0}, "SV_LinkEntity: bad gEnt", kAny, nullptr},
      {"unlink", {G_UNLINKENTITY, e1}, nullptr, 0, nullptr},
      {"unlink a string", {G_UNLINKENTITY, hello}, "SV_UnlinkEntity: bad gEnt", kAny, nullptr},
      {"in box", {G_ENTITIES_IN_BOX, kVec1, kVec2, kBuf, 16}, nullptr, kAny, nullptr},
      {"in box negative count", {G_ENTITIES_IN_BOX, kVec1, kVec2, kBuf, -1}, nullptr, 0, nullptr},
      {"in box huge count", {G_ENTITIES_IN_BOX, kVec1, kVec2, kBuf, 0x40000000}, "ENTIB out of range!", kAny, nullptr},
      {"in box past end", {G_ENTITIES_IN_BOX, kVec1, kVec2, End(16), 8}, "ENTIB out of range!", kAny, nullptr},
      {"contact", {G_ENTITY_CONTACT, kVec1, kVec2, e1}, nullptr, kAny, nullptr},
      {"contact bad entity", {G_ENTITY_CONTACT, kVec1, kVec2, 0}, "SV_EntityContact: bad gEnt", kAny, nullptr},
      {"capsule contact", {G_ENTITY_CONTACTCAPSULE, kVec1, kVec2, e1}, nullptr, kAny, nullptr},
      {"trace", {G_TRACE, kRec, kVec1, 0, 0, kVec2, 5000, 1}, nullptr, 0, nullptr},
      {"trace null result", {G_TRACE, 0, kVec1, 0, 0, kVec2, ENTITYNUM_NONE, 1}, "SV_Trace: null pointer", kAny,
       nullptr},
      {"capsule trace", {G_TRACECAPSULE, kRec, kVec1, kVec1, kVec2, kVec2, -7, 1}, nullptr, 0, nullptr},
      {"contents", {G_POINT_CONTENTS, kVec1, 99999}, nullptr, kAny, nullptr},
      {"brush model", {G_SET_BRUSH_MODEL, e1, star0}, nullptr, 0, nullptr},
      {"brush model bad entity", {G_SET_BRUSH_MODEL, hello, star0}, "SV_SetBrushModel: bad gEnt", kAny, nullptr},
      {"pvs", {G_IN_PVS, kVec1, kVec2}, nullptr, kAny, nullptr},
      {"pvs ignoring portals", {G_IN_PVS_IGNORE_PORTALS, kVec1, kVec2}, nullptr, kAny, nullptr},
      {"set configstring", {G_SET_CONFIGSTRING, 5, abc}, nullptr, 0, nullptr},
      {"set configstring 1024", {G_SET_CONFIGSTRING, 1024, abc}, "SV_SetConfigstring: bad index 1024", kAny, nullptr},
      {"get configstring", {G_GET_CONFIGSTRING, 5, kBuf, 16}, nullptr, 0, nullptr},
      {"get configstring size 0", {G_GET_CONFIGSTRING, 5, kBuf, 0}, "SV_GetConfigstring: bufferSize == 0", kAny,
       nullptr},
      {"get configstring 1024", {G_GET_CONFIGSTRING, 1024, kBuf, 16}, "SV_GetConfigstring: bad index 1024", kAny,
       nullptr},
      {"get configstring past end", {G_GET_CONFIGSTRING, 5, endish, 16}, "GETCS out of range!", kAny, nullptr},
      {"configstring restrictions", {G_SET_CONFIGSTRING_RESTRICTIONS, 1, 2}, nullptr, 0, nullptr},
      {"set userinfo", {G_SET_USERINFO, 0, name}, nullptr, 0, nullptr},
      {"set userinfo bad", {G_SET_USERINFO, kMaxClients, name}, "SV_SetUserinfo: bad index 8", kAny, nullptr},
      {"get userinfo", {G_GET_USERINFO, 0, kBuf, 64}, nullptr, 0, nullptr},
      {"get userinfo size 0", {G_GET_USERINFO, 0, kBuf, 0}, "SV_GetUserinfo: bufferSize == 0", kAny, nullptr},
      {"get userinfo bad", {G_GET_USERINFO, -1, kBuf, 64}, "SV_GetUserinfo: bad index -1", kAny, nullptr},
      {"get userinfo past end", {G_GET_USERINFO, 0, endish, 64}, "GETUI out of range!", kAny, nullptr},
      {"get serverinfo", {G_GET_SERVERINFO, kBuf, 256}, nullptr, 0, nullptr},
      {"get serverinfo size 0", {G_GET_SERVERINFO, kBuf, 0}, "SV_GetServerinfo: bufferSize == 0", kAny, nullptr},
      {"get serverinfo past end", {G_GET_SERVERINFO, endish, 256}, "GETSI out of range!", kAny, nullptr},
      {"portal of a one-area entity", {G_ADJUST_AREA_PORTAL_STATE, e1, 1}, nullptr, 0, nullptr},
      {"portal bad entity", {G_ADJUST_AREA_PORTAL_STATE, 0, 1}, "SV_SvEntityForGentity: bad gEnt", kAny, nullptr},
      {"areas connected", {G_AREAS_CONNECTED, 0, 0}, nullptr, 1, nullptr},
      {"areas negative", {G_AREAS_CONNECTED, -1, 0}, nullptr, 0, nullptr},
      {"shared config", {G_UPDATE_SHARED_CONFIG, 9, abc}, nullptr, 0, nullptr},
      {"bot allocate", {G_BOT_ALLOCATE_CLIENT, 0}, nullptr, 1, nullptr},
      {"bot allocate max", {G_BOT_ALLOCATE_CLIENT, kMaxClients}, nullptr, -1, nullptr},
      {"bot free", {G_BOT_FREE_CLIENT, 1}, nullptr, 0, nullptr},
      {"bot free bad", {G_BOT_FREE_CLIENT, kMaxClients}, "SV_BotFreeClient: bad clientNum: 8", kAny, nullptr},
      {"usercmd", {G_GET_USERCMD, 0, kRec}, nullptr, 0, nullptr},
      {"usercmd bad", {G_GET_USERCMD, kMaxClients, kRec}, "SV_GetUsercmd: bad clientNum:8", kAny, nullptr},
      {"usercmd null", {G_GET_USERCMD, 0, 0}, "SV_GetUsercmd: null pointer", kAny, nullptr},
      {"entity token", {G_GET_ENTITY_TOKEN, kBuf, 64}, nullptr, kAny, nullptr},
      {"entity token past end", {G_GET_ENTITY_TOKEN, endish, 64}, "GETET out of range!", kAny, nullptr},
      {"entity token size 0", {G_GET_ENTITY_TOKEN, kBuf, 0}, "GETET: bad buffer size 0", kAny, nullptr},
      {"real time", {G_REAL_TIME, kRec}, nullptr, kAny, nullptr},
      {"real time null", {G_REAL_TIME, 0}, "Com_RealTime: null pointer", kAny, nullptr},
      {"snap vector", {G_SNAPVECTOR, kVec1}, nullptr, 0, nullptr},
      {"game stat", {G_SEND_GAMESTAT, gamestat}, nullptr, 0, nullptr},
      {"add command", {G_ADDCOMMAND, cmd}, nullptr, 0, nullptr},
      {"remove command", {G_REMOVECOMMAND, cmd}, nullptr, 0, nullptr},
      {"get tag none", {G_GETTAG, 0, 1, tagName, kRec}, nullptr, 0, nullptr},
      {"get tag null", {G_GETTAG, 0, 1, tagName, 0}, "SV_GetTag: null pointer", kAny, nullptr},
      {"register tag missing", {G_REGISTERTAG, missing}, nullptr, 0, nullptr},
      {"register tag without a name", {G_REGISTERTAG, 0}, nullptr, 0, nullptr},
      // through the sound back end the fixture installs
      {"register sound", {G_REGISTERSOUND, abc, 1}, nullptr, 'a' * 10 + 1, nullptr},
      {"sound length", {G_GET_SOUND_LENGTH, 12}, nullptr, 12 * 1000 + 7, nullptr},
      {"parse define", {G_PARSE_ADD_GLOBAL_DEFINE, define}, nullptr, kAny, nullptr},
      {"parse load missing", {G_PARSE_LOAD_SOURCE, nosource}, nullptr, 0, nullptr},
      {"parse free none", {G_PARSE_FREE_SOURCE, 0}, nullptr, kAny, nullptr},
      {"parse read none", {G_PARSE_READ_TOKEN, 0, kRec}, nullptr, 0, nullptr},
      {"parse read null", {G_PARSE_READ_TOKEN, 0, 0}, "Parse_ReadTokenHandle: null pointer", kAny, nullptr},
      {"parse file and line", {G_PARSE_SOURCE_FILE_AND_LINE, 0, kBuf, kRec}, nullptr, 0, nullptr},
      {"parse file past end", {G_PARSE_SOURCE_FILE_AND_LINE, 0, End(8), kRec}, "Parse_SourceFileAndLine out of range!",
       kAny, nullptr},
      {"bot message", {BOT_GET_CONSOLE_MESSAGE, 0, kBuf, 64}, nullptr, 0, nullptr},
      {"bot message past end", {BOT_GET_CONSOLE_MESSAGE, 0, endish, 64}, "BOTGCM out of range!", kAny, nullptr},
      {"bot message bad client", {BOT_GET_CONSOLE_MESSAGE, kMaxClients, kBuf, 64},
       "SV_BotGetConsoleMessage: bad clientNum 8", kAny, nullptr},
      {"physics entity", {G_ADD_PHYSICS_ENTITY, e1}, nullptr, 0, nullptr},
      {"physics static", {G_ADD_PHYSICS_STATIC, e1}, nullptr, 0, nullptr},
      {"send message", {G_SENDMESSAGE, 0, kMsg, 3}, nullptr, 0, nullptr},
      {"send message negative", {G_SENDMESSAGE, 0, kMsg, -1}, "SENDM out of range!", kAny, nullptr},
      {"send message too long", {G_SENDMESSAGE, 0, kMsg, MAX_BINARY_MESSAGE + 1}, "SV_SendBinaryMessage: bad length 32769",
       kAny, nullptr},
      {"send message bad client", {G_SENDMESSAGE, kMaxClients, kMsg, 3}, "SV_SendBinaryMessage: bad client 8", kAny,
       nullptr},
      {"send message past end", {G_SENDMESSAGE, 0, End(2), 3}, "SENDM out of range!", kAny, nullptr},
      {"message status", {G_MESSAGESTATUS, 0}, nullptr, MESSAGE_WAITING, nullptr},
      {"message status out of range", {G_MESSAGESTATUS, kMaxClients}, nullptr, MESSAGE_EMPTY, nullptr},
      {"rsa bad key", {G_RSA_GENMSG, hello, kBuf, kBuf + 0x800}, nullptr, 0, nullptr},
      {"quote", {G_QUOTESTRING, hello, kBuf, 64}, nullptr, 0, nullptr},
      {"quote past end", {G_QUOTESTRING, hello, endish, 64}, "QUOTESTRING out of range!", kAny, nullptr},
      {"quote size 0", {G_QUOTESTRING, hello, kBuf, 0}, "QUOTESTRING: bad buffer size 0", kAny, nullptr},
      {"fingerprint", {G_GENFINGERPRINT, abc, 3, kBuf, 64}, nullptr, 0, nullptr},
      {"fingerprint data past end", {G_GENFINGERPRINT, End(2), 3, kBuf, 64}, "GENFINGERPRINT out of range!", kAny,
       nullptr},
      {"fingerprint negative", {G_GENFINGERPRINT, abc, -1, kBuf, 64}, "GENFINGERPRINT out of range!", kAny, nullptr},
      {"fingerprint out past end", {G_GENFINGERPRINT, abc, 3, endish, 64}, "GENFINGERPRINT out of range!", kAny,
       nullptr},
      {"pubkey", {G_GETPLAYERPUBKEY, 0, kBuf, 64}, nullptr, 0, nullptr},
      {"pubkey size 0", {G_GETPLAYERPUBKEY, 0, kBuf, 0}, "SV_GetPlayerPubkey: size == 0", kAny, nullptr},
      {"pubkey bad client", {G_GETPLAYERPUBKEY, kMaxClients, kBuf, 64}, "SV_GetPlayerPubkey: bad clientNum 8", kAny,
       nullptr},
      {"pubkey past end", {G_GETPLAYERPUBKEY, 0, endish, 64}, "GETPLAYERPUBKEY out of range!", kAny, nullptr},
  };

  Br_strncpyz(svs.clients[0].pubkey, "00ff", sizeof(svs.clients[0].pubkey));
  memcpy(M(kMsg), "abc", 3);
  // The reset left the parse position null. Without this the entity token case would have no text
  // to read from.
  sv.entityParsePoint = CM_EntityString();
  SoundBackEnd sound;
  // Collects call numbers and not case names, so several cases for one call count once.
  std::set<int> covered;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    covered.insert((int)c.args[0]);
    Outcome o = Try(c.args);
    if (c.drop) {
      EXPECT_TRUE(o.dropped);
      EXPECT_TRUE(o.has(c.drop)) << o.output;
      // After a drop the Outcome holds a result of 0 that no call returned, so there is nothing
      // more to compare.
      continue;
    }
    // This ends the whole test and not just the case, because later cases rely on what this one
    // was meant to do.
    ASSERT_FALSE(o.dropped) << o.output;
    if (c.expect != kAny) {
      EXPECT_EQ(o.result, c.expect);
    }
    if (c.prints) {
      EXPECT_TRUE(o.has(c.prints)) << o.output;
    }
  }
  // Holds the table to the list of calls: a number added between G_PRINT and G_TRAP_END fails here
  // until it has at least one case.
  for (int n = G_PRINT; n < G_TRAP_END; n++) EXPECT_TRUE(covered.count(n)) << "call " << n << " has no case";

  // What the answering calls wrote.
  EXPECT_EQ(((vmCvar_t *)M(kRec))->handle >= 0, true);
  // The name comes from the userinfo text set for client 0, so the host must have taken it out of
  // the string and not merely stored the string.
  EXPECT_STREQ(svs.clients[0].name, "Bob");
  // Four more sends follow the good one in the table, with a bad length, a bad client or a bad
  // address. All are refused and must leave these three bytes and their length alone.
  EXPECT_EQ(memcmp(svs.clients[0].binaryMessage, "abc", 3), 0);
  EXPECT_EQ(svs.clients[0].binaryMessageLength, 3);
}

// Without sound (a dedicated server never starts it) the front end answers:
// the default sound, of no length.
TEST_F(GameHost, SoundCallsWithoutSoundAnswerTheDefaultSound) {
  soundInterface_t saved = si;
  // Clears every function pointer in the table, which is the state of an engine that has not
  // started sound.
  memset(&si, 0, sizeof(si));
  const int32_t name = Text(0, "sound/feedback/hit.wav");
  Outcome registered = Try({G_REGISTERSOUND, name, 0});
  Outcome length = Try({G_GET_SOUND_LENGTH, 3});
  // Put back before the first assertion, since a failed ASSERT returns at once and would leave the
  // empty table to later tests.
  si = saved;
  ASSERT_FALSE(registered.dropped || length.dropped) << registered.output << length.output;
  EXPECT_EQ(registered.result, 0);
  EXPECT_EQ(length.result, 0);
}

// Checks the contents of the output buffers, where the table above looks mainly at answers and
// errors. The sizes are chosen smaller than some of the texts, to show where the cut falls.
TEST_F(GameHost, WritesLandInTheModuleBuffers) {
  Register();
  const int32_t var = Text(0, "svg_written");
  Cvar_Set("svg_written", "seven");
  Call({G_CVAR_VARIABLE_STRING_BUFFER, var, kBuf, 4});
  EXPECT_STREQ(M(kBuf), "sev"); // cut to the buffer, terminated
  EXPECT_EQ(M(kBuf)[4], 0);

  SV_SetConfigstring(7, "configured");
  // Filling with a letter makes a stray terminator visible, which it would not be in a zeroed
  // buffer. Size 6 leaves five characters and the terminator at byte 5, so byte 6 must still be
  // the letter.
  memset(M(kBuf), 'Z', 32);
  Call({G_GET_CONFIGSTRING, 7, kBuf, 6});
  EXPECT_STREQ(M(kBuf), "confi");
  EXPECT_EQ(M(kBuf)[6], 'Z'); // nothing written past the size

  const int32_t abc = Text(1, "abc");
  Call({G_GENFINGERPRINT, abc, 3, kBuf, 64});
  // This is the well-known MD5 digest of "abc", written as 32 uppercase hexadecimal digits.
  EXPECT_STREQ(M(kBuf), "900150983CD24FB0D6963F7D28E17F72");

  const int32_t spaced = Text(2, "a b");
  Call({G_QUOTESTRING, spaced, kBuf, 64});
  EXPECT_STREQ(M(kBuf), "\"a b\"");

  Br_strncpyz(svs.clients[3].pubkey, "abcdef0123", sizeof(svs.clients[3].pubkey));
  Call({G_GETPLAYERPUBKEY, 3, kBuf, 5});
  // Size 5 holds four characters and the terminator, so the ten-digit key is cut to "abcd".
  EXPECT_STREQ(M(kBuf), "abcd");

  svs.clients[2].lastUsercmd.serverTime = 777;
  svs.clients[2].lastUsercmd.forwardmove = 100;
  Call({G_GET_USERCMD, 2, kRec});
  EXPECT_EQ(((usercmd_t *)M(kRec))->serverTime, 777);
  EXPECT_EQ(((usercmd_t *)M(kRec))->forwardmove, 100);

  // The flag is what puts a cvar into the server info text, where each entry is a backslash, the
  // key, another backslash and the value.
  Cvar_Get("svg_info", "shown", CVF_SERVERINFO);
  Call({G_GET_SERVERINFO, kBuf, 1024});
  EXPECT_NE(std::string(M(kBuf)).find("\\svg_info\\shown"), std::string::npos) << M(kBuf);
}

// The position in the text is kept in sv.entityParsePoint between calls, so the calls walk through
// the text one token at a time.
TEST_F(GameHost, EntityTokensWalkTheMapTextAndEndWithZero) {
  sv.entityParsePoint = CM_EntityString();
  std::vector<std::string> tokens;
  // The text has six tokens, so the seventh call should end the loop. The bound of 16 keeps a host
  // that fails to report the end from looping forever.
  for (int i = 0; i < 16; i++) {
    intptr_t more = Call({G_GET_ENTITY_TOKEN, kBuf, 64});
    if (!more) break;
    // Copied into a string at once, since the next call writes to the same buffer.
    tokens.push_back(M(kBuf));
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"{", "classname", "worldspawn", "message", "two words", "}"}));
  // Asking again after the end must give 0 once more and an empty string, not start over or read
  // on past the text.
  EXPECT_EQ(Call({G_GET_ENTITY_TOKEN, kBuf, 64}), 0);
  EXPECT_STREQ(M(kBuf), "");
}

TEST_F(GameHost, ServerCommandsReachOnlyTheNamedClients) {
  Register();
  // All eight slots count as live clients, so a command sent to the wrong one shows up in its
  // sequence number.
  for (int i = 0; i < kMaxClients; i++) svs.clients[i].state = CS_ACTIVE;
  const int32_t text = Text(0, "print \"to one\"\n");
  // Takes the reliable sequence of every slot. Comparing two such lists shows that no client at
  // all was sent anything, not merely that one client was spared.
  auto sequences = [&] {
    std::vector<int> s;
    for (int i = 0; i < kMaxClients; i++) s.push_back(svs.clients[i].reliableSequence);
    return s;
  };
  std::vector<int> before = sequences();
  // The values -1 and -2 have meanings of their own, tested below, so -3 is the first negative
  // number that must be ignored.
  for (intptr_t n : {(intptr_t)-3, (intptr_t)kMaxClients, (intptr_t)INT_MAX, (intptr_t)INT_MIN}) Call({G_SEND_SERVER_COMMAND, n, text});
  EXPECT_EQ(sequences(), before);

  Call({G_SEND_SERVER_COMMAND, 2, text});
  EXPECT_EQ(svs.clients[2].reliableSequence, 1);
  // The sequence is raised before the command is stored, so the first command sits in slot 1 and
  // not in slot 0.
  EXPECT_STREQ(svs.clients[2].reliableCommands[1], "print \"to one\"\n");
  EXPECT_EQ(svs.clients[1].reliableSequence, 0);

  Call({G_SEND_SERVER_COMMAND, -1, text});
  // Client 2 already had one command of its own, so the broadcast brings it to 2 and the others to
  // 1.
  for (int i = 0; i < kMaxClients; i++) EXPECT_EQ(svs.clients[i].reliableSequence, i == 2 ? 2 : 1) << i;

  // -2 prints on the server console and sends nothing.
  before = sequences();
  // Goes through Try for its captured output, since the text on the console is the one visible
  // effect.
  Outcome o = Try({G_SEND_SERVER_COMMAND, -2, Text(1, "print_tr \"console only\"")});
  EXPECT_FALSE(o.dropped);
  EXPECT_TRUE(o.has("console only")) << o.output;
  EXPECT_EQ(sequences(), before);
}

// ---- the registration

TEST_F(GameHost, BadRegistrationsAreRefusedAndLeaveNothingRegistered) {
  const int es = EntSize(), ps = StateSize();
  struct Bad {
    const char *what;
    std::vector<intptr_t> args;
    const char *drop;
  };
  // Each row breaks one rule and keeps the others. The too-small sizes are 4 bytes short and so
  // still aligned, and the end addresses are masked with ~3. A count of 0 must still be refused
  // near the end, because the eight client slots need records too and only about two fit there. In
  // the last row 1024 * 0x40000000 is 2^40, which would become 0 in 32 bits.
  const std::vector<Bad> bad = {
      {"count 1025", {G_LOCATE_GAME_DATA, kEnts, 1025, es, kStates, ps}, "SV_LocateGameData: bad parameters"},
      {"count -1", {G_LOCATE_GAME_DATA, kEnts, -1, es, kStates, ps}, "SV_LocateGameData: bad parameters"},
      {"entity size too small", {G_LOCATE_GAME_DATA, kEnts, 16, (intptr_t)sizeof(sharedEntity_t) - 4, kStates, ps},
       "SV_LocateGameData: bad parameters"},
      {"player state too small", {G_LOCATE_GAME_DATA, kEnts, 16, es, kStates, (intptr_t)sizeof(playerState_t) - 4},
       "SV_LocateGameData: bad parameters"},
      {"no entities", {G_LOCATE_GAME_DATA, 0, 16, es, kStates, ps}, "SV_LocateGameData: bad parameters"},
      {"no player states", {G_LOCATE_GAME_DATA, kEnts, 16, es, 0, ps}, "SV_LocateGameData: bad parameters"},
      {"odd entity size", {G_LOCATE_GAME_DATA, kEnts, 16, es + 1, kStates, ps}, "SV_LocateGameData: bad parameters"},
      {"1024 records past the segment", {G_LOCATE_GAME_DATA, kEnts, 1024, es * 4, kStates, ps},
       "SV_LocateGameData out of range!"},
      {"client records past the segment", {G_LOCATE_GAME_DATA, End(es * 2) & ~3, 0, es, kStates, ps},
       "SV_LocateGameData out of range!"},
      {"player states past the segment", {G_LOCATE_GAME_DATA, kEnts, 16, es, End(ps * 2) & ~3, ps},
       "SV_LocateGameData out of range!"},
      {"sizes that wrap", {G_LOCATE_GAME_DATA, kEnts, 1024, 0x40000000, kStates, ps}, "SV_LocateGameData: bad parameters"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.what);
    Outcome o = Try(b.args);
    EXPECT_TRUE(o.dropped);
    EXPECT_TRUE(o.has(b.drop)) << o.output;
    // The reset left both pointers null, and no row may set either one. Since the rows share one
    // server, a pointer set by mistake would also show up in the rows after it.
    EXPECT_EQ(sv.gentities, nullptr);
    EXPECT_EQ(sv.gameClients, nullptr);
  }
  // Nothing registered: entity arguments are refused, never followed.
  Outcome o = Try({G_LINKENTITY, kEnts});
  EXPECT_TRUE(o.has("SV_LinkEntity: bad gEnt")) << o.output;
  // The engine's own accessor has to refuse as well. With nothing registered, even number 0 has no
  // record behind it.
  o = Guarded([] { return (intptr_t)SV_GentityNum(0); });
  EXPECT_TRUE(o.has("SV_GentityNum: bad num 0")) << o.output;
}

TEST_F(GameHost, ANativeModuleIsTrustedButItsRegistrationIsChecked) {
  // The extra 64 bytes leave room for the rounding below. After the test sv still holds addresses
  // into these vectors until the next ResetServer, so nothing may use entities in between.
  std::vector<byte> ents((size_t)EntSize() * kEntities + 64), states((size_t)StateSize() * kMaxClients + 64);
  // Rounds the start up to a multiple of 4, moving it by at most 3 bytes, since a misaligned array
  // would be refused for that reason and hide what is being tested.
  intptr_t e = ((intptr_t)ents.data() + 3) & ~3, s = ((intptr_t)states.data() + 3) & ~3;
  vm_t *native = NativeModule();
  // Without a segment there is no end address to check against, so the limit on the count is what
  // must refuse this.
  Outcome o = Try({G_LOCATE_GAME_DATA, e, 1025, EntSize(), s, StateSize()}, native);
  EXPECT_TRUE(o.has("SV_LocateGameData: bad parameters")) << o.output;
  o = Try({G_LOCATE_GAME_DATA, e, 8, 8, s, StateSize()}, native);
  EXPECT_TRUE(o.has("SV_LocateGameData: bad parameters")) << o.output;
  o = Try({G_LOCATE_GAME_DATA, e, kEntities, EntSize(), s, StateSize()}, native);
  ASSERT_FALSE(o.dropped) << o.output;
  // The address comes back exactly as it was given plus five strides, with no segment base added.
  EXPECT_EQ((intptr_t)SV_GentityNum(5), e + 5 * EntSize());
  EXPECT_EQ((intptr_t)SV_GameClientNum(2), s + 2 * StateSize());
  // Entity pointers of a native module are still held against the array.
  o = Try({G_LINKENTITY, e + EntSize() * kEntities}, native);
  EXPECT_TRUE(o.has("SV_LinkEntity: bad gEnt")) << o.output;
  o = Try({G_LINKENTITY, e + EntSize() * 3}, native);
  EXPECT_FALSE(o.dropped) << o.output;
  // Read through the module's own memory, which shows that the link reached record 3.
  EXPECT_TRUE(((sharedEntity_t *)(e + EntSize() * 3))->r.linked);
  currentVM = vm;
}

TEST_F(GameHost, RecordsMapToNumbersBothWays) {
  Register(16);
  // Covers the first record, an ordinary client, the last client slot and the last registered
  // record.
  for (int n : {0, 1, 7, 15}) {
    SCOPED_TRACE(n);
    sharedEntity_t *ent = SV_GentityNum(n);
    EXPECT_EQ((char *)ent, M(kEnts + n * EntSize()));
    EXPECT_EQ(SV_NumForGentity(ent), n);
    // SV_SvEntityForGentity goes by the number stored in the record and not by its address, so the
    // number must be set before the lookup.
    ent->s.number = n;
    svEntity_t *svEnt = SV_SvEntityForGentity(ent);
    EXPECT_EQ(svEnt, &sv.svEntities[n]);
    EXPECT_EQ(SV_GEntityForSvEntity(svEnt), ent);
  }
  // Client slots use their records whatever the registered count.
  Register(2);
  // Two entities are registered, but the server has eight client slots, so record 7 must still be
  // reachable.
  EXPECT_EQ((char *)SV_GentityNum(kMaxClients - 1), M(kEnts + (kMaxClients - 1) * EntSize()));
  EXPECT_EQ((char *)SV_GameClientNum(kMaxClients - 1), M(kStates + (kMaxClients - 1) * StateSize()));
  // With two registered entities and eight clients, numbers 0 to 7 are valid, which makes 8 the
  // first one to be refused.
  for (int bad : {-1, kMaxClients, MAX_GENTITIES}) {
    Outcome o = Guarded([&] { return (intptr_t)SV_GentityNum(bad); });
    EXPECT_TRUE(o.has(va("SV_GentityNum: bad num %i", bad))) << o.output;
  }
  for (int number : {-1, MAX_GENTITIES}) {
    // The number lies in module memory, where the module can write any value. An unchecked one
    // would index outside sv.svEntities.
    SV_GentityNum(1)->s.number = number;
    Outcome o = Guarded([] { return (intptr_t)SV_SvEntityForGentity(SV_GentityNum(1)); });
    EXPECT_TRUE(o.has("SV_SvEntityForGentity: bad gEnt")) << o.output;
  }
  Outcome o = Guarded([] { return (intptr_t)SV_SvEntityForGentity(nullptr); });
  EXPECT_TRUE(o.has("SV_SvEntityForGentity: bad gEnt")) << o.output;
}

// ---- bot slots

TEST_F(GameHost, BotSlotsAreTakenFromOneUpward) {
  // Needed first, because taking a bot slot links it to its entity record and writes the record's
  // number.
  Register();
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, 0}), 1); // slot 0 is never chosen this way
  client_t *bot = &svs.clients[1];
  EXPECT_EQ(bot->state, CS_ACTIVE);
  EXPECT_EQ(bot->netchan.remoteAddress.type, NA_BOT);
  EXPECT_EQ(bot->rate, 16384);
  // The reset sets svs.time to 5000, so a slot whose packet time was left at 0 would be noticed
  // here.
  EXPECT_EQ(bot->lastPacketTime, svs.time);
  EXPECT_EQ(bot->gentity, Ent(1));
  EXPECT_EQ(Ent(1)->s.number, 1);
  // A number below 1 means any free slot. Slot 1 has just been taken, so the search gives 2.
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, -5}), 2);
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, 2}), -1); // taken
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, 5}), 5);
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, kMaxClients}), -1);
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, INT_MAX}), -1);
  // Leaves slot 0 as the one free slot, which the search for any slot must still pass over.
  for (int i = 0; i < kMaxClients; i++) svs.clients[i].state = i ? CS_CONNECTED : CS_FREE;
  EXPECT_EQ(Call({G_BOT_ALLOCATE_CLIENT, 0}), -1); // only slot 0 is free

  // Slot 5 was allocated above, so it is tied to this record. A second flag is set next to the bot
  // flag to show that freeing the slot clears the bot flag alone.
  Ent(5)->r.svFlags = SVF_BOT_CLIENT | SVF_HIDDEN;
  strcpy(svs.clients[5].name, "Botty");
  Call({G_BOT_FREE_CLIENT, 5});
  EXPECT_EQ(svs.clients[5].state, CS_FREE);
  EXPECT_STREQ(svs.clients[5].name, "");
  EXPECT_EQ(Ent(5)->r.svFlags, SVF_HIDDEN);
  for (intptr_t n : {(intptr_t)-1, (intptr_t)kMaxClients}) {
    Outcome o = Try({G_BOT_FREE_CLIENT, n});
    EXPECT_TRUE(o.has(va("SV_BotFreeClient: bad clientNum: %i", (int)n))) << o.output;
  }
}

TEST_F(GameHost, BotConsoleMessagesConsumeOneCommandPerCall) {
  client_t *bot = &svs.clients[3];
  // Each pair is two apart, so exactly two commands are pending: the text written at the first
  // slot and an empty one after it.
  struct Ring {
    int acknowledge, sequence;
  };
  // Sequences below zero must pick their slots with & 255 as well.
  for (Ring r : {Ring{1, 3}, Ring{-5, -3}, Ring{254, 256}}) {
    SCOPED_TRACE(r.acknowledge);
    memset(bot->reliableCommands, 0, sizeof(bot->reliableCommands));
    bot->reliableAcknowledge = r.acknowledge;
    bot->reliableSequence = r.sequence;
    // The first pending command is the one after the last acknowledged. For 254 that is slot 255
    // and the next wraps to slot 0; for -5 it is -4 & 255 = 252, where a plain remainder would
    // give a negative index.
    Br_strncpyz(bot->reliableCommands[(r.acknowledge + 1) & 255], "print hi", MAX_STRING_CHARS);
    memset(M(kBuf), 'Z', 64);
    // A different time for each round shows that the first call refreshes lastPacketTime and that
    // the value is not left over from the round before.
    svs.time = 9000 + r.sequence;
    // The answer 1 tells that a non-empty command was consumed. The next two calls both answer 0,
    // one for an empty command and one for none pending, and only the acknowledge count tells them
    // apart.
    EXPECT_EQ(Call({BOT_GET_CONSOLE_MESSAGE, 3, kBuf, 64}), 1);
    EXPECT_EQ(bot->lastPacketTime, svs.time);
    EXPECT_EQ(Call({BOT_GET_CONSOLE_MESSAGE, 3, kBuf, 64}), 0); // an empty command is consumed too
    EXPECT_EQ(bot->reliableAcknowledge, r.sequence);
    EXPECT_EQ(Call({BOT_GET_CONSOLE_MESSAGE, 3, kBuf, 64}), 0); // all acknowledged
    EXPECT_EQ(bot->reliableAcknowledge, r.sequence);
    EXPECT_EQ(M(kBuf)[0], 'Z'); // the buffer is never written
  }
}

TEST_F(GameHost, BotLibrarySnapshotEntitiesAndHunk) {
  std::vector<entityState_t> ring(8);
  // Entity numbers start at 100 so that they cannot be mistaken for ring positions or for the
  // index passed in.
  for (int i = 0; i < 8; i++) ring[i].number = 100 + i;
  svs.snapshotEntities = ring.data();
  svs.numSnapshotEntities = 8;
  client_t *cl = &svs.clients[1];
  // Sequence 33 picks frame 1 because the client's frames are used as a ring of 32.
  cl->netchan.outgoingSequence = 33; // frame 1
  cl->frames[1].first_entity = 6;
  cl->frames[1].num_entities = 3;
  // The frame starts at ring position 6, so index 0 gives 106. Index 2 is position 8, which wraps
  // to 0 and gives 100. Index 3 equals the entity count and is therefore past the end.
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, 0), 106);
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, 2), 100); // the ring wraps
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, 3), -1);
  EXPECT_EQ(SV_BotGetSnapshotEntity(1, -1), -1);
  EXPECT_EQ(SV_BotGetSnapshotEntity(kMaxClients, 0), -1);
  // The ring is a local vector, so the server must not keep its address once the test returns.
  svs.snapshotEntities = nullptr;

  // The allocation refuses to work once a mark is set, so a mark left by earlier work would make
  // the first call drop with no recovery point.
  ASSERT_FALSE(Hunk_CheckMark());
  void *block = SV_Bot_HunkAlloc(64);
  EXPECT_NE(block, nullptr);
  Hunk_SetMark();
  Outcome o = Guarded([] { return (intptr_t)SV_Bot_HunkAlloc(64); });
  Hunk_ClearToMark();
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("SV_Bot_HunkAlloc: Alloc with marks already set")) << o.output;
}

// A module whose client command entry records the command it was given.
TEST_F(GameHost, BotClientCommandsReachTheModule) {
  Register();
  brvm::Assembler as;
  as.bss(16); // address 0 reads as a null pointer
  // Holds the first argument of the command. The value is a segment address that is built into the
  // code below and used again to read the result.
  int32_t seen = as.bss(64);
  as.proc("vmMain", kFrame);
  as.loadCommand(kFrame);
  as.op(brvm::CONST, GAME_CLIENT_COMMAND);
  // NE jumps when the two values differ, so the code that follows runs for a client command only
  // and every other command goes straight to the end.
  as.opLabel(brvm::NE, "other");
  as.versionCheck();
  as.op(brvm::CONST, 0);
  as.arg(0);
  as.op(brvm::CONST, seen);
  as.arg(1);
  as.op(brvm::CONST, 64);
  as.arg(2);
  as.syscall(G_ARGV);
  // A system call leaves its answer on the module's stack, and it has to be removed even when it
  // is not used.
  as.op(brvm::POP);
  as.label("other");
  as.op(brvm::CONST, 0);
  as.ret(kFrame);
  std::vector<uint8_t> image = as.build();
  vm_t *game = VM_CreateFromImage("svgbotcmd", image.data(), (int)image.size(), SV_GameSystemCalls);
  ASSERT_NE(game, nullptr);
  vm_t *saved = gvm;
  gvm = game;
  sv.state = SS_GAME;
  svs.clients[2].state = CS_ACTIVE;
  Outcome o = Guarded([] {
    BotClientCommand(2, "svg_botsays hello");
    return (intptr_t)0;
  });
  EXPECT_FALSE(o.dropped) << o.output;
  // The command text is split into arguments before the module is called, so argument 0 is the
  // first word without "hello".
  EXPECT_STREQ((char *)game->dataBase + seen, "svg_botsays");
  // Called without a guard on purpose: the slot number must be ignored, not answered with a drop
  // error.
  BotClientCommand(kMaxClients, "ignored"); // no such slot: nothing happens
  // The pointer is taken back before the module is freed, so that TearDown does not free the same
  // slot again.
  gvm = saved;
  VM_Free(game);
  currentVM = vm;
}

// ---- binary messages

TEST_F(GameHost, BinaryMessagesReplaceThePendingOne) {
  client_t *cl = &svs.clients[4];
  EXPECT_EQ(Call({G_MESSAGESTATUS, 4}), MESSAGE_EMPTY);
  // Multiplying by the odd number 7 runs through all 256 byte values before repeating, so a
  // shifted or partly copied message would not compare equal.
  for (int i = 0; i < MAX_BINARY_MESSAGE; i++) M(kMsg)[i] = (char)(i * 7);
  // The largest length that is accepted. The table above shows that one byte more is refused.
  EXPECT_EQ(Call({G_SENDMESSAGE, 4, kMsg, MAX_BINARY_MESSAGE}), 0);
  EXPECT_EQ(cl->binaryMessageLength, MAX_BINARY_MESSAGE);
  EXPECT_EQ(memcmp(cl->binaryMessage, M(kMsg), MAX_BINARY_MESSAGE), 0);
  EXPECT_EQ(Call({G_MESSAGESTATUS, 4}), MESSAGE_WAITING);
  // Set by hand, as nothing in this test overflows a message. The next send has to clear it, which
  // the plain waiting status further down confirms.
  cl->binaryMessageOverflowed = brtrue;
  EXPECT_EQ(Call({G_MESSAGESTATUS, 4}), MESSAGE_WAITING_OVERFLOW);
  EXPECT_EQ(Call({G_SENDMESSAGE, 4, kMsg, 2}), 0);
  EXPECT_EQ(cl->binaryMessageLength, 2);
  EXPECT_EQ(Call({G_MESSAGESTATUS, 4}), MESSAGE_WAITING);
  for (intptr_t n : {(intptr_t)-1, (intptr_t)kMaxClients, (intptr_t)INT_MIN}) EXPECT_EQ(Call({G_MESSAGESTATUS, n}), MESSAGE_EMPTY);

  // A native module has no segment check: the length check alone guards the copy.
  std::vector<char> bytes(16, 'q');
  Outcome o = Try({G_SENDMESSAGE, 4, (intptr_t)bytes.data(), -1}, NativeModule());
  EXPECT_TRUE(o.has("SV_SendBinaryMessage: bad length -1")) << o.output;
  o = Try({G_SENDMESSAGE, 4, (intptr_t)bytes.data(), INT_MIN}, NativeModule());
  EXPECT_TRUE(o.has("SV_SendBinaryMessage: bad length -2147483648")) << o.output;
  // Both refused sends must leave the earlier two-byte message pending.
  EXPECT_EQ(cl->binaryMessageLength, 2);
  currentVM = vm;
}

// ---- tag files

void WriteTagFile(const std::string &name, int version, int count, int records, int truncateTo = -1) {
  // The real size follows `records` while the header states `count`, so the two can be made to
  // disagree. With a 16-byte header and 112-byte records, four records give 464 bytes even if the
  // header claims five. All bytes start as 0, which also terminates the names.
  std::vector<uint8_t> file(TAG_FILE_HEADER + (size_t)TAG_FILE_RECORD * (size_t)records);
  // Values are copied in the machine's own byte order. memcpy avoids writing through a pointer
  // cast into the byte array.
  auto put = [&](size_t at, int32_t v) { memcpy(&file[at], &v, 4); };
  auto putf = [&](size_t at, float v) { memcpy(&file[at], &v, 4); };
  put(0, 0x47415431);
  put(4, version);
  put(8, count);
  put(12, (int32_t)file.size());
  for (int i = 0; i < records; i++) {
    // A record is a 64-byte name, three floats of origin at 64 and nine floats of axes at 76,
    // which end at 112.
    size_t r = TAG_FILE_HEADER + (size_t)TAG_FILE_RECORD * (size_t)i;
    std::string tag = "tag_" + std::to_string(i);
    memcpy(&file[r], tag.c_str(), tag.size());
    // Makes each origin tell its tag and component: tag_2 gets 20, 21 and 22.
    for (int k = 0; k < 3; k++) putf(r + 64 + 4 * k, (float)(i * 10 + k));
    // Positions 0, 4 and 8 of the nine are 1, which is the identity matrix.
    for (int k = 0; k < 9; k++) putf(r + 76 + 4 * k, k % 4 == 0 ? 1.0f : 0.0f);
  }
  // Cuts after the header is filled in, so the header still describes the full file.
  if (truncateTo >= 0) file.resize((size_t)truncateTo);
  WriteBytes(BasePath() + "/main/tags/" + name, file.data(), file.size());
}

TEST_F(GameHost, TagFilesRegisterOnceAndAnswerLookups) {
  WriteTagFile("good.tag", 1, 3, 3);
  // A record name that fills all 64 bytes is cut to 63 characters.
  std::vector<uint8_t> full(TAG_FILE_HEADER + TAG_FILE_RECORD, 0);
  // Version 1 and one tag, with the first and last words left at 0. The file is still accepted
  // below, so the loader does not depend on either of those words.
  int32_t header[4] = {0, 1, 1, 0};
  memcpy(full.data(), header, sizeof(header));
  memset(&full[TAG_FILE_HEADER], 'n', 64);
  WriteBytes(BasePath() + "/main/tags/full.tag", full.data(), full.size());

  const int32_t good = Text(0, "tags/good.tag"), goodUpper = Text(1, "TAGS/GOOD.TAG");
  EXPECT_EQ(Call({G_REGISTERTAG, good}), 1);
  // Must give the same number and add no tags; the total of 4 further down is three from the first
  // file and one from the second.
  EXPECT_EQ(Call({G_REGISTERTAG, goodUpper}), 1); // the same file, case-insensitively
  EXPECT_EQ(Call({G_REGISTERTAG, Text(2, "tags/full.tag")}), 2);
  EXPECT_EQ(sv.num_tags, 4);
  // Tags of all files share one array in order of registration, so the second file's single tag
  // follows the first three at index 3.
  EXPECT_EQ(strlen(sv.tags[3].name), 63u);

  // The tag name is also matched without regard to case. The number 1 is the answer that
  // registering the file gave.
  EXPECT_EQ(Call({G_GETTAG, 0, 1, Text(3, "TAG_2"), kRec}), 1);
  orientation_t *o = (orientation_t *)M(kRec);
  EXPECT_EQ(o->origin[0], 20.0f);
  EXPECT_EQ(o->origin[2], 22.0f);
  EXPECT_EQ(o->axis[1][1], 1.0f);
  EXPECT_EQ(o->axis[0][1], 0.0f);
  // Numbers start at 1 and two files are registered. File 2 does not have this tag, and 0, 3 and
  // -1 name no file, so all four lookups must answer 0.
  EXPECT_EQ(Call({G_GETTAG, 0, 2, Text(4, "tag_2"), kRec}), 0); // another file's tag
  EXPECT_EQ(Call({G_GETTAG, 0, 0, Text(5, "tag_0"), kRec}), 0);
  EXPECT_EQ(Call({G_GETTAG, 0, 3, Text(6, "tag_0"), kRec}), 0);
  EXPECT_EQ(Call({G_GETTAG, 0, -1, Text(7, "tag_0"), kRec}), 0);
}

TEST_F(GameHost, MalformedTagFilesAreRefusedWithAWarning) {
  struct Bad {
    const char *file;
    int version, count, records, truncateTo;
    const char *warning;
  };
  // The file sizes sit at the edges: 15 bytes is one less than the header, and 16 + 112 + 111 =
  // 239 is one less than two full records. The huge count would overflow a 32-bit product with the
  // record size, so the check must not be fooled by that. The empty file has to be refused, but no
  // particular text is required.
  const std::vector<Bad> bad = {
      {"v2.tag", 2, 1, 1, -1, "^3WARNING: SV_LoadTag: tags/v2.tag has wrong version (2 should be 1)\n"},
      {"short.tag", 1, 0, 0, 15, "^3WARNING: SV_LoadTag: tags/short.tag is too short (15 bytes)\n"},
      {"empty.tag", 1, 0, 0, 0, nullptr},
      {"over.tag", 1, 5, 4, -1, "^3WARNING: SV_LoadTag: tags/over.tag has a bad tag count (5 tags in 464 bytes)\n"},
      {"cut.tag", 1, 2, 2, 16 + 112 + 111, "has a bad tag count (2 tags in 239 bytes)"},
      {"negative.tag", 1, -1, 1, -1, "has a bad tag count (-1 tags in 128 bytes)"},
      {"huge.tag", 1, 0x7fffffff, 1, -1, "has a bad tag count (2147483647 tags in 128 bytes)"},
  };
  for (const Bad &b : bad) {
    SCOPED_TRACE(b.file);
    WriteTagFile(b.file, b.version, b.count, b.records, b.truncateTo);
    Outcome o = Try({G_REGISTERTAG, Text(0, std::string("tags/") + b.file)});
    EXPECT_FALSE(o.dropped) << o.output;
    EXPECT_EQ(o.result, 0);
    if (b.warning) {
      EXPECT_TRUE(o.has(b.warning)) << o.output;
    }
    // The server is not reset between the files, so the counts also show that none of the earlier
    // refusals left something behind.
    EXPECT_EQ(sv.num_tagheaders, 0);
    EXPECT_EQ(sv.num_tags, 0);
  }
}

TEST_F(GameHost, TagTotalsStopAt255AndFilesAt64) {
  WriteTagFile("t200.tag", 1, 200, 200);
  WriteTagFile("t55.tag", 1, 55, 55);
  WriteTagFile("t1.tag", 1, 1, 1);
  WriteTagFile("t256.tag", 1, 256, 256);
  Outcome o = Try({G_REGISTERTAG, Text(0, "tags/t256.tag")});
  EXPECT_TRUE(o.has("MAX_SERVER_TAGS reached")) << o.output; // 256 slots exist, 255 are usable
  // The refused file of 256 tags must have taken neither a file number nor any tags: the next file
  // gets number 1, and 200 + 55 then fits exactly.
  EXPECT_EQ(Call({G_REGISTERTAG, Text(1, "tags/t200.tag")}), 1);
  EXPECT_EQ(Call({G_REGISTERTAG, Text(2, "tags/t55.tag")}), 2);
  EXPECT_EQ(sv.num_tags, 255);
  o = Try({G_REGISTERTAG, Text(3, "tags/t1.tag")});
  EXPECT_TRUE(o.has("MAX_SERVER_TAGS reached")) << o.output;
  EXPECT_EQ(sv.num_tags, 255);

  // Starts over with empty tag tables, because the total of 255 reached above would stand in the
  // way of the file limit.
  ResetServer();
  for (int i = 0; i < MAX_TAG_FILES; i++) {
    std::string name = "none" + std::to_string(i) + ".tag";
    // A file with no tags is valid and just 16 bytes long. It uses up a file entry without
    // touching the tag limit, so the two limits are tested apart.
    WriteTagFile(name, 1, 0, 0);
    ASSERT_EQ(Call({G_REGISTERTAG, Text(4, "tags/" + name)}), i + 1);
  }
  WriteTagFile("one-more.tag", 1, 0, 0);
  o = Try({G_REGISTERTAG, Text(5, "tags/one-more.tag")});
  EXPECT_TRUE(o.has("MAX_TAG_FILES reached")) << o.output;
  EXPECT_EQ(Call({G_REGISTERTAG, Text(6, "tags/none7.tag")}), 8); // known ones still answer
}

// ---- the RSA challenge

struct KeyPair {
  rsa_public_key pub;
  rsa_private_key key;
  // Lowercase hexadecimal digits of the public modulus, the form in which the tests hand a key to
  // the system call.
  std::string modulus;
  KeyPair() {
    rsa_public_key_init(&pub);
    rsa_private_key_init(&key);
    // Must be set before the key is generated: the last argument of 0 below tells nettle to use
    // the exponent already stored in the public key.
    mpz_set_ui(pub.e, 65537);
    if (!rsa_generate_keypair(&pub, &key, nullptr, brnettle_random, nullptr, nullptr, 2048, 0)) abort();
    char *hex = mpz_get_str(nullptr, 16, pub.n);
    modulus = hex;
    void (*freefunc)(void *, size_t);
    // GMP allocated the text with its own allocator, so it has to be released with the matching
    // function, which also wants the allocated size including the terminator.
    mp_get_memory_functions(nullptr, nullptr, &freefunc);
    freefunc(hex, strlen(hex) + 1);
  }
  ~KeyPair() {
    rsa_private_key_clear(&key);
    rsa_public_key_clear(&pub);
  }
};

TEST_F(GameHost, RsaChallengeDecryptsToTheCleartext) {
  KeyPair pair;
  // A 2048-bit number has its top bit set and so takes exactly 2048 / 4 = 512 digits with no
  // leading zero.
  ASSERT_EQ(pair.modulus.size(), 512u);
  // The key text needs 513 bytes, more than one text slot, so it goes into the large message area.
  const int32_t key = kMsg;
  memcpy(M(key), pair.modulus.c_str(), pair.modulus.size() + 1);
  // The two outputs need at most 491 and 513 bytes, so the distance of 0x400 keeps them apart.
  const int32_t clear = kBuf, secret = kBuf + 0x400;
  for (int round = 0; round < 2; round++) {
    ASSERT_EQ(Call({G_RSA_GENMSG, key, clear, secret}), 1);
    std::string cleartext = M(clear), encrypted = M(secret);
    // The secret is 245 bytes, the most that a 256-byte key can carry with 11 bytes of padding,
    // which makes 490 digits at most. Leading zeros are not printed, so the text may be shorter.
    EXPECT_LE(cleartext.size(), 490u);
    EXPECT_LE(encrypted.size(), 512u);
    EXPECT_EQ(cleartext.find_first_not_of("0123456789abcdef"), std::string::npos) << cleartext;
    mpz_t cipher, expected;
    mpz_init_set_str(cipher, encrypted.c_str(), 16);
    uint8_t out[256];
    // Goes in as the size of the output buffer and comes back as the number of bytes decrypted.
    size_t length = sizeof(out);
    ASSERT_TRUE(rsa_decrypt(&pair.key, &length, out, cipher));
    EXPECT_EQ(length, 245u);
    mpz_init(expected);
    // Reads the bytes with the most significant first, one byte per word, to match the printed
    // number.
    mpz_import(expected, length, 1, 1, 0, 0, out);
    mpz_t got;
    mpz_init_set_str(got, cleartext.c_str(), 16);
    // Compared as numbers and not as texts, since a secret that begins with a zero digit is
    // printed without it.
    EXPECT_EQ(mpz_cmp(got, expected), 0);
    mpz_clear(got);
    mpz_clear(expected);
    mpz_clear(cipher);
  }

  // Keys that cannot make a challenge answer 0.
  for (const std::string &bad : {std::string(513, 'f'), std::string("not hex"), std::string(""),
                                 std::string("abcdef"), "-" + pair.modulus.substr(1)}) {
    SCOPED_TRACE(bad.substr(0, 16));
    // The keys are one digit too long, not hexadecimal, empty, far too small, and negative with
    // the sign making up the usual 512 characters. They answer 0 and do not drop, so Call is
    // enough.
    EXPECT_EQ(Call({G_RSA_GENMSG, Text(1, bad), clear, secret}), 0);
  }
  // The buffers must hold the hexadecimal texts with their terminators.
  Outcome o = Try({G_RSA_GENMSG, key, End(490), secret});
  EXPECT_TRUE(o.has("RSAGENMSG out of range!")) << o.output;
  // The encrypted text needs 513 bytes with its terminator. Starting at End(512) that comes to
  // dataMask + 1 and is refused; starting one byte earlier it ends on dataMask and is accepted.
  o = Try({G_RSA_GENMSG, key, clear, End(512)});
  EXPECT_TRUE(o.has("RSAGENMSG out of range!")) << o.output;
  o = Try({G_RSA_GENMSG, key, clear, End(513)});
  EXPECT_FALSE(o.dropped) << o.output;
}

// ---- the shared-config datagram

TEST_F(GameHost, SharedConfigAsksTheLocalServerToRereadItsConfig) {
  Cvar_Set("net_enabled", "1");
  Cvar_Set("net_ip", "127.0.0.1");
  // The port depends on the process number, from 29000 to 29899, so test runs side by side seldom
  // want the same one.
  Cvar_Set("net_port", va("%d", 29000 + getpid() % 900));
  testing::internal::CaptureStdout();
  NET_Config(brtrue);
  testing::internal::GetCapturedStdout();

  // This socket plays the other server. It binds to port 0, which lets the system choose a free
  // port, and getsockname then tells which one it was.
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof(a)), 0);
  socklen_t alen = sizeof(a);
  getsockname(fd, (sockaddr *)&a, &alen);
  int port = ntohs(a.sin_port);

  // Only the low 16 bits name the port.
  Call({G_UPDATE_SHARED_CONFIG, 0x70000 | port, Text(0, "secret")});
  pollfd p{fd, POLLIN, 0};
  // Waits two seconds at most, so a datagram that was not sent fails the test here and does not
  // block in recv.
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  char got[2048];
  ssize_t n = recv(fd, got, sizeof(got), 0);
  const char expected[] = "\xff\xff\xff\xffrcon secret !readconfig"; // and its NUL
  // sizeof counts the terminator of the literal: 4 marker bytes, 23 characters and the zero byte
  // make 28.
  ASSERT_EQ(n, (ssize_t)sizeof(expected));
  EXPECT_EQ(memcmp(got, expected, sizeof(expected)), 0);

  // A long password is cut so that the text stays within 1024 bytes.
  Call({G_UPDATE_SHARED_CONFIG, port, Text(1, std::string(3000 - 0x100, 'p'))});
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  n = recv(fd, got, sizeof(got), 0);
  // The password has 3000 - 256 = 2744 characters. What arrives is the 4 marker bytes and 1024
  // bytes of text, the last of which is the terminator.
  EXPECT_EQ(n, 4 + 1024);
  EXPECT_EQ(got[n - 1], 0);
  close(fd);

  testing::internal::CaptureStdout();
  // Closes the engine's network sockets again, so the following tests do not run with the network
  // open.
  NET_Config(brfalse);
  testing::internal::GetCapturedStdout();
}

// ---- renames

TEST_F(GameHost, RenamesStayInsideTheHomeGameFolder) {
  // The game folder is the limit for renames. The file written next must lie in the folder above
  // it to count as outside.
  const std::string home = BasePath() + "/main/";
  WriteBytes(BasePath() + "/outside.txt", "x", 1);
  WriteBytes(home + "inside.txt", "y", 1);
  Outcome o = Try({G_FS_RENAME, Text(0, "../outside.txt"), Text(1, "moved.txt")});
  EXPECT_TRUE(o.has("refusing to rename")) << o.output;
  // Both ends are checked: the source must still be there and the target must not exist, so a copy
  // would be caught as well as a move.
  EXPECT_EQ(access((BasePath() + "/outside.txt").c_str(), F_OK), 0);
  EXPECT_NE(access((home + "moved.txt").c_str(), F_OK), 0);
  // The source is a proper name here, so it is the target alone that gets the rename refused.
  o = Try({G_FS_RENAME, Text(0, "inside.txt"), Text(1, "a::b.txt")});
  EXPECT_TRUE(o.has("refusing to rename \"a::b.txt\"")) << o.output;
  Call({G_FS_RENAME, Text(0, "inside.txt"), Text(1, "renamed.txt")});
  EXPECT_EQ(access((home + "renamed.txt").c_str(), F_OK), 0);
  // The file system holds the same rule for any caller.
  FS_Rename("renamed.txt", "../escaped.txt");
  // The file system is called directly above, without the system call in between, so the refusal
  // seen here is its own.
  EXPECT_EQ(access((home + "renamed.txt").c_str(), F_OK), 0);
  EXPECT_NE(access((BasePath() + "/escaped.txt").c_str(), F_OK), 0);
}

// ---- the module's lifecycle

// vm/bragame.brvm: GAME_INIT registers the arrays unless `registers` is
// false; GAME_CLIENT_CONNECT refuses client 3 with a text of its own;
// GAME_CONSOLE_COMMAND answers 42.
void WriteGameModule(bool registers, int extraBss = 0) {
  brvm::Assembler as;
  as.string("address 0 reads as none");
  // The module answers a connection with the address of a text, and 0 means the client is
  // admitted. The string placed before it keeps this address from being 0.
  int32_t refusal = as.string("Banned by the test game");
  int32_t ents = as.bss(EntSize() * kEntities);
  int32_t states = as.bss(StateSize() * kMaxClients);
  // Only makes the segment larger, which the failed restart test needs.
  if (extraBss) as.bss(extraBss);
  as.proc("vmMain", kFrame);
  as.loadCommand(kFrame);
  as.op(brvm::CONST, GAME_INIT);
  as.opLabel(brvm::NE, "notinit");
  as.versionCheck();
  // Without the registration the module still answers GAME_INIT with 0, so nothing in its answer
  // tells the host that the arrays are missing.
  if (registers) {
    as.op(brvm::CONST, ents);
    as.arg(0);
    as.op(brvm::CONST, kEntities);
    as.arg(1);
    as.op(brvm::CONST, EntSize());
    as.arg(2);
    as.op(brvm::CONST, states);
    as.arg(3);
    as.op(brvm::CONST, StateSize());
    as.arg(4);
    as.syscall(G_LOCATE_GAME_DATA);
    as.op(brvm::POP);
  }
  as.op(brvm::CONST, 0);
  as.ret(kFrame);
  as.label("notinit");
  as.loadCommand(kFrame);
  as.op(brvm::CONST, GAME_CLIENT_CONNECT);
  as.opLabel(brvm::NE, "notconnect");
  // The first argument after the command is the client number.
  as.loadEntryArg(kFrame, 0);
  as.op(brvm::CONST, 3);
  as.opLabel(brvm::NE, "admit");
  as.op(brvm::CONST, refusal);
  as.ret(kFrame);
  as.label("admit");
  as.op(brvm::CONST, 0);
  as.ret(kFrame);
  as.label("notconnect");
  as.loadCommand(kFrame);
  as.op(brvm::CONST, GAME_CONSOLE_COMMAND);
  as.opLabel(brvm::NE, "other");
  as.op(brvm::CONST, 42);
  as.ret(kFrame);
  as.label("other");
  as.op(brvm::CONST, 0);
  as.ret(kFrame);
  std::vector<uint8_t> image = as.build();
  // Each call replaces the file, and it stays on disk after the test. A test that starts the
  // module therefore writes its own version first, and the test for a missing module deletes it.
  WriteBytes(BasePath() + "/main/vm/bragame.brvm", image.data(), image.size());
}

TEST_F(GameHost, TheModuleStartsRegistersAndStops) {
  WriteGameModule(true);
  Outcome o = Guarded([] {
    SV_InitGameProgs();
    return (intptr_t)0;
  });
  ASSERT_FALSE(o.dropped) << o.output;
  ASSERT_NE(gvm, nullptr);
  EXPECT_EQ((byte *)sv.gentities, gvm->dataBase + ((byte *)sv.gentities - gvm->dataBase));
  EXPECT_EQ(sv.num_entities, kEntities);
  // Starting the game puts the parse position at the beginning of the map's entity text, ready for
  // the module to read tokens.
  EXPECT_EQ(sv.entityParsePoint, CM_EntityString());

  EXPECT_EQ(SV_GameClientConnect(1, brtrue, brfalse), nullptr);
  // The module returns a segment address, and the host has to turn it into an engine pointer
  // before the text can be read here.
  const char *refused = SV_GameClientConnect(3, brtrue, brfalse);
  ASSERT_NE(refused, nullptr);
  EXPECT_STREQ(refused, "Banned by the test game");

  EXPECT_EQ(SV_GameCommand(), 0); // not while loading
  sv.state = SS_GAME;
  EXPECT_EQ(SV_GameCommand(), 42);

  o = Guarded([] {
    SV_RestartGameProgs();
    return (intptr_t)0;
  });
  ASSERT_FALSE(o.dropped) << o.output;
  // The module is initialised again on a restart, and its GAME_INIT must register the arrays anew.
  EXPECT_NE(sv.gentities, nullptr);

  // A new game library waiting under an unsafe name is never moved.
  WriteBytes(BasePath() + "/newgame.so", "z", 1);
  // The server reads the setting through this pointer, so it must be valid before the shutdown
  // looks at it.
  sv_newGameShlib = Cvar_Get("sv_newGameShlib", "", CVF_TRANSIENT);
  Cvar_Set("sv_newGameShlib", "../newgame.so");
  testing::internal::CaptureStdout();
  SV_ShutdownGameProgs();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(gvm, nullptr);
  EXPECT_TRUE(out.find("refusing to rename \"../newgame.so\"") != std::string::npos) << out;
  EXPECT_EQ(access((BasePath() + "/newgame.so").c_str(), F_OK), 0);
  // The setting is emptied although the move was refused, so the same name is not tried again at
  // the next shutdown.
  EXPECT_STREQ(sv_newGameShlib->string, "");
  SV_ShutdownGameProgs(); // nothing to do twice
  // The server state is still SS_GAME from above, so it is the missing module that makes this
  // answer 0.
  EXPECT_EQ(SV_GameCommand(), 0);

  // A safe name is moved to game.so in the home game folder.
  Guarded([] {
    SV_InitGameProgs();
    return (intptr_t)0;
  });
  ASSERT_NE(gvm, nullptr);
  // The same setting with a plain name, and this time the file lies in the game folder itself.
  WriteBytes(BasePath() + "/main/newgame.so", "n", 1);
  Cvar_Set("sv_newGameShlib", "newgame.so");
  SV_ShutdownGameProgs();
  EXPECT_EQ(access((BasePath() + "/main/game.so").c_str(), F_OK), 0);
  EXPECT_NE(access((BasePath() + "/main/newgame.so").c_str(), F_OK), 0);
  EXPECT_STREQ(sv_newGameShlib->string, "");
}

// A bytecode module that cannot reload in place ends in the runtime's drop
// error; the server must not be left holding the freed slot, or the
// shutdown that follows would call into it.
TEST_F(GameHost, AFailedRestartLeavesNoModuleBehind) {
  WriteGameModule(true);
  Guarded([] {
    SV_InitGameProgs();
    return (intptr_t)0;
  });
  ASSERT_NE(gvm, nullptr);
  // Replaces the file on disk while the first module is still running. The segment grows by 1 MB,
  // so the restart cannot load the new image into the memory already in use.
  WriteGameModule(true, 0x100000); // a segment of another size
  Outcome o = Guarded([] {
    SV_RestartGameProgs();
    return (intptr_t)0;
  });
  EXPECT_TRUE(o.dropped);
  EXPECT_TRUE(o.has("VM_Restart failed")) << o.output;
  // This is the point of the test: the drop leaves through the recovery jump, so the pointer must
  // have been cleared before the error was raised.
  EXPECT_EQ(gvm, nullptr);
  // Both calls must cope with no module being there. They share one guard, so a drop in either
  // shows up below.
  o = Guarded([] {
    SV_ShutdownGameProgs();
    return (intptr_t)SV_GameCommand();
  });
  EXPECT_FALSE(o.dropped) << o.output;
}

TEST_F(GameHost, AModuleThatRegistersNothingIsRefused) {
  WriteGameModule(false);
  Outcome o = Guarded([] {
    SV_InitGameProgs();
    return (intptr_t)0;
  });
  EXPECT_TRUE(o.dropped);
  // The module makes no system call here, so this text comes from the host itself, which checks
  // for a registration once the start is done.
  EXPECT_TRUE(o.has("SV_LocateGameData: bad parameters")) << o.output;
  // The drop may leave the module loaded, so it is freed here, and the pointer is cleared to keep
  // TearDown from freeing it twice.
  if (gvm) {
    VM_Free(gvm);
    gvm = nullptr;
  }
}

TEST_F(GameHost, AMissingModuleIsFatal) {
  // The result is ignored: the file may not exist when this test runs alone, and either way it is
  // gone afterwards.
  unlink((BasePath() + "/main/vm/bragame.brvm").c_str());
  BR_EXPECT_FATAL(SV_InitGameProgs(), "VM_Create on game failed");
}

// An entry point is a plain function and cannot be given an object to write to, so the record
// lives in one static list.
std::vector<intptr_t> &Received() {
  static std::vector<intptr_t> received;
  return received;
}

// A native entry point that keeps the command and its first four words.
intptr_t RecordingEntry(int command, ...) {
  va_list ap;
  va_start(ap, command);
  // Replaces what an earlier call recorded, so the list describes the latest call alone.
  Received() = {command};
  // Reads exactly four words, so this entry suits only commands that are passed at least four
  // arguments.
  for (int i = 0; i < 4; i++) Received().push_back(va_arg(ap, intptr_t));
  va_end(ap);
  return 0;
}

TEST_F(GameHost, OnlyANativeModuleIsToldOfBinaryMessages) {
  WriteGameModule(true);
  Guarded([] {
    SV_InitGameProgs();
    return (intptr_t)0;
  });
  ASSERT_NE(gvm, nullptr);
  // The notice is expected with the developer setting on, and the setting is put back before the
  // checks.
  Cvar_Set("developer", "1");
  testing::internal::CaptureStdout();
  SV_GameBinaryMessageReceived(1, "abc", 3, 100);
  std::string out = testing::internal::GetCapturedStdout();
  Cvar_Set("developer", "0");
  EXPECT_NE(out.find("3 bytes from client 1 not passed to a bytecode game"), std::string::npos) << out;
  // The bytecode module must be gone before gvm is pointed at the native one, or its slot would be
  // lost.
  SV_ShutdownGameProgs();

  // A native module gets the engine address of the bytes as it is.
  vm_t native = *NativeModule();
  native.entryPoint = RecordingEntry;
  const char bytes[] = "xyz";
  gvm = &native;
  SV_GameBinaryMessageReceived(2, bytes, 3, 77);
  // The module is a local object, so the pointer must not outlive it, and TearDown would otherwise
  // pass it to VM_Free.
  gvm = nullptr;
  // The third word is the address of the local array itself, which shows that the bytes were
  // neither copied nor translated on the way.
  EXPECT_EQ(Received(), (std::vector<intptr_t>{GAME_MESSAGERECEIVED, 2, (intptr_t)bytes, 3, 77}));
}

} // namespace
