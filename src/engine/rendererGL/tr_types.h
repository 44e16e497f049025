// tr_types.h: the records that cross the renderer library's boundary: the
// two GL descriptions handed to the engine and the modules, the scene
// records the modules fill (entities, views, lights, polygons), fonts,
// skeletons, mark fragments and tag orientations.
// Owns no state. Included by the engine, the renderer library, the stub
// renderer and the test modules: needs only libc and br_types.h, and the
// layouts are frozen (modules compiled against them read them field by
// field), so members are only ever appended as new types, never moved.
#pragma once

#include "brcommon/br_types.h"

// ---- limits of the module-facing records
#define MAX_DLIGHTS 32
#define MAX_ENTITIES 1023          // per frame; entity number 1023 is the world
#define MAX_RENDER_STRINGS 8
#define MAX_RENDER_STRING_LENGTH 32
#define REF_AREAMASK_BYTES 32      // 256 areas, one bit each
#define MAX_BONES 128
#define MAX_BONE_NAME 64
#define MAX_PB_VERTS 1025          // vertexes of one polyBuffer_t
#define MAX_PB_INDICIES (MAX_PB_VERTS * 6)
#define GLYPH_START 0
#define GLYPH_END 255
#define GLYPHS_PER_FONT 256
#define GLYPH_CHUNKS 0x1100        // 4352 chunks of 256 code points cover 0..0x10FFFF
#define MAX_FONT_SHADER_NAME 32
#define MAX_FONT_NAME 64
#define GL_STRING_CHARS 1024
#define GL_EXTENSIONS_CHARS 4096

// ---- entity types and flags
typedef enum {
  RT_MODEL,
  RT_POLY,
  RT_SPRITE,
  RT_SPLASH,
  RT_BEAM,
  RT_RAIL_CORE,
  RT_RAIL_CORE_TAPER,
  RT_RAIL_RINGS,
  RT_LIGHTNING,
  RT_PORTALSURFACE,  // marks a mirror or portal; never drawn
  RT_MAX_REF_ENTITY_TYPE
} refEntityType_t;

#define RF_MINLIGHT 0x1         // never completely dark
#define RF_THIRD_PERSON 0x2     // only in portal views (and not occlusion-tested outside them)
#define RF_FIRST_PERSON 0x4     // never in mirror or portal views
#define RF_DEPTHHACK 0x8        // depth range 0..0.3, no shadow maps
#define RF_NOSHADOW 0x10        // no shadow maps
#define RF_LIGHTING_ORIGIN 0x20 // light from lightingOrigin instead of origin

// refdef_t.rdflags
#define RDF_NOWORLDMODEL 0x1    // the scene has no world (menus, models in the HUD)
#define RDF_SKYBOXPORTAL 0x8    // a view of the sky-box portal

typedef enum { STEREO_CENTER, STEREO_LEFT, STEREO_RIGHT } stereoFrame_t;

// ---- tag orientation (also the server's tag lookup answer)
#ifndef BR_ORIENTATION_T_DEFINED
#define BR_ORIENTATION_T_DEFINED
typedef struct orientation_s {
  vec3_t origin;
  vec3_t axis[3];
} orientation_t;
#endif

// ---- cinematic status as the engine's cinematics report it
#ifndef BR_E_STATUS_DEFINED
#define BR_E_STATUS_DEFINED
typedef enum {
  FMV_IDLE = 0,
  FMV_PLAY = 1,
  FMV_EOF = 2,
  FMV_ID_BLT = 3,
  FMV_ID_IDLE = 4,
  FMV_LOOPED = 5,
  FMV_ID_WAIT = 6
} e_status;
#endif

// ---- skeletons
typedef enum { SK_INVALID, SK_RELATIVE, SK_ABSOLUTE } refSkeletonType_t;

typedef struct refBone_s {
  char name[MAX_BONE_NAME];
  short parentIndex;  // negative for a root
  vec3_t origin;
  quat_t rotation;
} refBone_t;

typedef struct refSkeleton_s {
  refSkeletonType_t type;
  short numBones;
  refBone_t bones[MAX_BONES];
  vec3_t bounds[2];
  vec3_t scale;
} refSkeleton_t;

// ---- scene entity
typedef struct refEntity_s {
  refEntityType_t reType;
  int renderfx;
  brhandle_t hModel;

  vec3_t lightingOrigin;  // used with RF_LIGHTING_ORIGIN
  float shadowPlane;

  vec3_t axis[3];
  vec3_t torsoAxis[3];
  brboolean nonNormalizedAxes;  // axes are scaled: renormalise normals

  vec3_t origin;
  int frame;
  brhandle_t frameModel;
  int torsoFrame;
  brhandle_t torsoFrameModel;

  vec3_t oldorigin;  // portal entities: the camera position
  int oldframe;
  brhandle_t oldframeModel;
  int oldTorsoFrame;
  brhandle_t oldTorsoFrameModel;
  float backlerp;  // 0.0 = current, 1.0 = old
  float torsoBacklerp;

  int skinNum;
  brhandle_t customSkin;
  brhandle_t customShader;

  byte shaderRGBA[4];
  float shaderTexCoord[2];
  float shaderTime;  // seconds

  float radius;    // sprites, beams
  float rotation;  // sprites, degrees
  vec3_t fireRiseDir;

  float hilightIntensity;
  int reFlags;
  int entityNum;

  refSkeleton_t skeleton;
} refEntity_t;

