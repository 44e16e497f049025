// gl_shader_programs.cpp: the program registry: one row per GLSL program
// (its name, global pointer, main file, fixed attributes, uniforms, compile
// macros, libraries, samplers and reporting style), the program classes
// whose constructors build each program from its row, and the start and shutdown of all of them.
// Owns the program objects behind the gl_*Shader pointers. Programs are
// built only here (at start-up, on a program restart, and when a renderer
// start finds the deferred-shading choice changed) and destroyed only when
// the window goes or before such a rebuild. Never leaves a half-built
// registry behind: every failure while building ends the engine.
#include <stdarg.h>
#include <stdio.h>

#include "gl_shader.h"

// Every entry of the program list becomes a global pointer definition here. File-scope pointers
// start out null, so a program is absent until GLSL_InitGPUShaders stores one, and the pointers of
// the lighting set that is not in effect stay null.
#define GLSL_DEFINE_PROGRAM(p, C) C *p;
GLSL_PROGRAM_LIST(GLSL_DEFINE_PROGRAM)
#undef GLSL_DEFINE_PROGRAM

enum { SET_ALWAYS, SET_FORWARD, SET_DEFERRED };

// Asked anew by each constructor that loads vertex libraries, so a program keeps the answer it was
// built with; a later change of r_vboDeformVertexes reaches its libraries only when the program is
// built again.
static bool GpuDeforms(void) { return glConfig.driverType == GLDRV_OPENGL3 && r_vboDeformVertexes->integer; }

// ---- the program classes
// Each constructor fixes what its construction differs in: banner, main
// file, libraries, plain defines, samplers with their units, reporting.

static void BuildClass(GLShader *shader, const char *banner, const char *mainFile, const char *vertexLibs,
                       const char *fragmentLibs, const char *extraMacros, const GLShader::samplerUnit_t *samplers,
                       int numSamplers, int reporting, bool lineBreak) {
  // linkName is the one field not filled here. A program that needs it, as
  // forwardLighting_directionalSun does, fills its own buildInfo_t instead of calling this helper.
  GLShader::buildInfo_t info;
  info.banner = banner;
  info.mainFile = mainFile;
  info.vertexLibs = vertexLibs;
  info.fragmentLibs = fragmentLibs;
  info.extraMacros = extraMacros;
  info.samplers = samplers;
  info.numSamplers = numSamplers;
  info.reporting = reporting;
  info.lineBreakAfterBar = lineBreak;
  // info dies when this returns, while the strings and sampler tables it points at are literals
  // and static arrays that outlive it. The call comes from the body of the derived constructor, so
  // the base class and the members are already constructed.
  shader->Build(info);
}

// "vertexSkinning vertexAnimation " (when asked) then "deformVertexes "
// under the GPU-deform condition.
static const char *VertexLibs(bool skinAnim) {
  // Each name keeps its trailing space, the last one too. skinAnim is false for lightMapping and
  // vertexLighting_DBS_world alone: with GPU deforms on they get just "deformVertexes ", where the
  // other callers get all three names.
  if (GpuDeforms()) return skinAnim ? "vertexSkinning vertexAnimation deformVertexes " : "deformVertexes ";
  return skinAnim ? "vertexSkinning vertexAnimation " : "";
}

// S(u_DiffuseMap, 0) becomes {"u_DiffuseMap", &shaderProgram_t::u_DiffuseMap, 0}: the GLSL name,
// the record field for its location and the texture unit. Text and field come from one token, so
// they can't drift apart, and a name without a field in the record does not compile.
#define S(name, unit) {#name, &shaderProgram_t::name, unit}
// Works on real arrays only; given a pointer it would divide the pointer's size instead.
// N(forwardSunSamplers) is 8.
#define N(a) (int)(sizeof(a) / sizeof((a)[0]))
// Reporting flags, joined with | where a program wants both, as generic does.
#define BAR GLSL_REPORT_BAR
#define LIST GLSL_REPORT_LIST

