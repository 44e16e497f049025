// tr_init.cpp: the renderer's start-up and shutdown: its console variables
// and commands, the wave tables, the frame records, the default GL state,
// the GL error check and the gfxinfo report.
// Owns tr, the variable globals and the shadow-map size tables. R_Init runs
// only from BeginRegistration; RE_Shutdown is the only way out. Main thread.
#include "tr_local.h"

// ---- state
trGlobals_t tr;
backEndData_t *backEndData[2];
int shadowMapResolutions[5];
int sunShadowMapResolutions[5];

#define R_CVAR(var, name, def, flags) cvar_t *var;
#include "tr_cvars.h"
#undef R_CVAR

// ---- variables: creation and range checks

typedef struct {
  cvar_t **var;
  const char *name;
  const char *def;
  int flags;
} rCvarDef_t;

static const rCvarDef_t rCvarDefs[] = {
#define R_CVAR(var, name, def, flags) {&var, name, def, flags},
#include "tr_cvars.h"
#undef R_CVAR
};

static_assert(ARRAY_LEN(rCvarDefs) == 234, "the renderer creates 234 variables (the window 7 more)");

typedef struct {
  cvar_t **var;
  float minVal, maxVal;
  brboolean integral;
} rCvarRange_t;

// In the order they are checked; r_hdrRendering and the anisotropy are
// checked apart (conditional).
static const rCvarRange_t rCvarRanges[] = {
    {&r_picmip, 0, 3, brtrue},
    {&r_forceFog, 0, 1, brfalse},
    {&r_forceAmbient, 0, 0.3f, brfalse},
    {&r_displayRefresh, 0, 200, brtrue},
    {&r_overBrightBits, 0, 1, brtrue},
    {&r_mapOverBrightBits, 0, 3, brtrue},
    {&r_intensity, 0, 5, brfalse},
    {&r_parallelShadowSplits, 0, 4, brtrue},
};

static const rCvarRange_t rCvarRangesAfterHdr[] = {
    {&r_rimExponent, 0.5f, 8, brfalse},
    {&r_shadows, 0, 6, brtrue},
    {&r_softShadows, 0, 6, brtrue},
    {&r_shadowMapQuality, 0, 4, brtrue},
    {&r_shadowMapSizeUltra, 32, 2048, brtrue},
    {&r_shadowMapSizeVeryHigh, 32, 2048, brtrue},
    {&r_shadowMapSizeHigh, 32, 2048, brtrue},
    {&r_shadowMapSizeMedium, 32, 2048, brtrue},
    {&r_shadowMapSizeLow, 32, 2048, brtrue},
    {&r_shadowMapSizeSunUltra, 32, 2048, brtrue},
    {&r_shadowMapSizeSunVeryHigh, 512, 2048, brtrue},
    {&r_shadowMapSizeSunHigh, 512, 2048, brtrue},
    {&r_shadowMapSizeSunMedium, 512, 2048, brtrue},
    {&r_shadowMapSizeSunLow, 512, 2048, brtrue},
    {&r_maxPolys, 600, 30000, brtrue},
    {&r_maxPolyVerts, 3000, 200000, brtrue},
};

void AssertCvarRange(cvar_t *cv, float minVal, float maxVal, brboolean shouldBeIntegral) {
  if (shouldBeIntegral && (int)cv->value != cv->integer) {
    ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' must be integral (%f)\n", cv->name, cv->value);
    ri.Cvar_Set(cv->name, va("%d", cv->integer));
  }
  if (cv->value < minVal) {
    ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f < %f)\n", cv->name, cv->value, minVal);
    ri.Cvar_Set(cv->name, va("%f", minVal));
  } else if (cv->value > maxVal) {
    ri.Printf(PRINT_WARNING, "WARNING: cvar '%s' out of range (%f > %f)\n", cv->name, cv->value, maxVal);
    ri.Cvar_Set(cv->name, va("%f", maxVal));
  }
}

// ---- commands

static void GLSL_restart_f(void);

typedef struct {
  const char *name;
  xcommand_t function;
} rCommandDef_t;

static const rCommandDef_t rCommands[] = {
    {"imagelist", R_ImageList_f},       {"shaderlist", R_ShaderList_f},
    {"shaderexp", R_ShaderExp_f},       {"skinlist", R_SkinList_f},
    {"modellist", R_Modellist_f},       {"modelist", R_ModeList_f},
    {"animationlist", R_AnimationList_f}, {"fbolist", R_FBOList_f},
    {"vbolist", R_VBOList_f},           {"screenshot", R_ScreenShot_f},
    {"screenshotJPEG", R_ScreenShotJPEG_f}, {"screenshotPNG", R_ScreenShotPNG_f},
    {"gfxinfo", GfxInfo_f},             {"buildcubemaps", R_BuildCubeMaps},
    {"glsl_restart", GLSL_restart_f},
};

