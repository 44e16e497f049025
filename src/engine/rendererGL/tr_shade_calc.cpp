// tr_shade_calc.cpp: periodic wave values and the vertex deforms of the
// drawing batch. The wave evaluators serve colour, alpha and texture
// animation; ShaderRequiresCPUDeforms decides whether a material's deforms
// run here or in the GLSL programs; Tess_DeformGeometry applies a
// material's deforms to the batch arrays once, before its stages are drawn.
// Owns no state (the rising deform writes a default rising direction into
// the entity being drawn). Main thread only, inside a batch's end. Never
// grows the batch past what it held, except for the text deform, which
// turns one quad into at most one quad per character of its string.
#include "tr_local.h"

// ---- constants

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

// The table slot of a phase measured in periods: truncated toward zero,
// then wrapped, so negative phases land inside the table too. A phase that
// no integer holds (a material's huge frequency, infinity, NaN) reads slot 0
// instead of converting out of range.
static int WaveIndex(float periods) {
  const float steps = periods * FUNCTABLE_SIZE;
  if (!(fabsf(steps) < 4.0e18f)) return 0;
  return (int)((int64_t)steps & FUNCTABLE_MASK);
}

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
    const float steps = (ds->bulgeWidth * tess.texCoords[i][0] + now) * BULGE_STEPS_PER_RADIAN;
    const int index = fabsf(steps) < 4.0e18f ? (int)((int64_t)steps & FUNCTABLE_MASK) : 0;
    VectorMA(tess.xyz[i], tr.sinTable[index] * ds->bulgeHeight, tess.normals[i], tess.xyz[i]);
  }
}

void RB_CalcMoveVertexes(deformStage_t *ds) {
  const float s = RB_EvalWaveForm(&ds->deformationWave);
  vec3_t offset;
  VectorScale(ds->moveVector, s, offset);
  for (uint32_t i = 0; i < tess.numVertexes; i++) VectorAdd(tess.xyz[i], offset, tess.xyz[i]);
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
      default: break;
    }
  }
  GL_CheckErrors();
}
