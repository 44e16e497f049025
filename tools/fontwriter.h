// fontwriter.h: font files for fixtures: a minimal TrueType writer (square
// and bar outlines at chosen code points, so tests know every glyph's box),
// a small BDF bitmap font, garbage bytes, and the renderer's prepared
// bitmap font tables with defect switches (file lengths off the accepted
// range, a page name without terminator). Shared by the mkfont tool, the
// renderer's unit tests, the fuzz seeds and the benchmark. Header-only,
// host code, standard library only; never reads a packaged font.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fontw {

// ---- byte order helpers
inline void BE16(std::string &o, uint32_t v) {
  o.push_back((char)((v >> 8) & 0xff));
  o.push_back((char)(v & 0xff));
}
inline void BE32(std::string &o, uint32_t v) {
  BE16(o, v >> 16);
  BE16(o, v & 0xffff);
}
inline void LE32(std::string &o, uint32_t v) {
  for (int s = 0; s < 32; s += 8) o.push_back((char)((v >> s) & 0xff));
}
inline void LEFloat(std::string &o, float f) {
  uint32_t v;
  memcpy(&v, &f, 4);
  LE32(o, v);
}

// ---- TrueType

// One glyph: a filled rectangle (x0, y0)-(x1, y1) in font units, y up from
// the baseline, at code point `code`, advancing `advance` units.
struct Box {
  uint32_t code;
  int x0, y0, x1, y1;
  int advance;
};

constexpr int kUnitsPerEm = 1024;  // at 16 points one unit is 1/64 pixel
constexpr int kAscender = 800, kDescender = -224;

// A square of side `side` units standing on the baseline, one pixel (at 16
// points) in from the origin.
inline Box Square(uint32_t code, int side) { return {code, 64, 0, 64 + side, side, side + 128}; }
// A bar 128 units wide from 256 below the baseline up to `top`.
inline Box Bar(uint32_t code, int top) { return {code, 128, -256, 256, top, 384}; }
// A bar 128 units high on the baseline, `width` units wide.
inline Box WideBar(uint32_t code, int width) { return {code, 64, 0, 64 + width, 128, width + 128}; }

// The glyph sets of the fixtures. Main font: U+FFFD, 'A' (square), 'B'
// (bar), 'W' (a wide, low bar: 100 pixels at 16 points), U+1F600 (square),
// U+1F602 (bar). Fallback: 'A' of another size
// (never used: the main face has it), 'C', U+1F601. Full: every code point
// from 0x21 to 0xFF and U+FFFD, squares of eight sizes (the benchmark's).
inline std::vector<Box> MainGlyphs() {
  return {Square(0x41, 640), Bar(0x42, 1024), WideBar(0x57, 6400), Square(0xFFFD, 512), Square(0x1F600, 384),
          Bar(0x1F602, 768)};
}
inline std::vector<Box> FallbackGlyphs() { return {Square(0x41, 256), Square(0x43, 320), Square(0x1F601, 448)}; }
inline std::vector<Box> FullGlyphs() {
  std::vector<Box> g;
  for (uint32_t c = 0x21; c <= 0xFF; c++) g.push_back(Square(c, 256 + (int)(c % 8) * 64));
  g.push_back(Square(0xFFFD, 512));
  return g;
}

inline uint32_t TableChecksum(const std::string &t) {
  uint32_t sum = 0;
  for (size_t i = 0; i < t.size(); i += 4) {
    uint32_t v = 0;
    for (size_t k = 0; k < 4; k++) v = v << 8 | (i + k < t.size() ? (uint8_t)t[i + k] : 0);
    sum += v;
  }
  return sum;
}

