// snd_wav.cpp: the RIFF WAVE codec: the chunk walk to "fmt " and "data",
// whole-file loads into temporary hunk memory and streamed reads.
// Owns the codec entry. Sound files come from packs that servers hand out:
// every length from the header is checked against the bytes the file really
// has, and only 8- or 16-bit mono or stereo PCM at a positive rate passes.
#include "snd_local.h"

#include <limits.h>

// ---- limits

#define WAV_RIFF_HEADER 12      // "RIFF", length, "WAVE": read and not checked
#define WAV_FMT_FIELDS 16       // the fields of "fmt " this reader uses
#define WAV_SKIP_PIECE 32768    // the rest of a long "fmt " is read in pieces

// ---- where the header is read from: an open file or a memory image

typedef struct wavSource_s {
  int (*read)(struct wavSource_s *src, void *buf, int len);  // bytes read
  int64_t (*left)(struct wavSource_s *src);                  // bytes after the position
  void (*skip)(struct wavSource_s *src, int64_t n);          // n is never above left
  fileHandle_t file;
  int length;
  const byte *data;
  int pos;
} wavSource_t;

static int FileRead(wavSource_t *s, void *buf, int len) { return FS_Read(buf, len, s->file); }
static int64_t FileLeft(wavSource_t *s) {
  int at = FS_FTell(s->file);
  return at < 0 ? 0 : (int64_t)s->length - at;
}
static void FileSkip(wavSource_t *s, int64_t n) {
  byte piece[256];
  // Pack members only seek forward by reading, so short skips read.
  while (n > 0 && n <= (int64_t)sizeof(piece)) {
    int got = FS_Read(piece, (int)n, s->file);
    if (got <= 0) return;
    n -= got;
  }
  if (n > 0) FS_Seek(s->file, (long)n, FS_SEEK_CUR);
}

static int MemRead(wavSource_t *s, void *buf, int len) {
  int n = len < s->length - s->pos ? len : s->length - s->pos;
  if (n <= 0) return 0;
  memcpy(buf, s->data + s->pos, (size_t)n);
  s->pos += n;
  return n;
}
static int64_t MemLeft(wavSource_t *s) { return s->length - s->pos; }
static void MemSkip(wavSource_t *s, int64_t n) { s->pos += (int)n; }

// ---- the header walk

static brboolean ReadBytes(wavSource_t *s, void *buf, int len) { return s->read(s, buf, len) == len ? brtrue : brfalse; }

static int GetLittleShort(const byte *b) { return (short)(b[0] | b[1] << 8); }
static int GetLittleLong(const byte *b) { return (int)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24); }

static void Skip(wavSource_t *s, int64_t n) {
  int64_t left = s->left(s);
  if (n > left) n = left;
  if (n > 0) s->skip(s, n);
}

// Walks chunk by chunk to the one named `name`; answers its padded length
// (64-bit: a length near 2^31 must not turn negative), or -1 when the walk
// ends first.
static int64_t FindChunk(wavSource_t *s, const char *name) {
  for (;;) {
    byte head[8];
    if (!ReadBytes(s, head, 8)) return -1;
    int64_t len = GetLittleLong(head + 4);
    if (len <= 0) return -1;
    len = (len + 1) & ~(int64_t)1;
    if (!memcmp(head, name, 4)) return len;
    Skip(s, len);
  }
}

