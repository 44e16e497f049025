// gl_shader.cpp: the GLSL program core: the generated header and the stage
// texts, the permutation macro strings and the macro rules, compiling,
// linking and validating a permutation, the program binary cache (a binary
// and a key file per permutation), selection and binding.
// Owns the GL program objects of every built permutation. Never compiles
// at draw time. Build failures are drop errors through ri.Error; the code
// keeps only plain buffers (malloc'd and owned by the program object) so
// that the unwinding skips no destructor.
#include "gl_shader.h"

// ---- constants
#ifndef GLS_ATEST_GT_0
#define GLS_ATEST_GT_0 0x00400000
// These fallback bits are defined together under the single test for GLS_ATEST_GT_0, so a header
// that supplies that name has to supply the other three as well.
#define GLS_ATEST_LT_128 0x00800000
#define GLS_ATEST_GE_128 0x01000000
// The mask is the union of the three bits above: 0x00400000 | 0x00800000 | 0x01000000 =
// 0x01c00000. A new alpha-test bit has to be added here too.
#define GLS_ATEST_BITS 0x01c00000
#endif
#define GLSL_PROGRESS_COLUMNS 50  // the bar has one column more than this
#define FNV64_OFFSET 0xcbf29ce484222325ull
#define FNV64_PRIME 0x100000001b3ull

int glsl_numCompiled, glsl_numLoaded;

// The position in this table is the attribute location that BindAttribLocations binds, so the
// order must stay that of the ATTR_INDEX_* enum in the header: attr_Color is entry 6, like
// ATTR_INDEX_COLOR_.
static const char *const attribNames[ATTR_INDEX_MAX] = {
    "attr_Position", "attr_TexCoord0",    "attr_TexCoord1",    "attr_Tangent",   "attr_Binormal",
    "attr_Normal",   "attr_Color",        "attr_BoneIndexes",  "attr_BoneWeights", "attr_Position2",
    "attr_Tangent2", "attr_Binormal2",    "attr_Normal2",
};

// The shader files use the older attribute/varying words. On an OpenGL 3 class driver these
// defines map them to in and out, so the same files compile as version 130 here and as version 120
// elsewhere.
static const char *const vertexPrologueGL3 =
    "#version 130\n#define attribute in\n#define varying out\n#define textureCube texture\n";
// In the fragment stage varying is an input, unlike in the vertex stage, and writes to
// gl_FragColor are redirected to a declared output.
static const char *const fragmentPrologueGL3 =
    "#version 130\n#define varying in\nout vec4 out_Color;\n#define gl_FragColor out_Color\n#define textureCube texture\n";
static const char *const prologue120 = "#version 120\n";

// ---- small helpers

static uint64_t Fnv1a(uint64_t h, const void *data, size_t size) {
  const byte *p = (const byte *)data;
  for (size_t i = 0; i < size; i++) h = (h ^ p[i]) * FNV64_PRIME;
  return h;
}

// The copy is released with free, by whoever stores the pointer; GLShader does so for its name and
// for each slot's macro string.
static char *GLSL_CopyString(const char *s) {
  const size_t n = strlen(s) + 1;
  char *c = (char *)malloc(n);
  if (!c) ri.Error(ERR_FATAL, "GLSL: out of memory");
  memcpy(c, s, n);
  return c;
}

// A growing malloc'd text; the caller owns the result.
typedef struct {
  // Null until the first append, and zero-terminated after each one. The length leaves out the
  // terminator.
  char *text;
  size_t length, capacity;
} glslText_t;

// Appending zero bytes to an empty text still allocates it and leaves a valid empty string;
// callers use that to make sure the pointer is not null. The source must not lie inside the text
// itself, because growing may move it.
static void Text_Append(glslText_t *t, const char *s, size_t n) {
  if (t->length + n + 1 > t->capacity) {
    // Capacity starts at 4096 and doubles until the text and its terminator fit: with 4000 bytes
    // held and 200 to add, 4201 are needed and the buffer becomes 8192.
    size_t cap = t->capacity ? t->capacity : 4096;
    while (cap < t->length + n + 1) cap *= 2;
    char *grown = (char *)realloc(t->text, cap);
    if (!grown) ri.Error(ERR_FATAL, "GLSL: out of memory");
    t->text = grown;
    t->capacity = cap;
  }
  memcpy(t->text + t->length, s, n);
  t->length += n;
  t->text[t->length] = 0;
}

// Appends formatted text to the fixed header buffer, cutting what would not fit.
static void Header_Add(char *out, int size, const char *fmt, ...) BR_PRINTF(3, 4);
static void Header_Add(char *out, int size, const char *fmt, ...) {
  // The end of the text is found anew on each call, so the buffer must already hold a terminated
  // string; GLSL_BuildHeader sets its first byte to zero for that reason.
  const int used = (int)strlen(out);
  if (used >= size - 1) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(out + used, (size_t)(size - used), fmt, ap);
  va_end(ap);
}

// ---- the generated header

