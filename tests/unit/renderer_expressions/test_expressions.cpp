// Material expressions and texture matrices through the probe build: the
// operators in postfix order, integer remainders and divisions by zero,
// the operands that read the scene, entity and light, table look-ups
// (interpolation, clamp, snap, wrapping, tables or positions that give
// nothing), the malformed expressions that warn and give the default, and
// every texture modifier against a matrix written out by hand.
#include <math.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "../renderer_images/image_bench.h"
#include "probe_expressions.h"

namespace expressions_test {
namespace {

constexpr int OP_UNKNOWN = 99;     // an opcode no script compiles to
constexpr int TMOD_UNKNOWN = 99;   // a modifier type no script names
constexpr float kDefault = 7.0f;  // a default no case computes

// The type is a plain int so that a list can also hold numbers outside the opcode enum. The value
// matters to OP_NUM, as the number itself, and to OP_TABLE, as the table's index; rows give other
// operations 0 or a decoy.
struct Op {
  int type;
  float value;
};

// An active expression of the given operations, written through the raw
// field so that opcodes outside the enum can be stored.
expression_t Exp(std::initializer_list<Op> ops) {
  expression_t e;
  // Clearing the whole struct starts numOps at 0, which the loop uses as its write position, and
  // leaves the unused slots zero. The loop has no bound of its own, so a list must fit in the ops
  // array.
  memset(&e, 0, sizeof(e));
  for (const Op &op : ops) {
    // Copies sizeof(int) bytes, so this relies on the type field being as wide as an int.
    memcpy(&e.ops[e.numOps].type, &op.type, sizeof(int));
    e.ops[e.numOps].value = op.value;
    e.numOps++;
  }
  e.active = brtrue;
  return e;
}

expression_t Num(float v) { return Exp({{OP_NUM, v}}); }

// A column-major texture matrix s' = a s + c t + x, t' = b s + d t + y with
// z on the third axis.
struct Affine {
  float a, b, c, d, x, y, z;
};

// Each test runs the renderer on its own global state, reached through X. The fixture points those
// globals at its own members (material, entity, light, tables), so they must be detached again
// before the fixture goes away.
class Expressions : public ImageBench {
 protected:
  // Stays null until SetUp has found the probe function; TearDown uses that to tell whether there
  // is anything to put back.
  const expressionsProbe_t *X = nullptr;
  shader_t material;
  trRefEntity_t entity;
  trRefLight_t light;
  int savedNumTables = 0;
  // Holds the first eight table slots of the renderer. The same size limits how many tables
  // SetTables may install, so a test cannot overwrite a slot that TearDown does not restore.
  shaderTable_t *savedTables[8];
  std::vector<shaderTable_t> tables;
  // Owns the numbers the installed tables point to. It must stay unchanged while they are
  // installed, since shaderTable_t holds a bare pointer.
  std::vector<std::vector<float>> tableValues;

  void SetUp() override {
    ImageBench::SetUp();
    R_ProbeExpressions_t fn = (R_ProbeExpressions_t)dlsym(lib, "R_ProbeExpressions");
    // A failed assertion returns from SetUp here, with X still null and nothing saved yet.
    ASSERT_TRUE(fn);
    X = fn();
    memset(&material, 0, sizeof(material));
    memset(&entity, 0, sizeof(entity));
    memset(&light, 0, sizeof(light));
    // The warnings quote this name, and the expected texts in the malformed-expression test spell
    // it out, so the two must change together.
    strcpy(material.name, "textures/probe/exp");
    X->tess->surfaceShader = &material;
    // Tests start with neither entity nor light and at time 0; a test that needs one of them sets
    // it itself.
    X->backEnd->currentEntity = nullptr;
    X->backEnd->currentLight = nullptr;
    X->backEnd->refdef.floatTime = 0;
    savedNumTables = X->tr->numTables;
    // Saved before any test can call SetTables, so TearDown brings back the pointers that were
    // there before.
    memcpy(savedTables, X->tr->shaderTables, sizeof(savedTables));
  }

  void TearDown() override {
    // GoogleTest also calls TearDown after a fatal failure in SetUp. Without a probe there are no
    // globals to reach, and the saved tables were never filled.
    if (X) {
      X->tess->surfaceShader = nullptr;
      X->backEnd->currentEntity = nullptr;
      X->backEnd->currentLight = nullptr;
      X->tr->numTables = savedNumTables;
      // Drops the pointers into the tables member, which is destroyed along with the fixture.
      memcpy(X->tr->shaderTables, savedTables, sizeof(savedTables));
    }
    ImageBench::TearDown();
  }

