// probe_lights.h: the probe of the light-pass stage renderers that the
// test build of the renderer library exports as R_ProbeLights: the shadow
// fill and the three forward light renderers, a light with its two
// attenuation stages, shadow targets the test can make or leave unmade,
// the shadow-map sizes and the compile macros of the four programs. Use
// with the stage-renderer probe (batch, material, view, images) and the
// recording GL. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  // a zeroed light as backEnd.currentLight, zeroed attenuation stages with
  // one image each ("attXY", "attZ"), the random-normals image, and no
  // shadow targets
  void (*reset)(void);
  // makes every shadow frame buffer and image (each image a texture name
  // of its own: cube and 2D maps per level, the sun's per split), or
  // forgets them all as a start without shadows leaves them
  void (*shadowTargets)(bool made);
  trRefLight_t *light;
  shaderStage_t *attenuationXY, *attenuationZ;
  int *shadowMapResolutions;     // five levels
  int *sunShadowMapResolutions;  // five splits
  const vec4_t *colorTable;      // the colour table the debug colours come from
  void (*shadowFill)(int stage);
  void (*omni)(shaderStage_t *diffuse, shaderStage_t *attXY, shaderStage_t *attZ, trRefLight_t *light);
  void (*proj)(shaderStage_t *diffuse, shaderStage_t *attXY, shaderStage_t *attZ, trRefLight_t *light);
  void (*sun)(shaderStage_t *diffuse, shaderStage_t *attXY, shaderStage_t *attZ, trRefLight_t *light);
  // the names of the macros switched on in a program object
  // ("forwardLighting_omniXYZ", "forwardLighting_projXYZ",
  // "forwardLighting_directionalSun", "shadowFill"), each followed by a
  // space; null for another name
  const char *(*macros)(const char *program);
} lightsProbe_t;

typedef const lightsProbe_t *(*R_ProbeLights_t)(void);
