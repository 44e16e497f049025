// tr_deferred.cpp: the deferred path's G-buffer fill stage renderer and its
// light passes. The fill writes a batch's diffuse colour, normal and
// specular colour into the G-buffer; the light passes then draw every light
// of the view once per attenuation-XY stage, as a volume in the world (box,
// pyramid or truncated frustum) or, for a light that cuts the near plane,
// as a viewport quad clipped by the light's planes in the program, adding
// it into the G-buffer's lit image. The shadow-mapped pass first renders
// each light's shadow maps from its casters through the set-ups the
// forward walk shares.
// Owns no state between calls: each walk keeps its counters on the stack,
// and what it leaves behind is in the light records, the programs and the
// GL mirror. Main thread only. Never uses the interactions' scissor
// rectangles, depth bounds or the stencil buffer; never binds a shadow
// target that this renderer start did not make.
#include "tr_shade_render.h"

// ---- constants

#define DEFERRED_SHADOW_MAPS_FROM 2  // r_shadows from here on renders shadow maps
#define DEFERRED_ORTHO_DEPTH 99999.0f
#define DEFERRED_LAST_CUBE_SIDE 5
#define DEFERRED_SPLIT_DISTANCES 4  // split boundaries the sun's program reads
// entity render flags that keep an entity from casting into shadow maps
#define DEFERRED_NO_CASTER_FX (RF_DEPTHHACK | RF_NOSHADOW)

// the texture units of the deferred lighting programs
enum {
  UNIT_GBUFFER_DIFFUSE = 0,
  UNIT_GBUFFER_NORMAL = 1,
  UNIT_GBUFFER_SPECULAR = 2,
  UNIT_GBUFFER_DEPTH = 3,
  UNIT_ATTENUATION_XY = 4,
  UNIT_ATTENUATION_Z = 5,
  UNIT_SHADOW_FIRST = 6  // the cube or projected map, or the sun's first of five
};

// the G-buffer fill's units
enum { UNIT_FILL_DIFFUSE = 0, UNIT_FILL_NORMAL = 1, UNIT_FILL_SPECULAR = 2 };

// how a caster batch's material deforms (a batch holds one kind)
enum { CASTER_DEFORM_NONE, CASTER_DEFORM_CPU, CASTER_DEFORM_GPU };

static const GLenum deferredLitImage[1] = {GL_COLOR_ATTACHMENT0};

// clip space to texture space
static const matrix_t deferredBias = {0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0.5f, 0.5f, 0.5f, 1};

// What the light's program knows of its shadow.
typedef struct {
  bool compare;     // USE_SHADOWING with the maps bound
  float texelSize;  // 1 / the map's size, 1 without maps
} deferredShadow_t;

// ---- small helpers