static void Header_Shadows(char *out, int size) {
  // Called only with r_shadows at 2 or more. Modes 2 and 3 select ESM, 6 selects EVSM, and the
  // remaining ones (4, 5 and anything above 6) fall to VSM, so exactly one of the three families
  // is chosen.
  const int shadows = r_shadows->integer;
  if (shadows == 2 || shadows == 3) {
    Header_Add(out, size, "#ifndef ESM\n#define ESM 1\n#endif\n");
  } else if (shadows == 6) {
    Header_Add(out, size, "#ifndef EVSM\n#define EVSM 1\n#endif\n");
    Header_Add(out, size, "#ifndef r_EVSMExponents\n#define r_EVSMExponents vec2(%f, %f)\n#endif\n", 42.0f, 42.0f);
    if (r_evsmPostProcess->integer) Header_Add(out, size, "#ifndef r_EVSMPostProcess\n#define r_EVSMPostProcess 1\n#endif\n");
  } else {
    Header_Add(out, size, "#ifndef VSM\n#define VSM 1\n#endif\n");
    if (glConfig.hardwareType == GLHW_ATI) Header_Add(out, size, "#ifndef VSM_CLAMP\n#define VSM_CLAMP 1\n#endif\n");
  }
  // The epsilon is emitted for every shadow family, not just VSM. Only mode 5 on DX10 class
  // hardware gets the smaller value.
  if ((glConfig.hardwareType == GLHW_ATI_DX10 || glConfig.hardwareType == GLHW_NV_DX10) && shadows == 5)
    Header_Add(out, size, "#ifndef VSM_EPSILON\n#define VSM_EPSILON 0.000001\n#endif\n");
  else
    Header_Add(out, size, "#ifndef VSM_EPSILON\n#define VSM_EPSILON 0.0001\n#endif\n");
  // A zero setting leaves its macro undefined instead of defining it as 0, so shader code can test
  // it with #ifdef. The settings below follow the same pattern.
  if (r_lightBleedReduction->value)
    Header_Add(out, size, "#ifndef r_LightBleedReduction\n#define r_LightBleedReduction %f\n#endif\n",
               r_lightBleedReduction->value);
  if (r_overDarkeningFactor->value)
    Header_Add(out, size, "#ifndef r_OverDarkeningFactor\n#define r_OverDarkeningFactor %f\n#endif\n",
               r_overDarkeningFactor->value);
  if (r_shadowMapDepthScale->value)
    Header_Add(out, size, "#ifndef r_ShadowMapDepthScale\n#define r_ShadowMapDepthScale %f\n#endif\n",
               r_shadowMapDepthScale->value);
  if (r_debugShadowMaps->integer)
    Header_Add(out, size, "#ifndef r_DebugShadowMaps\n#define r_DebugShadowMaps %i\n#endif\n", r_debugShadowMaps->integer);
  // Mode 6 chooses PCSS and defines no sample count. Any other non-zero mode gives its value plus
  // one as a float literal: 2 becomes 3.0.
  if (r_softShadows->integer == 6)
    Header_Add(out, size, "#ifndef PCSS\n#define PCSS 1\n#endif\n");
  else if (r_softShadows->integer)
    Header_Add(out, size, "#ifndef r_PCFSamples\n#define r_PCFSamples %1.1f\n#endif\n", r_softShadows->value + 1.0f);
  // The count is part of the macro's name: 3 split planes define r_ParallelShadowSplits_3, which
  // the preprocessor can test without comparing values.
  if (r_parallelShadowSplits->integer)
    Header_Add(out, size, "#ifndef r_ParallelShadowSplits_%i\n#define r_ParallelShadowSplits_%i\n#endif\n",
               r_parallelShadowSplits->integer, r_parallelShadowSplits->integer);
  if (r_showParallelShadowSplits->integer)
    Header_Add(out, size, "#ifndef r_ShowParallelShadowSplits\n#define r_ShowParallelShadowSplits 1\n#endif\n");
}

