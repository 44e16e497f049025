// coder_reference_test.cpp: the engine's message coder against the reference
// coder, which writes and reads every bit and code one at a time. Recorded
// messages cut at every length read the same whatever stale bytes follow the
// received data, and the same as the reference; the benchmark's traffic and
// thousands of generated messages (deltas of random changes, every width,
// full buffers, truncations) come out as the same bytes, counters and
// decoded values through both.
#include "msg_test_util.h"
#include "msg_coders.h"

#include <functional>
#include <memory>
#include <algorithm>
#include <random>

namespace {

// Everything a read program saw: values, positions, the shared cursor.
struct Transcript {
  // Values of all sorts land in one flat list in reading order, so comparing two transcripts also
  // checks that both runs read the same number of things in the same sequence.
  std::vector<long long> v;
  void Add(long long x) { v.push_back(x); }
  // Folds n bytes into one entry by xor and multiply, so byte order matters and a record costs one
  // slot. Comparing raw bytes rather than values keeps -0.0 apart from 0.0 and lets equal NaN
  // patterns match. With n at 0 the start constant itself is added, so the entry is still there.
  void AddBytes(const void *p, size_t n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; i++) h = (h ^ ((const byte *)p)[i]) * 0x100000001b3ull;
    Add((long long)h);
  }
  // Called after each step of a read program, so the first difference between two transcripts lies
  // near the step that caused it. The shared cursor is left out in plain mode, where a difference
  // in it does not count.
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
  // The raw material for several kinds: the number written, the float before its division by 64,
  // the bytes of OP_DATA, and both the old and new value of OP_DELTAKEY.
  int value;
  std::string text;
};

// Draws count operations from rng. The caller's generator is passed by reference and moves on, so
// adding or removing a draw here changes every message generated after it for the same seed.
std::vector<Op> RandomOps(std::mt19937 &rng, int count) {
  std::vector<Op> ops;
  for (int i = 0; i < count; i++) {
    Op op{(OpKind)(rng() % OP_KINDS), 0, (int)rng(), {}};
    int width = 1 + (int)(rng() % 32);
    // OP_DATA gets a length of 0 to 11, which fits the 16-byte buffers of the writer and the
    // reader. The other kinds get a width of 1 to 32, negated about a third of the time for a
    // signed field; 32 itself is left positive, so -32 never occurs.
    op.bits = op.kind == OP_DATA ? (int)(rng() % 12) : (rng() % 3 == 0 && width < 32 ? -width : width);
    if (op.kind == OP_STRING) {
      const int len = (int)(rng() % 24);
      // Characters run from 1 to 255. A zero would end the text early at c_str().
      for (int k = 0; k < len; k++) op.text += (char)(1 + rng() % 255);
    }
    ops.push_back(op);
  }
  return ops;
}

template <typename C>
void WriteOps(msg_t *m, const std::vector<Op> &ops) {
  // C supplies static functions, so the same program runs through either coder. ReadOps must be
  // given the same list, since the message holds no marks saying which kind of value comes next.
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
      // Repeats the four bytes of value, lowest first: 0x11223344 with length 6 gives 44 33 22 11
      // 44 33.
      for (int k = 0; k < op.bits; k++) d[k] = (byte)(op.value >> (k % 4 * 8));
      C::WriteData(m, d, op.bits);
      break;
    }
    // The remainder keeps the sign of value, so angles run from -719 to 719 and cover negative
    // ones and more than a full turn.
    case OP_ANGLE16: C::WriteAngle16(m, (float)(op.value % 720)); break;
    // An even value is passed as both old and new, which gives the unchanged form. An odd one is
    // written against 7, which gives the changed form unless the value is 7 itself.
    case OP_DELTAKEY: C::WriteDeltaKey(m, 0x5a5a1234, op.value & 1 ? 7 : op.value, op.value, op.bits); break;
    // Puts nothing in the message; the kind exists for ReadOps, which peeks at this point.
    case OP_LOOKAHEAD: break;
    default: break;
    }
  }
}

