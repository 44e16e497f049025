// scriptkit.h: what the two scripted test tools, svclient and hostilesv,
// share: the JSON log line, the text helpers of their script languages, the
// line-by-line script parser around each tool's verb table, and the parts of
// a command line both take (the watchdog, seconds, reading the script).
// Owns one process-wide value each: the log stream and the watchdog's exit
// status. Never sends or receives, and never changes a log or error text:
// tests read them byte for byte. Header-only, host code.
#pragma once

#include <signal.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace scriptkit {

// ---- JSON log

// JSON string body for any bytes: quotes, backslashes, control bytes and
// bytes above 126 are escaped (\u00XX), so the line is valid JSON whatever
// a peer sent.
inline std::string JsonEscape(const std::string &bytes) {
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
        // Bytes from a peer need not be UTF-8: each byte outside printable
        // ASCII survives as one code point.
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

// Where log lines go: standard output unless a tool sets another; null
// drops them.
inline FILE *&LogStream() {
  static FILE *stream = stdout;
  return stream;
}

// One log line under construction: {"event":"...", ...}.
class LogLine {
 public:
  explicit LogLine(const char *event) { text = std::string("{\"event\":\"") + JsonEscape(event) + "\""; }
  LogLine &Str(const char *key, const std::string &value) {
    text += std::string(",\"") + key + "\":\"" + JsonEscape(value) + "\"";
    return *this;
  }
  LogLine &Int(const char *key, long long value) {
    text += std::string(",\"") + key + "\":" + std::to_string(value);
    return *this;
  }
  LogLine &Num(const char *key, double value) {
    char b[64];
    // JSON has no infinities or NaN: those go as strings.
    if (std::isfinite(value)) snprintf(b, sizeof(b), "%.9g", value);
    else snprintf(b, sizeof(b), "\"%g\"", value);
    text += std::string(",\"") + key + "\":" + b;
    return *this;
  }
  LogLine &Bool(const char *key, bool value) {
    text += std::string(",\"") + key + "\":" + (value ? "true" : "false");
    return *this;
  }
  // Writes the line and a line end to the log stream and flushes it.
  void Emit() {
    FILE *f = LogStream();
    if (!f) return;
    fprintf(f, "%s}\n", text.c_str());
    fflush(f);
  }
  const std::string &Text() const { return text; }

 private:
  std::string text;
};

// ---- text helpers

typedef std::vector<std::pair<std::string, std::string>> Pairs;

inline std::string Trim(const std::string &s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace((unsigned char)s[b])) b++;
  while (e > b && isspace((unsigned char)s[e - 1])) e--;
  return s.substr(b, e - b);
}

// -1 for anything but a hexadecimal digit.
inline int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Hex digits with optional whitespace between bytes; false on an odd count or a stray character.
inline bool ParseHex(const std::string &text, std::vector<unsigned char> *out) {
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
      out->push_back((unsigned char)(high << 4 | v));
      high = -1;
    }
  }
  return high < 0;
}

// C-like escapes \n \r \t \\ \" \xHH; false on a dangling or unknown escape.
inline bool DecodeEscapes(const std::string &text, std::string *out) {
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

// The end of a quoted piece starting at text[open] == '"': the index of
// its closing quote (escaped quotes skipped), or npos.
inline size_t ClosingQuote(const std::string &text, size_t open) {
  for (size_t i = open + 1; i < text.size(); i++) {
    if (text[i] == '\\') i++;
    else if (text[i] == '"') return i;
  }
  return std::string::npos;
}

// Splits key=value words; a value may be double-quoted to hold spaces. With
// escapes, a quote inside may be escaped and every value has its escapes
// decoded; without, a value is taken as written, up to the next quote.
inline bool ParsePairs(const std::string &text, Pairs *out, std::string *err, bool escapes) {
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
    std::string raw;
    if (i < n && text[i] == '"') {
      size_t close = escapes ? ClosingQuote(text, i) : text.find('"', i + 1);
      if (close == std::string::npos) {
        *err = "unterminated quote in the value of " + key;
        return false;
      }
      raw = text.substr(i + 1, close - i - 1);
      i = close + 1;
      if (i < n && !isspace((unsigned char)text[i])) {
        *err = "text after the closing quote of " + key;
        return false;
      }
    } else {
      size_t valueStart = i;
      while (i < n && !isspace((unsigned char)text[i])) i++;
      raw = text.substr(valueStart, i - valueStart);
    }
    std::string value;
    if (!escapes) {
      value = raw;
    } else if (!DecodeEscapes(raw, &value)) {
      *err = "bad escape in the value of " + key;
      return false;
    }
    out->emplace_back(key, value);
  }
  return true;
}

