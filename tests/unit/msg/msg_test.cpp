// msg_test.cpp: message buffers: the bit order and Huffman coding of the
// bit stream, little-endian plain mode, results past the end, strings,
// overflow, the switch to plain mode and the error texts.
#include "msg_test_util.h"

#include <functional>
#include <random>

namespace {

// Storage and message in one, with m.data pointing into buf. A msg_t copied out of it, as the
// tests do for reading, has its own cursor but shares these bytes, so the Msg must outlive the
// copy.
struct Msg {
  byte buf[4096];
  msg_t m;
  explicit Msg(bool oob = false, byte fill = 0) {
    memset(buf, fill, sizeof buf);
    if (oob) MSG_InitOOB(&m, buf, sizeof buf);
    else MSG_Init(&m, buf, sizeof buf);
  }
};

// Raw bits of a code written root first, as a peer could send them.
void PutCode(msg_t *m, const char *code) {
  // Goes below MSG_WriteBits because no byte value yields the NYT code. Huff_putBit moves m->bit
  // itself, so successive calls append.
  for (const char *c = code; *c; c++) Huff_putBit(*c - '0', m->data, &m->bit, m->maxsize * 8);
  // The same count the writers keep: 11 bits give 2 bytes, and a code ending on bit 16 gives 3,
  // one more than the bits fill.
  m->cursize = (m->bit >> 3) + 1;
}

// Raw bits and codes fill each byte from its lowest bit. 5 in 3 bits sets bits 0 and 2, giving 05;
// the zero byte's code "01" then sets bit 4, giving 15. Long 258 goes low byte first as the
// symbols 2, 1, 0, 0, which take 7 + 5 + 2 + 2 = 16 bits.
TEST(BitStream, VectorsOfThePeers) {
  struct {
    const char *name;
    std::function<void(msg_t *)> write;
    const char *bytes;
    int bit, cursize;
  } cases[] = {
      {"5 in 3 bits", [](msg_t *m) { MSG_WriteBits(m, 5, 3); }, "05", 3, 1},
      {"5 in 3 bits, then a zero byte", [](msg_t *m) { MSG_WriteBits(m, 5, 3); MSG_WriteByte(m, 0); }, "15", 5, 1},
      {"a zero byte", [](msg_t *m) { MSG_WriteByte(m, 0); }, "02", 2, 1},
      {"\"hi\"", [](msg_t *m) { MSG_WriteString(m, "hi"); }, "1c 8a 00", 16, 3},
      {"long 258", [](msg_t *m) { MSG_WriteLong(m, 258); }, "c8 ad 00", 16, 3},
      {"short -1", [](msg_t *m) { MSG_WriteShort(m, -1); }, "24 09", 12, 2},
  };
  for (const auto &c : cases) {
    // the stream needs no cleared buffer: every byte is cleared as its first bit is written
    for (byte fill : {0x00, 0xff}) {
      Msg w(false, fill);
      c.write(&w.m);
      EXPECT_EQ(w.m.bit, c.bit) << c.name;
      EXPECT_EQ(w.m.cursize, c.cursize) << c.name;
      // Compares only bytes that hold written bits. At bit 16 cursize is 3, but the third byte
      // still has the fill, so the expected text is cut to 2 * 3 - 1 = 5 characters, "1c 8a".
      EXPECT_EQ(HexOf(w.buf, (c.bit + 7) / 8), std::string(c.bytes).substr(0, (c.bit + 7) / 8 * 3 - 1)) << c.name;
    }
  }
}

TEST(BitStream, EveryWidthRoundTrips) {
  std::mt19937 rng(4101);
  Msg w;
  std::vector<std::pair<int, int>> written;
  for (int round = 0; round < 4; round++) {
    // A negative width means a signed value. The range stops at -31 because -32 is refused, as is
    // 0.
    for (int bits = -31; bits <= 32; bits++) {
      if (bits == 0) continue;
      int width = bits < 0 ? -bits : bits;
      uint32_t v = (uint32_t)rng();
      // Width 32 is left out because shifting a 32-bit value by 32 is undefined.
      if (width < 32) v &= (1u << width) - 1;
      int value = (int)v;
      // Sign-extends the expected value as the reader must: at width -3, v = 5 has its top bit set
      // and becomes 5 | ~7 = -3.
      if (bits < 0 && width < 32 && (v & (1u << (width - 1)))) value = (int)(v | ~((1u << width) - 1));
      written.push_back({value, bits});
      MSG_WriteBits(&w.m, value, bits);
    }
  }
  msg_t r = w.m;
  MSG_BeginReading(&r);
  for (auto [value, bits] : written) ASSERT_EQ(MSG_ReadBits(&r, bits), value) << bits << " bits";
  EXPECT_LE(r.readcount, r.cursize);
}

TEST(BitStream, SignedValuesComeBackSigned) {
  for (bool oob : {false, true}) {
    Msg w(oob);
    MSG_WriteBits(&w.m, -3, -8);
    MSG_WriteShort(&w.m, -2);
    MSG_WriteChar(&w.m, -100);
    EXPECT_EQ(w.m.uncompsize, -8 + 16 + 8); // the sign of a count is counted too
    MSG_BeginReading(&w.m);
    // Set after the rewind, so that each pass reads in the mode it wrote in, whatever mode
    // MSG_BeginReading picks.
    w.m.oob = oob ? brtrue : brfalse;
    EXPECT_EQ(MSG_ReadBits(&w.m, -8), -3);
    EXPECT_EQ(MSG_ReadShort(&w.m), -2);
    EXPECT_EQ(MSG_ReadChar(&w.m), -100);
  }
}

TEST(BitStream, TheEscapeCodeReadsAsZero) {
  // The static tree keeps its NYT leaf; a peer that sends its code must not
  // get 256 into a byte or into the bits above it.
  Msg w;
  PutCode(&w.m, "00000000100"); // NYT
  PutCode(&w.m, "0000101");     // 0x41
  PutCode(&w.m, "00000000100");
  msg_t r = w.m;
  MSG_BeginReading(&r);
  // The first escape is the low byte, 0, and the 0x41 after it is the high byte.
  EXPECT_EQ(MSG_ReadShort(&r), 0x4100);
  MSG_BeginReading(&r);
  MSG_ReadShort(&r);
  EXPECT_EQ(MSG_ReadByte(&r), 0);
}

TEST(PlainMode, LittleEndianAtBytePositions) {
  Msg w(true);
  MSG_WriteLong(&w.m, 258);
  EXPECT_EQ(HexOf(w.m), "02 01 00 00");
  EXPECT_EQ(w.m.cursize, 4);
  // Plain mode keeps bit at eight times the byte position, so both cursors agree: 4 bytes, bit 32.
  EXPECT_EQ(w.m.bit, 32);
  MSG_WriteShort(&w.m, 0x1234);
  MSG_WriteByte(&w.m, 0xab);
  MSG_WriteFloat(&w.m, 1.5f);
  EXPECT_EQ(HexOf(w.m), "02 01 00 00 34 12 ab 00 00 c0 3f");

  MSG_BeginReadingOOB(&w.m);
  EXPECT_EQ(MSG_ReadLong(&w.m), 258);
  EXPECT_EQ(MSG_ReadShort(&w.m), 0x1234);
  EXPECT_EQ(MSG_ReadByte(&w.m), 0xab);
  EXPECT_EQ(MSG_ReadFloat(&w.m), 1.5f);
  // 4 + 2 + 1 + 4 bytes read, and 88 bits.
  EXPECT_EQ(w.m.readcount, 11);
  EXPECT_EQ(w.m.bit, 88);
}

TEST(Reading, PastTheEndResults) {
  for (bool oob : {false, true}) {
    SCOPED_TRACE(oob ? "plain" : "bit stream");
    Msg w(oob);
    msg_t m = w.m;
    // The storage is there but holds no received data, so the limit under test is cursize and not
    // maxsize.
    m.cursize = 0;
    // A failed read may still move the position, so each check starts again from the beginning.
    auto fresh = [&] {
      if (oob) MSG_BeginReadingOOB(&m);
      else MSG_BeginReading(&m);
    };
    fresh();
    EXPECT_EQ(MSG_ReadByte(&m), -1);
    fresh();
    EXPECT_EQ(MSG_ReadChar(&m), -1);
    fresh();
    EXPECT_EQ(MSG_ReadShort(&m), -1);
    fresh();
    EXPECT_EQ(MSG_ReadLong(&m), -1);
    fresh();
    EXPECT_EQ(MSG_ReadFloat(&m), -1.0f);
    fresh();
    // The short underneath reads as -1 and is then scaled like any other angle, by 360 / 65536.
    EXPECT_EQ(MSG_ReadAngle16(&m), -360.0f / 65536);
    fresh();
    EXPECT_EQ(MSG_LookaheadByte(&m), -1);
    fresh();
    byte data[3] = {1, 2, 3};
    MSG_ReadData(&m, data, 3);
    EXPECT_EQ(HexOf(data, 3), "ff ff ff");
    fresh();
    EXPECT_STREQ(MSG_ReadString(&m), "");
  }
}

TEST(Reading, NeverBeyondTheStorage) {
  // Exactly sized heap storage: the address sanitizer reports any read past it.
  for (bool oob : {false, true}) {
    std::vector<byte> one(1, 0x41);
    msg_t m;
    if (oob) MSG_InitOOB(&m, one.data(), 1);
    else MSG_Init(&m, one.data(), 1);
    m.cursize = 1;
    EXPECT_EQ(MSG_ReadLong(&m), -1);
    // The second read starts from a position that is already past the end.
    EXPECT_EQ(MSG_ReadLong(&m), -1);
    m.readcount = 0x7ffff000; // a position far outside, as a confused caller might leave it
    // The bit stream takes its position from bit, so moving readcount alone would not test it.
    m.bit = oob ? m.bit : 0x7ffff000;
    EXPECT_EQ(MSG_ReadByte(&m), -1);
  }
}

TEST(Reading, LookaheadLeavesThePosition) {
  Msg w;
  MSG_WriteByte(&w.m, 7);
  MSG_WriteByte(&w.m, 9);
  MSG_BeginReading(&w.m);
  EXPECT_EQ(MSG_LookaheadByte(&w.m), 7);
  EXPECT_EQ(MSG_LookaheadByte(&w.m), 7);
  EXPECT_EQ(MSG_ReadByte(&w.m), 7);
  EXPECT_EQ(MSG_ReadByte(&w.m), 9);
}

// Both limits count the closing zero, so 1023 and 8191 characters are the longest that arrive. A
// longer string is not shortened: the complaint is printed and the reader gets an empty string.
TEST(Strings, LimitsOfOrdinaryAndBigStrings) {
  struct {
    bool big;
    int length;
    bool arrives;
    const char *complaint;
  } cases[] = {
      {false, 1023, true, ""},
      {false, 1024, false, "MSG_WriteString: MAX_STRING_CHARS"},
      {true, 8191, true, ""},
      {true, 8192, false, "MSG_WriteString: BIG_INFO_STRING"},
  };
  for (const auto &c : cases) {
    std::vector<byte> buf(10000);
    msg_t m;
    MSG_Init(&m, buf.data(), (int)buf.size());
    std::string s(c.length, 'x');
    s[0] = '%'; // characters travel unchanged
    std::string out = OutputOf([&] { c.big ? MSG_WriteBigString(&m, s.c_str()) : MSG_WriteString(&m, s.c_str()); });
    EXPECT_EQ(out, c.complaint) << c.length; // printed without a line end
    MSG_BeginReading(&m);
    std::string got = c.big ? MSG_ReadBigString(&m) : MSG_ReadString(&m);
    EXPECT_EQ(got, c.arrives ? s : std::string()) << c.length;
    // Holds for a refused string too: its closing zero is in the message, and the reader does not
    // run off the end to find one.
    EXPECT_LE(m.readcount, m.cursize);
  }
}

TEST(Strings, NullWritesOneZeroByte) {
  Msg w(true);
  MSG_WriteString(&w.m, nullptr);
  MSG_WriteBigString(&w.m, nullptr);
  EXPECT_EQ(HexOf(w.m), "00 00");
}

TEST(Strings, ALongStringLeavesItsRestUnread) {
  // A hostile peer's over-long string: the reader stops at 1023 characters
  // and the rest is what the next read sees.
  Msg w;
  std::string s(1100, 'a');
  // Marks the first character beyond the limit, so a character lost or read twice between the two
  // reads would show.
  s[1023] = 'b';
  // MSG_WriteData has no string limit, so it can send all 1100 characters; the + 1 adds the
  // closing zero that ends the second read after 77.
  MSG_WriteData(&w.m, s.c_str(), (int)s.size() + 1);
  MSG_BeginReading(&w.m);
  EXPECT_EQ(std::string(MSG_ReadString(&w.m)), s.substr(0, 1023));
  EXPECT_EQ(std::string(MSG_ReadString(&w.m)), s.substr(1023));
}

TEST(Strings, LineReaderStopsAtALineFeed) {
  Msg w(true);
  MSG_WriteString(&w.m, "getinfo x\nnext");
  MSG_BeginReadingOOB(&w.m);
  // The line feed is consumed but not returned, otherwise the next line would start with it.
  EXPECT_STREQ(MSG_ReadStringLine(&w.m), "getinfo x");
  EXPECT_STREQ(MSG_ReadStringLine(&w.m), "next");
}

TEST(Writing, FewerThan32FreeBytesOverflows) {
  for (bool oob : {false, true}) {
    byte buf[40];
    memset(buf, 0xee, sizeof buf);
    msg_t m;
    if (oob) MSG_InitOOB(&m, buf, sizeof buf);
    else MSG_Init(&m, buf, sizeof buf);
    m.cursize = 8; // 32 bytes free: the write goes in
    // Matches cursize by the bit stream's count, (56 >> 3) + 1 = 8; below, bit 64 goes with 9.
    m.bit = 7 * 8;
    MSG_WriteByte(&m, 1);
    EXPECT_FALSE(m.overflowed);
    m.cursize = 9; // 31 free
    m.bit = 8 * 8;
    const int uncompsize = m.uncompsize;
    MSG_WriteLong(&m, -1);
    EXPECT_TRUE(m.overflowed);
    EXPECT_EQ(m.cursize, 9);
    // uncompsize grows even when the write is refused, so it counts what was asked for, not what
    // was stored.
    EXPECT_EQ(m.uncompsize, uncompsize + 32);
    EXPECT_EQ(HexOf(buf + 9, 31), HexOf(std::vector<byte>(31, 0xee).data(), 31));
  }
}

TEST(Writing, AnglesAreCutToTheirWidth) {
  Msg w(true);
  MSG_WriteAngle(&w.m, 90);
  MSG_WriteAngle(&w.m, -90);
  MSG_WriteAngle16(&w.m, 90);
  MSG_WriteAngle16(&w.m, 450);
  // 90 degrees is 90 * 256 / 360 = 0x40, and -90 is cut to 0xc0. In 16 bits 90 is 0x4000; 450
  // gives 0x14000 and loses its top bit, so it reads back as 90.
  EXPECT_EQ(HexOf(w.m), "40 c0 00 40 00 40");
  MSG_BeginReadingOOB(&w.m);
  MSG_ReadByte(&w.m);
  MSG_ReadByte(&w.m);
  EXPECT_EQ(MSG_ReadAngle16(&w.m), 90.0f);
}

TEST(Modes, RawBytesAfterACodedPartSkipOneByte) {
  // Two raw bits and three coded zero bytes ("01" each) end on bit 8 exactly.
  Msg w;
  MSG_WriteBits(&w.m, 0, 2);
  for (int i = 0; i < 3; i++) MSG_WriteByte(&w.m, 0);
  ASSERT_EQ(w.m.bit, 8);
  MSG_Uncompressed(&w.m);
  MSG_WriteByte(&w.m, 0xab);
  MSG_WriteByte(&w.m, 0xcd);
  // At bit 8 the coded part already counts (8 >> 3) + 1 = 2 bytes, so the raw bytes land at 2 and
  // 3.
  EXPECT_EQ(w.m.cursize, 4);
  EXPECT_EQ(HexOf(w.buf + 2, 2), "ab cd"); // byte 1 stays empty

  msg_t r = w.m;
  MSG_BeginReading(&r);
  MSG_ReadBits(&r, 2);
  for (int i = 0; i < 3; i++) EXPECT_EQ(MSG_ReadByte(&r), 0);
  // The reader has to consume exactly the coded part before switching, since the raw position
  // follows from where its bit cursor stands.
  MSG_BeginReadingUncompressed(&r);
  EXPECT_EQ(MSG_ReadByte(&r), 0xab);
  EXPECT_EQ(MSG_ReadByte(&r), 0xcd);
}

TEST(Modes, CopyTakesTheFieldsAndTheNewCapacity) {
  Msg w;
  MSG_WriteString(&w.m, "copy me");
  byte other[64];
  msg_t c;
  MSG_Copy(&c, other, sizeof other, &w.m);
  EXPECT_EQ(c.cursize, w.m.cursize);
  EXPECT_EQ(c.bit, w.m.bit);
  EXPECT_EQ(c.maxsize, 64);
  MSG_BeginReading(&c);
  EXPECT_STREQ(MSG_ReadString(&c), "copy me");
}

// Plain mode takes only some widths, so 12 bits fails there while the bit stream accepts it. The
// -3 read is reported as 3 because the sign is dropped before the width is checked.
TEST(Errors, TextsOfTheDropErrors) {
  struct {
    const char *name;
    std::function<void(msg_t *)> act;
    bool oob;
    const char *text;
  } cases[] = {
      {"zero bits", [](msg_t *m) { MSG_WriteBits(m, 1, 0); }, false, "MSG_WriteBits: bad bits 0"},
      {"33 bits", [](msg_t *m) { MSG_WriteBits(m, 1, 33); }, false, "MSG_WriteBits: bad bits 33"},
      {"-32 bits", [](msg_t *m) { MSG_WriteBits(m, 1, -32); }, true, "MSG_WriteBits: bad bits -32"},
      {"plain 12-bit write", [](msg_t *m) { MSG_WriteBits(m, 1, 12); }, true, "can't read 12 bits"},
      {"plain 3-bit read", [](msg_t *m) { MSG_ReadBits(m, -3); }, true, "can't read 3 bits"},
      {"copy into less", [](msg_t *m) {
         byte small[4];
         msg_t c;
         // Set by hand: the size alone, 5 against 4, must stop the copy.
         m->cursize = 5;
         MSG_Copy(&c, small, sizeof small, m);
       }, false, "MSG_Copy: can't copy 5 into a smaller 4 msg_t buffer"},
  };
  for (const auto &c : cases) {
    // A new message for each case, as the raised error leaves the last one in an unknown state.
    Msg w(c.oob);
    bool raised = false;
    std::string out = OutputOf([&] { c.act(&w.m); }, &raised);
    EXPECT_TRUE(raised) << c.name;
    EXPECT_TRUE(Contains(out, c.text)) << c.name << ": " << out;
  }
}

}  // namespace
