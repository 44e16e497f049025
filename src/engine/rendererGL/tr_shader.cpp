// tr_shader.cpp: the material system's start and its one door, R_FindShader:
// the parse of a material block (global keywords, deformations, sky, fog,
// sort, surface parameters, the single-line stage keywords), image
// references (LoadMap) and the implicit material built from an image.
// Owns: the parser's working state (shader, stages, texMods and the implicit
// request), valid from the reset of one lookup until FinishShader copies it.
// Material text is outside input (packs of any server): every argument is
// read from its own line, every copy is bounded, and every error ends in the
// default material, never a crash. Main thread only.
#include "tr_local.h"

// ---- limits
#define MAX_INFOPARMS_NAME 64

// ---- the working state
shader_t shader;
// One lookup fills these slots from index 0 up. ParseShader hands them out in the order the stages
// appear, and BuildImplicitShader writes straight into slot 0, plus slot 1 for a light.
shaderStage_t stages[MAX_SHADER_STAGES];
// Row i belongs to stages[i]: ResetWorkingState points each stage's bundle[0].texMods at its row,
// so clearing stages without setting those pointers again would leave the stages with no storage
// for their modifiers.
texModInfo_t texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
// Chains of materials, linked through next and indexed by the hash of the name without its
// extension. One name can appear more than once in a chain, under different shader types.
shader_t *shaderHashTable[SHADER_HASH_SIZE];
// Empty means that the block asked for no implicit material. "-" means that it asked for one
// without naming an image, and the material's own name is then used as the image name.
static char implicitMap[MAX_BRPATH];
// Used for stage 0 by the two 3D types in BuildImplicitShader; 2D and light materials set their
// own state bits.
static unsigned implicitStateBits;
static cullType_t implicitCullType;

// The fog keywords below set fog through this pointer, not by calling RE_SetFog directly, so
// whatever is assigned here receives their values.
void (*rshaderSetFog)(int fogvar, int var1, int var2, float r, float g, float b, float density) = RE_SetFog;

// ---- surface parameters

typedef struct {
  const char *name;
  // The bits in surfaceFlags and contents are ORed into the material by SurfaceParm. A row with
  // zeros still has a use: its name is recognised, so the word does not count as an unknown
  // keyword.
  int clearSolid, surfaceFlags, contents;
} infoParm_t;

// Looked up from the first row: "metal" and "glass" repeat, and only their
// first rows are ever reached.
static const infoParm_t infoParms[] = {
    {"clipmissile", 1, 0, 0x80},
    {"water", 1, 0, 0x20},
    {"slag", 1, 0, 0x10},
    {"lava", 1, 0, 0x8},
    {"playerclip", 1, 0, 0x10000},
    {"monsterclip", 1, 0, 0x20000},
    {"nodrop", 1, 0, (int)0x80000000},
    {"nonsolid", 1, 0x4000, 0},
    {"blood", 1, 0, 0x20},
    {"origin", 1, 0, 0x1000000},
    {"trans", 0, 0, 0x20000000},
    {"translucent", 0, 0, 0x20000000},
    {"detail", 0, 0, 0x8000000},
    {"structural", 0, 0, 0x10000000},
    {"areaportal", 1, 0, 0x8000},
    {"clusterportal", 1, 0, 0x100000},
    {"donotenter", 1, 0, 0x200000},
    {"donotenterlarge", 1, 0, 0x400000},
    {"fog", 1, 0, 0x40},
    {"sky", 0, 0x4, 0},
    {"lightfilter", 0, 0x8000, 0},
    {"alphashadow", 0, 0x10000, 0},
    {"hint", 0, 0x100, 0},
    {"slick", 0, 0x2, 0},
    {"noimpact", 0, 0x10, 0},
    {"nomarks", 0, 0x20, 0},
    {"nooverlays", 0, 0x20, 0},
    {"ladder", 0, 0x8, 0},
    {"nodamage", 0, 0x1, 0},
    {"monsterslick", 0, 0x4000000, 0},
    {"glass", 0, 0x200000, 0},
    {"splash", 0, 0x40, 0},
    {"metal", 0, 0x1000, 0},
    {"metalsteps", 0, 0x1000, 0},
    {"nosteps", 0, 0x2000, 0},
    {"woodsteps", 0, 0x40000, 0},
    {"grasssteps", 0, 0x80000, 0},
    {"gravelsteps", 0, 0x100000, 0},
    {"carpetsteps", 0, 0x2000000, 0},
    {"snowsteps", 0, 0x400000, 0},
    {"roofsteps", 0, 0x800000, 0},
    {"rubble", 0, 0x1000000, 0},
    {"nodraw", 0, 0x80, 0},
    {"pointlight", 0, 0x800, 0},
    {"nolightmap", 0, 0x400, 0},
    {"nodlight", 0, 0, 0},
    {"monsterslicknorth", 0, 0x10000000, 0},
    {"monsterslickeast", 0, 0x20000000, 0},
    {"monsterslicksouth", 0, 0x40000000, 0},
    {"monsterslickwest", 0, 0x8000000, 0},
    {"metal", 0, 0x1000, 0},
    {"stone", 0, 0, 0},
    {"wood", 0, 0x40000, 0},
    {"cardboard", 0, 0, 0},
    {"liquid", 0, 0, 0},
    {"glass", 0, 0, 0},
    {"plastic", 0, 0, 0},
    {"ricochet", 0, 0, 0},
    {"surftype10", 0, 0, 0},
    {"surftype11", 0, 0, 0},
    {"surftype12", 0, 0, 0},
    {"surftype13", 0, 0, 0},
    {"surftype14", 0, 0, 0},
    {"surftype15", 0, 0, 0},
    {"trigger", 0, 0, 0},
    {"flashlight_trigger", 0, 0, 0},
    {"aassolid", 0, 0, 0},
    {"aasobstacle", 0, 0, 0},
    {"nullNormal", 0, 0, 0},
    {"discrete", 0, 0, 0},
};
// Adding or removing a row needs the same change here, or the build stops.
static_assert(sizeof(infoParms) / sizeof(infoParms[0]) == 70, "the surface parameter table has 70 rows");

// Adds the bits of the first row whose name matches, ignoring case, so several parameters on one
// material accumulate: "water" then "nomarks" gives contentFlags 0x20 and surfaceFlags 0x20. The
// result says whether the name is known, not whether a bit changed; "stone" returns true and adds
// nothing.
brboolean SurfaceParm(const char *token) {
  for (const infoParm_t &row : infoParms) {
    if (Br_stricmp(token, row.name)) continue;
    shader.surfaceFlags |= row.surfaceFlags;
    shader.contentFlags |= row.contents;
    return brtrue;
  }
  return brfalse;
}

