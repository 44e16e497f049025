// The material text store (which duplicate wins, files refused whole, name
// matching, table limits, a malformed guide use), the expression compiler
// and its console bench, and the run-time material texts.
#include "material_bench.h"

namespace {

// Fixture for the text store and the expression compiler. Compile runs the parser on a string and
// leaves the expression in exp, the unread text in rest and the printed output as its result;
// Postfix then turns exp into a string to compare.
class MaterialStore : public MaterialBench {
 protected:
  // The postfix form of a compiled expression as words: numbers as written
  // by %g, operators by name, "T<index>" for a table.
  static std::string Postfix(const expression_t &exp) {
    // Indexed by operator type, so the words must follow the enum's order up to OP_NUM.
    static const char *const names[] = {"bad", "&&", "||", ">=", "<=", "==", "!=", "+", "-", "/", "%", "*", "neg",
                                        "<", ">", "(", ")", "[", "]"};
    std::string out;
    for (int i = 0; i < exp.numOps; i++) {
      const expOperation_t &op = exp.ops[i];
      char word[32];
      // Numbers, time and tables are sorted out first because they carry a value or have no entry
      // in names. Any other type from OP_NUM upwards falls through to "op" and its number, which
      // keeps the index inside the array.
      if (op.type == OP_NUM) snprintf(word, sizeof(word), "%g", op.value);
      else if (op.type == OP_TIME) snprintf(word, sizeof(word), "time");
      else if (op.type == OP_TABLE) snprintf(word, sizeof(word), "T%d", (int)op.value);
      else if (op.type < OP_NUM) snprintf(word, sizeof(word), "%s", names[op.type]);
      else snprintf(word, sizeof(word), "op%d", op.type);
      if (!out.empty()) out += " ";
      out += word;
    }
    return out;
  }

