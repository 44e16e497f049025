// sdl_snd.cpp: the software mixer's output device: opens the SDL audio
// device, owns the audio ring `dma` the mixer paints into, and copies the
// ring to the device from SDL's audio callback.
// Owns dma, the playback position and the device state. The callback is the
// only code that runs on SDL's audio thread, always under SDL's audio lock;
// it allocates nothing and never reads outside the ring. Everything else
// runs on the main thread.
#include "brcommon.h"

#include <SDL/SDL.h>

#include <atomic>

// ---- limits

#define DEFAULT_SPEED 22050
#define RING_DEVICE_BUFFERS 10  // default ring: this many device buffers
#define MAX_MIX_SAMPS (1 << 24) // keeps the ring's byte size far from overflow

// ---- state

dma_t dma;
static std::atomic<int> dmapos;
static int dmasize;
static brboolean snd_inited;

static cvar_t *s_sdlBits, *s_sdlSpeed, *s_sdlChannels, *s_sdlDevSamps, *s_sdlMixSamps;

static const struct {
  Uint16 format;
  const char *name;
} formatToStringTable[] = {
    {AUDIO_U8, "AUDIO_U8"},         {AUDIO_S8, "AUDIO_S8"},         {AUDIO_U16LSB, "AUDIO_U16LSB"},
    {AUDIO_S16LSB, "AUDIO_S16LSB"}, {AUDIO_U16MSB, "AUDIO_U16MSB"}, {AUDIO_S16MSB, "AUDIO_S16MSB"},
};

// ---- the callback (audio thread)

static void SNDDMA_AudioCallback(void *userdata, Uint8 *stream, int len) {
  int bytesPerSample = dma.samplebits / 8;
  int pos = dmapos.load() * bytesPerSample;
  if (pos >= dmasize) {
    dmapos.store(0);
    pos = 0;
  }
  if (!snd_inited || !dma.buffer || len <= 0) {
    memset(stream, 0, (size_t)(len > 0 ? len : 0));
    return;
  }
  // The ring holds at least one device buffer, so two copies always do.
  int tobufend = dmasize - pos;
  int len1 = len < tobufend ? len : tobufend;
  int len2 = len - len1;
  if (len2 > dmasize) len2 = dmasize;
  memcpy(stream, dma.buffer + pos, (size_t)len1);
  if (len2 <= 0) {
    dmapos.store(dmapos.load() + len1 / bytesPerSample);
  } else {
    memcpy(stream + len1, dma.buffer, (size_t)len2);
    if (len1 + len2 < len) memset(stream + len1 + len2, 0, (size_t)(len - len1 - len2));
    dmapos.store(len2 / bytesPerSample);
  }
  if (dmapos.load() * bytesPerSample >= dmasize) dmapos.store(0);
}

// ---- device control (main thread)

static int NextPowerOfTwo(int n) {
  int p = 1;
  while (p < n) p <<= 1;
  return p;
}

static const char *FormatName(Uint16 format) {
  for (auto &f : formatToStringTable)
    if (f.format == format) return f.name;
  return nullptr;
}

