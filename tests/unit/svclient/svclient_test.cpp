// svclient_test.cpp: the scripted test client's own code: the "connect"
// datagram as a server decodes it, the user info it carries, the script
// language, the reading of hostile replies and the JSON log. The shared
// coder under it (static codes, adaptive vectors, deltas) is pinned by the
// message tests; here only the client's use of it is.
#include "br_test.h"
#include "svc_local.h"
#include "net_scramble.h"

namespace {

bool Contains(const std::string &h, const std::string &n) { return h.find(n) != std::string::npos; }

// Every call gives the same full-length key, so tests can compare against it. The digits step by 7
// modulo 16 ("3", "a", "1", ...), which runs through all sixteen hex digits. The first is then
// overwritten with "c", so the top bit is set as in a full-size modulus.
std::string FixedPubkey(void) {
  std::string k(SVC_PUBKEY_HEX_MAX, '0');
  for (size_t i = 0; i < k.size(); i++) k[i] = "0123456789abcdef"[(i * 7 + 3) % 16];
  k[0] = 'c';
  return k;
}

// Bytes are separated by one space with none at the front. The buffer of four holds the longest
// piece exactly: a space, two digits and the terminating zero.
std::string Hex(const std::vector<byte> &v) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < v.size(); i++) {
    snprintf(b, sizeof b, i ? " %02x" : "%02x", v[i]);
    s += b;
  }
  return s;
}

// The text a server reads from a "connect" datagram: decoded from byte 12 on.
std::string ServerReads(const std::vector<byte> &datagram) {
  static byte buf[MAX_MSGLEN];
  memcpy(buf, datagram.data(), datagram.size());
  msg_t m;
  MSG_InitOOB(&m, buf, sizeof(buf));
  // The size has to be set after MSG_InitOOB, which starts the message empty. Huff_Decompress
  // takes it as the packed length and replaces it with the unpacked one, so the return below
  // measures the decoded text, less the four 0xff bytes in front.
  m.cursize = (int)datagram.size();
  Huff_Decompress(&m, SVC_CONNECT_TAIL_OFFSET);
  return std::string((const char *)buf + 4, (size_t)m.cursize - 4);
}

// ---- the connect datagram

TEST(ConnectDatagram, GoldenBytesOfAOneLetterUserinfo) {
  // prefix and "connect " plain, then the adaptive code of "A": 0, 1, 0x82, 0
  EXPECT_EQ(Hex(SVC_ConnectDatagram("A")), "ff ff ff ff 63 6f 6e 6e 65 63 74 20 00 01 82 00");
  // Only "connect" has a coded tail; other out-of-band text goes out plain after the four 0xff
  // bytes.
  EXPECT_EQ(Hex(SVC_OobDatagram("getchallenge")), "ff ff ff ff 67 65 74 63 68 61 6c 6c 65 6e 67 65");
}

// Round trip: build the user info, pack it, unpack it as the server would and tokenize the result
// with the engine's own command parser.
TEST(ConnectDatagram, ServerTokenizesBackTheUserinfo) {
  std::string info, err;
  // The numbers are picked for their signs: a challenge may be negative, and port 40000 would come
  // back as -25536 if it passed through a signed 16-bit value.
  ASSERT_TRUE(SVC_BuildUserinfo(-7, 40000, FixedPubkey(), {{"name", "unit test"}}, &info, &err)) << err;
  std::vector<byte> d = SVC_ConnectDatagram(info);
  // A fatal check, because the next line reads bytes 4 to 11 straight from the vector.
  ASSERT_GT(d.size(), 14u);
  EXPECT_EQ(std::string((const char *)d.data() + 4, 8), "connect ");
  std::string text = ServerReads(d);
  Cmd_TokenizeString(text.c_str());
  // Exactly two arguments means the space inside "unit test" did not split the user info on its
  // way through the tokenizer.
  ASSERT_EQ(Cmd_Argc(), 2) << text;
  EXPECT_STREQ(Cmd_Argv(0), "connect");
  EXPECT_EQ(std::string(Cmd_Argv(1)), info);
  struct {
    const char *key, *value;
  } expected[] = {{"protocol", "86"}, {"brport", "40000"}, {"challenge", "-7"}, {"name", "unit test"}};
  for (const auto &e : expected) EXPECT_STREQ(Info_ValueForKey(Cmd_Argv(1), e.key), e.value) << e.key;
  EXPECT_EQ(std::string(Info_ValueForKey(Cmd_Argv(1), "pubkey")), FixedPubkey());
}

// ---- user info

TEST(Userinfo, ScriptPairsReplaceAddAndRemove) {
  // Each case gives the script's pairs, then one key to look up in the result. Pairs apply in
  // order, so rate=1 followed by rate=2 leaves 2. An empty value is expected to read back as "",
  // which is also what Info_ValueForKey returns for a key that is not present.
  struct {
    const char *name;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char *key, *value;
  } cases[] = {
      {"defaults", {}, "protocol", "86"},
      {"an old protocol", {{"protocol", "85"}}, "protocol", "85"},
      {"another channel port", {{"brport", "7"}}, "brport", "7"},
      {"no key at all", {{"pubkey", ""}}, "pubkey", ""},
      {"a value with spaces", {{"name", "a b"}}, "name", "a b"},
      {"the last of two", {{"rate", "1"}, {"rate", "2"}}, "rate", "2"},
  };
  for (const auto &c : cases) {
    std::string info, err;
    ASSERT_TRUE(SVC_BuildUserinfo(99, 1234, FixedPubkey(), c.pairs, &info, &err)) << c.name << ": " << err;
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), c.key), c.value) << c.name;
    // Whatever the pairs change, the challenge passed as an argument must come through untouched.
    EXPECT_STREQ(Info_ValueForKey(info.c_str(), "challenge"), "99") << c.name;
  }
}

