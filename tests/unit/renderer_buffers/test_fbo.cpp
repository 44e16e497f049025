// Frame buffer objects: the record checks, render buffers and their
// warnings, the completeness check, binds through the mirror, the start-up
// set under each of its conditions (sizes, formats, which targets exist),
// shutdown and the "fbolist" listing.
#include "buffer_bench.h"

#include <map>

namespace {

class RendererFBO : public BufferBench {
 protected:
  // The render buffer storage calls of the recording, in order: format, width, height.
  std::vector<std::vector<int>> Storage() {
    std::vector<std::vector<int>> out;
    for (int i = 0; i < gl->numRecords(); i++) {
      const probeGLRecord_t *r = gl->record(i);
      // Argument 0 is the GL target, so format, width and height start at argument 1.
      if (!strcmp(r->name, "glRenderbufferStorage")) out.push_back({(int)r->args[1], (int)r->args[2], (int)r->args[3]});
    }
    return out;
  }
  // Reads the table in slot order, which is the order of creation, so a comparison with this list
  // also pins the order of the start-up set.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (int i = 0; i < tr->numFBOs; i++) out.push_back(tr->fbos[i]->name);
    return out;
  }
  // Splits text at newlines. A final newline adds no empty entry, and a last line without one is
  // kept: "a\nb\n" and "a\nb" both give {"a", "b"}.
  static std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = text.find('\n', at);
      // When no newline is left, end is npos and the count is huge; substr cuts it to the rest of
      // the text.
      out.push_back(text.substr(at, end - at));
      // The npos case needs its own branch: npos + 1 wraps to 0 and the loop would start over for
      // ever.
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
};

// The cases break several rules at once to show which is looked at first. The long name comes with
// size 0 by 0 and the name is reported; "w" with 0 by 0 reports the width, so width comes before
// height.
TEST_F(RendererFBO, RecordsAreCheckedInOrderAndMade) {
  // One character more than the longest accepted name, which is the 63 characters used further
  // down.
  const std::string tooLong(64, 'f');
  struct Case {
    std::string name;
    int width, height;
    const char *drop;
  } cases[] = {
      {tooLong, 0, 0, "R_CreateFBO: \"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff\" is too long"},
      {"w", 0, 0, "R_CreateFBO: bad width 0"},
      {"w", 4097, 16, "R_CreateFBO: bad width 4097"},
      {"h", 16, -3, "R_CreateFBO: bad height -3"},
      {"h", 4096, 4097, "R_CreateFBO: bad height 4097"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Output([&] { B->createFBO(c.name.c_str(), c.width, c.height); }), "DROP: " + std::string(c.drop) + "\n");
    // A refused record must not take a slot, or later indices would shift.
    EXPECT_EQ(tr->numFBOs, 0) << c.drop;
  }
  // Nothing has been recorded since SetUp cleared the log, so the checks run before a GL name is
  // generated.
  EXPECT_EQ(gl->total(), 0);

  // Both limits at their accepted edge: 63 characters, and a width equal to maxRenderbufferSize,
  // 4096. The cases above fail at 64 and 4097.
  FBO_t *fbo = B->createFBO(std::string(63, 'g').c_str(), 4096, 1);
  ASSERT_TRUE(fbo);
  EXPECT_EQ(tr->fbos[0], fbo);
  EXPECT_EQ(fbo->index, 0);
  EXPECT_EQ(fbo->width, 4096);
  EXPECT_EQ(fbo->height, 1);
  // The expected text uses the name stored in the record, so this also proves that the generated
  // name is the one kept.
  EXPECT_EQ(Calls(), (std::vector<std::string>{Describe("glGenFramebuffers", {1, (double)fbo->frameBuffer})}));
  EXPECT_NE(fbo->frameBuffer, 0u);
  EXPECT_EQ(B->glState->currentFBO, nullptr) << "made, not bound";
}

// Fills slots 0 to 63 with valid names and sizes, so the full table is the one thing that can
// refuse the next record.
TEST_F(RendererFBO, TheSixtyFifthRecordIsADropError) {
  for (int i = 0; i < 64; i++) ASSERT_TRUE(B->createFBO(("f" + std::to_string(i)).c_str(), 8, 8));
  EXPECT_EQ(tr->fbos[63]->index, 63);
  EXPECT_EQ(Output([&] { B->createFBO("one more", 8, 8); }), "DROP: R_CreateFBO: MAX_FBOS hit\n");
  // The count must stay at 64; one step further and loops over tr->fbos would read past the filled
  // records.
  EXPECT_EQ(tr->numFBOs, 64);
}

