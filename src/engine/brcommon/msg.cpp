// msg.cpp: message buffers: plain little-endian byte mode and the
// Huffman-coded bit stream, the typed readers and writers, strings.
// Owns the static Huffman code `msgHuff` (built once, never freed) and the
// string readers' result buffers. Every read is bounds-checked against the
// received data: messages come from peers, and bits past cursize read as 0.
// Values, strings and runs of bytes are coded in stretches (msg_local.h):
// the bytes and positions of coding them a bit and a code at a time, at the
// speed of table lookups. Never allocates.
#include "msg_local.h"

// ---- the static code
huffman_t msgHuff;
brboolean msgInit;

// How often each byte value is added when the static tree is built. Part of
// the protocol: peers interoperate only with bit-identical trees.
const int msg_hData[256] = {
  250315, 41193, 6292, 7106, 3730, 3750, 6110, 23283, 33317, 6950, 7838, 9714, 9257, 17259, 3949, 1778,     // 0-15
  8288, 1604, 1590, 1663, 1100, 1213, 1238, 1134, 1749, 1059, 1246, 1149, 1273, 4486, 2805, 3472,           // 16-31
  21819, 1159, 1670, 1066, 1043, 1012, 1053, 1070, 1726, 888, 1180, 850, 960, 780, 1752, 3296,              // 32-47
  10630, 4514, 5881, 2685, 4650, 3837, 2093, 1867, 2584, 1949, 1972, 940, 1134, 1788, 1670, 1206,           // 48-63
  5719, 6128, 7222, 6654, 3710, 3795, 1492, 1524, 2215, 1140, 1355, 971, 2180, 1248, 1328, 1195,            // 64-79
  1770, 1078, 1264, 1266, 1168, 965, 1155, 1186, 1347, 1228, 1529, 1600, 2617, 2048, 2546, 3275,            // 80-95
  2410, 3585, 2504, 2800, 2675, 6146, 3663, 2840, 14253, 3164, 2221, 1687, 3208, 2739, 3512, 4796,          // 96-111
  4091, 3515, 5288, 4016, 7937, 6031, 5360, 3924, 4892, 3743, 4566, 4807, 5852, 6400, 6225, 8291,           // 112-127
  23243, 7838, 7073, 8935, 5437, 4483, 3641, 5256, 5312, 5328, 5370, 3492, 2458, 1694, 1821, 2121,          // 128-143
  1916, 1149, 1516, 1367, 1236, 1029, 1258, 1104, 1245, 1006, 1149, 1025, 1241, 952, 1287, 997,             // 144-159
  1713, 1009, 1187, 879, 1099, 929, 1078, 951, 1656, 930, 1153, 1030, 1262, 1062, 1214, 1060,               // 160-175
  1621, 930, 1106, 912, 1034, 892, 1158, 990, 1175, 850, 1121, 903, 1087, 920, 1144, 1056,                  // 176-191
  3462, 2240, 4397, 12136, 7758, 1345, 1307, 3278, 1950, 886, 1023, 1112, 1077, 1042, 1061, 1071,           // 192-207
  1484, 1001, 1096, 915, 1052, 995, 1070, 876, 1111, 851, 1059, 805, 1112, 923, 1103, 817,                  // 208-223
  1899, 1872, 976, 841, 1127, 956, 1159, 950, 7791, 954, 1289, 933, 1127, 3207, 1020, 927,                  // 224-239
  1355, 768, 1040, 745, 952, 805, 1073, 740, 1013, 805, 1008, 796, 996, 1057, 11457, 13504,                 // 240-255
};

// The static trees never change once built, so each symbol's path is
// flattened into tables at start-up: codes in stream order for writing, and
// for reading a lookup by the next HUFF_LOOKUP_BITS bits. They give the same
// bits as walking the trees.
typedef struct {
  short symbol;
  short length;
} huffLookup_t;
huffCode_t msgCodes[HUFF_NYT + 1];
huffByte_t msgBytes[1 << HUFF_LOOKUP_BITS];
brboolean msgTables;
static huffLookup_t staticLookup[1 << HUFF_LOOKUP_BITS]; // NYT kept as 256, for MSG_StaticReceive
static void build_static_tables(void);

// ---- the string readers' results
static char msgString[MAX_STRING_CHARS];
static char msgLine[MAX_STRING_CHARS];
static char msgBigString[BIG_INFO_STRING];

