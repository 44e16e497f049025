// tr_postfx.cpp: the full-screen passes the view pass order runs after a
// view's lit surfaces: the map's global fog, the HDR adaptation (measuring
// the scene's luminance and following it over time), bloom, the copies of
// the off-screen lit image into the window (tone-mapped with HDR) and the
// camera effects (film grain and vignette). Owns the read-back buffer of
// the adaptation; the adapted values live in backEnd from frame to frame.
// Each pass draws one screen quad and restores the matrix stack it pushed;
// none of them ever draws into a target the renderer did not make, and
// only the bloom changes the viewport (for its small targets, put back
// before it composites). Main thread only, inside a draw-view command.
#include "tr_shade_render.h"

#include <math.h>

// ---- constants
#define POST_ADAPT_SIDE 64                                  // the down-scaled target read back
#define POST_ADAPT_PIXELS (POST_ADAPT_SIDE * POST_ADAPT_SIDE)
#define POST_LUMINANCE_FLOOR 0.0001f                        // keeps the logarithm finite on black
#define POST_ADAPT_KEEP 0.98                                // share of the difference kept per step
#define POST_ADAPT_STEPS_PER_SECOND 30.0
#define POST_AUTO_KEY_BASE 1.03f                            // key = base - 2 / (2 + log10(L + 1))
#define POST_ORTHO_DEPTH 99999.0f
#define POST_RDF_NOBLOOM 0x100                              // a scene flag only the bloom reads
#define POST_GRAIN_SCROLL 10.0f                             // grain offset per second of scene time
#define POST_GRAIN_TURN 0.00021362957f                      // 7 / 32767: the turn is a random share of 7 t
#define POST_RAND_MASK 0x7FFF

static const vec3_t postLuminanceVector = {0.2125f, 0.7154f, 0.0721f};

// the texture units the post programs read
enum { UNIT_SOURCE = 0, UNIT_DEPTH = 1, UNIT_GRAIN = 1, UNIT_VIGNETTE = 2 };

// ---- state
static float adaptImage[POST_ADAPT_PIXELS * 4];

// ---- rules

static bool RB_ViewHasWorld(void) { return !(backEnd.refdef.rdflags & RDF_NOWORLDMODEL); }

// HDR results exist only where the view was drawn into the float target.
static bool RB_PostHDR(void) { return R_HDRRenderingInEffect() && tr.deferredRenderFBO; }

// Whether the depth texture already holds this view's depth: it is the
// depth attachment of the target an off-screen path drew into. Without
// one the window's depth must be copied, and with one it must not be
// (the texture is the bound frame buffer's own attachment).
static bool RB_OffscreenDepth(void) {
  if (R_DeferredShadingInEffect()) return tr.geometricRenderFBO != nullptr;
  return RB_PostHDR();
}

static bool RB_BloomTargets(void) {
  return tr.contrastRenderFBO && tr.bloomRenderFBO[0] && tr.bloomRenderFBO[1] && tr.contrastRenderFBOImage &&
         tr.bloomRenderFBOImage[0] && tr.bloomRenderFBOImage[1];
}

// The registry builds every program at start; a back end run without it
// (the pass order's own tests) draws nothing here.
static bool RB_ProgramsBuilt(void) {
  return gl_screenShader && gl_toneMappingShader && gl_contrastShader && gl_blurXShader && gl_blurYShader &&
         gl_cameraEffectsShader && gl_fogGlobalShader;
}

// ---- the screen quad

static const float *RB_CurrentMVP(void) { return glState.modelViewProjectionMatrix[glState.stackIndex]; }

// The view's viewport as an orthographic projection, identity model-view.
static void RB_PushScreenProjection(void) {
  const viewParms_t *vp = &backEnd.viewParms;
  matrix_t ortho;
  MatrixOrthogonalProjection(ortho, (vec_t)vp->viewportX, (vec_t)(vp->viewportX + vp->viewportWidth),
                             (vec_t)vp->viewportY, (vec_t)(vp->viewportY + vp->viewportHeight), -POST_ORTHO_DEPTH,
                             POST_ORTHO_DEPTH);
  GL_PushMatrix();
  GL_LoadProjectionMatrix(ortho);
  GL_LoadModelViewMatrix(matrixIdentity);
}

static void RB_DrawScreenQuad(void) { Tess_InstantQuad(backEnd.viewParms.viewportVerts); }

// The bound frame buffer's colour (or depth, for a depth image) into image.
static void RB_CopyBoundInto(int unit, image_t *image) {
  GL_SelectTexture(unit);
  GL_Bind(image);
  if (image)
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, image->uploadWidth, image->uploadHeight);
}