void R_Register(void) {
  for (const rCvarDef_t &d : rCvarDefs) *d.var = ri.Cvar_Get(d.name, d.def, d.flags);

  for (const rCvarRange_t &r : rCvarRanges) AssertCvarRange(*r.var, r.minVal, r.maxVal, r.integral);
  // deferred shading has no high-dynamic-range path: forced off at every registration
  if (r_deferredShading->integer) AssertCvarRange(r_hdrRendering, 0, 0, brtrue);
  for (const rCvarRange_t &r : rCvarRangesAfterHdr) AssertCvarRange(*r.var, r.minVal, r.maxVal, r.integral);

  cvar_t *const sizes[5] = {r_shadowMapSizeUltra, r_shadowMapSizeVeryHigh, r_shadowMapSizeHigh,
                            r_shadowMapSizeMedium, r_shadowMapSizeLow};
  cvar_t *const sunSizes[5] = {r_shadowMapSizeSunUltra, r_shadowMapSizeSunVeryHigh, r_shadowMapSizeSunHigh,
                               r_shadowMapSizeSunMedium, r_shadowMapSizeSunLow};
  for (int i = 0; i < 5; i++) {
    shadowMapResolutions[i] = sizes[i]->integer;
    sunShadowMapResolutions[i] = sunSizes[i]->integer;
  }

  for (const rCommandDef_t &c : rCommands) ri.Cmd_AddCommand(c.name, c.function);
}

// ---- GL errors

const char *GL_ErrorName(GLenum err, char *buf, int size) {
  switch (err) {
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
    case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    case GL_INVALID_FRAMEBUFFER_OPERATION_EXT: return "GL_INVALID_FRAMEBUFFER_OPERATION_EXT";
    case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
    default: Com_sprintf(buf, size, "0x%X", err); return buf;
  }
}

void GL_CheckErrors_(const char *fileName, int line) {
  if (glConfig.smpActive || r_ignoreGLErrors->integer) return;
  GLenum err = glGetError();
  if (err == GL_NO_ERROR) return;
  char s[32];
  ri.Error(ERR_FATAL, "caught OpenGL error: %s in file %s line %i", GL_ErrorName(err, s, sizeof(s)), fileName, line);
}

// ---- default GL state

// Puts the context and the mirror into their start state. The mirror is
// first marked unknown, so every step below reaches GL whatever the mirror
// held (a kept context after a map change, or state changed behind the
// setters' back), and the state this does not set is sent by its first
// setter call instead of being trusted from a zeroed record.
// The one test that picks the deferred program set, its frame buffers and
// the deferred pass order.
bool R_DeferredShadingInEffect(void) {
  return r_deferredShading->integer == 1 && glConfig2.maxColorAttachments > 3 && glConfig2.drawBuffersAvailable &&
         glConfig2.maxDrawBuffers > 3 && glConfig.driverType != GLDRV_MESA;
}

// One test for every HDR choice of a target or a copy: without blits the
// adaptation never runs, and on the Mesa class the float target is not made
// for HDR, so a float image would be tone-mapped with a key of 0.
bool R_HDRRenderingInEffect(void) {
  return r_hdrRendering->integer && glConfig2.textureFloatAvailable && glConfig2.framebufferObjectAvailable &&
         glConfig2.framebufferBlitAvailable && glConfig.driverType != GLDRV_MESA;
}

