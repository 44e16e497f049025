// snd_mem.cpp: the built-in mixer's sample store: one allocation of
// 1024-sample blocks sized by com_soundMegs, and the loader that decodes a
// sound through the codecs, resamples it to the output rate and chains it
// into blocks, evicting the least recently used sounds when blocks run out.
// Owns the block store and its counters. A load never waits for blocks that
// cannot be freed: it keeps what it got. Main thread only.
#include "snd_local.h"

// ---- limits

#define BLOCK_BYTES ((int)sizeof(sndBuffer))
#define MAX_STORED_SAMPLES 0x40000000  // more than any store can hold; keeps counts in range

// ---- state

static sndBuffer *buffer;     // the whole store
static sndBuffer *freelist;
static int numBlocks;
static int freeBlocks;
static int inUse;             // bytes free
static int totalInUse;        // bytes ever handed out
static cvar_t *com_soundMegs;

// ---- the block store

void SND_setup(void) {
  if (buffer) return;
  com_soundMegs = Cvar_Get("com_soundMegs", "8", CVF_ARCHIVED | CVF_LATCHED);
  int megs = com_soundMegs->integer < 1 ? 1 : com_soundMegs->integer;
  numBlocks = megs * SND_BLOCKS_PER_MEG;
  buffer = (sndBuffer *)calloc((size_t)numBlocks, sizeof(sndBuffer));
  if (!buffer) Com_Error(ERR_FATAL, "Sound memory manager: no memory for %d blocks", numBlocks);
  // Built so that the first block handed out is the last one in memory.
  freelist = nullptr;
  for (int i = 0; i < numBlocks; i++) {
    buffer[i].next = freelist;
    freelist = &buffer[i];
  }
  freeBlocks = numBlocks;
  inUse = numBlocks * BLOCK_BYTES;
  totalInUse = 0;
  Com_Printf("%s", Trans_Gettext("Sound memory manager started\n"));
}

sndBuffer *SND_malloc(sfx_t *loading) {
  while (!freelist) {
    if (!S_FreeOldestSound(loading)) return nullptr;
  }
  sndBuffer *v = freelist;
  freelist = v->next;
  v->next = nullptr;
  freeBlocks--;
  inUse -= BLOCK_BYTES;
  totalInUse += BLOCK_BYTES;
  return v;
}

void SND_free(sndBuffer *v) {
  v->next = freelist;
  freelist = v;
  freeBlocks++;
  inUse += BLOCK_BYTES;
}

int SND_FreeBlocks(void) { return freeBlocks; }

void S_DisplayFreeMemory(void) {
  Com_Printf(Trans_Gettext("%d bytes free sound buffer memory, %d total used\n"), inUse, totalInUse);
}

// ---- loading

static int LittleShortAt(const byte *p) { return (short)(p[0] | p[1] << 8); }

// One source frame as a 16-bit sample; a stereo frame is the mean of its two values.
static int SourceSample(const byte *data, const snd_info_t &info, int frame) {
  if (info.width == 2) {
    const byte *p = data + (size_t)frame * info.channels * 2;
    if (info.channels == 2) return (LittleShortAt(p) + LittleShortAt(p + 2)) / 2;
    return LittleShortAt(p);
  }
  const byte *p = data + (size_t)frame * info.channels;
  if (info.channels == 2) return ((p[0] - 128) * 256 + (p[1] - 128) * 256) / 2;
  return (p[0] - 128) * 256;
}

brboolean S_LoadSound(sfx_t *sfx) {
  if (sfx->soundName[0] == '*') return brfalse;
  if (dma.speed <= 0) return brfalse;

  snd_info_t info;
  byte *data = (byte *)codec_load(sfx->soundName, &info);
  if (!data) return brfalse;
  if (info.width == 1) Com_DPrintf("^3WARNING: %s is an 8-bit audio file\n", sfx->soundName);
  if (info.rate != 22050) Com_DPrintf("^3WARNING: %s is not a 22kHz audio file\n", sfx->soundName);

  // Keeps the sound being loaded from looking old to the eviction it causes.
  sfx->lastTimeUsed = snd_device.Milliseconds() + 1;

  sfx->soundCompressionMethod = 0;
  sfx->soundCompressed = brfalse;
  for (sndBuffer *b = sfx->soundData; b;) {
    sndBuffer *next = b->next;
    SND_free(b);
    b = next;
  }
  sfx->soundData = nullptr;

  float step = (float)info.rate / dma.speed;
  double wanted = (double)info.samples / step;
  int count = wanted > MAX_STORED_SAMPLES ? MAX_STORED_SAMPLES : (int)wanted;
  int fracstep = (int)(step * 256);
  int64_t frac = 0;
  sndBuffer *chunk = nullptr;
  int stored = 0;
  for (int i = 0; i < count; i++) {
    int src = (int)(frac >> 8);
    if (src >= info.samples) src = info.samples - 1;
    frac += fracstep;
    if ((i & (SND_CHUNK_SIZE - 1)) == 0) {
      sndBuffer *block = SND_malloc(sfx);
      if (!block) {
        Com_DPrintf("^3WARNING: %s cut to %d samples: the sound store is full\n", sfx->soundName, i);
        break;
      }
      if (chunk) chunk->next = block;
      else sfx->soundData = block;
      chunk = block;
    }
    chunk->sndChunk[i & (SND_CHUNK_SIZE - 1)] = (short)SourceSample(data, info, src);
    stored = i + 1;
  }
  sfx->soundLength = stored;

  Hunk_FreeTempMemory(data);
  return count > 0 && !sfx->soundData ? brfalse : brtrue;
}

int S_Base_GetVoiceAmplitude(int entityNum) { return 0; }
