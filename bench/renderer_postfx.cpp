// renderer_postfx.cpp: what the post-processing passes cost: frames with
// bloom and the camera effects (r_bloom 1, r_cameraPostFX 1) against both
// off, on the Mesa class (no HDR) and with the driver class forced to
// "integrated" and r_hdrRendering 1 (the float target, its down-scaled
// copies, the adaptation's read-back and the tone-mapped copy), on Mesa's
// software GL through the shipped renderer library and the host's fake
// engine services. The map is a generated room of a dark material with a
// white quad on one wall, seen from its centre. Prints ratios, not times
// to compare across machines. Starts its own Xvfb when no display is set
// and ends it by its PID; owns a temporary home folder it removes.
//   bench_renderer_postfx [frames]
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

#define DEFAULT_FRAMES 40
#define BENCH_ROUNDS 4
#define ROOM_HALF 512.0f  // the room spans -512..512 on every axis
#define QUAD_HALF 100.0f  // the white quad on the +x wall

static bspgen::Surface Quad(int material, const bspgen::Vec3 (&c)[4]) {
  bspgen::Surface s;
  s.type = MST_PLANAR;
  s.material = material;
  s.verts.assign(c, c + 4);
  s.indexes = {0, 1, 2, 0, 2, 3};
  return s;
}

static bspgen::Map BrightRoom(void) {
  using namespace bspgen;
  Map m;
  m.materials[0].name = "bench/dark";
  Material white;
  white.name = "bench/white";
  m.materials.push_back(white);
  const float a = ROOM_HALF, q = QUAD_HALF, x = ROOM_HALF - 12;
  const Vec3 walls[6][4] = {{{a, -a, -a}, {a, a, -a}, {a, a, a}, {a, -a, a}},
                            {{-a, -a, -a}, {-a, a, -a}, {-a, a, a}, {-a, -a, a}},
                            {{-a, a, -a}, {a, a, -a}, {a, a, a}, {-a, a, a}},
                            {{-a, -a, -a}, {a, -a, -a}, {a, -a, a}, {-a, -a, a}},
                            {{-a, -a, a}, {a, -a, a}, {a, a, a}, {-a, a, a}},
                            {{-a, -a, -a}, {a, -a, -a}, {a, a, -a}, {-a, a, -a}}};
  for (const auto &c : walls) m.surfaces.push_back(Quad(0, c));
  const Vec3 quad[4] = {{x, q, -q}, {x, -q, -q}, {x, -q, q}, {x, q, q}};
  m.surfaces.push_back(Quad(1, quad));
  return m;
}

static bool PrepareHome(const std::string &home) {
  mkdir((home + "/maps").c_str(), 0750);
  mkdir((home + "/scripts").c_str(), 0750);
  static const char script[] =
      "bench/dark\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.1 0.1 0.1 )\n\t}\n}\n"
      "bench/white\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t}\n}\n";
  if (!Bench_WriteFile(home + "/scripts/postfx.shader", script, sizeof(script) - 1)) return false;
  const std::vector<uint8_t> bytes = bspgen::Write(BrightRoom());
  return Bench_WriteFile(home + "/maps/bright.bsp", bytes.data(), bytes.size());
}

// Seconds per frame of the view from the centre along +x.
static double TimeFrames(benchRenderer_t *ren, int frames) {
  refexport_t *re = ren->re;
  const double start = Bench_Now();
  for (int f = 0; f < frames; f++) {
    refdef_t fd;
    memset(&fd, 0, sizeof(fd));
    fd.width = ren->config.vidWidth;
    fd.height = ren->config.vidHeight;
    fd.fov_x = fd.fov_y = 90;
    fd.time = f * 16;
    fd.viewaxis[0][0] = 1, fd.viewaxis[1][1] = 1, fd.viewaxis[2][2] = 1;
    re->BeginFrame(STEREO_CENTER);
    re->RenderScene(&fd);
    re->EndFrame(nullptr, nullptr);
    re->Finish();  // the software GL's work counted in the frame it belongs to
    Fake_PumpEvents();
  }
  return (Bench_Now() - start) / frames;
}

static void PostFX(bool on) {
  Fake_CvarUserSet("r_bloom", on ? "1" : "0");
  Fake_CvarUserSet("r_cameraPostFX", on ? "1" : "0");
}

// The best of some rounds of each setting: a shared machine's other work
// lands in some rounds, not in the figures. False when the renderer did
// not start or load the map.
static bool Measure(const std::string &home, bool hdr, int frames, double *off, double *on, std::string *gl) {
  benchRenderer_t ren = {};
  bool ok = Bench_StartRenderer(&ren, "libzarnGL3i386.so", home,
                                {{"r_mode", "-1"}, {"r_customwidth", "640"}, {"r_customheight", "480"},
                                 {"r_glForceDriver", hdr ? "icd" : ""}, {"r_hdrRendering", hdr ? "1" : "0"},
                                 {"r_deferredShading", "0"}});
  if (ok)
    ok = Bench_Quiet([&] {
      ren.re->LoadWorld("maps/bright.bsp");
      ren.re->EndRegistration();
      return true;
    });
  if (ok) {
    *gl = ren.config.renderer_string;
    *off = *on = 1e9;
    // the library's line per finish kept out of the report
    Bench_Quiet([&] {
      PostFX(true);
      TimeFrames(&ren, 8);  // warm-up: programs bound, targets touched
      for (int round = 0; round < BENCH_ROUNDS; round++) {
        PostFX(false);
        *off = std::min(*off, TimeFrames(&ren, frames));
        PostFX(true);
        *on = std::min(*on, TimeFrames(&ren, frames));
      }
      PostFX(false);
      return 0;
    });
  }
  Bench_StopRenderer(&ren);
  return ok;
}

int main(int argc, char **argv) {
  const int frames = argc > 1 ? atoi(argv[1]) : DEFAULT_FRAMES;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_postfx")) return 1;
  const std::string home = Bench_MakeHome("benchpostfx");
  int status = 1;
  double off = 0, on = 0, hdrOff = 0, hdrOn = 0;
  std::string gl;
  if (!home.empty() && PrepareHome(home) && Measure(home, false, frames, &off, &on, &gl) &&
      Measure(home, true, frames, &hdrOff, &hdrOn, &gl)) {
    printf("renderer_postfx: %d frames of a 640x480 view of a dark room with a white quad on %s\n", frames,
           gl.c_str());
    printf("renderer_postfx: without HDR, frame with bloom and camera effects / both off = %.2f\n", on / off);
    printf("renderer_postfx: with HDR (forced integrated class), frame with both / both off = %.2f\n",
           hdrOn / hdrOff);
    printf("renderer_postfx: HDR frame / plain frame, both off = %.2f (ms: %.3f, %.3f, HDR %.3f, %.3f)\n",
           hdrOff / off, off * 1e3, on * 1e3, hdrOff * 1e3, hdrOn * 1e3);
    status = 0;
  } else {
    printf("renderer_postfx: the renderer did not start\n");
  }
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
