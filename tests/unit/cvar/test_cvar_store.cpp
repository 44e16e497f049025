// test_cvar_store.cpp: creation, registration, the protection and latch
// rules of setting, restart, info strings, the configuration lines and the
// module mirrors of the console variables.
#include "cvar_fixture.h"

#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

// Each name is created first and looked up in a second pass, so a later creation that disturbed an
// earlier entry would show up too.
TEST_F(CvarTest, NamesWithHighBytesHashIntoTheTable) {
  // These byte sums are negative; a plain remainder would index before the table.
  const char *names[] = {"\xe9\xe9\xe9", "\xff", "caf\xc3\xa9", "\x80\x80\x80\x80\x80\x80"};
  for (const char *n : names) Cvar_Get(n, "v", 0);
  for (const char *n : names) EXPECT_STREQ(Cvar_VariableString(n), "v") << n;
  // Cvar_Flags answers -1 for a name that does not exist, so anything else means the upper-case
  // spelling found the variable created as "caf\xc3\xa9".
  EXPECT_NE(Cvar_Flags("CAF\xc3\xa9"), -1);  // ASCII letters fold, other bytes do not
  // A name long enough to overflow the sum is still found.
  std::string longName(8000, '\x7f');
  // With the weights used in SameBucket below, 8000 bytes of 127 add up to 4184396000, well past
  // the largest int, 2147483647. Setting and reading must still arrive at the same bucket after
  // the wrap.
  Cvar_Set(longName.c_str(), "long");
  EXPECT_STREQ(Cvar_VariableString(longName.c_str()), "long");
}

// A name holding a backslash, quote, semicolon or line break is replaced, not rejected: the
// variable is still created, but under BADNAME. The five calls therefore share one variable, and
// none of the original names can be found.
TEST_F(CvarTest, BadNamesBecomeBADNAME) {
  for (const char *n : {"a\\b", "a\"b", "a;b", "a\nb", "a\rquit"}) {
    testing::internal::CaptureStdout();
    Cvar_Get(n, "1", 0);
    EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "invalid cvar name string: ")) << n;
    EXPECT_EQ(Cvar_Flags(n), -1) << n;
  }
  EXPECT_NE(Cvar_Flags("BADNAME"), -1);
}

// A variable first made by a console set carries CVF_USER_MADE until code registers it.
// Registration keeps the user's value (9), takes the code's default (5) for later resets and
// clears the flag.
TEST_F(CvarTest, UserMadeVariableTakesTheOwnersDefaultAndKeepsItsValue) {
  Console("set um_a 9");
  EXPECT_TRUE(Cvar_Flags("um_a") & CVF_USER_MADE);
  cvar_t *v = Cvar_Get("um_a", "5", CVF_ARCHIVED);
  EXPECT_STREQ(v->string, "9");
  EXPECT_STREQ(v->resetString, "5");
  EXPECT_FALSE(v->flags & CVF_USER_MADE);
  // An owner with an empty default still owns it: a restart must not delete it.
  Console("seta um_empty \"some cmd\"");
  cvar_t *e = Cvar_Get("um_empty", "", CVF_ARCHIVED);
  EXPECT_FALSE(e->flags & CVF_USER_MADE);
  // The restart deletes whatever is still flagged as user-made. Had the empty default left the
  // flag on, the lookup below would give -1 and e would no longer point to a live variable.
  Console("cvar_restart");
  EXPECT_EQ(Cvar_Flags("um_empty"), e->flags);
  EXPECT_STREQ(e->string, "some cmd");  // reset to its default, which is the user's first value
}

// One protected variable: the flag that guards it and the complete console output expected when an
// ordinary set is refused.
struct Refusal {
  const char *name;
  int flags;
  const char *message;
};

