// tr_image_builtin.cpp: the renderer start's images: flat colours, lookup
// images for lighting and fog, the render targets, the shadow maps and
// shadow cube maps, the constant cube maps and the three start-up images;
// and cube maps made from six faces, found by name in one of three face
// naming schemes.
// Fills the built-in pointers of tr; uses one 128 x 128 work area for the
// computed pictures. Runs at renderer start and while materials load, on
// the main thread. Face files come from packs: a face that is not square,
// or not the size of its scheme's first face, fails the scheme.
#include "tr_local.h"

// ---- constants
#define DEFAULT_SIZE 128
// All texels of a flat image are equal, so a small square looks the same as a large one.
#define FLAT_SIZE 8
#define FOG_S 256
#define FOG_T 32
#define CONSTANT_CUBE_SIZE 32
#define STARTUP_IMAGE_FLAGS (IF_NOPICMIP | IF_NOCOMPRESSION)
#define MAX_CUBE_NAME MAX_IMAGE_NAME

// ---- state
static byte workArea[DEFAULT_SIZE * DEFAULT_SIZE * 4];

// ---- pictures computed in the work area

static image_t *R_CreateFilled(const char *name, int size, const byte rgba[4], int bits, filterType_t filter,
                               wrapType_t wrap) {
  // Writes only the first size * size texels and does not check size. It may be DEFAULT_SIZE at
  // most, since 128 * 128 * 4 bytes fill the work area exactly.
  for (int i = 0; i < size * size; i++) memcpy(workArea + i * 4, rgba, 4);
  // The next picture overwrites the work area, so the pixels must have been taken over by the time
  // this call returns.
  return R_CreateImage(name, workArea, size, size, bits, filter, wrap);
}

static void R_CreateDefaultImage(void) {
  // Sets all four channels to 32, alpha included; the border texels then become opaque white.
  memset(workArea, 32, sizeof(workArea));
  for (int i = 0; i < DEFAULT_SIZE; i++) {
    // Texel indexes on the top row, the bottom row, the left column and the right column. For i =
    // 5 they are 5, 16261, 640 and 767. The corners are written twice with the same value.
    const int border[4] = {i, (DEFAULT_SIZE - 1) * DEFAULT_SIZE + i, i * DEFAULT_SIZE,
                           i * DEFAULT_SIZE + DEFAULT_SIZE - 1};
    for (int b : border) memset(workArea + b * 4, 255, 4);
  }
  tr.defaultImage = R_CreateImage("_default", workArea, DEFAULT_SIZE, DEFAULT_SIZE, IF_NOPICMIP, FT_DEFAULT, WT_REPEAT);
}

static void R_CreateQuadraticImage(void) {
  for (int x = 0; x < DEFAULT_SIZE; x++) {
    // Distance from the middle, scaled so that half the image is 1. The 1/128 takes off the half
    // texel by which the two middle columns miss the centre: x = 63 and x = 64 both get d = 0 and
    // v = 255. At x = 32, d is about 0.484 and v is 67; at x = 0, v is 0.
    const float d = fabsf((x + 0.5f) / 64.0f - 1.0f) - 1.0f / 128.0f;
    int v = (int)(255.0f * (1.0f - d) * (1.0f - d));
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    // The value depends on x alone, so the whole column gets it, in all four channels.
    for (int y = 0; y < DEFAULT_SIZE; y++) memset(workArea + (y * DEFAULT_SIZE + x) * 4, v, 4);
  }
  tr.quadraticImage = R_CreateImage("_quadratic", workArea, DEFAULT_SIZE, DEFAULT_SIZE,
                                    IF_NOPICMIP | IF_NOCOMPRESSION, FT_LINEAR, WT_CLAMP);
}

