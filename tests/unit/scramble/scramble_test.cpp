// scramble_test.cpp: the payload scrambling shared by server and client:
// its key stream pinned by a hand-worked case, round trips for random keys,
// references and starts, and where scrambling starts after a header whose
// Huffman codes are long.
#include "br_test.h"
#include "msg.h"
#include "net_scramble.h"

#include <random>
#include <string>
#include <vector>

namespace {

// The key stream over zero bytes is the keys themselves.
std::vector<int> Keys(int n, int start, int startValue, const char *ref) {
  std::vector<byte> b((size_t)n, 0);
  NET_ScrambleBytes(b.data(), n, start, startValue, ref);
  return std::vector<int>(b.begin(), b.end());
}

TEST(NetScramble, TheKeyStreamFollowsTheDocumentedRule) {
  // k starts at 0x34 (low byte of 0x1234). Positions 2..7 take 'A' '%' NUL
  // 'A' 0xC1 NUL: '%' and top-bit characters become '.', odd positions
  // shift by one, the NUL is part of the cycle.
  const char ref[] = {'A', '%', 0};
  std::vector<int> got = Keys(8, 2, 0x1234, ref);
  int k = 0x34;
  const int chars[] = {'A', '.', 0, 'A', '.', 0};
  std::vector<int> want = {0, 0};
  for (int i = 2; i < 8; i++) {
    int c = chars[i - 2];
    if (i & 1) c <<= 1;
    k = (k ^ c) & 0xff;
    want.push_back(k);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(Keys(8, 2, 0x1234, "A\xc1"), want);  // a top-bit character counts as the reserved one
  // Hand values of the first two: 0x34 ^ 'A' = 0x75; 0x75 ^ ('.' << 1 & 0xff) = 0x75 ^ 0x5c = 0x29.
  EXPECT_EQ(got[2], 0x75);
  EXPECT_EQ(got[3], 0x29);
  // An empty or missing reference gives NUL characters: the key stays.
  EXPECT_EQ(Keys(5, 1, 0x99, ""), (std::vector<int>{0, 0x99, 0x99, 0x99, 0x99}));
  EXPECT_EQ(Keys(5, 1, 0x99, nullptr), Keys(5, 1, 0x99, ""));
  // Only the low byte of the start value counts.
  EXPECT_EQ(Keys(9, 0, 0x7700ab, "xyz"), Keys(9, 0, 0xab, "xyz"));
}

TEST(NetScramble, ScramblingTwiceGivesTheBytesBackForRandomKeysAndReferences) {
  std::mt19937 rng(20261227);
  for (int round = 0; round < 500; round++) {
    int size = (int)(rng() % 1400);
    int start = (int)(rng() % 20);
    int key = (int)rng();
    std::string ref;
    int refLen = (int)(rng() % 40);
    for (int i = 0; i < refLen; i++) ref.push_back((char)(1 + rng() % 255));
    std::vector<byte> plain((size_t)size), b;
    for (auto &x : plain) x = (byte)rng();
    b = plain;
    NET_ScrambleBytes(b.data(), size, start, key, ref.c_str());
    for (int i = 0; i < start && i < size; i++) ASSERT_EQ(b[i], plain[i]) << "before the start, round " << round;
    if (size - start > 16) EXPECT_NE(b, plain) << round;
    NET_ScrambleBytes(b.data(), size, start, key, ref.c_str());
    ASSERT_EQ(b, plain) << round;
  }
}

// A header written bit-packed; answers the message and the bits it took.
struct Written {
  byte buf[256];
  msg_t msg;
  int headerBits;
};

void WriteHeader(Written *w, const std::vector<int> &longs, const char *body) {
  MSG_Init(&w->msg, w->buf, sizeof(w->buf));
  MSG_Bitstream(&w->msg);
  for (int v : longs) MSG_WriteLong(&w->msg, v);
  w->headerBits = w->msg.bit;
  MSG_WriteString(&w->msg, body);
}

TEST(NetScramble, ScramblingStartsAfterTheWholeHeaderHoweverLongItsCodes) {
  struct Case {
    const char *what;
    std::vector<int> header;
    int minStart;
    bool longer;  // the header takes more bytes than the minimum
  } cases[] = {
      {"client header of small values", {1, 2, 3}, NET_SCRAMBLE_MIN_START_TO_SERVER, false},
      {"client header of 11-bit codes", {(int)0xF7F7F7F7, (int)0xF7F7F7F7, (int)0xF7F7F7F7},
       NET_SCRAMBLE_MIN_START_TO_SERVER, true},
      {"server header of a small value", {7}, NET_SCRAMBLE_MIN_START_TO_CLIENT, false},
      {"server header of 11-bit codes", {(int)0xF7F7F7F7}, NET_SCRAMBLE_MIN_START_TO_CLIENT, true},
  };
  for (const Case &c : cases) {
    Written w;
    WriteHeader(&w, c.header, "the body after the header");
    const int n = (int)c.header.size();
    std::vector<int> values((size_t)n, 0);
    int start = NET_ScrambleStart(w.buf, w.msg.cursize, n, c.minStart, values.data());
    EXPECT_EQ(values, c.header) << c.what;
    EXPECT_EQ(start, c.longer ? (w.headerBits + 7) / 8 : c.minStart) << c.what;
    EXPECT_EQ(start > c.minStart, c.longer) << c.what;

    // The reader finds the same start on the scrambled bytes and reads all back.
    NET_ScrambleBytes(w.buf, w.msg.cursize, start, 0x5a5a ^ values[0], "some reference");
    std::vector<int> seen((size_t)n, 0);
    int readerStart = NET_ScrambleStart(w.buf, w.msg.cursize, n, c.minStart, seen.data());
    EXPECT_EQ(readerStart, start) << c.what;
    EXPECT_EQ(seen, c.header) << c.what;
    NET_ScrambleBytes(w.buf, w.msg.cursize, readerStart, 0x5a5a ^ seen[0], "some reference");
    msg_t r = w.msg;
    MSG_BeginReading(&r);
    for (int i = 0; i < n; i++) MSG_ReadLong(&r);
    EXPECT_STREQ(MSG_ReadString(&r), "the body after the header") << c.what;
  }
}

TEST(NetScramble, AFixedStartInsideALongHeaderWouldGarbleTheReadersKey) {
  // Why the start moves: scrambling from byte 12 alters the third value.
  Written w;
  WriteHeader(&w, {(int)0xF7F7F7F7, (int)0xF7F7F7F7, (int)0xF7F7F7F7}, "x");
  ASSERT_GT(w.headerBits, 12 * 8);
  NET_ScrambleBytes(w.buf, w.msg.cursize, NET_SCRAMBLE_MIN_START_TO_SERVER, 1, "abc");
  int values[3];
  NET_ScrambleStart(w.buf, w.msg.cursize, 3, NET_SCRAMBLE_MIN_START_TO_SERVER, values);
  EXPECT_NE(values[2], (int)0xF7F7F7F7);
}

TEST(NetScramble, ShortAndEmptyPayloadsAreLeftAlone) {
  byte b[4] = {1, 2, 3, 4};
  NET_ScrambleBytes(b, 4, 4, 0x77, "abc");
  NET_ScrambleBytes(b, 0, 0, 0x77, "abc");
  NET_ScrambleBytes(nullptr, 10, 0, 0x77, "abc");
  EXPECT_EQ(b[0] + b[1] + b[2] + b[3], 10);
  // A header cut short still starts at or after the minimum: nothing is left to scramble.
  EXPECT_GE(NET_ScrambleStart(b, 0, 3, 12, nullptr), 12);
}

}  // namespace
