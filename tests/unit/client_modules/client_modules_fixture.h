// client_modules_fixture.h: a stand-in for the client's side of the ui and
// cgame system calls, so that the client's test modules (tests/testclient)
// can be driven through the module runtime before the client itself exists.
// It serves the calls the modules make from a few fake records (settings,
// command words, a gamestate, numbered snapshots and server commands, user
// commands, LAN lists), records every call with its arguments, and keeps
// what the modules printed as lines.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "../vm/vm_fixture.h"
#include "client/cg_public.h"
#include "client/ui_public.h"
#include "rendererGL/tr_types.h"

namespace cmtest {

using vmtest::BasePath;
using vmtest::Outcome;
using vmtest::RunGuarded;

// One system call as a module made it, kept so that a test can check the order and the arguments
// afterwards.
struct Call {
  int number;
  // Record copies 13 words with the call number at index 0, so args[i] here is argument i of the
  // system call itself.
  std::vector<intptr_t> args; // args[1..12] of the system call
  // A copy, so it stays as it was at the time of the call even if the module reuses its buffer. It
  // is empty for a null argument.
  std::string text;           // the first argument as text, for the calls that take a name first
};

// A snapshot as the fake client stores it.
struct FakeSnap {
  // When false, CG_GETSNAPSHOT answers 0 for this number, just as for a number that was never
  // stored.
  bool valid = true;
  int serverTime = 0;
  int numEntities = 0;
  int commandSequence = 0;
};

struct FakeServer {
  std::string address;
  std::string info;
  int ping = 0;
  int visible = 0;
};

// The state behind both system call handlers. A test fills the records, runs the module, then
// reads back calls, lines and the values the module set.
struct FakeClient {
  std::vector<Call> calls;
  std::vector<std::string> lines; // printed by the module, split at line ends
  // Text after the last line end; it joins lines only once a later print ends the line.
  std::string partial;
  std::vector<std::string> words;  // the command tokenizer
  std::map<std::string, std::string> settings;
  // Shared by the ui and cgame calls, so what one module sets the other reads.
  int catcher = 0;
  gameState_t gameState{};
  int currentSnap = -1;
  std::map<int, FakeSnap> snaps;
  std::map<int, std::string> serverCommands;
  // Command numbers in the order they were asked for, repeats included.
  std::vector<int> fetchedCommands;
  int cmdNumber = 0;
  int inlineModels = 3;
  std::vector<FakeServer> lan[3];
  std::vector<std::string> completions;
  intptr_t unknownAnswer = 0; // what a call number the fake does not know answers
  // Negative means not counting. Once a test sets it to 0, each CG_PRINT call adds one, whatever
  // number of lines it prints.
  int printsDuringConsoleText = -1;

