// test_script.cpp: the console language: conditions, modifier lists,
// arithmetic into variables, aliases and delays, run through the command
// buffer as a script would run them.
#include "br_test.h"

#include <cmath>
#include <string>
#include <vector>

// Feeds console lines to the command buffer and compares what they print, and the variables they
// set, with exact expected text. ScriptTest brings the console up once per process, releases the
// keys before a test and offers Run, which queues one line, executes the buffer once and returns
// the captured output. DelayTest adds Frame, which runs the delay timers without the buffer, so a
// test decides the order of timers and commands. Variables and aliases are not reset between
// tests, so the exact alias counts need a test that starts with none.
static void ScriptTestInit() {
  // SetUp calls this for every test; the flag limits the bring-up to the first call in the
  // process.
  static bool done = false;
  if (done) return;
  done = true;
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
}

class ScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    ScriptTestInit();
    // The modifier tests leave shift or other keys held, and a later modifier condition would see
    // them.
    for (auto &k : keys) k.down = brfalse;
  }
  // Runs `text` through the buffer and answers what it printed.
  std::string Run(const std::string &text) {
    testing::internal::CaptureStdout();
    // The added newline ends the command. One call makes exactly one execution of the buffer, so
    // Run("") is how the wait tests step forward by one.
    Cbuf_AddText((text + "\n").c_str());
    Cbuf_Execute();
    return testing::internal::GetCapturedStdout();
  }
  std::string Var(const char *name) { return Cvar_VariableString(name); }
};

// ---- conditions

TEST_F(ScriptTest, NumericIfAndStrcmpRunThenOrElseText) {
  // The rows run from text typed in the console, so escapes count twice: the row for 5 > 10 hands
  // the tokenizer two backslashes inside quotes, which it reads as one, giving \echo F. A
  // backslash therefore marks a command just as a slash does. The strcmp rows leave the prefix out
  // and still expect their text to run.
  struct {
    const char *line;
    const char *out;
  } cases[] = {
      {"if 1 <= 1 \"/echo T\" \"/echo F\"", "T\n"},
      {"if 2 <= 1 \"/echo T\" \"/echo F\"", "F\n"},
      {"if 2 <= 1 \"/echo T\"", ""},  // five words, false: nothing runs
      {"if 3 = 3 \"/echo T\"", "T\n"},
      {"if 3 != 3 \"/echo T\" \"/echo F\"", "F\n"},
      {"if -2 < 1 \"/echo T\"", "T\n"},
      {"if 5 > 10 \"/echo T\" \"\\\\echo F\"", "F\n"},
      {"if 10 >= 10 \"/echo T\"", "T\n"},
      {"if 1 => 1 /x", "invalid operator in if command. valid operators are = != < > >= <=\n"},
      {"strcmp abc = abc \"echo T\" \"echo F\"", "T\n"},
      {"strcmp abc = ABC \"echo T\" \"echo F\"", "F\n"},  // case counts
      {"strcmp abc != abd \"echo T\"", "T\n"},
      {"strcmp a < b x", "invalid operator in strcmp command. valid operators are = != \n"},
  };
  for (const auto &c : cases) EXPECT_EQ(Run(c.line), c.out) << c.line;
  // With no text to run, the line is too short and prints the usage instead of comparing.
  EXPECT_NE(Run("strcmp a = a").find("strcmp <string1> <operator> <string2>"), std::string::npos);
}

TEST_F(ScriptTest, ChosenTextWithoutSlashNamesAVariableWhoseValueRuns) {
  Run("set chosen \"echo from variable\"");
  EXPECT_EQ(Run("if 1 = 1 chosen"), "from variable\n");
  // With the slash the word is run as a command line of its own. A variable's name typed alone
  // prints its value and default, and these are equal because set created the variable.
  EXPECT_EQ(Run("if 1 = 1 /chosen"), "\"chosen\" is:\"echo from variable^7\" default:\"echo from variable^7\"\n");
}

TEST_F(ScriptTest, IfUsagePrintsTheModifierListWhole) {
  std::string out = Run("if");
  EXPECT_NE(out.find("-- modifiers are shift, ctrl, alt, command/cmd, mode, super; ! negates; e.g. shift,!alt\n"),
            std::string::npos);
  EXPECT_NE(out.find("-- commands are cvar names unless prefixed with / or \\\n"), std::string::npos);
}

