// huffman.cpp (bench_huffman): throughput of the Huffman-coded message bit
// stream on a mix shaped like server traffic (snapshots of moving entities,
// player states, text commands), and the size of a delta-coded snapshot of
// 64 moving entities against its plain size, and the raw byte stream coded
// through the static code (median of five samples of at least 0.2 s).
// Prints figures; asserts nothing.
#include "brcommon.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#define BENCH_ENTITIES 64
#define BENCH_FRAMES 2000
#define BENCH_MSG_SIZE 16384

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One frame of the world: entities drifting along their trajectories, now
// and then turning, firing an event or changing animation.
static void advance(std::mt19937 &rng, int frame, entityState_t *ents, playerState_t *ps) {
  for (int i = 0; i < BENCH_ENTITIES; i++) {
    entityState_t *e = &ents[i];
    e->pos.trTime = frame * 50;
    for (int k = 0; k < 3; k++) e->pos.trBase[k] += e->pos.trDelta[k] * 0.05f;
    if (rng() % 8 == 0) e->apos.trBase[1] = (float)(rng() % 360);
    if (rng() % 16 == 0) {
      e->event = (int)(rng() % 64);
      e->eventParm = (int)(rng() % 256);
    }
    if (rng() % 10 == 0) e->legsAnim = (int)(rng() % 1024);
  }
  ps->commandTime = frame * 50;
  for (int k = 0; k < 3; k++) ps->origin[k] += ps->velocity[k] * 0.05f;
  ps->viewangles[1] = (float)(frame % 360) + 0.5f;
  ps->bobCycle = frame & 255;
  if (frame % 20 == 0) ps->stats[0] = 100 - frame % 100;
}