  // Installs the tables as tr.shaderTables[0..]; a null values list gives a
  // table whose values pointer is null with the count given.
  struct TableDef {
    std::vector<float> values;
    bool clamp, snap;
    bool nullValues = false;
    int numValues = -1;  // -1: the size of values
  };
  // Replaces whatever tables an earlier call installed. The values are copied because the
  // definitions are usually a temporary that ends with the call, while the renderer reads the
  // tables later.
  void SetTables(const std::vector<TableDef> &defs) {
    ASSERT_LE(defs.size(), sizeof(savedTables) / sizeof(savedTables[0]));
    // Sized in one step before any address is taken: the loop below stores &t in the renderer, and
    // a vector that grew afterwards would move its elements and leave those pointers dangling.
    tables.assign(defs.size(), shaderTable_t{});
    tableValues.clear();
    for (const TableDef &d : defs) tableValues.push_back(d.values);
    for (size_t i = 0; i < defs.size(); i++) {
      shaderTable_t &t = tables[i];
      snprintf(t.name, sizeof(t.name), "tab%zu", i);
      t.index = (uint16_t)i;
      t.clamp = defs[i].clamp ? brtrue : brfalse;
      t.snap = defs[i].snap ? brtrue : brfalse;
      t.values = defs[i].nullValues ? nullptr : tableValues[i].data();
      // An explicit count overrides the size of the list, which allows a table that claims 4
      // values but has a null pointer. With -1 a list of four numbers gives 4.
      t.numValues = (uint16_t)(defs[i].numValues >= 0 ? defs[i].numValues : (int)defs[i].values.size());
      X->tr->shaderTables[i] = &t;
    }
    // The count marks which indices exist: with seven tables installed, 6 is the last valid index
    // and 7 lies outside.
    X->tr->numTables = (int)defs.size();
  }

  // The default of 7 differs from the results expected of the malformed cases' operands, so a 7
  // there shows that the fallback was taken.
  float Eval(const expression_t *e, float def = kDefault) { return X->evalExpression(e, def); }