// ---- set-up and mode
// Both trees take the same additions, so the decompressor is built as a
// copy of the compressor with every link moved into its own pools: half the
// start-up cost of a million additions per tree.
static void clone_tree(const huff_t *src, huff_t *dst) {
  memcpy(dst, src, sizeof(*dst));
  auto node = [&](node_t *p) -> node_t * { return p ? dst->nodeList + (p - src->nodeList) : nullptr; };
  auto slot = [&](hslot_t *p) -> hslot_t * { return p ? dst->nodePtrs + (p - src->nodePtrs) : nullptr; };
  for (int i = 0; i < HUFF_MAX_NODES; i++) {
    node_t *n = &dst->nodeList[i];
    n->left = node(n->left);
    n->right = node(n->right);
    n->parent = node(n->parent);
    n->next = node(n->next);
    n->prev = node(n->prev);
    n->head = slot(n->head);
  }
  // a released slot links to the next released one; every other slot holds a leader
  brboolean released[HUFF_MAX_NODES] = {};
  for (const hslot_t *f = src->freelist; f; f = f->nextFree) released[f - src->nodePtrs] = brtrue;
  for (int i = 0; i < HUFF_MAX_NODES; i++) {
    hslot_t *sl = &dst->nodePtrs[i];
    if (released[i]) sl->nextFree = slot(sl->nextFree);
    else sl->leader = node(sl->leader);
  }
  for (int i = 0; i <= HUFF_NYT; i++) dst->loc[i] = node(dst->loc[i]);
  dst->tree = node(dst->tree);
  dst->lhead = node(dst->lhead);
  dst->ltail = node(dst->ltail);
  dst->freelist = slot(dst->freelist);
}

void MSG_initHuffman(void) {
  msgInit = brtrue;
  Huff_Init(&msgHuff);
  for (int ch = 0; ch < 256; ch++) {
    for (int j = 0; j < msg_hData[ch]; j++) Huff_addRef(&msgHuff.compressor, (byte)ch);
  }
  clone_tree(&msgHuff.compressor, &msgHuff.decompressor);
  build_static_tables();
}

// The code of `sym` in `tree`, first bit at bit 0; false when longer than the lookup.
static brboolean code_of(const huff_t *tree, int sym, huffCode_t *code) {
  code->bits = 0;
  code->length = 0;
  for (const node_t *n = tree->loc[sym]; n && n->parent; n = n->parent) {
    if (code->length == HUFF_LOOKUP_BITS) return brfalse;
    code->bits = (code->bits << 1) | (n->parent->right == n ? 1u : 0u);
    code->length++;
  }
  return brtrue;
}

static void build_static_tables(void) {
  msgTables = brfalse;
  for (int sym = 0; sym <= HUFF_NYT; sym++) {
    huffCode_t dec;
    if (!code_of(&msgHuff.compressor, sym, &msgCodes[sym]) || !code_of(&msgHuff.decompressor, sym, &dec)) return;
    for (uint32_t ext = 0; (ext << dec.length) < (1u << HUFF_LOOKUP_BITS); ext++) {
      const uint32_t at = dec.bits | (ext << dec.length);
      staticLookup[at].symbol = (short)sym;
      staticLookup[at].length = (short)dec.length;
      // the escape leaf is in the static tree too; a peer that sends its code gets a 0 byte
      msgBytes[at].value = (byte)(sym > 255 ? 0 : sym);
      msgBytes[at].length = (byte)dec.length;
    }
  }
  msgTables = brtrue;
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
  if (pos >= 0 && pos <= limit - length) {
    byte *p = data + (pos >> 3);
    const int shift = pos & 7;
    const uint32_t x = bits << shift;
    p[0] = shift ? (byte)(p[0] | x) : (byte)x;
    if (shift + length > 8) {
      p[1] = (byte)(x >> 8);
      if (shift + length > 16) p[2] = (byte)(x >> 16);
    }
    *bit = pos + length;
  } else {
    put_code_slow(data, bit, bits, length, limit);
  }
  huffBloc = *bit;
}

// The next HUFF_LOOKUP_BITS bits at `pos`, bit by bit as the tree walk
// reads them: bits outside 0 .. limit - 1 read as 0.
static uint32_t peek_bits_slow(const byte *data, int pos, int limit) {
  uint32_t word = 0;
  for (int k = 0; k < HUFF_LOOKUP_BITS; k++) {
    const int64_t at = (int64_t)pos + k;
    if (at >= 0 && at < limit) word |= (uint32_t)((data[at >> 3] >> (at & 7)) & 1) << k;
  }
  return word;
}

