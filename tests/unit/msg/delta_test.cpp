// delta_test.cpp: delta coding of entity states, player states and user
// commands: exact lengths (uncompsize counts the bits the writers asked for,
// independent of the Huffman code), field order read back bit by bit,
// round trips of random states, hostile counts, and the verbose listings.
#include "msg_test_util.h"

#include <cmath>
#include <random>
#include <set>

namespace {

struct Msg {
  std::vector<byte> buf;
  msg_t m;
  // The message writes into buf, which is declared first and so exists before m is set up.
  Msg() : buf(65536) { MSG_Init(&m, buf.data(), (int)buf.size()); }
  // Hands out a copy set to the start of the data, so m can go on writing and the same message can
  // be read more than once. The copy uses the bytes in buf, so the Msg must outlive it.
  msg_t Reader() const {
    msg_t r = m;
    MSG_BeginReading(&r);
    return r;
  }
};

// Gives the float's bit pattern, so comparisons tell -0.0 from 0.0: 1.0f gives 0x3f800000.
int FloatBits(float f) {
  int b;
  memcpy(&b, &f, sizeof b);
  return b;
}

cvar_t shownetVar;
// Points the global cl_shownet at a variable that lives for the whole process. A test that calls
// this must set the pointer back to null, or later tests print as well.
void SetShownet(int value) {
  shownetVar.integer = value;
  shownetVar.value = (float)value;
  cl_shownet = &shownetVar;
}

TEST(FieldTables, EveryTransmittedMemberOnceInWireOrder) {
  ASSERT_EQ(numEntityStateFields, 61);
  ASSERT_EQ(numPlayerStateFields, 54);
  // Names at chosen positions pin the order: a field inserted or dropped ahead of one of them
  // shifts it and fails here.
  EXPECT_STREQ(entityStateFields[5].name, "pos.trBase[ 0 ]");
  EXPECT_STREQ(entityStateFields[37].name, "loopSound");
  EXPECT_STREQ(entityStateFields[60].name, "weaponAnim");
  EXPECT_STREQ(playerStateFields[4].name, "pm_time");
  // A negative width marks a signed field of that many bits, here 16.
  EXPECT_EQ(playerStateFields[4].bits, -16);
  EXPECT_STREQ(playerStateFields[53].name, "weaponAnim");
  struct {
    const netField_t *table;
    int count;
    size_t size;
  } tables[] = {{entityStateFields, 61, sizeof(entityState_t)}, {playerStateFields, 54, sizeof(playerState_t)}};
  for (const auto &t : tables) {
    std::set<int> offsets;
    for (int i = 0; i < t.count; i++) {
      // Fields are copied as 32-bit words, so each offset must be a multiple of 4 and its four
      // bytes must end inside the record.
      EXPECT_EQ(t.table[i].offset % 4, 0) << t.table[i].name;
      EXPECT_LE(t.table[i].offset + 4, (int)t.size) << t.table[i].name;
      // insert() reports false in second if the offset was there already, which would mean a
      // member is sent twice.
      EXPECT_TRUE(offsets.insert(t.table[i].offset).second) << t.table[i].name << " twice";
    }
  }
  // The entity number travels in the delta's header, so it must not be a field too.
  for (int i = 0; i < 61; i++) EXPECT_NE(entityStateFields[i].offset, (int)offsetof(entityState_t, number));
}


// ---- entity states: exact lengths
entityState_t Entity(int number) {
  entityState_t e = {};
  e.number = number;
  return e;
}

// A changed entity costs 10 bits of number, 1 for removed, 1 for changes and 8 of field count,
// then one bit for each unchanged field before the last change. The field origin[0] has index 22,
// so 22 zero bits precede it; its own part is 3 flag bits and 13 or 32 of value. For 10.0 that
// makes 58 bits, for 10.5 it makes 77.
TEST(EntityDelta, LengthsOfTheEncodings) {
  struct {
    const char *name;
    void (*change)(entityState_t *);
    brboolean force;
    // The expected uncompsize, written as a sum in wire order so that each part can be matched to
    // a step of the encoding.
    int bits;
  } cases[] = {
      {"unchanged", [](entityState_t *) {}, brfalse, 0},
      {"unchanged, forced", [](entityState_t *) {}, brtrue, 10 + 1 + 1},
      {"origin[0] to 10.0", [](entityState_t *e) { e->origin[0] = 10.0f; }, brfalse, 10 + 1 + 1 + 8 + 22 + 3 + 13},
      {"origin[0] to 10.5", [](entityState_t *e) { e->origin[0] = 10.5f; }, brfalse, 10 + 1 + 1 + 8 + 22 + 3 + 32},
      {"origin[0] to -0.0 keeps its sign", [](entityState_t *e) { e->origin[0] = -0.0f; }, brfalse, 10 + 1 + 1 + 8 + 22 + 3 + 32},
      {"origin[0] to 4096", [](entityState_t *e) { e->origin[0] = 4096.0f; }, brfalse, 10 + 1 + 1 + 8 + 22 + 3 + 32},
      {"origin[0] to -4096", [](entityState_t *e) { e->origin[0] = -4096.0f; }, brfalse, 10 + 1 + 1 + 8 + 22 + 3 + 13},
      {"eType to 3", [](entityState_t *e) { e->eType = 3; }, brfalse, 10 + 1 + 1 + 8 + 2 + 8},
      {"weaponAnim, the last field", [](entityState_t *e) { e->weaponAnim = 1; }, brfalse, 10 + 1 + 1 + 8 + 60 + 2 + 10},
  };
  for (const auto &c : cases) {
    entityState_t from = Entity(5), to = from;
    c.change(&to);
    Msg w;
    MSG_WriteDeltaEntity(&w.m, &from, &to, c.force);
    EXPECT_EQ(w.m.uncompsize, c.bits) << c.name;
    // An unforced delta without changes must not even leave the entity number behind.
    if (c.bits == 0) {
      EXPECT_EQ(w.m.cursize, 0) << c.name;
    }
  }
}

TEST(EntityDelta, AChangeToZeroCostsTwoBits) {
  entityState_t from = Entity(5);
  // Both fields are set in the base and zero in the target. Each is sent as a changed bit and a
  // zero bit without a value, and the total is 45 bits.
  from.eType = 3;
  from.origin[0] = 5.0f;
  entityState_t to = Entity(5);
  Msg w;
  MSG_WriteDeltaEntity(&w.m, &from, &to, brfalse);
  // number, removed, changes, lc 23, eType (1,0), 21 unchanged, origin[0] (1,0)
  EXPECT_EQ(w.m.uncompsize, 10 + 1 + 1 + 8 + 2 + 21 + 2);
}

TEST(EntityDelta, FieldOrderReadBackBitByBit) {
  entityState_t from = Entity(77), to = from;
  to.origin[0] = 10.0f;
  Msg w;
  MSG_WriteDeltaEntity(&w.m, &from, &to, brfalse);
  msg_t r = w.Reader();
  EXPECT_EQ(MSG_ReadBits(&r, 10), 77);
  EXPECT_EQ(MSG_ReadBits(&r, 1), 0);  // not removed
  EXPECT_EQ(MSG_ReadBits(&r, 1), 1);  // changes follow
  // The count is one more than the index of the last changed field: origin[0] has index 22. Fields
  // after it send nothing.
  EXPECT_EQ(MSG_ReadByte(&r), 23);    // last changed field
  for (int i = 0; i < 22; i++) ASSERT_EQ(MSG_ReadBits(&r, 1), 0) << "field " << i;
  EXPECT_EQ(MSG_ReadBits(&r, 1), 1);  // changed
  EXPECT_EQ(MSG_ReadBits(&r, 1), 1);  // not zero
  EXPECT_EQ(MSG_ReadBits(&r, 1), 0);  // small whole number
  // The short form adds 4096 to make the value non-negative: 10 + 4096 is 4106. Its 13 bits hold 0
  // to 8191, which is -4096 to 4095.
  EXPECT_EQ(MSG_ReadBits(&r, 13), 4106);

  // the same with 10.5: the full pattern
  to.origin[0] = 10.5f;
  Msg w2;
  MSG_WriteDeltaEntity(&w2.m, &from, &to, brfalse);
  msg_t r2 = w2.Reader();
  MSG_ReadBits(&r2, 10);
  MSG_ReadBits(&r2, 2);
  MSG_ReadByte(&r2);
  for (int i = 0; i < 22; i++) MSG_ReadBits(&r2, 1);
  // Changed, not zero and full pattern, taken in one read. Three set bits give 7 in either order.
  EXPECT_EQ(MSG_ReadBits(&r2, 3), 0x7); // 1, 1, 1 read least significant first
  EXPECT_EQ(MSG_ReadBits(&r2, 32), FloatBits(10.5f));
}

TEST(EntityDelta, RemovalAndUnchangedEntities) {
  entityState_t from = Entity(9);
  from.eType = 4;
  from.origin[2] = 64.0f;
  Msg w;
  MSG_WriteDeltaEntity(&w.m, &from, nullptr, brfalse); // removed
  MSG_WriteDeltaEntity(&w.m, nullptr, nullptr, brfalse); // nothing at all
  // The removal takes 10 bits of number and 1 flag; the call with two null states adds nothing to
  // it.
  EXPECT_EQ(w.m.uncompsize, 11);
  MSG_WriteDeltaEntity(&w.m, &from, &from, brtrue);
  msg_t r = w.Reader();

  entityState_t to;
  // Filled with a pattern so that a member the reader failed to set would show in the memcmp
  // below.
  memset(&to, 0x55, sizeof to);
  EXPECT_EQ(MSG_ReadBits(&r, GENTITYNUM_BITS), 9);
  MSG_ReadDeltaEntity(&r, &from, &to, 9);
  entityState_t removed = {};
  // A removed entity comes back as all zeros except for the number, whatever the base held.
  removed.number = ENTITYNUM_NONE;
  EXPECT_EQ(memcmp(&to, &removed, sizeof to), 0);

  EXPECT_EQ(MSG_ReadBits(&r, GENTITYNUM_BITS), 9);
  MSG_ReadDeltaEntity(&r, &from, &to, 9);
  // A forced delta without changes must reproduce the whole base.
  EXPECT_EQ(memcmp(&to, &from, sizeof to), 0);
}

// ---- random round trips
// Floats where the encodings change form, and patterns that must survive
// bit for bit.
const float kBoundaryFloats[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, -4096.0f, 4095.0f, 4096.0f, -4097.0f, 4095.5f,
                                 -4096.5f, 1e10f, -1e10f, 1e-30f, INFINITY, -INFINITY};

// Returns a bit pattern instead of a float, so that NaN and -0.0 go through the tests exactly as
// drawn.
int RandomFloatBits(std::mt19937 &rng) {
  switch (rng() % 4) {
  case 0: return FloatBits(kBoundaryFloats[rng() % ARRAY_LEN(kBoundaryFloats)]);
  case 1: return FloatBits((float)((int)(rng() % 8192) - 4096)); // small whole numbers
  // The fixed part sets all exponent bits and the top fraction bit, so the result is a NaN
  // whatever the random sign and the other 22 bits are.
  case 2: return (int)(0x7fc00000u | (rng() & 0x803fffffu));     // NaN patterns
  default: return (int)rng();
  }
}

// A random value that fits the field's width (sign-extended for signed widths).
int RandomFieldValue(std::mt19937 &rng, int bits) {
  // A width of 0 marks a float field in the tables.
  if (bits == 0) return RandomFloatBits(rng);
  // A quarter of the values are zero, to reach the encoding that sends no value.
  if (rng() % 4 == 0) return 0;
  int width = bits < 0 ? -bits : bits;
  uint32_t v = (uint32_t)rng();
  // Masks the value to the field's width, as higher bits would not come back. Shifting a 32-bit
  // value by 32 is undefined, so full width skips this.
  if (width < 32) v &= (1u << width) - 1;
  // Copies the sign bit upward as the reader will: at width 16, 0xfffb has bit 15 set and becomes
  // 0xfffffffb, which is -5. A signed width must be below 32 for the shift.
  if (bits < 0 && (v & (1u << (width - 1)))) v |= ~((1u << width) - 1);
  return (int)v;
}

// Replaces up to five fields by way of the table's offsets and widths. The same field may be
// picked twice, and no change at all is possible too.
void Mutate(std::mt19937 &rng, void *state, const netField_t *table, int count) {
  int changes = (int)(rng() % 6);
  for (int i = 0; i < changes; i++) {
    const netField_t &f = table[rng() % count];
    int v = RandomFieldValue(rng, f.bits);
    memcpy((byte *)state + f.offset, &v, sizeof v);
  }
}

TEST(EntityDelta, RandomStatesRoundTrip) {
  std::mt19937 rng(4103);
  for (int round = 0; round < 20; round++) {
    Msg w;
    std::vector<entityState_t> states(1, Entity((int)(rng() % MAX_GENTITIES)));
    for (int i = 0; i < 40; i++) {
      entityState_t next = states.back();
      Mutate(rng, &next, entityStateFields, numEntityStateFields);
      states.push_back(next);
      // Forced, so that even a step without changes leaves an entity in the message; the reader
      // expects exactly one per state.
      MSG_WriteDeltaEntity(&w.m, &states[i], &next, brtrue);
    }
    ASSERT_FALSE(w.m.overflowed);
    msg_t r = w.Reader();
    entityState_t got = states[0];
    for (int i = 1; i < (int)states.size(); i++) {
      int number = MSG_ReadBits(&r, GENTITYNUM_BITS);
      // The reader builds on its own last result, not on the writer's state, so an error in one
      // delta carries on into those after it.
      entityState_t prev = got;
      MSG_ReadDeltaEntity(&r, &prev, &got, number);
      ASSERT_EQ(memcmp(&got, &states[i], sizeof got), 0) << "round " << round << " delta " << i;
    }
    // Reading back all the states must not have needed more bytes than were written.
    EXPECT_LE(r.readcount, r.cursize);
  }
}

// The members a player delta carries; the others stay as the base had them.
void CopyLocalMembers(const playerState_t *from, playerState_t *to) {
  // The writer's states may hold other values here. The test copies these members from the
  // reader's previous state into the expected one before comparing.
  to->oldEventSequence = from->oldEventSequence;
  to->externalEvent = from->externalEvent;
  to->externalEventParm = from->externalEventParm;
  to->externalEventTime = from->externalEventTime;
  to->ping = from->ping;
  to->pmove_framecount = from->pmove_framecount;
  to->entityEventSequence = from->entityEventSequence;
}

TEST(PlayerDelta, RandomStatesRoundTrip) {
  std::mt19937 rng(5402);
  for (int round = 0; round < 20; round++) {
    Msg w;
    std::vector<playerState_t> states(1);
    for (int i = 0; i < 30; i++) {
      playerState_t next = states.back();
      Mutate(rng, &next, playerStateFields, numPlayerStateFields);
      for (int k = 0; k < 3; k++) {
        int element = (int)(rng() % 16);
        switch (rng() % 3) {
        // These arrays are sent apart from the field table. Elements of stats and persistant
        // travel as 16 bits, so the values are limited to a short, while misc takes all 32.
        case 0: next.stats[element] = (short)rng(); break;
        case 1: next.persistant[element] = (short)rng(); break;
        default: next.misc[element] = (int)rng(); break;
        }
      }
      next.ping = (int)rng(); // local: never sent
      states.push_back(next);
      // The first delta has no base, which must act like a state of all zeros; states[0] is just
      // that.
      MSG_WriteDeltaPlayerstate(&w.m, i ? &states[i] : nullptr, &next);
    }
    msg_t r = w.Reader();
    playerState_t got = {};
    for (int i = 1; i < (int)states.size(); i++) {
      playerState_t prev = got;
      MSG_ReadDeltaPlayerstate(&r, i > 1 ? &prev : nullptr, &got);
      playerState_t expected = states[i];
      // The written ping is random but not sent, so it must not be expected. The reader has what
      // its own base held.
      CopyLocalMembers(&prev, &expected);
      ASSERT_EQ(memcmp(&got, &expected, sizeof got), 0) << "round " << round << " delta " << i;
    }
  }
}

TEST(PlayerDelta, OnlyOneMiscElementChanged) {
  playerState_t from = {}, to = {};
  to.misc[3] = 0x12345678;
  Msg w;
  MSG_WriteDeltaPlayerstate(&w.m, &from, &to);
  // Eight bits of field count, one to say that arrays follow, one for each of the three array
  // groups, then the 16-bit mask and the one element: 60 bits.
  EXPECT_EQ(w.m.uncompsize, 8 + 4 + 16 + 32);
  msg_t r = w.Reader();
  EXPECT_EQ(MSG_ReadByte(&r), 0);       // no field changed
  EXPECT_EQ(MSG_ReadBits(&r, 1), 1);    // arrays follow
  EXPECT_EQ(MSG_ReadBits(&r, 1), 0);    // stats
  EXPECT_EQ(MSG_ReadBits(&r, 1), 0);    // persistant
  EXPECT_EQ(MSG_ReadBits(&r, 1), 1);    // misc
  // Bit 3 for element 3, which is 1 << 3.
  EXPECT_EQ(MSG_ReadShort(&r), 8);      // the mask
  EXPECT_EQ(MSG_ReadLong(&r), 0x12345678);
}

TEST(PlayerDelta, SignedFieldsComeBackSigned) {
  playerState_t to = {};
  to.pm_time = -5;
  // The lowest value that 16 signed bits can hold. Without sign extension it would come back as
  // 32768.
  to.weaponTime = -32768;
  to.viewheight = -8;
  to.stats[0] = -2;
  Msg w;
  MSG_WriteDeltaPlayerstate(&w.m, nullptr, &to);
  msg_t r = w.Reader();
  playerState_t got;
  MSG_ReadDeltaPlayerstate(&r, nullptr, &got);
  EXPECT_EQ(got.pm_time, -5);
  EXPECT_EQ(got.weaponTime, -32768);
  EXPECT_EQ(got.viewheight, -8);
  EXPECT_EQ(got.stats[0], -2);
}

// ---- user commands
usercmd_t Command(int serverTime) {
  usercmd_t c = {};
  c.serverTime = serverTime;
  return c;
}

// The keyed form has 1 bit to choose the time encoding, then 8 bits of difference or 32 of full
// time, then 1 bit for changes. From 1000 to 1255 the difference is 255 and fits; 256 does not,
// and neither does a step back. From 0x7fffff80 to 0x80000010 the difference is 0x90, or 144, so
// the short form works across the sign change.
TEST(UsercmdDelta, ServerTimeForms) {
  struct {
    int from, to;
    int bits; // keyed, nothing else changed
  } cases[] = {
      {1000, 1000, 1 + 8 + 1},
      {1000, 1255, 1 + 8 + 1},
      {1000, 1256, 1 + 32 + 1},
      {1000, 999, 1 + 32 + 1},  // backwards: the long form
      {0x7fffff80, (int)0x80000010u, 1 + 8 + 1}, // forwards across the sign
  };
  for (const auto &c : cases) {
    for (bool keyed : {true, false}) {
      usercmd_t from = Command(c.from), to = Command(c.to), got;
      Msg w;
      if (keyed) MSG_WriteDeltaUsercmdKey(&w.m, 0x1234, &from, &to);
      else MSG_WriteDeltaUsercmd(&w.m, &from, &to);
      // Without a key there is no single changes bit; each of the twelve members besides the time
      // has its own. The short form thus takes 10 - 1 + 12, or 21 bits.
      EXPECT_EQ(w.m.uncompsize, keyed ? c.bits : c.bits - 1 + 12) << c.from << " -> " << c.to;
      msg_t r = w.Reader();
      if (keyed) MSG_ReadDeltaUsercmdKey(&r, 0x1234, &from, &got);
      else MSG_ReadDeltaUsercmd(&r, &from, &got);
      EXPECT_EQ(got.serverTime, c.to);
    }
  }
}

usercmd_t RandomCommand(std::mt19937 &rng, int serverTime) {
  usercmd_t c = Command(serverTime);
  for (int &a : c.angles) a = (int)(rng() & 0xffff);
  // Gives -127 to 127. The writers do not keep -128, so drawing it would break the exact
  // comparison of a round trip.
  c.forwardmove = (signed char)((int)(rng() % 255) - 127);
  c.rightmove = (signed char)((int)(rng() % 255) - 127);
  c.upmove = (signed char)((int)(rng() % 255) - 127);
  c.buttons[0] = (byte)rng();
  c.buttons[1] = (byte)rng();
  c.weapon = (byte)rng();
  c.flags = (byte)rng();
  c.doubleTap = (byte)(rng() & 7);
  c.identClient = (byte)rng();
  return c;
}

TEST(UsercmdDelta, KeyedRoundTripAndTheWrongKey) {
  std::mt19937 rng(13);
  for (int i = 0; i < 200; i++) {
    usercmd_t from = RandomCommand(rng, (int)rng());
    // Steps of 0 to 399 use both time encodings, as those above 255 need the long one.
    usercmd_t to = RandomCommand(rng, from.serverTime + (int)(rng() % 400));
    to.angles[1] = from.angles[1];  // unchanged fields stay exact even with the wrong key
    to.weapon = from.weapon;
    const int key = (int)rng();
    Msg w;
    MSG_WriteDeltaUsercmdKey(&w.m, key, &from, &to);
    usercmd_t got;
    msg_t r = w.Reader();
    MSG_ReadDeltaUsercmdKey(&r, key, &from, &got);
    ASSERT_EQ(memcmp(&got, &to, sizeof got), 0) << i;

    r = w.Reader();
    // The flipped bits include the lowest eight, so that a field as narrow as a button byte is
    // affected too.
    MSG_ReadDeltaUsercmdKey(&r, key ^ 0x00ff00ff, &from, &got);
    // The time survives a wrong key, while a changed angle or button must not. Unchanged fields
    // send no value and come from the base.
    EXPECT_EQ(got.serverTime, to.serverTime);
    EXPECT_EQ(got.angles[1], to.angles[1]);
    EXPECT_EQ(got.weapon, to.weapon);
    if (to.angles[0] != from.angles[0]) {
      EXPECT_NE(got.angles[0], to.angles[0]);
    }
    if (to.buttons[0] != from.buttons[0]) {
      EXPECT_NE(got.buttons[0], to.buttons[0]);
    }
  }
}

TEST(UsercmdDelta, UnkeyedRoundTrip) {
  std::mt19937 rng(14);
  usercmd_t from = Command(0);
  for (int i = 0; i < 200; i++) {
    // Steps run from -100 to 499, so the time also goes backwards, which takes the long form.
    usercmd_t to = RandomCommand(rng, from.serverTime + (int)(rng() % 600) - 100);
    Msg w;
    MSG_WriteDeltaUsercmd(&w.m, &from, &to);
    usercmd_t got;
    msg_t r = w.Reader();
    MSG_ReadDeltaUsercmd(&r, &from, &got);
    ASSERT_EQ(memcmp(&got, &to, sizeof got), 0) << i;
    from = to;
  }
}

TEST(UsercmdDelta, MovementAndDoubleTapAreKeptInRange) {
  for (bool keyed : {true, false}) {
    usercmd_t from = Command(10), to = Command(20);
    // One below the range that travels: -128 must arrive as -127 in both forms.
    to.forwardmove = -128;
    to.rightmove = -128;
    to.upmove = -128;
    to.doubleTap = 0x0f; // only three bits travel
    Msg w;
    if (keyed) MSG_WriteDeltaUsercmdKey(&w.m, 99, &from, &to);
    else MSG_WriteDeltaUsercmd(&w.m, &from, &to);
    usercmd_t got;
    msg_t r = w.Reader();
    if (keyed) MSG_ReadDeltaUsercmdKey(&r, 99, &from, &got);
    else MSG_ReadDeltaUsercmd(&r, &from, &got);
    EXPECT_EQ(got.forwardmove, -127);
    EXPECT_EQ(got.rightmove, -127);
    EXPECT_EQ(got.upmove, -127);
    // The low three bits of 0x0f are 7.
    EXPECT_EQ(got.doubleTap, 7);
  }
}

// ---- single fields
TEST(SingleFields, EachPairRoundTrips) {
  Msg w;
  MSG_WriteDelta(&w.m, 5, 5, 8);
  MSG_WriteDelta(&w.m, 5, 200, 8);
  MSG_WriteDeltaFloat(&w.m, 0.0f, -0.0f); // equal as floats: unchanged
  MSG_WriteDeltaFloat(&w.m, 1.0f, 2.5f);
  MSG_WriteDeltaKey(&w.m, 0x5a5a, 7, 7, 16);
  MSG_WriteDeltaKey(&w.m, 0x5a5a, 7, 1000, 16);
  MSG_WriteDeltaKeyFloat(&w.m, 0x5a5a5a5a, 1.0f, 1.0f);
  MSG_WriteDeltaKeyFloat(&w.m, 0x5a5a5a5a, 1.0f, -3.25f);
  // An unchanged field costs its 1-bit flag and a changed one the flag plus its width, with or
  // without a key: 96 bits in all.
  EXPECT_EQ(w.m.uncompsize, 1 + 9 + 1 + 33 + 1 + 17 + 1 + 33);
  msg_t r = w.Reader();
  EXPECT_EQ(MSG_ReadDelta(&r, 5, 8), 5);
  EXPECT_EQ(MSG_ReadDelta(&r, 5, 8), 200);
  // No change was sent for -0.0, so the reader returns its own old value, 0.0 with a clear sign.
  // Comparing bits shows this, as the two are equal as floats.
  EXPECT_EQ(FloatBits(MSG_ReadDeltaFloat(&r, 0.0f)), FloatBits(0.0f));
  EXPECT_EQ(MSG_ReadDeltaFloat(&r, 1.0f), 2.5f);
  EXPECT_EQ(MSG_ReadDeltaKey(&r, 0x5a5a, 7, 16), 7);
  EXPECT_EQ(MSG_ReadDeltaKey(&r, 0x5a5a, 7, 16), 1000);
  EXPECT_EQ(MSG_ReadDeltaKeyFloat(&r, 0x5a5a5a5a, 1.0f), 1.0f);
  EXPECT_EQ(MSG_ReadDeltaKeyFloat(&r, 0x5a5a5a5a, 1.0f), -3.25f);
}

TEST(SingleFields, HashKeyStopsAtTheEndAndTheLimit) {
  // The limit ends the hash after three characters; in the next line the zero byte ends it well
  // before the limit of 100.
  EXPECT_EQ(MSG_HashKey("abc", 3), MSG_HashKey("abcdef", 3));
  EXPECT_EQ(MSG_HashKey("abc", 100), MSG_HashKey("abc\0zz", 100));
  EXPECT_NE(MSG_HashKey("abc", 3), MSG_HashKey("abd", 3));
  EXPECT_EQ(MSG_HashKey("\xe9", 1), MSG_HashKey("\xff", 1)); // top-bit bytes count alike
}

// ---- hostile input
TEST(DeltaErrors, TextsOfTheReadingErrors) {
  struct {
    const char *name;
    // Writes the message that read() then has to refuse. The counts 62 and 55 are one above the
    // table sizes of 61 and 54, and two cases stop just before the count so that it is read past
    // the data.
    void (*build)(msg_t *);
    void (*read)(msg_t *);
    const char *text;
  } cases[] = {
      {"entity field count above 61",
       [](msg_t *m) { MSG_WriteBits(m, 0, 1); MSG_WriteBits(m, 1, 1); MSG_WriteByte(m, 62); },
       [](msg_t *m) { entityState_t f = {}, t; MSG_ReadDeltaEntity(m, &f, &t, 1); },
       "invalid entityState field count"},
      {"entity field count past the end",
       [](msg_t *m) { MSG_WriteBits(m, 0, 1); MSG_WriteBits(m, 1, 1); },
       [](msg_t *m) { entityState_t f = {}, t; MSG_ReadDeltaEntity(m, &f, &t, 1); },
       "invalid entityState field count"},
      {"entity number 1024", [](msg_t *m) { MSG_WriteByte(m, 0); },
       [](msg_t *m) { entityState_t f = {}, t; MSG_ReadDeltaEntity(m, &f, &t, 1024); }, "Bad delta entity number: 1024"},
      {"entity number -1", [](msg_t *m) { MSG_WriteByte(m, 0); },
       [](msg_t *m) { entityState_t f = {}, t; MSG_ReadDeltaEntity(m, &f, &t, -1); }, "Bad delta entity number: -1"},
      {"player field count above 54", [](msg_t *m) { MSG_WriteByte(m, 55); },
       [](msg_t *m) { playerState_t t; MSG_ReadDeltaPlayerstate(m, nullptr, &t); }, "invalid playerState field count"},
      {"player field count past the end", [](msg_t *) {},
       [](msg_t *m) { playerState_t t; MSG_ReadDeltaPlayerstate(m, nullptr, &t); }, "invalid playerState field count"},
  };
  for (const auto &c : cases) {
    Msg w;
    c.build(&w.m);
    msg_t r = w.Reader();
    if (w.m.cursize == 0) r.cursize = 0;
    bool raised = false;
    // Captures what is printed and notes in raised whether an error was thrown up, so both the
    // refusal and its text can be checked.
    std::string out = OutputOf([&] { c.read(&r); }, &raised);
    EXPECT_TRUE(raised) << c.name;
    EXPECT_TRUE(Contains(out, c.text)) << c.name << ": " << out;
  }
}

TEST(DeltaErrors, WritingABadEntityNumberIsFatal) {
  // Numbers travel in 10 bits, so 1023 is the highest and 1024 the first that does not fit.
  entityState_t from = Entity(0), to = Entity(1024);
  BR_EXPECT_FATAL(
      {
        Msg w;
        MSG_WriteDeltaEntity(&w.m, &from, &to, brtrue);
      },
      "MSG_WriteDeltaEntity: Bad entity number: 1024");
}

TEST(DeltaErrors, GarbageStaysInsideTheRecords) {
  // A valid field count followed by random bits, as a hostile peer can send:
  // every reader must end inside its message and its records (the
  // sanitizers watch).
  std::mt19937 rng(666);
  for (int i = 0; i < 300; i++) {
    Msg w;
    // Even rounds build an entity delta and odd ones a player delta.
    const bool entity = i % 2 == 0;
    if (entity) {
      MSG_WriteBits(&w.m, (int)(rng() % MAX_GENTITIES), GENTITYNUM_BITS);
      MSG_WriteBits(&w.m, 0, 1);
      MSG_WriteBits(&w.m, 1, 1);
      // The count is within the table, its last value included, so the reader accepts it and goes
      // on to decode the random bits as fields.
      MSG_WriteByte(&w.m, (int)(rng() % (numEntityStateFields + 1)));
    } else {
      MSG_WriteByte(&w.m, (int)(rng() % (numPlayerStateFields + 1)));
    }
    // From 0 to 199 bytes, often fewer than the announced fields need, so the readers also run
    // past the end of the data.
    const int junk = (int)(rng() % 200);
    for (int k = 0; k < junk; k++) MSG_WriteByte(&w.m, (int)(rng() & 0xff));
    msg_t r = w.Reader();
    if (entity) {
      entityState_t from = {}, to;
      int number = MSG_ReadBits(&r, GENTITYNUM_BITS);
      MSG_ReadDeltaEntity(&r, &from, &to, number);
      EXPECT_EQ(to.number, number);
    } else {
      playerState_t from = {}, to;
      MSG_ReadDeltaPlayerstate(&r, &from, &to);
    }
    usercmd_t cfrom = {}, cto;
    // The command readers carry on from wherever the state reader stopped, the end of the data
    // included.
    MSG_ReadDeltaUsercmdKey(&r, (int)rng(), &cfrom, &cto);
    MSG_ReadDeltaUsercmd(&r, &cfrom, &cto);
    // Even random bits must not yield -128, so the reader limits movement itself and does not rely
    // on the writer for it.
    EXPECT_NE(cto.forwardmove, -128);
  }
}

// ---- verbose output
TEST(Shownet, WhatTheReadersAndWritersPrint) {
  entityState_t from = Entity(7), to = from;
  to.origin[0] = 10.0f;
  to.eType = 2;
  to.angles[1] = 0.25f;
  playerState_t pto = {};
  pto.stats[1] = 5;
  pto.commandTime = 33;

  // The expected output for each setting: -1 lists entities alone, -2 players alone, 2 both, and 4
  // adds the names of the player arrays. At 0 and 1 nothing is listed.
  struct {
    int shownet;
    bool entityLines, playerLines, arrayNames;
  } cases[] = {
      {0, false, false, false}, {1, false, false, false}, {-1, true, false, false},
      {-2, false, true, false}, {2, true, true, false},   {4, true, true, true},
  };
  for (const auto &c : cases) {
    SetShownet(c.shownet);
    Msg w;
    std::string written = OutputOf([&] {
      MSG_WriteDeltaEntity(&w.m, &from, &to, brfalse);
      MSG_WriteDeltaEntity(&w.m, &from, nullptr, brfalse);
      MSG_WriteDeltaPlayerstate(&w.m, nullptr, &pto);
    });
    msg_t r = w.Reader();
    entityState_t got;
    playerState_t pgot;
    std::string read = OutputOf([&] {
      // The number is read while the arguments are evaluated, so it is taken from the message
      // before the delta reader starts, as the header requires.
      MSG_ReadDeltaEntity(&r, &from, &got, MSG_ReadBits(&r, GENTITYNUM_BITS));
      MSG_ReadDeltaEntity(&r, &from, &got, MSG_ReadBits(&r, GENTITYNUM_BITS));
      MSG_ReadDeltaPlayerstate(&r, nullptr, &pgot);
    });
    SCOPED_TRACE("cl_shownet " + std::to_string(c.shownet) + "\nwritten: " + written + "\nread: " + read);
    EXPECT_EQ(Contains(written, "W|"), c.entityLines || c.playerLines);
    EXPECT_EQ(Contains(written, ": #7   remove\n"), c.entityLines);
    EXPECT_EQ(Contains(written, ": playerstate "), c.playerLines);
    // Fields appear in table order, so eType comes before origin although it was set after it.
    // Whole floats print as integers and others with six decimals.
    EXPECT_EQ(Contains(read, ": #7   eType:2 origin[ 0 ]:10 angles[ 1 ]:0.250000  ("), c.entityLines);
    EXPECT_EQ(Contains(read, ": #7   remove\n"), c.entityLines);
    EXPECT_EQ(Contains(read, ": playerstate commandTime:33 "), c.playerLines);
    EXPECT_EQ(Contains(read, "PS_STATS "), c.arrayNames);
    EXPECT_EQ(Contains(read, " bits)\n"), c.entityLines || c.playerLines);
  }
  // Undoes SetShownet, so the setting does not reach other tests.
  cl_shownet = nullptr;
}

TEST(Listings, FieldsSortedByUseAndChangeVectors) {
  // the counters live for the process; start them from zero here
  for (int i = 0; i < numEntityStateFields; i++) entityStateFields[i].used = 0;
  for (int i = 0; i < numPlayerStateFields; i++) playerStateFields[i].used = 0;
  memset(pcount, 0, sizeof pcount);
  entityState_t from = Entity(1), to = from;
  to.origin[1] = 3.0f;
  Msg w;
  // Three deltas that change origin[1] alone. The fourth, against the same base, changes origin[1]
  // and frame, so origin[1] is used four times and frame once.
  for (int i = 0; i < 3; i++) MSG_WriteDeltaEntity(&w.m, &from, &to, brfalse);
  to.frame = 9;
  MSG_WriteDeltaEntity(&w.m, &from, &to, brfalse);
  playerState_t pto = {};
  pto.weaponAnim = 2;
  MSG_WriteDeltaPlayerstate(&w.m, nullptr, &pto);

  std::string out = OutputOf([] {
    MSG_PrioritiseEntitystateFields();
    MSG_PrioritisePlayerStateFields();
  });
  // rfind with position 0 can match only at the start, so this checks that the listing begins with
  // the text. The used fields lead by count; eType and eFlags, both unused, follow in table order.
  EXPECT_EQ(out.rfind("Entitystate fields in order of priority\n"
                      "netField_t entityStateFields[] = {\n"
                      "{ NETF (origin[ 1 ]), 0 },\n"
                      "{ NETF (frame), 16 },\n"
                      "{ NETF (eType), 8 },\n"
                      "{ NETF (eFlags), 24 },\n",
                      0),
            0u)
      << out;
  EXPECT_TRUE(Contains(out, "{ NETF (weaponAnim), 10 },\n};\n"
                            "Playerstate fields in order of priority\n"
                            "netField_t playerStateFields[] = {\n"
                            "{ PSF(weaponAnim), 10 },\n"
                            "{ PSF(commandTime), 32 },\n"))
      << out;
  // With weaponAnim moved to the front of the player list, the unused otherEntityNum is now the
  // last entry.
  EXPECT_TRUE(Contains(out, "{ PSF(otherEntityNum), 10 },\n};\n")) << out;
  // the wire order is untouched by the listing
  EXPECT_STREQ(entityStateFields[0].name, "eType");

  std::string vectors = OutputOf([] { MSG_ReportChangeVectors_f(); });
  // Each entity delta is counted once under its field count, the last changed index plus one.
  // Three deltas ended at origin[1] with 24, and the fourth ended at frame with 42, though it
  // changed origin[1] as well. The player delta adds no line.
  EXPECT_EQ(vectors, "24 used 3\n42 used 1\n");
}

}  // namespace
