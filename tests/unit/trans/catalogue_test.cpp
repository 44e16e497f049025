// catalogue_test.cpp: the catalogue layer on its own: plural rules, the PO
// reader (escapes, continued strings, contexts, plural entries, fuzzy and
// invalid entries), the printf-conversion check and language codes.
#include <gtest/gtest.h>

#include "catalogue/catalogue.h"

#include <string>
#include <vector>

// Feeds text held in memory to the catalogue layer, with no engine or file system behind it, and
// compares the answers: plural rules are parsed and evaluated, PO texts are read into a dictionary
// and looked up, and language codes are parsed, scored and named. Diagnostics come out through a
// replaceable log function. The tests that check them share the vector below, so they clear it
// before reading, install Collect, and set the function back to null afterwards.
static std::vector<std::string> logged;
static void Collect(const char *text) { logged.push_back(text); }

// A failed lookup answers null, which std::string cannot be built from; the marker lets a missing
// translation be compared and printed like any other answer.
static std::string Str(const char *s) { return s ? s : "<none>"; }

// ---- plural rules

TEST(CataloguePlural, RulesOfTwoAndThreeFormsPickTheRightForm) {
  // Worked rows: for 112, n%10 is 2, but n%100 is 12, neither below 10 nor at least 20, so the
  // form is 2. For n%(n-n) + 1 with n = 5, the remainder by zero counts as 0 and the form is 1.
  // For n = 3 the last rule finds !(2) false, then 3*2-4 == 2 true, giving 1.
  struct {
    const char *header;
    unsigned long n;
    unsigned long form;
  } cases[] = {
      {"nplurals=2; plural=(n != 1);", 0, 1},
      {"nplurals=2; plural=(n != 1);", 1, 0},
      {"nplurals=2; plural=(n != 1);", 2, 1},
      {"nplurals=2; plural=n>1;", 0, 0},
      // the three-form rule of Slavic languages
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 1, 0},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 3, 1},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 5, 2},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 11, 2},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 21, 0},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 22, 1},
      {"nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);", 112, 2},
      {"nplurals=1; plural=0;", 7, 0},
      // division and remainder by zero are defined as 0
      {"nplurals=2; plural=n/0;", 5, 0},
      {"nplurals=2; plural=n%(n-n) + 1;", 5, 1},
      {"nplurals=3; plural=!(n-1) ? 0 : n*2-4 == 2 ? 1 : 2;", 3, 1},
  };
  for (const auto &c : cases) {
    catPluralRule_t rule;
    // An assertion, because evaluating a rule whose header was refused would say nothing about the
    // expected form.
    ASSERT_TRUE(Cat_ParsePluralForms(c.header, rule)) << c.header;
    EXPECT_EQ(rule.Eval(c.n), c.form) << c.header << " n=" << c.n;
  }
}

TEST(CataloguePlural, MalformedRulesAreRefusedAndTheDefaultIsNNotOne) {
  // Refusals cover the syntax (an open parenthesis, a conditional without its colon, an empty or
  // unknown operand) as well as the form count, which may not be missing, 0 or 99.
  const char *bad[] = {"nplurals=2; plural=(n != 1;", "nplurals=2; plural=n ? 1;", "nplurals=0; plural=0;",
                       "nplurals=2; plural=;",         "nplurals=2; plural=x;",     "plural=n;",
                       "nplurals=99; plural=n;",       "nplurals=2; plural=n !! 1;"};
  for (const char *h : bad) {
    catPluralRule_t rule;
    EXPECT_FALSE(Cat_ParsePluralForms(h, rule)) << h;
  }
  // Not parsed before it is evaluated, so both answers come from the state a new rule starts in:
  // form 0 for 1, form 1 for 4.
  catPluralRule_t rule;
  EXPECT_EQ(rule.Eval(1), 0u);
  EXPECT_EQ(rule.Eval(4), 1u);
  // deep nesting stops at the limit instead of the stack
  std::string deep = "nplurals=2; plural=" + std::string(500, '(') + "n" + std::string(500, ')') + ";";
  // The 500 parentheses balance, so only the depth can explain the refusal.
  EXPECT_FALSE(Cat_ParsePluralForms(deep.c_str(), rule));
}