// Turns the current settings and driver abilities into preprocessor lines. Nearly every define has
// an #ifndef guard, and the permutation's macros stand before this text in the finished source, so
// a name defined there wins. Settings are read at this moment; changing one later does not alter
// programs that are already built.
void GLSL_BuildHeader(char *out, int size) {
  if (size <= 0) return;
  out[0] = 0;
  Header_Add(out, size, "#ifndef COMPAT_Br3A\n#define COMPAT_Br3A 1\n#endif\n");
  Header_Add(out, size, "#ifndef COMPAT_Dorn\n#define COMPAT_Dorn 1\n#endif\n");
  Header_Add(out, size, "#ifndef r_SpecularExponent\n#define r_SpecularExponent %f\n#endif\n", r_specularExponent->value);
  Header_Add(out, size, "#ifndef r_SpecularExponent2\n#define r_SpecularExponent2 %f\n#endif\n", r_specularExponent2->value);
  Header_Add(out, size, "#ifndef r_SpecularScale\n#define r_SpecularScale %f\n#endif\n", r_specularScale->value);
  Header_Add(out, size, "#ifndef M_PI\n#define M_PI 3.14159265358979323846f\n#endif\n");
  Header_Add(out, size, "#ifndef MAX_SHADOWMAPS\n#define MAX_SHADOWMAPS %i\n#endif\n", MAX_SHADOWMAPS);
  Header_Add(out, size, "#ifndef MAX_SHADER_DEFORM_PARMS\n#define MAX_SHADER_DEFORM_PARMS %i\n#endif\n",
             MAX_SHADER_DEFORM_PARMS);
  // deform_t is defined as an empty macro and doubles as the guard for the whole group. The kinds
  // are integers, and 2 is not used.
  Header_Add(out, size,
             "#ifndef deform_t\n#define deform_t\n#define DEFORM_WAVE %i\n#define DEFORM_BULGE %i\n#define DEFORM_MOVE "
             "%i\n#endif\n",
             1, 3, 4);
  // The format %1.1f writes the codes as 0.0, 1.0 and so on, which makes them float literals in
  // GLSL, unlike the integer deform and alpha-test codes.
  Header_Add(out, size,
             "#ifndef genFunc_t\n#define genFunc_t\n#define GF_NONE %1.1f\n#define GF_SIN %1.1f\n#define GF_SQUARE "
             "%1.1f\n#define GF_TRIANGLE %1.1f\n#define GF_SAWTOOTH %1.1f\n#define GF_INVERSE_SAWTOOTH %1.1f\n#define "
             "GF_NOISE %1.1f\n#endif\n",
             0.0, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0);
  // These numbers must equal the alphaTest_t values in the header, where ATEST_NONE is 0 and so
  // ATEST_GT_0 is 1, because the C++ side uploads those codes to u_AlphaTest.
  Header_Add(out, size,
             "#ifndef alphaTest_t\n#define alphaTest_t\n#define ATEST_GT_0 %i\n#define ATEST_LT_128 %i\n#define "
             "ATEST_GE_128 %i\n#endif\n",
             1, 2, 3);
  // A size that is not set yet counts as 1, which avoids a division by zero below. At 1920 by 1080
  // the scale is written as vec2(0.000521, 0.000926).
  const float w = glConfig.vidWidth > 0 ? (float)glConfig.vidWidth : 1.0f;
  const float h = glConfig.vidHeight > 0 ? (float)glConfig.vidHeight : 1.0f;
  Header_Add(out, size, "#ifndef r_FBufScale\n#define r_FBufScale vec2(%f, %f)\n#endif\n", 1.0f / w, 1.0f / h);
  // The scale stays 1 when textures of any size are available; otherwise it is the ratio of the
  // screen size to the power of two chosen for it.
  float npotW = 1.0f, npotH = 1.0f;
  if (!glConfig2.textureNPOTAvailable) {
    npotW = w / (float)NearestPowerOfTwo((int)w);
    npotH = h / (float)NearestPowerOfTwo((int)h);
  }
  Header_Add(out, size, "#ifndef r_NPOTScale\n#define r_NPOTScale vec2(%f, %f)\n#endif\n", npotW, npotH);
  if (glConfig.driverType == GLDRV_MESA) Header_Add(out, size, "#ifndef GLDRV_MESA\n#define GLDRV_MESA 1\n#endif\n");
  if (glConfig.hardwareType == GLHW_ATI)
    Header_Add(out, size, "#ifndef GLHW_ATI\n#define GLHW_ATI 1\n#endif\n");
  else if (glConfig.hardwareType == GLHW_ATI_DX10)
    Header_Add(out, size, "#ifndef GLHW_ATI_DX10\n#define GLHW_ATI_DX10 1\n#endif\n");
  else if (glConfig.hardwareType == GLHW_NV_DX10)
    Header_Add(out, size, "#ifndef GLHW_NV_DX10\n#define GLHW_NV_DX10 1\n#endif\n");
  // Shadow macros need float textures and framebuffer objects as well as the setting; without them
  // no shadow family is defined at all.
  if (r_shadows->integer >= 2 && glConfig2.textureFloatAvailable && glConfig2.framebufferObjectAvailable)
    Header_Shadows(out, size);
  // Deferred shading is announced only if the driver can write four colour targets at once, so
  // both the attachment limit and the draw buffer limit are tested.
  if (r_deferredShading->integer == 1 && glConfig2.maxColorAttachments >= 4 && glConfig2.textureFloatAvailable &&
      glConfig2.drawBuffersAvailable && glConfig2.maxDrawBuffers >= 4)
    Header_Add(out, size, "#ifndef r_DeferredShading\n#define r_DeferredShading 1\n#endif\n");
  if (r_hdrRendering->integer && glConfig2.framebufferObjectAvailable && glConfig2.textureFloatAvailable) {
    Header_Add(out, size, "#ifndef r_HDRRendering\n#define r_HDRRendering 1\n#endif\n");
    Header_Add(out, size, "#ifndef r_HDRContrastThreshold\n#define r_HDRContrastThreshold %f\n#endif\n",
               r_hdrContrastThreshold->value);
    Header_Add(out, size, "#ifndef r_HDRContrastOffset\n#define r_HDRContrastOffset %f\n#endif\n",
               r_hdrContrastOffset->value);
    Header_Add(out, size, "#ifndef r_HDRToneMappingOperator\n#define r_HDRToneMappingOperator_%i\n#endif\n",
               r_hdrToneMappingOperator->integer);
    Header_Add(out, size, "#ifndef r_HDRGamma\n#define r_HDRGamma %f\n#endif\n", r_hdrGamma->value);
  }
  if (r_precomputedLighting->integer)
    Header_Add(out, size, "#ifndef r_precomputedLighting\n#define r_precomputedLighting 1\n#endif\n");
  if (r_heatHazeFix->integer && glConfig2.framebufferBlitAvailable && glConfig.driverType != GLDRV_MESA)
    Header_Add(out, size, "#ifndef r_heatHazeFix\n#define r_heatHazeFix 1\n#endif\n");
  if (r_showLightMaps->integer) Header_Add(out, size, "#ifndef r_showLightMaps\n#define r_showLightMaps 1\n#endif\n");
  if (r_showDeluxeMaps->integer)
    Header_Add(out, size, "#ifndef r_showDeluxeMaps\n#define r_showDeluxeMaps 1\n#endif\n");
  // The skinning define and the driver's bone limit go together. Without skinning support
  // MAX_GLSL_BONES still gets a small value, so shader text that mentions it has a definition.
  if (glConfig2.vboVertexSkinningAvailable) {
    Header_Add(out, size, "#ifndef r_VertexSkinning\n#define r_VertexSkinning 1\n#endif\n");
    Header_Add(out, size, "#ifndef MAX_GLSL_BONES\n#define MAX_GLSL_BONES %i\n#endif\n", glConfig2.maxVertexSkinningBones);
  } else {
    Header_Add(out, size, "#ifndef MAX_GLSL_BONES\n#define MAX_GLSL_BONES %i\n#endif\n", 4);
  }
  // Parallax is nested here because it depends on normal maps, the same dependency that the
  // USE_PARALLAX_MAPPING rule enforces per permutation.
  if (r_normalMapping->integer) {
    Header_Add(out, size, "#ifndef r_NormalMapping\n#define r_NormalMapping 1\n#endif\n");
    if (r_parallaxMapping->integer)
      Header_Add(out, size, "#ifndef r_ParallaxMapping\n#define r_ParallaxMapping 1\n#endif\n");
  }
  if (r_wrapAroundLighting->value)
    Header_Add(out, size, "#ifndef r_WrapAroundLighting\n#define r_WrapAroundLighting %f\n#endif\n",
               r_wrapAroundLighting->value);
  if (r_halfLambertLighting->integer)
    Header_Add(out, size, "#ifndef r_HalfLambertLighting\n#define r_HalfLambertLighting 1\n#endif\n");
  if (r_rimLighting->integer) {
    Header_Add(out, size, "#ifndef r_RimLighting\n#define r_RimLighting 1\n#endif\n");
    Header_Add(out, size, "#ifndef r_RimColor\n#define r_RimColor vec4(0.26, 0.19, 0.16, 0.0)\n#endif\n");
    Header_Add(out, size, "#ifndef r_RimExponent\n#define r_RimExponent %f\n#endif\n", r_rimExponent->value);
  }
  Header_Add(out, size, "#line 0\n");
}

