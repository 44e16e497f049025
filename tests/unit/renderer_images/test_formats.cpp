// The image file readers and writers on the test bench: each reader gives
// the writers' known pixels, each defect ends in its warning or drop error
// with the process alive; DDS level chains, the S3TC block modes and the
// software decoder's level dropping; the floating-point lightmap header;
// SavePNG and SaveJPGToBuffer read back through the readers.
#include "image_bench.h"

namespace {

using RendererImageFiles = ImageBench;

// Selects the reader as the first argument of loadFile.
enum { L_TGA, L_JPG, L_PNG };

// Colour is compared with the picture. Alpha is compared with the picture only if alphaToo is set;
// otherwise each pixel must carry the fill value that was handed to the reader. The size is taken
// from want, so a test should know that pic is at least that large before calling.
static bool SamePixels(const unsigned char *pic, const imgw::Picture &want, bool alphaToo, uint8_t alpha = 255) {
  for (int i = 0; i < want.width * want.height; i++) {
    for (int k = 0; k < 3; k++)
      if (pic[i * 4 + k] != want.rgba[i * 4 + k]) return false;
    if (pic[i * 4 + 3] != (alphaToo ? want.rgba[i * 4 + 3] : alpha)) return false;
  }
  return true;
}

// Rows stored from the bottom or the top, plain (type 2) or run-length packed (type 10), and an id
// field that shifts the start of the pixels must all decode to one picture. The odd width of 5
// exposes any assumption about row padding.
TEST_F(RendererImageFiles, TgaRowOrdersDepthsAndRunsGiveTheSamePixels) {
  const imgw::Picture pic = imgw::Pattern(5, 3);
  struct {
    imgw::TgaOptions opt;
    bool alpha;
  } cases[] = {
      {{2, 24, false, 0, ""}, false}, {{2, 24, true, 0, ""}, false}, {{2, 32, false, 3, ""}, true},
      {{10, 24, false, 0, ""}, false}, {{10, 32, true, 0, ""}, true},
  };
  for (const auto &c : cases) {
    Write("p.tga", imgw::Tga(pic, c.opt));
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    img->loadFile(L_TGA, "p.tga", &px, &w, &h, 77);
    ASSERT_TRUE(px) << "type " << c.opt.type << " bits " << c.opt.bits;
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    // A 24-bit file has no alpha, so the 77 passed to loadFile must appear in every pixel. A
    // 32-bit file brings its own, and the 77 must not appear.
    EXPECT_TRUE(SamePixels(px, pic, c.alpha, 77)) << "type " << c.opt.type << " top " << c.opt.topFirst;
    img->freePixels(px);
  }
}

TEST_F(RendererImageFiles, TgaGreyAndARunAcrossRows) {
  imgw::Picture grey = imgw::Pattern(3, 2);
  Write("g.tga", imgw::Tga(grey, {3, 8, false, 0, ""}));
  unsigned char *px = nullptr;
  int w, h;
  img->loadFile(L_TGA, "g.tga", &px, &w, &h, 200);
  ASSERT_TRUE(px);
  for (int i = 0; i < 6; i++) {
    // The grey file is checked against the pattern's red channel, and it is read back from green
    // to show that the one value was spread over the colours.
    EXPECT_EQ(px[i * 4 + 1], grey.rgba[i * 4]);
    EXPECT_EQ(px[i * 4 + 3], 200);
  }
  img->freePixels(px);
  // one colour everywhere: one run of 12 pixels over three rows of 4
  imgw::Picture flat(4, 3);
  for (int i = 0; i < 12; i++) flat.Set(i % 4, i / 4, 9, 8, 7, 255);
  const std::string file = imgw::Tga(flat, {10, 24, false, 0, ""});
  // Header, one packet byte and one colour make 22 bytes, which proves that the writer really made
  // a single run. The reader has to carry that run over the row ends and not start a new packet
  // per row.
  EXPECT_EQ(file.size(), 18u + 1 + 3);
  Write("r.tga", file);
  img->loadFile(L_TGA, "r.tga", &px, &w, &h, 255);
  ASSERT_TRUE(px);
  EXPECT_TRUE(SamePixels(px, flat, true));
  img->freePixels(px);
}

TEST_F(RendererImageFiles, TgaDefectsAreDropErrors) {
  const imgw::Picture pic = imgw::Pattern(4, 4);
  struct {
    imgw::TgaOptions opt;
    const char *message;
  } cases[] = {
      {{2, 24, false, 0, "type1"}, "DROP: LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported (d.tga)"},
      {{2, 24, false, 0, "colormap"}, "DROP: LoadTGA: colormaps not supported (d.tga)"},
      {{2, 24, false, 0, "bits16"}, "DROP: LoadTGA: Only 32 or 24 bit images supported (no colormaps) (d.tga)"},
      {{3, 24, false, 0, "bits16"}, "DROP: LoadTGA: illegal pixel_size '16' in file 'd.tga'"},
      {{2, 24, false, 0, "width0"}, "DROP: LoadTGA: d.tga has an invalid image size"},
      {{2, 24, false, 0, "cut"}, "DROP: LoadTGA: d.tga has an invalid image size"},
      {{10, 32, false, 0, "cutpacket"}, "DROP: LoadTGA: d.tga has an invalid image size"},
      {{2, 24, false, 200, "cut"}, "DROP: LoadTGA: d.tga has an invalid image size"},
  };
  for (const auto &c : cases) {
    std::string file = imgw::Tga(pic, c.opt);
    // The header announces 200 id bytes, but only 100 follow it, so even the start of the pixels
    // lies outside the file.
    if (c.opt.idLength == 200) file.resize(18 + 100);  // the id field runs past the end
    Write("d.tga", file);
    unsigned char *px = nullptr;
    int w, h;
    const std::string out = Output([&] { img->loadFile(L_TGA, "d.tga", &px, &w, &h, 255); });
    EXPECT_NE(out.find(c.message), std::string::npos) << c.message << "\n" << out;
    // An error must not leave the caller with a half-filled buffer, so the pointer has to stay
    // null.
    EXPECT_FALSE(px);
  }
  // an 18-byte grey file of an odd pixel size claiming about 2 GB of
  // pixels is refused before anything is allocated
  const unsigned char huge[18] = {0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x5f, 0x73, 0x03, 0x44, 68, 0};
  // The length is given explicitly, because the header contains zero bytes and a string built
  // without it would end at the first one.
  Write("d.tga", std::string((const char *)huge, sizeof(huge)));
  unsigned char *px = nullptr;
  int w, h;
  std::string out = Output([&] { img->loadFile(L_TGA, "d.tga", &px, &w, &h, 255); });
  EXPECT_NE(out.find("DROP: LoadTGA: illegal pixel_size '68' in file 'd.tga'"), std::string::npos) << out;
  EXPECT_FALSE(px);
  out = Output([&] { img->loadFile(L_TGA, "missing.tga", &px, &w, &h, 255); });
  // Silence matters because the image lookup tries several names in turn, and most misses are
  // normal.
  EXPECT_EQ(out, "");  // a missing file says nothing
}

TEST_F(RendererImageFiles, PngKindsLoadAsRgba) {
  imgw::Picture pic = imgw::Pattern(9, 5);
  struct {
    const char *kind;
    bool alphaFromFile;
  } cases[] = {{"rgb", false}, {"rgba", true}, {"rgb16", false}};
  for (const auto &c : cases) {
    Write("p.png", imgw::Png(pic, {c.kind, ""}));
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    img->loadFile(L_PNG, "p.png", &px, &w, &h, 66);
    ASSERT_TRUE(px) << c.kind;
    EXPECT_EQ(w, 9);
    // Files of kind rgb and rgb16 take the fill alpha 66; the 16-bit one must also come down to
    // the same 8-bit colours.
    EXPECT_TRUE(SamePixels(px, pic, c.alphaFromFile, 66)) << c.kind;
    img->freePixels(px);
  }
  // grey with a transparency chunk: grey 0 is clear, others opaque
  imgw::Picture grey(2, 1);
  grey.Set(0, 0, 0, 0, 0);
  grey.Set(1, 0, 180, 0, 0);
  Write("g.png", imgw::Png(grey, {"greyTrns", ""}));
  unsigned char *px = nullptr;
  int w, h;
  img->loadFile(L_PNG, "g.png", &px, &w, &h, 66);
  ASSERT_TRUE(px);
  // Once the file says which grey is clear, alpha comes from that rule: 0 for the matching pixel,
  // 255 for the other. The fill value 66 must not show up.
  const uint8_t want[8] = {0, 0, 0, 0, 180, 180, 180, 255};
  EXPECT_EQ(memcmp(px, want, 8), 0);
  img->freePixels(px);
  // palette and 1-bit grey expand
  imgw::Picture two(9, 1);
  // Nine pixels need a second byte at one bit each, so the ninth tests the step into it. Black and
  // white are the only greys one bit can hold, which lets both kinds expect the same picture.
  for (int x = 0; x < 9; x++) two.Set(x, 0, x & 1 ? 255 : 0, x & 1 ? 255 : 0, x & 1 ? 255 : 0);
  for (const char *kind : {"palette", "grey1"}) {
    Write("k.png", imgw::Png(two, {kind, ""}));
    img->loadFile(L_PNG, "k.png", &px, &w, &h, 66);
    ASSERT_TRUE(px) << kind;
    EXPECT_TRUE(SamePixels(px, two, false, 66)) << kind;
    img->freePixels(px);
  }
}

// The place of the failure decides what the caller gets. The cut file fails late, when the pixel
// buffer already exists, and the buffer is still handed over; the other two fail earlier and give
// none.
TEST_F(RendererImageFiles, PngDefectsEndInTheirWarnings) {
  const imgw::Picture pic = imgw::Pattern(16, 16);
  struct {
    const char *defect, *line;
    bool pixels;
  } cases[] = {
      {"badcrc", "LoadPNG: first exception handler called for (d.png)\n", false},
      {"huge", "LoadPNG: first exception handler called for (d.png)\n", false},
      {"cut", "LoadPNG: second exception handler called for (d.png)\n", true},
  };
  for (const auto &c : cases) {
    Write("d.png", imgw::Png(pic, {"rgb", c.defect}));
    unsigned char *px = nullptr;
    int w, h;
    const std::string out = Output([&] { img->loadFile(L_PNG, "d.png", &px, &w, &h, 255); });
    EXPECT_NE(out.find(c.line), std::string::npos) << c.defect << "\n" << out;
    EXPECT_EQ(px != nullptr, c.pixels) << c.defect;
    // The pixels of a cut file belong to the caller like those of a good one and have to be freed.
    img->freePixels(px);
  }
}

TEST_F(RendererImageFiles, JpegColourAndGreyLoadAsRgbaWithinTolerance) {
  WriteJpeg("c.jpg", "");
  WriteJpeg("g.jpg", "grey");
  unsigned char *px = nullptr;
  int w = 0, h = 0;
  img->loadFile(L_JPG, "c.jpg", &px, &w, &h, 7);
  ASSERT_TRUE(px);
  EXPECT_EQ(w, 32);
  struct {
    int x, y;
    uint8_t r, g, b;
  } colour[] = {{8, 8, 255, 0, 0}, {24, 8, 0, 255, 0}, {8, 24, 0, 0, 255}, {24, 24, 255, 255, 255}};
  // The points lie in the middle of the four quarters of the picture, away from the colour edges
  // where JPEG compression smears, so a tolerance of 12 is enough.
  for (const auto &c : colour) {
    const unsigned char *p = px + (c.y * 32 + c.x) * 4;
    EXPECT_NEAR(p[0], c.r, 12) << c.x << "," << c.y;
    EXPECT_NEAR(p[1], c.g, 12) << c.x << "," << c.y;
    EXPECT_NEAR(p[2], c.b, 12) << c.x << "," << c.y;
    EXPECT_EQ(p[3], 255);  // always opaque, whatever the alpha byte
  }
  img->freePixels(px);
  img->loadFile(L_JPG, "g.jpg", &px, &w, &h, 7);
  ASSERT_TRUE(px);
  const unsigned char *p = px + (24 * 32 + 24) * 4;
  EXPECT_NEAR(p[0], 220, 4);
  // The exact value may drift by a few steps, but a grey file must give three identical channels,
  // with no tolerance between them.
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
  img->freePixels(px);
}

TEST_F(RendererImageFiles, CorruptJpegIsADropErrorNotTheEnd) {
  WriteJpeg("m.jpg", "--defect marker");
  unsigned char *px = nullptr;
  int w, h;
  const std::string out = Output([&] { img->loadFile(L_JPG, "m.jpg", &px, &w, &h, 255); });
  EXPECT_NE(out.find("DROP: "), std::string::npos) << out;
  // A drop error gives up the current load and lets the program go on, while a fatal one would end
  // it. A bad picture may only cause the former.
  EXPECT_EQ(out.find("FATAL"), std::string::npos);
  EXPECT_FALSE(px);
  // a cut file decodes what it has (the library pads it) and never reads past the end
  WriteJpeg("t.jpg", "--defect cut");
  const std::string cut = Output([&] { img->loadFile(L_JPG, "t.jpg", &px, &w, &h, 255); });
  // Both outcomes are accepted for a cut file, padded pixels or none, so the pointer is tested
  // before it is freed.
  if (px) img->freePixels(px);
  EXPECT_EQ(cut.find("FATAL"), std::string::npos);
}

// ---- DDS

static imgw::DdsHeader Dxt(int w, int h, int levels, const char *cc) {
  imgw::DdsHeader d;
  d.width = w, d.height = h, d.pfFlags = 0x4, d.fourCC = imgw::FourCC(cc);
  // The level count is only announced when there is more than one level, so a single-level header
  // carries neither the flag nor a count.
  if (levels > 1) d.flags |= 0x20000, d.mipCount = levels;
  return d;
}

TEST_F(RendererImageFiles, DxtLevelsKeepAtLeastOneBlockASide) {
  // The 8 is the size of a DXT1 block; the DXT5 chains further down pass 16.
  const size_t bytes = imgw::DdsChainBytes(256, 128, 9, 8, 0);
  Write("a.dds", imgw::Dds(Dxt(256, 128, 9, "DXT1"), std::string(bytes, '\x55')));
  img->clearGLCalls();
  probeImage_t im;
  ASSERT_TRUE(img->loadDDS("a.dds", F_DEFAULT, &im));
  std::vector<int> sizes;
  for (int i = 0; i < img->glCalls(); i++)
    if (!strcmp(img->glCall(i)->call, "Compressed")) sizes.push_back(img->glCall(i)->dataBytes);
  // The top level has 64 x 32 blocks of 8 bytes, 16384 in all, and each level down to 8 x 4 has a
  // quarter of the one before. From 4 x 2 on, a side divided by 4 would give no block at all, so
  // the last three levels take one whole block each.
  EXPECT_EQ(sizes, (std::vector<int>{16384, 4096, 1024, 256, 64, 16, 8, 8, 8}));
  EXPECT_EQ(im.uploadWidth, 256);
  // DXT1 data is uploaded in the variant with alpha, so that clear pixels in three-colour blocks
  // are kept.
  EXPECT_EQ(im.internalFormat, T_DXT1A);
  // a single level for a filter without mipmaps
  img->clearGLCalls();
  ASSERT_TRUE(img->loadDDS("a.dds", F_LINEAR, &im));
  int uploads = 0;
  for (int i = 0; i < img->glCalls(); i++) uploads += !strcmp(img->glCall(i)->call, "Compressed");
  EXPECT_EQ(uploads, 1);
}

TEST_F(RendererImageFiles, DdsRefusalsPrintTheirWarnings) {
  // One megabyte is far more than these small pictures need, so a refusal comes from the header
  // and not from missing data. Only the last case is given too little: its first level alone takes
  // 64 * 64 * 8 = 32768 bytes.
  const std::string big(1 << 20, '\0');
  // A cube map needs square faces, and 64 x 32 is refused for that reason.
  imgw::DdsHeader cube = Dxt(64, 32, 1, "DXT1");
  cube.caps2 = 0x200 | 0xFC00;
  imgw::DdsHeader badSize = Dxt(4, 4, 1, "DXT1");
  badSize.size = 123;
  imgw::DdsHeader rgb5551;
  rgb5551.width = rgb5551.height = 4, rgb5551.pfFlags = 0x40 | 0x1, rgb5551.bitCount = 16;
  imgw::DdsHeader pal4 = rgb5551, pal8 = rgb5551;
  pal4.pfFlags = 0x8, pal8.pfFlags = 0x20;
  imgw::DdsHeader rgb12 = rgb5551;
  rgb12.pfFlags = 0x40, rgb12.bitCount = 12;
  struct {
    imgw::DdsHeader h;
    std::string data;
    const char *line;
  } cases[] = {
      {Dxt(4, 4, 17, "DXT1"), big, "R_LoadDDSImage: dds image has too many mip levels \"d.dds\"\n"},
      {badSize, big, "R_LoadDDSImage: invalid dds header \"d.dds\"\n"},
      {Dxt(12, 4, 1, "DXT5"), big, "R_LoadDDSImage: compressed texture images must be power of two \"d.dds\"\n"},
      {cube, big, "R_LoadDDSImage: invalid dds image \"d.dds\"\n"},
      {Dxt(4, 4, 1, "ATI2"), big, "R_LoadDDSImage: unsupported FOURCC 0x32495441, \"d.dds\"\n"},
      {rgb5551, big, "R_LoadDDSImage: unsupported format, 5551 \"d.dds\"\n"},
      {rgb12, big, "R_LoadDDSImage: unsupported RGB bit depth \"d.dds\"\n"},
      {pal4, big, "R_LoadDDSImage: unsupported DDS image type \"d.dds\"\n"},
      {pal8, big, "R_LoadDDSImage: unsupported DDS image type \"d.dds\"\n"},
      {Dxt(256, 256, 9, "DXT1"), std::string(100, '\0'), "R_LoadDDSImage: invalid dds header \"d.dds\"\n"},
  };
  for (const auto &c : cases) {
    Write("d.dds", imgw::Dds(c.h, c.data));
    const std::string out = Output([&] { EXPECT_FALSE(img->loadDDS("d.dds", F_DEFAULT, nullptr)) << c.line; });
    // The FOURCC in the expected text is "ATI2" read as a little-endian number: 'A' is the lowest
    // byte, 0x41, and '2' the highest, 0x32.
    EXPECT_NE(out.find(c.line), std::string::npos) << c.line << "\n" << out;
  }
  // 16 levels are accepted
  Write("d.dds", imgw::Dds(Dxt(4, 4, 16, "DXT1"), std::string(16 * 8, '\0')));
  // Together with the refusal of 17 this fixes the limit at 16. A 4 x 4 picture has only three
  // real sizes, so the further levels repeat 1 x 1, and each level is one block of 8 bytes.
  EXPECT_TRUE(img->loadDDS("d.dds", F_DEFAULT, nullptr));
}

TEST_F(RendererImageFiles, DdsCubeReadsOneChainPerFace) {
  imgw::DdsHeader h = Dxt(64, 64, 7, "DXT5");
  h.caps2 = 0x200 | 0xFC00;
  const size_t chain = imgw::DdsChainBytes(64, 64, 7, 16, 0);
  std::string data;
  // The file holds the whole chain of one face, then that of the next. A letter per face makes any
  // mix-up visible in the first byte of an upload.
  for (int f = 0; f < 6; f++) data += std::string(chain, (char)('A' + f));
  Write("c.dds", imgw::Dds(h, data));
  img->clearGLCalls();
  probeImage_t im;
  ASSERT_TRUE(img->loadDDS("c.dds", F_DEFAULT, &im));
  EXPECT_EQ(im.type, T_TEXTURE_CUBE_MAP);
  int perFace[6] = {0};
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (strcmp(c->call, "Compressed")) continue;
    // The six face targets of OpenGL are consecutive numbers, so the difference is the index of
    // the face in the file.
    const int f = (int)(c->target - T_CUBE_POSITIVE_X);
    // Fatal on failure, as f is used as an array index right after.
    ASSERT_TRUE(f >= 0 && f < 6);
    perFace[f] += c->dataBytes;
    EXPECT_EQ(c->data[0], 'A' + f);  // each face's own chain
  }
  // Adding up all levels of a face shows that none was skipped or sent to another face.
  for (int f = 0; f < 6; f++) EXPECT_EQ((size_t)perFace[f], chain) << f;
}

