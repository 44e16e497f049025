// probe_expressions.cpp: the test build's expression probe (see
// probe_expressions.h). Never part of the shipped library.
#include "probe_expressions.h"

extern "C" __attribute__((visibility("default"))) const expressionsProbe_t *R_ProbeExpressions(void) {
  static expressionsProbe_t p;
  p.tr = &tr;
  p.backEnd = &backEnd;
  p.tess = &tess;
  p.glConfig2 = &glConfig2;
  p.evalExpression = RB_EvalExpression;
  p.calcTexMatrix = RB_CalcTexMatrix;
  p.evalWaveForm = RB_EvalWaveForm;
  p.opName = R_ExpressionOpName;
  return &p;
}
