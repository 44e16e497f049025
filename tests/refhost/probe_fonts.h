// probe_fonts.h: the fonts probe that the test build of the renderer
// library exports as R_ProbeFonts: the font library's start and stop, the
// slots and their counts, and the chunk and page steps, so that unit tests,
// the fuzz targets and the benchmark can run the font code on the image
// bench. Test builds only.
#pragma once

#include "rendererGL/tr_local.h"

typedef struct {
  void (*initFreeType)(void);
  void (*doneFreeType)(void);
  void (*tables)(fontTables_t *out);
  void (*renderChunk)(fontInfo_t *font, int chunk);
  void (*storeImage)(fontInfo_t *font, int chunk, int page, int from, int to, const unsigned char *bitmap, int yEnd);
} fontProbe_t;

typedef const fontProbe_t *(*R_ProbeFonts_t)(void);