TEST(Userinfo, RefusedPairsSayWhy) {
  // A backslash separates keys from values in an info string, while a semicolon or a quote could
  // end the command that carries it. Such pairs must be refused as a whole, not stripped and sent.
  struct {
    const char *name;
    std::pair<std::string, std::string> pair;
  } cases[] = {
      {"backslash", {"na\\me", "x"}}, {"semicolon", {"name", "a;quit"}}, {"quote", {"name", "a\"b"}},
      {"empty key", {"", "x"}},       {"too long", {"big", std::string(600, 'x')}},
  };
  for (const auto &c : cases) {
    // Both strings are new for each case, so a non-empty err can only come from this refusal and
    // not from an earlier one.
    std::string info, err;
    EXPECT_FALSE(SVC_BuildUserinfo(1, 2, FixedPubkey(), {c.pair}, &info, &err)) << c.name;
    EXPECT_FALSE(err.empty()) << c.name;
  }
}

TEST(Identity, FreshRsaModulusIsFull2048BitsOfLowerHex) {
  std::string a, b;
  ASSERT_TRUE(SVC_MakeRsaKey(&a));
  ASSERT_TRUE(SVC_MakeRsaKey(&b));
  EXPECT_EQ(a.size(), (size_t)SVC_PUBKEY_HEX_MAX);
  EXPECT_TRUE(SVC_ValidPubkey(a));
  // A first hex digit of 8 or more has its high bit set, which rules out a modulus that is a bit
  // short or padded with a leading zero. The letters a to f sort after the digits in ASCII, so one
  // character comparison is enough.
  EXPECT_GE(a[0], '8') << "top bit of the modulus";
  EXPECT_NE(a, b);
  // Refused here are the empty string, upper case, a digit outside hex and a minus sign; the line
  // after adds a key one digit too long.
  for (const char *bad : {"", "ABC", "12g4", "-1"}) EXPECT_FALSE(SVC_ValidPubkey(bad)) << bad;
  EXPECT_FALSE(SVC_ValidPubkey(std::string(SVC_PUBKEY_HEX_MAX + 1, 'a')));
}

// ---- the script

TEST(Script, EachVerbParses) {
  const char *script =
      "# a comment\n"
      "\n"
      "challenge\n"
      "connect name=\"two words\" rate=25000\r\n"
      "expect-oob ^print\\nServer uses protocol version 86\n"
      "raw ff ff ff ff 0a0b\n"
      "oob rcon secret status\\n\\xff\n"
      "sleep 250\n"
      "expect-silence 0\n";
  std::vector<svcStep_t> steps;
  std::string err;
  ASSERT_TRUE(SVC_ParseScript(script, &steps, &err)) << err;
  ASSERT_EQ(steps.size(), 7u);
  EXPECT_STREQ(steps[0].verb->name, "challenge");
  EXPECT_EQ(steps[0].line, 3);
  ASSERT_EQ(steps[1].pairs.size(), 2u);
  EXPECT_EQ(steps[1].pairs[0], std::make_pair(std::string("name"), std::string("two words")));
  EXPECT_EQ(steps[1].pairs[1].second, "25000");
  // The pattern reaches the regex engine with its backslash and n intact, and the engine matches
  // them to a newline. regex_search is used, so the text may go on after the match.
  EXPECT_TRUE(std::regex_search(std::string("print\nServer uses protocol version 86 (yours is 1)."), steps[2].pattern));
  // Hex digits may be grouped freely as long as each group holds whole bytes: "0a0b" is two bytes,
  // while "fff" and "f f" are refused in the next test.
  EXPECT_EQ(Hex(steps[3].bytes), "ff ff ff ff 0a 0b");
  // Unlike the regex above, oob text has its escapes resolved by the parser, so the step already
  // holds a real newline and the byte 0xff.
  EXPECT_EQ(steps[4].text, "rcon secret status\n\xff");
  EXPECT_EQ(steps[5].msec, 250);
  EXPECT_EQ(steps[6].msec, 0);
}

