// tr_shader.h: the material records (shader_t and its stages, deformations,
// texture modifiers, stencil and expressions), the state bits the stages
// carry, the lookup tables of the material scripts, and the prototypes the
// material text store, the parser and the stage parser share.
// Included by tr_local.h only. The parser's working state is one static set
// (tr_shader.cpp): main thread only, never across a parse.
#pragma once

// ---- limits
#define MAX_SHADERS 8192
// Bounds the parser's working stages as well as shader_t::stages. Stage counts are kept in uint8_t
// fields, so a larger limit must stay below 256.
#define MAX_SHADER_STAGES 16
#define MAX_SHADER_STAGE_BLOCKS 15  // braced stage blocks; one-line stage keywords may take slot 16
#define MAX_SHADER_DEFORMS 3
#define MAX_SHADER_DEFORM_PARMS 28
// GeneratePermanentShader clamps each bundle's modifier count to this before copying, so a
// registered bundle never reports more.
#define TR_MAX_TEXMODS 4
#define MAX_IMAGE_ANIMATIONS 24
#define MAX_SHADER_TABLES 1024
// Every expression_t embeds its full operation array. With 8-byte operations that is 256 bytes
// each, and a stage holds 19 of them, so raising this limit grows every stage, working or
// permanent.
#define MAX_EXPRESSION_OPS 32
#define MAX_SHADER_FILES 4096
#define MAX_GUIDE_FILES 1024
#define MAX_GUIDE_PARAMETERS 16
#define MAX_GUIDE_PARAMETER_CHARS 64
#define GUIDE_EXPANSION_CHARS 4096
#define SHADER_TEXT_HASH_SIZE 2048
#define GUIDE_TEXT_HASH_SIZE 2048
#define SHADER_TABLE_HASH_SIZE 1024
#define SHADER_HASH_SIZE 1024
#define MAX_STAGE_IMAGE_REF 1024  // the joined words of an image reference
#define MAX_EXPRESSION_WORD 1024
#define SHADEREXP_TEXT_CHARS 1024

// ---- state bits of a stage (GL_State)
#define GLS_SRCBLEND_ZERO 0x00000001
#define GLS_SRCBLEND_ONE 0x00000002
#define GLS_SRCBLEND_DST_COLOR 0x00000004
#define GLS_SRCBLEND_ONE_MINUS_DST_COLOR 0x00000008
#define GLS_SRCBLEND_SRC_ALPHA 0x00000010
#define GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA 0x00000020
#define GLS_SRCBLEND_DST_ALPHA 0x00000040
#define GLS_SRCBLEND_ONE_MINUS_DST_ALPHA 0x00000080
#define GLS_SRCBLEND_ALPHA_SATURATE 0x00000100
// Each blend factor has a bit of its own rather than a packed number. Code masks with this first
// and then compares for equality, as FogAdjustment does.
#define GLS_SRCBLEND_BITS 0x000001ff
#define GLS_DSTBLEND_ZERO 0x00000200
#define GLS_DSTBLEND_ONE 0x00000400
#define GLS_DSTBLEND_SRC_COLOR 0x00000800
#define GLS_DSTBLEND_ONE_MINUS_SRC_COLOR 0x00001000
#define GLS_DSTBLEND_SRC_ALPHA 0x00002000
#define GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA 0x00004000
#define GLS_DSTBLEND_DST_ALPHA 0x00008000
#define GLS_DSTBLEND_ONE_MINUS_DST_ALPHA 0x00010000
// Destination factors fill bits 9 to 16, directly above the nine source bits. If neither field has
// a bit set, FinishShader treats the stage as unblended.
#define GLS_DSTBLEND_BITS 0x0001fe00
#define GLS_DEPTHMASK_TRUE 0x00020000
#define GLS_POLYMODE_LINE 0x00040000
#define GLS_DEPTHTEST_DISABLE 0x00080000
#define GLS_DEPTHFUNC_LESS 0x00100000
#define GLS_DEPTHFUNC_EQUAL 0x00200000
#define GLS_DEPTHFUNC_BITS 0x00300000
#define GLS_ATEST_GT_0 0x00400000
#define GLS_ATEST_LT_128 0x00800000
#define GLS_ATEST_GE_128 0x01000000
#define GLS_ATEST_BITS 0x01c00000
#define GLS_REDMASK_FALSE 0x04000000
#define GLS_GREENMASK_FALSE 0x08000000
#define GLS_BLUEMASK_FALSE 0x10000000
#define GLS_ALPHAMASK_FALSE 0x20000000
#define GLS_COLORMASK_BITS 0x3c000000
#define GLS_STENCILTEST_ENABLE 0x40000000
// Depth writes on and no blend bits. A first stage with this state keeps FinishShader from giving
// the later stages a fog adjustment.
#define GLS_DEFAULT GLS_DEPTHMASK_TRUE

