// hsv_script.cpp: the script language of hostilesv and its JSON log: the
// verb table, the parser that turns a whole script into steps before the
// first packet goes out, the text helpers (on top of those it shares with
// svclient in scriptkit.h), and the setting of entity and player-state
// fields by name.
// Owns the verb table. Never sends or receives: a script that does not
// parse is refused as a whole.
#include "hsv_local.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

// ---- JSON log and text helpers (scriptkit.h), with the server's choices

using scriptkit::FirstWord;
using scriptkit::ParseNothing;
using scriptkit::ParsePattern;
using scriptkit::Trim;

std::string HSV_JsonEscape(const std::string &bytes) { return scriptkit::JsonEscape(bytes); }

// Cuts by bytes, not characters, so a multibyte character may be split at the limit, and no mark
// shows that text was dropped.
std::string HSV_LogText(const std::string &text) {
  return text.size() > HSV_LOG_TEXT_MAX ? text.substr(0, HSV_LOG_TEXT_MAX) : text;
}

bool HSV_ParseHex(const std::string &text, std::vector<byte> *out) { return scriptkit::ParseHex(text, out); }

bool HSV_DecodeEscapes(const std::string &text, std::string *out) { return scriptkit::DecodeEscapes(text, out); }

// Quoted values may hold escaped quotes, and every value has its escapes decoded.
bool HSV_ParsePairs(const std::string &text, hsvPairs_t *out, std::string *err) {
  return scriptkit::ParsePairs(text, out, err, true);
}

// C prefixes allowed (0x..).
bool HSV_ParseInt(const std::string &text, long long lo, long long hi, long long *out) {
  return scriptkit::ParseInt(text, lo, hi, out, 0);
}

// Reads a text in one of two forms. Plain text is trimmed and decoded as a whole. Text that opens
// with a quote is a chain of quoted pieces joined by +, each with an optional repeat count: "ab"*3
// + "c" gives abababc. On failure out may already hold the earlier pieces, so callers must go by
// the return value.
bool HSV_ParseText(const std::string &text, std::string *out, std::string *err) {
  std::string t = Trim(text);
  out->clear();
  // The first character after trimming decides the form. A quote, + or * further along in plain
  // text is not syntax, just part of the text.
  if (t.empty() || t[0] != '"') {
    if (!HSV_DecodeEscapes(t, out)) {
      *err = "bad escape in the text (known: \\n \\r \\t \\\\ \\\" \\xHH)";
      return false;
    }
    return true;
  }
  size_t i = 0;
  for (;;) {
    // Reached at the start and again after each +, so a chain ending in + arrives here with i at
    // the end of t and is refused. The substr in the message is still valid then, since a start
    // equal to the size gives an empty string.
    if (i >= t.size() || t[i] != '"') {
      *err = "expected a quoted piece at \"" + t.substr(i) + "\"";
      return false;
    }
    // The closing quote is looked for in the raw text, and the piece is decoded only afterwards. A
    // quote written as \x22 therefore lands in the text without ending the piece.
    size_t close = scriptkit::ClosingQuote(t, i);
    if (close == std::string::npos) {
      *err = "unterminated quote";
      return false;
    }
    std::string piece;
    if (!HSV_DecodeEscapes(t.substr(i + 1, close - i - 1), &piece)) {
      *err = "bad escape in the text (known: \\n \\r \\t \\\\ \\\" \\xHH)";
      return false;
    }
    i = close + 1;
    long long times = 1;
    if (i < t.size() && t[i] == '*') {
      // Steps over the * and collects decimal digits only. A count such as *0x10 is read as 0, and
      // the x left over is then refused below because it is not a +. A count of 0 is allowed and
      // drops the piece.
      size_t numStart = ++i;
      while (i < t.size() && isdigit((unsigned char)t[i])) i++;
      if (!HSV_ParseInt(t.substr(numStart, i - numStart), 0, HSV_MAX_REPEAT, &times)) {
        *err = "a repeat needs a count from 0 to " + std::to_string(HSV_MAX_REPEAT);
        return false;
      }
    }
    // Tested before any copying, so a long piece with a large count is refused without being
    // built. out already holds the earlier pieces, which makes this a limit on the whole chain and
    // not on one piece.
    if (out->size() + piece.size() * (size_t)times > HSV_MAX_TEXT) {
      *err = "text longer than " + std::to_string(HSV_MAX_TEXT) + " bytes";
      return false;
    }
    for (long long k = 0; k < times; k++) *out += piece;
    while (i < t.size() && isspace((unsigned char)t[i])) i++;
    // The only way out of a quoted chain with success: a piece, its count and any spaces have been
    // read and nothing follows.
    if (i >= t.size()) return true;
    if (t[i] != '+') {
      *err = "pieces are joined with +";
      return false;
    }
    i++;
    while (i < t.size() && isspace((unsigned char)t[i])) i++;
  }
}

