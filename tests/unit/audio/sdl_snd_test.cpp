// sdl_snd_test.cpp: the audio ring on SDL's disk driver: what the test
// paints is what the device plays, the ring's sizing rules, and failures.
#include "br_test.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

namespace {

class AudioDevice : public testing::Test {
 protected:
  std::string file;
  void SetUp() override {
    char tmpl[] = "/tmp/br-audio-XXXXXX";
    file = std::string(mkdtemp(tmpl)) + "/out.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "1", 1);  // never 0: the driver would spin
  }
  void TearDown() override { SNDDMA_Shutdown(); }

  // The disk driver keeps writing while the test waits, and a loaded (or
  // sanitized) run can let the file grow large: size it without reading it,
  // and read no more than the checks need.
  size_t PlayedSize() {
    struct stat st;
    return stat(file.c_str(), &st) == 0 ? (size_t)st.st_size : 0;
  }
  std::vector<unsigned char> Played(size_t limit) {
    std::vector<unsigned char> bytes(std::min(PlayedSize(), limit));
    std::ifstream f(file, std::ios::binary);
    f.read((char *)bytes.data(), (std::streamsize)bytes.size());
    bytes.resize((size_t)f.gcount());
    return bytes;
  }
};

std::string Init() {
  testing::internal::CaptureStdout();
  brboolean ok = SNDDMA_Init();
  std::string out = testing::internal::GetCapturedStdout();
  return ok ? out : "FAILED:" + out;
}

TEST_F(AudioDevice, DefaultsAskForTheSpecifiedFormatAndSizeTheRing) {
  std::string out = Init();
  ASSERT_EQ(out.find("FAILED"), std::string::npos) << out;
  EXPECT_NE(out.find("SDL audio driver is \"disk\".\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  Format:   AUDIO_S16LSB\n  Freq:     22050\n  Samples:  512\n  Channels: 2\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(dma.samples, 16384);  // 2 x 512 x 10 = 10240, rounded up
  EXPECT_EQ(dma.samplebits, 16);
  EXPECT_EQ(dma.channels, 2);
  EXPECT_EQ(dma.speed, 22050);
  EXPECT_EQ(dma.submission_chunk, 1);
  EXPECT_TRUE(SNDDMA_Init());  // already running: nothing changes
  EXPECT_EQ(dma.samples, 16384);
}

TEST_F(AudioDevice, RingLengthRules) {
  struct {
    const char *mix, *bits;
    int samples, samplebits;
  } cases[] = {
      {"3000", "16", 4096, 16},
      {"100", "16", 1024, 16},  // raised to one device buffer (2 x 512)
      {"999999999", "16", 1 << 24, 16},
      {"0", "8", 16384, 8},
  };
  for (auto &c : cases) {
    Cvar_Set("s_sdlMixSamps", c.mix);
    Cvar_Set("s_sdlBits", c.bits);
    std::string out = Init();
    ASSERT_EQ(out.find("FAILED"), std::string::npos) << out;
    EXPECT_EQ(dma.samples, c.samples) << c.mix;
    EXPECT_EQ(dma.samplebits, c.samplebits) << c.mix;
    testing::internal::CaptureStdout();
    SNDDMA_Shutdown();
    testing::internal::GetCapturedStdout();
  }
  Cvar_Set("s_sdlMixSamps", "0");
  Cvar_Set("s_sdlBits", "16");
}

TEST_F(AudioDevice, PaintedSamplesAreWhatTheDevicePlays) {
  Cvar_Set("s_sdlMixSamps", "4096");
  ASSERT_EQ(Init().find("FAILED"), std::string::npos);
  const int bytes = dma.samples * 2;
  SNDDMA_BeginPainting();
  for (int i = 0; i < bytes; i++) dma.buffer[i] = (unsigned char)(i * 7 + 1);  // never 0
  SNDDMA_Submit();

  // Let the device play the ring around at least twice.
  for (int i = 0; i < 400 && (int)PlayedSize() < 3 * bytes; i++) usleep(10000);
  testing::internal::CaptureStdout();
  SNDDMA_Shutdown();
  testing::internal::GetCapturedStdout();
  // silence played before the paint comes first: leave room for plenty of it
  std::vector<unsigned char> played = Played((size_t)64 * bytes);
  ASSERT_GE((int)played.size(), 3 * bytes);

  // Device buffers that were played before the paint are silence; every
  // other byte equals the ring at the same position, read round and round.
  const int chunk = 2 * 512 * 2;
  int matched = 0;
  for (int off = 0; off + chunk <= (int)played.size(); off += chunk) {
    bool silent = true, same = true;
    for (int i = 0; i < chunk; i++) {
      unsigned char b = played[off + i];
      if (b) silent = false;
      if (b != (unsigned char)(((off + i) % bytes) * 7 + 1)) same = false;
    }
    EXPECT_TRUE(silent || same) << "device buffer at " << off;
    if (same) matched++;
  }
  EXPECT_GE(matched, bytes / chunk);
  Cvar_Set("s_sdlMixSamps", "0");
}

TEST_F(AudioDevice, NoDeviceGivesTheFailureMessage) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  std::string out = Init();
  EXPECT_EQ(out.rfind("FAILED:", 0), 0u) << out;
  // SDL reports an unknown driver either at start-up or when the device opens.
  EXPECT_TRUE(out.find("FAILED (") != std::string::npos || out.find("SDL_OpenAudio() failed: ") != std::string::npos)
      << out;
  EXPECT_EQ(dma.buffer, nullptr);
}

}  // namespace
