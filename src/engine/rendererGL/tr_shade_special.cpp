// tr_shade_special.cpp: the stage renderers of the special stage types
// (sky box, reflection, heat haze, screen and portal stages) and the fog
// pass a batch inside a fog volume gets after its stages. Each draws the
// current batch with one program permutation, in the house order: state,
// macros, BindProgram, uniforms, texture units, vertex arrays, draw.
// Owns no state, except that the heat-haze mask pass leaves its frame
// buffer holding the mask for the distortion pass that follows. Runs only
// on the main thread, called by the stage iterators while a batch ends;
// never begins or ends a batch, never reads a fog volume outside the
// world's array.
#include "tr_shade_render.h"

// ---- limits and helpers of this file

// the texture units these programs read
enum {
  UNIT_COLOR = 0,    // cube map, distortion normal map, fog, screen picture
  UNIT_NORMAL = 1,   // the reflection's normal map
  UNIT_SCENE = 1,    // the picture behind a heat haze surface
  UNIT_HAZEMASK = 2  // where the haze surfaces are visible
};

// the heat-haze mask pass draws with neither blending nor depth writes
static const uint32_t RB_HAZEMASK_CLEARED_BITS = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS | GLS_DEPTHMASK_TRUE;
// the distortion pass keeps the stage's blend but never writes depth and
// never alpha-tests in the fixed state
static const uint32_t RB_HAZE_CLEARED_BITS = GLS_DEPTHMASK_TRUE | GLS_ATEST_BITS;

// scene flags that suppress the fog pass
static const int RB_FOG_SKIP_RDFLAG = 0x40;
// added to the fog distance so that a surface at the eye is just fogged
static const float RB_FOG_DISTANCE_BIAS = 1.0f / 512.0f;

static shaderStage_t *RB_SurfaceStage(int stage) { return tess.surfaceStages[stage]; }

static bool RB_DeferredShading(void) { return R_DeferredShadingInEffect(); }

static bool RB_HDRRendering(void) { return R_HDRRenderingInEffect(); }

// The mask needs the depth of the scene copied into a frame buffer of its
// own; without frame buffers that target was never made.
static bool RB_HeatHazeMaskPass(void) {
  return r_heatHazeFix->integer && glConfig2.framebufferBlitAvailable && glConfig.driverType != GLDRV_MESA &&
         tr.occlusionRenderFBO;
}

// ---- sky box stages

void Render_skybox(int stage) {
  GLimp_LogComment("--- Render_skybox ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);

  GLShader_skybox *program = gl_skyboxShader;
  RB_SetStageMacros(program, pStage);
  program->BindProgram();

  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_COLOR, pStage->bundle[TB_COLORMAP].image[0]);

  RB_DrawStage(program);
}

// ---- reflection stages

void Render_reflection_CB(int stage) {
  GLimp_LogComment("--- Render_reflection_CB ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);
  const bool normalMapping = r_normalMapping->integer && pStage->bundle[TB_NORMALMAP].image[0];

  GLShader_reflection *program = gl_reflectionShader;
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->BindProgram();

  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  const trRefEntity_t *ent = backEnd.currentEntity;
  const float *position = ent && ent != &tr.worldEntity ? ent->e.origin : backEnd.viewParms.orientation.origin;
  GL_SelectTexture(UNIT_COLOR);
  GL_BindNearestCubeMap(position);
  // a map without probes binds nothing there: reflect white, not whatever
  // the unit held
  GL_Bind(tr.autoCubeImage ? tr.autoCubeImage : tr.whiteCubeImage);

  if (normalMapping) {
    RB_BindUnit(UNIT_NORMAL, pStage->bundle[TB_NORMALMAP].image[0]);
    program->SetUniform_NormalTextureMatrix(tess.svars.texMatrices[TB_NORMALMAP]);
  }

  RB_DrawStage(program);
}

// ---- heat haze stages

// Copies the scene's depth into the mask's frame buffer, binding the read
// and draw frame buffers directly (the mirror is restored by the caller).
static void RB_CopySceneDepthForMask(void) {
  const FBO_t *target = tr.occlusionRenderFBO;
  if (RB_DeferredShading() && tr.geometricRenderFBO) {
    // the G-buffer and the lit picture share one size
    const FBO_t *source = tr.geometricRenderFBO;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, source->frameBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->frameBuffer);
    glBlitFramebuffer(0, 0, source->width, source->height, 0, 0, target->width, target->height,
                      GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  } else if (RB_HDRRendering() && tr.deferredRenderFBO) {
    GL_CheckErrors();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, tr.deferredRenderFBO->frameBuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->frameBuffer);
    glBlitFramebuffer(0, 0, glConfig.vidWidth, glConfig.vidHeight, 0, 0, glConfig.vidWidth, glConfig.vidHeight,
                      GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    GL_CheckErrors();
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, target->frameBuffer);
    glBlitFramebuffer(0, 0, glConfig.vidWidth, glConfig.vidHeight, 0, 0, glConfig.vidWidth, glConfig.vidHeight,
                      GL_DEPTH_BUFFER_BIT, GL_NEAREST);
  }
}

