// stubrenderer.cpp: the stub renderer library `libzarnNULLi386.so` that the
// client's tests load in place of the GL renderer. It exports GetRefAPI,
// answers the full 66-entry refexport_t without any GL or window, describes a
// screen of a size the test chooses, hands out increasing handles, and writes
// one line per entry call to a log file, so that the order and arguments of
// the client's drawing are checkable without pixels.
// Owns: the copied refimport_t, the handle tables and the log file. Test
// fixture only: never shipped. Links nothing beyond libc; main thread only
// (the renderer runs on the engine's main thread).
//
// Environment: BR_STUB_LOG=<file> (the call log, appended to, flushed at
// BeginRegistration, EndRegistration, EndFrame and Shutdown),
// BR_STUB_VIDSIZE=<w>x<h> (default 640x480). The console command
// "stub_echo <word>" logs "Echo text=<word>" (from registration to shutdown).
// Build variants (STUB_VARIANT): default, noregister (BeginRegistration
// answers false), nosymbol (no GetRefAPI symbol), noapi (GetRefAPI answers
// none), printlevels (prints once per level 0-3 through ri.Printf at
// registration), stereo (stereoEnabled set), videoframe (TakeVideoFrame
// hands the capture writer a known frame, see below).
//
// Log lines: the entry name, then its arguments as key=value ("name" values
// quoted), e.g.
//   GetRefAPI version=10 variant=default
//   BeginRegistration ok=1 width=640 height=480 stereo=0
//   RegisterShader name="white" handle=3
//   SetColor rgba=1,0,0,1            (or rgba=null)
//   DrawStretchPic x=10 y=20 w=100 h=50 s1=0 t1=0 s2=1 t2=1 shader=3
//   BeginFrame stereo=0
//   EndFrame
//   DrawStretchRaw x=0 y=0 w=640 h=480 cols=256 rows=256 client=0 dirty=1 pixel=129,128,129,255 crc=0123abcd
//   UploadCinematic w=256 h=256 cols=256 rows=256 client=1 dirty=1 pixel=... crc=...
#include "rendererGL/tr_public.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

#ifndef STUB_VARIANT
#define STUB_VARIANT "default"
#endif
#define STUB_IS(v) (!strcmp(STUB_VARIANT, v))

// ---- limits
#define STUB_DEFAULT_WIDTH 640
#define STUB_DEFAULT_HEIGHT 480
#define STUB_MAX_NAMES 2048 // registered names remembered for repeated registrations
#define STUB_NAME 64
#define STUB_LINE 2048
#define STUB_RENDERER_STRING "NULL stub renderer"
#define STUB_MAX_FRAME_SIDE 4096 // raw frames larger than this on a side are not read
#define STUB_JPEG_BLOB 1001      // bytes of the stand-in motion-JPEG picture: odd, so the chunk needs its pad byte

// ---- types
// Every kind of registration hands out handles from one counter; a name
// registered again under the same kind gets its first handle back.
enum stubKind_t { SK_MODEL, SK_SKIN, SK_SHADER, SK_SHADER_NOMIP, SK_FONT, SK_ANIMATION, SK_KIND_COUNT };

struct stubName_t {
  int kind;
  char name[STUB_NAME];
  brhandle_t handle;
};

// ---- library state
static refimport_t ri;
static refexport_t re;
static FILE *stub_log;
static bool stub_logOpened;
static stubName_t stub_names[STUB_MAX_NAMES];
static int stub_numNames;
static brhandle_t stub_nextHandle = 1;

// ---- the call log
static void StubLog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void StubLog(const char *fmt, ...) {
  if (!stub_logOpened) {
    stub_logOpened = true;
    const char *path = getenv("BR_STUB_LOG");
    if (path && *path) stub_log = fopen(path, "a");
  }
  if (!stub_log) return;
  char line[STUB_LINE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof(line), fmt, ap);
  va_end(ap);
  fputs(line, stub_log);
  fputc('\n', stub_log);
}

