// gl_shader.h: the renderer's GLSL programs: the permutation record
// shaderProgram_t, the program core GLShader (text assembly, permutations,
// compile, link, validate, the binary cache, selection and binding), the
// bases of uniforms and compile macros with the macro rules, the uniform
// classes and the program registry's global pointers.
// Owns every GL program object; the back end only binds them. Never
// compiles while drawing: every permutation is built in its program's
// constructor. Build failures unwind through ri.Error, so the build code
// keeps no automatic object with a non-trivial destructor.
#pragma once

#include <vector>

#include "tr_local.h"

// ---- limits
#define GLSL_MAX_COMPILE_MACROS 9        // bits of a permutation
#define GLSL_HEADER_SIZE 32000           // the generated header, terminator included
#define GLSL_FILE_NAME_SIZE 64           // "glsl/%s_vp.glsl" and the cache names
#define GLSL_PRINT_PIECE 1023            // diagnostics are printed in pieces of this size
#define GLSL_MACRO_STRING_SIZE 1024      // one permutation's macro names
#define GLSL_PROGRAM_NAME_SIZE 64
#define GLSL_CACHE_FORMAT_BYTES 4        // the format word in front of a cached binary
#define GLSL_CACHE_KEY_BYTES 8           // the FNV-1a key beside each cached binary
#define MAX_SHADER_DEFORM_PARMS 28
#define MAX_GLSL_SAMPLERS 25

// GLSL vertex inputs, bound to their ATTR_INDEX_* slots before linking
enum {
  ATTR_INDEX_POSITION,
  ATTR_INDEX_TEXCOORD0,
  ATTR_INDEX_TEXCOORD1,
  ATTR_INDEX_TANGENT,
  ATTR_INDEX_BINORMAL,
  ATTR_INDEX_NORMAL,
  ATTR_INDEX_COLOR_,  // == ATTR_INDEX_COLOR
  ATTR_INDEX_BONE_INDEXES,
  ATTR_INDEX_BONE_WEIGHTS,
  ATTR_INDEX_POSITION2,
  ATTR_INDEX_TANGENT2,
  ATTR_INDEX_BINORMAL2,
  ATTR_INDEX_NORMAL2,
};

typedef float glslMatrix_t[16];

// One built permutation. Zero-filled = not built (program 0).
typedef struct shaderProgram_s {
  char name[GLSL_PROGRAM_NAME_SIZE];
  char *compileMacros;  // malloc'd, owned by the slot
  uint32_t program;
  uint32_t attribs;
  // samplers, filled by the program class
  int32_t u_ColorMap, u_CurrentMap, u_ContrastMap, u_DiffuseMap, u_NormalMap, u_SpecularMap, u_LightMap,
      u_DeluxeMap, u_DepthMap, u_DepthMapBack, u_DepthMapFront, u_PortalMap, u_AttenuationMapXY,
      u_AttenuationMapZ, u_ShadowMap, u_ShadowMap0, u_ShadowMap1, u_ShadowMap2, u_ShadowMap3, u_ShadowMap4,
      u_EnvironmentMap0, u_EnvironmentMap1, u_RandomMap, u_GrainMap, u_VignetteMap;
  // value uniforms: location, then the last uploaded value (t_)
  int32_t u_ColorTextureMatrix; glslMatrix_t t_ColorTextureMatrix;
  int32_t u_DiffuseTextureMatrix; glslMatrix_t t_DiffuseTextureMatrix;
  int32_t u_NormalTextureMatrix; glslMatrix_t t_NormalTextureMatrix;
  int32_t u_SpecularTextureMatrix; glslMatrix_t t_SpecularTextureMatrix;
  int32_t u_AlphaTest; int32_t t_AlphaTest;  // an alphaTest_t code
  int32_t u_ViewOrigin; vec3_t t_ViewOrigin;
  int32_t u_DeformParms;
  int32_t u_Color; vec4_t t_Color;
  int32_t u_ColorModulate; vec4_t t_ColorModulate;
  int32_t u_AmbientColor; vec3_t t_AmbientColor;
  int32_t u_LightDir; vec3_t t_LightDir;
  int32_t u_LightOrigin; vec3_t t_LightOrigin;
  int32_t u_LightColor; vec3_t t_LightColor;
  int32_t u_LightRadius; float t_LightRadius;
  int32_t u_LightParallel; brboolean t_LightParallel;
  int32_t u_LightScale; float t_LightScale;
  int32_t u_LightWrapAround; float t_LightWrapAround;
  int32_t u_LightAttenuationMatrix; glslMatrix_t t_LightAttenuationMatrix;
  int32_t u_LightFrustum;
  int32_t u_ShadowMatrix; glslMatrix_t t_ShadowMatrix;
  int32_t u_ShadowCompare; brboolean t_ShadowCompare;
  int32_t u_ShadowTexelSize; float t_ShadowTexelSize;
  int32_t u_ShadowBlur; float t_ShadowBlur;
  int32_t u_ShadowParallelSplitDistances; vec4_t t_ShadowParallelSplitDistances;
  int32_t u_RefractionIndex; float t_RefractionIndex;
  int32_t u_FresnelPower, u_FresnelScale, u_FresnelBias, u_NormalScale, u_EtaRatio, u_FogDensity, u_FogColor;
  int32_t u_FogDistanceVector; vec4_t t_FogDistanceVector;
  int32_t u_FogDepthVector; vec4_t t_FogDepthVector;
  int32_t u_FogEyeT; float t_FogEyeT;
  int32_t u_SSAOJitter, u_SSAORadius;
  int32_t u_ParallaxMapping; brboolean t_ParallaxMapping;
  int32_t u_DepthScale; float t_DepthScale;
  int32_t u_PortalClipping; brboolean t_PortalClipping;
  int32_t u_PortalPlane; vec4_t t_PortalPlane;
  int32_t u_PortalRange; float t_PortalRange;
  int32_t u_EnvironmentInterpolation; float t_EnvironmentInterpolation;
  int32_t u_HDRKey; float t_HDRKey;
  int32_t u_HDRAverageLuminance; float t_HDRAverageLuminance;
  int32_t u_HDRMaxLuminance; float t_HDRMaxLuminance;
  int32_t u_DeformMagnitude; float t_DeformMagnitude;
  int32_t u_ModelMatrix; glslMatrix_t t_ModelMatrix;
  int32_t u_ViewMatrix; glslMatrix_t t_ViewMatrix;
  int32_t u_ModelViewMatrix; glslMatrix_t t_ModelViewMatrix;
  int32_t u_ModelViewMatrixTranspose; glslMatrix_t t_ModelViewMatrixTranspose;
  int32_t u_ProjectionMatrix; glslMatrix_t t_ProjectionMatrix;
  int32_t u_ProjectionMatrixTranspose; glslMatrix_t t_ProjectionMatrixTranspose;
  int32_t u_ModelViewProjectionMatrix; glslMatrix_t t_ModelViewProjectionMatrix;
  int32_t u_UnprojectMatrix; glslMatrix_t t_UnprojectMatrix;
  int32_t u_VertexSkinning; brboolean t_VertexSkinning;
  int32_t u_VertexInterpolation; float t_VertexInterpolation;
  int32_t u_BoneMatrix;
  int32_t u_Time; float t_Time;
} shaderProgram_t;

