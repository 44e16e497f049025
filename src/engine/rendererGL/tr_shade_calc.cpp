// tr_shade_calc.cpp: periodic wave values and the vertex deforms of the
// drawing batch. The wave evaluators serve colour, alpha and texture
// animation; ShaderRequiresCPUDeforms decides whether a material's deforms
// run here or in the GLSL programs; Tess_DeformGeometry applies a
// material's deforms to the batch arrays once, before its stages are drawn.
// Owns no state (the rising deform writes a default rising direction into
// the entity being drawn). Main thread only, inside a batch's end. Never
// leaves more vertexes in the batch than it held, except for the text
// deform, which turns one quad into at most one quad per character of its
// string (at most MAX_RENDER_STRING_LENGTH).
#include "tr_local.h"

#include <string.h>

// ---- constants

#define WAVE_MAX_STEPS 4.0e18f     // below 2^63: what a 64-bit truncation holds
#define WAVE_RISE_INVERT 999       // rising frequencies above this are inverted and taken down by it
#define WAVE_RISE_BASE 0.4f        // the rising direction's length with no vertical part ...
#define WAVE_RISE_VERTICAL 0.6f    // ... plus this much of its vertical part
#define NORMALS_NOISE_SCALE 0.98f  // the noise field's grain per world unit
#define NORMALS_NOISE_Y_SHIFT 100.0f
#define NORMALS_NOISE_Z_SHIFT 200.0f
#define BULGE_TIME_SCALE 0.001f             // bulgeSpeed is per second, the scene clock in milliseconds
#define BULGE_STEPS_PER_RADIAN 162.97466f   // FUNCTABLE_SIZE / (2 pi)
#define TEXT_START_EXTENT 999999.0f
#define TEXT_WIDTH_SCALE -0.75f
#define TEXT_GLYPH_SIZE 0.0625f  // one cell of the 16 x 16 glyph sheet
#define TEXT_GLYPHS_PER_ROW 16
#define AUTOSPRITE_RADIUS_SCALE 0.707f
#define AUTOSPRITE2_START_LENGTH 999999.0f
#define QUAD_VERTEXES 4
#define QUAD_INDEXES 6

// ---- waves

static const float *WaveTable(genFunc_t func) {
  switch (func) {
    case GF_SQUARE: return tr.squareTable;
    case GF_TRIANGLE: return tr.triangleTable;
    case GF_SAWTOOTH: return tr.sawToothTable;
    case GF_INVERSE_SAWTOOTH: return tr.inverseSawToothTable;
    default: return tr.sinTable;
  }
}

// The table slot of a position measured in table steps: truncated toward
// zero, then wrapped, so negative positions land inside the table too. One
// that no integer holds (a material's huge frequency, infinity, NaN) reads
// slot 0 instead of converting out of range.
static int TableSlot(float steps) {
  if (!(fabsf(steps) < WAVE_MAX_STEPS)) return 0;
  return (int)((int64_t)steps & FUNCTABLE_MASK);
}

// the slot of a phase measured in periods
static int WaveIndex(float periods) { return TableSlot(periods * FUNCTABLE_SIZE); }

// base + amplitude * table[phase + extra + time * frequency]
static float WaveValue(const waveForm_t *wf, float frequency, float extraPhase) {
  const float *table = WaveTable(wf->func);
  return wf->base + wf->amplitude * table[WaveIndex(wf->phase + extraPhase + backEnd.refdef.floatTime * frequency)];
}

float RB_EvalWaveForm(const waveForm_t *wf) { return WaveValue(wf, wf->frequency, 0.0f); }

