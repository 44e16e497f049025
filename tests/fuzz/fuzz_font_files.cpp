// fuzz_font_files.cpp: font file bytes under fuzzing, through registration
// (FreeType's face, the sizes and the line height) and the preparation of
// glyph chunks (boxes, placement on pages, page storing). The first byte
// picks the point size (up to sizes whose glyphs no page can hold) and
// whether the generated fallback font is named; the rest is the font file.
// No input may crash, write past a page, hang or leave a slot in use.
#include "probe_fonts.h"
#include "renderer_fuzz.h"
#include "../../tools/fontwriter.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 64  // registrations before the hunk is cleared
#define FUZZ_SMALL_SIZES 64          // lead values below this are the point size itself
#define FUZZ_LARGE_STEP 32           // above: steps up to sizes no page can hold

static FuzzRenderer R;
static const fontProbe_t *fonts;
static fontInfo_t font;

static void Start(void) {
  R.Start("fuzzfontfile", {"fonts"});
  const std::string fallback = fontw::TrueType(fontw::FallbackGlyphs());
  R.Write("fonts/fallback.ttf", fallback.data(), fallback.size());
  fonts = R.Probe<R_ProbeFonts_t>("R_ProbeFonts")();
}

static void Restart(void) {
  fonts->doneFreeType();
  Fake_HunkClear();
  R.img->bench(&R.config, &R.config2);
  R.img->clearGLCalls();
  R.mat->builtinImages();
  R.mat->initShaders();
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
  R.Write("fonts/f.ttf", data + 1, size - 1);
  if (setjmp(fakeDropJump) == 0) {
    R.re->RegisterFont("fonts/f.ttf", fallback, pointSize, &font);
    glyphInfo_t g;
    // chunk 0 at registration; one more chunk through the engine's record
    for (int ch : {0x41, 0x1F600, 0x43}) R.re->GlyphChar(&font, ch, &g);
    fontMetrics_t m;
    R.re->RegisterFontVM("fonts/f.ttf", fallback, pointSize, &m);
    if (m.handle >= 0) {
      R.re->GlyphCharVM(m.handle, 0x1F601, &g);
      R.re->UnregisterFontVM(m.handle);
    }
    R.re->UnregisterFont(&font);
    fontTables_t t;
    fonts->tables(&t);
    for (int i = 0; i < t.maxFonts; i++)
      if (t.usage[i]) abort();
  }
  R.img->clearGLCalls();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