TEST_F(CvarTest, ProtectedVariablesRefuseOrdinarySetsButNotForcedOnes) {
  // Both switches must be in their refusing position before the loop: com_crashed 1 arms the
  // unsafe rule and sv_cheats 0 the cheat rule. The read-only and startup-only rows do not depend
  // on them.
  Cvar_Set("com_crashed", "1");
  Cvar_Set("sv_cheats", "0");
  const Refusal cases[] = {
      {"p_ro", CVF_READ_ONLY, "p_ro is read only.\n"},
      {"p_init", CVF_STARTUP_ONLY, "p_init is write protected.\n"},
      {"p_cheat", CVF_CHEAT_GUARDED, "p_cheat is cheat protected.\n"},
      {"p_unsafe", CVF_UNSAFE, "p_unsafe is unsafe. Check com_crashed.\n"},
  };
  for (const auto &c : cases) {
    Cvar_Get(c.name, "0", c.flags);
    EXPECT_EQ(Console(std::string("set ") + c.name + " 1"), c.message) << c.name;
    // Typing the name followed by a value is a second way to set a variable, and it must meet the
    // same refusal as "set".
    EXPECT_EQ(Console(std::string(c.name) + " 1"), c.message) << c.name;
    EXPECT_STREQ(Cvar_VariableString(c.name), "0") << c.name;
    // Cvar_Set is the forced route used by code, so it passes all four protections. The value 2
    // differs from the refused 1, which shows which call took effect.
    Cvar_Set(c.name, "2");
    EXPECT_STREQ(Cvar_VariableString(c.name), "2") << c.name;
  }
  Cvar_Set("sv_cheats", "1");
  EXPECT_EQ(Console("set p_cheat 3"), "");
  EXPECT_STREQ(Cvar_VariableString("p_cheat"), "3");
  Cvar_Get("p_cheat2", "d", CVF_CHEAT_GUARDED);
  Cvar_Set("p_cheat2", "x");
  // This puts cheat-guarded variables back to their defaults even while sv_cheats is 1: p_cheat
  // goes from 3 to 0 and p_cheat2 from x to d.
  Cvar_SetCheatState();
  EXPECT_STREQ(Cvar_VariableString("p_cheat"), "0");
  EXPECT_STREQ(Cvar_VariableString("p_cheat2"), "d");
  // "set ... unsafe" is refused outright after a crash.
  EXPECT_EQ(Console("set p_other 1 unsafe"), "p_other is unsafe. Check com_crashed.\n");
  // The refusal comes before creation, so no variable is left behind under that name.
  EXPECT_EQ(Cvar_Flags("p_other"), -1);
  Cvar_Set("com_crashed", "0");
}

// A latched variable holds two values: the running one, which readers keep seeing, and a pending
// one, which replaces it at the next Cvar_Get of the same name.
TEST_F(CvarTest, LatchedValuesWaitForTheNextRegistration) {
  cvar_t *v = Cvar_Get("lat", "1", CVF_LATCHED);
  int count = v->modificationCount;
  EXPECT_EQ(Console("set lat 2"), "lat will be changed upon restarting.\n");
  EXPECT_STREQ(Cvar_VariableString("lat"), "1");
  char buf[16];
  Cvar_LatchedVariableStringBuffer("lat", buf, sizeof(buf));
  EXPECT_STREQ(buf, "2");
  // Storing a pending value already counts as a modification, although the running value is still
  // 1.
  EXPECT_EQ(v->modificationCount, count + 1);
  EXPECT_EQ(Console("lat"), "\"lat\" is:\"1^7\" default:\"1^7\"\nlatched: \"2\"\n");
  EXPECT_EQ(Console("set lat 2"), "");  // same latch: nothing
  // Back to the current value while another is latched: the latch is replaced.
  EXPECT_EQ(Console("set lat 1"), "lat will be changed upon restarting.\n");
  Cvar_LatchedVariableStringBuffer("lat", buf, sizeof(buf));
  EXPECT_STREQ(buf, "1");
  Console("set lat 3");
  // Registering again moves the pending 3 into use and clears the latch. The default "1" passed
  // here does not override it, and v stays valid because the same variable is reused.
  Cvar_Get("lat", "1", CVF_LATCHED);
  EXPECT_STREQ(v->string, "3");
  EXPECT_EQ(v->latchedString, nullptr);
}

