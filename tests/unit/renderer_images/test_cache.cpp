// The image cache on the test bench: upload sizes and formats against
// forced capabilities, the name hash and lookups with their fallback order,
// image programs and their error lines, resampling and the software mip
// chain against hand-computed pixels, the colour tables and the lightmap
// colour shift, the texture mode and the image list.
#include "image_bench.h"

namespace {

using RendererImages = ImageBench;

// Each side first goes to a power of two: 300 x 200 rounds down to 256 x 128 or up to 512 x 256,
// and 256 x 256 stays put under either setting. Picmip then halves both sides once per step unless
// B_NOPICMIP is given. A side stops at 1, where 4 >> 3 would give 0. A picture over the limit has
// both sides halved together, so 4096 x 1024 ends as 2048 x 512 and keeps its shape.
TEST_F(RendererImages, UploadSizesFollowRoundingPicmipAndTheLimit) {
  struct {
    const char *roundDown, *picmip;
    int w, h, bits, outW, outH;
  } cases[] = {
      {"1", "0", 300, 200, 0, 256, 128}, {"0", "0", 300, 200, 0, 512, 256},
      {"1", "1", 300, 200, 0, 128, 64},  {"1", "1", 300, 200, B_NOPICMIP, 256, 128},
      {"1", "0", 256, 256, 0, 256, 256}, {"0", "0", 256, 256, 0, 256, 256},
      {"0", "3", 4, 4, 0, 1, 1},         {"0", "0", 4096, 1024, 0, 2048, 512},
  };
  for (const auto &c : cases) {
    // Both settings are written on every turn, because a value left by the previous case would
    // change this one.
    Set("r_roundImagesDown", c.roundDown);
    Set("r_picmip", c.picmip);
    int w = 0, h = 0;
    img->uploadSize(c.w, c.h, c.bits, brfalse, &w, &h);
    EXPECT_EQ(w, c.outW) << c.w << "x" << c.h << " round " << c.roundDown << " picmip " << c.picmip;
    EXPECT_EQ(h, c.outH) << c.w << "x" << c.h << " round " << c.roundDown << " picmip " << c.picmip;
  }
}

// Each case is asked twice, with compression and without. The special flags (alpha only, depth,
// RGBE) name their format outright; the rest depends on whether the pixels hold any alpha below
// 255.
TEST_F(RendererImages, InternalFormatComesFromFlagsAlphaAndCompression) {
  imgw::Picture opaque(4, 4), translucent(4, 4);
  for (int i = 0; i < 16; i++) opaque.rgba[i * 4 + 3] = 255, translucent.rgba[i * 4 + 3] = 255;
  // Only the very last pixel is translucent, and only by one step, so an alpha scan that stops
  // early or allows a tolerance would take this picture for opaque.
  translucent.rgba[15 * 4 + 3] = 254;
  struct {
    const imgw::Picture *pic;
    int bits;
    unsigned compressed, plain;
  } cases[] = {
      {&opaque, 0, T_DXT1, T_RGB8},
      {&translucent, 0, T_DXT5, T_RGBA8},
      {&translucent, B_NOCOMPRESSION, T_RGBA8, T_RGBA8},
      {&translucent, B_ALPHA, T_ALPHA8, T_ALPHA8},
      {&translucent, B_NORMALMAP, T_DXT1, T_RGB8},  // a normal map drops its alpha
      {&opaque, B_NORMALMAP | B_ALPHATEST, T_DXT1A, T_RGBA8},
      {&opaque, B_NORMALMAP | B_DISPLACEMAP, T_DXT3, T_RGBA8},
      {&translucent, B_LIGHTMAP, T_DXT1, T_RGB8},  // no alpha scan
      {&translucent, B_DEPTH24, T_DEPTH24, T_DEPTH24},
      {&translucent, B_RGBE, T_RGBA8, T_RGBA8},
      {&translucent, B_RGBA16F, T_DXT5, T_RGBA8},  // no float textures on this bed
  };
  for (const auto &c : cases) {
    // A fresh Caps per case, since the TC_NONE written further down would otherwise leak into the
    // next compressed expectation.
    Caps caps;
    img->bench(&caps.c, &caps.c2);
    EXPECT_EQ(img->internalFormat(c.pic->rgba.data(), 4, 4, c.bits), c.compressed) << "bits " << c.bits;
    caps.c.textureCompression = TC_NONE;
    img->bench(&caps.c, &caps.c2);
    EXPECT_EQ(img->internalFormat(c.pic->rgba.data(), 4, 4, c.bits), c.plain) << "bits " << c.bits;
  }
  // B_RGBA16F falls back to the ordinary alpha-scanned formats in the table above; with
  // textureFloatAvailable set, the same flag and the same pixels must give the half-float format.
  Caps floats;
  floats.c2.textureFloatAvailable = brtrue;
  img->bench(&floats.c, &floats.c2);
  EXPECT_EQ(img->internalFormat(translucent.rgba.data(), 4, 4, B_RGBA16F), T_RGBA16F);
}

TEST_F(RendererImages, HashFoldsCaseAndBackslashes) {
  // An empty name adds nothing to the sum, so it lands in bucket 0.
  EXPECT_EQ(img->hash(""), 0);
  EXPECT_EQ(img->hash("textures/a.tga"), img->hash("TEXTURES/A.TGA"));
  // Folding must happen before the letters are weighted, otherwise the two spellings of one path
  // would sit in different buckets and the file would be loaded twice. The final mask keeps the
  // result within 0 to 4095: "ab" sums to 23303, which leaves 2823, and the negative sum -119
  // wraps to 3977.
  EXPECT_EQ(img->hash("textures/a.tga"), img->hash("textures\\a.tga"));
  // by hand: 'a' * 119 + 'b' * 120 = 97 * 119 + 98 * 120
  EXPECT_EQ(img->hash("ab"), (97 * 119 + 98 * 120) & 0xFFF);
  // bytes above 127 count as negative
  EXPECT_EQ(img->hash("\xff"), (-1 * 119) & 0xFFF);
}

TEST_F(RendererImages, LookupTriesTheExtensionsInOrderAndCachesUnderTheAskedName) {
  WriteJpeg("foo.jpg", "");
  // Compression is turned off in the setting and in the capabilities, so that no .dds name is
  // tried and the read logs below hold only the ordinary formats.
  Set("r_ext_compressed_textures", "0");
  Caps caps;
  caps.c.textureCompression = TC_NONE;
  img->bench(&caps.c, &caps.c2);
  // The log is compared as a whole string, so it is emptied right before each lookup.
  Fake_ClearReadLog();
  probeImage_t a, b;
  ASSERT_TRUE(img->find("foo.tga", 0, F_DEFAULT, W_REPEAT, "m", &a));
  // The asked name comes first, then its stem with .png, .tga and .jpg in turn. That is why
  // foo.tga shows up twice, and why .jpeg is missing: the search ends at foo.jpg, the one file
  // written.
  EXPECT_STREQ(Fake_ReadLog(), "foo.tga\nfoo.png\nfoo.tga\nfoo.jpg\n");
  // The entry keeps the asked name although the pixels came from foo.jpg. Stored under foo.jpg, it
  // would not be found by the next request for foo.tga.
  EXPECT_STREQ(a.name, "foo.tga");
  Fake_ClearReadLog();
  ASSERT_TRUE(img->find("FOO.TGA", 0, F_DEFAULT, W_REPEAT, "m", &b));
  EXPECT_EQ(a.index, b.index);
  // An empty log shows that the second lookup was answered from the cache, whatever the case of
  // the letters, without touching a file.
  EXPECT_STREQ(Fake_ReadLog(), "");
  Fake_ClearReadLog();
  EXPECT_FALSE(img->find("foo.bmp", 0, F_DEFAULT, W_REPEAT, "m", nullptr));
  // An extension that is not a known image type counts as part of the stem, so the tried
  // extensions are appended to foo.bmp. All of them fail, and the lookup returns false.
  EXPECT_STREQ(Fake_ReadLog(), "foo.bmp.png\nfoo.bmp.tga\nfoo.bmp.jpg\nfoo.bmp.jpeg\n");
  // exact case only
  const std::string out = Output([&] {
    EXPECT_EQ(img->textureId("foo.tga"), a.index);
    // Unlike find, textureId compares letter by letter, so the upper-case name that find accepted
    // above gives -1 here.
    EXPECT_EQ(img->textureId("FOO.TGA"), -1);
  });
  EXPECT_NE(out.find("^3RE_GetTextureId [foo.tga].\n"), std::string::npos);
}

TEST_F(RendererImages, ReuseWithOtherWrapOrPicmipWarnsAndKeepsTheFirst) {
  Write("textures/a.tga", imgw::Tga(imgw::Pattern(4, 4)));
  probeImage_t first, again;
  ASSERT_TRUE(img->find("textures/a.tga", 0, F_DEFAULT, W_REPEAT, "mat", &first));
  // Only the wrap type differs from the first request, so a warning here can come from nothing
  // else.
  std::string out = Output([&] { img->find("textures/a.tga", 0, F_DEFAULT, W_CLAMP, "mat", &again); });
  EXPECT_NE(out.find("WARNING: reused image 'textures/a.tga' with mixed glWrapType parm for shader 'mat'\n"),
            std::string::npos);
  // The caller gets the cached image as it was first made, W_REPEAT included, and not a second
  // copy with the wrap it asked for.
  EXPECT_EQ(again.wrapType, W_REPEAT);
  EXPECT_EQ(again.index, first.index);
  out = Output([&] { img->find("textures/a.tga", B_NOPICMIP, F_DEFAULT, W_REPEAT, "mat", &again); });
  EXPECT_NE(out.find("WARNING: reused image 'textures/a.tga' with mixed allowPicmip parm for shader 'mat\n"),
            std::string::npos);
  // The mismatch of the previous call is repeated unchanged; only the developer level differs, so
  // a missing message must be due to that level.
  Fake_CvarUserSet("developer", "0");
  out = Output([&] { img->find("textures/a.tga", B_NOPICMIP, F_DEFAULT, W_REPEAT, "mat", &again); });
  EXPECT_EQ(out.find("allowPicmip"), std::string::npos);  // developer level only
}

TEST_F(RendererImages, WithCompressionADdsBesideTheNameWinsAndIsReadAgainEachTime) {
  imgw::DdsHeader h;
  h.width = 4, h.height = 4, h.pfFlags = 0x4, h.fourCC = imgw::FourCC("DXT1");
  // Eight zero bytes are exactly one DXT1 block, which is all a 4 x 4 picture needs. The F_LINEAR
  // filter used below takes no further levels.
  Write("foo.dds", imgw::Dds(h, std::string(8, '\0')));
  Write("foo.tga", imgw::Tga(imgw::Pattern(4, 4)));
  probeImage_t a, b;
  std::string out = Output([&] { img->find("foo.tga", 0, F_LINEAR, W_REPEAT, "", &a); });
  EXPECT_NE(out.find("found custom .dds 'foo.dds'\n"), std::string::npos);
  // The entry is cached under foo.dds and not under the asked foo.tga. The next request for
  // foo.tga therefore finds no match and loads the file again, which is why the two indexes
  // differ.
  EXPECT_STREQ(a.name, "foo.dds");
  img->find("foo.tga", 0, F_LINEAR, W_REPEAT, "", &b);
  EXPECT_NE(a.index, b.index);
  // no compression requested: the file itself
  img->find("foo.tga", B_NOCOMPRESSION, F_LINEAR, W_REPEAT, "", &b);
  // B_NOCOMPRESSION skips the search for a .dds, so the entry carries the name that was asked for.
  EXPECT_STREQ(b.name, "foo.tga");
}

// Programs and their messages, each with a material name for the second line.
TEST_F(RendererImages, ProgramErrorsPrintTheirLines) {
  // The two pictures differ in size to provoke the addNormals complaint, and missing.tga is never
  // written, so the second image of displaceMap cannot load.
  Write("a.tga", imgw::Tga(imgw::Pattern(4, 4)));
  Write("b.tga", imgw::Tga(imgw::Pattern(2, 2)));
  // The flag pixels says whether the caller still receives an image. It does once the first map
  // has loaded, even if the rest of the expression fails; a program that breaks before that, or
  // whose keyword is not supported, gives none.
  struct {
    const char *program;
    const char *line;
    bool pixels;
  } cases[] = {
      {"heightMap a.tga", "WARNING: expecting '(', found 'a.tga' for heightMap\n", false},
      {"heightMap ( a.tga 4 )", "WARNING: no matching ',' found for heightMap\n", true},
      {"heightMap ( a.tga , 4 ]", "WARNING: expecting ')', found ']' for heightMap\n", true},
      {"heightMap ( a.tga , 4", "WARNING: failed to parse heightMap(<map>, <float>) expression for shader 'mat'\n", true},
      {"displaceMap ( a.tga , missing.tga )", "WARNING: failed loading of second image for displaceMap\n", true},
      {"addNormals ( a.tga , b.tga )", "WARNING: images for addNormals have different dimensions (4 x 4 != 2 x 2)\n",
       true},
      {"addNormals ( a.tga , b.tga )", "WARNING: failed to parse addNormals(<map>, <map>) expression for shader 'mat'\n",
       true},
      {"invertAlpha ( a.tga", "WARNING: expecting ')', found '' for invertAlpha\n", true},
      {"makeAlpha a.tga", "WARNING: failed to parse makeAlpha(<map>) expression for shader 'mat'\n", false},
      {"smoothNormals ( a.tga )", "WARNING: smoothNormals(<map>) keyword not supported\n", false},
      {"add ( a.tga , a.tga )", "WARNING: add(<map>, <map>) keyword not supported\n", false},
      {"scale ( a.tga , 2 )", "WARNING: scale(<map>, <float> [,float] [,float] [,float]) keyword not supported\n",
       false},
      {"", "WARNING: NULL parameter for R_LoadImage\n", false},
  };
  for (const auto &c : cases) {
    // Starting from null lets the check below tell a program that delivered pixels from one that
    // did not.
    unsigned char *pic = nullptr;
    int w = 0, h = 0, bits = 0;
    const std::string out = Output([&] { img->loadProgram(c.program, &bits, &pic, &w, &h, "mat"); });
    // The output is searched, not compared, because one bad program can print two lines: its own
    // complaint, then the "failed to parse" line with the material name. The addNormals program
    // stands in the table twice, once for each.
    EXPECT_NE(out.find(c.line), std::string::npos) << c.program << "\n" << out;
    EXPECT_EQ(pic != nullptr, c.pixels) << c.program;
    // Also reached with null, in the cases that load nothing.
    img->freePixels(pic);
  }
  // without a material name there is no second line
  unsigned char *pic = nullptr;
  int w, h, bits = 0;
  // This program yields no pixels, as its row in the table shows, so there is nothing to free
  // afterwards.
  const std::string out = Output([&] { img->loadProgram("makeAlpha a.tga", &bits, &pic, &w, &h, ""); });
  EXPECT_EQ(out.find("failed to parse"), std::string::npos);
}

// Flags go in through bits and come back changed in the same variable. The normal map keywords
// drop B_ALPHA and add B_NORMALMAP, while makeIntensity drops both and leaves B_NOPICMIP alone.
TEST_F(RendererImages, ProgramKeywordsTransformPixelsAndFlags) {
  imgw::Picture flat(3, 2), colour(1, 1);
  for (int i = 0; i < 6; i++) flat.Set(i % 3, i / 3, 10, 20, 30, 77);
  colour.Set(0, 0, 10, 100, 250, 40);
  Write("flat.tga", imgw::Tga(flat, {2, 32, false, 0, ""}));
  Write("c.tga", imgw::Tga(colour, {2, 32, false, 0, ""}));
  // The bytes follow from the one pixel (10, 100, 250, 40). Inverting gives 255 - 40 = 215 for
  // alpha and 245, 155, 5 for colour. makeIntensity copies red to all four bytes. makeAlpha and
  // displaceMap put the mean (10 + 100 + 250) / 3 = 120 into alpha. A flat height map has no
  // slope, so its normal (0, 0, 1) packs to 128, 128, 255.
  struct {
    const char *program;
    int bitsIn, bitsOut;
    uint8_t px[4];
  } cases[] = {
      {"heightMap( flat.tga, 4 )", B_ALPHA, B_NORMALMAP, {128, 128, 255, 0}},
      {"invertAlpha( c.tga )", 0, 0, {10, 100, 250, 215}},
      {"invertColor( c.tga )", 0, 0, {245, 155, 5, 40}},
      {"makeIntensity( c.tga )", B_ALPHA | B_NORMALMAP | B_NOPICMIP, B_NOPICMIP, {10, 10, 10, 10}},
      {"makeAlpha( c.tga )", B_NORMALMAP | B_NOPICMIP, B_NORMALMAP, {255, 255, 255, 120}},
      {"displaceMap( c.tga, c.tga )", B_ALPHA, B_NORMALMAP | B_DISPLACEMAP, {10, 100, 250, 120}},
      // (0.004, 0.004, 2) normalised: z just below 1, truncated to 254
      {"addNormals( heightMap( flat.tga, 1 ), heightMap( flat.tga, 2 ) )", 0, B_NORMALMAP, {128, 128, 254, 0}},
  };
  for (const auto &c : cases) {
    unsigned char *pic = nullptr;
    // Reset for each case, because loadProgram writes its result flags over the input.
    int w = 0, h = 0, bits = c.bitsIn;
    img->loadProgram(c.program, &bits, &pic, &w, &h, "mat");
    ASSERT_TRUE(pic) << c.program;
    EXPECT_EQ(bits, c.bitsOut) << c.program;
    for (int k = 0; k < 4; k++) EXPECT_EQ(pic[k], c.px[k]) << c.program << " byte " << k;
    img->freePixels(pic);
  }
  // a failed inner image still completes the syntax and the flags
  unsigned char *pic = nullptr;
  int w, h, bits = B_ALPHA;
  // The caller relies on the flags even without pixels, so B_ALPHA must have turned into
  // B_NORMALMAP although none.tga does not exist.
  img->loadProgram("heightMap( none.tga, 2 )", &bits, &pic, &w, &h, "mat");
  EXPECT_FALSE(pic);
  EXPECT_EQ(bits, B_NORMALMAP);
}

TEST_F(RendererImages, HeightMapSlopesAgainstHandComputedNormals) {
  // heights (R+G+B)/255: 0 and 3 side by side, scale 1: x slope -3
  imgw::Picture p(2, 1);
  p.Set(0, 0, 0, 0, 0);
  p.Set(1, 0, 255, 255, 255);
  Write("h.tga", imgw::Tga(p));
  unsigned char *pic = nullptr;
  int w, h, bits = 0;
  img->loadProgram("heightMap( h.tga, 1 )", &bits, &pic, &w, &h, "");
  ASSERT_TRUE(pic);
  // (-3, 0, 1) / sqrt(10) packed as n * 127 + 128
  EXPECT_EQ(pic[0], (uint8_t)(int)(-3 / sqrtf(10) * 127 + 128));
  // With a single row there is no slope in y, so that component is 0 and packs to 128.
  EXPECT_EQ(pic[1], 128);
  // In numbers, red is -0.949 * 127 + 128 = 7.5, cut to 7, and blue is 0.316 * 127 + 128 = 168.2,
  // cut to 168.
  EXPECT_EQ(pic[2], (uint8_t)(int)(1 / sqrtf(10) * 127 + 128));
  EXPECT_EQ(pic[4 + 0], 128);  // the last column has no slope
  img->freePixels(pic);
}

TEST_F(RendererImages, ResampleTakesTheFourSamplesOfEachOutputPixel) {
  // 4 x 2 -> 2 x 1: step 2.0; columns 0 and 1 for output 0, 2 and 3 for 1;
  // rows (0.25 * 2) = 0 and (0.75 * 2) = 1
  unsigned in[8], out[2];
  uint8_t *b = (uint8_t *)in;
  // The bytes run from 0 to 248 in steps of 8. They are all different, so a sample taken from the
  // wrong column, row or channel changes the result.
  for (int i = 0; i < 32; i++) b[i] = (uint8_t)(i * 8);
  img->resample(in, 4, 2, out, 2, 1, brfalse);
  const uint8_t *o = (const uint8_t *)out;
  for (int k = 0; k < 4; k++) {
    // The second row starts at byte 16. For k = 0 this is (0 + 32 + 128 + 160) >> 2 = 80, and the
    // second output pixel gives (64 + 96 + 192 + 224) >> 2 = 144. The sums are made in int, so
    // they do not wrap at 255.
    EXPECT_EQ(o[k], (b[0 + k] + b[4 + k] + b[16 + k] + b[20 + k]) >> 2);
    EXPECT_EQ(o[4 + k], (b[8 + k] + b[12 + k] + b[24 + k] + b[28 + k]) >> 2);
  }
  // normal maps are renormalised and get alpha 255
  unsigned n[4];
  for (int i = 0; i < 4; i++) ((uint8_t *)n)[i * 4 + 0] = 127, ((uint8_t *)n)[i * 4 + 1] = 127,
                              ((uint8_t *)n)[i * 4 + 2] = 254, ((uint8_t *)n)[i * 4 + 3] = 9;
  unsigned m;
  // A plain average would return 127 and 254 unchanged. The expected 128 and 255 are (0, 0, 1)
  // packed as n * 127 + 128, so the samples have to be unpacked, summed and normalised before
  // packing.
  img->resample(n, 2, 2, &m, 1, 1, brtrue);
  const uint8_t *mo = (const uint8_t *)&m;
  EXPECT_EQ(mo[0], 128);
  EXPECT_EQ(mo[2], 255);
  EXPECT_EQ(mo[3], 255);
  // wider than the fixed tables
  std::vector<unsigned> wideIn(3000, 0x01020304u), wideOut(2500);
  // A constant picture gives the same answer whichever columns are sampled, so the last output
  // pixel only shows whether the whole width was processed.
  img->resample(wideIn.data(), 3000, 1, wideOut.data(), 2500, 1, brfalse);
  EXPECT_EQ(wideOut[2499], 0x01020304u);
}

TEST_F(RendererImages, SoftwareMipsAgainstHandComputedPixels) {
  // box filter of a 2 x 2: each byte the sum >> 2
  uint8_t box[16] = {0, 4, 8, 12, 100, 104, 108, 112, 200, 204, 208, 212, 40, 44, 48, 52};
  // The filter works in place and writes the smaller level over the start of its own input. Byte 0
  // becomes 340 >> 2 = 85 and byte 3 becomes 388 >> 2 = 97.
  img->mip(1, box, 2, 2);
  EXPECT_EQ(box[0], (0 + 100 + 200 + 40) >> 2);
  EXPECT_EQ(box[3], (12 + 112 + 212 + 52) >> 2);
  // one pixel high: neighbouring pairs
  uint8_t line[16] = {10, 0, 0, 0, 20, 0, 0, 0, 30, 0, 0, 0, 41, 0, 0, 0};
  img->mip(1, line, 4, 1);
  // The pair (30, 41) gives 71 >> 1 = 35, rounded down. The second result belongs at byte 4,
  // directly behind the first, because the output rows are packed.
  EXPECT_EQ(line[0], 15);
  EXPECT_EQ(line[4], 35);
  // the 4 x 4 filter of a constant picture keeps it (weights sum to 36)
  std::vector<uint8_t> flat(4 * 4 * 4, 90);
  img->mip(0, flat.data(), 4, 4);
  EXPECT_EQ(flat[0], 90);
  // ... and of a 2 x 2 of one bright pixel: wrap-around weights, by hand
  std::vector<uint8_t> one(2 * 2 * 4, 0);
  // 180 is five times the weight sum of 36, so the expected 180 * 9 / 36 = 45 has no rounding in
  // it.
  one[0] = 180;  // red of pixel (0, 0)
  img->mip(0, one.data(), 2, 2);
  // columns -1..2 masked to 1,0,1,0 and rows likewise: pixel (0,0) sits at
  // places (1,1), (1,3), (3,1), (3,3) with weights 2*2 + 2*1 + 1*2 + 1*1 = 9
  EXPECT_EQ(one[0], 180 * 9 / 36);
}

TEST_F(RendererImages, UploadBuildsTheSoftwareChainWithTints) {
  // One colour everywhere, so filtering alone cannot change a value and any difference in the
  // smaller levels must come from the tint.
  imgw::Picture p(4, 2);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 4; x++) p.Set(x, y, 200, 100, 50, 255);
  Write("m.tga", imgw::Tga(p));
  Set("r_colorMipLevels", "1");
  img->clearGLCalls();
  probeImage_t im;
  // B_NOCOMPRESSION fixes the format at RGB8, and the default filter asks for a full mip chain.
  ASSERT_TRUE(img->find("m.tga", B_NOCOMPRESSION, F_DEFAULT, W_REPEAT, "", &im));
  std::vector<const probeGLCall_t *> levels;
  for (int i = 0; i < img->glCalls(); i++)
    if (!strcmp(img->glCall(i)->call, "TexImage2D")) levels.push_back(img->glCall(i));
  // Fatal on failure, because the checks below index into the list.
  ASSERT_EQ(levels.size(), 3u);  // 4x2, 2x1, 1x1
  EXPECT_EQ(levels[0]->internalFormat, T_RGB8);
  EXPECT_EQ(levels[1]->width, 2);
  EXPECT_EQ(levels[1]->height, 1);
  EXPECT_EQ(levels[2]->level, 2);
  ASSERT_TRUE(levels[1]->data);
  // level 1 tinted with (255, 0, 0, 128): (255 * 128 + 200 * 127) >> 9
  EXPECT_EQ(levels[1]->data[0], (255 * 128 + 200 * 127) >> 9);
  // Green has no share in the red tint, so it only fades: 12700 >> 9 = 24, against 58040 >> 9 =
  // 113 for red.
  EXPECT_EQ(levels[1]->data[1], (0 * 128 + 100 * 127) >> 9);
  EXPECT_EQ(im.uploadWidth, 4);
}

