// tr_image_exr.cpp: the floating-point lightmap reader (".hdr" files: a
// text header with the format and the resolution, then raw little-endian
// float triples) and its conversion to half floats.
// Keeps no state. Files come from packs: the sizes from the header are
// checked against the bytes that follow before any pixel is read; the
// results are on the general heap and the caller frees them.
#include "tr_local.h"

#include <Imath/half.h>

// ---- constants
#define RGBE_BYTES_PER_PIXEL 12  // three 32-bit floats

static float RGBE_Float(const byte *p) {
  const uint32_t v = (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
  float f;
  memcpy(&f, &v, sizeof(f));
  return f;
}

// A header word that must follow on the same line; prints the complaint
// and answers false when another one is found.
static brboolean RGBE_Expect(char **p, const char *want, const char **token) {
  *token = COM_ParseExt2(p, brfalse);
  if (!Br_stricmp(*token, want)) return brtrue;
  ri.Printf(PRINT_ALL, "LoadRGBE: Expected '%s' found instead '%s'\n", want, *token);
  return brfalse;
}

void LoadRGBEToFloats(const char *name, float **pic, int *width, int *height, brboolean doGamma, brboolean toneMap,
                      brboolean compensate) {
  *pic = nullptr;
  void *file = nullptr;
  const int length = ri.FS_ReadFile(name, &file);
  if (!file) ri.Error(ERR_DROP, "LoadRGBE: '%s' not found", name);

  char *buf_p = (char *)file;
  brboolean formatFound = brfalse;
  int w = 0, h = 0;
  const char *token = COM_ParseExt2(&buf_p, brtrue);
  while (token[0]) {
    if (!Br_stricmp(token, "FORMAT")) {
      if (RGBE_Expect(&buf_p, "=", &token) && RGBE_Expect(&buf_p, "32", &token) &&
          RGBE_Expect(&buf_p, "-", &token) && RGBE_Expect(&buf_p, "bit_rle_rgbe", &token))
        formatFound = brtrue;
    }
    if (!Br_stricmp(token, "-")) {
      if (RGBE_Expect(&buf_p, "Y", &token)) {
        w = atoi(COM_ParseExt2(&buf_p, brfalse));
        if (RGBE_Expect(&buf_p, "+", &token) && RGBE_Expect(&buf_p, "X", &token)) {
          h = atoi(COM_ParseExt2(&buf_p, brfalse));
          break;
        }
      }
    }
    if (!buf_p) break;
    token = COM_ParseExt2(&buf_p, brtrue);
  }
  // the pixels start after the resolution's line
  if (buf_p) {
    while (*buf_p && *buf_p != '\n') buf_p++;
    if (*buf_p == '\n') buf_p++;
  }
  if (width) *width = w;
  if (height) *height = h;

  if (!formatFound) {
    ri.FS_FreeFile(file);
    ri.Error(ERR_DROP, "LoadRGBE: %s has no format", name);
  }
  const int64_t offset = buf_p ? buf_p - (char *)file : length;
  if (w <= 0 || h <= 0 || (int64_t)w * h * RGBE_BYTES_PER_PIXEL > (int64_t)length - offset) {
    ri.FS_FreeFile(file);
    ri.Error(ERR_DROP, "LoadRGBE: %s has an invalid image size", name);
  }

  const int64_t count = (int64_t)w * h * 3;
  float *floats = (float *)malloc((size_t)count * sizeof(float));
  if (!floats) {
    ri.FS_FreeFile(file);
    ri.Error(ERR_DROP, "LoadRGBE: %s has an invalid image size", name);
  }
  const byte *data = (const byte *)file + offset;
  for (int64_t i = 0; i < count; i++) floats[i] = RGBE_Float(data + i * 4) / 255.0f;
  if (doGamma) {
    const float g = 1.0f / r_hdrLightmapGamma->value;
    for (int64_t i = 0; i < count; i++) floats[i] = powf(floats[i], g);
  }
  if (compensate) {
    const float c = r_hdrLightmapCompensate->value;
    for (int64_t i = 0; i < count; i++) floats[i] /= c;
  }
  *pic = floats;
  ri.FS_FreeFile(file);
}

void LoadRGBEToHalfs(const char *name, unsigned short **halfImage, int *width, int *height) {
  float *floats = nullptr;
  int w = 0, h = 0;
  *halfImage = nullptr;
  LoadRGBEToFloats(name, &floats, &w, &h, brtrue, brfalse, brtrue);
  if (width) *width = w;
  if (height) *height = h;
  if (!floats) return;
  const int64_t count = (int64_t)w * h * 3;
  unsigned short *halves = (unsigned short *)malloc((size_t)count * sizeof(unsigned short));
  if (halves) {
    for (int64_t i = 0; i < count; i++) halves[i] = floats[i] == 0 ? 0 : Imath::half(floats[i]).bits();
  }
  free(floats);
  *halfImage = halves;
}