void GL_SetDefaultState(void) {
  GLimp_LogComment("--- GL_SetDefaultState ---\n");
  GL_ForgetMirroredState();

  GL_ClearDepth(1.0);
  if (glConfig.stencilBits > 3) GL_ClearStencil(128);
  GL_FrontFace(GL_CCW);
  GL_CullFace(GL_FRONT);
  glState.faceCulling = CT_TWO_SIDED;
  glDisable(GL_CULL_FACE);

  glVertexAttrib4f(ATTR_INDEX_COLOR, 1, 1, 1, 1);

  // every unit gets the filtering, ending on unit 0
  int highestUnit = -1;
  if (glConfig.driverType == GLDRV_OPENGL3)
    highestUnit = MAX_TEXTURE_UNITS_GL3 - 1;
  else if (glConfig.maxActiveTextures > 1)
    highestUnit = glConfig.maxActiveTextures - 1;
  for (int i = highestUnit; i >= 0; i--) {
    GL_SelectTexture(i);
    GL_TextureMode(r_textureMode->string);
  }
  if (highestUnit < 0) GL_TextureMode(r_textureMode->string);

  GL_DepthFunc(GL_LEQUAL);
  glState.glStateBits = GLS_DEPTHMASK_TRUE | GLS_DEPTHTEST_DISABLE;
  glState.vertexAttribsState = 0;
  glState.currentProgram = nullptr;
  glUseProgram(0);
  glBindBuffer(GL_ARRAY_BUFFER, 0);
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  glState.currentVBO = nullptr;
  glState.currentIBO = nullptr;
  // left on in GL while the mirror says none: every program reads positions
  glEnableVertexAttribArray(0);

  if (glConfig2.framebufferObjectAvailable) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glState.currentFBO = nullptr;
  }

  GL_PolygonMode(GL_FRONT_AND_BACK, GL_FILL);
  GL_DepthMask(GL_TRUE);
  glDisable(GL_DEPTH_TEST);
  glEnable(GL_SCISSOR_TEST);
  glDisable(GL_BLEND);

  glState.stackIndex = 0;
  for (int i = 0; i < MAX_GLSTACK; i++) {
    MatrixIdentity(glState.modelViewMatrix[i]);
    MatrixIdentity(glState.projectionMatrix[i]);
    MatrixIdentity(glState.modelViewProjectionMatrix[i]);
  }
}

// ---- gfxinfo