static void RB_ViewportAndScissor(void) {
  const viewParms_t *vp = &backEnd.viewParms;
  GL_Viewport(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
}

static void RB_ViewScissor(void) {
  const viewParms_t *vp = &backEnd.viewParms;
  GL_Scissor(vp->viewportX, vp->viewportY, vp->viewportWidth, vp->viewportHeight);
}

static void RB_DeferredOrtho(matrix_t ortho) {
  const viewParms_t *vp = &backEnd.viewParms;
  MatrixOrthogonalProjection(ortho, (float)vp->viewportX, (float)(vp->viewportX + vp->viewportWidth),
                             (float)vp->viewportY, (float)(vp->viewportY + vp->viewportHeight),
                             -DEFERRED_ORTHO_DEPTH, DEFERRED_ORTHO_DEPTH);
}

static void RB_EmptyBatch(void) {
  tess.multiDrawPrimitives = 0;
  tess.numIndexes = 0;
  tess.numVertexes = 0;
}

static void RB_LitImageTarget(void) {
  R_BindFBO(tr.geometricRenderFBO);
  glDrawBuffers(1, deferredLitImage);
}

// Lights found hidden are passed over only when the queries can be
// trusted; without usable queries every light is drawn, as in the forward
// passes.
static bool RB_LightOccluded(const interaction_t *ia) {
  return glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA &&
         r_dynamicLightOcclusionCulling->integer && !ia->occlusionQuerySamples;
}

static bool RB_LightHasShadowMaps(const trRefLight_t *light) {
  return !light->l.noShadows && light->shadowLOD >= 0 && light->shadowLOD < MAX_SHADOWMAPS;
}

// the projected light's falloff along its axis, at most the whole length
static float RB_Falloff(const trRefLight_t *light) {
  return light->falloffLength < 1.0f ? light->falloffLength : 1.0f;
}

// ---- the G-buffer fill

void Render_geometricFill(int stage, bool cmap2black) {
  GLimp_LogComment("--- Render_geometricFill ---\n");
  shaderStage_t *pStage = tess.surfaceStages[stage];

  // the fill never blends: every other state bit stays as the stage asks
  GL_State(pStage->stateBits & ~(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS));

  const bool normalMapping = r_normalMapping->integer && pStage->bundle[TB_NORMALMAP].image[0];
  const bool parallax = r_parallaxMapping->integer && tess.surfaceShader->parallax;

  GLShader_geometricFill *program = gl_geometricFillShader;
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->SetParallaxMapping(normalMapping && parallax);
  program->SetReflectiveSpecular(false);
  program->BindProgram();

  program->SetUniform_AlphaTest(pStage->stateBits);
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  if (parallax) program->SetUniform_DepthScale(RB_StageDepthScale(pStage));
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_FILL_DIFFUSE, cmap2black ? tr.blackImage : pStage->bundle[TB_DIFFUSEMAP].image[0]);
  program->SetUniform_DiffuseTextureMatrix(tess.svars.texMatrices[TB_DIFFUSEMAP]);

  if (normalMapping) {
    image_t *normalMap = pStage->bundle[TB_NORMALMAP].image[0];
    RB_BindUnit(UNIT_FILL_NORMAL, normalMap ? normalMap : tr.flatImage);
    program->SetUniform_NormalTextureMatrix(tess.svars.texMatrices[TB_NORMALMAP]);
    if (r_deferredShading->integer == 1) {
      image_t *specular = pStage->bundle[TB_SPECULARMAP].image[0];
      if (r_forceSpecular->integer) specular = pStage->bundle[TB_DIFFUSEMAP].image[0];
      RB_BindUnit(UNIT_FILL_SPECULAR, specular ? specular : tr.blackImage);
      program->SetUniform_SpecularTextureMatrix(tess.svars.texMatrices[TB_SPECULARMAP]);
    }
  }

  RB_DrawStage(program);
}

// ---- light matrices

// The attenuation matrix of the pass without shadows. The projected
// light's falloff shrinks its z; the shadowed pass stretches it instead
// (see RB_ShadowedLightMatrices): both are kept as they were set.
static void RB_PlainLightMatrices(trRefLight_t *light) {
  matrix_t *m = &light->attenuationMatrix;
  if (light->l.rlType == RL_PROJ) {
    MatrixSetupTranslation(*m, 0.5f, 0.5f, 0.0f);
    MatrixMultiplyScale(*m, 0.5f, 0.5f, RB_Falloff(light));
  } else {
    MatrixSetupTranslation(*m, 0.5f, 0.5f, 0.5f);
    MatrixMultiplyScale(*m, 0.5f, 0.5f, 0.5f);
  }
  MatrixMultiply2(*m, light->projectionMatrix);
  MatrixMultiply2(*m, light->viewMatrix);
}