// The units have a gap: 0 to 2 for the material maps, then 5 to 9 for the five shadow maps, with 3
// and 4 unused. The drawing code has to bind its textures to these same units, so moving a number
// here means moving the bind as well.
static const GLShader::samplerUnit_t forwardSunSamplers[] = {S(u_DiffuseMap, 0),  S(u_NormalMap, 1),
                                                             S(u_SpecularMap, 2), S(u_ShadowMap0, 5),
                                                             S(u_ShadowMap1, 6),  S(u_ShadowMap2, 7),
                                                             S(u_ShadowMap3, 8),  S(u_ShadowMap4, 9)};
// Light map and deluxe map take units 3 and 4, right after the three material maps.
static const GLShader::samplerUnit_t lightMappingSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1),
                                                               S(u_SpecularMap, 2), S(u_LightMap, 3),
                                                               S(u_DeluxeMap, 4)};
// Shared by three programs. vertexLighting_DBS_entity and geometricFill take all five rows, while
// vertexLighting_DBS_world passes a count of 3 and stops before the environment maps, so those two
// must stay last.
static const GLShader::samplerUnit_t dbsSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2),
                                                      S(u_EnvironmentMap0, 3), S(u_EnvironmentMap1, 4)};
static const GLShader::samplerUnit_t omniSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2),
                                                       S(u_DepthMap, 3), S(u_AttenuationMapXY, 4),
                                                       S(u_AttenuationMapZ, 5), S(u_ShadowMap, 6)};
// Same units as the omni table; only the sampler at unit 6 differs, u_ShadowMap0 here against
// u_ShadowMap there.
static const GLShader::samplerUnit_t projSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2),
                                                       S(u_DepthMap, 3), S(u_AttenuationMapXY, 4),
                                                       S(u_AttenuationMapZ, 5), S(u_ShadowMap0, 6)};
// Units 4 and 5, the attenuation maps of the other two deferred lights, stay empty for the sun.
// Its shadow maps start at 6, one unit higher than in the forward sun table, where they start at
// 5.
static const GLShader::samplerUnit_t sunSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1), S(u_SpecularMap, 2),
                                                      S(u_DepthMap, 3), S(u_ShadowMap0, 6), S(u_ShadowMap1, 7),
                                                      S(u_ShadowMap2, 8), S(u_ShadowMap3, 9), S(u_ShadowMap4, 10)};
// Without a depth map the attenuation maps move down to 3 and 4 and the shadow map to 5, each one
// unit lower than in the deferred omni table.
static const GLShader::samplerUnit_t forwardOmniSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1),
                                                              S(u_SpecularMap, 2), S(u_AttenuationMapXY, 3),
                                                              S(u_AttenuationMapZ, 4), S(u_ShadowMap, 5),
                                                              S(u_RandomMap, 6)};
// Matches the forward omni table unit for unit; the shadow sampler alone has another name.
static const GLShader::samplerUnit_t forwardProjSamplers[] = {S(u_DiffuseMap, 0), S(u_NormalMap, 1),
                                                              S(u_SpecularMap, 2), S(u_AttenuationMapXY, 3),
                                                              S(u_AttenuationMapZ, 4), S(u_ShadowMap0, 5),
                                                              S(u_RandomMap, 6)};
static const GLShader::samplerUnit_t colorMap0[] = {S(u_ColorMap, 0)};
static const GLShader::samplerUnit_t currentMap0[] = {S(u_CurrentMap, 0)};
static const GLShader::samplerUnit_t reflectionSamplers[] = {S(u_ColorMap, 0), S(u_NormalMap, 1)};
static const GLShader::samplerUnit_t fogGlobalSamplers[] = {S(u_ColorMap, 0), S(u_DepthMap, 1)};
// u_ContrastMap must stay the last row: the heatHaze constructor leaves it out by passing a count
// of 2 instead of 3.
static const GLShader::samplerUnit_t heatHazeSamplers[] = {S(u_NormalMap, 0), S(u_CurrentMap, 1),
                                                           S(u_ContrastMap, 2)};
static const GLShader::samplerUnit_t cameraEffectsSamplers[] = {S(u_CurrentMap, 0), S(u_GrainMap, 1),
                                                                S(u_VignetteMap, 2)};

