// msg_reference.cpp: the message coder as it was before the batched one,
// kept bit for bit for the tests and the benchmarks' "before" figures (see
// msg_reference.h). Reads follow the engine's rule: bits at or past the
// received data (cursize) read as 0.
#include "msg_reference.h"

namespace msgref {

// While this is set, `use_tables` answers false, so whole bytes go through the engine's
// `Huff_offsetTransmit` and `Huff_offsetReceive`. Clearing it lets the same calls use the lookup
// tables and the byte shortcuts. The flag is tested anew on each call of `use_tables`, so a caller
// can switch paths between two messages.
bool treeWalk = true;

// ---- the string readers' results
static char msgString[MAX_STRING_CHARS];
// Each of the three string readers has a buffer of its own, so a line and a string can be held
// side by side. A second call of the same reader overwrites its earlier result, so copy what must
// last.
static char msgLine[MAX_STRING_CHARS];
static char msgBigString[BIG_INFO_STRING];

#define HUFF_LOOKUP_BITS 11 // the longest code of the static tree
typedef struct {
  uint32_t bits; // first bit of the code at bit 0
  int length;
} huffCode_t;
// One entry for each possible value of the next HUFF_LOOKUP_BITS bits: the symbol whose code those
// bits begin with, and how many of them that code uses up.
typedef struct {
  short symbol;
  short length;
} huffLookup_t;
// Indexed by symbol up to and including HUFF_NYT, the escape leaf, which has a code in the tree
// like the byte values. These are the writer's codes, taken from the compressor tree.
static huffCode_t staticCodes[HUFF_NYT + 1];
static huffLookup_t staticLookup[1 << HUFF_LOOKUP_BITS];
static brboolean staticTables; // false: a code was too long, walk the trees

// The code of `sym` in `tree`, first bit at bit 0; false when longer than the lookup.
static brboolean code_of(const huff_t *tree, int sym, huffCode_t *code) {
  code->bits = 0;
  code->length = 0;
  // The climb goes from leaf to root and so finds the last bit first; shifting left at each step
  // leaves the root's branch at bit 0. A leaf reached by right, right, left is met as 0, 1, 1 and
  // becomes binary 011, whose bits from bit 0 up are 1, 1, 0.
  for (const node_t *n = tree->loc[sym]; n && n->parent; n = n->parent) {
    // Tested before a bit is added, so a code of exactly 11 bits passes and a twelfth bit is
    // refused.
    if (code->length == HUFF_LOOKUP_BITS) return brfalse;
    code->bits = (code->bits << 1) | (n->parent->right == n ? 1u : 0u);
    code->length++;
  }
  return brtrue;
}

// Writer codes come from the compressor tree, the reader's lookup from the decompressor tree. One
// code too long in either tree ends the build with `staticTables` still false, and the half-filled
// tables are then left unused.
static void build_static_tables(void) {
  staticTables = brfalse;
  for (int sym = 0; sym <= HUFF_NYT; sym++) {
    huffCode_t dec;
    if (!code_of(&msgHuff.compressor, sym, &staticCodes[sym]) || !code_of(&msgHuff.decompressor, sym, &dec)) return;
    // The bits after a code belong to whatever follows it, so the symbol is entered once for each
    // value they can take. A 3-bit code with bits 3 leaves 8 free bits and fills 256 entries: 3,
    // 11, 19 and so on in steps of 8.
    for (uint32_t ext = 0; (ext << dec.length) < (1u << HUFF_LOOKUP_BITS); ext++) {
      huffLookup_t *l = &staticLookup[dec.bits | (ext << dec.length)];
      l->symbol = (short)sym;
      l->length = (short)dec.length;
    }
  }
  staticTables = brtrue;
}

// Writes `length` bits at *bit bit by bit, as the tree's coder does: a byte
// is cleared as its bit 0 is written, nothing is stored outside 0 .. limit - 1.
static void put_code_slow(byte *data, int *bit, uint32_t bits, int length, int limit) {
  for (int k = 0; k < length; k++) Huff_putBit((int)((bits >> k) & 1), data, bit, limit);
}

// The same, in at most three byte stores when the whole code lies inside
// the limit: the first byte keeps its lower bits (or is cleared when the
// code starts at its bit 0), the following ones are cleared by the code.
static inline void put_code(byte *data, int *bit, uint32_t bits, int length, int limit) {
  const int pos = *bit;
  // Subtracting from `limit` avoids the overflow that `pos + length` could have near the top of
  // the int range. A limit smaller than the code makes the right side negative and sends the call
  // to the slow path.
  if (pos >= 0 && pos <= limit - length) {
    byte *p = data + (pos >> 3);
    // For a 5-bit code at position 13 the first byte is 1 and the shift 5. Since 5 + 5 = 10 passes
    // 8, the two bits left over go into byte 2.
    const int shift = pos & 7;
    const uint32_t x = bits << shift;
    // Clearing a byte when its bit 0 is written means the buffer need not be zeroed beforehand. It
    // also means that bits must be appended in order: a write that starts at bit 0 of a byte wipes
    // what the byte held.
    p[0] = shift ? (byte)(p[0] | x) : (byte)x;
    if (shift + length > 8) {
      p[1] = (byte)(x >> 8);
      // A third byte is needed only when shift and length pass 16, such as shift 6 with an 11-bit
      // code, 17 in all.
      if (shift + length > 16) p[2] = (byte)(x >> 16);
    }
    *bit = pos + length;
  } else {
    put_code_slow(data, bit, bits, length, limit);
  }
  // The engine's coder keeps its position in this global too. It is brought up to date after
  // either path, so that code using it sees the same state whichever path ran.
  huffBloc = *bit;
}

// The next HUFF_LOOKUP_BITS bits at `pos`, bit by bit as the tree walk
// reads them: bits outside 0 .. limit - 1 read as 0.
static uint32_t peek_bits_slow(const byte *data, int pos, int limit) {
  uint32_t word = 0;
  for (int k = 0; k < HUFF_LOOKUP_BITS; k++) {
    // Widened to 64 bits so that a position near INT32_MAX cannot overflow when `k` is added.
    const int64_t at = (int64_t)pos + k;
    if (at >= 0 && at < limit) word |= (uint32_t)((data[at >> 3] >> (at & 7)) & 1) << k;
  }
  return word;
}

// One load of four bytes when they all lie inside the limit: a read never
// touches a byte at or beyond it (nor beyond maxsize).
static inline uint32_t peek_bits(const byte *data, int pos, int limit) {
  // The load starts at the byte holding `pos`, at or before `pos` itself, so 32 bits left from
  // `pos` keep its four bytes inside the limit. After a shift of at most 7, 25 bits remain, more
  // than the 11 needed.
  if (pos >= 0 && pos <= limit - 32) {
    uint32_t word;
    // `memcpy` allows an unaligned address. The shift that follows relies on the first byte
    // landing in the low bits of the word, as on a little-endian machine.
    memcpy(&word, data + (pos >> 3), 4);
    return (word >> (pos & 7)) & ((1u << HUFF_LOOKUP_BITS) - 1);
  }
  return peek_bits_slow(data, pos, limit);
}

// The tables, built from the engine's trees on first use; false: walk the trees.
static bool use_tables(void) {
  // Remembers that a build was tried, whether or not it worked, so a tree with too long a code is
  // not examined again on each byte.
  static bool built;
  if (treeWalk) return false;
  // The tables are read out of the engine's trees, so the trees must exist before
  // `build_static_tables` runs.
  if (!msgInit) ::MSG_initHuffman();
  if (!built) {
    build_static_tables();
    built = true;
  }
  return staticTables;
}

// Writes one whole byte value as its Huffman code. `ch` indexes `staticCodes` directly, so the
// caller masks it to 0 .. 255 first.
static inline void static_transmit(int ch, byte *fout, int *offset, int limit) {
  if (!use_tables()) {
    Huff_offsetTransmit(&msgHuff.compressor, ch, fout, offset, limit);
    return;
  }
  const huffCode_t *code = &staticCodes[ch];
  put_code(fout, offset, code->bits, code->length, limit);
}

static inline int static_receive(const byte *fin, int *offset, int limit) {
  int sym;
  if (!use_tables()) {
    Huff_offsetReceive(msgHuff.decompressor.tree, &sym, fin, offset, limit);
    return sym;
  }
  // On the table path bits past the limit read as 0 but still find an entry, and the offset moves
  // on by its length. That is how a reader running off the end pushes `readcount` beyond
  // `cursize`, which the typed readers test.
  const huffLookup_t *l = &staticLookup[peek_bits(fin, *offset, limit)];
  *offset += l->length;
  huffBloc = *offset;
  return l->symbol;
}

// ---- bits
static inline int bit_limit(const msg_t *msg) {
  // Turns a size in bytes into bits without overflow: sizes of INT32_MAX / 8 and up are held at
  // 2147483640, the largest multiple of 8 in an int. A size of zero or less gives 0, which leaves
  // no bit to write.
  if (msg->maxsize <= 0) return 0;
  return msg->maxsize < INT32_MAX / 8 ? msg->maxsize * 8 : INT32_MAX / 8 * 8;
}

// Bytes a reader may use: what was received, inside the storage.
static inline int read_bytes(const msg_t *msg) {
  const int n = msg->cursize < msg->maxsize ? msg->cursize : msg->maxsize;
  return n > 0 ? n : 0;
}

// The reader's counterpart of `bit_limit`: it ends at the received bytes and not at the storage,
// so stale bytes after `cursize` do not leak into a value.
static inline int read_limit(const msg_t *msg) {
  const int n = read_bytes(msg);
  return n < INT32_MAX / 8 ? n * 8 : INT32_MAX / 8 * 8;
}

// The common case of the bit stream, one whole byte well inside the
// buffer, straight through the tables: the same bits, symbol and positions
// as the general paths below. False when it does not apply.
static inline bool write_byte_fast(msg_t *msg, uint32_t v) {
  // Both refusals come before anything is changed, so a caller can go on to the general path with
  // the message as it was. The callers must test for room and count `uncompsize` themselves; this
  // does neither.
  if (msg->oob || !use_tables()) return false;
  const int pos = msg->bit;
  const huffCode_t *code = &staticCodes[v & 0xff];
  if (pos < 0 || pos > bit_limit(msg) - code->length) return false;
  byte *p = msg->data + (pos >> 3);
  const int shift = pos & 7;
  const uint32_t x = code->bits << shift;
  p[0] = shift ? (byte)(p[0] | x) : (byte)x;
  if (shift + code->length > 8) {
    p[1] = (byte)(x >> 8);
    if (shift + code->length > 16) p[2] = (byte)(x >> 16);
  }
  const int end = pos + code->length;
  msg->bit = end;
  huffBloc = end;
  // Counts the byte that holds the next free bit, even when nothing is in it yet: an end at bit 5
  // gives 1, an end at bit 8 gives 2. The general path uses the same sum, so the two agree on
  // `cursize`.
  msg->cursize = (end >> 3) + 1;
  return true;
}

static inline bool read_byte_fast(msg_t *msg, int *sym) {
  if (msg->oob || !use_tables()) return false;
  const int pos = msg->bit;
  // Wants 32 received bits from `pos` on, so that the four-byte load stays inside them. The last
  // few bytes of a message therefore take the general path, which gives zeros past the end.
  if (pos < 0 || pos > read_limit(msg) - 32) return false;
  uint32_t word;
  memcpy(&word, msg->data + (pos >> 3), 4);
  const huffLookup_t *l = &staticLookup[(word >> (pos & 7)) & ((1u << HUFF_LOOKUP_BITS) - 1)];
  const int end = pos + l->length;
  msg->bit = end;
  huffBloc = end;
  msg->readcount = (end >> 3) + 1;
  // the escape leaf is in the static tree too; a peer that sends its code gets a 0 byte
  *sym = l->symbol > 255 ? 0 : l->symbol;
  return true;
}

void MSG_WriteBits(msg_t *msg, int value, int bits) {
  msg->uncompsize += bits;
  // Without MSG_MIN_ROOM bytes left, nothing is written and the message is flagged instead of
  // raising an error. `cursize` stays put, so later writes are refused too until the message is
  // reset; callers find out from `overflowed`.
  if (msg->maxsize - msg->cursize < MSG_MIN_ROOM) {
    msg->overflowed = brtrue;
    return;
  }
  if (bits == 0 || bits < -31 || bits > 32) Com_Error(ERR_DROP, "MSG_WriteBits: bad bits %i", bits);
  // The sign of a width matters to the reader alone, where it asks for sign extension. The bits
  // written for -16 and 16 are the same.
  if (bits < 0) bits = -bits;

  uint32_t v = (uint32_t)value;
  if (bits == 8 && write_byte_fast(msg, v)) return;
  // Out-of-band messages carry plain little-endian bytes without Huffman codes, which is why only
  // whole widths of 8, 16 and 32 are allowed.
  if (msg->oob) {
    if (bits != 8 && bits != 16 && bits != 32) Com_Error(ERR_DROP, "can't read %d bits", bits);
    // little-endian at byte position cursize; the room test above keeps it inside
    byte *p = msg->data + msg->cursize;
    for (int i = 0; i < bits / 8; i++) p[i] = (byte)(v >> (8 * i));
    msg->cursize += bits / 8;
    msg->bit += bits;
    return;
  }

  // Drops bits above the width, so a negative or too large value cannot spill into what follows. A
  // width of 32 is left out because shifting a 32-bit value by 32 is undefined.
  if (bits < 32) v &= (1u << bits) - 1;
  int limit = bit_limit(msg);
  // The odd low bits go first and uncoded, the rest as Huffman-coded bytes. For 677 in 10 bits,
  // the low two bits (binary 01) are written raw and then 677 >> 2 = 169 goes out as one byte. The
  // reader must split the width the same way.
  int nbits = bits & 7;
  for (int i = 0; i < nbits; i++) {
    Huff_putBit((int)(v & 1), msg->data, &msg->bit, limit);
    v >>= 1;
  }
  for (int i = nbits; i < bits; i += 8) {
    static_transmit((int)(v & 0xff), msg->data, &msg->bit, limit);
    v >>= 8;
  }
  msg->cursize = (msg->bit >> 3) + 1;
}

// The mirror of `MSG_WriteBits`: the caller must ask for the width that was written, since the
// stream carries no widths. A negative width reads the same bits and then extends the sign.
int MSG_ReadBits(msg_t *msg, int bits) {
  brboolean sgn = brfalse;
  if (bits < 0) {
    bits = -bits;
    sgn = brtrue;
  }

  if (bits == 8 && !sgn) {
    int sym;
    if (read_byte_fast(msg, &sym)) return sym;
  }

  uint32_t value = 0;
  if (msg->oob) {
    if (bits != 8 && bits != 16 && bits != 32) Com_Error(ERR_DROP, "can't read %d bits", bits);
    // bytes beyond the received data read as 0; the typed readers see readcount pass cursize
    for (int i = 0; i < bits / 8; i++) {
      // `readcount` is a byte position here, while the coded stream goes by `bit`. Both are
      // advanced below, whether or not the bytes were there.
      int at = msg->readcount + i;
      if (at >= 0 && at < read_bytes(msg)) value |= (uint32_t)msg->data[at] << (8 * i);
    }
    msg->readcount += bits / 8;
    msg->bit += bits;
  } else {
    int limit = read_limit(msg);
    int nbits = bits & 7;
    for (int i = 0; i < nbits; i++) value |= (uint32_t)Huff_getBit(msg->data, &msg->bit, limit) << i;
    for (int i = nbits; i < bits; i += 8) {
      int sym = static_receive(msg->data, &msg->bit, limit);
      // the escape leaf is in the static tree too; a peer that sends its code gets a 0 byte
      if (sym > 255) sym = 0;
      // Guards the shift: a byte that would land at bit 32 or above is consumed but not stored.
      if (i < 32) value |= (uint32_t)sym << i;
    }
    msg->readcount = (msg->bit >> 3) + 1;
  }

  // Copies the top bit of the field into the bits above it: with a width of -16, 0xFFFE has bit 15
  // set and becomes 0xFFFFFFFE, which is -2. A full 32 bits needs no extension, and the mask shift
  // would be undefined there.
  if (sgn && bits > 0 && bits < 32 && (value & (1u << (bits - 1)))) value |= ~((1u << bits) - 1);
  return (int)value;
}

// ---- writing
void MSG_WriteChar(msg_t *msg, int c) { msgref::MSG_WriteBits(msg, c, 8); }
void MSG_WriteByte(msg_t *msg, int c) {
  // The room test is repeated because `write_byte_fast` does not make it. `uncompsize` is added
  // only on this path; otherwise `MSG_WriteBits` counts the 8 bits, and adding them before the
  // test would count them twice.
  if (msg->maxsize - msg->cursize >= MSG_MIN_ROOM && write_byte_fast(msg, (uint32_t)c)) {
    msg->uncompsize += 8;
    return;
  }
  msgref::MSG_WriteBits(msg, c, 8);
}
// The low 16 bits travel; `MSG_ReadShort` restores the sign by its cast to short, so values from
// -32768 to 32767 come back unchanged.
void MSG_WriteShort(msg_t *msg, int c) { msgref::MSG_WriteBits(msg, c, 16); }
void MSG_WriteLong(msg_t *msg, int c) { msgref::MSG_WriteBits(msg, c, 32); }

void MSG_WriteFloat(msg_t *msg, float f) {
  int bits;
  // Sends the float's bit pattern, not its rounded value, so NaNs and -0.0 keep their bits.
  memcpy(&bits, &f, sizeof(bits));
  msgref::MSG_WriteBits(msg, bits, 32);
}

void MSG_WriteData(msg_t *msg, const void *data, int length) {
  const byte *p = (const byte *)data;
  // Bytes are written singly, each with its own room test, so a block that does not fit may be cut
  // part-way with `overflowed` set.
  for (int i = 0; i < length; i++) msgref::MSG_WriteByte(msg, p[i]);
}

static void write_string(msg_t *msg, const char *s, int limit, const char *complaint) {
  // A null string is sent as a lone zero byte, which the reader returns as an empty string, so the
  // two ends stay in step.
  if (!s) {
    msgref::MSG_WriteData(msg, "", 1);
    return;
  }
  int l = (int)strlen(s);
  // `limit` counts the terminator, so the longest text accepted has `limit` - 1 characters. A
  // longer one is replaced by an empty string rather than cut short.
  if (l >= limit) {
    Com_Printf("%s", complaint);
    msgref::MSG_WriteData(msg, "", 1);
    return;
  }
  msgref::MSG_WriteData(msg, s, l + 1);
}

void MSG_WriteString(msg_t *msg, const char *s) {
  write_string(msg, s, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigString(msg_t *msg, const char *s) {
  write_string(msg, s, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

// Maps a full turn to 256 steps: 90 degrees becomes 64. The mask wraps negative angles, so -90
// gives -64 and is sent as 192, the same direction as 270.
void MSG_WriteAngle(msg_t *msg, float f) { msgref::MSG_WriteByte(msg, (int)(f * 256 / 360) & 255); }
void MSG_WriteAngle16(msg_t *msg, float f) { msgref::MSG_WriteShort(msg, (int)(f * 65536 / 360) & 65535); }

// ---- reading
int MSG_ReadChar(msg_t *msg) {
  int c = (signed char)msgref::MSG_ReadBits(msg, 8);
  // A read that ran past the received bytes answers -1. Here a real byte of 255 gives -1 as well,
  // so a caller that must tell the two apart compares `readcount` with `cursize`.
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_ReadByte(msg_t *msg) {
  int c;
  // Both paths give 0 .. 255 for a byte, so the -1 set below means the end of the message and
  // nothing else. The string readers count on that.
  if (!read_byte_fast(msg, &c)) c = (unsigned char)msgref::MSG_ReadBits(msg, 8);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_LookaheadByte(msg_t *msg) {
  // Reading moves three positions: the coder's own, `readcount` and `bit`. All three are saved and
  // put back, or the next real read would start in the wrong place.
  const int bloc = Huff_getBloc();
  const int readcount = msg->readcount;
  const int bit = msg->bit;
  int c = msgref::MSG_ReadByte(msg);
  Huff_setBloc(bloc);
  msg->readcount = readcount;
  msg->bit = bit;
  return c;
}

int MSG_ReadShort(msg_t *msg) {
  int c = (short)msgref::MSG_ReadBits(msg, 16);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_ReadLong(msg_t *msg) {
  int c = msgref::MSG_ReadBits(msg, 32);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

float MSG_ReadFloat(msg_t *msg) {
  int bits = msgref::MSG_ReadBits(msg, 32);
  float f;
  memcpy(&f, &bits, sizeof(f));
  if (msg->readcount > msg->cursize) f = -1.0f;
  return f;
}

// The 16 bits come back signed, so angles return between -180 and just under 180: 270 degrees is
// written as 49152, read as -16384 and turned into -90.
float MSG_ReadAngle16(msg_t *msg) { return (float)msgref::MSG_ReadShort(msg) * (360.0f / 65536); }

void MSG_ReadData(msg_t *msg, void *data, int len) {
  byte *p = (byte *)data;
  // Past the end `MSG_ReadByte` gives -1, so the rest of the block is filled with 255. The caller
  // sees a short message by `readcount`, not by the data.
  for (int i = 0; i < len; i++) p[i] = (byte)msgref::MSG_ReadByte(msg);
}

// Reads up to `size` - 1 characters; a string longer than that leaves its
// rest unread in the message.
static char *read_string(msg_t *msg, char *buf, int size, brboolean stopAtLine) {
  int l = 0;
  do {
    int c = msgref::MSG_ReadByte(msg);
    // The end of the message closes the string just as its terminator does, so a cut message still
    // gives a terminated string.
    if (c == -1 || c == 0) break;
    // The newline is consumed but not stored, so the next call starts on the following line.
    if (stopAtLine && c == '\n') break;
    buf[l++] = (char)c;
  } while (l < size - 1);
  buf[l] = 0;
  return buf;
}

char *MSG_ReadString(msg_t *msg) { return read_string(msg, msgString, sizeof(msgString), brfalse); }
char *MSG_ReadBigString(msg_t *msg) { return read_string(msg, msgBigString, sizeof(msgBigString), brfalse); }
char *MSG_ReadStringLine(msg_t *msg) { return read_string(msg, msgLine, sizeof(msgLine), brtrue); }

// ---- limits and helpers
static const uint32_t kbitmask[32] = {
  0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F, 0x0000007F, 0x000000FF,
  0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF, 0x00003FFF, 0x00007FFF, 0x0000FFFF,
  0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF, 0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF,
  0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF, 0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

#define USERCMD_SHORT_TIME_BITS 8 // a server time within 255 ms of the last one travels as a byte
#define NEG_ZERO_BITS ((int)0x80000000)

// Counts sent entity deltas by how many table entries they had to cover. The index is `lc`, at
// most the 61 entries of `entityStateFields`.
int pcount[256];

// The variable's pointer may still be null, in which case the listings are off. A value of -1
// lists entities, -2 players, and anything above 1 both.
static int shownet(void) { return cl_shownet ? cl_shownet->integer : 0; }
static brboolean shownet_entities(void) { return (brboolean)(shownet() == -1 || shownet() > 1); }
static brboolean shownet_players(void) { return (brboolean)(shownet() == -2 || shownet() > 1); }

// Reads or writes a table field as one int, floats included, so a field listed in the tables must
// be four bytes wide. The cast drops const because the readers store through the result; the
// writers use it for reading alone.
static inline int *member(const void *state, const netField_t *field) {
  return (int *)((byte *)state + field->offset);
}

static inline float as_float(int bits) {
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

// A float that is a whole number in the biased range travels in
// FLOAT_INT_BITS. -0.0 is excluded so that its sign survives the trip; the
// reader takes either form, so the choice is the writer's alone.
static brboolean small_float(int bits, int *trunc) {
  if (bits == NEG_ZERO_BITS) return brfalse;
  float f = as_float(bits);
  // The range is tested before the cast below, since converting a float that does not fit an int
  // is undefined.
  if (!(f >= -FLOAT_INT_BIAS && f < FLOAT_INT_BIAS)) return brfalse; // NaN fails here too
  int t = (int)f;
  // Rejects fractions: 12.5 truncates to 12, which differs, so it travels as its full 32 bits.
  if ((float)t != f) return brfalse;
  *trunc = t;
  return brtrue;
}

// ---- field tables, in transmission order
#define NETF(x) #x, (int)offsetof(entityState_t, x)
// The order and widths are the wire format: fields are known by position alone, so reader and
// writer must share this table. Width 0 marks a float and the last column starts the `used`
// counter. A delta covers the entries up to the last changed one, so a change late in the table
// costs a flag bit for each entry before it. `number` is absent because it is sent ahead of the
// fields.
netField_t entityStateFields[] = {
  { NETF(eType), 8, 0 },
  { NETF(eFlags), 24, 0 },
  { NETF(pos.trType), 8, 0 },
  { NETF(pos.trTime), 32, 0 },
  { NETF(pos.trDuration), 32, 0 },
  { NETF(pos.trBase[ 0 ]), 0, 0 },
  { NETF(pos.trBase[ 1 ]), 0, 0 },
  { NETF(pos.trBase[ 2 ]), 0, 0 },
  { NETF(pos.trDelta[ 0 ]), 0, 0 },
  { NETF(pos.trDelta[ 1 ]), 0, 0 },
  { NETF(pos.trDelta[ 2 ]), 0, 0 },
  { NETF(apos.trType), 8, 0 },
  { NETF(apos.trTime), 32, 0 },
  { NETF(apos.trDuration), 32, 0 },
  { NETF(apos.trBase[ 0 ]), 0, 0 },
  { NETF(apos.trBase[ 1 ]), 0, 0 },
  { NETF(apos.trBase[ 2 ]), 0, 0 },
  { NETF(apos.trDelta[ 0 ]), 0, 0 },
  { NETF(apos.trDelta[ 1 ]), 0, 0 },
  { NETF(apos.trDelta[ 2 ]), 0, 0 },
  { NETF(time), 32, 0 },
  { NETF(time2), 32, 0 },
  { NETF(origin[ 0 ]), 0, 0 },
  { NETF(origin[ 1 ]), 0, 0 },
  { NETF(origin[ 2 ]), 0, 0 },
  { NETF(origin2[ 0 ]), 0, 0 },
  { NETF(origin2[ 1 ]), 0, 0 },
  { NETF(origin2[ 2 ]), 0, 0 },
  { NETF(angles[ 0 ]), 0, 0 },
  { NETF(angles[ 1 ]), 0, 0 },
  { NETF(angles[ 2 ]), 0, 0 },
  { NETF(angles2[ 0 ]), 0, 0 },
  { NETF(angles2[ 1 ]), 0, 0 },
  { NETF(angles2[ 2 ]), 0, 0 },
  { NETF(otherEntityNum), GENTITYNUM_BITS, 0 },
  { NETF(otherEntityNum2), GENTITYNUM_BITS, 0 },
  { NETF(groundEntityNum), GENTITYNUM_BITS, 0 },
  { NETF(loopSound), 8, 0 },
  { NETF(constantLight), 32, 0 },
  { NETF(modelindex), 9, 0 },
  { NETF(modelindex2), 9, 0 },
  { NETF(frame), 16, 0 },
  { NETF(clientNum), 8, 0 },
  { NETF(solid), 24, 0 },
  { NETF(event), 10, 0 },
  { NETF(eventParm), 8, 0 },
  { NETF(eventSequence), 8, 0 },
  { NETF(events[ 0 ]), 8, 0 },
  { NETF(events[ 1 ]), 8, 0 },
  { NETF(events[ 2 ]), 8, 0 },
  { NETF(events[ 3 ]), 8, 0 },
  { NETF(eventParms[ 0 ]), 8, 0 },
  { NETF(eventParms[ 1 ]), 8, 0 },
  { NETF(eventParms[ 2 ]), 8, 0 },
  { NETF(eventParms[ 3 ]), 8, 0 },
  { NETF(weapon), 8, 0 },
  { NETF(legsAnim), 10, 0 },
  { NETF(torsoAnim), 10, 0 },
  { NETF(generic1), 10, 0 },
  { NETF(misc), 16, 0 },
  { NETF(weaponAnim), 10, 0 },
};
const int numEntityStateFields = ARRAY_LEN(entityStateFields);

#define PSF(x) #x, (int)offsetof(playerState_t, x)
// The same layout for the player, with negative widths for `pm_time`, `weaponTime` and
// `viewheight`: those are sign-extended when read, while a positive width comes back as unsigned.
// The three arrays in `psArrays` are sent separately after these.
netField_t playerStateFields[] = {
  { PSF(commandTime), 32, 0 },
  { PSF(pm_type), 8, 0 },
  { PSF(bobCycle), 8, 0 },
  { PSF(pm_flags), 16, 0 },
  { PSF(pm_time), -16, 0 },
  { PSF(origin[ 0 ]), 0, 0 },
  { PSF(origin[ 1 ]), 0, 0 },
  { PSF(origin[ 2 ]), 0, 0 },
  { PSF(velocity[ 0 ]), 0, 0 },
  { PSF(velocity[ 1 ]), 0, 0 },
  { PSF(velocity[ 2 ]), 0, 0 },
  { PSF(weaponTime), -16, 0 },
  { PSF(gravity), 16, 0 },
  { PSF(speed), 16, 0 },
  { PSF(delta_angles[ 0 ]), 16, 0 },
  { PSF(delta_angles[ 1 ]), 16, 0 },
  { PSF(delta_angles[ 2 ]), 16, 0 },
  { PSF(groundEntityNum), GENTITYNUM_BITS, 0 },
  { PSF(legsTimer), 16, 0 },
  { PSF(torsoTimer), 16, 0 },
  { PSF(legsAnim), 10, 0 },
  { PSF(torsoAnim), 10, 0 },
  { PSF(movementDir), 8, 0 },
  { PSF(eFlags), 24, 0 },
  { PSF(eventSequence), 8, 0 },
  { PSF(events[ 0 ]), 8, 0 },
  { PSF(events[ 1 ]), 8, 0 },
  { PSF(events[ 2 ]), 8, 0 },
  { PSF(events[ 3 ]), 8, 0 },
  { PSF(eventParms[ 0 ]), 8, 0 },
  { PSF(eventParms[ 1 ]), 8, 0 },
  { PSF(eventParms[ 2 ]), 8, 0 },
  { PSF(eventParms[ 3 ]), 8, 0 },
  { PSF(clientNum), 8, 0 },
  { PSF(weapon), 7, 0 },
  { PSF(weaponstate), 4, 0 },
  { PSF(viewangles[ 0 ]), 0, 0 },
  { PSF(viewangles[ 1 ]), 0, 0 },
  { PSF(viewangles[ 2 ]), 0, 0 },
  { PSF(viewheight), -8, 0 },
  { PSF(damageEvent), 8, 0 },
  { PSF(damageYaw), 8, 0 },
  { PSF(damagePitch), 8, 0 },
  { PSF(damageCount), 8, 0 },
  { PSF(generic1), 10, 0 },
  { PSF(loopSound), 16, 0 },
  { PSF(grapplePoint[ 0 ]), 0, 0 },
  { PSF(grapplePoint[ 1 ]), 0, 0 },
  { PSF(grapplePoint[ 2 ]), 0, 0 },
  { PSF(Ammo), 12, 0 },
  { PSF(clips), 4, 0 },
  { PSF(tauntTimer), 12, 0 },
  { PSF(otherEntityNum), GENTITYNUM_BITS, 0 },
  { PSF(weaponAnim), 10, 0 },
};
const int numPlayerStateFields = ARRAY_LEN(playerStateFields);

// The members of a user command after its server time, in wire order.
typedef struct {
  int offset;
  int size;         // 4: int, 1: a byte or signed byte
  // Tells `ucmd_get` how to widen a one-byte member; four-byte members are copied whole and do not
  // look at it.
  brboolean isSigned;
  int bits;
} usercmdField_t;

#define UCF(x, sgn, bits) { (int)offsetof(usercmd_t, x), (int)sizeof(((usercmd_t *)0)->x), sgn, bits }
// Shared by the keyed and the plain coders, so a change here alters both formats. The server time
// is left out because it goes first, through `write_usercmd_time`.
static const usercmdField_t usercmdFields[] = {
  UCF(angles[0], brtrue, 16), UCF(angles[1], brtrue, 16), UCF(angles[2], brtrue, 16),
  UCF(forwardmove, brtrue, 8), UCF(rightmove, brtrue, 8), UCF(upmove, brtrue, 8),
  UCF(buttons[0], brfalse, 8), UCF(buttons[1], brfalse, 8),
  UCF(weapon, brfalse, 8), UCF(flags, brfalse, 8), UCF(doubleTap, brfalse, 3), UCF(identClient, brfalse, 8),
};

static int ucmd_get(const usercmd_t *cmd, const usercmdField_t *f) {
  const byte *p = (const byte *)cmd + f->offset;
  if (f->size == 4) {
    int v;
    memcpy(&v, p, sizeof(v));
    return v;
  }
  // Widens a byte 0xFF to -1 or 255 by the member's kind, so old and new values compare as the
  // game sees them.
  return f->isSigned ? (int)(signed char)*p : (int)*p;
}

static void ucmd_set(usercmd_t *cmd, const usercmdField_t *f, int v) {
  byte *p = (byte *)cmd + f->offset;
  // A one-byte member keeps the low eight bits, so a movement of -127, which arrives as 129, is
  // stored as the same byte and reads as -127 again. `memcpy` serves the four-byte members
  // whatever type they have.
  if (f->size == 4) memcpy(p, &v, sizeof(v));
  else *p = (byte)v;
}

// ---- single fields
void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits) {
  // An unchanged value costs one bit. The reader must therefore hold the same old value, since
  // that is what it keeps when the bit is 0.
  if (oldV == newV) {
    msgref::MSG_WriteBits(msg, 0, 1);
    return;
  }
  msgref::MSG_WriteBits(msg, 1, 1);
  msgref::MSG_WriteBits(msg, newV, bits);
}

int MSG_ReadDelta(msg_t *msg, int oldV, int bits) {
  if (msgref::MSG_ReadBits(msg, 1)) return msgref::MSG_ReadBits(msg, bits);
  return oldV;
}

void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV) {
  // Compared as floats, so 0.0 against -0.0 counts as unchanged, while a NaN differs even from
  // itself and is sent again.
  if (oldV == newV) {
    msgref::MSG_WriteBits(msg, 0, 1);
    return;
  }
  msgref::MSG_WriteBits(msg, 1, 1);
  msgref::MSG_WriteFloat(msg, newV);
}

float MSG_ReadDeltaFloat(msg_t *msg, float oldV) {
  if (msgref::MSG_ReadBits(msg, 1)) return as_float(msgref::MSG_ReadBits(msg, 32));
  return oldV;
}

void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits) {
  if (oldV == newV) {
    msgref::MSG_WriteBits(msg, 0, 1);
    return;
  }
  msgref::MSG_WriteBits(msg, 1, 1);
  // The key masks the value and `MSG_WriteBits` then cuts it to the width, so high key bits do not
  // travel. With key 0x1234 and width 8, the value 5 becomes 0x1231 and 0x31 is sent.
  msgref::MSG_WriteBits(msg, newV ^ key, bits);
}

int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits) {
  if (msgref::MSG_ReadBits(msg, 1)) {
    int width = bits < 0 ? -bits : bits;
    // The key is cut to the width before it is applied, as the writer's cut did: 0x31 ^ 0x34 gives
    // 5 again. With the whole key, 0x1200 would be left in the result.
    uint32_t mask = width >= 1 && width <= 32 ? kbitmask[width - 1] : 0;
    return (int)((uint32_t)msgref::MSG_ReadBits(msg, bits) ^ ((uint32_t)key & mask));
  }
  return oldV;
}

void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV) {
  if (oldV == newV) {
    msgref::MSG_WriteBits(msg, 0, 1);
    return;
  }
  int bits;
  memcpy(&bits, &newV, sizeof(bits));
  msgref::MSG_WriteBits(msg, 1, 1);
  // The key is applied to the float's bit pattern over the full 32 bits, so no mask is needed on
  // the reading side.
  msgref::MSG_WriteBits(msg, bits ^ key, 32);
}

float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV) {
  if (msgref::MSG_ReadBits(msg, 1)) return as_float(msgref::MSG_ReadBits(msg, 32) ^ key);
  return oldV;
}

// ---- entity states
static const entityState_t nullEntity = {};

void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to, brboolean force) {
  // No new state means the entity has gone: its number and a set bit are the whole record. With no
  // old state either there is nothing to tell.
  if (!to) {
    if (!from) return;
    if (shownet_entities()) Com_Printf("W|%3i: #%-3i remove\n", msg->cursize, from->number);
    msgref::MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
    msgref::MSG_WriteBits(msg, 1, 1);
    return;
  }
  if (to->number < 0 || to->number >= MAX_GENTITIES) {
    Com_Error(ERR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }
  // A missing baseline stands for a state of zeros. The reader makes the same replacement, so both
  // ends must agree on whether there was a baseline.
  if (!from) from = &nullEntity;

  int lc = 0;
  for (int i = 0; i < numEntityStateFields; i++) {
    netField_t *field = &entityStateFields[i];
    // Compared as raw ints, so -0.0 differs from 0.0 and an unchanged NaN counts as equal.
    if (*member(from, field) != *member(to, field)) {
      field->used++;
      // Ends as one past the last changed field. If `pos.trTime` (index 3) and `pos.trBase[0]`
      // (index 5) change, `lc` is 6: six fields get a flag and the rest are not mentioned.
      lc = i + 1;
    }
  }

  if (lc == 0) {
    // Without `force` an unchanged entity leaves no trace in the message, not even its number. The
    // receiver has to carry the old state over by itself.
    if (!force) return;
    msgref::MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    msgref::MSG_WriteBits(msg, 0, 1); // not removed
    msgref::MSG_WriteBits(msg, 0, 1); // no changes
    return;
  }
  pcount[lc]++;

  msgref::MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
  msgref::MSG_WriteBits(msg, 0, 1); // not removed
  msgref::MSG_WriteBits(msg, 1, 1); // changes follow
  msgref::MSG_WriteByte(msg, lc);

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &entityStateFields[i];
    const int fromV = *member(from, field), toV = *member(to, field);
    if (fromV == toV) {
      msgref::MSG_WriteBits(msg, 0, 1);
      continue;
    }
    msgref::MSG_WriteBits(msg, 1, 1);
    if (toV == 0) { // +0.0 or integer 0: one bit
      msgref::MSG_WriteBits(msg, 0, 1);
      continue;
    }
    msgref::MSG_WriteBits(msg, 1, 1);
    // Past the two flag bits an integer goes out in its table width. A float takes one more bit
    // that tells the short whole-number form from the raw 32 bits.
    if (field->bits) {
      msgref::MSG_WriteBits(msg, toV, field->bits);
      continue;
    }
    int trunc;
    if (small_float(toV, &trunc)) {
      msgref::MSG_WriteBits(msg, 0, 1);
      // The bias moves the range accepted by `small_float` up to start at 0, so the number travels
      // without a sign; the reader subtracts it again.
      msgref::MSG_WriteBits(msg, trunc + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
      msgref::MSG_WriteBits(msg, 1, 1);
      msgref::MSG_WriteBits(msg, toV, 32);
    }
  }
}

// The caller has already read the entity number and passes it in, as it needs it to find `from`
// and to notice the end marker.
void MSG_ReadDeltaEntity(msg_t *msg, const entityState_t *from, entityState_t *to, int number) {
  if (number < 0 || number >= MAX_GENTITIES) Com_Error(ERR_DROP, "Bad delta entity number: %i", number);
  if (!from) from = &nullEntity;
  const int startBit = msg->bit;

  if (msgref::MSG_ReadBits(msg, 1) == 1) {
    // A removed entity comes back zeroed with `number` set to ENTITYNUM_NONE, which is how the
    // caller recognises it.
    memset(to, 0, sizeof(*to));
    to->number = ENTITYNUM_NONE;
    if (shownet_entities()) Com_Printf("%3i: #%-3i remove\n", msg->readcount, number);
    return;
  }
  if (msgref::MSG_ReadBits(msg, 1) == 0) {
    *to = *from;
    to->number = number;
    return;
  }

  const int lc = msgref::MSG_ReadByte(msg);
  // The count comes from the peer and is used to index the table, so it is checked first. The -1
  // of a message that ran out is refused here too.
  if (lc < 0 || lc > numEntityStateFields) Com_Error(ERR_DROP, "invalid entityState field count");

  const brboolean print = shownet_entities();
  if (print) Com_Printf("%3i: #%-3i ", msg->readcount, number);

  // Fields that are not sent keep the old value, so the whole old state is copied before decoding.
  // `from` and `to` may be the same object.
  if (to != from) *to = *from;
  to->number = number;
  for (int i = 0; i < lc; i++) {
    const netField_t *field = &entityStateFields[i];
    int *toF = member(to, field);
    if (!msgref::MSG_ReadBits(msg, 1)) continue; // unchanged: already copied from `from`
    if (!msgref::MSG_ReadBits(msg, 1)) {
      *toF = 0; // 0 or +0.0
      continue;
    }
    if (field->bits) {
      *toF = msgref::MSG_ReadBits(msg, field->bits);
      if (print) Com_Printf("%s:%i ", field->name, *toF);
    } else if (msgref::MSG_ReadBits(msg, 1) == 0) {
      const int trunc = msgref::MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
      const float f = (float)trunc;
      // The field may be a float but `toF` is an int pointer; copying the bytes stores the float's
      // pattern, where an assignment would convert it to an integer.
      memcpy(toF, &f, sizeof(f));
      if (print) Com_Printf("%s:%i ", field->name, trunc);
    } else {
      *toF = msgref::MSG_ReadBits(msg, 32);
      if (print) Com_Printf("%s:%f ", field->name, (double)as_float(*toF));
    }
  }
  if (print) Com_Printf(" (%i bits)\n", msg->bit - startBit);
}

// ---- player states
static const playerState_t nullPlayer = {};

typedef struct {
  const char *name; // as the verbose listing prints it
  size_t offset;
  int elementBits; // stats and persistant: 16; misc: 32
} psArray_t;

static const psArray_t psArrays[] = {
  { "PS_STATS", offsetof(playerState_t, stats), 16 },
  { "PS_PERSISTANT", offsetof(playerState_t, persistant), 16 },
  { "PS_MISC", offsetof(playerState_t, misc), 32 },
};
// Sixteen elements, one for each bit of the change mask, so a mask fits the short it is sent in.
#define PS_ARRAY_LEN 16

static inline int *ps_array(const playerState_t *ps, const psArray_t *a) {
  return (int *)((byte *)ps + a->offset);
}

void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState_t *from, const playerState_t *to) {
  if (!from) from = &nullPlayer;
  const brboolean print = shownet_players();
  const int startBit = msg->bit;
  if (print) Com_Printf("W|%3i: playerstate ", msg->cursize);

  int lc = 0;
  for (int i = 0; i < numPlayerStateFields; i++) {
    netField_t *field = &playerStateFields[i];
    if (*member(from, field) != *member(to, field)) {
      field->used++;
      lc = i + 1;
    }
  }
  // Sent even when it is 0: unlike an entity, a player delta has no form that writes nothing, and
  // the reader expects this byte first.
  msgref::MSG_WriteByte(msg, lc);

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    const int fromV = *member(from, field), toV = *member(to, field);
    if (fromV == toV) {
      msgref::MSG_WriteBits(msg, 0, 1);
      continue;
    }
    // There is no extra bit for zero here, unlike in the entity format: an integer 0 takes its
    // full width, and a float 0.0 goes in the short whole-number form.
    msgref::MSG_WriteBits(msg, 1, 1);
    if (field->bits) {
      msgref::MSG_WriteBits(msg, toV, field->bits < 0 ? -field->bits : field->bits);
      continue;
    }
    int trunc;
    if (small_float(toV, &trunc)) {
      msgref::MSG_WriteBits(msg, 0, 1);
      msgref::MSG_WriteBits(msg, trunc + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
      msgref::MSG_WriteBits(msg, 1, 1);
      msgref::MSG_WriteBits(msg, toV, 32);
    }
  }

  int masks[ARRAY_LEN(psArrays)] = {};
  for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
    const int *f = ps_array(from, &psArrays[a]), *t = ps_array(to, &psArrays[a]);
    for (int i = 0; i < PS_ARRAY_LEN; i++) {
      // Bit `i` stands for element `i`: if elements 0 and 3 changed, the mask is 1 + 8 = 9 and two
      // values follow it, lowest index first.
      if (f[i] != t[i]) masks[a] |= 1 << i;
    }
  }
  // One 0 bit covers the three arrays when none changed. Otherwise each array gets its own bit,
  // then a mask and its values if it changed.
  if (!masks[0] && !masks[1] && !masks[2]) {
    msgref::MSG_WriteBits(msg, 0, 1);
  } else {
    msgref::MSG_WriteBits(msg, 1, 1);
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      if (!masks[a]) {
        msgref::MSG_WriteBits(msg, 0, 1);
        continue;
      }
      msgref::MSG_WriteBits(msg, 1, 1);
      msgref::MSG_WriteShort(msg, masks[a]);
      const int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        if (masks[a] & (1 << i)) msgref::MSG_WriteBits(msg, t[i], psArrays[a].elementBits);
      }
    }
  }
  if (print) Com_Printf(" (%i bits)\n", msg->bit - startBit);
}

void MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState_t *from, playerState_t *to) {
  if (!from) from = &nullPlayer;
  if (to != from) *to = *from;
  const brboolean print = shownet_players();
  const int startBit = msg->bit;
  if (print) Com_Printf("%3i: playerstate ", msg->readcount);

  const int lc = msgref::MSG_ReadByte(msg);
  // Refuses a count beyond the table, or the -1 of an exhausted message, before it is used as an
  // index.
  if (lc < 0 || lc > numPlayerStateFields) Com_Error(ERR_DROP, "invalid playerState field count");

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    int *toF = member(to, field);
    if (!msgref::MSG_ReadBits(msg, 1)) continue; // unchanged
    if (field->bits) {
      *toF = msgref::MSG_ReadBits(msg, field->bits);
      if (print) Com_Printf("%s:%i ", field->name, *toF);
    } else if (msgref::MSG_ReadBits(msg, 1) == 0) {
      const int trunc = msgref::MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
      const float f = (float)trunc;
      memcpy(toF, &f, sizeof(f));
      if (print) Com_Printf("%s:%i ", field->name, trunc);
    } else {
      *toF = msgref::MSG_ReadBits(msg, 32);
      if (print) Com_Printf("%s:%f ", field->name, (double)as_float(*toF));
    }
  }

  if (msgref::MSG_ReadBits(msg, 1)) {
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      if (!msgref::MSG_ReadBits(msg, 1)) continue;
      if (shownet() == 4) Com_Printf("%s ", psArrays[a].name);
      const int mask = msgref::MSG_ReadShort(msg);
      int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        // The 16-bit elements come back sign-extended, so stats may be negative but must lie
        // within -32768 .. 32767 to survive. A mask with bit 15 set is read as a negative number,
        // which does not disturb the test of its low 16 bits.
        if (mask & (1 << i)) t[i] = psArrays[a].elementBits == 32 ? msgref::MSG_ReadLong(msg) : msgref::MSG_ReadShort(msg);
      }
    }
  }
  if (print) Com_Printf(" (%i bits)\n", msg->bit - startBit);
}

