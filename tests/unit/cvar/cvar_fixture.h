// cvar_fixture.h: brings up the variables and the command layer once per
// test program and records what test commands saw.
#pragma once

#include "br_test.h"

#include <string>
#include <vector>

// Brings up the variables and the command layer once per process.
inline void CmdTestInit() {
  static bool done = false;
  if (done) return;
  done = true;
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
}

// The tokens of the current line.
inline std::vector<std::string> CurrentTokens() {
  std::vector<std::string> t;
  for (int i = 0; i < Cmd_Argc(); i++) t.push_back(Cmd_Argv(i));
  return t;
}

class CvarTest : public testing::Test {
 protected:
  void SetUp() override { CmdTestInit(); }
};

// Runs console lines as the buffer would and answers what they printed.
inline std::string Console(const std::string &lines) {
  testing::internal::CaptureStdout();
  Cbuf_AddText(lines.c_str());
  Cbuf_AddText("\n");
  Cbuf_Execute();
  return testing::internal::GetCapturedStdout();
}

inline bool Contains(const std::string &hay, const std::string &needle) {
  return hay.find(needle) != std::string::npos;
}
