// Fonts: registration names and the files they read, slots and both
// callers' counts, glyph look-ups and lazy chunks, glyph boxes and pages,
// bitmap font tables, FreeType failures, point sizes too big for a page,
// names too long for their pages, and the release at renderer shutdown.
#include "font_bench.h"

namespace {

using Fonts = FontBench;

constexpr int FONT_TEST_ROW_END = 510;  // no glyph reaches this column

// The names a registration builds and the files it reads, in order.
TEST_F(Fonts, RegistrationNamesAndReads) {
  Write("fonts/arial.ttf", fontw::TrueType(fontw::MainGlyphs()));
  Write("myfont", fontw::TrueType(fontw::MainGlyphs()));
  struct Case {
    const char *name, *fallback;
    int size;
    const char *reads, *registered, *firstPage;
  } cases[] = {
      {"fonts/arial.ttf", nullptr, 0, "fonts/fonts/arial_12.dat\nfonts/arial.ttf\n", "fonts/arial#12",
       "fonts/arial#12_0_0_12.png"},
      // no extension: the one table name, and the fallback is ignored
      {"myfont", "fonts/fallback.ttf", 16, "fonts/fontImage_16.dat\nmyfont\n", "myfont#16", "myfont#16_0_0_16.png"},
      {"fonts/test.ttf", "fonts/fallback.ttf", 16, "fonts/fonts/test_16.dat\nfonts/test.ttf\nfonts/fallback.ttf\n",
       "fonts/test#fonts/fallback#16", "fonts/test#fonts/fallback#16_0_0_16.png"},
      // the bytes of fonts/test.ttf are still in the file cache: not read again
      {"fonts/test.ttf", nullptr, -3, "fonts/fonts/test_12.dat\n", "fonts/test#12",
       "fonts/test#12_0_0_12.png"},
  };
  int n = 0;
  for (const Case &c : cases) {
    Fake_ClearReadLog();
    std::string out;
    const int slot = Register(c.name, c.fallback, c.size, n % 4, &out);
    ASSERT_GE(slot, 0) << c.name << out;
    fontInfo_t &f = records[n % 4];
    EXPECT_EQ(Fake_ReadLog(), std::string(c.reads)) << c.name;
    EXPECT_STREQ(f.name, c.registered);
    EXPECT_EQ(f.pointSize, c.size > 0 ? c.size : 12);
    EXPECT_TRUE(f.face) << c.name;
    const glyphInfo_t a = Glyph(f, 'A');
    EXPECT_GT(a.glyph, 0) << c.name;
    EXPECT_EQ(std::string(a.shaderName), std::string(c.firstPage).substr(0, 31)) << c.name;
    n++;
  }
  // the fallback really is ignored for a name without extension
  const int slot = Register("myfont", "fonts/fallback.ttf", 16);
  EXPECT_FALSE(T.fonts[slot].fallback);
}

TEST_F(Fonts, SlotsCountsAndTheFileCache) {
  const int a = Register("fonts/test.ttf", "fonts/fallback.ttf", 16, 0);
  ASSERT_GE(a, 0);
  EXPECT_EQ(Register("FONTS/TEST.TTF", "fonts/FALLBACK.ttf", 16, 1), a);  // names compared without case
  EXPECT_EQ(T.usage[a], 2u);
  EXPECT_EQ(records[1].glyphBlock[0], records[0].glyphBlock[0]);  // the slot's chunks are shared
  const int b = Register("fonts/test.ttf", "fonts/fallback.ttf", 17, 2);
  EXPECT_NE(b, a);
  EXPECT_EQ(T.fileCounts(0) + T.fileCounts(1), 4) << "two faces each of the same two files";

  // 14 more distinct fonts fill the table; the 17th is refused
  for (int size = 20; size < 34; size++) ASSERT_GE(Register("fonts/full.ttf", nullptr, size, 3), 0) << size;
  std::string out;
  EXPECT_EQ(Register("fonts/full.ttf", nullptr, 40, 3, &out), -1);
  EXPECT_EQ(out, "RE_RegisterFont: Too many fonts registered already.\n");
  EXPECT_FALSE(records[3].face);
  EXPECT_FALSE(records[3].glyphBlock[0]);
  EXPECT_EQ(RegisterVM("fonts/full.ttf", nullptr, 40).handle, -1);
  // an existing font is still found
  EXPECT_EQ(Register("fonts/test.ttf", "fonts/fallback.ttf", 16, 3), a);
  EXPECT_EQ(T.usage[a], 3u);
  for (int i = 0; i < 3; i++) re->UnregisterFont(&records[0]);
  EXPECT_EQ(T.usage[a], 0u);
  EXPECT_FALSE(T.fonts[a].face);
  re->UnregisterFont(&records[0]);  // nothing left to give back: nothing happens
  EXPECT_EQ(T.usage[b], 1u);
}

TEST_F(Fonts, EngineAndModuleShareASlot) {
  const int slot = Register("fonts/test.ttf", nullptr, 16);
  ASSERT_GE(slot, 0);
  // a slot only the engine registered answers no module
  EXPECT_TRUE(IsZero(GlyphVM(slot, 'A')));
  const fontMetrics_t m = RegisterVM("fonts/test.ttf", nullptr, 16);
  ASSERT_EQ(m.handle, slot);
  EXPECT_EQ(m.isBitmap, 1) << "set for scalable fonts";
  EXPECT_EQ(m.pointSize, 16);
  EXPECT_EQ(m.height, records[0].height);
  EXPECT_FLOAT_EQ(m.glyphScale, records[0].glyphScale);
  EXPECT_EQ(T.usage[slot], 2u);
  EXPECT_EQ(T.usageVM[slot], 1u);
  EXPECT_TRUE(Same(GlyphVM(slot, 'A'), Glyph(records[0], 'A')));

  re->UnregisterFont(&records[0]);
  EXPECT_EQ(T.usage[slot], 1u);
  EXPECT_GT(GlyphVM(slot, 'A').glyph, 0) << "the module still holds it";
  re->UnregisterFontVM(slot);
  EXPECT_EQ(T.usage[slot], 0u);
  EXPECT_TRUE(IsZero(GlyphVM(slot, 'A')));
  for (int bad : {16, -1, 1000}) {
    EXPECT_TRUE(IsZero(GlyphVM(bad, 'A'))) << bad;
    re->UnregisterFontVM(bad);  // ignored
  }
  glyphInfo_t g;
  re->GlyphVM(slot, nullptr, &g);
  EXPECT_TRUE(IsZero(g));

  // the engine giving back more than it took releases the slot: the
  // module's handle then answers nothing, and its give-back is ignored
  const int again = Register("fonts/test.ttf", nullptr, 16);
  ASSERT_EQ(RegisterVM("fonts/test.ttf", nullptr, 16).handle, again);
  re->UnregisterFont(&records[0]);
  re->UnregisterFont(&records[0]);
  EXPECT_EQ(T.usage[again], 0u);
  EXPECT_EQ(T.usageVM[again], 0u);
  EXPECT_TRUE(IsZero(GlyphVM(again, 'A')));
  const int other = Register("fonts/fallback.ttf", nullptr, 16);
  ASSERT_EQ(other, again) << "the slot is free again";
  re->UnregisterFontVM(again);
  EXPECT_EQ(T.usage[other], 1u);
}

// Code points outside Unicode's scalars, and U+FFFD itself, draw the
// glyph at code point 0 of chunk 0: the font's U+FFFD.
TEST_F(Fonts, InvalidCodePointsAndMissingGlyphs) {
  ASSERT_GE(Register("fonts/test.ttf", "fonts/fallback.ttf", 16), 0);
  fontInfo_t &f = records[0];
  const glyphInfo_t replacement = f.glyphBlock[0][0];
  ASSERT_GT(replacement.glyph, 0);
  EXPECT_EQ(replacement.height, 10);  // the 8-pixel square of U+FFFD
  for (int ch : {0xD800, 0xDFFF, 0xFFFD, -5, 0x110000, 0, (int)'D', 0x7FFFFFFF})
    EXPECT_TRUE(Same(Glyph(f, ch), replacement)) << std::hex << ch;
  // the fallback face supplies what the main face lacks
  const glyphInfo_t c = Glyph(f, 'C');
  EXPECT_GT(c.glyph, 0);
  EXPECT_EQ(c.height, 7);  // 320 units: 5 pixels and the margins
  // 'A' is the main face's 10-pixel square, not the fallback's
  EXPECT_EQ(Glyph(f, 'A').height, 12);
}

TEST_F(Fonts, ChunksArePreparedOnFirstUsePerRecord) {
  const int slot = Register("fonts/test.ttf", "fonts/fallback.ttf", 16);
  ASSERT_GE(slot, 0);
  fontInfo_t &f = records[0];
  EXPECT_FALSE(f.glyphBlock[0x1F6]);
  const glyphInfo_t smile = Glyph(f, 0x1F600);
  ASSERT_TRUE(f.glyphBlock[0x1F6]);
  EXPECT_NE(f.glyphBlock[0x1F6], T.nullGlyphs);
  EXPECT_GT(smile.glyph, 0);
  EXPECT_EQ(smile.height, 8);                          // 6-pixel square
  EXPECT_EQ(std::string(smile.shaderName).substr(0, 31), std::string("fonts/test#fonts/fallback#16_502_0_16.png").substr(0, 31));
  // a UTF-8 character names the same code point (U+1F600)
  glyphInfo_t utf8;
  re->Glyph(&f, "\xF0\x9F\x98\x80 and more", &utf8);
  EXPECT_TRUE(Same(utf8, smile));
  EXPECT_GT(Glyph(f, 0x1F601).glyph, 0);               // from the fallback
  EXPECT_EQ(Glyph(f, 0x1F601).height, 9);
  EXPECT_TRUE(Same(Glyph(f, 0x1F6FF), f.glyphBlock[0][0]));  // missing: U+FFFD
  // a chunk without any glyph shares the empty block
  EXPECT_TRUE(Same(Glyph(f, 0x1F700), f.glyphBlock[0][0]));
  EXPECT_EQ(f.glyphBlock[0x1F7], T.nullGlyphs);
  // the slot's own record has not prepared these chunks
  EXPECT_FALSE(T.fonts[slot].glyphBlock[0x1F6]);
  EXPECT_FALSE(T.fonts[slot].glyphBlock[0x1F7]);
  // a chunk outside the table is left alone
  F->renderChunk(&f, GLYPH_CHUNKS);
  F->renderChunk(&f, -1);
}

TEST_F(Fonts, GlyphScaleAndLineHeight) {
  struct Case {
    const char *scale;
    int size;
    float glyphScale;
    int height;
  } cases[] = {
      // height -1: the scale is not exact in binary, and the height is rounded up
      {"36", 18, 2.0f, 36}, {"100", 18, 64.0f / 18, -1}, {"10", 18, 24.0f / 18, -1},
      {"abc", 18, 24.0f / 18, -1}, {"nan", 18, 24.0f / 18, -1}, {"36", 16, 36.0f / 16, 36},
      {"64", 16, 4.0f, 64}, {"24", 16, 1.5f, 24},
  };
  for (const Case &c : cases) {
    matbench::Imports().Cvar_Set("r_fontScale", c.scale);
    ASSERT_GE(Register("fonts/test.ttf", nullptr, c.size), 0) << c.scale;
    EXPECT_FLOAT_EQ(records[0].glyphScale, c.glyphScale) << c.scale;
    // line spacing 1024 units = one em = the point size in pixels, times the scale
    if (c.height >= 0) {
      EXPECT_EQ(records[0].height, c.height) << c.scale;
    }
    re->UnregisterFont(&records[0]);
  }
}

// The squares and bars come out with the margin box the text drawer
// expects, and each one's coverage sits inside its s, t rectangle of the
// page that was uploaded.
TEST_F(Fonts, GlyphBoxesAndTheirPage) {
  img->clearGLCalls();
  ASSERT_GE(Register("fonts/test.ttf", nullptr, 16), 0);
  fontInfo_t &f = records[0];
  struct Case {
    int ch, height, pitch, top, bottom, xSkip, inkX, inkY, inkW, inkH;
  } cases[] = {
      // 'A': 10-pixel square one pixel right of the origin, on the baseline
      {'A', 12, 12, 11, -64, 13, 1, 1, 10, 10},
      // 'B': 2 x 20 bar from 4 below the baseline: box 4 wide, 22 high
      {'B', 22, 4, 17, -320, 7, 1, 1, 2, 20},
      // 'W': 100 x 2 bar on the baseline
      {'W', 4, 104, 3, -64, 103, 1, 1, 100, 2},
      // U+FFFD (drawn at code point 0): 8-pixel square, box 10 wide
      {0, 10, 12, 9, -64, 11, 1, 1, 8, 8},
  };
  const std::vector<const probeGLCall_t *> pages = Pages();
  ASSERT_EQ(pages.size(), 1u);
  const probeGLCall_t *page = pages[0];
  EXPECT_EQ(page->width, 512);
  EXPECT_EQ(page->height, 32) << "one row of at most 22 pixels: 23 rows cut to 32";
  ASSERT_EQ(page->dataBytes, 512 * 32 * 2);
  std::vector<bool> inside(512 * 32, false);
  for (const Case &c : cases) {
    const glyphInfo_t g = Glyph(f, c.ch);
    EXPECT_EQ(g.height, c.height) << c.ch;
    EXPECT_EQ(g.pitch, c.pitch) << c.ch;
    EXPECT_EQ(g.imageWidth, c.pitch) << c.ch;
    EXPECT_EQ(g.imageHeight, c.height) << c.ch;
    EXPECT_EQ(g.top, c.top) << c.ch;
    EXPECT_EQ(g.bottom, c.bottom) << c.ch;
    EXPECT_EQ(g.xSkip, c.xSkip) << c.ch;
    EXPECT_FLOAT_EQ(g.s2 - g.s, c.pitch / 512.0f) << c.ch;
    EXPECT_FLOAT_EQ(g.t2 - g.t, c.height / 32.0f) << c.ch;
    const int x0 = (int)lroundf(g.s * 512), y0 = (int)lroundf(g.t * 32);
    for (int y = 0; y < c.height; y++) {
      for (int x = 0; x < c.pitch; x++) {
        ASSERT_LT((y0 + y) * 512 + x0 + x, 512 * 32);
        inside[(y0 + y) * 512 + x0 + x] = true;
        const unsigned char *px = page->data + ((y0 + y) * 512 + x0 + x) * 2;
        const bool ink = x >= c.inkX && x < c.inkX + c.inkW && y >= c.inkY && y < c.inkY + c.inkH;
        EXPECT_EQ(px[0], 255);
        EXPECT_EQ(px[1], ink ? 255 : 0) << "glyph " << c.ch << " at " << x << "," << y;
      }
    }
  }
  for (int i = 0; i < 512 * 32; i++)
    if (!inside[i]) {
      ASSERT_EQ(page->data[i * 2 + 1], 0) << "ink outside every glyph at " << i % 512 << "," << i / 512;
    }
}

TEST_F(Fonts, StoredPageHeightScaleAndAlpha) {
  struct Case {
    int yEnd, height;
  } heights[] = {{0, 2}, {1, 4}, {2, 4}, {3, 8}, {100, 128}, {126, 128}, {127, 256}, {254, 256}, {255, 512}, {511, 512}};
  std::vector<unsigned char> bitmap(512 * 512, 0);
  std::vector<glyphInfo_t> block(256);
  fontInfo_t &f = records[0];
  memset(&f, 0, sizeof(f));
  Br_strncpyz(f.name, "probe#16", sizeof(f.name));
  f.pointSize = 16;
  f.glyphBlock[2] = block.data();
  for (const Case &c : heights) {
    img->clearGLCalls();
    Output([&] { F->storeImage(&f, 2, 3, 0, 1, bitmap.data(), c.yEnd); });
    ASSERT_EQ(Pages().size(), 1u);
    EXPECT_EQ(Pages()[0]->height, c.height) << c.yEnd;
  }

  // brightest coverage 128 becomes alpha 255, the rest in proportion
  bitmap[0] = 128, bitmap[1] = 64, bitmap[512 * 99 + 7] = 1;
  for (int i = 0; i < 256; i++) block[i] = glyphInfo_t{};
  block[4].t = 0.125f, block[4].t2 = 0.25f, block[4].shaderName[0] = 1;  // placed
  block[5].t = 0.125f, block[5].t2 = 0.25f;                              // not placed
  block[9].t = 0.125f, block[9].t2 = 0.25f, block[9].shaderName[0] = 1;  // another page's
  img->clearGLCalls();
  Output([&] { F->storeImage(&f, 2, 3, 4, 9, bitmap.data(), 100); });
  ASSERT_EQ(Pages().size(), 1u);
  const probeGLCall_t *page = Pages()[0];
  ASSERT_EQ(page->height, 128);
  EXPECT_EQ(page->data[1], 255);
  EXPECT_EQ(page->data[3], 127);
  EXPECT_EQ(page->data[(512 * 99 + 7) * 2 + 1], 1);
  EXPECT_EQ(page->data[(512 * 99 + 7) * 2], 255);
  EXPECT_FLOAT_EQ(block[4].t, 0.5f);
  EXPECT_FLOAT_EQ(block[4].t2, 1.0f);
  EXPECT_FLOAT_EQ(block[5].t, 0.5f);
  EXPECT_FLOAT_EQ(block[9].t, 0.125f) << "outside from .. to - 1";
  EXPECT_GT(block[4].glyph, 0);
  EXPECT_STREQ(block[4].shaderName, "probe#16_2_3_16.png");
  EXPECT_EQ(block[5].glyph, 0);
  EXPECT_EQ(block[9].glyph, 0);

  // nothing covered: alpha 0 everywhere
  std::fill(bitmap.begin(), bitmap.end(), 0);
  img->clearGLCalls();
  Output([&] { F->storeImage(&f, 2, 4, 0, 0, bitmap.data(), 10); });
  ASSERT_EQ(Pages().size(), 1u);
  for (int i = 0; i < Pages()[0]->dataBytes; i += 2) ASSERT_EQ(Pages()[0]->data[i + 1], 0);
}

// Prepared tables of 20485 to 20548 bytes are read; any other length takes
// the scalable route.
TEST_F(Fonts, BitmapFontTables) {
  struct Case {
    int bytes;
    bool unterminated, bitmap;
  } cases[] = {{20485, false, true}, {20548, true, true}, {20484, false, false}, {20549, false, false}};
  Write("fonts/bm.ttf", fontw::TrueType(fontw::MainGlyphs()));
  const brhandle_t page = M->registerShader("fonts/bmpage");
  ASSERT_GT(page, 0);
  for (const Case &c : cases) {
    fontw::BitmapOptions o;
    o.totalBytes = c.bytes;
    o.unterminated = c.unterminated;
    const std::string table = fontw::BitmapFont(o);
    ASSERT_EQ((int)table.size(), c.bytes);
    Write("fonts/fonts/bm_16.dat", table);
    Fake_ClearReadLog();
    const int slot = Register("fonts/bm.ttf", nullptr, 16);
    ASSERT_GE(slot, 0) << c.bytes;
    fontInfo_t &f = records[0];
    const std::string log = Fake_ReadLog();
    EXPECT_EQ(f.face == nullptr, c.bitmap) << c.bytes;
    EXPECT_EQ(log.find("fonts/bm.ttf\n") == std::string::npos, c.bitmap) << log;
    if (c.bitmap) {
      // the length, then the table; then only the images of unknown page names
      EXPECT_EQ(log.substr(0, 44), "fonts/fonts/bm_16.dat\nfonts/fonts/bm_16.dat\n");
      EXPECT_FLOAT_EQ(f.glyphScale, 0.25f);
      EXPECT_EQ(f.height, 16);
      EXPECT_EQ(f.pointSize, 16);
      EXPECT_STREQ(f.name, "fonts/bm#16");
      const glyphInfo_t b = Glyph(f, 'b');
      EXPECT_EQ(b.glyph, page) << "the stored handle is replaced";
      EXPECT_EQ(b.height, 10 + 'b' % 7);
      EXPECT_EQ(b.xSkip, 13);
      EXPECT_FLOAT_EQ(b.s, (float)(('b' - 0x20) % 16) / 16.0f);
      EXPECT_STREQ(b.shaderName, "fonts/bmpage");
      EXPECT_EQ(f.glyphBlock[0][200].glyph, 0);  // no page named
      if (c.unterminated) {
        EXPECT_EQ(std::string(f.glyphBlock[0]['A'].shaderName), std::string(31, 'u'));
      }
      // other chunks of a bitmap font hold nothing
      EXPECT_TRUE(Same(Glyph(f, 0x400), f.glyphBlock[0][0]));
      EXPECT_EQ(f.glyphBlock[4], T.nullGlyphs);
      EXPECT_EQ(RegisterVM("fonts/bm.ttf", nullptr, 16).isBitmap, 0) << "clear for bitmap tables";
      re->UnregisterFontVM(slot);
    }
    re->UnregisterFont(&f);
    EXPECT_EQ(T.usage[slot], 0u);
  }
}

TEST_F(Fonts, FreeTypeFailures) {
  struct Case {
    const char *name, *fallback;
    int size;
    const char *message;
    int handle;  // 0: registered
  } cases[] = {
      {"fonts/bitmap.bdf", nullptr, 16, "Non-outline fonts are not supported\n", 0},
      {"fonts/bitmap.bdf", nullptr, 12, "RE_RegisterFont: FreeType2, Unable to set face char size.\n", -1},
      {"fonts/garbage.ttf", nullptr, 16, "RE_RegisterFont: FreeType2, unable to allocate new face.\n", -1},
      {"fonts/missing.ttf", nullptr, 16, "RE_RegisterFont: Unable to read font file fonts/missing.ttf\n", -1},
      {"fonts/test.ttf", "fonts/none.ttf", 16, "RE_RegisterFont: Unable to read font file fonts/none.ttf\n", -1},
      {"fonts/test.ttf", "fonts/garbage.ttf", 16, "RE_RegisterFont: FreeType2, unable to allocate new face.\n", -1},
      {"fonts/test.ttf", "fonts/bitmap.bdf", 12, "RE_RegisterFont: FreeType2, Unable to set face char size.\n", -1},
      {"fonts/test.ttf", nullptr, 0x10000, "RE_RegisterFont: FreeType2, Unable to set face char size.\n", -1},
  };
  const int zone = ZoneBlocks();
  for (const Case &c : cases) {
    std::string out;
    const int slot = Register(c.name, c.fallback, c.size, 0, &out);
    EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
    if (c.handle < 0) {
      EXPECT_EQ(slot, -1) << c.name;
      EXPECT_FALSE(records[0].face);
      EXPECT_FALSE(records[0].glyphBlock[0]);
      EXPECT_EQ(RegisterVM(c.name, c.fallback, c.size).handle, -1);
    } else {
      ASSERT_GE(slot, 0) << out;
      EXPECT_EQ(records[0].glyphBlock[0], T.nullGlyphs) << "no outline, so no glyph";
      re->UnregisterFont(&records[0]);
    }
    for (int i = 0; i < 16; i++) EXPECT_EQ(T.fileCounts(i), 0) << c.name << " keeps file bytes";
    for (int i = 0; i < T.maxFonts; i++) EXPECT_EQ(T.usage[i], 0u);
  }
  EXPECT_EQ(ZoneBlocks(), zone);

  // without the library only bitmap tables register
  F->doneFreeType();
  std::string out;
  EXPECT_EQ(Register("fonts/test.ttf", nullptr, 16, 0, &out), -1);
  EXPECT_EQ(out, "RE_RegisterFont: FreeType not initialized.\n");
  Write("fonts/fonts/test_16.dat", fontw::BitmapFont());
  EXPECT_GE(Register("fonts/test.ttf", nullptr, 16), 0);
}

// Point sizes whose glyphs cannot fit a 512-pixel page: such glyphs are
// left out, the rest are placed, and the chunk preparation ends. The
// sanitizer build sees any write past the page.
TEST_F(Fonts, GlyphsTooBigForAPage) {
  struct Case {
    int size;
    size_t pages;
    bool replacement, square;  // U+FFFD and 'A' placed
  } cases[] = {
      {2000, 0, false, false},  // every glyph 510 pixels or more
      {1000, 1, true, false},   // U+FFFD is 500 pixels, 'A' 625, 'B' 1250 high
      {100, 1, true, true},     // only 'W' is too wide (625 pixels), on a row of its own it would spill
      {700, 2, true, true},     // U+FFFD 350 and 'A' 437 share no page
      {300, 1, true, true},     // all on one row
  };
  for (const Case &c : cases) {
    img->clearGLCalls();
    std::string out;
    const int slot = Register("fonts/test.ttf", nullptr, c.size, 0, &out);
    ASSERT_GE(slot, 0) << c.size << out;
    fontInfo_t &f = records[0];
    EXPECT_EQ(Pages().size(), c.pages) << c.size;
    for (const probeGLCall_t *p : Pages()) EXPECT_LE(p->height, 512);
    if (c.pages == 0) {
      EXPECT_EQ(f.glyphBlock[0], T.nullGlyphs);
    }
    const glyphInfo_t r = Glyph(f, 0), a = Glyph(f, 'A');
    EXPECT_EQ(r.glyph > 0, c.replacement) << c.size;
    EXPECT_EQ(f.glyphBlock[0]['A'].glyph > 0, c.square) << c.size;
    if (!c.square) {
      EXPECT_TRUE(Same(a, r)) << "a left-out glyph draws as U+FFFD";
    }
    EXPECT_EQ(f.glyphBlock[0]['W'].glyph, 0) << c.size << ": 'W' is 510 pixels wide or more";
    if (c.pages == 2) {
      EXPECT_EQ(std::string(r.shaderName), std::string("fonts/test#700_0_0_700.png").substr(0, 31));
      EXPECT_EQ(std::string(a.shaderName), std::string("fonts/test#700_0_1_700.png").substr(0, 31));
      EXPECT_NE(r.glyph, a.glyph);
      EXPECT_FLOAT_EQ(a.t, 0.0f);
      EXPECT_EQ(a.s, 0.0f);
    }
    for (int ch : {0x1F600, 0x1F602}) Glyph(f, ch);
    re->UnregisterFont(&f);
  }
}

// A chunk too big for one page fills pages row by row: every code point
// gets a glyph, no two glyphs of a page overlap, each lies inside its page,
// and only the last page is cut shorter.
TEST_F(Fonts, ChunkOverSeveralPages) {
  img->clearGLCalls();
  ASSERT_GE(Register("fonts/full.ttf", nullptr, 100), 0);
  fontInfo_t &f = records[0];
  const std::vector<const probeGLCall_t *> pages = Pages();
  ASSERT_GE(pages.size(), 3u);
  std::map<std::string, std::vector<int>> byPage;
  for (int ch = 0x21; ch <= 0xFF; ch++) {
    const glyphInfo_t &g = f.glyphBlock[0][ch];
    ASSERT_GT(g.glyph, 0) << ch;
    byPage[g.shaderName].push_back(ch);
  }
  ASSERT_EQ(byPage.size(), pages.size());
  for (size_t p = 0; p < pages.size(); p++) {
    const std::string name = std::string("fonts/full#100_0_") + std::to_string(p) + "_100.png";
    const auto it = byPage.find(name.substr(0, 31));
    ASSERT_NE(it, byPage.end()) << name;
    const int h = pages[p]->height;
    EXPECT_EQ(h == 512, p + 1 < pages.size()) << p;
    struct Rect {
      int x0, y0, x1, y1;
    };
    std::vector<Rect> rects;
    for (int ch : it->second) {
      const glyphInfo_t &g = f.glyphBlock[0][ch];
      const Rect r = {(int)lroundf(g.s * 512), (int)lroundf(g.t * h), (int)lroundf(g.s2 * 512),
                      (int)lroundf(g.t2 * h)};
      EXPECT_EQ(r.x1 - r.x0, g.pitch) << ch;
      EXPECT_EQ(r.y1 - r.y0, g.height) << ch;
      EXPECT_LT(r.x1, FONT_TEST_ROW_END) << ch;
      EXPECT_LE(r.y1, h) << ch;
      for (const Rect &o : rects)
        EXPECT_TRUE(r.x1 <= o.x0 || o.x1 <= r.x0 || r.y1 <= o.y0 || o.y1 <= r.y0) << "overlap at " << ch;
      rects.push_back(r);
    }
  }
}

// Font files share a cache of 16: when it is full, a new file is not read.
TEST_F(Fonts, FileCacheFull) {
  const std::string ttf = fontw::TrueType(fontw::MainGlyphs());
  for (int i = 0; i < 17; i++) Write("fonts/c" + std::to_string(i) + ".ttf", ttf);
  for (int i = 0; i < 8; i++) {
    const std::string main = "fonts/c" + std::to_string(2 * i) + ".ttf";
    const std::string fallback = "fonts/c" + std::to_string(2 * i + 1) + ".ttf";
    ASSERT_GE(Register(main.c_str(), fallback.c_str(), 16, i % 4), 0) << i;
  }
  std::string out;
  EXPECT_EQ(Register("fonts/c16.ttf", nullptr, 16, 0, &out), -1);
  EXPECT_EQ(out, "RE_RegisterFont: Unable to read font file fonts/c16.ttf\n");
  // a file already held is shared, full or not
  EXPECT_GE(Register("fonts/c0.ttf", nullptr, 20, 0), 0);
  EXPECT_EQ(T.fileCounts(0), 2);
}

// A registration name is refused when its longest page name
// ("<name>_4351_255_<size>.png") would not fit 63 characters.
TEST_F(Fonts, NamesTooLongForTheirPages) {
  const std::string fits = "fonts/" + std::string(38, 'f');   // "<44>#16": 47 + 16 = 63
  const std::string tooLong = "fonts/" + std::string(39, 'f');
  Write(fits + ".ttf", fontw::TrueType(fontw::MainGlyphs()));
  Write(tooLong + ".ttf", fontw::TrueType(fontw::MainGlyphs()));
  std::string out;
  const int slot = Register((fits + ".ttf").c_str(), nullptr, 16, 0, &out);
  EXPECT_GE(slot, 0) << out;
  EXPECT_EQ(std::string(Glyph(records[0], 'A').shaderName), (fits + "#16_0_0_16.png").substr(0, 31));

  Fake_ClearReadLog();
  EXPECT_EQ(Register((tooLong + ".ttf").c_str(), nullptr, 16, 1, &out), -1);
  EXPECT_NE(out.find("WARNING: "), std::string::npos) << out;
  EXPECT_NE(out.find("too long"), std::string::npos) << out;
  EXPECT_STREQ(Fake_ReadLog(), "") << "refused before any file is read";
  EXPECT_FALSE(records[1].glyphBlock[0]);
  EXPECT_EQ(RegisterVM((tooLong + ".ttf").c_str(), nullptr, 16).handle, -1);
  // the point size's digits count; so does a fallback's name
  EXPECT_EQ(Register((fits + ".ttf").c_str(), nullptr, 100, 1), -1);
  EXPECT_EQ(Register("fonts/test.ttf", (fits + ".ttf").c_str(), 16, 1), -1);
  EXPECT_EQ(Register(std::string(300, 'n').c_str(), nullptr, 16, 1), -1);
}

// Renderer shutdown releases every slot whatever its counts: module
// handles answer zeros and every glyph block is back in the zone.
TEST_F(Fonts, ShutdownReleasesEverything) {
  const int zone = ZoneBlocks();
  Write("fonts/fonts/bm_16.dat", fontw::BitmapFont());
  ASSERT_GE(Register("fonts/test.ttf", "fonts/fallback.ttf", 16, 0), 0);
  ASSERT_GE(Register("fonts/test.ttf", "fonts/fallback.ttf", 16, 1), 0);
  const fontMetrics_t m = RegisterVM("fonts/full.ttf", nullptr, 48);
  ASSERT_GE(m.handle, 0);
  EXPECT_EQ(RegisterVM("fonts/full.ttf", nullptr, 48).handle, m.handle);
  const fontMetrics_t bm = RegisterVM("fonts/bm.ttf", nullptr, 16);
  ASSERT_GE(bm.handle, 0);
  EXPECT_GT(GlyphVM(m.handle, 0x1F600).glyph, 0);  // U+FFFD, after preparing chunk 0x1F6 in the slot
  EXPECT_EQ(T.fonts[m.handle].glyphBlock[0x1F6], T.nullGlyphs);
  EXPECT_GT(ZoneBlocks(), zone);

  F->doneFreeType();
  EXPECT_FALSE(T.running());
  for (int i = 0; i < T.maxFonts; i++) {
    EXPECT_EQ(T.usage[i], 0u) << i;
    EXPECT_EQ(T.usageVM[i], 0u) << i;
    EXPECT_FALSE(T.fonts[i].face) << i;
    EXPECT_FALSE(T.fonts[i].glyphBlock[0]) << i;
  }
  for (int i = 0; i < 16; i++) EXPECT_EQ(T.fileCounts(i), 0);
  EXPECT_TRUE(IsZero(GlyphVM(m.handle, 'A')));
  EXPECT_TRUE(IsZero(GlyphVM(bm.handle, 'A')));
  EXPECT_EQ(ZoneBlocks(), zone);
  F->initFreeType();
  EXPECT_TRUE(T.running());
}

}  // namespace