// ---- the progress bar

void GLSL_ProgressBarHeader(void) {
  ri.Printf(PRINT_ALL, "0%%  10   20   30   40   50   60   70   80   90   100%%\n");
  // The ruler is 51 characters wide, which matches the 50 computed stars plus the closing one.
  ri.Printf(PRINT_ALL, "|----|----|----|----|----|----|----|----|----|----|\n");
}

// The closing star and line break belong to the last permutation even when
// the threshold skips it: for some counts (58, 116, 205, ...) the bar is
// full one permutation early, and skipping the last one lost the line break.
void GLSL_ProgressBarAdvance(glslProgressBar_t *bar, uint32_t p, uint32_t n) {
  // With no permutations there is nothing to show, and the divisions below would be by zero.
  if (n == 0) return;
  // The threshold is the number of finished permutations at which the next star is due. It starts
  // at 0, so the first call prints at least one star.
  if (p + 1 >= bar->threshold) {
    // Stars due so far. With 2 permutations the first call gives 1 * 25 = 25 stars and the second
    // brings the total to 50; with 128 the first call gives 0, yet the do loop still prints one.
    const uint32_t needed = (uint32_t)((double)(p + 1) * (GLSL_PROGRESS_COLUMNS / (double)n));
    do {
      ri.Printf(PRINT_ALL, "*");
      bar->ticks++;
    } while (bar->ticks < needed);
    // Here 0.02 is 1/50, the share of one column. For 128 permutations and 1 star this is 2.56,
    // cut to 2, so the second permutation prints the next star.
    bar->threshold = (uint32_t)((double)bar->ticks * ((double)n * 0.02));
  }
  if (p == n - 1) {
    if (bar->ticks <= GLSL_PROGRESS_COLUMNS) ri.Printf(PRINT_ALL, "*");
    ri.Printf(PRINT_ALL, "\n");
  }
}

// ---- registration

GLShader::GLShader(const char *name, uint32_t vertexAttribsRequired)
    : _name(GLSL_CopyString(name)),
      _activeMacros(0),
      _currentProgram(nullptr),
      _vertexAttribsRequired(vertexAttribsRequired),
      _vertexAttribs(0),
      _cacheKey(0),
      _vertexText(nullptr),
      _fragmentText(nullptr),
      _stageVertex(nullptr),
      _stageFragment(nullptr) {}

GLShader::~GLShader() {
  // Slots that were skipped or never reached are zero-filled, so the test on the program and free
  // on a null pointer make this work for a half-built object too. The GL context must still exist
  // here.
  for (shaderProgram_t &p : _shaderPrograms) {
    if (p.program) glDeleteProgram(p.program);
    free(p.compileMacros);
  }
  free(_vertexText);
  free(_fragmentText);
  free(_stageVertex);
  free(_stageFragment);
  free(_name);
}

// The limit is checked by GLCompileMacro's constructor, the only caller.
void GLShader::RegisterCompileMacro(GLCompileMacro *macro) { _compileMacros.push_back(macro); }

// ---- the macro rules

bool GLCompileMacro::InPermutation(int permutation, const std::vector<GLCompileMacro *> &macros,
                                   EGLCompileMacro type) {
  // Only macros registered with this program are searched, so a type the program does not have
  // yields false whatever the permutation number is.
  for (size_t i = 0; i < macros.size(); i++) {
    if (!(permutation & macros[i]->GetBit())) continue;
    if (macros[i]->GetType() == type) return true;
  }
  return false;
}

// In the generic program skinning owns bit 4 and vertex animation bit 8, so permutation 12 and
// every other one holding both bits is skipped.
bool GLCompileMacro_USE_VERTEX_SKINNING::HasConflictingMacros(int permutation,
                                                              const std::vector<GLCompileMacro *> &macros) const {
  return InPermutation(permutation, macros, USE_VERTEX_ANIMATION);
}
// The answer does not depend on the permutation: without driver support every permutation
// containing skinning is dropped.
bool GLCompileMacro_USE_VERTEX_SKINNING::MissesRequiredMacros(int, const std::vector<GLCompileMacro *> &) const {
  return !glConfig2.vboVertexSkinningAvailable;
}

// Mirror of the skinning rule. Either one alone would reject the pair, since both macros are asked
// when both are present.
bool GLCompileMacro_USE_VERTEX_ANIMATION::HasConflictingMacros(int permutation,
                                                               const std::vector<GLCompileMacro *> &macros) const {
  return InPermutation(permutation, macros, USE_VERTEX_SKINNING);
}
uint32_t GLCompileMacro_USE_VERTEX_ANIMATION::GetRequiredVertexAttributes() const {
  uint32_t attribs = ATTR_NORMAL | ATTR_POSITION2 | ATTR_NORMAL2;
  if (r_normalMapping->integer) attribs |= ATTR_TANGENT2 | ATTR_BINORMAL2;
  return attribs;
}

// A driver condition expressed as a conflict. It must stay the exact opposite of the test in
// EnableDeformVertexes: if that let the bit through where this rule skips the permutation,
// BindProgram would find an empty slot and stop with a fatal error.
bool GLCompileMacro_USE_DEFORM_VERTEXES::HasConflictingMacros(int, const std::vector<GLCompileMacro *> &) const {
  return !(glConfig.driverType == GLDRV_OPENGL3 && r_vboDeformVertexes->integer);
}