  expression_t exp;
  std::string rest;  // the text left after the expression
  // The parser gets a writable copy and moves p along it, so rest is copied out as a string before
  // the next call reuses the static buffer. Text beyond 4095 characters is cut. A null p after the
  // call is reported as "(end)".
  std::string Compile(const std::string &text) {
    static char buffer[4096];
    snprintf(buffer, sizeof(buffer), "%s", text.c_str());
    // Cleared on each call, so no operation or active flag is left over from the previous
    // expression.
    memset(&exp, 0, sizeof(exp));
    char *p = buffer;
    const std::string out = Output([&] { M->parseExpression(&p, &exp); });
    rest = p ? p : "(end)";
    return out;
  }
};

TEST_F(MaterialStore, TheLaterListedFileWins) {
  Write("scripts/a.shader", "dup/mat\n{\n  sort 5\n  forceOpaque\n}\ntable tab { { 1, 2 } }\n");
  Write("scripts/b.shader", "dup/mat\n{\n  sort 7\n  forceOpaque\n}\ntable tab { { 3 4 5 } }\n");
  // Fixes the order in which the directory listing returns the files; the winner depends on it.
  matbench::Orders()["scripts"] = {"a.shader", "b.shader"};
  Init();
  Find("dup/mat");
  // Sort 7 comes from b.shader, the later file. The table follows the same rule: one entry
  // remains, with b's three values, so the duplicate neither adds a second table nor mixes its
  // values in.
  EXPECT_EQ(M->working->sort, 7);
  ASSERT_EQ(M->tr->numTables, 1);
  EXPECT_EQ(M->tr->shaderTables[0]->numValues, 3);
  EXPECT_EQ(M->tr->shaderTables[0]->values[0], 3);
}

// Both broken files start with a well-formed material, and that one is lost too: a file is taken
// whole or not at all. The third file shows that the refusal does not spread to its neighbours.
TEST_F(MaterialStore, AFileWithOneMalformedStatementGivesNothing) {
  Write("scripts/bad.shader", "good/one\n{\n  forceOpaque\n}\nbad/two\n  sort 5\n");
  Write("scripts/unbalanced.shader", "good/three\n{\n  forceOpaque\n}\nbad/four\n{\n  {\n}\n");
  Write("scripts/fine.shader", "good/five\n{\n  forceOpaque\n}\n");
  const std::string out = Init();
  EXPECT_NE(out.find("WARNING: Bad shader file scripts/bad.shader has incorrect syntax.\n"), std::string::npos);
  EXPECT_NE(out.find("WARNING: Bad shader file scripts/unbalanced.shader has incorrect syntax.\n"), std::string::npos);
  EXPECT_FALSE(M->findInText("good/one"));
  EXPECT_FALSE(M->findInText("good/three"));
  EXPECT_TRUE(M->findInText("good/five"));
}

TEST_F(MaterialStore, NamesMatchWithoutCaseOrExtensionButNotAcrossSlashes) {
  Write("scripts/names.shader", "textures/foo\n{\n  forceOpaque\n}\nback\\slash\n{\n  forceOpaque\n}\n");
  Init();
  // The look-up ignores case and the extension, but the material keeps the caller's spelling
  // without ".tga".
  Find("Textures/Foo.tga");
  EXPECT_TRUE(found->explicitlyDefined);
  EXPECT_STREQ(found->name, "Textures/Foo");
  // A backslash in the name asked for is not converted, so it fails to match the stored
  // "textures/foo".
  EXPECT_FALSE(M->findInText("textures\\foo"));
  // the store's own backslashes became '/'
  EXPECT_TRUE(M->findInText("back/slash"));
  // the hash treats both the same and stops at a dot
  EXPECT_EQ(M->hash("a\\b.c", 2048), M->hash("A/B", 2048));
}

// Goes over both limits at once. The big table has 1030 values, of which 1024 are kept. Together
// with the 1024 small tables it makes 1025, one more than fits, so the last one, t1023, is
// dropped.
TEST_F(MaterialStore, TableLimits) {
  std::string big = "table big\n{\n  snap\n  {\n";
  // Commas and blanks alternate because both must work as separators.
  for (int i = 0; i < 1030; i++) big += std::to_string(i) + (i % 2 ? ", " : " ");
  big += "\n  }\n}\n";
  std::string many;
  for (int i = 0; i < 1024; i++) many += "table t" + std::to_string(i) + " { clamp { " + std::to_string(i) + " } }\n";
  Write("scripts/tables.shader", big + many);
  const std::string out = Init();
  // Six values are over the limit, but the warning must appear once for the table, not once for
  // each value lost.
  size_t hits = 0;
  for (size_t at = out.find("WARNING: FUNCTABLE_SIZE hit\n"); at != std::string::npos;
       at = out.find("WARNING: FUNCTABLE_SIZE hit\n", at + 1))
    hits++;
  EXPECT_EQ(hits, 1u);
  EXPECT_NE(out.find("WARNING: GeneratePermanentShaderTables - MAX_SHADER_TABLES hit\n"), std::string::npos);
  ASSERT_EQ(M->tr->numTables, 1024);
  const shaderTable_t *t = M->tr->shaderTables[0];
  EXPECT_STREQ(t->name, "big");
  EXPECT_EQ(t->numValues, 1024);
  EXPECT_EQ(t->values[1023], 1023);
  EXPECT_TRUE(t->snap);
  EXPECT_FALSE(t->clamp);
  EXPECT_TRUE(M->tr->shaderTables[1]->clamp);
  // the dropped table's name is an unknown word; a kept one is a table
  EXPECT_NE(Compile("t1023 [ 1 ]").find("WARNING: unknown token 't1023'"), std::string::npos);
  // The big table takes index 0 and shifts the small ones by one, so t1022 is table 1023, the last
  // slot.
  Compile("t1022 [ 1 ]");
  EXPECT_EQ(Postfix(exp), "1 T1023");
}

TEST_F(MaterialStore, StatementsAfterAMalformedGuideUseAreNotFound) {
  // z.shader is listed last, so its text comes first in the store, and its
  // bare "guide" swallows the next file's first statement
  Write("scripts/z.shader", "first/one\n{\n  forceOpaque\n}\nguide\n");
  Write("scripts/a.shader", "after/one\n{\n  forceOpaque\n}\nafter/two\n{\n  forceOpaque\n}\n");
  const std::string out = Init();
  // The bare guide takes "after/one" and "{" as its own words, then meets forceOpaque where it
  // needs "(". Reading ends there: after/two is missing although its text is well formed, while
  // first/one, read earlier, stays.
  EXPECT_NE(out.find("expected ( found 'forceOpaque'"), std::string::npos) << out;
  EXPECT_TRUE(M->findInText("first/one"));
  EXPECT_FALSE(M->findInText("after/two"));
}

TEST_F(MaterialStore, NoScriptFiles) {
  const std::string out = Init();
  EXPECT_NE(out.find("WARNING: no shader files found\n"), std::string::npos);
  EXPECT_FALSE(M->findInText("anything"));
  // the start still made the built-in and external materials
  EXPECT_STREQ(M->tr->defaultShader->name, "<default>");
  EXPECT_EQ(M->tr->defaultShader->index, 0);
  EXPECT_TRUE(M->tr->defaultPointLightShader->defaultShader);
}

TEST_F(MaterialStore, ExpressionsCompileToPostfix) {
  Write("scripts/t.shader", "table sinTable { { 0 1 0 -1 } }\n");
  Init();
  // postfix and value are checked for active rows only. A null warning means the compiler must
  // print nothing at all.
  struct {
    const char *text;
    const char *postfix;
    float value;  // by the stand-in evaluator (time reads as 0)
    bool active;
    const char *warning;
  } rows[] = {
      {"-time", "time neg", 0, true, nullptr},
      {"time - -2", "time 2 neg -", 2, true, nullptr},
      {"2 * 3 + 4", "2 3 * 4 +", 10, true, nullptr},
      {"8 - 2 - 1", "8 2 - 1 -", 5, true, nullptr},
      {"sinTable[time * 0.5]", "time 0.5 * T0", 0, true, nullptr},
      // a table look-up is a value: the '-' after it subtracts
      {"sinTable[time] - 1", "time T0 1 -", -1, true, nullptr},
      {"( 1 + 2", "1 2 +", 3, true, nullptr},
      {"1 + 2 )", "", 0, false, "WARNING: invalid infix expression in shader"},
      {"table [ 1 ]", "1", 1, true, "WARNING: unknown token 'table' for arithmetic expression in shader"},
      {"2 == 2 && 1 < 0", "2 2 == 1 0 < &&", 0, true, nullptr},
  };
  // "8 - 2 - 1" gives 5 because equal operators group from the left; grouping from the right would
  // give 7. A missing ")" is tolerated, but a surplus one makes the expression inactive. An
  // unknown word is dropped with a warning and the rest still compiles, so "table [ 1 ]" leaves
  // just 1.
  for (const auto &row : rows) {
    const std::string out = Compile(row.text);
    EXPECT_EQ(exp.active, row.active) << row.text << out;
    if (row.active) EXPECT_EQ(Postfix(exp), row.postfix) << row.text;
    // The default -99 matches no row, so an evaluation that fell back to it would show.
    if (row.active) EXPECT_EQ(M->evalExpression(&exp, -99), row.value) << row.text;
    if (row.warning) EXPECT_NE(out.find(row.warning), std::string::npos) << row.text << out;
    else EXPECT_EQ(out, "") << row.text;
  }
  // The comma ends the expression and is consumed, so the remaining text starts at the blank after
  // it.
  Compile("1, 2");
  EXPECT_EQ(Postfix(exp), "1");
  EXPECT_EQ(rest, " 2");
  // an expression ends at its line
  Compile("1 +\n2");
  EXPECT_EQ(Postfix(exp), "1 +");
  EXPECT_EQ(rest, "2");
}

TEST_F(MaterialStore, TooManyOperationsEndInactive) {
  Init();
  std::string text;
  // Twenty-one numbers and twenty operators, 41 operations in all, which is more than an
  // expression can hold.
  for (int i = 0; i < 20; i++) text += "1 + ";
  text += "1\nnext";
  const std::string out = Compile(text);
  EXPECT_FALSE(exp.active);
  EXPECT_NE(out.find("WARNING: too many arithmetic expression operations in shader"), std::string::npos);
  EXPECT_EQ(rest, "next");  // the rest of the line is skipped
}

TEST_F(MaterialStore, ShaderexpCommand) {
  Init();
  // Three numbers and two operators make the 5 operations. The result 7 shows that the
  // multiplication binds first; working left to right would give 9.
  std::string out = Output([] { ASSERT_TRUE(Fake_ExecuteCommand("shaderexp 1 + 2 * 3")); });
  EXPECT_NE(out.find("5 total ops\n"), std::string::npos) << out;
  EXPECT_NE(out.find("7.000000 result\n"), std::string::npos) << out;
  // an over-long command line is cut, never overrun
  std::string line = "shaderexp";
  for (int i = 0; i < 700; i++) line += " 1";
  out = Output([&] { ASSERT_TRUE(Fake_ExecuteCommand(line.c_str())); });
  EXPECT_NE(out.find("total ops"), std::string::npos);
}

// Table look-ups scale the index by the number of values and blend neighbours: 0.375 * 4 = 1.5,
// halfway between 1 and 2. At 0.875 the position is 3.5, so the last value 3 blends with the
// first, 0, and gives 1.5 again. The clamped table holds its last value, 3, for index 2. A zero
// divisor leaves the left operand in both rows that use one.
TEST_F(MaterialStore, ShaderexpPrintsTheEvaluatedValue) {
  Write("scripts/tables.shader", "table steps { { 0, 1, 2, 3 } }\ntable held { clamp { 0, 1, 2, 3 } }\n");
  Init();
  const struct {
    const char *line, *result;
  } rows[] = {
      {"shaderexp 1 / 0", "1.000000 result\n"},
      {"shaderexp -7 % 3", "-1.000000 result\n"},
      {"shaderexp 5 % 0", "5.000000 result\n"},
      {"shaderexp 2 - 5 - 1", "-4.000000 result\n"},
      {"shaderexp steps[0.375]", "1.500000 result\n"},
      {"shaderexp steps[0.875]", "1.500000 result\n"},
      {"shaderexp held[2]", "3.000000 result\n"},
      {"shaderexp steps[0.25] + 1", "2.000000 result\n"},
      {"shaderexp sound * 3", "1.500000 result\n"},
      {"shaderexp fragmentShaders", "1.000000 result\n"},
      {"shaderexp parm1", "1.000000 result\n"},  // no entity, no light
      {"shaderexp 1 +", "0.000000 result\n"},    // too few operands: the default
  };
  for (const auto &row : rows) {
    const std::string out = Output([&] { ASSERT_TRUE(Fake_ExecuteCommand(row.line)); });
    EXPECT_NE(out.find(row.result), std::string::npos) << row.line << "\n" << out;
  }
}

TEST_F(MaterialStore, RunTimeMaterialTexts) {
  const std::string longName(64, 'n');
  // The rows run in order on one list, each starting from what the previous row left, so they
  // cannot be reordered. A name with null text removes that entry, or is refused if there is none;
  // an empty text is refused; null for both clears the list. DYN/A is refused because names are
  // compared without case.
  struct {
    const char *name, *text;
    brboolean result;
    const char *warning;
    const char *list;  // the names in the list afterwards
  } rows[] = {
      {"dyn/a", "dyn/a { }", brtrue, nullptr, "dyn/a"},
      {"dyn/b", "dyn/b { }", brtrue, nullptr, "dyn/a dyn/b"},
      {"DYN/A", "dyn/a { }", brfalse, "WARNING: RE_LoadDynamicShader shader DYN/A already exists!", "dyn/a dyn/b"},
      {nullptr, "x", brfalse, "WARNING: RE_LoadDynamicShader called with NULL shadername and non-NULL shadertext:",
       "dyn/a dyn/b"},
      {longName.c_str(), "x", brfalse, "exceeds MAX_BRPATH", "dyn/a dyn/b"},
      {"dyn/c", nullptr, brfalse, "WARNING: RE_LoadDynamicShader new shader dyn/c has NULL shadertext!",
       "dyn/a dyn/b"},
      {"dyn/c", "", brfalse, "has NULL shadertext!", "dyn/a dyn/b"},
      {"dyn/a", nullptr, brtrue, nullptr, "dyn/b"},  // the first entry, removed alone
      {"dyn/c", "dyn/c { }", brtrue, nullptr, "dyn/b dyn/c"},
      {nullptr, nullptr, brtrue, nullptr, ""},
  };
  for (const auto &row : rows) {
    brboolean result = brfalse;
    const std::string out = Output([&] { result = re->LoadDynamicShader(row.name, row.text); });
    EXPECT_EQ(result, row.result) << (row.name ? row.name : "(null)");
    if (row.warning) EXPECT_NE(out.find(row.warning), std::string::npos) << out;
    std::string names;
    for (const dynamicshader_t *d = *M->dynamicList; d; d = d->next) {
      if (!names.empty()) names += " ";
      // Every text in the table that gets stored begins with its five-character name, so the first
      // five characters identify the entry.
      names += std::string(d->shadertext).substr(0, 5);
    }
    EXPECT_EQ(names, row.list) << (row.name ? row.name : "(null)");
  }
}

}  // namespace
