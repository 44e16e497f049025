// gl_shader_programs.cpp: the program registry: one row per GLSL program
// (its name, global pointer, main file, fixed attributes, uniforms, compile
// macros, libraries, samplers and reporting style), the stand-in class that
// builds a program from its row, and the start and shutdown of all of them.
// Owns the program objects behind the gl_*Shader pointers. Programs are
// built only here (at start-up and on a program restart) and destroyed only
// when the window goes.
#include "gl_shader.h"

// ---- the program rows
// Vertex library kinds: skinning and animation pieces, and the deform piece
// under the GPU-deform condition.
enum { LIBS_NONE = 0, LIBS_SKIN_ANIM = 1, LIBS_DEFORM = 2 };
enum { SET_ALWAYS, SET_FORWARD, SET_DEFERRED };

#define GLSL_MAX_PROGRAM_SAMPLERS 10

struct glslProgramDef_s {
  GLShader_standIn **global;
  int set;
  const char *name;
  const char *mainFile;
  uint32_t attribs;
  const char *uniforms;  // GLSL names in registration order; "deform" = the deform stage
  int numMacros;
  EGLCompileMacro macros[GLSL_MAX_COMPILE_MACROS];
  int vertexLibs;        // LIBS_*
  const char *fragmentLibs;
  const char *extraMacros;
  int numSamplers;
  GLShader::samplerUnit_t samplers[GLSL_MAX_PROGRAM_SAMPLERS];
  int reporting;
  bool lineBreak;
};

#define GLSL_DEFINE_PROGRAM(p) GLShader_standIn *p;
GLSL_PROGRAM_LIST(GLSL_DEFINE_PROGRAM)
#undef GLSL_DEFINE_PROGRAM

#define S(name, unit) {#name, &shaderProgram_t::name, unit}
#define BAR GLSL_REPORT_BAR
#define LIST GLSL_REPORT_LIST
static const char lightingUniforms[] =
    "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_ColorModulate u_Color u_AlphaTest "
    "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_PortalPlane u_DepthScale";
static const char forwardOmniUniforms[] =
    "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_AlphaTest u_ColorModulate u_Color "
    "u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
    "u_ShadowTexelSize u_ShadowBlur u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_VertexInterpolation "
    "u_PortalPlane u_DepthScale deform";
static const char forwardProjUniforms[] =
    "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_AlphaTest u_ColorModulate u_Color "
    "u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
    "u_ShadowTexelSize u_ShadowBlur u_ShadowMatrix u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix "
    "u_VertexInterpolation u_PortalPlane u_DepthScale deform";
static const char deferredOmniUniforms[] =
    "u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
    "u_LightFrustum u_ShadowTexelSize u_ShadowBlur u_ModelMatrix u_ModelViewProjectionMatrix u_UnprojectMatrix "
    "u_PortalPlane deform";
static const char deferredProjUniforms[] =
    "u_ViewOrigin u_LightOrigin u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
    "u_LightFrustum u_ShadowTexelSize u_ShadowBlur u_ShadowMatrix u_ModelMatrix u_ModelViewProjectionMatrix "
    "u_UnprojectMatrix u_PortalPlane deform";

#define FORWARD_MACROS                                                                                           \
  8, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES,   \
      USE_NORMAL_MAPPING, USE_PARALLAX_MAPPING, USE_SHADOWING}
#define DEFERRED_MACROS 4, {USE_PORTAL_CLIPPING, USE_FRUSTUM_CLIPPING, USE_NORMAL_MAPPING, USE_SHADOWING}
#define SCREEN_ROW(global, name, uniforms, sampler, reporting, lineBreak) \
  {&global, SET_ALWAYS, name, name, ATTR_POSITION, uniforms, 0, {}, LIBS_NONE, "", nullptr, 1, {sampler}, reporting, lineBreak}

