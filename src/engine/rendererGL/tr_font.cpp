// tr_font.cpp: fonts for the console and the game modules: bitmap fonts
// read from prepared glyph tables, and scalable fonts rasterised by
// FreeType into 512-pixel glyph pages, 256 code points at a time and only
// when text first asks for them.
// Owns the 16 font slots with their use counts (all callers, modules), the
// 16-entry font file cache, the shared empty glyph block and the FreeType
// library handle. Font files and point sizes are outside input: the bitmap
// table is read only within its checked length, a glyph that can never fit
// a page is left out instead of written past it, and a registration name
// too long for its page names is refused. Main thread only; every slot is
// released at each renderer shutdown.
#include "tr_local.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

// ---- limits
#define MAX_FONTS 16
#define MAX_FONT_FILES 16
#define FONT_PAGE_SIZE 512
#define FONT_PAGE_LIMIT 510       // a row ends before this column; a glyph this wide never fits
#define FONT_PAGE_LAST_ROW 509    // rows below this hold nothing
#define FONT_DEFAULT_POINTS 12
#define FONT_MAX_POINTS 0xFFFF    // FreeType's sizes are 16-bit pixels; more overflows its 26.6 sizes
#define FONT_BITMAP_MIN 20485     // 256 records, the scale and a name of 1 .. 64 bytes
#define FONT_BITMAP_MAX 20548
#define FONT_GLYPH_RECORD 80
#define FONT_SCALE_OFFSET (GLYPHS_PER_FONT * FONT_GLYPH_RECORD)
#define FONT_SCALE_MIN 24.0f
#define FONT_SCALE_MAX 64.0f
#define FONT_REPLACEMENT_CHAR 0xFFFD
#define FONT_LAST_CODE_POINT 0x10FFFF
// the longest page suffix a registration can need: "_<chunk>_<page>_" and ".png"
#define FONT_PAGE_SUFFIX "_4351_255_"
#define FONT_PAGE_EXT ".png"
#define FONT_WORK_NAME 1024

static_assert(sizeof(glyphInfo_t) == FONT_GLYPH_RECORD, "glyph records are the bitmap table's records");

typedef struct {
  void *data;  // general heap
  int length;
  int count;   // users of the bytes; 0: the entry is free
  char name[MAX_FONT_NAME];
} fontFile_t;

// ---- state
static fontInfo_t registeredFont[MAX_FONTS];
static unsigned fontUsage[MAX_FONTS];
static unsigned fontUsageVM[MAX_FONTS];
static fontFile_t fontData[MAX_FONT_FILES];
static glyphInfo_t nullGlyphs[GLYPHS_PER_FONT];
static FT_Library ftLibrary;

// read cursor of the bitmap table being parsed
static const byte *fdFile;
static int fdOffset;

// ---- the font file cache

// The bytes of a font file, shared by every face made from the same name.
// Returns the length, 0 when nothing could be read (*buffer untouched).
static int RE_LoadFontFile(const char *name, void **buffer) {
  fontFile_t *slot = nullptr;
  for (fontFile_t &f : fontData) {
    if (f.count > 0 && !Br_stricmp(f.name, name)) {
      f.count++;
      *buffer = f.data;
      return f.length;
    }
    if (!slot && f.count == 0) slot = &f;
  }
  if (!slot) return 0;

  void *file = nullptr;
  const int length = ri.FS_ReadFile(name, &file);
  if (length <= 0 || !file) {
    if (file) ri.FS_FreeFile(file);
    return 0;
  }
  void *copy = malloc((size_t)length);
  if (!copy) {
    ri.FS_FreeFile(file);
    return 0;
  }
  memcpy(copy, file, (size_t)length);
  ri.FS_FreeFile(file);
  slot->data = copy;
  slot->length = length;
  slot->count = 1;
  Br_strncpyz(slot->name, name, sizeof(slot->name));
  *buffer = copy;
  return length;
}

