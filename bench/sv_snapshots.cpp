// sv_snapshots.cpp: what the server frame costs with a full server of 64
// people, as a share of its budget of 1000 / sv_fps ms: a dedicated engine
// started in-process on the shipped base folder (the two-room map with its
// door and the test game module), 64 slots filled as bots and then turned
// into people whose channels go to the loopback, so that every slot is
// built, written and sent a scrambled snapshot every frame (the loopback is
// never rate limited: the worst case). Entities stand in both rooms and the
// door portal opens and closes. Timed twice: with the previous message coder
// (the tests' reference), which the linker lets this program put under every
// message call of the server (--wrap, see bench/CMakeLists.txt), and with
// the engine's.
//
//   bench_sv_snapshots [base folder] [map]   (defaults: the base folder beside
//   the bench folder of the build, doorrooms)
#include "brcommon.h"
#include "msg_reference.h"
#include "server/server.h"

#include <chrono>
#include <stdio.h>
#include <string>
#include <unistd.h>

#define BENCH_FRAMES 2000
#define BENCH_CLIENTS 64
#define BENCH_EXTRA_ENTITIES 128

// ---- the message calls, to either coder
static bool benchBefore; // true: the previous coder

#define BENCH_WRAP(ret, name, mangled, params, args)                                    \
  ret Real##name params __asm__("__real_" mangled);                                      \
  ret Wrap##name params __asm__("__wrap_" mangled);                                      \
  ret Wrap##name params { return benchBefore ? msgref::MSG_##name args : Real##name args; }

BENCH_WRAP(void, WriteBits, "_Z13MSG_WriteBitsP5msg_tii", (msg_t * m, int v, int b), (m, v, b))
BENCH_WRAP(void, WriteByte, "_Z13MSG_WriteByteP5msg_ti", (msg_t * m, int c), (m, c))
BENCH_WRAP(void, WriteChar, "_Z13MSG_WriteCharP5msg_ti", (msg_t * m, int c), (m, c))
BENCH_WRAP(void, WriteShort, "_Z14MSG_WriteShortP5msg_ti", (msg_t * m, int c), (m, c))
BENCH_WRAP(void, WriteLong, "_Z13MSG_WriteLongP5msg_ti", (msg_t * m, int c), (m, c))
BENCH_WRAP(void, WriteFloat, "_Z14MSG_WriteFloatP5msg_tf", (msg_t * m, float f), (m, f))
BENCH_WRAP(void, WriteData, "_Z13MSG_WriteDataP5msg_tPKvi", (msg_t * m, const void *d, int n), (m, d, n))
BENCH_WRAP(void, WriteString, "_Z15MSG_WriteStringP5msg_tPKc", (msg_t * m, const char *s), (m, s))
BENCH_WRAP(void, WriteBigString, "_Z18MSG_WriteBigStringP5msg_tPKc", (msg_t * m, const char *s), (m, s))
BENCH_WRAP(void, WriteAngle, "_Z14MSG_WriteAngleP5msg_tf", (msg_t * m, float f), (m, f))
BENCH_WRAP(void, WriteAngle16, "_Z16MSG_WriteAngle16P5msg_tf", (msg_t * m, float f), (m, f))
BENCH_WRAP(int, ReadBits, "_Z12MSG_ReadBitsP5msg_ti", (msg_t * m, int b), (m, b))
BENCH_WRAP(int, ReadByte, "_Z12MSG_ReadByteP5msg_t", (msg_t * m), (m))
BENCH_WRAP(int, ReadChar, "_Z12MSG_ReadCharP5msg_t", (msg_t * m), (m))
BENCH_WRAP(int, ReadShort, "_Z13MSG_ReadShortP5msg_t", (msg_t * m), (m))
BENCH_WRAP(int, ReadLong, "_Z12MSG_ReadLongP5msg_t", (msg_t * m), (m))
BENCH_WRAP(float, ReadFloat, "_Z13MSG_ReadFloatP5msg_t", (msg_t * m), (m))
BENCH_WRAP(float, ReadAngle16, "_Z15MSG_ReadAngle16P5msg_t", (msg_t * m), (m))
BENCH_WRAP(void, ReadData, "_Z12MSG_ReadDataP5msg_tPvi", (msg_t * m, void *d, int n), (m, d, n))
BENCH_WRAP(char *, ReadString, "_Z14MSG_ReadStringP5msg_t", (msg_t * m), (m))
BENCH_WRAP(char *, ReadBigString, "_Z17MSG_ReadBigStringP5msg_t", (msg_t * m), (m))
BENCH_WRAP(char *, ReadStringLine, "_Z18MSG_ReadStringLineP5msg_t", (msg_t * m), (m))
BENCH_WRAP(int, LookaheadByte, "_Z17MSG_LookaheadByteP5msg_t", (msg_t * m), (m))
BENCH_WRAP(void, WriteDeltaEntity, "_Z20MSG_WriteDeltaEntityP5msg_tPK13entityState_sS3_9brboolean",
           (msg_t * m, const entityState_t *f, const entityState_t *t, brboolean force), (m, f, t, force))