TEST_F(ScriptTest, ModifierIfChecksHeldAndReleasedKeys) {
  struct {
    bool shift, alt;
    const char *out;
  } cases[] = {
      {true, false, "T\n"},
      {true, true, "F\n"},
      {false, false, "F\n"},
      {false, true, "F\n"},
  };
  for (const auto &c : cases) {
    // The rows cover the four combinations of the two keys, and only shift held with alt released
    // may pass. Keys are set before Run because the condition reads them when the command
    // executes.
    keys[K_SHIFT].down = c.shift ? brtrue : brfalse;
    keys[K_ALT].down = c.alt ? brtrue : brfalse;
    EXPECT_EQ(Run("if shift,!alt \"/echo T\" \"/echo F\""), c.out) << c.shift << c.alt;
    // The quotes keep a list with blanks in one word; without them its parts would be taken for
    // the texts to run.
    EXPECT_EQ(Run("if \"  SHIFT , !alt\" \"/echo T\" \"/echo F\""), c.out) << "spaces and case";
    EXPECT_EQ(Run("if \"shift !alt\" \"/echo T\" \"/echo F\""), c.out) << "blank-separated";
  }
}

TEST_F(ScriptTest, InvalidModifierListsRunNothing) {
  keys[K_SHIFT].down = brtrue;
  // A contradictory list is an error, not a false condition, so the else text stays silent too.
  EXPECT_EQ(Run("if shift,!shift \"/echo T\" \"/echo F\""), "can't have shift both pressed and not pressed\n");
  // The name must match whole: shiftx is not taken for shift. The message shows the list without
  // its leading blank.
  EXPECT_EQ(Run("if \" shiftx\" \"/echo T\" \"/echo F\""), "unknown modifier key name in \"shiftx\"\n");
  // cmd and command are two names of one modifier, so they clash, and the message uses the long
  // one.
  EXPECT_EQ(Run("if cmd,!command \"/echo T\""), "can't have command both pressed and not pressed\n");
  EXPECT_EQ(Run("if \"\" \"/echo T\" \"/echo F\""), "");  // an empty list counts 0
}

TEST_F(ScriptTest, ModcaseRunsTheBestScoringPairOrTheDefault) {
  // Two complete pairs, and below the same pairs with a fifth word left over, which serves as the
  // default.
  const char *even = "modcase shift \"/echo one\" shift,ctrl \"/echo two\"";
  const char *odd = "modcase shift \"/echo one\" shift,ctrl \"/echo two\" \"/echo default\"";
  keys[K_SHIFT].down = keys[K_CTRL].down = brtrue;
  // Both lists hold here, since the first does not ask about ctrl. The second matches two keys
  // against one and wins, although it comes later.
  EXPECT_EQ(Run(even), "two\n");
  keys[K_CTRL].down = brfalse;
  EXPECT_EQ(Run(even), "one\n");
  keys[K_SHIFT].down = brfalse;
  // No list matches and there is no default, so nothing runs.
  EXPECT_EQ(Run(even), "");
  EXPECT_EQ(Run(odd), "default\n");
  // An unknown key name stops the command: not even the default runs.
  EXPECT_EQ(Run("modcase bogus \"/echo one\" \"/echo default\""), "unknown modifier key name in \"bogus\"\n");
  EXPECT_EQ(Run("modcase x"), "modcase <modifiers> <command> [<modifiers> <command>] \xe2\x80\xa6 [<command>]\n");
}

// ---- arithmetic

