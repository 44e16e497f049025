// renderer_sun_shadows.cpp: what the sun's shadow maps cost: the frame of a
// sunlit map with shadow maps of the first kind (cg_shadows 2) at 0, 2 and 4
// extra splits (one, three and five maps a frame) against the same map lit
// without shadow maps (cg_shadows 1), in a 1024 x 768 window on Mesa's
// software GL, through the shipped renderer library and the host's fake
// engine services. The map is the end-to-end test's: a long floor with a
// low roof near the eye and a high one far away under the world's sun, seen
// from two eyes in turn. Each setting gets a renderer start of its own, as a
// change of either setting takes a restart to reach the GLSL programs.
// Prints ratios, not times to compare across machines. Starts its own Xvfb
// when no display is set and ends it by its PID; owns a temporary home
// folder it removes.
//   bench_renderer_sun_shadows [frames]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench_renderer.h"
#include "../tools/bspwriter.h"

#define DEFAULT_FRAMES 20
#define BENCH_ROUNDS 4
#define WARMUP_FRAMES 6
#define IMAGE_SIDE 8

// An uncompressed 24-bit TGA of one grey.
static bool WriteGreyTga(const std::string &path, uint8_t v) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = IMAGE_SIDE, t[14] = IMAGE_SIDE, t[16] = 24;
  for (int i = 0; i < IMAGE_SIDE * IMAGE_SIDE; i++) t.insert(t.end(), {v, v, v});
  return Bench_WriteFile(path, t.data(), t.size());
}

// A quad at height z facing +z, black in the opaque pass.
static bspgen::Surface Roof(float x0, float y0, float x1, float y1, float z) {
  using namespace bspgen;
  Surface s;
  s.type = MST_PLANAR;
  s.verts = {Vec3{x0, y0, z}, Vec3{x0, y1, z}, Vec3{x1, y1, z}, Vec3{x1, y0, z}};
  s.indexes = {0, 1, 2, 0, 2, 3};
  s.lightmapVecs[2] = Vec3{0, 0, 1};
  s.colors.assign(4, Rgba{0, 0, 0, 255});
  return s;
}

// The floor, a roof near the first eye and one far from both, and the sun.
static bspgen::Map SunMap(void) {
  using namespace bspgen;
  Map m;
  m.materials[0].name = "bench/sunfloor";
  m.surfaces.push_back(Roof(-512, -1024, 4096, 1024, 0));
  m.surfaces.push_back(Roof(80, -60, 180, 60, 80));
  m.surfaces.push_back(Roof(2800, -400, 3600, 400, 300));
  m.entities =
      "{\n\"classname\" \"worldspawn\"\n}\n"
      "{\n\"classname\" \"light\"\n\"origin\" \"1792 0 224\"\n\"light_radius\" \"2400 1100 320\"\n"
      "\"parallel\" \"1\"\n\"_color\" \"1 1 1\"\n\"noradiosity\" \"1\"\n}\n";
  return m;
}

static bool PrepareHome(const std::string &home) {
  const std::string lights = "cp -r '" + std::string(BR_BENCH_BINARY_DIR) + "/base/main/lights' '" + home + "/'";
  if (system(lights.c_str()) != 0) return false;
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/images").c_str(), 0750);
  mkdir((home + "/scripts").c_str(), 0750);
  static const char script[] = "bench/sunfloor\n{\n\tcull none\n\tdiffuseMap images/benchgrey.tga\n}\n";
  if (!Bench_WriteFile(home + "/scripts/sun.shader", script, sizeof(script) - 1)) return false;
  if (!WriteGreyTga(home + "/images/benchgrey.tga", 102)) return false;
  const std::vector<uint8_t> bytes = bspgen::Write(SunMap());
  return Bench_WriteFile(home + "/maps/sun.bsp", bytes.data(), bytes.size());
}

// Seconds per frame, the two eyes in turn: one low over the near roof, one
// high over the far one.
static double TimeFrames(benchRenderer_t *ren, int frames) {
  static const float eyes[2][5] = {{0, 0, 128, 0, 30}, {0, 0, 1200, 0, 20}};
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) {
    const float *e = eyes[f % 2];
    Bench_SceneFrame(ren, e, e[3] * (float)M_PI / 180, e[4] * (float)M_PI / 180);
  }
  return (Bench_Now() - start) / frames;
}

typedef struct {
  const char *shadows, *splits;
  const char *label;
} sunSetting_t;

// The best seconds per frame of one setting, from a start of its own; a
// negative value when the renderer or the map did not load.
static double TimeSetting(const std::string &home, const sunSetting_t &s, int frames, std::string *rendererName,
                          int *width, int *height) {
  benchRenderer_t ren = {};
  double best = -1;
  // the end-to-end test's settings: small maps, fixed split distances
  const bool started = Bench_Quiet([&] {
    return Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                               {{"r_mode", "-1"}, {"r_customwidth", "1024"}, {"r_customheight", "768"},
                                {"cg_shadows", s.shadows}, {"r_parallelShadowSplits", s.splits},
                                {"r_shadowMapSizeSunUltra", "256"}, {"r_shadowMapSizeSunVeryHigh", "512"},
                                {"r_shadowMapSizeSunHigh", "512"}, {"r_shadowMapSizeSunMedium", "512"},
                                {"r_shadowMapSizeSunLow", "512"}, {"r_zfar", "4800"},
                                {"r_parallelShadowSplitWeight", "0.5"}});
  });
  if (started) {
    Bench_Quiet([&] {
      ren.re->LoadWorld("maps/sun.bsp");
      ren.re->EndRegistration();
      return true;
    });
    *rendererName = ren.config.renderer_string;
    *width = ren.config.vidWidth, *height = ren.config.vidHeight;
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
  if (!Bench_OpenDisplay(&display, "renderer_sun_shadows")) return 1;
  const std::string home = Bench_MakeHome("benchsun");
  static const sunSetting_t settings[] = {{"1", "2", "cg_shadows 1"},
                                          {"2", "0", "cg_shadows 2, r_parallelShadowSplits 0"},
                                          {"2", "2", "cg_shadows 2, r_parallelShadowSplits 2"},
                                          {"2", "4", "cg_shadows 2, r_parallelShadowSplits 4"}};
  double times[4];
  std::string rendererName;
  int width = 0, height = 0, status = 1;
  if (!home.empty() && PrepareHome(home)) {
    status = 0;
    for (int i = 0; i < 4 && status == 0; i++)
      if ((times[i] = TimeSetting(home, settings[i], frames, &rendererName, &width, &height)) < 0) status = 1;
  }
  if (status == 0) {
    printf("renderer_sun_shadows: %d frames a round of a %dx%d sunlit map on %s\n", frames, width, height,
           rendererName.c_str());
    for (int i = 1; i < 4; i++)
      printf("renderer_sun_shadows: frame with %s / %s = %.2f\n", settings[i].label, settings[0].label,
             times[i] / times[0]);
    printf("renderer_sun_shadows: ms a frame: %s %.3f, splits 0 %.3f, splits 2 %.3f, splits 4 %.3f\n",
           settings[0].label, times[0] * 1e3, times[1] * 1e3, times[2] * 1e3, times[3] * 1e3);
  } else {
    printf("renderer_sun_shadows: the renderer did not start\n");
  }
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
