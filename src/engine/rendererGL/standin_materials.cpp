// standin_materials.cpp: STAND-IN for the material finishing and registry,
// the skins, the back end's expression evaluator and sky texture
// coordinates, and the fonts. FinishShader keeps the parser's working
// material as it is (a hunk copy, registered by name and kind) so that the
// parser's results can be inspected; fonts register empty.
// Replaced by the finishing, skin, back-end and font code.
#include "tr_local.h"

// ---- materials: finishing and registry

shader_t *FinishShader(void) {
  if (tr.numShaders >= MAX_SHADERS) {
    ri.Printf(PRINT_WARNING, "WARNING: FinishShader - MAX_SHADERS hit\n");
    return tr.defaultShader ? tr.defaultShader : &shader;
  }
  shader_t *sh = (shader_t *)ri.Hunk_Alloc(sizeof(shader_t), h_low);
  *sh = shader;
  sh->interactLight = (brboolean)(shader.type != SHADER_2D);
  // an undecided class would count as a portal in the view code
  if (sh->sort == SS_BAD) sh->sort = SS_OPAQUE;
  sh->numStages = 0;
  for (int i = 0; i < MAX_SHADER_STAGES; i++) {
    if (!stages[i].active) continue;
    shaderStage_t *st = (shaderStage_t *)ri.Hunk_Alloc(sizeof(shaderStage_t), h_low);
    *st = stages[i];
    const int n = st->bundle[0].numTexMods;
    st->bundle[0].texMods = (texModInfo_t *)ri.Hunk_Alloc((int)sizeof(texModInfo_t) * (n ? n : 1), h_low);
    memcpy(st->bundle[0].texMods, texMods[i], sizeof(texModInfo_t) * (size_t)n);
    sh->stages[sh->numStages++] = st;
  }
  sh->index = sh->sortedIndex = tr.numShaders;
  tr.shaders[tr.numShaders++] = sh;
  const int hash = generateHashValue(sh->name, SHADER_HASH_SIZE);
  sh->next = shaderHashTable[hash];
  shaderHashTable[hash] = sh;
  return sh;
}

shader_t *R_GetShaderByHandle(brhandle_t hShader) {
  if (hShader < 0 || hShader >= tr.numShaders) {
    ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
    return tr.defaultShader;
  }
  return tr.shaders[hShader];
}

static brhandle_t RegisterShader(const char *name, brboolean mipRawImage) {
  if (strlen(name) >= MAX_BRPATH) {
    ri.Printf(PRINT_ALL, "Shader name exceeds MAX_BRPATH\n");
    return 0;
  }
  shader_t *sh = R_FindShader(name, SHADER_2D, mipRawImage);
  return sh->defaultShader ? 0 : sh->index;
}

brhandle_t RE_RegisterShader(const char *name) { return RegisterShader(name, brtrue); }
brhandle_t RE_RegisterShaderNoMip(const char *name) { return RegisterShader(name, brfalse); }
brhandle_t RE_RegisterSkin(const char *name) { return 0; }
brboolean RE_GetSkinModel(brhandle_t skinid, const char *type, char *name) { return brfalse; }
brhandle_t RE_GetShaderFromModel(brhandle_t modelid, int surfnum, int withlightmap) { return 0; }
void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {}
void R_ShaderList_f(void) {}
void R_SkinList_f(void) {}
void R_InitSkins(void) {}

// ---- back end: expressions (numbers and arithmetic only) and the sky

float RB_EvalExpression(const expression_t *exp, float defaultValue) {
  if (!exp || !exp->active) return defaultValue;
  float stack[MAX_EXPRESSION_OPS];
  int sp = 0;
  for (int i = 0; i < exp->numOps; i++) {
    const expOperation_t *op = &exp->ops[i];
    if (op->type >= OP_NUM && op->type <= OP_DISTANCE) {
      stack[sp++] = op->type == OP_NUM ? op->value : 0;
      continue;
    }
    if (op->type == OP_NEG || op->type == OP_TABLE) {
      if (sp < 1) return defaultValue;
      if (op->type == OP_NEG) stack[sp - 1] = -stack[sp - 1];
      else stack[sp - 1] = 0;
      continue;
    }
    if (sp < 2) return defaultValue;
    const float b = stack[--sp], a = stack[sp - 1];
    float r = 0;
    switch (op->type) {
      case OP_LAND: r = (a != 0 && b != 0); break;
      case OP_LOR: r = (a != 0 || b != 0); break;
      case OP_GE: r = a >= b; break;
      case OP_LE: r = a <= b; break;
      case OP_LEQ: r = a == b; break;
      case OP_LNE: r = a != b; break;
      case OP_ADD: r = a + b; break;
      case OP_SUB: r = a - b; break;
      case OP_DIV: r = b != 0 ? a / b : 0; break;
      case OP_MOD: r = b != 0 ? fmodf(a, b) : 0; break;
      case OP_MUL: r = a * b; break;
      case OP_LT: r = a < b; break;
      case OP_GT: r = a > b; break;
      default: return defaultValue;
    }
    stack[sp - 1] = r;
  }
  return sp ? stack[sp - 1] : defaultValue;
}

void R_InitSkyTexCoords(float heightCloud) {}

// ---- fonts

void RE_RegisterFont(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font) {
  memset(font, 0, sizeof(*font));
}
void RE_UnregisterFont(fontInfo_t *font) {}
void RE_RegisterFontVM(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics) {
  memset(metrics, 0, sizeof(*metrics));
  metrics->handle = -1;
}
void RE_UnregisterFontVM(fontHandle_t handle) {}
void RE_Glyph(fontInfo_t *font, const char *str, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphChar(fontInfo_t *font, int ch, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphVM(fontHandle_t handle, const char *str, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphCharVM(fontHandle_t handle, int ch, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void R_InitFreeType(void) {}
void R_DoneFreeType(void) {}
