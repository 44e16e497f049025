// tr_image_tga.cpp: the TGA reader: uncompressed colour and grey, and
// run-length-coded colour, 24 or 32 bits, rows in either order.
// Keeps no state. Files come from packs any server may hand out: every
// read is checked against the file's end before it happens, and a file
// that ends early is refused with a drop error, never read past.
#include "tr_local.h"

// ---- constants
#define TGA_HEADER_SIZE 18
#define TGA_TYPE_RGB 2
#define TGA_TYPE_GREY 3
#define TGA_TYPE_RLE_RGB 10
#define TGA_ATTR_TOP_FIRST 0x20
#define TGA_MAX_RUN 128  // pixels of one run-length packet

typedef struct {
  byte id_length, colormap_type, image_type;
  uint16_t colormap_index, colormap_length;
  byte colormap_size;
  uint16_t x_origin, y_origin, width, height;
  byte pixel_size, attributes;
} TargaHeader;

static uint16_t TGA_Short(const byte *p) { return (uint16_t)(p[0] | (p[1] << 8)); }

// Refuses the file: releases what is held, then the drop error with the
// message already formatted.
BR_NORETURN static void TGA_Refuse(void *file, byte *pixels, const char *message) {
  char text[MAX_STRING_CHARS];
  Br_strncpyz(text, message, sizeof(text));
  if (pixels) ri.Free(pixels);
  ri.FS_FreeFile(file);
  ri.Error(ERR_DROP, "%s", text);
}

