// fuzz_texmatrix.cpp: the material expression evaluator and the texture
// matrix builder under any records a script compiler could hand them, and
// worse: opcodes of any value, operation counts up to 255, table numbers
// inside and outside the table list, tables of any size (clamped, snapped,
// without values, empty slots) holding any floats, NaN and infinities in
// numbers, entity and light fields, and bundles with any modifier types and
// counts. Every record lives on the heap at its exact size, so that a read
// past one is caught. The clock and wave fields stay finite: they come from
// the engine and the parser's numbers, not from the expressions.
#include <float.h>
#include <math.h>

#include "probe_expressions.h"
#include "renderer_fuzz.h"

#define FUZZ_MAX_TABLES 8     // table slots a case fills
#define FUZZ_TIME_LIMIT 1e6f  // the clock's largest magnitude in a case

static FuzzRenderer R;
static const expressionsProbe_t *X;
static shader_t material;

// Reads the input in order; past its end every read is zero.
struct FuzzBytes {
  const uint8_t *data;
  size_t size, at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t U16() { return (uint16_t)(Byte() | (Byte() << 8)); }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (uint32_t)Byte() << (8 * i);
    return v;
  }
  // a small float, never infinite or NaN
  float Small() { return ((int)Byte() - 128) / 16.0f; }
  // any float: small ones, edge values, or raw bits (NaN and infinities among them)
  float Any() {
    static const float edges[] = {0.0f, -0.0f, NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX, FLT_MIN,
                                  2147483648.0f, -2147483648.0f, 1e20f, -1e20f, 0.5f, -1.0f, 65536.0f, 1e-30f};
    const uint8_t kind = Byte();
    if (kind < 0xA0) return Small();
    if (kind < 0xE0) return edges[kind % (sizeof(edges) / sizeof(edges[0]))];
    const uint32_t bits = U32();
    float f;
    memcpy(&f, &bits, sizeof(f));
    return f;
  }
  // an opcode: mostly known ones, sometimes any int
  int Opcode() {
    const uint8_t b = Byte();
    if (b < 0xF0) return b % (OP_TABLE + 4);
    return (int)U32();
  }
};

static void Expression(FuzzBytes &in, expression_t *e) {
  memset(e, 0, sizeof(*e));
  e->numOps = in.Byte();
  e->active = (in.Byte() & 7) ? brtrue : brfalse;
  const int filled = in.Byte() % (MAX_EXPRESSION_OPS + 1);
  for (int i = 0; i < filled; i++) {
    const int type = in.Opcode();
    memcpy(&e->ops[i].type, &type, sizeof(int));
    e->ops[i].value = in.Any();
  }
}

// The case's tables: the slots are owned by the case and freed at its end.
struct FuzzTables {
  shaderTable_t *tables[FUZZ_MAX_TABLES] = {};
  float *values[FUZZ_MAX_TABLES] = {};
  int count = 0;

  void Build(FuzzBytes &in) {
    count = in.Byte() % (FUZZ_MAX_TABLES + 1);
    for (int i = 0; i < count; i++) {
      const uint8_t flags = in.Byte();
      if (flags & 0x80) continue;  // an empty slot
      shaderTable_t *t = tables[i] = new shaderTable_t();
      t->index = (uint16_t)i;
      t->clamp = (flags & 1) ? brtrue : brfalse;
      t->snap = (flags & 2) ? brtrue : brfalse;
      // mostly small tables, sometimes any size the record can count
      t->numValues = (flags & 4) ? in.U16() : in.Byte() % 9;
      if (!(flags & 8) && t->numValues) {
        values[i] = new float[t->numValues];
        for (int v = 0; v < t->numValues; v++) values[i][v] = in.at < in.size ? in.Any() : (float)v;
        t->values = values[i];
      }
    }
    for (int i = 0; i < FUZZ_MAX_TABLES; i++) X->tr->shaderTables[i] = tables[i];
    // sometimes a count past the filled slots: those are empty
    X->tr->numTables = count + (in.Byte() & 1);
  }

  ~FuzzTables() {
    X->tr->numTables = 0;
    for (int i = 0; i < FUZZ_MAX_TABLES; i++) {
      X->tr->shaderTables[i] = nullptr;
      delete[] values[i];
      delete tables[i];
    }
  }
};

static void Modifier(FuzzBytes &in, texModInfo_t *tm) {
  memset(tm, 0, sizeof(*tm));
  const uint8_t b = in.Byte();
  const int type = b < 0xF0 ? b % (TMOD_ROTATE2 + 3) : (int)in.U32();
  memcpy(&tm->type, &type, sizeof(int));
  tm->wave.func = (genFunc_t)(in.Byte() % (GF_NOISE + 1));
  tm->wave.base = in.Small();
  tm->wave.amplitude = in.Small();
  tm->wave.phase = in.Small();
  tm->wave.frequency = in.Small();
  for (int k = 0; k < 16; k++) tm->matrix[k] = in.Any();
  for (int k = 0; k < 2; k++) {
    tm->scale[k] = in.Any();
    tm->scroll[k] = in.Any();
  }
  tm->rotateSpeed = in.Any();
  Expression(in, &tm->sExp);
  Expression(in, &tm->tExp);
  Expression(in, &tm->rExp);
}

static void RunCase(FuzzBytes &in) {
  const uint8_t flags = in.Byte();
  trRefEntity_t *entity = new trRefEntity_t();
  trRefLight_t *light = new trRefLight_t();
  for (int k = 0; k < 4; k++) entity->e.shaderRGBA[k] = in.Byte();
  entity->e.shaderTime = in.Any();
  entity->e.shaderTexCoord[0] = in.Any();
  entity->e.shaderTexCoord[1] = in.Any();
  for (int k = 0; k < 3; k++) light->l.color[k] = in.Any();
  X->backEnd->currentEntity = (flags & 1) ? entity : nullptr;
  X->backEnd->currentLight = (flags & 2) ? light : nullptr;
  X->glConfig2->framebufferObjectAvailable = (flags & 4) ? brtrue : brfalse;
  X->tess->surfaceShader = (flags & 8) ? &material : nullptr;
  const float t = (float)(int32_t)in.U32() / 1024.0f;
  X->backEnd->refdef.floatTime = fmaxf(-FUZZ_TIME_LIMIT, fminf(FUZZ_TIME_LIMIT, t));

  {
    FuzzTables tables;
    tables.Build(in);

    expression_t *e = new expression_t;
    Expression(in, e);
    const float result = X->evalExpression(e, in.Any());
    (void)result;
    X->evalExpression(nullptr, 0);
    delete e;

    textureBundle_t bundle;
    memset(&bundle, 0, sizeof(bundle));
    bundle.numTexMods = in.Byte();
    texModInfo_t *mods = (flags & 16) ? nullptr : new texModInfo_t[TR_MAX_TEXMODS];
    if (mods)
      for (int j = 0; j < TR_MAX_TEXMODS; j++) Modifier(in, &mods[j]);
    bundle.texMods = mods;
    matrix_t m;
    X->calcTexMatrix(&bundle, m);
    delete[] mods;
  }

  X->backEnd->currentEntity = nullptr;
  X->backEnd->currentLight = nullptr;
  X->tess->surfaceShader = nullptr;
  delete entity;
  delete light;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    R.Load("fuzztexmatrix");
    X = R.Probe<R_ProbeExpressions_t>("R_ProbeExpressions")();
    Br_strncpyz(material.name, "fuzz", sizeof(material.name));
    started = true;
  }
  FuzzBytes in{data, size};
  RunCase(in);
  return 0;
}
