// svc_script.cpp: the script language of svclient and its JSON log: the
// table of verbs, the parser that turns a script into steps before anything
// is sent, and the text helpers the verbs share (on top of those it shares
// with hostilesv in scriptkit.h).
// Owns the verb table (the log stream it sets is scriptkit's). Never sends or receives: a script
// that does not parse is refused as a whole, so no half-run leaves a server
// in an unknown state.
#include "svc_local.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>

// ---- JSON log and text helpers (scriptkit.h), with the client's choices

using scriptkit::FirstWord;
using scriptkit::ParseNothing;
using scriptkit::ParsePattern;
using scriptkit::Trim;

// The assignment goes through what LogStream() returns, so the stream kept in scriptkit changes
// and no second copy lives here.
void SVC_SetLogStream(FILE *f) { scriptkit::LogStream() = f; }

std::string SVC_JsonEscape(const std::string &bytes) { return scriptkit::JsonEscape(bytes); }

bool SVC_ParseHex(const std::string &text, std::vector<byte> *out) { return scriptkit::ParseHex(text, out); }

bool SVC_DecodeEscapes(const std::string &text, std::string *out) { return scriptkit::DecodeEscapes(text, out); }

// A quoted value is taken as written, up to the next quote.
bool SVC_ParsePairs(const std::string &text, std::vector<std::pair<std::string, std::string>> *out, std::string *err) {
  return scriptkit::ParsePairs(text, out, err, false);
}

// Decimal only.
bool SVC_ParseInt(const std::string &text, long long lo, long long hi, long long *out) {
  return scriptkit::ParseInt(text, lo, hi, out, 10);
}

// ---- verb parsers

static bool ParseConnect(svcStep_t *step, const std::string &rest, std::string *err) {
  // Leaves step->num alone. SVC_RunConnect, which connect and connect-sized share, takes a num
  // above 0 as the length to grow to, so a number stored here would pad a plain connect.
  return SVC_ParsePairs(rest, &step->pairs, err);
}

// connect-sized N key=value...: the last pair's value is grown until the user info is N characters long.
static bool ParseConnectSized(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string pairs;
  // FirstWord splits off the length and leaves the pairs for the next parser. The range starts at
  // 1 because SVC_RunConnect reads 0 as "no sizing", and ends one below MAX_INFO_STRING to leave
  // room for the terminating null.
  if (!SVC_ParseInt(FirstWord(rest, &pairs), 1, MAX_INFO_STRING - 1, &step->num)) {
    *err = "connect-sized needs a length from 1 to " + std::to_string(MAX_INFO_STRING - 1);
    return false;
  }
  if (!SVC_ParsePairs(pairs, &step->pairs, err)) return false;
  // SVC_RunConnect appends to pairs.back(), so a last pair must exist. Its value may not be empty
  // either, because "key=" stands for removing the key and leaves nothing to grow.
  if (step->pairs.empty() || step->pairs.back().second.empty()) {
    *err = "connect-sized needs a last key=value to grow";
    return false;
  }
  return true;
}

static bool ParseRaw(svcStep_t *step, const std::string &rest, std::string *err) {
  // The empty check stands beside the hex check because SVC_SendDatagram refuses an empty packet;
  // here the script is turned down before the run starts. "raw ffffffff" stores four bytes.
  if (!SVC_ParseHex(rest, &step->bytes) || step->bytes.empty()) {
    *err = "raw needs an even number of hexadecimal digits";
    return false;
  }
  // The limit counts decoded bytes, so the script may hold twice as many digits.
  if (step->bytes.size() > SVC_MAX_DATAGRAM - 1) {
    *err = "raw datagram too long";
    return false;
  }
  return true;
}

