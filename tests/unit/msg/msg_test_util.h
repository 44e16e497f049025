// msg_test_util.h: helpers of the message tests: byte dumps, bit readers
// and catching drop errors.
#pragma once

#include "br_test.h"

#include <unistd.h>

#include <string>
#include <vector>

// The bytes of a message as lower-case hex pairs separated by spaces.
inline std::string HexOf(const byte *data, int n) {
  std::string s;
  char b[4];
  for (int i = 0; i < n; i++) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
    s += b;
  }
  return s;
}
inline std::string HexOf(const msg_t &m) { return HexOf(m.data, m.cursize); }

// Runs `fn` and answers what it printed; a drop error it raises unwinds to
// here. `*raised` tells whether one did.
template <typename F>
std::string OutputOf(F fn, bool *raised = nullptr) {
  testing::internal::CaptureStdout();
  volatile bool jumped = false;
  if (setjmp(abortframe) == 0) {
    fn();
  } else {
    jumped = true;
  }
  if (raised) *raised = jumped;
  // Errors in quick succession turn fatal; let the run end before the next.
  if (jumped) usleep((ERROR_FAST_MSEC + 5) * 1000);
  return testing::internal::GetCapturedStdout();
}

inline bool Contains(const std::string &haystack, const std::string &needle) {
  return haystack.find(needle) != std::string::npos;
}
