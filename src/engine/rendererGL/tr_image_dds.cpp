// tr_image_dds.cpp: the DDS reader, which makes the GL texture itself from
// the file's own levels (S3TC compressed or not; 2D, cube or volume), and
// the software S3TC decoder for drivers that take no compressed data.
// Keeps no state. Files come from packs: the header and the whole level
// chain are checked against the file's size before anything is allocated
// or uploaded. Uploads of rows that are not 4-byte multiples set the unpack
// alignment to 1 and restore it. Main thread.
#include "tr_local.h"

// ---- constants
#define DDS_HEADER_SIZE 128
// One more than the number of levels, because the last entry holds the end of the chain.
#define DDS_MAX_OFFSETS (MAX_IMAGE_LEVELS + 1)
#define DDSD_MIPMAPCOUNT 0x20000
#define DDSD_DEPTH 0x800000
#define DDPF_ALPHAPIXELS 0x1
#define DDPF_ALPHA 0x2
#define DDPF_FOURCC 0x4
#define DDPF_PALETTEINDEXED4 0x8
#define DDPF_PALETTEINDEXED8 0x20
#define DDPF_RGB 0x40
#define DDPF_LUMINANCE 0x20000
#define DDSCAPS2_CUBEMAP 0x200
#define DDSCAPS2_CUBEMAP_ALLFACES 0xFC00
#define DDSCAPS2_CUBEMAP_POSITIVEX 0x400
#define DDSCAPS2_VOLUME 0x200000
#define S3TC_SOFTWARE_TEXEL_LIMIT 65536  // decoded levels above this many texels are dropped