// OpenGL refuses to generate mipmaps for a cube map whose six faces are not all defined alike, so
// the single GenerateMipmap call has to come after the last face upload.
TEST_F(RendererImages, DriverMipmapsForACubeMapComeOnceAllFacesAreThere) {
  Caps caps;
  caps.c2.framebufferObjectAvailable = brtrue;
  img->bench(&caps.c, &caps.c2);
  for (const char *s : {"px", "nx", "py", "ny", "pz", "nz"}) Write(std::string("sky_") + s + ".tga", imgw::Tga(imgw::Pattern(4, 4)));
  img->clearGLCalls();
  ASSERT_TRUE(img->findCube("sky", 0, F_DEFAULT, W_REPEAT, "", nullptr));
  int faces = 0, mips = 0;
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (!strcmp(c->call, "TexImage2D")) {
      EXPECT_EQ(mips, 0) << "mipmaps made before the last face";
      faces++;
    }
    if (!strcmp(c->call, "GenerateMipmap")) mips++;
  }
  // One upload per face means that only the base level is sent; the driver makes the rest.
  EXPECT_EQ(faces, 6);
  EXPECT_EQ(mips, 1);
}

TEST_F(RendererImages, GammaIntensityAndOverbrightTables) {
  Caps caps;
  // Overbright needs both a display with gamma control and full screen. The end of this test takes
  // full screen away and the extra bit is gone.
  caps.c.deviceSupportsGamma = brtrue;
  caps.c.isFullscreen = brtrue;
  img->bench(&caps.c, &caps.c2);
  Set("r_gamma", "1");
  img->colorMappings();
  EXPECT_EQ(*img->overbrightBits, 1);
  EXPECT_FLOAT_EQ(*img->identityLight, 0.5f);
  // With one overbright bit every entry is doubled and then held at 255, which is reached from i =
  // 128 on. The matching identity light is 1 / 2.
  for (int i = 0; i < 256; i++) EXPECT_EQ(img->gammaTable[i], i * 2 > 255 ? 255 : i * 2) << i;
  // out of range gammas are put back
  Set("r_gamma", "0.2");
  img->colorMappings();
  // The clamp is written back to the setting itself, so the user sees the value in force: 0.5 at
  // the low end and 3.0 at the high end.
  EXPECT_STREQ(Fake_CvarFind("r_gamma")->string, "0.5");
  Set("r_gamma", "4.0");
  img->colorMappings();
  EXPECT_STREQ(Fake_CvarFind("r_gamma")->string, "3.0");
  // gamma 2: (int)(255 * (i/255)^(1/2) + 0.5), then doubled
  Set("r_gamma", "2");
  img->colorMappings();
  // Here the root gives 127.75, rounded to 128. Doubled that is 256, so the entry ends at 255 and
  // the clamp is covered as well.
  EXPECT_EQ(img->gammaTable[64], std::min(255, (int)(255 * pow(64 / 255.0, 0.5) + 0.5) << 1));
  // a window takes no overbright bits
  caps.c.isFullscreen = brfalse;
  img->bench(&caps.c, &caps.c2);
  // No call to colorMappings stands in between, so handing over new capabilities must recompute
  // the tables by itself.
  EXPECT_EQ(*img->overbrightBits, 0);
  EXPECT_FLOAT_EQ(*img->identityLight, 1.0f);
}

