// avi_fixture.h: the capture writer's tests over the real file system and a
// temporary home folder: a sound output and a window size set per test, a
// write hook that can play a full disk, the capture checker tools/avidump.py
// run on the files written, and little-endian field readers.
#pragma once

#include "../client_cmds/client_fixture.h"
#include "client/cl_avi.h"

#include <cstdint>
#include <string>
#include <vector>

namespace avifix {

// A full disk from a chosen write on: writes to `failFile` (0: any file)
// store nothing once `failAfter` more writes have gone through.
inline int failAfter = -1;
inline fileHandle_t failFile;
inline int FullDiskWrite(const void *buffer, int len, fileHandle_t f) {
  if (failAfter >= 0 && (!failFile || f == failFile)) {
    if (failAfter == 0) return 0;
    failAfter--;
  }
  return FS_Write(buffer, len, f);
}

inline uint32_t U32(const std::string &s, size_t at) {
  if (at + 4 > s.size()) return 0xdeadbeef;
  return (uint32_t)(byte)s[at] | (uint32_t)(byte)s[at + 1] << 8 | (uint32_t)(byte)s[at + 2] << 16 |
         (uint32_t)(byte)s[at + 3] << 24;
}
inline uint32_t U16(const std::string &s, size_t at) {
  if (at + 2 > s.size()) return 0xdeadbeef;
  return (uint32_t)(byte)s[at] | (uint32_t)(byte)s[at + 1] << 8;
}

class AviTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    memset(&afd, 0, sizeof(afd));
    Cvar_Set("cl_aviFrameRate", "25");
    Cvar_Set("cl_aviMotionJpeg", "1");
    Cvar_Get("s_initsound", "1", 0);
    Cvar_Set("s_initsound", "1");
    Sound(22050, 16, 2);
    cls.glconfig.vidWidth = 64;
    cls.glconfig.vidHeight = 48;
    failAfter = -1;
    failFile = 0;
    cl_aviWrite = FullDiskWrite;
    memset(&re, 0, sizeof(re));
  }
  void TearDown() override {
    failAfter = -1;
    if (afd.fileOpen) Printed([] { CL_CloseAVI(); });
    cl_aviWrite = FS_Write;
    memset(&re, 0, sizeof(re));
    ClientTest::TearDown();
  }

  static void Sound(int speed, int bits, int channels) {
    dma.speed = speed;
    dma.samplebits = bits;
    dma.channels = channels;
  }

  bool Open(const std::string &name) {
    bool ok = false;
    printed = Printed([&] { ok = CL_OpenAVIForWriting(name.c_str()) == brtrue; });
    return ok;
  }
  bool Close() {
    bool ok = false;
    printed = Printed([&] { ok = CL_CloseAVI() == brtrue; });
    return ok;
  }
  // One frame of `size` bytes, each byte (seed + i) & 255; a drop error
  // answers true with its message in `error`.
  bool Frame(int size, int seed = 0) {
    static std::vector<byte> data;
    data.resize((size_t)size + 1);
    for (int i = 0; i < size; i++) data[(size_t)i] = (byte)(seed + i);
    static int n;
    n = size;
    bool raised = false;
    error.clear();
    printed = Printed([&] {
      raised = RaisesError([](void *) { CL_WriteAVIVideoFrame(data.data(), n); }, nullptr);
    });
    if (raised) error = com_errorMessage;
    return raised;
  }

  std::string Home(const std::string &path) { return home + "/main/" + path; }
  std::string ReadHome(const std::string &path) {
    FILE *f = fopen(Home(path).c_str(), "rb");
    std::string s;
    if (!f) return "<missing>";
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) s.append(chunk, n);
    fclose(f);
    return s;
  }
  bool Exists(const std::string &path) { return access(Home(path).c_str(), F_OK) == 0; }

  // Runs the capture checker on a home file; answers its exit status and
  // what it printed (both streams).
  int AviDump(const std::string &path, const std::string &options, std::string *out = nullptr) {
    const std::string cmd =
        "python3 '" BR_TEST_SOURCE_DIR "/tools/avidump.py' '" + Home(path) + "' " + options + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string s;
    char chunk[4096];
    for (size_t n; p && (n = fread(chunk, 1, sizeof(chunk), p)) > 0;) s.append(chunk, n);
    const int status = p ? pclose(p) : -1;
    if (out) *out = s;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string printed, error;
};

}  // namespace avifix
