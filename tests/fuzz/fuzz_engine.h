// fuzz_engine.h: what the fuzz targets that run the engine's core without
// Com_Init share: printing kept off the fuzzer's output, the zones with the
// setting and command tables, and a scratch base folder for the file system.
#pragma once

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "brcommon.h"
#include "sys/con_local.h"

// Refusals, usage texts and listings are many; the fuzzer's own lines must stay readable.
inline void FuzzSilence(void) {
  int null = open("/dev/null", O_WRONLY);
  if (null < 0) return;
  dup2(null, 1);
  CON_SetOutput(null);
}

// The small zone, a main zone of the least size, settings and commands.
inline void FuzzStartCore(void) {
  Com_InitSmallZoneMemory();
  const int zoneSize = MIN_ZONE_MEGS * 1024 * 1024;
  mainzone = (memzone_t *)calloc((size_t)zoneSize, 1);
  if (!mainzone) abort();
  Z_ClearZone(mainzone, zoneSize);
  Cvar_Init();
  Cbuf_Init();
  Cmd_Init();
}

inline void FuzzWriteFile(const std::string &path, const void *data, size_t size) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) abort();
  if (size && fwrite(data, 1, size, f) != size) abort();
  fclose(f);
}

inline void FuzzWriteFile(const std::string &path, const std::string &text) {
  FuzzWriteFile(path, text.data(), text.size());
}

// A fresh folder serving as base and home, its "main" holding a default.cfg;
// the caller adds its fixtures, then starts the file system.
inline std::string FuzzMakeBase(const char *tag) {
  std::string tmpl = std::string("/tmp/brfuzz") + tag + ".XXXXXX";
  if (!mkdtemp(&tmpl[0])) abort();
  mkdir((tmpl + "/main").c_str(), 0750);
  FuzzWriteFile(tmpl + "/main/default.cfg", "// defaults\n");
  Cvar_Set("fs_basepath", tmpl.c_str());
  Cvar_Set("fs_homepath", tmpl.c_str());
  Cvar_Set("fs_game", "");
  return tmpl;
}
