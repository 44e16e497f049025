// huffman_test.cpp: the static code of the bit stream (it must come out
// bit-identical to every peer's) and the adaptive coding of connect data,
// including hostile compressed input.
#include "msg_test_util.h"

#include <map>
#include <random>

namespace {

void BuildStaticCode() {
  msg_t m;
  byte b[64];
  MSG_Init(&m, b, sizeof b);
}

// The code of a symbol in a tree, root first, as '0' and '1'.
std::string CodeOf(const huff_t &h, int sym) {
  std::string code;
  for (const node_t *n = h.loc[sym]; n && n->parent; n = n->parent) code.insert(code.begin(), n->parent->right == n ? '1' : '0');
  return code;
}

TEST(StaticCode, KnownCodesOfThePeers) {
  BuildStaticCode();
  struct {
    int sym;
    const char *code;
  } cases[] = {
      {0, "01"},           {1, "11011"},       {8, "10101"},       {255, "001001"}, {247, "00000000101"},
      {HUFF_NYT, "00000000100"}, {2, "0001001"}, {0x41, "0000101"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(CodeOf(msgHuff.compressor, c.sym), c.code) << "symbol " << c.sym;
    EXPECT_EQ(CodeOf(msgHuff.decompressor, c.sym), c.code) << "symbol " << c.sym;
  }
}

TEST(StaticCode, LengthHistogramAndWholeTable) {
  BuildStaticCode();
  std::map<size_t, int> lengths;
  std::string table;
  for (int s = 0; s < 256; s++) {
    std::string code = CodeOf(msgHuff.compressor, s);
    lengths[code.size()]++;
    ASSERT_EQ(code, CodeOf(msgHuff.decompressor, s)) << "the two trees differ at " << s;
  }
  std::map<size_t, int> expected = {{2, 1}, {5, 2}, {6, 7}, {7, 24}, {8, 43}, {9, 49}, {10, 129}, {11, 1}};
  EXPECT_EQ(lengths, expected);

  // The whole table as "symbol code" lines, NYT included, digested with
  // 64-bit FNV-1a; the digest was checked against an independent model.
  for (int s = 0; s <= HUFF_NYT; s++) table += std::to_string(s) + " " + CodeOf(msgHuff.compressor, s) + "\n";
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : table) h = (h ^ c) * 0x100000001b3ull;
  EXPECT_EQ(table.size(), 3494u);
  EXPECT_EQ(h, 0x950da1fb7bd5a589ull);
  // The table is a prefix code: decoding each code gives its symbol back.
  for (int s = 0; s < 256; s++) {
    const node_t *n = msgHuff.decompressor.tree;
    for (char c : CodeOf(msgHuff.compressor, s)) n = c == '1' ? n->right : n->left;
    ASSERT_EQ(n->symbol, s);
  }
}

// Every link of a tree stays inside its own pools: the two trees share nothing.
void ExpectSelfContained(const huff_t &h) {
  auto inside = [&](const node_t *n) { return !n || (n >= h.nodeList && n < h.nodeList + HUFF_MAX_NODES); };
  for (int i = 0; i < h.blocNode; i++) {
    const node_t &n = h.nodeList[i];
    ASSERT_TRUE(inside(n.left) && inside(n.right) && inside(n.parent) && inside(n.next) && inside(n.prev)) << i;
    ASSERT_TRUE(n.head == nullptr || (n.head >= h.nodePtrs && n.head < h.nodePtrs + HUFF_MAX_NODES)) << i;
    if (n.head) {
      ASSERT_EQ(n.head->leader->weight, n.weight) << "a block holds one weight";
    }
  }
  for (int s = 0; s <= HUFF_NYT; s++) ASSERT_TRUE(inside(h.loc[s]));
}

TEST(StaticCode, TreesAreIndependentCopies) {
  BuildStaticCode();
  ExpectSelfContained(msgHuff.compressor);
  ExpectSelfContained(msgHuff.decompressor);
  EXPECT_EQ(msgHuff.compressor.blocNode, 513);
  EXPECT_EQ(msgHuff.decompressor.blocNode, 513);
}

// The tables of the static code against the tree walk: every start
// position, limits that are not whole bytes, positions before the buffer
// and streams cut short. Same symbol (NYT as 256), same position, same
// shared cursor; writing, the same bytes, the untouched ones included.
TEST(StaticCode, TablesAgreeWithTheTreeWalk) {
  BuildStaticCode();
  std::mt19937 rng(4102);
  for (int round = 0; round < 200; round++) {
    const int size = 1 + (int)(rng() % 40);
    std::vector<byte> data(size + 8); // room after the limit: must never be read or written
    for (byte &b : data) b = (byte)rng();
    const int limit = round % 3 == 0 ? size * 8 : (int)(rng() % (size * 8 + 1));
    for (int pos = -12; pos <= limit + 12; pos++) {
      int treePos = pos, tablePos = pos, treeSym = -1;
      Huff_offsetReceive(msgHuff.decompressor.tree, &treeSym, data.data(), &treePos, limit);
      const int treeBloc = Huff_getBloc();
      Huff_setBloc(-999);
      const int tableSym = MSG_StaticReceive(data.data(), &tablePos, limit);
      ASSERT_EQ(tableSym, treeSym) << "position " << pos << ", limit " << limit;
      ASSERT_EQ(tablePos, treePos) << "position " << pos << ", limit " << limit;
      ASSERT_EQ(Huff_getBloc(), treeBloc) << "position " << pos;
    }
    for (int sym = 0; sym <= HUFF_NYT; sym += 1 + (int)(rng() % 7)) {
      const int pos = (int)(rng() % (size * 8 + 24)) - 12;
      std::vector<byte> tree = data, table = data;
      int treePos = pos, tablePos = pos;
      Huff_offsetTransmit(&msgHuff.compressor, sym, tree.data(), &treePos, limit);
      const int treeBloc = Huff_getBloc();
      Huff_setBloc(-999);
      MSG_StaticTransmit(sym, table.data(), &tablePos, limit);
      ASSERT_EQ(table, tree) << "symbol " << sym << " at " << pos << ", limit " << limit;
      ASSERT_EQ(tablePos, treePos);
      ASSERT_EQ(Huff_getBloc(), treeBloc);
    }
  }
}

// Whole messages of random bytes and values of every width, read back
// byte by byte through the tables and bit by bit through the tree walk.
TEST(StaticCode, MessagesReadTheSameThroughTablesAndTree) {
  BuildStaticCode();
  std::mt19937 rng(4101);
  for (int round = 0; round < 50; round++) {
    byte buf[600];
    memset(buf, (int)(rng() & 0xff), sizeof buf);
    msg_t m;
    MSG_Init(&m, buf, 64 + (int)(rng() % 500));
    std::vector<std::pair<int, int>> written;
    while (!m.overflowed) {
      int bits = 1 + (int)(rng() % 32);
      int value = (int)rng();
      MSG_WriteBits(&m, value, rng() % 3 == 0 ? 8 : bits);
    }
    // reading through the end of the data and past it: the tree walk's
    // answers, with the bits past the received data read as 0
    msg_t a = m, b = m;
    MSG_BeginReading(&a);
    MSG_BeginReading(&b);
    const int limit = m.cursize * 8;
    for (int k = 0; k < m.maxsize + 8; k++) {
      int got = MSG_ReadByte(&a);
      int treePos = b.bit, sym = 0;
      Huff_offsetReceive(msgHuff.decompressor.tree, &sym, b.data, &treePos, limit);
      b.bit = treePos;
      b.readcount = (b.bit >> 3) + 1;
      int want = b.readcount > b.cursize ? -1 : (sym > 255 ? 0 : sym);
      ASSERT_EQ(got, want) << "byte " << k;
      ASSERT_EQ(a.bit, b.bit);
      ASSERT_EQ(a.readcount, b.readcount);
    }
  }
}

msg_t CompressBytes(byte *buf, int maxsize, const std::vector<byte> &in, int offset) {
  msg_t m;
  MSG_InitOOB(&m, buf, maxsize);
  memset(buf, 0xcc, maxsize);
  memcpy(buf + offset, in.data(), in.size());
  m.cursize = offset + (int)in.size();
  return m;
}

TEST(AdaptiveCode, VectorsOfThePeers) {
  struct {
    std::vector<byte> in;
    const char *coded;
  } cases[] = {
      {{0x41}, "00 01 82 00"},
      {{0x41, 0x41}, "00 02 82 01"},
      {{'c', 'o', 'n', 'n', 'e', 'c', 't', ' ', 't', 'e', 's', 't'}, "00 0c c6 ec b1 6b 4c 3f 2e 42 40 82 f3 01"},
  };
  for (const auto &c : cases) {
    byte buf[256];
    const int offset = 12;
    msg_t m = CompressBytes(buf, sizeof buf, c.in, offset);
    ASSERT_TRUE(Huff_Compress(&m, offset));
    EXPECT_EQ(HexOf(buf + offset, m.cursize - offset), c.coded);
    Huff_Decompress(&m, offset);
    ASSERT_EQ(m.cursize, offset + (int)c.in.size());
    EXPECT_EQ(std::vector<byte>(buf + offset, buf + m.cursize), c.in);
  }
}

TEST(AdaptiveCode, RoundTripsOverSmallAndLargeAlphabets) {
  std::mt19937 rng(13);
  for (int alphabet : {1, 2, 5, 26, 256}) {
    for (int len : {1, 7, 100, 1400, 8000}) {
      std::vector<byte> in(len);
      for (auto &b : in) b = (byte)(rng() % alphabet + (alphabet == 256 ? 0 : 'a'));
      std::vector<byte> buf(len * 2 + 64);
      msg_t m = CompressBytes(buf.data(), (int)buf.size(), in, 4);
      ASSERT_TRUE(Huff_Compress(&m, 4)) << alphabet << " " << len;
      Huff_Decompress(&m, 4);
      ASSERT_EQ(m.cursize, 4 + len);
      EXPECT_EQ(std::vector<byte>(buf.begin() + 4, buf.begin() + 4 + len), in) << alphabet << " " << len;
    }
  }
}

// The sibling property the update rule keeps: along the ranked list weights
// never fall, every inner node weighs what its children weigh together, and
// each node's block slot names a leader of its weight.
void ExpectSiblingProperty(const huff_t &h) {
  int last = -1, count = 0;
  for (const node_t *n = h.lhead; n; n = n->next, count++) {
    ASSERT_GE(n->weight, last);
    last = n->weight;
    if (n->next) {
      ASSERT_EQ(n->next->prev, n);
    }
    if (n->symbol == HUFF_INTERNAL_NODE) {
      ASSERT_EQ(n->weight, n->left->weight + n->right->weight);
    }
    if (n->head) {
      ASSERT_EQ(n->head->leader->weight, n->weight);
    }
  }
  ASSERT_EQ(count, h.blocNode);
}

TEST(AdaptiveCode, UpdateRuleKeepsTheSiblingProperty) {
  std::mt19937 rng(4102);
  for (int run = 0; run < 30; run++) {
    huffman_t h;
    Huff_Init(&h);
    const int alphabet = 1 + (int)(rng() % 256);
    for (int i = 0; i < 600; i++) {
      Huff_addRef(&h.compressor, (byte)(rng() % alphabet));
      ExpectSiblingProperty(h.compressor);
      if (HasFatalFailure()) return;
    }
  }
}

TEST(AdaptiveCode, CompressRefusesWhatDoesNotFit) {
  // 200 distinct bytes cost more than 200 bytes coded: a message with no
  // room beyond its data must stay as it was.
  std::vector<byte> in(200);
  for (int i = 0; i < 200; i++) in[i] = (byte)i;
  std::vector<byte> buf(12 + 200);
  msg_t m = CompressBytes(buf.data(), (int)buf.size(), in, 12);
  bool refused = false;
  std::string out = OutputOf([&] { refused = !Huff_Compress(&m, 12); });
  EXPECT_TRUE(refused);
  EXPECT_TRUE(Contains(out, "Huff_Compress")) << out;
  EXPECT_EQ(m.cursize, 212);
  EXPECT_EQ(std::vector<byte>(buf.begin() + 12, buf.end()), in);
}

TEST(AdaptiveCode, DeclaredLengthIsCutToTheRoom) {
  // 0x41 coded, but the header claims 0x0100 bytes; only 8 fit after offset.
  byte buf[12] = {0xff, 0xff, 0xff, 0xff, 0x01, 0x00, 0x82, 0x00};
  msg_t m;
  MSG_InitOOB(&m, buf, sizeof buf);
  m.cursize = 8;
  Huff_Decompress(&m, 4);
  EXPECT_EQ(m.cursize, 12);
  EXPECT_EQ(HexOf(buf + 4, 8), "41 00 00 00 00 00 00 00");
}

TEST(AdaptiveCode, StreamThatRunsOutEndsInZeros) {
  // "connect test" coded, then cut short: the header still says 12 bytes.
  byte buf[64] = {};
  const byte coded[] = {0x00, 0x0c, 0xc6, 0xec, 0xb1, 0x6b, 0x4c, 0x3f, 0x2e, 0x42, 0x40, 0x82, 0xf3, 0x01};
  struct {
    int keep;           // coded bytes left
    const char *decoded;
  } cases[] = {
      {3, "63 00 00 00 00 00 00 00 00 00 00 00"},   // 'c' alone fits in the first 8 bits after the header
      {2, "00 00 00 00 00 00 00 00 00 00 00 00"},   // only the header
      {14, "63 6f 6e 6e 65 63 74 20 74 65 73 74"}, // all of it
  };
  for (const auto &c : cases) {
    memset(buf, 0xee, sizeof buf);
    memcpy(buf, coded, c.keep);
    msg_t m;
    MSG_InitOOB(&m, buf, sizeof buf);
    m.cursize = c.keep;
    Huff_Decompress(&m, 0);
    EXPECT_EQ(m.cursize, 12);
    EXPECT_EQ(HexOf(buf, 12), c.decoded) << "keeping " << c.keep;
  }
}

TEST(AdaptiveCode, DecodingNeverReadsPastTheReceivedData) {
  // The bytes after cursize are stale: were they read, the second symbol
  // would decode from them. Stopping at the data's end leaves zeros.
  byte buf[32];
  memset(buf, 0xff, sizeof buf);
  buf[0] = 0x00;
  buf[1] = 0x10; // 16 bytes declared
  buf[2] = 0x82; // 0x41 as a first occurrence
  msg_t m;
  MSG_InitOOB(&m, buf, sizeof buf);
  m.cursize = 3;
  Huff_Decompress(&m, 0);
  EXPECT_EQ(m.cursize, 16);
  EXPECT_EQ(HexOf(buf, 16), "41 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");

  // and exactly sized storage: ASan sees any read beyond it
  std::vector<byte> exact = {0x00, 0x03, 0x82, 0x01};
  MSG_InitOOB(&m, exact.data(), (int)exact.size());
  m.cursize = 4;
  Huff_Decompress(&m, 0);
  EXPECT_EQ(m.cursize, 3);
  EXPECT_EQ(HexOf(exact.data(), 3), "41 41 00");
}

TEST(AdaptiveCode, EmptyOrHeaderlessInputIsLeftAlone) {
  byte buf[8] = {1, 2, 3};
  msg_t m;
  MSG_InitOOB(&m, buf, sizeof buf);
  m.cursize = 3;
  Huff_Decompress(&m, 3);
  EXPECT_EQ(m.cursize, 3);
  EXPECT_TRUE(Huff_Compress(&m, 3));
  EXPECT_EQ(m.cursize, 3);
  EXPECT_EQ(HexOf(m), "01 02 03");
}

}  // namespace
