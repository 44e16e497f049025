// tr_shade_lights.cpp: the stage renderers of the light passes: the shadow
// fill that draws a caster stage into the bound shadow map, and the three
// forward light renderers (omni, projected, the sun) that add one light to
// one lit surface stage, reading the light's shadow maps when it has them.
// Each draws the current batch once with one program permutation, in the
// house order: macros, BindProgram, uniforms, texture units, vertex
// arrays, draw.
// Owns no state. Runs only on the main thread, called by the stage
// iterators while a batch ends; never sets blending for a light stage
// (the lighting iterator did), never binds a shadow map this renderer
// start did not make, never indexes a shadow map outside its arrays.
#include "tr_shade_render.h"

// ---- limits and helpers of this file

// the texture units these programs read
enum {
  UNIT_DIFFUSE = 0,  // also the caster's alpha-test image
  UNIT_NORMAL = 1,
  UNIT_SPECULAR = 2,
  UNIT_ATTENUATION_XY = 3,
  UNIT_ATTENUATION_Z = 4,
  UNIT_SHADOWMAP = 5,  // the sun's split maps take this unit and the next four
  UNIT_RANDOM = 6
};

// r_debugShadowMaps gives each caster batch the next of this many colours
static const int RB_DEBUG_SHADOW_COLORS = 8;

// the splits beyond the first one that the sun may have
static const int RB_SUN_EXTRA_SPLITS = MAX_SHADOWMAPS - 1;

// Whether the light reads a shadow map: shadows asked for, the light casts
// them and got a level, and the targets exist (a start with shadows off
// never made them, even when cg_shadows rose since).
static bool RB_LightShadowCompare(const trRefLight_t *light) {
  if (r_shadows->integer <= 1 || light->l.noShadows) return false;
  if (light->shadowLOD < 0 || light->shadowLOD >= MAX_SHADOWMAPS) return false;
  return R_ShadowTargetsMade();
}

static bool RB_StageNormalMapping(const shaderStage_t *pStage) {
  return r_normalMapping->integer && pStage->bundle[TB_NORMALMAP].image[0];
}

static bool RB_MaterialParallax(void) {
  return r_parallaxMapping->integer && tess.surfaceShader && tess.surfaceShader->parallax;
}

static image_t *RB_StageImageOr(const shaderStage_t *pStage, int bundle, image_t *fallback) {
  image_t *image = pStage->bundle[bundle].image[0];
  return image ? image : fallback;
}

// The macros every light program shares: the common ones, the maps and the
// shadow compare.
template <class P> static void RB_SetLightMacros(P *program, const shaderStage_t *pStage, bool normalMapping,
                                                 bool shadowCompare) {
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->SetParallaxMapping(normalMapping && RB_MaterialParallax());
  program->SetShadowing(shadowCompare);
}

// The stage's colour generators, its colour and its parallax depth.
template <class P> static void RB_SetLightStageColor(P *program, const shaderStage_t *pStage) {
  RB_SetColorModulate(program, pStage);
  program->SetUniform_Color(tess.svars.color);
  if (r_parallaxMapping->integer) program->SetUniform_DepthScale(RB_StageDepthScale(pStage));
}

// The light's colour, reach and attenuation, after its position or direction.
template <class P> static void RB_SetLightTerms(P *program, const shaderStage_t *pStage, const trRefLight_t *light) {
  program->SetUniform_LightColor(tess.svars.color);
  program->SetUniform_LightRadius(light->sphereRadius);
  program->SetUniform_LightScale(light->l.scale);
  program->SetUniform_LightWrapAround(RB_EvalExpression(&pStage->wrapAroundLightingExp, 0));
  program->SetUniform_LightAttenuationMatrix(light->attenuationMatrix2);
}

// The transforms, the batch's animation and deforms, the portal plane and
// the alpha test: each uniform a common macro reads.
template <class P> static void RB_SetBatchUniforms(P *program, const shaderStage_t *pStage) {
  program->SetUniform_AlphaTest(pStage->stateBits);
  RB_SetModelMatrix(program);
  if constexpr (std::is_base_of_v<u_ViewMatrix, P>)
    program->SetUniform_ViewMatrix(backEnd.viewParms.world.viewMatrix);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);
}

