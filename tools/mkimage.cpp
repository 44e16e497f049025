// mkimage.cpp: the image tool. Makes the start-up images the renderer
// needs in a base folder (the console character set from the project's
// glyph table, the film-grain noise, the vignette, the flare and the sun),
// and writes single image fixtures with their defect switches for the tests:
//   mkimage startup <game folder>
//   mkimage lights <game folder>
//   mkimage arena <game folder>   (the shipped map's pictures and the client's bitmap set)
//   mkimage jpeg <out> [grey] [--defect cut|marker]
//   mkimage tga|png <out> <width> <height> [kind] [--defect NAME]
//   mkimage dds <out> rgb24|lum|dxt1 <width> <height> <levels> [--defect NAME]
//   mkimage cubefaces <name> <scheme 1-3> <side> [<side of the last face>]
// Pictures are computed; nothing is read. Never uses the renderer's writers.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
// after stdio: the library's header needs size_t and FILE
#include <jpeglib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "consolefont.h"
#include "imagewriter.h"

// ---- constants
#define CHARSET_CELL 16        // 16 x 16 cells of 16 pixels
#define CHARSET_SIZE (CHARSET_CELL * 16)
#define GLYPH_SCALE 2          // each glyph pixel becomes 2 x 2
#define CAMERA_SIZE 256
#define JPEG_FIXTURE_SIZE 32
#define JPEG_FIXTURE_QUALITY 90