// The first program built: every back-end path that draws a plain
// textured pass needs it. Lists each permutation's macros too.
GLShader_generic::GLShader_generic() : GLProgram("generic", 0x23) {
  BuildClass(this, "/// creating generic shaders ------------------------\n", "generic", VertexLibs(true), "",
             nullptr, colorMap0, N(colorMap0), BAR | LIST, true);
}
// u_ColorMap has no uniform class here: the sampler table looks it up.
GLShader_fogBrenth3::GLShader_fogBrenth3() : GLProgram("fogBrenth3", 0x21) {
  BuildClass(this, "/// creating fogBrenth3 shaders ------------------------\n", "fogBrenth3", VertexLibs(true), "",
             nullptr, colorMap0, N(colorMap0), BAR, false);
}
// The forward light text with the sun's defines; its records and cache
// files go by the text's name, which the omni and projected programs
// (linked under their own names) never take.
GLShader_forwardLighting_directionalSun::GLShader_forwardLighting_directionalSun()
    : GLProgram("forwardLighting_directionalSun", 0x23) {
  // Filled by hand rather than through BuildClass because of linkName, which that helper does not
  // take.
  GLShader::buildInfo_t info;
  info.banner = "/// creating forwardLighting_directionalSun shaders -\n";
  info.mainFile = "forwardLighting";
  info.vertexLibs = VertexLibs(true);
  info.fragmentLibs = "reliefMapping";
  info.extraMacros = "LIGHT_DIRECTIONAL TWOSIDED ";
  info.samplers = forwardSunSamplers;
  info.numSamplers = N(forwardSunSamplers);
  info.reporting = BAR;
  info.lineBreakAfterBar = false;
  info.linkName = "forwardLighting";
  Build(info);
}
GLShader_lightMapping::GLShader_lightMapping() : GLProgram("lightMapping", 0x27) {
  BuildClass(this, "/// creating lightMapping shaders -------------------\n", "lightMapping", VertexLibs(false),
             "reliefMapping", "TWOSIDED ", lightMappingSamplers, N(lightMappingSamplers), BAR, true);
}
GLShader_vertexLighting_DBS_world::GLShader_vertexLighting_DBS_world() : GLProgram("vertexLighting_DBS_world", 0x63) {
  // The literal 3 cuts dbsSamplers after u_SpecularMap; N(dbsSamplers) would add the two
  // environment maps.
  BuildClass(this, "/// creating vertexLighting_DBS_world shaders -------\n", "vertexLighting_DBS_world",
             VertexLibs(false), "reliefMapping", "TWOSIDED ", dbsSamplers, 3, BAR, false);
}
GLShader_vertexLighting_DBS_entity::GLShader_vertexLighting_DBS_entity()
    : GLProgram("vertexLighting_DBS_entity", 0x23) {
  BuildClass(this, "/// creating vertexLighting_DBS_entity shaders ------\n", "vertexLighting_DBS_entity",
             VertexLibs(true), "reliefMapping", "TWOSIDED ", dbsSamplers, N(dbsSamplers), BAR, false);
}
GLShader_geometricFill::GLShader_geometricFill() : GLProgram("geometricFill", 0x23) {
  BuildClass(this, "/// creating geometricFill shaders ---------------------\n", "geometricFill", VertexLibs(true),
             "reliefMapping", "TWOSIDED ", dbsSamplers, N(dbsSamplers), BAR, false);
}
GLShader_deferredLighting_omniXYZ::GLShader_deferredLighting_omniXYZ() : GLProgram("deferredLighting_omniXYZ", 0x1) {
  // The three deferred light programs compile the same main file and are told apart by their
  // defines: none here, LIGHT_PROJ for the projected light and LIGHT_DIRECTIONAL for the sun. An
  // edit of that text therefore reaches all three.
  BuildClass(this, "/// creating deferredLighting_omniXYZ shaders --------\n", "deferredLighting", "", "", nullptr,
             omniSamplers, N(omniSamplers), BAR, false);
}
GLShader_deferredLighting_projXYZ::GLShader_deferredLighting_projXYZ() : GLProgram("deferredLighting_projXYZ", 0x1) {
  BuildClass(this, "/// creating deferredLighting_projXYZ shaders --------\n", "deferredLighting", "", "",
             "LIGHT_PROJ ", projSamplers, N(projSamplers), BAR, false);
}
GLShader_deferredLighting_directionalSun::GLShader_deferredLighting_directionalSun()
    : GLProgram("deferredLighting_directionalSun", 0x1) {
  BuildClass(this, "/// creating deferredLighting_directionalSun shaders --------\n", "deferredLighting", "", "",
             "LIGHT_DIRECTIONAL ", sunSamplers, N(sunSamplers), BAR, false);
}
GLShader_forwardLighting_omniXYZ::GLShader_forwardLighting_omniXYZ() : GLProgram("forwardLighting_omniXYZ", 0x23) {
  // The forward lights share one main file in the same way. The omni light adds no light define of
  // its own, just TWOSIDED.
  BuildClass(this, "/// creating forwardLighting_omniXYZ shaders --------\n", "forwardLighting", VertexLibs(true),
             "reliefMapping", "TWOSIDED ", forwardOmniSamplers, N(forwardOmniSamplers), BAR, false);
}
GLShader_forwardLighting_projXYZ::GLShader_forwardLighting_projXYZ() : GLProgram("forwardLighting_projXYZ", 0x23) {
  BuildClass(this, "/// creating forwardLighting_projXYZ shaders --------\n", "forwardLighting", VertexLibs(true),
             "reliefMapping", "LIGHT_PROJ TWOSIDED ", forwardProjSamplers, N(forwardProjSamplers), BAR, false);
}
GLShader_shadowFill::GLShader_shadowFill() : GLProgram("shadowFill", 0x23) {
  BuildClass(this, "/// creating shadowFill shaders ---------------------\n", "shadowFill", VertexLibs(true), "",
             nullptr, colorMap0, 1, BAR, false);
}
GLShader_reflection::GLShader_reflection() : GLProgram("reflection", 0x23) {
  // The main file is reflection_CB, while the program itself and its registry row are called
  // reflection; a look-up by name needs the latter.
  BuildClass(this, "/// creating reflection shaders ---------------------\n", "reflection_CB", VertexLibs(true), "",
             "TWOSIDED ", reflectionSamplers, N(reflectionSamplers), BAR, true);
}
// the deform-stage uniforms are carried, the deform library never loaded
GLShader_skybox::GLShader_skybox() : GLProgram("skybox", 0x1) {
  BuildClass(this, "/// creating skybox shaders -------------------------\n", "skybox", "", "", nullptr, colorMap0, 1,
             BAR, false);
}
GLShader_fogGlobal::GLShader_fogGlobal() : GLProgram("fogGlobal", 0x1) {
  BuildClass(this, nullptr, "fogGlobal", "", "", nullptr, fogGlobalSamplers, N(fogGlobalSamplers), BAR, false);
}
// The contrast sampler exists under the same condition as the header's
// r_heatHazeFix define.
GLShader_heatHaze::GLShader_heatHaze() : GLProgram("heatHaze", 0x23) {
  // All three conditions must hold for the third sampler. With r_heatHazeFix set but no
  // framebuffer blit, fix is false, the count is 2 and u_ContrastMap is never handed to Build.
  const bool fix = r_heatHazeFix->integer && glConfig2.framebufferBlitAvailable && glConfig.driverType != GLDRV_MESA;
  BuildClass(this, nullptr, "heatHaze", VertexLibs(true), "", nullptr, heatHazeSamplers, fix ? 3 : 2, BAR, true);
}
GLShader_screen::GLShader_screen() : GLProgram("screen", 0x1) {
  BuildClass(this, nullptr, "screen", "", "", nullptr, currentMap0, 1, LIST, false);
}
GLShader_portal::GLShader_portal() : GLProgram("portal", 0x1) {
  BuildClass(this, nullptr, "portal", "", "", nullptr, currentMap0, 1, LIST, false);
}
GLShader_toneMapping::GLShader_toneMapping() : GLProgram("toneMapping", 0x1) {
  BuildClass(this, nullptr, "toneMapping", "", "", nullptr, currentMap0, 1, BAR, true);
}
GLShader_contrast::GLShader_contrast() : GLProgram("contrast", 0x1) {
  BuildClass(this, nullptr, "contrast", "", "", nullptr, colorMap0, 1, BAR, true);
}
GLShader_cameraEffects::GLShader_cameraEffects() : GLProgram("cameraEffects", 0x3) {
  BuildClass(this, nullptr, "cameraEffects", "", "", nullptr, cameraEffectsSamplers, N(cameraEffectsSamplers), BAR,
             true);
}
GLShader_blurX::GLShader_blurX() : GLProgram("blurX", 0x1) {
  BuildClass(this, nullptr, "blurX", "", "", nullptr, colorMap0, 1, BAR, true);
}
GLShader_blurY::GLShader_blurY() : GLProgram("blurY", 0x1) {
  BuildClass(this, nullptr, "blurY", "", "", nullptr, colorMap0, 1, BAR, true);
}
GLShader_debugShadowMap::GLShader_debugShadowMap() : GLProgram("debugShadowMap", 0x1) {
  BuildClass(this, nullptr, "debugShadowMap", "", "", nullptr, currentMap0, 1, LIST, false);
}
#undef S
#undef N
#undef BAR
#undef LIST

