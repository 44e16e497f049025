// findlocale.h: the system's message locale, read from the environment
// variables a POSIX system sets for it. Owns nothing beyond the records it
// hands out; the caller frees each with FL_FreeLocale.
#pragma once

typedef const char *FL_Lang;
typedef const char *FL_Country;
typedef const char *FL_Variant;

typedef struct {
  char *lang;     // lower-case language code, or NULL
  char *country;  // upper-case country code, or NULL
  char *variant;  // what follows the country (charset, modifier), or NULL
} FL_Locale;

typedef enum { FL_FAILED = 0, FL_DEFAULT_GUESS = 1, FL_CONFIDENT = 2 } FL_Success;

typedef enum { FL_MESSAGES = 0 } FL_Domain;

// Always allocates and stores a record in *locale, even when it fails.
FL_Success FL_FindLocale(FL_Locale **locale, FL_Domain domain);
// Frees the record and its strings and sets *locale to NULL; NULL is ignored.
void FL_FreeLocale(FL_Locale **locale);
