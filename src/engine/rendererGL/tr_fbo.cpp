// tr_fbo.cpp: the renderer's frame buffer objects: the named off-screen
// targets made at every start (G-buffer or HDR target, occlusion, shadow
// maps, portal, down-scale, contrast and bloom), their render buffers and
// texture attachments, the completeness check, binding through the GL
// state mirror, the "fbolist" listing and shutdown.
// Owns tr.fbos/tr.numFBOs (hunk records) and the named frame buffers of tr;
// a target this start did not make stays null, so the passes can tell.
// Main thread only; does nothing without frame buffer objects.
#include "tr_local.h"

#include <initializer_list>

// ---- constants

#define FBO_QUARTER 0.25f
// This is already a power of two, so it goes to R_ColorTargetFBO as it is, without the
// R_TargetSide rounding the other sizes get.
#define FBO_DOWNSCALE_SIDE 64
// R_InitFBOs indexes both tr.bloomRenderFBO and tr.bloomRenderFBOImage up to this count, so
// neither array may be shorter.
#define FBO_BLOOM_TARGETS 2

// ---- records

FBO_t *R_CreateFBO(const char *name, int width, int height) {
  // The name needs room for its terminating zero, so a length equal to the array size is refused
  // too. All four checks come before the allocation, and a drop error leaves the function with
  // tr.numFBOs and tr.fbos unchanged.
  if (strlen(name) >= sizeof(FBO_t::name)) ri.Error(ERR_DROP, "R_CreateFBO: \"%s\" is too long", name);
  if (width <= 0 || width > glConfig2.maxRenderbufferSize) ri.Error(ERR_DROP, "R_CreateFBO: bad width %i", width);
  if (height <= 0 || height > glConfig2.maxRenderbufferSize) ri.Error(ERR_DROP, "R_CreateFBO: bad height %i", height);
  if (tr.numFBOs >= MAX_FBOS) ri.Error(ERR_DROP, "R_CreateFBO: MAX_FBOS hit");

  // The zeroed record matters later: a buffer name of 0 means "not made yet" to R_RenderBuffer and
  // "nothing to delete" to R_DeleteRenderBuffer.
  FBO_t *fbo = (FBO_t *)ri.Hunk_Alloc(sizeof(*fbo), h_low);
  memset(fbo, 0, sizeof(*fbo));
  tr.fbos[tr.numFBOs] = fbo;
  // The text is copied, so callers may pass the temporary string of va(), as the shadow map and
  // bloom loops do.
  Br_strncpyz(fbo->name, name, sizeof(fbo->name));
  // The index is the record's own slot in tr.fbos: the first target gets 0 and leaves the count at
  // 1.
  fbo->index = tr.numFBOs++;
  fbo->width = width;
  fbo->height = height;
  // This only reserves a GL name. Buffers and textures attach to whatever is bound to
  // GL_FRAMEBUFFER, so R_BindFBO has to come before any of them; R_BeginFBO keeps that order.
  glGenFramebuffers(1, &fbo->frameBuffer);
  return fbo;
}

// ---- render buffers (on the frame buffer that is bound)

// Re-specifies the storage of an existing render buffer, or makes one and
// attaches it at each of the given points.
static void R_RenderBuffer(const FBO_t *fbo, GLuint *buffer, int format, GLenum point, GLenum secondPoint) {
  // The attachment refers to the render buffer by name, so new storage under the same name needs
  // no second attach.
  if (*buffer) {
    glBindRenderbuffer(GL_RENDERBUFFER, *buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, format, fbo->width, fbo->height);
  } else {
    glGenRenderbuffers(1, buffer);
    glBindRenderbuffer(GL_RENDERBUFFER, *buffer);
    glRenderbufferStorage(GL_RENDERBUFFER, format, fbo->width, fbo->height);
    // The fbo argument supplies only the size. The attachment lands on the bound frame buffer,
    // which therefore has to be the one this record describes.
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, point, GL_RENDERBUFFER, *buffer);
    // A second point of 0 means there is none; only the packed depth-stencil buffer passes one.
    if (secondPoint) glFramebufferRenderbuffer(GL_FRAMEBUFFER, secondPoint, GL_RENDERBUFFER, *buffer);
  }
  GL_CheckErrors();
}

