// fuzz_image_bench.h: what the image fuzz targets share: the probe build of
// the renderer library loaded through the fake engine, its image bench (a
// recording GL, forced capabilities) and a scratch home directory the fake
// file system reads. Drop errors return to the target; each input's zone
// blocks and, now and then, the hunk are freed so that a long run stays
// within the fake's tables.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "fake_engine.h"

#define FUZZ_IMAGE_RECORDS_BEFORE_CLEAR 512  // image records made before the hunk is cleared

struct FuzzImageBench {
  refimport_t imports;
  const imageProbe_t *img = nullptr;
  std::string home;
  glconfig_t config;
  glconfig2_t config2;
  int records = 0;

  void Start(bool driverCompression) {
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);  // the readers' warnings are many
    char tmpl[] = "/tmp/fuzzimg.XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    home = tmpl;
    GetRefAPI_t getRefAPI = nullptr;
    void *lib = Fake_LoadLibrary(BR_FUZZ_BINARY_DIR "/libzarnGL3probe.so", &getRefAPI);
    if (!lib) abort();
    R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
    if (!probeFn) abort();
    Fake_InitImports(&imports, home.c_str());
    if (!getRefAPI(REF_API_VERSION, &imports)) abort();
    img = probeFn()->images;
    memset(&config, 0, sizeof(config));
    memset(&config2, 0, sizeof(config2));
    config.maxTextureSize = 2048;
    config.colorBits = 24;
    config.textureCompression = TC_S3TC;
    config.driverType = GLDRV_MESA;
    config2.maxCubeMapTextureSize = 2048;
    config2.ARBTextureCompressionAvailable = driverCompression ? brtrue : brfalse;
    config2.texture3DAvailable = brtrue;
    img->bench(&config, &config2);
  }

  void Write(const char *qpath, const uint8_t *data, size_t size) {
    const std::string path = home + "/" + qpath;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
  }

  // After each input: the zone blocks a drop error left, the recorded GL
  // calls, and the hunk when many records were made.
  void EndInput(bool madeRecord) {
    img->clearGLCalls();
    imports.Tag_Free();
    if (madeRecord && ++records >= FUZZ_IMAGE_RECORDS_BEFORE_CLEAR) {
      records = 0;
      Fake_HunkClear();
      img->bench(&config, &config2);
    }
  }
};
