// fuzz_skel_anims.cpp: skeletal animations and skeletons under fuzzing.
// Each input is split at its first 0xff byte: the part before is written as
// an animation file and registered (MD5 animation text or PSA chunks, by
// their first bytes), the part after fills a skeleton record as a module
// might hand it in. The animation's slots then build skeletons between
// frames the input names, are checked against the canonical MD5 mesh, and
// the built and the handed-in skeletons are blended both ways. No input may
// crash, read outside its buffers or end the process.
#include "../../tools/md5writer.h"
#include "probe_buffers.h"
#include "probe_skeletal.h"
#include "renderer_fuzz.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 128
#define FUZZ_MODEL_HANDLE 1

static FuzzRenderer R;
static const skeletalProbe_t *skel;
static const buffersProbe_t *buf;
static model_t mesh;
static refSkeleton_t built, given;

static void Start(void) {
  R.Start("fuzzanim", {"anims"});
  skel = R.Probe<R_ProbeSkeletal_t>("R_ProbeSkeletal")();
  buf = R.Probe<R_ProbeBuffers_t>("R_ProbeBuffers")();
}

// The buffer lists the last start made live in tr, which the bench wipes: they are given back
// first, while the buffer records they name are still on the hunk.
static void Restart(void) {
  if (buf->tr->vbos.elements || buf->tr->ibos.elements) buf->shutdownVBOs();  // none before the first bench
  Fake_HunkClear();
  R.Bench();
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
  R.Write(name, data, split);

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
  R.Remove(name);
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