TEST_F(ScriptTest, MathComputesIntoTheVariableAndRefusesDivisionByZero) {
  // The rows start from m = 5. A whole result is stored without decimals (5 + 2 gives 7), a
  // fractional one with six (5 * 1.5 gives 7.500000). The form with = computes from its two
  // numbers and ignores the old value, and a refused division leaves the 5 in place.
  struct {
    const char *line;
    const char *value;
    const char *out;
  } cases[] = {
      {"math m + 2", "7", ""},
      {"math m / 0", "5", "Cannot divide by 0!\n"},
      {"math m ++", "6", ""},
      {"math m --", "4", ""},
      {"math m * 1.5", "7.500000", ""},
      {"math m = 10 - 4", "6", ""},
      {"math m = 1 / 0", "5", "Cannot divide by 0!\n"},
  };
  for (const auto &c : cases) {
    Run("set m 5");
    EXPECT_EQ(Run(c.line), c.out) << c.line;
    EXPECT_EQ(Var("m"), c.value) << c.line;
  }
  Run("set m 5");
  // An unknown operator, a doubled one, a missing one and a bad one after = all end in the usage
  // text with the variable unchanged.
  for (const char *bad : {"math m ^ 2", "math m **", "math m", "math m = 1 % 2"}) {
    EXPECT_NE(Run(bad).find("valid operators are + - * / \n"), std::string::npos) << bad;
    EXPECT_EQ(Var("m"), "5") << bad;
  }
}

TEST_F(ScriptTest, MathObeysTheVariablesProtections) {
  Cvar_Get("m_ro", "5", CVF_READ_ONLY);
  // math must respect the read-only flag as a typed assignment would, so the sum is refused and 5
  // stays.
  EXPECT_EQ(Run("math m_ro + 1"), "m_ro is read only.\n");
  EXPECT_EQ(Var("m_ro"), "5");
}

TEST_F(ScriptTest, CalcPrintsTheWordsAsTypedAndTheResult) {
  // x multiplies like *. Unlike math, calc prints six decimals even for a whole result.
  EXPECT_EQ(Run("calc 1.5 x 4"), "1.5 x 4 = 6.000000\n");
  // The absent third word prints as nothing, hence the two blanks before the equals sign, and
  // counts as 0: 7 - 0 = 7.
  EXPECT_EQ(Run("calc 7 -"), "7 -  = 7.000000\n");  // a missing number reads as empty
  EXPECT_EQ(Run("calc 1 / 0"), "Cannot divide by 0!\n");
  EXPECT_EQ(Run("calc 1 % 2"), "calc <number> <function> <number>, accepted functions: +, -, /, */x\n");
}

TEST_F(ScriptTest, ConcatJoinsValuesAndCutsAt255) {
  Run("set c1 ab; set c2 cd");
  // An unknown variable adds nothing and a name may repeat: ab, nothing, cd, ab.
  Run("concat cj c1 nosuch c2 c1");
  EXPECT_EQ(Var("cj"), "abcdab");
  std::string big(200, 'x');
  Run("set cbig " + big);
  // 200 + 200 characters would make 400; the first 255 are kept.
  Run("concat cj cbig cbig");
  EXPECT_EQ(Var("cj"), std::string(255, 'x'));
}

TEST_F(ScriptTest, RandomStaysInItsRange) {
  // Equal bounds leave a single possible value, so the range must include both ends and a span of
  // zero must work.
  Run("random r 7 7");
  EXPECT_EQ(Var("r"), "7");
  for (int i = 0; i < 50; i++) {
    Run("random r 10 -3");  // either order
    int v = Cvar_VariableIntegerValue("r");
    EXPECT_GE(v, -3);
    EXPECT_LE(v, 10);
  }
  EXPECT_EQ(Run("random r 1"), "random <variableToSet> <value1> <value2>\n");
}

TEST_F(ScriptTest, RandomOverTheWholeIntegerRangeStaysInIt) {
  // Values at and past the ends of a long: their span does not fit one.
  const char *const extremes[] = {
      "random r -2147483648 2147483647", "random r 2147483647 -2147483648",
      "random r -99999999999 99999999999", "random r 2147483647 2147483647",
  };
  for (const char *line : extremes) {
    for (int i = 0; i < 20; i++) {
      EXPECT_EQ(Run(line), "") << line;
      // Read as a double because the stored value can be 2147483648, one more than a 32-bit int
      // holds.
      double v = atof(Var("r").c_str());
      EXPECT_GE(v, -2147483648.0) << line;
      EXPECT_LE(v, 2147483648.0) << line;  // the float nearest to the top
      // Even at this size the result must be a whole number.
      EXPECT_EQ(v, floor(v)) << line;
    }
  }
}

