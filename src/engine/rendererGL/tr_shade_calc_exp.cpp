// tr_shade_calc_exp.cpp: the material expressions and the texture matrices
// of the back end. RB_EvalExpression runs a compiled postfix expression
// against the current scene, entity and light (table look-ups included);
// RB_CalcTexMatrix folds a texture bundle's modifiers into its 4x4 texture
// matrix.
// Owns no state: every call reads backEnd, tr, glConfig2 and tess as they
// are. Main thread only. Never allocates: the operand stack is a fixed
// array. The records come from material scripts, so every count, table
// index and position is checked before it indexes anything.
#include <math.h>
#include <stdint.h>

#include "tr_local.h"

// ---- limits

#define EXP_STACK_SIZE MAX_EXPRESSION_OPS  // one entry per operation at most

static_assert(MAX_EXPRESSION_OPS <= 255, "numOps is a byte");

// ---- expressions

typedef struct {
  int type;  // an opcode_t, kept as read: scripts and tests may hand any value
  float value;
} expOperand_t;

// The integer part of a float, saturated to the int range (NaN is 0): the
// scripts' numbers may lie far outside it.
static int SaturatedInt(float f) {
  if (f != f) return 0;
  if (f >= 2147483648.0f) return INT32_MAX;
  if (f <= -2147483648.0f) return INT32_MIN;
  return (int)f;
}

// An enum field as the int it holds: a script-built record may carry a value
// outside its enum, and loading that through the enum type is undefined.
template <class E>
static int EnumValue(const E &field) {
  static_assert(sizeof(E) == sizeof(int), "an int-sized enum");
  int v;
  memcpy(&v, &field, sizeof(v));
  return v;
}

static const char *BatchShaderName(void) { return tess.surfaceShader ? tess.surfaceShader->name : "(null)"; }

// The number an operand stands for, taken when an operator consumes it.
static float OperandValue(const expOperand_t *op) {
  const trRefEntity_t *ent = backEnd.currentEntity;
  const trRefLight_t *light = backEnd.currentLight;
  switch (op->type) {
    case OP_NUM: return op->value;
    case OP_TIME: return backEnd.refdef.floatTime;
    case OP_PARM0:
    case OP_PARM1:
    case OP_PARM2: {
      const int k = op->type - OP_PARM0;
      if (light) return light->l.color[k];
      if (ent) return ent->e.shaderRGBA[k] / 255.0f;
      return 1.0f;
    }
    case OP_PARM3:
      if (light || !ent) return 1.0f;
      return ent->e.shaderRGBA[3] / 255.0f;
    case OP_PARM4: return ent ? -ent->e.shaderTime : 0.0f;
    case OP_PARM5:
    case OP_PARM6:
    case OP_PARM7:
    case OP_PARM8:
    case OP_PARM9:
    case OP_PARM10:
    case OP_PARM11:
    case OP_GLOBAL0:
    case OP_GLOBAL1:
    case OP_GLOBAL2:
    case OP_GLOBAL3:
    case OP_GLOBAL4:
    case OP_GLOBAL5:
    case OP_GLOBAL6:
    case OP_GLOBAL7:
    case OP_FRAGMENTSHADERS: return 1.0f;
    case OP_FRAMEBUFFEROBJECTS: return glConfig2.framebufferObjectAvailable ? 1.0f : 0.0f;
    case OP_SOUND: return 0.5f;
    default: return 0.0f;  // OP_DISTANCE: no distance is known here
  }
}

// An index brought into 0 .. n - 1 (n > 0) by the table's rule.
static int TableIndex(int64_t i, int n, bool clamp) {
  if (clamp) return i < 0 ? 0 : i > n - 1 ? n - 1 : (int)i;
  return (int)(((i % n) + n) % n);  // negative positions stay inside the table too
}

