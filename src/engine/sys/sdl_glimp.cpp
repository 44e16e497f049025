// sdl_glimp.cpp: the game window and its OpenGL context for the renderer
// library (compiled into the library, not the engine): SDL 1.2 video modes
// with their fallbacks, the GLX upgrade to a 3.x profile, GLEW's entry
// points and extension flags, the driver and hardware classes, the two GL
// descriptions, buffer swaps with the fullscreen toggle, hardware gamma,
// debug markers and the render-thread stubs.
// Owns glConfig, glConfig2, the window and the context. Reaches the engine
// only through ri. Main thread only; no render thread is ever started.
#include "rendererGL/tr_local.h"

#include <GL/glx.h>
#include <SDL.h>

// ---- constants
#define MIN_GL_VERSION 200
// Compared with contextVersion, which is major x 100 + minor: a 3.2 context gives 302 and enters
// the class, a 3.1 context gives 301 and stays in 2.x mode.
#define GL3_CLASS_VERSION 302  // from 3.2 on the driver class is OpenGL 3
#define MAX_DRIVER_NAME 64
#define MODES_TEXT_CHARS 1024
#define LOG_COMMENT_CHARS 4096
// Four rounds of four attempts: the loop lowers its base values at attempts 4, 8 and 12, and
// inside a round each attempt varies at most one of them.
#define MODE_ATTEMPTS 16
// An index into r_vidModes, where entry 3 is 640x480. Inserting a row before it would change what
// the last fallback opens.
#define FALLBACK_MODE 3
#define ICON_SIZE 32
// Uniform components held back from the bone matrices when GLimp_SkinningBones divides up the
// vertex shader's limit.
#define SKINNING_UNIFORMS_BASE 160
#define SKINNING_UNIFORMS_PER_BONE 16
// With fewer bones than this, skinning in the vertex shader is switched off. Twelve bones need 160
// + 12 x 16 = 352 uniform components.
#define MIN_SKINNING_BONES 12
#define WINDOW_TITLE "Korvath"
#define WINDOW_ICON_TITLE "korvath"

// ---- state
glconfig_t glConfig;
// Zeroed and filled again by GLimp_InitExtensions on every successful GLimp_Init, so a value
// written before that call is lost.
glconfig2_t glConfig2;

cvar_t *r_sdlDriver, *r_allowResize, *r_centerWindow, *r_minimize, *r_glForceDriver, *r_glForceHardware,
    *r_availableModes;

// The GLX handles that were current after SDL opened the window. The display belongs to SDL's
// connection, so the handles are of no use once SDL's video has quit.
typedef struct {
  GLXContext ctx;
  Display *dpy;
  GLXDrawable drawable;
} BrGLContext_t;

static SDL_Surface *screen;
// Guards the query of the desktop size. SDL reports the desktop only until the first mode is set;
// after that the same call gives the window's size.
static brboolean videoInfoTaken;  // once per library load
static SDL_VideoInfo videoInfo;
// Our own copy of the desktop's pixel format, which videoInfo.vfmt is pointed at and which
// SDL_ListModes is later asked about.
static SDL_PixelFormat videoPixelFormat;
// Width over height of the desktop, or 1.333 when the size is unknown. GLimp_CompareModes reads it
// from here because a qsort callback takes no extra argument.
static float displayAspect;
static BrGLContext_t opengl_context;
// Null while SDL's own context is in use. When set, GLimp_QuitVideo must destroy it, since SDL
// knows nothing of it.
static GLXContext profileContext;  // our own profile context, when one replaced SDL's as current
static int contextVersion;         // major x 100 + minor
static char logCommentBuffer[LOG_COMMENT_CHARS];
// Static because the SDL surface made from it uses these pixels in place instead of copying them.
static Uint32 windowIcon[ICON_SIZE * ICON_SIZE];

// ---- video modes

typedef struct {
  const char *description;
  int width, height;
  float pixelAspect;
} vidmode_t;

// The position in this table is the value of r_mode, so the order is part of the saved settings:
// new modes belong at the end.
static const vidmode_t r_vidModes[] = {
    {" 320x240", 320, 240, 1},          {" 400x300", 400, 300, 1},
    {" 512x384", 512, 384, 1},          {" 640x480", 640, 480, 1},
    {" 800x600", 800, 600, 1},          {" 960x720", 960, 720, 1},
    {"1024x768", 1024, 768, 1},         {"1152x864", 1152, 864, 1},
    {"1280x720  (16:9)", 1280, 720, 1}, {"1280x768  (16:10)", 1280, 768, 1},
    {"1280x800  (16:10)", 1280, 800, 1}, {"1280x1024", 1280, 1024, 1},
    {"1360x768  (16:9)", 1360, 768, 1}, {"1440x900  (16:10)", 1440, 900, 1},
    {"1680x1050 (16:10)", 1680, 1050, 1}, {"1600x1200", 1600, 1200, 1},
    {"1920x1080 (16:9)", 1920, 1080, 1}, {"1920x1200 (16:10)", 1920, 1200, 1},
    {"2048x1536", 2048, 1536, 1},       {"2560x1600 (16:10)", 2560, 1600, 1},
};
static const int s_numVidModes = ARRAY_LEN(r_vidModes);

// Turns a mode number into a size and aspect. For mode -2 width and height are inputs as well as
// outputs, so the caller must fill them first, with a height other than zero. Mode -1 takes the
// three custom cvars as they are, unchecked. Other numbers index r_vidModes, and one outside the
// table gives false with the outputs untouched.
brboolean R_GetModeInfo(int *width, int *height, float *windowAspect, int mode) {
  if (mode == -2) {
    // the caller has put the desktop size in already
    *windowAspect = (float)*width / *height;
    return brtrue;
  }
  if (mode == -1) {
    *width = r_customwidth->integer;
    *height = r_customheight->integer;
    *windowAspect = r_customaspect->value;
    return brtrue;
  }
  if (mode < 0 || mode >= s_numVidModes) return brfalse;
  // The aspect is that of the picture as seen, so pixel shape counts: 1280x720 with square pixels
  // gives 1280 / (720 x 1) = 1.778.
  const vidmode_t *vm = &r_vidModes[mode];
  *width = vm->width;
  *height = vm->height;
  *windowAspect = (float)vm->width / (vm->height * vm->pixelAspect);
  return brtrue;
}

void R_ModeList_f(void) {
  ri.Printf(PRINT_ALL, "\n");
  for (int i = 0; i < s_numVidModes; i++) ri.Printf(PRINT_DEVELOPER, "Mode %-2d: %s\n", i, r_vidModes[i].description);
  ri.Printf(PRINT_DEVELOPER, "\n");
}

// ---- classification (pure rules)

static brboolean R_HasAny(const char *text, const char *const *words, int count) {
  for (int i = 0; i < count; i++)
    if (Br_stristr(text, words[i])) return brtrue;
  return brfalse;
}