static void RE_FreeFontFile(void *data) {
  if (!data) return;
  for (fontFile_t &f : fontData) {
    if (f.count > 0 && f.data == data) {
      if (--f.count == 0) {
        free(f.data);
        memset(&f, 0, sizeof(f));
      }
      return;
    }
  }
}

// ---- rasterising

// The glyph's pixel box from its metrics, with up to a pixel of margin on
// each side. Computed wide: a hostile font or point size may give metrics
// near the limits of FT_Pos.
static void R_GetGlyphInfo(FT_GlyphSlot glyph, int64_t *left, int64_t *right, int64_t *width, int64_t *top,
                           int64_t *bottom, int64_t *height, int64_t *pitch) {
  const int64_t bx = glyph->metrics.horiBearingX, by = glyph->metrics.horiBearingY;
  const int64_t w = glyph->metrics.width, h = glyph->metrics.height;
  *left = (bx - 1) & -64;
  *right = (bx + w + 64) & -64;
  *width = (*right - *left) >> 6;
  *top = (by + 64) & -64;
  *bottom = (by - h - 1) & -64;
  *height = (*top - *bottom) >> 6;
  *pitch = (*width + 3) & -4;
}

// Rasterises a loaded glyph into a zone bitmap of 8-bit coverage, or null.
// A glyph too big for any page gets nothing: no page could take it, and its
// bitmap could be larger than memory.
static FT_Bitmap *R_RenderGlyph(FT_GlyphSlot glyph, glyphInfo_t *glyphOut) {
  static FT_Bitmap bitmap;
  int64_t left, right, width, top, bottom, height, pitch;
  R_GetGlyphInfo(glyph, &left, &right, &width, &top, &bottom, &height, &pitch);

  if (glyph->format != FT_GLYPH_FORMAT_OUTLINE) {
    ri.Printf(PRINT_WARNING, "Non-outline fonts are not supported\n");
    return nullptr;
  }
  if (width <= 0 || height <= 0 || pitch >= FONT_PAGE_LIMIT || height > FONT_PAGE_LAST_ROW) return nullptr;

  FT_Outline_Translate(&glyph->outline, (FT_Pos)-left, (FT_Pos)-bottom);
  memset(&bitmap, 0, sizeof(bitmap));
  bitmap.rows = (unsigned)height;
  bitmap.width = (unsigned)pitch;
  bitmap.pitch = (int)pitch;
  bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
  bitmap.num_grays = 256;
  bitmap.buffer = (unsigned char *)ri.Z_Malloc((int)(pitch * height));
  FT_Outline_Get_Bitmap(ftLibrary, &glyph->outline, &bitmap);

  glyphOut->height = (int)height;
  glyphOut->pitch = (int)pitch;
  glyphOut->top = (int)(glyph->metrics.horiBearingY >> 6) + 1;
  glyphOut->bottom = (int)bottom;
  return &bitmap;
}

