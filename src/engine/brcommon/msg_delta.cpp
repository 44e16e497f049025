// msg_delta.cpp: delta coding of entity states, player states and user
// commands on the message bit stream, the field tables that fix their wire
// order, the change counters and their listings ("fieldinfo",
// "changeVectors").
// Owns the field tables' `used` counters and `pcount`, which only grow.
// Readers take their input from peers: counts are checked where they are
// read, and every member copy stays inside the state records. Each coder
// has a general path through MSG_WriteBits/MSG_ReadBits and, when the
// message has room and nothing is printed, one stretch of the bit stream
// (msg_local.h) with the same bits, counters and results, in which runs of
// unchanged fields cost a shift.
#include "msg_local.h"

#include <emmintrin.h>

// ---- limits and helpers
static const uint32_t kbitmask[32] = {
  0x00000001, 0x00000003, 0x00000007, 0x0000000F, 0x0000001F, 0x0000003F, 0x0000007F, 0x000000FF,
  0x000001FF, 0x000003FF, 0x000007FF, 0x00000FFF, 0x00001FFF, 0x00003FFF, 0x00007FFF, 0x0000FFFF,
  0x0001FFFF, 0x0003FFFF, 0x0007FFFF, 0x000FFFFF, 0x001FFFFF, 0x003FFFFF, 0x007FFFFF, 0x00FFFFFF,
  0x01FFFFFF, 0x03FFFFFF, 0x07FFFFFF, 0x0FFFFFFF, 0x1FFFFFFF, 0x3FFFFFFF, 0x7FFFFFFF, 0xFFFFFFFF,
};

#define USERCMD_SHORT_TIME_BITS 8 // a server time within 255 ms of the last one travels as a byte
// Bit pattern of -0.0: the sign bit alone. As an integer it is not 0, so the tests for a zero
// field do not catch it either.
#define NEG_ZERO_BITS ((int)0x80000000)

// Indexed by the count sent with an entity delta, which is the last changed field's index plus
// one. A delta whose last change is eType (index 0) counts in pcount[1]; pcount[0] stays 0,
// because an unchanged entity returns before the counter.
int pcount[256];

// A null cl_shownet counts as 0, so the coders work without printing when the variable has not
// been set up.
static int shownet(void) { return cl_shownet ? cl_shownet->integer : 0; }
// -1 selects entity printing alone and -2 player printing alone, while 2 and above turn on both.
// The value 1 prints nothing in these coders. The answer also decides whether a reader may take
// its stretch path.
static brboolean shownet_entities(void) { return (brboolean)(shownet() == -1 || shownet() > 1); }
static brboolean shownet_players(void) { return (brboolean)(shownet() == -2 || shownet() > 1); }

// Views a state member as its 32 raw bits, floats included, so one comparison serves both kinds of
// field. It casts const away: callers that pass a const state must only read through the result.
// The table offset must name a four-byte member.
static inline int *member(const void *state, const netField_t *field) {
  return (int *)((byte *)state + field->offset);
}

// memcpy reinterprets the bits without breaking the aliasing rules; a cast to float would convert
// the number instead.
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
  // The range test has to come before the cast, since converting a float outside the range of int
  // is undefined. The range is -4096 up to but not including 4096, which after adding the bias
  // becomes 0 to 8191 and just fills 13 bits.
  if (!(f >= -FLOAT_INT_BIAS && f < FLOAT_INT_BIAS)) return brfalse; // NaN fails here too
  int t = (int)f;
  // Rejects fractions: 100.0 truncates to 100 and passes, later travelling as 100 + 4096 = 4196,
  // while 100.5 truncates to 100, differs, and needs all 32 bits.
  if ((float)t != f) return brfalse;
  *trunc = t;
  return brtrue;
}

// ---- stretches
// The lowest set bit of a field mask (not 0), in two 32-bit halves: the
// 64-bit builtin is a library call on this target.
static inline int lowest_field(uint64_t mask) {
  // With bit 33 as the lowest one set, the low half is 0 and the answer is 32 + 1. A mask of 0
  // would reach the builtin with 0, for which its result is undefined; the callers loop only while
  // the mask is not 0.
  const uint32_t low = (uint32_t)mask;
  return low ? __builtin_ctz(low) : 32 + __builtin_ctz((uint32_t)(mask >> 32));
}

// A run of unchanged fields: one 0 bit each.
static inline void put_zeros(msgWriter_t *w, int n) {
  // Splits the run into pieces of at most 24 bits: 30 zeros go out as 24 and then 6. A run of 0
  // ends in a put of no bits, which happens whenever two changed fields are neighbours.
  for (; n > 24; n -= 24) MSGW_Put(w, 0, 24);
  MSGW_Put(w, 0, n);
}

// A changed float after its flags; answers the bits MSG_WriteBits would have counted.
static inline int put_float(msgWriter_t *w, int bits) {
  // The first bit tells the reader which form follows: 0 for the 13-bit biased integer, 1 for the
  // raw 32 bits. The answers 14 and 33 count plain bits, not the length of the Huffman codes, so
  // that the running total matches the general path.
  int trunc;
  if (small_float(bits, &trunc)) {
    MSGW_Put(w, 0, 1);
    MSGW_Value(w, (uint32_t)(trunc + FLOAT_INT_BIAS), FLOAT_INT_BITS);
    return 1 + FLOAT_INT_BITS;
  }
  MSGW_Put(w, 1, 1);
  MSGW_Value(w, (uint32_t)bits, 32);
  return 1 + 32;
}

// Bits of one field at most: three flags and a 32-bit value; a reader
// readies them all before the field, and so the 32 of a run of change bits.
#define FIELD_MAX_BITS (3 + 4 * HUFF_LOOKUP_BITS)
// The reader's bound is separate from the writer's: it covers the bits readied before one field is
// parsed. The three flags are the change bit, the entity's non-zero bit and the float form bit.
#define FIELD_READ_BITS (3 + MSG_VALUE_MAX_BITS)