static const glslProgramDef_t programDefs[] = {
    {&gl_genericShader, SET_ALWAYS, "generic", "generic", 0x23,
     "u_ColorMap u_ColorTextureMatrix u_ViewOrigin u_AlphaTest u_ModelMatrix u_ModelViewProjectionMatrix "
     "u_ColorModulate u_Color u_BoneMatrix u_VertexInterpolation u_PortalPlane deform",
     7, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES,
         USE_TCGEN_ENVIRONMENT, USE_TCGEN_LIGHTMAP},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "", nullptr, 1, {S(u_ColorMap, 0)}, BAR, false},
    {&gl_vertexLightingShader_DBS_entity, SET_ALWAYS, "vertexLighting_DBS_entity", "vertexLighting_DBS_entity", 0x23,
     "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_AlphaTest u_AmbientColor u_ViewOrigin "
     "u_LightDir u_LightColor u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_VertexInterpolation "
     "u_PortalPlane u_DepthScale u_EnvironmentInterpolation deform",
     8, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES,
         USE_NORMAL_MAPPING, USE_PARALLAX_MAPPING, USE_REFLECTIVE_SPECULAR},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "reliefMapping", "TWOSIDED ", 5,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_EnvironmentMap0, 3), S(u_EnvironmentMap1, 4)},
     BAR, false},
    {&gl_vertexLightingShader_DBS_world, SET_ALWAYS, "vertexLighting_DBS_world", "vertexLighting_DBS_world", 0x63,
     "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_ColorModulate u_Color u_AlphaTest "
     "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_PortalPlane u_DepthScale u_LightWrapAround deform",
     5, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_DEFORM_VERTEXES, USE_NORMAL_MAPPING, USE_PARALLAX_MAPPING},
     LIBS_DEFORM, "reliefMapping", "TWOSIDED ", 3, {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2)}, BAR,
     false},
    {&gl_lightMappingShader, SET_ALWAYS, "lightMapping", "lightMapping", 0x27, lightingUniforms,
     5, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_DEFORM_VERTEXES, USE_NORMAL_MAPPING, USE_PARALLAX_MAPPING},
     LIBS_DEFORM, "reliefMapping", "TWOSIDED ", 5,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_LightMap, 3), S(u_DeluxeMap, 4)}, BAR, true},
    // the deferred set
    {&gl_geometricFillShader, SET_DEFERRED, "geometricFill", "geometricFill", 0x23,
     "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_AlphaTest u_ColorModulate u_Color "
     "u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_VertexInterpolation u_PortalPlane "
     "u_DepthScale deform",
     8, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES,
         USE_NORMAL_MAPPING, USE_PARALLAX_MAPPING, USE_REFLECTIVE_SPECULAR},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "reliefMapping", "TWOSIDED ", 5,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_EnvironmentMap0, 3), S(u_EnvironmentMap1, 4)},
     BAR, false},
    {&gl_deferredLightingShader_omniXYZ, SET_DEFERRED, "deferredLighting_omniXYZ", "deferredLighting", 0x1,
     deferredOmniUniforms, DEFERRED_MACROS, LIBS_NONE, "", nullptr, 7,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_DepthMap, 3), S(u_AttenuationMapXY, 4),
      S(u_AttenuationMapZ, 5), S(u_ShadowMap, 6)},
     BAR, false},
    {&gl_deferredLightingShader_projXYZ, SET_DEFERRED, "deferredLighting_projXYZ", "deferredLighting", 0x1,
     deferredProjUniforms, DEFERRED_MACROS, LIBS_NONE, "", "LIGHT_PROJ ", 7,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_DepthMap, 3), S(u_AttenuationMapXY, 4),
      S(u_AttenuationMapZ, 5), S(u_ShadowMap0, 6)},
     BAR, false},
    {&gl_deferredLightingShader_directionalSun, SET_DEFERRED, "deferredLighting_directionalSun", "deferredLighting",
     0x1,
     "u_ViewOrigin u_LightDir u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
     "u_LightFrustum u_ShadowTexelSize u_ShadowBlur u_ShadowMatrix u_ShadowParallelSplitDistances u_ModelMatrix "
     "u_ModelViewProjectionMatrix u_ViewMatrix u_UnprojectMatrix u_PortalPlane deform",
     DEFERRED_MACROS, LIBS_NONE, "", "LIGHT_DIRECTIONAL ", 9,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_DepthMap, 3), S(u_ShadowMap0, 6),
      S(u_ShadowMap1, 7), S(u_ShadowMap2, 8), S(u_ShadowMap3, 9), S(u_ShadowMap4, 10)},
     BAR, false},
    // the forward set
    {&gl_forwardLightingShader_omniXYZ, SET_FORWARD, "forwardLighting_omniXYZ", "forwardLighting", 0x23,
     forwardOmniUniforms, FORWARD_MACROS, LIBS_SKIN_ANIM | LIBS_DEFORM, "reliefMapping", "TWOSIDED ", 7,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_AttenuationMapXY, 3), S(u_AttenuationMapZ, 4),
      S(u_ShadowMap, 5), S(u_RandomMap, 6)},
     BAR, false},
    {&gl_forwardLightingShader_projXYZ, SET_FORWARD, "forwardLighting_projXYZ", "forwardLighting", 0x23,
     forwardProjUniforms, FORWARD_MACROS, LIBS_SKIN_ANIM | LIBS_DEFORM, "reliefMapping", "LIGHT_PROJ TWOSIDED ", 7,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_AttenuationMapXY, 3), S(u_AttenuationMapZ, 4),
      S(u_ShadowMap0, 5), S(u_RandomMap, 6)},
     BAR, false},
    {&gl_forwardLightingShader_directionalSun, SET_FORWARD, "forwardLighting_directionalSun", "forwardLighting", 0x23,
     "u_DiffuseTextureMatrix u_NormalTextureMatrix u_SpecularTextureMatrix u_AlphaTest u_ColorModulate u_Color "
     "u_ViewOrigin u_LightDir u_LightColor u_LightRadius u_LightScale u_LightWrapAround u_LightAttenuationMatrix "
     "u_ShadowTexelSize u_ShadowBlur u_ShadowMatrix u_ShadowParallelSplitDistances u_ModelMatrix u_ViewMatrix "
     "u_ModelViewProjectionMatrix u_BoneMatrix u_VertexInterpolation u_PortalPlane u_DepthScale deform",
     FORWARD_MACROS, LIBS_SKIN_ANIM | LIBS_DEFORM, "reliefMapping", "LIGHT_DIRECTIONAL TWOSIDED ", 8,
     {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2), S(u_ShadowMap0, 5), S(u_ShadowMap1, 6),
      S(u_ShadowMap2, 7), S(u_ShadowMap3, 8), S(u_ShadowMap4, 9)},
     BAR, false},
    // both sets
    {&gl_shadowFillShader, SET_ALWAYS, "shadowFill", "shadowFill", 0x23,
     "u_ColorTextureMatrix u_ViewOrigin u_AlphaTest u_LightOrigin u_LightRadius u_ModelMatrix "
     "u_ModelViewProjectionMatrix u_Color u_BoneMatrix u_VertexInterpolation u_PortalPlane deform",
     6, {USE_PORTAL_CLIPPING, USE_ALPHA_TESTING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES,
         LIGHT_DIRECTIONAL},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "", nullptr, 1, {S(u_ColorMap, 0)}, BAR, false},
    {&gl_reflectionShader, SET_ALWAYS, "reflection", "reflection_CB", 0x23,
     "u_ColorMap u_NormalMap u_NormalTextureMatrix u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix "
     "u_BoneMatrix u_VertexInterpolation u_PortalPlane deform",
     5, {USE_PORTAL_CLIPPING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES, USE_NORMAL_MAPPING},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "", "TWOSIDED ", 2, {S(u_ColorMap, 0), S(u_NormalMap, 1)}, BAR, true},
    {&gl_skyboxShader, SET_ALWAYS, "skybox", "skybox", 0x1,
     "u_ColorMap u_ViewOrigin u_ModelMatrix u_ModelViewProjectionMatrix u_BoneMatrix u_VertexInterpolation "
     "u_PortalPlane deform",
     1, {USE_PORTAL_CLIPPING}, LIBS_NONE, "", nullptr, 1, {S(u_ColorMap, 0)}, BAR, false},
    {&gl_fogBrenth3Shader, SET_ALWAYS, "fogBrenth3", "fogBrenth3", 0x21,
     "u_ModelMatrix u_ModelViewProjectionMatrix u_Color u_BoneMatrix u_VertexInterpolation u_PortalPlane "
     "u_FogDistanceVector u_FogDepthVector u_FogEyeT deform",
     5, {USE_PORTAL_CLIPPING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES, EYE_OUTSIDE},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "", nullptr, 1, {S(u_ColorMap, 0)}, BAR, false},
    {&gl_fogGlobalShader, SET_ALWAYS, "fogGlobal", "fogGlobal", 0x1,
     "u_ViewOrigin u_ViewMatrix u_ModelViewProjectionMatrix u_UnprojectMatrix u_Color u_FogDistanceVector "
     "u_FogDepthVector",
     0, {}, LIBS_NONE, "", nullptr, 2, {S(u_ColorMap, 0), S(u_DepthMap, 1)}, BAR, false},
    {&gl_heatHazeShader, SET_ALWAYS, "heatHaze", "heatHaze", 0x23,
     "u_NormalTextureMatrix u_ViewOrigin u_DeformMagnitude u_ModelMatrix u_ModelViewProjectionMatrix "
     "u_ModelViewMatrixTranspose u_ProjectionMatrixTranspose u_ColorModulate u_Color u_BoneMatrix "
     "u_VertexInterpolation u_PortalPlane deform",
     4, {USE_PORTAL_CLIPPING, USE_VERTEX_SKINNING, USE_VERTEX_ANIMATION, USE_DEFORM_VERTEXES},
     LIBS_SKIN_ANIM | LIBS_DEFORM, "", nullptr, 2, {S(u_NormalMap, 0), S(u_CurrentMap, 1)}, BAR, true},
    SCREEN_ROW(gl_screenShader, "screen", "u_ModelViewProjectionMatrix", S(u_CurrentMap, 0), LIST, false),
    SCREEN_ROW(gl_portalShader, "portal", "u_ModelViewMatrix u_ModelViewProjectionMatrix u_PortalRange",
               S(u_CurrentMap, 0), LIST, false),
    {&gl_toneMappingShader, SET_ALWAYS, "toneMapping", "toneMapping", 0x1,
     "u_ModelViewProjectionMatrix u_HDRKey u_HDRAverageLuminance u_HDRMaxLuminance", 1, {BRIGHTPASS_FILTER},
     LIBS_NONE, "", nullptr, 1, {S(u_CurrentMap, 0)}, BAR, true},
    SCREEN_ROW(gl_contrastShader, "contrast", "u_ModelViewProjectionMatrix", S(u_ColorMap, 0), BAR, true),
    {&gl_cameraEffectsShader, SET_ALWAYS, "cameraEffects", "cameraEffects", 0x3,
     "u_ColorTextureMatrix u_ModelViewProjectionMatrix u_DeformMagnitude", 0, {}, LIBS_NONE, "", nullptr, 3,
     {S(u_CurrentMap, 0), S(u_GrainMap, 1), S(u_VignetteMap, 2)}, BAR, true},
    SCREEN_ROW(gl_blurXShader, "blurX", "u_ModelViewProjectionMatrix u_DeformMagnitude", S(u_ColorMap, 0), BAR, true),
    SCREEN_ROW(gl_blurYShader, "blurY", "u_ModelViewProjectionMatrix u_DeformMagnitude", S(u_ColorMap, 0), BAR, true),
    SCREEN_ROW(gl_debugShadowMapShader, "debugShadowMap", "u_ModelViewProjectionMatrix", S(u_CurrentMap, 0), LIST,
               false),
};
#undef S
#undef BAR
#undef LIST

