// msg_local.h: the bit stream written and read in stretches, shared by the
// message calls (msg.cpp) and the delta coders (msg_delta.cpp). A stretch
// gives exactly the bytes, positions and results of writing and reading its
// raw bits and Huffman codes one at a time; only its callers decide that a
// stretch applies (room enough, no overflow on the way, bit-stream mode).
// Never touches a byte past the stretch when writing, nor a byte past the
// received data (cursize) when reading: those bits read as 0.
#pragma once

#include "brcommon.h"

// ---- the static code's tables (built by MSG_initHuffman)
#define HUFF_LOOKUP_BITS 11 // the longest code of the static tree
#define HUFF_LOOKUP_MASK ((1u << HUFF_LOOKUP_BITS) - 1)
// Bits of one MSG_ReadBits/MSG_WriteBits call of up to 32 bits: 7 raw and four 11-bit codes.
#define MSG_VALUE_MAX_BITS (7 + 4 * HUFF_LOOKUP_BITS)

typedef struct {
  uint32_t bits; // first bit of the code at bit 0
  int length;
} huffCode_t;

typedef struct {
  byte value;  // the byte; the escape leaf (NYT) reads as 0
  byte length; // bits of its code
} huffByte_t;

extern huffCode_t msgCodes[HUFF_NYT + 1];
extern huffByte_t msgBytes[1 << HUFF_LOOKUP_BITS];
extern brboolean msgTables; // false: a code was too long for the tables, every call takes the tree walk

// ---- writing
// Bits gather in `acc` and go out four whole bytes at a time. The byte the
// stretch starts in keeps what it holds (new bits are ORed in, as a single
// bit write does); bytes entered at bit 0 are replaced.
typedef struct {
  byte *out; // where bit 0 of acc goes
  uint64_t acc;
  int n; // bits in acc, below 32 between calls
} msgWriter_t;

static inline void MSGW_Begin(msgWriter_t *w, byte *data, int bit) {
  w->out = data + (bit >> 3);
  w->n = bit & 7;
  w->acc = w->n ? w->out[0] : 0;
}

// `v` holds no bits at or above `len` (at most 32).
static inline void MSGW_Put(msgWriter_t *w, uint32_t v, int len) {
  w->acc |= (uint64_t)v << w->n;
  w->n += len;
  if (w->n >= 32) {
    const uint32_t lo = (uint32_t)w->acc;
    memcpy(w->out, &lo, 4);
    w->out += 4;
    w->acc >>= 32;
    w->n -= 32;
  }
}

static inline void MSGW_Code(msgWriter_t *w, uint32_t c) {
  const huffCode_t *code = &msgCodes[c & 0xff];
  MSGW_Put(w, code->bits, code->length);
}

// `bits` (1-32) of v as MSG_WriteBits writes them: the low bits mod 8 raw,
// then the code of each further byte, low byte first.
static inline void MSGW_Value(msgWriter_t *w, uint32_t v, int bits) {
  const int raw = bits & 7;
  if (raw) {
    MSGW_Put(w, v & ((1u << raw) - 1), raw);
    v >>= raw;
  }
  for (int i = raw; i < bits; i += 8, v >>= 8) MSGW_Code(w, v);
}

// Stores the bits still gathered and answers the bit position after them.
static inline int MSGW_End(msgWriter_t *w, byte *data) {
  const uint32_t lo = (uint32_t)w->acc;
  for (int i = 0; i < w->n; i += 8) w->out[i >> 3] = (byte)(lo >> i);
  return (int)(w->out - data) * 8 + w->n;
}

// Whether `maxBits` written at the message's bit position in calls of
// MSG_WriteBits would all be stored: bit-stream mode, no call finding less
// than MSG_MIN_ROOM free bytes, every byte inside the storage.
static inline bool MSGW_Room(const msg_t *msg, int maxBits) {
  if (msg->oob || !msgTables || msg->bit < 0 || msg->bit > (INT32_MAX >> 1)) return false;
  if (msg->maxsize - msg->cursize < MSG_MIN_ROOM) return false;
  return msg->maxsize - ((msg->bit + maxBits) >> 3) - 1 >= MSG_MIN_ROOM;
}