// Looks for Mesa by words in the two driver strings. GLDRV_UNKNOWN means no finding, and
// GLimp_Init then keeps the class it had already set.
glDriverType_t GLimp_DriverClass(const char *vendor, const char *renderer) {
  if (Br_stristr(renderer, "mesa") || Br_stristr(renderer, "gallium") || Br_stristr(vendor, "nouveau") ||
      Br_stristr(vendor, "mesa"))
    return GLDRV_MESA;
  return GLDRV_UNKNOWN;
}

// Matched as plain substrings of the renderer string, so an entry also matches longer names that
// contain it: "8600" covers "geforce 8600 gts".
static const char *const nvDx10Chips[] = {
    "8400",    "8500",    "8600",    "8800",    "9500",    "9600",    "9800",    "gts 240", "gts 250", "gtx 260",
    "gtx 275", "gtx 280", "gtx 285", "gtx 295", "gt 320",  "gt 330",  "gt 340",  "gt 415",  "gt 420",  "gt 425",
    "gt 430",  "gt 435",  "gt 440",  "gt 520",  "gt 525",  "gt 540",  "gt 550",  "gt 555",  "gts 450", "gtx 460",
    "gtx 470", "gtx 480", "gtx 485", "gtx 560", "gtx 570", "gtx 580", "gtx 590",
};
static const char *const atiDx10Chips[] = {"rv770", "eah4850", "eah4870", "radeon hd"};

// The tests form one chain, so the first family that matches decides alone. "geforce gtx 460" is
// in the chip list and gives GLHW_NV_DX10, while a geforce outside the list falls out to
// GLHW_GENERIC without trying the later branches. The "radeon hd" test must stay ahead of plain
// "radeon", or the older ATI class would take those cards too.
glHardwareType_t GLimp_HardwareClass(const char *renderer) {
  if (Br_stristr(renderer, "geforce")) {
    if (R_HasAny(renderer, nvDx10Chips, ARRAY_LEN(nvDx10Chips))) return GLHW_NV_DX10;
  } else if (Br_stristr(renderer, "quadro fx")) {
    if (Br_stristr(renderer, "3600")) return GLHW_NV_DX10;
  } else if ((Br_stristr(renderer, "gallium") && Br_stristr(renderer, " amd ")) ||
             R_HasAny(renderer, atiDx10Chips, ARRAY_LEN(atiDx10Chips))) {
    return GLHW_ATI_DX10;
  } else if (Br_stristr(renderer, "radeon")) {
    return GLHW_ATI;
  }
  return GLHW_GENERIC;
}

// Bones that fit beside the reserved uniforms. A limit of 1024 gives (1024 - 160) / 16 = 54. A
// limit of 100 gives -60 / 16 = -3, raised to 0, and large limits are cut to MAX_BONES.
int GLimp_SkinningBones(int maxVertexUniforms) {
  int bones = (maxVertexUniforms - SKINNING_UNIFORMS_BASE) / SKINNING_UNIFORMS_PER_BONE;
  if (bones < 0) bones = 0;
  if (bones > MAX_BONES) bones = MAX_BONES;
  return bones;
}

void GLimp_BuildGammaRamp(const byte table[256], unsigned short ramp[256]) {
  // Multiplying by 257 spreads 8 bits over the full 16: 0 stays 0, 128 becomes 32896 and 255
  // becomes 65535. The second pass compares with the entry already corrected, so table values 10,
  // 8, 9 come out as 2570 three times.
  for (int i = 0; i < 256; i++) ramp[i] = (unsigned short)(table[i] * 257);
  // some drivers refuse a ramp that falls
  for (int i = 1; i < 256; i++)
    if (ramp[i] < ramp[i - 1]) ramp[i] = ramp[i - 1];
}

// Indexed directly by glConfig.driverType, so the order must follow the enum's values. The same
// holds for the hardware names below.
static const char *const driverClassNames[] = {"integrated", "stand-alone", "Voodoo", "OpenGL 3+", "Mesa"};
static const char *const hardwareClassNames[] = {"generic",    "Voodoo",     "Riva 128",
                                                 "Rage Pro",   "Permedia 2", "ATI Radeon",
                                                 "AMD Radeon DX10-class", "nVidia DX10-class"};

// One name a user may put in a force cvar and the enum value it selects. Several names may share a
// value, as "atidx10" and "radeonhd" do.
typedef struct {
  const char *name;
  int value;
} classForce_t;

static const classForce_t forcedDrivers[] = {
    {"icd", GLDRV_ICD}, {"standalone", GLDRV_STANDALONE}, {"voodoo", GLDRV_VOODOO},
    {"opengl3", GLDRV_OPENGL3}, {"mesa", GLDRV_MESA},
};
static const classForce_t forcedHardware[] = {
    {"generic", GLHW_GENERIC}, {"voodoo", GLHW_3DFX_2D3D}, {"riva128", GLHW_RIVA128},
    {"ragepro", GLHW_RAGEPRO}, {"permedia2", GLHW_PERMEDIA2}, {"ati", GLHW_ATI},
    {"atidx10", GLHW_ATI_DX10}, {"radeonhd", GLHW_ATI_DX10}, {"nvdx10", GLHW_NV_DX10},
};

// The whole text must equal a table name. The result -2 stands for no match, and GLimp_Init then
// leaves the detected class alone, so no table entry may use that value.
static int R_ForcedClass(const char *text, const classForce_t *table, int count) {
  for (int i = 0; i < count; i++)
    if (!Br_stricmp(text, table[i].name)) return table[i].value;
  return -2;
}

// The range test protects the name table: a class outside ICD to MESA prints nothing instead of
// indexing past the array.
static void GLimp_PrintDriverClass(const char *how) {
  if (glConfig.driverType >= GLDRV_ICD && glConfig.driverType <= GLDRV_MESA)
    ri.Printf(PRINT_ALL, "%s graphics driver class '%s'\n", how, driverClassNames[glConfig.driverType]);
}

static void GLimp_PrintHardwareClass(const char *how) {
  if (glConfig.hardwareType >= GLHW_GENERIC && glConfig.hardwareType <= GLHW_NV_DX10)
    ri.Printf(PRINT_ALL, "%s graphics hardware class '%s'\n", how, hardwareClassNames[glConfig.hardwareType]);
}

// ---- extensions

typedef enum { EXT_MULTITEXTURE, EXT_REQUIRED, EXT_OPTIONAL, EXT_MESSAGE } extKind_t;

// One row of extensionTable, handled by GLimp_InitExtensions. A row holds addresses, not values,
// because the table is built before GLEW has set its flags and before the cvars exist.
typedef struct {
  const char *name;
  GLboolean *flag;  // GLEW's presence flag: it sees the whole list
  extKind_t kind;
  // Points at the cvar pointer, which is followed only when the extension is examined. By then the
  // cvar must have been registered.
  cvar_t **gate;  // null: used whenever present
  // May be null. It is called only for an extension that is present, with false when the gate cvar
  // turned it off, so a callback may query limits in both cases.
  void (*use)(brboolean used);  // reads the limits and sets the results
} extDef_t;