// Returns null when the key was not given, which keeps a missing option apart from one given with
// an empty value. The pointer refers into pairs and is good only while that list is left
// unchanged.
const std::string *HSV_Pair(const hsvPairs_t &pairs, const char *key) {
  const std::string *found = nullptr;
  for (const auto &p : pairs)
    if (p.first == key) found = &p.second;  // the last one given wins
  return found;
}

// ---- state fields by name

static std::string NoSpaces(const char *name) {
  std::string out;
  for (const char *p = name; *p; p++)
    if (*p != ' ') out += *p;
  return out;
}

// One 32-bit member: a float for delta fields of width 0, else an integer.
static bool SetMember(void *member, bool isFloat, const std::string &name, const std::string &value, std::string *err) {
  if (isFloat) {
    char *end = nullptr;
    // strtof reports a number out of range only through errno and never clears it, so an old error
    // would otherwise refuse a good value.
    errno = 0;
    float f = strtof(value.c_str(), &end);
    // An empty value needs its own test: strtof would stop at once on the terminating zero, which
    // looks like a full parse. Trailing characters, as in 1.5x, leave *end nonzero, and 1e99 sets
    // errno. strtof also reads inf and nan, so these can be stored.
    if (value.empty() || !end || *end || errno) {
      *err = name + " needs a number";
      return false;
    }
    memcpy(member, &f, sizeof(f));
    return true;
  }
  long long v;
  // Integers are stored as the 32 bits given: the delta coder writes them
  // in the field's width, so a value too wide for it is a test of its own.
  if (!HSV_ParseInt(value, INT32_MIN, UINT32_MAX, &v)) {
    *err = name + " needs a 32-bit integer";
    return false;
  }
  // Signed and unsigned spellings of the same bits meet here: -1 and 4294967295 both become
  // 0xFFFFFFFF and are stored as -1. That is why the accepted range runs from INT32_MIN to
  // UINT32_MAX.
  int i = (int)(uint32_t)v;
  memcpy(member, &i, sizeof(i));
  return true;
}

// Looks a field up in a delta table and writes it into state at the table's offset. found tells an
// unknown name from a known one with a bad value: when it is false, err has not been set and the
// caller may try other names before reporting.
static bool SetByTable(const netField_t *fields, int count, void *state, const std::string &name,
                       const std::string &value, std::string *err, bool *found) {
  *found = false;
  for (int i = 0; i < count; i++) {
    // Spaces are taken out of the table's name only, so a script must write the field without them
    // to match.
    if (NoSpaces(fields[i].name) != name) continue;
    *found = true;
    // A width of 0 bits marks a float in these tables. The member is written as 32 bits whatever
    // width the table gives, so fields[i].bits only picks the type here.
    return SetMember((byte *)state + fields[i].offset, fields[i].bits == 0, name, value, err);
  }
  return false;
}

// Sets one field from its text. ParseEntityFields also calls it on a throwaway state, so that a
// wrong name or value is refused while the script is being parsed.
bool HSV_SetEntityField(entityState_t *es, const std::string &name, const std::string &value, std::string *err) {
  bool found;
  bool ok = SetByTable(entityStateFields, numEntityStateFields, es, name, value, err, &found);
  // Once the table knows the name its verdict stands, and a bad value keeps the message SetMember
  // wrote instead of turning into an unknown field.
  if (found) return ok;
  // The entity number is accepted by name even when the delta table has no row for it.
  if (name == "number") return SetMember(&es->number, false, name, value, err);
  *err = "unknown entity field " + name;
  return false;
}

// The player state's arrays, sent as masked groups after the fields.
static const struct {
  const char *name;
  // In bytes from the start of playerState_t. HSV_SetPlayerField steps from here in units of
  // sizeof(int), so a row may only name an array of 32-bit integers.
  size_t offset;
  // In elements: the highest index accepted is length - 1.
  int length;
} psArrays[] = {
    {"stats", offsetof(playerState_t, stats), MAX_STATS},
    {"persistant", offsetof(playerState_t, persistant), MAX_PERSISTANT},
    {"misc", offsetof(playerState_t, misc), MAX_MISC},
};

