// handles_fixture.h: the playback handles' tests over the real file system
// and a temporary game tree: RoQ files written by the test or by the
// project's fixture writer (tools/mkroq.py), a renderer that records what it
// is handed, and helpers that count open handles and files.
#pragma once

#include "../client_cmds/client_fixture.h"
#include "client/cl_cin.h"
#include "client/cl_lan.h"

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cinfix {

// A RoQ file's signature and a first chunk header whose payload the file
// does not hold: enough for a start to succeed, whatever decodes it.
inline std::string RoQHeader() {
  std::string s = {'\x84', '\x10', '\xff', '\xff', '\xff', '\xff', '\x1e', '\x00'};
  s += std::string{'\x02', '\x10', '\x00', '\x00', '\x00', '\x00', '\x00', '\x00'};  // an empty codebook
  return s;
}

// What the renderer was handed.
struct RawCall {
  int x, y, w, h, cols, rows, client;
  brboolean dirty;
  std::vector<byte> data;  // cols x rows x 4 bytes when dirty, read as the renderer would
};
inline std::vector<RawCall> drawn, uploaded;

inline RawCall Record(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {
  RawCall c{x, y, w, h, cols, rows, client, dirty, {}};
  // the renderer reads the frame only to replace its texture
  if (data && dirty) c.data.assign(data, data + (size_t)cols * rows * 4);
  return c;
}
inline void StubDrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                        brboolean dirty) {
  drawn.push_back(Record(x, y, w, h, cols, rows, data, client, dirty));
}
inline void StubUploadCinematic(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {
  uploaded.push_back(Record(0, 0, w, h, cols, rows, data, client, dirty));
}

inline intptr_t FakeEntry(int, ...) { return 0; }

class CinematicTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    Start();
    static bool hunk;
    if (!hunk) {
      hunk = true;
      com_dedicated = Cvar_Get("dedicated", "1", 0);  // a small hunk is enough
      Cvar_Set("com_hunkMegs", "4");
      Com_InitHunkMemory();
      Cvar_Set("dedicated", "0");
    }
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
    com_timescale = Cvar_Get("timescale", "1", 0);
    Cvar_Set("timescale", "1");
    memset(cinTable, 0, sizeof(cinTable));
    currentHandle = -1;
    CL_handle = -1;
    memset(&re, 0, sizeof(re));
    re.DrawStretchRaw = StubDrawStretchRaw;
    re.UploadCinematic = StubUploadCinematic;
    drawn.clear();
    uploaded.clear();
    cls.glconfig.vidWidth = 640;
    cls.glconfig.vidHeight = 480;
  }
  void TearDown() override {
    // frames a test lent to a handle are not the decoder's: forget them first
    for (auto &c : cinTable)
      if (c.buf && (c.buf < cin.linbuf || c.buf >= cin.linbuf + sizeof(cin.linbuf))) c.buf = nullptr;
    Printed([] { CIN_CloseAllVideos(); });
    memset(&re, 0, sizeof(re));
    ClientTest::TearDown();
  }

  void Game(const std::string &path, const std::string &bytes) { WriteText(base + "/main/" + path, bytes); }

  // A RoQ file from the fixture writer at a game path; `options` are its own.
  void Roq(const std::string &path, const std::string &options) {
    const std::string out = base + "/main/" + path;
    MakeDirs(out.substr(0, out.rfind('/')));
    const std::string cmd = "python3 '" BR_TEST_SOURCE_DIR "/tools/mkroq.py' '" + out + "' " + options;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  std::string ReadGame(const std::string &path) {
    FILE *f = fopen((base + "/main/" + path).c_str(), "rb");
    std::string s;
    if (!f) return s;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof(chunk), f)) > 0;) s.append(chunk, n);
    fclose(f);
    return s;
  }

  // Starts a cinematic; a drop error answers -2 and its message in `error`.
  int Play(const char *name, int bits, int x = 0, int y = 0, int w = 640, int h = 480) {
    static int result;
    static const char *n;
    static int b, rx, ry, rw, rh;
    n = name, b = bits, rx = x, ry = y, rw = w, rh = h;
    error.clear();
    printed = Printed([&] {
      if (RaisesError([](void *) { result = CIN_PlayCinematic(n, rx, ry, rw, rh, b); }, nullptr)) {
        result = -2;
        error = com_errorMessage;
      }
    });
    return result;
  }

  static int OpenFiles() {
    int n = 0;
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
      if (fsh[i].handleFiles.file.o) n++;
    return n;
  }
  static int OpenHandles() {
    int n = 0;
    for (auto &c : cinTable)
      if (c.fileName[0]) n++;
    return n;
  }

  std::string printed, error;
};

}  // namespace cinfix