// ---- vectors and waves

brboolean ParseVector(char **text, int count, float *v) {
  // The vector must stand on one line as separate tokens, for example "( 0.5 0.5 0.5 )". v needs
  // room for count floats, and on failure it may already hold the elements read before the error.
  const char *token = COM_ParseExt2(text, brfalse);
  if (strcmp(token, "(")) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
    return brfalse;
  }
  for (int i = 0; i < count; i++) {
    token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing vector element in shader '%s'\n", shader.name);
      return brfalse;
    }
    // atof gives 0 for a word that is not a number, so such an element passes without a warning;
    // only an absent one fails.
    v[i] = (float)atof(token);
  }
  token = COM_ParseExt2(text, brfalse);
  if (strcmp(token, ")")) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
    return brfalse;
  }
  return brtrue;
}

// Matches the name without regard to case. An unknown name costs only a warning and becomes a
// sine, so the wave always has a usable function.
genFunc_t NameToGenFunc(const char *funcname) {
  static const struct {
    const char *name;
    genFunc_t func;
  } funcs[] = {{"sin", GF_SIN},           {"square", GF_SQUARE},
               {"triangle", GF_TRIANGLE}, {"sawtooth", GF_SAWTOOTH},
               {"inversesawtooth", GF_INVERSE_SAWTOOTH}, {"noise", GF_NOISE}};
  for (const auto &f : funcs)
    if (!Br_stricmp(funcname, f.name)) return f.func;
  ri.Printf(PRINT_WARNING, "WARNING: invalid genfunc name '%s' in shader '%s'\n", funcname, shader.name);
  return GF_SIN;
}

// Reads function, base, amplitude, phase and frequency, in that order, from the rest of the line.
// "sin 0 4 0 1" gives base 0, amplitude 4, phase 0 and frequency 1. A short line warns and leaves
// the remaining fields as they were, and the caller is not told.
void ParseWaveForm(char **text, waveForm_t *wave) {
  const char *token = COM_ParseExt2(text, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
    return;
  }
  wave->func = NameToGenFunc(token);
  float *fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
  for (float *field : fields) {
    token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
      return;
    }
    *field = (float)atof(token);
  }
}

// ---- image references

brboolean LoadMap(shaderStage_t *stage, char *buffer) {
  if (!buffer || !buffer[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: NULL parameter for LoadMap in shader '%s'\n", shader.name);
    return brfalse;
  }
  // The first token is read through a separate cursor, because only the built-in names are
  // compared by token. An ordinary reference may be an expression of several words, so
  // R_FindImageFile gets the whole buffer.
  char *p = buffer;
  char first[MAX_STAGE_IMAGE_REF];
  Br_strncpyz(first, COM_ParseExt2(&p, brfalse), sizeof(first));
  static const struct {
    const char *names[4];
    int which;
  } builtins[] = {{{"$whiteimage", "$white", "_white", "*white"}, 0},
                  {{"$blackimage", "$black", "_black", "*black"}, 1},
                  {{"$flatimage", "$flat", "_flat", "*flat"}, 2}};
  for (const auto &b : builtins) {
    for (const char *name : b.names) {
      if (Br_stricmp(first, name)) continue;
      stage->bundle[0].image[0] = b.which == 0 ? tr.whiteImage : b.which == 1 ? tr.blackImage : tr.flatImage;
      return brtrue;
    }
  }
  if (!Br_stricmp(first, "$lightmap")) {
    // A lightmap stage gets only its type here. No image is bound, and the call still counts as a
    // success.
    stage->type = ST_LIGHTMAP;
    return brtrue;
  }

  // The flags come from the stage and the material as they stand at this moment. The caller must
  // therefore set type, state bits and overrides first, and a global such as nopicmip or parallax
  // has no effect on a single-line stage written above it.
  int bits = IF_NONE;
  if (stage->overrideNoPicMip || stage->highQuality || stage->forceHighQuality || shader.noPicMip)
    bits |= IF_NOPICMIP;
  if (stage->type == ST_NORMALMAP || stage->type == ST_HEATHAZEMAP || stage->type == ST_LIQUIDMAP)
    bits |= IF_NORMALMAP;
  if (stage->type == ST_NORMALMAP && shader.parallax) bits |= IF_DISPLACEMAP;
  if (stage->uncompressed || stage->highQuality || stage->forceHighQuality || shader.uncompressed)
    bits |= IF_NOCOMPRESSION;
  // Alpha-tested images are marked for the loader, which is why the stage's state bits have to be
  // final before this call.
  if (stage->stateBits & GLS_ATEST_BITS) bits |= IF_ALPHATEST;
  // A stage's own filter or wrap counts only with its override flag set; otherwise the material's
  // global setting applies.
  const filterType_t filter = stage->overrideFilterType ? stage->filterType : shader.filterType;
  const wrapType_t wrap = stage->overrideWrapType ? stage->wrapType : shader.wrapType;

  stage->bundle[0].image[0] = R_FindImageFile(buffer, bits, filter, wrap, shader.name);
  if (!stage->bundle[0].image[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find image '%s' in shader '%s'\n", buffer,
              shader.name);
    return brfalse;
  }
  return brtrue;
}

// ---- single-line stage keywords

typedef struct {
  // Compared as a whole word, ignoring case, so "reflectionMap" does not also catch
  // "reflectionMapBlended" and the order of the rows does not matter.
  const char *keyword;
  stageType_t type;
  unsigned stateBits;
  // A combination of LS_* bits, applied by ParseLineStage before the image is loaded.
  int options;
} lineStage_t;

// Each value is a separate bit, so a row can combine them, as the normal map rows do with
// LS_COMPRESS_NORMAL and LS_HQ_NORMAL.
enum {
  LS_COMPRESS_DIFFUSE = 1,
  LS_COMPRESS_NORMAL = 2,
  LS_COMPRESS_SPECULAR = 4,
  LS_HQ_NORMAL = 8,
  LS_EDGE_CLAMP = 16,
};

static const lineStage_t lineStages[] = {
    {"diffuseMap", ST_DIFFUSEMAP, GLS_DEPTHMASK_TRUE, LS_COMPRESS_DIFFUSE},
    {"normalMap", ST_NORMALMAP, GLS_DEPTHMASK_TRUE, LS_COMPRESS_NORMAL | LS_HQ_NORMAL},
    {"bumpMap", ST_NORMALMAP, GLS_DEPTHMASK_TRUE, LS_COMPRESS_NORMAL | LS_HQ_NORMAL},
    {"specularMap", ST_SPECULARMAP, GLS_DEPTHMASK_TRUE, LS_COMPRESS_SPECULAR},
    {"glowMap", ST_COLORMAP, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, 0},
    {"reflectionMap", ST_REFLECTIONMAP, GLS_DEPTHMASK_TRUE, LS_EDGE_CLAMP},
    {"reflectionMapBlended", ST_REFLECTIONMAP, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE, LS_EDGE_CLAMP},
    {"lightFalloffImage", ST_ATTENUATIONMAP_Z, GLS_DEPTHMASK_TRUE, LS_EDGE_CLAMP},
};

// Fills one stage from a keyword that takes the rest of its line as the image reference. The
// fields are set before LoadMap runs because LoadMap derives the image flags, filter and wrap from
// them.
static void ParseLineStage(const lineStage_t *row, shaderStage_t *stage, char **text) {
  char buffer[MAX_STAGE_IMAGE_REF] = "";
  stage->active = brtrue;
  stage->type = row->type;
  stage->rgbGen = CGEN_IDENTITY;
  stage->stateBits = row->stateBits;
  // With compression switched off for this kind of map, forceHighQuality makes LoadMap ask for
  // both IF_NOCOMPRESSION and IF_NOPICMIP.
  if ((row->options & LS_COMPRESS_DIFFUSE) && !r_compressDiffuseMaps->integer) stage->forceHighQuality = brtrue;
  if ((row->options & LS_COMPRESS_NORMAL) && !r_compressNormalMaps->integer) stage->forceHighQuality = brtrue;
  if ((row->options & LS_COMPRESS_SPECULAR) && !r_compressSpecularMaps->integer) stage->forceHighQuality = brtrue;
  if ((row->options & LS_HQ_NORMAL) && r_highQualityNormalMapping->integer) {
    // The filter type alone would be ignored: LoadMap reads it only when the override flag is set.
    // The same holds for the wrap type below.
    stage->overrideFilterType = brtrue;
    stage->filterType = FT_LINEAR;
    stage->overrideNoPicMip = brtrue;
  }
  if (row->options & LS_EDGE_CLAMP) {
    stage->overrideWrapType = brtrue;
    stage->wrapType = WT_EDGE_CLAMP;
  }
  // Joins the remaining tokens of the line with single spaces, so an image expression with its
  // arguments reaches LoadMap as one string. Br_strcat gets the buffer size, which bounds the
  // result.
  for (;;) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) break;
    if (buffer[0]) Br_strcat(buffer, sizeof(buffer), " ");
    Br_strcat(buffer, sizeof(buffer), token);
  }
  if (!buffer[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: 'map' missing parameter in shader '%s'\n", shader.name);
    return;
  }
  LoadMap(stage, buffer);
}

