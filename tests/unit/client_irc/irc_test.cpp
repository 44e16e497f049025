// irc_test.cpp: the IRC client's line parser, byte by byte, and the send
// ring between the main thread and the IRC thread under a producer and a
// consumer running at once (built under ASan in the sanitizer build).
#include "br_test.h"
#include "client/cl_irc.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Parsed {
  std::vector<std::string> lines;  // "prefix|user|host|COMMAND|arg|arg..." for every completed message
};

Parsed Feed(const std::string &bytes) {
  static irc_parser_t p;
  IRC_ParserInit(&p);
  Parsed out;
  for (unsigned char c : bytes) {
    if (!IRC_ParseByte(&p, c)) continue;
    std::string s = std::string(p.msg.pfx_nickOrServer.s) + "|" + p.msg.pfx_user.s + "|" + p.msg.pfx_host.s + "|" +
                    p.msg.cmd_string.s;
    for (unsigned i = 0; i < p.msg.arg_count; i++) s += "|" + std::string(p.msg.arg_values[i].s);
    out.lines.push_back(s);
  }
  return out;
}

std::string Args(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += " a" + std::to_string(i);
  return s;
}

TEST(IrcParser, LinesAndTheirParts) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"PING :abc\r\n", {"|||PING|abc"}},
      {":nick!user@host PRIVMSG #chan :hello there\r\n", {"nick|user|host|PRIVMSG|#chan|hello there"}},
      {":irc.test 001 me :Welcome\r\n", {"irc.test|||001|me|Welcome"}},
      {":n@h JOIN #c\r\n", {"n||h|JOIN|#c"}},
      {"PING  a   b\r\n", {"|||PING|a|b"}},
      {"\r\n", {}},
      // trailing arguments keep control bytes; high bytes of arguments become "?"
      {"PRIVMSG t :\x01VERSION\x01\r\n", {"|||PRIVMSG|t|\x01VERSION\x01"}},
      {"PRIVMSG t :caf\xe9 ok\r\n", {"|||PRIVMSG|t|caf? ok"}},
      {"PRIVMSG \xe9t :x\r\n", {"|||PRIVMSG|?t|x"}},
      // fifteen arguments are a line, sixteen are not
      {"PING" + Args(14) + " :last\r\n", {"|||PING|a0|a1|a2|a3|a4|a5|a6|a7|a8|a9|a10|a11|a12|a13|last"}},
      {"PING" + Args(15) + " :last\r\nPING :next\r\n", {"|||PING|next"}},
      // control bytes in the prefix, the command or a middle argument drop the line
      {":n\x01!u@h PING :x\r\nPING :y\r\n", {"|||PING|y"}},
      {":n!u\x02@h PING :x\r\nPING :y\r\n", {"|||PING|y"}},
      {":n!u@h\x7f PING :x\r\nPING :y\r\n", {"|||PING|y"}},
      {"PI\x03NG :x\r\nPING :y\r\n", {"|||PING|y"}},
      {"PING a\x04 :x\r\nPING :y\r\n", {"|||PING|y"}},
      // no CR LF: a bare line feed is an error up to the next CR LF
      {"PING a\nPING :b\r\nPING :c\r\n", {"|||PING|c"}},
      {"PING :x\rPING :y\r\n", {}},
      // lower-case and mixed commands, numerics of other lengths
      {"ping :x\r\n", {}},
      {"12 :x\r\n1234 :y\r\n123 :z\r\n", {"|||123|z"}},
      // empty prefix parts
      {": PING :x\r\n", {}},
      {":n! PING :x\r\n", {}},
      {":n!u@ PING :x\r\n", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(Feed(c.bytes).lines, c.want);
  }
}