static void RB_ShadowedLightMatrices(trRefLight_t *light) {
  matrix_t *m = &light->attenuationMatrix;
  switch (light->l.rlType) {
    case RL_PROJ:
      MatrixSetupTranslation(*m, 0.5f, 0.5f, 0.0f);
      MatrixMultiplyScale(*m, 0.5f, 0.5f, 1.0f / RB_Falloff(light));
      MatrixMultiply2(*m, light->projectionMatrix);
      MatrixMultiply2(*m, light->viewMatrix);
      MatrixCopy(*m, light->shadowMatrices[0]);
      break;
    case RL_DIRECTIONAL: {
      // the view and projection keep the last split's
      matrix_t inverse;
      MatrixCopy(deferredBias, *m);
      MatrixMultiplyScale(*m, 1.0f / light->l.radius[0], 1.0f / light->l.radius[1], 1.0f / light->l.radius[2]);
      MatrixAffineInverse(light->transformMatrix, inverse);
      MatrixMultiply2(*m, inverse);
      break;
    }
    default:
      // the cube faces left their own view and projection behind
      MatrixAffineInverse(light->transformMatrix, light->viewMatrix);
      MatrixSetupScale(light->projectionMatrix, 1.0f / light->l.radius[0], 1.0f / light->l.radius[1],
                       1.0f / light->l.radius[2]);
      MatrixSetupTranslation(*m, 0.5f, 0.5f, 0.5f);
      MatrixMultiplyScale(*m, 0.5f, 0.5f, 0.5f);
      MatrixMultiply2(*m, light->projectionMatrix);
      MatrixMultiply2(*m, light->viewMatrix);
      break;
  }
}

// ---- light volumes

static void RB_FrustumCorner(const trRefLight_t *light, int a, int b, int c, vec3_t out) {
  PlanesGetIntersectionPoint(light->localFrustum[a], light->localFrustum[b], light->localFrustum[c], out);
}

static void RB_SetQuad(vec4_t quad[4], const vec3_t a, const vec3_t b, const vec3_t c, const vec3_t d) {
  const float *corners[4] = {a, b, c, d};
  for (int i = 0; i < 4; i++) {
    VectorCopy(corners[i], quad[i]);
    quad[i][3] = 1.0f;
  }
}

// A pyramid from the light's origin: four sides as plain triangles, the
// far cap as a quad.
static void RB_AddPyramid(const trRefLight_t *light, vec3_t far[4]) {
  vec3_t apex;
  RB_FrustumCorner(light, FRUSTUM_LEFT, FRUSTUM_RIGHT, FRUSTUM_TOP, apex);
  const int sides[4][2] = {{1, 0}, {2, 1}, {3, 2}, {0, 3}};
  Tess_CheckOverflow(12, 12);
  for (const auto &side : sides) {
    const float *corners[3] = {apex, far[side[0]], far[side[1]]};
    for (const float *corner : corners) {
      const uint32_t v = tess.numVertexes;
      VectorCopy(corner, tess.xyz[v]);
      tess.xyz[v][3] = 1.0f;
      Vector4Copy(colorCyan, tess.colors[v]);
      tess.indexes[tess.numIndexes++] = v;
      tess.numVertexes++;
    }
  }
  vec4_t quad[4];
  RB_SetQuad(quad, far[0], far[1], far[2], far[3]);
  Tess_AddQuadStamp2(quad, colorRed);
}

static void RB_AddTruncatedFrustum(const trRefLight_t *light, vec3_t far[4]) {
  vec3_t nearCorners[4];
  RB_FrustumCorner(light, FRUSTUM_LEFT, FRUSTUM_TOP, FRUSTUM_NEAR, nearCorners[0]);
  RB_FrustumCorner(light, FRUSTUM_RIGHT, FRUSTUM_TOP, FRUSTUM_NEAR, nearCorners[1]);
  RB_FrustumCorner(light, FRUSTUM_RIGHT, FRUSTUM_BOTTOM, FRUSTUM_NEAR, nearCorners[2]);
  RB_FrustumCorner(light, FRUSTUM_LEFT, FRUSTUM_BOTTOM, FRUSTUM_NEAR, nearCorners[3]);
  // wound as the pyramid and the box are: the front-face culling of the
  // light pass keeps the faces turned away from the eye, which lie behind
  // the lit surfaces (the face orders as first written kept the near ones)
  vec4_t quad[4];
  for (int i = 0; i < 4; i++) {
    const int j = (i + 1) % 4;
    RB_SetQuad(quad, nearCorners[j], far[j], far[i], nearCorners[i]);
    Tess_AddQuadStamp2(quad, colorCyan);
  }
  RB_SetQuad(quad, far[0], far[1], far[2], far[3]);
  Tess_AddQuadStamp2(quad, colorRed);
  RB_SetQuad(quad, nearCorners[3], nearCorners[2], nearCorners[1], nearCorners[0]);
  Tess_AddQuadStamp2(quad, colorGreen);
}