TEST_F(CvarTest, ShaderReloadVariablesAskForRecompilation) {
  Cvar_Get("r_shadowy", "0", CVF_SHADER_RELOAD);
  EXPECT_EQ(Console("set r_shadowy 1"), "r_shadowy will be changed upon recompiling shaders.\n");
  // Unlike a latched variable, this one takes the new value at once; only the rebuild of the
  // shaders is left as a request.
  EXPECT_STREQ(Cvar_VariableString("r_shadowy"), "1");
  EXPECT_EQ(Cvar_VariableIntegerValue("r_recompileShaders"), 1);
}

TEST_F(CvarTest, UserInfoValuesAreCleanedOfForeignBytes) {
  Cvar_Get("name", "player", CVF_USERINFO);
  // The literal is split after \xff because a hex escape would otherwise swallow the following c.
  // The bytes \xc2\x85 encode a control character and \xff can never occur in UTF-8, so all three
  // are dropped, while the two bytes of the accented letter stay.
  std::string out = Console("set name \"ab\xc2\x85\xff" "c\xc3\xa9\"");
  EXPECT_TRUE(Contains(out, "Only printable ASCII characters are allowed in userinfo variables.\n"));
  EXPECT_TRUE(Contains(out, "Using abc\xc3\xa9 instead of ab\xc2\x85\xff" "c\xc3\xa9\n"));
  EXPECT_STREQ(Cvar_VariableString("name"), "abc\xc3\xa9");  // valid UTF-8 stays
}

TEST_F(CvarTest, SetTakesTheRestOfTheLine) {
  Console("set multi two words here");
  EXPECT_STREQ(Cvar_VariableString("multi"), "two words here");
  // The quotes keep the semicolon from ending the command, and the trailing comment does not
  // become part of the value.
  Console("set quoted \"a;b\" // comment");
  EXPECT_STREQ(Cvar_VariableString("quoted"), "a;b");
  // A last word "unsafe" is read as a marker and left out of the value.
  Console("set marked value unsafe");
  EXPECT_STREQ(Cvar_VariableString("marked"), "value");
  EXPECT_EQ(Console("set onlyname"), "usage: set <variable> <value> [unsafe]\n");
  // This line has as many words as "set multi two words here" above, yet seta prints its usage:
  // only plain set joins the extra words.
  EXPECT_EQ(Console("seta a b c d"), "usage: seta <variable> <value> [unsafe]\n");
  EXPECT_EQ(Console("reset"), "usage: reset <variable>\n");
}

TEST_F(CvarTest, FlagSettersAddTheirFlagAndMarkItModified) {
  Cvar_Get("ro_flagged", "0", CVF_READ_ONLY);
  // Cleared so that the archive bit checked below can only come from the seta that follows.
  cvar_modifiedFlags = 0;
  Console("seta new_archived 1");
  EXPECT_TRUE(Cvar_Flags("new_archived") & CVF_ARCHIVED);
  EXPECT_TRUE(cvar_modifiedFlags & CVF_ARCHIVED);
  Console("sets ro_flagged 1");  // refused, flag added anyway
  EXPECT_TRUE(Cvar_Flags("ro_flagged") & CVF_SERVERINFO);
  Console("setu u_var x");
  EXPECT_TRUE(Cvar_Flags("u_var") & CVF_USERINFO);
}

// One step of toggle or cycle: the command, the value of st before it and the value expected after
// it.
struct StepCase {
  const char *command;
  const char *before;  // nullptr: the variable does not exist
  const char *after;
};