TEST(Script, BadLinesAreRefusedWithTheirNumber) {
  struct {
    const char *script, *message;
  } cases[] = {
      {"challenge\nfly\n", "line 2: unknown verb \"fly\""},
      {"challenge now\n", "line 1: challenge takes no arguments"},
      {"connect name\n", "line 1: expected key=value"},
      {"connect name=\"open\n", "line 1: unterminated quote"},
      {"connect name=\"a\"b\n", "line 1: text after the closing quote"},
      {"expect-oob\n", "line 1: expect-oob needs a regular expression"},
      {"expect-oob (\n", "line 1: bad regular expression"},
      {"raw\n", "line 1: raw needs"},
      {"raw fff\n", "line 1: raw needs"},
      {"raw f f\n", "line 1: raw needs"},
      {"raw zz\n", "line 1: raw needs"},
      {"oob\n", "line 1: oob needs a text"},
      {"oob bad \\q\n", "line 1: bad escape"},
      {"oob cut \\x4\n", "line 1: bad escape"},
      {"oob end \\\n", "line 1: bad escape"},
      {"sleep\n", "line 1: sleep needs milliseconds"},
      {"sleep -1\n", "line 1: sleep needs milliseconds"},
      {"sleep 1e3\n", "line 1: sleep needs milliseconds"},
      {"sleep 99999999999999999999999\n", "line 1: sleep needs milliseconds"},
      {"expect-silence 600001\n", "line 1: expect-silence needs milliseconds"},
  };
  for (const auto &c : cases) {
    std::vector<svcStep_t> steps;
    std::string err;
    EXPECT_FALSE(SVC_ParseScript(c.script, &steps, &err)) << c.script;
    // rfind with position 0 can match only at the very start, so it returns 0 for a prefix and
    // npos for anything else.
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.script << " gave: " << err;
  }
  std::vector<svcStep_t> steps;
  std::string err;
  // "raw " plus SVC_MAX_SCRIPT_LINE digits makes the line four characters longer than the
  // constant.
  EXPECT_FALSE(SVC_ParseScript("raw " + std::string(SVC_MAX_SCRIPT_LINE, 'a') + "\n", &steps, &err));
  std::string many;
  // The <= gives one line more than SVC_MAX_SCRIPT_LINES. Each line is valid by itself, so the
  // refusal must be about the count, which the check for "lines" in the error confirms.
  for (int i = 0; i <= SVC_MAX_SCRIPT_LINES; i++) many += "sleep 0\n";
  EXPECT_FALSE(SVC_ParseScript(many, &steps, &err));
  EXPECT_TRUE(Contains(err, "lines"));
}

// ---- replies

TEST(Replies, ChallengeResponseNumbers) {
  // The reply word is compared without regard to case, but it must be the whole first word:
  // "challengeResponses" and a "print" in front both fail. The number must fit a signed 32-bit
  // int, so -2147483648 passes and 2147483648 does not. Text after the number is ignored.
  struct {
    const char *text;
    bool ok;
    int challenge;
  } cases[] = {
      {"challengeResponse 123", true, 123},
      {"challengeResponse -2147483648", true, INT32_MIN},
      {"CHALLENGERESPONSE 7\nmore", true, 7},
      {"challengeResponse 7 extra", true, 7},
      {"challengeResponse", false, 0},
      {"challengeResponse ", false, 0},
      {"challengeResponse x1", false, 0},
      {"challengeResponse 2147483648", false, 0},
      {"challengeResponse 99999999999999999999", false, 0},
      {"challengeResponses 1", false, 0},
      {"print\nchallengeResponse 1", false, 0},
  };
  for (const auto &c : cases) {
    int got = 0;
    EXPECT_EQ(SVC_ParseChallengeResponse(c.text, &got), c.ok) << c.text;
    // The number is compared only for accepted replies; what a refusal leaves in got is not part
    // of the contract tested here.
    if (c.ok) {
      EXPECT_EQ(got, c.challenge) << c.text;
    }
  }
  // The first word is cut at 64 characters, so a huge reply cannot yield a huge word. In the next
  // line the explicit length of 16 keeps the embedded zero byte in the string, and the word must
  // end there.
  EXPECT_EQ(SVC_FirstWord(std::string(100000, 'a')).size(), 64u);
  EXPECT_EQ(SVC_FirstWord(std::string("con\0nectResponse", 16)), "con");
}

// A session over a closed socket: HandleDatagram needs only the channel.
struct LoggedSession {
  svcSession_t s;
  FILE *log;
  LoggedSession() {
    // The session's channel is allocated here, zeroed, and released by the destructor; a test that
    // replaces the pointer would have to take care of both.
    s.chan = (netchan_t *)calloc(1, sizeof(netchan_t));
    s.brport = 4321;
    s.serverAdr.type = NA_IP;
    log = tmpfile();
    // The log stream is shared by all sessions, since the call names only the stream. With two
    // sessions alive, the one constructed last collects the lines of both.
    SVC_SetLogStream(log);
  }
  ~LoggedSession() {
    // The stream must be switched back before the file is closed, or the next line logged would go
    // to a closed FILE.
    SVC_SetLogStream(stdout);
    fclose(log);
    free(s.chan);
  }
  void Feed(const std::vector<byte> &d) { SVC_HandleDatagram(&s, d.data(), (int)d.size()); }
  void FeedOob(const std::string &t) {
    // Filling the whole vector with 0xff supplies the four-byte out-of-band mark; the text then
    // overwrites everything behind it. Copying by length lets zero bytes through.
    std::vector<byte> d(4 + t.size(), 0xff);
    memcpy(d.data() + 4, t.data(), t.size());
    Feed(d);
  }
  // Returns every line logged so far, each with its newline. The flush and rewind are needed to
  // turn from writing to reading on one stream, and reading to the end leaves the position where
  // later lines are appended.
  std::vector<std::string> Lines() {
    fflush(log);
    rewind(log);
    std::vector<std::string> out;
    char line[1 << 16];
    while (fgets(line, sizeof line, log)) out.push_back(line);
    return out;
  }
};