// In the lightMapping program normal mapping is bit 8 and parallax bit 16, so permutation 16 is
// skipped and 24 is built.
bool GLCompileMacro_USE_PARALLAX_MAPPING::MissesRequiredMacros(int permutation,
                                                               const std::vector<GLCompileMacro *> &macros) const {
  return !InPermutation(permutation, macros, USE_NORMAL_MAPPING);
}
bool GLCompileMacro_USE_REFLECTIVE_SPECULAR::MissesRequiredMacros(int permutation,
                                                                  const std::vector<GLCompileMacro *> &macros) const {
  return !InPermutation(permutation, macros, USE_NORMAL_MAPPING);
}

// ---- building

bool GLShader::GetCompileMacrosString(int permutation, char *out, int outSize) const {
  // Permutation 0 yields an empty string and true. On false the buffer may hold some of the names,
  // so its content must not be used.
  out[0] = 0;
  for (GLCompileMacro *macro : _compileMacros) {
    if (!(permutation & macro->GetBit())) continue;
    // Only macros present in the permutation are asked, each against the full list, so the result
    // does not depend on registration order.
    if (macro->HasConflictingMacros(permutation, _compileMacros) ||
        macro->MissesRequiredMacros(permutation, _compileMacros))
      return false;
    Br_strcat(out, outSize, macro->GetName());
    // The space after every name, the last one included, lets Build append the extra macros
    // directly.
    Br_strcat(out, outSize, " ");
  }
  return true;
}

// Reads a GLSL file and appends it; "Couldn't load" when it cannot be read.
static void AppendFile(glslText_t *t, const char *fileName) {
  void *buf = nullptr;
  const int len = ri.FS_ReadFile(fileName, &buf);
  if (len < 0 || !buf) ri.Error(ERR_DROP, "Couldn't load %s", fileName);
  // The length reported by the file system is used, so the copy does not look for a terminator.
  Text_Append(t, (const char *)buf, (size_t)len);
  ri.FS_FreeFile(buf);
}

// Assembles header, libraries and main file in that order and returns malloc'd text that the
// caller must free. The version line and the permutation's macros are left out because they are
// added later in front of it, which is what lets one text serve all permutations.
char *GLShader::BuildGPUShaderText(const char *mainShaderName, const char *libShaderNames, GLenum shaderType) const {
  GL_CheckErrors();
  const bool vertex = shaderType == GL_VERTEX_SHADER;
  const char *const pattern = vertex ? "glsl/%s_vp.glsl" : "glsl/%s_fp.glsl";
  // Static to keep 32000 bytes off the stack; as a result the function cannot run on two threads
  // at once.
  static char header[GLSL_HEADER_SIZE];
  char fileName[GLSL_FILE_NAME_SIZE];

  glslText_t libs = {nullptr, 0, 0};
  // Makes the library text a valid empty string even when the list names no libraries.
  Text_Append(&libs, "", 0);
  char names[GLSL_MACRO_STRING_SIZE];
  // The parser moves a cursor through the list, so it works on a local copy; a null list is
  // treated as empty.
  Br_strncpyz(names, libShaderNames ? libShaderNames : "", sizeof(names));
  char *cursor = names;
  for (;;) {
    const char *token = COM_ParseExt2(&cursor, brfalse);
    if (!token[0]) break;
    Com_sprintf(fileName, sizeof(fileName), pattern, token);
    if (vertex) ri.Printf(PRINT_DEVELOPER, "...loading vertex shader '%s'\n", fileName);
    AppendFile(&libs, fileName);
  }

  // For example, a main name of "generic" gives glsl/generic_vp.glsl for the vertex stage and
  // glsl/generic_fp.glsl for the fragment stage.
  Com_sprintf(fileName, sizeof(fileName), pattern, mainShaderName);
  ri.Printf(PRINT_DEVELOPER, vertex ? "...loading vertex main() shader '%s'\n" : "...loading fragment main() shader '%s'\n",
            fileName);
  glslText_t main = {nullptr, 0, 0};
  AppendFile(&main, fileName);

  GLSL_BuildHeader(header, sizeof(header));
  glslText_t all = {nullptr, 0, 0};
  Text_Append(&all, header, strlen(header));
  Text_Append(&all, libs.text, libs.length);
  Text_Append(&all, main.text, main.length);
  free(libs.text);
  free(main.text);
  return all.text;
}

void GLShader::PrintShaderSource(GLuint object) {
  GLint length = 0;
  glGetShaderiv(object, GL_SHADER_SOURCE_LENGTH, &length);
  if (length <= 0) return;
  char *text = (char *)ri.Hunk_AllocateTempMemory(length + 1);
  glGetShaderSource(object, length + 1, nullptr, text);
  text[length] = 0;
  char piece[GLSL_PRINT_PIECE + 1];
  // Long text is printed in pieces of 1023 characters plus a terminator. A source of 2500
  // characters comes out in three, starting at 0, 1023 and 2046; the added line break can fall in
  // the middle of a source line.
  for (int i = 0; i < length; i += GLSL_PRINT_PIECE) {
    Br_strncpyz(piece, text + i, sizeof(piece));
    ri.Printf(PRINT_ALL, "%s\n", piece);
  }
  ri.Hunk_FreeTempMemory(text);
}