// OpenGL expects each row to start at a multiple of 4 bytes unless told otherwise. With rows of 5
// bytes it would step by 8, skew the picture and read 8 + 8 + 5 = 21 bytes from a buffer of 15.
TEST_F(RendererImageFiles, OddWidthUncompressedLevelsUploadWithByteAlignment) {
  imgw::DdsHeader h;
  h.width = 5, h.height = 3, h.pfFlags = 0x20000, h.bitCount = 8;  // luminance
  Write("l.dds", imgw::Dds(h, std::string(15, '\x40')));
  img->clearGLCalls();
  probeImage_t im;
  ASSERT_TRUE(img->loadDDS("l.dds", F_LINEAR, &im));
  EXPECT_EQ(im.internalFormat, T_LUMINANCE8);
  // Replays the recorded calls to know the alignment in force at the moment of the upload; 4 is
  // the OpenGL default.
  int alignment = 4;
  bool uploadedAtOne = false;
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (!strcmp(c->call, "PixelStore") && c->pname == T_UNPACK_ALIGNMENT) alignment = (int)c->value;
    if (!strcmp(c->call, "TexImage2D")) uploadedAtOne = alignment == 1;
  }
  EXPECT_TRUE(uploadedAtOne);
  // The alignment is global state, so leaving it at 1 would affect every later upload.
  EXPECT_EQ(alignment, 4);  // restored
}

