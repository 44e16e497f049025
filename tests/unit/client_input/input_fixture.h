// input_fixture.h: the client's user-command builder over an engine core
// brought up for variables and commands. Button commands go in through
// Cmd_ExecuteString as a key binding sends them ("+forward <key> <time>"),
// frames advance com_frameTime, and each frame's command is read back from
// cl.cmds.
#pragma once

#include "../fs/fs_test.h"
#include "client/client.h"

#include <functional>
#include <string>
#include <vector>

inline std::string Printed(const std::function<void()> &fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

#define FRAME_MSEC 16       // the fixture's usual frame
#define FIXTURE_START 10000  // com_frameTime of the first command

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EngineCoreUp();
    static bool inputUp;
    if (!inputUp) {
      Printed([] { CL_InitInput(); });
      inputUp = true;
    }
    memset(&cls, 0, sizeof(cls));
    memset(&clc, 0, sizeof(clc));
    memset(&cl, 0, sizeof(cl));
    CL_ClearKeys();
    anykeydown = 0;
    cls.state = CA_ACTIVE;
    cl.cgameSensitivity = 1.0f;
    // One empty command so that the next frame's length is FRAME_MSEC.
    com_frameTime = FIXTURE_START;
    CL_CreateNewCommands();
    memset(&cl.viewangles, 0, sizeof(cl.viewangles));
  }

  void TearDown() override {
    for (const std::string &name : touched) {
      cvar_t *v = Cvar_Get(name.c_str(), "", 0);
      Cvar_Set2(name.c_str(), v->resetString, brtrue);
    }
    com_developer = nullptr;
  }

  // Sets a setting (read-only ones too); put back after the test.
  void Set(const char *name, const char *value) {
    touched.push_back(name);
    Cvar_Set2(name, value, brtrue);
  }

  // A button command as a key binding runs it: "+forward 17 <time>".
  static void Button(const char *cmd, int key, int time) {
    Cmd_ExecuteString(va("%s %d %d", cmd, key, time));
  }

  // Pressed by key 1 at the start of the coming frame.
  static void Hold(const char *button) { Button(va("+%s", button), 1, com_frameTime); }

  // Builds the next command, msec after the previous one.
  usercmd_t Frame(int msec = FRAME_MSEC) {
    com_frameTime += msec;
    cls.frametime = msec;
    CL_CreateNewCommands();
    return cl.cmds[cl.cmdNumber & CMD_MASK];
  }

  std::vector<std::string> touched;
};
