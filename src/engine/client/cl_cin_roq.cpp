// cl_cin_roq.cpp: the RoQ cinematic decoder. Reads the file of the handle
// that holds the shared work area (`cin`) chunk by chunk, decodes video
// frames into the two RGBA frame buffers, queues DPCM sound on the raw
// stream and keeps the handle's header and end-of-file bookkeeping.
// Owns: the work area `cin`, the codebooks and the YUV tables.
// Never trusts the file: every size, count, code and motion source is checked
// against the chunk buffer, the payload and the frame buffers before use; it
// allocates nothing. Main thread only.
#include "client/cl_cin.h"
#include "client/snd_local.h"

#include <string.h>

// ---- limits and file layout

#define ROQ_FILE_HEADER 8
#define ROQ_START_BYTES 16       // the file header and the first chunk's header
#define ROQ_PLAYED_AT_START 24   // bytes accounted for once the header is applied
#define ROQ_MAX_PIXELS 262144    // one frame buffer: 512 x 512
#define ROQ_SOUND_RATE 22050
#define ROQ_SOUND_ENTITY -1      // an unplaced stream at the listener
#define ROQ_CELLS 256
#define ROQ_VQ2_BYTES 16         // 2 x 2 pixels
#define ROQ_VQ4_BYTES 64         // 4 x 4 pixels
#define ROQ_VQ8_BYTES 256        // 8 x 8 pixels
#define ROQ_TABLE_TAIL 64        // null entries that end a quad table
#define ROQ_BAD_SIZE_MESSAGE "roq_size>65536||roq_id==0x1084\n"

cinematics_t cin;

static byte vq2[ROQ_CELLS * ROQ_VQ2_BYTES];
static byte vq4[ROQ_CELLS * ROQ_VQ4_BYTES];
static byte vq8[ROQ_CELLS * ROQ_VQ8_BYTES];

static int ROQ_YY_tab[256];
static int ROQ_UB_tab[256];
static int ROQ_UG_tab[256];
static int ROQ_VG_tab[256];
static int ROQ_VR_tab[256];

static short roqSound[ROQ_SOUND_BUFFER];

// ---- the bounded reader over one payload

namespace {

struct RoqReader {
  const byte *p, *end;
  bool Has(int n) const { return end - p >= n; }
  int Byte() { return *p++; }
  int Word() {
    int v = p[0] | (p[1] << 8);
    p += 2;
    return v;
  }
};

// Where a block may write and where its motion source may lie.
struct RoqBuffers {
  byte *dstStart, *dstEnd;
  const byte *srcStart, *srcEnd;
  int samplesPerLine;
};

}  // namespace

// ---- colours

static inline uint32_t RoQ_Pixel(int y, int u, int v) {
  int yy = ROQ_YY_tab[y];
  int r = (yy + ROQ_VR_tab[v]) >> 6;
  int g = (yy + ROQ_UG_tab[u] + ROQ_VG_tab[v]) >> 6;
  int b = (yy + ROQ_UB_tab[u]) >> 6;
  byte px[4] = {(byte)(r < 0 ? 0 : r > 255 ? 255 : r), (byte)(g < 0 ? 0 : g > 255 ? 255 : g),
                (byte)(b < 0 ? 0 : b > 255 ? 255 : b), 255};
  uint32_t out;
  memcpy(&out, px, 4);
  return out;
}

void RoQ_PrepareDecoder(cin_cache *h) {
  h->VQ0 = h->VQ1 = blitVQQuad32fs;
  h->samplesPerPixel = 4;
  ROQ_GenYUVTables();
  for (int j = 0; j < 128; j++) {
    cin.sqrTable[j] = (short)(j * j);
    cin.sqrTable[j + 128] = (short)(-(j * j));
  }
}

void ROQ_GenYUVTables(void) {
  for (int i = 0; i < 256; i++) {
    float x = (float)(2 * i - 255);
    ROQ_UB_tab[i] = (int)(57.204f * x + 32.0f);
    ROQ_VR_tab[i] = (int)(45.364f * x + 32.0f);
    ROQ_UG_tab[i] = (int)(-11.51248f * x);
    ROQ_VG_tab[i] = (int)(-23.35248f * x + 32.0f);
    ROQ_YY_tab[i] = (i << 6) | (i >> 2);
  }
}

