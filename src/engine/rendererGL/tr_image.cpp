// tr_image.cpp: the image cache: the name hash, finding and loading images
// by file name or image program, the upload to GL (sizes, formats, software
// mipmaps, resampling, light scaling), the gamma and intensity tables, the
// texture filter mode, the fog table, font pages and the "imagelist"
// listing.
// Owns r_imageHashTable, the two colour tables and the filter pair of
// mipmapped images; the records live on the hunk and in tr.images.
// Main thread with the GL context current (or the recording GL of the test
// bench). Pixels from the readers are trusted to be width x height x 4
// bytes: the readers check their files before they hand pixels over.
#include "tr_local.h"

// ---- constants
#define MAX_IMAGE_PROGRAM_FILE MAX_BRPATH  // a file name inside a program is cut to 63 bytes
#define NUM_MIP_BLEND_COLORS 16

// ---- state
image_t *r_imageHashTable[IMAGE_FILE_HASH_SIZE];
// Both tables are filled by R_SetColorMappings, and R_LightScaleTexture bakes them into pixels at
// upload. Until that has run they hold zeros, so a texture scaled through them would turn black.
byte s_gammatable[256];
byte s_intensitytable[256];
// The pair used for FT_DEFAULT images only. GL_TextureMode changes it and refilters the images
// that exist, while later uploads pick it up in R_SetImageFilter.
int gl_filter_min = GL_LINEAR_MIPMAP_NEAREST;
int gl_filter_max = GL_LINEAR;

// The order is the search order of R_LoadImageFile: for a bare name the first reader that delivers
// pixels wins, so a .png hides a .tga of the same name.
const imageExtToLoaderMap_t imageLoaders[4] = {
    {"png", LoadPNG},
    {"tga", LoadTGA},
    {"jpg", LoadJPG},
    {"jpeg", LoadJPG},
};

typedef struct {
  const char *name;
  int minimize, maximize;
} textureMode_t;

// Magnification has no mipmap modes in GL, so the last column holds just GL_NEAREST or GL_LINEAR
// whatever the minifying filter is.
static const textureMode_t modes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};

// One row per mip level, as red, green, blue and blend weight. The weight of 0 in the first row
// leaves the base level untinted; after it red, green and blue take turns.
static const byte mipBlendColors[NUM_MIP_BLEND_COLORS][4] = {
    {0, 0, 0, 0},         {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},     {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}, {255, 0, 0, 128}, {0, 255, 0, 128},
    {0, 0, 255, 128},     {255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128},
};

// ---- the name hash and the records

long GenerateImageHashValue(const char *fname) {
  // A sum of letters weighted by position, so order counts: "ab" gives 97*119 + 98*120 = 23303 and
  // "ba" gives 23302.
  long hash = 0;
  for (int i = 0; fname[i]; i++) {
    // The signed type gives bytes above 127 the same value on every platform, whether plain char
    // is signed there or not.
    signed char letter = (signed char)fname[i];
    // Case and slash direction are folded so that spellings of one path land in one chain. Without
    // the case folding, the case-blind search in R_FindImageFile would look in the wrong chain and
    // load the image twice.
    if (letter >= 'A' && letter <= 'Z') letter = (signed char)(letter - 'A' + 'a');
    if (letter == '\\') letter = '/';
    hash += (long)letter * (i + 119);
  }
  // The mask works as a modulo only while the table size is a power of two. It also turns a
  // negative sum into a valid index.
  return hash & (IMAGE_FILE_HASH_SIZE - 1);
}

// Makes a zeroed record with a fresh GL texture name and lists it in tr.images, which
// R_ShutdownImages walks to delete the textures. Nothing is uploaded here, and an existing image
// of the same name is not looked for.
image_t *R_AllocImage(const char *name, brboolean linkIntoHashTable) {
  // The test is >= because the name field also needs room for the terminating zero.
  if (strlen(name) >= MAX_IMAGE_NAME) ri.Error(ERR_DROP, "R_AllocImage: \"%s\" image name is too long", name);
  image_t *image = (image_t *)ri.Hunk_Alloc(sizeof(image_t), h_low);
  memset(image, 0, sizeof(*image));
  GLuint tex = 0;
  glGenTextures(1, &tex);
  image->texnum = tex;
  Com_AddToGrowList(&tr.images, image);
  Br_strncpyz(image->name, name, sizeof(image->name));
  if (linkIntoHashTable) {
    // New records go to the head of the chain, so of two images with the same name the later one
    // is found first.
    const long hash = GenerateImageHashValue(name);
    image->next = r_imageHashTable[hash];
    r_imageHashTable[hash] = image;
  }
  return image;
}

// Registers the image under its name and uploads it as a 2D texture. The pixels stay the caller's
// to free. A null pic reserves storage without contents, since R_UploadImage passes the null on to
// GL.
image_t *R_CreateImage(const char *name, const byte *pic, int width, int height, int bits, filterType_t filterType,
                       wrapType_t wrapType) {
  image_t *image = R_AllocImage(name, brtrue);
  image->type = GL_TEXTURE_2D;
  // The size fields have 16 bits, so a side above 65535 would wrap.
  image->width = (uint16_t)width;
  image->height = (uint16_t)height;
  image->bits = (uint32_t)bits;
  image->filterType = filterType;
  image->wrapType = wrapType;
  // R_UploadImage and R_SetImageFilter act on the bound texture, so the bind has to come first.
  GL_Bind(image);
  R_UploadImage(&pic, 1, image);
  GL_Unbind(image);
  return image;
}

// Skips R_UploadImage on purpose of form: the page goes up at its exact size in two bytes a pixel,
// with no resampling, light scaling, compression or mipmaps.
image_t *R_CreateGlyph(const char *name, const byte *pic, int width, int height) {
  image_t *image = R_AllocImage(name, brtrue);
  image->type = GL_TEXTURE_2D;
  // The upload size is set by hand here because R_UploadImage, which sets it for other images, is
  // not used; the image listing and R_SumOfUsedImages read it.
  image->width = image->uploadWidth = (uint16_t)width;
  image->height = image->uploadHeight = (uint16_t)height;
  image->bits = IF_NOPICMIP;
  image->filterType = FT_LINEAR;
  image->wrapType = WT_CLAMP;
  image->internalFormat = GL_LUMINANCE_ALPHA;
  GL_Bind(image);
  // two bytes a pixel: odd widths make rows that are not 4-byte aligned
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // A page 13 pixels wide has rows of 26 bytes. With an alignment of 4, GL would step 28 bytes
  // from row to row and shear the picture.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE_ALPHA, width, height, 0, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, pic);
  // Back to the GL default, which the four-byte uploads elsewhere fit at every width.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  GL_CheckErrors();
  // There is one level only. GL's default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  GL_CheckErrors();
  GL_Unbind(image);
  return image;
}

// ---- resampling, light scaling and mipmaps

static void PackNormal(const vec3_t n, byte *out) {
  // Maps -1..1 to 1..255, with 0 at 128: -1 gives 1, 0 gives 128 and 1 gives 255. Components
  // outside -1..1 would overflow the byte, so callers normalise first.
  for (int k = 0; k < 3; k++) out[k] = (byte)(int)(n[k] * 127.0f + 128.0f);
}

// Normals that cancel out add up to length zero and have no direction; straight up stands in,
// which is a flat surface.
static void NormalizeOrUp(vec3_t v) {
  if (VectorNormalize(v) == 0) VectorSet(v, 0, 0, 1);
}

