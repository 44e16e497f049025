// roq_fixture.h: the RoQ decoder tests' fixture: a temporary game tree with
// the real file system, RoQ files from tools/mkroq.py or from the small
// chunk writer below, one handle set up the way a start sets it up, and a
// recorder in place of the sound back end's raw stream.
#pragma once

#include "../fs/fs_test.h"
#include "client/cl_cin.h"
#include "client/snd_local.h"

#include <cstdio>
#include <string>
#include <vector>

namespace roqt {

// ---- chunk writer for hand-made files

inline std::string U16(int v) { return std::string{(char)(v & 0xFF), (char)((v >> 8) & 0xFF)}; }

inline std::string FileHeader() { return U16(0x1084) + std::string(4, '\xff') + U16(30); }

inline std::string Chunk(int id, const std::string &payload, int arg = 0, int size = -1) {
  unsigned n = size < 0 ? (unsigned)payload.size() : (unsigned)size;
  return U16(id) + U16((int)(n & 0xFFFF)) + std::string(1, (char)((n >> 16) & 0xFF)) + std::string(1, '\0') +
         U16(arg) + payload;
}

inline std::string Info(int w, int h) { return Chunk(ROQ_QUAD_INFO, U16(w) + U16(h) + U16(8) + U16(0)); }

// 2-bit codes packed the way the decoder takes them: a 16-bit little-endian
// word, most significant code first, fetched when a code is needed.
class Codes {
 public:
  void Code(int c) {
    if (left == 0) {
      Flush();
      at = out.size();
      out += std::string(2, '\0');
      left = 8;
      word = 0;
    }
    left--;
    word |= (c & 3) << (2 * left);
  }
  void Byte(int b) { out += (char)(b & 0xFF); }
  std::string Data() {
    Flush();
    return out;
  }

 private:
  void Flush() {
    if (at != std::string::npos) {
      out[at] = (char)(word & 0xFF);
      out[at + 1] = (char)(word >> 8);
    }
  }
  std::string out;
  size_t at = std::string::npos;
  int left = 0, word = 0;
};

struct Rgba {
  int r, g, b, a;
  bool operator==(const Rgba &o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

inline std::ostream &operator<<(std::ostream &os, const Rgba &c) {
  return os << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

// One sound hand-over, as the back end saw it.
struct RawCall {
  int stream, samples, rate, width, channels, entity;
  float volume;
  std::vector<short> data;
};

inline std::vector<RawCall> rawCalls;

inline void RecordRaw(int stream, int samples, int rate, int width, int channels, const byte *data, float volume,
                      int entityNum) {
  RawCall c{stream, samples, rate, width, channels, entityNum, volume, {}};
  const short *s = (const short *)data;
  c.data.assign(s, s + samples * channels);
  rawCalls.push_back(c);
}

}  // namespace roqt

class RoqTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    Start();
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
    memset(&si, 0, sizeof(si));
    si.RawSamples = roqt::RecordRaw;
    roqt::rawCalls.clear();
  }

  void TearDown() override {
    if (currentHandle >= 0 && cinTable[currentHandle].iFile) FS_FCloseFile(cinTable[currentHandle].iFile);
    memset(cinTable, 0, sizeof(cinTable));
    memset(&si, 0, sizeof(si));
    currentHandle = -1;
    FsTest::TearDown();
  }

  // Writes video/<name> in the base game directory.
  void Put(const std::string &name, const std::string &bytes) { WriteText(base + "/main/video/" + name, bytes); }

  // Writes video/<name> with tools/mkroq.py and the given arguments.
  void Make(const std::string &name, const std::string &args) {
    MakeDirs(base + "/main/video");
    std::string cmd = "python3 " BR_TEST_SOURCE_DIR "/tools/mkroq.py '" + base + "/main/video/" + name + "' " + args;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  // The writer's canned set in video/.
  void Canned() {
    MakeDirs(base + "/main/video");
    std::string cmd = "python3 " BR_TEST_SOURCE_DIR "/tools/mkroq.py --canned '" + base + "/main/video'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }

  // Opens video/<name> on handle 0 as a start does; false when the header is
  // refused. `printed` gets what the header application printed.
  bool Open(const std::string &name, int flags = 0, std::string *printed = nullptr) {
    if (cinTable[0].iFile) FS_FCloseFile(cinTable[0].iFile);
    memset(&cin, 0, sizeof(cin));
    memset(cinTable, 0, sizeof(cinTable));
    cin_cache *h = &cinTable[0];
    snprintf(h->fileName, sizeof(h->fileName), "video/%s", name.c_str());
    h->ROQSize = FS_FOpenFileRead(h->fileName, &h->iFile, brtrue);
    if (h->ROQSize <= 0) return false;
    h->looping = (flags & CIN_LOOPING) ? brtrue : brfalse;
    h->holdAtEnd = (flags & CIN_HOLDATEND) ? brtrue : brfalse;
    h->silent = (flags & CIN_SILENT) ? brtrue : brfalse;
    h->CIN_WIDTH = h->CIN_HEIGHT = 512;
    RoQ_PrepareDecoder(h);
    currentHandle = cin.currentHandle = 0;
    FS_Read(cin.file, 16, h->iFile);
    testing::internal::CaptureStdout();
    brboolean ok = RoQ_ApplyHeader();
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    if (!ok) return false;
    h->status = FMV_PLAY;
    return true;
  }

  cin_cache &H() { return cinTable[0]; }

  // Decoding steps until the handle leaves FMV_PLAY (a restart's FMV_LOOPED
  // counts as playing on, as the run does) or `limit` steps; answers the
  // steps taken. Engine output goes to `printed`.
  int Run(int limit = 100000, std::string *printed = nullptr) {
    testing::internal::CaptureStdout();
    int steps = 0;
    while (steps < limit && (H().status == FMV_PLAY || H().status == FMV_LOOPED)) {
      if (H().status == FMV_LOOPED) H().status = FMV_PLAY;
      RoQInterrupt();
      steps++;
    }
    std::string out = testing::internal::GetCapturedStdout();
    if (printed) *printed = out;
    return steps;
  }

  // Steps until `frames` frames are decoded (or the handle stops playing).
  void RunToFrame(int frames) {
    int guard = 0;
    while (H().numQuads < frames && H().status == FMV_PLAY && guard++ < 100000) RoQInterrupt();
  }

  roqt::Rgba Pixel(const byte *buffer, int x, int y) {
    const byte *p = buffer + (size_t)y * H().samplesPerLine + x * 4;
    return {p[0], p[1], p[2], p[3]};
  }

 public:
  // The decoder's colour of one Y, U, V triple.
  static roqt::Rgba Colour(int y, int u, int v) {
    ROQ_GenYUVTables();
    byte Y = (byte)y, U = (byte)u, V = (byte)v, out[4];
    Frame_yuv_to_rgb24(&Y, &U, &V, 1, 1, 1, 1, 0, 0, 0, 0, out);
    return {out[0], out[1], out[2], out[3]};
  }
};