// Tries the delta table first, then the arrays written as name[index]. The order matters because a
// table name may itself contain brackets, and such a name has to match as a whole.
bool HSV_SetPlayerField(playerState_t *ps, const std::string &name, const std::string &value, std::string *err) {
  bool found;
  bool ok = SetByTable(playerStateFields, numPlayerStateFields, ps, name, value, err, &found);
  if (found) return ok;
  for (const auto &a : psArrays) {
    std::string prefix = std::string(a.name) + "[";
    // For stats[3] the prefix is "stats[" and the last character must be the closing bracket. An
    // empty name already differs from the prefix, so back() is never called on an empty string.
    if (name.compare(0, prefix.size(), prefix) || name.back() != ']') continue;
    long long index;
    // Takes what lies between the brackets: for stats[3] that is one character from position 6. An
    // index outside the array leaves the loop and is reported as an unknown field, so no write can
    // land past the array.
    if (!HSV_ParseInt(name.substr(prefix.size(), name.size() - prefix.size() - 1), 0, a.length - 1, &index)) break;
    // With 4-byte ints, stats[3] is written 12 bytes past the start of stats.
    return SetMember((byte *)ps + a.offset + (size_t)index * sizeof(int), false, name, value, err);
  }
  *err = "unknown player state field " + name;
  return false;
}

// ---- verb parsers

static bool ParseMsec(hsvStep_t *step, const std::string &rest, std::string *err) {
  // Shared by the verbs wait and expect-silence. The message takes the name from step->verb, which
  // must therefore be set before a parser runs. Zero is a legal time here, unlike in ParseStream.
  if (!HSV_ParseInt(rest, 0, HSV_MAX_WAIT_MSEC, &step->num)) {
    *err = std::string(step->verb->name) + " needs milliseconds from 0 to " + std::to_string(HSV_MAX_WAIT_MSEC);
    return false;
  }
  return true;
}

// A leading via=main|other.
static bool ParseVia(hsvStep_t *step, std::string *rest, std::string *err) {
  std::string after;
  std::string word = FirstWord(*rest, &after);
  // No via= is not an error: rest and step->other stay as they were, and the caller reads the
  // whole of rest as its body.
  if (word.compare(0, 4, "via=")) return true;
  // A word that starts with via= but names something else is refused, so a mistyped via=othr does
  // not end up in the packet as text.
  if (word != "via=main" && word != "via=other") {
    *err = "via= takes main or other";
    return false;
  }
  step->other = word == "via=other";
  *rest = after;
  return true;
}

// Option keys of a verb and the values they take.
enum { OPT_INT, OPT_HEX, OPT_TEXT, OPT_DELTA };
// One row of a verb's option table, read by CheckOptions.
typedef struct {
  const char *key;
  int kind;
  // Inclusive bounds for OPT_INT and for the number form of OPT_DELTA. The other kinds ignore
  // them, hence the zeros in their rows.
  long long lo, hi;
} hsvOption_t;

// Checks every pair of a step against the verb's table. The parsed numbers and bytes are thrown
// away and the pairs stay as text, so code that uses them later has to parse them again. Repeated
// keys are each checked, including those that HSV_Pair would pass over for a later one.
static bool CheckOptions(const hsvStep_t *step, const hsvOption_t *options, int count, std::string *err) {
  for (const auto &p : step->pairs) {
    const hsvOption_t *o = nullptr;
    for (int i = 0; i < count; i++)
      if (p.first == options[i].key) o = &options[i];
    if (!o) {
      *err = std::string(step->verb->name) + " has no option " + p.first;
      return false;
    }
    long long v;
    std::vector<byte> bytes;
    bool ok = true;
    switch (o->kind) {
      case OPT_INT: ok = HSV_ParseInt(p.second, o->lo, o->hi, &v); break;
      case OPT_HEX: ok = HSV_ParseHex(p.second, &bytes); break;
      // The two words are tried before the number. delta=300 in a snapshot matches neither and is
      // above 255, so the message reads "delta= needs none, ack or a number from 0 to 255".
      case OPT_DELTA: ok = p.second == "none" || p.second == "ack" || HSV_ParseInt(p.second, o->lo, o->hi, &v); break;
      // OPT_TEXT takes any value. Since it never fails, the message below needs no wording for it.
      default: break;
    }
    if (!ok) {
      *err = p.first + "= needs " +
             (o->kind == OPT_HEX ? std::string("hexadecimal bytes")
                                 : (o->kind == OPT_DELTA ? "none, ack or " : "") + std::string("a number from ") +
                                       std::to_string(o->lo) + " to " + std::to_string(o->hi));
      return false;
    }
  }
  return true;
}

