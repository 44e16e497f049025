// fuzz_skins.cpp: skin files under fuzzing. Each input is written as a skin
// file and registered, and the model entries it names are asked for; the
// word reader, the key rules and the skin's array limits must hold for any
// bytes. No input may crash, read outside its buffers or write past a
// skin's arrays.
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

#define FUZZ_INPUTS_BEFORE_CLEAR 256  // skins registered before the hunk is cleared

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzskin.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/models").c_str(), 0750);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  if (!probeFn || !matFn) abort();
  Fake_InitImports(&imports, home.c_str());
  if (!getRefAPI(REF_API_VERSION, &imports)) abort();
  img = probeFn()->images;
  mat = matFn();
  config.maxTextureSize = 2048;
  config.colorBits = 24;
  config.vidWidth = 320;
  config.vidHeight = 240;
  config.driverType = GLDRV_MESA;
  config2.maxCubeMapTextureSize = 2048;
}

static void Restart(void) {
  Fake_HunkClear();
  img->bench(&config, &config2);
  mat->builtinImages();
  mat->initShaders();
  mat->initSkins();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  // every input is a new file name, so each one is read and parsed
  char name[64];
  snprintf(name, sizeof(name), "models/f%d.skin", inputs);
  FILE *f = fopen((home + "/" + name).c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  if (setjmp(fakeDropJump) == 0) {
    const brhandle_t h = mat->registerSkin(name);
    const skin_t *skin = mat->skinByHandle(h);
    if (skin->numSurfaces > MAX_SKIN_SURFACES || skin->numModels > MAX_SKIN_MODELS) abort();
    char model[MAX_BRPATH];
    for (int i = 0; i < skin->numModels; i++) mat->getSkinModel(h, skin->models[i]->type, model);
  }
  unlink((home + "/" + name).c_str());
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