template <typename C>
void ReadOps(msg_t *m, const std::vector<Op> &ops, Transcript *t) {
  // Goes through the whole list even after a cut message has run out. What the readers return past
  // the end, and how far they move on, is part of what gets compared.
  for (const Op &op : ops) {
    switch (op.kind) {
    case OP_BITS: t->Add(C::ReadBits(m, op.bits)); break;
    case OP_BYTE: t->Add(C::ReadByte(m)); break;
    case OP_CHAR: t->Add(C::ReadChar(m)); break;
    case OP_SHORT: t->Add(C::ReadShort(m)); break;
    case OP_LONG: t->Add(C::ReadLong(m)); break;
    case OP_FLOAT: {
      const float f = C::ReadFloat(m);
      // Hashes the float's bytes, because a NaN would not compare equal to itself as a number.
      t->AddBytes(&f, sizeof f);
      break;
    }
    case OP_STRING: t->Add((long long)std::hash<std::string>()(C::ReadString(m))); break;
    case OP_DATA: {
      // Zeroed first and hashed whole, so the bytes beyond op.bits have a known value and a reader
      // that touched them would give a different hash.
      byte d[16] = {};
      C::ReadData(m, d, op.bits);
      t->AddBytes(d, sizeof d);
      break;
    }
    case OP_ANGLE16: t->Add((long long)(C::ReadAngle16(m) * 1000.0f)); break;
    // The old value here is 77, while the writer used 7 or the value itself. The result therefore
    // need not be what was written; the test asks that both coders agree on it.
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
  // Starts as the base state, as a client's copy would. The parameter f must be the frame the
  // message was written for, since it decides whether strings are read: of the recorded frames 0
  // to 4, frame 0 reads both and the others none.
  TrafficWorld now = prev;
  t->Add(C::ReadLong(m));
  if (f % 5 == 0) t->Add((long long)std::hash<std::string>()(C::ReadString(m)));
  if (f % 7 == 0) t->Add((long long)std::hash<std::string>()(C::ReadString(m)));
  t->AddState(*m);
  {
    // Peeks at the field count through a copy, so m keeps its own bit and readcount and the real
    // reader below starts at the count again. Both 0 and numPlayerStateFields are valid counts.
    msg_t look = *m;
    const int lc = C::ReadByte(&look);
    if (lc < 0 || lc > numPlayerStateFields) return;
  }
  C::ReadDeltaPlayerstate(m, &prev.ps, &now.ps);
  t->AddBytes(&now.ps, sizeof now.ps);
  t->AddState(*m);
  // A cut message may lose its ENTITYNUM_NONE terminator, so the loop also ends once readcount has
  // passed the data, and in any case after twice the number of traffic entities.
  for (int n = 0; n < 2 * TRAFFIC_ENTITIES && m->readcount <= m->cursize; n++) {
    const int number = C::ReadBits(m, GENTITYNUM_BITS);
    t->Add(number);
    if (number == ENTITYNUM_NONE) break;
    msg_t look = *m;
    // The first bit says removed and the second says changes follow. A count byte is there only
    // for 0 then 1, and the short circuit keeps the second bit unread when the first is 1.
    if (!C::ReadBits(&look, 1) && C::ReadBits(&look, 1)) {
      const int lc = C::ReadByte(&look);
      if (lc < 0 || lc > numEntityStateFields) return;
    }
    entityState_t e;
    // The mask keeps the base index below TRAFFIC_ENTITIES for whatever number a cut message
    // yields, while the unmasked number goes to the reader.
    C::ReadDeltaEntity(m, &prev.ents[number & (TRAFFIC_ENTITIES - 1)], &e, number);
    t->AddBytes(&e, sizeof e);
    t->AddState(*m);
  }
}

struct Recorded {
  // Trimmed to what the writer produced, so size() is the full message length that the truncations
  // count up to.
  std::vector<byte> bytes;
  // Replays the program that matches bytes, through the reference coder if the flag is set. It
  // holds its operations or worlds by shared pointer, so they live as long as the recording does.
  std::function<void(msg_t *, Transcript *, bool reference)> read;
};

// Builds eleven messages: six of 40 to 140 typed values, then five snapshots, all from one seeded
// generator. The engine's coder writes them all, and the reading side is what gets compared later.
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
  // Frame f is coded from worlds[f] to worlds[f + 1]. The closures capture the shared pointer and
  // the index, not a reference to an element, because the vector moves its elements as it grows.
  auto worlds = std::make_shared<std::vector<TrafficWorld>>(1);
  Traffic_Init(rng, &(*worlds)[0]);
  for (int f = 0; f < 5; f++) {
    // Appends a copy and advances that copy, leaving the earlier world unchanged as the base that
    // both writing and reading need.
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
  // The extra 40 bytes leave tail bytes behind the data even when nothing is cut off, so the full
  // length tests reads past the end too.
  std::vector<byte> storage(rec.bytes.size() + 40, tail);
  memcpy(storage.data(), rec.bytes.data(), length);
  msg_t m;
  MSG_Init(&m, storage.data(), (int)storage.size());
  // The message knows the whole storage as its size, and cursize alone tells the readers where the
  // received data stops.
  m.cursize = length;
  MSG_BeginReading(&m);
  Huff_setBloc(-7); // a lookahead first restores the cursor as it found it
  Transcript t;
  rec.read(&m, &t, reference);
  return t;
}

// Each length from 0 to the full message is read four times. The engine's results with 0x00 and
// 0xff behind the data must match, which shows that the tail has no influence, and then they must
// equal the reference's. The fourth read holds the reference to the same rule, so that it is a
// fair measure.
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
    // Two of the sixteen bytes count as received. The 32-bit read takes 34 12 and two zeros,
    // lowest byte first, giving 0x1234 for either tail; using the 0xff bytes would give
    // 0xffff1234.
    m.cursize = 2;
    MSG_BeginReadingOOB(&m);
    EXPECT_EQ(MSG_ReadBits(&m, 32), 0x1234) << (int)tail;
    // The position still moves by the full four bytes, past cursize, which is how a caller can
    // tell that the read ran over.
    EXPECT_EQ(m.readcount, 4);
  }
}