// A TrueType font of the boxes (glyph 0 is an empty .notdef), with the
// tables FreeType needs: cmap (one UCS-4 subtable), glyf, head, hhea, hmtx,
// loca, maxp. maxp announces instructions so that the outlines are taken
// as they are, not auto-hinted: edges on whole pixels stay there.
inline std::string TrueType(std::vector<Box> boxes) {
  std::sort(boxes.begin(), boxes.end(), [](const Box &a, const Box &b) { return a.code < b.code; });
  const int numGlyphs = (int)boxes.size() + 1;

  std::string glyf, loca, hmtx;
  BE32(loca, 0), BE32(loca, 0);  // .notdef has no outline
  BE16(hmtx, 512), BE16(hmtx, 0);  // .notdef
  int xMin = 0, yMin = 0, xMax = 0, yMax = 0, advanceMax = 512;
  for (const Box &b : boxes) {
    BE16(glyf, 1);  // one contour
    BE16(glyf, (uint16_t)b.x0), BE16(glyf, (uint16_t)b.y0), BE16(glyf, (uint16_t)b.x1), BE16(glyf, (uint16_t)b.y1);
    BE16(glyf, 3);  // last point of the contour
    BE16(glyf, 0);  // no instructions
    for (int i = 0; i < 4; i++) glyf.push_back(1);  // on-curve points, 16-bit deltas
    const int xs[4] = {b.x0, b.x0, b.x1, b.x1}, ys[4] = {b.y0, b.y1, b.y1, b.y0};  // clockwise
    int px = 0, py = 0;
    for (int i = 0; i < 4; i++) BE16(glyf, (uint16_t)(int16_t)(xs[i] - px)), px = xs[i];
    for (int i = 0; i < 4; i++) BE16(glyf, (uint16_t)(int16_t)(ys[i] - py)), py = ys[i];
    while (glyf.size() % 4) glyf.push_back(0);
    BE32(loca, (uint32_t)glyf.size());
    BE16(hmtx, (uint16_t)b.advance), BE16(hmtx, (uint16_t)b.x0);
    xMin = std::min(xMin, b.x0), yMin = std::min(yMin, b.y0), xMax = std::max(xMax, b.x1), yMax = std::max(yMax, b.y1);
    advanceMax = std::max(advanceMax, b.advance);
  }

  std::string cmap;
  BE16(cmap, 0), BE16(cmap, 1);              // version, one subtable
  BE16(cmap, 3), BE16(cmap, 10), BE32(cmap, 12);  // Windows, UCS-4
  std::vector<std::pair<uint32_t, int>> groups;  // runs of consecutive codes
  for (size_t i = 0; i < boxes.size(); i++) {
    if (!groups.empty() && boxes[i].code == boxes[i - 1].code + 1) continue;
    groups.push_back({boxes[i].code, (int)i});
  }
  BE16(cmap, 12), BE16(cmap, 0), BE32(cmap, 16 + 12 * (uint32_t)groups.size()), BE32(cmap, 0);
  BE32(cmap, (uint32_t)groups.size());
  for (size_t g = 0; g < groups.size(); g++) {
    const int first = groups[g].second;
    const int last = g + 1 < groups.size() ? groups[g + 1].second - 1 : (int)boxes.size() - 1;
    BE32(cmap, groups[g].first), BE32(cmap, boxes[last].code), BE32(cmap, (uint32_t)first + 1);
  }

  std::string head;
  BE32(head, 0x00010000), BE32(head, 0x00010000), BE32(head, 0), BE32(head, 0x5F0F3CF5);
  BE16(head, 0x000B), BE16(head, kUnitsPerEm);
  for (int i = 0; i < 4; i++) BE32(head, 0);  // created, modified
  BE16(head, (uint16_t)xMin), BE16(head, (uint16_t)yMin), BE16(head, (uint16_t)xMax), BE16(head, (uint16_t)yMax);
  BE16(head, 0), BE16(head, 8), BE16(head, 2), BE16(head, 1), BE16(head, 0);  // style, ppem, hint, long loca

  std::string hhea;
  BE32(hhea, 0x00010000), BE16(hhea, kAscender), BE16(hhea, (uint16_t)kDescender), BE16(hhea, 0);
  BE16(hhea, (uint16_t)advanceMax), BE16(hhea, 0), BE16(hhea, 0), BE16(hhea, (uint16_t)xMax);
  BE16(hhea, 1), BE16(hhea, 0), BE16(hhea, 0);
  for (int i = 0; i < 5; i++) BE16(hhea, 0);  // reserved, metric format
  BE16(hhea, (uint16_t)numGlyphs);

  std::string maxp;
  BE32(maxp, 0x00010000), BE16(maxp, (uint16_t)numGlyphs), BE16(maxp, 4), BE16(maxp, 1);
  BE16(maxp, 0), BE16(maxp, 0), BE16(maxp, 2);
  for (int i = 0; i < 5; i++) BE16(maxp, 0);
  BE16(maxp, 1);  // instruction bytes: keeps the outlines unhinted
  BE16(maxp, 0), BE16(maxp, 0);

  const std::pair<const char *, std::string *> tables[] = {{"cmap", &cmap}, {"glyf", &glyf}, {"head", &head},
                                                           {"hhea", &hhea}, {"hmtx", &hmtx}, {"loca", &loca},
                                                           {"maxp", &maxp}};
  const int n = 7;
  std::string out;
  BE32(out, 0x00010000), BE16(out, n), BE16(out, 64), BE16(out, 2), BE16(out, n * 16 - 64);
  uint32_t offset = 12 + 16 * n;
  for (const auto &t : tables) {
    out.append(t.first, 4);
    BE32(out, TableChecksum(*t.second)), BE32(out, offset), BE32(out, (uint32_t)t.second->size());
    offset += (uint32_t)(t.second->size() + 3) / 4 * 4;
  }
  for (const auto &t : tables) {
    out += *t.second;
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// ---- BDF: a bitmap-only face of 16 pixels with 'A' and 'B'
inline std::string Bdf() {
  std::string s =
      "STARTFONT 2.1\nFONT -fixture-bitmap-medium-r-normal--16-160-72-72-c-80-iso10646-1\nSIZE 16 72 72\n"
      "FONTBOUNDINGBOX 8 16 0 -4\nSTARTPROPERTIES 5\nPIXEL_SIZE 16\nFONT_ASCENT 12\nFONT_DESCENT 4\n"
      "CHARSET_REGISTRY \"ISO10646\"\nCHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 2\n";
  for (int c : {0x41, 0x42}) {
    s += "STARTCHAR g" + std::to_string(c) + "\nENCODING " + std::to_string(c) +
         "\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 16 0 -4\nBITMAP\n";
    for (int row = 0; row < 16; row++) s += (row % 2) ? "FF\n" : "81\n";
    s += "ENDCHAR\n";
  }
  return s + "ENDFONT\n";
}

// Bytes no font reader takes: a repeatable pseudo-random run.
inline std::string Garbage(size_t n = 2048) {
  std::string s;
  uint32_t x = 0x2545F491;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    s.push_back((char)(x & 0xff));
  }
  return s;
}

// ---- prepared bitmap font tables

constexpr int kGlyphs = 256;
constexpr int kRecord = 80;
constexpr int kScaleOffset = kGlyphs * kRecord;  // 20480

struct BitmapGlyph {
  int height = 0, top = 0, bottom = 0, pitch = 0, xSkip = 0, imageWidth = 0, imageHeight = 0;
  float s = 0, t = 0, s2 = 0, t2 = 0;
  int glyph = 0;
  std::string shaderName;  // up to 32 bytes written; 32 leaves no terminator
};

struct BitmapOptions {
  int totalBytes = 20484 + 8;  // 20485 .. 20548 are accepted; others switch the route
  bool unterminated = false;   // glyph 'A' names its page with 32 bytes and no terminator
  float glyphScale = 0.25f;
  std::string page = "fonts/bmpage";  // the page every printable glyph names
};

// The record of glyph i in the fixture tables: printable ASCII has a glyph
// on one page image, 16 to a row of 32-pixel cells; others are empty.
inline BitmapGlyph FixtureBitmapGlyph(int i, const BitmapOptions &o) {
  BitmapGlyph g;
  if (i < 0x20 || i > 0x7E) return g;
  const int cell = i - 0x20;
  g.height = 10 + i % 7;
  g.top = g.height - 2;
  g.bottom = -2 * 64;
  g.pitch = g.imageWidth = 12;
  g.imageHeight = g.height;
  g.xSkip = 13;
  g.s = (float)(cell % 16) / 16.0f;
  g.t = (float)(cell / 16) / 8.0f;
  g.s2 = g.s + 12.0f / 512.0f;
  g.t2 = g.t + (float)g.height / 256.0f;
  g.glyph = 0x7777;  // a stored handle means nothing: loading replaces it
  g.shaderName = o.page;
  if (o.unterminated && i == 'A') g.shaderName = std::string(32, 'u');
  return g;
}

inline std::string BitmapFont(const BitmapOptions &o = {}) {
  std::string out;
  for (int i = 0; i < kGlyphs; i++) {
    const BitmapGlyph g = FixtureBitmapGlyph(i, o);
    for (int v : {g.height, g.top, g.bottom, g.pitch, g.xSkip, g.imageWidth, g.imageHeight}) LE32(out, (uint32_t)v);
    for (float f : {g.s, g.t, g.s2, g.t2}) LEFloat(out, f);
    LE32(out, (uint32_t)g.glyph);
    std::string name = g.shaderName.substr(0, 32);
    name.resize(32, '\0');
    out += name;
  }
  LEFloat(out, o.glyphScale);
  // the trailing name: unread, it only makes up the length
  std::string tail = "fixture-bitmap-font";
  if (o.totalBytes > (int)out.size()) {
    tail.resize((size_t)(o.totalBytes - (int)out.size()), '\0');
    out += tail;
  } else {
    out.resize((size_t)o.totalBytes);
  }
  return out;
}

}  // namespace fontw