// The plain copy program with the constant white vertex colour.
static void RB_BindScreenProgram(void) {
  gl_screenShader->BindProgram();
  glVertexAttrib4f(ATTR_INDEX_COLOR, colorWhite[0], colorWhite[1], colorWhite[2], colorWhite[3]);
  gl_screenShader->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());
}

static void RB_BindToneMapping(bool brightPass) {
  GLShader_toneMapping *program = gl_toneMappingShader;
  program->SetMacro_BRIGHTPASS_FILTER(brightPass);
  program->BindProgram();
  program->SetUniform_HDRKey(backEnd.hdrKey);
  program->SetUniform_HDRAverageLuminance(backEnd.hdrAverageLuminance);
  program->SetUniform_HDRMaxLuminance(backEnd.hdrMaxLuminance);
  program->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());
}

// ---- global fog

void RB_RenderGlobalFog(void) {
  GLimp_LogComment("--- RB_RenderGlobalFog ---\n");
  const world_t *w = tr.world;
  if (!RB_ViewHasWorld() || r_noFog->integer || !w || w->globalFog < 0) return;
  // a world may name a fog it does not hold
  if (!w->fogs || w->globalFog >= w->numFogs || !RB_ProgramsBuilt()) return;

  GL_Cull(CT_TWO_SIDED);
  GLShader_fogGlobal *program = gl_fogGlobalShader;
  program->BindProgram();
  backEnd.orientation = backEnd.viewParms.world;

  const orientationr_t *view = &backEnd.viewParms.orientation;
  program->SetUniform_ViewOrigin(view->origin);
  const fog_t *fog = &w->fogs[w->globalFog];
  if (r_logFile->integer)
    GLimp_LogComment(va("--- RB_RenderGlobalFog( fogNum = %i, originalBrushNumber = %i ) ---\n", w->globalFog,
                        fog->originalBrushNumber));

  GL_State(GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLS_DEPTHTEST_DISABLE);

  // dot((position, 1), this) is the depth along the view direction, times the density
  const float *m = backEnd.orientation.modelViewMatrix;
  vec3_t local;
  VectorSubtract(backEnd.orientation.origin, view->origin, local);
  const vec4_t distance = {-m[2] * fog->tcScale, -m[6] * fog->tcScale, -m[10] * fog->tcScale,
                           DotProduct(local, view->axis[0]) * fog->tcScale};
  program->SetUniform_FogDistanceVector(distance);
  program->SetUniform_Color(fog->color);
  program->SetUniform_ViewMatrix(backEnd.viewParms.world.viewMatrix);
  program->SetUniform_UnprojectMatrix(backEnd.viewParms.unprojectionMatrix);

  RB_BindUnit(UNIT_SOURCE, tr.fogImage);
  if (RB_OffscreenDepth()) RB_BindUnit(UNIT_DEPTH, tr.depthRenderImage);
  else RB_CopyBoundInto(UNIT_DEPTH, tr.depthRenderImage);

  RB_PushScreenProjection();
  program->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());
  RB_DrawScreenQuad();
  GL_PopMatrix();
  GL_CheckErrors();
}

// ---- HDR adaptation

// To [lo, hi]; a range without room pins to lo. NaN passes unchanged.
static float RB_ClampLuminance(float v, float lo, float hi) {
  if (lo >= hi) return lo;
  if (v < lo) return lo;
  if (v > hi) return hi;
  return v;
}