TEST(IrcParser, FieldLimits) {
  // (field, the longest accepted length)
  struct Limit {
    const char *what;
    int max;
    std::string (*make)(int n);
  } limits[] = {
      {"prefix nick", IRC_PFX_CHARS - 1, [](int n) { return ":" + std::string(n, 'n') + " PING :x\r\n"; }},
      {"prefix user", IRC_PFX_CHARS - 1, [](int n) { return ":n!" + std::string(n, 'u') + "@h PING :x\r\n"; }},
      {"prefix host", IRC_PFX_CHARS - 1, [](int n) { return ":n@" + std::string(n, 'h') + " PING :x\r\n"; }},
      {"command", IRC_CMD_CHARS - 1, [](int n) { return std::string(n, 'P') + " :x\r\n"; }},
      {"middle argument", IRC_ARG_CHARS - 1, [](int n) { return "PING " + std::string(n, 'a') + "\r\n"; }},
      {"trailing argument", IRC_ARG_CHARS - 1, [](int n) { return "PING :" + std::string(n, 'a') + "\r\n"; }},
  };
  for (const auto &l : limits) {
    SCOPED_TRACE(l.what);
    EXPECT_EQ(Feed(l.make(l.max)).lines.size(), 1u);
    EXPECT_EQ(Feed(l.make(l.max + 1) + "PING :after\r\n").lines, std::vector<std::string>{"|||PING|after"});
  }
}

// One producer (the main thread's irc_say) and one consumer (the IRC
// thread) at full speed: every line arrives once, in order.
TEST(IrcSendRing, HundredThousandLinesNoLossNoDuplicate) {
  constexpr int kLines = 100000;
  IRC_ClearSendQueue();
  std::atomic<bool> failed{false};
  std::thread consumer([&] {
    char text[IRC_SEND_TEXT];
    brboolean action;
    int next = 0;
    long spins = 0;
    while (next < kLines && !failed) {
      if (!IRC_TakeLine(text, sizeof(text), &action)) {
        if (++spins > 2000000000L) failed = true;
        std::this_thread::yield();
        continue;
      }
      char want[32];
      snprintf(want, sizeof(want), "line %d", next);
      if (strcmp(text, want) || action != ((next % 7 == 0) ? brtrue : brfalse)) failed = true;
      next++;
    }
  });
  int floods = 0;
  for (int i = 0; i < kLines && !failed;) {
    char line[32];
    snprintf(line, sizeof(line), "line %d", i);
    if (IRC_QueueLine(line, i % 7 == 0 ? brtrue : brfalse)) {
      i++;
    } else {
      floods++;  // the slot is still held: irc_say prints the flood message and the player retypes
      std::this_thread::yield();
    }
  }
  consumer.join();
  EXPECT_FALSE(failed);
  char text[IRC_SEND_TEXT];
  brboolean action;
  EXPECT_FALSE(IRC_TakeLine(text, sizeof(text), &action)) << "a line was delivered twice";
  RecordProperty("floods", floods);
}

TEST(IrcSendRing, SixteenSlotsThenFlood) {
  IRC_ClearSendQueue();
  for (int i = 0; i < IRC_SEND_QUEUE_SIZE; i++) EXPECT_TRUE(IRC_QueueLine("x", brfalse));
  EXPECT_FALSE(IRC_QueueLine("one too many", brfalse));
  char text[IRC_SEND_TEXT];
  brboolean action;
  EXPECT_TRUE(IRC_TakeLine(text, sizeof(text), &action));
  EXPECT_TRUE(IRC_QueueLine(std::string(600, 'z').c_str(), brfalse));  // cut to the slot
  for (int i = 0; i < IRC_SEND_QUEUE_SIZE - 1; i++) EXPECT_TRUE(IRC_TakeLine(text, sizeof(text), &action));
  EXPECT_TRUE(IRC_TakeLine(text, sizeof(text), &action));
  EXPECT_EQ(strlen(text), (size_t)IRC_SEND_TEXT - 1);
  EXPECT_FALSE(IRC_TakeLine(text, sizeof(text), &action));
}

}  // namespace
