// probe_lights.cpp: the test build's probe of the light-pass stage
// renderers (see probe_lights.h). Never part of the shipped library.
// Single-threaded.
#include "rendererGL/gl_shader.h"

#include "probe_lights.h"

namespace {

// texture names apart from the stage probe's (1000 up) and the GL's own
enum : unsigned { PROBE_LIGHTS_TEXNUM_BASE = 3000u };

// These records have static storage because Reset and ShadowTargets put their addresses into tr
// and backEnd, which still hold them after the call returns.
trRefLight_t light;
shaderStage_t attenuationXY, attenuationZ;
image_t attXYImage, attZImage, randomImage;
image_t cubeImages[MAX_SHADOWMAPS], mapImages[MAX_SHADOWMAPS], sunImages[MAX_SHADOWMAPS];
FBO_t mapFBOs[MAX_SHADOWMAPS], sunFBOs[MAX_SHADOWMAPS];
// The next texture name to give out. It is zero until Reset has run once, so call reset before
// shadowTargets(true).
unsigned nextTexnum;

// Fills in the record only and makes no GL texture. Each call uses up one name, even for an image
// that already had one.
void MakeImage(image_t *image, const char *name, bool cube) {
  memset(image, 0, sizeof(*image));
  Br_strncpyz(image->name, name, sizeof(image->name));
  image->type = cube ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D;
  image->texnum = nextTexnum++;
}

void OneImageStage(shaderStage_t *stage, image_t *image, const char *name) {
  memset(stage, 0, sizeof(*stage));
  stage->active = brtrue;
  stage->type = ST_ATTENUATIONMAP_XY;
  stage->bundle[0].numImages = 1;
  stage->bundle[0].image[0] = image;
  MakeImage(image, name, false);
}

// With true, each level takes three names in the order cube, 2D, sun: straight after Reset, level
// 0 gets 3003, 3004 and 3005. Calling it again with true numbers on from there. With false only
// the pointers in tr are cleared and no name is used.
void ShadowTargets(bool made) {
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    if (made) {
      MakeImage(&cubeImages[i], va("_shadowCubeFBO%d", i), true);
      MakeImage(&mapImages[i], va("_shadowMapFBO%d", i), false);
      MakeImage(&sunImages[i], va("_sunShadowMapFBO%d", i), false);
      memset(&mapFBOs[i], 0, sizeof(mapFBOs[i]));
      memset(&sunFBOs[i], 0, sizeof(sunFBOs[i]));
    }
    tr.shadowCubeFBOImage[i] = made ? &cubeImages[i] : nullptr;
    tr.shadowMapFBOImage[i] = made ? &mapImages[i] : nullptr;
    tr.sunShadowMapFBOImage[i] = made ? &sunImages[i] : nullptr;
    tr.shadowMapFBO[i] = made ? &mapFBOs[i] : nullptr;
    tr.sunShadowMapFBO[i] = made ? &sunFBOs[i] : nullptr;
  }
}

// The name counter is rewound first, so every reset gives the same names: attXY 3000, attZ 3001
// and _random 3002.
void Reset(void) {
  nextTexnum = PROBE_LIGHTS_TEXNUM_BASE;
  memset(&light, 0, sizeof(light));
  OneImageStage(&attenuationXY, &attXYImage, "attXY");
  OneImageStage(&attenuationZ, &attZImage, "attZ");
  // This must follow OneImageStage, which zeroes the stage and marks it as an XY stage.
  attenuationZ.type = ST_ATTENUATIONMAP_Z;
  MakeImage(&randomImage, "_random", false);
  tr.randomNormalsImage = &randomImage;
  backEnd.currentLight = &light;
  ShadowTargets(false);
}

struct NamedProgram {
  const char *name;
  GLShader *(*program)(void);
};

// Each entry reads its program pointer when called, not when the table is set up, so Macros sees
// programs built or replaced later.
const NamedProgram kPrograms[] = {
    {"forwardLighting_omniXYZ", [] { return (GLShader *)gl_forwardLightingShader_omniXYZ; }},
    {"forwardLighting_projXYZ", [] { return (GLShader *)gl_forwardLightingShader_projXYZ; }},
    {"forwardLighting_directionalSun", [] { return (GLShader *)gl_forwardLightingShader_directionalSun; }},
    {"shadowFill", [] { return (GLShader *)gl_shadowFillShader; }},
};

// The text lives in one static buffer that the next successful lookup overwrites, so copy it
// before asking about a second program. A known program with no macro on gives an empty string,
// while null means an unknown name or a program pointer that is null.
const char *Macros(const char *name) {
  static char text[512];
  GLShader *program = nullptr;
  for (const NamedProgram &p : kPrograms)
    if (!strcmp(name, p.name)) program = p.program();
  if (!program) return nullptr;
  text[0] = 0;
  for (GLCompileMacro *m : program->_compileMacros)
    if (program->IsMacroSet(m->GetBit())) {
      Br_strcat(text, sizeof(text), m->GetName());
      Br_strcat(text, sizeof(text), " ");
    }
  return text;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const lightsProbe_t *R_ProbeLights(void) {
  static lightsProbe_t p;
  p.reset = Reset;
  p.shadowTargets = ShadowTargets;
  p.light = &light;
  p.attenuationXY = &attenuationXY;
  p.attenuationZ = &attenuationZ;
  p.shadowMapResolutions = shadowMapResolutions;
  p.sunShadowMapResolutions = sunShadowMapResolutions;
  p.colorTable = g_color_table;
  p.shadowFill = Render_shadowFill;
  p.omni = Render_forwardLighting_DBS_omni;
  p.proj = Render_forwardLighting_DBS_proj;
  p.sun = Render_forwardLighting_DBS_directional;
  p.macros = Macros;
  return &p;
}
