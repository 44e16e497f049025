// trans_test.cpp: message translation through the engine: catalogues found
// by the file system, language choice from the setting and the locale,
// plain, context and plural lookups, the length cut and "updatelanguage".
#include "../fs/fs_test.h"
#include "trans_local.h"

#include <stdlib.h>

// Runs translation inside a started engine, on catalogues written as real files below the test's
// base directory. A test writes its catalogues first, then Init sets the language cvar, starts the
// engine and loads them, keeping the printed text. Lookups, cvars and messages are then compared;
// a later switch sets the cvar again and calls Trans_UpdateLanguage_f. The loaded state is global,
// so it is reset after each test.
static const char dePO[] =
    "msgid \"\"\n"
    "msgstr \"Plural-Forms: nplurals=2; plural=(n != 1);\\n\"\n"
    "\n"
    "msgid \"Hello\"\nmsgstr \"Hallo\"\n"
    "msgctxt \"door\"\nmsgid \"Open\"\nmsgstr \"Offen\"\n"
    "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d Datei\"\nmsgstr[1] \"%d Dateien\"\n"
    "msgid \"%s is read only.\\n\"\nmsgstr \"%s ist schreibgeschützt.\\n\"\n"
    "msgid \"Unknown command \\\"%s\\\"\\n\"\nmsgstr \"Unbekannter Befehl %s %d\\n\"\n"
    "msgid \"~ ` 0x7e 0x60\"\nmsgstr \"^ 0x5e\"\n";

// Three forms against the German two, so a language switch shows whether the plural rule changes
// along with the texts.
static const char ruPO[] =
    "msgid \"\"\n"
    "msgstr \"Plural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : n%10>=2 && n%10<=4 && "
    "(n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n"
    "\n"
    "msgid \"Hello\"\nmsgstr \"Privet\"\n"
    "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d fajl\"\nmsgstr[1] \"%d fajla\"\n"
    "msgstr[2] \"%d fajlov\"\n";

class TransTest : public FsTest {
 protected:
  std::string initOutput;

  // Translation state goes first, while the engine and file system it was loaded through are still
  // up.
  void TearDown() override {
    Trans_Reset();
    FsTest::TearDown();
  }

  // dir is "client" for the engine's own texts and "game" for the game's, as in
  // main/translation/client/de.po.
  void Catalogue(const char *dir, const char *name, const std::string &text) {
    WriteText(base + "/main/translation/" + dir + "/" + name, text);
  }

  // The cvar gets its value before Start, so the language is already chosen when Trans_Init reads
  // it. Capturing begins after Start, which keeps the engine's startup messages out of initOutput.
  void Init(const char *lang) {
    Cvar_Get("language", "", CVF_ARCHIVED);
    Cvar_Set("language", lang);
    Start();
    testing::internal::CaptureStdout();
    Trans_Init();
    initOutput = testing::internal::GetCapturedStdout();
  }
};

TEST_F(TransTest, WithoutCataloguesTextsPassUnchanged) {
  Init("de");
  EXPECT_NE(initOutput.find("Loaded 0 language(s)\n"), std::string::npos) << initOutput;
  const char *msg = "Hello";
  // This compares pointers, not text: without a translation the caller's own string comes back.
  EXPECT_EQ(Trans_Gettext(msg), msg);
  EXPECT_EQ(Trans_GettextGame(msg), msg);
  EXPECT_EQ(Trans_Pgettext("door", msg), msg);
  EXPECT_STREQ(Trans_GettextPlural("%d file", "%d files", 1), "%d file");
  // With no catalogue the English rule applies: 1 takes the singular, 0 and 2 the plural.
  EXPECT_STREQ(Trans_GettextPlural("%d file", "%d files", 0), "%d files");
  EXPECT_STREQ(Trans_GettextGamePlural("%d file", "%d files", 2), "%d files");
  EXPECT_STREQ(Cvar_VariableString("trans_languages"), "");
}

TEST_F(TransTest, TranslatesPlainContextAndPluralMessages) {
  Catalogue("client", "de.po", dePO);
  Catalogue("client", "ru.po", ruPO);
  Catalogue("game", "de.po", "msgid \"Flag taken\"\nmsgstr \"Flagge genommen\"\n");
  Init("de_DE");
  EXPECT_NE(initOutput.find("Loaded 2 language(s)\n"), std::string::npos) << initOutput;
  // Russian has a client file only. The missing game file is reported, yet the language still
  // counts as loaded.
  EXPECT_NE(initOutput.find("^1ERROR: Could not open game translation: ru.po\n"), std::string::npos);
  EXPECT_STREQ(Cvar_VariableString("trans_languages"), "\"German\" \"Russian\" ");
  EXPECT_STREQ(Cvar_VariableString("trans_encodings"), "\"de\" \"ru\" ");

  EXPECT_STREQ(Trans_Gettext("Hello"), "Hallo");
  EXPECT_STREQ(Trans_Gettext("Nothing"), "Nothing");
  EXPECT_STREQ(Trans_Pgettext("door", "Open"), "Offen");
  EXPECT_STREQ(Trans_Pgettext("menu", "Open"), "Open");
  EXPECT_STREQ(Trans_Gettext("Open"), "Open");  // the context is part of the key
  EXPECT_STREQ(Trans_GettextGame("Flag taken"), "Flagge genommen");
  EXPECT_STREQ(Trans_GettextGame("Hello"), "Hello");  // the engine's catalogue is not the game's
  EXPECT_STREQ(Trans_GettextPlural("%d file", "%d files", 1), "%d Datei");
  EXPECT_STREQ(Trans_GettextPlural("%d file", "%d files", 5), "%d Dateien");

  // The mismatched entry is refused; the message stays a safe format.
  EXPECT_STREQ(Trans_Gettext("Unknown command \"%s\"\n"), "Unknown command \"%s\"\n");
  testing::internal::CaptureStdout();
  // The translation serves as the format here, which is why its conversions had to match those of
  // the msgid.
  Com_Printf(Trans_Gettext("%s is read only.\n"), "fs_game");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fs_game ist schreibgeschützt.\n");

  Cvar_Set("language", "ru");
  testing::internal::CaptureStdout();
  Trans_UpdateLanguage_f();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Switched language to Russian\n");
  struct {
    int n;
    const char *form;
  } forms[] = {{1, "%d fajl"}, {2, "%d fajla"}, {5, "%d fajlov"}, {11, "%d fajlov"}, {21, "%d fajl"}, {34, "%d fajla"}};
  // 11 ends in 1 but is excluded by n%100 != 11, so it takes form 2; 21 takes form 0; 34 ends in 4
  // and has n%100 of at least 20, so it takes form 1.
  for (const auto &f : forms) EXPECT_STREQ(Trans_GettextPlural("%d file", "%d files", f.n), f.form) << f.n;
  // With no Russian game catalogue the message itself must return, not the German text from before
  // the switch.
  EXPECT_STREQ(Trans_GettextGame("Flag taken"), "Flag taken");
}