// A field's value as MSG_ReadBits(msg, bits) answers it.
static inline int read_field_value(msgReader_t *r, int bits) {
  // A negative table width means a signed field of that many bits. With -16, a value of -5 travels
  // as 65531 and the sign extension turns it back into -5; with +16 it would stay 65531.
  const int width = bits < 0 ? -bits : bits;
  const uint32_t v = MSGR_Value(r, width);
  return bits < 0 ? MSGR_Signed(v, width) : (int)v;
}

// Answers the float's bit pattern as an int, ready to be stored through member(). It undoes
// put_float: a form bit of 0 and the value 4196 give 4196 - 4096 = 100, which is then converted to
// 100.0f.
static inline int read_float_value(msgReader_t *r) {
  if (MSGR_Take(r, 1)) return (int)MSGR_Value(r, 32);
  const float f = (float)((int)MSGR_Value(r, FLOAT_INT_BITS) - FLOAT_INT_BIAS);
  int bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits;
}

// Skips a run of 0 change bits, at most `left` of them; answers how many.
// A whole field's bits must be ready.
static inline int skip_unchanged(msgReader_t *r, int left) {
  // The next bit of the stream is the lowest bit of the window, so the number of trailing zeros is
  // the length of the run. If all 32 bits are 0, the run is 32 and the caller's loop readies more
  // bits before it goes on.
  const uint32_t low = (uint32_t)r->w;
  int run = low ? __builtin_ctz(low) : 32;
  // Without this cap, zero bits that belong to the data after the last field would be swallowed
  // too. With 2 fields left and 5 zeros in the window, only 2 are skipped.
  if (run > left) run = left;
  MSGR_Skip(r, run);
  return run;
}

// Bit w set when 32-bit word w of two records differs, four words to a
// compare; `words` at most 64.
static inline uint64_t differing_words(const void *a, const void *b, int words) {
  // The unaligned loads let the records sit at any address. The two halves are kept as 32-bit
  // values and joined once at the end, which avoids 64-bit shifts in the loop.
  const byte *pa = (const byte *)a, *pb = (const byte *)b;
  uint32_t low = 0, high = 0;
  int w = 0;
  for (; w + 4 <= words; w += 4) {
    const __m128i x = _mm_loadu_si128((const __m128i *)(pa + 4 * w));
    const __m128i y = _mm_loadu_si128((const __m128i *)(pb + 4 * w));
    // An equal word compares to all ones and so sets its sign bit in the mask; the inversion makes
    // a set bit mean different. The final & 0xf drops the ones that the inversion put above the
    // four lanes.
    const uint32_t diff = ~(uint32_t)_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(x, y))) & 0xf;
    // w is a multiple of 4 here, so a group of four never straddles the two halves. A difference
    // in word 5 is lane 1 of the group at 4 and sets bit 5; word 33 sets bit 1 of the high half.
    if (w < 32) low |= diff << w;
    else high |= diff << (w - 32);
  }
  // The last one to three words, when the count is not a multiple of 4. They are compared one at a
  // time, so nothing beyond the records is read.
  for (; w < words; w++) {
    const uint32_t d = memcmp(pa + 4 * w, pb + 4 * w, 4) != 0;
    if (w < 32) low |= d << w;
    else high |= d << (w - 32);
  }
  return (uint64_t)high << 32 | low;
}

// ---- field tables, in transmission order
#define NETF(x) #x, (int)offsetof(entityState_t, x)
// A field is known on the wire by its position alone, so both peers need the same order and the
// same widths. Reordering or resizing an entry changes the protocol. Fields near the front keep
// the transmitted count low when they change alone. The table must stay within 64 entries, the
// size of the writer's change mask and of the array that the listing sorts.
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
// The upper limit the reader accepts for a peer's field count. The count travels as one byte.
const int numEntityStateFields = ARRAY_LEN(entityStateFields);

#define PSF(x) #x, (int)offsetof(playerState_t, x)
// Wire order, under the same rules as the entity table. Negative widths mark members that may be
// below zero and need their sign restored, such as pm_time and weaponTime. The stats, persistant
// and misc arrays are not listed here: they follow the fields under masks of their own.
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
  // Byte position in usercmd_t. The members differ in size, so they are reached through ucmd_get
  // and ucmd_set and not through member().
  int offset;
  int size;         // 4: int, 1: a byte or signed byte
  // Consulted only for one-byte members, where it decides whether 0xFB reads as -5 or 251.
  // Four-byte members are read whole.
  brboolean isSigned;
  // Width on the wire, at least 1: the stretch reader indexes kbitmask with bits - 1.
  int bits;
} usercmdField_t;

// Takes the offset and the size from the member itself, so a changed type in usercmd_t is followed
// here. The null pointer is never dereferenced, as sizeof does not evaluate its operand.
#define UCF(x, sgn, bits) { (int)offsetof(usercmd_t, x), (int)sizeof(((usercmd_t *)0)->x), sgn, bits }
// Every field is visited in this order by both writers and both readers, so the array is the wire
// format. Only three bits of doubleTap are sent; higher bits are lost on the way.
static const usercmdField_t usercmdFields[] = {
  UCF(angles[0], brtrue, 16), UCF(angles[1], brtrue, 16), UCF(angles[2], brtrue, 16),
  UCF(forwardmove, brtrue, 8), UCF(rightmove, brtrue, 8), UCF(upmove, brtrue, 8),
  UCF(buttons[0], brfalse, 8), UCF(buttons[1], brfalse, 8),
  UCF(weapon, brfalse, 8), UCF(flags, brfalse, 8), UCF(doubleTap, brfalse, 3), UCF(identClient, brfalse, 8),
};

// Widens the member to an int, so that old and new values can be compared and XORed alike whatever
// their size.
static int ucmd_get(const usercmd_t *cmd, const usercmdField_t *f) {
  const byte *p = (const byte *)cmd + f->offset;
  if (f->size == 4) {
    int v;
    memcpy(&v, p, sizeof(v));
    return v;
  }
  return f->isSigned ? (int)(signed char)*p : (int)*p;
}