class GLUniform;
class GLCompileMacro;

// Reporting styles of the construction procedure.
enum { GLSL_REPORT_BAR = 1, GLSL_REPORT_LIST = 2 };

class GLShader {
 public:
  GLShader(const char *name, uint32_t vertexAttribsRequired);
  // virtual: the registry and the tests delete programs through this base
  virtual ~GLShader();
  GLShader(const GLShader &) = delete;
  GLShader &operator=(const GLShader &) = delete;

  void RegisterUniform(GLUniform *uniform) { _uniforms.push_back(uniform); }
  void RegisterCompileMacro(GLCompileMacro *macro);
  size_t GetNumOfCompiledMacros() const { return _compileMacros.size(); }
  const char *GetName() const { return _name; }

  // building
  bool GetCompileMacrosString(int permutation, char *out, int outSize) const;
  char *BuildGPUShaderText(const char *mainShaderName, const char *libShaderNames, GLenum shaderType) const;
  void CompileAndLinkGPUShaderProgram(shaderProgram_t *program, const char *programName, const char *vertexShaderText,
                                      const char *fragmentShaderText, const char *compileMacros, int iteration);
  void CompileGPUShader(GLuint program, const char *programName, const char *shaderText, int shaderTextSize,
                        GLenum shaderType) const;
  void BindAttribLocations(GLuint program) const;
  void LinkProgram(GLuint program) const;
  void ValidateProgram(GLuint program) const;
  void UpdateShaderProgramUniformLocations(shaderProgram_t *shaderProgram) const;
  bool LoadShaderProgram(GLuint program, const char *pname, int i) const;
  void SaveShaderProgram(GLuint program, const char *pname, int i) const;
  static void PrintShaderSource(GLuint object);
  static void PrintInfoLog(GLuint object, bool developerOnly);

  // drawing
  bool IsMacroSet(int bit) const { return (_activeMacros & bit) != 0; }
  void AddMacroBit(int bit) { _activeMacros |= bit; }
  void DelMacroBit(int bit) { _activeMacros &= ~bit; }
  bool IsVertexAtttribSet(int bit) const { return (_vertexAttribs & (uint32_t)bit) != 0; }
  void AddVertexAttribBit(int bit) { _vertexAttribs |= (uint32_t)bit; }
  void DelVertexAttribBit(int bit) { _vertexAttribs &= ~(uint32_t)bit; }
  void SelectProgram();
  shaderProgram_t *GetProgram() const { return _currentProgram; }
  void BindProgram();
  void SetRequiredVertexPointers();

  // What a program class gives the construction procedure.
  struct samplerUnit_t {
    const char *name;
    int32_t shaderProgram_t::*field;
    int unit;
  };
  struct buildInfo_t {
    const char *banner;       // the "/// creating" line; null = the name and 24 dashes
    const char *mainFile;
    const char *vertexLibs;
    const char *fragmentLibs;
    const char *extraMacros;  // plain defines, each followed by a space
    const samplerUnit_t *samplers;
    int numSamplers;
    int reporting;            // GLSL_REPORT_* (bits; both: bar and list)
    bool lineBreakAfterBar;
    // the records' name and cache file stem; null = the program's name
    const char *linkName = nullptr;
  };
  // The construction procedure: builds every permutation the rules allow.
  void Build(const buildInfo_t &info);

  std::vector<shaderProgram_t> _shaderPrograms;
  std::vector<GLCompileMacro *> _compileMacros;

 protected:
  char *_name;
  int _activeMacros;
  shaderProgram_t *_currentProgram;
  std::vector<GLUniform *> _uniforms;
  const uint32_t _vertexAttribsRequired;
  uint32_t _vertexAttribs;
  // the key of the permutation being built (program cache)
  uint64_t _cacheKey;
  // the stage texts of the build in progress (freed when it ends)
  char *_vertexText, *_fragmentText;
  // the assembled stage texts all permutations share (during the build)
  char *_stageVertex, *_stageFragment;
};

// ---- uniforms
// Every uniform class registers with its program, looks up its location in
// each built permutation and offers one setter that acts on the permutation
// selected last (call it after the program's BindProgram). The cached ones
// compare with the permutation's t_ copy and call GL only on a difference;
// nothing else may upload to their locations, or the copy goes stale.

