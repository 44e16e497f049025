// fuzz_bsp_render.cpp: mutated BSP maps through the renderer's world
// loader. An input that starts like a map file is loaded as it is (the
// seeds are the generator's room, fog and stitch maps); any other input is
// a list of edits to one of those maps as the generator writes them: the
// first byte picks the map, then every five bytes write one byte at a
// 32-bit offset (taken modulo the file's length). A
// refused map must end in a drop error; nothing may crash, hang or read
// outside the file, and temporary memory must be a stack again after
// every load. Owns the renderer it started and one map file at a time.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "probe_materials.h"
#include "probe_world.h"
#include "../../tools/bspwriter.h"

#define FUZZ_LOADS_BEFORE_CLEAR 128  // maps loaded before the hunk is cleared and the renderer restarted

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static const worldProbe_t *wld;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;

// The hunk: blocks kept until the next restart (the fake's table is too
// small for many loads).
static std::vector<void *> hunk;
static void *FuzzHunkAlloc(int size, ha_pref pref) {
  void *p = calloc(1, size > 0 ? size : 1);
  if (!p) abort();
  hunk.push_back(p);
  return p;
}

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzbsp.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/maps").c_str(), 0750);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeWorld_t worldFn = (R_ProbeWorld_t)dlsym(lib, "R_ProbeWorld");
  if (!probeFn || !matFn || !worldFn) abort();
  Fake_InitImports(&imports, home.c_str());
  imports.Hunk_Alloc = FuzzHunkAlloc;
  if (!getRefAPI(REF_API_VERSION, &imports)) abort();
  img = probeFn()->images;
  mat = matFn();
  wld = worldFn();
  config.maxTextureSize = 2048;
  config.colorBits = 24;
  config.vidWidth = 320;
  config.vidHeight = 240;
  config.driverType = GLDRV_MESA;
  config2.maxCubeMapTextureSize = 2048;
}

static void Restart(void) {
  for (void *p : hunk) free(p);
  hunk.clear();
  img->bench(&config, &config2);
  mat->builtinImages();
  mat->initShaders();
  wld->fakeQueries();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int loads;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  static std::vector<uint8_t> canonical[3];
  if (canonical[0].empty()) {
    canonical[0] = bspgen::Write(bspgen::RoomMap());
    canonical[1] = bspgen::Write(bspgen::FogMap());
    canonical[2] = bspgen::Write(bspgen::StitchMap());
  }
  std::vector<uint8_t> file;
  if (size >= 4 && !memcmp(data, "IBSP", 4)) {
    file.assign(data, data + size);
  } else if (size) {
    file = canonical[data[0] % 3];
    for (size_t i = 1; i + 5 <= size; i += 5) {
      uint32_t offset;
      memcpy(&offset, data + i, 4);
      file[offset % file.size()] = data[i + 4];
    }
  }
  const std::string path = home + "/maps/f.bsp";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (!file.empty() && fwrite(file.data(), 1, file.size(), f) != file.size()) abort();
  fclose(f);
  wld->forgetWorld();
  wld->initVBOs();
  if (setjmp(fakeDropJump) == 0) {
    wld->loadWorld("maps/f.bsp");
    // a loaded world's entity string can be walked to its end and again
    char token[64];
    for (int i = 0; i < 4096 && wld->getEntityToken(token, sizeof(token)); i++) {
    }
  }
  if (fake.tempBlocks != 0) abort();  // the loader released its file and work buffers
  if (++loads >= FUZZ_LOADS_BEFORE_CLEAR) {
    loads = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