TEST_F(RendererImages, LightScalingWithAndWithoutHardwareGamma) {
  Set("r_gamma", "2");
  img->colorMappings();  // no hardware gamma on this bed
  uint8_t px[4] = {64, 0, 255, 7};
  img->lightScale((unsigned *)px, 1, 1, brtrue);
  // Without gamma control in the display, the picture's own colours have to go through the table.
  // Alpha is not a colour and keeps its 7.
  EXPECT_EQ(px[0], img->gammaTable[64]);
  EXPECT_EQ(px[3], 7);
  Caps caps;
  caps.c.deviceSupportsGamma = brtrue;
  img->bench(&caps.c, &caps.c2);
  uint8_t same[4] = {64, 0, 255, 7};
  img->lightScale((unsigned *)same, 1, 1, brtrue);
  EXPECT_EQ(same[0], 64);  // the display does it
}

// The shift is the map's bits minus the display's overbright bits. With "2" and 1 it is +1, with
// "0" and 2 it is -2, where 51 >> 2 = 12. If a channel passes 255, all three are scaled by the
// same factor, which keeps the hue; clamping each alone would not.
TEST_F(RendererImages, LightmapColourShiftIncludingANegativeShift) {
  struct {
    const char *mapBits;
    int overbright;
    uint8_t in[3], out[3];
  } cases[] = {
      {"2", 1, {200, 100, 50}, {255, 127, 63}},  // doubled to (400, 200, 100), scaled by 255 / 400
      {"1", 0, {100, 20, 0}, {200, 40, 0}},
      {"0", 1, {200, 100, 51}, {100, 50, 25}},  // a map asking for fewer bits than the display adds
      {"0", 2, {200, 100, 51}, {50, 25, 12}},
  };
  for (const auto &c : cases) {
    Caps caps;
    caps.c.deviceSupportsGamma = brtrue;
    caps.c.isFullscreen = brtrue;
    caps.c.colorBits = 32;
    img->bench(&caps.c, &caps.c2);
    Set("r_mapOverBrightBits", c.mapBits);
    Set("r_overBrightBits", c.overbright > 1 ? "1" : (c.overbright ? "1" : "0"));
    img->colorMappings();
    // This must come after colorMappings, which works the value out anew from the setting and
    // would undo the 2.
    if (c.overbright == 2) {
      // the setting stops at 1; the colour depth allows 2
      *(int *)img->overbrightBits = 2;
    }
    const uint8_t in[4] = {c.in[0], c.in[1], c.in[2], 9};
    uint8_t out[4];
    img->colorShift(in, out);
    for (int k = 0; k < 3; k++) EXPECT_EQ(out[k], c.out[k]) << c.mapBits << "/" << c.overbright << " " << k;
    EXPECT_EQ(out[3], 9);
  }
}

