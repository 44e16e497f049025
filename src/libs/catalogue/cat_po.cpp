// cat_po.cpp: PO catalogues: the reader (header, msgctxt, msgid,
// msgid_plural, msgstr and msgstr[n], C escapes, strings continued on
// following lines), the check that a translation consumes the same printf
// arguments as its message, and the dictionaries and managers that hold the
// result. Catalogues may come from downloaded packs: every read is bounded
// by the given length and no entry that fails a check is kept.
#include "catalogue.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdlib.h>
#include <stdio.h>
#include <string.h>

#define CAT_LOG_LINE 1024       // one diagnostic line
#define CAT_CONTEXT_GLUE "\x04"  // between a context and its message in a key

// ---- diagnostics

static catLogFunc_t logFunc;

void Cat_SetLogFunction(catLogFunc_t func) { logFunc = func; }

void Cat_Log(const char *fmt, ...) {
  if (!logFunc) return;
  char text[CAT_LOG_LINE];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof(text), fmt, ap);
  va_end(ap);
  logFunc(text);
}

// ---- printf conversions

bool Cat_FormatSignature(const char *text, std::string &signature) {
  signature.clear();
  for (const char *p = text; *p; p++) {
    if (*p != '%') continue;
    p++;
    if (*p == '%') continue;
    while (*p && strchr("-+ #0'I", *p)) p++;
    if (*p == '*') {
      signature += 'i';
      p++;
    } else {
      while (*p >= '0' && *p <= '9') p++;
    }
    if (*p == '$') return false;  // positional arguments are not followed
    if (*p == '.') {
      p++;
      if (*p == '*') {
        signature += 'i';
        p++;
      } else {
        while (*p >= '0' && *p <= '9') p++;
      }
    }
    // the length modifier decides the size of the argument
    char length = 0;
    if (p[0] == 'h' && p[1] == 'h') p += 2;
    else if (*p == 'h') p++;
    else if (p[0] == 'l' && p[1] == 'l') { length = 'q'; p += 2; }
    else if (*p == 'l') { length = 'l'; p++; }
    else if (*p == 'q' || *p == 'j') { length = 'q'; p++; }
    else if (*p == 'L') { length = 'L'; p++; }
    else if (*p == 'z' || *p == 't') p++;  // a 32-bit word here
    if (!*p) return false;
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
        signature += length == 'q' ? 'q' : length == 'l' ? 'l' : 'i';
        break;
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        signature += length == 'L' ? 'D' : 'd';
        break;
      case 's': signature += length == 'l' ? 'S' : 's'; break;
      case 'S': signature += 'S'; break;
      case 'C': signature += 'l'; break;
      case 'p': signature += 'p'; break;
      case 'm': break;  // the text of errno, no argument
      default: return false;  // %n and everything unknown
    }
  }
  return true;
}

// ---- dictionaries

void catDictionary_t::Add(const std::string &key, std::vector<std::string> forms, bool plural) {
  entries[key] = entry_t{std::move(forms), plural};
}

const char *catDictionary_t::Lookup(const std::string &key, const char *msgid, const char *msgidPlural,
                                    bool plural, unsigned long num) const {
  auto it = entries.find(key);
  if (it == entries.end()) {
    Cat_Log("no translation for \"%s\"", msgid);
    return nullptr;
  }
  const entry_t &e = it->second;
  if (!plural) return e.forms[0].c_str();
  if (!e.plural) return nullptr;
  unsigned long index = pluralRule.Eval(num);
  if (index >= (unsigned long)pluralRule.nplurals || index >= e.forms.size()) {
    Cat_Log("plural form %lu missing for \"%s\"", index, msgidPlural);
    return nullptr;
  }
  return e.forms[index].c_str();
}

const char *catDictionary_t::Translate(const char *msgid) const {
  return Lookup(msgid, msgid, nullptr, false, 0);
}

