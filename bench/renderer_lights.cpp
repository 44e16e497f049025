// renderer_lights.cpp: what shadow maps cost a forward-lit view: a
// generated room with a floor and an occluder wall, lit by eight omni world
// lights and no precomputed lighting, drawn at 320 x 240 with cg_shadows 2
// (six cube faces of shadow casters per light, then the light passes that
// read them) against cg_shadows 1 (the light passes alone), on Mesa's
// software GL, through the shipped renderer library and the host's fake
// engine services. Prints ratios, not times to compare across machines.
// Starts its own Xvfb when no display is set and ends it by its PID; owns
// a temporary home folder it removes.
//   bench_renderer_lights [frames]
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
#define BENCH_ROUNDS 3
#define BENCH_LIGHTS 8
#define LIGHT_RADIUS 400
#define SHADOW_MAP_SIZE "128"  // every shadow-map level, cube faces included
#define WHITE_SIDE 8

// The walled room; the lights on a ring around the wall.
static bspgen::Map LitRoom(void) {
  bspgen::Map m = Bench_WalledRoom();
  for (int i = 0; i < BENCH_LIGHTS; i++) {
    const float angle = (float)(2 * M_PI * i / BENCH_LIGHTS);
    char light[256];
    snprintf(light, sizeof(light),
             "{\n\"classname\" \"light\"\n\"origin\" \"%.1f %.1f 192\"\n\"light\" \"%d\"\n\"_color\" \"%.2f %.2f "
             "%.2f\"\n}\n",
             300 * cosf(angle), 300 * sinf(angle), LIGHT_RADIUS, 0.3f + 0.08f * i, 0.9f - 0.08f * i, 0.5f);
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
  if (!Bench_WriteFile(home + "/scripts/benchlights.shader", script, sizeof(script) - 1)) return false;
  if (!Bench_WriteWhiteTga(home + "/images/white.tga", WHITE_SIDE)) return false;
  const std::vector<uint8_t> bytes = bspgen::Write(LitRoom());
  return Bench_WriteFile(home + "/maps/lights.bsp", bytes.data(), bytes.size());
}

// Seconds per frame of the view from a corner of the room, high up,
// looking at the wall and the floor around it.
static double TimeFramesLoud(benchRenderer_t *ren, int frames) {
  static const float eye[3] = {-400, -400, 400};
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) Bench_SceneFrame(ren, eye, (float)(M_PI / 4), (float)(M_PI / 6));
  return (Bench_Now() - start) / frames;
}

// The same with the library's printing (its "RE_Finish" lines) kept out.
static double TimeFrames(benchRenderer_t *ren, int frames) {
  return Bench_Quiet([&] { return TimeFramesLoud(ren, frames); });
}

int main(int argc, char **argv) {
  const int frames = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_lights")) return 1;
  const std::string home = Bench_MakeHome("benchlights");
  int status = 1;
  benchRenderer_t ren = {};
  // started with shadow maps so that their targets are made; cg_shadows 1
  // then draws the same lights without them
  if (!home.empty() && PrepareHome(home) &&
      Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                          {{"r_mode", "0"}, {"cg_shadows", "2"}, {"r_precomputedLighting", "0"},
                           {"r_shadowMapSizeUltra", SHADOW_MAP_SIZE}, {"r_shadowMapSizeVeryHigh", SHADOW_MAP_SIZE},
                           {"r_shadowMapSizeHigh", SHADOW_MAP_SIZE}, {"r_shadowMapSizeMedium", SHADOW_MAP_SIZE},
                           {"r_shadowMapSizeLow", SHADOW_MAP_SIZE}})) {
    const bool loaded = Bench_Quiet([&] {
      ren.re->LoadWorld("maps/lights.bsp");
      ren.re->EndRegistration();
      return true;
    });
    if (loaded) {
      // rounds of each setting in turn, the best of each: a shared machine's
      // other work lands in some rounds, not in the figures
      double mapped = 1e9, plain = 1e9;
      Fake_CvarUserSet("cg_shadows", "2");
      TimeFrames(&ren, 4);  // warm-up: programs bound, caches filled
      for (int round = 0; round < BENCH_ROUNDS; round++) {
        Fake_CvarUserSet("cg_shadows", "2");
        mapped = std::min(mapped, TimeFrames(&ren, frames));
        Fake_CvarUserSet("cg_shadows", "1");
        plain = std::min(plain, TimeFrames(&ren, frames));
      }
      printf("renderer_lights: %d frames of a %dx%d view of a room lit by %d omni lights on %s\n", frames,
             ren.config.vidWidth, ren.config.vidHeight, BENCH_LIGHTS, ren.config.renderer_string);
      printf("renderer_lights: frame with %s-texel shadow maps (cg_shadows 2) / without (cg_shadows 1) = %.2f "
             "(ms: %.3f, %.3f)\n",
             SHADOW_MAP_SIZE, mapped / plain, mapped * 1e3, plain * 1e3);
      status = 0;
    }
  } else {
    printf("renderer_lights: the renderer did not start\n");
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