// The record holds MAX_FBO_COLOR_BUFFERS names, whatever the driver offers.
static int R_ColorBufferPoints(void) {
  // An index below the smaller limit is both a legal GL attachment point and a valid element of
  // colorBuffers. R_ShutdownFBOs loops to the same bound, so it reaches every buffer that could
  // have been made.
  return glConfig2.maxColorAttachments < MAX_FBO_COLOR_BUFFERS ? glConfig2.maxColorAttachments : MAX_FBO_COLOR_BUFFERS;
}

void R_CreateFBOColorBuffer(FBO_t *fbo, int format, int index) {
  if (index < 0 || index >= R_ColorBufferPoints()) {
    ri.Printf(PRINT_WARNING, "R_CreateFBOColorBuffer: invalid attachment index %i\n", index);
    return;
  }
  // There is one colour format for the whole record, so with several colour buffers it holds the
  // format of the last call.
  fbo->colorFormat = format;
  // The GL attachment constants are consecutive, so index 2 gives GL_COLOR_ATTACHMENT2.
  R_RenderBuffer(fbo, &fbo->colorBuffers[index], format, GL_COLOR_ATTACHMENT0 + index, 0);
}

static bool R_FormatIn(int format, std::initializer_list<GLenum> accepted) {
  for (GLenum f : accepted)
    if ((GLenum)format == f) return true;
  return false;
}

void R_CreateFBODepthBuffer(FBO_t *fbo, int format) {
  // A refused format returns before anything is written, so the record and the current depth
  // attachment stay as they were.
  if (!R_FormatIn(format, {GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32})) {
    ri.Printf(PRINT_WARNING, "R_CreateFBODepthBuffer: format %i is not depth-renderable\n", format);
    return;
  }
  fbo->depthFormat = format;
  R_RenderBuffer(fbo, &fbo->depthBuffer, format, GL_DEPTH_ATTACHMENT, 0);
}

void R_CreateFBOStencilBuffer(FBO_t *fbo, int format) {
  if (!R_FormatIn(format, {GL_STENCIL_INDEX, GL_STENCIL_INDEX1, GL_STENCIL_INDEX4, GL_STENCIL_INDEX8,
                           GL_STENCIL_INDEX16})) {
    ri.Printf(PRINT_WARNING, "R_CreateFBOStencilBuffer: format %i is not stencil-renderable\n", format);
    return;
  }
  fbo->stencilFormat = format;
  R_RenderBuffer(fbo, &fbo->stencilBuffer, format, GL_STENCIL_ATTACHMENT, 0);
}

void R_CreateFBOPackedDepthStencilBuffer(FBO_t *fbo, int format) {
  if (!R_FormatIn(format, {GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL})) {
    ri.Printf(PRINT_WARNING, "R_CreateFBOPackedDepthStencilBuffer: format %i is not depth-stencil-renderable\n",
              format);
    return;
  }
  fbo->packedDepthStencilFormat = format;
  // One storage serves both the depth and the stencil point, which is why the record holds a
  // single name for it and shutdown deletes it once.
  R_RenderBuffer(fbo, &fbo->packedDepthStencilBuffer, format, GL_DEPTH_ATTACHMENT, GL_STENCIL_ATTACHMENT);
}

// ---- texture attachments (level 0, on the frame buffer that is bound)

static bool R_ColorPointValid(const char *function, int index) {
  // Only the driver's limit counts here, unlike in R_ColorBufferPoints, because attached textures
  // are not stored in the record.
  if (index >= 0 && index < glConfig2.maxColorAttachments) return true;
  ri.Printf(PRINT_WARNING, "%s: invalid attachment index %i\n", function, index);
  return false;
}

void R_AttachFBOTexture1D(int texId, int index) {
  if (!R_ColorPointValid("R_AttachFBOTexture1D", index)) return;
  glFramebufferTexture1D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_1D, texId, 0);
}

