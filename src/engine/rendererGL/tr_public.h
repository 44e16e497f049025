// tr_public.h: the binary interface between the engine and the renderer
// library: the engine's services (refimport_t, kept by the library as ri),
// the library's entry points (refexport_t, the engine's re) and the one
// exported function GetRefAPI that exchanges them.
// Owns no state. Both tables are fixed layouts of function pointers: a
// member is never renamed, moved or removed, and REF_API_VERSION changes
// with any change of a signature. Includable from the engine (-I src/engine),
// from the library and from a libc-only stub.
#pragma once

#include "rendererGL/tr_types.h"
#include "brcommon/com_util.h"  // brtime_t
#include "brcommon/cvar.h"      // cvar_t
#include "brcommon/mem.h"       // ha_pref

#define REF_API_VERSION 10

// print levels of refimport_t.Printf
#define PRINT_ALL 0
#define PRINT_DEVELOPER 1  // shown only in developer mode
#define PRINT_WARNING 2
#define PRINT_ERROR 3

// counts of the two tables, pinned below
#define REF_IMPORT_COUNT 49
#define REF_EXPORT_COUNT 66

typedef void (*xcommand_t)(void);

// Engine services. Members marked unused belong to the layout only; the
// library never calls them.
typedef struct refimport_s {
  void (*Printf)(int printLevel, const char *fmt, ...) BR_PRINTF(2, 3);  // 0
  void (*Error)(int errorLevel, const char *fmt, ...) BR_PRINTF(2, 3) BR_NORETURN;
  int (*Milliseconds)(void);
  int (*RealTime)(brtime_t *qtime);
  void (*Hunk_Clear)(void);  // unused
  void *(*Hunk_Alloc)(int size, ha_pref preference);  // 5
  void *(*Hunk_AllocateTempMemory)(int size);
  void (*Hunk_FreeTempMemory)(void *block);
  void *(*Z_Malloc)(int bytes);  // zeroed, under the renderer's tag
  void (*Free)(void *buf);
  void (*Tag_Free)(void);  // 10: every zone block of the renderer's tag
  cvar_t *(*Cvar_Get)(const char *name, const char *value, int flags);
  void (*Cvar_Set)(const char *name, const char *value);
  void (*Cvar_CheckRange)(cvar_t *cv, float minVal, float maxVal, brboolean shouldBeIntegral);  // unused
  void (*Cmd_AddCommand)(const char *name, xcommand_t cmd);
  void (*Cmd_RemoveCommand)(const char *name);  // 15
  int (*Cmd_Argc)(void);
  const char *(*Cmd_Argv)(int i);
  void (*Cmd_ExecuteText)(int exec_when, const char *text);
  const char *(*Cmd_QuoteString)(const char *text);  // unused
  int (*Cvar_VariableIntegerValue)(const char *var_name);  // 20
  int (*CM_PointContents)(const vec3_t p, clipHandle_t model);  // unused
  void (*CM_DrawDebugSurface)(void (*drawPoly)(int color, int numPoints, float *points));
  int (*FS_FileIsInPAK)(const char *name, int *pCheckSum);  // unused
  int (*FS_ReadFile)(const char *name, void **buf);
  void (*FS_FreeFile)(void *buf);  // 25
  char **(*FS_ListFiles)(const char *name, const char *extension, int *numfilesfound);
  void (*FS_FreeFileList)(char **filelist);
  void (*FS_WriteFile)(const char *qpath, const void *buffer, int size);
  brboolean (*FS_FileExists)(const char *file);
  int (*FS_Seek)(fileHandle_t f, long offset, int origin);  // 30, unused
  int (*FS_FTell)(fileHandle_t f);  // unused
  int (*FS_Read)(void *buffer, int len, fileHandle_t f);  // unused
  int (*FS_FCloseFile)(fileHandle_t f);  // unused
  int (*FS_FOpenFileRead)(const char *filename, fileHandle_t *file, brboolean uniqueFILE);  // unused
  void (*CIN_UploadCinematic)(int handle);  // 35
  int (*CIN_PlayCinematic)(const char *arg0, int xpos, int ypos, int width, int height, int bits);
  e_status (*CIN_RunCinematic)(int handle);
  long (*ftol)(float f);  // unused
  const char *(*Con_GetText)(int console);  // unused
  void (*HTTP_PostBug)(const char *fileName);  // 40, unused, left null by the engine
  void *(*Sys_GetSystemHandles)(void);  // unused, left null by the engine
  brboolean (*CL_VideoRecording)(void);
  void (*CL_WriteAVIVideoFrame)(const byte *buffer, int size);
  void (*Sys_GLimpSafeInit)(void);  // before the second window attempt
  void (*Sys_GLimpInit)(void);  // 45, unused
  void (*IN_Init)(void);
  void (*IN_Shutdown)(void);
  void (*IN_Restart)(void);  // 48
} refimport_t;