TEST_F(RendererImageFiles, SoftwareDecodingDropsLargeLevelsAndRenumbers) {
  Caps caps;
  // Without driver support for compressed textures the blocks have to be decoded here and sent as
  // plain RGBA.
  caps.c2.ARBTextureCompressionAvailable = brfalse;
  img->bench(&caps.c, &caps.c2);
  const size_t bytes = imgw::DdsChainBytes(512, 512, 10, 16, 0);
  Write("big.dds", imgw::Dds(Dxt(512, 512, 10, "DXT5"), std::string(bytes, '\0')));
  img->clearGLCalls();
  probeImage_t im;
  ASSERT_TRUE(img->loadDDS("big.dds", F_DEFAULT, &im));
  const probeGLCall_t *first = nullptr;
  for (int i = 0; i < img->glCalls() && !first; i++)
    if (!strcmp(img->glCall(i)->call, "TexImage2D")) first = img->glCall(i);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 256);
  // The 512 level is dropped and the 256 one takes its place as level 0. Kept at its old number 1,
  // it would leave the texture without a base level.
  EXPECT_EQ(first->level, 0);
  EXPECT_EQ(first->internalFormat, T_RGBA);
  EXPECT_EQ(im.uploadWidth, 256);
  EXPECT_EQ(im.uploadHeight, 256);
}

