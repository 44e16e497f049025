// tr_lightmaps.cpp: the world's precomputed lighting: the lightmaps (the
// map's lightmap lump packed into one atlas texture, or the image files of
// the folder named after the map, 8-bit or floating-point, with their
// deluxe maps) and the light grid that lights models. Owns nothing of its
// own: it fills tr's lightmap lists and atlas fields and the grid fields of
// the world being loaded (s_worldData). Lump bytes and the "gridsize" key
// are outside data: every length and size is checked before it is used,
// and a bad one leaves the world without that lighting, with a warning.
// Main thread, registration only.
#include "tr_local.h"

// ---- limits and constants
#define ATLAS_SMALL_SIZE 1024  // up to ATLAS_SMALL_COUNT lightmaps
// Step is the number of cells along each side of the atlas: 8 x 8 gives the 64 of
// ATLAS_SMALL_COUNT, so change them together. Size / step is 128 texels in both atlases, and a
// cell has to hold LIGHTMAP_SIZE texels each way.
#define ATLAS_SMALL_STEP 8
#define ATLAS_SMALL_COUNT 64
#define ATLAS_LARGE_SIZE 2048
#define ATLAS_LARGE_STEP 16
#define ATLAS_EMPTY_BYTE 128  // cells no lightmap fills stay grey
// Byte 255 is a full turn, so it means the same direction as byte 0.
#define GRID_ANGLE_UNIT (360.0 / 255.0)  // degrees per direction byte

// The warning in R_LoadLightGridBytes spells these numbers out as text; change both together.
static const vec3_t lightGridDefaultSize = {64, 64, 128};

// ---- file order of the external folders

static int LightmapNameChar(char c) {
  // Folds to upper case, so '_' sorts after the letters, and the path separators compare equal.
  if (c >= 'a' && c <= 'z') c = (char)(c - ('a' - 'A'));
  if (c == ':' || c == '\\') c = '/';
  // The signed cast gives the same order whether plain char is signed or not; bytes above 127 come
  // out negative and sort before everything else.
  return (signed char)c;
}

// A qsort callback over an array of char pointers, hence the double indirection. The order is by
// character, not by number: "lm_10" comes before "lm_2", so numbered files need leading zeros. It
// matters because a file's place in the sorted list decides its place in tr.lightmaps or
// tr.deluxemaps.
int LightmapNameCompare(const void *a, const void *b) {
  const char *s1 = *(const char *const *)a, *s2 = *(const char *const *)b;
  for (;; s1++, s2++) {
    const int c1 = LightmapNameChar(*s1), c2 = LightmapNameChar(*s2);
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (!c1) return 0;
  }
}

// ---- the atlas from the lump

