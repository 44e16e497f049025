// renderer_sky.cpp: what a view filled by the sky costs when the sky is
// drawn (the visible part of its box and a cloud layer over it,
// r_fastsky 0) against a plain clear (r_fastsky 1), on Mesa's software GL,
// through the shipped renderer library and the host's fake engine
// services. The map is a generated room whose six sides are all sky, seen
// from its centre along each axis in turn. Prints ratios, not times to
// compare across machines. Starts its own Xvfb when no display is set and
// ends it by its PID; owns a temporary home folder it removes.
//   bench_renderer_sky [frames]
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

#define DEFAULT_FRAMES 60
#define BENCH_ROUNDS 5
#define ROOM_HALF 512.0f  // the room spans -512..512 on every axis
#define FACE_SIDE 8       // the box faces' images, square

// An uncompressed 24-bit TGA of one colour.
static bool WriteFlatTga(const std::string &path, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = FACE_SIDE, t[14] = FACE_SIDE, t[16] = 24;
  for (int i = 0; i < FACE_SIDE * FACE_SIDE; i++) t.insert(t.end(), {b, g, r});
  return Bench_WriteFile(path, t.data(), t.size());
}

// The room: six inward faces of one sky material.
static bspgen::Map SkyRoom(void) {
  using namespace bspgen;
  Map m;
  m.materials[0].name = "bench/sky";
  m.materials[0].surfaceFlags = 0x4;
  const float a = ROOM_HALF;
  const Vec3 corners[6][4] = {{{a, -a, -a}, {a, a, -a}, {a, a, a}, {a, -a, a}},
                              {{-a, -a, -a}, {-a, a, -a}, {-a, a, a}, {-a, -a, a}},
                              {{-a, a, -a}, {a, a, -a}, {a, a, a}, {-a, a, a}},
                              {{-a, -a, -a}, {a, -a, -a}, {a, -a, a}, {-a, -a, a}},
                              {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}},
                              {{-a, -a, -a}, {a, -a, -a}, {a, a, -a}, {-a, a, -a}}};
  for (const auto &c : corners) {
    Surface s;
    s.type = MST_PLANAR;
    s.verts.assign(c, c + 4);
    s.indexes = {0, 1, 2, 0, 2, 3};
    m.surfaces.push_back(s);
  }
  return m;
}

static bool PrepareHome(const std::string &home) {
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/env").c_str(), 0750);
  mkdir((home + "/scripts").c_str(), 0750);
  static const char script[] =
      "bench/sky\n{\n\tcull none\n\tsurfaceparm sky\n\tskyParms env/sky 512 -\n"
      "\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ONE GL_ONE\n\t\trgbGen const ( 0.1 0.1 0.1 )\n\t}\n}\n";
  if (!Bench_WriteFile(home + "/scripts/sky.shader", script, sizeof(script) - 1)) return false;
  static const char *const suffixes[6] = {"px", "nx", "py", "ny", "pz", "nz"};
  for (int f = 0; f < 6; f++)
    if (!WriteFlatTga(home + "/env/sky_" + suffixes[f] + ".tga", (uint8_t)(40 + 30 * f), 90, (uint8_t)(200 - 30 * f)))
      return false;
  const std::vector<uint8_t> bytes = bspgen::Write(SkyRoom());
  return Bench_WriteFile(home + "/maps/sky.bsp", bytes.data(), bytes.size());
}

// Seconds per frame, the view turning through the six axes; without a
// scene, the frame's fixed cost (clear, swap) alone.
static double TimeFrames(benchRenderer_t *ren, int frames, bool scene = true) {
  static const float yawPitch[6][2] = {{0, 0}, {180, 0}, {90, 0}, {270, 0}, {0, -90}, {0, 90}};
  refexport_t *re = ren->re;
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) {
    refdef_t fd;
    memset(&fd, 0, sizeof(fd));
    fd.width = ren->config.vidWidth;
    fd.height = ren->config.vidHeight;
    fd.fov_x = fd.fov_y = 90;
    const float yaw = yawPitch[f % 6][0] * (float)M_PI / 180, pitch = yawPitch[f % 6][1] * (float)M_PI / 180;
    fd.viewaxis[0][0] = cosf(yaw) * cosf(pitch), fd.viewaxis[0][1] = sinf(yaw) * cosf(pitch);
    fd.viewaxis[0][2] = -sinf(pitch);
    fd.viewaxis[1][0] = -sinf(yaw), fd.viewaxis[1][1] = cosf(yaw);
    fd.viewaxis[2][0] = cosf(yaw) * sinf(pitch), fd.viewaxis[2][1] = sinf(yaw) * sinf(pitch);
    fd.viewaxis[2][2] = cosf(pitch);
    re->BeginFrame(STEREO_CENTER);
    if (scene) re->RenderScene(&fd);
    re->EndFrame(nullptr, nullptr);
    re->Finish();  // the software GL's work counted in the frame it belongs to
    Fake_PumpEvents();
  }
  return (Bench_Now() - start) / frames;
}

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_sky")) return 1;
  const std::string home = Bench_MakeHome("benchsky");
  int status = 1;
  benchRenderer_t ren = {};
  if (!home.empty() && PrepareHome(home) && Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                                                                  {{"r_mode", "-1"}, {"r_customwidth", "1024"}, {"r_customheight", "768"}})) {
    const bool loaded = Bench_Quiet([&] {
      ren.re->LoadWorld("maps/sky.bsp");
      ren.re->EndRegistration();
      return true;
    });
    if (loaded) {
      // rounds of each setting in turn, the best of each: a shared machine's
      // other work lands in some rounds, not in the figures
      double sky = 1e9, fast = 1e9, empty = 1e9;
      TimeFrames(&ren, 12);  // warm-up: programs bound, caches filled
      for (int round = 0; round < BENCH_ROUNDS; round++) {
        Fake_CvarUserSet("r_fastsky", "0");
        sky = std::min(sky, TimeFrames(&ren, frames));
        Fake_CvarUserSet("r_fastsky", "1");
        fast = std::min(fast, TimeFrames(&ren, frames));
        empty = std::min(empty, TimeFrames(&ren, frames, false));
      }
      printf("renderer_sky: %d frames of a %dx%d view filled by the sky on %s\n", frames, ren.config.vidWidth,
             ren.config.vidHeight, ren.config.renderer_string);
      printf("renderer_sky: frame with the sky drawn (r_fastsky 0) / cleared (r_fastsky 1) = %.2f\n", sky / fast);
      printf("renderer_sky: frame without a scene / cleared = %.2f (ms: sky %.3f, fast sky %.3f, no scene %.3f)\n", empty / fast,
             sky * 1e3, fast * 1e3, empty * 1e3);
      status = 0;
    }
  } else {
    printf("renderer_sky: the renderer did not start\n");
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