// The first call for a point generates, binds, sizes and attaches a render buffer. Later calls for
// the same point find a name in the record and just bind it and give it new storage.
TEST_F(RendererFBO, RenderBuffersAreMadeAttachedThenOnlyResized) {
  FBO_t *fbo = B->createFBO("f", 32, 16);
  // GL attaches to whichever frame buffer is bound, and the calls expected below hold no
  // glBindFramebuffer, so the caller has to bind the record first.
  B->bindFBO(fbo);
  gl->clear();
  B->colorBuffer(fbo, GL_RGBA, 2);
  // The buffer is stored under its attachment point, so point 2 fills colorBuffers[2] and leaves 0
  // and 1 alone.
  const uint32_t rb = fbo->colorBuffers[2];
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Describe("glGenRenderbuffers", {1, (double)rb}),
                         Describe("glBindRenderbuffer", {GL_RENDERBUFFER, (double)rb}),
                         Describe("glRenderbufferStorage", {GL_RENDERBUFFER, GL_RGBA, 32, 16}),
                         Describe("glFramebufferRenderbuffer",
                                  {GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + 2, GL_RENDERBUFFER, (double)rb}),
                     }));
  EXPECT_EQ(fbo->colorFormat, GL_RGBA);

  // Storage takes its size from the record at the time of the call: 32 by 16 before this line, 64
  // by 16 after it.
  fbo->width = 64;  // as a re-size would
  gl->clear();
  B->colorBuffer(fbo, GL_RGBA16F_ARB, 2);
  // No glGenRenderbuffers and no glFramebufferRenderbuffer this time: the name is reused and GL
  // keeps the attachment when storage is replaced.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Describe("glBindRenderbuffer", {GL_RENDERBUFFER, (double)rb}),
                         Describe("glRenderbufferStorage", {GL_RENDERBUFFER, GL_RGBA16F_ARB, 64, 16}),
                     }));
  // The same name with a new format. A fresh name here would leak the old buffer and leave it
  // attached.
  EXPECT_EQ(fbo->colorBuffers[2], rb);
  EXPECT_EQ(fbo->colorFormat, GL_RGBA16F_ARB);

  // one packed buffer at both points
  gl->clear();
  B->packedDepthStencilBuffer(fbo, GL_DEPTH24_STENCIL8);
  const uint32_t packed = fbo->packedDepthStencilBuffer;
  // A single name appears at the depth point and at the stencil point, so the packed buffer takes
  // two attach calls.
  EXPECT_EQ(Calls("glFramebufferRenderbuffer"),
            (std::vector<std::string>{
                Describe("glFramebufferRenderbuffer", {GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, (double)packed}),
                Describe("glFramebufferRenderbuffer",
                         {GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, (double)packed}),
            }));
  EXPECT_EQ(fbo->packedDepthStencilFormat, GL_DEPTH24_STENCIL8);
  gl->clear();
  // A separate stencil buffer has its own field and its own name, and goes to the stencil point
  // alone.
  B->stencilBuffer(fbo, GL_STENCIL_INDEX8);
  EXPECT_EQ(Calls("glFramebufferRenderbuffer"),
            (std::vector<std::string>{Describe("glFramebufferRenderbuffer", {GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT,
                                                                             GL_RENDERBUFFER,
                                                                             (double)fbo->stencilBuffer})}));
}

// A refused call prints a warning and returns; it neither drops nor reaches GL. Formats and
// targets are printed in decimal, so GL_RGBA8, 0x8058, reads 32856. With four colour points the
// valid indices are 0 to 3, which makes 4 and -1 the nearest bad ones. A packed format is refused
// by the plain depth call, and a plain depth format by the stencil and packed calls.
TEST_F(RendererFBO, RefusedPointsFormatsAndTargetsOnlyWarn) {
  FBO_t *fbo = B->createFBO("f", 8, 8);
  B->bindFBO(fbo);
  struct Case {
    std::function<void()> call;
    std::string warning;
  } cases[] = {
      {[&] { B->colorBuffer(fbo, GL_RGBA, 4); }, "R_CreateFBOColorBuffer: invalid attachment index 4\n"},
      {[&] { B->colorBuffer(fbo, GL_RGBA, -1); }, "R_CreateFBOColorBuffer: invalid attachment index -1\n"},
      {[&] { B->depthBuffer(fbo, GL_RGBA8); }, "R_CreateFBODepthBuffer: format 32856 is not depth-renderable\n"},
      {[&] { B->depthBuffer(fbo, GL_DEPTH24_STENCIL8); },
       "R_CreateFBODepthBuffer: format 35056 is not depth-renderable\n"},
      {[&] { B->stencilBuffer(fbo, GL_DEPTH_COMPONENT24); },
       "R_CreateFBOStencilBuffer: format 33190 is not stencil-renderable\n"},
      {[&] { B->packedDepthStencilBuffer(fbo, GL_DEPTH_COMPONENT24); },
       "R_CreateFBOPackedDepthStencilBuffer: format 33190 is not depth-stencil-renderable\n"},
      {[&] { B->attachTexture2D(GL_TEXTURE_3D, 5, 0); }, "R_AttachFBOTexture2D: invalid target 32879\n"},
      {[&] { B->attachTexture2D(GL_TEXTURE_CUBE_MAP, 5, 0); }, "R_AttachFBOTexture2D: invalid target 34067\n"},
      // the target is looked at first
      {[&] { B->attachTexture2D(GL_TEXTURE_1D, 5, 9); }, "R_AttachFBOTexture2D: invalid target 3552\n"},
      {[&] { B->attachTexture2D(GL_TEXTURE_2D, 5, 4); }, "R_AttachFBOTexture2D: invalid attachment index 4\n"},
  };
  for (const Case &c : cases) {
    gl->clear();
    EXPECT_EQ(Output(c.call), c.warning);
    // The check has to come before the first GL call, or a refused call could leave a generated
    // but unattached buffer behind.
    EXPECT_EQ(gl->total(), 0) << c.warning;
  }
  for (uint32_t name : fbo->colorBuffers) EXPECT_EQ(name, 0u);
  // The formats are never negative, so a sum of 0 means that all four fields are still unset.
  EXPECT_EQ(fbo->colorFormat + fbo->depthFormat + fbo->stencilFormat + fbo->packedDepthStencilFormat, 0);

  // accepted: point 3, every depth format, a cube face
  gl->clear();
  // An empty output is the proof of acceptance, since a refusal would print a line.
  EXPECT_EQ(Output([&] {
              B->colorBuffer(fbo, GL_RGBA, 3);
              for (int f : {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32})
                B->depthBuffer(fbo, f);
              B->attachTexture2D(GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 5, 1);
            }),
            "");
  // One colour buffer and four depth formats give 1 + 4 = 5 storage calls; the depth buffer is
  // given new storage for each format in turn.
  EXPECT_EQ(gl->count("glRenderbufferStorage"), 5);
  // The cube face is passed on as the texture target, at point 1 and mip level 0.
  EXPECT_EQ(Calls("glFramebufferTexture2D"),
            (std::vector<std::string>{Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + 1,
                                                                         GL_TEXTURE_CUBE_MAP_NEGATIVE_Z, 5, 0})}));
}

