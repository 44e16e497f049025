// coder_reference_test.cpp: the engine's message coder against the reference
// coder, which writes and reads every bit and code one at a time. Recorded
// messages cut at every length read the same whatever stale bytes follow the
// received data, and the same as the reference.
#include "msg_test_util.h"
#include "msg_coders.h"

#include <functional>
#include <memory>
#include <random>

namespace {

// Everything a read program saw: values, positions, the shared cursor.
struct Transcript {
  std::vector<long long> v;
  void Add(long long x) { v.push_back(x); }
  void AddBytes(const void *p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ ((const byte *)p)[i]) * 0x100000001b3ull;
    Add((long long)h);
  }
  void AddState(const msg_t &m) {
    Add(m.bit);
    Add(m.readcount);
    Add(m.oob);
    if (!m.oob) Add(Huff_getBloc());
  }
};

// ---- recorded messages: random typed values
enum OpKind { OP_BITS, OP_BYTE, OP_CHAR, OP_SHORT, OP_LONG, OP_FLOAT, OP_STRING, OP_DATA, OP_ANGLE16, OP_DELTAKEY, OP_LOOKAHEAD, OP_KINDS };
struct Op {
  OpKind kind;
  int bits;  // width of OP_BITS and OP_DELTAKEY, length of OP_DATA
  int value;
  std::string text;
};

std::vector<Op> RandomOps(std::mt19937 &rng, int count) {
  std::vector<Op> ops;
  for (int i = 0; i < count; i++) {
    Op op{(OpKind)(rng() % OP_KINDS), 0, (int)rng(), {}};
    int width = 1 + (int)(rng() % 32);
    op.bits = op.kind == OP_DATA ? (int)(rng() % 12) : (rng() % 3 == 0 && width < 32 ? -width : width);
    if (op.kind == OP_STRING) {
      const int len = (int)(rng() % 24);
      for (int k = 0; k < len; k++) op.text += (char)(1 + rng() % 255);
    }
    ops.push_back(op);
  }
  return ops;
}

template <typename C>
void WriteOps(msg_t *m, const std::vector<Op> &ops) {
  for (const Op &op : ops) {
    switch (op.kind) {
    case OP_BITS: C::WriteBits(m, op.value, op.bits); break;
    case OP_BYTE: C::WriteByte(m, op.value); break;
    case OP_CHAR: C::WriteChar(m, op.value); break;
    case OP_SHORT: C::WriteShort(m, op.value); break;
    case OP_LONG: C::WriteLong(m, op.value); break;
    case OP_FLOAT: C::WriteFloat(m, (float)op.value / 64.0f); break;
    case OP_STRING: C::WriteString(m, op.text.c_str()); break;
    case OP_DATA: {
      byte d[16];
      for (int k = 0; k < op.bits; k++) d[k] = (byte)(op.value >> (k % 4 * 8));
      C::WriteData(m, d, op.bits);
      break;
    }
    case OP_ANGLE16: C::WriteAngle16(m, (float)(op.value % 720)); break;
    case OP_DELTAKEY: C::WriteDeltaKey(m, 0x5a5a1234, op.value & 1 ? 7 : op.value, op.value, op.bits); break;
    case OP_LOOKAHEAD: break;
    default: break;
    }
  }
}

template <typename C>
void ReadOps(msg_t *m, const std::vector<Op> &ops, Transcript *t) {
  for (const Op &op : ops) {
    switch (op.kind) {
    case OP_BITS: t->Add(C::ReadBits(m, op.bits)); break;
    case OP_BYTE: t->Add(C::ReadByte(m)); break;
    case OP_CHAR: t->Add(C::ReadChar(m)); break;
    case OP_SHORT: t->Add(C::ReadShort(m)); break;
    case OP_LONG: t->Add(C::ReadLong(m)); break;
    case OP_FLOAT: {
      const float f = C::ReadFloat(m);
      t->AddBytes(&f, sizeof f);
      break;
    }
    case OP_STRING: t->Add((long long)std::hash<std::string>()(C::ReadString(m))); break;
    case OP_DATA: {
      byte d[16] = {};
      C::ReadData(m, d, op.bits);
      t->AddBytes(d, sizeof d);
      break;
    }
    case OP_ANGLE16: t->Add((long long)(C::ReadAngle16(m) * 1000.0f)); break;
    case OP_DELTAKEY: t->Add(C::ReadDeltaKey(m, 0x5a5a1234, 77, op.bits)); break;
    case OP_LOOKAHEAD: t->Add(C::LookaheadByte(m)); break;
    default: break;
    }
    t->AddState(*m);
  }
}