void RB_CalculateAdaptation(void) {
  GLimp_LogComment("--- RB_CalculateAdaptation ---\n");
  const float curTime = (float)ri.Milliseconds() * 0.001f;
  if (!tr.downScaleFBO_64x64) return;  // nothing was measured into
  R_BindFBO(tr.downScaleFBO_64x64);
  glReadPixels(0, 0, POST_ADAPT_SIDE, POST_ADAPT_SIDE, GL_RGBA, GL_FLOAT, adaptImage);

  double sum = 0;
  float maximum = 0;
  for (int i = 0; i < POST_ADAPT_PIXELS; i++) {
    const float *p = &adaptImage[i * 4];
    const float luminance = DotProduct(p, postLuminanceVector) + POST_LUMINANCE_FLOOR;
    sum += log((double)luminance);
    if (luminance > maximum) maximum = luminance;
  }
  float newAdaptation = (float)exp(sum / POST_ADAPT_PIXELS);
  float newMaximum = maximum;

  float factor;
  if (backEnd.hdrTime > curTime) {
    // the clock went back: stay this frame and count from now
    backEnd.hdrTime = curTime;
    factor = 0;
  } else {
    factor = (float)(1.0 - pow(POST_ADAPT_KEEP, POST_ADAPT_STEPS_PER_SECOND * (curTime - backEnd.hdrTime)));
  }

  const float lo = r_hdrMinLuminance->value, hi = r_hdrMaxLuminance->value;
  backEnd.hdrAverageLuminance = RB_ClampLuminance(backEnd.hdrAverageLuminance, lo, hi);
  newAdaptation = RB_ClampLuminance(newAdaptation, lo, hi);
  backEnd.hdrMaxLuminance = RB_ClampLuminance(backEnd.hdrMaxLuminance, lo, hi);
  newMaximum = RB_ClampLuminance(newMaximum, lo, hi);

  newAdaptation = backEnd.hdrAverageLuminance + (newAdaptation - backEnd.hdrAverageLuminance) * factor;
  newMaximum = backEnd.hdrMaxLuminance + (newMaximum - backEnd.hdrMaxLuminance) * factor;
  // a non-finite pixel must not poison the adapted values for good
  if (!isnan(newAdaptation) && !isnan(newMaximum)) {
    backEnd.hdrAverageLuminance = newAdaptation;
    backEnd.hdrMaxLuminance = newMaximum;
  }
  backEnd.hdrTime = curTime;

  if (r_hdrKey->value > 0) backEnd.hdrKey = r_hdrKey->value;
  else backEnd.hdrKey = POST_AUTO_KEY_BASE - 2.0f / (2.0f + log10f(backEnd.hdrAverageLuminance + 1.0f));

  if (r_hdrDebug->integer)
    ri.Printf(PRINT_ALL, "HDR luminance avg = %f, max = %f, key = %f\n", backEnd.hdrAverageLuminance,
              backEnd.hdrMaxLuminance, backEnd.hdrKey);
  GL_CheckErrors();
}

// ---- bloom

// Draws go into a small target: the viewport and scissor follow it, so
// the screen quad fills the target whatever the window's size.
static void RB_DrawIntoTarget(const FBO_t *fbo) {
  GL_Viewport(0, 0, fbo->width, fbo->height);
  GL_Scissor(0, 0, fbo->width, fbo->height);
  RB_DrawScreenQuad();
}

static void RB_ViewViewport(void) {
  const viewParms_t *vp = &backEnd.viewParms;
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
}

static void RB_ClearTarget(FBO_t *fbo) {
  R_BindFBO(fbo);
  GL_ClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
}

// One direction: the ping-pong blur from the bright pass, then its sum
// added onto the image.
template <class P> static void RB_BlurAndComposite(P *program) {
  const int passes = r_bloomPasses->integer;
  for (int j = 0; j < passes; j++) {
    FBO_t *target = tr.bloomRenderFBO[(j + 1) % 2];
    RB_ClearTarget(target);
    GL_State(GLS_DEPTHTEST_DISABLE);
    RB_BindUnit(UNIT_SOURCE, j == 0 ? tr.contrastRenderFBOImage : tr.bloomRenderFBOImage[j % 2]);
    program->BindProgram();
    program->SetUniform_DeformMagnitude(r_bloomBlur->value);
    program->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());
    RB_DrawIntoTarget(target);
  }

  RB_ViewViewport();
  if (RB_PostHDR()) R_BindFBO(tr.deferredRenderFBO);
  else R_BindNullFBO();
  RB_BindScreenProgram();
  GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
  RB_BindUnit(UNIT_SOURCE, tr.bloomRenderFBOImage[passes > 0 ? passes % 2 : 0]);
  RB_DrawScreenQuad();
}

void RB_RenderBloom(void) {
  GLimp_LogComment("--- RB_RenderBloom ---\n");
  if (!RB_ViewHasWorld() || (backEnd.refdef.rdflags & POST_RDF_NOBLOOM) || !r_bloom->integer ||
      backEnd.viewParms.isPortal || !glConfig2.framebufferObjectAvailable || !RB_BloomTargets() ||
      !RB_ProgramsBuilt())
    return;

  RB_PushScreenProjection();
  GL_State(GLS_DEPTHTEST_DISABLE);
  GL_Cull(CT_TWO_SIDED);

  // the bright pass, into the contrast target
  if (RB_PostHDR() && tr.downScaleFBOImage_quarter) {
    RB_BindToneMapping(true);
    RB_BindUnit(UNIT_SOURCE, tr.downScaleFBOImage_quarter);
  } else {
    gl_contrastShader->BindProgram();
    gl_contrastShader->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());
    RB_CopyBoundInto(UNIT_SOURCE, tr.currentRenderImage);
  }
  RB_ClearTarget(tr.contrastRenderFBO);
  RB_DrawIntoTarget(tr.contrastRenderFBO);

  // both directions start from the bright pass
  RB_BlurAndComposite(gl_blurXShader);
  RB_BlurAndComposite(gl_blurYShader);

  GL_PopMatrix();
  GL_CheckErrors();
}