BENCH_WRAP(void, ReadDeltaEntity, "_Z19MSG_ReadDeltaEntityP5msg_tPK13entityState_sPS1_i",
           (msg_t * m, const entityState_t *f, entityState_t *t, int n), (m, f, t, n))
BENCH_WRAP(void, WriteDeltaPlayerstate, "_Z25MSG_WriteDeltaPlayerstateP5msg_tPK13playerState_sS3_",
           (msg_t * m, const playerState_t *f, const playerState_t *t), (m, f, t))
BENCH_WRAP(void, ReadDeltaPlayerstate, "_Z24MSG_ReadDeltaPlayerstateP5msg_tPK13playerState_sPS1_",
           (msg_t * m, const playerState_t *f, playerState_t *t), (m, f, t))
BENCH_WRAP(void, WriteDeltaUsercmdKey, "_Z24MSG_WriteDeltaUsercmdKeyP5msg_tiPK9usercmd_sS3_",
           (msg_t * m, int k, const usercmd_t *f, const usercmd_t *t), (m, k, f, t))
BENCH_WRAP(void, ReadDeltaUsercmdKey, "_Z23MSG_ReadDeltaUsercmdKeyP5msg_tiPK9usercmd_sPS1_",
           (msg_t * m, int k, const usercmd_t *f, usercmd_t *t), (m, k, f, t))

static void PlaceBox(sharedEntity_t *e, float x, float y, float z, float h) {
  VectorSet(e->r.currentOrigin, x, y, z);
  VectorSet(e->s.origin, x, y, z);
  VectorSet(e->r.mins, -h, -h, -h);
  VectorSet(e->r.maxs, h, h, h);
  e->r.contents = 0x2000000;
  SV_LinkEntity(e);
}

