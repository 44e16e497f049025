// test_glsl_rules.cpp: the GLSL program core without a GL context: the
// generated header row by row and its shadow block, the permutation macro
// strings and the macro rules, selection, the attribute sets and the
// progress bar, on bare programs of the probe build.
#include "../renderer_images/image_bench.h"

#include <string>
#include <vector>

// EGLCompileMacro values
enum { M_ALPHA, M_PORTAL, M_FRUSTUM, M_SKIN, M_ANIM, M_DEFORM, M_TCENV, M_TCLM, M_NORMAL, M_PARALLAX, M_REFLECT,
       M_SHADOW, M_TWOSIDED, M_EYE, M_BRIGHT, M_LIGHTDIR };

class GlslRules : public ImageBench {
 public:
  using ImageBench::Set;
  const glslProbe_t *glsl = nullptr;
  Caps caps;

  void SetUp() override {
    ImageBench::SetUp();
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    glsl = probeFn()->glsl;
    ASSERT_TRUE(glsl);
  }
  void Force() { img->forceCaps(&caps.c, &caps.c2); }
  std::string Header() {
    static char buf[32000];
    glsl->header(buf, sizeof(buf));
    return buf;
  }
  int Count(const std::vector<int> &types) { return glsl->countBuilt(types.data(), (int)types.size()); }
};

static bool Has(const std::string &text, const std::string &piece) { return text.find(piece) != std::string::npos; }

