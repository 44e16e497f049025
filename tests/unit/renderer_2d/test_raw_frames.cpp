// Raw cinematic frames on the recording GL: the 2D projection and state,
// the size rule of a drawn frame, how a frame reaches the scratch texture
// (defined on a size change, replaced only when dirty), the quad written
// into the batch with its half-texel inset, and uploads that leave the
// texture alone.
#include "bench_2d.h"

namespace bench2d {
namespace {

// Sends raw pixel frames to the two cinematic entry points, stretchRaw, which uploads and draws,
// and uploadCinematic, which uploads without drawing, and judges them by the recorded GL calls,
// the cached GL state and the batch arrays. Both work on tr->scratchImage at the client's index,
// whose stored size decides whether a frame defines the texture again or replaces its pixels.
// Cases that depend on this size call P->init() to restore it and then gl->clear() to discard what
// init recorded.
class RawFrames : public Bench2D {
 public:
  // Four bytes per pixel. The cast makes the product a size_t, so a negative column count would
  // turn into a huge size; callers have to pass positive numbers.
  std::vector<byte> Frame(int cols, int rows) { return std::vector<byte>((size_t)cols * rows * 4, 0x7f); }
};

TEST_F(RawFrames, TwoDimensionalModeMapsWindowPixelsWithYDownAndBlends) {
  // Starting from zero bits means that the depth and blend bits checked below must have been set
  // by the call itself.
  P->glState->glStateBits = 0;
  gl->clear();
  Output([&] { P->stretchRaw(0, 0, 1, 1, 1, 1, Frame(1, 1).data(), 0, brtrue); });
  EXPECT_TRUE(P->backEnd->projection2D);
  // The matrix is stored by columns: m[axis] scales x, m[4 + axis] scales y and m[12 + axis] is
  // the offset. The z column is left out because 2D vertexes have z 0.
  const float *m = P->glState->projectionMatrix[P->glState->stackIndex];
  // the window corners land on the clip-space corners: (0, 0) top left
  auto clip = [&](float x, float y, int axis) { return m[axis] * x + m[4 + axis] * y + m[12 + axis]; };
  EXPECT_NEAR(clip(0, 0, 0), -1, 1e-5);
  EXPECT_NEAR(clip(0, 0, 1), 1, 1e-5);
  EXPECT_NEAR(clip(kWidth, kHeight, 0), 1, 1e-5);
  EXPECT_NEAR(clip(kWidth, kHeight, 1), -1, 1e-5);
  EXPECT_EQ(P->glState->glStateBits,
            (uint32_t)(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA));
  EXPECT_EQ(P->glState->faceCulling, (int)CT_TWO_SIDED);
  EXPECT_EQ(P->glState->viewportWidth, kWidth);
  EXPECT_EQ(P->glState->scissorHeight, kHeight);
  EXPECT_EQ(CountMarkersStarting("--- RB_SetGL2D ---"), 1);
}

// One bad side is enough to refuse a frame, as 256 by 240 shows, and 1 counts as a power of two.
// Zero has its own row because the usual test n & (n - 1) gives 0 for it and would let it through.
TEST_F(RawFrames, OnlyPowerOfTwoSizesAreDrawn) {
  struct Case {
    int cols, rows;
    const char *drop;
  } cases[] = {
      {256, 128, ""},
      {1, 1, ""},
      {320, 240, "Draw_StretchRaw: size not a power of 2: 320 by 240"},
      {256, 240, "Draw_StretchRaw: size not a power of 2: 256 by 240"},
      {0, 64, "Draw_StretchRaw: size not a power of 2: 0 by 64"},
      {-64, 64, "Draw_StretchRaw: size not a power of 2: -64 by 64"},
  };
  for (const Case &c : cases) {
    P->init();
    gl->clear();
    // Widths of 0 and -64 get a buffer one column wide, since Frame cannot take a negative width.
    // The handler still receives the real numbers.
    std::vector<byte> frame = Frame(c.cols > 0 ? c.cols : 1, c.rows);
    EXPECT_EQ(Drop([&] { P->stretchRaw(0, 0, 64, 64, c.cols, c.rows, frame.data(), 0, brtrue); }), c.drop)
        << c.cols << " by " << c.rows;
    // a refused frame never reaches a texture
    EXPECT_EQ(gl->count("glTexImage2D") + gl->count("glTexSubImage2D"), c.drop[0] ? 0 : 1) << c.cols;
  }
}

// The arguments would fail in a later step: 320 by 240 breaks the size rule and the data is null.
// Silence therefore shows that the registration check comes before both.
TEST_F(RawFrames, NothingHappensBeforeRegistration) {
  P->tr->registered = brfalse;
  EXPECT_EQ(Drop([&] { P->stretchRaw(0, 0, 64, 64, 320, 240, nullptr, 0, brtrue); }), "");
  EXPECT_EQ(gl->total(), 0);
}

// A new size uploads the frame even when it is not marked dirty, since defining the texture needs
// its pixels. With an equal size the dirty flag alone decides.
TEST_F(RawFrames, ADrawnFrameDefinesOnASizeChangeAndReplacesOnlyWhenDirty) {
  std::vector<byte> big = Frame(256, 128), small = Frame(64, 64);
  struct Case {
    const char *name;
    int cols, rows;
    brboolean dirty;
    int defines, replaces;
  } cases[] = {
      {"new size", 256, 128, brfalse, 1, 0},
      {"same size, dirty", 64, 64, brtrue, 0, 1},
      {"same size, clean", 64, 64, brfalse, 0, 0},
  };
  for (const Case &c : cases) {
    P->init();  // scratch images are 64 x 64
    gl->clear();
    const byte *data = c.cols == 64 ? small.data() : big.data();
    EXPECT_EQ(Drop([&] { P->stretchRaw(10, 20, 300, 200, c.cols, c.rows, data, 3, c.dirty); }), "") << c.name;
    auto defines = Records("glTexImage2D");
    auto replaces = Records("glTexSubImage2D");
    ASSERT_EQ((int)defines.size(), c.defines) << c.name;
    ASSERT_EQ((int)replaces.size(), c.replaces) << c.name;
    image_t *image = P->tr->scratchImage[3];
    // The stored size has to follow the frame, or the next frame of this size would define the
    // texture once more.
    EXPECT_EQ(image->width, c.cols) << c.name;
    EXPECT_EQ(image->uploadHeight, c.rows) << c.name;
    EXPECT_EQ(P->glState->currenttextures[0], (int)image->texnum) << c.name;
    if (c.defines) {
      // In glTexImage2D argument 2 is the internal format, 3 and 4 are the size, 6 and 7 the pixel
      // format and type. glTexSubImage2D has two offsets before its size, which moves width and
      // height to 4 and 5.
      const double *a = defines[0]->args;
      EXPECT_EQ(a[0], T_TEXTURE_2D);
      EXPECT_EQ(a[2], T_RGB8);
      EXPECT_EQ(a[3], 256);
      EXPECT_EQ(a[4], 128);
      EXPECT_EQ(a[6], T_RGBA);
      EXPECT_EQ(a[7], T_UNSIGNED_BYTE);
      // The recording prints enums in decimal: 10241 and 10240 are the minifying and magnifying
      // filters with 9729 for linear, 10242 and 10243 the two wrap modes with 33071 for clamp to
      // edge.
      EXPECT_EQ(Calls("glTexParameteri"),
                (std::vector<std::string>{"glTexParameteri(3553, 10241, 9729)", "glTexParameteri(3553, 10240, 9729)",
                                          "glTexParameteri(3553, 10242, 33071)",
                                          "glTexParameteri(3553, 10243, 33071)"}));
    }
    if (c.replaces) {
      const double *a = replaces[0]->args;
      EXPECT_EQ(a[4], 64);
      EXPECT_EQ(a[5], 64);
      EXPECT_EQ(a[6], T_RGBA);
    }
  }
}

TEST_F(RawFrames, TheFrameIsOneQuadWithHalfTexelInsetAndConstantAttributes) {
  std::vector<byte> frame = Frame(256, 128);
  // A value other than 1 shows that the constant colour follows identityLight: attribute 6 has 0.5
  // in its first three components while the fourth stays 1.
  P->tr->identityLight = 0.5f;
  EXPECT_EQ(Drop([&] { P->stretchRaw(10, 20, 300, 200, 256, 128, frame.data(), 0, brtrue); }), "");
  const shaderCommands_t *t = P->tess;
  // drawn and emptied; the arrays still hold the quad
  EXPECT_EQ(t->numVertexes, 0u);
  EXPECT_EQ(t->numIndexes, 0u);
  const float xy[4][2] = {{10, 20}, {310, 20}, {310, 220}, {10, 220}};
  // Coordinates run from the centre of the first texel to the centre of the last, 0.5 / 256 to
  // 255.5 / 256 across, so linear filtering at the quad's edge does not reach past the frame.
  const float st[4][2] = {{0.5f / 256, 0.5f / 128}, {255.5f / 256, 0.5f / 128}, {255.5f / 256, 127.5f / 128},
                          {0.5f / 256, 127.5f / 128}};
  for (int i = 0; i < 4; i++) {
    EXPECT_FLOAT_EQ(t->xyz[i][0], xy[i][0]) << i;
    EXPECT_FLOAT_EQ(t->xyz[i][1], xy[i][1]) << i;
    EXPECT_FLOAT_EQ(t->xyz[i][2], 0) << i;
    EXPECT_FLOAT_EQ(t->xyz[i][3], 1) << i;
    EXPECT_FLOAT_EQ(t->texCoords[i][0], st[i][0]) << i;
    EXPECT_FLOAT_EQ(t->texCoords[i][1], st[i][1]) << i;
    EXPECT_FLOAT_EQ(t->texCoords[i][3], 1) << i;
  }
  const glIndex_t quad[6] = {0, 1, 2, 0, 2, 3};
  for (int i = 0; i < 6; i++) EXPECT_EQ(t->indexes[i], quad[i]) << i;
  EXPECT_EQ(Calls("glVertexAttrib4f"),
            (std::vector<std::string>{"glVertexAttrib4f(5, 0, 0, 1, 1)", "glVertexAttrib4f(6, 0.5, 0.5, 0.5, 1)"}));
}

TEST_F(RawFrames, AnUploadDefinesOnASizeChangeAndOtherwiseReplacesOnlyWhenDirty) {
  std::vector<byte> frame = Frame(256, 240);
  struct Case {
    const char *name;
    int cols, rows;
    brboolean dirty;
    std::vector<std::string> calls;  // texture calls after the bind
  } cases[] = {
      {"same size, clean", 64, 64, brfalse, {}},
      {"same size, dirty", 64, 64, brtrue, {"glTexSubImage2D"}},
      // no size rule for uploads; the border is black
      {"new size", 256, 240, brfalse,
       {"glTexImage2D", "glTexParameteri", "glTexParameteri", "glTexParameteri", "glTexParameteri",
        "glTexParameterfv"}},
  };
  for (const Case &c : cases) {
    P->init();
    gl->clear();
    // The leading 999, 999 match no frame in the table, so the image size checked below can come
    // from cols and rows alone.
    EXPECT_EQ(Drop([&] { P->uploadCinematic(999, 999, c.cols, c.rows, frame.data(), 5, c.dirty); }), "") << c.name;
    std::vector<std::string> calls;
    for (int i = 0; i < gl->numRecords(); i++) {
      const char *n = gl->record(i)->name;
      // The prefix leaves out glBindTexture, which is judged through currenttextures instead.
      if (!strncmp(n, "glTex", 5)) calls.push_back(n);
    }
    EXPECT_EQ(calls, c.calls) << c.name;
    EXPECT_EQ(P->glState->currenttextures[0], (int)P->tr->scratchImage[5]->texnum) << c.name;
    EXPECT_EQ(P->tr->scratchImage[5]->width, c.cols) << c.name;
    EXPECT_EQ(P->tr->scratchImage[5]->height, c.rows) << c.name;
    if (c.calls.size() > 1) {
      // Uploads clamp to the border (33069), unlike drawn frames, which clamp to the edge (33071).
      auto wraps = Calls("glTexParameteri");
      EXPECT_EQ(wraps[2], "glTexParameteri(3553, 10242, 33069)");
      EXPECT_EQ(wraps[3], "glTexParameteri(3553, 10243, 33069)");
    }
  }
}

TEST_F(RawFrames, ClientNumbersOutsideTheScratchTableAreIgnored) {
  std::vector<byte> frame = Frame(64, 64);
  // These are the nearest numbers outside the table on either side. Binds are counted too, because
  // binding the image would already mean that the table was read out of range.
  for (int client : {-1, MAX_SCRATCH_IMAGES}) {
    gl->clear();
    EXPECT_EQ(Drop([&] { P->uploadCinematic(0, 0, 64, 64, frame.data(), client, brtrue); }), "");
    EXPECT_EQ(Drop([&] { P->stretchRaw(0, 0, 64, 64, 64, 64, frame.data(), client, brtrue); }), "");
    EXPECT_EQ(gl->count("glTexSubImage2D") + gl->count("glTexImage2D") + gl->count("glBindTexture"), 0) << client;
  }
}

}  // namespace
}  // namespace bench2d
