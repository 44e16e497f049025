// standin_images.cpp: STAND-IN for the renderer's images, materials, skins
// and fonts: one default material answers every handle, fonts register
// empty, gamma is the identity. The JPEG and PNG writers are real (the
// screenshots need them). Replaced by the image, material and font code.
#include "tr_local.h"

#include <jpeglib.h>
#include <setjmp.h>
#include <zlib.h>

// ---- materials

static shader_t defaultShader = {"<default>", 0, 3.0f, 0, brfalse, brtrue, brfalse, CT_FRONT_SIDED, 0};
// All zero until R_SetColorMappings fills it; R_GammaCorrect reads it.
static byte gammaTable[256];

// A nonzero handle only causes a warning; the result is never null.
shader_t *R_GetShaderByHandle(brhandle_t hShader) {
  if (hShader != 0) ri.Printf(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", hShader);
  return &defaultShader;
}
brhandle_t RE_RegisterSkin(const char *name) { return 0; }
brhandle_t RE_RegisterShader(const char *name) { return 0; }
brhandle_t RE_RegisterShaderNoMip(const char *name) { return 0; }
brboolean RE_GetSkinModel(brhandle_t skinid, const char *type, char *name) { return brfalse; }
brhandle_t RE_GetShaderFromModel(brhandle_t modelid, int surfnum, int withlightmap) { return 0; }
void R_RemapShader(const char *oldShader, const char *newShader, const char *timeOffset) {}
brboolean RE_LoadDynamicShader(const char *shadername, const char *shadertext) { return brfalse; }
int RE_GetTextureId(const char *imagename) { return -1; }
void GL_TextureMode(const char *string) {}
void R_ImageList_f(void) {}
void R_ShaderList_f(void) {}
void R_ShaderExp_f(void) {}
void R_SkinList_f(void) {}
// Also fills the gamma table through R_SetColorMappings, so it has to run before R_GammaCorrect is
// used.
void R_InitImages(void) {
  tr.defaultShader = &defaultShader;
  R_SetColorMappings();
}
void R_ShutdownImages(void) {}
void R_InitShaders(void) { tr.flareShader = &defaultShader; }
void R_InitSkins(void) {}

void R_InitFogTable(void) {
  // The cast keeps the division in floating point; the entries rise from 0 to exactly 1 at the
  // last index.
  for (int i = 0; i < FOG_TABLE_SIZE; i++) tr.fogTable[i] = sqrtf((float)i / (FOG_TABLE_SIZE - 1));
}

void R_SetColorMappings(void) {
  // Without gamma support the overbright bits are forced to 0 and identityLight is 1. With support
  // and r_overBrightBits at 1, identityLight is 1 / 2 = 0.5.
  tr.overbrightBits = glConfig.deviceSupportsGamma ? r_overBrightBits->integer : 0;
  tr.identityLight = 1.0f / (1 << tr.overbrightBits);
  for (int i = 0; i < 256; i++) gammaTable[i] = (byte)i;
  if (glConfig.deviceSupportsGamma) GLimp_SetGamma(gammaTable, gammaTable, gammaTable);
}

// Maps the bytes in place; with the identity table they keep their values.
void R_GammaCorrect(byte *buffer, int bufSize) {
  for (int i = 0; i < bufSize; i++) buffer[i] = gammaTable[buffer[i]];
}

// ---- fonts

void RE_RegisterFont(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font) {
  memset(font, 0, sizeof(*font));
}
void RE_UnregisterFont(fontInfo_t *font) {}
void RE_RegisterFontVM(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics) {
  memset(metrics, 0, sizeof(*metrics));
  metrics->handle = -1;
}
void RE_UnregisterFontVM(fontHandle_t handle) {}
void RE_Glyph(fontInfo_t *font, const char *str, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphChar(fontInfo_t *font, int ch, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphVM(fontHandle_t handle, const char *str, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void RE_GlyphCharVM(fontHandle_t handle, int ch, glyphInfo_t *glyph) { memset(glyph, 0, sizeof(*glyph)); }
void R_InitFreeType(void) {}
void R_DoneFreeType(void) {}

// ---- JPEG writer (rows come bottom row first)

typedef struct {
  // Must stay the first member: R_JpegErrorExit casts the pointer to it back to the whole
  // structure.
  struct jpeg_error_mgr pub;
  jmp_buf jump;
} jpegError_t;

// libjpeg's default handler ends the process, and a replacement must not return, so this jumps
// back into R_EncodeJPEG.
static void R_JpegErrorExit(j_common_ptr cinfo) { longjmp(((jpegError_t *)cinfo->err)->jump, 1); }
static void R_JpegOutput(j_common_ptr cinfo) {}

// Encodes into memory that libjpeg allocates; the caller frees *out.
static brboolean R_EncodeJPEG(int quality, int width, int height, const byte *pixels, unsigned char **out,
                              unsigned long *outSize) {
  struct jpeg_compress_struct cinfo;
  jpegError_t err;
  // The error manager is set before jpeg_create_compress because that call can already report an
  // error.
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = R_JpegErrorExit;
  err.pub.output_message = R_JpegOutput;
  *out = nullptr;
  *outSize = 0;
  // Returns 0 when the jump point is set; a libjpeg error comes back here with 1 and turns into a
  // brfalse result.
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&cinfo);
    free(*out);
    *out = nullptr;
    return brfalse;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Above quality 84 the brightness component gets 1x1 sampling, so colour is kept at full
  // resolution. This has to come after jpeg_set_defaults, which sets the factors, and before
  // compression starts.
  if (quality > 84) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  const int rowStride = width * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    // JPEG wants the top row first, so the input is read backwards: with height 4, scanline 0
    // takes input row 3.
    JSAMPROW row = (JSAMPROW)&pixels[(height - 1 - (int)cinfo.next_scanline) * rowStride];
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Finishing flushes the last bytes and sets the final pointer and size; destroying the
  // compressor leaves that memory to the caller.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return brtrue;
}

void SaveJPG(const char *filename, int quality, int image_width, int image_height, byte *image_buffer) {
  unsigned char *out;
  unsigned long size;
  if (!R_EncodeJPEG(quality, image_width, image_height, image_buffer, &out, &size)) return;
  ri.FS_WriteFile(filename, out, (int)size);
  free(out);
}

// Returns the number of bytes written, or 0 if encoding fails or the image does not fit; a partial
// image is never copied.
int SaveJPGToBuffer(byte *buffer, int bufSize, int quality, int image_width, int image_height, byte *image_buffer) {
  unsigned char *out;
  unsigned long size;
  if (!R_EncodeJPEG(quality, image_width, image_height, image_buffer, &out, &size)) return 0;
  if ((unsigned long)bufSize < size) size = 0;
  if (size) memcpy(buffer, out, size);
  free(out);
  return (int)size;
}

// ---- PNG writer

static void R_PutBE32(byte *p, uint32_t v) {
  // PNG stores numbers with the highest byte first: 258 becomes 0, 0, 1, 2.
  p[0] = v >> 24;
  p[1] = v >> 16;
  p[2] = v >> 8;
  p[3] = v;
}

// Appends one chunk (length, type, data, CRC) at out; returns the bytes written.
static int R_PNGChunk(byte *out, const char *type, const byte *data, uint32_t len) {
  R_PutBE32(out, len);
  memcpy(out + 4, type, 4);
  if (len) memcpy(out + 8, data, len);
  // The CRC covers the type and the data but not the length field.
  uLong crc = crc32(0, out + 4, 4 + len);
  R_PutBE32(out + 8 + len, (uint32_t)crc);
  // Length, type and CRC take 4 bytes each on top of the data.
  return 12 + len;
}

void SavePNG(const char *name, const byte *pic, int width, int height, int numBytes, brboolean flip) {
  static const byte signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // Indexed by bytes per pixel: 3 selects 2 (RGB) and 4 selects 6 (RGBA). Entry 0 is not reached,
  // as numBytes below 1 returns early.
  static const byte colourTypes[5] = {0, 0, 4, 2, 6};
  if (width <= 0 || height <= 0 || numBytes < 1 || numBytes > 4) return;
  const int rowLen = width * numBytes;
  // Each row has one extra byte for its filter type: a 2 by 2 RGB image needs (6 + 1) * 2 = 14
  // bytes.
  const uLong rawSize = (uLong)(rowLen + 1) * height;
  const uLong zSize = compressBound(rawSize);
  byte *raw = (byte *)malloc(rawSize);
  // Room for the signature (8), the IHDR chunk (13 + 12), the IDAT framing (12) with its
  // worst-case data, and the empty IEND chunk (12).
  byte *file = (byte *)malloc(8 + 25 + 12 + zSize + 12);
  if (!raw || !file) {
    free(raw);
    free(file);
    return;
  }
  for (int y = 0; y < height; y++) {
    // without flip the first file row is the last input row
    const int src = flip ? y : height - 1 - y;
    // Filter type 0 means the row is stored unfiltered.
    raw[y * (rowLen + 1)] = 0;
    memcpy(raw + y * (rowLen + 1) + 1, pic + src * rowLen, rowLen);
  }
  byte ihdr[13];
  R_PutBE32(ihdr, width);
  R_PutBE32(ihdr + 4, height);
  // Eight bits per channel.
  ihdr[8] = 8;
  ihdr[9] = colourTypes[numBytes];
  ihdr[10] = ihdr[11] = ihdr[12] = 0;

  int pos = 0;
  memcpy(file, signature, 8);
  pos += 8;
  pos += R_PNGChunk(file + pos, "IHDR", ihdr, 13);
  // Holds the capacity of z going into compress2 and the compressed length coming out.
  uLongf packed = zSize;
  byte *z = (byte *)malloc(zSize);
  // If allocation or compression fails, no file is written, and the buffers are still freed below.
  if (z && compress2(z, &packed, raw, rawSize, Z_DEFAULT_COMPRESSION) == Z_OK) {
    pos += R_PNGChunk(file + pos, "IDAT", z, (uint32_t)packed);
    pos += R_PNGChunk(file + pos, "IEND", nullptr, 0);
    ri.FS_WriteFile(name, file, pos);
  }
  free(z);
  free(raw);
  free(file);
}