float RB_EvalWaveFormClamped(const waveForm_t *wf) {
  const float v = RB_EvalWaveForm(wf);
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// ---- where deforms run

static bool DeformIsGPUCapable(deform_t d) { return d == DEFORM_WAVE || d == DEFORM_BULGE || d == DEFORM_MOVE; }

// The programs can take over waves, bulges and moves, and only on a GL 3
// driver with buffer deforms asked for; one deform the programs cannot do
// sends all of the material's deforms to the processor.
brboolean ShaderRequiresCPUDeforms(const shader_t *shader) {
  if (!shader || !shader->numDeforms) return brfalse;
  if (glConfig.driverType != GLDRV_OPENGL3 || !r_vboDeformVertexes->integer) return brtrue;
  for (int i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; i++)
    if (!DeformIsGPUCapable(shader->deforms[i].deformation)) return brtrue;
  return brfalse;
}

// ---- single deforms

// The entity whose batch is being drawn; world surfaces (and a back end
// with no entity set) use the world entity.
static trRefEntity_t *DeformEntity(void) {
  return backEnd.currentEntity ? backEnd.currentEntity : &tr.worldEntity;
}

static void RisingDeform(const deformStage_t *ds) {
  float frequency = -ds->deformationWave.frequency;
  const bool inverted = frequency > WAVE_RISE_INVERT;
  if (inverted) frequency -= WAVE_RISE_INVERT;

  refEntity_t *e = &DeformEntity()->e;
  if (VectorCompare(e->fireRiseDir, vec3_origin)) VectorSet(e->fireRiseDir, 0, 0, 1);
  vec3_t up;
  if (e->hModel)
    VectorRotate(e->fireRiseDir, e->axis, up);
  else
    VectorCopy(e->fireRiseDir, up);
  VectorScale(up, WAVE_RISE_BASE + WAVE_RISE_VERTICAL * fabsf(e->fireRiseDir[2]), up);

  for (uint32_t i = 0; i < tess.numVertexes; i++) {
    float *xyz = tess.xyz[i];
    const float spread = (xyz[0] + xyz[1] + xyz[2]) * ds->deformationSpread;
    const float s = WaveValue(&ds->deformationWave, frequency, spread);
    const float d = DotProduct(up, tess.normals[i]);
    if (s * d > 0) VectorMA(xyz, inverted ? -s * d : s * d, up, xyz);
  }
}

void RB_CalcDeformVertexes(deformStage_t *ds) {
  const waveForm_t *wf = &ds->deformationWave;
  if (wf->frequency < 0) {
    RisingDeform(ds);
    return;
  }
  if (wf->frequency == 0) {
    const float s = RB_EvalWaveForm(wf);
    for (uint32_t i = 0; i < tess.numVertexes; i++) VectorMA(tess.xyz[i], s, tess.normals[i], tess.xyz[i]);
    return;
  }
  for (uint32_t i = 0; i < tess.numVertexes; i++) {
    float *xyz = tess.xyz[i];
    const float s = WaveValue(wf, wf->frequency, (xyz[0] + xyz[1] + xyz[2]) * ds->deformationSpread);
    VectorMA(xyz, s, tess.normals[i], xyz);
  }
}

void RB_CalcDeformNormals(deformStage_t *ds) {
  const float t = backEnd.refdef.floatTime * ds->deformationWave.frequency;
  const float a = ds->deformationWave.amplitude;
  for (uint32_t i = 0; i < tess.numVertexes; i++) {
    const float x = NORMALS_NOISE_SCALE * tess.xyz[i][0];
    const float y = NORMALS_NOISE_SCALE * tess.xyz[i][1];
    const float z = NORMALS_NOISE_SCALE * tess.xyz[i][2];
    float *n = tess.normals[i];
    n[0] += a * R_NoiseGet4f(x, y, z, t);
    n[1] += a * R_NoiseGet4f(x + NORMALS_NOISE_Y_SHIFT, y, z, t);
    n[2] += a * R_NoiseGet4f(x + NORMALS_NOISE_Z_SHIFT, y, z, t);
    VectorNormalizeFast(n);
  }
}

void RB_CalcBulgeVertexes(deformStage_t *ds) {
  const float now = ds->bulgeSpeed * BULGE_TIME_SCALE * (float)backEnd.refdef.time;
  for (uint32_t i = 0; i < tess.numVertexes; i++) {
    const int index = TableSlot((ds->bulgeWidth * tess.texCoords[i][0] + now) * BULGE_STEPS_PER_RADIAN);
    VectorMA(tess.xyz[i], tr.sinTable[index] * ds->bulgeHeight, tess.normals[i], tess.xyz[i]);
  }
}

void RB_CalcMoveVertexes(deformStage_t *ds) {
  const float s = RB_EvalWaveForm(&ds->deformationWave);
  vec3_t offset;
  VectorScale(ds->moveVector, s, offset);
  for (uint32_t i = 0; i < tess.numVertexes; i++) VectorAdd(tess.xyz[i], offset, tess.xyz[i]);
}

// ---- deforms that rebuild the batch through the quad stamps

// A view axis as the batch's entity sees it: world surfaces take it as it
// is, other entities in their own frame.
static void ViewAxisInEntityFrame(const vec3_t viewAxis, vec3_t out) {
  if (DeformEntity() == &tr.worldEntity) {
    VectorCopy(viewAxis, out);
    return;
  }
  for (int j = 0; j < 3; j++) out[j] = DotProduct(viewAxis, backEnd.orientation.axis[j]);
}

// The batch holds one quad whose first four vertexes are its corners; it
// becomes one glyph quad per character, laid out from the quad's centre.
void DeformText(const char *text) {
  vec3_t height = {0, 0, -1}, width, origin = {0, 0, 0};
  CrossProduct(tess.normals[0], height, width);
  float bottom = TEXT_START_EXTENT, top = -TEXT_START_EXTENT;
  for (int i = 0; i < QUAD_VERTEXES; i++) {
    VectorAdd(origin, tess.xyz[i], origin);
    if (tess.xyz[i][2] < bottom) bottom = tess.xyz[i][2];
    if (tess.xyz[i][2] > top) top = tess.xyz[i][2];
  }
  VectorScale(origin, 1.0f / QUAD_VERTEXES, origin);
  VectorSet(height, 0, 0, (top - bottom) * 0.5f);
  VectorScale(width, height[2] * TEXT_WIDTH_SCALE, width);

  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;

  // the scene's strings come from the module as fixed-size records that
  // need not be terminated
  const int length = (int)strnlen(text, MAX_RENDER_STRING_LENGTH);
  static const vec4_t white = {1, 1, 1, 1};
  VectorMA(origin, (float)(length - 1), width, origin);
  for (int i = 0; i < length; i++) {
    const int c = (unsigned char)text[i];
    if (c != ' ') {
      const float s1 = (float)(c % TEXT_GLYPHS_PER_ROW) * TEXT_GLYPH_SIZE;
      const float t1 = (float)(c / TEXT_GLYPHS_PER_ROW) * TEXT_GLYPH_SIZE;
      Tess_AddQuadStampExt(origin, width, height, white, s1, t1, s1 + TEXT_GLYPH_SIZE, t1 + TEXT_GLYPH_SIZE);
    }
    VectorMA(origin, -2.0f, width, origin);
  }
}

// Every whole group of four vertexes becomes a quad facing the viewer, in
// place: a trailing partial group is dropped, so the rebuilt batch never
// holds more vertexes than the old one and no stamp can flush it.
static void Autosprite(const shader_t *shader) {
  const uint32_t n = tess.numVertexes;
  if (n % QUAD_VERTEXES) ri.Printf(PRINT_WARNING, "Autosprite shader %s had odd vertex count", shader->name);
  if (tess.numIndexes != (n / QUAD_VERTEXES) * QUAD_INDEXES)
    ri.Printf(PRINT_WARNING, "Autosprite shader %s had odd index count", shader->name);

  tess.numVertexes = tess.numIndexes = 0;
  tess.multiDrawPrimitives = 0;

  vec3_t left, up;
  ViewAxisInEntityFrame(backEnd.viewParms.orientation.axis[1], left);
  ViewAxisInEntityFrame(backEnd.viewParms.orientation.axis[2], up);
  const refEntity_t *e = &DeformEntity()->e;
  float axisScale = 1.0f;
  if (e->nonNormalizedAxes) {
    const float length = VectorLength(e->axis[0]);
    axisScale = length ? 1.0f / length : 0.0f;
  }

  for (uint32_t i = 0; i + QUAD_VERTEXES <= n; i += QUAD_VERTEXES) {
    vec3_t mid = {0, 0, 0};
    for (int k = 0; k < QUAD_VERTEXES; k++) VectorAdd(mid, tess.xyz[i + k], mid);
    VectorScale(mid, 1.0f / QUAD_VERTEXES, mid);
    const float radius = Distance(tess.xyz[i], mid) * AUTOSPRITE_RADIUS_SCALE;
    vec3_t l, u;
    VectorScale(left, radius, l);
    VectorScale(up, radius, u);
    if (backEnd.viewParms.isMirror) VectorNegate(l, l);
    if (e->nonNormalizedAxes) {
      VectorScale(l, axisScale, l);
      VectorScale(u, axisScale, u);
    }
    vec4_t color;  // the stamp rewrites this vertex's colour
    Vector4Copy(tess.colors[i], color);
    Tess_AddQuadStamp(mid, l, u, color);
  }
}

// the edges of a quad's corners in the order they are measured
static const int autosprite2Edges[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Every long quad turns about its long axis to face the viewer, in place.
// A quad counts only when its four vertexes and six indexes are all in the
// batch.
static void Autosprite2(const shader_t *shader) {
  const uint32_t n = tess.numVertexes;
  if (n % QUAD_VERTEXES) ri.Printf(PRINT_WARNING, "Autosprite2 shader %s had odd vertex count", shader->name);
  if (tess.numIndexes != (n / QUAD_VERTEXES) * QUAD_INDEXES)
    ri.Printf(PRINT_WARNING, "Autosprite2 shader %s had odd index count", shader->name);

  vec3_t forward;
  ViewAxisInEntityFrame(backEnd.viewParms.orientation.axis[0], forward);

  uint32_t quads = n / QUAD_VERTEXES;
  if (tess.numIndexes / QUAD_INDEXES < quads) quads = tess.numIndexes / QUAD_INDEXES;
  for (uint32_t q = 0; q < quads; q++) {
    const uint32_t first = q * QUAD_VERTEXES;
    const uint32_t *indexes = &tess.indexes[q * QUAD_INDEXES];

    // the two shortest edges, earlier edges winning ties
    float lengths[2] = {AUTOSPRITE2_START_LENGTH, AUTOSPRITE2_START_LENGTH};
    int edges[2] = {-1, -1};
    for (int j = 0; j < 6; j++) {
      vec3_t d;
      VectorSubtract(tess.xyz[first + autosprite2Edges[j][0]], tess.xyz[first + autosprite2Edges[j][1]], d);
      const float l = DotProduct(d, d);
      if (l < lengths[0]) {
        edges[1] = edges[0];
        lengths[1] = lengths[0];
        edges[0] = j;
        lengths[0] = l;
      } else if (l < lengths[1]) {
        edges[1] = j;
        lengths[1] = l;
      }
    }
    // a quad too large for the start length has no short edges to turn about
    if (edges[1] < 0) continue;

    vec3_t mid[2];
    for (int j = 0; j < 2; j++) {
      const float *a = tess.xyz[first + autosprite2Edges[edges[j]][0]];
      const float *b = tess.xyz[first + autosprite2Edges[edges[j]][1]];
      for (int k = 0; k < 3; k++) mid[j][k] = 0.5f * (a[k] + b[k]);
    }
    vec3_t major, minor;
    VectorSubtract(mid[1], mid[0], major);
    CrossProduct(major, forward, minor);
    VectorNormalize(minor);

    for (int j = 0; j < 2; j++) {
      const uint32_t a = first + autosprite2Edges[edges[j]][0], b = first + autosprite2Edges[edges[j]][1];
      const float l = 0.5f * sqrtf(lengths[j]);
      // keep the winding: the corner that comes first in the triangles goes to the minus side
      bool inOrder = false;
      for (int k = 0; k + 1 < QUAD_INDEXES; k++)
        if (indexes[k] == a && indexes[k + 1] == b) inOrder = true;
      const float sign = inOrder ? 1.0f : -1.0f;
      VectorMA(mid[j], -sign * l, minor, tess.xyz[a]);
      VectorMA(mid[j], sign * l, minor, tess.xyz[b]);
    }
  }
}

// ---- the batch

void Tess_DeformGeometry(void) {
  // only geometry in the batch arrays can be deformed here
  if (glState.currentVBO != tess.vbo || glState.currentIBO != tess.ibo) return;
  shader_t *shader = tess.surfaceShader;
  if (!ShaderRequiresCPUDeforms(shader)) return;

  for (int i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; i++) {
    deformStage_t *ds = &shader->deforms[i];
    switch (ds->deformation) {
      case DEFORM_WAVE: RB_CalcDeformVertexes(ds); break;
      case DEFORM_NORMALS: RB_CalcDeformNormals(ds); break;
      case DEFORM_BULGE: RB_CalcBulgeVertexes(ds); break;
      case DEFORM_MOVE: RB_CalcMoveVertexes(ds); break;
      case DEFORM_PROJECTION_SHADOW: RB_ProjectionShadowDeform(); break;
      case DEFORM_AUTOSPRITE: Autosprite(shader); break;
      case DEFORM_AUTOSPRITE2: Autosprite2(shader); break;
      case DEFORM_TEXT0:
      case DEFORM_TEXT1:
      case DEFORM_TEXT2:
      case DEFORM_TEXT3:
      case DEFORM_TEXT4:
      case DEFORM_TEXT5:
      case DEFORM_TEXT6:
      case DEFORM_TEXT7: DeformText(backEnd.refdef.text[ds->deformation - DEFORM_TEXT0]); break;
      default: break;
    }
  }
  GL_CheckErrors();
}
