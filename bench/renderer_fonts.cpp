// renderer_fonts.cpp: the cost of preparing one chunk of 256 code points of
// a scalable font at 48 points (the generated font with a glyph at every
// code point from 0x21 to 0xFF): rasterising, placing on pages, storing the
// pages. Runs the renderer's test build (its fonts probe) on the recording
// GL, so the driver's texture upload is not in the figure. Prints the
// preparation's share of a 60 Hz frame, not times to compare across
// machines.
//   bench_renderer_fonts [rounds]
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "bench_renderer.h"
#include "probe_fonts.h"
#include "probe_materials.h"
#include "../tools/fontwriter.h"

#define BENCH_POINT_SIZE 48
#define DEFAULT_ROUNDS 20
#define FRAME_MS (1000.0 / 60.0)

static refimport_t imports;
static std::vector<fontInfo_t> records(2);

int main(int argc, char **argv) {
  const int rounds = argc > 1 && atoi(argv[1]) > 0 ? atoi(argv[1]) : DEFAULT_ROUNDS;
  char tmpl[] = "/tmp/benchfont.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string home = tmpl;
  mkdir((home + "/fonts").c_str(), 0750);
  const std::string ttf = fontw::TrueType(fontw::FullGlyphs());
  FILE *f = fopen((home + "/fonts/full.ttf").c_str(), "wb");
  if (!f || fwrite(ttf.data(), 1, ttf.size(), f) != ttf.size()) return 1;
  fclose(f);

  // the library's start-up lines are not the benchmark's
  fflush(stdout);
  const int savedOut = dup(1), null = open("/dev/null", O_WRONLY);
  if (savedOut >= 0 && null >= 0) dup2(null, 1);
  GetRefAPI_t getRefAPI = nullptr;
  void *lib = Fake_LoadLibrary((std::string(BR_BENCH_BINARY_DIR) + "/libzarnGL3probe.so").c_str(), &getRefAPI);
  if (!lib) return 1;
  R_Probe_t probeFn = (R_Probe_t)dlsym(lib, "R_Probe");
  R_ProbeMaterials_t matFn = (R_ProbeMaterials_t)dlsym(lib, "R_ProbeMaterials");
  R_ProbeFonts_t fontFn = (R_ProbeFonts_t)dlsym(lib, "R_ProbeFonts");
  if (!probeFn || !matFn || !fontFn) return 1;
  Fake_InitImports(&imports, home.c_str());
  refexport_t *re = getRefAPI(REF_API_VERSION, &imports);
  if (!re) return 1;
  const imageProbe_t *img = probeFn()->images;
  const materialProbe_t *mat = matFn();
  const fontProbe_t *fonts = fontFn();
  glconfig_t c;
  glconfig2_t c2;
  Bench_WindowlessConfig(&c, &c2);
  img->bench(&c, &c2);
  mat->builtinImages();
  mat->initShaders();
  fonts->initFreeType();

  fontInfo_t &font = records[0], &work = records[1];
  double start = Bench_Now();
  re->RegisterFont("fonts/full.ttf", nullptr, BENCH_POINT_SIZE, &font);
  const double registerMs = (Bench_Now() - start) * 1000.0;
  if (!font.glyphBlock[0] || font.glyphBlock[0]['A'].glyph <= 0) {
    if (savedOut >= 0) dup2(savedOut, 1);
    printf("font registration failed\n");
    return 1;
  }
  int pages = 0;
  for (int i = 0; i < img->glCalls(); i++) pages += img->glCall(i)->format == GL_LUMINANCE_ALPHA;
  img->clearGLCalls();

  // the same chunk prepared afresh through a copy of the record
  double total = 0, worst = 0;
  for (int r = 0; r < rounds; r++) {
    work = font;
    work.glyphBlock[0] = nullptr;
    start = Bench_Now();
    fonts->renderChunk(&work, 0);
    const double t = Bench_Now() - start;
    total += t;
    if (t > worst) worst = t;
    if (work.glyphBlock[0]) imports.Free(work.glyphBlock[0]);
    img->clearGLCalls();
  }
  const double meanMs = total * 1000.0 / rounds;
  fflush(stdout);
  if (savedOut >= 0) dup2(savedOut, 1);
  printf("font chunk preparation: %d glyphs at %d points, %d page(s)\n", 0xFF - 0x21 + 2, BENCH_POINT_SIZE, pages);
  printf("  registration (file, face, chunk 0): %.2f ms\n", registerMs);
  printf("  one chunk: %.2f ms mean, %.2f ms worst = %.0f%% of a 60 Hz frame (%.0f%% worst)\n", meanMs,
         worst * 1000.0, meanMs / FRAME_MS * 100.0, worst * 1000.0 / FRAME_MS * 100.0);
  re->UnregisterFont(&font);
  fonts->doneFreeType();
  std::string cmd = "rm -rf '" + home + "'";
  if (system(cmd.c_str())) {
  }
  return 0;
}