// ---- image loading choices (also the image cache's)
typedef enum { FT_DEFAULT, FT_LINEAR, FT_NEAREST } filterType_t;
typedef enum { WT_REPEAT, WT_CLAMP, WT_EDGE_CLAMP, WT_ZERO_CLAMP, WT_ALPHA_ZERO_CLAMP } wrapType_t;

// ---- expressions: postfix operations the back end evaluates per frame
typedef enum {
  // Zero, so an operation in cleared memory reads as bad rather than as a valid operator.
  OP_BAD,
  OP_LAND,
  OP_LOR,
  OP_GE,
  OP_LE,
  OP_LEQ,
  OP_LNE,
  OP_ADD,
  OP_SUB,
  OP_DIV,
  OP_MOD,
  OP_MUL,
  OP_NEG,
  OP_LT,
  OP_GT,
  OP_LPAREN,
  OP_RPAREN,
  OP_LBRACKET,
  OP_RBRACKET,
  OP_NUM,
  OP_TIME,
  // The parameter codes are consecutive, as are the globals below: parameter n is OP_PARM0 + n, so
  // 5 gives OP_PARM5. Keep both runs unbroken and in order.
  OP_PARM0,
  OP_PARM1,
  OP_PARM2,
  OP_PARM3,
  OP_PARM4,
  OP_PARM5,
  OP_PARM6,
  OP_PARM7,
  OP_PARM8,
  OP_PARM9,
  OP_PARM10,
  OP_PARM11,
  OP_GLOBAL0,
  OP_GLOBAL1,
  OP_GLOBAL2,
  OP_GLOBAL3,
  OP_GLOBAL4,
  OP_GLOBAL5,
  OP_GLOBAL6,
  OP_GLOBAL7,
  OP_FRAGMENTSHADERS,
  OP_FRAMEBUFFEROBJECTS,
  OP_SOUND,
  OP_DISTANCE,
  OP_TABLE
} opcode_t;

typedef struct {
  opcode_t type;
  // A float holds whole numbers exactly up to 2^24, so a table index below MAX_SHADER_TABLES
  // survives the conversion unchanged.
  float value;  // the number of OP_NUM, the table index of OP_TABLE
} expOperation_t;

typedef struct {
  expOperation_t ops[MAX_EXPRESSION_OPS];
  uint8_t numOps;
  brboolean active;  // false: no expression given; users take their default
} expression_t;

// An OP_TABLE operation refers to a table by index, not by pointer. The next field links tables
// into a chain.
typedef struct shaderTable_s {
  char name[MAX_BRPATH];
  uint16_t index;
  brboolean clamp;
  brboolean snap;
  float *values;
  uint16_t numValues;
  struct shaderTable_s *next;
} shaderTable_t;

typedef struct dynamicshader_s {
  char *shadertext;
  struct dynamicshader_s *next;
} dynamicshader_t;

// ---- material kinds, waves, deformations
typedef enum { SHADER_2D, SHADER_3D_DYNAMIC, SHADER_3D_STATIC, SHADER_LIGHT } shaderType_t;

// The numeric order is the sort order: SortNewShader compares these values and FinishShader tests
// against them. Adding or moving an entry also means changing sortNames, which is indexed by
// value.
typedef enum {
  // Zero doubles as "no sort chosen yet" while a material is being finished, and FinishShader
  // fills it in.
  SS_BAD,
  SS_PORTAL,
  SS_ENVIRONMENT_FOG,
  SS_OPAQUE,
  SS_ENVIRONMENT_NOFOG,
  SS_DECAL,
  SS_SEE_THROUGH,
  SS_BANNER,
  SS_FOG,
  SS_UNDERWATER,
  SS_WATER,
  SS_FAR,
  SS_MEDIUM,
  SS_CLOSE,
  SS_BLEND0,
  SS_BLEND1,
  SS_BLEND2,
  SS_BLEND3,
  SS_BLEND6,
  SS_ALMOST_NEAREST,
  SS_NEAREST,
  SS_POST_PROCESS
} shaderSort_t;

typedef enum { CT_FRONT_SIDED, CT_BACK_SIDED, CT_TWO_SIDED } cullType_t;

typedef enum { GF_NONE, GF_SIN, GF_SQUARE, GF_TRIANGLE, GF_SAWTOOTH, GF_INVERSE_SAWTOOTH, GF_NOISE } genFunc_t;

typedef struct {
  genFunc_t func;
  float base, amplitude, phase, frequency;
} waveForm_t;