static void R_LoadLightmapAtlas(const byte *data, int length) {
  // Starts from the large layout and drops to the small one below once the count is known: 64
  // lightmaps still fit the small atlas, 65 need the large one.
  tr.fatLightmapSize = ATLAS_LARGE_SIZE;
  tr.fatLightmapStep = ATLAS_LARGE_STEP;
  R_SyncRenderThread();
  // The division drops an incomplete lightmap at the end of the lump, so the copy loop never reads
  // past length.
  int n = length / LIGHTMAP_LUMP_BYTES;
  // The copy loop has no bounds check of its own. The large atlas has 16 x 16 = 256 cells, so
  // MAX_LIGHTMAPS must not exceed that unless the atlas grows with it.
  if (n > MAX_LIGHTMAPS) {
    ri.Printf(PRINT_WARNING, "WARNING: number of lightmaps > MAX_LIGHTMAPS\n");
    n = MAX_LIGHTMAPS;
  }
  if (n <= ATLAS_SMALL_COUNT) {
    tr.fatLightmapSize = ATLAS_SMALL_SIZE;
    tr.fatLightmapStep = ATLAS_SMALL_STEP;
  }
  const int size = tr.fatLightmapSize, step = tr.fatLightmapStep;
  byte *atlas = (byte *)ri.Hunk_AllocateTempMemory(size * size * 4);
  memset(atlas, ATLAS_EMPTY_BYTE, (size_t)size * size * 4);
  for (int i = 0; i < n; i++) {
    const byte *src = data + (size_t)i * LIGHTMAP_LUMP_BYTES;
    // Cells fill row by row: with step 8, lightmap 10 lands in column 2 of row 1.
    const int cellX = (i % step) * LIGHTMAP_SIZE, cellY = (i / step) * LIGHTMAP_SIZE;
    for (int y = 0; y < LIGHTMAP_SIZE; y++)
      for (int x = 0; x < LIGHTMAP_SIZE; x++) {
        // The lump holds 3 bytes per texel and the atlas 4, so the two offsets are worked out
        // separately.
        const byte *p = src + (y * LIGHTMAP_SIZE + x) * 3;
        const byte in[4] = {p[0], p[1], p[2], 255};
        byte out[4];
        R_ColorShiftLightingBytes(in, out);
        byte *d = atlas + ((size_t)(cellY + y) * size + cellX + x) * 4;
        // Only colour is copied; the fourth byte keeps the ATLAS_EMPTY_BYTE fill.
        d[0] = out[0], d[1] = out[1], d[2] = out[2];
      }
  }
  tr.fatLightmap = R_CreateImage(va("_fatlightmap%d", 0), atlas, size, size, IF_LIGHTMAP | IF_NOCOMPRESSION,
                                 FT_DEFAULT, WT_CLAMP);
  // The whole lump becomes a single list entry, however many lightmaps it held.
  Com_AddToGrowList(&tr.lightmaps, tr.fatLightmap);
  ri.Hunk_FreeTempMemory(atlas);
}

// ---- external folders

// The folder's files of one extension in lightmap order; null and 0 when
// there are none. Free with FS_FreeFileList.
static char **R_ListLightmapFiles(const char *folder, const char *ext, int *count) {
  *count = 0;
  char **files = ri.FS_ListFiles(folder, ext, count);
  if (!files || *count <= 0) {
    // A list can come back non-null but empty. It is freed here because callers take null to mean
    // there is nothing to free.
    if (files) ri.FS_FreeFileList(files);
    *count = 0;
    return nullptr;
  }
  qsort(files, (size_t)*count, sizeof(char *), LightmapNameCompare);
  return files;
}

// ".png" files, else ".tga" files
static char **R_ListImageLightmaps(const char *folder, int *count) {
  // The two kinds are never mixed: one ".png" file is enough to leave the ".tga" files out. The
  // second call resets count.
  char **files = R_ListLightmapFiles(folder, ".png", count);
  return files ? files : R_ListLightmapFiles(folder, ".tga", count);
}

// Converts an RGBE image to 8-bit RGBA. On failure *ldrImage is null, which is what callers must
// test; width and height may be passed as null. The caller owns the result and releases it with
// ri.Free, while the float buffer in between is released with free.
void LoadRGBEToBytes(const char *name, byte **ldrImage, int *width, int *height) {
  float *floats = nullptr;
  int w = 0, h = 0;
  *ldrImage = nullptr;
  LoadRGBEToFloats(name, &floats, &w, &h, brfalse, brfalse, brfalse);
  if (width) *width = w;
  if (height) *height = h;
  if (!floats) return;
  byte *bytes = (byte *)ri.Z_Malloc(w * h * 4);
  for (int i = 0; i < w * h; i++) {
    float c[3];
    float top = 0;
    for (int j = 0; j < 3; j++) {
      c[j] = floats[i * 3 + j] * 255.0f;
      if (!(c[j] > 0)) c[j] = 0;  // NaN and below zero: black
      if (c[j] > top) top = c[j];
    }
    // Scales the three channels together so that an overbright texel keeps its hue: (510, 255, 51)
    // is halved to (255, 127.5, 25.5) and stored as 255, 127, 25. Clamping each channel alone
    // would shift it towards white.
    if (top > 255) {
      const float scale = 255 / top;
      for (float &v : c) v *= scale;
    }
    // Rounding in the scale can leave a value just above 255, which would not fit the byte.
    for (int j = 0; j < 3; j++) bytes[i * 4 + j] = (byte)(c[j] > 255 ? 255 : c[j]);
    bytes[i * 4 + 3] = 255;
  }
  free(floats);
  *ldrImage = bytes;
}