// ---- user commands
// The short form only for a time that moved forwards: a time that went back
// would wrap in the byte and arrive wrong.
static void write_usercmd_time(msg_t *msg, const usercmd_t *from, const usercmd_t *to) {
  // Subtracting as unsigned makes a step backwards huge. From 1000 to 1050 the difference is 50,
  // sent as a flag and a byte; from 1000 to 990 it is 4294967286, so the full 32-bit time is sent.
  const uint32_t diff = (uint32_t)to->serverTime - (uint32_t)from->serverTime;
  if (diff < (1u << USERCMD_SHORT_TIME_BITS)) {
    msgref::MSG_WriteBits(msg, 1, 1);
    msgref::MSG_WriteBits(msg, (int)diff, USERCMD_SHORT_TIME_BITS);
  } else {
    msgref::MSG_WriteBits(msg, 0, 1);
    msgref::MSG_WriteBits(msg, to->serverTime, 32);
  }
}

static int read_usercmd_time(msg_t *msg, const usercmd_t *from) {
  if (msgref::MSG_ReadBits(msg, 1)) {
    // Added as unsigned because a sum past the top of the int range wraps there, while signed
    // overflow is undefined.
    return (int)((uint32_t)from->serverTime + (uint32_t)msgref::MSG_ReadBits(msg, USERCMD_SHORT_TIME_BITS));
  }
  return msgref::MSG_ReadBits(msg, 32);
}

