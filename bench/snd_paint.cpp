// snd_paint.cpp (bench_snd_paint): the built-in mixer's paint loop with 96
// playing channels into a 44100 Hz 16-bit stereo ring: the time it takes to
// paint one second of output as a share of that second, once as painted
// end to end and once as the update paints it at 60 frames a second (each
// update repaints from just ahead of the play position, so it paints more
// than the time that passed). Median of five samples of at least 0.2 s.
// Prints figures; asserts nothing.
#include "client/snd_local.h"
#include "sys/con_local.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#define BENCH_RATE 44100
#define BENCH_CHANNELS 96
#define BENCH_SOUND_SECONDS 30
#define BENCH_FPS 60

static double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A stored sound of `samples` samples of a rough saw wave, built in the store directly.
static void MakeSound(sfx_t *sfx, const char *name, int samples) {
  Br_strncpyz(sfx->soundName, name, sizeof(sfx->soundName));
  sndBuffer *last = nullptr;
  for (int i = 0; i < samples; i++) {
    if (i % SND_CHUNK_SIZE == 0) {
      sndBuffer *b = SND_malloc(sfx);
      if (!b) break;
      if (last) last->next = b;
      else sfx->soundData = b;
      last = b;
    }
    last->sndChunk[i % SND_CHUNK_SIZE] = (short)((i * 37) % 20000 - 10000);
    sfx->soundLength = i + 1;
  }
  sfx->inMemory = brtrue;
}

// Seconds of work per second of output when painting `frames` per call
// after stepping the clock by `step` frames.
static double Share(int frames, int step) {
  std::vector<double> samples;
  for (int round = 0; round < 5; round++) {
    auto t0 = std::chrono::steady_clock::now();
    long long played = 0;
    int clock = 0;
    do {
      s_paintedtime = clock;
      S_PaintChannels(clock + frames);
      clock += step;
      played += step;
      if (clock > BENCH_RATE * (BENCH_SOUND_SECONDS - 2)) clock = 0;
    } while (seconds_since(t0) < 0.2);
    samples.push_back(seconds_since(t0) / ((double)played / BENCH_RATE));
  }
  std::sort(samples.begin(), samples.end());
  return samples[2];
}

int main(void) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  CON_SetOutput(STDOUT_FILENO);  // the engine's own lines come out in order with ours
  Com_InitSmallZoneMemory();
  const int zoneSize = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
  Z_ClearZone(mainzone, zoneSize);
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
  Cvar_Get("com_soundMegs", "64", 0);
  s_volume = Cvar_Get("s_volume", "0.8", 0);
  s_testsound = Cvar_Get("s_testsound", "0", 0);

  static std::vector<byte> ring(32768 * 2);
  dma.channels = 2;
  dma.samplebits = 16;
  dma.speed = BENCH_RATE;
  dma.samples = 32768;
  dma.submission_chunk = 1;
  dma.buffer = ring.data();

  SND_setup();
  // Two sounds long enough that every channel plays through the whole measurement.
  MakeSound(&s_knownSfx[0], "bench/a", BENCH_RATE * BENCH_SOUND_SECONDS);
  MakeSound(&s_knownSfx[1], "bench/b", BENCH_RATE * BENCH_SOUND_SECONDS);
  s_numSfx = 2;
  for (int i = 0; i < BENCH_CHANNELS; i++) {
    channel_t *ch = &s_channels[i];
    ch->thesfx = &s_knownSfx[i % 2];
    ch->startSample = 0;
    ch->leftvol = 40 + i;
    ch->rightvol = 130 - i / 2;
    ch->master_vol = 127;
    ch->entnum = i;
  }

  double straight = Share(4096, 4096);
  int step = BENCH_RATE / BENCH_FPS;
  int ahead = std::min((int)(0.2 * BENCH_RATE), (int)(1000.0 / BENCH_FPS * BENCH_RATE * 0.01 + 0.05));
  int prestep = (int)(0.05 * BENCH_RATE);
  double updates = Share(ahead - prestep, step);
  printf("paint loop, %d channels at %d Hz: %.2f%% of real time painted once, %.2f%% as updates at %d fps paint it "
         "(%d frames per update for %d played)\n",
         BENCH_CHANNELS, BENCH_RATE, straight * 100, updates * 100, BENCH_FPS, ahead - prestep, step);
  return 0;
}