// Units 0..2: the diffuse map, and with normal mapping the normal map (or
// the flat one) and the specular map (or black; the diffuse map itself
// under r_forceSpecular).
template <class P> static void RB_BindSurfaceMaps(P *program, shaderStage_t *pStage, bool normalMapping) {
  image_t *diffuse = pStage->bundle[TB_DIFFUSEMAP].image[0];
  RB_BindUnit(UNIT_DIFFUSE, diffuse);
  program->SetUniform_DiffuseTextureMatrix(tess.svars.texMatrices[TB_DIFFUSEMAP]);
  if (!normalMapping) return;
  RB_BindUnit(UNIT_NORMAL, RB_StageImageOr(pStage, TB_NORMALMAP, tr.flatImage));
  program->SetUniform_NormalTextureMatrix(tess.svars.texMatrices[TB_NORMALMAP]);
  image_t *specular = r_forceSpecular->integer ? diffuse : RB_StageImageOr(pStage, TB_SPECULARMAP, tr.blackImage);
  RB_BindUnit(UNIT_SPECULAR, specular);
  program->SetUniform_SpecularTextureMatrix(tess.svars.texMatrices[TB_SPECULARMAP]);
}

// ---- the shadow fill

void Render_shadowFill(int stage) {
  GLimp_LogComment("--- Render_shadowFill ---\n");
  shaderStage_t *pStage = tess.surfaceStages[stage];
  // a shadow map takes depth (or distance) only: blending would mix casters
  GL_State(pStage->stateBits & ~(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS));

  const trRefLight_t *light = backEnd.currentLight;
  const bool directional = light && light->l.rlType == RL_DIRECTIONAL;
  const bool alphaTested = RB_StageAlphaTested(pStage);

  GLShader_shadowFill *program = gl_shadowFillShader;
  RB_SetStageMacros(program, pStage);
  program->SetMacro_LIGHT_DIRECTIONAL(directional);
  program->BindProgram();

  if (r_debugShadowMaps->integer)
    program->SetUniform_Color(g_color_table[backEnd.pc.c_batches % RB_DEBUG_SHADOW_COLORS]);
  program->SetUniform_AlphaTest(pStage->stateBits);
  // the sun's maps are parallel projections: no origin, no distance
  if (light && !directional) {
    program->SetUniform_LightOrigin(light->origin);
    program->SetUniform_LightRadius(light->sphereRadius);
  }
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  // opaque casters share the white image, so that their batches can merge
  if (alphaTested) {
    RB_BindUnit(UNIT_DIFFUSE, pStage->bundle[TB_COLORMAP].image[0]);
    program->SetUniform_ColorTextureMatrix(tess.svars.texMatrices[TB_COLORMAP]);
  } else {
    RB_BindUnit(UNIT_DIFFUSE, tr.whiteImage);
  }

  RB_DrawStage(program);
}

// ---- omni and projected lights