// toggle without a list switches between 0 and 1, any nonzero value going to 0; with a list it
// moves to the next entry, and to the first when the value is last or not listed. cycle counts
// both ends as part of the range and carries the excess over: 8 plus 4 in 0 to 10 is 12, two past
// the end, which gives 1. In the last row the sum passes the end by 73, and the first of those
// lands on -5, so the result is 67.
TEST_F(CvarTest, ToggleAndCycleStepTheValue) {
  const StepCase cases[] = {
      {"toggle st", nullptr, "1"},
      {"toggle st", "0", "1"},
      {"toggle st", "5", "0"},
      {"toggle st 7", "1", "7"},
      {"toggle st one two three", "one", "two"},
      {"toggle st one two three", "two", "three"},
      {"toggle st one two three", "three", "one"},
      {"toggle st one two three", "other", "one"},
      {"cycle st 0 3", "3", "0"},
      {"cycle st 0 3", "1", "2"},
      {"cycle st 3 0", "0", "3"},
      {"cycle st 3 0", "2", "1"},
      {"cycle st 0 10 4", "8", "1"},
      {"cycle st 0 3 9", "1", "2"},  // a step wider than the range is 1
      {"cycle st 0 3", nullptr, "1"},
      {"cycle st -5 2147483647 200", "2147483520", "67"},  // no overflow on the way
  };
  for (const auto &c : cases) {
    // Without this, the rows that need st to be absent would start from the value left by the row
    // before.
    Console("cvar_restart");  // st is user-made: deleted
    ASSERT_EQ(Cvar_Flags("st"), -1);
    if (c.before) Console(std::string("set st ") + c.before);
    Console(c.command);
    EXPECT_STREQ(Cvar_VariableString("st"), c.after) << c.command << " on " << (c.before ? c.before : "none");
  }
  EXPECT_EQ(Console("cycle st 1"), "usage: cycle <variable> <start> <end> [step]\n");
  EXPECT_EQ(Console("toggle"), "usage: toggle <variable> [<value> \xe2\x80\xa6]\n");
}

// Finds two names that land in the same hash bucket.
static bool SameBucket(const char *a, const char *b) {
  // This has to match the table's own hash, or the restart test below would pass without two names
  // sharing a bucket. The weight grows with the position, so order counts: "ab" sums to 23303
  // (bucket 263) and "ba" to 23302 (bucket 262). Letters are not folded here, so compare
  // lower-case names only.
  auto h = [](const char *s) {
    int sum = 0;
    for (int i = 0; s[i]; i++) sum += (signed char)s[i] * (119 + i);
    // The mask gives 0 to 511 even for a negative sum: the single byte \xff sums to -119 and lands
    // in bucket 393.
    return sum & 511;
  };
  return h(a) == h(b);
}

TEST_F(CvarTest, RestartDeletesUserMadeVariablesAndKeepsTheirBucketIntact) {
  // "ab" and "ba" differ in their weights, so search a pair by brute force.
  std::string other;
  // With 512 buckets a match is expected after some hundreds of candidates, so the limit only
  // keeps the search from running on without end.
  for (int i = 0; i < 100000 && other.empty(); i++) {
    std::string cand = "rk" + std::to_string(i);
    if (SameBucket(cand.c_str(), "rs_user")) other = cand;
  }
  ASSERT_FALSE(other.empty());
  // The kept variable enters the bucket before the user-made one. Deleting rs_user must unlink it
  // without losing its neighbour, which the lookup of the kept name after the restart proves.
  Cvar_Get(other.c_str(), "kept", 0);
  Console("set rs_user 1");
  Cvar_Get("rs_keep", "a", CVF_KEEP_ON_RESTART);
  Cvar_Set("rs_keep", "b");
  Cvar_Get("rs_plain", "a", 0);
  Cvar_Set("rs_plain", "b");
  Console("cvar_restart");
  EXPECT_EQ(Cvar_Flags("rs_user"), -1);
  EXPECT_STREQ(Cvar_VariableString(other.c_str()), "kept");
  EXPECT_STREQ(Cvar_VariableString("rs_keep"), "b");
  EXPECT_STREQ(Cvar_VariableString("rs_plain"), "a");
  // The deleted name must be free for a new variable, with nothing of the old one in the way.
  Console("set rs_user 2");
  EXPECT_STREQ(Cvar_VariableString("rs_user"), "2");
}

