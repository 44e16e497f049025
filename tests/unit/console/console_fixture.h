// console_fixture.h: what the console tests share: the command layer and the
// variables brought up once per program, a temporary home path behind the
// file system, and a field to type into.
#pragma once

#include "br_test.h"

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

inline void ConsoleTestInit() {
  static bool done = false;
  if (done) return;
  done = true;
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
}

class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override { ConsoleTestInit(); }
};

// A home path of its own, with the file system started on it.
class HomeTest : public ConsoleTest {
 protected:
  std::string home;
  void SetUp() override {
    ConsoleTest::SetUp();
    char tmpl[] = "/tmp/br-console-XXXXXX";
    home = mkdtemp(tmpl);
    mkdir((home + "/main").c_str(), 0700);
    std::ofstream(home + "/main/default.cfg") << "\n";
    Cvar_Set("fs_basepath", home.c_str());
    Cvar_Set("fs_homepath", home.c_str());
    FS_InitFilesystem();
    Hist_Clear();
  }
  void TearDown() override {
    FS_Shutdown(brtrue);
    std::system(("rm -rf " + home).c_str());
  }
  std::string Read(const std::string &name) {
    std::ifstream in(home + "/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string &name, const std::string &data) {
    std::ofstream(home + "/" + name, std::ios::binary) << data;
  }
};
