// svc_script.cpp: the script language of svclient and its JSON log: the
// table of verbs, the parser that turns a script into steps before anything
// is sent, and the text helpers the verbs share.
// Owns the verb table and the log stream. Never sends or receives: a script
// that does not parse is refused as a whole, so no half-run leaves a server
// in an unknown state.
#include "svc_local.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

// ---- JSON log

static FILE *svcLog = stdout;

void SVC_SetLogStream(FILE *f) { svcLog = f; }

std::string SVC_JsonEscape(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size() + 8);
  for (unsigned char c : bytes) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Bytes from a peer need not be UTF-8: escape everything outside
        // printable ASCII so that each byte survives as one code point.
        if (c < 0x20 || c > 0x7e) {
          char esc[8];
          snprintf(esc, sizeof(esc), "\\u%04x", c);
          out += esc;
        } else {
          out += (char)c;
        }
    }
  }
  return out;
}

svcLogLine_t::svcLogLine_t(const char *event) { text = std::string("{\"event\":\"") + SVC_JsonEscape(event) + "\""; }

svcLogLine_t &svcLogLine_t::Str(const char *key, const std::string &value) {
  text += std::string(",\"") + key + "\":\"" + SVC_JsonEscape(value) + "\"";
  return *this;
}

svcLogLine_t &svcLogLine_t::Int(const char *key, long long value) {
  text += std::string(",\"") + key + "\":" + std::to_string(value);
  return *this;
}

svcLogLine_t &svcLogLine_t::Bool(const char *key, bool value) {
  text += std::string(",\"") + key + "\":" + (value ? "true" : "false");
  return *this;
}

void svcLogLine_t::Emit() {
  if (!svcLog) return;
  fprintf(svcLog, "%s}\n", text.c_str());
  fflush(svcLog);
}

// ---- text helpers

static std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b])) b++;
  while (e > b && isspace((unsigned char)s[e - 1])) e--;
  return s.substr(b, e - b);
}

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool SVC_ParseHex(const std::string &text, std::vector<byte> *out) {
  out->clear();
  int high = -1;
  for (char c : text) {
    if (isspace((unsigned char)c)) {
      if (high >= 0) return false;  // a byte split by a space is a typing error
      continue;
    }
    int v = HexValue(c);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      out->push_back((byte)(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

bool SVC_DecodeEscapes(const std::string &text, std::string *out) {
  out->clear();
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i >= text.size()) return false;
    switch (text[i]) {
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 't': *out += '\t'; break;
      case '\\': *out += '\\'; break;
      case '"': *out += '"'; break;
      case 'x': {
        if (i + 2 >= text.size()) return false;
        int h = HexValue(text[i + 1]), l = HexValue(text[i + 2]);
        if (h < 0 || l < 0) return false;
        *out += (char)(h << 4 | l);
        i += 2;
        break;
      }
      default: return false;
    }
  }
  return true;
}

bool SVC_ParsePairs(const std::string &text, std::vector<std::pair<std::string, std::string>> *out, std::string *err) {
  out->clear();
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && isspace((unsigned char)text[i])) i++;
    if (i >= n) break;
    size_t keyStart = i;
    while (i < n && text[i] != '=' && !isspace((unsigned char)text[i])) i++;
    if (i >= n || text[i] != '=' || i == keyStart) {
      *err = "expected key=value, got \"" + text.substr(keyStart, i - keyStart) + "\"";
      return false;
    }
    std::string key = text.substr(keyStart, i - keyStart);
    i++;  // '='
    std::string value;
    if (i < n && text[i] == '"') {
      size_t close = text.find('"', i + 1);
      if (close == std::string::npos) {
        *err = "unterminated quote in the value of " + key;
        return false;
      }
      value = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (i < n && !isspace((unsigned char)text[i])) {
        *err = "text after the closing quote of " + key;
        return false;
      }
    } else {
      size_t valueStart = i;
      while (i < n && !isspace((unsigned char)text[i])) i++;
      value = text.substr(valueStart, i - valueStart);
    }
    out->emplace_back(key, value);
  }
  return true;
}