// Rasterises code point c from the face or, lacking it there, the fallback
// face. With calcHeight it only measures; otherwise it places the bitmap on
// the page at (*xOut, *yOut) and moves on, or sets *xOut to -1 when the page
// is full. Returns false when c yields no glyph (out is then zero).
static bool RE_ConstructGlyphInfo(unsigned char *imageOut, int *xOut, int *yOut, int *maxHeight, FT_Face face,
                                  FT_Face fallback, int c, bool calcHeight, glyphInfo_t *out) {
  memset(out, 0, sizeof(*out));
  if (!face) return false;
  FT_UInt index = FT_Get_Char_Index(face, (FT_ULong)c);
  if (index == 0 && fallback) {
    index = FT_Get_Char_Index(fallback, (FT_ULong)c);
    face = fallback;
  }
  if (index == 0) return false;
  if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) return false;
  FT_Bitmap *bitmap = R_RenderGlyph(face->glyph, out);
  if (!bitmap) return false;
  out->xSkip = (int)(face->glyph->metrics.horiAdvance >> 6) + 1;
  if (out->height > *maxHeight) *maxHeight = out->height;

  bool placed = true;
  if (!calcHeight) {
    if (*xOut + out->pitch >= FONT_PAGE_LIMIT) {
      *xOut = 0;
      *yOut += *maxHeight + 1;
    }
    if (*yOut + *maxHeight > FONT_PAGE_LAST_ROW) {
      *xOut = -1;
      placed = false;
    } else {
      // fits: x + pitch < 510 and y + height <= 509, inside the page
      for (int row = 0; row < out->height; row++)
        memcpy(imageOut + (size_t)(*yOut + row) * FONT_PAGE_SIZE + *xOut, bitmap->buffer + (size_t)row * out->pitch,
               (size_t)out->pitch);
      out->imageWidth = out->pitch;
      out->imageHeight = out->height;
      out->s = (float)*xOut / FONT_PAGE_SIZE;
      out->t = (float)*yOut / FONT_PAGE_SIZE;
      out->s2 = out->s + (float)out->pitch / FONT_PAGE_SIZE;
      out->t2 = out->t + (float)out->height / FONT_PAGE_SIZE;
      out->shaderName[0] = 1;  // placed: the page's material is entered when the page is stored
      *xOut += out->pitch + 1;
    }
  }
  ri.Free(bitmap->buffer);
  bitmap->buffer = nullptr;
  if (!placed) memset(out, 0, sizeof(*out));
  return placed;
}

// ---- pages

// A filled page (its rows above yEnd) becomes a texture and a material,
// entered in glyphs from .. to - 1 of the chunk.
void RE_StoreImage(fontInfo_t *font, int chunk, int page, int from, int to, const unsigned char *bitmap, int yEnd) {
  int h = FONT_PAGE_SIZE;
  if (yEnd < 255) {
    h = 256;
    while (h / 2 - 1 > yEnd) h /= 2;
  }
  const float scale = (float)FONT_PAGE_SIZE / (float)h;
  glyphInfo_t *glyphs = font->glyphBlock[chunk];
  for (int i = from; i < to; i++) {
    glyphs[i].t *= scale;
    glyphs[i].t2 *= scale;
  }

  const int pixels = FONT_PAGE_SIZE * h;
  int maxCoverage = 0;
  for (int i = 0; i < pixels; i++)
    if (bitmap[i] > maxCoverage) maxCoverage = bitmap[i];
  byte *out = (byte *)ri.Z_Malloc(pixels * 2);
  for (int i = 0; i < pixels; i++) {
    out[i * 2] = 255;
    out[i * 2 + 1] = maxCoverage ? (byte)(bitmap[i] * 255 / maxCoverage) : 0;
  }

  char name[MAX_FONT_NAME];
  Com_sprintf(name, sizeof(name), "%s_%i_%i_%i.png", font->name, chunk, page, font->pointSize);
  image_t *image = R_CreateGlyph(name, out, FONT_PAGE_SIZE, h);
  const brhandle_t handle = RE_RegisterShaderFromImage(name, image, brfalse);
  ri.Free(out);

  for (int i = from; i < to; i++) {
    if (glyphs[i].shaderName[0] != 1) continue;
    glyphs[i].glyph = handle;
    Br_strncpyz(glyphs[i].shaderName, name, sizeof(glyphs[i].shaderName));
  }
}