// ---- scene lights
typedef enum { RL_OMNI, RL_PROJ, RL_DIRECTIONAL, RL_MAX_REF_LIGHT_TYPE } refLightType_t;

typedef struct refLight_s {
  refLightType_t rlType;
  brhandle_t attenuationShader;  // 0: the default attenuation
  vec3_t origin;
  quat_t rotation;
  vec3_t center;
  vec3_t color;
  float scale;
  vec3_t radius;  // per axis
  vec3_t projTarget;
  vec3_t projRight;
  vec3_t projUp;
  vec3_t projStart;
  vec3_t projEnd;
  brboolean noShadows;
  short noShadowID;
  brboolean inverseShadows;
} refLight_t;

// ---- one scene view
typedef struct refdef_s {
  int x, y, width, height;
  float fov_x, fov_y;
  vec3_t vieworg;
  vec3_t viewaxis[3];  // forward, left, up
  int time;            // ms, for materials and deforms
  int rdflags;
  byte areamask[REF_AREAMASK_BYTES];  // a set bit hides the area
  char text[MAX_RENDER_STRINGS][MAX_RENDER_STRING_LENGTH];
} refdef_t;

// ---- polygons from the modules
typedef struct polyVert_s {
  vec3_t xyz;
  float st[2];
  byte modulate[4];
} polyVert_t;

typedef unsigned int glIndex_t;

typedef struct polyBuffer_s {
  vec4_t xyz[MAX_PB_VERTS];
  vec2_t st[MAX_PB_VERTS];
  byte color[MAX_PB_VERTS][4];
  int numVerts;
  glIndex_t indicies[MAX_PB_INDICIES];
  int numIndicies;
  brhandle_t shader;
} polyBuffer_t;

typedef struct markFragment_s {
  int firstPoint;
  int numPoints;
} markFragment_t;

// ---- fonts
typedef int fontHandle_t;

typedef struct glyphInfo_s {
  int height;
  int top;
  int bottom;  // 26.6 fixed point, negative below the baseline
  int pitch;
  int xSkip;
  int imageWidth;
  int imageHeight;
  float s, t;
  float s2, t2;
  brhandle_t glyph;  // page material; 0: glyph absent
  char shaderName[MAX_FONT_SHADER_NAME];
} glyphInfo_t;

typedef struct fontInfo_s {
  void *face;          // FreeType face; null for a bitmap font
  void *faceData;
  void *fallback;
  void *fallbackData;
  glyphInfo_t *glyphBlock[GLYPH_CHUNKS];
  int pointSize;
  int height;
  float glyphScale;
  char name[MAX_FONT_NAME];
} fontInfo_t;

typedef struct fontMetrics_s {
  fontHandle_t handle;  // -1 on failure
  brboolean isBitmap;
  int pointSize;
  int height;
  float glyphScale;
} fontMetrics_t;

// ---- the GL context as the engine and the modules see it
typedef enum { TC_NONE, TC_S3TC, TC_EXT_COMP_S3TC } textureCompression_t;

typedef enum {
  GLDRV_UNKNOWN = -1,
  GLDRV_ICD,         // "integrated"
  GLDRV_STANDALONE,  // "stand-alone"
  GLDRV_VOODOO,
  GLDRV_OPENGL3,     // an OpenGL 3.2 or newer context
  GLDRV_MESA
} glDriverType_t;

typedef enum {
  GLHW_UNKNOWN = -1,
  GLHW_GENERIC,
  GLHW_3DFX_2D3D,
  GLHW_RIVA128,
  GLHW_RAGEPRO,
  GLHW_PERMEDIA2,
  GLHW_ATI,
  GLHW_ATI_DX10,
  GLHW_NV_DX10
} glHardwareType_t;

typedef struct glconfig_s {
  char renderer_string[GL_STRING_CHARS];
  char vendor_string[GL_STRING_CHARS];
  char version_string[GL_STRING_CHARS];
  char extensions_string[GL_EXTENSIONS_CHARS];

  int maxTextureSize;
  int maxActiveTextures;

  int colorBits, depthBits, stencilBits;

  glDriverType_t driverType;
  glHardwareType_t hardwareType;

  brboolean deviceSupportsGamma;
  textureCompression_t textureCompression;
  brboolean textureEnvAddAvailable;
  brboolean anisotropicAvailable;
  float maxAnisotropy;

  // never set; kept for the layout the modules know
  brboolean NVFogAvailable;
  int NVFogMode;
  int ATIMaxTruformTess;
  int ATINormalMode;
  int ATIPointMode;

  int vidWidth, vidHeight;
  float windowAspect;
  int displayFrequency;

  brboolean isFullscreen;
  brboolean stereoEnabled;
  brboolean smpActive;
} glconfig_t;

