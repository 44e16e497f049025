// probe_materials.cpp: the test build's materials probe (see
// probe_materials.h). Never part of the shipped library.
#include "probe_materials.h"

// Sets two hooks in the renderer and hands out a table of its material functions and state.
// Fetching the table installs the hooks: from then on each fog call made through rshaderSetFog
// goes to a fixed-size log, and rshaderParsed copies the parser's globals into private storage
// that the table exposes. A test clears the log, runs a look-up and then reads the log and the
// copies.
#define PROBE_MAX_FOG_CALLS 64

static probeFogCall_t fogCalls[PROBE_MAX_FOG_CALLS];
static int numFogCalls;

static void RecordFog(int fogvar, int var1, int var2, float r, float g, float b, float density) {
  // A full log keeps its first 64 calls and drops later ones, so numFogCalls never exceeds the
  // array size.
  if (numFogCalls >= PROBE_MAX_FOG_CALLS) return;
  fogCalls[numFogCalls++] = {(float)fogvar, (float)var1, (float)var2, r, g, b, density};
}

static shader_t parsedShader;
static shaderStage_t parsedStages[MAX_SHADER_STAGES];
static void KeepParsed(void) {
  parsedShader = shader;
  memcpy(parsedStages, stages, sizeof(parsedStages));
}

static int FogCalls(void) { return numFogCalls; }
static const probeFogCall_t *FogCall(int i) { return i >= 0 && i < numFogCalls ? &fogCalls[i] : nullptr; }
// Only the count is reset. FogCall then refuses the old records, and the next recorded call
// overwrites the first of them.
static void ClearFogCalls(void) { numFogCalls = 0; }

extern "C" __attribute__((visibility("default"))) const materialProbe_t *R_ProbeMaterials(void) {
  static materialProbe_t p;
  rshaderSetFog = RecordFog;
  rshaderParsed = KeepParsed;
  p.tr = &tr;
  p.builtinImages = R_CreateBuiltinImages;
  p.initShaders = R_InitShaders;
  p.findShader = R_FindShader;
  p.findInText = FindShaderInShaderText;
  p.findInTextLinear = FindShaderInShaderTextLinear;
  p.parseExpression = ParseExpression;
  p.evalExpression = RB_EvalExpression;
  p.hash = generateHashValue;
  p.working = &parsedShader;
  p.stages = parsedStages;
  p.dynamicList = &dshader;
  p.fogCalls = FogCalls;
  p.fogCall = FogCall;
  p.clearFogCalls = ClearFogCalls;
  p.registerShader = RE_RegisterShader;
  p.registerLight = RE_RegisterShaderLightAttenuation;
  p.remapShader = R_RemapShader;
  p.findByName = R_FindShaderByName;
  p.byHandle = R_GetShaderByHandle;
  p.shaderList = R_ShaderList_f;
  p.backEndData = backEndData;
  p.registerSkin = RE_RegisterSkin;
  p.getSkinModel = RE_GetSkinModel;
  p.skinByHandle = R_GetSkinByHandle;
  p.initSkins = R_InitSkins;
  return &p;
}
