// fuzz_ogm.cpp: the Ogg/Theora cinematic decoder under fuzzing. The input is
// the file, set up through the real file system and, when the set-up takes
// it, run on a clock that advances 40 ms a step for a bounded number of
// steps, then shut down. No input may crash, read or write outside the
// decoder's buffers, or keep a run from returning.
#include "client/cin_ogm.h"
#include "client/cl_cin.h"
#include "fuzz_video.h"

#define FUZZ_MAX_STEPS 64
#define FUZZ_STEP_MSEC 40

static std::string base;

static void FuzzRaw(int, int samples, int, int width, int channels, const byte *data, float, int) {
  // touch every sample handed over: a short buffer shows under the sanitizer
  volatile int sum = 0;
  const short *s = (const short *)data;
  if (samples < 0 || samples > 1024 || channels != 2 || width != 2) abort();
  for (int i = 0; i < samples * channels; i++) sum += s[i];
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up;
  if (!up) {
    base = FuzzStartVideoFiles("ogm", FuzzRaw);
    up = true;
  }
  FuzzWriteFile(base + "/main/video/in.ogm", data, size);
  currentHandle = -1;
  if (Cin_OGM_Init("video/in.ogm") == 0) {
    for (int step = 0; step < FUZZ_MAX_STEPS; step++) {
      if (Cin_OGM_Run(step * FUZZ_STEP_MSEC)) break;
      int w = 0, h = 0;
      const byte *picture = Cin_OGM_GetOutput(&w, &h);
      if (w < 0 || h < 0 || w > 4096 || h > 4096) abort();
      // read the picture's corners as the renderer would read them all
      if (picture && w && h) {
        volatile byte b = picture[0];
        b = picture[(size_t)w * h * 4 - 1];
        (void)b;
      }
    }
  }
  Cin_OGM_Shutdown();
  return 0;
}