TEST_F(ScriptTest, VstrWaitAndEcho) {
  Run("set vs \"echo one; echo two\"");
  // vstr puts the variable's text into the buffer, where the semicolon splits it, and both
  // commands run in the same execution.
  EXPECT_EQ(Run("vstr vs"), "one\ntwo\n");
  EXPECT_EQ(Run("vstr"), "vstr <variablename> : execute a variable command\n");
  // wait 2: this execution stops, the next one is skipped, the third goes on.
  EXPECT_EQ(Run("echo a; wait 2; echo b"), "a\n");
  EXPECT_EQ(Run(""), "");
  EXPECT_EQ(Run(""), "b\n");
  Run("wait -5");
  EXPECT_EQ(cmd_wait, 1);  // a negative count waits one execution
  // Text added during a wait stays queued; the execution after it prints it.
  EXPECT_EQ(Run("echo c"), "");
  EXPECT_EQ(Run(""), "c\n");
}

TEST_F(ScriptTest, AVariableThatRunsItselfEndsWithTheLoopWarning) {
  Run("set loop \"vstr loop\"");
  // The value inserts itself again whenever it runs, so without the limit on insertions
  // Cbuf_Execute would never return.
  EXPECT_NE(Run("vstr loop").find("insertions in one command execution"), std::string::npos);
  // The exact output shows that nothing of the loop is left in the buffer.
  EXPECT_EQ(Run("echo still here"), "still here\n");
}

// ---- aliases

TEST_F(ScriptTest, QuotedAliasBodyRunsItsCommands) {
  // The quotes stop the semicolon from ending the alias command, so both echoes become the body.
  Run("alias both \"echo A; echo B\"");
  EXPECT_EQ(Run("both"), "A\nB\n");
  EXPECT_EQ(Run("alias both"), "both \xe2\x87\x92 echo A; echo B\n");
}

TEST_F(ScriptTest, RedefinedAliasIsOneAliasAndAppendsTypedWords) {
  Run("alias greet echo hello");
  Run("alias greet echo hi");
  // The body is echo hi, and the words typed after the alias name follow it.
  EXPECT_EQ(Run("greet there you"), "hi there you\n");
  EXPECT_EQ(Run("aliaslist"), "greet \xe2\x87\x92 echo hi\n1 aliases\n");
}

TEST_F(ScriptTest, AliasRefusals) {
  // The self-reference check ignores case, and so does the builtin check below: ECHO is refused
  // because of echo.
  EXPECT_EQ(Run("alias me ME"), "Can't make an alias to itself\n");
  EXPECT_EQ(Run("alias ECHO say"), "Can't override a builtin function with an alias\n");
  // A name without a body asks for the alias and creates nothing, as the count of 0 below
  // confirms.
  EXPECT_EQ(Run("alias nosuch"), "Alias nosuch does not exist\n");
  EXPECT_EQ(Run("aliaslist"), "0 aliases\n");
}

TEST_F(ScriptTest, AliasChangesMarkTheConfigurationModified) {
  // The order matters: mk is created, shown, then removed. Showing it sets the mark too, and so
  // does clearaliases with no alias left.
  for (const char *line : {"alias mk echo x", "alias mk", "unalias mk", "clearaliases"}) {
    // Cleared for every line, or the mark of the first would satisfy the checks of the rest.
    cvar_modifiedFlags = 0;
    Run(line);
    EXPECT_TRUE(cvar_modifiedFlags & CVF_ARCHIVED) << line;
  }
  cvar_modifiedFlags = 0;
  // A refused alias changes nothing and must leave the mark clear.
  Run("alias me me");
  EXPECT_FALSE(cvar_modifiedFlags & CVF_ARCHIVED);
}

TEST_F(ScriptTest, UnaliasByAnySpellingRemovesEveryCommandOfTheAlias) {
  Run("alias Shout echo loud");
  Run("alias shout echo louder");  // another spelling adds a second command
  EXPECT_TRUE(Cmd_CommandExists("Shout"));
  EXPECT_TRUE(Cmd_CommandExists("shout"));
  // A third spelling, equal to neither name, must remove both commands. A command left behind
  // would have no alias to run.
  Run("unalias SHOUT");
  EXPECT_FALSE(Cmd_CommandExists("Shout"));
  EXPECT_FALSE(Cmd_CommandExists("shout"));
  EXPECT_EQ(Run("aliaslist"), "0 aliases\n");

  Run("alias one echo 1; alias Two echo 2");
  Run("clearaliases");
  EXPECT_FALSE(Cmd_CommandExists("one"));
  EXPECT_FALSE(Cmd_CommandExists("Two"));
}