// Paints the haze surfaces' visible pixels red into the mask image, so
// the distortion samples only the scene behind a haze surface.
static void RB_HeatHazeMask(shaderStage_t *pStage) {
  GLimp_LogComment("--- HEATHAZE FIX BEGIN ---\n");
  FBO_t *previous = glState.currentFBO;

  RB_CopySceneDepthForMask();
  // the direct binds above left the mirror behind: forget it so the bind
  // below reaches GL
  glState.currentFBO = nullptr;
  R_BindFBO(tr.occlusionRenderFBO);
  R_AttachFBOTexture2D(GL_TEXTURE_2D, (int)tr.occlusionRenderFBOImage->texnum, 0);
  glClear(GL_COLOR_BUFFER_BIT);

  GL_State(pStage->stateBits & ~RB_HAZEMASK_CLEARED_BITS);

  GLShader_generic *program = gl_genericShader;
  RB_SetStageMacros(program, pStage);
  program->DisableAlphaTesting();
  program->DisableTCGenEnvironment();
  // a lightmap-coordinate stage drawn before must not steer the mask
  program->DisableTCGenLightmap();
  program->BindProgram();

  program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
  program->SetUniform_Color(colorRed);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_COLOR, tr.whiteImage);
  RB_DrawStage(program);

  R_BindFBO(previous);
  GL_CheckErrors();
  GLimp_LogComment("--- HEATHAZE FIX END ---\n");
}

// Unit 1: the picture of the scene behind the surface. The forward path
// without HDR draws into the window, so the picture is copied from the
// read buffer before every haze draw.
static void RB_BindScenePicture(void) {
  if (RB_DeferredShading() || RB_HDRRendering()) {
    RB_BindUnit(UNIT_SCENE, tr.deferredRenderFBOImage);
    return;
  }
  image_t *picture = tr.currentRenderImage;
  RB_BindUnit(UNIT_SCENE, picture);
  if (picture)
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, picture->uploadWidth, picture->uploadHeight);
}

void Render_heatHaze(int stage) {
  GLimp_LogComment("--- Render_heatHaze ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  const bool masked = RB_HeatHazeMaskPass();
  if (masked) RB_HeatHazeMask(pStage);

  GL_State(pStage->stateBits & ~RB_HAZE_CLEARED_BITS);

  GLShader_heatHaze *program = gl_heatHazeShader;
  RB_SetStageMacros(program, pStage);
  program->BindProgram();

  program->SetUniform_DeformMagnitude(RB_EvalExpression(&pStage->deformMagnitudeExp, 1.0f));
  program->SetUniform_ModelViewMatrixTranspose(glState.modelViewMatrix[glState.stackIndex]);
  program->SetUniform_ProjectionMatrixTranspose(glState.projectionMatrix[glState.stackIndex]);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_COLOR, pStage->bundle[TB_COLORMAP].image[0]);
  program->SetUniform_NormalTextureMatrix(tess.svars.texMatrices[TB_COLORMAP]);
  RB_BindScenePicture();
  if (masked) RB_BindUnit(UNIT_HAZEMASK, tr.occlusionRenderFBOImage);

  RB_DrawStage(program);
}

// ---- the fog pass