// Prepares the glyph block of one chunk of a record; chunks without any
// glyph share the empty block. Leaves the chunk unprepared only when the
// page buffer is not available.
void RE_RenderChunk(fontInfo_t *font, int chunk) {
  if (chunk < 0 || chunk >= GLYPH_CHUNKS || font->glyphBlock[chunk]) return;
  FT_Face face = (FT_Face)font->face, fallback = (FT_Face)font->fallback;
  const int base = chunk * GLYPHS_PER_FONT;
  auto codePoint = [base](int i) { return base + i == 0 ? FONT_REPLACEMENT_CHAR : base + i; };

  unsigned char *page = (unsigned char *)ri.Z_Malloc(FONT_PAGE_SIZE * FONT_PAGE_SIZE);
  if (!page) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: ri.Malloc failure during output image creation.\n");
    return;
  }

  int x = 0, y = 0, maxHeight = 0;
  glyphInfo_t g;
  bool any = false;
  for (int i = 0; i < GLYPHS_PER_FONT; i++)
    if (RE_ConstructGlyphInfo(page, &x, &y, &maxHeight, face, fallback, codePoint(i), true, &g)) any = true;
  if (!any) {
    ri.Free(page);
    font->glyphBlock[chunk] = nullGlyphs;
    return;
  }

  glyphInfo_t *glyphs = font->glyphBlock[chunk] =
      (glyphInfo_t *)ri.Z_Malloc(sizeof(glyphInfo_t) * GLYPHS_PER_FONT);
  int pageNum = 0, from = 0;
  bool pageHasGlyph = false;
  x = y = 0;
  for (int i = 0; i < GLYPHS_PER_FONT;) {
    if (RE_ConstructGlyphInfo(page, &x, &y, &maxHeight, face, fallback, codePoint(i), false, &g)) {
      glyphs[i] = g;
      pageHasGlyph = true;
    }
    if (x == -1) {
      const int yEnd = y + maxHeight + 1;
      x = y = 0;
      // a glyph that does not fit even an empty page stays without one
      if (!pageHasGlyph) {
        i++;
        continue;
      }
      RE_StoreImage(font, chunk, pageNum, from, i, page, yEnd);
      memset(page, 0, FONT_PAGE_SIZE * FONT_PAGE_SIZE);
      from = i;
      pageNum++;
      pageHasGlyph = false;
      continue;
    }
    i++;
  }
  if (pageHasGlyph) RE_StoreImage(font, chunk, pageNum, from, GLYPHS_PER_FONT, page, y + maxHeight + 1);
  ri.Free(page);
}

// ---- the bitmap table

static int readInt(void) {
  int v;
  memcpy(&v, fdFile + fdOffset, 4);  // the table is little-endian, like the machine
  fdOffset += 4;
  return v;
}

static float readFloat(void) {
  float v;
  memcpy(&v, fdFile + fdOffset, 4);
  fdOffset += 4;
  return v;
}

// Reads the 256 records of a bitmap table of checked length and registers
// their page materials. Returns false when the file could not be read.
static bool RE_LoadBitmapFont(const char *fileName, const char *registrationName, int pointSize, fontInfo_t *font) {
  void *buffer = nullptr;
  const int length = ri.FS_ReadFile(fileName, &buffer);
  if (!buffer) return false;
  if (length < FONT_BITMAP_MIN || length > FONT_BITMAP_MAX) {
    ri.FS_FreeFile(buffer);
    return false;
  }
  fdFile = (const byte *)buffer;
  fdOffset = 0;
  glyphInfo_t *glyphs = font->glyphBlock[0] = (glyphInfo_t *)ri.Z_Malloc(sizeof(glyphInfo_t) * GLYPHS_PER_FONT);
  int height = 0;
  for (int i = 0; i < GLYPHS_PER_FONT; i++) {
    glyphInfo_t *g = &glyphs[i];
    g->height = readInt();
    g->top = readInt();
    g->bottom = readInt();
    g->pitch = readInt();
    g->xSkip = readInt();
    g->imageWidth = readInt();
    g->imageHeight = readInt();
    g->s = readFloat();
    g->t = readFloat();
    g->s2 = readFloat();
    g->t2 = readFloat();
    g->glyph = readInt();
    // the name may fill its field without a terminator: 31 characters at most
    memcpy(g->shaderName, fdFile + fdOffset, MAX_FONT_SHADER_NAME - 1);
    g->shaderName[MAX_FONT_SHADER_NAME - 1] = 0;
    fdOffset += MAX_FONT_SHADER_NAME;
    if (g->height > height) height = g->height;
  }
  font->pointSize = pointSize;
  font->height = height;
  font->glyphScale = readFloat();
  Br_strncpyz(font->name, registrationName, sizeof(font->name));
  ri.FS_FreeFile(buffer);
  fdFile = nullptr;

  for (int i = 0; i < GLYPHS_PER_FONT; i++) glyphs[i].glyph = RE_RegisterShaderNoMip(glyphs[i].shaderName);
  return true;
}

