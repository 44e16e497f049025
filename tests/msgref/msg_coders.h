// msg_coders.h: the engine's message coder and the reference coder behind one
// shape (`EngineCoder`, `ReferenceCoder`), so that a test or benchmark writes
// one program and runs it through either; and the traffic of the message
// benchmark (entities moving, a player, text commands), which the
// benchmark times and the tests compare coder by coder.
#pragma once

#include "msg_reference.h"

#include <random>

// Each call of the message interface, as a static member of both coders.
#define BR_MSG_CODER_CALLS(X)                                                                                   \
  X(void, WriteBits, (msg_t * m, int v, int b), (m, v, b))                                                      \
  X(void, WriteByte, (msg_t * m, int c), (m, c))                                                                \
  X(void, WriteChar, (msg_t * m, int c), (m, c))                                                                \
  X(void, WriteShort, (msg_t * m, int c), (m, c))                                                               \
  X(void, WriteLong, (msg_t * m, int c), (m, c))                                                                \
  X(void, WriteFloat, (msg_t * m, float f), (m, f))                                                             \
  X(void, WriteData, (msg_t * m, const void *d, int n), (m, d, n))                                              \
  X(void, WriteString, (msg_t * m, const char *s), (m, s))                                                      \
  X(void, WriteBigString, (msg_t * m, const char *s), (m, s))                                                   \
  X(void, WriteAngle16, (msg_t * m, float f), (m, f))                                                           \
  X(int, ReadBits, (msg_t * m, int b), (m, b))                                                                  \
  X(int, ReadByte, (msg_t * m), (m))                                                                            \
  X(int, ReadChar, (msg_t * m), (m))                                                                            \
  X(int, ReadShort, (msg_t * m), (m))                                                                           \
  X(int, ReadLong, (msg_t * m), (m))                                                                            \
  X(float, ReadFloat, (msg_t * m), (m))                                                                         \
  X(float, ReadAngle16, (msg_t * m), (m))                                                                       \
  X(void, ReadData, (msg_t * m, void *d, int n), (m, d, n))                                                     \
  X(char *, ReadString, (msg_t * m), (m))                                                                       \
  X(char *, ReadBigString, (msg_t * m), (m))                                                                    \
  X(char *, ReadStringLine, (msg_t * m), (m))                                                                   \
  X(int, LookaheadByte, (msg_t * m), (m))                                                                       \
  X(void, WriteDeltaKey, (msg_t * m, int k, int o, int n, int b), (m, k, o, n, b))                              \
  X(int, ReadDeltaKey, (msg_t * m, int k, int o, int b), (m, k, o, b))                                          \
  X(void, WriteDeltaEntity, (msg_t * m, const entityState_t *f, const entityState_t *t, brboolean force),       \
    (m, f, t, force))                                                                                           \
  X(void, ReadDeltaEntity, (msg_t * m, const entityState_t *f, entityState_t *t, int n), (m, f, t, n))          \
  X(void, WriteDeltaPlayerstate, (msg_t * m, const playerState_t *f, const playerState_t *t), (m, f, t))        \
  X(void, ReadDeltaPlayerstate, (msg_t * m, const playerState_t *f, playerState_t *t), (m, f, t))               \
  X(void, WriteDeltaUsercmdKey, (msg_t * m, int k, const usercmd_t *f, const usercmd_t *t), (m, k, f, t))       \
  X(void, ReadDeltaUsercmdKey, (msg_t * m, int k, const usercmd_t *f, usercmd_t *t), (m, k, f, t))              \
  X(void, WriteDeltaUsercmd, (msg_t * m, const usercmd_t *f, const usercmd_t *t), (m, f, t))                    \
  X(void, ReadDeltaUsercmd, (msg_t * m, const usercmd_t *f, usercmd_t *t), (m, f, t))