// ---- the differential test
// The whole storage after writing, and what a writer leaves in the message.
struct Written {
  // Kept whole, not cut to cursize, so a coder that touches a byte beyond the message's end is
  // caught as well.
  std::vector<byte> storage;
  int cursize, bit, uncompsize, bloc;
  brboolean overflowed;
  bool operator==(const Written &o) const {
    return storage == o.storage && cursize == o.cursize && bit == o.bit && uncompsize == o.uncompsize &&
           bloc == o.bloc && overflowed == o.overflowed;
  }
};

// Failure text: the counters, then the bytes in hex up to two past cursize, limited to the
// storage, to show what was left just behind the message.
std::string Describe(const Written &w) {
  return "cursize " + std::to_string(w.cursize) + " bit " + std::to_string(w.bit) + " uncompsize " +
         std::to_string(w.uncompsize) + " overflowed " + std::to_string(w.overflowed) + ": " +
         HexOf(w.storage.data(), std::min<int>((int)w.storage.size(), w.cursize + 2));
}

template <typename F>
Written WriteWith(const std::vector<byte> &garbage, F write) {
  // Works on its own copy of garbage, so two calls with the same garbage start from identical
  // storage and cursor, and a difference in the results comes from the coder alone.
  Written w{garbage, 0, 0, 0, 0, brfalse};
  msg_t m;
  MSG_Init(&m, w.storage.data(), (int)w.storage.size());
  Huff_setBloc(-7);
  write(&m);
  w.cursize = m.cursize;
  w.bit = m.bit;
  w.uncompsize = m.uncompsize;
  w.bloc = Huff_getBloc();
  w.overflowed = m.overflowed;
  return w;
}