const char *catDictionary_t::TranslateCtxt(const char *ctxt, const char *msgid) const {
  return Lookup(std::string(ctxt) + CAT_CONTEXT_GLUE + msgid, msgid, nullptr, false, 0);
}

const char *catDictionary_t::TranslatePlural(const char *msgid, const char *msgidPlural, unsigned long num) const {
  return Lookup(msgid, msgid, msgidPlural, true, num);
}

const char *catDictionary_t::TranslateCtxtPlural(const char *ctxt, const char *msgid, const char *msgidPlural,
                                                 unsigned long num) const {
  return Lookup(std::string(ctxt) + CAT_CONTEXT_GLUE + msgid, msgid, msgidPlural, true, num);
}

void catDictionary_t::MergeFrom(catDictionary_t &other) {
  for (auto &kv : other.entries) entries[kv.first] = std::move(kv.second);
  other.entries.clear();
  if (!other.pluralRule.nodes.empty()) pluralRule = other.pluralRule;
}

// ---- the reader

namespace {

// One entry as it is being read.
struct poEntry_t {
  bool hasCtxt = false, hasId = false, hasPlural = false, fuzzy = false;
  int line = 0;
  std::string ctxt, id, plural;
  std::vector<std::string> forms;  // msgstr, or msgstr[0..]
  std::vector<bool> formSeen;
  void Reset() { *this = poEntry_t(); }
  bool Empty() const { return !hasCtxt && !hasId && forms.empty(); }
};

struct poReader_t {
  const char *name;
  const char *p, *end;
  int line = 0;
  catDictionary_t *dict;
  int added = 0;
  bool refused = false;
  bool headerSeen = false;

  // The current line, without its end; false at the end of the text.
  bool NextLine(const char **start, const char **stop) {
    if (p >= end) return false;
    line++;
    *start = p;
    const char *nl = (const char *)memchr(p, '\n', (size_t)(end - p));
    *stop = nl ? nl : end;
    p = nl ? nl + 1 : end;
    if (*stop > *start && (*stop)[-1] == '\r') (*stop)--;
    return true;
  }

  void Bad(const char *why) { Cat_Log("%s:%d: %s", name, line, why); }

  // Appends the quoted string at s to out; false on a malformed string.
  bool ReadString(const char *s, const char *stop, std::string &out) {
    while (s < stop && (*s == ' ' || *s == '\t')) s++;
    if (s >= stop || *s != '"') return false;
    s++;
    while (s < stop && *s != '"') {
      char c = *s++;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (s >= stop) return false;
      c = *s++;
      switch (c) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'v': out += '\v'; break;
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '?': out += '?'; break;
        case 'x': {
          int v = 0, digits = 0;
          while (s < stop && digits < 2 && isxdigit((unsigned char)*s)) {
            char h = *s++;
            v = v * 16 + (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10);
            digits++;
          }
          if (!digits) return false;
          out += (char)v;
          break;
        }
        default:
          if (c >= '0' && c <= '7') {
            int v = c - '0', digits = 1;
            while (s < stop && digits < 3 && *s >= '0' && *s <= '7') v = v * 8 + (*s++ - '0'), digits++;
            out += (char)(v & 0xff);
            break;
          }
          return false;
      }
    }
    if (s >= stop) return false;  // no closing quote
    s++;
    while (s < stop && (*s == ' ' || *s == '\t')) s++;
    return s == stop;
  }