// Looks x up in the table numbered tableNum. False when there is nothing to
// look up: no such table, a table without values, or a position that is not
// a finite number.
static bool TableLookup(float tableNum, float x, float *out) {
  const int numTables = tr.numTables < MAX_SHADER_TABLES ? tr.numTables : MAX_SHADER_TABLES;
  if (!(tableNum >= 0 && tableNum < (float)numTables)) return false;  // NaN included
  const int index = (int)tableNum;
  const shaderTable_t *table = tr.shaderTables[index];
  if (!table || !table->values || !table->numValues) return false;
  const int n = table->numValues;
  const float position = x * (float)n;
  if (!isfinite(position)) return false;
  const int64_t oldIndex = SaturatedInt(position);
  int a, b;
  if (table->clamp && n < 2) {
    a = b = 0;
  } else {
    a = TableIndex(oldIndex, n, table->clamp);
    b = TableIndex(oldIndex + 1, n, table->clamp);
  }
  if (table->snap) {
    *out = table->values[a];
  } else {
    const float fraction = position - floorf(position);
    *out = table->values[a] + fraction * (table->values[b] - table->values[a]);
  }
  return true;
}

static float BinaryOperation(int type, float a, float b) {
  switch (type) {
    case OP_LAND: return (a != 0 && b != 0) ? 1.0f : 0.0f;
    case OP_LOR: return (a != 0 || b != 0) ? 1.0f : 0.0f;
    case OP_GE: return a >= b ? 1.0f : 0.0f;
    case OP_LE: return a <= b ? 1.0f : 0.0f;
    case OP_LEQ: return a == b ? 1.0f : 0.0f;
    case OP_LNE: return a != b ? 1.0f : 0.0f;
    case OP_ADD: return a + b;
    case OP_SUB: return a - b;
    case OP_DIV: return b == 0 ? a : a / b;
    case OP_MOD: {
      const int ia = SaturatedInt(a), ib = SaturatedInt(b);
      if (ib == 0) return a;  // as a division by zero
      if (ib == -1) return 0.0f;  // INT32_MIN % -1 overflows
      return (float)(ia % ib);
    }
    case OP_MUL: return a * b;
    case OP_LT: return a < b ? 1.0f : 0.0f;
    case OP_GT: return a > b ? 1.0f : 0.0f;
    default: return 0.0f;  // parentheses, brackets and unknown opcodes compute nothing
  }
}

float RB_EvalExpression(const expression_t *exp, float defaultValue) {
  if (!exp || !exp->active) return defaultValue;
  expOperand_t stack[EXP_STACK_SIZE];
  int sp = 0;
  const int numOps = exp->numOps < MAX_EXPRESSION_OPS ? exp->numOps : MAX_EXPRESSION_OPS;
  for (int i = 0; i < numOps; i++) {
    const expOperation_t *op = &exp->ops[i];
    const int type = EnumValue(op->type);
    if (type == OP_BAD) return defaultValue;
    if (type >= OP_NUM && type <= OP_DISTANCE) {
      // one push per operation: numOps bounds the depth
      stack[sp].type = type;
      stack[sp].value = op->value;
      sp++;
      continue;
    }
    if (type == OP_NEG) {
      if (sp < 1) {
        ri.Printf(PRINT_ALL, "WARNING: shader %s has numOps < 1 for unary - operator\n", BatchShaderName());
        return defaultValue;
      }
      stack[sp - 1].value = -OperandValue(&stack[sp - 1]);
      stack[sp - 1].type = OP_NUM;
      continue;
    }
    if (type == OP_TABLE) {
      if (sp < 1) {
        ri.Printf(PRINT_ALL, "WARNING: shader %s has numOps < 1 for table operator\n", BatchShaderName());
        return defaultValue;
      }
      float v;
      if (!TableLookup(op->value, OperandValue(&stack[sp - 1]), &v)) return defaultValue;
      stack[sp - 1].value = v;
      stack[sp - 1].type = OP_NUM;
      continue;
    }
    if (sp < 2) {
      ri.Printf(PRINT_ALL, "WARNING: shader %s has numOps < 2 for binary operator %s\n", BatchShaderName(),
                R_ExpressionOpName(type));
      return defaultValue;
    }
    const float b = OperandValue(&stack[--sp]);
    const float a = OperandValue(&stack[sp - 1]);
    stack[sp - 1].value = BinaryOperation(type, a, b);
    stack[sp - 1].type = OP_NUM;
  }
  // an active expression without operations has no value of its own
  if (!sp) return defaultValue;
  return OperandValue(&stack[0]);
}