// A peer's -128 would escape the movement range the game expects.
static void clamp_read_usercmd(usercmd_t *cmd) {
  if (cmd->forwardmove == -128) cmd->forwardmove = -127;
  if (cmd->rightmove == -128) cmd->rightmove = -127;
  if (cmd->upmove == -128) cmd->upmove = -127;
  // Keeps `doubleTap` within the 3 bits it is sent in, also when the value was carried over from
  // the old command.
  cmd->doubleTap &= 7;
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to) {
  write_usercmd_time(msg, from, to);

  brboolean changed = brfalse;
  for (const usercmdField_t &f : usercmdFields) {
    if (ucmd_get(from, &f) != ucmd_get(to, &f)) changed = brtrue;
  }
  // One 0 bit stands for the whole command when nothing but the time changed, in place of twelve
  // separate flags.
  if (!changed) {
    msgref::MSG_WriteBits(msg, 0, 1);
    return;
  }
  // The new time is mixed into the key after it was itself sent unkeyed; the reader needs it first
  // to build the same key.
  key ^= to->serverTime;
  msgref::MSG_WriteBits(msg, 1, 1);
  for (const usercmdField_t &f : usercmdFields) msgref::MSG_WriteDeltaKey(msg, key, ucmd_get(from, &f), ucmd_get(to, &f), f.bits);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to) {
  // Decoded into a local copy, so `from` stays intact for the old values even when `to` is the
  // same object.
  usercmd_t cmd = *from;
  cmd.serverTime = read_usercmd_time(msg, from);
  // With this bit clear the result is the old command with the new time, and the clamp is not
  // applied to it.
  if (msgref::MSG_ReadBits(msg, 1)) {
    key ^= cmd.serverTime;
    for (const usercmdField_t &f : usercmdFields) ucmd_set(&cmd, &f, msgref::MSG_ReadDeltaKey(msg, key, ucmd_get(from, &f), f.bits));
    clamp_read_usercmd(&cmd);
  }
  *to = cmd;
}

void MSG_WriteDeltaUsercmd(msg_t *msg, const usercmd_t *from, const usercmd_t *to) {
  write_usercmd_time(msg, from, to);
  // The plain form has no overall changed bit, so twelve field flags always follow the time. The
  // two forms cannot be mixed: a keyed message must be read by `MSG_ReadDeltaUsercmdKey`.
  for (const usercmdField_t &f : usercmdFields) msgref::MSG_WriteDelta(msg, ucmd_get(from, &f), ucmd_get(to, &f), f.bits);
}

void MSG_ReadDeltaUsercmd(msg_t *msg, const usercmd_t *from, usercmd_t *to) {
  usercmd_t cmd = *from;
  cmd.serverTime = read_usercmd_time(msg, from);
  for (const usercmdField_t &f : usercmdFields) ucmd_set(&cmd, &f, msgref::MSG_ReadDelta(msg, ucmd_get(from, &f), f.bits));
  // Applied on each read here, whether or not a field changed, since this form has no bit that
  // says so for the whole command.
  clamp_read_usercmd(&cmd);
  *to = cmd;
}

}  // namespace msgref
