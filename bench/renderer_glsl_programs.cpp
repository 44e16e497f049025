// renderer_glsl_programs.cpp: what one full 640 x 480 quad costs with each
// GLSL program class's base permutation (no compile macros, solid
// textures on every unit) on Mesa's software GL, through the probe build
// of the library and the host's fake engine services; the deferred
// programs are built beside the forward set. Prints each class against
// the plain screen copy, so the figures compare across machines.
// Starts its own Xvfb when no display is set and ends it by its PID.
//   bench_renderer_glsl_programs [quads per class]
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "bench_renderer.h"

#define DEFAULT_QUADS 30
#define WARM_UP_QUADS 2
#define ROUNDS 3

// the program classes, the cheapest first: the others are set against it
static const char *const benchPrograms[] = {
    "screen",        "portal",        "toneMapping",     "contrast",        "cameraEffects",
    "blurX",         "blurY",         "debugShadowMap",  "fogGlobal",       "heatHaze",
    "skybox",        "reflection",    "shadowFill",      "lightMapping",    "vertexLighting_DBS_world",
    "vertexLighting_DBS_entity",      "geometricFill",   "deferredLighting_omniXYZ",
    "deferredLighting_projXYZ",       "deferredLighting_directionalSun",   "forwardLighting_omniXYZ",
    "forwardLighting_projXYZ",
};

int main(int argc, char **argv) {
  const int quads = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_QUADS;
  benchDisplay_t display;
  if (!Bench_OpenDisplay(&display, "renderer_glsl_programs")) return 1;

  // the home: the shipped start-up images and GLSL files; Mesa's own cache
  // beside them, so that nothing outside is touched
  const std::string home = Bench_MakeHome("benchglslprograms");
  int status = home.empty() ? 1 : 0;
  setenv("MESA_SHADER_CACHE_DIR", (home + "/mesa").c_str(), 1);

  benchRenderer_t ren = {};
  const bool ok = !status && Bench_StartRenderer(&ren, "libzarnGL3probe.so", home);
  const glslProbe_t *glsl = ok && ren.probe ? ren.probe()->glsl : nullptr;
  const glconfig_t &config = ren.config;
  if (glsl) {
    printf("renderer_glsl_programs: the best of %d rounds of %d full quads of %d x %d per class on %s\n", ROUNDS,
           quads, config.vidWidth, config.vidHeight, config.renderer_string);
    double base = 0;
    for (const char *name : benchPrograms) {
      // the warm-up also builds what the registry does not hold
      bool drawn = Bench_Quiet([&] { return glsl->fullQuads(name, WARM_UP_QUADS) != brfalse; });
      // the best of a few rounds: the machine is shared
      double each = 0;
      for (int r = 0; r < ROUNDS && drawn; r++) {
        const double start = Bench_Now();
        drawn = Bench_Quiet([&] { return glsl->fullQuads(name, quads) != brfalse; });
        const double t = (Bench_Now() - start) / quads;
        if (r == 0 || t < each) each = t;
      }
      if (!drawn) {
        printf("renderer_glsl_programs: %-32s could not be drawn\n", name);
        status = 1;
        continue;
      }
      if (base == 0) base = each;
      printf("renderer_glsl_programs: %-32s / screen copy = %6.2f (%.2f ms a quad)\n", name, each / base,
             each * 1000);
    }
  } else {
    printf("renderer_glsl_programs: the renderer did not start\n");
    status = 1;
  }
  Bench_StopRenderer(&ren);
  Bench_RemoveHome(home);
  Bench_CloseDisplay(&display);
  return status;
}