void Frame_yuv_to_rgb24(const byte *y, const byte *u, const byte *v, int width, int height, int y_stride,
                        int uv_stride, int yWShift, int uvWShift, int yHShift, int uvHShift, byte *output) {
  if (height <= 0 || width <= 0) return;
  for (int r = 0; r < height; r++) {
    const byte *yRow = y + (r >> yHShift) * y_stride;
    const byte *uRow = u + (r >> uvHShift) * uv_stride;
    const byte *vRow = v + (r >> uvHShift) * uv_stride;
    byte *out = output + (size_t)r * width * 4;
    for (int c = 0; c < width; c++) {
      uint32_t px = RoQ_Pixel(yRow[c >> yWShift], uRow[c >> uvWShift], vRow[c >> uvWShift]);
      memcpy(out + c * 4, &px, 4);
    }
  }
}

// ---- block copies (every one checked against the frame buffers)

static inline bool RoQ_BlockInside(const byte *at, int size, const byte *start, const byte *end, int spl) {
  uintptr_t a = (uintptr_t)at, s = (uintptr_t)start, e = (uintptr_t)end;
  if (a < s || a >= e) return false;
  return (e - a) >= (uintptr_t)((size - 1) * spl + size * 4);
}

static void RoQ_CopyCell(byte *dst, const byte *cell, int size, const RoqBuffers &b) {
  if (!RoQ_BlockInside(dst, size, b.dstStart, b.dstEnd, b.samplesPerLine)) return;
  for (int r = 0; r < size; r++) memcpy(dst + r * b.samplesPerLine, cell + r * size * 4, size * 4);
}

static void RoQ_CopyMotion(byte *dst, int offset, int size, const RoqBuffers &b) {
  if (!RoQ_BlockInside(dst, size, b.dstStart, b.dstEnd, b.samplesPerLine)) return;
  // the offset comes from the file: compare as integers before forming a pointer
  ptrdiff_t from = (dst - b.srcStart) + offset;
  if (from < 0 || from >= b.srcEnd - b.srcStart) return;
  const byte *src = b.srcStart + from;
  if (!RoQ_BlockInside(src, size, b.srcStart, b.srcEnd, b.samplesPerLine)) return;
  for (int r = 0; r < size; r++) memcpy(dst + r * b.samplesPerLine, src + r * b.samplesPerLine, size * 4);
}

static void RoQ_CopyVq2(byte *dst, int cell, const RoqBuffers &b) {
  if (!RoQ_BlockInside(dst, 2, b.dstStart, b.dstEnd, b.samplesPerLine)) return;
  const byte *c = vq2 + cell * ROQ_VQ2_BYTES;
  memcpy(dst, c, 8);
  memcpy(dst + b.samplesPerLine, c + 8, 8);
}

// ---- frame decoding