// Each output pixel is the mean of four input pixels, taken at one quarter and three quarters of
// the area it covers. The input is left unchanged, so R_UploadImage can pass the caller's pixels
// directly.
void ResampleTexture(unsigned *in, int inwidth, int inheight, unsigned *out, int outwidth, int outheight,
                     brboolean normalMap) {
  // The static tables keep large arrays off the stack but make the function usable by one thread
  // at a time. Wider outputs borrow temporary memory, returned at the end.
  static unsigned fixedP1[MAX_RESAMPLE_WIDTH], fixedP2[MAX_RESAMPLE_WIDTH];
  unsigned *p1 = fixedP1, *p2 = fixedP2, *wide = nullptr;
  if (outwidth > MAX_RESAMPLE_WIDTH) {
    wide = (unsigned *)ri.Hunk_AllocateTempMemory(outwidth * 2 * sizeof(unsigned));
    p1 = wide;
    p2 = wide + outwidth;
  }
  // Steps are 16.16 fixed point. In 32 bits the product would overflow from an input width of
  // 32768 on.
  const int64_t fracstep = (int64_t)inwidth * 0x10000 / outwidth;
  int64_t frac = fracstep >> 2;
  // Both tables hold byte offsets into a row. Shrinking 4 pixels to 2 gives p1 = 0, 8 and p2 = 4,
  // 12, so the first output pixel reads columns 0 and 1 and the second reads 2 and 3.
  for (int i = 0; i < outwidth; i++, frac += fracstep) p1[i] = 4 * (unsigned)(frac >> 16);
  frac = 3 * (fracstep >> 2);
  for (int i = 0; i < outwidth; i++, frac += fracstep) p2[i] = 4 * (unsigned)(frac >> 16);

  for (int i = 0; i < outheight; i++, out += outwidth) {
    // The row pair is chosen the same way: from height 4 to 2, output row 1 reads rows (int)2.5 =
    // 2 and (int)3.5 = 3. Both stay below inheight.
    const byte *inrow = (const byte *)(in + inwidth * (int)((i + 0.25) * inheight / outheight));
    const byte *inrow2 = (const byte *)(in + inwidth * (int)((i + 0.75) * inheight / outheight));
    for (int j = 0; j < outwidth; j++) {
      const byte *pix[4] = {inrow + p1[j], inrow + p2[j], inrow2 + p1[j], inrow2 + p2[j]};
      byte *o = (byte *)(out + j);
      // Normals are decoded, summed as vectors and brought back to unit length, since plain byte
      // averages would come out too short.
      if (normalMap) {
        vec3_t n = {0, 0, 0};
        for (const byte *p : pix)
          for (int k = 0; k < 3; k++) n[k] += p[k] / 127.0f - 1.0f;
        NormalizeOrUp(n);
        PackNormal(n, o);
        o[3] = 255;
      } else {
        for (int k = 0; k < 4; k++) o[k] = (byte)((pix[0][k] + pix[1][k] + pix[2][k] + pix[3][k]) >> 2);
      }
    }
  }
  if (wide) ri.Hunk_FreeTempMemory(wide);
}

// Works in place on colour only and leaves alpha alone. When the display has a gamma ramp,
// R_SetColorMappings hands it the gamma table, so baking gamma into the pixels as well would apply
// it twice.
void R_LightScaleTexture(unsigned *in, int inwidth, int inheight, brboolean onlyGamma) {
  byte *p = (byte *)in;
  const int c = inwidth * inheight;
  if (onlyGamma) {
    if (glConfig.deviceSupportsGamma) return;
    for (int i = 0; i < c; i++, p += 4)
      for (int k = 0; k < 3; k++) p[k] = s_gammatable[p[k]];
    return;
  }
  if (glConfig.deviceSupportsGamma) {
    // A factor of 1 maps each byte to itself, so the pass is skipped.
    if (r_intensity->value == 1.0f) return;
    for (int i = 0; i < c; i++, p += 4)
      for (int k = 0; k < 3; k++) p[k] = s_intensitytable[p[k]];
  } else {
    // Intensity goes first because gamma is not linear: the other order would give different
    // values.
    for (int i = 0; i < c; i++, p += 4)
      for (int k = 0; k < 3; k++) p[k] = s_gammatable[s_intensitytable[p[k]]];
  }
}

// The 4x4 filter of one level, in place; sizes are powers of two here
// (coordinates are masked), and a level one pixel wide is left as it is.
void R_MipMap2(unsigned *in, int inWidth, int inHeight) {
  if (inWidth <= 1) return;
  const int outWidth = inWidth >> 1;
  const int outHeight = inHeight > 1 ? inHeight >> 1 : 1;
  // Each output pixel reads neighbours on all sides, some wrapped from the far edge, so the result
  // needs its own buffer until the level is finished.
  unsigned *temp = (unsigned *)ri.Hunk_AllocateTempMemory(outWidth * outHeight * 4);
  const int inWidthMask = inWidth - 1, inHeightMask = inHeight - 1;
  // One side of the filter. The weights add up to 6, so the full 4x4 square adds up to 36, the
  // divisor below, and an even colour passes through unchanged.
  static const int weights[4] = {1, 2, 2, 1};
  for (int i = 0; i < outHeight; i++) {
    for (int j = 0; j < outWidth; j++) {
      byte *outpix = (byte *)(temp + i * outWidth + j);
      for (int k = 0; k < 4; k++) {
        int total = 0;
        for (int r = 0; r < 4; r++) {
          // The mask wraps around the edges, as tiling textures need: at height 8, row -1 becomes
          // 7. At height 1 the mask is 0 and all four samples use the single row.
          const int row = ((i * 2 - 1 + r) & inHeightMask) * inWidth;
          for (int c = 0; c < 4; c++) {
            const byte *p = (const byte *)&in[row + ((j * 2 - 1 + c) & inWidthMask)];
            total += weights[r] * weights[c] * p[k];
          }
        }
        outpix[k] = (byte)(total / 36);
      }
    }
  }
  memcpy(in, temp, outWidth * outHeight * 4);
  ri.Hunk_FreeTempMemory(temp);
}

// The 2x2 box of one level, in place; a side of 1 averages pairs along the other.
void R_MipMap(byte *in, int width, int height) {
  // The length of an input row is taken before width is halved; afterwards it could not be told
  // from the new width.
  const int row = width * 4;
  byte *out = in;
  width >>= 1;
  height >>= 1;
  if (width == 0 || height == 0) {
    // One of the two is 0 here, so the sum is the number of output pixels: 8x1 gives 4 and 1x4
    // gives 2. A 1x1 level gives 0 and stays as it is.
    width += height;
    for (int i = 0; i < width; i++, out += 4, in += 8)
      for (int k = 0; k < 4; k++) out[k] = (byte)((in[k] + in[k + 4]) >> 1);
    return;
  }
  // The inner loop moves in across one row of the pair and the extra step skips the other. The
  // output never overtakes the input, which is what lets this run in place.
  for (int i = 0; i < height; i++, in += row) {
    for (int j = 0; j < width; j++, out += 4, in += 8)
      for (int k = 0; k < 4; k++) out[k] = (byte)((in[k] + in[k + 4] + in[row + k] + in[row + k + 4]) >> 2);
  }
}

