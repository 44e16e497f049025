// renderer_glsl.cpp: the cost of building a program with eight compile
// macros (portal clipping, alpha testing, skinning, vertex animation, GPU
// deforms, normal, parallax and reflective-specular mapping: 120 of its 256
// permutations on the OpenGL 3 class with GPU deforms) from source against
// taking every permutation from the program binary cache, on Mesa's
// software GL through the probe build of the library and the host's fake
// engine services. Prints ratios, not times to compare across machines.
// Starts its own Xvfb when no display is set and ends it by its PID.
//   bench_renderer_glsl [rounds]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_renderer.h"

#define DEFAULT_ROUNDS 3
#define BENCH_PROGRAM "vertexLighting_DBS_entity"

int main(int argc, char **argv) {
  const int rounds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_glsl")) return 1;

  // the home: the shipped start-up images and GLSL files; Mesa's own cache
  // beside them, so that nothing outside is touched
  const std::string home = Bench_MakeHome("benchglsl");
  int status = home.empty() ? 1 : 0;
  setenv("MESA_SHADER_CACHE_DIR", (home + "/mesa").c_str(), 1);

  benchRenderer_t ren = {};
  const bool ok = !status && Bench_StartRenderer(&ren, "libzarnGL3probe.so", home,
                                                   {{"r_glForceDriver", "opengl3"}, {"r_vboDeformVertexes", "1"}});
  const glslProbe_t *glsl = ok && ren.probe ? ren.probe()->glsl : nullptr;
  const glconfig_t &config = ren.config;
  const glconfig2_t &config2 = ren.config2;
  if (glsl) {
    double source = 0, cache = 0;
    int slots = 0;
    const int compiledBefore = *glsl->numCompiled, loadedBefore = *glsl->numLoaded;
    for (int r = 0; r < rounds; r++) {
      ren.imports.Cvar_Set("r_recompileShaders", "1");
      double start = Bench_Now();
      slots = Bench_Quiet([&] { return glsl->buildProgram(BENCH_PROGRAM); });
      source += Bench_Now() - start;
      ren.imports.Cvar_Set("r_recompileShaders", "0");
      start = Bench_Now();
      Bench_Quiet([&] { return glsl->buildProgram(BENCH_PROGRAM); });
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
  } else {
    printf("renderer_glsl: the renderer did not start\n");
    status = 1;
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
