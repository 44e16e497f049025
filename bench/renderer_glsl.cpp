// renderer_glsl.cpp: the cost of building a program with eight compile
// macros (portal clipping, alpha testing, skinning, vertex animation, GPU
// deforms, normal, parallax and reflective-specular mapping: 120 of its 256
// permutations on the OpenGL 3 class with GPU deforms) from source against
// taking every permutation from the program binary cache, on Mesa's
// software GL through the probe build of the library and the host's fake
// engine services. Prints ratios, not times to compare across machines.
// Starts its own Xvfb when no display is set and ends it by its PID.
//   bench_renderer_glsl [rounds]
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "bench_display.h"
#include "fake_engine.h"

#define DEFAULT_ROUNDS 3
#define BENCH_PROGRAM "vertexLighting_DBS_entity"

// Runs f with the library's printing sent to /dev/null.
template <class F> static auto Quiet(F f) {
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

int main(int argc, char **argv) {
  const int rounds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_glsl")) return 1;

  // the home: the shipped start-up images and GLSL files; Mesa's own cache
  // beside them, so that nothing outside is touched
  const std::string home = Bench_MakeHome("benchglsl");
  int status = home.empty() ? 1 : 0;
  setenv("MESA_SHADER_CACHE_DIR", (home + "/mesa").c_str(), 1);

  const std::string path = std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so";
  GetRefAPI_t getRefAPI;
  void *lib = status ? nullptr : Fake_LoadLibrary(path.c_str(), &getRefAPI);
  if (lib) {
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    refimport_t imports;
    Fake_InitImports(&imports, home.c_str());
    Fake_CvarUserSet("r_mode", "3");
    Fake_CvarUserSet("r_glForceDriver", "opengl3");
    Fake_CvarUserSet("r_vboDeformVertexes", "1");
    refexport_t *re = getRefAPI(REF_API_VERSION, &imports);
    glconfig_t config;
    glconfig2_t config2;
    const bool ok = Quiet([&] { return re && probeFn && re->BeginRegistration(&config, &config2); });
    const glslProbe_t *glsl = ok ? probeFn()->glsl : nullptr;
    if (glsl) {
      double source = 0, cache = 0;
      int slots = 0;
      const int compiledBefore = *glsl->numCompiled, loadedBefore = *glsl->numLoaded;
      for (int r = 0; r < rounds; r++) {
        imports.Cvar_Set("r_recompileShaders", "1");
        double start = Bench_Now();
        slots = Quiet([&] { return glsl->buildProgram(BENCH_PROGRAM); });
        source += Bench_Now() - start;
        imports.Cvar_Set("r_recompileShaders", "0");
        start = Bench_Now();
        Quiet([&] { return glsl->buildProgram(BENCH_PROGRAM); });
        cache += Bench_Now() - start;
      }
      const int compiled = *glsl->numCompiled - compiledBefore, loaded = *glsl->numLoaded - loadedBefore;
      printf("renderer_glsl: %s, %d of 256 permutations, %d rounds on %s\n", BENCH_PROGRAM, slots, rounds,
             config.renderer_string);
      printf("renderer_glsl: permutations compiled %d, taken from the cache %d\n", compiled, loaded);
      if (!config2.getProgramBinaryAvailable) printf("renderer_glsl: the driver offers no program binaries\n");
      printf("renderer_glsl: from source / from the binary cache = %.2f (Mesa's own shader cache warm)\n",
             cache > 0 ? source / cache : 0.0);
      printf("renderer_glsl: per build, source %.1f ms, cache %.1f ms\n", source * 1000 / rounds,
             cache * 1000 / rounds);
      Quiet([&] {
        re->Shutdown(brtrue);
        return 0;
      });
    } else {
      printf("renderer_glsl: the renderer did not start\n");
      status = 1;
    }
    Fake_HunkClear();
    dlclose(lib);
  }
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
