// fuzz_image_bench.h: what the image fuzz targets share on top of the
// renderer set-up: the image bench's forced capabilities (a recording GL,
// S3TC, 3D textures) and nothing else of the library started. Drop errors
// return to the target; each input's zone blocks and, now and then, the
// hunk are freed so that a long run stays within the fake's tables.
#pragma once

#include "renderer_fuzz.h"

#define FUZZ_IMAGE_RECORDS_BEFORE_CLEAR 512  // image records made before the hunk is cleared

struct FuzzImageBench : FuzzRenderer {
  int records = 0;

  void Start(bool driverCompression) {
    Load("fuzzimg");
    img = Probe<R_Probe_t>("R_Probe")()->images;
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
