// findlocale.cpp: system locale detection for message translation. The first
// of LC_ALL, LC_MESSAGES, LANG and LANGUAGE that names a language wins; with
// none, an English default is guessed. Owns no state between calls; reads the
// environment only and never changes it.
#include "findlocale.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

// The fallback when the environment names no language.
#define FL_DEFAULT_LOCALE "en_US.ISO_8859-1"

static const char *const envNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};

// Country codes that people write but that are not the ISO ones.
static const struct {
  const char *lang, *wrong, *right;
} countryFixes[] = {
    {"en", "UK", "GB"},
    {"ja", "JA", "JP"},
};

enum { KEEP_CASE, LOWER_CASE, UPPER_CASE };

static char *CopyRun(const char *start, size_t len, int caseMode) {
  char *s = (char *)malloc(len + 1);
  if (!s) return NULL;
  for (size_t i = 0; i < len; i++) {
    unsigned char c = (unsigned char)start[i];
    s[i] = (char)(caseMode == UPPER_CASE ? toupper(c) : caseMode == LOWER_CASE ? tolower(c) : c);
  }
  s[len] = 0;
  return s;
}

static size_t AlnumRun(const char *s) {
  size_t n = 0;
  // ASCII only: the locale is not known yet, and bytes >= 0x80 are no code
  while (s[n] && (unsigned char)s[n] < 0x80 && isalnum((unsigned char)s[n])) n++;
  return n;
}

// Fills `locale` from one value such as "de_DE.UTF-8"; false when the value
// has no language. A list such as "de:en" yields its first entry only.
static int ParseEnvString(FL_Locale *locale, const char *value) {
  size_t n = AlnumRun(value);
  if (!n) return 0;
  locale->lang = CopyRun(value, n, LOWER_CASE);
  value += n;
  if (*value && *value != ':') {
    value++;  // the separator before the country
    n = AlnumRun(value);
    if (n) locale->country = CopyRun(value, n, UPPER_CASE);
    value += n;
    if (*value && *value != ':') {
      value++;
      n = strcspn(value, ":");
      if (n) locale->variant = CopyRun(value, n, KEEP_CASE);
    }
  }
  return locale->lang != NULL;
}

static void ClearFields(FL_Locale *locale) {
  free(locale->lang);
  free(locale->country);
  free(locale->variant);
  locale->lang = locale->country = locale->variant = NULL;
}

FL_Success FL_FindLocale(FL_Locale **locale, FL_Domain domain) {
  (void)domain;  // messages are the only domain
  FL_Locale *rec = (FL_Locale *)calloc(1, sizeof(*rec));
  *locale = rec;
  if (!rec) return FL_FAILED;

  FL_Success result = FL_FAILED;
  for (const char *name : envNames) {
    const char *value = getenv(name);
    if (value && ParseEnvString(rec, value)) {
      result = FL_CONFIDENT;
      break;
    }
    ClearFields(rec);
  }
  if (result == FL_FAILED && ParseEnvString(rec, FL_DEFAULT_LOCALE)) result = FL_DEFAULT_GUESS;

  if (rec->lang && rec->country) {
    for (const auto &fix : countryFixes) {
      if (!strcmp(rec->lang, fix.lang) && !strcmp(rec->country, fix.wrong)) {
        size_t n = strlen(fix.right);
        char *c = CopyRun(fix.right, n, KEEP_CASE);
        if (c) {
          free(rec->country);
          rec->country = c;
        }
      }
    }
  }
  return result;
}

void FL_FreeLocale(FL_Locale **locale) {
  if (!locale || !*locale) return;
  ClearFields(*locale);
  free(*locale);
  *locale = NULL;
}
