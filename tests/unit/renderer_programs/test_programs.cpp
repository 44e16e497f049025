// test_programs.cpp: the generic, fogBrenth3 and forward sun program
// classes built on the recording GL: each class's fixed attributes,
// uniforms in registration order, the files it reads (libraries by the
// GPU-deform condition), its log lines (the line break after the bar, the
// developer list of macro texts), the record names and cache stems, the
// extra defines on every permutation, the sampler lookups after the
// uniforms and the units set in table order before validation.
#include "../renderer_buffers/buffer_bench.h"
#include "probe_programs.h"

#include <string>
#include <vector>

namespace {

const char *const kFiles[] = {"generic", "fogBrenth3", "forwardLighting", "vertexSkinning", "vertexAnimation",
                              "deformVertexes", "reliefMapping"};

struct Sampler {
  const char *name;
  int unit;
};

struct ProgramCase {
  const char *name;
  unsigned attribs;
  std::vector<std::string> uniforms;
  const char *files;      // reads without GPU deforms, one a line
  const char *linkName;
  const char *extra;      // every macro text ends with it
  std::vector<Sampler> samplers;
  const char *afterBar;   // what follows the last star
  bool listsMacros;
  int built;              // without GPU deforms, with skinning
};

const std::vector<std::string> kGenericUniforms = {
    "u_ColorMap", "u_ColorTextureMatrix", "u_ViewOrigin", "u_AlphaTest", "u_ModelMatrix",
    "u_ModelViewProjectionMatrix", "u_ColorModulate", "u_Color", "u_BoneMatrix", "u_VertexInterpolation",
    "u_PortalPlane", "u_DeformParms", "u_Time"};
const std::vector<std::string> kFogUniforms = {
    "u_ModelMatrix", "u_ModelViewProjectionMatrix", "u_Color", "u_BoneMatrix", "u_VertexInterpolation",
    "u_PortalPlane", "u_FogDistanceVector", "u_FogDepthVector", "u_FogEyeT", "u_DeformParms", "u_Time"};
const std::vector<std::string> kSunUniforms = {
    "u_DiffuseTextureMatrix", "u_NormalTextureMatrix", "u_SpecularTextureMatrix", "u_AlphaTest", "u_ColorModulate",
    "u_Color", "u_ViewOrigin", "u_LightDir", "u_LightColor", "u_LightRadius", "u_LightScale", "u_LightWrapAround",
    "u_LightAttenuationMatrix", "u_ShadowTexelSize", "u_ShadowBlur", "u_ShadowMatrix",
    "u_ShadowParallelSplitDistances", "u_ModelMatrix", "u_ViewMatrix", "u_ModelViewProjectionMatrix",
    "u_BoneMatrix", "u_VertexInterpolation", "u_PortalPlane", "u_DepthScale", "u_DeformParms", "u_Time"};

const ProgramCase kCases[] = {
    {"generic", 0x23, kGenericUniforms,
     "glsl/vertexSkinning_vp.glsl\nglsl/vertexAnimation_vp.glsl\nglsl/generic_vp.glsl\nglsl/generic_fp.glsl\n",
     "generic", "", {{"u_ColorMap", 0}}, "\n\n...compiled 48 generic shader permutations in ", true, 48},
    {"fogBrenth3", 0x21, kFogUniforms,
     "glsl/vertexSkinning_vp.glsl\nglsl/vertexAnimation_vp.glsl\nglsl/fogBrenth3_vp.glsl\nglsl/fogBrenth3_fp.glsl\n",
     "fogBrenth3", "", {{"u_ColorMap", 0}}, "\n...compiled 12 fogBrenth3 shader permutations in ", false, 12},
    {"forwardLighting_directionalSun", 0x23, kSunUniforms,
     "glsl/vertexSkinning_vp.glsl\nglsl/vertexAnimation_vp.glsl\nglsl/forwardLighting_vp.glsl\n"
     "glsl/reliefMapping_fp.glsl\nglsl/forwardLighting_fp.glsl\n",
     "forwardLighting", "LIGHT_DIRECTIONAL TWOSIDED ",
     {{"u_DiffuseMap", 0}, {"u_NormalMap", 1}, {"u_SpecularMap", 2}, {"u_ShadowMap0", 5}, {"u_ShadowMap1", 6},
      {"u_ShadowMap2", 7}, {"u_ShadowMap3", 8}, {"u_ShadowMap4", 9}},
     "\n...compiled 72 forwardLighting_directionalSun shader permutations in ", false, 72},
};

struct ProgramCaps : BufferCaps {
  ProgramCaps() { c2.vboVertexSkinningAvailable = brtrue; }
};

class RendererPrograms : public BufferBench {
 protected:
  const programsProbe_t *P = nullptr;

  void SetUp() override {
    StartWith(ProgramCaps());
    R_ProbePrograms_t fn = (R_ProbePrograms_t)dlsym(lib, "R_ProbePrograms");
    ASSERT_TRUE(fn);
    P = fn();
    for (const char *f : kFiles) {
      Write(std::string("glsl/") + f + "_vp.glsl", "void main() {}\n");
      Write(std::string("glsl/") + f + "_fp.glsl", "void main() {}\n");
    }
  }
  void TearDown() override {
    if (P) P->release();
    BufferBench::TearDown();
  }

