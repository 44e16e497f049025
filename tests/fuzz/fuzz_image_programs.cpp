// fuzz_image_programs.cpp: image programs under fuzzing: the input is the
// program text (keywords, nesting, numbers, file names) run over a few
// small fixture images of the project's writers. No program may crash,
// read outside a picture or hang; errors are warnings, a broken file a
// drop error.
#include "fuzz_image_bench.h"
#include "../../tools/imagewriter.h"

#define FUZZ_PROGRAM_CHARS 1023  // the cache cuts program texts here

static FuzzImageBench bench;

static void WriteFixture(const char *name, const std::string &file) {
  bench.Write(name, (const uint8_t *)file.data(), file.size());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started;
  if (!started) {
    bench.Start(true);
    WriteFixture("a.tga", imgw::Tga(imgw::Pattern(8, 8), {2, 32, false, 0, ""}));
    WriteFixture("b.tga", imgw::Tga(imgw::Pattern(4, 2)));
    WriteFixture("c.png", imgw::Png(imgw::Pattern(8, 8), {"rgba", ""}));
    WriteFixture("d.tga", imgw::Tga(imgw::Pattern(8, 8), {10, 24, true, 0, ""}));
    started = true;
  }
  char program[FUZZ_PROGRAM_CHARS + 1];
  const size_t n = size < FUZZ_PROGRAM_CHARS ? size : FUZZ_PROGRAM_CHARS;
  memcpy(program, data, n);
  program[n] = 0;
  if (setjmp(fakeDropJump) == 0) {
    unsigned char *pic = nullptr;
    int w = 0, h = 0, bits = n ? data[0] : 0;
    bench.img->loadProgram(program, &bits, &pic, &w, &h, "fuzz");
    if (pic && (w <= 0 || h <= 0)) abort();
    bench.img->freePixels(pic);
  }
  bench.EndInput(false);
  return 0;
}