static void Ext_CubeMap(brboolean) {
  glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &glConfig2.maxCubeMapTextureSize);
}
// The counter width is asked for only when the queries will be used; otherwise it stays at the
// zero set by GLimp_InitExtensions.
static void Ext_OcclusionQuery(brboolean used) {
  glConfig2.occlusionQueryAvailable = used;
  if (used) glGetQueryiv(GL_SAMPLES_PASSED, GL_QUERY_COUNTER_BITS, &glConfig2.occlusionQueryBits);
}
// The bone count is derived from the uniform limit just read, so the order of these lines matters.
// A limit of 256 gives (256 - 160) / 16 = 6 bones, below the minimum of 12, and skinning stays off
// even with its cvar set.
static void Ext_VertexShader(brboolean) {
  glGetIntegerv(GL_MAX_VERTEX_UNIFORM_COMPONENTS, &glConfig2.maxVertexUniforms);
  glGetIntegerv(GL_MAX_VERTEX_ATTRIBS, &glConfig2.maxVertexAttribs);
  glConfig2.maxVertexSkinningBones = GLimp_SkinningBones(glConfig2.maxVertexUniforms);
  glConfig2.vboVertexSkinningAvailable =
      (brboolean)(r_vboVertexSkinning->integer && glConfig2.maxVertexSkinningBones >= MIN_SKINNING_BONES);
}
static void Ext_ShadingLanguage(brboolean) {
  const char *v = (const char *)glGetString(GL_SHADING_LANGUAGE_VERSION);
  // glGetString returns null on an error, and an empty version is stored then.
  Br_strncpyz(glConfig2.shadingLanguageVersion, v ? v : "", sizeof(glConfig2.shadingLanguageVersion));
}
static void Ext_NPOT(brboolean used) { glConfig2.textureNPOTAvailable = used; }
// The limit is recorded even when the cvar has turned the feature off, so test
// drawBuffersAvailable, not maxDrawBuffers, before relying on it.
static void Ext_DrawBuffers(brboolean used) {
  glGetIntegerv(GL_MAX_DRAW_BUFFERS, &glConfig2.maxDrawBuffers);
  glConfig2.drawBuffersAvailable = used;
}
static void Ext_HalfFloat(brboolean used) { glConfig2.textureHalfFloatAvailable = used; }
static void Ext_Float(brboolean used) { glConfig2.textureFloatAvailable = used; }
static void Ext_Compression(brboolean used) { glConfig2.ARBTextureCompressionAvailable = used; }
static void Ext_VAO(brboolean used) { glConfig2.vertexArrayObjectAvailable = used; }
// Writes to glConfig, which the memset of glConfig2 does not cover. That is why
// GLimp_InitExtensions resets this member separately.
static void Ext_S3TC(brboolean used) { glConfig.textureCompression = used ? TC_S3TC : TC_NONE; }
static void Ext_Texture3D(brboolean used) { glConfig2.texture3DAvailable = used; }
static void Ext_StencilWrap(brboolean used) { glConfig2.stencilWrapAvailable = used; }
static void Ext_Anisotropy(brboolean used) {
  glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &glConfig2.maxTextureAnisotropy);
  glConfig2.textureAnisotropyAvailable = used;
}
// These limits describe the driver and are filled in even when the cvar disables framebuffer
// objects; the availability flag is what tells whether to use them.
static void Ext_FBO(brboolean used) {
  glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE_EXT, &glConfig2.maxRenderbufferSize);
  glGetIntegerv(GL_MAX_COLOR_ATTACHMENTS_EXT, &glConfig2.maxColorAttachments);
  glConfig2.framebufferObjectAvailable = used;
}
static void Ext_PackedDepthStencil(brboolean used) { glConfig2.framebufferPackedDepthStencilAvailable = used; }
static void Ext_Blit(brboolean used) { glConfig2.framebufferBlitAvailable = used; }
static void Ext_GenerateMipmap(brboolean used) { glConfig2.generateMipmapAvailable = used; }
// Listed is not enough: a driver may offer no binary format at all (Mesa
// with its shader cache off), and then no binary can be fetched.
static void Ext_ProgramBinary(brboolean used) {
  GLint formats = 0;
  if (used) glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  glConfig2.getProgramBinaryAvailable = (used && formats > 0) ? brtrue : brfalse;
}

// Rows are handled from top to bottom. A row with no callback only reports its extension in the
// log or, when required, stops the start if it is missing.
static const extDef_t extensionTable[] = {
    {"GL_ARB_multitexture", &__GLEW_ARB_multitexture, EXT_MULTITEXTURE, nullptr, nullptr},
    {"GL_ARB_depth_texture", &__GLEW_ARB_depth_texture, EXT_REQUIRED, nullptr, nullptr},
    {"GL_ARB_texture_cube_map", &__GLEW_ARB_texture_cube_map, EXT_REQUIRED, nullptr, Ext_CubeMap},
    {"GL_ARB_vertex_program", &__GLEW_ARB_vertex_program, EXT_REQUIRED, nullptr, nullptr},
    {"GL_ARB_vertex_buffer_object", &__GLEW_ARB_vertex_buffer_object, EXT_REQUIRED, nullptr, nullptr},
    {"GL_ARB_occlusion_query", &__GLEW_ARB_occlusion_query, EXT_OPTIONAL, &r_ext_occlusion_query, Ext_OcclusionQuery},
    {"GL_ARB_shader_objects", &__GLEW_ARB_shader_objects, EXT_REQUIRED, nullptr, nullptr},
    {"GL_ARB_vertex_shader", &__GLEW_ARB_vertex_shader, EXT_REQUIRED, nullptr, Ext_VertexShader},
    {"GL_ARB_fragment_shader", &__GLEW_ARB_fragment_shader, EXT_REQUIRED, nullptr, nullptr},
    {"GL_ARB_shading_language_100", &__GLEW_ARB_shading_language_100, EXT_OPTIONAL, nullptr, Ext_ShadingLanguage},
    {"GL_ARB_texture_non_power_of_two", &__GLEW_ARB_texture_non_power_of_two, EXT_OPTIONAL,
     &r_ext_texture_non_power_of_two, Ext_NPOT},
    {"GL_ARB_draw_buffers", &__GLEW_ARB_draw_buffers, EXT_OPTIONAL, &r_ext_draw_buffers, Ext_DrawBuffers},
    {"GL_ARB_half_float_pixel", &__GLEW_ARB_half_float_pixel, EXT_OPTIONAL, &r_ext_half_float_pixel, Ext_HalfFloat},
    {"GL_ARB_texture_float", &__GLEW_ARB_texture_float, EXT_OPTIONAL, &r_ext_texture_float, Ext_Float},
    {"GL_ARB_texture_compression", &__GLEW_ARB_texture_compression, EXT_OPTIONAL, &r_ext_compressed_textures,
     Ext_Compression},
    {"GL_ARB_vertex_array_object", &__GLEW_ARB_vertex_array_object, EXT_OPTIONAL, &r_ext_vertex_array_object,
     Ext_VAO},
    {"GL_EXT_texture_compression_s3tc", &__GLEW_EXT_texture_compression_s3tc, EXT_OPTIONAL,
     &r_ext_compressed_textures, Ext_S3TC},
    {"GL_EXT_texture3D", &__GLEW_EXT_texture3D, EXT_OPTIONAL, nullptr, Ext_Texture3D},
    {"GL_EXT_stencil_wrap", &__GLEW_EXT_stencil_wrap, EXT_OPTIONAL, &r_ext_stencil_wrap, Ext_StencilWrap},
    {"GL_EXT_texture_filter_anisotropic", &__GLEW_EXT_texture_filter_anisotropic, EXT_OPTIONAL,
     &r_ext_texture_filter_anisotropic, Ext_Anisotropy},
    {"GL_EXT_stencil_two_side", &__GLEW_EXT_stencil_two_side, EXT_OPTIONAL, &r_ext_stencil_two_side, nullptr},
    {"GL_EXT_depth_bounds_test", &__GLEW_EXT_depth_bounds_test, EXT_OPTIONAL, &r_ext_depth_bounds_test, nullptr},
    {"GL_EXT_framebuffer_object", &__GLEW_EXT_framebuffer_object, EXT_OPTIONAL, &r_ext_framebuffer_object, Ext_FBO},
    {"GL_EXT_packed_depth_stencil", &__GLEW_EXT_packed_depth_stencil, EXT_OPTIONAL, &r_ext_packed_depth_stencil,
     Ext_PackedDepthStencil},
    {"GL_EXT_framebuffer_blit", &__GLEW_EXT_framebuffer_blit, EXT_OPTIONAL, &r_ext_framebuffer_blit, Ext_Blit},
    {"GL_ATI_separate_stencil", &__GLEW_ATI_separate_stencil, EXT_OPTIONAL, &r_ext_separate_stencil, nullptr},
    {"GL_SGIS_generate_mipmap", &__GLEW_SGIS_generate_mipmap, EXT_OPTIONAL, &r_ext_generate_mipmap,
     Ext_GenerateMipmap},
    {"GL_GREMEDY_string_marker", &__GLEW_GREMEDY_string_marker, EXT_MESSAGE, nullptr, nullptr},
    {"GL_ARB_get_program_binary", &__GLEW_ARB_get_program_binary, EXT_OPTIONAL, nullptr, Ext_ProgramBinary},
};

