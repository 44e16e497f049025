// font_bench.h: the fixture of the font tests: the material bench (the
// probe build of the renderer library on the recording GL, the material
// system started) with the font library running, the generated font files
// written into the home directory, and helpers that register fonts the
// engine's way and the modules' way and read the glyph pages back from the
// recorded uploads.
#pragma once

#include "renderer_materials/material_bench.h"
#include "probe_fonts.h"
#include "../../../tools/fontwriter.h"

class FontBench : public MaterialBench {
 protected:
  const fontProbe_t *F = nullptr;
  fontTables_t T{};
  // engine-side records are big (a pointer per chunk): kept off the stack
  std::vector<fontInfo_t> records = std::vector<fontInfo_t>(4);

  void SetUp() override {
    MaterialBench::SetUp();
    if (HasFatalFailure()) return;
    R_ProbeFonts_t fn = (R_ProbeFonts_t)dlsym(lib, "R_ProbeFonts");
    ASSERT_TRUE(fn);
    F = fn();
    F->tables(&T);
    Write("fonts/test.ttf", fontw::TrueType(fontw::MainGlyphs()));
    Write("fonts/fallback.ttf", fontw::TrueType(fontw::FallbackGlyphs()));
    Write("fonts/full.ttf", fontw::TrueType(fontw::FullGlyphs()));
    Write("fonts/bitmap.bdf", fontw::Bdf());
    Write("fonts/garbage.ttf", fontw::Garbage());
    WriteImage("fonts/bmpage.tga");
    Init();
    F->initFreeType();
  }

  void TearDown() override {
    if (F) F->doneFreeType();
    MaterialBench::TearDown();
  }

  // The engine's registration into records[n]; the output in *out.
  int Register(const char *name, const char *fallback, int size, int n = 0, std::string *out = nullptr) {
    memset(&records[n], 0, sizeof(fontInfo_t));
    const std::string text = Output([&] { re->RegisterFont(name, fallback, size, &records[n]); });
    if (out) *out = text;
    return Slot(records[n]);
  }
  // The slot a record was registered into, -1 for a cleared record.
  int Slot(const fontInfo_t &f) {
    if (!f.name[0]) return -1;
    for (int i = 0; i < T.maxFonts; i++)
      if (T.usage[i] && T.fonts[i].pointSize == f.pointSize && !strcmp(T.fonts[i].name, f.name)) return i;
    return -1;
  }
  fontMetrics_t RegisterVM(const char *name, const char *fallback, int size, std::string *out = nullptr) {
    fontMetrics_t m;
    memset(&m, 0x55, sizeof(m));
    const std::string text = Output([&] { re->RegisterFontVM(name, fallback, size, &m); });
    if (out) *out = text;
    return m;
  }
  glyphInfo_t Glyph(fontInfo_t &f, int ch) {
    glyphInfo_t g;
    memset(&g, 0x55, sizeof(g));
    re->GlyphChar(&f, ch, &g);
    return g;
  }
  glyphInfo_t GlyphVM(fontHandle_t h, int ch) {
    glyphInfo_t g;
    memset(&g, 0x55, sizeof(g));
    re->GlyphCharVM(h, ch, &g);
    return g;
  }
  static bool IsZero(const glyphInfo_t &g) {
    static const glyphInfo_t zero{};
    return !memcmp(&g, &zero, sizeof(g));
  }
  static bool Same(const glyphInfo_t &a, const glyphInfo_t &b) { return !memcmp(&a, &b, sizeof(a)); }

  // The luminance-alpha uploads since the last clear: one per stored page.
  std::vector<const probeGLCall_t *> Pages() {
    std::vector<const probeGLCall_t *> pages;
    for (int i = 0; i < img->glCalls(); i++) {
      const probeGLCall_t *c = img->glCall(i);
      if (!strcmp(c->call, "TexImage2D") && c->format == GL_LUMINANCE_ALPHA) pages.push_back(c);
    }
    return pages;
  }
  int ZoneBlocks() const { return fake.zoneBlocks; }
};