bool SVC_ParseInt(const std::string &text, long long lo, long long hi, long long *out) {
  std::string t = Trim(text);
  if (t.empty() || t.size() > 20) return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(t.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// ---- verb parsers

static bool ParseNothing(svcStep_t *step, const std::string &rest, std::string *err) {
  if (!Trim(rest).empty()) {
    *err = std::string(step->verb->name) + " takes no arguments";
    return false;
  }
  return true;
}

static bool ParseConnect(svcStep_t *step, const std::string &rest, std::string *err) {
  return SVC_ParsePairs(rest, &step->pairs, err);
}

static bool ParsePattern(svcStep_t *step, const std::string &rest, std::string *err) {
  step->text = Trim(rest);
  if (step->text.empty()) {
    *err = std::string(step->verb->name) + " needs a regular expression";
    return false;
  }
  try {
    step->pattern = std::regex(step->text, std::regex::ECMAScript);
  } catch (const std::regex_error &e) {
    *err = "bad regular expression: " + std::string(e.what());
    return false;
  }
  return true;
}

static bool ParseRaw(svcStep_t *step, const std::string &rest, std::string *err) {
  if (!SVC_ParseHex(rest, &step->bytes) || step->bytes.empty()) {
    *err = "raw needs an even number of hexadecimal digits";
    return false;
  }
  if (step->bytes.size() > SVC_MAX_DATAGRAM - 1) {
    *err = "raw datagram too long";
    return false;
  }
  return true;
}

static bool ParseOob(svcStep_t *step, const std::string &rest, std::string *err) {
  // One separating space after the verb; the rest is the text as written.
  std::string body = rest.size() && rest[0] == ' ' ? rest.substr(1) : rest;
  if (!SVC_DecodeEscapes(body, &step->text)) {
    *err = "bad escape in the text (known: \\n \\r \\t \\\\ \\\" \\xHH)";
    return false;
  }
  if (step->text.empty()) {
    *err = "oob needs a text";
    return false;
  }
  if (step->text.size() > MAX_OOB_PRINT - 5) {
    *err = "oob text too long";
    return false;
  }
  return true;
}

static bool ParseMsec(svcStep_t *step, const std::string &rest, std::string *err) {
  long long v;
  if (!SVC_ParseInt(rest, 0, SVC_MAX_SLEEP_MSEC, &v)) {
    *err = std::string(step->verb->name) + " needs milliseconds from 0 to " + std::to_string(SVC_MAX_SLEEP_MSEC);
    return false;
  }
  step->msec = (int)v;
  return true;
}

// ---- the verb table
// New verbs (the session on the channel) go here: a parser and a runner.
const svcVerb_t svcVerbs[] = {
    {"challenge", ParseNothing, SVC_RunChallenge},
    {"connect", ParseConnect, SVC_RunConnect},
    {"expect-oob", ParsePattern, SVC_RunExpectOob},
    {"expect-silence", ParseMsec, SVC_RunExpectSilence},
    {"raw", ParseRaw, SVC_RunRaw},
    {"oob", ParseOob, SVC_RunOob},
    {"sleep", ParseMsec, SVC_RunSleep},
};
const int svcNumVerbs = (int)(sizeof(svcVerbs) / sizeof(svcVerbs[0]));

static const svcVerb_t *FindVerb(const std::string &name) {
  for (int i = 0; i < svcNumVerbs; i++)
    if (name == svcVerbs[i].name) return &svcVerbs[i];
  return nullptr;
}

// ---- the script

bool SVC_ParseScript(const std::string &script, std::vector<svcStep_t> *steps, std::string *err) {
  steps->clear();
  if (script.size() > SVC_MAX_SCRIPT_BYTES) {
    *err = "script longer than " + std::to_string(SVC_MAX_SCRIPT_BYTES) + " bytes";
    return false;
  }
  size_t pos = 0;
  int lineNumber = 0;
  while (pos < script.size()) {
    size_t end = script.find('\n', pos);
    if (end == std::string::npos) end = script.size();
    std::string line = script.substr(pos, end - pos);
    pos = end + 1;
    lineNumber++;
    if (lineNumber > SVC_MAX_SCRIPT_LINES) {
      *err = "script longer than " + std::to_string(SVC_MAX_SCRIPT_LINES) + " lines";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (line.size() > SVC_MAX_SCRIPT_LINE) {
      *err = where + "longer than " + std::to_string(SVC_MAX_SCRIPT_LINE) + " bytes";
      return false;
    }
    size_t first = 0;
    while (first < line.size() && isspace((unsigned char)line[first])) first++;
    if (first == line.size() || line[first] == '#') continue;
    size_t wordEnd = first;
    while (wordEnd < line.size() && !isspace((unsigned char)line[wordEnd])) wordEnd++;
    std::string word = line.substr(first, wordEnd - first);

    svcStep_t step;
    step.line = lineNumber;
    step.source = line.substr(first);
    step.verb = FindVerb(word);
    if (!step.verb) {
      *err = where + "unknown verb \"" + word + "\"";
      return false;
    }
    std::string why;
    if (!step.verb->parse(&step, line.substr(wordEnd), &why)) {
      *err = where + why;
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}
