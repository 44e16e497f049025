// Lightmaps: the atlas from the lump (cell placement, grey rest, sizes and
// the count warning), the external folder (file order, lightmaps and
// deluxe maps alternating, ".png" before ".tga"), and floating-point
// lightmaps on both paths, odd widths on the half-float one.
#include "lighting_fixture.h"

namespace lighting_test {
namespace {

using imgw::Pattern;
using imgw::Png;
using imgw::Rgbe;
using imgw::Tga;

// Every test runs the loader through Load and then judges it by what it left behind: the recorded
// GL calls, the captured output and the image lists in L->tr. Those lists outlive a Load, so a
// test that loads again after filling one empties it first.
class Lightmaps : public LightingTest {
 protected:
  // Both recordings are cleared first, so Upload and Fake_ReadLog answer for this load alone. An
  // empty vector goes in as null with length 0, which sends the loader to the folder named after
  // the bsp.
  std::string Load(const std::vector<byte> &lump, const char *bsp = "maps/room.bsp") {
    img->clearGLCalls();
    Fake_ClearReadLog();
    testing::internal::CaptureStdout();
    // The direct call of setjmp answers 0 and the loader runs. A jump back to fakeDropJump answers
    // non-zero, the loader is not entered again, and the output caught so far is still returned.
    if (setjmp(fakeDropJump) == 0) L->loadLightmaps(lump.empty() ? nullptr : lump.data(), (int)lump.size(), bsp);
    return Captured();
  }
  // level 0 of the last 2D upload of this size
  const probeGLCall_t *Upload(int width) {
    // The search runs from the newest call back, so with several uploads of one width the last one
    // wins. With no match the answer is null, which callers assert on before they read the data.
    for (int i = img->glCalls() - 1; i >= 0; i--) {
      const probeGLCall_t *c = img->glCall(i);
      if (!strcmp(c->call, "TexImage2D") && c->level == 0 && c->width == width) return c;
    }
    return nullptr;
  }
  // The names are copied in list order, so comparing the result also checks the order of loading.
  std::vector<std::string> Names(const growList_t &list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.currentElements; i++) out.push_back(((image_t *)list.elements[i])->name);
    return out;
  }
};

// lightmap i's pixel (x, y) tells its place
static void LumpPixel(int i, int x, int y, byte out[3]) {
  // The casts wrap at 256: lightmap 255 at (3, 2) gives red 258 - 256 = 2, green 6 and blue 1276 -
  // 1024 = 252.
  out[0] = (byte)(x + i), out[1] = (byte)(y * 3), out[2] = (byte)(i * 5 + 1);
}

// The lightmaps lie back to back, three bytes a pixel and row after row without padding. The extra
// bytes stay zero behind the last one.
static std::vector<byte> Lump(int count, int extra = 0) {
  std::vector<byte> lump((size_t)count * LIGHTMAP_LUMP_BYTES + extra, 0);
  for (int i = 0; i < count; i++)
    for (int y = 0; y < LIGHTMAP_SIZE; y++)
      for (int x = 0; x < LIGHTMAP_SIZE; x++)
        LumpPixel(i, x, y, &lump[(size_t)i * LIGHTMAP_LUMP_BYTES + (y * LIGHTMAP_SIZE + x) * 3]);
  return lump;
}

TEST_F(Lightmaps, OneLightmapFillsTheTopLeftCellOfTheAtlasTheRestStaysGrey) {
  const std::string out = Load(Lump(1, 100));  // bytes past the last whole lightmap are ignored
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  // 1024 texels over 8 steps make cells of 128 texels.
  EXPECT_EQ(L->tr->fatLightmapSize, 1024);
  EXPECT_EQ(L->tr->fatLightmapStep, 8);
  ASSERT_TRUE(L->tr->fatLightmap);
  EXPECT_STREQ(L->tr->fatLightmap->name, "_fatlightmap0");
  EXPECT_EQ(Names(L->tr->lightmaps), std::vector<std::string>{"_fatlightmap0"});
  const probeGLCall_t *up = Upload(1024);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->dataBytes, 1024 * 1024 * 4);
  // The first four places lie inside the cell, three of them on its corners. (128, 0) and (0, 128)
  // are the first texels past its right and lower edges, where a cell copied one texel too wide or
  // too high would show.
  const int texels[][2] = {{0, 0}, {127, 0}, {5, 127}, {127, 127}, {128, 0}, {0, 128}, {1023, 1023}, {600, 10}};
  for (const auto &t : texels) {
    SCOPED_TRACE(testing::Message() << t[0] << "," << t[1]);
    const byte *p = up->data + ((size_t)t[1] * 1024 + t[0]) * 4;
    if (t[0] < 128 && t[1] < 128) {
      byte in[4] = {0, 0, 0, 255}, shifted[4];
      LumpPixel(0, t[0], t[1], in);
      // The expected colour goes through the renderer's own shift, so the test holds whatever
      // shift is in force.
      L->colorShift(in, shifted);
      EXPECT_EQ(p[0], shifted[0]);
      EXPECT_EQ(p[1], shifted[1]);
      EXPECT_EQ(p[2], shifted[2]);
      EXPECT_EQ(p[3], 128);  // the cell keeps the grey alpha
    } else {
      for (int j = 0; j < 4; j++) EXPECT_EQ(p[j], 128) << j;
    }
  }
}