// ---- deformations, sky, sort

static void ParseDeform(char **text) {
  const char *token = COM_ParseExt2(text, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing deform parm in shader '%s'\n", shader.name);
    return;
  }
  // Tested before the slot is taken, so numDeforms never goes past the array. A deformation too
  // many is dropped with a warning.
  if (shader.numDeforms == MAX_SHADER_DEFORMS) {
    ri.Printf(PRINT_WARNING, "WARNING: MAX_SHADER_DEFORMS in '%s'\n", shader.name);
    return;
  }
  // The slot is counted before its subtype is known. The branches with arguments therefore set
  // deformation last: a line that ends too early leaves the slot at its cleared value instead of a
  // half-filled deformation that looks valid.
  deformStage_t *ds = &shader.deforms[shader.numDeforms++];
  if (!Br_stricmp(token, "projectionShadow")) {
    ds->deformation = DEFORM_PROJECTION_SHADOW;
  } else if (!Br_stricmp(token, "autosprite")) {
    ds->deformation = DEFORM_AUTOSPRITE;
  } else if (!Br_stricmp(token, "autosprite2")) {
    ds->deformation = DEFORM_AUTOSPRITE2;
  } else if (!Br_stricmp(token, "sprite")) {
    ds->deformation = DEFORM_SPRITE;
  } else if (!Br_stricmpn(token, "text", 4)) {
    // The digit after "text" picks one of eight variants: "text3" gives DEFORM_TEXT0 + 3, while
    // plain "text" or "text9" gives DEFORM_TEXT0. This relies on the eight enum values being
    // consecutive. With plain "text", token[4] is the terminating zero, so the read stays inside
    // the string.
    const int n = token[4] >= '0' && token[4] <= '7' ? token[4] - '0' : 0;
    ds->deformation = (deform_t)(DEFORM_TEXT0 + n);
  } else if (!Br_stricmp(token, "bulge")) {
    float *fields[3] = {&ds->bulgeWidth, &ds->bulgeHeight, &ds->bulgeSpeed};
    for (float *field : fields) {
      token = COM_ParseExt2(text, brfalse);
      if (!token[0]) {
        ri.Printf(PRINT_WARNING, "WARNING: missing deformVertexes bulge parm in shader '%s'\n", shader.name);
        return;
      }
      *field = (float)atof(token);
    }
    ds->deformation = DEFORM_BULGE;
  } else if (!Br_stricmp(token, "wave")) {
    token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
      return;
    }
    const float div = (float)atof(token);
    // The spread is the reciprocal of the argument, so 0 must be caught before the division and
    // gets a fixed spread of 100 instead. A value of 64 gives 1 / 64 = 0.015625.
    if (div == 0) {
      ds->deformationSpread = 100.0f;
      ri.Printf(PRINT_WARNING, "WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n",
                shader.name);
    } else {
      ds->deformationSpread = 1.0f / div;
    }
    ParseWaveForm(text, &ds->deformationWave);
    ds->deformation = DEFORM_WAVE;
  } else if (!Br_stricmp(token, "normal")) {
    // Only amplitude and frequency are read for this subtype; the wave's function, base and phase
    // stay at their cleared values.
    float *fields[2] = {&ds->deformationWave.amplitude, &ds->deformationWave.frequency};
    for (float *field : fields) {
      token = COM_ParseExt2(text, brfalse);
      if (!token[0]) {
        ri.Printf(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
        return;
      }
      *field = (float)atof(token);
    }
    ds->deformation = DEFORM_NORMALS;
  } else if (!Br_stricmp(token, "move")) {
    for (int i = 0; i < 3; i++) {
      token = COM_ParseExt2(text, brfalse);
      if (!token[0]) {
        ri.Printf(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
        return;
      }
      ds->moveVector[i] = (float)atof(token);
    }
    // The wave follows the three components of the move vector on the same line. ParseWaveForm
    // reports nothing back, so a short wave still leaves an active move deformation.
    ParseWaveForm(text, &ds->deformationWave);
    ds->deformation = DEFORM_MOVE;
  } else if (!Br_stricmp(token, "flare")) {
    // the back end draws no flare deformation: the slot keeps DEFORM_NONE
    token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing deformVertexes flare parm in shader '%s'\n", shader.name);
      return;
    }
    ds->flareSize = (float)atof(token);
  } else {
    ri.Printf(PRINT_WARNING, "WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", token,
              shader.name);
  }
}