// The change counters of both coders, to compare what one run added to each.
struct Counters {
  std::vector<int> entity, player, pc;
  // Takes a copy of the engine's use counts per field and its 256 pcount entries; Reference() does
  // the same for the tables in msgref. The counts live on between tests, so one snapshot alone
  // says little.
  static Counters Engine() {
    Counters c;
    for (int i = 0; i < numEntityStateFields; i++) c.entity.push_back(entityStateFields[i].used);
    for (int i = 0; i < numPlayerStateFields; i++) c.player.push_back(playerStateFields[i].used);
    c.pc.assign(pcount, pcount + 256);
    return c;
  }
  static Counters Reference() {
    Counters c;
    for (int i = 0; i < numEntityStateFields; i++) c.entity.push_back(msgref::entityStateFields[i].used);
    for (int i = 0; i < numPlayerStateFields; i++) c.player.push_back(msgref::playerStateFields[i].used);
    c.pc.assign(msgref::pcount, msgref::pcount + 256);
    return c;
  }
  // Subtracts an earlier snapshot entry by entry: a field at 5 before and 8 now gives 3. Both must
  // come from the same coder; the two differences can then be compared across coders whatever
  // earlier tests added.
  Counters Since(const Counters &before) const {
    Counters d = *this;
    for (size_t i = 0; i < d.entity.size(); i++) d.entity[i] -= before.entity[i];
    for (size_t i = 0; i < d.player.size(); i++) d.player[i] -= before.player[i];
    for (size_t i = 0; i < d.pc.size(); i++) d.pc[i] -= before.pc[i];
    return d;
  }
  bool operator==(const Counters &o) const { return entity == o.entity && player == o.player && pc == o.pc; }
};

TEST(CoderDifferential, TheBenchmarkTrafficCodesAndDecodesTheSame) {
  std::mt19937 rng(86);
  TrafficWorld prev, now;
  Traffic_Init(rng, &now);
  // A fixed non-zero fill, so a byte that one coder writes or clears and the other leaves alone
  // shows in the comparison.
  const std::vector<byte> garbage(16384, 0xa5);
  const Counters engineBefore = Counters::Engine(), referenceBefore = Counters::Reference();
  for (int f = 0; f < 2000; f++) {
    // The base is the exact previous world, so each frame is a delta of one step.
    prev = now;
    Traffic_Advance(rng, f, &now);
    Written e = WriteWith(garbage, [&](msg_t *m) { Traffic_Write<EngineCoder>(m, f, prev, now); });
    Written r = WriteWith(garbage, [&](msg_t *m) { Traffic_Write<ReferenceCoder>(m, f, prev, now); });
    ASSERT_TRUE(e == r) << "frame " << f << "\n" << Describe(e) << "\n" << Describe(r);

    msg_t a, b;
    MSG_Init(&a, e.storage.data(), (int)e.storage.size());
    a.cursize = e.cursize;
    // Both readers use the engine's bytes, which the check above has just found equal to the
    // reference's. Each has its own position.
    b = a;
    TrafficWorld gotA = prev, gotB = prev;
    const long long checkA = Traffic_Read<EngineCoder>(&a, f, prev, &gotA);
    const long long checkB = Traffic_Read<ReferenceCoder>(&b, f, prev, &gotB);
    ASSERT_EQ(checkA, checkB);
    ASSERT_EQ(memcmp(&gotA, &gotB, sizeof gotA), 0) << "frame " << f;
    // Agreement between the coders could hide an error they share, so the result is also held
    // against the world that was written.
    ASSERT_EQ(memcmp(&gotA, &now, sizeof now), 0) << "frame " << f << " did not round-trip";
    ASSERT_EQ(a.bit, b.bit);
    ASSERT_EQ(a.readcount, b.readcount);
  }
  EXPECT_TRUE(Counters::Engine().Since(engineBefore) == Counters::Reference().Since(referenceBefore));
}

// ---- generated deltas
uint32_t RandomMember(std::mt19937 &rng) {
  // Values around the edge between the float encodings: -4096 and 4095 are whole numbers that
  // still take the short form, 4096 is just outside it, and 10.5 and -3.25 have fractions.
  static const float floats[] = {0.0f, -0.0f, 1.0f, -4096.0f, 4095.0f, 4096.0f, 10.5f, -3.25f, 1e9f};
  switch (rng() % 8) {
  case 0: return 0;
  case 1: return rng() % 4;
  case 2: return rng() % 1024;
  case 3: {
    float f = floats[rng() % (sizeof floats / sizeof floats[0])];
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
  }
  case 4: {
    // Whole numbers from -4500 to 4499, which cross both ends of the short form's range of -4096
    // to 4095.
    float f = (float)((int)(rng() % 9000) - 4500);
    uint32_t b;
    memcpy(&b, &f, sizeof b);
    return b;
  }
  case 5: return 0x7fc00000u; // a NaN
  default: return rng();
  }
}