  void Header(const std::string &text) {
    headerSeen = true;
    size_t at = text.find("Plural-Forms:");
    if (at != std::string::npos) {
      std::string value = text.substr(at + strlen("Plural-Forms:"));
      size_t nl = value.find('\n');
      if (nl != std::string::npos) value.resize(nl);
      catPluralRule_t rule;
      if (Cat_ParsePluralForms(value.c_str(), rule)) dict->SetPluralRule(rule);
      else Cat_Log("%s: unusable plural forms \"%s\", using n != 1", name, value.c_str());
    }
    at = text.find("charset=");
    if (at != std::string::npos) {
      std::string cs = text.substr(at + strlen("charset="));
      cs.resize(strcspn(cs.c_str(), " ;\n\t"));
      for (auto &c : cs) c = (char)toupper((unsigned char)c);
      // translations are handed on as they are: only UTF-8 and its subset
      // ASCII can be (the placeholder CHARSET of a fresh template is ASCII)
      if (cs != "UTF-8" && cs != "UTF8" && cs != "ASCII" && cs != "US-ASCII" && cs != "CHARSET") {
        Cat_Log("%s: unsupported character set \"%s\"", name, cs.c_str());
        refused = true;
      }
    }
  }

  // Checks the finished entry and keeps it when it is sound.
  void Finish(poEntry_t &e) {
    if (e.Empty()) return;
    int saved = line;
    line = e.line;
    if (!e.hasId) {
      Bad("entry without msgid");
    } else if (e.forms.empty()) {
      Bad("entry without msgstr");
    } else if (!e.hasCtxt && e.id.empty()) {
      if (!headerSeen) Header(e.forms[0]);
    } else if (e.fuzzy) {
      // fuzzy translations are guesses: the message stays as it is
    } else {
      Keep(e);
    }
    line = saved;
  }

  void Keep(poEntry_t &e) {
    for (size_t i = 0; i < e.formSeen.size(); i++) {
      if (!e.formSeen[i]) return Bad("msgstr[] indexes are not consecutive");
    }
    if (e.hasPlural != (e.formSeen.size() > 0)) return Bad("msgid_plural and msgstr[] go together");
    bool translated = false;
    for (const auto &f : e.forms) translated |= !f.empty();
    if (!translated) return;  // untranslated entries are no entries
    for (const auto &f : e.forms) {
      if (f.empty()) return Bad("plural entry with an empty form");
    }
    std::string want, wantPlural, got;
    bool idOk = Cat_FormatSignature(e.id.c_str(), want);
    bool pluralOk = e.hasPlural && Cat_FormatSignature(e.plural.c_str(), wantPlural);
    for (const auto &f : e.forms) {
      bool ok = Cat_FormatSignature(f.c_str(), got);
      if (ok && ((idOk && got == want) || (pluralOk && got == wantPlural))) continue;
      Cat_Log("%s:%d: translation of \"%s\" does not match its printf conversions, ignored", name, line,
              e.id.c_str());
      return;
    }
    std::string key = e.hasCtxt ? e.ctxt + CAT_CONTEXT_GLUE + e.id : e.id;
    dict->Add(key, std::move(e.forms), e.hasPlural);
    added++;
  }

