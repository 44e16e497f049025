// probe_expressions.h: the probe that the test build of the renderer library
// exports as R_ProbeExpressions: the expression evaluator and the texture
// matrix builder with the records they read (tr's tables, backEnd's scene,
// entity and light, tess's material, glConfig2), so that unit tests and the
// fuzz target can run them without a window. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  trGlobals_t *tr;
  backEndState_t *backEnd;
  shaderCommands_t *tess;
  glconfig2_t *glConfig2;
  float (*evalExpression)(const expression_t *exp, float defaultValue);
  void (*calcTexMatrix)(const textureBundle_t *bundle, matrix_t matrix);
  float (*evalWaveForm)(const waveForm_t *wf);
  const char *(*opName)(int type);
} expressionsProbe_t;

typedef const expressionsProbe_t *(*R_ProbeExpressions_t)(void);
