// huffman.cpp (bench_huffman): throughput of the Huffman-coded message bit
// stream on a mix shaped like server traffic (snapshots of moving entities,
// player states, text commands, delta-coded) against the raw byte stream
// coded through the static code in the same run, for the engine's coder and
// for the previous one (the tests' reference, with its lookup tables); and
// the size of a delta-coded snapshot of 64 moving entities against its plain
// size. Every rate is the median of five samples of at least 0.2 s.
// Prints figures; asserts nothing.
#include "brcommon.h"
#include "msg_coders.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <random>
#include <vector>

#define BENCH_FRAMES 2000
#define BENCH_MSG_SIZE 16384
#define BENCH_SAMPLES 5
#define BENCH_SAMPLE_SECONDS 0.2

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds one pass takes: passes repeat until a sample lasts
// BENCH_SAMPLE_SECONDS, and the median of BENCH_SAMPLES samples counts.
static double median_pass(const std::function<void()> &pass) {
  long passes = 1;
  for (;;) {
    auto t = std::chrono::steady_clock::now();
    for (long k = 0; k < passes; k++) pass();
    double took = seconds_since(t);
    if (took >= BENCH_SAMPLE_SECONDS) break;
    passes = took > 0.01 ? (long)(passes * (BENCH_SAMPLE_SECONDS * 1.2) / took) + 1 : passes * 8;
  }
  std::vector<double> samples;
  for (int s = 0; s < BENCH_SAMPLES; s++) {
    auto t = std::chrono::steady_clock::now();
    for (long k = 0; k < passes; k++) pass();
    samples.push_back(seconds_since(t) / (double)passes);
  }
  std::sort(samples.begin(), samples.end());
  return samples[BENCH_SAMPLES / 2];
}

struct Rates {
  double mixEncode, mixDecode, rawEncode, rawDecode; // MB/s
};

static std::vector<TrafficWorld> worlds;     // frame f's message codes worlds[f + 1] from worlds[f]
static std::vector<std::vector<byte>> storage;
static std::vector<msg_t> msgs;
static std::vector<byte> plain, coded;
static long long payloadBits, codedBytes, snapshotBytes, check;

template <typename C>
static void encode_mix(void) {
  for (int f = 0; f < BENCH_FRAMES; f++) {
    msg_t *m = &msgs[f];
    MSG_Init(m, storage[f].data(), BENCH_MSG_SIZE);
    Traffic_Write<C>(m, f, worlds[f], worlds[f + 1]);
  }
}

template <typename C>
static void decode_mix(void) {
  static TrafficWorld got;
  for (int f = 0; f < BENCH_FRAMES; f++) {
    msg_t *m = &msgs[f];
    MSG_BeginReading(m);
    check += Traffic_Read<C>(m, f, worlds[f], &got);
  }
}

template <typename C>
static Rates measure(void) {
  const double mb = 1024.0 * 1024.0;
  Rates r;
  encode_mix<C>();
  payloadBits = codedBytes = 0;
  for (const msg_t &m : msgs) {
    payloadBits += m.uncompsize;
    codedBytes += m.cursize;
  }
  const double payload = payloadBits / 8.0;
  r.mixEncode = payload / mb / median_pass(encode_mix<C>);
  r.mixDecode = payload / mb / median_pass(decode_mix<C>);

  msg_t raw;
  r.rawEncode = plain.size() / mb / median_pass([&] {
    MSG_Init(&raw, coded.data(), (int)coded.size());
    for (byte b : plain) C::WriteByte(&raw, b);
  });
  r.rawDecode = plain.size() / mb / median_pass([&] {
    MSG_BeginReading(&raw);
    for (size_t i = 0; i < plain.size(); i++) check += C::ReadByte(&raw);
  });
  return r;
}

static void print_rates(const char *coder, const Rates &r) {
  printf("%s:\n", coder);
  printf("  message mix   encode %8.1f MB/s  decode %8.1f MB/s (payload)\n", r.mixEncode, r.mixDecode);
  printf("  byte stream   encode %8.1f MB/s  decode %8.1f MB/s\n", r.rawEncode, r.rawDecode);
  printf("  mix / byte stream: encode %.2f, decode %.2f (goal: 0.8 or more)\n", r.mixEncode / r.rawEncode,
         r.mixDecode / r.rawDecode);
}

int main(void) {
  std::mt19937 rng(86);
  // the static tree, built once per process
  auto tb = std::chrono::steady_clock::now();
  MSG_initHuffman();
  const double build = seconds_since(tb);

  // the traffic: the world at every frame, so that only coding is timed
  worlds.resize(BENCH_FRAMES + 1);
  Traffic_Init(rng, &worlds[0]);
  for (int f = 0; f < BENCH_FRAMES; f++) {
    worlds[f + 1] = worlds[f];
    Traffic_Advance(rng, f, &worlds[f + 1]);
  }
  storage.assign(BENCH_FRAMES, std::vector<byte>(BENCH_MSG_SIZE));
  msgs.resize(BENCH_FRAMES);
  for (int f = 0; f < BENCH_FRAMES; f++) {
    msg_t *m = &msgs[f];
    MSG_Init(m, storage[f].data(), BENCH_MSG_SIZE);
    Traffic_Write<EngineCoder>(m, f, worlds[f], worlds[f + 1]);
    // the entities' share: the message again without them
    msg_t head;
    byte scratch[BENCH_MSG_SIZE];
    MSG_Init(&head, scratch, sizeof scratch);
    head.cursize = 0;
    EngineCoder::WriteLong(&head, f);
    if (f % 5 == 0) EngineCoder::WriteString(&head, va("cs %i \"n\\Player%i\\t\\1\\model\\visor/red\"", 544 + f % 64, f % 64));
    if (f % 7 == 0) EngineCoder::WriteString(&head, "print \"Player entered the game\n\"");
    EngineCoder::WriteDeltaPlayerstate(&head, &worlds[f].ps, &worlds[f + 1].ps);
    snapshotBytes += m->cursize - head.cursize;
  }

  // the raw byte stream: the messages' own bytes, a megabyte of them
  plain.resize(1 << 20);
  for (size_t i = 0; i < plain.size(); i++) plain[i] = storage[i / BENCH_MSG_SIZE % BENCH_FRAMES][i % 1024];
  coded.resize(plain.size() * 2);

  const Rates after = measure<EngineCoder>();
  const double payload = payloadBits / 8.0;
  msgref::treeWalk = false;
  const Rates before = measure<ReferenceCoder>();

  printf("static tree build          %8.1f ms\n", build * 1000);
  printf("message mix: %d messages, %.0f payload bytes -> %lld coded bytes (%.2f coded/payload)\n", BENCH_FRAMES,
         payload, codedBytes, codedBytes / payload);
  print_rates("engine coder", after);
  print_rates("previous coder (before)", before);
  printf("engine / previous: mix encode %.2fx, mix decode %.2fx\n", after.mixEncode / before.mixEncode,
         after.mixDecode / before.mixDecode);
  const double perSnapshot = (double)snapshotBytes / BENCH_FRAMES;
  const double plainSnapshot = (double)sizeof(entityState_t) * TRAFFIC_ENTITIES;
  printf("snapshot of %d moving entities: %.1f bytes delta-coded vs %.0f plain (%.1f%%)\n", TRAFFIC_ENTITIES,
         perSnapshot, plainSnapshot, 100.0 * perSnapshot / plainSnapshot);
  printf("(checksum %lld)\n", check);
  return 0;
}