TEST_F(Lightmaps, TheCountSetsTheAtlasSizeAndStep) {
  struct Case {
    int count, size, step;
    bool warning;
  };
  // 64 lightmaps fill 8 x 8 cells exactly and the 65th forces the larger atlas. 256 fill 16 x 16
  // cells, and only a count beyond that warns.
  const Case cases[] = {{0, 1024, 8, false},   {64, 1024, 8, false},   {65, 2048, 16, false},
                        {256, 2048, 16, false}, {300, 2048, 16, true}};
  for (const Case &k : cases) {
    SCOPED_TRACE(k.count);
    Com_DestroyGrowList(&L->tr->lightmaps);
    // A count of 0 is given as 100 bytes, too few for one lightmap. An empty lump would take the
    // folder path and build no atlas.
    const std::vector<byte> lump = k.count ? Lump(k.count) : std::vector<byte>(100, 9);
    const std::string out = Load(lump);
    EXPECT_EQ(L->tr->fatLightmapSize, k.size);
    EXPECT_EQ(L->tr->fatLightmapStep, k.step);
    EXPECT_EQ(out.find("WARNING: number of lightmaps > MAX_LIGHTMAPS\n") != std::string::npos, k.warning) << out;
    const probeGLCall_t *up = Upload(k.size);
    ASSERT_TRUE(up);
    // the last lightmap used sits at column (n-1) mod step, row (n-1) / step
    const int last = std::min(k.count, 256) - 1;
    if (last < 0) continue;
    // For 65 lightmaps the last is number 64: column 64 % 16 = 0 and row 64 / 16 = 4, so the texel
    // is (3, 514). For 300 it is number 255, in column 15 and row 15.
    const int x = (last % k.step) * 128 + 3, y = (last / k.step) * 128 + 2;
    byte in[4] = {0, 0, 0, 255}, shifted[4];
    LumpPixel(last, 3, 2, in);
    L->colorShift(in, shifted);
    const byte *p = up->data + ((size_t)y * k.size + x) * 4;
    EXPECT_EQ(p[0], shifted[0]);
    EXPECT_EQ(p[2], shifted[2]);
  }
}

