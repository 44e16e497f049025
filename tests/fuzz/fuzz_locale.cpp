// fuzz_locale.cpp: the language settings a user or the system hands the
// engine: the locale variables of the environment (LC_ALL, LC_MESSAGES,
// LANG, LANGUAGE, split from the input at zero bytes) read by the locale
// finder, and the same texts as language codes matched against a few
// catalogue languages. Every answer is a language of letters and digits
// only; a variable set with a language always wins over the default guess.
#include "brcommon.h"
#include "fuzz_split.h"
#include "catalogue/catalogue.h"
#include "findlocale/findlocale.h"

#include <ctype.h>
#include <stdlib.h>

#include <string>
#include <vector>

static const size_t MAX_INPUT = 4096;
static const char *const variables[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

static void CheckRun(const char *s, bool allowEmpty) {
  if (!s) return;
  if (!allowEmpty && !s[0]) __builtin_trap();
  for (const char *p = s; *p; p++)
    if ((unsigned char)*p >= 0x80 || !isalnum((unsigned char)*p)) __builtin_trap();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > MAX_INPUT) return 0;
  std::vector<std::string> parts = FuzzSplitAtNul(data, size, 4);
  // A part that is present sets its variable (an empty part sets it empty); the rest are unset.
  bool anyLanguage = false;
  for (size_t i = 0; i < 4; i++) {
    if (i < parts.size()) {
      setenv(variables[i], parts[i].c_str(), 1);
      if (!parts[i].empty() && isalnum((unsigned char)parts[i][0]) && (unsigned char)parts[i][0] < 0x80)
        anyLanguage = true;
    } else {
      unsetenv(variables[i]);
    }
  }

  FL_Locale *locale = nullptr;
  FL_Success found = FL_FindLocale(&locale, FL_MESSAGES);
  if (!locale) __builtin_trap();
  if ((found == FL_CONFIDENT) != anyLanguage) __builtin_trap();
  if (found != FL_FAILED) {
    CheckRun(locale->lang, false);
    CheckRun(locale->country, false);
  }
  FL_FreeLocale(&locale);
  if (locale) __builtin_trap();

  static const char *const known[] = {"en", "en_GB", "de_DE", "pt_BR", "zh_TW", "fr"};
  for (const std::string &part : parts) {
    catLanguage_t wanted = Cat_LanguageFromEnv(part.c_str());
    (void)Cat_LanguageName(wanted);
    for (const char *code : known) {
      catLanguage_t lang = Cat_LanguageFromEnv(code);
      int score = Cat_LanguageMatch(wanted, lang);
      if (score < 0 || score > 3 || score != Cat_LanguageMatch(lang, wanted)) __builtin_trap();
    }
  }
  return 0;
}
