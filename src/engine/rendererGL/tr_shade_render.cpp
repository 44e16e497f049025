// tr_shade_render.cpp: the stage renderers of ordinary surface stages: the
// plain textured stage, the lightmapped and the two vertex-lit diffuse
// stages, and the depth pre-pass. Each draws the current batch once with
// one program permutation, in the house order: macros, BindProgram,
// uniforms, texture units, vertex arrays, draw.
// Owns no state: the macro bits it sets stay in the program objects for
// the next user. Runs only on the main thread, called by the stage
// iterators while a batch ends; never begins or ends a batch itself.
#include "tr_shade_render.h"

// ---- limits and helpers of this file

// the texture units these programs read
enum {
  UNIT_DIFFUSE = 0,  // colour map of the generic program
  UNIT_NORMAL = 1,
  UNIT_SPECULAR = 2,
  UNIT_LIGHTMAP = 3,  // and the nearest reflection probe
  UNIT_DELUXEMAP = 4  // and the second nearest probe
};

// With r_showLightMaps the lightmap must show through: no blending and no
// alpha test in the GL state (the program's alpha test still follows the
// stage).
static const uint32_t RB_SHOWLIGHTMAPS_CLEARED_BITS = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS | GLS_ATEST_BITS;

static shaderStage_t *RB_SurfaceStage(int stage) { return tess.surfaceStages[stage]; }

// Element index of a world image list, or null outside the list.
static image_t *RB_ListImage(const growList_t *list, int index) {
  if (index < 0 || index >= list->currentElements) return nullptr;
  return (image_t *)Com_GrowListElement(list, index);
}

static bool RB_StageHasNormalMap(const shaderStage_t *pStage) { return pStage->bundle[TB_NORMALMAP].image[0]; }

static image_t *RB_StageImageOr(const shaderStage_t *pStage, int bundle, image_t *fallback) {
  image_t *image = pStage->bundle[bundle].image[0];
  return image ? image : fallback;
}

// Units 1 and 2 of the normal-mapped lighting programs.
template <class P> static void RB_BindNormalAndSpecular(P *program, shaderStage_t *pStage) {
  RB_BindUnit(UNIT_NORMAL, RB_StageImageOr(pStage, TB_NORMALMAP, tr.flatImage));
  program->SetUniform_NormalTextureMatrix(tess.svars.texMatrices[TB_NORMALMAP]);
  RB_BindUnit(UNIT_SPECULAR, RB_StageImageOr(pStage, TB_SPECULARMAP, tr.blackImage));
  program->SetUniform_SpecularTextureMatrix(tess.svars.texMatrices[TB_SPECULARMAP]);
}

// ---- the plain textured stage