// ---- scalable fonts

// A face made from a cached font file, at the point size; null with the
// matching warning, having given back whatever it obtained.
static FT_Face RE_LoadFace(const char *fileName, int pointSize, void **data) {
  char name[MAX_FONT_NAME];
  Br_strncpyz(name, fileName, sizeof(name));
  *data = nullptr;
  const int length = RE_LoadFontFile(name, data);
  if (length <= 0) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: Unable to read font file %s\n", name);
    return nullptr;
  }
  FT_Face face = nullptr;
  if (FT_New_Memory_Face(ftLibrary, (const FT_Byte *)*data, length, 0, &face)) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: FreeType2, unable to allocate new face.\n");
    RE_FreeFontFile(*data);
    *data = nullptr;
    return nullptr;
  }
  if (pointSize > FONT_MAX_POINTS || FT_Set_Char_Size(face, pointSize << 6, pointSize << 6, 72, 72)) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: FreeType2, Unable to set face char size.\n");
    FT_Done_Face(face);
    RE_FreeFontFile(*data);
    *data = nullptr;
    return nullptr;
  }
  return face;
}

static bool RE_LoadScalableFont(const char *fontName, const char *fallbackName, const char *registrationName,
                                int pointSize, fontInfo_t *font) {
  if (!ftLibrary) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: FreeType not initialized.\n");
    return false;
  }
  Br_strncpyz(font->name, registrationName, sizeof(font->name));
  void *faceData = nullptr, *fallbackData = nullptr;
  FT_Face face = RE_LoadFace(fontName, pointSize, &faceData);
  if (!face) {
    memset(font, 0, sizeof(*font));
    return false;
  }
  FT_Face fallback = nullptr;
  if (fallbackName) {
    fallback = RE_LoadFace(fallbackName, pointSize, &fallbackData);
    if (!fallback) {
      FT_Done_Face(face);
      RE_FreeFontFile(faceData);
      memset(font, 0, sizeof(*font));
      return false;
    }
  }

  font->face = face;
  font->faceData = faceData;
  font->fallback = fallback;
  font->fallbackData = fallbackData;
  font->pointSize = pointSize;
  float c = r_fontScale->value;
  if (!(c >= FONT_SCALE_MIN)) c = FONT_SCALE_MIN;  // also when not a number
  if (c > FONT_SCALE_MAX) c = FONT_SCALE_MAX;
  font->glyphScale = c / (float)pointSize;
  font->height = (int)ceil((double)face->height * (double)face->size->metrics.y_scale * font->glyphScale /
                           4194304.0);
  RE_RenderChunk(font, 0);
  return true;
}

// ---- registration