// The light's volume in the emptied batch, in light space with the light's
// orientation loaded.
static void RB_BuildLightVolume(trRefLight_t *light) {
  R_RotateLightForViewParms(light, &backEnd.viewParms, &backEnd.orientation);
  GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);

  if (light->l.rlType != RL_PROJ) {
    Tess_AddCube(vec3_origin, light->localBounds[0], light->localBounds[1], colorWhite);
  } else {
    vec3_t far[4];
    RB_FrustumCorner(light, FRUSTUM_LEFT, FRUSTUM_TOP, FRUSTUM_FAR, far[0]);
    RB_FrustumCorner(light, FRUSTUM_RIGHT, FRUSTUM_TOP, FRUSTUM_FAR, far[1]);
    RB_FrustumCorner(light, FRUSTUM_RIGHT, FRUSTUM_BOTTOM, FRUSTUM_FAR, far[2]);
    RB_FrustumCorner(light, FRUSTUM_LEFT, FRUSTUM_BOTTOM, FRUSTUM_FAR, far[3]);
    if (VectorCompare(light->l.projStart, vec3_origin))
      RB_AddPyramid(light, far);
    else
      RB_AddTruncatedFrustum(light, far);
  }
  Tess_UpdateVBOs(ATTR_POSITION | ATTR_COLOR);
}

// The geometry of one light: its volume, or for a light that cuts the
// near plane the viewport quad in window space with the light's planes for
// the program (the matrices pushed; the caller pops them).
static void RB_SetupLightGeometry(trRefLight_t *light, const matrix_t ortho,
                                  vec4_t lightFrustum[GLSL_LIGHT_FRUSTUM_PLANES]) {
  // Every view of the frame shares the scene's lights, and a portal or
  // mirror view is set up inside its outer view's set-up: the flag the
  // light holds now is the last view's. Taken again for the view drawn, an
  // eye inside the light's volume in the outer view still gets the quad.
  light->clipsNearPlane = R_LightClipsNearPlane(light, &backEnd.viewParms);
  if (light->clipsNearPlane) {
    GL_PushMatrix();
    GL_LoadProjectionMatrix(ortho);
    GL_LoadModelViewMatrix(matrixIdentity);
    for (int i = 0; i < GLSL_LIGHT_FRUSTUM_PLANES; i++) {
      VectorCopy(light->frustum[i].normal, lightFrustum[i]);
      lightFrustum[i][3] = light->frustum[i].dist;
    }
  } else {
    RB_BuildLightVolume(light);
  }
}

// ---- drawing one light