TEST(Replies, HostileDatagramsAreLoggedAndBounded) {
  LoggedSession ls;
  ls.Feed({});
  ls.Feed({0xff, 0xff, 0xff});
  ls.Feed({0x05, 0x00, 0x00, 0x00});  // sequenced before the channel: only logged
  ls.FeedOob("challengeResponse 55");
  ls.FeedOob(std::string("\x00\x7f\x80\xff\"\\\n", 7));
  // With the four mark bytes added, this datagram is exactly SVC_MAX_DATAGRAM long, the largest
  // size meant to be taken.
  ls.FeedOob(std::string(SVC_MAX_DATAGRAM - 4, 'z'));
  ls.FeedOob("connectResponse");
  EXPECT_TRUE(ls.s.haveChallenge);
  EXPECT_EQ(ls.s.challenge, 55);
  ASSERT_TRUE(ls.s.connected);
  EXPECT_EQ(ls.s.chan->brport, 4321);
  EXPECT_EQ(ls.s.chan->sock, NS_CLIENT);
  EXPECT_EQ(ls.s.chan->outgoingSequence, 1);
  // 9 is a marker: setting up the channel again would put the sequence back to 1.
  ls.s.chan->outgoingSequence = 9;
  ls.FeedOob("connectResponse");  // a duplicate does not reset the channel
  EXPECT_EQ(ls.s.chan->outgoingSequence, 9);

  // on the channel: sequence 5, then 5 again (out of order), then a fragment running past its packet
  ls.Feed({0x05, 0x00, 0x00, 0x00, 0x01});
  ls.Feed({0x05, 0x00, 0x00, 0x00, 0x01});
  // The header reads, low byte first, as sequence 6 with the top bit marking a fragment, then
  // start 0 and length 0x7fff. That claims 32767 bytes where one follows, so the fragment is
  // dropped and the incoming sequence stays at 5.
  ls.Feed({0x06, 0x00, 0x00, 0x80, 0x00, 0x00, 0xff, 0x7f, 0x01});
  EXPECT_EQ(ls.s.chan->incomingSequence, 5);

  for (int i = 0; i < SVC_MAX_INBOX + 10; i++) ls.FeedOob("print\nspam");
  EXPECT_EQ(ls.s.inbox.size(), (size_t)SVC_MAX_INBOX);
  // The counter goes on after the inbox is full. The 5 are the out-of-band datagrams fed before
  // the loop: two texts, the long one and two connectResponse.
  EXPECT_EQ(ls.s.oobReceived, 5 + SVC_MAX_INBOX + 10);

  std::vector<std::string> lines = ls.Lines();
  std::vector<std::string> expect = {
      "{\"event\":\"recv-runt\",\"bytes\":0}\n",
      "{\"event\":\"recv-runt\",\"bytes\":3}\n",
      "{\"event\":\"recv-seq\",\"bytes\":4,\"sequence\":5,\"fragment\":false,\"connected\":false}\n",
      "{\"event\":\"recv-oob\",\"text\":\"challengeResponse 55\"}\n",
      "{\"event\":\"recv-oob\",\"text\":\"\\u0000\\u007f\\u0080\\u00ff\\\"\\\\\\n\"}\n",
  };
  // More than 10 lines guarantees that the fixed indexes 5 and 10 used below exist.
  ASSERT_GT(lines.size(), expect.size() + 5);
  for (size_t i = 0; i < expect.size(); i++) EXPECT_EQ(lines[i], expect[i]);
  // The letter z needs no escaping, so the logged line is the empty one plus exactly
  // SVC_LOG_TEXT_MAX characters: long text is cut, not dropped.
  EXPECT_EQ(lines[5].size(), std::string("{\"event\":\"recv-oob\",\"text\":\"\"}\n").size() + SVC_LOG_TEXT_MAX);
  // The accepted one-byte message is parsed too, and found malformed.
  std::vector<std::string> channel;
  // Starting at 9 leaves out the "recv-seq" at index 2, which was logged before the session was
  // connected.
  for (size_t i = 9; i < lines.size(); i++)
    if (Contains(lines[i], "\"recv-seq\"")) channel.push_back(lines[i]);
  ASSERT_EQ(channel.size(), 3u);
  EXPECT_TRUE(Contains(lines[10], "\"event\":\"malformed\"")) << lines[10];
  // Only the first of the three was accepted by the channel; the repeat and the bad fragment never
  // reach the message parser, so they do not count as malformed.
  EXPECT_EQ(ls.s.messagesMalformed, 1);
  EXPECT_TRUE(Contains(channel[0], "\"sequence\":5,\"fragment\":false,\"accepted\":true")) << channel[0];
  EXPECT_TRUE(Contains(channel[1], "\"accepted\":false")) << channel[1];
  EXPECT_TRUE(Contains(channel[2], "\"sequence\":6,\"fragment\":true,\"accepted\":false")) << channel[2];
  // A newline copied raw from a reply would begin a log line without this prefix, so the check
  // also shows that a server cannot forge lines in the log.
  for (const auto &l : lines) EXPECT_EQ(l.rfind("{\"event\":\"", 0), 0u) << l;
}

// ---- the session verbs

