// imagewriter.h: image files for fixtures (TGA, PNG, DDS and the ".hdr"
// floating-point lightmap format), shared by the mkimage tool (which makes
// the shipped start-up images), the renderer's unit tests, the fuzz seeds
// and the benchmark. Each writer has named defect switches that make the
// malformed variants the readers must refuse. Never uses the renderer's own
// writers. Header-only, host code; PNG needs zlib.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace imgw {

inline void Put16(std::string &o, uint32_t v) {
  o.push_back((char)(v & 0xff));
  o.push_back((char)((v >> 8) & 0xff));
}
inline void Put32(std::string &o, uint32_t v) {
  Put16(o, v & 0xffff);
  Put16(o, v >> 16);
}
inline void PutBE32(std::string &o, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) o.push_back((char)((v >> s) & 0xff));
}

// RGBA pixels, the top row first.
struct Picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  Picture() = default;
  Picture(int w, int h) : width(w), height(h), rgba((size_t)w * h * 4, 0) {}
  uint8_t *At(int x, int y) { return &rgba[((size_t)y * width + x) * 4]; }
  const uint8_t *At(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
  void Set(int x, int y, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    uint8_t *p = At(x, y);
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = a;
  }
};

// A picture whose every pixel tells its place: red = x * 7 + 3, green =
// y * 11 + 5, blue = (x + y) * 3, alpha = 255 - x (all mod 256).
inline Picture Pattern(int w, int h) {
  Picture p(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      p.Set(x, y, (uint8_t)(x * 7 + 3), (uint8_t)(y * 11 + 5), (uint8_t)((x + y) * 3), (uint8_t)(255 - x));
  return p;
}

// ---- TGA

struct TgaOptions {
  int type = 2;          // 2 colour, 3 grey, 10 run-length colour
  int bits = 24;         // 8, 24 or 32
  bool topFirst = false; // attributes 0x20
  int idLength = 0;
  // defects: "type1", "colormap", "bits16", "width0", "cut" (pixel data
  // ends early), "cutpacket" (a run-length packet ends early)
  std::string defect;
};

inline void TgaPixel(std::string &o, const uint8_t *p, int bits) {
  if (bits == 8) {
    o.push_back((char)p[0]);
    return;
  }
  o.push_back((char)p[2]);
  o.push_back((char)p[1]);
  o.push_back((char)p[0]);
  if (bits == 32) o.push_back((char)p[3]);
}

// Run-length packets are cut at 128 pixels but never at row ends, so a
// long run of one colour crosses rows.
inline std::string Tga(const Picture &pic, const TgaOptions &opt = {}) {
  std::string o;
  int type = opt.defect == "type1" ? 1 : opt.type;
  int bits = opt.defect == "bits16" ? 16 : opt.bits;
  o.push_back((char)opt.idLength);
  o.push_back((char)(opt.defect == "colormap" ? 1 : 0));
  o.push_back((char)type);
  Put16(o, 0);
  Put16(o, 0);
  o.push_back(0);
  Put16(o, 0);
  Put16(o, 0);
  Put16(o, opt.defect == "width0" ? 0 : (uint32_t)pic.width);
  Put16(o, (uint32_t)pic.height);
  o.push_back((char)bits);
  o.push_back((char)(opt.topFirst ? 0x20 : 0));
  o.append((size_t)opt.idLength, 'i');
  std::vector<const uint8_t *> order;
  for (int r = 0; r < pic.height; r++) {
    const int y = opt.topFirst ? r : pic.height - 1 - r;
    for (int x = 0; x < pic.width; x++) order.push_back(pic.At(x, y));
  }
  const int pixelBits = bits == 16 ? 24 : bits;
  if (type != 10) {
    for (const uint8_t *p : order) TgaPixel(o, p, pixelBits);
  } else {
    size_t i = 0;
    while (i < order.size()) {
      size_t run = 1;
      while (i + run < order.size() && run < 128 && !memcmp(order[i], order[i + run], 4)) run++;
      if (run > 1) {
        o.push_back((char)(0x80 | (run - 1)));
        TgaPixel(o, order[i], pixelBits);
        i += run;
      } else {
        size_t raw = 1;
        while (i + raw < order.size() && raw < 128 &&
               (i + raw + 1 >= order.size() || memcmp(order[i + raw], order[i + raw + 1], 4)))
          raw++;
        o.push_back((char)(raw - 1));
        for (size_t k = 0; k < raw; k++) TgaPixel(o, order[i + k], pixelBits);
        i += raw;
      }
    }
  }
  if (opt.defect == "cut") o.resize(o.size() - 5);
  if (opt.defect == "cutpacket") o.resize(o.size() - 2);
  return o;
}

// ---- PNG

struct PngOptions {
  // "rgb", "rgba", "grey", "greyTrns" (grey with a transparency chunk),
  // "palette", "rgb16", "grey1" (1-bit grey)
  std::string kind = "rgb";
  // defects: "cut" (the stream ends inside IDAT), "badcrc", "huge" (an
  // IHDR of 100000 x 100000 over a tiny body)
  std::string defect;
};

inline void PngChunk(std::string &o, const char *type, const std::string &data, bool badCrc = false) {
  PutBE32(o, (uint32_t)data.size());
  std::string body = std::string(type, 4) + data;
  o += body;
  uint32_t crc = (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size());
  PutBE32(o, badCrc ? crc ^ 1 : crc);
}

// grey levels come from red; palette images index the first 256 distinct
// colours of the picture (fixtures keep to fewer)
inline std::string Png(const Picture &pic, const PngOptions &opt = {}) {
  int colourType = 2, depth = 8, channels = 3;
  if (opt.kind == "rgba") colourType = 6, channels = 4;
  if (opt.kind == "grey" || opt.kind == "greyTrns") colourType = 0, channels = 1;
  if (opt.kind == "palette") colourType = 3, channels = 1;
  if (opt.kind == "rgb16") depth = 16;
  if (opt.kind == "grey1") colourType = 0, channels = 1, depth = 1;
  std::vector<uint32_t> palette;
  std::string raw;
  for (int y = 0; y < pic.height; y++) {
    raw.push_back(0);
    if (depth == 1) {
      uint8_t acc = 0;
      int n = 0;
      for (int x = 0; x < pic.width; x++) {
        acc = (uint8_t)(acc << 1 | (pic.At(x, y)[0] >= 128 ? 1 : 0));
        if (++n == 8) {
          raw.push_back((char)acc);
          acc = 0;
          n = 0;
        }
      }
      if (n) raw.push_back((char)(acc << (8 - n)));
      continue;
    }
    for (int x = 0; x < pic.width; x++) {
      const uint8_t *p = pic.At(x, y);
      if (colourType == 3) {
        uint32_t c = (uint32_t)p[0] << 16 | p[1] << 8 | p[2];
        size_t idx = 0;
        while (idx < palette.size() && palette[idx] != c) idx++;
        if (idx == palette.size()) palette.push_back(c);
        raw.push_back((char)idx);
        continue;
      }
      for (int k = 0; k < channels; k++) {
        raw.push_back((char)p[k]);
        if (depth == 16) raw.push_back((char)p[k]);
      }
    }
  }
  std::string o = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  PutBE32(ihdr, opt.defect == "huge" ? 100000 : (uint32_t)pic.width);
  PutBE32(ihdr, opt.defect == "huge" ? 100000 : (uint32_t)pic.height);
  ihdr.push_back((char)depth);
  ihdr.push_back((char)colourType);
  ihdr.append(3, '\0');
  PngChunk(o, "IHDR", ihdr, opt.defect == "badcrc");
  if (colourType == 3) {
    std::string plte;
    for (uint32_t c : palette) {
      plte.push_back((char)(c >> 16));
      plte.push_back((char)(c >> 8));
      plte.push_back((char)c);
    }
    PngChunk(o, "PLTE", plte);
  }
  if (opt.kind == "greyTrns") {
    std::string trns;
    Put16(trns, 0);  // big-endian 0: grey 0 is transparent
    PngChunk(o, "tRNS", trns);
  }
  uLongf zlen = compressBound((uLong)raw.size());
  std::string z(zlen, '\0');
  compress2((Bytef *)&z[0], &zlen, (const Bytef *)raw.data(), (uLong)raw.size(), 9);
  z.resize(zlen);
  if (opt.defect == "cut") {
    PutBE32(o, (uint32_t)z.size());
    o += "IDAT" + z.substr(0, z.size() / 2);
    return o;
  }
  PngChunk(o, "IDAT", z);
  PngChunk(o, "IEND", "");
  return o;
}

// ---- DDS

struct DdsHeader {
  uint32_t flags = 0x1007, height = 0, width = 0, depth = 0, mipCount = 0;
  uint32_t pfFlags = 0, fourCC = 0, bitCount = 0, rMask = 0, gMask = 0, bMask = 0, aMask = 0;
  uint32_t caps2 = 0;
  uint32_t size = 124, pfSize = 32;
};

inline uint32_t FourCC(const char *s) {
  return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
         (uint32_t)(uint8_t)s[3] << 24;
}

inline std::string Dds(const DdsHeader &h, const std::string &data) {
  std::string o = "DDS ";
  Put32(o, h.size);
  Put32(o, h.flags);
  Put32(o, h.height);
  Put32(o, h.width);
  Put32(o, 0);  // pitch
  Put32(o, h.depth);
  Put32(o, h.mipCount);
  o.append(44, '\0');  // reserved
  Put32(o, h.pfSize);
  Put32(o, h.pfFlags);
  Put32(o, h.fourCC);
  Put32(o, h.bitCount);
  Put32(o, h.rMask);
  Put32(o, h.gMask);
  Put32(o, h.bMask);
  Put32(o, h.aMask);
  Put32(o, 0x1000);  // caps
  Put32(o, h.caps2);
  o.append(12, '\0');
  return o + data;
}

// The bytes of a chain of levels from `width` x `height` down, as the
// reader counts them (compressed: at least one block a side).
inline size_t DdsChainBytes(uint32_t w, uint32_t h, int levels, int blockBytes, int pixelBytes) {
  size_t total = 0;
  for (int i = 0; i < levels && (w || h); i++) {
    if (blockBytes)
      total += (size_t)(w / 4 ? w / 4 : 1) * (h / 4 ? h / 4 : 1) * blockBytes;
    else
      total += (size_t)(w ? w : 1) * (h ? h : 1) * pixelBytes;
    w >>= 1;
    h >>= 1;
  }
  return total;
}

// One DXT1 colour block: two 5:6:5 colours and 16 two-bit indices (row by
// row from the top, the lowest bits for the leftmost pixel).
inline std::string Dxt1Block(uint16_t c0, uint16_t c1, const int idx[16]) {
  std::string o;
  Put16(o, c0);
  Put16(o, c1);
  for (int y = 0; y < 4; y++) {
    uint8_t b = 0;
    for (int x = 0; x < 4; x++) b |= (uint8_t)((idx[y * 4 + x] & 3) << (2 * x));
    o.push_back((char)b);
  }
  return o;
}

// A DXT5 alpha half: the two end points and 16 three-bit indices.
inline std::string Dxt5Alpha(uint8_t a0, uint8_t a1, const int idx[16]) {
  std::string o;
  o.push_back((char)a0);
  o.push_back((char)a1);
  uint64_t bits = 0;
  for (int i = 0; i < 16; i++) bits |= (uint64_t)(idx[i] & 7) << (3 * i);
  for (int i = 0; i < 6; i++) o.push_back((char)(bits >> (8 * i)));
  return o;
}

// A DXT3 alpha half: 16 four-bit values, the low nibble first.
inline std::string Dxt3Alpha(const int alpha4[16]) {
  std::string o;
  for (int i = 0; i < 16; i += 2) o.push_back((char)((alpha4[i] & 15) | (alpha4[i + 1] & 15) << 4));
  return o;
}

// ---- floating-point lightmaps (".hdr")

struct RgbeOptions {
  // defects: "noformat", "badequals", "bad32", "baddash", "badbit", "badY",
  // "badplus", "badX", "zero", "negative", "short"
  std::string defect;
};

// `values` holds width x height x 3 floats (red, green, blue); each is
// written as 255 times itself. The number after "Y" is the width.
inline std::string Rgbe(int width, int height, const std::vector<float> &values, const RgbeOptions &opt = {}) {
  const std::string &d = opt.defect;
  std::string o = "#?RADIANCE\n";
  if (d != "noformat")
    o += std::string("FORMAT") + (d == "badequals" ? "+" : "=") + (d == "bad32" ? "33" : "32") +
         (d == "baddash" ? "+" : "-") + (d == "badbit" ? "bits_rle" : "bit_rle_rgbe") + "\n";
  o += "\n";
  int w = width, h = height;
  if (d == "zero") w = 0;
  if (d == "negative") w = -4;
  o += std::string("-") + (d == "badY" ? "Z" : "Y") + " " + std::to_string(w) + " " + (d == "badplus" ? "-" : "+") +
       (d == "badX" ? "W" : "X") + " " + std::to_string(h) + "\n";
  size_t count = values.size();
  if (d == "short" && count) count--;
  for (size_t i = 0; i < count; i++) {
    float f = values[i] * 255.0f;
    uint32_t v;
    memcpy(&v, &f, 4);
    Put32(o, v);
  }
  return o;
}

}  // namespace imgw