// A stretch ended at `end`: the message stands there, as after the last call.
static inline void MSGW_Finish(msg_t *msg, int end, int payloadBits) {
  msg->bit = end;
  msg->cursize = (end >> 3) + 1;
  msg->uncompsize += payloadBits;
  huffBloc = end;
}

// ---- reading
// Bytes a reader may use: what was received, inside the storage.
static inline int MSG_ReceivedBytes(const msg_t *msg) {
  const int n = msg->cursize < msg->maxsize ? msg->cursize : msg->maxsize;
  return n > 0 ? n : 0;
}

// The stream from bit `pos`, at least 57 bits of it; bytes outside 0 ..
// nbytes - 1 read as 0.
static inline uint64_t MSGR_Peek(const byte *data, int pos, int nbytes) {
  const int at = pos >> 3;
  uint64_t w;
  if (at >= 0 && at <= nbytes - 8) {
    memcpy(&w, data + at, 8);
  } else {
    w = 0;
    for (int k = 0; k < 8; k++) {
      const int b = at + k;
      if (b >= 0 && b < nbytes) w |= (uint64_t)data[b] << (8 * k);
    }
  }
  return w >> (pos & 7);
}

typedef struct {
  const byte *data;
  int nbytes; // received bytes
  int pos;    // bit position of w's bit 0
  uint64_t w;
  int avail; // bits of w that are the stream's
} msgReader_t;

static inline void MSGR_Begin(msgReader_t *r, const msg_t *msg) {
  r->data = msg->data;
  r->nbytes = MSG_ReceivedBytes(msg);
  r->pos = msg->bit;
  r->avail = 0;
  r->w = 0;
}

// At least `k` (up to 57) bits ready.
static inline void MSGR_Need(msgReader_t *r, int k) {
  if (r->avail < k) {
    r->w = MSGR_Peek(r->data, r->pos, r->nbytes);
    r->avail = 64 - (r->pos & 7);
  }
}

static inline void MSGR_Skip(msgReader_t *r, int k) {
  r->w >>= k;
  r->avail -= k;
  r->pos += k;
}

// `k` (0-31) raw bits; they must be ready.
static inline uint32_t MSGR_Take(msgReader_t *r, int k) {
  const uint32_t v = (uint32_t)r->w & ((1u << k) - 1);
  MSGR_Skip(r, k);
  return v;
}

// One coded byte; HUFF_LOOKUP_BITS bits must be ready.
static inline uint32_t MSGR_Byte(msgReader_t *r) {
  const huffByte_t *l = &msgBytes[(uint32_t)r->w & HUFF_LOOKUP_MASK];
  MSGR_Skip(r, l->length);
  return l->value;
}

// `bits` (1-32) as MSG_ReadBits reads them, unsigned.
static inline uint32_t MSGR_Value(msgReader_t *r, int bits) {
  MSGR_Need(r, MSG_VALUE_MAX_BITS);
  const int raw = bits & 7;
  uint32_t v = MSGR_Take(r, raw);
  for (int i = raw; i < bits; i += 8) v |= MSGR_Byte(r) << i;
  return v;
}

static inline int MSGR_Signed(uint32_t v, int bits) {
  if (bits < 32 && (v & (1u << (bits - 1)))) v |= ~((1u << bits) - 1);
  return (int)v;
}

// Whether a typed read that ended here went past the received data.
static inline bool MSGR_Past(const msgReader_t *r, const msg_t *msg) { return (r->pos >> 3) + 1 > msg->cursize; }

static inline void MSGR_Finish(const msgReader_t *r, msg_t *msg) {
  msg->bit = r->pos;
  msg->readcount = (r->pos >> 3) + 1;
  huffBloc = r->pos;
}