// A received byte of 251 stored in a signed member becomes -5 again. The angles are four bytes
// wide but carry 16 bits, so an angle of -5 arrives as 65531: equal modulo 65536, without its
// sign.
static void ucmd_set(usercmd_t *cmd, const usercmdField_t *f, int v) {
  byte *p = (byte *)cmd + f->offset;
  if (f->size == 4) memcpy(p, &v, sizeof(v));
  else *p = (byte)v;
}

// ---- single fields
void MSG_WriteDelta(msg_t *msg, int oldV, int newV, int bits) {
  // Equal values cost a single 0 bit. The reader supplies the old value itself, so both sides must
  // hold the same base or the result silently drifts apart.
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteBits(msg, newV, bits);
}

int MSG_ReadDelta(msg_t *msg, int oldV, int bits) {
  if (MSG_ReadBits(msg, 1)) return MSG_ReadBits(msg, bits);
  return oldV;
}

void MSG_WriteDeltaFloat(msg_t *msg, float oldV, float newV) {
  // Compared as floats, unlike the state fields, which compare bits. A change from 0.0 to -0.0
  // counts as unchanged, and a NaN differs from itself and is sent again each time.
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  MSG_WriteFloat(msg, newV);
}

float MSG_ReadDeltaFloat(msg_t *msg, float oldV) {
  if (MSG_ReadBits(msg, 1)) return as_float(MSG_ReadBits(msg, 32));
  return oldV;
}

void MSG_WriteDeltaKey(msg_t *msg, int key, int oldV, int newV, int bits) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  MSG_WriteBits(msg, 1, 1);
  // The whole key is XORed in, but only the low `bits` bits are sent. For 8 bits, value 5 and key
  // 0x1234 the XOR is 0x1231 and 0x31 travels.
  MSG_WriteBits(msg, newV ^ key, bits);
}

int MSG_ReadDeltaKey(msg_t *msg, int key, int oldV, int bits) {
  if (MSG_ReadBits(msg, 1)) {
    int width = bits < 0 ? -bits : bits;
    // Cuts the key to the width that was sent, since the upper key bits never reached the wire:
    // 0x31 ^ 0x34 gives 5 back, where the full key would leave 0x1205. A width outside 1 to 32
    // gives a mask of 0 and also keeps the index inside kbitmask.
    uint32_t mask = width >= 1 && width <= 32 ? kbitmask[width - 1] : 0;
    return (int)((uint32_t)MSG_ReadBits(msg, bits) ^ ((uint32_t)key & mask));
  }
  return oldV;
}

void MSG_WriteDeltaKeyFloat(msg_t *msg, int key, float oldV, float newV) {
  if (oldV == newV) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  int bits;
  memcpy(&bits, &newV, sizeof(bits));
  MSG_WriteBits(msg, 1, 1);
  // XORs the raw bit pattern, so the float comes back bit for bit once the reader applies the same
  // 32-bit key.
  MSG_WriteBits(msg, bits ^ key, 32);
}

float MSG_ReadDeltaKeyFloat(msg_t *msg, int key, float oldV) {
  if (MSG_ReadBits(msg, 1)) return as_float(MSG_ReadBits(msg, 32) ^ key);
  return oldV;
}

// No peer depends on these steps: a multiplicative string hash in which a
// byte with its top bit set counts as '.'.
int MSG_HashKey(const char *string, int maxlen) {
  // Unsigned arithmetic, so overflow wraps instead of being undefined. For "ab" the steps are 97 *
  // 119 = 11543, then 11543 * 33 + 98 * 120 = 392679. An empty string hashes to 0.
  uint32_t hash = 0;
  for (int i = 0; i < maxlen && string[i]; i++) {
    uint32_t term = (string[i] & 0x80) ? (uint32_t)'.' : (uint32_t)(byte)string[i];
    hash = hash * 33u + term * (uint32_t)(119 + i);
  }
  // Folds higher bits into the low ones, for users that keep only the low part of the result.
  // 392679 >> 10 is 383, and the XOR gives 392344.
  return (int)(hash ^ (hash >> 10) ^ (hash >> 20));
}

// ---- entity states
static const entityState_t nullEntity = {};

// The static_assert below holds the record to 64 words because the difference mask has one bit per
// word.
#define ENTITY_WORDS ((int)(sizeof(entityState_t) / 4))
static_assert(sizeof(entityState_t) % 4 == 0 && ENTITY_WORDS <= 64, "an entity state is at most 64 words");

// The field of each word of an entity state, -1 for the number (it travels on its own).
static signed char entityFieldOfWord[ENTITY_WORDS];

static void map_entity_words(void) {
  // Built on the first entity write and kept, as the offsets do not change while the program runs.
  static bool mapped;
  if (mapped) return;
  // A word without a table entry keeps -1 and is passed over by the writer. A member added to
  // entityState_t but not to the table would therefore never be sent.
  memset(entityFieldOfWord, -1, sizeof(entityFieldOfWord));
  for (int i = 0; i < numEntityStateFields; i++) entityFieldOfWord[entityStateFields[i].offset / 4] = (signed char)i;
  mapped = true;
}