void GLShader::PrintInfoLog(GLuint object, bool developerOnly) {
  const int level = developerOnly ? PRINT_DEVELOPER : PRINT_ALL;
  // Accepts a shader or a program object. GL draws both kinds of name from one set, so this test
  // is enough to choose the matching query functions.
  const bool isProgram = glIsProgram(object) == GL_TRUE;
  GLint length = 0;
  if (isProgram)
    glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
  else
    glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
  ri.Printf(level, "compile log:\n");
  if (length <= 0) return;
  char *text = (char *)ri.Hunk_AllocateTempMemory(length + 1);
  if (isProgram)
    glGetProgramInfoLog(object, length + 1, nullptr, text);
  else
    glGetShaderInfoLog(object, length + 1, nullptr, text);
  text[length] = 0;
  // The length GL reports includes the terminator, so the real text length is measured again to
  // avoid printing an empty last piece.
  const int textLength = (int)strlen(text);
  char piece[GLSL_PRINT_PIECE + 1];
  for (int i = 0; i < textLength; i += GLSL_PRINT_PIECE) {
    Br_strncpyz(piece, text + i, sizeof(piece));
    ri.Printf(level, "%s\n", piece);
  }
  ri.Hunk_FreeTempMemory(text);
}

// Compiles one stage and attaches it to the program. On failure the source is printed before the
// log, so the log's messages can be matched to it, and the drop error leaves this function without
// returning.
void GLShader::CompileGPUShader(GLuint program, const char *programName, const char *shaderText, int shaderTextSize,
                                GLenum shaderType) const {
  const GLuint shader = glCreateShader(shaderType);
  GL_CheckErrors();
  const GLint length = shaderTextSize;
  glShaderSource(shader, 1, &shaderText, &length);
  glCompileShader(shader);
  GL_CheckErrors();
  GLint compiled = GL_FALSE;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
  if (!compiled) {
    PrintShaderSource(shader);
    PrintInfoLog(shader, false);
    ri.Error(ERR_DROP, "Couldn't compile %s %s", shaderType == GL_VERTEX_SHADER ? "vertex shader" : "fragment shader",
             programName);
  }
  glAttachShader(program, shader);
  GL_CheckErrors();
  // After attaching, this only marks the shader for deletion: GL keeps it while it is attached and
  // releases it along with the program.
  glDeleteShader(shader);
  GL_CheckErrors();
}

// Has to run before linking, because bindings take effect only at the next link. Names that a
// shader does not use are allowed, so the whole table is bound every time and each attribute has
// the same location in all permutations.
void GLShader::BindAttribLocations(GLuint program) const {
  for (int i = 0; i < ATTR_INDEX_MAX; i++) glBindAttribLocation(program, i, attribNames[i]);
}

void GLShader::LinkProgram(GLuint program) const {
  // The hint must be set before the link for the driver to keep a binary that SaveShaderProgram
  // can fetch.
  if (glConfig2.getProgramBinaryAvailable) glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
  glLinkProgram(program);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  if (!linked) {
    PrintInfoLog(program, false);
    ri.Error(ERR_DROP, "Shaders failed to link!!!");
  }
}

// GL validates against the current state, sampler units included. Samplers of different types that
// still share unit 0 would fail, which is why Build assigns the units first.
void GLShader::ValidateProgram(GLuint program) const {
  glValidateProgram(program);
  GLint valid = GL_FALSE;
  glGetProgramiv(program, GL_VALIDATE_STATUS, &valid);
  if (!valid) {
    PrintInfoLog(program, false);
    ri.Error(ERR_DROP, "Shaders failed to validate!!!");
  }
}

// Needed for loaded binaries as well as compiled programs, since the locations are stored in the
// slot and not in the cache files.
void GLShader::UpdateShaderProgramUniformLocations(shaderProgram_t *shaderProgram) const {
  for (GLUniform *u : _uniforms) u->UpdateShaderProgramUniformLocation(shaderProgram);
}

// ---- the binary cache
// "glsl/<name>_<n>.bin" holds the driver's format word and binary;
// "glsl/<name>_<n>.key" the 64-bit key of the texts and the driver it was
// made from. A binary without its matching key is stale and not used.

static void CacheName(char *out, int size, const char *pname, int i, const char *ext) {
  Com_sprintf(out, size, "glsl/%s_%d.%s", pname, i, ext);
}

// Returns true only when the program is linked and ready. Any false result sends the caller on to
// compile into the same program object.
bool GLShader::LoadShaderProgram(GLuint program, const char *pname, int i) const {
  if (!glConfig2.getProgramBinaryAvailable) return false;
  char fileName[GLSL_FILE_NAME_SIZE];
  CacheName(fileName, sizeof(fileName), pname, i, "key");
  void *keyBuf = nullptr;
  const int keyLen = ri.FS_ReadFile(fileName, &keyBuf);
  if (!keyBuf) return false;
  uint64_t key = 0;
  // The length is tested first so that memcpy never reads past a short file; memcpy also avoids
  // relying on the buffer's alignment.
  const bool keyMatches = keyLen == GLSL_CACHE_KEY_BYTES && (memcpy(&key, keyBuf, sizeof(key)), key == _cacheKey);
  ri.FS_FreeFile(keyBuf);
  if (!keyMatches) return false;

  CacheName(fileName, sizeof(fileName), pname, i, "bin");
  void *buf = nullptr;
  const int len = ri.FS_ReadFile(fileName, &buf);
  if (!buf) return false;
  // a file that holds no more than its format word carries no binary
  if (len <= GLSL_CACHE_FORMAT_BYTES) {
    ri.FS_FreeFile(buf);
    return false;
  }
  GLenum format;
  memcpy(&format, buf, sizeof(format));
  glProgramBinary(program, format, (const byte *)buf + GLSL_CACHE_FORMAT_BYTES, len - GLSL_CACHE_FORMAT_BYTES);
  // a binary the driver refuses counts as absent: its errors are not ours
  for (int n = 0; n < 16 && glGetError() != GL_NO_ERROR; n++) {
  }
  GLint linked = GL_FALSE;
  // A refused binary shows up as a failed link status, so this is the real test of whether the
  // load worked.
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  ri.FS_FreeFile(buf);
  return linked == GL_TRUE;
}