// Walks extensionTable and turns GLEW's flags into glConfig2 fields. It needs a current context,
// registered cvars and the final driver class, since two of its decisions depend on
// glConfig.driverType. That is why GLimp_Init applies a forced class before calling it.
static void GLimp_InitExtensions(void) {
  ri.Printf(PRINT_ALL, "Initializing OpenGL extensions\n");
  // every member is decided below; nothing of an earlier window survives
  memset(&glConfig2, 0, sizeof(glConfig2));
  glConfig.textureCompression = TC_NONE;
  for (const extDef_t &e : extensionTable) {
    brboolean present = (brboolean)(*e.flag != 0);
    // On the Mesa class this extension is treated as absent, whatever the driver lists, so
    // framebufferPackedDepthStencilAvailable stays false there.
    if (!strcmp(e.name, "GL_EXT_packed_depth_stencil") && glConfig.driverType == GLDRV_MESA) present = brfalse;

    if (e.kind == EXT_MULTITEXTURE) {
      // The number of fixed-function texture units is a legacy query which a core profile rejects,
      // so this class skips it and leaves maxActiveTextures as it was.
      if (glConfig.driverType == GLDRV_OPENGL3) continue;
      if (!present) ri.Error(ERR_FATAL, "...GL_ARB_multitexture not found");
      GLint units = 0;
      glGetIntegerv(GL_MAX_TEXTURE_UNITS, &units);
      glConfig.maxActiveTextures = units;
      if (units < 2) ri.Error(ERR_FATAL, "...not using GL_ARB_multitexture, < 2 texture units");
      ri.Printf(PRINT_ALL, "...using %s\n", e.name);
      continue;
    }
    if (!present) {
      // Only EXT_REQUIRED is fatal here. For the other kinds the callback is skipped and their
      // glConfig2 fields keep the zeros from the memset, which read as not available.
      if (e.kind == EXT_REQUIRED) ri.Error(ERR_FATAL, "...%s not found", e.name);
      // limits of a missing extension are not asked for: the query would be an error
      ri.Printf(PRINT_ALL, "...%s not found\n", e.name);
      continue;
    }
    // A row without a gate counts as used. With a gate, a cvar value of zero still leads to the
    // callback, but with used false.
    const brboolean used = (brboolean)(!e.gate || (*e.gate)->integer);
    ri.Printf(PRINT_ALL, used ? "...using %s\n" : "...ignoring %s\n", e.name);
    if (e.use) e.use(used);
  }
}

// ---- the window

static void GLimp_BuildIcon(void) {
  // a ring on a transparent ground, in bytes R, G, B, A
  for (int y = 0; y < ICON_SIZE; y++)
    for (int x = 0; x < ICON_SIZE; x++) {
      // Doubled coordinates put the centre between pixels 15 and 16: x runs from -31 to 31 in odd
      // steps, so the ring is symmetric without fractions. The bounds 18 and 30 are therefore
      // radii of 9 and 15 pixels. In row 15, x = 0 gives 961 + 1 = 962, above 900 and transparent;
      // x = 1 gives 841 + 1 = 842 and is coloured.
      const int dx = 2 * x - (ICON_SIZE - 1), dy = 2 * y - (ICON_SIZE - 1);
      const int d2 = dx * dx + dy * dy;
      const brboolean ring = (brboolean)(d2 >= 18 * 18 && d2 <= 30 * 30);
      byte *p = (byte *)&windowIcon[y * ICON_SIZE + x];
      p[0] = ring ? 0xd0 : 0;
      p[1] = ring ? 0x60 : 0;
      p[2] = ring ? 0x20 : 0;
      p[3] = ring ? 0xff : 0;
    }
}

// One step down for a depth or stencil size: 24 to 16, 16 to 8. Other values, 8 and 0 among them,
// come back unchanged, so repeated calls settle.
static int R_LowerBits(int bits) {
  if (bits == 24) return 16;
  if (bits == 16) return 8;
  return bits;
}

static int glxErrorSeen;
// Xlib's default handler ends the process, so this one stands in while a context is being made. It
// only sets the flag; Xlib ignores the return value. The flag can be trusted only after an XSync,
// because errors arrive later than the call that caused them.
static int GLimp_CatchXError(Display *, XErrorEvent *) {
  glxErrorSeen = 1;
  return 0;
}

// A frame-buffer configuration matching the window's visual.
static GLXFBConfig GLimp_ConfigForWindow(Display *dpy, GLXDrawable drawable) {
  XWindowAttributes attr;
  if (!XGetWindowAttributes(dpy, drawable, &attr) || !attr.visual) return nullptr;
  // Visuals are compared by ID, as GLX reports a configuration's visual as a number. The first
  // match wins, and null tells the caller that there is none.
  const VisualID visual = XVisualIDFromVisual(attr.visual);
  int n = 0;
  GLXFBConfig *configs = glXGetFBConfigs(dpy, DefaultScreen(dpy), &n);
  GLXFBConfig found = nullptr;
  for (int i = 0; configs && i < n && !found; i++) {
    int vid = 0;
    if (glXGetFBConfigAttrib(dpy, configs[i], GLX_VISUAL_ID, &vid) == Success && (VisualID)vid == visual)
      found = configs[i];
  }
  // XFree releases the array only. The configuration handle found in it stays valid, so it can be
  // returned.
  if (configs) XFree(configs);
  return found;
}

