// catalogue.h: the message catalogue layer: PO catalogues read into
// dictionaries, one dictionary per language, plural rules from the
// catalogue header, language codes with their English names and match
// scores. Plain C++ on the process heap; it never calls the engine, so no
// engine error can unwind through it. Diagnostics go to one callback.
#pragma once

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

// ---- limits
#define CAT_MAX_PLURAL_FORMS 16    // msgstr[n] indexes and nplurals above this are refused
#define CAT_MAX_EXPR_DEPTH 200     // parser recursion of a plural expression
#define CAT_MAX_EXPR_LENGTH 1024   // bytes of a plural expression

// ---- diagnostics
// Receives one line of text (no newline) per problem; null drops them.
typedef void (*catLogFunc_t)(const char *text);
void Cat_SetLogFunction(catLogFunc_t func);
void Cat_Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- languages
struct catLanguage_t {
  std::string language;  // lower-case ISO 639 code; empty: not a language
  std::string country;   // upper-case ISO 3166 code or empty
  std::string modifier;  // after '@', or empty
  bool Valid() const { return !language.empty(); }
  // "ll", "ll_CC", with "@modifier" when present: the key languages sort by
  std::string Code() const;
};

// From an environment-style code ll[_CC][.charset][@modifier]; an
// unparsable code gives a language that is not Valid().
catLanguage_t Cat_LanguageFromEnv(const char *code);
// 3: same language and country; 2: same language, a country absent;
// 1: same language, other country; 0: other language.
int Cat_LanguageMatch(const catLanguage_t &a, const catLanguage_t &b);
// The English name of the language code, or "" when the code is unknown.
const char *Cat_LanguageName(const catLanguage_t &lang);

// ---- plural rules
struct catPluralNode_t {
  int op;            // operator or leaf kind
  unsigned long value;
  int a, b, c;       // operand nodes, -1 when absent
};

struct catPluralRule_t {
  int nplurals = 2;
  std::vector<catPluralNode_t> nodes;  // empty: the rule n != 1
  int root = -1;
  unsigned long Eval(unsigned long n) const;
};

// Parses a "Plural-Forms:" header value such as
// "nplurals=3; plural=(n==1 ? 0 : n<5 ? 1 : 2);"; false (rule untouched)
// when it is malformed.
bool Cat_ParsePluralForms(const char *header, catPluralRule_t &rule);
// Parses just the expression over n.
bool Cat_ParsePluralExpression(const char *expr, catPluralRule_t &rule);

// ---- printf conversions
// The sequence of arguments the printf conversions of `text` consume, one
// letter each; false for %n, positional or unknown conversions.
bool Cat_FormatSignature(const char *text, std::string &signature);

// ---- dictionaries
class catDictionary_t {
 public:
  // Each answers the translation or null when there is none.
  const char *Translate(const char *msgid) const;
  const char *TranslateCtxt(const char *ctxt, const char *msgid) const;
  const char *TranslatePlural(const char *msgid, const char *msgidPlural, unsigned long num) const;
  const char *TranslateCtxtPlural(const char *ctxt, const char *msgid, const char *msgidPlural,
                                  unsigned long num) const;

  void Add(const std::string &key, std::vector<std::string> forms, bool plural);
  // Moves every entry of `other` in, replacing entries with the same key.
  void MergeFrom(catDictionary_t &other);
  void SetPluralRule(const catPluralRule_t &rule) { pluralRule = rule; }
  const catPluralRule_t &PluralRule() const { return pluralRule; }
  size_t Size() const { return entries.size(); }

 private:
  struct entry_t {
    std::vector<std::string> forms;
    bool plural;
  };
  const char *Lookup(const std::string &key, const char *msgid, const char *msgidPlural, bool plural,
                     unsigned long num) const;
  std::unordered_map<std::string, entry_t> entries;
  catPluralRule_t pluralRule;
};

// Reads PO text of `length` bytes into `dict`; `name` labels diagnostics.
// Fuzzy, untranslated and invalid entries are left out (invalid ones with a
// diagnostic); answers the number of entries added, or -1 when the catalogue
// as a whole is refused (an unsupported character set).
int Cat_ReadPO(const char *name, const char *text, size_t length, catDictionary_t &dict);

// ---- managers: the catalogues of one set, one dictionary per language
class catManager_t {
 public:
  explicit catManager_t(const char *charset) : charset(charset) {}
  // Adds a catalogue for `lang`; false when it was refused.
  bool AddPO(const char *name, const char *text, size_t length, const catLanguage_t &lang);
  // Sorted by code, so that "the first best match" never depends on load order.
  std::vector<catLanguage_t> Languages() const;
  // The dictionary of `lang`, or an empty one when it has none.
  const catDictionary_t &Dictionary(const catLanguage_t &lang) const;
  void Clear() { dictionaries.clear(); languages.clear(); }

 private:
  std::string charset;
  std::map<std::string, catDictionary_t> dictionaries;  // by Code()
  std::map<std::string, catLanguage_t> languages;
  catDictionary_t empty;
};
