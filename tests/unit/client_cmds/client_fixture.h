// client_fixture.h: the client's settings and commands over an engine core
// brought up far enough for variables, commands and the file system, with
// the client records reset for every test and engine output captured.
#pragma once

#include "../fs/fs_test.h"
#include "client/client.h"

#include <functional>
#include <string>

// Runs fn with engine output captured and answers what it printed.
inline std::string Printed(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// What a console line printed.
inline std::string Console(const std::string &line) {
  return Printed([&] { Cmd_ExecuteString(line.c_str()); });
}

class ClientTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Crypto_Init();
    memset(&cls, 0, sizeof(cls));
    memset(&clc, 0, sizeof(clc));
    memset(&cl, 0, sizeof(cl));
    cls.state = CA_DISCONNECTED;
    settingsOutput = Printed([] {
      CL_InitSettings();
      CL_InitCommands();
    });
  }

  // The reliable commands queued since the test began, oldest first.
  std::vector<std::string> Queued() {
    std::vector<std::string> q;
    for (int i = 1; i <= clc.reliableSequence; i++) q.push_back(clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
    return q;
  }

  std::string settingsOutput;
};