void LoadTGA(const char *name, byte **pic, int *width, int *height, byte alphaByte) {
  *pic = nullptr;
  void *file = nullptr;
  const int length = ri.FS_ReadFile(name, &file);
  if (!file) return;
  const byte *data = (const byte *)file;
  const byte *const end = data + (length > 0 ? length : 0);
  if (length < TGA_HEADER_SIZE) TGA_Refuse(file, nullptr, va("LoadTGA: %s has an invalid image size", name));

  TargaHeader h;
  h.id_length = data[0];
  h.colormap_type = data[1];
  h.image_type = data[2];
  h.colormap_index = TGA_Short(data + 3);
  h.colormap_length = TGA_Short(data + 5);
  h.colormap_size = data[7];
  h.x_origin = TGA_Short(data + 8);
  h.y_origin = TGA_Short(data + 10);
  h.width = TGA_Short(data + 12);
  h.height = TGA_Short(data + 14);
  h.pixel_size = data[16];
  h.attributes = data[17];

  if (h.image_type != TGA_TYPE_RGB && h.image_type != TGA_TYPE_GREY && h.image_type != TGA_TYPE_RLE_RGB)
    TGA_Refuse(file, nullptr, va("LoadTGA: Only type 2 (RGB), 3 (gray), and 10 (RGB) TGA images supported (%s)", name));
  if (h.colormap_type != 0) TGA_Refuse(file, nullptr, va("LoadTGA: colormaps not supported (%s)", name));
  if (h.pixel_size != 32 && h.pixel_size != 24 && h.image_type != TGA_TYPE_GREY)
    TGA_Refuse(file, nullptr, va("LoadTGA: Only 32 or 24 bit images supported (no colormaps) (%s)", name));

  const int columns = h.width, rows = h.height;
  // 16-bit sides: columns x rows x 4 stays below 2^34, so check in 64 bits
  const int64_t numBytes = (int64_t)columns * rows * 4;
  if (!columns || !rows || numBytes > 0x7FFFFFFF)
    TGA_Refuse(file, nullptr, va("LoadTGA: %s has an invalid image size", name));
  const byte *buf = data + TGA_HEADER_SIZE + h.id_length;
  if (buf > end) TGA_Refuse(file, nullptr, va("LoadTGA: %s has an invalid image size", name));

  const int bytesPerPixel = h.pixel_size / 8;
  if (h.image_type != TGA_TYPE_RLE_RGB && (h.pixel_size == 8 || h.pixel_size == 24 || h.pixel_size == 32) &&
      (int64_t)columns * rows * bytesPerPixel > end - buf)
    TGA_Refuse(file, nullptr, va("LoadTGA: %s has an invalid image size", name));

  // A run-length packet is a header byte and at most one pixel for up to
  // 128 pixels: a file too short to hold the picture even so is refused
  // before its pixels are allocated.
  if (h.image_type == TGA_TYPE_RLE_RGB && bytesPerPixel &&
      (int64_t)columns * rows > (end - buf) / (1 + bytesPerPixel) * TGA_MAX_RUN + TGA_MAX_RUN)
    TGA_Refuse(file, nullptr, va("LoadTGA: %s has an invalid image size", name));

  // Refused before the pixels are allocated: an odd pixel size skips the
  // checks of the file's length above, so its claimed sides are unbounded.
  const brboolean runLength = h.image_type == TGA_TYPE_RLE_RGB ? brtrue : brfalse;
  if ((!runLength && h.pixel_size != 8 && h.pixel_size != 24 && h.pixel_size != 32) ||
      (runLength && h.pixel_size != 24 && h.pixel_size != 32))
    TGA_Refuse(file, nullptr, va("LoadTGA: illegal pixel_size '%d' in file '%s'", h.pixel_size, name));

  *width = columns;
  *height = rows;
  byte *targa_rgba = (byte *)ri.Z_Malloc((int)numBytes);

  if (!runLength) {
    for (int row = rows - 1; row >= 0; row--) {
      byte *p = targa_rgba + row * columns * 4;
      for (int column = 0; column < columns; column++, p += 4) {
        if (h.pixel_size == 8) {
          p[0] = p[1] = p[2] = buf[0];
          p[3] = alphaByte;
        } else {
          p[0] = buf[2];
          p[1] = buf[1];
          p[2] = buf[0];
          p[3] = h.pixel_size == 32 ? buf[3] : alphaByte;
        }
        buf += bytesPerPixel;
      }
    }
  } else {
    int row = rows - 1, column = 0;
    byte *p = targa_rgba + row * columns * 4;
    while (row >= 0) {
      if (buf >= end) TGA_Refuse(file, targa_rgba, va("LoadTGA: %s has an invalid image size", name));
      const byte packetHeader = *buf++;
      const int packetSize = (packetHeader & 0x7F) + 1;
      const brboolean run = (packetHeader & 0x80) ? brtrue : brfalse;
      byte colour[4];
      if (run) {
        if (end - buf < bytesPerPixel) TGA_Refuse(file, targa_rgba, va("LoadTGA: %s has an invalid image size", name));
        colour[0] = buf[2];
        colour[1] = buf[1];
        colour[2] = buf[0];
        colour[3] = bytesPerPixel == 4 ? buf[3] : alphaByte;
        buf += bytesPerPixel;
      }
      for (int j = 0; j < packetSize && row >= 0; j++) {
        if (!run) {
          if (end - buf < bytesPerPixel) TGA_Refuse(file, targa_rgba, va("LoadTGA: %s has an invalid image size", name));
          colour[0] = buf[2];
          colour[1] = buf[1];
          colour[2] = buf[0];
          colour[3] = bytesPerPixel == 4 ? buf[3] : alphaByte;
          buf += bytesPerPixel;
        }
        memcpy(p, colour, 4);
        p += 4;
        // a packet may go on past the end of a row, into the row above
        if (++column == columns) {
          column = 0;
          if (--row >= 0) p = targa_rgba + row * columns * 4;
        }
      }
    }
  }

  if (h.attributes & TGA_ATTR_TOP_FIRST) {
    byte *temp = (byte *)ri.Hunk_AllocateTempMemory(columns * 4);
    for (int row = 0; row < rows / 2; row++) {
      byte *a = targa_rgba + row * columns * 4, *b = targa_rgba + (rows - 1 - row) * columns * 4;
      memcpy(temp, a, columns * 4);
      memcpy(a, b, columns * 4);
      memcpy(b, temp, columns * 4);
    }
    ri.Hunk_FreeTempMemory(temp);
  }
  *pic = targa_rgba;
  ri.FS_FreeFile(file);
}