// Builds the value from single bytes, so it depends neither on the machine's byte order nor on
// alignment. The bytes 00 02 00 00 give 0x200. The casts come before the shifts so that the top
// byte cannot overflow a signed int.
static uint32_t DDS_Long(const byte *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 96 & 95 is 64. Zero is ruled out
// separately.
static brboolean IsPowerOfTwo(uint32_t v) { return (v && !(v & (v - 1))) ? brtrue : brfalse; }
// Reads the text with the same byte order as the header field, so the two can be compared
// directly. It needs at least four characters.
static uint32_t FourCC(const char *s) { return DDS_Long((const byte *)s); }

// ---- software S3TC decoding

static void DecodeColour565(uint16_t c, byte out[3]) {
  const int r5 = (c >> 11) & 31, g6 = (c >> 5) & 63, b5 = c & 31;
  // Repeats the top bits in the low ones, so that the full range is reached: 0 stays 0, 31 becomes
  // 255 and 16 becomes 128 | 4 = 132.
  out[0] = (byte)(r5 << 3 | r5 >> 2);
  out[1] = (byte)(g6 << 2 | g6 >> 4);
  out[2] = (byte)(b5 << 3 | b5 >> 2);
}

// Decodes the block whose top left pixel is (bx, by); both are pixel positions in steps of 4, and
// iw is the width of the level. It always writes all 16 pixels, also for a level smaller than a
// block, so the caller must clip. With an unknown format, out is left untouched.
void R_DecodeS3TCBlock(byte out[4][4][4], int bx, int by, int format, int iw, int ih, const void *image_base) {
  int blockSize;
  switch (format) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT: blockSize = 8; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: blockSize = 16; break;
    default: ri.Printf(PRINT_WARNING, "invalid compressed image format\n"); return;
  }
  // Block rows are rounded up to whole blocks. For iw = 16, bx = 8 and by = 4 the index is 4 * 1 +
  // 2 = 6, which is byte 48 with 8-byte blocks. A level 2 pixels wide still has one block per row.
  const byte *block = (const byte *)image_base + blockSize * ((iw + 3) / 4 * (by / 4) + bx / 4);
  // In the 16-byte formats the first 8 bytes hold alpha and the colours follow.
  const byte *colourHalf = blockSize == 16 ? block + 8 : block;

  const uint16_t c0 = (uint16_t)(colourHalf[0] | colourHalf[1] << 8), c1 = (uint16_t)(colourHalf[2] | colourHalf[3] << 8);
  byte palette[4][4];
  DecodeColour565(c0, palette[0]);
  DecodeColour565(c1, palette[1]);
  palette[0][3] = palette[1][3] = palette[2][3] = palette[3][3] = 255;
  const brboolean dxt1 = blockSize == 8 ? brtrue : brfalse;
  // In DXT1 the order of the two end colours selects the mode: c0 <= c1 means three colours plus
  // black, which is transparent in the RGBA format. The 16-byte formats use four colours whatever
  // the order.
  if (dxt1 && c0 <= c1) {
    for (int k = 0; k < 3; k++) {
      palette[2][k] = (byte)((palette[0][k] + palette[1][k]) >> 1);
      palette[3][k] = 0;
    }
    palette[3][3] = format == GL_COMPRESSED_RGBA_S3TC_DXT1_EXT ? 0 : 255;
  } else {
    for (int k = 0; k < 3; k++) {
      // The two colours in between lie at one and two thirds: ends of 255 and 0 give 170 and 85.
      palette[2][k] = (byte)((2 * palette[0][k] + palette[1][k]) / 3);
      palette[3][k] = (byte)((palette[0][k] + 2 * palette[1][k]) / 3);
    }
  }
  for (int y = 0; y < 4; y++) {
    // One byte per row, two bits per pixel, the leftmost pixel in the lowest bits: 0xE4 picks
    // entries 0, 1, 2, 3.
    const byte bits = colourHalf[4 + y];
    for (int x = 0; x < 4; x++) memcpy(out[y][x], palette[(bits >> (2 * x)) & 3], 4);
  }

  if (format == GL_COMPRESSED_RGBA_S3TC_DXT3_EXT) {
    for (int i = 0; i < 16; i++) {
      const byte b = block[i / 2];
      // Four bits per pixel, the even pixel in the low half. Multiplying by 17 spreads 0..15
      // evenly over 0..255.
      out[i / 4][i % 4][3] = (byte)(((i & 1) ? b >> 4 : b & 15) * 17);
    }
  } else if (format == GL_COMPRESSED_RGBA_S3TC_DXT5_EXT) {
    int a[8];
    a[0] = block[0];
    a[1] = block[1];
    // The order of the end values selects the mode. With 255 and 0 there are six steps between
    // them, from 218 down to 36. With 0 and 255 there are four, 51, 102, 153 and 204, and the last
    // two entries are fixed at 0 and 255.
    if (a[0] > a[1]) {
      for (int k = 1; k <= 6; k++) a[k + 1] = ((7 - k) * a[0] + k * a[1]) / 7;
    } else {
      for (int k = 1; k <= 4; k++) a[k + 1] = ((5 - k) * a[0] + k * a[1]) / 5;
      a[6] = 0;
      a[7] = 255;
    }
    // The 3-bit indices cross byte borders, pixel 5 for example using bits 15 to 17, so all 48
    // bits are gathered in one number first.
    uint64_t indices = 0;
    for (int i = 0; i < 6; i++) indices |= (uint64_t)block[2 + i] << (8 * i);
    for (int i = 0; i < 16; i++) out[i / 4][i % 4][3] = (byte)a[(indices >> (3 * i)) & 7];
  }
}