// Normal maps: the four normals of each 2x2 block summed and renormalised.
// A level one pixel high stays as it is; one pixel wide takes vertical pairs.
void R_MipNormalMap(byte *in, int width, int height) {
  if (height <= 1) return;
  const int row = width * 4;
  byte *out = in;
  if (width == 1) {
    for (int i = 0; i < height / 2; i++, out += 4) {
      // In an image one pixel wide, rows follow each other directly in memory, so pixels 2i and
      // 2i+1 are a vertical pair. Writing to i cannot destroy a pair not yet read.
      const byte *pix[2] = {in + (2 * i) * 4, in + (2 * i + 1) * 4};
      vec3_t n = {0, 0, 0};
      int a = 0;
      for (const byte *p : pix) {
        for (int k = 0; k < 3; k++) n[k] += p[k] * (2.0f / 255.0f) - 1.0f;
        // Alpha is no part of the vector, so it gets a plain average; displacement maps carry
        // their height there.
        a += p[3];
      }
      NormalizeOrUp(n);
      PackNormal(n, out);
      out[3] = (byte)(a / 2);
    }
    return;
  }
  width >>= 1;
  height >>= 1;
  for (int i = 0; i < height; i++, in += row) {
    for (int j = 0; j < width; j++, out += 4, in += 8) {
      const byte *pix[4] = {in, in + 4, in + row, in + row + 4};
      vec3_t n = {0, 0, 0};
      int a = 0;
      for (const byte *p : pix) {
        for (int k = 0; k < 3; k++) n[k] += p[k] * (2.0f / 255.0f) - 1.0f;
        a += p[3];
      }
      NormalizeOrUp(n);
      PackNormal(n, out);
      out[3] = (byte)(a / 4);
    }
  }
}

static void R_BlendOverTexture(byte *data, int pixelCount, int level) {
  // Levels past the table use its last row, so very large textures do not read beyond it.
  const byte *blend = mipBlendColors[level < NUM_MIP_BLEND_COLORS ? level : NUM_MIP_BLEND_COLORS - 1];
  const int inverseAlpha = 255 - blend[3];
  for (int i = 0; i < pixelCount; i++, data += 4)
    for (int k = 0; k < 3; k++) data[k] = (byte)((blend[k] * blend[3] + data[k] * inverseAlpha) >> 9);
}

// ---- the upload

void R_UploadSize(const image_t *image, int *scaledWidth, int *scaledHeight) {
  // The steps build on each other: power of two, rounding down, picmip, then the driver limit.
  // With a free choice of size, picmip 1 and a limit of 256, an image of 1024x256 becomes 512x128
  // and then 256x64.
  int w = image->width, h = image->height;
  int sw = w, sh = h;
  if (!glConfig2.textureNPOTAvailable) {
    sw = NearestPowerOfTwo(w);
    sh = NearestPowerOfTwo(h);
  }
  if (r_roundImagesDown->integer) {
    // Applies only to a side that was rounded up, so sides that already had the right size keep
    // it.
    if (sw > w) sw >>= 1;
    if (sh > h) sh >>= 1;
  }
  if (!(image->bits & IF_NOPICMIP)) {
    sw >>= r_picmip->integer;
    sh >>= r_picmip->integer;
  }
  // A strong picmip can shift a small side to nothing: 4 >> 3 is 0, and GL needs at least 1.
  if (sw < 1) sw = 1;
  if (sh < 1) sh = 1;
  const int limit = image->type == GL_TEXTURE_CUBE_MAP ? glConfig2.maxCubeMapTextureSize : glConfig.maxTextureSize;
  // a limit of 0 (no context told us one) must not halve for ever
  while ((sw > limit || sh > limit) && (sw > 1 || sh > 1)) {
    // Both sides halve together to keep the proportions. A side at 1 may drop to 0 on the way and
    // is put back to 1 after the loop.
    sw >>= 1;
    sh >>= 1;
  }
  *scaledWidth = sw < 1 ? 1 : sw;
  *scaledHeight = sh < 1 ? 1 : sh;
}

// The first matching group decides: depth, packed depth and stencil, float, RGBE, then 8-bit
// colour by content. With null data there is nothing to scan, so without the normal map flag the
// image counts as opaque.
GLenum R_UploadInternalFormat(const byte *data, int width, int height, int bits, GLenum *format) {
  *format = GL_RGBA;
  if (bits & (IF_DEPTH16 | IF_DEPTH24 | IF_DEPTH32)) {
    *format = GL_DEPTH_COMPONENT;
    if (bits & IF_DEPTH16) return GL_DEPTH_COMPONENT16;
    if (bits & IF_DEPTH24) return GL_DEPTH_COMPONENT24;
    return GL_DEPTH_COMPONENT32;
  }
  if (bits & IF_PACKED_DEPTH24_STENCIL8) {
    *format = GL_DEPTH_STENCIL;
    return GL_DEPTH24_STENCIL8;
  }
  // Without float texture support these flags are ignored here and the image falls through to the
  // 8-bit formats below.
  if (glConfig2.textureFloatAvailable &&
      (bits & (IF_RGBA16F | IF_RGBA32F | IF_LA16F | IF_LA32F | IF_ALPHA16F | IF_ALPHA32F | IF_RGBA16))) {
    if (bits & IF_RGBA16F) return GL_RGBA16F;
    if (bits & IF_RGBA32F) return GL_RGBA32F;
    if (bits & IF_LA16F) return GL_LUMINANCE_ALPHA16F_ARB;
    if (bits & IF_LA32F) return GL_LUMINANCE_ALPHA32F_ARB;
    if (bits & IF_RGBA16) return GL_RGBA16;
    if (bits & IF_ALPHA16F) return GL_ALPHA16F_ARB;
    return GL_ALPHA32F_ARB;
  }
  // Returned before the alpha scan and the compression choice, so all four channels survive
  // whatever the pixels hold.
  if (bits & IF_RGBE) return GL_RGBA8;

  brboolean hasAlpha = brfalse;
  // Normal maps go by their flags, not their pixels: R_HeightMapToNormalMap writes alpha 0
  // throughout, which the scan would take for real transparency.
  if (bits & IF_NORMALMAP) {
    hasAlpha = (bits & (IF_ALPHATEST | IF_DISPLACEMAP)) ? brtrue : brfalse;
  } else if (!(bits & IF_LIGHTMAP) && data) {
    const int c = width * height;
    // A single pixel below 255 is enough, so the scan stops there. Only a fully opaque image is
    // read to the end.
    for (int i = 0; i < c; i++)
      if (data[i * 4 + 3] != 255) {
        hasAlpha = brtrue;
        break;
      }
  }
  const brboolean compressible =
      (glConfig.textureCompression == TC_S3TC && !(bits & IF_NOCOMPRESSION)) ? brtrue : brfalse;
  // Opacity outranks IF_ALPHA: an image asked for as alpha only, but with alpha 255 everywhere,
  // still gets an RGB format.
  if (!hasAlpha) return compressible ? GL_COMPRESSED_RGB_S3TC_DXT1_EXT : GL_RGB8;
  if (bits & IF_ALPHA) return GL_ALPHA8;
  if (!compressible) return GL_RGBA8;
  if (bits & IF_DISPLACEMAP) return GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
  // DXT1 stores one bit of alpha, enough for a pass or fail test, at half the size of DXT3 and
  // DXT5.
  if (bits & IF_ALPHATEST) return GL_COMPRESSED_RGBA_S3TC_DXT1_EXT;
  return GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
}