// Reads outer box, cloud height and inner box, in that order. "-" stands for no box and leaves the
// pointer null, while a named cube map that cannot be found is replaced by the black one.
static void ParseSkyParms(char **text) {
  char token[MAX_TOKEN_CHARS];  // the image cache parses names with the shared token buffer
  Br_strncpyz(token, COM_ParseExt2(text, brfalse), sizeof(token));
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
    return;
  }
  if (strcmp(token, "-")) {
    shader.sky.outerbox = R_FindCubeImage(token, IF_NONE, FT_DEFAULT, WT_EDGE_CLAMP, shader.name);
    if (!shader.sky.outerbox) {
      ri.Printf(PRINT_WARNING, "WARNING: could not find cubemap '%s' for outer skybox in shader '%s'\n", token,
                shader.name);
      shader.sky.outerbox = tr.blackCubeImage;
    }
  }
  Br_strncpyz(token, COM_ParseExt2(text, brfalse), sizeof(token));
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
    return;
  }
  shader.sky.cloudHeight = (float)atof(token);
  // A height of 0, or a word such as "-" that atof reads as 0, becomes 512. This has to happen
  // before the sky texture coordinates are computed from it.
  if (!shader.sky.cloudHeight) shader.sky.cloudHeight = 512;
  R_InitSkyTexCoords(shader.sky.cloudHeight);
  Br_strncpyz(token, COM_ParseExt2(text, brfalse), sizeof(token));
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
    return;
  }
  if (strcmp(token, "-")) {
    shader.sky.innerbox = R_FindCubeImage(token, IF_NONE, FT_DEFAULT, WT_EDGE_CLAMP, shader.name);
    if (!shader.sky.innerbox) {
      ri.Printf(PRINT_WARNING, "WARNING: could not find cubemap '%s' for inner skybox in shader '%s'\n", token,
                shader.name);
      shader.sky.innerbox = tr.blackCubeImage;
    }
  }
  // Reached only when all three arguments were present. After a short line the material is not
  // marked as sky, and ParseShader may then reject the block as having nothing to draw.
  shader.isSky = brtrue;
}

// Takes a named sort or a plain number. The names are tried first because atof would turn any of
// them into 0.
static void ParseSort(char **text) {
  static const struct {
    const char *name;
    shaderSort_t sort;
  } sorts[] = {{"portal", SS_PORTAL},       {"subview", SS_PORTAL},           {"sky", SS_ENVIRONMENT_FOG},
               {"environment", SS_ENVIRONMENT_FOG}, {"opaque", SS_OPAQUE}, {"decal", SS_DECAL},
               {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER},         {"underwater", SS_UNDERWATER},
               {"far", SS_FAR},             {"medium", SS_MEDIUM},            {"close", SS_CLOSE},
               {"additive", SS_BLEND1},     {"almostNearest", SS_ALMOST_NEAREST}, {"nearest", SS_NEAREST},
               {"postProcess", SS_POST_PROCESS}};
  const char *token = COM_ParseExt2(text, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing sort parameter in shader '%s'\n", shader.name);
    return;
  }
  for (const auto &s : sorts) {
    if (Br_stricmp(token, s.name)) continue;
    shader.sort = s.sort;
    return;
  }
  // No name matched, so the token is read as a number: "sort 5.5" stores 5.5.
  shader.sort = (float)atof(token);
}

// ---- global fog keywords

static brboolean ParseFogVars(const char *keyword, char **text) {
  vec3_t color;
  if (!ParseVector(text, 3, color)) return brfalse;
  const char *token = COM_ParseExt(text, brfalse);
  // Kept apart from the value, because atof gives 0 for an absent token as well as for a written
  // 0.
  const brboolean present = (brboolean)(token[0] != 0);
  const float value = (float)atof(token);
  if (!Br_stricmp(keyword, "skyfogvars")) {
    if (!present) ri.Printf(PRINT_WARNING, "WARNING: missing density value for sky fog\n");
    else if (value > 1)
      ri.Printf(PRINT_WARNING, "WARNING: last value for skyfogvars is 'density' which needs to be 0.0-1.0\n");
    else rshaderSetFog(FOG_SKY, 0, 5, color[0], color[1], color[2], value);
  } else if (!Br_stricmp(keyword, "waterfogvars")) {
    // The number has two meanings. Up to 1 it is a density, sent with a fixed 5 as the second
    // variable; above 1 it is a distance, so 300 sends 300 with density 1.1. A written 0 sets no
    // water fog.
    if (!present) ri.Printf(PRINT_WARNING, "WARNING: missing density/distance value for water fog\n");
    else if (value == 0) {
    } else if (value <= 1) rshaderSetFog(FOG_WATER, 0, 5, color[0], color[1], color[2], value);
    else rshaderSetFog(FOG_WATER, 0, (int)value, color[0], color[1], color[2], 1.1f);
  } else {
    if (!present) {
      ri.Printf(PRINT_WARNING, "WARNING: missing density value for the fog\n");
    } else {
      // As with water, a value above 1 also becomes the second variable: 0.5 sends 5 and 2000
      // sends 2000. Unlike water fog, the raw number is still passed as the density in both cases.
      rshaderSetFog(FOG_MAP, 0, value <= 1 ? 5 : (int)value, color[0], color[1], color[2], value);
      // Storing the map fog is not the whole job: this second call names FOG_MAP as the fog to
      // switch to, so it has to follow the call that sets it.
      rshaderSetFog(FOG_CMD_SWITCHFOG, FOG_MAP, 50, 0, 0, 0, 0);
    }
  }
  return brtrue;
}