int main(void) {
  std::mt19937 rng(86);
  static entityState_t ents[BENCH_ENTITIES], prev[BENCH_ENTITIES];
  static playerState_t ps, prevPs;
  for (int i = 0; i < BENCH_ENTITIES; i++) {
    ents[i].number = 64 + i;
    ents[i].eType = 1 + i % 4;
    ents[i].pos.trType = 2;
    ents[i].modelindex = 1 + i % 40;
    for (int k = 0; k < 3; k++) {
      ents[i].pos.trBase[k] = (float)(rng() % 4000) + 0.25f;
      ents[i].pos.trDelta[k] = (float)((int)(rng() % 640) - 320);
    }
  }
  ps.velocity[0] = 320.0f;
  ps.velocity[1] = -100.0f;

  // the static tree, built once per process
  auto tb = std::chrono::steady_clock::now();
  MSG_initHuffman();
  const double build = seconds_since(tb);

  // build the traffic: one message per frame
  std::vector<std::vector<byte>> messages(BENCH_FRAMES, std::vector<byte>(BENCH_MSG_SIZE));
  std::vector<msg_t> msgs(BENCH_FRAMES);
  long long snapshotBytes = 0, payloadBits = 0, codedBytes = 0;
  auto t0 = std::chrono::steady_clock::now();
  for (int f = 0; f < BENCH_FRAMES; f++) {
    memcpy(prev, ents, sizeof ents);
    prevPs = ps;
    advance(rng, f, ents, &ps);
    msg_t *m = &msgs[f];
    MSG_Init(m, messages[f].data(), BENCH_MSG_SIZE);
    MSG_WriteLong(m, f);
    if (f % 5 == 0) MSG_WriteString(m, va("cs %i \"n\\Player%i\\t\\1\\model\\visor/red\"", 544 + f % 64, f % 64));
    if (f % 7 == 0) MSG_WriteString(m, "print \"Player entered the game\n\"");
    MSG_WriteDeltaPlayerstate(m, &prevPs, &ps);
    const int before = m->cursize;
    for (int i = 0; i < BENCH_ENTITIES; i++) MSG_WriteDeltaEntity(m, &prev[i], &ents[i], brfalse);
    MSG_WriteBits(m, ENTITYNUM_NONE, GENTITYNUM_BITS);
    snapshotBytes += m->cursize - before;
    payloadBits += m->uncompsize;
    codedBytes += m->cursize;
  }
  const double encode = seconds_since(t0);

  // decode everything again
  t0 = std::chrono::steady_clock::now();
  memset(prev, 0, sizeof prev);
  long long check = 0;
  for (int f = 0; f < BENCH_FRAMES; f++) {
    msg_t *m = &msgs[f];
    MSG_BeginReading(m);
    check += MSG_ReadLong(m);
    if (f % 5 == 0) check += (long long)strlen(MSG_ReadString(m));
    if (f % 7 == 0) check += (long long)strlen(MSG_ReadString(m));
    playerState_t got;
    MSG_ReadDeltaPlayerstate(m, &prevPs, &got);
    for (;;) {
      int number = MSG_ReadBits(m, GENTITYNUM_BITS);
      if (number == ENTITYNUM_NONE) break;
      entityState_t e;
      MSG_ReadDeltaEntity(m, &prev[(number - 64) & (BENCH_ENTITIES - 1)], &e, number);
      check += e.eType;
    }
  }
  const double decode = seconds_since(t0);

  // raw coding of a byte stream through the static code: the same payload, byte by byte
  std::vector<byte> plain(1 << 20);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = messages[i / BENCH_MSG_SIZE % BENCH_FRAMES][i % 1024];
  std::vector<byte> coded(plain.size() * 2);
  msg_t raw;
  // Each pass codes the whole megabyte; passes repeat until a sample lasts
  // 0.2 s, and the median of five samples counts.
  auto median_rate = [&](const std::function<void()> &pass) {
    long passes = 1;
    for (;;) {
      auto t = std::chrono::steady_clock::now();
      for (long k = 0; k < passes; k++) pass();
      double took = seconds_since(t);
      if (took >= 0.2) break;
      passes = took > 0.01 ? (long)(passes * 0.24 / took) + 1 : passes * 8;
    }
    std::vector<double> samples;
    for (int s = 0; s < 5; s++) {
      auto t = std::chrono::steady_clock::now();
      for (long k = 0; k < passes; k++) pass();
      samples.push_back(seconds_since(t) / (double)passes);
    }
    std::sort(samples.begin(), samples.end());
    return samples[2];
  };
  double rawEncode = median_rate([&] {
    MSG_Init(&raw, coded.data(), (int)coded.size());
    for (byte b : plain) MSG_WriteByte(&raw, b);
  });
  long long rawCheck = 0;
  double rawDecode = median_rate([&] {
    MSG_BeginReading(&raw);
    rawCheck = 0;
    for (size_t i = 0; i < plain.size(); i++) rawCheck += MSG_ReadByte(&raw);
  });
  check += rawCheck;

  const double mb = 1024.0 * 1024.0;
  const double payload = payloadBits / 8.0;
  printf("static tree build          %8.1f ms\n", build * 1000);
  printf("message mix: %d messages, %.0f payload bytes -> %lld coded bytes (%.2f coded/payload)\n", BENCH_FRAMES,
         payload, codedBytes, codedBytes / payload);
  printf("  encode (payload)         %8.1f MB/s\n", payload / mb / encode);
  printf("  decode (payload)         %8.1f MB/s\n", payload / mb / decode);
  printf("byte stream: %zu bytes -> %d coded bytes\n", plain.size(), raw.cursize);
  printf("  encode                   %8.1f MB/s\n", plain.size() / mb / rawEncode);
  printf("  decode                   %8.1f MB/s\n", plain.size() / mb / rawDecode);
  const double perSnapshot = (double)snapshotBytes / BENCH_FRAMES;
  const double plainSnapshot = (double)sizeof(entityState_t) * BENCH_ENTITIES;
  printf("snapshot of %d moving entities: %.1f bytes delta-coded vs %.0f plain (%.1f%%)\n", BENCH_ENTITIES,
         perSnapshot, plainSnapshot, 100.0 * perSnapshot / plainSnapshot);
  printf("(checksum %lld)\n", check);
  return 0;
}