// The changed entity in one stretch; false when the message lacks the room
// (the general path then meets the overflow rules call by call).
static bool write_entity_fields(msg_t *msg, const entityState_t *to, uint64_t changed, int lc, int nchanged) {
  // Asks for the worst case before the first bit is stored, so a refusal leaves the message
  // untouched and the general path can start from the same position. The 32 covers the entity
  // number, the two flags and the code of the count.
  if (!MSGW_Room(msg, 32 + lc + nchanged * FIELD_MAX_BITS)) return false;
  msgWriter_t w;
  MSGW_Begin(&w, msg->data, msg->bit);
  MSGW_Value(&w, (uint32_t)to->number, GENTITYNUM_BITS);
  // Bits go out lowest first, so the value 2 sends 0 and then 1, the same two bits the general
  // path writes one by one.
  MSGW_Put(&w, 2, 2); // not removed, changes follow
  MSGW_Code(&w, (uint32_t)lc);
  int payload = GENTITYNUM_BITS + 2 + 8 + lc; // a change bit for each of the first lc fields
  int next = 0;
  for (uint64_t rest = changed; rest; rest &= rest - 1) {
    const int i = lowest_field(rest);
    // Sends the change bits of the unchanged fields since the last changed one. The highest bit of
    // `changed` is field lc - 1, so the loop ends exactly at lc and no zeros are owed after it.
    put_zeros(&w, i - next);
    next = i + 1;
    const netField_t *field = &entityStateFields[i];
    const int toV = *member(to, field);
    // Counts the bit that tells zero from non-zero; the change bit is already in lc. A field 5
    // changed alone to 100.0 adds 6 + 1 + 14 to the fixed part.
    payload++;
    // Tested on the raw bits, so this covers integer 0 and +0.0. -0.0 has its sign bit set and
    // goes on to the 32-bit form.
    if (toV == 0) {
      MSGW_Put(&w, 1, 2); // changed, to 0
      continue;
    }
    MSGW_Put(&w, 3, 2);
    if (field->bits) {
      MSGW_Value(&w, (uint32_t)toV, field->bits < 0 ? -field->bits : field->bits);
      payload += field->bits;
    } else {
      payload += put_float(&w, toV);
    }
  }
  // The payload is the plain bit count that the general path would have accumulated call by call,
  // handed over together with the new end position.
  MSGW_Finish(msg, MSGW_End(&w, msg->data), payload);
  return true;
}

// MSG_ReadDeltaEntity in one stretch, when nothing is printed.
static void read_entity_fields(msg_t *msg, const entityState_t *from, entityState_t *to, int number) {
  msgReader_t r;
  MSGR_Begin(&r, msg);
  // Readies the two flags and the code of the count together, so that the next three takes need no
  // further check.
  MSGR_Need(&r, 2 + HUFF_LOOKUP_BITS);
  if (MSGR_Take(&r, 1)) {
    MSGR_Finish(&r, msg);
    memset(to, 0, sizeof(*to));
    to->number = ENTITYNUM_NONE;
    return;
  }
  if (!MSGR_Take(&r, 1)) {
    MSGR_Finish(&r, msg);
    *to = *from;
    to->number = number;
    return;
  }
  int lc = (int)MSGR_Byte(&r);
  MSGR_Finish(&r, msg);
  // A count read from beyond the message is no count: it becomes -1, as MSG_ReadByte would answer,
  // and is refused on the next line. That line also keeps the loop inside the table, which relies
  // on Com_Error not returning.
  if (MSGR_Past(&r, msg)) lc = -1;
  if (lc < 0 || lc > numEntityStateFields) Com_Error(ERR_DROP, "invalid entityState field count");

  if (to != from) *to = *from;
  to->number = number;
  for (int i = 0; i < lc;) {
    MSGR_Need(&r, FIELD_READ_BITS);
    // Looks at the change bit without taking it. If it is 0, skip_unchanged consumes it along with
    // the zeros behind it, so each pass advances i by at least one and the loop ends.
    if (!(r.w & 1)) {
      i += skip_unchanged(&r, lc - i);
      continue;
    }
    MSGR_Skip(&r, 1);
    const netField_t *field = &entityStateFields[i++];
    int *toF = member(to, field);
    // Entities spend an extra bit here that player fields do not have: 0 means the field changed
    // to zero and no value follows.
    if (!MSGR_Take(&r, 1)) *toF = 0; // 0 or +0.0
    else if (field->bits) *toF = read_field_value(&r, field->bits);
    else *toF = read_float_value(&r);
  }
  MSGR_Finish(&r, msg);
}

void MSG_WriteDeltaEntity(msg_t *msg, const entityState_t *from, const entityState_t *to, brboolean force) {
  if (!to) {
    // Neither state is given, so there is nothing to remove and nothing is written.
    if (!from) return;
    if (shownet_entities()) Com_Printf("W|%3i: #%-3i remove\n", msg->cursize, from->number);
    MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 1, 1);
    return;
  }
  if (to->number < 0 || to->number >= MAX_GENTITIES) {
    Com_Error(ERR_FATAL, "MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
  }
  // With no base, the entity is coded against all zeros, so just its non-zero fields are sent.
  if (!from) from = &nullEntity;

  // the changed words first, then their fields: most of an entity stays as it was
  map_entity_words();
  int lc = 0, nchanged = 0;
  uint64_t changed = 0;
  for (uint64_t diff = differing_words(from, to, ENTITY_WORDS); diff; diff &= diff - 1) {
    // Word order and field order differ, so lc below has to be kept as a maximum; the last word
    // found need not be the last field on the wire.
    const int i = entityFieldOfWord[lowest_field(diff)];
    // The entity number differs but is not a field. It always goes out in front, and on its own
    // does not make the entity changed.
    if (i < 0) continue;
    entityStateFields[i].used++;
    changed |= 1ull << i;
    nchanged++;
    if (i + 1 > lc) lc = i + 1;
  }

  if (lc == 0) {
    // Not even the number is written, so the reader gets no trace of this entity and the caller
    // must account for that.
    if (!force) return;
    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1); // not removed
    MSG_WriteBits(msg, 0, 1); // no changes
    return;
  }
  pcount[lc]++;
  // The counters were raised above, before the paths part, so falling through to the general path
  // does not count the same delta twice.
  if (write_entity_fields(msg, to, changed, lc, nchanged)) return;

  MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
  MSG_WriteBits(msg, 0, 1); // not removed
  MSG_WriteBits(msg, 1, 1); // changes follow
  MSG_WriteByte(msg, lc);

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &entityStateFields[i];
    const int fromV = *member(from, field), toV = *member(to, field);
    if (fromV == toV) {
      MSG_WriteBits(msg, 0, 1);
      continue;
    }
    MSG_WriteBits(msg, 1, 1);
    if (toV == 0) { // +0.0 or integer 0: one bit
      MSG_WriteBits(msg, 0, 1);
      continue;
    }
    MSG_WriteBits(msg, 1, 1);
    if (field->bits) {
      MSG_WriteBits(msg, toV, field->bits);
      // Field by field, the same bits as write_entity_fields. Each call meets the overflow rules
      // for itself, so a full message can end up with only part of the entity.
      continue;
    }
    int trunc;
    if (small_float(toV, &trunc)) {
      MSG_WriteBits(msg, 0, 1);
      MSG_WriteBits(msg, trunc + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
      MSG_WriteBits(msg, 1, 1);
      MSG_WriteBits(msg, toV, 32);
    }
  }
}