// Reads red, green, blue, intensity and two angles in degrees, and writes to tr, not to the
// material, so the last sun parsed wins. The colour is stored as it is read, the direction only
// once all six numbers are there.
static void ParseSunLight(char **text) {
  float v[6];
  for (int i = 0; i < 6; i++) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parm for 'yrnmap_sun' keyword in shader '%s'\n", shader.name);
      return;
    }
    v[i] = (float)atof(token);
    if (i < 3) tr.sunLight[i] = v[i];
    // The colour is brought to length 1 before the intensity scales it, so only the ratio of the
    // components matters. "3 4 0" with intensity 100 becomes 0.6 0.8 0 and then 60 80 0.
    if (i == 2) VectorNormalize(tr.sunLight);
    if (i == 3) VectorScale(tr.sunLight, v[3], tr.sunLight);
  }
  const float a = v[4] * (1.0f / 180.0f) * (float)M_PI;
  const float e = v[5] * (1.0f / 180.0f) * (float)M_PI;
  // The fifth number is the angle around the vertical axis and the sixth the height above the
  // horizon. Angles 90 and 0 give (0, 1, 0), and a height of 90 points straight up whatever the
  // first angle is.
  tr.sunDirection[0] = cosf(a) * cosf(e);
  tr.sunDirection[1] = sinf(a) * cosf(e);
  tr.sunDirection[2] = sinf(e);
}

// ---- the material block

// Keywords whose whole effect is a message, a skipped line or a flag.
enum { GK_SKIP = 1, GK_WARN = 2 };
typedef struct {
  const char *keyword;
  int prefix;  // matches every word beginning with the keyword
  int action;  // GK_* bits
  // The field must be a brboolean, since ApplyKeyword writes one at this offset. As 0 means no
  // flag, the first member of shader_t cannot be set this way.
  size_t flag; // offset of a brboolean of shader_t set to 1, or 0
} simpleKeyword_t;

#define SHFLAG(f) offsetof(shader_t, f)
// ParseGlobalKeyword tries this table before everything else. The prefix rows catch whole families
// of words: "qer" also takes "qer_editorimage".
static const simpleKeyword_t simpleKeywords[] = {
    {"qer", 1, GK_SKIP, 0},
    {"description", 0, GK_SKIP, 0},
    {"renderbump", 0, GK_SKIP, 0},
    {"unsmoothedTangents", 0, GK_WARN, 0},
    {"guiSurf", 0, GK_SKIP, 0},
    {"decalInfo", 0, GK_WARN | GK_SKIP, 0},
    {"materialType", 0, GK_WARN | GK_SKIP, 0},
    {"matter", 1, GK_SKIP, 0},
};
// A row with neither action nor flag, such as "solid", only makes the word legal. "translucent" is
// matched here before the surface parameters are tried, so its contents bit is reached only by
// writing "surfaceParm translucent".
static const simpleKeyword_t flagKeywords[] = {
    {"noShadows", 0, 0, SHFLAG(noShadows)},
    {"noSelfShadow", 0, GK_WARN, 0},
    {"forceShadows", 0, GK_WARN, 0},
    {"forceOverlays", 0, GK_WARN, 0},
    {"noPortalFog", 0, GK_WARN, 0},
    {"fogLight", 0, GK_WARN, SHFLAG(fogLight)},
    {"blendLight", 0, GK_WARN, SHFLAG(blendLight)},
    {"ambientLight", 0, GK_WARN, SHFLAG(ambientLight)},
    {"volumetricLight", 0, 0, SHFLAG(volumetricLight)},
    {"translucent", 0, 0, SHFLAG(translucent)},
    {"forceOpaque", 0, 0, SHFLAG(forceOpaque)},
    {"forceSolid", 0, 0, 0},
    {"solid", 0, 0, 0},
};

// Returns the first matching row, or NULL. A prefix row compares only as many characters as its
// own keyword has.
static const simpleKeyword_t *MatchKeyword(const simpleKeyword_t *table, size_t count, const char *token) {
  for (size_t i = 0; i < count; i++) {
    const simpleKeyword_t *k = &table[i];
    if (k->prefix ? !Br_stricmpn(token, k->keyword, (int)strlen(k->keyword)) : !Br_stricmp(token, k->keyword))
      return k;
  }
  return NULL;
}

static void ApplyKeyword(const simpleKeyword_t *k, char **text) {
  if (k->action & GK_WARN)
    ri.Printf(PRINT_WARNING, "WARNING: %s keyword not supported in shader '%s'\n", k->keyword, shader.name);
  // Sets the flag through its byte offset in the shader being built, which lets one table row
  // stand in for a branch per keyword.
  if (k->flag) *(brboolean *)((byte *)&shader + k->flag) = brtrue;
  // Without the skip, the arguments left on the line would be read as the next global keywords,
  // and an unknown one fails the material.
  if (k->action & GK_SKIP) SkipRestOfLine(text);
}

// Records the request only; BuildImplicitShader acts on it once the block has been parsed. Any
// word beginning with "implicit" other than the blend and mask forms gets the opaque, front-sided
// settings.
static void ParseImplicit(const char *token, char **text) {
  if (!Br_stricmp(token, "implicitBlend")) {
    implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    implicitCullType = CT_TWO_SIDED;
  } else if (!Br_stricmp(token, "implicitMask")) {
    implicitStateBits = GLS_DEPTHMASK_TRUE | GLS_ATEST_GE_128;
    implicitCullType = CT_TWO_SIDED;
  } else {
    implicitStateBits = GLS_DEPTHMASK_TRUE;
    implicitCullType = CT_FRONT_SIDED;
  }
  token = COM_ParseExt(text, brfalse);
  // The "-" keeps implicitMap non-empty when no image is named. ParseShader and R_FindShader
  // recognise the request by that alone.
  Br_strncpyz(implicitMap, token[0] ? token : "-", sizeof(implicitMap));
}