// One attenuation-XY stage of a light with the light's program; the
// geometry is set up and the stage's colour and final attenuation computed.
template <class P>
static void RB_DrawLightStage(P *program, trRefLight_t *light, shaderStage_t *xyStage, shaderStage_t *zStage,
                              const vec4_t lightFrustum[GLSL_LIGHT_FRUSTUM_PLANES], const deferredShadow_t &shadow) {
  const int type = light->l.rlType;
  const bool sun = type == RL_DIRECTIONAL;

  program->SetPortalClipping(backEnd.viewParms.isPortal);
  program->SetNormalMapping(r_normalMapping->integer != 0);
  program->SetShadowing(shadow.compare);
  program->SetFrustumClipping(light->clipsNearPlane);
  program->BindProgram();

  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  if constexpr (std::is_base_of_v<u_LightDir, P>)
    program->SetUniform_LightDir(tr.sunDirection);
  else
    program->SetUniform_LightOrigin(light->origin);
  program->SetUniform_LightColor(tess.svars.color);
  program->SetUniform_LightRadius(light->sphereRadius);
  program->SetUniform_LightScale(light->l.scale);
  program->SetUniform_LightAttenuationMatrix(light->attenuationMatrix2);
  program->SetUniform_LightFrustum(lightFrustum);
  if (type == RL_PROJ && shadow.compare) {
    if constexpr (std::is_base_of_v<u_ShadowMatrix, P>) {
      program->SetUniform_ShadowTexelSize(shadow.texelSize);
      program->SetUniform_ShadowBlur(r_shadowBlur->value);
      program->SetUniform_ShadowMatrix(light->shadowMatrices);
    }
  }
  RB_SetModelViewProjection(program);
  program->SetUniform_UnprojectMatrix(backEnd.viewParms.unprojectionMatrix);
  if constexpr (std::is_base_of_v<u_ViewMatrix, P>) {
    program->SetUniform_ViewMatrix(backEnd.viewParms.world.viewMatrix);
    if (shadow.compare) {
      program->SetUniform_ShadowMatrix(light->shadowMatricesBiased);
      vec4_t splits;
      for (int i = 0; i < DEFERRED_SPLIT_DISTANCES; i++) splits[i] = backEnd.viewParms.parallelSplitDistances[i];
      program->SetUniform_ShadowParallelSplitDistances(splits);
      program->SetUniform_ShadowTexelSize(shadow.texelSize);
      program->SetUniform_ShadowBlur(r_shadowBlur->value);
    }
  }
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_GBUFFER_DIFFUSE, tr.deferredDiffuseFBOImage);
  RB_BindUnit(UNIT_GBUFFER_NORMAL, tr.deferredNormalFBOImage);
  if (r_normalMapping->integer) RB_BindUnit(UNIT_GBUFFER_SPECULAR, tr.deferredSpecularFBOImage);
  RB_BindUnit(UNIT_GBUFFER_DEPTH, tr.depthRenderImage);
  if (!sun) {
    GL_SelectTexture(UNIT_ATTENUATION_XY);
    BindAnimatedImage(&xyStage->bundle[TB_COLORMAP]);
    GL_SelectTexture(UNIT_ATTENUATION_Z);
    BindAnimatedImage(&zStage->bundle[TB_COLORMAP]);
  }
  if (shadow.compare) {
    const int lod = light->shadowLOD;
    if (type == RL_OMNI) {
      RB_BindUnit(UNIT_SHADOW_FIRST, tr.shadowCubeFBOImage[lod]);
    } else if (type == RL_PROJ) {
      RB_BindUnit(UNIT_SHADOW_FIRST, tr.shadowMapFBOImage[lod]);
    } else {
      const int splits = r_parallelShadowSplits->integer;
      for (int i = 0; i < MAX_SHADOWMAPS && i <= splits; i++)
        RB_BindUnit(UNIT_SHADOW_FIRST + i, tr.sunShadowMapFBOImage[i]);
    }
  }

  // the quad uploads and enables its own arrays; the volume is uploaded
  if (light->clipsNearPlane) {
    Tess_InstantQuad(backEnd.viewParms.viewportVerts);
  } else {
    program->SetRequiredVertexPointers();
    Tess_DrawElements();
  }
  GL_CheckErrors();
}

