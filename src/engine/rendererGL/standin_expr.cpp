// standin_expr.cpp: STAND-IN for the material expressions and the texture
// matrices: numbers and arithmetic only; every texture matrix is the identity.
#include "tr_local.h"

// Evaluates material expressions as postfix programs on a small stack: operands are pushed, and an
// operator replaces its arguments with its result. Inactive or empty programs, missing arguments
// and unknown operators give the caller's default. Texture matrices do not depend on expressions
// here and are set to the identity.
float RB_EvalExpression(const expression_t *exp, float defaultValue) {
  if (!exp || !exp->active) return defaultValue;
  float stack[MAX_EXPRESSION_OPS];
  int sp = 0;
  for (int i = 0; i < exp->numOps; i++) {
    const expOperation_t *op = &exp->ops[i];
    if (op->type >= OP_NUM && op->type <= OP_DISTANCE) {
      // Operands other than OP_NUM count as 0.
      stack[sp++] = op->type == OP_NUM ? op->value : 0;
      continue;
    }
    if (op->type == OP_NEG || op->type == OP_TABLE) {
      if (sp < 1) return defaultValue;
      if (op->type == OP_NEG) stack[sp - 1] = -stack[sp - 1];
      else stack[sp - 1] = 0;
      continue;
    }
    if (sp < 2) return defaultValue;
    // The right operand is on top: 5, 3, OP_SUB gives 5 - 3 = 2.
    const float b = stack[--sp], a = stack[sp - 1];
    float r = 0;
    switch (op->type) {
      case OP_LAND: r = (a != 0 && b != 0); break;
      case OP_LOR: r = (a != 0 || b != 0); break;
      case OP_GE: r = a >= b; break;
      case OP_LE: r = a <= b; break;
      // This one tests equality; less-or-equal is OP_LE.
      case OP_LEQ: r = a == b; break;
      case OP_LNE: r = a != b; break;
      case OP_ADD: r = a + b; break;
      case OP_SUB: r = a - b; break;
      case OP_DIV: r = b != 0 ? a / b : 0; break;
      case OP_MOD: r = b != 0 ? fmodf(a, b) : 0; break;
      case OP_MUL: r = a * b; break;
      case OP_LT: r = a < b; break;
      case OP_GT: r = a > b; break;
      default: return defaultValue;
    }
    stack[sp - 1] = r;
  }
  // Values left below the top are ignored.
  return sp ? stack[sp - 1] : defaultValue;
}

void RB_CalcTexMatrix(const textureBundle_t *bundle, matrix_t matrix) { MatrixIdentity(matrix); }