// One global keyword; false gives the default form. s is the stage slot
// of the single-line stage keywords.
static brboolean ParseGlobalKeyword(const char *keyword, char **text, int *s) {
  char token[MAX_TOKEN_CHARS];
  // The keyword sits in the parser's shared token buffer, which the next parse call overwrites.
  // The copy keeps it valid for the comparisons below and for helpers such as ParseFogVars that
  // look at it after reading arguments.
  Br_strncpyz(token, keyword, sizeof(token));
  const simpleKeyword_t *k;
  if ((k = MatchKeyword(simpleKeywords, sizeof(simpleKeywords) / sizeof(simpleKeywords[0]), token))) {
    ApplyKeyword(k, text);
  } else if (!Br_stricmp(token, "yrnmap_sun") || !Br_stricmp(token, "br3map_sun")) {
    // Has to be tested before the general "yrnmap" and "br3map" prefixes further down, which would
    // otherwise skip the sun's line.
    ParseSunLight(text);
  } else if ((k = MatchKeyword(flagKeywords, sizeof(flagKeywords) / sizeof(flagKeywords[0]), token))) {
    ApplyKeyword(k, text);
  } else if (!Br_stricmp(token, "deformVertexes") || !Br_stricmp(token, "deform")) {
    ParseDeform(text);
  } else if (!Br_stricmp(token, "tesssize")) {
    SkipRestOfLine(text);
  } else if (!Br_stricmp(token, "noFragment")) {
  } else if (!Br_stricmpn(token, "yrnmap", 6) || !Br_stricmpn(token, "br3map", 6)) {
    SkipRestOfLine(text);
  } else if (!Br_stricmp(token, "surfaceParm")) {
    // The result is not used, so an unknown name after surfaceParm does not fail the material,
    // whereas the same word standing alone does.
    SurfaceParm(COM_ParseExt2(text, brfalse));
  } else if (!Br_stricmp(token, "nomipmap") || !Br_stricmp(token, "nomipmaps")) {
    shader.filterType = FT_LINEAR;
    shader.noPicMip = brtrue;
  } else if (!Br_stricmp(token, "nopicmip")) {
    shader.noPicMip = brtrue;
  } else if (!Br_stricmp(token, "allowcompress")) {
    shader.uncompressed = brfalse;
  } else if (!Br_stricmp(token, "nocompress")) {
    shader.uncompressed = brtrue;
  } else if (!Br_stricmp(token, "polygonOffset")) {
    shader.polygonOffset = brtrue;
    const char *value = COM_ParseExt2(text, brfalse);
    // The value is optional. The offset is switched on either way, and without a number
    // polygonOffsetValue is left alone.
    if (value[0]) shader.polygonOffsetValue = (float)atof(value);
  } else if (!Br_stricmp(token, "parallax")) {
    shader.parallax = brtrue;
  } else if (!Br_stricmp(token, "entityMergable")) {
    shader.entityMergable = brtrue;
  } else if (!Br_stricmp(token, "fogParms")) {
    // A malformed colour fails the whole material, but a missing depth only warns and leaves the
    // sort untouched, so the material does not become a fog one.
    if (!ParseVector(text, 3, shader.fogParms.color)) return brfalse;
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
    } else {
      shader.fogParms.depthForOpaque = (float)atof(value);
      shader.sort = SS_FOG;
      SkipRestOfLine(text);
    }
  } else if (!Br_stricmp(token, "noFog")) {
    shader.noFog = brtrue;
  } else if (!Br_stricmp(token, "portal")) {
    shader.sort = SS_PORTAL;
    shader.isPortal = brtrue;
    const char *value = COM_ParseExt2(text, brfalse);
    // The range is optional and defaults to 256. The mirror keyword shares the portal's sort and
    // flag but sets no range.
    shader.portalRange = value[0] ? (float)atof(value) : 256;
  } else if (!Br_stricmp(token, "mirror")) {
    shader.sort = SS_PORTAL;
    shader.isPortal = brtrue;
  } else if (!Br_stricmp(token, "skyparms")) {
    ParseSkyParms(text);
  } else if (!Br_stricmp(token, "skyfogvars") || !Br_stricmp(token, "waterfogvars") ||
             !Br_stricmp(token, "fogvars")) {
    if (!ParseFogVars(token, text)) return brfalse;
  } else if (!Br_stricmp(token, "sunshader")) {
    const char *name = COM_ParseExt2(text, brfalse);
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing shader name for 'sunshader'\n");
    } else {
      const int len = (int)strlen(name);
      // The name lies in the shared token buffer, so it is copied to hunk memory before the next
      // token is read. The extra byte holds the terminating zero.
      tr.sunShaderName = (char *)ri.Hunk_Alloc(len + 1, h_low);
      memcpy(tr.sunShaderName, name, (size_t)len + 1);
    }
  } else if (!Br_stricmp(token, "lightgridmulamb") || !Br_stricmp(token, "lightgridmuldir")) {
    const brboolean ambient = (brboolean)!Br_stricmp(token, "lightgridmulamb");
    // Only a value above 0 replaces the multiplier; zero, a negative number or a non-numeric word
    // leaves the current one in place.
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) {
      ri.Printf(PRINT_WARNING, ambient ? "WARNING: missing value for 'lightgrid ambient multiplier'\n"
                                       : "WARNING: missing value for 'lightgrid directional multiplier'\n");
    } else if (atof(value) > 0) {
      (ambient ? tr.lightGridMulAmbient : tr.lightGridMulDirected) = (float)atof(value);
    }
  } else if (!Br_stricmp(token, "light")) {
    // The argument is read and thrown away so that it is not taken for the next keyword.
    COM_ParseExt2(text, brfalse);
  } else if (!Br_stricmp(token, "cull")) {
    const char *mode = COM_ParseExt2(text, brfalse);
    if (!mode[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing cull parms in shader '%s'\n", shader.name);
    } else if (!Br_stricmp(mode, "none") || !Br_stricmp(mode, "twoSided") || !Br_stricmp(mode, "disable")) {
      shader.cullType = CT_TWO_SIDED;
    } else if (!Br_stricmp(mode, "back") || !Br_stricmp(mode, "backside") || !Br_stricmp(mode, "backsided")) {
      shader.cullType = CT_BACK_SIDED;
    } else {
      ri.Printf(PRINT_WARNING, "WARNING: invalid cull parm '%s' in shader '%s'\n", mode, shader.name);
    }
  } else if (!Br_stricmp(token, "twoSided")) {
    shader.cullType = CT_TWO_SIDED;
  } else if (!Br_stricmp(token, "backSided")) {
    shader.cullType = CT_BACK_SIDED;
  } else if (!Br_stricmp(token, "clamp")) {
    shader.wrapType = WT_CLAMP;
  } else if (!Br_stricmp(token, "edgeClamp")) {
    shader.wrapType = WT_EDGE_CLAMP;
  } else if (!Br_stricmp(token, "zeroclamp")) {
    shader.wrapType = WT_ZERO_CLAMP;
  } else if (!Br_stricmp(token, "alphaZeroClamp")) {
    shader.wrapType = WT_ALPHA_ZERO_CLAMP;
  } else if (!Br_stricmp(token, "sort")) {
    ParseSort(text);
  } else if (!Br_stricmpn(token, "implicit", 8)) {
    ParseImplicit(token, text);
  } else if (!Br_stricmp(token, "spectrum")) {
    ri.Printf(PRINT_WARNING, "WARNING: spectrum keyword not supported in shader '%s'\n", shader.name);
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parm for 'spectrum' keyword in shader '%s'\n", shader.name);
    } else {
      shader.spectrum = brtrue;
      shader.spectrumValue = atoi(value);
    }
  } else if (!Br_stricmp(token, "lightMap")) {
    ri.Printf(PRINT_WARNING, "WARNING: obsolete lightMap keyword not supported in shader '%s'\n", shader.name);
    SkipRestOfLine(text);
  } else if (!Br_stricmp(token, "DECAL_MACRO") || !Br_stricmp(token, "DECAL_ALPHATEST_MACRO")) {
    // Shorthand with the same effect as "polygonOffset 1" followed by "sort decal".
    shader.polygonOffset = brtrue;
    shader.polygonOffsetValue = 1;
    shader.sort = SS_DECAL;
  } else {
    for (const lineStage_t &row : lineStages) {
      if (Br_stricmp(token, row.keyword)) continue;
      // Checked before the slot's address is used. Braced stages and single-line stages share this
      // counter, so both kinds fill the same array.
      if (*s >= MAX_SHADER_STAGES) {
        ri.Printf(PRINT_WARNING, "WARNING: too many stages in shader %s\n", shader.name);
        return brfalse;
      }
      ParseLineStage(&row, &stages[*s], text);
      (*s)++;
      return brtrue;
    }
    // A surface parameter may also stand without the surfaceParm keyword. It is tried last, so a
    // word that is also a global keyword, such as "fogLight" or "translucent", keeps its global
    // meaning.
    if (SurfaceParm(token)) return brtrue;
    ri.Printf(PRINT_WARNING, "WARNING: unknown general shader parameter '%s' in '%s'\n", token, shader.name);
    // An unknown word gives up the whole material, unlike most bad arguments, which only warn.
    return brfalse;
  }
  return brtrue;
}