  static void ExpectMatrix(const matrix_t m, const Affine &e, const std::string &what) {
    // Spreads the seven numbers over the column-major layout: a and b are elements 0 and 1, c and
    // d are 4 and 5, z is 10, x and y are 12 and 13, and element 15 is 1. The hand-written
    // transform below thus reads back as {1, 2, 3, 4, 6, 7, 5}.
    const float want[16] = {e.a, e.b, 0, 0, e.c, e.d, 0, 0, 0, 0, e.z, 0, e.x, e.y, 0, 1};
    for (int i = 0; i < 16; i++) EXPECT_NEAR(m[i], want[i], 1e-5f) << what << ": element " << i;
  }
};

// Operands come before their operator, and the one given first is the left one: 2, 5, OP_SUB is
// -3. The remainder rows pin the conversion to int: 1e20 becomes 2147483647, which leaves 1 when
// divided by 7, and -1e20 becomes -2147483648, which leaves -2. That lowest int % -1 would
// overflow in plain C++, so its row expects 0. A zero divisor returns the left operand unchanged,
// 5.5 and not 5.
TEST_F(Expressions, OperatorsApplyInListOrderToTheirOperands) {
  X->backEnd->refdef.floatTime = 1.5f;
  X->glConfig2->framebufferObjectAvailable = brtrue;
  const float nan = NAN;
  const struct {
    const char *what;
    expression_t e;
    float want;
  } rows[] = {
      {"time * 2", Exp({{OP_TIME, 0}, {OP_NUM, 2}, {OP_MUL, 0}}), 3},
      {"5 % 3", Exp({{OP_NUM, 5}, {OP_NUM, 3}, {OP_MOD, 0}}), 2},
      {"-7 % 3 keeps the sign of a", Exp({{OP_NUM, -7}, {OP_NUM, 3}, {OP_MOD, 0}}), -1},
      {"7 % -3", Exp({{OP_NUM, 7}, {OP_NUM, -3}, {OP_MOD, 0}}), 1},
      {"5.9 % 3.7 takes integer parts", Exp({{OP_NUM, 5.9f}, {OP_NUM, 3.7f}, {OP_MOD, 0}}), 2},
      {"5.5 % 0.5: integer part 0 gives a", Exp({{OP_NUM, 5.5f}, {OP_NUM, 0.5f}, {OP_MOD, 0}}), 5.5f},
      {"1e20 % 7 saturates", Exp({{OP_NUM, 1e20f}, {OP_NUM, 7}, {OP_MOD, 0}}), 1},
      {"-1e20 % 7 saturates", Exp({{OP_NUM, -1e20f}, {OP_NUM, 7}, {OP_MOD, 0}}), -2},
      {"-1e20 % -1", Exp({{OP_NUM, -1e20f}, {OP_NUM, -1}, {OP_MOD, 0}}), 0},
      {"NaN % 3", Exp({{OP_NUM, nan}, {OP_NUM, 3}, {OP_MOD, 0}}), 0},
      {"1 / 0 gives a", Exp({{OP_NUM, 1}, {OP_NUM, 0}, {OP_DIV, 0}}), 1},
      {"8 / 2", Exp({{OP_NUM, 8}, {OP_NUM, 2}, {OP_DIV, 0}}), 4},
      {"2 - 5", Exp({{OP_NUM, 2}, {OP_NUM, 5}, {OP_SUB, 0}}), -3},
      {"2 + 5", Exp({{OP_NUM, 2}, {OP_NUM, 5}, {OP_ADD, 0}}), 7},
      {"1 2 3 * +", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_NUM, 3}, {OP_MUL, 0}, {OP_ADD, 0}}), 7},
      {"1 2 + 3 *", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_ADD, 0}, {OP_NUM, 3}, {OP_MUL, 0}}), 9},
      {"1 && 0", Exp({{OP_NUM, 1}, {OP_NUM, 0}, {OP_LAND, 0}}), 0},
      {"2 && -1", Exp({{OP_NUM, 2}, {OP_NUM, -1}, {OP_LAND, 0}}), 1},
      {"0 || 2", Exp({{OP_NUM, 0}, {OP_NUM, 2}, {OP_LOR, 0}}), 1},
      {"0 || 0", Exp({{OP_NUM, 0}, {OP_NUM, 0}, {OP_LOR, 0}}), 0},
      {"2 >= 2", Exp({{OP_NUM, 2}, {OP_NUM, 2}, {OP_GE, 0}}), 1},
      {"1 >= 2", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_GE, 0}}), 0},
      {"3 <= 2", Exp({{OP_NUM, 3}, {OP_NUM, 2}, {OP_LE, 0}}), 0},
      {"2 <= 2", Exp({{OP_NUM, 2}, {OP_NUM, 2}, {OP_LE, 0}}), 1},
      {"2 == 2", Exp({{OP_NUM, 2}, {OP_NUM, 2}, {OP_LEQ, 0}}), 1},
      {"2 != 2", Exp({{OP_NUM, 2}, {OP_NUM, 2}, {OP_LNE, 0}}), 0},
      {"1 < 2", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_LT, 0}}), 1},
      {"2 < 2", Exp({{OP_NUM, 2}, {OP_NUM, 2}, {OP_LT, 0}}), 0},
      {"1 > 2", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_GT, 0}}), 0},
      {"3 neg", Exp({{OP_NUM, 3}, {OP_NEG, 0}}), -3},
      {"time neg", Exp({{OP_TIME, 0}, {OP_NEG, 0}}), -1.5f},
      {"parentheses compute 0", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_LPAREN, 0}}), 0},
      {"brackets compute 0", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_RBRACKET, 0}}), 0},
      {"an unknown opcode computes 0", Exp({{OP_NUM, 1}, {OP_NUM, 2}, {OP_UNKNOWN, 0}}), 0},
      {"the bottom entry is the result", Exp({{OP_NUM, 4}, {OP_NUM, 5}}), 4},
      {"frameBufferObjects", Exp({{OP_FRAMEBUFFEROBJECTS, 0}}), 1},
      {"sound", Exp({{OP_SOUND, 0}}), 0.5f},
      {"distance", Exp({{OP_DISTANCE, 0}}), 0},
      {"parm5", Exp({{OP_PARM5, 9}}), 1},
      {"parm11", Exp({{OP_PARM11, 9}}), 1},
      {"global0", Exp({{OP_GLOBAL0, 9}}), 1},
      {"global7", Exp({{OP_GLOBAL7, 9}}), 1},
      {"fragmentShaders", Exp({{OP_FRAGMENTSHADERS, 9}}), 1},
      {"an operand's own value counts only for numbers", Exp({{OP_TIME, 100}}), 1.5f},
  };
  for (const auto &row : rows) {
    float got = 0;
    // Valid expressions must also be silent, so the printed text is captured together with the
    // result.
    const std::string out = Output([&] { got = Eval(&row.e); });
    EXPECT_FLOAT_EQ(got, row.want) << row.what;
    EXPECT_EQ(out, "") << row.what;
  }
  // The operand follows the flag at evaluation time. The expected 0 is a computed value; the
  // default would be 7.
  X->glConfig2->framebufferObjectAvailable = brfalse;
  const expression_t fbo = Exp({{OP_FRAMEBUFFEROBJECTS, 0}});
  EXPECT_EQ(Eval(&fbo), 0.0f);
}

