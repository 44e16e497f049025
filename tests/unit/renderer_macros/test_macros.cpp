// test_macros.cpp: the compile macro classes: what each class reports, the
// bit each macro takes from its place among the program's macros, the
// classes' Enable, Disable and Set operations on the program's word, the
// deform macro that stays off without GPU deforms, the refused tenth
// macro; and on the recording GL, the registry's programs built on these
// classes: their macros in bit order, and words that select no built
// permutation.
#include "../renderer_buffers/buffer_bench.h"
#include "probe_macros.h"

#include <string>
#include <vector>

namespace {

// EGLCompileMacro values
enum { M_ALPHA, M_PORTAL, M_FRUSTUM, M_SKIN, M_ANIM, M_DEFORM, M_TCENV, M_TCLM, M_NORMAL, M_PARALLAX, M_REFLECT,
       M_SHADOW, M_TWOSIDED, M_EYE, M_BRIGHT, M_LIGHTDIR, M_GBUFFER };

enum { A_LIGHTCOORD = 0x4, A_TANGENT = 0x8, A_BINORMAL = 0x10, A_NORMAL = 0x20, A_BONES = 0x600 };

class RendererMacros : public ImageBench {
 protected:
  const macrosProbe_t *M = nullptr;
  Caps caps;

  void SetUp() override {
    Fake_CvarResetAll();
    Start(caps);
    R_ProbeMacros_t fn = (R_ProbeMacros_t)dlsym(lib, "R_ProbeMacros");
    ASSERT_TRUE(fn);
    M = fn();
  }
  void TearDown() override {
    if (M) M->release();
    ImageBench::TearDown();
  }

  void Force() { img->forceCaps(&caps.c, &caps.c2); }
  void GPUDeforms(glDriverType_t driver, const char *setting) {
    caps.c.driverType = driver;
    Force();
    Set("r_vboDeformVertexes", setting);
  }

  std::string Bare(const std::vector<int> &types) {
    return Output([&] { M->bare(types.data(), (int)types.size()); });
  }
  probeMacro_t At(int index) {
    probeMacro_t m = {nullptr, -1, 0, 0};
    EXPECT_TRUE(M->macro(index, &m)) << index;
    return m;
  }
  int IndexOf(const char *name) {
    for (int i = 0; i < M->numMacros(); i++)
      if (!strcmp(At(i).name, name)) return i;
    ADD_FAILURE() << "no macro " << name;
    return -1;
  }
  // the macro names in bit order, each followed by a blank
  std::string Names() {
    std::string out;
    for (int i = 0; i < M->numMacros(); i++) out += std::string(At(i).name) + " ";
    return out;
  }