typedef enum {
  DEFORM_NONE,
  DEFORM_WAVE,
  DEFORM_NORMALS,
  DEFORM_BULGE,
  DEFORM_MOVE,
  DEFORM_PROJECTION_SHADOW,
  DEFORM_AUTOSPRITE,
  DEFORM_AUTOSPRITE2,
  DEFORM_TEXT0,
  DEFORM_TEXT1,
  DEFORM_TEXT2,
  DEFORM_TEXT3,
  DEFORM_TEXT4,
  DEFORM_TEXT5,
  DEFORM_TEXT6,
  DEFORM_TEXT7,
  DEFORM_SPRITE,
  DEFORM_FLARE
} deform_t;

typedef struct {
  deform_t deformation;
  vec3_t moveVector;
  waveForm_t deformationWave;
  float deformationSpread;
  float bulgeWidth, bulgeHeight, bulgeSpeed;
  float flareSize;
} deformStage_t;

// ---- stages
typedef enum {
  ST_COLORMAP,
  ST_DIFFUSEMAP,
  ST_NORMALMAP,
  ST_SPECULARMAP,
  ST_REFLECTIONMAP,
  // CollapseStages tests the range from here to ST_LIQUIDMAP with >= and <=. A type inserted
  // between the two is copied through and never starts a merge.
  ST_REFRACTIONMAP,
  ST_DISPERSIONMAP,
  ST_SKYBOXMAP,
  ST_SCREENMAP,
  ST_PORTALMAP,
  ST_HEATHAZEMAP,
  ST_LIQUIDMAP,
  ST_LIGHTMAP,
  // CollapseStages gives this type and the next two to merged stages, whose extra images sit in
  // bundles 1 and 2.
  ST_COLLAPSE_lighting_DB,
  ST_COLLAPSE_lighting_DBS,
  ST_COLLAPSE_reflection_CB,
  ST_ATTENUATIONMAP_XY,
  ST_ATTENUATIONMAP_Z
} stageType_t;

typedef enum {
  // A cleared stage starts as CGEN_BAD, whereas a cleared alphaGen already means identity. Code
  // that builds a stage by hand therefore has to set rgbGen.
  CGEN_BAD,
  CGEN_IDENTITY_LIGHTING,
  CGEN_IDENTITY,
  CGEN_ENTITY,
  CGEN_ONE_MINUS_ENTITY,
  CGEN_VERTEX,
  CGEN_ONE_MINUS_VERTEX,
  CGEN_WAVEFORM,
  CGEN_CONST,
  CGEN_CUSTOM_RGB,
  CGEN_CUSTOM_RGBs
} colorGen_t;

typedef enum {
  AGEN_IDENTITY,
  AGEN_ENTITY,
  AGEN_ONE_MINUS_ENTITY,
  AGEN_VERTEX,
  AGEN_ONE_MINUS_VERTEX,
  AGEN_WAVEFORM,
  AGEN_CONST,
  AGEN_CUSTOM
} alphaGen_t;

typedef enum {
  TMOD_NONE,
  TMOD_TRANSFORM,
  TMOD_TURBULENT,
  TMOD_SCROLL,
  TMOD_SCALE,
  TMOD_STRETCH,
  TMOD_ROTATE,
  TMOD_ENTITY_TRANSLATE,
  TMOD_SCROLL2,
  TMOD_SCALE2,
  TMOD_CENTERSCALE,
  TMOD_SHEAR,
  TMOD_ROTATE2
} texMod_t;

// Which part of a blended stage's output fog has to scale. FogAdjustment derives it from the blend
// bits.
typedef enum { ACFF_NONE, ACFF_MODULATE_RGB, ACFF_MODULATE_RGBA, ACFF_MODULATE_ALPHA } acff_t;

typedef struct {
  texMod_t type;
  waveForm_t wave;
  matrix_t matrix;
  float scale[2];
  float scroll[2];
  float rotateSpeed;
  expression_t sExp, tExp, rExp;
} texModInfo_t;

typedef struct {
  uint8_t numImages;
  float imageAnimationSpeed;
  image_t *image[MAX_IMAGE_ANIMATIONS];
  uint8_t numTexMods;
  // In the working stages this points into the parser's static rows. A registered stage gets its
  // own hunk copy, because those rows are reused by the next material.
  texModInfo_t *texMods;
  int videoMapHandle;
  brboolean isVideoMap;
} textureBundle_t;
// what each of a stage's three bundles holds
enum { TB_COLORMAP = 0, TB_DIFFUSEMAP = 0, TB_NORMALMAP = 1, TB_SPECULARMAP = 2 };

