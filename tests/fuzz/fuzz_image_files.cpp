// fuzz_image_files.cpp: image files under fuzzing. The first input byte
// picks the reader (TGA, JPEG, PNG, DDS with the driver's or the software
// S3TC decoder, or a floating-point lightmap); the rest is the file. No
// input may crash, read outside its buffers, end the program or hang: a
// bad file ends in a warning or a drop error.
#include "fuzz_image_bench.h"

#define FUZZ_JPEG_MAX_PIXELS (4 << 20)  // larger claimed pictures take too long to pad out

static FuzzImageBench bench;

// The size a JPEG's frame header claims, or 0: huge claims from tiny files
// are valid input but only slow the run down.
static uint64_t JpegClaimedPixels(const uint8_t *d, size_t n) {
  for (size_t i = 0; i + 8 < n; i++)
    if (d[i] == 0xFF && d[i + 1] >= 0xC0 && d[i + 1] <= 0xCF && d[i + 1] != 0xC4 && d[i + 1] != 0xC8 &&
        d[i + 1] != 0xCC)
      return (uint64_t)(d[i + 5] << 8 | d[i + 6]) * (uint64_t)(d[i + 7] << 8 | d[i + 8]);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    bench.Start(true);
    started = true;
  }
  if (size < 1) return 0;
  const int kind = data[0] % 6;
  FuzzImageBench &b = bench;
  // kind 4: the software S3TC decoder instead of the driver's
  b.config2.ARBTextureCompressionAvailable = kind == 4 ? brfalse : brtrue;
  b.img->forceCaps(&b.config, &b.config2);
  static const char *const names[6] = {"f.tga", "f.jpg", "f.png", "f.dds", "f.dds", "f.hdr"};
  b.Write(names[kind], data + 1, size - 1);
  if (kind == 1 && JpegClaimedPixels(data + 1, size - 1) > FUZZ_JPEG_MAX_PIXELS) return 0;

  static volatile bool madeRecord;
  madeRecord = false;
  if (setjmp(fakeDropJump) == 0) {
    unsigned char *pic = nullptr;
    int w = 0, h = 0;
    if (kind <= 2) {
      b.img->loadFile(kind, names[kind], &pic, &w, &h, 255);
      if (pic && (w <= 0 || h <= 0)) abort();
      b.img->freePixels(pic);
    } else if (kind <= 4) {
      madeRecord = b.img->loadDDS(names[kind], data[0] & 8 ? 1 : 0, nullptr);
    } else {
      float *floats = nullptr;
      b.img->loadRGBE(names[kind], &floats, &w, &h);
      free(floats);
    }
  }
  b.EndInput(madeRecord);
  return 0;
}