// ---- texture matrices

static float Frac(float x) { return x - floorf(x); }

// m = m x T(0.5, 0.5) x M x T(-0.5, -0.5) for the M the caller multiplies in
// between: the operations that work about the texture's centre.
static void CentreBegin(matrix_t m) { MatrixMultiplyTranslation(m, 0.5f, 0.5f, 0.0f); }
static void CentreEnd(matrix_t m) { MatrixMultiplyTranslation(m, -0.5f, -0.5f, 0.0f); }

void RB_CalcTexMatrix(const textureBundle_t *bundle, matrix_t matrix) {
  MatrixIdentity(matrix);
  if (!bundle || !bundle->texMods) return;
  const int numTexMods = bundle->numTexMods < TR_MAX_TEXMODS ? bundle->numTexMods : TR_MAX_TEXMODS;
  const float t = backEnd.refdef.floatTime;
  for (int j = 0; j < numTexMods; j++) {
    const texModInfo_t *tm = &bundle->texMods[j];
    switch (EnumValue(tm->type)) {
      case TMOD_NONE: return;  // ends the list
      case TMOD_TRANSFORM: MatrixMultiply2(matrix, tm->matrix); break;
      case TMOD_TURBULENT: {
        const waveForm_t *w = &tm->wave;
        const float x = 1.0f + 0.25f * (w->base + w->amplitude * sinf(w->frequency * t + w->phase));
        const float y = 1.0f + 0.25f * (w->base + w->amplitude * sinf(w->frequency * t + w->phase + 0.25f));
        MatrixMultiplyScale(matrix, x, y, 0.0f);
        break;
      }
      case TMOD_SCROLL:
        MatrixMultiplyTranslation(matrix, Frac(t * tm->scroll[0]), Frac(t * tm->scroll[1]), 0.0f);
        break;
      case TMOD_SCALE: MatrixMultiplyScale(matrix, tm->scale[0], tm->scale[1], 0.0f); break;
      case TMOD_STRETCH: {
        const float p = 1.0f / RB_EvalWaveForm(&tm->wave);
        CentreBegin(matrix);
        MatrixMultiplyScale(matrix, p, p, 0.0f);
        CentreEnd(matrix);
        break;
      }
      case TMOD_ROTATE:
        CentreBegin(matrix);
        MatrixMultiplyZRotation(matrix, -t * tm->rotateSpeed);
        CentreEnd(matrix);
        break;
      case TMOD_ENTITY_TRANSLATE: {
        // no entity: nothing to move by
        const trRefEntity_t *ent = backEnd.currentEntity;
        const float s = ent ? ent->e.shaderTexCoord[0] : 0.0f, u = ent ? ent->e.shaderTexCoord[1] : 0.0f;
        MatrixMultiplyTranslation(matrix, Frac(t * s), Frac(t * u), 0.0f);
        break;
      }
      case TMOD_SCROLL2:
        MatrixMultiplyTranslation(matrix, Frac(RB_EvalExpression(&tm->sExp, 0)), Frac(RB_EvalExpression(&tm->tExp, 0)),
                                  0.0f);
        break;
      case TMOD_SCALE2:
        MatrixMultiplyScale(matrix, RB_EvalExpression(&tm->sExp, 0), RB_EvalExpression(&tm->tExp, 0), 0.0f);
        break;
      case TMOD_CENTERSCALE:
        CentreBegin(matrix);
        MatrixMultiplyScale(matrix, RB_EvalExpression(&tm->sExp, 0), RB_EvalExpression(&tm->tExp, 0), 0.0f);
        CentreEnd(matrix);
        break;
      case TMOD_SHEAR:
        CentreBegin(matrix);
        MatrixMultiplyShear(matrix, RB_EvalExpression(&tm->sExp, 0), RB_EvalExpression(&tm->tExp, 0));
        CentreEnd(matrix);
        break;
      case TMOD_ROTATE2:
        CentreBegin(matrix);
        MatrixMultiplyZRotation(matrix, RB_EvalExpression(&tm->rExp, 0));
        CentreEnd(matrix);
        break;
      default: break;  // a modifier this renderer does not know
    }
  }
}