// A copy of `base` with about `changes` of its 32-bit members replaced.
template <typename T>
T Changed(std::mt19937 &rng, const T &base, int changes) {
  T t = base;
  // Treats the record as 32-bit words, so any of them can change, including ones a delta does not
  // carry. An index may come up twice or the new value equal the old, so fewer than changes may
  // really differ.
  uint32_t *words = (uint32_t *)&t;
  for (int k = 0; k < changes; k++) words[rng() % (sizeof(T) / 4)] = RandomMember(rng);
  return t;
}

template <typename T>
T RandomState(std::mt19937 &rng) {
  T t{};
  return Changed(rng, t, (int)(rng() % 40));
}

usercmd_t RandomCommand(std::mt19937 &rng, const usercmd_t *base) {
  usercmd_t c = base ? *base : usercmd_t{};
  const int pick = (int)(rng() % 4);
  // One pick in four jumps to a random time, one adds 0 to 299, and two add 0 to 255. A step up to
  // 255 fits the one-byte form, so 0 to 299 crosses into the long one.
  c.serverTime = pick == 0 ? (int)rng() : c.serverTime + (int)(rng() % (pick == 1 ? 300 : 256));
  for (int k = 0; k < 3; k++) {
    if (rng() % 3 == 0) c.angles[k] = (int)(rng() % 65536);
  }
  if (rng() % 2) c.forwardmove = (signed char)rng();
  // Half of these are -128, the one value the readers do not give back, so the limiting of
  // movement is compared too.
  if (rng() % 3 == 0) c.rightmove = (signed char)(rng() % 2 ? -128 : rng());
  if (rng() % 4 == 0) c.upmove = (signed char)rng();
  if (rng() % 4 == 0) c.buttons[rng() % 2] = (byte)rng();
  if (rng() % 5 == 0) c.weapon = (byte)rng();
  if (rng() % 6 == 0) c.flags = (byte)rng();
  if (rng() % 6 == 0) c.doubleTap = (byte)(rng() % 8);
  if (rng() % 7 == 0) c.identClient = (byte)rng();
  return c;
}

// Looks at the transmitted fields alone, four bytes each by bit pattern. A difference in another
// member still counts as unchanged, and 0.0 against -0.0 counts as a change.
bool EntityUnchanged(const entityState_t &a, const entityState_t &b) {
  for (int i = 0; i < numEntityStateFields; i++) {
    if (memcmp((const byte *)&a + entityStateFields[i].offset, (const byte *)&b + entityStateFields[i].offset, 4)) return false;
  }
  return true;
}

enum DeltaKind { D_ENTITY, D_REMOVE, D_PLAYER, D_PLAYER_NULL, D_COMMAND_KEYED, D_COMMAND, D_BITS, D_STRING, D_KINDS };
// Every operation gets all its inputs filled whatever its kind, and the writer and reader pick
// those that the kind needs.
struct DeltaOp {
  DeltaKind kind;
  entityState_t entFrom, entTo;
  playerState_t psFrom, psTo;
  usercmd_t cmdFrom, cmdTo;
  brboolean force;
  int key, bits, value;
  std::string text;
};

std::vector<DeltaOp> RandomDeltaOps(std::mt19937 &rng, int count) {
  std::vector<DeltaOp> ops(count);
  for (DeltaOp &op : ops) {
    op.kind = (DeltaKind)(rng() % D_KINDS);
    op.entFrom = RandomState<entityState_t>(rng);
    op.entFrom.number = (int)(rng() % MAX_GENTITIES);
    op.entTo = Changed(rng, op.entFrom, (int)(rng() % 12));
    // Changed() may have overwritten the number with anything, and an entity number out of range
    // is a fatal error for the writer.
    op.entTo.number = op.entFrom.number;
    op.psFrom = RandomState<playerState_t>(rng);
    op.psTo = Changed(rng, op.psFrom, (int)(rng() % 16));
    op.cmdFrom = RandomCommand(rng, nullptr);
    op.cmdTo = RandomCommand(rng, &op.cmdFrom);
    op.force = (brboolean)(rng() % 2);
    op.key = (int)rng();
    const int width = 1 + (int)(rng() % 32);
    op.bits = rng() % 3 == 0 && width < 32 ? -width : width;
    op.value = (int)rng();
    const int len = (int)(rng() % 30);
    for (int k = 0; k < len; k++) op.text += (char)(1 + rng() % 255);
  }
  return ops;
}