// glState->currentFBO mirrors the GL binding and a bind equal to it is skipped, so a, a, b gives
// two GL calls. Code that binds behind the mirror's back would make later binds vanish.
TEST_F(RendererFBO, BindingTheCurrentFrameBufferMakesNoCall) {
  FBO_t *a = B->createFBO("a", 8, 8), *b = B->createFBO("b", 8, 8);
  gl->clear();
  B->bindFBO(a);
  B->bindFBO(a);
  B->bindFBO(b);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         Describe("glBindFramebuffer", {GL_FRAMEBUFFER, (double)a->frameBuffer}),
                         Describe("glBindFramebuffer", {GL_FRAMEBUFFER, (double)b->frameBuffer}),
                     }));
  EXPECT_EQ(B->glState->currentFBO, b);
  gl->clear();
  // Binding null goes to the window's frame buffer 0 and also unbinds the render buffer. The
  // bindNullFBO after it finds the mirror already null and adds no call.
  B->bindFBO(nullptr);  // the window
  B->bindNullFBO();
  EXPECT_EQ(Calls(), (std::vector<std::string>{Describe("glBindFramebuffer", {GL_FRAMEBUFFER, 0}),
                                               Describe("glBindRenderbuffer", {GL_RENDERBUFFER, 0})}));
  EXPECT_EQ(B->glState->currentFBO, nullptr);
}

// The marker is written before the mirror is compared, so four binds leave four markers although
// just the first and the third reach GL.
TEST_F(RendererFBO, EveryBindIsMarkedInTheLogEvenWhenNothingChanges) {
  // Markers need both a GL that offers them and r_logFile, and both have to be on before the binds
  // that are traced.
  LogMarkers();
  FBO_t *a = B->createFBO("_a", 8, 8);
  gl->clear();
  B->bindFBO(a);
  B->bindFBO(a);
  B->bindNullFBO();
  B->bindFBO(nullptr);
  // A null bind is marked as R_BindNullFBO, which shows that bindFBO(nullptr) hands over to
  // bindNullFBO.
  EXPECT_EQ(Trace(), (std::vector<std::string>{
                         "marker --- R_BindFBO( _a ) ---\n",
                         Describe("glBindFramebuffer", {GL_FRAMEBUFFER, (double)a->frameBuffer}),
                         "marker --- R_BindFBO( _a ) ---\n",
                         "marker --- R_BindNullFBO ---\n",
                         Describe("glBindFramebuffer", {GL_FRAMEBUFFER, 0}),
                         Describe("glBindRenderbuffer", {GL_RENDERBUFFER, 0}),
                         "marker --- R_BindNullFBO ---\n",
                     }));
}

// The check binds the frame buffer under test, asks for its status and then puts back what GL says
// was bound, without touching the mirror.
TEST_F(RendererFBO, EveryIncompleteStatusHasItsWarningAndTheMirrorStays) {
  FBO_t *current = B->createFBO("current", 8, 8), *fbo = B->createFBO("_probe", 8, 8);
  B->bindFBO(current);
  // The fake driver answers the binding query with 77. Seeing 77 in the restoring bind proves that
  // the value was queried and not taken from the mirror.
  const int previous[] = {77};
  gl->setIntegers(GL_FRAMEBUFFER_BINDING, previous, 1);
  struct Case {
    unsigned status;
    const char *warning;
  } cases[] = {
      {GL_FRAMEBUFFER_COMPLETE, ""},
      {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "R_CheckFBO: (_probe) Framebuffer incomplete attachment\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "R_CheckFBO: (_probe) Framebuffer incomplete, missing attachment\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT,
       "R_CheckFBO: (_probe) Framebuffer incomplete, attached images must have same dimensions\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT,
       "R_CheckFBO: (_probe) Framebuffer incomplete, attached images must have same format\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER, "R_CheckFBO: (_probe) Framebuffer incomplete, missing draw buffer\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "R_CheckFBO: (_probe) Framebuffer incomplete, missing read buffer\n"},
      {GL_FRAMEBUFFER_UNSUPPORTED, "R_CheckFBO: (_probe) Unsupported framebuffer format\n"},
      {GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE, "R_CheckFBO: (_probe) unknown error 0x8D56\n"},
  };
  for (const Case &c : cases) {
    gl->setFramebufferStatus(c.status);
    gl->clear();
    brboolean complete = brfalse;
    // A complete buffer prints nothing. A status without its own text falls to the last case,
    // which prints the code in hexadecimal, as for GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE.
    EXPECT_EQ(Output([&] { complete = B->checkFBO(fbo); }), c.warning);
    EXPECT_EQ(complete, c.status == GL_FRAMEBUFFER_COMPLETE ? brtrue : brfalse) << c.warning;
    // The restoring bind is expected for each status, failed ones included; an early return on
    // failure would leave the tested buffer bound.
    EXPECT_EQ(Calls("glBindFramebuffer"),
              (std::vector<std::string>{Describe("glBindFramebuffer", {GL_FRAMEBUFFER, (double)fbo->frameBuffer}),
                                        Describe("glBindFramebuffer", {GL_FRAMEBUFFER, 77})}));
    // The mirror still names the buffer bound before the check, so the next bindFBO compares
    // against the right one.
    EXPECT_EQ(B->glState->currentFBO, current);
  }
}