// Switches to the requested profile when asked for; the context in use
// stays current until the new one is, so a refused profile leaves a
// working context behind. false only for a GL older than 2.0.
static brboolean GLimp_InitOpenGL3xContext(void) {
  // Saved before anything is created: these handles are what the failure path makes current again,
  // and what the new context is bound to.
  opengl_context.ctx = glXGetCurrentContext();
  opengl_context.dpy = glXGetCurrentDisplay();
  opengl_context.drawable = glXGetCurrentDrawable();

  int major = 0, minor = 0;
  const char *version = (const char *)glGetString(GL_VERSION);
  if (version) sscanf(version, "%d.%d", &major, &minor);
  const int reqMajor = r_glMajorVersion->integer, reqMinor = r_glMinorVersion->integer;
  // A driver that reaches the requested version is classed by the request, not by its own maximum.
  // With 4.6 offered and 3.2 asked for, 406 >= 302 holds and contextVersion becomes 302. A driver
  // below the request keeps its own number.
  if (reqMajor && reqMinor && major * 100 + minor >= reqMajor * 100 + reqMinor) {
    major = reqMajor;
    minor = reqMinor;
  }

  Display *dpy = opengl_context.dpy;
  const char *glxExts = dpy ? glXQueryExtensionsString(dpy, DefaultScreen(dpy)) : nullptr;
  typedef GLXContext (*createContextAttribs_t)(Display *, GLXFBConfig, GLXContext, Bool, const int *);
  createContextAttribs_t createContextAttribs =
      (createContextAttribs_t)glXGetProcAddressARB((const GLubyte *)"glXCreateContextAttribsARB");
  // The extension string has to be checked as well as the pointer, because glXGetProcAddressARB
  // may return an address for a function the driver does not support.
  if (glxExts && strstr(glxExts, "GLX_ARB_create_context_profile") && createContextAttribs &&
      (r_glCoreProfile->integer || r_glDebugProfile->integer)) {
    GLXFBConfig config = nullptr;
    int fbId = 0;
    // fbId was set to 0 beforehand, so a query that fails or gives no id leads to the search by
    // visual.
    glXQueryContext(dpy, opengl_context.ctx, GLX_FBCONFIG_ID, &fbId);
    if (fbId > 0) {
      const int fbAttribs[] = {GLX_FBCONFIG_ID, fbId, None};
      int n = 0;
      GLXFBConfig *configs = glXChooseFBConfig(dpy, DefaultScreen(dpy), fbAttribs, &n);
      if (configs && n > 0) config = configs[0];
      if (configs) XFree(configs);
    }
    if (!config) {
      ri.Printf(PRINT_WARNING, "Could not get FBConfig for XID %d\n", fbId);
      // SDL's context answers no id: take the configuration of the window's visual
      config = GLimp_ConfigForWindow(dpy, opengl_context.drawable);
    }

    if (config) {
      // At most nine entries are used: four for the version, two for the flags, two for the
      // profile and the closing None. Without a requested major version the version pair is left
      // out and the driver chooses.
      int attribs[16], n = 0;
      if (r_glMajorVersion->integer >= 1) {
        attribs[n++] = GLX_CONTEXT_MAJOR_VERSION_ARB;
        attribs[n++] = r_glMajorVersion->integer;
        attribs[n++] = GLX_CONTEXT_MINOR_VERSION_ARB;
        attribs[n++] = r_glMinorVersion->integer;
      }
      attribs[n++] = GLX_CONTEXT_FLAGS_ARB;
      attribs[n++] = r_glDebugProfile->integer ? GLX_CONTEXT_DEBUG_BIT_ARB : 0;
      attribs[n++] = GLX_CONTEXT_PROFILE_MASK_ARB;
      attribs[n++] = r_glCoreProfile->integer ? GLX_CONTEXT_CORE_PROFILE_BIT_ARB : GLX_CONTEXT_COMPATIBILITY_PROFILE_BIT_ARB;
      attribs[n++] = None;

      ri.Printf(PRINT_ALL, "...initializing new OpenGL context ");
      // a refused version or profile arrives as an X error, which would end the process
      XSync(dpy, False);
      glxErrorSeen = 0;
      // Installed after an XSync, so errors of earlier requests still go to the old handler and
      // cannot be taken for a refused context. The old handler is put back on success and on
      // failure.
      int (*oldHandler)(Display *, XErrorEvent *) = XSetErrorHandler(GLimp_CatchXError);
      GLXContext ctx = createContextAttribs(dpy, config, nullptr, True, attribs);
      XSync(dpy, False);
      brboolean current = brfalse;
      // Both tests are needed: a refusal can show as a null context or as an X error seen only
      // after the sync. Binding the context can fail in the same two ways.
      if (ctx && !glxErrorSeen) {
        current = (brboolean)glXMakeCurrent(dpy, opengl_context.drawable, ctx);
        XSync(dpy, False);
        if (glxErrorSeen) current = brfalse;
      }
      ri.Printf(PRINT_ALL, "...glXMakeCurrent( %p, %p ): %s\n", (void *)dpy, (void *)ctx, current ? "success" : "failed");
      if (current) {
        ri.Printf(PRINT_ALL, " done\n");
        // SDL keeps its own context and destroys it when its video quits
        profileContext = ctx;
        opengl_context.ctx = ctx;
        version = (const char *)glGetString(GL_VERSION);
        // The new context may report another version than SDL's. It is read again unless a full
        // major and minor request has already settled the number.
        if (version && !(reqMajor && reqMinor)) sscanf(version, "%d.%d", &major, &minor);
      } else {
        // The old context is made current before the refused one is destroyed, so the GL calls
        // that follow have a context to work on.
        glXMakeCurrent(dpy, opengl_context.drawable, opengl_context.ctx);
        if (ctx) glXDestroyContext(dpy, ctx);
        XSync(dpy, False);
        ri.Printf(PRINT_WARNING, "Could not initialize requested OpenGL profile\n");
      }
      XSetErrorHandler(oldHandler);
    }
  }

  // Reached with or without a profile switch. The number decides between failure, 2.x mode and the
  // OpenGL 3 class, and GLimp_ContextVersion hands it out.
  contextVersion = major * 100 + minor;
  if (contextVersion < MIN_GL_VERSION) return brfalse;
  if (contextVersion < GL3_CLASS_VERSION) {
    ri.Printf(PRINT_ALL, "Using enhanced (GL3) Renderer in GL 2.x mode...\n");
  } else {
    ri.Printf(PRINT_ALL, "Using enhanced (GL3) Renderer in GL 3.x mode...\n");
    glConfig.driverType = GLDRV_OPENGL3;
  }
  return brtrue;
}