// `data` is a roqPayload_t: the frame's codes and their length. Decoding
// stops where the payload ends; blocks not reached keep their content.
void blitVQQuad32fs(byte **status, void *data) {
  if (currentHandle < 0 || currentHandle >= MAX_VIDEO_HANDLES || !status || !data) return;
  const roqPayload_t *payload = (const roqPayload_t *)data;
  cin_cache *h = &cinTable[currentHandle];
  if (h->screenDelta <= 0 || h->screenDelta > ROQ_FRAME_BUFFERS_SIZE / 2) return;
  int which = status == cin.qStatus[1] ? 1 : 0;
  RoqBuffers b;
  b.dstStart = cin.linbuf + which * h->screenDelta;
  b.dstEnd = b.dstStart + h->screenDelta;
  b.srcStart = cin.linbuf + (1 - which) * h->screenDelta;
  b.srcEnd = b.srcStart + h->screenDelta;
  b.samplesPerLine = h->samplesPerLine;

  RoqReader in{payload->data, payload->data + (payload->length > 0 ? payload->length : 0)};
  int word = 0, left = 0;
  auto code = [&](int *out) {
    if (left == 0) {
      if (!in.Has(2)) return false;
      word = in.Word();
      left = 8;
    }
    left--;
    *out = (word >> (2 * left)) & 3;
    return true;
  };

  int index = 0;
  do {
    byte *dst = status[index];
    int c;
    if (!code(&c)) return;
    switch (c) {
      case 0:
        index += 5;
        break;
      case 1:
        if (!in.Has(1)) return;
        RoQ_CopyMotion(dst, cin.mcomp[in.Byte()], 8, b);
        index += 5;
        break;
      case 2:
        if (!in.Has(1)) return;
        RoQ_CopyCell(dst, vq8 + in.Byte() * ROQ_VQ8_BYTES, 8, b);
        index += 5;
        break;
      default:
        index++;
        for (int k = 0; k < 4; k++, index++) {
          byte *sub = index < ROQ_QUAD_TABLE_SIZE ? status[index] : nullptr;
          int sc;
          if (!code(&sc)) return;
          if (sc == 1) {
            if (!in.Has(1)) return;
            RoQ_CopyMotion(sub, cin.mcomp[in.Byte()], 4, b);
          } else if (sc == 2) {
            if (!in.Has(1)) return;
            RoQ_CopyCell(sub, vq4 + in.Byte() * ROQ_VQ4_BYTES, 4, b);
          } else if (sc == 3) {
            if (!in.Has(4)) return;
            if (!sub) {
              in.p += 4;
              continue;
            }
            int spl2 = 2 * b.samplesPerLine;
            RoQ_CopyVq2(sub, in.Byte(), b);
            RoQ_CopyVq2(sub + 8, in.Byte(), b);
            RoQ_CopyVq2(sub + spl2, in.Byte(), b);
            RoQ_CopyVq2(sub + spl2 + 8, in.Byte(), b);
          }
        }
        break;
    }
  } while (index < ROQ_QUAD_TABLE_SIZE && status[index]);
}

// ---- chunk actions

static int RoQ_ClockNow(void) {
  float scale = com_timescale ? com_timescale->value : 1.0f;
  return (int)(CL_ScaledMilliseconds() * scale);
}

// The handle ends for good: a damaged file would fail again at every restart.
static void RoQ_EndBroken(cin_cache *h) {
  h->status = FMV_EOF;
  h->looping = brfalse;
}

static void RoQ_BuildCodebooks(cin_cache *h, const byte *payload, unsigned size) {
  int arg = h->roq_flags & 0xFFFF;
  int c2 = 256, c4 = 256;
  if (arg) {
    c2 = (arg >> 8) & 0xFF;
    if (!c2) c2 = 256;
    c4 = arg & 0xFF;
  }
  RoqReader in{payload, payload + size};
  for (int i = 0; i < c2; i++) {
    if (!in.Has(6)) return;
    const byte *r = in.p;
    in.p += 6;
    for (int k = 0; k < 4; k++) {
      uint32_t px = RoQ_Pixel(r[k], r[4], r[5]);
      memcpy(vq2 + i * ROQ_VQ2_BYTES + k * 4, &px, 4);
    }
  }
  for (int i = 0; i < c4; i++) {
    if (!in.Has(4)) return;
    const byte *cells[4] = {vq2 + in.Byte() * ROQ_VQ2_BYTES, vq2 + in.Byte() * ROQ_VQ2_BYTES,
                            vq2 + in.Byte() * ROQ_VQ2_BYTES, vq2 + in.Byte() * ROQ_VQ2_BYTES};
    byte *c4p = vq4 + i * ROQ_VQ4_BYTES;
    for (int half = 0; half < 2; half++) {
      const byte *left = cells[half * 2], *right = cells[half * 2 + 1];
      for (int row = 0; row < 2; row++) {
        byte *out = c4p + (half * 2 + row) * 16;
        memcpy(out, left + row * 8, 8);
        memcpy(out + 8, right + row * 8, 8);
      }
    }
    byte *c8p = vq8 + i * ROQ_VQ8_BYTES;
    for (int row = 0; row < 4; row++) {
      uint32_t line[8];
      for (int px = 0; px < 4; px++) {
        memcpy(&line[px * 2], c4p + row * 16 + px * 4, 4);
        line[px * 2 + 1] = line[px * 2];
      }
      memcpy(c8p + (row * 2) * 32, line, 32);
      memcpy(c8p + (row * 2 + 1) * 32, line, 32);
    }
  }
}

