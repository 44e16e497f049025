// snd_ogg.cpp: the Ogg Vorbis codec on libvorbisfile, reading through the
// engine's file system: whole-file loads and streamed reads of 16-bit PCM.
// Owns the codec entry; each open stream owns one decoder record (zone).
// Streams come from packs that servers hand out: only a seekable file with
// one logical bitstream of one or two channels at a positive rate opens,
// and a load keeps only the PCM it really decoded.
#include "snd_local.h"

#include <errno.h>
#include <limits.h>

#include <vorbis/vorbisfile.h>

// ---- limits

#define OGG_READ_PIECE 4096  // bytes asked of the decoder per call

// ---- callbacks: the data source is the snd_stream_t, which owns the file

static size_t S_OGG_Read(void *ptr, size_t size, size_t count, void *datasource) {
  if (!ptr) {
    errno = EFAULT;
    return 0;
  }
  if (!size || !count) {
    errno = 0;
    return 0;
  }
  snd_stream_t *stream = (snd_stream_t *)datasource;
  if (!stream) {
    errno = EBADF;
    return 0;
  }
  uint64_t want = (uint64_t)size * count;
  if (want > INT_MAX) want = INT_MAX;
  int got = FS_Read(ptr, (int)want, stream->file);
  if (got <= 0) return 0;
  return ((size_t)got + size - 1) / size;
}

static int S_OGG_Seek(void *datasource, ogg_int64_t offset, int whence) {
  snd_stream_t *stream = (snd_stream_t *)datasource;
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  // Everything becomes an absolute forward-safe seek: pack members cannot
  // seek from their end or by a negative offset.
  ogg_int64_t target;
  switch (whence) {
  case SEEK_SET: target = offset; break;
  case SEEK_CUR: target = FS_FTell(stream->file) + offset; break;
  case SEEK_END: target = stream->length + offset; break;
  default: errno = EINVAL; return -1;
  }
  if (target < 0 || target > stream->length) {
    errno = EINVAL;
    return -1;
  }
  int r = FS_Seek(stream->file, (long)target, FS_SEEK_SET);
  return r <= 0 ? r : 0;
}

static int S_OGG_Close(void *datasource) { return 0; }

static long S_OGG_Tell(void *datasource) {
  snd_stream_t *stream = (snd_stream_t *)datasource;
  if (!stream) {
    errno = EBADF;
    return -1;
  }
  return FS_FTell(stream->file);
}

static const ov_callbacks oggCallbacks = {S_OGG_Read, S_OGG_Seek, S_OGG_Close, S_OGG_Tell};

// ---- the codec

static snd_stream_t *codec_ogg_open(const char *name) {
  if (!name) return nullptr;
  snd_stream_t *stream = codec_util_open(name, &ogg_codec);
  if (!stream) return nullptr;
  OggVorbis_File *vf = (OggVorbis_File *)Z_Malloc(sizeof(*vf));
  if (ov_open_callbacks(stream, vf, nullptr, 0, oggCallbacks) != 0) {
    Z_Free(vf);
    codec_util_close(stream);
    return nullptr;
  }
  vorbis_info *vi = nullptr;
  ogg_int64_t samples = -1;
  if (ov_seekable(vf) && ov_streams(vf) == 1 && (vi = ov_info(vf, 0)) != nullptr) samples = ov_pcm_total(vf, 0);
  // A forged length must not overflow the byte count; only playable layouts pass.
  if (!vi || samples < 0 || samples * vi->channels * 2 > INT_MAX || (vi->channels != 1 && vi->channels != 2) ||
      vi->rate <= 0 || vi->rate > INT_MAX) {
    ov_clear(vf);
    Z_Free(vf);
    codec_util_close(stream);
    return nullptr;
  }
  stream->info.rate = (int)vi->rate;
  stream->info.width = 2;
  stream->info.channels = vi->channels;
  stream->info.samples = (int)samples;
  stream->info.size = (int)(samples * vi->channels * 2);
  stream->info.dataofs = 0;
  stream->ptr = vf;
  return stream;
}

static int codec_ogg_read(snd_stream_t *stream, int bytes, void *buffer) {
  if (!buffer || !stream || bytes <= 0) return 0;
  OggVorbis_File *vf = (OggVorbis_File *)stream->ptr;
  int done = 0;
  while (done < bytes) {
    int bitstream;
    int want = bytes - done > OGG_READ_PIECE ? OGG_READ_PIECE : bytes - done;
    long got = ov_read(vf, (char *)buffer + done, want, 0, 2, 1, &bitstream);
    if (got <= 0) break;
    done += (int)got;
  }
  return done;
}

static void codec_ogg_close(snd_stream_t *stream) {
  if (stream->ptr) {
    ov_clear((OggVorbis_File *)stream->ptr);
    Z_Free(stream->ptr);
  }
  codec_util_close(stream);
}

static void *codec_ogg_load(const char *name, snd_info_t *info) {
  if (!info || !name) return nullptr;
  snd_stream_t *stream = codec_ogg_open(name);
  if (!stream) return nullptr;
  *info = stream->info;
  if (info->size <= 0) {
    codec_ogg_close(stream);
    return nullptr;
  }
  byte *buffer = (byte *)Hunk_AllocateTempMemory(info->size);
  if (!buffer) {
    codec_ogg_close(stream);
    return nullptr;
  }
  int got = codec_ogg_read(stream, info->size, buffer);
  codec_ogg_close(stream);
  // What was decoded is what is kept: a stream shorter than it claims
  // leaves no unwritten tail to be played.
  int frame = info->channels * 2;
  int frames = got / frame;
  if (frames <= 0) {
    Hunk_FreeTempMemory(buffer);
    return nullptr;
  }
  info->samples = frames;
  info->size = frames * frame;
  return buffer;
}

snd_codec_t ogg_codec = {".ogg", codec_ogg_load, codec_ogg_open, codec_ogg_read, codec_ogg_close, nullptr};
