// fuzz_models.cpp: vertex-animated model files under fuzzing. The first
// byte of an input picks the file kind (even: MD3 name, odd: MDC name), the
// rest is written as the model's only file and registered; a model that
// loads has its bounds, a tag and its detail level asked for. No input may
// crash or read outside the file's bytes; drop errors (the surface limits,
// over-long buffer names) return to the target.
#include "probe_buffers.h"
#include "probe_models.h"
#include "renderer_fuzz.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 64  // models registered before the hunk is cleared

static FuzzRenderer R;
static const modelProbe_t *mdl;
static const buffersProbe_t *buf;

static void Start(void) {
  R.Start("fuzzmodel", {"models"});
  mdl = R.Probe<R_ProbeModels_t>("R_ProbeModels")();
  buf = R.Probe<R_ProbeBuffers_t>("R_ProbeBuffers")();
}

// The loaded models' buffers are listed in tr, which the bench wipes: the lists are given back
// first, while the buffer records they name are still on the hunk.
static void Restart(void) {
  if (buf->tr->vbos.elements || buf->tr->ibos.elements) buf->shutdownVBOs();  // none before the first bench
  Fake_HunkClear();
  Fake_TempClear();
  R.Bench();
  R.mat->initSkins();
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
  R.Write(file, data + 1, size - 1);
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
  R.Remove(file);
  R.imports.Tag_Free();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