TEST(Script, SessionVerbsParse) {
  // The steps are checked by index below, from 0 for wait-gamestate to 16 for the last move-for,
  // so a line added in the middle shifts every index after it.
  const char *script =
      "wait-gamestate\n"
      "move 33 forwardmove=-127 buttons0=255 serverTime=9000 delta=0 serverid=7\n"
      "cmd \"say \\\"hi\\\" \\\\ there\"\n"
      "cmd-raw -4 t_tokens a\n"
      "cmd-byte 7\n"
      "ack-freeze\n"
      "ack-msg last-3\n"
      "ack-cmd 100000\n"
      "ack-msg auto\n"
      "expect-cs 1023 \"bcs\\x41\"\n"
      "expect-servercmd ^print\n"
      "expect-snapshot ps.origin[0] >= -12.5\n"
      "expect-entity 12 pos.trBase[1]=3\n"
      "expect-entity 0 absent\n"
      "cp pack=0xffffffff,12 pack=7 cgame=1 ui=0 skew=-1\n"
      "move-for 60 interval=25 forwardmove=127\n"
      "move-for 1\n";
  std::vector<svcStep_t> steps;
  std::string err;
  ASSERT_TRUE(SVC_ParseScript(script, &steps, &err)) << err;
  ASSERT_EQ(steps.size(), 17u);
  // move-for: the duration in msec, the interval apart from the move's own pairs
  EXPECT_EQ(steps[15].msec, 60000);
  EXPECT_EQ(steps[15].num, 25);
  ASSERT_EQ(steps[15].pairs.size(), 1u);
  EXPECT_EQ(steps[15].pairs[0], std::make_pair(std::string("forwardmove"), std::string("127")));
  EXPECT_EQ(steps[16].msec, 1000);
  EXPECT_EQ(steps[16].num, SVC_MOVE_FOR_DEFAULT_INTERVAL_MSEC);
  EXPECT_TRUE(steps[16].pairs.empty());
  // Both pack= entries are kept as separate pairs, along with cgame, ui and skew.
  EXPECT_EQ(steps[14].pairs.size(), 5u);
  std::vector<uint32_t> crcs;
  // Checksums may be written in hex or decimal and use the full unsigned 32-bit range;
  // 0x100000000, one past it, is among the refused lines below.
  ASSERT_TRUE(SVC_ParsePackCrcs("0xffffffff,12", &crcs));
  EXPECT_EQ(crcs, (std::vector<uint32_t>{0xffffffffu, 12u}));
  // The feed takes part: the same members give another sum under another feed.
  EXPECT_NE(SVC_PurePackChecksum(1, crcs), SVC_PurePackChecksum(2, crcs));
  EXPECT_EQ(SVC_PurePackChecksum(1, crcs), SVC_PurePackChecksum(1, crcs));
  EXPECT_EQ(steps[1].num, 33);
  ASSERT_EQ(steps[1].pairs.size(), 5u);
  EXPECT_EQ(steps[2].text, "say \"hi\" \\ there");
  EXPECT_EQ(steps[3].num, -4);
  EXPECT_EQ(steps[3].text, "t_tokens a");
  EXPECT_EQ(steps[4].num, 7);
  EXPECT_EQ(steps[6].mode, SVC_ACK_RELATIVE);
  // For "last-3" the step keeps only the offset, -3, and the mode says that it is relative; a
  // fixed number such as 100000 is stored as it stands.
  EXPECT_EQ(steps[6].num, -3);
  EXPECT_EQ(steps[7].mode, SVC_ACK_FIXED);
  EXPECT_EQ(steps[7].num, 100000);
  EXPECT_EQ(steps[8].mode, SVC_ACK_AUTO);
  EXPECT_EQ(steps[9].num, 1023);
  EXPECT_EQ(steps[9].text, "bcsA");
  EXPECT_EQ(steps[11].field, "ps.origin[0]");
  EXPECT_EQ(steps[11].op, ">=");
  EXPECT_EQ(steps[12].mode, SVC_ENT_FIELD);
  EXPECT_EQ(steps[12].field, "pos.trBase[1]");
  EXPECT_EQ(steps[13].mode, SVC_ENT_ABSENT);

  // Many entries sit one past a limit: 256 for a move count or a byte, 128 for forwardmove, 1024
  // for a configstring, 601 seconds for move-for. Entity 1023 is refused although 1023 is a valid
  // configstring index.
  struct {
    const char *script, *message;
  } bad[] = {
      {"move\n", "line 1: move needs a count"},
      {"move 256\n", "line 1: move needs a count"},
      {"move 1 fly=1\n", "line 1: unknown move field fly"},
      {"move 1 forwardmove=128\n", "line 1: forwardmove needs a number from -128 to 127"},
      {"cmd-raw x hi\n", "line 1: cmd-raw needs a sequence number"},
      {"cmd-byte 256\n", "line 1: cmd-byte needs a byte value"},
      {"ack-msg later\n", "line 1: ack-msg needs auto"},
      {"ack-cmd last*2\n", "line 1: ack-cmd needs auto"},
      {"expect-cs 1024 x\n", "line 1: expect-cs needs an index"},
      {"expect-cs 1 bad\\q\n", "line 1: bad escape"},
      {"expect-snapshot nothing == 1\n", "line 1: expect-snapshot needs a field"},
      {"expect-snapshot deltaNum =< 1\n", "line 1: expect-snapshot needs a field"},
      {"expect-snapshot ps.nothing == 1\n", "line 1: expect-snapshot needs a field"},
      {"expect-entity 1023 present\n", "line 1: expect-entity needs an entity number"},
      {"expect-entity 5 here\n", "line 1: expect-entity needs present"},
      {"expect-entity 5 eType=x\n", "line 1: expect-entity needs a number after eType="},
      {"wait-gamestate now\n", "line 1: wait-gamestate takes no arguments"},
      {"cp\n", "line 1: cp needs 1 to 64 pack= lists"},
      {"cp pack=1,,2\n", "line 1: pack= needs member CRC-32s"},
      {"cp pack=0x100000000\n", "line 1: pack= needs member CRC-32s"},
      {"cp pack=1 cgame=x\n", "line 1: cgame= needs a pack index"},
      {"cp pack=1 feed=3\n", "line 1: cp takes pack=, cgame=, ui= and skew=, not feed"},
      {"move-for\n", "line 1: move-for needs seconds"},
      {"move-for 0\n", "line 1: move-for needs seconds"},
      {"move-for 601\n", "line 1: move-for needs seconds"},
      {"move-for 1.5\n", "line 1: move-for needs seconds"},
      {"move-for 5 interval=0\n", "line 1: interval= needs milliseconds"},
      {"move-for 5 interval=1001\n", "line 1: interval= needs milliseconds"},
      {"move-for 5 fly=1\n", "line 1: unknown move field fly"},
      {"move-for 5 forwardmove=128\n", "line 1: forwardmove needs a number"},
  };
  for (const auto &c : bad) {
    EXPECT_FALSE(SVC_ParseScript(c.script, &steps, &err)) << c.script;
    EXPECT_EQ(err.rfind(c.message, 0), 0u) << c.script << " gave: " << err;
  }
}