// One load of four bytes when they all lie inside the limit: a read never
// touches a byte at or beyond it (nor beyond maxsize).
static inline uint32_t peek_bits(const byte *data, int pos, int limit) {
  if (pos >= 0 && pos <= limit - 32) {
    uint32_t word;
    memcpy(&word, data + (pos >> 3), 4);
    return (word >> (pos & 7)) & ((1u << HUFF_LOOKUP_BITS) - 1);
  }
  return peek_bits_slow(data, pos, limit);
}

static inline void static_transmit(int ch, byte *fout, int *offset, int limit) {
  if (__builtin_expect(!msgTables, 0)) {
    Huff_offsetTransmit(&msgHuff.compressor, ch, fout, offset, limit);
    return;
  }
  const huffCode_t *code = &msgCodes[ch];
  put_code(fout, offset, code->bits, code->length, limit);
}

static inline int static_receive(const byte *fin, int *offset, int limit) {
  int sym;
  if (__builtin_expect(!msgTables, 0)) {
    Huff_offsetReceive(msgHuff.decompressor.tree, &sym, fin, offset, limit);
    return sym;
  }
  const huffLookup_t *l = &staticLookup[peek_bits(fin, *offset, limit)];
  *offset += l->length;
  huffBloc = *offset;
  return l->symbol;
}

void MSG_StaticTransmit(int ch, byte *fout, int *offset, int limit) { static_transmit(ch, fout, offset, limit); }
int MSG_StaticReceive(const byte *fin, int *offset, int limit) { return static_receive(fin, offset, limit); }

void MSG_Init(msg_t *msg, byte *data, int length) {
  if (!msgInit) MSG_initHuffman();
  memset(msg, 0, sizeof(*msg));
  msg->data = data;
  msg->maxsize = length;
}

void MSG_InitOOB(msg_t *msg, byte *data, int length) {
  MSG_Init(msg, data, length);
  msg->oob = brtrue;
}

void MSG_Clear(msg_t *msg) {
  msg->cursize = 0;
  msg->overflowed = brfalse;
  msg->bit = 0;
}

void MSG_Bitstream(msg_t *msg) { msg->oob = brfalse; }

void MSG_Uncompressed(msg_t *msg) {
  msg->oob = brtrue;
  msg->bit = (msg->bit + 7) & ~7;
}

void MSG_BeginReading(msg_t *msg) {
  msg->readcount = 0;
  msg->bit = 0;
  msg->oob = brfalse;
}

void MSG_BeginReadingOOB(msg_t *msg) {
  msg->readcount = 0;
  msg->bit = 0;
  msg->oob = brtrue;
}

void MSG_BeginReadingUncompressed(msg_t *msg) {
  msg->oob = brtrue;
  msg->bit = (msg->bit + 7) & ~7;
}

void MSG_Copy(msg_t *buf, byte *data, int length, const msg_t *src) {
  if (length < src->cursize) {
    Com_Error(ERR_DROP, "MSG_Copy: can't copy %d into a smaller %d msg_t buffer", src->cursize, length);
  }
  memcpy(buf, src, sizeof(*buf));
  buf->data = data;
  // the copy can hold only what its own storage holds
  buf->maxsize = length;
  memcpy(buf->data, src->data, src->cursize);
}

// ---- bits
static inline int bit_limit(const msg_t *msg) {
  if (msg->maxsize <= 0) return 0;
  return msg->maxsize < INT32_MAX / 8 ? msg->maxsize * 8 : INT32_MAX / 8 * 8;
}

static inline int read_limit(const msg_t *msg) {
  const int n = MSG_ReceivedBytes(msg);
  return n < INT32_MAX / 8 ? n * 8 : INT32_MAX / 8 * 8;
}

// The common case of the bit stream, one whole byte well inside the
// buffer, straight through the tables: the same bits, symbol and positions
// as the general paths below. False when it does not apply.
static inline bool write_byte_fast(msg_t *msg, uint32_t v) {
  if (msg->oob || !msgTables) return false;
  const int pos = msg->bit;
  const huffCode_t *code = &msgCodes[v & 0xff];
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
  msg->cursize = (end >> 3) + 1;
  return true;
}

static inline bool read_byte_fast(msg_t *msg, int *sym) {
  if (msg->oob || !msgTables) return false;
  const int pos = msg->bit;
  const uint32_t word = (uint32_t)MSGR_Peek(msg->data, pos, MSG_ReceivedBytes(msg));
  const huffByte_t *l = &msgBytes[word & HUFF_LOOKUP_MASK];
  const int end = pos + l->length;
  msg->bit = end;
  huffBloc = end;
  msg->readcount = (end >> 3) + 1;
  *sym = l->value;
  return true;
}