// ---- the PO reader

static const char samplePO[] =
    "# a translator's comment\n"
    "msgid \"\"\n"
    "msgstr \"\"\n"
    "\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
    "\"Plural-Forms: nplurals=3; plural=(n==1 ? 0 : n>=2 && n<=4 ? 1 : 2);\\n\"\n"
    "\n"
    "msgid \"Hello\"\n"
    "msgstr \"Hallo\"\n"
    "\n"
    "msgid \"multi\"\n"
    "\"line\\n\"\n"
    "msgstr \"mehr\"\n"
    "  \"zeilig\\t\\\"\\x41\\101\\\\\\n\"\n"
    "\n"
    "msgctxt \"menu\"\n"
    "msgid \"Open\"\n"
    "msgstr \"Öffnen\"\n"
    "\n"
    "msgid \"Open\"\n"
    "msgstr \"Aufmachen\"\n"
    "\n"
    "#, fuzzy\n"
    "msgid \"Guess\"\n"
    "msgstr \"Vermutung\"\n"
    "\n"
    "msgid \"%d file\"\n"
    "msgid_plural \"%d files\"\n"
    "msgstr[0] \"%d Datei\"\n"
    "msgstr[1] \"%d Dateien (wenige)\"\n"
    "msgstr[2] \"%d Dateien\"\n"
    "\n"
    "msgid \"broken\n"
    "msgstr \"kaputt\"\n"
    "\n"
    "msgid \"after broken\"\n"
    "msgstr \"nach kaputt\"\n"
    "\n"
    "bogus \"keyword\"\n"
    "msgid \"untranslated\"\n"
    "msgstr \"\"\n"
    "\n"
    "msgid \"last\"\r\n"
    "msgstr \"zuletzt\"";  // no newline at the end

TEST(CataloguePO, ReadsEntriesContextsPluralsAndEscapes) {
  logged.clear();
  Cat_SetLogFunction(Collect);
  catDictionary_t dict;
  // The seven are Hello, multiline, both Open entries, the plural entry, "after broken" and
  // "last". The header, the fuzzy, the broken and the untranslated entries do not count. The
  // length leaves out the array's closing null.
  EXPECT_EQ(Cat_ReadPO("de.po", samplePO, sizeof(samplePO) - 1, dict), 7);
  EXPECT_EQ(Str(dict.Translate("Hello")), "Hallo");
  // Adjacent strings are joined on both sides before the lookup key is formed, and \x41 and \101
  // are the same letter A in hexadecimal and octal.
  EXPECT_EQ(Str(dict.Translate("multiline\n")), "mehrzeilig\t\"AA\\\n");
  EXPECT_EQ(Str(dict.TranslateCtxt("menu", "Open")), "Öffnen");
  EXPECT_EQ(Str(dict.Translate("Open")), "Aufmachen");
  // A plain "Open" exists, yet an unknown context must not fall back to it.
  EXPECT_EQ(Str(dict.TranslateCtxt("other", "Open")), "<none>");
  EXPECT_EQ(Str(dict.Translate("Guess")), "<none>");         // fuzzy: left out
  EXPECT_EQ(Str(dict.Translate("untranslated")), "<none>");  // empty msgstr
  // The string left open a few lines earlier costs only its own entry; reading picks up again at
  // the next one.
  EXPECT_EQ(Str(dict.Translate("after broken")), "nach kaputt");
  // This entry has a carriage return after its msgid and ends at the last byte of the text,
  // without a newline.
  EXPECT_EQ(Str(dict.Translate("last")), "zuletzt");
  EXPECT_EQ(Str(dict.TranslatePlural("%d file", "%d files", 1)), "%d Datei");
  // By the header's rule, 3 lies within 2 to 4 and takes form 1, while 7 falls through to form 2.
  EXPECT_EQ(Str(dict.TranslatePlural("%d file", "%d files", 3)), "%d Dateien (wenige)");
  EXPECT_EQ(Str(dict.TranslatePlural("%d file", "%d files", 7)), "%d Dateien");
  // the malformed string and the unknown keyword were reported by line
  std::string all;
  for (auto &l : logged) all += l + "|";
  // Lines count from 1 at the top of samplePO, so adding or removing a line there above these two
  // entries shifts the expected 32 and 38.
  EXPECT_NE(all.find("de.po:32: malformed string"), std::string::npos) << all;
  EXPECT_NE(all.find("de.po:38: unexpected \"bogus\""), std::string::npos) << all;
  Cat_SetLogFunction(nullptr);
}

