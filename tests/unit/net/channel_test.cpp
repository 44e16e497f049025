// channel_test.cpp: the network channel over the loopback rings: headers and
// fragments byte for byte, reassembly, sequencing, refused packets, the
// rings' overrun rule and connectionless packets.
#include "net_test_util.h"

namespace {

// Both channels live outside the fixture, so sequences and half-built messages would carry over
// from one test to the next if SetUp did not set them up again.
netchan_t clientChan, serverChan;
// Backs `msg` in all the helpers below, so taking or processing a packet overwrites the bytes of
// the one before.
byte packetBuf[MAX_MSGLEN];

// Plays both ends of a connection in one process: a transmit leaves a packet in the other side's
// ring, Next or NextRaw takes it out, and Process feeds bytes to a receiving channel. After a
// successful Process, `msg` holds the accepted packet or the reassembled message, and the tests
// read it from there.
class Channel : public testing::Test {
 protected:
  msg_t msg;
  netadr_t from;

  void SetUp() override {
    Netchan_Init(0x1234);
    // Cvars outlast a test, and TraceLines turns showpackets on. Both are set here because several
    // tests compare the printed text exactly.
    Cvar_Set("showdrop", "1");
    Cvar_Set("showpackets", "0");
    // Tests may leave packets in the rings; emptying both sides keeps a leftover from being taken
    // for the first packet of this test.
    Drain(NS_CLIENT);
    Drain(NS_SERVER);
    Netchan_Setup(NS_CLIENT, &clientChan, Loopback(), 0x1234);
    Netchan_Setup(NS_SERVER, &serverChan, Loopback(), 0);
  }
  void Drain(netsrc_t side) {
    MSG_Init(&msg, packetBuf, sizeof(packetBuf));
    while (NET_GetLoopPacket(side, &from, &msg)) {
    }
  }
  // The next packet waiting for `side`, as hex ("" when none).
  std::string Next(netsrc_t side) {
    MSG_Init(&msg, packetBuf, sizeof(packetBuf));
    // An empty packet would also come out as "", so tests use this for packets that have at least
    // one byte.
    if (!NET_GetLoopPacket(side, &from, &msg)) return "";
    return HexOf(msg);
  }
  bool NextRaw(netsrc_t side) {
    MSG_Init(&msg, packetBuf, sizeof(packetBuf));
    return NET_GetLoopPacket(side, &from, &msg) != brfalse;
  }
  // Hands `bytes` to the channel as a received packet.
  bool Process(netchan_t *chan, const std::vector<byte> &bytes, std::string *out = nullptr) {
    MSG_Init(&msg, packetBuf, sizeof(packetBuf));
    // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) memcpy(packetBuf, bytes.data(), bytes.size());
    // The bytes were copied in directly rather than written through the message, so its length has
    // to be set by hand.
    msg.cursize = (int)bytes.size();
    testing::internal::CaptureStdout();
    bool ok = Netchan_Process(chan, &msg) != brfalse;
    std::string printed = testing::internal::GetCapturedStdout();
    if (out) *out = printed;
    return ok;
  }
};

std::vector<byte> Pattern(int n) {
  std::vector<byte> v((size_t)n);
  // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but byte
  // 256 is 1792 + 1, stored as 1. A fragment copied to a wrong offset therefore shows up in a
  // comparison.
  for (int i = 0; i < n; i++) v[(size_t)i] = (byte)(i * 7 + i / 251);
  return v;
}

// A server-bound channel packet: sequence, client port 0x1234, optional fragment fields, payload.
std::vector<byte> ServerBound(unsigned sequence, const std::vector<byte> &payload, int start = -1, int length = -1) {
  // Numbers go out low byte first. ServerBound(4, {9}, 1300, 1) gives 04 00 00 80 34 12 14 05 01
  // 00 09.
  std::vector<byte> p = {(byte)sequence, (byte)(sequence >> 8), (byte)(sequence >> 16), (byte)(sequence >> 24),
                         0x34, 0x12};
  if (start >= 0) {
    // The top bit of the sequence marks a fragment, so `sequence` itself must stay below
    // 0x80000000.
    p[3] |= 0x80;
    p.push_back((byte)start);
    p.push_back((byte)(start >> 8));
    // The length is written as given and not checked against the payload, which lets a test build
    // a packet whose length field lies.
    p.push_back((byte)length);
    p.push_back((byte)(length >> 8));
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

}  // namespace

TEST_F(Channel, HeadersByteForByte) {
  Netchan_Transmit(&clientChan, 2, (const byte *)"AB");
  EXPECT_EQ(Next(NS_SERVER), "01 00 00 00 34 12 41 42");
  EXPECT_EQ(from.type, NA_LOOPBACK);
  Netchan_Transmit(&serverChan, 2, (const byte *)"AB");
  EXPECT_EQ(Next(NS_CLIENT), "01 00 00 00 41 42");
  // Sequences start at 1 and the field holds the next one to send, so one whole packet moves it to
  // 2.
  EXPECT_EQ(clientChan.outgoingSequence, 2);
}

TEST_F(Channel, MessageSizesAroundTheFragmentLimit) {
  // 1299 bytes go whole: 4 + 2 + 1299 from the client, 4 + 1299 from the server
  std::vector<byte> m = Pattern(1299);
  Netchan_Transmit(&clientChan, 1299, m.data());
  ASSERT_TRUE(NextRaw(NS_SERVER));
  EXPECT_EQ(msg.cursize, 1305);
  Netchan_Transmit(&serverChan, 1299, m.data());
  ASSERT_TRUE(NextRaw(NS_CLIENT));
  EXPECT_EQ(msg.cursize, 1303);

  // exact multiples of 1300 end with an empty fragment; the sequence moves only after it
  struct Case {
    int length;
    std::vector<int> fragments;
  } const cases[] = {{1300, {1300, 0}}, {2600, {1300, 1300, 0}}, {1301, {1300, 1}}, {32768, {}}};
  for (const Case &c : cases) {
    std::vector<int> fragments = c.fragments;
    // The empty list stands for 32768 bytes: 25 * 1300 = 32500, which leaves 268.
    if (fragments.empty()) {  // 25 full fragments and 268 bytes
      fragments.assign(25, 1300);
      fragments.push_back(268);
    }
    std::vector<byte> data = Pattern(c.length);
    // Taken before sending, because the last fragment moves the channel's own counter on while all
    // fragments of a message carry this same number.
    const int seq = clientChan.outgoingSequence;
    Netchan_Transmit(&clientChan, c.length, data.data());
    int start = 0;
    for (size_t i = 0; i < fragments.size(); i++) {
      // Netchan_Transmit has already sent the first fragment, so only the later ones are asked
      // for.
      if (i) Netchan_TransmitNextFragment(&clientChan);
      // With 1300 bytes, the full first fragment leaves unsentFragments set and the sequence at
      // seq; the empty second one clears the flag and moves the sequence to seq + 1.
      EXPECT_EQ(clientChan.unsentFragments, i + 1 < fragments.size() ? brtrue : brfalse) << c.length;
      EXPECT_EQ(clientChan.outgoingSequence, i + 1 < fragments.size() ? seq : seq + 1) << c.length;
      ASSERT_TRUE(NextRaw(NS_SERVER)) << c.length;
      const byte *p = msg.data;
      char head[64];
      // The second fragment of 1301 bytes, for example, has start 14 05 and length 01 00. The
      // third byte can be a plain 0 because the sequences here stay far below 65536.
      snprintf(head, sizeof head, "%02x %02x %02x %02x 34 12 %02x %02x %02x %02x", seq & 0xff, (seq >> 8) & 0xff, 0, 0x80,
               start & 0xff, start >> 8, fragments[i] & 0xff, fragments[i] >> 8);
      EXPECT_EQ(HexOf(p, 10), head) << c.length << " fragment " << i;
      EXPECT_EQ(msg.cursize, 10 + fragments[i]);
      EXPECT_EQ(memcmp(p + 10, data.data() + start, (size_t)fragments[i]), 0);
      start += fragments[i];
    }
    EXPECT_EQ(Next(NS_SERVER), "");
  }
}

TEST_F(Channel, FragmentsReassembleByteExact) {
  // 32764 is the largest length that still fits 32768 bytes once the four sequence bytes stand in
  // front.
  for (int length : {1300, 2600, 4000, 32764}) {
    std::vector<byte> data = Pattern(length);
    Netchan_Transmit(&clientChan, length, data.data());
    bool done = false;
    for (;;) {
      ASSERT_TRUE(NextRaw(NS_SERVER));
      // The packet is copied out first, since Process sets up `msg` over the same buffer the
      // packet lies in.
      std::vector<byte> packet(msg.data, msg.data + msg.cursize);
      // The flag tells of the packet just taken, so it has to be read before the next fragment is
      // sent.
      bool last = !clientChan.unsentFragments;
      done = Process(&serverChan, packet);
      if (last) break;
      EXPECT_FALSE(done);
      Netchan_TransmitNextFragment(&clientChan);
    }
    ASSERT_TRUE(done) << length;
    // The reassembled message starts with its four sequence bytes, and the read position is
    // already past them: byte 4, bit 32. Reading can go on with the payload as it would for an
    // unfragmented packet.
    EXPECT_EQ(msg.cursize, length + 4);
    EXPECT_EQ(msg.readcount, 4);
    EXPECT_EQ(msg.bit, 32);
    EXPECT_EQ(msg.data[0], (byte)serverChan.incomingSequence);
    EXPECT_EQ(memcmp(msg.data + 4, data.data(), (size_t)length), 0) << length;
    EXPECT_EQ(serverChan.fragmentLength, 0);
  }
}

TEST_F(Channel, WholeSizeMessageDoesNotFitWithItsSequence) {
  // 32768 reassembled bytes and 4 sequence bytes would run past a 32768-byte message
  std::vector<byte> data = Pattern(MAX_MSGLEN);
  std::string out;
  bool done = false;
  for (int start = 0; start <= MAX_MSGLEN; start += FRAGMENT_SIZE) {
    int n = MAX_MSGLEN - start < FRAGMENT_SIZE ? MAX_MSGLEN - start : FRAGMENT_SIZE;
    std::vector<byte> part(data.begin() + start, data.begin() + start + n);
    // `done` and `out` are overwritten on each pass, so after the loop they tell of the last
    // fragment, 268 bytes at 32500, the one that brings the total to 32768.
    done = Process(&serverChan, ServerBound(1, part, start, n), &out);
    if (n < FRAGMENT_SIZE) break;
  }
  EXPECT_FALSE(done);
  EXPECT_TRUE(Contains(out, "loopback: fragmentLength 32768 > msg->maxsize\n")) << out;
  // A refused message must not count as received, so the sequence stays where it was.
  EXPECT_EQ(serverChan.incomingSequence, 0);
}

TEST_F(Channel, SequencingDropsAndOrder) {
  std::string out;
  EXPECT_TRUE(Process(&serverChan, ServerBound(5, {1, 2, 3})));
  EXPECT_EQ(msg.readcount, 6);
  // The channel starts at 0 and expects 1, so a first packet numbered 5 means 5 - (0 + 1) = 4 were
  // lost. The next, 8 after 5, gives 8 - (5 + 1) = 2.
  EXPECT_EQ(serverChan.dropped, 4);
  EXPECT_TRUE(Process(&serverChan, ServerBound(8, {1}), &out));
  EXPECT_EQ(serverChan.dropped, 2);
  EXPECT_EQ(out, "loopback: Dropped 2 packets at 8\n");
  EXPECT_FALSE(Process(&serverChan, ServerBound(5, {1}), &out));
  EXPECT_EQ(out, "loopback: Out-of-order packet 5 at 8\n");
  EXPECT_FALSE(Process(&serverChan, ServerBound(8, {1}), &out));  // a duplicate
  EXPECT_EQ(serverChan.incomingSequence, 8);
}

TEST_F(Channel, LostAndIllegalFragments) {
  std::string out;
  // a later fragment first: dropped, and the reassembly stays at 0
  EXPECT_FALSE(Process(&serverChan, ServerBound(3, Pattern(1300), 1300, 1300), &out));
  EXPECT_TRUE(Contains(out, "loopback: Dropped a message fragment\n")) << out;
  EXPECT_EQ(serverChan.fragmentLength, 0);

  // what was reassembled stays when a fragment goes missing, so a resend completes it
  EXPECT_FALSE(Process(&serverChan, ServerBound(4, Pattern(1300), 0, 1300)));
  // With 1300 bytes held, only a fragment starting at 1300 can follow; 2600 leaves a gap and is
  // refused. The resend at 1300 is shorter than a full fragment and so ends the message at 1301
  // bytes.
  EXPECT_FALSE(Process(&serverChan, ServerBound(4, {9}, 2600, 1), &out));
  EXPECT_EQ(serverChan.fragmentLength, 1300);
  EXPECT_TRUE(Process(&serverChan, ServerBound(4, {9}, 1300, 1)));
  EXPECT_EQ(msg.cursize, 4 + 1301);

  // Both packets start at 0 and have a newer sequence than 4, so the length alone can get them
  // refused. 0xffff is -1 as a signed 16-bit number, and 3 is one more than the two payload bytes
  // present.
  struct Case {
    const char *what;
    std::vector<byte> packet;
  } const illegal[] = {
      {"negative length", ServerBound(10, {1, 2}, 0, 0xffff)},
      {"length past the packet", ServerBound(11, {1, 2}, 0, 3)},
  };
  for (const Case &c : illegal) {
    EXPECT_FALSE(Process(&serverChan, c.packet, &out)) << c.what;
    EXPECT_TRUE(Contains(out, "loopback: illegal fragment length\n")) << c.what << ": " << out;
  }
  // a total over 32768 bytes
  serverChan.fragmentSequence = 12;
  // The state is set by hand to save sending 25 fragments. Sequence and start of the packet match
  // it, so it passes as the next expected fragment, and only the sum 32668 + 1300 = 33968 is too
  // large.
  serverChan.fragmentLength = MAX_MSGLEN - 100;
  EXPECT_FALSE(Process(&serverChan, ServerBound(12, Pattern(1300), MAX_MSGLEN - 100, 1300), &out));
  EXPECT_TRUE(Contains(out, "loopback: illegal fragment length\n")) << out;
}

TEST_F(Channel, PacketsShorterThanTheirHeaderLeaveTheChannelAlone) {
  // Values other than zero, so that a reset would show as well as an advance. The packets that
  // hold a whole sequence carry 9, newer than 7, and are not refused merely for being old.
  serverChan.incomingSequence = 7;
  serverChan.fragmentSequence = 8;
  serverChan.fragmentLength = 1300;
  std::vector<std::vector<byte>> shortOnes = {
      {},
      {0x09},
      {0x09, 0x00, 0x00},
      {0x09, 0x00, 0x00, 0x00, 0x34},                        // the client port cut off
      {0x09, 0x00, 0x00, 0x80, 0x34, 0x12, 0x14, 0x05, 0x00},  // fragment fields cut off
      {0xff, 0xff, 0xff},
  };
  for (const auto &p : shortOnes) {
    EXPECT_FALSE(Process(&serverChan, p)) << p.size();
    EXPECT_EQ(serverChan.incomingSequence, 7);
    EXPECT_EQ(serverChan.fragmentSequence, 8);
    EXPECT_EQ(serverChan.fragmentLength, 1300);
    // Going from 7 to 9 would count one lost packet, so 0 shows that the sequence was never acted
    // on.
    EXPECT_EQ(serverChan.dropped, 0);
  }
  // the client side has no port field: 4 bytes are a whole header there
  EXPECT_TRUE(Process(&clientChan, {0x01, 0x00, 0x00, 0x00}));
}

TEST_F(Channel, OversizedMessageIsADropError) {
  // Allocated outside the lambda, because the drop error jumps out of it and skips the destructors
  // of what it leaves.
  std::vector<byte> big(MAX_MSGLEN + 1);
  bool raised = false;
  std::string out = OutputOf([&] { Netchan_Transmit(&clientChan, MAX_MSGLEN + 1, big.data()); }, &raised);
  EXPECT_TRUE(raised);
  EXPECT_TRUE(Contains(out, "Netchan_Transmit: length = 32769")) << out;
  EXPECT_EQ(Next(NS_SERVER), "");
}

TEST_F(Channel, LoopbackOverrunLosesTheOldest) {
  // A ring holds 16 packets, so the seventeenth pushes out packet 0 and reading starts at 1. The
  // packets go in below the channel layer and have no header.
  for (int i = 0; i < 17; i++) {
    byte b = (byte)i;
    NET_SendLoopPacket(NS_CLIENT, 1, &b);
  }
  for (int i = 1; i < 17; i++) {
    char hex[4];
    snprintf(hex, sizeof hex, "%02x", i);
    EXPECT_EQ(Next(NS_SERVER), hex);
  }
  EXPECT_EQ(Next(NS_SERVER), "");
  EXPECT_EQ(Next(NS_CLIENT), "");  // the sender's own ring is untouched
}

TEST_F(Channel, ConnectionlessPacketsOverLoopback) {
  // a long reply to the engine's own client arrives whole
  std::string text(20000, 'x');
  NET_OutOfBandPrint(NS_SERVER, Loopback(), "print\n%s", text.c_str());
  ASSERT_TRUE(NextRaw(NS_CLIENT));
  ASSERT_EQ(msg.cursize, 4 + 6 + 20000);
  EXPECT_EQ(HexOf(msg.data, 4), "ff ff ff ff");
  EXPECT_EQ(std::string((char *)msg.data + 4, 6), "print\n");

  // the text is cut so that prefix, text and terminator fit 32768 bytes
  std::string huge(40000, 'y');
  NET_OutOfBandPrint(NS_SERVER, Loopback(), "%s", huge.c_str());
  ASSERT_TRUE(NextRaw(NS_CLIENT));
  // The terminator takes up one byte of the limit but is not sent.
  EXPECT_EQ(msg.cursize, MAX_OOB_PRINT - 1);

  // data packets are compressed from byte 12 and decompress to the original
  const char connect[] = "connect \"\\name\\someone\\rate\\25000\"";
  NET_OutOfBandData(NS_CLIENT, Loopback(), (const byte *)connect, (int)strlen(connect));
  ASSERT_TRUE(NextRaw(NS_SERVER));
  // The four prefix bytes and the eight of "connect " make up the first 12, so the command can be
  // read before anything is decompressed.
  EXPECT_EQ(std::string((char *)msg.data + 4, 8), "connect ");
  Huff_Decompress(&msg, 12);
  ASSERT_EQ(msg.cursize, 4 + (int)strlen(connect));
  EXPECT_EQ(std::string((char *)msg.data + 4, strlen(connect)), connect);

  // data that cannot fit the 65536-byte buffer behind the prefix is refused
  std::vector<byte> tooMuch(MAX_OOB_DATA - 3);
  testing::internal::CaptureStdout();
  NET_OutOfBandData(NS_CLIENT, Loopback(), tooMuch.data(), (int)tooMuch.size());
  EXPECT_TRUE(Contains(testing::internal::GetCapturedStdout(), "do not fit"));
  EXPECT_EQ(Next(NS_SERVER), "");

  // bots and bad addresses swallow packets
  netadr_t bot = Loopback();
  // Only the type differs from a loopback address that would deliver, so an empty ring afterwards
  // is due to the type.
  bot.type = NA_BOT;
  NET_OutOfBandPrint(NS_SERVER, bot, "x");
  bot.type = NA_BAD;
  NET_OutOfBandPrint(NS_SERVER, bot, "x");
  EXPECT_EQ(Next(NS_CLIENT), "");
}

TEST_F(Channel, TraceLines) {
  Cvar_Set("showpackets", "1");
  testing::internal::CaptureStdout();
  Netchan_Transmit(&clientChan, 2, (const byte *)"AB");
  std::vector<byte> data = Pattern(1300);
  Netchan_Transmit(&clientChan, 1300, data.data());
  std::string out = testing::internal::GetCapturedStdout();
  // The sizes count the header: 4 + 2 + 2 = 8 for the whole packet and 10 + 1300 = 1310 for the
  // fragment. Only the first fragment is sent here, and the packets left in the ring are drained
  // by the next SetUp.
  EXPECT_TRUE(Contains(out, "client send    8 : s=1 ack=0\n")) << out;
  EXPECT_TRUE(Contains(out, "client send 1310 : s=2 fragment=0,1300\n")) << out;
  std::string in;
  Process(&serverChan, ServerBound(1, {1}), &in);
  EXPECT_EQ(in, "server recv    7 : s=1\n");
}

TEST_F(Channel, ServerFragmentsCarryNoPortAndReassembleOnTheClient) {
  for (int length : {1300, 2601}) {
    std::vector<byte> data = Pattern(length);
    const int seq = serverChan.outgoingSequence;
    Netchan_Transmit(&serverChan, length, data.data());
    int start = 0;
    bool done = false;
    for (int i = 0;; i++) {
      if (i) Netchan_TransmitNextFragment(&serverChan);
      ASSERT_TRUE(NextRaw(NS_CLIENT)) << length;
      // For 1300 bytes the second pass has nothing left and expects a fragment of length 0; 2601
      // bytes give 1300, 1300 and 1.
      const int n = length - start < FRAGMENT_SIZE ? length - start : FRAGMENT_SIZE;
      char head[64];
      // Without the port, the fragment fields follow the sequence directly and the header is 8
      // bytes instead of 10.
      snprintf(head, sizeof head, "%02x 00 00 80 %02x %02x %02x %02x", seq & 0xff, start & 0xff, start >> 8, n & 0xff,
               n >> 8);
      EXPECT_EQ(HexOf(msg.data, 8), head) << length << " fragment " << i;
      EXPECT_EQ(msg.cursize, 8 + n);
      const bool last = !serverChan.unsentFragments;
      std::vector<byte> packet(msg.data, msg.data + msg.cursize);
      done = Process(&clientChan, packet);
      start += n;
      if (last) break;
      EXPECT_FALSE(done);
    }
    ASSERT_TRUE(done) << length;
    // The client's result has the same layout as the server's, sequence first and then payload,
    // although the packet headers differ.
    EXPECT_EQ(msg.cursize, 4 + length);
    EXPECT_EQ(msg.readcount, 4);
    EXPECT_EQ(memcmp(msg.data + 4, data.data(), (size_t)length), 0) << length;
  }
}