void MSG_ReadDeltaEntity(msg_t *msg, const entityState_t *from, entityState_t *to, int number) {
  if (number < 0 || number >= MAX_GENTITIES) Com_Error(ERR_DROP, "Bad delta entity number: %i", number);
  if (!from) from = &nullEntity;
  // The stretch works on the Huffman bit stream through its tables, so byte mode, absent tables or
  // printing leave the work to the general path below.
  if (!msg->oob && msgTables && !shownet_entities()) {
    read_entity_fields(msg, from, to, number);
    return;
  }
  const int startBit = msg->bit;

  if (MSG_ReadBits(msg, 1) == 1) {
    // A removed entity is left zeroed with the number ENTITYNUM_NONE, which is how the caller
    // recognises it. If `to` is also `from`, the base is gone afterwards.
    memset(to, 0, sizeof(*to));
    to->number = ENTITYNUM_NONE;
    if (shownet_entities()) Com_Printf("%3i: #%-3i remove\n", msg->readcount, number);
    return;
  }
  if (MSG_ReadBits(msg, 1) == 0) {
    *to = *from;
    to->number = number;
    return;
  }

  const int lc = MSG_ReadByte(msg);
  if (lc < 0 || lc > numEntityStateFields) Com_Error(ERR_DROP, "invalid entityState field count");

  const brboolean print = shownet_entities();
  if (print) Com_Printf("%3i: #%-3i ", msg->readcount, number);

  // Every field starts as in the base, and the loop overwrites the changed ones. Fields from lc on
  // have no bits in the message and rely on this copy.
  if (to != from) *to = *from;
  to->number = number;
  for (int i = 0; i < lc; i++) {
    const netField_t *field = &entityStateFields[i];
    int *toF = member(to, field);
    if (!MSG_ReadBits(msg, 1)) continue; // unchanged: already copied from `from`
    if (!MSG_ReadBits(msg, 1)) {
      *toF = 0; // 0 or +0.0
      continue;
    }
    if (field->bits) {
      *toF = MSG_ReadBits(msg, field->bits);
      if (print) Com_Printf("%s:%i ", field->name, *toF);
    } else if (MSG_ReadBits(msg, 1) == 0) {
      const int trunc = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
      const float f = (float)trunc;
      memcpy(toF, &f, sizeof(f));
      if (print) Com_Printf("%s:%i ", field->name, trunc);
    } else {
      *toF = MSG_ReadBits(msg, 32);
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

// Wire order of the arrays. The all-unchanged test in both writers names masks[0] to masks[2] one
// by one, so a fourth entry must be added there as well.
static const psArray_t psArrays[] = {
  { "PS_STATS", offsetof(playerState_t, stats), 16 },
  { "PS_PERSISTANT", offsetof(playerState_t, persistant), 16 },
  { "PS_MISC", offsetof(playerState_t, misc), 32 },
};
// One bit per element in a 16-bit mask, so an array cannot grow past 16 without a change of the
// wire format.
#define PS_ARRAY_LEN 16

static inline int *ps_array(const playerState_t *ps, const psArray_t *a) {
  return (int *)((byte *)ps + a->offset);
}

// The player delta in one stretch; false when the message lacks the room.
static bool write_player_fields(msg_t *msg, const playerState_t *to, uint64_t changed, int lc, int nchanged,
                                const int *masks) {
  // One bit says whether any array changed, and one more per array whether it did. A changed array
  // then adds two bytes of mask and up to four bytes per element, counted at the longest code even
  // for 16-bit elements.
  int arrayBits = 1 + ARRAY_LEN(psArrays);
  for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
    if (masks[a]) arrayBits += 2 * HUFF_LOOKUP_BITS + __builtin_popcount((unsigned)masks[a]) * 4 * HUFF_LOOKUP_BITS;
  }
  if (!MSGW_Room(msg, 16 + lc + nchanged * FIELD_MAX_BITS + arrayBits)) return false;
  msgWriter_t w;
  MSGW_Begin(&w, msg->data, msg->bit);
  MSGW_Code(&w, (uint32_t)lc);
  int payload = 8 + lc;
  int next = 0;
  for (uint64_t rest = changed; rest; rest &= rest - 1) {
    const int i = lowest_field(rest);
    put_zeros(&w, i - next);
    next = i + 1;
    const netField_t *field = &playerStateFields[i];
    const int toV = *member(to, field);
    // No zero bit follows as it does for entities: a player field that changed to 0 is sent at
    // full width.
    MSGW_Put(&w, 1, 1);
    if (field->bits) {
      const int width = field->bits < 0 ? -field->bits : field->bits;
      MSGW_Value(&w, (uint32_t)toV, width);
      payload += width;
    } else {
      payload += put_float(&w, toV);
    }
  }
  payload++;
  if (!masks[0] && !masks[1] && !masks[2]) {
    MSGW_Put(&w, 0, 1);
  } else {
    MSGW_Put(&w, 1, 1);
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      payload++;
      if (!masks[a]) {
        MSGW_Put(&w, 0, 1);
        continue;
      }
      MSGW_Put(&w, 1, 1);
      MSGW_Value(&w, (uint32_t)masks[a], 16);
      payload += 16;
      const int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        // Elements go out in rising index order without an index; the reader places them by
        // walking the same mask.
        if (!(masks[a] & (1 << i))) continue;
        MSGW_Value(&w, (uint32_t)t[i], psArrays[a].elementBits);
        payload += psArrays[a].elementBits;
      }
    }
  }
  MSGW_Finish(msg, MSGW_End(&w, msg->data), payload);
  return true;
}