void GfxInfo_f(void) {
  ri.Printf(PRINT_DEVELOPER, "\nGL_VENDOR: %s\n", glConfig.vendor_string);
  ri.Printf(PRINT_DEVELOPER, "GL_RENDERER: %s\n", glConfig.renderer_string);
  ri.Printf(PRINT_DEVELOPER, "GL_VERSION: %s\n", glConfig.version_string);
  ri.Printf(PRINT_DEVELOPER, "GL_EXTENSIONS: %s\n", glConfig.extensions_string);
  ri.Printf(PRINT_DEVELOPER, "GL_MAX_TEXTURE_SIZE: %d\n", glConfig.maxTextureSize);
  if (glConfig.driverType != GLDRV_OPENGL3)
    ri.Printf(PRINT_DEVELOPER, "GL_MAX_TEXTURE_UNITS_ARB: %d\n", glConfig.maxActiveTextures);
  ri.Printf(PRINT_DEVELOPER, "GL_SHADING_LANGUAGE_VERSION_ARB: %s\n", glConfig2.shadingLanguageVersion);
  ri.Printf(PRINT_DEVELOPER, "GL_MAX_VERTEX_UNIFORM_COMPONENTS_ARB %d\n", glConfig2.maxVertexUniforms);
  ri.Printf(PRINT_DEVELOPER, "GL_MAX_VERTEX_ATTRIBS_ARB %d\n", glConfig2.maxVertexAttribs);
  if (glConfig2.occlusionQueryAvailable)
    ri.Printf(PRINT_DEVELOPER, "%d occlusion query bits\n", glConfig2.occlusionQueryBits);
  if (glConfig2.drawBuffersAvailable)
    ri.Printf(PRINT_DEVELOPER, "GL_MAX_DRAW_BUFFERS_ARB: %d\n", glConfig2.maxDrawBuffers);
  if (glConfig2.textureAnisotropyAvailable)
    ri.Printf(PRINT_DEVELOPER, "GL_TEXTURE_MAX_ANISOTROPY_EXT: %f\n", glConfig2.maxTextureAnisotropy);
  if (glConfig2.framebufferObjectAvailable) {
    ri.Printf(PRINT_DEVELOPER, "GL_MAX_RENDERBUFFER_SIZE_EXT: %d\n", glConfig2.maxRenderbufferSize);
    ri.Printf(PRINT_DEVELOPER, "GL_MAX_COLOR_ATTACHMENTS_EXT: %d\n", glConfig2.maxColorAttachments);
  }
  ri.Printf(PRINT_DEVELOPER, "\nPIXELFORMAT: color(%d-bits) Z(%d-bit) stencil(%d-bits)\n", glConfig.colorBits,
            glConfig.depthBits, glConfig.stencilBits);
  ri.Printf(PRINT_DEVELOPER, "MODE: %d, %d x %d %s hz:", r_mode->integer, glConfig.vidWidth, glConfig.vidHeight,
            r_fullscreen->integer == 1 ? "fullscreen" : "windowed");
  if (glConfig.displayFrequency)
    ri.Printf(PRINT_DEVELOPER, "%d\n", glConfig.displayFrequency);
  else
    ri.Printf(PRINT_DEVELOPER, "N/A\n");
  if (glConfig.deviceSupportsGamma)
    ri.Printf(PRINT_DEVELOPER, "GAMMA: hardware w/ %d overbright bits\n", tr.overbrightBits);
  else
    ri.Printf(PRINT_DEVELOPER, "GAMMA: software w/ %d overbright bits\n", tr.overbrightBits);
  ri.Printf(PRINT_DEVELOPER, "texturemode: %s\n", r_textureMode->string);
  ri.Printf(PRINT_DEVELOPER, "picmip: %d\n", r_picmip->integer);

  if (glConfig.driverType == GLDRV_OPENGL3) {
    GLint profile = 0, flags = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    ri.Printf(PRINT_DEVELOPER, "^2Using OpenGL 3.x context\n");
    if (profile == GL_CONTEXT_CORE_PROFILE_BIT)
      ri.Printf(PRINT_DEVELOPER, "^2Having a core profile\n");
    else
      ri.Printf(PRINT_DEVELOPER, "^1Having a compatibility profile\n");
    if (flags & GL_CONTEXT_FLAG_FORWARD_COMPATIBLE_BIT)
      ri.Printf(PRINT_DEVELOPER, "^2Context is forward compatible\n");
    else
      ri.Printf(PRINT_DEVELOPER, "^1Context is NOT forward compatible\n");
  }

  if (glConfig.hardwareType == GLHW_ATI) ri.Printf(PRINT_DEVELOPER, "HACK: ATI approximations\n");
  if (glConfig.textureCompression != TC_NONE)
    ri.Printf(PRINT_DEVELOPER, "Using S3TC (DXTC) texture compression\n");
  if (glConfig.hardwareType == GLHW_ATI_DX10) {
    ri.Printf(PRINT_DEVELOPER, "Using ATI DirectX 10 hardware features\n");
    if (glConfig.driverType == GLDRV_MESA) {
      ri.Printf(PRINT_DEVELOPER, "^3NOT using GPU vertex skinning – known to be broken with Radeon HD and Mesa\n");
      glConfig2.vboVertexSkinningAvailable = brfalse;
    }
  }
  if (glConfig.hardwareType == GLHW_NV_DX10) ri.Printf(PRINT_DEVELOPER, "Using NVIDIA DirectX 10 hardware features\n");
  if (glConfig2.vboVertexSkinningAvailable)
    ri.Printf(PRINT_DEVELOPER, "Using GPU vertex skinning with max %i bones in a single pass\n",
              glConfig2.maxVertexSkinningBones);
  if (glConfig.smpActive) ri.Printf(PRINT_DEVELOPER, "Using dual processor acceleration\n");
  if (r_finish->integer) ri.Printf(PRINT_DEVELOPER, "Forcing glFinish\n");
}

// ---- start-up

static void GLSL_restart_f(void) {
  R_SyncRenderThread();
  GLSL_ShutdownGPUShaders();
  GLSL_InitGPUShaders();
}

static brboolean InitOpenGL(void) {
  if (glConfig.vidWidth == 0) {
    if (!GLimp_Init()) return brfalse;
    GL_CheckErrors();
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    glConfig.maxTextureSize = size < 0 ? 0 : size;
    GLSL_InitGPUShaders();
  } else {
    // the window stays: the frame buffers follow a changed deferred-shading
    // choice at this start, so the programs must too
    GLSL_FollowDeferredShading();
  }
  R_InitCommandBuffers();
  GL_CheckErrors();
  GfxInfo_f();
  GL_CheckErrors();
  GL_SetDefaultState();
  GL_CheckErrors();
  return brtrue;
}

static void R_InitWaveTables(void) {
  // 360/1023 in single precision, so that entry 1023 closes the turn
  const float step = 360.0f / (FUNCTABLE_SIZE - 1);
  for (int i = 0; i < FUNCTABLE_SIZE; i++) {
    tr.sinTable[i] = sinf(DEG2RAD(i * step));
    tr.squareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
    tr.sawToothTable[i] = (float)i / FUNCTABLE_SIZE;
    tr.inverseSawToothTable[i] = 1.0f - tr.sawToothTable[i];
    if (i < FUNCTABLE_SIZE / 4)
      tr.triangleTable[i] = (float)i / (FUNCTABLE_SIZE / 4);
    else if (i < FUNCTABLE_SIZE / 2)
      tr.triangleTable[i] = 1.0f - tr.triangleTable[i - FUNCTABLE_SIZE / 4];
    else
      tr.triangleTable[i] = -tr.triangleTable[i - FUNCTABLE_SIZE / 2];
  }
}

