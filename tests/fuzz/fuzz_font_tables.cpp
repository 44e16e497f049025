// fuzz_font_tables.cpp: prepared bitmap font tables under fuzzing. Each
// input is written as the table a font registration looks for and the font
// is registered, a few glyphs are asked for and the font is given back;
// inputs of a length outside the accepted range take the scalable route,
// whose font file is absent. No input may crash, read past the table or
// leave a slot in use.
#include "probe_fonts.h"
#include "renderer_fuzz.h"

#define FUZZ_INPUTS_BEFORE_CLEAR 128  // registrations before the hunk is cleared

static FuzzRenderer R;
static const fontProbe_t *fonts;
static fontInfo_t font;

static void Start(void) {
  R.Start("fuzzfonttab", {"fonts", "fonts/fonts"});
  fonts = R.Probe<R_ProbeFonts_t>("R_ProbeFonts")();
}

static void Restart(void) {
  fonts->doneFreeType();
  Fake_HunkClear();
  R.Bench();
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
  R.Write("fonts/fonts/t_16.dat", data, size);
  if (setjmp(fakeDropJump) == 0) {
    R.re->RegisterFont("fonts/t.ttf", nullptr, 16, &font);
    glyphInfo_t g;
    for (int ch : {0, 0x41, 0xFF, 0x100, 0x1F600, -1}) R.re->GlyphChar(&font, ch, &g);
    fontMetrics_t m;
    R.re->RegisterFontVM("fonts/t.ttf", nullptr, 16, &m);
    if (m.handle >= 0) {
      R.re->GlyphCharVM(m.handle, 'z', &g);
      R.re->UnregisterFontVM(m.handle);
    }
    R.re->UnregisterFont(&font);
    fontTables_t t;
    fonts->tables(&t);
    for (int i = 0; i < t.maxFonts; i++)
      if (t.usage[i]) abort();  // every registration was given back
  }
  R.img->clearGLCalls();
  if (++inputs >= FUZZ_INPUTS_BEFORE_CLEAR) {
    inputs = 0;
    if (setjmp(fakeDropJump) == 0) Restart();
  }
  return 0;
}