TEST_F(ScriptTest, AliasesWithNamesLongerThanALineAreRemovedWhole) {
  // Text run at once (module commands, delays) is not cut into buffer lines,
  // so an alias name can be longer than any line buffer.
  for (size_t length : {1023u, 1024u, 1100u, 4000u}) {
    std::string name(length, 'a');
    // Only the last letter differs in case. A copy of the name cut short would lose it, and the
    // command registered under the full name would survive the removal.
    name[length - 1] = 'Z';
    Cmd_ExecuteString(("alias " + name + " echo long").c_str());
    ASSERT_TRUE(Cmd_CommandExists(name.c_str())) << length;
    std::string lower = name;
    lower[length - 1] = 'z';
    Cmd_ExecuteString(("unalias " + lower).c_str());
    EXPECT_FALSE(Cmd_CommandExists(name.c_str())) << length;
    EXPECT_EQ(Run("aliaslist"), "0 aliases\n") << length;
    // Created again so that clearaliases, the other way to remove an alias, meets the long name as
    // well.
    Cmd_ExecuteString(("alias " + name + " echo long").c_str());
    Run("clearaliases");
    EXPECT_FALSE(Cmd_CommandExists(name.c_str())) << length;
  }
}

TEST_F(ScriptTest, AnAliasCommandWithoutItsAliasOnlyWarns) {
  Run("alias ghostly echo boo");
  // Borrows the function that runs aliases for a command that has no alias. The function looks the
  // alias up by the command's own name, so it finds none for orphan.
  Cmd_AddCommand("orphan", Cmd_FindCommand("ghostly")->function);
  EXPECT_EQ(Run("orphan"), "WARNING: Alias orphan doesn't exist\n");
  EXPECT_EQ(Run("ghostly"), "boo\n");
}

TEST_F(ScriptTest, MutuallyRecursiveAliasesEndWithTheLoopWarning) {
  Run("alias ping pong; alias pong ping");
  EXPECT_NE(Run("ping").find("insertions in one command execution"), std::string::npos);
  EXPECT_EQ(Run("echo alive"), "alive\n");
}

TEST_F(ScriptTest, CmdlistFiltersIgnoringCase) {
  EXPECT_EQ(Run("cmdlist UNDELAY*"), "undelayAll\nundelay\n2 commands\n");  // table order
}

// ---- delays

class DelayTest : public ScriptTest {
 protected:
  std::string Frame() {
    testing::internal::CaptureStdout();
    // Only the timers run here. A command that inserts text into the buffer, such as vstr or an
    // alias, prints nothing until the next Run.
    Cdelay_Frame();
    return testing::internal::GetCapturedStdout();
  }
  // Tests leave delays pending, up to a full table, and these would take slots from or fire in a
  // later test.
  void TearDown() override { Run("undelayAll"); }
};

TEST_F(DelayTest, AFrameDelayRunsAtTheSecondTimerRun) {
  Run("delay 2f \"echo two frames\"");
  EXPECT_EQ(Frame(), "");
  EXPECT_EQ(Frame(), "two frames\n");
  // A delay runs once: its slot is free after it fires.
  EXPECT_EQ(Frame(), "");
}

TEST_F(DelayTest, AMillisecondDelayRunsOnceItsTimeHasPassed) {
  Run("delay named 20 \"echo a b\"");
  EXPECT_EQ(Frame(), "");
  // Twice the delay, so that a coarse clock still sees the 20 ms as passed.
  Sys_Sleep(40);
  EXPECT_EQ(Frame(), "a b\n");
  EXPECT_EQ(Frame(), "");
}