// ---- the stand-in class

static bool GpuDeforms(void) { return glConfig.driverType == GLDRV_OPENGL3 && r_vboDeformVertexes->integer; }

GLShader_standIn::GLShader_standIn(const glslProgramDef_t &def) : GLShader(def.name, def.attribs) {
  char names[GLSL_MACRO_STRING_SIZE];
  Br_strncpyz(names, def.uniforms, sizeof(names));
  char *cursor = names;
  for (;;) {
    const char *token = COM_ParseExt2(&cursor, brfalse);
    if (!token[0]) break;
    if (!strcmp(token, "deform")) {
      _ownUniforms.push_back(new u_DeformParms(this));
      _ownUniforms.push_back(new u_Time(this));
      continue;
    }
    GLUniform *u = GLSL_NewUniform(token, this);
    if (!u) ri.Error(ERR_FATAL, "GLSL: program %s lists the unknown uniform %s", def.name, token);
    _ownUniforms.push_back(u);
  }
  for (int i = 0; i < def.numMacros; i++) GLSL_NewCompileMacro(def.macros[i], this);

  char vertexLibs[GLSL_MACRO_STRING_SIZE] = "";
  if (def.vertexLibs & LIBS_SKIN_ANIM) Br_strcat(vertexLibs, sizeof(vertexLibs), "vertexSkinning vertexAnimation ");
  if ((def.vertexLibs & LIBS_DEFORM) && GpuDeforms()) Br_strcat(vertexLibs, sizeof(vertexLibs), "deformVertexes ");
  GLShader::buildInfo_t info;
  info.mainFile = def.mainFile;
  info.vertexLibs = vertexLibs;
  info.fragmentLibs = def.fragmentLibs;
  info.extraMacros = def.extraMacros;
  info.samplers = def.samplers;
  info.numSamplers = def.numSamplers;
  info.reporting = def.reporting;
  info.lineBreakAfterBar = def.lineBreak;
  Build(info);
}