// Expands to two arguments, the table and its row count. It works only on a real array: given a
// pointer, sizeof would yield a wrong count.
#define OPTIONS(table) table, (int)(sizeof(table) / sizeof(table[0]))

static const hsvOption_t gamestateOptions[] = {
    {"seq", OPT_INT, INT32_MIN, INT32_MAX},
    {"clientnum", OPT_INT, INT32_MIN, INT32_MAX},
    {"feed", OPT_INT, INT32_MIN, INT32_MAX},
    {"inject", OPT_HEX, 0, 0},
};
// Options are checked one at a time. Combinations, such as areabytes together with area, are not
// refused at this stage.
static const hsvOption_t snapshotOptions[] = {
    {"time", OPT_INT, INT32_MIN, INT32_MAX},
    {"delta", OPT_DELTA, 0, 255},
    {"from", OPT_INT, INT32_MIN, INT32_MAX},
    {"flags", OPT_INT, 0, 255},
    {"areabytes", OPT_INT, 0, 255},
    {"area", OPT_HEX, 0, 0},
    {"nop", OPT_INT, 0, 4096},
    {"inject", OPT_HEX, 0, 0},
};
// The range -32768 to 65535 takes both the signed and the unsigned spelling of a 16-bit value, so
// -1 and 65535 are equally legal. total has the full signed 32-bit range instead.
static const hsvOption_t downloadOptions[] = {
    {"block", OPT_INT, -32768, 65535},
    {"total", OPT_INT, INT32_MIN, INT32_MAX},
    {"size", OPT_INT, -32768, 65535},
    {"data", OPT_HEX, 0, 0},
    {"fill", OPT_INT, 0, MAX_MSGLEN},
};
static const hsvOption_t redirectOptions[] = {
    {"block", OPT_INT, -32768, 65535},
    {"url", OPT_TEXT, 0, 0},
    {"size", OPT_INT, INT32_MIN, INT32_MAX},
    {"flags", OPT_INT, INT32_MIN, INT32_MAX},
};
static const hsvOption_t downloadErrorOptions[] = {
    {"text", OPT_TEXT, 0, 0},
};
static const hsvOption_t voipOptions[] = {
    {"sender", OPT_INT, -32768, 65535},
    {"generation", OPT_INT, 0, 255},
    {"sequence", OPT_INT, INT32_MIN, INT32_MAX},
    {"frames", OPT_INT, 0, 255},
    {"size", OPT_INT, -32768, 65535},
    {"flags", OPT_INT, 0, 3},
    {"data", OPT_HEX, 0, 0},
    {"fill", OPT_INT, 0, MAX_MSGLEN},
    {"ext", OPT_INT, 0, 1},
};
static const hsvOption_t moveOptions[] = {
    {"serverTime", OPT_INT, INT32_MIN, INT32_MAX}, {"angles0", OPT_INT, INT32_MIN, INT32_MAX},
    {"angles1", OPT_INT, INT32_MIN, INT32_MAX},    {"angles2", OPT_INT, INT32_MIN, INT32_MAX},
    {"forwardmove", OPT_INT, -128, 127},           {"rightmove", OPT_INT, -128, 127},
    {"upmove", OPT_INT, -128, 127},                {"buttons0", OPT_INT, 0, 255},
    {"buttons1", OPT_INT, 0, 255},                 {"weapon", OPT_INT, 0, 255},
    {"flags", OPT_INT, 0, 255},                    {"doubleTap", OPT_INT, 0, 255},
    {"identClient", OPT_INT, 0, 255},
};

static const hsvOption_t streamOptions[] = {
    {"interval", OPT_INT, 1, HSV_MAX_WAIT_MSEC},
    {"delta", OPT_DELTA, 0, 255},
    {"flags", OPT_INT, 0, 255},
    {"areabytes", OPT_INT, 0, 255},
    {"area", OPT_HEX, 0, 0},
};