static backEndData_t *R_AllocFrameRecord(void) {
  backEndData_t *d = (backEndData_t *)ri.Hunk_Alloc(sizeof(backEndData_t), h_low);
  d->polys = (srfPoly_t *)ri.Hunk_Alloc(r_polyCapacity * sizeof(srfPoly_t), h_low);
  d->polyVerts = (polyVert_t *)ri.Hunk_Alloc(r_polyVertCapacity * sizeof(polyVert_t), h_low);
  d->polybuffers = (srfPolyBuffer_t *)ri.Hunk_Alloc(r_polyCapacity * sizeof(srfPolyBuffer_t), h_low);
  return d;
}

brboolean R_Init(void) {
  ri.Printf(PRINT_DEVELOPER, "----- R_Init -----\n");
  memset(&tr, 0, sizeof(tr));
  memset(&backEnd, 0, sizeof(backEnd));
  memset(&tess, 0, sizeof(tess));
  if ((uintptr_t)tess.xyz & 15) Com_DPrintf("WARNING: tess.xyz not 16 byte aligned\n");

  R_InitWaveTables();
  R_InitFogTable();
  R_NoiseInit();
  R_Register();

  if (!InitOpenGL()) {
    // The engine may unload a library that did not start: no command may
    // point into it afterwards.
    for (const rCommandDef_t &c : rCommands) ri.Cmd_RemoveCommand(c.name);
    return brfalse;
  }

  // these counts bound every pool of the frame until the next start-up
  r_polyCapacity = r_maxPolys->integer;
  r_polyVertCapacity = r_maxPolyVerts->integer;
  backEndData[0] = R_AllocFrameRecord();
  backEndData[1] = r_smp->integer ? R_AllocFrameRecord() : nullptr;
  R_ToggleSmpFrame();

  R_InitImages();
  R_InitFBOs();

  // A core context draws nothing without a vertex array object, whatever
  // the driver class says.
  if (GLimp_ContextVersion() >= 302) {
    glGenVertexArrays(1, &tr.vao);
    glBindVertexArray(tr.vao);
  }

  R_InitVBOs();
  R_InitShaders();
  R_InitSkins();
  R_ModelInit();
  R_InitAnimations();
  R_InitFreeType();

  if (glConfig2.textureAnisotropyAvailable)
    AssertCvarRange(r_ext_texture_filter_anisotropic, 0, glConfig2.maxTextureAnisotropy, brfalse);

  if (glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA)
    glGenQueries(MAX_OCCLUSION_QUERIES, tr.occlusionQueryObjects);

  GL_CheckErrors();
  ri.Printf(PRINT_DEVELOPER, "----- finished R_Init -----\n");
  return brtrue;
}

// ---- shutdown

void RE_Shutdown(brboolean destroyWindow) {
  ri.Printf(PRINT_DEVELOPER, "RE_Shutdown( destroyWindow = %i )\n", destroyWindow);
  for (const rCommandDef_t &c : rCommands) ri.Cmd_RemoveCommand(c.name);

  if (tr.registered) {
    R_SyncRenderThread();
    R_ShutdownCommandBuffers();
    R_ShutdownImages();
    R_ShutdownVBOs();
    R_ShutdownFBOs();
    if (tr.vao) {
      glDeleteVertexArrays(1, &tr.vao);
      tr.vao = 0;
    }
    if (glConfig2.occlusionQueryBits && glConfig.driverType != GLDRV_MESA)
      glDeleteQueries(MAX_OCCLUSION_QUERIES, tr.occlusionQueryObjects);
    // the world's node queries are made whatever the driver class, and their list is a heap
    // block of the library's own: both go with every shutdown
    R_WorldDeleteNodeQueries();
  }

  R_DoneFreeType();

  if (destroyWindow) {
    GLSL_ShutdownGPUShaders();
    GLimp_Shutdown();
    ri.Tag_Free();
  }
  tr.registered = brfalse;
}

void RE_EndRegistration(void) { R_SyncRenderThread(); }

void RE_PurgeCache(void) { ri.Printf(PRINT_DEVELOPER, "^1TODO RE_PurgeCache\n"); }