void GLShader::SaveShaderProgram(GLuint program, const char *pname, int i) const {
  if (!glConfig2.getProgramBinaryAvailable) return;
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  if (length <= 0) return;  // the driver offers no binary for it
  // Room for the format word is reserved in front, so word and binary can be written as one file.
  byte *data = (byte *)ri.Hunk_AllocateTempMemory(length + GLSL_CACHE_FORMAT_BYTES);
  GLenum format = 0;
  GLsizei written = 0;
  glGetProgramBinary(program, length, &written, &format, data + GLSL_CACHE_FORMAT_BYTES);
  // Nothing is written after a GL error or an empty result; a program that cannot be cached is
  // still usable.
  if (glGetError() == GL_NO_ERROR && written > 0) {
    memcpy(data, &format, sizeof(format));
    char fileName[GLSL_FILE_NAME_SIZE];
    CacheName(fileName, sizeof(fileName), pname, i, "bin");
    ri.FS_WriteFile(fileName, data, written + GLSL_CACHE_FORMAT_BYTES);
    // The key is written after the binary. If writing stops between the two, a key from an older
    // build does not match the new texts and the binary is ignored.
    CacheName(fileName, sizeof(fileName), pname, i, "key");
    ri.FS_WriteFile(fileName, &_cacheKey, sizeof(_cacheKey));
  }
  ri.Hunk_FreeTempMemory(data);
}

// The key of one permutation: both texts as compiled and the driver.
static uint64_t CacheKey(const char *vertexText, const char *fragmentText) {
  uint64_t h = FNV64_OFFSET;
  // Each terminator is hashed too, so moving text from the end of one string to the start of the
  // next changes the key.
  h = Fnv1a(h, vertexText, strlen(vertexText) + 1);
  h = Fnv1a(h, fragmentText, strlen(fragmentText) + 1);
  // With the driver's own strings in the key, a driver update or another graphics card makes the
  // old binaries stale.
  static const GLenum strings[] = {GL_VENDOR, GL_RENDERER, GL_VERSION};
  for (GLenum s : strings) {
    const char *v = (const char *)glGetString(s);
    if (!v) v = "";
    h = Fnv1a(h, v, strlen(v) + 1);
  }
  return h;
}

// Fills one slot: it builds the final text of both stages as prologue, macros, then the shared
// stage text, and next tries the cache before compiling. The version line has to come first, as
// GLSL requires, and the macros have to precede the header so that its guards see them.
void GLShader::CompileAndLinkGPUShaderProgram(shaderProgram_t *program, const char *programName,
                                              const char *vertexShaderText, const char *fragmentShaderText,
                                              const char *compileMacros, int iteration) {
  Br_strncpyz(program->name, programName, sizeof(program->name));
  free(program->compileMacros);
  program->compileMacros = GLSL_CopyString(compileMacros);
  program->program = glCreateProgram();
  // Only the program's base attributes are recorded; those of the macros are added when drawing,
  // in SetRequiredVertexPointers.
  program->attribs = _vertexAttribsRequired;

  const bool gl3 = glConfig.driverType == GLDRV_OPENGL3;
  glslText_t macros = {nullptr, 0, 0};
  Text_Append(&macros, "", 0);
  char names[GLSL_MACRO_STRING_SIZE];
  Br_strncpyz(names, compileMacros, sizeof(names));
  char *cursor = names;
  // Large enough for any token: the name appears twice and the fixed text with its terminator
  // takes 28 bytes, within the 32 added.
  char line[GLSL_MACRO_STRING_SIZE * 2 + 32];
  for (;;) {
    const char *token = COM_ParseExt2(&cursor, brfalse);
    if (!token[0]) break;
    // Turns each name into a define with the value 1, so shaders can use both #ifdef and #if. The
    // guard makes a repeated name harmless.
    Com_sprintf(line, sizeof(line), "#ifndef %s\n#define %s 1\n#endif\n", token, token);
    Text_Append(&macros, line, strlen(line));
  }
  glslText_t vs = {nullptr, 0, 0}, fs = {nullptr, 0, 0};
  const char *vp = gl3 ? vertexPrologueGL3 : prologue120;
  const char *fp = gl3 ? fragmentPrologueGL3 : prologue120;
  Text_Append(&vs, vp, strlen(vp));
  Text_Append(&vs, macros.text, macros.length);
  Text_Append(&vs, vertexShaderText, strlen(vertexShaderText));
  Text_Append(&fs, fp, strlen(fp));
  Text_Append(&fs, macros.text, macros.length);
  Text_Append(&fs, fragmentShaderText, strlen(fragmentShaderText));
  free(macros.text);
  // the object owns the texts while they are compiled, so an error frees them later
  free(_vertexText);
  free(_fragmentText);
  _vertexText = vs.text;
  _fragmentText = fs.text;
  // Hashed over the complete texts, so a change in a shader file, a macro or a setting that
  // reaches the header invalidates the cached binary by itself.
  _cacheKey = CacheKey(vs.text, fs.text);

  if (!r_recompileShaders->integer && LoadShaderProgram(program->program, programName, iteration)) {
    // A loaded binary is already linked and carries its attribute locations, so compiling, binding
    // and linking are all skipped.
    glsl_numLoaded++;
    return;
  }
  glsl_numCompiled++;

  CompileGPUShader(program->program, programName, vs.text, (int)vs.length, GL_VERTEX_SHADER);
  CompileGPUShader(program->program, programName, fs.text, (int)fs.length, GL_FRAGMENT_SHADER);
  BindAttribLocations(program->program);
  LinkProgram(program->program);
}

