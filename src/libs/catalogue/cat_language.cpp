// cat_language.cpp: language codes of the catalogue layer: parsing
// environment-style codes, scoring two languages against each other and the
// English names of the ISO 639-1 codes. Owns only constant tables.
#include "catalogue.h"

#include <string.h>

// ---- English names

static const struct {
  // Codes here must be lower case: Cat_LanguageName compares them exactly, and Cat_LanguageFromEnv
  // lower-cases what it parses. The order of rows does not matter.
  const char *code, *name;
} languageNames[] = {
    {"af", "Afrikaans"},  {"am", "Amharic"},    {"ar", "Arabic"},      {"az", "Azerbaijani"},
    {"be", "Belarusian"}, {"bg", "Bulgarian"},  {"bn", "Bengali"},     {"br", "Breton"},
    {"bs", "Bosnian"},    {"ca", "Catalan"},    {"cs", "Czech"},       {"cy", "Welsh"},
    {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},       {"en", "English"},
    {"eo", "Esperanto"},  {"es", "Spanish"},    {"et", "Estonian"},    {"eu", "Basque"},
    {"fa", "Persian"},    {"fi", "Finnish"},    {"fo", "Faroese"},     {"fr", "French"},
    {"fy", "Western Frisian"}, {"ga", "Irish"}, {"gd", "Scottish Gaelic"}, {"gl", "Galician"},
    {"gu", "Gujarati"},   {"he", "Hebrew"},     {"hi", "Hindi"},       {"hr", "Croatian"},
    {"hu", "Hungarian"},  {"hy", "Armenian"},   {"ia", "Interlingua"}, {"id", "Indonesian"},
    {"is", "Icelandic"},  {"it", "Italian"},    {"ja", "Japanese"},    {"ka", "Georgian"},
    {"kk", "Kazakh"},     {"km", "Khmer"},      {"kn", "Kannada"},     {"ko", "Korean"},
    {"ku", "Kurdish"},    {"ky", "Kirghiz"},    {"la", "Latin"},       {"lb", "Luxembourgish"},
    {"lt", "Lithuanian"}, {"lv", "Latvian"},    {"mk", "Macedonian"},  {"ml", "Malayalam"},
    {"mn", "Mongolian"},  {"mr", "Marathi"},    {"ms", "Malay"},       {"mt", "Maltese"},
    {"nb", "Norwegian Bokmal"}, {"ne", "Nepali"}, {"nl", "Dutch"},     {"nn", "Norwegian Nynorsk"},
    {"no", "Norwegian"},  {"oc", "Occitan"},    {"pa", "Panjabi"},     {"pl", "Polish"},
    {"pt", "Portuguese"}, {"ro", "Romanian"},   {"ru", "Russian"},     {"sk", "Slovak"},
    {"sl", "Slovenian"},  {"sq", "Albanian"},   {"sr", "Serbian"},     {"sv", "Swedish"},
    {"sw", "Swahili"},    {"ta", "Tamil"},      {"te", "Telugu"},      {"th", "Thai"},
    {"tl", "Tagalog"},    {"tr", "Turkish"},    {"uk", "Ukrainian"},   {"ur", "Urdu"},
    {"uz", "Uzbek"},      {"vi", "Vietnamese"}, {"wa", "Walloon"},     {"zh", "Chinese"},
};

// ---- codes

static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Plain ASCII arithmetic, so the result does not change with the process locale as tolower() can.
static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? (char)(c - 'A' + 'a') : c; }
static char Upper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }

// catManager_t keys both of its maps by this string, so languages equal in all three fields share
// one dictionary.
std::string catLanguage_t::Code() const {
  std::string code = language;
  if (!country.empty()) code += "_" + country;
  if (!modifier.empty()) code += "@" + modifier;
  return code;
}

// Consumes the code left to right through p. Each failure returns the untouched `invalid`, so a
// half-filled `lang` never gets out. "ca_ES.UTF-8@valencia" gives ca, ES and valencia.
catLanguage_t Cat_LanguageFromEnv(const char *code) {
  catLanguage_t lang, invalid;
  if (!code) return invalid;
  const char *p = code;
  while (IsLetter(*p)) lang.language += Lower(*p++);
  // Also turns away the locale names "C" (one letter) and "POSIX" (five).
  if (lang.language.size() < 2 || lang.language.size() > 3) return invalid;
  if (*p == '_' || *p == '-') {
    p++;
    while (IsLetter(*p) || (*p >= '0' && *p <= '9')) lang.country += Upper(*p++);
    // Digits count too, so the numeric region in "es_419" passes, while a bare "en_" fails.
    if (lang.country.size() < 2 || lang.country.size() > 3) return invalid;
  }
  if (*p == '.') {  // the character set says nothing about the language
    p++;
    while (*p && *p != '@') p++;
  }
  if (*p == '@') {
    // The modifier keeps its case, so "@Latin" and "@latin" end up with different Code() strings.
    p++;
    while (IsLetter(*p) || (*p >= '0' && *p <= '9')) lang.modifier += *p++;
    if (lang.modifier.empty()) return invalid;
  }
  // Leftover text refuses the whole code: "en_US:de" stops at the colon.
  if (*p) return invalid;
  return lang;
}

int Cat_LanguageMatch(const catLanguage_t &a, const catLanguage_t &b) {
  // Without the Valid() tests two invalid languages would match, both having an empty language.
  if (!a.Valid() || !b.Valid() || a.language != b.language) return 0;
  // Two absent countries are equal as well, so "de" against "de" scores 3. Modifiers are not
  // compared.
  if (a.country == b.country) return 3;
  // "pt" against "pt_BR" scores 2, "pt_PT" against "pt_BR" falls through to 1.
  if (a.country.empty() || b.country.empty()) return 2;
  return 1;
}

// The result points at a string literal: it stays valid and must not be freed. Three-letter codes
// parse but have no row, so they give "".
const char *Cat_LanguageName(const catLanguage_t &lang) {
  for (const auto &entry : languageNames) {
    if (lang.language == entry.code) return entry.name;
  }
  return "";
}