static bool ParseOob(svcStep_t *step, const std::string &rest, std::string *err) {
  // One separating space after the verb; the rest is the text as written.
  std::string body = rest.size() && rest[0] == ' ' ? rest.substr(1) : rest;
  // Decoding comes before the two length checks because they are about the bytes to send: \x41 is
  // four characters in the script but one byte in step->text.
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

// Shared by expect-silence and sleep. The error text takes the name from step->verb, so the verb
// must be set before its parser runs. A value of 0 is valid and lets both runners finish without
// waiting.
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
  // Blanks outside the quotes are trimmed and those inside are kept, so quoting is how a script
  // gives a text with leading or trailing spaces.
  std::string t = Trim(rest);
  // The size test matters for a lone quote, which is both front and back: without it size() - 2
  // would wrap around. Quotes come off before the escapes are decoded, so "say \"hi\"" first
  // becomes say \"hi\" and then say "hi".
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  if (!SVC_DecodeEscapes(t, out)) {
    *err = "bad escape in the text";
    return false;
  }
  return true;
}

static bool ParseMove(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string pairs;
  // A count of 0 is accepted. What follows the count is left in pairs, to be parsed as
  // field=value.
  if (!SVC_ParseInt(FirstWord(rest, &pairs), 0, SVC_MAX_MOVES, &step->num)) {
    *err = "move needs a count from 0 to " + std::to_string(SVC_MAX_MOVES);
    return false;
  }
  // The && keeps the order: fields are checked after the pairs have parsed, and err holds the
  // message of whichever step failed. Checking here stops a bad field before a session is opened.
  return SVC_ParsePairs(pairs, &step->pairs, err) && SVC_CheckMovePairs(step->pairs, err);
}

// move-for SECONDS [interval=MS] [field=value...]: the pairs other than interval are move's.
static bool ParseMoveFor(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string after;
  long long seconds;
  // The division rounds down, so the largest number of seconds accepted, times 1000, still does
  // not exceed SVC_MAX_SLEEP_MSEC.
  if (!SVC_ParseInt(FirstWord(rest, &after), 1, SVC_MAX_SLEEP_MSEC / 1000, &seconds)) {
    *err = "move-for needs seconds from 1 to " + std::to_string(SVC_MAX_SLEEP_MSEC / 1000);
    return false;
  }
  step->msec = (int)seconds * 1000;
  // For this verb num is the interval in milliseconds, while for move it is the count of commands.
  // The default is stored before the loop so that interval= can replace it; if interval= is
  // repeated, the last one holds.
  step->num = SVC_MOVE_FOR_DEFAULT_INTERVAL_MSEC;
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!SVC_ParsePairs(after, &pairs, err)) return false;
  for (const auto &p : pairs) {
    // interval is taken out of the list because step->pairs goes to SVC_CheckMovePairs, which move
    // uses too, and should hold move's fields alone. For "interval=20 forwardmove=127", num
    // becomes 20 and one pair is kept.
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
  // Measured after the escapes are decoded. The longest text accepted is MAX_STRING_CHARS - 1,
  // which leaves room for a terminating null in a buffer of MAX_STRING_CHARS.
  if (step->text.size() >= MAX_STRING_CHARS) {
    *err = "command longer than " + std::to_string(MAX_STRING_CHARS - 1) + " characters";
    return false;
  }
  return true;
}

static bool ParseCmdRaw(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string text;
  // The whole int range is allowed, negative numbers included, so a script can pick a sequence
  // that is out of order on purpose.
  if (!SVC_ParseInt(FirstWord(rest, &text), INT32_MIN, INT32_MAX, &step->num)) {
    *err = "cmd-raw needs a sequence number";
    return false;
  }
  // Handing the rest to ParseCmd gives cmd-raw the same quoting, escapes and length limit as cmd;
  // a change to ParseCmd changes both verbs.
  return ParseCmd(step, text, err);
}

