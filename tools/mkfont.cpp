// mkfont.cpp: the font tool. Writes the font fixtures the renderer's tests
// and fuzz seeds use, all computed (no packaged font is read):
//   mkfont ttf <out> main|fallback|full     TrueType with square and bar glyphs
//   mkfont bdf <out>                        a 16-pixel bitmap-only face
//   mkfont garbage <out>                    bytes no font reader accepts
//   mkfont dat <out> [--bytes N] [--unterminated] [--page NAME]
//                                           a prepared bitmap font table
// Any of them takes --lead N first: one byte N before the file (the fuzz
// seeds' point size and fallback switch).
// Exit status 2 on a usage error, 1 when the file cannot be written.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fontwriter.h"

static int Usage(void) {
  fprintf(stderr,
          "usage: mkfont ttf <out> main|fallback|full\n"
          "       mkfont bdf|garbage <out>\n"
          "       mkfont dat <out> [--bytes N] [--unterminated] [--page NAME]\n"
          "       mkfont --lead N <any of the above>\n");
  return 2;
}

static int lead = -1;

static int WriteFile(const char *path, std::string data) {
  if (lead >= 0) data.insert(data.begin(), (char)lead);
  FILE *f = fopen(path, "wb");
  if (!f || fwrite(data.data(), 1, data.size(), f) != data.size()) {
    fprintf(stderr, "mkfont: cannot write %s\n", path);
    if (f) fclose(f);
    return 1;
  }
  return fclose(f) ? 1 : 0;
}

int main(int argc, char **argv) {
  if (argc > 2 && !strcmp(argv[1], "--lead")) {
    lead = atoi(argv[2]) & 0xff;
    argc -= 2;
    argv += 2;
  }
  if (argc < 3) return Usage();
  const std::string kind = argv[1];
  const char *out = argv[2];
  if (kind == "ttf") {
    if (argc != 4) return Usage();
    const std::string set = argv[3];
    if (set == "main") return WriteFile(out, fontw::TrueType(fontw::MainGlyphs()));
    if (set == "fallback") return WriteFile(out, fontw::TrueType(fontw::FallbackGlyphs()));
    if (set == "full") return WriteFile(out, fontw::TrueType(fontw::FullGlyphs()));
    return Usage();
  }
  if (kind == "bdf" && argc == 3) return WriteFile(out, fontw::Bdf());
  if (kind == "garbage" && argc == 3) return WriteFile(out, fontw::Garbage());
  if (kind == "dat") {
    fontw::BitmapOptions o;
    for (int i = 3; i < argc; i++) {
      if (!strcmp(argv[i], "--bytes") && i + 1 < argc) {
        o.totalBytes = atoi(argv[++i]);
        if (o.totalBytes < 1 || o.totalBytes > 1 << 20) return Usage();
      } else if (!strcmp(argv[i], "--unterminated")) {
        o.unterminated = true;
      } else if (!strcmp(argv[i], "--page") && i + 1 < argc) {
        o.page = argv[++i];
      } else {
        return Usage();
      }
    }
    return WriteFile(out, fontw::BitmapFont(o));
  }
  return Usage();
}