// Sorts the modes nearest to the desktop's shape first, and equal shapes by growing area. On a
// 1.778 desktop 1280x720 comes before 1920x1080, and 1024x768, which is 0.444 off, comes after
// both. The array holds pointers, so qsort passes pointers to pointers.
static int GLimp_CompareModes(const void *a, const void *b) {
  const SDL_Rect *ma = *(SDL_Rect *const *)a, *mb = *(SDL_Rect *const *)b;
  const float da = fabsf((float)ma->w / ma->h - displayAspect);
  const float db = fabsf((float)mb->w / mb->h - displayAspect);
  if (fabsf(da - db) > 0.001f) return da < db ? -1 : 1;
  return ma->w * ma->h - mb->w * mb->h;
}

static void GLimp_DetectAvailableModes(void) {
  SDL_Rect **modes = SDL_ListModes(&videoPixelFormat, SDL_OPENGL | SDL_FULLSCREEN);
  if (!modes) {
    ri.Printf(PRINT_WARNING, "Can't get list of available modes\n");
    return;
  }
  // SDL answers with the value -1 instead of a list when any size will do. This has to be caught
  // before the loop below reads through the pointer.
  if (modes == (SDL_Rect **)-1) {
    ri.Printf(PRINT_ALL, "Display supports any resolution\n");
    return;
  }
  int numModes = 0;
  while (modes[numModes]) numModes++;
  if (numModes > 1) qsort(modes, numModes, sizeof(SDL_Rect *), GLimp_CompareModes);

  char text[MODES_TEXT_CHARS] = "";
  for (int i = 0; i < numModes; i++) {
    char piece[32];
    Com_sprintf(piece, sizeof(piece), "%ux%u ", modes[i]->w, modes[i]->h);
    // The strict comparison leaves a byte for the terminator. A mode that does not fit is skipped
    // with a warning, and the loop goes on, so a shorter one may still be added.
    if (strlen(piece) < sizeof(text) - strlen(text))
      Br_strcat(text, sizeof(text), piece);
    else
      ri.Printf(PRINT_WARNING, "Skipping mode %ux%x, buffer too small\n", modes[i]->w, modes[i]->h);
  }
  if (text[0]) {
    // Each piece ends in a space, and the last of them is cut off here. The test for an empty text
    // keeps the index from going below zero.
    text[strlen(text) - 1] = 0;
    ri.Printf(PRINT_ALL, "Available modes: '%s'\n", text);
    ri.Cvar_Set("r_availableModes", text);
  }
}

// Opens a window in the given mode, starts GLEW, switches the profile and lists the modes.
// GLimp_Init may call it up to three times, so it must work with SDL's video already running. On
// false it cleans nothing up: the caller either tries again or calls GLimp_QuitVideo.
static brboolean GLimp_StartDriverAndSetMode(int mode, brboolean fullscreen) {
  if (!SDL_WasInit(SDL_INIT_VIDEO)) {
    ri.Printf(PRINT_ALL, "SDL_Init( SDL_INIT_VIDEO )... ");
    // NOPARACHUTE keeps SDL from installing its own handlers for fatal signals.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) == -1) {
      ri.Printf(PRINT_ALL, "SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) FAILED (%s)\n", SDL_GetError());
      return brfalse;
    }
    char driverName[MAX_DRIVER_NAME] = "";
    SDL_VideoDriverName(driverName, sizeof(driverName) - 1);
    ri.Printf(PRINT_ALL, "SDL using driver \"%s\"\n", driverName);
    ri.Cvar_Set("r_sdlDriver", driverName);
  }

  if (fullscreen && ri.Cvar_VariableIntegerValue("in_nograb")) {
    ri.Printf(PRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
    ri.Cvar_Set("r_fullscreen", "0");
    // Cleared because this change is already taken into account; left set, GLimp_EndFrame would
    // handle it as a new request from the user.
    r_fullscreen->modified = brfalse;
    fullscreen = brfalse;
  }

  ri.Printf(PRINT_ALL, "Initializing OpenGL display\n");
  Uint32 flags = SDL_OPENGL;
  if (r_allowResize->integer) flags |= SDL_RESIZABLE;
  if (fullscreen) flags |= SDL_FULLSCREEN;

  if (!videoInfoTaken) {
    // before any mode is set, so that later windows still see the desktop
    const SDL_VideoInfo *vi = SDL_GetVideoInfo();
    if (vi) {
      videoInfo = *vi;
      if (vi->vfmt) videoPixelFormat = *vi->vfmt;
      // The copied structure would otherwise still point at SDL's own pixel format, so it is
      // turned to our copy.
      videoInfo.vfmt = &videoPixelFormat;
    }
    videoInfoTaken = brtrue;
    if (videoInfo.current_h > 0) {
      displayAspect = (float)videoInfo.current_w / videoInfo.current_h;
      ri.Printf(PRINT_ALL, "Estimated display aspect: %.3f\n", displayAspect);
    } else {
      ri.Printf(PRINT_ALL, "Cannot estimate display aspect, assuming 1.333\n");
      displayAspect = 1.333f;
    }
  }
  // The desktop size goes in before R_GetModeInfo because mode -2 reads it from there. The other
  // valid modes overwrite it.
  if (videoInfo.current_h > 0) {
    glConfig.vidWidth = videoInfo.current_w;
    glConfig.vidHeight = videoInfo.current_h;
  } else {
    glConfig.vidWidth = 640;
    glConfig.vidHeight = 480;
    ri.Printf(PRINT_ALL, "Cannot determine display resolution, assuming 640x480\n");
  }

  ri.Printf(PRINT_ALL, "...setting mode %d:", mode);
  if (!R_GetModeInfo(&glConfig.vidWidth, &glConfig.vidHeight, &glConfig.windowAspect, mode)) {
    ri.Printf(PRINT_ALL, " invalid mode\n");
    ri.Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
    return brfalse;
  }
  ri.Printf(PRINT_ALL, " %d %d\n", glConfig.vidWidth, glConfig.vidHeight);
  glConfig.isFullscreen = fullscreen;

  int colorBits = r_colorbits->integer;
  // 0 means no preference, and values such as 32 are brought down to 24, the size which the
  // attempts below know how to lower.
  if (colorBits == 0 || colorBits > 31) colorBits = 24;
  int depthBits = r_depthbits->integer ? r_depthbits->integer : 24;
  int stencilBits = r_stencilbits->integer;
  const int samples = r_ext_multisample->integer;

  GLimp_BuildIcon();
  SDL_Surface *vidscreen = nullptr;
  // Starting from 24 colour, 24 depth and 8 stencil bits, attempt 0 asks for just that, 1 drops
  // the stencil to 0, 2 lowers the depth to 16 and 3 the colour to 16. Attempt 4 starts again with
  // a depth of 16, and attempt 8 with a colour depth of 16 as well. The loop ends at the first
  // window SDL grants.
  for (int i = 0; i < MODE_ATTEMPTS && !vidscreen; i++) {
    if (i == 4) {
      depthBits = R_LowerBits(depthBits);
      stencilBits = R_LowerBits(stencilBits);
    } else if (i == 8) {
      if (colorBits == 24) colorBits = 16;
    } else if (i == 12) {
      stencilBits = R_LowerBits(stencilBits);
    }
    // Working copies, so that a variation lasts for one attempt while the base values carry over
    // to the next.
    int testColor = colorBits, testDepth = depthBits, testStencil = stencilBits;
    switch (i % 4) {
      case 1: testStencil = (testStencil == 24 || testStencil == 16) ? R_LowerBits(testStencil) : 0; break;
      case 2: testDepth = R_LowerBits(testDepth); break;
      case 3:
        if (testColor == 24) testColor = 16;
        break;
      default: break;
    }
    // Bits per colour channel. SDL takes these sizes as minimums, so asking for 4 in 16-bit colour
    // also accepts a 5-6-5 visual.
    const int sdlColorBits = testColor == 24 ? 8 : 4;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, sdlColorBits);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, sdlColorBits);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, sdlColorBits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, testDepth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, testStencil);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples ? 1 : 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    if (SDL_GL_SetAttribute(SDL_GL_SWAP_CONTROL, r_swapInterval->integer) < 0)
      ri.Printf(PRINT_ALL, "r_swapInterval requires libSDL >= 1.2.10\n");

    // Made and handed over before SDL_SetVideoMode, as SDL 1.2 requires for the icon. The masks
    // match the R, G, B, A byte order of windowIcon on a little-endian machine. Freeing the
    // surface leaves the pixel array alone.
    SDL_Surface *icon = SDL_CreateRGBSurfaceFrom(windowIcon, ICON_SIZE, ICON_SIZE, 32, ICON_SIZE * 4, 0x000000ff,
                                                 0x0000ff00, 0x00ff0000, 0xff000000);
    SDL_WM_SetIcon(icon, nullptr);
    if (icon) SDL_FreeSurface(icon);
    SDL_WM_SetCaption(WINDOW_TITLE, WINDOW_ICON_TITLE);
    SDL_ShowCursor(0);

    vidscreen = SDL_SetVideoMode(glConfig.vidWidth, glConfig.vidHeight, testColor, flags);
    if (!vidscreen) {
      ri.Printf(PRINT_DEVELOPER, "SDL_SetVideoMode failed: %s\n", SDL_GetError());
      continue;
    }
    ri.Printf(PRINT_ALL, "Using %d/%d/%d Color bits, %d depth, %d stencil display.\n", sdlColorBits, sdlColorBits,
              sdlColorBits, testDepth, testStencil);
    // These are the sizes asked for in the successful attempt, not ones read back from the
    // context.
    glConfig.colorBits = testColor;
    glConfig.depthBits = testDepth;
    glConfig.stencilBits = testStencil;
  }

  // Without a window there is no context, and GLEW cannot start: this
  // failure must reach the fallbacks instead of ending the process.
  if (!vidscreen) {
    ri.Printf(PRINT_ALL, "Couldn't get a visual\n");
    ri.Printf(PRINT_ALL, "...WARNING: could not set the given mode (%d)\n", mode);
    return brfalse;
  }

  // GLEW reads SDL's first context, before any profile switch: its flags
  // come from the real extension list (its experimental mode would claim
  // every extension whose entry points merely resolve)
  GLenum glewResult = glewInit();
  // glewInit needs a current context, which SDL_SetVideoMode has just made. The extension flags
  // and function pointers it fills are used by everything that follows.
  if (glewResult != GLEW_OK)
    ri.Error(ERR_FATAL, "GLW_StartOpenGL() - could not load OpenGL subsystem: %s",
             (const char *)glewGetErrorString(glewResult));
  ri.Printf(PRINT_ALL, "Using GLEW %s\n", (const char *)glewGetString(GLEW_VERSION));
  R_LoadGLTable();

  if (!GLimp_InitOpenGL3xContext()) {
    ri.Printf(PRINT_ALL, "...WARNING: OpenGL too old\n");
    return brfalse;
  }
  GLimp_DetectAvailableModes();

  screen = vidscreen;
  const char *renderer = (const char *)glGetString(GL_RENDERER);
  ri.Printf(PRINT_ALL, "GL_RENDERER: %s\n", renderer ? renderer : "");
  return brtrue;
}