#define BR_MSG_ENGINE_CALL(ret, name, params, args) \
  static ret name params { return ::MSG_##name args; }
#define BR_MSG_REFERENCE_CALL(ret, name, params, args) \
  static ret name params { return msgref::MSG_##name args; }

struct EngineCoder {
  BR_MSG_CODER_CALLS(BR_MSG_ENGINE_CALL)
};
struct ReferenceCoder {
  BR_MSG_CODER_CALLS(BR_MSG_REFERENCE_CALL)
};

// ---- the benchmark's traffic
#define TRAFFIC_ENTITIES 64 // a power of two: readers find an entity's base by number & (TRAFFIC_ENTITIES - 1)
#define TRAFFIC_FIRST_ENTITY 64

struct TrafficWorld {
  entityState_t ents[TRAFFIC_ENTITIES];
  playerState_t ps;
};

inline void Traffic_Init(std::mt19937 &rng, TrafficWorld *w) {
  *w = TrafficWorld{};
  for (int i = 0; i < TRAFFIC_ENTITIES; i++) {
    entityState_t *e = &w->ents[i];
    e->number = TRAFFIC_FIRST_ENTITY + i;
    e->eType = 1 + i % 4;
    e->pos.trType = 2;
    e->modelindex = 1 + i % 40;
    for (int k = 0; k < 3; k++) {
      e->pos.trBase[k] = (float)(rng() % 4000) + 0.25f;
      e->pos.trDelta[k] = (float)((int)(rng() % 640) - 320);
    }
  }
  w->ps.velocity[0] = 320.0f;
  w->ps.velocity[1] = -100.0f;
}

// One frame of the world: entities drifting along their trajectories, now
// and then turning, firing an event or changing animation.
inline void Traffic_Advance(std::mt19937 &rng, int frame, TrafficWorld *w) {
  for (int i = 0; i < TRAFFIC_ENTITIES; i++) {
    entityState_t *e = &w->ents[i];
    e->pos.trTime = frame * 50;
    for (int k = 0; k < 3; k++) e->pos.trBase[k] += e->pos.trDelta[k] * 0.05f;
    if (rng() % 8 == 0) e->apos.trBase[1] = (float)(rng() % 360);
    if (rng() % 16 == 0) {
      e->event = (int)(rng() % 64);
      e->eventParm = (int)(rng() % 256);
    }
    if (rng() % 10 == 0) e->legsAnim = (int)(rng() % 1024);
  }
  playerState_t *ps = &w->ps;
  ps->commandTime = frame * 50;
  for (int k = 0; k < 3; k++) ps->origin[k] += ps->velocity[k] * 0.05f;
  ps->viewangles[1] = (float)(frame % 360) + 0.5f;
  ps->bobCycle = frame & 255;
  if (frame % 20 == 0) ps->stats[0] = 100 - frame % 100;
}

// Frame f's message: its number, now and then a text command, the player
// and every entity as deltas from the frame before, and the end marker.
template <typename C>
void Traffic_Write(msg_t *m, int f, const TrafficWorld &prev, const TrafficWorld &now) {
  C::WriteLong(m, f);
  if (f % 5 == 0) C::WriteString(m, va("cs %i \"n\\Player%i\\t\\1\\model\\visor/red\"", 544 + f % 64, f % 64));
  if (f % 7 == 0) C::WriteString(m, "print \"Player entered the game\n\"");
  C::WriteDeltaPlayerstate(m, &prev.ps, &now.ps);
  for (int i = 0; i < TRAFFIC_ENTITIES; i++) C::WriteDeltaEntity(m, &prev.ents[i], &now.ents[i], brfalse);
  C::WriteBits(m, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

// Reads frame f's message back into `now` from `prev`; answers a checksum.
template <typename C>
long long Traffic_Read(msg_t *m, int f, const TrafficWorld &prev, TrafficWorld *now) {
  long long check = C::ReadLong(m);
  if (f % 5 == 0) check += (long long)strlen(C::ReadString(m));
  if (f % 7 == 0) check += (long long)strlen(C::ReadString(m));
  C::ReadDeltaPlayerstate(m, &prev.ps, &now->ps);
  for (;;) {
    const int number = C::ReadBits(m, GENTITYNUM_BITS);
    if (number == ENTITYNUM_NONE) break;
    const int slot = (number - TRAFFIC_FIRST_ENTITY) & (TRAFFIC_ENTITIES - 1);
    C::ReadDeltaEntity(m, &prev.ents[slot], &now->ents[slot], number);
    check += now->ents[slot].eType;
  }
  return check;
}
