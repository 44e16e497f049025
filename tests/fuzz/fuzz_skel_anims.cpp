// fuzz_skel_anims.cpp: skeletal animations and skeletons under fuzzing.
// Each input is split at its first 0xff byte: the part before is written as
// an animation file and registered (MD5 animation text or PSA chunks, by
// their first bytes), the part after fills a skeleton record as a module
// might hand it in. The animation's slots then build skeletons between
// frames the input names, are checked against the canonical MD5 mesh, and
// the built and the handed-in skeletons are blended both ways. No input may
// crash, read outside its buffers or end the process.
#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "../../tools/md5writer.h"
#include "fake_engine.h"
#include "probe_materials.h"
#include "probe_skeletal.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 128
#define FUZZ_MODEL_HANDLE 1

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static const skeletalProbe_t *skel;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;
static model_t mesh;
static refSkeleton_t built, given;

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzanim.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/anims").c_str(), 0750);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeSkeletal_t skelFn = (R_ProbeSkeletal_t)dlsym(lib, "R_ProbeSkeletal");
  if (!probeFn || !matFn || !skelFn) abort();
  Fake_InitImports(&imports, home.c_str());
  if (!getRefAPI(REF_API_VERSION, &imports)) abort();
  img = probeFn()->images;
  mat = matFn();
  skel = skelFn();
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
  skel->initBuffers();
  skel->glConfig2->maxVertexSkinningBones = 12;
  skel->initAnimations();
  memset(&mesh, 0, sizeof(mesh));
  strcpy(mesh.name, "fuzz.md5mesh");
  std::string text = skelw::WriteMd5Mesh(skelw::CanonicalMd5());
  if (!skel->loadMD5(&mesh, text.data(), (int)text.size(), mesh.name)) abort();
  skel->setModel(FUZZ_MODEL_HANDLE, &mesh);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  size_t split = 0;
  while (split < size && data[split] != 0xff) split++;
  const uint8_t *rest = split < size ? data + split + 1 : data + size;
  const size_t restSize = (size_t)(data + size - rest);

  char name[64];
  snprintf(name, sizeof(name), "anims/f%d.anim", inputs);
  FILE *f = fopen((home + "/" + name).c_str(), "wb");
  if (!f) abort();
  if (split && fwrite(data, 1, split, f) != split) abort();
  fclose(f);

  // the handed-in skeleton: the input's bytes over the record, any bone count
  memset(&given, 0, sizeof(given));
  memcpy(&given, rest, restSize < sizeof(given) ? restSize : sizeof(given));
  const int start = restSize > 0 ? (int8_t)rest[0] : 0, end = restSize > 1 ? (int8_t)rest[1] : 0;
  const float frac = restSize > 2 ? rest[2] / 255.0f : 0.5f;

  if (setjmp(fakeDropJump) == 0) {
    const int first = skel->tr->numAnimations;
    const brhandle_t h = skel->registerAnimation(name);
    for (brhandle_t a = h ? h : first; a > 0 && a < skel->tr->numAnimations; a++) {
      memset(&built, 0, sizeof(built));
      skel->checkSkeleton(&built, FUZZ_MODEL_HANDLE, a);
      if (skel->buildSkeleton(&built, a, start, end, frac, (brboolean)(frac > 0.5f))) {
        if (built.numBones < 0 || built.numBones > MAX_BONES) abort();
        skel->blendSkeleton(&built, &given, frac);
        skel->blendSkeleton(&given, &built, frac);
      }
      skel->animNumFrames(a);
      skel->animFrameRate(a);
    }
    skel->blendSkeleton(&given, &given, frac);
    skel->checkSkeleton(&given, FUZZ_MODEL_HANDLE, h);
  }
  unlink((home + "/" + name).c_str());
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