// stream MS [option=value...]
static bool ParseStream(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  // The milliseconds are required and come before the options. FirstWord fills after with the
  // remainder, which is parsed as pairs only once this number has passed.
  if (!HSV_ParseInt(FirstWord(rest, &after), 1, HSV_MAX_WAIT_MSEC, &step->num)) {
    *err = "stream needs milliseconds from 1 to " + std::to_string(HSV_MAX_WAIT_MSEC);
    return false;
  }
  return HSV_ParsePairs(after, &step->pairs, err) && CheckOptions(step, OPTIONS(streamOptions), err);
}

static bool ParseLog(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string t = Trim(rest);
  if (t != "quiet" && t != "full") {
    *err = "log takes quiet or full";
    return false;
  }
  // 1 stands for quiet and 0 for full.
  step->num = t == "quiet";
  return true;
}

// The pattern for the verbs that take nothing but option=value pairs; they differ only in their
// table. The pairs must be parsed first because CheckOptions reads them from the step, and
// whichever half fails leaves its own message in err.
static bool ParseGamestate(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(gamestateOptions), err);
}

static bool ParseSnapshot(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(snapshotOptions), err);
}

static bool ParseDownload(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(downloadOptions), err);
}

static bool ParseRedirect(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(redirectOptions), err);
}

static bool ParseDownloadError(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(downloadErrorOptions), err);
}

static bool ParseVoip(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(voipOptions), err);
}

static bool ParseExpectMove(hsvStep_t *step, const std::string &rest, std::string *err) {
  return HSV_ParsePairs(rest, &step->pairs, err) && CheckOptions(step, OPTIONS(moveOptions), err);
}

static bool ParseConfigstring(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string text;
  // Any 16-bit index: the ones past the table are the test.
  if (!HSV_ParseInt(FirstWord(rest, &text), -32768, 32767, &step->num)) {
    *err = "configstring needs an index from -32768 to 32767";
    return false;
  }
  // Everything after the index is the text, so it may hold spaces without quotes, or use the
  // quoted form with repeats to reach a great length from a short line.
  return HSV_ParseText(text, &step->text, err);
}

// N or N-M, entity numbers 0..1022 (1023 ends the list on the wire).
static bool ParseRange(hsvStep_t *step, const std::string &word, std::string *err) {
  // The search starts at the second character so that a leading minus is not taken for the dash of
  // a range. -5 is then read as one number and refused for being below 0, while 3-7 splits into 3
  // and 7.
  size_t dash = word.find('-', 1);
  long long a, b;
  // A single number fills both ends, so 5 gives first = last = 5 and later code can loop over the
  // range in either case. The comma expression only sets b and yields true. A reversed range such
  // as 7-3 fails the last test.
  bool ok = dash == std::string::npos
                ? HSV_ParseInt(word, 0, MAX_GENTITIES - 2, &a) && (b = a, true)
                : HSV_ParseInt(word.substr(0, dash), 0, MAX_GENTITIES - 2, &a) &&
                      HSV_ParseInt(word.substr(dash + 1), 0, MAX_GENTITIES - 2, &b) && a <= b;
  if (!ok) {
    *err = std::string(step->verb->name) + " needs an entity number N or a range N-M of 0 to " +
           std::to_string(MAX_GENTITIES - 2);
    return false;
  }
  step->first = (int)a;
  step->last = (int)b;
  return true;
}

static bool ParseEntityFields(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  if (!ParseRange(step, FirstWord(rest, &after), err) || !HSV_ParsePairs(after, &step->pairs, err)) return false;
  // The fields are set on a scratch state only to check their names and values. The step keeps the
  // pairs, which can then be applied to each entity of the range.
  entityState_t scratch = {};
  for (const auto &p : step->pairs)
    if (!HSV_SetEntityField(&scratch, p.first, p.second, err)) return false;
  return true;
}

static bool ParseRemove(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  if (!ParseRange(step, FirstWord(rest, &after), err)) return false;
  // Without this test, fields written after the number by mistake would be silently ignored.
  if (!Trim(after).empty()) {
    *err = "remove takes only an entity number or range";
    return false;
  }
  return true;
}

static bool ParsePs(hsvStep_t *step, const std::string &rest, std::string *err) {
  if (!HSV_ParsePairs(rest, &step->pairs, err)) return false;
  // As in ParseEntityFields, the scratch state only proves that each name and value can be set;
  // the result is dropped.
  playerState_t scratch = {};
  for (const auto &p : step->pairs)
    if (!HSV_SetPlayerField(&scratch, p.first, p.second, err)) return false;
  return true;
}