// A connected session with a known challenge, fed server messages built
// and scrambled as the server does.
struct ChannelSession : LoggedSession {
  // Number of the last message sent. It goes into both the packet header and the scrambling key,
  // so the two must stay equal.
  int sequence = 0;
  ChannelSession() {
    // The base constructor has already allocated the channel and set the port and address, so the
    // session can be put straight into the connected state without a connectResponse.
    Netchan_Setup(NS_CLIENT, s.chan, s.serverAdr, s.brport);
    s.connected = true;
    s.challenge = 0x1234567;
  }
  int executed = 0;         // the opening long: our last command the server ran
  const char *reference = "";  // its text, which keys the scrambling
  // body writes everything after the opening long.
  void Send(const std::function<void(msg_t *)> &body, int cut = -1) {
    static byte buf[MAX_MSGLEN];
    msg_t m;
    MSG_Init(&m, buf, sizeof(buf));
    MSG_WriteLong(&m, executed);
    body(&m);
    // cut counts the bytes kept, the opening long included; -1 sends the whole message and 0 sends
    // a header with nothing behind it.
    int size = cut >= 0 && cut < m.cursize ? cut : m.cursize;
    int start = NET_ScrambleStart(m.data, size, NET_SCRAMBLE_HEADER_LONGS_TO_CLIENT, NET_SCRAMBLE_MIN_START_TO_CLIENT,
                                  nullptr);
    // Raised before use, so the first message is number 1. The key is the challenge XORed with
    // this number, mixed with the reference text; the receiver finds the number in the header and
    // must hold the same challenge and text.
    ++sequence;
    NET_ScrambleBytes(m.data, size, start, s.challenge ^ sequence, reference);
    std::vector<byte> d(4 + (size_t)size);
    // The sequence goes out low byte first and unscrambled, since the receiver needs it to build
    // the key. Message 1 starts 01 00 00 00.
    for (int i = 0; i < 4; i++) d[(size_t)i] = (byte)(sequence >> (8 * i));
    memcpy(d.data() + 4, m.data, (size_t)size);
    Feed(d);
  }
};

// Writes a server command, then a gamestate with three configstrings and one baseline. The first 8
// ends that list, the slot and checksum feed follow, and the second 8 ends the message. This order
// is the wire format: moving a write makes the reader take one value for another.
void WriteGamestate(msg_t *m) {
  MSG_WriteByte(m, 5);  // svc_serverCommand
  MSG_WriteLong(m, 1);
  MSG_WriteString(m, "print \"before\n\"");
  MSG_WriteByte(m, 2);  // svc_gamestate
  MSG_WriteLong(m, 1);
  const struct {
    int index;
    const char *text;
  } strings[] = {{0, "\\mapname\\box"}, {1, "\\sv_serverid\\4242"}, {700, "x"}};
  for (const auto &cs : strings) {
    MSG_WriteByte(m, 3);
    MSG_WriteShort(m, cs.index);
    MSG_WriteBigString(m, cs.text);
  }
  entityState_t nullstate = {}, base = {};
  base.number = 9;
  base.eType = 3;
  MSG_WriteByte(m, 4);
  // The baseline is coded as a difference from an all-zero state, and the last argument forces it
  // out even if nothing differs.
  MSG_WriteDeltaEntity(m, &nullstate, &base, brtrue);
  MSG_WriteByte(m, 8);
  MSG_WriteLong(m, 3);        // slot
  MSG_WriteLong(m, -99);      // checksum feed
  MSG_WriteByte(m, 8);
}