TEST_F(Lightmaps, FolderFilesLoadInTextOrderWithDeluxeMapsAlternating) {
  struct Case {
    const char *name;
    bool deluxe;
    std::vector<std::string> lightmaps, deluxemaps;
  };
  // Sorted without case the files are lm_0, lm_10, LM_1b, lm_2. With deluxe mapping, places 0 and
  // 2 become lightmaps, and places 1 and 3 become deluxe maps.
  const Case cases[] = {
      {"plain", false, {"maps/plain/lm_0.tga", "maps/plain/lm_10.tga", "maps/plain/LM_1b.tga", "maps/plain/lm_2.tga"}, {}},
      {"deluxe", true, {"maps/deluxe/lm_0.tga", "maps/deluxe/LM_1b.tga"},
       {"maps/deluxe/lm_10.tga", "maps/deluxe/lm_2.tga"}},
  };
  for (const char *dir : {"plain", "deluxe"})
    for (const char *f : {"lm_2.tga", "lm_10.tga", "lm_0.tga", "LM_1b.tga"})
      Write(std::string("maps/") + dir + "/" + f, Tga(Pattern(4, 4)));
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    Com_DestroyGrowList(&L->tr->lightmaps);
    Com_DestroyGrowList(&L->tr->deluxemaps);
    L->tr->worldDeluxeMapping = k.deluxe ? brtrue : brfalse;
    const std::string out = Load({}, k.deluxe ? "maps/deluxe.bsp" : "maps/plain.bsp");
    EXPECT_EQ(L->tr->fatLightmapSize, 0);
    EXPECT_EQ(Names(L->tr->lightmaps), k.lightmaps) << out;
    EXPECT_EQ(Names(L->tr->deluxemaps), k.deluxemaps);
    // The number counts the files found, so it is 4 even where two of them become deluxe maps.
    EXPECT_NE(out.find("...loading 4 lightmaps\n"), std::string::npos) << out;
    // the read log: a name ending in 10 before the one ending in 2
    const std::string log = Fake_ReadLog();
    const size_t at10 = log.find("lm_10.tga"), at2 = log.find("lm_2.tga");
    ASSERT_NE(at10, std::string::npos) << log;
    ASSERT_NE(at2, std::string::npos) << log;
    EXPECT_LT(at10, at2);
  }
}

TEST_F(Lightmaps, PngFilesComeBeforeTgaFilesAndAnEmptyFolderWarns) {
  std::string out = Load({}, "maps/empty.bsp");
  EXPECT_NE(out.find("WARNING: no lightmap files found\n"), std::string::npos) << out;
  EXPECT_EQ(L->tr->lightmaps.currentElements, 0);
  Write("maps/mixed/a.png", Png(Pattern(4, 4)));
  Write("maps/mixed/b.tga", Tga(Pattern(4, 4)));
  out = Load({}, "maps/mixed.bsp");
  // Once a PNG is found the TGA beside it is not loaded at all, so the list holds one name.
  EXPECT_EQ(Names(L->tr->lightmaps), std::vector<std::string>{"maps/mixed/a.png"}) << out;
}

TEST_F(Lightmaps, NameOrderIsTextOrderWithoutCaseAndWithOneSeparator) {
  struct Case {
    const char *a, *b;
    int sign;
  };
  // In the last row the byte 0xe9 has to sort before 'a', as it does when read as a signed char:
  // -23 against 97.
  const Case cases[] = {{"lm_10", "lm_2", -1}, {"LM_A", "lm_a", 0},  {"a:b", "a/b", 0},   {"a\\b", "a/b", 0},
                        {"ab", "abc", -1},     {"b", "A", 1},        {"lm_\xe9", "lm_a", -1}};
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.a << " " << k.b);
    const char *pa = k.a, *pb = k.b;
    // The comparer takes pointers to the string pointers, the form qsort hands to its callback.
    const int r = L->nameCompare(&pa, &pb);
    EXPECT_EQ((r > 0) - (r < 0), k.sign);
  }
}

