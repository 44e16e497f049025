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

// A text argument: double-quoted (escapes decoded inside) or bare to the line end.
static bool ParseTextArgument(const std::string &rest, std::string *out, std::string *err) {
  std::string t = Trim(rest);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (!SVC_DecodeEscapes(t, out)) {
    *err = "bad escape in the text";
    return false;
  }
  return true;
}

// Splits off the first word of rest.
static std::string FirstArgument(const std::string &rest, std::string *after) {
  std::string t = Trim(rest);
  size_t end = 0;
  while (end < t.size() && !isspace((unsigned char)t[end])) end++;
  *after = t.substr(end);
  return t.substr(0, end);
}

static bool ParseMove(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string pairs;
  if (!SVC_ParseInt(FirstArgument(rest, &pairs), 0, SVC_MAX_MOVES, &step->num)) {
    *err = "move needs a count from 0 to " + std::to_string(SVC_MAX_MOVES);
    return false;
  }
  return SVC_ParsePairs(pairs, &step->pairs, err) && SVC_CheckMovePairs(step->pairs, err);
}

// move-for SECONDS [interval=MS] [field=value...]: the pairs other than interval are move's.
static bool ParseMoveFor(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  long long seconds;
  if (!SVC_ParseInt(FirstArgument(rest, &after), 1, SVC_MAX_SLEEP_MSEC / 1000, &seconds)) {
    *err = "move-for needs seconds from 1 to " + std::to_string(SVC_MAX_SLEEP_MSEC / 1000);
    return false;
  }
  step->msec = (int)seconds * 1000;
  step->num = SVC_MOVE_FOR_DEFAULT_INTERVAL_MSEC;
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!SVC_ParsePairs(after, &pairs, err)) return false;
  for (const auto &p : pairs) {
    if (p.first != "interval") {
      step->pairs.push_back(p);
      continue;
    }
    if (!SVC_ParseInt(p.second, 1, SVC_MAX_MOVE_FOR_INTERVAL_MSEC, &step->num)) {
      *err = "interval= needs milliseconds from 1 to " + std::to_string(SVC_MAX_MOVE_FOR_INTERVAL_MSEC);
      return false;
    }
  }
  return SVC_CheckMovePairs(step->pairs, err);
}

static bool ParseCmd(svcStep_t *step, const std::string &rest, std::string *err) {
  if (!ParseTextArgument(rest, &step->text, err)) return false;
  if (step->text.size() >= MAX_STRING_CHARS) {
    *err = "command longer than " + std::to_string(MAX_STRING_CHARS - 1) + " characters";
    return false;
  }
  return true;
}

static bool ParseCmdRaw(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string text;
  if (!SVC_ParseInt(FirstArgument(rest, &text), INT32_MIN, INT32_MAX, &step->num)) {
    *err = "cmd-raw needs a sequence number";
    return false;
  }
  return ParseCmd(step, text, err);
}

static bool ParseCmdByte(svcStep_t *step, const std::string &rest, std::string *err) {
  if (!SVC_ParseInt(rest, 0, 255, &step->num)) {
    *err = "cmd-byte needs a byte value";
    return false;
  }
  return true;
}

// auto, a number, or last+N / last-N.
static bool ParseAck(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string t = Trim(rest);
  if (t == "auto") {
    step->mode = SVC_ACK_AUTO;
    return true;
  }
  if (t.compare(0, 4, "last") == 0) {
    step->mode = SVC_ACK_RELATIVE;
    std::string n = t.substr(4);
    if (n.size() > 1 && n[0] == '+') n = n.substr(1);
    if (SVC_ParseInt(n, INT32_MIN, INT32_MAX, &step->num)) return true;
  } else {
    step->mode = SVC_ACK_FIXED;
    if (SVC_ParseInt(t, INT32_MIN, INT32_MAX, &step->num)) return true;
  }
  *err = std::string(step->verb->name) + " needs auto, a number, or last+N / last-N";
  return false;
}

static bool ParseExpectCs(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string text;
  if (!SVC_ParseInt(FirstArgument(rest, &text), 0, SVC_MAX_CONFIGSTRINGS - 1, &step->num)) {
    *err = "expect-cs needs an index from 0 to " + std::to_string(SVC_MAX_CONFIGSTRINGS - 1);
    return false;
  }
  return ParseTextArgument(text, &step->text, err);
}