static void R_CreateRandomNormalsImage(void) {
  for (int x = 0; x < DEFAULT_SIZE; x++) {
    for (int y = 0; y < DEFAULT_SIZE; y++) {
      // The mask keeps 15 bits, so t stays within 0..1 even where RAND_MAX is larger than 32767.
      const float t = (float)(rand() & 0x7FFF) / 32767.0f;
      const float a = t * 2.0f * (float)M_PI;
      // One random number sets both the angle around z and the height, so z is never negative. The
      // x and y parts alone have length 1, so the vector handed to VectorNormalize cannot be zero.
      vec3_t n = {cosf(a), sinf(a), t};
      VectorNormalize(n);
      byte *p = workArea + (y * DEFAULT_SIZE + x) * 4;
      // Maps -1..1 to 1..255 with 0 at 128, which keeps the result inside a byte.
      for (int k = 0; k < 3; k++) p[k] = (byte)(int)(n[k] * 127.0f + 128.0f);
      p[3] = 255;
    }
  }
  tr.randomNormalsImage =
      R_CreateImage("_randomNormals", workArea, DEFAULT_SIZE, DEFAULT_SIZE, IF_NOPICMIP, FT_DEFAULT, WT_REPEAT);
}

static void R_CreateFogImage(void) {
  static_assert(FOG_S * FOG_T <= DEFAULT_SIZE * DEFAULT_SIZE, "the fog image fits the work area");
  byte *data = workArea;
  for (int y = 0; y < FOG_T; y++) {
    for (int x = 0; x < FOG_S; x++) {
      // Samples at texel centres: the first argument runs from 0.5/256 to 255.5/256 and reaches
      // neither 0 nor 1.
      const float d = R_FogFactor((x + 0.5f) / FOG_S, (y + 0.5f) / FOG_T);
      byte *p = data + (y * FOG_S + x) * 4;
      p[0] = p[1] = p[2] = 255;
      // The fog goes into alpha while the colour stays white. The factor has to lie within 0..1,
      // because a larger one would wrap in the byte cast.
      p[3] = (byte)(int)(d * 255);
    }
  }
  tr.fogImage = R_CreateImage("_fog", data, FOG_S, FOG_T, IF_NOPICMIP, FT_LINEAR, WT_CLAMP);
}

static void R_CreateAttenuationXYImage(void) {
  for (int x = 0; x < DEFAULT_SIZE; x++) {
    for (int y = 0; y < DEFAULT_SIZE; y++) {
      // The centre lies between texels 63 and 64, so the squared distance is at least 0.5 and the
      // division below cannot be by zero.
      const float dx = 63.5f - x, dy = 63.5f - y;
      int v = (int)(4000.0f / (dx * dx + dy * dy));
      if (v > 255) v = 255;
      // Cuts the falloff to black instead of letting it fade out. Along row 63, x = 57 gives 4000
      // / 42.5 = 94 and is kept, while x = 56 gives 4000 / 56.5 = 70 and becomes 0. The bright
      // spot is thus a disc of about 7 texels radius, and the image's edges are black.
      if (v <= 74) v = 0;
      byte *p = workArea + (y * DEFAULT_SIZE + x) * 4;
      p[0] = p[1] = p[2] = (byte)v;
      p[3] = 255;
    }
  }
  tr.attenuationXYImage =
      R_CreateImage("_attenuationXY", workArea, DEFAULT_SIZE, DEFAULT_SIZE, IF_NOPICMIP, FT_LINEAR, WT_CLAMP);
}

// ---- render targets: uncleared pixel data of the target's size

static image_t *R_CreateTarget(const char *name, int width, int height, int bits, filterType_t filter,
                               wrapType_t wrap) {
  // A quarter of a very small window truncates to 0, for example (int)(3 * 0.25f). Raising it to 1
  // keeps the allocation and the texture from being empty.
  if (width < 1) width = 1;
  if (height < 1) height = 1;
  byte *data = (byte *)ri.Hunk_AllocateTempMemory(width * height * 4);
  image_t *image = R_CreateImage(name, data, width, height, bits, filter, wrap);
  // Released before the next target is made, so no more than one target's pixels are held at a
  // time.
  ri.Hunk_FreeTempMemory(data);
  return image;
}