TEST(CataloguePO, InvalidEntriesAreSkippedWithADiagnostic) {
  // The plural cases fail on a gap in the indexes (0, then 2), a repeated index, an index far out
  // of range, and one empty form among filled ones. An indexed msgstr without msgid_plural is
  // refused too.
  const char *cases[] = {
      "msgstr \"no id\"\n",
      "msgid \"a\"\n",  // no msgstr
      "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[2] \"z\"\n",
      "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[0] \"y\"\n",
      "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[99] \"x\"\n",
      "msgid \"a\"\nmsgstr[0] \"x\"\n",
      "msgid \"a\"\nmsgstr \"x\" trailing\n",
      "msgid \"a\"\nmsgstr \"bad \\q escape\"\n",
      "\"orphan\"\n",
      "msgid \"a\"\nmsgid_plural \"b\"\nmsgstr[0] \"x\"\nmsgstr[1] \"\"\n",
  };
  for (const char *po : cases) {
    // Cleared for each case, so that a message from an earlier one cannot satisfy the check below.
    logged.clear();
    Cat_SetLogFunction(Collect);
    catDictionary_t dict;
    EXPECT_EQ(Cat_ReadPO("x.po", po, strlen(po), dict), 0) << po;
    EXPECT_EQ(dict.Size(), 0u) << po;
    EXPECT_FALSE(logged.empty()) << po;
  }
  Cat_SetLogFunction(nullptr);
  catDictionary_t dict;
  const char latin1[] = "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=ISO-8859-1\\n\"\n";
  // An unsupported charset rejects the whole text with -1, unlike a bad entry, which is skipped
  // and leaves a count of 0.
  EXPECT_EQ(Cat_ReadPO("l.po", latin1, strlen(latin1), dict), -1);
}

// ---- printf conversions (translations are used as formats)

TEST(CatalogueFormats, ATranslationMustConsumeTheSameArguments) {
  // The translation replaces the format while the caller's arguments stay as they are, so number,
  // order, type and size of the arguments must agree. %i may stand for %d because both take an
  // int; %ld may not.
  struct {
    const char *msgid, *msgstr;
    bool kept;
  } cases[] = {
      {"%s is read only.\n", "%s ist schreibgeschützt.\n", true},
      {"%i msec", "%-6d ms", true},               // flags and width may change
      {"%d%% done", "%i %% fertig", true},        // %% takes no argument
      {"%s and %d", "%s und %d", true},
      {"%lu language(s)", "%lu Sprache(n)", true},
      {"%s and %d", "%d und %s", false},           // reordered
      {"%s", "%s %s", false},                      // one more
      {"%s", "kein", false},                       // one fewer
      {"%d", "%ld", false},                        // other size
      {"%d", "%f", false},
      {"plain", "%s", false},
      {"%s", "%s%n", false},                       // never %n
      {"%n", "%n", false},
      {"%s", "%1$s", false},                       // positional
      {"%s", "%*s", false},                        // the width takes an argument
      {"%*s", "%*s", true},
      {"%.3f", "%.1f", true},
      {"%s", "%y", false},
      {"x", "dangling %", false},
  };
  for (const auto &c : cases) {
    // A PO string cannot contain a raw line break, so each one becomes a backslash and an n. The
    // loop ends because the replacement holds no line break itself.
    auto quoted = [](std::string t) {
      for (size_t at; (at = t.find('\n')) != std::string::npos;) t.replace(at, 1, "\\n");
      return t;
    };
    std::string po = "msgid \"" + quoted(c.msgid) + "\"\nmsgstr \"" + quoted(c.msgstr) + "\"\n";
    catDictionary_t dict;
    Cat_ReadPO("f.po", po.data(), po.size(), dict);
    // The lookup uses the unescaped msgid, as a caller would; null means that the entry was
    // refused.
    EXPECT_EQ(dict.Translate(c.msgid) != nullptr, c.kept) << c.msgid << " -> " << c.msgstr;
  }
}