#define GLSL_LIGHT_FRUSTUM_PLANES 6

// the alpha-test code the GLSL reads from u_AlphaTest
typedef enum { ATEST_NONE, ATEST_GT_0, ATEST_LT_128, ATEST_GE_128 } alphaTest_t;

class GLUniform {
 public:
  explicit GLUniform(GLShader *shader) : _shader(shader) { shader->RegisterUniform(this); }
  virtual const char *GetName() const = 0;
  virtual void UpdateShaderProgramUniformLocation(shaderProgram_t *program) const = 0;
  virtual ~GLUniform() {}

 protected:
  GLShader *_shader;
};

// The uploads against an explicit permutation record.
void GLSL_SetUniform_ColorTextureMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_DiffuseTextureMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_NormalTextureMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_SpecularTextureMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_AlphaTest(shaderProgram_t *program, uint32_t stateBits);
void GLSL_SetUniform_AmbientColor(shaderProgram_t *program, const vec3_t v);
void GLSL_SetUniform_ViewOrigin(shaderProgram_t *program, const vec3_t v);
void GLSL_SetUniform_LightDir(shaderProgram_t *program, const vec3_t v);
void GLSL_SetUniform_LightOrigin(shaderProgram_t *program, const vec3_t v);
void GLSL_SetUniform_LightColor(shaderProgram_t *program, const vec3_t v);
void GLSL_SetUniform_LightRadius(shaderProgram_t *program, float value);
void GLSL_SetUniform_LightScale(shaderProgram_t *program, float value);
void GLSL_SetUniform_LightWrapAround(shaderProgram_t *program, float value);
void GLSL_SetUniform_LightAttenuationMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ShadowTexelSize(shaderProgram_t *program, float value);
void GLSL_SetUniform_ShadowBlur(shaderProgram_t *program, float value);
void GLSL_SetUniform_ShadowMatrix(shaderProgram_t *program, const matrix_t m[MAX_SHADOWMAPS]);
void GLSL_SetUniform_ShadowParallelSplitDistances(shaderProgram_t *program, const vec4_t v);
void GLSL_SetUniform_Color(shaderProgram_t *program, const vec4_t v);
void GLSL_SetUniform_ModelMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ViewMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ModelViewMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ModelViewMatrixTranspose(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ProjectionMatrixTranspose(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_ModelViewProjectionMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_UnprojectMatrix(shaderProgram_t *program, const matrix_t m);
void GLSL_SetUniform_VertexInterpolation(shaderProgram_t *program, float value);
void GLSL_SetUniform_PortalPlane(shaderProgram_t *program, const vec4_t v);
void GLSL_SetUniform_PortalRange(shaderProgram_t *program, float value);
void GLSL_SetUniform_DepthScale(shaderProgram_t *program, float value);
void GLSL_SetUniform_EnvironmentInterpolation(shaderProgram_t *program, float value);
void GLSL_SetUniform_Time(shaderProgram_t *program, float value);
void GLSL_SetUniform_ColorModulate(shaderProgram_t *program, const vec4_t v);
// The deforms the GPU runs (at most MAX_SHADER_DEFORMS) as the GLSL reads
// them: the count, then per deform its kind and parameters; zeros after.
void GLSL_PackDeformParms(const deformStage_t *deforms, int numDeforms, float out[MAX_SHADER_DEFORM_PARMS]);

// The two virtual functions every uniform class has; the bodies are in
// gl_shader_uniforms.cpp.
#define GLSL_UNIFORM_CLASS_HEAD(NAME)                                                  \
 public:                                                                               \
  explicit NAME(GLShader *shader) : GLUniform(shader) {}                               \
  const char *GetName() const override { return #NAME; }                               \
  void UpdateShaderProgramUniformLocation(shaderProgram_t *program) const override;

// A cached uniform whose setter is its free function on the bound permutation.
#define GLSL_UNIFORM_FREE(NAME, ARG)                                                  \
  class u_##NAME : public GLUniform {                                                 \
    GLSL_UNIFORM_CLASS_HEAD(u_##NAME)                                                 \
    void SetUniform_##NAME(ARG value) { GLSL_SetUniform_##NAME(_shader->GetProgram(), value); } \
  };
// A uniform whose setter lives in gl_shader_uniforms.cpp.
#define GLSL_UNIFORM_OWN(NAME, ...)                                                   \
  class u_##NAME : public GLUniform {                                                 \
    GLSL_UNIFORM_CLASS_HEAD(u_##NAME)                                                 \
    void SetUniform_##NAME(__VA_ARGS__);                                              \
  };

GLSL_UNIFORM_OWN(ColorMap, int unit)
GLSL_UNIFORM_OWN(NormalMap, int unit)
GLSL_UNIFORM_FREE(ColorTextureMatrix, const matrix_t)
GLSL_UNIFORM_FREE(DiffuseTextureMatrix, const matrix_t)
GLSL_UNIFORM_FREE(NormalTextureMatrix, const matrix_t)
GLSL_UNIFORM_FREE(SpecularTextureMatrix, const matrix_t)
GLSL_UNIFORM_FREE(AlphaTest, uint32_t)
GLSL_UNIFORM_FREE(AmbientColor, const vec3_t)
GLSL_UNIFORM_FREE(ViewOrigin, const vec3_t)
GLSL_UNIFORM_FREE(LightDir, const vec3_t)
GLSL_UNIFORM_FREE(LightOrigin, const vec3_t)
GLSL_UNIFORM_FREE(LightColor, const vec3_t)
GLSL_UNIFORM_FREE(LightRadius, float)
GLSL_UNIFORM_FREE(LightScale, float)
GLSL_UNIFORM_FREE(LightWrapAround, float)
GLSL_UNIFORM_FREE(LightAttenuationMatrix, const matrix_t)
GLSL_UNIFORM_OWN(LightFrustum, const vec4_t planes[GLSL_LIGHT_FRUSTUM_PLANES])
GLSL_UNIFORM_FREE(ShadowTexelSize, float)
GLSL_UNIFORM_FREE(ShadowBlur, float)
GLSL_UNIFORM_FREE(ShadowMatrix, const matrix_t *)
GLSL_UNIFORM_FREE(ShadowParallelSplitDistances, const vec4_t)
GLSL_UNIFORM_FREE(Color, const vec4_t)
GLSL_UNIFORM_FREE(ModelMatrix, const matrix_t)
GLSL_UNIFORM_FREE(ViewMatrix, const matrix_t)
GLSL_UNIFORM_FREE(ModelViewMatrix, const matrix_t)
GLSL_UNIFORM_FREE(ModelViewMatrixTranspose, const matrix_t)
GLSL_UNIFORM_FREE(ProjectionMatrixTranspose, const matrix_t)
GLSL_UNIFORM_FREE(ModelViewProjectionMatrix, const matrix_t)
GLSL_UNIFORM_FREE(UnprojectMatrix, const matrix_t)
GLSL_UNIFORM_OWN(BoneMatrix, int numMatrices, const matrix_t *matrices)
GLSL_UNIFORM_FREE(VertexInterpolation, float)
GLSL_UNIFORM_FREE(PortalPlane, const vec4_t)
GLSL_UNIFORM_FREE(PortalRange, float)
GLSL_UNIFORM_FREE(DepthScale, float)
GLSL_UNIFORM_FREE(EnvironmentInterpolation, float)
// deforms packed into MAX_SHADER_DEFORM_PARMS floats, uploaded on every call
GLSL_UNIFORM_OWN(DeformParms, const deformStage_t *deforms, int numDeforms)
GLSL_UNIFORM_FREE(Time, float)
// how the GLSL uses the vertex colour (1, -1 or 0 per factor); adds or
// removes ATTR_COLOR of the program's extra attributes, so it comes before
// the draw's SetRequiredVertexPointers
GLSL_UNIFORM_OWN(ColorModulate, colorGen_t colorGen, alphaGen_t alphaGen)
GLSL_UNIFORM_OWN(FogDistanceVector, const vec4_t v)
GLSL_UNIFORM_OWN(FogDepthVector, const vec4_t v)
GLSL_UNIFORM_OWN(FogEyeT, float value)
GLSL_UNIFORM_OWN(DeformMagnitude, float value)
GLSL_UNIFORM_OWN(HDRKey, float value)
GLSL_UNIFORM_OWN(HDRAverageLuminance, float value)
GLSL_UNIFORM_OWN(HDRMaxLuminance, float value)

#undef GLSL_UNIFORM_FREE
#undef GLSL_UNIFORM_OWN
#undef GLSL_UNIFORM_CLASS_HEAD

// The deform stage: u_DeformParms then u_Time, no state of its own.
class GLDeformStage : public u_DeformParms, public u_Time {
 public:
  explicit GLDeformStage(GLShader *shader) : u_DeformParms(shader), u_Time(shader) {}
};

// A uniform object by its GLSL name, for the programs built from a table
// row; null for an unknown name.
GLUniform *GLSL_NewUniform(const char *name, GLShader *shader);

// ---- compile macros
// A macro class is a base of its program class and owns one bit of the
// program's active-macro word: 1 << (macros registered before it), so the
// first macro base owns bit 0. Enable and Disable only change that bit;
// the program's next BindProgram selects the permutation the word names.

class GLCompileMacro {
 public:
  // The GLSL macro a class stands for. The rules compare these, never names.
  enum EGLCompileMacro {
    USE_ALPHA_TESTING,
    USE_PORTAL_CLIPPING,
    USE_FRUSTUM_CLIPPING,
    USE_VERTEX_SKINNING,
    USE_VERTEX_ANIMATION,
    USE_DEFORM_VERTEXES,
    USE_TCGEN_ENVIRONMENT,
    USE_TCGEN_LIGHTMAP,
    USE_NORMAL_MAPPING,
    USE_PARALLAX_MAPPING,
    USE_REFLECTIVE_SPECULAR,
    USE_SHADOWING,
    TWOSIDED,  // a plain define of some programs, no class
    EYE_OUTSIDE,
    BRIGHTPASS_FILTER,
    LIGHT_DIRECTIONAL,
    USE_GBUFFER  // no class
  };

  // Registers with the program; a tenth macro is a drop error (it keeps
  // its would-be bit but is never registered).
  explicit GLCompileMacro(GLShader *shader);
  virtual const char *GetName() const = 0;
  virtual EGLCompileMacro GetType() const = 0;
  // true skips the permutation: it is never compiled
  virtual bool HasConflictingMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const {
    return false;
  }
  virtual bool MissesRequiredMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const {
    return false;
  }
  // ATTR_* bits the GLSL code reads while the macro is active
  virtual uint32_t GetRequiredVertexAttributes() const { return 0; }
  virtual ~GLCompileMacro() {}

  int GetBit() const { return _bit; }
  void EnableMacro() {
    if (!_shader->IsMacroSet(_bit)) _shader->AddMacroBit(_bit);
  }
  void DisableMacro() {
    if (_shader->IsMacroSet(_bit)) _shader->DelMacroBit(_bit);
  }

 protected:
  // whether a macro of this type is in the permutation
  static bool InPermutation(int permutation, const std::vector<GLCompileMacro *> &macros, EGLCompileMacro type);
  int _bit;
  GLShader *_shader;
};

// The macro types keep their plain names for the program tables and the
// back end.
typedef GLCompileMacro::EGLCompileMacro EGLCompileMacro;
using enum GLCompileMacro::EGLCompileMacro;

class GLCompileMacro_USE_ALPHA_TESTING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_ALPHA_TESTING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_ALPHA_TESTING"; }
  EGLCompileMacro GetType() const override { return USE_ALPHA_TESTING; }
  void EnableAlphaTesting() { EnableMacro(); }
  void DisableAlphaTesting() { DisableMacro(); }
  void SetAlphaTesting(bool enable) { enable ? EnableAlphaTesting() : DisableAlphaTesting(); }
};

class GLCompileMacro_USE_PORTAL_CLIPPING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_PORTAL_CLIPPING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_PORTAL_CLIPPING"; }
  EGLCompileMacro GetType() const override { return USE_PORTAL_CLIPPING; }
  void EnablePortalClipping() { EnableMacro(); }
  void DisablePortalClipping() { DisableMacro(); }
  void SetPortalClipping(bool enable) { enable ? EnablePortalClipping() : DisablePortalClipping(); }
};

class GLCompileMacro_USE_FRUSTUM_CLIPPING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_FRUSTUM_CLIPPING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_FRUSTUM_CLIPPING"; }
  EGLCompileMacro GetType() const override { return USE_FRUSTUM_CLIPPING; }
  void EnableFrustumClipping() { EnableMacro(); }
  void DisableFrustumClipping() { DisableMacro(); }
  void SetFrustumClipping(bool enable) { enable ? EnableFrustumClipping() : DisableFrustumClipping(); }
};

