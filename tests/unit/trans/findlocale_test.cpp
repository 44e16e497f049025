// findlocale_test.cpp: system locale detection: the order of the
// environment variables, the parsing of one value and the two corrections.
#include <gtest/gtest.h>

#include "findlocale/findlocale.h"

#include <stdlib.h>

#include <string>

// Sets the process environment for each row, runs the detection and compares the result as one
// lang/country/variant string, with "-" for a null part. The environment outlives a row, so every
// row sets or unsets all four variables, and the test unsets them when it ends.
static std::string S(const char *s) { return s ? s : "-"; }

TEST(FindLocale, TheFirstVariableNamingALanguageWinsAndCodesAreCorrected) {
  // A value such as "..." names no language, so the search goes on to LANG. The country UK becomes
  // GB beside en, but fr_UK keeps it.
  struct {
    const char *lcAll, *lcMessages, *lang, *language;
    FL_Success success;
    const char *result;  // lang/country/variant
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE", "it_IT", "es", FL_CONFIDENT, "fr/FR/UTF-8"},
      {"", "de_DE", "it_IT", nullptr, FL_CONFIDENT, "de/DE/-"},
      {nullptr, "...", "it_IT@euro", nullptr, FL_CONFIDENT, "it/IT/euro"},
      {nullptr, nullptr, nullptr, "de:en", FL_CONFIDENT, "de/-/-"},
      {nullptr, nullptr, "C", nullptr, FL_CONFIDENT, "c/-/-"},
      {nullptr, nullptr, "EN_uk", nullptr, FL_CONFIDENT, "en/GB/-"},
      {nullptr, nullptr, "ja_JA.eucJP", nullptr, FL_CONFIDENT, "ja/JP/eucJP"},
      {nullptr, nullptr, "fr_UK", nullptr, FL_CONFIDENT, "fr/UK/-"},
      {nullptr, nullptr, nullptr, nullptr, FL_DEFAULT_GUESS, "en/US/ISO_8859-1"},
      {"", "", "", "", FL_DEFAULT_GUESS, "en/US/ISO_8859-1"},
  };
  const char *names[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
  for (const auto &c : cases) {
    const char *values[] = {c.lcAll, c.lcMessages, c.lang, c.language};
    for (int i = 0; i < 4; i++) {
      if (values[i]) setenv(names[i], values[i], 1);
      else unsetenv(names[i]);
    }
    FL_Locale *loc = nullptr;
    EXPECT_EQ(FL_FindLocale(&loc, FL_MESSAGES), c.success);
    ASSERT_NE(loc, nullptr);
    EXPECT_EQ(S(loc->lang) + "/" + S(loc->country) + "/" + S(loc->variant), c.result);
    FL_FreeLocale(&loc);
    EXPECT_EQ(loc, nullptr);
  }
  // Freeing through a null pointer must be harmless.
  FL_FreeLocale(nullptr);
  for (const char *n : names) unsetenv(n);
}