void R_AttachFBOTexture2D(int target, int texId, int index) {
  // The six cube face constants run consecutively from positive X to negative Z, so a range test
  // covers them all.
  const bool cubeFace = target >= GL_TEXTURE_CUBE_MAP_POSITIVE_X && target <= GL_TEXTURE_CUBE_MAP_NEGATIVE_Z;
  if (target != GL_TEXTURE_2D && !cubeFace) {
    ri.Printf(PRINT_WARNING, "R_AttachFBOTexture2D: invalid target %i\n", target);
    return;
  }
  if (!R_ColorPointValid("R_AttachFBOTexture2D", index)) return;
  // An attachment point holds one image: the texture takes the place of a render buffer attached
  // there before. That render buffer stays in the record and is deleted at shutdown.
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, target, texId, 0);
}

void R_AttachFBOTexture3D(int texId, int index, int zOffset) {
  if (!R_ColorPointValid("R_AttachFBOTexture3D", index)) return;
  // A frame buffer takes a single layer of a volume texture here, and zOffset selects it.
  glFramebufferTexture3D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0 + index, GL_TEXTURE_3D, texId, 0, zOffset);
}

void R_AttachFBOTextureDepth(int texId) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texId, 0);
}

bool R_ShadowMapIsDepth(const image_t *image) {
  // A null image counts as "not depth", so R_InitShadowMapFBOs then takes the colour path.
  return image && (image->bits & (IF_DEPTH16 | IF_DEPTH24 | IF_DEPTH32 | IF_PACKED_DEPTH24_STENCIL8));
}

void R_AttachFBOTexturePackedDepthStencil(int texId) {
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, texId, 0);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_TEXTURE_2D, texId, 0);
}

// ---- completeness

static const struct {
  GLenum status;
  // Used as a printf format with the target's name as its one argument, so each entry needs
  // exactly one %s.
  const char *warning;
} incompleteStatuses[] = {
    {GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT, "R_CheckFBO: (%s) Framebuffer incomplete attachment\n"},
    {GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT, "R_CheckFBO: (%s) Framebuffer incomplete, missing attachment\n"},
    {GL_FRAMEBUFFER_INCOMPLETE_DIMENSIONS_EXT,
     "R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same dimensions\n"},
    {GL_FRAMEBUFFER_INCOMPLETE_FORMATS_EXT,
     "R_CheckFBO: (%s) Framebuffer incomplete, attached images must have same format\n"},
    {GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER, "R_CheckFBO: (%s) Framebuffer incomplete, missing draw buffer\n"},
    {GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER, "R_CheckFBO: (%s) Framebuffer incomplete, missing read buffer\n"},
    {GL_FRAMEBUFFER_UNSUPPORTED, "R_CheckFBO: (%s) Unsupported framebuffer format\n"},
};

// Checks on the GL binding alone: the currentFBO mirror stays as it is.
brboolean R_CheckFBO(const FBO_t *fbo) {
  GLint previous = 0;
  // The binding is read from GL rather than from glState, so whatever was really bound comes back
  // after the check.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  glBindFramebuffer(GL_FRAMEBUFFER, (GLuint)previous);
  if (status == GL_FRAMEBUFFER_COMPLETE) return brtrue;
  for (const auto &s : incompleteStatuses) {
    if (s.status != status) continue;
    ri.Printf(PRINT_WARNING, s.warning, fbo->name);
    return brfalse;
  }
  // Reached for a status the table lacks, including 0, which GL returns when the query itself
  // fails.
  ri.Printf(PRINT_WARNING, "R_CheckFBO: (%s) unknown error 0x%X\n", fbo->name, status);
  return brfalse;
}

// ---- binding

void R_BindFBO(FBO_t *fbo) {
  if (!fbo) {
    R_BindNullFBO();
    return;
  }
  if (r_logFile->integer) GLimp_LogComment(va("--- R_BindFBO( %s ) ---\n", fbo->name));
  // The mirror saves a redundant GL call. It holds only while code that binds a frame buffer
  // directly puts the old one back, as R_CheckFBO does; otherwise a later bind could be skipped
  // wrongly.
  if (glState.currentFBO == fbo) return;
  glBindFramebuffer(GL_FRAMEBUFFER, fbo->frameBuffer);
  glState.currentFBO = fbo;
}

void R_BindNullFBO(void) {
  GLimp_LogComment("--- R_BindNullFBO ---\n");
  // A null mirror stands for the default frame buffer, so there is nothing to unbind.
  if (!glState.currentFBO) return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  glState.currentFBO = nullptr;
}