// MSG_ReadDeltaPlayerstate in one stretch, when nothing is printed; `to`
// already holds the base.
static void read_player_fields(msg_t *msg, playerState_t *to) {
  msgReader_t r;
  MSGR_Begin(&r, msg);
  MSGR_Need(&r, HUFF_LOOKUP_BITS);
  int lc = (int)MSGR_Byte(&r);
  // Past the end the count is -1 and the delta is refused. An lc of 0 is valid, as the arrays may
  // have changed without any field.
  if (MSGR_Past(&r, msg)) lc = -1;
  if (lc < 0 || lc > numPlayerStateFields) {
    MSGR_Finish(&r, msg);
    Com_Error(ERR_DROP, "invalid playerState field count");
  }
  for (int i = 0; i < lc;) {
    MSGR_Need(&r, FIELD_READ_BITS);
    if (!(r.w & 1)) {
      i += skip_unchanged(&r, lc - i);
      continue;
    }
    MSGR_Skip(&r, 1);
    const netField_t *field = &playerStateFields[i++];
    int *toF = member(to, field);
    if (field->bits) *toF = read_field_value(&r, field->bits);
    else *toF = read_float_value(&r);
  }
  MSGR_Need(&r, 1);
  if (MSGR_Take(&r, 1)) {
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      MSGR_Need(&r, 1);
      if (!MSGR_Take(&r, 1)) continue;
      // read as MSG_ReadShort and MSG_ReadLong read: -1 past the end
      int mask = (short)MSGR_Value(&r, 16);
      // With a mask of -1 all 16 elements are taken, and each then reads as -1 too, so a truncated
      // message gives the same state on both reading paths.
      if (MSGR_Past(&r, msg)) mask = -1;
      int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        if (!(mask & (1 << i))) continue;
        const uint32_t v = MSGR_Value(&r, psArrays[a].elementBits);
        // 16-bit elements are sign-extended: -1 survives, but a stat of 40000 arrives as -25536.
        // The 32-bit misc words keep their full value.
        t[i] = MSGR_Past(&r, msg) ? -1 : psArrays[a].elementBits == 32 ? (int)v : (int)(short)v;
      }
    }
  }
  MSGR_Finish(&r, msg);
}

void MSG_WriteDeltaPlayerstate(msg_t *msg, const playerState_t *from, const playerState_t *to) {
  if (!from) from = &nullPlayer;
  const brboolean print = shownet_players();
  const int startBit = msg->bit;
  if (print) Com_Printf("W|%3i: playerstate ", msg->cursize);

  int lc = 0, nchanged = 0;
  uint64_t changed = 0;
  // Counts raw bit differences and raises `used` before either path is chosen. The fields are
  // walked in wire order, so the last assignment to lc is the highest changed field plus one.
  for (int i = 0; i < numPlayerStateFields; i++) {
    netField_t *field = &playerStateFields[i];
    if (*member(from, field) != *member(to, field)) {
      field->used++;
      changed |= 1ull << i;
      nchanged++;
      lc = i + 1;
    }
  }
  int masks[ARRAY_LEN(psArrays)] = {};
  for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
    const int *f = ps_array(from, &psArrays[a]), *t = ps_array(to, &psArrays[a]);
    for (int i = 0; i < PS_ARRAY_LEN; i++) {
      if (f[i] != t[i]) masks[a] |= 1 << i;
    }
  }
  // The listing prints nothing per field here, but its bit total is taken from the general path,
  // so printing rules out the stretch.
  if (!print && write_player_fields(msg, to, changed, lc, nchanged, masks)) return;
  MSG_WriteByte(msg, lc);

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    const int fromV = *member(from, field), toV = *member(to, field);
    if (fromV == toV) {
      MSG_WriteBits(msg, 0, 1);
      continue;
    }
    MSG_WriteBits(msg, 1, 1);
    if (field->bits) {
      MSG_WriteBits(msg, toV, field->bits < 0 ? -field->bits : field->bits);
      continue;
    }
    int trunc;
    if (small_float(toV, &trunc)) {
      MSG_WriteBits(msg, 0, 1);
      MSG_WriteBits(msg, trunc + FLOAT_INT_BIAS, FLOAT_INT_BITS);
    } else {
      MSG_WriteBits(msg, 1, 1);
      MSG_WriteBits(msg, toV, 32);
    }
  }

  // Common case: the three arrays together cost one bit. Otherwise each array gets its own flag,
  // even the unchanged ones.
  if (!masks[0] && !masks[1] && !masks[2]) {
    MSG_WriteBits(msg, 0, 1);
  } else {
    MSG_WriteBits(msg, 1, 1);
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      if (!masks[a]) {
        MSG_WriteBits(msg, 0, 1);
        continue;
      }
      MSG_WriteBits(msg, 1, 1);
      MSG_WriteShort(msg, masks[a]);
      const int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        if (masks[a] & (1 << i)) MSG_WriteBits(msg, t[i], psArrays[a].elementBits);
      }
    }
  }
  if (print) Com_Printf(" (%i bits)\n", msg->bit - startBit);
}