// Skinning and vertex animation exclude each other; skinning also needs
// the driver's skinning support.
class GLCompileMacro_USE_VERTEX_SKINNING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_VERTEX_SKINNING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_VERTEX_SKINNING"; }
  EGLCompileMacro GetType() const override { return USE_VERTEX_SKINNING; }
  bool HasConflictingMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  bool MissesRequiredMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  uint32_t GetRequiredVertexAttributes() const override { return ATTR_BONE_INDEXES | ATTR_BONE_WEIGHTS; }
  void EnableVertexSkinning() { EnableMacro(); }
  void DisableVertexSkinning() { DisableMacro(); }
  void SetVertexSkinning(bool enable) { enable ? EnableVertexSkinning() : DisableVertexSkinning(); }
};

// The attributes follow r_normalMapping: the second frame's tangent space
// is read only with normal maps.
class GLCompileMacro_USE_VERTEX_ANIMATION : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_VERTEX_ANIMATION(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_VERTEX_ANIMATION"; }
  EGLCompileMacro GetType() const override { return USE_VERTEX_ANIMATION; }
  bool HasConflictingMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  uint32_t GetRequiredVertexAttributes() const override;
  void EnableVertexAnimation() { EnableMacro(); }
  void DisableVertexAnimation() { DisableMacro(); }
  void SetVertexAnimation(bool enable) { enable ? EnableVertexAnimation() : DisableVertexAnimation(); }
};