int main(int argc, char **argv) {
  std::string base;
  if (argc > 1) {
    base = argv[1];
  } else {
    char exe[1024];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    exe[n > 0 ? n : 0] = 0;
    base = exe;
    base = base.substr(0, base.rfind('/')) + "/../base";
  }
  std::string map = argc > 2 ? argv[2] : "doorrooms";
  char home[] = "/tmp/br-bench-snap.XXXXXX";
  if (!mkdtemp(home)) return 1;
  setenv("HOME", home, 1);

  Sys_PlatformInit();
  Sys_Milliseconds();
  std::string cmdline = "+set dedicated 1 +set developer 0 +set com_watchdog 0 +set com_hunkMegs 128 +set sv_maxclients 64"
                        " +set fs_basepath " + base + " +set fs_libpath " + base + " +set fs_homepath " + home +
                        " +set tg_door 1 +map " + map;
  Com_Init((char *)cmdline.c_str());
  Cbuf_Execute();
  if (!com_sv_running->integer || sv_maxclients->integer != BENCH_CLIENTS) {
    fprintf(stderr, "bench_sv_snapshots: the map did not spawn with %d slots\n", BENCH_CLIENTS);
    return 1;
  }
  // Slot 0 is never a bot's: it is taken by hand below.
  for (int i = 1; i < BENCH_CLIENTS; i++) Cbuf_AddText(va("t_addbot %d\n", i));
  Cbuf_Execute();
  svs.clients[0].state = CS_ACTIVE;
  svs.clients[0].gentity = SV_GentityNum(0);

  // The bots become people on the loopback, spread over both rooms.
  netadr_t loop{};
  loop.type = NA_LOOPBACK;
  int people = 0;
  for (int i = 0; i < BENCH_CLIENTS; i++) {
    client_t *cl = &svs.clients[i];
    if (cl->state != CS_ACTIVE || !cl->gentity) continue;
    cl->gentity->r.svFlags &= ~SVF_BOT_CLIENT;
    Netchan_Setup(NS_SERVER, &cl->netchan, loop, 1000 + i);
    cl->netchan_end_queue = &cl->netchan_start_queue;
    cl->challenge = 0x1234567 * (i + 1);
    cl->rate = 25000;
    cl->snapshotMsec = 50;
    cl->deltaMessage = -1;
    playerState_t *ps = SV_GameClientNum(i);
    ps->clientNum = i;
    float x = (i & 1) ? 300.0f : -300.0f, y = -192.0f + 6.0f * (float)(i / 2);
    VectorSet(ps->origin, x, y, 48);
    ps->viewheight = 26;
    PlaceBox(cl->gentity, x, y, 48, 15);
    people++;
  }
  for (int n = 0; n < BENCH_EXTRA_ENTITIES && BENCH_CLIENTS + 8 + n < sv.num_entities; n++) {
    sharedEntity_t *e = SV_GentityNum(BENCH_CLIENTS + 8 + n);
    if (e->r.linked) continue;
    PlaceBox(e, (n & 1) ? 200.0f + (float)(n % 7) * 20 : -200.0f - (float)(n % 7) * 20, -200.0f + 3.0f * (float)n, 24, 4);
  }

  byte scratch[MAX_MSGLEN];
  msg_t drain;
  MSG_Init(&drain, scratch, sizeof(scratch));
  netadr_t from;
  int fps = SV_FrameRate();
  int budget = 1000 / fps;
  for (int i = 0; i < 50; i++) SV_Frame(budget);
  struct Figures {
    double frameMs, messages, bytes;
  };
  auto measure = [&]() {
    long bytes = 0, messages = 0;
    int sentBefore = 0;
    for (int i = 0; i < BENCH_CLIENTS; i++) sentBefore += svs.clients[i].netchan.outgoingSequence;
    auto t0 = std::chrono::steady_clock::now();
    for (int f = 0; f < BENCH_FRAMES; f++) {
      // Every client acknowledges the message before its last: deltas.
      for (int i = 0; i < BENCH_CLIENTS; i++) {
        client_t *cl = &svs.clients[i];
        if (cl->state == CS_ACTIVE) cl->deltaMessage = cl->netchan.outgoingSequence - 2;
      }
      SV_Frame(budget);
      // The loopback keeps only the last few packets: sizes come from the frames.
      for (int i = 0; i < BENCH_CLIENTS; i++) {
        client_t *cl = &svs.clients[i];
        bytes += cl->frames[(cl->netchan.outgoingSequence - 1) & PACKET_MASK].messageSize;
      }
      while (NET_GetLoopPacket(NS_CLIENT, &from, &drain)) {
      }
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (int i = 0; i < BENCH_CLIENTS; i++) messages += svs.clients[i].netchan.outgoingSequence;
    messages -= sentBefore;
    return Figures{seconds * 1000.0 / BENCH_FRAMES, (double)messages / BENCH_FRAMES,
                   messages ? (double)bytes / messages : 0.0};
  };
  auto report = [&](const char *coder, const Figures &f) {
    printf("server frame on %s with %d people on the loopback, %s: %.4f ms of a %d ms budget (sv_fps %d): %.3f%% of "
           "the budget (goal: under 10%%); %.1f messages of %.0f bytes a frame\n",
           map.c_str(), people, coder, f.frameMs, budget, fps, 100.0 * f.frameMs / budget, f.messages, f.bytes);
  };
  msgref::treeWalk = false; // the previous coder with its lookup tables, as it ran
  benchBefore = true;
  const Figures before = measure();
  benchBefore = false;
  const Figures after = measure();
  report("previous message coder (before)", before);
  report("engine message coder (after)", after);
  printf("server frame, before / after: %.2fx\n", after.frameMs > 0 ? before.frameMs / after.frameMs : 0.0);
  SV_Shutdown("bench done\n");
  std::string rm = std::string("rm -rf '") + home + "'";
  if (system(rm.c_str())) return 0;
  return 0;
}