// Sets filter, anisotropy and wrap mode of the texture now bound to target, so the image must be
// bound first. Unknown values give a warning and fall back to a usable mode.
void R_SetImageFilter(image_t *image, GLenum target) {
  switch (image->filterType) {
    case FT_LINEAR:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
    case FT_DEFAULT:
      if (glConfig2.textureAnisotropyAvailable)
        glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT, r_ext_texture_filter_anisotropic->value);
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, gl_filter_min);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, gl_filter_max);
      break;
    case FT_NEAREST:
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      break;
    default:
      ri.Printf(PRINT_WARNING, "WARNING: unknown filter type for image '%s'\n", image->name);
      // Plain linear filtering needs no mipmaps, so it is usable whether or not the image has
      // them.
      glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
      glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
      break;
  }
  GL_CheckErrors();

  // Both borders are black and differ only in alpha: outside the image, WT_ZERO_CLAMP reads as
  // opaque and WT_ALPHA_ZERO_CLAMP as fully transparent.
  static const GLfloat opaqueBorder[4] = {0, 0, 0, 1}, clearBorder[4] = {0, 0, 0, 0};
  GLint wrap = GL_REPEAT;
  switch (image->wrapType) {
    case WT_REPEAT: wrap = GL_REPEAT; break;
    case WT_CLAMP:
    case WT_EDGE_CLAMP: wrap = GL_CLAMP_TO_EDGE; break;
    case WT_ZERO_CLAMP:
      wrap = GL_CLAMP_TO_BORDER;
      glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, opaqueBorder);
      break;
    case WT_ALPHA_ZERO_CLAMP:
      wrap = GL_CLAMP_TO_BORDER;
      glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, clearBorder);
      break;
    default: ri.Printf(PRINT_WARNING, "WARNING: unknown wrap type for image '%s'\n", image->name); break;
  }
  glTexParameteri(target, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(target, GL_TEXTURE_WRAP_T, wrap);
  GL_CheckErrors();
}

// Takes one picture for a 2D texture or one per face for a cube map. Each goes through a scratch
// copy: resample, scale the light, send level 0, then mipmaps. All faces share one size and one
// format, the latter chosen from the first picture. The image must be bound, and the caller keeps
// its pixels.
void R_UploadImage(const byte **dataArray, int numData, image_t *image) {
  int scaledWidth, scaledHeight;
  R_UploadSize(image, &scaledWidth, &scaledHeight);
  const int w = image->width, h = image->height;
  const int bits = (int)image->bits;
  const brboolean cube = image->type == GL_TEXTURE_CUBE_MAP ? brtrue : brfalse;
  byte *scaledBuffer = (byte *)ri.Hunk_AllocateTempMemory(scaledWidth * scaledHeight * 4);

  GLenum format;
  // The scan runs over the original pixels, so it takes the image's own width and height rather
  // than the scaled ones.
  const GLenum internalFormat = R_UploadInternalFormat(dataArray[0], w, h, bits, &format);
  const brboolean depth = (bits & (IF_DEPTH16 | IF_DEPTH24 | IF_DEPTH32 | IF_PACKED_DEPTH24_STENCIL8)) ? brtrue : brfalse;
  brboolean driverMips = brfalse;

  for (int j = 0; j < numData; j++) {
    const byte *data = dataArray[j];
    if (data) {
      if (scaledWidth == w && scaledHeight == h)
        memcpy(scaledBuffer, data, w * h * 4);
      else
        ResampleTexture((unsigned *)data, w, h, (unsigned *)scaledBuffer, scaledWidth, scaledHeight,
                        (bits & IF_NORMALMAP) ? brtrue : brfalse);
      // Normals are directions and the float formats are not display colours; the byte tables
      // would distort both. It runs before the mipmaps are made, so the smaller levels inherit the
      // result.
      if (!(bits & (IF_NORMALMAP | IF_RGBA16F | IF_RGBA32F | IF_LA16F | IF_LA32F)))
        R_LightScaleTexture((unsigned *)scaledBuffer, scaledWidth, scaledHeight,
                            image->filterType == FT_DEFAULT ? brtrue : brfalse);
    }
    image->uploadWidth = (uint16_t)scaledWidth;
    image->uploadHeight = (uint16_t)scaledHeight;
    image->internalFormat = internalFormat;

    // GL numbers the six face targets in sequence, so face j is the first one plus j.
    const GLenum target = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + j : GL_TEXTURE_2D;
    const brboolean mipmapped = image->filterType == FT_DEFAULT ? brtrue : brfalse;
    const brboolean modernMips =
        (glConfig.driverType == GLDRV_OPENGL3 || glConfig2.framebufferObjectAvailable) ? brtrue : brfalse;
    // The older driver path makes mipmaps at the upload that follows the
    // flag, so the flag goes first.
    const brboolean flagMips = (mipmapped && !modernMips && glConfig2.generateMipmapAvailable) ? brtrue : brfalse;
    if (flagMips) glTexParameteri(image->type, GL_GENERATE_MIPMAP, GL_TRUE);
    // Packed depth and stencil cannot be described as GL_UNSIGNED_BYTE, even when no pixels are
    // passed; GL would reject the call.
    if (!cube && (bits & IF_PACKED_DEPTH24_STENCIL8))
      glTexImage2D(target, 0, internalFormat, scaledWidth, scaledHeight, 0, format, GL_UNSIGNED_INT_24_8,
                        nullptr);
    else
      glTexImage2D(target, 0, internalFormat, scaledWidth, scaledHeight, 0, format, GL_UNSIGNED_BYTE,
                        data ? scaledBuffer : nullptr);

    if (!mipmapped) continue;
    if (modernMips) {
      driverMips = brtrue;  // made once every face is there (below)
    } else if (flagMips) {
      // A passing value: R_SetImageFilter at the end replaces it with the current filter pair.
      glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    } else if (!depth && data) {
      int mw = scaledWidth, mh = scaledHeight, level = 0;
      // Runs until both sides are 1, since GL treats a chain that stops early as incomplete. 8x2
      // makes three more levels: 4x1, 2x1 and 1x1.
      while (mw > 1 || mh > 1) {
        // Each filter turns the previous level into the next in the same buffer, so it must be
        // given the old size; mw and mh are halved only afterwards.
        if (bits & IF_NORMALMAP)
          R_MipNormalMap(scaledBuffer, mw, mh);
        else if (r_simpleMipMaps->integer)
          R_MipMap(scaledBuffer, mw, mh);
        else
          R_MipMap2((unsigned *)scaledBuffer, mw, mh);
        if (mw > 1) mw >>= 1;
        if (mh > 1) mh >>= 1;
        level++;
        // The tint goes into the buffer the next level is made from, so it carries on into the
        // smaller levels. Normal maps are left out because a tint would change directions.
        if (r_colorMipLevels->integer && !(bits & IF_NORMALMAP)) R_BlendOverTexture(scaledBuffer, mw * mh, level);
        glTexImage2D(target, level, internalFormat, mw, mh, 0, format, GL_UNSIGNED_BYTE, scaledBuffer);
      }
    }
  }
  // A cube map is complete only with all six faces: mipmaps made per face
  // would be refused by the driver.
  if (driverMips) {
    // The driver builds the chain from level 0 of the whole texture, which is why this stands
    // after the face loop.
    glGenerateMipmap(image->type);
    glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
  }
  GL_CheckErrors();
  // Comes last so that the image's own filter overrides the mipmap filters set above.
  R_SetImageFilter(image, image->type);
  ri.Hunk_FreeTempMemory(scaledBuffer);
}

// ---- image programs