TEST(Channel, GamestateAndServerCommandsAreTakenIn) {
  ChannelSession cs;
  cs.Send(WriteGamestate);
  ASSERT_TRUE(cs.s.haveGamestate) << cs.Lines().back();
  // The server id has no field of its own; it comes out of the \sv_serverid\4242 text in
  // configstring 1.
  EXPECT_EQ(cs.s.serverId, 4242);
  EXPECT_EQ(cs.s.clientNum, 3);
  EXPECT_EQ(cs.s.checksumFeed, -99);
  EXPECT_EQ(cs.s.configstrings[700], "x");
  // count comes first because indexing a map creates a missing entry, which would hide a lost
  // baseline.
  ASSERT_EQ(cs.s.baselines.count(9), 1u);
  EXPECT_EQ(cs.s.baselines[9].eType, 3);
  EXPECT_EQ(cs.s.serverCommandSequence, 1);
  EXPECT_EQ(cs.s.serverCommands[1], "print \"before\n\"");
  EXPECT_EQ(cs.s.messagesMalformed, 0);

  // The "cs" forms, repeats and a stray piece; then ring slots by sequence & 255.
  const char *commands[] = {"cs 5 \"a b\"", "bcs0 6 abc", "bcs1 6 def", "bcs2 6 g", "bcs1 7 stray", "cs 1024 x"};
  cs.Send([&](msg_t *m) {
    for (int i = 0; i < 6; i++) {
      // Each command is sent twice under one sequence, as a server repeats what is not yet
      // acknowledged. The repeat must not run again: "bcs1 6 def" taken twice would leave
      // "abcdefdefg" instead of "abcdefg".
      for (int repeat = 0; repeat < 2; repeat++) {
        MSG_WriteByte(m, 5);
        MSG_WriteLong(m, 2 + i);
        MSG_WriteString(m, commands[i]);
      }
    }
    MSG_WriteByte(m, 8);
  });
  EXPECT_EQ(cs.s.configstrings[5], "a b");
  EXPECT_EQ(cs.s.configstrings[6], "abcdefg");
  EXPECT_EQ(cs.s.configstrings[7], "");
  // The six new commands carry sequences 2 to 7, and the log holds 7 with the one from the
  // gamestate. The stray piece and the index 1024 change no configstring, yet both still advance
  // the sequence.
  EXPECT_EQ(cs.s.serverCommandSequence, 7);
  EXPECT_EQ(cs.s.serverCommandLog.size(), 7u);
  cs.Send([&](msg_t *m) {
    MSG_WriteByte(m, 5);
    // Sequence 264 lands in slot 264 & 255 = 8. The jump from 7 to 264 is accepted without
    // counting as malformed.
    MSG_WriteLong(m, 8 + 256);
    MSG_WriteString(m, "late");
    MSG_WriteByte(m, 8);
  });
  EXPECT_EQ(cs.s.serverCommands[8], "late");
  EXPECT_EQ(cs.s.messagesMalformed, 0);
}

TEST(Channel, UnscramblingStartsAfterALongOpening) {
  // Every byte of 0xf7f7f7f7 has one of the longest codes: the opening
  // takes more than 4 bytes, and scrambling starts after it.
  ChannelSession cs;
  cs.executed = (int)0xf7f7f7f7;
  cs.reference = "say %quoted\xe9 text";
  // The session must look as if it had sent this very command: its last sequence is the
  // acknowledged number, and the ring slot for that number holds the text that keys the
  // scrambling. The mask also gives a valid slot for a negative number.
  cs.s.reliableSequence = cs.executed;
  cs.s.clientCommands[cs.executed & (SVC_CLIENT_COMMANDS - 1)] = cs.reference;
  cs.Send(WriteGamestate);
  EXPECT_TRUE(cs.s.haveGamestate);
  EXPECT_EQ(cs.s.reliableAcknowledge, cs.executed);
  EXPECT_EQ(cs.s.messagesMalformed, 0);
  // The same message keyed by another command text is garbage, refused.
  cs.s.clientCommands[cs.executed & (SVC_CLIENT_COMMANDS - 1)] = "other";
  cs.Send(WriteGamestate);
  // The count stays at the one gamestate read before the key text was changed.
  EXPECT_EQ(cs.s.gamestates, 1);
}

TEST(Channel, EveryCutOfAMessageIsRefusedWithoutHarm) {
  ChannelSession full;
  full.Send(WriteGamestate);
  ASSERT_TRUE(full.s.haveGamestate);
  // Each cut message is shorter than its gamestate: none may be taken whole.
  ChannelSession cs;
  // Cuts of 0 to 39 bytes go to one session, so each refused message must also leave it able to
  // take the next; all 40 are counted as received.
  for (int cut = 0; cut < 40; cut++) cs.Send(WriteGamestate, cut);
  EXPECT_FALSE(cs.s.haveGamestate);
  EXPECT_EQ(cs.s.messagesReceived, 40);
  EXPECT_GE(cs.s.messagesMalformed, 30);

  // Bad bytes where commands, indexes, counts and entity numbers go.
  const std::function<void(msg_t *)> hostile[] = {
      [](msg_t *m) { MSG_WriteByte(m, 77); },
      [](msg_t *m) { MSG_WriteByte(m, 2); MSG_WriteLong(m, 0); MSG_WriteByte(m, 3); MSG_WriteShort(m, 5000); MSG_WriteBigString(m, "x"); },
      [](msg_t *m) { MSG_WriteByte(m, 2); MSG_WriteLong(m, 0); MSG_WriteByte(m, 4); MSG_WriteBits(m, 9, GENTITYNUM_BITS); MSG_WriteBits(m, 0, 1); MSG_WriteBits(m, 1, 1); MSG_WriteByte(m, 200); },
      [](msg_t *m) { MSG_WriteByte(m, 7); MSG_WriteLong(m, 1); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteByte(m, 200); },
      [](msg_t *m) { MSG_WriteByte(m, 7); MSG_WriteLong(m, 1); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteByte(m, 250); },
      [](msg_t *m) { MSG_WriteByte(m, 7); MSG_WriteLong(m, 1); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteByte(m, 0); MSG_WriteBits(m, 5, GENTITYNUM_BITS); MSG_WriteBits(m, 4, GENTITYNUM_BITS); },
      [](msg_t *m) { MSG_WriteByte(m, 6); MSG_WriteShort(m, 3); MSG_WriteShort(m, 60000); },
      [](msg_t *m) { MSG_WriteByte(m, 10); MSG_WriteShort(m, 1); MSG_WriteByte(m, 0); MSG_WriteLong(m, 0); MSG_WriteByte(m, 0); MSG_WriteShort(m, 30000); },
  };
  // The cuts above have already raised the counter, so the hostile messages are measured from
  // here: each must add exactly one, and none may pass as a snapshot.
  long long before = cs.s.messagesMalformed;
  for (const auto &h : hostile) cs.Send(h);
  EXPECT_EQ(cs.s.messagesMalformed, before + (long long)(sizeof(hostile) / sizeof(hostile[0])));
  EXPECT_EQ(cs.s.snapshotsReceived, 0);
}