// The library's entry points, filled by GetRefAPI.
typedef struct refexport_s {
  void (*Shutdown)(brboolean destroyWindow);  // 0
  // false when no GL window could be made; the outputs are then untouched
  brboolean (*BeginRegistration)(glconfig_t *glconfigOut, glconfig2_t *glconfig2Out);
  brhandle_t (*RegisterModel)(const char *name);
  brhandle_t (*RegisterSkin)(const char *name);
  brhandle_t (*RegisterShader)(const char *name);
  brhandle_t (*RegisterShaderNoMip)(const char *name);  // 5
  void (*RegisterFont)(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font);
  void (*UnregisterFont)(fontInfo_t *font);  // null: every font
  void (*RegisterFontVM)(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics);
  void (*UnregisterFontVM)(fontHandle_t handle);
  void (*Glyph)(fontInfo_t *font, const char *str, glyphInfo_t *glyph);  // 10
  void (*GlyphChar)(fontInfo_t *font, int ch, glyphInfo_t *glyph);
  void (*GlyphVM)(fontHandle_t handle, const char *str, glyphInfo_t *glyph);
  void (*GlyphCharVM)(fontHandle_t handle, int ch, glyphInfo_t *glyph);
  void (*LoadWorld)(const char *name);
  brboolean (*GetSkinModel)(brhandle_t skinid, const char *type, char *name);  // 15
  brhandle_t (*GetShaderFromModel)(brhandle_t modelid, int surfnum, int withlightmap);
  void (*SetWorldVisData)(const byte *vis);
  void (*EndRegistration)(void);

  void (*ClearScene)(void);
  void (*AddRefEntityToScene)(const refEntity_t *re);  // 20
  int (*LightForPoint)(vec3_t point, vec3_t ambientLight, vec3_t directedLight, vec3_t lightDir);
  void (*AddPolyToScene)(brhandle_t hShader, int numVerts, const polyVert_t *verts);
  void (*AddPolysToScene)(brhandle_t hShader, int numVerts, const polyVert_t *verts, int numPolys);
  void (*AddLightToScene)(const vec3_t org, float radius, float intensity, float r, float g, float b,
                          brhandle_t hShader, int flags);
  void (*AddAdditiveLightToScene)(const vec3_t org, float radius, float r, float g, float b);  // 25
  void (*AddCoronaToScene)(const vec3_t org, float r, float g, float b, float scale, int id, brboolean visible);
  void (*SetFog)(int fogvar, int var1, int var2, float r, float g, float b, float density);
  void (*RenderScene)(const refdef_t *fd);
  void (*SaveViewParms)(void);
  void (*RestoreViewParms)(void);  // 30

  void (*SetColor)(const float *rgba);  // null: white
  void (*SetClipRegion)(const float *region);  // left, top, right, bottom; null: none
  void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         brhandle_t hShader);
  void (*DrawRotatedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                         brhandle_t hShader, float angle);
  void (*DrawStretchPicGradient)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                 brhandle_t hShader, const float *gradientColor, int gradientType);  // 35
  void (*Add2dPolys)(polyVert_t *polys, int numverts, brhandle_t hShader);
  void (*DrawStretchRaw)(int x, int y, int w, int h, int cols, int rows, const byte *data, int client,
                         brboolean dirty);
  void (*UploadCinematic)(int w, int h, int cols, int rows, const byte *data, int client, brboolean dirty);

  void (*BeginFrame)(stereoFrame_t stereoFrame);
  // the front-end and back-end milliseconds of the frame, each when given
  void (*EndFrame)(int *frontEndMsec, int *backEndMsec);  // 40

  int (*MarkFragments)(int numPoints, const vec3_t *points, const vec3_t projection, int maxPoints,
                       vec3_t *pointBuffer, int maxFragments, markFragment_t *fragmentBuffer);
  void (*ProjectDecal)(brhandle_t hShader, int numPoints, vec3_t *points, vec4_t projection, vec4_t color,
                       int lifeTime, int fadeTime);
  void (*ClearDecals)(void);

  int (*LerpTag)(orientation_t *tag, const refEntity_t *refent, const char *tagName, int startIndex);
  void (*ModelBounds)(brhandle_t model, vec3_t mins, vec3_t maxs);  // 45
  void (*RemapShader)(const char *oldShader, const char *newShader, const char *offsetTime);

  void (*DrawDebugPolygon)(int color, int numpoints, float *points);
  void (*DrawDebugText)(const vec3_t org, float r, float g, float b, const char *text, brboolean neverOcclude);

  brboolean (*GetEntityToken)(char *buffer, int size);
  void (*AddPolyBufferToScene)(polyBuffer_t *pPolyBuffer);  // 50
  void (*SetGlobalFog)(brboolean restore, int duration, float r, float g, float b, float depthForOpaque);
  brboolean (*inPVS)(const vec3_t p1, const vec3_t p2);
  void (*purgeCache)(void);
  brboolean (*LoadDynamicShader)(const char *shadername, const char *shadertext);
  void (*RenderToTexture)(int textureid, int x, int y, int w, int h);  // 55
  int (*GetTextureId)(const char *imagename);
  void (*Finish)(void);
  void (*TakeVideoFrame)(int width, int height, byte *captureBuffer, byte *encodeBuffer, brboolean motionJpeg);

  brhandle_t (*RegisterAnimation)(const char *name);
  int (*CheckSkeleton)(refSkeleton_t *skel, brhandle_t model, brhandle_t anim);  // 60
  int (*BuildSkeleton)(refSkeleton_t *skel, brhandle_t anim, int startFrame, int endFrame, float frac,
                       brboolean clearOrigin);
  int (*BlendSkeleton)(refSkeleton_t *skel, const refSkeleton_t *blend, float frac);
  int (*BoneIndex)(brhandle_t hModel, const char *boneName);
  int (*AnimNumFrames)(brhandle_t hAnim);
  int (*AnimFrameRate)(brhandle_t hAnim);  // 65
} refexport_t;