// 5:6:5 colours widened by repeating their top bits
static void Expect565(const unsigned char *p, int r5, int g6, int b5) {
  // Repeating the top bits makes full intensity come out as 255: 31 << 3 is 248, and 31 >> 2 adds
  // the missing 7. For green, 63 << 2 is 252 and 63 >> 4 adds 3.
  EXPECT_EQ(p[0], r5 << 3 | r5 >> 2);
  EXPECT_EQ(p[1], g6 << 2 | g6 >> 4);
  EXPECT_EQ(p[2], b5 << 3 | b5 >> 2);
}

TEST_F(RendererImageFiles, S3tcBlockModes) {
  int idx[16];
  // Each row of the block uses the codes 0, 1, 2, 3 from left to right, so the column in
  // out[row][column][channel] is also the code under test.
  for (int i = 0; i < 16; i++) idx[i] = i & 3;
  // Red fills the top five bits and is the larger number. The order of the two colours in a block
  // selects its mode, so swapping them below is enough to change it.
  const uint16_t red = 31 << 11, blue = 31;
  unsigned char out[4][4][4];
  // four-colour mode (c0 > c1): thirds
  std::string four = imgw::Dxt1Block(red, blue, idx);
  img->decodeS3TC(out, 0, 0, T_DXT1, 4, 4, four.data());
  Expect565(out[0][0], 31, 0, 0);
  Expect565(out[0][1], 0, 0, 31);
  // Code 2 is two parts of the first colour and one of the second, code 3 the reverse, so both
  // checks expect 170.
  EXPECT_EQ(out[0][2][0], (2 * 255 + 0) / 3);
  EXPECT_EQ(out[0][3][2], (0 + 2 * 255) / 3);
  EXPECT_EQ(out[0][3][3], 255);
  // three-colour mode (c0 <= c1): half way, then black, clear with alpha
  std::string three = imgw::Dxt1Block(blue, red, idx);
  img->decodeS3TC(out, 0, 0, T_DXT1A, 4, 4, three.data());
  EXPECT_EQ(out[1][2][0], 255 >> 1);
  EXPECT_EQ(out[1][3][0], 0);
  EXPECT_EQ(out[1][3][3], 0);
  img->decodeS3TC(out, 0, 0, T_DXT1, 4, 4, three.data());
  // The same block as before, but in the format without alpha code 3 is opaque black and not
  // clear.
  EXPECT_EQ(out[1][3][3], 255);
  // DXT3: nibbles times 17, the low one first
  int a4[16];
  // Alpha codes 0 to 15 in reading order, so the second pixel holds 1 * 17 = 17 and the last one
  // 15 * 17 = 255.
  for (int i = 0; i < 16; i++) a4[i] = i;
  std::string dxt3 = imgw::Dxt3Alpha(a4) + four;
  img->decodeS3TC(out, 0, 0, T_DXT3, 4, 4, dxt3.data());
  EXPECT_EQ(out[0][1][3], 17);
  EXPECT_EQ(out[3][3][3], 255);
  // DXT5, both alpha modes
  int a8[16];
  // The first two rows run through all eight alpha codes: out[0][2] has code 2 and out[1][3] has
  // code 7.
  for (int i = 0; i < 16; i++) a8[i] = i & 7;
  std::string seven = imgw::Dxt5Alpha(200, 60, a8) + four;
  img->decodeS3TC(out, 0, 0, T_DXT5, 4, 4, seven.data());
  EXPECT_EQ(out[0][0][3], 200);
  EXPECT_EQ(out[0][1][3], 60);
  // First alpha above the second: six steps lie between them, here 1260 / 7 = 180 for code 2 and
  // 560 / 7 = 80 for code 7.
  EXPECT_EQ(out[0][2][3], (6 * 200 + 1 * 60) / 7);
  EXPECT_EQ(out[1][3][3], (1 * 200 + 6 * 60) / 7);
  std::string five = imgw::Dxt5Alpha(60, 200, a8) + four;
  img->decodeS3TC(out, 0, 0, T_DXT5, 4, 4, five.data());
  // First alpha not above the second: only four steps between, with code 2 at 440 / 5 = 88, while
  // codes 6 and 7 stand for fixed 0 and 255.
  EXPECT_EQ(out[0][2][3], (4 * 60 + 1 * 200) / 5);
  EXPECT_EQ(out[1][2][3], 0);
  EXPECT_EQ(out[1][3][3], 255);
  // the block of a pixel: the second block of the second row of an 8 x 8
  std::string grid;
  // The red value is the number of the block, so the decoded colour tells which one was read. The
  // 1 in blue keeps the first colour above the second even for block 0.
  for (int b = 0; b < 4; b++) grid += imgw::Dxt1Block((uint16_t)(b << 11 | 1), 0, idx);
  // Pixel (5, 6) lies in block column 5 / 4 = 1 and block row 6 / 4 = 1. With two blocks a row
  // that is block 1 * 2 + 1 = 3.
  img->decodeS3TC(out, 5, 6, T_DXT1, 8, 8, grid.data());
  Expect565(out[0][0], 3, 0, 1);
}