// stencil flags: the test function in bits 0-2, then sfail, zfail, zpass
enum { STF_ALWAYS, STF_NEVER, STF_LESS, STF_LEQUAL, STF_GREATER, STF_GEQUAL, STF_EQUAL, STF_NEQUAL };
enum { STO_KEEP, STO_ZERO, STO_REPLACE, STO_INVERT, STO_INCR, STO_DECR };
#define STF_MASK 7
#define STO_MASK 7
// These are shift counts. For example, STF_GEQUAL (5) with STO_REPLACE (2) on depth pass is 5 | 2
// << 12 = 0x2005. Flags of zero mean always pass and keep the stored value in all three cases.
#define STS_SFAIL 4
#define STS_ZFAIL 8
#define STS_ZPASS 12

typedef struct {
  uint16_t flags;
  uint8_t ref, mask, writeMask;
} stencil_t;

typedef struct {
  stageType_t type;
  // The finishing walk stops at the first inactive slot, and clears this flag to drop a stage that
  // has no image.
  brboolean active;
  // Before merging, a stage of any type keeps its image in bundle 0, normal and specular maps
  // included. The TB_ slots for those two apply once CollapseStages has combined the stages.
  textureBundle_t bundle[3];
  expression_t ifExp;
  waveForm_t rgbWave;
  colorGen_t rgbGen;
  expression_t rgbExp, redExp, greenExp, blueExp;
  waveForm_t alphaWave;
  alphaGen_t alphaGen;
  expression_t alphaExp, alphaTestExp;
  brboolean tcGen_Environment, tcGen_Lightmap;
  byte constantColor[4];
  uint32_t stateBits;
  acff_t adjustColorsForFog;
  stencil_t frontStencil, backStencil;
  brboolean overrideNoPicMip;
  brboolean overrideFilterType;
  filterType_t filterType;
  brboolean overrideWrapType;
  wrapType_t wrapType;
  brboolean uncompressed, highQuality, forceHighQuality;
  brboolean privatePolygonOffset;
  float privatePolygonOffsetValue;
  expression_t refractionIndexExp, fresnelPowerExp, fresnelScaleExp, fresnelBiasExp, normalScaleExp, etaExp,
      etaDeltaExp, fogDensityExp, depthScaleExp, deformMagnitudeExp, blurMagnitudeExp, wrapAroundLightingExp;
  brboolean noFog;
} shaderStage_t;

// ---- the material
typedef enum { FP_NONE, FP_EQUAL, FP_LE } fogPass_t;
typedef int collapseType_t;
enum {
  COLLAPSE_none,
  COLLAPSE_genericMulti,
  COLLAPSE_lighting_DB,
  COLLAPSE_lighting_DBS,
  COLLAPSE_reflection_CB,
  COLLAPSE_color_lightmap
};

typedef struct {
  vec3_t color;
  float depthForOpaque;
} fogParms_t;

typedef struct {
  float cloudHeight;
  image_t *outerbox, *innerbox;
} skyParms_t;

typedef struct shader_s {
  char name[MAX_BRPATH];
  shaderType_t type;
  // Position in tr.shaders. It is the handle given to callers and does not change after
  // registration.
  int index;
  // Position in tr.sortedShaders, which moves up whenever a material with a lower sort is
  // registered later. Queued draw surfaces carry this number, so it must not be kept as a handle.
  int sortedIndex;
  // A float, so a value between two shaderSort_t entries is possible. R_ShaderList_f prints blanks
  // for such a value.
  float sort;
  // RegisterShader turns a material with this flag into handle 0.
  brboolean defaultShader;
  brboolean explicitlyDefined;
  brboolean createdByGuide;
  int surfaceFlags;
  int contentFlags;
  brboolean entityMergable;
  brboolean alphaTest;
  brboolean fogVolume;
  fogParms_t fogParms;
  fogPass_t fogPass;
  brboolean noFog, parallax, noShadows, fogLight, blendLight, ambientLight, volumetricLight, translucent,
      forceOpaque, isSky;
  skyParms_t sky;
  float portalRange;
  brboolean isPortal;
  collapseType_t collapseType;
  int collapseTextureEnv;
  cullType_t cullType;
  brboolean polygonOffset;
  float polygonOffsetValue;
  brboolean uncompressed, noPicMip;
  filterType_t filterType;
  wrapType_t wrapType;
  brboolean spectrum;
  int spectrumValue;
  brboolean interactLight;
  uint8_t numDeforms;
  deformStage_t deforms[MAX_SHADER_DEFORMS];
  uint8_t numStages;
  // In a registered material the first numStages entries are non-null and the rest are null.
  shaderStage_t *stages[MAX_SHADER_STAGES];
  int numStates;
  struct shader_s *currentShader, *parentShader;
  int currentState;
  int expireTime;
  // Null when no remap is in force. R_RemapShader sets and clears it.
  struct shader_s *remappedShader;
  // Next material in the same shaderHashTable chain.
  struct shader_s *next;
} shader_t;