static bool ParseCmdByte(svcStep_t *step, const std::string &rest, std::string *err) {
  // Any value that fits a byte passes, whether or not it stands for a known command.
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
    // num is not set in this mode, so a runner must look at mode before it uses num.
    step->mode = SVC_ACK_AUTO;
    return true;
  }
  // compare() clamps the range to the string, so a text shorter than four characters is unequal
  // and falls through to the plain number.
  if (t.compare(0, 4, "last") == 0) {
    step->mode = SVC_ACK_RELATIVE;
    std::string n = t.substr(4);
    // A leading plus is dropped and a minus stays as the number's sign: "last+3" stores 3 and
    // "last-2" stores -2, both as SVC_ACK_RELATIVE. With size() > 1 a plus that has nothing after
    // it is left in place.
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
  // The index goes to num, and the text follows the quoting and escape rules of cmd, though
  // without cmd's length limit.
  if (!SVC_ParseInt(FirstWord(rest, &text), 0, SVC_MAX_CONFIGSTRINGS - 1, &step->num)) {
    *err = "expect-cs needs an index from 0 to " + std::to_string(SVC_MAX_CONFIGSTRINGS - 1);
    return false;
  }
  return ParseTextArgument(text, &step->text, err);
}

static bool ParseExpectSnapshot(svcStep_t *step, const std::string &rest, std::string *err) {
  std::string after, value;
  // Three parts are peeled off in turn: "serverTime >= 5000" gives field serverTime, op >= and
  // text 5000.
  step->field = FirstWord(rest, &after);
  step->op = FirstWord(after, &value);
  step->text = Trim(value);
  static const char *const ops[] = {"==", "!=", "<", "<=", ">", ">="};
  bool opOk = false;
  for (const char *op : ops) opOk = opOk || step->op == op;
  char *end = nullptr;
  // The value strtod returns is not needed; end shows whether the whole text was read. "12x" stops
  // at the x, so *end is not null and the step is refused. An empty text would leave *end null,
  // hence the separate empty() test. The number stays in step->text as written.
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
  if (!SVC_ParseInt(FirstWord(rest, &what), 0, MAX_GENTITIES - 2, &step->num)) {
    *err = "expect-entity needs an entity number";
    return false;
  }
  what = Trim(what);
  // Searched for before the branches because the last one needs it; npos there means the argument
  // has no "=" and is neither of the two plain words.
  size_t eq = what.find('=');
  if (what == "present") {
    step->mode = SVC_ENT_PRESENT;
  } else if (what == "absent") {
    step->mode = SVC_ENT_ABSENT;
  } else if (eq != std::string::npos && SVC_EntityFieldKnown(what.substr(0, eq))) {
    // The split is at the first "=", so a doubled "==5" leaves "=5" as the text, which the strtod
    // check below refuses.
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
  // This pass only validates: v and crcs are scratch and are thrown away, and the step carries the
  // pairs on as text for SVC_RunCp. A new key needs a branch in the loop, or it is refused as
  // unknown.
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
      // The index is held to the fixed maximum and not to the packs counted so far, so cgame= and
      // ui= may stand before the pack= lists.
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
  // Checked after the loop because pack= may be repeated and the total is known only at the end.
  if (packs < 1 || packs > SVC_MAX_PACKS) {
    *err = "cp needs 1 to " + std::to_string(SVC_MAX_PACKS) + " pack= lists";
    return false;
  }
  return true;
}

// ---- the verb table
const svcVerb_t svcVerbs[] = {
    {"challenge", ParseNothing, SVC_RunChallenge, "", "\"getchallenge\", repeated each second until answered"},
    {"connect", ParseConnect, SVC_RunConnect, "key=value...",
     "the user info with protocol, brport, challenge and pubkey, which the pairs may replace (\"key=\" removes)"},
    {"connect-sized", ParseConnectSized, SVC_RunConnect, "N key=value...",
     "the same, the last value grown with 'x' until the user info is N characters long"},
    {"expect-oob", ParsePattern, SVC_RunExpectOob, "REGEX",
     "waits for a connectionless text that matches; texts received before the match are consumed with it"},
    {"expect-silence", ParseMsec, SVC_RunExpectSilence, "MSEC", "no connectionless text may arrive for that long"},
    {"raw", ParseRaw, SVC_RunRaw, "HEX", "a hand-made datagram, sent as it is"},
    {"oob", ParseOob, SVC_RunOob, "TEXT", "a connectionless text (escapes \\n \\t \\xHH ...)"},
    {"sleep", ParseMsec, SVC_RunSleep, "MSEC", "waits, still receiving (and acknowledging)"},
    {"wait-gamestate", ParseNothing, SVC_RunWaitGamestate, "",
     "on the channel: sends the first message (serverId 0) until a gamestate arrives"},
    {"move", ParseMove, SVC_RunMove, "N [field=value...]",
     "one packet of N user commands (serverTime, forwardmove, buttons0, ...; delta=0 asks for no delta base, "
     "serverid= sends another server id)"},
    {"move-for", ParseMoveFor, SVC_RunMoveFor, "SECONDS [interval=MS] [field=value...]",
     "one command every MS (50) for that long, receiving in between; logs a summary of the snapshots"},
    {"cmd", ParseCmd, SVC_RunCmd, "\"TEXT\"", "a reliable command, repeated until executed"},
    {"cmd-raw", ParseCmdRaw, SVC_RunCmdRaw, "SEQ \"TEXT\"", "one client command with a chosen sequence, once"},
    {"cmd-byte", ParseCmdByte, SVC_RunCmdByte, "N", "a bare command byte where commands go"},
    {"ack-freeze", ParseNothing, SVC_RunAckFreeze, "", "stops acknowledging server commands"},
    {"ack-msg", ParseAck, SVC_RunAckMsg, "auto|N|last+N", "the server message acknowledged"},
    {"ack-cmd", ParseAck, SVC_RunAckCmd, "auto|N|last+N", "the server command acknowledged"},
    {"expect-cs", ParseExpectCs, SVC_RunExpectCs, "INDEX \"TEXT\"", "waits until the configuration string is TEXT"},
    {"expect-servercmd", ParsePattern, SVC_RunExpectServerCmd, "REGEX", "waits for a server command that matches"},
    {"expect-snapshot", ParseExpectSnapshot, SVC_RunExpectSnapshot, "FIELD OP NUMBER",
     "on the newest snapshot (serverTime, deltaNum, snapFlags, areabytes, entities, ps.FIELD)"},
    {"expect-entity", ParseExpectEntity, SVC_RunExpectEntity, "N present|absent|FIELD=NUMBER",
     "in the newest snapshot"},
    {"cp", ParseCp, SVC_RunCp, "pack=CRC,... [cgame=I] [ui=I] [skew=N]",
     "the pure check: each pack by its members' CRC-32s; skew spoils the proof"},
};
// Computed from the table, so a new row reaches both the parser and the help text with no count to
// update.
const int svcNumVerbs = (int)(sizeof(svcVerbs) / sizeof(svcVerbs[0]));

// ---- the script

bool SVC_ParseScript(const std::string &script, std::vector<svcStep_t> *steps, std::string *err) {
  // A row's parser fills the step here, before any session exists; its runner is called later, by
  // SVC_RunScript through step.verb->run. The two functions of a row must therefore agree on which
  // step fields they use.
  return scriptkit::ParseScript(script, {SVC_MAX_SCRIPT_BYTES, SVC_MAX_SCRIPT_LINES, SVC_MAX_SCRIPT_LINE}, svcVerbs,
                                svcNumVerbs, steps, err);
}

std::string SVC_VerbHelp(void) {
  std::string out = "verbs, one per line of the script ('#' starts a comment):\n";
  for (int i = 0; i < svcNumVerbs; i++) {
    const svcVerb_t &v = svcVerbs[i];
    // The space after the name is added only when there are arguments, so a verb without any gets
    // no trailing blank. The meaning goes on an indented line of its own: "  sleep MSEC", then "
    // waits, still receiving ...".
    out += std::string("  ") + v.name + (v.arguments[0] ? " " : "") + v.arguments + "\n      " + v.meaning + "\n";
  }
  return out;
}
