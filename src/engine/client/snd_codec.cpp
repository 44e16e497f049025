// snd_codec.cpp: the list of sound codecs (Ogg Vorbis, then WAV) and the
// choice of a codec for a name: by its extension, or for a name without one
// by the first codec whose file exists.
// Owns the list head. Names are cut to the game-path limit before any file
// is touched. Main thread only.
#include "snd_local.h"

// ---- state

static snd_codec_t *codecs;

// ---- choosing a codec

// The codec for `name` and the name it should open (extension added for an
// extension-less name), or null with "Unknown extension" printed.
static snd_codec_t *FindCodec(const char *name, char *out, int outSize) {
  const char *ext = findExtension(name);
  if (ext) {
    for (snd_codec_t *c = codecs; c; c = c->next) {
      if (!Br_stricmp(ext, c->ext)) {
        Br_strncpyz(out, name, outSize);
        return c;
      }
    }
  } else {
    // The probed name is the name opened: both are cut the same way.
    for (snd_codec_t *c = codecs; c; c = c->next) {
      char probe[MAX_CODEC_PROBE + 1];
      Br_strncpyz(probe, name, sizeof(probe));
      Com_sprintf(out, outSize, "%s%s", probe, c->ext);
      if (FS_ReadFile(out, nullptr) >= 0) return c;
    }
  }
  Com_Printf(Trans_Gettext("Unknown extension for %s\n"), name);
  return nullptr;
}

// ---- the list

void codec_init(void) {
  codecs = nullptr;
  wav_codec.next = nullptr;
  codec_register(&wav_codec);
  codec_register(&ogg_codec);
}

void codec_shutdown(void) { codecs = nullptr; }

void codec_register(snd_codec_t *codec) {
  codec->next = codecs;
  codecs = codec;
}

void *codec_load(const char *name, snd_info_t *info) {
  if (!name) return nullptr;
  char fn[MAX_CODEC_NAME + 1];
  snd_codec_t *codec = FindCodec(name, fn, sizeof(fn));
  return codec ? codec->load(fn, info) : nullptr;
}

snd_stream_t *codec_open(const char *name) {
  if (!name) return nullptr;
  char fn[MAX_CODEC_NAME + 1];
  snd_codec_t *codec = FindCodec(name, fn, sizeof(fn));
  return codec ? codec->open(fn) : nullptr;
}

int codec_read(snd_stream_t *stream, int bytes, void *buffer) {
  if (!stream || !stream->codec) return 0;
  return stream->codec->read(stream, bytes, buffer);
}

void codec_close(snd_stream_t *stream) {
  if (stream && stream->codec) stream->codec->close(stream);
}

// ---- shared by the codecs

snd_stream_t *codec_util_open(const char *name, snd_codec_t *codec) {
  fileHandle_t f = 0;
  int length = FS_FOpenFileRead(name, &f, brtrue);
  if (length < 0 || !f) {
    if (f) FS_FCloseFile(f);
    Com_Printf(Trans_Gettext("Can't read sound file %s\n"), name);
    return nullptr;
  }
  snd_stream_t *stream = (snd_stream_t *)calloc(1, sizeof(*stream));
  if (!stream) {
    FS_FCloseFile(f);
    return nullptr;
  }
  stream->codec = codec;
  stream->file = f;
  stream->length = length;
  return stream;
}

void codec_util_close(snd_stream_t *stream) {
  if (stream->file) FS_FCloseFile(stream->file);
  free(stream);
}
