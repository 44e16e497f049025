// fuzz_video.h: the start shared by the cinematic decoders' fuzz targets: a
// quiet engine core, a fresh base folder with main/video, the file system,
// and the raw-sound hand-over routed to the target's checker.
#pragma once

#include "client/snd_local.h"
#include "fuzz_engine.h"

typedef void (*fuzzRawSamples_t)(int stream, int samples, int rate, int width, int channels, const byte *data,
                                 float volume, int entityNum);

inline std::string FuzzStartVideoFiles(const char *tag, fuzzRawSamples_t raw) {
  FuzzSilence();
  FuzzStartCore();
  std::string base = FuzzMakeBase(tag);
  Cvar_Set("fs_libpath", "");
  mkdir((base + "/main/video").c_str(), 0750);
  FS_InitFilesystem();
  si.RawSamples = raw;
  return base;
}