// The library's one export. Refuses any version but REF_API_VERSION (null).
#ifdef __cplusplus
extern "C" {
#endif
typedef refexport_t *(*GetRefAPI_t)(int apiVersion, const refimport_t *rimp);
refexport_t *GetRefAPI(int apiVersion, const refimport_t *rimp);
#ifdef __cplusplus
}
#endif

#define GETREFAPI_NAME "GetRefAPI"

// ---- both tables are arrays of pointers in a fixed order: pin it
#ifdef __cplusplus
static_assert(sizeof(refimport_t) == REF_IMPORT_COUNT * sizeof(void *), "refimport_t has 49 members");
static_assert(sizeof(refexport_t) == REF_EXPORT_COUNT * sizeof(void *), "refexport_t has 66 members");
static_assert(offsetof(refimport_t, Tag_Free) == 10 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refimport_t, Cvar_VariableIntegerValue) == 20 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refimport_t, FS_Seek) == 30 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refimport_t, HTTP_PostBug) == 40 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refimport_t, Sys_GLimpSafeInit) == 44 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refimport_t, IN_Restart) == 48 * sizeof(void *), "refimport_t order");
static_assert(offsetof(refexport_t, RegisterShaderNoMip) == 5 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, Glyph) == 10 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, GetSkinModel) == 15 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, EndRegistration) == 18 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, AddRefEntityToScene) == 20 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, AddAdditiveLightToScene) == 25 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, RestoreViewParms) == 30 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, DrawStretchPicGradient) == 35 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, EndFrame) == 40 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, ModelBounds) == 45 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, AddPolyBufferToScene) == 50 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, purgeCache) == 53 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, RenderToTexture) == 55 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, TakeVideoFrame) == 58 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, CheckSkeleton) == 60 * sizeof(void *), "refexport_t order");
static_assert(offsetof(refexport_t, AnimFrameRate) == 65 * sizeof(void *), "refexport_t order");
#endif