static void R_CreateRenderTargets(void) {
  const int W = glConfig.vidWidth, H = glConfig.vidHeight;
  const brboolean npot = glConfig2.textureNPOTAvailable;
  const brboolean hdr = (r_hdrRendering->integer && glConfig2.textureFloatAvailable) ? brtrue : brfalse;
  // The float format for the light and deferred render targets needs more than hdr alone:
  // framebuffer objects, framebuffer blits and a driver other than Mesa. Without these the two
  // targets use the plain format even when HDR is on.
  const brboolean hdrBlits = (hdr && glConfig2.framebufferObjectAvailable && glConfig2.framebufferBlitAvailable &&
                              glConfig.driverType != GLDRV_MESA)
                                 ? brtrue
                                 : brfalse;
  // Without support for other sizes, each side is replaced by a power of two, so a target's size
  // can differ from the window's. Code that maps window pixels to these images has to allow for
  // that.
  const int fullW = npot ? W : NearestPowerOfTwo(W), fullH = npot ? H : NearestPowerOfTwo(H);
  const int quarterW = (int)(fullW * 0.25f), quarterH = (int)(fullH * 0.25f);
  const int hdrFlags = hdr ? IF_NOPICMIP | IF_NOCOMPRESSION | IF_RGBA16F : IF_NOPICMIP | IF_NOCOMPRESSION;
  // Unlike hdrFlags, this set leaves out IF_NOCOMPRESSION when HDR is on; without HDR the two are
  // equal.
  const int hdrFlags17 = hdr ? IF_NOPICMIP | IF_RGBA16F : IF_NOPICMIP | IF_NOCOMPRESSION;
  const int plain = IF_NOPICMIP | IF_NOCOMPRESSION;

  tr.contrastRenderFBOImage = R_CreateTarget("_contrastRenderFBO", quarterW, quarterH, hdrFlags, FT_LINEAR, WT_CLAMP);
  for (int i = 0; i < 2; i++)
    tr.bloomRenderFBOImage[i] =
        R_CreateTarget(va("_bloomRenderFBO%d", i), quarterW, quarterH, hdrFlags, FT_LINEAR, WT_CLAMP);
  tr.currentRenderImage = R_CreateTarget("_currentRender", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
  tr.depthRenderImage =
      R_CreateTarget("_depthRender", fullW, fullH, IF_NOPICMIP | IF_DEPTH24, FT_NEAREST, WT_CLAMP);
  tr.portalRenderImage = R_CreateTarget("_portalRender", fullW, fullH, hdrFlags17, FT_NEAREST, WT_CLAMP);
  tr.occlusionRenderFBOImage = R_CreateTarget("_occlusionFBORender", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
  tr.depthToColorBackFacesFBOImage =
      R_CreateTarget("_depthToColorBackFacesFBORender", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
  tr.depthToColorFrontFacesFBOImage =
      R_CreateTarget("_depthToColorFrontFacesFBORender", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
  // The quarter is taken before the rounding here, but after it for quarterW. With free sizes both
  // agree: a width of 1366 gives 341.
  const int downW = npot ? (int)(W * 0.25f) : NearestPowerOfTwo((int)(W * 0.25f));
  const int downH = npot ? (int)(H * 0.25f) : NearestPowerOfTwo((int)(H * 0.25f));
  tr.downScaleFBOImage_quarter =
      R_CreateTarget("_downScaleFBOImage_quarter", downW, downH, hdrFlags17, FT_NEAREST, WT_CLAMP);
  tr.downScaleFBOImage_64x64 = R_CreateTarget("_downScaleFBOImage_64x64", 64, 64, hdrFlags17, FT_NEAREST, WT_CLAMP);

  const brboolean deferred = R_DeferredShadingInEffect() ? brtrue : brfalse;
  const int blitFlags = hdrBlits ? IF_NOPICMIP | IF_RGBA16F : plain;
  // The normal image is made in both branches. The diffuse and specular images are made only with
  // deferred shading and the light image only without it, so users of these pointers must make the
  // same choice.
  if (deferred) {
    tr.deferredDiffuseFBOImage = R_CreateTarget("_deferredDiffuseFBO", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
    tr.deferredNormalFBOImage = R_CreateTarget("_deferredNormalFBO", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
    tr.deferredSpecularFBOImage = R_CreateTarget("_deferredSpecularFBO", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
  } else {
    tr.deferredNormalFBOImage = R_CreateTarget("_deferredNormalFBO", fullW, fullH, plain, FT_NEAREST, WT_CLAMP);
    tr.lightRenderFBOImage = R_CreateTarget("_lightRenderFBO", fullW, fullH, blitFlags, FT_NEAREST, WT_CLAMP);
  }
  tr.deferredRenderFBOImage = R_CreateTarget("_deferredRenderFBO", fullW, fullH, blitFlags, FT_NEAREST, WT_CLAMP);
}

// ---- shadow maps

static brboolean R_Dx10Class(void) {
  return (glConfig.driverType == GLDRV_OPENGL3 || glConfig.hardwareType == GLHW_ATI_DX10 ||
          glConfig.hardwareType == GLHW_NV_DX10)
             ? brtrue
             : brfalse;
}

// Flags by shadow mode 2..6 (index mode - 2), others 17.
// Mode 6 keeps its warped moments in 32-bit floats on every class: the warp
// reaches exp(42) and its square exp(84), far past a half float's 65504,
// and an infinite moment leaves the variance test nothing but 0.
static int R_ShadowFlags(const int byMode[5], int mode6PostProcess) {
  const int mode = r_shadows->integer;
  // Tested before the table, so the last entry of each table counts only for mode 6 without
  // post-processing.
  if (mode == 6 && r_evsmPostProcess->integer) return mode6PostProcess;
  // Keeps the index inside the five entries: mode 7 would otherwise read entry 5, past the end.
  if (mode < 2 || mode > 6) return IF_NOPICMIP | IF_RGBA16F;
  return byMode[mode - 2];
}

void R_CreateShadowMapFBOImage(void) {
  // On this return the shadow map pointers are left as they were, so users must apply the same two
  // conditions.
  if (!glConfig2.textureFloatAvailable || r_shadows->integer < 2) return;
  const brboolean dx10 = R_Dx10Class();
  const filterType_t filter = r_shadowMapLinearFilter->integer ? FT_LINEAR : FT_NEAREST;
  // The entries are IF_ bit sets written as plain numbers, so renumbering the IF_ constants would
  // change their meaning without a compile error. Example: mode 3 on the DX10 class picks entry 1,
  // which is 513. The sun tables differ from the point tables only in mode 4 of the older class,
  // 65 instead of 17.
  static const int pointDx10[5] = {17, 513, 17, 129, 33}, pointOld[5] = {257, 17, 17, 17, 33};
  static const int sunDx10[5] = {17, 513, 17, 129, 33}, sunOld[5] = {257, 17, 65, 17, 33};
  const int pointFlags = dx10 ? R_ShadowFlags(pointDx10, 513) : R_ShadowFlags(pointOld, 33);
  const int sunFlags = dx10 ? R_ShadowFlags(sunDx10, 2049) : R_ShadowFlags(sunOld, 33);
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    const int side = shadowMapResolutions[i];
    tr.shadowMapFBOImage[i] = R_CreateTarget(va("_shadowMapFBO%d", i), side, side, pointFlags, filter, WT_EDGE_CLAMP);
  }
  // The sun maps have their own resolution table, so the same index can mean another size than in
  // the loop above.
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    const int side = sunShadowMapResolutions[i];
    tr.sunShadowMapFBOImage[i] =
        R_CreateTarget(va("_sunShadowMapFBO%d", i), side, side, sunFlags, filter, WT_EDGE_CLAMP);
  }
}

static void R_CreateShadowCubeFBOImage(void) {
  if (!glConfig2.textureFloatAvailable || r_shadows->integer < 2) return;
  const brboolean dx10 = R_Dx10Class();
  const filterType_t filter = r_shadowMapLinearFilter->integer ? FT_LINEAR : FT_NEAREST;
  // modes 2..6; mode 2 is "other" in this table
  static const int cubeDx10[5] = {17, 513, 17, 129, 33}, cubeOld[5] = {17, 17, 257, 17, 33};
  const int flags = dx10 ? R_ShadowFlags(cubeDx10, 513) : R_ShadowFlags(cubeOld, 33);
  for (int i = 0; i < MAX_SHADOWMAPS; i++) {
    // R_CreateCubeImage does not raise sizes as R_CreateTarget does, so a resolution of 0 has to
    // be caught here.
    const int side = shadowMapResolutions[i] > 0 ? shadowMapResolutions[i] : 1;
    const int faceBytes = side * side * 4;
    byte *faces = (byte *)ri.Hunk_AllocateTempMemory(faceBytes * 6);
    const byte *pics[6];
    // The six faces lie one after another in a single block, which one call can free. With side
    // 1024 a face takes 4 MiB, and face 2 starts 8 MiB into the block.
    for (int f = 0; f < 6; f++) pics[f] = faces + f * faceBytes;
    tr.shadowCubeFBOImage[i] =
        R_CreateCubeImage(va("_shadowCubeFBO%d", i), pics, side, side, flags, filter, WT_EDGE_CLAMP);
    ri.Hunk_FreeTempMemory(faces);
  }
}

static void R_CreateConstantCubeImages(void) {
  const int faceBytes = CONSTANT_CUBE_SIZE * CONSTANT_CUBE_SIZE * 4;
  byte *faces = (byte *)ri.Hunk_AllocateTempMemory(faceBytes);
  // All six entries point at the same 4096 bytes, which works because the faces are equal and are
  // only read.
  const byte *pics[6] = {faces, faces, faces, faces, faces, faces};
  memset(faces, 0, faceBytes);
  tr.blackCubeImage =
      R_CreateCubeImage("_blackCube", pics, CONSTANT_CUBE_SIZE, CONSTANT_CUBE_SIZE, IF_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
  // A separate image that merely starts with the same black pixels as _blackCube.
  tr.autoCubeImage =
      R_CreateCubeImage("_autoCube", pics, CONSTANT_CUBE_SIZE, CONSTANT_CUBE_SIZE, IF_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
  // Refilling the shared face is allowed only now, after both black cubes have been uploaded from
  // it.
  memset(faces, 255, faceBytes);
  tr.whiteCubeImage =
      R_CreateCubeImage("_whiteCube", pics, CONSTANT_CUBE_SIZE, CONSTANT_CUBE_SIZE, IF_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
  ri.Hunk_FreeTempMemory(faces);
}

void R_CreateBuiltinImages(void) {
  // Black and flat have alpha 0, the other colours 255. Flat is the normal map colour for a normal
  // straight along z: 128 stands for about 0 and 255 for 1.
  static const byte white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 0}, red[4] = {255, 0, 0, 255},
                    green[4] = {0, 255, 0, 255}, blue[4] = {0, 0, 255, 255}, flat[4] = {128, 128, 255, 0};
  R_CreateDefaultImage();
  tr.whiteImage = R_CreateFilled("_white", FLAT_SIZE, white, IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
  tr.blackImage = R_CreateFilled("_black", FLAT_SIZE, black, IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
  tr.redImage = R_CreateFilled("_red", FLAT_SIZE, red, IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
  tr.greenImage = R_CreateFilled("_green", FLAT_SIZE, green, IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
  tr.blueImage = R_CreateFilled("_blue", FLAT_SIZE, blue, IF_NOPICMIP, FT_LINEAR, WT_REPEAT);
  tr.flatImage = R_CreateFilled("_flat", FLAT_SIZE, flat, IF_NOPICMIP | IF_NORMALMAP, FT_LINEAR, WT_REPEAT);
  // All scratch images carry the same name, so they can be told apart only by their index in
  // tr.scratchImage.
  for (int i = 0; i < MAX_SCRATCH_IMAGES; i++)
    tr.scratchImage[i] = R_CreateFilled("_scratch", DEFAULT_SIZE, flat, IF_NONE, FT_LINEAR, WT_CLAMP);
  R_CreateQuadraticImage();
  R_CreateRandomNormalsImage();
  R_CreateFogImage();
  // Has the same pixels as _white but clamps at the edge instead of repeating.
  tr.noFalloffImage = R_CreateFilled("_noFalloff", FLAT_SIZE, white, IF_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
  R_CreateAttenuationXYImage();

  R_CreateRenderTargets();
  R_CreateShadowMapFBOImage();
  R_CreateShadowCubeFBOImage();
  R_CreateConstantCubeImages();
}

void R_InitImages(void) {
  ri.Printf(PRINT_DEVELOPER, "------- R_InitImages -------\n");
  // Emptied before any image is made. R_FindCubeImage walks these chains, and an entry left from
  // an earlier start would be returned as a match.
  memset(r_imageHashTable, 0, sizeof(r_imageHashTable));
  Com_InitGrowList(&tr.images, 4096);
  Com_InitGrowList(&tr.lightmaps, 128);
  Com_InitGrowList(&tr.deluxemaps, 128);
  R_SetColorMappings();
  R_CreateBuiltinImages();

  struct {
    const char *name;
    wrapType_t wrap;
    image_t **out;
  } startup[] = {
      {"gfx/2d/consolechars", WT_CLAMP, &tr.charsetImage},
      {"gfx/2d/camera/grain.png", WT_REPEAT, &tr.grainImage},
      {"gfx/2d/camera/vignette.png", WT_CLAMP, &tr.vignetteImage},
  };
  for (const auto &s : startup) {
    *s.out = R_FindImageFile(s.name, STARTUP_IMAGE_FLAGS, FT_DEFAULT, s.wrap, nullptr);
    // The start-up images are required: the first one that fails to load ends the start with a
    // fatal error.
    if (!*s.out) ri.Error(ERR_FATAL, "R_InitImages: could not load '%s'", s.name);
  }
}

// ---- cube maps

image_t *R_CreateCubeImage(const char *name, const byte **pic, int width, int height, int bits,
                           filterType_t filterType, wrapType_t wrapType) {
  image_t *image = R_AllocImage(name, brtrue);
  image->type = GL_TEXTURE_CUBE_MAP;
  // The record keeps 16-bit sizes, so a side above 65535 would be cut off by the cast.
  image->width = (uint16_t)width;
  image->height = (uint16_t)height;
  image->bits = (uint32_t)bits;
  image->filterType = filterType;
  image->wrapType = wrapType;
  GL_Bind(image);
  // R_UploadImage gets no size, flags or filter of its own, so the record must be filled in and
  // bound before this call. The 6 is the number of faces in pic.
  R_UploadImage(pic, 6, image);
  GL_Unbind(image);
  return image;
}

// Mirrors left to right in place: a row 0 1 2 3 becomes 3 2 1 0. With an odd width the middle
// pixel stays. Pixels are swapped as 32-bit words, so the buffer needs 4-byte alignment.
void R_Flip(byte *in, int width, int height) {
  for (int y = 0; y < height; y++) {
    uint32_t *row = (uint32_t *)(in + y * width * 4);
    for (int x = 0; x < width / 2; x++) {
      const uint32_t t = row[x];
      row[x] = row[width - 1 - x];
      row[width - 1 - x] = t;
    }
  }
}

// Mirrors top to bottom in place by swapping rows from the outside in; with an odd height the
// middle row stays.
void R_Flop(byte *in, int width, int height) {
  const int rowBytes = width * 4;
  for (int y = 0; y < height / 2; y++) {
    byte *a = in + y * rowBytes, *b = in + (height - 1 - y) * rowBytes;
    for (int i = 0; i < rowBytes; i++) {
      const byte t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
}

void R_Rotate(byte *in, int width, int height, int degrees) {
  const int n = width;
  byte *temp = (byte *)ri.Hunk_AllocateTempMemory(width * height * 4);
  // Starting from a full copy means that another angle, or a picture that is not square, comes
  // back unchanged.
  memcpy(temp, in, width * height * 4);
  if ((degrees == 90 || degrees == -90) && width == height) {
    for (int y = 0; y < n; y++) {
      for (int x = 0; x < n; x++) {
        const byte *src = in + (y * n + x) * 4;
        // With row 0 at the top, 90 turns counterclockwise and -90 clockwise. For n = 4, the top
        // left pixel (0, 0) moves to (0, 3) with 90 and to (3, 0) with -90.
        const int dx = degrees == 90 ? y : n - 1 - y;
        const int dy = degrees == 90 ? n - 1 - x : x;
        memcpy(temp + (dy * n + dx) * 4, src, 4);
      }
    }
  }
  memcpy(in, temp, width * height * 4);
  ri.Hunk_FreeTempMemory(temp);
}

typedef struct {
  const char *suffix[6];
} cubeScheme_t;

// The position of a suffix is the face number, used both for the upload order and by R_TurnFace,
// so entries must not be reordered. The first scheme is already in GL orientation and is not
// turned.
static const cubeScheme_t cubeSchemes[3] = {
    {{"px", "nx", "py", "ny", "pz", "nz"}},
    {{"forward", "back", "left", "right", "up", "down"}},
    {{"rt", "lf", "bk", "ft", "up", "dn"}},
};

// The turns that bring the faces of the second and third schemes into the
// orientation of the GL faces.
static void R_TurnFace(byte *pic, int side, int face) {
  // The order of the two steps matters. For face 0 the mirror takes (x, y) to (n-1-x, y) and the
  // turn takes that to (y, x), a swap of rows and columns. Turning first would mirror along the
  // other diagonal. Faces 4 and 5 come to the same swap, face 1 to the other diagonal.
  switch (face) {
    case 0: R_Flip(pic, side, side); R_Rotate(pic, side, side, 90); break;
    case 1: R_Flip(pic, side, side); R_Rotate(pic, side, side, -90); break;
    case 2: R_Flop(pic, side, side); break;
    case 3: R_Flip(pic, side, side); break;
    case 4: R_Flip(pic, side, side); R_Rotate(pic, side, side, 90); break;
    default: R_Flop(pic, side, side); R_Rotate(pic, side, side, -90); break;
  }
}

image_t *R_FindCubeImage(const char *imageName, int bits, filterType_t filterType, wrapType_t wrapType,
                         const char *materialName) {
  if (!imageName) return nullptr;
  char buffer[MAX_CUBE_NAME];
  Br_strncpyz(buffer, imageName, sizeof(buffer));
  // A match is by name alone, ignoring case. A later request with other flags, filter or wrap mode
  // gets the existing image as it is.
  for (image_t *image = r_imageHashTable[GenerateImageHashValue(buffer)]; image; image = image->next)
    if (!Br_stricmpn(buffer, image->name, sizeof(image->name))) return image;

  // Br_stricmpn returns 0 on a match, so names that begin with "fonts" skip the DDS attempt. A DDS
  // file that is missing or refused is no error: the search goes on with the six face files.
  if (glConfig.textureCompression == TC_S3TC && !(bits & IF_NOCOMPRESSION) && Br_stricmpn(buffer, "fonts", 5)) {
    char ddsName[MAX_CUBE_NAME];
    COM_StripExtension3(buffer, ddsName, sizeof(ddsName));
    Br_strcat(ddsName, sizeof(ddsName), ".dds");
    image_t *image = R_LoadDDSImage(ddsName, bits, filterType, wrapType);
    if (image) {
      ri.Printf(PRINT_ALL, "found custom .dds '%s'\n", ddsName);
      return image;
    }
  }

  for (int scheme = 0; scheme < 3; scheme++) {
    // Fresh pointers for each scheme, so the cleanup below frees only what this scheme loaded.
    byte *pics[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    int side = 0;
    brboolean complete = brtrue;
    for (int f = 0; f < 6; f++) {
      char faceName[MAX_CUBE_NAME];
      // For "env/sky" the three schemes first ask for "env/sky_px", "env/sky_forward" and
      // "env/sky_rt".
      Com_sprintf(faceName, sizeof(faceName), "%s_%s", buffer, cubeSchemes[scheme].suffix[f]);
      char *program = faceName;
      // R_LoadImage gets the address of the flags, so it works on a copy: a change made for one
      // face reaches neither the next face nor the finished image.
      int faceBits = bits, w = 0, h = 0;
      R_LoadImage(&program, &pics[f], &w, &h, &faceBits, materialName);
      // square, and the side of the scheme's first face: smaller faces
      // would otherwise be read past their end
      if (pics[f] && (w != h || (f > 0 && w != side))) {
        ri.Free(pics[f]);
        // Cleared so that the cleanup loop does not free the same pixels again, and so that the
        // next test treats a refused face like a missing one.
        pics[f] = nullptr;
      }
      if (!pics[f]) {
        complete = brfalse;
        break;
      }
      side = w;
      if (scheme > 0) R_TurnFace(pics[f], side, f);
    }
    image_t *image = nullptr;
    if (complete)
      image = R_CreateCubeImage(buffer, (const byte **)pics, side, side, bits, filterType, wrapType);
    // Runs for complete and incomplete schemes alike; faces after the one that failed are still
    // null and are skipped.
    for (byte *p : pics)
      if (p) ri.Free(p);
    if (image) return image;
  }
  return nullptr;
}
