// renderer_2d.cpp: the cost of a frame of 2,000 queued 2D pictures against
// an empty frame, on Mesa's software GL, through the shipped renderer
// library and the host's fake engine services. Prints ratios, not times to
// compare across machines. Starts its own Xvfb when no display is set and
// ends it by its PID.
//   bench_renderer_2d [frames]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_renderer.h"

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

  // a copy of the shipped start-up images and programs: the program cache lands there
  const std::string home = Bench_MakeHome("bench2d");
  int status = 1;
  benchRenderer_t ren = {};
  if (!home.empty() && Bench_StartRenderer(&ren, "libzarnGL3i386.so", home)) {
    refexport_t *re = ren.re;
    TimeFrames(re, 10, PICTURES_PER_FRAME);  // warm-up
    const double empty = TimeFrames(re, frames, 0);
    const double full = TimeFrames(re, frames, PICTURES_PER_FRAME);
    printf("renderer_2d: %d frames of %d pictures on %s\n", frames, PICTURES_PER_FRAME, ren.config.renderer_string);
    printf("renderer_2d: frame with pictures / empty frame = %.2f\n", full / empty);
    printf("renderer_2d: cost of one picture / empty frame = %.5f\n", (full - empty) / PICTURES_PER_FRAME / empty);
    status = 0;
  } else {
    printf("renderer_2d: the renderer did not start\n");
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
