// standin_sun.cpp: STAND-IN for the sun's split shadow maps: the set-up,
// the stored matrices and the overlay do nothing; no surface enters a box.
#include "tr_local.h"

void RB_SetupSunShadowSplit(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int split,
                            bool depthAttachment) {}
void RB_StoreSunShadowMatrices(trRefLight_t *light, int split) {}
void RB_ShowSunShadowMaps(trRefLight_t *light) {}
int MergeInteractionBounds(const matrix_t lightViewProjectionMatrix, interaction_t *ia, int iaCount,
                           vec3_t bounds[2], bool shadowCasters) {
  ClearBounds(bounds[0], bounds[1]);
  return 0;
}