// Deforms run in the vertex stage only on an OpenGL 3 class driver with
// r_vboDeformVertexes on; elsewhere that permutation is never built, so
// enabling leaves the bit clear and the processor deforms the batch.
class GLCompileMacro_USE_DEFORM_VERTEXES : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_DEFORM_VERTEXES(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_DEFORM_VERTEXES"; }
  EGLCompileMacro GetType() const override { return USE_DEFORM_VERTEXES; }
  bool HasConflictingMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  uint32_t GetRequiredVertexAttributes() const override { return ATTR_NORMAL; }
  void EnableDeformVertexes() {
    if (glConfig.driverType == GLDRV_OPENGL3 && r_vboDeformVertexes->integer)
      EnableMacro();
    else
      DisableMacro();
  }
  void DisableDeformVertexes() { DisableMacro(); }
  void SetDeformVertexes(bool enable) { enable ? EnableDeformVertexes() : DisableDeformVertexes(); }
};

class GLCompileMacro_USE_TCGEN_ENVIRONMENT : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_TCGEN_ENVIRONMENT(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_TCGEN_ENVIRONMENT"; }
  EGLCompileMacro GetType() const override { return USE_TCGEN_ENVIRONMENT; }
  uint32_t GetRequiredVertexAttributes() const override { return ATTR_NORMAL; }
  void EnableTCGenEnvironment() { EnableMacro(); }
  void DisableTCGenEnvironment() { DisableMacro(); }
  void SetTCGenEnvironment(bool enable) { enable ? EnableTCGenEnvironment() : DisableTCGenEnvironment(); }
};

class GLCompileMacro_USE_TCGEN_LIGHTMAP : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_TCGEN_LIGHTMAP(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_TCGEN_LIGHTMAP"; }
  EGLCompileMacro GetType() const override { return USE_TCGEN_LIGHTMAP; }
  uint32_t GetRequiredVertexAttributes() const override { return ATTR_LIGHTCOORD; }
  void EnableTCGenLightmap() { EnableMacro(); }
  void DisableTCGenLightmap() { DisableMacro(); }
  void SetTCGenLightmap(bool enable) { enable ? EnableTCGenLightmap() : DisableTCGenLightmap(); }
};

class GLCompileMacro_USE_NORMAL_MAPPING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_NORMAL_MAPPING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_NORMAL_MAPPING"; }
  EGLCompileMacro GetType() const override { return USE_NORMAL_MAPPING; }
  uint32_t GetRequiredVertexAttributes() const override { return ATTR_TANGENT | ATTR_BINORMAL | ATTR_NORMAL; }
  void EnableNormalMapping() { EnableMacro(); }
  void DisableNormalMapping() { DisableMacro(); }
  void SetNormalMapping(bool enable) { enable ? EnableNormalMapping() : DisableNormalMapping(); }
};