// Parses one block from *text into the working state and moves the cursor along. False means that
// the caller must use the default form; the working state may then be partly filled.
brboolean ParseShader(char **text) {
  shader.explicitlyDefined = brtrue;
  const char *token = COM_ParseExt2(text, brtrue);
  // A block that does not open with a brace names a guide instead, and the guide's expansion
  // replaces the text being parsed.
  if (strcmp(token, "{")) {
    char guideName[MAX_TOKEN_CHARS];
    Br_strncpyz(guideName, token, sizeof(guideName));
    // The name was copied first because token points into the shared buffer. The loop below reads
    // no opening brace from the expansion, so it has to start inside the block; a leading "{"
    // would be taken as a stage.
    char *expansion = CreateShaderByGuide(guideName, *text);
    if (!expansion) {
      ri.Printf(PRINT_WARNING, "WARNING: couldn't create shader '%s' by template '%s'\n", shader.name, guideName);
      return brfalse;
    }
    *text = expansion;
  }

  // The next free slot in stages, advanced here for braced stages and by ParseGlobalKeyword for
  // single-line ones.
  int s = 0;
  for (;;) {
    token = COM_ParseExt2(text, brtrue);
    // Line breaks are allowed in this read, so an empty token means the end of the text, not the
    // end of a line.
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: no concluding '}' in shader %s\n", shader.name);
      return brfalse;
    }
    if (!strcmp(token, "}")) break;
    if (!strcmp(token, "{")) {
      // Braced stages stop at their own limit, but s also includes the slots taken by single-line
      // stages above them.
      if (s >= MAX_SHADER_STAGE_BLOCKS) {
        ri.Printf(PRINT_WARNING, "WARNING: too many stages in shader %s\n", shader.name);
        return brfalse;
      }
      if (!ParseStage(&stages[s], text)) return brfalse;
      stages[s].active = brtrue;
      s++;
      continue;
    }
    if (!ParseGlobalKeyword(token, text, &s)) return brfalse;
  }

  // a block with nothing to draw
  if (s == 0 && !shader.forceOpaque && !shader.isSky && !(shader.contentFlags & 0x40) && !implicitMap[0])
    return brfalse;
  // Reached with at least one stage, or with a reason to exist without one: forceOpaque, a sky, an
  // implicit request, or contents bit 0x40, which the "fog" surface parameter sets.
  return brtrue;
}

// ---- implicit and default materials

static shader_t *DefaultForm(void) {
  // The flag also matters for later lookups: the search in R_FindShader accepts a default material
  // for any type, not just for the type that was first asked for.
  shader.defaultShader = brtrue;
  return FinishShader();
}