// Each of the seven flags has a fixed column and letter, and an unset flag prints a blank. A
// variable without flags therefore starts with seven blanks and the separating space.
TEST_F(CvarTest, CvarlistPrintsFlagColumnsAndMasksPasswords) {
  Cvar_Get("zz_all", "v", CVF_SERVERINFO | CVF_USERINFO | CVF_READ_ONLY | CVF_STARTUP_ONLY | CVF_ARCHIVED |
                              CVF_LATCHED | CVF_CHEAT_GUARDED);
  Cvar_Get("zz_none", "^1red", 0);
  // No flag marks this variable as secret, so the masking goes by its name. The mask has eight
  // asterisks for a value of six letters and so does not give away the length.
  Cvar_Get("zz_rconPassword", "secret", 0);
  std::string out = Console("cvarlist zz_*");
  EXPECT_TRUE(Contains(out, "SURIALC zz_all \"v\"\n"));
  EXPECT_TRUE(Contains(out, "        zz_none \"^1red\"\n"));
  EXPECT_TRUE(Contains(out, "zz_rconPassword \"********\"\n"));
  EXPECT_FALSE(Contains(out, "secret"));
  EXPECT_TRUE(Contains(out, " total cvars\n"));
  EXPECT_TRUE(Contains(out, " cvar indexes\n"));
  EXPECT_EQ(Console("zz_rconPassword"), "\"zz_rconPassword\" is:\"********^7\" default:\"********^7\"\n");
  // The option is accepted in upper case and the word after it still works as the filter.
  out = Console("cvarlist -RAW zz_none");
  EXPECT_TRUE(Contains(out, "        zz_none \"^1red\"\n"));
  EXPECT_FALSE(Contains(out, "zz_all"));
}

TEST_F(CvarTest, InfoStringsHoldFlaggedVariablesNewestFirst) {
  Cvar_Get("i_first", "1", CVF_SERVERINFO);
  Cvar_Get("i_second", "2", CVF_SERVERINFO);
  Cvar_Get("i_user", "3", CVF_USERINFO);
  std::string info = Cvar_InfoString(CVF_SERVERINFO);
  // The two pairs are searched as one piece, which checks their order and that nothing stands
  // between them.
  EXPECT_NE(info.find("\\i_second\\2\\i_first\\1"), std::string::npos);
  EXPECT_EQ(info.find("i_user"), std::string::npos);
  EXPECT_EQ(std::string(Cvar_InfoString_Big(CVF_USERINFO)).rfind("\\i_user\\3", 0), 0u);
  // Eight bytes hold the seven characters of "\\i_user" and the terminator, so the text is cut
  // before the value instead of running past the buffer.
  char small[8];
  Cvar_InfoStringBuffer(CVF_USERINFO, small, sizeof(small));
  EXPECT_STREQ(small, "\\i_user");
}

TEST_F(CvarTest, SetValueFormatsWholeAndFractionalNumbers) {
  Cvar_SetValue("num", 3.0f);
  EXPECT_STREQ(Cvar_VariableString("num"), "3");
  Cvar_SetValue("num", 0.5f);
  EXPECT_STREQ(Cvar_VariableString("num"), "0.500000");
  EXPECT_FLOAT_EQ(Cvar_VariableValue("num"), 0.5f);
  EXPECT_EQ(Cvar_VariableIntegerValue("num"), 0);
  // The nearest float to 1e20 is 100000002004087734272. Converting it to int would be undefined,
  // so it has to take the fractional format although it is whole.
  Cvar_SetValue("num", 1e20f);  // whole, but no int holds it
  EXPECT_STREQ(Cvar_VariableString("num"), "100000002004087734272.000000");
}