// Fills info and leaves the source at the PCM; false with the reason printed
// for the chunks, silently for a format no path can play.
static brboolean ReadWavHeader(wavSource_t *s, snd_info_t *info) {
  memset(info, 0, sizeof(*info));
  byte riff[WAV_RIFF_HEADER];
  if (!ReadBytes(s, riff, sizeof(riff))) {
    Com_Printf("%s", Trans_Gettext("No ‘fmt’ chunk\n"));
    return brfalse;
  }

  int64_t fmtLen = FindChunk(s, "fmt ");
  if (fmtLen < 0) {
    Com_Printf("%s", Trans_Gettext("No ‘fmt’ chunk\n"));
    return brfalse;
  }
  byte fmt[WAV_FMT_FIELDS];
  // A "fmt " chunk too short for its fields would have them read out of the next chunk.
  if (fmtLen < WAV_FMT_FIELDS || !ReadBytes(s, fmt, sizeof(fmt))) return brfalse;
  info->channels = GetLittleShort(fmt + 2);
  info->rate = GetLittleLong(fmt + 4);
  info->width = GetLittleShort(fmt + 14) / 8;
  info->dataofs = 0;
  for (int64_t rest = fmtLen - WAV_FMT_FIELDS; rest > 0;) {
    byte piece[1024];
    int n = rest > WAV_SKIP_PIECE ? WAV_SKIP_PIECE : (int)rest;
    int64_t left = s->left(s);
    if (n > left) n = (int)left;
    if (n <= 0) break;
    for (int done = 0; done < n;) {
      int k = n - done > (int)sizeof(piece) ? (int)sizeof(piece) : n - done;
      if (s->read(s, piece, k) != k) return brfalse;
      done += k;
    }
    rest -= n;
  }

  int64_t dataLen = FindChunk(s, "data");
  if (dataLen < 0) {
    info->size = 0;
    Com_Printf("%s", Trans_Gettext("No ‘data’ chunk\n"));
    return brfalse;
  }
  if ((info->width != 1 && info->width != 2) || (info->channels != 1 && info->channels != 2) || info->rate <= 0)
    return brfalse;
  // A data length beyond the end of the file is cut to what is there.
  int64_t left = s->left(s);
  if (dataLen > left) dataLen = left;
  if (dataLen > INT_MAX) dataLen = INT_MAX;
  info->size = (int)dataLen;
  info->samples = info->size / info->width / info->channels;
  if (info->samples <= 0) return brfalse;
  return brtrue;
}

int S_ParseWavHeader(const byte *data, int length, snd_info_t *info) {
  wavSource_t s = {MemRead, MemLeft, MemSkip, 0, length < 0 ? 0 : length, data, 0};
  return ReadWavHeader(&s, info) ? s.pos : -1;
}

// ---- the codec

static void *codec_wav_load(const char *name, snd_info_t *info) {
  fileHandle_t f = 0;
  int length = FS_FOpenFileRead(name, &f, brtrue);
  if (length < 0 || !f) {
    if (f) FS_FCloseFile(f);
    Com_Printf(Trans_Gettext("Can't read sound file %s\n"), name);
    return nullptr;
  }
  wavSource_t s = {FileRead, FileLeft, FileSkip, f, length, nullptr, 0};
  if (!ReadWavHeader(&s, info)) {
    FS_FCloseFile(f);
    Com_Printf(Trans_Gettext("Can't understand wav file %s\n"), name);
    return nullptr;
  }
  byte *buffer = (byte *)Hunk_AllocateTempMemory(info->size);
  if (!buffer) {
    FS_FCloseFile(f);
    Com_Printf(Trans_Gettext("^1ERROR: Out of memory reading \"%s\"\n"), name);
    return nullptr;
  }
  int got = FS_Read(buffer, info->size, f);
  if (got < 0) got = 0;
  // A read error mid-file must not leave hunk garbage to be played.
  if (got < info->size) memset(buffer + got, 0, (size_t)(info->size - got));
  FS_FCloseFile(f);
  return buffer;
}

static snd_stream_t *codec_wav_open(const char *name) {
  snd_stream_t *stream = codec_util_open(name, &wav_codec);
  if (!stream) return nullptr;
  wavSource_t s = {FileRead, FileLeft, FileSkip, stream->file, stream->length, nullptr, 0};
  if (!ReadWavHeader(&s, &stream->info)) {
    codec_util_close(stream);
    return nullptr;
  }
  return stream;
}

static int codec_wav_read(snd_stream_t *stream, int bytes, void *buffer) {
  int remaining = stream->info.size - stream->pos;
  if (bytes > remaining) bytes = remaining;
  if (bytes <= 0) return 0;
  int got = FS_Read(buffer, bytes, stream->file);
  if (got <= 0) return 0;
  stream->pos += got;
  return got;
}

static void codec_wav_close(snd_stream_t *stream) { codec_util_close(stream); }

snd_codec_t wav_codec = {".wav", codec_wav_load, codec_wav_open, codec_wav_read, codec_wav_close, nullptr};