// Parallax and reflective specular need normal mapping in the same
// permutation.
class GLCompileMacro_USE_PARALLAX_MAPPING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_PARALLAX_MAPPING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_PARALLAX_MAPPING"; }
  EGLCompileMacro GetType() const override { return USE_PARALLAX_MAPPING; }
  bool MissesRequiredMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  void EnableParallaxMapping() { EnableMacro(); }
  void DisableParallaxMapping() { DisableMacro(); }
  void SetParallaxMapping(bool enable) { enable ? EnableParallaxMapping() : DisableParallaxMapping(); }
};

class GLCompileMacro_USE_REFLECTIVE_SPECULAR : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_REFLECTIVE_SPECULAR(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_REFLECTIVE_SPECULAR"; }
  EGLCompileMacro GetType() const override { return USE_REFLECTIVE_SPECULAR; }
  bool MissesRequiredMacros(int permutation, const std::vector<GLCompileMacro *> &macros) const override;
  void EnableReflectiveSpecular() { EnableMacro(); }
  void DisableReflectiveSpecular() { DisableMacro(); }
  void SetReflectiveSpecular(bool enable) { enable ? EnableReflectiveSpecular() : DisableReflectiveSpecular(); }
};

class GLCompileMacro_USE_SHADOWING : public GLCompileMacro {
 public:
  explicit GLCompileMacro_USE_SHADOWING(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "USE_SHADOWING"; }
  EGLCompileMacro GetType() const override { return USE_SHADOWING; }
  void EnableShadowing() { EnableMacro(); }
  void DisableShadowing() { DisableMacro(); }
  void SetShadowing(bool enable) { enable ? EnableShadowing() : DisableShadowing(); }
};

class GLCompileMacro_EYE_OUTSIDE : public GLCompileMacro {
 public:
  explicit GLCompileMacro_EYE_OUTSIDE(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "EYE_OUTSIDE"; }
  EGLCompileMacro GetType() const override { return EYE_OUTSIDE; }
  void EnableMacro_EYE_OUTSIDE() { EnableMacro(); }
  void DisableMacro_EYE_OUTSIDE() { DisableMacro(); }
  void SetMacro_EYE_OUTSIDE(bool enable) { enable ? EnableMacro_EYE_OUTSIDE() : DisableMacro_EYE_OUTSIDE(); }
};

class GLCompileMacro_BRIGHTPASS_FILTER : public GLCompileMacro {
 public:
  explicit GLCompileMacro_BRIGHTPASS_FILTER(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "BRIGHTPASS_FILTER"; }
  EGLCompileMacro GetType() const override { return BRIGHTPASS_FILTER; }
  void EnableMacro_BRIGHTPASS_FILTER() { EnableMacro(); }
  void DisableMacro_BRIGHTPASS_FILTER() { DisableMacro(); }
  void SetMacro_BRIGHTPASS_FILTER(bool enable) {
    enable ? EnableMacro_BRIGHTPASS_FILTER() : DisableMacro_BRIGHTPASS_FILTER();
  }
};

class GLCompileMacro_LIGHT_DIRECTIONAL : public GLCompileMacro {
 public:
  explicit GLCompileMacro_LIGHT_DIRECTIONAL(GLShader *shader) : GLCompileMacro(shader) {}
  const char *GetName() const override { return "LIGHT_DIRECTIONAL"; }
  EGLCompileMacro GetType() const override { return LIGHT_DIRECTIONAL; }
  void EnableMacro_LIGHT_DIRECTIONAL() { EnableMacro(); }
  void DisableMacro_LIGHT_DIRECTIONAL() { DisableMacro(); }
  void SetMacro_LIGHT_DIRECTIONAL(bool enable) {
    enable ? EnableMacro_LIGHT_DIRECTIONAL() : DisableMacro_LIGHT_DIRECTIONAL();
  }
};

// A macro object of a given type (programs built from a table, the tests);
// null for a type without a class.
GLCompileMacro *GLSL_NewCompileMacro(EGLCompileMacro type, GLShader *shader);

// ---- the generated header and the progress bar (pure, for the tests too)
void GLSL_BuildHeader(char *out, int size);
typedef struct {
  uint32_t ticks, threshold;
} glslProgressBar_t;
void GLSL_ProgressBarHeader(void);
void GLSL_ProgressBarAdvance(glslProgressBar_t *bar, uint32_t permutation, uint32_t numPermutations);

// Permutations compiled from source and taken from the binary cache since
// the library was loaded (start-up reports, tests and the benchmark).
extern int glsl_numCompiled, glsl_numLoaded;

// ---- the registry
// A program class: GLShader first, then its uniforms, deform stage and
// compile macros in the order given, each constructed with the program
// (uniforms register, macros take the next bit). The names GLShader shares
// with its bases (GetName) resolve to GLShader's.
template <class... Bases>
class GLProgram : public GLShader, public Bases... {
 public:
  GLProgram(const char *name, uint32_t attribs) : GLShader(name, attribs), Bases(this)... {}
  using GLShader::GetName;
};

#define GLSL_TEXTURE_MATRICES u_DiffuseTextureMatrix, u_NormalTextureMatrix, u_SpecularTextureMatrix
#define GLSL_CLASS(NAME, ...)             \
  class GLShader_##NAME : public GLProgram<__VA_ARGS__> { \
   public:                                \
    GLShader_##NAME();                    \
    ~GLShader_##NAME() override {}        \
  };

// the plain textured pass
GLSL_CLASS(generic, u_ColorMap, u_ColorTextureMatrix, u_ViewOrigin, u_AlphaTest, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_ColorModulate, u_Color, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane,
           GLDeformStage, GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_ALPHA_TESTING,
           GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
           GLCompileMacro_USE_DEFORM_VERTEXES, GLCompileMacro_USE_TCGEN_ENVIRONMENT,
           GLCompileMacro_USE_TCGEN_LIGHTMAP)
