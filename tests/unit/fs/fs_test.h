// fs_test.h: the file system tests' fixture: a temporary tree with a base
// and a home root (each holding "main"), pack writing through the fixture
// zip writer, and the engine core brought up far enough for the file system.
#pragma once

#include "br_test.h"
#include "fs_local.h"
#include "../../../tools/zipwriter.h"

#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

// In start-up's order, with start-up's zones in place of the test
// program's (each zone made once).
inline void EngineCoreUp() {
  static bool up;
  if (up) return;
  up = true;
  BrTest_ReleaseStartZones();
  if (!smallzone) Com_InitSmallZoneMemory();
  Cvar_Init();
  Cbuf_Init();
  if (!mainzone) Com_InitZoneMemory();
  Cmd_Init();
}

inline void MakeDirs(const std::string &path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); i++) {
    if (i == path.size() || (path[i] == '/' && i > 0)) mkdir(path.substr(0, i).c_str(), 0750);
  }
}

inline void WriteText(const std::string &path, const std::string &text) {
  MakeDirs(path.substr(0, path.rfind('/')));
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Runs fn(ctx) under a recovery point; answers true when it raised a
// non-fatal error. Nothing with a destructor may live in fn's frame at the
// raise. Waits out the fast-error window after a raise, so that a series of
// expected errors never becomes a fatal run.
inline bool RaisesError(void (*fn)(void *), void *ctx) {
  volatile bool raised = false;
  if (setjmp(abortframe)) raised = true;
  else fn(ctx);
  if (raised) usleep((ERROR_FAST_MSEC + 10) * 1000);
  return raised;
}

class FsTest : public ::testing::Test {
 protected:
  std::string root, base, home;

  void SetUp() override {
    EngineCoreUp();
    char tmpl[] = "/tmp/brfs.XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    root = tmpl;
    base = root + "/base";
    home = root + "/home";
    WriteText(base + "/main/default.cfg", "// defaults\n");
    MakeDirs(home + "/main");
  }

  void TearDown() override {
    if (FS_Initialized()) FS_Shutdown(brtrue);
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
      if (fsh[i].handleFiles.file.o && !fsh[i].zipFile) fclose(fsh[i].handleFiles.file.o);
    memset(fsh, 0, sizeof(fsh));
    fs_numServerPaks = 0;
    fs_reordered = brfalse;
    fs_checksumFeed = 0;
    std::string cmd = "rm -rf '" + root + "'";
    if (system(cmd.c_str())) {
    }
  }

  // Starts the file system on this tree; `sets` are further settings.
  void Start(std::vector<std::pair<const char *, std::string>> sets = {}) {
    SetRoots(sets);
    testing::internal::CaptureStdout();
    FS_InitFilesystem();
    startOutput = testing::internal::GetCapturedStdout();
  }

  // The settings of a start-up on this tree, without starting.
  void SetRoots(const std::vector<std::pair<const char *, std::string>> &sets) {
    Cvar_Set("fs_basepath", base.c_str());
    Cvar_Set("fs_homepath", home.c_str());
    Cvar_Set("fs_libpath", "");
    Cvar_Set("fs_game", "");
    Cvar_Set("fs_basegame", "");
    Cvar_Set("fs_restrict", "");
    Cvar_Set("fs_debug", "0");
    for (auto &s : sets) Cvar_Set(s.first, s.second.c_str());
  }

  void Pack(const std::string &path, const std::vector<zipw::Member> &members) {
    MakeDirs(path.substr(0, path.rfind('/')));
    ASSERT_TRUE(zipw::WritePack(path, members)) << path;
  }

  // The whole file through FS_ReadFile, or "<missing>".
  std::string Read(const char *qpath) {
    void *buf;
    int len = FS_ReadFile(qpath, &buf);
    if (len < 0) return "<missing>";
    std::string s((const char *)buf, (size_t)len);
    FS_FreeFile(buf);
    return s;
  }

  std::string startOutput;
};