TEST_F(Expressions, MalformedOrMissingExpressionsGiveTheDefault) {
  // Carries a real number, so evaluating it in spite of the flag would give 3 instead of the
  // default.
  expression_t inactive = Num(3);
  inactive.active = brfalse;
  // Stays active with numOps at 0, which separates an empty list from an inactive expression.
  expression_t empty = Exp({});
  // The first four rows must fall back without a word, the others with exactly one warning line.
  // In the bad-operation row a valid 1 has already been read, yet the result is the default and
  // not 1.
  const struct {
    const char *what;
    const expression_t *e;
    const char *warning;  // the whole output; "" for none
  } rows[] = {
      {"null", nullptr, ""},
      {"inactive", &inactive, ""},
      {"active without operations", &empty, ""},
      {"a bad operation", new expression_t(Exp({{OP_NUM, 1}, {OP_BAD, 0}, {OP_NUM, 2}})), ""},
      {"leading unary minus", new expression_t(Exp({{OP_NEG, 0}, {OP_NUM, 2}})),
       "WARNING: shader textures/probe/exp has numOps < 1 for unary - operator\n"},
      {"table without operand", new expression_t(Exp({{OP_TABLE, 0}})),
       "WARNING: shader textures/probe/exp has numOps < 1 for table operator\n"},
      {"+ with one operand", new expression_t(Exp({{OP_NUM, 1}, {OP_ADD, 0}})),
       "WARNING: shader textures/probe/exp has numOps < 2 for binary operator +\n"},
      {"% with no operand", new expression_t(Exp({{OP_MOD, 0}})),
       "WARNING: shader textures/probe/exp has numOps < 2 for binary operator %\n"},
      {"] with one operand", new expression_t(Exp({{OP_NUM, 1}, {OP_RBRACKET, 0}})),
       "WARNING: shader textures/probe/exp has numOps < 2 for binary operator ]\n"},
      {"an unknown opcode with one operand", new expression_t(Exp({{OP_NUM, 1}, {OP_UNKNOWN, 0}})),
       "WARNING: shader textures/probe/exp has numOps < 2 for binary operator ?\n"},
  };
  for (const auto &row : rows) {
    float got = 0;
    const std::string out = Output([&] { got = Eval(row.e); });
    EXPECT_EQ(got, kDefault) << row.what;
    EXPECT_EQ(out, row.warning) << row.what;
  }
  // Rows 0 to 2 hold null and the addresses of local variables; the rows from index 3 on own a
  // heap copy. A new row must go on the right side of that border, or the start index must move
  // with it.
  for (size_t i = 3; i < sizeof(rows) / sizeof(rows[0]); i++) delete rows[i].e;
  // the parser's word for every operator the warning can name
  const char *const words[] = {"&&", "||", ">=", "<=", "==", "!=", "+", "-", "/", "%", "*"};
  // Depends on the enum running without gaps from OP_LAND to OP_MUL in the order of the words:
  // eleven opcodes, with OP_MUL at index 10 as "*". An opcode inserted between them needs its word
  // here, or the loop reads past the array.
  for (int op = OP_LAND; op <= OP_MUL; op++) EXPECT_STREQ(X->opName(op), words[op - OP_LAND]);
  EXPECT_STREQ(X->opName(OP_LT), "<");
  EXPECT_STREQ(X->opName(OP_GT), ">");
  EXPECT_STREQ(X->opName(OP_LPAREN), "(");
  EXPECT_STREQ(X->opName(OP_RBRACKET), "]");
  // A number outside the enum gets the same "?" that the warning for an unknown opcode prints.
  EXPECT_STREQ(X->opName(-1), "?");
  // a batch without a material still warns
  X->tess->surfaceShader = nullptr;
  const expression_t neg = Exp({{OP_NEG, 0}});
  // Searches for the message body alone, so the test does not fix what is printed in place of the
  // material's name.
  EXPECT_NE(Output([&] { Eval(&neg); }).find("numOps < 1 for unary - operator"), std::string::npos);
}