template <typename C>
void WriteDeltaOps(msg_t *m, const std::vector<DeltaOp> &ops) {
  for (const DeltaOp &op : ops) {
    switch (op.kind) {
    case D_ENTITY: C::WriteDeltaEntity(m, &op.entFrom, &op.entTo, op.force); break;
    case D_REMOVE: C::WriteDeltaEntity(m, &op.entFrom, nullptr, op.force); break;
    case D_PLAYER: C::WriteDeltaPlayerstate(m, &op.psFrom, &op.psTo); break;
    case D_PLAYER_NULL: C::WriteDeltaPlayerstate(m, nullptr, &op.psTo); break;
    case D_COMMAND_KEYED: C::WriteDeltaUsercmdKey(m, op.key, &op.cmdFrom, &op.cmdTo); break;
    case D_COMMAND: C::WriteDeltaUsercmd(m, &op.cmdFrom, &op.cmdTo); break;
    case D_BITS: C::WriteBits(m, op.value, op.bits); break;
    case D_STRING: C::WriteString(m, op.text.c_str()); break;
    default: break;
    }
  }
}

// Reads the program back; entity and player deltas are screened as a client
// would meet them: a refused count ends the read (it would be a drop).
template <typename C>
void ReadDeltaOps(msg_t *m, const std::vector<DeltaOp> &ops, Transcript *t) {
  for (const DeltaOp &op : ops) {
    switch (op.kind) {
    case D_ENTITY:
    case D_REMOVE: {
      // An unforced delta without changes leaves no bits at all. Reading on would take the next
      // operation's bits for an entity number.
      if (op.kind == D_ENTITY && !op.force && EntityUnchanged(op.entFrom, op.entTo)) break; // nothing was written
      const int number = C::ReadBits(m, GENTITYNUM_BITS);
      t->Add(number);
      msg_t look = *m;
      // For a removal the first bit is 1, so no count is looked for and the check passes straight
      // to the reader.
      if (!C::ReadBits(&look, 1) && C::ReadBits(&look, 1)) {
        const int lc = C::ReadByte(&look);
        if (lc < 0 || lc > numEntityStateFields) return;
      }
      entityState_t e;
      C::ReadDeltaEntity(m, &op.entFrom, &e, number);
      t->AddBytes(&e, sizeof e);
      break;
    }
    case D_PLAYER:
    case D_PLAYER_NULL: {
      msg_t look = *m;
      const int lc = C::ReadByte(&look);
      if (lc < 0 || lc > numPlayerStateFields) return;
      playerState_t p;
      C::ReadDeltaPlayerstate(m, op.kind == D_PLAYER ? &op.psFrom : nullptr, &p);
      t->AddBytes(&p, sizeof p);
      break;
    }
    case D_COMMAND_KEYED:
    case D_COMMAND: {
      usercmd_t c;
      if (op.kind == D_COMMAND_KEYED) C::ReadDeltaUsercmdKey(m, op.key, &op.cmdFrom, &c);
      else C::ReadDeltaUsercmd(m, &op.cmdFrom, &c);
      t->AddBytes(&c, sizeof c);
      break;
    }
    case D_BITS: t->Add(C::ReadBits(m, op.bits)); break;
    case D_STRING: t->Add((long long)std::hash<std::string>()(C::ReadString(m))); break;
    default: break;
    }
    t->AddState(*m);
  }
}

