// fakemic.cpp: a fake microphone for end-to-end tests of voice chat.
// Preloaded into the engine, it takes the place of OpenAL's capture calls:
// the capture device "fake microphone" delivers the 16-bit mono samples of
// the file named by BR_FAKEMIC_FILE at 8000 samples a second of real time
// from the moment capture starts, then silence. Every other ALC call (and
// any call about another device) goes to the real OpenAL library.
//
// Owns one fake device. Never writes a file, never blocks, never touches a
// real capture device.
#include <AL/al.h>
#include <AL/alc.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define FAKEMIC_RATE 8000
#define FAKEMIC_MAX_SAMPLES (FAKEMIC_RATE * 120)  // two minutes of voice at most
#define FAKEMIC_NAME "fake microphone"

static int fakemic_device;  // its address is the device handle
static int16_t *fakemic_samples;
static long fakemic_count;     // samples in the file
static long fakemic_taken;     // samples handed out since capture started
static long fakemic_startMsec = -1;

static long FakeMic_Now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

static bool FakeMic_Is(ALCdevice *device) { return device == (ALCdevice *)&fakemic_device; }

static void FakeMic_Load(void) {
  if (fakemic_samples) return;
  fakemic_samples = (int16_t *)calloc(FAKEMIC_MAX_SAMPLES, sizeof(int16_t));
  const char *path = getenv("BR_FAKEMIC_FILE");
  if (!fakemic_samples || !path) return;
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  ssize_t got = read(fd, fakemic_samples, FAKEMIC_MAX_SAMPLES * sizeof(int16_t));
  close(fd);
  fakemic_count = got > 0 ? got / (ssize_t)sizeof(int16_t) : 0;
}

template <typename F>
static F FakeMic_Real(const char *name) {
  return (F)dlsym(RTLD_NEXT, name);
}

extern "C" {

__attribute__((visibility("default"))) ALCboolean alcIsExtensionPresent(ALCdevice *device, const ALCchar *name) {
  if (name && !strcmp(name, "ALC_EXT_capture")) return ALC_TRUE;
  if (FakeMic_Is(device)) return ALC_FALSE;
  static auto real = FakeMic_Real<ALCboolean (*)(ALCdevice *, const ALCchar *)>("alcIsExtensionPresent");
  return real ? real(device, name) : ALC_FALSE;
}

__attribute__((visibility("default"))) const ALCchar *alcGetString(ALCdevice *device, ALCenum param) {
  if (param == ALC_CAPTURE_DEVICE_SPECIFIER && !device) return FAKEMIC_NAME "\0";
  if (param == ALC_CAPTURE_DEFAULT_DEVICE_SPECIFIER || FakeMic_Is(device)) return FAKEMIC_NAME;
  static auto real = FakeMic_Real<const ALCchar *(*)(ALCdevice *, ALCenum)>("alcGetString");
  return real ? real(device, param) : "";
}

__attribute__((visibility("default"))) ALCdevice *alcCaptureOpenDevice(const ALCchar *name, ALCuint rate,
                                                                       ALCenum format, ALCsizei size) {
  if (rate != FAKEMIC_RATE || format != AL_FORMAT_MONO16) return nullptr;
  FakeMic_Load();
  return (ALCdevice *)&fakemic_device;
}

__attribute__((visibility("default"))) ALCboolean alcCaptureCloseDevice(ALCdevice *device) {
  return FakeMic_Is(device) ? ALC_TRUE : ALC_FALSE;
}

__attribute__((visibility("default"))) void alcCaptureStart(ALCdevice *device) {
  if (FakeMic_Is(device) && fakemic_startMsec < 0) {
    fakemic_startMsec = FakeMic_Now();
    fakemic_taken = 0;
  }
}

__attribute__((visibility("default"))) void alcCaptureStop(ALCdevice *device) {
  if (FakeMic_Is(device)) fakemic_startMsec = -1;
}

static long FakeMic_Available(void) {
  if (fakemic_startMsec < 0) return 0;
  long due = (FakeMic_Now() - fakemic_startMsec) * FAKEMIC_RATE / 1000;
  return due > fakemic_taken ? due - fakemic_taken : 0;
}

__attribute__((visibility("default"))) void alcCaptureSamples(ALCdevice *device, ALCvoid *buffer, ALCsizei samples) {
  if (!FakeMic_Is(device) || samples <= 0) return;
  int16_t *out = (int16_t *)buffer;
  for (ALCsizei i = 0; i < samples; i++, fakemic_taken++)
    out[i] = fakemic_taken < fakemic_count ? fakemic_samples[fakemic_taken] : 0;
}

__attribute__((visibility("default"))) void alcGetIntegerv(ALCdevice *device, ALCenum param, ALCsizei size,
                                                           ALCint *values) {
  if (FakeMic_Is(device)) {
    if (param == ALC_CAPTURE_SAMPLES && size >= 1 && values) values[0] = (ALCint)FakeMic_Available();
    return;
  }
  static auto real = FakeMic_Real<void (*)(ALCdevice *, ALCenum, ALCsizei, ALCint *)>("alcGetIntegerv");
  if (real) real(device, param, size, values);
}

}  // extern "C"