// The fog volume of the batch, or null when the batch names none the
// world holds.
static const fog_t *RB_BatchFog(void) {
  const world_t *w = tr.world;
  if (!w || !w->fogs || tess.fogNum < 0 || tess.fogNum >= w->numFogs) return nullptr;
  return &w->fogs[tess.fogNum];
}

void Render_fog(void) {
  const shader_t *material = tess.surfaceShader;
  if (tr.refdef.rdflags & RB_FOG_SKIP_RDFLAG) return;
  if (!material || material->noFog) return;
  if (!r_grellFog->integer) return;
  if (backEnd.refdef.rdflags & RDF_NOWORLDMODEL) return;

  const fog_t *fog = RB_BatchFog();
  if (!fog) return;
  // a fog volume without a brush of its own only fogs what is drawn over
  // the opaque world
  if (fog->originalBrushNumber < 0 && material->sort <= SS_OPAQUE) return;

  if (r_logFile->integer)
    GLimp_LogComment(va("--- Render_fog( fogNum = %i, originalBrushNumber = %i ) ---\n", tess.fogNum,
                        fog->originalBrushNumber));

  const float *mv = backEnd.orientation.modelViewMatrix;
  const float scale = fog->tcScale;
  vec3_t local;
  VectorSubtract(backEnd.orientation.origin, backEnd.viewParms.orientation.origin, local);
  const vec4_t distance = {-mv[2] * scale, -mv[6] * scale, -mv[10] * scale,
                           scale * DotProduct(local, backEnd.viewParms.orientation.axis[0]) + RB_FOG_DISTANCE_BIAS};

  vec4_t depth = {0, 0, 0, 1};
  float eyeT = 1;
  if (fog->hasSurface) {
    const float *plane = fog->surface;
    const vec3_t(&axis)[3] = backEnd.orientation.axis;
    depth[0] = DotProduct(plane, axis[0]);
    depth[1] = DotProduct(plane, axis[1]);
    depth[2] = DotProduct(plane, axis[2]);
    depth[3] = DotProduct(plane, backEnd.orientation.origin) - plane[3];
    eyeT = DotProduct(depth, backEnd.orientation.viewOrigin) + depth[3];
  }

  uint32_t stateBits = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  if (material->fogPass == FP_EQUAL) stateBits |= GLS_DEPTHFUNC_EQUAL;
  GL_State(stateBits);

  GLShader_fogBrenth3 *program = gl_fogBrenth3Shader;
  RB_SetStageMacros(program, nullptr);
  program->SetMacro_EYE_OUTSIDE(eyeT < 0);
  program->BindProgram();

  program->SetUniform_FogDistanceVector(distance);
  program->SetUniform_FogDepthVector(depth);
  program->SetUniform_FogEyeT(eyeT);
  program->SetUniform_Color(fog->color);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_COLOR, tr.fogImage);

  RB_DrawStage(program);
}

// ---- screen and portal stages

// Only positions come from the arrays; the colour is the stage's, held in
// the constant colour attribute.
static void RB_PositionsWithStageColor(void) {
  GL_VertexAttribsState(ATTR_POSITION);
  const float *c = tess.svars.color;
  glVertexAttrib4f(ATTR_INDEX_COLOR, c[0], c[1], c[2], c[3]);
}

void Render_screen(int stage) {
  GLimp_LogComment("--- Render_screen ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);

  GLShader_screen *program = gl_screenShader;
  program->BindProgram();
  RB_PositionsWithStageColor();
  RB_SetModelViewProjection(program);

  GL_SelectTexture(UNIT_COLOR);
  BindAnimatedImage(&pStage->bundle[TB_COLORMAP]);

  Tess_DrawElements();
  GL_CheckErrors();
}

void Render_portal(int stage) {
  GLimp_LogComment("--- Render_portal ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);

  GLShader_portal *program = gl_portalShader;
  program->BindProgram();
  RB_PositionsWithStageColor();
  program->SetUniform_PortalRange(tess.surfaceShader ? tess.surfaceShader->portalRange : 0);
  program->SetUniform_ModelViewMatrix(glState.modelViewMatrix[glState.stackIndex]);
  RB_SetModelViewProjection(program);

  GL_SelectTexture(UNIT_COLOR);
  BindAnimatedImage(&pStage->bundle[TB_COLORMAP]);

  Tess_DrawElements();
  GL_CheckErrors();
}