// Builds the material around a single image, either because no block exists for the name or
// because the block held an implicit keyword. requested is used only in the message; the image
// name comes from implicitMap or from the stripped shader name.
static shader_t *BuildImplicitShader(const char *requested, brboolean mipRawImage) {
  const char *imageName = (implicitMap[0] && strcmp(implicitMap, "-")) ? implicitMap : shader.name;
  if (!mipRawImage) shader.noPicMip = brtrue;
  // mipRawImage picks between two sets: default filter with repeat for true, linear filter with
  // clamp and no picmip for false.
  image_t *image = R_FindImageFile(imageName, mipRawImage ? IF_NONE : IF_NOPICMIP,
                                   mipRawImage ? FT_DEFAULT : FT_LINEAR, mipRawImage ? WT_REPEAT : WT_CLAMP,
                                   shader.name);
  if (!image) {
    ri.Printf(PRINT_DEVELOPER, "Couldn't find image file for shader %s\n", requested);
    return DefaultForm();
  }
  // A cull mode set in the block wins. The implicit one is applied only while the material is
  // still front-sided, so "implicitMask" with "cull back" stays back-sided.
  if (implicitCullType != CT_FRONT_SIDED && shader.cullType == CT_FRONT_SIDED) shader.cullType = implicitCullType;

  shaderStage_t *s0 = &stages[0];
  s0->active = brtrue;
  switch (shader.type) {
    case SHADER_2D:
      s0->type = ST_COLORMAP;
      s0->bundle[0].image[0] = image;
      // 2D images take colour and alpha from the vertices and are drawn blended without a depth
      // test, whatever the implicit keyword asked for.
      s0->rgbGen = CGEN_VERTEX;
      s0->alphaGen = AGEN_VERTEX;
      s0->stateBits = GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
      break;
    case SHADER_3D_DYNAMIC:
      s0->type = ST_DIFFUSEMAP;
      s0->bundle[0].image[0] = image;
      s0->rgbGen = CGEN_IDENTITY_LIGHTING;
      s0->stateBits = implicitStateBits;
      break;
    case SHADER_3D_STATIC:
      s0->type = ST_DIFFUSEMAP;
      s0->bundle[0].image[0] = image;
      s0->rgbGen = CGEN_VERTEX;
      s0->stateBits = implicitStateBits;
      break;
    case SHADER_LIGHT:
      s0->type = ST_ATTENUATIONMAP_Z;
      // A light needs two images: the falloff in stage 0, for which the built-in one is used, and
      // the requested image in stage 1 as the XY attenuation.
      s0->bundle[0].image[0] = tr.noFalloffImage;
      s0->rgbGen = CGEN_IDENTITY;
      s0->stateBits = GLS_DEFAULT;
      stages[1].active = brtrue;
      stages[1].type = ST_ATTENUATIONMAP_XY;
      stages[1].bundle[0].image[0] = image;
      stages[1].rgbGen = CGEN_IDENTITY;
      stages[1].stateBits = GLS_DEFAULT;
      break;
  }
  return FinishShader();
}

// Puts the working state back to a known start. It must run before anything is parsed or built, or
// stages, deformations and flags of the previous material would leak into this one.
static void ResetWorkingState(const char *strippedName, shaderType_t type) {
  memset(&shader, 0, sizeof(shader));
  memset(stages, 0, sizeof(stages));
  memset(texMods, 0, sizeof(texMods));
  Br_strncpyz(shader.name, strippedName, sizeof(shader.name));
  shader.type = type;
  // Must come after the memset of stages, which clears these pointers.
  for (int i = 0; i < MAX_SHADER_STAGES; i++) stages[i].bundle[0].texMods = texMods[i];
  // The implicit request lives outside shader and stages, so the memsets do not clear it. A
  // leftover name would make the next material implicit.
  implicitMap[0] = 0;
  implicitStateBits = GLS_DEPTHMASK_TRUE;
  implicitCullType = CT_FRONT_SIDED;
}

// Returns the material for a name and type, building it on first use. A block in the material text
// comes first, then an image of that name, then the default form. A null or empty name gives
// tr.defaultShader.
shader_t *R_FindShader(const char *name, shaderType_t type, brboolean mipRawImage) {
  char strippedName[MAX_BRPATH];
  if (!name || !name[0]) return tr.defaultShader;
  // Lookup, hash and material name all use the stripped form, so "textures/a.tga" and "textures/a"
  // find the same material.
  COM_StripExtension3(name, strippedName, sizeof(strippedName));

  // The type is part of the match: one name asked for as 2D and then as a light gives two
  // materials. A default one matches any type, so a name that failed is not parsed again for each
  // type.
  for (shader_t *sh = shaderHashTable[generateHashValue(strippedName, SHADER_HASH_SIZE)]; sh; sh = sh->next)
    if ((sh->type == type || sh->defaultShader) && !Br_stricmp(sh->name, strippedName)) return sh;

  // Done only on a cache miss, before the shared working state is touched; a hit returns without
  // waiting for the render thread.
  if (r_smp->integer) R_SyncRenderThread();
  ResetWorkingState(strippedName, type);

  char *text = FindShaderInShaderText(strippedName);
  if (!text) return BuildImplicitShader(name, mipRawImage);
  if (r_printShaders->integer) ri.Printf(PRINT_DEVELOPER, "...loading explicit shader '%s'\n", strippedName);
  // Whatever the block set before the error stays in the working state; DefaultForm adds the
  // default mark and finishes it.
  if (!ParseShader(&text)) return DefaultForm();
  // an implicit request builds stage 0 (and 1) over what the block parsed
  if (implicitMap[0]) return BuildImplicitShader(name, mipRawImage);
  return FinishShader();
}

// ---- start

static void CreateInternalShaders(void) {
  ri.Printf(PRINT_DEVELOPER, "----- CreateInternalShaders -----\n");
  // Must be reset before the first FinishShader of a new start.
  tr.numShaders = 0;
  ResetWorkingState("<default>", SHADER_3D_DYNAMIC);
  stages[0].type = ST_DIFFUSEMAP;
  stages[0].active = brtrue;
  stages[0].bundle[0].image[0] = tr.defaultImage;
  stages[0].stateBits = GLS_DEPTHMASK_TRUE;
  // Built by hand from tr.defaultImage, without any material text, so it exists before the
  // material files are scanned and before R_FindShader may have to return it.
  tr.defaultShader = FinishShader();
}

// These go through the normal lookup, so material files can replace them; a name with neither
// block nor image ends as a default material.
static void CreateExternalShaders(void) {
  ri.Printf(PRINT_DEVELOPER, "----- CreateExternalShaders -----\n");
  tr.flareShader = R_FindShader("flareShader", SHADER_3D_DYNAMIC, brtrue);
  tr.sunShader = R_FindShader("sun", SHADER_3D_DYNAMIC, brtrue);
  tr.defaultPointLightShader = R_FindShader("lights/defaultPointLight", SHADER_LIGHT, brtrue);
  tr.defaultProjectedLightShader = R_FindShader("lights/defaultProjectedLight", SHADER_LIGHT, brtrue);
  tr.defaultDynamicLightShader = R_FindShader("lights/defaultDynamicLight", SHADER_LIGHT, brtrue);
}

// The order matters. The tables are cleared before the first material is made, the default comes
// next, and the guides and material files must be loaded before CreateExternalShaders, whose
// lookups search that text and may expand a guide.
void R_InitShaders(void) {
  memset(shaderTableHashTable, 0, sizeof(shaderTableHashTable));
  memset(shaderHashTable, 0, sizeof(shaderHashTable));
  tr.numTables = 0;
  CreateInternalShaders();
  ScanAndLoadGuideFiles();
  ScanAndLoadShaderFiles();
  CreateExternalShaders();
}