static void R_ProgramFailed(const char *expression, const char *materialName) {
  if (materialName && materialName[0])
    ri.Printf(PRINT_WARNING, "WARNING: failed to parse %s expression for shader '%s'\n", expression, materialName);
}

// Each pixel's brightness as height; slopes to the right and downwards make
// the normal. The neighbours are read before they are overwritten.
static void R_HeightMapToNormalMap(byte *pic, int width, int height, float scale) {
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      byte *p = pic + (y * width + x) * 4;
      // Height is the sum of three channels, so it runs from 0 to 3. With scale 1, grey 100 beside
      // grey 50 on the right gives a slope of 0.588 and the bytes 192, 128, 237.
      const float h = (p[0] + p[1] + p[2]) / 255.0f;
      float sx = 0, sy = 0;
      // The last column and the last row have no further neighbour and get slope 0 there; the
      // image is not treated as tiling.
      if (x + 1 < width) {
        const byte *r = p + 4;
        sx = scale * (h - (r[0] + r[1] + r[2]) / 255.0f);
      }
      if (y + 1 < height) {
        const byte *d = p + width * 4;
        sy = scale * (h - (d[0] + d[1] + d[2]) / 255.0f);
      }
      vec3_t n = {sx, sy, 1};
      NormalizeOrUp(n);
      PackNormal(n, p);
      // With alpha 0, addNormals can combine this map with a displaceMap result and keep the
      // height stored in that one.
      p[3] = 0;
    }
  }
}

// Keeps the normal of the first image and stores the brightness of the second as height in alpha.
// Both must have the same size, which R_LoadTwoImages checks.
static void R_DisplaceMap(byte *pic, const byte *pic2, int width, int height) {
  const int c = width * height;
  for (int i = 0; i < c; i++) {
    byte *p = pic + i * 4;
    const byte *q = pic2 + i * 4;
    // Moves the normal from the 0..255 scale to that of PackNormal: 0 becomes 1, 128 stays 128 and
    // 255 stays 255.
    for (int k = 0; k < 3; k++) p[k] = (byte)(int)((p[k] / 255.0f - 0.5f) * 2.0f * 127.0f + 128.0f);
    p[3] = (byte)((q[0] + q[1] + q[2]) / 3);
  }
}

static void R_AddNormals(byte *pic, const byte *pic2, int width, int height) {
  const int c = width * height;
  for (int i = 0; i < c; i++) {
    byte *p = pic + i * 4;
    const byte *q = pic2 + i * 4;
    vec3_t n;
    // Both normals are decoded to -1..1 and added, so a flat detail map changes little and a steep
    // one bends the result.
    for (int k = 0; k < 3; k++) n[k] = (p[k] / 255.0f - 0.5f) * 2.0f + (q[k] / 255.0f - 0.5f) * 2.0f;
    NormalizeOrUp(n);
    const int a = p[3] + q[3];
    PackNormal(n, p);
    // Alpha saturates instead of wrapping: 200 + 100 gives 255, not 44.
    p[3] = (byte)(a > 255 ? 255 : a);
  }
}

// The op is the row number in singleOps, so the cases here and that table must keep the same
// order.
static void R_PixelOp(byte *pic, int width, int height, int op) {
  const int c = width * height;
  for (int i = 0; i < c; i++) {
    byte *p = pic + i * 4;
    switch (op) {
      case 0: p[3] = (byte)(255 - p[3]); break;  // invertAlpha
      case 1:                                     // invertColor
        for (int k = 0; k < 3; k++) p[k] = (byte)(255 - p[k]);
        break;
      case 2: p[1] = p[2] = p[3] = p[0]; break;  // makeIntensity
      default:                                    // makeAlpha
        // The brightness has to be taken before the next line overwrites the colours with white.
        p[3] = (byte)((p[0] + p[1] + p[2]) / 3);
        p[0] = p[1] = p[2] = 255;
        break;
    }
  }
}

typedef struct {
  const char *keyword;
  const char *expression;  // as the failure line names it
} imageOpName_t;

// The row number is passed to R_PixelOp and compared with 2 and 3 in R_LoadImage; a new keyword in
// the middle would shift their meaning.
static const imageOpName_t singleOps[] = {
    {"invertAlpha", "invertAlpha(<map>)"},
    {"invertColor", "invertColor(<map>)"},
    {"makeIntensity", "makeIntensity(<map>)"},
    {"makeAlpha", "makeAlpha(<map>)"},
};

// Consumes one token and compares it with a one-character string. A wrong token is used up as
// well, so callers give up rather than try again. A null expression leaves out the second warning,
// the one naming the material.
static brboolean R_ExpectToken(char **buffer, const char *want, const char *keyword, const char *expression,
                               const char *materialName) {
  const char *token = COM_ParseExt2(buffer, brfalse);
  if (token[0] == want[0] && !token[1]) return brtrue;
  if (want[0] == '(')
    ri.Printf(PRINT_WARNING, "WARNING: expecting '(', found '%s' for %s\n", token, keyword);
  else if (want[0] == ',')
    ri.Printf(PRINT_WARNING, "WARNING: no matching ',' found for %s\n", keyword);
  else
    ri.Printf(PRINT_WARNING, "WARNING: expecting ')', found '%s' for %s\n", token, keyword);
  if (expression) R_ProgramFailed(expression, materialName);
  return brfalse;
}

// The two-image keywords: displaceMap and addNormals.
static void R_LoadTwoImages(char **buffer, byte **pic, int *width, int *height, int *bits, const char *materialName,
                            const char *keyword, const char *expression, brboolean displace) {
  if (!R_ExpectToken(buffer, "(", keyword, expression, materialName)) return;
  // Each argument may be a program itself, since R_LoadImage reads from the same cursor:
  // addNormals(a, heightMap(b, 4)) nests this way.
  R_LoadImage(buffer, pic, width, height, bits, materialName);
  if (!R_ExpectToken(buffer, ",", keyword, expression, materialName)) return;
  byte *pic2 = nullptr;
  int width2 = 0, height2 = 0;
  R_LoadImage(buffer, &pic2, &width2, &height2, bits, materialName);
  // The first image stays in *pic on this and the other early returns, so the caller still gets a
  // picture, only without the combination.
  if (!pic2) {
    ri.Printf(PRINT_WARNING, "WARNING: failed loading of second image for %s\n", keyword);
    R_ProgramFailed(expression, materialName);
    return;
  }
  // a missing ')' is only reported here: the combination goes on
  R_ExpectToken(buffer, ")", keyword, nullptr, materialName);
  // This also catches a first image that failed to load, whose size is 0 x 0, before its null
  // pixels would be used.
  if (*width != width2 || *height != height2) {
    ri.Printf(PRINT_WARNING, "WARNING: images for %s have different dimensions (%i x %i != %i x %i)\n", keyword,
              *width, *height, width2, height2);
    // The second image belongs to this function and is freed on each way out once it is loaded;
    // the first is handed to the caller.
    ri.Free(pic2);
    R_ProgramFailed(expression, materialName);
    return;
  }
  if (displace)
    R_DisplaceMap(*pic, pic2, *width, *height);
  else
    R_AddNormals(*pic, pic2, *width, *height);
  ri.Free(pic2);
  *bits &= ~IF_ALPHA;
  *bits |= IF_NORMALMAP | (displace ? IF_DISPLACEMAP : 0);
}