TEST_F(Expressions, ACountPastTheOperationArrayReadsOnlyTheArray) {
  // 1 + 1 + ... over all 32 slots, then a count of 255: past the array lie
  // the count and flag fields, then the end of the heap block
  expression_t *e = new expression_t(Exp({{OP_NUM, 1}}));
  // Each round adds a 1 and a plus. With 32 slots, i runs from 1 to 29 in steps of two, which
  // makes 15 rounds on top of the 1 in slot 0, so the sum is 16.
  for (int i = 1; i + 1 < MAX_EXPRESSION_OPS; i += 2) {
    e->ops[i] = {OP_NUM, 1};
    e->ops[i + 1] = {OP_ADD, 0};
  }
  // Fills the last slot with a number that no operator consumes. It stays above the sum, and since
  // the bottom entry is the result, 16 is still expected.
  e->ops[MAX_EXPRESSION_OPS - 1] = {OP_NUM, 100};
  e->numOps = 255;
  EXPECT_EQ(Eval(e), 16.0f);
  delete e;
}

// The light takes precedence for parm0 to parm3: with both present parm1 is the light's 0.5 and
// not the entity's 128 / 255, and parm3 is 1 and not 51 / 255. Parm4 ignores the light and is the
// entity's shaderTime negated, 2.5 giving -2.5, or 0 without an entity.
TEST_F(Expressions, ParmsReadTheLightTheEntityOrNeither) {
  light.l.color[0] = 0.25f;
  light.l.color[1] = 0.5f;
  light.l.color[2] = 0.75f;
  const byte rgba[4] = {255, 128, 0, 51};
  memcpy(entity.e.shaderRGBA, rgba, 4);
  entity.e.shaderTime = 2.5f;
  enum { NEITHER, LIGHT, ENTITY, BOTH };
  const struct {
    int parm, with;
    float want;
  } rows[] = {
      {OP_PARM0, NEITHER, 1},      {OP_PARM0, LIGHT, 0.25f},     {OP_PARM0, ENTITY, 1},  {OP_PARM0, BOTH, 0.25f},
      {OP_PARM1, NEITHER, 1},      {OP_PARM1, LIGHT, 0.5f},      {OP_PARM1, ENTITY, 128 / 255.0f},
      {OP_PARM1, BOTH, 0.5f},      {OP_PARM2, NEITHER, 1},       {OP_PARM2, LIGHT, 0.75f},
      {OP_PARM2, ENTITY, 0},       {OP_PARM2, BOTH, 0.75f},      {OP_PARM3, NEITHER, 1},
      {OP_PARM3, LIGHT, 1},        {OP_PARM3, ENTITY, 51 / 255.0f}, {OP_PARM3, BOTH, 1},
      {OP_PARM4, NEITHER, 0},      {OP_PARM4, LIGHT, 0},         {OP_PARM4, ENTITY, -2.5f},
      {OP_PARM4, BOTH, -2.5f},
  };
  for (const auto &row : rows) {
    // Both pointers are set again for each row, so nothing carries over from the row before.
    X->backEnd->currentLight = (row.with == LIGHT || row.with == BOTH) ? &light : nullptr;
    X->backEnd->currentEntity = (row.with == ENTITY || row.with == BOTH) ? &entity : nullptr;
    // through an operator as well, where operands become numbers
    const expression_t alone = Exp({{row.parm, 0}});
    // The 10 below the parm makes it the right operand of a sum: parm1 with the light gives 10.5.
    const expression_t sum = Exp({{OP_NUM, 10}, {row.parm, 0}, {OP_ADD, 0}});
    EXPECT_FLOAT_EQ(Eval(&alone), row.want) << "parm" << row.parm - OP_PARM0 << " with " << row.with;
    EXPECT_FLOAT_EQ(Eval(&sum), 10 + row.want) << "parm" << row.parm - OP_PARM0 << " with " << row.with;
  }
}

