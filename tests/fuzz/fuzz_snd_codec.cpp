// fuzz_snd_codec.cpp: sound files under fuzzing. The first input byte picks
// the path: the WAV header walk over an exact-size memory image, the WAV
// loader and stream through the file system, or an Ogg Vorbis stream opened
// and read through libvorbisfile on the engine's file callbacks. No input
// may crash, read outside its buffers or make a reader loop without end.
#include "client/snd_local.h"
#include "fuzz_engine.h"

#include <vector>

#define FUZZ_MAX_STREAM_BYTES (1 << 20)  // PCM read per stream
#define FUZZ_READ_PIECE 4096

static std::string base;

static void FuzzInit(void) {
  FuzzSilence();
  FuzzStartCore();
  base = FuzzMakeBase("snd");
  Cvar_Set("fs_libpath", "");
  mkdir((base + "/main/sound").c_str(), 0750);
  FS_InitFilesystem();
  codec_init();
}

static void ReadStream(const char *name) {
  static byte buf[FUZZ_READ_PIECE];
  snd_stream_t *s = codec_open(name);
  if (!s) return;
  if (s->info.channels < 1 || s->info.channels > 2 || s->info.rate <= 0 || s->info.size < 0) abort();
  int total = 0;
  while (total < FUZZ_MAX_STREAM_BYTES) {
    int got = codec_read(s, sizeof(buf), buf);
    if (got <= 0) break;
    if (got > (int)sizeof(buf)) abort();
    total += got;
  }
  codec_close(s);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool up;
  if (!up) {
    FuzzInit();
    up = true;
  }
  if (size < 1) return 0;
  int mode = data[0] % 3;
  data++;
  size--;

  if (mode == 0) {
    std::vector<byte> exact(data, data + size);
    snd_info_t info;
    int at = S_ParseWavHeader(exact.data(), (int)exact.size(), &info);
    if (at >= 0 && (at + (int64_t)info.size > (int64_t)size || info.samples <= 0)) abort();
    return 0;
  }

  const char *name = mode == 1 ? "sound/in.wav" : "sound/in.ogg";
  FuzzWriteFile(base + "/main/" + name, data, size);
  if (mode == 1) {
    snd_info_t info;
    void *pcm = codec_load(name, &info);
    if (pcm) {
      if (info.size <= 0 || info.size > (int)size) abort();
      Hunk_FreeTempMemory(pcm);
    }
  }
  ReadStream(name);
  return 0;
}
