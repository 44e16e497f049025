// cm_fixture.h: loading generated maps into the collision model from a
// test, catching the drop errors a bad map raises, and small trace helpers.
#pragma once

#include "br_test.h"
#include "cm_local.h"

#include <setjmp.h>

#include <string>
#include <vector>

#include "../../../tools/bspwriter.h"

namespace cmtest {

// Loads the bytes of a map; answers the error message of a refused map, or
// "" when it loaded. The engine prints "ERROR: <message>" on a drop error.
inline std::string LoadBytes(const std::vector<uint8_t> &file, int *checksum = nullptr) {
  static int sum;
  static std::string out;
  testing::internal::CaptureStdout();
  if (setjmp(abortframe)) {
    out = testing::internal::GetCapturedStdout();
    size_t at = out.find("ERROR: ");
    if (at == std::string::npos) return "unknown error";
    size_t end = out.find('\n', at);
    return out.substr(at + 7, end - at - 7);
  }
  CM_LoadMapFromBuffer("maps/test.bsp", file.data(), (int)file.size(), brfalse, &sum);
  out = testing::internal::GetCapturedStdout();
  if (checksum) *checksum = sum;
  return "";
}

inline std::string Load(const bspgen::Map &map, int *checksum = nullptr) { return LoadBytes(bspgen::Write(map), checksum); }

// Runs f and answers the drop error it raised, or "" when it raised none.
template <typename F>
std::string DropError(F f) {
  static std::string out;
  testing::internal::CaptureStdout();
  if (setjmp(abortframe)) {
    out = testing::internal::GetCapturedStdout();
    size_t at = out.find("ERROR: ");
    size_t end = out.find('\n', at);
    return at == std::string::npos ? "unknown error" : out.substr(at + 7, end - at - 7);
  }
  f();
  out = testing::internal::GetCapturedStdout();
  return "";
}

inline trace_t Box(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, clipHandle_t model = 0,
                   int mask = CONTENTS_SOLID, traceType_t type = TT_AABB) {
  trace_t t;
  CM_BoxTrace(&t, start, end, mins, maxs, model, mask, type);
  return t;
}

}  // namespace cmtest
