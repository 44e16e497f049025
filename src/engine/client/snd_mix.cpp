// snd_mix.cpp: the built-in mixer's paint loop: mixes the raw ring, the
// one-shot channels and the loop channels into a 32-bit stereo paint buffer
// slice by slice, then converts and clips it into the device ring (8 or 16
// bits, mono or stereo), and hands newly painted frames to a WAV recording.
// Owns the paint buffer and the recording hook. Runs on the main thread
// between BeginPainting and Submit; never reads a channel's blocks past the
// sound's stored length, except the Doppler path, which stays inside blocks.
#include "snd_local.h"

#include <limits.h>
#include <math.h>

// ---- limits

#define TESTSOUND_STEP 0.1        // radians per frame of the test tone
#define TESTSOUND_AMPLITUDE 5120000

// ---- state

static portable_samplepair_t paintbuffer[PAINTBUFFER_SIZE];
static short recordbuffer[PAINTBUFFER_SIZE * 2];
static int snd_vol;

fileHandle_t s_wavFile;
int s_wavEnd;
int s_wavFrames;

// ---- one channel

void S_PaintChannelFrom16(channel_t *ch, const sfx_t *sc, int count, int sampleOffset, int bufferOffset) {
  portable_samplepair_t *samp = &paintbuffer[bufferOffset];
  if (ch->doppler) {
    double scaled = (double)sampleOffset * ch->oldDopplerScale;
    sampleOffset = scaled < INT_MAX ? (int)scaled : INT_MAX;
  }

  sndBuffer *chunk = sc->soundData;
  while (sampleOffset >= SND_CHUNK_SIZE) {
    chunk = chunk->next ? chunk->next : sc->soundData;
    sampleOffset -= SND_CHUNK_SIZE;
  }

  if (ch->doppler && ch->dopplerScale != 1.0f) {
    float lv = (float)ch->leftvol * snd_vol;
    float rv = (float)ch->rightvol * snd_vol;
    float p = (float)sampleOffset;
    for (int i = 0; i < count; i++) {
      int a = (int)p;
      p += ch->dopplerScale;
      int b = (int)p;
      if (b <= a) continue;
      int sum = 0;
      for (int j = a; j < b; j++) {
        if (j == SND_CHUNK_SIZE) {
          chunk = chunk->next ? chunk->next : sc->soundData;
          p -= SND_CHUNK_SIZE;
        }
        sum += chunk->sndChunk[j & (SND_CHUNK_SIZE - 1)];
      }
      samp[i].left = (int)(samp[i].left + sum * lv / ((b - a) * 256));
      samp[i].right = (int)(samp[i].right + sum * rv / ((b - a) * 256));
    }
    return;
  }

  int lv = ch->leftvol * snd_vol;
  int rv = ch->rightvol * snd_vol;
  const short *samples = chunk->sndChunk;
  for (int i = 0; i < count; i++) {
    int d = samples[sampleOffset++];
    // 64-bit products: a full sample at the largest volumes is just inside 32 bits.
    samp[i].left += (int)(((int64_t)d * lv) >> 8);
    samp[i].right += (int)(((int64_t)d * rv) >> 8);
    if (sampleOffset == SND_CHUNK_SIZE) {
      chunk = chunk->next ? chunk->next : sc->soundData;
      samples = chunk->sndChunk;
      sampleOffset = 0;
    }
  }
}

// ---- output