void MSG_WriteBits(msg_t *msg, int value, int bits) {
  msg->uncompsize += bits;
  if (msg->maxsize - msg->cursize < MSG_MIN_ROOM) {
    msg->overflowed = brtrue;
    return;
  }
  if (bits == 0 || bits < -31 || bits > 32) Com_Error(ERR_DROP, "MSG_WriteBits: bad bits %i", bits);
  if (bits < 0) bits = -bits;

  uint32_t v = (uint32_t)value;
  if (msg->oob) {
    if (bits != 8 && bits != 16 && bits != 32) Com_Error(ERR_DROP, "can't read %d bits", bits);
    // little-endian at byte position cursize; the room test above keeps it inside
    byte *p = msg->data + msg->cursize;
    for (int i = 0; i < bits / 8; i++) p[i] = (byte)(v >> (8 * i));
    msg->cursize += bits / 8;
    msg->bit += bits;
    return;
  }

  if (bits < 32) v &= (1u << bits) - 1;
  const int pos = msg->bit;
  if (msgTables && pos >= 0 && (pos >> 3) + (MSG_VALUE_MAX_BITS + 7) / 8 + 1 <= msg->maxsize) {
    msgWriter_t w;
    MSGW_Begin(&w, msg->data, pos);
    MSGW_Value(&w, v, bits);
    const int end = MSGW_End(&w, msg->data);
    msg->bit = end;
    huffBloc = end;
    msg->cursize = (end >> 3) + 1;
    return;
  }

  // at the end of the storage: bit by bit, nothing stored past it
  int limit = bit_limit(msg);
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

int MSG_ReadBits(msg_t *msg, int bits) {
  brboolean sgn = brfalse;
  if (bits < 0) {
    bits = -bits;
    sgn = brtrue;
  }

  uint32_t value = 0;
  if (msg->oob) {
    if (bits != 8 && bits != 16 && bits != 32) Com_Error(ERR_DROP, "can't read %d bits", bits);
    // bytes beyond the received data read as 0; the typed readers see readcount pass cursize
    const int received = MSG_ReceivedBytes(msg);
    for (int i = 0; i < bits / 8; i++) {
      int at = msg->readcount + i;
      if (at >= 0 && at < received) value |= (uint32_t)msg->data[at] << (8 * i);
    }
    msg->readcount += bits / 8;
    msg->bit += bits;
  } else if (msgTables && bits > 0 && bits <= 32) {
    msgReader_t r;
    MSGR_Begin(&r, msg);
    value = MSGR_Value(&r, bits);
    MSGR_Finish(&r, msg);
  } else {
    int limit = read_limit(msg);
    int nbits = bits & 7;
    for (int i = 0; i < nbits; i++) value |= (uint32_t)Huff_getBit(msg->data, &msg->bit, limit) << i;
    for (int i = nbits; i < bits; i += 8) {
      int sym = static_receive(msg->data, &msg->bit, limit);
      // the escape leaf is in the static tree too; a peer that sends its code gets a 0 byte
      if (sym > 255) sym = 0;
      if (i < 32) value |= (uint32_t)sym << i;
    }
    msg->readcount = (msg->bit >> 3) + 1;
  }

  if (sgn && bits > 0 && bits < 32 && (value & (1u << (bits - 1)))) value |= ~((1u << bits) - 1);
  return (int)value;
}

// ---- writing
void MSG_WriteChar(msg_t *msg, int c) { MSG_WriteBits(msg, c, 8); }
void MSG_WriteByte(msg_t *msg, int c) {
  if (msg->maxsize - msg->cursize >= MSG_MIN_ROOM && write_byte_fast(msg, (uint32_t)c)) {
    msg->uncompsize += 8;
    return;
  }
  MSG_WriteBits(msg, c, 8);
}
void MSG_WriteShort(msg_t *msg, int c) { MSG_WriteBits(msg, c, 16); }
void MSG_WriteLong(msg_t *msg, int c) { MSG_WriteBits(msg, c, 32); }

void MSG_WriteFloat(msg_t *msg, float f) {
  int bits;
  memcpy(&bits, &f, sizeof(bits));
  MSG_WriteBits(msg, bits, 32);
}

void MSG_WriteData(msg_t *msg, const void *data, int length) {
  const byte *p = (const byte *)data;
  // one stretch when no byte of the run could find the message full
  if (length > 0 && length < (1 << 20) && MSGW_Room(msg, length * HUFF_LOOKUP_BITS)) {
    msgWriter_t w;
    MSGW_Begin(&w, msg->data, msg->bit);
    for (int i = 0; i < length; i++) MSGW_Code(&w, p[i]);
    MSGW_Finish(msg, MSGW_End(&w, msg->data), 8 * length);
    return;
  }
  for (int i = 0; i < length; i++) MSG_WriteByte(msg, p[i]);
}

static void write_string(msg_t *msg, const char *s, int limit, const char *complaint) {
  if (!s) {
    MSG_WriteData(msg, "", 1);
    return;
  }
  int l = (int)strlen(s);
  if (l >= limit) {
    Com_Printf("%s", complaint);
    MSG_WriteData(msg, "", 1);
    return;
  }
  MSG_WriteData(msg, s, l + 1);
}

void MSG_WriteString(msg_t *msg, const char *s) {
  write_string(msg, s, MAX_STRING_CHARS, "MSG_WriteString: MAX_STRING_CHARS");
}

void MSG_WriteBigString(msg_t *msg, const char *s) {
  write_string(msg, s, BIG_INFO_STRING, "MSG_WriteString: BIG_INFO_STRING");
}

void MSG_WriteAngle(msg_t *msg, float f) { MSG_WriteByte(msg, (int)(f * 256 / 360) & 255); }
void MSG_WriteAngle16(msg_t *msg, float f) { MSG_WriteShort(msg, (int)(f * 65536 / 360) & 65535); }

// ---- reading
int MSG_ReadChar(msg_t *msg) {
  int c = (signed char)MSG_ReadBits(msg, 8);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_ReadByte(msg_t *msg) {
  int c;
  if (!read_byte_fast(msg, &c)) c = (unsigned char)MSG_ReadBits(msg, 8);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_LookaheadByte(msg_t *msg) {
  const int bloc = Huff_getBloc();
  const int readcount = msg->readcount;
  const int bit = msg->bit;
  int c = MSG_ReadByte(msg);
  Huff_setBloc(bloc);
  msg->readcount = readcount;
  msg->bit = bit;
  return c;
}

int MSG_ReadShort(msg_t *msg) {
  int c = (short)MSG_ReadBits(msg, 16);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

int MSG_ReadLong(msg_t *msg) {
  int c = MSG_ReadBits(msg, 32);
  if (msg->readcount > msg->cursize) c = -1;
  return c;
}

float MSG_ReadFloat(msg_t *msg) {
  int bits = MSG_ReadBits(msg, 32);
  float f;
  memcpy(&f, &bits, sizeof(f));
  if (msg->readcount > msg->cursize) f = -1.0f;
  return f;
}

float MSG_ReadAngle16(msg_t *msg) { return (float)MSG_ReadShort(msg) * (360.0f / 65536); }

void MSG_ReadData(msg_t *msg, void *data, int len) {
  byte *p = (byte *)data;
  if (msg->oob || !msgTables) {
    for (int i = 0; i < len; i++) p[i] = (byte)MSG_ReadByte(msg);
    return;
  }
  msgReader_t r;
  MSGR_Begin(&r, msg);
  for (int i = 0; i < len; i++) {
    MSGR_Need(&r, HUFF_LOOKUP_BITS);
    const uint32_t c = MSGR_Byte(&r);
    p[i] = MSGR_Past(&r, msg) ? 255 : (byte)c; // a byte past the end reads as -1
  }
  if (len > 0) MSGR_Finish(&r, msg);
}

// Reads up to `size` - 1 characters; a string longer than that leaves its
// rest unread in the message.
static char *read_string(msg_t *msg, char *buf, int size, brboolean stopAtLine) {
  int l = 0;
  if (msg->oob || !msgTables) {
    do {
      int c = MSG_ReadByte(msg);
      if (c == -1 || c == 0) break;
      if (stopAtLine && c == '\n') break;
      buf[l++] = (char)c;
    } while (l < size - 1);
    buf[l] = 0;
    return buf;
  }
  // the same bytes in one stretch: the byte that ends the string is consumed too
  msgReader_t r;
  MSGR_Begin(&r, msg);
  do {
    MSGR_Need(&r, HUFF_LOOKUP_BITS);
    const uint32_t c = MSGR_Byte(&r);
    if (c == 0 || MSGR_Past(&r, msg)) break;
    if (stopAtLine && c == '\n') break;
    buf[l++] = (char)c;
  } while (l < size - 1);
  MSGR_Finish(&r, msg);
  buf[l] = 0;
  return buf;
}

char *MSG_ReadString(msg_t *msg) { return read_string(msg, msgString, sizeof(msgString), brfalse); }
char *MSG_ReadBigString(msg_t *msg) { return read_string(msg, msgBigString, sizeof(msgBigString), brfalse); }
char *MSG_ReadStringLine(msg_t *msg) { return read_string(msg, msgLine, sizeof(msgLine), brtrue); }