// Both cvars and each of the listed capabilities are needed; otherwise R_LoadHDRLightmaps converts
// the same files to 8 bits.
static brboolean R_HalfFloatLightmapsUsable(void) {
  return (brboolean)(r_hdrRendering->integer && r_hdrLightmap->integer && glConfig2.framebufferObjectAvailable &&
                     glConfig2.framebufferBlitAvailable && glConfig2.textureFloatAvailable &&
                     glConfig2.textureHalfFloatAvailable);
}

// Rows of half-float RGB are 6 bytes a pixel: odd widths are not multiples
// of the default unpack alignment and would come out skewed.
static image_t *R_LoadHalfFloatLightmap(const char *folder, const char *file) {
  ri.Printf(PRINT_DEVELOPER, "...loading external lightmap as RGB 16 bit half HDR '%s/%s'\n", folder, file);
  char name[MAX_BRPATH];
  Com_sprintf(name, sizeof(name), "%s/%s", folder, file);
  unsigned short *halves = nullptr;
  int width = 0, height = 0;
  LoadRGBEToHalfs(name, &halves, &width, &height);
  if (!halves) return nullptr;
  image_t *image = R_AllocImage(name, brtrue);
  image->type = GL_TEXTURE_2D;
  image->width = image->uploadWidth = (uint16_t)width;
  image->height = image->uploadHeight = (uint16_t)height;
  image->bits = IF_NOPICMIP | IF_RGBA16F;
  image->filterType = FT_NEAREST;
  image->wrapType = WT_CLAMP;
  image->internalFormat = GL_RGBA16F;
  GL_Bind(image);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB16F, width, height, 0, GL_RGB, GL_HALF_FLOAT, halves);
  // Back to GL's default, since this is context state that later uploads would inherit.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  if (glConfig2.generateMipmapAvailable) {
    glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GL_Unbind(image);
  GL_CheckErrors();
  free(halves);
  return image;
}

// Lightmaps come from the ".hdr" files; with deluxe mapping on, the ".png" or ".tga" files of the
// same folder are all deluxe maps. That differs from R_LoadImageLightmaps, where both kinds share
// one list. Without ".hdr" files it returns before looking for deluxe maps.
static void R_LoadHDRLightmaps(const char *folder) {
  R_SyncRenderThread();
  int count;
  char **files = R_ListLightmapFiles(folder, ".hdr", &count);
  if (!files) {
    ri.Printf(PRINT_WARNING, "WARNING: no lightmap files found\n");
    return;
  }
  ri.Printf(PRINT_DEVELOPER, "...loading %i HDR lightmaps\n", count);
  const brboolean halfFloat = R_HalfFloatLightmapsUsable();
  for (int i = 0; i < count; i++) {
    if (halfFloat) {
      image_t *image = R_LoadHalfFloatLightmap(folder, files[i]);
      if (image) Com_AddToGrowList(&tr.lightmaps, image);
      continue;
    }
    ri.Printf(PRINT_DEVELOPER, "...loading external lightmap as RGB8 LDR '%s/%s'\n", folder, files[i]);
    char name[MAX_BRPATH];
    Com_sprintf(name, sizeof(name), "%s/%s", folder, files[i]);
    byte *bytes = nullptr;
    int width = 0, height = 0;
    LoadRGBEToBytes(name, &bytes, &width, &height);
    if (!bytes) continue;
    Com_AddToGrowList(&tr.lightmaps, R_CreateImage(name, bytes, width, height,
                                                   IF_NOPICMIP | IF_NOCOMPRESSION | IF_LIGHTMAP, FT_DEFAULT, WT_CLAMP));
    ri.Free(bytes);
  }
  // Freed before files is reused for the deluxe list below.
  ri.FS_FreeFileList(files);

  if (!tr.worldDeluxeMapping) return;
  files = R_ListImageLightmaps(folder, &count);
  if (!files) {
    ri.Printf(PRINT_WARNING, "WARNING: no lightmap files found\n");
    return;
  }
  ri.Printf(PRINT_DEVELOPER, "...loading %i deluxemaps\n", count);
  for (int i = 0; i < count; i++) {
    ri.Printf(PRINT_DEVELOPER, "...loading external lightmap '%s/%s'\n", folder, files[i]);
    Com_AddToGrowList(&tr.deluxemaps, R_FindImageFile(va("%s/%s", folder, files[i]), IF_NORMALMAP | IF_NOCOMPRESSION,
                                                      FT_DEFAULT, WT_CLAMP, nullptr));
  }
  ri.FS_FreeFileList(files);
}