static int Clip16(int v) {
  v >>= 8;
  return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

static void S_TransferPaintBuffer(int endtime) {
  int count = endtime - s_paintedtime;
  if (!dma.buffer || count <= 0) return;

  if (dma.samplebits == 16 && dma.channels == 2) {
    int frames = dma.samples >> 1;
    short *out = (short *)dma.buffer;
    int pos = s_paintedtime % frames;
    for (int i = 0; i < count; i++) {
      out[pos * 2] = (short)Clip16(paintbuffer[i].left);
      out[pos * 2 + 1] = (short)Clip16(paintbuffer[i].right);
      if (++pos == frames) pos = 0;
    }
    return;
  }

  // Other layouts: one sample per output channel per frame; a mono ring
  // takes the left value, further channels repeat left and right.
  int out = (int)(((int64_t)s_paintedtime * dma.channels) % dma.samples);
  for (int i = 0; i < count; i++) {
    for (int c = 0; c < dma.channels; c++) {
      int v = Clip16((c & 1) ? paintbuffer[i].right : paintbuffer[i].left);
      if (dma.samplebits == 16) ((short *)dma.buffer)[out] = (short)v;
      else dma.buffer[out] = (byte)((v >> 8) + 128);
      if (++out == dma.samples) out = 0;
    }
  }
}

// Appends the frames of this slice not handed to the recording before.
static void S_RecordPaintBuffer(int endtime) {
  if (!s_wavFile) return;
  int first = s_wavEnd > s_paintedtime ? s_wavEnd - s_paintedtime : 0;
  int n = 0;
  for (int i = first; i < endtime - s_paintedtime; i++) {
    int l = Clip16(paintbuffer[i].left), r = Clip16(paintbuffer[i].right);
    // The file is little-endian, as is this machine.
    recordbuffer[n * 2] = (short)l;
    recordbuffer[n * 2 + 1] = (short)r;
    n++;
  }
  if (n > 0) {
    FS_Write(recordbuffer, n * 4, s_wavFile);
    s_wavFrames += n;
  }
  if (endtime > s_wavEnd) s_wavEnd = endtime;
}

// ---- the loop

void S_PaintChannels(int endtime) {
  int vol = (int)(s_volume->value * 255);
  // Beyond full volume the channel products would leave 32 bits.
  snd_vol = vol < 0 ? 0 : vol > 255 ? 255 : vol;

  while (s_paintedtime < endtime) {
    int end = endtime < s_paintedtime + PAINTBUFFER_SIZE ? endtime : s_paintedtime + PAINTBUFFER_SIZE;
    int span = end - s_paintedtime;

    if (s_rawend < s_paintedtime) {
      memset(paintbuffer, 0, (size_t)span * sizeof(*paintbuffer));
    } else {
      int stop = end < s_rawend ? end : s_rawend;
      int i = s_paintedtime;
      for (; i < stop; i++) paintbuffer[i - s_paintedtime] = s_rawsamples[i & (MAX_RAW_SAMPLES - 1)];
      for (; i < end; i++) paintbuffer[i - s_paintedtime].left = paintbuffer[i - s_paintedtime].right = 0;
    }

    for (auto &ch : s_channels) {
      const sfx_t *sc = ch.thesfx;
      if (!sc || (!ch.leftvol && !ch.rightvol) || !sc->soundData || sc->soundLength <= 0) continue;
      if (ch.startSample == START_SAMPLE_IMMEDIATE) continue;
      int offset = s_paintedtime - ch.startSample;
      int bufferOffset = 0;
      // A sound whose start lies inside the slice begins there, not before its data.
      if (offset < 0) {
        bufferOffset = -offset;
        offset = 0;
        if (bufferOffset >= span) continue;
      }
      int count = span - bufferOffset;
      if (offset + count > sc->soundLength) count = sc->soundLength - offset;
      if (count > 0) S_PaintChannelFrom16(&ch, sc, count, offset, bufferOffset);
    }

    for (int n = 0; n < numLoopChannels; n++) {
      channel_t *ch = &loop_channels[n];
      const sfx_t *sc = ch->thesfx;
      if (!sc || (!ch->leftvol && !ch->rightvol) || !sc->soundData || sc->soundLength <= 0) continue;
      // Loops run in phase with the mix clock: frame t plays sample t modulo the length.
      for (int t = s_paintedtime; t < end;) {
        int offset = t % sc->soundLength;
        int count = end - t;
        if (offset + count > sc->soundLength) count = sc->soundLength - offset;
        if (count <= 0) break;
        S_PaintChannelFrom16(ch, sc, count, offset, t - s_paintedtime);
        t += count;
      }
    }

    if (s_testsound->integer) {
      for (int k = 0; k < span; k++) {
        int v = (int)(sin((s_paintedtime + k) * TESTSOUND_STEP) * TESTSOUND_AMPLITUDE);
        paintbuffer[k].left = paintbuffer[k].right = v;
      }
    }

    S_TransferPaintBuffer(end);
    S_RecordPaintBuffer(end);
    s_paintedtime = end;
  }
}

// ---- the WAV recording hook

void S_WavRecordStart(fileHandle_t f) {
  s_wavFile = f;
  s_wavFrames = 0;
  // Frames painted before now are not recorded again when repainted.
  s_wavEnd = s_paintedtime;
}

int S_WavRecordStop(void) {
  s_wavFile = 0;
  return s_wavFrames;
}

int S_WavRecordedFrames(void) { return s_wavFrames; }

int S_WavRecordingRate(void) { return s_soundStarted ? dma.speed : 0; }