  // the build's output; the read log and the recorded calls start with it
  std::string Build(const char *name) {
    Fake_ClearReadLog();
    gl->clear();
    std::string out = Output([&] { EXPECT_TRUE(P->build(name)); });
    EXPECT_EQ(out.find("DROP"), std::string::npos) << out;
    return out;
  }
  int Built() {
    int n = 0;
    for (int i = 0; i < P->numSlots(); i++) n += P->slotProgram(i) ? 1 : 0;
    return n;
  }
};

TEST_F(RendererPrograms, EachClassBuildsFromItsOwnTable) {
  for (const ProgramCase &c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string out = Build(c.name);
    const std::string reads = Fake_ReadLog();
    const std::vector<std::string> calls = Calls();
    EXPECT_TRUE(P->isClass(c.name));
    EXPECT_EQ(P->fixedAttribs(), c.attribs);
    std::vector<std::string> uniforms;
    for (int i = 0; i < P->numUniforms(); i++) uniforms.push_back(P->uniform(i));
    EXPECT_EQ(uniforms, c.uniforms);

    // the texts are read once for all permutations, libraries first
    EXPECT_EQ(reads, c.files);

    // log: banner, compiling line, the bar, the break (or none), the summary
    EXPECT_NE(out.find(std::string("...compiling ") + c.name + " shaders\n"), std::string::npos);
    EXPECT_NE(out.find(std::string("*") + c.afterBar), std::string::npos) << out.substr(out.size() - 200);
    EXPECT_EQ(out.find("Compile macros: '") != std::string::npos, c.listsMacros);
    if (c.listsMacros) {
      EXPECT_NE(out.find("Compile macros: ''\n"), std::string::npos);
      EXPECT_NE(out.find("Compile macros: 'USE_PORTAL_CLIPPING USE_TCGEN_LIGHTMAP '\n"), std::string::npos);
    }

    // every built record: the link name, the extra defines at the end
    ASSERT_EQ(Built(), c.built);
    const std::string extra = c.extra;
    for (int i = 0; i < P->numSlots(); i++) {
      if (!P->slotProgram(i)) continue;
      EXPECT_STREQ(P->slotName(i), c.linkName) << i;
      const std::string macros = P->slotMacros(i) ? P->slotMacros(i) : "<none>";
      EXPECT_TRUE(macros.size() >= extra.size() && macros.compare(macros.size() - extra.size(), extra.size(),
                                                                     extra) == 0)
          << i << " '" << macros << "'";
    }
    EXPECT_STREQ(P->slotMacros(0), c.extra);

    // slot 0: uniform lookups in registration order, then the sampler
    // table's; units set in table order, then validation
    std::vector<std::string> lookups;
    size_t at = 0;
    for (; at < calls.size() && lookups.size() < c.uniforms.size() + c.samplers.size(); at++)
      if (calls[at].rfind("glGetUniformLocation(", 0) == 0)
        lookups.push_back(calls[at].substr(calls[at].find('"') + 1, calls[at].rfind('"') - calls[at].find('"') - 1));
    std::vector<std::string> expected = c.uniforms;
    for (const Sampler &s : c.samplers) expected.push_back(s.name);
    EXPECT_EQ(lookups, expected);
    std::vector<std::string> units;
    for (; at < calls.size() && calls[at].rfind("glValidateProgram", 0) != 0; at++)
      if (calls[at].rfind("glUniform1i(", 0) == 0) units.push_back(calls[at]);
    ASSERT_LT(at, calls.size()) << "validated";
    std::vector<std::string> wanted;
    for (const Sampler &s : c.samplers) wanted.push_back(Describe("glUniform1i", {(double)P->location(s.name), (double)s.unit}));
    EXPECT_EQ(units, wanted);
  }
}

// The counts follow the two capability rules; the deform library comes
// with the GPU-deform condition only.
TEST_F(RendererPrograms, CountsAndLibrariesFollowSkinningAndGPUDeforms) {
  const struct {
    glDriverType_t driver;
    const char *deforms;
    bool skinning;
    int generic, fog, sun;
  } configs[] = {
      {GLDRV_MESA, "1", true, 48, 12, 72},
      {GLDRV_OPENGL3, "0", true, 48, 12, 72},
      {GLDRV_OPENGL3, "1", true, 96, 24, 144},
      {GLDRV_ICD, "0", false, 32, 8, 48},
      {GLDRV_OPENGL3, "1", false, 64, 16, 96},
  };
  for (const auto &cfg : configs) {
    SCOPED_TRACE(std::string("driver ") + std::to_string(cfg.driver) + " deforms " + cfg.deforms +
                 (cfg.skinning ? " skinning" : ""));
    ProgramCaps caps;
    caps.c.driverType = cfg.driver;
    caps.c2.vboVertexSkinningAvailable = cfg.skinning ? brtrue : brfalse;
    img->forceCaps(&caps.c, &caps.c2);
    Set("r_vboDeformVertexes", cfg.deforms);
    const bool gpu = cfg.driver == GLDRV_OPENGL3 && !strcmp(cfg.deforms, "1");
    const std::pair<const char *, int> programs[] = {
        {"generic", cfg.generic}, {"fogBrenth3", cfg.fog}, {"forwardLighting_directionalSun", cfg.sun}};
    for (const auto &p : programs) {
      SCOPED_TRACE(p.first);
      Build(p.first);
      EXPECT_EQ(Built(), p.second);
      EXPECT_EQ(std::string(Fake_ReadLog()).find("glsl/deformVertexes_vp.glsl\n") != std::string::npos, gpu);
      for (int i = 0; i < P->numSlots(); i++) {
        if (!P->slotProgram(i)) continue;
        const std::string m = P->slotMacros(i);
        EXPECT_FALSE(m.find("USE_VERTEX_SKINNING") != std::string::npos && !cfg.skinning) << m;
        EXPECT_FALSE(m.find("USE_DEFORM_VERTEXES") != std::string::npos && !gpu) << m;
      }
    }
  }
}

}  // namespace
