// standin_w54s.cpp: STAND-IN for the wave values the stage colour reads
// (replaced by the waves and vertex deforms): one lookup in the function
// tables of tr, with the phase wrapping on the table size.
#include "tr_local.h"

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