void GLShader::Build(const buildInfo_t &info) {
  ri.Printf(PRINT_ALL, "/// -------------------------------------------------\n");
  if (info.banner)
    ri.Printf(PRINT_ALL, "%s", info.banner);
  else
    ri.Printf(PRINT_ALL, "/// creating %s shaders ------------------------\n", _name);
  const int start = ri.Milliseconds();
  // One slot per combination of macros: the 7 macros of the generic program give 128. The slot
  // index is the active-macro word itself.
  const size_t numPermutations = (size_t)1 << GetNumOfCompiledMacros();
  // The vector gets its full size before any slot is filled and does not grow during the build, so
  // pointers to slots, such as _currentProgram, stay valid.
  _shaderPrograms.assign(numPermutations, shaderProgram_t());
  for (shaderProgram_t &p : _shaderPrograms) memset(&p, 0, sizeof(p));

  // both stage texts are shared by every permutation; the object owns them
  // (and frees them when an error leaves it half built)
  free(_stageVertex);
  free(_stageFragment);
  _stageFragment = nullptr;
  _stageVertex = BuildGPUShaderText(info.mainFile, info.vertexLibs, GL_VERTEX_SHADER);
  _stageFragment = BuildGPUShaderText(info.mainFile, info.fragmentLibs, GL_FRAGMENT_SHADER);

  if (info.reporting & GLSL_REPORT_BAR) {
    ri.Printf(PRINT_ALL, "...compiling %s shaders\n", _name);
    GLSL_ProgressBarHeader();
  }
  glslProgressBar_t bar = {0, 0};
  int compiled = 0;
  char macros[GLSL_MACRO_STRING_SIZE];
  for (size_t p = 0; p < numPermutations; p++) {
    // Advanced before the rules are checked, so skipped permutations count towards the bar and the
    // last index always reaches the closing line break.
    if (info.reporting & GLSL_REPORT_BAR) GLSL_ProgressBarAdvance(&bar, (uint32_t)p, (uint32_t)numPermutations);
    // A skipped slot stays zero-filled, and its program value of 0 is what BindProgram recognises
    // as not built.
    if (!GetCompileMacrosString((int)p, macros, sizeof(macros))) continue;
    if (info.reporting & GLSL_REPORT_LIST) ri.Printf(PRINT_DEVELOPER, "Compile macros: '%s'\n", macros);
    // Extra macros are appended after the rules have run and have no bit, so they apply to all
    // built permutations without taking part in the choice between them.
    if (info.extraMacros) Br_strcat(macros, sizeof(macros), info.extraMacros);
    shaderProgram_t *slot = &_shaderPrograms[p];
    CompileAndLinkGPUShaderProgram(slot, info.linkName ? info.linkName : _name, _stageVertex, _stageFragment, macros,
                                   (int)p);
    UpdateShaderProgramUniformLocations(slot);
    // Each table row names a sampler and the slot member that stores its location. A sampler the
    // driver removed from this permutation gets -1, which glUniform1i ignores.
    for (int s = 0; s < info.numSamplers; s++)
      slot->*(info.samplers[s].field) = glGetUniformLocation(slot->program, info.samplers[s].name);
    // glUniform1i acts on the program in use, so the slot is made current just for setting the
    // units. They belong to the program object and need not be set again when drawing.
    glUseProgram(slot->program);
    for (int s = 0; s < info.numSamplers; s++) glUniform1i(slot->*(info.samplers[s].field), info.samplers[s].unit);
    glUseProgram(0);
    // glUseProgram was called directly, so the renderer's record of the bound program is cleared
    // to agree with GL.
    glState.currentProgram = nullptr;
    ValidateProgram(slot->program);
    GL_CheckErrors();
    SaveShaderProgram(slot->program, slot->name, (int)p);
    compiled++;
  }
  free(_stageVertex);
  free(_stageFragment);
  free(_vertexText);
  free(_fragmentText);
  // Cleared so that neither the destructor nor a later build frees the same texts again.
  _stageVertex = _stageFragment = _vertexText = _fragmentText = nullptr;
  if (info.lineBreakAfterBar) ri.Printf(PRINT_ALL, "\n");
  // Leaves GetProgram pointing at the slot for the current macro word once the build has ended.
  SelectProgram();
  ri.Printf(PRINT_ALL, "...compiled %i %s shader permutations in %5.2f seconds\n", compiled, _name,
            (ri.Milliseconds() - start) * 0.001);
}

// ---- drawing

void GLShader::SelectProgram() {
  // Only bits of registered macros enter the index, so a stray higher bit in the word cannot lead
  // outside the table. With bits 1 and 4 active the slot is 5.
  int index = 0;
  const size_t n = _compileMacros.size();
  for (size_t i = 0; i < n; i++)
    if (_activeMacros & (1 << i)) index += 1 << i;
  // Null before the first build, when the table is empty; BindProgram checks for that.
  _currentProgram = (size_t)index < _shaderPrograms.size() ? &_shaderPrograms[index] : nullptr;
}

void GLShader::BindProgram() {
  SelectProgram();
  // Catches a combination the rules skipped as well as a program that was never built. The active
  // macro names are gathered first so that the message shows which combination was asked for.
  if (!_currentProgram || !_currentProgram->program) {
    char macros[GLSL_MACRO_STRING_SIZE];
    macros[0] = 0;
    for (GLCompileMacro *m : _compileMacros) {
      if (!(_activeMacros & m->GetBit())) continue;
      Br_strcat(macros, sizeof(macros), m->GetName());
      Br_strcat(macros, sizeof(macros), " ");
    }
    ri.Error(ERR_FATAL, "Invalid shader configuration: shader = '%s', macros = '%s'", _name, macros);
  }
  GL_BindProgram(_currentProgram);
}

void GLShader::SetRequiredVertexPointers() {
  // Joins the program's fixed attributes with the extra bits set through AddVertexAttribBit, then
  // adds those of each active macro. It reads the macro word and not the bound slot, so it should
  // run after the macros for the draw are set.
  uint32_t attribs = _vertexAttribsRequired | _vertexAttribs;
  for (GLCompileMacro *m : _compileMacros)
    if (_activeMacros & m->GetBit()) attribs |= m->GetRequiredVertexAttributes();
  GL_VertexAttribsState(attribs);
}