// surface lighting
GLSL_CLASS(lightMapping, GLSL_TEXTURE_MATRICES, u_ColorModulate, u_Color, u_AlphaTest, u_ViewOrigin, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_PortalPlane, u_DepthScale, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_ALPHA_TESTING, GLCompileMacro_USE_DEFORM_VERTEXES,
           GLCompileMacro_USE_NORMAL_MAPPING, GLCompileMacro_USE_PARALLAX_MAPPING)
GLSL_CLASS(vertexLighting_DBS_world, GLSL_TEXTURE_MATRICES, u_ColorModulate, u_Color, u_AlphaTest, u_ViewOrigin,
           u_ModelMatrix, u_ModelViewProjectionMatrix, u_PortalPlane, u_DepthScale, u_LightWrapAround, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_ALPHA_TESTING, GLCompileMacro_USE_DEFORM_VERTEXES,
           GLCompileMacro_USE_NORMAL_MAPPING, GLCompileMacro_USE_PARALLAX_MAPPING)
#define GLSL_ENTITY_MACROS                                                                                         \
  GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_ALPHA_TESTING, GLCompileMacro_USE_VERTEX_SKINNING,        \
      GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_DEFORM_VERTEXES, GLCompileMacro_USE_NORMAL_MAPPING,  \
      GLCompileMacro_USE_PARALLAX_MAPPING
GLSL_CLASS(vertexLighting_DBS_entity, GLSL_TEXTURE_MATRICES, u_AlphaTest, u_AmbientColor, u_ViewOrigin, u_LightDir,
           u_LightColor, u_ModelMatrix, u_ModelViewProjectionMatrix, u_BoneMatrix, u_VertexInterpolation,
           u_PortalPlane, u_DepthScale, u_EnvironmentInterpolation, GLDeformStage, GLSL_ENTITY_MACROS,
           GLCompileMacro_USE_REFLECTIVE_SPECULAR)
// deferred shading
GLSL_CLASS(geometricFill, GLSL_TEXTURE_MATRICES, u_AlphaTest, u_ColorModulate, u_Color, u_ViewOrigin, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, u_DepthScale,
           GLDeformStage, GLSL_ENTITY_MACROS, GLCompileMacro_USE_REFLECTIVE_SPECULAR)
#define GLSL_DEFERRED_MACROS                                                                                  \
  GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_FRUSTUM_CLIPPING, GLCompileMacro_USE_NORMAL_MAPPING, \
      GLCompileMacro_USE_SHADOWING
#define GLSL_DEFERRED_LIGHT u_LightColor, u_LightRadius, u_LightScale, u_LightWrapAround, u_LightAttenuationMatrix, \
                            u_LightFrustum, u_ShadowTexelSize, u_ShadowBlur
GLSL_CLASS(deferredLighting_omniXYZ, u_ViewOrigin, u_LightOrigin, GLSL_DEFERRED_LIGHT, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_UnprojectMatrix, u_PortalPlane, GLDeformStage, GLSL_DEFERRED_MACROS)
GLSL_CLASS(deferredLighting_projXYZ, u_ViewOrigin, u_LightOrigin, GLSL_DEFERRED_LIGHT, u_ShadowMatrix, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_UnprojectMatrix, u_PortalPlane, GLDeformStage, GLSL_DEFERRED_MACROS)
GLSL_CLASS(deferredLighting_directionalSun, u_ViewOrigin, u_LightDir, GLSL_DEFERRED_LIGHT, u_ShadowMatrix,
           u_ShadowParallelSplitDistances, u_ModelMatrix, u_ModelViewProjectionMatrix, u_ViewMatrix,
           u_UnprojectMatrix, u_PortalPlane, GLDeformStage, GLSL_DEFERRED_MACROS)
// forward lights
#define GLSL_FORWARD_HEAD                                                                                        \
  GLSL_TEXTURE_MATRICES, u_AlphaTest, u_ColorModulate, u_Color, u_ViewOrigin, u_LightOrigin, u_LightColor,         \
      u_LightRadius, u_LightScale, u_LightWrapAround, u_LightAttenuationMatrix, u_ShadowTexelSize, u_ShadowBlur
#define GLSL_FORWARD_TAIL                                                                                        \
  u_ModelMatrix, u_ModelViewProjectionMatrix, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, u_DepthScale,    \
      GLDeformStage, GLSL_ENTITY_MACROS, GLCompileMacro_USE_SHADOWING
GLSL_CLASS(forwardLighting_omniXYZ, GLSL_FORWARD_HEAD, GLSL_FORWARD_TAIL)
GLSL_CLASS(forwardLighting_projXYZ, GLSL_FORWARD_HEAD, u_ShadowMatrix, GLSL_FORWARD_TAIL)
GLSL_CLASS(forwardLighting_directionalSun, GLSL_TEXTURE_MATRICES, u_AlphaTest, u_ColorModulate, u_Color,
           u_ViewOrigin, u_LightDir, u_LightColor, u_LightRadius, u_LightScale, u_LightWrapAround,
           u_LightAttenuationMatrix, u_ShadowTexelSize, u_ShadowBlur, u_ShadowMatrix, u_ShadowParallelSplitDistances,
           u_ModelMatrix, u_ViewMatrix, u_ModelViewProjectionMatrix, u_BoneMatrix, u_VertexInterpolation,
           u_PortalPlane, u_DepthScale, GLDeformStage, GLSL_ENTITY_MACROS, GLCompileMacro_USE_SHADOWING)
// shadow-map fill
GLSL_CLASS(shadowFill, u_ColorTextureMatrix, u_ViewOrigin, u_AlphaTest, u_LightOrigin, u_LightRadius, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_Color, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_ALPHA_TESTING, GLCompileMacro_USE_VERTEX_SKINNING,
           GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_DEFORM_VERTEXES, GLCompileMacro_LIGHT_DIRECTIONAL)
