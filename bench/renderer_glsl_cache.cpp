// renderer_glsl_cache.cpp: what the program-binary cache saves at a
// renderer start on Mesa's software GL: the "GLSL shaders load time" the
// registry reports for a cold start (a fresh home: no program binaries,
// an empty driver cache) against warm video restarts that find the
// binaries the cold start saved. Through the probe build of the library
// and the host's fake engine services. Starts its own Xvfb when no
// display is set and ends it by its PID.
//   bench_renderer_glsl_cache [warm restarts]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_renderer.h"

#define DEFAULT_WARM_STARTS 3
#define LOAD_TIME_PREFIX "GLSL shaders load time = "

// Runs f with the library's printing captured in a file of the home;
// answers the load time it reported, or -1 when it printed none.
template <class F> static double Bench_LoadTime(const std::string &home, F f) {
  const std::string log = home + "/start.log";
  fflush(stdout);
  const int saved = dup(1), file = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return -1;
  dup2(file, 1);
  close(file);
  const bool ok = f();
  fflush(stdout);
  dup2(saved, 1);
  close(saved);
  double seconds = -1;
  FILE *in = fopen(log.c_str(), "r");
  char line[512];
  while (in && fgets(line, sizeof(line), in))
    if (!strncmp(line, LOAD_TIME_PREFIX, strlen(LOAD_TIME_PREFIX))) seconds = atof(line + strlen(LOAD_TIME_PREFIX));
  if (in) fclose(in);
  return ok ? seconds : -1;
}

int main(int argc, char **argv) {
  const int warmStarts = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_WARM_STARTS;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_glsl_cache")) return 1;

  // the driver's own cache lives in the home too: cold means empty
  const std::string home = Bench_MakeHome("benchglslcache");
  int status = home.empty() ? 1 : 0;
  setenv("MESA_SHADER_CACHE_DIR", (home + "/mesa").c_str(), 1);

  benchRenderer_t ren = {};
  double cold = -1, warm = -1;
  if (!status) {
    // the shared start, but with the registration's report kept
    GetRefAPI_t getRefAPI = nullptr;
    ren.lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
    if (ren.lib) {
      Fake_InitImports(&ren.imports, home.c_str());
      Fake_CvarUserSet("r_mode", "3");
      ren.re = getRefAPI(REF_API_VERSION, &ren.imports);
    }
    if (ren.re)
      cold = Bench_LoadTime(home, [&] {
        ren.started = ren.re->BeginRegistration(&ren.config, &ren.config2) != brfalse;
        return ren.started;
      });
    // video restarts: the window and its programs go, the binaries stay
    for (int i = 0; i < warmStarts && cold >= 0; i++) {
      const double t = Bench_LoadTime(home, [&] {
        ren.re->Shutdown(brtrue);
        ren.started = ren.re->BeginRegistration(&ren.config, &ren.config2) != brfalse;
        return ren.started;
      });
      if (t < 0) break;
      if (warm < 0 || t < warm) warm = t;
    }
  }
  if (cold < 0 || warm < 0) {
    printf("renderer_glsl_cache: the renderer did not start (cold %.2f, warm %.2f)\n", cold, warm);
    status = 1;
  } else {
    printf("renderer_glsl_cache: GLSL shaders load time on %s\n", ren.config.renderer_string);
    printf("renderer_glsl_cache: cold start                  %6.2f s\n", cold);
    printf("renderer_glsl_cache: warm start (best of %2d)     %6.2f s\n", warmStarts, warm);
    if (warm > 0) printf("renderer_glsl_cache: cold / warm = %.1f\n", cold / warm);
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