// With non-power-of-two textures the window size is used as it is and a quarter is a whole
// division: 1366 / 4 gives 341. Without them sizes go up to the next power of two: 1366 by 768
// becomes 2048 by 1024, with a quarter of 512 by 256. For 3 by 2 the quarter divides to 0, and the
// result is held at 1.
TEST_F(RendererFBO, WindowSizedTargetsRoundUpWithoutNonPowerOfTwoTextures) {
  struct Case {
    int width, height;
    bool npot;
    int windowW, windowH, quarterW, quarterH;
  } cases[] = {
      {800, 600, false, 1024, 1024, 256, 256},
      {1366, 768, true, 1366, 768, 341, 192},
      {1366, 768, false, 2048, 1024, 512, 256},
      {640, 480, true, 640, 480, 160, 120},
      // a window too small for a quarter still starts, with one-pixel targets
      {3, 2, true, 3, 2, 1, 1},
      {1, 1, false, 1, 1, 1, 1},
  };
  for (const Case &c : cases) {
    // The configuration is changed in place and the whole set is made again for each case.
    B->glConfig->vidWidth = c.width;
    B->glConfig->vidHeight = c.height;
    B->glConfig2->textureNPOTAvailable = c.npot ? brtrue : brfalse;
    // The heading alone means no warning: the tiny windows must pass the size checks of createFBO,
    // which drop on a width or height of 0.
    EXPECT_EQ(InitFBOs(), "------- R_InitFBOs -------\n");
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.npot ? " npot" : "");
    for (const char *name : {"_deferredRender", "_occlusionRender", "_portalRender"}) {
      FBO_t *fbo = Named(name);
      ASSERT_TRUE(fbo) << name;
      EXPECT_EQ(fbo->width, c.windowW) << name << " " << what;
      EXPECT_EQ(fbo->height, c.windowH) << name << " " << what;
    }
    for (const char *name : {"_downScale_quarter", "_contrastRender", "_bloomRender0", "_bloomRender1"}) {
      FBO_t *fbo = Named(name);
      ASSERT_TRUE(fbo) << name;
      EXPECT_EQ(fbo->width, c.quarterW) << name << " " << what;
      EXPECT_EQ(fbo->height, c.quarterH) << name << " " << what;
    }
    // This target has a fixed size, whatever the window or the rounding.
    EXPECT_EQ(Named("_downScale_64x64")->width, 64);
    EXPECT_EQ(Named("_downScale_64x64")->height, 64);
  }
}

// Without deferred shading and with cg_shadows at 1 the set has eight targets. The second half
// repeats the start with HDR on, then with HDR on but no float textures.
TEST_F(RendererFBO, TheForwardSetIsMadeInOrderEachCheckedAndLeftUnbound) {
  const std::string out = InitFBOs();
  EXPECT_EQ(out, "------- R_InitFBOs -------\n");
  EXPECT_EQ(Names(), (std::vector<std::string>{"_deferredRender", "_occlusionRender", "_portalRender",
                                               "_downScale_quarter", "_downScale_64x64", "_contrastRender",
                                               "_bloomRender0", "_bloomRender1"}));
  // The named pointers must lead to records in the table, not to copies, because shutdown and the
  // listing go through the table.
  EXPECT_EQ(tr->deferredRenderFBO, Named("_deferredRender"));
  EXPECT_EQ(tr->occlusionRenderFBO, Named("_occlusionRender"));
  EXPECT_EQ(tr->portalRenderFBO, Named("_portalRender"));
  EXPECT_EQ(tr->downScaleFBO_quarter, Named("_downScale_quarter"));
  EXPECT_EQ(tr->downScaleFBO_64x64, Named("_downScale_64x64"));
  EXPECT_EQ(tr->contrastRenderFBO, Named("_contrastRender"));
  EXPECT_EQ(tr->bloomRenderFBO[0], Named("_bloomRender0"));
  EXPECT_EQ(tr->bloomRenderFBO[1], Named("_bloomRender1"));
  EXPECT_EQ(tr->geometricRenderFBO, nullptr);
  // One completeness check for each of the eight targets.
  EXPECT_EQ(gl->count("glCheckFramebufferStatus"), 8);
  // A target left bound here would receive the first drawing meant for the window.
  EXPECT_EQ(B->glState->currentFBO, nullptr);
  // without HDR: plain colour; the HDR target's depth through the scene's depth image
  const FBO_t *hdr = tr->deferredRenderFBO;
  EXPECT_EQ(hdr->colorFormat, GL_RGBA);
  EXPECT_EQ(hdr->depthFormat, GL_DEPTH_COMPONENT24);
  const std::vector<std::string> attached = Calls("glFramebufferTexture2D");
  // Stops the test before the indexing below if the attachments are missing.
  ASSERT_GE(attached.size(), 2u);
  // _deferredRender is made first, so the first two texture attachments of the recording are its
  // colour image and its depth image.
  EXPECT_EQ(attached[0], Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                                             (double)tr->deferredRenderFBOImage->texnum, 0}));
  EXPECT_EQ(attached[1], Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                                             (double)tr->depthRenderImage->texnum, 0}));
  EXPECT_EQ(tr->bloomRenderFBO[1]->colorFormat, GL_RGBA);

  // HDR with float textures: the HDR format on every colour target but occlusion
  SetInt("r_hdrRendering", 1);
  InitFBOs();
  for (const FBO_t *fbo : {tr->deferredRenderFBO, tr->portalRenderFBO, tr->downScaleFBO_quarter,
                           tr->downScaleFBO_64x64, tr->contrastRenderFBO, tr->bloomRenderFBO[0]})
    EXPECT_EQ(fbo->colorFormat, GL_RGBA16F_ARB) << fbo->name;
  // The occlusion target keeps plain colour under HDR.
  EXPECT_EQ(tr->occlusionRenderFBO->colorFormat, GL_RGBA);
  // r_hdrRendering is still 1 here, so the setting alone is not enough: without float textures the
  // format falls back to GL_RGBA.
  B->glConfig2->textureFloatAvailable = brfalse;
  InitFBOs();
  EXPECT_EQ(tr->portalRenderFBO->colorFormat, GL_RGBA);
}

