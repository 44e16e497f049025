// fuzz_delta.cpp: the three delta readers (entity states, player states,
// user commands keyed and unkeyed) on hostile bit streams. What a reader
// accepted must survive being written again and read back unchanged.
#include "brcommon.h"

#include <unistd.h>

#include <fcntl.h>
#include <vector>

static entityState_t entityBase;
static playerState_t playerBase;
static usercmd_t commandBase;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, 1);
  entityBase.number = 12;
  entityBase.eType = 3;
  entityBase.origin[0] = 128.5f;
  entityBase.pos.trBase[2] = -0.0f;
  playerBase.commandTime = 5000;
  playerBase.stats[2] = -7;
  playerBase.viewangles[1] = 90.0f;
  playerBase.ping = 40;
  commandBase.serverTime = 5000;
  commandBase.forwardmove = 127;
  commandBase.angles[1] = 0x4000;
  return 0;
}

static void rewrite_and_compare_entity(const entityState_t *to) {
  static byte buf[4096];
  msg_t w;
  MSG_Init(&w, buf, sizeof buf);
  MSG_WriteDeltaEntity(&w, &entityBase, to, brtrue);
  MSG_BeginReading(&w);
  entityState_t again;
  MSG_ReadDeltaEntity(&w, &entityBase, &again, MSG_ReadBits(&w, GENTITYNUM_BITS));
  if (memcmp(&again, to, sizeof again) != 0) __builtin_trap();
}

static void rewrite_and_compare_player(const playerState_t *to) {
  static byte buf[4096];
  msg_t w;
  MSG_Init(&w, buf, sizeof buf);
  MSG_WriteDeltaPlayerstate(&w, &playerBase, to);
  MSG_BeginReading(&w);
  playerState_t again;
  MSG_ReadDeltaPlayerstate(&w, &playerBase, &again);
  if (memcmp(&again, to, sizeof again) != 0) __builtin_trap();
}

static void rewrite_and_compare_command(int key, const usercmd_t *to) {
  static byte buf[256];
  msg_t w;
  MSG_Init(&w, buf, sizeof buf);
  MSG_WriteDeltaUsercmdKey(&w, key, &commandBase, to);
  MSG_WriteDeltaUsercmd(&w, &commandBase, to);
  MSG_BeginReading(&w);
  usercmd_t keyed, plain;
  MSG_ReadDeltaUsercmdKey(&w, key, &commandBase, &keyed);
  MSG_ReadDeltaUsercmd(&w, &commandBase, &plain);
  if (memcmp(&keyed, to, sizeof keyed) != 0 || memcmp(&plain, to, sizeof plain) != 0) __builtin_trap();
}

// The field count a reader is about to check, read from a copy of the
// message; -1 when the reader would refuse it. Refusals are drop errors, and
// drops in quick succession turn fatal, so refused inputs end here (the
// unit tests reach those errors).
static int entity_field_count(msg_t m) {
  MSG_ReadBits(&m, GENTITYNUM_BITS);
  if (MSG_ReadBits(&m, 1) || !MSG_ReadBits(&m, 1)) return 0; // removal or unchanged: no count
  int lc = MSG_ReadByte(&m);
  return lc <= numEntityStateFields ? lc : -1;
}

static int player_field_count(msg_t m) {
  int lc = MSG_ReadByte(&m);
  return lc <= numPlayerStateFields ? lc : -1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % 4;
  std::vector<byte> storage(data + 1, data + size);
  if (storage.empty()) storage.push_back(0);
  msg_t m;
  MSG_Init(&m, storage.data(), (int)storage.size());
  m.cursize = (int)size - 1;
  entityState_t entity;
  playerState_t player;
  usercmd_t command;

  if (setjmp(abortframe)) __builtin_trap(); // screened inputs never raise
  switch (which) {
  case 0: {
    if (entity_field_count(m) < 0) return 0;
    const int number = MSG_ReadBits(&m, GENTITYNUM_BITS);
    MSG_ReadDeltaEntity(&m, &entityBase, &entity, number);
    if (entity.number < 0 || entity.number >= MAX_GENTITIES) __builtin_trap();
    if (entity.number == number) rewrite_and_compare_entity(&entity); // not a removal
    break;
  }
  case 1:
    if (player_field_count(m) < 0) return 0;
    MSG_ReadDeltaPlayerstate(&m, &playerBase, &player);
    if (player.ping != playerBase.ping) __builtin_trap(); // never transmitted
    rewrite_and_compare_player(&player);
    break;
  case 2:
  case 3: {
    const int key = which == 2 ? 0 : 0x5eed1234;
    MSG_ReadDeltaUsercmdKey(&m, key, &commandBase, &command);
    if (command.forwardmove == -128 || command.doubleTap > 7) __builtin_trap();
    rewrite_and_compare_command(key, &command);
    MSG_ReadDeltaUsercmd(&m, &commandBase, &command);
    if (command.rightmove == -128 || command.doubleTap > 7) __builtin_trap();
    break;
  }
  }
  return 0;
}