static void StubFlush(void) {
  if (stub_log) fflush(stub_log);
}

// The engine unloads the library at every video restart: the log must be
// complete on disk by then.
__attribute__((destructor)) static void StubCloseLog(void) {
  if (stub_log) fclose(stub_log);
  stub_log = nullptr;
}

static const char *Str(const char *s) { return s ? s : "(null)"; }

// ---- handles
static brhandle_t StubRegister(int kind, const char *name) {
  if (!name || !*name) return 0;
  for (int i = 0; i < stub_numNames; i++)
    if (stub_names[i].kind == kind && !strncmp(stub_names[i].name, name, STUB_NAME - 1)) return stub_names[i].handle;
  brhandle_t h = stub_nextHandle++;
  if (stub_numNames < STUB_MAX_NAMES) {
    stubName_t *n = &stub_names[stub_numNames++];
    n->kind = kind;
    snprintf(n->name, sizeof(n->name), "%s", name);
    n->handle = h;
  }
  return h;
}

static void StubForgetAll(void) {
  stub_numNames = 0;
  stub_nextHandle = 1;
}

// The one glyph every font answers with.
static void StubGlyph(glyphInfo_t *g) {
  if (!g) return;
  memset(g, 0, sizeof(*g));
  g->height = 16;
  g->top = 14;
  g->bottom = -2;
  g->pitch = 8;
  g->xSkip = 8;
  g->imageWidth = 8;
  g->imageHeight = 16;
  g->s = 0;
  g->t = 0;
  g->s2 = 1;
  g->t2 = 1;
  g->glyph = 1;
  snprintf(g->shaderName, sizeof(g->shaderName), "stubfont");
}

// ---- the marker command
// "stub_echo <word>" writes "Echo text=<word>" into the log at once, so that
// a test can tell which calls a console line between two markers made. It
// lives from a successful registration to the next shutdown, like the
// commands of a real renderer.
#define STUB_ECHO_COMMAND "stub_echo"

static void StubEcho_f(void) {
  StubLog("Echo text=%s", ri.Cmd_Argc() > 1 ? Str(ri.Cmd_Argv(1)) : "");
  StubFlush();
}

// ---- entries: start-up and registration
static void RE_Shutdown(brboolean destroyWindow) {
  if (ri.Cmd_RemoveCommand) ri.Cmd_RemoveCommand(STUB_ECHO_COMMAND);
  StubLog("Shutdown destroyWindow=%d", (int)destroyWindow);
  StubForgetAll();
  StubFlush();
}