// sky and reflection
GLSL_CLASS(reflection, u_ColorMap, u_NormalMap, u_NormalTextureMatrix, u_ViewOrigin, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_VERTEX_SKINNING,
           GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_DEFORM_VERTEXES, GLCompileMacro_USE_NORMAL_MAPPING)
GLSL_CLASS(skybox, u_ColorMap, u_ViewOrigin, u_ModelMatrix, u_ModelViewProjectionMatrix, u_BoneMatrix,
           u_VertexInterpolation, u_PortalPlane, GLDeformStage, GLCompileMacro_USE_PORTAL_CLIPPING)
// the per-surface fog pass
GLSL_CLASS(fogBrenth3, u_ModelMatrix, u_ModelViewProjectionMatrix, u_Color, u_BoneMatrix, u_VertexInterpolation,
           u_PortalPlane, u_FogDistanceVector, u_FogDepthVector, u_FogEyeT, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_VERTEX_SKINNING,
           GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_DEFORM_VERTEXES, GLCompileMacro_EYE_OUTSIDE)
// screen-space and post-processing
GLSL_CLASS(fogGlobal, u_ViewOrigin, u_ViewMatrix, u_ModelViewProjectionMatrix, u_UnprojectMatrix, u_Color,
           u_FogDistanceVector, u_FogDepthVector)
GLSL_CLASS(heatHaze, u_NormalTextureMatrix, u_ViewOrigin, u_DeformMagnitude, u_ModelMatrix,
           u_ModelViewProjectionMatrix, u_ModelViewMatrixTranspose, u_ProjectionMatrixTranspose, u_ColorModulate,
           u_Color, u_BoneMatrix, u_VertexInterpolation, u_PortalPlane, GLDeformStage,
           GLCompileMacro_USE_PORTAL_CLIPPING, GLCompileMacro_USE_VERTEX_SKINNING,
           GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_DEFORM_VERTEXES)
GLSL_CLASS(screen, u_ModelViewProjectionMatrix)
GLSL_CLASS(portal, u_ModelViewMatrix, u_ModelViewProjectionMatrix, u_PortalRange)
GLSL_CLASS(toneMapping, u_ModelViewProjectionMatrix, u_HDRKey, u_HDRAverageLuminance, u_HDRMaxLuminance,
           GLCompileMacro_BRIGHTPASS_FILTER)
GLSL_CLASS(contrast, u_ModelViewProjectionMatrix)
GLSL_CLASS(cameraEffects, u_ColorTextureMatrix, u_ModelViewProjectionMatrix, u_DeformMagnitude)
GLSL_CLASS(blurX, u_ModelViewProjectionMatrix, u_DeformMagnitude)
GLSL_CLASS(blurY, u_ModelViewProjectionMatrix, u_DeformMagnitude)
GLSL_CLASS(debugShadowMap, u_ModelViewProjectionMatrix)
#undef GLSL_CLASS

// Every program pointer with its class, in the registry's order of
// creation (forward or deferred set aside).
#define GLSL_PROGRAM_LIST(X)                                                                                        \
  X(gl_genericShader, GLShader_generic) X(gl_vertexLightingShader_DBS_entity, GLShader_vertexLighting_DBS_entity) \
  X(gl_vertexLightingShader_DBS_world, GLShader_vertexLighting_DBS_world)                                         \
  X(gl_lightMappingShader, GLShader_lightMapping) X(gl_geometricFillShader, GLShader_geometricFill)               \
  X(gl_deferredLightingShader_omniXYZ, GLShader_deferredLighting_omniXYZ)                                         \
  X(gl_deferredLightingShader_projXYZ, GLShader_deferredLighting_projXYZ)                                         \
  X(gl_deferredLightingShader_directionalSun, GLShader_deferredLighting_directionalSun)                           \
  X(gl_forwardLightingShader_omniXYZ, GLShader_forwardLighting_omniXYZ)                                           \
  X(gl_forwardLightingShader_projXYZ, GLShader_forwardLighting_projXYZ)                                           \
  X(gl_forwardLightingShader_directionalSun, GLShader_forwardLighting_directionalSun) X(gl_shadowFillShader, GLShader_shadowFill)        \
  X(gl_reflectionShader, GLShader_reflection) X(gl_skyboxShader, GLShader_skybox)                                 \
  X(gl_fogBrenth3Shader, GLShader_fogBrenth3) X(gl_fogGlobalShader, GLShader_fogGlobal)                              \
  X(gl_heatHazeShader, GLShader_heatHaze) X(gl_screenShader, GLShader_screen) X(gl_portalShader, GLShader_portal) \
  X(gl_toneMappingShader, GLShader_toneMapping) X(gl_contrastShader, GLShader_contrast)                           \
  X(gl_cameraEffectsShader, GLShader_cameraEffects) X(gl_blurXShader, GLShader_blurX)                             \
  X(gl_blurYShader, GLShader_blurY) X(gl_debugShadowMapShader, GLShader_debugShadowMap)

#define GLSL_DECLARE_PROGRAM(p, C) extern C *p;
GLSL_PROGRAM_LIST(GLSL_DECLARE_PROGRAM)
#undef GLSL_DECLARE_PROGRAM

// Builds one program by its name outside the registry (tests and the
// benchmark), forward and deferred ones alike; null for an unknown name.
GLShader *GLSL_BuildProgramByName(const char *name);

// Binds the generic program with none of its optional features (alpha
// testing, portal clipping, skinning, vertex animation, deforms,
// environment coordinates): what 2D, debug, query and overlay passes draw with.
inline void GLSL_BindPlainGeneric(GLShader_generic *program) {
  program->DisableAlphaTesting();
  program->DisablePortalClipping();
  program->DisableVertexSkinning();
  program->DisableVertexAnimation();
  program->DisableDeformVertexes();
  program->DisableTCGenEnvironment();
  program->BindProgram();
}