TEST_F(RendererImages, TextureModeTakesAnyCaseAndRefusesUnknownNames) {
  img->textureMode("gl_nearest_mipmap_linear");
  // These are the OpenGL values for GL_NEAREST_MIPMAP_LINEAR and GL_NEAREST. Magnification cannot
  // use mipmaps, so the second filter is the plain one.
  EXPECT_EQ(*img->filterMin, 0x2702);
  EXPECT_EQ(*img->filterMax, 0x2600);
  const std::string out = Output([&] { img->textureMode("GL_FANCY"); });
  EXPECT_EQ(out, "bad filter name\n");
  // A refused name leaves the filter from the earlier call in force.
  EXPECT_EQ(*img->filterMin, 0x2702);
}

TEST_F(RendererImages, FogFactorFollowsItsSteps) {
  EXPECT_EQ(img->fogFactor(0.001f, 0.5f), 0.0f);  // below 1/512
  EXPECT_EQ(img->fogFactor(0.5f, 0.01f), 0.0f);   // below 1/32
  // (1 - 1/512) * 8 is far above 1, so the result is held at 1.
  EXPECT_FLOAT_EQ(img->fogFactor(1.0f, 1.0f), 1.0f);
  // (0.05 - 1/512) * 8 * 255 = 98.0...
  EXPECT_FLOAT_EQ(img->fogFactor(0.05f, 1.0f), sqrtf(98.0f / 255));
  // t inside the ramp scales by (t - 1/32) * 16/15: at t = 17/32 by 8/15
  EXPECT_FLOAT_EQ(img->fogFactor(0.1f, 17.0f / 32), sqrtf(106.0f / 255));  // 0.098 * 0.5333 * 8 * 255 = 106.7
}

