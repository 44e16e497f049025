// The renderer start's images and cube maps on the test bench: built-in
// sizes against the window and the capabilities, the shadow maps by shadow
// mode, cube maps from each face naming scheme with their turns, faces that
// fail a scheme, and the flips and rotation.
#include "image_bench.h"

namespace {

using RendererBuiltins = ImageBench;

// A face whose four corners are marked: top left red, top right green,
// bottom left blue, bottom right white; the rest black.
static imgw::Picture CornerFace(int side, uint8_t tag) {
  imgw::Picture p(side, side);
  // The tag goes in the blue channel of every pixel first, then the corners are painted over it.
  // The other order would erase the marks. A tag below 255 keeps the filling from being read as a
  // blue corner.
  for (int y = 0; y < side; y++)
    for (int x = 0; x < side; x++) p.Set(x, y, 0, 0, tag);
  p.Set(0, 0, 255, 0, 0);
  p.Set(side - 1, 0, 0, 255, 0);
  p.Set(0, side - 1, 0, 0, 255);
  p.Set(side - 1, side - 1, 255, 255, 255);
  return p;
}

static std::string Corner(const uint8_t *p) {
  // White has to be tested before red and green, since its bytes pass those tests too. Black or a
  // tagged filling falls through to "none".
  if (p[0] == 255 && p[1] == 255) return "white";
  if (p[0] == 255) return "red";
  if (p[1] == 255) return "green";
  if (p[2] == 255) return "blue";
  return "none";
}

// Two neighbouring corners are enough to tell every turn and mirror of a square apart. Green and
// white on top, for instance, mean that the right edge became the top edge, a quarter turn
// counter-clockwise.
TEST_F(RendererBuiltins, RotateAndMirrorMoveTheCorners) {
  struct {
    int op;  // 0 flip, 1 flop, 2 rotate 90, 3 rotate -90, 4 rotate 180, 5 rotate 45
    const char *topLeft, *topRight;
  } cases[] = {
      {0, "green", "red"}, {1, "blue", "white"}, {2, "green", "white"},
      {3, "blue", "red"},  {4, "red", "green"},  {5, "red", "green"},
  };
  for (const auto &c : cases) {
    // The image operations work in place on the pixels, so each case starts from a fresh picture.
    imgw::Picture p = CornerFace(3, 0);
    if (c.op == 0) img->flip(p.rgba.data(), 3, 3);
    if (c.op == 1) img->flop(p.rgba.data(), 3, 3);
    // The table expects 90 and -90 to turn the picture, while 180 and 45 are both expected to
    // leave red and green where they were.
    if (c.op >= 2) img->rotate(p.rgba.data(), 3, 3, c.op == 2 ? 90 : c.op == 3 ? -90 : c.op == 4 ? 180 : 45);
    EXPECT_EQ(Corner(p.At(0, 0)), c.topLeft) << c.op;
    EXPECT_EQ(Corner(p.At(2, 0)), c.topRight) << c.op;
  }
}

// The six face uploads of the last cube map, in GL face order.
static std::vector<const probeGLCall_t *> Faces(const imageProbe_t *img) {
  std::vector<const probeGLCall_t *> faces;
  // The whole recording is scanned, so a caller that wants one cube must clear the calls before
  // loading it. Mip levels above 0 are skipped, which leaves one entry for each face.
  for (int i = 0; i < img->glCalls(); i++) {
    const probeGLCall_t *c = img->glCall(i);
    if (!strcmp(c->call, "TexImage2D") && c->level == 0 && c->target >= T_CUBE_POSITIVE_X &&
        c->target < T_CUBE_POSITIVE_X + 6)
      faces.push_back(c);
  }
  return faces;
}

// Each row of schemes lists the suffixes in GL face order, +X, -X, +Y, -Y, +Z, -Z, so column f of
// both tables belongs to target T_CUBE_POSITIVE_X + f.
TEST_F(RendererBuiltins, CubeFacesOfTheThreeSchemesLandTurned) {
  static const char *const schemes[3][6] = {{"px", "nx", "py", "ny", "pz", "nz"},
                                            {"forward", "back", "left", "right", "up", "down"},
                                            {"rt", "lf", "bk", "ft", "up", "dn"}};
  // the top-left corner of each GL face after the scheme's turn
  static const char *const topLeft[3][6] = {{"red", "red", "red", "red", "red", "red"},
                                            {"red", "white", "blue", "green", "red", "red"},
                                            {"red", "white", "blue", "green", "red", "red"}};
  for (int s = 0; s < 3; s++) {
    // A base name of its own for each scheme keeps the files and the cached cube of an earlier
    // round from answering this one.
    const std::string base = "env/s" + std::to_string(s);
    for (int f = 0; f < 6; f++)
      Write(base + "_" + schemes[s][f] + ".tga", imgw::Tga(CornerFace(4, (uint8_t)(10 + f))));
    // Without this the faces of the previous scheme would still be counted and the size check of 6
    // would fail.
    img->clearGLCalls();
    probeImage_t cube;
    ASSERT_TRUE(img->findCube(base.c_str(), B_NOCOMPRESSION, F_LINEAR, W_EDGE_CLAMP, "", &cube)) << s;
    EXPECT_EQ(cube.type, T_TEXTURE_CUBE_MAP);
    EXPECT_EQ(cube.width, 4);
    const auto faces = Faces(img);
    ASSERT_EQ(faces.size(), 6u);
    for (int f = 0; f < 6; f++) {
      ASSERT_TRUE(faces[f]->data);
      EXPECT_EQ(faces[f]->target, T_CUBE_POSITIVE_X + f);
      // Byte 4 * 5 + 2 is the blue of pixel 5, which is (1, 1) in a face 4 wide. It lies off the
      // corners, and all four inner pixels hold the tag, so it identifies the source file however
      // the face was turned.
      EXPECT_EQ(faces[f]->data[4 * 5 + 2], 10 + f) << "face content of scheme " << s << " face " << f;
      // The first pixel shows the turn: white means the opposite corner arrived here, blue the
      // bottom left one, green the top right one.
      EXPECT_EQ(Corner(faces[f]->data), topLeft[s][f]) << "scheme " << s << " face " << f;
    }
  }
}

TEST_F(RendererBuiltins, AFaceMissingNotSquareOrOfAnotherSizeFailsItsScheme) {
  const char *const s1[6] = {"px", "nx", "py", "ny", "pz", "nz"};
  const char *const s3[6] = {"rt", "lf", "bk", "ft", "up", "dn"};
  // scheme 1 lacks nx: scheme 3 completes
  Write("env/a_px.tga", imgw::Tga(CornerFace(4, 1)));
  for (const char *f : s3) Write(std::string("env/a_") + f + ".tga", imgw::Tga(CornerFace(4, 2)));
  // Emptied here so that the log holds the reads of the next lookup alone.
  Fake_ClearReadLog();
  ASSERT_TRUE(img->findCube("env/a", B_NOCOMPRESSION, F_LINEAR, W_REPEAT, "", nullptr));
  // The two names show the path taken: the first scheme was tried as far as its missing second
  // face, and the third was followed to its last one.
  EXPECT_NE(std::string(Fake_ReadLog()).find("env/a_nx.tga"), std::string::npos);
  EXPECT_NE(std::string(Fake_ReadLog()).find("env/a_dn"), std::string::npos);
  // a face of 256 x 128, and square faces of two sizes
  for (int f = 0; f < 6; f++) {
    // Face 3, ny, is 8 wide and 4 high, while the other five are 8 by 8.
    Write(std::string("env/b_") + s1[f] + ".tga", imgw::Tga(f == 3 ? imgw::Pattern(8, 4) : CornerFace(8, 1)));
    // Every face of this set is square, but the last is 8 wide after five of 4, so the mismatch
    // shows only at the end of the scheme.
    Write(std::string("env/c_") + s1[f] + ".tga", imgw::Tga(CornerFace(f == 5 ? 8 : 4, 1)));
  }
  EXPECT_FALSE(img->findCube("env/b", B_NOCOMPRESSION, F_LINEAR, W_REPEAT, "", nullptr));
  EXPECT_FALSE(img->findCube("env/c", B_NOCOMPRESSION, F_LINEAR, W_REPEAT, "", nullptr));
  // A null name is answered with false, like a cube that cannot be completed.
  EXPECT_FALSE(img->findCube(nullptr, 0, F_LINEAR, W_REPEAT, "", nullptr));
  // the cached record answers a second request, whatever its flags
  probeImage_t a, again;
  img->findCube("env/a", B_NOCOMPRESSION, F_LINEAR, W_REPEAT, "", &a);
  // The name differs in case as well as the flags, filter and wrap, yet the same index must come
  // back, and the captured output must hold no warning.
  const std::string out = Output([&] { img->findCube("ENV/A", 0, F_DEFAULT, W_CLAMP, "", &again); });
  EXPECT_EQ(a.index, again.index);
  EXPECT_EQ(out.find("WARNING"), std::string::npos);
}

// The window is 1280 by 720. With NPOT textures the targets keep that size and its quarter, 320 by
// 180. Without them 1280 rises to 2048 and 720 to 1024, and the quarters are 512 by 256.
TEST_F(RendererBuiltins, TargetSizesFollowTheWindowAndNpot) {
  Write("gfx/2d/consolechars.tga", imgw::Tga(imgw::Pattern(16, 16)));
  Write("gfx/2d/camera/grain.png", imgw::Png(imgw::Pattern(8, 8)));
  Write("gfx/2d/camera/vignette.png", imgw::Png(imgw::Pattern(8, 8)));
  struct {
    bool npot;
    int currentW, currentH, contrastW, contrastH, quarterW, quarterH;
  } cases[] = {{true, 1280, 720, 320, 180, 320, 180}, {false, 2048, 1024, 512, 256, 512, 256}};
  for (const auto &c : cases) {
    Caps caps;
    caps.c2.textureNPOTAvailable = c.npot ? brtrue : brfalse;
    // Replaces the capabilities that SetUp forced. It must come before initImages, which sizes the
    // targets from them.
    img->bench(&caps.c, &caps.c2);
    img->initImages();
    probeImage_t im;
    ASSERT_TRUE(img->byName("_currentRender", &im));
    EXPECT_EQ(im.width, c.currentW);
    EXPECT_EQ(im.height, c.currentH);
    ASSERT_TRUE(img->byName("_contrastRenderFBO", &im));
    EXPECT_EQ(im.width, c.contrastW);
    EXPECT_EQ(im.height, c.contrastH);
    ASSERT_TRUE(img->byName("_downScaleFBOImage_quarter", &im));
    EXPECT_EQ(im.width, c.quarterW);
    EXPECT_EQ(im.height, c.quarterH);
    ASSERT_TRUE(img->byName("_depthRender", &im));
    EXPECT_EQ(im.bits, (unsigned)(B_NOPICMIP | B_DEPTH24));
    EXPECT_EQ(im.internalFormat, T_DEPTH24);
    // a window with the default shadow mode: no shadow maps
    EXPECT_FALSE(img->byName("_shadowMapFBO0", nullptr));
    EXPECT_FALSE(img->byName("_shadowCubeFBO0", nullptr));
    // The images of this case have to go before the next one builds the same names at other sizes.
    img->shutdownImages();
  }
}

TEST_F(RendererBuiltins, BuiltinPixelsAndTheLookupOfWhite) {
  Write("gfx/2d/consolechars.tga", imgw::Tga(imgw::Pattern(16, 16)));
  Write("gfx/2d/camera/grain.png", imgw::Png(imgw::Pattern(8, 8)));
  Write("gfx/2d/camera/vignette.png", imgw::Png(imgw::Pattern(8, 8)));
  // Drops whatever was recorded during the fixture's start, so that the search below begins with
  // the uploads of initImages.
  img->clearGLCalls();
  img->initImages();
  // the first upload is the default checker: border 255, inside 32
  const probeGLCall_t *first = nullptr;
  for (int i = 0; i < img->glCalls() && !first; i++)
    if (!strcmp(img->glCall(i)->call, "TexImage2D")) first = img->glCall(i);
  ASSERT_TRUE(first && first->data);
  EXPECT_EQ(first->width, 128);
  EXPECT_EQ(first->data[0], 255);
  // Pixel (1, 1) of the 128 wide image starts at byte 516, the first one inside a border one pixel
  // thick.
  EXPECT_EQ(first->data[(1 * 128 + 1) * 4], 32);
  probeImage_t white, found;
  ASSERT_TRUE(img->byName("_white", &white));
  // "_white" answers at once, with no reuse warnings whatever is asked
  const std::string out = Output([&] { img->find("_WHITE", 0, F_DEFAULT, W_CLAMP, "m", &found); });
  EXPECT_EQ(found.index, white.index);
  EXPECT_EQ(out, "");
  probeImage_t scratch;
  ASSERT_TRUE(img->find("_scratch", 0, F_LINEAR, W_CLAMP, "", &scratch));
  EXPECT_GT(scratch.index, white.index);  // the last of the 32
  ASSERT_TRUE(img->byName("gfx/2d/camera/grain.png", &found));
  EXPECT_EQ(found.wrapType, W_REPEAT);
  EXPECT_EQ(found.bits, (unsigned)(B_NOPICMIP | B_NOCOMPRESSION));
}

// Every expected value is B_NOPICMIP, 1, plus a single format bit: 17 is 16 + 1, B_RGBA16F, and
// 2049 is 2048 + 1, B_DEPTH24. The post-process setting changes the outcome on the GLDRV_OPENGL3
// driver, from 33 to 513 or 2049, whereas the GLDRV_ICD case stays at 33 with it on.
TEST_F(RendererBuiltins, ShadowMapFlagsFollowTheShadowMode) {
  Write("gfx/2d/consolechars.tga", imgw::Tga(imgw::Pattern(16, 16)));
  Write("gfx/2d/camera/grain.png", imgw::Png(imgw::Pattern(8, 8)));
  Write("gfx/2d/camera/vignette.png", imgw::Png(imgw::Pattern(8, 8)));
  struct {
    int driver;
    const char *mode, *post;
    unsigned point, sun, cube;
  } cases[] = {
      {GLDRV_OPENGL3, "6", "1", 513, 2049, 513},
      {GLDRV_OPENGL3, "6", "0", 33, 33, 33},
      {GLDRV_MESA, "2", "0", 257, 257, 17},
      {GLDRV_MESA, "4", "0", 17, 65, 257},
      // EVSM's warped moments (up to exp(84)) in 32-bit floats on every class
      {GLDRV_MESA, "6", "0", 33, 33, 33},
      {GLDRV_ICD, "6", "1", 33, 33, 33},
  };
  for (const auto &c : cases) {
    Caps caps;
    caps.c.driverType = (glDriverType_t)c.driver;
    // The forced bed has neither float nor NPOT textures, so both are switched on for these cases.
    caps.c2.textureFloatAvailable = brtrue;
    caps.c2.textureNPOTAvailable = brtrue;
    img->bench(&caps.c, &caps.c2);
    // Both settings are made after bench, which registers them, and before initImages, which
    // chooses the formats by them.
    Set("cg_shadows", c.mode);
    Set("r_evsmPostProcess", c.post);
    img->clearGLCalls();
    img->initImages();
    probeImage_t point, sun, cube;
    ASSERT_TRUE(img->byName("_shadowMapFBO0", &point)) << c.mode;
    ASSERT_TRUE(img->byName("_sunShadowMapFBO4", &sun)) << c.mode;
    ASSERT_TRUE(img->byName("_shadowCubeFBO2", &cube)) << c.mode;
    EXPECT_EQ(point.bits, c.point) << c.mode << "/" << c.post;
    EXPECT_EQ(sun.bits, c.sun) << c.mode << "/" << c.post;
    EXPECT_EQ(cube.bits, c.cube) << c.mode << "/" << c.post;
    EXPECT_EQ(cube.type, T_TEXTURE_CUBE_MAP);
    // Released so that the next case creates the shadow maps anew with its own flags.
    img->shutdownImages();
  }
}

// The limit is tested from both sides: 63 characters, 64 bytes with the terminator, are accepted
// and the requested size comes back, while one character more ends in a drop.
TEST_F(RendererBuiltins, BufferNamesOf64CharactersAreDropErrors) {
  const std::string ok(63, 'v'), tooLong(64, 'v');
  EXPECT_EQ(img->createVBO(ok.c_str(), 48), 48);
  EXPECT_EQ(img->createIBO(ok.c_str(), 12), 12);
  // The drop leaves the lambda by a long jump. The name is therefore built outside and captured by
  // reference, so no destructor is skipped.
  std::string out = Output([&] { img->createVBO(tooLong.c_str(), 48); });
  EXPECT_NE(out.find("DROP: R_CreateVBO: \"" + tooLong + "\" is too long"), std::string::npos) << out;
  out = Output([&] { img->createIBO(tooLong.c_str(), 12); });
  EXPECT_NE(out.find("DROP: R_CreateIBO: \"" + tooLong + "\" is too long"), std::string::npos) << out;
}

}  // namespace