static fontHandle_t RE_RegisterFont_Internal(const char *fontName, const char *fallbackName, int pointSize,
                                             fontInfo_t *font) {
  if (pointSize < 1) pointSize = FONT_DEFAULT_POINTS;
  if (!fontName) fontName = "";
  R_SyncRenderThread();

  // Names are built wide and checked before use: each page is found again
  // by its name, so a name whose page suffix would be cut makes pages
  // share one material.
  char stripped[FONT_WORK_NAME], fallbackStripped[FONT_WORK_NAME];
  char bitmapName[MAX_FONT_NAME], registrationName[FONT_WORK_NAME];
  COM_StripExtension2(fontName, stripped, sizeof(stripped));
  if (!Br_stricmp(stripped, fontName)) {
    Com_sprintf(bitmapName, sizeof(bitmapName), "fonts/fontImage_%i.dat", pointSize);
    Com_sprintf(registrationName, sizeof(registrationName), "%s#%d", stripped, pointSize);
    fallbackName = nullptr;
  } else {
    Com_sprintf(bitmapName, sizeof(bitmapName), "fonts/%s_%i.dat", stripped, pointSize);
    if (fallbackName) {
      COM_StripExtension2(fallbackName, fallbackStripped, sizeof(fallbackStripped));
      Com_sprintf(registrationName, sizeof(registrationName), "%s#%s#%d", stripped, fallbackStripped, pointSize);
    } else {
      Com_sprintf(registrationName, sizeof(registrationName), "%s#%d", stripped, pointSize);
    }
  }
  char sizeDigits[16];
  Com_sprintf(sizeDigits, sizeof(sizeDigits), "%d", pointSize);
  if (strlen(registrationName) + strlen(FONT_PAGE_SUFFIX) + strlen(sizeDigits) + strlen(FONT_PAGE_EXT) >=
      MAX_FONT_NAME) {
    ri.Printf(PRINT_WARNING, "WARNING: RE_RegisterFont: font name %s too long for its glyph pages\n",
              registrationName);
    memset(font, 0, sizeof(*font));
    return -1;
  }

  int freeSlot = -1;
  for (int i = 0; i < MAX_FONTS; i++) {
    if (fontUsage[i] == 0) {
      if (freeSlot < 0) freeSlot = i;
      continue;
    }
    if (registeredFont[i].pointSize == pointSize && !Br_stricmp(registeredFont[i].name, registrationName)) {
      memcpy(font, &registeredFont[i], sizeof(*font));
      fontUsage[i]++;
      return i;
    }
  }

  memset(font, 0, sizeof(*font));
  if (freeSlot < 0) {
    ri.Printf(PRINT_WARNING, "RE_RegisterFont: Too many fonts registered already.\n");
    return -1;
  }

  const int length = ri.FS_ReadFile(bitmapName, nullptr);
  bool loaded;
  if (length >= FONT_BITMAP_MIN && length <= FONT_BITMAP_MAX &&
      RE_LoadBitmapFont(bitmapName, registrationName, pointSize, font))
    loaded = true;
  else
    loaded = RE_LoadScalableFont(fontName, fallbackName, registrationName, pointSize, font);
  if (!loaded) return -1;

  memcpy(&registeredFont[freeSlot], font, sizeof(*font));
  fontUsage[freeSlot]++;
  return freeSlot;
}

static void RE_UnregisterFont_Internal(fontHandle_t handle) {
  if (handle < 0 || handle >= MAX_FONTS || fontUsage[handle] == 0) return;
  if (--fontUsage[handle] > 0) return;

  fontInfo_t *font = &registeredFont[handle];
  if (font->face) FT_Done_Face((FT_Face)font->face);
  RE_FreeFontFile(font->faceData);
  if (font->fallback) FT_Done_Face((FT_Face)font->fallback);
  RE_FreeFontFile(font->fallbackData);
  for (glyphInfo_t *&block : font->glyphBlock)
    if (block && block != nullGlyphs) ri.Free(block);
  memset(font, 0, sizeof(*font));
  // a released slot answers no module, whoever gave back the last use
  fontUsageVM[handle] = 0;
}

void RE_RegisterFont(const char *fontName, const char *fallbackName, int pointSize, fontInfo_t *font) {
  RE_RegisterFont_Internal(fontName, fallbackName, pointSize, font);
}

void RE_RegisterFontVM(const char *fontName, const char *fallbackName, int pointSize, fontMetrics_t *metrics) {
  static fontInfo_t scratch;  // too big for the stack; the slot keeps the record
  const fontHandle_t h = RE_RegisterFont_Internal(fontName, fallbackName, pointSize, &scratch);
  if (h < 0) {
    metrics->handle = -1;
    return;
  }
  fontUsageVM[h]++;
  metrics->handle = h;
  metrics->isBitmap = scratch.face ? brtrue : brfalse;  // set for scalable fonts: modules rely on it
  metrics->pointSize = scratch.pointSize;
  metrics->height = scratch.height;
  metrics->glyphScale = scratch.glyphScale;
  memset(&scratch, 0, sizeof(scratch));
}