  // Printing "a\nb" and then "c\n" gives the lines "a" and "bc": the loop takes out each finished
  // line and leaves the rest in partial. Null counts as empty text.
  void Print(const char *text) {
    partial += text ? text : "";
    size_t nl;
    while ((nl = partial.find('\n')) != std::string::npos) {
      lines.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
  }
  bool Printed(const std::string &line) const {
    for (const auto &l : lines)
      if (l == line) return true;
    return false;
  }
  // The first printed line that starts with `head`, or "".
  std::string LineStarting(const std::string &head) const {
    for (const auto &l : lines)
      if (!l.compare(0, head.size(), head)) return l;
    return "";
  }
  int Count(const std::string &head) const {
    int n = 0;
    for (const auto &l : lines)
      if (!l.compare(0, head.size(), head)) n++;
    return n;
  }
  // The pointers lead into calls, so they hold only until the next system call is recorded, which
  // may move the vector's storage.
  std::vector<const Call *> CallsOf(int number) const {
    std::vector<const Call *> out;
    for (const auto &c : calls)
      if (c.number == number) out.push_back(&c);
    return out;
  }
  // Replaces the whole gamestate. Offset 0 means "not set" to UI_GETCONFIGSTRING, so the text
  // starts at 1: for "ab", the offset is 1, three bytes are copied with the terminator, and
  // dataCount ends at 4.
  void SetConfigString0(const std::string &info) {
    memset(&gameState, 0, sizeof(gameState));
    gameState.dataCount = 1;
    gameState.stringOffsets[0] = 1;
    memcpy(gameState.stringData + 1, info.c_str(), info.size() + 1);
    gameState.dataCount += (int)info.size() + 1;
  }
  // Splits at spaces only; quotes and tabs are ordinary characters. "  say  hi " gives "say" and
  // "hi".
  void Tokenize(const std::string &text) {
    words.clear();
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') i++;
      size_t j = i;
      while (j < text.size() && text[j] != ' ') j++;
      // After trailing spaces i and j both stand at the end, and without this test an empty word
      // would be added.
      if (j > i) words.push_back(text.substr(i, j - i));
      i = j;
    }
  }
};

// One instance for the whole process, so its contents carry over from test to test until they are
// assigned anew.
inline FakeClient &Fake() {
  static FakeClient fake;
  return fake;
}

inline void *Ptr(intptr_t a) { return VM_ArgPtr(a); }

inline void CopyOut(intptr_t buf, int size, const std::string &text, const char *label) {
  // The check comes before the early return, so null and zero-sized buffers pass through it too.
  VM_CheckBlock(buf, (size_t)size, label);
  if (size <= 0 || !buf) return;
  char *out = (char *)Ptr(buf);
  // Cuts the text to fit and ends it with a zero: "hello" into 4 bytes becomes "hel".
  snprintf(out, (size_t)size, "%s", text.c_str());
}

inline std::string SettingOf(const std::string &name) {
  // find, not operator[], so that reading an unknown setting does not create it.
  auto it = Fake().settings.find(name);
  return it == Fake().settings.end() ? "" : it->second;
}

// Both handlers call this before serving the call, so one that ends in Com_Error is still on
// record.
inline void Record(intptr_t *args, bool textFirst) {
  Call c;
  c.number = (int)args[0];
  c.args.assign(args, args + 13);
  if (textFirst && args[1]) {
    const char *t = (const char *)Ptr(args[1]);
    c.text = t ? t : "";
  }
  Fake().calls.push_back(c);
}

inline float Bits2F(intptr_t w) { return vmtest::Bits2F(w); }
inline int32_t F2Bits(float f) { return vmtest::F2Bits(f); }

// ---- the ui's system calls
inline intptr_t FakeUISyscalls(intptr_t *args) {
  FakeClient &f = Fake();
  int n = (int)args[0];
  bool textFirst = n == UI_PRINT || n == UI_ERROR || n == UI_R_REGISTERSHADERNOMIP || n == UI_CMD_EXECUTETEXT ||
                   n == UI_CVAR_VARIABLESTRINGBUFFER;
  // UI_CMD_EXECUTETEXT is excluded here, so its first argument is not followed as an address and
  // its record has empty text.
  Record(args, textFirst && n != UI_CMD_EXECUTETEXT);
  switch (n) {
  case UI_PRINT: f.Print((const char *)Ptr(args[1])); return 0;
  // There is no return here: the case relies on Com_Error not coming back.
  case UI_ERROR: Com_Error(ERR_DROP, "%s", (const char *)Ptr(args[1]));
  case UI_ARGC: return (intptr_t)f.words.size();
  case UI_ARGV: {
    // A negative index turns into a huge size_t, so the single comparison below answers "" for it
    // as well.
    size_t i = (size_t)args[1];
    CopyOut(args[2], (int)args[3], i < f.words.size() ? f.words[i] : "", "ARGV");
    return 0;
  }
  case UI_CVAR_VARIABLESTRINGBUFFER:
    CopyOut(args[2], (int)args[3], SettingOf((const char *)Ptr(args[1])), "CVARVSB");
    return 0;
  case UI_KEY_GETCATCHER: return f.catcher;
  case UI_KEY_SETCATCHER: f.catcher = (int)args[1]; return 0;
  case UI_R_REGISTERSHADERNOMIP: return 5;
  case UI_GETCLIENTSTATE: {
    uiClientState_t *s = (uiClientState_t *)Ptr(args[1]);
    s->connState = 3;
    s->connectPacketCount = 2;
    s->clientNum = 1;
    snprintf(s->servername, sizeof(s->servername), "127.0.0.1:27960");
    snprintf(s->messageString, sizeof(s->messageString), "awaiting challenge");
    return 0;
  }
  case UI_GETCONFIGSTRING: {
    int index = (int)args[1];
    // Out of range leaves the buffer untouched, while an unset string within range writes "" and
    // also answers 0.
    if (index < 0 || index >= MAX_CONFIGSTRINGS) return 0;
    int offset = f.gameState.stringOffsets[index];
    CopyOut(args[2], (int)args[3], offset ? f.gameState.stringData + offset : "", "UIGCS");
    return offset ? 1 : 0;
  }
  case UI_GETGLCONFIG: {
    glconfig_t *c = (glconfig_t *)Ptr(args[1]);
    memset(c, 0, sizeof(*c));
    c->vidWidth = 1280;
    c->vidHeight = 720;
    snprintf(c->renderer_string, sizeof(c->renderer_string), "fake");
    return 0;
  }
  // An unknown list counts as empty. The calls below index directly, so they expect a list and
  // server within these counts.
  case UI_LAN_GETSERVERCOUNT: return args[1] >= 0 && args[1] < 3 ? (intptr_t)f.lan[args[1]].size() : 0;
  case UI_LAN_GETSERVERADDRESSSTRING:
    CopyOut(args[3], (int)args[4], f.lan[args[1]][args[2]].address, "UILANGSAS");
    return 0;
  case UI_LAN_GETSERVERINFO:
    CopyOut(args[3], (int)args[4], f.lan[args[1]][args[2]].info, "UILANGSI");
    return 0;
  case UI_LAN_GETSERVERPING: return f.lan[args[1]][args[2]].ping;
  case UI_LAN_SERVERISVISIBLE: return f.lan[args[1]][args[2]].visible;
  default: return f.unknownAnswer;
  }
}

// ---- the cgame's system calls
inline intptr_t FakeCGameSyscalls(intptr_t *args) {
  FakeClient &f = Fake();
  int n = (int)args[0];
  bool textFirst = n == CG_PRINT || n == CG_ERROR || n == CG_CM_LOADMAP || n == CG_R_LOADWORLDMAP ||
                   n == CG_R_REGISTERSHADER || n == CG_ADDCOMMAND || n == CG_REMOVECOMMAND ||
                   n == CG_REGISTER_BUTTON_COMMANDS || n == CG_COMPLETE_CALLBACK || n == CG_SENDCLIENTCOMMAND ||
                   n == CG_SENDCONSOLECOMMAND || n == CG_CVAR_VARIABLESTRINGBUFFER ||
                   n == CG_CVAR_VARIABLEINTEGERVALUE;
  // Calls such as CG_CM_LOADMAP and CG_SENDCLIENTCOMMAND have no case below: the record is their
  // only effect, and they answer unknownAnswer.
  Record(args, textFirst);
  switch (n) {
  case CG_PRINT:
    if (f.printsDuringConsoleText >= 0) f.printsDuringConsoleText++;
    f.Print((const char *)Ptr(args[1]));
    return 0;
  case CG_ERROR: Com_Error(ERR_DROP, "%s", (const char *)Ptr(args[1]));
  case CG_ARGC: return (intptr_t)f.words.size();
  case CG_ARGV: {
    size_t i = (size_t)args[1];
    CopyOut(args[2], (int)args[3], i < f.words.size() ? f.words[i] : "", "ARGV");
    return 0;
  }
  case CG_CVAR_VARIABLESTRINGBUFFER:
    CopyOut(args[2], (int)args[3], SettingOf((const char *)Ptr(args[1])), "CVARVSB");
    return 0;
  // An unset setting reads as "", which atoi turns into 0.
  case CG_CVAR_VARIABLEINTEGERVALUE: return atoi(SettingOf((const char *)Ptr(args[1])).c_str());
  case CG_GETGAMESTATE: memcpy(Ptr(args[1]), &f.gameState, sizeof(gameState_t)); return 0;
  case CG_GETGLCONFIG: {
    glconfig_t *c = (glconfig_t *)Ptr(args[1]);
    memset(c, 0, sizeof(*c));
    c->vidWidth = 800;
    c->vidHeight = 600;
    return 0;
  }
  case CG_CM_NUMINLINEMODELS: return f.inlineModels;
  case CG_R_REGISTERSHADER: return 9;
  case CG_GETCURRENTSNAPSHOTNUMBER: {
    // A bytecode module's variables need not be aligned.
    int number = f.currentSnap, time = f.snaps.count(f.currentSnap) ? f.snaps[f.currentSnap].serverTime : 0;
    // The time is 0 if currentSnap has no record. count is asked first because operator[] would
    // add a default one, which CG_GETSNAPSHOT would then serve as valid.
    memcpy(Ptr(args[1]), &number, sizeof(number));
    memcpy(Ptr(args[2]), &time, sizeof(time));
    return 0;
  }
  case CG_GETSNAPSHOT: {
    VM_CheckBlock(args[2], sizeof(snapshot_t), "CG_GETSNAPSHOT");
    auto it = f.snaps.find((int)args[1]);
    if (it == f.snaps.end() || !it->second.valid) return 0;
    snapshot_t *s = (snapshot_t *)Ptr(args[2]);
    s->serverTime = it->second.serverTime;
    s->numEntities = it->second.numEntities;
    // Three entities get the numbers 10, 11 and 12. Fields not assigned here keep what the
    // module's block held before.
    for (int i = 0; i < s->numEntities; i++) s->entities[i].number = 10 + i;
    s->serverCommandSequence = it->second.commandSequence;
    return 1;
  }
  case CG_GETSERVERCOMMAND:
    f.fetchedCommands.push_back((int)args[1]);
    // The words replace the earlier ones, and the module reads them with CG_ARGC and CG_ARGV. An
    // unknown number gives no words but still answers 1.
    f.Tokenize(f.serverCommands[(int)args[1]]);
    return 1;
  case CG_GETCURRENTCMDNUMBER: return f.cmdNumber;
  case CG_GETUSERCMD: {
    usercmd_t *c = (usercmd_t *)Ptr(args[2]);
    memset(c, 0, sizeof(*c));
    // The time follows from the number, so command 7 has time 70 and a test can tell which command
    // was used.
    c->serverTime = (int)args[1] * 10;
    c->forwardmove = 127;
    return 1;
  }
  case CG_KEY_GETCATCHER: return f.catcher;
  case CG_KEY_SETCATCHER: f.catcher = (int)args[1]; return 0;
  case CG_COMPLETE_CALLBACK: f.completions.push_back((const char *)Ptr(args[1])); return 0;
  default: return f.unknownAnswer;
  }
}

// Copies a built test module into the base folder under its engine name.
inline void InstallFile(const std::string &from, const std::string &to) {
  std::string dir = to.substr(0, to.rfind('/'));
  // Creates the last folder only, so its parent must exist. The result is ignored because the
  // folder may already be there.
  mkdir(dir.c_str(), 0755);
  // A failed ASSERT leaves only this function; the calling test runs on unless it checks for the
  // failure.
  ASSERT_EQ(system(("cp " + from + " " + to).c_str()), 0) << from;
}

inline std::string Built(const std::string &rel) { return std::string(BR_TEST_BINARY_DIR) + "/testclient/" + rel; }

} // namespace cmtest