void Render_generic(int stage) {
  GLimp_LogComment("--- Render_generic ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);

  GLShader_generic *program = gl_genericShader;
  RB_SetStageMacros(program, pStage);
  program->SetTCGenEnvironment(pStage->tcGen_Environment);
  program->SetTCGenLightmap(pStage->tcGen_Lightmap);
  program->BindProgram();

  if (pStage->tcGen_Environment) program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
  program->SetUniform_AlphaTest(pStage->stateBits);
  RB_SetColorModulate(program, pStage);
  program->SetUniform_Color(tess.svars.color);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  GL_SelectTexture(UNIT_DIFFUSE);
  BindAnimatedImage(&pStage->bundle[TB_COLORMAP]);
  program->SetUniform_ColorTextureMatrix(tess.svars.texMatrices[TB_COLORMAP]);

  RB_DrawStage(program);
}

// ---- lightmapped world surfaces

void Render_lightMapping(int stage, bool asColorMap, bool normalMapping) {
  GLimp_LogComment("--- Render_lightMapping ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  uint32_t stateBits = pStage->stateBits;
  if (r_showLightMaps->integer) stateBits &= ~RB_SHOWLIGHTMAPS_CLEARED_BITS;
  GL_State(stateBits);

  normalMapping = normalMapping && RB_StageHasNormalMap(pStage);

  GLShader_lightMapping *program = gl_lightMappingShader;
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->SetParallaxMapping(normalMapping && r_parallaxMapping->integer && tess.surfaceShader &&
                              tess.surfaceShader->parallax);
  program->BindProgram();

  RB_SetDeformUniforms(program);
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  program->SetUniform_AlphaTest(pStage->stateBits);
  RB_SetColorModulate(program, pStage);
  program->SetUniform_Color(tess.svars.color);
  if (r_parallaxMapping->integer) program->SetUniform_DepthScale(RB_StageDepthScale(pStage));
  RB_SetPortalPlane(program);

  if (asColorMap) {
    RB_BindUnit(UNIT_DIFFUSE, tr.whiteImage);
  } else {
    RB_BindUnit(UNIT_DIFFUSE, pStage->bundle[TB_DIFFUSEMAP].image[0]);
    program->SetUniform_DiffuseTextureMatrix(tess.svars.texMatrices[TB_DIFFUSEMAP]);
  }

  if (normalMapping) {
    RB_BindNormalAndSpecular(program, pStage);
    image_t *deluxe = RB_ListImage(&tr.deluxemaps, tess.lightmapNum);
    RB_BindUnit(UNIT_DELUXEMAP, deluxe ? deluxe : tr.flatImage);
  }

  // An atlas replaces the single lightmaps, but only where the map has
  // any lightmap at all.
  image_t *lightmap = nullptr;
  if (tr.lightmaps.currentElements > 0)
    lightmap = tr.fatLightmap ? tr.fatLightmap : RB_ListImage(&tr.lightmaps, tess.lightmapNum);
  RB_BindUnit(UNIT_LIGHTMAP, lightmap ? lightmap : tr.whiteImage);

  RB_DrawStage(program);
}

// ---- world surfaces lit by their vertex colours

void Render_vertexLighting_DBS_world(int stage) {
  GLimp_LogComment("--- Render_vertexLighting_DBS_world ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  const bool normalMapping = tr.worldDeluxeMapping && r_normalMapping->integer && RB_StageHasNormalMap(pStage);

  GLShader_vertexLighting_DBS_world *program = gl_vertexLightingShader_DBS_world;
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->SetParallaxMapping(normalMapping && r_parallaxMapping->integer && tess.surfaceShader &&
                              tess.surfaceShader->parallax);
  program->BindProgram();
  GL_CheckErrors();

  RB_SetDeformUniforms(program);
  GL_State(pStage->stateBits);

  RB_SetColorModulate(program, pStage);
  program->SetUniform_Color(tess.svars.color);
  program->SetUniform_LightWrapAround(RB_EvalExpression(&pStage->wrapAroundLightingExp, 0));
  program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
  RB_SetModelViewProjection(program);
  program->SetUniform_AlphaTest(pStage->stateBits);
  if (r_parallaxMapping->integer) program->SetUniform_DepthScale(RB_StageDepthScale(pStage));
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_DIFFUSE, pStage->bundle[TB_DIFFUSEMAP].image[0]);
  program->SetUniform_DiffuseTextureMatrix(tess.svars.texMatrices[TB_DIFFUSEMAP]);
  if (normalMapping) RB_BindNormalAndSpecular(program, pStage);

  RB_DrawStage(program);
}

// ---- entities lit by the light grid

// Units 3 and 4: the two probes nearest to the entity (or the eye for world
// batches), blended by their distances.
static void RB_BindReflectionProbes(GLShader_vertexLighting_DBS_entity *program) {
  const trRefEntity_t *ent = backEnd.currentEntity;
  const float *position =
      ent && ent != &tr.worldEntity ? ent->e.origin : backEnd.viewParms.orientation.origin;

  cubemapProbe_t *nearest, *second;
  R_FindTwoNearestCubeMaps(position, &nearest, &second);

  if (nearest && second) {
    const float d1 = Distance(position, nearest->origin);
    const float d2 = Distance(position, second->origin);
    // two probes at the entity's own position would divide by zero
    const float interpolation = d1 + d2 > 0.0f ? d1 / (d1 + d2) : 0.0f;
    if (r_logFile->integer)
      GLimp_LogComment(va("cubeProbeNearestDistance = %f, cubeProbeSecondNearestDistance = %f, interpolation = %f\n",
                          d1, d2, interpolation));
    RB_BindUnit(UNIT_LIGHTMAP, nearest->cubemap);
    RB_BindUnit(UNIT_DELUXEMAP, second->cubemap);
    program->SetUniform_EnvironmentInterpolation(interpolation);
  } else if (nearest) {
    GLimp_LogComment("cubeProbeSecondNearest == NULL\n");
    RB_BindUnit(UNIT_LIGHTMAP, nearest->cubemap);
    program->SetUniform_EnvironmentInterpolation(0);
  } else if (second) {
    GLimp_LogComment("cubeProbeNearest == NULL\n");
    RB_BindUnit(UNIT_LIGHTMAP, second->cubemap);
    program->SetUniform_EnvironmentInterpolation(0);
  } else {
    GLimp_LogComment("cubeProbeNearest && cubeProbeSecondNearest == NULL\n");
    RB_BindUnit(UNIT_LIGHTMAP, tr.whiteCubeImage);
    RB_BindUnit(UNIT_DELUXEMAP, tr.whiteCubeImage);
  }
}

void Render_vertexLighting_DBS_entity(int stage) {
  GLimp_LogComment("--- Render_vertexLighting_DBS_entity ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);
  const bool normalMapping = r_normalMapping->integer && RB_StageHasNormalMap(pStage);
  const bool parallax = r_parallaxMapping->integer && tess.surfaceShader && tess.surfaceShader->parallax;

  GLShader_vertexLighting_DBS_entity *program = gl_vertexLightingShader_DBS_entity;
  RB_SetStageMacros(program, pStage);
  program->SetNormalMapping(normalMapping);
  program->SetParallaxMapping(normalMapping && parallax);
  program->SetReflectiveSpecular(normalMapping && tr.cubeHashTable);
  program->BindProgram();

  RB_SetBoneMatrices(program);
  program->SetUniform_AlphaTest(pStage->stateBits);
  const trRefEntity_t *ent = backEnd.currentEntity;
  if (ent) program->SetUniform_AmbientColor(ent->ambientLight);
  program->SetUniform_ViewOrigin(backEnd.viewParms.orientation.origin);
  if (ent) {
    program->SetUniform_LightDir(ent->lightDir);
    program->SetUniform_LightColor(ent->directedLight);
  }
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  if (parallax) program->SetUniform_DepthScale(RB_StageDepthScale(pStage));
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_DIFFUSE, pStage->bundle[TB_DIFFUSEMAP].image[0]);
  program->SetUniform_DiffuseTextureMatrix(tess.svars.texMatrices[TB_DIFFUSEMAP]);
  if (normalMapping) {
    RB_BindNormalAndSpecular(program, pStage);
    RB_BindReflectionProbes(program);
  }

  RB_DrawStage(program);
}

// ---- the depth pre-pass

// The ambient term the pre-pass writes: the entity's precomputed light, the
// forced ambient, or black.
static void RB_DepthFillColor(vec4_t color) {
  color[0] = color[1] = color[2] = 0;
  color[3] = 1;
  if (r_precomputedLighting->integer) {
    if (backEnd.currentEntity) VectorCopy(backEnd.currentEntity->ambientLight, color);
    ClampColor(color);
  } else if (r_forceAmbient->integer) {
    color[0] = color[1] = color[2] = r_forceAmbient->value;
  }
}

void Render_depthFill(int stage) {
  GLimp_LogComment("--- Render_depthFill ---\n");
  shaderStage_t *pStage = RB_SurfaceStage(stage);
  GL_State(pStage->stateBits);

  GLShader_generic *program = gl_genericShader;
  RB_SetStageMacros(program, pStage);
  program->SetTCGenEnvironment(pStage->tcGen_Environment);
  // a lightmap-coordinate stage drawn before must not leave its texture
  // coordinates to the depth pass
  program->DisableTCGenLightmap();
  program->BindProgram();

  if (pStage->tcGen_Environment) program->SetUniform_ViewOrigin(backEnd.orientation.viewOrigin);
  program->SetUniform_AlphaTest(pStage->stateBits);
  program->SetUniform_ColorModulate(CGEN_CONST, AGEN_CONST);
  vec4_t ambient;
  RB_DepthFillColor(ambient);
  program->SetUniform_Color(ambient);
  RB_SetModelMatrix(program);
  RB_SetModelViewProjection(program);
  RB_SetBoneMatrices(program);
  RB_SetVertexInterpolation(program);
  RB_SetDeformUniforms(program);
  RB_SetPortalPlane(program);

  RB_BindUnit(UNIT_DIFFUSE, pStage->bundle[TB_COLORMAP].image[0]);
  const bool alphaTested = tess.surfaceShader && tess.surfaceShader->alphaTest;
  program->SetUniform_ColorTextureMatrix(alphaTested ? tess.svars.texMatrices[TB_COLORMAP] : matrixIdentity);

  RB_DrawStage(program);
}