static void RoQ_SetupQuad(cin_cache *h) {
  if (cin.oldXOff == 0 && cin.oldYOff == 0 && cin.oldysize == (int)h->ysize && cin.oldxsize == (int)h->xsize)
    return;
  cin.oldXOff = 0;
  cin.oldYOff = 0;
  cin.oldysize = (int)h->ysize;
  cin.oldxsize = (int)h->xsize;
  unsigned n = (h->xsize * h->ysize) / 16;
  n = n + n / 4;
  int w = (int)h->xsize < h->CIN_WIDTH ? (int)h->xsize : h->CIN_WIDTH;
  int ht = (int)h->ysize < h->CIN_HEIGHT ? (int)h->ysize : h->CIN_HEIGHT;
  int top = (h->CIN_HEIGHT - ht) / 2;
  h->onQuad = 0;
  struct Area {
    int x, y, s;
  } stack[16];
  for (int y = 0; y < (int)h->ysize; y += 16) {
    for (int x = 0; x < (int)h->xsize; x += 16) {
      // depth first, in the order the decoder walks the table
      int sp = 0;
      stack[sp++] = {x, y, 16};
      while (sp) {
        Area a = stack[--sp];
        if (a.x + a.s <= w && a.y + a.s <= ht && a.s <= 8 && h->onQuad < ROQ_QUAD_TABLE_SIZE - ROQ_TABLE_TAIL) {
          byte *at = cin.linbuf + (a.y + top) * h->samplesPerLine + a.x * 4;
          cin.qStatus[0][h->onQuad] = at;
          cin.qStatus[1][h->onQuad] = at + h->screenDelta;
          h->onQuad++;
        }
        if (a.s != 4) {
          int s = a.s / 2;
          stack[sp++] = {a.x + s, a.y + s, s};
          stack[sp++] = {a.x, a.y + s, s};
          stack[sp++] = {a.x + s, a.y, s};
          stack[sp++] = {a.x, a.y, s};
        }
      }
    }
  }
  // End the table right after its last entry too: a frame whose size is not
  // a multiple of 16 has fewer entries than n, and what lies between would
  // be left from an earlier table.
  unsigned last = n + ROQ_TABLE_TAIL;
  if (last > ROQ_QUAD_TABLE_SIZE) last = ROQ_QUAD_TABLE_SIZE;
  for (unsigned i = (unsigned)h->onQuad; i < last; i++) cin.qStatus[0][i] = cin.qStatus[1][i] = nullptr;
}

static inline bool RoQ_PowerOfTwo(unsigned v) { return v && !(v & (v - 1)); }

static void RoQ_TakeSize(cin_cache *h, const byte *payload, unsigned size) {
  unsigned width = size >= 2 ? (unsigned)(payload[0] | (payload[1] << 8)) : 0;
  unsigned height = size >= 4 ? (unsigned)(payload[2] | (payload[3] << 8)) : 0;
  if (width == 0 || height == 0 || width * height > ROQ_MAX_PIXELS) {
    Com_DPrintf("RoQ: unplayable frame size %u x %u\n", width, height);
    RoQ_EndBroken(h);
    return;
  }
  h->xsize = width;
  h->ysize = height;
  h->CIN_WIDTH = (int)width;
  h->CIN_HEIGHT = (int)height;
  h->VQ0 = blitVQQuad32fs;
  h->VQ1 = blitVQQuad32fs;
  h->samplesPerLine = (int)width * 4;
  // the renderer draws only power-of-two sizes: such frames go through the
  // 256 x 256 reduction
  if (RoQ_PowerOfTwo(width) && RoQ_PowerOfTwo(height)) {
    h->drawX = (int)width;
    h->drawY = (int)height;
  } else {
    h->drawX = 256;
    h->drawY = 256;
  }
  h->screenDelta = h->samplesPerLine * (int)height;
  h->t[0] = h->screenDelta;
  h->t[1] = -h->screenDelta;
  RoQ_SetupQuad(h);
  h->startTime = h->lastTime = (unsigned)RoQ_ClockNow();
  h->numQuads = 0;
}

static void RoQ_PrepMcomp(cin_cache *h) {
  int i = h->samplesPerLine, j = h->samplesPerPixel > 0 ? h->samplesPerPixel : 4;
  if (h->xsize == h->ysize * 4) {
    i *= 2;
    j *= 2;
  }
  for (int k = 0; k < 16; k++)
    for (int m = 0; m < 16; m++)
      cin.mcomp[k * 16 + m] = h->normalBuffer0 - ((k + h->roqF0 - 8) * j + (m + h->roqF1 - 8) * i);
}