static void R_LoadImageLightmaps(const char *folder) {
  int count;
  char **files = R_ListImageLightmaps(folder, &count);
  if (!files) {
    ri.Printf(PRINT_WARNING, "WARNING: no lightmap files found\n");
    return;
  }
  ri.Printf(PRINT_DEVELOPER, "...loading %i lightmaps\n", count);
  R_SyncRenderThread();
  for (int i = 0; i < count; i++) {
    ri.Printf(PRINT_DEVELOPER, "...loading external lightmap '%s/%s'\n", folder, files[i]);
    // With deluxe mapping the sorted files alternate: 0, 2, 4 are lightmaps 0, 1, 2 and 1, 3, 5
    // their deluxe maps 0, 1, 2. The pairing rests entirely on the sort order, so a stray image in
    // the folder shifts the pairs after it.
    const brboolean deluxe = (brboolean)(tr.worldDeluxeMapping && (i & 1));
    image_t *image = R_FindImageFile(va("%s/%s", folder, files[i]),
                                     (deluxe ? IF_NORMALMAP : IF_LIGHTMAP) | IF_NOCOMPRESSION, FT_LINEAR, WT_CLAMP,
                                     nullptr);
    Com_AddToGrowList(deluxe ? &tr.deluxemaps : &tr.lightmaps, image);
  }
  ri.FS_FreeFileList(files);
}

// Lump data takes precedence over the folder. tr.worldHDR_RGBE and tr.worldDeluxeMapping are read
// here, so they must be set before the call. The size stays 0 when no atlas is built.
void R_LoadLightmapBytes(const byte *data, int length, const char *bspName) {
  tr.fatLightmapSize = 0;
  if (data && length > 0) {
    R_LoadLightmapAtlas(data, length);
    return;
  }
  char folder[MAX_LIGHTMAP_FOLDER];
  COM_StripExtension3(bspName ? bspName : "", folder, sizeof(folder));
  if (tr.worldHDR_RGBE)
    R_LoadHDRLightmaps(folder);
  else
    R_LoadImageLightmaps(folder);
}

void R_LoadLightmaps(const lump_t *l, const char *bspName) {
  // A missing or empty lump becomes null data with length 0, which sends the loader to the
  // external folder.
  const byte *data = l && l->filelen > 0 ? R_WorldLumpData(l) : nullptr;
  R_LoadLightmapBytes(data, data ? l->filelen : 0, bspName);
}

// ---- the light grid

static brboolean R_GridSizeUsable(const vec3_t size) {
  for (int i = 0; i < 3; i++)
    if (!(isfinite(size[i]) && size[i] > 0)) return brfalse;
  return brtrue;
}

