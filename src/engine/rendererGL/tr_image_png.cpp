// tr_image_png.cpp: the PNG reader and writer, through libpng over memory.
// Owns the writer's byte counter (reset at every write). The reader's input
// comes from packs: the read callback never passes the file's end (it
// raises a library error there), and sizes are checked before the pixel
// buffer is taken. Library errors return to the two jump points of the
// reader; no engine error unwinds through the library. Main thread.
#include "tr_local.h"

#include <png.h>

// ---- constants
#define PNG_MAX_PIXELS 0x1FFFFFFF  // the JPEG reader's rule
#define PNG_MAX_SIDE 65535         // image_t keeps 16-bit sizes

typedef struct {
  const byte *data;
  size_t size, pos;
} pngMemReader_t;

typedef struct {
  byte *buffer;
  size_t size, used;
} pngMemWriter_t;

// ---- state
static size_t png_compressed_size;  // bytes written by the current SavePNG

// ---- library callbacks

static void png_user_error_fn(png_structp png_ptr, png_const_charp error_msg) {
  ri.Printf(PRINT_ERROR, "libpng error: %s\n", error_msg);
  png_longjmp(png_ptr, 1);
}

static void png_user_warning_fn(png_structp png_ptr, png_const_charp warning_msg) {
  ri.Printf(PRINT_WARNING, "libpng warning: %s\n", warning_msg);
}

static void png_read_data(png_structp png_ptr, png_bytep data, png_size_t length) {
  pngMemReader_t *r = (pngMemReader_t *)png_get_io_ptr(png_ptr);
  if (length > r->size - r->pos) png_error(png_ptr, "read past the end of the file");
  memcpy(data, r->data + r->pos, length);
  r->pos += length;
}

static void png_write_data(png_structp png_ptr, png_bytep data, png_size_t length) {
  pngMemWriter_t *w = (pngMemWriter_t *)png_get_io_ptr(png_ptr);
  if (length > w->size - w->used) {
    // an incompressible picture outgrows the raw size: double, keep what is written
    size_t newSize = w->size ? w->size : 1024;
    while (newSize - w->used < length) newSize *= 2;
    if (newSize > 0x7FFFFFFF) png_error(png_ptr, "PNG output too large");
    byte *grown = (byte *)malloc(newSize);
    if (!grown) png_error(png_ptr, "out of memory for the PNG output");
    memcpy(grown, w->buffer, w->used);
    free(w->buffer);
    w->buffer = grown;
    w->size = newSize;
  }
  memcpy(w->buffer + w->used, data, length);
  w->used += length;
  png_compressed_size += length;
}

static void png_flush_data(png_structp png_ptr) {}

// ---- reading

void LoadPNG(const char *name, byte **pic, int *width, int *height, byte alphaByte) {
  *pic = nullptr;
  void *file = nullptr;
  const int length = ri.FS_ReadFile(name, &file);
  if (!file) return;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_user_error_fn, png_user_warning_fn);
  if (!png) {
    ri.Printf(PRINT_WARNING, "LoadPNG: png_create_write_struct() failed for (%s)\n", name);
    ri.FS_FreeFile(file);
    return;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    ri.Printf(PRINT_WARNING, "LoadPNG: png_create_info_struct() failed for (%s)\n", name);
    ri.FS_FreeFile(file);
    png_destroy_read_struct(&png, nullptr, nullptr);
    return;
  }
  pngMemReader_t reader = {(const byte *)file, (size_t)(length > 0 ? length : 0), 0};
  byte *volatile out = nullptr;
  png_bytep *volatile rows = nullptr;

  if (setjmp(png_jmpbuf(png))) {
    ri.Printf(PRINT_WARNING, "LoadPNG: first exception handler called for (%s)\n", name);
    ri.FS_FreeFile(file);
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_set_read_fn(png, &reader, png_read_data);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int bitDepth = 0, colorType = 0;
  png_get_IHDR(png, info, &w, &h, &bitDepth, &colorType, nullptr, nullptr, nullptr);
  if (!w || !h || w > PNG_MAX_SIDE || h > PNG_MAX_SIDE || (uint64_t)w * h > PNG_MAX_PIXELS)
    png_error(png, "image size out of range");

  if (bitDepth == 16) png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
  if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_filler(png, alphaByte, PNG_FILLER_AFTER);
  if (bitDepth < 8) {
    if (colorType == PNG_COLOR_TYPE_GRAY) png_set_expand_gray_1_2_4_to_8(png);
    png_set_packing(png);
  }
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != (size_t)w * 4) png_error(png, "unexpected row layout");

  out = (byte *)ri.Z_Malloc((int)(w * h * 4));
  *pic = out;
  *width = (int)w;
  *height = (int)h;
  rows = (png_bytep *)ri.Hunk_AllocateTempMemory((int)(h * sizeof(png_bytep)));
  for (png_uint_32 i = 0; i < h; i++) rows[i] = out + i * w * 4;

  if (setjmp(png_jmpbuf(png))) {
    // the rows decoded so far stay in *pic
    ri.Printf(PRINT_WARNING, "LoadPNG: second exception handler called for (%s)\n", name);
    ri.Hunk_FreeTempMemory(rows);
    ri.FS_FreeFile(file);
    png_destroy_read_struct(&png, &info, nullptr);
    return;
  }
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  ri.Hunk_FreeTempMemory(rows);
  ri.FS_FreeFile(file);
}

// ---- writing

void SavePNG(const char *name, const byte *pic, int width, int height, int numBytes, brboolean flip) {
  if (width <= 0 || height <= 0) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return;
  }
  const int pixelBytes = numBytes >= 1 && numBytes <= 4 ? numBytes : 4;
  png_compressed_size = 0;
  // the output grows on the general heap; the raw size is the first guess
  pngMemWriter_t writer = {nullptr, 0, 0};
  writer.size = (size_t)width * height * pixelBytes;
  writer.buffer = (byte *)malloc(writer.size);
  png_bytep *rows = (png_bytep *)ri.Hunk_AllocateTempMemory(height * (int)sizeof(png_bytep));
  if (!writer.buffer || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ri.Hunk_FreeTempMemory(rows);
    free(writer.buffer);
    return;
  }
  png_set_write_fn(png, &writer, png_write_data, png_flush_data);
  static const int colourTypes[5] = {PNG_COLOR_TYPE_RGBA, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                     PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGBA};
  png_set_IHDR(png, info, width, height, 8, colourTypes[numBytes >= 1 && numBytes <= 4 ? numBytes : 0],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const size_t rowLen = (size_t)width * pixelBytes;
  for (int i = 0; i < height; i++)
    rows[i] = (png_bytep)(pic + (flip ? i : height - 1 - i) * rowLen);  // without flip: bottom row first in
  png_set_rows(png, info, rows);
  png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct(&png, &info);
  ri.FS_WriteFile(name, writer.buffer, (int)png_compressed_size);
  ri.Hunk_FreeTempMemory(rows);
  free(writer.buffer);
}