// Draws the light once per attenuation-XY stage of its material (slots 1
// on, up to the first empty one); its attenuation matrix is set.
static void RB_DrawDeferredLight(trRefLight_t *light, const matrix_t ortho, const deferredShadow_t &shadow) {
  vec4_t lightFrustum[GLSL_LIGHT_FRUSTUM_PLANES] = {};
  RB_SetupLightGeometry(light, ortho, lightFrustum);

  shader_t *lightShader = light->shader;
  shaderStage_t *zStage = lightShader ? lightShader->stages[0] : nullptr;
  for (int j = 1; lightShader && j < MAX_SHADER_STAGES; j++) {
    shaderStage_t *xyStage = lightShader->stages[j];
    if (!xyStage) break;
    if (xyStage->type != ST_ATTENUATIONMAP_XY) continue;
    if (RB_EvalExpression(&xyStage->ifExp, 1.0f) == 0.0f) continue;

    Tess_ComputeColor(xyStage);
    R_ComputeFinalAttenuation(xyStage, light);
    GL_State(GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE);
    GL_Cull(light->clipsNearPlane ? CT_TWO_SIDED : CT_FRONT_SIDED);

    switch (light->l.rlType) {
      case RL_OMNI:
        RB_DrawLightStage(gl_deferredLightingShader_omniXYZ, light, xyStage, zStage, lightFrustum, shadow);
        break;
      case RL_PROJ:
        RB_DrawLightStage(gl_deferredLightingShader_projXYZ, light, xyStage, zStage, lightFrustum, shadow);
        break;
      default:
        RB_DrawLightStage(gl_deferredLightingShader_directionalSun, light, xyStage, zStage, lightFrustum, shadow);
        break;
    }
  }

  if (light->clipsNearPlane) GL_PopMatrix();
}

// ---- the light pass without shadows

void RB_RenderInteractionsDeferred(void) {
  GLimp_LogComment("--- RB_RenderInteractionsDeferred ---\n");
  // the lit image keeps what the fill wrote; not even the viewport changes
  if (r_skipLightBuffer->integer) return;
  const int startTime = RB_TimerStart();

  GL_State(GLS_DEPTHMASK_TRUE);
  RB_ViewportAndScissor();
  RB_EmptyBatch();
  R_BindNullVBO();
  R_BindNullIBO();
  RB_LitImageTarget();
  matrix_t ortho;
  RB_DeferredOrtho(ortho);

  viewParms_t *vp = &backEnd.viewParms;
  const deferredShadow_t noShadow = {false, 1.0f};
  for (int iaCount = 0; iaCount < vp->numInteractions;) {
    interaction_t *ia = &vp->interactions[iaCount];
    // a light's interactions are contiguous: its last one (next null)
    // decides whether it is drawn
    while (true) {
      backEnd.currentLight = ia->light;
      if (!ia->next || iaCount + 1 >= vp->numInteractions) break;
      ia = ia->next;
      iaCount++;
    }
    trRefLight_t *light = ia->light;
    iaCount++;
    if (RB_LightOccluded(ia)) continue;

    GL_CheckErrors();
    GLimp_LogComment("--- Rendering lighting ---\n");
    RB_PlainLightMatrices(light);
    RB_EmptyBatch();
    RB_DrawDeferredLight(light, ortho, noShadow);
  }

  RB_EmptyBatch();
  R_BindNullVBO();
  R_BindNullIBO();
  backEnd.orientation = vp->world;
  GL_LoadProjectionMatrix(vp->projectionMatrix);
  GL_LoadModelViewMatrix(vp->world.modelViewMatrix);
  RB_ViewScissor();
  GL_CheckErrors();
  RB_TimerStop(startTime, &backEnd.pc.c_deferredLightingTime);
}

// ---- the light pass with shadow maps

static void RB_LogIndex(const char *format, int index) {
  if (r_logFile->integer) GLimp_LogComment(va(format, index));
}

static int RB_CasterDeformType(const shader_t *shader) {
  if (!shader->numDeforms) return CASTER_DEFORM_NONE;
  return ShaderRequiresCPUDeforms(shader) ? CASTER_DEFORM_CPU : CASTER_DEFORM_GPU;
}