brboolean SNDDMA_Init(void) {
  if (snd_inited) return brtrue;

  if (!s_sdlBits) {
    s_sdlBits = Cvar_Get("s_sdlBits", "16", CVF_ARCHIVED);
    s_sdlSpeed = Cvar_Get("s_sdlSpeed", "0", CVF_ARCHIVED);
    s_sdlChannels = Cvar_Get("s_sdlChannels", "2", CVF_ARCHIVED);
    s_sdlDevSamps = Cvar_Get("s_sdlDevSamps", "0", CVF_ARCHIVED);
    s_sdlMixSamps = Cvar_Get("s_sdlMixSamps", "0", CVF_ARCHIVED);
  }

  Com_Printf("SDL_Init( SDL_INIT_AUDIO )… ");
  if (!SDL_WasInit(SDL_INIT_AUDIO)) {
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_NOPARACHUTE) == -1) {
      Com_Printf("FAILED (%s)\n", SDL_GetError());
      return brfalse;
    }
  }
  Com_Printf("OK\n");

  char drivername[128];
  if (SDL_AudioDriverName(drivername, sizeof(drivername)) == nullptr) Br_strncpyz(drivername, "(UNKNOWN)", 128);
  Com_Printf("SDL audio driver is \"%s\".\n", drivername);

  SDL_AudioSpec desired, obtained;
  memset(&desired, 0, sizeof(desired));
  memset(&obtained, 0, sizeof(obtained));
  desired.freq = s_sdlSpeed->integer ? s_sdlSpeed->integer : DEFAULT_SPEED;
  desired.format = s_sdlBits->integer == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  if (s_sdlDevSamps->integer) desired.samples = (Uint16)s_sdlDevSamps->integer;
  else if (desired.freq <= 11025) desired.samples = 256;
  else if (desired.freq <= 22050) desired.samples = 512;
  else if (desired.freq <= 44100) desired.samples = 1024;
  else desired.samples = 2048;
  desired.channels = (Uint8)s_sdlChannels->integer;
  desired.callback = SNDDMA_AudioCallback;

  if (SDL_OpenAudio(&desired, &obtained) == -1) {
    Com_Printf("SDL_OpenAudio() failed: %s\n", SDL_GetError());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return brfalse;
  }

  Com_Printf("%s:\n", "SDL_AudioSpec");
  const char *fmt = FormatName(obtained.format);
  if (fmt) Com_Printf("  Format:   %s\n", fmt);
  else Com_Printf("  Format:   ^1UNKNOWN\n");
  Com_Printf("  Freq:     %d\n", (int)obtained.freq);
  Com_Printf("  Samples:  %d\n", (int)obtained.samples);
  Com_Printf("  Channels: %d\n", (int)obtained.channels);

  int deviceBuffer = obtained.channels * obtained.samples;
  int tmp = s_sdlMixSamps->integer;
  if (tmp <= 0) tmp = deviceBuffer * RING_DEVICE_BUFFERS;
  if (tmp > MAX_MIX_SAMPS) tmp = MAX_MIX_SAMPS;
  // The callback copies at most twice, so the ring must hold one device buffer.
  if (tmp < deviceBuffer) tmp = deviceBuffer;
  tmp = NextPowerOfTwo(tmp);

  dma.channels = obtained.channels;
  dma.samples = tmp;
  dma.samplebits = obtained.format & 0xFF;
  dma.speed = obtained.freq;
  dma.submission_chunk = 1;
  dmapos.store(0);
  int size = tmp * (dma.samplebits / 8);
  byte *ring = (byte *)calloc(1, (size_t)size);
  if (!ring || dma.samplebits / 8 <= 0) {
    Com_Printf("SDL audio: could not allocate a ring of %d bytes\n", size);
    free(ring);
    SDL_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return brfalse;
  }
  dma.buffer = ring;
  dmasize = size;

  Com_Printf("Starting SDL audio callback…\n");
  snd_inited = brtrue;
  SDL_PauseAudio(0);
  Com_Printf("SDL audio initialized.\n");
  return brtrue;
}

void SNDDMA_Shutdown(void) {
  Com_Printf("Closing SDL audio device…\n");
  SDL_PauseAudio(1);
  SDL_CloseAudio();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  snd_inited = brfalse;
  free(dma.buffer);
  dma.buffer = nullptr;
  dmasize = 0;
  dmapos.store(0);
  Com_Printf("SDL audio device shut down.\n");
}

int SNDDMA_GetDMAPos(void) { return dmapos.load(); }

void SNDDMA_BeginPainting(void) { SDL_LockAudio(); }
void SNDDMA_Submit(void) { SDL_UnlockAudio(); }

void Snd_Memset(void *dest, const int value, const size_t count) { memset(dest, value, count); }
