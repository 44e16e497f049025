// renderer_deferred.cpp: what the deferred path costs against the forward
// one: a generated room with a floor and an occluder wall, lit by sixteen
// omni world lights and no precomputed lighting, drawn at 320 x 240 with
// the driver class forced to "integrated" and r_deferredShading 1 (the
// G-buffer fill, then one light volume per light) against 0 (one forward
// light pass per lit surface and light), without and with shadow maps, on
// Mesa's software GL, through the shipped renderer library and the host's
// fake engine services. Each setting gets a renderer start of its own (the
// path is chosen at the start). Prints ratios, not times to compare across
// machines. Starts its own Xvfb when no display is set and ends it by its
// PID; owns a temporary home folder it removes.
//   bench_renderer_deferred [frames]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_renderer.h"
#include "bench_lit_room.h"

#define DEFAULT_FRAMES 20
#define WARMUP_FRAMES 4
#define BENCH_ROUNDS 3
#define BENCH_LIGHTS 16
#define LIGHT_RADIUS 400
#define SHADOW_MAP_SIZE "128"  // every shadow-map level, cube faces included
#define WHITE_SIDE 8

// The walled room; the lights on two rings round the wall.
static bspgen::Map LitRoom(void) {
  bspgen::Map m = Bench_WalledRoom();
  for (int i = 0; i < BENCH_LIGHTS; i++) {
    // half the lights on an inner ring low down, half on an outer ring higher up
    const bool outer = i % 2 != 0;
    const float angle = (float)(2 * M_PI * i / BENCH_LIGHTS);
    const float ring = outer ? 380.0f : 220.0f, height = outer ? 288.0f : 160.0f;
    char light[256];
    snprintf(light, sizeof(light),
             "{\n\"classname\" \"light\"\n\"origin\" \"%.1f %.1f %.1f\"\n\"light\" \"%d\"\n\"_color\" \"%.2f %.2f "
             "%.2f\"\n}\n",
             ring * cosf(angle), ring * sinf(angle), height, LIGHT_RADIUS, 0.3f + 0.04f * i, 0.9f - 0.04f * i, 0.5f);
    m.entities += light;
  }
  return m;
}

static bool PrepareHome(const std::string &home) {
  // the default light materials and their falloff images come with the build
  const std::string base = std::string(BR_BENCH_BINARY_DIR) + "/base/main";
  const std::string copy = "cp -r '" + base + "/scripts' '" + base + "/lights' '" + home + "/'";
  if (system(copy.c_str()) != 0) return false;
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/images").c_str(), 0750);
  static const char script[] = "bench/lit\n{\n\tcull none\n\tdiffuseMap images/white.tga\n}\n";
  if (!Bench_WriteFile(home + "/scripts/benchdeferred.shader", script, sizeof(script) - 1)) return false;
  if (!Bench_WriteWhiteTga(home + "/images/white.tga", WHITE_SIDE)) return false;
  const std::vector<uint8_t> bytes = bspgen::Write(LitRoom());
  return Bench_WriteFile(home + "/maps/deferred.bsp", bytes.data(), bytes.size());
}

// Seconds per frame of the view from a corner of the room, high up,
// looking at the wall and the floor around it.
static double TimeFrames(benchRenderer_t *ren, int frames) {
  static const float eye[3] = {-400, -400, 400};
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) Bench_SceneFrame(ren, eye, (float)(M_PI / 4), (float)(M_PI / 6));
  return (Bench_Now() - start) / frames;
}

// The best seconds per frame of one path and shadow setting, from a start
// of its own; negative when the renderer did not start.
static double TimeSetting(const std::string &home, const char *deferred, const char *shadows, int frames,
                          std::string *rendererName) {
  benchRenderer_t ren = {};
  double best = -1;
  const bool started = Bench_Quiet([&] {
    return Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                               {{"r_mode", "0"}, {"r_glForceDriver", "icd"}, {"r_deferredShading", deferred},
                                {"cg_shadows", shadows}, {"r_precomputedLighting", "0"},
                                {"r_shadowMapSizeUltra", SHADOW_MAP_SIZE}, {"r_shadowMapSizeVeryHigh", SHADOW_MAP_SIZE},
                                {"r_shadowMapSizeHigh", SHADOW_MAP_SIZE}, {"r_shadowMapSizeMedium", SHADOW_MAP_SIZE},
                                {"r_shadowMapSizeLow", SHADOW_MAP_SIZE}});
  });
  if (started) {
    Bench_Quiet([&] {
      ren.re->LoadWorld("maps/deferred.bsp");
      ren.re->EndRegistration();
      return true;
    });
    *rendererName = ren.config.renderer_string;
    best = Bench_Quiet([&] {
      return Bench_BestOfRounds([&](int n) { return TimeFrames(&ren, n); }, WARMUP_FRAMES, BENCH_ROUNDS, frames);
    });
  }
  Bench_StopRenderer(&ren);
  return best;
}

int main(int argc, char **argv) {
  const int frames = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_deferred")) return 1;
  const std::string home = Bench_MakeHome("benchdeferred");
  // forward then deferred, without and with shadow maps
  static const char *const shadows[2] = {"1", "2"};
  double times[2][2];
  std::string rendererName;
  int status = 1;
  if (!home.empty() && PrepareHome(home)) {
    status = 0;
    for (int s = 0; s < 2 && status == 0; s++)
      for (int d = 0; d < 2 && status == 0; d++)
        if ((times[s][d] = TimeSetting(home, d ? "1" : "0", shadows[s], frames, &rendererName)) < 0) status = 1;
  }
  if (status == 0) {
    printf("renderer_deferred: %d frames a round of a 320x240 view of a room lit by %d omni lights on %s\n", frames,
           BENCH_LIGHTS, rendererName.c_str());
    for (int s = 0; s < 2; s++)
      printf("renderer_deferred: frame deferred / forward at cg_shadows %s = %.2f (ms: %.3f, %.3f)\n", shadows[s],
             times[s][1] / times[s][0], times[s][1] * 1e3, times[s][0] * 1e3);
  } else {
    printf("renderer_deferred: the renderer did not start\n");
  }
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