// The first case meets all conditions and each other case breaks one of them: the Mesa driver, a
// setting of 2 or 0, three colour points, or three draw buffers. The setting has to be exactly 1,
// not merely non-zero.
TEST_F(RendererFBO, TheDeferredSetNeedsEveryConditionOfTheDeferredPath) {
  struct Case {
    int deferred;
    glDriverType_t driver;
    int colorPoints, drawBuffers;
    bool path;
  } cases[] = {
      {1, GLDRV_ICD, 4, 4, true},  {1, GLDRV_MESA, 4, 4, false}, {2, GLDRV_ICD, 4, 4, false},
      {0, GLDRV_ICD, 4, 4, false}, {1, GLDRV_ICD, 3, 4, false},  {1, GLDRV_ICD, 4, 3, false},
  };
  for (const Case &c : cases) {
    SetInt("r_deferredShading", c.deferred);
    B->glConfig->driverType = c.driver;
    B->glConfig2->maxColorAttachments = c.colorPoints;
    B->glConfig2->maxDrawBuffers = c.drawBuffers;
    // The checks below index the recording from its start, so calls of the previous case must be
    // gone.
    gl->clear();
    const std::string out = InitFBOs();
    const std::string what = std::to_string(c.deferred) + "/" + std::to_string(c.driver) + "/" +
                             std::to_string(c.colorPoints) + "/" + std::to_string(c.drawBuffers);
    EXPECT_EQ(out.find("Deferred Shading enabled\n") != std::string::npos, c.path) << what;
    // Both paths put their main target in slot 0: _geometricRender replaces _deferredRender, and
    // the pointer of the path not taken is null.
    EXPECT_EQ(tr->fbos[0]->name, std::string(c.path ? "_geometricRender" : "_deferredRender")) << what;
    EXPECT_EQ(tr->geometricRenderFBO != nullptr, c.path) << what;
    EXPECT_EQ(tr->deferredRenderFBO != nullptr, !c.path) << what;
    if (!c.path) continue;
    // four plain colour buffers, the four G-buffer images over them, then depth
    const FBO_t *g = tr->geometricRenderFBO;
    for (int i = 0; i < 4; i++) EXPECT_NE(g->colorBuffers[i], 0u) << i;
    const std::vector<std::vector<int>> storage = Storage();
    ASSERT_GE(storage.size(), 5u);
    // The geometric target is made first, so the first five storage calls are its own. The 800 by
    // 600 window is rounded up to 1024 by 1024.
    for (int i = 0; i < 4; i++) EXPECT_EQ(storage[i], (std::vector<int>{GL_RGBA, 1024, 1024})) << i;
    EXPECT_EQ(storage[4], (std::vector<int>{GL_DEPTH_COMPONENT24, 1024, 1024}));
    // The order here is the order of the colour points: render image at 0, diffuse at 1, normal at
    // 2, specular at 3. Swapping two would send a shader output to the wrong image.
    const image_t *images[] = {tr->deferredRenderFBOImage, tr->deferredDiffuseFBOImage, tr->deferredNormalFBOImage,
                               tr->deferredSpecularFBOImage};
    const std::vector<std::string> attached = Calls("glFramebufferTexture2D");
    ASSERT_GE(attached.size(), 5u);
    for (int i = 0; i < 4; i++)
      EXPECT_EQ(attached[i], Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, (double)(GL_COLOR_ATTACHMENT0 + i),
                                                                 GL_TEXTURE_2D, (double)images[i]->texnum, 0}));
    EXPECT_EQ(attached[4], Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                                               (double)tr->depthRenderImage->texnum, 0}));
  }
}