static void StubVidSize(int *width, int *height) {
  *width = STUB_DEFAULT_WIDTH;
  *height = STUB_DEFAULT_HEIGHT;
  const char *v = getenv("BR_STUB_VIDSIZE");
  int w, h;
  if (v && sscanf(v, "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
    *width = w;
    *height = h;
  }
}

static brboolean RE_BeginRegistration(glconfig_t *config, glconfig2_t *config2) {
  if (STUB_IS("printlevels") && ri.Printf)
    for (int level = PRINT_ALL; level <= PRINT_ERROR; level++) ri.Printf(level, "stub_print level=%d\n", level);
  if (STUB_IS("noregister")) {
    StubLog("BeginRegistration ok=0");
    StubFlush();
    return brfalse;
  }
  int width, height;
  StubVidSize(&width, &height);
  bool stereo = STUB_IS("stereo");
  if (config) {
    memset(config, 0, sizeof(*config));
    snprintf(config->renderer_string, sizeof(config->renderer_string), "%s", STUB_RENDERER_STRING);
    snprintf(config->vendor_string, sizeof(config->vendor_string), "none");
    snprintf(config->version_string, sizeof(config->version_string), "0.0");
    config->maxTextureSize = 2048;
    config->maxActiveTextures = 8;
    config->colorBits = 32;
    config->depthBits = 24;
    config->stencilBits = 8;
    config->driverType = GLDRV_ICD;
    config->hardwareType = GLHW_GENERIC;
    config->vidWidth = width;
    config->vidHeight = height;
    config->windowAspect = (float)width / (float)height;
    config->displayFrequency = 60;
    config->stereoEnabled = stereo ? brtrue : brfalse;
  }
  if (config2) memset(config2, 0, sizeof(*config2));
  StubLog("BeginRegistration ok=1 width=%d height=%d stereo=%d", width, height, stereo ? 1 : 0);
  StubFlush();
  if (ri.Cmd_AddCommand) ri.Cmd_AddCommand(STUB_ECHO_COMMAND, StubEcho_f);
  return brtrue;
}

static brhandle_t RE_RegisterModel(const char *name) {
  brhandle_t h = StubRegister(SK_MODEL, name);
  StubLog("RegisterModel name=\"%s\" handle=%d", Str(name), h);
  return h;
}

static brhandle_t RE_RegisterSkin(const char *name) {
  brhandle_t h = StubRegister(SK_SKIN, name);
  StubLog("RegisterSkin name=\"%s\" handle=%d", Str(name), h);
  return h;
}

static brhandle_t RE_RegisterShader(const char *name) {
  brhandle_t h = StubRegister(SK_SHADER, name);
  StubLog("RegisterShader name=\"%s\" handle=%d", Str(name), h);
  return h;
}

static brhandle_t RE_RegisterShaderNoMip(const char *name) {
  brhandle_t h = StubRegister(SK_SHADER_NOMIP, name);
  StubLog("RegisterShaderNoMip name=\"%s\" handle=%d", Str(name), h);
  return h;
}

static void RE_RegisterFont(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font) {
  brhandle_t h = StubRegister(SK_FONT, fontName);
  if (font) {
    memset(font, 0, sizeof(*font));
    font->pointSize = pointSize;
    font->height = pointSize;
    font->glyphScale = 1;
    snprintf(font->name, sizeof(font->name), "%s", Str(fontName));
  }
  StubLog("RegisterFont name=\"%s\" fallback=\"%s\" size=%d handle=%d", Str(fontName), Str(fallbackName), pointSize, h);
}

static void RE_UnregisterFont(fontInfo_t *font) {
  if (font)
    StubLog("UnregisterFont name=\"%s\"", font->name);
  else
    StubLog("UnregisterFont name=null");
}

static void RE_RegisterFontVM(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics) {
  brhandle_t h = StubRegister(SK_FONT, fontName);
  if (metrics) {
    memset(metrics, 0, sizeof(*metrics));
    metrics->handle = h ? h : -1;
    metrics->pointSize = pointSize;
    metrics->height = pointSize;
    metrics->glyphScale = 1;
  }
  StubLog("RegisterFontVM name=\"%s\" fallback=\"%s\" size=%d handle=%d", Str(fontName), Str(fallbackName), pointSize,
          h);
}

static void RE_UnregisterFontVM(fontHandle_t handle) { StubLog("UnregisterFontVM handle=%d", handle); }

static void RE_Glyph(fontInfo_t *font, const char *str, glyphInfo_t *glyph) {
  StubGlyph(glyph);
  StubLog("Glyph text=\"%s\"", Str(str));
}

static void RE_GlyphChar(fontInfo_t *font, int ch, glyphInfo_t *glyph) {
  StubGlyph(glyph);
  StubLog("GlyphChar ch=%d", ch);
}

static void RE_GlyphVM(fontHandle_t handle, const char *str, glyphInfo_t *glyph) {
  StubGlyph(glyph);
  StubLog("GlyphVM handle=%d text=\"%s\"", handle, Str(str));
}

static void RE_GlyphCharVM(fontHandle_t handle, int ch, glyphInfo_t *glyph) {
  StubGlyph(glyph);
  StubLog("GlyphCharVM handle=%d ch=%d", handle, ch);
}

static void RE_LoadWorld(const char *name) { StubLog("LoadWorld name=\"%s\"", Str(name)); }

static brboolean RE_GetSkinModel(brhandle_t skin, const char *type, char *name) {
  StubLog("GetSkinModel skin=%d type=\"%s\"", skin, Str(type));
  return brfalse;
}

static brhandle_t RE_GetShaderFromModel(brhandle_t model, int surface, int withLightmap) {
  StubLog("GetShaderFromModel model=%d surface=%d lightmap=%d", model, surface, withLightmap);
  return 0;
}

static void RE_SetWorldVisData(const byte *vis) { StubLog("SetWorldVisData"); }

static void RE_EndRegistration(void) {
  StubLog("EndRegistration");
  StubFlush();
}

// ---- entries: the scene
static void RE_ClearScene(void) { StubLog("ClearScene"); }

static void RE_AddRefEntityToScene(const refEntity_t *ent) {
  if (!ent) {
    StubLog("AddRefEntityToScene entity=null");
    return;
  }
  StubLog("AddRefEntityToScene type=%d model=%d origin=%g,%g,%g entity=%d", (int)ent->reType, ent->hModel,
          (double)ent->origin[0], (double)ent->origin[1], (double)ent->origin[2], ent->entityNum);
}

static int RE_LightForPoint(vec3_t point, vec3_t ambient, vec3_t directed, vec3_t dir) {
  for (int i = 0; i < 3; i++) {
    if (ambient) ambient[i] = 0;
    if (directed) directed[i] = 0;
    if (dir) dir[i] = 0;
  }
  StubLog("LightForPoint");
  return 0;
}

static void RE_AddPolyToScene(brhandle_t shader, int numVerts, const polyVert_t *verts) {
  StubLog("AddPolyToScene shader=%d verts=%d", shader, numVerts);
}

static void RE_AddPolysToScene(brhandle_t shader, int numVerts, const polyVert_t *verts, int numPolys) {
  StubLog("AddPolysToScene shader=%d verts=%d polys=%d", shader, numVerts, numPolys);
}

static void RE_AddLightToScene(const vec3_t org, float radius, float intensity, float r, float g, float b,
                               brhandle_t shader, int flags) {
  StubLog("AddLightToScene origin=%g,%g,%g radius=%g intensity=%g rgb=%g,%g,%g shader=%d flags=%d",
          (double)org[0], (double)org[1], (double)org[2], (double)radius, (double)intensity, (double)r, (double)g,
          (double)b, shader, flags);
}

static void RE_AddAdditiveLightToScene(const vec3_t org, float radius, float r, float g, float b) {
  StubLog("AddAdditiveLightToScene radius=%g rgb=%g,%g,%g", (double)radius, (double)r, (double)g, (double)b);
}

static void RE_AddCoronaToScene(const vec3_t org, float r, float g, float b, float scale, int id, brboolean visible) {
  StubLog("AddCoronaToScene scale=%g id=%d visible=%d", (double)scale, id, (int)visible);
}

static void RE_SetFog(int fogvar, int var1, int var2, float r, float g, float b, float density) {
  StubLog("SetFog fog=%d var1=%d var2=%d rgb=%g,%g,%g density=%g", fogvar, var1, var2, (double)r, (double)g,
          (double)b, (double)density);
}

static void RE_RenderScene(const refdef_t *fd) {
  if (!fd) {
    StubLog("RenderScene view=null");
    return;
  }
  StubLog("RenderScene x=%d y=%d w=%d h=%d fov=%g,%g time=%d flags=%d", fd->x, fd->y, fd->width, fd->height,
          (double)fd->fov_x, (double)fd->fov_y, fd->time, fd->rdflags);
}

static void RE_SaveViewParms(void) { StubLog("SaveViewParms"); }
static void RE_RestoreViewParms(void) { StubLog("RestoreViewParms"); }

// ---- entries: 2D drawing
static void RE_SetColor(const float *rgba) {
  if (rgba)
    StubLog("SetColor rgba=%g,%g,%g,%g", (double)rgba[0], (double)rgba[1], (double)rgba[2], (double)rgba[3]);
  else
    StubLog("SetColor rgba=null");
}

static void RE_SetClipRegion(const float *region) {
  if (region)
    StubLog("SetClipRegion region=%g,%g,%g,%g", (double)region[0], (double)region[1], (double)region[2],
            (double)region[3]);
  else
    StubLog("SetClipRegion region=null");
}

static void RE_DrawStretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                              brhandle_t shader) {
  StubLog("DrawStretchPic x=%g y=%g w=%g h=%g s1=%g t1=%g s2=%g t2=%g shader=%d", (double)x, (double)y, (double)w,
          (double)h, (double)s1, (double)t1, (double)s2, (double)t2, shader);
}