TEST_F(CvarTest, MarkerVariablesCannotBeSetFromTheConsole) {
  Cvar_SetIFlag("\\IS_TEST_MARKER");
  EXPECT_STREQ(Cvar_VariableString("\\IS_TEST_MARKER"), "1");
  // The flags are compared as a whole: a marker is startup-only and nothing else.
  EXPECT_EQ(Cvar_Flags("\\IS_TEST_MARKER"), CVF_STARTUP_ONLY);
  BR_EXPECT_FATAL(Cvar_SetIFlag("NOSLASH"), "var_name must begin with a '\\\\'");
}

TEST_F(CvarTest, ModuleMirrorsFollowTheVariable) {
  vmCvar_t m;
  Cvar_Register(&m, "mirror", "4", 0);
  EXPECT_STREQ(m.string, "4");
  EXPECT_EQ(m.integer, 4);
  // Setting the variable does not touch the mirror; the new value reaches m only through
  // Cvar_Update.
  Cvar_Set("mirror", "8");
  Cvar_Update(&m);
  EXPECT_EQ(m.integer, 8);
  EXPECT_STREQ(m.string, "8");
  // 300 characters fit the variable but not the string in the mirror, so the update with the valid
  // handle must drop as well.
  Cvar_Set("mirror", std::string(300, 'x').c_str());
  jmp_buf saved;
  // The setjmp below overwrites the global abortframe, so the previous target is kept and put back
  // before this function returns. A later jump into a finished function would be undefined.
  memcpy(saved, abortframe, sizeof(saved));
  for (int handle : {m.handle, -1, MAX_CVARS + 5}) {
    m.handle = handle;
    bool dropped = false;
    // Capturing starts before setjmp, so it is ended exactly once whether Cvar_Update returns or
    // jumps back.
    testing::internal::CaptureStdout();
    // setjmp gives 0 at first and the update runs; an error jumps back here with a nonzero value
    // and sets dropped. Neither dropped nor handle changes between the two, so both are still
    // reliable after the jump.
    if (setjmp(abortframe)) dropped = true;
    else Cvar_Update(&m);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dropped) << handle;
    EXPECT_TRUE(Contains(out, handle < 0 || handle > MAX_CVARS ? "out of range" : "exceeds MAX_CVAR_VALUE_STRING"))
        << out;
  }
  memcpy(abortframe, saved, sizeof(saved));
}