// Passes the data straight to GL where the driver takes S3TC, and otherwise decodes it block by
// block. In the second case, with FT_DEFAULT, it also updates the image's upload size, so the
// levels must be passed in order, starting with the largest.
void R_UploadCompressedImage2D(image_t *img, GLenum target, int level, GLenum format, int width, int height,
                               int size, const void *data) {
  if (glConfig2.ARBTextureCompressionAvailable && glConfig.textureCompression == TC_S3TC) {
    glCompressedTexImage2D(target, level, format, width, height, 0, size, data);
    return;
  }
  GLint internalFormat;
  switch (format) {
    case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: internalFormat = GL_RGB; break;
    case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT: internalFormat = GL_RGBA; break;
    default: ri.Printf(PRINT_WARNING, "invalid compressed image format\n"); return;
  }
  int glLevel = 0;
  if (img->filterType == FT_DEFAULT) {
    // Drops a level that is too large and halves the upload size for the next call. For a 1024 x
    // 1024 2D image, levels 0 and 1 are dropped; level 2, with 256 * 256 = 65536 texels, is kept
    // and becomes GL level 0. Level 3 then finds side 256 against 128 and becomes GL level 1.
    if ((int64_t)img->uploadWidth * img->uploadHeight > S3TC_SOFTWARE_TEXEL_LIMIT) {
      img->uploadWidth = (uint16_t)(img->uploadWidth > 1 ? img->uploadWidth >> 1 : 1);
      img->uploadHeight = (uint16_t)(img->uploadHeight > 1 ? img->uploadHeight >> 1 : 1);
      return;
    }
    // the level number counts halvings from the first kept level, along the larger side
    const brboolean byWidth = img->uploadWidth > img->uploadHeight ? brtrue : brfalse;
    int side = byWidth ? img->uploadWidth : img->uploadHeight;
    const int here = byWidth ? width : height;
    while (side > here && side > 1) {
      side >>= 1;
      glLevel++;
    }
  }
  // Only reserves the level; the pixels follow block by block.
  glTexImage2D(target, glLevel, internalFormat, width, height, 0, GL_RGBA, GL_BYTE, nullptr);
  // a block's part inside a small level: rows of 4 pixels in the block buffer
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 4);
  byte block[4][4][4];
  for (int y = 0; y < height; y += 4) {
    for (int x = 0; x < width; x += 4) {
      R_DecodeS3TCBlock(block, x, y, format, width, height, data);
      // Clips blocks that stick out of the level: a 2 x 2 level takes only the top left 2 x 2
      // pixels of its block.
      const int w = width - x < 4 ? width - x : 4, h = height - y < 4 ? height - y : 4;
      glTexSubImage2D(target, glLevel, x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, block);
    }
  }
  // Back to GL's default, or later uploads would read their rows with a length of 4 pixels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
}

// ---- the reader

typedef struct {
  // For compressed files only internalFormat is filled in; the other fields stay 0 and the block
  // size takes the place of bitCount.
  GLenum format, type, internalFormat;
  int bitCount;
} ddsPixelFormat_t;