// Whether the interaction casts into the current pass. Of a light with
// inverse shadows only the world is kept out of the maps.
static bool RB_CastsShadow(const interaction_t *ia, int cubeSide) {
  const trRefLight_t *light = ia->light;
  const shader_t *shader = ia->surfaceShader;
  if (ia->entity->e.renderfx & DEFERRED_NO_CASTER_FX) return false;
  if (shader->isSky || shader->sort > (float)SS_OPAQUE || shader->noShadows) return false;
  if (!RB_LightHasShadowMaps(light)) return false;
  if (light->l.inverseShadows && ia->entity == &tr.worldEntity) return false;
  if (ia->type == IA_LIGHTONLY) return false;
  if (light->l.rlType == RL_OMNI && !(ia->cubeSideBits & (1 << cubeSide))) return false;
  return true;
}

// The caster's orientation seen from the light, loaded as model-view.
static void RB_OrientCasterForLight(const trRefEntity_t *entity, const trRefLight_t *light) {
  orientationr_t *o = &backEnd.orientation;
  if (entity == &tr.worldEntity) {
    memset(o, 0, sizeof(*o));
    AxisClear(o->axis);
    VectorCopy(light->l.origin, o->viewOrigin);
    MatrixIdentity(o->transformMatrix);
    MatrixMultiply(light->viewMatrix, o->transformMatrix, o->viewMatrix);
    MatrixCopy(o->viewMatrix, o->modelViewMatrix);
  } else {
    R_RotateEntityForLight(entity, light, o);
  }
  GL_LoadModelViewMatrix(o->modelViewMatrix);
}

static deferredShadow_t RB_LightShadow(const trRefLight_t *light) {
  deferredShadow_t shadow = {false, 1.0f};
  // the sun keeps the level test too: without a level its maps were not drawn
  if (r_shadows->integer >= DEFERRED_SHADOW_MAPS_FROM && RB_LightHasShadowMaps(light)) {
    shadow.compare = true;
    shadow.texelSize = 1.0f / (float)shadowMapResolutions[light->shadowLOD];
  }
  return shadow;
}

static void RB_DrawShadowedLight(trRefLight_t *light, int iaCount, const matrix_t ortho) {
  GLimp_LogComment("--- Rendering lighting ---\n");
  RB_LogIndex("----- First Light Interaction: %i -----\n", iaCount);
  RB_LitImageTarget();
  GL_LoadProjectionMatrix(backEnd.viewParms.projectionMatrix);
  GL_LoadModelViewMatrix(backEnd.orientation.modelViewMatrix);
  RB_ViewportAndScissor();
  GL_CheckErrors();
  GLimp_LogComment("--- Rendering lighting ---\n");

  RB_ShadowedLightMatrices(light);
  RB_EmptyBatch();
  RB_DrawDeferredLight(light, ortho, RB_LightShadow(light));
  RB_EmptyBatch();

  if (r_showShadowMaps->integer && light->l.rlType == RL_DIRECTIONAL) RB_ShowSunShadowMaps(light);
}