// The registry's rows: a pointer's name, which set it belongs to and how
// its object is made.
struct glslRegistryRow_t {
  // The key of both GLSL_BuildProgramByName and the shutdown loop, compared with strcmp, so it has
  // to be unique and spelled as in shutdownOrder.
  const char *name;
  // SET_ALWAYS rows are built at every start; of the other two sets a start builds exactly one.
  int set;
  // Constructs the program and hands it over without touching the global pointer.
  GLShader *(*make)(void);
  // Casts down to the row's own class without a check, so it may be given only what make of the
  // same row returned. It overwrites the pointer and does not delete an earlier object.
  void (*store)(GLShader *);
  // Deletes the object and nulls the pointer. Deleting null does nothing, so a row whose set was
  // not built can be released too, and a second release is harmless.
  void (*release)(void);
};
// The lambdas capture nothing, since p is a global, and so convert to the plain function pointers
// of the row.
#define GLSL_ROW(set, p, C, name)                                                 \
  {name, set, []() -> GLShader * { return new C(); },                            \
   [](GLShader *s) { p = static_cast<C *>(s); }, []() { delete p; p = nullptr; }}
// Table order is creation order, with generic first. A new program needs a row here and its name
// in shutdownOrder.
static const glslRegistryRow_t registryRows[] = {
    GLSL_ROW(SET_ALWAYS, gl_genericShader, GLShader_generic, "generic"),
    GLSL_ROW(SET_ALWAYS, gl_vertexLightingShader_DBS_entity, GLShader_vertexLighting_DBS_entity,
             "vertexLighting_DBS_entity"),
    GLSL_ROW(SET_ALWAYS, gl_vertexLightingShader_DBS_world, GLShader_vertexLighting_DBS_world,
             "vertexLighting_DBS_world"),
    GLSL_ROW(SET_ALWAYS, gl_lightMappingShader, GLShader_lightMapping, "lightMapping"),
    GLSL_ROW(SET_DEFERRED, gl_geometricFillShader, GLShader_geometricFill, "geometricFill"),
    GLSL_ROW(SET_DEFERRED, gl_deferredLightingShader_omniXYZ, GLShader_deferredLighting_omniXYZ,
             "deferredLighting_omniXYZ"),
    GLSL_ROW(SET_DEFERRED, gl_deferredLightingShader_projXYZ, GLShader_deferredLighting_projXYZ,
             "deferredLighting_projXYZ"),
    GLSL_ROW(SET_DEFERRED, gl_deferredLightingShader_directionalSun, GLShader_deferredLighting_directionalSun,
             "deferredLighting_directionalSun"),
    GLSL_ROW(SET_FORWARD, gl_forwardLightingShader_omniXYZ, GLShader_forwardLighting_omniXYZ,
             "forwardLighting_omniXYZ"),
    GLSL_ROW(SET_FORWARD, gl_forwardLightingShader_projXYZ, GLShader_forwardLighting_projXYZ,
             "forwardLighting_projXYZ"),
    GLSL_ROW(SET_FORWARD, gl_forwardLightingShader_directionalSun, GLShader_forwardLighting_directionalSun,
             "forwardLighting_directionalSun"),
    GLSL_ROW(SET_ALWAYS, gl_shadowFillShader, GLShader_shadowFill, "shadowFill"),
    GLSL_ROW(SET_ALWAYS, gl_reflectionShader, GLShader_reflection, "reflection"),
    GLSL_ROW(SET_ALWAYS, gl_skyboxShader, GLShader_skybox, "skybox"),
    GLSL_ROW(SET_ALWAYS, gl_fogBrenth3Shader, GLShader_fogBrenth3, "fogBrenth3"),
    GLSL_ROW(SET_ALWAYS, gl_fogGlobalShader, GLShader_fogGlobal, "fogGlobal"),
    GLSL_ROW(SET_ALWAYS, gl_heatHazeShader, GLShader_heatHaze, "heatHaze"),
    GLSL_ROW(SET_ALWAYS, gl_screenShader, GLShader_screen, "screen"),
    GLSL_ROW(SET_ALWAYS, gl_portalShader, GLShader_portal, "portal"),
    GLSL_ROW(SET_ALWAYS, gl_toneMappingShader, GLShader_toneMapping, "toneMapping"),
    GLSL_ROW(SET_ALWAYS, gl_contrastShader, GLShader_contrast, "contrast"),
    GLSL_ROW(SET_ALWAYS, gl_cameraEffectsShader, GLShader_cameraEffects, "cameraEffects"),
    GLSL_ROW(SET_ALWAYS, gl_blurXShader, GLShader_blurX, "blurX"),
    GLSL_ROW(SET_ALWAYS, gl_blurYShader, GLShader_blurY, "blurY"),
    GLSL_ROW(SET_ALWAYS, gl_debugShadowMapShader, GLShader_debugShadowMap, "debugShadowMap"),
};
#undef GLSL_ROW

