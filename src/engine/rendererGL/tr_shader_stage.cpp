// tr_shader_stage.cpp: one braced stage block of a material: images,
// blending, depth, alpha test, stencil, colour and alpha generators, texture
// coordinate generators and modifiers, and the per-stage expressions.
// Owns nothing: it fills a stage of the parser's working state
// (tr_shader.cpp). Stage text is outside input: arguments are read from the
// keyword's own line, image references are bounded by their buffer, and a
// bad stage fails the material into its default form. Main thread only.
#include "tr_local.h"

// ---- names

typedef struct {
  // Matched without regard to case by LookUp.
  const char *name;
  // Holds whatever the table maps to: GL state bits in the blend, alpha test and mask tables, but
  // plain enum values in the stage type, wrap, stencil and alpha generator tables. Callers cast it
  // back to the type they need.
  int bits;
} nameBits_t;

// Linear search, first match wins, so two names may share one value (normalMap and bumpMap do).
// The callers pass -1 as notFound and test for >= 0, which lets a table entry whose value is 0
// still count as a match. A table value must therefore never be negative.
static int LookUp(const nameBits_t *table, size_t count, const char *name, int notFound) {
  for (size_t i = 0; i < count; i++)
    if (!Br_stricmp(name, table[i].name)) return table[i].bits;
  return notFound;
}
// The entry count comes from sizeof, so the argument must be the array itself. A pointer to a
// table would compile and give a wrong count.
#define LOOKUP(table, name, notFound) LookUp(table, sizeof(table) / sizeof(table[0]), name, notFound)