TEST(CoderDifferential, GeneratedMessagesCodeAndDecodeTheSame) {
  std::mt19937 rng(82);
  const Counters engineBefore = Counters::Engine(), referenceBefore = Counters::Reference();
  for (int round = 0; round < 3000; round++) {
    // small storage now and then, so that writers meet the overflow rule
    const int size = round % 4 == 0 ? 34 + (int)(rng() % 200) : 600 + (int)(rng() % 3000);
    std::vector<byte> garbage(size);
    for (byte &b : garbage) b = (byte)rng();
    // A round holds either typed values or deltas, never both: the other list is drawn with a
    // count of 0.
    const bool typed = round % 3 == 0;
    const std::vector<DeltaOp> deltas = RandomDeltaOps(rng, typed ? 0 : 1 + (int)(rng() % 12));
    const std::vector<Op> values = RandomOps(rng, typed ? 1 + (int)(rng() % 60) : 0);
    // The coder argument is an empty object passed for its type alone, so one lambda can write the
    // same program through either coder.
    auto write = [&](auto coder, msg_t *m) {
      using C = decltype(coder);
      WriteDeltaOps<C>(m, deltas);
      WriteOps<C>(m, values);
    };
    Written e = WriteWith(garbage, [&](msg_t *m) { write(EngineCoder{}, m); });
    Written r = WriteWith(garbage, [&](msg_t *m) { write(ReferenceCoder{}, m); });
    ASSERT_TRUE(e == r) << "round " << round << "\n" << Describe(e) << "\n" << Describe(r);

    // the whole message, then cut short with stale bytes after the cut
    for (int cut : {e.cursize, (int)(rng() % (e.cursize + 1))}) {
      std::vector<byte> storage = e.storage;
      // Overwrites everything from the cut to the end of storage, including the rest of the real
      // message, so a reader that looks past cursize meets random bytes. The second cut is
      // anywhere from 0 to the full length.
      for (int k = cut; k < (int)storage.size(); k++) storage[k] = (byte)rng();
      Transcript ta, tb;
      for (int which = 0; which < 2; which++) {
        msg_t m;
        MSG_Init(&m, storage.data(), (int)storage.size());
        m.cursize = cut;
        Huff_setBloc(-7);
        if (which == 0) {
          ReadDeltaOps<EngineCoder>(&m, deltas, &ta);
          ReadOps<EngineCoder>(&m, values, &ta);
        } else {
          ReadDeltaOps<ReferenceCoder>(&m, deltas, &tb);
          ReadOps<ReferenceCoder>(&m, values, &tb);
        }
      }
      ASSERT_EQ(ta.v, tb.v) << "round " << round << ", cut to " << cut << " of " << e.cursize;
    }
  }
  // Covers the writes and reads of all rounds, overflowing and cut ones included, as both coders
  // were given the same work.
  EXPECT_TRUE(Counters::Engine().Since(engineBefore) == Counters::Reference().Since(referenceBefore));
}

// Plain mode and the switch to it part way: the same bytes both ways.
TEST(CoderDifferential, PlainModeAndTheSwitchToItCodeTheSame) {
  std::mt19937 rng(4104);
  for (int round = 0; round < 300; round++) {
    // Between 64 and 263 bytes for up to 40 values of at most four bytes each. 160 bytes do not
    // fit the smallest storage, so some rounds can overflow.
    std::vector<byte> garbage(64 + rng() % 200);
    for (byte &b : garbage) b = (byte)rng();
    std::vector<int> values(1 + rng() % 40);
    for (int &v : values) v = (int)rng();
    auto write = [&](auto coder, msg_t *m) {
      using C = decltype(coder);
      // Odd rounds are plain from the start. Even rounds begin in coded mode and switch before the
      // middle value; with a single value that is before the first, as 1 / 2 is 0.
      if (round % 2) m->oob = brtrue;
      for (size_t i = 0; i < values.size(); i++) {
        if (i == values.size() / 2 && !m->oob) MSG_Uncompressed(m);
        // The two lowest bits pick the writer, and the byte and short cases shift by 8 so that the
        // written value does not depend on that choice.
        switch (values[i] & 3) {
        case 0: C::WriteByte(m, values[i] >> 8); break;
        case 1: C::WriteShort(m, values[i] >> 8); break;
        case 2: C::WriteLong(m, values[i]); break;
        default: C::WriteData(m, &values[i], 3); break;
        }
      }
    };
    Written e = WriteWith(garbage, [&](msg_t *m) { write(EngineCoder{}, m); });
    Written r = WriteWith(garbage, [&](msg_t *m) { write(ReferenceCoder{}, m); });
    ASSERT_TRUE(e == r) << "round " << round << "\n" << Describe(e) << "\n" << Describe(r);
  }
}

}  // namespace