typedef struct glconfig2_s {
  brboolean ARBTextureCompressionAvailable;
  int maxCubeMapTextureSize;
  brboolean occlusionQueryAvailable;
  int occlusionQueryBits;
  char shadingLanguageVersion[GL_STRING_CHARS];
  int maxVertexUniforms;
  int maxVertexAttribs;
  brboolean vboVertexSkinningAvailable;
  int maxVertexSkinningBones;
  brboolean texture3DAvailable;
  brboolean textureNPOTAvailable;
  brboolean drawBuffersAvailable;
  brboolean textureHalfFloatAvailable;
  brboolean textureFloatAvailable;
  int maxDrawBuffers;
  brboolean vertexArrayObjectAvailable;
  brboolean stencilWrapAvailable;
  float maxTextureAnisotropy;
  brboolean textureAnisotropyAvailable;
  brboolean framebufferObjectAvailable;
  int maxRenderbufferSize;
  int maxColorAttachments;
  brboolean framebufferPackedDepthStencilAvailable;
  brboolean framebufferBlitAvailable;
  brboolean generateMipmapAvailable;
  brboolean getProgramBinaryAvailable;
} glconfig2_t;

// ---- the layouts are part of the module interface: pin them
#ifdef __cplusplus
#define BR_TR_ASSERT(c, m) static_assert(c, m)
#else
#define BR_TR_ASSERT(c, m) _Static_assert(c, m)
#endif
BR_TR_ASSERT(sizeof(brboolean) == 4, "brboolean is a 4-byte int");
BR_TR_ASSERT(sizeof(stereoFrame_t) == 4, "enums are 4 bytes");
BR_TR_ASSERT(sizeof(void *) == 4, "the interface is 32-bit");
BR_TR_ASSERT(sizeof(orientation_t) == 48, "orientation_t layout");
BR_TR_ASSERT(sizeof(refBone_t) == 96, "refBone_t layout");
BR_TR_ASSERT(offsetof(refBone_t, origin) == 68, "refBone_t layout");
BR_TR_ASSERT(sizeof(refSkeleton_t) == 12332, "refSkeleton_t layout");
BR_TR_ASSERT(offsetof(refSkeleton_t, bones) == 8, "refSkeleton_t layout");
BR_TR_ASSERT(offsetof(refEntity_t, origin) == 104, "refEntity_t layout");
BR_TR_ASSERT(offsetof(refEntity_t, shaderRGBA) == 180, "refEntity_t layout");
BR_TR_ASSERT(offsetof(refEntity_t, skeleton) == 228, "refEntity_t layout");
BR_TR_ASSERT(sizeof(refEntity_t) == 12560, "refEntity_t layout");
BR_TR_ASSERT(sizeof(refLight_t) == 148, "refLight_t layout");
BR_TR_ASSERT(offsetof(refdef_t, areamask) == 80, "refdef_t layout");
BR_TR_ASSERT(sizeof(refdef_t) == 368, "refdef_t layout");
BR_TR_ASSERT(sizeof(polyVert_t) == 24, "polyVert_t layout");
BR_TR_ASSERT(offsetof(polyBuffer_t, numVerts) == 28700, "polyBuffer_t layout");
BR_TR_ASSERT(sizeof(polyBuffer_t) == 53312, "polyBuffer_t layout");
BR_TR_ASSERT(sizeof(markFragment_t) == 8, "markFragment_t layout");
BR_TR_ASSERT(sizeof(glyphInfo_t) == 80, "glyphInfo_t layout");
BR_TR_ASSERT(offsetof(fontInfo_t, pointSize) == 16 + 4 * GLYPH_CHUNKS, "fontInfo_t layout");
BR_TR_ASSERT(sizeof(fontInfo_t) == 16 + 4 * GLYPH_CHUNKS + 12 + MAX_FONT_NAME, "fontInfo_t layout");
BR_TR_ASSERT(sizeof(fontMetrics_t) == 20, "fontMetrics_t layout");
BR_TR_ASSERT(offsetof(glconfig_t, maxTextureSize) == 7168, "glconfig_t layout");
BR_TR_ASSERT(offsetof(glconfig_t, driverType) == 7188, "glconfig_t layout");
BR_TR_ASSERT(offsetof(glconfig_t, vidWidth) == 7236, "glconfig_t layout");
BR_TR_ASSERT(sizeof(glconfig_t) == 7264, "glconfig_t layout");
BR_TR_ASSERT(offsetof(glconfig2_t, maxVertexUniforms) == 1040, "glconfig2_t layout");
BR_TR_ASSERT(sizeof(glconfig2_t) == 1124, "glconfig2_t layout");
#undef BR_TR_ASSERT