// servercmd [seq=N] TEXT
static bool ParseServerCmd(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  std::string word = FirstWord(rest, &after);
  std::string text = rest;
  // Only the first word can be the option. In "seq=1 seq=2 x" the sequence is 1 and the text is
  // "seq=2 x".
  if (word.compare(0, 4, "seq=") == 0) {
    long long v;
    if (!HSV_ParseInt(word.substr(4), INT32_MIN, INT32_MAX, &v)) {
      *err = "seq= needs a 32-bit number";
      return false;
    }
    // Stored as text under the key seq, the form in which HSV_Pair can find it. When seq= is
    // missing no pair is added, so a lookup returns null and not a number that might be a real
    // sequence.
    step->pairs.emplace_back("seq", word.substr(4));
    text = after;
  }
  return HSV_ParseText(text, &step->text, err);
}

// raw [eof=0|1] HEX, datagram [via=..] HEX
static bool ParseRaw(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string after, body = rest;
  std::string word = FirstWord(rest, &after);
  // num is the eof flag and is on unless eof=0 is given. Any other first word is left in the body
  // and has to pass as hexadecimal.
  step->num = 1;
  if (word == "eof=0" || word == "eof=1") {
    step->num = word == "eof=1";
    body = after;
  }
  if (!HSV_ParseHex(body, &step->bytes)) {
    *err = "raw needs an even number of hexadecimal digits";
    return false;
  }
  return true;
}

static bool ParseDatagram(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string body = rest;
  if (!ParseVia(step, &body, err)) return false;
  // Empty hex is refused here, although ParseRaw sets no such limit. The message below spells out
  // the upper bound, so it must be changed along with HSV_MAX_DATAGRAM.
  if (!HSV_ParseHex(body, &step->bytes) || step->bytes.empty() || step->bytes.size() > HSV_MAX_DATAGRAM - 1) {
    *err = "datagram needs 1 to 65535 hexadecimal bytes";
    return false;
  }
  return true;
}

// oob/print/disconnect [via=..] TEXT; the verb's word goes in front.
static bool ParseOob(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string body = rest;
  if (!ParseVia(step, &body, err) || !HSV_ParseText(body, &step->text, err)) return false;
  // Three verbs share this parser, and the name decides the prefix. For the verb oob the text is
  // left exactly as written.
  std::string verb = step->verb->name;
  if (verb == "print") step->text = "print\n" + step->text;
  else if (verb == "disconnect") step->text = step->text.empty() ? "disconnect" : "disconnect " + step->text;
  // Measured after the prefix went in, so print spends 6 bytes of the limit on "print" and its
  // newline. For the same reason only oob can fail as empty: the other two always hold at least
  // their own word.
  if (step->text.empty() || step->text.size() > MAX_OOB_PRINT - 5) {
    *err = "a connectionless text needs 1 to " + std::to_string(MAX_OOB_PRINT - 5) + " bytes";
    return false;
  }
  return true;
}

static bool ParseEnd(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string t = Trim(rest);
  // num is the eof flag, on by default, as in ParseRaw.
  step->num = 1;
  if (t.empty() || t == "eof=1") return true;
  if (t == "eof=0") {
    step->num = 0;
    return true;
  }
  *err = "end takes only eof=0 or eof=1";
  return false;
}

// expect-client [ack=N|ack=last]
static bool ParseExpectClient(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string t = Trim(rest);
  // first holds the kind of check. num carries a number only for HSV_EXPECT_ACK.
  step->first = HSV_EXPECT_ANY;
  if (t.empty()) return true;
  // Must come before the numeric form, which shares the prefix ack= and would refuse the word
  // last.
  if (t == "ack=last") {
    step->first = HSV_EXPECT_ACK_LAST;
    return true;
  }
  step->first = HSV_EXPECT_ACK;
  if (t.compare(0, 4, "ack=") == 0 && HSV_ParseInt(t.substr(4), INT32_MIN, INT32_MAX, &step->num)) return true;
  *err = "expect-client takes nothing, ack=N or ack=last";
  return false;
}