// The hardware class is asked before the packed capability: GLHW_ATI_DX10 gets 16 bits and
// GLHW_NV_DX10 plain 24 bits even where a packed format is on offer. Generic hardware takes the
// packed format when it can and 24-bit depth otherwise.
TEST_F(RendererFBO, TheOcclusionTargetsDepthFollowsTheHardware) {
  struct Case {
    glHardwareType_t hardware;
    bool packed;
    int depthFormat, packedFormat;
  } cases[] = {
      {GLHW_ATI_DX10, true, GL_DEPTH_COMPONENT16, 0},
      {GLHW_GENERIC, true, 0, GL_DEPTH24_STENCIL8},
      {GLHW_NV_DX10, true, GL_DEPTH_COMPONENT24, 0},
      {GLHW_GENERIC, false, GL_DEPTH_COMPONENT24, 0},
  };
  for (const Case &c : cases) {
    B->glConfig->hardwareType = c.hardware;
    B->glConfig2->framebufferPackedDepthStencilAvailable = c.packed ? brtrue : brfalse;
    InitFBOs();
    const FBO_t *o = tr->occlusionRenderFBO;
    ASSERT_TRUE(o);
    // The field of the form not used has to be 0, so a target never carries both a depth and a
    // packed buffer.
    EXPECT_EQ(o->depthFormat, c.depthFormat) << c.hardware << " " << c.packed;
    EXPECT_EQ(o->packedDepthStencilFormat, c.packedFormat) << c.hardware << " " << c.packed;
    EXPECT_EQ(o->colorFormat, GL_RGBA);
  }
  // Without blits the occlusion target is left out altogether: the pointer is null and no record
  // has its name.
  B->glConfig2->framebufferBlitAvailable = brfalse;
  InitFBOs();
  EXPECT_EQ(tr->occlusionRenderFBO, nullptr);
  EXPECT_FALSE(Named("_occlusionRender"));
}

TEST_F(RendererFBO, ShadowMapTargetsExistOnlyAboveModeOneWithFloatTextures) {
  SetInt("cg_shadows", 1);
  InitFBOs();
  for (int i = 0; i < 5; i++) EXPECT_FALSE(tr->shadowMapFBO[i] || tr->sunShadowMapFBO[i]) << i;
  const std::string listing = Output([&] { B->fboList(); });
  // The first letter is left off so that one search finds both "_shadowMap0" and "_sunShadowMap0".
  EXPECT_EQ(listing.find("hadowMap"), std::string::npos) << listing;

  SetInt("cg_shadows", 2);
  const int sizes[5] = {512, 256, 128, 64, 32}, sunSizes[5] = {1024, 1024, 512, 512, 256};
  // The sizes are given distinct steps so that a map made with a neighbour's size shows up. The
  // two tables also differ, 512 against 1024 at level 0, so mixing them up fails too.
  for (int i = 0; i < 5; i++) B->shadowMapResolutions[i] = sizes[i], B->sunShadowMapResolutions[i] = sunSizes[i];
  EXPECT_EQ(InitFBOs(), "------- R_InitFBOs -------\n");
  for (int i = 0; i < 5; i++) {
    ASSERT_TRUE(tr->shadowMapFBO[i] && tr->sunShadowMapFBO[i]) << i;
    EXPECT_EQ(tr->shadowMapFBO[i], Named("_shadowMap" + std::to_string(i)));
    EXPECT_EQ(tr->sunShadowMapFBO[i], Named("_sunShadowMap" + std::to_string(i)));
    EXPECT_EQ(tr->shadowMapFBO[i]->width, sizes[i]);
    EXPECT_EQ(tr->shadowMapFBO[i]->height, sizes[i]);
    EXPECT_EQ(tr->sunShadowMapFBO[i]->width, sunSizes[i]);
    EXPECT_EQ(tr->shadowMapFBO[i]->depthFormat, GL_DEPTH_COMPONENT24);
  }
  // after the occlusion target, before the portal target
  EXPECT_EQ(tr->fbos[2], tr->shadowMapFBO[0]);
  // Slots 0 and 1 hold the scene and occlusion targets, the ten shadow targets fill 2 to 11, and
  // the portal target follows at 12.
  EXPECT_EQ(tr->fbos[11], tr->sunShadowMapFBO[4]);
  EXPECT_STREQ(tr->fbos[12]->name, "_portalRender");

  // cg_shadows is still 2, so the missing float textures alone must keep the shadow targets away.
  B->glConfig2->textureFloatAvailable = brfalse;
  InitFBOs();
  for (int i = 0; i < 5; i++) EXPECT_FALSE(tr->shadowMapFBO[i] || tr->sunShadowMapFBO[i]) << i;
}