// Tries the name as given, then with each known extension. The caller must pass *pic as null,
// because a non-null value is the sign of success here.
static void R_LoadImageFile(const char *token, byte **pic, int *width, int *height, int bits) {
  char filename[MAX_IMAGE_PROGRAM_FILE];
  Br_strncpyz(filename, token, sizeof(filename));
  const byte alphaByte = (bits & IF_NORMALMAP) ? 0 : 255;

  const char *ext = COM_GetExtension(filename);
  if (ext[0]) {
    for (const imageExtToLoaderMap_t &l : imageLoaders) {
      if (Br_stricmp(ext, l.ext)) continue;
      l.loader(filename, pic, width, height, alphaByte);
      if (*pic) return;
      // known extension, no file: try the others under the bare name
      char stripped[MAX_IMAGE_PROGRAM_FILE];
      COM_StripExtension3(filename, stripped, sizeof(stripped));
      // The failed extension is dropped for the search below: "a.tga" without a file goes on as
      // a.png, a.tga, a.jpg and a.jpeg.
      Br_strncpyz(filename, stripped, sizeof(filename));
      break;
    }
  }
  // An unknown extension is kept as part of the name, so "a.xyz" is looked for as a.xyz.png and so
  // on.
  for (const imageExtToLoaderMap_t &l : imageLoaders) {
    char altName[MAX_IMAGE_PROGRAM_FILE];
    Com_sprintf(altName, sizeof(altName), "%s.%s", filename, l.ext);
    l.loader(altName, pic, width, height, alphaByte);
    if (*pic) return;
  }
}

// Reads one image expression from the cursor and calls itself for the arguments. The outputs are
// cleared first, so a null *pic tells the caller of failure. The flags in *bits are updated to fit
// the result, and pixels returned are the caller's to free.
void R_LoadImage(char **buffer, byte **pic, int *width, int *height, int *bits, const char *materialName) {
  *pic = nullptr;
  *width = 0;
  *height = 0;
  const char *token = COM_ParseExt2(buffer, brfalse);
  if (!token[0]) {
    ri.Printf(PRINT_WARNING, "WARNING: NULL parameter for R_LoadImage\n");
    return;
  }

  if (!Br_stricmp(token, "heightMap")) {
    static const char expr[] = "heightMap(<map>, <float>)";
    if (!R_ExpectToken(buffer, "(", "heightMap", expr, materialName)) return;
    R_LoadImage(buffer, pic, width, height, bits, materialName);
    if (!R_ExpectToken(buffer, ",", "heightMap", expr, materialName)) return;
    // Text that is no number reads as 0, which makes all slopes 0 and the map flat.
    const float scale = (float)strtod(COM_ParseExt2(buffer, brfalse), nullptr);
    // If the bracket is missing, the plain image is returned unconverted and the flags stay as
    // they were.
    if (!R_ExpectToken(buffer, ")", "heightMap", expr, materialName)) return;
    if (*pic) R_HeightMapToNormalMap(*pic, *width, *height, scale);
    *bits &= ~IF_ALPHA;
    *bits |= IF_NORMALMAP;
    return;
  }
  if (!Br_stricmp(token, "displaceMap")) {
    R_LoadTwoImages(buffer, pic, width, height, bits, materialName, "displaceMap", "displaceMap(<map>, <map>)",
                    brtrue);
    return;
  }
  if (!Br_stricmp(token, "addNormals")) {
    R_LoadTwoImages(buffer, pic, width, height, bits, materialName, "addNormals", "addNormals(<map>, <map>)",
                    brfalse);
    return;
  }
  if (!Br_stricmp(token, "smoothNormals")) {
    // The unsupported keywords leave *pic null, so R_FindImageFile returns no image. The rest of
    // the expression is not read.
    ri.Printf(PRINT_WARNING, "WARNING: smoothNormals(<map>) keyword not supported\n");
    return;
  }
  if (!Br_stricmp(token, "add")) {
    ri.Printf(PRINT_WARNING, "WARNING: add(<map>, <map>) keyword not supported\n");
    return;
  }
  if (!Br_stricmp(token, "scale")) {
    ri.Printf(PRINT_WARNING, "WARNING: scale(<map>, <float> [,float] [,float] [,float]) keyword not supported\n");
    return;
  }
  for (int op = 0; op < (int)ARRAY_LEN(singleOps); op++) {
    if (Br_stricmp(token, singleOps[op].keyword)) continue;
    const char *kw = singleOps[op].keyword, *expr = singleOps[op].expression;
    if (!R_ExpectToken(buffer, "(", kw, expr, materialName)) return;
    R_LoadImage(buffer, pic, width, height, bits, materialName);
    if (!R_ExpectToken(buffer, ")", kw, expr, materialName)) return;
    if (*pic) R_PixelOp(*pic, *width, *height, op);
    // The result is a colour picture with its value in all channels: IF_ALPHA could select
    // GL_ALPHA8 and drop the colour, and IF_NORMALMAP would skip the alpha scan.
    if (op == 2) *bits &= ~(IF_ALPHA | IF_NORMALMAP);
    if (op == 3) *bits &= IF_NORMALMAP;
    return;
  }
  // A word that is no keyword is taken as a file name.
  R_LoadImageFile(token, pic, width, height, *bits);
}

// ---- finding images

image_t *R_FindImageFile(const char *imageName, int bits, filterType_t filterType, wrapType_t wrapType,
                         const char *materialName) {
  if (!imageName) return nullptr;
  char buffer[MAX_IMAGE_NAME];
  // The cut happens before the search and the creation, so both use the same key and the length
  // check in R_AllocImage cannot fail for it.
  Br_strncpyz(buffer, imageName, sizeof(buffer));
  const long hash = GenerateImageHashValue(buffer);
  // A hit returns the image as first loaded. Different picmip or wrap settings bring a warning at
  // most, and a different filter goes unmentioned.
  for (image_t *image = r_imageHashTable[hash]; image; image = image->next) {
    if (Br_stricmpn(buffer, image->name, sizeof(image->name))) continue;
    if (!Br_stricmp(buffer, "_white")) return image;
    if ((image->bits & IF_NOPICMIP) != ((uint32_t)bits & IF_NOPICMIP))
      ri.Printf(PRINT_DEVELOPER, "WARNING: reused image '%s' with mixed allowPicmip parm for shader '%s\n", buffer,
                materialName ? materialName : "");
    if (image->wrapType != wrapType)
      ri.Printf(PRINT_ALL, "WARNING: reused image '%s' with mixed glWrapType parm for shader '%s'\n", buffer,
                materialName ? materialName : "");
    return image;
  }

  // A .dds beside the asked name takes precedence when S3TC is in use. Names that start with
  // "fonts" and images that refuse compression skip this search.
  if (glConfig.textureCompression == TC_S3TC && !(bits & IF_NOCOMPRESSION) && Br_stricmpn(buffer, "fonts", 5)) {
    char ddsName[MAX_IMAGE_NAME];
    COM_StripExtension3(buffer, ddsName, sizeof(ddsName));
    Br_strcat(ddsName, sizeof(ddsName), ".dds");
    image_t *image = R_LoadDDSImage(ddsName, bits, filterType, wrapType);
    if (image) {
      ri.Printf(PRINT_ALL, "found custom .dds '%s'\n", ddsName);
      return image;
    }
  }

  // Image programs add and remove flags, so they work on a copy, and the record then stores the
  // flags that fit the final pixels.
  int localBits = bits;
  byte *pic;
  int width, height;
  // the program runs over a copy: the key stays as asked
  char programText[MAX_IMAGE_NAME];
  Br_strncpyz(programText, buffer, sizeof(programText));
  char *program = programText;
  R_LoadImage(&program, &pic, &width, &height, &localBits, materialName);
  if (!pic) return nullptr;
  // The colour shift works in place, four bytes in and four out. Block compression would show as
  // blotches in smooth light, so it is turned off before the upload.
  if (localBits & IF_LIGHTMAP) {
    R_ProcessLightmap(pic, 4, width, height, pic);
    localBits |= IF_NOCOMPRESSION;
  }
  // The key is the whole expression, so asking for the same program again hits the cache instead
  // of computing it anew.
  image_t *image = R_CreateImage(buffer, pic, width, height, localBits, filterType, wrapType);
  ri.Free(pic);
  return image;
}

