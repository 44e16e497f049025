// renderer_vis.cpp: the front end's cost of one world view, which is world
// visibility and culling (PVS marking, the frustum-culled tree walk, the
// leaf surfaces) and the sort of what they add, for a generated world of
// 10,000 leaves, as a share of a 60 Hz frame. Runs the
// renderer's test build without a window; no GL is touched. Prints shares,
// not times to compare across machines.
//   bench_renderer_vis [views]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "bench_display.h"
#include "fake_engine.h"
#include "world_fixture.h"

#define BENCH_LEAVES 10000
#define BENCH_NEIGHBOURS 500  // clusters each cluster sees on either side, in the narrow case
#define DEFAULT_VIEWS 200
#define FRAME_60HZ_MS (1000.0 / 60.0)

static const refViewProbe_t *P;

// Milliseconds per view; moving makes every view mark a new cluster.
static double TimeViews(StripWorld &w, int views, bool moving) {
  const double start = Bench_Now();
  for (int i = 0; i < views; i++) {
    P->beginScene();
    P->tr->frameCount++;
    P->tr->refdef.rdflags = 0;
    P->tr->refdef.fov_x = P->tr->refdef.fov_y = 90;
    viewParms_t v;
    memset(&v, 0, sizeof(v));
    // the viewer walks the first leaves, looking down the whole strip
    const int leaf = moving ? (i * 7) % 64 : 3;
    VectorSet(v.orientation.origin, leaf * w.width + w.width / 2, 0, w.height / 2);
    VectorCopy(v.orientation.origin, v.pvsOrigin);
    AxisClear(v.orientation.axis);
    v.viewportWidth = 640;
    v.viewportHeight = 480;
    v.fovX = v.fovY = 90;
    P->resetCommands();
    P->renderView(&v);
  }
  return (Bench_Now() - start) * 1000.0 / views;
}

int main(int argc, char **argv) {
  const int views = argc > 1 ? atoi(argv[1]) : DEFAULT_VIEWS;
  const std::string path = std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so";
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
  if (!lib) return 1;
  R_ProbeViews_t probeFn = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
  if (!probeFn) return 1;
  P = probeFn();
  refimport_t imports;
  Fake_InitImports(&imports, "/nonexistent");
  if (!getRefAPI(REF_API_VERSION, &imports)) return 1;
  P->init();

  static shader_t floor;
  memset(&floor, 0, sizeof(floor));
  floor.sort = 3;
  floor.cullType = CT_FRONT_SIDED;
  P->setSortedShader(0, &floor);
  static StripWorld w;
  w.Build(BENCH_LEAVES, 64, 128, &floor);
  P->tr->world = &w.world;

  const double wideCached = TimeViews(w, views, false);
  const double wideMoving = TimeViews(w, views, true);
  const int drawnWide = P->tr->refdef.numDrawSurfs;
  for (int from = 0; from < BENCH_LEAVES; from++)
    for (int to = 0; to < BENCH_LEAVES; to++) w.SetVisible(from, to, abs(from - to) <= BENCH_NEIGHBOURS);
  const double narrowCached = TimeViews(w, views, false);
  const double narrowMoving = TimeViews(w, views, true);
  const int drawnNarrow = P->tr->refdef.numDrawSurfs;

  printf("world of %d leaves, %d views each, share of a 60 Hz frame (%.2f ms):\n", BENCH_LEAVES, views, FRAME_60HZ_MS);
  printf("  every cluster visible (%d surfaces drawn):   same cluster %5.1f%%   new cluster each view %5.1f%%\n",
         drawnWide, 100 * wideCached / FRAME_60HZ_MS, 100 * wideMoving / FRAME_60HZ_MS);
  printf("  %d clusters on either side (%d drawn):     same cluster %5.1f%%   new cluster each view %5.1f%%\n",
         BENCH_NEIGHBOURS, drawnNarrow, 100 * narrowCached / FRAME_60HZ_MS, 100 * narrowMoving / FRAME_60HZ_MS);
  dlclose(lib);
  return 0;
}