// A whole number in [lo, hi] in the given base (0: C prefixes such as 0x
// allowed), white space around it ignored; false otherwise.
inline bool ParseInt(const std::string &text, long long lo, long long hi, long long *out, int base) {
  std::string t = Trim(text);
  if (t.empty() || t.size() > 20) return false;
  errno = 0;
  char *end = nullptr;
  long long v = strtoll(t.c_str(), &end, base);
  if (errno || !end || *end) return false;
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Splits off the first word of rest.
inline std::string FirstWord(const std::string &rest, std::string *after) {
  std::string t = Trim(rest);
  size_t end = 0;
  while (end < t.size() && !isspace((unsigned char)t[end])) end++;
  *after = t.substr(end);
  return t.substr(0, end);
}

// ---- verb parsers both tools have

template <class Step>
bool ParseNothing(Step *step, const std::string &rest, std::string *err) {
  if (!Trim(rest).empty()) {
    *err = std::string(step->verb->name) + " takes no arguments";
    return false;
  }
  return true;
}

// An ECMAScript regular expression into step->pattern, its text in step->text.
template <class Step>
bool ParsePattern(Step *step, const std::string &rest, std::string *err) {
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

// ---- the script

struct ScriptLimits {
  size_t bytes;      // the whole script
  int lines;
  size_t lineBytes;  // one line, without its line end
};

// Checked after a step's own parse: its place among the others. False with *why.
typedef std::function<bool(const std::string &word, std::string *why)> StepCheck;

// Parses a whole script into steps of a verb table: one verb per line, blank
// lines and lines starting with '#' skipped, a "\r\n" line end taken as
// "\n". False with *err ("line N: ...") at the first line that does not parse.
template <class Step, class Verb>
bool ParseScript(const std::string &script, const ScriptLimits &limits, const Verb *verbs, int numVerbs,
                 std::vector<Step> *steps, std::string *err, const StepCheck &check = nullptr) {
  steps->clear();
  if (script.size() > limits.bytes) {
    *err = "script longer than " + std::to_string(limits.bytes) + " bytes";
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
    if (lineNumber > limits.lines) {
      *err = "script longer than " + std::to_string(limits.lines) + " lines";
      return false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string where = "line " + std::to_string(lineNumber) + ": ";
    if (line.size() > limits.lineBytes) {
      *err = where + "longer than " + std::to_string(limits.lineBytes) + " bytes";
      return false;
    }
    size_t first = 0;
    while (first < line.size() && isspace((unsigned char)line[first])) first++;
    if (first == line.size() || line[first] == '#') continue;
    size_t wordEnd = first;
    while (wordEnd < line.size() && !isspace((unsigned char)line[wordEnd])) wordEnd++;
    std::string word = line.substr(first, wordEnd - first);

    Step step;
    step.line = lineNumber;
    step.source = line.substr(first);
    step.verb = nullptr;
    for (int i = 0; i < numVerbs && !step.verb; i++)
      if (word == verbs[i].name) step.verb = &verbs[i];
    if (!step.verb) {
      *err = where + "unknown verb \"" + word + "\"";
      return false;
    }
    std::string why;
    if (!step.verb->parse(&step, line.substr(wordEnd), &why) || (check && !check(word, &why))) {
      *err = where + why;
      return false;
    }
    steps->push_back(std::move(step));
  }
  return true;
}

// ---- the command line

// One flag of a tool's command line, followed by the value it takes.
struct Flag {
  const char *name;
  std::function<bool(const std::string &value)> take;  // false: the value is refused
  const char *refused;                                 // the error then, or when the value is missing
};

enum FlagsResult { FLAGS_RUN, FLAGS_HELP, FLAGS_BAD };

// Reads argv: --help or -h, the flags of the table, and at most one script
// path (which may be "-"). FLAGS_BAD with *err at the first word refused;
// FLAGS_HELP at once for --help, without reading further.
template <size_t N>
FlagsResult ParseFlags(int argc, char **argv, const Flag (&flags)[N], std::string *scriptPath, std::string *err) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") return FLAGS_HELP;
    const Flag *flag = nullptr;
    for (const Flag &f : flags)
      if (!flag && a == f.name) flag = &f;
    if (flag) {
      if (i + 1 >= argc || !flag->take(argv[++i])) {
        *err = flag->refused;
        return FLAGS_BAD;
      }
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      *err = "unknown flag " + a;
      return FLAGS_BAD;
    } else if (scriptPath->empty()) {
      *scriptPath = a;
    } else {
      *err = "more than one script given";
      return FLAGS_BAD;
    }
  }
  return FLAGS_RUN;
}

// Seconds above 0 (fractions allowed), at most maxMsec, as milliseconds.
inline bool ParseSeconds(const std::string &text, long long maxMsec, long long *msec) {
  char *end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (!end || *end || text.empty() || !(v > 0) || v * 1000 > maxMsec) return false;
  *msec = (long long)(v * 1000);
  return true;
}

// The exit status of a run the watchdog ends.
inline volatile sig_atomic_t watchdogStatus = 1;

inline void Watchdog(int) {
  // Only what is safe in a signal handler: one write, then _exit.
  static const char line[] = "{\"event\":\"watchdog\"}\n{\"event\":\"done\",\"ok\":false}\n";
  ssize_t ignored = write(STDOUT_FILENO, line, sizeof(line) - 1);
  (void)ignored;
  _exit(watchdogStatus);
}

// Ends the process with status after msec, whatever blocks: the log then
// ends with a "watchdog" line and a failed "done".
inline void StartWatchdog(long long msec, int status) {
  watchdogStatus = status;
  signal(SIGALRM, Watchdog);
  struct itimerval t;
  memset(&t, 0, sizeof(t));
  t.it_value.tv_sec = (time_t)(msec / 1000);
  t.it_value.tv_usec = (suseconds_t)(msec % 1000 * 1000);
  setitimer(ITIMER_REAL, &t, nullptr);
}

// The script of path, or of standard input for "" or "-"; false with *err.
inline bool ReadScript(const std::string &path, std::string *script, std::string *err) {
  auto readAll = [script](std::istream &in) {
    script->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
  };
  if (path.empty() || path == "-") {
    if (readAll(std::cin)) return true;
    *err = "cannot read the script from standard input";
    return false;
  }
  std::ifstream f(path, std::ios::binary);
  if (f && readAll(f)) return true;
  *err = "cannot read the script " + path;
  return false;
}

}  // namespace scriptkit
