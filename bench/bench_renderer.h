// bench_renderer.h: what the drawing benchmarks share: the renderer library
// started on the display through the host's fake engine, with its start-up
// report kept out of the figures. Owns the library handle it opened and
// closes it; never leaves stdout pointing anywhere but where it was.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "bench_display.h"
#include "fake_engine.h"

// Runs f with the library's printing sent to /dev/null.
template <class F> static auto Bench_Quiet(F f) {
  fflush(stdout);
  const int saved = dup(1), devnull = open("/dev/null", O_WRONLY);
  dup2(devnull, 1);
  close(devnull);
  auto r = f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  return r;
}

// A small repeatable generator for the benchmarks' made-up frames: an
// integer below n from the caller's seed.
static inline uint32_t Bench_Rand(uint32_t *seed, uint32_t n) {
  *seed = *seed * 1664525u + 1013904223u;
  return (*seed >> 8) % n;
}

// The configuration of a small Mesa window for the benchmarks that run the
// probe build's image bench (a recording GL) without one.
static inline void Bench_WindowlessConfig(glconfig_t *c, glconfig2_t *c2) {
  memset(c, 0, sizeof(*c));
  memset(c2, 0, sizeof(*c2));
  c->maxTextureSize = 2048;
  c->vidWidth = 320;
  c->vidHeight = 240;
  c->driverType = GLDRV_MESA;
  c2->maxCubeMapTextureSize = 2048;
}

typedef struct {
  void *lib;
  R_Probe_t probe;  // null in the shipped library
  refimport_t imports;
  refexport_t *re;
  glconfig_t config;
  glconfig2_t config2;
  bool started;
} benchRenderer_t;

// The library file of the build folder loaded with its imports rooted at
// home, a 640 x 480 mode and the given cvars set, and registration begun.
// False when a step failed; Bench_StopRenderer is due either way.
static inline bool Bench_StartRenderer(benchRenderer_t *r, const char *library, const std::string &home,
                                       std::initializer_list<std::pair<const char *, const char *>> cvars = {}) {
  memset(r, 0, sizeof(*r));
  GetRefAPI_t getRefAPI;
  r->lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/" + library).c_str(), &getRefAPI);
  if (!r->lib) return false;
  r->probe = (R_Probe_t)dlsym(r->lib, "R_Probe");
  Fake_InitImports(&r->imports, home.c_str());
  Fake_CvarUserSet("r_mode", "3");
  for (const auto &cvar : cvars) Fake_CvarUserSet(cvar.first, cvar.second);
  r->re = getRefAPI(REF_API_VERSION, &r->imports);
  r->started = Bench_Quiet([&] { return r->re && r->re->BeginRegistration(&r->config, &r->config2); });
  return r->started;
}

// The probe build without a window, on the recording GL in counting mode,
// with the image bench's settings and a zeroed GL mirror: for benchmarks of
// the GL layers. False when a step failed; Bench_StopRenderer is due either way.
static inline bool Bench_StartRecording(benchRenderer_t *r) {
  memset(r, 0, sizeof(*r));
  GetRefAPI_t getRefAPI = nullptr;
  r->lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
  if (!r->lib) return false;
  r->probe = (R_Probe_t)dlsym(r->lib, "R_Probe");
  if (!r->probe) return false;
  Fake_InitImports(&r->imports, "/nonexistent");
  r->re = getRefAPI(REF_API_VERSION, &r->imports);
  if (!r->re) return false;
  Bench_WindowlessConfig(&r->config, &r->config2);
  Bench_Quiet([&] {
    r->probe()->images->bench(&r->config, &r->config2);
    return 0;
  });
  r->probe()->gl->install(0);
  r->probe()->gl->setRecording(0);
  return true;
}

static inline void Bench_StopRenderer(benchRenderer_t *r) {
  if (r->started)
    Bench_Quiet([&] {
      r->re->Shutdown(brtrue);
      return 0;
    });
  r->started = false;
  if (r->lib) {
    Fake_HunkClear();
    dlclose(r->lib);
    r->lib = nullptr;
  }
}

// A whole file written, or false.
static inline bool Bench_WriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data, 1, size, f) == size;
  return fclose(f) == 0 && ok;
}

// A white side x side picture as an uncompressed 24-bit TGA.
static inline bool Bench_WriteWhiteTga(const std::string &path, int side) {
  std::vector<uint8_t> t(18, 0);
  t[2] = 2;
  t[12] = (uint8_t)side, t[14] = (uint8_t)side, t[16] = 24;
  t.insert(t.end(), (size_t)side * side * 3, 255);
  return Bench_WriteFile(path, t.data(), t.size());
}

// One frame of the world seen from origin, turned by yaw then pitched down
// by pitch (radians), 90 degrees wide; the software GL's work is finished
// within the frame it belongs to.
static inline void Bench_SceneFrame(benchRenderer_t *ren, const float origin[3], float yaw, float pitch) {
  refexport_t *re = ren->re;
  refdef_t fd;
  memset(&fd, 0, sizeof(fd));
  fd.width = ren->config.vidWidth;
  fd.height = ren->config.vidHeight;
  fd.fov_x = fd.fov_y = 90;
  for (int i = 0; i < 3; i++) fd.vieworg[i] = origin[i];
  fd.viewaxis[0][0] = cosf(yaw) * cosf(pitch), fd.viewaxis[0][1] = sinf(yaw) * cosf(pitch);
  fd.viewaxis[0][2] = -sinf(pitch);
  fd.viewaxis[1][0] = -sinf(yaw), fd.viewaxis[1][1] = cosf(yaw);
  fd.viewaxis[2][0] = cosf(yaw) * sinf(pitch), fd.viewaxis[2][1] = sinf(yaw) * sinf(pitch);
  fd.viewaxis[2][2] = cosf(pitch);
  re->BeginFrame(STEREO_CENTER);
  re->RenderScene(&fd);
  re->EndFrame(nullptr, nullptr);
  re->Finish();
  Fake_PumpEvents();
}

// The best seconds per frame of rounds runs of timeFrames(frames), after a
// warm-up (programs bound, caches filled): a shared machine's other work
// lands in some rounds, not in the figure.
template <class F> static double Bench_BestOfRounds(F timeFrames, int warmup, int rounds, int frames) {
  timeFrames(warmup);
  double best = 1e9;
  for (int round = 0; round < rounds; round++) best = std::min(best, timeFrames(frames));
  return best;
}
