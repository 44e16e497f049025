// renderer_2d.cpp: the cost of a frame of 2,000 queued 2D pictures against
// an empty frame, on Mesa's software GL, through the shipped renderer
// library and the host's fake engine services. Prints ratios, not times to
// compare across machines. Starts its own Xvfb when no display is set and
// ends it by its PID.
//   bench_renderer_2d [frames]
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <dlfcn.h>
#include <fcntl.h>

#include <string>

#include "bench_display.h"
#include "fake_engine.h"

#define PICTURES_PER_FRAME 2000
#define DEFAULT_FRAMES 200

static double TimeFrames(refexport_t *re, int frames, int pictures) {
  const float white[4] = {1, 1, 1, 1};
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) {
    re->BeginFrame(STEREO_CENTER);
    re->SetColor(white);
    for (int i = 0; i < pictures; i++) re->DrawStretchPic((float)(i % 600), (float)(i % 440), 32, 32, 0, 0, 1, 1, 0);
    re->EndFrame(nullptr, nullptr);
    Fake_PumpEvents();
  }
  return (Bench_Now() - start) / frames;
}

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_2d")) return 1;

  const std::string path = std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3i386.so";
  GetRefAPI_t getRefAPI;
  void *lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
  int status = 1;
  std::string home;
  if (lib) {
    refimport_t imports;
    // a copy of the shipped start-up images and programs: the program cache lands there
    home = Bench_MakeHome("bench2d");
    Fake_InitImports(&imports, home.c_str());
    Fake_CvarUserSet("r_mode", "3");
    refexport_t *re = getRefAPI(REF_API_VERSION, &imports);
    glconfig_t config;
    glconfig2_t config2;
    // the start-up report is not part of the measurement
    fflush(stdout);
    const int saved = dup(1), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    close(devnull);
    const bool ok = re && re->BeginRegistration(&config, &config2);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    if (ok) {
      TimeFrames(re, 10, PICTURES_PER_FRAME);  // warm-up
      const double empty = TimeFrames(re, frames, 0);
      const double full = TimeFrames(re, frames, PICTURES_PER_FRAME);
      printf("renderer_2d: %d frames of %d pictures on %s\n", frames, PICTURES_PER_FRAME, config.renderer_string);
      printf("renderer_2d: frame with pictures / empty frame = %.2f\n", full / empty);
      printf("renderer_2d: cost of one picture / empty frame = %.5f\n", (full - empty) / PICTURES_PER_FRAME / empty);
      re->Shutdown(brtrue);
      status = 0;
    } else {
      printf("renderer_2d: the renderer did not start\n");
    }
    Fake_HunkClear();
    dlclose(lib);
  }
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