// The result is the position in tr.images, not the GL texture name, and -1 if there is none.
// Unlike R_FindImageFile, the comparison is case-sensitive.
int RE_GetTextureId(const char *name) {
  ri.Printf(PRINT_ALL, "^3RE_GetTextureId [%s].\n", name);
  for (int i = 0; i < tr.images.currentElements; i++) {
    const image_t *image = (const image_t *)Com_GrowListElement(&tr.images, i);
    if (!strcmp(name, image->name)) return i;
  }
  return -1;
}

// ---- colour tables, lightmap colour shift

void R_SetColorMappings(void) {
  // Runs before textures are loaded, since R_LightScaleTexture bakes the tables into them at
  // upload; a later change does not reach pixels already in GL.
  tr.mapOverBrightBits = r_mapOverBrightBits->integer;
  tr.overbrightBits = r_overBrightBits->integer;
  // Overbright relies on the display ramp to brighten the picture again, and that ramp affects the
  // whole screen, so it is limited to fullscreen.
  if (!glConfig.deviceSupportsGamma || !glConfig.isFullscreen) tr.overbrightBits = 0;
  const int maxBits = glConfig.colorBits > 16 ? 2 : 1;
  if (tr.overbrightBits > maxBits) tr.overbrightBits = maxBits;
  if (tr.overbrightBits < 0) tr.overbrightBits = 0;
  // The factor that cancels the ramp: with 1 bit the table doubles values, so full light is drawn
  // at 0.5.
  tr.identityLight = 1.0f / (float)(1 << tr.overbrightBits);

  if (r_intensity->value <= 1) ri.Cvar_Set("r_intensity", "1");
  if (r_gamma->value < 0.5f)
    ri.Cvar_Set("r_gamma", "0.5");
  else if (r_gamma->value > 3.0f)
    ri.Cvar_Set("r_gamma", "3.0");
  // Read after the limits are applied, so that the division below never meets 0.
  const float g = r_gamma->value;

  for (int i = 0; i < 256; i++) {
    int v = i;
    // With gamma 2, 64 becomes 128. One overbright bit then doubles that to 256, which is capped
    // at 255.
    if (g != 1.0f) v = (int)(255 * pow(i / 255.0, 1.0 / g) + 0.5);
    v <<= tr.overbrightBits;
    s_gammatable[i] = (byte)(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  for (int i = 0; i < 256; i++) {
    const int v = (int)(i * r_intensity->value);
    s_intensitytable[i] = (byte)(v > 255 ? 255 : v);
  }
  GLimp_SetGamma(s_gammatable, s_gammatable, s_gammatable);
}

// Changes each byte in the buffer, so an alpha channel in it would be altered too.
void R_GammaCorrect(byte *buffer, int bufSize) {
  for (int i = 0; i < bufSize; i++) buffer[i] = s_gammatable[buffer[i]];
}

// Brings a map light value to the scale of the display by the difference of the two overbright
// settings. Alpha is copied unchanged.
void R_ColorShiftLightingBytes(const byte in[4], byte out[4]) {
  const int shift = tr.mapOverBrightBits - tr.overbrightBits;
  // a map may ask for fewer bits than the display adds: shift the other way
  int r, g, b;
  if (shift >= 0) {
    r = in[0] << shift;
    g = in[1] << shift;
    b = in[2] << shift;
  } else {
    r = in[0] >> -shift;
    g = in[1] >> -shift;
    b = in[2] >> -shift;
  }
  // Scaling all three by the largest keeps the hue, where capping each would drift towards white.
  // With shift 2, (200, 100, 50) becomes (800, 400, 200) and then (255, 127, 63). The combined OR
  // exceeds 255 exactly when one of them does.
  if ((r | g | b) > 255) {
    int max = r > g ? r : g;
    max = max > b ? max : b;
    r = r * 255 / max;
    g = g * 255 / max;
    b = b * 255 / max;
  }
  out[0] = (byte)r;
  out[1] = (byte)g;
  out[2] = (byte)b;
  out[3] = in[3];
}

// Turns light pixels of in_padding bytes into four-byte pixels with alpha 255. pic_out needs four
// bytes a pixel and may be the same buffer as pic.
void R_ProcessLightmap(byte *pic, int in_padding, int width, int height, byte *pic_out) {
  const int c = width * height;
  // in place with fewer than 4 input bytes a pixel, the output runs ahead
  // of the input: walk backwards then
  const brboolean backwards = in_padding < 4 ? brtrue : brfalse;
  for (int n = 0; n < c; n++) {
    // With 3 input bytes, output pixel 0 would cover byte 3, the start of input pixel 1. From the
    // end backwards, each pixel is read before it is overwritten.
    const int i = backwards ? c - 1 - n : n;
    const byte in[4] = {pic[i * in_padding], pic[i * in_padding + 1], pic[i * in_padding + 2], 255};
    byte out[4];
    R_ColorShiftLightingBytes(in, out);
    memcpy(pic_out + i * 4, out, 4);
  }
}

// ---- texture mode

void GL_TextureMode(const char *string) {
  const textureMode_t *mode = nullptr;
  for (const textureMode_t &m : modes)
    if (!Br_stricmp(m.name, string)) mode = &m;
  if (!mode) {
    ri.Printf(PRINT_ALL, "bad filter name\n");
    return;
  }
  // Nothing is changed before the name is known to be valid, so a typing error keeps the current
  // filter.
  gl_filter_min = mode->minimize;
  gl_filter_max = mode->maximize;
  if (glConfig2.textureAnisotropyAvailable) {
    // The setting is brought between 1 and the driver's maximum before it is passed on, as GL
    // refuses values below 1.
    if (r_ext_texture_filter_anisotropic->value > glConfig2.maxTextureAnisotropy)
      ri.Cvar_Set("r_ext_texture_filter_anisotropic", va("%f", glConfig2.maxTextureAnisotropy));
    else if (r_ext_texture_filter_anisotropic->value < 1.0f)
      ri.Cvar_Set("r_ext_texture_filter_anisotropic", "1.0");
  }
  for (int i = 0; i < tr.images.currentElements; i++) {
    image_t *image = (image_t *)Com_GrowListElement(&tr.images, i);
    // Only FT_DEFAULT images follow the global mode; the others have a fixed filter and may lack
    // mipmaps.
    if (image->filterType != FT_DEFAULT) continue;
    GL_Bind(image);
    glTexParameteri(image->type, GL_TEXTURE_MIN_FILTER, gl_filter_min);
    glTexParameteri(image->type, GL_TEXTURE_MAG_FILTER, gl_filter_max);
    if (glConfig2.textureAnisotropyAvailable)
      glTexParameterf(image->type, GL_TEXTURE_MAX_ANISOTROPY_EXT, r_ext_texture_filter_anisotropic->value);
  }
}

// ---- fog

void R_InitFogTable(void) {
  // The square root makes fog rise quickly at first: an entry a quarter of the way in holds about
  // 0.5. The ends are exactly 0 and 1. R_FogFactor needs this table filled.
  for (int i = 0; i < FOG_TABLE_SIZE; i++) tr.fogTable[i] = sqrtf((float)i / (FOG_TABLE_SIZE - 1));
}

float R_FogFactor(float s, float t) {
  s -= 1.0f / 512;
  if (s < 0) return 0;
  // Below 1/32 there is no fog. From there to 31/32 the factor climbs from 0 to 1, as 1.0666667 is
  // 32/30, and above that s counts in full.
  if (t < 1.0f / 32) return 0;
  if (t < 31.0f / 32) s *= (t - 1.0f / 32) * 1.0666667f;
  // Full density is reached at one eighth of the range of s. The cap below keeps the table index
  // within bounds.
  s *= 8;
  if (s > 1.0f) s = 1.0f;
  return tr.fogTable[(int)(s * (FOG_TABLE_SIZE - 1))];
}

// ---- listing and bookkeeping

typedef struct {
  GLenum format;
  const char *label;
  int bytes;
} formatName_t;

// Sizes are whole bytes per texel. DXT1 needs half a byte, is entered as 0 and so adds nothing to
// the memory total. The labels are padded to one width to keep the columns straight.
static const formatName_t formatNames[] = {
    {GL_RGB8, "RGB8     ", 3},
    {GL_RGB16, "RGB      ", 6},
    {GL_RGBA8, "RGBA8    ", 4},
    {GL_DEPTH_COMPONENT16, "D16      ", 2},
    {GL_DEPTH_COMPONENT24, "D24      ", 3},
    {GL_DEPTH_COMPONENT32, "D32      ", 4},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, "DXT1     ", 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, "DXT1a    ", 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, "DXT3     ", 1},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, "DXT5     ", 1},
    {GL_COMPRESSED_RGBA_ARB, "ARB      ", 4},
    {GL_RGBA32F, "RGBA32F  ", 16},
    {GL_RGB32F, "RGB32F   ", 12},
    {GL_ALPHA32F_ARB, "A32F     ", 4},
    {GL_LUMINANCE_ALPHA32F_ARB, "LA32F    ", 8},
    {GL_RGBA16F, "RGBA16F  ", 8},
    {GL_RGB16F, "RGB16F   ", 6},
    {GL_ALPHA16F_ARB, "A16F     ", 2},
    {GL_LUMINANCE_ALPHA16F_ARB, "LA16F    ", 4},
};

