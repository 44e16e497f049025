// fuzz_font_tables.cpp: prepared bitmap font tables under fuzzing. Each
// input is written as the table a font registration looks for and the font
// is registered, a few glyphs are asked for and the font is given back;
// inputs of a length outside the accepted range take the scalable route,
// whose font file is absent. No input may crash, read past the table or
// leave a slot in use.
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
#include "probe_fonts.h"
#include "probe_materials.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 128  // registrations before the hunk is cleared

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static const fontProbe_t *fonts;
static refexport_t *re;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;
static fontInfo_t font;

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzfonttab.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/fonts").c_str(), 0750);
  mkdir((home + "/fonts/fonts").c_str(), 0750);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
  if (!lib) abort();
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeFonts_t fontFn = (R_ProbeFonts_t)dlsym(lib, "R_ProbeFonts");
  if (!probeFn || !matFn || !fontFn) abort();
  Fake_InitImports(&imports, home.c_str());
  re = getRefAPI(REF_API_VERSION, &imports);
  if (!re) abort();
  img = probeFn()->images;
  mat = matFn();
  fonts = fontFn();
  config.maxTextureSize = 2048;
  config.colorBits = 24;
  config.vidWidth = 320;
  config.vidHeight = 240;
  config.driverType = GLDRV_MESA;
  config2.maxCubeMapTextureSize = 2048;
}

static void Restart(void) {
  fonts->doneFreeType();
  Fake_HunkClear();
  img->bench(&config, &config2);
  mat->builtinImages();
  mat->initShaders();
  fonts->initFreeType();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  static int inputs;
  if (!started) {
    Start();
    started = true;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  FILE *f = fopen((home + "/fonts/fonts/t_16.dat").c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
  if (setjmp(fakeDropJump) == 0) {
    re->RegisterFont("fonts/t.ttf", nullptr, 16, &font);
    glyphInfo_t g;
    for (int ch : {0, 0x41, 0xFF, 0x100, 0x1F600, -1}) re->GlyphChar(&font, ch, &g);
    fontMetrics_t m;
    re->RegisterFontVM("fonts/t.ttf", nullptr, 16, &m);
    if (m.handle >= 0) {
      re->GlyphCharVM(m.handle, 'z', &g);
      re->UnregisterFontVM(m.handle);
    }
    re->UnregisterFont(&font);
    fontTables_t t;
    fonts->tables(&t);
    for (int i = 0; i < t.maxFonts; i++)
      if (t.usage[i]) abort();  // every registration was given back
  }
  img->clearGLCalls();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
