// fuzz_skins.cpp: skin files under fuzzing. Each input is written as a skin
// file and registered, and the model entries it names are asked for; the
// word reader, the key rules and the skin's array limits must hold for any
// bytes. No input may crash, read outside its buffers or write past a
// skin's arrays.
#include "renderer_fuzz.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 256  // skins registered before the hunk is cleared

static FuzzRenderer R;

static void Start(void) { R.Start("fuzzskin", {"models"}); }

static void Restart(void) {
  Fake_HunkClear();
  R.Bench();
  R.mat->initSkins();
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
  R.Write(name, data, size);
  if (setjmp(fakeDropJump) == 0) {
    const brhandle_t h = R.mat->registerSkin(name);
    const skin_t *skin = R.mat->skinByHandle(h);
    if (skin->numSurfaces > MAX_SKIN_SURFACES || skin->numModels > MAX_SKIN_MODELS) abort();
    char model[MAX_BRPATH];
    for (int i = 0; i < skin->numModels; i++) R.mat->getSkinModel(h, skin->models[i]->type, model);
  }
  R.Remove(name);
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