TEST(CatalogueFormats, EveryPluralFormIsChecked) {
  // Form 0 takes no argument, like the singular msgid, and form 1 takes one, like the plural.
  const char good[] =
      "msgid \"one file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"eine Datei\"\nmsgstr[1] \"%d Dateien\"\n";
  const char bad[] =
      "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d Datei\"\nmsgstr[1] \"%s Dateien\"\n";
  catDictionary_t dict;
  EXPECT_EQ(Cat_ReadPO("g.po", good, strlen(good), dict), 1);
  EXPECT_EQ(Str(dict.TranslatePlural("one file", "%d files", 1)), "eine Datei");
  // One wrong form drops the whole entry. The dictionary still holds the entry from g.po, so the 0
  // counts what this read added, not the total.
  EXPECT_EQ(Cat_ReadPO("b.po", bad, strlen(bad), dict), 0);
  EXPECT_EQ(Str(dict.TranslatePlural("%d file", "%d files", 2)), "<none>");
}

// ---- languages

TEST(CatalogueLanguage, CodesParseWithCountryCharsetAndModifier) {
  // Case and separator are normalised, the charset is dropped and the modifier is kept. The empty
  // result stands for "no language", which also covers C and POSIX.
  struct {
    const char *code, *result;
  } cases[] = {
      {"de", "de"},         {"de_DE", "de_DE"},   {"DE_de", "de_DE"},        {"pt-BR", "pt_BR"},
      {"de_DE.UTF-8", "de_DE"}, {"sr_RS@latin", "sr_RS@latin"}, {"ca.UTF-8@valencia", "ca@valencia"},
      {"C", ""},            {"POSIX", ""},        {"", ""},                  {"de_", ""},
      {"de_DE junk", ""},   {"d3", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(Cat_LanguageFromEnv(c.code).Code(), c.result) << c.code;
}

TEST(CatalogueLanguage, MatchScoresAndEnglishNames) {
  // 3 is an exact match, 2 means that one side has no country, 1 that the countries differ, 0 that
  // nothing matches. An empty language scores 0 even against itself.
  struct {
    const char *a, *b;
    int score;
  } cases[] = {
      {"de_DE", "de_DE", 3}, {"de", "de", 3},    {"de", "de_AT", 2}, {"de_CH", "de", 2},
      {"de_CH", "de_AT", 1}, {"de_DE", "fr_DE", 0}, {"C", "C", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Cat_LanguageMatch(Cat_LanguageFromEnv(c.a), Cat_LanguageFromEnv(c.b)), c.score) << c.a << " " << c.b;
  EXPECT_STREQ(Cat_LanguageName(Cat_LanguageFromEnv("de_AT")), "German");
  EXPECT_STREQ(Cat_LanguageName(Cat_LanguageFromEnv("fr")), "French");
  // A code without a known name gives an empty string, not null.
  EXPECT_STREQ(Cat_LanguageName(Cat_LanguageFromEnv("xq")), "");
}

TEST(CatalogueManager, LanguagesComeSortedByCodeWhateverTheLoadOrder) {
  catManager_t m("UTF-8");
  const char po[] = "msgid \"a\"\nmsgstr \"b\"\n";
  for (const char *code : {"pt_BR", "de", "pt", "de_AT"}) m.AddPO(code, po, strlen(po), Cat_LanguageFromEnv(code));
  std::string order;
  for (const auto &l : m.Languages()) order += l.Code() + " ";
  EXPECT_EQ(order, "de de_AT pt pt_BR ");
  // "C" parses to no language, so there is no code to file the catalogue under and the call
  // reports failure.
  EXPECT_FALSE(m.AddPO("C.po", po, strlen(po), Cat_LanguageFromEnv("C")));
  EXPECT_EQ(Str(m.Dictionary(Cat_LanguageFromEnv("de")).Translate("a")), "b");
  // Asking for a language that was not loaded gives an empty dictionary, on which lookups can
  // still be made.
  EXPECT_EQ(m.Dictionary(Cat_LanguageFromEnv("fr")).Size(), 0u);
}