// A position is multiplied by the number of values. In the wrapping table 0.375 * 4 = 1.5 lies
// halfway between 1 and 2, and 0.875 * 4 = 3.5 mixes the last 3 with the first 0 to 1.5, while the
// clamped table stays at 3. For -0.375 the product -1.5 is cut towards zero to entry -1, which
// wraps to 3; half of it and half of entry 0 give 1.5. Snapping takes that 3 unmixed.
TEST_F(Expressions, TableLookups) {
  SetTables({
      {{0, 1, 2, 3}, false, false},        // 0: interpolated, wrapping
      {{0, 1, 2, 3}, true, false},         // 1: clamped
      {{0, 1, 2, 3}, false, true},         // 2: snapped
      {{5}, true, false},                  // 3: one value, clamped
      {{5}, false, false},                 // 4: one value, wrapping
      {{}, false, false},                  // 5: no values
      {{}, true, true, true, 4},           // 6: a count without values
  });
  const float inf = INFINITY, nan = NAN;
  // The table index is a float too, so rows can ask for -1, 1e9 or NaN, which select no table. At
  // position 1e10 the product exceeds an int; the expected 3 is what 2147483647 leaves when
  // divided by 4. At 1e38 the product overflows to infinity and the default is returned.
  const struct {
    float table, x, want;
  } rows[] = {
      {0, 0.375f, 1.5f},   {0, 0.875f, 1.5f},  {0, 0, 0},          {0, 0.25f, 1},
      {0, -0.375f, 1.5f},  {0, -2.25f, 3},      {0, 1e10f, 3},      {0, 1.125f, 0.5f},
      {1, 2.0f, 3},        {1, -1, 0},          {1, 0.875f, 3},     {1, 0.375f, 1.5f},
      {2, 0.375f, 1},      {2, 0.875f, 3},      {2, -0.375f, 3},
      {3, 0.9f, 5},        {3, -4, 5},          {4, 0.5f, 5},       {4, -3.5f, 5},
      {5, 0.5f, kDefault}, {6, 0.5f, kDefault},
      {7, 0.5f, kDefault}, {-1, 0.5f, kDefault}, {1e9f, 0.5f, kDefault}, {nan, 0.5f, kDefault},
      {0, inf, kDefault},  {0, -inf, kDefault}, {0, nan, kDefault},  {0, 1e38f, kDefault},
  };
  for (const auto &row : rows) {
    const expression_t e = Exp({{OP_NUM, row.x}, {OP_TABLE, row.table}});
    float got = 0;
    const std::string out = Output([&] { got = Eval(&e); });
    EXPECT_FLOAT_EQ(got, row.want) << "table " << row.table << " at " << row.x;
    // A missing table or an unusable position is not reported, unlike a table operator that has no
    // operand.
    EXPECT_EQ(out, "");
  }
  // a look-up feeds the operators like any number; its operand may be the time
  X->backEnd->refdef.floatTime = 0.375f;
  // 0.375 * 4 = 1.5 looks up 1.5, and doubled that is 3.
  const expression_t e = Exp({{OP_TIME, 0}, {OP_TABLE, 0}, {OP_NUM, 2}, {OP_MUL, 0}});
  EXPECT_FLOAT_EQ(Eval(&e), 3);
  // a table slot that is empty gives nothing either
  X->tr->shaderTables[2] = nullptr;
  // Index 2 is still below numTables here, so the empty slot itself has to be noticed.
  const expression_t gone = Exp({{OP_NUM, 0.5f}, {OP_TABLE, 2}});
  EXPECT_EQ(Eval(&gone), kDefault);
}