static void RE_DrawRotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                              brhandle_t shader, float angle) {
  StubLog("DrawRotatedPic x=%g y=%g w=%g h=%g s1=%g t1=%g s2=%g t2=%g shader=%d angle=%g", (double)x, (double)y,
          (double)w, (double)h, (double)s1, (double)t1, (double)s2, (double)t2, shader, (double)angle);
}

static void RE_DrawStretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                      brhandle_t shader, const float *gradient, int gradientType) {
  StubLog("DrawStretchPicGradient x=%g y=%g w=%g h=%g s1=%g t1=%g s2=%g t2=%g shader=%d type=%d", (double)x,
          (double)y, (double)w, (double)h, (double)s1, (double)t1, (double)s2, (double)t2, shader, gradientType);
}

static void RE_Add2dPolys(polyVert_t *polys, int numVerts, brhandle_t shader) {
  StubLog("Add2dPolys verts=%d shader=%d", numVerts, shader);
}

// Raw frames are summed up by their first pixel and a CRC-32 (the zip
// polynomial, reflected, initial and final complement) of all cols x rows x 4
// bytes: the test sees what was handed over, and a sanitizer build sees any
// read past the end of a frame.
static uint32_t StubCrc32(const byte *data, size_t length) {
  uint32_t crc = 0xffffffffu;
  for (size_t i = 0; i < length; i++) {
    crc ^= data[i];
    for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// "pixel=r,g,b,a crc=xxxxxxxx", or "pixel=none crc=none" when there are no
// bytes to read (no data, or a size that is empty or beyond any frame).
static void StubFrameSummary(char *out, size_t size, int cols, int rows, const byte *data) {
  if (!data || cols <= 0 || rows <= 0 || cols > STUB_MAX_FRAME_SIDE || rows > STUB_MAX_FRAME_SIDE) {
    snprintf(out, size, "pixel=none crc=none");
    return;
  }
  snprintf(out, size, "pixel=%d,%d,%d,%d crc=%08x", data[0], data[1], data[2], data[3],
           (unsigned)StubCrc32(data, (size_t)cols * (size_t)rows * 4));
}

static void RE_DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                              brboolean dirty) {
  char summary[64];
  StubFrameSummary(summary, sizeof(summary), cols, rows, data);
  StubLog("DrawStretchRaw x=%d y=%d w=%d h=%d cols=%d rows=%d client=%d dirty=%d %s", x, y, w, h, cols, rows,
          client, (int)dirty, summary);
}

static void RE_UploadCinematic(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty) {
  char summary[64];
  StubFrameSummary(summary, sizeof(summary), cols, rows, data);
  StubLog("UploadCinematic w=%d h=%d cols=%d rows=%d client=%d dirty=%d %s", w, h, cols, rows, client, (int)dirty,
          summary);
}

// ---- entries: frames
static void RE_BeginFrame(stereoFrame_t stereo) { StubLog("BeginFrame stereo=%d", (int)stereo); }

static void RE_EndFrame(int *frontEndMsec, int *backEndMsec) {
  if (frontEndMsec) *frontEndMsec = 0;
  if (backEndMsec) *backEndMsec = 0;
  StubLog("EndFrame");
  StubFlush();
}

// ---- entries: marks, models, misc
static int RE_MarkFragments(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                            vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer) {
  StubLog("MarkFragments points=%d maxPoints=%d maxFragments=%d", numPoints, maxPoints, maxFragments);
  return 0;
}

static void RE_ProjectDecal(brhandle_t shader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                            int lifeTime, int fadeTime) {
  StubLog("ProjectDecal shader=%d points=%d life=%d fade=%d", shader, numPoints, lifeTime, fadeTime);
}

static void RE_ClearDecals(void) { StubLog("ClearDecals"); }

static int RE_LerpTag(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex) {
  if (tag) {
    memset(tag, 0, sizeof(*tag));
    tag->axis[0][0] = tag->axis[1][1] = tag->axis[2][2] = 1;
  }
  StubLog("LerpTag tag=\"%s\" start=%d", Str(tagName), startIndex);
  return -1;
}

static void RE_ModelBounds(brhandle_t model, vec3_t mins, vec3_t maxs) {
  for (int i = 0; i < 3; i++) {
    if (mins) mins[i] = 0;
    if (maxs) maxs[i] = 0;
  }
  StubLog("ModelBounds model=%d", model);
}

static void RE_RemapShader(const char *oldShader, const char *newShader, const char *offsetTime) {
  StubLog("RemapShader old=\"%s\" new=\"%s\" offset=\"%s\"", Str(oldShader), Str(newShader), Str(offsetTime));
}

static void RE_DrawDebugPolygon(int color, int numPoints, float *points) {
  StubLog("DrawDebugPolygon color=%d points=%d", color, numPoints);
}

static void RE_DrawDebugText(const vec3_t org, float r, float g, float b, const char *text, brboolean neverOcclude) {
  StubLog("DrawDebugText text=\"%s\"", Str(text));
}

static brboolean RE_GetEntityToken(char *buffer, int size) {
  if (buffer && size > 0) buffer[0] = 0;
  StubLog("GetEntityToken size=%d", size);
  return brfalse;
}

static void RE_AddPolyBufferToScene(polyBuffer_t *pb) {
  StubLog("AddPolyBufferToScene verts=%d indexes=%d", pb ? pb->numVerts : -1, pb ? pb->numIndicies : -1);
}

static void RE_SetGlobalFog(brboolean restore, int duration, float r, float g, float b, float depthForOpaque) {
  StubLog("SetGlobalFog restore=%d duration=%d rgb=%g,%g,%g depth=%g", (int)restore, duration, (double)r, (double)g,
          (double)b, (double)depthForOpaque);
}

static brboolean RE_inPVS(const vec3_t p1, const vec3_t p2) {
  StubLog("inPVS");
  return brtrue;
}

static void RE_PurgeCache(void) { StubLog("purgeCache"); }

static brboolean RE_LoadDynamicShader(const char *name, const char *text) {
  StubLog("LoadDynamicShader name=\"%s\"", Str(name));
  return brtrue;
}

static void RE_RenderToTexture(int textureId, int x, int y, int w, int h) {
  StubLog("RenderToTexture texture=%d x=%d y=%d w=%d h=%d", textureId, x, y, w, h);
}

static int RE_GetTextureId(const char *name) {
  StubLog("GetTextureId name=\"%s\"", Str(name));
  return -1;
}

static void RE_Finish(void) { StubLog("Finish"); }

// The videoframe variant's known frame. Uncompressed: rows bottom-up of
// blue x, green y, red x + 2y (each mod 256), every row padded with zeros to
// a multiple of 4 bytes, written into the writer's own encode buffer so that
// a buffer sized too small shows under the sanitizer. Motion JPEG: a fixed
// blob of STUB_JPEG_BLOB bytes, byte i = i * 7 + 1 (mod 256). Handed over only
// while the writer says a capture is open, as the real renderer does.
static void StubVideoFrame(int width, int height, byte *encodeBuffer, brboolean motionJpeg) {
  if (!ri.CL_VideoRecording || !ri.CL_WriteAVIVideoFrame || !ri.CL_VideoRecording()) return;
  if (!encodeBuffer || width <= 0 || height <= 0 || width > STUB_MAX_FRAME_SIDE || height > STUB_MAX_FRAME_SIDE) return;
  int size;
  if (motionJpeg) {
    size = STUB_JPEG_BLOB;
    for (int i = 0; i < size; i++) encodeBuffer[i] = (byte)(i * 7 + 1);
  } else {
    int rowLength = (width * 3 + 3) & ~3;
    for (int y = 0; y < height; y++) {
      byte *row = encodeBuffer + (size_t)y * rowLength;
      for (int x = 0; x < width; x++) {
        row[x * 3 + 0] = (byte)x;
        row[x * 3 + 1] = (byte)y;
        row[x * 3 + 2] = (byte)(x + 2 * y);
      }
      for (int i = width * 3; i < rowLength; i++) row[i] = 0;
    }
    size = rowLength * height;
  }
  StubLog("VideoFrame size=%d crc=%08x", size, (unsigned)StubCrc32(encodeBuffer, (size_t)size));
  ri.CL_WriteAVIVideoFrame(encodeBuffer, size);
}

static void RE_TakeVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer, brboolean motionJpeg) {
  StubLog("TakeVideoFrame w=%d h=%d mjpeg=%d", width, height, (int)motionJpeg);
  if (STUB_IS("videoframe")) StubVideoFrame(width, height, encodeBuffer, motionJpeg);
}