TEST_F(RendererImages, ImageListCountsTexelsAndMemoryByFormat) {
  Write("a.tga", imgw::Tga(imgw::Pattern(4, 4), {2, 32, false, 0, ""}));  // alpha varies: DXT5, 1 byte a texel
  imgw::Picture opaque = imgw::Pattern(8, 8);
  for (int i = 0; i < 64; i++) opaque.rgba[i * 4 + 3] = 255;
  Write("b.tga", imgw::Tga(opaque));  // DXT1: nothing
  img->find("a.tga", 0, F_LINEAR, W_REPEAT, "", nullptr);
  img->find("b.tga", 0, F_LINEAR, W_CLAMP, "", nullptr);
  const std::string out = Output([&] { Fake_ExecuteCommand("imagelist"); });
  // The first image has number 0, so the list must hold nothing from before this test.
  EXPECT_NE(out.find("   0:    4    4  no    2D   DXT5     rept   a.tga\n"), std::string::npos) << out;
  EXPECT_NE(out.find("   1:    8    8  no    2D   DXT1     clmp   b.tga\n"), std::string::npos) << out;
  // 4 * 4 + 8 * 8 = 80.
  EXPECT_NE(out.find(" 80 total texels (not including mipmaps)\n"), std::string::npos);
  // The DXT5 picture adds 16 bytes, which two decimals of a megabyte show as 0.00.
  EXPECT_NE(out.find(" 0.00 MB total image memory\n"), std::string::npos);
  EXPECT_NE(out.find(" 2 total images\n"), std::string::npos);
}