// At time 3 a scroll of 0.5 moves by 1.5, of which the fraction 0.5 is kept; -0.25 gives -0.75 and
// wraps to 0.25. Entity coordinates are multiplied by the time in the same way, whereas scroll2
// uses its expressions as they are: 1.25 becomes 0.25. Rows that contain a scale, stretch or
// turbulence expect 0 on the third axis, because those modifiers scale it by 0.
TEST_F(Expressions, TextureModifiersBuildTheirMatrices) {
  X->backEnd->refdef.floatTime = 3;
  entity.e.shaderTexCoord[0] = 0.25f;
  entity.e.shaderTexCoord[1] = 0.5f;
  auto mod = [](int type) {
    texModInfo_t m;
    memset(&m, 0, sizeof(m));
    // Copied as raw bytes so that TMOD_UNKNOWN, a value outside the enum, can be stored as well.
    memcpy(&m.type, &type, sizeof(int));
    return m;
  };
  auto scale = [&](float s, float t) {
    texModInfo_t m = mod(TMOD_SCALE);
    m.scale[0] = s;
    m.scale[1] = t;
    return m;
  };
  auto scroll = [&](float s, float t) {
    texModInfo_t m = mod(TMOD_SCROLL);
    m.scroll[0] = s;
    m.scroll[1] = t;
    return m;
  };
  auto withExp = [&](int type, float s, float t) {
    texModInfo_t m = mod(type);
    m.sExp = Num(s);
    m.tExp = Num(t);
    // The rotation expression gets the first number, so the rotate2 row passes its 90 degrees as s
    // and its t has no effect.
    m.rExp = Num(s);
    return m;
  };
  texModInfo_t transform = mod(TMOD_TRANSFORM);
  const matrix_t hand = {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 5, 0, 6, 7, 0, 1};
  memcpy(transform.matrix, hand, sizeof(matrix_t));
  texModInfo_t turb = mod(TMOD_TURBULENT);
  // At time 3 the phase is 0.25 + 3 * 0.5 = 1.75. The s scale is 1 + (0.2 * sin(1.75) + 0.1) / 4 =
  // 1.0741993; t uses the sine of 2.0, a quarter further on, and gives 1.0704649. Angles are in
  // radians.
  turb.wave = {GF_SIN, 0.1f, 0.2f, 0.25f, 0.5f};
  texModInfo_t stretch = mod(TMOD_STRETCH);
  // Stretch scales by the inverse of the wave, here 1 / 2, and keeps the centre in place with an
  // offset of 0.5 - 0.5 * 0.5 = 0.25.
  stretch.wave = {GF_SIN, 2.0f, 0.0f, 0.0f, 1.0f};  // a constant 2
  texModInfo_t rotate = mod(TMOD_ROTATE);
  rotate.rotateSpeed = 30;  // -90 degrees at t = 3
  texModInfo_t scaleHalfOpen = withExp(TMOD_SCALE2, 2, 0);
  scaleHalfOpen.tExp.active = brfalse;  // a modifier's default is 0

  const Affine identity = {1, 0, 0, 1, 0, 0, 1};
  // A later modifier acts on the coordinate first. Scale 2 followed by a scroll of 0.5 gives 2 *
  // (s + 0.5), an offset of 1; in the other order it is 2 * s + 0.5. TMOD_NONE stops the list, so
  // a scale behind it has no effect, while an unknown type is passed over and the list goes on.
  const struct {
    const char *what;
    std::vector<texModInfo_t> mods;
    bool entity;
    Affine want;
  } rows[] = {
      {"no modifiers", {}, false, identity},
      {"none first", {mod(TMOD_NONE), scale(2, 3)}, false, identity},
      {"none ends the list", {scale(2, 3), mod(TMOD_NONE), scroll(0.5f, 0)}, false, {2, 0, 0, 3, 0, 0, 0}},
      {"transform", {transform}, false, {1, 2, 3, 4, 6, 7, 5}},
      {"turbulent", {turb}, false, {1.0741993f, 0, 0, 1.0704649f, 0, 0, 0}},
      {"scroll (0.5, 0) at 3", {scroll(0.5f, 0)}, false, {1, 0, 0, 1, 0.5f, 0, 1}},
      {"scroll wraps into 0..1", {scroll(0.25f, -0.25f)}, false, {1, 0, 0, 1, 0.75f, 0.25f, 1}},
      {"scale", {scale(2, 0.5f)}, false, {2, 0, 0, 0.5f, 0, 0, 0}},
      {"stretch about the centre", {stretch}, false, {0.5f, 0, 0, 0.5f, 0.25f, 0.25f, 0}},
      {"rotate about the centre", {rotate}, false, {0, -1, 1, 0, 0, 1, 1}},
      {"entity translate", {mod(TMOD_ENTITY_TRANSLATE)}, true, {1, 0, 0, 1, 0.75f, 0.5f, 1}},
      {"entity translate without an entity", {mod(TMOD_ENTITY_TRANSLATE)}, false, identity},
      {"scroll2", {withExp(TMOD_SCROLL2, 1.25f, -0.25f)}, false, {1, 0, 0, 1, 0.25f, 0.75f, 1}},
      {"scale2", {withExp(TMOD_SCALE2, 2, 3)}, false, {2, 0, 0, 3, 0, 0, 0}},
      {"scale2 with a missing expression", {scaleHalfOpen}, false, {2, 0, 0, 0, 0, 0, 0}},
      {"centerscale", {withExp(TMOD_CENTERSCALE, 2, 3)}, false, {2, 0, 0, 3, -0.5f, -1, 0}},
      {"shear about the centre", {withExp(TMOD_SHEAR, 0.5f, 0.25f)}, false, {1, 0.25f, 0.5f, 1, -0.25f, -0.125f, 1}},
      {"rotate2 about the centre", {withExp(TMOD_ROTATE2, 90, 0)}, false, {0, 1, -1, 0, 1, 0, 1}},
      {"scale, then scroll", {scale(2, 2), scroll(0.5f, 0)}, false, {2, 0, 0, 2, 1, 0, 0}},
      {"scroll, then scale", {scroll(0.5f, 0), scale(2, 2)}, false, {2, 0, 0, 2, 0.5f, 0, 0}},
      {"an unknown type is skipped", {scale(2, 2), mod(TMOD_UNKNOWN), scroll(0.5f, 0)}, false,
       {2, 0, 0, 2, 1, 0, 0}},
  };
  for (const auto &row : rows) {
    // The entity is withheld unless the row asks for it, which lets the same translate modifier be
    // tested with and without one.
    X->backEnd->currentEntity = row.entity ? &entity : nullptr;
    // the modifiers on the heap, exactly as many as given: a read past them is caught
    texModInfo_t *mods = new texModInfo_t[row.mods.size() + 1];
    for (size_t i = 0; i < row.mods.size(); i++) mods[i] = row.mods[i];
    textureBundle_t bundle;
    memset(&bundle, 0, sizeof(bundle));
    bundle.texMods = mods;
    bundle.numTexMods = (uint8_t)row.mods.size();
    matrix_t m;
    // Four 0xff bytes form a NaN, and EXPECT_NEAR fails on a NaN, so an element left unwritten
    // cannot pass by chance.
    memset(m, 0xff, sizeof(m));  // every element must be written
    X->calcTexMatrix(&bundle, m);
    ExpectMatrix(m, row.want, row.what);
    delete[] mods;
  }
}