class HdrLightmaps : public Lightmaps {
 protected:
  void SetUp() override {
    Lightmaps::SetUp();
    L->tr->worldHDR_RGBE = brtrue;
    // 3 x 2: rows of 18 bytes, not a multiple of 4
    Write("maps/hdr/lm_0.hdr", Rgbe(3, 2, std::vector<float>(18, 0.5f)));
    Write("maps/hdr/lm_1.hdr", Rgbe(4, 2, {2, 1, 0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // This has to run before Load, which picks the half-float or the byte path from these
  // capabilities and settings.
  void HalfFloats(bool on) {
    Caps caps;
    caps.c2.textureHalfFloatAvailable = caps.c2.textureFloatAvailable = on ? brtrue : brfalse;
    caps.c2.framebufferObjectAvailable = caps.c2.framebufferBlitAvailable = on ? brtrue : brfalse;
    img->forceCaps(&caps.c, &caps.c2);
    SetInt("r_hdrRendering", on ? 1 : 0);
    SetInt("r_hdrLightmap", 1);
  }
};

TEST_F(HdrLightmaps, HalfFloatUploadsUnpackOddRowsByteAlignedAndRestoreTheAlignment) {
  HalfFloats(true);
  const std::string out = Load({}, "maps/hdr.bsp");
  EXPECT_NE(out.find("...loading 2 HDR lightmaps\n"), std::string::npos) << out;
  EXPECT_NE(out.find("...loading external lightmap as RGB 16 bit half HDR 'maps/hdr/lm_0.hdr'\n"), std::string::npos)
      << out;
  ASSERT_EQ(L->tr->lightmaps.currentElements, 2);
  const image_t *im = (const image_t *)L->tr->lightmaps.elements[0];
  EXPECT_STREQ(im->name, "maps/hdr/lm_0.hdr");
  EXPECT_EQ(im->width, 3);
  // The odd width survives: the image is not resized to a power of two.
  EXPECT_EQ(im->uploadWidth, 3);
  EXPECT_EQ(im->internalFormat, T_RGBA16F);
  EXPECT_EQ(im->bits, (unsigned)(B_NOPICMIP | B_RGBA16F));
  EXPECT_EQ(im->filterType, F_NEAREST);
  // the upload sits between alignment 1 and the default 4
  int upload = -1;
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (!strcmp(c->call, "TexImage2D") && c->width == 3) {
      upload = i;
      EXPECT_EQ(c->internalFormat, T_RGB16F);
      EXPECT_EQ(c->format, T_RGB);
      EXPECT_EQ(c->type, T_HALF_FLOAT);
      EXPECT_EQ(c->height, 2);
      break;
    }
  }
  // -1 would mean no upload was found, and 0 would leave no earlier call that could have set the
  // alignment.
  ASSERT_GT(upload, 0);
  int before = -1, after = -1;
  for (int i = upload - 1; i >= 0 && before < 0; i--)
    if (!strcmp(img->glCall(i)->call, "PixelStore") && img->glCall(i)->pname == T_UNPACK_ALIGNMENT)
      before = (int)img->glCall(i)->value;
  for (int i = upload + 1; i < img->glCalls() && after < 0; i++)
    if (!strcmp(img->glCall(i)->call, "PixelStore") && img->glCall(i)->pname == T_UNPACK_ALIGNMENT)
      after = (int)img->glCall(i)->value;
  // With alignment 4, GL would step 20 bytes from row to row while the data has 18, so the second
  // row would be read from the wrong place.
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 4);
}

TEST_F(HdrLightmaps, WithoutHalfFloatsTheyBecomeBytesScaledBelowTheBrightestChannel) {
  HalfFloats(false);
  const std::string out = Load({}, "maps/hdr.bsp");
  EXPECT_NE(out.find("...loading external lightmap as RGB8 LDR 'maps/hdr/lm_1.hdr'\n"), std::string::npos) << out;
  ASSERT_EQ(L->tr->lightmaps.currentElements, 2);
  const probeGLCall_t *up = Upload(4);
  ASSERT_TRUE(up);
  // (2, 1, 0.5) x 255 has 510 on top: every channel scaled by 255 / 510
  EXPECT_EQ(up->data[0], 255);
  // 255 x 0.5 = 127.5 and 127.5 x 0.5 = 63.75, both cut down to whole bytes.
  EXPECT_EQ(up->data[1], 127);
  EXPECT_EQ(up->data[2], 63);
  EXPECT_EQ(up->data[3], 255);
}

TEST_F(HdrLightmaps, DeluxeMapsComeFromTheImageFilesAndTheirAbsenceWarns) {
  HalfFloats(false);
  L->tr->worldDeluxeMapping = brtrue;
  std::string out = Load({}, "maps/hdr.bsp");
  EXPECT_NE(out.find("WARNING: no lightmap files found\n"), std::string::npos) << out;
  // The missing deluxe maps cost only a warning; the two .hdr lightmaps are loaded all the same.
  EXPECT_EQ(L->tr->lightmaps.currentElements, 2);
  Write("maps/hdr/dm_0.tga", Tga(Pattern(4, 4)));
  Com_DestroyGrowList(&L->tr->lightmaps);
  out = Load({}, "maps/hdr.bsp");
  EXPECT_NE(out.find("...loading 1 deluxemaps\n"), std::string::npos) << out;
  // The lone TGA would be a lightmap if files alternated here. Beside .hdr lightmaps it goes to
  // the deluxe maps.
  EXPECT_EQ(Names(L->tr->deluxemaps), std::vector<std::string>{"maps/hdr/dm_0.tga"});
}

}  // namespace
}  // namespace lighting_test
