// renderer_world.cpp: loading a generated map of 10,000 planar faces and
// 300 curved patches (rows of patches that meet with different bumps, so
// that their edges need stitching) with crack stitching on and off. Runs
// the renderer's test build (its world probe) without a window, with a
// bump-allocating hunk of its own. Prints the load times and their ratio,
// not times to compare across machines. A second map, a floor under 200
// omni lights, shows what share of its whole load the static light
// interaction precaching takes: the same map loads once with lights the
// precaching takes up and once with lights it passes over.
//   bench_renderer_world [rounds]
#include <dlfcn.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_materials.h"
#include "probe_world.h"
#include "../tools/bspwriter.h"

#define BENCH_FACE_SIDE 100   // 100 x 100 faces
#define BENCH_PATCH_ROWS 15   // 15 rows of 20 patches
#define BENCH_PATCH_COLUMNS 20
#define DEFAULT_ROUNDS 3
#define BENCH_LIGHT_FLOOR 40  // 40 x 40 faces of 32 units under the lights
#define BENCH_LIGHTS_X 20     // 20 x 10 lights
#define BENCH_LIGHTS_Y 10

// The hunk: blocks kept until the next clear.
static std::vector<void *> hunk;
static void *BenchHunkAlloc(int size, ha_pref pref) {
  void *p = calloc(1, size > 0 ? size : 1);
  if (!p) abort();
  hunk.push_back(p);
  return p;
}
static void BenchHunkClear(void) {
  for (void *p : hunk) free(p);
  hunk.clear();
}

static bspgen::Map BenchMap(void) {
  using namespace bspgen;
  Map m;
  m.materials.assign(4, Material{});
  for (int i = 0; i < 4; i++) m.materials[i].name = "textures/bench/m" + std::to_string(i);
  for (int y = 0; y < BENCH_FACE_SIDE; y++)
    for (int x = 0; x < BENCH_FACE_SIDE; x++)
      m.surfaces.push_back(FaceQuad(32.0f * x, 32.0f * y, 32.0f * x + 32, 32.0f * y + 32, 0, (x + y) & 3));
  for (int r = 0; r < BENCH_PATCH_ROWS; r++)
    for (int c = 0; c < BENCH_PATCH_COLUMNS; c++) {
      const float x0 = 128.0f * c, y0 = 4000 + 128.0f * r, h = 16.0f + 24.0f * ((c * 7 + r * 3) % 5);
      Surface p = PatchSurface(5, 5, [&](int i, int j) {
        const bool inside = i > 0 && i < 4 && j > 0 && j < 4;
        return Vec3{x0 + 32.0f * i, y0 + 32.0f * j, inside && ((i + j) & 1) ? h : 0.0f};
      });
      p.lodBoxFromPoints = false;  // one LOD group per row
      p.lightmapVecs[0] = Vec3{0, y0, 0};
      p.lightmapVecs[1] = Vec3{128.0f * BENCH_PATCH_COLUMNS, y0 + 128, 128};
      m.surfaces.push_back(p);
    }
  return m;
}

// The lit floor: faces split into leaves of 80 units, and 200 omni lights
// of radius 160 above it. Precaching takes up only lights that carry
// "noradiosity" (the lightmaps already hold the others).
static bspgen::Map LightsMap(bool precached) {
  using namespace bspgen;
  Map m;
  m.materials.assign(2, Material{});
  m.materials[0].name = "textures/bench/m0";
  m.materials[1].name = "textures/bench/m1";
  const float side = 32.0f * BENCH_LIGHT_FLOOR;
  for (int y = 0; y < BENCH_LIGHT_FLOOR; y++)
    for (int x = 0; x < BENCH_LIGHT_FLOOR; x++)
      m.surfaces.push_back(FaceQuad(32.0f * x, 32.0f * y, 32.0f * x + 32, 32.0f * y + 32, 0, (x + y) & 1));
  m.splits = GridSplits(0, side, 80);
  std::string ents = "{\n\"classname\" \"worldspawn\"\n}\n";
  for (int y = 0; y < BENCH_LIGHTS_Y; y++)
    for (int x = 0; x < BENCH_LIGHTS_X; x++) {
      char origin[64];
      snprintf(origin, sizeof(origin), "%g %g 64", (x + 0.5f) * side / BENCH_LIGHTS_X, (y + 0.5f) * side / BENCH_LIGHTS_Y);
      ents += std::string("{\n\"classname\" \"light\"\n\"origin\" \"") + origin +
              "\"\n\"light_radius\" \"160 160 160\"\n" + (precached ? "\"noradiosity\" \"1\"\n" : "") + "}\n";
    }
  m.entities = ents;
  return m;
}