static void RoQ_VideoFrame(cin_cache *h, const byte *payload, unsigned size) {
  // no quad table before the size chunk
  if (h->numQuads < 0 || h->screenDelta <= 0) return;
  roqPayload_t p = {payload, (int)size};
  int odd = h->numQuads & 1;
  h->normalBuffer0 = h->t[odd];
  RoQ_PrepMcomp(h);
  roqBlitter_t vq = odd ? h->VQ1 : h->VQ0;
  if (vq) vq(cin.qStatus[odd], &p);
  h->buf = cin.linbuf + odd * h->screenDelta;
  if (h->numQuads == 0) memcpy(cin.linbuf + h->screenDelta, cin.linbuf, (size_t)h->samplesPerLine * h->ysize);
  h->numQuads++;
  h->dirty = brtrue;
}

static void RoQ_QueueSound(int frames) {
  S_RawSamples(0, frames, ROQ_SOUND_RATE, 2, 2, (const byte *)roqSound, 1.0f, ROQ_SOUND_ENTITY);
}

// Decoded and queued in slices of the sound buffer, so long chunks still play.
static void RoQ_MonoSound(cin_cache *h, const byte *payload, unsigned size) {
  short p = (short)(h->roq_flags & 0xFFFF);
  unsigned done = 0;
  while (done < size) {
    unsigned n = size - done;
    if (n > ROQ_SOUND_BUFFER / 2) n = ROQ_SOUND_BUFFER / 2;
    for (unsigned k = 0; k < n; k++) {
      p = (short)(p + cin.sqrTable[payload[done + k]]);
      roqSound[k * 2] = roqSound[k * 2 + 1] = p;
    }
    RoQ_QueueSound((int)n);
    done += n;
  }
}

static void RoQ_StereoSound(cin_cache *h, const byte *payload, unsigned size) {
  // sound before the first frame starts the stream afresh, past what the
  // update has just painted
  if (h->numQuads == -1) {
    S_Update();
    CIN_StartRawStream();
  }
  short left = (short)(h->roq_flags & 0xFF00);
  short right = (short)((h->roq_flags & 0xFF) << 8);
  unsigned frames = size / 2, done = 0;
  while (done < frames) {
    unsigned n = frames - done;
    if (n > ROQ_SOUND_BUFFER / 2) n = ROQ_SOUND_BUFFER / 2;
    const byte *in = payload + done * 2;
    for (unsigned k = 0; k < n; k++) {
      left = (short)(left + cin.sqrTable[in[k * 2]]);
      right = (short)(right + cin.sqrTable[in[k * 2 + 1]]);
      roqSound[k * 2] = left;
      roqSound[k * 2 + 1] = right;
    }
    RoQ_QueueSound((int)n);
    done += n;
  }
}

static void RoQ_Act(cin_cache *h, const byte *payload) {
  unsigned size = h->RoQFrameSize;
  switch (h->roq_id) {
    case ROQ_QUAD_INFO:
      if (h->numQuads == -1) RoQ_TakeSize(h, payload, size);
      if (h->numQuads != 1 && h->numQuads != -1) h->numQuads = 0;
      break;
    case ROQ_CODEBOOK:
      RoQ_BuildCodebooks(h, payload, size);
      break;
    case ROQ_QUAD_VQ:
      RoQ_VideoFrame(h, payload, size);
      break;
    case ROQ_QUAD_JPEG:
      break;
    case ROQ_QUAD_HANG:
      h->RoQFrameSize = 0;
      break;
    case ROQ_PACKET:
      h->inMemory = (uint32_t)(h->roq_flags & 0xFFFF);
      h->RoQFrameSize = 0;
      break;
    case ROQ_SOUND_MONO:
      if (!h->silent) RoQ_MonoSound(h, payload, size);
      break;
    case ROQ_SOUND_STEREO:
      if (!h->silent) RoQ_StereoSound(h, payload, size);
      break;
    default:
      h->status = FMV_EOF;
      break;
  }
}