// ---- floating-point lightmaps

TEST_F(RendererImageFiles, RgbeHeaderSizesAndDefects) {
  std::vector<float> v(128 * 256 * 3, 0.5f);
  Write("l.hdr", imgw::Rgbe(128, 256, v));
  float *px = nullptr;
  int w = 0, h = 0;
  img->loadRGBE("l.hdr", &px, &w, &h);
  ASSERT_TRUE(px);
  EXPECT_EQ(w, 128);  // the number after "Y"
  EXPECT_EQ(h, 256);
  EXPECT_FLOAT_EQ(px[0], 0.5f);
  // The lightmap readers hand out memory that is released with free, unlike the pictures above,
  // which go back through freePixels.
  free(px);
  unsigned short *halves = nullptr;
  img->loadRGBEHalfs("l.hdr", &halves, &w, &h);
  ASSERT_TRUE(halves);
  EXPECT_NE(halves[0], 0);
  free(halves);

  struct {
    const char *defect, *line;
  } cases[] = {
      {"noformat", "DROP: LoadRGBE: l.hdr has no format"},
      {"badequals", "LoadRGBE: Expected '=' found instead '+'\n"},
      {"bad32", "LoadRGBE: Expected '32' found instead '33'\n"},
      {"baddash", "LoadRGBE: Expected '-' found instead '+'\n"},
      {"badbit", "LoadRGBE: Expected 'bit_rle_rgbe' found instead 'bits_rle'\n"},
      {"badY", "LoadRGBE: Expected 'Y' found instead 'Z'\n"},
      {"badplus", "LoadRGBE: Expected '+' found instead '-'\n"},
      {"badX", "LoadRGBE: Expected 'X' found instead 'W'\n"},
      {"zero", "DROP: LoadRGBE: l.hdr has an invalid image size"},
      {"negative", "DROP: LoadRGBE: l.hdr has an invalid image size"},
      {"short", "DROP: LoadRGBE: l.hdr has an invalid image size"},
  };
  // A good 4 x 2 picture as the base, so that each message can only come from the defect named in
  // its case.
  std::vector<float> small(4 * 2 * 3, 1.0f);
  for (const auto &c : cases) {
    Write("l.hdr", imgw::Rgbe(4, 2, small, {c.defect}));
    // Cleared each time, because the pointer still holds the block freed in the previous turn. If
    // a case gives no pixels, free receives null and does nothing.
    px = nullptr;
    const std::string out = Output([&] { img->loadRGBE("l.hdr", &px, &w, &h); });
    EXPECT_NE(out.find(c.line), std::string::npos) << c.defect << "\n" << out;
    free(px);
  }
  const std::string out = Output([&] { img->loadRGBE("none.hdr", &px, &w, &h); });
  EXPECT_NE(out.find("DROP: LoadRGBE: 'none.hdr' not found"), std::string::npos);
}

