// openal_fixture.h: the OpenAL back end's test fixture: the sound fixture's
// file system and clock, with OpenAL's loopback device in place of the
// output device, so that every test renders exact, repeatable output
// without real time; a fake capture device behind the ALC seam; and helpers
// that render, read back levels and read the state of sources.
#pragma once

#include "snd_fixture.h"

#include "client/client.h"
#include "client/snd_openal.h"

#include <AL/alext.h>

#include <map>

namespace altest {

constexpr int RATE = 22050;            // of the loopback device and of the fixtures
constexpr int FRAMES_PER_STEP = 441;   // 20 ms at RATE
constexpr int MS_PER_STEP = 20;

inline const sndALOutput_t realOutput = snd_alOutput;
inline const sndALCapture_t realCapture = snd_alCapture;

inline ALCdevice *LoopbackOpen(const char *name) {
  auto open = (LPALCLOOPBACKOPENDEVICESOFT)alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT");
  return open ? open(nullptr) : nullptr;
}

inline ALCcontext *LoopbackContext(ALCdevice *device) {
  const ALCint attrs[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
                          ALC_FREQUENCY, RATE, ALC_HRTF_SOFT, ALC_FALSE, ALC_OUTPUT_LIMITER_SOFT, ALC_FALSE, 0};
  return alcCreateContext(device, attrs);
}

inline int Clock(void) { return sndtest::dev.ms; }

// A fake memory budget for OpenAL buffers: fills that would pass it fail
// with OpenAL's out-of-memory error, as a real implementation's would.
struct Budget {
  int limit = 0;  // bytes; 0: no limit
  std::map<ALuint, int> sizes;
};
inline Budget budget;

inline ALenum BudgetedBufferData(ALuint buffer, ALenum format, const void *data, int size, int rate) {
  if (budget.limit) {
    int used = 0;
    for (auto &b : budget.sizes)
      if (b.first != buffer && alIsBuffer(b.first)) used += b.second;
    if (used + size > budget.limit) return AL_OUT_OF_MEMORY;
  }
  ALenum error = realOutput.BufferData(buffer, format, data, size, rate);
  if (error == AL_NO_ERROR) budget.sizes[buffer] = size;
  return error;
}

// The fake capture device: what was asked of it and what it holds.
struct Capture {
  bool extension = true;
  const char *list = "first mic\0second mic\0";  // zero-separated, ended by an empty name
  const char *defaultName = "first mic";
  std::vector<std::string> opened;  // names asked for ("" the default)
  std::vector<std::string> refuse;  // names that fail to open
  ALCuint rate = 0;
  ALCenum format = 0;
  ALCsizei size = 0;
  int starts = 0, stops = 0, closes = 0;
  std::vector<int16_t> waiting;
};
inline Capture cap;
inline int fakeDevice;

inline ALCboolean CapExtension(ALCdevice *, const ALCchar *name) {
  return !strcmp(name, "ALC_EXT_capture") && cap.extension ? ALC_TRUE : ALC_FALSE;
}
inline const ALCchar *CapString(ALCdevice *device, ALCenum param) {
  if (param == ALC_CAPTURE_DEVICE_SPECIFIER) return device ? "first mic" : cap.list;
  if (param == ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER) return cap.defaultName;
  return "";
}
inline ALCdevice *CapOpen(const ALCchar *name, ALCuint rate, ALCenum format, ALCsizei size) {
  std::string n = name ? name : "";
  cap.opened.push_back(n);
  for (auto &r : cap.refuse)
    if (r == n) return nullptr;
  cap.rate = rate;
  cap.format = format;
  cap.size = size;
  return (ALCdevice *)&fakeDevice;
}
inline ALCboolean CapClose(ALCdevice *) {
  cap.closes++;
  return ALC_TRUE;
}
inline void CapStart(ALCdevice *) { cap.starts++; }
inline void CapStop(ALCdevice *) { cap.stops++; }
inline void CapSamples(ALCdevice *, ALCvoid *buffer, ALCsizei samples) {
  memcpy(buffer, cap.waiting.data(), (size_t)samples * 2);
  cap.waiting.erase(cap.waiting.begin(), cap.waiting.begin() + samples);
}
inline void CapIntegerv(ALCdevice *, ALCenum param, ALCsizei, ALCint *values) {
  if (param == ALC_CAPTURE_SAMPLES) *values = (ALCint)cap.waiting.size();
}

}  // namespace altest

class OpenAlTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    altest::budget = altest::Budget();
    altest::cap = altest::Capture();
    snd_alOutput = {altest::LoopbackOpen, altest::LoopbackContext, altest::BudgetedBufferData, altest::Clock};
    snd_alCapture = {altest::CapExtension, altest::CapString, altest::CapOpen, altest::CapClose,
                     altest::CapStart,     altest::CapStop,   altest::CapSamples, altest::CapIntegerv};
  }

  void TearDown() override {
    SoundTest::TearDown();
    snd_alOutput = altest::realOutput;
    snd_alCapture = altest::realCapture;
  }

  // Starts sound with OpenAL on the loopback device and a first
  // registration; `sets` are applied before the start. Answers what was printed.
  std::string BootAl(std::vector<std::pair<const char *, std::string>> sets = {}) {
    if (!FS_Initialized()) Start();
    Cvar_Get("s_usemodule", "1", CVF_ARCHIVED);
    Cvar_Set("s_usemodule", "1");
    for (auto &s : sets) Cvar_Set2(s.first, s.second.c_str(), brtrue);
    testing::internal::CaptureStdout();
    S_Init();
    S_BeginRegistration();
    return testing::internal::GetCapturedStdout();
  }

  // Renders `steps` steps of 20 ms, moving the clock and running an update
  // before each (as a frame would); answers the interleaved stereo output.
  std::vector<float> Run(int steps) {
    std::vector<float> out;
    auto render = (LPALCRENDERSAMPLESSOFT)alcGetProcAddress(nullptr, "alcRenderSamplesSOFT");
    for (int i = 0; i < steps; i++) {
      S_Update();
      std::vector<float> block((size_t)altest::FRAMES_PER_STEP * 2);
      render(alDevice, block.data(), altest::FRAMES_PER_STEP);
      out.insert(out.end(), block.begin(), block.end());
      sndtest::dev.ms += altest::MS_PER_STEP;
    }
    return out;
  }

  static float Gain(int src) {
    float g = -1;
    alGetSourcef(srcList[src].alSource, AL_GAIN, &g);
    return g;
  }
  static int SampleOffset(int src) {
    ALint o = -1;
    alGetSourcei(srcList[src].alSource, AL_SAMPLE_OFFSET, &o);
    return o;
  }
  static ALint State(int src) {
    ALint s = 0;
    alGetSourcei(srcList[src].alSource, AL_SOURCE_STATE, &s);
    return s;
  }
  // The first pool source playing `sfx`, or -1.
  static int SourceOf(sfxHandle_t sfx) {
    for (int i = 0; i < srcCount; i++)
      if (srcList[i].isActive && srcList[i].sfx == sfx) return i;
    return -1;
  }
  void PutHit() { Put("sound/feedback/hit.wav", Dc16(1, altest::RATE, 100, 1000)); }
};
