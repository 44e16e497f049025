// standin_deforms.cpp: STAND-IN for the processor deforms and the wave
// values: deforms do nothing, a wave is one lookup in the function tables of
// tr with the phase wrapped on the table size; the rule of which deforms the
// programs can take over is the real one.
#include "tr_local.h"

void Tess_DeformGeometry(void) {}

static const float *StandinWaveTable(genFunc_t func) {
  switch (func) {
    case GF_SQUARE: return tr.squareTable;
    case GF_TRIANGLE: return tr.triangleTable;
    case GF_SAWTOOTH: return tr.sawToothTable;
    case GF_INVERSE_SAWTOOTH: return tr.inverseSawToothTable;
    default: return tr.sinTable;
  }
}

float RB_EvalWaveForm(const waveForm_t *wf) {
  const float *table = StandinWaveTable(wf->func);
  const int index = (int)(int64_t)((wf->phase + backEnd.refdef.floatTime * wf->frequency) * FUNCTABLE_SIZE);
  return wf->base + table[index & FUNCTABLE_MASK] * wf->amplitude;
}

float RB_EvalWaveFormClamped(const waveForm_t *wf) {
  const float v = RB_EvalWaveForm(wf);
  return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
}

// Deforms run on the processor unless a GL 3 driver with buffer deforms
// asked for can do them all in the programs (waves, bulges and moves).
brboolean ShaderRequiresCPUDeforms(const shader_t *shader) {
  if (!shader->numDeforms) return brfalse;
  if (glConfig.driverType != GLDRV_OPENGL3 || !r_vboDeformVertexes->integer) return brtrue;
  for (int i = 0; i < shader->numDeforms && i < MAX_SHADER_DEFORMS; i++) {
    const deform_t d = shader->deforms[i].deformation;
    if (d != DEFORM_WAVE && d != DEFORM_BULGE && d != DEFORM_MOVE) return brtrue;
  }
  return brfalse;
}