TEST_F(GlslRules, HeaderRowsFollowTheirConditions) {
  struct Row {
    const char *what;
    void (*setUp)(GlslRules *t);
    const char *text;
  };
  const Row rows[] = {
      {"always", [](GlslRules *) {}, "#ifndef COMPAT_Br3A\n#define COMPAT_Br3A 1\n#endif\n#ifndef COMPAT_Dorn\n"
                                     "#define COMPAT_Dorn 1\n#endif\n#ifndef r_SpecularExponent\n"},
      {"specular scale", [](GlslRules *t) { t->Set("r_specularScale", "0.25"); },
       "#ifndef r_SpecularScale\n#define r_SpecularScale 0.250000\n#endif\n#ifndef M_PI\n"
       "#define M_PI 3.14159265358979323846f\n#endif\n#ifndef MAX_SHADOWMAPS\n#define MAX_SHADOWMAPS 5\n#endif\n"
       "#ifndef MAX_SHADER_DEFORM_PARMS\n#define MAX_SHADER_DEFORM_PARMS 28\n#endif\n"
       "#ifndef deform_t\n#define deform_t\n#define DEFORM_WAVE 1\n#define DEFORM_BULGE 3\n#define DEFORM_MOVE 4\n#endif\n"
       "#ifndef genFunc_t\n#define genFunc_t\n#define GF_NONE 0.0\n#define GF_SIN 1.0\n#define GF_SQUARE 2.0\n"
       "#define GF_TRIANGLE 3.0\n#define GF_SAWTOOTH 4.0\n#define GF_INVERSE_SAWTOOTH 5.0\n#define GF_NOISE 6.0\n#endif\n"
       "#ifndef alphaTest_t\n#define alphaTest_t\n#define ATEST_GT_0 1\n#define ATEST_LT_128 2\n#define ATEST_GE_128 3\n"
       "#endif\n#ifndef r_FBufScale\n#define r_FBufScale vec2(0.000781, 0.001389)\n#endif\n"},
      {"no NPOT", [](GlslRules *) {}, "#define r_NPOTScale vec2(0.625000, 0.703125)\n"},
      {"NPOT", [](GlslRules *t) { t->caps.c2.textureNPOTAvailable = brtrue; t->Force(); },
       "#define r_NPOTScale vec2(1.000000, 1.000000)\n#endif\n#ifndef GLDRV_MESA\n"},
      {"ATI DX10", [](GlslRules *t) { t->caps.c.hardwareType = GLHW_ATI_DX10; t->Force(); },
       "#ifndef GLHW_ATI_DX10\n#define GLHW_ATI_DX10 1\n#endif\n"},
      {"deferred", [](GlslRules *t) {
         t->Set("r_deferredShading", "1");
         t->caps.c2.maxColorAttachments = 4, t->caps.c2.maxDrawBuffers = 4;
         t->caps.c2.textureFloatAvailable = t->caps.c2.drawBuffersAvailable = brtrue;
         t->Force();
       }, "#ifndef r_DeferredShading\n#define r_DeferredShading 1\n#endif\n"},
      {"HDR", [](GlslRules *t) {
         t->Set("r_hdrRendering", "1");
         t->Set("r_hdrToneMappingOperator", "2");
         t->caps.c2.framebufferObjectAvailable = t->caps.c2.textureFloatAvailable = brtrue;
         t->Force();
       }, "#ifndef r_HDRToneMappingOperator\n#define r_HDRToneMappingOperator_2\n#endif\n#ifndef r_HDRGamma\n"},
      {"precomputed lighting", [](GlslRules *t) { t->Set("r_precomputedLighting", "1"); },
       "#ifndef r_precomputedLighting\n#define r_precomputedLighting 1\n#endif\n"},
      {"heat haze fix off Mesa", [](GlslRules *t) {
         t->Set("r_heatHazeFix", "1");
         t->caps.c.driverType = GLDRV_ICD, t->caps.c2.framebufferBlitAvailable = brtrue;
         t->Force();
       }, "#ifndef r_heatHazeFix\n#define r_heatHazeFix 1\n#endif\n"},
      {"light maps", [](GlslRules *t) { t->Set("r_showLightMaps", "1"); t->Set("r_showDeluxeMaps", "1"); },
       "#ifndef r_showLightMaps\n#define r_showLightMaps 1\n#endif\n#ifndef r_showDeluxeMaps\n"
       "#define r_showDeluxeMaps 1\n#endif\n"},
      {"no skinning", [](GlslRules *) {}, "#ifndef MAX_GLSL_BONES\n#define MAX_GLSL_BONES 4\n#endif\n"},
      {"skinning", [](GlslRules *t) {
         t->caps.c2.vboVertexSkinningAvailable = brtrue, t->caps.c2.maxVertexSkinningBones = 12;
         t->Force();
       }, "#ifndef r_VertexSkinning\n#define r_VertexSkinning 1\n#endif\n#ifndef MAX_GLSL_BONES\n"
          "#define MAX_GLSL_BONES 12\n#endif\n"},
      {"parallax", [](GlslRules *t) { t->Set("r_normalMapping", "1"); t->Set("r_parallaxMapping", "1"); },
       "#ifndef r_NormalMapping\n#define r_NormalMapping 1\n#endif\n#ifndef r_ParallaxMapping\n"},
      {"wrap-around", [](GlslRules *t) { t->Set("r_wrapAroundLighting", "0.5"); },
       "#ifndef r_WrapAroundLighting\n#define r_WrapAroundLighting 0.500000\n#endif\n"},
      {"half Lambert", [](GlslRules *t) { t->Set("r_halfLambertLighting", "1"); },
       "#ifndef r_HalfLambertLighting\n#define r_HalfLambertLighting 1\n#endif\n"},
      {"rim", [](GlslRules *t) { t->Set("r_rimLighting", "1"); t->Set("r_rimExponent", "3"); },
       "#ifndef r_RimLighting\n#define r_RimLighting 1\n#endif\n#ifndef r_RimColor\n"
       "#define r_RimColor vec4(0.26, 0.19, 0.16, 0.0)\n#endif\n#ifndef r_RimExponent\n#define r_RimExponent 3.000000\n"
       "#endif\n#line 0\n"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    caps = Caps();
    Force();
    row.setUp(this);
    const std::string h = Header();
    EXPECT_TRUE(Has(h, row.text)) << h;
    EXPECT_EQ(h.substr(h.size() - 8), "#line 0\n");
    EXPECT_EQ(h.find("#line"), h.size() - 8);
  }
  // conditions that stay off: Mesa keeps the heat-haze fix out, and nothing
  // names the deferred define without four attachments
  caps = Caps();
  Force();
  Set("r_heatHazeFix", "1");
  Set("r_deferredShading", "1");
  Set("r_normalMapping", "0");
  Set("r_wrapAroundLighting", "0");
  const std::string h = Header();
  EXPECT_FALSE(Has(h, "r_heatHazeFix"));
  EXPECT_FALSE(Has(h, "r_DeferredShading"));
  EXPECT_FALSE(Has(h, "r_NormalMapping"));
  EXPECT_FALSE(Has(h, "r_WrapAroundLighting"));
  EXPECT_TRUE(Has(h, "#ifndef GLDRV_MESA\n#define GLDRV_MESA 1\n#endif\n"));
}

TEST_F(GlslRules, ShadowBlockForEveryShadowMode) {
  caps.c2.textureFloatAvailable = caps.c2.framebufferObjectAvailable = brtrue;
  Force();
  struct Mode {
    const char *shadows, *soft;
    const char *filter;  // null: no block at all
    const char *tail;
  };
  const Mode modes[] = {
      {"0", "3", nullptr, nullptr},
      {"1", "3", nullptr, nullptr},
      {"2", "0", "#ifndef ESM\n#define ESM 1\n#endif\n#ifndef VSM_EPSILON\n#define VSM_EPSILON 0.0001\n#endif\n", nullptr},
      {"3", "3", "#ifndef ESM\n", "#ifndef r_PCFSamples\n#define r_PCFSamples 4.0\n#endif\n"},
      {"4", "6", "#ifndef VSM\n#define VSM 1\n#endif\n#ifndef VSM_EPSILON\n", "#ifndef PCSS\n#define PCSS 1\n#endif\n"},
      {"5", "1", "#ifndef VSM\n", "#define r_PCFSamples 2.0\n"},
      {"6", "0", "#ifndef EVSM\n#define EVSM 1\n#endif\n#ifndef r_EVSMExponents\n"
                 "#define r_EVSMExponents vec2(42.000000, 42.000000)\n#endif\n#ifndef VSM_EPSILON\n", nullptr},
  };
  for (const Mode &m : modes) {
    SCOPED_TRACE(m.shadows);
    Set("cg_shadows", m.shadows);
    Set("r_softShadows", m.soft);
    const std::string h = Header();
    if (!m.filter) {
      EXPECT_FALSE(Has(h, "VSM_EPSILON"));
      EXPECT_FALSE(Has(h, "ESM"));
      EXPECT_FALSE(Has(h, "r_PCFSamples"));
      EXPECT_FALSE(Has(h, "PCSS"));
      continue;
    }
    EXPECT_TRUE(Has(h, m.filter)) << h;
    if (m.tail) EXPECT_TRUE(Has(h, m.tail)) << h;
    EXPECT_EQ(Has(h, "PCSS"), !strcmp(m.soft, "6"));
  }
  // without float textures there is no block, whatever the mode
  caps.c2.textureFloatAvailable = brfalse;
  Force();
  Set("cg_shadows", "3");
  EXPECT_FALSE(Has(Header(), "VSM_EPSILON"));
}

TEST_F(GlslRules, MacroRulesBuildTheExampleSlots) {
  const std::vector<int> example = {M_PORTAL, M_ALPHA, M_SKIN, M_ANIM, M_DEFORM, M_NORMAL, M_PARALLAX, M_REFLECT};
  caps.c.driverType = GLDRV_OPENGL3;
  caps.c2.vboVertexSkinningAvailable = brtrue;
  Force();
  Set("r_vboDeformVertexes", "1");
  EXPECT_EQ(Count(example), 120);
  caps.c2.vboVertexSkinningAvailable = brfalse;
  Force();
  EXPECT_EQ(Count(example), 80);
  Set("r_vboDeformVertexes", "0");
  EXPECT_EQ(Count(example), 40);
  // GPU deforms need the OpenGL 3 class even with the setting on
  Set("r_vboDeformVertexes", "1");
  caps.c.driverType = GLDRV_MESA;
  Force();
  EXPECT_EQ(Count(example), 40);
  // a program without macros has its one slot
  EXPECT_EQ(Count({}), 1);
}

TEST_F(GlslRules, MacroStringsNameTheMacrosInRegistrationOrder) {
  caps.c2.vboVertexSkinningAvailable = brtrue;
  Force();
  const std::vector<int> m = {M_PORTAL, M_ALPHA, M_SKIN, M_ANIM, M_NORMAL, M_PARALLAX, M_REFLECT};
  struct Case {
    int permutation;
    bool built;
    const char *text;
  };
  const Case cases[] = {
      {0, true, ""},
      {1 | 2, true, "USE_PORTAL_CLIPPING USE_ALPHA_TESTING "},
      {4 | 8, false, ""},                       // skinning with animation
      {4 | 8 | 1, false, ""},
      {32, false, ""},                          // parallax without normal mapping
      {64, false, ""},                          // reflective specular without it
      {16 | 32 | 64, true, "USE_NORMAL_MAPPING USE_PARALLAX_MAPPING USE_REFLECTIVE_SPECULAR "},
      {8 | 16, true, "USE_VERTEX_ANIMATION USE_NORMAL_MAPPING "},
  };
  for (const Case &c : cases) {
    char out[1024];
    SCOPED_TRACE(c.permutation);
    EXPECT_EQ(glsl->macroString(m.data(), (int)m.size(), c.permutation, out, sizeof(out)), c.built ? brtrue : brfalse);
    if (c.built) EXPECT_STREQ(out, c.text);
  }
  // the animation-first order refuses the pair through the animation macro too
  const std::vector<int> animFirst = {M_ANIM, M_SKIN};
  EXPECT_EQ(Count(animFirst), 3);
  caps.c2.vboVertexSkinningAvailable = brfalse;
  Force();
  EXPECT_EQ(Count(animFirst), 2);
}

TEST_F(GlslRules, SelectionIgnoresBitsAboveTheMacroCount) {
  const std::vector<int> m = {M_PORTAL, M_ALPHA, M_BRIGHT};
  const struct {
    int active, slot;
  } cases[] = {{0, 0}, {5, 5}, {7, 7}, {8, 0}, {0x7ffffff8 | 3, 3}, {-1, 7}};
  for (const auto &c : cases) EXPECT_EQ(glsl->selectIndex(m.data(), (int)m.size(), c.active), c.slot) << c.active;
  EXPECT_EQ(glsl->selectIndex(nullptr, 0, 0xff), 0);
}

TEST_F(GlslRules, RequiredAttributesFollowTheEnabledMacros) {
  const std::vector<int> m = {M_ANIM, M_NORMAL, M_SKIN, M_DEFORM, M_TCLM};
  const int n = (int)m.size();
  Set("r_normalMapping", "0");
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 1, 0), 0x4820u | 1u);  // the bare program's position
  Set("r_normalMapping", "1");
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 1, 0), 0x7820u | 1u);
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 2, 0x40), 0x38u | 0x40u | 1u);  // normal mapping, colour switched on
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 4, 0), 0x600u | 1u);
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 8 | 16, 0), 0x20u | 0x4u | 1u);
  EXPECT_EQ(glsl->requiredAttribs(m.data(), n, 0x100, 0), 1u);  // no macro there
}

TEST_F(GlslRules, ProgressBarEndsWithFiftyOneStars) {
  const std::string head = "0%  10   20   30   40   50   60   70   80   90   100%\n"
                           "|----|----|----|----|----|----|----|----|----|----|\n";
  for (unsigned n = 1; n <= 512; n++) {
    const std::string out = Output([&] {
      glsl->progressBar(n);
      fflush(stdout);
    });
    ASSERT_EQ(out, head + std::string(51, '*') + "\n") << n;
  }
}

TEST_F(GlslRules, TheTenthMacroIsADropError) {
  std::string out = Output([&] { glsl->registerMacros(9); });
  EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
  out = Output([&] { glsl->registerMacros(10); });
  EXPECT_NE(out.find("DROP: Can't register more than 9 compile macros for a single shader"), std::string::npos) << out;
}