void RB_RenderInteractionsDeferredShadowMapped(void) {
  GLimp_LogComment("--- RB_RenderInteractionsDeferredShadowMapped ---\n");
  // a start without shadow targets (shadows raised since) draws the plain lights
  if (!R_ShadowTargetsMade()) {
    RB_RenderInteractionsDeferred();
    return;
  }
  if (r_skipLightBuffer->integer) return;
  const int startTime = RB_TimerStart();

  GL_State(GLS_DEPTHMASK_TRUE);
  RB_ViewportAndScissor();
  matrix_t ortho;
  RB_DeferredOrtho(ortho);
  GL_ClearColor(1, 1, 1, 1);  // what a cleared shadow map holds: nothing in front

  viewParms_t *vp = &backEnd.viewParms;
  interaction_t *ia = vp->interactions;
  int iaCount = 0, iaFirst = 0;
  bool drawShadows = true;
  bool passReady = false;  // the current shadow pass's target is bound
  int cubeSide = 0, splitFrustumIndex = 0;
  trRefLight_t *oldLight = nullptr;
  trRefEntity_t *oldEntity = nullptr;
  shader_t *oldShader = nullptr;
  bool oldAlphaTest = false;
  int oldDeformType = CASTER_DEFORM_NONE;

  while (iaCount < vp->numInteractions) {
    trRefLight_t *light = backEnd.currentLight = ia->light;
    trRefEntity_t *entity = backEnd.currentEntity = ia->entity;
    shader_t *shader = ia->surfaceShader;

    if (!RB_LightOccluded(ia)) {
      bool caster = drawShadows && iaCount != iaFirst && passReady;
      if (iaCount == iaFirst) {
        if (drawShadows) {
          passReady = caster =
              RB_SetupShadowPass(light, &vp->interactions[iaFirst], iaFirst, cubeSide, splitFrustumIndex);
        } else {
          RB_DrawShadowedLight(light, iaCount, ortho);
        }
      }

      if (caster && RB_CastsShadow(ia, cubeSide)) {
        const bool alphaTest = shader->alphaTest != 0;
        const int deformType = RB_CasterDeformType(shader);
        const bool joins = iaCount != iaFirst && light == oldLight && entity == oldEntity &&
                           deformType == oldDeformType &&
                           (alphaTest ? shader == oldShader : !oldAlphaTest);
        if (joins) {
          RB_LogIndex("----- Batching Shadow Interaction: %i -----\n", iaCount);
        } else {
          Tess_End();
          RB_LogIndex("----- Beginning Shadow Interaction: %i -----\n", iaCount);
          Tess_Begin(Tess_StageIteratorShadowFill, nullptr, shader, light->shader, brtrue, brfalse, -1, 0);
        }
        if (entity != oldEntity) RB_OrientCasterForLight(entity, light);

        const int type = (int)*ia->surface;
        if (type >= 0 && type < SF_NUM_SURFACE_TYPES && rb_surfaceTable[type]) rb_surfaceTable[type](ia->surface);
        oldLight = light;
        oldEntity = entity;
        oldShader = shader;
        oldAlphaTest = alphaTest;
        oldDeformType = deformType;
      }
    }

    // advance
    if (ia->next && iaCount + 1 < vp->numInteractions) {
      ia = ia->next;
      iaCount++;
    } else {
      RB_LogIndex("----- Last Interaction: %i -----\n", iaCount);
      if (drawShadows) {
        Tess_End();
        passReady = false;
        switch (light->l.rlType) {
          case RL_PROJ:
            drawShadows = false;
            break;
          case RL_DIRECTIONAL:
            RB_StoreSunShadowMatrices(light, splitFrustumIndex);
            if (!r_parallelShadowSplits->integer || splitFrustumIndex >= r_parallelShadowSplits->integer) {
              splitFrustumIndex = 0;
              drawShadows = false;
            } else {
              splitFrustumIndex++;
            }
            break;
          default:
            if (cubeSide >= DEFERRED_LAST_CUBE_SIDE) {
              cubeSide = 0;
              drawShadows = false;
            } else {
              cubeSide++;
            }
            break;
        }
        ia = &vp->interactions[iaFirst];
        iaCount = iaFirst;
      } else if (iaCount < vp->numInteractions - 1) {
        iaCount++;
        ia = &vp->interactions[iaCount];
        iaFirst = iaCount;
        drawShadows = true;
      } else {
        iaCount++;
      }
      oldLight = nullptr;
      oldEntity = nullptr;
      oldShader = nullptr;
    }
  }

  GL_LoadModelViewMatrix(vp->world.modelViewMatrix);
  RB_ViewScissor();
  GL_ClearColor(0, 0, 0, 1);
  GL_CheckErrors();
  RB_TimerStop(startTime, &backEnd.pc.c_deferredLightingTime);
}
