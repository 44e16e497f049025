// snd_fixture.h: the sound tests' fixture: the file system on a temporary
// tree (sound files are written into its base "main"), a fake device ring
// whose position and millisecond clock the test moves, and helpers that
// read back what the mixer painted.
#pragma once

#include "../fs/fs_test.h"
#include "client/snd_local.h"

#include "../../../tools/oggwriter.h"
#include "../../../tools/wavwriter.h"

#include <cmath>
#include <string>
#include <vector>

namespace sndtest {

// The fake audio device: the ring the mixer paints and the play position.
struct Device {
  int channels = 2;
  int bits = 16;
  int speed = 22050;
  int samples = 16384;  // ring length in single samples, a power of two
  bool fail = false;    // the device cannot be opened
  int pos = 0;          // play position in single samples
  int ms = 1000;
  int begins = 0, submits = 0, inits = 0;
  std::vector<uint8_t> ring;
};
inline Device dev;

inline brboolean FakeInit(void) {
  dev.inits++;
  if (dev.fail) return brfalse;
  dev.ring.assign((size_t)dev.samples * dev.bits / 8, 0xAB);  // not silence: clears must show
  dma.channels = dev.channels;
  dma.samplebits = dev.bits;
  dma.speed = dev.speed;
  dma.samples = dev.samples;
  dma.submission_chunk = 1;
  dma.buffer = dev.ring.data();
  dev.pos = 0;
  return brtrue;
}
inline void FakeShutdown(void) {
  memset(&dma, 0, sizeof(dma));
}
inline int FakePos(void) { return dev.pos; }
inline void FakeBegin(void) { dev.begins++; }
inline void FakeSubmit(void) { dev.submits++; }
inline int FakeMs(void) { return dev.ms; }

}  // namespace sndtest

class SoundTest : public FsTest {
 protected:
  void SetUp() override {
    FsTest::SetUp();
    sndtest::dev = sndtest::Device();
    snd_device = {sndtest::FakeInit, sndtest::FakeShutdown, sndtest::FakePos, sndtest::FakeBegin,
                  sndtest::FakeSubmit, sndtest::FakeMs};
    com_developer = Cvar_Get("developer", "1", 0);
    Cvar_Set("developer", "1");
  }

  void TearDown() override {
    S_Shutdown();
    FsTest::TearDown();
  }

  // A file under the base game folder.
  void Put(const std::string &name, const std::string &bytes) { WriteText(base + "/main/" + name, bytes); }

  // Starts the file system and sound with the fake device, the built-in
  // mixer and a first registration; answers what was printed.
  std::string Boot(std::vector<std::pair<const char *, std::string>> sets = {}) {
    if (!FS_Initialized()) Start();
    Cvar_Get("s_usemodule", "1", CVF_ARCHIVED);  // as S_Init makes it, so that setting it first warns of nothing
    Cvar_Set("s_usemodule", "0");
    testing::internal::CaptureStdout();
    S_Init();
    for (auto &s : sets) Cvar_Set2(s.first, s.second.c_str(), brtrue);
    S_BeginRegistration();
    return testing::internal::GetCapturedStdout();
  }

  // Moves the device on by `frames` frames and the clock with it, then updates.
  void Advance(int frames) {
    auto &d = sndtest::dev;
    d.pos = (d.pos + frames * d.channels) % d.samples;
    d.ms += frames * 1000 / d.speed;
    S_Update();
  }

  // The 16-bit value the ring holds for mix-clock frame t, channel c.
  int Frame(int t, int c = 0) {
    auto &d = sndtest::dev;
    int frames = d.samples / d.channels;
    int index = (t % frames) * d.channels + c;
    if (d.bits == 8) return d.ring[(size_t)index];
    int16_t v;
    memcpy(&v, &d.ring[(size_t)index * 2], 2);
    return v;
  }

  // Runs f and answers what it printed.
  template <typename F>
  std::string Output(F f) {
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
  }

  static std::string Dc16(int channels, int rate, int frames, int value) {
    return wavw::Wav16(channels, rate, frames, [&](int, int) { return value; });
  }

  // The ring level a stored sample reaches: two arithmetic shifts of the paint rule.
  static int Level(int sample, int vol, float volume) {
    int sndVol = (int)(volume * 255);
    int painted = (int)(((int64_t)sample * vol * sndVol) >> 8);
    return painted >> 8;
  }
};