TEST_F(Expressions, ABundleCountsAtMostFourModifiers) {
  texModInfo_t *mods = new texModInfo_t[TR_MAX_TEXMODS];
  memset(mods, 0, sizeof(texModInfo_t) * TR_MAX_TEXMODS);
  for (int i = 0; i < TR_MAX_TEXMODS; i++) {
    mods[i].type = TMOD_SCALE;
    // With equal scales the result tells how many modifiers were applied: each one doubles it, so
    // four give 16 and a fifth would give 32.
    mods[i].scale[0] = mods[i].scale[1] = 2;
  }
  textureBundle_t bundle;
  memset(&bundle, 0, sizeof(bundle));
  bundle.texMods = mods;
  // Claims far more modifiers than the array holds, so the evaluation has to stop at
  // TR_MAX_TEXMODS by itself.
  bundle.numTexMods = 200;
  matrix_t m;
  X->calcTexMatrix(&bundle, m);
  ExpectMatrix(m, {16, 0, 0, 16, 0, 0, 0}, "four scales of 2");
  delete[] mods;
  // a bundle without a modifier list
  bundle.texMods = nullptr;
  // The count is not zero, so the null list itself must lead to the identity matrix.
  bundle.numTexMods = 3;
  X->calcTexMatrix(&bundle, m);
  ExpectMatrix(m, {1, 0, 0, 1, 0, 0, 1}, "no list");
}

}  // namespace
}  // namespace expressions_test
