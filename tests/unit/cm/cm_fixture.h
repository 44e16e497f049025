// cm_fixture.h: loading generated maps into the collision model from a
// test, catching the drop errors a bad map raises, and small trace helpers.
#pragma once

#include "br_test.h"
#include "cm_local.h"

#include <setjmp.h>

#include <string>
#include <vector>

#include "../../../tools/bspwriter.h"
#include "../../../tools/cm_host.h"

namespace cmtest {

inline void Start(void) { CM_HostStart(brfalse, 64); }

// Loads the bytes of a map; answers the error message of a refused map, or
// "" when it loaded. The last map and everything else on the hunk go first.
inline std::string LoadBytes(const std::vector<uint8_t> &file, int *checksum = nullptr) {
  static int sum;
  Start();
  CM_ClearMap();
  Hunk_Clear();
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();  // refusals come one after another here, on purpose
    return com_errorMessage;
  }
  CM_LoadMapFromBuffer("maps/test.bsp", file.data(), (int)file.size(), brfalse, &sum);
  if (checksum) *checksum = sum;
  return "";
}

inline std::string Load(const bspgen::Map &map, int *checksum = nullptr) { return LoadBytes(bspgen::Write(map), checksum); }

// Runs f and answers the drop error it raised, or "" when it raised none.
template <typename F>
std::string DropError(F f) {
  Start();
  if (setjmp(abortframe)) {
    Com_ResetErrorRate();
    return com_errorMessage;
  }
  f();
  return "";
}

inline trace_t Box(const vec3_t start, const vec3_t end, const vec3_t mins, const vec3_t maxs, clipHandle_t model = 0,
                   int mask = CONTENTS_SOLID, traceType_t type = TT_AABB) {
  trace_t t;
  CM_BoxTrace(&t, start, end, mins, maxs, model, mask, type);
  return t;
}

}  // namespace cmtest