// Returns a fresh object the caller owns; the global pointer is left alone. The row's set is not
// looked at, so a deferred program can be made while forward shading is in effect. Errors go to
// whatever ri.Error is at that moment, not to GLSL_BuildError, unless a start is under way.
GLShader *GLSL_BuildProgramByName(const char *name) {
  for (const glslRegistryRow_t &row : registryRows)
    if (!strcmp(row.name, name)) return row.make();
  return nullptr;
}

// ---- start and shutdown

// The lighting set of the programs that exist (GLSL_SET_NONE when none do).
enum { GLSL_SET_NONE = -1 };
// Set only once the whole registry is built and reset by the shutdown. It holds SET_FORWARD,
// SET_DEFERRED or GLSL_SET_NONE, never SET_ALWAYS.
static int glslBuiltSet = GLSL_SET_NONE;

// While programs are built every error ends the engine: a half-built
// registry leaves null programs that the next frame would draw through.
// The text stays the one the failing step gave.
#define GLSL_ERROR_TEXT_SIZE 1024
typedef decltype(ri.Error) glslErrorFn_t;
// The handler that GLSL_BuildError replaces, kept for the length of the build loop and null
// outside it.
static glslErrorFn_t glslOuterError;

// Sits in ri.Error during the build loop. The caller's level is dropped: the ERR_DROP of a macro
// over the limit arrives here and goes on as ERR_FATAL.
BR_NORETURN static void BR_PRINTF(2, 3) GLSL_BuildError(int errorLevel, const char *fmt, ...) {
  (void)errorLevel;
  char text[GLSL_ERROR_TEXT_SIZE];
  va_list ap;
  va_start(ap, fmt);
  // Cuts the message at 1023 characters and always ends it with a zero.
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  const glslErrorFn_t outer = glslOuterError;
  // Put back before the call, so that an error raised while the outer handler runs goes straight
  // to that handler and not round through here again.
  ri.Error = outer;
  glslOuterError = nullptr;
  // The text is already formatted; passing it through "%s" keeps a percent sign in it, from a
  // compiler log for instance, from being read as a format.
  outer(ERR_FATAL, "%s", text);
  // The function is declared as never returning, so it must not fall off its end even if the outer
  // handler came back.
  for (;;) {
  }
}

