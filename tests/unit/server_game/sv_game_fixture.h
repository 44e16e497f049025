// sv_game_fixture.h: what the game module host's tests share: an engine
// brought up once over a temporary base folder, a bytecode module with a
// real data segment standing in as the calling module, a stand-in native
// module (no segment, addresses used as they are), client slots of their
// own, and a way to call the dispatcher that may end in a drop error.
#pragma once

#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "br_test.h"
#include "server/server.h"
#include "../../../tools/brvmasm/brvmasm.h"
#include "../vm/vm_fixture.h"

namespace svgtest {

constexpr int kMaxClients = 8;
constexpr int kFrame = 64;

// The base folder and file writing of the module runtime's tests.
using vmtest::BasePath;
using vmtest::WriteBytes;

// Starts the engine once (dedicated, bytecode game modules) over a fresh
// base folder that is also the home path.
inline void StartEngine() {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/brsvgameXXXXXX";
  if (!mkdtemp(dir)) abort();
  BasePath() = dir;
  mkdir((BasePath() + "/main").c_str(), 0755);
  mkdir((BasePath() + "/main/vm").c_str(), 0755);
  mkdir((BasePath() + "/main/tags").c_str(), 0755);
  WriteBytes(BasePath() + "/main/default.cfg", "// test\n", 8);
  static char line[1024];
  snprintf(line, sizeof(line), "+set dedicated 1 +set fs_basepath %s +set fs_homepath %s +set vm_game 1", dir, dir);
  testing::internal::CaptureStdout();
  BrTest_ReleaseStartZones();  // Com_Init makes its own
  Com_Init(line);
  testing::internal::GetCapturedStdout();
}

struct Outcome {
  bool dropped = false;
  intptr_t result = 0;
  std::string output;
  bool has(const std::string &text) const { return output.find(text) != std::string::npos; }
};

// Runs `body` with the recovery point here; a drop lands back in this
// function. The error rate is reset so a series of expected drops never
// turns fatal.
inline Outcome Guarded(const std::function<intptr_t()> &body) {
  Outcome o;
  testing::internal::CaptureStdout();
  volatile bool dropped = false;
  volatile intptr_t result = 0;
  if (setjmp(abortframe) == 0)
    result = body();
  else
    dropped = true;
  o.dropped = dropped;
  o.result = result;
  o.output = testing::internal::GetCapturedStdout();
  Com_ResetErrorRate();
  return o;
}

// The module that stands in for the caller of the system calls: vmMain only
// answers 0, the bss gives the tests a large segment to work in.
inline vm_t *CallerModule() {
  static vm_t *vm = nullptr;
  if (vm) return vm;
  brvm::Assembler as;
  as.proc("vmMain", kFrame);
  as.op(brvm::CONST, 0);
  as.ret(kFrame);
  as.bss(0x70000);
  std::vector<uint8_t> image = as.build();
  vm = VM_CreateFromImage("svgcaller", image.data(), (int)image.size(), SV_GameSystemCalls);
  return vm;
}

inline intptr_t NativeEntryStandIn(int, ...) { return 0; }

// A native module as the runtime sees one: an entry point and no segment.
inline vm_t *NativeModule() {
  static vm_t vm;
  strcpy(vm.name, "svgnative");
  vm.entryPoint = NativeEntryStandIn;
  vm.dataMask = 0;
  return &vm;
}

// Fresh server records with kMaxClients free slots.
inline void ResetServer() {
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++)
    if (sv.configstrings[i]) Z_Free(sv.configstrings[i]);
  memset(&sv, 0, sizeof(sv));
  for (int i = 0; i < MAX_CONFIGSTRINGS; i++) sv.configstrings[i] = CopyString("");
  if (svs.clients) free(svs.clients);
  memset(&svs, 0, sizeof(svs));
  svs.clients = (client_t *)calloc(kMaxClients, sizeof(client_t));
  svs.time = 5000;
}

} // namespace svgtest