// ---- the start-up set

// Without non-power-of-two textures every size goes up to the next power.
static int R_TargetSide(int side) { return glConfig2.textureNPOTAvailable ? side : NearestPowerOfTwo(side); }

// A window under four pixels keeps a quarter of one pixel: a frame buffer
// of width or height 0 would be a drop error in the middle of the start.
static int R_QuarterSide(int side) {
  // The cast drops the fraction: 1366 gives 341.5 and so 341, while 3 gives 0.75, which becomes 0
  // and is raised to 1.
  const int quarter = (int)(side * FBO_QUARTER);
  return quarter > 0 ? quarter : 1;
}

static bool R_Dx10Class(void) {
  return glConfig.driverType == GLDRV_OPENGL3 || glConfig.hardwareType == GLHW_ATI_DX10 ||
         glConfig.hardwareType == GLHW_NV_DX10;
}

static int R_ShadowFormat(void) {
  // The format follows the number of channels the shadow mode stores. Modes without a line of
  // their own fall through to GL_RGBA16F_ARB: 2 and 4 in the first group, 3 and 5 in the second.
  const int mode = r_shadows->integer;
  if (R_Dx10Class()) {
    if (mode == 3) return GL_ALPHA32F_ARB;
    if (mode == 5) return GL_LUMINANCE_ALPHA32F_ARB;
    // With r_evsmPostProcess set, mode 6 needs one channel here instead of four.
    if (mode == 6) return r_evsmPostProcess->integer ? GL_ALPHA32F_ARB : GL_RGBA32F_ARB;
    return GL_RGBA16F_ARB;
  }
  if (mode == 2) return GL_ALPHA16F_ARB;
  if (mode == 4) return GL_LUMINANCE_ALPHA16F_ARB;
  if (mode == 6) return GL_RGBA32F_ARB;  // the warped moments need 32-bit floats
  return GL_RGBA16F_ARB;
}

// A new frame buffer, bound, so that its buffers and attachments follow.
static FBO_t *R_BeginFBO(const char *name, int width, int height) {
  FBO_t *fbo = R_CreateFBO(name, width, height);
  R_BindFBO(fbo);
  return fbo;
}

static void R_AttachImage(const image_t *image, int index) {
  R_AttachFBOTexture2D(GL_TEXTURE_2D, (int)image->texnum, index);
}

// A single colour target (render buffer, then the image over it) and no depth.
static FBO_t *R_ColorTargetFBO(const char *name, int width, int height, int format, const image_t *image) {
  FBO_t *fbo = R_BeginFBO(name, width, height);
  R_CreateFBOColorBuffer(fbo, format, 0);
  R_AttachImage(image, 0);
  // A failed check only prints a warning; the target is returned and used either way.
  R_CheckFBO(fbo);
  return fbo;
}

static void R_InitShadowMapFBOs(void) {
  const int format = R_ShadowFormat();
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    const int side = shadowMapResolutions[i];
    FBO_t *fbo = tr.shadowMapFBO[i] = R_BeginFBO(va("_shadowMap%d", i), side, side);
    // No image is attached in this loop, so the check below judges the two render buffers alone.
    R_CreateFBOColorBuffer(fbo, format, 0);
    R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT24);
    R_CheckFBO(fbo);
  }
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    const int side = sunShadowMapResolutions[i];
    FBO_t *fbo = tr.sunShadowMapFBO[i] = R_BeginFBO(va("_sunShadowMap%d", i), side, side);
    // a sun map made as a depth texture (post-processed maps where the image
    // table makes them so) is the buffer's depth and nothing is drawn in
    // colour; any other is a colour target over the colour buffer
    const bool depthMap = R_ShadowMapIsDepth(tr.sunShadowMapFBOImage[i]);
    if (!depthMap) R_CreateFBOColorBuffer(fbo, format, 0);
    R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT24);
    if (depthMap) {
      // The depth texture replaces the depth render buffer attached just above.
      R_AttachFBOTextureDepth((int)tr.sunShadowMapFBOImage[i]->texnum);
      // Without a colour attachment, a draw or read buffer that still names one can make the frame
      // buffer incomplete, so both are set to none before the check. The setting belongs to this
      // frame buffer and does not affect the others.
      glDrawBuffer(GL_NONE);
      glReadBuffer(GL_NONE);
    }
    R_CheckFBO(fbo);
  }
}