TEST_F(RendererImages, SubImageCopyStopsAtTheLastFullRow) {
  std::vector<uint8_t> dest(4 * 3, 0), src(2 * 2, 7);
  // The last argument gives the direction: true copies src into dest, false copies the same
  // rectangle out of dest. At y = 2 of 3 rows only one of the two source rows fits; the other
  // would be written behind the buffer.
  img->subImageCpy(dest.data(), 1, 2, 4, 3, src.data(), 2, 2, 1, brtrue);
  EXPECT_EQ(dest[2 * 4 + 1], 7);
  EXPECT_EQ(dest[2 * 4 + 2], 7);
  EXPECT_EQ(dest[1 * 4 + 1], 0);
  std::vector<uint8_t> back(4, 0);
  img->subImageCpy(dest.data(), 1, 2, 4, 3, back.data(), 2, 2, 1, brfalse);
  EXPECT_EQ(back[0], 7);
  EXPECT_EQ(back[2], 0);  // the second row lies past the destination
  // There is no value to check here. The start row 5 lies beyond all 3 rows, and the call only has
  // to return without touching memory outside dest.
  img->subImageCpy(dest.data(), 0, 5, 4, 3, src.data(), 2, 2, 1, brtrue);  // wholly past: nothing
}

}  // namespace
