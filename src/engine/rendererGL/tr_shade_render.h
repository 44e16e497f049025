// tr_shade_render.h: the rules every stage renderer shares, written once:
// the colour generators handed to u_ColorModulate, the conditions of the
// common compile macros, the common uniform uploads, texture units and the
// closing draw. Each helper works on any program class that has the
// uniform or macro base it touches, and skips the ones the class lacks, so
// a renderer calls the helpers in the order its upload list asks.
// Owns no state. Runs only on the main thread, inside a batch's end; a
// helper never binds a program (the renderer's BindProgram comes first).
#pragma once

#include <type_traits>

#include "gl_shader.h"

// ---- conditions

// Vertex colours reach u_ColorModulate only through these two generators;
// every other generator is already folded into tess.svars.color.
inline colorGen_t RB_StageColorGen(const shaderStage_t *pStage) {
  return pStage->rgbGen == CGEN_VERTEX || pStage->rgbGen == CGEN_ONE_MINUS_VERTEX ? pStage->rgbGen : CGEN_CONST;
}
inline alphaGen_t RB_StageAlphaGen(const shaderStage_t *pStage) {
  return pStage->alphaGen == AGEN_VERTEX || pStage->alphaGen == AGEN_ONE_MINUS_VERTEX ? pStage->alphaGen
                                                                                       : AGEN_CONST;
}

inline bool RB_StageAlphaTested(const shaderStage_t *pStage) { return (pStage->stateBits & GLS_ATEST_BITS) != 0; }

inline bool RB_BatchVertexSkinning(void) {
  return glConfig2.vboVertexSkinningAvailable && tess.vboVertexSkinning;
}

inline bool RB_BatchVertexAnimation(void) { return glState.vertexAttribsInterpolation > 0; }

inline bool RB_BatchHasDeforms(void) { return tess.surfaceShader && tess.surfaceShader->numDeforms > 0; }

// The programs deform only what the processor left alone: a batch copied
// into the streaming buffers of a material that needs processor deforms
// has had all of them applied already (a second pass would double them).
// Tess_DeformGeometry deforms only with both streaming buffers bound.
inline bool RB_BatchGPUDeforms(void) {
  if (!RB_BatchHasDeforms()) return false;
  return !ShaderRequiresCPUDeforms(tess.surfaceShader) || glState.currentVBO != tess.vbo ||
         glState.currentIBO != tess.ibo;
}

// ---- compile macros

// Sets each shared macro the program class has: portal clipping, alpha
// testing, skinning, vertex animation and vertex deforms.
template <class P> void RB_SetStageMacros(P *program, const shaderStage_t *pStage) {
  if constexpr (std::is_base_of_v<GLCompileMacro_USE_PORTAL_CLIPPING, P>)
    program->SetPortalClipping(backEnd.viewParms.isPortal);
  if constexpr (std::is_base_of_v<GLCompileMacro_USE_ALPHA_TESTING, P>)
    program->SetAlphaTesting(RB_StageAlphaTested(pStage));
  if constexpr (std::is_base_of_v<GLCompileMacro_USE_VERTEX_SKINNING, P>)
    program->SetVertexSkinning(RB_BatchVertexSkinning());
  if constexpr (std::is_base_of_v<GLCompileMacro_USE_VERTEX_ANIMATION, P>)
    program->SetVertexAnimation(RB_BatchVertexAnimation());
  if constexpr (std::is_base_of_v<GLCompileMacro_USE_DEFORM_VERTEXES, P>)
    program->SetDeformVertexes(RB_BatchGPUDeforms());
}

// ---- uniforms (after BindProgram)

template <class P> void RB_SetModelViewProjection(P *program) {
  program->SetUniform_ModelViewProjectionMatrix(glState.modelViewProjectionMatrix[glState.stackIndex]);
}

template <class P> void RB_SetModelMatrix(P *program) {
  program->SetUniform_ModelMatrix(backEnd.orientation.transformMatrix);
}

template <class P> void RB_SetColorModulate(P *program, const shaderStage_t *pStage) {
  program->SetUniform_ColorModulate(RB_StageColorGen(pStage), RB_StageAlphaGen(pStage));
}

template <class P> void RB_SetBoneMatrices(P *program) {
  if (RB_BatchVertexSkinning()) program->SetUniform_BoneMatrix(MAX_BONES, tess.boneMatrices);
}

template <class P> void RB_SetVertexInterpolation(P *program) {
  if (RB_BatchVertexAnimation()) program->SetUniform_VertexInterpolation(glState.vertexAttribsInterpolation);
}

// Uploaded for every material with deforms, whether or not the permutation
// deforms: the values cost nothing and keep the caches current.
template <class P> void RB_SetDeformUniforms(P *program) {
  if (!RB_BatchHasDeforms()) return;
  program->SetUniform_DeformParms(tess.surfaceShader->deforms, tess.surfaceShader->numDeforms);
  program->SetUniform_Time(backEnd.refdef.floatTime);
}

template <class P> void RB_SetPortalPlane(P *program) {
  if (!backEnd.viewParms.isPortal) return;
  const cplane_t *plane = &backEnd.viewParms.portalPlane;
  const vec4_t value = {plane->normal[0], plane->normal[1], plane->normal[2], plane->dist};
  program->SetUniform_PortalPlane(value);
}

// The stage's parallax depth, or the setting when the stage has none.
inline float RB_StageDepthScale(const shaderStage_t *pStage) {
  return RB_EvalExpression(&pStage->depthScaleExp, r_parallaxDepthScale->value);
}

// ---- textures

// Binding to a unit: the unit first, then the image, both through the mirror.
inline void RB_BindUnit(int unit, image_t *image) {
  GL_SelectTexture(unit);
  GL_Bind(image);
}

// ---- the draw

// The attribute set last: u_ColorModulate may have changed it.
template <class P> void RB_DrawStage_(P *program, const char *fileName, int line) {
  program->SetRequiredVertexPointers();
  Tess_DrawElements();
  GL_CheckErrors_(fileName, line);
}
#define RB_DrawStage(program) RB_DrawStage_((program), __FILE__, __LINE__)