void RE_UnregisterFont(fontInfo_t *font) {
  if (!font) {
    for (int i = 0; i < MAX_FONTS; i++) {
      if (fontUsage[i] == 0) continue;
      fontUsage[i] = 1;
      RE_UnregisterFont_Internal(i);
      fontUsageVM[i] = 0;
    }
    return;
  }
  for (int i = 0; i < MAX_FONTS; i++) {
    if (fontUsage[i] && registeredFont[i].pointSize == font->pointSize &&
        !Br_stricmp(registeredFont[i].name, font->name)) {
      RE_UnregisterFont_Internal(i);
      return;
    }
  }
}

void RE_UnregisterFontVM(fontHandle_t handle) {
  if (handle < 0 || handle >= MAX_FONTS || fontUsageVM[handle] == 0) return;
  fontUsageVM[handle]--;
  RE_UnregisterFont_Internal(handle);
}

// ---- glyphs

void RE_GlyphChar(fontInfo_t *font, int ch, glyphInfo_t *glyph) {
  if (!font) {
    memset(glyph, 0, sizeof(*glyph));
    return;
  }
  if (ch < 0 || ch > FONT_LAST_CODE_POINT || (ch >= 0xD800 && ch <= 0xDFFF) || ch == FONT_REPLACEMENT_CHAR) ch = 0;
  const int chunk = ch / GLYPHS_PER_FONT, index = ch % GLYPHS_PER_FONT;
  if (!font->glyphBlock[chunk]) RE_RenderChunk(font, chunk);
  const glyphInfo_t *g = font->glyphBlock[chunk] ? &font->glyphBlock[chunk][index] : nullptr;
  if (g && !g->glyph) g = font->glyphBlock[0];  // U+FFFD of a scalable font sits at code point 0
  if (g)
    memcpy(glyph, g, sizeof(*glyph));
  else
    memset(glyph, 0, sizeof(*glyph));
}

void RE_Glyph(fontInfo_t *font, const char *str, glyphInfo_t *glyph) {
  RE_GlyphChar(font, (int)Br_UTF8CodePoint(str), glyph);
}

void RE_GlyphCharVM(fontHandle_t handle, int ch, glyphInfo_t *glyph) {
  if (handle < 0 || handle >= MAX_FONTS || fontUsageVM[handle] == 0) {
    memset(glyph, 0, sizeof(*glyph));
    return;
  }
  RE_GlyphChar(&registeredFont[handle], ch, glyph);
}

void RE_GlyphVM(fontHandle_t handle, const char *str, glyphInfo_t *glyph) {
  RE_GlyphCharVM(handle, str ? (int)Br_UTF8CodePoint(str) : 0, glyph);
}

// ---- the library

void R_InitFreeType(void) {
  if (ftLibrary) return;  // still running: a start without a shutdown between
  if (FT_Init_FreeType(&ftLibrary)) {
    ftLibrary = nullptr;
    ri.Printf(PRINT_WARNING, "R_InitFreeType: Unable to initialize FreeType.\n");
  }
}

// Releases every font, bitmap fonts too (they need no library, but no
// record may outlive the renderer), then stops the library.
void R_DoneFreeType(void) {
  RE_UnregisterFont(nullptr);
  if (ftLibrary) {
    FT_Done_FreeType(ftLibrary);
    ftLibrary = nullptr;
  }
}

void R_FontTables(fontTables_t *out) {
  out->fonts = registeredFont;
  out->usage = fontUsage;
  out->usageVM = fontUsageVM;
  out->nullGlyphs = nullGlyphs;
  out->maxFonts = MAX_FONTS;
  out->fileCounts = [](int i) { return i >= 0 && i < MAX_FONT_FILES ? fontData[i].count : 0; };
  out->running = [] { return (brboolean)(ftLibrary != nullptr); };
}