static bool ParseExpectSnapshot(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string after, value;
  step->field = FirstArgument(rest, &after);
  step->op = FirstArgument(after, &value);
  step->text = Trim(value);
  static const char *const ops[] = {"==", "!=", "<", "<=", ">", ">="};
  bool opOk = false;
  for (const char *op : ops) opOk = opOk || step->op == op;
  char *end = nullptr;
  strtod(step->text.c_str(), &end);
  if (!SVC_SnapshotFieldKnown(step->field) || !opOk || step->text.empty() || *end) {
    *err = "expect-snapshot needs a field (serverTime, deltaNum, snapFlags, areabytes, entities, ps.<field>), "
           "an operator (== != < <= > >=) and a number";
    return false;
  }
  return true;
}

static bool ParseExpectEntity(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string what;
  if (!SVC_ParseInt(FirstArgument(rest, &what), 0, MAX_GENTITIES - 2, &step->num)) {
    *err = "expect-entity needs an entity number";
    return false;
  }
  what = Trim(what);
  size_t eq = what.find('=');
  if (what == "present") {
    step->mode = SVC_ENT_PRESENT;
  } else if (what == "absent") {
    step->mode = SVC_ENT_ABSENT;
  } else if (eq != std::string::npos && SVC_EntityFieldKnown(what.substr(0, eq))) {
    step->mode = SVC_ENT_FIELD;
    step->field = what.substr(0, eq);
    step->text = what.substr(eq + 1);
    char *end = nullptr;
    strtod(step->text.c_str(), &end);
    if (step->text.empty() || *end) {
      *err = "expect-entity needs a number after " + step->field + "=";
      return false;
    }
  } else {
    *err = "expect-entity needs present, absent or field=value of an entity state field";
    return false;
  }
  return true;
}

// cp pack=CRC,CRC... [pack=...] [cgame=I] [ui=I] [skew=N]
static bool ParseCp(svcStep_t *step, const std::string &rest, std::string *err) {
  if (!SVC_ParsePairs(rest, &step->pairs, err)) return false;
  int packs = 0;
  for (const auto &p : step->pairs) {
    long long v;
    std::vector<uint32_t> crcs;
    if (p.first == "pack") {
      if (!SVC_ParsePackCrcs(p.second, &crcs)) {
        *err = "pack= needs member CRC-32s separated by commas";
        return false;
      }
      packs++;
    } else if (p.first == "cgame" || p.first == "ui") {
      if (!SVC_ParseInt(p.second, 0, SVC_MAX_PACKS - 1, &v)) {
        *err = p.first + "= needs a pack index";
        return false;
      }
    } else if (p.first == "skew") {
      if (!SVC_ParseInt(p.second, INT32_MIN, INT32_MAX, &v)) {
        *err = "skew= needs a number";
        return false;
      }
    } else {
      *err = "cp takes pack=, cgame=, ui= and skew=, not " + p.first;
      return false;
    }
  }
  if (packs < 1 || packs > SVC_MAX_PACKS) {
    *err = "cp needs 1 to " + std::to_string(SVC_MAX_PACKS) + " pack= lists";
    return false;
  }
  return true;
}

// ---- the verb table
const svcVerb_t svcVerbs[] = {
    {"challenge", ParseNothing, SVC_RunChallenge},
    {"connect", ParseConnect, SVC_RunConnect},
    {"expect-oob", ParsePattern, SVC_RunExpectOob},
    {"expect-silence", ParseMsec, SVC_RunExpectSilence},
    {"raw", ParseRaw, SVC_RunRaw},
    {"oob", ParseOob, SVC_RunOob},
    {"sleep", ParseMsec, SVC_RunSleep},
    {"wait-gamestate", ParseNothing, SVC_RunWaitGamestate},
    {"move", ParseMove, SVC_RunMove},
    {"move-for", ParseMoveFor, SVC_RunMoveFor},
    {"cmd", ParseCmd, SVC_RunCmd},
    {"cmd-raw", ParseCmdRaw, SVC_RunCmdRaw},
    {"cmd-byte", ParseCmdByte, SVC_RunCmdByte},
    {"ack-freeze", ParseNothing, SVC_RunAckFreeze},
    {"ack-msg", ParseAck, SVC_RunAckMsg},
    {"ack-cmd", ParseAck, SVC_RunAckCmd},
    {"expect-cs", ParseExpectCs, SVC_RunExpectCs},
    {"expect-servercmd", ParsePattern, SVC_RunExpectServerCmd},
    {"expect-snapshot", ParseExpectSnapshot, SVC_RunExpectSnapshot},
    {"expect-entity", ParseExpectEntity, SVC_RunExpectEntity},
    {"cp", ParseCp, SVC_RunCp},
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
