// huffman.cpp (bench_huffman): throughput of the Huffman-coded message bit
// stream on a mix shaped like server traffic (snapshots of moving entities,
// player states, text commands, delta-coded) against the raw byte stream
// coded through the static code in the same run, for the engine's coder and
// for the previous one (the tests' reference, with its lookup tables); and
// the size of a delta-coded snapshot of 64 moving entities against its plain
// size. Every rate is the median of five samples of at least 0.2 s, and
// every ratio the median of the five ratios of samples taken side by side.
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

// One thing timed: a pass over its data, answering the seconds that count,
// repeated until a sample holds BENCH_SAMPLE_SECONDS of them.
struct Timed {
  std::function<double()> pass;
  double megabytes; // coded or decoded by one pass
  long passes;
  std::vector<double> rates; // MB/s, one a sample
};

static void calibrate(Timed *t) {
  t->passes = 1;
  for (;;) {
    double took = 0;
    for (long k = 0; k < t->passes; k++) took += t->pass();
    if (took >= BENCH_SAMPLE_SECONDS) return;
    t->passes = took > 0.01 ? (long)(t->passes * (BENCH_SAMPLE_SECONDS * 1.2) / took) + 1 : t->passes * 8;
  }
}

static void sample(Timed *t) {
  double took = 0;
  for (long k = 0; k < t->passes; k++) took += t->pass();
  t->rates.push_back(t->megabytes * (double)t->passes / took);
}

static double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Rates {
  double mixEncode, mixDecode, rawEncode, rawDecode; // MB/s
  double encodeRatio, decodeRatio;                   // mix / byte stream, sample by sample
};

#define BENCH_SEED 86

static std::vector<std::vector<byte>> storage;
static std::vector<msg_t> msgs;
static std::vector<byte> plain, coded;
static long long payloadBits, codedBytes, snapshotBytes, check;

// The world moves frame by frame as a server's does, the states of the
// frame before and of this one at hand; only the coding is timed, message
// by message.
template <typename C>
static double encode_mix(void) {
  static TrafficWorld prev, now;
  std::mt19937 rng(BENCH_SEED);
  Traffic_Init(rng, &now);
  double took = 0;
  for (int f = 0; f < BENCH_FRAMES; f++) {
    prev = now;
    Traffic_Advance(rng, f, &now);
    msg_t *m = &msgs[f];
    auto t0 = std::chrono::steady_clock::now();
    MSG_Init(m, storage[f].data(), BENCH_MSG_SIZE);
    Traffic_Write<C>(m, f, prev, now);
    took += seconds_since(t0);
  }
  return took;
}

template <typename C>
static double decode_mix(void) {
  static TrafficWorld prev, now, got;
  std::mt19937 rng(BENCH_SEED);
  Traffic_Init(rng, &now);
  double took = 0;
  for (int f = 0; f < BENCH_FRAMES; f++) {
    prev = now;
    Traffic_Advance(rng, f, &now);
    msg_t *m = &msgs[f];
    auto t0 = std::chrono::steady_clock::now();
    MSG_BeginReading(m);
    check += Traffic_Read<C>(m, f, prev, &got);
    took += seconds_since(t0);
  }
  return took;
}

// The four rates of one coder. Their samples are taken in turn, so that
// each ratio compares samples of the same moment of a busy machine.
template <typename C>
static Rates measure(void) {
  const double mb = 1024.0 * 1024.0;
  encode_mix<C>();
  payloadBits = codedBytes = 0;
  for (const msg_t &m : msgs) {
    payloadBits += m.uncompsize;
    codedBytes += m.cursize;
  }
  const double payload = payloadBits / 8.0 / mb;
  msg_t raw;
  Timed mixEncode{encode_mix<C>, payload, 0, {}};
  Timed mixDecode{decode_mix<C>, payload, 0, {}};
  Timed rawEncode{[&] {
                    auto t0 = std::chrono::steady_clock::now();
                    MSG_Init(&raw, coded.data(), (int)coded.size());
                    for (byte b : plain) C::WriteByte(&raw, b);
                    return seconds_since(t0);
                  },
                  plain.size() / mb, 0, {}};
  Timed rawDecode{[&] {
                    auto t0 = std::chrono::steady_clock::now();
                    MSG_BeginReading(&raw);
                    for (size_t i = 0; i < plain.size(); i++) check += C::ReadByte(&raw);
                    return seconds_since(t0);
                  },
                  plain.size() / mb, 0, {}};
  Timed *all[] = {&mixEncode, &rawEncode, &mixDecode, &rawDecode}; // the byte stream's decoding reads what its encoding wrote
  for (Timed *t : all) calibrate(t);
  for (int s = 0; s < BENCH_SAMPLES; s++) {
    for (Timed *t : all) sample(t);
  }
  std::vector<double> encodeRatios, decodeRatios;
  for (int s = 0; s < BENCH_SAMPLES; s++) {
    encodeRatios.push_back(mixEncode.rates[s] / rawEncode.rates[s]);
    decodeRatios.push_back(mixDecode.rates[s] / rawDecode.rates[s]);
  }
  return Rates{median(mixEncode.rates), median(mixDecode.rates), median(rawEncode.rates), median(rawDecode.rates),
               median(encodeRatios), median(decodeRatios)};
}

static void print_rates(const char *coder, const Rates &r) {
  printf("%s:\n", coder);
  printf("  message mix   encode %8.1f MB/s  decode %8.1f MB/s (payload)\n", r.mixEncode, r.mixDecode);
  printf("  byte stream   encode %8.1f MB/s  decode %8.1f MB/s\n", r.rawEncode, r.rawDecode);
  printf("  mix / byte stream: encode %.2f, decode %.2f (goal: 0.8 or more)\n", r.encodeRatio, r.decodeRatio);
}

int main(void) {
  // the static tree, built once per process
  auto tb = std::chrono::steady_clock::now();
  MSG_initHuffman();
  const double build = seconds_since(tb);

  storage.assign(BENCH_FRAMES, std::vector<byte>(BENCH_MSG_SIZE));
  msgs.resize(BENCH_FRAMES);
  std::mt19937 rng(BENCH_SEED);
  static TrafficWorld prev, now;
  Traffic_Init(rng, &now);
  for (int f = 0; f < BENCH_FRAMES; f++) {
    prev = now;
    Traffic_Advance(rng, f, &now);
    msg_t *m = &msgs[f];
    MSG_Init(m, storage[f].data(), BENCH_MSG_SIZE);
    Traffic_Write<EngineCoder>(m, f, prev, now);
    // the entities' share: the message again without them
    msg_t head;
    static byte scratch[BENCH_MSG_SIZE];
    MSG_Init(&head, scratch, sizeof scratch);
    EngineCoder::WriteLong(&head, f);
    if (f % 5 == 0) EngineCoder::WriteString(&head, va("cs %i \"n\\Player%i\\t\\1\\model\\visor/red\"", 544 + f % 64, f % 64));
    if (f % 7 == 0) EngineCoder::WriteString(&head, "print \"Player entered the game\n\"");
    EngineCoder::WriteDeltaPlayerstate(&head, &prev.ps, &now.ps);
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
