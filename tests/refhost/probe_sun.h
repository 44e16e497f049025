// probe_sun.h: the probe of the sun's shadow maps that the test build of the
// renderer library exports as R_ProbeSun: the slice set-up, the stored
// matrices, the overlay and the caster and receiver boxes, with the front
// end's frustum set-ups that fill the view's slices. Use with the
// stage-renderer probe (programs, images, view records) and the recording
// GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*setupSplit)(trRefLight_t *light, interaction_t *iaFirst, int iaFirstIndex, int split);
  void (*storeMatrices)(trRefLight_t *light, int split);
  void (*show)(trRefLight_t *light);
  int (*merge)(const matrix_t lightViewProjectionMatrix, interaction_t *ia, int iaCount, vec3_t bounds[2],
               bool shadowCasters);
  // the view frustum and its slices, on tr.viewParms, then copied to the
  // back end's view
  void (*setupFrustums)(void);
  int *sunResolutions;  // sunShadowMapResolutions[5]
  // the batch's streaming buffers as fakes with fixed names (900, 901)
  void (*bindStreamingBuffers)(void);
} sunProbe_t;

typedef const sunProbe_t *(*R_ProbeSun_t)(void);