void MSG_ReadDeltaPlayerstate(msg_t *msg, const playerState_t *from, playerState_t *to) {
  if (!from) from = &nullPlayer;
  // Done before anything is read, for both paths. Fields and array elements without a change bit
  // keep the base value.
  if (to != from) *to = *from;
  const brboolean print = shownet_players();
  const int startBit = msg->bit;
  if (print) Com_Printf("%3i: playerstate ", msg->readcount);

  if (!print && !msg->oob && msgTables) {
    read_player_fields(msg, to);
    return;
  }
  const int lc = MSG_ReadByte(msg);
  if (lc < 0 || lc > numPlayerStateFields) Com_Error(ERR_DROP, "invalid playerState field count");

  for (int i = 0; i < lc; i++) {
    const netField_t *field = &playerStateFields[i];
    int *toF = member(to, field);
    if (!MSG_ReadBits(msg, 1)) continue; // unchanged
    if (field->bits) {
      *toF = MSG_ReadBits(msg, field->bits);
      if (print) Com_Printf("%s:%i ", field->name, *toF);
    } else if (MSG_ReadBits(msg, 1) == 0) {
      const int trunc = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
      const float f = (float)trunc;
      memcpy(toF, &f, sizeof(f));
      if (print) Com_Printf("%s:%i ", field->name, trunc);
    } else {
      *toF = MSG_ReadBits(msg, 32);
      if (print) Com_Printf("%s:%f ", field->name, (double)as_float(*toF));
    }
  }

  if (MSG_ReadBits(msg, 1)) {
    for (int a = 0; a < ARRAY_LEN(psArrays); a++) {
      if (!MSG_ReadBits(msg, 1)) continue;
      if (shownet() == 4) Com_Printf("%s ", psArrays[a].name);
      const int mask = MSG_ReadShort(msg);
      int *t = ps_array(to, &psArrays[a]);
      for (int i = 0; i < PS_ARRAY_LEN; i++) {
        // The width must follow elementBits exactly as the writer did; reading a misc word as a
        // short would leave 16 bits in the stream and shift everything after it.
        if (mask & (1 << i)) t[i] = psArrays[a].elementBits == 32 ? MSG_ReadLong(msg) : MSG_ReadShort(msg);
      }
    }
  }
  if (print) Com_Printf(" (%i bits)\n", msg->bit - startBit);
}

// ---- user commands
// The short form only for a time that moved forwards: a time that went back
// would wrap in the byte and arrive wrong.
static void write_usercmd_time(msg_t *msg, const usercmd_t *from, const usercmd_t *to) {
  // Unsigned subtraction, so a step back becomes a huge number: 1000 to 1050 gives 50 and fits the
  // byte, while 1000 to 990 gives 4294967286 and takes the full 32 bits.
  const uint32_t diff = (uint32_t)to->serverTime - (uint32_t)from->serverTime;
  if (diff < (1u << USERCMD_SHORT_TIME_BITS)) {
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, (int)diff, USERCMD_SHORT_TIME_BITS);
  } else {
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, to->serverTime, 32);
  }
}

static int read_usercmd_time(msg_t *msg, const usercmd_t *from) {
  if (MSG_ReadBits(msg, 1)) {
    return (int)((uint32_t)from->serverTime + (uint32_t)MSG_ReadBits(msg, USERCMD_SHORT_TIME_BITS));
  }
  return MSG_ReadBits(msg, 32);
}

// A peer's -128 would escape the movement range the game expects.
static void clamp_read_usercmd(usercmd_t *cmd) {
  // One step to -127 makes the range symmetric, so that negating a movement value stays within a
  // signed byte.
  if (cmd->forwardmove == -128) cmd->forwardmove = -127;
  if (cmd->rightmove == -128) cmd->rightmove = -127;
  if (cmd->upmove == -128) cmd->upmove = -127;
  cmd->doubleTap &= 7;
}

// Bits of a user command at most: the time flag and 32 bits, the change
// bit, and each field's flag and value.
#define USERCMD_MAX_BITS (2 + 4 * HUFF_LOOKUP_BITS + ARRAY_LEN(usercmdFields) * (1 + 4 * HUFF_LOOKUP_BITS))

// Both user-command writers in one stretch: `keyed` adds the overall
// change bit and XORs each changed field with the key. False when the
// message lacks the room.
static bool write_usercmd_fields(msg_t *msg, brboolean keyed, int key, const usercmd_t *from, const usercmd_t *to) {
  // The bound is a constant, not the size of this command, so a nearly full message goes to the
  // general path even if the command would fit.
  if (!MSGW_Room(msg, USERCMD_MAX_BITS)) return false;
  msgWriter_t w;
  MSGW_Begin(&w, msg->data, msg->bit);
  int payload = 1;
  const uint32_t diff = (uint32_t)to->serverTime - (uint32_t)from->serverTime;
  if (diff < (1u << USERCMD_SHORT_TIME_BITS)) {
    MSGW_Put(&w, 1, 1);
    MSGW_Value(&w, diff, USERCMD_SHORT_TIME_BITS);
    payload += USERCMD_SHORT_TIME_BITS;
  } else {
    MSGW_Put(&w, 0, 1);
    MSGW_Value(&w, (uint32_t)to->serverTime, 32);
    payload += 32;
  }
  // The time comes first because the key depends on it: the reader must know the new time before
  // it can undo the XOR. The time itself is sent as it is.
  if (keyed) {
    brboolean changed = brfalse;
    for (const usercmdField_t &f : usercmdFields) {
      if (ucmd_get(from, &f) != ucmd_get(to, &f)) changed = brtrue;
    }
    payload++;
    MSGW_Put(&w, changed ? 1 : 0, 1);
    // A keyed command where just the time moved ends here. With the short time the payload is 1 +
    // 8 + 1 = 10 bits.
    if (!changed) {
      MSGW_Finish(msg, MSGW_End(&w, msg->data), payload);
      return true;
    }
    key ^= to->serverTime;
  } else {
    // XOR with 0 changes nothing, so the plain writer shares the loop below.
    key = 0;
  }
  for (const usercmdField_t &f : usercmdFields) {
    const int oldV = ucmd_get(from, &f), newV = ucmd_get(to, &f);
    payload++;
    if (oldV == newV) {
      MSGW_Put(&w, 0, 1);
      continue;
    }
    MSGW_Put(&w, 1, 1);
    MSGW_Value(&w, (uint32_t)(newV ^ key), f.bits);
    payload += f.bits;
  }
  MSGW_Finish(msg, MSGW_End(&w, msg->data), payload);
  return true;
}