// On a second start GLSL_ShutdownGPUShaders has to come first, because storing a program does not
// free the one before it.
void GLSL_InitGPUShaders(void) {
  ri.Printf(PRINT_ALL, "------- GLSL_InitGPUShaders -------\n");
  // The build makes GL calls from this thread, so the render thread is synchronised first.
  R_SyncRenderThread();
  GL_CheckErrors();
  const int start = ri.Milliseconds();
  // Read once, so that the row filter and glslBuiltSet below go by the same answer.
  const bool deferred = R_DeferredShadingInEffect();
  glslOuterError = ri.Error;
  // From here until the handler is put back, any error raised through ri.Error is fatal. The old
  // handler has to be saved first, since GLSL_BuildError passes the text on to it.
  ri.Error = GLSL_BuildError;
  for (const glslRegistryRow_t &row : registryRows) {
    // With deferred shading the 18 common rows and the 4 deferred ones are built, without it the
    // 18 and the 3 forward ones.
    if (row.set == SET_DEFERRED && !deferred) continue;
    if (row.set == SET_FORWARD && deferred) continue;
    // The pointer is set only after the constructor has returned, so a program is never visible
    // through its global while it is still being built.
    row.store(row.make());
  }
  ri.Error = glslOuterError;
  glslOuterError = nullptr;
  glslBuiltSet = deferred ? SET_DEFERRED : SET_FORWARD;
  ri.Printf(PRINT_ALL, "GLSL shaders load time = %5.2f seconds\n", (ri.Milliseconds() - start) * 0.001);
  // Cleared only after all programs are built, so one request serves one start.
  if (r_recompileShaders->integer) ri.Cvar_Set("r_recompileShaders", "0");
}