// Indexed by the wrap type, so the order must follow that enum; the listing checks the range first
// and prints a number for values outside.
static const char *const wrapNames[] = {"rept  ", "clmp  ", "eclmp ", "zclmp ", "azclmp"};

void R_ImageList_f(void) {
  int texels = 0, dataSize = 0;
  ri.Printf(PRINT_ALL, "\n      -w-- -h-- -mm- -type-   -if-- wrap --name-------\n");
  for (int i = 0; i < tr.images.currentElements; i++) {
    const image_t *image = (const image_t *)Com_GrowListElement(&tr.images, i);
    ri.Printf(PRINT_ALL, "%4i: %4i %4i  %s   ", i, image->uploadWidth, image->uploadHeight,
              image->filterType == FT_DEFAULT ? "yes" : "no ");
    int imageTexels = image->uploadWidth * image->uploadHeight;
    if (image->type == GL_TEXTURE_2D) {
      ri.Printf(PRINT_ALL, "2D   ");
      texels += imageTexels;
    } else if (image->type == GL_TEXTURE_CUBE_MAP) {
      ri.Printf(PRINT_ALL, "CUBE ");
      // A cube map stores six faces of the listed size.
      imageTexels *= 6;
      texels += imageTexels;
    } else {
      ri.Printf(PRINT_ALL, "???? ");
    }
    const char *label = "????     ";
    // Formats missing from the table are estimated at four bytes a texel.
    int bytes = 4;
    for (const formatName_t &f : formatNames)
      if (f.format == image->internalFormat) {
        label = f.label;
        bytes = f.bytes;
      }
    ri.Printf(PRINT_ALL, "%s", label);
    dataSize += imageTexels * bytes;
    if ((unsigned)image->wrapType < ARRAY_LEN(wrapNames))
      ri.Printf(PRINT_ALL, "%s", wrapNames[image->wrapType]);
    else
      ri.Printf(PRINT_ALL, "%4i  ", image->wrapType);
    ri.Printf(PRINT_ALL, " %s\n", image->name);
  }
  ri.Printf(PRINT_ALL, " ---------\n");
  ri.Printf(PRINT_ALL, " %i total texels (not including mipmaps)\n", texels);
  // The low 20 bits give the hundredths: 1572864 bytes print as 1.50, from 1 and 524288 * 100 >>
  // 20 = 50.
  ri.Printf(PRINT_ALL, " %d.%02d MB total image memory\n", dataSize >> 20, ((dataSize & 0xFFFFF) * 100) >> 20);
  ri.Printf(PRINT_ALL, " %i total images\n\n", tr.images.currentElements);
}

// Adds up the base level texels of images marked with the current frame number, a measure of the
// texture load of one frame.
int R_SumOfUsedImages(void) {
  int total = 0;
  for (int i = 0; i < tr.images.currentElements; i++) {
    const image_t *image = (const image_t *)Com_GrowListElement(&tr.images, i);
    if (image->frameUsed == tr.frameCount) total += image->uploadWidth * image->uploadHeight;
  }
  return total;
}

// Copies a block of srcw x srch pixels between src and a place inside the larger dest. With in set
// it goes into dest; otherwise the same area of dest is copied out to src.
void R_SubImageCpy(byte *dest, size_t destx, size_t desty, size_t destw, size_t desth, byte *src, size_t srcw,
                   size_t srch, size_t bytes, brboolean in) {
  const size_t s_rowBytes = srcw * bytes;
  const size_t d_rowBytes = destw * bytes;
  // The first test guards the subtraction in the second: the sizes are unsigned, and destw - destx
  // would wrap to a huge value.
  if (destx >= destw || srcw > destw - destx) return;  // a row would leave the destination's row
  for (size_t row = 0; row < srch; row++) {
    const size_t y = desty + row;
    if (y >= desth) break;  // past the last full row of the destination
    byte *d = dest + y * d_rowBytes + destx * bytes;
    byte *s = src + row * s_rowBytes;
    if (in)
      memcpy(d, s, s_rowBytes);
    else
      memcpy(s, d, s_rowBytes);
  }
}

void R_ShutdownImages(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_ShutdownImages -------\n");
  for (int i = 0; i < tr.images.currentElements; i++) {
    image_t *image = (image_t *)Com_GrowListElement(&tr.images, i);
    // The textures must be deleted while the list still exists, as it is the only complete record
    // of their names.
    glDeleteTextures(1, &image->texnum);
  }
  // GL may hand out a deleted name again. A stale entry here would make the new texture look
  // already bound.
  memset(glState.currenttextures, 0, sizeof(glState.currenttextures));
  // The records live on the hunk, so the chains must not outlast them; a later search would follow
  // dead pointers.
  memset(r_imageHashTable, 0, sizeof(r_imageHashTable));
  Com_DestroyGrowList(&tr.images);
  Com_DestroyGrowList(&tr.lightmaps);
  Com_DestroyGrowList(&tr.deluxemaps);
  R_FreeCubeProbes();  // the probe list, position table and face buffers
}