// ---- recorded messages: the benchmark's snapshots
// Reads a snapshot as a client would, stopping where a reader would refuse
// a field count (a drop error) or the data has run out.
template <typename C>
void ReadSnapshot(msg_t *m, int f, const TrafficWorld &prev, Transcript *t) {
  TrafficWorld now = prev;
  t->Add(C::ReadLong(m));
  if (f % 5 == 0) t->Add((long long)std::hash<std::string>()(C::ReadString(m)));
  if (f % 7 == 0) t->Add((long long)std::hash<std::string>()(C::ReadString(m)));
  t->AddState(*m);
  {
    msg_t look = *m;
    const int lc = C::ReadByte(&look);
    if (lc < 0 || lc > numPlayerStateFields) return;
  }
  C::ReadDeltaPlayerstate(m, &prev.ps, &now.ps);
  t->AddBytes(&now.ps, sizeof now.ps);
  t->AddState(*m);
  for (int n = 0; n < 2 * TRAFFIC_ENTITIES && m->readcount <= m->cursize; n++) {
    const int number = C::ReadBits(m, GENTITYNUM_BITS);
    t->Add(number);
    if (number == ENTITYNUM_NONE) break;
    msg_t look = *m;
    if (!C::ReadBits(&look, 1) && C::ReadBits(&look, 1)) {
      const int lc = C::ReadByte(&look);
      if (lc < 0 || lc > numEntityStateFields) return;
    }
    entityState_t e;
    C::ReadDeltaEntity(m, &prev.ents[number & (TRAFFIC_ENTITIES - 1)], &e, number);
    t->AddBytes(&e, sizeof e);
    t->AddState(*m);
  }
}

struct Recorded {
  std::vector<byte> bytes;
  std::function<void(msg_t *, Transcript *, bool reference)> read;
};

std::vector<Recorded> RecordedMessages() {
  std::vector<Recorded> out;
  std::mt19937 rng(76);
  for (int round = 0; round < 6; round++) {
    auto ops = std::make_shared<std::vector<Op>>(RandomOps(rng, 40 + round * 20));
    std::vector<byte> buf(8192);
    msg_t m;
    MSG_Init(&m, buf.data(), (int)buf.size());
    WriteOps<EngineCoder>(&m, *ops);
    buf.resize(m.cursize);
    out.push_back({buf, [ops](msg_t *r, Transcript *t, bool ref) {
                     if (ref) ReadOps<ReferenceCoder>(r, *ops, t);
                     else ReadOps<EngineCoder>(r, *ops, t);
                   }});
  }
  auto worlds = std::make_shared<std::vector<TrafficWorld>>(1);
  Traffic_Init(rng, &(*worlds)[0]);
  for (int f = 0; f < 5; f++) {
    worlds->push_back(worlds->back());
    Traffic_Advance(rng, f, &worlds->back());
    std::vector<byte> buf(16384);
    msg_t m;
    MSG_Init(&m, buf.data(), (int)buf.size());
    Traffic_Write<EngineCoder>(&m, f, (*worlds)[f], (*worlds)[f + 1]);
    buf.resize(m.cursize);
    out.push_back({buf, [worlds, f](msg_t *r, Transcript *t, bool ref) {
                     if (ref) ReadSnapshot<ReferenceCoder>(r, f, (*worlds)[f], t);
                     else ReadSnapshot<EngineCoder>(r, f, (*worlds)[f], t);
                   }});
  }
  return out;
}

// The message cut to `length` received bytes, in storage with room behind
// it filled with `tail`.
Transcript ReadTruncated(const Recorded &rec, int length, byte tail, bool reference) {
  std::vector<byte> storage(rec.bytes.size() + 40, tail);
  memcpy(storage.data(), rec.bytes.data(), length);
  msg_t m;
  MSG_Init(&m, storage.data(), (int)storage.size());
  m.cursize = length;
  MSG_BeginReading(&m);
  Huff_setBloc(-7); // a lookahead first restores the cursor as it found it
  Transcript t;
  rec.read(&m, &t, reference);
  return t;
}

TEST(ReaderTail, EveryTruncationReadsTheSameWhateverFollowsTheData) {
  const std::vector<Recorded> recorded = RecordedMessages();
  for (size_t r = 0; r < recorded.size(); r++) {
    const Recorded &rec = recorded[r];
    for (int length = 0; length <= (int)rec.bytes.size(); length++) {
      const Transcript zeros = ReadTruncated(rec, length, 0x00, false);
      const Transcript ones = ReadTruncated(rec, length, 0xff, false);
      const Transcript reference = ReadTruncated(rec, length, 0xff, true);
      ASSERT_EQ(zeros.v, ones.v) << "message " << r << " cut to " << length << " of " << rec.bytes.size();
      ASSERT_EQ(ones.v, reference.v) << "message " << r << " cut to " << length << " of " << rec.bytes.size();
      ASSERT_EQ(ReadTruncated(rec, length, 0x00, true).v, reference.v) << "the reference itself, message " << r;
    }
  }
}

// Plain mode follows the same rule: bytes past the data read as 0.
TEST(ReaderTail, PlainModeIgnoresBytesPastTheData) {
  for (byte tail : {0x00, 0xff}) {
    byte buf[16];
    memset(buf, tail, sizeof buf);
    buf[0] = 0x34;
    buf[1] = 0x12;
    msg_t m;
    MSG_InitOOB(&m, buf, sizeof buf);
    m.cursize = 2;
    MSG_BeginReadingOOB(&m);
    EXPECT_EQ(MSG_ReadBits(&m, 32), 0x1234) << (int)tail;
    EXPECT_EQ(m.readcount, 4);
  }
}

}  // namespace