// The colour format depends on the mode, on r_evsmPostProcess and on the class, where
// GLDRV_OPENGL3 counts with the DX10 hardware whatever hardwareType says. Mode 2 gives
// GL_ALPHA16F_ARB on a generic ICD but GL_RGBA16F_ARB under GLDRV_OPENGL3. Mode 6 changes to
// GL_ALPHA32F_ARB with post-processing on GLHW_NV_DX10, while the generic class stays at
// GL_RGBA32F_ARB.
TEST_F(RendererFBO, ShadowFormatsFollowTheModeAndTheHardwareClass) {
  struct Case {
    glDriverType_t driver;
    glHardwareType_t hardware;
    int mode, evsm;
    int format;
  } cases[] = {
      {GLDRV_ICD, GLHW_GENERIC, 2, 0, GL_ALPHA16F_ARB},
      {GLDRV_ICD, GLHW_GENERIC, 3, 0, GL_RGBA16F_ARB},
      {GLDRV_ICD, GLHW_GENERIC, 4, 0, GL_LUMINANCE_ALPHA16F_ARB},
      {GLDRV_ICD, GLHW_GENERIC, 6, 0, GL_RGBA32F_ARB},  // EVSM's moments need 32 bits on every class
      {GLDRV_ICD, GLHW_GENERIC, 6, 1, GL_RGBA32F_ARB},
      {GLDRV_OPENGL3, GLHW_GENERIC, 2, 0, GL_RGBA16F_ARB},
      {GLDRV_OPENGL3, GLHW_GENERIC, 3, 0, GL_ALPHA32F_ARB},
      {GLDRV_ICD, GLHW_ATI_DX10, 5, 0, GL_LUMINANCE_ALPHA32F_ARB},
      {GLDRV_ICD, GLHW_NV_DX10, 6, 0, GL_RGBA32F_ARB},
      {GLDRV_ICD, GLHW_NV_DX10, 6, 1, GL_ALPHA32F_ARB},
      {GLDRV_ICD, GLHW_NV_DX10, 4, 0, GL_RGBA16F_ARB},
  };
  for (const Case &c : cases) {
    B->glConfig->driverType = c.driver;
    B->glConfig->hardwareType = c.hardware;
    SetInt("cg_shadows", c.mode);
    SetInt("r_evsmPostProcess", c.evsm);
    // the sun maps as the image table makes them: depth textures only for
    // post-processed EVSM on the DX10 classes
    const bool depthOnly = c.mode == 6 && c.evsm && (c.driver == GLDRV_OPENGL3 || c.hardware != GLHW_GENERIC);
    // The sun targets follow the bits of their image, so the test sets them by hand to agree with
    // the mode before each start.
    for (int i = 0; i < 5; i++) tr->sunShadowMapFBOImage[i]->bits = depthOnly ? IF_NOPICMIP | IF_DEPTH24 : 0;
    InitFBOs();
    const std::string what = std::to_string(c.driver) + "/" + std::to_string(c.hardware) + "/" +
                             std::to_string(c.mode) + "/" + std::to_string(c.evsm);
    ASSERT_TRUE(tr->shadowMapFBO[0]) << what;
    EXPECT_EQ(tr->shadowMapFBO[0]->colorFormat, c.format) << what;
    // A depth-only sun target has no colour buffer at point 0, so its colour format is not
    // compared below.
    EXPECT_EQ(tr->sunShadowMapFBO[4]->colorBuffers[0] == 0, depthOnly) << what;
    if (!depthOnly) EXPECT_EQ(tr->sunShadowMapFBO[4]->colorFormat, c.format) << what;
  }
}

// A sun map is attached as what it was made: a depth texture as the buffer's
// depth, with nothing drawn in colour; a colour texture (every other class
// and kind, whatever r_evsmPostProcess says) never as depth, which would
// leave the buffer incomplete.
TEST_F(RendererFBO, PostProcessedSunMapsTakeTheirImagesAsDepthAndDrawNoColour) {
  B->glConfig->hardwareType = GLHW_NV_DX10;
  SetInt("cg_shadows", 6);
  SetInt("r_evsmPostProcess", 1);
  for (int i = 0; i < 5; i++) tr->sunShadowMapFBOImage[i]->bits = IF_NOPICMIP | IF_DEPTH24;
  gl->clear();
  InitFBOs();
  std::vector<std::string> depthImages;
  // The attachment point is searched for between its separators, as ", 36096,", so that a longer
  // number containing it does not match.
  for (const std::string &call : Calls("glFramebufferTexture2D"))
    if (call.find(", " + std::to_string(GL_DEPTH_ATTACHMENT) + ",") != std::string::npos) depthImages.push_back(call);
  // The recording order puts the scene's depth image at 0 and the sun maps at 1 to 5, hence the
  // offset of 1 below.
  ASSERT_EQ(depthImages.size(), 6u) << "the scene's depth image and five sun maps";
  for (int i = 0; i < 5; i++)
    EXPECT_EQ(depthImages[1 + i], Describe("glFramebufferTexture2D", {GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                                                                      (double)tr->sunShadowMapFBOImage[i]->texnum, 0}));
  // Exactly five of each call: a frame buffer without colour needs its draw and read buffers set
  // to none to be complete on desktop GL, and the ordinary shadow targets must not lose theirs.
  EXPECT_EQ(Calls("glDrawBuffer"), std::vector<std::string>(5, Describe("glDrawBuffer", {GL_NONE})));
  EXPECT_EQ(Calls("glReadBuffer"), std::vector<std::string>(5, Describe("glReadBuffer", {GL_NONE})));
  for (int i = 0; i < 5; i++) EXPECT_EQ(tr->sunShadowMapFBO[i]->colorBuffers[0], 0u);
  // The ordinary shadow maps keep colour buffers in the same start; the depth form is for the sun
  // maps alone.
  for (int i = 0; i < 5; i++) EXPECT_NE(tr->shadowMapFBO[i]->colorBuffers[0], 0u);

  // colour maps under post-processing: colour buffers, the scene's depth image alone as depth
  for (int mode : {2, 6}) {
    B->glConfig->hardwareType = GLHW_GENERIC;
    SetInt("cg_shadows", mode);
    // r_evsmPostProcess is still 1 here, so what changes the outcome is the missing IF_DEPTH24 bit
    // in the images.
    for (int i = 0; i < 5; i++) tr->sunShadowMapFBOImage[i]->bits = IF_NOPICMIP | IF_RGBA32F;
    gl->clear();
    InitFBOs();
    int depthAttachments = 0;
    for (const std::string &call : Calls("glFramebufferTexture2D"))
      depthAttachments += call.find(", " + std::to_string(GL_DEPTH_ATTACHMENT) + ",") != std::string::npos;
    // The one depth attachment left is the scene's depth image on _deferredRender.
    EXPECT_EQ(depthAttachments, 1) << mode;
    EXPECT_TRUE(Calls("glDrawBuffer").empty()) << mode;
    for (int i = 0; i < 5; i++) EXPECT_NE(tr->sunShadowMapFBO[i]->colorBuffers[0], 0u) << mode;
  }
}

