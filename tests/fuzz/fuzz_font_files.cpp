// fuzz_font_files.cpp: font file bytes under fuzzing, through registration
// (FreeType's face, the sizes and the line height) and the preparation of
// glyph chunks (boxes, placement on pages, page storing). The first byte
// picks the point size (up to sizes whose glyphs no page can hold) and
// whether the generated fallback font is named; the rest is the font file.
// No input may crash, write past a page, hang or leave a slot in use.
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
#include "../../tools/fontwriter.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 64  // registrations before the hunk is cleared
#define FUZZ_SMALL_SIZES 64          // lead values below this are the point size itself
#define FUZZ_LARGE_STEP 32           // above: steps up to sizes no page can hold

static refimport_t imports;
static const imageProbe_t *img;
static const materialProbe_t *mat;
static const fontProbe_t *fonts;
static refexport_t *re;
static std::string home;
static glconfig_t config;
static glconfig2_t config2;
static fontInfo_t font;

static void WriteFile(const std::string &qpath, const void *data, size_t size) {
  FILE *f = fopen((home + "/" + qpath).c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

static void Start(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  char tmpl[] = "/tmp/fuzzfontfile.XXXXXX";
  if (!mkdtemp(tmpl)) abort();
  home = tmpl;
  mkdir((home + "/fonts").c_str(), 0750);
  const std::string fallback = fontw::TrueType(fontw::FallbackGlyphs());
  WriteFile("fonts/fallback.ttf", fallback.data(), fallback.size());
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
  img->clearGLCalls();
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
  if (size < 1) return 0;
  const int v = data[0] & 0x7F;
  const int pointSize = v < FUZZ_SMALL_SIZES ? v : FUZZ_SMALL_SIZES + (v - FUZZ_SMALL_SIZES) * FUZZ_LARGE_STEP;
  const char *fallback = (data[0] & 0x80) ? "fonts/fallback.ttf" : nullptr;
  WriteFile("fonts/f.ttf", data + 1, size - 1);
  if (setjmp(fakeDropJump) == 0) {
    re->RegisterFont("fonts/f.ttf", fallback, pointSize, &font);
    glyphInfo_t g;
    // chunk 0 at registration; one more chunk through the engine's record
    for (int ch : {0x41, 0x1F600, 0x43}) re->GlyphChar(&font, ch, &g);
    fontMetrics_t m;
    re->RegisterFontVM("fonts/f.ttf", fallback, pointSize, &m);
    if (m.handle >= 0) {
      re->GlyphCharVM(m.handle, 0x1F601, &g);
      re->UnregisterFontVM(m.handle);
    }
    re->UnregisterFont(&font);
    fontTables_t t;
    fonts->tables(&t);
    for (int i = 0; i < t.maxFonts; i++)
      if (t.usage[i]) abort();
  }
  img->clearGLCalls();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