// ---- entries: skeletal animation
static brhandle_t RE_RegisterAnimation(const char *name) {
  brhandle_t h = StubRegister(SK_ANIMATION, name);
  StubLog("RegisterAnimation name=\"%s\" handle=%d", Str(name), h);
  return h;
}

static int RE_CheckSkeleton(refSkeleton_t *skel, brhandle_t model, brhandle_t anim) {
  StubLog("CheckSkeleton model=%d anim=%d", model, anim);
  return 0;
}

static int RE_BuildSkeleton(refSkeleton_t *skel, brhandle_t anim, int startFrame, int endFrame, float frac,
                            brboolean clearOrigin) {
  StubLog("BuildSkeleton anim=%d start=%d end=%d frac=%g", anim, startFrame, endFrame, (double)frac);
  return 0;
}

static int RE_BlendSkeleton(refSkeleton_t *skel, const refSkeleton_t *blend, float frac) {
  StubLog("BlendSkeleton frac=%g", (double)frac);
  return 0;
}

static int RE_BoneIndex(brhandle_t model, const char *boneName) {
  StubLog("BoneIndex model=%d bone=\"%s\"", model, Str(boneName));
  return -1;
}

static int RE_AnimNumFrames(brhandle_t anim) {
  StubLog("AnimNumFrames anim=%d", anim);
  return 0;
}