// Both user-command readers in one stretch.
static void read_usercmd_fields(msg_t *msg, brboolean keyed, int key, const usercmd_t *from, usercmd_t *to) {
  // Works on a local copy and stores it at the end, so `to` may be the same record as `from`.
  usercmd_t cmd = *from;
  msgReader_t r;
  MSGR_Begin(&r, msg);
  MSGR_Need(&r, 1 + 4 * HUFF_LOOKUP_BITS + 1);
  if (MSGR_Take(&r, 1)) cmd.serverTime = (int)((uint32_t)from->serverTime + MSGR_Value(&r, USERCMD_SHORT_TIME_BITS));
  else cmd.serverTime = (int)MSGR_Value(&r, 32);
  MSGR_Need(&r, 1);
  // For a plain command the first test ends the expression, and no bit is taken for an overall
  // flag that was never sent.
  if (!keyed || MSGR_Take(&r, 1)) {
    const uint32_t fieldKey = keyed ? (uint32_t)(key ^ cmd.serverTime) : 0;
    for (const usercmdField_t &f : usercmdFields) {
      MSGR_Need(&r, 1 + 4 * HUFF_LOOKUP_BITS);
      if (!MSGR_Take(&r, 1)) continue; // unchanged: already copied from `from`
      ucmd_set(&cmd, &f, (int)(MSGR_Value(&r, f.bits) ^ (fieldKey & kbitmask[f.bits - 1])));
    }
    clamp_read_usercmd(&cmd);
  }
  MSGR_Finish(&r, msg);
  *to = cmd;
}

void MSG_WriteDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, const usercmd_t *to) {
  if (write_usercmd_fields(msg, brtrue, key, from, to)) return;
  write_usercmd_time(msg, from, to);

  brboolean changed = brfalse;
  for (const usercmdField_t &f : usercmdFields) {
    if (ucmd_get(from, &f) != ucmd_get(to, &f)) changed = brtrue;
  }
  if (!changed) {
    MSG_WriteBits(msg, 0, 1);
    return;
  }
  // Mixes in the new server time, so equal inputs are coded differently from one command to the
  // next. The reader applies the same step with the time it has just read.
  key ^= to->serverTime;
  MSG_WriteBits(msg, 1, 1);
  for (const usercmdField_t &f : usercmdFields) MSG_WriteDeltaKey(msg, key, ucmd_get(from, &f), ucmd_get(to, &f), f.bits);
}

void MSG_ReadDeltaUsercmdKey(msg_t *msg, int key, const usercmd_t *from, usercmd_t *to) {
  if (!msg->oob && msgTables) {
    read_usercmd_fields(msg, brtrue, key, from, to);
    return;
  }
  usercmd_t cmd = *from;
  cmd.serverTime = read_usercmd_time(msg, from);
  if (MSG_ReadBits(msg, 1)) {
    key ^= cmd.serverTime;
    // The old value comes from `from` and is stored back when the field is unchanged, so each
    // member is set whether or not it was sent.
    for (const usercmdField_t &f : usercmdFields) ucmd_set(&cmd, &f, MSG_ReadDeltaKey(msg, key, ucmd_get(from, &f), f.bits));
    clamp_read_usercmd(&cmd);
  }
  *to = cmd;
}

void MSG_WriteDeltaUsercmd(msg_t *msg, const usercmd_t *from, const usercmd_t *to) {
  if (write_usercmd_fields(msg, brfalse, 0, from, to)) return;
  write_usercmd_time(msg, from, to);
  for (const usercmdField_t &f : usercmdFields) MSG_WriteDelta(msg, ucmd_get(from, &f), ucmd_get(to, &f), f.bits);
}

void MSG_ReadDeltaUsercmd(msg_t *msg, const usercmd_t *from, usercmd_t *to) {
  if (!msg->oob && msgTables) {
    read_usercmd_fields(msg, brfalse, 0, from, to);
    return;
  }
  usercmd_t cmd = *from;
  cmd.serverTime = read_usercmd_time(msg, from);
  for (const usercmdField_t &f : usercmdFields) ucmd_set(&cmd, &f, MSG_ReadDelta(msg, ucmd_get(from, &f), f.bits));
  clamp_read_usercmd(&cmd);
  *to = cmd;
}

// ---- listings
// Most used first; equal counts keep their wire order, so the listing is stable.
static int compare_fields(const void *a, const void *b) {
  // qsort passes pointers to the sorted elements, which are themselves pointers, hence the double
  // indirection. Ties compare addresses, and within one table those follow the wire order.
  const netField_t *fa = *(const netField_t *const *)a, *fb = *(const netField_t *const *)b;
  if (fa->used != fb->used) return fb->used > fa->used ? 1 : -1;
  return fa < fb ? -1 : (fa > fb ? 1 : 0);
}
static int qsort_entitystatefields(const void *a, const void *b) { return compare_fields(a, b); }
static int qsort_playerstatefields(const void *a, const void *b) { return compare_fields(a, b); }

// Sorts pointers, never the table itself: its order is the wire order.
static void print_fields(netField_t *table, int count, int (*compare)(const void *, const void *),
                         const char *heading, const char *opening, const char *line) {
  // Holds at most 64 fields; both tables have to stay within that.
  netField_t *sorted[64];
  for (int i = 0; i < count; i++) sorted[i] = &table[i];
  qsort(sorted, count, sizeof(sorted[0]), compare);
  Com_Printf("%s", Trans_Gettext(heading));
  Com_Printf("%s", opening);
  // `line` serves as the format and must take a string and then an int.
  for (int i = 0; i < count; i++) Com_Printf(line, sorted[i]->name, sorted[i]->bits);
  Com_Printf("};\n");
}

void MSG_PrioritiseEntitystateFields(void) {
  print_fields(entityStateFields, numEntityStateFields, qsort_entitystatefields,
               "Entitystate fields in order of priority\n", "netField_t entityStateFields[] = {\n",
               "{ NETF (%s), %i },\n");
}

void MSG_PrioritisePlayerStateFields(void) {
  print_fields(playerStateFields, numPlayerStateFields, qsort_playerstatefields,
               "Playerstate fields in order of priority\n", "netField_t playerStateFields[] = {\n",
               "{ PSF(%s), %i },\n");
}

void MSG_ReportChangeVectors_f(void) {
  for (int i = 0; i < ARRAY_LEN(pcount); i++) {
    // The number printed first is the count sent in the delta: "6 used 3" means three deltas whose
    // last changed field had index 5. Unused entries are left out.
    if (pcount[i]) Com_Printf(Trans_Gettext("%d used %d\n"), i, pcount[i]);
  }
}