// size is both the fallback and the result, and is left alone on failure. Parsing starts from a
// copy of it and sscanf writes only the numbers it finds, so "32" over (64 64 128) gives (32 64
// 128), and a null value keeps the old size and succeeds.
brboolean R_ParseLightGridSize(const char *value, vec3_t size) {
  vec3_t parsed;
  VectorCopy(size, parsed);
  sscanf(value ? value : "", "%f %f %f", &parsed[0], &parsed[1], &parsed[2]);
  if (!R_GridSizeUsable(parsed)) {
    ri.Printf(PRINT_WARNING, "WARNING: gridsize \"%s\" needs three sizes above 0, keeping (%g %g %g)\n",
              value ? value : "", size[0], size[1], size[2]);
    return brfalse;
  }
  VectorCopy(parsed, size);
  return brtrue;
}

// Direction bytes: polar angle from +Z, then azimuth around it from +X.
static void R_GridDirection(byte polar, byte azimuth, vec3_t dir) {
  // Polar byte 0 is straight up, (0, 0, 1), whatever the azimuth; byte 64 is about 90.4 degrees,
  // close to horizontal.
  const double a = DEG2RAD(polar * GRID_ANGLE_UNIT), b = DEG2RAD(azimuth * GRID_ANGLE_UNIT);
  dir[0] = (float)(cos(b) * sin(a));
  dir[1] = (float)(sin(b) * sin(a));
  dir[2] = (float)cos(a);
}

// a size as the progress line shows it: huge finite sizes do not fit an int
static int R_GridPrintInt(float v) { return v >= (float)INT32_MAX ? INT32_MAX : (int)v; }

// With null data R_GridPoints answers 0, so entities get the fixed fall-back lighting and
// R_LightForPoint answers false.
static void R_GridMismatch(world_t *w) {
  ri.Printf(PRINT_WARNING, "WARNING: light grid mismatch\n");
  w->lightGridData = nullptr;
}