static int RE_AnimFrameRate(brhandle_t anim) {
  StubLog("AnimFrameRate anim=%d", anim);
  return 0;
}

// ---- the binding point
static void StubFillExports(void) {
  re.Shutdown = RE_Shutdown;
  re.BeginRegistration = RE_BeginRegistration;
  re.RegisterModel = RE_RegisterModel;
  re.RegisterSkin = RE_RegisterSkin;
  re.RegisterShader = RE_RegisterShader;
  re.RegisterShaderNoMip = RE_RegisterShaderNoMip;
  re.RegisterFont = RE_RegisterFont;
  re.UnregisterFont = RE_UnregisterFont;
  re.RegisterFontVM = RE_RegisterFontVM;
  re.UnregisterFontVM = RE_UnregisterFontVM;
  re.Glyph = RE_Glyph;
  re.GlyphChar = RE_GlyphChar;
  re.GlyphVM = RE_GlyphVM;
  re.GlyphCharVM = RE_GlyphCharVM;
  re.LoadWorld = RE_LoadWorld;
  re.GetSkinModel = RE_GetSkinModel;
  re.GetShaderFromModel = RE_GetShaderFromModel;
  re.SetWorldVisData = RE_SetWorldVisData;
  re.EndRegistration = RE_EndRegistration;
  re.ClearScene = RE_ClearScene;
  re.AddRefEntityToScene = RE_AddRefEntityToScene;
  re.LightForPoint = RE_LightForPoint;
  re.AddPolyToScene = RE_AddPolyToScene;
  re.AddPolysToScene = RE_AddPolysToScene;
  re.AddLightToScene = RE_AddLightToScene;
  re.AddAdditiveLightToScene = RE_AddAdditiveLightToScene;
  re.AddCoronaToScene = RE_AddCoronaToScene;
  re.SetFog = RE_SetFog;
  re.RenderScene = RE_RenderScene;
  re.SaveViewParms = RE_SaveViewParms;
  re.RestoreViewParms = RE_RestoreViewParms;
  re.SetColor = RE_SetColor;
  re.SetClipRegion = RE_SetClipRegion;
  re.DrawStretchPic = RE_DrawStretchPic;
  re.DrawRotatedPic = RE_DrawRotatedPic;
  re.DrawStretchPicGradient = RE_DrawStretchPicGradient;
  re.Add2dPolys = RE_Add2dPolys;
  re.DrawStretchRaw = RE_DrawStretchRaw;
  re.UploadCinematic = RE_UploadCinematic;
  re.BeginFrame = RE_BeginFrame;
  re.EndFrame = RE_EndFrame;
  re.MarkFragments = RE_MarkFragments;
  re.ProjectDecal = RE_ProjectDecal;
  re.ClearDecals = RE_ClearDecals;
  re.LerpTag = RE_LerpTag;
  re.ModelBounds = RE_ModelBounds;
  re.RemapShader = RE_RemapShader;
  re.DrawDebugPolygon = RE_DrawDebugPolygon;
  re.DrawDebugText = RE_DrawDebugText;
  re.GetEntityToken = RE_GetEntityToken;
  re.AddPolyBufferToScene = RE_AddPolyBufferToScene;
  re.SetGlobalFog = RE_SetGlobalFog;
  re.inPVS = RE_inPVS;
  re.purgeCache = RE_PurgeCache;
  re.LoadDynamicShader = RE_LoadDynamicShader;
  re.RenderToTexture = RE_RenderToTexture;
  re.GetTextureId = RE_GetTextureId;
  re.Finish = RE_Finish;
  re.TakeVideoFrame = RE_TakeVideoFrame;
  re.RegisterAnimation = RE_RegisterAnimation;
  re.CheckSkeleton = RE_CheckSkeleton;
  re.BuildSkeleton = RE_BuildSkeleton;
  re.BlendSkeleton = RE_BlendSkeleton;
  re.BoneIndex = RE_BoneIndex;
  re.AnimNumFrames = RE_AnimNumFrames;
  re.AnimFrameRate = RE_AnimFrameRate;
}

// The nosymbol variant exports the same function under another name, so the
// engine's symbol lookup fails while everything else stays the same.
#ifdef STUB_NO_GETREFAPI
#define STUB_ENTRY_NAME NoRefAPI
#else
#define STUB_ENTRY_NAME GetRefAPI
#endif
STUB_EXPORT refexport_t *STUB_ENTRY_NAME(int apiVersion, const refimport_t *rimp) {
  if (rimp) ri = *rimp;
  memset(&re, 0, sizeof(re));
  StubLog("GetRefAPI version=%d variant=%s", apiVersion, STUB_VARIANT);
  StubFlush();
  if (apiVersion != REF_API_VERSION) {
    if (ri.Printf)
      ri.Printf(PRINT_ALL, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION, apiVersion);
    return nullptr;
  }
  if (STUB_IS("noapi")) return nullptr;
  StubFillExports();
  return &re;
}