TEST_F(TransTest, LongMessagesAreCutAndAnswersShareOneBuffer) {
  Catalogue("client", "de.po", dePO);
  Init("de");
  std::string longMsg(1500, 'x');
  const char *cut = Trans_Gettext(longMsg.c_str());
  EXPECT_EQ(strlen(cut), 1023u);
  EXPECT_EQ(std::string(cut), longMsg.substr(0, 1023));
  // a translation passed back in comes out whole
  const char *first = Trans_Gettext("Hello");
  // "Hallo" has no entry, so the text is given back. Where first points into the shared buffer,
  // source and destination are the same memory and the text must survive that.
  EXPECT_STREQ(Trans_Gettext(first), "Hallo");
}

TEST_F(TransTest, UnknownLanguageWarnsAndFallsBackToEnglish) {
  Catalogue("client", "de.po", dePO);
  Catalogue("client", "pt_BRxx.po", "msgid \"Hello\"\nmsgstr \"Olá\"\n");
  Init("fr_FR");
  // the seven-character code is registered under its first five
  EXPECT_STREQ(Cvar_VariableString("trans_encodings"), "\"de\" \"pt_BR\" ");
  // Neither de nor pt_BR shares a language with fr_FR, so the warning names the request by English
  // name and code.
  EXPECT_NE(initOutput.find("^3WARNING:^7 Language \"French\" (fr_FR) not found. Default to \"English\" (en)\n"),
            std::string::npos)
      << initOutput;
  EXPECT_STREQ(Trans_Gettext("Hello"), "Hello");

  // a code without an English name: the translated "Unknown Language"
  Cvar_Set("language", "xq");
  testing::internal::CaptureStdout();
  Trans_UpdateLanguage_f();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Language \"Unknown Language\" (xq) not found"), std::string::npos) << out;

  Cvar_Set("language", "pt");
  // Without an exact match the nearest loaded language is chosen: pt finds pt_BR, and de_CH finds
  // de.
  EXPECT_EQ(Trans_ReturnLanguage("pt").Code(), "pt_BR");
  EXPECT_EQ(Trans_ReturnLanguage("de_CH").Code(), "de");
}

TEST_F(TransTest, UpdateLanguageTouchesTheConsoleKeysOnlyWhenTheClientHasThem) {
  Catalogue("client", "de.po", dePO);
  Catalogue("client", "ru.po", ruPO);
  Init("ru");
  // Flags of -1 mean that the cvar does not exist; the update below must not create it.
  EXPECT_EQ(Cvar_Flags("cl_consoleKeys"), -1);  // as on a dedicated server
  Cvar_Set("language", "de");
  testing::internal::CaptureStdout();
  Trans_UpdateLanguage_f();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Switched language to German\n");
  EXPECT_EQ(Cvar_Flags("cl_consoleKeys"), -1);
  EXPECT_STREQ(Trans_Gettext("Hello"), "Hallo");

  // The default is spelled exactly like a msgid in dePO, which is how the update finds "^ 0x5e"
  // for it.
  cvar_t *keys = Cvar_Get("cl_consoleKeys", "~ ` 0x7e 0x60", CVF_ARCHIVED);
  Trans_UpdateLanguage_f();
  EXPECT_STREQ(keys->resetString, "^ 0x5e");
  EXPECT_STREQ(keys->string, "~ ` 0x7e 0x60");  // only the default follows
}

TEST_F(TransTest, AnEmptyLanguageSettingIsDetectedFromTheLocale) {
  // In these rows a locale without a country, such as "de", gives en just as "C" does, and en_UK
  // is corrected to en_GB.
  struct {
    const char *lang;
    const char *language;
  } cases[] = {{"de_DE.UTF-8", "de_DE"}, {"C", "en"}, {"de", "en"}, {"en_UK", "en_GB"}};
  Start();
  for (const auto &c : cases) {
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    setenv("LANG", c.lang, 1);
    Cvar_Get("language", "", CVF_ARCHIVED);
    // Emptied again in each round, because the detection stores its answer in this cvar and a
    // filled one would not be detected anew.
    Cvar_Set("language", "");
    testing::internal::CaptureStdout();
    Trans_Init();
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(Cvar_VariableString("language"), c.language) << c.lang;
    Trans_Reset();
  }
  unsetenv("LANG");
}