// Fills the grid of s_worldData. The world's models and lightGridSize must be loaded first: the
// bounds come from model 0, and without models the grid is rejected.
void R_LoadLightGridBytes(const byte *data, int length) {
  world_t *w = &s_worldData;
  ri.Printf(PRINT_DEVELOPER, "...loading light grid\n");
  w->lightGridData = nullptr;
  w->numLightGridPoints = 0;
  // a size that would divide by zero or count backwards keeps the default
  if (!R_GridSizeUsable(w->lightGridSize)) {
    ri.Printf(PRINT_WARNING, "WARNING: light grid size (%g %g %g) is not usable, using (64 64 128)\n",
              w->lightGridSize[0], w->lightGridSize[1], w->lightGridSize[2]);
    VectorCopy(lightGridDefaultSize, w->lightGridSize);
  }
  // Must follow the fall-back above, as R_SetupEntityLightingGrid turns positions into cells with
  // this inverse.
  for (int j = 0; j < 3; j++) w->lightGridInverseSize[j] = 1.0f / w->lightGridSize[j];

  // bounds in double, the count in 64 bits: a tiny cell size must not wrap
  // into a count that a short lump matches
  brboolean boundsUsable = (brboolean)(w->models && w->numModels > 0);
  int64_t points = 1;
  for (int j = 0; j < 3; j++) {
    const double size = w->lightGridSize[j];
    const double mins = boundsUsable ? w->models[0].bounds[0][j] : 0, maxs = boundsUsable ? w->models[0].bounds[1][j] : 0;
    // Samples sit on multiples of the cell size inside the model. With size 64 and an extent of
    // -100 to 200, origin is -64 and top 192, giving (192 + 64) / 64 + 1 = 5 samples.
    const double origin = size * ceil(mins / size), top = size * floor(maxs / size);
    const double bound = floor((top - origin) / size + 1);
    w->lightGridOrigin[j] = (float)origin;
    // Written as a negation so that NaN fails too. An axis too thin to contain a multiple of the
    // size gives 0: from 10 to 50 with size 64, origin is 64 and top 0.
    if (!(bound >= 1 && bound <= LIGHT_GRID_MAX_BOUND)) {
      boundsUsable = brfalse;
      w->lightGridBounds[j] = bound > LIGHT_GRID_MAX_BOUND ? LIGHT_GRID_MAX_BOUND + 1 : 0;
    } else {
      w->lightGridBounds[j] = (int)bound;
    }
    points *= w->lightGridBounds[j];
  }
  ri.Printf(PRINT_DEVELOPER, "grid size (%i %i %i)\n", R_GridPrintInt(w->lightGridSize[0]),
            R_GridPrintInt(w->lightGridSize[1]), R_GridPrintInt(w->lightGridSize[2]));
  ri.Printf(PRINT_DEVELOPER, "grid bounds (%i %i %i)\n", w->lightGridBounds[0], w->lightGridBounds[1],
            w->lightGridBounds[2]);
  // The division keeps the byte count computed below within an int.
  if (!boundsUsable || points > INT32_MAX / LIGHT_GRID_POINT_BYTES) {
    R_GridMismatch(w);
    return;
  }
  w->numLightGridPoints = (int)points;
  // The length must match exactly; a longer lump is refused as well, since its samples would
  // belong to other bounds.
  if (!data || length != w->numLightGridPoints * LIGHT_GRID_POINT_BYTES) {
    R_GridMismatch(w);
    return;
  }

  bspGridPoint_t *grid = (bspGridPoint_t *)ri.Hunk_Alloc(w->numLightGridPoints * (int)sizeof(bspGridPoint_t), h_low);
  for (int i = 0; i < w->numLightGridPoints; i++) {
    // Each point is three ambient bytes, three directed bytes, then the polar and azimuth
    // direction bytes.
    const byte *p = data + (size_t)i * LIGHT_GRID_POINT_BYTES;
    bspGridPoint_t *gp = &grid[i];
    const byte ambient[4] = {p[0], p[1], p[2], 255}, directed[4] = {p[3], p[4], p[5], 255};
    byte a[4], d[4];
    R_ColorShiftLightingBytes(ambient, a);
    R_ColorShiftLightingBytes(directed, d);
    for (int j = 0; j < 3; j++) {
      gp->ambientColor[j] = a[j] / 255.0f;
      gp->directedColor[j] = d[j] / 255.0f;
    }
    gp->ambientColor[3] = gp->directedColor[3] = 1;
    R_GridDirection(p[6], p[7], gp->direction);
  }
  const int *b = w->lightGridBounds;
  for (int z = 0; z < b[2]; z++)
    for (int y = 0; y < b[1]; y++)
      for (int x = 0; x < b[0]; x++) {
        // x runs fastest, then y, then z, the same strides R_SetupEntityLightingGrid uses. With
        // bounds (5 4 3), sample (1, 2, 1) is 1 + 10 + 20 = 31.
        bspGridPoint_t *gp = &grid[x + y * b[0] + z * b[0] * b[1]];
        gp->origin[0] = w->lightGridOrigin[0] + x * w->lightGridSize[0];
        gp->origin[1] = w->lightGridOrigin[1] + y * w->lightGridSize[1];
        gp->origin[2] = w->lightGridOrigin[2] + z * w->lightGridSize[2];
      }
  // Set only once the points are filled in; the early returns above leave it null.
  w->lightGridData = grid;
  ri.Printf(PRINT_DEVELOPER, "%i light grid points created\n", w->numLightGridPoints);
}

void R_LoadLightGrid(const lump_t *l) {
  // A missing or empty lump arrives as null data and ends as a grid mismatch, not as an error.
  const byte *data = l && l->filelen > 0 ? R_WorldLumpData(l) : nullptr;
  R_LoadLightGridBytes(data, data ? l->filelen : 0);
}