// Order matters: the context is released, then destroyed, and only then does SDL quit, because SDL
// closes the display connection that both GLX calls need. It also serves after a failed start,
// when there may be no profile context.
static void GLimp_QuitVideo(void) {
  if (profileContext) {
    glXMakeCurrent(opengl_context.dpy, None, nullptr);
    glXDestroyContext(opengl_context.dpy, profileContext);
    profileContext = nullptr;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  screen = nullptr;
  contextVersion = 0;
}

static void GLimp_CopyString(char *dest, int size, GLenum name) {
  const char *s = (const char *)glGetString(name);
  Br_strncpyz(dest, s ? s : "", size);
}

// Opens the window with fallbacks, fills glConfig from the driver's strings, settles the driver
// and hardware classes, and then reads the extensions. The order is needed: the strings require a
// context, the classes require the strings, and the extension pass requires the final driver
// class. False means that no window could be had and video has been shut down again.
brboolean GLimp_Init(void) {
  // Set before the window opens because the context setup may raise it to GLDRV_OPENGL3; setting
  // it afterwards would undo that.
  glConfig.driverType = GLDRV_ICD;
  r_sdlDriver = ri.Cvar_Get("r_sdlDriver", "", CVF_READ_ONLY);
  r_allowResize = ri.Cvar_Get("r_allowResize", "0", CVF_ARCHIVED);
  r_centerWindow = ri.Cvar_Get("r_centerWindow", "0", CVF_ARCHIVED);
  r_minimize = ri.Cvar_Get("r_minimize", "0", CVF_ARCHIVED);
  r_glForceDriver = ri.Cvar_Get("r_glForceDriver", "", CVF_LATCHED);
  r_glForceHardware = ri.Cvar_Get("r_glForceHardware", "", CVF_LATCHED);

  // After an abnormal exit the start uses mode 3 in a centred-off window instead of the saved
  // settings. The flag is cleared at once, so the next start is a normal one.
  if (ri.Cvar_VariableIntegerValue("com_abnormalExit")) {
    ri.Cvar_Set("r_mode", "3");
    ri.Cvar_Set("r_fullscreen", "0");
    ri.Cvar_Set("r_centerWindow", "0");
    ri.Cvar_Set("com_abnormalExit", "0");
  }

  // Up to three tries: the user's settings, the cvars again after Sys_GLimpSafeInit, and then mode
  // 3 in a window. When r_mode is 3 already, the last try is left out.
  if (!GLimp_StartDriverAndSetMode(r_mode->integer, (brboolean)r_fullscreen->integer)) {
    ri.Sys_GLimpSafeInit();
    if (!GLimp_StartDriverAndSetMode(r_mode->integer, (brboolean)r_fullscreen->integer)) {
      if (r_mode->integer == FALLBACK_MODE) {
        GLimp_QuitVideo();
        return brfalse;
      }
      ri.Printf(PRINT_ALL, "Setting r_mode %d failed, falling back on r_mode %d\n", r_mode->integer, FALLBACK_MODE);
      if (!GLimp_StartDriverAndSetMode(FALLBACK_MODE, brfalse)) {
        GLimp_QuitVideo();
        return brfalse;
      }
    }
  }

  glConfig.hardwareType = GLHW_GENERIC;
  SDL_SetGamma(1.0f, 1.0f, 1.0f);
  // SDL_SetGamma returns a negative number when the display has no adjustable gamma.
  // GLimp_SetGamma then does nothing.
  glConfig.deviceSupportsGamma = (brboolean)(SDL_SetGamma(1.0f, 1.0f, 1.0f) >= 0);
  if (r_ignorehwgamma->integer) glConfig.deviceSupportsGamma = brfalse;

  GLimp_CopyString(glConfig.vendor_string, sizeof(glConfig.vendor_string), GL_VENDOR);
  GLimp_CopyString(glConfig.renderer_string, sizeof(glConfig.renderer_string), GL_RENDERER);
  const int rlen = (int)strlen(glConfig.renderer_string);
  if (rlen && glConfig.renderer_string[rlen - 1] == '\n') glConfig.renderer_string[rlen - 1] = 0;
  GLimp_CopyString(glConfig.version_string, sizeof(glConfig.version_string), GL_VERSION);
  // A core profile has no single extension string, and asking for it is an error. This test must
  // come before the Mesa check below, which can replace GLDRV_OPENGL3 and so hide which kind of
  // context is in use.
  if (glConfig.driverType != GLDRV_OPENGL3)
    GLimp_CopyString(glConfig.extensions_string, sizeof(glConfig.extensions_string), GL_EXTENSIONS);
  else
    glConfig.extensions_string[0] = 0;

  if (GLimp_DriverClass(glConfig.vendor_string, glConfig.renderer_string) == GLDRV_MESA)
    glConfig.driverType = GLDRV_MESA;
  glConfig.hardwareType = GLimp_HardwareClass(glConfig.renderer_string);
  GLimp_PrintDriverClass("Detected");
  GLimp_PrintHardwareClass("Detected");

  // Forced classes come last and so win over detection. They are more than labels: forcing "mesa",
  // for one, makes GLimp_InitExtensions pass over packed depth-stencil.
  const int forcedDriver = R_ForcedClass(r_glForceDriver->string, forcedDrivers, ARRAY_LEN(forcedDrivers));
  const int forcedHw = R_ForcedClass(r_glForceHardware->string, forcedHardware, ARRAY_LEN(forcedHardware));
  if (forcedDriver != -2) {
    glConfig.driverType = (glDriverType_t)forcedDriver;
    GLimp_PrintDriverClass("User has forced");
  }
  if (forcedHw != -2) {
    glConfig.hardwareType = (glHardwareType_t)forcedHw;
    GLimp_PrintHardwareClass("User has forced");
  }

  GLimp_InitExtensions();

  r_availableModes = ri.Cvar_Get("r_availableModes", "", CVF_READ_ONLY);
  ri.IN_Init();
  return brtrue;
}

// Major x 100 + minor, such as 302 for 3.2, and 0 once GLimp_QuitVideo has run.
int GLimp_ContextVersion(void) { return contextVersion; }

// Input is shut down while the window still exists. glConfig and glState are cleared last, so a
// later GLimp_Init starts from zeros.
void GLimp_Shutdown(void) {
  ri.Printf(PRINT_DEVELOPER, "Shutting down OpenGL subsystem\n");
  ri.IN_Shutdown();
  GLimp_QuitVideo();
  memset(&glConfig, 0, sizeof(glConfig));
  memset(&glState, 0, sizeof(glState));
}

// ---- frames

void GLimp_EndFrame(void) {
  // Drawing straight to the front buffer leaves nothing to swap.
  if (Br_stricmp(r_drawBuffer->string, "GL_FRONT")) SDL_GL_SwapBuffers();

  // Works once per request: the cvar is set back so that the next frame does not minimise the
  // window again.
  if (r_minimize && r_minimize->integer) {
    SDL_WM_IconifyWindow();
    ri.Cvar_Set("r_minimize", "0");
  }

  // Runs after the swap, so the frame is finished before the window changes. A live toggle is
  // tried first, and a vid_restart is queued only if there is no surface or SDL refuses.
  if (r_fullscreen->modified) {
    brboolean wantFullscreen = (brboolean)r_fullscreen->integer;
    SDL_Surface *s = SDL_GetVideoSurface();
    if (!s) {
      ri.Cmd_ExecuteText(EXEC_APPEND, "vid_restart\n");
      ri.IN_Restart();
    } else {
      if (wantFullscreen && ri.Cvar_VariableIntegerValue("in_nograb")) {
        ri.Printf(PRINT_ALL, "Fullscreen not allowed with in_nograb 1\n");
        ri.Cvar_Set("r_fullscreen", "0");
        wantFullscreen = brfalse;
      }
      // The real state is read from the surface, so writing the same value to the cvar again, or
      // having the request denied by in_nograb, changes nothing.
      const brboolean isFullscreen = (brboolean)((s->flags & SDL_FULLSCREEN) != 0);
      if (isFullscreen != wantFullscreen) {
        if (!SDL_WM_ToggleFullScreen(s)) ri.Cmd_ExecuteText(EXEC_APPEND, "vid_restart\n");
        ri.IN_Restart();
      }
    }
    // Cleared at the end so that it also covers the change made by the in_nograb branch above.
    r_fullscreen->modified = brfalse;
  }
}

// ---- gamma and markers

void GLimp_SetGamma(const byte red[256], const byte green[256], const byte blue[256]) {
  // The cvar is tested again here, so turning it on during play stops further changes even though
  // support was detected at the start.
  if (!glConfig.deviceSupportsGamma || r_ignorehwgamma->integer) return;
  Uint16 table[3][256];
  GLimp_BuildGammaRamp(red, table[0]);
  GLimp_BuildGammaRamp(green, table[1]);
  GLimp_BuildGammaRamp(blue, table[2]);
  SDL_SetGammaRamp(table[0], table[1], table[2]);
}

void GLimp_LogComment(const char *comment) {
  if (!r_logFile || !r_logFile->integer || !GLEW_GREMEDY_string_marker) return;
  // Text beyond 4095 characters is cut. The length sent is measured on the copy, so it matches
  // what is in the buffer.
  Br_strncpyz(logCommentBuffer, comment, sizeof(logCommentBuffer));
  glStringMarkerGREMEDY((GLsizei)strlen(logCommentBuffer), logCommentBuffer);
}

// ---- render thread: never started

brboolean GLimp_SpawnRenderThread(void (*function)(void)) {
  // The result is false in every case, which tells the caller to render on the main thread. The
  // functions below can then be empty: with no second thread there is nobody to wait for, wake or
  // pass the context to.
  ri.Printf(PRINT_WARNING, "ERROR: SMP support was disabled at compile time\n");
  return brfalse;
}
void *GLimp_RendererSleep(void) { return nullptr; }
void GLimp_FrontEndSleep(void) {}
void GLimp_WakeRenderer(void *data) {}
void GLimp_ShutdownRenderThread(void) {}
void GLimp_ReleaseGL(void) {}
void GLimp_AcquireGL(void) {}
