// standin_stages.cpp: STAND-IN for the stage iterators, the stage colour,
// animated images and stencil faces: the iterators are identities that
// draw nothing. Replaced by the stage iterators.
#include "tr_local.h"

void Tess_StageIteratorGeneric(void) {}
void Tess_StageIteratorGBuffer(void) {}
void Tess_StageIteratorDebug(void) {}
void Tess_StageIteratorDepthFill(void) {}
void Tess_StageIteratorShadowFill(void) {}
void Tess_StageIteratorLighting(void) {}
void Tess_ComputeColor(shaderStage_t *pStage) {}
void BindAnimatedImage(textureBundle_t *bundle) {}
void RB_SetStencil(GLenum side, stencil_t *stencil) {}
void R_ComputeFinalAttenuation(shaderStage_t *pStage, trRefLight_t *light) {}