TEST(Channel, SnapshotsDecodeAgainstTheirBase) {
  ChannelSession cs;
  cs.Send(WriteGamestate);
  playerState_t ps = {};
  ps.commandTime = 77;
  entityState_t e9 = {}, e12 = {};
  e9.number = 9;
  e9.eType = 5;
  e12.number = 12;
  e12.origin[0] = 64;
  // Sends one snapshot. deltaNum says how many messages back its base lies, with 0 for none, and
  // fromPs must be the player state of that same base, or null for a full one. The entities
  // callback writes only the entity part.
  auto snapshot = [&](int deltaNum, const playerState_t *fromPs, const std::function<void(msg_t *)> &entities) {
    cs.Send([&](msg_t *m) {
      MSG_WriteByte(m, 7);
      MSG_WriteLong(m, 1000 + cs.sequence);
      MSG_WriteByte(m, deltaNum);
      MSG_WriteByte(m, 4);
      MSG_WriteByte(m, 1);
      MSG_WriteData(m, "\xfe", 1);
      MSG_WriteDeltaPlayerstate(m, fromPs, &ps);
      entities(m);
      // Entity number MAX_GENTITIES - 1 is reserved as the end of the entity list, so no real
      // entity can use it.
      MSG_WriteBits(m, MAX_GENTITIES - 1, GENTITYNUM_BITS);
      MSG_WriteByte(m, 8);
    });
  };
  entityState_t baseline = cs.s.baselines[9];
  // Full: 9 from its baseline, 12 from nothing.
  snapshot(0, nullptr, [&](msg_t *m) {
    MSG_WriteDeltaEntity(m, &baseline, &e9, brtrue);
    entityState_t none = {};
    MSG_WriteDeltaEntity(m, &none, &e12, brtrue);
  });
  ASSERT_EQ(cs.s.snapshotsReceived, 1);
  ASSERT_EQ(cs.s.snap.entities.size(), 2u);
  EXPECT_EQ(cs.s.snap.entities[0].eType, 5);
  EXPECT_EQ(cs.s.snap.entities[1].origin[0], 64);
  EXPECT_EQ(cs.s.snap.ps.commandTime, 77);
  EXPECT_EQ(cs.s.snap.snapFlags, 4);
  // Delta from the one before: 9 removed, 12 unchanged (not sent), the player moved on.
  playerState_t old = ps;
  // The old state is copied first because the difference must be taken from what the client
  // already holds, while ps moves on to the new value.
  ps.commandTime = 88;
  snapshot(1, &old, [&](msg_t *m) { MSG_WriteDeltaEntity(m, &e9, nullptr, brtrue); });
  ASSERT_EQ(cs.s.snapshotsReceived, 2);
  // Entity 12 was not mentioned in this message, so it must be carried over from the base, origin
  // included.
  ASSERT_EQ(cs.s.snap.entities.size(), 1u);
  EXPECT_EQ(cs.s.snap.entities[0].number, 12);
  EXPECT_EQ(cs.s.snap.ps.commandTime, 88);
  double v = 0;
  EXPECT_TRUE(SVC_StateField(entityStateFields, numEntityStateFields, &cs.s.snap.entities[0], "origin[0]", &v));
  EXPECT_EQ(v, 64);
  // A base that is not held: decoded to stay in step, but not believed.
  snapshot(5, &old, [&](msg_t *) {});
  EXPECT_EQ(cs.s.snapshotsReceived, 3);
  EXPECT_EQ(cs.s.snap.ps.commandTime, 88);
  // The gamestate was message 1 and the snapshots 2, 3 and 4. The last one names message 4 - 5 =
  // -1 as its base, so the snapshot held is still number 3; it counts as received but not as
  // malformed.
  EXPECT_EQ(cs.s.snap.messageNum, cs.sequence - 1);
  EXPECT_EQ(cs.s.messagesMalformed, 0);
}

// ---- the log

TEST(Log, EveryByteBecomesValidJson) {
  // Every byte outside printable ASCII is escaped by itself, not as part of a UTF-8 character: c3
  // a9 becomes two escapes. The log thus stays valid JSON for any input and the original bytes can
  // be read back from it.
  struct {
    std::string in, out;
  } cases[] = {
      {"plain text", "plain text"},
      {"q\"b\\", "q\\\"b\\\\"},
      {"\n\r\t", "\\n\\r\\t"},
      {std::string("\x00\x01\x1f", 3), "\\u0000\\u0001\\u001f"},
      {"\x7f\x80\xc3\xa9", "\\u007f\\u0080\\u00c3\\u00a9"},
  };
  for (const auto &c : cases) EXPECT_EQ(SVC_JsonEscape(c.in), c.out) << c.in;
  svcLogLine_t l("recv-oob");
  l.Str("text", "a\"").Int("n", -3).Bool("ok", true);
  // The text has no closing brace yet, so more fields can be chained on; finished lines in the log
  // do end with one.
  EXPECT_EQ(l.Text(), "{\"event\":\"recv-oob\",\"text\":\"a\\\"\",\"n\":-3,\"ok\":true");
}

}  // namespace
