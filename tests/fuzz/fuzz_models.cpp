// fuzz_models.cpp: vertex-animated model files under fuzzing. The first
// byte of an input picks the file kind (even: MD3 name, odd: MDC name), the
// rest is written as the model's only file and registered; a model that
// loads has its bounds, a tag and its detail level asked for. No input may
// crash or read outside the file's bytes; drop errors (the surface limits,
// over-long buffer names) return to the target.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fake_engine.h"
#include "probe_materials.h"
#include "probe_models.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 64  // models registered before the hunk is cleared

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static const modelProbe_t *mdl;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzmodel.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/models").c_str(), 0750);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeModels_t mdlFn = (R_ProbeModels_t)dlsym(lib, "R_ProbeModels");
  if (!probeFn || !matFn || !mdlFn) abort();
  Fake_InitImports(&imports, home.c_str());
  if (!getRefAPI(REF_API_VERSION, &imports)) abort();
  img = probeFn()->images;
  mat = matFn();
  mdl = mdlFn();
  config.maxTextureSize = 2048;
  config.colorBits = 24;
  config.vidWidth = 320;
  config.vidHeight = 240;
  config.driverType = GLDRV_MESA;
  config2.maxCubeMapTextureSize = 2048;
}

static void Restart(void) {
  Fake_HunkClear();
  Fake_TempClear();
  img->bench(&config, &config2);
  mat->builtinImages();
  mat->initShaders();
  mat->initSkins();
  mdl->init();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  if (size < 1) return 0;
  const bool mdc = data[0] & 1;
  char name[64], file[64];
  snprintf(name, sizeof(name), "models/f%d.md3", inputs);
  snprintf(file, sizeof(file), "models/f%d.%s", inputs, mdc ? "mdc" : "md3");
  FILE *f = fopen((home + "/" + file).c_str(), "wb");
  if (!f) abort();
  if (size > 1 && fwrite(data + 1, 1, size - 1, f) != size - 1) abort();
  fclose(f);
  if (setjmp(fakeDropJump) != 0) {
    // a drop error leaves the file buffer and the loader's work buffer
    Fake_TempClear();
  } else {
    const brhandle_t h = mdl->registerModel(name);
    if (h) {
      vec3_t mins, maxs;
      mdl->bounds(h, mins, maxs);
      refEntity_t ent;
      memset(&ent, 0, sizeof(ent));
      ent.hModel = h;
      ent.frame = size > 2 ? data[1] : 0;
      ent.oldframe = size > 3 ? data[2] : 0;
      ent.backlerp = 0.5f;
      orientation_t tag;
      mdl->lerpTag(&tag, &ent, "tag_weapon", 0);
      mdl->lerpTagFrames(&tag, h, ent.oldframe, ent.frame, 0.25f, "tag_weapon");
      mdl->tr->currentModel = mdl->byHandle(h);
      trRefEntity_t rent;
      memset(&rent, 0, sizeof(rent));
      rent.e = ent;
      mdl->computeLOD(&rent);
    }
  }
  unlink((home + "/" + file).c_str());
  imports.Tag_Free();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
