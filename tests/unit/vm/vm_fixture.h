// vm_fixture.h: what the module runtime's tests share: an engine brought up
// once per test program over a temporary base folder, module files written
// into its main/vm/, and a way to run code that may raise a drop error.
#pragma once

#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "br_test.h"
#include "../../../tools/brvmasm/brvmasm.h"

namespace vmtest {

inline std::string &BasePath() {
  static std::string base;
  return base;
}

inline void WriteBytes(const std::string &path, const void *data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write((const char *)data, (std::streamsize)size);
}

inline void WriteText(const std::string &path, const std::string &text) { WriteBytes(path, text.data(), text.size()); }

// Starts the engine (dedicated, developer as asked) over a fresh base folder.
inline void StartEngine(bool developer = false) {
  static bool started = false;
  if (started) return;
  started = true;
  char dir[] = "/tmp/brvmtestXXXXXX";
  if (!mkdtemp(dir)) abort();
  BasePath() = dir;
  mkdir((BasePath() + "/main").c_str(), 0755);
  mkdir((BasePath() + "/main/vm").c_str(), 0755);
  WriteText(BasePath() + "/main/default.cfg", "// test configuration\n");
  static char line[1024];
  snprintf(line, sizeof(line), "+set dedicated 1 +set fs_basepath %s +set fs_homepath %s +set developer %d", dir, dir,
           developer ? 1 : 0);
  testing::internal::CaptureStdout();
  BrTest_ReleaseStartZones();  // Com_Init makes its own
  Com_Init(line);
  testing::internal::GetCapturedStdout();
}

inline void WriteModule(const std::string &name, const std::vector<uint8_t> &image) {
  WriteBytes(BasePath() + "/main/vm/" + name + ".brvm", image.data(), image.size());
}

struct Outcome {
  bool dropped = false;
  std::string output; // everything printed meanwhile
  bool has(const std::string &text) const { return output.find(text) != std::string::npos; }
};

// Runs `body` with the engine's recovery point set here, so that a drop
// error lands back in this function. After a drop it waits out the
// fast-error window, so that a series of expected drops never turns fatal.
inline Outcome RunGuarded(const std::function<void()> &body) {
  Outcome result;
  testing::internal::CaptureStdout();
  volatile bool dropped = false;
  if (setjmp(abortframe) == 0)
    body();
  else
    dropped = true;
  result.dropped = dropped;
  result.output = testing::internal::GetCapturedStdout();
  if (dropped) std::this_thread::sleep_for(std::chrono::milliseconds(ERROR_FAST_MSEC + 10));
  return result;
}

// What the tests' owner dispatcher saw, and what it answers.
struct OwnerLog {
  std::vector<std::vector<intptr_t>> calls;
  std::vector<std::string> strings; // text at args[2] for call 257
};
inline OwnerLog &Owner() {
  static OwnerLog log;
  return log;
}

// Call 256 answers args[1] * 1000 + args[2]; call 257 records the string at
// args[1]; call 258 calls back into the current module (command args[1]).
inline intptr_t OwnerSyscalls(intptr_t *args) {
  Owner().calls.push_back(std::vector<intptr_t>(args, args + 4));
  switch (args[0]) {
  case 256: return (intptr_t)((uintptr_t)args[1] * 1000u + (uintptr_t)args[2]);  // wraps, as the module's own arithmetic does
  case 257: {
    const char *text = (const char *)VM_ArgPtr(args[1]);
    Owner().strings.push_back(text ? text : "(null)");
    return 0;
  }
  case 258: return VM_Call(currentVM, (int)args[1], (int)args[2]);
  }
  Com_Error(ERR_DROP, "Bad test system trap: %ld", (long)args[0]);
}

// Writes the module built by `as` as vm/<name>.brvm and loads it through the
// file system into the interpreter. A slot of that name must not be loaded.
inline vm_t *Load(const brvm::Assembler &as, const char *name = "cgame") {
  WriteModule(name, as.build());
  return VM_Create(name, OwnerSyscalls, VMI_COMPILED);
}

inline float Bits2F(intptr_t w) {
  float f;
  int32_t v = (int32_t)w;
  memcpy(&f, &v, 4);
  return f;
}
inline int32_t F2Bits(float f) {
  int32_t v;
  memcpy(&v, &f, 4);
  return v;
}

// vmMain's frame in the test programs.
constexpr int kFrame = 64;

} // namespace vmtest
