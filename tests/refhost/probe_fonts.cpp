// probe_fonts.cpp: the test build's fonts probe (see probe_fonts.h). Never
// part of the shipped library.
#include "probe_fonts.h"

extern "C" __attribute__((visibility("default"))) const fontProbe_t *R_ProbeFonts(void) {
  static fontProbe_t p;
  p.initFreeType = R_InitFreeType;
  p.doneFreeType = R_DoneFreeType;
  p.tables = R_FontTables;
  p.renderChunk = RE_RenderChunk;
  p.storeImage = RE_StoreImage;
  return &p;
}