// ---- the result copies

void RB_RenderDeferredHDRResultToFrameBuffer(void) {
  GLimp_LogComment("--- RB_RenderDeferredHDRResultToFrameBuffer ---\n");
  // without HDR in effect the view was drawn into the window already
  if (!RB_PostHDR() || !tr.deferredRenderFBOImage || !RB_ProgramsBuilt()) return;

  GL_CheckErrors();
  R_BindNullFBO();
  RB_BindUnit(UNIT_SOURCE, tr.deferredRenderFBOImage);
  GL_State(GLS_DEPTHTEST_DISABLE);
  GL_Cull(CT_TWO_SIDED);
  RB_PushScreenProjection();
  if (!RB_ViewHasWorld()) RB_BindScreenProgram();
  else RB_BindToneMapping(false);
  GL_CheckErrors();
  RB_DrawScreenQuad();
  GL_PopMatrix();
}

// The image the plain copy shows: the lit image, or the first buffer an
// inspection setting asks for.
static image_t *RB_DeferredInspection(void) {
  const struct {
    cvar_t *setting;
    image_t *image;
  } inspections[] = {
      {r_showDeferredDiffuse, tr.deferredDiffuseFBOImage},   {r_showDeferredNormal, tr.deferredNormalFBOImage},
      {r_showDeferredSpecular, tr.deferredSpecularFBOImage}, {r_showDeferredPosition, tr.depthRenderImage},
      {r_showDeferredLight, tr.lightRenderFBOImage},
  };
  for (const auto &s : inspections)
    if (s.setting->integer) return s.image ? s.image : tr.deferredRenderFBOImage;
  return tr.deferredRenderFBOImage;
}

void RB_RenderDeferredShadingResultToFrameBuffer(void) {
  GLimp_LogComment("--- RB_RenderDeferredShadingResultToFrameBuffer ---\n");
  if (!RB_ProgramsBuilt()) return;
  R_BindNullFBO();
  GL_State(GLS_DEPTHTEST_DISABLE);
  GL_Cull(CT_TWO_SIDED);
  RB_PushScreenProjection();

  if (!RB_ViewHasWorld() || !R_HDRRenderingInEffect()) {
    RB_BindScreenProgram();
    RB_BindUnit(UNIT_SOURCE, RB_DeferredInspection());
  } else {
    RB_BindToneMapping(false);
    RB_BindUnit(UNIT_SOURCE, tr.deferredRenderFBOImage);
  }
  GL_CheckErrors();
  RB_DrawScreenQuad();
  GL_PopMatrix();
}

// ---- camera effects

void RB_CameraPostFX(void) {
  GLimp_LogComment("--- RB_CameraPostFX ---\n");
  if (!RB_ViewHasWorld() || !r_cameraPostFX->integer || backEnd.viewParms.isPortal || !tr.grainImage ||
      !tr.vignetteImage || !RB_ProgramsBuilt())
    return;

  RB_PushScreenProjection();
  GL_State(GLS_DEPTHTEST_DISABLE);
  GL_Cull(CT_TWO_SIDED);
  GLShader_cameraEffects *program = gl_cameraEffectsShader;
  program->BindProgram();
  program->SetUniform_ModelViewProjectionMatrix(RB_CurrentMVP());

  // the grain scrolls and turns by a random amount every frame
  const float s = r_cameraFilmGrainScale->value, t = backEnd.refdef.floatTime;
  matrix_t grain;
  MatrixIdentity(grain);
  MatrixMultiplyScale(grain, s, s, 0);
  MatrixMultiplyTranslation(grain, POST_GRAIN_SCROLL * t, POST_GRAIN_SCROLL * t, 0);
  MatrixMultiplyTranslation(grain, 0.5f, 0.5f, 0);
  MatrixMultiplyZRotation(grain, t * (float)(rand() & POST_RAND_MASK) * POST_GRAIN_TURN);
  MatrixMultiplyTranslation(grain, -0.5f, -0.5f, 0);
  program->SetUniform_ColorTextureMatrix(grain);

  RB_CopyBoundInto(UNIT_SOURCE, tr.occlusionRenderFBOImage);
  RB_BindUnit(UNIT_GRAIN, tr.grainImage);
  RB_BindUnit(UNIT_VIGNETTE, r_cameraVignette->integer ? tr.vignetteImage : tr.whiteImage);

  RB_DrawScreenQuad();
  GL_PopMatrix();
  GL_CheckErrors();
}