int main(int argc, char **argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  char tmpl[] = "/tmp/benchworld.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  mkdir((home + "/maps").c_str(), 0750);
  const std::vector<uint8_t> bytes = bspgen::Write(BenchMap());
  FILE *f = fopen((home + "/maps/bench.bsp").c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) return 1;
  fclose(f);
  for (int precached = 0; precached < 2; precached++) {
    const std::vector<uint8_t> lit = bspgen::Write(LightsMap(precached != 0));
    FILE *lf = fopen((home + (precached ? "/maps/lit.bsp" : "/maps/unlit.bsp")).c_str(), "wb");
    if (!lf || fwrite(lit.data(), 1, lit.size(), lf) != lit.size()) return 1;
    fclose(lf);
  }

  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
  if (!lib) return 1;
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeWorld_t worldFn = (R_ProbeWorld_t)dlsym(lib, "R_ProbeWorld");
  if (!probeFn || !matFn || !worldFn) return 1;
  static refimport_t imports;
  Fake_InitImports(&imports, home.c_str());
  imports.Hunk_Alloc = BenchHunkAlloc;
  if (!getRefAPI(REF_API_VERSION, &imports)) return 1;
  const imageProbe_t *img = probeFn()->images;
  const materialProbe_t *mat = matFn();
  const worldProbe_t *world = worldFn();
  glconfig_t c;
  glconfig2_t c2;
  Bench_WindowlessConfig(&c, &c2);

  double seconds[2] = {0, 0};
  int failures = 0, verts[2] = {0, 0};
  for (int r = 0; r < rounds; r++)
    for (int stitch = 1; stitch >= 0; stitch--) {
      BenchHunkClear();
      img->bench(&c, &c2);
      mat->builtinImages();
      mat->initShaders();
      world->forgetWorld();
      world->initVBOs();
      world->fakeQueries();
      imports.Cvar_Set("r_stitchCurves", stitch ? "1" : "0");
      const double start = Bench_Now();
      if (setjmp(fakeDropJump) == 0) {
        world->loadWorld("maps/bench.bsp");
        verts[stitch] = world->world->numVerts;
      } else {
        failures++;
      }
      seconds[stitch] += Bench_Now() - start;
    }
  imports.Cvar_Set("r_stitchCurves", "1");

  // the lit floor: [0] lights passed over, [1] lights precached
  double lightSeconds[2] = {0, 0};
  int interactions[2] = {0, 0};
  for (int r = 0; r < rounds; r++)
    for (int precached = 0; precached < 2; precached++) {
      BenchHunkClear();
      img->bench(&c, &c2);
      mat->builtinImages();
      mat->initShaders();
      world->forgetWorld();
      world->initVBOs();
      world->fakeQueries();
      const double start = Bench_Now();
      if (setjmp(fakeDropJump) == 0) {
        world->loadWorld(precached ? "maps/lit.bsp" : "maps/unlit.bsp");
        interactions[precached] = world->world->numInteractions;
      } else {
        failures++;
      }
      lightSeconds[precached] += Bench_Now() - start;
    }

  printf("world load: %d faces and %d patches, %d rounds\n", BENCH_FACE_SIDE * BENCH_FACE_SIDE,
         BENCH_PATCH_ROWS * BENCH_PATCH_COLUMNS, rounds);
  printf("  r_stitchCurves 1: %.2f ms per load, %d world vertexes\n", seconds[1] * 1000 / rounds, verts[1]);
  printf("  r_stitchCurves 0: %.2f ms per load, %d world vertexes\n", seconds[0] * 1000 / rounds, verts[0]);
  printf("  stitching costs %.2fx the load without it\n", seconds[0] > 0 ? seconds[1] / seconds[0] : 0.0);
  const double share = lightSeconds[1] > 0 ? (lightSeconds[1] - lightSeconds[0]) / lightSeconds[1] : 0.0;
  printf("lit floor: %d faces under %d omni lights, %d rounds\n", BENCH_LIGHT_FLOOR * BENCH_LIGHT_FLOOR,
         BENCH_LIGHTS_X * BENCH_LIGHTS_Y, rounds);
  printf("  whole load with precaching: %.2f ms, %d interactions (%d without)\n", lightSeconds[1] * 1000 / rounds,
         interactions[1], interactions[0]);
  printf("  R_PrecacheInteractions for %d lights: %.0f%% of the whole RE_LoadWorldMap\n",
         BENCH_LIGHTS_X * BENCH_LIGHTS_Y, share * 100);
  if (failures) printf("  FAILED LOADS: %d\n", failures);
  BenchHunkClear();
  std::string cmd = "rm -rf '" + home + "'";
  if (system(cmd.c_str())) {
  }
  return failures ? 1 : 0;
}