static void R_NullNamedFBOs(void) {
  tr.geometricRenderFBO = tr.deferredRenderFBO = tr.occlusionRenderFBO = tr.contrastRenderFBO = nullptr;
  tr.downScaleFBO_quarter = tr.downScaleFBO_64x64 = tr.portalRenderFBO = nullptr;
  for (FBO_t *&fbo : tr.bloomRenderFBO) fbo = nullptr;
  for (int i = 0; i < MAX_SHADOWMAPS; i++) tr.shadowMapFBO[i] = tr.sunShadowMapFBO[i] = nullptr;
}

bool R_ShadowTargetsMade(void) {
  // One missing target or image at any index makes the whole set unusable, so callers need a
  // single test for all shadow maps.
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    if (!tr.shadowMapFBO[i] || !tr.sunShadowMapFBO[i]) return false;
    if (!tr.shadowMapFBOImage[i] || !tr.shadowCubeFBOImage[i] || !tr.sunShadowMapFBOImage[i]) return false;
  }
  return true;
}

void R_InitFBOs(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_InitFBOs -------\n");
  // Clearing comes before the availability test, so pointers from an earlier start do not survive
  // when this one makes no targets.
  R_NullNamedFBOs();
  if (!glConfig2.framebufferObjectAvailable) return;
  tr.numFBOs = 0;
  GL_CheckErrors();
  R_SyncRenderThread();

  const int width = R_TargetSide(glConfig.vidWidth), height = R_TargetSide(glConfig.vidHeight);
  // The quarter is taken from the window size and rounded afterwards. With non-power-of-two
  // textures a 1366x768 window gives 341x192.
  const int quarterWidth = R_TargetSide(R_QuarterSide(glConfig.vidWidth));
  const int quarterHeight = R_TargetSide(R_QuarterSide(glConfig.vidHeight));
  // Half-float targets need both the setting and float texture support; without either one, the
  // plain GL_RGBA format is used.
  const int hdrFormat = r_hdrRendering->integer && glConfig2.textureFloatAvailable ? GL_RGBA16F_ARB : GL_RGBA;

  // Exactly one of geometricRenderFBO and deferredRenderFBO is made, and the other stays null.
  // Both branches draw their depth into tr.depthRenderImage.
  if (R_DeferredShadingInEffect()) {
    ri.Printf(PRINT_ALL, "Deferred Shading enabled\n");
    FBO_t *fbo = tr.geometricRenderFBO = R_BeginFBO("_geometricRender", width, height);
    // All four buffers are made first and the images then take over points 0 to 3. That order
    // fixes which shader output lands in which image.
    for (int i = 0; i < 4; i++) R_CreateFBOColorBuffer(fbo, GL_RGBA, i);
    R_AttachImage(tr.deferredRenderFBOImage, 0);
    R_AttachImage(tr.deferredDiffuseFBOImage, 1);
    R_AttachImage(tr.deferredNormalFBOImage, 2);
    R_AttachImage(tr.deferredSpecularFBOImage, 3);
    R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT24);
    R_AttachFBOTextureDepth((int)tr.depthRenderImage->texnum);
    R_CheckFBO(fbo);
  } else {
    FBO_t *fbo = tr.deferredRenderFBO = R_BeginFBO("_deferredRender", width, height);
    R_CreateFBOColorBuffer(fbo, hdrFormat, 0);
    R_AttachImage(tr.deferredRenderFBOImage, 0);
    R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT24);
    R_AttachFBOTextureDepth((int)tr.depthRenderImage->texnum);
    R_CheckFBO(fbo);
  }

  if (glConfig2.framebufferBlitAvailable) {
    FBO_t *fbo = tr.occlusionRenderFBO = R_BeginFBO("_occlusionRender", width, height);
    R_CreateFBOColorBuffer(fbo, GL_RGBA, 0);
    R_AttachImage(tr.occlusionRenderFBOImage, 0);
    // The order of the tests matters: GLHW_ATI_DX10 gets 16-bit depth whatever else is supported,
    // and GLHW_NV_DX10 gets plain 24-bit depth even where packed depth-stencil exists.
    if (glConfig.hardwareType == GLHW_ATI_DX10)
      R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT16);
    else if (glConfig2.framebufferPackedDepthStencilAvailable && glConfig.hardwareType != GLHW_NV_DX10)
      R_CreateFBOPackedDepthStencilBuffer(fbo, GL_DEPTH24_STENCIL8);
    else
      R_CreateFBODepthBuffer(fbo, GL_DEPTH_COMPONENT24);
    R_CheckFBO(fbo);
  }

  // When this is skipped the shadow pointers stay null, and R_ShadowTargetsMade returns false.
  if (r_shadows->integer > 1 && glConfig2.textureFloatAvailable) R_InitShadowMapFBOs();

  tr.portalRenderFBO = R_ColorTargetFBO("_portalRender", width, height, hdrFormat, tr.portalRenderImage);
  tr.downScaleFBO_quarter = R_ColorTargetFBO("_downScale_quarter", quarterWidth, quarterHeight, hdrFormat,
                                             tr.downScaleFBOImage_quarter);
  tr.downScaleFBO_64x64 = R_ColorTargetFBO("_downScale_64x64", FBO_DOWNSCALE_SIDE, FBO_DOWNSCALE_SIDE, hdrFormat,
                                           tr.downScaleFBOImage_64x64);
  tr.contrastRenderFBO = R_ColorTargetFBO("_contrastRender", quarterWidth, quarterHeight, hdrFormat,
                                          tr.contrastRenderFBOImage);
  for (int i = 0; i < FBO_BLOOM_TARGETS; i++)
    tr.bloomRenderFBO[i] = R_ColorTargetFBO(va("_bloomRender%d", i), quarterWidth, quarterHeight, hdrFormat,
                                            tr.bloomRenderFBOImage[i]);

  GL_CheckErrors();
  // R_BeginFBO left the last bloom target bound; drawing after the start must go to the default
  // frame buffer again.
  R_BindNullFBO();
}