// ---- writers

TEST_F(RendererImageFiles, SavePngWritesBottomRowFirstInputUpright) {
  // input bottom row first: row 0 of the input is the picture's last row
  const int w = 3, h = 2;
  uint8_t in[w * h * 4];
  // The largest value is 23 * 9 = 207, so nothing wraps and all bytes differ; a swapped row or
  // channel would be noticed.
  for (int i = 0; i < w * h * 4; i++) in[i] = (uint8_t)(i * 9);
  img->savePNG("shot.png", in, w, h, 4, brfalse);
  unsigned char *px = nullptr;
  int ow, oh;
  img->loadFile(L_PNG, "shot.png", &px, &ow, &oh, 0);
  ASSERT_TRUE(px);
  EXPECT_EQ(memcmp(px, in + w * 4, w * 4), 0);  // the first file row is the last input row
  EXPECT_EQ(memcmp(px + w * 4, in, w * 4), 0);
  img->freePixels(px);
  // with flip the rows keep their order; grey is one byte a pixel
  img->savePNG("grey.png", in, 4, 1, 1, brtrue);
  img->loadFile(L_PNG, "grey.png", &px, &ow, &oh, 255);
  ASSERT_TRUE(px);
  // Only the first four bytes of the input are used, one per pixel. Byte 4 of the result is red of
  // the second pixel, and its alpha is the fill value, as grey has none.
  EXPECT_EQ(px[4], in[1]);
  EXPECT_EQ(px[7], 255);
  img->freePixels(px);
}