TEST_F(DelayTest, DelayedTextIsOneCommand) {
  // Delayed text runs at once as one line: ';' does not split it.
  Run("set both2 \"echo x; echo y\"");
  Run("delay 1f \"vstr both2\"");
  EXPECT_EQ(Frame(), "");  // vstr inserts; the frame's buffer run executes
  EXPECT_EQ(Run(""), "x\ny\n");
}

TEST_F(DelayTest, RefusalsAndTheSlotLimit) {
  const char *usage = "delay (name) <delay in milliseconds> <command>\ndelay <delay in frames>f <command>\n"
                      "executes <command> after the delay\n";
  EXPECT_EQ(Run("delay 0 echo"), "delay: the delay must be a positive integer\n");
  EXPECT_EQ(Run("delay n -5f echo"), "delay: the delay must be a positive integer\n");
  EXPECT_EQ(Run("delay 5"), usage);
  // The command must be one word; echo a b without quotes makes too many and gets the usage.
  EXPECT_EQ(Run("delay 5 echo a b"), usage);
  // Frame is never called here, so no delay ends and every slot stays taken for the refusal below.
  for (int i = 0; i < MAX_DELAYED_COMMANDS; i++) EXPECT_EQ(Run("delay 100f echo"), "");
  EXPECT_EQ(Run("delay 100f echo"), "WARNING: Maximum amount of delayed commands reached\n");
}

// The completion checks collect the names they are given here. It is shared by the tests, so clear
// it before a completion call.
static std::vector<std::string> seen;
static void See(const char *s) { seen.push_back(s); }

TEST_F(DelayTest, TheLongestDelaysWaitInsteadOfRunningAtOnce) {
  // Deadlines that would pass the top of an int must not wrap around into
  // the past (running at once) or onto 0 (a slot that looks free).
  const char *const longest[] = {
      "delay 2147483647 \"echo early\"",    "delay n1 2147483648 \"echo early\"",
      "delay n2 99999999999999 \"echo early\"", "delay 2147483647f \"echo early\"",
      "delay n3 99999999999999f \"echo early\"",
  };
  for (const char *line : longest) EXPECT_EQ(Run(line), "") << line;
  for (int i = 0; i < 3; i++) EXPECT_EQ(Frame(), "");
  seen.clear();
  Cmd_DelayCompletion(See);
  // Silence alone could also mean that a delay was lost, so the five slots are counted as well.
  EXPECT_EQ(seen.size(), sizeof(longest) / sizeof(longest[0])) << "every delay still holds its slot";
}

TEST_F(DelayTest, UndelayMatchesNameAndTextSubstrings) {
  Run("delay alpha 9f \"echo one\"; delay alphabet 9f \"echo two\"; delay beta 9f \"echo one\"; delay 9f x");
  // Both words must match. alpha is also part of alphabet, but that one's text is echo two; beta
  // has the right text but the wrong name. The nameless delay is listed as an empty string.
  Run("undelay alpha one");
  seen.clear();
  Cmd_DelayCompletion(See);
  EXPECT_EQ(seen, (std::vector<std::string>{"alphabet", "beta", ""}));
  Run("undelay \"\" \"\"");  // an empty name matches anonymous delays too
  seen.clear();
  Cmd_DelayCompletion(See);
  EXPECT_TRUE(seen.empty());
}

TEST_F(DelayTest, ADelayedCommandMayScheduleAnotherInItsOwnSlot) {
  Run("alias tick echo tick");
  Run("delay 1f \"delay 1f tick\"");
  EXPECT_EQ(Frame(), "");  // schedules the next one
  seen.clear();
  Cmd_DelayCompletion(See);
  // One entry means that the first delay is gone and the new one was neither wiped with it nor run
  // in the same frame.
  EXPECT_EQ(seen.size(), 1u);
  // The timer fires tick, but an alias only inserts its body, so the word appears at the next Run.
  EXPECT_EQ(Frame(), "");
  EXPECT_EQ(Run(""), "tick\n");
}

TEST_F(ScriptTest, AliasCompletionListsAliasesInListOrder) {
  Run("alias first echo 1; alias second echo 2");
  seen.clear();
  Cmd_AliasCompletion(See);
  // A new alias goes to the head of the list, so the latest comes first.
  EXPECT_EQ(seen, (std::vector<std::string>{"second", "first"}));
}