GLShader_standIn::~GLShader_standIn() {
  for (GLCompileMacro *m : _compileMacros) delete m;
  for (GLUniform *u : _ownUniforms) {
    // the deform stage's two parts were made one by one
    delete u;
  }
}

GLCompileMacro *GLShader_standIn::Macro(EGLCompileMacro type) const {
  for (GLCompileMacro *m : _compileMacros)
    if (m->GetType() == type) return m;
  return nullptr;
}

GLUniform *GLShader_standIn::Uniform(const char *name) const {
  for (GLUniform *u : _ownUniforms)
    if (!strcmp(u->GetName(), name)) return u;
  return nullptr;
}

GLShader_standIn *GLSL_BuildProgramByName(const char *name) {
  for (const glslProgramDef_t &def : programDefs)
    if (!strcmp(def.name, name)) return new GLShader_standIn(def);
  return nullptr;
}

// ---- start and shutdown

static bool DeferredSet(void) {
  return r_deferredShading->integer == 1 && glConfig2.maxColorAttachments > 3 && glConfig2.drawBuffersAvailable &&
         glConfig2.maxDrawBuffers > 3 && glConfig.driverType != GLDRV_MESA;
}

void GLSL_InitGPUShaders(void) {
  ri.Printf(PRINT_ALL, "------- GLSL_InitGPUShaders -------\n");
  const int start = ri.Milliseconds();
  const bool deferred = DeferredSet();
  for (const glslProgramDef_t &def : programDefs) {
    if (def.set == SET_DEFERRED && !deferred) continue;
    if (def.set == SET_FORWARD && deferred) continue;
    *def.global = new GLShader_standIn(def);
  }
  ri.Printf(PRINT_ALL, "GLSL shaders load time = %5.2f seconds\n", (ri.Milliseconds() - start) / 1000.0);
  if (r_recompileShaders->integer) ri.Cvar_Set("r_recompileShaders", "0");
}

void GLSL_ShutdownGPUShaders(void) {
  ri.Printf(PRINT_ALL, "------- GLSL_ShutdownGPUShaders -------\n");
  for (const glslProgramDef_t &def : programDefs) {
    delete *def.global;
    *def.global = nullptr;
  }
  // without a context (the start was refused) the entry points are not loaded
  if (glUseProgram) glUseProgram(0);
  glState.currentProgram = 0;
}
