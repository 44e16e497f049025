// probe_materials.h: the materials probe that the test build of the
// renderer library exports as R_ProbeMaterials: the parser's working state,
// the store's look-ups and tables, the expression compiler and a recorder
// of the fog calls the global keywords make, so that unit tests, the fuzz
// targets and the benchmark can run the material code without a window.
// Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  float fogvar, var1, var2, r, g, b, density;
} probeFogCall_t;

typedef struct {
  trGlobals_t *tr;
  // Built-in images on the image bench (call the image probe's bench first).
  void (*builtinImages)(void);
  void (*initShaders)(void);
  shader_t *(*findShader)(const char *name, shaderType_t type, brboolean mipRawImage);
  char *(*findInText)(const char *name);
  char *(*findInTextLinear)(const char *name);  // the scan the index falls back to
  void (*parseExpression)(char **text, expression_t *exp);
  float (*evalExpression)(const expression_t *exp, float defaultValue);
  int (*hash)(const char *name, int size);
  shader_t *working;       // the parser's working material as parsed, before finishing (kept until the next miss)
  shaderStage_t *stages;   // its 16 working stages, as parsed
  dynamicshader_t **dynamicList;
  int (*fogCalls)(void);   // RE_SetFog calls the global keywords made since the last clear
  const probeFogCall_t *(*fogCall)(int i);
  void (*clearFogCalls)(void);
  // the registry
  brhandle_t (*registerShader)(const char *name);
  brhandle_t (*registerLight)(const char *name);
  void (*remapShader)(const char *name, const char *newName, const char *timeOffset);
  shader_t *(*findByName)(const char *name);
  shader_t *(*byHandle)(brhandle_t h);
  void (*shaderList)(void);
  backEndData_t **backEndData;  // the two frames' command lists a test may queue into
  // skins
  brhandle_t (*registerSkin)(const char *name);
  brboolean (*getSkinModel)(brhandle_t skinid, const char *type, char *name);
  skin_t *(*skinByHandle)(brhandle_t h);
  void (*initSkins)(void);
} materialProbe_t;

typedef const materialProbe_t *(*R_ProbeMaterials_t)(void);