// The configuration file, through the file system stand-in on a temporary home.
class CvarFileTest : public CvarTest {
 protected:
  std::string dir;
  void SetUp() override {
    CvarTest::SetUp();
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/cvartestXXXXXX";
    dir = mkdtemp(tmpl);
    std::string main = dir + "/main";
    mkdir(main.c_str(), 0700);
    std::ofstream(main + "/default.cfg") << "\n";
    // The folder and both paths are ready before FS_InitFilesystem runs, so the file written later
    // lands in the temporary home.
    Cvar_Set("fs_basepath", dir.c_str());
    Cvar_Set("fs_homepath", dir.c_str());
    FS_InitFilesystem();
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::string Written() {
    fileHandle_t f = FS_FOpenFileWrite("vars.cfg");
    Cvar_WriteVariables(f);
    // The file is closed before it is read back through a separate stream, so that everything
    // written has reached it.
    FS_FCloseFile(f);
    std::ifstream in(dir + "/main/vars.cfg");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
};

// A value is quoted only when it needs it, and line breaks inside it become spaces, so "x\nquit\r"
// stays a single line. An unsafe variable gets the trailing marker that set understands, and a
// latched one is saved with its pending 2, not the running 1.
TEST_F(CvarFileTest, ArchivedVariablesBecomeSetaLinesThatCannotStartNewLines) {
  Cvar_Get("w_plain", "1", CVF_ARCHIVED);
  Cvar_Get("w_spaces", "a b;c", CVF_ARCHIVED);
  Cvar_Get("w_inject", "x\nquit\r", CVF_ARCHIVED);
  Cvar_Get("w_unsafe", "u", CVF_ARCHIVED | CVF_UNSAFE);
  Cvar_Get("w_latched", "1", CVF_ARCHIVED | CVF_LATCHED);
  Console("set w_latched 2");
  Cvar_Get("w_not", "1", 0);
  const std::string expected =
      "seta w_latched 2\n"
      "seta w_unsafe u unsafe\n"
      "seta w_inject \"x quit \"\n"
      "seta w_spaces \"a b;c\"\n"
      "seta w_plain 1\n";
  // Newest first: what earlier code archived follows.
  EXPECT_EQ(Written().substr(0, expected.size()), expected);
}

TEST_F(CvarFileTest, ALineFillingTheWholeBufferIsLeftOutNotCut) {
  // "seta w_edge " + value + "\n" is 13 bytes more than the value; the line
  // buffer holds 1024 bytes with the terminator.
  struct {
    // 1010 is the longest value that fits: 1010 + 13 = 1023 characters plus the terminator fill
    // the 1024 bytes. At 1011 the line is one byte too long.
    size_t valueLength;
    bool written;
  } cases[] = {{1009, true}, {1010, true}, {1011, false}, {1012, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.valueLength);
    // Lines are written newest first, so creating "after" first and "before" last puts w_edge
    // between them. In later rounds these calls find the existing variables and the order stays.
    Cvar_Get("w_edge_after", "2", CVF_ARCHIVED);
    Cvar_Get("w_edge", "", CVF_ARCHIVED);
    Cvar_Get("w_edge_before", "1", CVF_ARCHIVED);
    Cvar_Set("w_edge", std::string(c.valueLength, 'x').c_str());
    testing::internal::CaptureStdout();
    std::string text = Written();
    testing::internal::GetCapturedStdout();
    // A line counts only at the start of the text or right after a newline. The callers include
    // the closing newline, so a cut or joined line does not match.
    auto hasLine = [&](const std::string &line) { return !text.rfind(line, 0) || Contains(text, "\n" + line); };
    EXPECT_EQ(hasLine("seta w_edge " + std::string(c.valueLength, 'x') + "\n"), c.written);
    // Even the beginning of the line must be missing when the value does not fit.
    EXPECT_EQ(Contains(text, "seta w_edge "), c.written);
    // the neighbours stay whole lines of their own
    EXPECT_TRUE(hasLine("seta w_edge_before 1\n")) << text.substr(0, 80);
    EXPECT_TRUE(hasLine("seta w_edge_after 2\n")) << text.substr(0, 80);
  }
}

TEST_F(CvarFileTest, ValueTooLongForALineIsLeftOutWithAWarning) {
  Cvar_Get("w_before", "1", CVF_ARCHIVED);
  // The 600 characters alone would fit the 1024-byte line; only the escaped 1200 do not, so the
  // length has to be judged after escaping.
  Cvar_Get("w_long", std::string(600, '$').c_str(), CVF_ARCHIVED);  // escaping doubles it
  Cvar_Get("w_after", "2", CVF_ARCHIVED);
  testing::internal::CaptureStdout();
  std::string text = Written();
  std::string out = testing::internal::GetCapturedStdout();
  // The two neighbours must follow each other directly at the start of the file, which leaves no
  // room for a fragment of w_long.
  EXPECT_EQ(text.rfind("seta w_after 2\nseta w_before 1\n", 0), 0u) << text;
  EXPECT_TRUE(Contains(out, "w_long"));
}