TEST_F(RendererImageFiles, SavePngGrowsItsBufferForIncompressiblePictures) {
  const int w = 64, h = 64;
  std::vector<uint8_t> noise(w * h * 3);
  uint32_t s = 1;
  // The high byte of the generator is taken because its low bits repeat after a short cycle and
  // would compress. The fixed start value gives the same picture on each run.
  for (auto &b : noise) b = (uint8_t)((s = s * 1103515245u + 12345u) >> 24);
  img->savePNG("noise.png", noise.data(), w, h, 3, brtrue);
  unsigned char *px = nullptr;
  int ow, oh;
  img->loadFile(L_PNG, "noise.png", &px, &ow, &oh, 0);
  ASSERT_TRUE(px);
  // Every pixel is checked, so bytes lost or moved while the buffer grew would show up. Noise does
  // not shrink, and with the PNG framing the file ends up larger than its 12288 bytes of pixels.
  for (int i = 0; i < w * h; i++) ASSERT_EQ(px[i * 4 + 1], noise[i * 3 + 1]) << i;
  img->freePixels(px);
}

TEST_F(RendererImageFiles, SaveJpgToBufferRoundTrips) {
  const int w = 16, h = 16;
  std::vector<uint8_t> in(w * h * 3);
  for (int i = 0; i < w * h; i++) in[i * 3] = 200, in[i * 3 + 1] = 40, in[i * 3 + 2] = 90;
  // The extra 4096 bytes leave room for the JPEG headers and tables, which can outweigh the 768
  // bytes of pixels in so small a picture.
  std::vector<uint8_t> out(w * h * 3 + 4096);
  const int size = img->saveJPGToBuffer(out.data(), out.size(), 90, w, h, in.data());
  ASSERT_GT(size, 0);
  // The returned size, not the capacity of the buffer, marks where the file ends.
  Write("v.jpg", std::string((const char *)out.data(), size));
  unsigned char *px = nullptr;
  int ow, oh;
  img->loadFile(L_JPG, "v.jpg", &px, &ow, &oh, 0);
  ASSERT_TRUE(px);
  // A single colour leaves the lossy step little to change, so 6 is enough, and the row order does
  // not matter for the check.
  EXPECT_NEAR(px[0], 200, 6);
  EXPECT_NEAR(px[1], 40, 6);
  img->freePixels(px);
}

}  // namespace
