// standin_materials.cpp: STAND-IN for the renderer's materials, skins and
// fonts: one default material answers every handle, fonts register empty.
// Replaced by the material and font code.
#include "tr_local.h"

// ---- materials

static shader_t defaultShader = {"<default>", 0, 3.0f, 0, brfalse, brtrue, brfalse, CT_FRONT_SIDED, 0};

shader_t *R_GetShaderByHandle(brhandle_t hShader) {
  if (hShader != 0) ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
  return &defaultShader;
}
brhandle_t RE_RegisterSkin(const char *name) { return 0; }
brhandle_t RE_RegisterShader(const char *name) { return 0; }
brhandle_t RE_RegisterShaderNoMip(const char *name) { return 0; }
brboolean RE_GetSkinModel(brhandle_t skinid, const char *type, char *name) { return brfalse; }
brhandle_t RE_GetShaderFromModel(brhandle_t modelid, int surfnum, int withlightmap) { return 0; }
void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {}
brboolean RE_LoadDynamicShader(const char *shadername, const char *shadertext) { return brfalse; }
void R_ShaderList_f(void) {}
void R_ShaderExp_f(void) {}
void R_SkinList_f(void) {}
void R_InitShaders(void) {
  tr.defaultShader = &defaultShader;
  tr.flareShader = &defaultShader;
}
void R_InitSkins(void) {}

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