  void WriteGLSL() {
    WriteBlankPrograms();
  }
  void Build(const char *program) {
    std::string out = Output([&] { ASSERT_TRUE(M->build(program)); });
    ASSERT_EQ(out.find("DROP"), std::string::npos) << out;
    gl->clear();
  }
};

TEST_F(RendererMacros, EveryClassReportsItsNameTypeAndAttributes) {
  Set("r_normalMapping", "1");
  const struct {
    int type;
    const char *name;
    unsigned attribs;
  } classes[] = {
      {M_ALPHA, "USE_ALPHA_TESTING", 0},
      {M_PORTAL, "USE_PORTAL_CLIPPING", 0},
      {M_FRUSTUM, "USE_FRUSTUM_CLIPPING", 0},
      {M_SKIN, "USE_VERTEX_SKINNING", A_BONES},
      {M_ANIM, "USE_VERTEX_ANIMATION", 0x7820},
      {M_DEFORM, "USE_DEFORM_VERTEXES", A_NORMAL},
      {M_TCENV, "USE_TCGEN_ENVIRONMENT", A_NORMAL},
      {M_TCLM, "USE_TCGEN_LIGHTMAP", A_LIGHTCOORD},
      {M_NORMAL, "USE_NORMAL_MAPPING", A_TANGENT | A_BINORMAL | A_NORMAL},
      {M_PARALLAX, "USE_PARALLAX_MAPPING", 0},
      {M_REFLECT, "USE_REFLECTIVE_SPECULAR", 0},
      {M_SHADOW, "USE_SHADOWING", 0},
      {M_EYE, "EYE_OUTSIDE", 0},
      {M_BRIGHT, "BRIGHTPASS_FILTER", 0},
      {M_LIGHTDIR, "LIGHT_DIRECTIONAL", 0},
  };
  for (const auto &c : classes) {
    SCOPED_TRACE(c.name);
    Bare({c.type});
    ASSERT_EQ(M->numMacros(), 1);
    const probeMacro_t m = At(0);
    EXPECT_STREQ(m.name, c.name);
    EXPECT_EQ(m.type, c.type);
    EXPECT_EQ(m.bit, 1);
    EXPECT_EQ(m.attribs, c.attribs);
    // the object is of the class its type names (the probe reaches its own operations)
    EXPECT_TRUE(M->op(0, PROBE_MACRO_ENABLE));
  }
  // vertex animation reads the second frame's tangent space only with normal maps
  Set("r_normalMapping", "0");
  Bare({M_ANIM});
  EXPECT_EQ(At(0).attribs, 0x4820u);
  // plain defines of the programs, without a class
  for (int type : {M_TWOSIDED, M_GBUFFER}) {
    Bare({type});
    EXPECT_EQ(M->numMacros(), 0) << type;
  }
}

TEST_F(RendererMacros, BitsFollowTheOrderOfRegistrationNotTheType) {
  const std::vector<std::vector<int>> orders = {
      {M_PORTAL, M_ALPHA, M_DEFORM, M_NORMAL, M_PARALLAX},
      {M_PARALLAX, M_NORMAL, M_DEFORM, M_ALPHA, M_PORTAL},
      {M_LIGHTDIR, M_EYE, M_BRIGHT, M_SHADOW, M_REFLECT, M_TCLM, M_TCENV, M_FRUSTUM, M_SKIN},
  };
  for (const auto &types : orders) {
    SCOPED_TRACE(types[0]);
    Bare(types);
    ASSERT_EQ(M->numMacros(), (int)types.size());
    EXPECT_EQ(M->numSlots(), 1 << types.size());
    for (int i = 0; i < (int)types.size(); i++) {
      EXPECT_EQ(At(i).type, types[(size_t)i]);
      EXPECT_EQ(At(i).bit, 1 << i);
    }
    EXPECT_EQ(At(2).bit, 4) << "the third macro";
  }
}

// Each class's operations on the third macro (bit 4) of a program whose
// word has other bits set, some beyond its macros: only bit 4 moves.
TEST_F(RendererMacros, OperationsMoveOnlyTheMacrosOwnBit) {
  GPUDeforms(GLDRV_OPENGL3, "1");  // the deform macro acts plainly here
  const int others = 0x40000a03;
  const struct {
    int op;
    bool on;
  } steps[] = {
      {PROBE_MACRO_ENABLE, true},       {PROBE_MACRO_ENABLE, true},   // enabling twice changes nothing more
      {PROBE_MACRO_DISABLE, false},     {PROBE_MACRO_DISABLE, false}, // nor does disabling a clear macro
      {PROBE_MACRO_SET_ON, true},       {PROBE_MACRO_SET_ON, true},      {PROBE_MACRO_SET_OFF, false},
      {PROBE_MACRO_SET_OFF, false},     {PROBE_MACRO_BASE_ENABLE, true}, {PROBE_MACRO_BASE_ENABLE, true},
      {PROBE_MACRO_BASE_DISABLE, false}, {PROBE_MACRO_BASE_DISABLE, false},
  };
  for (int type = M_ALPHA; type <= M_LIGHTDIR; type++) {
    if (type == M_TWOSIDED) continue;
    SCOPED_TRACE(type);
    const int filler = type == M_ALPHA ? M_PORTAL : M_ALPHA;
    Bare({filler, filler, type});
    ASSERT_EQ(At(2).bit, 4);
    M->setWord(others);
    for (const auto &s : steps) {
      ASSERT_TRUE(M->op(2, s.op));
      EXPECT_EQ(M->word(), others | (s.on ? 4 : 0)) << "op " << s.op;
    }
  }
}

TEST_F(RendererMacros, DeformsAreEnabledOnlyWhereTheGPUDeforms) {
  const struct {
    glDriverType_t driver;
    const char *setting;
    bool gpu;
  } cases[] = {
      {GLDRV_OPENGL3, "1", true},
      {GLDRV_OPENGL3, "0", false},
      {GLDRV_MESA, "1", false},
      {GLDRV_ICD, "1", false},
      {GLDRV_ICD, "0", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("driver ") + std::to_string(c.driver) + " setting " + c.setting);
    GPUDeforms(c.driver, c.setting);
    Bare({M_PORTAL, M_DEFORM, M_ALPHA});
    const int deform = At(1).bit;
    for (int op : {PROBE_MACRO_SET_ON, PROBE_MACRO_ENABLE}) {
      // from clear, and from set (left by the program's previous user)
      for (int start : {1 | 4, 1 | 2 | 4}) {
        M->setWord(start);
        ASSERT_TRUE(M->op(1, op));
        EXPECT_EQ(M->word(), c.gpu ? start | deform : start & ~deform) << "op " << op << " from " << start;
      }
    }
    M->setWord(deform);
    ASSERT_TRUE(M->op(1, PROBE_MACRO_SET_OFF));
    EXPECT_EQ(M->word(), 0);
  }
}

TEST_F(RendererMacros, ATenthMacroIsRefusedAndNotRegistered) {
  const std::vector<int> nine = {M_PORTAL, M_ALPHA, M_SKIN, M_ANIM, M_DEFORM, M_NORMAL, M_PARALLAX, M_REFLECT,
                                 M_SHADOW};
  EXPECT_EQ(Bare(nine).find("DROP"), std::string::npos);
  EXPECT_EQ(At(8).bit, 256);
  for (int tenth : {M_LIGHTDIR, M_ALPHA, M_DEFORM}) {
    SCOPED_TRACE(tenth);
    std::vector<int> ten = nine;
    ten.push_back(tenth);
    EXPECT_EQ(Bare(ten), "DROP: Can't register more than 9 compile macros for a single shader\n");
    EXPECT_EQ(M->numMacros(), 9);
    EXPECT_EQ(Names(), "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_VERTEX_ANIMATION "
                       "USE_DEFORM_VERTEXES USE_NORMAL_MAPPING USE_PARALLAX_MAPPING USE_REFLECTIVE_SPECULAR "
                       "USE_SHADOWING ");
    EXPECT_EQ(M->numSlots(), 512);
  }
}

// Every program of the registry, built on the recording GL: its macros in
// bit order, one slot per combination of them.
TEST_F(RendererMacros, RegistryProgramsTakeTheirBitsInDeclarationOrder) {
  WriteGLSL();
  const std::string entity = "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_VERTEX_ANIMATION "
                             "USE_DEFORM_VERTEXES USE_NORMAL_MAPPING USE_PARALLAX_MAPPING ";
  const std::string world = "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_DEFORM_VERTEXES USE_NORMAL_MAPPING "
                            "USE_PARALLAX_MAPPING ";
  const std::string deferred = "USE_PORTAL_CLIPPING USE_FRUSTUM_CLIPPING USE_NORMAL_MAPPING USE_SHADOWING ";
  const std::string animated = "USE_PORTAL_CLIPPING USE_VERTEX_SKINNING USE_VERTEX_ANIMATION USE_DEFORM_VERTEXES ";
  const struct {
    const char *program;
    std::string macros;
  } programs[] = {
      {"generic", "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_VERTEX_ANIMATION "
                  "USE_DEFORM_VERTEXES USE_TCGEN_ENVIRONMENT USE_TCGEN_LIGHTMAP "},
      {"lightMapping", world},
      {"vertexLighting_DBS_world", world},
      {"vertexLighting_DBS_entity", entity + "USE_REFLECTIVE_SPECULAR "},
      {"geometricFill", entity + "USE_REFLECTIVE_SPECULAR "},
      {"deferredLighting_omniXYZ", deferred},
      {"deferredLighting_projXYZ", deferred},
      {"deferredLighting_directionalSun", deferred},
      {"forwardLighting_omniXYZ", entity + "USE_SHADOWING "},
      {"forwardLighting_projXYZ", entity + "USE_SHADOWING "},
      {"forwardLighting_directionalSun", entity + "USE_SHADOWING "},
      {"shadowFill", "USE_PORTAL_CLIPPING USE_ALPHA_TESTING USE_VERTEX_SKINNING USE_VERTEX_ANIMATION "
                     "USE_DEFORM_VERTEXES LIGHT_DIRECTIONAL "},
      {"reflection", animated + "USE_NORMAL_MAPPING "},
      {"skybox", "USE_PORTAL_CLIPPING "},
      {"fogBrenth3", animated + "EYE_OUTSIDE "},
      {"heatHaze", animated},
      {"toneMapping", "BRIGHTPASS_FILTER "},
      {"fogGlobal", ""},
      {"screen", ""},
      {"portal", ""},
      {"contrast", ""},
      {"cameraEffects", ""},
      {"blurX", ""},
      {"blurY", ""},
      {"debugShadowMap", ""},
  };
  for (const auto &p : programs) {
    SCOPED_TRACE(p.program);
    Build(p.program);
    EXPECT_EQ(Names(), p.macros);
    for (int i = 0; i < M->numMacros(); i++) EXPECT_EQ(At(i).bit, 1 << i);
    EXPECT_EQ(M->numSlots(), 1 << M->numMacros());
    // every class's operations reach its own bit in the real program
    for (int i = 0; i < M->numMacros(); i++) {
      M->setWord(0);
      ASSERT_TRUE(M->op(i, PROBE_MACRO_BASE_ENABLE));
      EXPECT_EQ(M->word(), 1 << i);
    }
  }
}

TEST_F(RendererMacros, WordsTheRulesRefuseSelectNoBuiltPermutation) {
  WriteGLSL();
  Build("lightMapping");
  const int parallax = IndexOf("USE_PARALLAX_MAPPING"), normal = IndexOf("USE_NORMAL_MAPPING");
  M->setWord(0);
  EXPECT_GT(M->selected(), 0);
  ASSERT_TRUE(M->op(parallax, PROBE_MACRO_ENABLE));
  EXPECT_EQ(M->word(), 16);
  EXPECT_EQ(M->selected(), 0) << "parallax without normal mapping is never built";
  ASSERT_TRUE(M->op(normal, PROBE_MACRO_SET_ON));
  EXPECT_GT(M->selected(), 0);

  // without GPU deforms (the bench's driver class) the class's own enable
  // keeps the program bindable; the base's plain enable would not
  const int deform = IndexOf("USE_DEFORM_VERTEXES");
  M->setWord(0);
  ASSERT_TRUE(M->op(deform, PROBE_MACRO_SET_ON));
  EXPECT_EQ(M->word(), 0);
  EXPECT_GT(M->selected(), 0);
  ASSERT_TRUE(M->op(deform, PROBE_MACRO_BASE_ENABLE));
  EXPECT_EQ(M->selected(), 0);

  Build("vertexLighting_DBS_entity");
  M->setWord(0);
  ASSERT_TRUE(M->op(IndexOf("USE_REFLECTIVE_SPECULAR"), PROBE_MACRO_ENABLE));
  EXPECT_EQ(M->selected(), 0);
  ASSERT_TRUE(M->op(IndexOf("USE_NORMAL_MAPPING"), PROBE_MACRO_ENABLE));
  EXPECT_GT(M->selected(), 0);
}

TEST_F(RendererMacros, BindingAParallaxOnlyWordIsFatal) {
  WriteGLSL();
  Build("lightMapping");
  M->setWord(0);
  ASSERT_TRUE(M->op(IndexOf("USE_PARALLAX_MAPPING"), PROBE_MACRO_SET_ON));
  EXPECT_FATAL(M->bind(), "Invalid shader configuration: shader = 'lightMapping', macros = 'USE_PARALLAX_MAPPING '");
  // with its requirement the same program binds
  ASSERT_TRUE(M->op(IndexOf("USE_NORMAL_MAPPING"), PROBE_MACRO_SET_ON));
  Output([&] { M->bind(); });
  EXPECT_EQ(gl->count("glUseProgram"), 1);
}

}  // namespace