static bool ParseAckClient(hsvStep_t *step, const std::string &rest, std::string *err) {
  std::string t = Trim(rest);
  if (t == "auto") {
    // first tells the two forms apart: 0 for auto, 1 for a given number. num alone could not do
    // it, because 0 is also a number a script may ask for.
    step->num = 0;
    step->first = 0;
    return true;
  }
  step->first = 1;
  if (HSV_ParseInt(t, INT32_MIN, INT32_MAX, &step->num)) return true;
  *err = "ack-client needs auto or a number";
  return false;
}

// ---- the verb table
const hsvVerb_t hsvVerbs[] = {
    // the handshake, waiting and checks
    {"accept", ParseNothing, HSV_RunAccept},
    {"wait", ParseMsec, HSV_RunWait},
    {"expect-client", ParseExpectClient, HSV_RunExpectClient},
    {"expect-cmd", ParsePattern, HSV_RunExpectCmd},
    {"expect-move", ParseExpectMove, HSV_RunExpectMove},
    {"expect-oob", ParsePattern, HSV_RunExpectOob},
    {"expect-silence", ParseMsec, HSV_RunExpectSilence},
    {"quit", ParseNothing, HSV_RunQuit},
    // connectionless packets
    {"oob", ParseOob, HSV_RunOob},
    {"print", ParseOob, HSV_RunOob},
    {"disconnect", ParseOob, HSV_RunOob},
    {"datagram", ParseDatagram, HSV_RunDatagram},
    // the tables messages are made from
    {"configstring", ParseConfigstring, HSV_RunConfigstring},
    {"baseline", ParseEntityFields, HSV_RunBaseline},
    {"entity", ParseEntityFields, HSV_RunEntity},
    {"remove", ParseRemove, HSV_RunRemove},
    {"ps", ParsePs, HSV_RunPs},
    // messages on the channel
    {"gamestate", ParseGamestate, HSV_RunGamestate},
    {"servercmd", ParseServerCmd, HSV_RunServerCmd},
    {"snapshot", ParseSnapshot, HSV_RunSnapshot},
    {"download", ParseDownload, HSV_RunDownload},
    {"download-redirect", ParseRedirect, HSV_RunDownloadRedirect},
    {"download-error", ParseDownloadError, HSV_RunDownloadError},
    {"voip", ParseVoip, HSV_RunVoip},
    {"raw", ParseRaw, HSV_RunRaw},
    {"begin", ParseNothing, HSV_RunBegin},
    {"end", ParseEnd, HSV_RunEnd},
    {"ack-client", ParseAckClient, HSV_RunAckClient},
    {"stream", ParseStream, HSV_RunStream},
    {"log", ParseLog, HSV_RunLog},
};
// Counted from the table, so a new verb needs only its row above.
const int hsvNumVerbs = (int)(sizeof(hsvVerbs) / sizeof(hsvVerbs[0]));

// ---- the script

bool HSV_ParseScript(const std::string &script, std::vector<hsvStep_t> *steps, std::string *err) {
  // True between begin and end. The lambda below holds it by reference, so the value lasts from
  // one verb to the next and can still be read after the whole script has been parsed.
  bool composing = false;
  // One message is composed at a time, and only of channel bodies.
  auto check = [&composing](const std::string &word, std::string *why) {
    if (word == "begin" && composing) {
      *why = "begin inside begin";
      return false;
    }
    if (word == "end" && !composing) {
      *why = "end without begin";
      return false;
    }
    if (word == "stream" && composing) {
      *why = "stream sends messages of its own: not inside begin";
      return false;
    }
    // Reached only when none of the rules above refused the word. Verbs other than begin and end
    // leave the state alone, so "begin, raw, end, begin, end" passes while "begin, raw, begin"
    // stops at the second begin.
    if (word == "begin" || word == "end") composing = word == "begin";
    return true;
  };
  // The three limits are given in the order total bytes, number of lines, length of one line. The
  // check callback adds the begin and end rules, which depend on the order of the verbs and so
  // cannot be tested by one verb's parser.
  if (!scriptkit::ParseScript(script, {HSV_MAX_SCRIPT_BYTES, HSV_MAX_SCRIPT_LINES, HSV_MAX_SCRIPT_LINE}, hsvVerbs,
                              hsvNumVerbs, steps, err, check))
    return false;
  // A begin left open can only be seen once all lines are read. steps may already be filled by
  // then, so a caller must drop them when this returns false.
  if (composing) {
    *err = "begin without end";
    return false;
  }
  return true;
}