static bool WriteFile(const std::string &path, const std::string &data) {
  for (size_t i = 1; i < path.size(); i++)
    if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) {
    fprintf(stderr, "mkimage: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = fwrite(data.data(), 1, data.size(), f) == data.size();
  return fclose(f) == 0 && ok;
}

// White glyphs whose alpha is their coverage, on a clear ground.
static imgw::Picture Charset() {
  imgw::Picture p(CHARSET_SIZE, CHARSET_SIZE);
  for (int c = consolefont::kFirst; c <= consolefont::kLast; c++) {
    const int cx = (c % 16) * CHARSET_CELL + 3, cy = (c / 16) * CHARSET_CELL + 1;
    for (int row = 0; row < consolefont::kHeight; row++)
      for (int col = 0; col < consolefont::kWidth; col++) {
        if (!(consolefont::kGlyphs[c - consolefont::kFirst][row] & (0x10 >> col))) continue;
        for (int dy = 0; dy < GLYPH_SCALE; dy++)
          for (int dx = 0; dx < GLYPH_SCALE; dx++)
            p.Set(cx + col * GLYPH_SCALE + dx, cy + row * GLYPH_SCALE + dy, 255, 255, 255, 255);
      }
  }
  for (int y = 0; y < CHARSET_SIZE; y++)
    for (int x = 0; x < CHARSET_SIZE; x++)
      if (!p.At(x, y)[3]) p.Set(x, y, 255, 255, 255, 0);
  return p;
}

// Grey noise around the middle grey, from a fixed-seed generator.
static imgw::Picture Grain() {
  imgw::Picture p(CAMERA_SIZE, CAMERA_SIZE);
  uint32_t state = 12345;
  for (int y = 0; y < CAMERA_SIZE; y++)
    for (int x = 0; x < CAMERA_SIZE; x++) {
      state = state * 1664525u + 1013904223u;
      const uint8_t v = (uint8_t)(96 + ((state >> 24) & 63));
      p.Set(x, y, v, v, v);
    }
  return p;
}

// White in the middle, darker towards the corners.
static imgw::Picture Vignette() {
  imgw::Picture p(CAMERA_SIZE, CAMERA_SIZE);
  const float c = (CAMERA_SIZE - 1) / 2.0f;
  for (int y = 0; y < CAMERA_SIZE; y++)
    for (int x = 0; x < CAMERA_SIZE; x++) {
      const float dx = (x - c) / c, dy = (y - c) / c;
      const float r2 = (dx * dx + dy * dy) / 2.0f;  // 1 in the corners
      const uint8_t v = (uint8_t)(255.0f * (1.0f - 0.75f * r2 * r2));
      p.Set(x, y, v, v, v);
    }
  return p;
}

// Light falloff pictures: a round spot (point lights), a square spot with
// soft edges (projected lights), a sharper round spot (dynamic lights) and
// the default Z falloff, white in the middle and black at the borders.
#define LIGHT_IMAGE_SIZE 64
enum { LIGHT_ROUND, LIGHT_SQUARE, LIGHT_SHARP, LIGHT_FALLOFF };
static imgw::Picture LightSpot(int kind) {
  imgw::Picture p(LIGHT_IMAGE_SIZE, LIGHT_IMAGE_SIZE);
  const float c = (LIGHT_IMAGE_SIZE - 1) / 2.0f;
  for (int y = 0; y < LIGHT_IMAGE_SIZE; y++)
    for (int x = 0; x < LIGHT_IMAGE_SIZE; x++) {
      const float dx = fabsf(x - c) / c, dy = fabsf(y - c) / c;
      float d = kind == LIGHT_SQUARE ? fmaxf(dx, dy) : kind == LIGHT_FALLOFF ? dx : sqrtf(dx * dx + dy * dy);
      if (kind == LIGHT_SHARP) d = d * d;
      const float v = d >= 1.0f ? 0.0f : 1.0f - d;
      const uint8_t b = (uint8_t)(255.0f * v);
      p.Set(x, y, b, b, b);
    }
  return p;
}

// The flare and the sun of the start-up materials, white on black for an
// additive blend: a soft glow falling to black at the edge, and a disc
// with a narrow soft rim.
#define GLOW_SIZE 64
enum { GLOW_FLARE, GLOW_SUN };
static imgw::Picture Glow(int kind) {
  imgw::Picture p(GLOW_SIZE, GLOW_SIZE);
  const float c = (GLOW_SIZE - 1) / 2.0f;
  for (int y = 0; y < GLOW_SIZE; y++)
    for (int x = 0; x < GLOW_SIZE; x++) {
      const float dx = (x - c) / c, dy = (y - c) / c;
      const float r = sqrtf(dx * dx + dy * dy);
      float v;
      if (kind == GLOW_FLARE) v = r >= 1.0f ? 0.0f : (1.0f - r) * (1.0f - r);
      else v = r <= 0.8f ? 1.0f : r >= 1.0f ? 0.0f : (1.0f - r) / 0.2f;
      const uint8_t b = (uint8_t)(255.0f * v);
      p.Set(x, y, b, b, b);
    }
  return p;
}

// Four flat quadrants (red, green, blue, white; grey: 40, 100, 160, 220),
// so that the lossy coding keeps their middles close to the values.
static std::string Jpeg(bool grey, const std::string &defect) {
  const int n = JPEG_FIXTURE_SIZE;
  static const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  static const uint8_t greys[4] = {40, 100, 160, 220};
  const int comps = grey ? 1 : 3;
  std::string pixels((size_t)n * n * comps, '\0');
  for (int y = 0; y < n; y++)
    for (int x = 0; x < n; x++) {
      const int q = (y >= n / 2) * 2 + (x >= n / 2);
      for (int k = 0; k < comps; k++) pixels[(size_t)(y * n + x) * comps + k] = (char)(grey ? greys[q] : colours[q][k]);
    }
  struct jpeg_compress_struct cinfo;
  struct jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char *out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = n;
  cinfo.image_height = n;
  cinfo.input_components = comps;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, JPEG_FIXTURE_QUALITY, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = (JSAMPROW)&pixels[(size_t)cinfo.next_scanline * n * comps];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string file((const char *)out, size);
  free(out);
  if (defect == "cut") file.resize(file.size() * 2 / 3);
  if (defect == "marker") file[1] = (char)0x01;  // the start-of-image marker becomes one no decoder takes
  return file;
}

// Uncompressed levels hold the pattern of their own size (so a skewed row
// shows at once); DXT1 levels are blocks of one colour each.
static std::string Dds(const std::string &kind, int w, int h, int levels, const std::string &defect) {
  imgw::DdsHeader hd;
  hd.width = w, hd.height = h;
  if (levels > 1) hd.flags |= 0x20000, hd.mipCount = levels;
  int pixelBytes = 0, blockBytes = 0;
  if (kind == "rgb24") hd.pfFlags = 0x40, hd.bitCount = 24, pixelBytes = 3;
  if (kind == "lum") hd.pfFlags = 0x20000, hd.bitCount = 8, pixelBytes = 1;
  if (kind == "dxt1") hd.pfFlags = 0x4, hd.fourCC = imgw::FourCC("DXT1"), blockBytes = 8;
  std::string data;
  int lw = w, lh = h;
  for (int i = 0; i < levels && (lw || lh); i++) {
    const int cw = lw ? lw : 1, ch = lh ? lh : 1;
    if (blockBytes) {
      const int blocks = (cw / 4 ? cw / 4 : 1) * (ch / 4 ? ch / 4 : 1);
      const int idx[16] = {0};
      for (int b = 0; b < blocks; b++) data += imgw::Dxt1Block((uint16_t)(0xF800 >> (i % 3 * 5)), 0, idx);
    } else {
      const imgw::Picture p = imgw::Pattern(cw, ch);
      for (int y = 0; y < ch; y++)
        for (int x = 0; x < cw; x++) {
          const uint8_t *px = p.At(x, y);
          if (pixelBytes == 3) data.append({(char)px[2], (char)px[1], (char)px[0]});  // BGR
          else data.push_back((char)px[0]);
        }
    }
    lw >>= 1;
    lh >>= 1;
  }
  if (defect == "cut") data.resize(data.size() / 2);
  return imgw::Dds(hd, data);
}

// Six faces of one naming scheme, each with its corners marked (top left
// red, top right green, bottom left blue, bottom right white) and its own
// grey inside (40 + 30 x its place in the scheme).
static bool CubeFaces(const std::string &name, int scheme, int side, int lastSide) {
  static const char *const suffixes[3][6] = {{"px", "nx", "py", "ny", "pz", "nz"},
                                             {"forward", "back", "left", "right", "up", "down"},
                                             {"rt", "lf", "bk", "ft", "up", "dn"}};
  if (scheme < 1 || scheme > 3 || side < 2) return false;
  for (int f = 0; f < 6; f++) {
    const int n = f == 5 ? lastSide : side;
    imgw::Picture p(n, n);
    const uint8_t g = (uint8_t)(40 + 30 * f);
    for (int y = 0; y < n; y++)
      for (int x = 0; x < n; x++) p.Set(x, y, g, g, g);
    p.Set(0, 0, 255, 0, 0);
    p.Set(n - 1, 0, 0, 255, 0);
    p.Set(0, n - 1, 0, 0, 255);
    p.Set(n - 1, n - 1, 255, 255, 255);
    if (!WriteFile(name + "_" + suffixes[scheme - 1][f] + ".tga", imgw::Tga(p))) return false;
  }
  return true;
}

// ---- the shipped map's pictures
#define ARENA_TEXTURE_SIZE 128
#define ARENA_TILE 32    // floor tiles and wall courses: two shades of equal area, so a mean is their middle
#define ARENA_SKY_SIZE 64

struct ArenaShades {
  const char *name;
  uint8_t a[3], b[3];
  bool rows;  // courses (rows) rather than tiles
};
static const ArenaShades kArenaTextures[] = {
    {"floor", {164, 152, 128}, {124, 116, 100}, false},
    {"wall", {156, 96, 72}, {124, 76, 60}, true},
    {"trim", {96, 116, 148}, {80, 100, 132}, true},
    {"crate", {120, 96, 60}, {100, 80, 50}, false},
};
// the sky box faces in cube map order (+x, -x, +y, -y, +z, -z)
static const char *const kArenaSkySuffixes[6] = {"px", "nx", "py", "ny", "pz", "nz"};
static const uint8_t kArenaSky[6][3] = {{96, 144, 208}, {112, 150, 200}, {104, 148, 204},
                                        {100, 146, 206}, {70, 120, 200}, {60, 70, 80}};

static imgw::Picture ArenaTexture(const ArenaShades &t) {
  imgw::Picture p(ARENA_TEXTURE_SIZE, ARENA_TEXTURE_SIZE);
  for (int y = 0; y < ARENA_TEXTURE_SIZE; y++)
    for (int x = 0; x < ARENA_TEXTURE_SIZE; x++) {
      const bool odd = t.rows ? (y / ARENA_TILE) & 1 : ((x / ARENA_TILE) ^ (y / ARENA_TILE)) & 1;
      const uint8_t *c = odd ? t.b : t.a;
      p.Set(x, y, c[0], c[1], c[2]);
    }
  return p;
}

// A flat normal map (+z in tangent space) whose alpha, the height, is the surface.
static imgw::Picture FlatNormalMap() {
  imgw::Picture p(ARENA_TEXTURE_SIZE, ARENA_TEXTURE_SIZE);
  for (int y = 0; y < ARENA_TEXTURE_SIZE; y++)
    for (int x = 0; x < ARENA_TEXTURE_SIZE; x++) p.Set(x, y, 128, 128, 255, 255);
  return p;
}

static bool ArenaImages(const std::string &game) {
  bool ok = WriteFile(game + "/gfx/2d/bigchars.tga", imgw::Tga(Charset(), {2, 32, false, 0, ""}));
  for (const ArenaShades &t : kArenaTextures) {
    const std::string base = game + "/textures/arena/" + t.name;
    ok = ok && WriteFile(base + ".tga", imgw::Tga(ArenaTexture(t))) &&
         WriteFile(base + "_n.tga", imgw::Tga(FlatNormalMap(), {2, 32, false, 0, ""}));
  }
  for (int f = 0; f < 6; f++) {
    imgw::Picture p(ARENA_SKY_SIZE, ARENA_SKY_SIZE);
    for (int y = 0; y < ARENA_SKY_SIZE; y++)
      for (int x = 0; x < ARENA_SKY_SIZE; x++) p.Set(x, y, kArenaSky[f][0], kArenaSky[f][1], kArenaSky[f][2]);
    ok = ok && WriteFile(game + "/env/arena_" + kArenaSkySuffixes[f] + ".tga", imgw::Tga(p));
  }
  return ok;
}

static std::string Option(int argc, char **argv, const char *name) {
  for (int i = 0; i + 1 < argc; i++)
    if (!strcmp(argv[i], name)) return argv[i + 1];
  return "";
}

int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: mkimage startup <game folder> | jpeg <out> [grey] | tga|png <out> <w> <h> [kind]\n");
    return 2;
  }
  const std::string cmd = argv[1], out = argv[2];
  const std::string defect = Option(argc, argv, "--defect");
  if (cmd == "lights") {
    const bool ok = WriteFile(out + "/lights/squarelight1a.tga", imgw::Tga(LightSpot(LIGHT_FALLOFF))) &&
                    WriteFile(out + "/lights/defaultpointlight_xy.tga", imgw::Tga(LightSpot(LIGHT_ROUND))) &&
                    WriteFile(out + "/lights/defaultprojectedlight_xy.tga", imgw::Tga(LightSpot(LIGHT_SQUARE))) &&
                    WriteFile(out + "/lights/defaultdynamiclight_xy.tga", imgw::Tga(LightSpot(LIGHT_SHARP)));
    return ok ? 0 : 1;
  }
  if (cmd == "startup") {
    const bool ok = WriteFile(out + "/gfx/2d/consolechars.tga", imgw::Tga(Charset(), {2, 32, false, 0, ""})) &&
                    WriteFile(out + "/gfx/2d/camera/grain.png", imgw::Png(Grain())) &&
                    WriteFile(out + "/gfx/2d/camera/vignette.png", imgw::Png(Vignette())) &&
                    WriteFile(out + "/gfx/misc/flare.tga", imgw::Tga(Glow(GLOW_FLARE))) &&
                    WriteFile(out + "/gfx/misc/sun.tga", imgw::Tga(Glow(GLOW_SUN)));
    return ok ? 0 : 1;
  }
  if (cmd == "arena") return ArenaImages(out) ? 0 : 1;
  if (cmd == "jpeg") return WriteFile(out, Jpeg(argc > 3 && !strcmp(argv[3], "grey"), defect)) ? 0 : 1;
  if ((cmd == "tga" || cmd == "png") && argc >= 5) {
    const imgw::Picture pic = imgw::Pattern(atoi(argv[3]), atoi(argv[4]));
    const std::string kind = argc > 5 && argv[5][0] != '-' ? argv[5] : "";
    if (cmd == "png") {
      imgw::PngOptions o;
      if (!kind.empty()) o.kind = kind;
      o.defect = defect;
      return WriteFile(out, imgw::Png(pic, o)) ? 0 : 1;
    }
    imgw::TgaOptions o;
    if (!kind.empty()) o.bits = atoi(kind.c_str());
    o.defect = defect;
    return WriteFile(out, imgw::Tga(pic, o)) ? 0 : 1;
  }
  if (cmd == "dds" && argc >= 7)
    return WriteFile(out, Dds(argv[3], atoi(argv[4]), atoi(argv[5]), atoi(argv[6]), defect)) ? 0 : 1;
  if (cmd == "cubefaces" && argc >= 5)
    return CubeFaces(out, atoi(argv[3]), atoi(argv[4]), argc > 5 ? atoi(argv[5]) : atoi(argv[4])) ? 0 : 1;
  fprintf(stderr, "mkimage: unknown command %s\n", cmd.c_str());
  return 2;
}