// An incomplete target is reported and the start goes on: all eight records and their pointers
// stay, so callers cannot read a non-null pointer as proof of completeness.
TEST_F(RendererFBO, IncompleteTargetsWarnAndStayInTheSet) {
  gl->setFramebufferStatus(GL_FRAMEBUFFER_UNSUPPORTED);
  const std::string out = InitFBOs();
  EXPECT_EQ(tr->numFBOs, 8);
  EXPECT_EQ(tr->portalRenderFBO, Named("_portalRender"));
  for (int i = 0; i < tr->numFBOs; i++)
    EXPECT_NE(out.find("R_CheckFBO: (" + std::string(tr->fbos[i]->name) + ") Unsupported framebuffer format\n"),
              std::string::npos)
        << out;
}

// Starts follow one another on the same tr, so a pointer that a later start does not fill has to
// be cleared, or it would lead to a record now used for another target.
TEST_F(RendererFBO, TargetsAStartDidNotMakeStayNull) {
  SetInt("cg_shadows", 3);
  InitFBOs();
  ASSERT_TRUE(tr->shadowMapFBO[0] && tr->occlusionRenderFBO);
  // the next start: shadows lowered, no blits
  SetInt("cg_shadows", 1);
  B->glConfig2->framebufferBlitAvailable = brfalse;
  InitFBOs();
  for (int i = 0; i < 5; i++) EXPECT_FALSE(tr->shadowMapFBO[i] || tr->sunShadowMapFBO[i]) << i;
  EXPECT_EQ(tr->occlusionRenderFBO, nullptr);
  // The forward set of eight without the occlusion target.
  EXPECT_EQ(tr->numFBOs, 7);
  // and a start on a driver without frame buffer objects makes none at all
  B->glConfig2->framebufferObjectAvailable = brfalse;
  gl->clear();
  EXPECT_EQ(InitFBOs(), "------- R_InitFBOs -------\n");
  // Without frame buffer objects the start prints its heading and makes no GL call, yet the named
  // pointers of the previous start still have to be cleared, as checked below.
  EXPECT_EQ(gl->total(), 0);
  FBO_t *const named[] = {tr->geometricRenderFBO, tr->deferredRenderFBO, tr->occlusionRenderFBO,
                          tr->contrastRenderFBO,  tr->bloomRenderFBO[0], tr->bloomRenderFBO[1],
                          tr->downScaleFBO_quarter, tr->downScaleFBO_64x64, tr->portalRenderFBO};
  for (FBO_t *fbo : named) EXPECT_EQ(fbo, nullptr);
}

TEST_F(RendererFBO, ShutdownDeletesEveryGLObjectOnce) {
  SetInt("cg_shadows", 2);
  InitFBOs();
  // Leaves a target bound so that shutdown has something to unbind; the mirror is checked after
  // it.
  B->bindFBO(tr->portalRenderFBO);
  const int made = gl->count("glGenRenderbuffers"), frames = gl->count("glGenFramebuffers");
  // The eight targets of the forward set and ten shadow targets, five ordinary and five for the
  // sun.
  ASSERT_EQ(frames, 18);
  gl->clear();
  EXPECT_EQ(Output([&] { B->shutdownFBOs(); }), "------- R_ShutdownFBOs -------\n");
  // Compared with the number generated, so a render buffer that shutdown overlooks shows up as a
  // difference.
  EXPECT_EQ(gl->count("glDeleteRenderbuffers"), made);
  EXPECT_EQ(gl->count("glDeleteFramebuffers"), frames);
  EXPECT_EQ(B->glState->currentFBO, nullptr);
  EXPECT_EQ(tr->numFBOs, 18) << "the records stay until the next start";
  gl->clear();
  B->shutdownFBOs();
  // The records outlive shutdown, so a second one walks them again and must find no GL name left
  // to delete; GL may have handed those names out again by then.
  EXPECT_EQ(gl->count("glDeleteRenderbuffers") + gl->count("glDeleteFramebuffers"), 0);

  // Without the extension shutdown may not touch GL, although the table still holds 18 records.
  B->glConfig2->framebufferObjectAvailable = brfalse;
  gl->clear();
  B->shutdownFBOs();
  EXPECT_EQ(gl->total(), 0);
}

// Compares the listing line by line, column spacing included.
TEST_F(RendererFBO, TheListingShowsIndexSizeAndName) {
  // Keeps the sizes readable: 800 by 600 is not rounded up and its quarter is 200 by 150. With
  // blits off the occlusion target is missing, which makes the total seven.
  B->glConfig2->textureNPOTAvailable = brtrue;
  B->glConfig2->framebufferBlitAvailable = brfalse;
  InitFBOs();
  EXPECT_EQ(Lines(Output([&] { B->fboList(); })),
            (std::vector<std::string>{"             size       name",
                                      "----------------------------------------------------------",
                                      "     0:  800  600 _deferredRender", "     1:  800  600 _portalRender",
                                      "     2:  200  150 _downScale_quarter", "     3:   64   64 _downScale_64x64",
                                      "     4:  200  150 _contrastRender", "     5:  200  150 _bloomRender0",
                                      "     6:  200  150 _bloomRender1", " 7 FBOs"}));
  // The seven records are still in the table, but the capability is asked first and its message
  // replaces the whole listing.
  B->glConfig2->framebufferObjectAvailable = brfalse;
  EXPECT_EQ(Output([&] { B->fboList(); }), "GL_EXT_framebuffer_object is not available.\n");
}

}  // namespace