// The end test on the byte count: hold, restart or end. True when it ended the step.
static bool RoQ_AtEnd(cin_cache *h) {
  if (h->RoQPlayed < h->ROQSize) return false;
  if (h->holdAtEnd) h->status = FMV_IDLE;
  else if (h->looping) RoQReset();
  else h->status = FMV_EOF;
  return true;
}

static inline bool RoQ_SizeRefused(unsigned size, unsigned id) {
  return size > ROQ_MAX_PAYLOAD || id == ROQ_SIGNATURE;
}

// ---- the decoding step, restart and header application

void RoQInterrupt(void) {
  if (currentHandle < 0 || currentHandle >= MAX_VIDEO_HANDLES) return;
  cin_cache *h = &cinTable[currentHandle];
  if (RoQ_SizeRefused(h->RoQFrameSize, 0)) {
    Com_DPrintf(ROQ_BAD_SIZE_MESSAGE);
    RoQ_EndBroken(h);
    return;
  }
  // the bytes this step loaded: the chunk's payload and the next header;
  // chunks of a packet must lie inside them
  unsigned loaded = h->RoQFrameSize + ROQ_CHUNK_HEADER;
  FS_Read(cin.file, (int)loaded, h->iFile);
  unsigned pos = 0;
  if (RoQ_AtEnd(h)) return;
  for (;;) {
    RoQ_Act(h, cin.file + pos);
    if (RoQ_AtEnd(h)) return;
    pos += h->RoQFrameSize;
    if (pos > loaded - ROQ_CHUNK_HEADER) {
      Com_DPrintf("RoQ: chunk past the end of its packet\n");
      RoQ_EndBroken(h);
      return;
    }
    const byte *hd = cin.file + pos;
    h->roq_id = (unsigned)(hd[0] | (hd[1] << 8));
    h->RoQFrameSize = (unsigned)(hd[2] | (hd[3] << 8) | (hd[4] << 16));
    h->roq_flags = hd[6] | (hd[7] << 8);
    h->roqF0 = (signed char)hd[7];
    h->roqF1 = (signed char)hd[6];
    if (RoQ_SizeRefused(h->RoQFrameSize, h->roq_id)) {
      Com_DPrintf(ROQ_BAD_SIZE_MESSAGE);
      h->status = FMV_EOF;
      if (h->looping) RoQReset();
      return;
    }
    if (h->inMemory && h->status != FMV_EOF) {
      h->inMemory--;
      pos += ROQ_CHUNK_HEADER;
      if (h->RoQFrameSize > loaded - pos) {
        Com_DPrintf("RoQ: chunk past the end of its packet\n");
        RoQ_EndBroken(h);
        return;
      }
      continue;
    }
    h->RoQPlayed += (int)(h->RoQFrameSize + ROQ_CHUNK_HEADER);
    return;
  }
}

brboolean RoQ_ApplyHeader(void) {
  if (currentHandle < 0 || currentHandle >= MAX_VIDEO_HANDLES) return brfalse;
  cin_cache *h = &cinTable[currentHandle];
  const byte *f = cin.file;
  h->startTime = h->lastTime = (unsigned)RoQ_ClockNow();
  h->RoQPlayed = ROQ_PLAYED_AT_START;
  h->numQuads = -1;
  h->inMemory = 0;  // a restart begins outside any packet
  h->roq_id = (unsigned)(f[8] | (f[9] << 8));
  h->RoQFrameSize = (unsigned)(f[10] | (f[11] << 8) | (f[12] << 16));
  h->roq_flags = f[14] | (f[15] << 8);
  if (RoQ_SizeRefused(h->RoQFrameSize, h->roq_id)) {
    Com_DPrintf(ROQ_BAD_SIZE_MESSAGE);
    return brfalse;
  }
  return brtrue;
}

void RoQReset(void) {
  if (currentHandle < 0 || currentHandle >= MAX_VIDEO_HANDLES) return;
  cin_cache *h = &cinTable[currentHandle];
  if (h->iFile) FS_FCloseFile(h->iFile);
  h->iFile = 0;
  FS_FOpenFileRead(h->fileName, &h->iFile, brtrue);
  FS_Read(cin.file, ROQ_START_BYTES, h->iFile);
  if (!RoQ_ApplyHeader()) {
    RoQ_EndBroken(h);
    return;
  }
  h->status = FMV_LOOPED;
}