  void Run() {
    poEntry_t e;
    std::string *last = nullptr;  // where a continuation line goes
    bool skipping = false;         // after an error, until the next entry
    bool nextFuzzy = false;
    const char *s, *stop;
    while (NextLine(&s, &stop)) {
      const char *q = s;
      while (q < stop && (*q == ' ' || *q == '\t')) q++;
      if (q == stop) {
        last = nullptr;
        continue;
      }
      if (*q == '#') {
        if (q + 1 < stop && q[1] == ',' && std::string(q, stop).find("fuzzy") != std::string::npos) nextFuzzy = true;
        last = nullptr;
        continue;
      }
      if (*q == '"') {
        if (skipping) continue;
        if (!last) {
          Bad("string outside an entry");
          skipping = true;
          e.Reset();
          continue;
        }
        if (!ReadString(q, stop, *last)) {
          Bad("malformed string");
          skipping = true;
          e.Reset();
        }
        continue;
      }
      // a keyword; msgctxt or msgid after a msgstr starts the next entry
      size_t kw = 0;
      while (q + kw < stop && (isalnum((unsigned char)q[kw]) || q[kw] == '_' || q[kw] == '[' || q[kw] == ']')) kw++;
      std::string word(q, kw);
      const char *rest = q + kw;
      bool starts = word == "msgctxt" || word == "msgid";
      // anything but a further plural form ends an entry that has its msgstr,
      // so that a bad line after a sound entry costs only itself
      bool morePlural = word.compare(0, 7, "msgstr[") == 0 && e.hasPlural;
      if (!skipping && ((!e.forms.empty() && !morePlural) || (starts && e.hasId))) {
        Finish(e);
        e.Reset();
      }
      if (starts) {
        if (skipping) {
          skipping = false;
          e.Reset();
        }
        if (e.Empty()) {
          e.line = line;
          e.fuzzy = nextFuzzy;
          nextFuzzy = false;
        }
      } else if (skipping) {
        continue;
      }
      last = nullptr;
      if (word == "msgctxt" && !e.hasCtxt && !e.hasId) {
        e.hasCtxt = true;
        last = &e.ctxt;
      } else if (word == "msgid" && !e.hasId) {
        e.hasId = true;
        last = &e.id;
      } else if (word == "msgid_plural" && e.hasId && !e.hasPlural && e.forms.empty()) {
        e.hasPlural = true;
        last = &e.plural;
      } else if (word == "msgstr" && e.hasId && e.forms.empty() && !e.hasPlural) {
        e.forms.emplace_back();
        last = &e.forms.back();
      } else if (word.compare(0, 7, "msgstr[") == 0 && word.size() > 8 && word.back() == ']' && e.hasPlural) {
        std::string digits = word.substr(7, word.size() - 8);
        bool ok = digits.size() <= 2 && digits.find_first_not_of("0123456789") == std::string::npos;
        size_t index = ok ? (size_t)atoi(digits.c_str()) : CAT_MAX_PLURAL_FORMS;
        if (index >= CAT_MAX_PLURAL_FORMS || (index < e.formSeen.size() && e.formSeen[index])) {
          Bad("bad msgstr[] index");
          skipping = true;
          e.Reset();
          continue;
        }
        if (index >= e.forms.size()) {
          e.forms.resize(index + 1);
          e.formSeen.resize(index + 1, false);
        }
        e.formSeen[index] = true;
        last = &e.forms[index];
      } else {
        Bad(("unexpected \"" + word + "\"").c_str());
        skipping = true;
        e.Reset();
        continue;
      }
      if (!ReadString(rest, stop, *last)) {
        Bad("malformed string");
        skipping = true;
        last = nullptr;
        e.Reset();
      }
    }
    if (!skipping) Finish(e);
  }
};

}  // namespace

int Cat_ReadPO(const char *name, const char *text, size_t length, catDictionary_t &dict) {
  catDictionary_t read;
  poReader_t reader{name, text, text + length};
  reader.dict = &read;
  reader.Run();
  if (reader.refused) return -1;
  // a catalogue adds to what earlier catalogues of its language gave
  dict.MergeFrom(read);
  return reader.added;
}

// ---- managers

bool catManager_t::AddPO(const char *name, const char *text, size_t length, const catLanguage_t &lang) {
  if (!lang.Valid()) {
    Cat_Log("%s: not a language code", name);
    return false;
  }
  catDictionary_t read;
  if (Cat_ReadPO(name, text, length, read) < 0) return false;
  catDictionary_t &dict = dictionaries[lang.Code()];
  if (languages.count(lang.Code())) {
    dict.MergeFrom(read);
  } else {
    dict = std::move(read);
  }
  // the language counts as loaded even with no usable entry: its file exists
  languages[lang.Code()] = lang;
  return true;
}

std::vector<catLanguage_t> catManager_t::Languages() const {
  std::vector<catLanguage_t> out;
  for (const auto &kv : languages) out.push_back(kv.second);
  return out;
}

const catDictionary_t &catManager_t::Dictionary(const catLanguage_t &lang) const {
  auto it = dictionaries.find(lang.Code());
  return it == dictionaries.end() ? empty : it->second;
}