// Source and destination factors have separate tables because their state bits differ and so do
// the names they accept: GL_DST_COLOR and GL_SRC_ALPHA_SATURATE are listed only here, GL_SRC_COLOR
// only for the destination.
static const nameBits_t srcBlendNames[] = {
    {"GL_ONE", GLS_SRCBLEND_ONE},
    {"GL_ZERO", GLS_SRCBLEND_ZERO},
    {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
    {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
    {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
};
static const nameBits_t dstBlendNames[] = {
    {"GL_ONE", GLS_DSTBLEND_ONE},
    {"GL_ZERO", GLS_DSTBLEND_ZERO},
    {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
    {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
    {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
    {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
    {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
    {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
};

// An unknown factor is not fatal: it warns and falls back to GL_ONE, and the stage goes on
// loading. A destination-only name ends up here too, so GL_SRC_COLOR given as the source becomes
// GLS_SRCBLEND_ONE.
static int NameToSrcBlendMode(const char *name) {
  const int bits = LOOKUP(srcBlendNames, name, -1);
  if (bits >= 0) return bits;
  ri.Printf(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name,
            shader.name);
  return GLS_SRCBLEND_ONE;
}

// Same fallback as for the source factor, but with the destination's own bits. The two results are
// not interchangeable even where the GL names are the same.
static int NameToDstBlendMode(const char *name) {
  const int bits = LOOKUP(dstBlendNames, name, -1);
  if (bits >= 0) return bits;
  ri.Printf(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name,
            shader.name);
  return GLS_DSTBLEND_ONE;
}

// An unknown name gives 0, which adds no alpha test bits and leaves shader.alphaTest untouched in
// ParseStage. The material still loads, drawn without the test.
static unsigned NameToAFunc(const char *funcname) {
  static const nameBits_t funcs[] = {{"GT0", GLS_ATEST_GT_0}, {"LT128", GLS_ATEST_LT_128}, {"GE128", GLS_ATEST_GE_128}};
  const int bits = LOOKUP(funcs, funcname, -1);
  if (bits >= 0) return (unsigned)bits;
  ri.Printf(PRINT_WARNING, "WARNING: invalid alphaFunc name '%s' in shader '%s'\n", funcname, shader.name);
  return 0;
}

// The result is unshifted. ParseStencil moves it to the position of the sfail, zfail or zpass
// field. An unknown name becomes keep, which leaves the stencil value unchanged.
static int NameToStencilOp(const char *name) {
  static const nameBits_t ops[] = {{"keep", STO_KEEP},     {"zero", STO_ZERO}, {"replace", STO_REPLACE},
                                   {"invert", STO_INVERT}, {"incr", STO_INCR}, {"decr", STO_DECR}};
  const int op = LOOKUP(ops, name, -1);
  if (op >= 0) return op;
  ri.Printf(PRINT_WARNING, "WARNING: invalid stencil op name '%s' in shader '%s'\n", name, shader.name);
  return STO_KEEP;
}

// Names accepted by the 'stage' keyword. ParseBlend recognizes diffuseMap, bumpMap and specularMap
// by itself, so a new name here does not become valid after 'blend'.
static const nameBits_t stageTypeNames[] = {
    {"colorMap", ST_COLORMAP},         {"diffuseMap", ST_DIFFUSEMAP},
    {"normalMap", ST_NORMALMAP},       {"bumpMap", ST_NORMALMAP},
    {"specularMap", ST_SPECULARMAP},   {"reflectionMap", ST_REFLECTIONMAP},
    {"refractionMap", ST_REFRACTIONMAP}, {"dispersionMap", ST_DISPERSIONMAP},
    {"skyboxMap", ST_SKYBOXMAP},       {"screenMap", ST_SCREENMAP},
    {"portalMap", ST_PORTALMAP},       {"heathazeMap", ST_HEATHAZEMAP},
    {"liquidMap", ST_LIQUIDMAP},       {"attenuationMapXY", ST_ATTENUATIONMAP_XY},
    {"attenuationMapZ", ST_ATTENUATIONMAP_Z},
};

// A constant colour component: out-of-range and huge values are clamped
// before the conversion, so the byte never wraps around.
static byte ConstantByte(float value) {
  // Maps 0..1 to 0..255, for example 0.5 gives 127.5 and then 127 once the fraction is cut off,
  // 2.0 gives 510 and is limited to 255, and -0.2 gives -51 and is raised to 0.
  float v = value * 255.0f;
  // Written as a negated test because a comparison with NaN is false; a plain v < 0 would let NaN
  // through to the integer conversion, whose result is undefined.
  if (!(v > 0)) v = 0;  // also NaN
  if (v > 255) v = 255;
  return (byte)(int)v;
}

// ---- stencil

static void ParseStencil(char **text, stencil_t *stencil) {
  // Reads: [mask n] [writeMask n] ref func sfail zfail zpass. The optional parts are accepted only
  // in that order. These defaults are set first because each early return below leaves the stencil
  // as filled so far, with a warning and without failing the stage.
  stencil->flags = 0;
  stencil->ref = 1;
  stencil->mask = 255;
  stencil->writeMask = 255;
  const char *token = COM_ParseExt(text, brfalse);
  if (!Br_stricmp(token, "mask")) {
    token = COM_ParseExt(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing stencil mask value in shader '%s'\n", shader.name);
      return;
    }
    // The cast keeps the low eight bits rather than clamping: 255 stays 255, while 256 becomes 0.
    stencil->mask = (uint8_t)atoi(token);
    token = COM_ParseExt(text, brfalse);
  }
  // Tests the token that follows the mask value, or the very first token if there was no mask.
  // That is why the block above reads one token ahead before it ends.
  if (!Br_stricmp(token, "writeMask")) {
    token = COM_ParseExt(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing stencil writeMask value in shader '%s'\n", shader.name);
      return;
    }
    stencil->writeMask = (uint8_t)atoi(token);
    token = COM_ParseExt(text, brfalse);
  }
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing stencil ref value in shader '%s'\n", shader.name);
    return;
  }
  // By now token is the reference value, whether or not the optional masks came before it. Text
  // that is no number reads as 0 through atoi.
  stencil->ref = (uint8_t)atoi(token);

  static const nameBits_t funcs[] = {{"always", STF_ALWAYS},   {"never", STF_NEVER},   {"less", STF_LESS},
                                     {"lequal", STF_LEQUAL},   {"greater", STF_GREATER}, {"gequal", STF_GEQUAL},
                                     {"equal", STF_EQUAL},     {"nequal", STF_NEQUAL}};
  token = COM_ParseExt(text, brfalse);
  // A missing and an unknown test name both end as -1 and share the warning below. The empty check
  // only saves the table search.
  const int func = token[0] ? LOOKUP(funcs, token, -1) : -1;
  if (func < 0) {
    ri.Printf(PRINT_WARNING, "WARNING: missing stencil test op in shader '%s'\n", shader.name);
    return;
  }
  // The test function sits in the lowest bits of flags without a shift; the three operations are
  // added above it by their STS_ shifts.
  stencil->flags |= (uint16_t)func;

  // The order of this table is the order of the words on the line: stencil test failed, depth test
  // failed, both passed. Reordering the entries would change the meaning of existing materials.
  static const struct {
    int shift;
    const char *missing;
  } opsInOrder[] = {{STS_SFAIL, "WARNING: missing stencil sfail op in shader '%s'\n"},
                    {STS_ZFAIL, "WARNING: missing stencil zfail op in shader '%s'\n"},
                    {STS_ZPASS, "WARNING: missing stencil zpass op in shader '%s'\n"}};
  for (const auto &op : opsInOrder) {
    token = COM_ParseExt(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, op.missing, shader.name);
      // Operations already read stay in flags; the rest keep the zero bits set at the start.
      return;
    }
    stencil->flags |= (uint16_t)(NameToStencilOp(token) << op.shift);
  }
}

// ---- texture modifiers

// The next modifier slot of the stage; more than the stage holds ends the load.
static texModInfo_t *NextTexMod(shaderStage_t *stage) {
  // The check comes before the increment, so the highest index handed out is TR_MAX_TEXMODS - 1.
  // The slot counts as used from here on, even if its arguments then prove bad; ParseTexMod
  // returns false in that case and the stage fails with it.
  if (stage->bundle[0].numTexMods >= TR_MAX_TEXMODS)
    ri.Error(ERR_DROP, "ERROR: too many tcMod stages in shader '%s'", shader.name);
  return &stage->bundle[0].texMods[stage->bundle[0].numTexMods++];
}

// Reads count numbers from the line; false at the first one missing.
static brboolean ReadNumbers(char **text, float *const *out, int count) {
  // Numbers are stored as they are read, so on a false return the earlier targets have already
  // changed. Callers treat false as a failed stage. A word that is no number is not detected: atof
  // turns it into 0.
  for (int i = 0; i < count; i++) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) return brfalse;
    *out[i] = (float)atof(token);
  }
  return brtrue;
}

// Handles the 'tcMod' form with plain numbers. Each branch sets tmi->type last, after its
// arguments were read in full. A missing argument or unknown modifier returns false, which fails
// the whole stage, unlike the rgbGen and alphaGen parsers, which only warn.
static brboolean ParseTexMod(char **text, shaderStage_t *stage) {
  texModInfo_t *tmi = NextTexMod(stage);
  char type[MAX_TOKEN_CHARS];
  // Copied because the parser's token buffer is shared and the argument reads below would
  // overwrite the name.
  Br_strncpyz(type, COM_ParseExt2(text, brfalse), sizeof(type));

  if (!Br_stricmp(type, "turb")) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing tcMod turb parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->wave.base = (float)atof(token);
    // Order on the line is base, amplitude, phase, frequency. The base was read separately above
    // so that a line with no arguments at all gets its own warning.
    float *const rest[3] = {&tmi->wave.amplitude, &tmi->wave.phase, &tmi->wave.frequency};
    if (!ReadNumbers(text, rest, 3)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing tcMod turb in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_TURBULENT;
  } else if (!Br_stricmp(type, "scale")) {
    float *const v[2] = {&tmi->scale[0], &tmi->scale[1]};
    if (!ReadNumbers(text, v, 2)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing scale parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_SCALE;
  } else if (!Br_stricmp(type, "scroll")) {
    float *const v[2] = {&tmi->scroll[0], &tmi->scroll[1]};
    if (!ReadNumbers(text, v, 2)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing scale scroll parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_SCROLL;
  } else if (!Br_stricmp(type, "stretch")) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing stretch parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    // The function name must be resolved before ReadNumbers fetches the next token, since token
    // points at text that the next read may replace.
    tmi->wave.func = NameToGenFunc(token);
    float *const v[4] = {&tmi->wave.base, &tmi->wave.amplitude, &tmi->wave.phase, &tmi->wave.frequency};
    if (!ReadNumbers(text, v, 4)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing stretch parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_STRETCH;
  } else if (!Br_stricmp(type, "transform")) {
    // The line gives six of the sixteen elements; identity supplies the others. In OpenGL's
    // column-major layout, 0, 1, 4 and 5 form the 2x2 part and 12 and 13 the translation. With "2
    // 0 0 2 0.5 0", s = 1 becomes 2 * 1 + 0.5 = 2.5.
    MatrixIdentity(tmi->matrix);
    float *const v[6] = {&tmi->matrix[0], &tmi->matrix[1], &tmi->matrix[4],
                         &tmi->matrix[5], &tmi->matrix[12], &tmi->matrix[13]};
    if (!ReadNumbers(text, v, 6)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing transform parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_TRANSFORM;
  } else if (!Br_stricmp(type, "rotate")) {
    float *const v[1] = {&tmi->rotateSpeed};
    if (!ReadNumbers(text, v, 1)) {
      ri.Printf(PRINT_WARNING, "WARNING: missing tcMod rotate parms in shader '%s'\n", shader.name);
      return brfalse;
    }
    tmi->type = TMOD_ROTATE;
  } else if (!Br_stricmp(type, "entityTranslate")) {
    tmi->type = TMOD_ENTITY_TRANSLATE;
  } else {
    ri.Printf(PRINT_WARNING, "WARNING: unknown tcMod '%s' in shader '%s'\n", type, shader.name);
    return brfalse;
  }
  // Extra words are consumed here with a warning each and do not fail the stage. Left in the text,
  // ParseStage would take them for stage keywords, and an unknown keyword does fail it.
  for (;;) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) break;
    ri.Printf(PRINT_WARNING, "WARNING: obsolete tcMod parameter '%s' in shader '%s'\n", token, shader.name);
  }
  return brtrue;
}

// The expression forms of the modifiers: two expressions (s, t) or one (r).
static void ParseTexModExpressions(char **text, shaderStage_t *stage, texMod_t type) {
  // Takes a slot from the same array as ParseTexMod, so both forms count against one limit and are
  // stored in the order they appear in the block.
  texModInfo_t *tmi = NextTexMod(stage);
  tmi->type = type;
  // Rotation has a single angle expression. The other types passed in here take s first, then t.
  if (type == TMOD_ROTATE2) {
    ParseExpression(text, &tmi->rExp);
    return;
  }
  ParseExpression(text, &tmi->sExp);
  ParseExpression(text, &tmi->tExp);
}

// ---- colour and alpha

static void ParseRgbGen(char **text, shaderStage_t *stage) {
  // A private copy, because ParseWaveForm and ParseVector read further tokens.
  char token[MAX_TOKEN_CHARS];
  Br_strncpyz(token, COM_ParseExt2(text, brfalse), sizeof(token));
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parameters for rgbGen in shader '%s'\n", shader.name);
    return;
  }
  if (!Br_stricmp(token, "wave")) {
    ParseWaveForm(text, &stage->rgbWave);
    stage->rgbGen = CGEN_WAVEFORM;
  } else if (!Br_stricmp(token, "const")) {
    // Starts at black, so components that ParseVector does not fill in stay 0. The fourth byte of
    // constantColor is left alone here; it belongs to 'alphaGen const'.
    vec3_t color = {0, 0, 0};
    ParseVector(text, 3, color);
    for (int i = 0; i < 3; i++) stage->constantColor[i] = ConstantByte(color[i]);
    stage->rgbGen = CGEN_CONST;
  } else if (!Br_stricmp(token, "identity")) {
    stage->rgbGen = CGEN_IDENTITY;
  } else if (!Br_stricmp(token, "identityLighting")) {
    stage->rgbGen = CGEN_IDENTITY_LIGHTING;
  } else if (!Br_stricmp(token, "entity")) {
    stage->rgbGen = CGEN_ENTITY;
  } else if (!Br_stricmp(token, "oneMinusEntity")) {
    stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
  } else if (!Br_stricmp(token, "vertex")) {
    stage->rgbGen = CGEN_VERTEX;
    // Vertex alpha comes along only while alphaGen is still identity, so an earlier alphaGen of
    // another kind is kept. An alphaGen that comes later in the block simply overwrites this
    // choice.
    if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
  } else if (!Br_stricmp(token, "exactVertex")) {
    // Same colour source as 'vertex', but alpha is left as it is.
    stage->rgbGen = CGEN_VERTEX;
  } else if (!Br_stricmp(token, "lightingDiffuse")) {
    stage->rgbGen = CGEN_IDENTITY_LIGHTING;
    // Does more than pick a colour: it turns the stage into a diffuse map, replacing a type set
    // earlier in the block.
    stage->type = ST_DIFFUSEMAP;
  } else if (!Br_stricmp(token, "oneMinusVertex")) {
    stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
  } else {
    // Only a warning: rgbGen keeps its earlier value. If that is still CGEN_BAD, ParseStage picks
    // one from the blend mode.
    ri.Printf(PRINT_WARNING, "WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", token, shader.name);
  }
}

static void ParseAlphaGen(char **text, shaderStage_t *stage) {
  char token[MAX_TOKEN_CHARS];
  Br_strncpyz(token, COM_ParseExt2(text, brfalse), sizeof(token));
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parameters for alphaGen in shader '%s'\n", shader.name);
    return;
  }
  // Generators without arguments, resolved by table; the ones below need further reading or a side
  // effect.
  static const nameBits_t plain[] = {{"identity", AGEN_IDENTITY},         {"entity", AGEN_ENTITY},
                                     {"oneMinusEntity", AGEN_ONE_MINUS_ENTITY}, {"vertex", AGEN_VERTEX},
                                     {"oneMinusVertex", AGEN_ONE_MINUS_VERTEX}};
  const int gen = LOOKUP(plain, token, -1);
  if (gen >= 0) {
    stage->alphaGen = (alphaGen_t)gen;
  } else if (!Br_stricmp(token, "wave")) {
    ParseWaveForm(text, &stage->alphaWave);
    stage->alphaGen = AGEN_WAVEFORM;
  } else if (!Br_stricmp(token, "const")) {
    // A missing number reads as an empty token, which atof turns into 0, so the constant alpha is
    // then fully transparent black's alpha of 0 rather than a failed stage.
    stage->constantColor[3] = ConstantByte((float)atof(COM_ParseExt2(text, brfalse)));
    stage->alphaGen = AGEN_CONST;
  } else if (!Br_stricmp(token, "lightingSpecular")) {
    ri.Printf(PRINT_WARNING, "WARNING: alphaGen lightingSpecular keyword not supported in shader '%s'\n",
              shader.name);
  } else if (!Br_stricmp(token, "portal")) {
    ri.Printf(PRINT_WARNING, "WARNING: alphaGen portal keyword not supported in shader '%s'\n", shader.name);
    // The stage type is still changed although the generator itself is not supported. The range
    // that may follow is skipped so that it is not read as a keyword.
    stage->type = ST_PORTALMAP;
    SkipRestOfLine(text);
  } else {
    ri.Printf(PRINT_WARNING, "WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", token, shader.name);
  }
}

// ---- the block

typedef struct {
  // Joined text of the 'map' line, kept until the closing brace, where ParseStage hands it to
  // LoadMap. An empty string means no reference yet, which ParseMap uses to detect a second one.
  char imageRef[MAX_STAGE_IMAGE_REF];
  brboolean loadImage;
  // Zero in both means that blending is off; ParseStage also folds ONE with ZERO into that form.
  unsigned srcBlend, dstBlend;
  unsigned depthMask;
  // Set by 'depthwrite'. While it is set, blend keywords leave depthMask alone, so the result does
  // not depend on which of the two comes first.
  brboolean depthMaskExplicit;
  // Kept as separate groups so that a later keyword can replace one of them without touching the
  // others. ParseStage joins them into stateBits at the end.
  unsigned depthFunc, atest, polyMode, colorMask;
} stageParse_t;

// Takes a shorthand or two GL factor names separated by blanks; compare ParseBlend, which wants a
// comma. Missing words only warn. If the second factor is missing, dstBlend keeps its previous
// value, 0 if no blend keyword came before.
static void ParseBlendFunc(char **text, stageParse_t *ps) {
  const char *token = COM_ParseExt2(text, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
    return;
  }
  if (!Br_stricmp(token, "add")) {
    ps->srcBlend = GLS_SRCBLEND_ONE;
    ps->dstBlend = GLS_DSTBLEND_ONE;
  } else if (!Br_stricmp(token, "filter")) {
    ps->srcBlend = GLS_SRCBLEND_DST_COLOR;
    ps->dstBlend = GLS_DSTBLEND_ZERO;
  } else if (!Br_stricmp(token, "blend")) {
    ps->srcBlend = GLS_SRCBLEND_SRC_ALPHA;
    ps->dstBlend = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  } else {
    // Converted to bits before the next read, because token may point at the shared buffer that
    // the read replaces.
    ps->srcBlend = (unsigned)NameToSrcBlendMode(token);
    token = COM_ParseExt2(text, brfalse);
    if (!token[0]) ri.Printf(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
    else ps->dstBlend = (unsigned)NameToDstBlendMode(token);
  }
  // Blended surfaces normally must not hide what is drawn behind them later, so depth writes go
  // off unless 'depthwrite' asked for them.
  if (!ps->depthMaskExplicit) ps->depthMask = 0;
}

// Unlike ParseBlendFunc, this keyword can also choose the stage type: diffuseMap, bumpMap and
// specularMap set the type and leave the blend factors untouched.
static void ParseBlend(char **text, shaderStage_t *stage, stageParse_t *ps) {
  const char *token = COM_ParseExt2(text, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: missing parm for blend in shader '%s'\n", shader.name);
    return;
  }
  if (!Br_stricmp(token, "add")) {
    ps->srcBlend = GLS_SRCBLEND_ONE;
    ps->dstBlend = GLS_DSTBLEND_ONE;
  } else if (!Br_stricmp(token, "filter") || !Br_stricmp(token, "modulate")) {
    ps->srcBlend = GLS_SRCBLEND_DST_COLOR;
    ps->dstBlend = GLS_DSTBLEND_ZERO;
  } else if (!Br_stricmp(token, "blend")) {
    ps->srcBlend = GLS_SRCBLEND_SRC_ALPHA;
    ps->dstBlend = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
  } else if (!Br_stricmp(token, "none")) {
    // Source times zero plus destination times one: the stage leaves the colour buffer as it was.
    // This is not the same as blending being off, which would overwrite it.
    ps->srcBlend = GLS_SRCBLEND_ZERO;
    ps->dstBlend = GLS_DSTBLEND_ONE;
  } else if (!Br_stricmp(token, "diffuseMap")) {
    stage->type = ST_DIFFUSEMAP;
  } else if (!Br_stricmp(token, "bumpMap")) {
    stage->type = ST_NORMALMAP;
  } else if (!Br_stricmp(token, "specularMap")) {
    stage->type = ST_SPECULARMAP;
  } else {
    ps->srcBlend = (unsigned)NameToSrcBlendMode(token);
    token = COM_ParseExt2(text, brfalse);
    // The comma has to arrive as a token of its own. Without it the source factor is already
    // stored, the destination keeps its earlier value and the stage goes on with a warning.
    if (strcmp(token, ",")) {
      ri.Printf(PRINT_WARNING, "WARNING: expecting ',', found '%s' instead for blend in shader '%s'\n", token,
                shader.name);
    } else {
      token = COM_ParseExt2(text, brfalse);
      if (!token[0]) ri.Printf(PRINT_WARNING, "WARNING: missing parm for blend in shader '%s'\n", shader.name);
      else ps->dstBlend = (unsigned)NameToDstBlendMode(token);
    }
  }
  // Depth writes are dropped just for plain colour maps. The type is checked at this moment, so a
  // 'stage' keyword placed before 'blend' counts here, while one placed after it comes too late to
  // keep the depth mask.
  if (!ps->depthMaskExplicit && stage->type == ST_COLORMAP) ps->depthMask = 0;
}

// Joins the words left on the line into the stage's image reference. A
// second reference replaces the first (with a warning): joined, the two
// would name no image.
static brboolean ParseMap(char **text, char *buffer, int bufferSize) {
  // Collected apart from the caller's buffer, so an empty line leaves the earlier reference intact
  // and the warning below can name both.
  char joined[MAX_STAGE_IMAGE_REF] = "";
  // Takes all words up to the end of the line, so nothing else can share the line with 'map': a
  // closing brace written there would become part of the image reference.
  for (;;) {
    const char *token = COM_ParseExt2(text, brfalse);
    if (!token[0]) break;
    if (joined[0]) Br_strcat(joined, sizeof(joined), " ");
    Br_strcat(joined, sizeof(joined), token);
  }
  if (!joined[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: 'map' missing parameter in shader '%s'\n", shader.name);
    return brfalse;
  }
  if (buffer[0])
    ri.Printf(PRINT_WARNING, "WARNING: second image reference '%s' replaces '%s' in shader '%s'\n", joined, buffer,
              shader.name);
  Br_strncpyz(buffer, joined, bufferSize);
  return brtrue;
}

// Known keywords without an implementation. They cost a warning and the rest of their line, but
// the stage still loads, whereas an unknown keyword fails it.
static const char *const unsupportedSkipped[] = {"remoteRenderMap", "mirrorRenderMap", "soundMap",
                                                 "fragmentProgram", "vertexProgram",  "program",
                                                 "vertexParm",      "fragmentMap",    "megaTexture"};

typedef struct {
  const char *keyword;
  size_t offset;  // an expression_t of shaderStage_t
} expressionKeyword_t;

// Each field named here must be an expression_t: ParseStageKeyword adds the offset to the stage's
// address and casts, so the compiler cannot catch a field of another type.
#define STEXP(f) offsetof(shaderStage_t, f)
static const expressionKeyword_t expressionKeywords[] = {
    {"refractionIndex", STEXP(refractionIndexExp)},
    {"fresnelPower", STEXP(fresnelPowerExp)},
    {"fresnelScale", STEXP(fresnelScaleExp)},
    {"fresnelBias", STEXP(fresnelBiasExp)},
    {"normalScale", STEXP(normalScaleExp)},
    {"fogDensity", STEXP(fogDensityExp)},
    {"depthScale", STEXP(depthScaleExp)},
    {"deformMagnitude", STEXP(deformMagnitudeExp)},
    {"blurMagnitude", STEXP(blurMagnitudeExp)},
    {"wrapAroundLighting", STEXP(wrapAroundLightingExp)},
};

// The bits switch a channel off, so leaving them at zero writes everything. They accumulate:
// maskRed followed by maskGreen disables both channels.
static const nameBits_t maskKeywords[] = {
    {"maskRed", GLS_REDMASK_FALSE},
    {"maskGreen", GLS_GREENMASK_FALSE},
    {"maskBlue", GLS_BLUEMASK_FALSE},
    {"maskAlpha", GLS_ALPHAMASK_FALSE},
    {"maskColor", GLS_REDMASK_FALSE | GLS_GREENMASK_FALSE | GLS_BLUEMASK_FALSE},
    {"maskColorAlpha", GLS_COLORMASK_BITS},
};

// The last of these in a block wins. They affect wrapType only; 'clampmap', 'animMap' and the cube
// map keywords pass a fixed wrap mode of their own.
static const nameBits_t wrapKeywords[] = {
    {"clamp", WT_CLAMP},           {"edgeClamp", WT_EDGE_CLAMP},        {"zeroClamp", WT_ZERO_CLAMP},
    {"alphaZeroClamp", WT_ALPHA_ZERO_CLAMP}, {"noClamp", WT_REPEAT},
};

// The picmip bit and filter of the images a keyword loads at once.
static int StagePicmip(const shaderStage_t *stage) {
  // Either the stage or the whole material can forbid picmip; neither can switch it back on for
  // the other.
  return (stage->overrideNoPicMip || shader.noPicMip) ? IF_NOPICMIP : IF_NONE;
}
static filterType_t StageFilter(const shaderStage_t *stage) {
  return stage->overrideFilterType ? stage->filterType : shader.filterType;
}

// One keyword of the block; false fails the stage.
static brboolean ParseStageKeyword(const char *keyword, shaderStage_t *stage, char **text, stageParse_t *ps) {
  char token[MAX_TOKEN_CHARS];
  // The keyword comes from the tokenizer's buffer, which the argument reads below reuse, so it is
  // copied before anything else is read.
  Br_strncpyz(token, keyword, sizeof(token));

  for (const char *k : unsupportedSkipped) {
    if (Br_stricmp(token, k)) continue;
    ri.Printf(PRINT_WARNING, "WARNING: %s keyword not supported in shader '%s'\n", k, shader.name);
    SkipRestOfLine(text);
    return brtrue;
  }
  // These names are tested before the chain below, so adding an expression keyword needs just a
  // table row and a field in shaderStage_t.
  for (const expressionKeyword_t &k : expressionKeywords) {
    if (Br_stricmp(token, k.keyword)) continue;
    ParseExpression(text, (expression_t *)((byte *)stage + k.offset));
    return brtrue;
  }
  int bits;
  if ((bits = LOOKUP(maskKeywords, token, -1)) >= 0) {
    ps->colorMask |= (unsigned)bits;
    return brtrue;
  }
  if ((bits = LOOKUP(wrapKeywords, token, -1)) >= 0) {
    stage->overrideWrapType = brtrue;
    stage->wrapType = (wrapType_t)bits;
    return brtrue;
  }

  if (!Br_stricmp(token, "if")) {
    ParseExpression(text, &stage->ifExp);
  } else if (!Br_stricmp(token, "map") || !Br_stricmp(token, "lightmap")) {
    // Only the reference is stored here. Loading waits for the closing brace, so stage options
    // written after 'map' are already set when LoadMap runs.
    if (!ParseMap(text, ps->imageRef, sizeof(ps->imageRef))) return brfalse;
    ps->loadImage = brtrue;
  } else if (!Br_stricmp(token, "clampmap")) {
    char name[MAX_TOKEN_CHARS];  // the image cache parses names with the shared token buffer
    Br_strncpyz(name, COM_ParseExt2(text, brfalse), sizeof(name));
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'clampmap' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    // Loaded at once, unlike 'map': noPicMip, nearest or linear must stand before this keyword in
    // the block to affect the image. The wrap mode is always clamp, whatever wrapType says.
    stage->bundle[0].image[0] = R_FindImageFile(name, StagePicmip(stage), StageFilter(stage), WT_CLAMP, shader.name);
    if (!stage->bundle[0].image[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, shader.name);
      return brfalse;
    }
  } else if (!Br_stricmp(token, "animMap")) {
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'animMmap' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    stage->bundle[0].imageAnimationSpeed = (float)atof(value);
    for (;;) {
      char name[MAX_TOKEN_CHARS];
      Br_strncpyz(name, COM_ParseExt2(text, brfalse), sizeof(name));
      if (!name[0]) break;
      // Names beyond MAX_IMAGE_ANIMATIONS are still read but neither loaded nor reported. Stopping
      // the loop instead would leave them to be taken for stage keywords.
      if (stage->bundle[0].numImages >= MAX_IMAGE_ANIMATIONS) continue;
      // Frames use fixed picmip, filter and wrap settings; the stage's overrides are not
      // consulted.
      image_t *image = R_FindImageFile(name, IF_NONE, FT_DEFAULT, WT_REPEAT, shader.name);
      if (!image) {
        ri.Printf(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, shader.name);
        // One missing frame fails the stage, so the animation never runs with a gap in the image
        // array.
        return brfalse;
      }
      stage->bundle[0].image[stage->bundle[0].numImages++] = image;
    }
  } else if (!Br_stricmp(token, "videoMap")) {
    char name[MAX_TOKEN_CHARS];
    Br_strncpyz(name, COM_ParseExt2(text, brfalse), sizeof(name));
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'videoMap' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    const int handle = ri.CIN_PlayCinematic(name, 0, 0, 512, 512, 26);
    stage->bundle[0].videoMapHandle = handle;
    // the handle comes from the engine: only one of our scratch images is used
    if (handle >= 0 && handle < MAX_SCRATCH_IMAGES) {
      stage->bundle[0].isVideoMap = brtrue;
      stage->bundle[0].image[0] = tr.scratchImage[handle];
    }
  } else if (!Br_stricmp(token, "cubeMap") || !Br_stricmp(token, "cameraCubeMap")) {
    char name[MAX_TOKEN_CHARS];
    Br_strncpyz(name, COM_ParseExt2(text, brfalse), sizeof(name));
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'cubeMap' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    stage->bundle[0].image[0] =
        R_FindCubeImage(name, StagePicmip(stage), StageFilter(stage), WT_EDGE_CLAMP, shader.name);
    if (!stage->bundle[0].image[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: R_FindCubeImage could not find '%s' in shader '%s'\n", name, shader.name);
      return brfalse;
    }
  } else if (!Br_stricmp(token, "alphaFunc")) {
    const char *name = COM_ParseExt2(text, brfalse);
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    ps->atest = NameToAFunc(name);
  } else if (!Br_stricmp(token, "alphaTest")) {
    // The expression carries the threshold, while atest is set as well because ParseStage derives
    // shader.alphaTest and the state bits from it.
    ParseExpression(text, &stage->alphaTestExp);
    ps->atest = GLS_ATEST_GE_128;
  } else if (!Br_stricmp(token, "depthfunc")) {
    const char *name = COM_ParseExt2(text, brfalse);
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    // lequal is the default comparison and is expressed by having no depth function bits.
    if (!Br_stricmp(name, "lequal")) ps->depthFunc = 0;
    else if (!Br_stricmp(name, "equal")) ps->depthFunc = GLS_DEPTHFUNC_EQUAL;
    else ri.Printf(PRINT_WARNING, "WARNING: unknown depthfunc '%s' in shader '%s'\n", name, shader.name);
  } else if (!Br_stricmp(token, "stencil")) {
    const char *side = COM_ParseExt(text, brfalse);
    if (!side[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'stencil' keyword in shader '%s'\n", shader.name);
      return brfalse;
    }
    if (!Br_stricmp(side, "front")) {
      ParseStencil(text, &stage->frontStencil);
    } else if (!Br_stricmp(side, "back")) {
      ParseStencil(text, &stage->backStencil);
    } else if (!Br_stricmp(side, "both")) {
      ParseStencil(text, &stage->frontStencil);
      // The text can be read only once, so the back side is a copy of the parsed front side,
      // partial results included.
      stage->backStencil = stage->frontStencil;
    } else {
      ri.Printf(PRINT_WARNING, "WARNING: unknown stencil side '%s' in shader '%s'\n", side, shader.name);
    }
  } else if (!Br_stricmp(token, "ignoreAlphaTest")) {
    ps->depthFunc = 0;
  } else if (!Br_stricmp(token, "nearest")) {
    stage->overrideFilterType = brtrue;
    stage->filterType = FT_NEAREST;
  } else if (!Br_stricmp(token, "linear")) {
    // Also turns picmip off, which 'nearest' does not do.
    stage->overrideFilterType = brtrue;
    stage->filterType = FT_LINEAR;
    stage->overrideNoPicMip = brtrue;
  } else if (!Br_stricmp(token, "noPicMip")) {
    stage->overrideNoPicMip = brtrue;
  } else if (!Br_stricmp(token, "uncompressed")) {
    stage->uncompressed = brtrue;
  } else if (!Br_stricmp(token, "highQuality")) {
    stage->highQuality = brtrue;
    stage->overrideNoPicMip = brtrue;
  } else if (!Br_stricmp(token, "forceHighQuality")) {
    stage->forceHighQuality = brtrue;
    stage->overrideNoPicMip = brtrue;
  } else if (!Br_stricmp(token, "detail")) {
    ri.Printf(PRINT_WARNING, "WARNING: detail keyword not supported in shader '%s'\n", shader.name);
  } else if (!Br_stricmp(token, "fog")) {
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) ri.Printf(PRINT_WARNING, "WARNING: missing parm for fog in shader '%s'\n", shader.name);
    else stage->noFog = Br_stricmp(value, "on") ? brtrue : brfalse;
  } else if (!Br_stricmp(token, "blendfunc")) {
    ParseBlendFunc(text, ps);
  } else if (!Br_stricmp(token, "blend")) {
    ParseBlend(text, stage, ps);
  } else if (!Br_stricmp(token, "stage")) {
    const char *name = COM_ParseExt2(text, brfalse);
    if (!name[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameters for stage in shader '%s'\n", shader.name);
    } else {
      const int type = LOOKUP(stageTypeNames, name, -1);
      if (type >= 0) stage->type = (stageType_t)type;
      else ri.Printf(PRINT_WARNING, "WARNING: unknown stage parameter '%s' in shader '%s'\n", name, shader.name);
    }
  } else if (!Br_stricmp(token, "rgbGen")) {
    ParseRgbGen(text, stage);
  } else if (!Br_stricmp(token, "rgb")) {
    stage->rgbGen = CGEN_CUSTOM_RGB;
    ParseExpression(text, &stage->rgbExp);
  } else if (!Br_stricmp(token, "red") || !Br_stricmp(token, "green") || !Br_stricmp(token, "blue")) {
    // Any one of the three switches the whole stage to separate channel expressions, replacing an
    // earlier rgb or rgbGen.
    stage->rgbGen = CGEN_CUSTOM_RGBs;
    expression_t *exp = !Br_stricmp(token, "red") ? &stage->redExp
                        : !Br_stricmp(token, "green") ? &stage->greenExp
                                                      : &stage->blueExp;
    ParseExpression(text, exp);
  } else if (!Br_stricmp(token, "colored")) {
    stage->rgbGen = CGEN_ENTITY;
    stage->alphaGen = AGEN_ENTITY;
  } else if (!Br_stricmp(token, "vertexColor")) {
    stage->rgbGen = CGEN_VERTEX;
    // Same rule as 'rgbGen vertex': alpha follows the vertex only if nothing else has been chosen
    // for it.
    if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_VERTEX;
  } else if (!Br_stricmp(token, "inverseVertexColor")) {
    stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
    if (stage->alphaGen == AGEN_IDENTITY) stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
  } else if (!Br_stricmp(token, "alphaGen")) {
    ParseAlphaGen(text, stage);
  } else if (!Br_stricmp(token, "alpha")) {
    stage->alphaGen = AGEN_CUSTOM;
    ParseExpression(text, &stage->alphaExp);
  } else if (!Br_stricmp(token, "color")) {
    stage->rgbGen = CGEN_CUSTOM_RGBs;
    stage->alphaGen = AGEN_CUSTOM;
    // The order on the line is red, green, blue, alpha. Each call advances text, so these calls
    // must stay in this order.
    ParseExpression(text, &stage->redExp);
    ParseExpression(text, &stage->greenExp);
    ParseExpression(text, &stage->blueExp);
    ParseExpression(text, &stage->alphaExp);
  } else if (!Br_stricmp(token, "privatePolygonOffset")) {
    const char *value = COM_ParseExt2(text, brfalse);
    if (!value[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: missing parameter for 'privatePolygonOffset' keyword in shader '%s'\n",
                shader.name);
      return brfalse;
    }
    stage->privatePolygonOffset = brtrue;
    stage->privatePolygonOffsetValue = (float)atof(value);
  } else if (!Br_stricmp(token, "texGen") || !Br_stricmp(token, "tcGen")) {
    const char *mode = COM_ParseExt2(text, brfalse);
    if (!mode[0]) ri.Printf(PRINT_WARNING, "WARNING: missing texGen parm in shader '%s'\n", shader.name);
    else if (!Br_stricmp(mode, "environment")) stage->tcGen_Environment = brtrue;
    else if (!Br_stricmp(mode, "lightmap")) stage->tcGen_Lightmap = brtrue;
    else if (!Br_stricmp(mode, "texture") || !Br_stricmp(mode, "base")) {
    } else if (!Br_stricmp(mode, "vector"))
      ri.Printf(PRINT_WARNING, "WARNING: texGen vector keyword not supported in shader '%s'\n", shader.name);
    else if (!Br_stricmp(mode, "reflect")) stage->type = ST_REFLECTIONMAP;
    else if (!Br_stricmp(mode, "skybox")) stage->type = ST_SKYBOXMAP;
    else {
      ri.Printf(PRINT_WARNING, "WARNING: unknown tcGen keyword '%s' not supported in shader '%s'\n", mode,
                shader.name);
      SkipRestOfLine(text);
    }
  } else if (!Br_stricmp(token, "tcMod")) {
    if (!ParseTexMod(text, stage)) return brfalse;
  } else if (!Br_stricmp(token, "scroll") || !Br_stricmp(token, "translate")) {
    ParseTexModExpressions(text, stage, TMOD_SCROLL2);
  } else if (!Br_stricmp(token, "scale")) {
    ParseTexModExpressions(text, stage, TMOD_SCALE2);
  } else if (!Br_stricmp(token, "centerScale")) {
    ParseTexModExpressions(text, stage, TMOD_CENTERSCALE);
  } else if (!Br_stricmp(token, "shear")) {
    ParseTexModExpressions(text, stage, TMOD_SHEAR);
  } else if (!Br_stricmp(token, "rotate")) {
    ParseTexModExpressions(text, stage, TMOD_ROTATE2);
  } else if (!Br_stricmp(token, "depthwrite")) {
    // Works on either side of a blend keyword: placed after, it restores the mask that blending
    // cleared; placed before, the explicit flag stops blending from clearing it.
    ps->depthMask = GLS_DEPTHMASK_TRUE;
    ps->depthMaskExplicit = brtrue;
  } else if (!Br_stricmp(token, "maskDepth")) {
    ps->depthMask &= ~(unsigned)GLS_DEPTHMASK_TRUE;
    ps->depthMaskExplicit = brfalse;
  } else if (!Br_stricmp(token, "wireFrame")) {
    ps->polyMode = GLS_POLYMODE_LINE;
  } else if (!Br_stricmp(token, "glowStage")) {
    ri.Printf(PRINT_WARNING, "WARNING: glowStage keyword not supported in shader '%s'\n", shader.name);
  } else {
    // An unknown keyword fails the stage, since its arguments cannot be told from further
    // keywords.
    ri.Printf(PRINT_WARNING, "WARNING: unknown shader stage parameter '%s' in shader '%s'\n", token, shader.name);
    SkipRestOfLine(text);
    return brfalse;
  }
  return brtrue;
}

brboolean ParseStage(shaderStage_t *stage, char **text) {
  static stageParse_t ps;  // one block at a time: the image buffer is large
  // The block is static, so values from the previous stage would leak into this one without the
  // reset. Zero also empties imageRef and turns blending off.
  memset(&ps, 0, sizeof(ps));
  ps.depthMask = GLS_DEPTHMASK_TRUE;

  for (;;) {
    // Here the tokenizer may cross line ends to find the next keyword, while the argument reads in
    // ParseStageKeyword stay on the line. An empty token therefore means that the text ran out
    // before the closing brace.
    const char *token = COM_ParseExt2(text, brtrue);
    if (!token[0]) {
      ri.Printf(PRINT_WARNING, "WARNING: no matching '}' found\n");
      return brfalse;
    }
    if (token[0] == '}' && !token[1]) break;
    if (!ParseStageKeyword(token, stage, text, &ps)) return brfalse;
  }

  // Reached only after the closing brace, so a block that fails on a keyword is not marked active
  // by this function.
  stage->active = brtrue;
  // No keyword chose a colour source. Without blending, or with a source factor of ONE or
  // SRC_ALPHA, the stage gets identity lighting; with other factors, such as DST_COLOR from
  // 'filter', it gets plain identity.
  if (stage->rgbGen == CGEN_BAD) {
    stage->rgbGen = (ps.srcBlend == 0 || ps.srcBlend == GLS_SRCBLEND_ONE || ps.srcBlend == GLS_SRCBLEND_SRC_ALPHA)
                        ? CGEN_IDENTITY_LIGHTING
                        : CGEN_IDENTITY;
  }
  // Source times one plus destination times zero is the source itself, the same as no blending.
  // The bits are dropped and depth writes come back on, since the blend keyword had turned them
  // off for a stage that is in fact opaque.
  if (ps.srcBlend == GLS_SRCBLEND_ONE && ps.dstBlend == GLS_DSTBLEND_ZERO) {
    ps.srcBlend = ps.dstBlend = 0;
    ps.depthMask = GLS_DEPTHMASK_TRUE;
  }
  // A flag of the whole material: one stage with an alpha test sets it, and later stages without
  // one do not clear it here.
  if (ps.atest) shader.alphaTest = brtrue;
  stage->stateBits = ps.colorMask | ps.depthFunc | ps.polyMode | ps.atest | ps.depthMask | ps.srcBlend | ps.dstBlend;
  // The last step, after the state bits are complete. LoadMap's result becomes the result of the
  // stage, so an image that cannot be loaded can still fail it here.
  if (ps.loadImage) return LoadMap(stage, ps.imageRef);
  return brtrue;
}
