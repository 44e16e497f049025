// renderer_models.cpp: the front end's cost of adding vertex-animated
// meshes to a view: 1,000 entities of a box with four detail levels, spread
// from near to far in front of the viewer, each given its detail level,
// frame check, bounds, culling, lighting, fog and draw surfaces, as a share
// of a 60 Hz frame. Runs the renderer's test build without a window; no GL
// is touched. Prints shares, not times to compare across machines.
//   bench_renderer_models [views]
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "bench_display.h"
#include "fake_engine.h"
#include "probe_materials.h"
#include "probe_models.h"
#include "probe_views.h"
#include "../tools/md3writer.h"

#define BENCH_ENTITIES 1000
#define BENCH_ROWS 25  // entities per row across the view
#define DEFAULT_VIEWS 200
#define FRAME_60HZ_MS (1000.0 / 60.0)

static const refViewProbe_t *V;
static const modelProbe_t *M;

static bool WriteFile(const std::string &path, const std::string &data) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  fclose(f);
  return ok;
}

// Milliseconds per view of every entity; vbo 0 walks the mesh surfaces.
static double TimeViews(brhandle_t h, int views, int *drawn, int levels[4]) {
  double total = 0;
  for (int i = 0; i < views; i++) {
    V->beginScene();
    trGlobals_t *tr = V->tr;
    tr->frameCount++;
    tr->refdef.rdflags = RDF_NOWORLDMODEL;
    tr->refdef.fov_x = tr->refdef.fov_y = 90;
    tr->refdef.numEntities = BENCH_ENTITIES;
    for (int e = 0; e < BENCH_ENTITIES; e++) {
      trRefEntity_t *ent = &tr->refdef.entities[e];
      memset(ent, 0, sizeof(*ent));
      ent->e.reType = RT_MODEL;
      ent->e.hModel = h;
      AxisClear(ent->e.axis);
      // rows from 60 to 2,460 units ahead, spread across the view
      VectorSet(ent->e.origin, 60 + 60 * (e / BENCH_ROWS), (e % BENCH_ROWS - BENCH_ROWS / 2) * 40.0f, 0);
      ent->e.frame = (e + i) & 1;
      ent->e.oldframe = (e + i + 1) & 1;
      ent->e.backlerp = 0.5f;
    }
    viewParms_t v;
    memset(&v, 0, sizeof(v));
    AxisClear(v.orientation.axis);
    v.viewportWidth = 640;
    v.viewportHeight = 480;
    v.fovX = v.fovY = 90;
    tr->viewParms = v;
    V->rotateForViewer();
    V->setupFrustum();
    VectorSet(tr->viewParms.visBounds[0], -4000, -4000, -4000);
    VectorSet(tr->viewParms.visBounds[1], 4000, 4000, 4000);
    V->setupProjection(brfalse);
    const double start = Bench_Now();
    V->addEntitySurfaces();
    total += Bench_Now() - start;
    *drawn = tr->refdef.numDrawSurfs;
  }
  // the levels the entities were given, from the last view
  for (int l = 0; l < 4; l++) levels[l] = 0;
  trGlobals_t *tr = V->tr;
  tr->currentModel = M->byHandle(h);
  for (int e = 0; e < BENCH_ENTITIES; e++) levels[M->computeLOD(&tr->refdef.entities[e])]++;
  return total * 1000.0 / views;
}

int main(int argc, char **argv) {
  const int views = argc > 1 ? atoi(argv[1]) : DEFAULT_VIEWS;
  char tmpl[] = "/tmp/benchmodel.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  mkdir((home + "/models").c_str(), 0750);
  for (const char *name : {"box.md3", "box_1.md3", "box_2.md3", "box_3.md3"})
    if (!WriteFile(home + "/models/" + name, md3w::Md3())) return 1;

  const std::string path = std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so";
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(path.c_str(), &getRefAPI);
  if (!lib) return 1;
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeViews_t viewsFn = (R_ProbeViews_t)dlsym(lib, "R_ProbeViews");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeModels_t modelsFn = (R_ProbeModels_t)dlsym(lib, "R_ProbeModels");
  if (!probeFn || !viewsFn || !matFn || !modelsFn) return 1;
  refimport_t imports;
  Fake_InitImports(&imports, home.c_str());
  if (!getRefAPI(REF_API_VERSION, &imports)) return 1;
  const imageProbe_t *img = probeFn()->images;
  const materialProbe_t *mat = matFn();
  V = viewsFn();
  M = modelsFn();
  glconfig_t c;
  glconfig2_t c2;
  memset(&c, 0, sizeof(c));
  memset(&c2, 0, sizeof(c2));
  c.maxTextureSize = 2048;
  c.colorBits = 24;
  c.vidWidth = 640;
  c.vidHeight = 480;
  c.driverType = GLDRV_MESA;
  c2.maxCubeMapTextureSize = 2048;
  img->bench(&c, &c2);
  mat->builtinImages();
  mat->initShaders();
  mat->initSkins();
  M->init();
  V->init();
  V->tr->identityLight = 1;
  const brhandle_t h = M->registerModel("models/box.md3");
  if (!h || M->byHandle(h)->numLods != 4) {
    fprintf(stderr, "bench_renderer_models: the four-level box did not register\n");
    return 1;
  }

  int drawn = 0, levels[4];
  const double gpu = TimeViews(h, views, &drawn, levels);
  imports.Cvar_Set("r_vboModels", "0");
  int drawnCpu = 0, levelsCpu[4];
  const double cpu = TimeViews(h, views, &drawnCpu, levelsCpu);

  printf("%d entities of a four-level box (levels 0-3: %d %d %d %d), %d views each, share of a 60 Hz frame "
         "(%.2f ms):\n",
         BENCH_ENTITIES, levels[0], levels[1], levels[2], levels[3], views, FRAME_60HZ_MS);
  printf("  GPU surfaces (%d drawn): %5.2f%%   mesh surfaces (%d drawn): %5.2f%%\n", drawn,
         100 * gpu / FRAME_60HZ_MS, drawnCpu, 100 * cpu / FRAME_60HZ_MS);
  dlclose(lib);
  std::string cmd = "rm -rf '" + home + "'";
  if (system(cmd.c_str())) {
  }
  return 0;
}