// Destruction order: the deferred set, then shadowFill, then the forward
// set (the creation order puts the forward set before shadowFill).
static const char *const shutdownOrder[] = {
    "generic", "vertexLighting_DBS_entity", "vertexLighting_DBS_world", "lightMapping", "geometricFill",
    "deferredLighting_omniXYZ", "deferredLighting_projXYZ", "deferredLighting_directionalSun", "shadowFill",
    "forwardLighting_omniXYZ", "forwardLighting_projXYZ", "forwardLighting_directionalSun", "reflection", "skybox",
    "fogBrenth3", "fogGlobal", "heatHaze", "screen", "portal", "toneMapping", "contrast", "cameraEffects", "blurX",
    "blurY", "debugShadowMap"};
// Compares the two counts, not the names, so a row's name must also be copied into the list
// exactly.
static_assert(sizeof(shutdownOrder) / sizeof(shutdownOrder[0]) == sizeof(registryRows) / sizeof(registryRows[0]),
              "every registry row is released");

void GLSL_ShutdownGPUShaders(void) {
  ri.Printf(PRINT_ALL, "------- GLSL_ShutdownGPUShaders -------\n");
  // The outer loop sets the order, the inner one finds the row. Rows of the set that was not built
  // are released as well, on a null pointer.
  for (const char *name : shutdownOrder)
    for (const glslRegistryRow_t &row : registryRows)
      if (!strcmp(row.name, name)) row.release();
  // Makes GLSL_FollowDeferredShading do nothing until the next start.
  glslBuiltSet = GLSL_SET_NONE;
  // It may still point at the record of a program just deleted, and a later bind must not be
  // compared with that.
  glState.currentProgram = nullptr;
  // without a context (the start was refused) the entry points are not loaded
  if (glUseProgram) glUseProgram(0);
}

void GLSL_FollowDeferredShading(void) {
  // Nothing is built before the first start or after a shutdown, so there is nothing to follow.
  if (glslBuiltSet == GLSL_SET_NONE) return;
  // Compares two truths: built deferred and wanted deferred. A registry built as SET_FORWARD with
  // deferred shading now in effect gives false == true, and the rebuild goes ahead.
  if ((glslBuiltSet == SET_DEFERRED) == R_DeferredShadingInEffect()) return;
  // The old programs must go first, because the start overwrites their pointers.
  GLSL_ShutdownGPUShaders();
  GLSL_InitGPUShaders();
}