// Checks the header, the kind of image, the pixel format and the length of the level chain in that
// order, and makes the image record only after that. The caller keeps ownership of the file data.
// Null data returns null without a warning, while a refused file prints one.
image_t *R_LoadDDSImageData(void *pImageData, int size, const char *name, int bits, filterType_t filterType,
                            wrapType_t wrapType) {
  const byte *file = (const byte *)pImageData;
  if (!file) return nullptr;
  // The size test has to come first: the header reads below go up to byte 115. A negative size
  // fails it too.
  if (size < DDS_HEADER_SIZE || memcmp(file, "DDS ", 4) || DDS_Long(file + 4) != 124 || DDS_Long(file + 76) != 32) {
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: invalid dds header \"%s\"\n", name);
    return nullptr;
  }
  const uint32_t flags = DDS_Long(file + 8), height = DDS_Long(file + 12), width = DDS_Long(file + 16);
  const uint32_t depth = DDS_Long(file + 24), mipCount = DDS_Long(file + 28);
  const uint32_t pfFlags = DDS_Long(file + 80), fourCC = DDS_Long(file + 84), bitCount = DDS_Long(file + 88);
  const uint32_t gMask = DDS_Long(file + 96), caps2 = DDS_Long(file + 112);

  // The count is used only if its flag is set, and 0 counts as 1. Capping it before the cast keeps
  // a huge value from turning negative and slipping past the limit below, which protects the
  // offsets array.
  const int numMips = (flags & DDSD_MIPMAPCOUNT) && mipCount > 1 ? (int)(mipCount > 0x7FFFFFFF ? 0x7FFFFFFF : mipCount) : 1;
  if (numMips > MAX_IMAGE_LEVELS) {
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: dds image has too many mip levels \"%s\"\n", name);
    return nullptr;
  }
  const brboolean compressed = (pfFlags & DDPF_FOURCC) ? brtrue : brfalse;
  const brboolean cube = (caps2 & DDSCAPS2_CUBEMAP) ? brtrue : brfalse;
  // Both the volume bit and the depth flag are needed, and a file marked as cube is never treated
  // as a volume.
  const brboolean volume = (!cube && (caps2 & DDSCAPS2_VOLUME) && (flags & DDSD_DEPTH)) ? brtrue : brfalse;
  // image_t keeps 16-bit sizes; a larger side is no picture we can hold
  if (!width || !height || width > 0xFFFF || height > 0xFFFF || (volume && (!depth || depth > 0xFFFF))) {
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: invalid dds header \"%s\"\n", name);
    return nullptr;
  }
  if (cube) {
    if (width != height) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: invalid dds image \"%s\"\n", name);
      return nullptr;
    }
    if (!IsPowerOfTwo(width)) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: cube images must be power of two \"%s\"\n", name);
      return nullptr;
    }
  } else if (volume) {
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height) || !IsPowerOfTwo(depth)) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: volume images must be power of two \"%s\"\n", name);
      return nullptr;
    }
    if (compressed) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: compressed volume textures are not supported \"%s\"\n", name);
      return nullptr;
    }
  } else if (compressed && (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))) {
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: compressed texture images must be power of two \"%s\"\n", name);
    return nullptr;
  }

  ddsPixelFormat_t pf = {0, 0, 0, 0};
  int blockSize = 0;
  const brboolean alpha = (pfFlags & DDPF_ALPHAPIXELS) ? brtrue : brfalse;
  if (compressed) {
    if (fourCC == FourCC("DXT1")) {
      // DXT1 is taken as RGBA so that the transparent entry of its three-colour mode is kept.
      pf.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
      blockSize = 8;
    } else if (fourCC == FourCC("DXT3")) {
      pf.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
      blockSize = 16;
    } else if (fourCC == FourCC("DXT5")) {
      pf.internalFormat = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
      blockSize = 16;
    } else {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: unsupported FOURCC 0x%08x, \"%s\"\n", fourCC, name);
      return nullptr;
    }
  } else if (pfFlags & DDPF_RGB) {
    if (bitCount == 24) {
      pf = {GL_BGR, GL_UNSIGNED_BYTE, GL_RGB8, 24};
    } else if (bitCount == 32) {
      // Without alpha the fourth byte is still read, as part of the pixel, but not stored.
      pf = {GL_BGRA, GL_UNSIGNED_BYTE, (GLenum)(alpha ? GL_RGBA8 : GL_RGB8), 32};
    } else if (bitCount == 16 && !alpha && gMask == 0x7E0) {
      // A green mask of 0x7E0 has six bits, which marks the 5-6-5 layout; other 16-bit layouts are
      // refused.
      pf = {GL_RGB, GL_UNSIGNED_SHORT_5_6_5, GL_RGB5, 16};
    } else if (bitCount == 16) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: unsupported format, 5551 \"%s\"\n", name);
      return nullptr;
    } else {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: unsupported RGB bit depth \"%s\"\n", name);
      return nullptr;
    }
  } else if (pfFlags & DDPF_LUMINANCE) {
    pf = {(GLenum)(alpha ? GL_LUMINANCE_ALPHA : GL_LUMINANCE), GL_UNSIGNED_BYTE,
          (GLenum)(alpha ? GL_LUMINANCE8_ALPHA8 : GL_LUMINANCE8), alpha ? 16 : 8};
  } else if (pfFlags & DDPF_ALPHA) {
    pf = {GL_ALPHA, GL_UNSIGNED_BYTE, GL_ALPHA8, 8};
  } else {
    // palette files too: current drivers refuse the colour-index formats
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: unsupported DDS image type \"%s\"\n", name);
    return nullptr;
  }
  // the pixel sizes the table implies, not what the header claims
  const int pixelBytes = pf.bitCount / 8;

  // level offsets; the whole chain (times the faces) must lie in the file
  uint64_t offsets[DDS_MAX_OFFSETS];
  // 64-bit sums, because 65535 * 65535 * 4 already exceeds 32 bits. Depth is 0 for flat images, so
  // that it does not keep the loop below running.
  uint64_t w = width, h = height, d = volume ? depth : 0;
  offsets[0] = DDS_HEADER_SIZE;
  int levels = 0;
  // Ends when all sides have been shifted to 0, even if the header claims more levels. A 4 x 1
  // image passes through 4 x 1, 2 x 0 and 1 x 0, so it has three levels; a side of 0 counts as 1
  // in the size.
  for (int i = 0; i < numMips && (w || h || d); i++) {
    // An 8 x 8 DXT1 image takes 2 * 2 * 8 = 32 bytes, and each smaller level one block of 8, so
    // its offsets are 128, 160, 168, 176 and 184. Compressed sides are powers of two here, so the
    // division by 4 loses nothing.
    uint64_t bytes;
    if (compressed)
      bytes = (w / 4 ? w / 4 : 1) * (h / 4 ? h / 4 : 1) * blockSize;
    else
      bytes = (w ? w : 1) * (h ? h : 1) * (d ? d : 1) * pixelBytes;
    offsets[i + 1] = offsets[i] + bytes;
    levels++;
    w >>= 1;
    h >>= 1;
    d >>= 1;
  }
  int faces = 1;
  if (cube) {
    // Counts only the faces whose bits are set, since a cube file may hold fewer than six.
    faces = 0;
    for (int f = 0; f < 6; f++)
      if (caps2 & (DDSCAPS2_CUBEMAP_POSITIVEX << f)) faces++;
  }
  const uint64_t chain = offsets[levels] - DDS_HEADER_SIZE;
  // This check covers every level pointer passed to GL below, so a change to the offsets must keep
  // the two in step.
  if (DDS_HEADER_SIZE + chain * faces > (uint64_t)size) {
    ri.Printf(PRINT_WARNING, "R_LoadDDSImage: invalid dds header \"%s\"\n", name);
    return nullptr;
  }

  image_t *image = R_AllocImage(name, brtrue);
  // The upload size starts at full size; the software decoder shrinks it when it drops levels.
  image->width = image->uploadWidth = (uint16_t)width;
  image->height = image->uploadHeight = (uint16_t)height;
  image->internalFormat = pf.internalFormat;
  // Other filters use no smaller levels, so only the first is uploaded; the chain check still
  // covers the whole file.
  const int uploadLevels = filterType == FT_DEFAULT ? levels : 1;
  // rows of 1, 2 or 3 bytes a pixel need not be 4-byte multiples
  if (!compressed) glPixelStorei(GL_UNPACK_ALIGNMENT, 1);

  if (volume) {
    if (!glConfig2.texture3DAvailable) {
      ri.Printf(PRINT_WARNING, "R_LoadDDSImage: Tried to load 3D texture but missing hardware support \"%s\"\n", name);
      // This early return skips the common end, so it has to restore the alignment itself.
      glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
      return nullptr;  // the record made above stays unused
    }
    image->type = GL_TEXTURE_3D;
    GL_Bind(image);
    // With a single level GL builds the smaller ones. The parameter must be set before the upload,
    // because it takes effect when level 0 is specified.
    if (levels == 1 && filterType == FT_DEFAULT && glConfig2.generateMipmapAvailable)
      glTexParameteri(GL_TEXTURE_3D, GL_GENERATE_MIPMAP, GL_TRUE);
    int lw = (int)width, lh = (int)height, ld = (int)depth;
    for (int i = 0; i < uploadLevels; i++) {
      glTexImage3D(GL_TEXTURE_3D, i, pf.internalFormat, lw, lh, ld, 0, pf.format, pf.type, file + offsets[i]);
      // GL needs sides of at least 1, which matches the size calculation, where a side of 0 counts
      // as 1.
      lw = lw > 1 ? lw >> 1 : 1;
      lh = lh > 1 ? lh >> 1 : 1;
      ld = ld > 1 ? ld >> 1 : 1;
    }
  } else if (!cube) {
    image->type = GL_TEXTURE_2D;
    GL_Bind(image);
    if (levels == 1 && filterType == FT_DEFAULT && glConfig2.generateMipmapAvailable)
      glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP, GL_TRUE);
    int lw = (int)width, lh = (int)height;
    for (int i = 0; i < uploadLevels; i++) {
      if (compressed)
        R_UploadCompressedImage2D(image, GL_TEXTURE_2D, i, pf.internalFormat, lw, lh,
                                  (int)(offsets[i + 1] - offsets[i]), file + offsets[i]);
      else
        glTexImage2D(GL_TEXTURE_2D, i, pf.internalFormat, lw, lh, 0, pf.format, pf.type, file + offsets[i]);
      lw = lw > 1 ? lw >> 1 : 1;
      lh = lh > 1 ? lh >> 1 : 1;
    }
  } else {
    image->type = GL_TEXTURE_CUBE_MAP;
    GL_Bind(image);
    if (levels == 1 && filterType == FT_DEFAULT && glConfig2.generateMipmapAvailable)
      glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_GENERATE_MIPMAP, GL_TRUE);
    uint64_t shift = 0;
    for (int f = 0; f < 6; f++) {
      // A missing face takes no room in the file, so it is skipped without moving shift.
      if (!(caps2 & (DDSCAPS2_CUBEMAP_POSITIVEX << f))) continue;
      int lw = (int)width, lh = (int)height;
      for (int i = 0; i < uploadLevels; i++) {
        const byte *levelData = file + offsets[i] + shift;
        if (compressed)
          R_UploadCompressedImage2D(image, GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, i, pf.internalFormat, lw, lh,
                                    (int)(offsets[i + 1] - offsets[i]), levelData);
        else
          glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, i, pf.internalFormat, lw, lh, 0, pf.format, pf.type,
                            levelData);
        lw = lw > 1 ? lw >> 1 : 1;
        lh = lh > 1 ? lh >> 1 : 1;
      }
      // Moves on by the whole chain even if only the first level was uploaded, because each face
      // is stored with all its levels. With one 4 x 4 DXT1 level per face, the second stored face
      // starts at 128 + 8 = 136.
      shift += chain;
    }
  }
  if (!compressed) glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  GL_CheckErrors();
  // Set before R_SetImageFilter, which is given only the record and the target. The texture must
  // still be bound at that point.
  image->filterType = filterType;
  image->wrapType = wrapType;
  R_SetImageFilter(image, image->type);
  GL_Unbind(image);
  return image;
}

image_t *R_LoadDDSImage(const char *name, int bits, filterType_t filterType, wrapType_t wrapType) {
  void *buffer = nullptr;
  const int size = ri.FS_ReadFile(name, &buffer);
  if (!buffer) return nullptr;
  image_t *image = R_LoadDDSImageData(buffer, size, name, bits, filterType, wrapType);
  // Freed whether or not an image was made. GL has copied the pixels by the time its upload calls
  // return, so nothing refers to the buffer any more.
  ri.FS_FreeFile(buffer);
  return image;
}