// ---- shutdown

static void R_DeleteRenderBuffer(GLuint *buffer) {
  if (!*buffer) return;
  glDeleteRenderbuffers(1, buffer);
  *buffer = 0;
}

// The records stay until the next start resets the count; their GL names
// are cleared so that nothing deletes a name GL may hand out again.
void R_ShutdownFBOs(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_ShutdownFBOs -------\n");
  if (!glConfig2.framebufferObjectAvailable) return;
  // Unbinding first keeps glState.currentFBO from pointing at a record whose GL name is about to
  // be deleted.
  R_BindNullFBO();
  for (int i = 0; i < tr.numFBOs; i++) {
    FBO_t *fbo = tr.fbos[i];
    for (int j = 0; j < R_ColorBufferPoints(); j++) R_DeleteRenderBuffer(&fbo->colorBuffers[j]);
    // Only render buffers and frame buffers are deleted here; the attached textures belong to
    // their images.
    R_DeleteRenderBuffer(&fbo->depthBuffer);
    R_DeleteRenderBuffer(&fbo->stencilBuffer);
    R_DeleteRenderBuffer(&fbo->packedDepthStencilBuffer);
    if (fbo->frameBuffer) {
      glDeleteFramebuffers(1, &fbo->frameBuffer);
      fbo->frameBuffer = 0;
    }
  }
}

// ---- listing

void R_FBOList_f(void) {
  if (!glConfig2.framebufferObjectAvailable) {
    ri.Printf(PRINT_ALL, "GL_EXT_framebuffer_object is not available.\n");
    return;
  }
  ri.Printf(PRINT_ALL, "             size       name\n");
  ri.Printf(PRINT_ALL, "----------------------------------------------------------\n");
  // Rows come out in creation order, since each index equals the record's slot.
  for (int i = 0; i < tr.numFBOs; i++) {
    const FBO_t *fbo = tr.fbos[i];
    ri.Printf(PRINT_ALL, "  %4i: %4i %4i %s\n", fbo->index, fbo->width, fbo->height, fbo->name);
  }
  ri.Printf(PRINT_ALL, " %i FBOs\n", tr.numFBOs);
}