// The body both point-like lights share; the projected one adds its
// shadow matrices and reads a 2D map where the omni light reads a cube.
template <class P>
static void RB_ForwardPointLight(P *program, shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                 shaderStage_t *attenuationZStage, trRefLight_t *light, bool projected) {
  const bool normalMapping = RB_StageNormalMapping(diffuseStage);
  const bool shadowCompare = RB_LightShadowCompare(light);

  RB_SetLightMacros(program, diffuseStage, normalMapping, shadowCompare);
  program->BindProgram();

  RB_SetLightStageColor(program, diffuseStage);
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  program->SetUniform_LightOrigin(light->origin);
  RB_SetLightTerms(program, diffuseStage, light);
  GL_CheckErrors();

  if (shadowCompare) {
    program->SetUniform_ShadowTexelSize(1.0f / shadowMapResolutions[light->shadowLOD]);
    program->SetUniform_ShadowBlur(r_shadowBlur->value);
    if constexpr (std::is_base_of_v<u_ShadowMatrix, P>) program->SetUniform_ShadowMatrix(light->shadowMatrices);
    GL_CheckErrors();
  }

  RB_SetBatchUniforms(program, diffuseStage);
  GL_CheckErrors();

  RB_BindSurfaceMaps(program, diffuseStage, normalMapping);
  GL_SelectTexture(UNIT_ATTENUATION_XY);
  BindAnimatedImage(&attenuationXYStage->bundle[TB_COLORMAP]);
  GL_SelectTexture(UNIT_ATTENUATION_Z);
  BindAnimatedImage(&attenuationZStage->bundle[TB_COLORMAP]);
  if (shadowCompare) {
    image_t *map = projected ? tr.shadowMapFBOImage[light->shadowLOD] : tr.shadowCubeFBOImage[light->shadowLOD];
    RB_BindUnit(UNIT_SHADOWMAP, map);
  }
  RB_BindUnit(UNIT_RANDOM, tr.randomNormalsImage);

  RB_DrawStage(program);
}

void Render_forwardLighting_DBS_omni(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                     shaderStage_t *attenuationZStage, trRefLight_t *light) {
  GLimp_LogComment("--- Render_forwardLighting_DBS_omni ---\n");
  RB_ForwardPointLight(gl_forwardLightingShader_omniXYZ, diffuseStage, attenuationXYStage, attenuationZStage, light,
                       false);
}

// The marker's spelling is the one GL log readers already search for.
void Render_forwardLighting_DBS_proj(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                     shaderStage_t *attenuationZStage, trRefLight_t *light) {
  GLimp_LogComment("--- Render_fowardLighting_DBS_proj ---\n");
  RB_ForwardPointLight(gl_forwardLightingShader_projXYZ, diffuseStage, attenuationXYStage, attenuationZStage, light,
                       true);
}

// ---- the sun

// The attenuation stages are not read: the sun lights everything from one
// direction, and its falloff is the split maps' business.
void Render_forwardLighting_DBS_directional(shaderStage_t *diffuseStage, shaderStage_t *attenuationXYStage,
                                            shaderStage_t *attenuationZStage, trRefLight_t *light) {
  GLimp_LogComment("--- Render_forwardLighting_DBS_directional ---\n");
  const bool normalMapping = RB_StageNormalMapping(diffuseStage);
  const bool shadowCompare = RB_LightShadowCompare(light);

  GLShader_forwardLighting_directionalSun *program = gl_forwardLightingShader_directionalSun;
  RB_SetLightMacros(program, diffuseStage, normalMapping, shadowCompare);
  program->BindProgram();

  RB_SetLightStageColor(program, diffuseStage);
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  program->SetUniform_LightDir(tr.sunDirection);
  RB_SetLightTerms(program, diffuseStage, light);
  GL_CheckErrors();

  if (shadowCompare) {
    program->SetUniform_ShadowMatrix(light->shadowMatricesBiased);
    program->SetUniform_ShadowParallelSplitDistances(backEnd.viewParms.parallelSplitDistances);
    program->SetUniform_ShadowTexelSize(1.0f / sunShadowMapResolutions[light->shadowLOD]);
    program->SetUniform_ShadowBlur(r_shadowBlur->value);
    GL_CheckErrors();
  }

  RB_SetBatchUniforms(program, diffuseStage);
  GL_CheckErrors();

  RB_BindSurfaceMaps(program, diffuseStage, normalMapping);
  if (shadowCompare) {
    RB_BindUnit(UNIT_SHADOWMAP, tr.sunShadowMapFBOImage[0]);
    for (int split = 1; split <= RB_SUN_EXTRA_SPLITS && r_parallelShadowSplits->integer >= split; split++)
      RB_BindUnit(UNIT_SHADOWMAP + split, tr.sunShadowMapFBOImage[split]);
  }

  RB_DrawStage(program);
}
